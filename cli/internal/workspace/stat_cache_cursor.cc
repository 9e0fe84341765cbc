// The stat cache read in one pass: entries decoded as the pass comes to
// them, or the whole list decoded first when the file cannot be read so.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "cli/internal/workspace/stat_cache.h"
#include "cli/internal/workspace/stat_cache_format.h"
#include "platform/fs.h"

namespace vn::workspace {

using internal::CachePayload;
using internal::RawEntry;
using internal::ReadEntry;

namespace {

// The cache's entries a pass reads: the payload of a file of version 1, or
// the records of one of version 2.
struct PassSource {
  std::string_view payload;
  const internal::CacheRecords* records = nullptr;
};

// A place in a pass over a streamed payload between two entries, from
// which the pass can go on as it would have: the cache's entries up to path
// (the last one read) are behind it, and so is every entry the pass gave
// before it; every entry it gives after has a greater path.
struct PassMark {
  size_t pos = 0;  // of the next cache entry: in the payload, or its record
  uint64_t left = 0;
  std::string path;
  int64_t mtime = 0;
  size_t pi = 0;     // the next patch record
  size_t given = 0;  // the entries given before it
};

// One pass over a streamed payload with the patch laid over it: the cache's
// entries that hold a hash, each in place of the patch's entry of its path
// when there is one, in path order.
class MergedPass {
 public:
  MergedPass(PassSource source, const internal::Patch* patch,
             std::vector<std::string>* removed)
      : reader_(source.payload),
        records_(source.records),
        patch_(patch),
        removed_(removed) {
    if (records_ != nullptr) {
      left_ = records_->size();
      return;
    }
    auto count = reader_.Uvarint();
    left_ = count ? *count : 0;
    base_ = reader_.pos();
    reader_ = internal::PayloadReader(source.payload.substr(base_));
  }
  // The same pass, from a place an earlier pass over the payload marked.
  MergedPass(PassSource source, const internal::Patch* patch,
             std::vector<std::string>* removed, const PassMark& mark)
      : reader_(source.records != nullptr ? std::string_view()
                                          : source.payload.substr(mark.pos)),
        records_(source.records),
        base_(mark.pos),
        record_(mark.pos),
        left_(mark.left),
        path_(mark.path),
        mtime_(mark.mtime),
        patch_(patch),
        pi_(mark.pi),
        given_(mark.given),
        removed_(removed) {}

  // Checks, as the pass reads them, that the payload's entries can be read
  // so: each one undamaged, none stored by reference, their paths strictly
  // in byte order; the first that is not ends the pass, and bad() tells.
  void Check() { check_ = true; }
  bool bad() const { return bad_; }
  // The number of the payload's entries still to be read.
  uint64_t left() const { return left_; }

  // Marks, into *marks, a place every stride entries as the pass goes on.
  void MarkEvery(size_t stride, std::vector<PassMark>* marks) {
    stride_ = stride;
    marks_ = marks;
    next_mark_ = given_;
  }

  // Fills every field but index; false past the last entry.
  bool Next(StatCacheView* out) {
    if (marks_ != nullptr && !have_ && given_ >= next_mark_) {
      if (records_ != nullptr) {
        marks_->push_back({record_, left_, std::string(last_), 0, pi_, given_});
      } else {
        marks_->push_back(
            {base_ + reader_.pos(), left_, path_, mtime_, pi_, given_});
      }
      next_mark_ = given_ + stride_;
    }
    for (;;) {
      if (!have_) ReadAhead();
      const internal::PatchRecord* r =
          patch_ != nullptr && pi_ < patch_->records.size()
              ? &patch_->records[pi_]
              : nullptr;
      if (!have_ && r == nullptr) return false;
      const int c = !have_ ? 1 : r == nullptr ? -1 : ahead_.path.compare(r->path);
      if (c < 0) {
        have_ = false;
        *out = {ahead_.path, ahead_.size, ahead_.mtime_ns, ahead_.mode,
                {ahead_.hash, ahead_.raw()}};
        ++given_;
        return true;
      }
      ++pi_;
      if (c == 0) have_ = false;  // the patch's entry stands for it
      if (r->removed || r->hash.empty()) {
        if (c == 0 && removed_ != nullptr) removed_->push_back(r->path);
        continue;
      }
      *out = {r->path, r->size, r->mtime_ns, r->mode, {r->hash, r->raw}};
      out->from_patch = true;
      out->over_cache = c == 0;
      ++given_;
      return true;
    }
  }

  // The entries given so far, with those before the place it started from.
  size_t given() const { return given_; }

 private:
  // The cache's next entry that holds a hash.
  void ReadAhead() {
    if (records_ != nullptr) {
      ReadRecord();
      return;
    }
    while (left_ > 0) {
      --left_;
      // The payload was read through once when opened (when it was
      // checked, what comes after its damage is never given).
      bool after = true;
      if (!ReadEntry(reader_, path_, mtime_, &ahead_,
                     check_ ? &after : nullptr) ||
          (check_ && ((!after && read_any_) || ahead_.from_base()))) {
        bad_ = bad_ || check_;
        left_ = 0;
        return;
      }
      read_any_ = true;
      if (!ahead_.hash.empty() && !ahead_.removed()) {
        have_ = true;
        return;
      }
    }
  }

  // ReadAhead from the records: each is checked as it is read; their paths
  // view the file's bytes.
  void ReadRecord() {
    while (left_ > 0) {
      --left_;
      if (!records_->Entry(record_++, &ahead_) ||
          (check_ && read_any_ && !(ahead_.path > last_))) {
        bad_ = bad_ || check_;
        left_ = 0;
        return;
      }
      last_ = ahead_.path;
      read_any_ = true;
      if (!ahead_.hash.empty()) {
        have_ = true;
        return;
      }
    }
  }

  internal::PayloadReader reader_;
  const internal::CacheRecords* records_ = nullptr;
  size_t base_ = 0;  // where reader_'s bytes start in the payload
  size_t record_ = 0;  // the next record to read
  std::string_view last_;  // the path of the last record read
  uint64_t left_ = 0;
  std::string path_;
  int64_t mtime_ = 0;
  RawEntry ahead_;
  bool have_ = false;
  const internal::Patch* patch_;
  size_t pi_ = 0;
  size_t given_ = 0;
  std::vector<std::string>* removed_;
  size_t stride_ = 0, next_mark_ = 0;
  std::vector<PassMark>* marks_ = nullptr;
  bool check_ = false, bad_ = false, read_any_ = false;
};

// The order of a base snapshot's key against "/" and a cache entry's path,
// without building the second.
int KeyOrder(std::string_view key, std::string_view path) {
  if (key.empty()) return -1;
  if (key.front() != '/')
    return static_cast<unsigned char>(key.front()) < '/' ? -1 : 1;
  return key.substr(1).compare(path);
}

// Whether each entry of a pass in path order is in the base alike (its path
// with "/" before it, its hash and its mode), in a pass of the base's files
// beside it.
class Agreement {
 public:
  Agreement(const BaseFilesRef& base, std::vector<bool>* out)
      : b_(base), out_(out) {}
  void Add(std::string_view path, uint32_t mode, objectid::HashView hash) {
    for (; b_.Valid(); b_.Next()) {
      const BaseFileView v = b_.Get();
      const int c = KeyOrder(v.path, path);
      if (c < 0) continue;
      out_->push_back(c == 0 && v.mode == mode && hash == v.hash);
      return;
    }
    out_->push_back(false);
  }

 private:
  BaseFilesRef::Cursor b_;
  std::vector<bool>* out_;
};

}  // namespace

struct StatCacheCursor::Impl {
  // Read as it comes: the file's payload (version 1) or its bytes and
  // records (version 2), its patch and the place in both.
  bool streamed = false;
  std::string payload;
  platform::FileBytes bytes;
  std::optional<internal::CacheRecords> records;
  std::optional<internal::Patch> patch;
  std::optional<MergedPass> pass;
  std::vector<std::string> removed;
  // Decoded whole.
  std::vector<std::pair<std::string, StatCacheEntry>> entries;
  size_t next = 0;

  size_t count = 0;
  size_t index = 0;  // of the next entry
  std::optional<int64_t> written_at_ns;
  // The places parts start from, in path order, marked by Open's pass
  // through the payload.
  mutable std::vector<PassMark> marks;

  PassSource Source() const {
    return {payload, records ? &*records : nullptr};
  }
};

StatCacheCursor::StatCacheCursor() : impl_(std::make_unique<Impl>()) {}
StatCacheCursor::~StatCacheCursor() = default;
StatCacheCursor::StatCacheCursor(StatCacheCursor&&) noexcept = default;
StatCacheCursor& StatCacheCursor::operator=(StatCacheCursor&&) noexcept =
    default;

StatCacheCursor StatCacheCursor::Open(
    const std::string& root,
    const std::function<const BaseSnapshotFiles*()>& base,
    const BaseFilesRef* agree_with, std::vector<bool>* agrees) {
  StatCacheCursor out;
  Impl& m = *out.impl_;
  if (agree_with != nullptr) agrees->clear();
  const std::string path = StatCachePath(root);
  if (auto info = platform::Stat(path)) {
    auto data = platform::MapFile(path);
    std::optional<std::string> payload;
    if (data && internal::IsRecordsForm(data->view())) {
      // The records are read where they lie.
      m.bytes = std::move(*data);
      m.records = internal::CacheRecords::Of(m.bytes.view());
    } else {
      payload = data ? CachePayload(data->view()) : std::nullopt;
      if (data) data->Release();  // the compressed bytes are done with
    }
    if (payload || m.records) {
      m.patch = internal::ReadPatch(root);
      if (payload) m.payload = std::move(*payload);
      // One pass reads the payload through: it checks that it can be read
      // as it comes, counts the entries, marks the places parts start
      // from and, when asked, tells which entries the base has alike.
      const internal::Patch* patch = m.patch ? &*m.patch : nullptr;
      MergedPass pass(m.Source(), patch, nullptr);
      pass.Check();
      pass.MarkEvery(kPartStride, &m.marks);
      std::optional<Agreement> agreement;
      if (agree_with != nullptr) {
        agrees->reserve(pass.left() + (patch ? patch->records.size() : 0));
        agreement.emplace(*agree_with, agrees);
      }
      StatCacheView e;
      while (pass.Next(&e)) {
        if (agreement) agreement->Add(e.path, e.mode, e.hash);
      }
      if (!pass.bad()) {
        m.streamed = true;
        m.count = pass.given();
        m.written_at_ns = info->mtime_ns;
        m.pass.emplace(m.Source(), patch, &m.removed);
        return out;
      }
      m.payload = std::string();
      m.records.reset();
      m.bytes.Release();
      m.marks.clear();
      if (agree_with != nullptr) agrees->clear();
    }
  }
  // The legacy file, references, paths out of order and damage all go
  // through the reader of the whole list, which lays the patch over it.
  m.patch.reset();
  StatCacheList list = ReadStatCacheListWithBase(root, base);
  m.entries = std::move(list.entries);
  m.count = m.entries.size();
  m.written_at_ns = list.written_at_ns;
  if (agree_with != nullptr) *agrees = out.AgreeWith(*agree_with);
  return out;
}

StatCacheCursor StatCacheCursor::Open(const std::string& root,
                                      const BaseSnapshotFiles* base,
                                      const BaseFilesRef* agree_with,
                                      std::vector<bool>* agrees) {
  std::optional<BaseSnapshot> own;
  return Open(root, internal::OwnBaseUnlessGiven(root, base, &own),
              agree_with, agrees);
}

size_t StatCacheCursor::size() const { return impl_->count; }

bool StatCacheCursor::streamed() const { return impl_->streamed; }

const std::vector<std::string>& StatCacheCursor::removed_from_cache() const {
  return impl_->removed;
}

bool StatCacheCursor::Next(StatCacheView* out) {
  Impl& m = *impl_;
  if (!m.streamed) {
    if (m.next >= m.entries.size()) return false;
    const auto& [path, e] = m.entries[m.next++];
    *out = {path,
            e.size,
            e.mtime_ns,
            e.mode,
            objectid::HashView::Text(e.content_hash),
            m.index++};
    return true;
  }
  if (!m.pass->Next(out)) return false;
  out->index = m.index++;
  return true;
}

std::vector<bool> StatCacheCursor::AgreeWith(const BaseFilesRef& base) const {
  const Impl& m = *impl_;
  std::vector<bool> out;
  out.reserve(m.count);
  Agreement agreement(base, &out);
  if (!m.streamed) {
    for (const auto& [path, e] : m.entries)
      agreement.Add(path, e.mode, objectid::HashView::Text(e.content_hash));
    return out;
  }
  MergedPass pass(m.Source(), m.patch ? &*m.patch : nullptr, nullptr);
  StatCacheView e;
  while (pass.Next(&e)) agreement.Add(e.path, e.mode, e.hash);
  return out;
}

size_t StatCacheCursor::marks() const { return impl_->marks.size(); }

struct StatCacheCursor::Part::State {
  std::optional<std::string_view> to;
  std::vector<std::string> removed;
  bool done = false;
  // Streamed: the pass, and the part's first entry when the pass already
  // read it (while it went past the entries before from).
  std::optional<MergedPass> pass;
  std::string from;
  bool have_first = false;
  StatCacheView first;
  // Decoded whole: the entries of the part.
  const std::vector<std::pair<std::string, StatCacheEntry>>* entries = nullptr;
  size_t next = 0, end = 0;

  // Keeps of the removals the pass added from seen on those in [from, to).
  void KeepRemovals(size_t seen) {
    if (removed.size() == seen) return;
    const auto less = [](const std::string& a, std::string_view b) {
      return a < b;
    };
    auto first_kept = std::lower_bound(removed.begin() + seen, removed.end(),
                                       std::string_view(from), less);
    removed.erase(removed.begin() + seen, first_kept);
    if (to) {
      removed.erase(std::lower_bound(removed.begin() + seen, removed.end(),
                                     *to, less),
                    removed.end());
    }
  }

  // The pass's next entry with its index; false past the last.
  bool Read(StatCacheView* out) {
    const size_t seen = removed.size();
    const size_t index = pass->given();
    const bool more = pass->Next(out);
    KeepRemovals(seen);
    out->index = index;
    return more;
  }
};

StatCacheCursor::Part::Part() : s_(std::make_unique<State>()) {}
StatCacheCursor::Part::~Part() = default;
StatCacheCursor::Part::Part(Part&&) noexcept = default;
StatCacheCursor::Part& StatCacheCursor::Part::operator=(Part&&) noexcept =
    default;

const std::vector<std::string>& StatCacheCursor::Part::removed_from_cache()
    const {
  return s_->removed;
}

StatCacheCursor::Part StatCacheCursor::PartOf(
    std::string_view from, std::optional<std::string_view> to) const {
  const Impl& m = *impl_;
  Part out;
  Part::State& s = *out.s_;
  s.to = to;
  if (!m.streamed) {
    const auto by_path = [](const auto& e, std::string_view p) {
      return e.first < p;
    };
    s.entries = &m.entries;
    s.next = static_cast<size_t>(
        std::lower_bound(m.entries.begin(), m.entries.end(), from, by_path) -
        m.entries.begin());
    s.end = m.entries.size();
    return out;
  }
  s.from.assign(from);
  const internal::Patch* patch = m.patch ? &*m.patch : nullptr;
  // The last mark whose entries behind it all come before from.
  auto after = std::partition_point(
      m.marks.begin(), m.marks.end(),
      [&](const PassMark& k) { return k.path < from; });
  if (after == m.marks.begin()) {
    s.pass.emplace(m.Source(), patch, &s.removed);
  } else {
    s.pass.emplace(m.Source(), patch, &s.removed, *(after - 1));
  }
  // The entries before from belong to the parts before this one; the first
  // one after them is kept for the part's first Next (it views the pass's
  // bytes, which stay while the pass does not move).
  if (from.empty()) return out;
  while (s.Read(&s.first)) {
    if (s.first.path >= from) {
      s.have_first = true;
      return out;
    }
  }
  s.done = true;
  return out;
}

bool StatCacheCursor::Part::Next(StatCacheView* out) {
  State& s = *s_;
  if (s.done) return false;
  if (s.entries != nullptr) {
    if (s.next >= s.end) return false;
    const auto& [path, e] = (*s.entries)[s.next];
    *out = {path,
            e.size,
            e.mtime_ns,
            e.mode,
            objectid::HashView::Text(e.content_hash),
            s.next++};
    return true;
  }
  bool more;
  if (s.have_first) {
    *out = s.first;
    s.have_first = false;
    more = true;
  } else {
    more = s.Read(out);
  }
  if (!more) s.done = true;
  return more;
}

bool StatCacheCursor::Trusts(const StatCacheView& e, int64_t size,
                             int64_t mtime_ns, uint32_t mode) const {
  if (e.size != size || e.mtime_ns != mtime_ns || e.mode != mode ||
      e.hash.empty()) {
    return false;
  }
  if (e.from_patch) return mtime_ns < impl_->patch->written_at_ns;
  return impl_->written_at_ns && mtime_ns < *impl_->written_at_ns;
}

}  // namespace vn::workspace
