// Hooks files: the recognition of .vornwell/hooks.yaml and merge.yaml paths,
// the reading of a base's files from the cache or the server, and the
// discovery of a base's hooks files (and of merge.yaml files with regenerate
// commands) with their trust.
#include <fmt/format.h>

#include <algorithm>

#include "cli/internal/cmd/hooks/hooks.h"
#include "cli/internal/workspace/metadata.h"
#include "client/cache/object_cache.h"
#include "core/encoding/utf8.h"
#include "core/objectid/objectid.h"
#include "core/paths/paths.h"
#include "platform/fs.h"
#include "proto/core/v1/repository.pb.h"
#include "proto/core/v1/repository.vnrpc.h"
#include "rpc/status.h"

namespace vn::cmd::hooks {

namespace {

// Whether the tree's path names a folder's .vornwell file of that name. The
// path is taken as it stands: a backslash is a byte of a name, so
// "x\..\.vornwell\hooks.yaml" names no folder's hooks file, nor does a
// path that names no single file.
bool IsConfigFile(std::string_view path, std::string_view name) {
  if (!workspace::CheckPlainGlobalPath(path)) return false;
  std::vector<std::string_view> segs = paths::Segments(path);
  return segs.size() >= 2 && segs.back() == name &&
         segs[segs.size() - 2] == ".vornwell";
}

}  // namespace

bool IsHooksConfigPath(std::string_view path) {
  return IsConfigFile(path, "hooks.yaml");
}

bool IsMergeRulesPath(std::string_view path) {
  return IsConfigFile(path, "merge.yaml");
}

std::string FolderForHooksPath(std::string_view path) {
  std::string dir =
      paths::Clean(platform::Dir(platform::Dir(std::string(path))));
  return dir == "." || dir == "/" ? "" : dir;
}

std::string sha256Hex(std::string_view bytes) {
  return objectid::RawContentHash(bytes).substr(
      std::string_view("sha256:").size());
}

Result<std::optional<std::string>> readRemoteFileBytes(
    const Deps& deps, const Context& ctx,
    const v1::RepositoryServiceClient* repo, cache::ObjectCache& cache,
    std::string_view commit_id, const BaseSnapshotFile& file, bool present) {
  if (deps.RemoteFileBytes)
    return deps.RemoteFileBytes(ctx, repo, cache, commit_id, file, present);
  if (!present) return std::nullopt;
  if (!file.content_hash.empty() && cache.Exists(file.content_hash)) {
    VN_TRY(bytes, cache.Read(file.content_hash));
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
    if (rpc::CodeOf(resp.error()) == rpc::Code::kNotFound) return std::nullopt;
    return std::unexpected(resp.error());
  }
  const std::string& data = (*resp)->data();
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
  std::sort(candidates.begin(), candidates.end());
  VN_TRY(key, canonicalWorkspaceKey(req.root));
  VN_TRY(trust, LoadTrustedHooks(req.trust_store_path));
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
    d.trusted = it != trusted.end() && it->second == d.hash;
    if (is_hooks) {
      auto parsed = ::vn::hooks::Parse(d.dir, **bytes);
      if (parsed) {
        d.file = std::move(*parsed);
      } else {
        d.error = parsed.error().Text();
      }
    } else {
      auto parsed = mergerules::Parse(d.dir, **bytes);
      if (!parsed) continue;
      d.regenerate = RegenerateCommands(*parsed);
      if (d.regenerate.empty()) continue;
    }
    out.push_back(std::move(d));
  }
  return out;
}

}  // namespace vn::cmd::hooks
