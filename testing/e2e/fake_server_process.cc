// The test server as a program of its own, started and stopped for a test,
// and its control requests.
#include <curl/curl.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <spawn.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "testing/e2e/child_process.h"
#include "testing/e2e/harness.h"

// Runs vn-fakeserver as a child process and sends it control requests over HTTP. Start spawns it
// with a copy of environ, adjusted by the options, and polls until both port files yield a number;
// the address methods and Control depend on those ports. CallCount asks through Control, and
// WaitForAnsweredCalls polls CallCount. pid_ carries the state: above zero while there is a child
// to signal and reap, -1 once it has been reaped. Stop ends the child and then binds its ports,
// which stay held until the destructor closes them.
extern char** environ;

namespace vn::e2e {
namespace fs = std::filesystem;

using internal::CStrings;
using internal::ReadWhole;
using internal::ToExitCode;
using internal::UniqueName;

Result<std::unique_ptr<FakeServerProcess>> FakeServerProcess::Start(
    const Sandbox& box, const Options& opts) {
  // Owned from the first line, so an early return below destroys it, and the destructor stops a
  // child that was already spawned.
  std::unique_ptr<FakeServerProcess> s(new FakeServerProcess());
  fs::path dir = box.root() / ("fakeserver-" + UniqueName());
  fs::create_directories(dir);
  fs::path grpc_port_file = dir / "grpc.port";
  fs::path http_port_file = dir / "http.port";
  s->log_file_ = dir / "stderr.log";
  // Port 0 lets the kernel pick a free port, so servers running side by side do not collide. The
  // port files are how the chosen numbers come back.
  std::vector<std::string> argv{BuildBinary("vn-fakeserver").string(),
                                "--listen",
                                "127.0.0.1:0",
                                "--port-file",
                                grpc_port_file.string(),
                                "--http-listen",
                                "127.0.0.1:0",
                                "--http-port-file",
                                http_port_file.string()};
  if (!opts.seed.is_null()) {
    fs::path seed = dir / "seed.json";
    box.WriteFile(seed, opts.seed.dump(2));
    argv.insert(argv.end(), {"--seed", seed.string()});
  }
  // The key is passed along with the certificate and has to be set with it. tls_ switches
  // http_base to https, and the CA file lets Control verify the server.
  if (!opts.tls_cert.empty()) {
    argv.insert(argv.end(), {"--tls-cert", opts.tls_cert.string(), "--tls-key",
                             opts.tls_key.string()});
    s->tls_ = true;
    s->ca_file_ = opts.tls_ca;
  }
  argv.insert(argv.end(), opts.extra_args.begin(), opts.extra_args.end());

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, s->log_file_.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Has to follow the open of descriptor 1. Sharing that one open file gives stdout and stderr a
  // common offset, so they do not overwrite each other in the log.
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  auto args = CStrings(argv);
  std::vector<std::string> env_list;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view kv(*e);
    // A name set in the options replaces the inherited entry: with PATH in opts.env,
    // "PATH=/usr/bin" is cut at the '=' to "PATH" and skipped, so the child does not get two
    // values for it.
    if (!opts.env.contains(std::string(kv.substr(0, kv.find('='))))) {
      env_list.emplace_back(kv);
    }
  }
  for (const auto& [k, v] : opts.env) env_list.push_back(k + "=" + v);
  auto envp = CStrings(env_list);
  pid_t pid = -1;
  // posix_spawn returns the error number and does not promise to set errno, so rc is what gets
  // reported.
  int rc = posix_spawn(&pid, argv[0].c_str(), &fa, nullptr, args.data(),
                       envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return Fail(ErrnoError("spawn", argv[0], rc));
  s->pid_ = pid;

  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Zero means not known yet. The loop goes on until both numbers are in.
  while (s->grpc_port_ == 0 || s->http_port_ == 0) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      // waitpid has reaped the child, and its pid may be reused. Without this reset the destructor
      // would signal whatever process holds the number next.
      s->pid_ = -1;
      return Fail(fmt::format("vn-fakeserver exited with {}: {}",
                              ToExitCode(status), ReadWhole(s->log_file_)));
    }
    if (std::chrono::steady_clock::now() > deadline) {
      return Fail("vn-fakeserver did not write its port files: " +
                  ReadWhole(s->log_file_));
    }
    // The server writes each port file by renaming a complete temporary file.
    if (s->grpc_port_ == 0 && fs::exists(grpc_port_file)) {
      // atoi gives 0 for text that is no number, which leaves the port unknown and the loop
      // polling until the deadline.
      s->grpc_port_ = std::atoi(ReadWhole(grpc_port_file).c_str());
    }
    if (s->http_port_ == 0 && fs::exists(http_port_file)) {
      s->http_port_ = std::atoi(ReadWhole(http_port_file).c_str());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return s;
}

// Stop comes first because it may add sockets to held_ports_; closing them earlier would leak
// those.
FakeServerProcess::~FakeServerProcess() {
  Stop();
  for (int fd : held_ports_) close(fd);
}

// A stopped process keeps its sockets open, so clients see a server that does not answer, not a
// refused connection.
void FakeServerProcess::Freeze() const {
  if (pid_ > 0) kill(pid_, SIGSTOP);
}

void FakeServerProcess::Thaw() const {
  if (pid_ > 0) kill(pid_, SIGCONT);
}

// Binds 127.0.0.1:port without listening: a connection there is refused, and
// no other server can take the port while the socket stays open. The socket
// does not ask to reuse the address: the kernel then hands the port to no
// other socket, on any address, which a reusing one would share it with. A
// port taken in the moment since the server ended, or still held by one of its
// connections, is left as it is.
void FakeServerProcess::HoldPort(int port) {
  // Close-on-exec keeps the socket out of programs spawned later, which would otherwise hold the
  // port after this object has closed it.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return;
  }
  held_ports_.push_back(fd);
}

// May be called again: with pid_ at -1 the second call skips the shutdown and just returns the
// log.
std::string FakeServerProcess::Stop() {
  if (pid_ > 0) {
    // A frozen child would leave SIGTERM pending and run into the kill below, so it is continued
    // first.
    Thaw();
    kill(pid_, SIGTERM);
    int status = 0;
    bool exited = false;
    // 500 rounds of 10 ms give the server about 5 seconds to end by itself before SIGKILL.
    for (int i = 0; i < 500 && !exited; i++) {
      exited = waitpid(pid_, &status, WNOHANG) == pid_;
      if (!exited) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!exited) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
    pid_ = -1;
    // Done after the child is reaped, since its own sockets would make the bind fail. A port is
    // still 0 if Start gave up before learning it.
    for (int port : {grpc_port_, http_port_}) {
      if (port > 0) HoldPort(port);
    }
  }
  return log_file_.empty() ? "" : ReadWhole(log_file_);
}

std::string FakeServerProcess::grpc_address() const {
  return fmt::format("127.0.0.1:{}", grpc_port_);
}

std::string FakeServerProcess::http_base() const {
  return fmt::format("{}://127.0.0.1:{}", tls_ ? "https" : "http", http_port_);
}

Result<nlohmann::json> FakeServerProcess::Control(
    std::string_view op, const nlohmann::json& body) const {
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return Fail("curl_easy_init failed");
  std::string url = http_base() + "/control/" + std::string(op);
  std::string payload = body.dump();
  std::string answer;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // curl keeps this pointer without copying the data, so payload has to live until the transfer is
  // done.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, payload.c_str());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE,
                   static_cast<long>(payload.size()));
  // Bounds the wait when the server is frozen or hangs.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
  if (tls_ && !ca_file_.empty())
    curl_easy_setopt(curl, CURLOPT_CAINFO, ca_file_.c_str());
  curl_slist* headers =
      curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  // curl_easy_setopt is variadic and would take the lambda object as it is; the unary plus turns
  // it into the plain function pointer curl expects.
  curl_easy_setopt(
      curl, CURLOPT_WRITEFUNCTION,
      +[](char* p, size_t size, size_t n, void* out) -> size_t {
        // curl may deliver the body in several pieces, so they are appended. Returning a smaller
        // count than was given would abort the transfer.
        static_cast<std::string*>(out)->append(p, size * n);
        return size * n;
      });
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
  CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  // The transport error is looked at first, because without a response the status is just 0.
  if (rc != CURLE_OK)
    return Fail(fmt::format("control {}: {}", op, curl_easy_strerror(rc)));
  if (status != 200)
    return Fail(fmt::format("control {}: HTTP {}: {}", op, status, answer));
  if (answer.empty()) return nlohmann::json::object();
  try {
    return nlohmann::json::parse(answer);
  } catch (const nlohmann::json::exception& e) {
    return Fail(fmt::format("control {}: bad JSON answer: {}", op, e.what()));
  }
}

// A failed control request counts as 0, the same as no calls. With finished_only, a call that
// lacks the "finished" field is left out.
size_t FakeServerProcess::CallCount(std::string_view method,
                                    bool finished_only) const {
  auto c = Control("calls", {{"method", std::string(method)}});
  if (!c || !c->contains("calls")) return 0;
  size_t n = 0;
  for (const auto& call : (*c)["calls"]) {
    if (!finished_only || call.value("finished", false)) n++;
  }
  return n;
}

// Waits for at least n finished calls, so more than n also satisfies it and n = 0 returns true at
// once. False means 60 seconds passed first.
bool FakeServerProcess::WaitForAnsweredCalls(std::string_view method,
                                             size_t n) const {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (CallCount(method, /*finished_only=*/true) < n) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace vn::e2e
