#include "testing/mergecorpus/corpus.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "contracts/merge/common/text_form.h"
#include "testing/mergecorpus/edit.h"
#include "testing/mergecorpus/fill_edits.h"
#include "testing/mergecorpus/oracle.h"
#include "testing/mergecorpus/order_edits.h"
#include "testing/mergecorpus/profiles.h"
#include "testing/mergecorpus/shared_edits.h"

namespace vn::mergecorpus {
namespace {

TEST(JudgeText, TellsRefusalsAndWrongCleanMerges) {
  Triple t;
  t.base = "{\n  \"name\": \"x\",\n  \"version\": \"1\"\n}\n";
  t.ours = {"{\n  \"name\": \"x\",\n  \"a1\": 1,\n  \"version\": \"1\"\n}\n",
            {"a1"}};
  t.theirs = {"{\n  \"name\": \"x\",\n  \"version\": \"1\",\n  \"b2\": 2\n}\n",
              {"b2"}};
  struct Case {
    std::string name;
    std::optional<std::string> merged;
    Outcome want;
    std::string why;
  } cases[] = {
      {"refused", std::nullopt, Outcome::kRefused, ""},
      {"both kept",
       "{\n  \"name\": \"x\",\n  \"a1\": 1,\n  \"version\": \"1\",\n"
       "  \"b2\": 2\n}\n",
       Outcome::kCleanValid, ""},
      {"re-rendered layout is no duplicate",
       "{\"name\": \"x\", \"a1\": 1,\n\"version\": \"1\", \"b2\": 2}",
       Outcome::kCleanValid, ""},
      {"theirs lost", "{\n  \"name\": \"x\",\n  \"a1\": 1\n}\n",
       Outcome::kMissing, "b2"},
      {"a base line twice",
       "{\n  \"name\": \"x\",\n  \"a1\": 1,\n  \"version\": \"1\",\n"
       "  \"b2\": 2,\n  \"version\": \"1\"\n}\n",
       Outcome::kDuplicated, "\"version\": \"1\""},
  };
  for (const Case& c : cases) {
    std::string why;
    EXPECT_EQ(JudgeText(t, c.merged, &why), c.want) << c.name;
    EXPECT_EQ(why, c.why) << c.name;
  }
  // A line both sides already hold twice may stand twice.
  Triple dup = t;
  dup.ours.text += "  \"version\": \"1\"\n";
  dup.theirs.text += "  \"version\": \"1\"\n";
  std::string why;
  EXPECT_EQ(JudgeText(dup, *cases[4].merged, &why), Outcome::kCleanValid);
  // Each side adds a declaration of its own whose body copies a base line: a
  // right merge holds three copies, and a fourth is one too many; where the
  // two sides add the same text, a second copy of it is.
  Triple copies;
  copies.base = "object A {\n  val v = 1\n}\n";
  const std::string o = "object O {\n  val v = 1\n}\n";
  const std::string th = "object T {\n  val v = 1\n}\n";
  copies.ours = {copies.base + o, {"O"}};
  copies.theirs = {copies.base + th, {"T"}};
  EXPECT_EQ(JudgeText(copies, copies.base + th + o, &why),
            Outcome::kCleanValid);
  EXPECT_EQ(JudgeText(copies, copies.base + th + o + "  val v = 1\n", &why),
            Outcome::kDuplicated);
  Triple same = copies;
  same.theirs = copies.ours;
  EXPECT_EQ(JudgeText(same, copies.base + o + o, &why), Outcome::kDuplicated);
  // Where base is empty, the text both sides wrote stands once.
  Triple fill;
  fill.ours = {copies.base + o, {"O"}};
  fill.theirs = {copies.base + th, {"T"}};
  fill.common = copies.base;
  EXPECT_EQ(JudgeText(fill, copies.base + th + o, &why), Outcome::kCleanValid);
  EXPECT_EQ(JudgeText(fill, fill.theirs.text + fill.ours.text, &why),
            Outcome::kDuplicated);
  EXPECT_EQ(why, "object A {");
  // A line that each side's own addition holds once is no line both wrote.
  Triple own = fill;
  own.common = "object A {\n}\n";
  own.ours.text = own.common + o;
  own.theirs.text = own.common + th;
  EXPECT_EQ(JudgeText(own, own.common + th + o, &why), Outcome::kCleanValid);
}

// Where a clean result puts each side's addition, and whether it gives a side
// that is the merge already as that side stands.
TEST(JudgeText, TellsMovedAdditionsAndRewrittenSides) {
  const std::string name = "{\n  \"name\": \"x\",\n";
  const std::string a1 = "  \"a1\": 1,\n";
  const std::string version = "  \"version\": \"1\"";
  Triple t;
  t.path = "a.json";
  t.base = name + version + "\n}\n";
  t.ours = {name + a1 + version + "\n}\n", {"a1"}};
  t.theirs = {name + version + ",\n  \"b2\": 2\n}\n", {"b2"}};
  Triple d = t;  // theirs holds ours' addition and one of its own
  d.theirs = {name + a1 + version + ",\n  \"b2\": 2\n}\n", {"a1", "b2"}};
  d.want = d.theirs.text;
  // Ours swaps f and g; theirs adds to f where its nearest distinctive line
  // below is g's head, which ours moved above f (git merge-file's result is
  // the one judged clean).
  const std::string head = "import os\n\n\n";
  const std::string f = "def f():\n    x = os.sep\n    y = x + x\n";
  const std::string f_end = "    return None\n\n\n";
  const std::string g = "def g():\n    return 2\n\n\n";
  const std::string h = "def h():\n    return None\n";
  Triple r;
  r.path = "a.py";
  r.base = head + f + f_end + g + h;
  r.ours = {head + g + f + f_end + h, {}};
  r.theirs = {head + f + "    # t1\n" + f_end + g + h, {"# t1"}};
  // Ours moves d above the first of two functions that share every line;
  // theirs adds to that function, whose nearest distinctive lines are a's
  // above and d's below.
  const std::string a = "def a():\n    return 1\n\n\n";
  const std::string b = "def b():\n    x = 1\n    return x\n\n\n";
  const std::string b_added =
      "def b():\n    x = 1\n    y = 2\n    return x\n\n\n";
  const std::string dd = "def d():\n    return 4\n\n\n";
  Triple m;
  m.path = "a.py";
  m.base = head + a + b + dd + b;
  m.ours = {head + a + dd + b + b, {}};
  m.theirs = {head + a + b_added + dd + b, {"y = 2"}};
  struct Case {
    std::string name;
    const Triple* triple;
    std::string merged;
    Outcome want;
  } cases[] = {
      {"an addition to a block the other side moved past a distinctive line",
       &m, head + a + dd + b_added + b, Outcome::kCleanValid},
      {"an addition beside a line the other side moved", &r,
       head + g + f + "    # t1\n" + f_end + h, Outcome::kCleanValid},
      {"an addition taken past the lines the other side kept in order", &r,
       head + g + f + f_end + h + "    # t1\n", Outcome::kMoved},
      {"each addition where its side put it", &t, d.theirs.text,
       Outcome::kCleanValid},
      {"ours' addition below the line it stood above", &t,
       name + version + ",\n" + a1 + "  \"b2\": 2\n}\n", Outcome::kMoved},
      {"the side that is the merge, as it stands", &d, d.theirs.text,
       Outcome::kCleanValid},
      {"the side that is the merge, laid out anew", &d,
       "{\"name\": \"x\", \"a1\": 1, \"version\": \"1\", \"b2\": 2}\n",
       Outcome::kRewritten},
  };
  for (const Case& c : cases) {
    std::string why;
    EXPECT_EQ(JudgeText(*c.triple, c.merged, &why), c.want) << c.name;
  }
}

// What the shared edit kinds ask of a clean result beyond the sides' texts.
TEST(JudgeText, TextThatMustNotMoveSpellingsAndRefusals) {
  Triple t;
  t.base = "a\nR\"(x\n  y)\"\nb\n";
  t.ours = {"a\n// o\nR\"(x\n  y)\"\nb\n", {"// o"}};
  t.theirs = {"a\nR\"(x\n  y)\"\n// t\nb\n", {"// t"}};
  t.kept = {"R\"(x\n  y)\""};
  std::string why;
  EXPECT_EQ(JudgeText(t, "a\n// o\nR\"(x\n  y)\"\n// t\nb\n", &why),
            Outcome::kCleanValid);
  EXPECT_EQ(JudgeText(t, "a\n// o\nR\"(x\ny)\"\n// t\nb\n", &why),
            Outcome::kMissing);

  Triple k;
  k.base = "a: 1\n";
  k.ours = {"a: 1\n0x10: 2\n", {}};
  k.theirs = {"a: 1\n16: 3\n", {}};
  k.exclusive = {"0x10: 2", "16: 3"};
  EXPECT_EQ(JudgeText(k, "a: 1\n16: 3\n", &why), Outcome::kCleanValid);
  EXPECT_EQ(JudgeText(k, "a: 1\n0x10: 2\n16: 3\n", &why), Outcome::kDuplicated);
  EXPECT_EQ(why, "both spellings of one key");
  EXPECT_EQ(JudgeText(k, "a: 1\n", &why), Outcome::kMissing);

  Triple d = t;
  d.refuse_only = true;
  EXPECT_EQ(JudgeText(d, d.base, &why), Outcome::kNotRefused);
  EXPECT_EQ(JudgeText(d, std::nullopt, &why), Outcome::kRefused);
}

// A side whose whole change is how the text is written: a clean result
// holds its re-indented lines as it wrote them, and its line ends, byte
// order mark and final line end.
TEST(JudgeText, TellsUndoneLayoutAndTextForm) {
  Triple r;
  r.base = "{\n  \"a\": 1,\n  \"b\": 2\n}\n";
  r.ours = {"{\n    \"a\": 1,\n    \"b\": 2\n}\n", {}};
  r.theirs = {"{\n  \"a\": 1,\n  \"c3\": 3,\n  \"b\": 2\n}\n", {"c3"}};
  r.layout = {"\n    \"a\": 1,\n", "\n    \"b\": 2\n"};
  Triple f;
  f.base = "a\r\nb\r\n";
  f.ours = {"a\nb\n", {}};
  f.theirs = {"a\r\nc3\r\nb\r\n", {"c3"}};
  f.form = Triple::Form{"\n", false, true};
  Triple b = f;
  b.form = Triple::Form{"\r\n", true, false};
  struct Case {
    std::string name;
    const Triple* triple;
    std::string merged;
    Outcome want;
    std::string why;
  } cases[] = {
      {"re-indent kept, edit in the old layout", &r,
       "{\n    \"a\": 1,\n  \"c3\": 3,\n    \"b\": 2\n}\n",
       Outcome::kCleanValid, ""},
      {"re-indent undone", &r, r.theirs.text, Outcome::kUndone,
       "    \"a\": 1,\n"},
      {"re-indent undone in part", &r,
       "{\n    \"a\": 1,\n  \"c3\": 3,\n  \"b\": 2\n}\n", Outcome::kUndone,
       "    \"b\": 2\n"},
      {"line ends turned", &f, "a\nc3\nb\n", Outcome::kCleanValid, ""},
      {"line ends of base", &f, "a\r\nc3\r\nb\r\n", Outcome::kUndone,
       "line ends"},
      {"line ends mixed", &f, "a\nc3\r\nb\n", Outcome::kUndone, "line ends"},
      {"mark added, last line left open", &b,
       "\xEF\xBB\xBF"
       "a\r\nc3\r\nb",
       Outcome::kCleanValid, ""},
      {"no byte order mark", &b, "a\r\nc3\r\nb", Outcome::kUndone,
       "byte order mark"},
      {"final line end put back", &b,
       "\xEF\xBB\xBF"
       "a\r\nc3\r\nb\r\n",
       Outcome::kUndone, "final line end"},
  };
  for (const Case& c : cases) {
    std::string why;
    EXPECT_EQ(JudgeText(*c.triple, c.merged, &why), c.want) << c.name;
    EXPECT_EQ(why, c.why) << c.name;
  }
}

// The text a near-verbatim edit must keep is a raw string: a "`" inside a
// quoted string, a character literal or a comment opens none, so that a
// merge is never asked to keep, byte for byte, code that gofmt may align.
TEST(SharedTriples, VerbatimTextIsARawStringOnly) {
  const std::string text =
      "package p\n\n"
      "var (\n\tmagic  = []byte(\"`\\n\")\n\tquote = '`' // a `\n)\n\n"
      "/* `not\nraw` */\n"
      "var b = `x\ny`\n\nfunc f() {}\n";
  Rng rng(1);
  Markers mk;
  std::vector<std::vector<std::string>> kept;
  for (const Triple& t : SharedTriples("go", "p.go", text, {}, rng, mk)) {
    if (t.scenario == "near-verbatim") kept.push_back(t.kept);
  }
  EXPECT_EQ(kept, (std::vector<std::vector<std::string>>{{"`x\ny`"}}));
}

// Lines inside a raw string are text: one at the declarations' depth after
// a blank line begins no declaration, so that no edit meant for a
// declaration (deleted, renamed, moved) lands inside the string.
TEST(SharedTriples, DeclarationsBeginOutsideVerbatimText) {
  const std::string raw = "`package main\n\nimport (\n\t\"io\"\n)\n`";
  const std::string text = "package p\n\nvar tests = []string{\n\t" + raw +
                           ",\n}\n\nfunc f() {}\n\nfunc g() {}\n";
  for (uint64_t seed = 1; seed <= 40; ++seed) {
    Rng rng(seed);
    Markers mk;
    for (const Triple& t : SharedTriples("go", "p.go", text, {}, rng, mk)) {
      for (const Side* s : {&t.ours, &t.theirs}) {
        const bool whole = s->text.find(raw) != std::string::npos;
        const bool gone = s->text.find("import (") == std::string::npos;
        EXPECT_TRUE(whole || gone) << t.scenario << "\n" << s->text;
      }
    }
  }
}

// A Python function's triple-quoted string, which may hold a program at the
// left margin, belongs to the function: no edit writes into it, so that no
// declaration both sides add there is judged as one the file binds.
TEST(PythonTriples, NoEditWritesInsideATripleQuotedString) {
  const std::string strings[] = {
      "'''\nclass A:\n    pass\n'''",
      "\"\"\"\\\n\nint main() {\n    return 0;\n}\n\"\"\"",
  };
  const std::string text = "import os\n\n\ndef f():\n    a = " + strings[0] +
                           "\n    b = '\"\"\"'\n    return a\n\n\ndef g():\n"
                           "    c = " +
                           strings[1] +
                           " % 1\n    return c\n\n\ndef h():\n    return 1\n";
  for (uint64_t seed = 1; seed <= 20; ++seed) {
    Rng rng(seed);
    Markers mk;
    for (const Triple& t :
         FindProfile("python")->triples("a.py", text, rng, mk)) {
      for (const Side* s : {&t.ours, &t.theirs}) {
        for (const std::string& str : strings) {
          const bool whole = s->text.find(str) != std::string::npos;
          const bool gone = s->text.find(str.substr(5, 6)) == std::string::npos;
          EXPECT_TRUE(whole || gone) << t.scenario << "\n" << s->text;
        }
      }
    }
  }
}

// The side of a form edit changes how the text is written and nothing
// else, and what the judge asks of a clean result is that side's own form;
// a literal stands whole, with blank lines inside, in base and both sides.
TEST(SharedTriples, FormSidesChangeOnlyTheFormTheJudgeAsks) {
  const std::string text =
      "#!/bin/sh\n\nf() {\n\techo a\n}\n\ng() {\n  echo b\n}\n\n";
  Triple decls = NewTriple("insert-decls", "a.sh", text);
  const size_t at = text.find("g()");
  decls.ours = {Insert(text, at, "o1() {\n\techo o1\n}\n\n"), {"o1"}};
  decls.theirs = {Insert(text, at, "t2() {\n\techo t2\n}\n\n"), {"t2"}};
  auto plain = [](std::string_view s) {
    if (s.starts_with("\xEF\xBB\xBF")) s.remove_prefix(3);
    std::string out;
    for (char c : s) {
      if (c != '\r') out += c;
    }
    return out;
  };
  std::set<std::string> seen;
  for (uint64_t seed = 1; seed <= 16; ++seed) {
    Rng rng(seed);
    Markers mk;
    for (const Triple& t :
         SharedTriples("shell", "a.sh", text, {decls}, rng, mk)) {
      seen.insert(t.scenario);
      if (t.scenario == "literal-at-boundary") {
        ASSERT_EQ(t.kept.size(), 1u);
        const std::string& lit = t.kept[0];
        EXPECT_NE(lit.find(">/dev/null\n\n"), std::string::npos) << lit;
        EXPECT_NE(lit.find("}\n\n"), std::string::npos) << lit;
        for (const std::string* v : {&t.base, &t.ours.text, &t.theirs.text}) {
          EXPECT_EQ(v->find(lit), v->rfind(lit)) << *v;
          EXPECT_NE(v->find(lit), std::string::npos) << *v;
        }
        continue;
      }
      // The kinds of fill_edits.h change more than the form.
      if ((t.layout.empty() && !t.form) || t.scenario.starts_with("empty-")) {
        continue;
      }
      const bool ours_forms = t.ours.added.empty();
      const std::string& formed = ours_forms ? t.ours.text : t.theirs.text;
      const std::string& edited = ours_forms ? t.theirs.text : t.ours.text;
      EXPECT_NE(edited.find(ours_forms ? "t2" : "o1"), std::string::npos);
      for (const std::string& l : t.layout) {
        EXPECT_NE(formed.find(l), std::string::npos) << l;
        EXPECT_EQ(t.base.find(l), std::string::npos) << l;
      }
      if (!t.layout.empty()) {
        EXPECT_TRUE(merge::LayoutOnlyChange(t.base, formed)) << formed;
      }
      if (!t.form) continue;
      std::string p = plain(formed), b = plain(t.base);
      if (!p.ends_with('\n')) p += '\n';
      EXPECT_EQ(p, b) << t.scenario;
      EXPECT_EQ(formed.starts_with("\xEF\xBB\xBF"), t.form->bom) << t.scenario;
      EXPECT_EQ(formed.ends_with('\n'), t.form->final_newline) << t.scenario;
      EXPECT_EQ(formed.find('\n') > 0 && formed[formed.find('\n') - 1] == '\r',
                t.form->newline == "\r\n")
          << t.scenario;
    }
  }
  EXPECT_EQ(seen.count("reindent-vs-edit") + seen.count("line-ends-vs-edit") +
                seen.count("bom-final-vs-edit") +
                seen.count("literal-at-boundary"),
            4u);
}

// The kinds of fill_edits.h, made from where each side of insert-decls put
// its declaration: a new file both sides fill in one form, a side's empty
// line above theirs' place, and one name both sides add at one place.
TEST(FillTriples, MakeTheShapesTheJudgeAsks) {
  const std::string text = "x=0\na=1\nb=2\n\nc() {\n  :\n}\n";
  const size_t at = text.find("\nc()") + 1;
  const PlacedDecl ours{at, "o1() {\n  echo o1\n}\n\n", "o1"};
  const PlacedDecl theirs{at, "t2() {\n  echo t2\n}\n\n", "t2"};
  Markers mk;
  std::map<std::string, Triple> made;
  for (Triple& t : FillTriples("shell", "a.sh", text, ours, theirs, mk)) {
    made.emplace(t.scenario, std::move(t));
  }
  ASSERT_EQ(made.size(), 4u);
  const Triple& fill = made.at("empty-base-fill");
  EXPECT_EQ(fill.base, "");
  EXPECT_EQ(fill.common, text);
  EXPECT_EQ(fill.ours.text,
            Insert(text, at, "vnCorpusOurs1() {\n  echo vnCorpusOurs1\n}\n\n"));
  EXPECT_EQ(fill.form->newline, "\n");
  const Triple& crlf = made.at("empty-base-fill-crlf");
  std::string lf = crlf.ours.text;
  std::erase(lf, '\r');
  EXPECT_EQ(lf,
            Insert(text, at, "vnCorpusOurs3() {\n  echo vnCorpusOurs3\n}\n\n"));
  EXPECT_EQ(lf.size() + std::count(lf.begin(), lf.end(), '\n'),
            crlf.ours.text.size());
  EXPECT_EQ(crlf.form->newline, "\r\n");
  // The empty line goes between the entries a=1 and b=2 above c(), where
  // theirs adds.
  const Triple& line = made.at("empty-line-vs-insert");
  ASSERT_EQ(line.layout.size(), 1u);
  EXPECT_EQ(line.layout[0], "\na=1\n\nb=2\n");
  EXPECT_EQ(line.ours.text,
            "x=0\na=1\n\nb=2\n\nvnCorpusOurs5() {\n  echo vnCorpusOurs5\n}\n\n"
            "c() {\n  :\n}\n");
  EXPECT_EQ(line.theirs.text.find(line.layout[0]), std::string::npos);
  const Triple& twice = made.at("one-name-twice");
  EXPECT_TRUE(twice.refuse_only);
  EXPECT_EQ(twice.ours.text,
            Insert(text, at, "vnCorpusOurs7() {\n  echo vnCorpusOurs7\n}\n\n"));
  EXPECT_EQ(
      twice.theirs.text,
      Insert(text, at, "vnCorpusOurs7() {\n  echo vnCorpusTheirs8\n}\n\n"));
}

// The kinds of order_edits.h, written where ours' declaration went: a
// list's items judged by their gap, and the containers where only a refusal
// is right; in JSON the container takes the place of ours' member.
TEST(OrderTriples, MakeTheShapesTheJudgeAsks) {
  struct Case {
    std::string language, path, text, decl, list_gap;
    std::set<std::string> refused;
  } cases[] = {
      {"python",
       "a.py",
       "a = 1\n\nb = 2\n",
       "\ndef o1():\n    return 1\n",
       "\nvnCorpusOurs1 = [\"vnCorpusOurs1_a\", \"vnCorpusOurs1_b\"]\n",
       {"fields-appended-dataclass", "fields-appended-namedtuple", "auto-gap",
        "name-twice-enum-members"}},
      {"json",
       "a.json",
       "{\n  \"a\": 1,\n  \"b\": 2\n}\n",
       "  \"o1\": 1,\n",
       "  \"vnCorpusOurs1\": [\"vnCorpusOurs1_a\", \"vnCorpusOurs1_b\"],\n",
       {"name-twice-members"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    const size_t at = c.text.find("b") - (c.language == "json" ? 3 : 0);
    Markers mk;
    std::map<std::string, Triple> made;
    for (Triple& t :
         OrderTriples(c.language, c.path, c.text, {at, c.decl, "o1"}, mk)) {
      made.emplace(t.scenario, std::move(t));
    }
    const Triple& gap = made.at("list-gap");
    EXPECT_EQ(gap.base, Insert(c.text, at, c.list_gap));
    EXPECT_FALSE(gap.refuse_only);
    // Theirs' item then ours' in the gap both filled is right; ours' item
    // past the list's next item is not.
    const std::string o = "\"vnCorpusOurs2\"", th = "\"vnCorpusTheirs3\"";
    std::string right = gap.theirs.text;
    right.insert(right.find(th) + th.size(), ", " + o);
    std::string moved = gap.theirs.text;
    moved.insert(moved.find("_b\"") + 3, ", " + o);
    std::string why;
    EXPECT_EQ(JudgeText(gap, right, &why), Outcome::kCleanValid) << why;
    EXPECT_EQ(JudgeText(gap, moved, &why), Outcome::kMoved) << moved;
    std::set<std::string> refused;
    for (const auto& [scenario, t] : made) {
      if (t.refuse_only) refused.insert(scenario);
    }
    EXPECT_EQ(refused, c.refused);
  }
}

// The right merge of a literal-at-boundary triple, ours' declaration above
// the literal and theirs' below it, is judged clean: lines the sides'
// declarations share with the literal's body (a TOML table's "key = 1")
// are no duplicates of base's.
TEST(SharedTriples, LiteralsRightMergeIsClean) {
  struct Case {
    std::string language, path, text, ours, theirs;
  } cases[] = {
      {"shell", "a.sh", "f() {\n  echo a\n}\n\ng() {\n  echo b\n}\n",
       "o1() {\n  echo o1\n}\n\n", "t2() {\n  echo t2\n}\n\n"},
      {"toml", "Cargo.toml", "[a]\nx = 1\n\n[b]\ny = 2\n", "[o1]\nkey = 1\n\n",
       "[t2]\nkey = 1\n\n"},
  };
  for (const Case& c : cases) {
    Triple decls = NewTriple("insert-decls", c.path, c.text);
    const size_t at = c.text.find("\n\n") + 2;
    decls.ours = {Insert(c.text, at, c.ours), {"o1"}};
    decls.theirs = {Insert(c.text, at, c.theirs), {"t2"}};
    int made = 0;
    for (uint64_t seed = 1; seed <= 8; ++seed) {
      Rng rng(seed);
      Markers mk;
      for (const Triple& t :
           SharedTriples(c.language, c.path, c.text, {decls}, rng, mk)) {
        if (t.scenario != "literal-at-boundary") continue;
        ++made;
        size_t start = 0;
        while (t.base[start] == t.ours.text[start]) ++start;
        const std::string right = Insert(
            t.theirs.text, start,
            t.ours.text.substr(start, t.ours.text.size() - t.base.size()));
        std::string why;
        EXPECT_EQ(JudgeText(t, right, &why), Outcome::kCleanValid)
            << c.language << " " << why << "\n"
            << right;
      }
    }
    EXPECT_GT(made, 0) << c.language;
  }
}

TEST(Rng, OneSeedGivesOneSequence) {
  Rng a(7), b(7);
  for (int i = 0; i < 20; ++i) {
    auto [x, y] = a.TwoBelow(5, true);
    EXPECT_LT(x, y);
    EXPECT_EQ(std::make_pair(x, y), b.TwoBelow(5, true));
  }
  EXPECT_EQ(a.Below(0), 0u);
}

// A whole run's answers go to the oracle at once: tens of thousands of paths,
// more than one command line holds, each still judged, a rejected one too.
TEST(Oracle, ScalaJudgesMoreFilesThanACommandLineHolds) {
  const Oracle oracle = FindProfile("scala")->oracle();
  const std::string name = std::string(240, 'n') + ".scala";
  const std::string good = "object A\n", bad = "object {\n";
  std::vector<Item> items(8000, {name, good});
  items[1500].text = bad;
  std::string error;
  std::vector<bool> ok = Judge(oracle, items, &error);
  ASSERT_EQ(error, "");
  EXPECT_EQ(std::count(ok.begin(), ok.end(), false), 1);
  EXPECT_FALSE(ok[1500]);
}

// An oracle that fails once for a reason of its own (a loaded machine) does
// not make a sound text wrong; one that rejects a text every time does.
TEST(Oracle, ARejectionStandsOnlyWhenAskedAgain) {
  char dir[] = "/tmp/vn-oracle-test-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string once = std::string(dir) + "/failed";
  // The first file it is ever shown fails; after that it reads the text.
  const Oracle flaky =
      PerFileOracle({"sh", "-c",
                     "if [ ! -e " + once + " ]; then : > " + once +
                         "; exit 1; fi; ! grep -q bad \"$0\""},
                    "sh");
  const std::vector<Item> items = {
      {"a.txt", "good\n"}, {"b.txt", "bad\n"}, {"c.txt", "good\n"}};
  std::string error;
  EXPECT_EQ(Judge(flaky, items, &error),
            (std::vector<bool>{true, false, true}));
  EXPECT_EQ(error, "");
  std::filesystem::remove_all(dir);
}

// Every language on a fixed small sample: its corpus is on the machine, its
// edits change each side and add what they claim, and no clean merge is
// wrong.
class Sample : public testing::TestWithParam<const Profile*> {};

TEST_P(Sample, NoCleanMergeIsWrong) {
  const Profile& p = *GetParam();
  Options o;
  o.seed = 1;
  o.max_files = 12;
  Counts counts;
  std::string error;
  std::vector<Triple> triples = MakeTriples(p, o, &counts, &error);
  ASSERT_EQ(error, "");
  ASSERT_GT(counts.files, 0);
  for (const Triple& t : triples) {
    for (const Side* s : {&t.ours, &t.theirs}) {
      EXPECT_NE(s->text, t.base) << t.path << " " << t.scenario;
      for (const std::string& a : s->added) {
        EXPECT_NE(s->text.find(a), std::string::npos) << t.path << " " << a;
      }
    }
  }

  Report rep = JudgeTriples(p, o, triples, counts);
  ASSERT_EQ(rep.error, "");
  EXPECT_EQ(rep.total.triples + rep.total.skipped,
            static_cast<int>(triples.size()) + counts.skipped);
  std::string wrong;
  for (const std::string& w : rep.wrong) wrong += w + "\n";
  EXPECT_FALSE(rep.total.Wrong()) << wrong;
}

INSTANTIATE_TEST_SUITE_P(Languages, Sample, testing::ValuesIn(Profiles()),
                         [](const testing::TestParamInfo<const Profile*>& i) {
                           return std::string(i.param->name);
                         });

}  // namespace
}  // namespace vn::mergecorpus
