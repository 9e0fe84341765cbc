#include "cli/internal/workspace/record_repair.h"

#include <utility>

#include "cli/internal/workspace/metadata.h"
#include "platform/fs.h"

namespace vn::workspace {

struct ScopedBaseSnapshotRebuild::State {
  std::string root;  // absolute
  BaseSnapshotRebuild rebuild;
  std::mutex mu;  // one rebuild at a time; the scan reads from several threads
  std::optional<Result<BaseSnapshot>> result;
};

namespace {

std::mutex g_mu;
std::shared_ptr<ScopedBaseSnapshotRebuild::State> g_current;
// Set while this thread rebuilds: the rebuild's own write reads the damaged
// snapshot it replaces (for the stat cache), and that read must fail as
// without a rebuild rather than wait for itself.
thread_local bool t_rebuilding = false;

std::string AbsoluteRoot(const std::string& root) {
  auto abs = platform::Absolute(root);
  return abs ? *abs : root;
}

}  // namespace

ScopedBaseSnapshotRebuild::ScopedBaseSnapshotRebuild(
    std::string root, BaseSnapshotRebuild rebuild)
    : state_(std::make_shared<State>()) {
  state_->root = AbsoluteRoot(root);
  state_->rebuild = std::move(rebuild);
  std::lock_guard l(g_mu);
  previous_ = std::exchange(g_current, state_);
}

ScopedBaseSnapshotRebuild::~ScopedBaseSnapshotRebuild() {
  std::lock_guard l(g_mu);
  if (g_current == state_) g_current = std::move(previous_);
}

Result<BaseSnapshot> RebuildDamagedBaseSnapshot(const std::string& root,
                                                const Error& damage) {
  std::shared_ptr<ScopedBaseSnapshotRebuild::State> s;
  {
    std::lock_guard l(g_mu);
    s = g_current;
  }
  const auto* damaged = damage.As<DamagedRecordError>();
  if (s == nullptr || !s->rebuild || damaged == nullptr || t_rebuilding ||
      s->root != AbsoluteRoot(root)) {
    return Fail(damage);
  }
  std::lock_guard l(s->mu);
  if (!s->result) {
    t_rebuilding = true;
    s->result = s->rebuild(s->root, damaged->path);
    t_rebuilding = false;
  }
  if (*s->result) return **s->result;
  return Fail(DamagedRecord(
      damaged->path,
      Error(damaged->what + "; rebuilding it from the server's tree failed: " +
            s->result->error().Text())));
}

}  // namespace vn::workspace
