// A directory's entries with the kind its listing records (d_type): a folder
// is known as one without a stat of its own. A file system that records no
// kind gives kUnknown, and the caller stats the entry. The listing is read
// with getdents64 straight into the caller's room.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>

#include "platform/dir_handle.h"

namespace vn::platform {

namespace {

// Room asked of each read: large enough for most folders in one call.
constexpr size_t kReadRoom = 32 * 1024;
// The least room a read is made with: well over one record (a name of 255
// bytes and the record's own fields), which getdents64 needs room for.
constexpr size_t kLeastRoom = 4 * 1024;

// The record getdents64 fills in, as the kernel lays it out.
struct KernelDirent64 {
  uint64_t d_ino;
  int64_t d_off;
  uint16_t d_reclen;
  uint8_t d_type;
  char d_name[];
};

}  // namespace

Status DirHandle::List(Listing* out) {
  std::vector<char>& bytes = out->bytes;
  out->entries.clear();
  size_t used = 0;
  for (;;) {
    // The records stay where they were read: each read goes after the
    // last, so the names are taken only once everything is read. The room
    // left after a read serves the next one (most often the read that finds
    // the end), so that a small folder's listing neither grows the buffer
    // nor copies and clears it again; a listing reused keeps its room.
    if (bytes.size() < used + kLeastRoom)
      bytes.resize(std::max(used + kReadRoom, 2 * bytes.size()));
    const ssize_t n =
        ::getdents64(fd_, bytes.data() + used, bytes.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(SysErr("readdirent", path_, errno));
    }
    if (n == 0) break;
    used += static_cast<size_t>(n);
  }
  for (size_t at = 0; at < used;) {
    const auto* e = reinterpret_cast<const KernelDirent64*>(bytes.data() + at);
    at += e->d_reclen;
    const std::string_view name(e->d_name, std::strlen(e->d_name));
    if (name == "." || name == "..") continue;
    Kind kind = Kind::kOther;
    if (e->d_type == DT_DIR) {
      kind = Kind::kDir;
    } else if (e->d_type == DT_UNKNOWN) {
      kind = Kind::kUnknown;
    }
    out->entries.push_back({name, kind});
  }
  return Ok();
}

Result<std::vector<DirHandle::Entry>> DirHandle::Entries() {
  Listing listing;
  VN_CHECK_OK(List(&listing));
  std::vector<Entry> out;
  out.reserve(listing.entries.size());
  for (const EntryView& e : listing.entries)
    out.push_back({std::string(e.name), e.kind});
  return out;
}

Result<std::vector<std::string>> DirHandle::Names() {
  if (::lseek(fd_, 0, SEEK_SET) < 0)
    return Fail(SysErr("readdirent", path_, errno));
  Listing listing;
  VN_CHECK_OK(List(&listing));
  std::vector<std::string> out;
  out.reserve(listing.entries.size());
  for (const EntryView& e : listing.entries) out.emplace_back(e.name);
  return out;
}

}  // namespace vn::platform
