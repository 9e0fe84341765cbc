// What the confined writer, its link rules and its placing of files
// (confined_place.cc) share: path and mode arithmetic (where a place stands
// relative to the workspace root, and whether it leaves the root or enters
// .vn), the opened root, the temporary file a placed file is written to and
// its rename into place, and the two ways a file is placed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "cli/internal/workspace/confined.h"
#include "platform/fs.h"

namespace vn::workspace::internal {

inline bool IsSymlinkMode(uint32_t mode) { return (mode & 0170000) == 0120000; }
// The permissions a file of the given tree mode is written with.
inline mode_t PermFor(uint32_t mode) {
  return (mode & 0111) != 0 ? 0755 : 0644;
}

// The folder part of a root-relative path ("" at the root).
inline std::string ParentOf(std::string_view rel) {
  size_t i = rel.rfind('/');
  return i == std::string_view::npos ? std::string()
                                     : std::string(rel.substr(0, i));
}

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

// Creates a temporary file beside rel, exclusively; *tmp receives its path.
Result<platform::File> CreateTempBeside(const platform::RootDir& root,
                                        std::string_view rel, mode_t perm,
                                        std::string* tmp);

// The written file's information once its permissions are perm.
Result<platform::FileInfo> InfoAtPerm(platform::File& f, mode_t perm);

// Renames the finished temporary file tmp over rel, once rel is known to
// hold what was read there (before, when given); the temporary file is
// removed when the rename does not happen.
Status RenameInto(const platform::RootDir& root, const std::string& tmp,
                  std::string_view rel, const ReadBefore* before = nullptr);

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
