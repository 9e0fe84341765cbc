/*
 * Tests language detection, path classes, symbol extraction and reference search on short sources,
 * golden files and real files. Small helpers flatten symbols, references and imports into strings,
 * so that one comparison covers name, place and order. Some tests open testdata and
 * ../../core/golang/testdata by relative path and so depend on the working directory; others read
 * C headers, protobuf files and the Python library under /usr.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "contracts/codesearch/language.h"
#include "contracts/codesearch/references.h"
#include "contracts/codesearch/symbols.h"

namespace vn::codesearch {
namespace {

// A file that cannot be opened gives an empty string and no error, so a wrong path shows up later
// as missing symbols unless the caller checks the content.
std::string ReadFile(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The 1-based number of the first line of text that equals line after
// trimming; 0 when there is none.
int LineOf(const std::string& text, std::string_view line) {
  std::istringstream in(text);
  int n = 0;
  for (std::string l; std::getline(in, l);) {
    ++n;
    size_t b = l.find_first_not_of(" \t");
    size_t e = l.find_last_not_of(" \t\r");
    // A blank line has no first character and is passed over before b is used as a position. The
    // carriage return is trimmed at the end, so files with CRLF line ends match too.
    if (b != std::string::npos && l.substr(b, e - b + 1) == line) return n;
  }
  return 0;
}

// Gives the first match, or null. The pointer leads into the caller's vector and is good only
// while that vector lives unchanged.
const Symbol* Find(const std::vector<Symbol>& symbols, std::string_view name,
                   std::string_view kind) {
  for (const Symbol& s : symbols) {
    if (s.name == name && s.kind == kind) return &s;
  }
  return nullptr;
}

// Writes each reference as name@line:column, in the order the analysis gives them.
std::vector<std::string> Refs(const FileAnalysis& a) {
  std::vector<std::string> out;
  for (const Reference& r : a.references) {
    out.push_back(r.name + "@" + std::to_string(r.line) + ":" +
                  std::to_string(r.column));
  }
  return out;
}

TEST(Language, ClassifiesByNameAndExtension) {
  // Extensions are expected to match in any case, as in App.TSX, but whole names such as
  // dockerfile and makefile are not. Dockerfile.prod.yaml goes by the start of its name and not by
  // its extension. In ÉCRAN.CPP the accented letter must not disturb the match.
  struct Case {
    std::string path, language;
  } cases[] = {
      {"src/App.TSX", "TypeScript"},
      {"types.d.ts", "TypeScript"},
      {"stubs.pyi", "Python"},
      {"dockerfile", "Other"},
      {"makefile", "Other"},
      {"Dockerfile.", "Dockerfile"},
      {"Dockerfile.prod.yaml", "Dockerfile"},
      {"x/go.sum", "Go"},
      {"archive.tar.gz", "Other"},
      {".bash", "Shell"},
      {"README", "Other"},
      {"", "Other"},
      {"a/BUILD.bazel", "Starlark"},
      {"dir/", "Other"},
      {"lib/ÉCRAN.CPP", "C++"},
      {"x.ÇSS", "Other"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DetectLanguage(c.path), c.language) << c.path;
  }
}

TEST(Language, GuideIgnoredAndBinaryPaths) {
  // File names match in any case, as readme.MD and Agents.md show. The .vornwell directory needs
  // its exact spelling and something beneath it: the bare name and a/.Vornwell/x are both in the
  // negative list.
  for (std::string_view p :
       {"docs/readme.MD", "Agents.md", "a/.vornwell/merge.yaml",
        "a/b/../.vornwell/x.yaml", "/acct/README"}) {
    EXPECT_TRUE(IsGuideFile(p)) << p;
  }
  for (std::string_view p : {"README.txt", ".vornwell", "a/.Vornwell/x"}) {
    EXPECT_FALSE(IsGuideFile(p)) << p;
  }
  // A directory name counts wherever it stands in the path, also as the last segment or between
  // slashes. APP.MIN.JS matches in capitals, whereas Cargo.lock is ignored and cargo.lock, in the
  // next list, is not.
  for (std::string_view p :
       {"/node_modules/", "web/node_modules", "a/build/out.js",
        "web/APP.MIN.JS", "Cargo.lock", "build", "x/.git/config"}) {
    EXPECT_TRUE(IsDefaultIgnoredPath(p)) << p;
  }
  // An empty path and paths made of slashes alone have no segment to match, and an empty segment
  // in the middle of a//b.go must not match either.
  for (std::string_view p :
       {"src/Vendor/x.go", "cargo.lock", "", "/", "///", "a//b.go"}) {
    EXPECT_FALSE(IsDefaultIgnoredPath(p)) << p;
  }
  for (std::string_view p : {"logo.PNG", "a.tar.gz", "bun.lockb"}) {
    EXPECT_TRUE(IsLikelyBinaryPath(p)) << p;
  }
  for (std::string_view p : {"Makefile", "name.", "x.go"}) {
    EXPECT_FALSE(IsLikelyBinaryPath(p)) << p;
  }
}

TEST(Symbols, GoMatchesTheGoToolchainOnTheGoldenFiles) {
  auto golden =
      nlohmann::json::parse(ReadFile("../../core/golang/testdata/golden.json"));
  // Each golden entry names a source file beside the JSON and lists the symbols and references
  // expected from it, in order.
  for (const auto& g : golden) {
    std::string name = g["file"];
    SCOPED_TRACE(name);
    std::string content = ReadFile("../../core/golang/testdata/" + name);
    std::vector<Symbol> want;
    for (const auto& s : g["symbols"]) {
      Symbol sym;
      sym.name = s["name"];
      sym.kind = s["kind"];
      sym.path = name;
      sym.line = s["line"];
      sym.signature = s["signature"];
      // The receiver key may be absent and then counts as empty. The other keys are read with [],
      // which on a const object needs them to be present.
      sym.receiver = s.value("receiver", "");
      want.push_back(sym);
    }
    EXPECT_EQ(ExtractSymbols(name, content), want);

    // The uses the reference analysis counts, at the same places.
    std::vector<std::string> refs;
    // A null list means no references; converting null to a vector would throw, so refs stays
    // empty.
    if (!g["references"].is_null()) {
      refs = g["references"].get<std::vector<std::string>>();
    }
    EXPECT_EQ(Refs(AnalyzeFileWithLimits(name, content, {})), refs);
  }
}

TEST(Symbols, GoEdgeCases) {
  // Text that does not parse as Go gives no symbols, and main.go.txt gives none because its last
  // extension decides.
  EXPECT_TRUE(ExtractSymbols("bad.go", "not go at all").empty());
  EXPECT_TRUE(ExtractSymbols("main.go.txt", "package p\nfunc F() {}").empty());
  // A broken file still gives the declarations the parser built.
  auto partial =
      ExtractSymbols("Main.GO", "package p\nfunc A() {}\nfunc B( {\n");
  // Stops the test here if nothing was found, since the next line indexes the first element.
  ASSERT_FALSE(partial.empty());
  EXPECT_EQ(partial[0].name, "A");
  // Generated code: one constant of a thousand-term sum keeps the cut
  // signature.
  std::string big = "package p\nconst Big = \"x\"";
  for (int i = 0; i < 1000; ++i) big += " + \"x\"";
  auto syms = ExtractSymbols("big.go", big);
  ASSERT_EQ(syms.size(), 1u);
  EXPECT_TRUE(syms[0].signature.starts_with("const Big = \"x\" + \"x\""));
  // The ellipsis is three bytes in UTF-8, which is the 3 added to the size bound below.
  EXPECT_TRUE(syms[0].signature.ends_with("\u2026"));
  // The cut comes with the first character that reaches 220 bytes.
  EXPECT_LE(syms[0].signature.size(), 221u + 3);
}

TEST(Symbols, LineBasedExtractors) {
  // Each row lists all the symbols expected from its source, in order, so what is absent is tested
  // too: Inner inside a TypeScript function, not_this inside a Python docstring, and the C++
  // struct Point written on one line. The receiver column is the enclosing type, and for a Rust
  // impl it is the type after for, without its parameters: Wrapper. In Python a function nested in
  // a method still gets the class A.
  struct Case {
    std::string path;
    std::string content;
    // name kind line receiver signature
    std::vector<std::vector<std::string>> want;
  } cases[] = {
      {"a.ts",
       "export const add = (a: number, b: number) => {\n}\n"
       "export const enum Mode {\n}\n"
       "export const config = {\n}\n"
       "class Foo\n{\n  constructor(private x: number) {\n  }\n"
       "  static get(): Foo;\n  if (x) {\n  }\n}\n"
       "function outer() {\n  class Inner {\n    m() {}\n  }\n}\n",
       {{"add", "function", "1", "",
         "export const add = (a: number, b: number) =>"},
        {"Mode", "type", "3", "", "export const enum Mode"},
        {"config", "const", "5", "", "export const config ="},
        {"Foo", "class", "7", "", "class Foo"},
        {"constructor", "method", "9", "Foo", "constructor(private x: number)"},
        {"get", "method", "11", "Foo", "static get(): Foo"},
        {"outer", "function", "15", "", "function outer()"}}},
      {"a.py",
       "def outer():\n    def inner():\n        pass\n"
       "class A:\n    \"\"\"Doc\n    def not_this():\n    \"\"\"\n"
       "    def m(self):  # comment\n        def nested():\n"
       "            pass\n    @decorator\n    async def n(self): pass\n"
       "MAX_SIZE: int = 10  # cap\n'''one'''\nlower = 1\n",
       {{"outer", "function", "1", "", "def outer()"},
        {"A", "class", "4", "", "class A"},
        {"m", "method", "8", "A", "def m(self)"},
        {"nested", "method", "9", "A", "def nested()"},
        {"n", "method", "12", "A", "async def n(self): pass"},
        {"MAX_SIZE", "const", "13", "", "MAX_SIZE: int = 10"}}},
      {"a.proto",
       "rpc Stray(X) returns (Y);\nservice Api {\n"
       "  rpc Get(Req) returns (Res);\n}\nmessage M {\n"
       "  enum E { A = 0; }\n  message N {}\n}\n",
       {{"Stray", "method", "1", "", "rpc Stray(X) returns (Y)"},
        {"Api", "interface", "2", "", "service Api"},
        {"Get", "method", "3", "Api", "rpc Get(Req) returns (Res)"},
        {"M", "struct", "5", "", "message M"},
        {"E", "type", "6", "", "enum E"},
        {"N", "struct", "7", "", "message N"}}},
      {"a.rs",
       "impl<T: Clone> Display for Wrapper<T> {\n"
       "    pub fn fmt(&self, f: &mut Formatter) -> Result {\n    }\n"
       "    const MAX: u8 = 1;\n}\n"
       "pub trait Call {\n    fn call(&self);\n}\n"
       "fn get<'a>(&'a self) -> &'a str {\n}\n"
       "pub(crate) struct S;\nenum E {}\ntype T = u8;\nstatic mut X: u8 = 0;\n",
       {{"fmt", "method", "2", "Wrapper",
         "pub fn fmt(&self, f: &mut Formatter) -> Result"},
        {"MAX", "const", "4", "Wrapper", "const MAX: u8 = 1"},
        {"Call", "interface", "6", "", "pub trait Call"},
        {"call", "method", "7", "Call", "fn call(&self)"},
        {"get", "function", "9", "", "fn get<'a>(&'a self) -> &'a str"},
        {"S", "struct", "11", "", "pub(crate) struct S"},
        {"E", "type", "12", "", "enum E"},
        {"T", "type", "13", "", "type T = u8"},
        {"X", "const", "14", "", "static mut X: u8 = 0"}}},
      {"A.java",
       "public class A {\n  @Override\n  public static final int MAX = 10;\n"
       "  public A(int x) { this.x = x; }\n"
       "  public int add(int a, int b) => a + b;\n"
       "  private <T> List<T> wrap(T x) {\n  }\n  enum E { X }\n}\n",
       {{"A", "class", "1", "", "public class A"},
        {"MAX", "const", "3", "A", "public static final int MAX = 10"},
        {"add", "method", "5", "A", "public int add(int a, int b) => a + b"},
        {"wrap", "method", "6", "A", "private <T> List<T> wrap(T x)"},
        {"E", "type", "8", "", "enum E"}}},
      {"a.cc",
       "#define MAX(a, b) ((a) > (b) ? (a) : (b))\n"
       "void Foo::bar() const {\n}\n"
       "int main(int argc, char** argv)\n{\n  return foo(x);\n  if (x) {\n"
       "  }\n}\nstruct Point { int x; int y; };\nclass Foo {\n"
       "  virtual ~Foo();\n  int size() const;\n};\nnamespace n {\n"
       "void hidden();\nclass In {\n};\n}\ntypedef unsigned int uint;\n"
       "using Id = int;\nstatic const int kMax = 3;\n",
       {{"MAX", "const", "1", "", "#define MAX(a, b) ((a) > (b) ? (a) : (b))"},
        {"bar", "method", "2", "Foo", "void Foo::bar() const"},
        {"main", "function", "4", "", "int main(int argc, char** argv)"},
        {"Foo", "class", "11", "", "class Foo"},
        {"~Foo", "method", "12", "Foo", "virtual ~Foo()"},
        {"size", "method", "13", "Foo", "int size() const"},
        {"In", "class", "17", "", "class In"},
        {"uint", "type", "20", "", "typedef unsigned int uint"},
        {"Id", "type", "21", "", "using Id = int"},
        {"kMax", "const", "22", "", "static const int kMax = 3"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::vector<std::vector<std::string>> got;
    // Flattens each symbol to the column order of the table; the path is checked apart because it
    // is the same for the whole row.
    for (const Symbol& s : ExtractSymbols(c.path, c.content)) {
      EXPECT_EQ(s.path, c.path);
      got.push_back(
          {s.name, s.kind, std::to_string(s.line), s.receiver, s.signature});
    }
    EXPECT_EQ(got, c.want);
    // Line ends written as CRLF give the same symbols.
    std::string crlf;
    // Puts a carriage return before each line feed. Only the number of symbols is compared
    // afterwards, not their signatures.
    for (char ch : c.content) {
      if (ch == '\n') crlf += '\r';
      crlf += ch;
    }
    EXPECT_EQ(ExtractSymbols(c.path, crlf).size(), c.want.size());
  }
  // Support goes by the extension in any case, so X.JAVA counts, while .hxx is not among the
  // supported ones.
  EXPECT_FALSE(SupportsSymbols("x.hxx"));
  EXPECT_FALSE(SupportsSymbols("Makefile"));
  EXPECT_TRUE(SupportsSymbols("X.JAVA"));
}

TEST(Symbols, RealFilesOfEachLanguage) {
  // The last field is the trimmed source line where the symbol stands. LineOf turns it into a
  // number at run time, so the test does not depend on fixed line numbers in files that differ
  // between installations.
  struct Case {
    std::string path;
    std::string name, kind, receiver, head;
  } cases[] = {
      {"/usr/include/stdio.h", "fclose", "function", "",
       "extern int fclose (FILE *__stream);"},
      {"/usr/include/stdio.h", "EOF", "const", "", "#define EOF (-1)"},
      {"/usr/include/google/protobuf/descriptor.proto", "FileDescriptorSet",
       "struct", "", "message FileDescriptorSet {"},
      {"/usr/include/google/protobuf/descriptor.proto", "Type", "type", "",
       "enum Type {"},
      {"/usr/lib/python3.11/json/decoder.py", "JSONDecoder", "class", "",
       "class JSONDecoder(object):"},
      {"/usr/lib/python3.11/json/decoder.py", "raw_decode", "method",
       "JSONDecoder", "def raw_decode(self, s, idx=0):"},
      {"/usr/lib/python3.11/json/encoder.py", "py_encode_basestring",
       "function", "", "def py_encode_basestring(s):"},
      {"testdata/semver.d.ts", "SemVer", "class", "", "declare class SemVer {"},
      {"testdata/semver.d.ts", "compare", "method", "SemVer",
       "compare(other: string | SemVer): 1 | 0 | -1;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + c.name);
    std::string content = ReadFile(c.path);
    // Fails early when the file is not installed at this path, and so separates a missing file
    // from a missing symbol.
    ASSERT_FALSE(content.empty());
    std::vector<Symbol> symbols = ExtractSymbols(c.path, content);
    const Symbol* s = Find(symbols, c.name, c.kind);
    // Find gives null when there is no match, and the lines below dereference the pointer.
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->receiver, c.receiver);
    EXPECT_EQ(s->line, LineOf(content, c.head));
  }
  // The name is what the source can use after the import, and the target is the path as written in
  // the import. For an include the name is the file name without directory and extension.
  struct ImportCase {
    std::string path, name, target, line;
  } imports[] = {
      {"/usr/include/stdio.h", "libc-header-start", "bits/libc-header-start.h",
       "#include <bits/libc-header-start.h>"},
      {"/usr/include/google/protobuf/api.proto", "source_context",
       "google/protobuf/source_context.proto",
       "import \"google/protobuf/source_context.proto\";"},
      {"/usr/lib/python3.11/json/decoder.py", "scanner", "json",
       "from json import scanner"},
      {"testdata/semver.d.ts", "inc", "../functions/inc",
       "import inc = require(\"../functions/inc\");"},
  };
  for (const ImportCase& c : imports) {
    SCOPED_TRACE(c.path + " " + c.name);
    std::string content = ReadFile(c.path);
    FileAnalysis a = AnalyzeFileWithLimits(c.path, content, {});
    bool found = false;
    for (const Import& i : a.imports) {
      // Name and target must both match, since one file can import many names from one target. The
      // line is compared inside the loop, and the flag catches the case where nothing matched at
      // all.
      if (i.name == c.name && i.target == c.target) {
        found = true;
        EXPECT_EQ(i.line, LineOf(content, c.line));
      }
    }
    EXPECT_TRUE(found);
  }
}

TEST(Symbols, SignaturesAndKinds) {
  // Runs of blanks, tabs and line breaks shrink to one space, and the ends are trimmed.
  EXPECT_EQ(CollapseSignature("  a \t\n b  "), "a b");
  // The boundary lies at 220: text of 219 stays as it is, text of exactly 220 already gets the
  // ellipsis although nothing is lost, and text of 300 is cut to 220.
  EXPECT_EQ(CollapseSignature(std::string(219, 'x')), std::string(219, 'x'));
  EXPECT_EQ(CollapseSignature(std::string(220, 'x')),
            std::string(220, 'x') + "\u2026");
  EXPECT_EQ(CollapseSignature(std::string(300, 'x')),
            std::string(220, 'x') + "\u2026");
  // A byte that is not valid UTF-8 becomes the replacement character.
  EXPECT_EQ(CollapseSignature("a\xff"), "a\uFFFD");
  // A hash inside quotes starts no comment. Cutting a real comment also drops the blanks before
  // it, whereas a line without one keeps its outer blanks, as the next check shows.
  EXPECT_EQ(StripPythonComment("x = '#' # c"), "x = '#'");
  EXPECT_EQ(StripPythonComment("  x = 1  "), "  x = 1  ");
  EXPECT_EQ(NormalizeKind(" FN "), "function");
  EXPECT_EQ(NormalizeKind("constant"), "const");
  // Empty text is accepted and stays empty, while an unknown kind gives no value at all, so
  // callers can tell the two apart.
  EXPECT_EQ(NormalizeKind(""), "");
  EXPECT_EQ(NormalizeKind("enum"), std::nullopt);
}

// Writes each import as name<target, to be read as the name coming from the target.
std::vector<std::string> Names(const std::vector<Import>& imports) {
  std::vector<std::string> out;
  for (const Import& i : imports) out.push_back(i.name + "<" + i.target);
  return out;
}

TEST(References, ImportsOfEachLanguage) {
  // Renames differ by language: b as c in TypeScript and Read as R in Rust list both names, while
  // numpy as np in Python lists np alone. An import with braces over several lines gives no
  // imports in TypeScript and Rust, and its names turn up as references. The grouped import block
  // of Go is read in full, including the blank import of embed, which takes its name from the
  // path.
  struct Case {
    std::string path, content;
    std::vector<std::string> imports;
    std::vector<std::string> refs;
  } cases[] = {
      {"a.ts",
       "import Def, { a, b as c } from './m';\n",
       {"a<./m", "b<./m", "c<./m", "Def<./m"},
       {}},
      {"a.ts", "import * as ns from \"lib\";\n", {"ns<lib"}, {}},
      {"a.js", "const fs = require('fs');\n", {"fs<fs"}, {"require@1:12"}},
      {"a.ts", "import {\n  alpha,\n} from 'm';\n", {}, {"alpha@2:3"}},
      {"a.py",
       "from os.path import join as j, *\nimport numpy as np, sys\n",
       {"join<os.path", "j<os.path", "np<numpy", "sys<sys"},
       {}},
      {"a.rs",
       "use {a, b};\nuse std::io::{self, Read as R};\n",
       {"a<::a", "b<::b", "io<std::io", "Read<std::io::Read",
        "R<std::io::Read"},
       {}},
      {"a.rs", "use std::{\n  io };\n", {}, {"std@1:5", "io@2:3"}},
      {"A.java",
       "import static java.util.Map.*;\n",
       {"util<java.util.Map.*"},
       {}},
      {"a.cs", "using IO = System.IO;\n", {"IO<System.IO"}, {}},
      {"a.proto", "import public \"x/y.proto\";\n", {"y<x/y.proto"}, {}},
      {"a.c", "#include <sys/types.h>\n", {"types<sys/types.h"}, {}},
      {"a.go",
       "package p\n\nimport (\n\tstr \"strings\"\n\t\"acme/tool/v2\"\n"
       "\t_ \"embed\"\n)\n\nvar x = str.ToUpper(tool.Name)\n",
       {"str<strings", "tool<acme/tool/v2", "embed<embed"},
       // x is too short and str a keyword of the table.
       {"ToUpper@9:13", "tool@9:21", "Name@9:26"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + ": " + c.content);
    FileAnalysis a = AnalyzeFileWithLimits(c.path, c.content, {});
    EXPECT_EQ(Names(a.imports), c.imports);
    EXPECT_EQ(Refs(a), c.refs);
  }
}

TEST(References, ColumnsMasksAndCaps) {
  // A comment after the code does not move columns; strings and lifetimes
  // are masked.
  EXPECT_EQ(Refs(AnalyzeFileWithLimits("a.py", "    foo(bar)  # baz\n", {})),
            (std::vector<std::string>{"foo@1:5", "bar@1:9"}));
  // The lifetimes 'a, the keywords and the declared name get leave one reference, which starts at
  // the 27th character.
  EXPECT_EQ(Refs(AnalyzeFileWithLimits("a.rs",
                                       "fn get<'a>(s: &'a str) -> Str\n", {})),
            (std::vector<std::string>{"Str@1:27"}));
  // Columns count characters: the accented letter is one character of two bytes, so $el is at 5
  // and not at 6. The dollar sign belongs to the name.
  EXPECT_EQ(Refs(AnalyzeFileWithLimits("a.ts", "é = $el + \"no\"\n", {})),
            (std::vector<std::string>{"$el@1:5"}));
  // The declaration's own name is not a reference; a second use is.
  EXPECT_EQ(Refs(AnalyzeFileWithLimits("a.py",
                                       "def run(run):\n    return run\n", {})),
            (std::vector<std::string>{"run@1:9", "run@2:12"}));

  FileAnalysis per_symbol =
      AnalyzeFileWithLimits("a.c", "Abc abc abc;\nabc();\n", {0, 0, 0, 2});
  EXPECT_EQ(Refs(per_symbol),
            (std::vector<std::string>{"Abc@1:1", "abc@1:5", "abc@1:9"}));
  EXPECT_TRUE(per_symbol.refs_truncated);
  // A cap on one name marks the result as truncated but does not set the flag for the file limit;
  // the next case sets both.
  EXPECT_FALSE(per_symbol.refs_capped_at_file_limit);
  EXPECT_EQ(per_symbol.truncated_symbols, std::vector<std::string>{"abc"});

  // The third limit caps the whole file, so two of the four words are kept.
  FileAnalysis per_file =
      AnalyzeFileWithLimits("a.c", "one two three\nfour\n", {0, 0, 2, 0});
  EXPECT_EQ(Refs(per_file), (std::vector<std::string>{"one@1:1", "two@1:5"}));
  EXPECT_TRUE(per_file.refs_truncated);
  EXPECT_TRUE(per_file.refs_capped_at_file_limit);

  // A file whose language is unknown gives no references, even though its text is full of words.
  EXPECT_TRUE(
      AnalyzeFileWithLimits("README", "word word", {}).references.empty());
  EXPECT_TRUE(AnalyzeFileWithLimits("a.go", "", {}).symbols.empty());
  std::string long_line = "x = " + std::string(200, 'y');
  FileAnalysis cut = AnalyzeFileWithLimits("a.py", long_line, {});
  ASSERT_EQ(cut.references.size(), 1u);
  // The snippet is cut to 180 characters before the ellipsis: the 4 of the assignment and 176 of
  // the 200 letters.
  EXPECT_EQ(cut.references[0].snippet,
            "x = " + std::string(176, 'y') + "\u2026");
}

// Columns count characters from the start of the line wherever the
// identifier stands on a long line full of multi-byte text, in both readers,
// and every reference of one line shares the line's cut snippet.
TEST(References, ColumnsOnLongLinesOfWideCharacters) {
  // "é" is two bytes and "€" three; each name is unique, so its column is
  // found by searching the line.
  std::string line = "x = []any{";
  // Each round adds a quoted string and one name. The string is masked and yields no reference,
  // but its two wide characters take five bytes, so byte and character positions drift further
  // apart with each name.
  for (int i = 0; i < 400; ++i) {
    line += "\"\u00e9\u20ac\", n" + std::to_string(i) + "x, ";
  }
  line += "}";
  for (const std::string path : {"a.ts", "a.go"}) {
    const std::string content =
        path == "a.go" ? "package p\n\nvar " + line + "\n" : line + "\n";
    const int line_no = path == "a.go" ? 3 : 1;
    // Cuts the tested line out of the content. In the Go file the 11 bytes skipped are the package
    // line and the empty line after it, and the 12 also takes off the final line feed. The view
    // points into content, which must outlive it.
    const std::string_view raw =
        path == "a.go"
            ? std::string_view(content).substr(11, content.size() - 12)
            : std::string_view(content).substr(0, content.size() - 1);
    // The last two limits are far above 400, so neither cap can drop a name.
    FileAnalysis a =
        AnalyzeFileWithLimits(path, content, {0, 0, 1 << 20, 1 << 20});
    int seen = 0;
    for (const Reference& r : a.references) {
      // Leaves out the assigned x and whatever stands on other lines; neither belongs to the 400
      // generated names.
      if (r.line != line_no || r.name == "x") continue;
      ++seen;
      // Searching with the commas on both sides finds the whole name. Adding 2 steps over the
      // comma and the blank to the byte where the name starts.
      const size_t off = raw.find(", " + r.name + ",") + 2;
      size_t chars = 0;
      for (size_t i = 0; i < off; ++i) {
        // Bytes of the form 10xxxxxx continue a character, so this counts the others, one for each
        // character. For n0x in a.ts the offset is 19 bytes but 16 characters, which makes the
        // column 17.
        chars += (static_cast<unsigned char>(raw[i]) & 0xC0) != 0x80;
      }
      EXPECT_EQ(r.column, static_cast<int>(chars) + 1) << path << " " << r.name;
      EXPECT_EQ(r.snippet, a.references.back().snippet) << path;
    }
    // Without this count the loop above would also pass if the analysis returned nothing.
    EXPECT_EQ(seen, 400) << path;
    ASSERT_FALSE(a.references.empty());
    const std::string& snippet = a.references.back().snippet;
    EXPECT_TRUE(snippet.ends_with("\u2026")) << path;
    // Takes off the three bytes of the ellipsis; what remains must be an unchanged start of the
    // line.
    EXPECT_TRUE(std::string_view(raw).starts_with(
        snippet.substr(0, snippet.size() - 3)))
        << path;
  }
}

TEST(References, FindSymbolReferencesInFile) {
  std::string go =
      "package p\n\nimport parse \"acme/parse\"\n\n"
      "func Parse() { Parse(); PARSE() }\n";
  // The name is trimmed before the search, and the last argument asks for an exact match of case.
  // With false, the import parse, the declaration Parse and the use PARSE are all found. A
  // declaration has column 0.
  auto all = FindSymbolReferencesInFile("a.go", go, " parse ", "", false);
  std::vector<std::string> got;
  for (const Reference& r : all) {
    got.push_back(r.kind + " " + r.name + " " + std::to_string(r.line) + ":" +
                  std::to_string(r.column));
  }
  EXPECT_EQ(got, (std::vector<std::string>{
                     "import parse 3:8", "declaration Parse 5:0",
                     "reference Parse 5:16", "reference PARSE 5:25"}));
  // A declaration carries its signature as the snippet and not the whole source line.
  EXPECT_EQ(all[1].snippet, "func Parse()");
  EXPECT_EQ(all[0].target, "acme/parse");
  // With exact case only the import is spelled parse, so one hit is left.
  EXPECT_EQ(FindSymbolReferencesInFile("a.go", go, "parse", "", true).size(),
            1u);
  // The kind is compared as given: Import with a capital finds nothing, although the file imports
  // parse.
  EXPECT_TRUE(
      FindSymbolReferencesInFile("a.go", go, "Parse", "Import", false).empty());
  EXPECT_EQ(
      FindSymbolReferencesInFile("a.go", go, "Parse", "reference", true).size(),
      1u);
  // A blank name finds nothing instead of matching each identifier.
  EXPECT_TRUE(FindSymbolReferencesInFile("a.go", go, "  ", "", false).empty());
  EXPECT_EQ(NormalizeReferenceKind(" Usage "), "reference");
  EXPECT_EQ(NormalizeReferenceKind("def"), "declaration");
  EXPECT_EQ(NormalizeReferenceKind(""), "");
  EXPECT_EQ(NormalizeReferenceKind("other"), std::nullopt);
}

TEST(References, ImportTargetBaseNameAndMatching) {
  // The base is the last path segment without quotes, angle brackets and extension. A final
  // version segment is passed over, so acme/tool/v2 gives tool, but v2 on its own stays v2, and
  // the v in x/v has no number and counts as a name. The part after the last dot goes as if it
  // were an extension, so os.path gives os and java.util.List gives util.
  struct Case {
    std::string target, base;
  } cases[] = {
      {"acme/tool/v2", "tool"},
      {"./lib/util.js", "util"},
      {"<sys/types.h>", "types"},
      {"widgets", "widgets"},
      {".env", "env"},
      {"os.path", "os"},
      {"java.util.List", "util"},
      {"\"'<>", ""},
      {"a/v2/", "a"},
      {"x/v", "v"},
      {"a\\b\\c.h", "c"},
      {"v2", "v2"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ImportTargetBaseName(c.target), c.base) << c.target;
  }
  // The last argument asks for exact case, so NP matches np only when it is false.
  EXPECT_TRUE(MatchesImportName("np", "numpy", "NP", false));
  EXPECT_FALSE(MatchesImportName("np", "numpy", "NP", true));
  // With no import name, the search name may equal either the base name of the target or the whole
  // target. An empty search never matches an empty import, as the last check shows.
  EXPECT_TRUE(MatchesImportName("", "acme/tool/v2", "tool", true));
  EXPECT_TRUE(MatchesImportName("", "acme/tool/v2", "acme/tool/v2", true));
  EXPECT_FALSE(MatchesImportName("", "", "", true));
}

// The tables and patterns are read from many threads at once.
TEST(Symbols, ManyThreadsShareTheTables) {
  std::string content = ReadFile("testdata/semver.d.ts");
  size_t want = ExtractSymbols("s.d.ts", content).size();
  std::vector<std::jthread> threads;
  // Sized before the threads start, so no element moves while they run, and each thread writes to
  // its own slot.
  std::vector<size_t> got(8);
  for (int t = 0; t < 8; ++t) {
    // The index is captured by value because the loop variable changes while the threads run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        // The import count is multiplied by zero: the reference analysis runs alongside the symbol
        // extraction, yet the number compared stays that of the symbols.
        got[t] =
            ExtractSymbols("s.d.ts", content).size() +
            AnalyzeFileWithLimits("s.d.ts", content, {}).imports.size() * 0;
      }
    });
  }
  // Destroying a jthread joins it, so all writes to got are finished before the next line reads
  // them.
  threads.clear();
  for (size_t n : got) EXPECT_EQ(n, want);
}

}  // namespace
}  // namespace vn::codesearch
