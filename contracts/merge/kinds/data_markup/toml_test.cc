/*
 * Runs whole three-way TOML merges and compares the result with the wanted text byte for byte, so
 * layout, line ends and order count as much as values. Two of the tests loop over a table of base,
 * ours and theirs, where an empty optional stands for a refusal. The other holds the three input
 * texts fixed and varies only the merged text given to the validator, which makes it a test of
 * what the TOML reader accepts. A new rule is usually covered by adding a row.
 */
#include <gtest/gtest.h>

#include "contracts/merge/merge.h"

namespace vn::merge {
namespace {

// Shared by the two merge tests. The name is printed when a row fails, so it should tell what the
// row is about.
struct TomlCase {
  std::string name;
  std::string base, ours, theirs;
  std::optional<std::string> want;  // nullopt: refused
};

TEST(TOMLMerge, MergesTablesAndKeys) {
  // Ends with a line feed, so a row that appends "\n[x]\n" to it gets one empty line before the
  // new table.
  const std::string base =
      "# project\n\n[package]\nname = \"x\"\nversion = \"1.0\"\n\n"
      "[dependencies]\nserde = \"1\"\n";
  // Some rows turn on TOML's rule that a key belongs to the header above it: with [t] placed
  // before the added root key k, k would read as t.k. In the gap row base has one empty line, ours
  // none and theirs two, so no two sides agree. The NUL row passes the length 8 because a string
  // built from the bare literal would stop at the NUL. The deep nesting row needs a refusal that
  // comes back without exhausting the stack.
  TomlCase cases[] = {
      {"different keys of one table: rebuilt from its parts", base,
       "# project\n\n[package]\nname = \"y\"\nversion = \"1.0\"\n\n"
       "[dependencies]\nserde = \"1\"\n",
       "# project\n\n[package]\nname = \"x\"\nversion=\"2.0\"\n\n"
       "[dependencies]\nserde = \"1\"\n",
       "# project\n\n[package]\nname = \"y\"\nversion = \"2.0\"\n\n"
       "[dependencies]\nserde = \"1\"\n"},
      {"tables added after one base table: theirs' first", base,
       base + "\n[x]\na = 1\n", base + "\n[y]\nb = 2\n",
       base + "\n[y]\nb = 2\n\n[x]\na = 1\n"},
      {"keys added to one table on both sides", base,
       "# project\n\n[package]\nname = \"x\"\nversion = \"1.0\"\n\n"
       "[dependencies]\nserde = \"1\"\nrand = \"0.8\"\n",
       "# project\n\n[package]\nname = \"x\"\nversion = \"1.0\"\n\n"
       "[dependencies]\nlog = \"0.4\"\nserde = \"1\"\n",
       "# project\n\n[package]\nname = \"x\"\nversion = \"1.0\"\n\n"
       "[dependencies]\nlog = \"0.4\"\nserde = \"1\"\nrand = \"0.8\"\n"},
      {"one key changed on both sides", base,
       "# project\n\n[package]\nname = \"a\"\nversion = \"1.0\"\n\n"
       "[dependencies]\nserde = \"1\"\n",
       "# project\n\n[package]\nname = \"b\"\nversion = \"1.0\"\n\n"
       "[dependencies]\nserde = \"1\"\n",
       std::nullopt},
      {"different keys of one inline table",
       "srv = { host = \"h\", port = 1 }\n",
       "srv = { host = \"g\", port = 1 }\n", "srv = {host = \"h\", port = 2}\n",
       "srv = { host = \"g\", port = 2 }\n"},
      {"an array of tables extended on both sides", "[[a]]\nx = 1\n",
       "[[a]]\nx = 1\n\n[[a]]\nx = 2\n", "[[a]]\nx = 1\n\n[[a]]\nx = 3\n",
       std::nullopt},
      {"tables swapped by one side", "[a]\nx = 1\n\n[b]\ny = 1\n",
       "[b]\ny = 1\n\n[a]\nx = 1\n", "[a]\nx = 2\n\n[b]\ny = 1\n",
       std::nullopt},
      {"root keys added before a table added by theirs", "[a]\nx = 1\n",
       "k = 1\n\n[a]\nx = 1\n", "[t]\ny = 1\n\n[a]\nx = 1\n", std::nullopt},
      {"tables set on adjacent lines stay so", "[a]\nx = 1\n[b]\ny = 1\n",
       "[a]\nx = 2\n[b]\ny = 1\n", "[a]\nx = 1\n[b]\ny = 2\n",
       "[a]\nx = 2\n[b]\ny = 2\n"},
      {"tables set on adjacent lines stay so with CRLF",
       "[a]\r\nx = 1\r\n[b]\r\ny = 1\r\n", "[a]\r\nx = 2\r\n[b]\r\ny = 1\r\n",
       "[a]\r\nx = 1\r\n[b]\r\ny = 2\r\n", "[a]\r\nx = 2\r\n[b]\r\ny = 2\r\n"},
      {"tables both add keep the gaps their sides set",
       "[a]\nx = 1\n[b]\ny = 1\n", "[a]\nx = 1\n[b]\ny = 1\n[c]\nz = 1\n",
       "[a]\nx = 1\n[b]\ny = 1\n\n\n[d]\nw = 1\n",
       "[a]\nx = 1\n[b]\ny = 1\n\n\n[d]\nw = 1\n[c]\nz = 1\n"},
      {"empty lines between the keys of a table both changed stay",
       "[a]\nx = 1\n\n# y\ny = 1\nz = 1\n",
       "[a]\nx = 1\nw = 0\n\n# y\ny = 1\nz = 1\n",
       "[a]\nx = 1\n\n# y\ny = 1\n\nv = 0\nz = 1\n",
       "[a]\nx = 1\nw = 0\n\n# y\ny = 1\n\nv = 0\nz = 1\n"},
      {"the gap between two tables set apart by the sides",
       "[a]\nx = 1\n\n[b]\ny = 1\n", "[a]\nx = 2\n[b]\ny = 1\n",
       "[a]\nx = 1\n\n\n[b]\ny = 2\n", std::nullopt},
      {"CRLF, no final line feed", "[a]\r\nx = 1\r\ny = 2",
       "[a]\r\nx = 10\r\ny = 2", "[a]\r\nx = 1\r\ny = 20",
       "[a]\r\nx = 10\r\ny = 20"},
      {"a lone carriage return", "a = 1\n", "a = 2\rb = 1\n", "c = 1\n",
       std::nullopt},
      {"a NUL", "a = 1\n", std::string("a = \"\0\"\n", 8), "c = 1\n",
       std::nullopt},
      {"a table defined twice", "[a]\nx = 1\n", "[a]\nx = 1\n[a]\ny = 1\n",
       "[a]\nx = 2\n", std::nullopt},
      {"deep nesting", "a = 1\n",
       "a = " + std::string(100000, '[') + std::string(100000, ']'), "a = 2\n",
       std::nullopt},
  };
  for (const TomlCase& c : cases) {
    // An empty merged text would not equal nullopt, so a refusal and an empty result can't be
    // mistaken for each other.
    EXPECT_EQ(TryAutoMerge("Cargo.toml", c.base, c.ours, c.theirs), c.want)
        << c.name;
  }
}

TEST(TOMLRead, AcceptsAndRefusesByTheRules) {
  // Read through the validator: a base that reads and a merged text that
  // does not give the reason.
  const std::string bad =
      "toml: merged output has syntax error or duplicate "
      "key/table";
  // Rows often come in pairs around one limit. Four quotes after a multi-line string's content
  // give one quote of content and the closing three, while at most two may precede the closing
  // three, so the longer run is refused. Likewise [a.b] leaves a open to a later [a], but [[a]]
  // has already made a an array.
  struct Case {
    std::string merged;
    bool ok;
  } cases[] = {
      {"d = 1979-05-27 07:32:00Z\nt = 07:32:00.5\ne = 1979-05-27 # c\n", true},
      {"s = \"\"\"a\"\"\"\"\n", true},
      {"s = \"\"\"a\"\"\"\"\"\"\"\n", false},
      {"a = [1, 2,]\nb = [ ]\n", true},
      {"a = {x = 1,}\n", false},
      {"a = 0xFF\nb = 1_000\nc = -0\nd = +inf\ne = 6.02e+23\n", true},
      {"a = 01\n", false},
      {"a = 1__0\n", false},
      {"a = .5\n", false},
      {"a = \"\\u00e9\"\n", true},
      {"a = \"\\ud800\"\n", false},
      {"a.b = 1\na = 2\n", false},
      {"[a.b]\n[a]\n", true},
      {"[[a]]\n[a]\n", false},
      {"x = {y = 1}\n[x.z]\n", false},
      {"[fruit]\napple.color = \"red\"\n[fruit.apple.texture]\n", false},
      {"c = 'a\x7f'\n", false},
      {"# \x7f\na = 1\n", true},
      {"a = 1\r\nb = \"\"\"x\r\ny\"\"\"\r\n[t]\r\n", true},
      {"a = 1\r\r\nb = 2\r\n", false},
      {"a = 1\n[a]\n", false},
      {"a = 1\n[[a]]\n", false},
      {"a = 1\n[a.b]\n", false},
      {"a = 1\na.b = 2\n", false},
      {"[t]\na = 1\n[t.a.b]\n", false},
  };
  for (const Case& c : cases) {
    // The three inputs are plain one-key documents that read by themselves, so the verdict turns
    // on the merged text.
    Verdict v =
        ValidateMerged("a.toml", "a = 1\n", "b = 1\n", "c = 1\n", c.merged);
    // These rows have no name, so the merged text itself identifies a failure. The reason is
    // compared too: a refusal on other grounds does not pass.
    EXPECT_EQ(v.ok, c.ok) << c.merged;
    if (!v.ok) {
      EXPECT_EQ(v.reason, bad);
    }
  }
}

// A table header inserted above keys of a table takes the keys below it:
// each side that did so moved them into its new table. The kind itself
// refuses where that puts a key in two tables or against a deletion.
TEST(TOMLMerge, KeysMovedApartByNewTablesRefuse) {
  const std::string base =
      "[package]\nname = \"x\"\n# the release\nversion = \"1.0\"\n"
      "edition = \"2021\"\n";
  // Puts a new table header directly above the version line, below its comment. With "o" the text
  // reads name, the comment, [o], key = 1, an empty line, version, edition, so the last two keys
  // become o.version and o.edition while name stays in package.
  auto moved = [&](const std::string& table) {
    std::string s = base;
    // The insertion works on a copy, leaving base as it was for the other rows. It returns a
    // reference to the local string, but the lambda's deduced return type is a plain string, so
    // the caller gets a value.
    return s.insert(s.find("version"), "[" + table + "]\nkey = 1\n\n");
  };
  // Base without its version line; the comment above it stays and now stands over edition.
  const std::string dropped =
      "[package]\nname = \"x\"\n# the release\nedition = \"2021\"\n";
  // In the first row version would land in both o and t. In the second, ours moves version into o
  // while theirs deletes it.
  TomlCase cases[] = {
      {"both sides, into tables of their own", base, moved("o"), moved("t"),
       std::nullopt},
      {"one side, against the other's deletion", base, moved("o"), dropped,
       std::nullopt},
  };
  for (const TomlCase& c : cases) {
    // The raw merge and the full one are both held to the refusal, so neither may answer where the
    // other declines.
    EXPECT_EQ(tryAutoMergeRaw("a.toml", c.base, c.ours, c.theirs), c.want)
        << c.name;
    EXPECT_EQ(TryAutoMerge("a.toml", c.base, c.ours, c.theirs), c.want)
        << c.name;
  }
  // A move by one side alone is its change, answered as that side wrote it.
  EXPECT_EQ(TryAutoMerge("a.toml", base, moved("o"), base), moved("o"));
}

}  // namespace
}  // namespace vn::merge
