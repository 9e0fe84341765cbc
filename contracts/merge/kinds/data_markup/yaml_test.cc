/*
 * Feeds small YAML documents, held in tables, to the three-way merger and to the check on merged
 * output. Merge cases go through TryAutoMerge and compare the whole result, so a wrong blank line,
 * comment or line end fails as surely as a wrong value. The validation cases compare the reason
 * text, first through ValidateMerged and then through kYAMLRow directly, with a MergeScratch that
 * its merge step has already used. That second pass depends on order: merge has to run before
 * validate on the same input.
 */
#include <gtest/gtest.h>

#include "contracts/merge/kinds/kinds.h"
#include "contracts/merge/merge.h"

namespace vn::merge {
namespace {

// One three-way merge: the texts are passed exactly as written, and name is printed when the
// comparison fails.
struct YAMLCase {
  std::string name;
  std::string base, ours, theirs;
  std::optional<std::string> want;  // nullopt: refused
};

// Covers where added entries land, who owns comments and blank lines, and the inputs that must be
// refused as a whole.
TEST(YAMLMerge, MergesMappingsByKeyWithTheirComments) {
  // Ends in a line feed, so base + "y: 2\n" below is a well-formed document with one more
  // top-level entry. The comments and the blank line are there to show that they survive a merge.
  const std::string base =
      "# config\n"
      "\n"
      "name: app\n"
      "server:\n"
      "  host: a  # where\n"
      "  port: 80\n"
      "list:\n"
      "  - 1\n"
      "  - 2\n";
  // A refusal is expected where both sides touch one entry or one sequence, as when ours appends 3
  // to the list and theirs turns 1 into 0. It is also expected where one side holds a construct
  // such as an anchor, a merge key or a second document, even if the edits lie apart. The NUL row
  // passes length 6, five characters and the NUL, because a plain literal would stop before it.
  // The nesting row has 100000 open brackets and must come back as a refusal, not exhaust the
  // stack.
  YAMLCase cases[] = {
      {"both add keys at the top level, each where its side put it", base,
       "# config\n\nname: app\nx: 1\nserver:\n  host: a  # where\n  port: 80\n"
       "list:\n  - 1\n  - 2\n",
       base + "y: 2\n",
       "# config\n\nname: app\nx: 1\nserver:\n  host: a  # where\n  port: 80\n"
       "list:\n  - 1\n  - 2\ny: 2\n"},
      {"both change different keys of one nested mapping", base,
       "# config\n\nname: app\nserver:\n  host: b  # where\n  port: 80\n"
       "list:\n  - 1\n  - 2\n",
       "# config\n\nname: app\nserver:\n  host: a  # where\n  port: 81\n"
       "list:\n  - 1\n  - 2\n",
       "# config\n\nname: app\nserver:\n  host: b  # where\n  port: 81\n"
       "list:\n  - 1\n  - 2\n"},
      {"an entry added below a blank line keeps it there",
       "a:\n  x: 1\n  y: 2\n\nb: 1\n", "a:\n  x: 1\n  n: 0\n  y: 2\n\nb: 1\n",
       "a:\n  x: 1\n  y: 2\n\n  t: 3\nb: 1\n",
       "a:\n  x: 1\n  n: 0\n  y: 2\n\n  t: 3\nb: 1\n"},
      {"an entry added below a block scalar keeps the blank line above it",
       "a: 1\nb: |\n  x\n", "a: 2\nb: |\n  x\n", "a: 1\nb: |\n  x\n\nc: 3\n",
       "a: 2\nb: |\n  x\n\nc: 3\n"},
      {"the blank lines after an entry changed apart by the sides",
       "a: 1\nb: 2\n\nc: 3\n", "a: 5\nb: 2\nc: 3\n", "a: 1\nb: 2\n\n\nc: 4\n",
       std::nullopt},
      {"a comment changed by one side survives the other's change", base,
       "# config\n\nname: app\nserver:\n  host: a  # the host\n  port: 80\n"
       "list:\n  - 1\n  - 2\n",
       "# config\n\nname: app\nserver:\n  host: a  # where\n  port: 8080\n"
       "list:\n  - 1\n  - 2\n",
       "# config\n\nname: app\nserver:\n  host: a  # the host\n  port: 8080\n"
       "list:\n  - 1\n  - 2\n"},
      {"a comment and a value of one entry changed on two sides", base,
       "# config\n\nname: app\nserver:\n  host: a  # the host\n  port: 80\n"
       "list:\n  - 1\n  - 2\n",
       "# config\n\nname: app\nserver:\n  host: c  # where\n  port: 80\n"
       "list:\n  - 1\n  - 2\n",
       std::nullopt},
      {"the document's head comment changed on one side is kept", base,
       "# the config\n\nname: app\nserver:\n  host: a  # where\n  port: 80\n"
       "list:\n  - 1\n  - 2\n",
       "# config\n\nname: web\nserver:\n  host: a  # where\n  port: 80\n"
       "list:\n  - 1\n  - 2\n",
       "# the config\n\nname: web\nserver:\n  host: a  # where\n  port: 80\n"
       "list:\n  - 1\n  - 2\n"},
      {"a sequence changed on both sides", base,
       "# config\n\nname: app\nserver:\n  host: a  # where\n  port: 80\n"
       "list:\n  - 1\n  - 2\n  - 3\n",
       "# config\n\nname: app\nserver:\n  host: a  # where\n  port: 80\n"
       "list:\n  - 0\n  - 2\n",
       std::nullopt},
      {"a key deleted by ours and changed by theirs", base,
       "# config\n\nname: app\nlist:\n  - 1\n  - 2\n",
       "# config\n\nname: app\nserver:\n  host: a  # where\n  port: 9\n"
       "list:\n  - 1\n  - 2\n",
       std::nullopt},
      {"an anchor anywhere", "a: 1\nb: 2\n", "a: &x 1\nb: 2\n", "a: 1\nb: 3\n",
       std::nullopt},
      {"a merge key", "a: 1\nb: {c: 1}\n", "a: 2\nb: {c: 1}\n",
       "a: 1\nb: {<<: {d: 1}, c: 1}\n", std::nullopt},
      {"two documents", "a: 1\n", "a: 1\n---\nb: 1\n", "a: 2\n", std::nullopt},
      {"four-space indentation and CRLF",
       "a:\r\n    x: 1\r\n    y: 2\r\nb: 1\r\n",
       "a:\r\n    x: 10\r\n    y: 2\r\nb: 1\r\n",
       "a:\r\n    x: 1\r\n    y: 20\r\nb: 1\r\n",
       "a:\r\n    x: 10\r\n    y: 20\r\nb: 1\r\n"},
      {"line ends that do not agree", "a: 1\r\nb: 1\r\n", "a: 2\nb: 1\n",
       "a: 1\r\nb: 2\r\n", std::nullopt},
      {"quoted and plain 1 are two keys", "'1': a\n1: b\n", "'1': c\n1: b\n",
       "'1': a\n1: d\n", "'1': c\n1: d\n"},
      {"a NUL", "a: 1\n", std::string("a: 2\n\0", 6), "b: 1\n", std::nullopt},
      {"deep nesting", "a: 1\n",
       std::string(100000, '[') + std::string(100000, ']'), "a: 2\n",
       std::nullopt},
  };
  for (const YAMLCase& c : cases) {
    // Compares optionals, so an unexpected merge of a refused case fails as well as a wrong text.
    EXPECT_EQ(TryAutoMerge("c.yaml", c.base, c.ours, c.theirs), c.want)
        << c.name;
  }
}

// Two spellings of one key are one key, and a key both sides renamed
// differently, or one renamed against the other's deletion, is a conflict.
TEST(YAMLMerge, OneKeyOneSpelling) {
  // Puts the entries under test between two fixed ones, so both sides add at the same spot:
  // doc("16: a\n") is name, 16, last. An empty extra gives the document without the key.
  auto doc = [](std::string_view extra) {
    return "name: app\n" + std::string(extra) + "last: 1\n";
  };
  // Keys are compared by the value they stand for: 16 and 0x10 added by two sides collide, though
  // the texts differ. A respelling by one side is still an ordinary change, so 0x10: b merges with
  // the other side's new z. In the rename rows the entry's content ties the new name to the old
  // one: old with x: 1 becoming new1 and new2 is refused, while new on both sides merges with k: 2
  // and m: 1.
  YAMLCase cases[] = {
      {"null spelled two ways", doc(""), doc("~: a\n"), doc("null: b\n"),
       std::nullopt},
      {"an integer in hex and in decimal", doc(""), doc("16: a\n"),
       doc("0x10: b\n"), std::nullopt},
      {"true in two letter cases", doc(""), doc("true: a\n"), doc("True: b\n"),
       std::nullopt},
      {"a float with and without a trailing zero", doc(""), doc("1.0: a\n"),
       doc("1.00: b\n"), std::nullopt},
      {"yes and true, one key to older readers", doc(""), doc("yes: a\n"),
       doc("true: b\n"), std::nullopt},
      {"a key respelled and changed by one side", doc("16: a\n"),
       doc("0x10: b\n"), doc("16: a\nz: 1\n"), doc("0x10: b\nz: 1\n")},
      {"the same spelling added alike", doc(""), doc("16: a\n"), doc("16: a\n"),
       doc("16: a\n")},
      {"a key renamed two ways", doc("old:\n  x: 1\n"), doc("new1:\n  x: 1\n"),
       doc("new2:\n  x: 1\n"), std::nullopt},
      {"a key renamed against its deletion", doc("old:\n  x: 1\n"),
       doc("new1:\n  x: 1\n"), doc(""), std::nullopt},
      {"a key renamed alike on both sides", doc("old:\n  x: 1\nk: 1\n"),
       doc("new:\n  x: 1\nk: 2\n"), doc("new:\n  x: 1\nk: 1\nm: 1\n"),
       doc("new:\n  x: 1\nk: 2\nm: 1\n")},
      {"a key renamed with its entries reordered, against its deletion",
       doc("old:\n  x: 1\n  y: 2\n"), doc("new:\n  y: 2\n  x: 1\n"), doc(""),
       std::nullopt},
      {"the first of two copies is the one renamed alike",
       doc("old:\n  x: 1\nk: 1\n"), doc("new:\n  x: 1\nk: 2\ncopy:\n  x: 1\n"),
       doc("new:\n  x: 1\nk: 1\n"), doc("new:\n  x: 1\nk: 2\ncopy:\n  x: 1\n")},
  };
  for (const YAMLCase& c : cases) {
    EXPECT_EQ(TryAutoMerge("c.yaml", c.base, c.ours, c.theirs), c.want)
        << c.name;
  }
  // The validator applies the same rule to merged text, and the message quotes the key as the
  // second entry spells it.
  EXPECT_EQ(
      ValidateMerged("x.yml", "a: 1\n", "o", "t", "16: a\n0x10: b\n").reason,
      "yaml: duplicate key \"0x10\" at $");
}

// An empty want means the merged text is accepted. Paths start at $ for the root, and a later
// document gets its zero-based index: $[1].x[1] is the second document, key x, second element.
TEST(YAMLValidate, ChecksEveryDocument) {
  struct Case {
    // A base that already repeats a key, or cannot be read, excuses the same duplicate in the
    // merged text. A base with two documents or with CRLF line ends but no duplicate excuses
    // nothing.
    std::string base, merged, want;
  } cases[] = {
      {"a: 1\n", "a: 1\nb:\n  c: 1\n  c: 2\n",
       "yaml: duplicate key \"c\" at $.b"},
      {"a: 1\n", "a: 1\n---\nx: [1, {y: 1, y: 2}]\n",
       "yaml: duplicate key \"y\" at $[1].x[1]"},
      {"a: 1\n", "'1': a\n1: b\n", ""},
      {"a: 1\n", "a: [1\n",
       "yaml: syntax error: line 2: did not find "
       "expected ',' or ']'"},
      {"a: [\n", "a: 1\na: 1\n", ""},  // a base that does not read
      // Bases the merger reads but refuses, or reads only in part: what it
      // read of them must not pass for a clean base.
      {"a: 1\na: 2\n", "a: 1\na: 1\n", ""},
      {"a: &x 1\nb: *x\nb: 2\n", "a: 1\na: 1\n", ""},
      {"a: 1\n---\nb: 1\n", "a: 1\na: 1\n", "yaml: duplicate key \"a\" at $"},
      {"a: 1\r\n", "a: 1\na: 1\n", "yaml: duplicate key \"a\" at $"},
      {"a: 1\n", "a: 1\na: 1\n", "yaml: duplicate key \"a\" at $"},
  };
  for (const Case& c : cases) {
    Verdict v = ValidateMerged("x.yml", c.base, "o: 1\n", "t: 1\n", c.merged);
    EXPECT_EQ(v.reason, c.want) << c.merged;
    // The flag and the reason have to agree: ok exactly when the reason is empty.
    EXPECT_EQ(v.ok, c.want.empty()) << c.merged;
    // The same judgement once the merger has read the sides into the
    // merge's scratch.
    const std::string ours = "o: 1\n", theirs = "t: 1\n";
    // Built over the named strings above, which outlive both the scratch and the input that points
    // to it.
    MergeScratch scratch(c.base, ours, theirs);
    const MergeInput in{"x.yml", ".yml", c.base, ours, theirs, &scratch};
    // The result is dropped on purpose; the call is here for what it leaves in the scratch.
    kYAMLRow.merge(in);
    // Takes the same input as the merge, so a verdict that changed because of the scratch would
    // show up here.
    v = kYAMLRow.validate(in, c.merged);
    EXPECT_EQ(v.reason, c.want) << "after the merger: " << c.base;
  }
}

}  // namespace
}  // namespace vn::merge
