// The start of a program for RunCommand (run_command.cc): its path, its
// standard streams, its spawn and the started child, this process's own or
// under a guard; and what a run's result says of it.
#include "platform/process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/fs.h"
#include "platform/process_internal.h"

// Handed to the program, directly or through the guard, when Command::env is unset.
extern char** environ;

namespace vn::platform {

namespace internal {

Result<std::shared_ptr<WakePipe>> WakePipe::Make() {
  // The constructor is private, so make_shared cannot be used. If pipe2 fails, both descriptors
  // are still -1 and the destructor closes nothing.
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
  // The pipe is non-blocking, so this cannot stall the signalling thread. When the pipe is full
  // the byte is dropped without loss, since the reader already has something to wake it.
  [[maybe_unused]] ssize_t n = ::write(fds_[1], &c, 1);
}

}  // namespace internal

Status ProcessResult::Err() const {
  // Exit code 0 wins over the flags below: a program that ended well counts as a success even if a
  // time-out was recorded.
  if (exit_code == 0) return Ok();
  std::string text = signal != 0 ? "signal: " + SignalName(signal)
                                 : "exit status " + std::to_string(exit_code);
  // Tested before canceled, so a result with both canceled and canceled_by_deadline set is
  // reported as a passed deadline.
  if (timed_out || canceled_by_deadline)
    return Fail(kErrDeadlineExceeded, text);
  if (canceled) return Fail(kErrCanceled, text);
  return Fail(text);
}

}  // namespace vn::platform

namespace vn::platform::internal {
namespace {

// Gives a descriptor that becomes readable when the process ends, or -1 with errno set. Where the
// headers lack the call number it fails with ENOSYS, as an old kernel would.
int PidfdOpen(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  errno = ENOSYS;
  return -1;
#endif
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
  // The child carries out these actions in the order they are added. The streams must be
  // duplicated before everything from 3 up is closed, because that closes their sources too. A
  // negative entry adds no action and leaves the inherited stream in place.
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
  // A signal mask and ignored signals survive exec, so without these two flags the program would
  // start with whatever this process has blocked or ignored.
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (cmd.own_process_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    // Group 0 means a new group whose id is the child's own pid, which is what lets DirectChild
    // pass that pid to killpg.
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
  // posix_spawn returns its error number instead of setting errno, hence rc here.
  if (rc != 0) return std::unexpected(SysErr("fork/exec", path, rc));
  return pid;
}

// For a normal exit status holds the exit code, otherwise the signal number: exit 3 gives
// exit_code 3, while SIGKILL gives signal 9 and exit_code -1.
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
    // Zeroed because waitid with WNOHANG also returns 0 while the child still runs; si_pid then
    // stays 0 and the comparison with pid_ below tells the two cases apart.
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
    // Reaches what the program started, as long as it stayed in the group. The kill that follows
    // is the only step for a child that shares this process's group.
    if (own_group_) ::killpg(pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
  }
  void Finish() override {
    // Without keep_zombie_ Reap has already collected the child, so its id may belong to another
    // process and must not be signalled.
    if (!keep_zombie_) return;
    ::killpg(pid_, SIGKILL);
    // Releases the id, so it has to come after the group has been killed. An interrupted wait is
    // repeated, or the zombie would remain.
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
    // No end reported yet: res is untouched and the caller can ask again.
    if (!guard_.ended()) return false;
    RecordEnd(guard_.ended_code(), guard_.ended_status(), res);
    res.guard_killed = guard_.guard_lost();
    return true;
  }
  void Kill() override { guard_.EndAll(); }
  void Finish() override { guard_.Finish(); }

 private:
  internal::ProcessGuard guard_;
};

}  // namespace

// Makes the checks that need no child, in order: arguments, the state of ctx, the program's path,
// then the directory. The first failure is returned and nothing has been started.
Result<std::string> ProgramToStart(const Context& ctx, const Command& cmd) {
  if (cmd.argv.empty()) return Fail(kErrInvalidArgument, "exec: no command");
  VN_CHECK_OK(CheckNoNul(cmd.argv, cmd.dir));
  VN_CHECK_OK(ctx.Err());
  VN_TRY(path, LookPath(cmd.argv[0]));
  // Checked here so that a bad directory is reported as a chdir error naming it; from the spawn it
  // would come back as a fork/exec error naming the program.
  if (!cmd.dir.empty()) {
    struct stat st;
    if (::stat(cmd.dir.c_str(), &st) != 0)
      return std::unexpected(SysErr("chdir", cmd.dir, errno));
    if (!S_ISDIR(st.st_mode))
      return std::unexpected(SysErr("chdir", cmd.dir, ENOTDIR));
  }
  return path;
}

// Fills io.from with the descriptor each child stream is to be copied from, or leaves it alone for
// an inherited one. These numbers refer to descriptors held in io's other members, so io must stay
// intact until Start has returned.
Status PlanStdio(const Command& cmd, ChildStdio& io) {
  // One /dev/null, opened for reading and writing, serves each stream that needs it. Standard
  // input without data takes it for kCapture as well as for kNull.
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
    // Shares the source of standard output. If that is inherited there is no source, so descriptor
    // 1 is used, which in the child is the inherited output itself.
    io.from[2] = io.from[1] >= 0 ? io.from[1] : 1;
  } else if (cmd.stderr_mode == Stdio::kCapture) {
    VN_CHECK_OK(MakePipe(&io.err.fd, &io.err_w));
    io.from[2] = io.err_w.fd;
  } else if (cmd.stderr_mode == Stdio::kNull) {
    io.from[2] = io.devnull.fd;
  }
  return Ok();
}

Result<std::unique_ptr<Started>> Start(const Command& cmd,
                                       const std::string& path,
                                       const ChildStdio& io) {
  if (cmd.end_with_caller && cmd.own_process_group) {
    std::vector<char*> argv = CStrings(cmd.argv);
    std::vector<char*> envp;
    if (cmd.env) envp = CStrings(*cmd.env);
    internal::GuardedStart gs;
    // gs holds bare pointers into path, cmd and the two vectors above, so these have to outlive
    // the call to ProcessGuard::Start.
    gs.path = path.c_str();
    gs.argv = argv.data();
    gs.envp = cmd.env ? envp.data() : environ;
    gs.dir = cmd.dir.empty() ? nullptr : cmd.dir.c_str();
    for (int fd = 0; fd < 3; ++fd) gs.stdio[fd] = io.from[fd];
    // A mark needs both names; with only one of them given, neither is passed on.
    if (!cmd.end_mark.empty() && !cmd.end_mark_to.empty()) {
      gs.end_mark = cmd.end_mark.c_str();
      gs.end_mark_to = cmd.end_mark_to.c_str();
    }
    VN_TRY(guard, internal::ProcessGuard::Start(gs));
    return std::make_unique<GuardedChild>(std::move(guard));
  }
  VN_TRY(pid, Spawn(cmd, path, io));
  // Only a child with a group of its own may be kept as a zombie, because Finish then uses its pid
  // as a group id.
  const bool keep_zombie =
      cmd.own_process_group && (cmd.kill_group_on_exit || cmd.end_with_caller);
  return std::make_unique<DirectChild>(pid, cmd.own_process_group, keep_zombie);
}

}  // namespace vn::platform::internal
