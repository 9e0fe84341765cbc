// RunCommand: a started program watched until it has ended, its input fed
// and its output collected, killed at its time-out or the end of the context.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/types.h>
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
#include "platform/process.h"
#include "platform/process_internal.h"
#include "platform/signals.h"

namespace vn::platform {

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

void Absorb(internal::Stream& s, size_t max, const char* buf, size_t n) {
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

namespace {

// Watches one started program until it has ended and its output is read (or
// given up on): feeds its input, collects its output, and kills it at the
// time-out or the end of the context.
class ChildWatch {
 public:
  ChildWatch(const Context& ctx, const Command& cmd, internal::Started& child,
             internal::ChildStdio& io, std::shared_ptr<internal::WakePipe> wake,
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
      // The context's deadline is watched here, by the poll's time-out,
      // rather than by a timer thread.
      (void)ctx_.Expire();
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
    if (const auto due = ctx_.Deadline(); due && !killed_ && !exited_)
      limit(*due);
    if (exited_) limit(exit_time_ + cmd_.wait_delay);
    if (!exited_ && child_.wake_fd() < 0)
      limit(now + std::chrono::milliseconds(20));
    return wait_ms;
  }

  void Drain(internal::Stream& s, const PollSet& set, int idx) {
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
  internal::Started& child_;
  internal::ChildStdio& io_;
  std::shared_ptr<internal::WakePipe> wake_;
  ProcessResult& res_;
  std::string_view pending_;
  std::optional<SteadyClock::time_point> deadline_;
  bool exited_ = false, killed_ = false;
  SteadyClock::time_point exit_time_{};
  char buf_[65536];
};

}  // namespace

Result<ProcessResult> RunCommand(const Context& ctx, const Command& cmd) {
  VN_TRY(path, internal::ProgramToStart(ctx, cmd));
  internal::ChildStdio io;
  VN_CHECK_OK(internal::PlanStdio(cmd, io));
  VN_TRY(child, internal::Start(cmd, path, io));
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
  Context::Registration reg =
      ctx.OnDone([w = *wake] { w->Signal(); }, Context::DeadlineWatch::kCaller);
  // The wait for the child cancels through the context: a Ctrl-C must reach
  // it from the start.
  StartSignalThread();
  ChildWatch watch(ctx, cmd, *child, io, *wake, res);
  VN_CHECK_OK(watch.Run());
  return res;
}

}  // namespace vn::platform
