/*
 * Turns path text from a tool call into rooted, cleaned repository paths and decides by
 * whole-segment prefix comparison whether they fall in a slice. CheckedPath resolves the text
 * through RepoPath, then hands both the trimmed text and the result to CheckInSlice, because
 * relative and absolute input are bounded by different rules. ResolveSliceRoots takes the same two
 * steps for one path and falls back to the included folders when none is given.
 * IntersectSliceRoots and DisjointMapRoots work on lists of such roots. Nothing here keeps state
 * between calls.
 */
#include "contracts/mcpserver/slice_paths.h"

#include <algorithm>

#include "contracts/mcpserver/server.h"
#include "core/paths/paths.h"
#include "core/strings/strings.h"

namespace vn::mcpserver {
namespace {

std::string JoinedPaths(const std::vector<std::string>& paths) {
  return strings::Join(paths, " or ");
}

}  // namespace

Result<std::string> Slice::RepoPath(std::string_view path) const {
  std::string_view text = strings::TrimSpace(path);
  // Absolute text is not compared with the included folders here; CheckInSlice does that
  // afterwards.
  if (text.starts_with("/")) return paths::Clean(text);
  if (included.size() == 1) {
    if (text.empty()) return paths::Clean(included[0]);
    // Cleaning comes after the join, so ".." can climb out: with /acme/app, "../lib" becomes
    // /acme/lib, which CheckInSlice then refuses.
    return paths::Clean(included[0] + "/" + std::string(text));
  }
  if (!text.empty()) {
    return FailUser("absolute_path_required",
                    "use an absolute path in a slice with several folders",
                    "Such as " + JoinedPaths(included) + ".");
  }
  return FailUser(
      "path_required", "this slice has several folders; name one",
      "Use an absolute path such as " + JoinedPaths(included) + ".");
}

std::string_view LastSegment(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string CleanRepoPath(std::string_view path) {
  std::string_view text = strings::TrimSpace(path);
  if (text.empty()) return "/";
  std::string rooted =
      text.starts_with("/") ? std::string(text) : "/" + std::string(text);
  return paths::Clean(rooted);
}

bool RepoPathContains(std::string_view root, std::string_view path) {
  std::string r = CleanRepoPath(root), p = CleanRepoPath(path);
  // The slash test keeps siblings apart: /acme/app contains /acme/app/x but not /acme/apple, where
  // the next character is "l". "/" needs its own case because the character after it is not a
  // slash.
  return r == "/" || r == p || (p.starts_with(r) && p[r.size()] == '/');
}

bool RepoPathVisibleInSlice(const std::vector<std::string>& included,
                            std::string_view path) {
  for (const std::string& inc : included) {
    // The second test makes the ancestors of an included folder visible too, so /acme passes when
    // only /acme/app is included. An empty list yields false.
    if (RepoPathContains(inc, path) || RepoPathContains(path, inc)) {
      return true;
    }
  }
  return false;
}

std::string RelativeToRoot(std::string_view root, std::string_view path) {
  std::string r = CleanRepoPath(root), p = CleanRepoPath(path);
  if (r == p) return "";
  if (r == "/") return p.substr(1);
  std::string_view rel = p;
  if (rel.starts_with(r)) rel.remove_prefix(r.size());
  if (rel.starts_with("/")) rel.remove_prefix(1);
  return std::string(rel);
}

// Counts path segments below the root: from /a to /a/b/c the rest is "b/c", one slash, so depth 2.
// The root itself is 0.
int RelativeDepth(std::string_view root, std::string_view path) {
  std::string rel = RelativeToRoot(root, path);
  if (rel.empty()) return 0;
  return static_cast<int>(std::count(rel.begin(), rel.end(), '/')) + 1;
}

// Expects text already trimmed, since its first character selects the rule, and repo_path as
// RepoPath resolved it from that text.
Result<std::string> CheckInSlice(const Slice& slice, std::string_view text,
                                 std::string_view repo_path,
                                 bool require_inside) {
  std::string clean = CleanRepoPath(repo_path);
  if (!text.starts_with("/")) {
    if (slice.included.size() == 1 &&
        !RepoPathContains(slice.included[0], clean)) {
      return FailUser(
          "path_outside_slice",
          "path escapes slice folder: " + std::string(text),
          "Use a path inside " + CleanRepoPath(slice.included[0]) + ".");
    }
    return clean;
  }
  if (slice.included.empty()) return clean;
  bool ok = false;
  for (const std::string& inc : slice.included) {
    if (RepoPathContains(inc, clean) ||
        (!require_inside && RepoPathContains(clean, inc))) {
      ok = true;
    }
  }
  if (!ok) {
    return FailUser("path_outside_slice",
                    "path " + clean + " is outside slice included paths",
                    "Use a path inside " + JoinedPaths(slice.included) + ".");
  }
  return clean;
}

Result<std::string> Slice::CheckedPath(std::string_view path,
                                       bool require_inside) const {
  std::string_view text = strings::TrimSpace(path);
  VN_TRY(repo, RepoPath(text));
  return CheckInSlice(*this, text, repo, require_inside);
}

Result<std::vector<std::string>> ResolveSliceRoots(const Slice& slice,
                                                   std::string_view path) {
  std::string_view text = strings::TrimSpace(path);
  if (text.find('\0') != std::string_view::npos) {
    return FailUser("invalid_path", "path must not contain NUL bytes");
  }
  if (!text.empty()) {
    VN_TRY(repo, slice.RepoPath(text));
    // Passing false accepts a root above the included folders, such as /acme for /acme/app;
    // IntersectSliceRoots can narrow it later.
    VN_TRY(clean, CheckInSlice(slice, text, repo, false));
    return std::vector<std::string>{clean};
  }
  if (slice.included.empty()) return std::vector<std::string>{"/"};
  std::vector<std::string> roots;
  for (const std::string& inc : slice.included) {
    roots.push_back(CleanRepoPath(inc));
  }
  // Sorting must come first because std::unique drops only adjacent duplicates. Nested roots both
  // stay.
  std::sort(roots.begin(), roots.end());
  roots.erase(std::unique(roots.begin(), roots.end()), roots.end());
  return roots;
}

std::vector<std::string> IntersectSliceRoots(
    const std::vector<std::string>& included,
    const std::vector<std::string>& roots) {
  if (included.empty()) return roots;
  std::set<std::string> out;
  for (const std::string& raw : roots) {
    std::string root = CleanRepoPath(raw);
    bool inside = false;
    for (const std::string& inc : included) {
      if (RepoPathContains(inc, root)) inside = true;
    }
    if (inside) {
      out.insert(root);
      continue;
    }
    // A root that is not inside an included folder is replaced by the included folders below it:
    // /acme becomes /acme/app and /acme/lib. A root unrelated to them adds nothing, so the result
    // can be empty.
    for (const std::string& inc : included) {
      if (RepoPathContains(root, inc)) out.insert(CleanRepoPath(inc));
    }
  }
  return {out.begin(), out.end()};
}

std::vector<std::string> DisjointMapRoots(
    const std::vector<std::string>& roots) {
  if (roots.size() < 2) return roots;
  std::vector<std::string> cleaned;
  for (const std::string& r : roots) cleaned.push_back(CleanRepoPath(r));
  // Shorter paths go first, so a covering root is already in kept when its descendants are tested:
  // /a/b and /a reduce to /a.
  std::sort(cleaned.begin(), cleaned.end(),
            [](const std::string& a, const std::string& b) {
              return a.size() != b.size() ? a.size() < b.size() : a < b;
            });
  std::vector<std::string> kept;
  for (const std::string& r : cleaned) {
    bool covered = false;
    for (const std::string& k : kept) {
      if (RepoPathContains(k, r)) covered = true;
    }
    if (!covered) kept.push_back(r);
  }
  std::sort(kept.begin(), kept.end());
  return kept;
}

}  // namespace vn::mcpserver
