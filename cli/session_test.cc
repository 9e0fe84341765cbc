// Sessions over the real transport against the in-process test server: the
// bearer token and user agent, retries of read-like calls only, trace lines,
// the deprecation notice, TLS through a test authority, and the warning for a
// token sent in clear.
#include "cli/session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/clibase/error.h"
#include "cli/interceptors.h"
#include "cli/runner.h"
#include "proto/core/v1/auth.vnrpc.h"
#include "proto/core/v1/repository.vnrpc.h"
#include "rpc/testing/certs.h"
#include "testing/fakeserver/fake_server.h"

namespace vn::cli {
namespace {

namespace fs = std::filesystem;
namespace v1 = ::vornwell::core::v1;
using ::testing::HasSubstr;

// Holds a process variable for one scope and leaves it unset afterwards, whatever it held before.
// The name is kept as a pointer, so it has to outlive the object; the string literals used here
// do.
struct Env {
  Env(const char* k, const std::string& v) : k_(k) { setenv(k, v.c_str(), 1); }
  ~Env() { unsetenv(k_); }
  const char* k_;
};

// Each test gets its own temporary home, a captured standard error and a Runner built on both. The
// server is not started by SetUp, because tests need different options: they call StartServer
// first and then SignIn, which uses the token of the user created there.
class SessionTest : public ::testing::Test {
 protected:
  // A failed assertion in this helper leaves only the helper, as Google Test does not stop the
  // calling test. The same holds for SignIn.
  void StartServer(fakeserver::FakeServerOptions opts = {}) {
    auto s = fakeserver::FakeServer::Start(std::move(opts));
    ASSERT_TRUE(s) << s.error().Text();
    server_ = std::move(*s);
    auto alice = server_->AddUser("alice");
    ASSERT_TRUE(alice) << alice.error().Text();
    alice_ = *alice;
  }
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so the template has to be a modifiable
    // string.
    std::string tmpl =
        (fs::temp_directory_path() / "vn-session-XXXXXX").string();
    home_ = mkdtemp(tmpl.data());
    r_.Home = home_.string();
    r_.Stderr = &err_;
    // The run is given an empty map as its environment instead of that of the process running the
    // tests. Variables set through Env go to the process and not into this map.
    r_.Env = std::map<std::string, std::string>{};
  }
  void TearDown() override { fs::remove_all(home_); }
  // Writes the configuration directly instead of going through a login. No active account is
  // saved, so a bare slice name has to fall back to the personal account.
  void SignIn(const std::string& addr) {
    ASSERT_TRUE(
        Run()->store().WriteUserConfig({.server_addr = addr,
                                        .token = alice_.token,
                                        .subject_id = alice_.subject_id}));
  }
  // Builds a new run and a new connection at each call, so settings changed between two calls take
  // effect on the second. An answer without accounts also counts as a failure.
  Status GetAuthStatus(const Context& ctx = Context::Background()) {
    return WithSession(*Run(), ctx, [](RunnerSession& s) -> Status {
      VN_TRY(resp, s.Auth().GetAuthStatus(s.Ctx(), v1::GetAuthStatusRequest()));
      if (resp->accounts_size() == 0) return Fail("no accounts");
      return Ok();
    });
  }

  // A run of the settings as they stand.
  RunPtr Run() const { return std::make_shared<RunState>(r_.MakeInvocation()); }

  std::unique_ptr<fakeserver::FakeServer> server_;
  fakeserver::SeededUser alice_;
  fs::path home_;
  std::ostringstream err_;
  Runner r_;
};

TEST_F(SessionTest, CallsCarryTheTokenAndTheUserAgent) {
  StartServer();
  SignIn(server_->address());
  ASSERT_TRUE(GetAuthStatus());
  auto calls = server_->controls().Calls("GetAuthStatus");
  ASSERT_EQ(calls.size(), 1u);
  // Asserted before the next line dereferences it, so a missing header fails the test instead of
  // crashing it.
  ASSERT_NE(calls[0].metadata.First("authorization"), nullptr);
  EXPECT_EQ(*calls[0].metadata.First("authorization"),
            "Bearer " + alice_.token);
  EXPECT_THAT(calls[0].user_agent, ::testing::StartsWith("vornwell-cli/"));
  EXPECT_THAT(calls[0].user_agent, HasSubstr("(linux/amd64)"));
  EXPECT_EQ(err_.str(), "");  // loopback: no warning about the token

  // Resolution: a bare slice name lands in the personal account.
  Status s = WithSession(*Run(), Context::Background(), [](RunnerSession& s) {
    // Resolves "web" through the server: no active account is saved, so the first listed account,
    // alice, is used.
    auto ref = s.ResolveSliceRef("web", false);
    EXPECT_TRUE(ref);
    if (ref) {
      EXPECT_EQ(ref->account() + "/" + ref->slice(), "alice/web");
    }
    auto acct = s.ResolveAccount(" Acme_Team ");
    EXPECT_EQ(*acct, "acme-team");
    auto none = s.ResolveOptionalSliceRef("");
    // Two levels are checked: the call succeeded, and the optional inside it is empty because the
    // temporary home holds no workspace.
    EXPECT_TRUE(none && !*none);
    return Ok();
  });
  EXPECT_TRUE(s);
}

TEST_F(SessionTest, RetriesReadLikeCallsOnlyAndTracesEachAttempt) {
  StartServer();
  SignIn(server_->address());
  fs::path trace = home_ / "trace.jsonl";
  Env t("VN_TRACE", trace.string());
  // The fault count equals the number of attempts expected, so every attempt meets a fault and the
  // call as a whole fails.
  server_->controls().AddFault(
      "AuthService/GetAuthStatus",
      {.code = rpc::Code::kUnavailable, .message = "try later", .times = 3});
  auto start = std::chrono::steady_clock::now();
  Status s = GetAuthStatus();
  auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(s);
  // Three attempts have two waits between them, and together these must last at least 750 ms. Only
  // a lower bound is checked, since a slow machine may take longer.
  EXPECT_GE(waited, std::chrono::milliseconds(750));
  EXPECT_EQ(server_->controls().Calls("GetAuthStatus").size(), 3u);
  // The session returns the transport error; EnhanceRunError turns it into what the user sees. The
  // text carries the number of attempts and, in brackets, the message of the injected fault.
  auto ue = clibase::AsError(*EnhanceRunError(*Run(), s.error()));
  EXPECT_EQ(ue->code, "server_unavailable");
  EXPECT_EQ(ue->message,
            "could not reach the server: the connection dropped on "
            "AuthService/GetAuthStatus, 3 times in a row (try later)");

  // The trace holds one JSON object per line and one line per attempt, so three lines are expected
  // for a single failed call.
  std::ifstream in(trace);
  std::vector<nlohmann::json> lines;
  for (std::string line; std::getline(in, line);) {
    lines.push_back(nlohmann::json::parse(line));
  }
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0]["rpc"], "/vornwell.core.v1.AuthService/GetAuthStatus");
  EXPECT_EQ(lines[0]["code"], "Unavailable");
  EXPECT_EQ(lines[0]["error"], "try later");
  EXPECT_TRUE(lines[0].contains("duration_ms"));
  EXPECT_TRUE(lines[0].contains("time"));
  EXPECT_FALSE(lines[0].contains("stream"));

  // Unavailable once, then the answer: one wait and success.
  server_->controls().ClearCalls();
  // The earlier calls were cleared, so the count of 2 below is one faulted attempt plus the one
  // that succeeds.
  server_->controls().AddFault("AuthService/GetAuthStatus",
                               {.code = rpc::Code::kUnavailable, .times = 1});
  EXPECT_TRUE(GetAuthStatus());
  EXPECT_EQ(server_->controls().Calls("GetAuthStatus").size(), 2u);

  // A change is never retried.
  server_->controls().AddFault("AuthService/ChooseUsername",
                               {.code = rpc::Code::kUnavailable, .times = 3});
  // Three faults are queued, but the server must see a single call. A retry would raise the count
  // and could repeat a change the server had already made.
  Status change =
      WithSession(*Run(), Context::Background(), [](RunnerSession& s) {
        v1::ChooseUsernameRequest req;
        auto resp = s.Auth().ChooseUsername(s.Ctx(), req);
        // The lambda declares no return type, so the failure is wrapped in Status to agree with
        // the type of Ok().
        if (!resp) return Status(Fail(resp.error()));
        return Ok();
      });
  ASSERT_FALSE(change);
  EXPECT_EQ(server_->controls().Calls("ChooseUsername").size(), 1u);
  // The transport code is the same as before, but a change that was tried once is reported as
  // connection_dropped and not as server_unavailable.
  EXPECT_EQ(clibase::AsError(*EnhanceRunError(*Run(), change.error()))->code,
            "connection_dropped");
}

TEST_F(SessionTest, KeepsTheFirstDeprecationNotice) {
  StartServer();
  SignIn(server_->address());
  rpc::Metadata first, second;
  first.Add("x-vn-deprecation-notice", "vn 0.3 is going away");
  second.Add("x-vn-deprecation-notice", "another notice");
  // These faults set no error code, so the calls succeed and only carry the extra header. The
  // first call gets the first notice and the second call the other.
  server_->controls().AddFault("AuthService/GetAuthStatus",
                               {.times = 1, .headers = first});
  server_->controls().AddFault("AuthService/GetAuthStatus",
                               {.times = 1, .headers = second});
  // The sink travels in the context, so both calls share it although each opens its own session.
  // The later notice must not replace the one already held.
  auto sink = std::make_shared<DeprecationNoticeSink>();
  Context ctx = WithDeprecationNoticeSink(Context::Background(), sink);
  ASSERT_TRUE(GetAuthStatus(ctx));
  ASSERT_TRUE(GetAuthStatus(ctx));
  EXPECT_EQ(sink->Message(), "vn 0.3 is going away");
}

TEST_F(SessionTest, TLSThroughATestAuthority) {
  auto certs = rpc::testing::MakeTestCerts(home_.string());
  ASSERT_TRUE(certs) << certs.error().Text();
  fakeserver::FakeServerOptions opts;
  opts.tls_cert_pem = certs->server_cert_pem;
  opts.tls_key_pem = certs->server_key_pem;
  StartServer(opts);
  SignIn("grpcs://localhost:" + std::to_string(server_->port()));
  // Failing first shows that the certificate is really checked; otherwise the success below would
  // prove nothing.
  EXPECT_FALSE(GetAuthStatus());  // the authority is not trusted yet
  Env ca("SSL_CERT_FILE", certs->ca_file);
  EXPECT_TRUE(GetAuthStatus());
}

TEST_F(SessionTest, WarnsWhenTheTokenWouldTravelInClear) {
  StartServer();
  // The saved server is a remote host in plaintext; the dial is redirected to
  // the test server so that the session opens.
  SignIn("grpc://vn.example.com:8080");
  std::string addr = server_->address();
  // The hook ignores the address it is asked for and dials the test server. The warning must still
  // name the saved host, so it has to come from the configuration and not from the address really
  // dialled.
  r_.Dial = [addr](const Context& ctx, std::string_view) {
    return DialWithOptions(
        ctx, clibase::ParseDialTarget(addr, false, ProcessEnv), ProcessEnv);
  };
  ASSERT_TRUE(GetAuthStatus());
  // Compares the whole of standard error, so a repeated warning or any other output also fails the
  // test.
  EXPECT_EQ(err_.str(),
            "warning: sending the sign-in token over a plaintext connection "
            "to vn.example.com\n");
}

}  // namespace
}  // namespace vn::cli
