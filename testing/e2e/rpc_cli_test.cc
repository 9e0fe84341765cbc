// vn rpc through the real binary: the method listing, unary and
// server-streaming calls with JSON requests, credentials, and the refusals
// made before anything is dialled.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "testing/e2e/harness.h"

namespace vn::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using json = nlohmann::json;

// Runs vn's rpc commands against a fake server and checks both ends: what vn prints, and the
// authorization metadata the server recorded. The fixture seeds one user, whose token is this
// constant, and one file, then saves the token and the server's address in the sandbox's
// configuration, so a plain call is signed in. Each test gets its own sandbox and server, so calls
// recorded in one do not show up in another. The records are read through the server's control
// channel after vn has exited.
constexpr char kToken[] = "vnsess_alice-token";

class RpcCliTest : public ::testing::Test {
 protected:
  // The server must be running before the configuration is written, since its address is asked of
  // the started process. A failed ASSERT here ends SetUp and keeps GoogleTest from running the
  // test body, so the tests use server_ without checking it.
  void SetUp() override {
    FakeServerProcess::Options o;
    o.seed = {{"users", {{{"username", "alice"}, {"token", kToken}}}},
              {"files", {{"/alice/notes.txt", "hello\n"}}}};
    auto s = FakeServerProcess::Start(box_, o);
    ASSERT_TRUE(s) << s.error().Text();
    server_ = std::move(*s);
    box_.UseServer(*server_);
    box_.WriteFile(box_.home() / ".vornwell/config.json",
                   json{{"server_addr", server_->grpc_address()},
                        {"token", kToken}}
                       .dump());
  }
  // Gives one entry per recorded call of the method, with an empty string for a call that carried
  // no authorization metadata. That keeps two cases apart: a call without a token gives {""},
  // while no call at all gives an empty vector. Tests read the latest call with back().
  std::vector<std::string> Authorizations(const std::string& method) const {
    std::vector<std::string> out;
    auto c = server_->Control("calls", {{"method", method}});
    EXPECT_TRUE(c);
    for (const auto& call : (*c)["calls"]) {
      std::string auth;
      for (const auto& kv : call["metadata"])
        if (kv[0] == "authorization") auth = kv[1];
      out.push_back(auth);
    }
    return out;
  }

  Sandbox box_;
  std::unique_ptr<FakeServerProcess> server_;
};

TEST_F(RpcCliTest, ListsEveryCoreMethodSorted) {
  RunResult r = box_.Vn({"rpc", "list"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  EXPECT_THAT(r.out, HasSubstr("vornwell.core.v1.AuthService/GetAuthStatus\n"));
  EXPECT_THAT(r.out,
              HasSubstr("vornwell.core.v1.BlobService/ReadBlobStream streaming\n"));
  r = box_.Vn({"rpc", "list", "--json"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  json methods = json::parse(r.out)["methods"];
  // A floor rather than an exact count, so added methods do not break the test. ASSERT also stops
  // here on a short list, before methods[0] is read below.
  ASSERT_GT(methods.size(), 50u);
  std::vector<std::string> paths;
  for (const auto& m : methods) {
    paths.push_back(m["full_method"]);
    EXPECT_EQ(m.size(), 7u);
  }
  EXPECT_TRUE(std::is_sorted(paths.begin(), paths.end()));
  EXPECT_EQ(methods[0]["service"].get<std::string>().rfind("vornwell.core.v1.", 0), 0u);
  // No foreign package is listed.
  EXPECT_THAT(r.out, Not(HasSubstr("grpc.health")));
}

TEST_F(RpcCliTest, UnaryAndStreamingCallsWithAndWithoutTheToken) {
  RunResult r = box_.Vn({"rpc", "call", "AuthService/GetAuthStatus"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  json status = json::parse(r.out);
  EXPECT_EQ(status["accounts"], json::array({"alice"}));
  // Indented with two spaces, schema field names.
  EXPECT_THAT(r.out, HasSubstr("\n  \"subject_id\": "));
  EXPECT_EQ(Authorizations("GetAuthStatus").back(), std::string("Bearer ") + kToken);

  r = box_.Vn({"rpc", "call", "/vornwell.core.v1.AuthService/GetAuthStatus",
               "--jq", ".accounts[0]"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  EXPECT_EQ(r.out, "alice\n");

  r = box_.Vn({"rpc", "call", "AuthService/GetAuthStatus", "--unauthenticated"});
  EXPECT_NE(r.exit_code, 0) << Describe(r);
  // The earlier calls carried the token, so an empty last entry shows that a new call reached the
  // server without it. Had vn refused locally, back() would still give the Bearer value.
  EXPECT_EQ(Authorizations("GetAuthStatus").back(), "");

  // A public method needs no sign-in and no configured server; the request
  // takes the lowerCamel spelling too.
  box_.WriteFile(box_.home() / ".vornwell/config.json", "{}");
  r = box_.Vn({"rpc", "call", "AuthService/CheckUsernameAvailable",
               "--unauthenticated", "--server", server_->grpc_address(),
               "--request", R"({"username": "Bobby"})"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  EXPECT_EQ(json::parse(r.out)["normalized"], "bobby") << r.out;
  box_.WriteFile(box_.home() / ".vornwell/config.json",
                 json{{"server_addr", server_->grpc_address()}, {"token", kToken}}
                     .dump());

  // Server streams print one compact object per line.
  auto head = server_->Control("head");
  ASSERT_TRUE(head);
  r = box_.Vn({"rpc", "call", "RepositoryService/ReadFile",
               R"({"path": "/alice/notes.txt"})"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  std::string hash = json::parse(r.out)["content_hash"];
  r = box_.Vn({"rpc", "call", "BlobService/ReadBlobStream",
               json{{"contentHash", hash}}.dump()});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  ASSERT_FALSE(r.out.empty());
  // The first newline being the last character means a single line, so the small seeded file
  // arrives as one message. The check for empty output must come before this: size() - 1 would
  // wrap around to npos, which is also what find returns when there is no newline.
  EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << r.out;
  EXPECT_THAT(r.out, HasSubstr("\"data\":\"aGVsbG8K\""));
}

// The standard health service is called by its fully qualified name,
// although the listing leaves it out.
TEST_F(RpcCliTest, TheHealthServiceAnswersByItsFullName) {
  for (const std::string name :
       {"grpc.health.v1.Health/Check", "/grpc.health.v1.Health/Check"}) {
    SCOPED_TRACE(name);
    RunResult r = box_.Vn({"rpc", "call", name, "--unauthenticated"});
    ASSERT_TRUE(Succeeded(r)) << Describe(r);
    EXPECT_EQ(json::parse(r.out)["status"], "SERVING") << r.out;
  }
  // The server's own answer comes through unchanged.
  ASSERT_TRUE(server_->Control("health", {{"status", "NOT_SERVING"}}));
  RunResult r = box_.Vn({"rpc", "call", "grpc.health.v1.Health/Check",
                         R"({"service": ""})", "--jq", ".status"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  EXPECT_EQ(r.out, "NOT_SERVING\n");
  // A method the service does not have is refused before any call.
  r = box_.Vn({"rpc", "call", "grpc.health.v1.Health/Nope", "--json"});
  EXPECT_EQ(r.exit_code, 1) << Describe(r);
  EXPECT_THAT(r.err, HasSubstr("Nope"));
}

TEST_F(RpcCliTest, TheSavedTokenSentElsewhereIsWarnedAbout) {
  // localhost with the same port reaches the same server but is spelled differently from the saved
  // address, so the call succeeds and still counts as going elsewhere. The last call of this test
  // passes the saved spelling itself and draws no warning.
  RunResult r = box_.Vn({"rpc", "call", "AuthService/GetAuthStatus", "--server",
                         "localhost:" + std::to_string(server_->grpc_port())});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  EXPECT_THAT(r.err, HasSubstr("warning: sending the saved token to localhost:"));
  EXPECT_EQ(Authorizations("GetAuthStatus").back(), std::string("Bearer ") + kToken);
  // With no token sent there is nothing to warn about.
  r = box_.Vn({"rpc", "call", "AuthService/CheckUsernameAvailable",
               "--unauthenticated", "--server",
               "localhost:" + std::to_string(server_->grpc_port()), "--request",
               R"({"username": "bobby"})"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Authorizations("CheckUsernameAvailable").back(), "");
  r = box_.Vn({"rpc", "call", "AuthService/GetAuthStatus", "--server",
               server_->grpc_address()});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  EXPECT_EQ(r.err, "");
}

TEST_F(RpcCliTest, RefusalsComeBeforeAnyCall) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // " / " is refused for its form, while "/" counts as no method given. SliceRef is found among
  // the descriptors but is not a service, unlike NoSuch, which is not found at all, so the two get
  // different messages.
  const Case cases[] = {
      {{"rpc", "call", "AuthService/GetAuthStatus", "{}", "--request", "{}"},
       "pass the request either as an argument or with --request, not both"},
      {{"rpc", "call", " / "}, "RPC method must be <service>/<method>"},
      {{"rpc", "call", "/"}, "RPC method is required"},
      {{"rpc", "call", "NoSuch/Call"}, "unknown RPC service NoSuch"},
      {{"rpc", "call", "SliceRef/Call"}, "descriptor is not an RPC service SliceRef"},
      {{"rpc", "call", "AuthService/Nope"}, "unknown RPC method AuthService/Nope"},
      {{"rpc", "call", "BlobService/UploadBlobStream"},
       "client-streaming RPCs are not supported by vn rpc call"},
      {{"rpc", "call", "AuthService/GetAuthStatus", "{\"nope\": 1}"},
       "invalid RPC request JSON: "},
      {{"rpc"}, "missing rpc subcommand"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    RunResult r = box_.Vn(c.args);
    EXPECT_EQ(r.exit_code, 1) << Describe(r);
    EXPECT_THAT(r.err, HasSubstr(c.message));
  }
  // Two of the cases name this valid method with a bad request. The empty list shows that they
  // were stopped before reaching the server, not answered by it with an error.
  EXPECT_TRUE(Authorizations("GetAuthStatus").empty());
}

}  // namespace
}  // namespace vn::e2e
