// Temporary files, lock files, the atomic replacement of a file by a rename
// and the copy-on-write clone of a file's contents with a copy fallback.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fs.h"
#include "platform/fs_internal.h"

namespace vn::platform {

Result<File> CreateTemp(const std::string& dir, std::string_view prefix,
                        std::string_view suffix, mode_t mode,
                        std::string* path) {
  VN_REFUSE_NUL("open", Join(dir, std::string(prefix) + std::string(suffix)));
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
  VN_REFUSE_NUL("open", dir);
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

Status ReplaceAtomically(const std::string& path,
                         const AtomicWriteOptions& opts,
                         const std::function<Status(File&)>& fill) {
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
  // On the stack: a checkout copies many small files at once on several
  // threads, and a heap buffer of a MiB zeroed for each file cost more than
  // the copy.
  char buf[64 << 10];
  for (;;) {
    ssize_t n = ::read(src.fd(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(SysErr("read", src.name(), errno));
    }
    if (n == 0) break;
    std::string_view chunk(buf, static_cast<size_t>(n));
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

}  // namespace vn::platform
