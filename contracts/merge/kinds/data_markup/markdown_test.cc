/*
 * Table-driven tests pass whole documents as base, ours and theirs to TryAutoMerge under a
 * Markdown file name and compare the complete output byte for byte, or expect a refusal. The first
 * test covers sections, intros, fences, front matter and line endings. The second uses one small
 * heading tree to pin down moves caused by a new heading. The last calls ValidateMerged directly
 * with a base and a finished merge, and checks the exact reason text.
 */
#include <gtest/gtest.h>

#include "contracts/merge/merge.h"

namespace vn::merge {
namespace {

struct MdCase {
  std::string name;
  std::string base, ours, theirs;
  // An empty string would be a different expectation: a merge that succeeded with no text.
  std::optional<std::string> want;  // nullopt: refused
};

TEST(MarkdownMerge, MergesSectionsByHeading) {
  // Two level-two sections follow the intro, so a case can change one stretch and leave unchanged
  // text around it.
  const std::string base =
      "# Title\n\nIntro.\n\n## Install\n\nRun it.\n\n## Use\n\nCall it.\n";
  // Outcomes turn on where the edits fall. In the five-line intro, a becomes A and e becomes E
  // with b, c and d untouched between them, so both edits survive. Run A. against Run B. rewrites
  // the same line and refuses. With the ~~~ fence, x and z are different lines, yet the expected
  // result is still a refusal. In the YAML case theirs closes the front matter with ... and ours
  // with ---, and the merge keeps ---.
  MdCase cases[] = {
      {"both add sections, each where its side put it", base,
       "# Title\n\nIntro.\n\n## Ours\n\nO.\n\n## Install\n\nRun it.\n\n"
       "## Use\n\nCall it.\n",
       "# Title\n\nIntro.\n\n## Install\n\nRun it.\n\n## Theirs\n\nT.\n\n"
       "## Use\n\nCall it.\n",
       "# Title\n\nIntro.\n\n## Ours\n\nO.\n\n## Install\n\nRun it.\n\n"
       "## Theirs\n\nT.\n\n## Use\n\nCall it.\n"},
      {"both add a release above the last one: theirs', then ours'",
       "# Changelog\n\n## 9.0.0\n\n- first\n",
       "# Changelog\n\n## 9.0.1\n\n- fix\n\n## 9.0.0\n\n- first\n",
       "# Changelog\n\n## 10.0.0\n\n- break\n\n## 9.0.0\n\n- first\n",
       "# Changelog\n\n## 10.0.0\n\n- break\n\n## 9.0.1\n\n- fix\n\n"
       "## 9.0.0\n\n- first\n"},
      {"ours swaps two sections, theirs edits the intro", base,
       "# Title\n\nIntro.\n\n## Use\n\nCall it.\n\n## Install\n\nRun it.\n",
       "# Title\n\nThe intro.\n\n## Install\n\nRun it.\n\n## Use\n\nCall it.\n",
       "# Title\n\nThe intro.\n\n## Use\n\nCall it.\n\n## Install\n\nRun "
       "it.\n"},
      {"edits of two sections", base,
       "# Title\n\nIntro.\n\n## Install\n\nRun it twice.\n\n## Use\n\n"
       "Call it.\n",
       "# Title\n\nIntro.\n\n## Install\n\nRun it.\n\n## Use\n\nCall it "
       "once.\n",
       "# Title\n\nIntro.\n\n## Install\n\nRun it twice.\n\n## Use\n\nCall it "
       "once.\n"},
      {"two edits of one intro that the line merge joins",
       "# T\n\na\nb\nc\nd\ne\n", "# T\n\nA\nb\nc\nd\ne\n",
       "# T\n\na\nb\nc\nd\nE\n", "# T\n\nA\nb\nc\nd\nE\n"},
      {"one line of one intro changed on both sides", base,
       "# Title\n\nIntro.\n\n## Install\n\nRun A.\n\n## Use\n\nCall it.\n",
       "# Title\n\nIntro.\n\n## Install\n\nRun B.\n\n## Use\n\nCall it.\n",
       std::nullopt},
      {"a heading renamed differently on both sides", base,
       "# Title\n\nIntro.\n\n## Setup\n\nRun it.\n\n## Use\n\nCall it.\n",
       "# Title\n\nIntro.\n\n## Installation\n\nRun it.\n\n## Use\n\nCall "
       "it.\n",
       std::nullopt},
      {"a heading inside a fence is text",
       "# A\n\n```\n# not\n```\n\n# B\n\nb\n",
       "# A\n\n```\n# not\n```\n\n# B\n\nb2\n",
       "# A\n\n```\n# not\n```\nx\n\n# B\n\nb\n",
       "# A\n\n```\n# not\n```\nx\n\n# B\n\nb2\n"},
      {"an edit beside a fence refuses", "# A\n\n~~~\nx\n~~~\ny\nz\n",
       "# A\n\n~~~\nx\n~~~\ny\nZ\n", "# A\n\n~~~\nX\n~~~\ny\nz\n",
       std::nullopt},
      {"front matter both changed merges as YAML",
       "---\na: 1\nb: 2\n---\n# T\n\nx\n", "---\na: 10\nb: 2\n---\n# T\n\nx\n",
       "---\na: 1\nb: 2\n...\n# T\n\nx\n\n## N\n\nn\n",
       "---\na: 10\nb: 2\n---\n# T\n\nx\n\n## N\n\nn\n"},
      {"front matter removed by one side and changed by the other",
       "---\na: 1\n---\nx\n", "x\n", "---\na: 2\n---\nx\n", std::nullopt},
      {"no final line feed anywhere", "# A\n\na", "# A\n\na\n\n# B\n\nb",
       "# C\n\nc\n\n# A\n\na", "# C\n\nc\n\n# A\n\na\n\n# B\n\nb"},
      {"a lone carriage return", "# A\n", "# A\rx\n", "# B\n", std::nullopt},
      {"CRLF comes back CRLF", "# A\r\na\r\n# B\r\nb\r\n",
       "# A\r\na2\r\n# B\r\nb\r\n", "# A\r\na\r\n# B\r\nb2\r\n",
       "# A\r\na2\r\n# B\r\nb2\r\n"},
  };
  for (const MdCase& c : cases) {
    // Comparing optionals covers both outcomes: a refusal matches only nullopt, and a merge must
    // match to the last byte, including line endings and a missing final line feed.
    EXPECT_EQ(TryAutoMerge("README.md", c.base, c.ours, c.theirs), c.want)
        << c.name;
  }
}

// A heading inserted above a deeper one moves that section under it. Such
// a move merges only where the other side left the section alone and the
// new heading stays where its side put it; a section is never written
// twice.
TEST(MarkdownMerge, ASectionMovedUnderANewHeadingIsWrittenOnce) {
  // The level-three C belongs to the nearest shallower heading above it, here B.
  const std::string base = "# A\ntext a\n## B\ntext b\n### C\ntext c\n";
  // The level-two O now stands between B and C, so C becomes a child of O although its own lines
  // are unchanged.
  const std::string under_o =
      "# A\ntext a\n## B\ntext b\n## O\ntext o\n### C\ntext c\n";
  const std::string under_t =
      "# A\ntext a\n## B\ntext b\n## T\ntext t\n### C\ntext c\n";
  // The two accepted rows change only text a to text a2, which touches neither C nor the place of
  // the new heading. The refused rows give C two different new parents, edit or delete C on the
  // side that did not move it, or add D right after the old parent's subtree.
  MdCase cases[] = {
      {"both sides move it under different new headings", base, under_o,
       under_t, std::nullopt},
      {"theirs moves it, ours edits the intro above", base,
       "# A\ntext a2\n## B\ntext b\n### C\ntext c\n", under_t,
       "# A\ntext a2\n## B\ntext b\n## T\ntext t\n### C\ntext c\n"},
      {"ours moves it, theirs edits the intro above", base, under_o,
       "# A\ntext a2\n## B\ntext b\n### C\ntext c\n",
       "# A\ntext a2\n## B\ntext b\n## O\ntext o\n### C\ntext c\n"},
      {"ours moves it, theirs edits it", base, under_o,
       "# A\ntext a\n## B\ntext b\n### C\ntext c2\n", std::nullopt},
      {"ours moves it, theirs deletes it", base, under_o,
       "# A\ntext a\n## B\ntext b\n", std::nullopt},
      {"ours moves it, theirs adds a section after the old parent", base,
       under_o, "# A\ntext a\n## B\ntext b\n### C\ntext c\n## D\ntext d\n",
       std::nullopt},
  };
  for (const MdCase& c : cases) {
    EXPECT_EQ(TryAutoMerge("README.md", c.base, c.ours, c.theirs), c.want)
        << c.name;
  }
}

TEST(MarkdownValidate, ReportsFencesAndFrontMatter) {
  // An empty want means the validator has nothing to report. The second row expects that for an
  // unclosed fence because the base already had one; the first row has the same merged text over a
  // plain base and is reported. The byte 0xff can't occur in valid UTF-8.
  struct Case {
    std::string base, merged, want;
  } cases[] = {
      {"a\n", "```\nx\n",
       "markdown: merged output has unclosed fenced code "
       "block"},
      {"```\n", "```\nx\n", ""},
      {"a\n", "a\xff\n", "markdown: merged output is not valid UTF-8 text"},
      {"---\na: 1\n---\n", "---\na: 1\na: 2\n---\n",
       "markdown frontmatter: yaml: duplicate key \"a\" at $"},
  };
  for (const Case& c : cases) {
    // The ours and theirs arguments are the same in every row, so only base and merged can account
    // for a different reason.
    Verdict v = ValidateMerged("a.md", c.base, "o", "t", c.merged);
    EXPECT_EQ(v.reason, c.want) << c.merged;
  }
}

}  // namespace
}  // namespace vn::merge
