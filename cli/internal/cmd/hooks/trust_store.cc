// The hook trust store: per workspace, the hash of every hooks file (and
// merge.yaml with regenerate commands) the user trusted, in one JSON file
// beside the user configuration, changed under a lock.
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "cli/clibase/error.h"
#include "cli/internal/cmd/hooks/hooks.h"
#include "core/encoding/json.h"
#include "platform/fs.h"

namespace vn::cmd::hooks {

namespace {

// Keeps a map from workspace key to file path to hash as JSON, under one workspaces member. A
// change goes through UpdateTrustedHooks, which holds a lock file across load, edit and save, so
// that two writers take turns instead of overwriting each other's entries. The check reads the
// store without that lock. It looks up the key that canonicalWorkspaceKey gives, so entries have
// to be stored under the same key.
constexpr std::string_view kStoreName = "trusted_hooks.json";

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

Result<TrustMap> LoadTrustedHooks(const std::string& store_path) {
  auto data = platform::ReadFile(store_path);
  if (!data) {
    if (platform::IsNotExist(data.error())) return TrustMap{};
    return std::unexpected(data.error());
  }
  // Text that does not parse comes back as a discarded value, which is not an object either, so
  // this one test covers bad syntax and a wrong top-level type.
  nlohmann::json j = encoding::ParseJSONOrDiscarded(*data);
  if (!j.is_object()) return Fail(InvalidStore(store_path));
  TrustMap out;
  auto ws = j.find("workspaces");
  // A missing or null member means nothing is trusted yet, while another wrong type is an error,
  // so a damaged store is not silently read as empty.
  if (ws == j.end() || ws->is_null()) return out;
  if (!ws->is_object()) return Fail(InvalidStore(store_path));
  for (const auto& [key, files] : ws->items()) {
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

Status SaveTrustedHooks(const std::string& store_path, const TrustMap& trust) {
  encoding::Json workspaces = encoding::Json::object();
  for (const auto& [key, files] : trust) {
    encoding::Json entry = encoding::Json::object();
    for (const auto& [path, hash] : files) entry[path] = hash;
    workspaces[key] = std::move(entry);
  }
  // The object is built from the map alone, so a save drops other top-level members the file had.
  encoding::Json j = encoding::Json::object();
  j["workspaces"] = std::move(workspaces);
  platform::AtomicWriteOptions opts;
  opts.mode = 0600;
  opts.dir_mode = 0700;
  return platform::WriteFileAtomic(store_path, encoding::MarshalIndentJSON(j),
                                   opts);
}

Status UpdateTrustedHooks(const std::string& store_path,
                          const std::function<bool(TrustMap&)>& change) {
  // The folder has to exist before the lock file can be created in it.
  VN_CHECK_OK(platform::MkdirAll(platform::Dir(store_path), 0700));
  VN_TRY(lock, platform::LockFile(store_path + ".lock", 0600));
  VN_TRY(trust, LoadTrustedHooks(store_path));
  // False from the callback means nothing changed, and the file is left as it is.
  if (!change(trust)) return Ok();
  return SaveTrustedHooks(store_path, trust);
}

Result<std::string> canonicalWorkspaceKey(std::string_view root) {
  VN_TRY(abs, platform::Absolute(std::string(root)));
  // Resolving links gives one key for a folder reached by several paths; if that fails, the
  // absolute path serves as the key.
  auto real = platform::Realpath(abs);
  return real ? *real : abs;
}

Result<bool> IsRegenerateTrusted(const std::string& store_path,
                                 std::string_view workspace_root,
                                 std::string_view merge_yaml_path,
                                 std::string_view sha256_hex) {
  // An empty hash is refused before the lookup, so it cannot match an empty string in the store.
  if (sha256_hex.empty()) return false;
  VN_TRY(key, canonicalWorkspaceKey(workspace_root));
  VN_TRY(trust, LoadTrustedHooks(store_path));
  auto ws = trust.find(key);
  if (ws == trust.end()) return false;
  auto it = ws->second.find(std::string(merge_yaml_path));
  return it != ws->second.end() && it->second == sha256_hex;
}

}  // namespace vn::cmd::hooks
