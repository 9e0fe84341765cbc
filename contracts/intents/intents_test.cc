/*
 * Runs each intent function on fixed inputs and compares whole results, error texts included. The
 * pure parsers and matchers are driven by tables, one row per rule or edge, while the two finders
 * share one set of intents and changesets in which entries differ in the reason they are reported
 * or left out. Time enters as a fixed instant passed in by the test, so expiry does not depend on
 * the clock. Rows and expected strings pin exact wording, so changing a message in the
 * implementation means changing it here too.
 */
#include "contracts/intents/intents.h"

#include <gtest/gtest.h>

#include <chrono>

namespace vn::intents {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;
using V = std::vector<std::string>;

// Whole seconds since the Unix epoch give the tests a settable "now".
encoding::Time At(int64_t unix) { return encoding::Time::Unix(unix); }

TEST(NormalizePatternTest, Table) {
  struct Case {
    std::string in;
    std::string want;  // the normal form, or the error text
    bool ok;
  };
  const Case cases[] = {
      {"  /acme/app/src/ ", "/acme/app/src/**", true},
      {"/acme//app///x", "/acme/app/x", true},
      {"/acme/app/**/", "/acme/app/**", true},
      {"/acme/app/x\n", "/acme/app/x", true},
      {"/acme/app/*.{go,ts}", "/acme/app/*.{go,ts}", true},
      {"/", "intent pattern cannot target root '/'", false},
      {"//", "intent pattern cannot target root '/'", false},
      {" / ", "intent pattern cannot target root '/'", false},
      {"", "intent pattern cannot be empty", false},
      {"\t ", "intent pattern cannot be empty", false},
      {"acme/app", "intent pattern \"acme/app\" must start with '/'", false},
      {"/acme/./x",
       "intent pattern \"/acme/./x\" cannot contain '.' or '..' traversal "
       "segments",
       false},
      {" /acme/../x",
       "intent pattern \" /acme/../x\" cannot contain '.' or '..' traversal "
       "segments",
       false},
      {"/acme/a\tb", "intent pattern cannot contain control characters", false},
      {"/acme/\xc2\x85x", "intent pattern cannot contain control characters",
       false},
      {"/acme/\xff", "intent pattern must be valid UTF-8", false},
      {"/acme\\x", "intent pattern cannot contain backslashes", false},
      {"!/acme/x", "intent pattern negation ('!') is not supported", false},
      {"/acme/[ab", "invalid glob syntax in intent pattern \"/acme/[ab\"",
       false},
      {"/acme/{a,b", "invalid glob syntax in intent pattern \"/acme/{a,b\"",
       false},
  };
  for (const Case& c : cases) {
    auto got = NormalizePattern(c.in);
    if (c.ok) {
      // A wrong outcome has to end the test here, because the next line dereferences the result.
      // The streamed error text is evaluated only when the assertion fails.
      ASSERT_TRUE(got) << c.in << ": " << got.error().Text();
      EXPECT_EQ(*got, c.want) << c.in;
    } else {
      ASSERT_FALSE(got) << c.in << " gave " << *got;
      EXPECT_EQ(got.error().Text(), c.want) << c.in;
    }
  }
}

TEST(SlicePatternTest, PrefixAndBounds) {
  // The prefix drops the whole segment that holds a glob: "*.go" goes entirely, and nothing is cut
  // in the middle of a name.
  EXPECT_EQ(StaticPrefix("/acme/app/src/*.go"), "/acme/app/src");
  EXPECT_EQ(StaticPrefix("/*/x"), "");
  EXPECT_EQ(StaticPrefix("/acme/app"), "/acme/app");

  const V inc = {"/acme/app"};
  EXPECT_EQ(ValidateSlicePattern("/acme/app/src/**", inc).value(),
            "/acme/app/src/**");
  // Included paths need not be in normal form: "acme/app/" lacks the leading slash and has a
  // trailing one, yet still admits the pattern. The entry before it does not cover the pattern,
  // and does not make the call fail either.
  EXPECT_EQ(
      ValidateSlicePattern("/acme/app/src/**", {"bad/../../x", "acme/app/"})
          .value(),
      "/acme/app/src/**");
  EXPECT_EQ(ValidateSlicePattern("/acme/other/**", inc).error().Text(),
            "intent pattern \"/acme/other/**\" prefix \"/acme/other\" is "
            "outside slice included paths");
  // A glob in the first segment leaves an empty prefix, which cannot be placed inside any included
  // path, so this case has its own message.
  EXPECT_EQ(ValidateSlicePattern("/*/app", inc).error().Text(),
            "intent pattern \"/*/app\" must have a non-glob path prefix within "
            "the slice");
  // With no included paths the prefix must name two segments: "/acme" has one and fails,
  // "/acme/app/x" below has enough. Only the start of the message is compared, so the wording
  // after the colon is free to change.
  auto bounds = ValidateSlicePattern("/acme/**", {});
  ASSERT_FALSE(bounds);
  EXPECT_TRUE(bounds.error().Text().starts_with(
      "intent pattern \"/acme/**\" prefix \"/acme\" is outside slice bounds: "))
      << bounds.error().Text();
  EXPECT_EQ(ValidateSlicePattern("/acme/app/x", {}).value(), "/acme/app/x");
}

TEST(DurationTest, ParseTable) {
  struct Case {
    std::string in;
    std::chrono::nanoseconds want;
    std::string err;  // empty when it parses
  };
  // The limit itself is allowed: "7d" and "168h" pass, while "7d1s" is one second over. "1d12h"
  // adds 24 and 12 hours to give 36. A sign or zero is judged differently by form: "0s" and "-1h"
  // parse and then fail as not positive, but "0d" and "-1d" are invalid day counts. The
  // twenty-digit count does not fit in 64 bits and is reported as an overflow, not as exceeding
  // the maximum.
  const Case cases[] = {
      {"2h", hours(2), ""},
      {" 90s ", seconds(90), ""},
      {"1500ms", milliseconds(1500), ""},
      {"1d12h", hours(36), ""},
      {"+1d", hours(24), ""},
      {"7d", hours(168), ""},
      {"168h", hours(168), ""},
      {"7d1s", {}, "intent duration \"7d1s\" exceeds maximum 7d"},
      {"8d", {}, "intent duration \"8d\" exceeds maximum 7d"},
      {"0s", {}, "intent duration \"0s\" must be positive"},
      {"-1h", {}, "intent duration \"-1h\" must be positive"},
      {"1.5d", {}, "invalid duration \"1.5d\""},
      {"d", {}, "invalid duration \"d\""},
      {"0d", {}, "invalid duration \"0d\""},
      {"-1d", {}, "invalid duration \"-1d\""},
      {"1dx", {}, "invalid duration \"1dx\""},
      {"1d-1h", {}, "invalid duration \"1d-1h\""},
      {"99999999999999999999d",
       {},
       "duration \"99999999999999999999d\" overflows"},
      {"", {}, "duration cannot be empty"},
      {"  ", {}, "duration cannot be empty"},
  };
  for (const Case& c : cases) {
    auto got = ParseDuration(c.in);
    if (c.err.empty()) {
      ASSERT_TRUE(got) << c.in << ": " << got.error().Text();
      EXPECT_EQ(*got, c.want) << c.in;
    } else {
      ASSERT_FALSE(got) << c.in;
      EXPECT_EQ(got.error().Text(), c.err);
    }
  }
  // The standard parser's own complaint is carried along.
  auto bad = ParseDuration("soon");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().Text().starts_with("invalid duration \"soon\": "));
}

TEST(DurationTest, FormatRemainingTable) {
  struct Case {
    std::chrono::nanoseconds in;
    std::string want;
  };
  // Below a minute the text rounds up, so 400ms still shows "1s" and 59.6s shows "60s". From there
  // it rounds to the nearest minute: 89s gives "1m", 90s gives "2m". The rounding carries upwards,
  // so 47h59m50s becomes 48h and prints "2d". Once days are shown the minutes are dropped, which
  // makes 24h30m "1d".
  const Case cases[] = {
      {seconds(0), "expired"},
      {-seconds(5), "expired"},
      {milliseconds(400), "1s"},
      {milliseconds(1500), "2s"},
      {milliseconds(59600), "60s"},
      {seconds(90), "2m"},
      {seconds(89), "1m"},
      {hours(1), "1h"},
      {minutes(61), "1h1m"},
      {minutes(90), "1h30m"},
      {hours(24) + minutes(30), "1d"},
      {hours(25), "1d1h"},
      {hours(47) + minutes(59) + seconds(50), "2d"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatRemaining(c.in), c.want);
}

TEST(MatchTest, PathsTable) {
  struct Case {
    std::string pattern, path;
    bool want;
  };
  const Case cases[] = {
      {"/acme/app", "/acme/app", true},
      {"/acme/app", "/acme/app/", true},
      {"/acme/app", "/acme/app/x/y", true},
      {"/acme/app", "/acme/apple", false},
      {"/acme/*.go", "/acme/a.go", true},
      {"/acme/*.go", "/acme/sub/a.go", false},
      {"/acme/**", "/acme/sub/deep/a.go", true},
      {"/acme/**/*.go", "/acme/a.go", true},
      {"/acme/**/*.go", "/acme/x/y/a.go", true},
      {"/acme/**/*.go", "/acme/x/y/a.ts", false},
      {"/acme/{web,api}/**", "/acme/api/x", true},
      {"/acme/{web,api}/**", "/acme/cli/x", false},
      {"/acme/[ab]?.txt", "/acme/b1.txt", true},
      {"/acme/[!ab]?.txt", "/acme/b1.txt", false},
      {"/acme/[ab", "/acme/[ab", false},  // a stored pattern that never parses
      {"", "/acme", false},
      {"/acme", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MatchesPath(c.pattern, c.path), c.want)
        << c.pattern << " ~ " << c.path;
  }
  // "/a/z" is given twice and returned once, and the result is sorted, not in input order.
  EXPECT_EQ(OverlappingPaths("/a/**", {"/a/z", "/b/x", "/a/b", "/a/z", ""}),
            (V{"/a/b", "/a/z"}));
  EXPECT_TRUE(OverlappingPaths("", {"/a"}).empty());
}

TEST(MatchTest, PatternsOverlapTable) {
  struct Case {
    std::string a, b;
    bool want;
  };
  const Case cases[] = {
      {"/a/b", "/a/b/c", true},
      {"/a/b/c", "/a/b", true},
      {"/a/b", "/a/bc", false},
      {"/x/**", "/y/**", false},
      {"/a/*", "/a/b", true},
      {"/a/*", "/a/b/c", false},
      {"/a/**/z", "/a/b/**", true},
      {"/a/**", "/a", true},
      {"/a/**/x/**/y", "/a/q/x/r/s/y", true},
      {"/a/**/x/**/y", "/a/q/r/s/y.*", false},
      {"/a/**/x/**/y", "/a/q/r/s/y", true},  // a plain path covers below it
      {"/a/{b,c}/**", "/a/c/d", true},
      {"/a/{b,{c,d}}/x", "/a/d/x", true},
      {"/a/{b,c}/x", "/a/d/x", false},
      {"/a/[ab]*", "/a/[bc]x", true},
      {"/a/[ab]", "/a/[cd]", false},
      {"/a/[!a]", "/a/a", false},
      {"/a/[!a]", "/a/b", true},
      {"/a/*.go", "/a/x.ts", false},
      {"/a/*.go", "/a/x*", true},
      {"/a/?", "/a/xy", false},
      {"/a/a*b*c", "/a/*c", true},
      {"/a/[ab", "/a/[ab", true},  // odd text compares as literal bytes
      {"/a/[ab", "/a/[abc", false},
      {"", "/a", false},
  };
  for (const Case& c : cases) {
    // Overlap has no direction, so every row is tried both ways round; a rule that handles a plain
    // path or a brace group on one side only would fail here.
    EXPECT_EQ(PatternsOverlap(c.a, c.b), c.want) << c.a << " ~ " << c.b;
    EXPECT_EQ(PatternsOverlap(c.b, c.a), c.want) << c.b << " ~ " << c.a;
  }
}

// Brace expansion stops once 32 variants exist: alternatives past the limit
// take no part in the overlap test, those up to it do.
TEST(MatchTest, BraceLimit) {
  // Builds one brace group with n choices: alternatives(3) is "/a/{b0,b1,b2}/x".
  auto alternatives = [](int n) {
    std::string s = "/a/{";
    for (int i = 0; i < n; i++) s += (i ? ",b" : "b") + std::to_string(i);
    return s + "}/x";
  };
  // Counting starts at b0, so b31 is the 32nd variant and just fits; b35 in the next check is the
  // 36th and is lost.
  EXPECT_TRUE(PatternsOverlap(alternatives(32), "/a/b31/x"));
  EXPECT_FALSE(PatternsOverlap(alternatives(40), "/a/b35/x"));
  EXPECT_TRUE(PatternsOverlap(alternatives(40), "/a/b0/x"));
  // Nested groups that multiply past the limit end in time; the braces left
  // in the cut-off variants compare as literal characters.
  std::string big = "/a/";
  // Twelve groups of two would make 4096 variants, but five groups already make 32. A variant
  // starting "ppppp" therefore exists, with braces after it that the trailing "*" can absorb, but
  // no variant consists of twelve letters p.
  for (int i = 0; i < 12; i++) big += "{p,q}";
  EXPECT_FALSE(PatternsOverlap(big, "/a/pppppppppppp"));
  EXPECT_TRUE(PatternsOverlap(big, "/a/ppppp*"));
  // Long runs of wildcards are answered by the memoised tests.
  std::string stars = "/a";
  // One side must end in "z" and the other in "y", so the answer is no, but a search without
  // memory would first try a huge number of ways to share segments among the 200 "**".
  for (int i = 0; i < 200; i++) stars += "/**";
  EXPECT_FALSE(PatternsOverlap(stars + "/z", "/a/b/**/y"));
  EXPECT_TRUE(PatternsOverlap("/a/" + std::string(5000, '*') + "z",
                              "/a/" + std::string(5000, 'y') + "z"));
}

TEST(FindOverlapsTest, PathsIntentsAndChangesets) {
  const encoding::Time now = At(1000000);
  // All but the last pattern cover "/a/b", so each of the others is silenced, if at all, by its
  // own reason: the caller's own subject, an attached changeset that is excluded, or an expiry.
  // I-expired ends exactly at now, which already counts as expired. I-forever has a zero time and
  // stays active.
  std::vector<ActiveIntent> intents = {
      {"I-own", "", "/a/**", "", "me", "Me", "", now.Add(hours(1))},
      {"I-excluded", "", "/a/**", "", "u2", "User2", "cs-mine",
       now.Add(hours(1))},
      {"I-expired", "", "/a/**", "", "u3", "User3", "", now},
      {"I-forever", "", "/a/b", "note", "u4", "  ", "", encoding::Time()},
      {"I-other", "", "/z/**", "", "u5", "User5", "", now.Add(hours(1))},
  };
  // "/a/b/c" in cs-sub lies below the changed path "/a/b", which is not enough for the exact
  // comparison of changed paths but is enough for the pattern check further down.
  std::vector<OpenChangeset> changesets = {
      {"cs-mine", "mine", "me", {"/a/b"}},
      {"cs-folder", "folder", "u6", {"/a/b"}},
      {"cs-sub", "sub", "u7", {"/a/b/c"}},
  };
  // Excluding cs-mine silences both that changeset and the intent attached to it.
  OverlapOptions opts{"me", "", {"cs-mine"}, now};
  auto got =
      FindPathOverlaps({"/a/b", "/a/b", "/a/a"}, intents, changesets, opts);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].kind, "intent");
  EXPECT_EQ(got[0].id, "I-forever");
  // The creator name is only blanks, so the owner falls back to the subject id.
  EXPECT_EQ(got[0].owner, "u4");
  EXPECT_EQ(got[0].matched_paths, V{"/a/b"});
  EXPECT_EQ(got[1].kind, "changeset");
  EXPECT_EQ(got[1].id, "cs-folder");
  EXPECT_EQ(got[1].owner, "u6");
  EXPECT_EQ(got[1].message, "folder");
  EXPECT_TRUE(got[1].expires_at.IsZero());
  EXPECT_TRUE(FindPathOverlaps({}, intents, changesets, opts).empty());

  // Without a subject the caller's own intents count like anyone's; a zero
  // "now" never expires anything.
  OverlapOptions anon;
  auto all = FindPathOverlaps({"/a/x", "/a/b"}, intents, {}, anon);
  // I-own, I-excluded, I-expired and I-forever now all count; I-other stays out because its
  // pattern lies elsewhere.
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0].matched_paths, (V{"/a/b", "/a/x"}));

  auto pat = FindPatternOverlaps("/a/b/", intents, changesets, opts);
  ASSERT_TRUE(pat);
  ASSERT_EQ(pat->size(), 3u);
  EXPECT_EQ((*pat)[0].id, "I-forever");
  EXPECT_EQ((*pat)[0].conflict_pattern, "/a/b/**");
  // Two patterns were compared, so an intent has no concrete path to list; a changeset lists those
  // of its affected paths that the pattern matches.
  EXPECT_TRUE((*pat)[0].matched_paths.empty());
  EXPECT_EQ((*pat)[1].id, "cs-folder");
  EXPECT_EQ((*pat)[2].id, "cs-sub");
  EXPECT_EQ((*pat)[2].matched_paths, V{"/a/b/c"});
  EXPECT_FALSE(FindPatternOverlaps("a/b", intents, changesets, opts));
}

TEST(FindOverlapsTest, WarningLines) {
  const encoding::Time now = At(5000);
  OverlapWarning w{"intent",         "I1", "user1",
                   "/a/**",          "",   now.Add(minutes(90)),
                   {"/a/x", "/a/y"}, ""};
  EXPECT_EQ(FormatWarningLine(w, now),
            "warning: 2 paths (/a/x, /a/y) overlap active intent I1 by user1 "
            "(1h30m left, /a/**)");
  // One path takes the singular, a blank owner prints as "unknown", and quotes inside the message
  // are escaped.
  w.matched_paths = {"/a/x"};
  w.message = "refactor \"billing\"";
  w.owner = " ";
  EXPECT_EQ(FormatWarningLine(w, now),
            "warning: 1 path (/a/x) overlap active intent I1 by unknown (1h30m "
            "left, /a/**): \"refactor \\\"billing\\\"\"");
  // Two paths are named and the rest counted, so three give "+1 more". With neither expiry nor
  // pattern the whole parenthesis disappears.
  w.matched_paths = {"/1", "/2", "/3"};
  w.message.clear();
  w.expires_at = encoding::Time();
  w.pattern.clear();
  EXPECT_EQ(FormatWarningLine(w, now),
            "warning: 3 paths (/1, /2, +1 more) overlap active intent I1 by "
            "unknown");
  w.matched_paths.clear();
  w.conflict_pattern = "/a/b/**";
  EXPECT_EQ(FormatWarningLine(w, now),
            "warning: pattern /a/b/** overlap active intent I1 by unknown");
  // The pattern and expiry are set here to show that the changeset form prints neither.
  OverlapWarning cs{"changeset", "0123456789",      "bob",    "/ignored",
                    "fix",       now.Add(hours(1)), {"/a/x"}, ""};
  EXPECT_EQ(FormatWarningLine(cs, now),
            "warning: 1 path (/a/x) overlap open changeset 0123456789 by bob: "
            "\"fix\"");
  // With no matched paths and no tested pattern, the line falls back to the bare word "paths".
  cs.message = "";
  cs.matched_paths.clear();
  EXPECT_EQ(FormatWarningLine(cs, now),
            "warning: paths overlap open changeset 0123456789 by bob");
}

}  // namespace
}  // namespace vn::intents
