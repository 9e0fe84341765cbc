// Slice manifests: /<account>/.vornwell/slices/<slice>.yaml defines a slice of
// the account, with a description, the folders it includes and an optional Git
// mirror.
#ifndef VN_CONTRACTS_SLICEMANIFEST_SLICEMANIFEST_H_
#define VN_CONTRACTS_SLICEMANIFEST_SLICEMANIFEST_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"

namespace vn::slicemanifest {

struct MirrorConfig {
  std::string mode;  // "push" or "follow"
  std::string url;
  std::string branch;
  std::string username;
  std::string token_secret;
  std::string webhook_secret;
  int32_t poll_interval_seconds = 0;
  bool mirror_changesets = false;
  std::string changeset_ref_prefix;
  bool open_pull_requests = false;
  std::string pr_identity;  // "author", "controller" or "mirror"
  bool require_user_identity = false;
};

struct File {
  std::string account;
  std::string slice;
  std::string description;
  std::vector<std::string> paths;  // canonical folders, sorted, each once
  std::optional<MirrorConfig> mirror;
};

struct ManifestPath {
  std::string account;
  std::string slice;
};

// The account and slice of a canonical manifest location, lower-cased.
std::optional<ManifestPath> ParseManifestPath(std::string_view path);
// A looser test: a .yaml file directly in .vornwell/slices, at any depth.
bool IsManifestPath(std::string_view path);

Result<File> Parse(std::string_view account, std::string_view slice,
                   std::string_view bytes);

}  // namespace vn::slicemanifest

#endif  // VN_CONTRACTS_SLICEMANIFEST_SLICEMANIFEST_H_
