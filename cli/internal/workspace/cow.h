// Copy-on-write placement of files from the content cache: a clone (FICLONE)
// where the cache and the workspace share a file system that supports it, a
// copy otherwise. The switch VN_DISABLE_COW=1 (trimmed) forces copies.
#ifndef VN_CLI_INTERNAL_WORKSPACE_COW_H_
#define VN_CLI_INTERNAL_WORKSPACE_COW_H_

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "cli/internal/workspace/confined.h"
#include "core/base/error.h"

namespace vn::workspace {

struct CowProbe {
  bool active = false;    // clones are made
  bool disabled = false;  // VN_DISABLE_COW is "1"
  std::string method;     // "ficlone" or "none"
  std::string reason;     // why clones are not active
};

// Tries one clone from a probe file in the cache root to one in the workspace
// root.
CowProbe ProbeCoW(const std::string& cache_root,
                  const std::string& workspace_root);

// Places src at rel below root through a one-shot ConfinedWriter.
Result<PlacedFile> CloneConfinedFile(const std::string& root,
                                     std::string_view rel, uint32_t mode,
                                     const std::string& src);

// Replaces target with the bytes of src (cloned where possible) and the mode,
// through a flushed temporary file ".vn-meta-*.tmp" beside it.
Status CloneMetadataFile(const std::string& src, const std::string& target,
                         mode_t mode);

}  // namespace vn::workspace

#endif  // VN_CLI_INTERNAL_WORKSPACE_COW_H_
