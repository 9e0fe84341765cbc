// Stat helpers, operations on paths by name, directory handles and the
// lexical path helpers.
#include "platform/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "core/paths/paths.h"
#include "platform/dir_handle.h"
#include "platform/fs_internal.h"

namespace vn::platform {

FileInfo FromStat(const struct stat& st) {
  FileInfo fi;
  fi.size = st.st_size;
  // The cast makes the multiplication 64-bit whatever the width of time_t: 2 s and 5 ns give
  // 2000000005.
  fi.mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000LL +
                st.st_mtim.tv_nsec;
  fi.mode = st.st_mode;
  fi.uid = st.st_uid;
  fi.dev = st.st_dev;
  fi.ino = st.st_ino;
  return fi;
}

// The open(2) flags of an intent, O_CLOEXEC excluded.
int OpenFlags(OpenIntent intent) {
  switch (intent) {
    case OpenIntent::kRead:
      return O_RDONLY;
    case OpenIntent::kReadWrite:
      return O_RDWR;
    case OpenIntent::kReadWriteEnsure:
      return O_RDWR | O_CREAT;
    case OpenIntent::kReplace:
      return O_WRONLY | O_CREAT | O_TRUNC;
    // O_EXCL makes the check and the creation one step: an existing entry, even a dangling link,
    // fails with EEXIST.
    case OpenIntent::kCreateNew:
      return O_WRONLY | O_CREAT | O_EXCL;
    case OpenIntent::kAppend:
      return O_WRONLY | O_APPEND | O_CREAT;
    case OpenIntent::kAppendExisting:
      return O_WRONLY | O_APPEND;
    case OpenIntent::kEnsure:
      return O_WRONLY | O_CREAT;
  }
  // Reached only by a value outside the enum. With no default case, compilers can warn when a new
  // intent is not handled above.
  return O_RDONLY;
}

bool FileInfo::IsRegular() const { return S_ISREG(mode); }
bool FileInfo::IsDir() const { return S_ISDIR(mode); }
bool FileInfo::IsSymlink() const { return S_ISLNK(mode); }

// The system calls read a path up to its first NUL, so "a\0b" would act on "a". The functions that
// use this check refuse such a path first.
bool HasNul(std::string_view path) {
  return path.find('\0') != std::string_view::npos;
}

// Spells each NUL as the four characters \x00, so the whole path shows in the message. The error
// carries EINVAL and can be examined with ErrnoOf like one from a system call.
Error NulPathError(std::string_view op, std::string_view path) {
  std::string shown;
  for (char c : path) {
    if (c == '\0') {
      shown += "\\x00";
    } else {
      shown += c;
    }
  }
  return SysErr(op, shown, EINVAL);
}

Error SysErr(std::string_view op, std::string_view path, int err) {
  Error e = ErrnoError(op, path, err);
  // Attaches the number itself, which ErrnoOf reads back; IsNotExist, IsExist and NotAFolder
  // depend on it rather than on the text.
  e.With(std::make_shared<const ErrnoDetail>(err));
  return e;
}

int ErrnoOf(const Error& e) {
  const auto* d = e.As<ErrnoDetail>();
  // 0 stands for an error without an errno, and it matches none of the codes callers compare with.
  return d == nullptr ? 0 : d->err;
}

bool IsNotExist(const Error& e) {
  return ErrnoOf(e) == ENOENT || e.Is(kErrFileNotExist);
}
bool IsExist(const Error& e) { return ErrnoOf(e) == EEXIST; }

namespace {

// The calls behind the path functions and DirHandle alike: name is taken
// relative to the directory fd (AT_FDCWD for a plain path, dir null). Errors
// name the entry's whole path, joined only then: a walk stats every entry.
std::string Shown(const std::string* dir, const std::string& name) {
  return dir == nullptr ? name : Join(*dir, name);
}

// name_z ends in a NUL and holds no other.
Result<FileInfo> StatAtZ(int fd, const char* name_z, bool follow,
                         const std::string* dir) {
  struct stat st;
  if (::fstatat(fd, name_z, &st, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
    return Fail(
        SysErr(follow ? "stat" : "lstat", Shown(dir, name_z), errno));
  }
  return FromStat(st);
}

Result<FileInfo> StatAt(int fd, const std::string& name, bool follow,
                        const std::string* dir) {
  // The directory was opened, so a NUL can only be in the name.
  if (HasNul(name)) {
    return Fail(NulPathError(follow ? "stat" : "lstat", Shown(dir, name)));
  }
  return StatAtZ(fd, name.c_str(), follow, dir);
}

Result<std::string> ReadlinkAt(int fd, const std::string& name,
                               const std::string* dir) {
  if (HasNul(name)) return Fail(NulPathError("readlink", Shown(dir, name)));
  std::string buf(256, '\0');
  for (;;) {
    ssize_t n = ::readlinkat(fd, name.c_str(), buf.data(), buf.size());
    if (n < 0) return Fail(SysErr("readlink", Shown(dir, name), errno));
    // readlinkat adds no NUL and cuts a long target without saying so. A result that fills the
    // buffer may therefore be cut: 255 bytes in 256 are accepted, while 256 lead to another read
    // with 512.
    if (static_cast<size_t>(n) < buf.size()) {
      buf.resize(static_cast<size_t>(n));
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
}

// The names of an open directory from its current position, without "." and
// "..".
Result<std::vector<std::string>> ListNames(DIR* d, const std::string& shown) {
  std::vector<std::string> names;
  // readdir returns null both at the end and on failure. Only errno tells them apart, so it has to
  // start at 0.
  errno = 0;
  while (struct dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  if (errno != 0) return Fail(SysErr("readdirent", shown, errno));
  return names;
}

}  // namespace

Result<FileInfo> Stat(const std::string& path) {
  return StatAt(AT_FDCWD, path, true, nullptr);
}

Result<FileInfo> Lstat(const std::string& path) {
  return StatAt(AT_FDCWD, path, false, nullptr);
}

// Makes the missing parents first by calling itself on Dir(path), each with the same mode. For
// "a/b/c" it goes down to "a", whose parent "." ends the recursion, then makes "a", "a/b" and
// "a/b/c" on the way back.
Status MkdirAll(const std::string& path, mode_t mode) {
  VN_REFUSE_NUL("mkdir", path);
  struct stat st;
  // stat follows links, so a link to a directory counts as one. A failure for whatever reason
  // falls through, and the calls below report what stands in the way.
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Ok();
    return Fail(SysErr("mkdir", path, ENOTDIR));
  }
  std::string parent = Dir(path);
  if (parent != path && parent != "." && parent != "/") {
    VN_CHECK_OK(MkdirAll(parent, mode));
  }
  if (::mkdir(path.c_str(), mode) != 0) {
    // Saved because the stat in the next check can overwrite errno. EEXIST with a directory in
    // place means it appeared after the first stat, for instance through another process, and that
    // is a success.
    int err = errno;
    if (err == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      return Ok();
    return Fail(SysErr("mkdir", path, err));
  }
  return Ok();
}

Status Mkdir(const std::string& path, mode_t mode) {
  VN_REFUSE_NUL("mkdir", path);
  if (::mkdir(path.c_str(), mode) != 0)
    return Fail(SysErr("mkdir", path, errno));
  return Ok();
}

Status Chmod(const std::string& path, mode_t mode) {
  VN_REFUSE_NUL("chmod", path);
  if (::chmod(path.c_str(), mode) != 0)
    return Fail(SysErr("chmod", path, errno));
  return Ok();
}

Status Remove(const std::string& path) {
  VN_REFUSE_NUL("remove", path);
  // Tries the entry as a file first. unlink removes a link itself, not its target.
  if (::unlink(path.c_str()) == 0) return Ok();
  int err = errno;
  // Linux answers EISDIR for a directory, POSIX names EPERM. EPERM can also be a real refusal to
  // remove a file; rmdir then says ENOTDIR, and the first error is kept. For a directory that is
  // not empty, rmdir's own error is reported.
  if (err == EISDIR || err == EPERM) {
    if (::rmdir(path.c_str()) == 0) return Ok();
    if (errno != ENOTDIR) err = errno;
  }
  return Fail(SysErr("remove", path, err));
}

Status Rename(const std::string& from, const std::string& to) {
  // One check covers both names, since a NUL in either is also in the joined text.
  VN_REFUSE_NUL("rename", from + " " + to);
  if (::rename(from.c_str(), to.c_str()) != 0) {
    return Fail(SysErr("rename", from + " " + to, errno));
  }
  return Ok();
}

Status RenameNoReplace(const std::string& from, const std::string& to) {
  // The kernel checks for an existing target and renames in one step, so no other process can slip
  // an entry in between.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(),
                  RENAME_NOREPLACE) == 0) {
    return Ok();
  }
  // EINVAL can mean that the file system lacks the flag, ENOSYS that the kernel lacks the call.
  // Other errors, EEXIST among them, are final. The fallback serves files only, as link() refuses
  // directories.
  if (errno != EINVAL && errno != ENOSYS) {
    return Fail(SysErr("rename", from + " " + to, errno));
  }
  // File systems without the flag: a second name made by link() is just as
  // exclusive; the first name is dropped afterwards.
  if (::link(from.c_str(), to.c_str()) != 0) {
    return Fail(SysErr("link", from + " " + to, errno));
  }
  (void)::unlink(from.c_str());
  return Ok();
}

Status SetTimes(const std::string& path, int64_t atime_ns, int64_t mtime_ns) {
  VN_REFUSE_NUL("chtimes", path);
  struct timespec ts[2];
  // utimensat takes the access time first, then the modification time. 1500000000 ns splits into 1
  // s and 500000000 ns.
  ts[0].tv_sec = atime_ns / 1000000000LL;
  ts[0].tv_nsec = atime_ns % 1000000000LL;
  ts[1].tv_sec = mtime_ns / 1000000000LL;
  ts[1].tv_nsec = mtime_ns % 1000000000LL;
  if (::utimensat(AT_FDCWD, path.c_str(), ts, 0) != 0) {
    return Fail(SysErr("chtimes", path, errno));
  }
  return Ok();
}

Status Touch(const std::string& path) {
  VN_REFUSE_NUL("chtimes", path);
  // Null times set both stamps to the current time, which needs only write access to the file;
  // setting chosen times requires owning it.
  if (::utimensat(AT_FDCWD, path.c_str(), nullptr, 0) != 0) {
    return Fail(SysErr("chtimes", path, errno));
  }
  return Ok();
}

Result<std::vector<std::string>> ReadDirNames(const std::string& path) {
  VN_REFUSE_NUL("open", path);
  DIR* d = ::opendir(path.c_str());
  if (d == nullptr) return Fail(SysErr("open", path, errno));
  // Holds the names or the error, so the directory is closed on both paths before returning.
  auto names = ListNames(d, path);
  ::closedir(d);
  return names;
}

Result<DirHandle> DirHandle::Open(const std::string& path) {
  VN_REFUSE_NUL("open", path);
  DirHandle h;
  h.path_ = path;
  // What opendir would open, without its stat and its buffer.
  const int fd = ::open(path.c_str(),
                        O_RDONLY | O_NONBLOCK | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Fail(SysErr("open", path, errno));
  // Set only after a successful open; until then fd_ is -1 and the destructor has nothing to
  // close.
  h.fd_ = fd;
  return h;
}

// A folder opened only to look names up in: O_PATH takes neither read
// access nor the file system's own open and release of the folder, and with
// O_NOFOLLOW and O_DIRECTORY a link or a file at the path fails with ENOTDIR.
constexpr int kFolderOnlyFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

Result<DirHandle> DirHandle::OpenFolder(const std::string& path) {
  VN_REFUSE_NUL("open", path);
  DirHandle h;
  h.path_ = path;
  const int fd = ::open(path.c_str(), kFolderOnlyFlags);
  if (fd < 0) return Fail(SysErr("open", path, errno));
  h.fd_ = fd;
  return h;
}

Result<DirHandle> DirHandle::OpenIn(const DirHandle& parent,
                                    const std::string& path, size_t name_size,
                                    bool folder_only) {
  VN_REFUSE_NUL("open", path);
  DirHandle h;
  h.path_ = path;
  // For "/src/lib" and a name_size of 3 this points at offset 5, "lib". The name runs to the end
  // of path, so it shares its terminating NUL and needs no copy. name_size must not exceed the
  // path's length.
  const char* name = path.c_str() + (path.size() - name_size);
  const int fd = ::openat(parent.fd_, name,
                          folder_only ? kFolderOnlyFlags
                                      : O_RDONLY | O_NONBLOCK | O_DIRECTORY |
                                            O_CLOEXEC);
  if (fd < 0) return Fail(SysErr("open", path, errno));
  h.fd_ = fd;
  return h;
}

bool DirHandle::NotAFolder(const Error& e) {
  const int n = ErrnoOf(e);
  return n == ENOENT || n == ENOTDIR || n == ELOOP;
}

DirHandle::DirHandle(DirHandle&& o) noexcept
    : fd_(o.fd_), path_(std::move(o.path_)) {
  // Leaves the source without a descriptor, so that only one handle closes it.
  o.fd_ = -1;
}

DirHandle& DirHandle::operator=(DirHandle&& o) noexcept {
  // Without this test, a move onto itself would close the descriptor the handle still needs.
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    path_ = std::move(o.path_);
    o.fd_ = -1;
  }
  return *this;
}

DirHandle::~DirHandle() {
  if (fd_ >= 0) ::close(fd_);
}

Result<FileInfo> DirHandle::Lstat(std::string_view rel) const {
  // The copy supplies the terminating NUL that a string_view does not promise.
  return StatAt(fd_, std::string(rel), false, &path_);
}

Result<FileInfo> DirHandle::Lstat(const EntryView& entry) const {
  // A listed name ends in a NUL in the listing's bytes and holds no other.
  return StatAtZ(fd_, entry.name.data(), false, &path_);
}

Result<FileInfo> DirHandle::LstatZ(const char* name_z) const {
  return StatAtZ(fd_, name_z, false, &path_);
}

Result<FileInfo> DirHandle::Stat(std::string_view rel) const {
  return StatAt(fd_, std::string(rel), true, &path_);
}

Result<std::string> DirHandle::Readlink(std::string_view rel) const {
  return ReadlinkAt(fd_, std::string(rel), &path_);
}

Result<std::string> Readlink(const std::string& path) {
  return ReadlinkAt(AT_FDCWD, path, nullptr);
}

Status Symlink(const std::string& target, const std::string& link) {
  VN_REFUSE_NUL("symlink", target + " " + link);
  if (::symlink(target.c_str(), link.c_str()) != 0) {
    return Fail(SysErr("symlink", target + " " + link, errno));
  }
  return Ok();
}

Result<std::string> Realpath(const std::string& path) {
  VN_REFUSE_NUL("realpath", path);
  char* r = ::realpath(path.c_str(), nullptr);
  if (r == nullptr) return Fail(SysErr("realpath", path, errno));
  std::string out(r);
  // Given a null buffer, realpath allocates the result with malloc, and the caller has to free it.
  std::free(r);
  return out;
}

// Works on the text and the working directory alone: the path need not exist and links are not
// resolved, unlike Realpath.
Result<std::string> Absolute(const std::string& path) {
  if (!path.empty() && path.front() == '/') return paths::Clean(path);
  char buf[PATH_MAX];
  if (::getcwd(buf, sizeof buf) == nullptr)
    return Fail(SysErr("getwd", "", errno));
  return paths::Clean(std::string(buf) + "/" + path);
}

std::string Dir(std::string_view path) {
  size_t i = path.rfind('/');
  if (i == std::string_view::npos) return ".";
  // The slash stays in what is cleaned, so "/a" hands over "/" and not an empty string.
  return paths::Clean(path.substr(0, i + 1));
}

std::string Base(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path.empty()) return ".";
  size_t i = path.rfind('/');
  // The size test keeps the root: "/" stays "/", while "/a/b/", already trimmed to "/a/b", gives
  // "b".
  if (i != std::string_view::npos && path.size() > 1) path.remove_prefix(i + 1);
  return std::string(path);
}

std::string Join(std::string_view a, std::string_view b) {
  // Without this case an empty a would turn the relative "x" into "/x".
  if (a.empty()) return paths::Clean(b);
  if (b.empty()) return paths::Clean(a);
  std::string s(a);
  s += '/';
  s += b;
  return paths::Clean(s);
}

Result<std::string> MkdirTemp(const std::string& dir,
                              std::string_view pattern) {
  std::string prefix(pattern), suffix;
  // The last star is where the random digits go: "job-*.tmp" gives "job-", ten hex digits and
  // ".tmp". Without a star they go at the end.
  if (size_t star = prefix.rfind('*'); star != std::string::npos) {
    suffix = prefix.substr(star + 1);
    prefix.resize(star);
  }
  VN_REFUSE_NUL("mkdir", Join(dir, std::string(pattern)));
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string path = Join(dir, prefix + RandomHex(5) + suffix);
    // mkdir fails on an existing name, so success means the directory is new and this call made
    // it. Only EEXIST is worth another random name.
    if (::mkdir(path.c_str(), 0700) == 0) return path;
    if (errno != EEXIST) return std::unexpected(SysErr("mkdir", path, errno));
  }
  return std::unexpected(SysErr("mkdir", Join(dir, prefix), EEXIST));
}

std::string RandomHex(size_t bytes) {
  std::string raw(bytes, '\0');
  size_t got = 0;
  // getrandom may deliver fewer bytes than asked for or be interrupted by a signal, so the loop
  // goes on from what it already has.
  while (got < bytes) {
    ssize_t n = ::getrandom(raw.data() + got, bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The kernel's pool is always available on supported systems; a failure
      // here cannot be recovered from meaningfully.
      std::abort();
    }
    got += static_cast<size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes * 2);
  // Unsigned, so that the shift of a byte above 127 stays within the table: 0xA7 gives 10 and 7,
  // written "a7".
  for (unsigned char c : raw) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

}  // namespace vn::platform
