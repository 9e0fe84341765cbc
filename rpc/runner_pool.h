// A server's pool of runner threads: idle threads made once, which take turns
// at the I/O loops of its connections and run their handler jobs, so that a
// new connection or a new request wakes a waiting thread instead of creating
// one. A task never waits for a thread: when none is idle, one is made; idle
// threads beyond the number kept leave.
//
//   auto pool = RunnerPool::Make(/*start=*/2, /*keep_idle=*/8);
//   pool->Run([] { ... });
//   ...
//   pool->Stop();  // waits for the running tasks, ends the threads
#ifndef VN_RPC_RUNNER_POOL_H_
#define VN_RPC_RUNNER_POOL_H_

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vn::rpc::internal {

class RunnerPool : public std::enable_shared_from_this<RunnerPool> {
 public:
  // Starts `start` idle threads; at most keep_idle stay idle after a burst.
  static std::shared_ptr<RunnerPool> Make(size_t start, size_t keep_idle);
  RunnerPool(const RunnerPool&) = delete;
  RunnerPool& operator=(const RunnerPool&) = delete;

  // Runs task on a thread of the pool: an idle one, else a new one. May be
  // called with other locks held; never runs the task on the calling thread.
  void Run(std::function<void()> task);
  // Lets the running tasks finish (and the queued ones run), then ends every
  // thread. The threads hold the pool alive until then; a task given after
  // Stop gets a thread of its own.
  void Stop();

  size_t idle_for_test() const;

 private:
  RunnerPool(size_t keep_idle) : keep_idle_(keep_idle) {}
  void Spawn();  // mu_ held
  void Worker();

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  size_t idle_ = 0;  // threads waiting for a task
  const size_t keep_idle_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
  std::vector<std::thread::id> exited_;  // left on their own, still joinable
};

}  // namespace vn::rpc::internal

#endif  // VN_RPC_RUNNER_POOL_H_
