// Open files: their reads, writes, locks and sync, the opens by intent and
// the whole-file reads built on them.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <string>
#include <utility>

#include "platform/fs.h"
#include "platform/fs_internal.h"
#include "platform/fs_read_at.h"
#include "platform/fs_unnamed.h"

namespace vn::platform {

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
  struct stat st;
  const bool sized =
      ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
  return ReadAll(sized ? static_cast<uint64_t>(st.st_size) : 0);
}

Result<std::string> File::ReadAll(uint64_t size_hint) {
  // One byte over the hint, so that a file read whole ends with a short read
  // and a read of nothing rather than a second round of growing.
  size_t want = size_hint > 0 ? static_cast<size_t>(size_hint) + 1 : 65536;
  std::string out;
  size_t have = 0;
  for (;;) {
    if (have == out.size()) {
      // The bytes past those read are only ever read into: they are left
      // as they are rather than cleared.
      const size_t grown = std::max(want, out.size() * 2);
      out.resize_and_overwrite(grown, [](char*, size_t n) { return n; });
    }
    Result<size_t> n = Read(out.data() + have, out.size() - have);
    if (!n) return Fail(n.error());
    if (*n == 0) break;
    have += *n;
  }
  out.resize(have);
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

bool File::TryLockShared() { return ::flock(fd_, LOCK_SH | LOCK_NB) == 0; }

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

Result<File> OpenWithFlags(const std::string& path, int flags, mode_t mode) {
  VN_REFUSE_NUL("open", path);
  int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  if (fd < 0) return Fail(SysErr("open", path, errno));
  return File(fd, path);
}

}  // namespace

Result<File> Open(const std::string& path, OpenIntent intent, mode_t mode) {
  return OpenWithFlags(path, OpenFlags(intent), mode);
}

Result<bool> ReadFullAt(const File& f, char* buf, size_t n, uint64_t offset) {
  size_t got = 0;
  while (got < n) {
    const ssize_t r =
        ::pread(f.fd(), buf + got, n - got, static_cast<off_t>(offset + got));
    if (r == 0) return false;
    if (r > 0) {
      got += static_cast<size_t>(r);
    } else if (errno != EINTR) {
      return Fail(SysErr("read", f.name(), errno));
    }
  }
  return true;
}

Result<File> CreateUnnamed(const std::string& dir, mode_t mode) {
  return OpenWithFlags(dir, O_TMPFILE | O_WRONLY, mode);
}

bool IsUnnamedUnsupported(const Error& e) {
  // EISDIR: a kernel that does not know the flag opened the folder itself.
  const int err = ErrnoOf(e);
  return err == EOPNOTSUPP || err == EISDIR || err == EINVAL;
}

Status LinkUnnamed(const File& f, const std::string& path) {
  VN_REFUSE_NUL("link", path);
  // The file's own descriptor names it where the kernel lets its opener do
  // so; elsewhere its /proc/self/fd entry does.
  static std::atomic<bool> by_proc{false};
  if (!by_proc.load(std::memory_order_relaxed)) {
    if (::linkat(f.fd(), "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0)
      return Ok();
    if (errno != ENOENT && errno != EPERM)
      return Fail(SysErr("link", path, errno));
  }
  const std::string self = "/proc/self/fd/" + std::to_string(f.fd());
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(),
               AT_SYMLINK_FOLLOW) != 0) {
    return Fail(SysErr("link", path, errno));
  }
  by_proc.store(true, std::memory_order_relaxed);
  return Ok();
}

Result<std::string> ReadFile(const std::string& path) {
  VN_TRY(f, Open(path, OpenIntent::kRead));
  return f.ReadAll();
}

FileBytes& FileBytes::operator=(FileBytes&& o) noexcept {
  if (this != &o) {
    Release();
    read_ = std::move(o.read_);
    map_ = std::exchange(o.map_, nullptr);
    map_size_ = std::exchange(o.map_size_, 0);
  }
  return *this;
}

void FileBytes::Release() {
  if (map_ != nullptr) {
    ::munmap(const_cast<char*>(map_), map_size_);
    map_ = nullptr;
    map_size_ = 0;
  }
  read_ = std::string();
}

Result<FileBytes> MapFile(const std::string& path) {
  // Below this a read costs about what setting up and taking down a mapping
  // does.
  constexpr int64_t kMapFrom = 256 << 10;
  VN_TRY(f, Open(path, OpenIntent::kRead));
  struct stat st;
  const bool sized = ::fstat(f.fd(), &st) == 0 && S_ISREG(st.st_mode);
  if (sized && st.st_size >= kMapFrom &&
      static_cast<uint64_t>(st.st_size) <= SIZE_MAX) {
    const auto size = static_cast<size_t>(st.st_size);
    void* m = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, f.fd(), 0);
    if (m != MAP_FAILED) {
      // No advice of sequential reading: the kernel would then let the
      // file's cached pages go sooner, and these records are read again
      // by every command.
      FileBytes out;
      out.map_ = static_cast<const char*>(m);
      out.map_size_ = size;
      return out;
    }
  }
  VN_TRY(data, f.ReadAll(sized && st.st_size > 0
                             ? static_cast<uint64_t>(st.st_size)
                             : 0));
  return FileBytes(std::move(data));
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

}  // namespace vn::platform
