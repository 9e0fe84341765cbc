// The overlap warnings a status asks for on a thread of its own while it
// finds its edits, and the listing of the slice's drafts they make, which
// the status's look at its kept tree reads as well.
#include "cli/internal/cmd/workspace/internal.h"

namespace vn::cmd::workspacecmd {

void OverlapAsk::Start(const Deps& deps, const Context& ctx, Conn conn,
                       const UserConfig& user, v1::SliceRef slice) {
  auto [c, cancel] = Context::WithCancel(ctx);
  cancel_ = cancel;
  thread_ = std::jthread([this, &deps, &user, c, conn = std::move(conn),
                          slice = std::move(slice)] {
    // The listing is handed on once; an ask that made none (no dependency
    // to ask through) hands on none, so that no reader waits for it.
    const auto hand = [this](intent::ListedDrafts d) {
      if (!handed_) listed_.set_value(std::move(d));
      handed_ = true;
    };
    warnings_ = CollectPathOverlapWarningsOf(
        deps, c, conn, user, slice,
        [&] {
          known_.wait();
          return query_;
        },
        hand);
    hand(std::nullopt);
  });
}

void OverlapAsk::Answer(std::optional<intent::OverlapQuery> q) {
  if (answered_) return;
  answered_ = true;
  if (!q && cancel_) cancel_();
  query_ = std::move(q);
  known_.count_down();
}

std::vector<OverlapWarningOutput> OverlapAsk::Warnings() {
  Answer(std::nullopt);
  if (thread_.joinable()) thread_.join();
  if (cancel_) cancel_();
  return std::move(warnings_);
}

}  // namespace vn::cmd::workspacecmd
