/*
 * Encodes, decodes and checks the layer's journal, and answers from the file alone which base it
 * was recorded against and which content hashes its entries refer to. A binary journal is a
 * checksummed header with the base id followed by frames of length, checksum and payload; an older
 * form holds one JSON object per line. StreamJournal reads either, stops at the first record that
 * is incomplete or damaged, and reports how many bytes before it were good. The frame encoder and
 * decoder have to change together, because field order and kind numbers are fixed in both and
 * nothing in the bytes names a field.
 */
#include "client/lazyfs/journal.h"

#include <algorithm>
#include <cstring>
#include <nlohmann/json.hpp>
#include <set>

#include "client/lazyfs/codec.h"
#include "client/lazyfs/errors.h"
#include "client/lazyfs/manifest.h"
#include "core/encoding/json.h"

namespace vn::lazyfs {
namespace {

// These values are stored on disk, so changing one would make existing journals read differently.
// A kind not listed gets 2, the byte that marks a removed path.
uint8_t KindByte(std::string_view k) {
  if (k == kLocalFile) return 3;
  if (k == kLocalRef) return 4;
  if (k == kLocalDir) return 5;
  if (k == kLocalSymlink) return 6;
  if (k == kLocalWhiteout) return 7;
  return 2;
}

// The length comes first, so a string may hold any byte and needs no terminator.
void AppendStr(std::string& out, std::string_view s) {
  AppendUvarint(out, s.size());
  out.append(s);
}

// Reads a file through a 64 KiB buffer.
class BufReader {
 public:
  // Borrows the file, which has to outlive the reader. The reader takes more from it than it hands
  // out, so the file's own position means nothing to others meanwhile.
  explicit BufReader(platform::File& f) : f_(f) { buf_.resize(65536); }
  // Fills out with exactly n bytes; false when the file ends first or fails.
  bool ReadFull(char* out, size_t n) {
    while (n > 0) {
      // On false, part of out may already be filled and those bytes are consumed, so callers give
      // up and do not retry.
      if (pos_ == len_ && !Fill()) return false;
      size_t take = std::min(n, len_ - pos_);
      std::memcpy(out, buf_.data() + pos_, take);
      pos_ += take;
      out += take;
      n -= take;
    }
    return true;
  }
  // Up to n bytes without consuming them.
  std::string_view Peek(size_t n) {
    // May return less than n at the end of the file, on a read error, or when n exceeds the 64 KiB
    // buffer. The view points into the buffer and is valid only until the next read.
    while (len_ - pos_ < n) {
      // Moves the unread bytes to the front, which makes room behind them without losing any.
      if (pos_ > 0) {
        std::memmove(buf_.data(), buf_.data() + pos_, len_ - pos_);
        len_ -= pos_;
        pos_ = 0;
      }
      auto r = f_.Read(buf_.data() + len_, buf_.size() - len_);
      if (!r || *r == 0) break;
      len_ += *r;
    }
    return std::string_view(buf_.data() + pos_, std::min(n, len_ - pos_));
  }
  // One line with its newline; false when no newline comes before the end.
  bool ReadLine(std::string* line) {
    line->clear();
    while (true) {
      if (pos_ == len_ && !Fill()) return false;
      const char* start = buf_.data() + pos_;
      const void* nl = std::memchr(start, '\n', len_ - pos_);
      if (nl != nullptr) {
        size_t k = static_cast<const char*>(nl) - start + 1;
        line->append(start, k);
        pos_ += k;
        return true;
      }
      // The line goes on past the buffer, so this piece is kept and the search continues in the
      // next fill.
      line->append(start, len_ - pos_);
      pos_ = len_;
    }
  }

 private:
  // Throws away what the buffer holds, so it may be called only once everything in it is consumed.
  // End of file and a read error look the same to the caller.
  bool Fill() {
    pos_ = 0;
    len_ = 0;
    auto r = f_.Read(buf_.data(), buf_.size());
    if (!r || *r == 0) return false;
    len_ = *r;
    return true;
  }
  platform::File& f_;
  std::string buf_;
  size_t pos_ = 0;
  size_t len_ = 0;
};

// A missing or null key leaves the default in place. A value of the wrong type throws, and
// ParseLegacyRecord turns that into a record that does not parse.
template <typename T>
void GetIf(const nlohmann::json& o, const char* key, T* out) {
  auto it = o.find(key);
  if (it != o.end() && !it->is_null()) *out = it->get<T>();
}

// One line of the older form; nullopt when it does not parse as a record.
std::optional<JournalRecord> ParseLegacyRecord(std::string_view line) {
  if (!encoding::CheckJSONDepth(line)) return std::nullopt;
  try {
    nlohmann::json j = nlohmann::json::parse(line);
    if (!j.is_object()) return std::nullopt;
    JournalRecord r;
    GetIf(j, "snapshot", &r.snapshot);
    GetIf(j, "base", &r.base);
    GetIf(j, "next_ino", &r.next_ino);
    if (auto it = j.find("set"); it != j.end() && !it->is_null()) {
      if (!it->is_object()) return std::nullopt;
      for (auto e = it->begin(); e != it->end(); ++e) {
        // A null value means that the path's entry is removed, unlike a missing path, which is
        // left alone.
        if (e->is_null()) {
          r.set[e.key()] = std::nullopt;
          continue;
        }
        if (!e->is_object()) return std::nullopt;
        LocalEntry le;
        GetIf(*e, "k", &le.kind);
        // A kind this reader does not know is damage: rewritten in the
        // current form it would read as a deletion.
        if (le.kind != kLocalFile && le.kind != kLocalRef &&
            le.kind != kLocalDir && le.kind != kLocalSymlink &&
            le.kind != kLocalWhiteout) {
          return std::nullopt;
        }
        GetIf(*e, "m", &le.mode);
        GetIf(*e, "h", &le.hash);
        GetIf(*e, "s", &le.size);
        GetIf(*e, "l", &le.local);
        GetIf(*e, "t", &le.target);
        GetIf(*e, "o", &le.opaque);
        GetIf(*e, "bo", &le.base_origin);
        GetIf(*e, "i", &le.ino);
        GetIf(*e, "g", &le.gen);
        r.set[e.key()] = std::move(le);
      }
    }
    return r;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

}  // namespace

// Lays out 8 bytes of magic, a 2-byte length, the base id and a 4-byte checksum of all that, so 14
// bytes plus the id: 16 for "c1". The length field is why ids over 65535 bytes are refused.
Result<std::string> EncodeWALHeader(std::string_view base) {
  if (base.size() > 65535)
    return Fail(Invalid("lazyfs: base commit id too long"));
  std::string out(kWALMagic);
  AppendU16(out, static_cast<uint16_t>(base.size()));
  out.append(base);
  AppendU32(out, Crc32c(out));
  return out;
}

std::string EncodeWALFrame(uint8_t type, uint64_t next_ino,
                           const RecordSet& set) {
  std::string frame;
  frame.reserve(72 * set.size() + 32);
  // Leaves room for the head, which is filled in at the end because length and checksum depend on
  // the finished payload.
  frame.resize(8);
  frame.push_back(static_cast<char>(type));
  AppendUvarint(frame, next_ino);
  AppendUvarint(frame, set.size());
  for (const auto& [path, entry] : set) {
    AppendStr(frame, path);
    uint8_t kind = entry ? KindByte(entry->kind) : 2;
    frame.push_back(static_cast<char>(kind));
    // A removal is complete with its path and kind; no number or generation follows.
    if (kind == 2) continue;
    AppendUvarint(frame, entry->ino);
    AppendUvarint(frame, entry->gen);
    switch (kind) {
      case 3:
        AppendUvarint(frame, entry->mode);
        AppendStr(frame, entry->local);
        break;
      case 4:
        AppendUvarint(frame, entry->mode);
        AppendVarint(frame, entry->size);
        AppendStr(frame, entry->hash);
        break;
      case 5: {
        // Bit 1 marks an opaque directory and bit 2 says that an origin string follows, so a moved
        // base directory that is not opaque gets flags of 2.
        uint8_t flags =
            (entry->opaque ? 1 : 0) | (entry->base_origin.empty() ? 0 : 2);
        frame.push_back(static_cast<char>(flags));
        if (!entry->base_origin.empty()) AppendStr(frame, entry->base_origin);
        break;
      }
      case 6:
        AppendStr(frame, entry->target);
        break;
      default:
        break;
    }
  }
  // Neither the length nor the checksum covers the 8-byte head.
  const size_t len = frame.size() - 8;
  std::string head;
  AppendU32(head, static_cast<uint32_t>(len));
  AppendU32(head, Crc32c(0, frame.data() + 8, len));
  frame.replace(0, 8, head);
  return frame;
}

// Takes the payload after its checksum has matched. The base is passed in because only the header
// stores it, and it is set on snapshots alone.
std::optional<JournalRecord> DecodeWALPayload(std::string_view payload,
                                              std::string_view base) {
  if (payload.empty()) return std::nullopt;
  ByteReader r(payload);
  uint8_t type = r.Byte();
  if (type != kFrameSnapshot && type != kFrameDelta) return std::nullopt;
  JournalRecord rec;
  rec.snapshot = type == kFrameSnapshot;
  if (rec.snapshot) rec.base = base;
  rec.next_ino = r.Uvarint();
  uint64_t count = r.Uvarint();
  // Each entry takes at least one byte, so a count above the bytes left cannot be right and is
  // refused before the loop starts.
  if (!r.ok() || count > r.remaining()) return std::nullopt;
  for (uint64_t i = 0; i < count; ++i) {
    std::string path(r.Str());
    uint8_t kind = r.Byte();
    if (!r.ok()) return std::nullopt;
    if (kind == 2) {
      rec.set[std::move(path)] = std::nullopt;
      continue;
    }
    if (kind < 3 || kind > 7) return std::nullopt;
    LocalEntry e;
    e.ino = r.Uvarint();
    e.gen = r.Uvarint();
    switch (kind) {
      case 3:
        e.kind = kLocalFile;
        e.mode = static_cast<uint32_t>(r.Uvarint());
        e.local = r.Str();
        break;
      case 4:
        e.kind = kLocalRef;
        e.mode = static_cast<uint32_t>(r.Uvarint());
        e.size = r.Varint();
        e.hash = r.Str();
        break;
      case 5: {
        e.kind = kLocalDir;
        uint8_t flags = r.Byte();
        e.opaque = (flags & 1) != 0;
        if ((flags & 2) != 0) e.base_origin = r.Str();
        break;
      }
      case 6:
        e.kind = kLocalSymlink;
        // The frame does not store a mode for symlinks, so it is put back here.
        e.mode = 0120000;
        e.target = r.Str();
        break;
      default:
        e.kind = kLocalWhiteout;
        break;
    }
    rec.set[std::move(path)] = std::move(e);
  }
  // Bytes left over mean the payload is not what the encoder writes, so the whole record is
  // refused even though each entry could be read.
  if (!r.ok() || r.remaining() != 0) return std::nullopt;
  return rec;
}

// Hands each good record to visit in file order, and visit may move from it. An error from visit
// ends the reading and is returned, whereas damage is no error: it shows only as a good_length
// shorter than the file.
Result<StreamResult> StreamJournal(
    platform::File& f, bool header_only,
    const std::function<Status(JournalRecord&)>& visit) {
  BufReader in(f);
  StreamResult res;
  // Peeking leaves the bytes in place, so the older form is still read from its first line when
  // there is no match.
  std::string_view magic = in.Peek(8);
  if (magic == kWALMagic) {
    res.binary = true;
    char fixed[10];
    // A header that is cut short or fails its checksum gives an empty base and no good bytes, but
    // is still reported as binary.
    if (!in.ReadFull(fixed, 10)) return StreamResult{"", true, 0};
    size_t n = LoadU16(fixed + 8);
    std::string rest(n + 4, '\0');
    if (!in.ReadFull(rest.data(), rest.size()))
      return StreamResult{"", true, 0};
    // Continues the checksum of the ten fixed bytes over the base id and leaves out the stored
    // checksum behind it.
    uint32_t crc = Crc32c(Crc32c(0, fixed, 10), rest.data(), n);
    if (crc != LoadU32(rest.data() + n)) return StreamResult{"", true, 0};
    res.base = rest.substr(0, n);
    res.good_length = 14 + n;
    if (header_only) return res;
    // A frame's claimed length is checked against what the file still holds
    // before its buffer is sized: a damaged length would otherwise cost an
    // allocation of up to kMaxFrame on every open.
    VN_TRY(info, f.Info());
    const uint64_t size =
        static_cast<uint64_t>(std::max<int64_t>(info.size, 0));
    std::string payload;
    char head[8];
    while (in.ReadFull(head, 8)) {
      uint32_t len = LoadU32(head);
      if (len == 0 || len > kMaxFrame) break;
      // In a file of 100 bytes with 60 good ones, at most 32 remain after the head. The min keeps
      // the unsigned subtraction from wrapping when the good part and head already exceed the size
      // taken earlier.
      if (len > size - std::min(size, res.good_length + 8)) break;
      if (payload.size() < len) payload.resize(len);
      if (!in.ReadFull(payload.data(), len)) break;
      // Compared before decoding, so a half-written frame is not taken apart.
      if (Crc32c(0, payload.data(), len) != LoadU32(head + 4)) break;
      auto rec =
          DecodeWALPayload(std::string_view(payload.data(), len), res.base);
      if (!rec) break;
      if (visit) VN_CHECK_OK(visit(*rec));
      // Counted only after visit has accepted the record.
      res.good_length += 8 + len;
    }
    return res;
  }
  std::string line;
  while (in.ReadLine(&line)) {
    // ReadLine returns only lines that end in a newline, so the last character can be cut off. A
    // final line without one was not finished and is not counted.
    auto rec =
        ParseLegacyRecord(std::string_view(line).substr(0, line.size() - 1));
    if (!rec) break;
    if (rec->snapshot) res.base = rec->base;
    if (visit) VN_CHECK_OK(visit(*rec));
    res.good_length += line.size();
  }
  return res;
}

// Accepts exactly 32 lower-case hex digits. A slash or a dot is thus impossible, so a name taken
// from a journal cannot lead out of the files folder.
bool IsLocalContentName(std::string_view name) {
  if (name.size() != 32) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
  });
}

Status ValidateRecordSet(const RecordSet& set) {
  for (const auto& [path, entry] : set) {
    auto clean = CleanWritablePath(path);
    if (!clean) return Fail(clean.error());
    // The path must already be in clean form; one that merely could be cleaned would be stored
    // under a key no lookup uses.
    if (*clean != path || *clean == "/") {
      return Fail(Invalid("lazyfs: invalid journal path " + Q(path)));
    }
    if (!entry) continue;
    if (entry->ino == 1)
      return Fail(Invalid("lazyfs: invalid root inode on " + path));
    if (entry->kind == kLocalFile && !IsLocalContentName(entry->local)) {
      return Fail(Invalid("lazyfs: invalid local content name " +
                          Q(entry->local) + " for " + path));
    }
    if (!entry->base_origin.empty()) {
      auto o = CleanWritablePath(entry->base_origin);
      // An origin makes sense only on a directory, has to be clean as well, and may not be the
      // root.
      if (entry->kind != kLocalDir || !o || *o != entry->base_origin ||
          *o == "/") {
        return Fail(Invalid("lazyfs: invalid base origin " +
                            Q(entry->base_origin) + " for " + path));
      }
    }
  }
  return Ok();
}

namespace {

// The confined layer folder and its `index` opened read-only, or neither when
// the folder or the journal does not exist.
struct ReadOnlyJournal {
  platform::RootDir root;
  platform::File index;
  bool present = false;
};

Result<ReadOnlyJournal> OpenJournalReadOnly(const std::string& dir) {
  ReadOnlyJournal j;
  // Does not follow links, so a symlink to a directory is refused as well.
  auto info = platform::Lstat(dir);
  if (!info) {
    if (platform::IsNotExist(info.error())) return j;
    return Fail(info.error());
  }
  if (!info->IsDir())
    return Fail(Invalid("lazyfs: " + dir + " is not a real directory"));
  VN_TRY(root, platform::RootDir::Open(dir));
  auto ii = root.Lstat("index");
  if (!ii) {
    // A folder without a journal is a normal answer, returned with present still false; other
    // errors are passed on.
    if (platform::IsNotExist(ii.error())) return j;
    return Fail(ii.error());
  }
  // Checked before opening, since opening something like a FIFO for reading can block.
  if (!ii->IsRegular())
    return Fail(Invalid("lazyfs: " + dir + "/index is not a regular file"));
  VN_TRY(f, root.OpenFile("index", platform::OpenIntent::kRead));
  j.root = std::move(root);
  j.index = std::move(f);
  j.present = true;
  return j;
}

}  // namespace

// Returns an empty string both when there is no journal and when the header cannot be read. In the
// binary form only the header is read; the older form is read through, since its base stands in
// the snapshot lines.
Result<std::string> RecordedBase(const std::string& dir) {
  VN_TRY(j, OpenJournalReadOnly(dir));
  if (!j.present) return std::string();
  VN_TRY(res, StreamJournal(j.index, true, nullptr));
  return res.base;
}

// Replays the journal into a map of the entries that are live at its end. A hash that was
// referenced once and later removed or replaced is therefore not reported.
Result<std::vector<std::string>> ReferencedHashes(const std::string& dir) {
  VN_TRY(j, OpenJournalReadOnly(dir));
  std::vector<std::string> out;
  if (!j.present) return out;
  std::map<std::string, LocalEntry, std::less<>> live;
  auto res = StreamJournal(j.index, false, [&](JournalRecord& r) -> Status {
    // A snapshot states the whole content of the layer, so everything before it is out of date.
    if (r.snapshot) live.clear();
    for (auto& [p, e] : r.set) {
      if (e) {
        live[p] = std::move(*e);
      } else {
        live.erase(p);
      }
    }
    return Ok();
  });
  if (!res) return Fail(res.error());
  // Several paths may refer to the same content; the set lists each hash once and in sorted order.
  std::set<std::string> hashes;
  for (const auto& [p, e] : live) {
    if (e.kind == kLocalRef && !e.hash.empty()) hashes.insert(e.hash);
  }
  out.assign(hashes.begin(), hashes.end());
  return out;
}

}  // namespace vn::lazyfs
