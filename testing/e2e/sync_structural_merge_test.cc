// `vn sync` end to end over files that the structural mergers of Erlang,
// Kotlin, Scala, devicetree, PHP, shell, Go, go.mod, MATLAB, TS/JS, Rust, JSON
// and Haskell take: a local edit and a landed one that the line merge joins
// wrongly are either merged by structure, right (each side's text as that side
// wrote it, a here-document whole, the line ends of the side that changed them,
// lines neither side touched as base has them, blank lines between them
// included), or left a conflict that the sync refuses without changing
// anything (a side whose whole change is layout, which the merge would undo).
// A file past the structural merge's bound is merged by lines, and the
// report says so.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "testing/e2e/workspace_fixture.h"

namespace vn::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class SyncStructuralMergeTest : public WorkspaceFixture {};

// One merge to try: base is landed before the workspace is made, local is written into the
// workspace and remote is landed after it. The cases share one workspace and one sync, so file
// must differ from case to case. The refusal message is searched for the path as a plain
// substring, so a mergeable file must not be named as the beginning of a refused one either. name
// serves only the failure output.
struct Triple {
  std::string name, file, base, local, remote;
  std::optional<std::string> want;  // nullopt: the sync refuses
};

// Puts add right before the first place where at occurs, so Insert(toml, "[b]", "p = 1\n") sets
// the key on a line of its own above the second table. The text of at must occur in s: otherwise
// find gives npos and insert throws std::out_of_range. An anchor that begins with a newline, as
// "\nf =" does, puts the addition above the blank line before that text instead of below it.
std::string Insert(std::string s, const std::string& at,
                   const std::string& add) {
  s.insert(s.find(at), add);
  return s;
}

// Runs the cases through two syncs of one workspace. The first meets the refused cases too and
// must change no file; the second runs after those files have been set to the landed text, and
// must merge the rest to the exact bytes of want. Comparing whole files is what catches a lost
// blank line, a changed line end or a reprinted neighbour.
TEST_F(SyncStructuralMergeTest, MergesRightOrRefuses) {
  // Local adds g() -> 10 below the -endif and remote adds g() -> 20 above the -ifdef. The two
  // insertions touch different places, so joining them by lines would define g/0 twice.
  const std::string erl_cond =
      "-module(m).\n-export([f/0]).\n\nf() -> 1.\n\n-ifdef(TEST).\n"
      "t() -> ok.\n-endif.\n\nh() -> 2.\n";
  // The text init([]) -> stands in the -spec as well as in the function. The cases search for it
  // with the newline after the arrow, which only the function's head has, so both additions land
  // between the -spec and the function it describes.
  const std::string erl_spec =
      "-module(m).\n-export([init/1]).\n\n-spec init([]) -> ok.\n"
      "init([]) ->\n    ok.\n";
  const std::string kt_alias =
      "typealias M = Map<String, Int>\n\nclass C {\n    fun a() = 1\n\n"
      "    fun b() = 2\n}\n";
  // Both sides insert between the doc comment and fun old, so in either side's own text "Old."
  // already stands above the new function and no longer above old.
  const std::string kt_doc =
      "package p\n\nclass C {\n    /** Old. */\n    fun old() = 1\n}\n";
  const std::string scala_import =
      "object O {\n  import scala.util.Try\n\n  def a = 1\n\n  def b = 2\n}\n";
  const std::string scala_rel =
      "import scala.collection.mutable\nimport mutable.ArrayBuffer\n\n"
      "object R {\n  def a = 1\n}\n";
  // The class is the last thing in the file, so the case appends fields by plain concatenation.
  // With theirs first, t: int = 2 would stand before o: int, and a dataclass rejects a field
  // without a default after one that has a default. With ours first, the remote's second
  // positional argument would become o instead of t.
  const std::string point =
      "from dataclasses import dataclass\n\n\n@dataclass\nclass P:\n"
      "    x: int\n";
  // Static initialisers run in the order of the text. Local's B = A * 2 is 2 while A is 1; with
  // the landed block that sets A to 5 placed before it, B would become 10.
  const std::string statics =
      "class S {\n  static int A = 1;\n\n  static int f() {\n"
      "    return A;\n  }\n}\n";
  const std::string uapi =
      "#ifndef _A_H\n#define _A_H\n#include <linux/types.h>\n\n"
      "struct a {\n\t__u16\tv;\n};\n\n#include <linux/ioctl.h>\n\n"
      "#endif\n";
  const std::string scala_self =
      "trait T { self: B =>\n  def a = 1\n\n  def b = 2\n}\n";
  // The two empty lines after the opening of the here-document are part of what cat prints, so
  // treating them as spacing between functions would change the script's output.
  const std::string heredoc =
      "first() {\n  :\n}\n\ncat <<'EOF' >&2\n\n\nusage: b\nEOF\n\n"
      "last() {\n  :\n}\n";
  // The closing blank line belongs to the addition. Inserted before last(), one or both of these
  // functions leave exactly one empty line between neighbours, so want can be built by joining the
  // strings.
  const std::string ours_fn = "ours() {\n  :\n}\n\n";
  const std::string theirs_fn = "theirs() {\n  :\n}\n\n";
  // These functions have no closing end, so the first one stops only where the next function line
  // begins. The case adds one statement to each body and expects both to stay in their own
  // function.
  const std::string noend =
      "function a = f(x)\n  a = x;\n\nfunction b = g(x)\n  b = -x;\n";
  // The expected text sets local's direct requirement above the indirect line, although local
  // wrote it below; the landed exclude stays last.
  const std::string gomod =
      "module m\n\ngo 1.20\n\nrequire x.org/i v1.0.0 // indirect\n";
  // Local changes echo 1 to echo 3 and keeps CR LF, while remote changes echo 2 to echo 4 and
  // turns the whole file to LF. Only remote changed the line ends, so the result has both edits
  // with LF throughout, including on the line that local wrote with CR LF.
  const std::string crlf =
      "a() {\r\n  echo 1\r\n}\r\n\r\nb() {\r\n  echo 2\r\n}\r\n";
  // Local only widens the indent from two to four spaces, while remote changes b from 2 to 3.
  // Taking remote's value in the old layout would silently drop the whole local change, so a
  // refusal is expected.
  const std::string conf = "{\n  \"a\": 1,\n  \"b\": 2\n}\n";
  // The extra spaces before the second opening brace line it up with the one above. They make
  // sense only while the two one-line functions are kept as a group, and the comparison fails if a
  // merge prints either of them again on its own.
  const std::string go_group =
      "package m\n\nfunc (c *ctx) setsigpc(x uint64) { c.set_pc(x) }\n"
      "func (c *ctx) sigsp() uintptr    { return uintptr(c.sp()) }\n\n"
      "func F() {\n\tprintln(1)\n}\n";
  const std::string dts =
      "/ {\n\tmux@75 { /* u23 */\n\t\treg = <0x75>;\n\t\ti2c@0 {\n"
      "\t\t\treg = <0>;\n\t\t\ta@40 {\n\t\t\t\treg = <0x40>;\n\t\t\t};\n"
      "\t\t\tb@41 {\n\t\t\t\treg = <0x41>;\n\t\t\t};\n\t\t};\n"
      "\t\ti2c@1 {\n\t\t\treg = <1>;\n\t\t};\n\t};\n};\n";
  const std::string php =
      "<?php\n\nfinal class Account\n{\n    private int $a = 0;\n\n"
      "    public function f(): int\n    {\n        return 1;\n    }\n}\n";
  const std::string php_g =
      "\n    public function g(): int\n    {\n        return 2;\n    }\n";
  const std::string php_h =
      "\n    public function h(): int\n    {\n        return 3;\n    }\n";
  // Adds a member at the end of a type whose closing brace is the last one in the text: rfind
  // takes that brace and not the one that closes the last method. An addition that needs a blank
  // line above it must bring its own, as the PHP methods do and the TypeScript and Rust ones do
  // not.
  auto at_close = [](std::string s, const std::string& add) {
    s.insert(s.rfind("}\n"), add);
    return s;
  };
  // The text ends with an empty line after z, and the expected result must still end with it.
  const std::string kt_end = "package a\n\nfun a() = 1\n\nfun z() = 0\n\n";
  // This and the next string declare the same d with different bodies, 4 and 5. The case puts one
  // before a and the other before b, so a merge by lines could keep both and leave the class with
  // two functions of one signature.
  const std::string d4 = "    fun d(): Int {\n        return 4\n    }\n\n";
  const std::string d5 = "    fun d(): Int {\n        return 5\n    }\n\n";
  const std::string toml = "[a]\nx = 1\n[b]\ny = 1\n";
  const std::string rb =
      "# frozen_string_literal: true\n##\n# A rule.\nclass R\n  def a\n"
      "    1\n  end\nend\n";
  // Does for Ruby what at_close does for braces: the last "end\n" is the one that closes the
  // class, since the method's own end comes earlier.
  auto at_end = [](std::string s, const std::string& add) {
    s.insert(s.rfind("end\n"), add);
    return s;
  };
  const std::string rb_b = "\n  def b\n  end\n";
  const std::string rb_c = "\n  def c\n  end\n";
  // The two empty lines below the licence are there to be kept: neither side touches them, and a
  // layout that allows one blank line between parts would drop one.
  const std::string cm = "# Licence.\n\n\ninclude(X)\n\nset(A 1)\n";
  const std::string cm_a = "\nfunction(a)\nendfunction()\n";
  const std::string cm_b = "\nfunction(b)\nendfunction()\n";
  const std::string page =
      "<!DOCTYPE html><html><head><title>t</title></head>\n<body>\n"
      "<p id=\"a\">1</p>\n</body></html>\n";
  const std::string p_b = "<p id=\"b\">2</p>\n";
  const std::string p_c = "<p id=\"c\">3</p>\n";
  const std::string cjs =
      "const fs = require('fs');\n\nfunction a(x) {\n"
      "  return fs.readFileSync(x);\n}\n\nmodule.exports = { a };\n";
  // The leading newline gives the blank line needed when the function is appended to a file. Where
  // the place of insertion already follows a blank line, as in server.js, the case drops it with
  // substr(1) and adds a newline at the end instead.
  const std::string fn_o = "\nfunction o() {\n  return 1;\n}\n";
  const std::string fn_t = "\nfunction t() {\n  return 2;\n}\n";
  // Express runs middleware in the order of the app.use calls, so two added calls at one place are
  // left as a conflict. A function declaration is hoisted in JavaScript, so a landed function may
  // be set above local's app.use without changing what runs.
  const std::string app =
      "const app = require('express')();\n\napp.use(a);\n\n"
      "app.listen(3000);\n";
  // The methods have no blank line between them, and the added ones must be joined just as
  // closely: i and then h, with nothing set between.
  const std::string cls =
      "class A {\n  f() {\n    return 1;\n  }\n  g() {\n    return 2;\n"
      "  }\n}\n";
  const std::string m_h = "  h() {\n    return 3;\n  }\n";
  const std::string m_i = "  i() {\n    return 4;\n  }\n";
  const std::string imp =
      "impl A {\n    fn f() {\n        1;\n    }\n    fn g() {\n        2;\n"
      "    }\n}\n";
  const std::string fn_h = "    fn h() {\n        3;\n    }\n";
  const std::string fn_i = "    fn i() {\n        4;\n    }\n";
  // The local side both splits the imports with a blank line and adds C below B. The expected text
  // keeps that split, with the landed D before C in the second group.
  const std::string hs = "module M where\nimport A\nimport B\n\nf = 1\n";
  const std::string sol_imports =
      "pragma solidity ^0.8.0;\nimport \"a.sol\";\nimport \"b.sol\";\n\n"
      "contract C {}\n";
  const Triple cases[] = {
      {"functions both append after module.exports", "lib.js", cjs, cjs + fn_o,
       cjs + fn_t, cjs + fn_t + fn_o},
      {"functions both append below a section's comment", "notes.js",
       cjs + "\n// Helpers.\n", cjs + "\n// Helpers.\n" + fn_o,
       cjs + "\n// Helpers.\n" + fn_t, cjs + "\n// Helpers.\n" + fn_t + fn_o},
      {"a statement and a function both add at one place", "server.js", app,
       Insert(app, "app.listen", "app.use(b);\n\n"),
       Insert(app, "app.listen", fn_t.substr(1) + "\n"),
       Insert(app, "app.listen", fn_t.substr(1) + "\napp.use(b);\n\n")},
      // Which of the two runs first is for the user to say.
      {"statements both add at one place", "main.js", app,
       Insert(app, "app.listen", "app.use(b);\n\n"),
       Insert(app, "app.listen", "app.use(c);\n\n"), std::nullopt},
      {"a function both add around conditional compilation", "m.erl", erl_cond,
       Insert(erl_cond, "h() ->", "g() -> 10.\n\n"),
       Insert(erl_cond, "-ifdef", "g() -> 20.\n\n"), std::nullopt},
      // Both insertions would be written above the -spec, away from where
      // the sides put them.
      {"functions both insert under a -spec", "s.erl", erl_spec,
       Insert(erl_spec, "init([]) ->\n", "a() -> 1.\n\n"),
       Insert(erl_spec, "init([]) ->\n", "b() -> 2.\n\n"), std::nullopt},
      {"a method both add below a type alias", "A.kt", kt_alias,
       Insert(kt_alias, "    fun a", d4), Insert(kt_alias, "    fun b", d5),
       std::nullopt},
      {"methods both insert under a doc comment", "D.kt", kt_doc,
       Insert(kt_doc, "    fun old", "    fun a() = 2\n\n"),
       Insert(kt_doc, "    fun old", "    fun b() = 3\n\n"), std::nullopt},
      {"a method both add after an import in an object", "O.scala",
       scala_import, Insert(scala_import, "  def a", "  def d = 4\n\n"),
       Insert(scala_import, "  def b", "  def d = 5\n\n"), std::nullopt},
      // Sorted, the relative import would move above the one it builds on.
      {"imports both add below a relative import", "R.scala", scala_rel,
       Insert(scala_rel, "\nobject", "import scala.util.Try\n"),
       Insert(scala_rel, "\nobject", "import java.io.File\n"),
       Insert(scala_rel, "\nobject",
              "import java.io.File\nimport scala.util.Try\n")},
      // Either order of the two fields changes a side's constructor.
      {"fields both append to a dataclass", "point.py", point,
       point + "    o: int\n", point + "    t: int = 2\n", std::nullopt},
      // Theirs' block would run first and change ours' B.
      {"initialisers both add below one static field", "S.java", statics,
       Insert(statics, "\n  static int f", "  static int B = A * 2;\n"),
       Insert(statics, "\n  static int f", "  static {\n    A = 5;\n  }\n"),
       std::nullopt},
      {"an empty file both fill with CR LF lines", "pkg/__init__.py", "",
       "def a():\r\n    return 1\r\n", "def b():\r\n    return 2\r\n",
       "def b():\r\n    return 2\r\n\r\n\r\ndef a():\r\n    return 1\r\n"},
      // The header does not split (an include below a struct); its line
      // merge is clean and is checked token by token.
      {"a header both edit at its two ends", "a.h", uapi, uapi + "int local;\n",
       "/* remote */\n" + uapi, "/* remote */\n" + uapi + "int local;\n"},
      {"a method both add in a trait with a self-type", "T.scala", scala_self,
       Insert(scala_self, "  def a", "  def d = 4\n\n"),
       Insert(scala_self, "  def b", "  def d = 5\n\n"), std::nullopt},
      {"both add a function after a here-document", "usage.sh", heredoc,
       Insert(heredoc, "last()", ours_fn), Insert(heredoc, "last()", theirs_fn),
       Insert(heredoc, "last()", theirs_fn + ours_fn)},
      {"a CRLF script the remote turns to LF", "crlf.sh", crlf,
       "a() {\r\n  echo 3\r\n}\r\n\r\nb() {\r\n  echo 2\r\n}\r\n",
       "a() {\n  echo 1\n}\n\nb() {\n  echo 4\n}\n",
       "a() {\n  echo 3\n}\n\nb() {\n  echo 4\n}\n"},
      {"both add a function below one-line functions aligned as a group",
       "sig.go", go_group, go_group + "\nfunc A() {}\n",
       go_group + "\nfunc B() {}\n",
       go_group + "\nfunc B() {}\n\nfunc A() {}\n"},
      // Both change a node two levels below one whose "{" carries a
      // comment: the nodes neither side touched keep their depth, their
      // blank lines and that comment's place.
      {"a property both add deep in a devicetree node", "board.dts", dts,
       Insert(dts, "\t\t\tb@41", "\t\t\tp = <1>;\n"),
       Insert(dts, "\t\t\tb@41", "\t\t\tq = <2>;\n"),
       Insert(dts, "\t\t\tb@41", "\t\t\tq = <2>;\n\t\t\tp = <1>;\n")},
      {"a method both add to a class whose brace has a line of its own",
       "Account.php", php, at_close(php, php_g), at_close(php, php_h),
       at_close(php, php_h + php_g)},
      {"a function both add to a file that ends with an empty line", "E.kt",
       kt_end, Insert(kt_end, "fun z", "fun b() = 2\n\n"),
       Insert(kt_end, "fun z", "fun c() = 3\n\n"),
       Insert(kt_end, "fun z", "fun c() = 3\n\nfun b() = 2\n\n")},
      {"keys both add to a TOML table set right above the next one",
       "Cargo.toml", toml, Insert(toml, "[b]", "p = 1\n"),
       Insert(toml, "[b]", "q = 2\n"), Insert(toml, "[b]", "q = 2\np = 1\n")},
      {"methods both add to a class right below a magic comment", "r.rb", rb,
       at_end(rb, rb_b), at_end(rb, rb_c), at_end(rb, rb_c + rb_b)},
      {"functions both add below a licence two empty lines above the rest",
       "CMakeLists.txt", cm, cm + cm_a, cm + cm_b, cm + cm_b + cm_a},
      {"paragraphs both add to a page whose elements share a line",
       "index.html", page, Insert(page, "</body>", p_b),
       Insert(page, "</body>", p_c), Insert(page, "</body>", p_c + p_b)},
      {"methods both append to a class written close", "a.ts", cls,
       at_close(cls, m_h), at_close(cls, m_i), at_close(cls, m_i + m_h)},
      {"a blank line the local side sets below an impl's opener", "a.rs", imp,
       Insert(at_close(imp, fn_h), "    fn f", "\n"), at_close(imp, fn_i),
       Insert(at_close(imp, fn_i + fn_h), "    fn f", "\n")},
      {"a minified JSON object both change", "min.json",
       "{\"a\":1,\"b\":2,\"c\":3}\n", "{\"a\":1,\"b\":2,\"c\":4}\n",
       "{\"a\":0,\"b\":2,\"c\":3}\n", "{\"a\":0,\"b\":2,\"c\":4}\n"},
      // The import merge writes the imports again with the local blank line.
      {"a blank line the local side sets among imports", "M.hs", hs,
       Insert(Insert(hs, "import B", "\n"), "\nf =", "import C\n"),
       Insert(hs, "\nf =", "import D\n"),
       "module M where\nimport A\n\nimport B\nimport D\nimport C\n\nf = 1\n"},
      {"declarations both add above a form feed line", "pages.c",
       "int a;\n\f\nint b;\n", "int a;\nint x;\n\f\nint b;\n",
       "int a;\nint y;\n\f\nint b;\n", "int a;\nint y;\nint x;\n\f\nint b;\n"},
      {"a use with a comment after it beside a landed use", "src/uses.rs",
       "use a::b;\n\nfn main() {}\n",
       "use a::b;\nuse e::f; // keep\n\nfn main() {}\n",
       "use a::b;\nuse g::h;\n\nfn main() {}\n", std::nullopt},
      {"a blank line the local side sets below a JSON object's opener",
       "top.json", "{\n  \"a\": 1\n}\n", "{\n\n  \"c\": 3,\n  \"a\": 1\n}\n",
       "{\n  \"d\": 4,\n  \"a\": 1\n}\n", std::nullopt},
      // The use and import merges keep the local side's blank line.
      {"a blank line the local side sets below a Fortran use", "imp.f90",
       "module imp\n  use a\ncontains\nend module imp\n",
       "module imp\n  use a\n\n  use b\ncontains\nend module imp\n",
       "module imp\n  use a\n  use c\ncontains\nend module imp\n",
       "module imp\n  use a\n  use c\n\n  use b\ncontains\nend module imp\n"},
      {"a blank line the local side sets among Solidity imports", "Imp.sol",
       sol_imports,
       Insert(Insert(sol_imports, "import \"b", "\n"), "\ncontract",
              "import \"c.sol\";\n"),
       Insert(sol_imports, "\ncontract", "import \"d.sol\";\n"),
       "pragma solidity ^0.8.0;\nimport \"a.sol\";\n\nimport \"b.sol\";\n"
       "import \"d.sol\";\nimport \"c.sol\";\n\ncontract C {}\n"},
      // The comment would stand below the root table's keys, telling of
      // none of them.
      {"a comment the landed side adds below a table the local side deletes",
       "settings.toml", "v = 1\n\n[b]\ny = 2\n", "v = 1\n",
       "v = 1\n\n[b]\ny = 2\n# about b\n", std::nullopt},
      {"a requirement the local side adds beside a one-line indirect one",
       "go.mod", gomod, gomod + "\nrequire x.org/o v1.0.0\n",
       gomod + "\nexclude x.org/t v0.1.0\n",
       "module m\n\ngo 1.20\n\nrequire x.org/o v1.0.0\n\n"
       "require x.org/i v1.0.0 // indirect\n\nexclude x.org/t v0.1.0\n"},
      {"functions without end both sides edit", "noend.m", noend,
       Insert(noend, "  a = x;", "  a = 2 * x;\n"),
       Insert(noend, "  b = -x;", "  b = 0;\n"),
       Insert(Insert(noend, "  a = x;", "  a = 2 * x;\n"), "  b = -x;",
              "  b = 0;\n")},
      {"a JSON file the local side only re-indents", "conf.json", conf,
       "{\n    \"a\": 1,\n    \"b\": 2\n}\n", "{\n  \"a\": 1,\n  \"b\": 3\n}\n",
       std::nullopt},
  };
  // Both maps start as null and turn into objects when the first path is assigned.
  json base, remote;
  for (const Triple& c : cases) {
    base["/acme/web/" + c.file] = c.base;
    remote["/acme/web/" + c.file] = c.remote;
  }
  ASSERT_NO_FATAL_FAILURE(Land(base));
  // The workspace has to be made between the two landings. Made after the second, it would start
  // from the remote text and there would be no landed change to merge.
  RunResult init = box_.Vn({"init", "acme/web", "ws"});
  ASSERT_TRUE(Succeeded(init)) << Describe(init);
  // Each file syncs on its own: a conflict refuses the whole sync.
  for (const Triple& c : cases) {
    box_.WriteFile(box_.work() / "ws/acme/web" / c.file, c.local);
  }
  ASSERT_NO_FATAL_FAILURE(Land(remote));
  RunResult r = box_.Vn({"sync", "--json"}, {.cwd = "ws"});
  // One conflicted file is enough to refuse the whole sync, so this exit code covers the mergeable
  // files as well; they are merged only in the second run.
  EXPECT_TRUE(ExitedWith(r, 1)) << Describe(r);
  EXPECT_EQ(ErrorJSON(r)["code"], "sync_needs_changeset") << Describe(r);
  std::string message = ErrorJSON(r)["message"];
  for (const Triple& c : cases) {
    // !c.want is true just for a case that expects a refusal, so the check works both ways: a
    // refused path must be named in the message, and a mergeable one must not be.
    EXPECT_EQ(message.find("/acme/web/" + c.file) != std::string::npos, !c.want)
        << c.name << ": " << message;
    // Holds for the mergeable files too: a sync that wrote some of its merges before it refused
    // would fail here.
    EXPECT_EQ(Read(c.file), c.local) << c.name;
  }
  // With the conflicted files set back, the rest merges by structure.
  for (const Triple& c : cases) {
    if (!c.want) {
      // With the landed text in place, the local and remote sides are equal and nothing is left to
      // conflict. The other files keep their local edits for the second sync.
      box_.WriteFile(box_.work() / "ws/acme/web" / c.file, c.remote);
    }
  }
  RunResult again = box_.Vn({"sync", "--json"}, {.cwd = "ws"});
  ASSERT_TRUE(Succeeded(again)) << Describe(again);
  EXPECT_EQ(OutputJSON(again)["conflict_count"], 0);
  for (const Triple& c : cases) {
    if (c.want) {
      EXPECT_EQ(Read(c.file), *c.want) << c.name;
    }
  }
}

// A file past the structural merge's bound goes to the line merge alone, and
// the report says why for that path: a file over the JSON size (512 KiB) and
// one nested too deep, each edited by both sides at lines apart, merge by
// lines.
TEST_F(SyncStructuralMergeTest, FilesPastTheBoundMergeByLinesAndSaySo) {
  // Each entry ends with a comma because text() puts the "last" key after the body; without it the
  // files would not be valid JSON.
  std::string many;
  for (int i = 0; many.size() <= (size_t{4} << 20); ++i) {
    many += "  \"key" + std::to_string(i) + "\": " + std::to_string(i) + ",\n";
  }
  // The 300 arrays sit inside the root object, which takes the nesting past the 256 levels named
  // in the report, while the file itself stays well under a kilobyte. So depth alone sets this
  // case apart.
  const std::string deep =
      "  \"deep\": " + std::string(300, '[') + std::string(300, ']') + ",\n";
  // why is the exact wording that both reports must give: in parentheses in the plain output, and
  // as the path's value in structural_bound.
  struct Case {
    std::string file, body, why;
  } cases[] = {
      {"big.json", many, "over 960 KiB"},
      {"deep.json", deep, "nested deeper than 256 levels"},
  };
  // Keeps the two edited lines on either side of the body, so that a line merge can take both.
  // With base 1 and 1, local 2 and 1, and remote 1 and 2, the merged file has first 2 and last 2.
  auto text = [](const Case& c, const std::string& first,
                 const std::string& last) {
    return "{\n  \"first\": " + first + ",\n" + c.body + "  \"last\": " + last +
           "\n}\n";
  };
  json base, remote, record = json::object();
  for (const Case& c : cases) {
    base["/acme/web/" + c.file] = text(c, "1", "1");
    remote["/acme/web/" + c.file] = text(c, "1", "2");
    record["/acme/web/" + c.file] = c.why;
  }
  Land(base);
  // A sync uses up the local edits it merges, so two workspaces are set up alike from base: one
  // for the plain report and one for the JSON report.
  for (const char* ws : {"ws", "js"}) {
    ASSERT_TRUE(Succeeded(box_.Vn({"init", "acme/web", ws})));
    for (const Case& c : cases) {
      box_.WriteFile(box_.work() / ws / "acme/web" / c.file, text(c, "2", "1"));
    }
  }
  Land(remote);

  RunResult r = InWs({"sync"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  // The 2 is the number of cases above. A case added there changes this line and the list of
  // merged_paths at the end of the test.
  EXPECT_THAT(r.out,
              testing::HasSubstr("merged 2 path(s) with line strategy\n"));
  for (const Case& c : cases) {
    EXPECT_THAT(r.out, testing::HasSubstr("not merged by structure (" + c.why +
                                          "): /acme/web/" + c.file + "\n"));
    EXPECT_EQ(Read(c.file), text(c, "2", "2")) << c.file;
  }
  RunResult j = InWs({"sync", "--json"}, "js");
  ASSERT_TRUE(Succeeded(j)) << Describe(j);
  // Compares the whole object, so a path reported without reason fails the test just as a missing
  // one does.
  EXPECT_EQ(OutputJSON(j)["structural_bound"], record);
  // JSON arrays compare in order, so the paths must be reported with big.json before deep.json.
  EXPECT_EQ(OutputJSON(j)["merged_paths"],
            json::array({"/acme/web/big.json", "/acme/web/deep.json"}));
}

}  // namespace
}  // namespace vn::e2e
