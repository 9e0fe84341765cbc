// The stored form of the stat cache's entries, shared by its readers, its
// writers and its rebase, with the decoders they share: "VNSC", the version
// byte and one Zstandard frame holding the entry count and the entries in
// turn, each path stored as the length it shares with the path before and
// the rest.
#ifndef VN_CLI_INTERNAL_WORKSPACE_STAT_CACHE_FORMAT_H_
#define VN_CLI_INTERNAL_WORKSPACE_STAT_CACHE_FORMAT_H_

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cli/internal/workspace/base_snapshot.h"
#include "cli/internal/workspace/meta_codec.h"
#include "cli/internal/workspace/records_form.h"
#include "core/objectid/objectid.h"

namespace vn::workspace::internal {

constexpr std::string_view kMagic = "VNSC";
// Version 1: one Zstandard frame of entries, each path stored as what it
// shares with the one before and the rest (what older versions wrote, and
// the form that can store a hash as a reference to the base).
constexpr uint8_t kVersion = 1;
// Version 2, the form written: entries as records of one size with their
// paths whole in a text after them, read where they lie in the file (no
// decompression, no decoding, any entry found without those before it).
//   0  "VNSC", 2, three zero bytes
//   8  the checksum (records_form.h) of every byte from 16 on
//  16  the entry count, u64
//  24  the text's size in bytes, u64
//  32  the records, kRecordSize bytes each, in path order
//      then the text
// A record (numbers little-endian): the path's place in the text (u32)
// and size (u16), the hash's form (u8: kHashNone, kHashRaw, kHashText) and
// a zero byte, the mode (u32), the hash text's size (u32, its place in the
// text the first four bytes of the hash field), the size (i64), the
// modification time in nanoseconds (i64) and 32 bytes of hash.
constexpr uint8_t kVersionRecords = 2;
constexpr size_t kRecordsHeader = 32;
constexpr size_t kRecordSize = 64;
constexpr uint8_t kHashNone = 0;
constexpr uint8_t kHashRaw = 1;
constexpr uint8_t kHashText = 2;

constexpr uint8_t kFlagExecutable = 1;
constexpr uint8_t kFlagBaseHash = 2;
constexpr uint8_t kFlagRawHash = 4;
constexpr uint8_t kFlagMode = 8;
// In the patch only: the path has no entry (nothing follows the time).
constexpr uint8_t kFlagRemoved = 16;

// The patch beside the cache: "VNSP", its version byte and one Zstandard
// frame holding entries in the same form, each path once and in byte order.
constexpr std::string_view kPatchMagic = "VNSP";
constexpr uint8_t kPatchVersion = 1;

// One entry as stored: the path in a buffer the reader reuses, the hash as
// it lies in the payload (raw, as text, or a reference to the base).
struct RawEntry {
  std::string_view path;
  uint8_t flags = 0;
  int64_t size = 0;
  int64_t mtime_ns = 0;
  uint32_t mode = 0;
  std::string_view hash;  // 32 raw bytes, the text, or empty for a reference

  bool from_base() const { return (flags & kFlagBaseHash) != 0; }
  bool raw() const { return (flags & kFlagRawHash) != 0; }
  bool removed() const { return (flags & kFlagRemoved) != 0; }
};

// One entry of the patch, owning its bytes.
struct PatchRecord {
  std::string path;
  bool removed = false;
  int64_t size = 0;
  int64_t mtime_ns = 0;
  uint32_t mode = 0;
  std::string hash;  // 32 raw bytes, or the text
  bool raw = false;
};

// The patch at root: its records in path order and its file's modification
// time; nothing when it is missing or damaged in any way (a cache read
// without its patch only hashes more).
struct Patch {
  std::vector<PatchRecord> records;
  int64_t written_at_ns = 0;
};
std::optional<Patch> ReadPatch(const std::string& root);

// Reads the entry at r into e: path is the previous entry's path, rebuilt
// in place into this one's (e.path views it), and mtime the previous entry's
// modification time, moved on to this one's. False when the data is damaged.
// With after, *after tells whether this entry's path comes after the
// previous one's in byte order.
bool ReadEntry(PayloadReader& r, std::string& path, int64_t& mtime,
               RawEntry* e, bool* after = nullptr);

// The payload of a cache file's bytes; nothing when the header or the
// compressed frame is damaged. A patch's bytes are read with its magic and
// version.
std::optional<std::string> CachePayload(std::string_view data,
                                        std::string_view magic = kMagic,
                                        uint8_t version = kVersion);

// A cache file of version 2 as it lies in memory: the header checked, the
// size and the checksum found right; each record is checked as it is read.
class CacheRecords {
 public:
  // Nothing when data is not a version 2 file, or is damaged.
  static std::optional<CacheRecords> Of(std::string_view data);
  size_t size() const { return count_; }
  // Entry i (below size()) into e, its path and hash viewing the data;
  // false when the record is damaged (a place or a size out of bounds, a
  // form unknown).
  bool Entry(size_t i, RawEntry* e) const;

 private:
  std::string_view records_, text_;
  size_t count_ = 0;
};

// Whether data begins as a cache file of version 2.
inline bool IsRecordsForm(std::string_view data) {
  return data.size() >= 5 && data.substr(0, 4) == kMagic &&
         static_cast<uint8_t>(data[4]) == kVersionRecords;
}

// The records of a version 2 file, written one by one, in path order.
class RecordsWriter {
 public:
  explicit RecordsWriter(size_t count);
  void Add(std::string_view path, int64_t size, int64_t mtime_ns,
           uint32_t mode, objectid::HashView hash);
  // The file's bytes.
  std::string Bytes();

 private:
  RecordsBuffer buf_;
};

// The base a reader resolves references through: the caller's, or else the
// workspace's own snapshot at root, read into *own on first need.
std::function<const BaseSnapshotFiles*()> OwnBaseUnlessGiven(
    const std::string& root, const BaseSnapshotFiles* base,
    std::optional<BaseSnapshot>* own);

// Relative path -> content hash of a base snapshot; views into the snapshot's
// map.
using HashTable = std::unordered_map<std::string_view, std::string_view>;

inline HashTable BuildTable(const BaseSnapshotFiles& base) {
  HashTable t;
  t.reserve(base.size());
  for (const auto& [key, f] : base) {
    if (!f.rel_path.empty()) t[f.rel_path] = f.content_hash;
  }
  return t;
}

// The base snapshot's hash of a relative path. A snapshot whose every key is
// "/" + its relative path (the normal case) lists the relative paths in byte
// order, so lookups in that order walk its map once; any other snapshot, or a
// lookup out of order, goes through a table built on first need.
class BaseHashes {
 public:
  explicit BaseHashes(const BaseSnapshotFiles* base) : base_(base) {
    if (base_ == nullptr) return;
    it_ = base_->begin();
    ordered_ = std::all_of(base_->begin(), base_->end(), [](const auto& kv) {
      const std::string& key = kv.first;
      const std::string& rel = kv.second.rel_path;
      return key.size() == rel.size() + 1 && key.front() == '/' &&
             !rel.empty() && key.compare(1, rel.size(), rel) == 0;
    });
  }

  std::optional<std::string_view> Find(std::string_view rel) {
    if (base_ == nullptr) return std::nullopt;
    if (ordered_) {
      bool forward = true;
      if (it_ != base_->begin()) {
        const BaseSnapshotFile& last = std::prev(it_)->second;
        const int c = rel.compare(last.rel_path);
        if (c == 0) return last.content_hash;
        forward = c > 0;
      }
      if (forward) {
        while (it_ != base_->end() && it_->second.rel_path < rel) ++it_;
        if (it_ != base_->end() && it_->second.rel_path == rel)
          return it_->second.content_hash;
        return std::nullopt;
      }
    }
    if (!table_) table_ = BuildTable(*base_);
    auto it = table_->find(rel);
    if (it == table_->end()) return std::nullopt;
    return it->second;
  }

 private:
  const BaseSnapshotFiles* base_;
  bool ordered_ = false;
  BaseSnapshotFiles::const_iterator it_;
  std::optional<HashTable> table_;
};

// The hash of an entry in its text form; a reference is resolved through t
// (which may be null: no hash).
inline std::string ContentHashOf(const RawEntry& e, BaseHashes* t) {
  if (e.from_base()) {
    if (t == nullptr) return {};
    auto h = t->Find(e.path);
    return h ? std::string(*h) : std::string();
  }
  if (e.raw()) {
    objectid::Digest dg;
    std::copy(e.hash.begin(), e.hash.end(), dg.begin());
    return objectid::FormatHash(dg);
  }
  return std::string(e.hash);
}

// Calls each(entry) for every entry of the cache file's bytes, in stored
// order; false when the data is damaged anywhere (each may have been called
// for the entries before the damage).
// count(n) is told the number of entries first.
template <class Count, class Each>
bool ForEachEntry(std::string_view data, Count&& count_of, Each&& each) {
  if (IsRecordsForm(data)) {
    auto records = CacheRecords::Of(data);
    if (!records) return false;
    count_of(records->size());
    for (size_t i = 0; i < records->size(); ++i) {
      RawEntry e;
      if (!records->Entry(i, &e)) return false;
      each(e);
    }
    return true;
  }
  auto payload = CachePayload(data);
  if (!payload) return false;
  internal::PayloadReader r(*payload);
  auto count = r.Uvarint();
  if (!count) return false;
  count_of(std::min<uint64_t>(*count, payload->size()));
  std::string path;
  int64_t mtime = 0;
  for (uint64_t i = 0; i < *count; ++i) {
    RawEntry e;
    if (!ReadEntry(r, path, mtime, &e)) return false;
    each(e);
  }
  return true;
}

// The text hash of entries, the base asked for on the first entry stored by
// reference only.
class EntryHashes {
 public:
  explicit EntryHashes(const std::function<BaseHashes*()>& table)
      : table_(table) {}
  std::string Of(const RawEntry& e) {
    if (e.from_base() && !asked_) {
      base_ = table_();
      asked_ = true;
    }
    return ContentHashOf(e, base_);
  }

 private:
  const std::function<BaseHashes*()>& table_;
  BaseHashes* base_ = nullptr;
  bool asked_ = false;
};

// Replaces the cache file (or, with patch, its patch); a lost cache only
// costs time, so the write is not flushed.
bool WriteCacheFile(const std::string& root, const std::string& data,
                    bool patch = false);

}  // namespace vn::workspace::internal

#endif  // VN_CLI_INTERNAL_WORKSPACE_STAT_CACHE_FORMAT_H_
