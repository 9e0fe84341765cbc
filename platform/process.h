// Running outside programs: an argument vector started with posix_spawn (never
// through a shell), with its own environment and working directory, standard
// streams inherited, discarded, fed or captured, and a process group of its own
// so that a time-out or the end of the caller's context kills it and everything
// it started; or started under a guard that holds everything it starts. Also
// the lookup of programs on PATH and the start of a program that runs on after
// this one (the browser opener).
#ifndef VN_PLATFORM_PROCESS_H_
#define VN_PLATFORM_PROCESS_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/context.h"
#include "core/base/error.h"

namespace vn::platform {

enum class Stdio {
  kInherit,  // the stream of this process
  kNull,     // /dev/null
  kCapture,  // a pipe read into ProcessResult (and the stream's callback)
};

struct Command {
  // argv[0] names the program: a path when it holds "/", else a name looked up
  // on this process's PATH.
  std::vector<std::string> argv;
  // The whole environment of the program as "NAME=value"; unset means this
  // process's environment.
  std::optional<std::vector<std::string>> env;
  // The working directory; empty means this process's.
  std::string dir;

  // Bytes written to the program's standard input, which is then closed;
  // without them standard input is stdin_mode (kCapture counts as kNull).
  std::optional<std::string> stdin_data;
  Stdio stdin_mode = Stdio::kNull;
  Stdio stdout_mode = Stdio::kCapture;
  Stdio stderr_mode = Stdio::kCapture;
  // Standard error goes wherever standard output goes, as one stream in the
  // order the program wrote it.
  bool merge_stderr = false;
  // Called with each chunk read from a captured stream, on the calling thread.
  std::function<void(std::string_view)> on_stdout;
  std::function<void(std::string_view)> on_stderr;
  // At most this many bytes of each captured stream are kept (0: all); the rest
  // is still read, passed to the callbacks and counted as truncated.
  size_t max_capture = 0;

  // Killed (with its process group) once this long has passed; zero: no limit.
  std::chrono::nanoseconds timeout{0};
  // A group of its own, killed as a whole. Programs that must read the terminal
  // (editors, interactive shells) need false, since a background group cannot.
  bool own_process_group = true;
  // After the program exits, how long to wait for processes it left behind to
  // close the captured pipes before giving up on them.
  std::chrono::nanoseconds wait_delay{std::chrono::seconds(2)};
  // Once the program has ended and its output is read (or given up on), kill
  // what is left of its process group, so that nothing it started outlives the
  // call. The program stays unreaped until then, so its id cannot be taken by
  // another process group meanwhile.
  bool kill_group_on_exit = false;
  // Nothing the program starts outlives the call or this process, however
  // this process ends (a kill -9 included), whichever session or group a
  // process of it moves to (setsid, nohup, a daemon's double fork) and
  // whatever signals it ignores: the program runs under a guard process of
  // its own that inherits every orphan of it and kills them all when the
  // call ends or this process has gone. For programs that must never outlive
  // the one that started them. Implies kill_group_on_exit; needs
  // own_process_group.
  bool end_with_caller = false;
  // With end_with_caller: a file that is renamed to end_mark_to, its time
  // set, once nothing of the program runs any more, whether this process is
  // still there or not. Whoever finds it there knows that the program is
  // over, and when it ended.
  std::string end_mark;
  std::string end_mark_to;
};

struct ProcessResult {
  int pid = 0;
  int exit_code = -1;                 // -1 when a signal ended the program
  int signal = 0;                     // the signal that ended it, else 0
  bool timed_out = false;             // Command::timeout passed
  bool canceled = false;              // the context ended first
  bool canceled_by_deadline = false;  // ... because of its deadline
  std::string stdout_data;
  std::string stderr_data;
  bool stdout_truncated = false;
  bool stderr_truncated = false;
  // The program ended but processes it left behind still held its captured
  // output open when the wait delay ran out; reading stopped there.
  bool output_abandoned = false;
  // This call killed the program (time-out or the end of the context).
  bool killed = false;
  // The guard of a guarded program was killed (by the program, or what it
  // started), which ended the program and its group.
  bool guard_killed = false;

  bool Success() const { return exit_code == 0; }
  // Ok after exit code 0. Otherwise the failure in Go's words, "exit status 2"
  // or "signal: killed"; after a time-out its kind is kErrDeadlineExceeded,
  // after the context ended kErrCanceled (or kErrDeadlineExceeded for its
  // deadline).
  Status Err() const;
};

// Runs the program to its end. Fails only when it cannot be started (not found,
// not executable, a missing working directory) or the context has already
// ended; a program that runs and fails gives a result whose Err() tells why.
Result<ProcessResult> RunCommand(const Context& ctx, const Command& cmd);

// The path of an executable file: file itself when it holds "/", else the first
// match in the directories of PATH (or of path_list). Fails with
//   exec: "name": executable file not found in $PATH
// A match found through a relative PATH entry (such as ".") is refused, as Go
// does.
Result<std::string> LookPath(std::string_view file);
Result<std::string> LookPath(std::string_view file, std::string_view path_list);

// Starts a program that is neither waited for nor tied to this process: it runs
// in a session of its own with its standard streams on /dev/null, and is reaped
// by the system (started through an intermediate process that exits at once, so
// no zombie stays behind). Fails when the program cannot be found or executed.
Status StartDetached(const std::vector<std::string>& argv);

// Whether a process with this id exists (it may belong to another user);
// false for ids of 0 or less.
bool ProcessAlive(int pid);
// This process's id.
int Getpid();
// The id of the parent of the process pid, from /proc; 0 when it is unknown
// (no such process, or pid is 1 or less).
int ParentPid(int pid);
// When the process with this id started, in clock ticks since boot (the
// 22nd field of its /proc stat); none when no such process can be read. With
// the id it names one process, where the id alone is reused once it exits.
std::optional<uint64_t> ProcessStartTicks(int pid);
// Ends this process at once with SIGKILL, as an outside kill would: no
// handler, no flush, no destructor runs. For tests that cut a run short.
[[noreturn]] void KillSelf();

// The path of the running executable.
Result<std::string> Executable();

// The lower-case name Go gives a signal: "killed", "terminated", "interrupt".
std::string SignalName(int sig);

namespace internal {
// A pipe used to wake a poll loop from another thread (a context's OnDone).
class WakePipe {
 public:
  static Result<std::shared_ptr<WakePipe>> Make();
  WakePipe(const WakePipe&) = delete;
  WakePipe& operator=(const WakePipe&) = delete;
  ~WakePipe();
  int read_fd() const { return fds_[0]; }
  void Signal() const;

 private:
  WakePipe() = default;
  int fds_[2] = {-1, -1};
};
}  // namespace internal

}  // namespace vn::platform

#endif  // VN_PLATFORM_PROCESS_H_
