/*
 * Exercises the HCL reader through the merge's own calls: TryAutoMerge for three-way merges,
 * ValidateMerged for a finished text, and ExpectRefusals for texts whose names are counted. Read,
 * LexesBalanced and CountNames are not called here directly, so what they accept shows as a merged
 * text, a refusal or a reason string. The inputs are small literal files, and the tests share no
 * state, so a row can be added or changed by itself.
 */
#include <gtest/gtest.h>

#include "contracts/merge/merge.h"
#include "contracts/merge/refusal_testing.h"

namespace vn::merge {
namespace {

// Rows are filled by position, so the order of name, base, ours, theirs and want matters; swapping
// ours and theirs would still compile.
struct HclCase {
  std::string name;
  std::string base, ours, theirs;
  std::optional<std::string> want;  // nullopt: refused
};

// The rows show the unit of merging. Edits to different top-level items, or to different
// attributes of a locals block, combine; two edits inside one resource refuse, since its body is
// not split into items. Differing gaps and floating comments refuse as well.
TEST(HCLMerge, MergesItemsByKey) {
  // Holds an item of each sort: an attribute, a labelled block and a locals block with two
  // attributes. Rows that use it spell out the full edited file.
  const std::string base =
      "a = 1\n\nresource \"aws_s3_bucket\" \"b\" {\n  bucket = \"x\"\n}\n\n"
      "locals {\n  p = 1\n  q = 2\n}\n";
  // The row with a NUL gives its length, 14, because a string built from the bare literal would
  // stop at the NUL: 8 bytes for the first line and 6 for the second.
  HclCase cases[] = {
      {"attributes added after one base attribute: theirs' first", "a = 1\n",
       "a = 1\nx = 1\n", "a = 1\ny = 2\n", "a = 1\ny = 2\nx = 1\n"},
      {"different attributes of locals: recomposed", base,
       "a = 1\n\nresource \"aws_s3_bucket\" \"b\" {\n  bucket = \"x\"\n}\n\n"
       "locals {\n  p = 10\n  q = 2\n}\n",
       "a = 1\n\nresource \"aws_s3_bucket\" \"b\" {\n  bucket = \"x\"\n}\n\n"
       "locals {\n  p = 1\n\n  q = 20\n}\n",
       "a = 1\n\nresource \"aws_s3_bucket\" \"b\" {\n  bucket = \"x\"\n}\n\n"
       "locals {\n  p = 10\n\n  q = 20\n}\n"},
      {"different attributes of a resource", base,
       "a = 1\n\nresource \"aws_s3_bucket\" \"b\" {\n  bucket = \"y\"\n}\n\n"
       "locals {\n  p = 1\n  q = 2\n}\n",
       "a = 1\n\nresource \"aws_s3_bucket\" \"b\" {\n  bucket = \"x\"\n"
       "  acl = \"private\"\n}\n\nlocals {\n  p = 1\n  q = 2\n}\n",
       std::nullopt},
      {"a block added by ours, an attribute changed by theirs", base,
       base + "\nmodule \"m\" {\n  source = \"./m\"\n}\n",
       "a = 2\n\nresource \"aws_s3_bucket\" \"b\" {\n  bucket = \"x\"\n}\n\n"
       "locals {\n  p = 1\n  q = 2\n}\n",
       "a = 2\n\nresource \"aws_s3_bucket\" \"b\" {\n  bucket = \"x\"\n}\n\n"
       "locals {\n  p = 1\n  q = 2\n}\n\nmodule \"m\" {\n  source = "
       "\"./m\"\n}\n"},
      {"items set on adjacent lines stay so",
       "a = 1\nresource \"r\" \"x\" {\n  v = 1\n}\nb = 2\n",
       "a = 2\nresource \"r\" \"x\" {\n  v = 1\n}\nb = 2\n",
       "a = 1\nresource \"r\" \"x\" {\n  v = 1\n}\nb = 3\n",
       "a = 2\nresource \"r\" \"x\" {\n  v = 1\n}\nb = 3\n"},
      {"items set on adjacent lines stay so with CRLF",
       "a = 1\r\nresource \"r\" \"x\" {\r\n  v = 1\r\n}\r\nb = 2\r\n",
       "a = 2\r\nresource \"r\" \"x\" {\r\n  v = 1\r\n}\r\nb = 2\r\n",
       "a = 1\r\nresource \"r\" \"x\" {\r\n  v = 1\r\n}\r\nb = 3\r\n",
       "a = 2\r\nresource \"r\" \"x\" {\r\n  v = 1\r\n}\r\nb = 3\r\n"},
      {"attributes both add keep the gaps their sides set", "a = 1\n",
       "a = 1\n\n\nx = 1\n", "a = 1\ny = 2\n", "a = 1\ny = 2\n\n\nx = 1\n"},
      {"the gap between two items set apart by the sides", "a = 1\n\nb = 2\n",
       "a = 5\nb = 2\n", "a = 1\n\n\nb = 3\n", std::nullopt},
      {"the gap between two locals set apart by the sides",
       "locals {\n  p = 1\n\n  q = 2\n}\n", "locals {\n  p = 10\n  q = 2\n}\n",
       "locals {\n  p = 1\n\n\n  q = 20\n}\n", std::nullopt},
      {"a comment edited above an attribute whose value the other changed",
       "# c\na = 1\nb = 2\n", "# d\na = 1\nb = 2\n", "# c\na = 5\nb = 2\n",
       std::nullopt},
      {"a value continued on the next line", "a = 1\n", "a =\n  2\n", "a = 3\n",
       std::nullopt},
      {"a floating comment between items", "a = 1\nb = 2\n",
       "a = 1\n\n# lost\n\nb = 2\n", "a = 1\nb = 3\n", std::nullopt},
      {"a NUL", "a = 1\nb = 1\n", std::string("a = \"\0\"\nb = 1\n", 14),
       "a = 1\nb = 2\n", std::nullopt},
      {"a lone ampersand", "a = 1\n", "a = 1 & 2\n", "a = 3\n", std::nullopt},
      {"a heredoc in a recomposed locals block keeps its tabs",
       "locals {\n  p = 1\n  s = <<-EOT\n\t\thello\n\tEOT\n  q = 2\n}\n",
       "locals {\n  p = 10\n  s = <<-EOT\n\t\thello\n\tEOT\n  q = 2\n}\n",
       "locals {\n  p = 1\n  s = <<-EOT\n\t\thello\n\tEOT\n  q = 20\n}\n",
       "locals {\n  p = 10\n  s = <<-EOT\n\t\thello\n\tEOT\n  q = 20\n}\n"},
      {"CRLF", "a = 1\r\nb = 2\r\n", "a = 10\r\nb = 2\r\n",
       "a = 1\r\nb = 20\r\n", "a = 10\r\nb = 20\r\n"},
  };
  for (const HclCase& c : cases) {
    // Compares optionals, so a refusal must match nullopt and a merge must match byte for byte,
    // gaps and line ends included.
    EXPECT_EQ(TryAutoMerge("main.tf", c.base, c.ours, c.theirs), c.want)
        << c.name;
  }
}

TEST(HCLValidate, ReportsUnbalancedAndUnreadableResults) {
  // The text lexes, but its bracket is still open at the end.
  EXPECT_EQ(ValidateMerged("a.hcl", "a = 1\n", "b = 1\n", "c = 1\n", "a = [\n")
                .reason,
            "hcl: merged output has syntax or unbalanced delimiter error");
  // Here the brackets balance, and it is the second "a" that Read refuses, as both items have the
  // key "attr:a".
  EXPECT_EQ(
      ValidateMerged("a.hcl", "a = 1\n", "b = 1\n", "c = 1\n", "a = 1\na = 2\n")
          .reason,
      "hcl: merged output has syntax error or duplicate block/attribute");
  // Theirs stops after its "=" too, a shape that Read refuses, and a result with the same shape is
  // expected to pass.
  EXPECT_TRUE(
      ValidateMerged("a.hcl", "a = 1\n", "b = 1\n", "c =\n", "a =\n").ok);
}

// The refused rows lex well and fail in the parser: one has a template in a block label, the other
// a block nested in locals.
TEST(HCLRead, TokenizesHeredocsAndTemplates) {
  // Read through the merge: a side that does not read refuses it.
  struct Case {
    std::string ours;
    bool reads;
  } cases[] = {
      {"a = <<-EOT\n  x\n  EOT\nb = 2\n", true},
      // Either opener's closing marker may stand indented.
      {"a = <<EOT\n  x\n  EOT\nb = 2\n", true},
      {"a = \"${ {\"a\" = \"}\"} }\"\nb = 2\n", true},
      {"a = \"$${x}\"\nb = 2\n", true},
      {"a = x && y || z\nb = 2\n", true},
      {"resource \"a${x}\" {\n}\nb = 2\n", false},
      {"locals { nested { } }\nb = 2\n", false},
      {"locals { x = 1 }\nb = 2\n", true},
  };
  // Theirs adds a line of its own, so that neither side is the merge
  // already and the kind reads both.
  for (const Case& c : cases) {
    // Theirs leaves a and b as they were, so its added line does not conflict with what ours does
    // to them, and a refusal points to the reading of ours.
    auto m =
        TryAutoMerge("a.tf", "a = 1\nb = 1\n", c.ours, "a = 1\nb = 1\nc = 3\n");
    // Only whether a merge came out is checked, not its text.
    EXPECT_EQ(m.has_value(), c.reads) << c.ours;
  }
}

// Both sides give one block an argument of one name at different places,
// or bind one local value in two locals blocks: Terraform rejects both
// ("Attribute redefined", "Duplicate local value definition"), so both
// roads refuse; an argument alike in two blocks of one type is legal.
TEST(HCLValidate, CountsArgumentsAndLocals) {
  using testing_refusals::InsertAfter;
  // The anchors given to InsertAfter below are copied from this text, the two blanks in "ami  ="
  // included, so a change here has to be made there too.
  const std::string base =
      "locals {\n  region = \"eu\"\n}\n\n"
      "resource \"aws_instance\" \"web\" {\n  ami  = \"a\"\n"
      "  tags = {\n    Name = \"web\"\n  }\n\n  ingress {\n    port = 80\n  "
      "}\n}\n";
  // Each row ends with the reason expected, or "" where the merge is legal. In the first, each
  // side adds one count to the same resource, so the merged block would hold two; in the last,
  // port stands once in each ingress, so the most is 1. The escaped quotes in the first reason
  // come from labels counted with their quotes on.
  testing_refusals::ExpectRefusals(
      "main.tf",
      {
          {"an argument after ami and after tags", base,
           InsertAfter(base, "ami  = \"a\"\n", "  count = 1\n"),
           InsertAfter(base, "    Name = \"web\"\n  }\n", "  count = 2\n"),
           "hcl: duplicate argument "
           "\"/resource/\\\"aws_instance\\\"/\\\"web\\\".count\""},
          {"one local in two locals blocks", base,
           InsertAfter(base, "region = \"eu\"\n}\n",
                       "\nlocals {\n  zone = \"a\"\n}\n"),
           base + "\nlocals {\n  zone = \"b\"\n}\n",
           "hcl: duplicate argument \"local.zone\""},
          {"an argument alike in two nested blocks", base,
           InsertAfter(base, "port = 80\n  }\n",
                       "\n  ingress {\n    port = 443\n  }\n"),
           base, ""},
      });
}

// Texts the reader once could not count, each name hidden: a heredoc whose
// closing marker stands indented, and HCL1's shapes (a dotted key). HCL1
// merges the repeats of an object's or a block's key, so those pass, but a
// plain value given twice, the later hiding the earlier, refuses; a text the
// reader cannot count at all is not vouched for.
TEST(HCLValidate, CountsWhatHCL1AndHeredocsHold) {
  using testing_refusals::InsertAfter;
  // The opener is <<EOT without a dash, yet its closing marker is indented; the names in r are
  // counted only if the heredoc ends there.
  const std::string heredoc =
      "doc = <<EOT\nx\n  EOT\n\nr {\n  a = 1\n  b = 2\n}\n";
  // The dotted key map.key1 is what turns the reading of the whole text to HCL1.
  const std::string hcl1 = "regularvar = \"x\"\nmap.key1 = \"V\"\n";
  // In HCL1 repeats add up by key: tags with a and tags with b count 1 each and pass, while a in
  // both counts 2. The reason ".o" has no path before the dot because o stands at top level. In
  // the last row a line starts with "=", which begins no item, so the base itself cannot be
  // counted.
  testing_refusals::ExpectRefusals(
      "a.hcl",
      {
          {"an argument twice beside an indented heredoc marker", heredoc,
           InsertAfter(heredoc, "a = 1\n", "  o = 1\n"),
           InsertAfter(heredoc, "b = 2\n", "  o = 2\n"),
           "hcl: duplicate argument \"/r.o\""},
          {"a plain value twice in HCL1", hcl1,
           InsertAfter(hcl1, "\"x\"\n", "o = 1\n"), hcl1 + "o = \"t\"\n",
           "hcl: duplicate argument \".o\""},
          {"a block twice in HCL1", hcl1,
           InsertAfter(hcl1, "\"x\"\n", "service \"a\" {\n  x = 1\n}\n"),
           hcl1 + "service \"a\" {\n  y = 2\n}\n", ""},
          {"an object value twice in HCL1", hcl1,
           InsertAfter(hcl1, "\"x\"\n", "tags = {\n  a = 1\n}\n"),
           hcl1 + "tags = {\n  b = 2\n}\n", ""},
          {"a key twice in HCL1's object values", hcl1,
           InsertAfter(hcl1, "\"x\"\n", "tags = {\n  a = 1\n}\n"),
           hcl1 + "tags = {\n  a = 2\n}\n",
           "hcl: duplicate argument \"/tags.a\""},
          {"an argument twice beside a shape of no kind", "a = 1\n= 2\n",
           "a = 1\n= 2\nb = 1\n", "b = 2\na = 1\n= 2\n",
           "hcl: the base does not parse, so the merged text cannot be "
           "checked"},
      });
}

}  // namespace
}  // namespace vn::merge
