// Lookups in a base snapshot held as its index or as the editable map. The
// index is parsed in base_snapshot.cc, beside the one reading of the format.
#include "cli/internal/workspace/base_snapshot_index.h"

#include <algorithm>
#include <utility>

#include "cli/internal/workspace/base_snapshot_patch.h"

namespace vn::workspace {

// The source is left as an empty index, with null entries, a zero count and no verdict on
// plainness, so it can still be asked for its size or searched.
BaseSnapshotIndex& BaseSnapshotIndex::operator=(
    BaseSnapshotIndex&& other) noexcept {
  commit_id_ = std::move(other.commit_id_);
  entries_ = std::move(other.entries_);
  data_ = std::exchange(other.data_, nullptr);
  // Relaxed order is enough here: TakeWhole zeroes the source's count first, so the move shows no
  // entry to a waiting reader, and only the later Publish counts them in.
  count_.store(other.count_.exchange(0, std::memory_order_relaxed),
               std::memory_order_relaxed);
  plain_.store(other.plain_.exchange(0, std::memory_order_relaxed),
               std::memory_order_relaxed);
  text_ = std::move(other.text_);
  base_ = std::exchange(other.base_, 0);
  bytes_ = std::move(other.bytes_);
  return *this;
}

// The first call walks the entries and keeps the verdict in plain_, where 0 means not yet known.
// Threads that race here do the same walk and store their own result. An empty index counts as
// plain.
bool BaseSnapshotIndex::AllPlain() const {
  int known = plain_.load(std::memory_order_acquire);
  if (known == 0) {
    known = kPlain;
    const size_t n = size();
    for (size_t i = 0; i < n; ++i) {
      const Entry& e = data_[i];
      const std::string_view path = PathOf(e);
      // An entry "/a/b" with no stored relative path passes; "/" alone, "a/b" and a path holding a
      // backslash each fail, and one failure decides for the whole index.
      if (e.rel_len != kDefaultRel || path.size() < 2 || path[0] != '/' ||
          path.find('\\') != std::string_view::npos) {
        known = kNotPlain;
        break;
      }
    }
    plain_.store(known, std::memory_order_release);
  }
  return known == kPlain;
}

// Each lookup takes the count once: an index that fills may grow during
// it, and the entries past the count taken are not looked at.
size_t BaseSnapshotIndex::LowerBound(std::string_view path) const {
  const size_t n = size();
  const Entry* it = std::partition_point(
      data_, data_ + n, [&](const Entry& e) { return PathOf(e) < path; });
  return static_cast<size_t>(it - data_);
}

// Gives the same position as LowerBound but starts at from, so lookups in rising path order cost
// little. Any from is allowed: one that lies too far on falls back to the full search.
size_t BaseSnapshotIndex::LowerBoundFrom(std::string_view path,
                                         size_t from) const {
  const size_t n = size();
  // With from at the end, the answer is the end only if the last path is still less than path. The
  // n > 0 test keeps an empty index from reading entry -1.
  if (from >= n) return from == n && n > 0 && PathOf(data_[n - 1]) < path
                            ? n
                            : LowerBound(path);
  if (PathOf(data_[from]) >= path) {
    // Not past from: from itself unless an earlier entry is not less either.
    if (from == 0 || PathOf(data_[from - 1]) < path) return from;
    return LowerBound(path);
  }
  // data_[lo] < path; widen the step until an entry is not less.
  size_t lo = from, step = 1;
  size_t hi = n;
  // Say from is 10 and the answer 25 of 100 entries: the probes at 11, 13 and 17 are less, the one
  // at 25 is not, so the search below covers only 18 to 24 and ends at 25. If no probe stops the
  // loop, hi stays at n.
  while (lo + step < n) {
    if (PathOf(data_[lo + step]) >= path) {
      hi = lo + step;
      break;
    }
    lo += step;
    step *= 2;
  }
  const Entry* it =
      std::partition_point(data_ + lo + 1, data_ + hi, [&](const Entry& e) {
        return PathOf(e) < path;
      });
  return static_cast<size_t>(it - data_);
}

std::optional<BaseFileView> BaseSnapshotIndex::Find(
    std::string_view path) const {
  const size_t n = size();
  const Entry* it = std::partition_point(
      data_, data_ + n, [&](const Entry& e) { return PathOf(e) < path; });
  // The bound may be the end or the next greater path, so both are ruled out before the entry
  // counts as a match.
  if (it == data_ + n || PathOf(*it) != path) return std::nullopt;
  return At(static_cast<size_t>(it - data_));
}

size_t BaseFilesRef::size() const {
  if (lazy_ != nullptr) return lazy_->Files().size();
  if (patched_ != nullptr) return patched_->size();
  if (index_ != nullptr) return index_->size();
  return map_ != nullptr ? map_->size() : 0;
}

std::optional<BaseFileView> BaseFilesRef::Find(std::string_view path) const {
  if (lazy_ != nullptr) return lazy_->Files().Find(path);
  if (patched_ != nullptr) return patched_->Find(path);
  if (index_ != nullptr) return index_->Find(path);
  if (map_ == nullptr) return std::nullopt;
  auto it = map_->find(path);
  if (it == map_->end()) return std::nullopt;
  return ViewOf(*it);
}

// Null tells the caller to take the general lookups: a patched view, a map or an index with one
// entry that is not plain has no plain index to offer.
const BaseSnapshotIndex* BaseFilesRef::PlainIndex() const {
  if (lazy_ != nullptr) return lazy_->Files().PlainIndex();
  return index_ != nullptr && index_->AllPlain() ? index_ : nullptr;
}

// The hint is read as well as written, so the caller must set it before the first call, for
// instance to 0. It only affects speed; a stale one still gives the right file. It moves on a miss
// too, to where the path would have been.
std::optional<BaseFileView> BaseFilesRef::FindNear(std::string_view path,
                                                   size_t* hint) const {
  if (lazy_ != nullptr) return lazy_->Files().FindNear(path, hint);
  // A path the patch leaves alone is its base's, looked up near the last.
  if (patched_ != nullptr) {
    const BaseFilesRef base = Below(path);
    if (base.patched_ == nullptr) return base.FindNear(path, hint);
  }
  if (index_ == nullptr) return Find(path);
  const size_t i = index_->LowerBoundFrom(path, *hint);
  *hint = i;
  if (i == index_->size()) return std::nullopt;
  BaseFileView f = index_->At(i);
  if (f.path != path) return std::nullopt;
  return f;
}

BaseFilesRef::Cursor::Cursor(const BaseFilesRef& files) : Cursor(files, "") {}

BaseFilesRef::Cursor::Cursor(const BaseFilesRef& files, std::string_view from) {
  const BaseFilesRef f = files.lazy_ != nullptr ? files.lazy_->Files() : files;
  if (f.patched_ == nullptr) {
    StartBase(f, from);
    return;
  }
  patched_ = f.patched_;
  StartBase(patched_->base(), from);
  const auto& changes = patched_->changes();
  // The binary search relies on the changes being sorted by path, as the merge with the base does.
  j_ = static_cast<size_t>(
      std::partition_point(changes.begin(), changes.end(),
                           [&](const PatchedBaseFiles::Change& c) {
                             return c.path < from;
                           }) -
      changes.begin());
  FindStop();
  SettlePatched();
}

// Moves forward only: a path at or before the current file leaves the cursor where it is.
void BaseFilesRef::Cursor::SkipTo(std::string_view path) {
  if (!Valid() || !(Get().path < path)) return;
  // Every file the cursor passed has a path less than path: the places in
  // the base and in the patch only move on.
  if (index_ != nullptr) {
    i_ = std::max(i_, index_->LowerBoundFrom(path, i_));
  } else if (map_ != nullptr) {
    it_ = map_->lower_bound(std::string(path));
  }
  if (patched_ == nullptr) return;
  const auto& changes = patched_->changes();
  j_ = static_cast<size_t>(
      std::partition_point(
          changes.begin() + static_cast<std::ptrdiff_t>(j_), changes.end(),
          [&](const PatchedBaseFiles::Change& c) { return c.path < path; }) -
      changes.begin());
  // The stop depends on both i_ and j_, so it is found after both have moved and before the two
  // sides are settled against each other.
  FindStop();
  SettlePatched();
}

// Finds once where the next change falls among the index's entries, so that the files before it
// need no path comparison. It must run again whenever j_ moves. The max keeps the stop from
// falling behind the cursor.
void BaseFilesRef::Cursor::FindStop() {
  if (index_ == nullptr || j_ >= patched_->changes().size()) return;
  stop_ =
      std::max(i_, index_->LowerBoundFrom(patched_->changes()[j_].path, i_));
}

// Negative when the base's file comes first, 0 when the change has the same path, positive when
// the change comes first or the base has run out. A change must be left at j_.
int BaseFilesRef::Cursor::BaseAgainstChange() const {
  if (!BaseValid()) return 1;
  const std::string_view change = patched_->changes()[j_].path;
  if (index_ != nullptr) {
    // For base files /a, /c, /d and a change to /c, stop_ is 1: position 0 gives -1 and position 1
    // gives 0. For a change to /b, stop_ is also 1, but position 1 gives 1. From stop_ on no path
    // is less, so testing equality is enough.
    if (i_ < stop_) return -1;
    return index_->PathAt(i_) == change ? 0 : 1;
  }
  return it_->first.compare(change);
}

void BaseFilesRef::Cursor::StartBase(const BaseFilesRef& files,
                                     std::string_view from) {
  const BaseFilesRef f = files.lazy_ != nullptr ? files.lazy_->Files() : files;
  index_ = f.index_;
  map_ = f.map_;
  if (index_ != nullptr && !from.empty()) i_ = index_->LowerBound(from);
  if (map_ != nullptr)
    it_ = from.empty() ? map_->begin() : map_->lower_bound(std::string(from));
  SetRun();
}

void BaseFilesRef::Cursor::SetRun() {
  if (index_ == nullptr || (patched_ != nullptr && change_first_)) {
    // No position is less than 0, so the run is empty while a change comes first or the base is a
    // map.
    run_end_ = 0;
  } else if (patched_ == nullptr || j_ >= patched_->changes().size()) {
    run_end_ = kToIndexEnd;
  } else {
    // The base's files before the next change's path (SettlePatched leaves
    // i_ before stop_ when the base's file comes first).
    run_end_ = stop_;
  }
}

bool BaseFilesRef::Cursor::BaseValid() const {
  if (index_ != nullptr) return i_ < index_->size();
  return map_ != nullptr && it_ != map_->end();
}

BaseFileView BaseFilesRef::Cursor::BaseGet() const {
  return index_ != nullptr ? index_->At(i_) : ViewOf(*it_);
}

void BaseFilesRef::Cursor::BaseNext() {
  if (index_ != nullptr) {
    ++i_;
  } else {
    ++it_;
  }
}

bool BaseFilesRef::Cursor::ValidMerged() const {
  if (patched_ != nullptr && j_ < patched_->changes().size()) return true;
  return BaseValid();
}

BaseFileView BaseFilesRef::Cursor::GetMerged() const {
  if (patched_ != nullptr && ChangeFirst()) {
    const PatchedBaseFiles::Change& c = patched_->changes()[j_];
    return PatchedBaseFiles::ViewOf(c);
  }
  return BaseGet();
}

void BaseFilesRef::Cursor::NextMerged() {
  if (patched_ == nullptr) return BaseNext();
  if (ChangeFirst()) {
    // The change stands in for the base's file of the same path, so both sides advance; otherwise
    // that path would come out twice.
    if (BaseAgainstChange() == 0) BaseNext();
    ++j_;
    FindStop();
  } else {
    BaseNext();
  }
  SettlePatched();
}

// Shares once_ with Load, so whichever runs first fills the snapshot; an Assign after that has no
// effect.
void LazyBaseSnapshot::Assign(BaseSnapshot snap) {
  std::call_once(once_, [&] { snap_ = std::move(snap); });
}

// Builds the map form from the index on first use. Threads that call at the same time wait for the
// one that builds it, and with no index the snapshot stays empty.
const BaseSnapshot& LazyBaseSnapshot::Load() {
  std::call_once(once_, [this] {
    if (indexed_ != nullptr) snap_ = indexed_->ToSnapshot();
  });
  return snap_;
}

// Moves the snapshot out, and since once_ has run, a later Load does not build it again.
BaseSnapshot LazyBaseSnapshot::Take() {
  Load();
  return std::move(snap_);
}

// This object keeps ownership: the pointer is good until the next FillAsRead or Drop.
const FillingBaseIndex* LazyBaseSnapshot::FillAsRead() {
  filling_ = std::make_unique<FillingBaseIndex>();
  return filling_.get();
}

// Wakes readers still waiting in WaitPast when the read ended without settling; an index that has
// settled is left as it is.
void LazyBaseSnapshot::SettleFill() {
  if (filling_ != nullptr) filling_->SettleUnlessDone();
}

void LazyBaseSnapshot::Drop() {
  index_ = BaseSnapshotIndex();
  // Turns from whatever index was in use to the emptied one held here, while a null stays null.
  if (indexed_ != nullptr) indexed_ = &index_;
  filling_.reset();
  snap_ = BaseSnapshot();
}

}  // namespace vn::workspace
