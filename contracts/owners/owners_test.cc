#include "contracts/owners/owners.h"

#include <gtest/gtest.h>

namespace vn::owners {
namespace {

TEST(OwnersTest, Accepts) {
  auto f = Parse("acme\\app", R"(version: 1
protect_agent_harness: true
require_human_review_for_agents:
owners:
  - paths: [" src/** "]
    owners: [Alice, alice, " Bob "]
  - paths: ["*.md"]
    owners: [carol]
    require: 0
    require_human: 3
    require_human_review_for_agents: TRUE
)");
  ASSERT_TRUE(f) << f.error().Text();
  EXPECT_EQ(f->dir, "/acme/app");
  EXPECT_TRUE(f->protect_agent_harness);
  EXPECT_FALSE(f->require_human_review_for_agents);
  ASSERT_EQ(f->rules.size(), 2u);
  EXPECT_EQ(f->rules[0].paths, std::vector<std::string>{"src/**"});
  EXPECT_EQ(f->rules[0].owners, (std::vector<std::string>{"alice", "bob"}));
  EXPECT_EQ(f->rules[0].require, 1);
  EXPECT_EQ(f->rules[0].require_human, 0);
  EXPECT_EQ(f->rules[1].require, 0);
  EXPECT_EQ(f->rules[1].require_human, 3);
  EXPECT_TRUE(f->rules[1].require_human_review_for_agents);
  EXPECT_EQ(Parse("/acme/app/", "version: 1\n")->dir, "/acme/app");
  EXPECT_EQ(Parse("", "version: 1\n")->dir, "/");
}

TEST(OwnersTest, Refuses) {
  const std::string f = "/acme/.vornwell/owners.yaml: ";
  struct Case {
    std::string folder, text, want;
  } cases[] = {
      {"/acme", "", f + "EOF"},
      {"", "version: 2\n", "/.vornwell/owners.yaml: version must be 1"},
      {"/acme", "version: 1\nprotect_agent_harness: yes\n",
       f + "yaml: line 2: cannot unmarshal !!str into bool (expected true or "
           "false)"},
      {"/acme", "version: 1\nprotect_agent_harness: 1\n",
       f + "yaml: line 2: cannot unmarshal !!int into bool (expected true or "
           "false)"},
      {"/acme",
       "version: 1\nowners: [{paths: [a], owners: [b], "
       "require_human_review_for_agents: [x]}]\n",
       f + "yaml: line 2: cannot unmarshal !!seq into bool (expected true or "
           "false)"},
      {"/acme", "version: 1\nowner: []\n",
       f + "yaml: unmarshal errors:\n  line 2: field owner not found in type "
           "owners.rawFile"},
      {"/acme", "version: 1\nowners: [{owners: [a]}]\n",
       f + "rule 1: paths is required"},
      {"/acme", "version: 1\nowners: [{paths: [' '], owners: [a]}]\n",
       f + "rule 1: paths must not contain empty patterns"},
      {"/acme", "version: 1\nowners: [{paths: [' /src'], owners: [a]}]\n",
       f + "rule 1: invalid pattern \" /src\" (must be relative, without "
           "leading /)"},
      {"/acme", "version: 1\nowners: [{paths: [a..b], owners: [a]}]\n",
       f + "rule 1: invalid pattern \"a..b\" (must not contain ..)"},
      {"/acme", "version: 1\nowners: [{paths: ['[ab'], owners: [a]}]\n",
       f + "rule 1: invalid pattern \"[ab\""},
      {"/acme", "version: 1\nowners: [{paths: [\"a\\rb\"], owners: [a]}]\n",
       f + "rule 1: pattern \"a\\rb\" contains control characters"},
      {"/acme", "version: 1\nowners: [{paths: [a]}]\n",
       f + "rule 1: owners is required"},
      {"/acme", "version: 1\nowners: [{paths: [a], owners: [' ']}]\n",
       f + "rule 1: owners must not contain empty entries"},
      {"/acme",
       "version: 1\nowners: [{paths: [a], owners: [b]}, {paths: [a], owners: "
       "[b], require: -1}]\n",
       f + "rule 2: require must not be negative"},
      {"/acme",
       "version: 1\nowners: [{paths: [a], owners: [b], require_human: -1}]\n",
       f + "rule 1: require_human must not be negative"},
  };
  for (const Case& c : cases) {
    auto got = Parse(c.folder, c.text);
    ASSERT_FALSE(got) << c.text;
    EXPECT_EQ(got.error().Text(), c.want);
  }
}

}  // namespace
}  // namespace vn::owners
