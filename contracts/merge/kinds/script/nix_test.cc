/*
 * Runs small Nix texts through the merge, the validation and the lexer, and compares the outcome
 * with an exact text, an exact reason or a refusal. Most inputs are one base text with a single
 * edit on each side, so a failure points at the construct that was edited. The validation is asked
 * both on its own and after a merge that shares its scratch, and must give the same reason on both
 * roads. The rest bounds the time spent on very deep nesting and checks that tokens cut from a
 * whole text equal those of its lines lexed alone.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <tuple>

#include "contracts/merge/kinds/kinds.h"
#include "contracts/merge/kinds/script/nix_lex.h"
#include "contracts/merge/merge.h"
#include "contracts/merge/refusal_testing.h"
#include "testing/testutil/cpu_time.h"

namespace vn::merge {
namespace {

// One three-way merge: base, the two edited sides and the exact bytes wanted. The name is printed
// when the case fails.
struct NixCase {
  std::string name;
  std::string base, ours, theirs;
  std::optional<std::string> want;  // nullopt: refused
};

// Replaces the first occurrence only. When from does not occur, find gives npos and replace throws
// std::out_of_range, so an edit that no longer fits its base fails the test rather than passing
// unedited.
std::string Sub(std::string s, const std::string& from, const std::string& to) {
  s.replace(s.find(from), from.size(), to);
  return s;
}

// Holds one of each construct the cases edit: a head with a default and dots, a let block, an
// inherit list, a set over several lines and a dotted path. The edits find their place by literal
// text, spaces included, so a change here must keep those strings and keep the intended occurrence
// first.
const std::string kBase =
    "# A service.\n{ pkgs, lib ? pkgs.lib, ... }:\n"
    "let\n  name = \"web\";\n  port = 80;\nin\n"
    "{\n  inherit (pkgs) curl jq;\n\n"
    "  services = {\n    x = 1;\n    y = \"${name}\";\n  };\n\n"
    "  a.b = 1;\n}\n";

// A wanted text fixes the order as well as the content: where both sides add at one place, theirs
// comes before ours. Inherit names merge singly: from "curl jq" one side adds git and the other
// drops curl, which leaves "jq git". A refusal is wanted where the pieces cannot hold both edits,
// as when two members of a one-line set change; the same two edits merge when the members stand on
// lines of their own.
TEST(NixMerge, MergesHeadsBindingsAndNestedSets) {
  NixCase cases[] = {
      {"both add bindings at the end of the body: theirs first", kBase,
       Sub(kBase, "  a.b = 1;\n", "  a.b = 1;\n\n  c = 1;\n"),
       Sub(kBase, "  a.b = 1;\n", "  a.b = 1;\n\n  d = ./d.nix;\n"),
       Sub(kBase, "  a.b = 1;\n",
           "  a.b = 1;\n\n  d = ./d.nix;\n\n  c = 1;\n")},
      {"both edit different members of one multi-line set", kBase,
       Sub(kBase, "x = 1;", "x = 2;"), Sub(kBase, "${name}\"", "${name}-1\""),
       Sub(Sub(kBase, "x = 1;", "x = 2;"), "${name}\"", "${name}-1\"")},
      {"the same two edits in a one-line set refuse",
       "{\n  s = { x = 1; y = 2; };\n}\n", "{\n  s = { x = 3; y = 2; };\n}\n",
       "{\n  s = { x = 1; y = 4; };\n}\n", std::nullopt},
      {"one scalar changed differently on both sides", kBase,
       Sub(kBase, "port = 80;", "port = 81;"),
       Sub(kBase, "port = 80;", "port = 82;"), std::nullopt},
      {"a path and a binding below it collide", kBase,
       Sub(kBase, "  a.b = 1;\n", "  a.b = 1;\n  x.b = 1;\n"),
       Sub(kBase, "  a.b = 1;\n", "  a.b = 1;\n  x = { };\n"), std::nullopt},
      // Each side wrote its path on the line below a.b, and so they stay.
      {"sibling paths stand beside each other", kBase,
       Sub(kBase, "  a.b = 1;\n", "  a.b = 1;\n  x.b = 1;\n"),
       Sub(kBase, "  a.b = 1;\n", "  a.b = 1;\n  x.c = 2;\n"),
       Sub(kBase, "  a.b = 1;\n", "  a.b = 1;\n  x.c = 2;\n  x.b = 1;\n")},
      {"inherit lists merge name by name", kBase,
       Sub(kBase, "curl jq;", "curl jq git;"), Sub(kBase, "curl jq;", "jq;"),
       Sub(kBase, "curl jq;", "jq git;")},
      {"the head merges parameter by parameter", "{ pkgs }:\n{\n  a = 1;\n}\n",
       "{ pkgs, lib }:\n{\n  a = 1;\n}\n",
       "{ pkgs, stdenv }:\n{\n  a = 1;\n}\n",
       "{ pkgs, stdenv, lib }:\n{\n  a = 1;\n}\n"},
      {"a head over several lines is rebuilt one parameter a line",
       "{ pkgs\n, ...\n}:\n{\n  a = 1;\n}\n",
       "{ pkgs\n, lib\n, ...\n}:\n{\n  a = 1;\n}\n",
       "{ pkgs, stdenv }:\n{\n  a = 1;\n}\n",
       "{\n  pkgs,\n  stdenv,\n  lib\n}:\n{\n  a = 1;\n}\n"},
      {"a rebuilt head would drop a comment", "{ pkgs }:\n{\n  a = 1;\n}\n",
       "{ pkgs # the set\n, lib }:\n{\n  a = 1;\n}\n",
       "{ pkgs, stdenv }:\n{\n  a = 1;\n}\n", std::nullopt},
      {"a head changed on one side is taken whole, comments included", kBase,
       Sub(kBase, "... }:", "... /* all */ }:"), Sub(kBase, "x = 1;", "x = 2;"),
       Sub(Sub(kBase, "... }:", "... /* all */ }:"), "x = 1;", "x = 2;")},
      {"two bindings on one line: the keyed merge would write it twice",
       "{\n  a = 1; b = 2;\n  c = 3;\n}\n",
       "{\n  a = 1; b = 2;\n  c = 4;\n  d = 1;\n}\n",
       "{\n  a = 1; b = 2;\n  c = 5;\n  e = 1;\n}\n", std::nullopt},
      {"a comment beside the let keyword would be lost",
       "let # locals\n  a = 1;\nin\n{\n  b = a;\n}\n",
       "let # locals\n  a = 2;\nin\n{\n  b = a;\n}\n",
       "let # locals\n  a = 1;\nin\n{\n  b = a;\n  c = 1;\n}\n", std::nullopt},
      {"let on one side only", "{\n  a = 1;\n}\n",
       "let\n  x = 1;\nin\n{\n  a = x;\n}\n", "{\n  a = 1;\n  b = 2;\n}\n",
       std::nullopt},
      {"both sides turn a CRLF base to LF",
       "{\r\n  a = 1;\r\n  b = 2;\r\n}\r\n", "{\n  a = 3;\n  b = 2;\n}\n",
       "{\n  a = 1;\n  b = 4;\n}\n", "{\n  a = 3;\n  b = 4;\n}\n"},
      {"a base with mixed line endings", "{\r\n  a = 1;\n  b = 2;\r\n}\r\n",
       "{\n  a = 3;\n  b = 2;\n}\n", "{\n  a = 1;\n  b = 4;\n}\n",
       std::nullopt},
      {"a lone carriage return", "{\n  a = 1;\n}\n", "{\n  a = 1;\r}\n",
       "{\n  b = 1;\n}\n", std::nullopt},
      {"a NUL", "{\n  a = 1;\n}\n", std::string("{\n  a = \0;\n}\n", 11),
       "{\n  b = 1;\n}\n", std::nullopt},
      {"a body that is no attribute set", "with pkgs; { a = 1; }\n",
       "with pkgs; { a = 2; }\n", "with pkgs; { a = 1; b = 1; }\n",
       std::nullopt},
  };
  for (const NixCase& c : cases) {
    // Compares whole optionals, so a merge where a refusal is wanted fails just as a wrong text
    // does.
    EXPECT_EQ(TryAutoMerge("default.nix", c.base, c.ours, c.theirs), c.want)
        << c.name;
  }
}

// Each row swaps one spot of the base for a construct and names the reason the validation must
// give. The rows with an empty reason hold text that a simpler lexer would misread: a closing
// brace in a string within an antiquotation, the escapes of indented strings, paths beside
// operators and a URL with a "=" in it.
TEST(NixValidate, ReasonsAndLexerReadings) {
  const std::string syntax =
      "nix: merged output has syntax or unbalanced delimiter error";
  // An empty reason means the merged text is accepted.
  struct Case {
    std::string merged;
    std::string reason;
  } cases[] = {
      {Sub(kBase, "  a.b = 1;\n", "  a.b = 1;\n  a = { };\n"),
       "nix: duplicate attribute in merged attrset"},
      {Sub(kBase, "  port = 80;\n", "  port = 80;\n  port = 81;\n"),
       "nix: duplicate binding in let...in block"},
      {Sub(kBase, "    x = 1;\n", "    x = 1;\n    x = 2;\n"),
       "nix: duplicate attribute inside $.attr:services"},
      {Sub(kBase, "  a.b = 1;\n}\n", "  a.b = 1;\n} // { }\n"),
       "nix: merged output failed attrset syntax parse"},
      {Sub(kBase, "x = 1;", "x = \"a ${ { b = \"}\"; }.b } c\";"), ""},
      {Sub(kBase, "x = 1;", "x = ''it'''s ''${x} ''\\n'';"), ""},
      {Sub(kBase, "x = 1;", "x = \"unterminated;"), syntax},
      {Sub(kBase, "x = 1;", "x = ( ];"), syntax},
      {Sub(kBase, "x = 1;", "x = <pkgs> ++ [ ~/y /etc/conf a/b ];"), ""},
      {Sub(kBase, "x = 1;", "x = https://example.invalid/a?b=c;"), ""},
      {Sub(kBase, "x = 1;", "x = 1; /* open"), syntax},
  };
  // The sides differ from base and from each other only in a closing comment, so neither brings in
  // the duplicate or the broken syntax that a row puts into the merged text.
  const std::string ours = kBase + "# a\n", theirs = kBase + "# b\n";
  for (const Case& c : cases) {
    EXPECT_EQ(
        ValidateMerged("default.nix", kBase, ours, theirs, c.merged).reason,
        c.reason)
        << c.merged;
    // The same once the merger has read base into the merge's scratch.
    MergeScratch scratch(kBase, ours, theirs);
    // The scratch is handed on by pointer in this one input, so merge and validate must both get
    // the same object, and merge must come first.
    const MergeInput in{"default.nix", ".nix", kBase, ours, theirs, &scratch};
    // The result is dropped; the call is made for what it leaves in the scratch.
    kNixRow.merge(in);
    EXPECT_EQ(kNixRow.validate(in, c.merged).reason, c.reason)
        << "after the merger: " << c.merged;
  }
  // A duplicate base has already is none the merge gained, also when the
  // validation takes base's root as the merger read it.
  const std::string twice =
      Sub(kBase, "    x = 1;\n", "    x = 1;\n    x = 2;\n");
  // Base binds x twice inside services and the merged text keeps both, so no reason is wanted,
  // whereas the row above that adds the second x is refused.
  MergeScratch scratch(twice, ours, theirs);
  const MergeInput in{"default.nix", ".nix", twice, ours, theirs, &scratch};
  kNixRow.merge(in);
  EXPECT_EQ(kNixRow.validate(in, twice + "# c\n").reason, "");
}

// Both sides bind one name at different places of one scope below the
// root: a let inside a binding's value, a set bound in the let block, a set
// passed to a function. nix-instantiate rejects the attribute already
// defined, so both roads refuse; one name in two scopes is legal.
TEST(NixValidate, CountsEveryNestedSetAndLet) {
  // The body is a function call rather than a plain set, so the bindings under test lie in nested
  // scopes: the set bound to cfg, the argument of mkShell and the let inside shellHook.
  const std::string base =
      "{ pkgs, ... }:\nlet\n  cfg = {\n    port = 80;\n    host = \"a\";\n"
      "  };\nin\npkgs.mkShell {\n  name = \"web\";\n  shellHook = let\n"
      "    greeting = \"hi\";\n    target = \"x\";\n  in ''\n"
      "    echo ${greeting}\n  '';\n}\n";
  using testing_refusals::InsertAfter;
  // Used by two rows. Against a second mode in the same let it must be refused; against a mode in
  // cfg it must pass, since the names are counted scope by scope.
  const std::string in_let =
      InsertAfter(base, "greeting = \"hi\";\n", "    mode = 1;\n");
  // In the path row "env" is bound whole by one side and as the prefix of env.A by the other,
  // which counts as a repeat of env. The last row guards the splitting at ";": in "n = let a = 1;
  // in a;" the first ";" ends a binding of the inner let, so that a must not be counted with the
  // outer "a = 2;". The one after "with pkgs" likewise ends no binding.
  testing_refusals::ExpectRefusals(
      "shell.nix",
      {
          {"a nested let's binding twice", base, in_let,
           InsertAfter(base, "target = \"x\";\n", "    mode = 2;\n"),
           "nix: duplicate attribute \"mode\" in a set or let block"},
          {"a let-bound set's attribute twice", base,
           InsertAfter(base, "port = 80;\n", "    tls = true;\n"),
           InsertAfter(base, "host = \"a\";\n", "    tls = false;\n"),
           "nix: duplicate attribute \"tls\" in a set or let block"},
          {"a function's set argument's attribute twice", base,
           InsertAfter(base, "name = \"web\";\n", "  buildInputs = [ ];\n"),
           InsertAfter(base, "  '';\n", "  buildInputs = [ pkgs.jq ];\n"),
           "nix: duplicate attribute \"buildInputs\" in a set or let block"},
          {"a path bound whole and below", base,
           InsertAfter(base, "name = \"web\";\n", "  env = { };\n"),
           InsertAfter(base, "  '';\n", "  env.A = \"1\";\n"),
           "nix: duplicate attribute \"env\" in a set or let block"},
          {"one name in two scopes", base, in_let,
           InsertAfter(base, "host = \"a\";\n", "    mode = 2;\n"), ""},
          {"a with and a let in values", base,
           InsertAfter(base, "name = \"web\";\n",
                       "  tools = with pkgs; [ jq ];\n"),
           InsertAfter(base, "  '';\n", "  n = let a = 1; in a;\n  a = 2;\n"),
           ""},
      });
}

// The three texts strain different limits: open brackets, strings within antiquotations, and sets
// within sets that do close.
TEST(NixMerge, DeepNestingRefusesQuickly) {
  // CPU time of this thread, so that a busy machine does not fail the test.
  auto start = testutil::ThreadCpuTime();
  // The brace takes the first of the lexer's 200 bracket levels, so it gives up at the 200th "["
  // and leaves the rest unread.
  std::string deep = "{ a = " + std::string(100000, '[');
  EXPECT_EQ(TryAutoMerge("a.nix", deep, deep + "1", deep + "2"), std::nullopt);
  std::string quoted = "{ a = ";
  // Each round opens a string and an antiquotation inside it, which costs the lexer two nested
  // calls. Its depth limit stops this at the 202nd string, long before 20000 rounds could use up
  // the stack.
  for (int i = 0; i < 20000; ++i) quoted += "\"${";
  EXPECT_EQ(TryAutoMerge("a.nix", quoted, quoted + "1", quoted + "2"),
            std::nullopt);
  // These sets are balanced, so no missing bracket ends the reading; the depth limit has to.
  std::string sets = "{\n";
  for (int i = 0; i < 2000; ++i) sets += "a = {\n";
  std::string close;
  for (int i = 0; i < 2000; ++i) close += "};\n";
  EXPECT_EQ(TryAutoMerge("a.nix", sets + "x = 1;\n" + close + "}\n",
                         sets + "x = 2;\n" + close + "}\n",
                         sets + "x = 3;\n" + close + "}\n"),
            std::nullopt);
  // A wide bound, meant to catch work that grows much faster than the text, not small slowdowns.
  EXPECT_LT(testutil::ThreadCpuTime() - start, std::chrono::seconds(10));
}

// The merger reads the bindings between a bracket's lines from the tokens of
// the whole text where that reads them as lexing the lines alone does: every
// run it takes so must lex alike, and the plain runs must be taken so.
TEST(NixLexer, TokensOfARunAreThoseOfItsLines) {
  using nix_kind::NixLex;
  using nix_kind::NixToken;
  struct Case {
    std::string name, text;
    bool taken;  // the run between the first "{" and its "}" is taken
  };
  // A run is refused when a block comment opens in the gap at either end, or when its first or
  // last token lies partly or wholly outside the lines. With "{ a = 1;" the "a" starts before the
  // run does; with "x''; }" the string ends on the closing line, past the run's end. In "{\n}\n"
  // the run is empty, from and to are both 2, and an empty list is the right answer.
  const Case cases[] = {
      {"plain bindings", "{\n  a = 1;\n  b = { c = \"x\"; };\n}\n", true},
      {"nested set, strings over lines and antiquotes",
       "x: {\n  a = ''\n    ${x} ''${y}\n  '';\n  b = \"p\n q\";\n"
       "  c = {\n    d = [ 1 2 ];\n  };\n}\n",
       true},
      {"comments inside the run",
       "{\n  # c\n  a = 1; /* d\n e */\n  b = 2;\n}\n", true},
      {"a comment opens on the brace's line", "{ /* a\n */\n  a = 1;\n}\n",
       false},
      {"a comment runs into the closing line", "{\n  a = 1; /*\n */ }\n",
       false},
      {"a token after the brace on its line", "{ a = 1;\n  b = 2;\n}\n", false},
      {"a string runs into the closing line", "{\n  a = ''\n  x''; }\n", false},
      {"nothing between the lines", "{\n}\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The tokens view c.text, which lives in the array for the whole loop.
    auto t = NixLex(c.text);
    ASSERT_TRUE(t.has_value());
    const std::vector<NixToken>& toks = *t;
    int open = 0;
    while (toks[open].val != "{") ++open;
    int close = open + 1;
    // A pair of brackets bears one depth, so the first "}" at the depth of the "{" is its partner;
    // the one of a nested set lies deeper. Neither search checks for the end, so each text needs
    // such a pair.
    while (!(toks[close].val == "}" && toks[close].depth == toks[open].depth)) {
      ++close;
    }
    auto line_start = [&](int line) {
      size_t p = 0;
      for (int i = 0; i < line; ++i) p = c.text.find('\n', p) + 1;
      return p;
    };
    // The run starts on the line after the brace. As lines count from 0, this number is also that
    // of the line feeds before it, which is what the call below needs.
    const int from_line = toks[open].line + 1;
    const size_t from = line_start(from_line);
    const size_t to = line_start(toks[close].line);
    // The brace bears the depth outside it, so the nesting at the start of the run is one more.
    auto kept = nix_kind::NixTokensOfRun(c.text, toks, open + 1, close, from,
                                         to, from_line, toks[open].depth + 1);
    EXPECT_EQ(kept.has_value(), c.taken);
    if (!kept) continue;
    // Lexes the same bytes with no context, so its offsets, lines and depths start from 0; the
    // kept tokens must have been shifted to match.
    auto alone = NixLex(std::string_view(c.text).substr(from, to - from));
    ASSERT_TRUE(alone.has_value());
    // An assertion that ends the test, as the loop below indexes both lists by one count.
    ASSERT_EQ(kept->size(), alone->size());
    for (size_t i = 0; i < kept->size(); ++i) {
      const NixToken &k = (*kept)[i], &a = (*alone)[i];
      // Every field is compared, val by its bytes, so a forgotten shift of start, end, line or
      // depth shows up at the first token it touches.
      EXPECT_EQ(std::tie(k.kind, k.val, k.start, k.end, k.line, k.depth),
                std::tie(a.kind, a.val, a.start, a.end, a.line, a.depth))
          << "token " << i;
    }
  }
}

}  // namespace
}  // namespace vn::merge
