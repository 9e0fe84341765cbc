/*
 * Exercises alias expansion in steps and then as a whole: finding the command word, splitting an
 * expansion text, checking names, and replacing the word through ExpandArgs. The first three run
 * over tables of cases. The ExpandArgs tests take their aliases from a Reader, which also counts
 * its reads and can be told to fail, so they check when the configuration is consulted as well as
 * what comes out.
 */
#include "cli/internal/alias/alias.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/clibase/error.h"

namespace vn::alias {
namespace {

using ::testing::ElementsAre;
using Args = std::vector<std::string>;

TEST(ExpansionIndexTest, FindsTheCommandWord) {
  struct Case {
    Args args;
    int want;
  };
  // A flag that takes a value uses up the next word, so {"--format", "myalias"} has no command
  // word and gives -1, while "--json" takes none and gives 1. The unknown flag gives 0, its own
  // position: the scan stops on it and does not go on to "myalias". An empty word counts as a
  // command word.
  const Case cases[] = {
      {{"status"}, 0},
      {{"--quiet", "myalias", "--limit", "5"}, 1},
      {{"--format", "json", "myalias"}, 2},
      {{"--format", "myalias"}, -1},
      {{"--json", "myalias"}, 1},
      {{"--json=name", "myalias"}, 1},
      {{"--", "myalias", "x"}, 1},
      {{"--"}, -1},
      {{"--unknown-flag", "myalias"}, 0},
      {{"", "x"}, 0},
      {{}, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExpansionIndex(c.args), c.want)
        << ::testing::PrintToString(c.args);
  }
}

TEST(SplitExpansionTest, SplitsLikeAShell) {
  struct Case {
    std::string text;
    Args want;
  };
  // Adjacent quoted parts join into one word ('b''c' is bc), a quoted empty word is dropped, and a
  // backslash at the very end has nothing to escape and stays in the word.
  const Case cases[] = {
      {R"(a "b c" d)", {"a", "b c", "d"}},
      {R"(a\ b)", {"a b"}},
      {R"(a 'b''c')", {"a", "bc"}},
      {R"(a '')", {"a"}},
      {R"(a "b'c")", {"a", "b'c"}},
      {R"(a b\)", {"a", "b\\"}},
      {"  log\t--oneline \n", {"log", "--oneline"}},
      {"", {}},
  };
  for (const Case& c : cases) {
    auto got = SplitExpansion(c.text);
    ASSERT_TRUE(got) << c.text;
    EXPECT_EQ(*got, c.want) << c.text;
  }
  auto bad = SplitExpansion("'status");
  ASSERT_FALSE(bad);
  EXPECT_EQ(clibase::AsError(bad.error())->message,
            "alias expansion has an unterminated quote");
}

TEST(ValidateNameTest, RefusesBadNames) {
  EXPECT_TRUE(ValidateName("my-alias_2"));
  struct Case {
    std::string name, message;
  };
  const Case cases[] = {
      {"", "alias name cannot be empty"},
      {"-x", "alias name cannot start with '-'"},
      {"a.b", "alias name contains unsupported characters: a.b"},
  };
  for (const Case& c : cases) {
    Status s = ValidateName(c.name);
    ASSERT_FALSE(s);
    auto ue = clibase::AsError(s.error());
    EXPECT_EQ(ue->code, "invalid_alias");
    EXPECT_EQ(ue->message, c.message);
  }
}

// The function returned by fn() captures this, so a Reader must outlive it and stay where it is.
struct Reader {
  std::map<std::string, std::string> aliases;
  int reads = 0;
  bool fail = false;
  AliasReader fn() {
    return [this]() -> Result<std::map<std::string, std::string>> {
      reads++;
      if (fail) return Fail("config.json: unexpected end of JSON input");
      return aliases;
    };
  }
};

TEST(ExpandArgsTest, ReplacesTheAliasAtTheCommandWordOnce) {
  Reader r{{{"myalias", "log --oneline"}, {"outer", "myalias x"}}};
  auto got = ExpandArgs(r.fn(), {"--quiet", "myalias", "--limit", "5"});
  ASSERT_TRUE(got);
  EXPECT_THAT(*got, ElementsAre("--quiet", "log", "--oneline", "--limit", "5"));

  // The words of an expansion are not looked up again.
  got = ExpandArgs(r.fn(), {"outer"});
  ASSERT_TRUE(got);
  EXPECT_THAT(*got, ElementsAre("myalias", "x"));

  got = ExpandArgs(r.fn(), {"unknown", "a"});
  ASSERT_TRUE(got);
  EXPECT_THAT(*got, ElementsAre("unknown", "a"));
}

TEST(ExpandArgsTest, ReservedWordsNeverReadTheConfiguration) {
  Reader r{{{"st", "log"}}};
  // The reader would fail if asked, so success with zero reads proves that the reserved check
  // comes before the read.
  r.fail = true;
  auto got = ExpandArgs(r.fn(), {"st"});
  ASSERT_TRUE(got);
  EXPECT_THAT(*got, ElementsAre("st"));
  EXPECT_EQ(r.reads, 0);

  // A broken configuration breaks only runs with a non-reserved command word.
  auto bad = ExpandArgs(r.fn(), {"myalias"});
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error().Text(), ::testing::HasSubstr("unexpected end"));
}

TEST(ExpandArgsTest, EmptyOrBrokenExpansionsFail) {
  // The text of "blank" is not empty, but its quotes yield no word; emptiness is judged after
  // splitting.
  Reader r{{{"blank", "  ''  "}, {"open", "'status"}}};
  auto e = ExpandArgs(r.fn(), {"blank"});
  ASSERT_FALSE(e);
  auto ue = clibase::AsError(e.error());
  EXPECT_EQ(ue->message, "alias blank has an empty expansion");
  EXPECT_EQ(ue->hint, "Run vn alias set blank '<command>' to replace it.");
  e = ExpandArgs(r.fn(), {"open"});
  ASSERT_FALSE(e);
  EXPECT_EQ(clibase::AsError(e.error())->code, "invalid_alias");
}

TEST(ReservedNamesTest, AddsTheTreesNamesTrimmed) {
  Args extra = {" newcmd ", "", "nc"};
  auto set = ReservedNames(extra);
  EXPECT_TRUE(set.contains("newcmd"));
  EXPECT_TRUE(set.contains("nc"));
  EXPECT_TRUE(set.contains("__completeNoDesc"));
  EXPECT_FALSE(set.contains(""));
  // Pins the length of the built-in list: adding or removing a word means changing this number
  // too.
  EXPECT_EQ(ReservedCommandWords().size(), 79u);
}

}  // namespace
}  // namespace vn::alias
