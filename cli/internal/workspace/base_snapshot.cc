#include "cli/internal/workspace/base_snapshot.h"

#include <cstdio>
#include <limits>

#include "cli/internal/workspace/cow.h"
#include "cli/internal/workspace/meta_codec.h"
#include "cli/internal/workspace/metadata.h"
#include "cli/internal/workspace/record_repair.h"
#include "core/objectid/objectid.h"
#include "platform/fs.h"

namespace vn::workspace {
namespace {

constexpr std::string_view kMagic = "VNBS";
constexpr uint8_t kVersion = 1;

constexpr uint8_t kFlagRawHash = 1;
constexpr uint8_t kFlagRelPath = 2;
constexpr uint8_t kFlagRegular = 4;
constexpr uint8_t kFlagExecutable = 8;

std::string_view DefaultRel(std::string_view path) {
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  return path;
}

Result<BaseSnapshot> ReadLegacyJSON(const std::string& root) {
  auto data = platform::ReadFile(LegacyBaseSnapshotPath(root));
  if (!data) {
    if (platform::IsNotExist(data.error())) return BaseSnapshot{};
    return Fail(data.error());
  }
  nlohmann::json j;
  VN_CHECK_OK(ReadJSONBytes(*data, &j));
  BaseSnapshot out;
  try {
    if (auto it = j.find("commit_id"); it != j.end() && !it->is_null()) {
      out.commit_id = it->get<std::string>();
    }
    if (auto it = j.find("files"); it != j.end() && it->is_object()) {
      for (const auto& [key, f] : it->items()) {
        BaseSnapshotFile rec;
        if (f.is_object()) {
          rec.path = f.value("path", "");
          rec.rel_path = f.value("rel_path", "");
          rec.content_hash = f.value("content_hash", "");
          auto mode =
              JsonIntField(f, "mode", 0, std::numeric_limits<uint32_t>::max());
          auto size =
              JsonIntField(f, "size", std::numeric_limits<int64_t>::min(),
                           std::numeric_limits<int64_t>::max());
          if (!mode || !size) {
            return Fail(
                Error::New(kErrInvalidArgument,
                           "decode base snapshot json: mode or size of " + key +
                               " out of range"));
          }
          rec.mode = static_cast<uint32_t>(*mode);
          rec.size = *size;
        }
        out.files[key] = std::move(rec);
      }
    }
  } catch (const nlohmann::json::exception& e) {
    return Fail(
        Error::New(kErrInvalidArgument,
                   std::string("decode base snapshot json: ") + e.what()));
  }
  return out;
}

}  // namespace

Status WriteBaseSnapshotJSON(const std::string& path,
                             const BaseSnapshot& snapshot) {
  // The object keeps insertion order in a vector, where each keyed insert
  // searches every key before it: a lazy workspace of 100,000 files took
  // minutes. The snapshot's keys are unique and sorted already, so they are
  // appended.
  encoding::Json files = encoding::Json::object();
  auto& entries = files.get_ref<encoding::Json::object_t&>();
  entries.reserve(snapshot.files.size());
  for (const auto& [key, f] : snapshot.files) {
    entries.emplace_back(key, encoding::Json{{"path", f.path},
                                             {"rel_path", f.rel_path},
                                             {"content_hash", f.content_hash},
                                             {"mode", f.mode},
                                             {"size", f.size}});
  }
  return WriteCompactJSONFile(
      path,
      encoding::Json{{"commit_id", snapshot.commit_id},
                     {"files", std::move(files)}},
      0644);
}

std::string BaseSnapshotPath(const std::string& root) {
  return platform::Join(root, ".vn/base_snapshot.bin");
}

std::string LegacyBaseSnapshotPath(const std::string& root) {
  return platform::Join(root, ".vn/base_snapshot.json");
}

std::string EncodeBaseSnapshot(std::string_view commit_id,
                               const BaseSnapshotFiles* files) {
  static const BaseSnapshotFiles kEmpty;
  const BaseSnapshotFiles& fs = files != nullptr ? *files : kEmpty;
  internal::PayloadWriter w;
  w.Reserve(fs.size() * 56 + 32);
  w.String(commit_id);
  w.Uvarint(fs.size());
  std::string_view prev;
  for (const auto& [key, f] : fs) {
    std::string_view path =
        f.path.empty() ? std::string_view(key) : std::string_view(f.path);
    size_t prefix = internal::SharedPrefix(prev, path);
    objectid::Digest digest;
    uint8_t flags = 0;
    if (objectid::ParseHash(f.content_hash, &digest)) flags |= kFlagRawHash;
    if (!f.rel_path.empty() && f.rel_path != DefaultRel(path))
      flags |= kFlagRelPath;
    if (f.mode == kModeRegular) flags |= kFlagRegular;
    if (f.mode == kModeExecutable) flags |= kFlagExecutable;
    w.Byte(flags);
    w.Uvarint(prefix);
    w.String(path.substr(prefix));
    if (flags & kFlagRelPath) w.String(f.rel_path);
    if (flags & kFlagRawHash) {
      w.Raw(digest.data(), digest.size());
    } else {
      w.String(f.content_hash);
    }
    if (!(flags & (kFlagRegular | kFlagExecutable))) w.Uvarint(f.mode);
    w.Uvarint(static_cast<uint64_t>(f.size));
    prev = path;
  }
  std::string out(kMagic);
  out.push_back(static_cast<char>(kVersion));
  out += internal::MetaCompress(w.data(), w.data().size() / 2 + 69);
  return out;
}

namespace {

// The largest entry: flags, the shared prefix's length, the path's rest and
// the relative path of at most kMaxEntryPath bytes each, a hash text, the
// mode and the size.
constexpr uint64_t kMaxEntry = 1 + 10 + 2 * (5 + internal::kMaxEntryPath) +
                               (5 + internal::kMaxEntryHash) + 5 + 10;

// The payload holds its commit id, its entry count and at most that many
// entries.
std::optional<uint64_t> PayloadLimit(std::string_view head) {
  internal::PayloadReader r(head);
  if (!r.String()) return std::nullopt;
  auto count = r.Uvarint();
  if (!count) return std::nullopt;
  return internal::BoundOf(r.pos(), *count, kMaxEntry);
}

Result<std::string> Payload(std::string_view data) {
  if (data.size() < 5 || data.substr(0, 4) != kMagic ||
      static_cast<uint8_t>(data[4]) != kVersion) {
    return Fail("invalid base snapshot header");
  }
  auto payload = internal::MetaDecompress(data.substr(5), PayloadLimit);
  if (!payload) return Fail(payload.error().Wrap("decompress base snapshot"));
  return std::move(*payload);
}

// Reads the entries of a decompressed snapshot into out, or with out null
// only checks them, failing alike in both cases.
Status ParsePayload(std::string_view payload, BaseSnapshot* out) {
  internal::PayloadReader r(payload);
  VN_TRY(commit, r.String());
  if (out != nullptr) out->commit_id = std::string(commit);
  VN_TRY(count, r.Uvarint());
  std::string_view prev;  // the path of the entry before
  std::string scratch;    // the path, when entries are only checked
  for (uint64_t i = 0; i < count; ++i) {
    if (r.AtEnd())
      return Fail("truncated base snapshot entry " + std::to_string(i));
    VN_TRY(flags, r.Byte());
    VN_TRY(prefix, r.Uvarint());
    if (prefix > prev.size()) {
      return Fail("invalid prefix length " + std::to_string(prefix) +
                  " in base snapshot");
    }
    VN_TRY(suffix, r.String());
    std::string path;
    if (out != nullptr) {
      path.reserve(prefix + suffix.size());
      path.append(prev.substr(0, prefix));
      path.append(suffix);
    } else {
      scratch.resize(prefix);
      scratch.append(suffix);
    }
    std::string_view rel;
    if (flags & kFlagRelPath) {
      VN_TRY(r_rel, r.String());
      rel = r_rel;
    }
    std::string_view raw, hash;
    if (flags & kFlagRawHash) {
      if (r.remaining() < 32) return Fail("truncated sha256 in base snapshot");
      raw = r.Raw(32);
    } else {
      VN_TRY(h, r.String());
      hash = h;
    }
    uint32_t mode = kModeRegular;
    if (flags & kFlagRegular) {
      mode = kModeRegular;
    } else if (flags & kFlagExecutable) {
      mode = kModeExecutable;
    } else {
      VN_TRY(m, r.Uvarint(std::numeric_limits<uint32_t>::max()));
      mode = static_cast<uint32_t>(m);
    }
    VN_TRY(size, r.Uvarint());
    if (out == nullptr) {
      prev = scratch;
      continue;
    }
    BaseSnapshotFile f;
    // An empty relative path is the default one, stored or not: the encoder
    // stores only one that differs from the default, so an explicitly empty
    // one read as "" would be written back as the default.
    f.rel_path = (flags & kFlagRelPath) && !rel.empty()
                     ? std::string(rel)
                     : std::string(DefaultRel(path));
    if (flags & kFlagRawHash) {
      objectid::Digest d;
      std::copy(raw.begin(), raw.end(), d.begin());
      f.content_hash = objectid::FormatHash(d);
    } else {
      f.content_hash = std::string(hash);
    }
    f.mode = mode;
    f.size = static_cast<int64_t>(size);
    // Entries come in path order, so the end of the map is the place to insert;
    // a repeated path replaces the earlier entry.
    f.path = path;
    auto it = out->files.try_emplace(out->files.end(), std::move(path));
    it->second = std::move(f);
    prev = it->first;
  }
  return Ok();
}

}  // namespace

Result<BaseSnapshot> DecodeBaseSnapshot(std::string_view data) {
  VN_TRY(payload, Payload(data));
  BaseSnapshot out;
  VN_CHECK_OK(ParsePayload(payload, &out));
  return out;
}

Status LazyBaseSnapshot::Open(const std::string& root) {
  auto data = platform::ReadFile(BaseSnapshotPath(root));
  if (!data) {
    if (!platform::IsNotExist(data.error())) return Fail(data.error());
    VN_TRY(legacy, ReadLegacyJSON(root));
    Assign(std::move(legacy));
    return Ok();
  }
  auto payload = Payload(*data);
  Status checked =
      payload ? ParsePayload(*payload, nullptr) : Fail(payload.error());
  if (!checked) {
    VN_TRY(rebuilt, RebuildDamagedBaseSnapshot(
                        root, DamagedRecord(BaseSnapshotPath(root),
                                            checked.error())));
    Assign(std::move(rebuilt));
    return Ok();
  }
  payload_ = std::move(*payload);
  return Ok();
}

void LazyBaseSnapshot::Assign(BaseSnapshot snap) {
  std::call_once(once_, [&] { snap_ = std::move(snap); });
}

const BaseSnapshot& LazyBaseSnapshot::Load() {
  std::call_once(once_, [this] {
    // The payload was checked when opened, so it parses again.
    (void)ParsePayload(payload_, &snap_);
    payload_ = std::string();
  });
  return snap_;
}

BaseSnapshot LazyBaseSnapshot::Take() {
  Load();
  return std::move(snap_);
}

Result<BaseSnapshot> ReadBaseSnapshot(const std::string& root) {
  auto data = platform::ReadFile(BaseSnapshotPath(root));
  if (data) {
    auto snap = DecodeBaseSnapshot(*data);
    if (!snap) {
      return RebuildDamagedBaseSnapshot(
          root, DamagedRecord(BaseSnapshotPath(root), snap.error()));
    }
    return snap;
  }
  if (!platform::IsNotExist(data.error())) return Fail(data.error());
  auto legacy = ReadLegacyJSON(root);
  if (!legacy) {
    return Fail(DamagedRecord(LegacyBaseSnapshotPath(root), legacy.error()));
  }
  return legacy;
}

Status CheckWorkspaceRecords(const std::string& root) {
  const std::string vn = platform::Join(root, ".vn");
  auto missing_ok = [](Status st) -> Status {
    if (!st && platform::IsNotExist(st.error())) return Ok();
    return st;
  };
  State state;
  VN_CHECK_OK(missing_ok(ReadJSONFile(platform::Join(vn, "state.json"), &state)));
  ConflictState conflicts;
  VN_CHECK_OK(missing_ok(
      ReadJSONFile(platform::Join(vn, "conflicts.json"), &conflicts)));
  const std::string journal = platform::Join(vn, "sync-journal.json");
  if (auto data = platform::ReadFile(journal); data) {
    nlohmann::json j;
    Status st = ReadJSONBytes(*data, &j);
    if (st && !j.is_object()) st = Fail("not a JSON object");
    if (!st) return Fail(DamagedRecord(journal, st.error()));
  } else if (!platform::IsNotExist(data.error())) {
    return Fail(data.error());
  }
  VN_TRY(snap, ReadBaseSnapshot(root));
  (void)snap;
  return Ok();
}

std::string BaseSnapshotCacheKey(std::string_view slice_id,
                                 std::string_view definition_hash,
                                 std::string_view commit_id,
                                 int64_t file_count) {
  if (slice_id.empty() || definition_hash.empty() || commit_id.empty())
    return "";
  std::string text = "vnbs-v1|" + std::string(slice_id) + "|" +
                     std::string(definition_hash) + "|" +
                     std::string(commit_id) + "|" + std::to_string(file_count);
  return objectid::RawContentHash(text).substr(7);
}

}  // namespace vn::workspace
