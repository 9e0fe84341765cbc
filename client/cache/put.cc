// Storing objects in the cache: puts of bytes, of a file and of a stream,
// each written under a temporary name (or as a file without a name where the
// file system makes them) and published at the object's path by a rename or
// a link, with the shard folder made where needed and made again when
// another process's prune removed it meanwhile. Buffers and
// hashers are drawn from process-wide pools, and a bitmap of the shard
// folders this process has seen exist lets a commit skip making them.
#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "client/cache/object_cache.h"
#include "core/objectid/objectid.h"
#include "platform/fs_unnamed.h"
#include "platform/process.h"

namespace vn::cache {
namespace {

constexpr size_t kSmallFileMax = 256 << 10;  // stored from one buffer
constexpr size_t kSmallBufSize = kSmallFileMax + 1;
constexpr size_t kCopyBufSize = 64 << 10;
constexpr int kCommitRetries = 5;

// A process-wide pool of reusable scratch objects, safe for concurrent use.
template <typename T>
class Pool {
 public:
  class Handle {
   public:
    Handle(Pool* pool, std::unique_ptr<T> v) : pool_(pool), v_(std::move(v)) {}
    Handle(Handle&&) = default;
    ~Handle() {
      if (v_) pool_->Put(std::move(v_));
    }
    T& operator*() { return *v_; }
    T* operator->() { return v_.get(); }

   private:
    Pool* pool_;
    std::unique_ptr<T> v_;
  };

  explicit Pool(std::function<std::unique_ptr<T>()> make)
      : make_(std::move(make)) {}

  Handle Get() {
    {
      std::lock_guard lk(mu_);
      if (!free_.empty()) {
        auto v = std::move(free_.back());
        free_.pop_back();
        return Handle(this, std::move(v));
      }
    }
    return Handle(this, make_());
  }

 private:
  void Put(std::unique_ptr<T> v) {
    std::lock_guard lk(mu_);
    if (free_.size() < 64) free_.push_back(std::move(v));
  }

  std::function<std::unique_ptr<T>()> make_;
  std::mutex mu_;
  std::vector<std::unique_ptr<T>> free_;
};

using Buffer = std::vector<char>;

Pool<Buffer>& CopyBuffers() {
  static auto* p =
      new Pool<Buffer>([] { return std::make_unique<Buffer>(kCopyBufSize); });
  return *p;
}
Pool<Buffer>& SmallBuffers() {
  static auto* p =
      new Pool<Buffer>([] { return std::make_unique<Buffer>(kSmallBufSize); });
  return *p;
}
Pool<objectid::Sha256>& Hashers() {
  static auto* p = new Pool<objectid::Sha256>(
      [] { return std::make_unique<objectid::Sha256>(); });
  return *p;
}

int HexValue(char c) { return c <= '9' ? c - '0' : c - 'a' + 10; }

// The streaming hash of hashAndWriteTo: reads r to its end, hashing and
// writing in 64 KiB steps; gives the hash and the bytes counted.
Result<Object> HashAndWriteTo(Reader& r, platform::File& out) {
  auto buf = CopyBuffers().Get();
  auto h = Hashers().Get();
  h->Reset();
  size_t fill = 0;
  int64_t count = 0;
  for (;;) {
    auto n = r.Read(buf->data() + fill, buf->size() - fill);
    if (!n) return Fail(n.error());
    if (*n == 0) break;
    h->Update(std::string_view(buf->data() + fill, *n));
    fill += *n;
    count += static_cast<int64_t>(*n);
    if (fill == buf->size()) {
      VN_CHECK_OK(out.WriteAll(std::string_view(buf->data(), fill)));
      fill = 0;
    }
  }
  if (fill > 0) VN_CHECK_OK(out.WriteAll(std::string_view(buf->data(), fill)));
  return Object{objectid::FormatHash(h->Finish()), count};
}

// A fresh name in the cache's tmp folder: the process id and a counter, so
// that concurrent writers never pick the same name without drawing random
// bytes for each object; a leftover of a killed process with the same id is
// met by the exclusive create and skipped.
std::string TempObjectName(const std::string& dir) {
  static std::atomic<uint64_t> counter{0};
  const uint64_t n = counter.fetch_add(1, std::memory_order_relaxed);
  char name[64];
  std::snprintf(name, sizeof name, "object-%x-%llx",
                static_cast<unsigned>(platform::Getpid()),
                static_cast<unsigned long long>(n));
  return platform::Join(dir, name);
}

Result<platform::File> CreateTempObject(const std::string& dir,
                                        std::string* path) {
  for (int attempt = 0;; ++attempt) {
    *path = TempObjectName(dir);
    // Made read-only at once: the open descriptor still writes, and no
    // chmod is needed before the rename publishes it.
    auto f = platform::Open(*path, platform::OpenIntent::kCreateNew, 0400);
    if (f || !platform::IsExist(f.error()) || attempt >= 16) return f;
  }
}

}  // namespace

Result<platform::File> ObjectCache::CreateTemp(std::string* path) const {
  const std::string dir = TempDir();
  auto f = CreateTempObject(dir, path);
  if (f || !platform::IsNotExist(f.error())) return f;
  VN_CHECK_OK(platform::MkdirAll(dir, 0700));
  VN_CHECK_OK(platform::Chmod(dir, 0700));
  return CreateTempObject(dir, path);
}

Result<std::string> ObjectCache::WriteTempFile(
    const std::function<Status(platform::File&)>& step) const {
  std::string path;
  VN_TRY(f, CreateTemp(&path));
  Status s = step(f);
  Status closed = f.Close();
  if (s) s = closed;
  if (!s) {
    (void)platform::Remove(path);
    return Fail(s.error());
  }
  return path;
}

Result<Object> ObjectCache::PutBytes(std::string_view data) {
  return PutBytesWithHash(data, objectid::RawContentHash(data));
}

Result<Object> ObjectCache::PutBytesWithHash(std::string_view data,
                                             std::string hash) {
  std::string_view digest;
  VN_TRY(path, PathAndDigest(hash, &digest));
  if (!started_empty_.load(std::memory_order_relaxed)) {
    auto st = platform::Stat(path);
    if (st) {
      internal::Touch(path, *st);
      return Object{std::move(hash), static_cast<int64_t>(data.size())};
    }
    if (!platform::IsNotExist(st.error())) return Fail(st.error());
  }
  if (!no_unnamed_.load(std::memory_order_relaxed)) {
    VN_TRY(stored, PutUnnamed(data, path, digest, hash));
    if (stored) return std::move(*stored);
  }
  VN_TRY(tmp,
         WriteTempFile([&](platform::File& f) { return f.WriteAll(data); }));
  return CommitTempObject(tmp, path, digest, std::move(hash),
                          static_cast<int64_t>(data.size()));
}

Result<std::optional<Object>> ObjectCache::PutUnnamed(
    std::string_view data, const std::string& object_path,
    std::string_view digest, const std::string& hash) {
  const std::string dir = TempDir();
  // Read-only from the start, as a named temporary is: the open descriptor
  // still writes.
  auto f = platform::CreateUnnamed(dir, 0400);
  if (!f && platform::IsNotExist(f.error())) {
    VN_CHECK_OK(platform::MkdirAll(dir, 0700));
    VN_CHECK_OK(platform::Chmod(dir, 0700));
    f = platform::CreateUnnamed(dir, 0400);
  }
  if (!f) {
    if (!platform::IsUnnamedUnsupported(f.error())) return Fail(f.error());
    no_unnamed_.store(true, std::memory_order_relaxed);
    return std::nullopt;
  }
  VN_CHECK_OK(f->WriteAll(data));
  // Another writer's object already at the name is the same content: the
  // link that finds it has lost a race, which is a success.
  VN_TRY(object, CommitObject(object_path, digest, hash,
                              static_cast<int64_t>(data.size()), [&] {
                                Status s =
                                    platform::LinkUnnamed(*f, object_path);
                                if (!s && platform::IsExist(s.error()))
                                  return Ok();
                                return s;
                              }));
  VN_CHECK_OK(f->Close());
  return std::optional<Object>(std::move(object));
}

Result<Object> ObjectCache::PutFile(const std::string& path) {
  VN_TRY(f, platform::Open(path, platform::OpenIntent::kRead));
  VN_TRY(info, f.Info());
  if (!info.IsRegular() || info.size < 0) {
    FileReader r(f);
    return PutReader(r);
  }
  if (info.size <= static_cast<int64_t>(kSmallFileMax)) {
    auto buf = SmallBuffers().Get();
    size_t got = 0;
    while (got < buf->size()) {
      VN_TRY(n, f.Read(buf->data() + got, buf->size() - got));
      if (n == 0) break;
      got += n;
    }
    if (got <= kSmallFileMax) {
      std::string_view data(buf->data(), got);
      return PutBytesWithHash(data, objectid::RawContentHash(data));
    }
    // The file grew past the small size since the stat.
    VN_CHECK_OK(f.Rewind());
  }
  std::string hash;
  int64_t count = 0;
  {
    auto buf = CopyBuffers().Get();
    auto h = Hashers().Get();
    h->Reset();
    for (;;) {
      VN_TRY(n, f.Read(buf->data(), buf->size()));
      if (n == 0) break;
      h->Update(std::string_view(buf->data(), n));
      count += static_cast<int64_t>(n);
    }
    hash = objectid::FormatHash(h->Finish());
  }
  VN_TRY(object_path, PathAndDigest(hash, nullptr));
  auto st = platform::Stat(object_path);
  if (st) {
    internal::Touch(object_path, *st);
    return Object{std::move(hash), count};
  }
  if (!platform::IsNotExist(st.error())) return Fail(st.error());
  VN_CHECK_OK(f.Rewind());
  FileReader r(f);
  return PutReader(r);
}

Result<Object> ObjectCache::PutReader(Reader& r) {
  Object stored;
  VN_TRY(tmp, WriteTempFile([&](platform::File& f) -> Status {
           VN_TRY(o, HashAndWriteTo(r, f));
           stored = std::move(o);
           return Ok();
         }));
  std::string_view digest;
  auto path = PathAndDigest(stored.content_hash, &digest);
  if (!path) {
    (void)platform::Remove(tmp);
    return Fail(path.error());
  }
  auto st = platform::Stat(*path);
  if (st) {
    (void)platform::Remove(tmp);
    internal::Touch(*path, *st);
    return stored;
  }
  if (!platform::IsNotExist(st.error())) {
    (void)platform::Remove(tmp);
    return Fail(st.error());
  }
  return CommitTempObject(tmp, *path, digest, std::move(stored.content_hash),
                          stored.size);
}

bool ObjectCache::TakeStartedEmpty() {
  if (!Empty()) return false;
  started_empty_.store(true, std::memory_order_relaxed);
  return true;
}

Status ObjectCache::MakeShard(const std::string& shard) const {
  // The shard alone first: its parent is there for all but the first object
  // of each.
  auto s = platform::Mkdir(shard, 0700);
  if (s || platform::IsExist(s.error())) return Ok();
  if (!platform::IsNotExist(s.error())) return s;
  return platform::MkdirAll(shard, 0700);
}

std::pair<size_t, uint32_t> ObjectCache::ShardBit(
    std::string_view digest) const {
  const int digits = two_level_ ? 4 : 2;
  unsigned v = 0;
  for (int i = 0; i < digits; ++i)
    v = v << 4 | static_cast<unsigned>(HexValue(digest[i]));
  return {v / 32, uint32_t{1} << (v % 32)};
}

bool ObjectCache::ShardKnown(std::string_view digest) const {
  auto [word, bit] = ShardBit(digest);
  return (known_shards_[word].load(std::memory_order_acquire) & bit) != 0;
}

void ObjectCache::MarkShardKnown(std::string_view digest) {
  auto [word, bit] = ShardBit(digest);
  if ((known_shards_[word].load(std::memory_order_acquire) & bit) == 0)
    known_shards_[word].fetch_or(bit, std::memory_order_acq_rel);
}

void ObjectCache::ClearShardKnown(std::string_view digits) {
  if (digits.size() != (two_level_ ? 4u : 2u)) return;
  auto [word, bit] = ShardBit(digits);
  if ((known_shards_[word].load(std::memory_order_acquire) & bit) != 0)
    known_shards_[word].fetch_and(~bit, std::memory_order_acq_rel);
}

Result<Object> ObjectCache::CommitTempObject(const std::string& tmp,
                                             const std::string& object_path,
                                             std::string_view digest,
                                             std::string hash, int64_t size) {
  bool moved = false;
  struct Cleanup {
    const std::string& tmp;
    const bool& moved;
    ~Cleanup() {
      if (!moved) (void)platform::Remove(tmp);
    }
  } cleanup{tmp, moved};
  return CommitObject(
      object_path, digest, std::move(hash), size,
      [&] { return platform::Rename(tmp, object_path); }, &moved);
}

Result<Object> ObjectCache::CommitObject(const std::string& object_path,
                                         std::string_view digest,
                                         std::string hash, int64_t size,
                                         const std::function<Status()>& publish,
                                         bool* published) {
  std::shared_lock lk(shard_mu_);
  const std::string shard = platform::Dir(object_path);
  std::optional<Error> last;
  auto rename = [&] {
    auto s = publish();
    if (s) {
      last.reset();
    } else {
      last = s.error();
    }
    return s.has_value();
  };

  bool renamed = false;
  if (ShardKnown(digest)) {
    renamed = rename();
  } else if (auto s = MakeShard(shard); s) {
    MarkShardKnown(digest);
    renamed = rename();
  } else if (internal::IsShardDirRaceErr(s.error())) {
    last = s.error();
  } else {
    return Fail(s.error());
  }

  bool exists_already = false;
  for (int retries = 0;
       last && internal::IsShardDirRaceErr(*last) && retries < kCommitRetries;
       ++retries) {
    if (platform::Stat(object_path)) {
      exists_already = true;
      last.reset();
      break;
    }
    if (auto s = MakeShard(shard); !s) {
      if (internal::IsShardDirRaceErr(s.error())) {
        last = s.error();
        continue;
      }
      return Fail(s.error());
    }
    renamed = rename();
  }
  if (last) {
    if (!platform::Stat(object_path)) return Fail(*last);
    exists_already = true;
  }
  if (renamed && !exists_already) MarkShardKnown(digest);
  if (published != nullptr) *published = renamed;
  return Object{std::move(hash), size};
}

}  // namespace vn::cache
