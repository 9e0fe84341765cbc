// Placing one file in a workspace: a temporary file made beside its path,
// filled and given its permissions, then swapped or renamed over the path
// once the path is known to hold what was read there.
#include <fmt/format.h>

#include <atomic>
#include <cerrno>

#include "cli/internal/workspace/confined.h"
#include "cli/internal/workspace/confined_paths.h"
#include "core/encoding/quote.h"
#include "core/objectid/objectid.h"
#include "platform/host_process.h"

namespace vn::workspace {
namespace {

using encoding::Quote;
using internal::IsSymlinkMode;
using internal::ParentOf;
using internal::PermFor;

// A fresh temporary name beside rel: the process's owner mark and a
// counter, so that concurrent writers never pick the same name; a leftover
// of a killed process with the same id is met by the exclusive create and
// skipped.
std::string TempNameBeside(std::string_view rel) {
  static std::atomic<uint64_t> counter{0};
  const uint64_t n = counter.fetch_add(1, std::memory_order_relaxed);
  std::string name =
      fmt::format("{}{}{:x}", kCheckoutTempPrefix, platform::SelfOwnerTag(), n);
  std::string parent = ParentOf(rel);
  return parent.empty() ? name : parent + "/" + name;
}

Error ChangedSinceRead(std::string_view rel) {
  return Error(&kErrChangedSinceRead,
               "file changed after it was read: " + Quote(rel));
}

// Whether a failed renameat2 says the file system takes no such flag.
bool FlagUnsupported(const Error& e) {
  const int err = platform::ErrnoOf(e);
  return err == EINVAL || err == ENOSYS;
}

// The raw content hash of the regular file at rel.
Result<std::string> HashOfFileAt(const platform::RootDir& root,
                                 std::string_view rel) {
  VN_TRY(f, root.OpenFile(rel, platform::OpenIntent::kRead));
  objectid::Sha256 sha;
  char buf[65536];
  for (;;) {
    VN_TRY(n, f.Read(buf, sizeof buf));
    if (n == 0) break;
    sha.Update(std::string_view(buf, n));
  }
  (void)f.Close();
  return objectid::FormatHash(sha.Finish());
}

}  // namespace

Status CheckStillHolds(const platform::RootDir& root, std::string_view rel,
                       const ReadBefore& before) {
  auto info = root.Lstat(rel);
  if (!info) {
    if (!platform::IsNotExist(info.error())) return Fail(info.error());
    if (before.present) return Fail(ChangedSinceRead(rel));
    return Ok();
  }
  if (!before.present || info->IsDir()) return Fail(ChangedSinceRead(rel));
  const bool link = IsSymlinkMode(before.mode);
  if (info->IsSymlink() != link) return Fail(ChangedSinceRead(rel));
  if (before.size >= 0 && info->size != before.size)
    return Fail(ChangedSinceRead(rel));
  std::string hash;
  if (link) {
    VN_TRY(target, root.Readlink(rel));
    hash = objectid::RawContentHash(target);
  } else {
    if (((info->Perm() & 0111) != 0) != ((before.mode & 0111) != 0))
      return Fail(ChangedSinceRead(rel));
    VN_TRY(h, HashOfFileAt(root, rel));
    hash = std::move(h);
  }
  if (hash != before.content_hash) return Fail(ChangedSinceRead(rel));
  return Ok();
}

namespace internal {

// Creates a temporary file beside rel, exclusively; *tmp receives its path.
Result<platform::File> CreateTempBeside(const platform::RootDir& root,
                                        std::string_view rel, mode_t perm,
                                        std::string* tmp) {
  for (int attempt = 0;; ++attempt) {
    *tmp = TempNameBeside(rel);
    auto f = root.OpenFile(*tmp, platform::OpenIntent::kCreateNew, perm);
    if (f || !platform::IsExist(f.error()) || attempt >= 16) return f;
  }
}

// The written file's information once its permissions are perm: the
// create gave it perm less the umask (or what a default ACL of its folder
// says), so it is changed only where that differs.
Result<platform::FileInfo> InfoAtPerm(platform::File& f, mode_t perm) {
  VN_TRY(info, f.Info());
  if (info.Perm() == perm) return info;
  VN_CHECK_OK(f.Chmod(perm));
  return f.Info();
}

// Renames the finished temporary file over rel, once rel is known to hold
// what was read there (before, when given); the temporary file is removed
// when the rename does not happen. A look before the rename would leave a
// moment in which a save is replaced unseen, so with before the new file is
// swapped into place in one step and what it replaced, now at tmp, is
// compared: a save made at any moment before the swap is found there and
// swapped back, the new file dropped. Where nothing was read at rel, the
// file goes in only while nothing is there. File systems without either
// step fall back to the look, then the rename.
Status RenameInto(const platform::RootDir& root, const std::string& tmp,
                  std::string_view rel, const ReadBefore* before) {
  auto dropped = [&](Status st) {
    (void)root.Remove(tmp);
    return st;
  };
  if (before == nullptr) {
    Status st = root.Rename(tmp, rel);
    return st ? st : dropped(std::move(st));
  }
  if (!before->present) {
    Status st = root.RenameNoReplace(tmp, rel);
    if (st) return st;
    if (platform::IsExist(st.error()))
      return dropped(Fail(ChangedSinceRead(rel)));
    if (!FlagUnsupported(st.error())) return dropped(std::move(st));
  } else {
    auto ours = root.Lstat(tmp);
    if (!ours) return dropped(Fail(ours.error()));
    Status st = root.Exchange(tmp, rel);
    if (!st && platform::IsNotExist(st.error()))
      return dropped(Fail(ChangedSinceRead(rel)));
    if (!st && !FlagUnsupported(st.error())) return dropped(std::move(st));
    if (st) {
      Status same = CheckStillHolds(root, tmp, *before);
      if (same) return dropped(Ok());
      // What stood at rel goes back; the new file is removed only while tmp
      // still names it (a second save in between stays where it is).
      VN_CHECK_OK(root.Exchange(tmp, rel));
      auto back = root.Lstat(tmp);
      if (back && back->ino == ours->ino && back->dev == ours->dev)
        (void)root.Remove(tmp);
      if (same.error().Is(kErrChangedSinceRead))
        return Fail(ChangedSinceRead(rel));
      return same;
    }
  }
  Status st = CheckStillHolds(root, rel, *before);
  if (st) st = root.Rename(tmp, rel);
  return st ? st : dropped(std::move(st));
}

Result<PlacedFile> WriteRegular(const platform::RootDir& root,
                                const std::string& rel, const std::string& abs,
                                uint32_t mode, const ContentReader& content,
                                const ReadBefore* before) {
  PlacedFile out;
  out.abs_path = abs;
  std::string tmp;
  VN_TRY(f, CreateTempBeside(root, rel, PermFor(mode), &tmp));
  Status first = Ok();
  char buf[65536];
  for (;;) {
    auto n = content(buf, sizeof buf);
    if (!n) {
      first = Fail(n.error());
      break;
    }
    if (*n == 0) break;
    if (auto w = f.WriteAll(std::string_view(buf, *n)); !w) {
      first = w;
      break;
    }
    out.written += static_cast<int64_t>(*n);
  }
  if (first) {
    auto info = InfoAtPerm(f, PermFor(mode));
    if (info) {
      out.info = *info;
    } else {
      first = Fail(info.error());
    }
  }
  auto closed = f.Close();
  if (first && !closed) first = closed;
  if (!first) {
    (void)root.Remove(tmp);
    return Fail(first.error());
  }
  VN_CHECK_OK(RenameInto(root, tmp, rel, before));
  return out;
}

Result<PlacedFile> WriteLinkOrText(const platform::RootDir& root,
                                   const std::string& abs_root,
                                   const std::string& rel,
                                   const std::string& abs,
                                   const std::string& target,
                                   const ReadBefore* before) {
  if (IsSafeRelativeSymlink(abs_root, abs, target)) {
    VN_CHECK_OK(EnsureNoAncestorSymlinksInRoot(root, ParentOf(rel)));
    const std::string tmp = TempNameBeside(rel);
    Status made = root.Symlink(target, tmp);
    if (made) {
      VN_CHECK_OK(RenameInto(root, tmp, rel, before));
      PlacedFile out;
      out.abs_path = abs;
      VN_TRY(info, root.Lstat(rel));
      out.info = info;
      out.written = static_cast<int64_t>(target.size());
      return out;
    }
    if (platform::ErrnoOf(made.error()) == ENAMETOOLONG) {
      return Fail(Error(&kErrNotWritableAsGiven,
                        fmt::format("the link's target ({} bytes) is longer "
                                    "than the file system allows",
                                    target.size())));
    }
  }
  return WriteRegular(root, rel, abs, 0100644, ReaderOf(target), before);
}

}  // namespace internal
}  // namespace vn::workspace
