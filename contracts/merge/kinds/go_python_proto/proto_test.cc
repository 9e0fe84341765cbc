/*
 * Checks the schema merge from end to end and in its separate stages. Whole-file cases hand a base
 * and two edited versions to TryAutoMerge and compare the merged text byte for byte, or expect a
 * refusal. Other tests call the parser directly to see how it reads numbers, ranges, comments and
 * escapes, and call the validator with merged text that breaks one rule at a time. The last test
 * runs the merger and then the validator on one shared scratch, and compares that verdict with the
 * one the validator gives alone.
 */
#include "contracts/merge/kinds/go_python_proto/proto.h"

#include <gtest/gtest.h>

#include <chrono>

#include "contracts/merge/kinds/kinds.h"
#include "contracts/merge/merge.h"
#include "contracts/merge/refusal_testing.h"
#include "testing/testutil/cpu_time.h"

namespace vn::merge {
namespace {

// One three-way merge. The versions are whole files, and the expected text is compared exactly, so
// a lost blank line fails a case just as a lost field does.
struct Case {
  std::string name;
  std::string base, ours, theirs;
  std::optional<std::string> want;  // nullopt: refused
};

// Edits the first occurrence of `from` and leaves later ones alone, so the snippet must be long
// enough to pick out its place. An empty `to` deletes it. The expectation is not fatal: when the
// snippet is missing, the failure is recorded with its text and the replace then throws
// std::out_of_range.
std::string Sub(std::string s, const std::string& from, const std::string& to) {
  size_t at = s.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  s.replace(at, from.size(), to);
  return s;
}

void RunCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // A failed expectation does not end the loop, so the remaining cases still run; the case name
    // tells which one failed.
    EXPECT_EQ(TryAutoMerge("a.proto", c.base, c.ours, c.theirs), c.want)
        << c.name;
  }
}

// The spacing matters here. A file rendered whole puts one blank line between sections and none
// between the members of a rebuilt block, so the blank line between the two fields and the two
// before the enum come through only when the merge is edited into a side's own text.
const std::string kBase =
    "syntax = \"proto3\";\n"
    "\n"
    "package demo;\n"
    "\n"
    "import \"b.proto\";\n"
    "\n"
    "// A user.\n"
    "message User {\n"
    "  string name = 1;\n"
    "\n"
    "  int32 age = 2;\n"
    "}\n"
    "\n"
    "\n"
    "enum Kind {\n"
    "  KIND_UNSPECIFIED = 0;\n"
    "}\n";

// When both sides add after the same statement, theirs goes first: with x = 5 from ours and y = 6
// from theirs, the result reads age, y, x. Several refusals concern pairs that are fine one by one
// and clash only once joined, such as two fields numbered 5, or foo_bar and fooBar, which share
// the JSON name fooBar.
TEST(ProtoMerge, ItemsAndImports) {
  // Tag 19000 is the first number of the band 19000..19999, so that case tests its lower edge. The
  // NUL case passes the length 5 explicitly, because a string built from the bare literal would
  // end at "na" and hold no NUL at all.
  RunCases({
      {"both add fields at the end of one message: theirs first, the rest "
       "of the file as it stood",
       kBase, Sub(kBase, "age = 2;\n", "age = 2;\n  string x = 5;\n"),
       Sub(kBase, "age = 2;\n", "age = 2;\n  string y = 6;\n"),
       Sub(kBase, "age = 2;\n",
           "age = 2;\n  string y = 6;\n  string x = 5;\n")},
      {"two fields whose JSON names are one", kBase,
       Sub(kBase, "age = 2;\n", "age = 2;\n  string foo_bar = 5;\n"),
       Sub(kBase, "age = 2;\n", "age = 2;\n  string fooBar = 6;\n"),
       std::nullopt},
      {"both add top-level items after the same one", kBase,
       Sub(kBase, "int32 age = 2;\n}\n", "int32 age = 2;\n}\n\nmessage A {}\n"),
       Sub(kBase, "int32 age = 2;\n}\n", "int32 age = 2;\n}\n\nmessage B {}\n"),
       Sub(kBase, "int32 age = 2;\n}\n",
           "int32 age = 2;\n}\n\nmessage B {}\n\nmessage A {}\n")},
      {"both add imports: one sorted block after the package", kBase,
       Sub(kBase, "import \"b.proto\";\n",
           "import \"b.proto\";\nimport \"z.proto\";\n"),
       Sub(kBase, "import \"b.proto\";\n",
           "import \"a.proto\";\nimport \"b.proto\";\n"),
       "syntax = \"proto3\";\n\npackage demo;\n\nimport \"a.proto\";\n"
       "import \"b.proto\";\nimport \"z.proto\";\n\n// A user.\nmessage User "
       "{\n"
       "  string name = 1;\n\n  int32 age = 2;\n}\n\n\nenum Kind {\n"
       "  KIND_UNSPECIFIED = 0;\n}\n"},
      {"both add a field numbered 5 under different names", kBase,
       Sub(kBase, "age = 2;\n", "age = 2;\n  string x = 5;\n"),
       Sub(kBase, "age = 2;\n", "age = 2;\n  string y = 5;\n"), std::nullopt},
      {"both add enum values numbered 3", kBase,
       Sub(kBase, "= 0;\n", "= 0;\n  KIND_A = 3;\n"),
       Sub(kBase, "= 0;\n", "= 0;\n  KIND_B = 3;\n"), std::nullopt},
      {"one field changed differently on both sides", kBase,
       Sub(kBase, "int32 age", "int64 age"),
       Sub(kBase, "int32 age", "uint32 age"), std::nullopt},
      {"a message deleted against a change", kBase,
       Sub(kBase, "enum Kind {\n  KIND_UNSPECIFIED = 0;\n}\n", ""),
       Sub(kBase, "= 0;\n", "= 0;\n  KIND_A = 1;\n"), std::nullopt},
      {"the same import added with different modifiers", kBase,
       Sub(kBase, "import \"b.proto\";\n",
           "import \"b.proto\";\nimport public \"c.proto\";\n"),
       Sub(kBase, "import \"b.proto\";\n",
           "import \"b.proto\";\nimport \"c.proto\";\n"),
       std::nullopt},
      {"a field in the band the runtime keeps", kBase,
       Sub(kBase, "age = 2;\n", "age = 2;\n  string x = 19000;\n"),
       Sub(kBase, "age = 2;\n", "age = 2;\n  string y = 7;\n"), std::nullopt},
      {"CRLF versions give CRLF output",
       "syntax = \"proto3\";\r\nmessage M {\r\n  int32 a = 1;\r\n}\r\n",
       "syntax = \"proto3\";\r\nmessage M {\r\n  int32 a = 1;\r\n  int32 b = "
       "2;\r\n}\r\n",
       "syntax = \"proto3\";\r\nmessage M {\r\n  int32 a = 1;\r\n  int32 c = "
       "3;\r\n}\r\n",
       "syntax = \"proto3\";\r\nmessage M {\r\n  int32 a = 1;\r\n  int32 c = "
       "3;\r\n"
       "  int32 b = 2;\r\n}\r\n"},
      {"a NUL refuses", kBase,
       Sub(kBase, "age = 2;\n", "age = 2;\n  string x = 5;\n"),
       Sub(kBase, "name", std::string("na\0me", 5)), std::nullopt},
      {"a comment standing apart between two statements refuses",
       Sub(kBase, "\n\nenum", "\n// loose\n\nenum"),
       Sub(Sub(kBase, "\n\nenum", "\n// loose\n\nenum"), "age = 2;\n",
           "age = 2;\n  string x = 5;\n"),
       Sub(Sub(kBase, "\n\nenum", "\n// loose\n\nenum"), "age = 2;\n",
           "age = 2;\n  string y = 6;\n"),
       std::nullopt},
  });
}

// The merge is written into a side's own text, so the blank lines between
// commented fields, messages and imports stand as base has them wherever
// neither side changed them: a statement the other side deleted is cut with
// the blank lines after it (before it when it is the last), and imports
// both sides changed are edited in place.
TEST(ProtoMerge, LinesNeitherSideTouchedKeepTheirLayout) {
  // Each field of M has its own comment and a blank line before the next one, and two blank lines
  // stand before N, so a cut that takes one line too many or too few shows in the result.
  const std::string base =
      "// Schema.\n\nsyntax = \"proto3\";\n\npackage p;\n\n"
      "import \"a.proto\";\nimport \"b.proto\";\n\n"
      "message M {\n  // The name.\n  string name = 1;\n\n"
      "  // The id.\n  int64 id = 2;\n\n  // Tags.\n  repeated string tags = "
      "3;\n\n  // Kind.\n  int32 kind = 4;\n}\n\n\nmessage N {\n  int32 x = "
      "1;\n}\n";
  // A deleted statement goes with its comment and the blank line after it, which leaves the next
  // field directly under the opening brace.
  const std::string name = "  // The name.\n  string name = 1;\n\n";
  // The last field has no blank line after it, only the closing brace, so the blank line before it
  // goes instead. That is why this snippet starts with a newline while the one above ends with an
  // empty line.
  const std::string kind = "\n  // Kind.\n  int32 kind = 4;\n";
  const std::string a = "import \"a.proto\";\n";
  const std::string b = "import \"b.proto\";\n";
  // Unlike fields, added imports are not placed theirs first: o.proto from ours comes before
  // t.proto from theirs, in path order. The same case changes id on one side and kind on the
  // other, so edits to imports and to fields must fit into one text without overlapping.
  RunCases({
      {"each side deletes a commented field of one message", base,
       Sub(base, name, ""), Sub(base, kind, ""),
       Sub(Sub(base, name, ""), kind, "")},
      {"both add imports beside changes to one message", base,
       Sub(Sub(base, b, b + "import \"o.proto\";\n"), "id = 2;",
           "id = 2 [deprecated = true];"),
       Sub(Sub(base, b, b + "import \"t.proto\";\n"), "kind = 4;", "kind = 5;"),
       Sub(Sub(Sub(base, b, b + "import \"o.proto\";\nimport \"t.proto\";\n"),
               "id = 2;", "id = 2 [deprecated = true];"),
           "kind = 4;", "kind = 5;")},
      {"one side deletes an import, the other adds one", base, Sub(base, a, ""),
       Sub(base, b, b + "import \"c.proto\";\n"),
       Sub(Sub(base, a, ""), b, b + "import \"c.proto\";\n")},
  });
}

// Guards against input whose nesting could exhaust the stack or take time that grows faster than
// its length. The merge has to come back with a refusal, and within the time limit.
TEST(ProtoMerge, DeepNestingIsRefusedQuickly) {
  std::string deep = "syntax = \"proto3\";\n";
  for (int i = 0; i < 100000; ++i) deep += "message M {";
  // The braces balance, so a missing one cannot be the reason for the refusal; the depth of 100000
  // is what sets this text apart.
  for (int i = 0; i < 100000; ++i) deep += "}";
  deep += "\n";
  auto start = testutil::ThreadCpuTime();
  // Theirs also differs from base, so the merge cannot be settled by simply taking the one side
  // that changed.
  EXPECT_EQ(TryAutoMerge("a.proto", "syntax = \"proto3\";\n", deep,
                         "syntax = \"proto3\";\nmessage X {}\n"),
            std::nullopt);
  // The limit is on the thread's CPU time rather than elapsed time, so a busy machine does not use
  // it up.
  EXPECT_LT(testutil::ThreadCpuTime() - start, std::chrono::seconds(5));
}

// Pins down the values the parser gives for unusual but accepted spellings, then lists texts it
// must reject.
TEST(ProtoParse, Readings) {
  auto f = proto::ParseRaw(
      "// header\n\nsyntax = \"proto2\";\nimport weak \"x.proto\"; // why\n"
      "message M {  // open\n  reserved 1, 5 to 10, 100 to max;\n"
      "  extensions 1000 to max;\n  map<string, Foo> counts = 0x10;\n"
      "  oneof o {\n    int32 a = 010;\n  }\n}\n"
      "enum E {\n  reserved -5 to -1;\n  V = -2147483648;\n}\n");
  // This must be fatal, since the lines below dereference the result.
  ASSERT_TRUE(f);
  EXPECT_EQ(f->leadingComments, std::vector<std::string>{"// header"});
  EXPECT_EQ(f->imports[0].modifier, "weak");
  EXPECT_EQ(f->imports[0].inlineComment, "// why");
  const proto::Item& m = *f->decls[0];
  EXPECT_EQ(m.openInlineComment, "// open");
  // Ranges are written into the key in one normal form: a single number n becomes n..n, and max
  // becomes 536870911, which is 2^29 - 1, the highest field number. Two spellings of the same
  // ranges can therefore share a key.
  EXPECT_EQ(m.children[0]->key, "reserved:1..1,5..10,100..536870911");
  EXPECT_EQ(m.children[1]->key, "extensions:1000..536870911");
  // Tags follow C notation: 0x10 is hexadecimal, so 16.
  EXPECT_EQ(m.children[2]->tag, 16);
  // A leading zero means octal, so 010 is 8 and not 10. The field is reached through the oneof,
  // which is the fourth child of the message and holds its fields as its own children.
  EXPECT_EQ(m.children[3]->children[0]->tag, 8);
  // Enum numbers are signed, unlike field tags, so a reserved range may start below zero. The
  // value -2147483648 beside it is the lowest 32-bit number and must parse.
  EXPECT_EQ(f->decls[1]->children[0]->reservedRanges[0].lo, -5);
  for (const char* bad :
       {"", "  \n", "syntax = \"proto3\";\nsyntax = \"proto3\";\n",
        "message M {}\nimport \"a.proto\";\n",
        "message M { optional group G = 1 {} }\n",
        "message M { oneof o { optional int32 a = 1; } }\n",
        "message M { map<a.b, c> m = 1; }\n", "enum E { V = 2147483648; }\n",
        "message M { int32 a = -1; }\n", "message M { extensions 0 to 10; }\n",
        "message M { reserved 10 to 5; }\n",
        "message M { reserved \"a\", b; }\n", "message M {\n", "x = 0x;\n",
        "a @ b\n", "message M { int32 a = 1e; }\n", "option x = \"\\x4\";\n",
        "option x = \"\\400\";\n", "option x = \"\\uD800\";\n"}) {
    EXPECT_FALSE(proto::ParseRaw(bad)) << bad;
  }
  // The three escapes all spell the letter A: hexadecimal 41 and octal 101 are both 65. They are
  // the well-formed counterparts of the rejected escapes above.
  auto s = proto::ParseRaw("option x = \"\\x41\\101\\u0041\";\n");
  ASSERT_TRUE(s);
}

TEST(ProtoValidate, Reasons) {
  const std::string base =
      "syntax = \"proto3\";\nmessage M {\n  int32 a = 1;\n}\n";
  // An empty reason means the text passes. Fields of a oneof share the tags of the message around
  // it, so x = 4 clashes with y = 4 inside o. Reserved ranges include both ends, so 5 to 10
  // overlaps a lone 10. The JSON name rule is expected under proto3 but not for the proto2 pair,
  // and it treats a and A as the same name.
  struct V {
    std::string merged, reason;
  } cases[] = {
      {"message M {\n", "protobuf: merged output has syntax error"},
      {"message Outer { message Inner { int32 a = 19500; } }\n",
       "protobuf: field \"a\" in message Outer.Inner uses reserved range tag "
       "19500 (19000..19999)"},
      {"message M { int32 a = 0; }\n",
       "protobuf: field \"a\" in message M has out-of-range tag 0"},
      {"message M { int32 a = 3; int32 b = 3; }\n",
       "protobuf: duplicate field tag 3 in message M (fields \"a\" and \"b\")"},
      {"enum E { option allow_alias = true; A = 2; B = 2; }\n", ""},
      {"enum E { A = 2; B = 2; }\n",
       "protobuf: duplicate enum tag 2 in enum E (\"A\" and \"B\")"},
      {"message M { int32 x = 4; oneof o { int32 y = 4; } }\n",
       "protobuf: duplicate field tag 4 in message M (fields \"x\" and \"y\")"},
      {"message M { message N {} enum N { A = 0; } }\n",
       "protobuf: duplicate nested enum \"N\" in message M"},
      {"import \"a.proto\";\nimport public \"a.proto\";\n",
       "protobuf: duplicate import \"a.proto\""},
      {"message M {}\nservice M {}\n",
       "protobuf: duplicate top-level symbol \"M\""},
      {"message M { reserved 5 to 10; reserved 10; }\n",
       "protobuf: overlapping reserved ranges in message M"},
      {"message M { reserved \"q\"; int32 q = 1; }\n",
       "protobuf: field \"q\" reuses reserved name in message M"},
      {"syntax = \"proto3\";\nmessage M { int32 foo_bar = 1; int32 fooBar = 2; "
       "}\n",
       "protobuf: the JSON name of field \"fooBar\" conflicts with field "
       "\"foo_bar\" in message M"},
      {"syntax = \"proto3\";\nmessage M { message N { int32 a = 1; oneof o { "
       "int32 A = 2; } } }\n",
       "protobuf: the JSON name of field \"A\" conflicts with field \"a\" in "
       "message M.N"},
      {"syntax = \"proto2\";\nmessage M { optional int32 foo_bar = 1; "
       "optional int32 fooBar = 2; }\n",
       ""},
  };
  for (const V& c : cases) {
    // The added comment lines make the two sides differ from each other and from the merged text,
    // so no case passes merely by being equal to a side.
    Verdict v = ValidateMerged("a.proto", base, base + "//o\n", base + "//t\n",
                               c.merged);
    EXPECT_EQ(v.reason, c.reason) << c.merged;
  }
  // A base that breaks a rule is not read: only a side's own text passes.
  EXPECT_EQ(ValidateMerged("a.proto", "message M { int32 a = 1; int32 b = 1; }",
                           "x", "y", "not a schema")
                .reason,
            "protobuf: the base does not parse, so the merged text cannot be "
            "checked");
}

// The names of one scope are checked together, as the compiler checks
// them: the values of an enum stand beside the enum, in the scope that
// holds it, and a map field declares its entry message in its own.
TEST(ProtoValidate, ChecksTheNamesOfEachScopeTogether) {
  // Each enum has a differently named zero value, so the base itself breaks no rule and the clash
  // appears only when both additions meet.
  const std::string enums =
      "syntax = \"proto3\";\npackage p;\n\nenum A {\n  A_ZERO = 0;\n}\n\n"
      "enum B {\n  B_ZERO = 0;\n}\n";
  // The same two enums inside a message: their values now belong to the scope of M, so the
  // expected reason names M instead of the top level.
  const std::string nested =
      "syntax = \"proto3\";\npackage p;\n\nmessage M {\n  enum A {\n"
      "    A_ZERO = 0;\n  }\n\n  enum B {\n    B_ZERO = 0;\n  }\n\n"
      "  int32 a = 1;\n}\n";
  // The field b between the two insertion points is left alone, so the edits are apart and only
  // the names can clash.
  const std::string message =
      "syntax = \"proto3\";\npackage p;\n\nmessage M {\n  int32 a = 1;\n\n"
      "  int32 b = 2;\n\n  int32 c = 3;\n}\n";
  using testing_refusals::InsertAfter;
  // In the refused rows each side is valid alone. A map field foo declares an entry message named
  // FooEntry, the name capitalized with Entry added, which is why it clashes with a message
  // written under that name. The rows with an empty reason show the limit of the rule: X in an
  // enum of M and X in an enum of N have different scopes, and so do an entry inside M and a
  // top-level FooEntry.
  testing_refusals::ExpectRefusals(
      "a.proto",
      {
          {"one value added to each of two enums", enums,
           InsertAfter(enums, "A_ZERO = 0;\n", "  SHARED = 1;\n"),
           InsertAfter(enums, "B_ZERO = 0;\n", "  SHARED = 1;\n"),
           "protobuf: duplicate top-level symbol \"SHARED\""},
          {"a value named as a message", enums,
           InsertAfter(enums, "A_ZERO = 0;\n", "  Shared = 1;\n"),
           enums + "\nmessage Shared {}\n",
           "protobuf: duplicate top-level symbol \"Shared\""},
          {"one value added to each of two nested enums", nested,
           InsertAfter(nested, "    A_ZERO = 0;\n", "    X = 1;\n"),
           InsertAfter(nested, "    B_ZERO = 0;\n", "    X = 1;\n"),
           "protobuf: duplicate symbol \"X\" in message M"},
          {"a map field beside a message of its entry's name", message,
           InsertAfter(message, "int32 a = 1;\n",
                       "  map<string, int32> foo = 4;\n"),
           InsertAfter(message, "int32 c = 3;\n", "\n  message FooEntry {}\n"),
           "protobuf: duplicate nested type \"FooEntry\" in message M"},
          {"a field beside a message of its name", message,
           InsertAfter(message, "int32 a = 1;\n", "  int32 Inner = 4;\n"),
           InsertAfter(message, "int32 c = 3;\n", "\n  message Inner {}\n"),
           "protobuf: duplicate symbol \"Inner\" in message M"},
          {"values of one name in enums of two messages",
           "syntax = \"proto3\";\n\nmessage M {}\n\nmessage N {}\n",
           "syntax = \"proto3\";\n\nmessage M {\n  enum A {\n    X = 0;\n  }\n}"
           "\n\nmessage N {}\n",
           "syntax = \"proto3\";\n\nmessage M {}\n\nmessage N {\n  enum B {\n"
           "    X = 0;\n  }\n}\n",
           ""},
          {"a map field and a top-level message of its entry's name", message,
           InsertAfter(message, "int32 a = 1;\n",
                       "  map<string, int32> foo = 4;\n"),
           message + "\nmessage FooEntry {}\n", ""},
      });
}

// The validator takes from the merger's scratch whether base parses and
// keeps the rules; its verdicts are the ones it reaches on its own.
TEST(ProtoValidate, JudgesAfterTheMergerAsOnItsOwn) {
  // Repeats tag 3, so there is a rule to report even when the base is fine.
  const std::string merged = "message M { int32 a = 3; int32 b = 3; }\n";
  // The second and third are the first with a byte order mark or CRLF line ends, forms in which
  // the text the merger works on may differ from the raw base. The last two cover a base that
  // cannot be relied on, where the reason concerns the base rather than the merged text.
  const std::string bases[] = {
      "message M { int32 a = 1; }\n",
      "\xEF\xBB\xBFmessage M { int32 a = 1; }\n",
      "message M {\r\n  int32 a = 1;\r\n}\r\n",
      "message M { int32 a = 1; int32 b = 1; }\n",  // breaks a rule
      "message M {\n",                              // does not parse
  };
  for (const std::string& base : bases) {
    const std::string ours = base + "// o\n", theirs = base + "// t\n";
    // The reference verdict, reached before any scratch exists.
    const Verdict alone = ValidateMerged("a.proto", base, ours, theirs, merged);
    MergeScratch scratch(base, ours, theirs);
    const MergeInput in{"a.proto", ".proto", base, ours, theirs, &scratch};
    // Run only for what it leaves in the scratch; its result is dropped. It has to come before the
    // validate call, which gets the same input and through it the same scratch.
    kProtoRow.merge(in);
    const Verdict after = kProtoRow.validate(in, merged);
    // Only agreement is checked, not a particular verdict, so both kinds of base can go through
    // one loop.
    EXPECT_EQ(after.ok, alone.ok) << base;
    EXPECT_EQ(after.reason, alone.reason) << base;
  }
}

}  // namespace
}  // namespace vn::merge
