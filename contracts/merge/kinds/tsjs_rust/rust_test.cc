/*
 * Runs the Rust merge from its lexer up to whole merged files and compares the results with
 * literal text. The lexer and split tests turn their results into strings or key lists, so that a
 * case is a source and what it should read as, with markers such as "<refused>" and "<fails>" for
 * input that is not taken. The merge tests pass three versions of a file to TryAutoMerge, where
 * nullopt means a refusal. The validation tests check the reason given for a merged text, where an
 * empty reason means no objection. The tests share no state, so each can run alone.
 */
#include "contracts/merge/kinds/tsjs_rust/rust.h"

#include <gtest/gtest.h>

#include <chrono>

#include "contracts/merge/merge.h"
#include "contracts/merge/refusal_testing.h"
#include "testing/testutil/cpu_time.h"

namespace vn::merge {
namespace {

// The three versions and the wanted result are whole file texts compared byte for byte, so blank
// lines, the order of additions and the line ends are part of what a case fixes. The name is only
// printed when the case fails.
struct MergeCase {
  std::string name;
  std::string base, ours, theirs;
  std::optional<std::string> want;  // nullopt: refused
};

// EXPECT_EQ rather than ASSERT_EQ lets the remaining rows run after one fails. The path is the
// same for all rows and ends in ".rs", so these cases vary the contents only.
void RunCases(const std::vector<MergeCase>& cases) {
  for (const MergeCase& c : cases) {
    EXPECT_EQ(TryAutoMerge("src/lib.rs", c.base, c.ours, c.theirs), c.want)
        << c.name;
  }
}

// Joins the token texts with one space, which makes token boundaries visible: "a>>=b" comes out as
// "a >> = b". The spacing between tokens is lost, while spaces inside a comment or string token
// stay. A source without tokens gives an empty string, distinct from "<refused>".
std::string Toks(std::string_view src) {
  std::optional<rust::Tokens> t = rust::Lex(src);
  if (!t) return "<refused>";
  std::string out;
  for (const rust::Token& k : *t) {
    if (!out.empty()) out += " ";
    out += k.text;
  }
  return out;
}

// The operator cases fix the boundaries that the parsers count on: ">>" is one token even before
// "=", and ImplHeader counts it as two closing angle brackets. A block comment nests, so one
// opened twice and closed once is refused, and a raw string ends only at a quote with as many
// hashes as it began with. "1..2" must not read "1." as a number. Unbalanced brackets already fail
// here, before any parser runs. Bytes outside ASCII are taken in strings and comments but not in
// an identifier.
TEST(RustLex, ReadsLiteralsCommentsAndOperators) {
  struct Case {
    std::string src, want;
  } cases[] = {
      {"/* a /* b */ c */ x", "/* a /* b */ c */ x"},
      {"/* a /* b */", "<refused>"},
      {"r##\"a \"# b\"## y", "r##\"a \"# b\"## y"},
      {"r#\"abc", "<refused>"},
      {"'a' b'a' '\\'' 'static 'a", "'a' b'a' '\\'' 'static 'a"},
      {"br#x", "br # x"},
      {"a>>=b ..= ...", "a >> = b .. = .. ."},
      {"1.0e-3 0xffu8 1..2 x.0.1", "1.0e-3 0xffu8 1 .. 2 x . 0.1"},
      {"(]", "<refused>"},
      {"fn main() {", "<refused>"},
      {"caf\xc3\xa9", "<refused>"},
      {"\"caf\xc3\xa9\" // caf\xc3\xa9", "\"caf\xc3\xa9\" // caf\xc3\xa9"},
  };
  for (const Case& c : cases) EXPECT_EQ(Toks(c.src), c.want) << c.src;
}

// Lists the use leaves first, then the items in file order, then a marker for each of the two
// flags that is set. A case whose list has no marker therefore also asserts that the flag is
// clear. A leaf reads as visibility, attributes and path parted by "|", so a plain import shows as
// "||a::b".
std::vector<std::string> Keys(std::string_view src) {
  std::optional<rust::ParsedFile> f = rust::ParseFile(src);
  if (!f) return {"<fails>"};
  std::vector<std::string> out;
  for (const rust::UseLeaf& l : f->uses) out.push_back("use " + l.Key());
  for (const systemsDecl& d : f->decls) out.push_back(d.key);
  if (f->unattached) out.push_back("<unattached>");
  if (f->dup_keys) out.push_back("<dups>");
  return out;
}

// The first use declaration becomes four leaves, because UseTree carries the prefix into each
// branch: "a", then "c", then "self" gives "a::c::self". "{b,}" is accepted since nothing is left
// after the last comma, while "{b,,c}" fails on the empty piece and "{}" on having fewer than
// three tokens. In "impl<T: Into<Vec<u8>>> Sink for T" the generics open three angle brackets, and
// the closers must bring the depth from 3 to 0 before the header text starts at "Sink"; the where
// clause is left out of the key.
TEST(RustSplit, KeysItemsAndFlattensUses) {
  // A comment that runs past the line of the item before it, or a second item on that line, leaves
  // the file readable but sets unattached, since the first item does not end its line. After a use
  // declaration the same comment fails the parse, because ReadUse returns nothing when the use
  // block would end inside a line. Two functions under different cfg attributes still count as
  // duplicate keys at this level, as the key of a top-level item leaves its attributes out.
  struct Case {
    std::string src;
    std::vector<std::string> want;
  } cases[] = {
      {"use a::{b, c::{self, d as e}, f::*};\n",
       {"use ||a::b", "use ||a::c::self", "use ||a::c::d as e",
        "use ||a::f::*"}},
      {"pub(crate) use ::x::Y;\n#[cfg(test)] use z::W;\n",
       {"use pub(crate)||::x::Y", "use |#[cfg(test)]|z::W"}},
      {"pub(crate) async unsafe fn run<T>(x: T) {}\n"
       "extern crate text_codec as codec;\nextern \"C\" { fn abort(); }\n"
       "define_table! { a }\nconst _: () = ();\n"
       "impl<T: Into<Vec<u8>>> Sink for T where T: Send {}\n"
       "struct Unit;\nstatic mut N: u32 = 0;\nmacro_rules! m { () => {} }\n",
       {"fn:run", "extern_crate:codec", "extern:\"C\"", "macro:define_table",
        "const:_", "impl:Sink for T", "struct:Unit", "static:N",
        "macro_rules:m"}},
      {"#[cfg(unix)]\nfn f() {}\n#[cfg(windows)]\nfn f() {}\n",
       {"fn:f", "fn:f", "<dups>"}},
      {"fn a() {}\n// loose\n", {"fn:a", "<unattached>"}},
      {"fn a() {} // note\nfn b() {}\n", {"fn:a", "fn:b"}},
      {"fn a() {} /* a\n b */\nfn b() {}\n", {"fn:a", "fn:b", "<unattached>"}},
      {"fn a() {} fn b() {}\n", {"fn:a", "fn:b", "<unattached>"}},
      {"use a::b; /* a\n b */\nfn f() {}\n", {"<fails>"}},
      {"fn main() {}\nuse x::y;\n", {"<fails>"}},
      {"use a::{};\n", {"<fails>"}},
      {"use a::{b,,c};\n", {"<fails>"}},
      {"use a::{b,};\n", {"use ||a::b"}},
      {"impl Foo;\n", {"<fails>"}},
      {"foo!(x)\n", {"<fails>"}},
      {"pub macro m($x:expr) { $x }\nmacro n { () => {} }\nfn f() {}\n",
       {"decl_macro:m", "decl_macro:n", "fn:f"}},
      {"macro m {}\nmacro m {}\n", {"decl_macro:m", "decl_macro:m", "<dups>"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Keys(c.src), c.want) << c.src;
}

// The input is the text between a block's braces, without the braces. The word "const" is a
// qualifier in "const fn g" and so does not show in the key "fn:g", but it is the item's own
// keyword in "const MAX". Unlike the keys of top-level items, a member's key carries its cfg
// attribute, so that members of one name under different predicates stay apart.
TEST(RustSplit, BlockBodiesKeyMembers) {
  std::optional<rust::BlockBody> b = rust::ParseBlockBody(
      "\n    pub(crate) fn f() {}\n    const fn g() {}\n"
      "    const MAX: u32 = 3;\n    type Item;\n    my_macro!(x);\n"
      "    #[cfg(unix)]\n    fn open() {}\n");
  // The result is dereferenced below, so the test has to stop here when the body does not parse.
  ASSERT_TRUE(b);
  std::vector<std::string> keys;
  for (const systemsDecl& d : b->items) keys.push_back(d.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"fn:f", "fn:g", "const:MAX",
                                            "type:Item", "macro:my_macro",
                                            "fn:open@cfg:#[cfg(unix)]"}));
  // A macro call in parentheses needs its semicolon to be an item. A call in braces does not, but
  // a visibility in front of it is still refused.
  EXPECT_FALSE(rust::ParseBlockBody("my_macro!(x)\n"));
  EXPECT_FALSE(rust::ParseBlockBody("pub my_macro!{}\n"));
  // A body that holds nothing but a comment parses, yet there is no member the comment could go
  // with, which the flag reports.
  std::optional<rust::BlockBody> c = rust::ParseBlockBody("// only\n");
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->unattached);
}

// When both sides add at one place, the addition of theirs comes first and that of ours after it,
// for items and for members of an impl. New imports from one module join into one declaration, as
// in "use a::{b, x, y}", while declarations no side touched keep their text. Each addition keeps
// the blank lines its side put before it: in the third case three stand before "fn t" and none
// before "fn o".
TEST(RustMerge, MergesUsesItemsAndBlocks) {
  // The refusals follow from names that clash in one namespace: a struct and an enum Foo both
  // define "type:Foo", and a function and a static f both define "value:f". Two imports bound as
  // "c" clash by their local name although their paths differ. The NUL case passes the length 11
  // (nine characters, the NUL and the line feed), because a std::string built from the bare
  // literal would stop at the NUL.
  RunCases({
      {"three equal inputs come back as they are", "//! doc  \nfn a() {}\n",
       "//! doc  \nfn a() {}\n", "//! doc  \nfn a() {}\n",
       "//! doc  \nfn a() {}\n"},
      {"both add functions at the end", "fn x() {}\n",
       "fn x() {}\n\nfn a() {}\n", "fn x() {}\n\nfn b() {}\n",
       "fn x() {}\n\nfn b() {}\n\nfn a() {}\n"},
      {"items keep the blank lines the versions set",
       "fn a() {}\n\n\nfn z() {}\n", "fn a() {}\n\n\nfn z() {}\nfn o() {}\n",
       "fn a() {}\n\n\nfn z() {}\n\n\n\nfn t() {}\n",
       "fn a() {}\n\n\nfn z() {}\n\n\n\nfn t() {}\nfn o() {}\n"},
      {"parts set on adjacent lines stay so",
       "use a::b;\nfn f() -> i32 {\n    1\n}\n\nfn g() -> i32 {\n    2\n}\n",
       "use a::b;\nfn f() -> i32 {\n    10\n}\n\nfn g() -> i32 {\n    2\n}\n",
       "use a::b;\nfn f() -> i32 {\n    1\n}\n\nfn g() -> i32 {\n    20\n}\n",
       "use a::b;\nfn f() -> i32 {\n    10\n}\n\nfn g() -> i32 {\n    20\n}\n"},
      {"both add uses to one module", "use a::b;\n\nfn f() {}\n",
       "use a::b;\nuse a::x;\n\nfn f() {}\n",
       "use a::b;\nuse a::y;\n\nfn f() {}\n",
       "use a::{b, x, y};\n\nfn f() {}\n"},
      {"both edit different members of one impl",
       "impl S {\n    fn a() {}\n\n    fn b() {}\n}\n",
       "impl S {\n    fn a() {}\n\n    fn b() {}\n\n    fn c() {}\n}\n",
       "impl S {\n    fn a() {}\n\n    fn b() {}\n\n    fn d() {}\n}\n",
       "impl S {\n    fn a() {}\n\n    fn b() {}\n\n    fn d() {}\n\n"
       "    fn c() {}\n}\n"},
      {"members of an impl spaced by two blank lines keep them",
       "impl S {\n    fn a() {}\n\n\n    fn b() {}\n}\n",
       "impl S {\n    fn a() {}\n\n\n    fn b() {}\n\n\n    fn c() {}\n}\n",
       "impl S {\n    fn a() {}\n\n\n    fn b() {}\n\n\n    fn d() {}\n}\n",
       "impl S {\n    fn a() {}\n\n\n    fn b() {}\n\n\n    fn d() {}\n\n\n"
       "    fn c() {}\n}\n"},
      {"one function changed differently on both sides", "fn f() {\n    1\n}\n",
       "fn f() {\n    2\n}\n", "fn f() {\n    3\n}\n", std::nullopt},
      {"struct and enum of one name on the two sides", "fn x() {}\n",
       "fn x() {}\n\nstruct Foo {}\n", "fn x() {}\n\nenum Foo {}\n",
       std::nullopt},
      {"fn and static of one name on the two sides", "fn x() {}\n",
       "fn x() {}\n\nfn f() {}\n", "fn x() {}\n\nstatic f: u8 = 0;\n",
       std::nullopt},
      {"uses both add in two places stay where each side put them",
       "use a::{b::c, d};\nuse x::y;\n\nfn f() {}\n",
       "use a::{b::c, d};\nuse x::y;\nuse q::r;\n\nfn f() {}\n",
       "use q::s;\nuse a::{b::c, d};\nuse x::y;\n\nfn f() {}\n",
       "use q::s;\nuse a::{b::c, d};\nuse x::y;\nuse q::r;\n\nfn f() {}\n"},
      {"untouched declarations keep their layout",
       "use a::{b::c, d};\nuse x::y;\n\nfn f() {}\n",
       "use a::{b::c, d};\nuse x::y;\nuse q::r;\n\nfn f() {}\n",
       "use a::{b::c, d};\nuse x::y;\nuse q::s;\n\nfn f() {}\n",
       "use a::{b::c, d};\nuse x::y;\nuse q::{r, s};\n\nfn f() {}\n"},
      {"a glob on one side and a path under it on the other", "use a::b;\n",
       "use a::b;\nuse a::*;\n", "use a::b;\nuse a::c;\n", std::nullopt},
      {"one name from two paths", "use z::q;\n", "use z::q;\nuse a::b as c;\n",
       "use z::q;\nuse d::c;\n", std::nullopt},
      {"a CRLF base comes back CRLF", "use a::b;\r\n\r\nfn f() {}\r\n",
       "use a::b;\r\nuse a::x;\r\n\r\nfn f() {}\r\n",
       "use a::b;\r\nuse a::y;\r\n\r\nfn f() {}\r\n",
       "use a::{b, x, y};\r\n\r\nfn f() {}\r\n"},
      {"a lone CR refuses", "fn a() {}\n", "fn a() {}\r", "fn b() {}\n",
       std::nullopt},
      {"a NUL refuses", "fn a() {}\n", std::string("fn a() {}\0\n", 11),
       "fn b() {}\n", std::nullopt},
      {"a use after the first item refuses", "fn a() {}\nuse x::y;\n",
       "fn a() {}\nuse x::y;\nfn o() {}\n", "fn t() {}\nfn a() {}\nuse x::y;\n",
       std::nullopt},
  });
}

// The second line of the literal starts with two spaces that belong to the string's value, so
// writing the members out again must not indent it anew. Both sides add a member around the
// constant, which makes the merge rebuild the block.
TEST(RustMerge, KeepsMultilineStringsAsWritten) {
  std::string base =
      "impl S {\n    fn a() {}\n\n    const T: &str = \"x\n  y\";\n}\n";
  std::string ours =
      "impl S {\n    fn a() {}\n\n    fn o() {}\n\n    const T: &str = \"x\n  "
      "y\";\n}\n";
  std::string theirs =
      "impl S {\n    fn a() {}\n\n    const T: &str = \"x\n  y\";\n\n    fn "
      "t() {}\n}\n";
  std::optional<std::string> got = TryAutoMerge("a.rs", base, ours, theirs);
  ASSERT_TRUE(got);
  // Only the literal is checked, so this test leaves the order of the added members open.
  EXPECT_NE(got->find("\"x\n  y\""), std::string::npos) << *got;
}

// The parsers of nested input recurse, UseTree once per brace, so depth has to be bounded before
// it uses up the stack. A refusal is the wanted answer for both inputs. The clock counts this
// thread's CPU time, so a busy machine does not make the test fail, and the limit covers both
// inputs together.
TEST(RustMerge, DeepNestingRefusesQuickly) {
  auto start = testutil::ThreadCpuTime();
  std::string deep =
      "fn f() " + std::string(100000, '{') + std::string(100000, '}') + "\n";
  EXPECT_FALSE(
      TryAutoMerge("a.rs", deep, deep + "fn a() {}\n", "fn b() {}\n" + deep));
  std::string uses = "use " + std::string(100000, '{') + "a" +
                     std::string(100000, '}') + ";\n";
  EXPECT_FALSE(rust::ParseFile(uses));
  EXPECT_LT(testutil::ThreadCpuTime() - start, std::chrono::seconds(5));
}

// What a side attached to an item, and the order it kept them in, decide
// whether the bodies may merge line by line.
TEST(RustMerge, KeepsEditsAndCommentsWithTheirItem) {
  // Both functions open with the same call and end with the same three lines, "s.complete();",
  // "})" and "}". A merge by lines can match the end of one with the end of the other once they
  // are swapped, and put an edit into the wrong function.
  const std::string a =
      "pub fn from_iter(x: &[i32]) -> Obs {\n    Obs::new(move |s| {\n"
      "        for v in x { s.next(*v); }\n        s.complete();\n    })\n}\n";
  const std::string b =
      "pub fn from_future(p: Fut) -> Obs {\n    Obs::new(move |s| {\n"
      "        p.then(|v| s.next(v));\n        s.complete();\n    })\n}\n";
  // The new line goes before the first "    })" of the function, that is, into the tail that the
  // other function shares.
  std::string edited = a;
  edited.insert(edited.find("    })"), "        done(x);\n");
  // Puts the text between the comment or attribute and the function below it. With the doc
  // comment, "/// Old." then stands above "pub fn a" on one side and above "pub fn b" on the
  // other, so each side has attached it to a different function. The source must contain "pub fn
  // old", as insert throws on a position that was not found.
  auto under = [](std::string s, const std::string& add) {
    s.insert(s.find("pub fn old"), add);
    return s;
  };
  const std::string doc = "/// Old.\npub fn old() -> i32 {\n    1\n}\n";
  const std::string attr = "#[inline]\npub fn old() -> i32 {\n    1\n}\n";
  const std::string fa = "pub fn a() -> i32 {\n    2\n}\n\n";
  const std::string fb = "pub fn b() -> i32 {\n    3\n}\n\n";
  RunCases({
      {"ours swaps two functions, theirs edits the first's end",
       "use a::A;\n\n" + a + "\n" + b,
       "use a::A;\nuse b::B;\n\n" + b + "\n" + a,
       "use a::A;\nuse c::C;\n\n" + edited + "\n" + b, std::nullopt},
      // Both insertions would be written above the comment, away from where
      // the sides put them.
      {"both insert under a doc comment", doc, under(doc, fa), under(doc, fb),
       std::nullopt},
      {"both insert under an attribute", attr, under(attr, fa), under(attr, fb),
       std::nullopt},
  });
}

// A reason names the first thing found twice. Two functions f share the item key "fn:f", but a
// struct and an enum Foo have different keys and meet only in "type:Foo". "struct Foo {}" defines
// no value, so a function Foo may stand beside it. Two impl blocks of one type are legal, and only
// a member they both define counts, with the impl's key in front of it. "const _" and macro calls
// may repeat.
TEST(RustValidate, RejectsNewDuplicates) {
  struct Case {
    std::string base, merged, want;
  } cases[] = {
      {"fn f() {}\n", "fn f() {}\nfn f() {}\n",
       "rust: duplicate item \"fn:f\""},
      {"fn x() {}\n", "fn x() {}\nstruct Foo {}\nenum Foo {}\n",
       "rust: duplicate item \"type:Foo\""},
      {"fn x() {}\n", "fn x() {}\nstruct Foo {}\nfn Foo() {}\n", ""},
      {"fn x() {}\n",
       "fn x() {}\n#[cfg(unix)]\nfn f() {}\n#[cfg(windows)]\nfn f() {}\n", ""},
      {"impl S {}\n", "impl S { fn a() {} }\nimpl S { fn a() {} }\n",
       "rust: duplicate item \"impl:S::fn:a\""},
      {"impl S {}\n", "impl S { fn a() {} }\nimpl S { fn b() {} }\n", ""},
      {"fn x() {}\n", "fn x() {}\nconst _: u8 = 0;\nconst _: u8 = 1;\n", ""},
      {"fn x() {}\n", "fn x() {}\nm!();\nm!();\n", ""},
      {"fn x() {}\n", "fn x() {}\ntrait T {}\ntrait T {}\n",
       "rust: duplicate item \"trait:T\""},
      {"fn x() {}\n", "fn x() {\n",
       "rust: merged output has syntax or unbalanced delimiter error"},
  };
  for (const Case& c : cases) {
    // Both sides are the base plus one function of their own, so neither holds the duplicate and
    // it is new in the merged text.
    Verdict v = ValidateMerged("a.rs", c.base, c.base + "fn o() {}\n",
                               c.base + "fn t() {}\n", c.merged);
    EXPECT_EQ(v.reason, c.want) << c.merged;
  }
}

// Both sides add a member of one name to one enum, struct or union at
// different places: the compiler rejects the name defined twice (variants
// E0428, fields E0124), so both roads refuse; members under cfg may repeat.
// A use declaration after the items (which the merge by structure does not
// take) leaves the file's names counted.
TEST(RustValidate, CountsTheMembersOfEnumsAndStructs) {
  // The type of field b has a comma inside its brackets, which must not be taken for the end of a
  // field.
  const std::string base =
      "pub enum E {\n    A,\n    B,\n}\n\npub struct S {\n    pub a: u8,\n"
      "    b: Vec<(u8, u16)>,\n}\n";
  using testing_refusals::InsertAfter;
  // Each row holds a name, the base, ours, theirs and the reason, which is empty where the result
  // is legal. The two additions differ in type or visibility and go in at separate places, so a
  // merge by lines sees no conflict and would keep both.
  testing_refusals::ExpectRefusals(
      "a.rs",
      {
          {"a variant of one name after A and after B", base,
           InsertAfter(base, "    A,\n", "    K(u8),\n"),
           InsertAfter(base, "    B,\n", "    K(u16),\n"),
           "rust: duplicate item \"enum:E::K\""},
          {"a field of one name after a and after b", base,
           InsertAfter(base, "pub a: u8,\n", "    k: u8,\n"),
           InsertAfter(base, "b: Vec<(u8, u16)>,\n", "    pub k: u16,\n"),
           "rust: duplicate item \"struct:S::k\""},
          {"variants of one name under cfg", base,
           InsertAfter(base, "    A,\n", "    #[cfg(unix)]\n    K(u8),\n"),
           InsertAfter(base, "    B,\n",
                       "    #[cfg(not(unix))]\n    K(u16),\n"),
           ""},
          {"fields of one name in two structs", base,
           InsertAfter(base, "pub a: u8,\n", "    k: u8,\n"),
           base + "\npub struct T {\n    k: u8,\n}\n", ""},
          {"a field of one name where a use stands after the items",
           base + "\nuse common::*;\n",
           InsertAfter(base, "pub a: u8,\n", "    k: u8,\n") +
               "\nuse common::*;\n",
           InsertAfter(base, "b: Vec<(u8, u16)>,\n", "    pub k: u16,\n") +
               "\nuse common::*;\n",
           "rust: duplicate item \"struct:S::k\""},
          {"a field of one name in a file that defines a newer-form macro",
           base + "\npub macro m($x:expr) {\n    $x\n}\n",
           InsertAfter(base, "pub a: u8,\n", "    k: u8,\n") +
               "\npub macro m($x:expr) {\n    $x\n}\n",
           InsertAfter(base, "b: Vec<(u8, u16)>,\n", "    pub k: u16,\n") +
               "\npub macro m($x:expr) {\n    $x\n}\n",
           "rust: duplicate item \"struct:S::k\""},
      });
}

// A comment within a use declaration, which the leaf merge cannot write
// again: the use section merges as text, so one side's edit within a
// declaration that the other side replaced refuses instead of being lost.
TEST(RustMerge, KeepsAnEditWithinAUseDeclaration) {
  // ReadUse sets uses_as_text when it meets a comment between "use" and the semicolon. Leaf by
  // leaf, ours would look the same as the base, since the comment is in no leaf, and the
  // declaration of theirs would silently replace it.
  const std::string body = "\nfn f() {}\n";
  EXPECT_EQ(
      TryAutoMerge("a.rs", "use e::{f};\n" + body,
                   "use e::{/* keep */ f};\n" + body, "use g::{h};\n" + body),
      std::nullopt);
}

// Both sides bind one name at different places of one module: a function
// of an inline module, an extern block's function beside the module's own,
// a struct variant's field, a name two use declarations bind, a module
// under one cfg predicate. rustc rejects each (E0428, E0124, E0252), so
// both roads refuse; items alike under different predicates, in two
// modules or in impls of two types are legal.
TEST(RustValidate, CountsModulesExternBlocksVariantsAndUses) {
  using testing_refusals::InsertAfter;
  // Holds one scope of each kind that the rows add to: an inline module, an extern block, an enum
  // with struct variants, and an impl.
  const std::string base =
      "use std::fmt;\nuse std::io;\n\nmod util {\n    pub fn a() {}\n\n"
      "    pub fn b() {}\n}\n\nextern \"C\" {\n    fn abs(x: i32) -> "
      "i32;\n}\n\n"
      "pub enum Shape {\n    Circle { r: f64 },\n    Rect {\n        w: f64,\n "
      "       h: f64,\n    },\n"
      "}\n\nstruct P;\n\nimpl P {\n    fn new() -> P {\n        P\n    }\n}\n";
  // The reason shows the scope in which the name was counted. A function of an inline module has
  // the module in front, as in "mod:util::fn:k", and a variant's field has its enum and variant.
  // An extern block adds nothing, because its functions live in the surrounding module: "labs"
  // from the block and "labs" beside it are both "fn:labs". A cfg predicate is part of the key, so
  // two test modules under one predicate clash while functions under unix and not(unix) do not.
  testing_refusals::ExpectRefusals(
      "a.rs",
      {
          {"a function of one name after a and after b", base,
           InsertAfter(base, "pub fn a() {}\n", "\n    pub fn k() {}\n"),
           InsertAfter(base, "pub fn b() {}\n",
                       "\n    fn k() -> u8 {\n"
                       "        1\n    }\n"),
           "rust: duplicate item \"mod:util::fn:k\""},
          {"an extern function and a function of one name", base,
           InsertAfter(base, "fn abs(x: i32) -> i32;\n",
                       "    fn labs(x: i64) -> i64;\n"),
           base + "\nfn labs() {}\n", "rust: duplicate item \"fn:labs\""},
          {"a struct variant's field after w and after h", base,
           InsertAfter(base, "w: f64,\n", "        d: f64,\n"),
           InsertAfter(base, "h: f64,\n", "        d: u8,\n"),
           "rust: duplicate item \"enum:Shape::Rect::d\""},
          {"one name two use declarations bind", base,
           InsertAfter(base, "use std::fmt;\n", "use std::fmt::Result as K;\n"),
           InsertAfter(base, "use std::io;\n", "use std::io::Result as K;\n"),
           "rust: duplicate item \"use:K\""},
          {"a test module twice", base,
           InsertAfter(base, "struct P;\n",
                       "\n#[cfg(test)]\nmod tests {\n    fn u() {}\n}\n"),
           base + "\n#[cfg(test)]\nmod tests {\n    fn v() {}\n}\n",
           "rust: duplicate item \"cfg(test)|mod:tests\""},
          {"alike under two predicates, in two modules, in two impls", base,
           InsertAfter(InsertAfter(base, "pub fn a() {}\n",
                                   "\n    #[cfg(unix)]\n    fn k() {}\n"),
                       "struct P;\n",
                       "\nstruct Q;\n\nimpl Q {\n"
                       "    fn new() {}\n}\n"),
           InsertAfter(base, "pub fn b() {}\n",
                       "\n    #[cfg(not(unix))]\n    fn k() {}\n") +
               "\nmod more {\n    pub fn a() {}\n}\n",
           ""},
      });
}

// Both sides add one parameter to one function's or method's list at
// different places: rustc rejects the identifier bound more than once in
// the list (E0415), so both roads refuse; "_" may repeat, and parameters of
// one generic type are two names.
TEST(RustValidate, CountsTheParametersOfEachFunction) {
  using testing_refusals::InsertAfter;
  // The lists are made hard to split: "HashMap<String, u8>" has a comma inside angle brackets, and
  // the generics of m have parentheses and an arrow, whose ">" closes nothing, before the
  // parameter list begins.
  const std::string base =
      "use std::collections::HashMap;\n\npub fn f(\n    a: u8,\n"
      "    b: HashMap<String, u8>,\n) -> u8 {\n    a\n}\n\nstruct P;\n\n"
      "impl P {\n    fn m<T: Fn(u8) -> u8>(\n        &self,\n        x: T,\n"
      "    ) {\n    }\n}\n";
  // The binding is what counts, not how it is written: "c: u8" and "mut c: u16" are both "c". In
  // the last row the parameters c and d have the same type, so a count that took "String" or "u8>"
  // for a name would wrongly refuse it.
  testing_refusals::ExpectRefusals(
      "a.rs",
      {
          {"a function's parameter after a and after b", base,
           InsertAfter(base, "    a: u8,\n", "    c: u8,\n"),
           InsertAfter(base, "    b: HashMap<String, u8>,\n",
                       "    mut c: u16,\n"),
           "rust: parameter \"c\" bound more than once"},
          {"a method's parameter after self and after x", base,
           InsertAfter(base, "&self,\n", "        y: u8,\n"),
           InsertAfter(base, "        x: T,\n", "        y: &'static str,\n"),
           "rust: parameter \"y\" bound more than once"},
          {"two of one generic type, and _ twice", base,
           InsertAfter(base, "    a: u8,\n",
                       "    c: HashMap<String, u8>,\n    _: u8,\n"),
           InsertAfter(base, "    b: HashMap<String, u8>,\n",
                       "    d: HashMap<String, u8>,\n    _: u16,\n"),
           ""},
      });
}

// Both sides add a function of one name at different places of a file whose
// base does not read (a call ours closes): its names are not counted, so
// the line merge's answer is not vouched for, while a side that holds the
// other's changes is the merge as it stands.
TEST(RustValidate, RefusesWhatItCannotCount) {
  // The call in b is left open, so the brackets do not balance and the lexer refuses the text,
  // which leaves no names to compare the merged file with.
  const std::string base = "fn a() {}\n\nfn b() { x( }\n\nfn d() {}\n";
  const std::string mended = "fn a() {}\n\nfn b() { x() }\n\nfn d() {}\n";
  // In the first row the two functions c stand at different places, yet the reason is about the
  // base, not about a duplicate. In the second row the only change of theirs, c at the end, is
  // already in ours, so ours is the answer and nothing needs counting.
  testing_refusals::ExpectRefusals(
      "a.rs",
      {
          {"a function added at two places", base,
           testing_refusals::InsertAfter(mended, "fn a() {}\n",
                                         "\nfn c() {}\n"),
           base + "\nfn c() {}\n",
           "rust: the base does not parse, so the merged text cannot be "
           "checked"},
          {"ours holds theirs' change", base, mended + "\nfn c() {}\n",
           base + "\nfn c() {}\n", ""},
      });
}

}  // namespace
}  // namespace vn::merge
