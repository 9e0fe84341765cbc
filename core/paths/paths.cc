/*
 * Turns path text into cleaned or canonical forms and tests how paths relate, by text alone and
 * without touching the file system. Canonicalize does the strict work: it refuses NUL bytes and
 * climbs above the root, and CanonicalPrefix, Canonical and FromWorkspacePath build on it and pass
 * its errors on. Clean is the lenient counterpart, which resolves ".." as far as it can. Contains
 * compares the text as given, so both its paths should already be in the same form.
 */
#include "core/paths/paths.h"

#include <algorithm>

#include "core/encoding/quote.h"
#include "core/encoding/utf8.h"

namespace vn::paths {
namespace {

std::string Slashes(std::string_view s) {
  std::string out(s);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

std::string_view TrimTrailingSlashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

// Whether Clean would give p back as it stands: no empty or "." segment,
// no trailing slash, and ".." only at the start of a relative path.
bool AlreadyClean(std::string_view p) {
  if (p == "." || p == "/") return true;
  // front() needs a non-empty path; Clean has already answered the empty one.
  const bool rooted = p.front() == '/';
  bool only_up = !rooted;  // every segment so far is ".."
  size_t i = rooted ? 1 : 0;
  while (true) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    // A trailing "/" leaves i at p.size(), which gives an empty last segment, so "a/" is not
    // clean.
    const std::string_view seg = p.substr(i, j - i);
    if (seg.empty() || seg == ".") return false;
    if (seg == "..") {
      if (!only_up) return false;
    } else {
      only_up = false;
    }
    if (j == p.size()) return true;
    i = j + 1;
  }
}

}  // namespace

std::string Clean(std::string_view p) {
  if (p.empty()) return ".";
  if (AlreadyClean(p)) return std::string(p);
  const bool rooted = p.front() == '/';
  // The pieces are views into p, copied only when the result is joined.
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i <= p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view seg = p.substr(i, j - i);
    i = j + 1;
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      // A kept ".." can't be cancelled by another: "a/../.." drops a, then keeps the second ".."
      // and gives "..". Under a leading "/" the extra one vanishes, so "/.." gives "/".
      if (!out.empty() && out.back() != "..") {
        out.pop_back();
      } else if (!rooted) {
        out.push_back(seg);
      }
      continue;
    }
    out.push_back(seg);
  }
  std::string r = rooted ? "/" : "";
  for (size_t k = 0; k < out.size(); ++k) {
    if (k > 0) r += '/';
    r += out[k];
  }
  return r.empty() ? "." : r;
}

bool HasForbiddenPathByte(std::string_view path) {
  return path.find('\0') != std::string_view::npos;
}

Status CheckPathBytes(std::string_view path) {
  if (!HasForbiddenPathByte(path)) return Ok();
  return Fail(kErrInvalidArgument,
              "path holds a NUL byte: " + encoding::Quote(path));
}

Result<CanonicalPath> Canonicalize(std::string_view path) {
  if (path.empty()) return Fail(kErrInvalidArgument, "path is empty");
  VN_CHECK_OK(CheckPathBytes(path));
  std::string p = Slashes(path);
  if (p.front() != '/') p.insert(p.begin(), '/');
  // Walk the segments once, refusing ".." above the root instead of dropping
  // it.
  CanonicalPath out;
  size_t i = 0;
  while (i <= p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string::npos) j = p.size();
    std::string_view seg(p.data() + i, j - i);
    i = j + 1;
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      // For "/a/../../b" the first ".." removes a and the second finds nothing left, so the path
      // fails.
      if (out.segments.empty())
        return Fail(kErrInvalidArgument,
                    "path escapes root: " + encoding::Quote(p));
      out.segments.pop_back();
      continue;
    }
    out.segments.emplace_back(seg);
  }
  if (out.segments.empty()) {
    return Fail(
        kErrInvalidArgument,
        "path must include at least an account segment: " + encoding::Quote(p));
  }
  for (const auto& s : out.segments) {
    out.path += '/';
    out.path += s;
  }
  return out;
}

Result<std::string> CanonicalPrefix(std::string_view path) {
  VN_TRY(c, Canonicalize(path));
  return std::move(c.path);
}

Result<std::string> Canonical(std::string_view path) {
  VN_TRY(c, Canonicalize(path));
  if (c.segments.size() < 2) {
    // The message quotes path as given, "acme" and not "/acme".
    return Fail(kErrInvalidArgument,
                "path must include account and slice segments: " +
                    encoding::Quote(path));
  }
  return std::move(c.path);
}

bool Contains(std::string_view parent, std::string_view child) {
  parent = TrimTrailingSlashes(parent);
  child = TrimTrailingSlashes(child);
  if (parent == child) return true;
  // The size test comes first, so the index is in range. The "/" test keeps "/acme" from
  // containing "/acmes".
  return child.size() > parent.size() && child.starts_with(parent) &&
         child[parent.size()] == '/';
}

bool InAnyPrefix(const std::vector<std::string>& prefixes,
                 std::string_view path) {
  return std::any_of(prefixes.begin(), prefixes.end(),
                     [&](const std::string& p) { return Contains(p, path); });
}

Result<std::string> FromWorkspacePath(std::string_view base,
                                      std::string_view input) {
  std::string in = Slashes(input);
  if (in.starts_with("./")) in.erase(0, 2);
  std::string_view b = base;
  while (!b.empty() && b.front() == '/') b.remove_prefix(1);
  std::string_view account = b.substr(0, b.find('/'));
  // The input must go on past the account: "acme/lib" is account-rooted under "/acme/web", while a
  // bare "acme" is a folder below base. An input with a leading "/" never matches and is taken as
  // relative.
  if (!account.empty() && in.size() > account.size() &&
      in.starts_with(account) && in[account.size()] == '/') {
    return Canonical(in);
  }
  if (in.empty()) return Canonical(base);
  return Canonical(std::string(TrimTrailingSlashes(base)) + "/" + in);
}

bool HasReservedVnSegment(std::string_view path) {
  std::string p = Slashes(encoding::TrimSpace(path));
  // The segments point into p, which must outlive the loop.
  for (std::string_view seg : Segments(p)) {
    if (seg == ".vn") return true;
  }
  return false;
}

std::vector<std::string_view> Segments(std::string_view path) {
  std::vector<std::string_view> out;
  for (;;) {
    size_t j = path.find('/');
    // With no "/" left, j is npos and substr takes the whole rest, so at least one piece always
    // comes out.
    out.push_back(path.substr(0, j));
    if (j == std::string_view::npos) return out;
    path.remove_prefix(j + 1);
  }
}

}  // namespace vn::paths
