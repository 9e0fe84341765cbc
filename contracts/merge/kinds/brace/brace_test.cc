// The engine's language-independent layers: profiles, lexer, token
// utilities, file split, imports, validation and the limits on nesting.
#include <gtest/gtest.h>

#include <any>
#include <chrono>
#include <memory>

#include "contracts/merge/kinds/brace/brace_parse.h"
#include "contracts/merge/kinds/brace/brace_rules.h"
#include "contracts/merge/kinds/brace/brace_syntax.h"
#include "contracts/merge/merge.h"

namespace vn::merge::brace {
namespace {

// Dereferences without a check, so it suits known extensions; a test for an unknown one has to
// call ProfileForExt itself.
Profile P(std::string_view ext) { return *ProfileForExt(ext); }

// The tokens' texts joined by "|", or "<refused>".
std::string LexTexts(std::string_view src, std::string_view ext) {
  // The tokens are views of src, so their texts are copied into a string of its own before
  // returning. A refusal gets a marker, which keeps it distinct from blank input, whose token list
  // is empty and gives "".
  std::optional<Tokens> t = Lex(src, P(ext));
  if (!t) return "<refused>";
  std::string out;
  for (const Token& x : *t) {
    if (!out.empty()) out += "|";
    out.append(x.text);
  }
  return out;
}

// The lookup does no case folding, so a caller has to lower the extension first. Several
// extensions can lead to one language, as ".php5" and ".phtml" do. A single quote in ".dts"
// belongs to a character literal, not to a string, and the two flags are separate for that reason.
TEST(BraceProfiles, FoundByExactExtension) {
  EXPECT_FALSE(ProfileForExt(".KT"));
  EXPECT_FALSE(ProfileForExt(".dtsi"));
  EXPECT_FALSE(ProfileForExt(".v"));
  EXPECT_EQ(P(".sbt").name, "scala");
  EXPECT_EQ(P(".phtml").name, "php");
  EXPECT_EQ(P(".php5").lang, Lang::kPHP);
  EXPECT_FALSE(P(".gleam").hasBlockComments);
  EXPECT_TRUE(P(".qml").hasBacktickTemplate);
  EXPECT_TRUE(P(".dts").hasCharLiteral);
  EXPECT_FALSE(P(".dts").hasSingleQuoteStr);
}

// The rows guard the places where a wrong token boundary would upset bracket matching. In the
// first, the "}" inside the inner string must not close "${", so the whole literal stays one
// token. "#" begins a directive only as the first thing on its line and with a known word, so "a
// #if" and "#address-cells" fall apart into ordinary tokens.
TEST(BraceLex, DelimitsEachLanguagesForms) {
  // want holds the token texts joined by "|", or the refusal marker. ">>" stays one token but
  // takes no "=" with it, so "x>>=1" ends in ">>", "=", "1", and the angle-skipping code can count
  // the closers. A heredoc ends at its word even when indented, but "EOTX" does not end "EOT", and
  // that text is refused as unterminated.
  struct Case {
    std::string_view ext, src, want;
  } cases[] = {
      {".kt", "\"a${ f(\"}\") }b\" x", "\"a${ f(\"}\") }b\"|x"},
      {".kt", "/* a /* b */ c */ x", "/* a /* b */ c */|x"},
      {".dart", "/* a /* b */ c", "/* a /* b */|c"},
      {".kt", "x>>=1", "x|>>|=|1"},
      {".kt", "a ===b", "a|===|b"},
      {".kt", "\"\"\"a\"\"\"\"", "\"\"\"a\"\"\"\""},
      {".swift", "  #if DEBUG\nx", "#if DEBUG|x"},
      {".swift", "a #if", "a|#|if"},
      {".swift", "#selector(run)", "#|selector|(|run|)"},
      {".swift", "#\"a\"b\"#", "#\"a\"b\"#"},
      {".swift", "#\"a\"", "<refused>"},
      {".swift", "\"a\\(f(\"b\"))c\"", "\"a\\(f(\"b\"))c\""},
      {".swift", "'a'", "<refused>"},
      {".dts", "#address-cells = <1>;",
       "#|address|-|cells|=|<|1|>|;"},
      {".dts", "#define A \\\n  1\nx", "#define A \\\n  1|x"},
      {".sv", "`timescale 1ns/1ps\n`WIDTH 8'hFF 'b0 '{}",
       "`timescale 1ns/1ps|`WIDTH|8'hFF|'b0|'|{|}"},
      {".php", "<?PHP\n$a = 1; ?>\n", "<?PHP|$a|=|1|;|?>"},
      {".php", "<?phpx", "<refused>"},
      {".php", "x<?php", "<refused>"},
      {".php", "<?php ?>text", "<refused>"},
      {".php", "<?php #[Attr] # note\n", "<?php|#|[|Attr|]|# note"},
      {".php", "<?php $s = <<<EOT\n  a\n  EOT;\n", "<?php|$s|=|<<<EOT\n  a\n  EOT|;"},
      {".php", "<?php $s = <<<EOT\nEOTX\n", "<refused>"},
      {".scala", "'sym 'a'", "'sym|'a'"},
      {".sol", "uint \xC3\xA9", "<refused>"},
      {".kt", "val \xC3\xA9t\xC3\xA9 = 1", "val|\xC3\xA9t\xC3\xA9|=|1"},
      {".gleam", "a /* b", "a|/|*|b"},
      {".kt", "foo(]", "<refused>"},
      {".kt", "{", "<refused>"},
      {".kt", "}", "<refused>"},
      {".kt", " \n\t", ""},
      {".kt", "1..5 1.5e-3", "1|..|5|1.5e-3"},
      {".dart", "r'a\\' r\"\"\"x\ny\"\"\"", "r'a\\'|r\"\"\"x\ny\"\"\""},
      {".qml", "`a${b}c` x", "`a${b}c`|x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LexTexts(c.src, c.ext), c.want) << c.ext << " " << c.src;
  }
  std::optional<Tokens> t = Lex("/* a\nb\n*/x", P(".kt"));
  ASSERT_TRUE(t);
  EXPECT_EQ((*t)[1].line, 3);
  // The length is given because a string built from the bare literal would stop at the NUL and lex
  // as a plain "a".
  EXPECT_FALSE(Lex(std::string("a\0b", 3), P(".kt")));
  // The byte 0xFF occurs nowhere in valid UTF-8, so the text is refused instead of being read as
  // an identifier.
  EXPECT_FALSE(Lex("a \xFF", P(".kt")));
}

TEST(BraceTokens, NormaliseSkipAndAttach) {
  // The returned tokens view the argument's bytes. That holds here because the arguments are
  // literals or the local src, which both outlive the tokens; a temporary string would leave them
  // dangling.
  auto toks = [](std::string_view s) { return *Lex(s, P(".kt")); };
  // Blanks and comments vanish unless two words would run together. "val x" keeps its blank and "x
  // = 1" does not; a closing ">" counts as the end of a word, so "List<Int> xs" keeps one as well.
  EXPECT_EQ(NormalizeTokens(toks("val x = 1")), "val x=1");
  EXPECT_EQ(NormalizeTokens(toks("val  x=1 // note")), "val x=1");
  EXPECT_EQ(NormalizeTokens(toks("List<Int> xs")), "List<Int> xs");
  Tokens a = toks("(< Map < K , V >> )");
  // The "<" at index 1 and the one at 3 are both closed by the single ">>" at 7, so the result is
  // 8, the index just past it.
  EXPECT_EQ(SkipAngles(a, 1), 8);
  // Angles need not balance for the lexer, so this text yields tokens; the ";" then shows that the
  // "<" opens no type list.
  EXPECT_EQ(SkipAngles(toks("< a ; >"), 0), -1);
  std::string src = "// far\n\n// one\n// two\nfun f()";
  Tokens c = toks(src);
  // The function starts at token 3. Walking back takes "// two" and "// one" and stops at the
  // blank line, so the first attached token is 1 and "// far" stays out.
  Attached at = AttachLeadingComments(src, c, 0, 3);
  EXPECT_EQ(at.first, 1);
  EXPECT_EQ(at.offset, static_cast<int>(src.find("// one")));
  // The pieces are a, an empty one and b; the empty piece after the last comma is dropped. Ranges
  // hold indices only, so they stay usable after the temporary token list is gone.
  std::vector<Range> pieces = SplitCommaTokens(toks("a, , b,"), 0, 5);
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_TRUE(pieces[1].empty());
  // want is the index of the last token, not one past it. In "a +, b, c" over three lines the
  // trailing "+" draws in b, giving 2, and a leading "." or "else" continues the line in the same
  // way. A leading "-" does not, since "-1" can start a statement. A ";" is included, so "a; b"
  // ends at 1.
  struct Case {
    std::string_view src;
    int want;
  } ends[] = {
      {"a +\nb\nc", 2},        {"a\n.b(\n1)\nc", 5}, {"a\nc", 0},
      {"a\n-1", 0},            {"a; b", 1},          {"if (x) {\n} \nelse {\n}\nz", 8},
  };
  for (const auto& e : ends) {
    EXPECT_EQ(ScanExprEnd(toks(e.src), 0), e.want) << e.src;
  }
}

// Header, import section, the gap after it and the declarations follow one another without loss:
// blank lines and loose comments land in one of the text fields. A doc comment directly above an
// import belongs to the import section, not to the header.
TEST(BraceSplit, CutsHeaderImportsAndDeclarations) {
  ParsedFile f;
  std::string src =
      "// licence\n\npackage a.b\n\n// about C\nimport x.C\nimport x.D // d\n\n"
      "// loose\n\nfun f() {}\n\nfun g() {} // g\n";
  ASSERT_EQ(ParseFile(src, P(".kt"), f), ParseStatus::kOk);
  EXPECT_EQ(f.header, "// licence\n\npackage a.b\n\n");
  EXPECT_EQ(f.importRaw, "// about C\nimport x.C\nimport x.D // d\n");
  ASSERT_EQ(f.imports.size(), 2u);
  EXPECT_EQ(f.imports[0].doc, "// about C");
  EXPECT_EQ(f.imports[1].comment, "// d");
  EXPECT_EQ(f.postImport, "\n// loose\n\n");
  ASSERT_EQ(f.decls.size(), 2u);
  EXPECT_EQ(f.decls[1].src, "fun g() {} // g");
  // The loose comment stands before the first declaration and is kept in postImport, so it does
  // not count as unattached.
  EXPECT_FALSE(f.hasUnattached);

  ParsedFile u;
  ASSERT_EQ(ParseFile("fun f() {}\n\n// loose\n\nfun g() {}\n// end\n",
                      P(".kt"), u),
            ParseStatus::kOk);
  // Comments between declarations, set off by blank lines, or after the last one belong to no
  // declaration. The parse still succeeds and only raises a flag, leaving the decision to the
  // caller.
  EXPECT_TRUE(u.hasUnattached);
  ParsedFile d;
  ASSERT_EQ(ParseFile("fun f() {}\nfun f() {}\n", P(".kt"), d),
            ParseStatus::kOk);
  // Repeated keys are likewise a flag and not a failure, so the file can still be read and its
  // declarations counted.
  EXPECT_TRUE(d.hasDupKeys);
  ParsedFile late;
  // An import below a declaration, or one cut off from the others by a free-standing comment, fits
  // into no single import section, so the parse fails.
  EXPECT_EQ(ParseFile("fun f() {}\nimport a.B\n", P(".kt"), late),
            ParseStatus::kParseFailed);
  ParsedFile detached;
  EXPECT_EQ(ParseFile("import a.B\n\n// x\n\nimport a.C\n", P(".kt"),
                      detached),
            ParseStatus::kParseFailed);
  ParsedFile hazard;
  ASSERT_EQ(ParseFile("#if DEBUG\n#endif\n", P(".swift"), hazard),
            ParseStatus::kOk);
  // The conditional parses, but the flag tells a caller that the text's structure depends on
  // compile-time conditions.
  EXPECT_TRUE(hazard.hasPreprocHazard);
}

// Every container body of a file, at every depth, read through BodyTokens
// (cut from the tokens around it where that reads the same) against the body
// lexed alone: the same tokens, offsets, lines and directives.
void ExpectBodiesReadAlone(const std::vector<systemsDecl>& decls,
                           const Profile& p, std::string_view what,
                           int* bodies) {
  // A body cut out of a PHP file has no "<?php" of its own, and with the envelope rule on the
  // lexer would refuse it. Only this copy is changed: BodyTokens and the recursion below go on
  // with the file's real profile.
  Profile alone = p;
  alone.hasPHPEnvelope = false;
  for (const systemsDecl& d : decls) {
    const auto* m = std::any_cast<ContainerMeta>(&d.meta);
    if (m == nullptr) continue;
    // Counted before any check, through a pointer because the ASSERT macros return from the
    // function and so need it to return void. The caller uses the total to make sure that some
    // body was reached.
    ++*bodies;
    EXPECT_NE(m->toks, nullptr) << what << " " << d.key;
    std::shared_ptr<const Tokens> got = BodyTokens(*m, p);
    std::optional<Tokens> want =
        Lex(m->src.substr(m->bodyStart, m->bodyEnd - m->bodyStart), alone);
    // Both ways have to agree on refusal as well. If both refuse there is nothing to compare, and
    // the loop moves on to the next declaration.
    ASSERT_EQ(got != nullptr, want.has_value()) << what << " " << d.key;
    if (!got) continue;
    ASSERT_EQ(got->size(), want->size()) << what << " " << d.key;
    // Offsets and lines are relative to the body, since the reference is lexed from the body's
    // first byte. Tokens cut from the surrounding list must therefore have been shifted, not just
    // copied.
    for (size_t i = 0; i < got->size(); ++i) {
      const Token &g = (*got)[i], &w = (*want)[i];
      EXPECT_TRUE(g.kind == w.kind && g.text == w.text &&
                  g.directive == w.directive && g.start == w.start &&
                  g.end == w.end && g.line == w.line &&
                  g.lastLine == w.lastLine)
          << what << " " << d.key << " token " << i << " " << g.text;
    }
    // The parsed body lives as long as this if statement, which covers the recursion over its
    // members. A body that cannot be parsed has been compared already, but nothing inside it is
    // entered.
    if (std::optional<ParsedBody> b = ParseContainerBody(*m, p)) {
      ExpectBodiesReadAlone(b->members, p, what, bodies);
    }
  }
}

TEST(BraceSplit, BodiesReadAsTheyLexAlone) {
  struct Case {
    std::string_view ext, src;
  } cases[] = {
      {".kt",
       "/* a\n b */ class A {\n  /* c\n d */\n  val s = \"\"\"x\n\"\"\"\n"
       "  class B { fun f() {} }\n  object C {\n    val x = 1 }\n}\n"},
      {".kt", "class A {}\nclass B { }\nclass C {\n}\n"},
      // A "#" first on the opener's line is a directive only in a text of
      // its own.
      {".swift",
       "struct S { #if DEBUG\n  func f() {}\n}\n"
       "struct T {\n  var a = 1\n  var b = #line\n}\n"},
      {".dts",
       "/dts-v1/;\n/ { #include \"x.dtsi\"\n  a { #address-cells = <1>; };\n"
       "  b {\n    c = \"d\";\n    e { f; };\n  };\n};\n"},
      // A heredoc is one only inside the "<?php" envelope.
      {".php",
       "<?php\nclass A {\n  const X = <<<EOT\n  a { b\n  EOT;\n"
       "  function f() { return 1; }\n}\nclass B { public $a = 1; }\n"},
      {".qml",
       "import QtQuick\nItem {\n    id: root\n    Rectangle { Item { id: "
       "inner } }\n    Text {\n        text: `a${b}`\n    }\n}\n"},
      {".scala",
       "object O {\n  val s = s\"a${b}\"\n  class C {\n    def f = 'x'\n  "
       "}\n}\n"},
      {".sv",
       "module m;\n  wire a;\n  wire [7:0] b;\nendmodule\n"
       "class c;\n  int x;\nendclass\n"},
      {".sol",
       "contract C {\n  struct S { uint a; }\n  function f() public {}\n}\n"},
      {".dart", "class A {\n  var s = r'a\\';\n  A();\n}\n"},
  };
  for (const Case& c : cases) {
    ParsedFile f;
    ASSERT_EQ(ParseFile(c.src, P(c.ext), f), ParseStatus::kOk) << c.src;
    int bodies = 0;
    ExpectBodiesReadAlone(f.decls, P(c.ext), c.src, &bodies);
    // Without this check a snippet whose containers went unrecognised would pass with nothing
    // compared.
    EXPECT_GT(bodies, 0) << c.src;
  }
}

// A key names what is imported, with the alias as a part of it, so "a.b.C" and "a.b.C as D" are
// two imports. A plain selector list is keyed by its path alone: "a.b.{c, d}" gives
// "import:sel:a.b" without the names. A Scala rename inside the braces is keyed by its whole
// normalised text instead. One PHP "use" with a comma yields two imports.
TEST(BraceImports, KeysOfEachLanguage) {
  struct Case {
    std::string_view ext, src;
    std::vector<std::string> keys;
  } cases[] = {
      {".kt", "import a.b.C\nimport a.b.C as D;\nimport a.b.*\n",
       {"import:a.b.C|as:", "import:a.b.C|as:D", "import:a.b.*|as:"}},
      {".kt", "import a.B; import c.D\n", {"import:a.B|as:", "import:c.D|as:"}},
      {".swift", "import Foundation\n@testable import Foo\n",
       {"import:import Foundation", "import:@testable import Foo"}},
      {".dart", "import 'a.dart' as a show X;\npart 'x.dart';\n",
       {"import:'a.dart'|as:a", "part:'x.dart'|as:"}},
      {".scala", "import a.b.{c, d}\nimport a.b.{c => d}\nimport a.b._\n",
       {"import:sel:a.b", "import:wild:import a.b.{c=> d}", "import:a.b._|as:"}},
      {".php", "<?php\nuse A\\B, C\\D as E;\nuse function A\\Foo;\n",
       {"use::A\\B|as:", "use::C\\D|as:E", "use:function:A\\Foo|as:"}},
      {".sol", "import {A, B as C} from \"x.sol\";\n", {"import:sel:\"x.sol\""}},
      {".gleam", "import a/b.{type T, f as g}\n", {"import:a/b"}},
      {".qml", "import Widgets 2.1\n", {"import:Widgets2.1"}},
      {".sv", "import pkg::*;\n", {"sv_import:pkg::*"}},
      {".dts", "#include   <board.h>\n/include/ \"b.dtsi\"\n",
       {"include:#include <board.h>", "dts_include:\"b.dtsi\""}},
  };
  for (const Case& c : cases) {
    ParsedFile f;
    ASSERT_EQ(ParseFile(c.src, P(c.ext), f), ParseStatus::kOk) << c.src;
    std::vector<std::string> keys;
    for (const ImportSpec& s : f.imports) keys.push_back(s.key);
    EXPECT_EQ(keys, c.keys) << c.src;
  }
  ParsedFile g;
  ASSERT_EQ(ParseFile("import a/b.{type T, f as g}\n", P(".gleam"), g),
            ParseStatus::kOk);
  // "type T" is recorded apart from values, "f as g" counts under its new name g, and the module
  // itself is reachable by its last path segment, b.
  EXPECT_EQ(g.imports[0].localNames,
            (std::vector<std::string>{"type:T", "g", "mod:b"}));
  // These import forms fail the whole parse, so no import is passed over in silence. The Swift row
  // differs from an accepted one above only by the line break after "@testable".
  for (auto [ext, src] : std::initializer_list<
           std::pair<std::string_view, std::string_view>>{
           {".scala", "import a.b, c.d\n"},
           {".php", "<?php\nuse function A\\{b, const C};\n"},
           {".sol", "import * from \"x.sol\";\n"},
           {".swift", "@testable\nimport Foo\n"},
       }) {
    ParsedFile f;
    EXPECT_EQ(ParseFile(src, P(ext), f), ParseStatus::kParseFailed) << src;
  }
}

// An import section both sides add to keeps base's order, each side's
// imports where that side put them: in QML a later import overrides an
// earlier one, in Scala an import may be relative to the one above it, and in
// no language is base's own order sorted.
TEST(BraceImports, BothSidesAddingKeepEveryOrder) {
  // Both sides append after the same last import, and theirs comes out above ours: File before Try
  // in the Scala row. Sorting that section would lift "mutable.ArrayBuffer" above
  // "scala.collection.mutable", the import it is relative to.
  struct Case {
    std::string name, path, base, ours, theirs;
    std::optional<std::string> want;
  } cases[] = {
      {"a relative Scala import stays below the one it builds on", "A.scala",
       "import scala.collection.mutable\nimport mutable.ArrayBuffer\n\n"
       "object A\n",
       "import scala.collection.mutable\nimport mutable.ArrayBuffer\n"
       "import scala.util.Try\n\nobject A\n",
       "import scala.collection.mutable\nimport mutable.ArrayBuffer\n"
       "import java.io.File\n\nobject A\n",
       "import scala.collection.mutable\nimport mutable.ArrayBuffer\n"
       "import java.io.File\nimport scala.util.Try\n\nobject A\n"},
      {"QML imports keep the order that decides which module wins", "w.qml",
       "import QtQuick 2.15\nimport QtQuick.Dialogs 1.3\n\nItem {\n}\n",
       "import QtQuick 2.15\nimport QtQuick.Dialogs 1.3\n"
       "import Qt.labs.platform 1.1\n\nItem {\n}\n",
       "import QtQuick 2.15\nimport QtQuick.Dialogs 1.3\n"
       "import QtQuick.Controls 2.15\n\nItem {\n}\n",
       "import QtQuick 2.15\nimport QtQuick.Dialogs 1.3\n"
       "import QtQuick.Controls 2.15\nimport Qt.labs.platform 1.1\n\n"
       "Item {\n}\n"},
      {"Kotlin's unsorted imports are not sorted", "K.kt",
       "import b.B\nimport a.A\n\nfun f() {}\n",
       "import b.B\nimport a.A\nimport c.C\n\nfun f() {}\n",
       "import b.B\nimport a.A\nimport d.D\n\nfun f() {}\n",
       "import b.B\nimport a.A\nimport d.D\nimport c.C\n\nfun f() {}\n"},
      {"Swift's unsorted imports are not sorted", "S.swift",
       "import UIKit\nimport Foundation\n\nfunc f() {}\n",
       "import UIKit\nimport Foundation\nimport Combine\n\nfunc f() {}\n",
       "import UIKit\nimport Foundation\nimport SwiftUI\n\nfunc f() {}\n",
       "import UIKit\nimport Foundation\nimport SwiftUI\nimport Combine\n\n"
       "func f() {}\n"},
  };
  for (const Case& c : cases) {
    // The optional is compared as a whole, so a refusal shows up as a mismatch and is not
    // dereferenced. The path's extension selects the language.
    EXPECT_EQ(TryAutoMerge(c.path, c.base, c.ours, c.theirs), c.want) << c.name;
  }
}

// A duplicate is a key that occurs more often in the merge than in base, so a() twice in both
// passes. Member keys carry their class, which lets A and B both hold r(). When class A itself is
// repeated, its bodies are not entered and the class is reported, not r().
TEST(BraceValidate, JudgesOnlyWhatBaseItselfPasses) {
  // An empty want means acceptance. Where several keys repeat, the smaller one is named whatever
  // the source order, so the reason is stable: b() comes first in the text, but "fun:a()" is
  // reported.
  struct Case {
    std::string name, base, merged, want;
  } cases[] = {
      {"merged does not lex", "fun a() {}\n", "fun a() {\n",
       "kotlin: merged output has syntax or unbalanced delimiter error"},
      // Nothing of a base that does not lex is counted: only a side's own
      // text would pass.
      {"base does not lex either", "fun a() {\n", "fun a() {\n",
       "kotlin: merged output could not be checked for duplicate "
       "declarations"},
      {"merged does not parse", "fun a() {}\n", "fun a() {}\nprintln(1)\n",
       "kotlin: merged output failed structural parse"},
      {"a function twice", "fun a() {}\n", "fun a() {}\nfun a() {}\n",
       "kotlin: duplicate declaration \"fun:a()\""},
      {"twice in base too", "fun a() {}\nfun a() {}\n",
       "fun a() {}\nfun a() {}\n", ""},
      {"the smaller of two duplicates", "fun b() {}\nfun a() {}\n",
       "fun b() {}\nfun b() {}\nfun a() {}\nfun a() {}\n",
       "kotlin: duplicate declaration \"fun:a()\""},
      {"one method in two classes", "class A {}\nclass B {}\n",
       "class A {\n fun r() {}\n}\nclass B {\n fun r() {}\n}\n", ""},
      {"two classes of one key are not entered", "class A {}\n",
       "class A {\n fun r() {}\n fun r() {}\n}\nclass A {}\n",
       "kotlin: duplicate declaration \"type:A\""},
      // A block comment that runs on past a declaration's line stops even
      // the tolerant parse: what cannot be counted is refused.
      {"declarations that cannot be counted", "fun a() {} /* a\n */\n",
       "fun a() {} /* a\n */\n\nfun g() {}\n\nfun g() {}\n",
       "kotlin: merged output could not be checked for duplicate "
       "declarations"},
  };
  for (const Case& c : cases) {
    // The sides are base plus one distinct function each, so that the merged text equals neither.
    // A merge identical to a side is accepted without counting, and the rows would then test
    // nothing.
    Verdict v = ValidateMerged("A.kt", c.base, c.base + "fun o1() {}\n",
                               c.base + "fun t1() {}\n", c.merged);
    EXPECT_EQ(v.reason, c.want) << c.name;
  }
  // Unless the merge is a side's own text.
  const std::string stop = "fun a() {} /* a\n */\n";
  // The same uncountable base as in the last row, but the merge is exactly our side, so it passes
  // even with g() twice.
  EXPECT_TRUE(ValidateMerged("A.kt", stop, stop + "fun g() {}\nfun g() {}\n",
                             stop + "fun t1() {}\n",
                             stop + "fun g() {}\nfun g() {}\n")
                  .ok);
  // A repeated extension is accepted here too, although the merge matches neither side and so gets
  // no exemption.
  Verdict s = ValidateMerged("A.swift", "extension F {}\n",
                             "extension F {}\nfunc o() {}\n", "x",
                             "extension F {}\nextension F {}\n");
  EXPECT_TRUE(s.ok) << s.reason;
}

// Both sides add one function at different places, so the line merge is
// clean and holds it twice; a statement no recogniser takes stands before
// it. The count reads past that statement, and the merger refuses.
TEST(BraceValidate, CountsPastStatementsNoRecogniserTakes) {
  // The anchors say where each side inserts g or d. They lie in different parts of base, with an
  // existing declaration between them or a statement the parser has no rule for.
  struct Case {
    std::string name, path, base, ours_at, ours_add, theirs_at, theirs_add,
        want;
  } cases[] = {
      {"a top-level echo", "a.php",
       "<?php\n\nfunction f() {\n    return 1;\n}\n\necho f();\n\n"
       "function h() {\n    return 2;\n}\n",
       "echo f();\n", "function g() {\n    return 10;\n}\n\n", "function h",
       "function g() {\n    return 20;\n}\n\n",
       "php: duplicate declaration \"fn:g\""},
      {"an import in an object", "O.scala",
       "object O {\n  import scala.util.Try\n\n  def a = 1\n\n  def b = 2\n}\n",
       "  def a", "  def d = 4\n\n", "  def b", "  def d = 5\n\n",
       "scala: duplicate declaration \"object:O::def:d\""},
      {"a self-type", "T.scala",
       "trait T { self: B =>\n  def a = 1\n\n  def b = 2\n}\n", "  def a",
       "  def d = 4\n\n", "  def b", "  def d = 5\n\n",
       "scala: duplicate declaration \"type:T::def:d\""},
      {"a conditional in a class", "C.swift",
       "class C {\n    #if DEBUG\n    var dbg = 1\n    #endif\n\n"
       "    func a() -> Int { 1 }\n\n    func b() -> Int { 2 }\n}\n",
       "    func a", "    func g() -> Int { 3 }\n\n", "    func b",
       "    func g() -> Int { 4 }\n\n",
       "swift: duplicate declaration \"type:C::func:g()\""},
      {"a macro definition", "m.sv",
       "`ifdef X\n`define Y 1\n`endif\n\nmodule a;\nendmodule\n\n"
       "module b;\nendmodule\n",
       "module a", "module g;\nendmodule\n\n", "module b",
       "module g;\nendmodule\n\n",
       "systemverilog: duplicate declaration \"module:g\""},
  };
  for (const Case& c : cases) {
    std::string ours = c.base, theirs = c.base, merged = c.base;
    // An insertion goes in front of its anchor, which must occur in base: find would otherwise
    // return npos and insert would throw. For the merged text the position is looked up again
    // after the first insertion, so the shift does no harm.
    ours.insert(ours.find(c.ours_at), c.ours_add);
    theirs.insert(theirs.find(c.theirs_at), c.theirs_add);
    merged.insert(merged.find(c.theirs_at), c.theirs_add);
    merged.insert(merged.find(c.ours_at), c.ours_add);
    // The hand-built text stands for a line merge that kept both copies, and checks the validator
    // apart from the merger.
    EXPECT_EQ(ValidateMerged(c.path, c.base, ours, theirs, merged).reason,
              c.want)
        << c.name;
    std::optional<std::string> got = TryAutoMerge(c.path, c.base, ours, theirs);
    // The dereference is safe to write here because the streamed message is evaluated only when
    // the expectation fails, that is, when got holds a text.
    EXPECT_FALSE(got) << c.name << ": " << *got;
  }
}

// Nesting far beyond kMaxNesting has to end in a refusal, not in an exhausted stack or a long
// wait. The lexer enforces the limit, which bounds the recursion of the code that works on its
// tokens.
TEST(BraceLimits, DeepNestingIsRefusedQuickly) {
  for (std::string_view ext : {".kt", ".swift", ".dart", ".scala"}) {
    std::string deep = "class A {\n";
    for (int i = 0; i < 100000; ++i) deep += "class B {\n";
    deep += "val x = 1\n";
    for (int i = 0; i < 100000; ++i) deep += "}\n";
    deep += "}\n";
    std::string ours = deep, theirs = deep;
    // The 9 is the length of "val x = 1". Our side changes the innermost line and theirs appends a
    // class at the end, so the edits are far apart and the depth is what stands in the way of a
    // merge.
    ours.replace(ours.find("val x = 1"), 9, "val x = 2");
    theirs += "class C {}\n";
    auto start = std::chrono::steady_clock::now();
    std::string path = std::string("A") + std::string(ext);
    EXPECT_FALSE(TryAutoMerge(path, deep, ours, theirs).has_value()) << ext;
    // The merged text is our side unchanged, so validation accepts it although its nesting is
    // beyond what the lexer takes.
    EXPECT_TRUE(ValidateMerged(path, deep, ours, theirs, ours).ok) << ext;
    // The limit covers the merge and the validation together; building the large texts happens
    // before the clock starts.
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              std::chrono::seconds(5));
    // The parentheses balance, so the refusal comes from their depth and not from a missing
    // closer.
    std::string parens(100000, '(');
    parens += std::string(100000, ')');
    EXPECT_FALSE(Lex(parens, P(ext)));
    std::string interp = "\"";
    // A round adds a backslash, "(" and a quote: it opens an interpolation and, inside it, another
    // string. This nesting runs through the reading of literals rather than plain brackets and has
    // to be refused without deep recursion as well.
    for (int i = 0; i < 100000; ++i) interp += "\\(\"";
    EXPECT_FALSE(Lex(interp, P(".swift")));
  }
}

}  // namespace
}  // namespace vn::merge::brace
