// The end-to-end harness: runs built programs (the real vn, vn-fakeserver) in a
// sandbox with its own HOME, working folder and environment, and captures
// standard output, standard error and the exit code.
//
//   vn::e2e::Sandbox box;
//   auto server = vn::e2e::FakeServerProcess::Start(box);
//   box.UseServer(**server);
//   vn::e2e::RunResult r = box.Vn({"auth", "status"});
//   EXPECT_TRUE(vn::e2e::Succeeded(r));
#ifndef VN_TESTING_E2E_HARNESS_H_
#define VN_TESTING_E2E_HARNESS_H_

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"

namespace vn::e2e {

// $VN_BUILD_DIR/bin/<name>; VN_BUILD_DIR is set by ctest.
std::filesystem::path BuildBinary(std::string_view name);
std::filesystem::path VnBinary();

struct RunResult {
  int exit_code = -1;  // the exit status; 128 + signal number when killed
  std::string out;
  std::string err;
  bool timed_out = false;
};

struct RunOptions {
  std::string stdin_data;
  // Working folder; relative paths are taken below the sandbox's work folder.
  std::filesystem::path cwd;
  std::chrono::milliseconds timeout = std::chrono::seconds(120);
  // Per-run changes of the sandbox environment; nullopt removes the variable.
  std::map<std::string, std::optional<std::string>> env;
  // The signal VnInterruptedWhen sends: SIGINT as from Ctrl-C, or SIGKILL
  // for a vn killed outright.
  int interrupt_signal = SIGINT;
};

// Starts argv[0] (a path) with exactly the given environment ("K=V" entries),
// feeds stdin_data and collects both output streams until the program exits. A
// program that outlives the timeout is killed and reported with timed_out.
Result<RunResult> RunProcess(const std::vector<std::string>& argv,
                             const std::vector<std::string>& env,
                             const std::filesystem::path& cwd,
                             std::string_view stdin_data,
                             std::chrono::milliseconds timeout);

class FakeServerProcess;

// Which calls of vn's count towards the nth one Sandbox::VnHeldAt holds it at.
struct HeldCalls {
  // Only the calls that name this path or a descriptor of it count; for a
  // folder, that takes in the calls on names relative to a descriptor of
  // it, which is how vn names the files of a checkout.
  std::filesystem::path on_path;
  // Only the nth call of vn's main thread holds it: the threads beside it
  // (the scan's walkers) make calls on the same folder at moments of
  // their own, and each thread's calls are counted apart.
  bool main_thread = false;
};

// A temporary folder with home/ (HOME) and work/ (the default working folder),
// removed on destruction. The environment starts from PATH, LANG and TMPDIR of
// the test process only, with HOME, XDG folders and VN_DISABLE_SELF_UPDATE=1
// set.
class Sandbox {
 public:
  Sandbox();
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  const std::filesystem::path& root() const { return root_; }
  const std::filesystem::path& home() const { return home_; }
  const std::filesystem::path& work() const { return work_; }

  void SetEnv(const std::string& key, std::string value);
  void UnsetEnv(const std::string& key);
  const std::string* GetEnv(const std::string& key) const;

  // Points vn at a server: VN_SERVER_ADDR, VN_RELEASES_BASE_URL (http_base +
  // "/releases" when http_base is not empty) and, for TLS, SSL_CERT_FILE with
  // the test authority.
  void UseServer(const std::string& grpc_address,
                 const std::string& http_base = "",
                 const std::string& ca_file = "");
  void UseServer(const FakeServerProcess& server);

  // Runs the built vn with the arguments.
  RunResult Vn(const std::vector<std::string>& args,
               const RunOptions& opts = {}) const;
  // Runs any program (a path, or a name looked up in the sandbox's PATH).
  RunResult Run(const std::string& program,
                const std::vector<std::string>& args,
                const RunOptions& opts = {}) const;
  // Runs the built vn in the background and sends it SIGINT (or the options'
  // interrupt_signal) as soon as ready()
  // answers true (asked every 20 ms for at most 60 s), as a user pressing
  // Ctrl-C once the command is under way. Tests wait on what the server has
  // seen instead of sleeping a fixed time, so a loaded machine cannot make the
  // signal arrive before vn listens for it.
  RunResult VnInterruptedWhen(const std::vector<std::string>& args,
                              const std::function<bool()>& ready,
                              const RunOptions& opts = {}) const;
  // The same, with ready() shown what vn has written to stderr so far, for a
  // test that waits on a line vn prints after the server has answered.
  RunResult VnInterruptedWhen(
      const std::vector<std::string>& args,
      const std::function<bool(std::string_view err)>& ready,
      const RunOptions& opts = {}) const;

  // Runs the built vn under strace, stopped (SIGSTOP) at its nth call of
  // syscall; while it stands still on_hold() runs (a user's save in the
  // middle of the command), then vn goes on to the end. *held says whether
  // vn got that far. The wait is on vn's process state, never on time, so a
  // loaded machine cannot move the save to another moment. calls narrows
  // which calls count (see HeldCalls).
  RunResult VnHeldAt(const std::vector<std::string>& args,
                     const std::string& syscall, int nth,
                     const std::function<void()>& on_hold, bool* held,
                     const RunOptions& opts = {},
                     const HeldCalls& calls = {}) const;

  // Files below the root (relative paths) or anywhere (absolute paths).
  void WriteFile(const std::filesystem::path& path,
                 std::string_view content) const;
  std::string ReadFile(const std::filesystem::path& path) const;
  std::filesystem::path Path(const std::filesystem::path& path) const;

 private:
  std::vector<std::string> Environment(const RunOptions& opts) const;

  std::filesystem::path root_, home_, work_;
  std::map<std::string, std::string> env_;
};

// The vn-fakeserver executable, started on port 0 with a gRPC listener and an
// HTTP listener (releases and the control endpoint), stopped on destruction.
class FakeServerProcess {
 public:
  struct Options {
    // JSON seed written to a file and passed with --seed; empty for none.
    nlohmann::json seed;
    // PEM files of the server certificate and key; empty serves plaintext.
    // tls_ca is the authority that signed the certificate, handed to vn by
    // UseServer.
    std::filesystem::path tls_cert;
    std::filesystem::path tls_key;
    std::filesystem::path tls_ca;
    std::vector<std::string> extra_args;
    // Variables set for the server on top of this process's environment (the
    // git configuration of a server-side import, for example).
    std::map<std::string, std::string> env;
  };

  static Result<std::unique_ptr<FakeServerProcess>> Start(
      const Sandbox& box, const Options& opts = {});
  ~FakeServerProcess();

  int grpc_port() const { return grpc_port_; }
  int http_port() const { return http_port_; }
  std::string grpc_address() const;  // "127.0.0.1:<port>"
  std::string http_base() const;  // "http://127.0.0.1:<port>" (https with TLS)
  bool tls() const { return tls_; }
  const std::filesystem::path& ca_file() const { return ca_file_; }

  // POSTs body to <http_base>/control/<op> and returns the JSON answer. A
  // status other than 200 is an error carrying the answer's text.
  Result<nlohmann::json> Control(
      std::string_view op,
      const nlohmann::json& body = nlohmann::json::object()) const;

  // How many calls of the method the server has received so far (a call is
  // recorded before its fault plan or handler runs); with finished_only, only
  // those it has answered.
  size_t CallCount(std::string_view method, bool finished_only = false) const;
  // Waits until the server has answered at least n calls of the method (at
  // most 60 s); false when it never did.
  bool WaitForAnsweredCalls(std::string_view method, size_t n = 1) const;

  // Freezes the server process (SIGSTOP), as a host that died with its
  // connections open: it answers nothing, not even the pings of the
  // transport, until Thaw (SIGCONT). Its control endpoint is frozen too.
  void Freeze() const;
  void Thaw() const;

  // Stops the server and returns what it wrote to standard error. Its ports
  // stay bound, with nothing listening, until this object ends: a vn that
  // still names them finds no server there, rather than whatever server of
  // a test running beside this one was handed a port just freed.
  std::string Stop();

 private:
  FakeServerProcess() = default;
  void HoldPort(int port);
  int pid_ = -1;
  int grpc_port_ = 0;
  int http_port_ = 0;
  std::vector<int> held_ports_;  // sockets bound to the stopped server's ports
  bool tls_ = false;
  std::filesystem::path ca_file_;
  std::filesystem::path log_file_;
};

// A real terminal: a detached tmux session of its own (a socket under the
// sandbox's root) running one shell command with the sandbox's environment,
// in its work folder or cwd, on a screen of 120 columns by 30 lines. The
// session is killed on destruction.
class Terminal {
 public:
  Terminal(const Sandbox& box, std::string name);
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  bool Start(const std::string& command, const std::filesystem::path& cwd = {});
  // The screen as shown, one line per row.
  std::string Screen() const;
  // Keys by tmux's names ("C-c", "Enter").
  void Keys(const std::vector<std::string>& keys) const;
  // Waits until the screen holds the text; false after the timeout.
  bool WaitFor(std::string_view text, std::chrono::milliseconds timeout =
                                          std::chrono::seconds(60)) const;

 private:
  RunResult Tmux(std::vector<std::string> args) const;
  const Sandbox& box_;
  std::string socket_;
  bool started_ = false;
};

// A loopback address ("127.0.0.1:<port>") where nothing listens: the port of
// a socket bound and closed again.
std::string ClosedLoopbackAddress();

// Text that shows a run in assertion messages: the exit code and both streams.
std::string Describe(const RunResult& r);
// Success when the run exited with 0.
::testing::AssertionResult Succeeded(const RunResult& r);
// Success when the run exited with the code.
::testing::AssertionResult ExitedWith(const RunResult& r, int code);

// The standard output of a run that must have succeeded, read as JSON (a
// discarded value when it is not JSON).
nlohmann::json OutputJSON(const RunResult& r);
// The "error" object that a failed run with structured output wrote on
// standard error; an empty object when there is none.
nlohmann::json ErrorJSON(const RunResult& r);

}  // namespace vn::e2e

#endif  // VN_TESTING_E2E_HARNESS_H_
