// The index a scan's walkers look up while the base snapshot is still being
// read into it: the filler publishes the files in as it goes, and a reader
// waits until the files up to its path are in or the fill settles.
#include "cli/internal/workspace/base_snapshot_index.h"

#include <mutex>
#include <optional>
#include <string_view>

namespace vn::workspace {

std::optional<FillingBaseIndex::Reach> FillingBaseIndex::Reached(
    std::string_view path) const {
  // Sequentially consistent with the filler's Publish: a reader that counts
  // itself a waiter and then finds too few files in is seen by the filler's
  // next Publish, which wakes it.
  switch (state_.load()) {
    case kWhole:
      return Reach::kIn;
    case kNotHere:
      return Reach::kElsewhere;
    case kUnsettledEnd:
      return Reach::kUnsettled;
    default:
      break;
  }
  const size_t n = index_.count_.load();
  if (n > 0 && !(index_.PathOf(index_.data_[n - 1]) < path)) return Reach::kIn;
  return std::nullopt;
}

FillingBaseIndex::Reach FillingBaseIndex::WaitPast(
    std::string_view path) const {
  if (auto r = Reached(path)) return *r;
  std::unique_lock l(mu_);
  waiters_.fetch_add(1);
  std::optional<Reach> r;
  cv_.wait(l, [&] { return (r = Reached(path)).has_value(); });
  waiters_.fetch_sub(1);
  return *r;
}

bool FillingBaseIndex::Filling() const {
  const int s = state_.load(std::memory_order_relaxed);
  return s == kStarting || s == kFilling;
}

void FillingBaseIndex::Publish(size_t n) {
  if (state_.load(std::memory_order_relaxed) == kStarting)
    state_.store(kFilling);
  index_.count_.store(n);
  if (waiters_.load() > 0) {
    std::lock_guard l(mu_);
    cv_.notify_all();
  }
}

void FillingBaseIndex::TakeWhole(BaseSnapshotIndex&& index) {
  // No reader looks at the entries before Publish counts them in.
  const size_t n = index.size();
  index.count_.store(0, std::memory_order_relaxed);
  index_ = std::move(index);
  Publish(n);
  Settle(kWhole);
}

void FillingBaseIndex::Settle(State s) {
  state_.store(s);
  std::lock_guard l(mu_);
  cv_.notify_all();
}

void FillingBaseIndex::SettleUnlessDone() {
  const int s = state_.load();
  if (s == kStarting) Settle(kNotHere);
  if (s == kFilling) Settle(kUnsettledEnd);
}

}  // namespace vn::workspace
