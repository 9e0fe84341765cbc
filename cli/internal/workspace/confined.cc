#include "cli/internal/workspace/confined.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

#include "cli/internal/workspace/confined_paths.h"
#include "cli/internal/workspace/metadata.h"
#include "core/encoding/quote.h"
#include "core/encoding/utf8.h"
#include "core/paths/paths.h"
#include "platform/dir_handle.h"
#include "platform/process.h"

namespace vn::workspace {
namespace {

using encoding::Quote;
using internal::CreateTempBeside;
using internal::InfoAtPerm;
using internal::InsideRoot;
using internal::IsSymlinkMode;
using internal::ParentOf;
using internal::PermFor;
using internal::RelBetween;
using internal::RenameInto;

// Walks the directories of rel, creating missing ones when create is set.
// The first known_segments segments are a folder already walked (by a
// writer that keeps the folders it made): they are taken as they are, so
// that each folder of a deep tree is looked at once, not once per folder
// below it.
Status WalkDirs(const platform::RootDir& root, std::string_view rel_dir,
                bool create, size_t known_segments = 0) {
  if (rel_dir.empty() || rel_dir == ".") return Ok();
  VN_CHECK_OK(CheckPathBytes(rel_dir));
  std::string prefix;
  size_t index = 0;
  for (auto seg : paths::Segments(rel_dir)) {
    if (seg.empty() || seg == ".") continue;
    if (seg == ".." || seg == ".vn")
      return Fail("refusing confined directory component " + Quote(seg));
    if (!prefix.empty()) prefix += '/';
    prefix += seg;
    if (index++ < known_segments) continue;
    auto info = root.Lstat(prefix);
    if (!info) {
      if (!create || !platform::IsNotExist(info.error()))
        return Fail(info.error());
      auto made = root.Mkdir(prefix, 0755);
      if (made) continue;
      if (!platform::IsExist(made.error())) return Fail(made.error());
      auto again = root.Lstat(prefix);
      if (!again) return Fail(again.error());
      if (again->IsSymlink() || !again->IsDir()) {
        return Fail(Error(
            &kErrPathBlocked,
            "refusing to traverse non-directory ancestor " + Quote(prefix)));
      }
      continue;
    }
    if (info->IsSymlink())
      return Fail(
          Error(&kErrPathBlocked,
                "refusing to traverse symlink directory " + Quote(prefix)));
    if (!info->IsDir())
      return Fail(Error(&kErrPathBlocked, "ancestor path " + Quote(prefix) +
                                              " is not a directory"));
  }
  return Ok();
}

// Nothing at a path: what the rename over a path whose link was removed
// expects to find.
constexpr ReadBefore kNothingThere{};

// What is at rel before a file is placed there: a directory is refused, a link
// is removed (never its target), once it is known to be the one read. Gives
// what the rename that follows must find at rel: before, or nothing once
// the link is gone.
Result<const ReadBefore*> ClearForFile(const platform::RootDir& root,
                                       std::string_view rel,
                                       std::string_view shown,
                                       const ReadBefore* before = nullptr) {
  auto info = root.Lstat(rel);
  if (!info) {
    if (platform::IsNotExist(info.error())) return before;
    return Fail(info.error());
  }
  if (info->IsDir())
    return Fail(Error(&kErrFolderInTheWay, "cannot overwrite directory " +
                                               Quote(shown) + " with file"));
  if (info->IsSymlink()) {
    if (before != nullptr) VN_CHECK_OK(CheckStillHolds(root, rel, *before));
    auto rm = root.Remove(rel);
    if (!rm && !platform::IsNotExist(rm.error())) return Fail(rm.error());
    if (before != nullptr) return &kNothingThere;
  }
  return before;
}

Result<std::string> ReadAllFrom(const ContentReader& content) {
  std::string out;
  char buf[65536];
  for (;;) {
    VN_TRY(n, content(buf, sizeof buf));
    if (n == 0) return out;
    out.append(buf, n);
  }
}

// A file mode a file of the checkout cannot be given (see
// kErrNotWritableAsGiven); links and plain modes pass.
Status RefuseModeNotWritable(uint32_t mode, std::string_view shown) {
  if (IsSymlinkMode(mode) || (mode & 07000) == 0) return Ok();
  return Fail(Error(&kErrNotWritableAsGiven,
                    fmt::format("the mode {:o} of {} has set-id or sticky "
                                "bits, which no file of the checkout is given",
                                mode, Quote(shown))));
}

}  // namespace

namespace internal {

Result<OpenRoot> OpenWorkspaceRoot(const std::string& root, bool create) {
  OpenRoot r;
  VN_TRY(abs, platform::Absolute(root));
  r.abs = std::move(abs);
  if (create) VN_CHECK_OK(platform::MkdirAll(r.abs, 0755));
  VN_TRY(dir, platform::RootDir::Open(r.abs));
  r.dir = std::move(dir);
  return r;
}

}  // namespace internal

using internal::OpenWorkspaceRoot;
using internal::WriteLinkOrText;
using internal::WriteRegular;

namespace {

// Normalises a directory argument: every leading and trailing "/" removed
// (a backslash or a blank is a byte of a name); "" and "." mean the root.
std::string NormalizeDir(std::string_view rel_dir) {
  std::string_view v = rel_dir;
  while (!v.empty() && v.front() == '/') v.remove_prefix(1);
  while (!v.empty() && v.back() == '/') v.remove_suffix(1);
  return std::string(v);
}

}  // namespace

ContentReader ReaderOf(std::string_view data) {
  auto pos = std::make_shared<size_t>(0);
  return [data, pos](char* buf, size_t n) -> Result<size_t> {
    size_t k = std::min(n, data.size() - *pos);
    std::memcpy(buf, data.data() + *pos, k);
    *pos += k;
    return k;
  };
}

Status MkdirAllNoSymlinksInRoot(const platform::RootDir& root,
                                std::string_view rel_dir) {
  return WalkDirs(root, rel_dir, true);
}

Status EnsureNoAncestorSymlinksInRoot(const platform::RootDir& root,
                                      std::string_view rel_dir) {
  return WalkDirs(root, rel_dir, false);
}

Result<std::string> EnsureConfinedDir(const std::string& root,
                                      std::string_view rel_dir) {
  VN_TRY(abs, platform::Absolute(root));
  VN_CHECK_OK(platform::MkdirAll(abs, 0755));
  std::string d = NormalizeDir(rel_dir);
  if (d.empty() || d == ".") return abs;
  VN_TRY(clean, CleanConfinedRelPath(d));
  VN_CHECK_OK(RefuseGitSegment(clean));
  VN_TRY(dir, platform::RootDir::Open(abs));
  VN_CHECK_OK(MkdirAllNoSymlinksInRoot(dir, clean));
  return platform::Join(abs, clean);
}

Result<PlacedFile> WriteConfinedFile(const std::string& root,
                                     std::string_view rel, uint32_t mode,
                                     std::string_view content,
                                     const ReadBefore* before) {
  VN_TRY(abs_root, platform::Absolute(root));
  VN_TRY(clean, CleanConfinedRelPath(rel));
  VN_CHECK_OK(RefuseGitSegment(clean));
  VN_CHECK_OK(RefuseModeNotWritable(mode, rel));
  VN_TRY(r, OpenWorkspaceRoot(abs_root, true));
  VN_CHECK_OK(MkdirAllNoSymlinksInRoot(r.dir, ParentOf(clean)));
  VN_TRY(expect, ClearForFile(r.dir, clean, rel, before));
  const std::string abs = platform::Join(r.abs, clean);
  if (IsSymlinkMode(mode))
    return WriteLinkOrText(r.dir, r.abs, clean, abs, std::string(content),
                           expect);
  return WriteRegular(r.dir, clean, abs, mode, ReaderOf(content), expect);
}

Status RemoveConfinedFile(const std::string& root, std::string_view rel,
                          const ReadBefore* before) {
  VN_TRY(abs_root, platform::Absolute(root));
  VN_TRY(clean, CleanConfinedRelPath(rel));
  auto r = OpenWorkspaceRoot(abs_root, false);
  if (!r) {
    if (platform::IsNotExist(r.error())) return Ok();
    return Fail(r.error());
  }
  if (auto s = EnsureNoAncestorSymlinksInRoot(r->dir, ParentOf(clean)); !s) {
    if (platform::IsNotExist(s.error())) return Ok();
    return s;
  }
  // A file gone already is what the removal wants; one that holds other
  // contents than were read stays.
  if (before != nullptr) {
    Status same = CheckStillHolds(r->dir, clean, *before);
    if (!same && !r->dir.Lstat(clean)) return Ok();
    VN_CHECK_OK(same);
  }
  auto rm = r->dir.Remove(clean);
  if (!rm && !platform::IsNotExist(rm.error())) return rm;
  return Ok();
}

Result<std::string> ReadConfinedFile(const std::string& root,
                                     std::string_view rel) {
  VN_TRY(abs_root, platform::Absolute(root));
  VN_TRY(clean, CleanConfinedRelPath(rel));
  VN_TRY(r, OpenWorkspaceRoot(abs_root, false));
  VN_CHECK_OK(EnsureNoAncestorSymlinksInRoot(r.dir, ParentOf(clean)));
  VN_TRY(info, r.dir.Lstat(clean));
  std::string open_rel = clean;
  if (info.IsSymlink()) {
    const std::string abs = platform::Join(r.abs, clean);
    auto target = r.dir.Readlink(clean);
    if (!target || !IsSafeRelativeSymlink(r.abs, abs, *target)) {
      return Fail("refusing to read unsafe symlink " + Quote(rel));
    }
    // The handle never follows links, so open the place the link resolves to,
    // which the check above found inside the root.
    auto real = platform::Realpath(abs);
    auto real_root = platform::Realpath(r.abs);
    if (!real || !real_root)
      return Fail("refusing to read unsafe symlink " + Quote(rel));
    open_rel = RelBetween(*real_root, *real);
    if (!InsideRoot(open_rel))
      return Fail("refusing to read unsafe symlink " + Quote(rel));
  }
  VN_TRY(f, r.dir.OpenFile(open_rel, platform::OpenIntent::kRead));
  return f.ReadAll();
}

// ---- ConfinedWriter ----

Result<std::unique_ptr<ConfinedWriter>> ConfinedWriter::New(
    const std::string& root, bool clone) {
  VN_TRY(r, OpenWorkspaceRoot(root, true));
  std::unique_ptr<ConfinedWriter> w(new ConfinedWriter());
  w->abs_root_ = std::move(r.abs);
  w->root_ = std::move(r.dir);
  w->ensured_dirs_ = {"", "."};
  if (!clone) w->cow_unsupported_ = true;
  return w;
}

Status ConfinedWriter::Close() {
  if (!root_.valid()) return Ok();
  return root_.Close();
}

std::string ConfinedWriter::Abs(std::string_view rel) const {
  return platform::Join(abs_root_, rel);
}

Result<std::string> ConfinedWriter::EnsureDir(std::string_view rel_dir) {
  std::string d = NormalizeDir(rel_dir);
  if (d.empty() || d == ".") return abs_root_;
  VN_TRY(clean, CleanConfinedRelPath(d));
  VN_CHECK_OK(RefuseGitSegment(clean));
  {
    std::shared_lock lock(mu_);
    if (ensured_dirs_.contains(clean)) return Abs(clean);
  }
  std::unique_lock lock(mu_);
  if (!ensured_dirs_.contains(clean)) {
    // Only the folders below the deepest one made already are looked at.
    std::vector<std::string> missing;
    for (std::string p = clean;
         !p.empty() && p != "." && !ensured_dirs_.contains(p);
         p = ParentOf(p)) {
      missing.push_back(p);
    }
    const size_t depth =
        static_cast<size_t>(std::count(clean.begin(), clean.end(), '/') + 1);
    VN_CHECK_OK(WalkDirs(root_, clean, true, depth - missing.size()));
    ensured_dirs_.insert(missing.begin(), missing.end());
  }
  return Abs(clean);
}

Result<PlacedFile> ConfinedWriter::WritePrepared(const std::string& rel,
                                                 uint32_t mode,
                                                 const ContentReader& content,
                                                 const ReadBefore* before) {
  if (IsSymlinkMode(mode)) {
    VN_TRY(target, ReadAllFrom(content));
    return WriteLinkOrText(root_, abs_root_, rel, Abs(rel), target, before);
  }
  return WriteRegular(root_, rel, Abs(rel), mode, content, before);
}

Result<PlacedFile> ConfinedWriter::WriteFromReader(std::string_view rel,
                                                   uint32_t mode,
                                                   const ContentReader& content,
                                                   const ReadBefore* before) {
  VN_TRY(clean, CleanConfinedRelPath(rel));
  VN_CHECK_OK(RefuseGitSegment(clean));
  VN_CHECK_OK(RefuseModeNotWritable(mode, rel));
  if (auto d = EnsureDir(ParentOf(clean)); !d) return Fail(d.error());
  if (IsSymlinkMode(mode) || !fresh_root_) {
    VN_TRY(expect, ClearForFile(root_, clean, rel, FreshBefore(clean, before)));
    return Made(clean, WritePrepared(clean, mode, content, expect));
  }
  return PlaceRegular(clean, mode, before,
                      [&](platform::File& f) -> Result<bool> {
                        char buf[65536];
                        for (;;) {
                          VN_TRY(n, content(buf, sizeof buf));
                          if (n == 0) return false;
                          VN_CHECK_OK(f.WriteAll(std::string_view(buf, n)));
                        }
                      });
}

Result<PlacedFile> ConfinedWriter::CloneFromFile(std::string_view rel,
                                                 uint32_t mode,
                                                 const std::string& src) {
  return CloneFromFileWithInfo(rel, mode, src, nullptr);
}

Result<PlacedFile> ConfinedWriter::CloneFromFileWithInfo(
    std::string_view rel, uint32_t mode, const std::string& src,
    const platform::FileInfo* src_info, const ReadBefore* before) {
  (void)src_info;  // the clone and the copy both read what they need from the
                   // open source
  VN_TRY(clean, CleanConfinedRelPath(rel));
  VN_CHECK_OK(RefuseGitSegment(clean));
  VN_CHECK_OK(RefuseModeNotWritable(mode, rel));
  if (auto d = EnsureDir(ParentOf(clean)); !d) return Fail(d.error());
  if (!fresh_root_) {
    VN_TRY(expect, ClearForFile(root_, clean, rel, before));
    before = expect;
  }
  VN_TRY(in, platform::Open(src, platform::OpenIntent::kRead));
  if (IsSymlinkMode(mode)) {
    VN_TRY(target, in.ReadAll());
    if (fresh_root_) {
      VN_TRY(expect,
             ClearForFile(root_, clean, rel, FreshBefore(clean, before)));
      before = expect;
    }
    return Made(clean, WriteLinkOrText(root_, abs_root_, clean, Abs(clean),
                                       target, before));
  }
  return PlaceRegular(
      clean, mode, before, [&](platform::File& f) -> Result<bool> {
        VN_TRY(cloned, platform::CloneOrCopy(in, f, !cow_unsupported_));
        // One refused clone means the cache and the workspace do not share
        // extents; later files go straight to the copy.
        if (!cloned) cow_unsupported_ = true;
        return cloned;
      });
}

const ReadBefore* ConfinedWriter::FreshBefore(const std::string& clean,
                                              const ReadBefore* before) {
  if (!fresh_root_ || before != nullptr) return before;
  std::lock_guard l(made_mu_);
  return made_.contains(clean) ? nullptr : &kNothingThere;
}

Result<PlacedFile> ConfinedWriter::Made(const std::string& clean,
                                        Result<PlacedFile> placed) {
  if (placed && fresh_root_) {
    std::lock_guard l(made_mu_);
    made_.insert(clean);
  }
  return placed;
}

Result<PlacedFile> ConfinedWriter::PlaceRegular(const std::string& clean,
                                                uint32_t mode,
                                                const ReadBefore* before,
                                                const Fill& fill) {
  PlacedFile out;
  out.abs_path = Abs(clean);
  // Into a fresh root the file is made at its own name when nothing is
  // there: no other reader can see it before the run ends, and a run cut
  // short leaves a folder the next init empties. What the run placed at the
  // name already (a path listed twice) is replaced through a temporary
  // file; anything else there was saved since the run began and is left.
  std::string tmp;
  platform::File f;
  if (fresh_root_) {
    auto made =
        root_.OpenFile(clean, platform::OpenIntent::kCreateNew, PermFor(mode));
    if (made) {
      f = std::move(*made);
    } else if (!platform::IsExist(made.error())) {
      return Fail(made.error());
    } else {
      VN_TRY(expect,
             ClearForFile(root_, clean, clean, FreshBefore(clean, before)));
      before = expect;
    }
  }
  const bool direct = f.fd() >= 0;
  if (!direct) {
    VN_TRY(t, CreateTempBeside(root_, clean, PermFor(mode), &tmp));
    f = std::move(t);
  }
  Status first = Ok();
  auto filled = fill(f);
  if (filled) {
    out.cloned = *filled;
  } else {
    first = Fail(filled.error());
  }
  if (first) {
    auto info = InfoAtPerm(f, PermFor(mode));
    if (info) {
      out.info = *info;
      out.written = info->size;
    } else {
      first = Fail(info.error());
    }
  }
  auto closed = f.Close();
  if (first && !closed) first = closed;
  if (!first) {
    (void)root_.Remove(direct ? clean : tmp);
    return Fail(first.error());
  }
  if (!direct) VN_CHECK_OK(RenameInto(root_, tmp, clean, before));
  return Made(clean, std::move(out));
}

}  // namespace vn::workspace
