// The start of a program for RunCommand: its path, its standard streams and
// its process, as a child of this process or under a guard.
#ifndef VN_PLATFORM_PROCESS_START_H_
#define VN_PLATFORM_PROCESS_START_H_

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/base/context.h"
#include "core/base/error.h"
#include "platform/process.h"
#include "platform/process_internal.h"

namespace vn::platform::internal {

// One output stream of the program: the descriptor this process reads and
// where what it reads goes.
struct Stream {
  Fd fd;
  std::string* data = nullptr;
  bool* truncated = nullptr;
  const std::function<void(std::string_view)>* callback = nullptr;
};

// The descriptors of the child's standard streams: the child's ends (closed
// here once it runs) and the ends this process keeps; from[i] is what the
// child's descriptor i becomes (-1: this process's own).
struct ChildStdio {
  Fd in_r, in_w, out_w, err_w, devnull;
  Stream out, err;
  int from[3] = {-1, -1, -1};
};

// A started program as the watch sees it: where its end shows, how it is
// killed, and what is left to do once it has ended.
class Started {
 public:
  virtual ~Started() = default;
  virtual pid_t pid() const = 0;
  // Turns readable when Reap may find the end; -1 when there is none to
  // poll (the watch then looks every 20ms).
  virtual int wake_fd() const = 0;
  // Records the program's end in res once it has come (blocking: waits).
  virtual bool Reap(bool block, ProcessResult& res) = 0;
  // Kills the program and what the command asks to go with it.
  virtual void Kill() = 0;
  // After the end: nothing the command asks to be gone is left, and the
  // program is reaped.
  virtual void Finish() = 0;
};

// The program's path, once the command is one that can be started.
Result<std::string> ProgramToStart(const Context& ctx, const Command& cmd);

// Points the child's standard streams at pipes, /dev/null or this process's
// own, as the command asks.
Status PlanStdio(const Command& cmd, ChildStdio& io);

// Starts the program as planned: under a guard when it must end with this
// process, else as a child of this one.
Result<std::unique_ptr<Started>> Start(const Command& cmd,
                                       const std::string& path,
                                       const ChildStdio& io);

}  // namespace vn::platform::internal

#endif  // VN_PLATFORM_PROCESS_START_H_
