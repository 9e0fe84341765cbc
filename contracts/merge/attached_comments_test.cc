// Doc comments are attached items: when both sides insert an item between
// a comment and the item it documents, each side's reading gives the
// comment to its insertion, and a merge that took both insertions with
// their comments wrote it twice. The comment stays once, above its item.
#include <gtest/gtest.h>

#include <string>

#include "contracts/merge/merge.h"

namespace vn::merge {
namespace {

TEST(AttachedComments, StayOnceWithTheItemTheyDocument) {
  struct Case {
    const char* path;
    std::string base;
    std::string at;  // the item documented, before which both sides insert
    std::string ours, theirs;  // what each side inserts there
    std::string want;
  } cases[] = {
      {"a.toml", "[a]\nx = 1\n# about y\ny = 2\n", "y = 2", "o = 1\n",
       "t = 2\n", "[a]\nx = 1\nt = 2\no = 1\n# about y\ny = 2\n"},
      {"a.tf", "a = 1\n# about b\nb = 2\n", "b = 2", "o = 1\n", "t = 2\n",
       "a = 1\nt = 2\no = 1\n\n# about b\nb = 2\n"},
      {"BUILD", "x = 1\n\n# about lib\ncc_library(name = \"lib\")\n",
       "cc_library(name = \"lib\")", "o = 1\n", "t = 2\n",
       "x = 1\nt = 2\no = 1\n\n# about lib\ncc_library(name = \"lib\")\n"},
      {"a.yaml", "a: 1\n# about b\nb: 2\n", "b: 2", "o: 1\n", "t: 2\n",
       "a: 1\nt: 2\n# about b\nb: 2\no: 1\n"},
      {"a.xml", "<r>\n  <a/>\n  <!-- about b -->\n  <b/>\n</r>\n", "<b/>",
       "<o/>\n  ", "<t/>\n  ",
       "<r>\n  <a/>\n  <t/>\n  <!-- about b -->\n  <b/>\n  <o/>\n</r>\n"},
      {"a.html",
       "<div>\n  <p id=\"a\">a</p>\n  <!-- about b -->\n  <p "
       "id=\"b\">b</p>\n</div>\n",
       "<p id=\"b\">", "<p id=\"o\">o</p>\n  ", "<p id=\"t\">t</p>\n  ",
       "<div>\n  <p id=\"a\">a</p>\n  <p id=\"t\">t</p>\n  <!-- about b -->\n  "
       "<p id=\"b\">b</p>\n  <p id=\"o\">o</p>\n</div>\n"},
      {"a.proto",
       "syntax = \"proto3\";\nmessage M {\n  int32 a = 1;\n  // about b\n  "
       "int32 b = 2;\n}\n",
       "int32 b = 2;", "int32 o = 3;\n  ", "int32 t = 4;\n  ",
       "syntax = \"proto3\";\nmessage M {\n  int32 a = 1;\n  int32 t = 4;\n  "
       "int32 o = 3;\n  // about b\n  int32 b = 2;\n}\n"},
      {"a.py", "def a():\n    pass\n\n\n# about b\ndef b():\n    pass\n",
       "def b():", "def o():\n    pass\n\n\n", "def t():\n    pass\n\n\n",
       "def a():\n    pass\n\n\ndef t():\n    pass\n\n\ndef o():\n    "
       "pass\n\n\n# about b\ndef b():\n    pass\n"},
      {"a.go", "package p\n\nfunc a() {}\n\n// B does.\nfunc B() {}\n",
       "func B() {}", "func O() {}\n\n", "func T() {}\n\n",
       "package p\n\nfunc a() {}\n\nfunc T() {}\n\nfunc O() {}\n\n// B "
       "does.\nfunc B() {}\n"},
      {"A.java", "class A {\n  int a;\n  /** about b */\n  int b;\n}\n",
       "int b;", "int o;\n  ", "int t;\n  ",
       "class A {\n  int a;\n  int t;\n  int o;\n  /** about b */\n  int "
       "b;\n}\n"},
      {"a.cc", "int a;\n// about b\nint b;\n", "int b;", "int o;\n", "int t;\n",
       "int a;\nint t;\nint o;\n// about b\nint b;\n"},
      {"A.cs", "class A {\n  int a;\n  /// about b\n  int b;\n}\n", "int b;",
       "int o;\n  ", "int t;\n  ",
       "class A {\n  int a;\n  int t;\n  int o;\n  /// about b\n  int b;\n}\n"},
      {"a.jsonc", "{\n  \"a\": 1,\n  // about b\n  \"b\": 2\n}\n", "\"b\": 2",
       "\"o\": 1,\n  ", "\"t\": 2,\n  ",
       "{\n  \"a\": 1,\n  \"t\": 2,\n  // about b\n  \"b\": 2,\n  \"o\": "
       "1\n}\n"},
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
