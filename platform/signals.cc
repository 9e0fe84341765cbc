#include "platform/signals.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/process_internal.h"

namespace vn::platform {

using internal::Fd;
using internal::MakePipe;

namespace {
// The write end of the active watcher's pipe, read by the signal handler.
std::atomic<int> g_signal_fd{-1};

void OnSignal(int sig) {
  int saved = errno;
  int fd = g_signal_fd.load();
  if (fd >= 0) {
    unsigned char b = static_cast<unsigned char>(sig);
    [[maybe_unused]] ssize_t n = ::write(fd, &b, 1);
  }
  errno = saved;
}

// The byte that ends the watcher's thread; signal numbers are never 0.
constexpr unsigned char kStopByte = 0;

// The deferred watcher whose thread has not started yet (under
// g_deferred_mu), and the read end of its pipe for the checks that take no
// lock.
std::mutex g_deferred_mu;
SignalWatcher::State* g_deferred = nullptr;
std::atomic<int> g_pending_fd{-1};
}  // namespace

struct SignalWatcher::State {
  Fd read_fd, write_fd;
  std::vector<std::pair<int, struct sigaction>> previous;
  std::function<void(int)> fn;
  std::jthread thread;

  // Starts the thread that reads the pipe, calling fn for each signal until
  // it reads the stop byte; false when no thread could be made.
  bool StartThread() {
    int rfd = read_fd.fd;
    try {
      thread = std::jthread([rfd, fn = std::move(fn)] {
        while (true) {
          unsigned char b;
          ssize_t n = ::read(rfd, &b, 1);
          if (n < 0 && errno == EINTR) continue;
          if (n != 1 || b == kStopByte) return;
          fn(b);
        }
      });
    } catch (const std::system_error&) {
      return false;
    }
    return true;
  }

  void RestoreHandlers() {
    for (const auto& [sig, old] : previous) ::sigaction(sig, &old, nullptr);
    previous.clear();
  }
};

SignalWatcher::SignalWatcher(std::unique_ptr<State> s) : state_(std::move(s)) {}

namespace {
// The pipe and the handlers of a new watcher; the thread is not started.
Result<std::unique_ptr<SignalWatcher::State>> InstallWatcher(
    const std::vector<int>& signals, std::function<void(int)> fn) {
  auto st = std::make_unique<SignalWatcher::State>();
  VN_CHECK_OK(MakePipe(&st->read_fd, &st->write_fd));
  ::fcntl(st->write_fd.fd, F_SETFL, O_NONBLOCK);
  st->fn = std::move(fn);
  int expected = -1;
  if (!g_signal_fd.compare_exchange_strong(expected, st->write_fd.fd)) {
    return Fail("a signal watcher is already running");
  }
  for (int sig : signals) {
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    struct sigaction old {};
    if (::sigaction(sig, &sa, &old) == 0) st->previous.emplace_back(sig, old);
  }
  return st;
}
}  // namespace

Result<std::unique_ptr<SignalWatcher>> SignalWatcher::Start(
    std::vector<int> signals, std::function<void(int)> fn) {
  VN_TRY(st, InstallWatcher(signals, std::move(fn)));
  if (!st->StartThread()) {
    st->RestoreHandlers();
    g_signal_fd.store(-1);
    return Fail("cannot start the signal watcher's thread");
  }
  return std::unique_ptr<SignalWatcher>(new SignalWatcher(std::move(st)));
}

Result<std::unique_ptr<SignalWatcher>> SignalWatcher::StartDeferred(
    std::vector<int> signals, std::function<void(int)> fn) {
  VN_TRY(st, InstallWatcher(signals, std::move(fn)));
  {
    std::lock_guard<std::mutex> lock(g_deferred_mu);
    g_deferred = st.get();
    g_pending_fd.store(st->read_fd.fd, std::memory_order_release);
  }
  return std::unique_ptr<SignalWatcher>(new SignalWatcher(std::move(st)));
}

int PendingSignalFd() { return g_pending_fd.load(std::memory_order_acquire); }

void StartSignalThread() {
  if (g_pending_fd.load(std::memory_order_acquire) < 0) return;
  std::lock_guard<std::mutex> lock(g_deferred_mu);
  SignalWatcher::State* st = g_deferred;
  if (st == nullptr) return;
  g_deferred = nullptr;
  g_pending_fd.store(-1, std::memory_order_release);
  if (st->StartThread()) return;
  // Without a thread nobody could act on a signal: the signals get their
  // earlier handling back (for SIGINT, ending the process), and one that
  // already came is raised again.
  st->RestoreHandlers();
  g_signal_fd.store(-1);
  ::fcntl(st->read_fd.fd, F_SETFL, O_NONBLOCK);
  unsigned char b;
  while (::read(st->read_fd.fd, &b, 1) == 1) {
    if (b != kStopByte) ::raise(b);
  }
}

SignalWatcher::~SignalWatcher() {
  state_->RestoreHandlers();
  g_signal_fd.store(-1);
  {
    std::lock_guard<std::mutex> lock(g_deferred_mu);
    if (g_deferred == state_.get()) {
      g_deferred = nullptr;
      g_pending_fd.store(-1, std::memory_order_release);
    }
  }
  if (!state_->thread.joinable()) return;
  // The write end does not block: a pipe full of signals the thread has not
  // read yet takes the stop byte once it has read some.
  while (::write(state_->write_fd.fd, &kStopByte, 1) != 1) {
    if (errno != EAGAIN && errno != EINTR) break;
    std::this_thread::yield();
  }
  state_->thread.join();
}

}  // namespace vn::platform
