// Helpers of the lazy file system's tests: entry builders and a tree loader
// over a fixed list of entries that counts and can hold its calls.
#ifndef VN_CLIENT_LAZYFS_TEST_UTIL_H_
#define VN_CLIENT_LAZYFS_TEST_UTIL_H_

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "client/lazyfs/manifest.h"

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

}  // namespace vn::lazyfs::testing

#endif  // VN_CLIENT_LAZYFS_TEST_UTIL_H_
