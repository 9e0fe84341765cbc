// Helpers of the lazy file system's tests: entry builders and a tree loader
// over a fixed list of entries that counts and can hold its calls.
#ifndef VN_CLIENT_LAZYFS_LAZYFS_TEST_UTIL_H_
#define VN_CLIENT_LAZYFS_LAZYFS_TEST_UTIL_H_

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "client/lazyfs/fs.h"
#include "client/lazyfs/manifest.h"
#include "core/objectid/objectid.h"
#include "platform/fs.h"

namespace vn::lazyfs::testing {

inline BaseEntry File(std::string path, std::string hash = "sha256:f",
                      uint32_t mode = 0100644, int64_t size = 1) {
  return BaseEntry{std::move(path), Kind::kFile, mode, size,
                   std::move(hash), ""};
}
inline BaseEntry Dir(std::string path) {
  return BaseEntry{std::move(path), Kind::kDir, 040000, 0, "", ""};
}
inline BaseEntry Link(std::string path, std::string target) {
  return BaseEntry{std::move(path),  Kind::kSymlink, 0120000, 0, "",
                   std::move(target)};
}

// Answers ListDir from a full entry list (the parents of every entry must be
// listed). A held loader blocks every call until Release.
class FakeLoader : public TreeLoader {
 public:
  explicit FakeLoader(std::vector<BaseEntry> all) : all_(std::move(all)) {}
  Result<std::vector<BaseEntry>> ListDir(const Context& ctx, const std::string&,
                                         const std::string& dir) override {
    auto reg = ctx.OnDone([this] {
      std::lock_guard l(mu_);
      cv_.notify_all();
    });
    {
      std::unique_lock l(mu_);
      ++calls_;
      ++waiting_;
      cv_.notify_all();
      cv_.wait(l, [&] { return !held_ || ctx.Done(); });
      --waiting_;
      if (ctx.Done()) return Fail(ctx.Err().error());
    }
    std::vector<BaseEntry> out;
    for (const BaseEntry& e : all_) {
      if (e.path != "/" && ParentPath(e.path) == dir) out.push_back(e);
    }
    return out;
  }
  void Hold() {
    std::lock_guard l(mu_);
    held_ = true;
  }
  void Release() {
    std::lock_guard l(mu_);
    held_ = false;
    cv_.notify_all();
  }
  // Blocks until n calls are waiting inside ListDir.
  void WaitForWaiting(int n) {
    std::unique_lock l(mu_);
    cv_.wait(l, [&] { return waiting_ >= n; });
  }
  int calls() {
    std::lock_guard l(mu_);
    return calls_;
  }

 private:
  std::vector<BaseEntry> all_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool held_ = false;
  int calls_ = 0;
  int waiting_ = 0;
};

// Contents by their raw content hash, kept in memory; files are hashed from
// disk.
class MemContent : public Content {
 public:
  // Stores data and gives its hash, for building base entries.
  std::string Put(std::string_view data) {
    std::string h = objectid::RawContentHash(data);
    std::lock_guard l(mu_);
    blobs_[h] = std::string(data);
    return h;
  }
  Result<std::string> HashBytes(std::string_view data) override {
    return objectid::RawContentHash(data);
  }
  Result<std::string> HashFile(const std::string& path) override {
    hashed_files_++;
    VN_TRY(data, platform::ReadFile(path));
    return objectid::RawContentHash(data);
  }
  Result<std::unique_ptr<ReadStream>> Open(const Context&,
                                           const std::string& hash) override {
    std::lock_guard l(mu_);
    auto it = blobs_.find(hash);
    if (it == blobs_.end()) return Fail(Error::Of(kErrNotFound));
    return std::unique_ptr<ReadStream>(new StringStream(it->second));
  }
  int hashed_files() const { return hashed_files_; }

 private:
  class StringStream : public ReadStream {
   public:
    explicit StringStream(std::string s) : s_(std::move(s)) {}
    Result<size_t> Read(char* buf, size_t n) override {
      size_t k = std::min(n, s_.size() - pos_);
      std::copy_n(s_.data() + pos_, k, buf);
      pos_ += k;
      return k;
    }
    Status Close() override { return Ok(); }

   private:
    std::string s_;
    size_t pos_ = 0;
  };
  std::mutex mu_;
  std::map<std::string, std::string> blobs_;
  std::atomic<int> hashed_files_{0};
};

}  // namespace vn::lazyfs::testing

#endif  // VN_CLIENT_LAZYFS_LAZYFS_TEST_UTIL_H_
