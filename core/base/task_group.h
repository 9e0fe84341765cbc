// TaskGroup: runs tasks on at most `limit` threads and stops on the first error.
// The group's context is cancelled when a task fails or the parent is cancelled;
// Wait joins every task and returns the first error.
#ifndef VN_CORE_BASE_TASK_GROUP_H_
#define VN_CORE_BASE_TASK_GROUP_H_

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core/base/context.h"
#include "core/base/error.h"

namespace vn {

class TaskGroup {
 public:
  using Task = std::function<Status(const Context&)>;

  TaskGroup(const Context& parent, int limit);
  ~TaskGroup();  // waits for every task
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // Queues a task. Tasks queued after a failure are dropped.
  void Go(Task task);
  // Waits for every queued task; returns the first error (or the parent's
  // cancellation when no task failed but the parent was cancelled).
  Status Wait();
  const Context& ctx() const { return ctx_; }

 private:
  void Worker();

  Context ctx_;
  CancelFunc cancel_;
  int limit_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Task> queue_;
  std::vector<std::jthread> threads_;
  int idle_ = 0;
  bool closed_ = false;
  std::optional<Error> first_error_;
};

}  // namespace vn

#endif  // VN_CORE_BASE_TASK_GROUP_H_
