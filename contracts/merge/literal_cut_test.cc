// Every kind that merges declarations by key on multi-line literals at top
// level and inside one-line functions: both sides add a definition of their
// own right before the literal's statement, or right after it, so the line
// merge conflicts and the kind places the items itself. The literal opens
// and holds blank lines and a line that reads like a definition of the
// language; a clean merge holds it byte for byte, never cut at one of its
// lines with a separator written into it or its blank lines dropped.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "contracts/merge/merge.h"

namespace vn::merge {
namespace {

struct LiteralKind {
  std::string path;
  std::string open, close;  // around the definitions (a module, a package)
  std::string def;          // a definition, $ for its name
  std::vector<std::string> literals;  // statements holding a literal
  // What can only open a file (a prologue) followed on its first line by a
  // statement whose literal runs on, as minified files are written; and the
  // kind's line comment.
  std::vector<std::string> first_lines = {};
  std::string comment = "";
};

std::string Def(const LiteralKind& k, const std::string& name) {
  std::string out = k.def;
  for (size_t at = out.find('$'); at != std::string::npos;
       at = out.find('$', at)) {
    out.replace(at, 1, name);
  }
  return out;
}

const std::vector<LiteralKind>& Kinds() {
  static const std::vector<LiteralKind> kinds = {
      {"run.sh",
       "",
       "",
       "$() {\n  :\n}\n",
       {"cat > gen.sh <<EOF\n\n#!/bin/sh\nb() {\n  :\n}\n\nEOF\n",
        "cat <<'EOF' >&2\n\n\nusage: b\nEOF\n",
        "lines() { cat <<-EOT\n\n\tb() {\n\t  :\n\t}\n\tEOT\n}\n"}},
      {"a.rb",
       "",
       "",
       "def $\n  1\nend\n",
       {"S = <<~EOS\n\n  def b\n  end\n\nEOS\n",
        "def text = <<~EOS\n\n  def b\n  end\nEOS\n",
        "T = %q(\n\ndef b\nend\n)\n"}},
      {"a.lua",
       "",
       "",
       "function $()\n  return 1\nend\n",
       {"local s = [[\n\nfunction b()\nend\n\n]]\n",
        "function text() return [==[\n\nfunction b()\nend\n]==] end\n"}},
      {"a.erl",
       "-module(a).\n\n",
       "",
       "$() -> ok.\n",
       {"text() -> \"\n\nb() -> ok.\n\".\n"}},
      {"a.ml",
       "",
       "",
       "let $ () = ()\n",
       {"let s = {|\n\nlet b () = ()\n\n|}\n",
        "let text () = \"\n\nlet b () = ()\n\"\n"}},
      {"a.r",
       "",
       "",
       "$ <- function() 1\n",
       {"s <- \"\n\nb <- function() 2\n\"\n",
        "text <- function() \"\n\nb <- function() 2\n\"\n"}},
      {"a.scm",
       "",
       "",
       "(define ($) 1)\n",
       {"(define s \"\n\n(define (b) 2)\n\")\n",
        "(define (text) \"\n\n(define (b) 2)\n\")\n"}},
      {"A.hs",
       "module A where\n\n",
       "",
       "$ :: Int\n$ = 1\n",
       {"s :: String\ns = \"a\\\n\n  \\b = 2\"\n"}},
      {"a.ex",
       "defmodule A do\n",
       "end\n",
       "  def $, do: 1\n",
       {"  @doc \"\"\"\n\n  def b, do: 2\n  \"\"\"\n",
        "  def text, do: \"\"\"\n\n  def b, do: 2\n  \"\"\"\n"}},
      {"a.nix",
       "{\n",
       "}\n",
       "  $ = 1;\n",
       {"  s = ''\n\n    b = 2;\n  '';\n",
        "  text = x: ''\n\n    b = 2;\n  '';\n"}},
      {"a.py",
       "",
       "",
       "def $():\n    return 1\n",
       {"S = \"\"\"\n\ndef b():\n    pass\n\"\"\"\n",
        "def text(): return \"\"\"\n\ndef b():\n    pass\n\"\"\"\n"}},
      {"a.ts",
       "",
       "",
       "function $() {\n  return 1;\n}\n",
       {"const s = `\n\nfunction b() {}\n`;\n",
        "function text() { return `\n\nfunction b() {}\n`; }\n",
        "var u=`\n\nx`;function v(){return u}var w=`y\n\n`;\n"},
       {"\"use strict\";var s=`\nfunction b() {}\n\n`;\n"},
       "//"},
      {"a.js",
       "",
       "",
       "function $() {\n  return 1;\n}\n",
       {"const s = `\n\nfunction b() {}\n`;\n"},
       {"\"use strict\";var s=`\nfunction b() {}\n\n`;\n"},
       "//"},
      {"a.go",
       "package a\n\n",
       "",
       "func $() {}\n",
       {"var s = `\n\nfunc b() {}\n`\n",
        "func text() string {\n\treturn `\n\nfunc b() {}\n`\n}\n"}},
      {"a.rs",
       "",
       "",
       "fn $() {}\n",
       {"const S: &str = \"\n\nfn b() {}\n\";\n",
        "fn text() -> &'static str { r#\"\n\nfn b() {}\n\"# }\n"},
       {"#![allow(dead_code)] const S: &str = \"\n\n    fn b() {}\n\";\n",
        "/*! A crate. */ fn text() -> &'static str { r#\"\n\n  fn b() {}\n\"# "
        "}\n"},
       "//"},
      {"a.kt",
       "",
       "",
       "fun $() = 1\n",
       {},
       {"package a; val s = \"\"\"\nfun b() = 2\n\n\"\"\"\n",
        "package a\nimport b.C; val s = \"\"\"\nfun b() = 2\n\n\"\"\"\n",
        "@file:JvmName(\"A\") val s = \"\"\"\nfun b() = 2\n\n\"\"\"\n"},
       "//"},
      {"a.scala",
       "",
       "",
       "object $ { val x = 1 }\n",
       {},
       {"package a; object S { val s = \"\"\"\nobject b\n\n\"\"\" }\n"},
       "//"},
      {"a.dart",
       "",
       "",
       "int $() => 1;\n",
       {},
       {"library a; var s = '''\nint b() => 2;\n\n''';\n"},
       "//"},
      {"A.java",
       "",
       "",
       "class $ {}\n",
       {},
       {"package a; class S { String s = \"\"\"\n  class B {}\n\n  \"\"\"; "
        "}\n"},
       "//"},
  };
  return kinds;
}

TEST(LiteralAtABoundary, IsNeverCut) {
  for (const LiteralKind& k : Kinds()) {
    for (const std::string& lit : k.literals) {
      const std::string a = Def(k, "first"), z = Def(k, "last");
      const std::string o = Def(k, "ours"), t = Def(k, "theirs");
      const std::string base = k.open + a + "\n" + lit + "\n" + z + k.close;
      // Both sides add after the literal, and both add before it.
      const std::string triples[][2] = {
          {k.open + a + "\n" + lit + "\n" + o + "\n" + z + k.close,
           k.open + a + "\n" + lit + "\n" + t + "\n" + z + k.close},
          {k.open + a + "\n" + o + "\n" + lit + "\n" + z + k.close,
           k.open + a + "\n" + t + "\n" + lit + "\n" + z + k.close},
      };
      for (const auto& [ours, theirs] : triples) {
        SCOPED_TRACE(k.path + "\n" + lit);
        std::optional<std::string> merged =
            TryAutoMerge(k.path, base, ours, theirs);
        if (!merged) continue;
        EXPECT_NE(merged->find("\n" + lit), std::string::npos) << *merged;
        EXPECT_NE(merged->find(o), std::string::npos) << *merged;
        EXPECT_NE(merged->find(t), std::string::npos) << *merged;
      }
    }
  }
}

// The literal on a file's first line, after what opens the file: ours adds
// a comment line above it and theirs a definition at the end, so the line
// merge is clean and the kind joins the parts it split the file into.
TEST(LiteralOnTheFirstLine, IsNeverCut) {
  for (const LiteralKind& k : Kinds()) {
    for (const std::string& lit : k.first_lines) {
      const std::string a = Def(k, "first"), t = Def(k, "theirs");
      const std::string note = k.comment + " ours\n";
      const std::string base = lit + "\n" + a;
      SCOPED_TRACE(k.path + "\n" + lit);
      std::optional<std::string> merged =
          TryAutoMerge(k.path, base, note + base, base + "\n" + t);
      if (!merged) continue;
      EXPECT_NE(merged->find(lit), std::string::npos) << *merged;
      EXPECT_NE(merged->find(note), std::string::npos) << *merged;
      EXPECT_NE(merged->find(t), std::string::npos) << *merged;
    }
  }
}

}  // namespace
}  // namespace vn::merge
