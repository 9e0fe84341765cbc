// vn config through the real binary: listing, reading and writing keys of the
// user configuration, the read-only and secret keys, and that a write keeps
// everything else in the file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "testing/e2e/harness.h"

namespace vn::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using json = nlohmann::json;

// No server is started here; these commands are expected to work on the local configuration file
// alone.
class ConfigCliTest : public ::testing::Test {
 protected:
  std::filesystem::path ConfigPath() const {
    return box_.home() / ".vornwell/config.json";
  }
  // Reads the file anew on each call, so it shows what the last command wrote. A missing or
  // malformed file makes the parse throw, which fails the test.
  json Stored() const { return json::parse(box_.ReadFile(ConfigPath())); }
  Sandbox box_;
};

TEST_F(ConfigCliTest, FreshMachineDefaultsAndJSON) {
  // No configuration file has been written at this point, so get has to answer with the built-in
  // default.
  RunResult r = box_.Vn({"config", "get", "attach_conversation"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  EXPECT_EQ(r.out, "false\n");
  r = box_.Vn({"config", "get", "conversation_mode"});
  EXPECT_EQ(r.out, "messages\n");
  r = box_.Vn({"config", "get", "server_addr", "--json"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  // An unset key reads as an empty string with get, while list below leaves unset keys out. The
  // extra parentheses stop the preprocessor from splitting the macro argument at the commas inside
  // the braces.
  EXPECT_EQ(json::parse(r.out), (json{{"server_addr", ""}}));
  r = box_.Vn({"config", "list", "--json"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  EXPECT_EQ(json::parse(r.out),
            (json{{"config_path", ConfigPath().string()}, {"token_present", false}}));
  r = box_.Vn({"cfg", "list", "--quiet"});
  EXPECT_EQ(r.out, "");
}

TEST_F(ConfigCliTest, SetKeepsTheRestAndNeverShowsTheToken) {
  // The aliases entry does not appear in the list output below, so it shows that set also
  // preserves keys those commands do not print.
  box_.WriteFile(ConfigPath(), json{{"server_addr", "old:443"},
                                    {"token", "vnsess_secret"},
                                    {"subject_id", "usr_1"},
                                    {"aliases", {{"st", "status"}}}}
                                   .dump());
  RunResult r = box_.Vn({"config", "set", "server_addr", "  new.example:443 "});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  EXPECT_EQ(r.out, "set server_addr\n");
  json stored = Stored();
  // Surrounding spaces are trimmed before the value is stored.
  EXPECT_EQ(stored["server_addr"], "new.example:443");
  EXPECT_EQ(stored["token"], "vnsess_secret");
  EXPECT_EQ(stored["aliases"], (json{{"st", "status"}}));

  ASSERT_TRUE(Succeeded(box_.Vn({"config", "set", "conversation_mode", "FULL"})));
  ASSERT_TRUE(Succeeded(box_.Vn({"config", "set", "attach_conversation", "Yes"})));
  // Values are normalized on the way in: FULL is stored in lower case, and Yes becomes a JSON
  // boolean, not a string.
  EXPECT_EQ(Stored()["conversation_mode"], "full");
  EXPECT_EQ(Stored()["attach_conversation"], true);

  r = box_.Vn({"config", "list"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  EXPECT_EQ(r.out, "config_path: " + ConfigPath().string() +
                       "\nserver_addr: new.example:443\nsubject_id: usr_1\n"
                       "token_present: true\nattach_conversation: true\n"
                       "conversation_mode: full\n");
  // Both streams are searched, since a token leaked in a message on stderr would be just as bad.
  // Only token_present may hint at it.
  EXPECT_THAT(r.out + r.err, Not(HasSubstr("vnsess_secret")));
}

TEST_F(ConfigCliTest, RefusalsLeaveTheFileAlone) {
  const std::string original = json{{"token", "vnsess_secret"}}.dump();
  box_.WriteFile(ConfigPath(), original);
  struct Case {
    std::vector<std::string> args;
    std::string code, message;
  };
  // The two token writes fix the order of checks: an empty value is refused before the read-only
  // rule is applied. Key names are case-sensitive, so Token is unknown, not secret. A value of
  // only spaces counts as empty after trimming.
  const Case cases[] = {
      {{"config", "get", "token"}, "secret_config_key",
       "token is secret and cannot be printed by config"},
      {{"config", "get", "Token"}, "unknown_config_key", "unknown config key Token"},
      {{"config", "set", "token", "x"}, "readonly_config_key",
       "config key token is read-only"},
      {{"config", "set", "token", ""}, "invalid_config_value",
       "config value cannot be empty"},
      {{"config", "set", "server_addr", "  "}, "invalid_config_value",
       "config value cannot be empty"},
      {{"config", "set", "attach_conversation", "2"}, "invalid_config_value",
       "attach_conversation must be true or false"},
      {{"config", "set", "conversation_mode", "some"}, "invalid_config_value",
       "conversation_mode must be messages or full"},
      {{"config", "set", "color", "on"}, "unknown_config_key",
       "unknown config key color"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // The cases are const, so --json is added to a copy; it makes the error arrive on stderr as an
    // object with a code and a message.
    std::vector<std::string> args = c.args;
    args.push_back("--json");
    RunResult r = box_.Vn(args);
    EXPECT_EQ(r.exit_code, 1) << Describe(r);
    json err = json::parse(r.err, nullptr, false);
    EXPECT_EQ(err["error"]["code"], c.code) << r.err;
    EXPECT_EQ(err["error"]["message"], c.message) << r.err;
    // Compares the raw text, not the parsed JSON, so even a rewrite with the same content but
    // different formatting would fail. Checking inside the loop ties a stray write to the case
    // that caused it.
    EXPECT_EQ(box_.ReadFile(ConfigPath()), original);
  }
}

}  // namespace
}  // namespace vn::e2e
