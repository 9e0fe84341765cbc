/*
 * Pins down three-way merging and validation of shell scripts through the entry points
 * TryAutoMerge and ValidateMerged, with every script given as an in-memory string. Merge results
 * are compared as whole strings, so item order, blank lines and line endings all count, and a
 * refusal is an empty optional. Validation is checked by its exact reason text, so rewording a
 * message fails here. The last test feeds extreme nesting and bounds the time spent refusing it.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "contracts/merge/merge.h"
#include "testing/testutil/cpu_time.h"

namespace vn::merge {
namespace {

// Rows are filled by position and all five fields accept a string, so the compiler won't notice
// swapped columns. Swapping ours and theirs changes the expected text, because theirs' additions
// come first.
struct ShellCase {
  std::string name;
  std::string base, ours, theirs;
  std::optional<std::string> want;  // nullopt: refused
};

void RunCases(const std::string& path, const std::vector<ShellCase>& cases) {
  for (const ShellCase& c : cases) {
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch; the row's name
    // identifies the failing one.
    EXPECT_EQ(TryAutoMerge(path, c.base, c.ours, c.theirs), c.want) << c.name;
  }
}

// The first line with its newline is 12 characters, so kBase.substr(12) in the header row is
// everything after the shebang. Changing that line means changing the 12 too.
const std::string kBase =
    "#!/bin/bash\nset -euo pipefail\n\nsource ./lib.sh\n\n"
    "# greets\ngreet() {\n  echo hi\n}\n\nbye() {\n  echo bye\n}\n";

// Where both sides insert at one spot, theirs precedes ours: b.sh before a.sh, g before h. The
// rows with a main line show that functions merge by key while that line is identical in all three
// texts, and that changing it to "$2" on one side refuses.
TEST(ShellMerge, MergesFunctionsSourcesAndHeader) {
  // The NUL row passes an explicit length because building from a plain literal would stop at the
  // NUL, after 8 characters. The repeated source row varies only the spacing, so both spellings
  // must count as the same line.
  RunCases(
      "run.sh",
      {
          {"both add different functions at the end: theirs first", kBase,
           kBase + "\nours() {\n  :\n}\n", kBase + "\ntheirs() {\n  :\n}\n",
           kBase + "\ntheirs() {\n  :\n}\n\nours() {\n  :\n}\n"},
          {"both edit different functions: the line merge", kBase,
           "#!/bin/bash\nset -euo pipefail\n\nsource ./lib.sh\n\n"
           "# greets\ngreet() {\n  echo hello\n}\n\nbye() {\n  echo bye\n}\n",
           "#!/bin/bash\nset -euo pipefail\n\nsource ./lib.sh\n\n"
           "# greets\ngreet() {\n  echo hi\n}\n\nbye() {\n  echo ciao\n}\n",
           "#!/bin/bash\nset -euo pipefail\n\nsource ./lib.sh\n\n"
           "# greets\ngreet() {\n  echo hello\n}\n\nbye() {\n  echo ciao\n}\n"},
          {"both extend the source block", kBase,
           "#!/bin/bash\nset -euo pipefail\n\nsource ./lib.sh\nsource ./a.sh\n"
           "\n# greets\ngreet() {\n  echo hi\n}\n\nbye() {\n  echo bye\n}\n",
           "#!/bin/bash\nset -euo pipefail\n\nsource ./lib.sh\nsource ./b.sh\n"
           "\n# greets\ngreet() {\n  echo hi\n}\n\nbye() {\n  echo bye\n}\n",
           "#!/bin/bash\nset -euo pipefail\n\nsource ./lib.sh\nsource ./b.sh\n"
           "source ./a.sh\n\n# greets\ngreet() {\n  echo hi\n}\n\nbye() {\n"
           "  echo bye\n}\n"},
          {"one function changed differently on both sides", kBase,
           "#!/bin/bash\nset -euo pipefail\n\nsource ./lib.sh\n\n"
           "# greets\ngreet() {\n  echo a\n}\n\nbye() {\n  echo bye\n}\n",
           "#!/bin/bash\nset -euo pipefail\n\nsource ./lib.sh\n\n"
           "# greets\ngreet() {\n  echo b\n}\n\nbye() {\n  echo bye\n}\n",
           std::nullopt},
          {"the header changed differently on both sides", kBase,
           "#!/bin/sh\n" + kBase.substr(12), "#!/bin/zsh\n" + kBase.substr(12),
           std::nullopt},
          {"a top-level statement changed on one side",
           "f() {\n  :\n}\n\nmain \"$1\"\n", "f() {\n  :\n}\n\nmain \"$2\"\n",
           "f() {\n  :\n}\ng() {\n  :\n}\n\nmain \"$1\"\n", std::nullopt},
          {"top-level statements kept, functions merged by key",
           "f() {\n  :\n}\n\nmain \"$1\"\n",
           "f() {\n  :\n}\n\nh() {\n  :\n}\n\nmain \"$1\"\n",
           "f() {\n  :\n}\n\ng() {\n  :\n}\n\nmain \"$1\"\n",
           "f() {\n  :\n}\n\ng() {\n  :\n}\n\nh() {\n  :\n}\n\nmain \"$1\"\n"},
          {"both sides turn a CRLF base to LF",
           "f() {\r\n  :\r\n}\r\n\r\ng() {\r\n  :\r\n}\r\n",
           "f() {\n  echo f\n}\n\ng() {\n  :\n}\n",
           "f() {\n  :\n}\n\ng() {\n  echo g\n}\n",
           "f() {\n  echo f\n}\n\ng() {\n  echo g\n}\n"},
          {"a base with mixed line endings", "f() {\r\n  :\n}\r\n",
           "f() {\n  echo\n}\n", "f() {\n  :\n}\ng() {\n  :\n}\n",
           std::nullopt},
          {"a lone carriage return", "f() {\n  :\n}\n", "f() {\r  :\n}\n",
           "g() {\n  :\n}\n", std::nullopt},
          {"a NUL", "f() {\n  :\n}\n", std::string("f() {\n  \0\n}\n", 11),
           "g() {\n  :\n}\n", std::nullopt},
          {"a floating comment blocks the keyed merge",
           "f() {\n  :\n}\n\n# about g\n\ng() {\n  :\n}\n",
           "f() {\n  :\n}\n\n# about g\n\ng() {\n  :\n}\nx() {\n  :\n}\n",
           "f() {\n  :\n}\n\n# about g\n\ng() {\n  :\n}\ny() {\n  :\n}\n",
           std::nullopt},
          {"both add the same function differently", "f() {\n  :\n}\n",
           "f() {\n  :\n}\n\ng() {\n  echo 1\n}\n",
           "g() {\n  echo 2\n}\n\nf() {\n  :\n}\n", std::nullopt},
          {"a source line repeated on one side", "source ./a.sh\n\nf() {\n}\n",
           "source ./a.sh\nsource   ./a.sh\n\nf() {\n}\n",
           "source ./a.sh\n\nf() {\n  :\n}\n", std::nullopt},
      });
}

TEST(ShellMerge, DirectiveLinesOfNoItemRefuse) {
  // A comment cut off from the next source line by a blank line belongs to
  // no source item: rebuilding the block from its items would drop it.
  std::string base = "source ./a.sh\n\n# b\n\nsource ./b.sh\n\nf() {\n}\n";
  // The sides insert in different places, c.sh after a.sh and d.sh after b.sh, so the refusal does
  // not come from overlapping edits.
  EXPECT_EQ(TryAutoMerge("x.sh", base,
                         "source ./a.sh\nsource ./c.sh\n\n# b\n\nsource "
                         "./b.sh\n\nf() {\n}\n",
                         "source ./a.sh\n\n# b\n\nsource ./b.sh\nsource "
                         "./d.sh\n\nf() {\n}\n"),
            std::nullopt);
}

TEST(ShellValidate, Reasons) {
  const std::string base = "f() {\n  :\n}\n";
  struct Case {
    std::string merged;
    // Empty means accepted, and the expected ok flag is derived from it.
    std::string reason;
  } cases[] = {
      {"f() {\n  :\n}\ng() {\n}\n", ""},
      {"f() {\n  :\n}\nf() {\n}\n", "bash: duplicate function \"fn:f\""},
      {"f() {\n  :\nfi\n",
       "bash: merged output has syntax or unbalanced "
       "block/quote error"},
      {"f()\n  :\n", "bash: merged output failed structural parse"},
      {"f() {\r}\n", "bash: merged output is not valid UTF-8 text"},
  };
  for (const Case& c : cases) {
    // The sides end in x and y so that no row's merged text equals either one; a side's own text
    // can pass without the checks, as the end of this test shows.
    Verdict v =
        ValidateMerged("a.sh", base, base + "x\n", base + "y\n", c.merged);
    EXPECT_EQ(v.reason, c.reason) << c.merged;
    EXPECT_EQ(v.ok, c.reason.empty());
  }
  // A base that is not text: nothing to count against, so only a side's own
  // text passes.
  EXPECT_EQ(ValidateMerged("a.sh", "\r", "a\n", "b\n", "fi\n").reason,
            "bash: the base does not parse, so the merged text cannot be "
            "checked");
  // Same unusable base as above, but this merged text is exactly theirs, whereas "fi\n" matched
  // neither side.
  EXPECT_TRUE(ValidateMerged("a.sh", "\r", "a\n", "b\n", "b\n").ok);
}

TEST(ShellMerge, DeepNestingRefusesQuickly) {
  // Each side appends a different letter to the same unclosed text, so neither equals the base and
  // there is a real conflict to refuse.
  std::string deep(100000, '{');
  auto start = testutil::ThreadCpuTime();
  EXPECT_EQ(TryAutoMerge("a.sh", deep, deep + "x", deep + "y"), std::nullopt);
  std::string subst = "x=";
  // Each round opens a quote and a command substitution inside the previous one, giving 100,000
  // levels of both in about 300,000 characters.
  for (int i = 0; i < 100000; ++i) subst += "\"$(";
  EXPECT_EQ(TryAutoMerge("a.sh", subst, subst + "x", subst + "y"),
            std::nullopt);
  // One budget covers both inputs. Work quadratic in the depth would be about 10 billion steps,
  // and counting the thread's CPU time keeps a busy machine from failing the test.
  EXPECT_LT(testutil::ThreadCpuTime() - start, std::chrono::seconds(5));
}

}  // namespace
}  // namespace vn::merge
