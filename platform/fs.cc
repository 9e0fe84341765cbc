#include "platform/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/openat2.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "core/paths/paths.h"
#include "platform/dir_handle.h"

namespace vn::platform {
namespace {

std::atomic<bool> g_force_walk{false};
// Set once openat2 has been seen to be missing (old kernels, seccomp filters).
std::atomic<bool> g_no_openat2{false};

FileInfo FromStat(const struct stat& st) {
  FileInfo fi;
  fi.size = st.st_size;
  fi.mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000LL +
                st.st_mtim.tv_nsec;
  fi.mode = st.st_mode;
  fi.uid = st.st_uid;
  return fi;
}

std::string Display(const std::string& root, std::string_view rel) {
  if (rel.empty() || rel == ".") return root;
  return Join(root, rel);
}

}  // namespace

bool FileInfo::IsRegular() const { return S_ISREG(mode); }
bool FileInfo::IsDir() const { return S_ISDIR(mode); }
bool FileInfo::IsSymlink() const { return S_ISLNK(mode); }

Error SysErr(std::string_view op, std::string_view path, int err) {
  Error e = ErrnoError(op, path, err);
  e.With(std::make_shared<const ErrnoDetail>(err));
  return e;
}

int ErrnoOf(const Error& e) {
  const auto* d = e.As<ErrnoDetail>();
  return d == nullptr ? 0 : d->err;
}

bool IsNotExist(const Error& e) {
  return ErrnoOf(e) == ENOENT || e.Is(kErrFileNotExist);
}
bool IsExist(const Error& e) { return ErrnoOf(e) == EEXIST; }

File& File::operator=(File&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    name_ = std::move(o.name_);
    fd_ = o.Release();
  }
  return *this;
}

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

int File::Release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

Status File::WriteAll(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(SysErr("write", name_, errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Ok();
}

Result<size_t> File::Read(char* buf, size_t n) {
  for (;;) {
    ssize_t r = ::read(fd_, buf, n);
    if (r >= 0) return static_cast<size_t>(r);
    if (errno != EINTR) return Fail(SysErr("read", name_, errno));
  }
}

Result<std::string> File::ReadAll() {
  std::string out;
  struct stat st;
  if (::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    out.reserve(static_cast<size_t>(st.st_size));
  }
  char buf[65536];
  for (;;) {
    VN_TRY(n, Read(buf, sizeof buf));
    if (n == 0) break;
    out.append(buf, n);
  }
  return out;
}

Status File::Rewind() {
  if (::lseek(fd_, 0, SEEK_SET) < 0) return Fail(SysErr("seek", name_, errno));
  return Ok();
}

Status File::Truncate(uint64_t size) {
  if (::ftruncate(fd_, static_cast<off_t>(size)) != 0)
    return Fail(SysErr("truncate", name_, errno));
  return Ok();
}

bool File::TryLockExclusive() { return ::flock(fd_, LOCK_EX | LOCK_NB) == 0; }

Status File::LockShared() {
  while (::flock(fd_, LOCK_SH) != 0) {
    if (errno != EINTR) return Fail(SysErr("flock", name_, errno));
  }
  return Ok();
}

Status File::Chmod(mode_t mode) {
  if (::fchmod(fd_, mode) != 0) return Fail(SysErr("chmod", name_, errno));
  return Ok();
}

Status File::Sync() {
  if (::fsync(fd_) != 0) return Fail(SysErr("sync", name_, errno));
  return Ok();
}

Result<FileInfo> File::Info() const {
  struct stat st;
  if (::fstat(fd_, &st) != 0) return Fail(SysErr("stat", name_, errno));
  return FromStat(st);
}

Status File::Close() {
  if (fd_ < 0) return Ok();
  int fd = Release();
  if (::close(fd) != 0 && errno != EINTR)
    return Fail(SysErr("close", name_, errno));
  return Ok();
}

namespace {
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
    case OpenIntent::kCreateNew:
      return O_WRONLY | O_CREAT | O_EXCL;
    case OpenIntent::kAppend:
      return O_WRONLY | O_APPEND | O_CREAT;
    case OpenIntent::kAppendExisting:
      return O_WRONLY | O_APPEND;
    case OpenIntent::kEnsure:
      return O_WRONLY | O_CREAT;
  }
  return O_RDONLY;
}

Result<File> OpenWithFlags(const std::string& path, int flags, mode_t mode) {
  int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  if (fd < 0) return Fail(SysErr("open", path, errno));
  return File(fd, path);
}
}  // namespace

Result<File> Open(const std::string& path, OpenIntent intent, mode_t mode) {
  return OpenWithFlags(path, OpenFlags(intent), mode);
}

Result<std::string> ReadFile(const std::string& path) {
  VN_TRY(f, Open(path, OpenIntent::kRead));
  return f.ReadAll();
}

Result<std::string> ReadRegularFile(const std::string& path) {
  // O_NONBLOCK keeps the open of a named pipe from waiting for a writer; it
  // has no effect on reading a regular file.
  VN_TRY(f, OpenWithFlags(path, O_RDONLY | O_NONBLOCK, 0));
  struct stat st;
  if (::fstat(f.fd(), &st) != 0) return Fail(SysErr("stat", path, errno));
  if (!S_ISREG(st.st_mode))
    return Fail("read " + path + ": not a regular file");
  return f.ReadAll();
}

namespace {

// The calls behind the path functions and DirHandle alike: name is taken
// relative to the directory fd (AT_FDCWD for a plain path, dir null). Errors
// name the entry's whole path, joined only then: a walk stats every entry.
std::string Shown(const std::string* dir, const std::string& name) {
  return dir == nullptr ? name : Join(*dir, name);
}

Result<FileInfo> StatAt(int fd, const std::string& name, bool follow,
                        const std::string* dir) {
  struct stat st;
  if (::fstatat(fd, name.c_str(), &st, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0)
    return Fail(SysErr(follow ? "stat" : "lstat", Shown(dir, name), errno));
  return FromStat(st);
}

Result<std::string> ReadlinkAt(int fd, const std::string& name,
                               const std::string* dir) {
  std::string buf(256, '\0');
  for (;;) {
    ssize_t n = ::readlinkat(fd, name.c_str(), buf.data(), buf.size());
    if (n < 0) return Fail(SysErr("readlink", Shown(dir, name), errno));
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

Status MkdirAll(const std::string& path, mode_t mode) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Ok();
    return Fail(SysErr("mkdir", path, ENOTDIR));
  }
  std::string parent = Dir(path);
  if (parent != path && parent != "." && parent != "/") {
    VN_CHECK_OK(MkdirAll(parent, mode));
  }
  if (::mkdir(path.c_str(), mode) != 0) {
    int err = errno;
    if (err == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      return Ok();
    return Fail(SysErr("mkdir", path, err));
  }
  return Ok();
}

Status Chmod(const std::string& path, mode_t mode) {
  if (::chmod(path.c_str(), mode) != 0)
    return Fail(SysErr("chmod", path, errno));
  return Ok();
}

Status Remove(const std::string& path) {
  if (::unlink(path.c_str()) == 0) return Ok();
  int err = errno;
  if (err == EISDIR || err == EPERM) {
    if (::rmdir(path.c_str()) == 0) return Ok();
    if (errno != ENOTDIR) err = errno;
  }
  return Fail(SysErr("remove", path, err));
}

Status Rename(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    return Fail(SysErr("rename", from + " " + to, errno));
  }
  return Ok();
}

Status SetTimes(const std::string& path, int64_t atime_ns, int64_t mtime_ns) {
  struct timespec ts[2];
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
  if (::utimensat(AT_FDCWD, path.c_str(), nullptr, 0) != 0) {
    return Fail(SysErr("chtimes", path, errno));
  }
  return Ok();
}

Result<std::vector<std::string>> ReadDirNames(const std::string& path) {
  DIR* d = ::opendir(path.c_str());
  if (d == nullptr) return Fail(SysErr("open", path, errno));
  auto names = ListNames(d, path);
  ::closedir(d);
  return names;
}

Result<DirHandle> DirHandle::Open(const std::string& path) {
  DirHandle h;
  h.path_ = path;
  DIR* d = ::opendir(path.c_str());
  if (d == nullptr) return Fail(SysErr("open", path, errno));
  h.dir_ = d;
  return h;
}

DirHandle::DirHandle(DirHandle&& o) noexcept
    : dir_(o.dir_), path_(std::move(o.path_)) {
  o.dir_ = nullptr;
}

DirHandle& DirHandle::operator=(DirHandle&& o) noexcept {
  if (this != &o) {
    if (dir_ != nullptr) ::closedir(static_cast<DIR*>(dir_));
    dir_ = o.dir_;
    path_ = std::move(o.path_);
    o.dir_ = nullptr;
  }
  return *this;
}

DirHandle::~DirHandle() {
  if (dir_ != nullptr) ::closedir(static_cast<DIR*>(dir_));
}

Result<std::vector<std::string>> DirHandle::Names() {
  DIR* d = static_cast<DIR*>(dir_);
  ::rewinddir(d);
  return ListNames(d, path_);
}

Result<FileInfo> DirHandle::Lstat(std::string_view rel) const {
  return StatAt(::dirfd(static_cast<DIR*>(dir_)), std::string(rel), false,
                &path_);
}

Result<FileInfo> DirHandle::Stat(std::string_view rel) const {
  return StatAt(::dirfd(static_cast<DIR*>(dir_)), std::string(rel), true,
                &path_);
}

Result<std::string> DirHandle::Readlink(std::string_view rel) const {
  return ReadlinkAt(::dirfd(static_cast<DIR*>(dir_)), std::string(rel),
                    &path_);
}

Result<std::string> Readlink(const std::string& path) {
  return ReadlinkAt(AT_FDCWD, path, nullptr);
}

Status Symlink(const std::string& target, const std::string& link) {
  if (::symlink(target.c_str(), link.c_str()) != 0) {
    return Fail(SysErr("symlink", target + " " + link, errno));
  }
  return Ok();
}

Result<std::string> Realpath(const std::string& path) {
  char* r = ::realpath(path.c_str(), nullptr);
  if (r == nullptr) return Fail(SysErr("realpath", path, errno));
  std::string out(r);
  std::free(r);
  return out;
}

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
  return paths::Clean(path.substr(0, i + 1));
}

std::string Base(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path.empty()) return ".";
  size_t i = path.rfind('/');
  if (i != std::string_view::npos && path.size() > 1) path.remove_prefix(i + 1);
  return std::string(path);
}

std::string Join(std::string_view a, std::string_view b) {
  if (a.empty()) return paths::Clean(b);
  if (b.empty()) return paths::Clean(a);
  std::string s(a);
  s += '/';
  s += b;
  return paths::Clean(s);
}

std::string RandomHex(size_t bytes) {
  std::string raw(bytes, '\0');
  size_t got = 0;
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
  for (unsigned char c : raw) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

Result<File> CreateTemp(const std::string& dir, std::string_view prefix,
                        std::string_view suffix, mode_t mode,
                        std::string* path) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string p =
        Join(dir, std::string(prefix) + RandomHex(8) + std::string(suffix));
    int fd = ::open(p.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) {
      *path = p;
      return File(fd, std::move(p));
    }
    if (errno != EEXIST) return Fail(SysErr("open", p, errno));
  }
  return Fail(SysErr("createtemp", dir, EEXIST));
}

Result<File> LockFile(const std::string& path, mode_t mode) {
  VN_TRY(f, Open(path, OpenIntent::kReadWriteEnsure, mode));
  while (::flock(f.fd(), LOCK_EX) != 0) {
    if (errno != EINTR) return Fail(SysErr("flock", path, errno));
  }
  return f;
}

Status SyncDir(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Fail(SysErr("open", dir, errno));
  int rc = ::fsync(fd);
  int err = errno;
  ::close(fd);
  // Some file systems cannot flush directories; the rename itself has happened.
  if (rc != 0 && err != EINVAL && err != EROFS)
    return Fail(SysErr("sync", dir, err));
  return Ok();
}

namespace {

// Writes a temporary file with fill, then renames it over path.
template <typename Fill>
Status ReplaceAtomically(const std::string& path,
                         const AtomicWriteOptions& opts, Fill fill) {
  const std::string dir = Dir(path);
  if (opts.dir_mode != 0) VN_CHECK_OK(MkdirAll(dir, opts.dir_mode));
  std::string prefix = opts.temp_prefix;
  if (prefix.empty()) {
    // Built by appends: GCC 12 warns falsely about "." + string at -O3.
    prefix.append(".").append(Base(path)).append(".tmp-");
  }
  std::string tmp;
  VN_TRY(f, CreateTemp(dir, prefix, opts.temp_suffix, 0600, &tmp));
  auto fail = [&](Error e) -> Status {
    f.Close();
    ::unlink(tmp.c_str());
    return Fail(std::move(e));
  };
  if (auto s = fill(f); !s) return fail(s.error().Wrap("write " + tmp));
  if (auto s = f.Chmod(opts.mode); !s)
    return fail(s.error().Wrap("chmod " + tmp));
  if (opts.sync) {
    if (auto s = f.Sync(); !s) return fail(s.error().Wrap("sync " + tmp));
  }
  if (auto s = f.Close(); !s) return fail(s.error().Wrap("close " + tmp));
  if (opts.chmod_by_name) {
    if (auto s = Chmod(tmp, opts.mode); !s) return fail(s.error());
  }
  if (auto s = Rename(tmp, path); !s) return fail(s.error());
  return opts.sync ? SyncDir(dir) : Ok();
}

}  // namespace

Status WriteFileAtomic(const std::string& path, std::string_view data,
                       const AtomicWriteOptions& opts) {
  return ReplaceAtomically(path, opts,
                           [&](File& f) { return f.WriteAll(data); });
}

Status CopyFileAtomic(const std::string& src, const std::string& path,
                      const AtomicWriteOptions& opts) {
  VN_TRY(in, Open(src, OpenIntent::kRead));
  return ReplaceAtomically(path, opts, [&](File& f) -> Status {
    VN_TRY(cloned, CloneOrCopy(in, f, opts.clone));
    (void)cloned;
    return Ok();
  });
}

Result<bool> CloneOrCopy(const File& src, const File& dst, bool allow_clone) {
  if (allow_clone && ::ioctl(dst.fd(), FICLONE, src.fd()) == 0) return true;
  // A plain copy: copy_file_range could share extents on some file systems,
  // which a caller that asked for no clone does not want.
  std::string buf(1 << 20, '\0');
  for (;;) {
    ssize_t n = ::read(src.fd(), buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(SysErr("read", src.name(), errno));
    }
    if (n == 0) break;
    std::string_view chunk(buf.data(), static_cast<size_t>(n));
    while (!chunk.empty()) {
      ssize_t w = ::write(dst.fd(), chunk.data(), chunk.size());
      if (w < 0) {
        if (errno == EINTR) continue;
        return Fail(SysErr("write", dst.name(), errno));
      }
      chunk.remove_prefix(static_cast<size_t>(w));
    }
  }
  return false;
}

// ---- RootDir ----

namespace testing {
void ForceOpenatWalk(bool on) { g_force_walk = on; }
}  // namespace testing

Result<RootDir> RootDir::Open(const std::string& path) {
  int fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Fail(SysErr("open", path, errno));
  RootDir r;
  r.path_ = path;
  r.dir_ = File(fd, path);
  return r;
}

Status RootDir::Close() { return dir_.Close(); }

Result<File> RootDir::Resolve(std::string_view rel, int flags,
                              mode_t mode) const {
  const std::string shown = Display(path_, rel);
  if (!rel.empty() && rel.front() == '/') {
    return Fail(SysErr("open", shown, EXDEV).Wrap("path escapes from parent"));
  }
  std::string r = rel.empty() ? "." : std::string(rel);
  if (!g_force_walk && !g_no_openat2) {
    struct open_how how;
    std::memset(&how, 0, sizeof how);
    how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
    how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
    for (;;) {
      long fd = ::syscall(SYS_openat2, dir_.fd(), r.c_str(), &how, sizeof how);
      if (fd >= 0) return File(static_cast<int>(fd), shown);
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
  std::string_view s = r;
  while (!s.empty()) {
    size_t j = s.find('/');
    std::string_view seg = s.substr(0, j);
    s = j == std::string_view::npos ? std::string_view() : s.substr(j + 1);
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") return Fail(SysErr("open", shown, EXDEV));
    parts.push_back(seg);
  }
  int cur = ::openat(dir_.fd(), ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (cur < 0) return Fail(SysErr("open", shown, errno));
  File cur_file(cur);
  if (parts.empty()) {
    int fd = ::openat(dir_.fd(), ".", flags | O_CLOEXEC, mode);
    if (fd < 0) return Fail(SysErr("open", shown, errno));
    return File(fd, shown);
  }
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    std::string seg(parts[i]);
    int fd = ::openat(cur_file.fd(), seg.c_str(),
                      O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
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

Result<File> RootDir::OpenParent(std::string_view rel,
                                 std::string* name) const {
  while (!rel.empty() && rel.back() == '/') rel.remove_suffix(1);
  size_t i = rel.rfind('/');
  std::string_view parent =
      i == std::string_view::npos ? std::string_view() : rel.substr(0, i);
  std::string_view last = i == std::string_view::npos ? rel : rel.substr(i + 1);
  if (last.empty() || last == "." || last == "..") {
    return Fail(
        SysErr("open", Display(path_, rel), last == ".." ? EXDEV : EINVAL));
  }
  *name = std::string(last);
  return Resolve(parent, O_PATH | O_DIRECTORY, 0);
}

Result<FileInfo> RootDir::Lstat(std::string_view rel) const {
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
  if (err == EISDIR || err == EPERM) {
    if (::unlinkat(parent.fd(), name.c_str(), AT_REMOVEDIR) == 0) return Ok();
    if (errno != ENOTDIR) err = errno;
  }
  return Fail(SysErr("remove", Display(path_, rel), err));
}

Status RootDir::Symlink(std::string_view target, std::string_view rel) const {
  std::string name;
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
    if (static_cast<size_t>(n) < buf.size()) {
      buf.resize(static_cast<size_t>(n));
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
}

}  // namespace vn::platform
