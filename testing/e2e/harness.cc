/*
 * Runs programs as child processes with a controlled environment, folder and standard input, and
 * turns each outcome into a RunResult for tests to assert on. Vn, the tmux calls and the two runs
 * that disturb vn midway go through Sandbox::Run, which settles the environment and folder and
 * hands over to RunProcess. The interrupted and held runs put that blocking call on a second
 * thread, while the calling thread polls files under the sandbox root to decide when to signal. A
 * Terminal keeps a reference to its Sandbox and calls it from its destructor, so the Sandbox must
 * outlive it.
 */
#include "testing/e2e/harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <future>
#include <random>
#include <sstream>
#include <thread>

#include "platform/process.h"
#include "testing/e2e/child_process.h"

namespace vn::e2e {
namespace fs = std::filesystem;

using internal::ReadWhole;
using internal::UniqueName;

fs::path BuildBinary(std::string_view name) {
  const char* dir = std::getenv("VN_BUILD_DIR");
  return fs::path(dir != nullptr ? dir : ".") / "bin" / std::string(name);
}

fs::path VnBinary() { return BuildBinary("vn"); }

Result<RunResult> RunProcess(const std::vector<std::string>& argv,
                             const std::vector<std::string>& env,
                             const fs::path& cwd, std::string_view stdin_data,
                             std::chrono::milliseconds timeout) {
  if (argv.empty()) return Fail("run: no program");
  platform::Command cmd;
  cmd.argv = argv;
  cmd.env = env;
  cmd.dir = cwd.string();
  // Always a pipe, closed once the data is written, so the program reads end
  // of input rather than a terminal.
  cmd.stdin_data = std::string(stdin_data);
  cmd.timeout = timeout;
  VN_TRY(p, platform::RunCommand(Context::Background(), cmd));
  RunResult res;
  // The shell's convention: SIGINT (2) gives 130 and SIGKILL (9) gives 137. A vn run directly and
  // one run through sh in VnInterruptedWhen thus report a signal alike.
  res.exit_code = p.signal != 0 ? 128 + p.signal : p.exit_code;
  res.out = std::move(p.stdout_data);
  res.err = std::move(p.stderr_data);
  res.timed_out = p.timed_out;
  return res;
}

Sandbox::Sandbox() {
  const char* tmp = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset; otherwise the root would be a path relative to the current
  // folder.
  root_ = fs::path(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") /
          ("vn-e2e-" + UniqueName());
  home_ = root_ / "home";
  work_ = root_ / "work";
  fs::create_directories(home_);
  fs::create_directories(work_);
  for (const char* key : {"PATH", "LANG", "TMPDIR"}) {
    if (const char* v = std::getenv(key)) env_[key] = v;
  }
  // The sanitizers' settings reach the child too, so a leak in vn fails the
  // test.
  for (const char* key : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* v = std::getenv(key)) env_[key] = v;
  }
  env_["HOME"] = home_.string();
  env_["XDG_CONFIG_HOME"] = (home_ / ".config").string();
  env_["XDG_CACHE_HOME"] = (home_ / ".cache").string();
  env_["XDG_STATE_HOME"] = (home_ / ".local/state").string();
  env_["XDG_RUNTIME_DIR"] = (root_ / "run").string();
  fs::create_directories(root_ / "run");
  // The XDG rules want the runtime folder open to its owner alone, while the mode
  // create_directories gives depends on the umask.
  fs::permissions(root_ / "run", fs::perms::owner_all);
  env_["VN_DISABLE_SELF_UPDATE"] = "1";
}

Sandbox::~Sandbox() {
  std::error_code ec;
  // The error_code overload is used because a filesystem_error leaving a destructor would end the
  // whole test process.
  fs::remove_all(root_, ec);
}

void Sandbox::SetEnv(const std::string& key, std::string value) {
  env_[key] = std::move(value);
}
void Sandbox::UnsetEnv(const std::string& key) { env_.erase(key); }
// The pointer leads into env_, so it is good until the key is unset or the sandbox ends. A
// variable set to an empty string gives a pointer to that string, not null.
const std::string* Sandbox::GetEnv(const std::string& key) const {
  auto it = env_.find(key);
  return it == env_.end() ? nullptr : &it->second;
}

// An empty http_base or ca_file leaves its variable as it was, so values from an earlier call stay
// in force.
void Sandbox::UseServer(const std::string& grpc_address,
                        const std::string& http_base,
                        const std::string& ca_file) {
  SetEnv("VN_SERVER_ADDR", grpc_address);
  if (!http_base.empty())
    SetEnv("VN_RELEASES_BASE_URL", http_base + "/releases");
  if (!ca_file.empty()) SetEnv("SSL_CERT_FILE", ca_file);
}

void Sandbox::UseServer(const FakeServerProcess& server) {
  UseServer(server.grpc_address(), server.http_base(),
            server.ca_file().string());
}

// Works on a copy, so opts.env changes one run only. With A=1 and B=2 in env_, the options {A:
// nullopt, C: "3"} give "B=2" and "C=3"; an empty string instead of nullopt would give "A=".
std::vector<std::string> Sandbox::Environment(const RunOptions& opts) const {
  std::map<std::string, std::string> env = env_;
  for (const auto& [k, v] : opts.env) {
    if (v) {
      env[k] = *v;
    } else {
      env.erase(k);
    }
  }
  std::vector<std::string> out;
  for (const auto& [k, v] : env) out.push_back(k + "=" + v);
  return out;
}

RunResult Sandbox::Run(const std::string& program,
                       const std::vector<std::string>& args,
                       const RunOptions& opts) const {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  fs::path cwd = opts.cwd.empty()
                     ? work_
                     : (opts.cwd.is_absolute() ? opts.cwd : work_ / opts.cwd);
  auto r =
      RunProcess(argv, Environment(opts), cwd, opts.stdin_data, opts.timeout);
  // A run that could not be carried out keeps the default exit code -1 and carries the reason in
  // err, so Succeeded fails and Describe shows why.
  if (!r) {
    RunResult failed;
    failed.err = r.error().Text();
    return failed;
  }
  return *r;
}

RunResult Sandbox::Vn(const std::vector<std::string>& args,
                      const RunOptions& opts) const {
  return Run(VnBinary().string(), args, opts);
}

RunResult Sandbox::VnInterruptedWhen(const std::vector<std::string>& args,
                                     const std::function<bool()>& ready,
                                     const RunOptions& opts) const {
  return VnInterruptedWhen(
      args, [&](std::string_view) { return ready(); }, opts);
}

// ready() runs on the calling thread, and only once vn's process id is known. At most one signal
// is sent; if ready() stays false for 60 s none is, and the result is however vn ends by itself or
// by opts.timeout.
RunResult Sandbox::VnInterruptedWhen(
    const std::vector<std::string>& args,
    const std::function<bool(std::string_view err)>& ready,
    const RunOptions& opts) const {
  // sh starts vn in the background with its stderr in a file, so that ready()
  // can read it while vn runs, and writes vn's process id; vn's own exit
  // status is sh's.
  const std::string name = UniqueName();
  const fs::path pid_file = root_ / ("vn-" + name + ".pid");
  const fs::path err_file = root_ / ("vn-" + name + ".err");
  // vn's path and arguments travel as $0 and $@, so spaces and quotes in them reach vn unchanged.
  // A shell without job control starts a background command with SIGINT ignored and its input from
  // /dev/null: a SIGINT sent before vn installs a handler is lost, and opts.stdin_data does not
  // reach vn.
  std::vector<std::string> sh_args = {"-c",
                                      "\"$0\" \"$@\" 2>'" + err_file.string() +
                                          "' & echo $! > '" +
                                          pid_file.string() + "'; wait $!",
                                      VnBinary().string()};
  sh_args.insert(sh_args.end(), args.begin(), args.end());
  // The lambda borrows sh_args and opts; run.get() below waits for the thread before they go out
  // of scope.
  auto run = std::async(std::launch::async,
                        [&] { return Run("/bin/sh", sh_args, opts); });
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(60);
  pid_t pid = -1;
  // wait_for is both the pause between polls and the check that ends the loop when vn exits
  // without being signalled.
  while (std::chrono::steady_clock::now() < deadline &&
         run.wait_for(std::chrono::milliseconds(20)) !=
             std::future_status::ready) {
    if (pid < 0) {
      std::string text = ReadWhole(pid_file);
      // The newline proves that echo has written the whole number; a partial read of "12" from
      // "1234" would name another process.
      if (!text.empty() && text.back() == '\n') pid = std::atoi(text.c_str());
    }
    if (pid > 0 && ready(ReadWhole(err_file))) {
      ::kill(pid, opts.interrupt_signal);
      break;
    }
  }
  RunResult r = run.get();
  // The script sends vn's stderr to the file, so r.err holds only what sh itself wrote, or the
  // text of a failed run.
  r.err = ReadWhole(err_file) + r.err;
  return r;
}

RunResult Sandbox::VnHeldAt(const std::vector<std::string>& args,
                            const std::string& syscall, int nth,
                            const std::function<void()>& on_hold, bool* held,
                            const RunOptions& opts,
                            const HeldCalls& calls) const {
  *held = false;
  // strace stops vn with SIGSTOP after its nth call of the syscall and
  // says so in its log; vn stays stopped until it is sent SIGCONT.
  const fs::path log = root_ / ("strace-" + UniqueName() + ".txt");
  // With -f and -o, strace writes one log whose lines start with the thread id, which the loop
  // below relies on. For fsync and nth 2 the last argument is inject=fsync:signal=STOP:when=2,
  // which acts on the second call but not on later ones.
  std::vector<std::string> argv = {
      "-f", "-qq",
      "-o", log.string(),
      "-e", "trace=" + syscall,
      "-e", fmt::format("inject={}:signal=STOP:when={}", syscall, nth)};
  if (!calls.on_path.empty()) {
    argv.push_back("-P");
    argv.push_back(Path(calls.on_path).string());
  }
  argv.push_back("--");
  argv.push_back(VnBinary().string());
  argv.insert(argv.end(), args.begin(), args.end());
  // The leak checker of a sanitized vn does not run under a tracer.
  RunOptions traced = opts;
  // emplace leaves an ASAN_OPTIONS given in opts.env alone; otherwise this value replaces the
  // sandbox's for this run.
  traced.env.emplace("ASAN_OPTIONS", "detect_leaks=0");
  auto run = std::async(std::launch::async,
                        [&] { return Run("strace", argv, traced); });
  // strace counts the calls of each thread apart, so every thread of vn's
  // that makes its nth call stops it again: each stop is let go once it
  // stands (its thread's "stopped by" line follows the injected signal's),
  // the save made at the first alone.
  static constexpr std::string_view kInjected =
      " --- SIGSTOP {si_signo=SIGSTOP, si_code=SI_KERNEL} ---";
  static constexpr std::string_view kStopped = " --- stopped by SIGSTOP ---";
  // The log is read afresh in each round; from marks the end of the stops already handled, so none
  // is let go twice.
  size_t from = 0;
  while (run.wait_for(std::chrono::milliseconds(5)) !=
         std::future_status::ready) {
    const std::string text = ReadWhole(log);
    const size_t at = text.find(kInjected, from);
    if (at == std::string::npos) continue;
    const size_t line = text.rfind('\n', at);
    // The text between the line's start and the marker is the thread id, such as "4243". The same
    // prefix then finds that thread's own "stopped by" line, even when lines of other threads come
    // between.
    const std::string tid =
        text.substr(line == std::string::npos ? 0 : line + 1,
                    at - (line == std::string::npos ? 0 : line + 1));
    const size_t stopped = text.find("\n" + tid + std::string(kStopped), at);
    if (stopped == std::string::npos) continue;
    from = stopped + 1;
    // The thread stopped may be any of vn's: the process is its group.
    pid_t group = std::atoi(tid.c_str());
    // /proc answers for a thread id too, and its Tgid line names the process. If the thread is
    // already gone the text is empty and group stays the thread id.
    std::istringstream status(
        ReadWhole(fs::path("/proc") / std::to_string(group) / "status"));
    for (std::string l; std::getline(status, l);) {
      if (l.starts_with("Tgid:")) group = std::atoi(l.c_str() + 5);
    }
    // A main thread's id equals its process id. With calls.main_thread set, stops of other threads
    // skip on_hold() but still get the SIGCONT below, without which vn would stand still until the
    // timeout.
    if (!*held && (!calls.main_thread || group == std::atoi(tid.c_str()))) {
      on_hold();
      *held = true;
    }
    if (group > 0) ::kill(group, SIGCONT);
  }
  // strace passes on the exit status of the program it traced, so this reads as vn's own result.
  return run.get();
}

// Relative paths start at the root, not at work/ as RunOptions::cwd does: "steps.json" is
// root/steps.json.
fs::path Sandbox::Path(const fs::path& path) const {
  return path.is_absolute() ? path : root_ / path;
}

void Sandbox::WriteFile(const fs::path& path, std::string_view content) const {
  fs::path p = Path(path);
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::string Sandbox::ReadFile(const fs::path& path) const {
  return ReadWhole(Path(path));
}

Terminal::Terminal(const Sandbox& box, std::string name)
    : box_(box), socket_((box.root() / (name + ".tmux")).string()) {}

Terminal::~Terminal() {
  if (started_) Tmux({"kill-server"});
}

RunResult Terminal::Tmux(std::vector<std::string> args) const {
  // A socket of its own keeps this server apart from any tmux the developer runs, and /dev/null as
  // configuration keeps their settings out.
  args.insert(args.begin(), {"-S", socket_, "-f", "/dev/null"});
  return box_.Run("tmux", args);
}

// True means that tmux created the session, not that the command has drawn anything yet; use
// WaitFor before reading the screen or sending keys.
bool Terminal::Start(const std::string& command,
                     const std::filesystem::path& cwd) {
  const fs::path dir = cwd.empty()         ? box_.work()
                       : cwd.is_absolute() ? cwd
                                           : box_.work() / cwd;
  started_ = Succeeded(Tmux({"new-session", "-d", "-x", "120", "-y", "30", "-c",
                             dir.string(), command}));
  return started_;
}

std::string Terminal::Screen() const {
  return Tmux({"capture-pane", "-p"}).out;
}

void Terminal::Keys(const std::vector<std::string>& keys) const {
  std::vector<std::string> args = {"send-keys", "-t", "0"};
  args.insert(args.end(), keys.begin(), keys.end());
  Tmux(args);
}

// Searches only the rows now visible, so text that has scrolled away, or that wraps at column 120,
// is not found. A zero timeout returns false without looking.
bool Terminal::WaitFor(std::string_view text,
                       std::chrono::milliseconds timeout) const {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (Screen().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

std::string ClosedLoopbackAddress() {
  // The socket stays bound, never listening, while the tests run: a connect
  // to it is refused, and no server of a test running beside this one can be
  // handed the port (a port bound and closed again could be, and a "closed"
  // address then reached that server).
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // sin_port is still 0 here, which asks the kernel for a free port; getsockname then tells which
  // one it chose.
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
  return "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
}

std::string Describe(const RunResult& r) {
  return fmt::format("exit code {}{}\n--- stdout ---\n{}\n--- stderr ---\n{}",
                     r.exit_code, r.timed_out ? " (timed out)" : "", r.out,
                     r.err);
}

::testing::AssertionResult Succeeded(const RunResult& r) {
  return ExitedWith(r, 0);
}

::testing::AssertionResult ExitedWith(const RunResult& r, int code) {
  // A run that timed out fails even when its exit code matches.
  if (r.exit_code == code && !r.timed_out) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "expected exit code " << code << ", got " << Describe(r);
}

nlohmann::json OutputJSON(const RunResult& r) {
  EXPECT_TRUE(Succeeded(r));
  // The last argument turns exceptions off, so output that is not JSON gives a discarded value
  // instead of a throw. The check above records a failure but does not stop the test.
  return nlohmann::json::parse(r.out, nullptr, false);
}

// All of stderr must be one JSON document: a warning line before it makes the parse fail and the
// result an empty object. The exit code is not looked at.
nlohmann::json ErrorJSON(const RunResult& r) {
  nlohmann::json j = nlohmann::json::parse(r.err, nullptr, false);
  if (!j.is_object() || !j.contains("error") || !j["error"].is_object())
    return nlohmann::json::object();
  return j["error"];
}

}  // namespace vn::e2e
