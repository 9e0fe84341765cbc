// The pack files of the object cache (see object_cache.h): their format, the
// packs a process has read, and what Usage and Prune see of them.
//
// A pack file is, in order:
//   "VNPACK1\n"
//   the objects' bytes, one after another
//   the index: per object its 32-byte digest, then its offset and its size
//     (8 bytes each, little-endian), sorted by digest
//   the trailer: "VNPKIDX1", the index's offset and the object count (8
//     bytes each), and the SHA-256 of the index and of those 24 bytes.
// A file that does not end in a trailer whose hash and sizes fit it is no
// pack and is not read.
#ifndef VN_CLIENT_CACHE_PACK_H_
#define VN_CLIENT_CACHE_PACK_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/objectid/objectid.h"
#include "platform/fs.h"

namespace vn::cache {

inline constexpr std::string_view kPackMagic = "VNPACK1\n";
inline constexpr std::string_view kPackSuffix = ".pack";

// One pack file as read: open, its index read and checked. The process
// keeps of each object the first 8 bytes of its digest and where its bytes
// lie: two digests that share them lead the look to the first, whose bytes
// then fail their hash and are fetched again, as a damaged object is.
// Objects are read from the file as they are asked for.
struct PackFile {
  struct Slot {
    uint64_t prefix = 0;  // the digest's first 8 bytes, big-endian
    uint32_t offset = 0;
    uint32_t size = 0;
  };
  std::string path;
  platform::File file;
  std::vector<Slot> slots;  // in the index's order
  uint64_t index_at = 0;
  // Its modification time: the last use of its objects.
  std::atomic<int64_t> used_ns{0};

  const Slot* Find(const objectid::Digest& d) const;
  // Whether the index entry of that slot holds the whole digest, read from
  // the file: a look that reads no bytes of the object needs it.
  bool Holds(const Slot& slot, const objectid::Digest& d) const;
  // Calls fn with every digest of the index, read again from the file;
  // stops early when fn answers true: whether it did.
  bool AnyDigest(const std::function<bool(const objectid::Digest&)>& fn) const;
};

// The pack at path, read and checked: null for a file that is not a whole
// pack or cannot be read.
std::shared_ptr<PackFile> OpenPack(const std::string& path);

struct PackEntry {
  objectid::Digest digest;
  uint32_t offset = 0;
  uint32_t size = 0;
};

// Writes the index and trailer of a pack whose objects end at index_at
// through write, in steps of at most a few hundred KiB: sorts the entries and
// leaves out a digest met twice. *sum receives the trailer's hash.
Status WritePackTail(std::vector<PackEntry>* entries, uint64_t index_at,
                     const std::function<Status(std::string_view)>& write,
                     objectid::Digest* sum);

// The packs one process has read, found by digest. The folder is read at the
// first look; a look that may miss an object another process packed since
// reads it again when it changed.
class PackSet {
 public:
  explicit PackSet(std::string dir) : dir_(std::move(dir)) {}

  struct Hit {
    std::shared_ptr<PackFile> pack;
    const PackFile::Slot* slot;  // one of pack's slots
  };
  std::optional<Hit> Find(const objectid::Digest& d, bool rescan);
  // A pack this process published: the next look reads the folder again.
  void Published();
  // Hides an object: one removed, or found not to hash to its name.
  void Hide(const objectid::Digest& d);
  // Forgets a pack Prune removed.
  void Forget(const std::string& path);

 private:
  std::optional<Hit> FindLocked(const objectid::Digest& d) const;
  void LoadLocked();

  std::shared_mutex mu_;
  const std::string dir_;
  bool loaded_ = false;
  bool stale_ = false;
  int64_t dir_mtime_ns_ = -1;
  std::vector<std::shared_ptr<PackFile>> packs_;
  std::set<objectid::Digest> hidden_;
};

// A file of the packs folder as Usage and Prune see it.
struct PackUse {
  std::string path;
  std::shared_ptr<PackFile> pack;  // null for a file that is no whole pack
  int64_t size = 0;
  int64_t used_ns = 0;
};

// Every pack file of dir (temporary names of a writer in progress are not
// there: packs are written elsewhere and linked in whole).
std::vector<PackUse> ListPacks(const std::string& dir);

// The touch rule for a pack whose object was used.
void TouchPack(PackFile& pack);

}  // namespace vn::cache

#endif  // VN_CLIENT_CACHE_PACK_H_
