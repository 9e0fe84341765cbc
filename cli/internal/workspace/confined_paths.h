// What the confined writer and its link rules share: path arithmetic (where a
// place stands relative to the workspace root, and whether it leaves the root
// or enters .vn), the opened root, and the two ways a file is placed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "cli/internal/workspace/confined.h"
#include "platform/fs.h"

namespace vn::workspace::internal {

// The relative path from base to target, both absolute and cleaned
// ("." when they are the same place, ".." segments when target lies outside).
std::string RelBetween(const std::string& base, const std::string& target);

// Whether a root-relative path leaves the root.
bool Escapes(std::string_view rel);

// Whether any segment of the path is .vn.
bool HasVnSegment(std::string_view rel);

// A place inside the root that is neither the root itself nor in .vn.
bool InsideRoot(std::string_view rel);

// The workspace root, absolute, and opened (made first with create).
struct OpenRoot {
  std::string abs;
  platform::RootDir dir;
};
Result<OpenRoot> OpenWorkspaceRoot(const std::string& root, bool create);

// Writes a regular file through the root: a temporary file beside rel is
// created, filled, given its permissions again on the open file (the umask
// may have narrowed them), closed, and renamed over rel (after the look of
// before, when given).
Result<PlacedFile> WriteRegular(const platform::RootDir& root,
                                const std::string& rel, const std::string& abs,
                                uint32_t mode, const ContentReader& content,
                                const ReadBefore* before = nullptr);

// Places a link when its target is safe, else a regular file holding the
// target.
Result<PlacedFile> WriteLinkOrText(const platform::RootDir& root,
                                   const std::string& abs_root,
                                   const std::string& rel,
                                   const std::string& abs,
                                   const std::string& target,
                                   const ReadBefore* before = nullptr);

}  // namespace vn::workspace::internal
