/*
 * Exercises the Dart side of the brace-language merge, from the key of a single declaration up to
 * whole three-way merges. DartKeys parses a snippet and flattens it to a list of keys, which pins
 * down how declarations are named and so how versions are matched with each other. The merge cases
 * give a base, two edited versions and the text wanted back, or nullopt for a refusal. The
 * remaining tests insert snippets into a shared base at different anchors and name the duplicate
 * that both edits together produce, beside cases where the repeated name is legal.
 */
#include <gtest/gtest.h>

#include "contracts/merge/kinds/brace/brace_langs_testing.h"
#include "contracts/merge/kinds/brace/brace_parse.h"
#include "contracts/merge/kinds/brace/brace_rules.h"
#include "contracts/merge/kinds/brace/brace_syntax.h"
#include "contracts/merge/merge.h"
#include "contracts/merge/refusal_testing.h"

namespace vn::merge::brace {
namespace {

// Puts the top-level keys first, in source order, then opens one container and appends its kind,
// its enum constants if it has them, and its members' keys. A failure replaces the whole list with
// one marker, so a partial result cannot pass for a complete one.
std::vector<std::string> DartKeys(std::string_view src) {
  // The optional is dereferenced unchecked, so ".dart" must have a profile. The same p goes to
  // ParseContainerBody below, which keeps file and body read under one set of rules.
  Profile p = *ProfileForExt(".dart");
  ParsedFile f;
  // Every status but kOk ends in the same marker, so a case can state that a source is unreadable
  // but not why. A record return type and an annotation split by a comment both expect it.
  if (ParseFile(src, p, f) != ParseStatus::kOk) return {"<fails>"};
  std::vector<std::string> out;
  // Runs to its end before any container is opened; in a single loop "|class" would land between
  // "type:M" and "type:N" in the first case.
  for (const systemsDecl& d : f.decls) out.push_back(d.key);
  for (const systemsDecl& d : f.decls) {
    // The pointer form of any_cast yields null instead of throwing when meta holds something else,
    // so functions and variables are passed over. The result points into f.decls and is good only
    // while f lives.
    const auto* m = std::any_cast<ContainerMeta>(&d.meta);
    if (m == nullptr) continue;
    out.push_back("|" + m->kind);
    std::optional<ParsedBody> b = ParseContainerBody(*m, p);
    if (!b) return {"<body fails>"};
    // The constants stay one piece of text, semicolon included: "enum Color { red, green; const
    // Color(); }" gives "enum:red, green;" and then "ctor:Color". MergeContainers likewise takes
    // the constants of one version whole.
    if (m->hasEnumConst) out.push_back("enum:" + std::string(b->enumConsts));
    for (const systemsDecl& x : b->members) out.push_back(x.key);
    // Only the first container is opened, so a case that checks members has to put their container
    // first.
    break;
  }
  return out;
}

// Keys carry the form as well as the name, so "get:length" and "set:length" stay apart, as do the
// method "fn:get" and the field "field:get". Return types and parameters are left out. An
// extension without a name is keyed by its type parameters and target, and "int a, b;" yields the
// single key "var:b".
TEST(DartKeys, NameMembersByForm) {
  struct Case {
    std::string src;
    std::vector<std::string> want;
  } cases[] = {
      {"mixin class M {}\nbase mixin N on A {}\nsealed class S {}\n"
       "abstract interface class I {}\nclass A = B with C;\n",
       {"type:M", "type:N", "type:S", "type:I", "type:A", "|class"}},
      {"extension type Id(int v) {}\nextension StringX on String {}\n"
       "extension<T> on List<T> {}\n",
       {"type:Id", "ext:StringX", "ext:<T> on List<T>", "|extension"}},
      {"enum Color { red, green; const Color(); }\n",
       {"type:Color", "|enum", "enum:red, green;", "ctor:Color"}},
      {"class Point {\n  Point(this.x, this.y);\n  Point._();\n"
       "  factory Point.origin() => Point(0, 0);\n  int get length => _n;\n"
       "  set length(int v) { _n = v; }\n  T get(int i) { return x; }\n"
       "  int get;\n  @override\n  bool operator ==(Object o) => true;\n"
       "  operator []=(int i, T v) { a[i] = v; }\n"
       "  Map<String, List<int>> index() { return {}; }\n"
       "  T first<T>(List<T> xs) => xs[0];\n}\n",
       {"type:Point", "|class", "ctor:Point", "ctor:Point._",
        "ctor:Point.origin", "get:length", "set:length", "fn:get", "field:get",
        "op:==", "op:[]=", "fn:index", "fn:first"}},
      {"final x = 1;\nlate String name;\nint a, b;\nvoid main() {}\n"
       "typedef void Callback(int x);\ntypedef Compare<T> = int Function(T a, "
       "T b);\n"
       "Future<void> run() async {}\nexternal void f();\n",
       {"var:x", "var:name", "var:b", "fn:main", "type:Callback",
        "type:Compare", "fn:run", "fn:f"}},
      {"@/* c */override\nvoid f() {}\n", {"<fails>"}},
      {"(int, int) pair() => (1, 2);\n", {"<fails>"}},
  };
  // The cases have no names, so the source is printed to tell which one failed.
  for (const Case& c : cases) EXPECT_EQ(DartKeys(c.src), c.want) << c.src;
}

using testing_keys::MergeCase;

// Three merge cases use this as their base, and their edited versions repeat it in full. A change
// made here alone would read as an edit by both sides, so the copies must change with it.
const char kClass[] =
    "import 'a.dart';\n\nclass Box {\n  int a = 0;\n  int b = 0;\n\n"
    "  void f() {\n    one();\n  }\n}\n";

// Edits to different members of one container combine, as with a = 1 from one side and b = 2 from
// the other, while two different edits of one method refuse. Additions at the same place are both
// kept, the second version's first: b and c added after a come back as a, c, b.
TEST(DartMerge, MergesDeclarationsImportsAndMembers) {
  // Container cases need each member on its own line at one indentation, or MergeContainers
  // refuses them for their layout. The NUL case passes its length, 11 characters plus the NUL and
  // the newline, because a string built from the bare literal would stop at the NUL.
  std::vector<MergeCase> cases = {
      {"both add different functions at the end", "void a() {}\n",
       "void a() {}\nvoid b() {}\n", "void a() {}\nvoid c() {}\n",
       "void a() {}\nvoid c() {}\nvoid b() {}\n"},
      {"both edit different members of one class", kClass,
       "import 'a.dart';\n\nclass Box {\n  int a = 1;\n  int b = 0;\n\n"
       "  void f() {\n    one();\n  }\n}\n",
       "import 'a.dart';\n\nclass Box {\n  int a = 0;\n  int b = 2;\n\n"
       "  void f() {\n    one();\n  }\n}\n",
       "import 'a.dart';\n\nclass Box {\n  int a = 1;\n"
       "  int b = 2;\n\n  void f() {\n    one();\n"
       "  }\n}\n"},
      {"both extend the imports and exports", kClass,
       "import 'a.dart';\nimport 'c.dart';\n\nclass Box {\n  int a = 1;\n"
       "  int b = 0;\n\n  void f() {\n    one();\n  }\n}\n",
       "export 'e.dart';\nimport 'a.dart';\n\nclass Box {\n  int a = 0;\n"
       "  int b = 2;\n\n  void f() {\n    one();\n  }\n}\n",
       "export 'e.dart';\nimport 'a.dart';\nimport 'c.dart';\n"
       "\nclass Box {\n  int a = 1;\n  int b = 2;\n"
       "\n  void f() {\n    one();\n  }\n}\n"},
      {"an index-assignment operator and the field after it, one each",
       "class L {\n  int n = 0;\n  operator []=(int i, int v) { a[i] = v; }\n"
       "  int m = 0;\n}\n",
       "class L {\n  int n = 0;\n  operator []=(int i, int v) { a[i] = v + 1; "
       "}\n"
       "  int m = 0;\n}\n",
       "class L {\n  int n = 0;\n  operator []=(int i, int v) { a[i] = v; }\n"
       "  int m = 2;\n}\n",
       "class L {\n  int n = 0;\n  operator []=(int i, int v) { a[i] = v + 1"
       "; }\n  int m = 2;\n}\n"},
      {"one method changed differently on both sides", kClass,
       "import 'a.dart';\n\nclass Box {\n  int a = 0;\n  int b = 0;\n\n"
       "  void f() {\n    two();\n  }\n}\n",
       "import 'a.dart';\n\nclass Box {\n  int a = 0;\n  int b = 0;\n\n"
       "  void f() {\n    three();\n  }\n}\n",
       std::nullopt},
      {"a declaration the recogniser cannot read", "void a() {}\n",
       "void a() {}\n(int, int) p() => (1, 2);\n", "void a() {}\nvoid b() {}\n",
       std::nullopt},
      {"library renamed differently", "library a;\n\nvoid f() {}\n",
       "library b;\n\nvoid f() {}\n", "library c;\n\nvoid f() {}\n",
       std::nullopt},
      {"CRLF comes back CRLF",
       "class A {\r\n  int a = 0;\r\n  int b = 0;\r\n}\r\n",
       "class A {\r\n  int a = 1;\r\n  int b = 0;\r\n}\r\n",
       "class A {\r\n  int a = 0;\r\n  int b = 2;\r\n}\r\n",
       "class A {\r\n  int a = 1;\r\n  int b = 2;\r\n"
       "}\r\n"},
      {"a NUL", "void a() {}\n", std::string("void a() {}\0\n", 13),
       "void a() {}\nvoid b() {}\n", std::nullopt},
      {"a lone carriage return", "void a() {}\n", "void a() {}\rvoid c() {}\n",
       "void a() {}\nvoid b() {}\n", std::nullopt},
      {"an import one side deleted and the other changed",
       "import 'dart:async';\nimport 'dart:convert';\n\nvoid a() {}\n",
       "void a() {}\n",
       "import 'x:async';\nimport 'dart:convert';\n\nvoid a() {}\n",
       std::nullopt},
  };
  testing_keys::RunMerges("lib/a.dart", cases);
}

// Both sides add one value to one enum at different places, or a value and
// a static field of one name: the analyzer rejects the name declared twice, so
// both roads refuse; values alike in two enums are legal.
TEST(DartValidate, CountsEnumValues) {
  // The anchors below are exact pieces of this text, indentation and newline included, so
  // rewording a line here means updating them too.
  const std::string base =
      "enum Color {\n  red,\n  @deprecated\n  green,\n  blue;\n\n"
      "  bool get warm => this == red;\n}\n\nenum Size {\n  small,\n}\n";
  using testing_refusals::InsertAfter;
  // In the second case only one side changes the constants and only the other adds a member, so
  // MergeContainers has no conflict to see in either part; the clash exists only in the combined
  // enum. The reported key starts with the enum's own key, which is why cyan in Color and cyan in
  // Size do not collide.
  testing_refusals::ExpectRefusals(
      "a.dart",
      {
          {"a value of one name after red and after green", base,
           InsertAfter(base, "  red,\n", "  cyan,\n"),
           InsertAfter(base, "  green,\n", "  @deprecated cyan,\n"),
           "dart: duplicate declaration \"type:Color::value:cyan\""},
          {"a value and a static field of one name", base,
           InsertAfter(base, "  red,\n", "  cyan,\n"),
           InsertAfter(base, "this == red;\n", "  static const cyan = 1;\n"),
           "dart: duplicate declaration \"type:Color::value:cyan\""},
          {"values alike in two enums", base,
           InsertAfter(base, "  red,\n", "  cyan,\n"),
           InsertAfter(base, "  small,\n", "  cyan,\n"), ""},
      });
}

// Both sides add one parameter to one list at different places, positional,
// named, optional and initialising formals alike: the analyzer rejects the
// name already defined, so both roads refuse; a call's arguments and unused
// parameters written "_" are legal.
TEST(DartValidate, CountsTheParametersOfEachFunction) {
  // Each list puts its parameters on separate lines ending in commas, so an inserted line leaves
  // the list well formed.
  const std::string base =
      "void f(\n  int a,\n  int b, {\n  int d = 1,\n}) {\n  g(a, b);\n}\n\n"
      "class Point {\n  final int x, y;\n  Point(\n    this.x,\n    this.y, [\n"
      "    int w = 0,\n  ]);\n\n  int m<T>(\n    List<T> u,\n    int v,\n"
      "  ) =>\n      v;\n}\n\nfinal add = (\n  int p,\n  int q,\n) =>\n    p + "
      "q;\n";
  using testing_refusals::InsertAfter;
  // Positional and named parameters count as one list: c after a and "required String c" after d
  // clash although braces lie between them. "this.z" counts as z, and the comma inside "Map<T,
  // int> k" does not split the parameter. The last case nests InsertAfter to give one side two
  // edits, the repeated argument in g(a, a) and a parameter "_".
  testing_refusals::ExpectRefusals(
      "a.dart",
      {
          {"a positional parameter after a and a named one after d", base,
           InsertAfter(base, "  int a,\n", "  int c,\n"),
           InsertAfter(base, "  int d = 1,\n", "  required String c,\n"),
           "dart: duplicate parameter \"c\""},
          {"an initialising formal after x and an optional one after w", base,
           InsertAfter(base, "    this.x,\n", "    this.z,\n"),
           InsertAfter(base, "    int w = 0,\n", "    int? z,\n"),
           "dart: duplicate parameter \"z\""},
          {"a generic method's parameter after u and after v", base,
           InsertAfter(base, "    List<T> u,\n", "    Map<T, int> k,\n"),
           InsertAfter(base, "    int v,\n", "    int k,\n"),
           "dart: duplicate parameter \"k\""},
          {"a function literal's parameter after p and after q", base,
           InsertAfter(base, "  int p,\n", "  int r,\n"),
           InsertAfter(base, "  int q,\n", "  int r,\n"),
           "dart: duplicate parameter \"r\""},
          {"a call's arguments and unused parameters", base,
           InsertAfter(InsertAfter(base, "  g(a, b);\n", "  g(a, a);\n"),
                       "  int p,\n", "  int _,\n"),
           InsertAfter(base, "  int q,\n", "  int _,\n"), ""},
      });
}

// Both sides give one name to members of two kinds at different places of
// one class or of the file (a field and a method, a getter and a method, a
// variable and a function): the analyzer rejects the name already defined,
// so both roads refuse; a getter and a setter of one name are one property.
TEST(DartValidate, CountsOneNameAcrossMemberKinds) {
  // Holds one field and one method in a class plus one variable in the file, giving each side its
  // own place to insert at.
  const std::string base =
      "int a = 1;\n\nclass A {\n  int x = 1;\n\n  int y() => 2;\n}\n";
  using testing_refusals::InsertAfter;
  // By DartKeys' scheme a field z and a method z have different keys, "field:z" and "fn:z", so
  // matching by key alone would keep both. The messages therefore use a common "ident:" form,
  // prefixed with the class for members and bare for the file's own names, as in "ident:b".
  testing_refusals::ExpectRefusals(
      "a.dart",
      {
          {"a field and a method", base,
           InsertAfter(base, "  int x = 1;\n", "  int z = 1;\n"),
           InsertAfter(base, "  int y() => 2;\n", "  int z() => 2;\n"),
           "dart: duplicate declaration \"type:A::ident:z\""},
          {"a getter and a method", base,
           InsertAfter(base, "  int x = 1;\n", "  int get z => 1;\n"),
           InsertAfter(base, "  int y() => 2;\n", "  int z() => 2;\n"),
           "dart: duplicate declaration \"type:A::ident:z\""},
          {"a variable and a function", base,
           InsertAfter(base, "int a = 1;\n", "int b = 1;\n"),
           base + "\nint b() => 2;\n",
           "dart: duplicate declaration \"ident:b\""},
          {"a getter and a setter", base,
           InsertAfter(base, "  int x = 1;\n", "  int get z => x;\n"),
           InsertAfter(base, "  int y() => 2;\n", "  set z(int v) => x = v;\n"),
           ""},
      });
}

// Both sides declare one local in one block at different places: a
// function's body, a loop's, a catch clause's, a method's, a local function
// and a variable: the analyzer rejects the name already defined, so both
// roads refuse; sibling blocks, two functions' bodies and a loop's header
// are scopes apart.
TEST(DartValidate, CountsTheLocalsOfEachBlock) {
  // Nests a loop, a try with its catch, and a method, so that one text offers several separate
  // blocks to insert into.
  const std::string base =
      "int f(List<int> xs) {\n  var total = 0;\n  for (final x in xs) {\n"
      "    total += x;\n  }\n  try {\n    g();\n  } catch (e) {\n"
      "    print(e);\n  }\n  return total;\n}\n\nclass A {\n  void m() {\n"
      "    final int a = 1;\n    print(a);\n  }\n}\n";
  using testing_refusals::InsertAfter;
  // The anchor decides the scope: after "print(e);\n" a line lands inside the catch body, while
  // after "print(e);\n  }\n" it lands past the brace, in the body of f. So count after total and
  // count after the catch share one block and clash, whereas k in a for header and a later "var k"
  // do not. Repeating "total = 1" or "g()" declares nothing and must not be counted.
  testing_refusals::ExpectRefusals(
      "a.dart",
      {
          {"two locals of one function's body", base,
           InsertAfter(base, "var total = 0;\n", "  int count = 0;\n"),
           InsertAfter(base, "print(e);\n  }\n", "  final count = 1;\n"),
           "dart: duplicate local \"count\""},
          {"a local function and a variable", base,
           InsertAfter(base, "var total = 0;\n", "  int helper() => 1;\n"),
           InsertAfter(base, "print(e);\n  }\n", "  var helper = 2;\n"),
           "dart: duplicate local \"helper\""},
          {"two locals of a loop's body", base,
           InsertAfter(base, "in xs) {\n", "    var y = x;\n"),
           InsertAfter(base, "total += x;\n", "    Map<int, int>? y;\n"),
           "dart: duplicate local \"y\""},
          {"two locals of a catch clause's body", base,
           InsertAfter(base, "catch (e) {\n", "    var s = '$e';\n"),
           InsertAfter(base, "print(e);\n", "    String s = '';\n"),
           "dart: duplicate local \"s\""},
          {"two locals of a method's body", base,
           InsertAfter(base, "final int a = 1;\n", "    late String b;\n"),
           InsertAfter(base, "print(a);\n", "    const b = 2;\n"),
           "dart: duplicate local \"b\""},
          {"one name in sibling blocks", base,
           InsertAfter(base, "in xs) {\n", "    var y = x;\n"),
           InsertAfter(base, "catch (e) {\n", "    var y = e;\n"), ""},
          {"one name in two functions' bodies", base,
           InsertAfter(base, "var total = 0;\n", "  var z = 1;\n"),
           InsertAfter(base, "print(a);\n", "    var z = 2;\n"), ""},
          {"a loop's variable and a local after the loop", base,
           InsertAfter(base, "var total = 0;\n",
                       "  for (var k = 0; k < 2; k++) {\n    g();\n  }\n"),
           InsertAfter(base, "print(e);\n  }\n", "  var k = 3;\n"), ""},
          {"assignments and calls", base,
           InsertAfter(base, "var total = 0;\n", "  total = 1;\n  g();\n"),
           InsertAfter(base, "print(e);\n  }\n", "  total = 2;\n  g();\n"), ""},
      });
}

}  // namespace
}  // namespace vn::merge::brace
