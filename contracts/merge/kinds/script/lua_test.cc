/*
 * Checks how Lua files are merged and how a merged Lua text is validated, using tables of small
 * sources. The merge table compares the whole output or expects a refusal, and the validation
 * table compares only the reason given. A last test bounds the CPU time spent on very deep
 * nesting.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "contracts/merge/merge.h"
#include "testing/testutil/cpu_time.h"

namespace vn::merge {
namespace {

struct LuaCase {
  std::string name;
  std::string base, ours, theirs;
  // Compared byte for byte, so blank lines and the order of added functions count too.
  std::optional<std::string> want;  // nullopt: refused
};

// Replaces only the first match, in a copy, so kBase stays intact. The text must occur in s:
// otherwise find gives npos and replace throws std::out_of_range.
std::string Sub(std::string s, const std::string& from, const std::string& to) {
  s.replace(s.find(from), from.size(), to);
  return s;
}

// "return s\n" occurs once, in M.trim, since M.up has "return s:upper()"; edits made through Sub
// rely on this to hit the intended function.
const std::string kBase =
    "local json = require(\"json\")\n\nlocal M = {}\n\n"
    "-- trims\nfunction M.trim(s)\n  return s\nend\n\n"
    "function M.up(s)\n  return s:upper()\nend\n\nreturn M\n";

TEST(LuaMerge, MergesRequiresAndFunctions) {
  // The NUL case passes its length, 18 (12 bytes before the NUL, the NUL, then 5 more), because a
  // plain C string would end at the NUL and leave "function a()".
  LuaCase cases[] = {
      {"both add functions after the same one: keyed, theirs first", kBase,
       Sub(kBase, "  return s\nend\n",
           "  return s\nend\n\nfunction M.a()\nend\n"),
       Sub(kBase, "  return s\nend\n",
           "  return s\nend\n\nfunction M.b()\nend\n"),
       Sub(kBase, "  return s\nend\n",
           "  return s\nend\n\nfunction M.b()\nend\n\nfunction M.a()\nend\n")},
      {"both edit different functions", kBase,
       Sub(kBase, "return s\n", "return (s)\n"),
       Sub(kBase, "s:upper()", "s:lower()"),
       Sub(Sub(kBase, "return s\n", "return (s)\n"), "s:upper()", "s:lower()")},
      {"both extend the require block", kBase,
       Sub(kBase, "require(\"json\")\n", "require(\"json\")\nrequire \"a\"\n"),
       Sub(kBase, "require(\"json\")\n", "require(\"json\")\nrequire \"b\"\n"),
       Sub(kBase, "require(\"json\")\n",
           "require(\"json\")\nrequire \"b\"\nrequire \"a\"\n")},
      {"one function changed differently on both sides", kBase,
       Sub(kBase, "return s\n", "return 1\n"),
       Sub(kBase, "return s\n", "return 2\n"), std::nullopt},
      {"a top-level statement changed on both sides",
       "local x = 5\n\nfunction f()\nend\n",
       "local x = 6\n\nfunction f()\nend\n",
       "local x = 7\n\nfunction f()\nend\n", std::nullopt},
      {"both sides turn a CRLF base to LF", "function a()\r\n  x()\r\nend\r\n",
       "function a()\n  y()\nend\n", "function a()\n  x()\nend\n\nreturn a\n",
       "function a()\n  y()\nend\n\nreturn a\n"},
      {"a lone carriage return", "function a()\nend\n", "function a()\rend\n",
       "function b()\nend\n", std::nullopt},
      {"a NUL", "function a()\nend\n", std::string("function a()\0\nend\n", 18),
       "function b()\nend\n", std::nullopt},
  };
  for (const LuaCase& c : cases) {
    EXPECT_EQ(TryAutoMerge("m.lua", c.base, c.ours, c.theirs), c.want)
        << c.name;
  }
}

TEST(LuaValidate, ReasonsAndLexerReadings) {
  const std::string base = "function M.f()\nend\n";
  struct Case {
    std::string merged;
    // Empty where the text must pass. In the long string, "]]" must not close "[==[", and "until"
    // rather than "end" closes "repeat".
    std::string reason;
  } cases[] = {
      {"function M.f()\nend\nfunction M.f()\nend\n",
       "lua: duplicate function \"fn:M.f\""},
      {"local M = {}\nlocal M = {}\n", ""},
      {"s = [==[ a ]] b ]==]\nfor i = 1, 3 do end\nrepeat x = 1 until x\n", ""},
      {"for i = 1, 3 end\n", "lua: merged output has syntax or unbalanced "
                             "end/delimiter error"},
      {"--[[ a\nb ]]\nx = \"a\\\nb\"\n", ""},
      {"x = \"a\nb\"\n", "lua: merged output has syntax or unbalanced "
                         "end/delimiter error"},
      {"#!/usr/bin/lua", ""},
  };
  for (const Case& c : cases) {
    // The two sides stay fixed and differ from base and each other; only the merged text varies.
    EXPECT_EQ(ValidateMerged("a.lua", base, base + "x()\n", base + "y()\n",
                             c.merged)
                  .reason,
              c.reason)
        << c.merged;
  }
}

TEST(LuaMerge, DeepNestingRefusesQuickly) {
  auto start = testutil::ThreadCpuTime();
  std::string deep;
  // Opens 100000 blocks and closes none.
  for (int i = 0; i < 100000; ++i) deep += "do ";
  EXPECT_EQ(TryAutoMerge("a.lua", deep, deep + "x", deep + "y"), std::nullopt);
  EXPECT_LT(testutil::ThreadCpuTime() - start, std::chrono::seconds(5));
}

}  // namespace
}  // namespace vn::merge
