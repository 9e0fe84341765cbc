/*
 * Feeds short CMake texts to the merge entry points and checks the exact merged text, a refusal,
 * or the validator's verdict. The larger tests are tables run by a loop, with EXPECT checks so
 * that one failing case does not hide the next. A merge case gives a base and two changed sides,
 * and std::nullopt stands for a refusal. The validator tests pass a merged text written by hand,
 * so they do not depend on what the merger would write.
 */
#include <gtest/gtest.h>

#include "contracts/merge/merge.h"

namespace vn::merge {
namespace {

// The result is compared with want as a whole, so item order, empty lines and line endings all
// count. An optional holding "" is a merge that gives an empty file, and is not equal to nullopt.
struct CMakeCase {
  std::string name;
  std::string base, ours, theirs;
  std::optional<std::string> want;  // nullopt: refused
};

// Changes the first match only, so the pattern has to be long enough to hit the right place: in
// kBase "core" first occurs in add_library, and "core m)" reaches the link line.
std::string Replace(std::string s, std::string_view from, std::string_view to) {
  size_t at = s.find(from);
  // A mistyped pattern would leave a side equal to the base and the case would test something
  // else. ASSERT_NE cannot be used in a function that returns a value, so the if below keeps
  // replace from throwing on npos.
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

// Holds the shapes the cases edit: a leading comment, a run of two find_package lines, an option
// read by the if block below it, and a target with its link line. It ends in a line feed, so a
// case can append a command with a plain +.
const std::string kBase =
    "# demo\n"
    "\n"
    "cmake_minimum_required(VERSION 3.16)\n"
    "project(demo C)\n"
    "\n"
    "find_package(Threads)\n"
    "find_package(OpenSSL)\n"
    "\n"
    "option(WITH_X \"x\" OFF)\n"
    "if(WITH_X)\n"
    "  add_definitions(-DX)\n"
    "endif()\n"
    "\n"
    "add_library(core a.c)\n"
    "target_link_libraries(core m)\n";

TEST(CMakeMerge, MergesItemsRunsAndTargets) {
  // The line feed in front gives the function an empty line above it when appended to kBase. That
  // line goes with the function: next to theirs' add_executable, the wanted text has the target
  // first, then the empty line and the function.
  const std::string fn =
      "\nfunction(helper)\n  message(STATUS hi)\nendfunction()\n";
  // Where both sides insert different items at one place and the merge goes through, theirs stands
  // first: ours adds set(D 1), theirs set(E 1), and the result ends in set(E 1), set(D 1). The
  // same addition on both sides is written once. The NUL case passes the length 9 because a
  // std::string made from the bare literal would end before the NUL.
  CMakeCase cases[] = {
      {"both append to one find_package run", kBase,
       Replace(kBase, "find_package(OpenSSL)\n",
               "find_package(OpenSSL)\nfind_package(ZLIB)\n"),
       Replace(kBase, "find_package(OpenSSL)\n",
               "find_package(OpenSSL)\nfind_package(PNG)\n"),
       Replace(kBase, "find_package(OpenSSL)\n",
               "find_package(OpenSSL)\nfind_package(PNG)\n"
               "find_package(ZLIB)\n")},
      {"an option ours added stays above the if that reads it", kBase,
       Replace(kBase, "if(WITH_X)", "option(WITH_Y \"y\" ON)\nif(WITH_X)"),
       kBase + fn,
       Replace(kBase, "if(WITH_X)", "option(WITH_Y \"y\" ON)\nif(WITH_X)") +
           fn},
      {"ours adds a function, theirs a target, both at the end", kBase,
       kBase + fn, kBase + "add_executable(tool t.c)\n",
       kBase + "add_executable(tool t.c)\n" + fn},
      {"different members of a target and a block", kBase,
       Replace(kBase, "core m)", "core m pthread)"),
       Replace(kBase, "-DX)", "-DX -DXX)"),
       Replace(Replace(kBase, "core m)", "core m pthread)"), "-DX)",
               "-DX -DXX)")},
      {"one target changed differently on both sides", kBase,
       Replace(kBase, "core m)", "core m pthread)"),
       Replace(kBase, "core m)", "core m dl)"), std::nullopt},
      {"the project line changed differently on both sides", kBase,
       Replace(kBase, "demo C)", "demo C CXX)"),
       Replace(kBase, "demo C)", "demo2 C)"), std::nullopt},
      {"both add an unrecognised command", kBase, kBase + "message(a)\n",
       kBase + "message(b)\n", std::nullopt},
      {"both add the same setting", kBase, kBase + "set(FOO 1)\n",
       kBase + "set(FOO 1)\n", kBase + "set(FOO 1)\n"},
      {"the item ours' addition followed is gone on theirs", kBase,
       Replace(kBase, "endif()\n", "endif()\nset(Y 1)\n"),
       Replace(kBase, "if(WITH_X)\n  add_definitions(-DX)\nendif()\n", ""),
       std::nullopt},
      {"a changed include keeps its place", "include(a)\ninclude(c)\n",
       "include(b)\ninclude(c)\n", "include(c)\n", "include(b)\ninclude(c)\n"},
      {"a floating comment", kBase,
       Replace(kBase, "add_library", "# floating\n\nadd_library"),
       kBase + "set(Z 1)\n", std::nullopt},
      {"empty lines and a target added right below",
       "set(A 1)\n\n\n\nset(B 2)\n",
       "set(A 1)\n\n\n\nset(B 2)\nadd_library(x x.c)\n",
       "set(A 1)\nset(C 3)\n\n\n\nset(B 2)\n",
       "set(A 1)\nset(C 3)\n\n\n\nset(B 2)\nadd_library(x x.c)\n"},
      {"two empty lines below the leading comments and inside a block",
       "# c\n\n\nset(A 1)\nif(A)\n  set(B 1)\n\n\n  set(C 1)\nendif()\n",
       "# c\n\n\nset(A 2)\nif(A)\n  set(B 1)\n\n\n  set(C 1)\nendif()\n"
       "set(D 1)\n",
       "# c\n\n\nset(A 1)\nif(A)\n  set(B 1)\n\n\n  set(C 1)\nendif()\n"
       "set(E 1)\n",
       "# c\n\n\nset(A 2)\nif(A)\n  set(B 1)\n\n\n  set(C 1)\nendif()\n"
       "set(E 1)\nset(D 1)\n"},
      {"an empty line above the leading comments counts for none below them",
       "\n# c\n\nset(A 1)\n", "\n# c\n\nset(A 2)\nset(B 1)\n",
       "\n# c\n\nset(A 1)\nset(C 1)\n", "# c\n\nset(A 2)\nset(C 1)\nset(B 1)\n"},
      {"a command written twice keeps the empty lines above each",
       "message(s)\nset(A 1)\n\n\nmessage(s)\nset(B 1)\n",
       "message(s)\nset(A 1)\n\n\nmessage(s)\nset(B 1)\nset(C 1)\n",
       "message(s)\nset(A 1)\n\n\nmessage(s)\nset(B 1)\nset(D 1)\n",
       "message(s)\nset(A 1)\n\n\nmessage(s)\nset(B 1)\nset(D 1)\nset(C 1)\n"},
      {"no final line feed anywhere", "set(A 1)", "set(A 2)",
       "set(A 1)\nset(B 1)", "set(A 2)\nset(B 1)"},
      {"a CRLF base and sides", "set(A 1)\r\nset(B 1)\r\n",
       "set(A 2)\r\nset(B 1)\r\n", "set(A 1)\r\nset(B 2)\r\n",
       "set(A 2)\r\nset(B 2)\r\n"},
      {"mixed line endings", "set(A 1)\nset(B 1)\n", "set(A 2)\r\nset(B 1)\n",
       "set(A 1)\nset(B 2)\n", std::nullopt},
      {"a lone carriage return", "set(A 1)\n", "set(A 2)\rset(B 1)\n",
       "set(A 1)\nset(C 1)\n", std::nullopt},
      {"a NUL", "set(A 1)\n", std::string("set(A \0)\n", 9),
       "set(A 1)\nset(C 1)\n", std::nullopt},
      {"two commands on one line", "set(A 1)\n", "set(A 1) set(B 2)\n",
       "set(A 1)\nset(C 1)\n", std::nullopt},
      {"a comment after a command and bracket texts",
       "set(A 1) # one\nmessage([==[x]]y]==])\n",
       "set(A 1) # one\nmessage([==[x]]y]==])\nset(B \"q\\\"x\")\n",
       "#[[ a\nblock ]]\nset(A 1) # one\nmessage([==[x]]y]==])\n",
       "#[[ a\nblock ]]\nset(A 1) # one\nmessage([==[x]]y]==])\n"
       "set(B \"q\\\"x\")\n"},
      {"a stray endif", "set(A 1)\n", "set(A 1)\nendif()\n", "set(A 2)\n",
       std::nullopt},
      {"a function defined twice", "set(A 1)\n",
       "set(A 1)\nfunction(Foo)\nendfunction()\nfunction(foo)\nendfunction()\n",
       "set(A 2)\n", std::nullopt},
      {"three empty files", "", "", "", ""},
  };
  for (const CMakeCase& c : cases) {
    EXPECT_EQ(tryAutoMergeRaw("CMakeLists.txt", c.base, c.ours, c.theirs),
              c.want)
        << c.name;
  }
}

// A target named through a variable is the target the variable names: the
// same target added through its name and through the variable is one
// target twice, and a target whose name the file cannot tell refuses a
// merge that adds another.
TEST(CMakeMerge, TargetsNamedThroughVariables) {
  // In the cases built on this text ${N} reads as foo and ${PROJECT_NAME} as demo. ${N}_extra is
  // foo_extra, so the last case merges foo beside foo_extra, while the first has foo twice and
  // refuses.
  const std::string base = "project(demo C)\nset(N foo)\nset(A 1)\n";
  CMakeCase cases[] = {
      {"one target through a variable and by name", base,
       base + "\nadd_library(${N} a.c)\n", base + "\nadd_library(foo b.c)\n",
       std::nullopt},
      {"the project name", base,
       base + "\nadd_executable(${PROJECT_NAME} a.c)\n",
       base + "\nadd_executable(demo b.c)\n", std::nullopt},
      {"a name the file does not set", "set(A 1)\n",
       "set(A 2)\nadd_library(${OUTER} a.c)\n",
       "set(A 1)\nadd_library(bar b.c)\n", std::nullopt},
      {"different targets through variables", base,
       base + "\nadd_library(${N} a.c)\n",
       base + "\nadd_library(${N}_extra b.c)\n",
       base + "\nadd_library(${N}_extra b.c)\n\nadd_library(${N} a.c)\n"},
  };
  for (const CMakeCase& c : cases) {
    EXPECT_EQ(TryAutoMerge("CMakeLists.txt", c.base, c.ours, c.theirs), c.want)
        << c.name;
  }
  // The merged text is given by hand, since the first case above shows the merger refusing such a
  // pair. The reason names the target by the value of ${N}, not as it is spelled.
  EXPECT_EQ(ValidateMerged("CMakeLists.txt", base, base + "set(B 1)\n",
                           base + "set(C 1)\n",
                           base + "add_library(${N} a.c)\nadd_library(foo "
                                  "b.c)\n")
                .reason,
            "cmake: duplicate target \"foo\"");
}

// Both sides insert an item between a comment and the item it documents: the
// merge would write both insertions above the comment, away from where the
// sides put them, so it refuses.
TEST(CMakeMerge, ACommentStaysWithTheItemItDocuments) {
  EXPECT_EQ(TryAutoMerge("CMakeLists.txt",
                         "set(A 1)\n\n# The library.\nadd_library(core a.c)\n",
                         "set(A 1)\n\n# The library.\nset(OURS 1)\n"
                         "add_library(core a.c)\n",
                         "set(A 1)\n\n# The library.\nset(THEIRS 2)\n"
                         "add_library(core a.c)\n"),
            std::nullopt);
}

TEST(CMakeMerge, DispatchNamesIgnoreCase) {
  for (const char* path : {"CMakeLists.txt", "sub/cmakelists.TXT",
                           "cmake/FindFoo.cmake", "x/Config.CMake"}) {
    EXPECT_EQ(ClassifyMergePath(path), FileKind::kCMake) << path;
  }
}

// Very deep input has to end in a refusal: a reader that calls itself once per level with no limit
// could run out of stack on 100000 levels.
TEST(CMakeMerge, DeepNestingIsRefused) {
  std::string ifs;
  for (int i = 0; i < 100000; ++i) ifs += "if(A)\n";
  // As many endif lines as if lines keep the text balanced, so a missing endif cannot be what
  // refuses it.
  for (int i = 0; i < 100000; ++i) ifs += "endif()\n";
  EXPECT_EQ(TryAutoMerge("CMakeLists.txt", "set(A 1)\n", "set(A 2)\n" + ifs,
                         "set(A 1)\nset(B 1)\n"),
            std::nullopt);
  // message( opens one parenthesis itself, so the 100000 further ones need 100001 to close.
  std::string parens =
      "message(" + std::string(100000, '(') + std::string(100001, ')') + "\n";
  EXPECT_EQ(TryAutoMerge("CMakeLists.txt", "set(A 1)\n", "set(A 2)\n" + parens,
                         "set(A 1)\nset(B 1)\n"),
            std::nullopt);
}

TEST(CMakeValidate, CountsDefinitionsAgainstTheBase) {
  const std::string foo = "function(Foo)\nendfunction()\n";
  // A name is repeated when merged defines it more often than the base: 2 against 1 in the first
  // case is refused, 2 against 2 in the second accepted. Function and macro names are reported in
  // lower case, as CMake ignores their case, while a target keeps its own. A library and an
  // executable share one set of names.
  struct Case {
    std::string base, ours, merged, want;
  } cases[] = {
      {foo, foo + "set(A 1)\n", foo + foo, "cmake: duplicate function \"foo\""},
      {foo + foo, foo + foo + "set(A 1)\n", foo + foo, ""},
      {"set(A 1)\n", "set(A 2)\n",
       "macro(m)\nendmacro()\nmacro(M)\nendmacro()\n",
       "cmake: duplicate macro \"m\""},
      {"set(A 1)\n", "set(A 2)\n",
       "add_library(Foo a.c)\nadd_executable(Foo b.c)\n",
       "cmake: duplicate target \"Foo\""},
      {"set(A 1)\n", "set(A 2)\n", "if(A)\nset(B 1)\n",
       "cmake: merged output has syntax or unbalanced block error"},
      {"set(A 1)\n", "if(A)\n", "if(A)\nset(B 1)\n", ""},
      {"if(\n", "set(A 2)\n", "if(A)\n", ""},
  };
  for (const Case& c : cases) {
    // theirs is fixed and well formed, so only the base or ours can excuse a merged text with an
    // unclosed block. In the last two cases one of them is broken itself, and the merged text
    // passes.
    Verdict v = ValidateMerged("CMakeLists.txt", c.base, c.ours, "set(Z 9)\n",
                               c.merged);
    EXPECT_EQ(v.reason, c.want) << c.merged;
    EXPECT_EQ(v.ok, c.want.empty()) << c.merged;
  }
}

// Both sides insert statements at one place: where one sets a variable
// that the other reads or sets, or runs a file or a command of the user's
// beside a setting, the order the merge picks changes what runs, so it
// refuses; statements apart from each other merge.
TEST(CMakeMerge, RefusesOrderDependentInsertionsAtOnePlace) {
  const std::string base = "set(A 1)\nset(Z 0)\n";
  // Puts the line between the same two base commands, so that the insertions of both sides claim
  // one place.
  auto at = [&](std::string_view line) {
    return "set(A 1)\n" + std::string(line) + "set(Z 0)\n";
  };
  // Only whether the merge goes through is checked, not its text. In the first case A is 1 from
  // the base, so set(B ${A}) gives B the value 1 if it runs before set(A 5), and 5 if it runs
  // after.
  struct Case {
    std::string name, ours, theirs;
    bool merges;
  } cases[] = {
      {"one reads what the other sets", at("set(B ${A})\n"), at("set(A 5)\n"),
       false},
      {"both set one variable", at("set(C 1)\n"), at("set(C 2)\n"), false},
      {"a list one side appends to", at("list(APPEND L a)\n"),
       at("message(${L})\n"), false},
      {"an include beside a setting", at("include(m.cmake)\n"),
       at("set(D 1)\n"), false},
      {"apart from each other", at("set(B 2)\n"), at("set(C 3)\n"), true},
      {"targets apart from settings", at("add_library(l l.c)\n"),
       at("set(C 3)\n"), true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(
        TryAutoMerge("CMakeLists.txt", base, c.ours, c.theirs).has_value(),
        c.merges)
        << c.name;
  }
}

}  // namespace
}  // namespace vn::merge
