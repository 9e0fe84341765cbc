// File-system operations of the program: whole-file reads, atomic replacement
// of metadata files, directory creation, stat helpers, copy-on-write clones
// with a copy fallback, and directory handles confined to a root that neither
// ".." nor a symbolic link can leave.
#ifndef VN_PLATFORM_FS_H_
#define VN_PLATFORM_FS_H_

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"

namespace vn::platform {

// What a stat call reports, in the units the program stores.
struct FileInfo {
  int64_t size = 0;
  int64_t mtime_ns = 0;  // modification time, nanoseconds since the Unix epoch
  uint32_t mode = 0;     // st_mode: type and permission bits
  uint32_t uid = 0;      // the owner's user id
  uint64_t dev = 0;      // the device and inode: equal for the same file
  uint64_t ino = 0;

  bool IsRegular() const;
  bool IsDir() const;
  bool IsSymlink() const;
  uint32_t Perm() const { return mode & 07777; }
};

// The errno behind a failure of this package, found anywhere along the chain.
struct ErrnoDetail : ErrorDetail {
  explicit ErrnoDetail(int e) : err(e) {}
  int err;
};
// An error "op path: text" carrying the errno as an ErrnoDetail.
Error SysErr(std::string_view op, std::string_view path, int err);
// The errno of a failure, or 0 when it carries none.
int ErrnoOf(const Error& e);
// True for the error of an operation on a path that does not exist (ENOENT).
bool IsNotExist(const Error& e);
// True for the error of creating what already exists (EEXIST).
bool IsExist(const Error& e);

Result<std::string> ReadFile(const std::string& path);
// Like ReadFile, but anything other than a regular file (a named pipe, a
// device, a directory) fails at once with "read PATH: not a regular file"
// instead of blocking or reading without end.
Result<std::string> ReadRegularFile(const std::string& path);

// A file's bytes as read-only memory: a large regular file is mapped from the
// page cache, so that reading it neither copies it nor faults in a fresh
// buffer page by page; a small one (or one that cannot be mapped) is read.
// For the records the program replaces only by renaming a new file over
// them: a file cut short by another program while mapped ends the process
// (the kernel's SIGBUS), as it does any reader of a mapped file.
class FileBytes {
 public:
  FileBytes() = default;
  explicit FileBytes(std::string read) : read_(std::move(read)) {}
  FileBytes(FileBytes&& o) noexcept { *this = std::move(o); }
  FileBytes& operator=(FileBytes&& o) noexcept;
  FileBytes(const FileBytes&) = delete;
  FileBytes& operator=(const FileBytes&) = delete;
  ~FileBytes() { Release(); }

  std::string_view view() const {
    return map_ != nullptr ? std::string_view(map_, map_size_)
                           : std::string_view(read_);
  }
  // Lets go of the bytes; view() is empty after.
  void Release();

 private:
  friend Result<FileBytes> MapFile(const std::string& path);
  std::string read_;
  const char* map_ = nullptr;
  size_t map_size_ = 0;
};
// The file at path as FileBytes; fails as ReadFile fails.
Result<FileBytes> MapFile(const std::string& path);

Result<FileInfo> Stat(const std::string& path);   // follows symbolic links
Result<FileInfo> Lstat(const std::string& path);  // does not
// Creates the directory and its missing parents with the mode (umask applies,
// as for mkdir -p); an existing directory is no error.
Status MkdirAll(const std::string& path, mode_t mode);
// Creates the one directory (umask applies); a missing parent fails as does
// not exist, anything already at path as exists.
Status Mkdir(const std::string& path, mode_t mode);
Status Chmod(const std::string& path, mode_t mode);
// Removes a file or an empty directory.
Status Remove(const std::string& path);
Status Rename(const std::string& from, const std::string& to);
// Renames from to to only when to does not exist (EEXIST otherwise), as one
// step: no other process ever sees to half written or replaced.
Status RenameNoReplace(const std::string& from, const std::string& to);
// Sets the access and modification times (nanoseconds since the epoch).
Status SetTimes(const std::string& path, int64_t atime_ns, int64_t mtime_ns);
// Sets both times to now.
Status Touch(const std::string& path);
// The names in a directory, without "." and "..", in no particular order.
Result<std::vector<std::string>> ReadDirNames(const std::string& path);
Result<std::string> Readlink(const std::string& path);
Status Symlink(const std::string& target, const std::string& link);
Result<std::string> Realpath(const std::string& path);
// The absolute form of path against the process's working directory, cleaned
// lexically (no link is resolved).
Result<std::string> Absolute(const std::string& path);
// Lexical helpers on "/"-separated paths.
std::string Dir(
    std::string_view path);  // "a/b" -> "a", "b" -> ".", "/a" -> "/"
std::string Base(std::string_view path);  // last element
std::string Join(std::string_view a, std::string_view b);
// Random lower-case hex digits from the kernel's random source (2 per byte).
std::string RandomHex(size_t bytes);

// An open file descriptor, closed when dropped.
class File {
 public:
  File() = default;
  explicit File(int fd, std::string name = "")
      : fd_(fd), name_(std::move(name)) {}
  File(File&& o) noexcept : fd_(o.fd_), name_(std::move(o.name_)) {
    o.fd_ = -1;
  }
  File& operator=(File&& o) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  int fd() const { return fd_; }
  const std::string& name() const { return name_; }
  bool valid() const { return fd_ >= 0; }
  int Release();

  Status WriteAll(std::string_view data);
  Result<std::string> ReadAll();
  // The same for a caller that has just looked at the file: size_hint is the
  // size it saw (0 when unknown), so the file is not looked at again. The
  // bytes are read straight into the result, to the end whatever the hint.
  Result<std::string> ReadAll(uint64_t size_hint);
  // Reads up to n bytes; 0 at the end of the file.
  Result<size_t> Read(char* buf, size_t n);
  // Moves the file offset back to the start.
  Status Rewind();
  // Cuts or extends the file to size bytes.
  Status Truncate(uint64_t size);
  // Advisory locks (flock) between processes, held until the file is closed
  // or another lock call replaces them. TryLockExclusive never waits and
  // gives whether the exclusive lock was granted; LockShared waits for a
  // shared lock, and turns an exclusive lock this file holds into a shared one.
  // TryLockShared never waits either.
  bool TryLockExclusive();
  bool TryLockShared();
  Status LockShared();
  Status Chmod(mode_t mode);
  Status Sync();
  Result<FileInfo> Info() const;
  Status Close();

 private:
  int fd_ = -1;
  std::string name_;  // for messages
};

// What a file is opened for. The descriptor never survives an exec.
enum class OpenIntent {
  kRead,             // an existing file, read only
  kReadWrite,        // an existing file, read and written in place
  kReadWriteEnsure,  // read and written in place; created when missing
  kReplace,    // written from the start: created, or emptied when it exists
  kCreateNew,  // written; created, failing with EEXIST when it exists
  kAppend,     // written at the end; created when missing
  kAppendExisting,  // an existing file, written at the end
  kEnsure,          // written in place; created when missing, contents kept
};

// Opens path for the intent; mode is that of a file the open creates.
Result<File> Open(const std::string& path, OpenIntent intent,
                  mode_t mode = 0644);

// Creates a new file in dir named prefix + random + suffix, exclusively, with
// the mode. The chosen path is stored in *path.
Result<File> CreateTemp(const std::string& dir, std::string_view prefix,
                        std::string_view suffix, mode_t mode,
                        std::string* path);

// Creates a new folder (mode 0700) in dir whose name is pattern with its last
// "*" replaced by random digits (appended when there is none), and gives its
// path.
Result<std::string> MkdirTemp(const std::string& dir, std::string_view pattern);

struct AtomicWriteOptions {
  mode_t mode = 0644;
  // Mode of missing parent directories; 0 means the file's directory must
  // exist.
  mode_t dir_mode = 0;
  // Temporary name: prefix + random digits + suffix, in the target's directory.
  // An empty prefix means "." + the target's base name + ".tmp-".
  std::string temp_prefix;
  std::string temp_suffix;
  // Set the mode again by name after closing (for file systems whose fchmod is
  // lax).
  bool chmod_by_name = false;
  // Flush the file and its directory to stable storage. Only caches whose loss
  // costs nothing but time turn this off.
  bool sync = true;
  // CopyFileAtomic: share the source's extents where the file system can.
  bool clone = true;
};

// Replaces path with what fill writes into a temporary file in the same
// directory: the file is given the mode, flushed to stable storage, and
// renamed over the target; the directory is flushed after the rename so the
// new name survives a crash. On failure (fill's included) the temporary file
// is removed and the old file is untouched.
Status ReplaceAtomically(const std::string& path,
                         const AtomicWriteOptions& opts,
                         const std::function<Status(File&)>& fill);
// ReplaceAtomically with data as the contents.
Status WriteFileAtomic(const std::string& path, std::string_view data,
                       const AtomicWriteOptions& opts);
// As WriteFileAtomic with the bytes of the file src, cloned where the file
// system can share extents and opts.clone allows it, else copied.
Status CopyFileAtomic(const std::string& src, const std::string& path,
                      const AtomicWriteOptions& opts);
// Flushes a directory's entries to stable storage.
Status SyncDir(const std::string& dir);

// Takes an exclusive advisory lock (flock) on the lock file at path, created
// with the mode when missing, waiting until it is granted. The lock is held
// while the returned file stays open. Files replaced by a rename are guarded
// by a lock file beside them, since a lock on the replaced file itself would
// stay with its old contents.
Result<File> LockFile(const std::string& path, mode_t mode);

// Makes dst's content that of src: a copy-on-write clone (FICLONE) when allowed
// and supported, else a byte copy from src's current offset. Gives whether a
// clone was made. dst must be empty and writable.
Result<bool> CloneOrCopy(const File& src, const File& dst, bool allow_clone);

// A directory handle through which every path is resolved below the directory:
// absolute paths, ".." that would leave it and symbolic links on the way are
// refused. Paths are relative, "/"-separated. Uses
// openat2(RESOLVE_BENEATH|RESOLVE_NO_SYMLINKS) and falls back, on kernels
// without it, to a walk of openat(O_NOFOLLOW) per component.
class RootDir {
 public:
  static Result<RootDir> Open(const std::string& path);

  RootDir() = default;
  RootDir(RootDir&&) noexcept = default;
  RootDir& operator=(RootDir&&) noexcept = default;

  const std::string& path() const { return path_; }
  bool valid() const { return dir_.valid(); }

  // Information of the entry at rel without following a link there. "" or "."
  // is the root itself.
  Result<FileInfo> Lstat(std::string_view rel) const;
  Status Mkdir(std::string_view rel, mode_t mode) const;
  // Opens rel for the intent; a symbolic link at rel itself is refused
  // (ELOOP).
  Result<File> OpenFile(std::string_view rel, OpenIntent intent,
                        mode_t mode = 0644) const;
  // Removes the file or link at rel (never a link's target).
  Status Remove(std::string_view rel) const;
  Status Symlink(std::string_view target, std::string_view rel) const;
  Result<std::string> Readlink(std::string_view rel) const;
  // Renames the entry at from to to, both below the root, replacing a file or
  // link at to: an atomic replacement when both are in one folder.
  Status Rename(std::string_view from, std::string_view to) const;
  // The same, only while nothing is at to (EEXIST otherwise), in one step
  // (renameat2's RENAME_NOREPLACE).
  Status RenameNoReplace(std::string_view from, std::string_view to) const;
  // Swaps the entries at a and b, both below the root and both present, in
  // one step (renameat2's RENAME_EXCHANGE).
  Status Exchange(std::string_view a, std::string_view b) const;
  // A file system (or kernel) that takes neither of the two fails them with
  // EINVAL or ENOSYS.
  Status Close();

 private:
  // Opens the directory holding rel's last element; *name receives that
  // element.
  Result<File> OpenParent(std::string_view rel, std::string* name) const;
  Status RenameWith(std::string_view from, std::string_view to,
                    unsigned flags) const;
  Result<File> Resolve(std::string_view rel, int flags, mode_t mode) const;

  std::string path_;
  File dir_;
};

namespace testing {
// Makes RootDir take the per-component walk even where openat2 exists.
void ForceOpenatWalk(bool on);
}  // namespace testing

}  // namespace vn::platform

#endif  // VN_PLATFORM_FS_H_
