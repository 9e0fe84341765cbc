// The rules of a checkout's paths: the names a walk skips, the paths a
// checkout refuses (reserved, not UTF-8, outside the included paths), the
// one-pass forms of those checks for a plain folder and name, and the
// account-rooted path of a workspace-relative one.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "cli/clibase/error.h"
#include "cli/internal/workspace/confined.h"
#include "cli/internal/worktree/walk.h"
#include "core/encoding/quote.h"
#include "core/encoding/utf8.h"
#include "core/paths/paths.h"

namespace vn::worktree {

namespace {

// True when "/" + rel is already in the form paths::Clean gives: no empty,
// "." or ".." segment and no trailing "/".
bool IsCleanRelative(std::string_view rel) {
  if (rel.empty()) return false;
  size_t start = 0;
  for (;;) {
    const size_t slash = rel.find('/', start);
    const std::string_view seg = rel.substr(
        start, slash == std::string_view::npos ? slash : slash - start);
    if (seg.empty() || seg == "." || seg == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

}  // namespace

bool ShouldSkipInFolder(std::string_view name) {
  return name == ".vn" || workspace::IsCheckoutTempName(name);
}

bool ShouldSkip(std::string_view rel) {
  const size_t slash = rel.find('/');
  if (slash == std::string_view::npos) {
    if (rel == ".agent-meta.json") return true;
    if (rel.starts_with(".agent-meta-") && rel.ends_with(".tmp")) return true;
  }
  const size_t last = rel.rfind('/');
  std::string_view tail =
      last == std::string_view::npos ? rel : rel.substr(last + 1);
  if (tail == ".vn") return true;
  // A file a writer killed part-way left under its temporary name.
  if (workspace::IsCheckoutTempName(tail)) return true;
  std::string_view first = rel.substr(0, slash);
  return first == ".vn" || first == ".git" || first == ".vornwell";
}

Status CheckCheckoutPath(std::string_view rel, const Config& cfg,
                         std::string* global) {
  // A reserved segment needs the letters ".vn" somewhere in the path; the
  // walk's paths almost never hold them, nor anything for Clean to change.
  if (rel.find(".vn") != std::string_view::npos) {
    VN_CHECK_OK(EnsureNotReservedVnPath(rel));
  }
  // The service keeps paths as UTF-8 text; a name of other bytes is refused
  // here, by its path, rather than by the server's decoding of the request.
  if (!encoding::ValidUTF8(rel)) {
    return Fail(clibase::UserError(
        "invalid_path",
        "file name is not valid UTF-8: " + encoding::Quote(rel),
        "Rename the file to a UTF-8 name, or list it in .gitignore."));
  }
  global->clear();
  global->reserve(rel.size() + 1);
  *global += '/';
  *global += rel;
  if (!IsCleanRelative(rel)) *global = paths::Clean(*global);
  if (cfg.included_paths.empty()) {
    return Fail("workspace has no included paths");
  }
  if (paths::InAnyPrefix(cfg.included_paths, *global)) return Ok();
  return Fail(OutsideSliceError(*global));
}

bool PlainCheckoutFolder(std::string_view rel_dir, const Config& cfg) {
  // The root's own entries are few; they take the whole check.
  if (rel_dir.empty() || cfg.included_paths.empty()) return false;
  if (rel_dir.find(".vn") != std::string_view::npos) return false;
  if (!encoding::ValidUTF8(rel_dir) || !IsCleanRelative(rel_dir)) return false;
  std::string global;
  global.reserve(rel_dir.size() + 1);
  global += '/';
  global += rel_dir;
  return paths::InAnyPrefix(cfg.included_paths, global);
}

namespace {

// Whether any of the word's eight bytes is zero.
constexpr bool AnyZeroByte(uint64_t w) {
  return ((w - 0x0101010101010101ULL) & ~w & 0x8080808080808080ULL) != 0;
}

}  // namespace

bool PlainCheckoutName(std::string_view name) {
  const size_t n = name.size();
  if (n == 0 || name == "." || name == "..") return false;
  // Every name the walk meets is asked: its bytes are looked at eight at a
  // time for a "/", a NUL or one outside ASCII, the rest one by one.
  bool high = false;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, name.data() + i, sizeof w);
    high = high || (w & 0x8080808080808080ULL) != 0;
    if (AnyZeroByte(w) || AnyZeroByte(w ^ 0x2f2f2f2f2f2f2f2fULL)) return false;
  }
  for (; i < n; ++i) {
    const char c = name[i];
    high = high || (static_cast<unsigned char>(c) & 0x80) != 0;
    if (c == '/' || c == '\0') return false;
  }
  if (name.find(".vn") != std::string_view::npos) return false;
  return !high || encoding::ValidUTF8(name);
}

Result<std::string> CheckoutGlobalPath(std::string_view rel,
                                       const Config& cfg) {
  std::string global;
  VN_CHECK_OK(CheckCheckoutPath(rel, cfg, &global));
  return global;
}

}  // namespace vn::worktree
