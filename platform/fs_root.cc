// RootDir: a directory handle that resolves every path below its directory,
// with openat2 where the kernel has it and a walk of openat per component
// otherwise.
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "platform/fs_internal.h"

namespace vn::platform {
namespace {

// Process-wide and atomic, since Resolve reads it on whatever thread opens a path. While it is
// true openat2 is not tried at all.
std::atomic<bool> g_force_walk{false};
// Set once openat2 has been seen to be missing (old kernels, seccomp filters).
std::atomic<bool> g_no_openat2{false};

// The path as errors and returned handles show it; the system calls get the relative path itself.
// An empty rel and "." both mean the root directory.
std::string Display(const std::string& root, std::string_view rel) {
  if (rel.empty() || rel == ".") return root;
  return Join(root, rel);
}

}  // namespace

namespace testing {
// Acts on every RootDir of the process from its next Resolve on. Turning it off does not clear
// g_no_openat2, so a kernel without the call stays on the walk.
void ForceOpenatWalk(bool on) { g_force_walk = on; }
}  // namespace testing

Result<RootDir> RootDir::Open(const std::string& path) {
  VN_REFUSE_NUL("open", path);
  // O_PATH is enough because the handle serves only as the base of the *at calls and of fstat.
  // Links in path itself are followed here; the refusal of links starts below this directory.
  int fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Fail(SysErr("open", path, errno));
  RootDir r;
  r.path_ = path;
  r.dir_ = File(fd, path);
  return r;
}

Status RootDir::Close() { return dir_.Close(); }

// Every path operation ends up here, either for the whole path (OpenFile) or for its parent
// directory (OpenParent). Links are refused in each component, even one that points back inside
// the root.
Result<File> RootDir::Resolve(std::string_view rel, int flags,
                              mode_t mode) const {
  const std::string shown = Display(path_, rel);
  VN_REFUSE_NUL("open", shown);
  // openat ignores its directory for an absolute path, and the walk would drop the empty part
  // before the slash and read "/etc/passwd" as "etc/passwd" below the root. Such a path is
  // therefore refused before either way is tried.
  if (!rel.empty() && rel.front() == '/') {
    return Fail(SysErr("open", shown, EXDEV).Wrap("path escapes from parent"));
  }
  std::string r = rel.empty() ? "." : std::string(rel);
  if (!g_force_walk && !g_no_openat2) {
    struct open_how how;
    std::memset(&how, 0, sizeof how);
    how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
    // openat2 fails with EINVAL when a mode comes without a creating flag, where openat just
    // ignores it, so the mode is passed on only for flags that can create.
    how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
    for (;;) {
      long fd = ::syscall(SYS_openat2, dir_.fd(), r.c_str(), &how, sizeof how);
      if (fd >= 0) return File(static_cast<int>(fd), shown);
      // EAGAIN means that a rename or mount elsewhere kept the kernel from proving that a ".."
      // stayed below the root; asking again is the expected answer.
      if (errno == EINTR || errno == EAGAIN) continue;
      // Kernels before 5.6 lack the call; the walk below gives the same
      // answers.
      if (errno == ENOSYS) {
        g_no_openat2 = true;
        break;
      }
      return Fail(SysErr("open", shown, errno));
    }
  }
  // The walk: one openat per component, never following a link, never going up.
  std::vector<std::string_view> parts;
  // The parts are views into r, so r must stay unchanged until the last one has been opened.
  // "sub//./f" gives the two parts "sub" and "f".
  std::string_view s = r;
  while (!s.empty()) {
    size_t j = s.find('/');
    std::string_view seg = s.substr(0, j);
    s = j == std::string_view::npos ? std::string_view() : s.substr(j + 1);
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") return Fail(SysErr("open", shown, EXDEV));
    parts.push_back(seg);
  }
  // A second handle on the root: the loop below replaces cur_file at each step, while dir_ has to
  // stay open for later calls.
  int cur = ::openat(dir_.fd(), ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (cur < 0) return Fail(SysErr("open", shown, errno));
  File cur_file(cur);
  // The path named the root itself, as "" or "." does, so there is no last component to open and
  // parts.back() below would have nothing to return.
  if (parts.empty()) {
    int fd = ::openat(dir_.fd(), ".", flags | O_CLOEXEC, mode);
    if (fd < 0) return Fail(SysErr("open", shown, errno));
    return File(fd, shown);
  }
  // Opens all parts but the last. Each step starts from the directory already held open, so
  // renaming a directory that has been passed cannot lead the walk elsewhere.
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    std::string seg(parts[i]);
    int fd = ::openat(cur_file.fd(), seg.c_str(),
                      O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      // Saved first because fstatat overwrites errno. With O_DIRECTORY and O_NOFOLLOW a link fails
      // as ENOTDIR; ELOOP is what openat2 reports for it, so both ways give callers one error.
      int err = errno;
      struct stat st;
      if (err == ENOTDIR &&
          ::fstatat(cur_file.fd(), seg.c_str(), &st, AT_SYMLINK_NOFOLLOW) ==
              0 &&
          S_ISLNK(st.st_mode)) {
        err = ELOOP;
      }
      return Fail(SysErr("open", shown, err));
    }
    cur_file = File(fd);
  }
  std::string last(parts.back());
  int fd = ::openat(cur_file.fd(), last.c_str(), flags | O_NOFOLLOW | O_CLOEXEC,
                    mode);
  if (fd < 0) {
    int err = errno;
    struct stat st;
    // O_PATH|O_DIRECTORY on a link reports ENOTDIR; report it as the link it
    // is.
    if (err == ENOTDIR &&
        ::fstatat(cur_file.fd(), last.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(st.st_mode)) {
      err = ELOOP;
    }
    return Fail(SysErr("open", shown, err));
  }
  return File(fd, shown);
}

// Splits rel into a directory, which is resolved, and a last name, which is not: callers hand that
// name to an *at call that acts on the entry itself, even when it is a link.
Result<File> RootDir::OpenParent(std::string_view rel,
                                 std::string* name) const {
  VN_REFUSE_NUL("open", Display(path_, rel));
  while (!rel.empty() && rel.back() == '/') rel.remove_suffix(1);
  // "a/b/c/" has lost its slash by now and splits into "a/b" and "c"; a plain "c" has an empty
  // parent, which Resolve takes as the root.
  size_t i = rel.rfind('/');
  std::string_view parent =
      i == std::string_view::npos ? std::string_view() : rel.substr(0, i);
  std::string_view last = i == std::string_view::npos ? rel : rel.substr(i + 1);
  // These name no entry of the parent that could be made, removed or renamed.
  if (last.empty() || last == "." || last == "..") {
    return Fail(
        SysErr("open", Display(path_, rel), last == ".." ? EXDEV : EINVAL));
  }
  *name = std::string(last);
  return Resolve(parent, O_PATH | O_DIRECTORY, 0);
}

Result<FileInfo> RootDir::Lstat(std::string_view rel) const {
  // OpenParent refuses a path without an entry name, so the root is answered from its own handle.
  if (rel.empty() || rel == ".") {
    struct stat st;
    if (::fstat(dir_.fd(), &st) != 0)
      return Fail(SysErr("lstat", path_, errno));
    return FromStat(st);
  }
  std::string name;
  VN_TRY(parent, OpenParent(rel, &name));
  struct stat st;
  if (::fstatat(parent.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return Fail(SysErr("lstat", Display(path_, rel), errno));
  }
  return FromStat(st);
}

// Makes one directory only: a missing parent fails in OpenParent, and an existing entry fails with
// EEXIST.
Status RootDir::Mkdir(std::string_view rel, mode_t mode) const {
  std::string name;
  VN_TRY(parent, OpenParent(rel, &name));
  if (::mkdirat(parent.fd(), name.c_str(), mode) != 0) {
    return Fail(SysErr("mkdir", Display(path_, rel), errno));
  }
  return Ok();
}

Result<File> RootDir::OpenFile(std::string_view rel, OpenIntent intent,
                               mode_t mode) const {
  return Resolve(rel, OpenFlags(intent), mode);
}

Status RootDir::Remove(std::string_view rel) const {
  std::string name;
  VN_TRY(parent, OpenParent(rel, &name));
  if (::unlinkat(parent.fd(), name.c_str(), 0) == 0) return Ok();
  int err = errno;
  // unlinkat without a flag refuses a directory, with EISDIR on Linux and EPERM by POSIX, so the
  // entry is tried again as an empty directory. ENOTDIR then means it was no directory and the
  // first error stands; another error, such as ENOTEMPTY, replaces it.
  if (err == EISDIR || err == EPERM) {
    if (::unlinkat(parent.fd(), name.c_str(), AT_REMOVEDIR) == 0) return Ok();
    if (errno != ENOTDIR) err = errno;
  }
  return Fail(SysErr("remove", Display(path_, rel), err));
}

// The target is stored as text and not resolved, so it may point anywhere or at nothing; Resolve
// will not pass through the link later.
Status RootDir::Symlink(std::string_view target, std::string_view rel) const {
  std::string name;
  VN_REFUSE_NUL("symlink", target);
  VN_TRY(parent, OpenParent(rel, &name));
  std::string t(target);
  if (::symlinkat(t.c_str(), parent.fd(), name.c_str()) != 0) {
    return Fail(SysErr("symlink", Display(path_, rel), errno));
  }
  return Ok();
}

Result<std::string> RootDir::Readlink(std::string_view rel) const {
  std::string name;
  VN_TRY(parent, OpenParent(rel, &name));
  std::string buf(256, '\0');
  for (;;) {
    ssize_t n = ::readlinkat(parent.fd(), name.c_str(), buf.data(), buf.size());
    if (n < 0) return Fail(SysErr("readlink", Display(path_, rel), errno));
    // readlinkat cuts a long target without an error, so a full buffer may hold only a part. A
    // target of 256 bytes fills the first buffer and is read again with 512.
    if (static_cast<size_t>(n) < buf.size()) {
      buf.resize(static_cast<size_t>(n));
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
}

Status RootDir::Rename(std::string_view from, std::string_view to) const {
  return RenameWith(from, to, 0);
}

Status RootDir::RenameNoReplace(std::string_view from,
                                std::string_view to) const {
  return RenameWith(from, to, RENAME_NOREPLACE);
}

// Swaps two entries in one step; both must exist.
Status RootDir::Exchange(std::string_view a, std::string_view b) const {
  return RenameWith(a, b, RENAME_EXCHANGE);
}

Status RootDir::RenameWith(std::string_view from, std::string_view to,
                           unsigned flags) const {
  auto parent_of = [](std::string_view rel) {
    size_t i = rel.rfind('/');
    return i == std::string_view::npos ? std::string_view() : rel.substr(0, i);
  };
  std::string from_name, to_name;
  VN_TRY(from_dir, OpenParent(from, &from_name));
  int to_fd = from_dir.fd();
  // Declared outside the branch so that the directory stays open until the rename: to_fd is only a
  // number borrowed from from_dir or to_dir.
  File to_dir;
  if (parent_of(from) != parent_of(to)) {
    VN_TRY(opened, OpenParent(to, &to_name));
    to_dir = std::move(opened);
    to_fd = to_dir.fd();
  } else {
    std::string_view t = to;
    while (!t.empty() && t.back() == '/') t.remove_suffix(1);
    size_t i = t.rfind('/');
    to_name = std::string(i == std::string_view::npos ? t : t.substr(i + 1));
    if (to_name.empty() || to_name == "." || to_name == "..") {
      return Fail(SysErr("rename", Display(path_, to), EINVAL));
    }
  }
  // A plain rename needs no flags and so does not depend on renameat2, which some file systems
  // refuse for certain flags.
  const int r = flags == 0 ? ::renameat(from_dir.fd(), from_name.c_str(), to_fd,
                                        to_name.c_str())
                           : ::renameat2(from_dir.fd(), from_name.c_str(),
                                         to_fd, to_name.c_str(), flags);
  if (r != 0) return Fail(SysErr("rename", Display(path_, to), errno));
  return Ok();
}

}  // namespace vn::platform
