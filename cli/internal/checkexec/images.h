// Images of container checks. A build request becomes a content-addressed tag:
// the Dockerfile and the declared inputs are confined to the build context
// (no path or link leads out of it), hashed, and the image is named after the
// hash, so that it is rebuilt only when one of them changes. Setup commands
// extend a base image into a setup image named after the base and the
// commands. Both go through one cached build: an image that exists is used
// as it is, otherwise it is built once under a per-tag lock, with a time
// limit and a capped log, and old images are pruned afterwards.
#ifndef VN_CLI_INTERNAL_CHECKEXEC_IMAGES_H_
#define VN_CLI_INTERNAL_CHECKEXEC_IMAGES_H_

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/internal/checkexec/host.h"
#include "cli/internal/checkexec/result.h"
#include "cli/internal/checkexec/runtime.h"
#include "contracts/checks/checks.h"
#include "core/base/context.h"
#include "core/base/error.h"

namespace vn::checkexec {

inline constexpr std::string_view kFamilyLabel = "io.vornwell.ci.family";
inline constexpr std::string_view kSetupLabel = "io.vornwell.ci.setup=1";

// A resolved build request.
struct BuiltImage {
  std::string tag;     // vornwell-ci/build-<family>:<24 hex of the hash>
  std::string family;  // 16 hex of scope, context folder and Dockerfile path
  std::string dockerfile_hash;     // sha256:<Dockerfile entry digest>
  std::vector<std::string> files;  // relative to the context, byte order
  std::string dockerfile;
  std::string root;  // the context folder, links resolved
};

Result<BuiltImage> ResolveBuiltImage(std::string_view workspace_root,
                                     std::string_view scope,
                                     const checks::ImageBuild* build);
// A clean relative path inside the build context; "." only when allowed.
Result<std::string> CleanContextRel(std::string_view path, bool allow_dot);
std::string BuiltImageFamily(std::string_view scope,
                             std::string_view context_dir,
                             std::string_view dockerfile);
// Copies the files (links as links, files created exclusively) from src to
// dst, both confined.
Status CopyContext(const std::string& src, const std::string& dst,
                   const std::vector<std::string>& files);

// Keeps the newest keep images of the listing ("CreatedAt<TAB>ref" lines)
// and the protected tag; removes the others. Gives the number removed.
int PruneImageListingProtecting(const Context& ctx, const Host& host,
                                const std::string& program,
                                std::string_view listing, int keep,
                                std::string_view protected_tag);
int PruneAllBuiltImagesProtecting(const Context& ctx, const Host& host,
                                  int keep, std::string_view protected_tag,
                                  const RuntimeInfo& rt);
void PruneBuiltImages(const Host& host, const RuntimeInfo& rt,
                      std::string_view family, std::string_view tag);
// VORNWELL_CHECK_BUILDER_CACHE_MAX: 4 GiB unset, 0 for "off" or "0".
Result<int64_t> BuilderCacheMaxBytes(const Host& host);
void PruneBuilderCache(const Context& ctx, const Host& host,
                       const RuntimeInfo& rt);

// One cached build.
struct CachedBuild {
  RuntimeInfo rt;
  std::string tag;
  std::string label;
  std::chrono::nanoseconds limit{0};  // zero or less: 30 minutes
  std::optional<std::string> stdin_data;
  std::string folder_pattern;
  std::string folder_message;
  std::string description;
  // Fills the empty build folder and gives the Dockerfile argument; without
  // one the Dockerfile comes on standard input ("-").
  std::function<Result<std::string>(const std::string& dir)> context_writer;
  std::function<void()> after_build;
};
struct BuildOutcome {
  std::string tag;
  int64_t ms = 0;
  bool existed = false;
  std::string note;
  std::optional<CheckResult> failure;  // a failed build is a failed check
};
Result<BuildOutcome> BuildCachedContainerImage(const Context& ctx,
                                               const Host& host,
                                               const CachedBuild& build);
Result<BuildOutcome> PrepareContainerImage(
    const Context& ctx, const Host& host, const RuntimeInfo& rt,
    std::string_view base, const std::vector<std::string>& setup,
    std::chrono::nanoseconds limit);
Result<BuildOutcome> EnsureBuiltImage(const Context& ctx, const Host& host,
                                      std::chrono::nanoseconds limit,
                                      const RuntimeInfo& rt,
                                      const BuiltImage& built);
Result<std::string> SetupDockerfile(std::string_view base,
                                    const std::vector<std::string>& setup);
std::string PreparedImageTag(std::string_view base,
                             const std::vector<std::string>& setup);
void PruneSetupImages(const Host& host, const std::string& program);

}  // namespace vn::checkexec

#endif  // VN_CLI_INTERNAL_CHECKEXEC_IMAGES_H_
