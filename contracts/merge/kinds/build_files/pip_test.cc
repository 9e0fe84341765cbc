/*
 * Checks the merging, file name matching and validation of pip requirements files. Merge rows give
 * a base, ours and theirs and expect either an exact text or a refusal. Together they fix how
 * packages are matched by normalised name, where additions land and which layout the output takes.
 * The validator is tested apart from the merge, on merged texts written by hand.
 */
#include <gtest/gtest.h>

#include "contracts/merge/merge.h"

namespace vn::merge {
namespace {

struct PipCase {
  std::string name;
  std::string base, ours, theirs;
  std::optional<std::string> want;  // nullopt: refused
};

TEST(PipMerge, MergesPackagesByNormalisedName) {
  // A header comment, a blank line, an option and a blank line: already the layout the merge
  // writes, so it comes back unchanged in the expected text.
  const std::string head =
      "# deps\n\n--index-url https://pypi.example/simple\n\n";
  // Where a side adds a package depends on the base. In the sorted "a, c", the additions b and d
  // end up in alphabetical order; in the unsorted "c, a", both follow a, with theirs first, giving
  // "c, a, d, b". Some rows also expect tidied spacing: the trailing comment gains a blank line
  // above it, and three blank lines between packages shrink to one.
  PipCase cases[] = {
      {"a sorted file stays sorted", "a\nc\n", "a\nb\nc\n", "a\nc\nd\n",
       "a\nb\nc\nd\n"},
      {"an unsorted file keeps ours' addition after its neighbour", "c\na\n",
       "c\na\nb\n", "c\na\nd\n", "c\na\nd\nb\n"},
      {"an addition in the middle of an unsorted file", "z==1\nb==1\n",
       "z==1\nm==1\nb==1\n", "z==1\nb==1\na==1\n", "z==1\nm==1\nb==1\na==1\n"},
      {"a single entry is never re-sorted", "m\n", "m\nb\n", "m\na\n",
       "m\na\nb\n"},
      {"ours pins, theirs leaves it", head + "requests\nflask\n",
       head + "requests==2.31\nflask\n", head + "requests\nflask>=3\n",
       head + "requests==2.31\nflask>=3\n"},
      {"both pin one package differently", "requests\n", "requests==2.31\n",
       "requests==2.30\n", std::nullopt},
      {"both pin it the same", "requests\nx\n", "requests==2.31\nx\n",
       "requests==2.31\nx\ny\n", "requests==2.31\nx\ny\n"},
      {"one package under another spelling", "Foo_Bar==1.0\n", "foo.bar==1.0\n",
       "Foo_Bar==1.0\nbaz\n", "foo.bar==1.0\nbaz\n"},
      {"one package respelled differently on both sides", "Foo_Bar==1.0\n",
       "foo.bar==1.0\n", "FOO--BAR==1.0\n", std::nullopt},
      {"one package added under two spellings", "a\n", "a\nFoo_Bar\n",
       "a\nfoo-bar\n", "a\nFoo_Bar\n"},
      {"both add one package, one with an inline comment", "a\n",
       "a\nfoo>=1.0  # why\n", "a\nfoo >=1.0\n", "a\nfoo>=1.0  # why\n"},
      {"both add one package with different spacing", "a\n", "a\nfoo>=1.0\n",
       "a\nfoo >= 1.0\n", std::nullopt},
      {"ours removes what theirs left", "a\nb\nc\n", "a\nc\n", "a\nb\nc\nd\n",
       "a\nc\nd\n"},
      {"ours removes what theirs changed", "a\nb\n", "a\n", "a\nb==2\n",
       std::nullopt},
      {"an option after the first requirement", "a\n", "a\n-r base.txt\n",
       "a\nb\n", std::nullopt},
      {"options changed on both sides", "-r base.txt\na\n",
       "-r base.txt\n-r dev.txt\na\n", "-r other.txt\na\n", std::nullopt},
      {"blank lines between entries and options",
       "-r a.txt\n\n-r b.txt\nx\n\n\n\ny\n",
       "-r a.txt\n\n-r b.txt\nx\n\n\n\ny\nz\n",
       "-r a.txt\n\n-r b.txt\nx\n\n\n\ny==2\n",
       "-r a.txt\n-r b.txt\n\nx\n\ny==2\nz\n"},
      {"a continued requirement and a marker",
       "six\nfoo==1.0 \\\n    --hash=sha256:abc\n",
       "six\nfoo==1.0 \\\n    --hash=sha256:abc\nbar; python_version<'3.8'\n",
       "six==1.16\nfoo==1.0 \\\n    --hash=sha256:abc\n",
       "six==1.16\nfoo==1.0 \\\n    --hash=sha256:abc\n"
       "bar; python_version<'3.8'\n"},
      {"a direct reference", "a\n", "a\npkg @ https://example.com/pkg.zip\n",
       "a\nb\n", "a\nb\npkg @ https://example.com/pkg.zip\n"},
      {"a local path", "a\n", "a\n./local/path\n", "a\nb\n", std::nullopt},
      {"a bare URL", "a\n", "a\nhttps://example.com/x.zip\n", "a\nb\n",
       std::nullopt},
      {"a name followed by a parenthesis", "a\n", "a\nfoo(1)\n", "a\nb\n",
       std::nullopt},
      {"a continuation on the last line", "a\n", "a\nb \\", "a\nc\n",
       std::nullopt},
      {"a floating comment", "a\nb\n", "a\n# x\n\nb\n", "a\nb\nc\n",
       std::nullopt},
      {"trailing comments", "a\nb\n# end\n", "a\nb\nc\n# end\n",
       "a\nb==1\n# end\n", "a\nb==1\nc\n\n# end\n"},
      {"no final line feed anywhere", "a\nb", "a\nb==1", "a\nb\nc",
       "a\nb==1\nc"},
      {"a CRLF base and sides", "a\r\nb\r\n", "a==1\r\nb\r\n", "a\r\nb==2\r\n",
       "a==1\r\nb==2\r\n"},
      {"mixed line endings", "a\nb\n", "a==1\r\nb\n", "a\nb==2\n",
       std::nullopt},
      {"a lone carriage return", "a\n", "a\rb\n", "a\nc\n", std::nullopt},
      {"a NUL", "a\n", std::string("a\0\n", 3), "a\nc\n", std::nullopt},
      {"three empty files", "", "", "", ""},
  };
  for (const PipCase& c : cases) {
    // An empty want differs from nullopt, so three empty files must merge to an empty text rather
    // than be refused.
    EXPECT_EQ(tryAutoMergeRaw("requirements.txt", c.base, c.ours, c.theirs),
              c.want)
        << c.name;
  }
}

// Both sides insert a package between a comment and the package it
// documents: the merge would write both insertions above the comment, away
// from where the sides put them, so it refuses.
TEST(PipMerge, ACommentStaysWithThePackageItDocuments) {
  // A comment belongs to the package directly below it, so each side's insertion takes over the
  // comment that documented lxml in the base. The packages are not in alphabetical order, so
  // sorting plays no part.
  EXPECT_EQ(TryAutoMerge("requirements.txt",
                         "zope\n# pinned for the old parser\nlxml==4.9\n",
                         "zope\n# pinned for the old parser\nours\nlxml==4.9\n",
                         "zope\n# pinned for the old parser\ntheirs\n"
                         "lxml==4.9\n"),
            std::nullopt);
}

TEST(PipMerge, DispatchNamesIgnoreCase) {
  // Directories and case do not matter, and the part after "requirements" may be joined by a
  // hyphen or an underscore.
  for (const char* path : {"requirements.txt", "Requirements.TXT",
                           "app/requirements-dev.txt", "requirements_ci.txt"}) {
    EXPECT_EQ(ClassifyMergePath(path), FileKind::kPipRequirements) << path;
  }
  // Each name misses one condition: the .txt extension, "requirements" at the start, or a
  // separator before the suffix.
  for (const char* path :
       {"requirements.in", "dev-requirements.txt", "requirementsdev.txt"}) {
    EXPECT_EQ(ClassifyMergePath(path), std::nullopt) << path;
  }
}

TEST(PipValidate, CountsPinsAgainstTheBase) {
  // Foo and foo share one key, so two pins exceed the single one in the base. Pins under different
  // markers have different keys and pass, as do repeats the base already had. In the last row the
  // base is a bare path that cannot be read, so the repeated foo goes unreported.
  struct Case {
    std::string base, merged, want;
  } cases[] = {
      {"foo\n", "foo==1.0\nFoo==2.0\n",
       "pip requirements: duplicate package pin \"foo\""},
      {"foo\n",
       "foo==1.0; python_version < \"3.8\"\nfoo==2.0; python_version >= "
       "\"3.8\"\n",
       ""},
      {"foo\nfoo\n", "foo\nfoo\n", ""},
      {"foo\n", "foo\n./path\n",
       "pip requirements: merged output has invalid requirement syntax"},
      {"./path\n", "foo\nfoo\n", ""},
  };
  for (const Case& c : cases) {
    // Both sides are readable one-package files. This matters for the row with "./path", since bad
    // syntax in the merged text is reported only when both sides can be read.
    Verdict v =
        ValidateMerged("requirements.txt", c.base, "x\n", "y\n", c.merged);
    // An empty want means a valid verdict, so the reason must be empty and ok must be true.
    EXPECT_EQ(v.reason, c.want) << c.merged;
    EXPECT_EQ(v.ok, c.want.empty()) << c.merged;
  }
}

}  // namespace
}  // namespace vn::merge
