// `vn sync` end to end where the local and the landed side each add one name at
// different places of one container (a struct's field, an enum's constant, a
// class's member, an import, a module's function, a namespace's constant, a
// type's member in its extension, a module's port, a type's constructor, a
// module's variable, a nested let's binding, a namespace's alias, a call's
// keyword argument, a block's argument, a function's, method's or lambda's
// parameter, a type parameter, an interface of a base list or a supertype, a C
// switch's case, a for's variable where a local of one name is in scope, a
// member of a type a function's body defines, a record's field, a struct's
// field in a file whose use declaration stands after its items, an Enum's
// member in a module whose import follows a statement or whose f-string formats
// with a "#" or where a side adds a byte order mark, an interface's property in
// a declaration file whose import follows its items, a function beside a macro
// whose body leaves a bracket open and clauses a macro writes or in a base that
// does not build (Rust, Lua, Scheme, TypeScript, Go, Protobuf, Starlark, Bash,
// MATLAB, Ruby) or beside a datum comment, a TypeScript import alias or a Ruby
// here-document whose quoted marker holds punctuation, a function in an Octave
// file or in a file whose functions have no "end", a plain value in an HCL1
// file, an argument beside an indented heredoc marker, a struct where a side's
// include stands below a declaration, a case class's parameter in a file that
// writes an operator as a symbol, an object's member in a file whose XML
// literal the Scala reader does not take): the line merge joins them cleanly,
// and the language rejects the name bound twice (or the validator cannot count
// the names), so the sync refuses those files as conflicts and leaves them as
// they stand.
#include <gtest/gtest.h>

#include <string>

#include "testing/e2e/workspace_fixture.h"

namespace vn::e2e {
namespace {

// The fixture adds nothing of its own: landing the base, running the sync and checking the refusal
// come from WorkspaceFixture.
class SyncNamesTest : public WorkspaceFixture {};

// Each base text below is edited twice by the table at the end: both sides insert the same name,
// at different anchors, with at least one base line left between the two insertions so that a line
// merge sees no overlap. In m.go the local side puts `N int` after `A int` and the remote side
// puts `N string` after `B int`, so the joined struct would read A, N, B, N. The anchors are
// literal pieces of these texts, so an edit to a base has to keep each anchor present and
// unambiguous.
TEST_F(SyncNamesTest, ANameBothSidesBindInOneContainerConflicts) {
  const std::string go = "package m\n\ntype T struct {\n\tA int\n\tB int\n}\n";
  // Both sides insert above `BLUE;`, the constant that ends the list, so a joined enum has no flaw
  // but the second CYAN.
  const std::string java = "enum Color {\n  RED,\n  GREEN,\n  BLUE;\n}\n";
  const std::string cc = "struct Point {\n  int x;\n  int y;\n};\n";
  // The two added imports name different modules, ./c and ./d, so the lines differ; the clash is
  // in the local name d that both bind.
  const std::string ts =
      "import { a } from \"./a\";\nimport { b } from \"./b\";\n\n"
      "export const c = a + b;\n";
  // One side adds `pub fn k` and the other a private `fn k`: visibility does not make them two
  // names within `util`.
  const std::string rs =
      "mod util {\n    pub fn a() {}\n\n    pub fn b() {}\n}\n";
  const std::string build =
      "cc_library(\n    name = \"lib\",\n    srcs = [\"a.cc\"],\n"
      "    hdrs = [\"a.h\"],\n)\n";
  // The remote anchor is the brace that closes `tags`, so its `count` lands in the resource beside
  // the local one and not inside the nested map.
  const std::string tf =
      "resource \"aws_instance\" \"web\" {\n  ami = \"a\"\n\n"
      "  tags = {\n    Name = \"web\"\n  }\n}\n";
  // The remote anchor takes in the closing brace of `area`, which puts `export let k` in the
  // namespace; an anchor of `return 1;` alone would put it in the function's body, where it
  // clashes with nothing.
  const std::string ns =
      "namespace Geo {\n  export const origin = 0;\n\n"
      "  export function area(): number {\n    return 1;\n  }\n}\n";
  // The local `g` goes into the struct and the remote one into the extension: two blocks of the
  // file, but one type whose members have to be counted together.
  const std::string swift =
      "struct Point {\n    var x = 0\n}\n\nextension Point {\n"
      "    func f() -> Int { 1 }\n}\n";
  // The local side adds `en` as a port and the remote side declares `logic en` in the body. A port
  // declared in the header is already a name of the module's scope, so the two meet although they
  // stand in different lists.
  const std::string sv =
      "module top (\n  input  logic clk,\n  output logic q\n);\n"
      "  assign q = clk;\nendmodule\n";
  // The two `Dot` constructors go into different types, Shape and Colour. Gleam keeps constructors
  // in the module's scope, so a count made type by type would miss this.
  const std::string gleam =
      "pub type Shape {\n  Circle\n}\n\npub type Colour {\n  Red\n}\n";
  const std::string f90 =
      "module geo\n  implicit none\n  integer :: n\n  real :: x\n"
      "end module geo\n";
  // The bindings go into the inner `let`, on either side of `b`, and not into the attribute set
  // passed to mkShell, where `name` and `shellHook` stand.
  const std::string nix =
      "pkgs.mkShell {\n  name = \"web\";\n  shellHook = let\n"
      "    a = \"hi\";\n    b = \"x\";\n  in \"echo ${a}\";\n}\n";
  // The `;` in the guard of `f` separates two alternatives of one clause; it does not end the
  // clause. The record would join as z, x, z, y.
  const std::string erl =
      "-module(m).\n-export([f/1]).\n\n-record(point, {\n    x = 0,\n"
      "    y = 0\n}).\n\nf(X) when X == []; X == all ->\n    X;\n"
      "f(_) -> no.\n";
  // The base class decides here: an Enum refuses a member name used twice, while a plain class
  // would just rebind K. The import that gives `enum.Enum` its meaning stands after `X = 1`, so it
  // has to be found below the first statement.
  const std::string py_enum =
      "X = 1\n\nimport enum\n\n\nclass C(enum.Enum):\n    A = 1\n    B = 2\n";
  // Rust accepts a `use` anywhere among the items, so the one at the end is valid. The joined
  // fields would be a, k, b, k.
  const std::string late_use =
      "pub struct S {\n    pub a: u8,\n    b: u16,\n}\n\nuse std::fmt;\n";
  // Each side adds an alias C for a different namespace; the alias is the bound name, not its
  // target.
  const std::string cs =
      "namespace N\n{\n    using Io = System.IO;\n    using System.Text;\n\n"
      "    class A\n    {\n    }\n}\n";
  // The escape is the arrow character that Scala reads as `=>`. It stands in another object than
  // the parameters under test, yet the whole file has to be read before P's parameters can be
  // counted.
  const std::string scala_symbol =
      "case class P(\n    a: Int,\n    b: Int\n)\n\nobject Ops {\n"
      "  val f = (x: Int) \u21d2 x\n}\n";
  // The `}` stands inside the XML literal. Counted as code it would close Page before `b`, and the
  // remote `c` would seem to be outside the object that holds the local one.
  const std::string scala_xml =
      "object Page {\n  def a: Int = 1\n\n  val page = <p>}</p>\n\n"
      "  def b: Int = 2\n}\n";
  // The `#x` inside the braces is a format spec. Taken for the start of a comment, it would
  // swallow the closing quote and throw off the reading of the class below.
  const std::string py_spec =
      "import enum\n\n\ndef name(x):\n    return f\"<{id(x):#x}>\"\n\n\n"
      "class C(enum.Enum):\n    A = 1\n    B = 2\n";
  const std::string ambient =
      "interface Init {\n  a?: boolean;\n  b?: number;\n}\n\n"
      "import {} from \"events\";\n";
  // The line break after `lambda` is legal because the call's parentheses are still open. With r
  // added above and below p the text becomes `lambda r, p, r, q: p`, so the repeat is among the
  // lambda's parameters, not the arguments of `field`.
  const std::string py =
      "@dataclass\nclass D:\n    key: Callable = field(\n"
      "        default=lambda\n        p,\n        q: p,\n    )\n";
  const std::string kt = "fun f(\n    a: Int,\n    b: Int,\n) = a\n";
  const std::string fnrs =
      "pub fn f(\n    a: u8,\n    b: u8,\n) -> u8 {\n    a\n}\n";
  const std::string method =
      "export class K {\n  m(\n    u: number,\n    v: number,\n  ) {}\n}\n";
  // The `export` makes this a module, and module code is strict: a repeated parameter, which a
  // sloppy script's plain function may have, is a syntax error here.
  const std::string mjs =
      "export function f(\n  a,\n  b,\n) {\n  return a;\n}\n";
  // One side adds `$c` without a type and the other `string $c`; the variable alone is the bound
  // name.
  const std::string php =
      "<?php\n\nfunction f(\n    int $a,\n    int $b,\n) {\n    return "
      "$a;\n}\n";
  const std::string scala =
      "object O {\n  def f(\n      a: Int,\n      b: Int\n  ): Int = a\n}\n";
  const std::string swiftfn =
      "func f(\n    a: Int,\n    b: Int\n) -> Int {\n    a\n}\n";
  // Both sides insert the very same line, `uint c,`, one above `uint a` and one below it. Equal
  // text does not fold the two into one, since they stand at different places.
  const std::string sol =
      "pragma solidity ^0.8.0;\n\ncontract C {\n    function f(\n"
      "        uint a,\n        uint b\n    ) public {}\n}\n";
  // The last parameter shares its line with `) {`, so a line added after it would fall into the
  // body. The remote side therefore inserts right after the opening parenthesis, giving c, a, c,
  // b.
  const std::string javafn =
      "class P {\n  int f(\n      int a,\n      int b) {\n    return a;\n"
      "  }\n}\n";
  const std::string csfn =
      "class P\n{\n    int F(\n        int a,\n        int b) => a;\n}\n";
  const std::string cfn = "int f(\n    int a,\n    int b) {\n  return a;\n}\n";
  // The local c is positional, ahead of a, and the remote c is a named one inside the braces. Dart
  // keeps both kinds in one scope, so they clash.
  const std::string dart = "void f(\n  int a, {\n  int b = 1,\n}) {}\n";
  // The arrow on its own line ends the parameter list, so the remote c, added after `b: Int,`, is
  // still a parameter and not a statement of the body.
  const std::string ktl =
      "val f = {\n    a: Int,\n    b: Int,\n    ->\n    a\n}\n";
  // These parameters have no types, so the name has to be recognised from its place before the
  // `->` alone.
  const std::string javal =
      "class L {\n  Object f = (\n      a,\n      b) -> a;\n}\n";
  const std::string csl =
      "class L\n{\n    System.Func<int, int, int> F = (\n        a,\n"
      "        b) => a;\n}\n";
  const std::string scalal =
      "object L {\n  val f = (\n      a: Int,\n      b: Int\n  ) => a\n}\n";
  // The local side adds a field z and the remote side a method z. Dart has one namespace for both,
  // unlike Java, where a field and a method may share a name.
  const std::string dartk = "class K {\n  int x = 1;\n\n  int y() => 2;\n}\n";
  // The two errors differ in their parameters, `Late()` and `Late(uint d)`. That would be a legal
  // overload for functions, but Solidity does not overload errors.
  const std::string solerr =
      "pragma solidity ^0.8.0;\n\ncontract E {\n    uint a;\n\n"
      "    function f() public {}\n}\n";
  // X\D and Y\D are different classes, but a `use` without an alias binds the last segment, so
  // both lines bind D.
  const std::string phpuse = "<?php\n\nuse A\\B;\nuse A\\C;\n\nclass U {}\n";
  // Two different modules are imported under the alias t; their paths both end in `text`, but it
  // is the alias that counts.
  const std::string gleamimp =
      "import gleam/io\nimport gleam/list\n\npub fn f() {\n  1\n}\n";
  // Macros stand where a reader expects plain forms: one body of `status` opens with `;` and holds
  // a whole clause, and `?FIELDS(y).` expands to `fields(y) -> y`, the second clause of `fields`.
  // The doubled function `c` is added well away from them, after `a` and at the end of the file.
  const std::string erl_macros =
      "-module(c).\n-export([a/0]).\n\n-ifdef(debug).\n-define(status, "
      ";status -> show(S), loop(S).\n-else.\n-define(status, ).\n-endif.\n"
      "\n-define(FIELDS(T), fields(T) -> T).\n\nfields(x) -> [];\n"
      "?FIELDS(y).\n\na() -> 1.\n\nb() -> 2.\n";
  // The local text gets a byte order mark in front of the docstring, so its first bytes differ
  // from the base as well; the two `c` functions return 1 and 2 to keep them apart.
  const std::string doc =
      "\"\"\"A module.\"\"\"\nimport os\n\n\ndef a():\n    pass\n\n\n"
      "def b():\n    pass\n";
  // The dotted key `map.key1` stands between the two added `o` lines, one a number and one a
  // string.
  const std::string hcl1 = "regularvar = \"x\"\nmap.key1 = \"V\"\n";
  // The closing EOT is indented although the opener is `<<`. Taken as text, it would let the
  // here-document run on over block `r` and hide both added `o` arguments.
  const std::string heredoc =
      "doc = <<EOT\nx\n  EOT\n\nr {\n  a = 1\n  b = 2\n}\n";
  // The call in `b` is never closed, so this base does not parse. The remote side keeps it broken
  // and appends `c` at the end; `d` stands between that addition and the line the local side
  // repairs.
  const std::string broken = "fn a() {}\n\nfn b() { x( }\n\nfn d() {}\n";
  // The same text with the call closed. The local side starts from it and adds `c` after `a`, so a
  // joined file would have balanced brackets and two functions `c`.
  const std::string mended = "fn a() {}\n\nfn b() { x() }\n\nfn d() {}\n";
  // The local side closes the call and adds its `c` in one edit, as in the Rust case, while the
  // remote side leaves the call open.
  const std::string lua =
      "local function a() return 1 end\n\nlocal function b() return f( end\n"
      "\nlocal function d() return 4 end\n";
  const std::string rb_broken =
      "def a\n  1\nend\n\ndef b\n  f(\nend\n\ndef d\nend\n";
  // The here-document's marker is `end;`, semicolon included, so the plain `end` under `def h`
  // does not close it. Misread, the marker would let the `h` in the quoted text pass for a method
  // of M or leave the depth of `a` and `b` wrong.
  const std::string rb_rake =
      "module M\n  X.class_eval <<-'end;', __FILE__\n    def h\n    end\n"
      "  end;\n\n  def a\n  end\n\n  def b\n  end\nend\n";
  const std::string ts_broken =
      "function a() {}\n\nfunction b() {\n  return f(;\n}\n\n"
      "function d() {}\n";
  // `import fs = require(...)` is TypeScript's own form of import, and this base is otherwise well
  // formed; the two added functions `c` are identical.
  const std::string ts_alias =
      "import fs = require(\"fs\");\n\nexport function a() {}\n\n"
      "export function b() {}\n";
  // One parenthesis is missing after `(f)`, so `d` is read as nested inside `b` until the local
  // side adds it.
  const std::string scm =
      "(define (a) 1)\n\n(define (b) (f)\n\n(define (d) 4)\n";
  const std::string gob =
      "package m\n\nfunc a() {}\n\nfunc b() { f( }\n\nfunc d() {}\n";
  // The field lacks its semicolon; the local side turns `= 1 ` into `= 1; ` and adds an empty `C`,
  // while the remote `C` has a field.
  const std::string protob =
      "message A {}\n\nmessage B { int32 x = 1 }\n\nmessage D {}\n";
  const std::string bzlb = "A = 1\n\nB = f(\n\nD = 4\n";
  // The quote opened before `x` is never closed, so the rest of the file, `d` included, reads as
  // string text. The local side closes it.
  const std::string shb =
      "a() { echo 1; }\n\nb() { echo \"x; }\n\nd() { echo 4; }\n";
  const std::string mb =
      "function a()\nend\n\nfunction b()\n  f(\nend\n\nfunction d()\nend\n";
  // `endif`, `endfunction` and the `#` comment are Octave's spellings, in a file with the same .m
  // extension as the MATLAB cases around it.
  const std::string oct =
      "function y = f (x)\n  if (x != 0)\n    y = 1;\n  endif\n"
      "endfunction\n\nfunction g ()\n  # nothing\nendfunction\n";
  // No function has an `end`, so each runs until the next `function` line or the end of the file.
  // The local `h` thus ends where `g` begins and the remote one at the end.
  const std::string noend =
      "function a = f(x)\n  a = x;\n\nfunction b = g(x)\n  b = -x;\n";
  // `#;` comments out the next datum, here the string on the following line, and not the rest of
  // its own line. The quoted list after it is still the value of `rules`.
  const std::string datum =
      "(define rules\n  #;\n  \"A note.\"\n  '(a b))\n\n(define (d) 4)\n";
  // The local side appends an include and then struct t below `int a;`, while the remote side puts
  // t directly after struct s, so the joined header would define t twice around that declaration.
  const std::string hdr = "struct s {\n  int v;\n};\n\nint a;\n";
  const std::string st = "struct t {\n  int w;\n};\n";
  // The doubled name is a case label: both sides add `case 3`, returning 3 and 4. Labels of one
  // switch have to be distinct whatever their bodies do.
  const std::string sw =
      "class W {\n  int f(int x) {\n    switch (x) {\n      case 1:\n"
      "        return 1;\n      case 2:\n        return 2;\n    }\n"
      "    return 0;\n  }\n}\n";
  const std::string svs =
      "module s;\n  typedef struct packed {\n    logic a;\n    logic b;\n"
      "  } s_t;\nendmodule\n";
  // The components y go inside `type :: point`, one on each side of x, and clash there although
  // one is real and the other integer.
  const std::string f90t =
      "module shapes\n  implicit none\n  type :: point\n    real :: x\n"
      "  end type point\nend module shapes\n";
  const std::string mlm =
      "module M = struct\n  type a = int\n  type b = float\nend\n";
  const std::string ktloc = "fun g() {\n    val a = 1\n    val b = 2\n}\n";
  const std::string jloc =
      "class J {\n  void g() {\n    int a = 1;\n    int b = 2;\n  }\n}\n";
  const std::string csloc =
      "class J\n{\n    void G()\n    {\n        int a = 1;\n"
      "        int b = 2;\n    }\n}\n";
  const std::string jgen = "class G<\n    T,\n    U> {\n}\n";
  // IC is declared in the base already, so naming it is valid for either side alone; just the
  // joined list, IC, IA, IC, IB, repeats it.
  const std::string csbase =
      "interface IA {}\n\ninterface IB {}\n\ninterface IC {}\n\n"
      "class H :\n    IA,\n    IB\n{\n}\n";
  const std::string csw =
      "int f(int x) {\n  switch (x) {\n    case 1:\n      return 1;\n"
      "    case 2:\n      return 2;\n  }\n  return 0;\n}\n";
  const std::string ktsup =
      "interface I\n\ninterface J\n\ninterface L\n\nclass K :\n    I,\n"
      "    J {\n}\n";
  // The local side declares k in the method's body and the remote side adds a later `for (int k
  // ...)`. The loop's k has a scope of its own, but Java does not let it shadow a local that is
  // still in scope.
  const std::string jfor =
      "class F {\n  int f() {\n    int a = 1;\n    int b = 2;\n"
      "    return a;\n  }\n}\n";
  // Here the inner k comes first: the local side adds it in the loop's body and the remote side
  // declares another after the loop. In C# the scope of a local is its whole block, also above the
  // declaration, so the two clash; a check that looked just at names declared earlier would pass
  // it.
  const std::string csfor =
      "class F\n{\n    int G()\n    {\n        int a = 1;\n"
      "        for (int i = 0; i < 3; i++)\n        {\n"
      "            a += i;\n        }\n        return a;\n    }\n}\n";
  // P is defined inside the function's body, so its members are found just by a reader that looks
  // into bodies. The joined struct would hold a, z, b, z.
  const std::string ccloc =
      "int f(int x) {\n  struct P {\n    int a;\n    int b;\n  };\n"
      "  return P{x, 2}.a;\n}\n";
  // The table is filled by position: path, common base, the user's text, the landed text. Swapping
  // the last two would still compile and quietly test the other direction.
  struct Case {
    std::string file, base, local, remote;
  } cases[] = {
      {"loc.cc", ccloc, After(ccloc, "int a;\n", "    int z;\n"),
       After(ccloc, "int b;\n", "    double z;\n")},
      {"F.java", jfor, After(jfor, "int a = 1;\n", "    int k = 0;\n"),
       After(jfor, "int b = 2;\n",
             "    for (int k = 0; k < 2; k++) {\n      a += k;\n    }\n")},
      {"F.cs", csfor, After(csfor, "a += i;\n", "            int k = i;\n"),
       After(csfor, "a += i;\n        }\n", "        int k = 0;\n")},
      {"sup.kt", ktsup, After(ktsup, "    I,\n", "    L,\n"),
       After(ktsup, "class K :\n", "    L,\n")},
      {"G.java", jgen, After(jgen, "    T,\n", "    V,\n"),
       After(jgen, "class G<\n", "    V,\n")},
      {"H.cs", csbase, After(csbase, "    IA,\n", "    IC,\n"),
       After(csbase, "class H :\n", "    IC,\n")},
      {"sw.c", csw, After(csw, "return 1;\n", "    case 3:\n      return 3;\n"),
       After(csw, "return 2;\n", "    case 3:\n      return 4;\n")},
      {"loc.kt", ktloc, After(ktloc, "val a = 1\n", "    val c = 1\n"),
       After(ktloc, "val b = 2\n", "    val c = 2\n")},
      {"J.java", jloc, After(jloc, "int a = 1;\n", "    int c = 1;\n"),
       After(jloc, "int b = 2;\n", "    long c = 2;\n")},
      {"J.cs", csloc, After(csloc, "int a = 1;\n", "        int c = 1;\n"),
       After(csloc, "int b = 2;\n", "        long c = 2;\n")},
      {"m.ml", mlm, After(mlm, "type a = int\n", "  type c = int\n"),
       After(mlm, "type b = float\n", "  type c = string\n")},
      {"shapes.f90", f90t, After(f90t, "real :: x\n", "    real :: y\n"),
       After(f90t, "type :: point\n", "    integer :: y\n")},
      {"s.sv", svs, After(svs, "logic a;\n", "    logic z;\n"),
       After(svs, "logic b;\n", "    logic [1:0] z;\n")},
      {"W.java", sw,
       After(sw, "return 1;\n", "      case 3:\n        return 3;\n"),
       After(sw, "return 2;\n", "      case 3:\n        return 4;\n")},
      {"k.dart", dartk, After(dartk, "  int x = 1;\n", "  int z = 1;\n"),
       After(dartk, "  int y() => 2;\n", "  int z() => 2;\n")},
      {"E.sol", solerr, After(solerr, "uint a;\n", "    error Late();\n"),
       After(solerr, "function f() public {}\n", "    error Late(uint d);\n")},
      {"u.php", phpuse, After(phpuse, "use A\\B;\n", "use X\\D;\n"),
       After(phpuse, "use A\\C;\n", "use Y\\D;\n")},
      {"imp.gleam", gleamimp,
       After(gleamimp, "gleam/io\n", "import a/text as t\n"),
       After(gleamimp, "gleam/list\n", "import b/text as t\n")},
      {"f.dart", dart, After(dart, "f(\n", "  int c,\n"),
       After(dart, "int b = 1,\n", "  int c = 2,\n")},
      {"l.kt", ktl, After(ktl, "a: Int,\n", "    c: Int,\n"),
       After(ktl, "b: Int,\n", "    c: Long,\n")},
      {"L.java", javal, After(javal, "      a,\n", "      c,\n"),
       After(javal, "(\n", "      c,\n")},
      {"L.cs", csl, After(csl, "        a,\n", "        c,\n"),
       After(csl, "(\n", "        c,\n")},
      {"l.scala", scalal, After(scalal, "a: Int,\n", "      c: Int,\n"),
       After(scalal, "(\n", "      c: Long,\n")},
      {"c.erl", erl_macros, After(erl_macros, "a() -> 1.\n", "\nc() -> 3.\n"),
       erl_macros + "\nc() -> 4.\n"},
      {"doc.py", doc,
       "\xEF\xBB\xBF" +
           After(doc, "def a():\n    pass\n", "\n\ndef c():\n    return 1\n"),
       After(doc, "import os\n", "\n\ndef c():\n    return 2\n")},
      {"vars.hcl", hcl1, After(hcl1, "\"x\"\n", "o = 1\n"),
       hcl1 + "o = \"t\"\n"},
      {"doc.hcl", heredoc, After(heredoc, "a = 1\n", "  o = 1\n"),
       After(heredoc, "b = 2\n", "  o = 2\n")},
      {"broken.rs", broken, After(mended, "fn a() {}\n", "\nfn c() {}\n"),
       broken + "\nfn c() {}\n"},
      {"broken.rb", rb_broken,
       After(rb_broken, "1\nend\n", "\ndef c\nend\n")
           .replace(rb_broken.find("f("), 2, "f()"),
       rb_broken + "\ndef c\n  30\nend\n"},
      {"rake.rb", rb_rake,
       After(rb_rake, "def a\n  end\n", "\n  def c\n  end\n"),
       After(rb_rake, "def b\n  end\n", "\n  def c\n    1\n  end\n")},
      {"broken.ts", ts_broken,
       After(ts_broken, "a() {}\n", "\nfunction c() {}\n")
           .replace(ts_broken.find("f(;"), 3, "f();"),
       ts_broken + "\nfunction c() {}\n"},
      {"alias.ts", ts_alias, After(ts_alias, "a() {}\n", "\nfunction c() {}\n"),
       ts_alias + "\nfunction c() {}\n"},
      {"u.lua", lua,
       After(Mend(lua, "f(", "f()"), "return 1 end\n",
             "local function c() return 3 end\n"),
       lua + "local function c() return 30 end\n"},
      {"u.scm", scm,
       After(Mend(scm, "(f)", "(f))"), "(a) 1)\n", "(define (c) 3)\n"),
       scm + "(define (c) 30)\n"},
      {"u.go", gob,
       After(Mend(gob, "f(", "f()"), "func a() {}\n", "\nfunc c() {}\n"),
       gob + "\nfunc c() int { return 1 }\n"},
      {"u.proto", protob,
       After(Mend(protob, "= 1 ", "= 1; "), "message A {}\n",
             "\nmessage C {}\n"),
       protob + "\nmessage C { int32 y = 1; }\n"},
      {"u.bzl", bzlb, After(Mend(bzlb, "f(", "f()"), "A = 1\n", "\nC = 3\n"),
       bzlb + "\nC = 30\n"},
      {"u.sh", shb,
       After(Mend(shb, "\"x;", "\"x\";"), "echo 1; }\n", "\nc() { echo 3; }\n"),
       shb + "\nc() { echo 30; }\n"},
      {"u.m", mb,
       After(Mend(mb, "f(", "f()"), "a()\nend\n", "\nfunction c()\nend\n"),
       mb + "\nfunction c()\n  disp(1)\nend\n"},
      {"oct.m", oct,
       After(oct, "endif\nendfunction\n", "\nfunction h ()\nendfunction\n"),
       oct + "\nfunction h ()\n  disp (1);\nendfunction\n"},
      {"noend.m", noend, After(noend, "a = x;\n", "\nfunction h()\n"),
       noend + "\nfunction h()\n  disp(1)\n"},
      {"dc.scm", datum, After(datum, "'(a b))\n", "(define (c) 3)\n"),
       datum + "(define (c) 30)\n"},
      {"s.h", hdr, hdr + "#include <b.h>\n" + st,
       After(hdr, "};\n", "\n" + st)},
      {"f.c", cfn, After(cfn, "int a,\n", "    int c,\n"),
       After(cfn, "f(\n", "    long c,\n")},
      {"P.java", javafn, After(javafn, "int a,\n", "      int c,\n"),
       After(javafn, "f(\n", "      long c,\n")},
      {"P.cs", csfn, After(csfn, "int a,\n", "        int c,\n"),
       After(csfn, "F(\n", "        long c,\n")},
      {"f.swift", swiftfn, After(swiftfn, "a: Int,\n", "    c: Int,\n"),
       After(swiftfn, "f(\n", "    c: String,\n")},
      {"C.sol", sol, After(sol, "uint a,\n", "        uint c,\n"),
       After(sol, "f(\n", "        uint c,\n")},
      {"f.php", php, After(php, "int $a,\n", "    $c,\n"),
       After(php, "int $b,\n", "    string $c,\n")},
      {"o.scala", scala, After(scala, "a: Int,\n", "      c: Int,\n"),
       After(scala, "f(\n", "      c: Long,\n")},
      {"d.py", py, After(py, "default=lambda\n", "        r,\n"),
       After(py, "        p,\n", "        r,\n")},
      {"f.kt", kt, After(kt, "a: Int,\n", "    c: Int,\n"),
       After(kt, "b: Int,\n", "    c: Long,\n")},
      {"f.rs", fnrs, After(fnrs, "a: u8,\n", "    c: u8,\n"),
       After(fnrs, "b: u8,\n", "    c: u16,\n")},
      {"k.ts", method, After(method, "u: number,\n", "    w: number,\n"),
       After(method, "v: number,\n", "    w: string,\n")},
      {"f.js", mjs, After(mjs, "  a,\n", "  c,\n"),
       After(mjs, "  b,\n", "  c,\n")},
      {"m.go", go, After(go, "\tA int\n", "\tN int\n"),
       After(go, "\tB int\n", "\tN string\n")},
      {"Color.java", java, After(java, "RED,\n", "  CYAN,\n"),
       After(java, "GREEN,\n", "  CYAN,\n")},
      {"point.cc", cc, After(cc, "int x;\n", "  int z;\n"),
       After(cc, "int y;\n", "  double z;\n")},
      {"m.ts", ts, After(ts, "\"./a\";\n", "import { d } from \"./c\";\n"),
       After(ts, "\"./b\";\n", "import { d } from \"./d\";\n")},
      {"geo.ts", ns, After(ns, "origin = 0;\n", "  export const k = 2;\n"),
       After(ns, "return 1;\n  }\n", "  export let k = 3;\n")},
      {"point.swift", swift,
       After(swift, "var x = 0\n", "    func g() -> Int { 2 }\n"),
       After(swift, "{ 1 }\n", "    func g() -> Int { 3 }\n")},
      {"top.sv", sv, After(sv, "clk,\n", "  input  logic en,\n"),
       After(sv, ");\n", "  logic en;\n")},
      {"shapes.gleam", gleam, After(gleam, "  Circle\n", "  Dot\n"),
       After(gleam, "  Red\n", "  Dot\n")},
      {"geo.f90", f90, After(f90, "integer :: n\n", "  integer :: k\n"),
       After(f90, "real :: x\n", "  real :: k\n")},
      {"shell.nix", nix, After(nix, "a = \"hi\";\n", "    c = 1;\n"),
       After(nix, "b = \"x\";\n", "    c = 2;\n")},
      {"A.cs", cs, After(cs, "System.IO;\n", "    using C = System.Text;\n"),
       After(cs, "using System.Text;\n", "    using C = System.Linq;\n")},
      {"lib.rs", rs, After(rs, "pub fn a() {}\n", "\n    pub fn k() {}\n"),
       After(rs, "pub fn b() {}\n", "\n    fn k() {}\n")},
      {"BUILD", build, After(build, "[\"a.cc\"],\n", "    deps = [\":x\"],\n"),
       After(build, "[\"a.h\"],\n", "    deps = [\":y\"],\n")},
      {"main.tf", tf, After(tf, "ami = \"a\"\n", "  count = 1\n"),
       After(tf, "  }\n", "  count = 2\n")},
      {"m.erl", erl, After(erl, "x = 0,\n", "    z = 1,\n"),
       After(erl, "point, {\n", "    z = 2,\n")},
      {"s.rs", late_use, After(late_use, "pub a: u8,\n", "    k: u8,\n"),
       After(late_use, "b: u16,\n", "    k: u16,\n")},
      {"e.py", py_enum, After(py_enum, "A = 1\n", "    K = 3\n"),
       After(py_enum, "B = 2\n", "    K = 4\n")},
      {"p.scala", scala_symbol,
       After(scala_symbol, "a: Int,\n", "    c: Int,\n"),
       After(scala_symbol, "P(\n", "    c: Long,\n")},
      {"x.scala", scala_xml, After(scala_xml, "= 1\n", "  def c: Int = 3\n"),
       After(scala_xml, "= 2\n", "  def c: Int = 4\n")},
      {"s.py", py_spec, After(py_spec, "A = 1\n", "    K = 3\n"),
       After(py_spec, "B = 2\n", "    K = 4\n")},
      {"events.d.ts", ambient, After(ambient, "a?: boolean;\n", "  k: 1;\n"),
       After(ambient, "b?: number;\n", "  k: 2;\n")},
  };
  // Case is local to this test, so the helper has to take it as a generic type and relies on its
  // shape of four strings, which the other tables of sync tests share.
  ExpectSyncConflicts(cases);
}

}  // namespace
}  // namespace vn::e2e
