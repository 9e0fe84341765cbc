// Agents end to end: invites created, joined once and refused the second
// time; onboarding that stays safe to repeat; self-registration that retries
// and resumes after an interrupted attempt.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>

#include "testing/e2e/harness.h"

namespace vn::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class AuthAgentsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(BuildBinary("vn-fakeserver")))
        << "vn-fakeserver is not built";
    FakeServerProcess::Options o;
    o.seed = {{"users",
               {{{"username", "alice"},
                 {"token", "vnsess_alice-token"},
                 {"emails", {"alice@example.com"}}}}}};
    auto s = FakeServerProcess::Start(human_, o);
    ASSERT_TRUE(s) << s.error().Text();
    server_ = std::move(*s);
    human_.UseServer(*server_);
    agent_.UseServer(*server_);
    human_.WriteFile(human_.home() / ".vornwell/config.json",
                     json({{"server_addr", server_->grpc_address()},
                           {"token", "vnsess_alice-token"}})
                         .dump());
  }

  static json Config(const Sandbox& box) {
    return json::parse(box.ReadFile(box.home() / ".vornwell/config.json"),
                       nullptr, false);
  }
  fs::path PendingPath() const {
    return agent_.home() / ".vornwell/pending-agent-registration.json";
  }
  json JSONOf(const RunResult& r) const {
    EXPECT_TRUE(Succeeded(r));
    return json::parse(r.out, nullptr, false);
  }

  Sandbox human_, agent_;
  std::unique_ptr<FakeServerProcess> server_;
};

TEST_F(AuthAgentsTest, InviteJoinedOnceThenRefused) {
  json inv = JSONOf(
      human_.Vn({"auth", "create-agent-invite", "--slice", "alice/home",
                 "--role", " writer ", "--username", "bot-one", "--json"}));
  const std::string token = inv["token"];
  EXPECT_TRUE(token.starts_with("vnj_"));
  EXPECT_EQ(inv["slice"], "alice/home");
  EXPECT_EQ(inv["join_command"],
            "vn auth join " + token + " --username bot-one");

  RunResult listed = human_.Vn({"auth", "list-agent-invites"});
  ASSERT_TRUE(Succeeded(listed));
  EXPECT_NE(listed.out.find("\tactive\talice/home (writer)\texpires "),
            std::string::npos)
      << listed.out;

  agent_.WriteFile(
      agent_.home() / ".vornwell/config.json",
      json({{"aliases", {{"s", "status"}}}, {"active_account", "old"}}).dump());
  RunOptions in;
  in.stdin_data = token + "\n";
  RunResult joined = agent_.Vn({"auth", "join", "-"}, in);
  ASSERT_TRUE(Succeeded(joined));
  EXPECT_EQ(joined.out.find(token), std::string::npos);
  json cfg = Config(agent_);
  const std::string key = cfg["token"];
  EXPECT_TRUE(key.starts_with("vnk_"));
  EXPECT_EQ(joined.out.find(key), std::string::npos)
      << "the key is never shown";
  EXPECT_EQ(cfg["aliases"], json({{"s", "status"}}));
  EXPECT_FALSE(cfg.contains("active_account"));
  EXPECT_NE(joined.out.find("granted writer access to alice/home\n"),
            std::string::npos)
      << joined.out;

  listed = human_.Vn({"auth", "list-agent-invites"});
  EXPECT_NE(listed.out.find("\tused:bot-one\t"), std::string::npos)
      << listed.out;

  Sandbox second;
  second.UseServer(*server_);
  RunResult again = second.Vn({"auth", "join", token});
  EXPECT_TRUE(ExitedWith(again, 1));
  EXPECT_NE(again.err.find("the join token is invalid, used or expired"),
            std::string::npos)
      << Describe(again);
  EXPECT_FALSE(fs::exists(second.home() / ".vornwell/config.json"));

  // The used token left in the environment does not break a later onboard:
  // the agent's working sign-in is reused.
  RunOptions env;
  env.env["VN_JOIN_TOKEN"] = token;
  json ob = JSONOf(agent_.Vn({"onboard", "--json"}, env));
  EXPECT_EQ(ob["status"], "already_authenticated");
  EXPECT_EQ(ob["account"], "bot-one");
  EXPECT_EQ(Config(agent_)["token"], key);
}

TEST_F(AuthAgentsTest, ExpiredInviteIsListedAsExpired) {
  json live = JSONOf(
      human_.Vn({"auth", "create-agent-invite", "--expires", "1h", "--json"}));
  // With the server's clock two hours behind, a one-minute invite expired
  // long before now.
  ASSERT_TRUE(server_->Control("advance-clock", {{"seconds", -7200}}));
  json past = JSONOf(
      human_.Vn({"auth", "create-agent-invite", "--expires", "1m", "--json"}));
  RunResult listed = human_.Vn({"auth", "list-agent-invites"});
  ASSERT_TRUE(Succeeded(listed));
  EXPECT_NE(listed.out.find(past["invite_id"].get<std::string>() +
                            "\texpired\t-\texpires "),
            std::string::npos)
      << listed.out;
  EXPECT_NE(listed.out.find(live["invite_id"].get<std::string>() + "\tactive"),
            std::string::npos)
      << listed.out;
}

TEST_F(AuthAgentsTest, RegistrationRetriesUnavailableAndSavesTheKey) {
  ASSERT_TRUE(
      server_->Control("fault", {{"method", "AuthService/RegisterAgent"},
                                 {"code", "Unavailable"},
                                 {"times", 2}}));
  RunResult r = agent_.Vn({"auth", "register-agent", "--username", "Agent_One",
                           "--email", " Owner@Example.com ", "--json"});
  json out = JSONOf(r);
  EXPECT_EQ(out["account"], "agent-one");
  EXPECT_EQ(out["owner_email"], "owner@example.com");
  EXPECT_EQ(out["resumed"], false);
  EXPECT_NE(r.err.find("registration attempt 1 did not complete"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("registration attempt 2 did not complete"),
            std::string::npos);
  EXPECT_TRUE(Config(agent_)["token"].get<std::string>().starts_with("vnk_"));
  EXPECT_EQ(r.out.find(Config(agent_)["token"].get<std::string>()),
            std::string::npos);
  EXPECT_FALSE(fs::exists(PendingPath()));

  // Every attempt carried the same registration token.
  auto calls =
      server_->Control("calls", {{"method", "AuthService/RegisterAgent"}});
  ASSERT_TRUE(calls);
  ASSERT_EQ((*calls)["calls"].size(), 3u);
  std::set<std::string> tokens;
  for (const json& c : (*calls)["calls"]) {
    tokens.insert(c["requests"][0]["registration_token"].get<std::string>());
  }
  EXPECT_EQ(tokens.size(), 1u);
}

TEST_F(AuthAgentsTest, InterruptedRegistrationResumes) {
  // The server takes its time; the user presses Ctrl-C meanwhile.
  ASSERT_TRUE(server_->Control(
      "fault", {{"method", "AuthService/RegisterAgent"}, {"delay_ms", 3000}}));
  RunResult interrupted = agent_.VnInterruptedWhen(
      {"auth", "register-agent", "--username", "bot-two", "--email",
       "owner@example.com"},
      [&] { return server_->CallCount("AuthService/RegisterAgent") > 0; });
  EXPECT_TRUE(ExitedWith(interrupted, 2));
  ASSERT_TRUE(fs::exists(PendingPath())) << Describe(interrupted);
  json pending = json::parse(agent_.ReadFile(PendingPath()));
  EXPECT_EQ(pending["username"], "bot-two");
  EXPECT_EQ(pending["registration_token"].get<std::string>().size(), 36u);
  EXPECT_EQ(fs::status(PendingPath()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  RunResult resumed =
      agent_.Vn({"auth", "register-agent", "--username", "BOT_two", "--email",
                 "OWNER@example.com", "--request-slice", "alice:home"});
  ASSERT_TRUE(Succeeded(resumed));
  EXPECT_NE(resumed.err.find("resuming an earlier registration attempt for "
                             "bot-two"),
            std::string::npos);
  EXPECT_NE(resumed.out.find("requested writer access to alice/home (pending "
                             "owner approval)\n"),
            std::string::npos)
      << resumed.out;
  EXPECT_NE(resumed.out.find("vn init bot-two:home\n"), std::string::npos);
  EXPECT_FALSE(fs::exists(PendingPath()));
  auto calls =
      server_->Control("calls", {{"method", "AuthService/RegisterAgent"}});
  ASSERT_TRUE(calls);
  EXPECT_EQ((*calls)["calls"].back()["requests"][0]["registration_token"],
            pending["registration_token"]);

  // A final refusal ends the registration and removes the record.
  Sandbox other;
  other.UseServer(*server_);
  RunResult taken = other.Vn({"auth", "register-agent", "--username", "alice",
                              "--email", "owner@example.com"});
  EXPECT_TRUE(ExitedWith(taken, 1));
  EXPECT_NE(taken.err.find("username alice is taken"), std::string::npos)
      << Describe(taken);
  EXPECT_FALSE(
      fs::exists(other.home() / ".vornwell/pending-agent-registration.json"));
}

TEST_F(AuthAgentsTest, OnboardRegistersThenReusesTheIdentity) {
  RunResult none = agent_.Vn({"onboard"});
  EXPECT_TRUE(ExitedWith(none, 1));
  EXPECT_NE(none.err.find("pass --email OWNER_EMAIL to self-register"),
            std::string::npos);

  json first =
      JSONOf(agent_.Vn({"onboard", "--email", "owner@example.com", "--username",
                        "helper-bot", "--slice", "alice/home", "--json"}));
  EXPECT_EQ(first["status"], "registered");
  EXPECT_EQ(first["requested_slice"], "alice/home");
  EXPECT_EQ(first["slice_access"], "pending_access");
  EXPECT_EQ(
      first["next_commands"],
      json({"vn doctor alice/home", "vn init alice/home", "vn skill install"}));

  json again =
      JSONOf(agent_.Vn({"onboard", "--email", "owner@example.com", "--json"}));
  EXPECT_EQ(again["status"], "already_authenticated");
  EXPECT_EQ(again["account"], "helper-bot");
  EXPECT_EQ(again["next_commands"],
            json({"vn init helper-bot/home", "vn skill install"}));

  // The skill step installs the test server's document.
  RunResult skill = agent_.Vn({"onboard", "--install-skill", "--web-url",
                               server_->http_base()});
  const fs::path installed =
      agent_.home() / ".agents/skills/vornwell/SKILL.md";
  EXPECT_TRUE(Succeeded(skill)) << Describe(skill);
  EXPECT_NE(skill.out.find("installed vornwell skill to " + installed.string()),
            std::string::npos)
      << Describe(skill);
  EXPECT_TRUE(fs::exists(installed));
}

}  // namespace
}  // namespace vn::e2e
