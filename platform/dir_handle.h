// A directory handle for walks: one open directory whose names are listed
// and whose entries are stat'ed by name relative to it, so the kernel does not
// resolve the directory's path again for every entry.
#ifndef VN_PLATFORM_DIR_HANDLE_H_
#define VN_PLATFORM_DIR_HANDLE_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "platform/fs.h"

namespace vn::platform {

// Errors name the full path of the entry.
class DirHandle {
 public:
  // Opens the directory itself, with no stat of it and no buffer of its own
  // (listings read into the caller's).
  static Result<DirHandle> Open(const std::string& path);

  // The same for a folder that must be one itself: a link at path is not
  // followed, and anything but a folder there fails like a missing one,
  // with ENOTDIR or ELOOP (NotAFolder). This tells a folder from the rest
  // without a stat of its own. The handle only looks names up in the folder
  // (their stat, a link's target, a subfolder's open), which needs no
  // opening for reading: the kernel opens and closes it for less. It cannot
  // be listed.
  static Result<DirHandle> OpenFolder(const std::string& path);
  // Whether an error of OpenFolder says that nothing stands at the path, or
  // something other than a folder (a file, a link).
  static bool NotAFolder(const Error& e);
  // Open (or OpenFolder, when folder_only) of the entry at the end of path,
  // through the handle on the folder that holds it: the kernel looks up one
  // name instead of the whole path. The name is path's last name_size
  // bytes, which must name an entry of parent (no "/").
  static Result<DirHandle> OpenIn(const DirHandle& parent,
                                  const std::string& path, size_t name_size,
                                  bool folder_only);

  DirHandle() = default;
  DirHandle(DirHandle&& o) noexcept;
  DirHandle& operator=(DirHandle&& o) noexcept;
  DirHandle(const DirHandle&) = delete;
  DirHandle& operator=(const DirHandle&) = delete;
  ~DirHandle();

  // The names in the directory, without "." and "..", in no particular order.
  Result<std::vector<std::string>> Names();
  // The same with each entry's kind as the directory itself records it,
  // which spares a walk the stat of a folder (dir_entries.cc). Lists what a
  // handle not yet read holds; read once.
  enum class Kind : uint8_t { kUnknown, kDir, kOther };
  struct Entry {
    std::string name;
    Kind kind = Kind::kUnknown;
  };
  Result<std::vector<Entry>> Entries();

  // A listing read into room the caller keeps from directory to directory:
  // once the room has grown to the largest directory's size, listing one
  // allocates nothing. Each name views the listing's bytes, ends in a NUL
  // there, and lives until the listing is read into again.
  struct EntryView {
    std::string_view name;
    Kind kind = Kind::kUnknown;
  };
  struct Listing {
    std::vector<char> bytes;
    std::vector<EntryView> entries;  // in no particular order
  };
  // Lists what a handle not yet read holds into *out; read once.
  Status List(Listing* out);

  // rel is relative to the directory and may hold "/"; Lstat does not follow
  // a link at rel itself, Stat does.
  Result<FileInfo> Lstat(std::string_view rel) const;
  Result<FileInfo> Stat(std::string_view rel) const;
  Result<std::string> Readlink(std::string_view rel) const;
  // Lstat of an entry of a listing of this handle, whose name needs no copy.
  Result<FileInfo> Lstat(const EntryView& entry) const;
  // Lstat of a name that ends in a NUL and holds no other (the caller has
  // looked), which needs no copy either.
  Result<FileInfo> LstatZ(const char* name_z) const;

 private:
  int fd_ = -1;
  std::string path_;
};

}  // namespace vn::platform

#endif  // VN_PLATFORM_DIR_HANDLE_H_
