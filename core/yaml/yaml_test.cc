/*
 * Checks the tree that Parse builds, the records that Unmarshal fills from it, and the limits that
 * stop alias expansion. Most cases compare the full error text, line numbers included, because
 * callers tell errors apart by text. Inner and Outer are sample records for decoding, and Deep is
 * a target that walks every node, so that the limits of the decoder are put to work. The limit
 * tests sit on both sides of each boundary, and the last test runs Parse and CloneWithoutAliases
 * over YAML files of the host.
 */
#include "core/yaml/yaml.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "core/yaml/decode.h"
#include "testing/testutil/cpu_time.h"

namespace vn::yaml {
namespace {

const Node* Root(const NodePtr& doc) { return Content(doc.get()); }

// Near misses stand beside the accepted forms: "0o19" has a digit that is not octal, "nULL" and
// "tRUE" mix case in a way the schema does not list, and yes, no, on and off are plain strings.
TEST(ResolveTest, CoreSchemaScalars) {
  struct Case {
    std::string text;
    std::string_view tag;
  } cases[] = {
      {"", kNullTag},       {"~", kNullTag},      {"null", kNullTag},
      {"Null", kNullTag},   {"NULL", kNullTag},   {"nULL", kStrTag},
      {"true", kBoolTag},   {"True", kBoolTag},   {"TRUE", kBoolTag},
      {"false", kBoolTag},  {"False", kBoolTag},  {"FALSE", kBoolTag},
      {"yes", kStrTag},     {"no", kStrTag},      {"on", kStrTag},
      {"off", kStrTag},     {"y", kStrTag},       {"tRUE", kStrTag},
      {"0", kIntTag},       {"-19", kIntTag},     {"+12", kIntTag},
      {"007", kIntTag},     {"0o14", kIntTag},    {"0o19", kStrTag},
      {"0x1aF", kIntTag},   {"0xg", kStrTag},     {"1_000", kStrTag},
      {"0b101", kStrTag},   {"1.5", kFloatTag},   {"-.5", kFloatTag},
      {"1.", kFloatTag},    {"1e3", kFloatTag},   {"6.8523e+5", kFloatTag},
      {"1e", kStrTag},      {".", kStrTag},       {".inf", kFloatTag},
      {"-.Inf", kFloatTag}, {"+.INF", kFloatTag}, {".NaN", kFloatTag},
      {"-.nan", kStrTag},   {"12:30", kStrTag},   {"2024-01-02", kStrTag},
      {"0x", kStrTag},      {"push", kStrTag},
  };
  // The quotes in the message keep the empty text visible in a failure.
  for (const Case& c : cases)
    EXPECT_EQ(ResolvePlainTag(c.text), c.tag) << "'" << c.text << "'";
}

TEST(ParseTest, TreeShape) {
  auto doc = Parse(
      "# comment\n"
      "a: &x [1, 'two', \"3\"]\n"
      "b: *x\n"
      "c: |\n"
      "  lit\n"
      "d: !!str 12\n"
      "e: !local v\n"
      "---\n"
      "second: [\n");  // never read: only the first document counts
  ASSERT_TRUE(doc) << doc.error().Text();
  EXPECT_EQ((*doc)->kind, Kind::kDocument);
  const Node* root = Root(*doc);
  ASSERT_EQ(root->kind, Kind::kMapping);
  // Five keys and five values alternate, so the value of the key at position i (from zero) is
  // child 2i + 1: a is 1, b is 3, e is 9.
  ASSERT_EQ(root->children.size(), 10u);
  EXPECT_EQ(root->line, 2);
  const Node* a = root->children[1];
  EXPECT_EQ(a->kind, Kind::kSequence);
  EXPECT_EQ(a->style, Style::kFlow);
  EXPECT_EQ(a->anchor, "x");
  EXPECT_EQ(a->line, 2);
  EXPECT_EQ(a->column, 4);  // where its anchor starts
  EXPECT_EQ(a->children[0]->tag, kIntTag);
  EXPECT_EQ(a->children[1]->tag, kStrTag);
  EXPECT_EQ(a->children[1]->style, Style::kSingleQuoted);
  EXPECT_EQ(a->children[2]->tag, kStrTag);
  const Node* b = root->children[3];
  EXPECT_EQ(b->kind, Kind::kAlias);
  // Compares pointers: an alias refers to the very node that declared the anchor, not to a copy.
  EXPECT_EQ(b->alias, a);
  EXPECT_EQ(root->children[5]->style, Style::kLiteral);
  // A literal block keeps its final line break.
  EXPECT_EQ(root->children[5]->value, "lit\n");
  // The explicit tag wins over the form of the text, which alone would give !!int.
  EXPECT_EQ(root->children[7]->tag, kStrTag);
  EXPECT_EQ(root->children[9]->tag, "!local");
}

// Texts are compared in full, so both the wording and the computed line are fixed here.
TEST(ParseTest, Failures) {
  struct Case {
    std::string text;
    std::string want;
  } cases[] = {
      {"a: b\n  c: d\n",
       "yaml: line 2: mapping values are not allowed in this context"},
      {"a: [1, 2\n", "yaml: line 2: did not find expected ',' or ']'"},
      {"a: *nope\n", "yaml: line 1: unknown anchor 'nope' referenced"},
      {"\t- a\n", "yaml: line 1: found character that cannot start any token"},
      // Reader errors name the line of the offending byte.
      {"a: 1\nb: 2\nc: \xff\n", "yaml: line 3: invalid leading UTF-8 octet"},
      {"a: 1\n\n\nb: \x01\n", "yaml: line 4: control characters are not allowed"},
  };
  for (const Case& c : cases) {
    auto doc = Parse(c.text);
    ASSERT_FALSE(doc) << c.text;
    EXPECT_EQ(doc.error().Text(), c.want);
  }
  // A text with only a comment is no error; it holds no document.
  auto empty = Parse("# only a comment\n");
  ASSERT_TRUE(empty);
  EXPECT_EQ((*empty)->kind, Kind::kNone);
}

TEST(ParseTest, DeepNestingIsRefusedNotCrashed) {
  // The brackets are never closed, but the depth check stops at the 513th, long before the end of
  // the text could be reported.
  std::string deep(100000, '[');
  auto doc = Parse(deep);
  ASSERT_FALSE(doc);
  EXPECT_NE(doc.error().Text().find("exceeded max depth of 512"),
            std::string::npos);
}

// The name given to the record is the one that appears in errors, as in "not found in type
// test.inner". The optional flag lets a test tell false from not set.
struct Inner {
  std::string name;
  std::optional<bool> flag;
  static const Record<Inner>& YamlRecord() {
    static const Record<Inner> r{
        "test.inner", {F("name", &Inner::name), F("flag", &Inner::flag)}};
    return r;
  }
};

// Has one member of each shape the tests decode: number, list, map, nested records, float and an
// undecoded node.
struct Outer {
  int version = 0;
  std::vector<std::string> list;
  std::map<std::string, std::string> env;
  std::vector<Inner> items;
  double ratio = 0;
  NodePtr raw;
  static const Record<Outer>& YamlRecord() {
    static const Record<Outer> r{
        "test.outer",
        {F("version", &Outer::version), F("list", &Outer::list),
         F("env", &Outer::env), F("items", &Outer::items),
         F("ratio", &Outer::ratio), F("raw", &Outer::raw)}};
    return r;
  }
};

// Covers the conversions that succeed: a hex integer, numbers and booleans taken as text, an alias
// to a whole record, and nulls.
TEST(DecodeTest, FillsRecords) {
  Outer o;
  auto st = Unmarshal(
      "version: 0x10\n"
      "list: [a, 2, true]\n"
      "env: {A: x, B: ~}\n"
      "items:\n"
      "  - &i {name: n1, flag: TRUE}\n"
      "  - *i\n"
      "  - {name: n3, flag: null}\n"
      "ratio: 2\n"
      "raw: {anything: [goes]}\n",
      o);
  ASSERT_TRUE(st) << st.error().Text();
  EXPECT_EQ(o.version, 16);
  // String items keep the text as written, whatever tag it would resolve to.
  EXPECT_EQ(o.list, (std::vector<std::string>{"a", "2", "true"}));
  EXPECT_EQ(o.env.at("A"), "x");
  // A null decodes into a string as empty text, yet the key is still present.
  EXPECT_EQ(o.env.at("B"), "");
  ASSERT_EQ(o.items.size(), 3u);
  // The second item is only an alias, and it fills a record of its own from the anchored mapping.
  EXPECT_EQ(o.items[1].name, "n1");
  EXPECT_EQ(o.items[1].flag, std::optional<bool>(true));
  EXPECT_FALSE(o.items[2].flag.has_value());
  // An integer is accepted where a float is wanted; the reverse, 1.5 into an int, is refused in
  // CollectsProblems.
  EXPECT_EQ(o.ratio, 2.0);
  ASSERT_NE(o.raw, nullptr);
  EXPECT_EQ(o.raw->kind, Kind::kMapping);
  // The raw node keeps its line in the source text, and its handle keeps the parsed tree alive
  // after Unmarshal has returned.
  EXPECT_EQ(o.raw->line, 9);
}

TEST(DecodeTest, CollectsProblems) {
  struct Case {
    std::string text;
    std::string want;
  } cases[] = {
      {"version: 1\nverison: 2\n",
       "yaml: unmarshal errors:\n  line 2: field verison not found in type "
       "test.outer"},
      {"version: abc\n",
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `abc` into "
       "int"},
      {"version: 1.5\n",
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!float `1.5` into "
       "int"},
      {"version: 99999999999\n",
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!int `9999999...` "
       "into int"},
      {"list: push\n",
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `push` into "
       "[]string"},
      {"items:\n  - {flag: yes}\n",
       "yaml: unmarshal errors:\n  line 2: cannot unmarshal !!str `yes` into "
       "bool"},
      {"env: [a]\n",
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!seq into "
       "map[string]string"},
      {"version: 1\nlist: []\nversion: 2\n",
       "yaml: unmarshal errors:\n  line 3: mapping key \"version\" already "
       "defined at line 1"},
      {"items:\n  - name: a\n    bogus: 1\n    name: b\nratio: x\n",
       "yaml: unmarshal errors:\n  line 3: field bogus not found in type "
       "test.inner\n"
       "  line 4: mapping key \"name\" already defined at line 2\n"
       "  line 5: cannot unmarshal !!str `x` into float64"},
      {"- 1\n",
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!seq into "
       "test.outer"},
  };
  for (const Case& c : cases) {
    // A new record for each case, so nothing decoded earlier can carry over.
    Outer o;
    auto st = Unmarshal(c.text, o);
    ASSERT_FALSE(st) << c.text;
    EXPECT_EQ(st.error().Text(), c.want);
  }
  // No document at all is reported as EOF, while "---" opens a document whose content is null, and
  // that succeeds.
  Outer o;
  auto eof = Unmarshal("", o);
  ASSERT_FALSE(eof);
  EXPECT_EQ(eof.error().Text(), "EOF");
  EXPECT_TRUE(eof.error().Is(kErrEOF));
  EXPECT_TRUE(
      Unmarshal("---\n", o));  // a document without content decodes nothing
}

// A document of n aliases of a list of ten, ten times over, per level.
std::string Bomb(int levels) {
  // Each level adds one line of text but multiplies the expanded leaves by ten: a0 has 10, a1
  // stands for 100.
  std::string s = "a0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
  for (int i = 1; i <= levels; i++) {
    s += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [";
    for (int j = 0; j < 10; j++)
      s += (j ? ", *a" : "*a") + std::to_string(i - 1);
    s += "]\n";
  }
  return s;
}

// Follows every node of a tree under the decoder's limits.
struct Deep {
  // Reports each node with Visit before going below it, so a limit stops the walk before more work
  // is done.
  static Status Walk(Decoder& d, const Node* n) {
    VN_CHECK_OK(d.Visit(n));
    if (n->kind == Kind::kAlias) {
      // Both guards need names: an unnamed temporary would be destroyed at the end of its
      // statement, before the recursive call.
      Decoder::Deeper deeper(d);
      Decoder::ThroughAlias through(d);
      return Walk(d, n->alias);
    }
    Decoder::Deeper deeper(d);
    for (const Node* c : n->children) VN_CHECK_OK(Walk(d, c));
    return Ok();
  }
  // Starts with the children; the node handed in gets no Visit here.
  static Status DecodeYaml(Decoder& d, const Node& n, Deep&) {
    Decoder::Deeper deeper(d);
    for (const Node* c : n.children) VN_CHECK_OK(Walk(d, c));
    return Ok();
  }
};

TEST(LimitsTest, AliasBombAndSelfReference) {
  // CPU time of this thread, so a busy machine does not make the time check fail.
  auto start = testutil::ThreadCpuTime();
  auto doc = Parse(Bomb(9));  // 10^9 leaves once expanded
  ASSERT_TRUE(doc);
  // Parsing the text is cheap because aliases stay single nodes; the cost only appears when they
  // are expanded.
  auto clone = CloneWithoutAliases(*doc);
  ASSERT_FALSE(clone);
  EXPECT_EQ(clone.error().Text(), "yaml node count exceeds 10000");
  Deep deep;
  auto st = Unmarshal(Bomb(9), deep, Limits{});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "yaml node count exceeds 10000");
  // Without absolute limits the expansion is still bounded.
  st = Unmarshal(Bomb(9), deep);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Text().starts_with("yaml alias expansion exceeds "))
      << st.error().Text();
  // One bound for the parsing and all three refused expansions together: the refusal has to come
  // early, not after the work.
  EXPECT_LT(testutil::ThreadCpuTime() - start, std::chrono::seconds(5));

  // The list holds an alias to itself. In the copy the document is at depth 0, the mapping at 1,
  // the list at 2 and the alias at 3; each round adds two, so the alias at depth 33 is refused.
  auto self = Parse("a: &s [*s]\n");
  ASSERT_TRUE(self);
  auto c = CloneWithoutAliases(*self);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().Text(), "yaml alias nesting exceeds 32 levels");
  Deep walk;
  auto st2 = Unmarshal("items: &s [*s]\n", walk, Limits{});
  ASSERT_FALSE(st2);
  EXPECT_EQ(st2.error().Text(), "yaml alias nesting exceeds 32 levels");
  // Without absolute limits the relative nesting bound applies. Each round adds few visits, so
  // depth runs out long before the visit allowance does.
  st2 = Unmarshal("items: &s [*s]\n", walk);
  ASSERT_FALSE(st2);
  EXPECT_EQ(st2.error().Text(), "yaml alias nesting exceeds 1024 levels");
}

TEST(LimitsTest, RelativeAliasBound) {
  // Large documents need no limit: only what aliases add is counted, up to
  // 100000 visits plus ten per node of the document. Here each alias adds
  // 1001 visits (the list and its items) to a document of 1006 + n nodes, so
  // 111 aliases fit (111111 <= 111170) and 112 do not (112112 > 111180).
  auto text = [](int aliases) {
    // One x here and 999 from the loop make 1000 items. With the document, the mapping, two keys
    // and two lists that is 1006 nodes before any alias.
    std::string s = "a: &l [x";
    for (int i = 1; i < 1000; i++) s += ", x";
    s += "]\nb: [";
    for (int i = 0; i < aliases; i++) s += i ? ", *l" : "*l";
    return s + "]\n";
  };
  Deep deep;
  EXPECT_TRUE(Unmarshal(text(111), deep));
  auto over = Unmarshal(text(112), deep);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().Text(), "yaml alias expansion exceeds 111180 nodes");

  // Far above the 10000 nodes of the absolute limits, but with no aliases nothing counts as
  // expansion.
  std::string flat = "[";
  for (int i = 0; i < 50000; i++) flat += i ? ",x" : "x";
  EXPECT_TRUE(Unmarshal(flat + "]", deep));
}

TEST(LimitsTest, ExactBoundaries) {
  // The node handed in is at depth 0; 32 nested levels below it still copy.
  auto nested = [](int levels) {
    std::string s;
    for (int i = 0; i < levels; i++) s += "[";
    s += "x";
    for (int i = 0; i < levels; i++) s += "]";
    return s;
  };
  auto ok = Parse(nested(31));  // document 0, root 1 .. scalar 32
  ASSERT_TRUE(ok);
  EXPECT_TRUE(CloneWithoutAliases(*ok));
  // One more level puts the scalar at depth 33, just past the limit.
  auto deep = Parse(nested(32));
  ASSERT_TRUE(deep);
  auto c = CloneWithoutAliases(*deep);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().Text(), "yaml alias nesting exceeds 32 levels");

  // Exactly 10000 visits: the document, the sequence and 9998 items.
  auto flat = [](int items) {
    std::string s = "[";
    for (int i = 0; i < items; i++) s += i ? ",x" : "x";
    return s + "]";
  };
  auto exact = Parse(flat(9998));
  ASSERT_TRUE(exact);
  EXPECT_TRUE(CloneWithoutAliases(*exact));
  // One more item makes 10001 visits.
  auto over = Parse(flat(9999));
  ASSERT_TRUE(over);
  EXPECT_FALSE(CloneWithoutAliases(*over));
}

TEST(LimitsTest, CloneDropsAnchorsKeepsLines) {
  auto doc = Parse("a: &x {k: v}\nb: *x\n");
  ASSERT_TRUE(doc);
  auto copy = CloneWithoutAliases(*doc);
  ASSERT_TRUE(copy);
  const Node* root = Root(*copy);
  // Child 3 is the value of b, an alias in the source and a mapping of its own in the copy.
  const Node* b = root->children[3];
  EXPECT_EQ(b->kind, Kind::kMapping);
  EXPECT_EQ(b->anchor, "");
  EXPECT_EQ(b->line, 1);
  EXPECT_EQ(root->children[1]->anchor, "");
}

// Every YAML file found on this machine parses or fails cleanly, and its
// aliases expand within the limits or are refused.
TEST(SweepTest, RealFiles) {
  std::vector<std::filesystem::path> files;
  for (const char* top : {"/usr/share", "/usr/lib", "/etc"}) {
    // The error code overloads keep a directory that does not exist from throwing; the walk of
    // that root just ends.
    std::error_code ec;
    auto it = std::filesystem::recursive_directory_iterator(
        top, std::filesystem::directory_options::skip_permission_denied, ec);
    for (; !ec && it != std::filesystem::recursive_directory_iterator();
         it.increment(ec)) {
      // Leaves only the inner loop, but the next roots stop at their first entry too, so 400 is
      // the cap for all three together.
      if (files.size() >= 400) break;
      const auto& p = it->path();
      auto ext = p.extension().string();
      // Files of 4 MiB or more are left out. A failed size query returns the largest value, so
      // such a file is left out as well.
      if ((ext == ".yaml" || ext == ".yml") && it->is_regular_file(ec) &&
          it->file_size(ec) < (4 << 20)) {
        files.push_back(p);
      }
    }
  }
  int parsed = 0;
  for (const auto& p : files) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    // An empty or unreadable file gives empty text, which Parse accepts as having no document, so
    // it counts as parsed.
    ss << in.rdbuf();
    auto doc = Parse(ss.str());
    if (!doc) {
      EXPECT_TRUE(doc.error().Text().starts_with("yaml: "))
          << p << ": " << doc.error().Text();
      continue;
    }
    parsed++;
    auto copy = CloneWithoutAliases(*doc);
    if (!copy) {
      // No colon here: the limit errors read "yaml alias ..." or "yaml node ...", while parse
      // errors start with "yaml: ".
      EXPECT_TRUE(copy.error().Text().starts_with("yaml ")) << p;
    }
  }
  // A host without YAML files passes; otherwise at least one file must parse, or the sweep would
  // have shown nothing.
  if (!files.empty()) {
    EXPECT_GT(parsed, 0);
  }
}

}  // namespace
}  // namespace vn::yaml
