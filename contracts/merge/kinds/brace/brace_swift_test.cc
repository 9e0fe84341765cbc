/*
 * Pins down how the brace engine keys, merges and validates Swift source. SwiftKeys turns a
 * snippet into its declaration keys, the same strings that duplicate reasons quote, and the first
 * test compares those lists. The merge test hands whole texts to a shared runner, with nullopt
 * where the merge has to refuse. The validation tests take a base and two sides and expect either
 * acceptance or a reason naming what now occurs once too often. They share no state: each has its
 * own base text, and many edits are spliced in at anchor strings that must occur in that base.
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

// Flattens a parse into one list: the top-level keys in source order, then "|" and the member keys
// of the first declaration that has a container body. A failed parse gives a single marker entry,
// so a test can expect a failure in the same way as it expects keys.
std::vector<std::string> SwiftKeys(std::string_view src) {
  Profile p = *ProfileForExt(".swift");
  ParsedFile f;
  if (ParseFile(src, p, f) != ParseStatus::kOk) return {"<fails>"};
  std::vector<std::string> out;
  for (const systemsDecl& d : f.decls) out.push_back(d.key);
  for (const systemsDecl& d : f.decls) {
    // The pointer form of any_cast yields null instead of throwing when meta holds another type,
    // so declarations without a container record are passed over. m points into f.decls, which
    // therefore has to stay unchanged while the body is read.
    const auto* m = std::any_cast<ContainerMeta>(&d.meta);
    if (m == nullptr) continue;
    out.push_back("|");
    std::optional<ParsedBody> b = ParseContainerBody(*m, p);
    // The marker replaces the keys gathered so far, so a body that cannot be read is not mistaken
    // for an empty one, which ends the list at "|".
    if (!b) return {"<body fails>"};
    for (const systemsDecl& x : b->members) out.push_back(x.key);
    // The loop ends at the first container even when its body is empty. Later containers appear by
    // their own key but without members, which is why the protocol's area() is absent from the
    // list expected for the extension case.
    break;
  }
  return out;
}

// A key holds what tells two Swift overloads apart: "to point: CGPoint" gives "to:CGPoint", so the
// label stays while the inner name goes, and "animated: Bool = true" loses its default. The comma
// in "Dictionary<String, Int>" splits no parameter. Blanks follow token normalisation, hence
// "@escaping(Int)-> Void", where one survives after ">".
TEST(SwiftKeys, KeepLabelsTypesAndStaticPrefixes) {
  // Access words, "required", "indirect" and the "?" of a failable init leave no trace in a key,
  // whereas "static" and "class" become prefixes. One "case north, south" line is one declaration
  // with a joined key. The last three snippets must fail as a whole: a tuple pattern, an init
  // outside a type and a bare call have no key at file level.
  struct Case {
    std::string src;
    std::vector<std::string> want;
  } cases[] = {
      {"func move(to point: CGPoint, animated: Bool = true) {}\n"
       "func f(_ x: Int) {}\nfunc f(x: [String: Int]) {}\n"
       "func f(values: Int...) {}\n"
       "func f(handler: @escaping (Int) -> Void) {}\n"
       "func f(m: Dictionary<String, Int>) {}\n",
       {"func:move(to:CGPoint,animated:Bool)", "func:f(_:Int)",
        "func:f(x:[String:Int])", "func:f(values:Int...)",
        "func:f(handler:@escaping(Int)-> Void)",
        "func:f(m:Dictionary<String,Int>)"}},
      {"final class Manager {\n  static func == (lhs: Self, rhs: Self) -> Bool "
       "{ true }\n"
       "  class var shared: Manager { fatalError() }\n  private(set) var count "
       "= 0\n"
       "  var name: String\n  {\n    \"x\"\n  }\n"
       "  required init?(coder: NSCoder) {}\n"
       "  subscript(index: Int) -> Int { get { 0 } }\n  deinit { }\n}\n",
       {"type:Manager", "|", "static:func:==(lhs:Self,rhs:Self)",
        "class:prop:shared", "prop:count", "prop:name", "init:(coder:NSCoder)",
        "subscript:(index:Int)", "deinit"}},
      {"enum Tree {\n  indirect case node(Tree, Tree)\n  case north, "
       "south\n}\n",
       {"type:Tree", "|", "case:node", "case:north,case:south"}},
      {"extension Array: Codable where Element: Codable {\n}\n"
       "protocol Shape {\n  func area() -> Double\n  associatedtype E: "
       "Equatable\n}\n"
       "typealias Handler = (Int) -> Void\n"
       "@available(iOS 13, *) @MainActor public struct S<T> where T: Hashable "
       "{}\n",
       {"ext:Array:Codable where Element:Codable", "type:Shape", "type:Handler",
        "type:S", "|"}},
      {"let (a, b) = pair\n", {"<fails>"}},
      {"init() {}\n", {"<fails>"}},
      {"print(1)\n", {"<fails>"}},
  };
  for (const Case& c : cases) EXPECT_EQ(SwiftKeys(c.src), c.want) << c.src;
}

using testing_keys::MergeCase;

// Base of the cases that edit a member, the imports or the function body. The one-line properties
// a and b are neighbours, so changes to both can be kept apart only by reading them as separate
// members.
const char kStruct[] =
    "import Foundation\n\nstruct Box {\n    var a = 0\n    var b = 0\n\n"
    "    func f() {\n        one()\n    }\n}\n";

// Where both sides add at the same spot, both additions are kept and the last listed side comes
// first: with b() added by one and c() by the other, the result reads a, c, b. Changing this order
// changes the expected texts of the function and import cases.
TEST(SwiftMerge, MergesDeclarationsImportsAndMembers) {
  // A nullopt row means no merged text at all, even when the edits lie far apart, as with the
  // "#if" block at the top and y() at the end. The NUL row passes a length of 13, that is 11
  // characters, the NUL and the newline, since a plain literal would end at the NUL. In the
  // multi-line string row the two blanks before x are part of the literal's lines and must come
  // back unaltered.
  std::vector<MergeCase> cases = {
      {"both add different functions at the end", "func a() {}\n",
       "func a() {}\nfunc b() {}\n", "func a() {}\nfunc c() {}\n",
       "func a() {}\nfunc c() {}\nfunc b() {}\n"},
      {"both edit different members of one struct", kStruct,
       "import Foundation\n\nstruct Box {\n    var a = 1\n    var b = 0\n\n"
       "    func f() {\n        one()\n    }\n}\n",
       "import Foundation\n\nstruct Box {\n    var a = 0\n    var b = 2\n\n"
       "    func f() {\n        one()\n    }\n}\n",
       "import Foundation\n\nstruct Box {\n    var a = 1\n"
       "    var b = 2\n\n    func f() {\n        one()\n"
       "    }\n}\n"},
      {"both extend the imports", kStruct,
       "import Foundation\nimport UIKit\n\nstruct Box {\n    var a = 1\n"
       "    var b = 0\n\n    func f() {\n        one()\n    }\n}\n",
       "import Combine\nimport Foundation\n\nstruct Box {\n    var a = 0\n"
       "    var b = 2\n\n    func f() {\n        one()\n    }\n}\n",
       "import Combine\nimport Foundation\nimport UIKit\n"
       "\nstruct Box {\n    var a = 1\n    var b = 2\n"
       "\n    func f() {\n        one()\n    }\n}\n"},
      {"one function changed differently on both sides", kStruct,
       "import Foundation\n\nstruct Box {\n    var a = 0\n    var b = 0\n\n"
       "    func f() {\n        two()\n    }\n}\n",
       "import Foundation\n\nstruct Box {\n    var a = 0\n    var b = 0\n\n"
       "    func f() {\n        three()\n    }\n}\n",
       std::nullopt},
      {"one signature changed differently on both sides",
       "func a() {}\n\nfunc f(x: Int) {}\n\nfunc z() {}\n",
       "func a() {}\n\nfunc f(x: Int64) {}\n\nfunc z() {}\n",
       "func a() {}\n\nfunc f(y: Int) {}\n\nfunc z() {}\n", std::nullopt},
      {"a top-level statement", "func a() {}\n", "func a() {}\nprint(1)\n",
       "func a() {}\nfunc b() {}\n", std::nullopt},
      {"conditional compilation far from the other change",
       "func a() {}\n\nfunc z() {}\n",
       "#if DEBUG\nfunc d() {}\n#endif\n\nfunc a() {}\n\nfunc z() {}\n",
       "func a() {}\n\nfunc z() {}\n\nfunc y() {}\n", std::nullopt},
      {"a multi-line string keeps its lines in a body set at no indentation",
       "struct A {\nvar a = 0\nvar s = \"\"\"\n  x\n  \"\"\"\nvar b = 0\n}\n",
       "struct A {\nvar a = 1\nvar s = \"\"\"\n  x\n  \"\"\"\nvar b = 0\n}\n",
       "struct A {\nvar a = 0\nvar c = 3\nvar s = \"\"\"\n  x\n  \"\"\"\n"
       "var b = 0\n}\n",
       "struct A {\nvar a = 1\nvar c = 3\nvar s = \"\"\"\n"
       "  x\n  \"\"\"\nvar b = 0\n}\n"},
      {"CRLF comes back CRLF",
       "struct A {\r\n    var a = 0\r\n    var b = 0\r\n}\r\n",
       "struct A {\r\n    var a = 1\r\n    var b = 0\r\n}\r\n",
       "struct A {\r\n    var a = 0\r\n    var b = 2\r\n}\r\n",
       "struct A {\r\n    var a = 1\r\n    var b = 2\r\n"
       "}\r\n"},
      {"a NUL", "func a() {}\n", std::string("func a() {}\0\n", 13),
       "func a() {}\nfunc b() {}\n", std::nullopt},
      {"a lone carriage return", "func a() {}\n", "func a() {}\rfunc c() {}\n",
       "func a() {}\nfunc b() {}\n", std::nullopt},
  };
  testing_keys::RunMerges("src/A.swift", cases);
}

// Swift allows several extensions of one type, so a repeated "ext:F" is no duplicate, while a
// member repeated inside a single extension is.
TEST(SwiftValidate, CountsExtensionsApart) {
  const std::string base = "extension F {\n    func a() {}\n}\n";
  // The merged text equals neither side and even lacks o() and t(), yet it is accepted: what gets
  // judged here is repetition, not whether a side's addition survived. Two extensions that both
  // hold a() are counted as separate containers.
  EXPECT_TRUE(ValidateMerged("A.swift", base, base + "func o() {}\n",
                             base + "func t() {}\n", base + base)
                  .ok);
  // The reason joins the container's key and the member's key with "::", so "ext:F" and "func:a()"
  // give "ext:F::func:a()".
  EXPECT_EQ(ValidateMerged(
                "A.swift", base, base + "func o() {}\n", base + "func t() {}\n",
                "extension F {\n    func a() {}\n    func a() {}\n}\n")
                .reason,
            "swift: duplicate declaration \"ext:F::func:a()\"");
}

// The declarations of every branch of a conditional are counted, in base as
// in the merge: a function both branches define is no new repeat, one that
// both sides added below the conditional is.
TEST(SwiftValidate, CountsThroughConditionals) {
  // f() already counts twice here, once for each branch. The merge is measured against that count,
  // so two in the merge is no increase.
  const std::string base =
      "#if os(iOS)\nfunc f() -> Int { 1 }\n#else\nfunc f() -> Int { 2 }\n"
      "#endif\n";
  const std::string o = "func o() {}\n", t = "func t() {}\n";
  EXPECT_TRUE(
      ValidateMerged("A.swift", base, base + o, base + t, base + o + t).ok);
  // o() occurs zero times in base and twice in this merge, above and below t(), which makes it a
  // new repeat. f() stays at two and is not reported.
  EXPECT_EQ(
      ValidateMerged("A.swift", base, base + o, base + t, base + o + t + o)
          .reason,
      "swift: duplicate declaration \"func:o()\"");
}

// Both sides make one type conform to one protocol, in its declaration and
// in an extension or in two extensions: swiftc rejects the redundant
// conformance, so both roads refuse; conformances of two types, and two
// extensions of one type to two protocols, are legal.
TEST(SwiftValidate, CountsConformances) {
  // Point starts with one conformance in its declaration and another in an extension, and Size
  // with none, so the rows can add to either place without a repeat already being there.
  const std::string base =
      "struct Point: Equatable {\n    var x = 0\n}\n\n"
      "extension Point: CustomStringConvertible {\n"
      "    var description: String { \"p\" }\n}\n\nstruct Size {\n"
      "    var w = 0\n}\n";
  using testing_refusals::InsertAfter;
  // A conformance key combines type and protocol, so "conform:Size:Hashable" and
  // "conform:Point:Hashable" do not collide in the last row. The two Codable extensions sit at
  // different places and differ in their braces, so they are not one identical edit made by both
  // sides. An empty last field marks a row without a refusal.
  testing_refusals::ExpectRefusals(
      "a.swift",
      {
          {"a conformance in the declaration and in an extension", base,
           InsertAfter(base, "struct Point: Equatable", ", Hashable"),
           base + "\nextension Point: Hashable {}\n",
           "swift: duplicate declaration \"conform:Point:Hashable\""},
          {"one conformance in two extensions", base,
           InsertAfter(base, "struct Size {\n    var w = 0\n}\n",
                       "\nextension Size: Codable {}\n"),
           InsertAfter(base, "var x = 0\n}\n",
                       "\nextension Size: Codable {\n}\n"),
           "swift: duplicate declaration \"conform:Size:Codable\""},
          {"conformances of two types and to two protocols", base,
           InsertAfter(base, "struct Size", ": Hashable"),
           base + "\nextension Point: Hashable {}\n", ""},
      });
}

// Both sides add a member of one name to a struct, one in its declaration
// and one in its extension: swiftc rejects the invalid redeclaration, so
// both roads refuse; a protocol's requirement and its extension's default
// implementation may share a name.
TEST(SwiftValidate, CountsAnExtensionsMembersWithItsType) {
  // Each body text, "{ x }", "{ self }" and "{ 0 }", occurs once, which lets it serve as an
  // unambiguous anchor for a side's insertion.
  const std::string base =
      "struct Point {\n    var x = 0\n\n    func norm() -> Int { x }\n}\n\n"
      "extension Point {\n    func scaled() -> Point { self }\n}\n\n"
      "protocol Shape {\n    func area() -> Int\n}\n\n"
      "extension Shape {\n    func area() -> Int { 0 }\n}\n";
  using testing_refusals::InsertAfter;
  // The reported key starts with "type:Point" although one of the two members was added in the
  // extension: members of an extension count under the type the file declares. Stored and computed
  // properties share the "prop:" form, so y collides whatever its body. The anchor "func area() ->
  // Int" includes its newline, which picks the protocol's requirement and not the implementation
  // that goes on with a body.
  testing_refusals::ExpectRefusals(
      "a.swift",
      {
          {"a method in the struct and in its extension", base,
           InsertAfter(base, "{ x }\n", "    func dist() -> Int { 1 }\n"),
           InsertAfter(base, "{ self }\n", "    func dist() -> Int { 2 }\n"),
           "swift: duplicate declaration \"type:Point::func:dist()\""},
          {"a stored and a computed property of one name", base,
           InsertAfter(base, "var x = 0\n", "    var y = 0\n"),
           InsertAfter(base, "{ self }\n", "    var y: Int { 1 }\n"),
           "swift: duplicate declaration \"type:Point::prop:y\""},
          {"a requirement and its default implementation", base,
           InsertAfter(base, "func area() -> Int\n",
                       "    func perimeter() -> Int\n"),
           InsertAfter(base, "{ 0 }\n", "    func perimeter() -> Int { 0 }\n"),
           ""},
      });
}

// Both sides add a case and a static property of one name to one enum:
// swiftc rejects the invalid redeclaration, so both roads refuse; an
// instance property, or the name in two enums, is legal.
TEST(SwiftValidate, CountsEnumCasesBesideStaticProperties) {
  // Two enums are needed so that one name can be added either within a single enum or across both.
  const std::string base =
      "enum Mode {\n    case on\n    case off\n\n    func flip() {}\n}\n\n"
      "enum Level {\n    case low\n}\n";
  using testing_refusals::InsertAfter;
  // A static property is counted against the case of the same name, and the reason quotes the
  // case's key, "type:Mode::case:idle". With the property placed in Level instead, the owners
  // differ and nothing repeats.
  testing_refusals::ExpectRefusals(
      "a.swift", {
                     {"a case and a static property of one name", base,
                      InsertAfter(base, "case on\n", "    case idle\n"),
                      InsertAfter(base, "func flip() {}\n",
                                  "    static let idle = Mode.on\n"),
                      "swift: duplicate declaration \"type:Mode::case:idle\""},
                     {"a case and a static property in two enums", base,
                      InsertAfter(base, "case on\n", "    case idle\n"),
                      InsertAfter(base, "case low\n",
                                  "\n    static let idle = Level.low\n"),
                      ""},
                 });
}

// Both sides add one parameter to one function's or initialiser's list at
// different places: Swift rejects the invalid redeclaration of the name, so
// both roads refuse; one argument label on two names and "_" twice are
// legal.
TEST(SwiftValidate, CountsTheParametersOfEachFunction) {
  // The parameters stand on lines of their own, so two sides can insert at different lines of one
  // list. The type "[String: Int]" puts a second colon inside brackets, which must not be taken
  // for the one that ends a parameter's name.
  const std::string base =
      "struct S {\n    func f(\n        a: Int,\n        b: [String: Int]\n"
      "    ) -> Int { a }\n\n    init?(\n        x: Int\n    ) { nil }\n}\n";
  using testing_refusals::InsertAfter;
  // What must be unique is the inner name, not the label: "with c: String" and "c: Int" clash on
  // c, while "at c" and "at d" do not. "_" binds no name and may repeat. The second y is written
  // with a leading comma because x is the last parameter and has none after it.
  testing_refusals::ExpectRefusals(
      "a.swift",
      {
          {"a function's parameter after a and before it", base,
           InsertAfter(base, "        a: Int,\n", "        c: Int,\n"),
           InsertAfter(base, "func f(\n", "        with c: String,\n"),
           "swift: duplicate parameter \"c\""},
          {"an initialiser's parameter before x and after it", base,
           InsertAfter(base, "init?(\n", "        y: Int,\n"),
           InsertAfter(base, "        x: Int\n", "        , y: Int\n"),
           "swift: duplicate parameter \"y\""},
          {"one label on two names, and _ twice", base,
           InsertAfter(base, "        a: Int,\n",
                       "        at c: Int,\n        _ _: Int,\n"),
           InsertAfter(base, "func f(\n",
                       "        at d: Int,\n        _ _: Int,\n"),
           ""},
      });
}

}  // namespace
}  // namespace vn::merge::brace
