/*
 * Keeps the state of each lazy workspace on disk in a folder named by its id, with mount.json as
 * the record and the manifest files beside it. Paths go through StateDir, which never lets a
 * malformed id become part of a path. ReadRecord ties a record to its folder's name, ScanRecords
 * runs it over the whole root, and Records and FindRecord build on that scan. Nothing is cached
 * between calls, so each lookup reads the disk again. The remaining code turns server tree entries
 * into base entries, hashes base files and limits RPCs to fixed lists of methods.
 */
#include "cli/mountd/records.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "cli/mountd/errors.h"
#include "client/lazyfs/codec.h"
#include "client/lazyfs/manifest_file.h"
#include "core/encoding/json.h"
#include "core/encoding/quote.h"
#include "core/paths/paths.h"
#include "core/strings/strings.h"
#include "platform/fs.h"
#include "rpc/status.h"

namespace vn::mountd {
namespace pb = ::vornwell::core::v1;
using encoding::Json;

namespace {

// Leaves *out as it is when the key is absent or null, so the struct's default stands. A value of
// the wrong type throws a nlohmann exception, which the caller has to catch.
template <typename T>
void Get(const nlohmann::json& j, const char* key, T* out) {
  auto it = j.find(key);
  if (it != j.end() && !it->is_null()) *out = it->get<T>();
}

}  // namespace

std::string MountsRoot(
    std::string_view home_override, std::string_view home,
    const std::function<std::string(std::string_view)>& getenv) {
  // Calling an empty std::function would throw, so a missing getenv counts as an unset variable.
  const std::string xdg = getenv ? getenv("XDG_DATA_HOME") : std::string();
  // A relative value such as "data" would name a different root for each working directory, so it
  // is ignored just like an empty one.
  if (home_override.empty() && xdg.starts_with('/')) {
    return platform::Join(xdg, "vornwell/mounts");
  }
  return platform::Join(home, ".local/share/vornwell/mounts");
}

pb::SliceRef Record::Ref() const {
  pb::SliceRef r;
  r.set_account(account);
  r.set_slice(slice);
  return r;
}

// An empty target is left out; RedirectFromJSON reads the missing key back as empty, so the round
// trip keeps the value.
Json RedirectJSON(const Redirect& r) {
  Json j = Json::object();
  j["path"] = r.path;
  j["type"] = r.type;
  if (!r.target.empty()) j["target"] = r.target;
  return j;
}

// Does not catch the exception a field of the wrong type throws; within RecordFromJSON it turns
// the whole record into a decode error.
Redirect RedirectFromJSON(const nlohmann::json& j) {
  Redirect r;
  Get(j, "path", &r.path);
  Get(j, "type", &r.type);
  Get(j, "target", &r.target);
  return r;
}

// The first eight keys are written even when empty. The later ones appear only when they differ
// from the defaults in Record, which RecordFromJSON restores for an absent key. A new optional
// field needs both halves, or it is lost when a record is read and written again.
Json RecordJSON(const Record& r) {
  Json j = Json::object();
  j["id"] = r.id;
  j["account"] = r.account;
  j["slice"] = r.slice;
  j["mount_path"] = r.mount_path;
  j["server_addr"] = r.server_addr;
  j["base_commit"] = r.base_commit;
  j["files"] = r.files;
  j["created_at"] = r.created_at;
  if (!r.mounted_at.empty()) j["mounted_at"] = r.mounted_at;
  if (!r.slice_id.empty()) j["slice_id"] = r.slice_id;
  if (!r.definition_hash.empty()) j["definition_hash"] = r.definition_hash;
  if (!r.included_paths.empty()) j["included_paths"] = r.included_paths;
  if (r.read_only) j["read_only"] = true;
  if (!r.backend.empty()) j["backend"] = r.backend;
  if (r.lazy_tree) j["lazy_tree"] = true;
  if (!r.conversation_id.empty()) j["conversation_id"] = r.conversation_id;
  if (!r.prefetch.empty()) j["prefetch"] = r.prefetch;
  if (!r.redirects.empty()) {
    Json list = Json::array();
    for (const Redirect& d : r.redirects) list.push_back(RedirectJSON(d));
    j["redirects"] = std::move(list);
  }
  return j;
}

// Checks types, not meaning: a record without an id decodes with an empty one, and it is
// ReadRecord that then refuses it.
Result<Record> RecordFromJSON(const nlohmann::json& j) {
  if (!j.is_object()) return Fail("mount record is not a JSON object");
  try {
    Record r;
    Get(j, "id", &r.id);
    Get(j, "account", &r.account);
    Get(j, "slice", &r.slice);
    Get(j, "mount_path", &r.mount_path);
    Get(j, "server_addr", &r.server_addr);
    Get(j, "base_commit", &r.base_commit);
    Get(j, "files", &r.files);
    Get(j, "created_at", &r.created_at);
    Get(j, "mounted_at", &r.mounted_at);
    Get(j, "slice_id", &r.slice_id);
    Get(j, "definition_hash", &r.definition_hash);
    Get(j, "included_paths", &r.included_paths);
    Get(j, "read_only", &r.read_only);
    Get(j, "backend", &r.backend);
    Get(j, "lazy_tree", &r.lazy_tree);
    Get(j, "conversation_id", &r.conversation_id);
    Get(j, "prefetch", &r.prefetch);
    // A "redirects" value that is not an array is passed over, whereas a wrong type in the fields
    // above fails the record.
    if (auto it = j.find("redirects"); it != j.end() && it->is_array()) {
      for (const auto& d : *it) r.redirects.push_back(RedirectFromJSON(d));
    }
    return r;
  } catch (const nlohmann::json::exception& e) {
    return Fail(std::string("decode mount record: ") + e.what());
  }
}

// Eight random bytes make sixteen hex digits, the exact length IsValidID demands.
Result<std::string> NewID() { return platform::RandomHex(8); }

// Accepts lower case only, so an id has a single spelling and can be compared with a folder name
// byte by byte.
bool IsValidID(std::string_view id) {
  return id.size() == 16 && std::all_of(id.begin(), id.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

Status ValidateID(std::string_view id) {
  if (IsValidID(id)) return Ok();
  return Fail(Wrapf(kErrInvalidMountID, encoding::Quote(id)));
}

// Cannot report failure, so a malformed id such as "../x" maps to one fixed folder name instead of
// entering the path. That name is itself no valid id, so ScanRecords passes over it.
std::string StateDir(const std::string& root, std::string_view id) {
  return platform::Join(root,
                        IsValidID(id) ? std::string(id) : "_invalid_mount_id");
}

std::string VnDir(const std::string& root, std::string_view id) {
  return StateDir(root, id) + "/vn";
}

// Turns a commit id into a single path component: letters, digits, "-" and "." stay and any other
// character becomes "_", so "abc/def:1" gives "manifest-abc_def_1". The commit cannot be recovered
// from the name.
std::string ManifestPath(const std::string& root, std::string_view id,
                         std::string_view commit) {
  std::string name = "manifest-";
  for (size_t i = 0; i < commit.size();) {
    // std::isalnum is undefined for negative values, which bytes above 0x7F may have as plain
    // char.
    unsigned char c = static_cast<unsigned char>(commit[i]);
    if (c == '-' || c == '.' || std::isalnum(c)) {
      name.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    // One "_" per character: a whole UTF-8 sequence, or one invalid byte.
    size_t len = 1;
    // Bytes C2 to DF lead two-byte sequences, E0 to EF three and F0 to F4 four; no other byte
    // starts a multi-byte sequence in UTF-8.
    if (c >= 0xC2 && c <= 0xF4) {
      size_t want = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
      size_t k = 1;
      while (k < want && i + k < commit.size() &&
             (static_cast<unsigned char>(commit[i + k]) & 0xC0) == 0x80) {
        ++k;
      }
      // A sequence cut short consumes its lead byte only, and its continuation bytes then count
      // one by one: E2 82 followed by "x" gives "__x".
      if (k == want) len = want;
    }
    name.push_back('_');
    i += len;
  }
  return StateDir(root, id) + "/" + name;
}

Status WriteRecord(const std::string& root, const Record& r) {
  // Checked before the folder is made; otherwise a bad id would create and fill the placeholder
  // folder of StateDir.
  VN_CHECK_OK(ValidateID(r.id));
  const std::string dir = StateDir(root, r.id);
  VN_CHECK_OK(platform::MkdirAll(dir, 0700));
  platform::AtomicWriteOptions opts;
  opts.mode = 0600;
  opts.temp_prefix = ".mount.json.tmp-";
  // Flushed before the rename, so a crash leaves the old or the new record.
  opts.sync = true;
  return platform::WriteFileAtomic(
      dir + "/mount.json", encoding::MarshalIndentJSON(RecordJSON(r)), opts);
}

// A missing mount.json keeps its not-exist error, so callers can tell an absent record from an
// undecodable one.
Result<Record> ReadRecord(const std::string& root, std::string_view id) {
  VN_CHECK_OK(ValidateID(id));
  VN_TRY(data, platform::ReadFile(StateDir(root, id) + "/mount.json"));
  auto j = encoding::ParseJSONAs<nlohmann::json>(data);
  if (!j) return Fail("decode mount record: " + j.error().Text());
  VN_TRY(r, RecordFromJSON(*j));
  // The id inside must match the folder. With a copied folder, a later WriteRecord of this record
  // would otherwise overwrite the workspace it was copied from.
  if (r.id != id) {
    return Fail(Wrapf(kErrInvalidMountID, "record id " + encoding::Quote(r.id) +
                                              " does not match " +
                                              encoding::Quote(id)));
  }
  return r;
}

Result<RecordScan> ScanRecords(const std::string& root) {
  RecordScan out;
  auto names = platform::ReadDirNames(root);
  if (!names) {
    // No root yet means no workspace has been made, which is an empty result and not an error.
    if (platform::IsNotExist(names.error())) return out;
    return Fail(names.error());
  }
  for (const std::string& n : *names) {
    auto info = platform::Stat(platform::Join(root, n));
    // Stray files and folders not named by an id are skipped silently; they are not reported as
    // damaged.
    if (!info || !info->IsDir() || !IsValidID(n)) continue;
    auto r = ReadRecord(root, n);
    // When the read fails, Lstat decides whether the workspace is damaged. It does not follow
    // links, so a dangling symlink named mount.json counts as present and is reported.
    if (r) {
      out.records.push_back(std::move(*r));
    } else if (auto there = platform::Lstat(StateDir(root, n) + "/mount.json");
               there || !platform::IsNotExist(there.error())) {
      // A folder without mount.json is a workspace still being made, not a
      // damaged one.
      out.damaged.push_back({n, r.error().Text()});
    }
  }
  // Stable, so records with equal mount paths, empty ones included, keep the order in which the
  // folder names were read.
  std::stable_sort(out.records.begin(), out.records.end(),
                   [](const Record& a, const Record& b) {
                     return a.mount_path < b.mount_path;
                   });
  std::sort(out.damaged.begin(), out.damaged.end(),
            [](const DamagedRecord& a, const DamagedRecord& b) {
              return a.id < b.id;
            });
  return out;
}

// Drops the damaged workspaces without notice; a caller that has to mention them needs
// ScanRecords.
Result<std::vector<Record>> Records(const std::string& root) {
  VN_TRY(scan, ScanRecords(root));
  return std::move(scan.records);
}

std::string DiscardCommand(std::string_view id) {
  return "vn mount discard " + std::string(id) + " --yes";
}

Result<Record> FindRecord(const std::string& root, const std::string& cwd,
                          std::string_view arg) {
  VN_TRY(scan, ScanRecords(root));
  const std::vector<Record>& records = scan.records;
  const std::string trimmed = strings::Trim(arg);
  // Damaged workspaces are matched by id alone, since their mount path cannot be relied on. Doing
  // this first keeps such an id from being taken for a relative path and reported as not found.
  for (const DamagedRecord& d : scan.damaged) {
    if (d.id != trimmed) continue;
    return Fail(clibase::UserError(
        "workspace_damaged",
        "lazy workspace " + d.id + " is damaged: " + d.problem,
        "No command can use it; " + DiscardCommand(d.id) +
            " removes its state folder and the local edits in it."));
  }
  // A blank argument stands for cwd itself.
  std::string p = !trimmed.empty() && trimmed[0] == '/'
                      ? trimmed
                      : platform::Join(cwd, trimmed);
  // Cleaned before the prefix test, so "/w/inner/../y" becomes "/w/y" and belongs to "/w", not to
  // "/w/inner".
  p = paths::Clean(p);
  const Record* best = nullptr;
  for (const Record& r : records) {
    // An id match returns at once, even if an earlier record already matched as a path.
    if (r.id == trimmed) return r;
    // Each absolute path starts with the empty string and has "/" at index 0, so without this test
    // a record lacking a mount path would hold everything.
    if (r.mount_path.empty()) continue;
    // The character after the prefix must be "/": "/wx" starts with "/w" but does not lie in it.
    if (p == r.mount_path ||
        (p.starts_with(r.mount_path) && p.size() > r.mount_path.size() &&
         p[r.mount_path.size()] == '/')) {
      // The longest mount path wins, so of "/w" and "/w/inner" the nested one holds
      // "/w/inner/src", in whatever order they are visited.
      if (best == nullptr || r.mount_path.size() > best->mount_path.size())
        best = &r;
    }
  }
  if (best != nullptr) return *best;
  return Fail(clibase::UserError(
      "not_a_lazy_workspace", "no lazy workspace at " + p,
      "Run vn mount list to see lazy workspaces; this build of vn does not "
      "make new ones (vn init <slice> makes a full checkout)."));
}

// Tries the file named after the base commit, then the plain "manifest", to which it gives the
// record's base commit as its id.
Result<std::shared_ptr<lazyfs::Manifest>> LoadManifest(const std::string& root,
                                                       const Record& r) {
  auto m = lazyfs::ReadManifestFile(ManifestPath(root, r.id, r.base_commit),
                                    r.base_commit);
  // Only a missing file leads to the fallback; an unreadable or undecodable one is reported, not
  // hidden behind other content.
  if (!m && platform::IsNotExist(m.error())) {
    return lazyfs::ReadManifestFile(StateDir(root, r.id) + "/manifest",
                                    r.base_commit);
  }
  return m;
}

Status WriteManifest(const std::string& path,
                     const std::vector<lazyfs::BaseEntry>& entries) {
  return lazyfs::WriteManifestFile(path, entries);
}

Result<std::vector<lazyfs::BaseEntry>> ReadManifestEntries(
    const std::string& path) {
  VN_TRY(f, platform::Open(path, platform::OpenIntent::kRead));
  // The result is kept unchecked until after Close, so the file is closed on a failed read too.
  auto data = f.ReadAll();
  (void)f.Close();
  if (!data) return Fail(data.error());
  return lazyfs::DecodeManifest(*data);
}

// Walks the manifest on each call, so a caller that needs the number repeatedly should keep it.
size_t ManifestFileCount(const lazyfs::Manifest& m) {
  size_t n = 0;
  m.Files([&](const lazyfs::BaseEntry&) { ++n; });
  return n;
}

namespace {

// One body for both ManifestEntries overloads, as the protobuf list and the vector offer the same
// size and iteration. Order is preserved, and nothing is sorted or deduplicated.
template <typename List>
std::vector<lazyfs::BaseEntry> EntriesOf(const List& entries) {
  std::vector<lazyfs::BaseEntry> out;
  out.reserve(entries.size());
  for (const pb::TreeEntry& t : entries) {
    lazyfs::BaseEntry e;
    // The directory kind is tested first, so it wins over the mode. Next, link bits in the mode
    // outweigh a file kind: 0120777 & 0170000 is 0120000, a symlink. What is left, an unspecified
    // kind included, becomes a file.
    if (t.kind() == pb::ENTRY_KIND_DIRECTORY) {
      e.kind = lazyfs::Kind::kDir;
    } else if (t.kind() == pb::ENTRY_KIND_SYMLINK ||
               (t.mode() & 0170000) == 0120000) {
      e.kind = lazyfs::Kind::kSymlink;
    } else {
      e.kind = lazyfs::Kind::kFile;
    }
    e.path = t.path();
    e.mode = t.mode();
    e.size = t.size();
    e.content_hash = t.content_hash();
    e.target = t.symlink_target();
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace

std::vector<lazyfs::BaseEntry> ManifestEntries(
    const google::protobuf::RepeatedPtrField<pb::TreeEntry>& entries) {
  return EntriesOf(entries);
}

std::vector<lazyfs::BaseEntry> ManifestEntries(
    const std::vector<pb::TreeEntry>& entries) {
  return EntriesOf(entries);
}

// Each failure gives "", so it can be asked about any folder, whether or not it is a workspace.
std::string LazyWorkspaceID(const std::string& root) {
  auto data = platform::ReadFile(root + "/.vn/lazy.json");
  if (!data) return "";
  // Tested before parsing, so a marker nested too deeply is never built into a JSON tree.
  if (!encoding::CheckJSONDepth(*data)) return "";
  try {
    auto j = nlohmann::json::parse(*data);
    if (!j.is_object()) return "";
    auto it = j.find("id");
    if (it == j.end() || !it->is_string()) return "";
    std::string id = it->get<std::string>();
    // Callers may build paths from the result, so a malformed id counts as no marker.
    return IsValidID(id) ? id : "";
  } catch (const nlohmann::json::exception&) {
    return "";
  }
}

// Trims and ignores case, so " FUSE " gives "fuse" and blank input gives "auto". The error quotes
// the argument as it was typed.
Result<std::string> NormalizeMountBackend(std::string_view backend) {
  std::string b = strings::ToLower(strings::Trim(backend));
  if (b.empty()) return std::string("auto");
  if (b == "auto" || b == "fuse" || b == "nfs") return b;
  return Fail(clibase::UserError(
      "invalid_args", "unknown mount backend " + encoding::Quote(backend),
      "Use --backend auto, fuse, or nfs."));
}

// Each hash is seeded with the one before, which equals hashing the joined parts. For "a", "h" and
// 0100644, h1 covers a, NUL, h, NUL, 100644, while h2 covers the prefix, 100644, NUL, a, NUL, h.
// Altering the order or a separator changes the digests.
std::pair<uint64_t, uint64_t> MultisetFileHash(std::string_view path,
                                               std::string_view content_hash,
                                               uint32_t mode) {
  char oct[16];
  // Octal without a leading zero; the largest uint32_t takes eleven digits, so the buffer holds
  // any mode.
  int n = std::snprintf(oct, sizeof oct, "%o", mode);
  const std::string_view o(oct, static_cast<size_t>(n));
  // The length is explicit because a string_view made from "\0" alone would be empty and the
  // fields would run together.
  const std::string_view zero("\0", 1);
  uint64_t h1 = lazyfs::kFnvOffset64;
  for (std::string_view part : {path, zero, content_hash, zero, o})
    h1 = lazyfs::Fnv1a64(part, h1);
  uint64_t h2 = lazyfs::kFnvOffset64;
  for (std::string_view part : {std::string_view("vn-manifest-v1:"), o, zero,
                                path, zero, content_hash}) {
    h2 = lazyfs::Fnv1_64(part, h2);
  }
  return {h1, h2};
}

namespace {

// Full method names, matched exactly; a method not listed is refused. std::less<> lets contains
// take a string_view without building a string.
const std::set<std::string, std::less<>>& UnaryAllowed() {
  static const std::set<std::string, std::less<>> s = {
      "/vornwell.core.v1.RepositoryService/ListDirectory",
      "/vornwell.core.v1.RepositoryService/ReadTrees",
      "/vornwell.core.v1.RepositoryService/ReadFiles",
      "/vornwell.core.v1.RepositoryService/ReadFile",
      "/vornwell.core.v1.RepositoryService/ResolvePath",
  };
  return s;
}

// Streaming calls are checked against this list alone, so a name in the unary list does not open a
// stream.
const std::set<std::string, std::less<>>& StreamAllowed() {
  static const std::set<std::string, std::less<>> s = {
      "/vornwell.core.v1.RepositoryService/Checkout",
      "/vornwell.core.v1.BlobService/ReadBlobStream",
  };
  return s;
}

}  // namespace

// Refuses before next runs, so a blocked call is not passed on and resp stays untouched.
rpc::UnaryInterceptor ReadOnlyUnaryInterceptor() {
  return
      [](const Context& ctx, std::string_view method,
         const google::protobuf::Message& req, google::protobuf::Message* resp,
         rpc::Conn&, const rpc::CallOptions& opts,
         const rpc::UnaryInvoker& next) -> Status {
        if (!UnaryAllowed().contains(method)) {
          return Fail(rpc::StatusError(
              rpc::Code::kPermissionDenied,
              "mountd read-only client blocks RPC " + std::string(method)));
        }
        return next(ctx, method, req, resp, opts);
      };
}

// The same check when a stream is opened; a blocked method yields the error in place of a stream.
rpc::StreamInterceptor ReadOnlyStreamInterceptor() {
  return [](const Context& ctx, const rpc::StreamDesc& desc,
            std::string_view method, rpc::Conn&, const rpc::CallOptions& opts,
            const rpc::Streamer& next)
             -> Result<std::unique_ptr<rpc::ClientStream>> {
    if (!StreamAllowed().contains(method)) {
      return Fail(rpc::StatusError(
          rpc::Code::kPermissionDenied,
          "mountd read-only client blocks stream RPC " + std::string(method)));
    }
    return next(ctx, desc, method, opts);
  };
}

bool IsMounted(const std::string&) { return false; }

// Fails without looking at the path.
Status ForceUnmount(const std::string&) { return Fail(MountUnsupported()); }

}  // namespace vn::mountd
