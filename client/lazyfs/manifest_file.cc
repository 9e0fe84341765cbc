/*
 * Turns a manifest's entry list into its file bytes and back. The binary form is a 16-byte header
 * (magic, entry count, arena size), one variable-length record per entry, an arena with the
 * entries' strings back to back, and a CRC-32C of everything before it. Encoding streams through a
 * buffered writer into a caller's sink; decoding checks the sum and sizes before it builds
 * entries. An older form, one JSON object per line, can still be read but is not written here.
 */
#include "client/lazyfs/manifest_file.h"

#include <cctype>
#include <nlohmann/json.hpp>

#include "client/lazyfs/codec.h"
#include "client/lazyfs/errors.h"
#include "core/encoding/json.h"
#include "core/strings/strings.h"
#include "platform/fs.h"

namespace vn::lazyfs {
namespace {

constexpr size_t kBufferSize = 65536;
constexpr uint64_t kMaxU32 = 0xFFFFFFFFULL;

// Buffers output in 64 KiB pieces and keeps a running CRC-32C of it.
class ChecksumWriter {
 public:
  explicit ChecksumWriter(const ByteSink& out) : out_(out) {
    buf_.reserve(kBufferSize);
  }
  // A full buffer is flushed at once, so there is room for at least one byte on entry and the loop
  // always advances. With 65530 bytes held and 10 arriving, 6 are taken, the piece goes out, and 4
  // start the next one.
  Status Write(std::string_view s) {
    while (!s.empty()) {
      size_t take = std::min(s.size(), kBufferSize - buf_.size());
      buf_.append(s.substr(0, take));
      s.remove_prefix(take);
      if (buf_.size() == kBufferSize) VN_CHECK_OK(Flush());
    }
    return Ok();
  }
  Status Flush() {
    if (buf_.empty()) return Ok();
    crc_ = Crc32c(crc_, buf_.data(), buf_.size());
    VN_CHECK_OK(out_(buf_));
    buf_.clear();
    return Ok();
  }
  // Covers flushed bytes only, so Flush must come before the final read.
  uint32_t crc() const { return crc_; }

 private:
  // Held by reference: the sink must outlive the writer.
  const ByteSink& out_;
  std::string buf_;
  uint32_t crc_ = 0;
};

Error Corrupt(std::string_view what) {
  return Invalid("lazyfs: " + std::string(what));
}

// Case-insensitive key lookup of the older form.
const nlohmann::json* Field(const nlohmann::json& obj, std::string_view key) {
  // Keys that differ only in case all match; the first in the object's iteration order wins. The
  // result points into obj and lives no longer than it.
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    const std::string& k = it.key();
    if (k.size() != key.size()) continue;
    bool same = true;
    for (size_t i = 0; i < k.size() && same; ++i) {
      same = std::tolower(static_cast<unsigned char>(k[i])) ==
             std::tolower(static_cast<unsigned char>(key[i]));
    }
    if (same) return &*it;
  }
  return nullptr;
}

Result<BaseEntry> DecodeLegacyLine(std::string_view line) {
  VN_CHECK_OK(encoding::CheckJSONDepth(line));
  try {
    nlohmann::json j = nlohmann::json::parse(line);
    if (!j.is_object())
      return Fail("lazyfs: manifest line is not a JSON object");
    BaseEntry e;
    // A missing or null field keeps the default of BaseEntry; a value of the wrong type throws and
    // ends in the handler below.
    if (auto* f = Field(j, "Path"); f && !f->is_null())
      e.path = f->get<std::string>();
    if (auto* f = Field(j, "Kind"); f && !f->is_null())
      e.kind = static_cast<Kind>(f->get<uint8_t>());
    if (auto* f = Field(j, "Mode"); f && !f->is_null())
      e.mode = f->get<uint32_t>();
    if (auto* f = Field(j, "Size"); f && !f->is_null())
      e.size = f->get<int64_t>();
    if (auto* f = Field(j, "ContentHash"); f && !f->is_null())
      e.content_hash = f->get<std::string>();
    if (auto* f = Field(j, "Target"); f && !f->is_null())
      e.target = f->get<std::string>();
    return e;
  } catch (const nlohmann::json::exception& ex) {
    return Fail(std::string("lazyfs: decode manifest line: ") + ex.what());
  }
}

}  // namespace

Status EncodeManifest(const ByteSink& out, std::span<const BaseEntry> entries) {
  // Summed in 64 bits, so that the limit check sees the true total before both numbers are
  // narrowed to the header's 32-bit fields.
  uint64_t arena = 0;
  for (const BaseEntry& e : entries) {
    arena += e.path.size() + e.content_hash.size() + e.target.size();
  }
  if (entries.size() > kMaxU32 || arena > kMaxU32) {
    return Fail(Invalid("lazyfs: manifest too large"));
  }
  ChecksumWriter w(out);
  std::string head(kManifestMagic);
  AppendU32(head, static_cast<uint32_t>(entries.size()));
  AppendU32(head, static_cast<uint32_t>(arena));
  VN_CHECK_OK(w.Write(head));
  std::string rec;
  for (const BaseEntry& e : entries) {
    rec.clear();
    rec.push_back(static_cast<char>(e.kind));
    AppendUvarint(rec, e.mode);
    AppendVarint(rec, e.size);
    AppendUvarint(rec, e.path.size());
    AppendUvarint(rec, e.content_hash.size());
    AppendUvarint(rec, e.target.size());
    VN_CHECK_OK(w.Write(rec));
  }
  // Same entry and string order as the records: the arena has no separators, and only the recorded
  // lengths tell where a string ends.
  for (const BaseEntry& e : entries) {
    VN_CHECK_OK(w.Write(e.path));
    VN_CHECK_OK(w.Write(e.content_hash));
    VN_CHECK_OK(w.Write(e.target));
  }
  VN_CHECK_OK(w.Flush());
  std::string trailer;
  AppendU32(trailer, w.crc());
  // Goes straight to the sink, since the checksum must not cover itself.
  return out(trailer);
}

std::string EncodeManifestBytes(std::span<const BaseEntry> entries) {
  std::string out;
  (void)EncodeManifest(
      [&](std::string_view s) -> Status {
        out.append(s);
        return Ok();
      },
      entries);
  return out;
}

Result<std::vector<BaseEntry>> DecodeBinaryManifest(std::string_view data) {
  // 16 header bytes plus the 4-byte checksum, the size of a manifest with no entries.
  if (data.size() < 20) {
    return Fail(
        Error::Of(kErrUnexpectedEOF).Wrap("lazyfs: truncated binary manifest"));
  }
  const size_t body = data.size() - 4;
  if (Crc32c(0, data.data(), body) != LoadU32(data.data() + body)) {
    return Fail(Corrupt("corrupt binary manifest checksum"));
  }
  const uint64_t count = LoadU32(data.data() + 8);
  const uint64_t arena_size = LoadU32(data.data() + 12);
  // Must precede the count check, whose subtraction would otherwise wrap around.
  if (arena_size > data.size() - 20)
    return Fail(Corrupt("invalid binary manifest arena size"));
  // A record takes at least 6 bytes: the kind and five varints. With 32 bytes and an empty arena,
  // at most (32 - 20) / 6 = 2 entries pass, which also bounds the reserve below.
  if (count > (data.size() - 20 - arena_size) / 6) {
    return Fail(Corrupt("invalid binary manifest entry count"));
  }
  const size_t arena_at = body - arena_size;
  ByteReader rec(data.substr(16, arena_at - 16));
  ByteReader arena(data.substr(arena_at, arena_size));
  std::vector<BaseEntry> out;
  out.reserve(count);
  for (uint64_t i = 0; i < count; ++i) {
    BaseEntry e;
    e.kind = static_cast<Kind>(rec.Byte());
    e.mode = static_cast<uint32_t>(rec.Uvarint());
    e.size = rec.Varint();
    uint64_t pl = rec.Uvarint();
    uint64_t hl = rec.Uvarint();
    uint64_t tl = rec.Uvarint();
    // Compares by subtracting from what remains, because adding three 64-bit lengths could
    // overflow.
    if (!rec.ok() || pl > arena.remaining() || hl > arena.remaining() - pl ||
        tl > arena.remaining() - pl - hl) {
      return Fail(Corrupt("corrupt binary manifest"));
    }
    e.path = arena.Bytes(pl);
    e.content_hash = arena.Bytes(hl);
    e.target = arena.Bytes(tl);
    out.push_back(std::move(e));
  }
  // Records and arena must both be used up exactly, so a count too low for the data is rejected.
  if (rec.remaining() != 0 || arena.remaining() != 0) {
    return Fail(Corrupt("trailing binary manifest data"));
  }
  return out;
}

Result<std::vector<BaseEntry>> DecodeManifest(std::string_view data) {
  if (data.empty()) return std::vector<BaseEntry>{};
  if (data.size() >= 8 && data.starts_with(kManifestMagic))
    return DecodeBinaryManifest(data);
  std::vector<BaseEntry> out;
  while (!data.empty()) {
    size_t nl = data.find('\n');
    // Without a newline the rest of the data is the last line, so a final line break is optional.
    std::string_view line = strings::TrimASCIISpace(data.substr(0, nl));
    data =
        nl == std::string_view::npos ? std::string_view() : data.substr(nl + 1);
    if (line.empty()) continue;
    VN_TRY(e, DecodeLegacyLine(line));
    out.push_back(std::move(e));
  }
  return out;
}

Result<std::shared_ptr<Manifest>> ReadManifestFile(
    const std::string& path, const std::string& commit_id) {
  VN_TRY(f, platform::Open(path, platform::OpenIntent::kRead));
  VN_TRY(data, f.ReadAll());
  (void)f.Close();
  VN_TRY(entries, DecodeManifest(data));
  return Manifest::New(commit_id, entries);
}

Status WriteManifestFile(const std::string& path,
                         std::span<const BaseEntry> entries) {
  return platform::ReplaceAtomically(
      path, {.mode = 0600}, [&](platform::File& f) -> Status {
        return EncodeManifest([&](std::string_view s) { return f.WriteAll(s); },
                              entries);
      });
}

}  // namespace vn::lazyfs
