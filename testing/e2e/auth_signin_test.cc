// Sign-in end to end with the real vn and the test server: the code sign-in
// from start to saved credential, session tokens, status, token and logout,
// API keys and use-key, web sign-in links and the GitHub identity through a
// stand-in gh.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <thread>

#include "testing/e2e/harness.h"

namespace vn::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr char kAliceToken[] = "vnsess_alice-token";

class AuthSignInTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(BuildBinary("vn-fakeserver")))
        << "vn-fakeserver is not built";
    FakeServerProcess::Options o;
    o.seed = {{"users",
               {{{"username", "alice"},
                 {"token", kAliceToken},
                 {"emails", {"alice@example.com"}}}}},
              {"login", {{"poll_interval_seconds", 1}}}};
    auto s = FakeServerProcess::Start(box_, o);
    ASSERT_TRUE(s) << s.error().Text();
    server_ = std::move(*s);
    box_.UseServer(*server_);
    box_.SetEnv("VN_WEB_URL", "http://127.0.0.1:8082");
    // Stand-ins for the browser opener and the GitHub CLI record how they
    // were called.
    box_.WriteFile("bin/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> " +
                                       box_.Path("opened").string() + "\n");
    fs::permissions(box_.Path("bin/xdg-open"), fs::perms::owner_all);
    box_.SetEnv("PATH", box_.Path("bin").string() + ":" + *box_.GetEnv("PATH"));
  }

  fs::path ConfigPath() const { return box_.home() / ".vornwell/config.json"; }
  json Config() const {
    return json::parse(box_.ReadFile(ConfigPath()), nullptr, false);
  }
  void WriteConfig(const json& j) const {
    box_.WriteFile(ConfigPath(), j.dump());
  }
  void SignInAlice() const {
    WriteConfig(
        {{"server_addr", server_->grpc_address()}, {"token", kAliceToken}});
  }
  json VnJSON(const std::vector<std::string>& args,
              const RunOptions& o = {}) const {
    RunResult r = box_.Vn(args, o);
    EXPECT_TRUE(Succeeded(r));
    return json::parse(r.out, nullptr, false);
  }
  // Waits until the server has a pending sign-in code and approves it for
  // the user; gives the code.
  std::string ApprovePendingCode(const std::string& user) const {
    for (int i = 0; i < 200; i++) {
      auto codes = server_->Control("login-codes");
      if (codes && !(*codes)["codes"].empty()) {
        std::string code = (*codes)["codes"][0];
        auto ok =
            server_->Control("approve-login", {{"code", code}, {"user", user}});
        EXPECT_TRUE(ok) << ok.error().Text();
        return code;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "no sign-in code was issued";
    return "";
  }
  size_t Calls(const std::string& method) const {
    auto c = server_->Control("calls", {{"method", method}});
    return c ? (*c)["calls"].size() : 0;
  }

  Sandbox box_;
  std::unique_ptr<FakeServerProcess> server_;
};

TEST_F(AuthSignInTest, CodeSignInPollsUntilApprovedAndKeepsOnlyAliases) {
  WriteConfig({{"server_addr", "old:1"},
               {"token", "old"},
               {"aliases", {{"st", "status"}}},
               {"active_account", "acme"}});
  auto run = std::async(std::launch::async, [&] {
    return box_.Vn({"auth", "login"});
  });
  // Let at least one poll answer "pending" before the approval.
  ASSERT_TRUE(server_->WaitForAnsweredCalls("AuthService/PollCliLogin"));
  const std::string code = ApprovePendingCode("alice");
  RunResult r = run.get();
  ASSERT_TRUE(Succeeded(r));
  const std::string url = "http://127.0.0.1:8082/cli-login?code=" + code;
  json cfg = Config();
  EXPECT_EQ(r.out, "Open this URL on any device to sign in:\n" + url +
                       "\nWaiting for sign-in...\nlogged in as " +
                       cfg["subject_id"].get<std::string>() + "\n");
  EXPECT_EQ(box_.ReadFile("opened"), url + "\n");
  EXPECT_GE(Calls("AuthService/PollCliLogin"), 2u);
  EXPECT_EQ(cfg["server_addr"], server_->grpc_address());
  EXPECT_TRUE(cfg["token"].get<std::string>().starts_with("vnsess_"));
  EXPECT_EQ(cfg["aliases"], json({{"st", "status"}}));
  EXPECT_FALSE(cfg.contains("active_account"));
  EXPECT_EQ(fs::status(ConfigPath()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  // The new credential works: status reports the same subject.
  json st = VnJSON({"auth", "status", "--json"});
  EXPECT_EQ(st["signed_in"], true);
  EXPECT_EQ(st["subject_id"], cfg["subject_id"]);
}

// Written to a file (or a pipe), the address is there while the sign-in
// waits, not only once it ends.
TEST_F(AuthSignInTest, CodeSignInShowsTheAddressWhileItWaits) {
  auto run = std::async(std::launch::async, [&] {
    return box_.Run("sh", {"-c", VnBinary().string() + " auth login > " +
                                     box_.Path("login.out").string()});
  });
  ASSERT_TRUE(server_->WaitForAnsweredCalls("AuthService/PollCliLogin"));
  std::string shown = box_.ReadFile("login.out");
  const std::string code = ApprovePendingCode("alice");
  ASSERT_TRUE(Succeeded(run.get()));
  EXPECT_EQ(shown, "Open this URL on any device to sign in:\n"
                   "http://127.0.0.1:8082/cli-login?code=" +
                       code + "\nWaiting for sign-in...\n");
}

TEST_F(AuthSignInTest, CodeSignInWithJSONKeepsProgressOffStandardOutput) {
  auto run = std::async(std::launch::async, [&] {
    return box_.Vn({"auth", "login", "--json"});
  });
  ApprovePendingCode("alice");
  RunResult r = run.get();
  ASSERT_TRUE(Succeeded(r));
  json out = json::parse(r.out);
  EXPECT_EQ(out, json({{"server_addr", server_->grpc_address()},
                       {"subject_id", Config()["subject_id"]}}));
  EXPECT_NE(r.err.find("Waiting for sign-in..."), std::string::npos);
}

TEST_F(AuthSignInTest, ExpiredCodeFailsAndLeavesConfigurationAlone) {
  ASSERT_TRUE(server_->Control("seed", {{"login", {{"lifetime_seconds", 2}}}}));
  SignInAlice();
  const std::string before = box_.ReadFile(ConfigPath());
  RunResult r = box_.Vn({"auth", "login", "--quiet"});
  EXPECT_TRUE(ExitedWith(r, 1));
  EXPECT_NE(r.err.find("CLI login session expired"), std::string::npos)
      << Describe(r);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(box_.ReadFile(ConfigPath()), before);
}

TEST_F(AuthSignInTest, SessionTokenRoad) {
  RunOptions in;
  in.stdin_data = std::string(kAliceToken) + "\n";
  RunResult ok = box_.Vn({"auth", "login", "--clerk-token", "-"}, in);
  ASSERT_TRUE(Succeeded(ok));
  EXPECT_EQ(Config()["token"], kAliceToken);

  RunResult bad = box_.Vn({"auth", "login", "--clerk-token", "vnsess_nope"});
  EXPECT_TRUE(ExitedWith(bad, 1));
  EXPECT_NE(
      bad.err.find("token was not accepted by " + server_->grpc_address()),
      std::string::npos)
      << Describe(bad);
  EXPECT_EQ(Config()["token"], kAliceToken);
}

// A logout keeps the server the configuration names; signing in again with
// no --server and no address in the environment goes back to it, not to the
// built-in address.
TEST_F(AuthSignInTest, SignInAfterLogoutGoesToTheSavedServer) {
  SignInAlice();
  ASSERT_TRUE(Succeeded(box_.Vn({"auth", "logout"})));
  RunOptions o;
  o.stdin_data = std::string(kAliceToken) + "\n";
  o.env["VN_SERVER_ADDR"] = std::nullopt;
  RunResult again = box_.Vn({"auth", "login", "--clerk-token", "-"}, o);
  ASSERT_TRUE(Succeeded(again)) << Describe(again);
  EXPECT_EQ(Config()["server_addr"], server_->grpc_address());
  EXPECT_EQ(Config()["token"], kAliceToken);
}

TEST_F(AuthSignInTest, UnreadableConfigurationIsNeverReplaced) {
  box_.WriteFile(ConfigPath(), "{\"aliases\": {\"st\": ");
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"auth", "login", "--clerk-token", kAliceToken},
           {"auth", "use-key"}}) {
    RunOptions in;
    in.stdin_data = "vnk_whatever";
    RunResult r = box_.Vn(args, in);
    EXPECT_NE(r.exit_code, 0) << Describe(r);
    EXPECT_EQ(box_.ReadFile(ConfigPath()), "{\"aliases\": {\"st\": ");
  }
  EXPECT_EQ(Calls("AuthService/GetAuthStatus"), 0u);
}

TEST_F(AuthSignInTest, StatusTokenAndLogout) {
  RunResult none = box_.Vn({"auth", "status"});
  ASSERT_TRUE(Succeeded(none));
  EXPECT_EQ(none.out, "not logged in\n");
  EXPECT_EQ(VnJSON({"auth", "status", "--json"}),
            json({{"signed_in", false}, {"reason", "not_logged_in"}}));

  SignInAlice();
  RunResult st = box_.Vn({"auth", "status"});
  ASSERT_TRUE(Succeeded(st));
  EXPECT_TRUE(st.out.starts_with("signed in as usr_")) << st.out;
  EXPECT_NE(st.out.find("\nserver: " + server_->grpc_address() +
                        "\naccounts: alice (user, owner)\n"),
            std::string::npos)
      << st.out;
  json sj = VnJSON({"auth", "status", "--json"});
  EXPECT_EQ(sj["signed_in"], true);
  EXPECT_EQ(sj["accounts"], json({"alice"}));
  EXPECT_EQ(sj["memberships"][0]["role"], "owner");

  RunResult tok = box_.Vn({"auth", "token", "--quiet"});
  ASSERT_TRUE(Succeeded(tok));
  EXPECT_EQ(tok.out, std::string(kAliceToken) + "\n");

  WriteConfig(
      {{"server_addr", server_->grpc_address()}, {"token", "vnsess_revoked"}});
  RunResult invalid = box_.Vn({"auth", "status"});
  ASSERT_TRUE(Succeeded(invalid));
  EXPECT_EQ(invalid.out, "not logged in\nserver: " + server_->grpc_address() +
                             "\nreason: invalid token\ncredential: saved "
                             "sign-in (" +
                             ConfigPath().string() + ")\n");
  RunResult bad_token = box_.Vn({"auth", "token"});
  EXPECT_TRUE(ExitedWith(bad_token, 1));
  EXPECT_NE(bad_token.err.find("saved auth token is invalid"),
            std::string::npos);

  SignInAlice();
  RunResult out1 = box_.Vn({"auth", "logout"});
  EXPECT_EQ(out1.out, "logged out\nserver: " + server_->grpc_address() + "\n");
  RunResult out2 = box_.Vn({"auth", "logout"});
  EXPECT_EQ(out2.out,
            "already logged out\nserver: " + server_->grpc_address() + "\n");
  EXPECT_EQ(Config(), json({{"server_addr", server_->grpc_address()},
                            {"token", ""},
                            {"subject_id", ""}}));
  EXPECT_TRUE(ExitedWith(box_.Vn({"auth", "token"}), 4));

  RunResult extra = box_.Vn({"auth", "status", "now"});
  EXPECT_TRUE(ExitedWith(extra, 1));
  EXPECT_NE(extra.err.find("unexpected arguments: now"), std::string::npos);
}

// With VN_TOKEN set, status says that the variable, not the saved sign-in,
// is what every command uses; a refused VN_TOKEN is named as such.
TEST_F(AuthSignInTest, StatusNamesTheCredentialInUse) {
  WriteConfig(
      {{"server_addr", server_->grpc_address()}, {"token", "vnsess_revoked"}});
  const std::string saved =
      "credential: saved sign-in (" + ConfigPath().string() + ")\n";
  struct Case {
    std::optional<std::string> env_token;
    bool signed_in;
    std::string credential, last_line;
  };
  for (const Case& c : std::vector<Case>{
           {std::nullopt, false, "saved", saved},
           {kAliceToken, true, "VN_TOKEN",
            "credential: VN_TOKEN (the saved sign-in is not used while it is "
            "set)\n"},
           {"vnsess_other", false, "VN_TOKEN",
            "credential: VN_TOKEN (the saved sign-in is not used while it is "
            "set)\n"},
       }) {
    const RunOptions o{.env = {{"VN_TOKEN", c.env_token}}};
    json j = VnJSON({"auth", "status", "--json"}, o);
    EXPECT_EQ(j["signed_in"], c.signed_in) << j;
    EXPECT_EQ(j["credential"], c.credential) << j;
    RunResult text = box_.Vn({"auth", "status"}, o);
    ASSERT_TRUE(Succeeded(text)) << Describe(text);
    EXPECT_TRUE(text.out.ends_with(c.last_line)) << text.out;
  }
}

// --non-interactive promises to fail instead of prompting: the browser
// sign-in, which waits for someone to approve a code, is refused at once with
// the ways that need no browser.
TEST_F(AuthSignInTest, NonInteractiveLoginFailsAtOnceWithTheOtherRoads) {
  RunResult r = box_.Vn({"auth", "login", "--non-interactive", "--json"},
                        {.timeout = std::chrono::seconds(20)});
  EXPECT_FALSE(r.timed_out);
  EXPECT_TRUE(ExitedWith(r, 1)) << Describe(r);
  json e = ErrorJSON(r);
  EXPECT_EQ(e["code"], "interactive_login_required") << Describe(r);
  for (const char* road : {"--clerk-token", "VN_TOKEN", "vn auth use-key"}) {
    EXPECT_NE(e.value("hint", "").find(road), std::string::npos) << road;
  }
  EXPECT_EQ(Calls("StartCliLogin"), 0u);
  EXPECT_FALSE(fs::exists(ConfigPath()));
}

TEST_F(AuthSignInTest, LongestKeyLifetimeGetsAnExpiry) {
  // The longest lifetime the client accepts lies centuries ahead; the server
  // gives it a time instead of overflowing its clock.
  SignInAlice();
  RunResult created = box_.Vn(
      {"auth", "keys", "create", "--name", "forever", "--expires", "106751d"});
  ASSERT_TRUE(Succeeded(created)) << created.err;
  json list = VnJSON({"auth", "keys", "list", "--json"});
  const json* key = nullptr;
  for (const json& k : list["keys"]) {
    if (k["name"] == "forever") key = &k;
  }
  ASSERT_NE(key, nullptr) << list.dump();
  EXPECT_EQ((*key)["active"], true);
  EXPECT_GT(key->value("expires_at", ""), std::string("2300")) << list.dump();
}

TEST_F(AuthSignInTest, APIKeysCreatedListedRevokedAndUsed) {
  SignInAlice();
  RunResult created =
      box_.Vn({"auth", "keys", "create", "--name", "ci", "--expires", "7d"});
  ASSERT_TRUE(Succeeded(created));
  const std::string secret = created.out.substr(0, created.out.size() - 1);
  EXPECT_TRUE(secret.starts_with("vnk_")) << created.out;
  EXPECT_EQ(created.out.find('\n'), created.out.size() - 1) << "only the key";
  EXPECT_NE(created.err.find("created API key "), std::string::npos);

  json list = VnJSON({"auth", "keys", "list", "--json"});
  ASSERT_EQ(list["account"], "alice");
  const json* ci = nullptr;
  for (const json& k : list["keys"]) {
    if (k["name"] == "ci") ci = &k;
  }
  ASSERT_NE(ci, nullptr) << list.dump();
  EXPECT_EQ((*ci)["active"], true);
  const std::string id = (*ci)["id"];
  RunResult table = box_.Vn({"auth", "keys", "list"});
  ASSERT_TRUE(Succeeded(table));
  EXPECT_TRUE(table.out.starts_with("API keys of alice:\n  ID  ")) << table.out;
  EXPECT_NE(table.out.find("unscoped"), std::string::npos);

  // Another machine signs in with the key read from standard input.
  Sandbox agent;
  agent.UseServer(*server_);
  RunOptions in;
  in.stdin_data = secret + "\n";
  RunResult used = agent.Vn({"auth", "use-key", "--json"}, in);
  ASSERT_TRUE(Succeeded(used));
  EXPECT_EQ(json::parse(used.out)["account"], "alice");
  EXPECT_EQ(json::parse(agent.ReadFile(agent.home() /
                                       ".vornwell/config.json"))["token"],
            secret);

  RunResult revoked = box_.Vn({"auth", "keys", "revoke", " " + id + " "});
  ASSERT_TRUE(Succeeded(revoked));
  EXPECT_EQ(revoked.out, "revoked API key " + id +
                             " (ci); it no longer signs anything in\n");
  RunResult refused = agent.Vn({"auth", "use-key"}, in);
  EXPECT_TRUE(ExitedWith(refused, 1));
  EXPECT_NE(refused.err.find("the server does not accept that key"),
            std::string::npos);

  in.stdin_data = kAliceToken;
  RunResult not_key = agent.Vn({"auth", "use-key"}, in);
  EXPECT_TRUE(ExitedWith(not_key, 1));
  EXPECT_NE(not_key.err.find("that is not an API key (they start with vnk_)"),
            std::string::npos);

  RunResult bad_role = box_.Vn({"auth", "keys", "create", "--role", "admin"});
  EXPECT_TRUE(ExitedWith(bad_role, 1));
  EXPECT_NE(
      bad_role.err.find("max_role must be reader, contributor, or writer"),
      std::string::npos);
}

TEST_F(AuthSignInTest, WebLoginChecksTheAddressBeforeMintingAKey) {
  SignInAlice();
  RunResult bad = box_.Vn({"auth", "web-login", "--web-url", "ftp://x"});
  EXPECT_TRUE(ExitedWith(bad, 1));
  EXPECT_NE(bad.err.find("web-url must use http or https"), std::string::npos);
  EXPECT_EQ(Calls("AuthService/CreateApiKey"), 0u);

  RunResult ok = box_.Vn(
      {"auth", "web-login", "--path", " /slices/alice/home ", "--open"});
  ASSERT_TRUE(Succeeded(ok));
  const std::string prefix =
      "http://127.0.0.1:8082/agent-login?returnTo=%2Fslices%2Falice%2Fhome"
      "#key=vnk_";
  EXPECT_TRUE(ok.out.starts_with(prefix)) << ok.out;
  EXPECT_EQ(box_.ReadFile("opened"), ok.out);
  EXPECT_NE(ok.err.find("treat this URL as a secret"), std::string::npos);
}

TEST_F(AuthSignInTest, GitHubIdentityThroughStandInCLI) {
  SignInAlice();
  const std::string args_file = box_.Path("gh-args").string();
  box_.WriteFile("bin/gh", "#!/bin/sh\necho \"$@\" > " + args_file +
                               "\nif [ \"$3\" = --hostname ]; then echo 'no "
                               "login for that host' >&2; exit 1; fi\n"
                               "printf '  ghp_from_cli\\n'\n");
  fs::permissions(box_.Path("bin/gh"), fs::perms::owner_all);

  RunResult linked = box_.Vn({"auth", "github", "--from-gh"});
  ASSERT_TRUE(Succeeded(linked));
  EXPECT_EQ(linked.out, "linked GitHub (github.com) as @alice\n");
  EXPECT_EQ(box_.ReadFile("gh-args"), "auth token\n");
  auto calls =
      server_->Control("calls", {{"method", "AuthService/SetGitHubIdentity"}});
  ASSERT_TRUE(calls);
  EXPECT_EQ((*calls)["calls"][0]["requests"][0]["token"], "ghp_from_cli");

  RunResult status = box_.Vn({"auth", "github"});
  EXPECT_EQ(status.out, "GitHub (github.com): connected as @alice\n");

  RunResult ghe =
      box_.Vn({"auth", "github", "--from-gh", "--host", "ghe.example.com"});
  EXPECT_TRUE(ExitedWith(ghe, 1));
  EXPECT_EQ(box_.ReadFile("gh-args"),
            "auth token --hostname ghe.example.com\n");
  EXPECT_NE(ghe.err.find("could not read token from GitHub CLI: no login for "
                         "that host"),
            std::string::npos)
      << Describe(ghe);

  json del = VnJSON({"auth", "github", "--delete", "--json"});
  EXPECT_EQ(
      del,
      json({{"host", "github.com"}, {"connected", false}, {"deleted", true}}));
  RunResult both = box_.Vn({"auth", "github", "--from-gh", "--delete"});
  EXPECT_TRUE(ExitedWith(both, 1));
  EXPECT_NE(both.err.find("choose only one of"), std::string::npos);
}

TEST_F(AuthSignInTest, StatusMakesOneConnectionAndOneAuthCheck) {
  SignInAlice();
  ASSERT_TRUE(server_->Control("clear-calls"));
  RunResult r = box_.Vn({"auth", "status", "--json"});
  ASSERT_TRUE(Succeeded(r));
  EXPECT_EQ(json::parse(r.out)["signed_in"], true);
  EXPECT_EQ(server_->CallCount("AuthService/GetAuthStatus"), 1u);
  auto calls = server_->Control("calls");
  ASSERT_TRUE(calls) << calls.error().Text();
  std::set<std::string> peers;
  for (const json& c : (*calls)["calls"]) peers.insert(c["peer"]);
  // Status, invitations and shared slices all travel on one connection.
  EXPECT_EQ((*calls)["calls"].size(), 3u) << calls->dump();
  EXPECT_EQ(peers.size(), 1u) << calls->dump();
}

}  // namespace
}  // namespace vn::e2e
