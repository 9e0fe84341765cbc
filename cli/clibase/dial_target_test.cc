// The one parse of a server address: what is dialled, with which transport,
// why, and what that means for the bearer token.
#include "cli/clibase/dial_target.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace vn::clibase {
namespace {

EnvReader EnvOf(std::map<std::string, std::string> m) {
  return [m = std::move(m)](std::string_view k) {
    auto it = m.find(std::string(k));
    return it == m.end() ? std::string() : it->second;
  };
}

TEST(DialTargetTest, PartsReasonAndTokenRules) {
  using R = TransportReason;
  struct Case {
    std::string addr;
    bool insecure;
    std::map<std::string, std::string> env;
    std::string host, port;
    bool tls, loopback;
    R reason;
    bool token_in_clear, creds_need_tls;
  };
  const Case cases[] = {
      {"127.0.0.1:50051",
       false,
       {},
       "127.0.0.1",
       "50051",
       false,
       true,
       R::kLoopbackHost,
       false,
       false},
      {"[::1]:7",
       false,
       {},
       "::1",
       "7",
       false,
       true,
       R::kLoopbackHost,
       false,
       false},
      {"api.example.com:9000",
       false,
       {},
       "api.example.com",
       "9000",
       true,
       false,
       R::kRemoteHost,
       false,
       true},
      {"localhost:443",
       false,
       {},
       "localhost",
       "443",
       true,
       true,
       R::kPort443,
       false,
       true},
      {"grpc://api.example.com:8080/",
       false,
       {},
       "api.example.com",
       "8080",
       false,
       false,
       R::kPlaintextScheme,
       true,
       false},
      {"grpcs://localhost:1",
       false,
       {},
       "localhost",
       "1",
       true,
       true,
       R::kTLSScheme,
       false,
       true},
      {"api.example.com:443",
       true,
       {},
       "api.example.com",
       "443",
       false,
       false,
       R::kInsecure,
       true,
       false},
      {"api.example.com:443",
       false,
       {{"VN_INSECURE", " True "}},
       "api.example.com",
       "443",
       false,
       false,
       R::kInsecure,
       true,
       false},
      {"grpcs://api.example.com:443",
       false,
       {{"VN_TLS", "0"}},
       "api.example.com",
       "443",
       false,
       false,
       R::kPlaintextEnv,
       true,
       false},
      {"grpc://h.example:80",
       true,
       {{"VN_TLS", "true"}},
       "h.example",
       "80",
       true,
       false,
       R::kTLSEnv,
       false,
       true},
      {"api.example.com",
       false,
       {},
       "api.example.com",
       "",
       true,
       false,
       R::kRemoteHost,
       false,
       true},
      {"  ", false, {}, "", "", false, false, R::kEmpty, false, true},
  };
  for (const Case& c : cases) {
    DialTarget t = ParseDialTarget(c.addr, c.insecure, EnvOf(c.env));
    EXPECT_EQ(t.host, c.host) << c.addr;
    EXPECT_EQ(t.port, c.port) << c.addr;
    EXPECT_EQ(t.use_tls, c.tls) << c.addr;
    EXPECT_EQ(t.loopback, c.loopback) << c.addr;
    EXPECT_EQ(t.reason, c.reason) << c.addr;
    EXPECT_EQ(t.TokenTravelsInClear(), c.token_in_clear) << c.addr;
    EXPECT_EQ(t.CredentialsRequireTLS(), c.creds_need_tls) << c.addr;
  }
}

TEST(DialTargetTest, ServerVariablesInOrder) {
  EXPECT_EQ(DefaultServerAddr(EnvOf({})), kBuiltinServerAddr);
  // The default takes the first non-empty variable as it stands; the override
  // the first that is not blank, trimmed.
  auto env = EnvOf({{"VN_SERVER_ADDR", " "},
                    {"VORNWELL_GRPC_ADDR", " grpc.example:1 "},
                    {"VORNWELL_SERVER_ADDR", "server.example:2"}});
  EXPECT_EQ(DefaultServerAddr(env), " ");
  EXPECT_EQ(ServerAddrOverride(env), "grpc.example:1");
  EXPECT_EQ(ServerAddrOverride(EnvOf({{"VORNWELL_SERVER_ADDR", "s:2"}})),
            "s:2");
  EXPECT_EQ(ServerAddrOverride(EnvOf({})), "");
}

}  // namespace
}  // namespace vn::clibase
