// The runner's server connection through the real vn and vn-fakeserver: the
// retry of read-like calls and its waits, no retry of a change, trace lines,
// the deprecation notice, TLS with a test authority, the plaintext-token
// warning, cancellation by SIGINT and the translation of server failures into
// JSON error bodies and exit codes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>

#include "testing/e2e/harness.h"

namespace vn::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr char kToken[] = "vnsess_alice-token";
constexpr char kWebURL[] = "http://127.0.0.1:8082";
constexpr char kTokenHint[] =
    "The token may have expired or been revoked, or be for another server. "
    "Run vn auth status to inspect the saved token; if it is invalid, run vn "
    "auth login (or vn auth register-agent for an agent). vn doctor checks "
    "the whole setup.";
constexpr char kUnavailableHint[] =
    "This is a network or server hiccup and nothing was changed. Run the "
    "command again; vn doctor checks the connection and the server.";

// RFC 3339 with an optional fraction and a zone offset, as nanoseconds since
// the epoch; -1 when the text has another form.
int64_t ParseTraceTime(const std::string& t) {
  std::tm tm{};
  int used = 0;
  if (std::sscanf(t.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &tm.tm_year,
                  &tm.tm_mon, &tm.tm_mday, &tm.tm_hour, &tm.tm_min, &tm.tm_sec,
                  &used) != 6 ||
      used != 19) {
    return -1;
  }
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  int64_t ns = static_cast<int64_t>(timegm(&tm)) * 1'000'000'000;
  std::string_view rest = std::string_view(t).substr(19);
  if (rest.starts_with(".")) {
    size_t n = rest.find_first_not_of("0123456789", 1);
    if (n == std::string_view::npos) return -1;
    std::string frac(rest.substr(1, n - 1));
    // Up to nine digits, trailing zeros dropped.
    if (frac.empty() || frac.size() > 9 || frac.back() == '0') return -1;
    frac.resize(9, '0');
    ns += std::stoll(frac);
    rest.remove_prefix(n);
  }
  if (rest == "Z") return ns;
  int hh = 0, mm = 0;
  char sign = 0;
  if (rest.size() != 6 ||
      std::sscanf(std::string(rest).c_str(), "%c%2d:%2d", &sign, &hh, &mm) !=
          3 ||
      (sign != '+' && sign != '-')) {
    return -1;
  }
  int64_t off = (hh * 3600 + mm * 60) * int64_t{1'000'000'000};
  return sign == '+' ? ns - off : ns + off;
}

class RunnerSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(BuildBinary("vn-fakeserver")))
        << "vn-fakeserver is not built";
    box_.SetEnv("VN_WEB_URL", kWebURL);
  }

  void Start(FakeServerProcess::Options o = {}) {
    o.seed = {{"users", {{{"username", "alice"}, {"token", kToken}}}}};
    auto s = FakeServerProcess::Start(box_, o);
    ASSERT_TRUE(s) << s.error().Text();
    server_ = std::move(*s);
    box_.UseServer(*server_);
  }

  void SaveConfig(const std::string& addr, const std::string& token = kToken) {
    json cfg = {{"server_addr", addr}};
    if (!token.empty()) cfg["token"] = token;
    box_.WriteFile(box_.home() / ".vornwell/config.json", cfg.dump());
  }

  void Fault(const json& f) const {
    auto r = server_->Control("fault", f);
    ASSERT_TRUE(r) << r.error().Text();
  }

  // The calls of a method the server has received since the last clear.
  size_t Calls(const std::string& method) const {
    auto r = server_->Control("calls", {{"method", method}});
    EXPECT_TRUE(r) << r.error().Text();
    return r ? (*r)["calls"].size() : 0;
  }

  void Reset() const {
    ASSERT_TRUE(server_->Control("clear-faults"));
    ASSERT_TRUE(server_->Control("clear-calls"));
  }

  // The trace file's lines, each parsed; the raw text is kept beside it.
  std::vector<std::pair<std::string, json>> TraceLines(
      const fs::path& path) const {
    std::vector<std::pair<std::string, json>> out;
    std::istringstream in(box_.ReadFile(path));
    for (std::string line; std::getline(in, line);) {
      out.emplace_back(line, json::parse(line, nullptr, false));
    }
    return out;
  }

  static json ErrorBody(const RunResult& r) {
    json j = json::parse(r.err, nullptr, false);
    EXPECT_TRUE(j.is_object()) << Describe(r);
    return j.is_object() ? j["error"] : json();
  }

  Sandbox box_;
  std::unique_ptr<FakeServerProcess> server_;
};

TEST_F(RunnerSessionTest, ReadLikeCallIsRetriedWithGrowingWaitsAndTraced) {
  ASSERT_NO_FATAL_FAILURE(Start());
  SaveConfig(server_->grpc_address());
  const fs::path trace = box_.root() / "trace.jsonl";
  box_.SetEnv("VN_TRACE", " " + trace.string() + " ");

  Fault({{"method", "AuthService/GetAuthStatus"},
         {"code", "Unavailable"},
         {"message", "backend down"},
         {"times", 3}});
  RunResult r = box_.Vn({"auth", "status"});
  EXPECT_TRUE(ExitedWith(r, 1));
  EXPECT_EQ(
      r.err,
      "could not reach the server: the connection dropped on "
      "AuthService/GetAuthStatus, 3 times in a row (backend down)\nhint: " +
          std::string(kUnavailableHint) + "\n");
  EXPECT_EQ(Calls("AuthService/GetAuthStatus"), 3u);

  auto lines = TraceLines(trace);
  ASSERT_EQ(lines.size(), 3u) << box_.ReadFile(trace);
  std::vector<int64_t> at;
  for (const auto& [raw, line] : lines) {
    ASSERT_TRUE(line.is_object()) << raw;
    // One compact line with the keys in alphabetical order.
    EXPECT_THAT(raw, ::testing::MatchesRegex(
                         R"(\{"code":"Unavailable","duration_ms":[0-9]+,)"
                         R"("error":"backend down",)"
                         R"("rpc":"/vornwell\.core\.v1\.AuthService/)"
                         R"(GetAuthStatus","time":"[^"]+"\})"));
    at.push_back(ParseTraceTime(line["time"]));
    ASSERT_GT(at.back(), 0) << line["time"];
    // Each line is written when its attempt returns: the gap to the next line
    // is the wait plus that attempt's duration.
    if (at.size() > 1) {
      int64_t gap_ms = (at.back() - at[at.size() - 2]) / 1'000'000 -
                       line["duration_ms"].get<int64_t>();
      int64_t want = 250 * static_cast<int64_t>(at.size() - 1);
      EXPECT_GE(gap_ms, want - 5) << "wait " << at.size() - 1;
      EXPECT_LT(gap_ms, want + 400) << "wait " << at.size() - 1;
    }
  }

  // Unavailable once, then an answer: the retry hides it. Every attempt is
  // traced, the failure with its error and the success without one.
  Reset();
  fs::remove(trace);
  Fault({{"method", "GetAuthStatus"}, {"code", "Unavailable"}});
  RunResult once = box_.Vn({"auth", "status"});
  ASSERT_TRUE(Succeeded(once));
  EXPECT_THAT(once.out, HasSubstr("signed in as "));
  EXPECT_EQ(Calls("AuthService/GetAuthStatus"), 2u);
  lines = TraceLines(trace);
  ASSERT_GE(lines.size(), 2u) << box_.ReadFile(trace);
  EXPECT_EQ(lines[0].second["code"], "Unavailable");
  EXPECT_TRUE(lines[0].second.contains("error"));
  EXPECT_EQ(lines[1].second["code"], "OK");
  EXPECT_EQ(lines[1].second["rpc"],
            "/vornwell.core.v1.AuthService/GetAuthStatus");
  for (const auto& [raw, line] : lines) {
    EXPECT_FALSE(line.contains("stream")) << raw;
    EXPECT_EQ(line.contains("error"), line["code"] != "OK") << raw;
  }

  // Another status is not retried; a trace file that cannot be opened never
  // fails a call.
  Reset();
  Fault({{"method", "ListApiKeys"},
         {"code", "ResourceExhausted"},
         {"message", "slow down"}});
  RunResult limited =
      box_.Vn({"auth", "keys", "list"},
              {.env = {{"VN_TRACE",
                        (box_.root() / "missing" / "trace.jsonl").string()}}});
  EXPECT_TRUE(ExitedWith(limited, 1));
  EXPECT_EQ(limited.err, "slow down\n");
  EXPECT_EQ(Calls("AuthService/ListApiKeys"), 1u);
  EXPECT_TRUE(Succeeded(box_.Vn(
      {"auth", "status"},
      {.env = {{"VN_TRACE", (box_.root() / "missing" / "t").string()}}})));
  EXPECT_FALSE(fs::exists(box_.root() / "missing"));
}

TEST_F(RunnerSessionTest, ChangeIsNeverRetried) {
  ASSERT_NO_FATAL_FAILURE(Start());
  SaveConfig(server_->grpc_address());
  Fault({{"method", "AuthService/CreateApiKey"},
         {"code", "Unavailable"},
         {"message", "reset by peer"}});
  RunResult r = box_.Vn({"--json", "auth", "keys", "create", "--name", "ci"});
  EXPECT_TRUE(ExitedWith(r, 1));
  EXPECT_EQ(Calls("AuthService/CreateApiKey"), 1u);
  EXPECT_EQ(ErrorBody(r),
            json({{"code", "connection_dropped"},
                  {"message",
                   "the connection dropped while AuthService/CreateApiKey was "
                   "in flight (reset by peer), so vn cannot tell whether the "
                   "server applied it"},
                  {"hint",
                   "vn did not retry, so it cannot create the change twice. "
                   "Check what exists first (vn cs list; in a workspace, vn "
                   "status), then run the command again if the change is not "
                   "there. vn doctor "
                   "checks the connection and the server."},
                  {"retriable", false}}));
  // The same call answered is made once too.
  RunResult ok = box_.Vn({"auth", "keys", "create", "--name", "ci"});
  ASSERT_TRUE(Succeeded(ok));
  EXPECT_EQ(Calls("AuthService/CreateApiKey"), 2u);
}

TEST_F(RunnerSessionTest, DeprecationNoticeIsPrintedOnceAtTheEnd) {
  ASSERT_NO_FATAL_FAILURE(Start());
  SaveConfig(server_->grpc_address());
  auto notice = [](const std::string& text) {
    return json{{"x-vn-deprecation-notice", text}};
  };
  // Status makes three calls over two connections, each answered with its
  // own notice: the first one received is printed, once, at the end.
  for (const auto& [method, text] :
       std::vector<std::pair<std::string, std::string>>{
           {"GetAuthStatus", "vn 1.x is deprecated; run vn upgrade"},
           {"ListMyInvitations", "second notice"},
           {"ListSharedSlices", "third notice"}}) {
    Fault({{"method", method}, {"headers", notice(text)}});
  }
  RunResult r = box_.Vn({"auth", "status"});
  ASSERT_TRUE(Succeeded(r));
  EXPECT_THAT(r.out, HasSubstr("signed in as "));
  EXPECT_EQ(r.err, "\nwarning: vn 1.x is deprecated; run vn upgrade\n");
  EXPECT_EQ(Calls("ListSharedSlices"), 1u);

  Reset();
  Fault({{"method", "*"}, {"times", 0}, {"headers", notice("old client")}});
  RunResult same = box_.Vn({"auth", "status"});
  ASSERT_TRUE(Succeeded(same));
  EXPECT_EQ(same.err, "\nwarning: old client\n");

  // Blanks at the ends of the header value do not fail the call; the notice
  // is printed trimmed.
  Reset();
  Fault(
      {{"method", "*"}, {"times", 0}, {"headers", notice(" please upgrade ")}});
  RunResult blanks = box_.Vn({"auth", "status"});
  ASSERT_TRUE(Succeeded(blanks)) << blanks.err;
  EXPECT_THAT(blanks.out, HasSubstr("signed in as "));
  EXPECT_EQ(blanks.err, "\nwarning: please upgrade\n");

  // A refused call carries its notice too; it is printed after the error.
  Reset();
  Fault({{"method", "GetAuthStatus"},
         {"code", "PermissionDenied"},
         {"message", "not allowed"},
         {"headers", notice("refused but deprecated")}});
  RunResult refused = box_.Vn({"auth", "status"});
  EXPECT_FALSE(Succeeded(refused));
  EXPECT_THAT(refused.err, HasSubstr("warning: refused but deprecated\n"));
  EXPECT_EQ(Calls("GetAuthStatus"), 1u);

  // Structured output and --quiet print none.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{
           {"auth", "status", "--json"},
           {"--format", "json", "auth", "status"},
           {"--quiet", "auth", "status"}}) {
    RunResult quiet = box_.Vn(args);
    ASSERT_TRUE(Succeeded(quiet)) << args[0];
    EXPECT_THAT(quiet.err, Not(HasSubstr("warning"))) << args[0];
  }
}

TEST_F(RunnerSessionTest, TLSThroughATestAuthority) {
  // A test authority and a certificate for 127.0.0.1 and localhost, made by
  // openssl.
  box_.WriteFile("san.cnf", "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{
           {"req", "-x509", "-newkey", "ec", "-pkeyopt",
            "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", "ca.key",
            "-out", "ca.pem", "-subj", "/CN=runner test ca", "-days", "1"},
           {"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
            "-nodes", "-keyout", "srv.key", "-out", "srv.csr", "-subj",
            "/CN=127.0.0.1"},
           {"x509", "-req", "-in", "srv.csr", "-CA", "ca.pem", "-CAkey",
            "ca.key", "-CAcreateserial", "-out", "srv.pem", "-days", "1",
            "-extfile", "san.cnf"},
       }) {
    ASSERT_TRUE(Succeeded(box_.Run("openssl", args, {.cwd = box_.root()})));
  }
  FakeServerProcess::Options o;
  o.tls_cert = box_.Path("srv.pem");
  o.tls_key = box_.Path("srv.key");
  o.tls_ca = box_.Path("ca.pem");
  ASSERT_NO_FATAL_FAILURE(Start(o));
  const std::string port = std::to_string(server_->grpc_port());
  fs::create_directories(box_.root() / "certs");
  fs::copy_file(box_.Path("ca.pem"), box_.root() / "certs/ca.crt");

  struct Case {
    std::string addr;
    std::map<std::string, std::optional<std::string>> env;
  };
  // A loopback address is plaintext unless TLS is asked for.
  for (const Case& c : std::vector<Case>{
           {"grpcs://127.0.0.1:" + port + "/", {}},
           {"https://localhost:" + port, {}},
           {"127.0.0.1:" + port, {{"VN_TLS", "true"}}},
           {"localhost:" + port,
            {{"VN_TLS", "1"},
             {"SSL_CERT_FILE", std::nullopt},
             {"SSL_CERT_DIR", (box_.root() / "certs").string()}}},
       }) {
    SaveConfig(c.addr);
    RunResult r = box_.Vn({"auth", "status"}, {.env = c.env});
    ASSERT_TRUE(Succeeded(r)) << c.addr;
    EXPECT_THAT(r.out, HasSubstr("signed in as ")) << c.addr;
  }
  auto calls = server_->Control("calls", {{"method", "GetAuthStatus"}});
  ASSERT_TRUE(calls);
  for (const json& call : (*calls)["calls"]) {
    EXPECT_THAT(call["metadata"].dump(),
                HasSubstr("[\"authorization\",\"Bearer " + std::string(kToken)))
        << call.dump();
  }

  // The release check goes over HTTPS and trusts the same authority.
  ASSERT_TRUE(server_->Control(
      "release", {{"tag", "v99.1.0"}, {"files", {{"notes.txt", "n"}}}}));
  ASSERT_TRUE(server_->Control("latest-release", {{"tag", "v99.1.0"}}));
  box_.WriteFile("installed/vn",
                 "#!/bin/sh\necho '{\"version\":\"v1.0.0\"}'\n");
  fs::permissions(box_.Path("installed/vn"), fs::perms(0755));
  const std::vector<std::string> check = {"upgrade", "--check", "--path",
                                          box_.Path("installed/vn").string()};
  RunOptions https{.env = {{"VN_DISABLE_SELF_UPDATE", std::nullopt},
                           {"VN_NO_UPDATE_CHECK", "1"}}};
  RunResult release = box_.Vn(check, https);
  ASSERT_TRUE(Succeeded(release));
  EXPECT_EQ(release.out,
            "vn v1.0.0 is installed; v99.1.0 is available. Run vn upgrade.\n");
  https.env["SSL_CERT_FILE"] = std::nullopt;
  EXPECT_TRUE(ExitedWith(box_.Vn(check, https), 1));

  // Without the authority the server's certificate is refused; so is
  // plaintext to a TLS server.
  SaveConfig("grpcs://127.0.0.1:" + port);
  ASSERT_TRUE(server_->Control("clear-calls"));
  RunResult untrusted = box_.Vn({"--json", "auth", "status"},
                                {.env = {{"SSL_CERT_FILE", std::nullopt}}});
  EXPECT_TRUE(ExitedWith(untrusted, 1));
  EXPECT_THAT(ErrorBody(untrusted)["message"].get<std::string>(),
              HasSubstr("certificate"));
  SaveConfig("127.0.0.1:" + port);
  RunResult plain = box_.Vn({"auth", "status"});
  EXPECT_TRUE(ExitedWith(plain, 1)) << Describe(plain);
  EXPECT_EQ(Calls("GetAuthStatus"), 0u);
}

TEST_F(RunnerSessionTest, PlaintextTokenToANonLoopbackHostIsWarnedAbout) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const std::string port = std::to_string(server_->grpc_port());
  const std::string warning =
      "warning: sending the sign-in token over a plaintext connection to "
      "127.1\n";
  // "127.1" reaches 127.0.0.1 but is not a loopback host by the address rule,
  // so the run stays on this machine.
  struct Case {
    std::string addr;
    std::vector<std::string> flags;
    std::map<std::string, std::optional<std::string>> env;
    bool warned;
  };
  for (const Case& c : std::vector<Case>{
           {"grpc://127.1:" + port, {}, {}, true},
           {"127.1:" + port, {"--insecure"}, {}, true},
           {"127.1:" + port, {"--insecure=true"}, {}, true},
           {"127.1:" + port, {}, {{"VN_INSECURE", "TRUE"}}, true},
           {"127.1:" + port, {}, {{"VN_TLS", "0"}}, true},
           {"127.0.0.1:" + port, {}, {}, false},
           {"grpc://localhost:" + port, {"--insecure"}, {}, false},
       }) {
    SaveConfig(c.addr);
    std::vector<std::string> args = c.flags;
    args.insert(args.end(), {"auth", "status"});
    RunResult r = box_.Vn(args, {.env = c.env});
    ASSERT_TRUE(Succeeded(r)) << c.addr;
    EXPECT_THAT(r.out, HasSubstr("signed in as ")) << c.addr;
    EXPECT_EQ(r.err.find(warning) != std::string::npos, c.warned)
        << c.addr << "\n"
        << Describe(r);
    EXPECT_EQ(r.err.find(warning), r.err.rfind(warning)) << c.addr;
  }
  // Without a plaintext request a host that is not loopback gets TLS, which
  // this plaintext server cannot answer; nothing is sent in clear.
  ASSERT_TRUE(server_->Control("clear-calls"));
  SaveConfig("127.1:" + port);
  // "--insecure" that the parser takes as another flag's value, or switched
  // off again, allows no plaintext.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{
           {"--format", "--insecure", "auth", "status"},
           {"--insecure", "--insecure=false", "auth", "status"}}) {
    RunResult r = box_.Vn(args);
    EXPECT_TRUE(ExitedWith(r, 1)) << Describe(r);
    EXPECT_THAT(r.err, Not(HasSubstr("plaintext"))) << Describe(r);
  }
  EXPECT_THAT(box_.Vn({"--format", "--insecure", "auth", "status"}).err,
              HasSubstr("--insecure stands where a flag expects its value"));
  EXPECT_EQ(Calls("GetAuthStatus"), 0u);
  RunResult tls = box_.Vn({"auth", "status"});
  EXPECT_TRUE(ExitedWith(tls, 1)) << Describe(tls);
  EXPECT_THAT(tls.err, Not(HasSubstr("plaintext")));
  EXPECT_EQ(Calls("GetAuthStatus"), 0u);
}

TEST_F(RunnerSessionTest, InterruptDuringASlowCallExitsAsCancelled) {
  ASSERT_NO_FATAL_FAILURE(Start());
  SaveConfig(server_->grpc_address());
  for (bool as_json : {false, true}) {
    Fault({{"method", "GetAuthStatus"}, {"delay_ms", 20000}});
    ASSERT_TRUE(server_->Control("clear-calls"));
    std::vector<std::string> args;
    if (as_json) args.push_back("--json");
    args.insert(args.end(), {"auth", "status"});
    // Ctrl-C once the slow call has reached the server; the run must end
    // long before the server would answer. The time counts from the signal,
    // so a slow start on a loaded machine does not count against it.
    std::chrono::steady_clock::time_point interrupted;
    RunResult r = box_.VnInterruptedWhen(args, [&] {
      if (server_->CallCount("GetAuthStatus") == 0) return false;
      interrupted = std::chrono::steady_clock::now();
      return true;
    });
    auto took = std::chrono::steady_clock::now() - interrupted;
    EXPECT_TRUE(ExitedWith(r, 2)) << Describe(r);
    EXPECT_LT(took, std::chrono::seconds(15));
    if (as_json) {
      EXPECT_EQ(ErrorBody(r), json({{"code", "canceled"},
                                    {"message", "context canceled"},
                                    {"retriable", false}}));
    } else {
      EXPECT_EQ(r.err, "context canceled\n");
    }
  }
}

// A loopback listener that completes no more connections: its queue of
// connections not yet accepted is full, so a new connect stays in the
// handshake (the kernel drops its SYNs) until the client gives up.
class FullListener {
 public:
  FullListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 ||
        ::listen(fd_, 0) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      return;
    }
    port_ = ntohs(a.sin_port);
    // Fill the queue: connections complete until it is full; the first one
    // that does not is left waiting too.
    for (int i = 0; i < 8; ++i) {
      int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      fillers_.push_back(c);
      ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
      pollfd p{c, POLLOUT, 0};
      if (::poll(&p, 1, 300) == 0) {
        waiting_fillers_ = 1;
        break;
      }
    }
  }
  ~FullListener() {
    for (int c : fillers_) ::close(c);
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return port_ != 0 && waiting_fillers_ == 1; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  // Whether a connection other than the fillers waits in the handshake with
  // this listener (in /proc/net/tcp: SYN_SENT, state 02, to this port).
  bool SomeoneConnecting() const {
    std::ifstream in("/proc/net/tcp");
    std::string line;
    char want[8];
    std::snprintf(want, sizeof want, ":%04X", port_);
    int waiting = 0;
    while (std::getline(in, line)) {
      std::istringstream f(line);
      std::string sl, local, remote, st;
      f >> sl >> local >> remote >> st;
      if (st == "02" && remote.ends_with(want)) ++waiting;
    }
    return waiting > waiting_fillers_;
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  std::vector<int> fillers_;
  int waiting_fillers_ = 0;
};

// Ctrl-C ends a short call to the server at once, with the cancellation's
// exit code, wherever the run stands: while the connection is being made, and
// while the call waits for the server's answer. vn log, vn auth status and
// vn slice list start their signal watcher without a thread (their waits
// watch the signal themselves), vn auth token with one.
TEST_F(RunnerSessionTest, InterruptDuringTheConnectOrTheCallExitsAsCancelled) {
  ASSERT_NO_FATAL_FAILURE(Start());
  FullListener full;
  ASSERT_TRUE(full.ok()) << "could not fill a listener's queue";
  struct Case {
    std::vector<std::string> args;
    std::string method;
  };
  for (const Case& c : std::vector<Case>{{{"log", "--all"}, "ListCommits"},
                                         {{"auth", "status"}, "GetAuthStatus"},
                                         {{"slice", "list"}, "ListSharedSlices"},
                                         {{"auth", "token"}, "GetAuthStatus"}}) {
    for (bool connecting : {true, false}) {
      SCOPED_TRACE(c.args.back() + (connecting ? " connecting" : " waiting"));
      ASSERT_NO_FATAL_FAILURE(Reset());
      std::function<bool()> ready;
      if (connecting) {
        SaveConfig(full.address());
        ready = [&] { return full.SomeoneConnecting(); };
      } else {
        SaveConfig(server_->grpc_address());
        Fault({{"method", c.method}, {"delay_ms", 20000}});
        ready = [&] { return Calls(c.method) > 0; };
      }
      std::chrono::steady_clock::time_point interrupted;
      RunResult r = box_.VnInterruptedWhen(c.args, [&] {
        if (!ready()) return false;
        interrupted = std::chrono::steady_clock::now();
        return true;
      });
      auto took = std::chrono::steady_clock::now() - interrupted;
      EXPECT_TRUE(ExitedWith(r, 2)) << Describe(r);
      EXPECT_LT(took, std::chrono::seconds(5));
      // A dial given up on is reported as such; a call as cancelled.
      EXPECT_THAT(r.err, HasSubstr(connecting ? "it could not be dialed"
                                              : "context canceled"))
          << Describe(r);
    }
  }
}

TEST_F(RunnerSessionTest, ServerFailuresAsJSONBodiesAndExitCodes) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const std::string addr = server_->grpc_address();
  const std::string claims = std::string(kWebURL) + "/claims";
  const std::string kPermissionHint =
      "A private slice is open only to members of the account that owns it, "
      "and changing a slice needs write access. If the slice belongs to an "
      "agent you own, claim co-ownership at " +
      claims +
      " (signed in with the email the agent registered with); otherwise ask "
      "an owner of the account to share the slice with you (vn slice share "
      "<slice> <username>). vn doctor <account/slice> checks your access.";
  box_.WriteFile(
      box_.home() / ".vornwell/config.json",
      json({{"server_addr", addr}, {"token", kToken}, {"subject_id", "u1"}})
          .dump());
  struct Case {
    std::string status, message;
    int exit;
    json body;  // the expected error body
  };
  const std::vector<Case> cases = {
      {"Unavailable",
       "down",
       1,
       {{"code", "server_unavailable"},
        {"message",
         "could not reach the server: the connection dropped on "
         "AuthService/ListApiKeys, 3 times in a row (down)"},
        {"hint", kUnavailableHint},
        {"retriable", true}}},
      {"PermissionDenied",
       "no write access to acme/web",
       1,
       {{"code", "permission_denied"},
        {"message", "permission denied for u1: no write access to acme/web"},
        {"hint", kPermissionHint},
        {"remediation_command", "vn doctor"},
        {"remediation_url", claims},
        {"retriable", false}}},
      {"Unimplemented",
       "",
       1,
       {{"code", "unsupported"},
        {"message", "this server does not support this operation"},
        {"hint", "Upgrade the server."},
        {"retriable", false}}},
      {"DeadlineExceeded",
       "",
       1,
       {{"code", "deadline_exceeded"},
        {"message", "request timed out"},
        {"retriable", true}}},
      {"Aborted",
       "try again",
       1,
       {{"code", "aborted"}, {"message", "try again"}, {"retriable", true}}},
      {"InvalidArgument",
       "bad agent",
       1,
       {{"code", "invalid_argument"},
        {"message", "bad agent"},
        {"retriable", false}}},
      {"Unauthenticated",
       "token expired",
       4,
       {{"code", "unauthenticated"},
        {"message", "authentication failed: " + addr +
                        " did not accept the saved token (token expired)"},
        {"hint", kTokenHint},
        {"remediation_command", "vn auth status"},
        {"remediation_url", claims},
        {"retriable", false}}},
      {"Internal",
       "boom",
       1,
       {{"code", "command_failed"},
        {"message", "rpc error: code = Internal desc = boom"},
        {"retriable", false}}},
  };
  for (const Case& c : cases) {
    Reset();
    Fault({{"method", "ListApiKeys"},
           {"code", c.status},
           {"message", c.message},
           {"times", 3}});
    RunResult r = box_.Vn({"--json", "auth", "keys", "list"});
    EXPECT_TRUE(ExitedWith(r, c.exit)) << c.status;
    EXPECT_EQ(ErrorBody(r), c.body) << c.status;
  }

  // The text forms: the permission and authentication explanations.
  Reset();
  Fault({{"method", "ListApiKeys"},
         {"code", "PermissionDenied"},
         {"message", "unauthorized"}});
  RunResult denied = box_.Vn({"auth", "keys", "list"});
  EXPECT_TRUE(ExitedWith(denied, 1));
  EXPECT_EQ(denied.err,
            "permission denied for u1\nhint: " + kPermissionHint + "\n");

  // A token the server does not know is rejected: exit 4 with the saved
  // server named.
  SaveConfig(addr, "vnsess_revoked");
  RunResult rejected = box_.Vn({"auth", "keys", "list"});
  EXPECT_TRUE(ExitedWith(rejected, 4));
  EXPECT_EQ(
      rejected.err,
      "authentication failed: " + addr +
          " did not accept the saved token (invalid credentials)\nhint: " +
          kTokenHint + "\n");
  RunResult rejected_json = box_.Vn({"--json", "auth", "keys", "list"});
  EXPECT_TRUE(ExitedWith(rejected_json, 4));
  json body = ErrorBody(rejected_json);
  EXPECT_EQ(body["code"], "unauthenticated");
  EXPECT_EQ(body["remediation_command"], "vn auth status");
  // Status reports the rejected token without failing.
  RunResult status = box_.Vn({"auth", "status"});
  ASSERT_TRUE(Succeeded(status));
  EXPECT_THAT(status.out, HasSubstr("reason: invalid token"));

  // Nothing saved: not signed in.
  fs::remove(box_.home() / ".vornwell/config.json");
  RunResult none = box_.Vn({"--json", "auth", "keys", "list"});
  EXPECT_TRUE(ExitedWith(none, 4));
  EXPECT_EQ(ErrorBody(none)["remediation_command"],
            "vn onboard --email <owner-email> --json")
      << Describe(none);
}

}  // namespace
}  // namespace vn::e2e
