/*
 * Checks the glob functions in two ways: against tables of patterns and paths with known answers,
 * and against each other. The one-off Match and Validate serve the tables, while a compiled
 * Pattern is asked repeatedly, from a later segment on, or one segment at a time through its
 * State. The last test has no expected answers of its own: it takes the whole-path Match as the
 * reference and compares Step, Accepts, AcceptsAfter and Dead with it over generated paths.
 */
#include "core/glob/glob.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace vn::glob {
namespace {

TEST(Glob, Matches) {
  struct Case {
    const char* pattern;
    const char* path;
    bool want;
  };
  const Case cases[] = {
      {"*.go", "x.go", true},
      {"*.go", "cmd/x.go", false},
      {"**/*.go", "x.go", true},
      {"**/*.go", "cmd/a/x.go", true},
      {"src/**", "src", true},
      {"src/**", "src/a/b.c", true},
      {"src/**", "srcx/a", false},
      {"a/**/b", "a/b", true},
      {"a/**/b", "a/x/y/b", true},
      {"a/**/b", "a/x/y/c", false},
      {"**", "", true},
      {"**", "any/depth/file", true},
      {"a**b", "axxb", true},
      {"a**b", "ax/xb", false},
      {"?", "a", true},
      {"?", "/", false},
      {"?", "\u00e9", true},
      {"??", "\u00e9", false},
      {"a*b*c", "abxbc", true},
      {"a*b*c", "abxbd", false},
      {"*", ".hidden", true},
      {"*", "", true},
      {"[a-c]x", "bx", true},
      {"[a-c]x", "dx", false},
      {"[!a-c]x", "dx", true},
      {"[^a-c]x", "ax", false},
      {"[!a]", "/", false},
      {"[\u00e0-\u00ff]", "\u00e9", true},
      {"[a-]", "-", true},
      {"[\\]]", "]", true},
      {"\\*", "*", true},
      {"\\*", "x", false},
      {"\\{a\\}", "{a}", true},
      {"{a,b}.txt", "b.txt", true},
      {"{a,b}.txt", "c.txt", false},
      {"x{,y}", "x", true},
      {"{src/**,lib}/*.go", "src/a/b/c.go", true},
      {"{src/**,lib}/*.go", "lib/c.go", true},
      {"{src/**,lib}/*.go", "lib/a/c.go", false},
      {"{a,{b,c}d}", "cd", true},
      {"{}", "", true},
      {"a,b", "a,b", true},
      {"[{]", "{", true},
      {"/acme/**/*.md", "/acme/docs/x.md", true},
      {"/acme/*", "acme/x", false},
      {"a/*", "a/", true},
      {"a/*", "a/b/c", false},
      {"*", "a/b", false},
      {"a/***/b", "a/x/y/b", true},
      {"", "", true},
      {"", "a", false},
  };
  for (const Case& c : cases) {
    auto got = Match(c.pattern, c.path);
    // *got may be read only when there is a result, so a pattern that fails to compile ends the
    // test here.
    ASSERT_TRUE(got.has_value()) << c.pattern;
    EXPECT_EQ(*got, c.want) << c.pattern << " vs " << c.path;
  }
}

TEST(Glob, MalformedPatterns) {
  // In "[]]" the first "]" already closes an empty class. In "{[}]" the "}" is a member of the
  // class, so the brace stays open; the good list below holds the same text with one more "}".
  const char* bad[] = {"[abc", "[]", "[]]", "[!]",  "a\\",
                       "{a,b", "a}", "}{",  "x[a-", "{[}]"};
  for (const char* p : bad) {
    auto v = Validate(p);
    ASSERT_FALSE(v.has_value()) << p;
    EXPECT_TRUE(v.error().Is(kErrBadPattern));
    EXPECT_EQ(v.error().Text(), "syntax error in pattern");
    EXPECT_FALSE(Match(p, "abc").has_value()) << p;
  }
  const char* good[] = {"**/*.pb.go", "{a,b}{c,d}", "a\\\\", "[\\]]", "{[}]}"};
  for (const char* p : good) EXPECT_TRUE(ValidPattern(p)) << p;
}

TEST(Glob, BraceExplosionIsRefused) {
  std::string p;
  // Twelve pairs make 2^12 = 4096 forms, above kMaxAlternatives (1024); the three pairs below make
  // 8.
  for (int i = 0; i < 12; ++i) p += "{a,b}";
  EXPECT_FALSE(ValidPattern(p));
  EXPECT_TRUE(ValidPattern("{a,b}{c,d}{e,f}"));
}

TEST(Glob, LongPatternsAndPaths) {
  // Tens of thousands of segments neither recurse nor build a table of their
  // product.
  std::string many_globstars, deep_path, literal;
  for (int i = 0; i < 20000; ++i) many_globstars += "**/";
  for (int i = 0; i < 3000; ++i) deep_path += "d/";
  for (int i = 0; i < 3000; ++i) literal += i ? "/d" : "d";
  auto p = Pattern::Compile(many_globstars + "x");
  ASSERT_TRUE(p.has_value());
  EXPECT_TRUE(p->Match(deep_path + "x"));
  EXPECT_FALSE(p->Match(deep_path + "y"));
  // literal has 3000 segments and the path 3001, so "*" takes the final "x", and literal alone, on
  // the next line, is one short. The value_or default is the wrong answer each time, so a compile
  // error fails the check too.
  EXPECT_TRUE(Match(literal + "/*", deep_path + "x").value_or(false));
  EXPECT_FALSE(Match(literal, deep_path + "x").value_or(true));
  // The "**" has to take 2997 of the 3000 "d" segments, leaving one each for the first "d", the
  // later "d" and the "*".
  EXPECT_TRUE(Match("d/**/d/*/x", deep_path + "x").value_or(false));
}

TEST(Glob, DeepBracesAreRefused) {
  // 64 levels are expanded; one more, or the tens of thousands of a hostile
  // pattern, fail before any expansion.
  auto nested = [](int n) { return std::string(n, '{') + std::string(n, '}'); };
  // Every level holds a single empty alternative, so the pattern has just one form and only the
  // depth limit can refuse it.
  EXPECT_TRUE(ValidPattern(nested(kMaxBraceDepth)));
  for (int n : {kMaxBraceDepth + 1, 30000}) {
    auto v = Validate(nested(n));
    ASSERT_FALSE(v.has_value()) << n;
    EXPECT_TRUE(v.error().Is(kErrBadPattern));
    EXPECT_EQ(v.error().Text(),
              "syntax error in pattern: braces nested deeper than 64");
    EXPECT_FALSE(Match(nested(n), "").has_value());
  }
}

TEST(Glob, CompiledPatternMatchesRepeatedly) {
  auto p = Pattern::Compile("src/**/test_*.{cc,h}");
  ASSERT_TRUE(p.has_value());
  EXPECT_TRUE(p->Match("src/a/test_x.cc"));
  EXPECT_TRUE(p->Match("src/test_y.h"));
  EXPECT_FALSE(p->Match("src/a/x.cc"));
  EXPECT_EQ(p->text(), "src/**/test_*.{cc,h}");
  EXPECT_TRUE(HasMeta("a/{b}"));
  EXPECT_FALSE(HasMeta("a/b.txt"));
}

// A path split once is matched from a later segment on, as the rules of a
// nested ignore file see the path below their folder.
TEST(Glob, SplitPathMatchesFromASegment) {
  const SplitPath path("web/src/gen/a.pb.go");
  struct Case {
    std::string pattern;
    size_t from;
    bool want;
  };
  // The segments are web (0), src (1), gen (2) and a.pb.go (3). Starting at 4 leaves none, which
  // "**" accepts and "*" does not, as it needs a segment; starting past the end, at 5, is allowed
  // and does not match here.
  const Case cases[] = {
      {"**/*.pb.go", 0, true},
      {"src/gen/*.go", 1, true},
      {"src/gen/*.go", 0, false},
      {"gen/a.pb.go", 2, true},
      {"a.pb.go", 3, true},
      {"**", 4, true},
      {"*", 4, false},
      {"a.pb.go", 5, false},
  };
  for (const Case& c : cases) {
    auto p = Pattern::Compile(c.pattern);
    ASSERT_TRUE(p.has_value()) << c.pattern;
    EXPECT_EQ(p->Match(path, c.from), c.want) << c.pattern << " " << c.from;
  }
}

// A path read one segment at a time answers as the whole-path match does, at
// every length, for every path of up to four segments over a small alphabet
// (the empty segment included).
TEST(Glob, SegmentBySegmentAgreesWithTheWholeMatch) {
  const char* patterns[] = {"**",         "a",       "*",
                            "**/a",       "a/**",    "a/**/b",
                            "**/**/b",    "**/a/**", "a*/**/*b",
                            "{a,**/b}/c", "?/**/**", "a/**/**/b/**",
                            "[ab]/*/**",  "**/\\*"};
  const std::string names[] = {"a", "b", "ab", "", "c"};
  std::vector<std::string> paths = {""};
  // The list grows while it is read: each path of up to three segments is extended by the five
  // names. That gives 1 + 5 + 25 + 125 + 625 = 781 paths, so the bound of 800 cuts nothing off.
  for (size_t n = 0; n < paths.size() && paths.size() < 800; ++n) {
    if (std::count(paths[n].begin(), paths[n].end(), '/') >= 3) continue;
    for (const std::string& name : names) {
      // The test is on n, not on an empty path: the "" at index 0 is only a seed, while the ""
      // added from names is a real empty segment and extends to "/a".
      paths.push_back(n == 0 ? name : paths[n] + "/" + name);
    }
  }
  for (const char* text : patterns) {
    auto p = Pattern::Compile(text);
    ASSERT_TRUE(p.has_value()) << text;
    for (const std::string& path : paths) {
      const SplitPath split(path);
      Pattern::State s = p->Start();
      // Splits the path independently of SplitPath, starting with one empty segment so that ""
      // gives one and "a/" gives two.
      std::vector<std::string> segs = {""};
      for (char c : path) {
        if (c == '/') {
          segs.emplace_back();
        } else {
          segs.back() += c;
        }
      }
      ASSERT_EQ(segs.size(), split.size());
      std::string prefix;
      for (size_t i = 0; i < split.size(); ++i) {
        prefix += (i == 0 ? "" : "/") + segs[i];
        // Both sides start from the state before segment i, so this check must come before s moves
        // on.
        EXPECT_EQ(p->AcceptsAfter(s, split, i),
                  p->Accepts(p->Step(s, split, i)))
            << text << " " << path << " " << i;
        s = p->Step(s, split, i);
        EXPECT_EQ(p->Accepts(s), p->Match(prefix)) << text << " " << prefix;
        // Only one direction is checked: a dead state must not match after a further segment, but
        // a live state promises nothing.
        if (Pattern::Dead(s)) {
          EXPECT_FALSE(p->Match(prefix + "/a")) << text << " " << prefix;
        }
      }
    }
  }
}

}  // namespace
}  // namespace vn::glob
