#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "core/encoding/quote.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/fs_internal.h"
#include "platform/process_internal.h"
#include "platform/signals.h"

extern char** environ;

namespace vn::platform {
namespace internal {

Result<std::shared_ptr<WakePipe>> WakePipe::Make() {
  std::shared_ptr<WakePipe> p(new WakePipe());
  if (::pipe2(p->fds_, O_CLOEXEC | O_NONBLOCK) != 0)
    return std::unexpected(SysErr("pipe", "", errno));
  return p;
}

WakePipe::~WakePipe() {
  for (int fd : fds_) {
    if (fd >= 0) ::close(fd);
  }
}

void WakePipe::Signal() const {
  char c = 1;
  [[maybe_unused]] ssize_t n = ::write(fds_[1], &c, 1);
}

}  // namespace internal

namespace {

using SteadyClock = std::chrono::steady_clock;
using internal::CheckNoNul;
using internal::CStrings;
using internal::Fd;
using internal::MakePipe;

// Writes without dying of SIGPIPE when the reader has gone: the signal is
// blocked for this thread during the write and a pending one is consumed.
ssize_t WriteNoSigpipe(int fd, const char* data, size_t n) {
  sigset_t pipe_set, old;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
  ssize_t w = ::write(fd, data, n);
  int err = errno;
  if (w < 0 && err == EPIPE) {
    struct timespec zero {};
    while (sigtimedwait(&pipe_set, nullptr, &zero) == SIGPIPE) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = err;
  return w;
}

int PidfdOpen(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  errno = ENOSYS;
  return -1;
#endif
}

struct Stream {
  Fd fd;
  std::string* data = nullptr;
  bool* truncated = nullptr;
  const std::function<void(std::string_view)>* callback = nullptr;
};

void Absorb(Stream& s, size_t max, const char* buf, size_t n) {
  std::string_view chunk(buf, n);
  if (*s.callback) (*s.callback)(chunk);
  if (max == 0 || s.data->size() + n <= max) {
    s.data->append(chunk);
    return;
  }
  if (s.data->size() < max)
    s.data->append(chunk.substr(0, max - s.data->size()));
  *s.truncated = true;
}

}  // namespace

Status ProcessResult::Err() const {
  if (exit_code == 0) return Ok();
  std::string text = signal != 0 ? "signal: " + SignalName(signal)
                                 : "exit status " + std::to_string(exit_code);
  if (timed_out || canceled_by_deadline)
    return Fail(kErrDeadlineExceeded, text);
  if (canceled) return Fail(kErrCanceled, text);
  return Fail(text);
}

namespace {

// The program's path, once the command is one that can be started.
Result<std::string> ProgramToStart(const Context& ctx, const Command& cmd) {
  if (cmd.argv.empty()) return Fail(kErrInvalidArgument, "exec: no command");
  VN_CHECK_OK(CheckNoNul(cmd.argv, cmd.dir));
  VN_CHECK_OK(ctx.Err());
  VN_TRY(path, LookPath(cmd.argv[0]));
  if (!cmd.dir.empty()) {
    struct stat st;
    if (::stat(cmd.dir.c_str(), &st) != 0)
      return std::unexpected(SysErr("chdir", cmd.dir, errno));
    if (!S_ISDIR(st.st_mode))
      return std::unexpected(SysErr("chdir", cmd.dir, ENOTDIR));
  }
  return path;
}

// The descriptors of the child's standard streams: the child's ends (closed
// here once it runs) and the ends this process keeps; from[i] is what the
// child's descriptor i becomes (-1: this process's own).
struct ChildStdio {
  Fd in_r, in_w, out_w, err_w, devnull;
  Stream out, err;
  int from[3] = {-1, -1, -1};
};

// Points the child's standard streams at pipes, /dev/null or this process's
// own, as the command asks.
Status PlanStdio(const Command& cmd, ChildStdio& io) {
  bool need_null = cmd.stdout_mode == Stdio::kNull ||
                   (!cmd.merge_stderr && cmd.stderr_mode == Stdio::kNull) ||
                   (!cmd.stdin_data && cmd.stdin_mode != Stdio::kInherit);
  if (need_null) {
    io.devnull.fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (!io.devnull.open())
      return std::unexpected(SysErr("open", "/dev/null", errno));
  }
  if (cmd.stdin_data) {
    VN_CHECK_OK(MakePipe(&io.in_r, &io.in_w));
    io.from[0] = io.in_r.fd;
  } else if (cmd.stdin_mode != Stdio::kInherit) {
    io.from[0] = io.devnull.fd;
  }
  if (cmd.stdout_mode == Stdio::kCapture) {
    VN_CHECK_OK(MakePipe(&io.out.fd, &io.out_w));
    io.from[1] = io.out_w.fd;
  } else if (cmd.stdout_mode == Stdio::kNull) {
    io.from[1] = io.devnull.fd;
  }
  if (cmd.merge_stderr) {
    io.from[2] = io.from[1] >= 0 ? io.from[1] : 1;
  } else if (cmd.stderr_mode == Stdio::kCapture) {
    VN_CHECK_OK(MakePipe(&io.err.fd, &io.err_w));
    io.from[2] = io.err_w.fd;
  } else if (cmd.stderr_mode == Stdio::kNull) {
    io.from[2] = io.devnull.fd;
  }
  return Ok();
}

// Starts the program: its streams as planned, its own process group when the
// command asks, no signals blocked and every signal at its default.
Result<pid_t> Spawn(const Command& cmd, const std::string& path,
                    const ChildStdio& io) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  struct FaGuard {
    posix_spawn_file_actions_t* fa;
    ~FaGuard() { posix_spawn_file_actions_destroy(fa); }
  } fa_guard{&fa};
  for (int fd = 0; fd < 3; ++fd) {
    if (io.from[fd] >= 0)
      posix_spawn_file_actions_adddup2(&fa, io.from[fd], fd);
  }
  // Descriptors this process opened without O_CLOEXEC must not leak into the
  // child.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  if (!cmd.dir.empty())
    posix_spawn_file_actions_addchdir_np(&fa, cmd.dir.c_str());

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  struct AttrGuard {
    posix_spawnattr_t* a;
    ~AttrGuard() { posix_spawnattr_destroy(a); }
  } attr_guard{&attr};
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (cmd.own_process_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&attr, 0);
  }
  posix_spawnattr_setflags(&attr, flags);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);

  std::vector<char*> argv = CStrings(cmd.argv);
  std::vector<char*> envp;
  if (cmd.env) envp = CStrings(*cmd.env);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, path.c_str(), &fa, &attr, argv.data(),
                         cmd.env ? envp.data() : environ);
  if (rc != 0) return std::unexpected(SysErr("fork/exec", path, rc));
  return pid;
}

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

void RecordEnd(int code, int status, ProcessResult& res) {
  if (code == CLD_EXITED) {
    res.exit_code = status;
  } else {
    res.signal = status;
    res.exit_code = -1;
  }
}

// A program that is this process's child, in a group of its own or not.
// With keep_zombie its end is only observed (WNOWAIT): it stays a zombie,
// holding its id and its group's, until Finish has killed the group.
class DirectChild : public Started {
 public:
  DirectChild(pid_t pid, bool own_group, bool keep_zombie)
      : pid_(pid),
        own_group_(own_group),
        keep_zombie_(keep_zombie),
        pidfd_(PidfdOpen(pid)) {}
  pid_t pid() const override { return pid_; }
  int wake_fd() const override { return pidfd_.fd; }
  bool Reap(bool block, ProcessResult& res) override {
    siginfo_t info{};
    int r;
    const int options =
        WEXITED | (block ? 0 : WNOHANG) | (keep_zombie_ ? WNOWAIT : 0);
    do {
      r = ::waitid(P_PID, static_cast<id_t>(pid_), &info, options);
    } while (r < 0 && errno == EINTR);
    if (r != 0 || info.si_pid != pid_) return false;
    RecordEnd(info.si_code, info.si_status, res);
    return true;
  }
  void Kill() override {
    if (own_group_) ::killpg(pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
  }
  void Finish() override {
    if (!keep_zombie_) return;
    ::killpg(pid_, SIGKILL);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }

 private:
  const pid_t pid_;
  const bool own_group_, keep_zombie_;
  Fd pidfd_;
};

// A program started under a guard: everything it starts goes with it.
class GuardedChild : public Started {
 public:
  explicit GuardedChild(internal::ProcessGuard guard)
      : guard_(std::move(guard)) {}
  pid_t pid() const override { return guard_.program(); }
  int wake_fd() const override { return guard_.report_fd(); }
  bool Reap(bool block, ProcessResult& res) override {
    // Unblocked, the report is there: the watch saw its pipe readable.
    do {
      guard_.Poll();
    } while (block && !guard_.ended());
    if (!guard_.ended()) return false;
    RecordEnd(guard_.ended_code(), guard_.ended_status(), res);
    return true;
  }
  void Kill() override { guard_.EndAll(); }
  void Finish() override { guard_.Finish(); }

 private:
  internal::ProcessGuard guard_;
};

// Watches one started program until it has ended and its output is read (or
// given up on): feeds its input, collects its output, and kills it at the
// time-out or the end of the context.
class ChildWatch {
 public:
  ChildWatch(const Context& ctx, const Command& cmd, Started& child,
             ChildStdio& io, std::shared_ptr<internal::WakePipe> wake,
             ProcessResult& res)
      : ctx_(ctx),
        cmd_(cmd),
        child_(child),
        io_(io),
        wake_(std::move(wake)),
        res_(res) {
    io_.out.data = &res.stdout_data;
    io_.out.truncated = &res.stdout_truncated;
    io_.out.callback = &cmd.on_stdout;
    io_.err.data = &res.stderr_data;
    io_.err.truncated = &res.stderr_truncated;
    io_.err.callback = &cmd.on_stderr;
    if (io_.in_w.open()) ::fcntl(io_.in_w.fd, F_SETFL, O_NONBLOCK);
    pending_ = cmd.stdin_data ? std::string_view(*cmd.stdin_data) : "";
    if (io_.in_w.open() && pending_.empty()) io_.in_w.Close();
    if (cmd.timeout > std::chrono::nanoseconds::zero())
      deadline_ = SteadyClock::now() + cmd.timeout;
  }

  Status Run() {
    while (true) {
      const auto now = SteadyClock::now();
      KillWhenDue(now);
      if (exited_ && !io_.out.fd.open() && !io_.err.fd.open()) break;
      if (exited_ && now - exit_time_ >= cmd_.wait_delay) {
        res_.output_abandoned = true;
        break;
      }
      PollSet set = WatchedDescriptors();
      int n = ::poll(set.fds.data(), set.fds.size(), PollTimeoutMs(now));
      if (n < 0 && errno != EINTR) {
        int e = errno;
        KillAll();
        Reap(true);
        child_.Finish();
        return std::unexpected(SysErr("poll", "", e));
      }
      if (n > 0) {
        Drain(io_.out, set, set.out);
        Drain(io_.err, set, set.err);
        if (set.in >= 0 && set.fds[set.in].revents != 0) FeedInput();
      }
      if (!exited_ && (child_.wake_fd() < 0 ||
                       (set.pid >= 0 && set.fds[set.pid].revents != 0)))
        Reap(false);
    }
    if (!exited_) Reap(true);
    res_.killed = killed_;
    // What is left of the program's group, or everything below its guard,
    // goes while the ids are still held: by the program, unreaped, or by the
    // guard, which reaps only after its kill.
    child_.Finish();
    return Ok();
  }

 private:
  // The descriptors one poll waits on, and where each stands in fds.
  struct PollSet {
    std::vector<struct pollfd> fds;
    int out = -1, err = -1, in = -1, pid = -1;
  };

  void KillAll() {
    if (killed_) return;
    killed_ = true;
    child_.Kill();
  }

  // Kills the program once the context has ended or its time is up.
  void KillWhenDue(SteadyClock::time_point now) {
    if (exited_ || killed_) return;
    if (ctx_.Done()) {
      res_.canceled = true;
      res_.canceled_by_deadline = ctx_.Err().error().Is(kErrDeadlineExceeded);
      KillAll();
    } else if (deadline_ && now >= *deadline_) {
      res_.timed_out = true;
      KillAll();
    }
  }

  // Records the program's end when it has ended (or, blocking, once it
  // does).
  void Reap(bool block) {
    if (!child_.Reap(block, res_)) return;
    exited_ = true;
    exit_time_ = SteadyClock::now();
  }

  PollSet WatchedDescriptors() const {
    PollSet set;
    auto add = [&](int fd, short events) {
      set.fds.push_back({fd, events, 0});
      return static_cast<int>(set.fds.size()) - 1;
    };
    if (io_.out.fd.open()) set.out = add(io_.out.fd.fd, POLLIN);
    if (io_.err.fd.open()) set.err = add(io_.err.fd.fd, POLLIN);
    if (io_.in_w.open()) set.in = add(io_.in_w.fd, POLLOUT);
    if (!exited_ && child_.wake_fd() >= 0)
      set.pid = add(child_.wake_fd(), POLLIN);
    if (!killed_) add(wake_->read_fd(), POLLIN);
    return set;
  }

  // Sleep until something happens, the time-out, the end of the grace period
  // after exit, or (without a descriptor for the end) the next look at the
  // child.
  int PollTimeoutMs(SteadyClock::time_point now) const {
    int wait_ms = -1;
    auto limit = [&](SteadyClock::time_point t) {
      auto ms = std::chrono::ceil<std::chrono::milliseconds>(t - now).count();
      ms = std::max<int64_t>(ms, 0);
      if (wait_ms < 0 || ms < wait_ms)
        wait_ms = static_cast<int>(std::min<int64_t>(ms, 1 << 30));
    };
    if (deadline_ && !killed_ && !exited_) limit(*deadline_);
    if (exited_) limit(exit_time_ + cmd_.wait_delay);
    if (!exited_ && child_.wake_fd() < 0)
      limit(now + std::chrono::milliseconds(20));
    return wait_ms;
  }

  void Drain(Stream& s, const PollSet& set, int idx) {
    if (idx < 0 || set.fds[idx].revents == 0) return;
    ssize_t r = ::read(s.fd.fd, buf_, sizeof buf_);
    if (r > 0) {
      Absorb(s, cmd_.max_capture, buf_, static_cast<size_t>(r));
    } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
      s.fd.Close();
    }
  }

  // Writes the next piece of the input; closes it once all is written or
  // the program stopped reading.
  void FeedInput() {
    ssize_t w = WriteNoSigpipe(io_.in_w.fd, pending_.data(),
                               std::min<size_t>(pending_.size(), 65536));
    if (w > 0) pending_.remove_prefix(static_cast<size_t>(w));
    if ((w < 0 && errno != EAGAIN && errno != EINTR) || pending_.empty())
      io_.in_w.Close();
  }

  const Context& ctx_;
  const Command& cmd_;
  Started& child_;
  ChildStdio& io_;
  std::shared_ptr<internal::WakePipe> wake_;
  ProcessResult& res_;
  std::string_view pending_;
  std::optional<SteadyClock::time_point> deadline_;
  bool exited_ = false, killed_ = false;
  SteadyClock::time_point exit_time_{};
  char buf_[65536];
};

// Starts the program as planned: under a guard when it must end with this
// process, else as a child of this one.
Result<std::unique_ptr<Started>> Start(const Command& cmd,
                                       const std::string& path,
                                       const ChildStdio& io) {
  if (cmd.end_with_caller && cmd.own_process_group) {
    std::vector<char*> argv = CStrings(cmd.argv);
    std::vector<char*> envp;
    if (cmd.env) envp = CStrings(*cmd.env);
    internal::GuardedStart gs;
    gs.path = path.c_str();
    gs.argv = argv.data();
    gs.envp = cmd.env ? envp.data() : environ;
    gs.dir = cmd.dir.empty() ? nullptr : cmd.dir.c_str();
    for (int fd = 0; fd < 3; ++fd) gs.stdio[fd] = io.from[fd];
    if (!cmd.end_mark.empty() && !cmd.end_mark_to.empty()) {
      gs.end_mark = cmd.end_mark.c_str();
      gs.end_mark_to = cmd.end_mark_to.c_str();
    }
    VN_TRY(guard, internal::ProcessGuard::Start(gs));
    return std::make_unique<GuardedChild>(std::move(guard));
  }
  VN_TRY(pid, Spawn(cmd, path, io));
  const bool keep_zombie =
      cmd.own_process_group && (cmd.kill_group_on_exit || cmd.end_with_caller);
  return std::make_unique<DirectChild>(pid, cmd.own_process_group, keep_zombie);
}

}  // namespace

Result<ProcessResult> RunCommand(const Context& ctx, const Command& cmd) {
  VN_TRY(path, ProgramToStart(ctx, cmd));
  ChildStdio io;
  VN_CHECK_OK(PlanStdio(cmd, io));
  VN_TRY(child, Start(cmd, path, io));
  ProcessResult res;
  res.pid = child->pid();
  io.in_r.Close();
  io.out_w.Close();
  io.err_w.Close();
  io.devnull.Close();

  auto wake = internal::WakePipe::Make();
  if (!wake) {
    child->Kill();
    child->Reap(true, res);
    child->Finish();
    return std::unexpected(wake.error());
  }
  Context::Registration reg = ctx.OnDone([w = *wake] { w->Signal(); });
  // The wait for the child cancels through the context: a Ctrl-C must reach
  // it from the start.
  StartSignalThread();
  ChildWatch watch(ctx, cmd, *child, io, *wake, res);
  VN_CHECK_OK(watch.Run());
  return res;
}

}  // namespace vn::platform
