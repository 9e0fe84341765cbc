/*
 * Table-driven checks of three-way JSON merging and of the validation of merged text. The merge
 * tests hand rows of base, ours, theirs and expected text to one helper, which compares the whole
 * result byte for byte, so white space, key order and number spelling count as much as the values.
 * A refusal is an expected outcome of its own, written as nullopt. The validation test judges each
 * merged text twice, first through ValidateMerged alone and then through the JSON row after its
 * merge has run on the same input, and expects the same reason both times.
 */
#include <gtest/gtest.h>

#include "contracts/merge/kinds/kinds.h"
#include "contracts/merge/merge.h"

namespace vn::merge {
namespace {

// One row of a merge table. The rows are filled by position, so the order of the fields matters:
// swapping ours and theirs still compiles but changes what a row tests, since some outcomes depend
// on the side.
struct MergeCase {
  std::string name;
  // Owning strings rather than C literals, because a row may hold a NUL byte and its length must
  // then be kept.
  std::string base, ours, theirs;
  std::optional<std::string> want;  // nullopt: refused
};

// Runs every row against the same path. The path is shared because the rows of one table differ
// only in their text.
void RunMerges(std::string_view path, const std::vector<MergeCase>& cases) {
  for (const MergeCase& c : cases) {
    // Comparing optionals covers both outcomes: a refusal fails against expected text, and merged
    // text fails against nullopt. EXPECT lets the later rows run after a failure, and the name
    // tells which row it was.
    EXPECT_EQ(TryAutoMerge(path, c.base, c.ours, c.theirs), c.want) << c.name;
  }
}

// Keys are matched by name, while their order is merged as well. When theirs moves c to the front
// as 30 and ours appends d, the result runs c, a, b, d; two different reorderings are refused.
// Additions in the same gap put theirs' key before ours'. Values compare without regard to
// spacing, so [1] and [ 1 ] are alike and ours' spelling stays, but 1.0 against 1 is a change.
// Arrays are not merged by element: differing changes to one array are refused.
TEST(JSONMerge, MergesObjectsByKeyAndKeepsWhatItDoesNotRebuild) {
  // Three keys are the fewest that let one side swap two while the other changes a third. Rows
  // compare exact text, so editing this indentation or the final newline means editing the
  // expected results too.
  const std::string base = "{\n  \"a\": 1,\n  \"b\": 2,\n  \"c\": 3\n}\n";
  RunMerges(
      "package.json",
      {
          {"both add different keys, each where its side put it", base,
           "{\n  \"a\": 1,\n  \"x\": true,\n  \"b\": 2,\n  \"c\": 3\n}\n",
           "{\n  \"a\": 1,\n  \"b\": 2,\n  \"c\": 3,\n  \"y\": \"z\"\n}\n",
           "{\n  \"a\": 1,\n  \"x\": true,\n  \"b\": 2,\n  \"c\": 3,\n"
           "  \"y\": \"z\"\n}\n"},
          {"both add between the same two keys: theirs', then ours'", base,
           "{\n  \"a\": 1,\n  \"x\": true,\n  \"b\": 2,\n  \"c\": 3\n}\n",
           "{\n  \"a\": 1,\n  \"y\": 0,\n  \"b\": 2,\n  \"c\": 3\n}\n",
           "{\n  \"a\": 1,\n  \"y\": 0,\n  \"x\": true,\n  \"b\": 2,\n"
           "  \"c\": 3\n}\n"},
          {"a condition inserted before default stays before it",
           "{\"exports\": {\"import\": \"./i.mjs\", \"default\": "
           "\"./d.js\"}}\n",
           "{\"exports\": {\"import\": \"./i.mjs\", \"types\": \"./t.d.ts\", "
           "\"default\": \"./d.js\"}}\n",
           "{\"exports\": {\"import\": \"./j.mjs\", \"default\": "
           "\"./d.js\"}}\n",
           "{\"exports\": {\"import\": \"./j.mjs\", \"types\": \"./t.d.ts\", "
           "\"default\": \"./d.js\"}}\n"},
          {"ours swaps two keys, theirs changes another", base,
           "{\n  \"b\": 2,\n  \"a\": 1,\n  \"c\": 3\n}\n",
           "{\n  \"a\": 1,\n  \"b\": 2,\n  \"c\": 30\n}\n",
           "{\n  \"b\": 2,\n  \"a\": 1,\n  \"c\": 30\n}\n"},
          {"both reorder the keys differently", base,
           "{\n  \"b\": 2,\n  \"a\": 1,\n  \"c\": 3\n}\n",
           "{\n  \"a\": 1,\n  \"c\": 3,\n  \"b\": 2\n}\n", std::nullopt},
          {"an insertion next to a key the other side moved away", base,
           "{\n  \"a\": 1,\n  \"x\": 0,\n  \"b\": 2,\n  \"c\": 3\n}\n",
           "{\n  \"b\": 2,\n  \"c\": 3,\n  \"a\": 1\n}\n", std::nullopt},
          {"theirs moves and changes c, ours adds d", base,
           "{\n  \"a\": 1,\n  \"b\": 2,\n  \"c\": 3,\n  \"d\": 4\n}\n",
           "{\n  \"c\": 30,\n  \"a\": 1,\n  \"b\": 2\n}\n",
           "{\n  \"c\": 30,\n  \"a\": 1,\n  \"b\": 2,\n  \"d\": 4\n}\n"},
          {"the same key added alike between the same keys stands once", base,
           "{\n  \"a\": 1,\n  \"b\": 2,\n  \"k\": [1],\n  \"c\": 3\n}\n",
           "{\n  \"a\": 1,\n  \"b\": 2,\n  \"k\": [ 1 ],\n  \"c\": 30\n}\n",
           "{\n  \"a\": 1,\n  \"b\": 2,\n  \"k\": [1],\n  \"c\": 30\n}\n"},
          {"the same key added alike at two places", base,
           "{\n  \"k\": [1],\n  \"a\": 1,\n  \"b\": 2,\n  \"c\": 3\n}\n",
           "{\n  \"a\": 1,\n  \"b\": 2,\n  \"k\": [ 1 ],\n  \"c\": 30\n}\n",
           std::nullopt},
          {"the same key added differently", base,
           "{\n  \"a\": 1,\n  \"b\": 2,\n  \"c\": 3,\n  \"k\": 1\n}\n",
           "{\n  \"a\": 1,\n  \"b\": 2,\n  \"c\": 3,\n  \"k\": 2\n}\n",
           std::nullopt},
          {"ours deletes, theirs changes another", base,
           "{\n  \"a\": 1,\n  \"c\": 3\n}\n",
           "{\n  \"a\": 10,\n  \"b\": 2,\n  \"c\": 3\n}\n",
           "{\n  \"a\": 10,\n  \"c\": 3\n}\n"},
          {"ours deletes what theirs changes", base,
           "{\n  \"a\": 1,\n  \"c\": 3\n}\n",
           "{\n  \"a\": 1,\n  \"b\": 20,\n  \"c\": 3\n}\n", std::nullopt},
          {"a scalar changed differently", base,
           "{\n  \"a\": 5,\n  \"b\": 2,\n  \"c\": 3\n}\n",
           "{\n  \"a\": 6,\n  \"b\": 2,\n  \"c\": 3\n}\n", std::nullopt},
          {"an array appended to and changed", "{\"l\": [1, 2], \"m\": 0}\n",
           "{\"l\": [1, 2, 3], \"m\": 0}\n", "{\"l\": [9, 2], \"m\": 0}\n",
           std::nullopt},
          {"a number rewritten counts as changed", base,
           "{\n  \"a\": 1.0,\n  \"b\": 2,\n  \"c\": 3\n}\n",
           "{\n  \"a\": 1,\n  \"b\": 2,\n  \"c\": 4\n}\n",
           "{\n  \"a\": 1.0,\n  \"b\": 2,\n  \"c\": 4\n}\n"},
      });
}

// Text that neither side touched must come back as written, including escapes, a space before a
// colon, tabs and line endings. White space between members is merged three ways like a value:
// with one blank line in base, none in ours and two in theirs, the merge is refused, although a
// and b were each changed by one side only.
TEST(JSONMerge, KeepsEscapesAndLayoutOfUntouchedText) {
  RunMerges(
      "a.json",
      {
          {"escapes and spacing of kept members stay",
           "{\n    \"cmd\": \"a && b\",\n    \"e\" : \"\\u00e9<b>\",\n"
           "    \"n\": 1e0\n}\n",
           "{\n    \"cmd\": \"a && b\",\n    \"e\" : \"\\u00e9<b>\",\n"
           "    \"n\": 1e0,\n    \"o\": 1\n}\n",
           "{\n    \"t\": 2,\n    \"cmd\": \"a && b\",\n"
           "    \"e\" : \"\\u00e9<b>\",\n    \"n\": 1e0\n}\n",
           "{\n    \"t\": 2,\n    \"cmd\": \"a && b\",\n"
           "    \"e\" : \"\\u00e9<b>\",\n    \"n\": 1e0,\n    \"o\": 1\n}\n"},
          {"a nested object both changed is rebuilt in place",
           "{\n\t\"x\": {\n\t\t\"p\": 1,\n\t\t\"q\": 2\n\t},\n\t\"y\": "
           "[1,2]\n}",
           "{\n\t\"x\": {\n\t\t\"p\": 10,\n\t\t\"q\": 2\n\t},\n\t\"y\": "
           "[1,2]\n}",
           "{\n\t\"x\": {\n\t\t\"p\": 1,\n\t\t\"q\": 20\n\t},\n\t\"y\": "
           "[1,2]\n}",
           "{\n\t\"x\": {\n\t\t\"p\": 10,\n\t\t\"q\": 20\n\t},\n\t\"y\": "
           "[1,2]\n}"},
          {"blank lines and blanks after a comma between members stay",
           "{\n  \"a\": 1,  \n  \"b\": 2,\n\n  \"c\": 3\n}\n",
           "{\n  \"a\": 1,  \n  \"x\": 0,\n  \"b\": 2,\n\n  \"c\": 3\n}\n",
           "{\n  \"a\": 1,  \n  \"b\": 2,\n\n  \"c\": 3,\n\n\n  \"y\": 1\n}\n",
           "{\n  \"a\": 1,  \n  \"x\": 0,\n  \"b\": 2,\n\n  \"c\": 3,\n\n\n"
           "  \"y\": 1\n}\n"},
          {"the white space between two members set apart by the sides",
           "{\n  \"a\": 1,\n\n  \"b\": 2\n}\n",
           "{\n  \"a\": 5,\n  \"b\": 2\n}\n",
           "{\n  \"a\": 1,\n\n\n  \"b\": 3\n}\n", std::nullopt},
          {"a one-line file stays on one line", "{\"a\":1,\"b\":{\"c\":1}}",
           "{\"a\":2,\"b\":{\"c\":1}}", "{\"a\":1,\"b\":{\"c\":1},\"d\":0}",
           "{\"a\":2,\"b\":{\"c\":1},\"d\":0}"},
          {"CRLF comes back CRLF", "{\r\n  \"a\": 1,\r\n  \"b\": 2\r\n}\r\n",
           "{\r\n  \"a\": 3,\r\n  \"b\": 2\r\n}\r\n",
           "{\r\n  \"a\": 1,\r\n  \"b\": 4\r\n}\r\n",
           "{\r\n  \"a\": 3,\r\n  \"b\": 4\r\n}\r\n"},
      });
}

// One unacceptable input is enough for a refusal, whether it is the base, as with the byte-order
// mark, or ours, as in the other rows. Theirs is plain valid JSON throughout, so the refusal can't
// come from it.
TEST(JSONMerge, RefusesWhatIsNotOneStandardValue) {
  // Balanced brackets, 100000 levels deep, so depth is the only thing wrong with it. A reader
  // recursing once per level without a limit could run out of stack here.
  std::string deep = std::string(100000, '[') + std::string(100000, ']');
  // In the NUL row the length 8 is the seven visible bytes plus the NUL; without it the string
  // would end before the NUL and the row would hold ordinary JSON.
  RunMerges("a.json",
            {
                {"empty side", "{}", "", "{\"a\":1}", std::nullopt},
                {"byte-order mark", "\xEF\xBB\xBF{}", "{\"a\":1}", "{\"b\":1}",
                 std::nullopt},
                {"a NUL", "{\"a\":1}", std::string("{\"a\":2}\0", 8),
                 "{\"a\":1,\"b\":1}", std::nullopt},
                {"a repeated key", "{\"a\":1}", "{\"a\":1,\"a\":2}",
                 "{\"a\":1,\"b\":1}", std::nullopt},
                {"two values", "{}", "{} {}", "{\"b\":1}", std::nullopt},
                {"a comment", "{}", "{} // x", "{\"b\":1}", std::nullopt},
                {"deep nesting", "[]", deep, "[1]", std::nullopt},
            });
}

// The merged text is held to strict JSON only if the base was strict JSON itself. A broken base,
// one with a byte-order mark, a repeated key or a bad escape lets even a duplicate key pass,
// whereas a CRLF base still counts as strict. Paths start at $ and count array elements from zero,
// so the second element of a is $.a[1]; byte offsets also start at zero, which puts the 1 in {"a"
// 1} at offset 5.
TEST(JSONValidate, ReportsTheFirstFaultWithItsPath) {
  struct Case {
    // The reason is compared as a whole, so rewording a message in the validator breaks these
    // rows.
    std::string base, merged, want;  // want empty: valid
  } cases[] = {
      {"{}", "{\"a\":{\"x\":1,\"x\":2}}", "json: duplicate key \"x\" at $.a"},
      {"{}", "{\"a\":[0,{\"b\":1,\"b\":1}]}",
       "json: duplicate key \"b\" at $.a[1]"},
      {"{}", "{} []", "json: trailing tokens after root value"},
      {"{}", "{\"a\":1", "json: unclosed object at $"},
      {"{}", "{1:2}", "json: non-string object key at $"},
      {"{}", "[1,]", "json: unclosed array at $"},
      {"{}", "{\"a\" 1}",
       "json: syntax error at $: invalid character '1' at offset 5"},
      {"{}", "{\"a\":1}", ""},
      {"{", "{\"x\":1,\"x\":1}", ""},  // the base was no JSON: nothing to hold
      // Bases the merger reads in another form or refuses: what it read of
      // them must not pass for a strict base.
      {"\xEF\xBB\xBF{}", "{\"x\":1,\"x\":1}", ""},
      {"{\"a\":1,\"a\":2}", "{\"x\":1,\"x\":1}", ""},
      {"[\"\\q\"]", "{\"x\":1,\"x\":1}", ""},
      {"{\r\n}\r\n", "{\"x\":1,\"x\":1}", "json: duplicate key \"x\" at $"},
  };
  for (const Case& c : cases) {
    // The sides "o" and "t" are not JSON, yet the verdicts are expected to hold, so they must
    // follow from base and merged text alone.
    Verdict v = ValidateMerged("a.json", c.base, "o", "t", c.merged);
    EXPECT_EQ(v.reason, c.want) << c.merged;
    // The flag and the reason must agree: ok goes with an empty reason and a failure with a filled
    // one.
    EXPECT_EQ(v.ok, c.want.empty()) << c.merged;
    // The same judgement once the merger has read the sides into the
    // merge's scratch.
    const std::string ours = "{\"o\":1}", theirs = "{\"t\":1}";
    // A fresh scratch for each row, so nothing read for one base can reach the verdict on the
    // next.
    MergeScratch scratch(c.base, ours, theirs);
    const MergeInput in{"a.json", ".json", c.base, ours, theirs, &scratch};
    // The merge result is dropped on purpose; the call is here for what it leaves in the scratch.
    // It has to come before validate and share the same input, or the second check would only
    // repeat the first.
    kJSONRow.merge(in);
    v = kJSONRow.validate(in, c.merged);
    // The message names the base rather than the merged text, since what the merger read of the
    // base is what could change the verdict here.
    EXPECT_EQ(v.reason, c.want) << "after the merger: " << c.base;
  }
}

}  // namespace
}  // namespace vn::merge
