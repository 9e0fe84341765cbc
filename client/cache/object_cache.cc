// The object cache's layout and reads: the paths of objects by hash, the
// look-ups and reads that renew an object's times when it is used, the
// removal of objects and the helpers the puts (put.cc) and the prune
// (prune.cc) share.
#include "client/cache/object_cache.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>

#include "client/cache/pack.h"
#include "core/encoding/quote.h"
#include "core/encoding/utf8.h"
#include "platform/env.h"

namespace vn::cache {
namespace {

// One hour: 3600 * 10^9 = 3.6 * 10^12 ns, too large for a 32-bit int, hence the int64_t operand.
constexpr int64_t kTouchAfterNs = int64_t{3600} * 1000000000;

}  // namespace

namespace internal {

// The tick of system_clock is left to the standard library, so the cast fixes the unit to the one
// of FileInfo::mtime_ns, which Touch subtracts.
int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

void Touch(const std::string& path, const platform::FileInfo& info) {
  int64_t now = NowNs();
  // A file used 59 minutes ago keeps its times, one used 60 minutes ago gets new ones. A
  // modification time in the future gives a negative age and is left alone.
  if (now - info.mtime_ns >= kTouchAfterNs)
    (void)platform::SetTimes(path, now, now);
}

Status RemoveCacheFile(const std::string& path) {
  auto s = platform::Remove(path);
  if (s) return s;
  int err = platform::ErrnoOf(s.error());
  // Only a refusal for lack of permission is worth a second try; a missing file comes back as
  // such, and ObjectCache::Remove counts that as done.
  if (err != EACCES && err != EPERM) return s;
  (void)platform::Chmod(path, 0600);
  return platform::Remove(path);
}

bool IsShardDirRaceErr(const Error& e) {
  int err = platform::ErrnoOf(e);
  // EEXIST too: making a folder fails so when another process removes it
  // between the mkdir that found it and the look that would confirm it.
  return platform::IsNotExist(e) || err == EINVAL || err == EACCES ||
         err == EPERM || err == EEXIST;
}

int ShardWorkers(int n) {
  if (n <= 1) return 1;
  // The lower bound wins over n: 2 items give 4 workers, so a walk can have more workers than
  // items. With 100 items, 8 processors give 8 workers and 32 give 16.
  return std::clamp(std::min(n, platform::AvailableCPUs()), 4, 16);
}

}  // namespace internal

// The digest is a view into the caller's text and lives no longer than it. Upper-case digits are
// refused rather than folded, so an object has one spelling and one path.
Result<std::string_view> ParseSHA256Digest(std::string_view hash) {
  size_t colon = hash.find(':');
  bool ok =
      colon != std::string_view::npos && hash.substr(0, colon) == "sha256";
  std::string_view digest = ok ? hash.substr(colon + 1) : std::string_view();
  ok = ok && digest.size() == 64;
  for (size_t i = 0; ok && i < digest.size(); ++i)
    ok = internal::IsHexDigit(digest[i]);
  if (!ok) {
    return Fail(kErrInvalidArgument,
                "invalid content hash " + encoding::Quote(hash));
  }
  return digest;
}

std::string RootOf(const ObjectCache* cache) {
  return cache == nullptr ? std::string() : cache->Root();
}

// Members are initialised in the order the header declares them. packs_ reads objects_dir_, so it
// must stay declared after it.
ObjectCache::ObjectCache(std::string root)
    : root_(std::move(root)),
      objects_dir_(platform::Join(platform::Join(root_, "objects"), "sha256")),
      tmp_dir_(platform::Join(root_, "tmp")),
      packs_(std::make_unique<PackSet>(platform::Join(objects_dir_, "packs"))) {
}

// Defined here, where pack.h is included: the header only declares PackSet, and unique_ptr needs
// the complete type to delete it.
ObjectCache::~ObjectCache() = default;

Result<std::shared_ptr<ObjectCache>> ObjectCache::New(std::string root) {
  if (root.empty()) return Fail("client object cache root is required");
  std::shared_ptr<ObjectCache> c(new ObjectCache(std::move(root)));
  VN_CHECK_OK(c->EnsureDir());
  // Looked for only after EnsureDir, which makes the mark of a new cache; an earlier look would
  // take that cache for a two-level one.
  c->two_level_ =
      !platform::Lstat(platform::Join(c->root_, std::string(kFanoutMark)));
  return c;
}

std::string ObjectCache::DefaultRoot(std::string_view home,
                                     const GetenvFunc& getenv) {
  auto get = [&](std::string_view name) {
    return getenv ? getenv(name) : platform::Getenv(name);
  };
  for (std::string_view name :
       {"VN_CLIENT_CACHE_DIR", "VORNWELL_CLIENT_CACHE_DIR"}) {
    std::string v = get(name);
    std::string_view t = encoding::TrimSpace(v);
    if (!t.empty()) return std::string(t);
  }
  if (!home.empty()) {
    return platform::Join(platform::Join(home, ".cache"), "vornwell");
  }
  // Passing get on keeps this look-up in the caller's environment too, so a run with its own
  // variables does not pick up the process's cache folder.
  if (auto dir = platform::UserCacheDir(get); dir && !dir->empty()) {
    return platform::Join(*dir, "vornwell");
  }
  return platform::Join(platform::Join(get("HOME"), ".cache"), "vornwell");
}

std::string ObjectCache::ObjectsDir() const {
  return objects_dir_.empty()
             ? platform::Join(platform::Join(root_, "objects"), "sha256")
             : objects_dir_;
}

std::string ObjectCache::TempDir() const {
  return tmp_dir_.empty() ? platform::Join(root_, "tmp") : tmp_dir_;
}

Status ObjectCache::EnsureDir() const {
  const std::string objects = platform::Join(root_, "objects");
  bool made_objects = false;
  // The order counts: the root has to stand before the mark can be made in it. If the process
  // stops between the mark and the objects folder, the next call still finds no objects folder and
  // goes the same way.
  for (const std::string& dir : {root_, objects, TempDir()}) {
    auto st = platform::Stat(dir);
    if (st && st->IsDir()) continue;
    // A new cache's objects stand one level deep: the mark comes first.
    if (dir == objects) {
      auto mark =
          platform::Open(platform::Join(root_, std::string(kFanoutMark)),
                         platform::OpenIntent::kEnsure, 0600);
      if (!mark) return Fail(mark.error());
    }
    VN_CHECK_OK(platform::MkdirAll(dir, 0700));
    VN_TRY(created, platform::Stat(dir));
    // The process's umask can take bits away from the mode asked of mkdir, so the mode is checked
    // and set again.
    if (created.Perm() != 0700) VN_CHECK_OK(platform::Chmod(dir, 0700));
    if (dir == objects) made_objects = true;
  }
  // A cache made now holds nothing old: its hourly prune starts counting from
  // here, rather than walking every object the command that made it stores.
  if (made_objects) {
    (void)platform::Open(platform::Join(root_, std::string(kPruneStamp)),
                         platform::OpenIntent::kEnsure, 0600);
  }
  return Ok();
}

// Looks at objects, not at objects/sha256: a cache whose objects were all pruned still holds the
// sha256 folder and does not count as empty.
bool ObjectCache::Empty() const {
  auto names = platform::ReadDirNames(platform::Join(root_, "objects"));
  return !names || names->empty();
}

// A digest starting with ab12 gives <objects>/ab/ab12..., or <objects>/ab/12/ab12... in a
// two-level cache. *digest is a view into hash.
Result<std::string> ObjectCache::PathAndDigest(std::string_view hash,
                                               std::string_view* digest) const {
  VN_TRY(d, ParseSHA256Digest(hash));
  if (digest != nullptr) *digest = d;
  std::string p = ObjectsDir();
  // The longer, two-level tail takes 1 + 2 + 1 + 2 + 1 + 64 = 71 characters, so the appends below
  // need no further allocation.
  p.reserve(p.size() + 72);
  p += '/';
  p.append(d.substr(0, 2));
  if (two_level_) {
    p += '/';
    p.append(d.substr(2, 2));
  }
  p += '/';
  p.append(d);
  return p;
}

Result<std::string> ObjectCache::Path(std::string_view hash) const {
  VN_TRY(p, PathAndDigest(hash, nullptr));
  // A failed write-out is ignored: the caller still gets the path, and finds no file there.
  if (PackedExists(hash, false) && !platform::Lstat(p)) (void)UnpackLoose(hash);
  return p;
}

bool ObjectCache::Exists(std::string_view hash) const {
  auto p = PathAndDigest(hash, nullptr);
  if (!p) return false;
  // From cheap to dear: the packs already known, then the loose file, and only when both miss a
  // look for packs that other processes published since.
  if (PackedExists(hash, false)) return true;
  auto st = platform::Stat(*p);
  if (!st) return PackedExists(hash, true);
  internal::Touch(*p, *st);
  return true;
}

std::optional<ObjectCache::Found> ObjectCache::Lookup(
    std::string_view hash) const {
  auto p = PathAndDigest(hash, nullptr);
  if (!p) return std::nullopt;
  auto st = platform::Lstat(*p);
  // Only a missing file leads to the packs; after any other error the object counts as not found.
  if (!st && platform::IsNotExist(st.error()) && UnpackLoose(hash))
    st = platform::Lstat(*p);
  if (!st || !st->IsRegular()) return std::nullopt;
  internal::Touch(*p, *st);
  // The info was taken before Touch, so its modification time may be the one from before the
  // renewal.
  return Found{std::move(*p), *st};
}

Result<platform::File> ObjectCache::OpenWithStat(
    std::string_view hash, std::optional<platform::FileInfo>* info,
    std::string* path, bool unpack) const {
  VN_TRY(p, PathAndDigest(hash, nullptr));
  // Opened without a look first, so a loose object costs one open; a packed one is written out and
  // opened at the second try.
  auto opened = platform::Open(p, platform::OpenIntent::kRead);
  if (!opened && unpack && platform::IsNotExist(opened.error()) &&
      UnpackLoose(hash))
    opened = platform::Open(p, platform::OpenIntent::kRead);
  VN_TRY(f, std::move(opened));
  // When the info cannot be had, the open file is still returned and *info stays as it was, which
  // ReadLoose takes as a size it does not know.
  if (auto st = f.Info()) {
    internal::Touch(p, *st);
    if (info != nullptr) *info = *st;
  }
  if (path != nullptr) *path = std::move(p);
  return f;
}

Result<platform::File> ObjectCache::Open(std::string_view hash) const {
  return OpenWithStat(hash, nullptr, nullptr, true);
}

Result<std::string> ObjectCache::Read(std::string_view hash) const {
  VN_CHECK_OK(ParseSHA256Digest(hash));
  if (auto data = ReadPacked(hash, false)) return std::move(*data);
  auto loose = ReadLoose(hash);
  // Only a missing loose object is worth a rescan of the packs. Other failures, such as a short
  // read, go to the caller at once.
  if (loose || !platform::IsNotExist(loose.error())) return loose;
  if (auto data = ReadPacked(hash, true)) return std::move(*data);
  return loose;
}

Result<std::string> ObjectCache::ReadLoose(std::string_view hash) const {
  std::optional<platform::FileInfo> info;
  std::string path;
  // No unpacking here: Read looks into the packs itself, before and after this call, and needs no
  // loose file for it.
  VN_TRY(f, OpenWithStat(hash, &info, &path, false));
  if (!info || !info->IsRegular() || info->size < 0) return f.ReadAll();
  // The buffer is filled by the reads alone: zeroing it first would write
  // every byte twice.
  std::string out;
  std::optional<Error> failed;
  bool short_read = false;
  // The size is the object's, not the second argument: this standard
  // library passes the buffer's whole capacity there.
  const size_t size = static_cast<size_t>(info->size);
  // The callback must return the final length, so failures leave through failed and short_read,
  // with a length of 0 that exposes no unwritten bytes.
  out.resize_and_overwrite(size, [&](char* buf, size_t) {
    size_t got = 0;
    while (got < size) {
      auto n = f.Read(buf + got, size - got);
      if (!n) {
        failed = n.error();
        return size_t{0};
      }
      // The file ended before the size taken at its opening. An object cut from 1000 to 10 bytes
      // before that has size 10 and reads without an error.
      if (*n == 0) {
        short_read = true;
        return size_t{0};
      }
      got += *n;
    }
    return size;
  });
  if (failed) return Fail(std::move(*failed));
  if (short_read) {
    // Closed before the removal, as some platforms refuse to delete an open file.
    f.Close();
    (void)internal::RemoveCacheFile(path);
    return Fail(kErrEOF, "unexpected EOF");
  }
  return out;
}

Result<std::optional<std::string>> ObjectCache::ReadIfPresent(
    std::string_view hash) const {
  auto read = Read(hash);
  if (read) return std::optional<std::string>(std::move(*read));
  if (platform::IsNotExist(read.error()) || !Exists(hash))
    return std::optional<std::string>();
  return Fail(read.error());
}

Status ObjectCache::Remove(std::string_view hash) const {
  VN_TRY(p, PathAndDigest(hash, nullptr));
  // Hidden before the file is removed, so that a failed removal, which returns early, still leaves
  // the packed copy out of use.
  HidePacked(hash);
  auto s = internal::RemoveCacheFile(p);
  if (!s && !platform::IsNotExist(s.error())) return s;
  return Ok();
}

}  // namespace vn::cache
