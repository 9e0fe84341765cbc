// vn alias through the real binary: aliases set, listed, run and deleted, the
// reserved and malformed names refused, and expansion at the command word.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "testing/e2e/harness.h"

namespace vn::e2e {
namespace {

using ::testing::HasSubstr;
using json = nlohmann::json;

class AliasCliTest : public ::testing::Test {
 protected:
  std::filesystem::path ConfigPath() const {
    return box_.home() / ".vornwell/config.json";
  }
  json Stored() const { return json::parse(box_.ReadFile(ConfigPath())); }
  Sandbox box_;
};

TEST_F(AliasCliTest, SetListRunAndDelete) {
  RunResult r = box_.Vn({"alias", "list"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  EXPECT_EQ(r.out, "no aliases configured\n");
  r = box_.Vn({"alias", "list", "--json"});
  EXPECT_EQ(json::parse(r.out), (json{{"aliases", json::array()}}));

  r = box_.Vn({"alias", "set", " ver ", "  version --json "});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  EXPECT_EQ(r.out, "set alias ver: version --json\n");
  ASSERT_TRUE(Succeeded(box_.Vn({"alias", "set", "ver", "version --json"})));
  ASSERT_TRUE(Succeeded(box_.Vn({"alias", "set", "a-1", "config get 'conversation_mode'"})));
  EXPECT_EQ(Stored()["aliases"],
            (json{{"a-1", "config get 'conversation_mode'"}, {"ver", "version --json"}}));
  r = box_.Vn({"alias", "list"});
  EXPECT_EQ(r.out, "a-1: config get 'conversation_mode'\nver: version --json\n");

  // The alias runs at the command word, global flags before it stay in place.
  r = box_.Vn({"ver"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  EXPECT_TRUE(json::parse(r.out, nullptr, false).is_object()) << r.out;
  r = box_.Vn({"--quiet", "a-1"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  EXPECT_EQ(r.out, "");
  r = box_.Vn({"a-1"});
  EXPECT_EQ(r.out, "messages\n");

  r = box_.Vn({"alias", "rm", "ver", "--json"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  EXPECT_EQ(json::parse(r.out), (json{{"name", "ver"}, {"deleted", true}}));
  r = box_.Vn({"alias", "delete", "a-1"});
  EXPECT_EQ(r.out, "deleted alias a-1\n");
  EXPECT_FALSE(Stored().contains("aliases"));
}

TEST_F(AliasCliTest, RefusedNamesAndExpansions) {
  struct Case {
    std::vector<std::string> args;
    std::string code, message;
  };
  const Case cases[] = {
      {{"alias", "set", "st", "status"}, "reserved_alias",
       "alias st conflicts with a built-in command"},
      {{"alias", "set", "lint", "validate"}, "reserved_alias",
       "alias lint conflicts with a built-in command"},
      {{"alias", "set", "--", "-x", "status"}, "invalid_alias",
       "alias name cannot start with '-'"},
      {{"alias", "set", "a.b", "status"}, "invalid_alias",
       "alias name contains unsupported characters: a.b"},
      {{"alias", "set", " ", "status"}, "invalid_alias", "alias name cannot be empty"},
      {{"alias", "set", "x", "''"}, "invalid_alias", "alias expansion cannot be empty"},
      {{"alias", "set", "x", "'status"}, "invalid_alias",
       "alias expansion has an unterminated quote"},
      {{"alias", "delete", "nope"}, "unknown_alias", "unknown alias nope"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "--json");
    RunResult r = box_.Vn(args);
    EXPECT_EQ(r.exit_code, 1) << Describe(r);
    json err = json::parse(r.err, nullptr, false);
    EXPECT_EQ(err["error"]["code"], c.code) << r.err;
    EXPECT_EQ(err["error"]["message"], c.message) << r.err;
  }
  EXPECT_FALSE(std::filesystem::exists(ConfigPath()));
}

TEST_F(AliasCliTest, ABrokenConfigurationBreaksOnlyAliasRuns) {
  box_.WriteFile(ConfigPath(), "{not json");
  RunResult r = box_.Vn({"version", "--json"});
  EXPECT_TRUE(Succeeded(r)) << Describe(r);
  r = box_.Vn({"myalias"});
  EXPECT_NE(r.exit_code, 0) << Describe(r);
  EXPECT_THAT(r.err, HasSubstr("invalid user config"));
}

}  // namespace
}  // namespace vn::e2e
