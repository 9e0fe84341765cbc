#include "cli/internal/worktree/working_files.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace vn::worktree {

// The records are copied as bytes when the room grows.
static_assert(std::is_trivially_copyable_v<WorkingFiles::value_type>);
static_assert(std::is_trivially_destructible_v<WorkingFiles::value_type>);

WorkingFiles::WorkingFiles() = default;
WorkingFiles::~WorkingFiles() = default;

WorkingFiles::WorkingFiles(WorkingFiles&& o) noexcept
    : records_(std::move(o.records_)),
      size_(std::exchange(o.size_, 0)),
      capacity_(std::exchange(o.capacity_, 0)),
      table_(std::move(o.table_)),
      fill_hashes_(std::move(o.fill_hashes_)),
      text_(std::move(o.text_)),
      held_(std::move(o.held_)) {
  o.table_.clear();
}

WorkingFiles& WorkingFiles::operator=(WorkingFiles&& o) noexcept {
  if (this != &o) {
    records_ = std::move(o.records_);
    size_ = std::exchange(o.size_, 0);
    capacity_ = std::exchange(o.capacity_, 0);
    table_ = std::move(o.table_);
    o.table_.clear();
    fill_hashes_ = std::move(o.fill_hashes_);
    text_ = std::move(o.text_);
    held_ = std::move(o.held_);
  }
  return *this;
}

WorkingFiles::WorkingFiles(const WorkingFiles& o)
    : table_(o.table_), held_(o.held_) {
  if (o.text_) held_.push_back(o.text_);
  Reallocate(o.size_);
  if (o.size_ != 0)
    std::memcpy(static_cast<void*>(records_.get()), o.records_.get(),
                o.size_ * sizeof(value_type));
  size_ = o.size_;
}

WorkingFiles& WorkingFiles::operator=(const WorkingFiles& o) {
  if (this != &o) *this = WorkingFiles(o);
  return *this;
}

uint32_t WorkingFiles::Hash(std::string_view path) {
  return static_cast<uint32_t>(std::hash<std::string_view>{}(path));
}

template <typename SameKey>
size_t WorkingFiles::Probe(uint32_t hash, SameKey same) const {
  const size_t mask = table_.size() - 1;
  size_t i = hash & mask;
  while (table_[i].record != kEmpty &&
         (table_[i].hash != hash || !same(table_[i].record)))
    i = (i + 1) & mask;
  return i;
}

size_t WorkingFiles::Find(std::string_view path, uint32_t hash) const {
  const value_type* records = records_.get();
  return Probe(hash, [&](uint32_t r) { return records[r].first == path; });
}

WorkingFiles::const_iterator WorkingFiles::find(std::string_view path) const {
  if (table_.empty()) return end();
  const uint32_t r = table_[Find(path, Hash(path))].record;
  return r == kEmpty ? end() : const_iterator(records_.get() + r);
}

const WorkingFile& WorkingFiles::at(std::string_view path) const {
  auto it = find(path);
  if (it == end())
    throw std::out_of_range("no working file at " + std::string(path));
  return it->second;
}

void WorkingFiles::Reallocate(size_t capacity) {
  if (capacity == 0) {
    records_.reset();
    capacity_ = 0;
    return;
  }
  std::unique_ptr<value_type, Free> next(
      static_cast<value_type*>(::operator new(capacity * sizeof(value_type))));
  if (size_ != 0)
    std::memcpy(static_cast<void*>(next.get()), records_.get(),
                size_ * sizeof(value_type));
  records_ = std::move(next);
  capacity_ = capacity;
}

void WorkingFiles::Push(const value_type& r) {
  if (size_ == capacity_) Reallocate(std::max<size_t>(16, 2 * capacity_));
  ::new (records_.get() + size_) value_type(r);
  ++size_;
}

// The table is kept at most half full.
void WorkingFiles::Grow(size_t want) {
  if (table_.size() >= 2 * want && !table_.empty()) return;
  table_.assign(std::bit_ceil(std::max<size_t>(16, 2 * want)),
                Slot{0, kEmpty});
  for (size_t r = 0; r < size_; ++r) {
    const std::string_view key = records_.get()[r].first;
    const uint32_t h = Hash(key);
    table_[Find(key, h)] = {h, static_cast<uint32_t>(r)};
  }
}

void WorkingFiles::reserve(size_t n) {
  if (n > capacity_) Reallocate(n);
  Grow(n);
}

std::string_view WorkingFiles::Copy(std::string_view s) {
  if (!text_) text_ = std::make_shared<TextBlocks>();
  return text_->Keep(s);
}

WorkingFile WorkingFiles::CopyTexts(const WorkingFile& f) {
  WorkingFile out = f;
  out.path = Copy(f.path);
  // A relative path is normally the end of the account-rooted one.
  if (!f.rel_path.empty() && f.path.ends_with(f.rel_path)) {
    out.rel_path = out.path.substr(out.path.size() - f.rel_path.size());
  } else {
    out.rel_path = Copy(f.rel_path);
  }
  out.content_hash = Copy(f.content_hash);
  out.abs_path = Copy(f.abs_path);
  return out;
}

std::pair<WorkingFiles::const_iterator, bool> WorkingFiles::emplace(
    std::string_view path, const WorkingFile& f) {
  Grow(size_ + 1);
  const uint32_t h = Hash(path);
  const size_t slot = Find(path, h);
  if (table_[slot].record != kEmpty)
    return {const_iterator(records_.get() + table_[slot].record), false};
  const WorkingFile copy = CopyTexts(f);
  const std::string_view key = path == copy.path ? copy.path : Copy(path);
  table_[slot] = {h, static_cast<uint32_t>(size_)};
  Push({key, copy});
  return {const_iterator(records_.get() + size_ - 1), true};
}

void WorkingFiles::insert_or_assign(std::string_view path,
                                    const WorkingFile& f) {
  Grow(size_ + 1);
  const uint32_t r = table_[Find(path, Hash(path))].record;
  if (r == kEmpty) {
    emplace(path, f);
    return;
  }
  records_.get()[r].second = CopyTexts(f);
}

size_t WorkingFiles::erase(std::string_view path) {
  if (table_.empty()) return 0;
  size_t hole = Find(path, Hash(path));
  const uint32_t r = table_[hole].record;
  if (r == kEmpty) return 0;
  // The entries after the hole in its run move back into it unless their
  // own slot lies after the hole, so that every entry stays reachable from
  // its slot.
  const size_t mask = table_.size() - 1;
  for (size_t j = (hole + 1) & mask; table_[j].record != kEmpty;
       j = (j + 1) & mask) {
    const size_t home = table_[j].hash & mask;
    const bool stays = hole <= j ? (hole < home && home <= j)
                                 : (hole < home || home <= j);
    if (stays) continue;
    table_[hole] = table_[j];
    hole = j;
  }
  table_[hole] = Slot{0, kEmpty};
  value_type* records = records_.get();
  const size_t last = size_ - 1;
  if (r != last) {
    records[r] = records[last];
    const std::string_view key = records[r].first;
    table_[Find(key, Hash(key))].record = r;
  }
  --size_;
  return 1;
}

void WorkingFiles::ResizeForFill(size_t n) {
  // The records and their hashes are written by the fillers, which fault
  // their pages in, rather than cleared here first.
  table_.clear();
  size_ = 0;
  if (n > capacity_) Reallocate(n);
  size_ = n;
  fill_hashes_ = std::make_unique_for_overwrite<uint32_t[]>(n);
}

void WorkingFiles::Hold(TextBlocks text) {
  if (text.empty()) return;
  held_.push_back(std::make_shared<const TextBlocks>(std::move(text)));
}

void WorkingFiles::Index() {
  table_.assign(std::bit_ceil(std::max<size_t>(16, 2 * size_)),
                Slot{0, kEmpty});
  const size_t mask = table_.size() - 1;
  value_type* records = records_.get();
  // The records go in by the stretch of the table their first choice of
  // slot lies in, in record order within a stretch: the table is written
  // from front to back, where in record order nearly every record missed
  // the cache somewhere in a table of megabytes (a checkout of 80,000 files:
  // 4 ms).
  constexpr size_t kStretch = 64;
  const size_t stretches = std::max<size_t>(1, table_.size() / kStretch);
  auto stretch = [&](size_t r) { return (fill_hashes_[r] & mask) / kStretch; };
  std::vector<uint32_t> start(stretches + 1, 0);
  for (size_t r = 0; r < size_; ++r) ++start[stretch(r) + 1];
  for (size_t k = 0; k < stretches; ++k) start[k + 1] += start[k];
  std::vector<uint32_t> order(size_);
  for (size_t r = 0; r < size_; ++r)
    order[start[stretch(r)]++] = static_cast<uint32_t>(r);
  // A record's key is read only when its hash meets an equal one: reading
  // every record's would be a miss of the cache each, in record order no
  // longer.
  bool twice = false;
  for (const uint32_t r : order) {
    const uint32_t h = fill_hashes_[r];
    const size_t slot = Probe(
        h, [&](uint32_t o) { return records[o].first == records[r].first; });
    if (table_[slot].record != kEmpty) {
      twice = true;
      break;
    }
    table_[slot] = {h, r};
  }
  if (twice) {
    // A path put in twice (rare: cleaning gave two files one path): in
    // record order again, the later records of a path dropped and the
    // others moved up.
    table_.assign(table_.size(), Slot{0, kEmpty});
    size_t kept = 0;
    for (size_t r = 0; r < size_; ++r) {
      const uint32_t h = fill_hashes_[r];
      const size_t slot = Find(records[r].first, h);
      if (table_[slot].record != kEmpty) continue;
      if (kept != r) records[kept] = records[r];
      table_[slot] = {h, static_cast<uint32_t>(kept++)};
    }
    size_ = kept;
  }
  fill_hashes_.reset();
}

}  // namespace vn::worktree
