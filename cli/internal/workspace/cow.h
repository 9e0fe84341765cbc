// Copy-on-write placement of files from the content cache: a clone (FICLONE)
// where the cache and the workspace share a file system that supports it, a
// copy otherwise. The run's VN_DISABLE_COW=1 (trimmed) forces copies; the
// runner marks the run's context with it, and callers pass the choice on.
#ifndef VN_CLI_INTERNAL_WORKSPACE_COW_H_
#define VN_CLI_INTERNAL_WORKSPACE_COW_H_

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "cli/internal/workspace/confined.h"
#include "core/base/context.h"
#include "core/base/error.h"

namespace vn::workspace {

// Whether a VN_DISABLE_COW value forces copies: exactly "1" once trimmed.
bool CowDisabledValue(std::string_view value);
// The call-context marker of a run whose environment forces copies.
Context WithCowDisabled(const Context& ctx);
bool CowDisabled(const Context& ctx);

struct CowProbe {
  bool active = false;    // clones are made
  bool disabled = false;  // VN_DISABLE_COW is "1"
  std::string method;     // "ficlone" or "none"
  std::string reason;     // why clones are not active
};

// Tries one clone from a probe file in the cache root to one in the workspace
// root, unless copies are forced (disabled).
CowProbe ProbeCoW(const std::string& cache_root,
                  const std::string& workspace_root, bool disabled);

// Places src at rel below root through a one-shot ConfinedWriter, cloned when
// clone allows it and the file system can; before, when given, is what the
// caller read at rel (see ReadBefore).
Result<PlacedFile> CloneConfinedFile(const std::string& root,
                                     std::string_view rel, uint32_t mode,
                                     const std::string& src, bool clone,
                                     const ReadBefore* before = nullptr);

// Replaces target with the bytes of src (cloned when clone allows it and the
// file system can) and the mode, through a flushed temporary file
// ".vn-meta-*.tmp" beside it.
Status CloneMetadataFile(const std::string& src, const std::string& target,
                         mode_t mode, bool clone);

}  // namespace vn::workspace

#endif  // VN_CLI_INTERNAL_WORKSPACE_COW_H_
