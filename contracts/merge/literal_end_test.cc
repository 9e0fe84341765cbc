// Every kind's readers on texts that end inside a literal, or right after
// one: a merge or a validation reads nothing past the text or past the
// tables its reader built of it (the sanitizers of the test build tell), and
// a merge it answers passes its own validation.
#include <gtest/gtest.h>

#include <string>

#include "contracts/merge/merge.h"

namespace vn::merge {
namespace {

TEST(LiteralAtTheEnd, IsReadWithinTheText) {
  const char* const paths[] = {
      "a.c",    "a.cc",    "A.cs",         "A.java",         "a.go",
      "a.py",   "a.proto", "a.ts",         "a.tsx",          "a.js",
      "a.rs",   "a.tf",    "a.json",       "a.jsonc",        "a.yaml",
      "a.toml", "a.ini",   "a.properties", "a.xml",          "a.html",
      "a.md",   "a.sh",    "PKGBUILD",     "a.ex",           "a.erl",
      "a.f",    "a.f90",   "a.hs",         "a.lua",          "a.m",
      "a.nix",  "a.ml",    "a.r",          "a.rb",           "a.scm",
      "a.kt",   "a.swift", "a.dart",       "a.scala",        "a.php",
      "a.sol",  "a.gleam", "a.qml",        "a.sv",           "a.dts",
      "BUILD",  "a.bzl",   "Makefile",     "CMakeLists.txt", "requirements.txt",
      "go.mod", "go.sum",
  };
  // Literals of the languages above, whole and cut short.
  const char* const literals[] = {
      "#\\\n",
      "#\\",
      "#\\a",
      "#\\(",
      "\"a\"",
      "\"a",
      "\"a\\",
      "'a'",
      "'a",
      "'\\n'",
      "`a`",
      "`a",
      "$a",
      "$",
      "$\\n",
      "?a",
      "?",
      "r\"x\"",
      "r\"x",
      "r#\"x\"#",
      "r#\"x",
      "b'x'",
      "[[x]]",
      "[[x",
      "[==[x]==]",
      "[==[x",
      "\"\"\"x\"\"\"",
      "\"\"\"x",
      "'''x'''",
      "'''x",
      "<<EOF\nx\nEOF",
      "<<EOF\nx",
      "<<-EOT\nx",
      "/* x */",
      "/* x",
      "(* x *)",
      "(* x",
      "{- x -}",
      "{- x",
      "#| x |#",
      "#| x",
      "%{\nx\n%}",
      "%{\nx",
      "''x''",
      "''x",
      "~s(x)",
      "~s(x",
      "{|x|}",
      "{|x",
      "@\"x\"",
      "@\"x",
      "$\"{x}\"",
      "$\"{x",
      "R\"(x)\"",
      "R\"(x",
      "<![CDATA[x",
      "<!-- x",
      "<<'EOT'\nx",
      "x \\\n",
      "\\",
      "0x",
      "1e",
      "'",
      "\"",
  };
  for (const char* path : paths) {
    for (const char* literal : literals) {
      for (const char* after : {"", "\n"}) {
        const std::string tail = std::string(literal) + after;
        // Each side changes a line of its own, and the literal ends all
        // three; also the literal alone, and as the one change.
        const std::string triples[][3] = {
            {"x = 1\n\ny = 2\n\n" + tail, "x = 3\n\ny = 2\n\n" + tail,
             "x = 1\n\ny = 4\n\n" + tail},
            {tail, "a\n" + tail, tail + "\nb\n"},
            {"x = 1\n", "x = 1\n" + tail, "y = 2\nx = 1\n"},
        };
        for (const auto& [base, ours, theirs] : triples) {
          SCOPED_TRACE(std::string(path) + " " + testing::PrintToString(tail));
          std::optional<std::string> merged =
              TryAutoMerge(path, base, ours, theirs);
          if (merged) {
            EXPECT_TRUE(ValidateMerged(path, base, ours, theirs, *merged).ok);
          }
          for (const std::string& m : {theirs, ours + theirs}) {
            ValidateMerged(path, base, ours, theirs, m);
            ValidateConserved(path, base, ours, theirs, m);
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace vn::merge
