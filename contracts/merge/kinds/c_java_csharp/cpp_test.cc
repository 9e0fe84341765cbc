/*
 * Exercises the C and C++ merge at three depths: the lexer and declaration parser in cpp::, the
 * text that TryAutoMerge returns, and the verdict that ValidateMerged gives on a finished text. A
 * base and two edited versions go in, and a merged text, a refusal or the reason for an objection
 * comes out. Early tests spell out whole sources in tables. Later ones insert lines into one base
 * per test, so a row shows just the two edits that meet. No state passes between tests, so their
 * order does not matter.
 */
#include "contracts/merge/kinds/c_java_csharp/cpp.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>

#include "contracts/merge/merge.h"
#include "contracts/merge/refusal_testing.h"
#include "testing/testutil/cpu_time.h"

namespace vn::merge {
namespace {

// One three-way merge and its expected outcome. The optional keeps two results apart that a plain
// string could not: an empty string would mean a merge into an empty file, while nullopt demands
// that no text comes back.
struct MergeCase {
  std::string name;
  std::string base, ours, theirs;
  std::optional<std::string> want;  // nullopt: refused
};

// Compares whole optionals, so a refusal where text was expected fails just as a wrong byte does,
// and blank lines, line ends and order all count. EXPECT rather than ASSERT lets the rest of the
// table run after a mismatch, and the name tells which row failed.
void RunCases(std::string_view path, const std::vector<MergeCase>& cases) {
  for (const MergeCase& c : cases) {
    EXPECT_EQ(TryAutoMerge(path, c.base, c.ours, c.theirs), c.want) << c.name;
  }
}

// The keys that the declaration parser gives the body of a file.
std::vector<std::string> Keys(std::string_view src) {
  std::optional<cpp::ParsedFile> f = cpp::ParseFile(src);
  // Folds two failures into one marker: no parsed file at all, and a file whose declarations could
  // not be read. The emptiness check must come first, since `f` may be dereferenced only when it
  // holds a value. An empty list thus means a file without declarations, not a failure.
  if (!f || f->decls_failed) return {"<fails>"};
  std::vector<std::string> out;
  for (const cpp::Decl& d : f->decls) out.push_back(d.key);
  return out;
}

// The expected keys show what identifies a declaration: its kind, qualified name and parameter
// types, but not its return type, body, initializer or `static`. So add(int a, int b) with a body
// gives fn:add(int,int) and its prototype gives fn_decl:add(int,int). Types stay mostly as
// spelled: `std::vector<int> const&` keeps its const in place and `long count` stays whole, while
// `(void)` becomes `()` and buf[16] loses its bound. One statement can bind several names under
// one key, as vars:x,y,z does.
TEST(CppKeys, NameDeclarationsAcrossSides) {
  struct Case {
    std::string src;
    std::vector<std::string> want;
  } cases[] = {
      {"int add(int a, int b) { return a + b; }\nint add(int, int);\n",
       {"fn:add(int,int)", "fn_decl:add(int,int)"}},
      {"void f(void);\nvoid g(char buf[16], ...);\nvoid h(long count);\n",
       {"fn_decl:f()", "fn_decl:g(char[],...)", "fn_decl:h(long count)"}},
      {"void Widget::resize(const Size& s) const & { }\n",
       {"fn:Widget::resize(const Size&) const &"}},
      {"template <typename T> T max(T a, T b);\ntemplate <> void f<int>(int) "
       "{}\n",
       {"fn_decl:max(T,T)", "fn:f<int>(int)"}},
      {"void f(std::vector<int> const& v);\nFoo::~Foo() {}\n"
       "Foo::Foo(int x) : x_(x) {}\nvoid h() = delete;\nauto f() -> int;\n",
       {"fn_decl:f(std::vector<int> const&)", "fn:Foo::~Foo()",
        "fn:Foo::Foo(int)", "fn:h()", "fn_decl:f()"}},
      {"bool operator==(const A& l, const A& r);\n",
       {"fn_decl:operator==(const A&,const A&)"}},
      {"bool operator<(const A& l, const A& r);\n", {"<fails>"}},
      {"int x = 1, y[4], *z;\nint (*fp)(int);\nFoo f(1, 2);\nFoo g(bar);\n",
       {"vars:x,y,z", "var:fp", "var:f", "fn_decl:g(bar)"}},
      {"__attribute__((noinline)) static int f(int);\n", {"fn_decl:f(int)"}},
      {"namespace {\n}\nnamespace a::b {\n}\ninline namespace v2 {\n}\n"
       "namespace fs = std::filesystem;\n",
       {"namespace:<anon>", "namespace:a::b", "namespace:v2", "ns_alias:fs"}},
      {"extern \"C\" {\n}\nextern \"C\" int puts(const char*);\n",
       {"extern:\"C\"", "fn_decl:puts(const char*)"}},
      {"using namespace std;\nusing std::string;\nusing Map = std::map<int, "
       "int>;\n",
       {"using_ns:std", "using_decl:std::string", "using_alias:Map"}},
      {"typedef void (*handler_t)(int);\ntypedef struct { int a; } Pair;\n"
       "typedef int Matrix[3][3];\n",
       {"typedef:handler_t", "typedef:Pair", "typedef:Matrix"}},
      {"typedef int Fn(int);\n", {"<fails>"}},
      {"class Foo;\nstruct Foo;\nenum class Color : uint8_t;\n"
       "enum class Hue : uint8_t { Red };\ntemplate <> struct hash<Key> { };\n",
       {"fwd:class:Foo", "fwd:struct:Foo", "fwd:enum:Color", "enum:Hue",
        "struct:hash<Key>"}},
      {"struct Point { int x, y; } origin, *cursor;\n", {"struct:Point"}},
      {"struct { int a; } s;\n", {"<fails>"}},
      {"int a; // note\n;\nint b; int c;\n", {"var:a", "var:b", "var:c"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Keys(c.src), c.want) << c.src;
}

TEST(CppLex, RefusesWhatItCannotReadWithCertainty) {
  struct Case {
    std::string src;
    bool ok;
  } cases[] = {
      {"", true},
      {"/* c */ #define X 1\n", true},
      {"#define LP (\n", true},
      {"int f() {\n", false},
      {"a[1)", false},
      {"#include \"a/*b\"\n", false},
      {"#include \"a/*b\"\n*/\n", true},
      {"auto s = u8\"x\" + LR\"d(a)\" b)d\";\n", true},
      {std::string("R\"") + std::string(16, 'd') + "(x)" +
           std::string(16, 'd') + "\"",
       true},
      {std::string("R\"") + std::string(17, 'd') + "(x)" +
           std::string(17, 'd') + "\"",
       false},
      {"int caf\xC3\xA9;\n", false},
      {"// caf\xC3\xA9\n", true},
      {"char c = 'x\n';\n", false},
      {"/* open\n", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cpp::Lex(c.src).has_value(), c.ok) << c.src;
  }
  // A directive is one token running to the end of its line, so this text has two: the directive
  // and `x`. Its text starts at the `#`, dropping the blanks before it, but keeps the inner
  // spacing and the carriage return. Dir finds "include" although the source writes a capital I.
  std::optional<cpp::Tokens> t = cpp::Lex("  #  Include <a.h>\r\nx");
  // These two must be ASSERTs: they leave the test on failure, so the lines below never read an
  // empty optional or index past the end of the tokens.
  ASSERT_TRUE(t);
  ASSERT_EQ(t->size(), 2u);
  EXPECT_TRUE((*t)[0].Dir("include"));
  EXPECT_EQ((*t)[0].text, "#  Include <a.h>\r");
}

// Two functions in one namespace, with an empty line around each. The row that uses it has ours
// add h() between them and theirs add k() after the second, so the additions land at separate
// places and both must survive.
const char kNamespaceBase[] =
    "#include <a.h>\n\nnamespace app {\n\nvoid f() {\n  one();\n}\n\n"
    "void g() {\n  two();\n}\n\n}  // namespace app\n";

// The wanted texts also fix the order of additions. When both sides add after the same function,
// theirs comes first: ours adds b(), theirs adds c(), and the result reads a, c, b. In a sorted
// include group a new line goes to its sorted place instead. In the group that opens with
// config.h, which is not sorted, additions keep the place their side gave them, so two different
// additions at one place have no certain order and are refused.
TEST(CppMerge, MergesDeclarationsIncludesAndContainers) {
  // Two rows make the same kind of edit, f or a on one line and g or b on the next. The CRLF row
  // merges, because whole declarations are compared; the row with a #define is refused, because
  // adjacent changed lines conflict in a line merge. The NUL row gives std::string the length 15,
  // since without it the constructor would stop at the NUL and keep just `int a;`.
  RunCases(
      "src/app.cc",
      {
          {"ours adds an include, theirs a function far below",
           "#include <a.h>\n\nint x;\n\nint y;\n",
           "#include <a.h>\n#include <b.h>\n\nint x;\n\nint y;\n",
           "#include <a.h>\n\nint x;\n\nint y;\n\nint z;\n",
           "#include <a.h>\n#include <b.h>\n\nint x;\n\nint y;\n\nint z;\n"},
          {"both add different functions at one place",
           "int a() { return 1; }\n",
           "int a() { return 1; }\nint b() { return 2; }\n",
           "int a() { return 1; }\nint c() { return 3; }\n",
           "int a() { return 1; }\nint c() { return 3; }\n"
           "int b() { return 2; }\n"},
          {"both edit different members of one namespace",
           "#include <a.h>\n\nnamespace app {\n\n  int a = 0;\n  int b = 0;\n"
           "  namespace in {\n  int c = 0;\n  int d = 0;\n  }\n\n"
           "}  // namespace app\n",
           "#include <a.h>\n\nnamespace app {\n\n  int a = 1;\n  int b = 0;\n"
           "  namespace in {\n  int c = 1;\n  int d = 0;\n  }\n\n"
           "}  // namespace app\n",
           "#include <a.h>\n\nnamespace app {\n\n  int a = 0;\n  int b = 2;\n"
           "  namespace in {\n  int c = 0;\n  int d = 2;\n  }\n\n"
           "}  // namespace app\n",
           "#include <a.h>\n\nnamespace app {\n\n  int a = 1;\n  int b = 2;\n"
           "  namespace in {\n  int c = 1;\n  int d = 2;\n  }\n\n"
           "}  // namespace app\n"},
          {"both add members to one namespace", kNamespaceBase,
           "#include <a.h>\n\nnamespace app {\n\nvoid f() {\n  one();\n}\n\n"
           "void h() {}\n\nvoid g() {\n  two();\n}\n\n}  // namespace app\n",
           "#include <a.h>\n\nnamespace app {\n\nvoid f() {\n  one();\n}\n\n"
           "void g() {\n  two();\n}\n\nvoid k() {}\n}  // namespace app\n",
           "#include <a.h>\n\nnamespace app {\n\nvoid f() {\n  one();\n}\n\n"
           "void h() {}\n\nvoid g() {\n  two();\n}\n\nvoid k() {}\n"
           "}  // namespace app\n"},
          {"both extend the includes of a sorted group",
           "#include <a.h>\n#include <c.h>\n\n#include \"x.h\"\n\nint v;\n",
           "#include <a.h>\n#include <b.h>\n#include <c.h>\n\n#include "
           "\"x.h\"\n\nint v;\n",
           "#include <a.h>\n#include <c.h>\n\n#include \"w.h\"\n#include "
           "\"x.h\"\n\nint v;\n",
           "#include <a.h>\n#include <b.h>\n#include <c.h>\n\n#include "
           "\"w.h\"\n#include \"x.h\"\n\nint v;\n"},
          {"a group base keeps in its own order keeps it",
           "#include \"config.h\"\n#include \"b.h\"\n\nint v;\n",
           "#include \"config.h\"\n#include \"a.h\"\n#include \"b.h\"\n\nint "
           "v;\n",
           "#include \"config.h\"\n#include \"b.h\"\n#include \"c.h\"\n\nint "
           "v;\n",
           "#include \"config.h\"\n#include \"a.h\"\n#include \"b.h\"\n"
           "#include \"c.h\"\n\nint v;\n"},
          {"unsorted group, both sides add at one place: ambiguous",
           "#include \"config.h\"\n#include \"b.h\"\n\nint v;\n",
           "#include \"config.h\"\n#include \"a.h\"\n#include \"b.h\"\n\nint "
           "v;\n",
           "#include \"config.h\"\n#include \"c.h\"\n#include \"b.h\"\n\nint "
           "v;\n",
           std::nullopt},
          {"one function changed differently on both sides",
           "int f() {\n  return 1;\n}\n", "int f() {\n  return 2;\n}\n",
           "int f() {\n  return 3;\n}\n", std::nullopt},
          {"a define below the includes keeps the body to the line merge",
           "#include <a.h>\n#define X 1\nint f() { return 1; }\nint g() { "
           "return 1; }\n",
           "#include <a.h>\n#define X 1\nint f() { return 2; }\nint g() { "
           "return 1; }\n",
           "#include <a.h>\n#define X 1\nint f() { return 1; }\nint g() { "
           "return 2; }\n",
           std::nullopt},
          {"an include after a declaration", "int a;\n",
           "int a;\n#include <x.h>\n", "int a;\nint b;\n", std::nullopt},
          {"a CRLF base comes back CRLF",
           "int a() { return 1; }\r\nint b() { return 1; }\r\n",
           "int a() { return 2; }\r\nint b() { return 1; }\r\n",
           "int a() { return 1; }\r\nint b() { return 2; }\r\n",
           "int a() { return 2; }\r\nint b() { return 2; }\r\n"},
          {"a NUL", "int a;\nint b;\n", std::string("int a;\0\nint c;\n", 15),
           "int a;\nint d;\n", std::nullopt},
          {"a lone carriage return", "int a;\nint b;\n", "int a;\rint c;\n",
           "int a;\nint d;\n", std::nullopt},
          {"a comment after the last member of a namespace both changed",
           "namespace n {\nint a;\nint b;\n}\n",
           "namespace n {\nint a = 1;\nint b;\n// end\n}\n",
           "namespace n {\nint a;\nint b = 2;\n}\n", std::nullopt},
          {"a namespace's unattached opening comment is kept",
           "namespace n {\n\n// Notes.\n\nint a;\nint b;\n}\n",
           "namespace n {\n\n// Notes.\n\nint a = 1;\nint b;\n}\n",
           "namespace n {\n\n// Notes.\n\nint a;\nint b = 2;\n}\n",
           "namespace n {\n\n// Notes.\n\nint a = 1;\nint b = 2;\n}\n"},
      });
}

TEST(CppMerge, GuardsAndDeepNesting) {
  // Shared by the rows that need a plain guard of #ifndef, #define and a closing #endif with a
  // comment. Both sides' edits in its first row fall inside the guard, one before `int a;` and one
  // after it.
  const std::string guarded =
      "#ifndef A_H\n#define A_H\n\nint a;\n\n#endif  // A_H\n";
  // Empty lines next to the guard belong to the outcome. Where the versions agree on them they
  // come back unchanged, be it none, one, or a line of two blanks before the #endif. Where base
  // has one after the guard, ours none and theirs two, both sides changed the same spot
  // differently, so the merge is refused. A guard that just one side has, or that both renamed
  // differently, is refused as well.
  RunCases(
      "a.h",
      {
          {"the guard comes out once around the merged inner text", guarded,
           "#ifndef A_H\n#define A_H\n\nint a;\nint b;\n\n#endif  // A_H\n",
           "#ifndef A_H\n#define A_H\n\nint z;\nint a;\n\n#endif  // A_H\n",
           "#ifndef A_H\n#define A_H\n\nint z;\nint a;\nint b;\n\n"
           "#endif  // A_H\n"},
          {"the guard's lines keep the empty lines the versions set",
           "#ifndef A_H\n#define A_H\n#pragma once\nint a;\n#endif\n",
           "#ifndef A_H\n#define A_H\n#pragma once\nint a;\nint b;\n#endif\n",
           "#ifndef A_H\n#define A_H\n#pragma once\nint z;\nint a;\n#endif\n",
           "#ifndef A_H\n#define A_H\n#pragma once\nint z;\nint a;\nint b;\n"
           "#endif\n"},
          {"a line of blanks before the #endif stays",
           "#ifndef A_H\n#define A_H\n\n#include <a>\n\nint a;\n  \n#endif\n",
           "#ifndef A_H\n#define A_H\n\n#include <a>\n#include <c>\n\nint a;\n"
           "  \n#endif\n",
           "#ifndef A_H\n#define A_H\n\n#include <a>\n\nint z;\nint a;\n  \n"
           "#endif\n",
           "#ifndef A_H\n#define A_H\n\n#include <a>\n#include <c>\n\nint z;\n"
           "int a;\n  \n#endif\n"},
          {"the empty lines after the guard set apart by the sides",
           "#ifndef A_H\n#define A_H\n\nint a;\n#endif\n",
           "#ifndef A_H\n#define A_H\nint a;\nint b;\n#endif\n",
           "#ifndef A_H\n#define A_H\n\n\nint z;\nint a;\n#endif\n",
           std::nullopt},
          {"includes both add to two groups stay in their groups",
           "#ifndef A_H\n#define A_H\n\n#include <a>\n\n#include <b>\n\n"
           "int a;\n\n#endif\n",
           "#ifndef A_H\n#define A_H\n\n#include <a>\n#include <c>\n\n"
           "#include <b>\n\nint a;\nint b;\n\n#endif\n",
           "#ifndef A_H\n#define A_H\n\n#include <a>\n\n#include <b>\n"
           "#include <d>\n\nint z;\nint a;\n\n#endif\n",
           "#ifndef A_H\n#define A_H\n\n#include <a>\n#include <c>\n\n"
           "#include <b>\n#include <d>\n\nint z;\nint a;\nint b;\n\n"
           "#endif\n"},
          {"one side adds a guard", "int a;\n",
           "#ifndef A_H\n#define A_H\nint a;\n#endif\n", "int a;\nint b;\n",
           std::nullopt},
          {"both rename the guard differently", guarded,
           "#ifndef B_H\n#define B_H\n\nint a;\n\n#endif  // A_H\n",
           "#ifndef C_H\n#define C_H\n\nint a;\n\n#endif  // A_H\n",
           std::nullopt},
      });
  // A 100,000-deep nesting refuses quickly.
  std::string deep;
  // Every opening line gets its closing brace in the second loop, so the text is balanced and
  // cannot be turned down for a missing delimiter. What is tried is depth: code that recursed once
  // per level without a limit could exhaust the stack here.
  for (int i = 0; i < 100000; ++i) deep += "namespace a {\n";
  deep += "int x;\n";
  for (int i = 0; i < 100000; ++i) deep += "}\n";
  std::string ours = deep;
  // The find has one possible match, the declaration in the innermost namespace, and 6 is the
  // length of "int x;". Ours sets it to 1 and theirs to 2, a true conflict, so a refusal is the
  // right answer at any depth.
  ours.replace(ours.find("int x;"), 6, "int x = 1;");
  std::string theirs = deep;
  theirs.replace(theirs.find("int x;"), 6, "int x = 2;");
  // The clock is read after the three large strings are built, so the five seconds cover the merge
  // alone. The limit is loose enough for a slow machine, while work that grows with the square of
  // the depth would be likely to pass it.
  auto start = testutil::ThreadCpuTime();
  EXPECT_FALSE(TryAutoMerge("deep.cc", deep, ours, theirs).has_value());
  EXPECT_LT(testutil::ThreadCpuTime() - start, std::chrono::seconds(5));
}

// Members of a container both sides changed are written as they stand:
// a raw string's lines, a class whose braces sit in the first column inside
// a namespace, continuation lines and the blank lines between members keep
// their bytes.
TEST(CppMerge, MembersKeepTheirLayoutAndLiterals) {
  const std::string base =
      "namespace n {\n"
      "\n"
      "  const char* kHelp = R\"(usage:\n"
      "  tool [flags]\n"
      "done)\";\n"
      "class Widget\n"
      "{\n"
      "public:\n"
      "  int size() const;\n"
      "};\n"
      "\n"
      "  int total =\n"
      "          first +\n"
      "          second;\n"
      "  int a = 0;\n"
      "  int b = 0;\n"
      "}  // namespace n\n";
  // Takes its string by value, so the caller's text stays as it was and one base can serve several
  // edits. It replaces the first match only, and `from` must occur: otherwise find returns npos
  // and replace throws std::out_of_range.
  auto sub = [](std::string s, const std::string& from, const std::string& to) {
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  const std::string ours = sub(base, "int a = 0;", "int a = 1;");
  const std::string theirs = sub(base, "int b = 0;", "int b = 2;");
  // The wanted text is ours with theirs' edit applied on top, so it equals base except for `a = 1`
  // and `b = 2`. Any reindenting of the raw string, the class or the continuation lines shows up
  // as a difference.
  RunCases("w.h", {{"edits beside a raw string and a first-column class", base,
                    ours, theirs, sub(ours, "int b = 0;", "int b = 2;")}});
}

// A function that both sides moved into different new namespaces is a
// conflict, not two copies.
TEST(CppMerge, AFunctionMovedIntoDifferentNamespacesRefuses) {
  const std::string base =
      "int a() { return 1; }\n\nint f(int x) {\n  int y = x + 1;\n  return "
      "y;\n}\n";
  // Leaves a() alone and wraps an unchanged f() in the namespace given. With "o" and "t" a merge
  // that kept both would hold o::f and t::f, which compile side by side, so no compiler error
  // would reveal that one function had become two.
  auto moved = [](std::string_view ns) {
    return "int a() { return 1; }\n\nnamespace " + std::string(ns) +
           " {\nint f(int x) {\n  int y = x + 1;\n  return y;\n}\n}  // "
           "namespace " +
           std::string(ns) + "\n";
  };
  RunCases("f.cc", {{"moved into different new namespaces", base, moved("o"),
                     moved("t"), std::nullopt}});
}

// A real header with preprocessor lines among its declarations: both sides
// add one struct at neighbouring places, which the line merge keeps twice.
TEST(CppMerge, AStructBothAddToARealHeaderIsNotKeptTwice) {
  // Depends on a header installed on the machine, so a missing file skips the test instead of
  // failing it.
  std::ifstream in("/usr/include/gtest/internal/gtest-internal.h");
  if (!in) GTEST_SKIP() << "googletest's headers are not installed";
  // The extra parentheses around the first iterator are needed: without them the line would
  // declare a function named `base` instead of building a string from the stream.
  std::string base((std::istreambuf_iterator<char>(in)),
                   std::istreambuf_iterator<char>());
  const std::string added = "struct AddedByBoth { int v = 0; };\n";
  size_t a = base.find("class TestFactoryBase {");
  size_t b = base.find("class FloatingPoint {");
  // An installed header that lacks either class fails here. Going on with npos would make the
  // inserts below throw, as the position would lie beyond the end of the string.
  ASSERT_NE(a, std::string::npos);
  ASSERT_NE(b, std::string::npos);
  std::string ours = base, theirs = base;
  // Both offsets were found in base and each side is a fresh copy of it that gets one insertion,
  // so neither offset has shifted when it is used.
  ours.insert(a, added);
  theirs.insert(b, added);
  std::optional<std::string> merged =
      TryAutoMerge("gtest-internal.h", base, ours, theirs);
  // A refusal is as good as a merge here, since the header's wording may differ between
  // installations. If text does come back, equal first and last positions mean that the struct
  // stands in it at most once.
  if (merged) {
    EXPECT_EQ(merged->find(added), merged->rfind(added));
  }
}

// The objection depends on what can be read. Where declarations split, the key carries the kinds,
// as in namespace:a::var:x; where preprocessor lines prevent that, it is shorter, as in
// n::type:AddedByBoth. In that second mode a doubled function body or struct is still reported,
// but a doubled `int x;` passes. Duplicates already in base and definitions on opposite arms of an
// #ifdef bring no objection. Of several duplicates the smallest key is named: fn:f() before var:a.
TEST(CppValidate, ReportsLexErrorsSplitsAndDuplicates) {
  struct Case {
    std::string name;
    std::string base, merged;
    std::string want;  // empty: no objection
  } cases[] = {
      {"merged does not lex", "int a;\nint b;\n", "int a(;\n",
       "c/c++: merged output has syntax or unbalanced delimiter error"},
      {"a duplicated variable", "int x;\nint y;\n", "int x;\nint y;\nint x;\n",
       "c/c++: duplicate definition \"var:x\""},
      {"base already held it twice", "int x;\nint x;\n", "int x;\nint x;\n",
       ""},
      {"prototypes and forward declarations repeat freely",
       "void f();\nclass A;\n", "void f();\nclass A;\nvoid f();\nclass A;\n",
       ""},
      {"the smallest duplicate key in byte order", "int a;\nvoid f() {}\n",
       "int a;\nvoid f() {}\nint a;\nvoid f() {}\n",
       "c/c++: duplicate definition \"fn:f()\""},
      {"duplicates inside a namespace are qualified",
       "namespace a {\nint x;\n}\n", "namespace a {\nint x;\nint x;\n}\n",
       "c/c++: duplicate definition \"namespace:a::var:x\""},
      {"the base does not lex", "int a(;\n", "}}}\n",
       "c/c++: the base does not parse, so the merged text cannot be checked"},
      {"a struct twice beside preprocessor lines",
       "#if A\nint a;\n#endif\nnamespace n {\nstruct S {};\n}\n",
       "#if A\nint a;\n#endif\nnamespace n {\nstruct S {};\nstruct "
       "AddedByBoth { int v = 0; };\nstruct T {};\nstruct AddedByBoth { int "
       "v = 0; };\n}\n",
       "c/c++: duplicate definition \"n::type:AddedByBoth\""},
      {"a function twice beside preprocessor lines", "#define X 1\nint f();\n",
       "#define X 1\nint f() { return 1; }\nint f() { return 1; }\n",
       "c/c++: duplicate definition \"fn:f()\""},
      {"definitions on both arms of a conditional",
       "#ifdef A\nstruct S { int a; };\n#else\nstruct S { int b; };\n#endif\n",
       "#ifdef A\nstruct S { int a; };\n#else\nstruct S { int c; };\n#endif\n",
       ""},
      {"a define in the base body leaves only the lexer check",
       "#define X 1\nint x;\n", "#define X 1\nint x;\nint x;\n", ""},
      {"an include after the first declaration", "int a;\nint b;\n",
       "int a;\n#include <x.h>\n",
       "c/c++: merged output failed structural parse"},
      // A system header's shape: the base does not split, its tokens are
      // counted.
      {"a base with an include below a struct",
       "#include <a.h>\nstruct s {\n  int v;\n};\n#include <b.h>\n",
       "/* top */\n#include <a.h>\nstruct s {\n  int v;\n};\n"
       "#include <b.h>\nint local;\n",
       ""},
      {"a struct doubled below an include in such a base",
       "#include <a.h>\nstruct s {\n  int v;\n};\n#include <b.h>\n",
       "#include <a.h>\nstruct s {\n  int v;\n};\n#include <b.h>\n"
       "struct s {\n  int v;\n};\n",
       "c/c++: duplicate definition \"type:s\""},
  };
  for (const Case& c : cases) {
    // Each side is base plus one variable of its own, so both differ from base and from each
    // other. The merged text is written by hand and mostly lacks o1 and t1, so these rows judge
    // its form and its duplicates, not whether the sides' additions arrived.
    Verdict v = ValidateMerged("a.cc", c.base, c.base + "int o1;\n",
                               c.base + "int t1;\n", c.merged);
    EXPECT_EQ(v.reason, c.want) << c.name;
    // Checks that the two fields agree: a verdict is ok exactly when the wanted reason is empty.
    // Comparing the reason alone would miss a refusal that gives none.
    EXPECT_EQ(v.ok, c.want.empty()) << c.name;
  }
}

// Both sides bind one name at different places of one scope: an enum's
// enumerators (an unscoped enum's stand in the scope around it), a struct's
// or class's members across its access sections, a variable and a function
// of one name. The compiler rejects each, so both roads refuse, in a header
// whose guard leaves only the tokens to count as in a source file, also
// inside a namespace a library's macro opens. Overloads, members alike in two
// types and enumerators alike in two scoped enums are legal.
TEST(CppValidate, CountsTheNamesOfEnumsClassesAndScopes) {
  using testing_refusals::InsertAfter;
  // The anchors in the rows below are taken from these lines, so rewording or reordering them
  // changes where the insertions land. Each member stands on its own line, which lets two sides
  // add the same name without touching the same line.
  const std::string body =
      "enum Color {\n  kRed,\n  kGreen,\n  kBlue,\n};\n\n"
      "enum class Mode {\n  kOff,\n  kOn,\n};\n\n"
      "struct Point {\n  int x;\n  int y;\n};\n\n"
      "class Widget {\n public:\n  Widget() : size_{0} {}\n  void Draw();\n"
      "  int size() const { return size_; }\n\n private:\n"
      "  std::map<int, int> cache_;\n  int size_ = 0;\n};\n\n"
      "int Area(const Point& p) { return p.x * p.y; }\n";
  const std::string cc = "#include <map>\n\n" + body;
  const std::string h =
      "#ifndef A_H_\n#define A_H_\n\n#include <map>\n\n" + body + "\n#endif\n";
  // The macro is never expanded, so the text has to balance by its visible braces alone: the one
  // after `detail` is closed just before LIB_NAMESPACE_END. The wanted key is qualified by
  // `detail` and by nothing from the macro.
  const std::string opened =
      "#ifndef B_H_\n#define B_H_\n\nLIB_NAMESPACE_BEGIN namespace detail {\n" +
      body + "} LIB_NAMESPACE_END\n\n#endif\n";
  // A name counts whatever its type or value: `int z` and `double z` collide, as do `kCyan` and
  // `kCyan = 7`. The scope is part of the key, so kNone from two unscoped enums meets at file
  // level as name:kNone, while kAuto belongs to enum:Mode. The last row holds what must pass, with
  // an empty reason: kRed in both Color and the scoped Mode, size_ in both Point and Widget, and
  // overloads of Draw and Area.
  testing_refusals::ExpectRefusals(
      "a.cc",
      {
          {"an enumerator of one name after kRed and after kBlue", cc,
           InsertAfter(cc, "kRed,\n", "  kCyan,\n"),
           InsertAfter(cc, "kBlue,\n", "  kCyan = 7,\n"),
           "c/c++: duplicate definition \"name:kCyan\""},
          {"an enumerator of one name in two unscoped enums", cc,
           InsertAfter(cc, "kGreen,\n", "  kNone,\n"),
           cc + "\nenum Extra { kNone };\n",
           "c/c++: duplicate definition \"name:kNone\""},
          {"a scoped enumerator of one name", cc,
           InsertAfter(cc, "kOff,\n", "  kAuto,\n"),
           InsertAfter(cc, "kOn,\n", "  kAuto,\n"),
           "c/c++: duplicate definition \"enum:Mode::member:kAuto\""},
          {"a struct member after x and after y", cc,
           InsertAfter(cc, "int x;\n", "  int z;\n"),
           InsertAfter(cc, "int y;\n", "  double z;\n"),
           "c/c++: duplicate definition \"struct:Point::member:z\""},
          {"class members of one name in two access sections", cc,
           InsertAfter(cc, "void Draw();\n", "  bool visible_;\n"),
           InsertAfter(cc, "int size_ = 0;\n", "  bool visible_ = true;\n"),
           "c/c++: duplicate definition \"class:Widget::member:visible_\""},
          {"a data member and a member function of one name", cc,
           InsertAfter(cc, "void Draw();\n", "  int Count() const;\n"),
           InsertAfter(cc, "int size_ = 0;\n", "  int Count;\n"),
           "c/c++: duplicate definition \"class:Widget::member:Count\""},
          {"a variable and a function of one name", cc,
           InsertAfter(cc, "#include <map>\n", "\nint Count = 0;\n"),
           cc + "\nint Count() { return 1; }\n",
           "c/c++: duplicate definition \"name:Count\""},
          {"overloads, members alike in two types, scoped enumerators", cc,
           InsertAfter(
               InsertAfter(cc, "void Draw();\n", "  void Draw(int scale);\n"),
               "kOff,\n", "  kRed,\n"),
           InsertAfter(InsertAfter(cc, "int y;\n", "  int size_;\n"),
                       "std::map<int, int> cache_;\n",
                       "  void Draw(double scale) const {}\n") +
               "\nint Area(const Point& p, int scale) { return scale; }\n",
           ""},
      });
  // The same edits to Point as in the source file, but the key now says type:Point where it said
  // struct:Point, since here the names come from counting tokens and not from split declarations.
  testing_refusals::ExpectRefusals(
      "a.h", {
                 {"a struct member after x and after y in a header", h,
                  InsertAfter(h, "int x;\n", "  int z;\n"),
                  InsertAfter(h, "int y;\n", "  double z;\n"),
                  "c/c++: duplicate definition \"type:Point::member:z\""},
                 {"the same in a namespace a macro opens", opened,
                  InsertAfter(opened, "int x;\n", "  int z;\n"),
                  InsertAfter(opened, "int y;\n", "  double z;\n"),
                  "c/c++: duplicate definition "
                  "\"detail::type:Point::member:z\""},
             });
}

// Both sides add one parameter to one function definition's list at
// different places: g++ rejects the conflicting declaration, so both
// roads refuse; unnamed parameters of one type, builtin or qualified, are
// legal.
TEST(CppValidate, CountsTheParametersOfEachDefinition) {
  // One parameter per line keeps the two insertions apart. Together they would give f(long c, int
  // a, int c, int b), where `c` stands twice under different types.
  const std::string base =
      "#include <map>\n#include <string>\n\nint f(\n    int a,\n    int b) {\n"
      "  return a;\n}\n\nstruct S {\n  void m(\n      const std::string& x,\n"
      "      int y) const {}\n};\n";
  using testing_refusals::InsertAfter;
  // The comma inside `std::map<int, int> z` must not end a parameter, or the name z would be lost.
  // In the last row the merged list holds `std::string` and `unsigned long` twice each without
  // names; taking the last word as a name would wrongly report `string` or `long`.
  testing_refusals::ExpectRefusals(
      "a.cc", {
                  {"a function's parameter after a and before it", base,
                   InsertAfter(base, "    int a,\n", "    int c,\n"),
                   InsertAfter(base, "int f(\n", "    long c,\n"),
                   "c/c++: duplicate parameter \"c\""},
                  {"a method's parameter after x and before it", base,
                   InsertAfter(base, "std::string& x,\n",
                               "      std::map<int, int> z,\n"),
                   InsertAfter(base, "void m(\n", "      int* z,\n"),
                   "c/c++: duplicate parameter \"z\""},
                  {"unnamed parameters of one type", base,
                   InsertAfter(base, "    int a,\n",
                               "    std::string,\n    unsigned long,\n"),
                   InsertAfter(base, "int f(\n",
                               "    std::string,\n    unsigned long,\n"),
                   ""},
              });
}

// Both sides add one case to one switch at different places: g++ rejects the
// duplicate case value, so both roads refuse; a nested switch keeps its own
// labels.
TEST(CppValidate, CountsTheLabelsOfEachSwitch) {
  // The nested switch sits inside `case 2` of the outer one, so its labels lie between outer
  // labels in the text. Telling the two apart takes the braces, not just the order of the lines.
  const std::string base =
      "enum E { kA, kB };\n\nint f(int x, int y) {\n  switch (x) {\n"
      "    case kA:\n      return 1;\n    case 2:\n      switch (y) {\n"
      "        case 1:\n          return 5;\n      }\n      return 2;\n"
      "  }\n  return 0;\n}\n";
  using testing_refusals::InsertAfter;
  // In the first row the outer switch would read kA, 3, 2, 3, so the value 3 is reported even
  // though the two bodies return different results. In the second row one 3 goes to the outer
  // switch and the other to the nested one, which is legal.
  testing_refusals::ExpectRefusals(
      "a.cc", {
                  {"a case after kA and after 2", base,
                   InsertAfter(base, "      return 1;\n",
                               "    case 3:\n      return 3;\n"),
                   InsertAfter(base, "      return 2;\n",
                               "    case 3:\n      return 4;\n"),
                   "c/c++: duplicate case value \"3\""},
                  {"one label in the outer and the nested switch", base,
                   InsertAfter(base, "      return 1;\n",
                               "    case 3:\n      return 3;\n"),
                   InsertAfter(base, "          return 5;\n",
                               "        case 3:\n          return 6;\n"),
                   ""},
              });
}

// Both sides add one member to a type a function's body defines, at
// different places: g++ rejects the redeclaration, so both roads refuse;
// one member name in two types of one name, in a block and after it, is
// legal.
TEST(CppValidate, CountsTheMembersOfTypesInFunctionBodies) {
  // Three structs share the name P: one in f(), one in a block of g() and one after that block.
  // Indentation tells the anchors apart: `int a;` with six spaces occurs only in the block, and
  // the anchor for f() includes its `struct P {` line so that it cannot match there.
  const std::string base =
      "int f(int x) {\n  struct P {\n    int a;\n    int b;\n  };\n"
      "  enum class E {\n    kA,\n    kB,\n  };\n  return P{x, 2}.a;\n}\n\n"
      "int g(int x) {\n  if (x > 0) {\n    struct P {\n      int a;\n    };\n"
      "    return P{x}.a;\n  }\n  struct P {\n    int c;\n  };\n"
      "  return P{x}.c;\n}\n";
  using testing_refusals::InsertAfter;
  // The key starts with the enclosing function, its parameters written as in the source: fn:f(int
  // x), not fn:f(int). In the last row both types are named P and both are in g(), so function and
  // type name are not enough to separate them; the block has to count as a scope of its own.
  testing_refusals::ExpectRefusals(
      "a.cc",
      {
          {"a local struct's member after a and after b", base,
           InsertAfter(base, "  struct P {\n    int a;\n", "    int z;\n"),
           InsertAfter(base, "    int b;\n", "    double z;\n"),
           "c/c++: duplicate definition \"fn:f(int x)::type:P::member:z\""},
          {"a local enum's constant after kA and after kB", base,
           InsertAfter(base, "    kA,\n", "    kC,\n"),
           InsertAfter(base, "    kB,\n", "    kC,\n"),
           "c/c++: duplicate definition \"fn:f(int x)::type:E::member:kC\""},
          {"one member name in a block's type and a later one", base,
           InsertAfter(base, "      int a;\n", "      int z;\n"),
           InsertAfter(base, "    int c;\n", "    int z;\n"), ""},
      });
}

// Both sides add a struct of one name at different places where a side's
// include below a declaration leaves the merged text unsplit: its tokens
// are counted, so both roads refuse.
TEST(CppValidate, CountsTheTokensOfAMergedTextThatDoesNotSplit) {
  // Base splits by itself. It is ours that puts an #include below `int a;`, so a merge of both
  // sides carries it too and can no longer be split into declarations.
  const std::string base = "struct s {\n  int v;\n};\n\nint a;\n";
  const std::string t = "struct t {\n  int w;\n};\n";
  // Ours appends the struct after the include and theirs inserts it after the first struct, so the
  // two copies are well apart. The wanted reason names the doubled type rather than the failed
  // structural parse, which tells a reader more about what went wrong.
  testing_refusals::ExpectRefusals(
      "a.h",
      {
          {"a struct added at two places", base, base + "#include <b.h>\n" + t,
           testing_refusals::InsertAfter(base, "};\n", "\n" + t),
           "c/c++: duplicate definition \"type:t\""},
      });
}

}  // namespace
}  // namespace vn::merge
