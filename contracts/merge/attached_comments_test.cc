// Doc comments are attached items: when both sides insert an item between
// a comment and the item it documents, each side's reading gives the
// comment to its insertion, and a merge that took both insertions with
// their comments wrote it twice. The comment stays once, where it stood,
// with both insertions below it as each side put them (theirs' first); a
// kind that would write the insertions above the comment moves them away
// from where the sides put them, which the dispatch refuses.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "contracts/merge/merge.h"

namespace vn::merge {
namespace {

TEST(AttachedComments, StayOnceWithTheItemTheyDocument) {
  struct Case {
    const char* path;
    std::string base;
    std::string at;  // the item documented, before which both sides insert
    std::string ours, theirs;         // what each side inserts there
    std::optional<std::string> want;  // nullopt: refused
  } cases[] = {
      {"a.toml", "[a]\nx = 1\n# about y\ny = 2\n", "y = 2", "o = 1\n",
       "t = 2\n", "[a]\nx = 1\n# about y\nt = 2\no = 1\ny = 2\n"},
      {"a.tf", "a = 1\n# about b\nb = 2\n", "b = 2", "o = 1\n", "t = 2\n",
       std::nullopt},
      {"BUILD", "x = 1\n\n# about lib\ncc_library(name = \"lib\")\n",
       "cc_library(name = \"lib\")", "o = 1\n", "t = 2\n", std::nullopt},
      {"a.yaml", "a: 1\n# about b\nb: 2\n", "b: 2", "o: 1\n", "t: 2\n",
       "a: 1\n# about b\nt: 2\no: 1\nb: 2\n"},
      {"a.xml", "<r>\n  <a/>\n  <!-- about b -->\n  <b/>\n</r>\n", "<b/>",
       "<o/>\n  ", "<t/>\n  ",
       "<r>\n  <a/>\n  <!-- about b -->\n  <t/>\n  <o/>\n  <b/>\n</r>\n"},
      {"a.html",
       "<div>\n  <p id=\"a\">a</p>\n  <!-- about b -->\n  <p "
       "id=\"b\">b</p>\n</div>\n",
       "<p id=\"b\">", "<p id=\"o\">o</p>\n  ", "<p id=\"t\">t</p>\n  ",
       "<div>\n  <p id=\"a\">a</p>\n  <!-- about b -->\n  <p id=\"t\">t</p>\n  "
       "<p id=\"o\">o</p>\n  <p id=\"b\">b</p>\n</div>\n"},
      {"a.proto",
       "syntax = \"proto3\";\nmessage M {\n  int32 a = 1;\n  // about b\n  "
       "int32 b = 2;\n}\n",
       "int32 b = 2;", "int32 o = 3;\n  ", "int32 t = 4;\n  ", std::nullopt},
      {"a.py", "def a():\n    pass\n\n\n# about b\ndef b():\n    pass\n",
       "def b():", "def o():\n    pass\n\n\n", "def t():\n    pass\n\n\n",
       std::nullopt},
      {"a.go", "package p\n\nfunc a() {}\n\n// B does.\nfunc B() {}\n",
       "func B() {}", "func O() {}\n\n", "func T() {}\n\n", std::nullopt},
      {"A.java", "class A {\n  int a;\n  /** about b */\n  int b;\n}\n",
       "int b;", "int o;\n  ", "int t;\n  ", std::nullopt},
      {"a.cc", "int a;\n// about b\nint b;\n", "int b;", "int o;\n", "int t;\n",
       std::nullopt},
      {"A.cs", "class A {\n  int a;\n  /// about b\n  int b;\n}\n", "int b;",
       "int o;\n  ", "int t;\n  ", std::nullopt},
      {"a.jsonc", "{\n  \"a\": 1,\n  // about b\n  \"b\": 2\n}\n", "\"b\": 2",
       "\"o\": 1,\n  ", "\"t\": 2,\n  ",
       "{\n  \"a\": 1,\n  // about b\n  \"t\": 2,\n  \"o\": 1,\n  \"b\": "
       "2\n}\n"},
      {"go.mod",
       "module m\n\nrequire (\n\tx.org/a v1.0.0\n\t// about b\n\tx.org/b "
       "v1.0.0\n)\n",
       "x.org/b", "x.org/o v1.0.0\n\t", "x.org/t v1.0.0\n\t",
       "module m\n\nrequire (\n\tx.org/a v1.0.0\n\t// about b\n\tx.org/b "
       "v1.0.0\n\tx.org/o v1.0.0\n\tx.org/t v1.0.0\n)\n"},
  };
  for (const Case& c : cases) {
    std::string ours = c.base, theirs = c.base;
    ours.insert(ours.find(c.at), c.ours);
    theirs.insert(theirs.find(c.at), c.theirs);
    EXPECT_EQ(TryAutoMerge(c.path, c.base, ours, theirs), c.want) << c.path;
  }
}

}  // namespace
}  // namespace vn::merge
