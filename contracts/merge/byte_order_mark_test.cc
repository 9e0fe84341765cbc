// A byte order mark that opens every side is no text of the file's language:
// the merge reads past it and writes it back, and a side that drops or adds
// it is taken as its change.
#include <gtest/gtest.h>

#include <string>

#include "contracts/merge/merge.h"

namespace vn::merge {
namespace {

// Runs each row through TryAutoMerge three times and compares the results. The first run has no
// mark on any side and gives the row's expected text; the second puts the mark on all three sides
// and must give that text behind one mark; the third takes it from ours alone and must give the
// text without it. Since the expectation comes from the first run, the test pins how the mark is
// handled, not what the merged text looks like.
TEST(ByteOrderMark, IsKeptAsTheSidesKeepIt) {
  const std::string bom = "\xEF\xBB\xBF";
  // Each side inserts one item; the texts are written with CRLF.
  struct Case {
    // The only hint of the format that is passed apart from the texts: the a.toml, a.properties,
    // a.tf and BUILD rows hold the same three texts and differ in nothing but this name.
    const char* path;
    // In most rows ours puts its item between the two of base and theirs appends after the last.
    // In the go.mod and go.sum rows both sides add at the same place, after the last entry.
    std::string base, ours, theirs;
  } cases[] = {
      {"a.json", "{\n  \"a\": 1,\n  \"b\": 2\n}\n",
       "{\n  \"a\": 1,\n  \"o\": 1,\n  \"b\": 2\n}\n",
       "{\n  \"a\": 1,\n  \"b\": 2,\n  \"t\": 2\n}\n"},
      {"a.jsonc", "{\n  // a\n  \"a\": 1,\n  \"b\": 2\n}\n",
       "{\n  // a\n  \"a\": 1,\n  \"o\": 1,\n  \"b\": 2\n}\n",
       "{\n  // a\n  \"a\": 1,\n  \"b\": 2,\n  \"t\": 2\n}\n"},
      {"a.yaml", "a: 1\nb: 2\n", "a: 1\no: 1\nb: 2\n", "a: 1\nb: 2\nt: 2\n"},
      {"a.toml", "a = 1\nb = 2\n", "a = 1\no = 1\nb = 2\n",
       "a = 1\nb = 2\nt = 2\n"},
      {"a.ini", "[s]\na = 1\nb = 2\n", "[s]\na = 1\no = 1\nb = 2\n",
       "[s]\na = 1\nb = 2\nt = 2\n"},
      {"a.properties", "a = 1\nb = 2\n", "a = 1\no = 1\nb = 2\n",
       "a = 1\nb = 2\nt = 2\n"},
      {"a.tf", "a = 1\nb = 2\n", "a = 1\no = 1\nb = 2\n",
       "a = 1\nb = 2\nt = 2\n"},
      {"a.xml", "<r>\n  <a/>\n  <b/>\n</r>\n",
       "<r>\n  <a/>\n  <o/>\n  <b/>\n</r>\n",
       "<r>\n  <a/>\n  <b/>\n  <t/>\n</r>\n"},
      {"a.html", "<ul>\n  <li id=\"a\">a</li>\n  <li id=\"b\">b</li>\n</ul>\n",
       "<ul>\n  <li id=\"a\">a</li>\n  <li id=\"o\">o</li>\n  <li "
       "id=\"b\">b</li>\n</ul>\n",
       "<ul>\n  <li id=\"a\">a</li>\n  <li id=\"b\">b</li>\n  <li "
       "id=\"t\">t</li>\n</ul>\n"},
      {"a.md", "# A\n\na\n\n# B\n\nb\n", "# A\n\na\n\n# O\n\no\n\n# B\n\nb\n",
       "# A\n\na\n\n# B\n\nb\n\n# T\n\nt\n"},
      {"BUILD", "a = 1\nb = 2\n", "a = 1\no = 1\nb = 2\n",
       "a = 1\nb = 2\nt = 2\n"},
      {"go.mod", "module m\n\nrequire (\n\tx.org/a v1.0.0\n)\n",
       "module m\n\nrequire (\n\tx.org/a v1.0.0\n\tx.org/o v1.0.0\n)\n",
       "module m\n\nrequire (\n\tx.org/a v1.0.0\n\tx.org/t v1.0.0\n)\n"},
      {"CMakeLists.txt", "add_library(a a.c)\n\nadd_library(b b.c)\n",
       "add_library(a a.c)\n\nadd_library(o o.c)\n\nadd_library(b b.c)\n",
       "add_library(a a.c)\n\nadd_library(b b.c)\n\nadd_library(t t.c)\n"},
      {"Makefile", "a:\n\techo a\n\nb:\n\techo b\n",
       "a:\n\techo a\n\no:\n\techo o\n\nb:\n\techo b\n",
       "a:\n\techo a\n\nb:\n\techo b\n\nt:\n\techo t\n"},
      {"requirements.txt", "a==1\nb==2\n", "a==1\no==1\nb==2\n",
       "a==1\nb==2\nt==2\n"},
      {"go.sum", "a v1 h1:a=\nb v1 h1:b=\n",
       "a v1 h1:a=\nb v1 h1:b=\no v1 h1:o=\n",
       "a v1 h1:a=\nb v1 h1:b=\nt v1 h1:t=\n"},
      {"a.proto", "syntax = \"proto3\";\nmessage A {}\nmessage B {}\n",
       "syntax = \"proto3\";\nmessage A {}\nmessage O {}\nmessage B {}\n",
       "syntax = \"proto3\";\nmessage A {}\nmessage B {}\nmessage T {}\n"},
      {"a.go", "package p\n\nfunc a() {}\n\nfunc b() {}\n",
       "package p\n\nfunc a() {}\n\nfunc o() {}\n\nfunc b() {}\n",
       "package p\n\nfunc a() {}\n\nfunc b() {}\n\nfunc t() {}\n"},
      {"a.cc", "int a;\nint b;\n", "int a;\nint o;\nint b;\n",
       "int a;\nint b;\nint t;\n"},
      {"A.java", "class A {\n  int a;\n  int b;\n}\n",
       "class A {\n  int a;\n  int o;\n  int b;\n}\n",
       "class A {\n  int a;\n  int b;\n  int t;\n}\n"},
      {"A.cs", "class A {\n  int a;\n  int b;\n}\n",
       "class A {\n  int a;\n  int o;\n  int b;\n}\n",
       "class A {\n  int a;\n  int b;\n  int t;\n}\n"},
  };
  // Expects text with bare line feeds, as the rows are written: a line that already ended in CRLF
  // would come out with two carriage returns.
  auto crlf = [](const std::string& s) {
    std::string out;
    for (char c : s) {
      if (c == '\n') out += '\r';
      out += c;
    }
    return out;
  };
  for (const Case& c : cases) {
    std::optional<std::string> bare =
        TryAutoMerge(c.path, crlf(c.base), crlf(c.ours), crlf(c.theirs));
    // Must stop the test rather than go on, because *bare is read below and an empty optional has
    // no value to read. The rows after a failing one are therefore not run.
    ASSERT_TRUE(bare.has_value()) << c.path;
    // A refused merge fails here too, as an empty optional never equals a string.
    EXPECT_EQ(TryAutoMerge(c.path, bom + crlf(c.base), bom + crlf(c.ours),
                           bom + crlf(c.theirs)),
              bom + *bare)
        << c.path;
    // Ours drops the mark: that is its change.
    EXPECT_EQ(TryAutoMerge(c.path, bom + crlf(c.base), crlf(c.ours),
                           bom + crlf(c.theirs)),
              *bare)
        << c.path;
  }
}

}  // namespace
}  // namespace vn::merge
