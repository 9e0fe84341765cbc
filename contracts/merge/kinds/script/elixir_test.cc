#include <gtest/gtest.h>

#include <chrono>

#include "contracts/merge/merge.h"
#include "testing/testutil/cpu_time.h"

namespace vn::merge {
namespace {

struct ElixirCase {
  std::string name;
  std::string base, ours, theirs;
  std::optional<std::string> want;  // nullopt: refused
};

std::string Sub(std::string s, const std::string& from, const std::string& to) {
  s.replace(s.find(from), from.size(), to);
  return s;
}

const std::string kBase =
    "defmodule Shop do\n  @moduledoc \"A shop.\"\n\n  alias Shop.Cart\n\n"
    "  @doc \"Adds.\"\n  def add(a, b \\\\ 1) do\n    a + b\n  end\n\n"
    "  def sub(a, b) do\n    a - b\n  end\nend\n";

TEST(ElixirMerge, MergesModulesByMember) {
  ElixirCase cases[] = {
      {"both add functions at the end of one module: member by member", kBase,
       Sub(kBase, "    a - b\n  end\n", "    a - b\n  end\n\n  def x, do: 1\n"),
       Sub(kBase, "    a - b\n  end\n", "    a - b\n  end\n\n  def y, do: 2\n"),
       Sub(kBase, "    a - b\n  end\n",
           "    a - b\n  end\n\n  def y, do: 2\n\n  def x, do: 1\n")},
      {"both edit different functions", kBase, Sub(kBase, "a + b\n", "b + a\n"),
       Sub(kBase, "a - b\n", "b - a\n"),
       Sub(Sub(kBase, "a + b\n", "b + a\n"), "a - b\n", "b - a\n")},
      {"both extend the alias block of the module", kBase,
       Sub(Sub(kBase, "alias Shop.Cart\n", "alias Shop.Cart\n  alias Shop.A\n"),
           "a - b\n", "b - a\n"),
       Sub(Sub(kBase, "alias Shop.Cart\n", "alias Shop.Cart\n  alias Shop.B\n"),
           "a + b\n", "b + a\n"),
       Sub(Sub(Sub(kBase, "alias Shop.Cart\n",
                   "alias Shop.Cart\n  alias Shop.B\n  alias Shop.A\n"),
               "a + b\n", "b + a\n"),
           "a - b\n", "b - a\n")},
      {"one function changed differently on both sides", kBase,
       Sub(kBase, "a + b\n", "a * b\n"), Sub(kBase, "a + b\n", "a / b\n"),
       std::nullopt},
      {"a statement outside any module changed on both sides",
       "IO.puts(1)\n\ndefmodule A do\nend\n",
       "IO.puts(2)\n\ndefmodule A do\nend\n",
       "IO.puts(3)\n\ndefmodule A do\nend\n", std::nullopt},
      {"both sides turn a CRLF base to LF",
       "defmodule A do\r\n  def a, do: 1\r\nend\r\n",
       "defmodule A do\n  def a, do: 2\nend\n",
       "defmodule A do\n  def a, do: 1\nend\n",
       "defmodule A do\n  def a, do: 2\nend\n"},
      {"a lone carriage return", "defmodule A do\nend\n",
       "defmodule A do\rend\n", "defmodule B do\nend\n", std::nullopt},
      {"a NUL", "defmodule A do\nend\n",
       std::string("defmodule A\0 do\nend\n", 19), "defmodule B do\nend\n",
       std::nullopt},
  };
  for (const ElixirCase& c : cases) {
    EXPECT_EQ(TryAutoMerge("lib/shop.ex", c.base, c.ours, c.theirs), c.want)
        << c.name;
  }
}

// Both sides moving one item into definitions of their own, or one side
// renaming what the other deleted: the merger itself refuses, and does not
// leave the item twice (or back) for the checks after it to find.
TEST(ElixirMerge, RefusesMovesApart) {
  const std::string base =
      "defmodule Shop do\n  use GenServer\n\n  require Logger\n\n"
      "  def vowels(text) do\n    text\n    |> String.graphemes()\n  end\n\n"
      "  def b, do: 2\nend\n";
  auto into = [&](const std::string& what, const std::string& name) {
    return Sub(base, what, "  defmodule " + name + " do\n" + what + "  end\n");
  };
  const std::string fn =
      "  def vowels(text) do\n    text\n    |> String.graphemes()\n  end\n";
  struct Case {
    std::string name, ours, theirs;
  } cases[] = {
      {"a directive into two new modules", into("  require Logger\n", "O"),
       into("  require Logger\n", "T")},
      {"a function into two new modules", into(fn, "O"), into(fn, "T")},
      {"a function deleted against its rename", Sub(base, fn + "\n", ""),
       Sub(base, "def vowels", "def letters")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tryAutoMergeRaw("lib/shop.ex", base, c.ours, c.theirs),
              std::nullopt)
        << c.name;
    EXPECT_EQ(TryAutoMerge("lib/shop.ex", base, c.ours, c.theirs), std::nullopt)
        << c.name;
  }
}

TEST(ElixirMerge, MendedFaults) {
  // A type changed differently on both sides is one attribute changed
  // twice: refused, never both versions kept.
  std::string base =
      "defmodule A do\n  @type t :: integer\n\n  def a, do: 1\n\n"
      "  def b, do: 2\nend\n";
  EXPECT_EQ(TryAutoMerge("a.ex", base,
                         Sub(Sub(base, "integer", "atom"), "do: 1", "do: 3"),
                         Sub(Sub(base, "integer", "float"), "do: 2", "do: 4")),
            std::nullopt);
  // A bodiless head ends with its own line: the definition after it stays
  // its own item, so both sides' edits of the two merge by key.
  std::string heads =
      "defmodule A do\n  def f(a, b \\\\ 1)\n  def f(a, b), do: a + b\n\n"
      "  def g(x) do\n    x\n  end\nend\n";
  std::string o = Sub(heads, "a + b", "b + a") + "";
  std::string t = Sub(heads, "    x\n", "    x + 1\n");
  EXPECT_EQ(TryAutoMerge("a.ex", heads, o, t),
            Sub(Sub(heads, "a + b", "b + a"), "    x\n", "    x + 1\n"));
  EXPECT_EQ(TryAutoMerge("a.ex", "defmodule A do\n  defdelegate f(a), to: B\nend\n",
                         "defmodule A do\n  defdelegate f(a), to: C\nend\n",
                         "defmodule A do\n  defdelegate f(a), to: B\n\n"
                         "  def g, do: 1\nend\n"),
            "defmodule A do\n  defdelegate f(a), to: C\n\n  def g, do: 1\nend\n");
}

TEST(ElixirValidate, Reasons) {
  const std::string base = "defmodule A do\n  defmodule B do\n    def f(x), "
                           "do: x\n  end\nend\n";
  struct Case {
    std::string merged;
    std::string reason;
  } cases[] = {
      {base, ""},
      {"defmodule A do\n  defmodule B do\n    def f(x), do: x\n\n"
       "    def g, do: 1\n\n    def f(y), do: y\n  end\nend\n",
       "elixir: duplicate definition "
       "\"defmodule:A::defmodule:B::fn:f/1\""},
      {"defmodule A do\n  def f(x) do\n    x\nend\n",
       "elixir: merged output has syntax or unbalanced do/end error"},
      {"defmodule A do\n  x = ~s(a)b)\nend\n",
       "elixir: merged output has syntax or unbalanced do/end error"},
      {"defmodule A do\n  x = \"#{\"}\"}\"\n  y = ~S(#{)\nend\n", ""},
      {"defmodule A do\r  def a, do: 1\nend\n",
       "elixir: merged output is not valid UTF-8 text"},
  };
  for (const Case& c : cases) {
    Verdict v = ValidateMerged("a.ex", base, base + "# o\n", base + "# t\n",
                               c.merged);
    EXPECT_EQ(v.reason, c.reason) << c.merged;
  }
}

// A module's body is read from its file's tokens where they read it as the
// lexer would read the body alone; where the header leaves a bracket, a
// heredoc or the block open into the body, or the body leaves a bracket
// open into the end line, the body does not read alone, and both sides'
// additions to it are refused. Nested modules merge and count alike.
TEST(ElixirMerge, ModuleBodiesReadInPlaceAnswerAsReadAlone) {
  // Each side adds a definition where "^" stands.
  struct Case {
    std::string name, text;
    std::optional<std::string> want;
  } cases[] = {
      {"a plain body", "defmodule A do\n  def a, do: 1\n^end\n",
       "defmodule A do\n  def a, do: 1\n\n  def c, do: 3\n\n"
       "  def b, do: 2\nend\n"},
      {"a nested module",
       "defmodule A do\n  defmodule B do\n    def a, do: 1\n^  end\nend\n",
       "defmodule A do\n  defmodule B do\n    def a, do: 1\n\n"
       "  def c, do: 3\n\n  def b, do: 2\n  end\nend\n"},
      {"its do on the next line", "defmodule A\ndo\n  def a, do: 1\n^end\n",
       std::nullopt},
      {"a heredoc opened on the header line",
       "defmodule A do @moduledoc \"\"\"\n  Doc.\n  \"\"\"\n  def a, do: "
       "1\n^end\n",
       std::nullopt},
      {"a bracket open across the header",
       "defmodule A, x: [\n  1] do\n  def a, do: 1\n^end\n", std::nullopt},
      {"a bracket open into the end line",
       "defmodule A do\n  def a, do: 1\n^  x = f(\nend)\n", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TryAutoMerge("a.ex", Sub(c.text, "^", ""),
                           Sub(c.text, "^", "\n  def b, do: 2\n"),
                           Sub(c.text, "^", "\n  def c, do: 3\n")),
              c.want)
        << c.name;
  }
}

TEST(ElixirMerge, DeepNestingRefusesQuickly) {
  auto start = testutil::ThreadCpuTime();
  std::string deep(100000, '[');
  EXPECT_EQ(TryAutoMerge("a.ex", deep, deep + "1", deep + "2"), std::nullopt);
  std::string blocks;
  for (int i = 0; i < 100000; ++i) blocks += "fn -> ";
  EXPECT_EQ(TryAutoMerge("a.exs", blocks, blocks + "1", blocks + "2"),
            std::nullopt);
  EXPECT_LT(testutil::ThreadCpuTime() - start, std::chrono::seconds(5));
}

}  // namespace
}  // namespace vn::merge
