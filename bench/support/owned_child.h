// A process a benchmark keeps running beside its measures (a test server, a
// daemon, a `vn mcp` it talks to): started so that the kernel kills it when
// the benchmark ends, however it ends (a failed setup, a crash, a signal),
// and stopped in order when the benchmark is done with it. A test server
// holds the whole seed, over a gigabyte, and must never outlive the run that
// started it.
#ifndef VN_BENCH_SUPPORT_OWNED_CHILD_H_
#define VN_BENCH_SUPPORT_OWNED_CHILD_H_

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace vn::bench {

// The death signal follows the thread that spawns, so spawn from one that
// lives as long as the program (the benchmarks' main thread).
//
// Starts argv (a path, not looked up) with the environment; stdin and stdout
// from the descriptors given (-1: the benchmark's own), stderr appended to
// err ("": the benchmark's own; "/dev/null" to drop it). The process id, or
// -1.
inline pid_t SpawnOwned(const std::vector<std::string>& argv,
                        const std::vector<std::string>& env, int in, int out,
                        const std::string& err) {
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  // The child: only async-signal-safe calls until the exec. The death signal
  // is asked for before the check of the parent, so a parent that ended in
  // between is seen.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent)
    ::_exit(127);
  if (in >= 0 && ::dup2(in, 0) < 0) ::_exit(127);
  if (out >= 0 && ::dup2(out, 1) < 0) ::_exit(127);
  if (!err.empty()) {
    const int fd =
        ::open(err.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0 || ::dup2(fd, 2) < 0) ::_exit(127);
  }
  ::execve(args[0], args.data(), envp.data());
  ::_exit(127);
}

// Sends sig (none when 0) and waits for the process to end, killing it after
// five seconds; the wait status, or -1 when the process was killed or not
// waited for.
inline int StopOwned(pid_t pid, int sig) {
  if (pid <= 0) return -1;
  if (sig != 0) ::kill(pid, sig);
  int status = 0;
  for (int i = 0; i < 100; ++i) {
    const pid_t got = ::waitpid(pid, &status, WNOHANG);
    if (got == pid) return status;
    if (got < 0) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return -1;
}

}  // namespace vn::bench

#endif  // VN_BENCH_SUPPORT_OWNED_CHILD_H_
