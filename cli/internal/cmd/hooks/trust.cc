// The hook trust store, the recognition of hooks files, and the discovery of
// a base's hooks files (and of merge.yaml files with regenerate commands)
// with their trust.
#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "cli/clibase/error.h"
#include "cli/internal/cmd/hooks/hooks.h"
#include "client/cache/object_cache.h"
#include "core/encoding/json.h"
#include "core/encoding/utf8.h"
#include "core/objectid/objectid.h"
#include "core/paths/paths.h"
#include "platform/fs.h"
#include "proto/core/v1/repository.pb.h"
#include "proto/core/v1/repository.vnrpc.h"
#include "rpc/status.h"

namespace vn::cmd::hooks {

namespace {

constexpr std::string_view kStoreName = "trusted_hooks.json";

// Trimmed, backslashes as "/", cleaned.
std::string NormalPath(std::string_view path) {
  std::string p(encoding::TrimSpace(path));
  std::replace(p.begin(), p.end(), '\\', '/');
  return paths::Clean(p);
}

// Only the last two segments decide, at any depth: "a/.vornwell/hooks.yaml" matches, also with
// backslashes, while a bare "hooks.yaml" does not.
bool IsConfigFile(std::string_view path, std::string_view name) {
  std::string p = NormalPath(path);
  std::vector<std::string_view> segs = paths::Segments(p);
  return segs.size() >= 2 && segs.back() == name &&
         segs[segs.size() - 2] == ".vornwell";
}

Error InvalidStore(const std::string& path) {
  return clibase::UserError(
      "invalid_trust_store",
      fmt::format("{} is not a valid hook trust store", path),
      fmt::format("Fix or remove {}, then run vn hooks trust again.", path));
}

}  // namespace

std::string TrustedHooksPath(std::string_view user_config_path) {
  return platform::Join(platform::Dir(user_config_path), kStoreName);
}

// A missing store is an empty one, so first use needs no setup. A malformed store is an error
// instead, which also makes UpdateTrustedHooks return before it could overwrite the file.
Result<TrustMap> LoadTrustedHooks(const std::string& store_path) {
  auto data = platform::ReadFile(store_path);
  if (!data) {
    if (platform::IsNotExist(data.error())) return TrustMap{};
    return std::unexpected(data.error());
  }
  nlohmann::json j = encoding::ParseJSONOrDiscarded(*data);
  if (!j.is_object()) return Fail(InvalidStore(store_path));
  TrustMap out;
  auto ws = j.find("workspaces");
  if (ws == j.end() || ws->is_null()) return out;
  if (!ws->is_object()) return Fail(InvalidStore(store_path));
  for (const auto& [key, files] : ws->items()) {
    // A null workspace leaves no entry in the map, while an empty object leaves an empty one.
    if (files.is_null()) continue;
    if (!files.is_object()) return Fail(InvalidStore(store_path));
    auto& entry = out[key];
    for (const auto& [path, hash] : files.items()) {
      if (!hash.is_string()) return Fail(InvalidStore(store_path));
      entry[path] = hash.get<std::string>();
    }
  }
  return out;
}

// Builds the whole document from the map, so anything not held in the map is not carried over from
// the file being replaced.
Status SaveTrustedHooks(const std::string& store_path, const TrustMap& trust) {
  encoding::Json workspaces = encoding::Json::object();
  for (const auto& [key, files] : trust) {
    encoding::Json entry = encoding::Json::object();
    for (const auto& [path, hash] : files) entry[path] = hash;
    workspaces[key] = std::move(entry);
  }
  encoding::Json j = encoding::Json::object();
  j["workspaces"] = std::move(workspaces);
  platform::AtomicWriteOptions opts;
  opts.mode = 0600;
  opts.dir_mode = 0700;
  return platform::WriteFileAtomic(store_path, encoding::MarshalIndentJSON(j),
                                   opts);
}

// The load, the change and the save all happen under one lock. If the load came before the lock,
// two processes could start from the same map and the later save would lose the other's entry. A
// change callback that returns false leaves the store untouched.
Status UpdateTrustedHooks(const std::string& store_path,
                          const std::function<bool(TrustMap&)>& change) {
  // The lock file sits beside the store, so the directory has to exist before the lock can be
  // taken.
  VN_CHECK_OK(platform::MkdirAll(platform::Dir(store_path), 0700));
  VN_TRY(lock, platform::LockFile(store_path + ".lock", 0600));
  VN_TRY(trust, LoadTrustedHooks(store_path));
  if (!change(trust)) return Ok();
  return SaveTrustedHooks(store_path, trust);
}

// Resolves links so that a workspace reached by two paths shares one trust entry. If that fails,
// the absolute path is the key. Entries must be written under this same key to be found by the
// lookups here.
Result<std::string> canonicalWorkspaceKey(std::string_view root) {
  VN_TRY(abs, platform::Absolute(std::string(root)));
  auto real = platform::Realpath(abs);
  return real ? *real : abs;
}

bool IsHooksConfigPath(std::string_view path) {
  return IsConfigFile(path, "hooks.yaml");
}

bool IsMergeRulesPath(std::string_view path) {
  return IsConfigFile(path, "merge.yaml");
}

std::string FolderForHooksPath(std::string_view path) {
  std::string p = NormalPath(path);
  // The first Dir drops the file name and the second drops ".vornwell": "a/b/.vornwell/hooks.yaml"
  // gives "a/b", and a file at the top gives the empty string.
  std::string dir = paths::Clean(platform::Dir(platform::Dir(p)));
  return dir == "." || dir == "/" ? "" : dir;
}

// The trust store compares bare hex, so the "sha256:" prefix is cut off here. The content hashes
// compared in readRemoteFileBytes keep it; the two forms never compare equal.
std::string sha256Hex(std::string_view bytes) {
  return objectid::RawContentHash(bytes).substr(
      std::string_view("sha256:").size());
}

// An unknown workspace, an unknown path or a different hash gives false, while a store that cannot
// be loaded gives an error. The path is looked up exactly as passed, so it must be spelled as it
// was when stored.
Result<bool> IsRegenerateTrusted(const std::string& store_path,
                                 std::string_view workspace_root,
                                 std::string_view merge_yaml_path,
                                 std::string_view sha256_hex) {
  if (sha256_hex.empty()) return false;
  VN_TRY(key, canonicalWorkspaceKey(workspace_root));
  VN_TRY(trust, LoadTrustedHooks(store_path));
  auto ws = trust.find(key);
  if (ws == trust.end()) return false;
  auto it = ws->second.find(std::string(merge_yaml_path));
  return it != ws->second.end() && it->second == sha256_hex;
}

// Tries the override in deps, then the cache, then the server. An empty optional means the file
// does not exist; an error means its content could not be obtained.
Result<std::optional<std::string>> readRemoteFileBytes(
    const Deps& deps, const Context& ctx,
    const v1::RepositoryServiceClient* repo, cache::ObjectCache& cache,
    std::string_view commit_id, const BaseSnapshotFile& file, bool present) {
  if (deps.RemoteFileBytes)
    return deps.RemoteFileBytes(ctx, repo, cache, commit_id, file, present);
  if (!present) return std::nullopt;
  if (!file.content_hash.empty() && cache.Exists(file.content_hash)) {
    VN_TRY(bytes, cache.Read(file.content_hash));
    // Cached bytes are hashed again before use. A mismatch ends the read with an error and does
    // not fall through to the server.
    std::string got = objectid::RawContentHash(bytes);
    if (got != file.content_hash) {
      return Fail(
          fmt::format("cached content hash mismatch for {}: got {}, want {}",
                      file.path, got, file.content_hash));
    }
    return bytes;
  }
  if (repo == nullptr) {
    return Fail(fmt::format(
        "cached blob missing for {} and repository server is unavailable",
        file.path));
  }
  v1::ReadFileRequest req;
  req.set_commit_id(std::string(commit_id));
  req.set_path(file.path);
  auto resp = repo->ReadFile(ctx, req);
  if (!resp) {
    // Only a not-found answer becomes an absent file; other failures stay errors, so an outage is
    // not mistaken for a missing file.
    if (rpc::CodeOf(resp.error()) == rpc::Code::kNotFound) return std::nullopt;
    return std::unexpected(resp.error());
  }
  const std::string& data = (*resp)->data();
  // Storing the bytes also yields their hash, which is then compared with the one the snapshot
  // recorded.
  VN_TRY(stored, cache.PutBytes(data));
  if (!file.content_hash.empty() && stored.content_hash != file.content_hash) {
    return Fail(
        fmt::format("remote content hash mismatch for {}: got {}, want {}",
                    file.path, stored.content_hash, file.content_hash));
  }
  return data;
}

namespace {

// "<globs>: <command>" for each regenerate rule that has a command.
std::vector<std::string> RegenerateCommands(const mergerules::File& f) {
  std::vector<std::string> out;
  for (const mergerules::Rule& r : f.rules) {
    if (r.strategy != "regenerate" || r.command.empty()) continue;
    std::string globs;
    for (const std::string& g : r.paths)
      globs += (globs.empty() ? "" : ", ") + g;
    out.push_back(globs + ": " + r.command);
  }
  return out;
}

}  // namespace

// Picks candidates by path, reads each one, compares its hash with the store and parses it.
// Untrusted files are returned too, with trusted false, so callers must check that flag before
// running anything. req.cache must be set as soon as there is a candidate.
Result<std::vector<DiscoveredFile>> DiscoverBaseHookFiles(
    const Deps& deps, const Context& ctx, const DiscoverRequest& req) {
  std::vector<std::string> candidates;
  if (req.files != nullptr) {
    for (const auto& [path, file] : *req.files) {
      if (IsHooksConfigPath(path) ||
          (req.with_regenerate && IsMergeRulesPath(path)))
        candidates.push_back(path);
    }
  }
  std::vector<DiscoveredFile> out;
  if (candidates.empty()) return out;
  // Gives the result, and so the order in which hooks run, a fixed path order.
  std::sort(candidates.begin(), candidates.end());
  VN_TRY(key, canonicalWorkspaceKey(req.root));
  VN_TRY(trust, LoadTrustedHooks(req.trust_store_path));
  // Stands in when the workspace has no entry; it must outlive `trusted`, which refers to it.
  const std::map<std::string, std::string> none;
  auto ws = trust.find(key);
  const auto& trusted = ws == trust.end() ? none : ws->second;
  for (const std::string& path : candidates) {
    const bool is_hooks = IsHooksConfigPath(path);
    DiscoveredFile d;
    d.path = path;
    d.dir = FolderForHooksPath(path);
    auto bytes = readRemoteFileBytes(deps, ctx, req.repo, *req.cache,
                                     req.commit_id, req.files->at(path), true);
    // The outer test is a failed read, the inner one a file that does not exist. An absent file is
    // left out for both kinds.
    if (!bytes || !*bytes) {
      // A merge.yaml that cannot be read lists no command to trust; its
      // commands cannot run either.
      if (!bytes && is_hooks) {
        d.error = bytes.error().Text();
        out.push_back(std::move(d));
      }
      continue;
    }
    d.hash = sha256Hex(**bytes);
    auto it = trusted.find(path);
    // Trust belongs to the exact bytes under this path: changing one byte changes the hash, and
    // the file counts as untrusted until the new hash is stored.
    d.trusted = it != trusted.end() && it->second == d.hash;
    if (is_hooks) {
      auto parsed = ::vn::hooks::Parse(d.dir, **bytes);
      if (parsed) {
        d.file = std::move(*parsed);
      } else {
        // The entry is still returned, with its hash and trust filled in but no parsed file.
        d.error = parsed.error().Text();
      }
    } else {
      auto parsed = mergerules::Parse(d.dir, **bytes);
      // A merge.yaml that does not parse or holds no regenerate command is left out, as there is
      // nothing in it to trust.
      if (!parsed) continue;
      d.regenerate = RegenerateCommands(*parsed);
      if (d.regenerate.empty()) continue;
    }
    out.push_back(std::move(d));
  }
  return out;
}

}  // namespace vn::cmd::hooks
