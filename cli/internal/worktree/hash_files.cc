/*
 * Hashes files on several threads that take the next index from a shared counter, so a slow file
 * does not hold up the rest.
 */
#include "cli/internal/worktree/hash_files.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

#include "cli/internal/worktree/host.h"
#include "platform/heap.h"

namespace vn::worktree {

Result<std::vector<cache::Object>> HashWorkspaceFiles(
    const Context& ctx, const std::vector<std::string>& abs_paths, int workers,
    const HashFunc& hash) {
  // Sized up front, so a worker fills its own slot without a lock and the order matches the paths.
  std::vector<cache::Object> out(abs_paths.size());
  if (abs_paths.empty()) return out;
  if (workers < 1) workers = DefaultHashWorkers();
  workers = std::min<int>(workers, static_cast<int>(abs_paths.size()));
  std::atomic<size_t> next{0};
  std::mutex mu;
  std::optional<vn::Error> first;
  const int arena = platform::CurrentHeapArena();
  auto work = [&] {
    for (;;) {
      if (ctx.Done()) return;
      const size_t i = next.fetch_add(1);
      if (i >= abs_paths.size()) return;
      auto r = hash(abs_paths[i]);
      if (r) {
        out[i] = std::move(*r);
        continue;
      }
      std::lock_guard l(mu);
      if (!first) {
        first =
            r.error().Wrap(fmt::format("hash workspace file {}", abs_paths[i]));
      }
    }
  };
  {
    // The calling thread is one of the workers.
    std::vector<std::jthread> threads;
    threads.reserve(workers - 1);
    for (int w = 1; w < workers; ++w) {
      threads.emplace_back([&] {
        platform::UseHeapArena(arena);
        work();
      });
    }
    // The threads are joined when this block ends, before first and out are read.
    work();
  }
  if (first) return Fail(*first);
  // After a cancel some slots may be unfilled, so an error is returned instead of a partial list.
  VN_CHECK_OK(ctx.Err());
  return out;
}

}  // namespace vn::worktree
