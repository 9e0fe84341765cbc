/*
 * Turns a build request into a sorted list of context files and a tag computed from their digests,
 * and copies a list of files from one folder to another. ResolveBuiltImage cleans the requested
 * paths, expands folders through AddTree and digests the result with HashContextEntry. CopyContext
 * trusts no earlier resolution: it cleans and checks each path again before copying it. Both pair
 * a RootDir, used for Lstat and opening, with the same folder's path as a string, used for reading
 * links and listing names, so the two must name one folder.
 */
#include "cli/internal/checkexec/images.h"

#include <fmt/format.h>

#include <algorithm>

#include "cli/internal/checkexec/confine.h"
#include "core/encoding/quote.h"
#include "core/encoding/utf8.h"
#include "core/objectid/objectid.h"
#include "core/paths/paths.h"
#include "core/strings/strings.h"
#include "platform/fs.h"

namespace vn::checkexec {
namespace {

std::string Hex(const objectid::Digest& d) {
  // Cuts seven characters, the length of "sha256:", which ResolveBuiltImage puts back for
  // dockerfile_hash.
  return objectid::FormatHash(d).substr(7);
}

// The leading folders of a relative path: "a/b/c" gives "a", "a/b".
std::vector<std::string> LeadingDirs(std::string_view rel) {
  std::vector<std::string> out;
  std::string prefix;
  // Dir removes the last segment, so a bare file name leaves only ".", which is skipped below, and
  // has no parents to check.
  auto segs = strings::Split(platform::Dir(rel), '/');
  for (const auto& s : segs) {
    if (s.empty() || s == ".") continue;
    prefix = prefix.empty() ? s : prefix + "/" + s;
    out.push_back(prefix);
  }
  return out;
}

// Goes from the top folder down, so everything above the parent being looked at is already known
// to be a real folder. The last segment of rel is not looked at. An Lstat error is handed on
// unwrapped, because ResolveBuiltImage asks whether it is a not-exist error.
Status EnsureRealDirParents(const platform::RootDir& dir,
                            std::string_view rel) {
  for (const auto& parent : LeadingDirs(rel)) {
    VN_TRY(st, dir.Lstat(parent));
    if (st.IsSymlink()) {
      return Fail(fmt::format("build input {} traverses symlink directory {}",
                              rel, parent));
    }
    if (!st.IsDir()) {
      return Fail(fmt::format("build input {} parent {} is not a directory",
                              rel, parent));
    }
  }
  return Ok();
}

// Follows the links of root/rel; the place reached must stay inside root. A
// missing target gives an error of kind not-exist.
Result<platform::FileInfo> StatBeneath(const std::string& root,
                                       std::string_view rel) {
  const std::string path = platform::Join(root, rel);
  // Realpath leaves no links in real, so root must come with its own links resolved too, or files
  // inside it would seem to lie outside.
  VN_TRY(real, platform::Realpath(path));
  VN_CHECK_OK(LexicalInside(root, real));
  return platform::Stat(real);
}

// Checks the link twice: first by the text of its target, then by following it on disk. The caller
// gets the target exactly as read, so the digest and the copied link both keep the original
// spelling.
Result<std::string> ValidateConfinedSymlink(const platform::RootDir& dir,
                                            const std::string& root,
                                            std::string_view rel) {
  VN_CHECK_OK(EnsureRealDirParents(dir, rel));
  VN_TRY(target, platform::Readlink(platform::Join(root, rel)));
  if (target.empty() || HasLineBreakOrNUL(target)) {
    return Fail(fmt::format("symlink {} has invalid target", rel));
  }
  // Backslashes count as separators for the checks only; target itself stays unchanged.
  std::string slashed = target;
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  if (slashed.starts_with("/")) {
    return Fail(fmt::format("symlink {} has absolute target {} outside build "
                            "context",
                            rel, encoding::Quote(target)));
  }
  // The target is relative to the link's own folder. For link "a/b", target "../x" cleans to "x"
  // and passes, while "../../x" cleans to "../x" and is refused.
  const std::string joined = paths::Clean(platform::Dir(rel) + "/" + slashed);
  if (joined == ".." || joined.starts_with("../")) {
    return Fail(fmt::format("symlink {} target {} escapes build context", rel,
                            encoding::Quote(target)));
  }
  // The text alone cannot show where a target leads when it passes through another link, so the
  // real place is checked as well. A dangling link is accepted: its target text can still be
  // hashed and copied.
  if (auto st = StatBeneath(root, rel);
      !st && !platform::IsNotExist(st.error())) {
    return Fail(st.error().Wrap(
        fmt::format("symlink {} escapes build context", rel)));
  }
  return target;
}

// The digest and kind ("file", "exec" or "link") of one build entry.
Result<std::pair<std::string, std::string>> HashContextEntry(
    const platform::RootDir& dir, const std::string& root,
    std::string_view rel) {
  VN_TRY(st, dir.Lstat(rel));
  objectid::Sha256 h;
  if (st.IsSymlink()) {
    VN_TRY(target, ValidateConfinedSymlink(dir, root, rel));
    // A link is digested by its target text, not by the content it points to. A change in that
    // content alters the tag only if the file is listed in its own right.
    h.Update(target);
    return std::make_pair(Hex(h.Finish()), std::string("link"));
  }
  if (!st.IsRegular()) {
    return Fail(fmt::format("build input {} has unsupported file mode", rel));
  }
  VN_TRY(f, dir.OpenFile(rel, platform::OpenIntent::kRead));
  // Reads in pieces of 64 KiB, so a large input is never held in memory whole.
  std::string buf(1 << 16, '\0');
  while (true) {
    VN_TRY(n, f.Read(buf.data(), buf.size()));
    if (n == 0) break;
    h.Update(std::string_view(buf.data(), n));
  }
  // One execute bit of the three is enough: 0755 gives "exec", 0644 gives "file". No other
  // permission bit reaches the tag.
  return std::make_pair(Hex(h.Finish()),
                        std::string((st.mode & 0111) != 0 ? "exec" : "file"));
}

// Every link and regular file below rel, walked without following links.
Status AddTree(const platform::RootDir& dir, const std::string& root,
               const std::string& rel, std::vector<std::string>* files) {
  VN_TRY(names, platform::ReadDirNames(platform::Join(root, rel)));
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    // Without the case for "." a child would be called "./a", which would not equal the "a" of a
    // direct entry, so neither the removal of duplicates nor the comparison with the Dockerfile
    // path would work.
    const std::string child = rel == "." ? name : rel + "/" + name;
    VN_TRY(st, dir.Lstat(child));
    // Folders are only descended into, never listed, so an empty folder affects neither the tag
    // nor the copy.
    if (st.IsDir()) {
      VN_CHECK_OK(AddTree(dir, root, child, files));
    } else if (st.IsSymlink()) {
      VN_CHECK_OK(ValidateConfinedSymlink(dir, root, child));
      files->push_back(child);
    } else if (st.IsRegular()) {
      files->push_back(child);
    } else {
      return Fail(
          fmt::format("build input {} has unsupported file mode", child));
    }
  }
  return Ok();
}

Status MkdirAllRealInRoot(const platform::RootDir& dst, std::string_view rel) {
  // LeadingDirs leaves out the last segment, so a dummy one is added: "a/b" becomes "a/b/x" and
  // yields "a" and "a/b".
  for (const auto& parent : LeadingDirs(std::string(rel) + "/x")) {
    auto st = dst.Lstat(parent);
    if (!st) {
      if (!platform::IsNotExist(st.error())) return Fail(st.error());
      // Makes one level at a time, which works because the parents come outermost first.
      VN_CHECK_OK(dst.Mkdir(parent, 0755));
      continue;
    }
    // Lstat does not follow links, so a link to a folder is refused here too; files would
    // otherwise be written through it.
    if (!st->IsDir()) {
      return Fail(fmt::format("build destination path {} is not a real "
                              "directory",
                              parent));
    }
  }
  return Ok();
}

Status CopyContextEntry(const platform::RootDir& src, const std::string& src_root,
                        const platform::RootDir& dst,
                        const std::string& dst_root, std::string_view path) {
  VN_TRY(rel, CleanContextRel(path, false));
  VN_CHECK_OK(EnsureRealDirParents(src, rel));
  if (std::string d = platform::Dir(rel); d != ".") {
    VN_CHECK_OK(MkdirAllRealInRoot(dst, d));
  }
  VN_TRY(st, src.Lstat(rel));
  if (st.IsSymlink()) {
    VN_TRY(target, ValidateConfinedSymlink(src, src_root, rel));
    // The name must be free in the destination, as kCreateNew below demands for regular files. A
    // path listed twice therefore fails at its second copy.
    auto existing = dst.Lstat(rel);
    if (existing) return Fail(fmt::format("destination {} already exists", rel));
    if (!platform::IsNotExist(existing.error())) return Fail(existing.error());
    return platform::Symlink(target, platform::Join(dst_root, rel));
  }
  if (!st.IsRegular()) return Fail(fmt::format("unsupported file mode for {}", rel));
  VN_TRY(in, src.OpenFile(rel, platform::OpenIntent::kRead));
  // Type and mode are taken from the opened file, since the name may have come to mean something
  // else after the Lstat.
  VN_TRY(info, in.Info());
  if (!info.IsRegular()) {
    return Fail(fmt::format("source {} is not a regular file", rel));
  }
  VN_TRY(out, dst.OpenFile(rel, platform::OpenIntent::kCreateNew,
                           info.mode & 0777));
  VN_TRY(data, in.ReadAll());
  VN_CHECK_OK(out.WriteAll(data));
  // The umask can take bits away at creation: under 022, 0775 becomes 0755. Setting the mode again
  // gives the copy the source's exact permission bits.
  VN_CHECK_OK(out.Chmod(info.mode & 0777));
  return out.Close();
}

}  // namespace

Result<std::string> CleanContextRel(std::string_view path, bool allow_dot) {
  const std::string q = encoding::Quote(path);
  // Runs before trimming, so a trailing line break is an error and is not quietly dropped.
  if (HasLineBreakOrNUL(path)) {
    return Fail(fmt::format("build path {} contains control characters", q));
  }
  std::string p(encoding::TrimSpace(path));
  std::replace(p.begin(), p.end(), '\\', '/');
  if (p.empty()) return Fail("build path is empty");
  if (p.starts_with("/")) {
    return Fail(fmt::format("build path {} must be relative to build context",
                            q));
  }
  // Must come before Clean, which would fold "a/../b" into "b". A ".." segment is refused even
  // where the path would stay inside the context.
  for (const auto& seg : strings::Split(p, '/')) {
    if (seg == "..") {
      return Fail(fmt::format("build path {} escapes build context", q));
    }
  }
  // Gives one spelling per path: "./a//b" becomes "a/b", and "./" becomes ".".
  p = paths::Clean(p);
  if (p == "." && !allow_dot) {
    return Fail(fmt::format("build path {} must name a file", q));
  }
  return p;
}

std::string BuiltImageFamily(std::string_view scope,
                             std::string_view context_dir,
                             std::string_view dockerfile) {
  objectid::Sha256 h;
  h.Update(scope);
  // The zero byte keeps neighbouring fields apart, so that "ab" with "c" differs from "a" with
  // "bc". The length is given because a view made from the bare literal would be empty.
  h.Update(std::string_view("\0", 1));
  h.Update(LogicalPathRel(context_dir));
  h.Update(std::string_view("\0", 1));
  h.Update(paths::Clean(dockerfile));
  return Hex(h.Finish()).substr(0, 16);
}

// The first bad or missing input ends the resolution with an error, so a tag always stands for the
// complete list of files.
Result<BuiltImage> ResolveBuiltImage(std::string_view workspace_root,
                                     std::string_view scope,
                                     const checks::ImageBuild* build) {
  if (build == nullptr) return Fail("image build spec is nil");
  VN_TRY(root, WorkspaceDir(workspace_root, build->context_dir));
  VN_TRY(dockerfile, CleanContextRel(build->dockerfile, false));
  auto opened = platform::RootDir::Open(root);
  if (!opened) return Fail(opened.error().Wrap("open build context"));
  const platform::RootDir& dir = *opened;
  const std::string context_rel = LogicalPathRel(build->context_dir);
  auto shown = [&](std::string_view entry) {
    return context_rel == "." ? std::string(entry)
                              : context_rel + "/" + std::string(entry);
  };
  auto not_in_tree = [&](std::string_view entry) {
    return Fail(fmt::format("build input {} is not in the tree", shown(entry)));
  };

  VN_CHECK_OK(EnsureRealDirParents(dir, dockerfile));
  // The Dockerfile may itself be a link, but it must lead to a regular file inside the context.
  // Unlike other inputs, it may not dangle.
  auto df = StatBeneath(root, dockerfile);
  if (!df) {
    if (platform::IsNotExist(df.error())) return not_in_tree(dockerfile);
    return Fail(df.error().Wrap(
        fmt::format("dockerfile {} escapes build context", dockerfile)));
  }
  if (!df->IsRegular()) {
    return Fail(fmt::format("dockerfile {} must be a regular file", dockerfile));
  }

  // The Dockerfile is always an entry, so it counts towards the tag even when the inputs do not
  // name it.
  std::vector<std::string> entries = {dockerfile};
  for (const auto& in : build->inputs) {
    VN_TRY(rel, CleanContextRel(in, true));
    entries.push_back(rel);
  }
  std::vector<std::string> files;
  for (const auto& e : entries) {
    if (e != ".") {
      if (auto s = EnsureRealDirParents(dir, e); !s) {
        if (platform::IsNotExist(s.error())) return not_in_tree(e);
        return Fail(s.error());
      }
    }
    auto st = dir.Lstat(e);
    if (!st) {
      if (platform::IsNotExist(st.error())) return not_in_tree(e);
      return Fail(st.error());
    }
    // Tested before the folder case: a link to a folder is recorded as a link and not walked.
    if (st->IsSymlink()) {
      VN_CHECK_OK(ValidateConfinedSymlink(dir, root, e));
      files.push_back(e);
    } else if (st->IsDir()) {
      VN_CHECK_OK(AddTree(dir, root, e, &files));
    } else if (st->IsRegular()) {
      files.push_back(e);
    } else {
      return Fail(fmt::format("build input {} has unsupported file mode", e));
    }
  }
  // unique drops only neighbouring duplicates, so the sort must come first. It also makes the tag
  // independent of the order and overlap of the inputs.
  std::sort(files.begin(), files.end());
  files.erase(std::unique(files.begin(), files.end()), files.end());

  BuiltImage out;
  objectid::Sha256 h;
  // The Dockerfile's path is hashed as well, so the same files built from another Dockerfile get
  // another tag. Changing this text or the line format below changes every tag.
  h.Update("vornwell-ci build v1\ndockerfile " + dockerfile + "\n");
  for (const auto& f : files) {
    VN_TRY(entry, HashContextEntry(dir, root, f));
    if (f == dockerfile) out.dockerfile_hash = "sha256:" + entry.first;
    // Kind, digest and path form one line per file, so a rename or a new execute bit changes the
    // tag even if the content does not.
    h.Update(entry.second + " " + entry.first + " " + f + "\n");
  }
  out.family = BuiltImageFamily(scope, build->context_dir, dockerfile);
  out.tag = "vornwell-ci/build-" + out.family + ":" + Hex(h.Finish()).substr(0, 24);
  out.files = std::move(files);
  out.dockerfile = dockerfile;
  out.root = root;
  return out;
}

// Both folders must exist already, as Realpath is called on each. The copy stops at the first
// failure and leaves the files copied so far in the destination for the caller to remove.
Status CopyContext(const std::string& src_in, const std::string& dst_in,
                   const std::vector<std::string>& files) {
  auto src_root = platform::Realpath(src_in);
  if (!src_root) return Fail(src_root.error().Wrap("resolve build source root"));
  auto dst_root = platform::Realpath(dst_in);
  if (!dst_root) {
    return Fail(dst_root.error().Wrap("resolve build destination root"));
  }
  auto src = platform::RootDir::Open(*src_root);
  if (!src) return Fail(src.error().Wrap("open build source root"));
  auto dst = platform::RootDir::Open(*dst_root);
  if (!dst) return Fail(dst.error().Wrap("open build destination root"));
  for (const auto& f : files) {
    if (auto s = CopyContextEntry(*src, *src_root, *dst, *dst_root, f); !s) {
      return Fail(s.error().Wrap("copy build input " + f));
    }
  }
  return Ok();
}

}  // namespace vn::checkexec
