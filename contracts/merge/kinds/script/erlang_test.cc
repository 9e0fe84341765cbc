#include <gtest/gtest.h>

#include <chrono>

#include "contracts/merge/merge.h"
#include "contracts/merge/refusal_testing.h"
#include "testing/testutil/cpu_time.h"

namespace vn::merge {
namespace {

struct ErlCase {
  std::string name;
  std::string base, ours, theirs;
  std::optional<std::string> want;  // nullopt: refused
};

std::string Sub(std::string s, const std::string& from, const std::string& to) {
  s.replace(s.find(from), from.size(), to);
  return s;
}

const std::string kBase =
    "-module(m).\n\n-include_lib(\"kernel/include/file.hrl\").\n\n"
    "-export([a/0]).\n\n-spec a() -> ok.\na() ->\n    ok.\n\n"
    "b(X) ->\n    X.\n";

TEST(ErlangMerge, MergesDirectivesFunctionsAndExports) {
  ErlCase cases[] = {
      {"both add functions after the same one", kBase,
       Sub(kBase, "    ok.\n", "    ok.\n\nc() -> c.\n"),
       Sub(kBase, "    ok.\n", "    ok.\n\nd() -> d.\n"),
       Sub(kBase, "    ok.\n", "    ok.\n\nd() -> d.\n\nc() -> c.\n")},
      {"both edit different functions", kBase,
       Sub(kBase, "    ok.", "    yes."), Sub(kBase, "    X.", "    X + 1."),
       Sub(Sub(kBase, "    ok.", "    yes."), "    X.", "    X + 1.")},
      {"both extend the export list: entry by entry", kBase,
       Sub(Sub(kBase, "[a/0]", "[a/0, c/2]"), "    X.", "    X + 1."),
       Sub(Sub(kBase, "[a/0]", "[a/0, b/1]"), "    ok.", "    yes."),
       Sub(Sub(Sub(kBase, "[a/0]", "[a/0, b/1, c/2]"), "    ok.", "    yes."),
           "    X.", "    X + 1.")},
      {"both extend the directive block", kBase,
       Sub(kBase, "file.hrl\").\n", "file.hrl\").\n-include(\"a.hrl\").\n"),
       Sub(kBase, "file.hrl\").\n", "file.hrl\").\n-include(\"b.hrl\").\n"),
       Sub(kBase, "file.hrl\").\n",
           "file.hrl\").\n-include(\"b.hrl\").\n-include(\"a.hrl\").\n")},
      {"one function changed differently on both sides", kBase,
       Sub(kBase, "    X.", "    X + 1."), Sub(kBase, "    X.", "    X + 2."),
       std::nullopt},
      {"a type changed differently on both sides",
       "-type t() :: integer().\n\na() -> 1.\n\nb() -> 2.\n",
       "-type t() :: atom().\n\na() -> 3.\n\nb() -> 2.\n",
       "-type t() :: float().\n\na() -> 1.\n\nb() -> 4.\n", std::nullopt},
      {"conditional compilation on one side", "a() -> 1.\n",
       "-ifdef(X).\na() -> 1.\n-endif.\n", "a() -> 2.\n", std::nullopt},
      {"two forms on one line", "a() -> 1. b() -> 2.\n\nc() -> 3.\n",
       "a() -> 1. b() -> 2.\n\nc() -> 4.\n\nd() -> 1.\n",
       "a() -> 1. b() -> 2.\n\nc() -> 5.\n\ne() -> 1.\n", std::nullopt},
      {"both sides turn a CRLF base to LF", "a() -> 1.\r\n\r\nb() -> 2.\r\n",
       "a() -> 3.\n\nb() -> 2.\n", "a() -> 1.\n\nb() -> 4.\n",
       "a() -> 3.\n\nb() -> 4.\n"},
      {"a lone carriage return", "a() -> 1.\n", "a() -> 2.\r", "b() -> 1.\n",
       std::nullopt},
      {"a NUL", "a() -> 1.\n", std::string("a() -> \0.\n", 10), "b() -> 1.\n",
       std::nullopt},
  };
  for (const ErlCase& c : cases) {
    EXPECT_EQ(TryAutoMerge("src/m.erl", c.base, c.ours, c.theirs), c.want)
        << c.name;
  }
}

TEST(ErlangValidate, Reasons) {
  const std::string base = "-export([a/0]).\n\na() -> 1.\n";
  struct Case {
    std::string merged;
    std::string reason;
  } cases[] = {
      {"-export([a/0]).\n-export([a/0]).\n\na() -> 1.\n",
       "erlang: duplicate function export in -export([...])"},
      {"-export([a/0]).\n\na() -> 1.\n\na() -> 2.\n",
       "erlang: duplicate definition \"fn:a/0\""},
      {"-export([a/0]).\n\na() -> (1.\n",
       "erlang: merged output has syntax or unbalanced delimiter error"},
      {"-export([a/0]).\n\na() -> 1\n",
       "erlang: merged output failed "
       "structural parse"},
      // Conditional compilation hides nothing from the count.
      {"-ifdef(X).\na() -> 1.\na() -> 1.\n-endif.\n",
       "erlang: duplicate definition \"fn:a/0\""},
      {"-export([a/0]).\n\n-ifdef(TEST).\nt() -> ok.\n-endif.\n\na() -> 1."
       "\n\na() -> 2.\n",
       "erlang: duplicate definition \"fn:a/0\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ValidateMerged("m.erl", base, base + "b() -> 1.\n",
                             base + "c() -> 1.\n", c.merged)
                  .reason,
              c.reason)
        << c.merged;
  }
}

TEST(ErlangMerge, DeepNestingRefusesQuickly) {
  auto start = testutil::ThreadCpuTime();
  std::string deep = "a() -> " + std::string(100000, '{');
  EXPECT_EQ(TryAutoMerge("a.erl", deep, deep + "1", deep + "2"), std::nullopt);
  EXPECT_LT(testutil::ThreadCpuTime() - start, std::chrono::seconds(5));
}

// Both sides add a type of one name and arity at different places: erlc
// rejects the type defined twice, so both roads refuse; two arities are two
// types.
TEST(ErlangValidate, CountsTypes) {
  const std::string base =
      "-module(m).\n-export([f/0]).\n\n-type a() :: atom().\n\n"
      "f() -> ok.\n";
  using testing_refusals::InsertAfter;
  testing_refusals::ExpectRefusals(
      "m.erl", {
                   {"a type of one name after a() and after f()", base,
                    InsertAfter(base, "-type a() :: atom().\n",
                                "-type k() :: atom().\n"),
                    base + "\n-opaque k() :: integer().\n",
                    "erlang: duplicate definition \"type:k/0\""},
                   {"types of one name and two arities", base,
                    InsertAfter(base, "-type a() :: atom().\n",
                                "-type k() :: atom().\n"),
                    base + "\n-type k(A) :: [A].\n", ""},
               });
}

// Both sides add a field of one name to one record at different places:
// erlc rejects the field defined twice, so both roads refuse; fields alike
// in two records are legal. The module around is read whole (else nothing
// in it is counted) where a function's guard is a sequence ("when X == [];
// X == all"), where its clauses match binaries, whose commas part
// segments, not arguments, and where one clause quotes the function's name
// ('k' is k); a record a macro names is counted under the macro.
TEST(ErlangValidate, CountsRecordFields) {
  const std::string base =
      "-module(m).\n-export([f/0]).\n\n-record(point, {\n    x = 0,\n"
      "    y :: integer(),\n    w\n}).\n\n-record(size, {w, h}).\n\nf() -> "
      "ok.\n";
  using testing_refusals::InsertAfter;
  auto twice = [&](const std::string& name, const std::string& text,
                   const std::string& record = "point") {
    return testing_refusals::RefusalCase{
        name, text, InsertAfter(text, "x = 0,\n", "    z = 1,\n"),
        InsertAfter(text, "y :: integer(),\n", "    z :: atom(),\n"),
        "erlang: duplicate definition \"record:" + record + ".z\""};
  };
  std::string by_macro = base;
  by_macro.replace(by_macro.find("-record(point"), 13, "-record(?TAG");
  by_macro.insert(by_macro.find("\n\n") + 1, "-define(TAG, point).\n");
  testing_refusals::ExpectRefusals(
      "m.erl",
      {
          twice("a field of one name after x and after y", base),
          twice("beside a guard sequence",
                base + "\ng(X) when\n      X == []; X == all ->\n    X;\n"
                       "g(_) -> no.\n"),
          twice("beside clauses matching binaries",
                base + "\nh(<<A>>) -> A;\nh(<<_, R/binary>>) -> R.\n"),
          twice("beside clauses that quote their name in one",
                base + "\n'k'(1) -> a;\nk(_) -> b.\n"),
          twice("in a record a macro names", by_macro, "?TAG"),
          {"fields alike in two records", base,
           InsertAfter(base, "x = 0,\n", "    d = 1,\n"),
           InsertAfter(base, "{w, h", ", d"), ""},
      });
}

// Both sides add a function of one name at different places of a module
// erlc takes: both roads refuse where the reader reads the module whole,
// past a macro whose body leaves a bracket open (a branch not compiled may
// hold one) and a function whose clauses a macro writes; a module it cannot
// read (a maybe expression) leaves the names uncounted, so the line merge's
// answer is not vouched for. Conditional compilation compiles one branch of
// each conditional: a name in two branches of one is defined once, and one
// twice in a branch is twice.
TEST(ErlangValidate, ReadsConditionalsAndMacroClauses) {
  const std::string head = "-module(m).\n-export([a/0]).\n\n";
  const std::string tail = "a() -> 1.\n\nb() -> 2.\n";
  auto twice = [&](const std::string& name, const std::string& middle,
                   const std::string& reason) {
    const std::string base = head + middle + tail;
    return testing_refusals::RefusalCase{
        name, base,
        testing_refusals::InsertAfter(base, "a() -> 1.\n", "\nc() -> 3.\n"),
        base + "\nc() -> 4.\n", reason};
  };
  constexpr char kTwice[] = "erlang: duplicate definition \"fn:c/0\"";
  const std::string branches =
      head +
      "-ifdef(debug).\nlog(X) -> X.\n-else.\nlog(_) -> ok.\n-endif.\n\n" + tail;
  using testing_refusals::InsertAfter;
  testing_refusals::ExpectRefusals(
      "m.erl",
      {
          twice("beside a macro whose body leaves a bracket open",
                "-ifdef(debug).\n-define(status, ;status -> show(S), "
                "loop(S).\n-else.\n-define(status, ).\n-endif.\n\n",
                kTwice),
          twice("beside clauses a macro writes",
                "-define(FIELDS(T), fields(T) -> T).\n\nfields(x) -> [];\n"
                "?FIELDS(y).\n\n",
                kTwice),
          twice("beside a maybe expression",
                "-feature(maybe_expr, enable).\n\nm() ->\n    maybe\n"
                "        ok ?= a()\n    end.\n\n",
                "erlang: the base does not parse, so the merged text cannot "
                "be checked"),
          {"one name added in both branches of one conditional", branches,
           InsertAfter(branches, "log(X) -> X.\n", "c() -> 1.\n"),
           InsertAfter(branches, "log(_) -> ok.\n", "c() -> 2.\n"), ""},
          {"one name added twice in one branch", branches,
           InsertAfter(branches, "-ifdef(debug).\n", "c() -> 1.\n"),
           InsertAfter(branches, "log(X) -> X.\n", "c() -> 2.\n"), kTwice},
      });
}

}  // namespace
}  // namespace vn::merge
