// What the process and signal code of this package share between files.
#ifndef VN_PLATFORM_PROCESS_INTERNAL_H_
#define VN_PLATFORM_PROCESS_INTERNAL_H_

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/context.h"
#include "core/base/error.h"
#include "platform/fs.h"
#include "platform/fs_internal.h"
#include "platform/process.h"

namespace vn::platform::internal {

// Closes a descriptor once.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
  ~Fd() { Close(); }
  void Close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  bool open() const { return fd >= 0; }
};

// The C form of an argument or environment vector; the strings must outlive
// it.
inline std::vector<char*> CStrings(const std::vector<std::string>& v) {
  std::vector<char*> out;
  out.reserve(v.size() + 1);
  for (const auto& s : v) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

// An argument or folder with a NUL byte would reach the program cut short at
// it, naming another file or option than the one given.
inline Status CheckNoNul(const std::vector<std::string>& argv,
                         const std::string& dir) {
  for (const std::string& a : argv) {
    if (HasNul(a)) return Fail(NulPathError("exec", a));
  }
  if (HasNul(dir)) return Fail(NulPathError("chdir", dir));
  return Ok();
}

inline Status MakePipe(Fd* r, Fd* w) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0)
    return std::unexpected(SysErr("pipe", "", errno));
  r->fd = fds[0];
  w->fd = fds[1];
  return Ok();
}

// What a guarded program is started with, prepared before the guard is
// started (the guard may not allocate): the program's path, its argument and
// environment vectors (NULL-terminated), its folder (nullptr: this
// process's), and for each standard stream the descriptor it gets (-1: this
// process's own). With end_mark and end_mark_to set, the guard renames the
// first to the second (setting its time) once nothing of the program runs.
struct GuardedStart {
  // For tests: where the guard is lost, as when the program or something
  // else kills it at that moment.
  enum class Loss {
    kNone,
    // The program kills the guard before its exec, and waits to be killed
    // with it.
    kBeforeExec,
    // The guard dies once the exec has succeeded, before it tells so.
    kAfterExec,
    // The guard dies after it told of the start.
    kAfterStart,
  };
  Loss loss = Loss::kNone;
  const char* path = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  const char* dir = nullptr;
  int stdio[3] = {-1, -1, -1};
  const char* end_mark = nullptr;
  const char* end_mark_to = nullptr;
};

// A program started under a guard of its own (process_guard.cc): a
// subreaper started in this process's memory that is the program's parent, so
// that nothing the program starts escapes it, whichever session or group it
// moves to. The guard kills everything below it and exits when EndAll is called
// or when this process has ended, however it ends. The program's end comes as a
// report on a pipe (report_fd turns readable).
class ProcessGuard {
 public:
  // Fails when the guard cannot be forked or the program cannot be started
  // (as posix_spawn does: "fork/exec PATH: ...").
  static Result<ProcessGuard> Start(const GuardedStart& s);
  ProcessGuard(ProcessGuard&& o) noexcept;
  ProcessGuard& operator=(ProcessGuard&&) = delete;
  ~ProcessGuard();

  pid_t program() const { return program_; }
  int report_fd() const { return reports_.fd; }
  // Reads one report (blocking): true once the program's end is known, then
  // given by ended_code (CLD_EXITED, CLD_KILLED, ...) and ended_status.
  bool Poll();
  bool ended() const { return ended_; }
  // The guard itself was killed before it told of the program's end.
  bool guard_lost() const { return guard_lost_; }
  int ended_code() const { return code_; }
  int ended_status() const { return status_; }
  // Asks the guard to kill the program and everything it started.
  void EndAll();
  // EndAll, then waits for the guard to have reaped everything and ended.
  void Finish();

 private:
  ProcessGuard() = default;
  bool ReadReport(void* out);
  // Unmaps the guard's stack and arguments, once it has ended or never ran.
  void ReleaseBlock();
  pid_t guard_ = -1;
  pid_t program_ = -1;
  Fd ctl_;
  Fd reports_;
  void* block_ = nullptr;
  size_t block_size_ = 0;
  bool ended_ = false;
  bool guard_lost_ = false;
  int code_ = 0;
  int status_ = 0;
};

// The start of a program for RunCommand (process.cc): its path, its
// standard streams and its process, as a child of this process or under a
// guard.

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

#endif  // VN_PLATFORM_PROCESS_INTERNAL_H_
