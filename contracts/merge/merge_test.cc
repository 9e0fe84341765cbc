#include "contracts/merge/merge.h"

#include <gtest/gtest.h>

#include <cctype>
#include <iterator>

#include "contracts/merge/kinds/kinds.h"

namespace vn::merge {
namespace {

TEST(Dispatch, ClassifiesByNameThenExtension) {
  struct Case {
    std::string path;
    std::optional<FileKind> kind;
  } cases[] = {
      {"go.mod", FileKind::kGoMod},
      {"a/GO.MOD", FileKind::kGoMod},
      {"go.work", std::nullopt},
      {"go.sum", FileKind::kGoSum},
      {"go.work.sum", FileKind::kGoSum},
      {"BUILD", FileKind::kStarlark},
      {"WORKSPACE", FileKind::kStarlark},
      {"build", std::nullopt},
      {"Build", std::nullopt},
      {"BUILD.bazel", FileKind::kStarlark},
      {"build.bazel", FileKind::kStarlark},
      {"rules.bzl", FileKind::kStarlark},
      {"BUCK", FileKind::kStarlark},
      {"PACKAGE", FileKind::kStarlark},
      {"package", std::nullopt},
      {"Workspace.Bazel", FileKind::kStarlark},
      {"defs.BZL", FileKind::kStarlark},
      {"x.star", FileKind::kStarlark},
      {"x.sky", FileKind::kStarlark},
      {"x.bxl", FileKind::kStarlark},
      {"Makefile", FileKind::kMake},
      {"GNUmakefile", FileKind::kMake},
      {"rules.mk", FileKind::kMake},
      {"Makefile.am", std::nullopt},
      {"CMakeLists.txt", FileKind::kCMake},
      {"x.cmake", FileKind::kCMake},
      {"notes.txt", std::nullopt},
      {"requirements.txt", FileKind::kPipRequirements},
      {"requirements-dev.txt", FileKind::kPipRequirements},
      {"requirements_test.txt", FileKind::kPipRequirements},
      {"requirements.in", std::nullopt},
      {"dev-requirements.txt", std::nullopt},
      {"PKGBUILD", FileKind::kBash},
      {".Rprofile", FileKind::kRLang},
      {"tsconfig.json", FileKind::kJSONC},
      {"tsconfig.base.json", FileKind::kJSONC},
      {"jsconfig.json", FileKind::kJSONC},
      {"x.jsonc", FileKind::kJSONC},
      {".vscode/settings.json", FileKind::kJSONC},
      {"a\\.vscode\\settings.json", FileKind::kJSONC},
      {"config/.VSCode/launch.json", FileKind::kJSONC},
      {"package.json", FileKind::kJSON},
      {"Main.JAVA", FileKind::kJava},
      {"analysis.R", FileKind::kRLang},
      {"view.m", FileKind::kMatlab},
      {"x.hxx", FileKind::kCpp},
      {"lib.f90", FileKind::kFortran},
      {"app.kts", FileKind::kBraceLang},
      {"x.dts", FileKind::kBraceLang},
      {"archive.tar.gz", std::nullopt},
      {"README", std::nullopt},
      {".bashrc", std::nullopt},
      {"x.mdx", std::nullopt},
      {"x.zsh", std::nullopt},
      {"", std::nullopt},
      // Names that are not ASCII are lowered by Unicode's rules.
      {"docs/\u00dcbersicht.JSON", FileKind::kJSON},
      {"src/Stra\u00dfe.Go", FileKind::kGo},
      {"app.\u212at", FileKind::kBraceLang},  // a Kelvin sign lowers to k
      {"MAKEF\u0130LE", FileKind::kMake},
      {"\u00c4/.VSCODE/settings.json", FileKind::kJSONC},
      {"a/.vscod\u00e9/settings.json", FileKind::kJSON},
      {"\u00e9\\.vscode\\x.json", FileKind::kJSONC},
      {"caf\u00e9.py", FileKind::kPython},
      {"\xff\xfe.go", FileKind::kGo},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ClassifyMergePath(c.path), c.kind) << c.path;
  }
}

// A table whose every kind merges and validates with the fakes below, so
// that the dispatch's own rules can be seen.
struct Recorder {
  static inline std::string merged_with;
  static inline std::string validated_with;
  static inline std::string answer;
  static inline bool valid = true;
};

std::optional<std::string> FakeMerge(const MergeInput& in) {
  Recorder::merged_with =
      std::string(in.path) + "|" + std::string(in.extension) + "|" +
      std::string(in.base) + std::string(in.ours) + std::string(in.theirs);
  if (Recorder::answer == "refuse") return std::nullopt;
  return Recorder::answer;
}

Verdict FakeValidate(const MergeInput& in, std::string_view merged) {
  Recorder::validated_with = std::string(in.path) + "|" + std::string(merged);
  return Recorder::valid ? Verdict::Valid() : Verdict::Invalid("fake: bad");
}

KindTable FakeTable() {
  KindTable t{};
  for (KindHandlers& h : t) h = {FakeMerge, FakeValidate};
  return t;
}

TEST(Dispatch, TryAutoMergeValidatesAndRefusesEmptyResults) {
  KindTable t = FakeTable();
  Recorder::answer = "o";
  Recorder::valid = true;
  EXPECT_EQ(TryAutoMergeWith(t, "A\\B.PY", "b", "o", "t"), "o");
  // The merger gets the path as passed and the lower-case extension.
  EXPECT_EQ(Recorder::merged_with, "A\\B.PY|.py|bot");
  EXPECT_EQ(Recorder::validated_with, "A\\B.PY|o");

  Recorder::valid = false;
  EXPECT_EQ(TryAutoMergeWith(t, "a.py", "b", "o", "t"), std::nullopt);
  EXPECT_EQ(TryAutoMergeRawWith(t, "a.py", "b", "o", "t"), "o");

  Recorder::valid = true;
  Recorder::answer = "refuse";
  EXPECT_EQ(TryAutoMergeWith(t, "a.py", "b", "o", "t"), std::nullopt);
  Recorder::merged_with.clear();
  EXPECT_EQ(TryAutoMergeWith(t, "notes.txt", "b", "o", "t"), std::nullopt);
  EXPECT_EQ(Recorder::merged_with, "");

  // A merger that answers an empty file for non-empty inputs is refused;
  // three empty inputs may merge to an empty file.
  Recorder::answer = "";
  EXPECT_EQ(TryAutoMergeWith(t, "a.json", "{}", "[1]", "[2]"), std::nullopt);
  EXPECT_EQ(TryAutoMergeRawWith(t, "a.json", "{}", "[1]", "[2]"), "");
  EXPECT_EQ(TryAutoMergeWith(t, "a.json", "", "", ""), "");
}

// What a merge keeps of its sides serves the side it was read from, by the
// very bytes: an equal text elsewhere, the merged result or another type
// reads anew; without a scratch every read reads.
TEST(Dispatch, ScratchServesOnlyTheSideItWasReadFrom) {
  const std::string base = "same", ours = "same", theirs = "other";
  const std::string copy_of_base = base;
  MergeScratch scratch(base, ours, theirs);
  MergeInput in{"a.md", ".md", base, ours, theirs, &scratch};
  int reads = 0;
  auto length = [&](std::string_view text) {
    ++reads;
    return text.size();
  };
  struct Case {
    const char* name;
    std::string_view text;
    int reads;  // after the read, from none
  } cases[] = {
      {"base, first read", base, 1},
      {"base again", base, 1},
      {"ours, equal to base", ours, 2},
      {"an equal copy of base", copy_of_base, 3},
      {"the same copy again", copy_of_base, 4},
      {"a part of base", std::string_view(base).substr(0, 2), 5},
      {"theirs", theirs, 6},
      {"theirs again", theirs, 6},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(*ReadOnce<size_t>(in, c.text, length), c.text.size()) << c.name;
    EXPECT_EQ(reads, c.reads) << c.name;
  }
  // Another type is another reading.
  EXPECT_EQ(scratch.Find<int>(base), nullptr);
  EXPECT_NE(scratch.Find<size_t>(base), nullptr);
  scratch.Keep(copy_of_base, std::make_shared<const int>(1));
  EXPECT_EQ(scratch.Find<int>(copy_of_base), nullptr);

  MergeInput alone{"a.md", ".md", base, ours, theirs};
  reads = 0;
  ReadOnce<size_t>(alone, base, length);
  ReadOnce<size_t>(alone, base, length);
  EXPECT_EQ(reads, 2);
}

// A result the kind's validator passes is still refused when it loses or
// copies what neither side changed; what the kind renders by design is
// compared in its rendered form.
TEST(Dispatch, TryAutoMergeRefusesResultsThatDoNotConserve) {
  KindTable t = FakeTable();
  Recorder::valid = true;
  const std::string base = "a\nb\nc\n", ours = "A\nb\nc\n",
                    theirs = "a\nb\nC\n";
  struct Case {
    std::string name, answer;
    bool taken;
  } cases[] = {
      {"both changes", "A\nb\nC\n", true},
      {"an unchanged line lost", "A\nC\n", false},
      {"an unchanged line twice", "A\nb\nb\nC\n", false},
      {"a line no side has", "A\nb\nC\nd\n", false},
      {"layout the kind does not render", "A\n  b\nC\n", false},
  };
  for (const Case& c : cases) {
    Recorder::answer = c.answer;
    EXPECT_EQ(TryAutoMergeWith(t, "a.go", base, ours, theirs).has_value(),
              c.taken)
        << c.name;
    EXPECT_EQ(ValidateConservedWith(t, "a.go", base, ours, theirs, c.answer).ok,
              c.taken)
        << c.name;
  }
  // A file of no known kind is held to the rule line by line.
  Verdict v =
      ValidateConservedWith(t, "notes.txt", base, ours, theirs, "A\nC\n");
  EXPECT_EQ(v.reason,
            "merge: base line 2 (\"b\"), which neither side changed, is "
            "missing or out of order");

  // Go's kind here renders its layout and, through its renderer, writes
  // every version upper case.
  KindHandlers& go = t[static_cast<size_t>(FileKind::kGo)];
  go.renders = kRendersLayout;
  go.render = [](const MergeInput&,
                 std::string_view version) -> std::optional<std::string> {
    std::string out(version);
    for (char& ch : out) ch = static_cast<char>(std::toupper(ch));
    return out;
  };
  Recorder::answer = "A\n  B\nC\n";
  EXPECT_EQ(TryAutoMergeWith(t, "a.go", base, ours, theirs), "A\n  B\nC\n");
  Recorder::answer = "A\nC\n";
  EXPECT_EQ(TryAutoMergeWith(t, "a.go", base, ours, theirs), std::nullopt);
}

// A result that keeps every line is still refused when it moves a side's
// addition away from the lines that bracketed it in that side, or undoes a
// side's reorder; where both sides add between the same two lines, either
// order of their additions keeps each side's place.
TEST(Dispatch, TryAutoMergeRefusesResultsThatMoveASidesAddition) {
  KindTable t = FakeTable();
  Recorder::valid = true;
  const std::string base = "a\nb\nc\nd\n";
  struct Case {
    std::string name, ours, theirs, answer;
    bool taken;
  } cases[] = {
      {"both add between the same two lines, theirs' first", "a\nO\nb\nc\nd\n",
       "a\nT\nb\nc\nd\n", "a\nT\nO\nb\nc\nd\n", true},
      {"both add between the same two lines, ours' first", "a\nO\nb\nc\nd\n",
       "a\nT\nb\nc\nd\n", "a\nO\nT\nb\nc\nd\n", true},
      {"ours' addition written after the theirs' line below it",
       "a\nO\nb\nc\nd\n", "a\nb\nc\nd\nT\n", "a\nb\nO\nc\nd\nT\n", false},
      {"ours' addition written after theirs' additions at the end",
       "a\nO\nb\nc\nd\n", "a\nb\nc\nd\nT\n", "a\nb\nc\nd\nT\nO\n", false},
      {"a run of ours' lines out of its order", "a\nO1\nO2\nb\nc\nd\n",
       "a\nb\nc\nD\n", "a\nO2\nO1\nb\nc\nD\n", false},
      {"ours' addition beside a line theirs deleted", "a\nb\nO\nc\nd\n",
       "a\nc\nd\n", "a\nO\nc\nd\n", true},
      {"ours' swap kept, theirs' edit beside it", "b\na\nc\nd\n",
       "a\nb\nc\nD\n", "b\na\nc\nD\n", true},
      {"theirs' addition moves with the lines ours moved around it",
       "c\nd\na\nb\n", "a\nT\nb\nc\nd\n", "c\nd\na\nT\nb\n", true},
      {"ours' swap undone", "b\na\nc\nd\n", "a\nb\nc\nD\n", "a\nb\nc\nD\n",
       false},
  };
  for (const Case& c : cases) {
    Recorder::answer = c.answer;
    EXPECT_EQ(TryAutoMergeWith(t, "a.cfg", base, c.ours, c.theirs).has_value(),
              c.taken)
        << c.name;
    EXPECT_EQ(
        ValidateRulesWith(t, "a.cfg", base, c.ours, c.theirs, c.answer).ok,
        c.taken)
        << c.name;
    // The conservation rule alone does not see a line that moved.
    EXPECT_TRUE(
        ValidateConservedWith(t, "a.cfg", base, c.ours, c.theirs, c.answer).ok)
        << c.name;
  }
  EXPECT_EQ(ValidateRulesWith(t, "a.cfg", base, "a\nO\nb\nc\nd\n",
                              "a\nb\nc\nd\nT\n", "a\nb\nc\nd\nT\nO\n")
                .reason,
            "merge: ours' line \"O\" does not stand where ours put it");

  // A kind that renders its layout may join the lines it writes: the rule
  // follows the units.
  KindHandlers& ini = t[static_cast<size_t>(FileKind::kINI)];
  ini.renders = kRendersLayout;
  Recorder::answer = "f {\n  O\n  x\n}\n";
  EXPECT_TRUE(TryAutoMergeWith(t, "a.cfg", "f\n{\n  x\n}\n",
                               "f\n{\n  O\n  x\n}\n", "f {\n  x\n}\n")
                  .has_value());
  Recorder::answer = "f {\n  x\n  O\n}\n";
  EXPECT_FALSE(TryAutoMergeWith(t, "a.cfg", "f\n{\n  x\n}\n",
                                "f\n{\n  O\n  x\n}\n", "f {\n  x\n}\n")
                   .has_value());
  // A line that both sides changed, joined into one the result writes in a
  // form of its own, has no place to keep.
  Recorder::answer = "use {c, e}\nz\n";
  EXPECT_TRUE(TryAutoMergeWith(t, "a.cfg", "use {c, d}\nz\n",
                               "use {c, d, e}\nz\n", "use {c}\nz\n")
                  .has_value());

  // A kind that orders its lines by a rule of its own declares them.
  ini = {FakeMerge, FakeValidate};
  Recorder::answer = "a\nb\nc\nd\nO\nT\n";
  const std::string ours = "a\nO\nb\nc\nd\n", theirs = "a\nb\nc\nd\nT\n";
  EXPECT_FALSE(TryAutoMergeWith(t, "a.cfg", base, ours, theirs).has_value());
  ini.placed_by_rule = [](std::string_view line) { return line == "O\n"; };
  EXPECT_TRUE(TryAutoMergeWith(t, "a.cfg", base, ours, theirs).has_value());
  ini.placed_by_rule = EveryLineByRule;
  EXPECT_TRUE(TryAutoMergeWith(t, "a.cfg", base, ours, theirs).has_value());
}

// A kind that writes its own layout joins or breaks the lines of a list: an
// item a side put inside it still stands between the items around it there,
// in a one-line list and where merged ends a side's line with another
// trailing comma; a kind that writes the items of a line in an order of its
// own declares that line.
TEST(Dispatch, TryAutoMergeRefusesAnItemMovedInsideAList) {
  KindTable t = FakeTable();
  Recorder::valid = true;
  const std::string one = "x = [a, b, c]\n", col = "x = [\n  a,\n  b,\n]\n";
  struct Case {
    std::string name;
    unsigned renders;
    std::string base, ours, theirs, answer;
    bool taken;
  } cases[] = {
      {"both insert into one gap, theirs' first", kRendersLayout, one,
       "x = [a, O, b, c]\n", "x = [a, T, b, c]\n", "x = [a, T, O, b, c]\n",
       true},
      {"ours' item written at the end of a one-line list", kRendersLayout, one,
       "x = [a, O, b, c]\n", "x = [a, T, b, c]\n", "x = [a, T, b, c, O]\n",
       false},
      {"the same where the kind writes the punctuation", kRendersPunctuation,
       one, "x = [a, O, b, c]\n", "x = [a, T, b, c]\n", "x = [a, T, b, c, O]\n",
       false},
      {"ours' first item written last, without its comma", kRendersLayout, col,
       "x = [\n  O,\n  a,\n  b,\n]\n", "x = [\n  a,\n  b,\n  T,\n]\n",
       "x = [\n  a,\n  b,\n  T,\n  O\n]\n", false},
      {"ours' first item kept first", kRendersLayout, col,
       "x = [\n  O,\n  a,\n  b,\n]\n", "x = [\n  a,\n  b,\n  T,\n]\n",
       "x = [\n  O,\n  a,\n  b,\n  T\n]\n", true},
  };
  KindHandlers& ini = t[static_cast<size_t>(FileKind::kINI)];
  for (const Case& c : cases) {
    ini.renders = c.renders;
    Recorder::answer = c.answer;
    EXPECT_EQ(
        TryAutoMergeWith(t, "a.cfg", c.base, c.ours, c.theirs).has_value(),
        c.taken)
        << c.name;
  }
  ini.renders = kRendersLayout;
  Recorder::answer = "x = [a, T, b, c, O]\n";
  EXPECT_EQ(ValidateRulesWith(t, "a.cfg", one, "x = [a, O, b, c]\n",
                              "x = [a, T, b, c]\n", Recorder::answer)
                .reason,
            "merge: ours' line \"x = [a, O, b, c]\" does not stand where ours "
            "put it");
  ini.items_by_rule = [](std::string_view line) {
    return line.starts_with("x = [");
  };
  EXPECT_TRUE(TryAutoMergeWith(t, "a.cfg", one, "x = [a, O, b, c]\n",
                               "x = [a, T, b, c]\n")
                  .has_value());
}

// Where a side is the merge already, it is answered byte for byte, whatever
// the kind would write: no merger runs, so no layout of the kind's rewrites
// lines that no side touched.
TEST(Dispatch, ASideThatIsTheMergeIsAnsweredAsItIs) {
  const std::string py = "import os\n\n\ndef f():\n    return 1\n";
  const std::string py_edit = "import os\n\n\ndef f():\n    return 2\n";
  const std::string ts = "import { a } from 'a';\nexport const x = a;";
  const std::string mod =
      "module m\n\ngo 1.20\n\nrequire (\n\ta.org/a v1.0.0\n"
      "\tb.org/b v1.0.0 // indirect\n)\n";
  auto json_of = [](std::string_view a, std::string_view b) {
    return "{\"a\": " + std::string(a) +
           ",\n \"m\": 0,\n \"n\": 0,\n \"b\": " + std::string(b) + "}\n";
  };
  const std::string json = json_of("1", "[1,2]");
  const std::string json_o = json_of("2", "[1,2]");
  const std::string json_t = json_of("2", "[1,2,3]");
  struct Case {
    std::string name, path, base, ours, theirs, want;
  } cases[] = {
      {"ours left as base", "m.py", py, py, py_edit, py_edit},
      {"theirs left as base", "m.py", py, py_edit, py, py_edit},
      {"both sides alike", "a.ts", "export const x = 1;\n", ts, ts, ts},
      {"both sides alike, neither as the kind writes them", "go.mod",
       "module m\n", mod, mod, mod},
      {"theirs holds every change of ours", "a.json", json, json_o, json_t,
       json_t},
      {"ours holds every change of theirs", "a.json", json, json_t, json_o,
       json_t},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TryAutoMerge(c.path, c.base, c.ours, c.theirs), c.want) << c.name;
  }
  // Sides that each hold a change of their own are merged by the kind.
  EXPECT_TRUE(
      TryAutoMerge("a.json", json, json_o, json_of("1", "[3]")).has_value());
}

// A side that is the merge already is held to what every clean answer is:
// the rules (a base line one side deleted or blanked while the other changed
// it) and the kind's validation.
TEST(Dispatch, ASideThatIsTheMergeKeepsTheRules) {
  struct Case {
    std::string name, path, base, ours, theirs;
  } cases[] = {
      {"python: a line blanked against its change", "m.py",
       "def f():\n    a()\n    foo()\n    b()\n",
       "def f():\n    a()\n    foo(1)\n\n    b()\n",
       "def f():\n    a()\n\n    b()\n"},
      {"go: a line blanked against its change", "m.go",
       "func f() {\n\ta()\n\tfoo()\n\tb()\n}\n",
       "func f() {\n\ta()\n\tfoo(1)\n\n\tb()\n}\n",
       "func f() {\n\ta()\n\n\tb()\n}\n"},
      {"yaml: a line blanked against its change", "c.yaml",
       "a:\n  x: 1\n  y: 2\n  z: 3\n", "a:\n  x: 1\n  y: 20\n\n  z: 3\n",
       "a:\n  x: 1\n\n  z: 3\n"},
      {"python: a last line replaced against its final line end added", "m.py",
       "x = 1\ny = 2", "x = 1\nz = 3", "x = 1\ny = 2\nz = 3"},
      {"toml: a last line replaced against its final line end added", "c.toml",
       "x = 1\ny = 2", "x = 1\nz = 3", "x = 1\ny = 2\nz = 3"},
  };
  for (const Case& c : cases) {
    for (const bool exchanged : {false, true}) {
      const std::string& ours = exchanged ? c.theirs : c.ours;
      const std::string& theirs = exchanged ? c.ours : c.theirs;
      EXPECT_TRUE(SideThatIsTheMerge(c.base, ours, theirs).has_value())
          << c.name;
      EXPECT_EQ(TryAutoMerge(c.path, c.base, ours, theirs), std::nullopt)
          << c.name << (exchanged ? ", sides exchanged" : "");
    }
  }
  // The kind's validation judges the side too.
  KindTable t = FakeTable();
  const std::string base = "a\nb\nc\n", ours = "a\nB\nc\n",
                    theirs = "a\nB\nB2\nc\n";
  Recorder::valid = false;
  EXPECT_EQ(TryAutoMergeWith(t, "a.go", base, ours, theirs), std::nullopt);
  Recorder::valid = true;
  EXPECT_EQ(TryAutoMergeWith(t, "a.go", base, ours, theirs), theirs);
}

// A result that leaves out a line one side added, where the other side left
// that place alone or only deleted lines there, loses that side's change:
// the rules refuse it, also when the kind writes its layout anew. Where the
// other side wrote lines of its own around it the kind may have joined the
// two.
TEST(Dispatch, TheRulesRefuseADroppedAddition) {
  KindTable t = FakeTable();
  const std::string base = "a\nb\nc\n", ours = "a\nx\nb\nc\n",
                    theirs = "a\nb\nC\n";
  EXPECT_EQ(
      ValidateRulesWith(t, "notes.txt", base, ours, theirs, theirs).reason,
      "merge: ours' line \"x\" is missing, where theirs added nothing "
      "beside it");
  // A side that only deleted lines there wrote nothing the line could have
  // joined: a comment added beside a declaration the other side deleted.
  EXPECT_EQ(ValidateRulesWith(t, "notes.txt", base, "a\nb\nx\nc\n", "a\nc\n",
                              "a\nc\n")
                .reason,
            "merge: ours' line \"x\" is missing, where theirs added nothing "
            "beside it");
  EXPECT_TRUE(
      ValidateRulesWith(t, "notes.txt", base, ours, theirs, "a\nx\nb\nC\n").ok);
  Recorder::answer = theirs;
  Recorder::valid = true;
  EXPECT_EQ(TryAutoMergeWith(t, "a.cfg", base, ours, theirs), std::nullopt);
  t[static_cast<size_t>(FileKind::kINI)].renders = kRendersLayout;
  EXPECT_EQ(TryAutoMergeWith(t, "a.cfg", base, ours, theirs), std::nullopt);
  Recorder::answer = "a x\nb\nC\n";
  EXPECT_EQ(TryAutoMergeWith(t, "a.cfg", base, ours, theirs), "a x\nb\nC\n");
}

// A side is the merge only when it holds the other's every change: a change
// that extends the other's is held, one beside it of its own, a deletion
// against a change, or a side past the diff's bound is not.
TEST(Dispatch, SideThatIsTheMergeHoldsEveryChangeOfTheOther) {
  const std::string base = "a\nb\nc\n";
  std::string big_base, big_side;
  for (int i = 0; i < 1200; ++i) {
    big_base += "x" + std::to_string(i) + "\n";
    big_side += "y" + std::to_string(i) + "\n";
  }
  struct Case {
    std::string name, base, ours, theirs;
    std::optional<std::string> want;
  } cases[] = {
      {"theirs extends ours' change of a line", base, "a\nB\nc\n",
       "a\nB\nB2\nc\n", "a\nB\nB2\nc\n"},
      {"ours holds theirs' deletion and a change of its own", "a\nb\nc\nd\n",
       "a\nc\nD\n", "a\nc\nd\n", "a\nc\nD\n"},
      {"a deletion that the other side's diff joins to its change", base,
       "a\nC\n", "a\nc\n", std::nullopt},
      {"a change of each side's own", base, "A\nb\nc\n", "a\nb\nC\n",
       std::nullopt},
      {"ours deletes the line theirs changes", base, "a\nc\n", "a\nB\nc\n",
       std::nullopt},
      {"theirs deletes the line ours changes", base, "a\nB\nc\n", "a\nc\n",
       std::nullopt},
      {"a side past the diff's bound", big_base, big_side, big_side + "z\n",
       std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<std::string_view> got =
        SideThatIsTheMerge(c.base, c.ours, c.theirs);
    EXPECT_EQ(got ? std::optional<std::string>(*got) : std::nullopt, c.want)
        << c.name;
  }
}

TEST(Dispatch, ValidateMergedChecksOnlyWhatCanBreak) {
  KindTable t = FakeTable();
  Recorder::valid = false;
  // Empty merged content and trivial merges are valid whatever the kind.
  EXPECT_TRUE(ValidateMergedWith(t, "a.json", "b", "o", "t", "").ok);
  EXPECT_TRUE(ValidateMergedWith(t, "a.json", "b", "b", "t", "{").ok);
  EXPECT_TRUE(ValidateMergedWith(t, "a.json", "b", "o", "b", "{").ok);
  EXPECT_TRUE(ValidateMergedWith(t, "a.json", "b", "x", "x", "{").ok);
  EXPECT_TRUE(ValidateMergedWith(t, "notes.txt", "b", "o", "t", "{").ok);
  Verdict v = ValidateMergedWith(t, "a.json", "b", "o", "t", "{");
  EXPECT_FALSE(v.ok);
  EXPECT_EQ(v.reason, "fake: bad");
}

// One path of each kind, in the order of FileKind.
constexpr const char* kPathOfKind[] = {
    "go.mod",         "go.sum",
    "BUILD",          "Makefile",
    "CMakeLists.txt", "requirements.txt",
    "run.sh",         "a.R",
    "x.jsonc",        "a.cc",
    "a.cs",           "A.java",
    "a.go",           "a.py",
    "a.proto",        "a.ts",
    "a.rs",           "main.tf",
    "a.json",         "a.yaml",
    "a.toml",         "a.ini",
    "a.properties",   "a.xml",
    "a.html",         "a.md",
    "a.ex",           "a.erl",
    "a.f90",          "a.hs",
    "a.lua",          "a.m",
    "a.nix",          "a.ml",
    "a.rb",           "a.scm",
    "a.kt",
};

TEST(Dispatch, EveryKindHasARowAndPendingKindsKeepTheirConflicts) {
  const auto& paths = kPathOfKind;
  static_assert(std::size(paths) == static_cast<size_t>(FileKind::kCount));
  for (size_t k = 0; k < std::size(paths); ++k) {
    const KindHandlers& h = BuiltinKinds()[k];
    ASSERT_NE(h.merge, nullptr) << k;
    ASSERT_NE(h.validate, nullptr) << k;
    EXPECT_EQ(ClassifyMergePath(paths[k]), static_cast<FileKind>(k))
        << paths[k];
  }
}

// Sides past the bound (too large, nested too deep for the kind) are never
// given to a merger or a validator: the line merge's answer stands.
TEST(Dispatch, SidesPastTheBoundGoToTheLineMerge) {
  KindTable t = FakeTable();
  t[static_cast<size_t>(FileKind::kStarlark)].max_nesting = 1000;
  Recorder::answer = "o";
  Recorder::valid = false;
  const std::string big(kMaxStructuralBytes + 1, 'x');
  const std::string at_size(kMaxStructuralBytes, 'x');
  auto nest = [](int n, std::string_view open, std::string_view close) {
    std::string s;
    for (int i = 0; i < n; ++i) s += open;
    for (int i = 0; i < n; ++i) s += close;
    return s;
  };
  struct Case {
    std::string name, path, base, ours, theirs;
    std::optional<std::string> bound;
  } cases[] = {
      {"base too large", "go.sum", big, "o", "t", "over 4 MiB"},
      {"ours too large", "go.sum", "b", big, "t", "over 4 MiB"},
      {"theirs too large", "go.sum", "b", "o", big, "over 4 MiB"},
      {"at the size", "go.sum", at_size, "o", "t", std::nullopt},
      {"brackets too deep", "a.json", "b", "o", nest(257, "[", "]"),
       "nested deeper than 256 levels"},
      {"mixed brackets too deep", "a.rs", nest(200, "({", "})"), "o", "t",
       "nested deeper than 256 levels"},
      {"at the depth", "a.json", nest(256, "{", "}"), "o", "t", std::nullopt},
      {"many shallow", "a.json", nest(1, "[", "]") + nest(50000, "()", ""), "o",
       "t", std::nullopt},
      {"unbalanced closers count as nothing", "a.c",
       std::string(1000, ')') + nest(256, "(", ")"), "o", "t", std::nullopt},
      {"too deep off the scan's blocks", "a.c",
       std::string(37, ' ') + nest(257, "(", ")"), "o", "t",
       "nested deeper than 256 levels"},
      {"closers past what is open, then too deep", "a.c",
       std::string(30, ')') + nest(200, "(", ")") + ")))" + nest(257, "{", "}"),
       "o", "t", "nested deeper than 256 levels"},
      {"closers past what is open, then at the depth", "a.c",
       std::string(30, ')') + nest(200, "(", ")") + ")))" + nest(256, "{", "}"),
       "o", "t", std::nullopt},
      {"a kind's own cap", "BUILD", nest(999, "[", "]"), "o", "t",
       std::nullopt},
      {"past a kind's own cap", "BUILD", nest(1001, "[", "]"), "o", "t",
       "nested deeper than 1000 levels"},
      {"elements too deep", "a.xml", nest(257, "<a x='1'>", "</a>"), "o", "t",
       "nested deeper than 256 levels"},
      {"elements that close themselves", "a.xml",
       "<r>" + nest(300, "<a/>", "") + "<?p?><!-- < -->" + nest(300, "(", "") +
           "</r>",
       "o", "t", std::nullopt},
      {"no kind", "notes.txt", big, "o", nest(300, "[", "]"), std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StructuralBoundWith(t, c.path, c.base, c.ours, c.theirs), c.bound)
        << c.name;
    if (!c.bound) continue;
    Recorder::merged_with.clear();
    Recorder::validated_with.clear();
    EXPECT_EQ(TryAutoMergeWith(t, c.path, c.base, c.ours, c.theirs),
              std::nullopt)
        << c.name;
    EXPECT_TRUE(ValidateMergedWith(t, c.path, c.base, c.ours, c.theirs, "m").ok)
        << c.name;
    EXPECT_EQ(Recorder::merged_with, "") << c.name;
    EXPECT_EQ(Recorder::validated_with, "") << c.name;
  }
}

// Every real kind answers at once, with no merge, for sides past the bound:
// a side nested far deeper than any reader follows, or over the size.
TEST(Dispatch, EveryKindAnswersSidesPastTheBound) {
  std::string deep(100000, '[');
  deep += std::string(100000, ']');
  const std::string deep_xml = [] {
    std::string s;
    for (int i = 0; i < 50000; ++i) s += "<a>";
    for (int i = 0; i < 50000; ++i) s += "</a>";
    return s;
  }();
  std::string big;
  while (big.size() <= kMaxStructuralBytes) big += "x = 1\n";
  for (const char* path : kPathOfKind) {
    const std::string& d =
        ClassifyMergePath(path) == FileKind::kXML ? deep_xml : deep;
    EXPECT_NE(StructuralBound(path, "a\n", "b\n", d), std::nullopt) << path;
    EXPECT_EQ(TryAutoMerge(path, "a\n", "b\n", d), std::nullopt) << path;
    EXPECT_TRUE(ValidateMerged(path, "a\n", d, "c\n", d).ok) << path;
    EXPECT_EQ(TryAutoMerge(path, big, big + "a\n", "b\n" + big), std::nullopt)
        << path;
  }
}

// A kind takes sides up to its own size, at most the dispatch's: a side at
// it is the merger's, one byte more goes to the line merge alone, and the
// reason names the kind's size.
TEST(Dispatch, EachKindTakesSidesUpToItsOwnSize) {
  struct Case {
    const char* path;
    size_t bytes;
    const char* over;
  } cases[] = {
      {"go.sum", kMaxStructuralBytes, "over 4 MiB"},
      {"a.md", size_t{896} << 10, "over 896 KiB"},
      {"a.go", size_t{512} << 10, "over 512 KiB"},
      {"a.toml", size_t{448} << 10, "over 448 KiB"},
      {"a.kt", size_t{768} << 10, "over 768 KiB"},
      {"Makefile", size_t{832} << 10, "over 832 KiB"},
  };
  for (const Case& c : cases) {
    // Each side adds a line of its own to the base, at either end.
    for (size_t side : {c.bytes, c.bytes + 1}) {
      const std::string base(side - 2, '\n');
      const std::string ours = "a\n" + base, theirs = base + "b\n";
      const std::optional<std::string> bound =
          StructuralBound(c.path, base, ours, theirs);
      if (side == c.bytes) {
        EXPECT_EQ(bound, std::nullopt) << c.path;
        continue;
      }
      EXPECT_EQ(bound, c.over) << c.path;
      EXPECT_EQ(TryAutoMerge(c.path, base, ours, theirs), std::nullopt)
          << c.path;
    }
  }
}

// The kinds that write text anew by design declare it (an import section
// sorted and grouped their own way, blank lines between rules), so that a
// right merge is not refused for moving or adding what neither side wrote.
TEST(Dispatch, TextKindsWriteAnewPassesTheRule) {
  struct Case {
    std::string path, base, ours, theirs, want;
  } cases[] = {
      {"p.go",
       "package p\n\nimport (\n\t\"context\"\n\n\t\"cmd/go/internal/x\"\n\n"
       "\t\"golang.org/x/mod/module\"\n)\n\nfunc F() {}\n",
       "package p\n\nimport (\n\t\"context\"\n\t\"errors\"\n\n"
       "\t\"cmd/go/internal/x\"\n\n\t\"golang.org/x/mod/module\"\n)\n\n"
       "func F() {}\n",
       "package p\n\nimport (\n\t\"context\"\n\t\"os\"\n\n"
       "\t\"cmd/go/internal/x\"\n\n\t\"golang.org/x/mod/module\"\n)\n\n"
       "func F() {}\n",
       "package p\n\nimport (\n\t\"cmd/go/internal/x\"\n\t\"context\"\n"
       "\t\"errors\"\n\t\"os\"\n\n\t\"golang.org/x/mod/module\"\n)\n\n"
       "func F() {}\n"},
      {"A.java",
       "package p;\n\nimport java.util.List;\nimport java.io.File;\n\n"
       "class A {}\n",
       "package p;\n\nimport java.util.List;\nimport java.util.Map;\n"
       "import java.io.File;\n\nclass A {}\n",
       "package p;\n\nimport java.util.List;\nimport java.net.URI;\n"
       "import java.io.File;\n\nclass A {}\n",
       "package p;\n\nimport java.io.File;\nimport java.net.URI;\n"
       "import java.util.List;\nimport java.util.Map;\n\nclass A {}\n"},
      {"Makefile", "A := 1\nall:\n\techo a\nclean:\n\trm -f a\n",
       "A := 1\nO := 2\nall:\n\techo a\nclean:\n\trm -f a\n",
       "A := 1\nall:\n\techo a\nclean:\n\trm -f a\nT := 3\n",
       "A := 1\nO := 2\nall:\n\techo a\nclean:\n\trm -f a\nT := 3\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TryAutoMerge(c.path, c.base, c.ours, c.theirs), c.want) << c.path;
  }
}

}  // namespace
}  // namespace vn::merge
