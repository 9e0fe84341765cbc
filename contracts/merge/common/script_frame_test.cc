// The script merger frame through the structural dispatch, in the ways every
// language of it shares: what the duplicate count reads, where attached
// lines go, when the line merge of the bodies is not to be trusted, and the
// byte order mark.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "contracts/merge/merge.h"

namespace vn::merge {
namespace {

// Both sides insert their text before an anchor of the base.
struct Insertions {
  std::string base, ours_at, ours_add, theirs_at, theirs_add;

  std::string Ours() const { return Insert(base, ours_at, ours_add); }
  std::string Theirs() const { return Insert(base, theirs_at, theirs_add); }
  // What a clean line merge of the two makes.
  std::string Both() const {
    return Insert(Insert(base, theirs_at, theirs_add), ours_at, ours_add);
  }
  static std::string Insert(std::string s, const std::string& at,
                            const std::string& add) {
    s.insert(s.find(at), add);
    return s;
  }
};

// Both sides add one definition at different places, so that the line
// merge is clean and holds it twice; a statement that the keyed merge
// cannot place stands before one of them. The count still reads it.
TEST(ScriptFrame, CountsPastWhatTheKeyedMergeCannotPlace) {
  struct Case {
    std::string path;
    Insertions in;
    std::string reason;
  } cases[] = {
      {"m.erl",
       {"-module(m).\n-export([f/0]).\n\nf() -> 1.\n\n-ifdef(TEST).\n"
        "t() -> ok.\n-endif.\n\nh() -> 2.\n",
        "h() ->", "g() -> 10.\n\n", "-ifdef", "g() -> 20.\n\n"},
       "erlang: duplicate definition \"fn:g/0\""},
      {"m.lua",
       {"local x = 1\n\nfunction f()\n  return 1\nend\n\nfunction h()\n"
        "  return 2\nend\n",
        "function f", "function g()\n  return 10\nend\n\n", "function h",
        "function g()\n  return 20\nend\n\n"},
       "lua: duplicate function \"fn:g\""},
      {"m.ml",
       {"let f () = 1\n\nopen Printf\n\nlet h () = 2\n", "let h",
        "let g () = 10\n\n", "open", "let g () = 20\n\n"},
       "ocaml: duplicate top-level binding \"let:g\""},
      {"m.ex",
       {"defmodule A do\n  def a, do: 1\nend\n\nIO.puts(\"x\")\n\n"
        "defmodule B do\n  def b, do: 2\nend\n",
        "IO.puts", "defmodule C do\n  def c, do: 3\nend\n\n", "defmodule B",
        "defmodule C do\n  def c, do: 4\nend\n\n"},
       "elixir: duplicate definition \"defmodule:C\""},
      {"m.rb",
       {"require 'x'\n\nputs 1\n\ndef a\n  1\nend\n\ndef b\n  2\nend\n",
        "def a", "def g\n  10\nend\n\n", "def b", "def g\n  20\nend\n\n"},
       "ruby: duplicate definition \"def:g\""},
      {"a.rb",
       {"class A\n  alias_method :x, :y\n\n  def a\n    1\n  end\n\n"
        "  def b\n    2\n  end\nend\n",
        "  def a", "  def g\n    10\n  end\n\n", "  def b",
        "  def g\n    20\n  end\n\n"},
       "ruby: duplicate definition \"class:A::def:g\""},
      {"M.hs",
       {"module M where\n\nmakeLenses ''Foo\n\nf :: Int\nf = 1\n\nh :: Int\n"
        "h = 2\n",
        "f ::", "g :: Int\ng = 10\n\n", "h ::", "g :: Int\ng = 20\n\n"},
       "haskell: duplicate type signature in merged output"},
      {"m.f90",
       {"subroutine f()\n  x = 1\nend subroutine f\n\nimplicit none\n\n"
        "subroutine h()\n  y = 2\nend subroutine h\n",
        "implicit none", "subroutine g()\n  z = 10\nend subroutine g\n\n",
        "subroutine h", "subroutine g()\n  z = 20\nend subroutine g\n\n"},
       "fortran: duplicate program unit \"subroutine:g\""},
  };
  for (const Case& c : cases) {
    const Insertions& in = c.in;
    EXPECT_EQ(ValidateMerged(c.path, in.base, in.Ours(), in.Theirs(), in.Both())
                  .reason,
              c.reason)
        << c.path;
    std::optional<std::string> got =
        TryAutoMerge(c.path, in.base, in.Ours(), in.Theirs());
    EXPECT_FALSE(got) << c.path << ":\n" << *got;
  }
  // A definition in both branches of a conditional is in base twice too.
  const std::string cond =
      "-module(m).\n\n-ifdef(A).\nf() -> 1.\n-else.\nf() -> 2.\n-endif.\n";
  EXPECT_TRUE(ValidateMerged("m.erl", cond, cond + "\na() -> 1.\n",
                             cond + "\nb() -> 1.\n",
                             cond + "\na() -> 1.\n\nb() -> 1.\n")
                  .ok);
  // A definition base holds twice is no duplicate of the merge either,
  // also when the validation takes base as the merger read it.
  const std::string twice = "def a\n  1\nend\n\nputs 1\n\ndef a\n  2\nend\n";
  EXPECT_EQ(TryAutoMerge("m.rb", twice, "def b\n  1\nend\n\n" + twice,
                         twice + "\ndef c\n  1\nend\n"),
            "def b\n  1\nend\n\n" + twice + "\ndef c\n  1\nend\n");
}

// Both sides insert a definition between a definition and the lines
// attached above it. Giving the attached lines back to the definition
// would write both insertions above them, away from where the sides put
// them (below those lines): the merge refuses, also where the placement
// check cannot tell (the lines' text stands elsewhere too).
TEST(ScriptFrame, AttachedLinesStayWithTheirDefinition) {
  struct Case {
    std::string path;
    Insertions in;
    std::optional<std::string> want;
  } cases[] = {
      {"m.erl",
       {"-module(m).\n-export([init/1]).\n\n%% Starts.\n-spec init([]) -> ok.\n"
        "init([]) ->\n    ok.\n",
        "init([]) ->\n", "a() -> 1.\n\n", "init([]) ->\n", "b() -> 2.\n\n"},
       std::nullopt},
      {"m.ex",
       {"defmodule M do\n  @doc \"\"\"\n  Doubles.\n  \"\"\"\n"
        "  @spec f(integer) :: integer\n  def f(x), do: x * 2\nend\n",
        "  def f", "  def a, do: 1\n\n", "  def f", "  def b, do: 2\n\n"},
       std::nullopt},
      {"m.lua",
       {"-- Says hello.\nfunction hello()\n  print(1)\nend\n", "function hello",
        "function a()\nend\n\n", "function hello", "function b()\nend\n\n"},
       std::nullopt},
      {"m.rb",
       {"class M\n  # Says hello.\n  def hello\n    1\n  end\nend\n",
        "  def hello", "  def a\n  end\n\n", "  def hello",
        "  def b\n  end\n\n"},
       std::nullopt},
      {"m.nix",
       {"{\n  # The name.\n  name = \"x\";\n}\n", "  name =", "  a = 1;\n\n",
        "  name =", "  b = 2;\n\n"},
       std::nullopt},
      // An @impl now marks the inserted definition: only its author knows.
      {"m.ex",
       {"defmodule M do\n  @impl true\n  def init(x), do: x\nend\n",
        "  def init", "  def a, do: 1\n\n", "  def init", "  def b, do: 2\n\n"},
       std::nullopt},
      // A spec of another function than the one below it.
      {"m.erl",
       {"-module(m).\n\n-spec g() -> ok.\ninit([]) ->\n    ok.\n", "init([])",
        "a() -> 1.\n\n", "init([])", "b() -> 2.\n\n"},
       std::nullopt},
      // The comment's text stands again further down, spaced otherwise, so
      // that only the frame can tell where each insertion stood.
      {"m.rb",
       {"def a\nend\n\n# Doc of b.\ndef b\nend\n\n  #  Doc of b.\n", "def b",
        "def o\nend\n\n", "def b", "def t\nend\n\n"},
       std::nullopt},
      {"m.lua",
       {"function a()\nend\n\n-- Doc of b.\nfunction b()\nend\n\n"
        "  --  Doc of b.\n",
        "function b", "function o()\nend\n\n", "function b",
        "function t()\nend\n\n"},
       std::nullopt},
      {"m.sh",
       {"a() {\n  :\n}\n\n# Doc of b.\nb() {\n  :\n}\n\n  #  Doc of b.\n",
        "b() {", "o() {\n  :\n}\n\n", "b() {", "t() {\n  :\n}\n\n"},
       std::nullopt},
      {"m.ex",
       {"# Doc of B.\ndefmodule B do\nend\n\n  #  Doc of B.\n", "defmodule B",
        "defmodule O do\nend\n\n", "defmodule B", "defmodule T do\nend\n\n"},
       std::nullopt},
      {"m.ex",
       {"defmodule M do\n  def a, do: 1\n\n  # Doc of b.\n  def b, do: 2\n"
        "end\n\n    #  Doc of b.\n",
        "  def b", "  def o, do: 3\n\n", "  def b", "  def t, do: 4\n\n"},
       std::nullopt},
      // An @doc documents the definition below it, now the inserted one.
      {"m.ex",
       {"defmodule M do\n  def a, do: 1\n\n  @doc \"Doc of b.\"\n"
        "  def b, do: 2\n\n  @doc  \"Doc of b.\"\n  def c, do: 3\nend\n",
        "  def b", "  def o, do: 3\n\n", "  def b", "  def t, do: 4\n\n"},
       std::nullopt},
      {"m.erl",
       {"-module(m).\n\n%% Doc of b.\nb() -> ok.\n\n  %%  Doc of b.\n",
        "b() ->", "o() -> 1.\n\n", "b() ->", "t() -> 2.\n\n"},
       std::nullopt},
  };
  for (const Case& c : cases) {
    const Insertions& in = c.in;
    EXPECT_EQ(TryAutoMerge(c.path, in.base, in.Ours(), in.Theirs()), c.want)
        << c.path << ": " << in.base;
  }
}

// Ours swaps two functions, theirs adds a line at the end of the first:
// the line merge of the bodies puts it into the second, so the frame takes
// the keyed merge, which refuses a reorder against an edit.
TEST(ScriptFrame, AMoveAgainstAnEditIsNoLineMerge) {
  const std::string a =
      "function fromIterable(x)\n  return Observable(function(s)\n"
      "    for _, v in ipairs(x) do s.next(v) end\n    s.complete()\n"
      "  end)\nend\n";
  const std::string b =
      "function fromPromise(p)\n  return Observable(function(s)\n"
      "    p.then(function(v) s.next(v) end)\n    s.complete()\n  end)\nend\n";
  const std::string head = "local a = require('a')\n";
  std::string edited = a;
  edited.insert(edited.find("  end)"), "    done(x)\n");
  EXPECT_EQ(
      TryAutoMerge("m.lua", head + "\n" + a + "\n" + b,
                   head + "local b = require('b')\n\n" + b + "\n" + a,
                   head + "local c = require('c')\n\n" + edited + "\n" + b),
      std::nullopt);
  // The same inside a class that both sides changed.
  const std::string ra =
      "  def from_iterable(x)\n    Observable.new do |s|\n"
      "      x.each { |v| s.next(v) }\n      s.complete\n    end\n  end\n";
  const std::string rb =
      "  def from_promise(p)\n    Observable.new do |s|\n"
      "      p.then { |v| s.next(v) }\n      s.complete\n    end\n  end\n";
  std::string edited_ra = ra;
  edited_ra.insert(edited_ra.find("    end\n"), "      done(x)\n");
  EXPECT_EQ(
      TryAutoMerge(
          "m.rb", "require 'a'\n\nclass M\n" + ra + "\n" + rb + "end\n",
          "require 'a'\nrequire 'b'\n\nclass M\n" + rb + "\n" + ra + "end\n",
          "require 'a'\nrequire 'c'\n\nclass M\n" + edited_ra + "\n" + rb +
              "end\n"),
      std::nullopt);
  // A move away from the edit still merges by lines.
  const std::string c = "function other()\n  return 3\nend\n";
  std::string edited_c = c;
  edited_c.insert(edited_c.find("end"), "  -- more\n");
  EXPECT_EQ(
      TryAutoMerge("m.lua", a + "\n" + b + "\n" + c, b + "\n" + a + "\n" + c,
                   a + "\n" + b + "\n" + edited_c),
      b + "\n" + a + "\n" + edited_c);
}

// Between the parts the frame writes a file from (a header, a block of
// requires, the body) and between declarations merged by key, the white
// space base or a side set between them stays: a side's change wins, two
// changes refuse.
TEST(ScriptFrame, KeepsTheGapsTheVersionsSetBetweenItsParts) {
  struct Case {
    std::string name, path, base, ours, theirs;
    std::optional<std::string> want;
  };
  auto sub = [](std::string s, const std::string& from, const std::string& to) {
    return s.replace(s.find(from), from.size(), to);
  };
  const std::string rule =
      "# frozen_string_literal: true\n##\n# A rule\nclass R\n  def a\n"
      "    1\n  end\n\n  def b\n    2\n  end\nend\n";
  const std::string server =
      "require 'a'\nrequire 'b'\n\n\n\nmodule X\n  def a\n    1\n  end\n\n"
      "  def b\n    2\n  end\nend\n";
  const std::string lua =
      "function a()\n  return 1\nend\n\n\nfunction b()\n  return 2\nend\n\n"
      "function c()\n  return 3\nend\n";
  const std::string d = "\nfunction d()\n  return 4\nend\n";
  const std::string e = "\nfunction e()\n  return 5\nend\n";
  const std::string spaced = sub(rule, "true\n", "true\n\n");
  const Case cases[] = {
      {"a magic comment right above the body", "r.rb", rule,
       sub(rule, "1\n", "10\n"), sub(rule, "2\n", "20\n"),
       sub(sub(rule, "1\n", "10\n"), "2\n", "20\n")},
      {"three empty lines after the requires", "s.rb", server,
       sub(server, "1\n", "10\n"), sub(server, "2\n", "20\n"),
       sub(sub(server, "1\n", "10\n"), "2\n", "20\n")},
      {"a side's change of the gap wins", "r.rb", spaced, rule,
       sub(spaced, "2\n", "20\n"), sub(rule, "2\n", "20\n")},
      {"the gap changed apart by the sides", "r.rb", spaced,
       sub(rule, "1\n", "10\n"),
       sub(sub(spaced, "true\n", "true\n\n"), "2\n", "20\n"), std::nullopt},
      {"definitions merged by key keep the gaps between them", "m.lua", lua,
       lua + d, lua + e, lua + e + d},
      {"so do the members of a class both sides add to", "a.rb",
       "class A\n  def a\n  end\n\n\n  def b\n  end\nend\n",
       "class A\n  def a\n  end\n\n\n  def b\n  end\n\n  def c\n  end\nend\n",
       "class A\n  def a\n  end\n\n\n  def b\n  end\n  def d\n  end\nend\n",
       "class A\n  def a\n  end\n\n\n  def b\n  end\n  def d\n  end\n\n"
       "  def c\n  end\nend\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TryAutoMerge(c.path, c.base, c.ours, c.theirs), c.want)
        << c.name;
  }
}

// A byte order mark on every side is no text of the language: the rest
// merges, and the result has one mark.
TEST(ScriptFrame, AByteOrderMarkOnEverySide) {
  const std::string bom = "\xEF\xBB\xBF";
  struct Case {
    std::string path, base, from_o, to_o, from_t, to_t;
  } cases[] = {
      {"a.erl", "-module(m).\n\na() ->\n    1.\n\nb() ->\n    2.\n", "1.",
       "10.", "2.", "20."},
      {"a.ml", "let a () =\n  1\n\nlet b () =\n  2\n", "1\n", "10\n", "2\n",
       "20\n"},
      {"a.ex",
       "defmodule M do\n  def a do\n    1\n  end\n\n  def b do\n"
       "    2\n  end\nend\n",
       "1\n", "10\n", "2\n", "20\n"},
      {"A.hs", "module M where\n\na :: Int\na =\n  1\n\nb :: Int\nb =\n  2\n",
       "1\n", "10\n", "2\n", "20\n"},
      {"a.lua",
       "function a()\n  return 1\nend\n\nfunction b()\n  return 2\n"
       "end\n",
       "1\n", "10\n", "2\n", "20\n"},
      {"a.rb", "def a\n  1\nend\n\ndef b\n  2\nend\n", "1\n", "10\n", "2\n",
       "20\n"},
      {"a.scm", "(define (a)\n  1)\n\n(define (b)\n  2)\n", "1)", "10)", "2)",
       "20)"},
      {"a.m", "function a()\n  x = 1;\nend\n\nfunction b()\n  y = 2;\nend\n",
       "1;", "10;", "2;", "20;"},
      {"a.f90",
       "subroutine a()\n  x = 1\nend subroutine a\n\nsubroutine b()\n"
       "  y = 2\nend subroutine b\n",
       "x = 1", "x = 10", "y = 2", "y = 20"},
      {"a.sh", "a() {\n  echo 1\n}\n\nb() {\n  echo 2\n}\n", "1\n", "10\n",
       "2\n", "20\n"},
      {"a.rs", "fn a() -> i32 {\n    1\n}\n\nfn b() -> i32 {\n    2\n}\n",
       "1\n", "10\n", "2\n", "20\n"},
      {"a.ts",
       "export function a() {\n  return 1;\n}\n\n"
       "export function b() {\n  return 2;\n}\n",
       "1;", "10;", "2;", "20;"},
      {"a.qml", "import QtQuick\n\nItem {\n    width: 1\n\n    height: 2\n}\n",
       "1\n", "10\n", "2\n", "20\n"},
      {"a.kt", "fun a() = 1\n\nfun b() = 2\n", "1\n", "10\n", "2\n", "20\n"},
      {"a.nix", "{\n  a = 1;\n\n  b = 2;\n}\n", "1;", "10;", "2;", "20;"},
  };
  for (const Case& c : cases) {
    auto edit = [](std::string s, const std::string& from,
                   const std::string& to) {
      return s.replace(s.find(from), from.size(), to);
    };
    std::string ours = edit(c.base, c.from_o, c.to_o);
    std::string both = edit(ours, c.from_t, c.to_t);
    EXPECT_EQ(TryAutoMerge(c.path, bom + c.base, bom + ours,
                           bom + edit(c.base, c.from_t, c.to_t)),
              bom + both)
        << c.path;
  }
}

}  // namespace
}  // namespace vn::merge
