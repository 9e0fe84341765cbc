#include "platform/process.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/clock.h"
#include "platform/signals.h"
#include "testing/testutil/testutil.h"

namespace vn::platform {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

Command Sh(std::string script) {
  return Command{.argv = {"sh", "-c", std::move(script)}};
}

fs::path TempDir() {
  fs::path dir =
      fs::temp_directory_path() /
      ("vn_process_" + std::to_string(::getpid()) + "_" +
       ::testing::UnitTest::GetInstance()->current_test_info()->name());
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

using testutil::ProcessGoneWithin;

TEST(Process, CapturesOutputAndExitStatus) {
  auto r =
      RunCommand(Context::Background(), Sh("echo out; echo err >&2; exit 3"));
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(r->stdout_data, "out\n");
  EXPECT_EQ(r->stderr_data, "err\n");
  EXPECT_EQ(r->exit_code, 3);
  EXPECT_FALSE(r->Success());
  EXPECT_EQ(r->Err().error().Text(), "exit status 3");

  auto ok = RunCommand(Context::Background(), Sh("true"));
  ASSERT_TRUE(ok.has_value());
  EXPECT_TRUE(ok->Err().has_value());

  auto sig = RunCommand(Context::Background(), Sh("kill -TERM $$"));
  ASSERT_TRUE(sig.has_value());
  EXPECT_EQ(sig->signal, SIGTERM);
  EXPECT_EQ(sig->Err().error().Text(), "signal: terminated");
}

TEST(Process, FeedsStdinEnvironmentAndDirectory) {
  std::string big(1 << 20, 'x');
  for (size_t i = 0; i < big.size(); i += 1000) big[i] = '\n';
  Command cat{.argv = {"cat"}, .stdin_data = big};
  auto r = RunCommand(Context::Background(), cat);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->stdout_data, big);

  fs::path dir = TempDir();
  Command c = Sh("echo \"$FOO\"; pwd; echo \"${HOME:-unset}\"");
  c.env = std::vector<std::string>{"FOO=bar", "PATH=/usr/bin:/bin"};
  c.dir = dir.string();
  auto e = RunCommand(Context::Background(), c);
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->stdout_data,
            "bar\n" + fs::canonical(dir).string() + "\nunset\n");
  fs::remove_all(dir);

  // A program that never reads its input does not hang or kill us.
  Command ignore = Sh("exit 0");
  ignore.stdin_data = big;
  auto i = RunCommand(Context::Background(), ignore);
  ASSERT_TRUE(i.has_value());
  EXPECT_EQ(i->exit_code, 0);
}

TEST(Process, MergesCapsAndStreams) {
  Command m = Sh("echo a; echo b >&2; echo c");
  m.merge_stderr = true;
  auto r = RunCommand(Context::Background(), m);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->stdout_data, "a\nb\nc\n");
  EXPECT_EQ(r->stderr_data, "");

  std::string streamed;
  Command capped = Sh("printf 0123456789");
  capped.max_capture = 4;
  capped.on_stdout = [&](std::string_view chunk) { streamed.append(chunk); };
  auto c = RunCommand(Context::Background(), capped);
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->stdout_data, "0123");
  EXPECT_TRUE(c->stdout_truncated);
  EXPECT_EQ(streamed, "0123456789");
}

TEST(Process, TimeoutKillsTheWholeGroup) {
  Command c = Sh("sleep 30 & echo $!; wait");
  c.timeout = 300ms;
  auto start = std::chrono::steady_clock::now();
  auto r = RunCommand(Context::Background(), c);
  ASSERT_TRUE(r.has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_TRUE(r->timed_out);
  EXPECT_EQ(r->signal, SIGKILL);
  EXPECT_TRUE(r->Err().error().Is(kErrDeadlineExceeded));
  EXPECT_EQ(r->Err().error().Text(), "signal: killed");
  pid_t sleeper = std::stoi(r->stdout_data);
  EXPECT_TRUE(ProcessGoneWithin(sleeper, 5000ms));
}

TEST(Process, ContextEndKillsTheProgram) {
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  std::jthread canceler([cancel = cancel] {
    std::this_thread::sleep_for(200ms);
    cancel();
  });
  auto r = RunCommand(ctx, Sh("sleep 30"));
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->canceled);
  EXPECT_FALSE(r->canceled_by_deadline);
  EXPECT_TRUE(r->Err().error().Is(kErrCanceled));

  auto [dctx, dcancel] = Context::WithTimeout(Context::Background(), 200ms);
  auto d = RunCommand(dctx, Sh("sleep 30"));
  ASSERT_TRUE(d.has_value());
  EXPECT_TRUE(d->Err().error().Is(kErrDeadlineExceeded));
  dcancel();

  // An ended context starts nothing.
  auto [done, done_cancel] = Context::WithCancel(Context::Background());
  done_cancel();
  auto n = RunCommand(done, Sh("true"));
  ASSERT_FALSE(n.has_value());
  EXPECT_TRUE(n.error().Is(kErrCanceled));
}

TEST(Process, LeftoverChildrenDoNotHoldTheCallerForever) {
  Command c = Sh("sleep 20 & echo started");
  c.wait_delay = 300ms;
  auto start = std::chrono::steady_clock::now();
  auto r = RunCommand(Context::Background(), c);
  ASSERT_TRUE(r.has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_EQ(r->stdout_data, "started\n");
  EXPECT_EQ(r->exit_code, 0);
  ::killpg(r->pid, SIGKILL);
}

// A caller killed with SIGKILL while its program runs: with end_with_caller
// the program's whole group goes with it, without it what the program started
// runs on.
TEST(Process, EndWithCallerOutlivesNoKilledCaller) {
  for (bool end_with_caller : {true, false}) {
    SCOPED_TRACE(end_with_caller ? "end_with_caller" : "kill_group_on_exit");
    const fs::path pid_file = TempDir() / "pid";
    pid_t caller = ::fork();
    ASSERT_GE(caller, 0);
    if (caller == 0) {
      Command c = Sh("sleep 30 & echo $! > " + pid_file.string() + "; wait");
      c.kill_group_on_exit = true;
      c.end_with_caller = end_with_caller;
      (void)RunCommand(Context::Background(), c);
      ::_exit(0);
    }
    std::string text;
    for (int i = 0; i < 500 && text.empty(); ++i) {
      std::this_thread::sleep_for(10ms);
      std::ifstream in(pid_file);
      std::getline(in, text);
    }
    ASSERT_FALSE(text.empty()) << "the program did not start";
    pid_t sleeper = std::stoi(text);
    ::kill(caller, SIGKILL);
    ::waitpid(caller, nullptr, 0);
    const bool gone =
        ProcessGoneWithin(sleeper, end_with_caller ? 3000ms : 300ms);
    EXPECT_EQ(gone, end_with_caller);
    // The id of a process that ended is free for any other: only one still
    // there is killed.
    if (!gone) ::kill(sleeper, SIGKILL);
  }
}

// Processes that leave the program's group or session, or ignore signals,
// still end with an end_with_caller call: when it returns, and when its
// caller is killed while they run. Each escapee writes its own id to a file
// (the program waits for it) and sends its output elsewhere, so that the
// program's end is not held by it.
TEST(Process, EndWithCallerLeavesNothingThatLeftItsGroup) {
  struct Case {
    std::string name, start;  // start: runs "sh -c BODY" as the escapee
  } cases[] = {
      {"setsid", "setsid sh -c \"$body\" >/dev/null 2>&1 &"},
      {"nohup", "nohup sh -c \"$body\" >/dev/null 2>&1 &"},
      {"ignores signals",
       "(trap '' HUP INT QUIT TERM; exec sh -c \"$body\") >/dev/null 2>&1 &"},
      {"double fork into a new session",
       "(setsid sh -c \"$body\" >/dev/null 2>&1 &) &"},
  };
  for (const Case& c : cases) {
    for (bool kill_caller : {false, true}) {
      SCOPED_TRACE(c.name + (kill_caller ? ", caller killed" : ""));
      const fs::path pid_file = TempDir() / "pid";
      Command cmd =
          Sh("body='echo $$ > " + pid_file.string() + "; exec sleep 60'; " +
             c.start + " while [ ! -s " + pid_file.string() +
             " ]; do sleep 0.01; done" + (kill_caller ? "; sleep 60" : ""));
      cmd.end_with_caller = true;
      if (!kill_caller) {
        auto r = RunCommand(Context::Background(), cmd);
        ASSERT_TRUE(r.has_value()) << r.error().Text();
        EXPECT_EQ(r->exit_code, 0);
        // The call waited for everything below it to be reaped.
        const pid_t escapee = std::stoi(testutil::ReadAll(pid_file));
        EXPECT_FALSE(ProcessAlive(escapee));
        fs::remove_all(pid_file.parent_path());
        continue;
      }
      pid_t caller = ::fork();
      ASSERT_GE(caller, 0);
      if (caller == 0) {
        (void)RunCommand(Context::Background(), cmd);
        ::_exit(0);
      }
      std::string text;
      while (text.empty() && ProcessAlive(caller)) {
        std::this_thread::sleep_for(10ms);
        text = testutil::ReadAll(pid_file);
      }
      ASSERT_FALSE(text.empty()) << "the escapee did not start";
      const pid_t escapee = std::stoi(text);
      ::kill(caller, SIGKILL);
      ::waitpid(caller, nullptr, 0);
      const bool gone = ProcessGoneWithin(escapee, 10s);
      EXPECT_TRUE(gone);
      if (!gone) ::kill(escapee, SIGKILL);
      fs::remove_all(pid_file.parent_path());
    }
  }
}

TEST(Process, StartFailures) {
  auto missing = RunCommand(Context::Background(),
                            Command{.argv = {"vn-no-such-program"}});
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().Is(kErrNotFound));
  EXPECT_EQ(
      missing.error().Text(),
      R"(exec: "vn-no-such-program": executable file not found in $PATH)");

  Command nodir = Sh("true");
  nodir.dir = "/vn-no-such-dir";
  auto d = RunCommand(Context::Background(), nodir);
  ASSERT_FALSE(d.has_value());
  EXPECT_EQ(d.error().Text(),
            "chdir /vn-no-such-dir: no such file or directory");

  EXPECT_FALSE(RunCommand(Context::Background(), Command{}).has_value());

  // A NUL byte would cut the argument or folder short at the system call.
  Command nul_arg{.argv = {"/bin/rm", std::string("/tmp\0/x", 7)}};
  EXPECT_EQ(RunCommand(Context::Background(), nul_arg).error().Text(),
            "exec /tmp\\x00/x: invalid argument");
  Command nul_dir = Sh("true");
  nul_dir.dir = std::string("/tmp\0x", 6);
  EXPECT_EQ(RunCommand(Context::Background(), nul_dir).error().Text(),
            "chdir /tmp\\x00x: invalid argument");
  EXPECT_FALSE(StartDetached({"true", std::string("a\0", 2)}));
}

TEST(Process, LookPath) {
  auto sh = LookPath("sh");
  ASSERT_TRUE(sh.has_value());
  EXPECT_TRUE(sh->starts_with("/") && sh->ends_with("/sh")) << *sh;

  fs::path dir = TempDir();
  fs::path prog = dir / "vnprog";
  std::ofstream(prog) << "#!/bin/sh\n";
  fs::permissions(prog, fs::perms::owner_all);
  auto found = LookPath("vnprog", "/vn-no-such-dir::" + dir.string());
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(*found, prog.string());
  auto rel = LookPath("vnprog", fs::relative(dir).string());
  ASSERT_FALSE(rel.has_value());
  EXPECT_EQ(
      rel.error().Text(),
      R"(exec: "vnprog": cannot run executable found relative to current directory)");
  fs::remove_all(dir);

  EXPECT_EQ(LookPath("/etc/passwd").error().Text(),
            R"(exec: "/etc/passwd": permission denied)");
  EXPECT_EQ(
      LookPath("/vn/no/such").error().Text(),
      R"(exec: "/vn/no/such": stat /vn/no/such: no such file or directory)");
}

TEST(Process, StartDetachedLeavesNoZombie) {
  fs::path dir = TempDir();
  fs::path marker = dir / "marker";
  ASSERT_TRUE(StartDetached({"sh", "-c", "echo $PPID > " + marker.string()})
                  .has_value());
  auto end = std::chrono::steady_clock::now() + 5s;
  while (!fs::exists(marker) && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(fs::exists(marker));
  // The intermediate process was reaped here and the program is not our child.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  fs::remove_all(dir);

  auto missing = StartDetached({"vn-no-such-opener", "https://example.test"});
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().Is(kErrNotFound));
}

TEST(Process, SignalWatcherReportsSignals) {
  std::atomic<int> got{0};
  auto w = SignalWatcher::Start({SIGUSR1}, [&](int sig) { got = sig; });
  ASSERT_TRUE(w.has_value()) << w.error().Text();
  EXPECT_FALSE(SignalWatcher::Start({SIGUSR2}, [](int) {}).has_value());
  ASSERT_EQ(::raise(SIGUSR1), 0);
  for (int i = 0; i < 500 && got == 0; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(got, SIGUSR1);
  w->reset();
  struct sigaction now {};
  ASSERT_EQ(::sigaction(SIGUSR1, nullptr, &now), 0);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
  EXPECT_TRUE(SignalWatcher::Start({SIGUSR2}, [](int) {}).has_value());
}

// The threads of this process, from /proc.
size_t CountThreads() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e :
       fs::directory_iterator("/proc/self/task"))
    ++n;
  return n;
}

// The same once it is want (a thread that was just joined may stay listed a
// moment while it leaves): the count seen last when that takes over 2 s.
size_t ThreadCount(size_t want) {
  size_t n = CountThreads();
  for (int i = 0; i < 200 && n != want; ++i) {
    std::this_thread::sleep_for(10ms);
    n = CountThreads();
  }
  return n;
}

bool Readable(int fd) {
  struct pollfd p {
    fd, POLLIN, 0
  };
  return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

// A deferred watcher makes no thread until a wait needs one, and a signal
// that comes at any point of a run reaches fn: before any wait, during a wait
// that polls its pipe, during a wait on a context and during a child's wait.
TEST(Process, DeferredSignalWatcherReachesEveryWait) {
  enum class Where { kBeforeAnyWait, kPollingWait, kContextWait, kChildWait };
  for (Where where : {Where::kBeforeAnyWait, Where::kPollingWait,
                      Where::kContextWait, Where::kChildWait}) {
    SCOPED_TRACE(static_cast<int>(where));
    auto [ctx, cancel] = Context::WithCancel(Context::Background());
    std::atomic<int> got{0};
    const size_t threads = CountThreads();
    auto w =
        SignalWatcher::StartDeferred({SIGUSR1}, [&, cancel = cancel](int sig) {
          got = sig;
          cancel();
        });
    ASSERT_TRUE(w.has_value()) << w.error().Text();
    EXPECT_EQ(ThreadCount(threads), threads);
    const int fd = PendingSignalFd();
    ASSERT_GE(fd, 0);
    // The signal comes from another thread once the wait is under way (or
    // before it: either way it must end the wait).
    std::jthread sender;
    auto send_soon = [&] {
      sender = std::jthread([] {
        std::this_thread::sleep_for(100ms);
        ::kill(::getpid(), SIGUSR1);
      });
    };
    const auto start = std::chrono::steady_clock::now();
    switch (where) {
      case Where::kBeforeAnyWait: {
        ASSERT_EQ(::raise(SIGUSR1), 0);
        std::this_thread::sleep_for(20ms);
        // Kept in the pipe: nobody acted on it yet.
        EXPECT_EQ(got, 0);
        EXPECT_FALSE(ctx.Done());
        EXPECT_TRUE(Readable(fd));
        EXPECT_EQ(ThreadCount(threads), threads);
        // The first wait that does not poll starts the thread.
        EXPECT_TRUE(Sleep(ctx, 30s).error().Is(kErrCanceled));
        break;
      }
      case Where::kPollingWait: {
        send_soon();
        // A wait of its own that polls the pipe beside what it waits for.
        int p[2];
        ASSERT_EQ(::pipe(p), 0);
        struct pollfd fds[2] = {{p[0], POLLIN, 0}, {fd, POLLIN, 0}};
        int n;
        do {
          n = ::poll(fds, 2, 30000);  // the handler may interrupt it
        } while (n < 0 && errno == EINTR);
        ASSERT_EQ(n, 1);
        EXPECT_NE(fds[1].revents & POLLIN, 0);
        // The sender may still be on its way out; without it, no thread
        // was added.
        sender.join();
        EXPECT_EQ(ThreadCount(threads), threads);
        EXPECT_EQ(PendingSignalFd(), fd);
        StartSignalThread();
        EXPECT_EQ(PendingSignalFd(), -1);
        ctx.Wait();
        ::close(p[0]);
        ::close(p[1]);
        break;
      }
      case Where::kContextWait:
        send_soon();
        EXPECT_TRUE(Sleep(ctx, 30s).error().Is(kErrCanceled));
        break;
      case Where::kChildWait: {
        send_soon();
        auto r = RunCommand(ctx, Sh("sleep 30"));
        ASSERT_TRUE(r.has_value()) << r.error().Text();
        EXPECT_TRUE(r->canceled);
        break;
      }
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
    EXPECT_EQ(got, SIGUSR1);
    EXPECT_TRUE(ctx.Done());
    // The thread runs now: the pipe is no longer for the waits to watch, and
    // StartSignalThread is a no-op.
    EXPECT_EQ(PendingSignalFd(), -1);
    if (sender.joinable()) sender.join();
    EXPECT_EQ(ThreadCount(threads + 1), threads + 1);
    StartSignalThread();
    EXPECT_EQ(ThreadCount(threads + 1), threads + 1);
    w->reset();
    EXPECT_EQ(ThreadCount(threads), threads);
    struct sigaction now {};
    ASSERT_EQ(::sigaction(SIGUSR1, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
  }
}

// A deferred watcher that never needed its thread ends without one, gives the
// signals their earlier handling back, and lets the next watcher start.
TEST(Process, DeferredSignalWatcherEndsWithoutItsThread) {
  std::atomic<int> got{0};
  const size_t threads = CountThreads();
  {
    auto w =
        SignalWatcher::StartDeferred({SIGUSR1}, [&](int sig) { got = sig; });
    ASSERT_TRUE(w.has_value()) << w.error().Text();
    EXPECT_FALSE(SignalWatcher::Start({SIGUSR2}, [](int) {}).has_value());
    EXPECT_FALSE(
        SignalWatcher::StartDeferred({SIGUSR2}, [](int) {}).has_value());
  }
  EXPECT_EQ(PendingSignalFd(), -1);
  StartSignalThread();  // nothing to start
  EXPECT_EQ(ThreadCount(threads), threads);
  EXPECT_EQ(got, 0);
  struct sigaction now {};
  ASSERT_EQ(::sigaction(SIGUSR1, nullptr, &now), 0);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
  // A watcher started at once still works after it.
  auto w = SignalWatcher::Start({SIGUSR1}, [&](int sig) { got = sig; });
  ASSERT_TRUE(w.has_value()) << w.error().Text();
  EXPECT_EQ(PendingSignalFd(), -1);
  ASSERT_EQ(::raise(SIGUSR1), 0);
  for (int i = 0; i < 500 && got == 0; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(got, SIGUSR1);
}

TEST(Process, ExecutableAndSignalNames) {
  auto exe = Executable();
  ASSERT_TRUE(exe.has_value());
  EXPECT_TRUE(exe->ends_with("vn_platform_test")) << *exe;
  EXPECT_EQ(SignalName(SIGKILL), "killed");
  EXPECT_EQ(SignalName(SIGINT), "interrupt");
  EXPECT_EQ(SignalName(SIGSEGV), "segmentation fault");
}

}  // namespace
}  // namespace vn::platform
