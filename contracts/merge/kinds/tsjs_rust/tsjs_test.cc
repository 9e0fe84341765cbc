/*
 * Checks the TypeScript/JavaScript merge layer by layer, from tokens up to whole merged files.
 * Small helpers turn the results of the lexer, the file split and the container-body parser into
 * strings or key lists, so that a table row needs one comparison. The merge tables run through
 * TryAutoMerge and compare the exact output text, with nullopt standing for a refusal. Where both
 * sides add declarations, statements or literal entries at one place and the merge goes through,
 * the expected text has theirs before ours. Some refusals are also asked of tryAutoMergeRaw, which
 * shows that they come from the merger itself.
 */
#include "contracts/merge/kinds/tsjs_rust/tsjs.h"

#include <gtest/gtest.h>

#include <chrono>

#include "contracts/merge/common/literals.h"
#include "contracts/merge/merge.h"
#include "contracts/merge/refusal_testing.h"
#include "testing/testutil/cpu_time.h"

namespace vn::merge {
namespace {

// One three-way merge. The path matters as well as the texts, since its extension tells
// TypeScript, JavaScript and JSX files apart.
struct MergeCase {
  std::string name;
  std::string path;
  std::string base, ours, theirs;
  std::optional<std::string> want;  // nullopt: refused
};

// Uses EXPECT and not ASSERT, so one failing row does not hide the rest; the case name is what
// identifies it in the output.
void RunCases(const std::vector<MergeCase>& cases) {
  for (const MergeCase& c : cases) {
    std::optional<std::string> got =
        TryAutoMerge(c.path, c.base, c.ours, c.theirs);
    EXPECT_EQ(got, c.want) << c.name;
  }
}

// Renders the token list as one line: token texts joined by spaces, with `re:`, `jsx:` or `tpl:`
// in front of the kinds whose reading depends on context. Other kinds carry no prefix, so `a / b`
// with a bare slash proves that it was read as a division. A lexer failure becomes `<refused>`.
std::string Kinds(std::string_view src, bool jsx) {
  std::optional<tsjs::Lexed> lx = tsjs::Lex(src, jsx);
  if (!lx) return "<refused>";
  std::string out;
  for (const tsjs::Token& t : lx->toks) {
    if (!out.empty()) out += " ";
    switch (t.kind) {
      case tsjs::Tok::kRegex:
        out += "re:";
        break;
      case tsjs::Tok::kJSX:
        out += "jsx:";
        break;
      // The four template kinds share one prefix, so a template with two substitutions shows as
      // three `tpl:` pieces with the expression tokens between them.
      case tsjs::Tok::kTemplateHead:
      case tsjs::Tok::kTemplateMiddle:
      case tsjs::Tok::kTemplateTail:
      case tsjs::Tok::kTemplate:
        out += "tpl:";
        break;
      default:
        break;
    }
    out += t.text;
  }
  return out;
}

// The slash rows turn on what stands before it. After the `)` of an `if` a regex begins, after the
// `)` of a call it is a division; after an object literal's `}` it divides, after a function
// body's `}` a regex begins. In the JSX rows the tokens of `{x}` come before the element's own
// token, and `<T,>` is a type parameter list even with JSX on. The last rows are unbalanced or
// unterminated input, which has to be refused and not repaired.
TEST(TSJSLex, TellsRegexFromDivisionAndStepsOverJSX) {
  struct Case {
    std::string src;
    bool jsx;
    std::string want;
  } cases[] = {
      {"a = b / c / d", false, "a = b / c / d"},
      {"x = /ab+c/gi.test(s)", false, "x = re:/ab+c/gi . test ( s )"},
      {"if (ok) /x/.test(s)", false, "if ( ok ) re:/x/ . test ( s )"},
      {"f(x) / 2", false, "f ( x ) / 2"},
      {"x = {}\n/re/", false, "x = { } / re /"},
      {"function f() {}\n/re/.test(s)", false,
       "function f ( ) { } re:/re/ . test ( s )"},
      {"`a${b}c${d}e`", false, "tpl:`a${ b tpl:}c${ d tpl:}e`"},
      {"x >>>= 2; a?.b ?? c", false, "x >>>= 2 ; a ?. b ?? c"},
      {"<div className=\"a\">{x}</div>", true, "{ x } jsx:</div>"},
      {"<br />", true, "jsx:<br />"},
      {"<T,>(x: T) => x", true, "< T , > ( x : T ) => x"},
      {"a < b", true, "a < b"},
      {"<a></b>", true, "<refused>"},
      {"(", false, "<refused>"},
      {")", false, "<refused>"},
      {"'a\nb'", false, "<refused>"},
      {"/* open", false, "<refused>"},
  };
  for (const Case& c : cases) EXPECT_EQ(Kinds(c.src, c.jsx), c.want) << c.src;
}

// Guards against stack overflow and quadratic time. The two inputs nested 100000 levels deep must
// be refused; for the others the result is ignored and only the time counts.
TEST(TSJSLex, DeepNestingAndLongRunsStayFast) {
  // CPU time of this thread, not wall time, so a busy machine does not fail the limit at the end.
  auto start = testutil::ThreadCpuTime();
  std::string deep_tpl;
  for (int i = 0; i < 100000; ++i) deep_tpl += "`${";
  EXPECT_FALSE(tsjs::Lex(deep_tpl, false));
  std::string deep_jsx = "x = ";
  for (int i = 0; i < 100000; ++i) deep_jsx += "<a b={";
  EXPECT_FALSE(tsjs::Lex(deep_jsx, true));
  // Every "<" opens a JSX attempt that reads far ahead and is abandoned.
  std::string angles = "x = ";
  // Adds 200000 characters in all, four for each of the 50000 rounds.
  for (int i = 0; i < 50000; ++i) angles += "<<a<";
  (void)tsjs::Lex(angles, true);
  // Balanced braces reach beyond the lexer to the whole merge, with each side adding a line at a
  // different end of the text.
  std::string braces(100000, '{');
  braces += std::string(100000, '}');
  std::optional<std::string> r =
      TryAutoMerge("a.ts", braces, "x;\n" + braces, braces + "\ny;\n");
  (void)r;
  EXPECT_LT(testutil::ThreadCpuTime() - start, std::chrono::seconds(5));
}

// Lists the keys of a file's declarations in text order, followed by `<unattached>` and `<dups>`
// when the split set those flags. A file that cannot be split gives the single entry `<fails>`,
// which keeps a failure distinct from a file without declarations.
std::vector<std::string> Keys(std::string_view src, bool jsx = false) {
  std::optional<tsjs::ParsedFile> f = tsjs::ParseFile(src, jsx);
  if (!f) return {"<fails>"};
  std::vector<std::string> out;
  for (const tsjs::Decl& d : f->decls) out.push_back(d.key);
  if (f->unattached) out.push_back("<unattached>");
  if (f->dup_decl_keys) out.push_back("<dups>");
  return out;
}

// Besides the plain keys, the rows pin how the split degrades. Overloads share `func:f` and so
// report duplicates. `namespace N { }` and `declare module` flag the file, but what is keyed
// beside them is still listed. With two statements on one line only the second, which ends the
// line, is kept. A comment running on behind an item flags the file, and behind an import it fails
// it, as do an import below a statement and a nameless function that is not a default export. A
// comment on lines of its own becomes a `note:` item.
TEST(TSJSSplit, KeysTopLevelDeclarations) {
  struct Case {
    std::string src;
    std::vector<std::string> want;
  } cases[] = {
      {"function f() {}\nexport default class {}\n",
       {"func:f", "export:default"}},
      {"export async function* g<T>(x: T): Promise<{a: 1}> { }\n", {"func:g"}},
      {"const {a, b: [c, ...d]} = o\nlet x = 1, y = f<A, B>(2)\n",
       {"vars:value:a,value:c,value:d", "vars:value:x,value:y"}},
      {"interface I { a: string }\ntype T = I | null;\nenum E { A }\n",
       {"type:I", "type:T", "enum:E"}},
      {"export { a, b as c } from './m';\nexport * as ns from \"n\";\n"
       "export { d };\n",
       {"reexport:val:./m", "reexport-star:val:n:as:ns", "local-export:val"}},
      {"function f(a: string): void;\nfunction f(a: any) {}\n",
       {"func:f", "func:f", "<dups>"}},
      {"namespace N { }\nconst a = 1\n", {"value:a", "<unattached>"}},
      {"module.exports = { a };\n(function () {\n  f();\n})();\n",
       {"stmt:module.exports = { a };", "stmt:(function () {\n  f();\n})();"}},
      {"if (x) {\n  y();\n}\nglobal.z = 1;\n",
       {"stmt:if (x) {\n  y();\n}", "stmt:global.z = 1;"}},
      {"declare module 'm' { }\nexport = X;\n", {"<unattached>"}},
      {"function f() {}\n\n// Helpers.\n\nf();\n/* a\n b */\n\n",
       {"func:f", "note:// Helpers.", "stmt:f();", "note:/* a\n b */"}},
      {"@Component({a: 1})\nexport class C {}\n", {"class:C"}},
      {"const a = 1; const b = 2;\n", {"value:b", "<unattached>"}},
      {"function f() {} /* a\n b */\nfunction g() {}\n",
       {"func:f", "func:g", "<unattached>"}},
      {"import x from 'x'; /* a\n b */\nf();\n", {"<fails>"}},
      {"import x from 'x';\nfoo();\nimport y from 'y';\n", {"<fails>"}},
      {"function () {}\n", {"<fails>"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Keys(c.src), c.want) << c.src;
}

// The member-level counterpart of Keys: `body` is the text between the braces of a class or an
// interface, and `interface` selects which of the two grammars is read.
std::vector<std::string> MemberKeys(std::string_view body, bool interface) {
  std::optional<tsjs::ContainerBody> b =
      tsjs::ParseContainerBody(body, false, interface);
  if (!b) return {"<fails>"};
  std::vector<std::string> out;
  for (const systemsDecl& d : b->members) out.push_back(d.key);
  if (b->dup_keys) out.push_back("<dups>");
  return out;
}

// A static member, a getter and a setter each have a key of their own, so `static x` and `x` can
// stand side by side, as can `get y` and `set y`. Method overloads share a key and are reported as
// duplicates. An initializer continued on the next line with `.b()` stays one member. Two members
// on one line fail the body, and so does a decorator with no member after it.
TEST(TSJSBody, KeysMembers) {
  struct Case {
    std::string body;
    bool interface;
    std::vector<std::string> want;
  } cases[] = {
      {"\n  static x = 1\n  x = 2\n  get y() { return 1 }\n  set y(v) {}\n"
       "  static { init() }\n  constructor() {}\n  #p?: number\n",
       false,
       {"static:member:x", "member:x", "get:y", "set:y", "static_block",
        "constructor", "member:#p"}},
      {"\n  [key: string]: number\n  (a: number): string\n  new (): I\n"
       "  m(): { a: 1 }\n",
       true,
       {"index:[key:string]", "call_sig", "new_sig", "member:m"}},
      {"\n  f(): void\n  f(a?: number) {}\n",
       false,
       {"member:f", "member:f", "<dups>"}},
      {"\n  a = 1; b = 2\n", false, {"<fails>"}},
      {"\n  x = a\n    .b()\n  y\n", false, {"member:x", "member:y"}},
      {"\n  @dec.x(1)\n  m() {}\n  @dec\n", false, {"<fails>"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MemberKeys(c.body, c.interface), c.want) << c.body;
  }
}

// In the first call the block's own indent of two becomes four and the deeper line moves along,
// from four to six; the blank line stays empty and the final newline is dropped. In the second the
// line already at four stays there while its unindented neighbours move to four.
TEST(TSJSBody, ReindentKeepsRelativeIndentation) {
  EXPECT_EQ(reindentPreservingRelative("  a\n    b\n\n  c\n", "    "),
            "    a\n      b\n\n    c");
  EXPECT_EQ(reindentPreservingRelative("a\n    b\nc", "    "),
            "    a\n    b\n    c");
}

// The plain base of the first merge row: a header comment, two imports with different quote styles
// and two functions with a blank line between them.
const char kBase[] =
    "// header\n\nimport { a } from \"m\";\nimport b from './b';\n\n"
    "export function f() {\n  return 1;\n}\n\nexport function g() {\n"
    "  return 2;\n}\n";

// The rows cover imports, declarations, class and interface members and export lists. Names joined
// within one import or export list come out as ours, then theirs: b from ours and c from theirs
// give `{ a, b, c }`. New statements and members at one place come out as theirs, then ours.
// Refusals cover clashing edits of one item, one name bound twice, a deletion against a change,
// reordered imports against an edit, and input with mixed line ends, a NUL byte or a lone CR. A
// base with CRLF throughout gets its line ends back in the result.
TEST(TSJSMerge, MergesImportsDeclarationsAndMembers) {
  RunCases({
      {"each side edits a different function far apart", "a.ts", kBase,
       "// header\n\nimport { a } from \"m\";\nimport b from './b';\n\n"
       "export function f() {\n  return 10;\n}\n\nexport function g() {\n"
       "  return 2;\n}\n",
       "// header\n\nimport { a } from \"m\";\nimport b from './b';\n\n"
       "export function f() {\n  return 1;\n}\n\nexport function g() {\n"
       "  return 20;\n}\n",
       "// header\n\nimport { a } from \"m\";\nimport b from './b';\n\n"
       "export function f() {\n  return 10;\n}\n\nexport function g() {\n"
       "  return 20;\n}\n"},
      {"both extend one import statement", "a.ts",
       "import { a } from \"m\";\n\nf();\n",
       "import { a, b } from \"m\";\n\nf();\n",
       "import { a, c } from \"m\";\n\nf();\n",
       "import { a, b, c } from \"m\";\n\nf();\n"},
      {"both add an import at one place", "a.js",
       "import a from 'a';\n\nconst x = 1;\n",
       "import a from 'a';\nimport o from 'o';\n\nconst x = 1;\n",
       "import a from 'a';\nimport t from 't';\n\nconst x = 1;\n",
       "import a from 'a';\nimport t from 't';\nimport o from 'o';\n\n"
       "const x = 1;\n"},
      {"a directive right above the code stays there", "a.js",
       "\"use strict\";\nconst a = 1;\n\nconst b = 2;\n",
       "\"use strict\";\nconst a = 10;\n\nconst b = 2;\n",
       "\"use strict\";\nconst a = 1;\n\nconst b = 20;\n",
       "\"use strict\";\nconst a = 10;\n\nconst b = 20;\n"},
      {"imports both add to two groups stay in their groups", "a.ts",
       "import a from 'a';\n\nimport l from './l';\n\nf();\n",
       "import a from 'a';\nimport b from 'b';\n\nimport l from './l';\n\n"
       "f();\n",
       "import a from 'a';\n\nimport l from './l';\nimport m from './m';\n\n"
       "f();\n",
       "import a from 'a';\nimport b from 'b';\n\nimport l from './l';\n"
       "import m from './m';\n\nf();\n"},
      {"both add different declarations at the end", "a.ts", "const a = 1;\n",
       "const a = 1;\nconst o = 2;\n", "const a = 1;\nconst t = 3;\n",
       "const a = 1;\nconst t = 3;\nconst o = 2;\n"},
      {"declarations keep the blank lines the versions set", "a.ts",
       "const a = 1;\n\n\nconst z = 0;\n",
       "const a = 1;\n\n\nconst z = 0;\n\nconst o = 2;\n",
       "const a = 1;\n\n\nconst z = 0;\n\n\n\nconst t = 3;\n",
       "const a = 1;\n\n\nconst z = 0;\n\n\n\nconst t = 3;\n\n"
       "const o = 2;\n"},
      {"both add the same name as different kinds", "a.ts", "const a = 1;\n",
       "const a = 1;\nfunction x() {}\n", "const a = 1;\nconst x = 2;\n",
       std::nullopt},
      {"both edit different members of one class", "a.ts",
       "class A {\n  x = 1\n  y = 2\n\n  m() {\n    return 1;\n  }\n}\n",
       "class A {\n  x = 1\n  y = 2\n  z = 3\n\n  m() {\n    return 1;\n"
       "  }\n}\n",
       "class A {\n  x = 1\n  y = 2\n\n  m() {\n    return 2;\n  }\n}\n",
       "class A {\n  x = 1\n  y = 2\n  z = 3\n\n  m() {\n    return 2;\n"
       "  }\n}\n"},
      {"both add members to one interface", "a.ts",
       "interface I {\n  a: string;\n  d: string;\n}\n",
       "interface I {\n  a: string;\n  d: string;\n  b: number;\n}\n",
       "interface I {\n  a: string;\n  d: string;\n  c: boolean;\n}\n",
       "interface I {\n  a: string;\n  d: string;\n  c: boolean;\n"
       "  b: number;\n}\n"},
      {"members added to an interface keep their sides' spacing", "a.ts",
       "interface I {\n  a: string;\n}\n",
       "interface I {\n  a: string;\n  b: number;\n}\n",
       "interface I {\n  a: string;\n  c: boolean;\n}\n",
       "interface I {\n  a: string;\n  c: boolean;\n  b: number;\n}\n"},
      {"both extend one export list", "a.ts", "export { a } from './m';\n",
       "export { a, b } from './m';\n", "export { a, c } from './m';\n",
       "export { a, b, c } from './m';\n"},
      {"a function changed differently on both sides", "a.ts",
       "function f() {\n  return 1;\n}\n", "function f() {\n  return 2;\n}\n",
       "function f() {\n  return 3;\n}\n", std::nullopt},
      {"a top-level statement change blocks the declaration merge", "a.ts",
       "run();\nconst a = 1;\n", "run(1);\nconst a = 1;\nconst o = 1;\n",
       "run(2);\nconst a = 1;\nconst t = 1;\n", std::nullopt},
      {"a CRLF base comes back CRLF", "a.ts",
       "import { a } from 'm';\r\n\r\nf();\r\n",
       "import { a, b } from 'm';\r\n\r\nf();\r\n",
       "import { a, c } from 'm';\r\n\r\nf();\r\n",
       "import { a, b, c } from 'm';\r\n\r\nf();\r\n"},
      {"a side mixing line ends refuses", "a.ts",
       "const a = 1;\nconst b = 2;\n", "const a = 1;\r\nconst b = 2;\nx;\n",
       "const a = 0;\nconst b = 2;\n", std::nullopt},
      {"a NUL byte refuses", "a.ts", "const a = 1;\n",
       std::string("const a = 1;\0\n", 14), "const a = 2;\n", std::nullopt},
      {"a lone CR refuses", "a.ts", "const a = 1;\n", "const a = 1;\r",
       "const a = 2;\n", std::nullopt},
      {"ours swaps two imports while theirs edits", "a.ts",
       "import a from 'a';\nimport b from 'b';\n",
       "import b from 'b';\nimport a from 'a';\n",
       "import a from 'a';\nimport b, { c } from 'b';\n", std::nullopt},
      {"each side drops half of one import: it goes", "a.ts",
       "import A, { b } from \"m\";\nimport c from 'c';\n\nf();\n",
       "import A from \"m\";\nimport c from 'c';\n\nf();\n",
       "import { b } from \"m\";\nimport c from 'c';\n\nf();\n",
       "import c from 'c';\n\nf();\n"},
      {"both add one module with different names", "a.ts",
       "import z from 'z';\n\nf();\n",
       "import z from 'z';\nimport { a } from 'n';\n\nf();\n",
       "import z from 'z';\nimport { b } from \"n\";\n\nf();\n",
       "import z from 'z';\nimport { a, b } from \"n\";\n\nf();\n"},
      {"both add one default import under two names", "a.ts",
       "import z from 'z';\n\nf();\n",
       "import z from 'z';\nimport A from 'n';\n\nf();\n",
       "import z from 'z';\nimport B from 'n';\n\nf();\n", std::nullopt},
      {"JSX components added on both sides", "a.tsx",
       "export const A = () => <div>{x}</div>;\n",
       "export const A = () => <div>{x}</div>;\nexport const B = () => <br "
       "/>;\n",
       "export const A = () => <div>{x}</div>;\n"
       "export const C = () => <p a=\"1\">c</p>;\n",
       "export const A = () => <div>{x}</div>;\n"
       "export const C = () => <p a=\"1\">c</p>;\n"
       "export const B = () => <br />;\n"},
      {"a declaration deleted against a change", "a.ts",
       "const a = 1;\nconst b = 2;\n", "const b = 2;\nconst o = 1;\n",
       "const a = 3;\nconst b = 2;\nconst t = 1;\n", std::nullopt},
      {"one name imported twice", "a.ts", "import a from 'a';\n",
       "import a from 'a';\nimport { T } from 'x';\n",
       "import a from 'a';\nimport type { T } from 'y';\n", std::nullopt},
  });
}

// A CommonJS module: requires, functions and top-level statements ('use
// strict', module.exports) that no declaration holds. Edits at different
// places merge by lines; two requires both sides add at one place would
// load their modules in an order neither side wrote, so that refuses.
TEST(TSJSMerge, MergesCommonJSModulesByLines) {
  const std::string base =
      "'use strict';\n\nconst fs = require('fs');\n\nfunction a(x) {\n"
      "  return x;\n}\n\nfunction b(x) {\n  return fs.readFileSync(x);\n}"
      "\n\nmodule.exports = { a, b };\n";
  // Returns a copy of base with `add` put in front of the first occurrence of `at`. The marker
  // must occur: insert throws when find returns npos.
  auto with = [&](std::string_view at, std::string_view add) {
    std::string s = base;
    s.insert(s.find(at), add);
    return s;
  };
  const std::string c = "function c() {\n  return 1;\n}\n\n";
  const std::string d = "function d() {\n  return 2;\n}\n\n";
  // The second position is searched for in `both` itself, since inserting c has moved
  // `module.exports` away from where it stands in base.
  std::string both = with("function b", c);
  both.insert(both.find("module.exports"), d);
  // In the second case the marker begins with a newline, so each new require lands directly below
  // the `fs` line and the two sides compete for one place.
  RunCases({
      {"both add functions at different places", "m.js", base,
       with("function b", c), with("module.exports", d), both},
      {"both add a require at one place", "m.js", base,
       with("\nfunction a", "const os = require('os');\n"),
       with("\nfunction a", "const url = require('url');\n"), std::nullopt},
  });
}

// Top-level statements (module.exports, a server's start, an IIFE) stand
// where base has them: declarations both sides add at one place around them
// merge, while two additions whose order counts, a statement both sides
// change, or one changed against its deletion refuse.
TEST(TSJSMerge, MergesAroundTopLevelStatements) {
  // Four small programs, each with statements that run at load: an export assignment, a server
  // start, an immediately called function and a TypeScript module that logs.
  const std::string cjs =
      "const fs = require('fs');\n\nfunction a(x) {\n"
      "  return fs.readFileSync(x);\n}\n\nmodule.exports = { a };\n";
  const std::string app =
      "const express = require('express');\nconst app = express();\n\n"
      "app.get('/', (req, res) => res.send('hi'));\n\napp.listen(3000);\n";
  const std::string iife = "(function () {\n  start();\n})();\n";
  const std::string ts =
      "export function a(): number {\n  return 1;\n}\n\n"
      "console.log(a());\n";
  // Begins with a newline so that appending it leaves a blank line in between. Where the function
  // goes in front of something instead, the cases cut that newline off with substr(1) and add one
  // at the end.
  auto fn = [](std::string_view name) {
    return "\nfunction " + std::string(name) + "() {\n  return 1;\n}\n";
  };
  // Inserts before the first match and works on its own copy of the text, so calls can be nested;
  // the text searched for has to be present.
  auto at = [](std::string s, std::string_view where, std::string_view add) {
    s.insert(s.find(where), add);
    return s;
  };
  // Replaces the first match only, and an empty `to` deletes it. As with `at`, the text has to
  // occur in s.
  auto swap = [](std::string s, std::string_view from, std::string_view to) {
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  // The server program with two `app.use` statements before `listen`, for the cases where a run of
  // statements is replaced or one of them deleted.
  const std::string uses =
      swap(app, "app.listen", "app.use(a);\napp.use(b);\n\napp.listen");
  // What decides is whether an order between the two additions could matter. Function declarations
  // run nothing at load, so two of them, or one beside a statement, merge at the same place. Two
  // statements, or a require beside a statement, refuse, because either order would be a guess.
  // Comments on their own lines follow the rule for statements: two different ones added at one
  // place refuse.
  const std::vector<MergeCase> cases = {
      {"both append a function after module.exports", "m.js", cjs,
       cjs + fn("o"), cjs + fn("t"), cjs + fn("t") + fn("o")},
      {"both append a function after the server starts", "server.js", app,
       app + fn("o"), app + fn("t"), app + fn("t") + fn("o")},
      {"both append a function after an IIFE", "boot.js", iife, iife + fn("o"),
       iife + fn("t"), iife + fn("t") + fn("o")},
      {"both append a function after a TypeScript statement", "main.ts", ts,
       ts + fn("o"), ts + fn("t"), ts + fn("t") + fn("o")},
      {"one side exports its function, the other appends one", "m.js", cjs,
       swap(at(cjs, "module", fn("o").substr(1) + "\n"), "{ a }", "{ a, o }"),
       cjs + fn("t"),
       swap(at(cjs, "module", fn("o").substr(1) + "\n"), "{ a }", "{ a, o }") +
           fn("t")},
      {"a statement and a function at one place", "server.js", app,
       at(app, "app.listen", "app.use(log);\n\n"),
       at(app, "app.listen", fn("t").substr(1) + "\n"),
       at(app, "app.listen", fn("t").substr(1) + "\napp.use(log);\n\n")},
      {"two statements replaced, and a function both append", "server.js", uses,
       swap(uses, "app.use(a);\napp.use(b);", "app.use(c);\napp.use(d);") +
           fn("o"),
       uses + fn("t"),
       swap(uses, "app.use(a);\napp.use(b);", "app.use(c);\napp.use(d);") +
           fn("t") + fn("o")},
      {"both append a function below a section's comment", "m.js",
       cjs + "\n// Helpers.\n", cjs + "\n// Helpers.\n" + fn("o"),
       cjs + "\n// Helpers.\n" + fn("t"),
       cjs + "\n// Helpers.\n" + fn("t") + fn("o")},
      {"a comment added below a function the other side deletes", "m.js", cjs,
       swap(cjs, "function a(x) {\n  return fs.readFileSync(x);\n}\n\n", "") +
           fn("o"),
       swap(cjs, "}\n\nmodule", "}\n// Reads a file.\n\nmodule") + fn("t"),
       std::nullopt},
      {"both add a comment at one place", "m.js", cjs,
       cjs + "\n// Ours.\n" + fn("o"), cjs + "\n// Theirs.\n" + fn("t"),
       std::nullopt},
      {"both add a statement at one place", "server.js", app,
       at(app, "app.listen", "app.use(a);\n\n"),
       at(app, "app.listen", "app.use(b);\n\n"), std::nullopt},
      {"a require and a statement at one place", "server.js", app,
       at(app, "app.listen", "const os = require('os');\n\n"),
       at(app, "app.listen", "app.use(b);\n\n"), std::nullopt},
      {"both change module.exports", "m.js", cjs,
       swap(cjs, "{ a }", "{ a, o }") + fn("o"),
       swap(cjs, "{ a }", "{ a, t }") + fn("t"), std::nullopt},
      {"a statement changed against its deletion", "server.js", app,
       swap(app, "3000", "8080") + fn("o"),
       swap(app, "\napp.listen(3000);\n", "") + fn("t"), std::nullopt},
      {"a require renamed against its deletion", "m.js", cjs,
       swap(cjs, "const fs = require('fs');\n\n", "") + fn("o"),
       swap(cjs, "const fs =", "const files =") + fn("t"), std::nullopt},
      {"statements replaced against the deletion of one", "server.js", uses,
       swap(uses, "app.use(a);\napp.use(b);", "app.use(c);\napp.use(d);") +
           fn("o"),
       swap(uses, "app.use(a);\n", "") + fn("t"), std::nullopt},
  };
  RunCases(cases);
  // The kind itself refuses them, not only the checks after it.
  for (const MergeCase& c : cases) {
    if (!c.want) {
      EXPECT_EQ(tryAutoMergeRaw(c.path, c.base, c.ours, c.theirs), std::nullopt)
          << c.name;
    }
  }
}

// The sides change entries of one literal inside a function, so merging whole declarations would
// end in a conflict. Entries are matched by key: a changed entry and an added one combine, and two
// new ones at the end come out theirs first. One key with two values refuses, and so does an edit
// outside the literal, here a second space after `return`. A spread refuses as well, since entries
// before and after it override each other by position.
TEST(TSJSMerge, MergesOneObjectLiteralOfAFunctionBody) {
  const std::string base =
      "export function config() {\n  const x = 1;\n  return {\n    a: 1,\n"
      "    b: 2,\n  };\n}\n";
  RunCases({
      {"ours adds an entry, theirs changes another", "a.ts", base,
       "export function config() {\n  const x = 1;\n  return {\n    a: 1,\n"
       "    b: 2,\n    c: 3,\n  };\n}\n",
       "export function config() {\n  const x = 1;\n  return {\n    a: 10,\n"
       "    b: 2,\n  };\n}\n",
       "export function config() {\n  const x = 1;\n  return {\n    a: 10,\n"
       "    b: 2,\n    c: 3,\n  };\n}\n"},
      {"both add entries at the end: theirs first", "a.ts", base,
       "export function config() {\n  const x = 1;\n  return {\n    a: 1,\n"
       "    b: 2,\n    o: 1,\n  };\n}\n",
       "export function config() {\n  const x = 1;\n  return {\n    a: 1,\n"
       "    b: 2,\n    t: 1,\n  };\n}\n",
       "export function config() {\n  const x = 1;\n  return {\n    a: 1,\n"
       "    b: 2,\n    t: 1,\n    o: 1,\n  };\n}\n"},
      {"one key added with two values", "a.ts", base,
       "export function config() {\n  const x = 1;\n  return {\n    a: 1,\n"
       "    b: 2,\n    c: 3,\n  };\n}\n",
       "export function config() {\n  const x = 1;\n  return {\n    a: 1,\n"
       "    b: 2,\n    c: 4,\n  };\n}\n",
       std::nullopt},
      {"an edit outside the literal", "a.ts", base,
       "export function config() {\n  const x = 1;\n  return  {\n    a: 1,\n"
       "    b: 2,\n    c: 3,\n  };\n}\n",
       "export function config() {\n  const x = 1;\n  return {\n    a: 10,\n"
       "    b: 2,\n  };\n}\n",
       std::nullopt},
      {"a spread entry", "a.ts",
       "const f = () => ({\n  ...base,\n  a: 1,\n});\n",
       "const f = () => ({\n  ...base,\n  a: 1,\n  b: 2,\n});\n",
       "const f = () => ({\n  ...base,\n  a: 2,\n});\n", std::nullopt},
      {"an arrow returning a literal", "a.ts",
       "const f = () => ({ a: 1, b: 2 });\n",
       "const f = () => ({ a: 1, b: 2, c: 3 });\n",
       "const f = () => ({ a: 5, b: 2 });\n",
       "const f = () => ({ a: 5, b: 2, c: 3 });\n"},
      {"a class method's literal", "a.ts",
       "class A {\n  m() {\n    return { a: 1 };\n  }\n}\n",
       "class A {\n  m() {\n    return { a: 1, b: 2 };\n  }\n}\n",
       "class A {\n  m() {\n    return { a: 1, c: 3 };\n  }\n}\n",
       "class A {\n  m() {\n    return { a: 1, c: 3, b: 2 };\n  }\n}\n"},
  });
}

TEST(TSJSMerge, KeepsMultilineTemplatesAsWritten) {
  // The class sits at another indent in the merged text only through the
  // member merge; the template's second line must not move.
  std::string base = "class A {\n    a = 1\n\n    t = `x\n  y`\n}\n";
  // Ours adds a field above the template and theirs a method below it, so both sides change the
  // class and its members have to be merged.
  std::string ours = "class A {\n    a = 1\n    b = 2\n\n    t = `x\n  y`\n}\n";
  std::string theirs =
      "class A {\n    a = 1\n\n    t = `x\n  y`\n\n    m() {}\n}\n";
  std::optional<std::string> got = TryAutoMerge("a.ts", base, ours, theirs);
  // ASSERT stops the test here on a refusal, because the next line dereferences the result.
  ASSERT_TRUE(got);
  // Looks for the template field alone, not the whole text. The second line of the template has
  // two spaces and would have more if it had been reindented with the class.
  EXPECT_NE(got->find("    t = `x\n  y`"), std::string::npos) << *got;
}

// What a side attached to a declaration, and the order it kept them in,
// decide whether the bodies may merge line by line.
TEST(TSJSMerge, KeepsEditsAndCommentsWithTheirDeclaration) {
  // The two functions share most of their lines, `return new Observable` and `s.complete();` among
  // them, so a comparison by lines can match the end of one with the end of the other once they
  // are swapped.
  const std::string a =
      "export function fromIterable(x) {\n  return new Observable((s) => {\n"
      "    for (const v of x) s.next(v);\n    s.complete();\n  });\n}\n";
  const std::string b =
      "export function fromPromise(p) {\n  return new Observable((s) => {\n"
      "    p.then((v) => s.next(v));\n    s.complete();\n  });\n}\n";
  std::string edited = a;
  // The first `  });` closes the callback, so the new call lands just after `s.complete();`, a
  // line that both functions have.
  edited.insert(edited.find("  });"), "    done(x);\n");
  auto under = [](const std::string& base, const std::string& at,
                  const std::string& add) {
    std::string s = base;
    s.insert(s.find(at), add);
    return s;
  };
  const std::string doc =
      "/** Old. */\nexport function old() {\n  return 1;\n}\n";
  const std::string member =
      "class C {\n  /** Old. */\n  old() {\n    return 1;\n  }\n}\n";
  const std::string deco =
      "class C {\n  @Input()\n  old() {\n    return 1;\n  }\n}\n";
  // All cases refuse. In the first, ours reverses the functions while theirs adds a line to the
  // first one, and each side also adds an import. In the others both sides separate `old` from
  // what was attached to it, at the top level and in a class, with a doc comment and with a
  // decorator.
  RunCases({
      {"ours swaps two functions, theirs edits the first's end", "a.js",
       "import a from 'a';\n\n" + a + "\n" + b,
       "import a from 'a';\nimport b from 'b';\n\n" + b + "\n" + a,
       "import a from 'a';\nimport c from 'c';\n\n" + edited + "\n" + b,
       std::nullopt},
      // Both insertions would be written above the comment, away from where
      // the sides put them.
      {"both insert under a doc comment", "a.ts", doc,
       under(doc, "export function old",
             "export function a() {\n  return 2;\n}\n\n"),
       under(doc, "export function old",
             "export function b() {\n  return 3;\n}\n\n"),
       std::nullopt},
      {"both insert members under a doc comment", "a.ts", member,
       under(member, "  old()", "  a() {\n    return 2;\n  }\n\n"),
       under(member, "  old()", "  b() {\n    return 3;\n  }\n\n"),
       std::nullopt},
      {"both insert members under a decorator", "a.ts", deco,
       under(deco, "  old()", "  a() {\n    return 2;\n  }\n\n"),
       under(deco, "  old()", "  b() {\n    return 3;\n  }\n\n"), std::nullopt},
  });
}

// One side deletes a function the other renamed: the merger itself
// refuses instead of keeping the renamed copy.
TEST(TSJSMerge, RefusesADeletionAgainstARename) {
  // Ends with a blank line, so that erasing this text leaves a and b separated by exactly one.
  const std::string f =
      "export function f(x) {\n  const y = x + 1;\n  return y;\n}\n\n";
  const std::string base = "export function a() {\n  return 1;\n}\n\n" + f +
                           "export function b() {\n  return 2;\n}\n";
  std::string deleted = base, renamed = base;
  // The rename swaps ten characters for ten and changes nothing else, so the body still matches
  // the one that the other side deleted.
  deleted.erase(deleted.find(f), f.size());
  renamed.replace(renamed.find("function f"), 10, "function g");
  // The raw merger is asked first, on its own, so a refusal by the checks that TryAutoMerge adds
  // could not make up for a wrong result here.
  EXPECT_EQ(tryAutoMergeRaw("a.ts", base, deleted, renamed), std::nullopt);
  EXPECT_EQ(TryAutoMerge("a.ts", base, deleted, renamed), std::nullopt);
}

}  // namespace
}  // namespace vn::merge
