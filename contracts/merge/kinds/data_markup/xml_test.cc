/*
 * Runs the XML merger over whole small files and compares its output byte for byte, so layout
 * counts as much as content. Most tests are tables of base, ours and theirs passed to
 * TryAutoMerge, where a null result stands for a refused merge. The last test turns to validation,
 * which judges a merged text in the light of its base, first through ValidateMerged and then
 * through the XML row's own functions with a shared scratch. Small helpers build the longer
 * inputs, so that the versions of a case differ only where the case means them to.
 */
#include <gtest/gtest.h>

#include "contracts/merge/kinds/kinds.h"
#include "contracts/merge/merge.h"

namespace vn::merge {
namespace {

// The expected value is compared with the optional that TryAutoMerge returns, so a refusal has to
// be std::nullopt; an empty string would mean an empty merged file.
struct XmlCase {
  std::string name;
  std::string base, ours, theirs;
  std::optional<std::string> want;  // nullopt: refused
};

// The dependencies go in as they are between two whole lines, so they must be complete lines
// ending in a line end, at the indent of four spaces the constants below use.
std::string Pom(std::string_view deps) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<project>\n"
         "  <version>1</version>\n  <dependencies>\n" +
         std::string(deps) + "  </dependencies>\n</project>\n";
}

// The three dependencies share their groupId and differ only in artifactId, so a merge can tell
// them apart by nothing else.
const char kDepA[] =
    "    <dependency>\n      <groupId>g</groupId>\n"
    "      <artifactId>a</artifactId>\n    </dependency>\n";
const char kDepB[] =
    "    <dependency>\n      <groupId>g</groupId>\n"
    "      <artifactId>b</artifactId>\n    </dependency>\n";
const char kDepC[] =
    "    <dependency>\n      <groupId>g</groupId>\n"
    "      <artifactId>c</artifactId>\n    </dependency>\n";

// The result is well-formed but 100000 levels deep, far over kMaxXMLDepth, so the reader gives up
// at the 501st start tag.
std::string Deep(std::string_view open, std::string_view close) {
  std::string s;
  for (int i = 0; i < 100000; ++i) s += open;
  for (int i = 0; i < 100000; ++i) s += close;
  return s;
}

TEST(XMLMerge, MergesElementsByIdentity) {
  // Both sides differ from the base in every row, so no row is settled by an unchanged side. Where
  // both add, the first row fixes the order: theirs put c above a, ours put b below it, and the
  // result is c, a, b. In the second row ours place b between a and c while theirs swap the two,
  // so no place suits both and the merge refuses. The NUL row gives the length 8 (three bytes, the
  // NUL, four bytes) because a plain literal would end at the NUL. The CRLF row expects its line
  // ends back, though the reader works on folded ones.
  XmlCase cases[] = {
      {"dependencies added on both sides", Pom(kDepA),
       Pom(std::string(kDepA) + kDepB), Pom(std::string(kDepC) + kDepA),
       Pom(std::string(kDepC) + kDepA + kDepB)},
      {"an insertion between two dependencies the other side swapped",
       Pom(std::string(kDepA) + kDepC), Pom(std::string(kDepA) + kDepB + kDepC),
       Pom(std::string(kDepC) + kDepA), std::nullopt},
      {"a dependency inserted before another stays before it, theirs add last",
       Pom(std::string(kDepA) + kDepC), Pom(std::string(kDepA) + kDepB + kDepC),
       Pom(std::string(kDepA) + kDepC +
           "    <dependency>\n      <groupId>g</groupId>\n"
           "      <artifactId>d</artifactId>\n    </dependency>\n"),
       Pom(std::string(kDepA) + kDepB + kDepC +
           "    <dependency>\n      <groupId>g</groupId>\n"
           "      <artifactId>d</artifactId>\n    </dependency>\n")},
      {"a text changed by one side, an element added by the other", Pom(kDepA),
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<project>\n"
       "  <version>2</version>\n  <dependencies>\n" +
           std::string(kDepA) + "  </dependencies>\n</project>\n",
       Pom(std::string(kDepA) + kDepB),
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<project>\n"
       "  <version>2</version>\n  <dependencies>\n" +
           std::string(kDepA) + kDepB + "  </dependencies>\n</project>\n"},
      {"one text changed differently", "<a><v>1</v><w/></a>",
       "<a><v>2</v><w/></a>", "<a><v>3</v><w/></a>", std::nullopt},
      {"attributes: theirs' order, then ours' additions",
       "<a><e x=\"1\" y=\"2\"/><f/></a>",
       "<a><e x=\"1\" y=\"2\" z=\"&amp;\"/><f/></a>",
       "<a><e x=\"1\" y=\"3\"/><f/></a>",
       "<a><e x=\"1\" y=\"3\" z=\"&amp;\"/><f/></a>"},
      {"two children of one name and no identity", "<a><i>1</i><i>2</i></a>",
       "<a><i>1</i><i>3</i></a>", "<a><i>0</i><i>2</i></a>", std::nullopt},
      {"an artifactId changed differently on both sides", Pom(kDepA),
       Pom(kDepB), Pom(kDepC), std::nullopt},
      {"mixed text changed by ours, a sibling by theirs",
       "<r><p>Hello <b>x</b> world</p><q>1</q></r>",
       "<r><p>Hi <b>x</b> world</p><q>1</q></r>",
       "<r><p>Hello <b>x</b> world</p><q>2</q></r>",
       "<r><p>Hi <b>x</b> world</p><q>2</q></r>"},
      {"a rebuilt leaf keeps its text and its comment",
       "<r><a k=\"1\">t<!-- c --></a><z/></r>",
       "<r><a k=\"2\">t<!-- c --></a><z/></r>",
       "<r><a k=\"1\">t<!-- c --></a><z x=\"1\"/></r>",
       "<r><a k=\"2\">t<!-- c --></a><z x=\"1\"/></r>"},
      {"a NUL", "<a/>", std::string("<a>\0</a>", 8), "<a y=\"1\"/>",
       std::nullopt},
      {"a byte-order mark", "<a/>", "\xEF\xBB\xBF<a x=\"1\"/>", "<a y=\"1\"/>",
       std::nullopt},
      {"a declared encoding other than UTF-8",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a/>",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a x=\"1\"/>",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a y=\"1\"/>",
       std::nullopt},
      {"an unknown entity", "<a><b/></a>", "<a><b>&nbsp;</b></a>",
       "<a><b/><c/></a>", std::nullopt},
      {"deep nesting", "<a/>", Deep("<a>", "</a>"), "<a x=\"1\"/>",
       std::nullopt},
      {"CRLF", "<a>\r\n  <b>1</b>\r\n  <c>1</c>\r\n</a>\r\n",
       "<a>\r\n  <b>2</b>\r\n  <c>1</c>\r\n</a>\r\n",
       "<a>\r\n  <b>1</b>\r\n  <c>2</c>\r\n</a>\r\n",
       "<a>\r\n  <b>2</b>\r\n  <c>2</c>\r\n</a>\r\n"},
  };
  for (const XmlCase& c : cases) {
    // The case's name is printed on a failure, as the compared texts alone hardly tell which row
    // it was.
    EXPECT_EQ(TryAutoMerge("pom.xml", c.base, c.ours, c.theirs), c.want)
        << c.name;
  }
}

// A kept element is written with its bytes where they are content (text,
// CDATA, comments, preserved white space); a rebuilt element keeps the
// layout of its children, blank lines included.
TEST(XMLMerge, KeepsTheBytesOfTextAndTheLayoutOfChildren) {
  // The lines inside the CDATA start at column 0 although the element around them is indented.
  // Indenting the target anew line by line would change the script, EOF line included.
  const std::string heredoc =
      "    <target name=\"a\">\n"
      "        <exec executable=\"sh\">\n"
      "            <arg value=\"-c\"/>\n"
      "            <arg><![CDATA[cat <<EOF\n"
      "hello\n"
      "  world\n"
      "EOF\n"
      "]]></arg>\n"
      "        </exec>\n"
      "    </target>\n";
  // The argument lands between the heredoc target and z, so two sides that pass different lines
  // add at the very same place. The first row expects theirs, t, before ours, o.
  auto build = [&](std::string_view before_z) {
    return "<project name=\"p\">\n" + heredoc + std::string(before_z) +
           "    <target name=\"z\"/>\n</project>\n";
  };
  // The first string holds a line end and spaces as content, while the empty line after it is mere
  // layout; the merge has to keep both, each for its own reason.
  const std::string poem =
      "<resources>\n  <string name=\"poem\">roses\n    are red\n"
      "</string>\n\n  <string name=\"x\">1</string>\n</resources>\n";
  // The children of the preserved element stand at columns 0 and 6, so any tidying of them would
  // show. The comment's second line has an indent of its own as well.
  const std::string preserved =
      "<doc>\n  <code xml:space=\"preserve\">\n<a/>\n"
      "      <b/>\n  </code>\n  <!-- a note\n      over lines -->\n"
      "  <v>1</v>\n</doc>\n";
  // In each row both sides change something, so the result equals neither side and has to be put
  // together. The odd layouts are those where a child's column does not follow from its parent's:
  // children level with the parent, children at column 2 under a parent at column 4, and a parent
  // that shares the line of its own parent. Where theirs add an element there, such as d, it is
  // expected at the column of its siblings. The leaf row takes k from ours and m from theirs, yet
  // its CDATA must come out as written.
  XmlCase cases[] = {
      {"a CDATA heredoc beside targets both sides add", build(""),
       build("    <target name=\"o\"/>\n"), build("    <target name=\"t\"/>\n"),
       "<project name=\"p\">\n" + heredoc +
           "    <target name=\"t\"/>\n    <target name=\"o\"/>\n"
           "    <target name=\"z\"/>\n</project>\n"},
      {"text over several lines and a blank line between children", poem,
       "<resources>\n  <string name=\"poem\">roses\n    are red\n"
       "</string>\n\n  <string name=\"x\">2</string>\n</resources>\n",
       "<resources>\n  <string name=\"poem\">roses\n    are red\n"
       "</string>\n\n  <string name=\"x\">1</string>\n"
       "  <string name=\"y\">3</string>\n</resources>\n",
       "<resources>\n  <string name=\"poem\">roses\n    are red\n"
       "</string>\n\n  <string name=\"x\">2</string>\n"
       "  <string name=\"y\">3</string>\n</resources>\n"},
      {"preserved white space and a comment over lines", preserved,
       "<doc>\n  <code xml:space=\"preserve\">\n<a/>\n"
       "      <b/>\n  </code>\n  <!-- a note\n      over lines -->\n"
       "  <v>2</v>\n</doc>\n",
       "<doc>\n  <code xml:space=\"preserve\">\n<a/>\n"
       "      <b/>\n  </code>\n  <!-- a note\n      over lines -->\n"
       "  <v>1</v>\n  <w/>\n</doc>\n",
       "<doc>\n  <code xml:space=\"preserve\">\n<a/>\n"
       "      <b/>\n  </code>\n  <!-- a note\n      over lines -->\n"
       "  <v>2</v>\n  <w/>\n</doc>\n"},
      {"children written at their parent's column",
       "<r>\n<a>1</a>\n<b>x\n  y</b>\n</r>\n",
       "<r>\n<a>2</a>\n<b>x\n  y</b>\n</r>\n",
       "<r>\n<a>1</a>\n<b>x\n  y</b>\n<c/>\n</r>\n",
       "<r>\n<a>2</a>\n<b>x\n  y</b>\n<c/>\n</r>\n"},
      {"a rebuilt leaf keeps its text as written",
       "<r>\n  <a k=\"1\"><![CDATA[x <y>\n  z]]></a>\n  <q/>\n</r>\n",
       "<r>\n  <a k=\"2\"><![CDATA[x <y>\n  z]]></a>\n  <q/>\n</r>\n",
       "<r>\n  <a k=\"1\" m=\"3\"><![CDATA[x <y>\n  z]]></a>\n  <q/>\n</r>\n",
       "<r>\n  <a k=\"2\" m=\"3\"><![CDATA[x <y>\n  z]]></a>\n  <q/>\n</r>\n"},
      {"the prolog keeps its empty lines",
       "<?xml version=\"1.0\"?>\n\n<!-- c -->\n\n<r>\n  <a>1</a>\n  <b>1</b>\n</r>\n",
       "<?xml version=\"1.0\"?>\n\n<!-- c -->\n\n<r>\n  <a>2</a>\n  <b>1</b>\n</r>\n",
       "<?xml version=\"1.0\"?>\n\n<!-- c -->\n\n<r>\n  <a>1</a>\n  <b>2</b>\n</r>\n",
       "<?xml version=\"1.0\"?>\n\n<!-- c -->\n\n<r>\n  <a>2</a>\n  <b>2</b>\n</r>\n"},
      {"comments keep the empty lines between and below them",
       "<r>\n  <!-- a -->\n\n  <!-- b -->\n\n  <a>1</a>\n  <b>1</b>\n</r>\n",
       "<r>\n  <!-- a -->\n\n  <!-- b -->\n\n  <a>2</a>\n  <b>1</b>\n</r>\n",
       "<r>\n  <!-- a -->\n\n  <!-- b -->\n\n  <a>1</a>\n  <b>2</b>\n</r>\n",
       "<r>\n  <!-- a -->\n\n  <!-- b -->\n\n  <a>2</a>\n  <b>2</b>\n</r>\n"},
      {"a comment keeps its column above an element at another",
       "<r>\n  <x/>\n<!-- a -->\n  <a>1</a>\n  <b>1</b>\n</r>\n",
       "<r>\n  <x/>\n<!-- a -->\n  <a>2</a>\n  <b>1</b>\n</r>\n",
       "<r>\n  <x/>\n<!-- a -->\n  <a>1</a>\n  <b>2</b>\n</r>\n",
       "<r>\n  <x/>\n<!-- a -->\n  <a>2</a>\n  <b>2</b>\n</r>\n"},
      {"a child sharing its parent's line keeps its column",
       "<r><p>\n      <b>t\n  u</b>\n      <c>1</c>\n  </p>\n  <z/>\n</r>\n",
       "<r><p>\n      <b>t\n  u</b>\n      <c>2</c>\n  </p>\n  <z/>\n</r>\n",
       "<r><p>\n      <b>t\n  u</b>\n      <c>1</c>\n      <d/>\n  </p>\n"
       "  <z x=\"1\"/>\n</r>\n",
       "<r><p>\n      <b>t\n  u</b>\n      <c>2</c>\n      <d/>\n  </p>\n"
       "  <z x=\"1\"/>\n</r>\n"},
      {"an element with text over lines stays where the versions put it",
       "<r>\n    <p>\n  <b>t\n u</b>\n  <c>1</c>\n    </p>\n    <z/>\n</r>\n",
       "<r>\n    <p>\n  <b>t\n u</b>\n  <c>2</c>\n    </p>\n    <z/>\n</r>\n",
       "<r>\n    <p>\n  <b>t\n u</b>\n  <c>1</c>\n  <d/>\n    </p>\n"
       "    <z x=\"1\"/>\n</r>\n",
       "<r>\n    <p>\n  <b>t\n u</b>\n  <c>2</c>\n  <d/>\n    </p>\n"
       "    <z x=\"1\"/>\n</r>\n"},
  };
  for (const XmlCase& c : cases) {
    // The comparison covers the whole file, so a lost empty line or a shifted column fails the row
    // just as a wrong value does.
    EXPECT_EQ(TryAutoMerge("build.xml", c.base, c.ours, c.theirs), c.want)
        << c.name;
  }
}

// A change of the attribute that identifies an element is its deletion and
// the addition of another; against the other side's deletion of the same
// element it is a conflict, not a resurrection.
TEST(XMLMerge, ADeleteAgainstARenameRefuses) {
  // The name attribute is what tells the items apart; b also has text, which the renamed version
  // keeps.
  const std::string base =
      "<list>\n  <item name=\"a\"/>\n  <item name=\"b\">2</item>\n"
      "  <item name=\"c\"/>\n</list>\n";
  const std::string deleted =
      "<list>\n  <item name=\"a\"/>\n  <item name=\"c\"/>\n</list>\n";
  // Only the name changes, from b to bee. To the merger that is b gone and bee added, although the
  // text 2 is the same.
  const std::string renamed =
      "<list>\n  <item name=\"a\"/>\n  <item name=\"bee\">2</item>\n"
      "  <item name=\"c\"/>\n</list>\n";
  // Both assignments of the sides are tried, since the refusal must not depend on which one is
  // ours.
  EXPECT_EQ(TryAutoMerge("a.xml", base, deleted, renamed), std::nullopt);
  EXPECT_EQ(TryAutoMerge("a.xml", base, renamed, deleted), std::nullopt);
  // A new element elsewhere beside the deletion still merges.
  const std::string added =
      "<list>\n  <item name=\"a\"/>\n  <item name=\"b\">2</item>\n"
      "  <item name=\"c\"/>\n  <item name=\"d\"/>\n</list>\n";
  // The deletion of b and the addition of d touch different items, so both take effect: a, c and d
  // remain.
  EXPECT_EQ(TryAutoMerge("a.xml", base, deleted, added),
            "<list>\n  <item name=\"a\"/>\n  <item name=\"c\"/>\n"
            "  <item name=\"d\"/>\n</list>\n");
}

// An element's attributes one side reorders while the other changes one:
// taking the other side's order would undo the reorder without a word, so
// the merge refuses.
TEST(XMLMerge, AttributesReorderedAgainstAChangeRefuse) {
  // The element b is the same in all versions, so the conflict can come only from the attributes
  // of a.
  const std::string base =
      "<r>\n  <a x=\"1\" y=\"2\" z=\"3\"/>\n  <b/>\n</r>\n";
  // The values are those of the base and only the order is turned round, from x, y, z to z, y, x.
  const std::string reordered =
      "<r>\n  <a z=\"3\" y=\"2\" x=\"1\"/>\n  <b/>\n</r>\n";
  // The order is that of the base and only y changes, from 2 to 5.
  const std::string changed =
      "<r>\n  <a x=\"1\" y=\"5\" z=\"3\"/>\n  <b/>\n</r>\n";
  // Ours and theirs trade places in the second check, so neither side's order may win quietly.
  EXPECT_EQ(TryAutoMerge("a.xml", base, reordered, changed), std::nullopt);
  EXPECT_EQ(TryAutoMerge("a.xml", base, changed, reordered), std::nullopt);
}

TEST(XMLValidate, ChecksWellFormedness) {
  // The merged text fails because its end tag names a while b is the innermost open element. The
  // base is well-formed, so the fault counts against the merge.
  EXPECT_EQ(
      ValidateMerged("a.xml", "<a/>", "<b/>", "<c/>", "<a><b></a>").reason,
      "xml: merged output is not well-formed XML");
  // The same merged text passes when the base was not well-formed to begin with: validation does
  // not ask more of the result than the base gave.
  EXPECT_TRUE(ValidateMerged("a.xml", "<a>", "<b/>", "<c/>", "<a><b></a>").ok);
  EXPECT_TRUE(ValidateMerged("a.xml", "<a/>", "<b/>", "<c/>", "<a/>").ok);

  // Each base judged alone and once the merger has read the sides into the
  // merge's scratch: what the merger read (or refused) of a base must not
  // pass for a well-formed one.
  const std::string bad = "xml: merged output is not well-formed XML";
  // An empty want means that validation has no complaint, which is expected where the base itself
  // is not well-formed.
  struct Case {
    std::string base, want;
  } cases[] = {
      {"<a/>", bad},
      {"<a>", ""},
      {"<a/><b/>", ""},
      {"\xEF\xBB\xBF<a/>", ""},  // read without its mark by the merger
      {"<a/>\r\n", bad},         // read with its line ends folded
      {"<a>x\ry</a>", bad},      // refused by the merger, well-formed
  };
  for (const Case& c : cases) {
    // The merged text is broken in every round, so the expected reason depends on the base alone.
    // "<a/><b/>", for instance, has a second root and therefore excuses it.
    const std::string ours = "<o/>", theirs = "<t/>", merged = "<a><b></a>";
    EXPECT_EQ(ValidateMerged("a.xml", c.base, ours, theirs, merged).reason,
              c.want)
        << c.base;
    // A new scratch for each base, declared before the input that points to it. Reusing one would
    // carry over what was read of an earlier base.
    MergeScratch scratch(c.base, ours, theirs);
    const MergeInput in{"a.xml", ".xml", c.base, ours, theirs, &scratch};
    // The result is dropped; the call matters for what it leaves in the scratch, so it has to come
    // before validate, which gets the same input and must reach the same verdict as above.
    kXMLRow.merge(in);
    EXPECT_EQ(kXMLRow.validate(in, merged).reason, c.want)
        << "after the merger: " << c.base;
  }
}

}  // namespace
}  // namespace vn::merge
