/*
 * Checks how Kotlin sources are parsed, merged and validated, from the smallest step to the
 * largest. Sources first go through ParseFile and ParseContainerBody, and the resulting
 * declaration keys are compared with spelled-out lists. Three-way inputs (base, ours, theirs) then
 * go through TryAutoMerge, where an absent result means the merge was refused, and through
 * ValidateMerged, whose reason text is matched word for word. Later tests build both sides by
 * inserting text into one base, so that a name ends up declared twice or stays legal. The test of
 * block locals also runs Swift and Scala sources. Apart from one constant base text, the tests
 * share no data and can run in any order.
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

// Relies on ProfileForExt knowing ".kt": the optional it returns is dereferenced directly. The
// profile comes back by value, so each call works on its own copy.
Profile Kotlin() { return *ProfileForExt(".kt"); }

// The keys of a file's top-level declarations, then "|", then the members
// of its first container.
std::vector<std::string> Keys(std::string_view src) {
  ParsedFile f;
  // A failed parse becomes a one-element list instead of an assertion here, so the caller's
  // comparison reports it together with the source that caused it.
  if (ParseFile(src, Kotlin(), f) != ParseStatus::kOk) return {"<fails>"};
  std::vector<std::string> out;
  for (const systemsDecl& d : f.decls) out.push_back(d.key);
  for (const systemsDecl& d : f.decls) {
    // The pointer form of any_cast gives null for another held type instead of throwing, so
    // declarations without a container are skipped. For "data class P(val x: Int)" followed by
    // "fun interface Action { ... }", the members listed are those of Action, since P has no body.
    const auto* m = std::any_cast<ContainerMeta>(&d.meta);
    if (m == nullptr) continue;
    out.push_back("|");
    std::optional<ParsedBody> b = ParseContainerBody(*m, Kotlin());
    // The top-level keys gathered so far are kept, so a body that cannot be parsed is told apart
    // from a file that cannot be parsed. "class Foo" with "private set" on its own line gives
    // "type:Foo", "|", "<body fails>".
    if (!b) {
      out.push_back("<body fails>");
      break;
    }
    // The entries are one raw stretch of text, not a key per entry, and they come before the
    // member keys. "{ RED, GREEN; fun f() = 1 }" gives "enum:RED, GREEN;" with the semicolon
    // included, then "fun:f()".
    if (m->hasEnumConst) out.push_back("enum:" + std::string(b->enumConsts));
    for (const systemsDecl& x : b->members) out.push_back(x.key);
    // Stops after the first container, even if its body is empty; members of later containers do
    // not appear in the result.
    break;
  }
  return out;
}

// Pins the exact spelling of the keys. Parameter names are left out, so "f(a: Int, b: Long = 0,
// vararg c: String)" gives "f(Int,Long,vararg:String)". A "?" is dropped from a parameter's type
// but kept on a receiver, as in "String?.orEmpty2()". A destructuring "val (a, b)" is one
// property, an unnamed companion gets the name Companion, and an indented "get()" belongs to the
// property above it.
TEST(KotlinKeys, NameDeclarationsBySignature) {
  struct Case {
    std::string src;
    std::vector<std::string> want;
  } cases[] = {
      {"fun String.trimAll(): String = trim()\n"
       "fun <T> List<T>.second(): T\n"
       "fun String?.orEmpty2() {}\n",
       {"fun:String.trimAll()", "fun:List.second()", "fun:String?.orEmpty2()"}},
      {"fun f(a: Int, b: Long = 0, vararg c: String) {}\n"
       "fun f(x: Int?, y: List<String>?) {}\n"
       "fun f(m: Map<String, Int>) {}\n"
       "fun f(xs: List<List<Int>> = emptyList()) {}\n"
       "fun f(block: (Int) -> Unit) {}\n",
       {"fun:f(Int,Long,vararg:String)", "fun:f(Int,List)", "fun:f(Map,Int>)",
        "fun:f(List=emptyList())", "fun:f((Int)-> Unit)"}},
      {"val Int.double: Int get() = this * 2\nval (a, b) = pair\n"
       "typealias Handler<T> = (T) -> Unit\n",
       {"prop:Int.double", "prop:(a,b)", "type:Handler"}},
      {"@Suppress(\"x\") internal data class P(val x: Int)\n"
       "fun interface Action { fun run() }\n",
       {"type:P", "type:Action", "|", "fun:run()"}},
      {"class Foo\n  : Base(),\n    Other\n{\n  init { a() }\n"
       "  constructor(x: Int) : this(x, 0) { }\n  companion object { }\n"
       "  companion object Factory { }\n  var y = 1\n    get() = field\n}\n",
       {"type:Foo", "|", "init", "ctor:(Int)", "companion:Companion",
        "companion:Factory", "prop:y"}},
      {"class Foo {\n  var y = 1\n    private set\n}\n",
       {"type:Foo", "|", "<body fails>"}},
      {"enum class Color { RED, GREEN; fun f() = 1 }\n",
       {"type:Color", "|", "enum:RED, GREEN;", "fun:f()"}},
  };
  // A non-fatal expectation lets the remaining cases run after a mismatch, and the streamed source
  // tells which case failed.
  for (const Case& c : cases) EXPECT_EQ(Keys(c.src), c.want) << c.src;
}

// These inputs must stop the parse, but which failing status they give is left open. "fun (" fails
// in the lexer: the "(" is pushed on its bracket stack, the input ends with the stack not empty,
// and Lex returns no tokens.
TEST(KotlinKeys, RefusesWhatItCannotDelimit) {
  for (std::string_view src : {
           "init { }\n",             // only inside a body
           "constructor(x: Int)\n",  // likewise
           "println(1)\n",           // a statement at the top level
           "@[A B] val x = 1\n",     // a bracketed annotation without target
           "fun (\n",                // does not lex
       }) {
    // A new ParsedFile for each source keeps anything a failed parse left behind out of the next
    // one.
    ParsedFile f;
    EXPECT_NE(ParseFile(src, Kotlin(), f), ParseStatus::kOk) << src;
  }
  // The counterpart to the refused "@[A B]": with the "file:" target the bracketed form is
  // accepted as part of the header. The status is asserted fatally because the checks below read
  // what the parse filled in.
  ParsedFile f;
  ASSERT_EQ(ParseFile("@file:[A B]\n@file:JvmName(\"x\")\npackage a.b\n\n"
                      "fun f() {}\n",
                      Kotlin(), f),
            ParseStatus::kOk);
  // The value is the dotted name alone, without the "package" keyword.
  EXPECT_EQ(f.headerMeta["package"], "a.b");
  // The header ends with the newline of the package line. The blank line before "fun f()" is not
  // part of it.
  EXPECT_EQ(f.header, "@file:[A B]\n@file:JvmName(\"x\")\npackage a.b\n");
}

using testing_keys::MergeCase;

// Serves as the base of several merge cases. "val a" and "val b" stand on neighbouring lines, so
// two sides that edit one each cannot be told apart by unchanged lines between them; the merge has
// to see two separate members. Changing the spacing here would weaken that case.
const char kClass[] =
    "package app\n\nimport a.B\n\nclass Box {\n    val a = 0\n    val b = 0\n\n"
    "    fun f() {\n        one()\n    }\n}\n";

// Expected texts are compared byte for byte, so placement, blank lines and line endings are part
// of the contract. When both sides append a function, theirs comes first: ours adds b, theirs adds
// c, and the result reads a, c, b. New imports stay in the group where their side put them. A
// change made by one side, such as a package rename or a new signature, is taken along with the
// other side's unrelated change.
TEST(KotlinMerge, MergesDeclarationsImportsAndMembers) {
  // The fields are, in order, name, base, ours, theirs and the wanted result. Among the refusals,
  // "p.Log" and "q.Log" would both bind the name Log, and "y.Z" is already covered by "y.*". The
  // NUL case passes a length of 12 (ten characters, the NUL and the newline), since a plain C
  // string would end at the NUL; Lexer::Run rejects that byte before reading tokens. A lone
  // carriage return is skipped by the lexer as a blank, so its refusal is not a lexing failure.
  std::vector<MergeCase> cases = {
      {"both add different functions at the end", "package p\n\nfun a() {}\n",
       "package p\n\nfun a() {}\nfun b() {}\n",
       "package p\n\nfun a() {}\nfun c() {}\n",
       "package p\n\nfun a() {}\nfun c() {}\nfun b() {}\n"},
      {"both edit different members of one class", kClass,
       "package app\n\nimport a.B\n\nclass Box {\n    val a = 1\n    val b = "
       "0\n"
       "\n    fun f() {\n        one()\n    }\n}\n",
       "package app\n\nimport a.B\n\nclass Box {\n    val a = 0\n    val b = "
       "2\n"
       "\n    fun f() {\n        one()\n    }\n}\n",
       "package app\n\nimport a.B\n\nclass Box {\n"
       "    val a = 1\n    val b = 2\n\n    fun f() {\n"
       "        one()\n    }\n}\n"},
      {"both extend one import list", kClass,
       "package app\n\nimport a.B\nimport a.C\n\nclass Box {\n    val a = 0\n"
       "    val b = 0\n\n    fun f() {\n        one()\n    }\n}\n",
       "package app\n\nimport a.A\nimport a.B\n\nclass Box {\n    val a = 0\n"
       "    val b = 0\n\n    fun f() {\n        one()\n    }\n}\n",
       "package app\n\nimport a.A\nimport a.B\nimport a.C\n\nclass Box {\n"
       "    val a = 0\n    val b = 0\n\n    fun f() {\n        one()\n    "
       "}\n}\n"},
      {"imports both add to two groups stay in their groups",
       "import a.B\n\nimport c.D\n\nfun f() {}\n",
       "import a.B\nimport a.C\n\nimport c.D\n\nfun f() {}\n",
       "import a.B\n\nimport c.D\nimport c.E\n\nfun f() {}\n",
       "import a.B\nimport a.C\n\nimport c.D\nimport c.E\n\nfun f() {}\n"},
      // Either place could be meant: the import section keeps each side's
      // order rather than sorting.
      {"an import both add in two places",
       "import a.B\n\nimport c.D\n\nfun f() {}\n",
       "import a.B\nimport x.Y\n\nimport c.D\n\nfun f() {}\n",
       "import a.B\n\nimport c.D\nimport x.Y\n\nfun f() {}\n", std::nullopt},
      {"an import both add in two places, and one more",
       "import a.B\n\nimport c.D\n\nfun f() {}\n",
       "import a.B\nimport x.Y\n\nimport c.D\n\nfun f() {}\n",
       "import a.B\n\nimport c.D\nimport x.Y\nimport z.Z\n\nfun f() {}\n",
       std::nullopt},
      {"an import under a wildcard the other side added",
       "import x.A\n\nfun a() {}\n", "import x.A\nimport y.*\n\nfun a() {}\n",
       "import x.A\nimport y.Z\n\nfun a() {}\n", std::nullopt},
      {"one name bound by two imports", "import x.A\n\nfun a() {}\n",
       "import x.A\nimport p.Log\n\nfun a() {}\n",
       "import x.A\nimport q.Log\n\nfun a() {}\n", std::nullopt},
      {"one function changed differently on both sides", kClass,
       "package app\n\nimport a.B\n\nclass Box {\n    val a = 0\n    val b = "
       "0\n"
       "\n    fun f() {\n        two()\n    }\n}\n",
       "package app\n\nimport a.B\n\nclass Box {\n    val a = 0\n    val b = "
       "0\n"
       "\n    fun f() {\n        three()\n    }\n}\n",
       std::nullopt},
      {"one function's signature changed differently on both sides",
       "fun a() {}\n\nfun f(x: Int) = x\n\nfun z() {}\n",
       "fun a() {}\n\nfun f(x: Long) = x\n\nfun z() {}\n",
       "fun a() {}\n\nfun f(x: String) = x\n\nfun z() {}\n", std::nullopt},
      {"one signature changed on one side only",
       "fun a() {}\n\nfun f(x: Int) = x\n\nfun z() {}\n",
       "fun a() {}\n\nfun f(x: Long) = x\n\nfun z() {}\n",
       "fun a() {}\n\nfun f(x: Int) = x\n\nfun z() = 1\n",
       "fun a() {}\n\nfun f(x: Long) = x\n\nfun z() = 1\n"},
      {"a top-level statement", "fun a() {}\n", "fun a() {}\nprintln(1)\n",
       "fun a() {}\nfun b() {}\n", std::nullopt},
      {"package renamed differently", "package a\n\nfun f() {}\n",
       "package b\n\nfun f() {}\n", "package c\n\nfun f() {}\n", std::nullopt},
      {"package renamed and a function added", "package a\n\nfun f() {}\n",
       "package b\n\nfun f() {}\n", "package a\n\nfun f() {}\n\nfun g() {}\n",
       "package b\n\nfun f() {}\n\nfun g() {}\n"},
      {"CRLF comes back CRLF",
       "class A {\r\n    val a = 0\r\n    val b = 0\r\n}\r\n",
       "class A {\r\n    val a = 1\r\n    val b = 0\r\n}\r\n",
       "class A {\r\n    val a = 0\r\n    val b = 2\r\n}\r\n",
       "class A {\r\n    val a = 1\r\n    val b = 2\r\n"
       "}\r\n"},
      {"a NUL", "fun a() {}\n", std::string("fun a() {}\0\n", 12),
       "fun a() {}\nfun b() {}\n", std::nullopt},
      {"a lone carriage return", "fun a() {}\n", "fun a() {}\rfun c() {}\n",
       "fun a() {}\nfun b() {}\n", std::nullopt},
      {"enum entries and a method added to one enum",
       "enum class E {\n    A, B;\n\n    fun f() = 1\n}\n",
       "enum class E {\n    A, B, C;\n\n    fun f() = 1\n}\n",
       "enum class E {\n    A, B;\n\n    fun f() = 1\n\n    fun g() = 2\n}\n",
       "enum class E {\n    A, B, C;\n\n    fun f() = 1\n\n    fun g() = "
       "2\n}\n"},
      {"the comment after a class's closing brace is kept",
       "class A {\n    val a = 0\n    val b = 0\n} // A\n",
       "class A {\n    val a = 1\n    val b = 0\n} // A\n",
       "class A {\n    val a = 0\n    val b = 2\n} // A\n",
       "class A {\n    val a = 1\n    val b = 2\n"
       "} // A\n"},
      {"a multi-line string keeps its lines in a body set at no indentation",
       "class A {\nval a = 0\nval s = \"\"\"\n  x\ny\n\"\"\"\nval b = 0\n}\n",
       "class A {\nval a = 1\nval s = \"\"\"\n  x\ny\n\"\"\"\nval b = 0\n}\n",
       "class A {\nval a = 0\nval c = 3\nval s = \"\"\"\n  x\ny\n\"\"\"\n"
       "val b = 0\n}\n",
       "class A {\nval a = 1\nval c = 3\nval s = \"\"\"\n"
       "  x\ny\n\"\"\"\nval b = 0\n}\n"},
      {"a block comment after an import that runs on",
       "import a.B\n\nfun f() {}\n",
       "import a.B /* one\n two */\nimport a.C\n\nfun f() {}\n",
       "import a.D\nimport a.B\n\nfun f() {}\n", std::nullopt},
  };
  testing_keys::RunMerges("src/A.kt", cases);
}

// Both sides insert a member between a member and what is attached above
// it: a comment stays with its member, an annotation refuses; and a side
// that swaps two members while the other edits one refuses.
TEST(KotlinMerge, KeepsEditsAndCommentsWithTheirMember) {
  // Takes the text by value, so the caller's base stays unchanged. The insertion point is right
  // before "    fun old", between that function and the comment or annotation above it. The text
  // must contain that string: otherwise find gives npos and insert throws std::out_of_range.
  auto under = [](std::string s, const std::string& add) {
    s.insert(s.find("    fun old"), add);
    return s;
  };
  // Once a side has inserted here, the comment "Old." stands directly above the new function
  // instead of above old().
  const std::string doc =
      "package p\n\nclass C {\n    /** Old. */\n    fun old() = 1\n}\n";
  // The same layout with an annotation, where position carries meaning: after the insertion
  // "@Deprecated" applies to a() in ours and to b() in theirs, and no longer to old().
  const std::string annotated =
      "package p\n\nclass C {\n    @Deprecated(\"x\")\n    fun old() = 1\n}\n";
  // The line merge puts theirs' line into the neighbour ours moved up.
  const std::string a =
      "    fun fromIterable(x: List<Int>) = Observable { s ->\n"
      "        x.forEach { s.next(it) }\n        s.complete()\n    }\n";
  // The last two lines are the same as in the other function, "s.complete()" and the closing
  // brace, which lets a line-based merge align the tail of one with the tail of the other.
  const std::string b =
      "    fun fromPromise(p: Promise) = Observable { s ->\n"
      "        p.then { s.next(it) }\n        s.complete()\n    }\n";
  std::string edited = a;
  // The first "    }" is the function's closing brace, because the "}" on the forEach line has
  // only one space before it. The new line therefore lands after "s.complete()", at the end of the
  // body.
  edited.insert(edited.find("    }"), "        done(x)\n");
  // Despite its name this is the base: fromIterable first, then fromPromise.
  const std::string swap = "import a.A\n\nobject O {\n" + a + "\n" + b + "}\n";
  // Ours: the same two functions in the opposite order, with their bodies unchanged, and one more
  // import.
  const std::string swapped =
      "import a.A\nimport b.B\n\nobject O {\n" + b + "\n" + a + "}\n";
  // Until here the variable held one edited function; now it becomes the whole file for theirs, in
  // the base's order and with an import of its own. The right-hand side must still read the old
  // value.
  edited = "import a.A\nimport c.C\n\nobject O {\n" + edited + "\n" + b + "}\n";
  testing_keys::RunMerges(
      "src/A.kt", {
                      // Both insertions would be written above the comment,
                      // away from where the sides put them.
                      {"both insert under a doc comment", doc,
                       under(doc, "    fun a() = 2\n\n"),
                       under(doc, "    fun b() = 3\n\n"), std::nullopt},
                      {"both insert under an annotation", annotated,
                       under(annotated, "    fun a() = 2\n\n"),
                       under(annotated, "    fun b() = 3\n\n"), std::nullopt},
                      {"ours swaps two members, theirs edits one", swap,
                       swapped, edited, std::nullopt},
                  });
}

// A declaration whose last token closes a type argument list ends at its
// line, so the class below it is a container whose members are counted.
TEST(KotlinValidate, ATypeArgumentCloserEndsItsDeclaration) {
  // The heads cover both closers the lexer can produce: "Map<String, Int>" ends in a single ">",
  // while "List<Int>>" ends in ">>", which OperatorLength reads as one token. If either were taken
  // for an operator awaiting its right operand, the declaration would run on into class C.
  for (std::string_view head :
       {"typealias M = Map<String, Int>\n\n", "val xs: List<Int>\n\n",
        "val m: Map<String, List<Int>>\n\n"}) {
    const std::string base = std::string(head) +
                             "class C {\n    fun a() = 1\n\n"
                             "    fun b() = 2\n}\n";
    // Cutting two characters removes the final "}" and its newline, so d() goes in as the last
    // member and the class is closed again afterwards.
    const std::string ours =
        base.substr(0, base.size() - 2) +
        "\n    fun d(): Int {\n        return 4\n    }\n}\n";
    // Theirs puts a d() of the same signature between a() and b(), so the two additions lie in
    // different gaps of the class.
    std::string theirs = base;
    theirs.insert(theirs.find("    fun b"),
                  "    fun d(): Int {\n        return 5\n    }\n\n");
    // The merged text is built by hand and holds both versions of d(), one returning 4 and one
    // returning 5. This tests validation by itself, whatever the merger would have produced from
    // the same sides.
    std::string merged = ours;
    merged.insert(merged.find("    fun b"),
                  "    fun d(): Int {\n        return 5\n    }\n\n");
    // The key names the container and then the member, so finding the duplicate proves that class
    // C was opened as a container after the head. The return type is not part of the key.
    EXPECT_EQ(ValidateMerged("A.kt", base, ours, theirs, merged).reason,
              "kotlin: duplicate declaration \"type:C::fun:d()\"")
        << head;
    // The full merge must refuse the same sides, not only the validator when it is handed a bad
    // result.
    EXPECT_FALSE(TryAutoMerge("A.kt", base, ours, theirs)) << head;
  }
  // A comparison at a line's end still runs on into the next line.
  EXPECT_EQ(Keys("val big = a >\n    b\nfun f() = 1\n"),
            (std::vector<std::string>{"prop:big", "fun:f()"}));
}

// Kotlin allows several init blocks in one class, although they all carry the key "init". A
// repeated key is therefore not enough for a refusal; the kind of declaration matters too.
TEST(KotlinValidate, CountsInitBlocksApart) {
  const std::string base = "class A {\n    init { a() }\n}\n";
  const std::string two = "class A {\n    init { a() }\n    init { b() }\n}\n";
  // The merged text holds two init blocks where the base and both sides have one, and it must
  // still pass.
  EXPECT_TRUE(ValidateMerged("A.kt", base, base + "fun o() {}\n",
                             base + "fun t() {}\n", two)
                  .ok);
  // The contrast to the init blocks: run() occurs once in the base and twice in the merged text,
  // while neither side passed below declares it at all. Two functions of one signature are
  // refused.
  const std::string dup = "class A {\n    fun run() {}\n    fun run() {}\n}\n";
  EXPECT_EQ(
      ValidateMerged("A.kt", "class A {\n    fun run() {}\n}\n", base, two, dup)
          .reason,
      "kotlin: duplicate declaration \"type:A::fun:run()\"");
}

// Ours deletes the first of two overloads that read alike, theirs renames
// it: the line merge lines the deletion up with the second one's head and
// keeps theirs' rename on the second. The merger refuses.
TEST(KotlinMerge, RefusesARenameTakenOntoAnotherOverload) {
  // Both overloads open with the same two lines, "fun prop(" and "name: String,", which is what
  // lets a line merge confuse them. The trailing blank line belongs to this string, so erasing it
  // leaves no gap behind.
  const std::string first =
      "fun prop(\n    name: String,\n    value: Int\n): Int\n"
      "    = prop(name, value.toLong()).toInt()\n\n";
  const std::string base = "package p\n\n" + first +
                           "fun prop(\n    name: String,\n    value: Long\n"
                           "): Long = value\n";
  std::string ours = base, theirs = base;
  // Removes the Int overload whole; the Long overload stays as it was.
  ours.erase(ours.find(first), first.size());
  // Find returns the first match, so the Int overload is renamed, the very one ours deletes. The 8
  // is the length of "fun prop"; the call to prop in the body keeps its name.
  theirs.replace(theirs.find("fun prop"), 8, "fun other");
  // Both entry points are checked, so the refusal does not depend on which of them a caller uses.
  EXPECT_EQ(tryAutoMergeRaw("A.kt", base, ours, theirs), std::nullopt);
  EXPECT_EQ(TryAutoMerge("A.kt", base, ours, theirs), std::nullopt);
}

// Both sides add a member of one name at different places of one enum's
// entries or one class's primary constructor: Kotlin rejects the
// conflicting declarations, so both roads refuse.
TEST(KotlinValidate, CountsEnumEntriesAndConstructorProperties) {
  // Entries and constructor parameters stand one to a line with trailing commas, so a whole line
  // can be inserted after any of them and the source stays well formed. The comma inside
  // "Map<String, Int>" must not be read as the end of a parameter.
  const std::string base =
      "package p\n\nenum class E {\n    A,\n    B,\n}\n\ndata class P(\n"
      "    val a: Int,\n    val b: Map<String, Int>,\n) {\n    fun f() = "
      "a\n}\n";
  using testing_refusals::InsertAfter;
  // Names decide, not types or keywords: "val k: Int" and "var k: String" clash. A constructor
  // property also clashes with a body property, reported as "prop:k". Without val or var, "k: Int"
  // declares no property, so a body property k beside it is legal, which the empty reason stands
  // for.
  testing_refusals::ExpectRefusals(
      "a.kt", {
                  {"an entry of one name after A and after B", base,
                   InsertAfter(base, "    A,\n", "    K,\n"),
                   InsertAfter(base, "    B,\n", "    K,\n"),
                   "kotlin: duplicate declaration \"type:E::entry:K\""},
                  {"a property of one name after a and after b", base,
                   InsertAfter(base, "val a: Int,\n", "    val k: Int,\n"),
                   InsertAfter(base, "val b: Map<String, Int>,\n",
                               "    var k: String,\n"),
                   "kotlin: duplicate declaration \"type:P::param:k\""},
                  {"a constructor property beside a property of the body", base,
                   InsertAfter(base, "val a: Int,\n", "    val k: Int,\n"),
                   InsertAfter(base, "fun f() = a\n", "    val k = 2\n"),
                   "kotlin: duplicate declaration \"type:P::prop:k\""},
                  {"a constructor parameter beside a property of its name",
                   base, InsertAfter(base, "val a: Int,\n", "    k: Int,\n"),
                   InsertAfter(base, "fun f() = a\n", "    val k = 2\n"), ""},
              });
}

// Both sides give one class a companion object, under two names or one: a
// class holds one companion object (kotlinc: "Only one companion object is
// allowed per class"), so both roads refuse, the structural merge of two
// additions in one gap included; companions of two classes are legal.
TEST(KotlinValidate, CountsOneCompanionObjectPerClass) {
  // The one-line bodies return 1, 2 and 3, so each function line used as an anchor occurs once in
  // the text.
  const std::string base =
      "class A {\n    fun f() = 1\n\n    fun g() = 2\n}\n\nclass B {\n"
      "    fun h() = 3\n}\n";
  using testing_refusals::InsertAfter;
  // Parsing gives companions keys that include their names, such as "companion:Factory", so Maker
  // and an unnamed companion would look different by those keys. The reason expected here is the
  // bare "type:A::companion", counted once per class. Companions in A and B have different
  // containers and do not clash.
  testing_refusals::ExpectRefusals(
      "a.kt",
      {
          {"companions after f and after g", base,
           InsertAfter(base, "fun f() = 1\n",
                       "\n    companion object Maker {\n        val m = 1\n"
                       "    }\n"),
           InsertAfter(base, "fun g() = 2\n",
                       "\n    companion object {\n        val n = 2\n    }\n"),
           "kotlin: duplicate declaration \"type:A::companion\""},
          {"companions of two classes", base,
           InsertAfter(base, "fun f() = 1\n",
                       "\n    companion object {\n        val m = 1\n    }\n"),
           InsertAfter(base, "fun h() = 3\n",
                       "\n    companion object {\n        val n = 2\n    }\n"),
           ""},
      });
  // Both additions in one gap: the structural merge writes neither twice.
  EXPECT_EQ(
      TryAutoMerge("a.kt", base,
                   InsertAfter(base, "fun g() = 2\n",
                               "\n    companion object Maker {\n    }\n"),
                   InsertAfter(base, "fun g() = 2\n",
                               "\n    companion object Other {\n    }\n")),
      std::nullopt);
}

// Both sides add one parameter to one function's or constructor's list at
// different places: Kotlin rejects the conflicting declarations, so both
// roads refuse; parameters of one generic type or one annotation are two
// names.
TEST(KotlinValidate, CountsTheParametersOfEachFunction) {
  // Covers three shapes of parameter list: a top-level function, a secondary constructor, and an
  // extension function with a type parameter and a vararg. The deeper indentation inside the class
  // keeps its anchors distinct from those of f.
  const std::string base =
      "package p\n\nfun f(\n    a: Int,\n    b: Map<String, Int>,\n): Int = "
      "a\n\nclass C {\n    constructor(\n        x: Int,\n        y: Int,\n    "
      ")\n\n"
      "    fun <T> List<T>.g(\n"
      "        vararg u: T,\n        v: Int,\n    ) = u\n}\n";
  using testing_refusals::InsertAfter;
  // Again the name alone counts: "c: Int" clashes with "c: String", and "w: Int" with "w: Int =
  // 2", so neither type nor default value makes them different. The legal case would fail if the
  // comma in "Map<String, Int>" started a new parameter or if the repeated "Suppress" were taken
  // for a name.
  testing_refusals::ExpectRefusals(
      "a.kt",
      {
          {"a function's parameter after a and after b", base,
           InsertAfter(base, "    a: Int,\n", "    c: Int,\n"),
           InsertAfter(base, "    b: Map<String, Int>,\n", "    c: String,\n"),
           "kotlin: duplicate parameter \"c\""},
          {"a secondary constructor's parameter after x and after y", base,
           InsertAfter(base, "        x: Int,\n", "        z: Int,\n"),
           InsertAfter(base, "        y: Int,\n", "        z: Long,\n"),
           "kotlin: duplicate parameter \"z\""},
          {"an extension's parameter after u and after v", base,
           InsertAfter(base, "vararg u: T,\n", "        w: Int,\n"),
           InsertAfter(base, "        v: Int,\n", "        w: Int = 2,\n"),
           "kotlin: duplicate parameter \"w\""},
          {"two of one generic type and one annotation", base,
           InsertAfter(base, "    a: Int,\n",
                       "    @Suppress(\"x\") c: Map<String, Int>,\n"),
           InsertAfter(base, "    b: Map<String, Int>,\n",
                       "    @Suppress(\"y\") d: Map<String, Int>,\n"),
           ""},
      });
}

// Both sides add one parameter to one lambda's list at different places:
// Kotlin rejects the name declared twice, so both roads refuse; unused
// parameters written "_" and a when's conditions are legal.
TEST(KotlinValidate, CountsTheParametersOfEachLambda) {
  // A lambda's parameters and the conditions of a when branch look alike, a comma-separated list
  // followed by "->". Both are placed in one base so that the count has to tell them apart by more
  // than the arrow.
  const std::string base =
      "package p\n\nval f = {\n    a: Int,\n    b: Int,\n    ->\n    a\n}\n\n"
      "fun g(x: Int) = when (x) {\n    one,\n    two,\n    -> 0\n    else -> "
      "1\n}\n";
  using testing_refusals::InsertAfter;
  // In the legal case the insertions are nested, so each side changes both the lambda and the
  // when. A merge of them holds "_" twice and the condition "three" twice, and neither may be
  // reported.
  testing_refusals::ExpectRefusals(
      "a.kt",
      {
          {"a lambda's parameter after a and after b", base,
           InsertAfter(base, "    a: Int,\n", "    c: Int,\n"),
           InsertAfter(base, "    b: Int,\n", "    c: Long,\n"),
           "kotlin: duplicate parameter \"c\""},
          {"unused parameters and a when's conditions", base,
           InsertAfter(InsertAfter(base, "    a: Int,\n", "    _: Int,\n"),
                       "    one,\n", "    three,\n"),
           InsertAfter(InsertAfter(base, "    b: Int,\n", "    _: Int,\n"),
                       "    two,\n", "    three,\n"),
           ""},
      });
}

// Both sides declare one local value in one block at different places:
// Kotlin rejects the conflicting declarations, Swift the invalid
// redeclaration and scalac the value defined twice, so both roads refuse;
// one name in two blocks, in two case clauses or in a condition's binding
// is legal.
TEST(KotlinValidate, CountsTheLocalsOfEachBlock) {
  using testing_refusals::InsertAfter;
  const std::string kt =
      "fun f() {\n    val a = 1\n    var b = 2\n}\n\nfun g() {\n"
      "    val d = 3\n}\n";
  // "val c = 1" and "var c = "x"" differ in keyword and type, yet they clash because they share a
  // block. The same name in f and in g lies in two blocks and passes.
  testing_refusals::ExpectRefusals(
      "a.kt", {
                  {"a val after a and after b", kt,
                   InsertAfter(kt, "    val a = 1\n", "    val c = 1\n"),
                   InsertAfter(kt, "    var b = 2\n", "    var c = \"x\"\n"),
                   "kotlin: duplicate local \"c\""},
                  {"one name in two functions", kt,
                   InsertAfter(kt, "    val a = 1\n", "    val c = 1\n"),
                   InsertAfter(kt, "    val d = 3\n", "    val c = 2\n"), ""},
              });
  // The clauses of a switch have no braces of their own, so a count per pair of braces would put y
  // and z in one scope. Each clause has to be a scope by itself.
  const std::string swift =
      "func f(x: Int?) {\n    let a = 1\n    var b = 2\n    switch a {\n"
      "    case 1:\n        let y = 1\n    default:\n        let z = 2\n"
      "    }\n}\n";
  // In the legal case theirs adds a second y, but under "default:" while the first is under "case
  // 1:". Ours adds "guard let x = x", which reuses the name of the function's parameter and must
  // not count as a second local.
  testing_refusals::ExpectRefusals(
      "a.swift",
      {
          {"a let after a and after b", swift,
           InsertAfter(swift, "    let a = 1\n", "    let c = 1\n"),
           InsertAfter(swift, "    var b = 2\n", "    var c = 2\n"),
           "swift: duplicate local \"c\""},
          {"one name in two cases and a condition's", swift,
           InsertAfter(swift, "    let a = 1\n",
                       "    guard let x = x else { return }\n"),
           InsertAfter(swift, "        let z = 2\n", "        let y = 3\n"),
           ""},
      });
  // The Scala form of the same question: the clauses of a match share one pair of braces, and each
  // "case ... =>" begins a new scope.
  const std::string scala =
      "object O {\n  def f(x: Int) = {\n    val a = 1\n    val b = 2\n"
      "    x match {\n      case 1 =>\n        val y = 1\n        y\n"
      "      case _ =>\n        val z = 2\n        z\n    }\n  }\n}\n";
  // The first case mixes val and var and is still a duplicate. In the second, w is added to both
  // clauses, once by each side, and stays legal.
  testing_refusals::ExpectRefusals(
      "a.scala",
      {
          {"a val after a and after b", scala,
           InsertAfter(scala, "    val a = 1\n", "    val c = 1\n"),
           InsertAfter(scala, "    val b = 2\n", "    var c = 2\n"),
           "scala: duplicate local \"c\""},
          {"one name in two case clauses", scala,
           InsertAfter(scala, "        val y = 1\n", "        val w = 1\n"),
           InsertAfter(scala, "        val z = 2\n", "        val w = 3\n"),
           ""},
      });
}

// Both sides add one type parameter to one list, or one supertype to one
// class's list, at different places: Kotlin rejects the type parameter
// declared twice and the supertype that appears twice (with its arguments
// too), so both roads refuse; one supertype in two classes' lists and a
// class literal are legal.
TEST(KotlinValidate, CountsTypeParametersAndSupertypesOfEachDeclaration) {
  // Some pieces are there only for the cases below: L and G are declared but not yet used as
  // supertypes. "A::class" puts the word class inside an expression, where it must not open a
  // declaration. A's list has "I," with a comma while B's has "I {", so the anchor "    I,\n"
  // matches A alone.
  const std::string base =
      "package p\n\ninterface I\n\ninterface J\n\ninterface L\n\n"
      "interface G<X>\n\nclass A<\n    T,\n    U,\n> :\n    I,\n    J {\n"
      "    fun <\n        K,\n        W,\n    > put(k: K) {}\n}\n\n"
      "class B :\n    I {\n    val n = A::class\n}\n";
  using testing_refusals::InsertAfter;
  // Modifiers are not part of a type parameter's name, so "V" clashes with "out V" and with
  // "reified V". Supertypes are compared without their arguments: "G<Int>" and "G<String>" are
  // both G. Lists are counted per declaration, so L may be added to A and to B.
  testing_refusals::ExpectRefusals(
      "a.kt", {
                  {"a class's type parameter after T and before it", base,
                   InsertAfter(base, "    T,\n", "    V,\n"),
                   InsertAfter(base, "class A<\n", "    out V,\n"),
                   "kotlin: duplicate type parameter \"V\""},
                  {"a function's type parameter after K and before it", base,
                   InsertAfter(base, "        K,\n", "        V,\n"),
                   InsertAfter(base, "fun <\n", "        reified V,\n"),
                   "kotlin: duplicate type parameter \"V\""},
                  {"a supertype after I and before it", base,
                   InsertAfter(base, "    I,\n", "    L,\n"),
                   InsertAfter(base, "> :\n", "    L,\n"),
                   "kotlin: duplicate supertype \"L\""},
                  {"one generic supertype with two arguments", base,
                   InsertAfter(base, "    I,\n", "    G<Int>,\n"),
                   InsertAfter(base, "> :\n", "    G<String>,\n"),
                   "kotlin: duplicate supertype \"G\""},
                  {"one supertype in two classes", base,
                   InsertAfter(base, "    I,\n", "    L,\n"),
                   InsertAfter(base, "class B :\n", "    L,\n"), ""},
              });
}

}  // namespace
}  // namespace vn::merge::brace
