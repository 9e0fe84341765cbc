/*
 * Checks the Java merger at three depths: the member keys that come out of parsing, three-way
 * merges through TryAutoMerge, and the validator's verdict on a merged text. Many cases are table
 * rows holding base, ours and theirs as source text, and a refusal is as much a wanted result as
 * an output. The later validator tests build both sides from one base by inserting text at two
 * different places, so that each side is fine alone and the clash appears when both insertions are
 * taken. The initialiser test sends C# and C++ sources through the same entry point by giving
 * other paths.
 */
#include "contracts/merge/kinds/c_java_csharp/java.h"

#include <gtest/gtest.h>

#include <chrono>

#include "contracts/merge/kinds/kinds.h"
#include "contracts/merge/merge.h"
#include "contracts/merge/refusal_testing.h"
#include "testing/testutil/cpu_time.h"

namespace vn::merge {
namespace {

// want is compared byte for byte with the output, so blank lines, line ends and the order of added
// types are under test as well.
struct MergeCase {
  std::string name;
  std::string base, ours, theirs;
  std::optional<std::string> want;  // nullopt: refused
};

// Lists the keys of the first type's members in source order. A failure at any step gives the
// single entry <fails>, which cannot be mistaken for a body without members: that one gives an
// empty vector.
std::vector<std::string> MemberKeys(std::string_view src) {
  std::optional<java::ParsedFile> f = java::ParseFile(src);
  if (!f || f->decls.empty() || !f->decls[0].type) return {"<fails>"};
  std::optional<java::TypeBody> b = java::ParseTypeBody(*f, *f->decls[0].type);
  if (!b) return {"<fails>"};
  std::vector<std::string> out;
  for (const java::Decl& d : b->members) out.push_back(d.key);
  return out;
}

// The rows pin the rules of the keys: overloads stay apart by parameter types, while type
// parameters, type arguments, parameter names and final drop out. A field list is sorted, so int
// c2, a2; reads fields:a2,c2, and the semicolon inside the lambda does not end r. The enum's
// constants A and B give no member. A change to any of these spellings changes which declarations
// are matched across sides.
TEST(JavaKeys, NameMembersAcrossSides) {
  struct Case {
    std::string src;
    std::vector<std::string> want;
  } cases[] = {
      {"class A {\n  void foo(int x) {}\n  void foo(String s) {}\n"
       "  <T> T max(T a, T b) { return a; }\n}\n",
       {"method:foo(int)", "method:foo(String)", "method:max(T,T)"}},
      {"class A {\n  A(final Map<String, Integer> m, int... xs, String "
       "s[]) {}\n  void put() {}\n}\n",
       {"ctor:Map,int[],String[]", "method:put()"}},
      {"class A {\n  static {}\n  {}\n  int a, b = 2, c;\n  int c2, a2;\n"
       "  Runnable r = () -> { go(); };\n}\n",
       {"init:static", "init:instance", "fields:a,b,c", "fields:a2,c2",
        "field:r"}},
      {"record P(int x) {\n  P {\n  }\n  P(int x, int y) { this(x); }\n}\n",
       {"ctor:compact", "ctor:int,int"}},
      {"@interface N {\n  String[] v() default {};\n}\n", {"method:v()"}},
      {"enum E {\n  A, B;\n  int f;\n  class In {}\n}\n",
       {"field:f", "type:In"}},
  };
  for (const Case& c : cases) EXPECT_EQ(MemberKeys(c.src), c.want) << c.src;
}

// a and b sit on neighbouring lines, so an edit to a on one side and to b on the other have no
// unchanged line between them. A merge by lines tends to call that a conflict; one by member keys
// can take both.
const char kClass[] =
    "package p;\n\nimport java.util.List;\n\npublic class A {\n"
    "  int a = 0;\n  int b = 0;\n\n  void f() {\n    one();\n  }\n}\n";

TEST(JavaMerge, MergesTypesImportsAndMembers) {
  // Types added by both sides at one place come out with theirs first, as C before B shows. Import
  // groups survive when the sides add to different groups, but where both add x.Y in different
  // places the block is written anew, sorted and without the blank line. The NUL row passes the
  // length 12, ten characters plus the NUL and the newline, because a std::string made from the
  // bare literal would end at the NUL.
  std::vector<MergeCase> cases = {
      {"both add different types at one place", "package p;\n\nclass A {}\n",
       "package p;\n\nclass A {}\nclass B {}\n",
       "package p;\n\nclass A {}\nclass C {}\n",
       "package p;\n\nclass A {}\nclass C {}\nclass B {}\n"},
      {"both edit different members of one class", kClass,
       "package p;\n\nimport java.util.List;\n\npublic class A {\n"
       "  int a = 1;\n  int b = 0;\n\n  void f() {\n    one();\n  }\n}\n",
       "package p;\n\nimport java.util.List;\n\npublic class A {\n"
       "  int a = 0;\n  int b = 2;\n\n  void f() {\n    one();\n  }\n}\n",
       "package p;\n\nimport java.util.List;\n\npublic class A {\n"
       "  int a = 1;\n  int b = 2;\n\n  void f() {\n    one();\n  }\n}\n"},
      {"both extend the imports, members changed adjacently", kClass,
       "package p;\n\nimport java.util.List;\nimport java.util.Map;\n\n"
       "public class A {\n  int a = 1;\n  int b = 0;\n\n  void f() {\n"
       "    one();\n  }\n}\n",
       "package p;\n\nimport java.io.File;\nimport java.util.List;\n\n"
       "public class A {\n  int a = 0;\n  int b = 2;\n\n  void f() {\n"
       "    one();\n  }\n}\n",
       "package p;\n\nimport java.io.File;\nimport java.util.List;\n"
       "import java.util.Map;\n\npublic class A {\n  int a = 1;\n"
       "  int b = 2;\n\n  void f() {\n    one();\n  }\n}\n"},
      {"a wildcard against an import of its package", kClass,
       "package p;\n\nimport java.util.*;\nimport java.util.List;\n\n"
       "public class A {\n  int a = 0;\n  int b = 0;\n\n  void f() {\n"
       "    one();\n  }\n}\n",
       "package p;\n\nimport java.util.List;\nimport java.util.Set;\n\n"
       "public class A {\n  int a = 0;\n  int b = 0;\n\n  void f() {\n"
       "    one();\n  }\n}\n",
       std::nullopt},
      {"parts set on adjacent lines stay so",
       "package p;\nimport a.B;\nclass A {\n  int a = 0;\n}\n",
       "package p;\nimport a.B;\nclass A {\n  int a = 1;\n}\n",
       "package p;\nimport a.B;\nimport a.C;\nclass A {\n  int a = 0;\n}\n",
       "package p;\nimport a.B;\nimport a.C;\nclass A {\n  int a = 1;\n}\n"},
      {"imports both add to two groups stay in their groups",
       "import java.util.List;\n\nimport org.a.B;\n\nclass A {}\n",
       "import java.util.List;\nimport java.util.Map;\n\nimport org.a.B;\n\n"
       "class A {}\n",
       "import java.util.List;\n\nimport org.a.B;\nimport org.a.C;\n\n"
       "class A {}\n",
       "import java.util.List;\nimport java.util.Map;\n\nimport org.a.B;\n"
       "import org.a.C;\n\nclass A {}\n"},
      {"an import both add in two places is written once",
       "import java.util.List;\n\nimport org.a.B;\n\nclass A {}\n",
       "import java.util.List;\nimport x.Y;\nimport z.Z;\n\nimport org.a.B;\n\n"
       "class A {}\n",
       "import java.util.List;\n\nimport org.a.B;\nimport x.Y;\n\n"
       "class A {}\n",
       "import java.util.List;\nimport org.a.B;\nimport x.Y;\nimport z.Z;\n\n"
       "class A {}\n"},
      {"one name bound twice", "import a.X;\n\nclass A {}\n",
       "import a.X;\nimport a.Logger;\n\nclass A {}\n",
       "import a.X;\nimport b.Logger;\n\nclass A {}\n", std::nullopt},
      {"one method changed differently on both sides", kClass,
       "package p;\n\nimport java.util.List;\n\npublic class A {\n"
       "  int a = 0;\n  int b = 0;\n\n  void f() {\n    two();\n  }\n}\n",
       "package p;\n\nimport java.util.List;\n\npublic class A {\n"
       "  int a = 0;\n  int b = 0;\n\n  void f() {\n    three();\n  }\n}\n",
       std::nullopt},
      {"package renamed differently", "package a;\nclass A {}\n",
       "package b;\nclass A {}\n", "package c;\nclass A {}\n", std::nullopt},
      {"the comment after a type's closing brace is kept",
       "class A {\n  int a;\n  int b;\n} // A\n",
       "class A {\n  int a = 1;\n  int b;\n} // A\n",
       "class A {\n  int a;\n  int b = 2;\n} // A\n",
       "class A {\n  int a = 1;\n  int b = 2;\n} // A\n"},
      {"a comment before the closing brace of a class both changed",
       "class A {\n  int a;\n  int b;\n}\n",
       "class A {\n  int a = 1;\n  int b;\n  // end\n}\n",
       "class A {\n  int a;\n  int b = 2;\n}\n", std::nullopt},
      {"CRLF comes back CRLF", "class A {\r\n  int a;\r\n  int b;\r\n}\r\n",
       "class A {\r\n  int a = 1;\r\n  int b;\r\n}\r\n",
       "class A {\r\n  int a;\r\n  int b = 2;\r\n}\r\n",
       "class A {\r\n  int a = 1;\r\n  int b = 2;\r\n}\r\n"},
      {"a NUL", "class A {}\n", std::string("class A {}\0\n", 12),
       "class A {}\nclass B {}\n", std::nullopt},
      {"a lone carriage return", "class A {}\n", "class A {}\rclass C {}\n",
       "class A {}\nclass B {}\n", std::nullopt},
      {"a statement at the top level", "class A {}\n", "class A {}\nint x;\n",
       "class A {}\nclass B {}\n", std::nullopt},
  };
  for (const MergeCase& c : cases) {
    EXPECT_EQ(TryAutoMerge("src/A.java", c.base, c.ours, c.theirs), c.want)
        << c.name;
  }
  // Builds 100000 nested classes around one field, with a second field at the outer level. Code
  // that recursed once per level could exhaust the stack, and code that scanned the rest of the
  // body again at each level would take quadratic time.
  std::string deep = "class A {\n";
  for (int i = 0; i < 100000; ++i) deep += "class B {\n";
  deep += "int x;\n";
  for (int i = 0; i < 100000; ++i) deep += "}\n";
  deep += "int y;\n}\n";
  std::string ours = deep, theirs = deep;
  ours.replace(ours.find("int x;"), 6, "int x = 1;");
  // Steps back over the ten characters of the innermost class B { with its newline, then replaces
  // nine of them and so leaves the newline. Theirs now has an empty B and holds x in a new class
  // C, while ours edits x inside B, so the sides clash at the deepest level.
  size_t inner = theirs.find("int x;") - 10;
  theirs.replace(inner, 9, "class B {} class C {");
  // Measures the CPU time of this thread and not the time on the clock, so that a busy machine
  // does not fail the limit.
  auto start = testutil::ThreadCpuTime();
  EXPECT_FALSE(TryAutoMerge("A.java", deep, ours, theirs).has_value());
  EXPECT_LT(testutil::ThreadCpuTime() - start, std::chrono::seconds(5));
}

// Members of a type both sides changed are written as they stand: a text
// block's lines, a brace on a line of its own, adjacent fields and
// continuation lines keep their bytes.
TEST(JavaMerge, MembersKeepTheirLayoutAndTextBlocks) {
  // The text block has braces at the start of a line, total runs over three lines, and class
  // braces stand on lines of their own; writing any of these in another layout would show in the
  // comparison, and inside the text block it would change the string's value. a and b are
  // neighbours, as are c and d in Inner, so the merge has to go by member at both levels.
  const std::string base =
      "package p;\n"
      "\n"
      "public class A\n"
      "{\n"
      "    static final String JSON = \"\"\"\n"
      "{\n"
      "  \"a\": 1\n"
      "}\n"
      "\"\"\";\n"
      "    int total =\n"
      "            first +\n"
      "            second;\n"
      "    int a = 0;\n"
      "    int b = 0;\n"
      "\n"
      "    static class Inner\n"
      "    {\n"
      "        int c = 0;\n"
      "        int d = 0;\n"
      "    }\n"
      "}\n";
  // Replaces the first occurrence. from must be present in s, since std::string::replace throws
  // std::out_of_range for the npos that find would otherwise hand it.
  auto sub = [](std::string s, const std::string& from, const std::string& to) {
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  std::string ours =
      sub(sub(base, "int a = 0;", "int a = 1;"), "int c = 0;", "int c = 1;");
  std::string theirs =
      sub(sub(base, "int b = 0;", "int b = 2;"), "int d = 0;", "int d = 2;");
  // Puts theirs' two edits on top of ours, so each byte outside the four edited fields has to
  // equal base's.
  std::string want =
      sub(sub(ours, "int b = 0;", "int b = 2;"), "int d = 0;", "int d = 2;");
  EXPECT_EQ(TryAutoMerge("p/A.java", base, ours, theirs), want);
}

// A member that both sides moved into different new nested classes is a
// conflict, not two copies.
TEST(JavaMerge, AMemberMovedIntoDifferentNestedClassesRefuses) {
  const std::string base =
      "class A {\n  int x = 0;\n\n  void b() {\n    run(1);\n    stop();\n  "
      "}\n}\n";
  // Both sides take b out of A and put it, indented deeper, into a nested class. By keys alone
  // that would merge: type:O and type:T are separate additions and b is gone from A on both sides,
  // which would leave its body in the output twice.
  auto nested = [](std::string_view name) {
    return "class A {\n  int x = 0;\n\n  static class " + std::string(name) +
           " {\n    void b() {\n      run(1);\n      stop();\n    }\n  "
           "}\n}\n";
  };
  EXPECT_EQ(TryAutoMerge("A.java", base, nested("O"), nested("T")),
            std::nullopt);
}

// The merged text is given directly, whatever the merger would have made of the sides, and an
// empty want means that no reason is reported. Duplicates are judged against base: run() twice in
// both base and merged is accepted. A reason's key carries the enclosing type, as in
// type:A::method:run(), so run() in A and in B are two different things.
TEST(JavaValidate, ReportsLexErrorsSplitsAndDuplicates) {
  struct Case {
    std::string name;
    std::string base, merged;
    std::string want;
  } cases[] = {
      {"merged does not lex", "class A {}\n", "class A {\n",
       "java: merged output has syntax or unbalanced delimiter error"},
      {"merged does not parse", "class A {}\n", "class A {}\nimport a.B;\n",
       "java: merged output failed structural parse"},
      {"a method declared twice", "class A {\n  void run() {}\n}\n",
       "class A {\n  void run() {}\n  void run() {}\n}\n",
       "java: duplicate declaration \"type:A::method:run()\""},
      {"methods of one name in two classes", "class A {}\nclass B {}\n",
       "class A {\n  void run() {}\n}\nclass B {\n  void run() {}\n}\n", ""},
      {"base already held it twice",
       "class A {\n  void run() {}\n  void run() {}\n}\n",
       "class A {\n  void run() {}\n  void run() {}\n}\n", ""},
      // Bases the merger refuses: what it read of them must not pass for a
      // base that parses.
      {"base does not lex", "class A {\n", "class A {}\nclass A {}\n", ""},
      {"base does not parse", "class A {}\nimport a.B;\n",
       "class A {}\nclass A {}\n", ""},
      {"base does not parse, merged does not lex", "class A {}\nimport a.B;\n",
       "class A {\n",
       "java: merged output has syntax or unbalanced delimiter error"},
      {"a base with CRLF line ends", "class A {\r\n  void run() {}\r\n}\r\n",
       "class A {\n  void run() {}\n  void run() {}\n}\n",
       "java: duplicate declaration \"type:A::method:run()\""},
  };
  for (const Case& c : cases) {
    // Gives each side one class of its own, so that both differ from base and from each other.
    const std::string ours = c.base + "class O1 {}\n";
    const std::string theirs = c.base + "class T1 {}\n";
    Verdict v = ValidateMerged("A.java", c.base, ours, theirs, c.merged);
    EXPECT_EQ(v.reason, c.want) << c.name;
    // The same judgement once the merger has read base into the scratch.
    MergeScratch scratch(c.base, ours, theirs);
    const MergeInput in{"A.java", ".java", c.base, ours, theirs, &scratch};
    // The merger's result is not looked at. It runs for its effect on scratch, which validate then
    // gets through in, and the reason has to be the same as without it.
    kJavaRow.merge(in);
    EXPECT_EQ(kJavaRow.validate(in, c.merged).reason, c.want)
        << "after the merger: " << c.name;
  }
}

// A comment within an import, which the set merge cannot write again: the
// import block merges as text, so one side's edit within an import that the
// other side replaced refuses instead of being lost.
TEST(JavaMerge, KeepsAnEditWithinAnImport) {
  // By keys ours would look unchanged here, since an import's path leaves the comment out, and
  // theirs' replacement of e.E by f.F would win with the comment lost.
  const std::string head = "package p;\n\n";
  const std::string body = "\nclass A {\n}\n";
  EXPECT_EQ(TryAutoMerge("A.java", head + "import e.E;\n" + body,
                         head + "import /* keep */ e.E;\n" + body,
                         head + "import f.F;\n" + body),
            std::nullopt);
}

// Both sides bind one name at different places of one enum or import list:
// javac rejects a constant or field defined twice and a simple name two
// single-type imports (or an import and a type of the file) bind, so both
// roads refuse. Overloads, static imports of one method name and one
// import written twice are legal.
// Initialisers run in the order they are written (a class's static fields
// and blocks, a translation unit's globals): both sides adding some between
// the same two declarations refuses, in Java, C# and C++; apart, or beside
// a method, they merge.
TEST(CFamilyMerge, InitialisersBothAddInOneGapRefuse) {
  // head and tail enclose the one gap where both sides insert; with an empty added the result is
  // base.
  auto body = [](const std::string& head, const std::string& added,
                 const std::string& tail) { return head + added + tail; };
  // In the first row the order decides a value: with the field first B is 2, with the block first
  // A becomes 5 and B 10. The rows adding c = 2 or D = 5 refuse as well, although those values do
  // not hang on the order, so the rule under test does not turn on what the expressions compute.
  // The method g takes no part in the running order, and that row merges.
  struct Case {
    std::string name, path, head, tail, ours, theirs;
    bool merges;
  } cases[] = {
      {"a Java static block and a static field", "C.java",
       "class C {\n  static int A = 1;\n",
       "\n  static int f() {\n"
       "    return A;\n  }\n}\n",
       "  static int B = A * 2;\n", "  static {\n    A = 5;\n  }\n", false},
      {"two Java fields given values", "C.java", "class C {\n  int a = 1;\n",
       "\n  int f() {\n    return a;\n  }\n}\n", "  int b = a + 1;\n",
       "  int c = 2;\n", false},
      {"a Java field and a method", "C.java", "class C {\n  int a = 1;\n",
       "\n  int f() {\n    return a;\n  }\n}\n", "  int b = a + 1;\n",
       "  int g() {\n    return 2;\n  }\n", true},
      {"two C# static fields", "C.cs", "class C\n{\n    static int A = 1;\n",
       "\n    static int F()\n    {\n        return A;\n    }\n}\n",
       "    static int B = A * 2;\n", "    static int D = 5;\n", false},
      {"two C++ globals", "g.cc", "int a = 1;\n", "\nint f() { return a; }\n",
       "int b = a * 2;\n", "int c = f();\n", false},
  };
  for (const Case& c : cases) {
    const std::string base = body(c.head, "", c.tail);
    // Looks at the outcome alone, so the row that merges does not pin the order in which the two
    // additions are written.
    EXPECT_EQ(TryAutoMerge(c.path, base, body(c.head, c.ours, c.tail),
                           body(c.head, c.theirs, c.tail))
                  .has_value(),
              c.merges)
        << c.name;
  }
}

TEST(JavaValidate, CountsEnumConstantsAndImportedNames) {
  using testing_refusals::InsertAfter;
  // Constants, imports and members stand on separate lines, which leaves unchanged lines between
  // two insertions. CYAN(4) goes in above GREEN's annotation and CYAN(5) below GREEN with an
  // annotation of its own, so the two do not meet in one place.
  const std::string base =
      "package p;\n\nimport java.util.Map;\nimport java.util.Set;\n\n"
      "enum Color {\n  RED(1),\n  @Deprecated\n  GREEN(2),\n  BLUE(3);\n\n"
      "  private final int v;\n\n  Color(int v) {\n    this.v = v;\n  }\n}\n\n"
      "class A {\n  void run() {}\n}\n";
  // A row is a name, base, ours, theirs and the wanted reason, which is empty where the two
  // additions are legal together. The anchors end with a newline, so what is inserted are whole
  // lines.
  testing_refusals::ExpectRefusals(
      "A.java",
      {
          {"a constant of one name after RED and after GREEN", base,
           InsertAfter(base, "RED(1),\n", "  CYAN(4),\n"),
           InsertAfter(base, "GREEN(2),\n", "  @Deprecated CYAN(5),\n"),
           "java: duplicate declaration \"type:Color::field:CYAN\""},
          {"a constant and a field of one name", base,
           InsertAfter(base, "RED(1),\n", "  V(9),\n"),
           InsertAfter(base, "int v;\n", "  static int V;\n"),
           "java: duplicate declaration \"type:Color::field:V\""},
          {"one simple name imported from two packages", base,
           InsertAfter(base, "util.Map;\n", "import java.awt.List;\n"),
           InsertAfter(base, "util.Set;\n", "import java.util.List;\n"),
           "java: duplicate declaration \"type:List\""},
          {"an import named as a type of the file", base,
           InsertAfter(base, "util.Map;\n", "import java.util.Optional;\n"),
           base + "\nclass Optional {}\n",
           "java: duplicate declaration \"type:Optional\""},
          {"overloads, one static name twice, one import twice", base,
           InsertAfter(
               InsertAfter(base, "void run() {}\n", "  void run(int x) {}\n"),
               "util.Map;\n",
               "import java.util.List;\n"
               "import static java.lang.Math.max;\n"),
           InsertAfter(
               InsertAfter(base, "class A {\n", "  void run(String s) {}\n"),
               "util.Set;\n",
               "import java.util.List;\n"
               "import static java.lang.Integer.max;\n"),
           ""},
      });
}

// Both sides add one parameter to one method's or constructor's list at
// different places: javac rejects the variable already defined, so both roads
// refuse; parameters of one generic or array type, annotated alike, of two
// names, and one name in two methods, are legal.
TEST(JavaValidate, CountsTheParametersOfEachMethod) {
  // With one parameter to a line, int a, lies between the two insertion points: long c before it
  // and int c after it make (long c, int a, int c, int b), in which neither insertion touches the
  // other.
  const std::string base =
      "class A {\n  A(\n      int a,\n      int b) {\n  }\n\n"
      "  java.util.Map<String, Integer> f(\n      final int x,\n"
      "      String[] y) {\n    return null;\n  }\n}\n";
  using testing_refusals::InsertAfter;
  // int z[] and @Deprecated String z must both be read as z, so neither brackets behind the name
  // nor an annotation in front may hide it. In the legal row the comma inside Map<String, Integer>
  // separates no parameters, and the constructor gets an x while f has an x of its own, so each
  // list has to be counted apart.
  testing_refusals::ExpectRefusals(
      "A.java",
      {
          {"a constructor's parameter after a and before it", base,
           InsertAfter(base, "      int a,\n", "      int c,\n"),
           InsertAfter(base, "  A(\n", "      long c,\n"),
           "java: duplicate parameter \"c\""},
          {"a method's parameter after x and before it", base,
           InsertAfter(base, "final int x,\n", "      int z[],\n"),
           InsertAfter(base, "f(\n", "      @Deprecated String z,\n"),
           "java: duplicate parameter \"z\""},
          {"typed alike under two names, and one name in two lists", base,
           InsertAfter(base, "final int x,\n",
                       "      java.util.Map<String, Integer> m,\n"),
           InsertAfter(base, "  A(\n",
                       "      java.util.Map<String, Integer> n,\n"
                       "      int x,\n"),
           ""},
      });
}

// Both sides add one parameter to one lambda's list at different places:
// javac rejects the variable already defined, so both roads refuse; unused
// parameters written "_" are legal (from Java 22).
TEST(JavaValidate, CountsTheParametersOfEachLambda) {
  // f's lambda has bare names and g's has typed ones, because the two forms put the name in
  // different places: in a, it is the first token of the parameter, in int x, the last.
  const std::string base =
      "class A {\n  java.util.function.BiFunction<Integer, Integer, Integer> "
      "f = (\n      a,\n      b) -> a;\n  Object g = (\n      int x,\n"
      "      int y) -> x;\n}\n";
  using testing_refusals::InsertAfter;
  // The first row's insertions make (c, a, c, b). In the second the types differ, int z against
  // long z, and the name alone decides. The row with _ has the same shape as the first and must
  // still pass, as an unnamed parameter declares no variable.
  testing_refusals::ExpectRefusals(
      "A.java", {
                    {"an untyped lambda's parameter after a and before it",
                     base, InsertAfter(base, "      a,\n", "      c,\n"),
                     InsertAfter(base, "f = (\n", "      c,\n"),
                     "java: duplicate parameter \"c\""},
                    {"a typed lambda's parameter after x and before it", base,
                     InsertAfter(base, "      int x,\n", "      int z,\n"),
                     InsertAfter(base, "g = (\n", "      long z,\n"),
                     "java: duplicate parameter \"z\""},
                    {"unused parameters", base,
                     InsertAfter(base, "      a,\n", "      _,\n"),
                     InsertAfter(base, "f = (\n", "      _,\n"), ""},
                });
}

// Both sides add one case to one switch at different places: javac rejects
// the duplicate case label, so both roads refuse; one label in two switches,
// nested or apart, is legal.
TEST(JavaValidate, CountsTheLabelsOfEachSwitch) {
  // Base already has case 1 twice, in the outer switch and in the one nested under case 2, so
  // counting labels per method would report a legal file. The last statement is a switch
  // expression with arrows, whose labels end at -> and not at a colon.
  const std::string base =
      "class A {\n  int f(int x, int y) {\n    switch (x) {\n      case 1:\n"
      "        return 1;\n      case 2:\n        switch (y) {\n"
      "          case 1:\n            return 5;\n        }\n        return 2;\n"
      "    }\n    return switch (y) {\n      case 7 -> 1;\n"
      "      default -> 0;\n    };\n  }\n}\n";
  using testing_refusals::InsertAfter;
  // case 8, 9 -> 2 holds two labels and the clash is on the second, so a label list has to be
  // split at its commas. In the last row one case 3 goes to the outer switch and the other to the
  // nested one: the same label in different switches.
  testing_refusals::ExpectRefusals(
      "A.java",
      {
          {"a case after 1 and after 2", base,
           InsertAfter(base, "        return 1;\n",
                       "      case 3:\n        return 3;\n"),
           InsertAfter(base, "        return 2;\n",
                       "      case 3:\n        return 4;\n"),
           "java: duplicate case label \"3\""},
          {"an arrow's labels and a default", base,
           InsertAfter(base, "      case 7 -> 1;\n", "      case 8, 9 -> 2;\n"),
           InsertAfter(base, "      default -> 0;\n", "      case 9 -> 3;\n"),
           "java: duplicate case label \"9\""},
          {"one label in two switches", base,
           InsertAfter(base, "        return 1;\n",
                       "      case 3:\n        return 3;\n"),
           InsertAfter(base, "            return 5;\n",
                       "          case 3:\n            return 6;\n"),
           ""},
      });
}

// Both sides declare one local in one method at different places: javac
// rejects the variable already defined, in one block or in a block nested
// after the outer one or in two cases of one switch, so both roads refuse;
// sibling blocks, and an outer local after a nested block's, are legal.
TEST(JavaValidate, CountsTheLocalsOfEachBlock) {
  const std::string base =
      "class A {\n  int f(int x) {\n    int a = 1;\n    String b = \"\";\n"
      "    if (x > 0) {\n      int d = 2;\n    }\n"
      "    for (int i = 0; i < x; i++) {\n      int e = 3;\n    }\n"
      "    return a;\n  }\n}\n";
  // The cases of a switch written with colons share one scope, so a c declared under case 1 is
  // still in scope under case 2. The closing conditional puts a ? and a : outside of any case
  // label.
  const std::string sw =
      "class A {\n  int f(int x) {\n    switch (x) {\n      case 1:\n"
      "        return 1;\n      case 2:\n        return 2;\n    }\n"
      "    return x > 0 ? 1 : 0;\n  }\n}\n";
  using testing_refusals::InsertAfter;
  // The clashing names come in less plain forms: c is the second name in int m = 0, c = 1 and
  // follows a dotted generic type on the other side, and one g has brackets behind it. Order
  // matters with nesting: the outer g is declared before the if and is still in scope inside it,
  // whereas the k of the if's block is gone by the time the outer k is declared after the loop.
  testing_refusals::ExpectRefusals(
      "A.java",
      {
          {"a local after a and after b", base,
           InsertAfter(base, "    int a = 1;\n", "    int m = 0, c = 1;\n"),
           InsertAfter(base, "    String b = \"\";\n",
                       "    java.util.List<String> c = null;\n"),
           "java: duplicate local \"c\""},
          {"an outer local and a nested block's", base,
           InsertAfter(base, "    int a = 1;\n", "    final int g = 0;\n"),
           InsertAfter(base, "      int d = 2;\n", "      int g[] = {4};\n"),
           "java: duplicate local \"g\""},
          {"sibling blocks", base,
           InsertAfter(base, "      int d = 2;\n", "      int h = 5;\n"),
           InsertAfter(base, "      int e = 3;\n", "      long h = 6;\n"), ""},
          {"an outer local after a nested block's", base,
           InsertAfter(base, "      int d = 2;\n", "      int k = 5;\n"),
           InsertAfter(base, "      int e = 3;\n    }\n", "    int k = 7;\n"),
           ""},
          {"two cases of one switch", sw,
           InsertAfter(sw, "      case 1:\n", "        int c = 1;\n"),
           InsertAfter(sw, "      case 2:\n", "        int c = 2;\n"),
           "java: duplicate local \"c\""},
      });
}

// Both sides add one type parameter to one list, or one interface to one
// class's implements list, at different places: javac rejects the type
// variable already defined and the repeated interface, so both roads
// refuse; a method's type parameter may take its class's name, and one
// interface in two classes' lists is legal.
TEST(JavaValidate, CountsTypeParametersAndInterfacesOfEachDeclaration) {
  // Runnable is already in the lists of A, B and R, which is legal, as each declaration has a list
  // of its own. The spacing keeps the anchors apart: implements on a line of its own after four
  // spaces is A's, while B and R have it on the line of their name. Changing the indentation here
  // would move or lose insertions.
  const std::string base =
      "import java.io.Serializable;\n\ninterface Tag<X> {}\n\nclass A<\n"
      "    T,\n    U>\n"
      "    implements\n        Runnable,\n        Cloneable {\n"
      "  public void run() {}\n\n  public <\n      K,\n      W>\n"
      "  void put() {}\n}\n\nclass B implements\n    Runnable {\n"
      "  public void run() {}\n}\n\nrecord R(int x) implements\n    Tag<R>,\n"
      "    Runnable {\n  public void run() {}\n}\n";
  using testing_refusals::InsertAfter;
  // The bare name is what counts: V extends Number is V, java.io.Serializable is Serializable, and
  // Tag<String> and Tag<Integer> are both Tag, since a Java class cannot implement one generic
  // interface with two different arguments. In the row with V on both the class and its method,
  // the method's V hides the class's, which Java allows.
  testing_refusals::ExpectRefusals(
      "A.java",
      {
          {"a class's type parameter after T and before it", base,
           InsertAfter(base, "    T,\n", "    V,\n"),
           InsertAfter(base, "class A<\n", "    V extends Number,\n"),
           "java: duplicate type parameter \"V\""},
          {"a method's type parameter after K and before it", base,
           InsertAfter(base, "      K,\n", "      V,\n"),
           InsertAfter(base, "public <\n", "      V,\n"),
           "java: duplicate type parameter \"V\""},
          {"an interface after Runnable and before it", base,
           InsertAfter(base, "        Runnable,\n", "        Serializable,\n"),
           InsertAfter(base, "    implements\n", "        Serializable,\n"),
           "java: duplicate base type \"Serializable\""},
          {"one interface with and without its package", base,
           InsertAfter(base, "        Runnable,\n", "        Serializable,\n"),
           InsertAfter(base, "    implements\n",
                       "        java.io.Serializable,\n"),
           "java: duplicate base type \"Serializable\""},
          {"one interface twice, with two arguments", base,
           InsertAfter(base, "        Runnable,\n", "        Tag<String>,\n"),
           InsertAfter(base, "    implements\n", "        Tag<Integer>,\n"),
           "java: duplicate base type \"Tag\""},
          {"a record's interface after Tag and before it", base,
           InsertAfter(base, "record R(int x) implements\n",
                       "    Serializable,\n"),
           InsertAfter(base, "    Tag<R>,\n", "    Serializable,\n"),
           "java: duplicate base type \"Serializable\""},
          {"a class's type parameter named in its method", base,
           InsertAfter(base, "    T,\n", "    V,\n"),
           InsertAfter(base, "public <\n", "      V,\n"), ""},
          {"one interface in two classes", base,
           InsertAfter(base, "        Runnable,\n", "        Serializable,\n"),
           InsertAfter(base, "class B implements\n", "    Serializable,\n"),
           ""},
      });
}

// Both sides add a local and a nested scope's variable of one name to one
// method at different places: a for's or an enhanced for's variable, a
// catch's exception, a pattern's variable, a lambda's parameter or local
// declared where the local is in scope, or a parameter and a local of the
// method's body, which javac rejects as a variable already defined, so both
// roads refuse; a local after the for whose variable it names, one
// pattern's variable in two conditions and a lambda's parameter named like
// another method's local are legal.
TEST(JavaValidate, CountsTheVariablesOfEachNestedScope) {
  // f has two locals on neighbouring lines and a loop to insert around, g is a second method whose
  // locals must not clash with f's, and h has a throws clause between its parameters and its body.
  const std::string base =
      "import java.util.List;\nimport java.util.function.Function;\n\n"
      "class A {\n  int f(Object o, List<String> xs) {\n    int a = 1;\n"
      "    String b = \"\";\n    for (int i = 0; i < 3; i++) {\n"
      "      a += i;\n    }\n    return a;\n  }\n\n  int g(Object o) {\n"
      "    int d = 2;\n    return d;\n  }\n\n  int h(\n      int p,\n"
      "      int r) throws Exception {\n    return p;\n  }\n}\n";
  // Anchors for the two insertion points in f. Text put behind a comes before text put behind b,
  // and the line of b keeps the two apart, so a local added at a is in scope for whatever the
  // other side adds at b.
  const std::string a = "    int a = 1;\n", b = "    String b = \"\";\n";
  // Serves both outcomes: below a local k the loop clashes with it, but a k declared after the
  // loop is legal, as the loop's own variable has gone out of scope.
  const std::string for_k =
      "    for (int k = 0; k < 2; k++) {\n      a += k;\n    }\n";
  // s is in scope within the if's block and not after it, so two of these in a row are legal,
  // while a local s declared above one of them clashes.
  const std::string if_s =
      "    if (o instanceof String s) {\n      a = s.length();\n    }\n";
  const std::string lambda = "    Function<Integer, Integer> h = x -> x + 1;\n";
  using testing_refusals::InsertAfter;
  // The reason says local even where one of the two is a parameter, as with q in h. In the
  // computeIfAbsent row x -> 1 follows a comma and not an =, which is another place where a
  // lambda's parameter has to be recognised. The anchor in the row about a local after the for
  // takes in the closing brace of the i loop, so that k is declared once both loops are over.
  testing_refusals::ExpectRefusals(
      "A.java",
      {
          {"a local and a for's variable", base,
           InsertAfter(base, a, "    int k = 0;\n"),
           InsertAfter(base, b, for_k), "java: duplicate local \"k\""},
          {"a local and an enhanced for's variable", base,
           InsertAfter(base, a, "    String t = \"\";\n"),
           InsertAfter(base, b,
                       "    for (String t : xs) {\n      a += t.length();\n"
                       "    }\n"),
           "java: duplicate local \"t\""},
          {"a local and a catch's exception", base,
           InsertAfter(base, a, "    int e = 0;\n"),
           InsertAfter(base, b,
                       "    try {\n      a = 2;\n    } catch "
                       "(RuntimeException e) {\n      a = 3;\n    }\n"),
           "java: duplicate local \"e\""},
          {"a local and a pattern's variable", base,
           InsertAfter(base, a, "    String s = \"\";\n"),
           InsertAfter(base, b, if_s), "java: duplicate local \"s\""},
          {"a local and a lambda's parameter", base,
           InsertAfter(base, a, "    int x = 0;\n"),
           InsertAfter(base, b, lambda), "java: duplicate local \"x\""},
          {"a local and a lambda's parameter after an argument", base,
           InsertAfter(base, a, "    int x = 0;\n"),
           InsertAfter(base, b,
                       "    new java.util.HashMap<String, Integer>()"
                       ".computeIfAbsent(\"k\", x -> 1);\n"),
           "java: duplicate local \"x\""},
          {"a local and a lambda's local", base,
           InsertAfter(base, a, "    int y = 0;\n"),
           InsertAfter(base, b,
                       "    Runnable r = () -> {\n      int y = 1;\n    };\n"),
           "java: duplicate local \"y\""},
          {"a parameter and a local of a method that throws", base,
           InsertAfter(base, "      int p,\n", "      int q,\n"),
           InsertAfter(base, "int r) throws Exception {\n", "    int q = 0;\n"),
           "java: duplicate local \"q\""},
          {"a local after the for whose variable it names", base,
           InsertAfter(base, b, for_k),
           InsertAfter(base, "      a += i;\n    }\n", "    int k = a;\n"), ""},
          {"one pattern's variable in two conditions", base,
           InsertAfter(base, a, if_s),
           InsertAfter(base, b,
                       "    if (o instanceof String s) {\n"
                       "      a = s.hashCode();\n    }\n"),
           ""},
          {"a lambda's parameter and another method's local", base,
           InsertAfter(base, "    int d = 2;\n", "    int x = 0;\n"),
           InsertAfter(base, b, lambda), ""},
      });
}

}  // namespace
}  // namespace vn::merge
