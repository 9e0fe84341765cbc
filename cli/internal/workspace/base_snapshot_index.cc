// Lookups in a base snapshot held as its index or as the editable map. The
// index is parsed in base_snapshot.cc, beside the one reading of the format.
#include "cli/internal/workspace/base_snapshot_index.h"

#include <algorithm>

#include "cli/internal/workspace/base_snapshot_patch.h"

namespace vn::workspace {

BaseFileView BaseSnapshotIndex::At(size_t i) const {
  const Entry& e = entries_[i];
  const std::string_view path = PathOf(e);
  const uint32_t hash_len = e.hash & ~kRawHash;
  std::string_view rel;
  if (e.rel_len == kDefaultRel) {
    rel = path.starts_with('/') ? path.substr(1) : path;
  } else {
    rel = std::string_view(e.text + e.path_len + hash_len, e.rel_len);
  }
  return {path, rel,
          objectid::HashView{std::string_view(e.text + e.path_len, hash_len),
                             (e.hash & kRawHash) != 0},
          e.mode, e.size};
}

char* BaseSnapshotIndex::TextRoom(size_t n) {
  // Blocks of one size class of the allocator; a long text gets a block of
  // its own, and the block being filled stays the one filled.
  constexpr size_t kBlock = 128 << 10;
  if (n > kBlock / 4) {
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(n));
    return blocks_.back().get();
  }
  if (n > room_left_) {
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(kBlock));
    room_at_ = blocks_.back().get();
    room_left_ = kBlock;
  }
  char* at = room_at_;
  room_at_ += n;
  room_left_ -= n;
  return at;
}

size_t BaseSnapshotIndex::LowerBound(std::string_view path) const {
  auto it = std::partition_point(
      entries_.begin(), entries_.end(),
      [&](const Entry& e) { return PathOf(e) < path; });
  return static_cast<size_t>(it - entries_.begin());
}

size_t BaseSnapshotIndex::LowerBoundFrom(std::string_view path,
                                         size_t from) const {
  const size_t n = entries_.size();
  if (from >= n) return from == n && n > 0 && PathOf(entries_[n - 1]) < path
                            ? n
                            : LowerBound(path);
  if (PathOf(entries_[from]) >= path) {
    // Not past from: from itself unless an earlier entry is not less either.
    if (from == 0 || PathOf(entries_[from - 1]) < path) return from;
    return LowerBound(path);
  }
  // entries_[lo] < path; widen the step until an entry is not less.
  size_t lo = from, step = 1;
  size_t hi = n;
  while (lo + step < n) {
    if (PathOf(entries_[lo + step]) >= path) {
      hi = lo + step;
      break;
    }
    lo += step;
    step *= 2;
  }
  auto it = std::partition_point(
      entries_.begin() + static_cast<std::ptrdiff_t>(lo + 1),
      entries_.begin() + static_cast<std::ptrdiff_t>(hi),
      [&](const Entry& e) { return PathOf(e) < path; });
  return static_cast<size_t>(it - entries_.begin());
}

std::optional<BaseFileView> BaseSnapshotIndex::Find(
    std::string_view path) const {
  const size_t i = LowerBound(path);
  if (i == entries_.size() || PathOf(entries_[i]) != path) return std::nullopt;
  return At(i);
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
  auto it = map_->find(std::string(path));
  if (it == map_->end()) return std::nullopt;
  return ViewOf(*it);
}

std::optional<BaseFileView> BaseFilesRef::FindNear(std::string_view path,
                                                   size_t* hint) const {
  if (lazy_ != nullptr) return lazy_->Files().FindNear(path, hint);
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
  j_ = static_cast<size_t>(
      std::partition_point(changes.begin(), changes.end(),
                           [&](const PatchedBaseFiles::Change& c) {
                             return c.path < from;
                           }) -
      changes.begin());
  SettlePatched();
}

void BaseFilesRef::Cursor::StartBase(const BaseFilesRef& files,
                                     std::string_view from) {
  const BaseFilesRef f = files.lazy_ != nullptr ? files.lazy_->Files() : files;
  index_ = f.index_;
  map_ = f.map_;
  if (index_ != nullptr && !from.empty()) i_ = index_->LowerBound(from);
  if (map_ != nullptr)
    it_ = from.empty() ? map_->begin() : map_->lower_bound(std::string(from));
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

bool BaseFilesRef::Cursor::Valid() const {
  if (patched_ != nullptr && j_ < patched_->changes().size()) return true;
  return BaseValid();
}

BaseFileView BaseFilesRef::Cursor::Get() const {
  if (patched_ != nullptr && ChangeFirst()) {
    const PatchedBaseFiles::Change& c = patched_->changes()[j_];
    return PatchedBaseFiles::ViewOf(c);
  }
  return BaseGet();
}

void BaseFilesRef::Cursor::Next() {
  if (patched_ == nullptr) return BaseNext();
  if (ChangeFirst()) {
    if (BaseValid() && BaseGet().path == patched_->changes()[j_].path)
      BaseNext();
    ++j_;
  } else {
    BaseNext();
  }
  SettlePatched();
}

void LazyBaseSnapshot::Assign(BaseSnapshot snap) {
  std::call_once(once_, [&] { snap_ = std::move(snap); });
}

const BaseSnapshot& LazyBaseSnapshot::Load() {
  std::call_once(once_, [this] {
    if (indexed_) snap_ = index_.ToSnapshot();
  });
  return snap_;
}

BaseSnapshot LazyBaseSnapshot::Take() {
  Load();
  return std::move(snap_);
}

void LazyBaseSnapshot::Drop() {
  index_ = BaseSnapshotIndex();
  snap_ = BaseSnapshot();
}

}  // namespace vn::workspace
