// A line merge whose names the kind's reader cannot count: both sides add a
// definition of one name at different places of a file whose base does not
// read (a bracket or a quote ours closes). The validator counts no name of
// such a file, so the line merge's clean answer is not vouched for, and both
// roads refuse it.
#include <gtest/gtest.h>

#include <string>

#include "contracts/merge/merge.h"
#include "contracts/merge/refusal_testing.h"

namespace vn::merge {
namespace {

TEST(UnreadBase, RefusesALineMergeItCannotCount) {
  struct Row {
    std::string path, kind;
    std::string a, broken, mended, d, ours_c, theirs_c;
  } rows[] = {
      {"m.lua", "lua", "local function a() return 1 end\n",
       "local function b() return f( end\n",
       "local function b() return f() end\n",
       "local function d() return 4 end\n", "local function c() return 3 end\n",
       "local function c() return 30 end\n"},
      {"m.ml", "ocaml", "let a = 1\n", "let b = f (\n", "let b = f ()\n",
       "let d = 4\n", "let c = 3\n", "let c = 30\n"},
      {"m.scm", "scheme", "(define (a) 1)\n", "(define (b) (f)\n",
       "(define (b) (f))\n", "(define (d) 4)\n", "(define (c) 3)\n",
       "(define (c) 30)\n"},
      {"m.ex", "elixir", "defmodule A do\nend\n",
       "defmodule B do\n  def b, do: f(\nend\n",
       "defmodule B do\n  def b, do: f()\nend\n", "defmodule D do\nend\n",
       "defmodule C do\nend\n", "defmodule C do\n  @moduledoc false\nend\n"},
      {"m.R", "r", "a <- function() 1\n", "b <- function() f(\n",
       "b <- function() f()\n", "d <- function() 4\n", "c <- function() 3\n",
       "c <- function() 30\n"},
      {"M.hs", "haskell", "a = 1\n", "b = f (\n", "b = f ()\n", "d = 4\n",
       "c = 3\n", "c = 30\n"},
      {"m.f90", "fortran", "subroutine a\nend subroutine a\n",
       "subroutine b\n  x = f(\nend subroutine b\n",
       "subroutine b\n  x = f()\nend subroutine b\n",
       "subroutine d\nend subroutine d\n", "subroutine c\nend subroutine c\n",
       "subroutine c\n  call x()\nend subroutine c\n"},
      {"m.rb", "ruby", "def a\n  1\nend\n", "def b\n  f(\nend\n",
       "def b\n  f()\nend\n", "def d\nend\n", "def c\nend\n",
       "def c\n  30\nend\n"},
      {"m.ts", "ts/js", "function a() {\n  return 1;\n}\n",
       "function b() {\n  return f(;\n}\n",
       "function b() {\n  return f();\n}\n", "function d() {}\n",
       "function c() {}\n", "function c() {\n  return 30;\n}\n"},
      {"m.go", "go", "package m\n\nfunc a() {}\n", "func b() { f( }\n",
       "func b() { f() }\n", "func d() {}\n", "func c() {}\n",
       "func c() int { return 1 }\n"},
      {"m.proto", "protobuf", "message A {}\n", "message B { int32 x = 1 }\n",
       "message B { int32 x = 1; }\n", "message D {}\n", "message C {}\n",
       "message C { int32 y = 1; }\n"},
      {"m.bzl", "starlark", "A = 1\n", "B = f(\n", "B = f()\n", "D = 4\n",
       "C = 3\n", "C = 30\n"},
      {"m.sh", "bash", "a() { echo 1; }\n", "b() { echo \"x; }\n",
       "b() { echo \"x\"; }\n", "d() { echo 4; }\n", "c() { echo 3; }\n",
       "c() { echo 30; }\n"},
      {"m.m", "matlab", "function a()\nend\n", "function b()\n  f(\nend\n",
       "function b()\n  f()\nend\n", "function d()\nend\n",
       "function c()\nend\n", "function c()\n  disp(1)\nend\n"},
  };
  for (const Row& r : rows) {
    const std::string base = r.a + "\n" + r.broken + "\n" + r.d;
    testing_refusals::ExpectRefusals(
        r.path,
        {{r.path, base, r.a + "\n" + r.ours_c + "\n" + r.mended + "\n" + r.d,
          base + "\n" + r.theirs_c,
          r.kind + ": the base does not parse, so the merged text cannot be "
                   "checked"}});
  }
}

// The Scheme reader reads a datum comment ("#;" and the datum after it), so
// a module that holds one is counted: both roads refuse a definition both
// sides add at two places.
TEST(UnreadBase, SchemeReadsADatumComment) {
  const std::string base =
      "(define rules\n  #;\n  \"A note.\"\n  '(a b))\n\n(define (d) 4)\n";
  testing_refusals::ExpectRefusals(
      "m.scm",
      {{"a definition added at two places", base,
        testing_refusals::InsertAfter(base, "'(a b))\n", "(define (c) 3)\n"),
        base + "(define (c) 30)\n", "scheme: duplicate definition \"sym:c\""}});
}

}  // namespace
}  // namespace vn::merge
