/*
 * Turns the working directory of a check into a folder path and refuses one outside the workspace.
 * WorkspaceDir cleans the path as text, joins it to the resolved root and has EnsureInside follow
 * the links on the way; ContainerWorkingDir uses the text step alone. LexicalInside compares only
 * the text of paths, so links must be resolved before it can judge where they lead.
 */
#include "cli/internal/checkexec/confine.h"

#include <algorithm>

#include "cli/internal/checkexec/result.h"
#include "core/encoding/utf8.h"
#include "core/paths/paths.h"
#include "platform/fs.h"

namespace vn::checkexec {
namespace {

Error Escapes(std::string_view target) {
  return Error("working directory escapes workspace: " + std::string(target));
}

// The path from root to target, both absolute and clean.
std::string RelativeTo(std::string_view root, std::string_view target) {
  auto r = paths::Segments(root == "/" ? "" : root.substr(1));
  auto t = paths::Segments(target == "/" ? "" : target.substr(1));
  if (root == "/") r.clear();
  if (target == "/") t.clear();
  // Whole segments are compared: /ws and /ws2 share none, so the result is ../ws2, where a plain
  // prefix test would take /ws2 to be inside.
  size_t i = 0;
  while (i < r.size() && i < t.size() && r[i] == t[i]) ++i;
  std::string out;
  for (size_t k = i; k < r.size(); ++k) out += out.empty() ? ".." : "/..";
  for (size_t k = i; k < t.size(); ++k) {
    if (!out.empty()) out += '/';
    out += t[k];
  }
  return out.empty() ? "." : out;
}

// Realpath that tolerates a missing path (only cleaned then).
Result<std::string> ResolveLinks(const std::string& path, bool* missing) {
  auto real = platform::Realpath(path);
  if (real) return *real;
  if (platform::IsNotExist(real.error())) {
    // The flag is set but not cleared here, so the caller must start it at false.
    if (missing) *missing = true;
    return paths::Clean(path);
  }
  return Fail(real.error());
}

}  // namespace

std::string LogicalPathRel(std::string_view path) {
  std::string p(encoding::TrimSpace(path));
  std::replace(p.begin(), p.end(), '\\', '/');
  if (p.starts_with("/")) p.erase(0, 1);
  // The path is made absolute before it is cleaned, where .. has nothing above it to climb to.
  // Both "src\app" and "/src/app" give src/app.
  std::string clean = paths::Clean("/" + p);
  return clean == "/" ? "." : clean.substr(1);
}

std::string ContainerWorkingDir(std::string_view working_dir) {
  std::string rel = LogicalPathRel(working_dir);
  return rel == "." ? std::string(kContainerWorkspace)
                    : std::string(kContainerWorkspace) + "/" + rel;
}

Status LexicalInside(std::string_view root, std::string_view target) {
  std::string rel = RelativeTo(paths::Clean(root), paths::Clean(target));
  // The slash in "../" matters: a folder named ..cache lies inside the root.
  if (rel == ".." || rel.starts_with("../") || rel.starts_with("/")) {
    return Fail(Escapes(target));
  }
  return Ok();
}

Status EnsureInside(std::string_view root_in, std::string_view target_in) {
  auto root = platform::Absolute(std::string(root_in));
  if (!root) return Fail(root.error().Wrap("resolve root path"));
  auto target = platform::Absolute(std::string(target_in));
  if (!target) return Fail(target.error().Wrap("resolve target path"));
  VN_CHECK_OK(LexicalInside(*root, *target));
  bool root_missing = false;
  auto real_root = ResolveLinks(*root, &root_missing);
  if (!real_root) return Fail(real_root.error().Wrap("resolve root symlinks"));
  // Without a root there are no links below it to follow, and the textual test has already passed.
  if (root_missing) return Ok();
  const std::string rel = RelativeTo(*real_root, paths::Clean(*target));
  if (rel == ".") return Ok();
  if (rel == ".." || rel.starts_with("../")) return Fail(Escapes(*target));
  // Walk the path one segment at a time: every link on the way must resolve
  // to a place inside the root, and nothing deeper than the first missing
  // segment exists.
  std::string prefix = *real_root;
  for (std::string_view seg : paths::Segments(rel)) {
    if (seg.empty() || seg == ".") continue;
    prefix = platform::Join(prefix, seg);
    // Lstat looks at the link itself, so each link is caught before the walk goes through it.
    auto st = platform::Lstat(prefix);
    if (!st) {
      if (platform::IsNotExist(st.error())) return Ok();
      return Fail(st.error().Wrap(Escapes(*target).message()));
    }
    if (!st->IsSymlink()) continue;
    auto real = platform::Realpath(prefix);
    if (!real) {
      if (platform::IsNotExist(real.error())) {
        // A dangling link: where it would lead must still be inside.
        auto link = platform::Readlink(prefix);
        if (!link) return Fail(link.error().Wrap(Escapes(*target).message()));
        // A relative link counts from the folder that holds it: ../x in /ws/a/link leads to /ws/x.
        std::string to = link->starts_with("/")
                             ? paths::Clean(*link)
                             : paths::Clean(platform::Dir(prefix) + "/" + *link);
        VN_CHECK_OK(LexicalInside(*real_root, to));
        return Ok();
      }
      return Fail(real.error().Wrap(Escapes(*target).message()));
    }
    VN_CHECK_OK(LexicalInside(*real_root, *real));
  }
  return Ok();
}

Result<std::string> WorkspaceDir(std::string_view root_in,
                                 std::string_view working_dir) {
  if (encoding::TrimSpace(root_in).empty()) {
    return Fail("workspace root is required");
  }
  if (HasLineBreakOrNUL(working_dir)) {
    return Fail("working directory contains control characters");
  }
  auto abs = platform::Absolute(std::string(root_in));
  if (!abs) return Fail(abs.error().Wrap("resolve workspace root"));
  // A root that does not exist is accepted here and only cleaned.
  auto root = ResolveLinks(*abs, nullptr);
  if (!root) return Fail(root.error().Wrap("resolve workspace root symlinks"));
  const std::string rel = LogicalPathRel(working_dir);
  const std::string target = rel == "." ? *root : platform::Join(*root, rel);
  VN_CHECK_OK(EnsureInside(*root, target));
  auto real = platform::Realpath(target);
  // A target that cannot be resolved, such as one not yet created, is returned as joined, since
  // EnsureInside has passed it.
  if (!real) return target;
  // The resolved path is what the caller gets, so it is tested in its own right.
  VN_CHECK_OK(LexicalInside(*root, *real));
  return *real;
}

}  // namespace vn::checkexec
