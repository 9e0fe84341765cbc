/*
 * Judges a workspace-relative path by its bytes and segments alone and returns the first refusal
 * as an error. CheckPlaceablePath cleans the path first, so the .git and length checks see it
 * without its leading slash.
 */
#include "cli/internal/workspace/confined_names.h"

#include <cerrno>

#include "cli/internal/workspace/metadata.h"
#include "core/encoding/ascii.h"
#include "core/encoding/quote.h"
#include "core/paths/paths.h"
#include "platform/fs.h"

namespace vn::workspace {

Status RefuseGitSegment(std::string_view clean) {
  // A .git segment in either case needs a g, so other paths skip the split.
  if (clean.find_first_of("gG") == std::string_view::npos) return Ok();
  for (auto seg : paths::Segments(clean)) {
    if (seg.size() == 4 && seg[0] == '.' &&
        encoding::ToLowerASCII(seg) == ".git") {
      return Fail(NewGitFolderPathError(std::string(clean)));
    }
  }
  return Ok();
}

Result<std::string> CleanConfinedRelPath(std::string_view rel) {
  VN_CHECK_OK(CheckPathBytes(rel));
  // Backslashes and blanks are bytes of a name here: turning one into a
  // separator or trimming it would write another file than the one named.
  std::string_view v = rel;
  // Only one slash goes: "//a" becomes "/a", whose empty first segment is refused below.
  if (!v.empty() && v.front() == '/') v.remove_prefix(1);
  if (v.empty() || v == ".") return Fail("empty workspace relative path");
  for (auto seg : paths::Segments(v)) {
    if (seg.empty() || seg == "." || seg == "..")
      return Fail("invalid workspace relative path " + encoding::Quote(rel));
  }
  // A second pass, so ".vn/../a" is reported as invalid, not as reserved.
  for (auto seg : paths::Segments(v)) {
    if (seg == ".vn") return Fail(NewReservedPathError(std::string(rel)));
  }
  return std::string(v);
}

Status CheckPlaceablePath(std::string_view rel, size_t name_max) {
  VN_TRY(clean, CleanConfinedRelPath(rel));
  VN_CHECK_OK(RefuseGitSegment(clean));
  for (auto seg : paths::Segments(clean)) {
    // Counts bytes, not characters; a name_max of 0 turns the limit off.
    if (name_max > 0 && seg.size() > name_max)
      return Fail(platform::SysErr("open", rel, ENAMETOOLONG));
  }
  return Ok();
}

}  // namespace vn::workspace
