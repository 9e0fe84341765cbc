/*
 * Table-driven tests pin down how three go.sum texts become one, when the merge refuses, what the
 * validator reports about a finished text, and how module versions are ordered. The merge and
 * validation tests build their inputs by joining the same four sample entries, while the version
 * test calls the comparison functions directly. A refusal shows up as nullopt, which differs from
 * an empty string, a valid result for files without entries.
 */
#include <gtest/gtest.h>

#include "contracts/merge/common/semver.h"
#include "contracts/merge/merge.h"

namespace vn::merge {
namespace {

struct GoSumCase {
  std::string name;
  // The three texts share one type, so a row that swaps them still compiles; their order matches
  // the arguments of the merge call.
  std::string base, ours, theirs;
  std::optional<std::string> want;  // nullopt: refused
};

// Each sample ends in a line feed and they are declared in sorted order, so joining them in that
// order gives a complete file that can serve as expected output.
const std::string kA = "example.com/a v1.0.0 h1:AAA=\n";
// Same module and version as kA, yet a separate entry because of the /go.mod suffix; both survive
// a merge.
const std::string kAMod = "example.com/a v1.0.0/go.mod h1:AAm=\n";
const std::string kB = "example.com/b v1.2.0 h1:BBB=\n";
const std::string kC = "example.com/c v0.1.0 h1:CCC=\n";

TEST(GoSumMerge, TakesTheUnionInTheGoCommandsOrder) {
  // Deletion is a change like any other: with base A+B, ours A and theirs A+B+C, B goes and C
  // stays, giving A+C. If theirs had changed B's hash instead, the row expects a refusal. The NUL
  // row passes its length, 11, because a string built from the bare literal would stop at the NUL.
  GoSumCase cases[] = {
      {"each side adds an entry", kA + kAMod, kA + kAMod + kC, kB + kA + kAMod,
       kA + kAMod + kB + kC},
      {"both add one entry with one hash", kA, kA + kB, kB + kA, kA + kB},
      {"both add one entry with two hashes", kA, kA + kB,
       kA + "example.com/b v1.2.0 h1:XXX=\n", std::nullopt},
      {"ours changes a hash theirs left", kA + kB,
       kA + "example.com/b v1.2.0 h1:XXX=\n", kA + kB + kC, std::nullopt},
      {"ours deletes an entry theirs left", kA + kB, kA, kA + kB + kC, kA + kC},
      {"ours deletes an entry theirs changed", kA + kB, kA,
       kA + "example.com/b v1.2.0 h1:XXX=\n", std::nullopt},
      {"both delete", kA + kB, kA, kA + kC, kA + kC},
      {"versions by semantic-version order", "m v1.9.0 h1:a=\n",
       "m v1.9.0 h1:a=\nm v1.10.0 h1:c=\nm v1.10.0/go.mod h1:d=\n",
       "m v1.9.0 h1:a=\nm v1.2.0 h1:b=\nm v1.10.0-rc.1 h1:e=\n"
       "m v0.0.0-20210226172049-e18ecbb05110 h1:f=\n",
       "m v0.0.0-20210226172049-e18ecbb05110 h1:f=\nm v1.2.0 h1:b=\n"
       "m v1.9.0 h1:a=\nm v1.10.0-rc.1 h1:e=\nm v1.10.0 h1:c=\n"
       "m v1.10.0/go.mod h1:d=\n"},
      {"+incompatible after its release", "m v2.0.0+incompatible h1:a=\n",
       "m v2.0.0+incompatible h1:a=\nm v2.0.0+incompatible/go.mod h1:b=\n",
       "m v1.0.0 h1:c=\nm v2.0.0+incompatible h1:a=\n",
       "m v1.0.0 h1:c=\nm v2.0.0+incompatible h1:a=\n"
       "m v2.0.0+incompatible/go.mod h1:b=\n"},
      {"three orders of one set", kA + kB + kC, kC + kB + kA, kB + kA + kC,
       kA + kB + kC},
      {"CRLF sides come back CRLF", "a v1 h1:x=\r\n",
       "a v1 h1:x=\r\nb v1 h1:y=\r\n", "c v1 h1:z=\r\na v1 h1:x=\r\n",
       "a v1 h1:x=\r\nb v1 h1:y=\r\nc v1 h1:z=\r\n"},
      {"mixed endings refuse", "a v1 h1:x=\n", "a v1 h1:x=\r\nb v1 h1:y=\n",
       "a v1 h1:x=\nc v1 h1:z=\n", std::nullopt},
      {"a lone carriage return", kA, kA + "b v1 h1:y=\r", kA + kC,
       std::nullopt},
      {"a NUL", kA, kA + std::string("b v1 h1:\0=\n", 11), kA + kC,
       std::nullopt},
      {"invalid UTF-8", kA, kA + "b\xff v1 h1:y=\n", kA + kC, std::nullopt},
      {"a byte-order mark is dropped", "\xEF\xBB\xBF" + kA, kA + kB, kA + kC,
       kA + kB + kC},
      {"fields apart by several blanks and a no-break space", kA,
       "example.com/a  v1.0.0\t h1:AAA=\nz\xC2\xA0v1 h1:y=\n", kA,
       kA + "z v1 h1:y=\n"},
      {"a blank line between entries", kA, kA + "\n" + kB, kA + kC,
       std::nullopt},
      {"a blank line after the entries", kA, kA + kB + "\n", kA + kC,
       std::nullopt},
      {"a control character in a field", kA, kA + "b\x01 v1 h1:y=\n", kA,
       std::nullopt},
      {"four fields", kA, kA + "b v1 h1:y= z\n", kA, std::nullopt},
      {"a version without v", kA, kA + "b 1.0.0 h1:y=\n", kA, std::nullopt},
      {"a version of only v", kA, kA + "b v h1:y=\n", kA, std::nullopt},
      {"an empty hash", kA, kA + "b v1 h1:\n", kA, std::nullopt},
      {"another hash scheme", kA, kA + "b v1 h2:abc\n", kA, std::nullopt},
      {"a short hash is fine", kA, kA + "z v1 h1:abc\n", kA,
       kA + "z v1 h1:abc\n"},
      {"a repeated line", kA, kA + kA, kA + kC, std::nullopt},
      {"no final line feed", "a v1 h1:x=", "a v1 h1:x=\nb v1 h1:y=",
       "a v1 h1:x=", "a v1 h1:x=\nb v1 h1:y=\n"},
      {"three empty files", "", "", "", ""},
      {"one blank line each", " \n", "\t", "", ""},
      {"two blank lines", "", "\n\n", "", std::nullopt},
  };
  for (const GoSumCase& c : cases) {
    EXPECT_EQ(tryAutoMergeRaw("mod/go.sum", c.base, c.ours, c.theirs), c.want)
        << c.name;
  }
  // Everything deleted on both sides is the empty file both sides are.
  EXPECT_EQ(tryAutoMergeRaw("go.sum", kA, "", ""), "");
  // The result must be an engaged optional holding an empty string here too, since nullopt would
  // mean refusal.
  EXPECT_EQ(TryAutoMerge("go.sum", kA, "", ""), "");
}

TEST(GoSumMerge, DispatchNamesIgnoreCase) {
  for (const char* path :
       {"go.sum", "x/GO.SUM", "go.work.sum", "Go.Work.Sum"}) {
    EXPECT_EQ(ClassifyMergePath(path), FileKind::kGoSum) << path;
  }
  // The whole file name has to match, not just its beginning.
  EXPECT_EQ(ClassifyMergePath("go.sum.txt"), std::nullopt);
  EXPECT_EQ(TryAutoMerge("go.work.sum", kA, kA + kB, kA + kC), kA + kB + kC);
}

TEST(GoSumValidate, ReportsWhatTheMergedTextGotWrong) {
  struct Case {
    // An empty want means the text is accepted. Repeats the base already had are tolerated, and a
    // base that does not parse silences the duplicate report.
    std::string base, merged, want;
  } cases[] = {
      {kA, kA + kA,
       "go.sum: merged output contains duplicate module/version entry"},
      {kA + kA, kA + kA, ""},
      {kA, kA + "example.com/a v1.0.0 h1:ZZZ=\n",
       "go.sum: conflicting checksums for example.com/a v1.0.0"},
      {kA, kA + "bad line\n",
       "go.sum: merged output has malformed checksum line"},
      {"not a go.sum\n", kA + kA, ""},
      {kA, kA + kB, ""},
  };
  for (const Case& c : cases) {
    // Ours and theirs stay fixed for all rows; merged text A+B passes although theirs added C, so
    // validation does not check for lost entries.
    Verdict v = ValidateMerged("go.sum", c.base, kA + kB, kA + kC, c.merged);
    EXPECT_EQ(v.reason, c.want) << c.merged;
    EXPECT_EQ(v.ok, c.want.empty()) << c.merged;
  }
}

TEST(Semver, OrdersModuleVersions) {
  // Numeric parts compare as numbers, so beta.2 precedes beta.11 and v1.9.0 precedes v1.10.0. A
  // new entry must go in at its sorted place.
  const char* sorted[] = {
      "v0.0.0-20190101000000-abcdef",
      "v0.0.0-20200101000000-abcdef",
      "v0.1.0",
      "v1.0.0-alpha",
      "v1.0.0-alpha.1",
      "v1.0.0-alpha.beta",
      "v1.0.0-beta.2",
      "v1.0.0-beta.11",
      "v1.0.0-rc.1",
      "v1.0.0",
      "v1.0.0/go.mod",
      "v1.2",
      "v1.9.0",
      "v1.10.0",
  };
  for (size_t i = 0; i + 1 < std::size(sorted); ++i) {
    EXPECT_TRUE(goModuleVersionLess(sorted[i], sorted[i + 1])) << sorted[i];
    // The reverse check rules out ties and a comparison that answers true both ways.
    EXPECT_FALSE(goModuleVersionLess(sorted[i + 1], sorted[i])) << sorted[i];
  }
  // Missing minor and patch numbers count as zero.
  EXPECT_EQ(semverCompare("v1", "v1.0.0"), 0);
  EXPECT_EQ(semverCompare("v1.0.0+meta", "v1.0.0"), 0);
  // An invalid version sorts below a valid one.
  EXPECT_EQ(semverCompare("bad", "v0.0.1"), -1);
  // Among the rejected forms are leading zeros, empty parts and a pre-release on a shortened
  // version.
  for (const char* bad : {"", "1.0.0", "v01.0.0", "v1.0.0-", "v1.0.0-01",
                          "v1.2-pre", "v1.0.0+", "v1..0"}) {
    EXPECT_FALSE(semverValid(bad)) << bad;
  }
}

}  // namespace
}  // namespace vn::merge
