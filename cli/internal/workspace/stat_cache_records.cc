// The stat cache's records form (version 2): entries of one size read where
// they lie in the file.
#include <cstdint>
#include <cstring>

#include "cli/internal/workspace/meta_codec.h"
#include "cli/internal/workspace/records_form.h"
#include "cli/internal/workspace/stat_cache_format.h"

namespace vn::workspace::internal {

// The result only views data: the bytes must stay in place for as long as the CacheRecords, or any
// entry read from it, is used.
std::optional<CacheRecords> CacheRecords::Of(std::string_view data) {
  auto layout = ReadRecordsLayout(data, kMagic, kVersionRecords, kRecordsHeader,
                                  kRecordSize);
  if (!layout) return std::nullopt;
  CacheRecords out;
  out.count_ = layout->count;
  out.records_ = layout->records;
  out.text_ = layout->text;
  return out;
}

// A bad path leaves e untouched, but a bad hash is found after the path, mode, size and time are
// set, so e means something only on true.
bool CacheRecords::Entry(size_t i, RawEntry* e) const {
  const char* r = records_.data() + i * kRecordSize;
  const auto path_at = LoadLE<uint32_t>(r);
  const auto path_size = LoadLE<uint16_t>(r + 4);
  const auto form = static_cast<uint8_t>(r[6]);
  // The path's size is compared with the room left after path_at because the 32-bit sum of the two
  // could wrap. With a text of 6 bytes, a place of 9 is refused before 6 - 9 is ever computed.
  if (path_size == 0 || path_size > kMaxEntryPath || path_at > text_.size() ||
      path_size > text_.size() - path_at) {
    return false;
  }
  *e = RawEntry{};
  e->path = text_.substr(path_at, path_size);
  e->mode = LoadLE<uint32_t>(r + 8);
  e->size = LoadLE<int64_t>(r + 16);
  e->mtime_ns = LoadLE<int64_t>(r + 24);
  if (form == kHashRaw) {
    e->flags = kFlagRawHash;
    e->hash = std::string_view(r + 32, 32);
  } else if (form == kHashText) {
    const auto hash_size = LoadLE<uint32_t>(r + 12);
    const auto hash_at = LoadLE<uint32_t>(r + 32);
    if (hash_size == 0 || hash_size > kMaxEntryHash || hash_at > text_.size() ||
        hash_size > text_.size() - hash_at) {
      return false;
    }
    // Flags stay 0 here, which ContentHashOf takes as a hash already in text form. No form sets
    // kFlagBaseHash, so a record never needs the base.
    e->hash = text_.substr(hash_at, hash_size);
  } else if (form != kHashNone) {
    return false;
  }
  return true;
}

RecordsWriter::RecordsWriter(size_t count)
    : buf_(kRecordsHeader, kRecordSize, count, count * 48) {}

void RecordsWriter::Add(std::string_view path, int64_t size, int64_t mtime_ns,
                        uint32_t mode, objectid::HashView hash) {
  // An entry the form cannot hold is left out: its file is only hashed
  // again.
  const bool raw = hash.raw && hash.bytes.size() == 32;
  objectid::Digest digest;
  // A text that parses as a hash is stored as its 32 raw bytes and takes no room in the text; only
  // one that does not parse, such as "not-a-sha", is kept as written.
  const bool parsed =
      !raw && !hash.empty() && objectid::ParseHash(hash.bytes, &digest);
  const bool text_hash = !hash.empty() && !raw && !parsed;
  // Checked before anything is appended, so a skipped entry leaves no stray text. Places are
  // stored as u32, hence the cap on the text's size; it counts the hash's bytes even when they
  // will not go there.
  if (path.empty() || path.size() > kMaxEntryPath ||
      (text_hash && hash.bytes.size() > kMaxEntryHash) ||
      buf_.text_size() + path.size() + hash.bytes.size() > UINT32_MAX) {
    return;
  }
  const size_t path_at = buf_.Text(path);
  const size_t hash_at = text_hash ? buf_.Text(hash.bytes) : 0;
  char* r = buf_.Record();
  StoreLE(r, static_cast<uint32_t>(path_at));
  StoreLE(r + 4, static_cast<uint16_t>(path.size()));
  StoreLE(r + 8, mode);
  StoreLE(r + 16, size);
  StoreLE(r + 24, mtime_ns);
  // An empty hash takes neither branch, so its form byte must already be zero (kHashNone) in what
  // Record() hands out.
  if (raw || parsed) {
    r[6] = static_cast<char>(kHashRaw);
    std::memcpy(
        r + 32,
        raw ? hash.bytes.data() : reinterpret_cast<const char*>(digest.data()),
        32);
  } else if (text_hash) {
    r[6] = static_cast<char>(kHashText);
    StoreLE(r + 12, static_cast<uint32_t>(hash.bytes.size()));
    StoreLE(r + 32, static_cast<uint32_t>(hash_at));
  }
}

// The magic and version must stay the ones CacheRecords::Of asks for.
std::string RecordsWriter::Bytes() {
  return buf_.Finish(kMagic, kVersionRecords);
}

}  // namespace vn::workspace::internal
