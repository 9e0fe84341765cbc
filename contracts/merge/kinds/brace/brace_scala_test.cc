#include <gtest/gtest.h>

#include "contracts/merge/kinds/brace/brace_langs_testing.h"
#include "contracts/merge/kinds/brace/brace_parse.h"
#include "contracts/merge/kinds/brace/brace_rules.h"
#include "contracts/merge/kinds/brace/brace_syntax.h"
#include "contracts/merge/merge.h"
#include "contracts/merge/refusal_testing.h"

namespace vn::merge::brace {
namespace {

// The keys of a file's top-level declarations, then "|" and the members of
// its first container.
std::vector<std::string> ScalaKeys(std::string_view src) {
  Profile p = *ProfileForExt(".scala");
  ParsedFile f;
  if (ParseFile(src, p, f) != ParseStatus::kOk) return {"<fails>"};
  std::vector<std::string> out;
  for (const systemsDecl& d : f.decls) out.push_back(d.key);
  for (const systemsDecl& d : f.decls) {
    const auto* m = std::any_cast<ContainerMeta>(&d.meta);
    if (m == nullptr) continue;
    out.push_back("|");
    std::optional<ParsedBody> b = ParseContainerBody(*m, p);
    if (!b) return {"<body fails>"};
    for (const systemsDecl& x : b->members) {
      out.push_back(x.key);
      if (x.symbols.size() > 1) out.push_back(std::to_string(x.symbols.size()));
    }
    break;
  }
  return out;
}

TEST(ScalaKeys, NameDefsByEveryParameterList) {
  struct Case {
    std::string src;
    std::vector<std::string> want;
  } cases[] = {
      {"object O {\n  def f(x: Int, y: List[String] = Nil): Unit = ()\n"
       "  def g[T](xs: T*)(implicit ord: Ordering[T]): T\n  def h: Int = 1\n"
       "  def +(that: Vec): Vec = that\n  def apply(f: Int => String) = 1\n"
       "  var count = 0\n  type T = Int\n}\n",
       {"object:O", "|", "def:f(Int,List)", "def:g(T*)(Ordering)", "def:h", "2",
        "def:+(Vec)", "def:apply(Int=> String)", "val:count", "type:T"}},
      {"case class Point(x: Int, y: Int)\ncase object Empty\n"
       "package object util {\n  def this(x: Int) = this(x, 0)\n}\n",
       {"type:Point", "object:Empty", "object:util", "|", "def:this(Int)"}},
      {"private[pkg] final class A\n@deprecated(\"x\") object B {}\n"
       "class Foo\n  extends Bar\n  with Baz\n{\n}\n",
       {"type:A", "object:B", "type:Foo", "|"}},
      {"enum Color {\n  case Red, Green, Blue\n  case Cons(head: Int)\n}\n",
       {"type:Color", "|", "case:Red,case:Green,case:Blue", "3", "case:Cons"}},
      {"val (a, b) = pair\n", {"<fails>"}},
      {"class Foo:\n  def f = 1\n", {"<fails>"}},
      {"given Ordering[Int] = ???\n", {"<fails>"}},
      {"case Red\n", {"<fails>"}},
  };
  for (const Case& c : cases) EXPECT_EQ(ScalaKeys(c.src), c.want) << c.src;
}

using testing_keys::MergeCase;

const char kObject[] =
    "package app\n\nimport a.b.{c, d}\n\nobject Box {\n  val a = 0\n  val b = "
    "0\n\n"
    "  def f(): Unit = {\n    one()\n  }\n}\n";

TEST(ScalaMerge, MergesDeclarationsImportsAndMembers) {
  std::vector<MergeCase> cases = {
      {"both add different objects at the end", "package p\n\nobject A\n",
       "package p\n\nobject A\nobject B\n", "package p\n\nobject A\nobject C\n",
       "package p\n\nobject A\nobject C\nobject B\n"},
      {"both edit different members of one object", kObject,
       "package app\n\nimport a.b.{c, d}\n\nobject Box {\n  val a = 1\n  val b "
       "= 0\n"
       "\n  def f(): Unit = {\n    one()\n  }\n}\n",
       "package app\n\nimport a.b.{c, d}\n\nobject Box {\n  val a = 0\n  val b "
       "= 2\n"
       "\n  def f(): Unit = {\n    one()\n  }\n}\n",
       "package app\n\nimport a.b.{c, d}\n\nobject Box {\n"
       "  val a = 1\n  val b = 2\n\n  def f(): Unit = {\n"
       "    one()\n  }\n}\n"},
      {"one selective import extended and cut", kObject,
       "package app\n\nimport a.b.{c, d, e}\n\nobject Box {\n  val a = 1\n"
       "  val b = 0\n\n  def f(): Unit = {\n    one()\n  }\n}\n",
       "package app\n\nimport a.b.{c}\nimport x.Y\n\nobject Box {\n  val a = "
       "0\n"
       "  val b = 2\n\n  def f(): Unit = {\n    one()\n  }\n}\n",
       "package app\n\nimport a.b.{c, e}\nimport x.Y\n"
       "\nobject Box {\n  val a = 1\n  val b = 2\n"
       "\n  def f(): Unit = {\n    one()\n  }\n}\n"},
      {"one def changed differently on both sides", kObject,
       "package app\n\nimport a.b.{c, d}\n\nobject Box {\n  val a = 0\n  val b "
       "= 0\n"
       "\n  def f(): Unit = {\n    two()\n  }\n}\n",
       "package app\n\nimport a.b.{c, d}\n\nobject Box {\n  val a = 0\n  val b "
       "= 0\n"
       "\n  def f(): Unit = {\n    three()\n  }\n}\n",
       std::nullopt},
      {"one def's parameters changed differently on both sides",
       "object O {\n  def a = 0\n  def f(x: Int) = x\n  def z = 0\n}\n",
       "object O {\n  def a = 0\n  def f(x: Long) = x\n  def z = 0\n}\n",
       "object O {\n  def a = 0\n  def f(x: String) = x\n  def z = 0\n}\n",
       std::nullopt},
      {"a top-level statement", "object A\n", "object A\nprintln(1)\n",
       "object A\nobject B\n", std::nullopt},
      {"two package clauses renamed differently",
       "package a\npackage b\n\nobject A\n",
       "package a\npackage c\n\nobject A\n",
       "package a\npackage d\n\nobject A\n", std::nullopt},
      {"CRLF comes back CRLF",
       "object A {\r\n  val a = 0\r\n  val b = 0\r\n}\r\n",
       "object A {\r\n  val a = 1\r\n  val b = 0\r\n}\r\n",
       "object A {\r\n  val a = 0\r\n  val b = 2\r\n}\r\n",
       "object A {\r\n  val a = 1\r\n  val b = 2\r\n"
       "}\r\n"},
      {"a NUL", "object A\n", std::string("object A\0\n", 10),
       "object A\nobject B\n", std::nullopt},
      {"a lone carriage return", "object A\n", "object A\robject C\n",
       "object A\nobject B\n", std::nullopt},
  };
  testing_keys::RunMerges("src/A.scala", cases);
}

// What neither side touched keeps its layout: the blank lines a file opens
// with (a test file of the Scala sources), those between declarations, and
// those between the package clause, the imports and the declarations.
TEST(ScalaMerge, KeepsTheBlankLinesOfTheVersions) {
  auto file = [](std::string_view decls) {
    return "\n\n\n\nobject Dependency {\n  val v = 1\n}\n" + std::string(decls);
  };
  std::vector<testing_keys::MergeCase> cases = {
      {"both add an object after one a file opens with blank lines", file(""),
       file("\nobject Ours {\n  val v = 1\n}\n"),
       file("\nobject Theirs {\n  val v = 1\n}\n"),
       file("\nobject Theirs {\n  val v = 1\n}\n"
            "\nobject Ours {\n  val v = 1\n}\n")},
      {"declarations set one under another stay so",
       file("object A\nobject B\n\n\nobject C\n"),
       file("object A\nobject B\n\n\nobject C\nobject D\n"),
       file("object A\nobject B\n\n\nobject C\nobject E\n"),
       file("object A\nobject B\n\n\nobject C\nobject E\nobject D\n")},
      {"the package, the imports and the declarations keep their gaps",
       "package a\nimport x.Y\n\n\nobject A\n",
       "package a\nimport x.Y\n\n\nobject A\nobject B\n",
       "package a\nimport x.Y\n\n\nobject A\nobject C\n",
       "package a\nimport x.Y\n\n\nobject A\nobject C\nobject B\n"},
      {"blank lines both sides set apart between two objects refuse",
       "object A\n\nobject B\n", "object A\nobject B\nobject C\n",
       "object A\n\n\nobject B\nobject D\n", std::nullopt},
      {"the empty lines a file ends with stay", "object A\n\n\n",
       "object A\nobject B\n\n\n", "object A\nobject C\n\n\n",
       "object A\nobject C\nobject B\n\n\n"},
      {"blanks on a line between parts and after the last line stay",
       "import x.Y\n    \nobject A\n",
       "import x.Y\n    \nobject A\nobject B   \n",
       "import x.Y\n    \nobject A\nobject C\n",
       "import x.Y\n    \nobject A\nobject C\nobject B   \n"},
  };
  testing_keys::RunMerges("test/files/dep.scala", cases);
}

// Both sides add one parameter to one case class at different places, or a
// parameter and a value or a parameterless def of the body of one name: scalac
// rejects the name defined twice, so both roads refuse; a parent's arguments
// and parameters alike in two classes are legal. A file that writes an
// operator as a symbol ("\u21d2" for "=>") is read all the same.
TEST(ScalaValidate, CountsCaseClassParameters) {
  const std::string base =
      "case class Point(\n    x: Int,\n    y: Int\n) extends Base(x) {\n"
      "  def sum: Int = x + y\n}\n\ncase class Size(w: Int)\n";
  const std::string symbol =
      base + "\nobject Ops {\n  val f = (a: Int) \u21d2 a\n}\n";
  using testing_refusals::InsertAfter;
  testing_refusals::ExpectRefusals(
      "a.scala",
      {
          {"a parameter of one name after x and before y", base,
           InsertAfter(base, "    x: Int,\n", "    z: Int,\n"),
           InsertAfter(base, "(\n", "    z: Long,\n"),
           "scala: duplicate declaration \"type:Point::param:z\""},
          {"a parameter and a value of the body of one name", base,
           InsertAfter(base, "    x: Int,\n", "    z: Int,\n"),
           InsertAfter(base, "x + y\n", "  val z: Int = 0\n"),
           "scala: duplicate declaration \"type:Point::val:z\""},
          {"a parameter and a parameterless def of one name", base,
           InsertAfter(base, "    x: Int,\n", "    z: Int,\n"),
           InsertAfter(base, "x + y\n", "  def z: Int = 0\n"),
           "scala: duplicate declaration \"type:Point::val:z\""},
          {"parameters alike in two classes", base,
           InsertAfter(base, "    x: Int,\n", "    z: Int,\n"),
           InsertAfter(base, "Size(w: Int", ", z: Int"), ""},
          {"a parameter of one name where an operator is a "
           "symbol (\"\u21d2\")",
           symbol, InsertAfter(symbol, "    x: Int,\n", "    z: Int,\n"),
           InsertAfter(symbol, "(\n", "    z: Long,\n"),
           "scala: duplicate declaration \"type:Point::param:z\""},
      });
}

// A file the lexer does not take (an XML literal, an octal escape) hides
// every name it binds: the line merge's clean answer with one member added at
// two places is refused, as any answer but a side's own text, which passes.
TEST(ScalaValidate, RefusesWhatItCannotCount) {
  const std::string xml =
      "object Page {\n  def a: Int = 1\n\n  val page = <p>}</p>\n\n"
      "  def b: Int = 2\n}\n";
  const std::string octal =
      "object Text {\n  def a: Int = 1\n\n  val tab = '\\011'\n\n"
      "  def b: Int = 2\n}\n";
  using testing_refusals::InsertAfter;
  const std::string reason =
      "scala: merged output could not be checked for duplicate declarations";
  testing_refusals::ExpectRefusals(
      "a.scala",
      {
          {"a def of one name after a and after b, beside an XML literal", xml,
           InsertAfter(xml, "= 1\n", "  def c: Int = 3\n"),
           InsertAfter(xml, "= 2\n", "  def c: Int = 4\n"), reason},
          {"a def of one name after a and after b, beside an octal escape",
           octal, InsertAfter(octal, "= 1\n", "  def c: Int = 3\n"),
           InsertAfter(octal, "= 2\n", "  def c: Int = 4\n"), reason},
          {"one side's edit alone", xml,
           InsertAfter(xml, "= 1\n", "  def c: Int = 3\n"), xml, ""},
      });
}

// Both sides add one parameter to one def's list at different places: scalac
// rejects the value defined twice, so both roads refuse; implicit parameters
// and parameters of one generic type of two names are legal.
TEST(ScalaValidate, CountsTheParametersOfEachDef) {
  const std::string base =
      "object O {\n  def f[T](\n      a: Int,\n      b: Map[String, T]\n"
      "  )(implicit\n      c: Ordering[T]\n  ): Int = a\n}\n";
  using testing_refusals::InsertAfter;
  testing_refusals::ExpectRefusals(
      "a.scala",
      {
          {"a def's parameter after a and before b", base,
           InsertAfter(base, "      a: Int,\n", "      d: Int,\n"),
           InsertAfter(base, "def f[T](\n", "      d: Long,\n"),
           "scala: duplicate parameter \"d\""},
          {"parameters of two names, typed alike", base,
           InsertAfter(base, "      a: Int,\n", "      d: Map[String, T],\n"),
           InsertAfter(base, "def f[T](\n", "      e: Map[String, T],\n"), ""},
      });
}

// Both sides add one parameter to one function literal's list, or one
// variable to one case's tuple pattern, at different places: scalac rejects
// the value defined twice, so both roads refuse; a function type's list and
// a pattern's stable identifiers name one type or value twice legally.
TEST(ScalaValidate, CountsTheParametersOfEachFunctionLiteral) {
  const std::string base =
      "object O {\n  val f = (\n      a: Int,\n      b: Int\n  ) => a\n"
      "  val g: (\n      Int,\n      Long\n  ) => Int = null\n"
      "  def h(p: Any) = p match {\n    case (\n          x,\n"
      "          Nil) => x\n  }\n}\n";
  using testing_refusals::InsertAfter;
  testing_refusals::ExpectRefusals(
      "a.scala",
      {
          {"a literal's parameter after a and before it", base,
           InsertAfter(base, "      a: Int,\n", "      c: Int,\n"),
           InsertAfter(base, "val f = (\n", "      c: Long,\n"),
           "scala: duplicate parameter \"c\""},
          {"a pattern's variable after x and before it", base,
           InsertAfter(base, "          x,\n", "          y,\n"),
           InsertAfter(base, "case (\n", "          y,\n"),
           "scala: duplicate parameter \"y\""},
          {"a function type's list and a pattern's constants", base,
           InsertAfter(InsertAfter(base, "      Int,\n", "      String,\n"),
                       "          x,\n", "          Nil,\n"),
           InsertAfter(InsertAfter(base, "val g: (\n", "      String,\n"),
                       "case (\n", "          Nil,\n"),
           ""},
      });
}

}  // namespace
}  // namespace vn::merge::brace
