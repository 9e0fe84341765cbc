/*
 * Pins by example how the three-way merge helpers treat declaration lists, ordered items, string
 * lists, literals, line ends and script sections. Small builders turn short strings into the
 * helpers' input types. Two printers flatten an optional result into one string in which a missing
 * result reads "refused", so a merged text and a refusal can be compared in the same way. The
 * tests share no state and can run in any order. Where both sides insert at one place, the
 * expected texts put theirs before ours, a convention that several tests rest on.
 */
#include <gtest/gtest.h>

#include "contracts/merge/common/build.h"
#include "contracts/merge/common/keyed_decls.h"
#include "contracts/merge/common/literals.h"
#include "contracts/merge/common/script.h"
#include "contracts/merge/common/source.h"

namespace vn::merge {
namespace {

systemsDecl D(std::string key, std::string src,
              std::vector<std::string> symbols = {}) {
  systemsDecl d;
  d.key = key;
  d.src = src;
  // Derived from src, so a declaration whose src is changed after D returns would carry a stale
  // normSrc.
  d.normSrc = normalizeSystemsSrc(src);
  // Without explicit symbols a declaration defines its own key. Passing an empty list means the
  // same, so D cannot build one with no symbols.
  d.symbols = symbols.empty() ? std::vector<std::string>{key} : symbols;
  return d;
}

// Joins the src texts, not the keys, and leaves their blanks and line feeds alone, so a test sees
// which side's bytes were taken. An empty merged list gives "", which stays distinct from
// "refused".
std::string Keys(const std::optional<std::vector<systemsDecl>>& list) {
  if (!list) return "refused";
  std::string s;
  for (const systemsDecl& d : *list) s += (s.empty() ? "" : " ") + d.src;
  return s;
}

TEST(KeyedDecls, MergesThreeLists) {
  using L = std::vector<systemsDecl>;
  systemsDecl a = D("A", "a"), b = D("B", "b");
  // Rows where the sides agree but for outer blanks show whose bytes win. Added alike, "k\n"
  // against "  k" gives theirs' "  k"; changed alike, " a2" against "a2 " gives ours' " a2".
  struct Case {
    std::string name;
    // A key must be non-empty and unique within a list: the last two rows are refused although a
    // side, or both, is empty. Symbols must be unique across the result too, so K1 and K2, both
    // defining "s", are refused despite their different keys.
    L base, ours, theirs;
    std::string want;
  } cases[] = {
      {"three empty lists", {}, {}, {}, ""},
      {"both add to an empty base", {}, {a}, {b}, "b a"},
      {"both insert after A",
       {a, b},
       {a, D("X", "x"), b},
       {a, D("Y", "y"), b},
       "a y x b"},
      {"ours reorders", {a, b}, {b, a}, {a, b}, "refused"},
      {"same key added alike", {}, {D("K", "k\n")}, {D("K", "  k")}, "  k"},
      {"same key added differently",
       {},
       {D("K", "k1")},
       {D("K", "k2")},
       "refused"},
      {"ours deletes, theirs keeps", {a, b}, {b}, {a, b}, "b"},
      {"ours deletes, theirs changes",
       {a, b},
       {b},
       {D("A", "a2"), b},
       "refused"},
      {"only the line ends changed",
       {D("A", "x\ny")},
       {D("A", "x\r\ny")},
       {D("A", "x\ny")},
       "x\ny"},
      {"both change alike", {a}, {D("A", " a2")}, {D("A", "a2 ")}, " a2"},
      {"both change differently without callback",
       {a},
       {D("A", "a1")},
       {D("A", "a2")},
       "refused"},
      {"one symbol defined twice",
       {},
       {D("K1", "k1", {"s"})},
       {D("K2", "k2", {"s"})},
       "refused"},
      {"a side repeats a key", {}, {D("N", "n"), D("N", "m")}, {}, "refused"},
      {"empty base key", {D("", "x")}, {}, {}, "refused"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Keys(mergeSystemsDecls(c.base, c.ours, c.theirs)), c.want)
        << c.name;
  }
}

// Only A differs on both sides, so the callback's answer stands in A's place while B passes
// through as it was.
TEST(KeyedDecls, CallbackResolvesBothChanged) {
  std::vector<systemsDecl> base{D("A", "a"), D("B", "b")};
  std::vector<systemsDecl> ours{D("A", "a1"), D("B", "b")};
  std::vector<systemsDecl> theirs{D("A", "a2"), D("B", "b")};
  auto join = [](const systemsDecl& b, const systemsDecl& o,
                 const systemsDecl& t) -> std::optional<systemsDecl> {
    // Keeps the base's key, as the result must still be the declaration it replaces.
    systemsDecl r = D(b.key, o.src + "+" + t.src);
    return r;
  };
  EXPECT_EQ(Keys(mergeSystemsDecls(base, ours, theirs, join)), "a1+a2 b");
  auto rekey = [](const systemsDecl&, const systemsDecl&,
                  const systemsDecl&) -> std::optional<systemsDecl> {
    // Answers for A with the key B, which the list already holds; the merge refuses instead of
    // accepting the new key.
    return D("B", "x");
  };
  EXPECT_EQ(Keys(mergeSystemsDecls(base, ours, theirs, rekey)), "refused");
  auto refuse = [](const systemsDecl&, const systemsDecl&,
                   const systemsDecl&) -> std::optional<systemsDecl> {
    // One unresolved declaration refuses the whole list, B included.
    return std::nullopt;
  };
  EXPECT_EQ(Keys(mergeSystemsDecls(base, ours, theirs, refuse)), "refused");
  EXPECT_EQ(normalizeSystemsSrc("\r\n  f()\r\n"), "f()");
  // The trim also takes a no-break space (U+00A0), while a lone carriage return inside the text
  // stays.
  EXPECT_EQ(normalizeSystemsSrc("\u00a0x\ry\u00a0"), "x\ry");
}

TEST(KeyedDecls, MovedAgainstEdit) {
  using L = std::vector<systemsDecl>;
  // a2 has the key of a and another text, so it reads as an edit of A and not as a new
  // declaration.
  systemsDecl a = D("A", "a"), b = D("B", "b"), c = D("C", "c"),
              d = D("D", "d"), a2 = D("A", "a2");
  struct Case {
    std::string name;
    L ours, theirs;
    // True where one side edits a declaration that the other deletes or moves relative to its
    // neighbours, whichever side does which. With A edited, B moving from second to last gives
    // false, as A still stands before B, C and D.
    bool want;
  } cases[] = {
      {"a swap against an edit of either", {b, a, c, d}, {a2, b, c, d}, true},
      {"the edit on the moving side too", {a2, b, c, d}, {b, a, c, d}, true},
      {"a deletion against an edit", {b, c, d}, {a2, b, c, d}, true},
      {"a move far from the edit", {a2, b, c, d}, {a, c, d, b}, false},
      {"the moved one edited", {a, D("B", "b2"), c, d}, {a, c, d, b}, true},
      {"insertions move nothing",
       {a, D("X", "x"), b, c, d},
       {a2, b, c, D("Y", "y"), d},
       false},
      {"edits of different declarations",
       {a2, b, c, d},
       {a, b, D("C", "c2"), d},
       false},
      {"both delete one", {b, c, d}, {b, c, d}, false},
      {"a repeated key tells nothing", {b, a, a, c, d}, {a2, b, c, d}, false},
  };
  for (const Case& k : cases) {
    // The base is the same for each row: A, B, C, D in that order.
    EXPECT_EQ(MovedAgainstEdit({a, b, c, d}, k.ours, k.theirs), k.want)
        << k.name;
  }
}

TEST(KeyedDecls, AttachedLinesStayWithTheirDeclaration) {
  using L = std::vector<systemsDecl>;
  // The policy decides which lines may be handed back to the declaration they stood above in the
  // base.
  auto comments = CommentsReturn(
      [](std::string_view line) { return line.starts_with("//"); });
  // The comment belongs to F here. In the rows a side inserts a declaration right under it, so a
  // parser working on that side alone attaches the comment, or its first line, to the new one.
  const L base{D("A", "a\n"), D("F", "// doc\n// more\nf\n")};
  struct Case {
    std::string name;
    L ours, theirs;
    // The blank after each line feed is the separator Keys writes, not part of the merged text.
    std::string want;
  } cases[] = {
      {"both insert under the comment",
       {D("A", "a\n"), D("X", "// doc\n// more\nx\n"), D("F", "f\n")},
       {D("A", "a\n"), D("Y", "// doc\n// more\ny\n"), D("F", "f\n")},
       "a\n y\n x\n // doc\n// more\nf\n"},
      {"two new ones under it, the other side edits",
       {D("A", "a\n"), D("X", "// doc\n// more\nx\n"), D("W", "w\n"),
        D("F", "f\n")},
       {D("A", "a\n"), D("F", "// doc\n// more\nf2\n")},
       "a\n x\n w\n // doc\n// more\nf2\n"},
      {"an insertion between the comment lines",
       {D("A", "a\n"), D("X", "// doc\nx\n"), D("F", "// more\nf\n")},
       {D("A", "a\n"), D("F", "// doc\n// more\nf\n")},
       "a\n x\n // doc\n// more\nf\n"},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(Keys(mergeDeclsWithAttached(base, k.ours, k.theirs, comments)),
              k.want)
        << k.name;
  }
  // Lines that are not comments refuse under that policy.
  const L annotated{D("F", "@Deprecated\nf\n")};
  // The same shape as the first row above, but "@Deprecated" fails the predicate, so the lines
  // cannot be given back.
  EXPECT_FALSE(mergeDeclsWithAttached(
      annotated, {D("X", "@Deprecated\nx\n"), D("F", "f\n")},
      {D("Y", "@Deprecated\ny\n"), D("F", "f\n")}, comments));
  // A side that changed the declaration as well keeps its change below
  // the lines given back, at the indentation of the base's text.
  auto back =
      ReturnAttachedLines({D("F", "// doc\n  f\n")},
                          {D("X", "// doc\n  x\n"), D("F", "f2")}, comments);
  ASSERT_TRUE(back);
  // F's new text "f2" gets the two blanks that stood before "f" in the base, and X, having lost
  // the comment, begins at its first word.
  EXPECT_EQ(Keys(back), "x\n // doc\n  f2");
}

buildOrderedItem I(std::string key, std::string raw, bool opaque = false) {
  buildOrderedItem it;
  it.key = key;
  it.raw = raw;
  it.opaque = opaque;
  return it;
}

// The counterpart of Keys for ordered items: an empty list gives "" and a missing one "refused".
std::string Raw(const std::optional<std::vector<buildOrderedItem>>& list) {
  if (!list) return "refused";
  std::string s;
  for (const auto& i : *list) s += (s.empty() ? "" : " ") + i.raw;
  return s;
}

TEST(BuildCommon, OrderedItemsAndWholeLists) {
  auto merge_item =
      [](const buildOrderedItem& b, const buildOrderedItem& o,
         const buildOrderedItem& t) -> std::optional<buildOrderedItem> {
    // Equal sides and an unchanged ours both lead to theirs, so only a change on ours alone, or
    // two different changes, go further.
    if (o.raw == t.raw || b.raw == o.raw) return t;
    if (b.raw == t.raw) return o;
    return std::nullopt;
  };
  // Compares raw alone; key and opaque play no part.
  auto same = [](const buildOrderedItem& a, const buildOrderedItem& b) {
    return a.raw == b.raw;
  };
  using L = std::vector<buildOrderedItem>;
  EXPECT_EQ(
      Raw(buildMergeOrderedItems({I("A", "a")}, {I("A", "a"), I("C", "c")},
                                 {I("A", "a"), I("B", "b")}, merge_item, same)),
      "a b c");
  EXPECT_EQ(Raw(buildMergeOrderedItems(
                L{I("A", "a"), I("B", "b")}, L{I("A", "a"), I("B", "b")},
                L{I("B", "b"), I("A", "a")}, merge_item, same)),
            "b a");
  // A deletion against an unchanged item wins and leaves an empty list, which is a result and not
  // a refusal. Had theirs changed the item, as in the next check, the merge would refuse.
  EXPECT_EQ(Raw(buildMergeOrderedItems(L{I("A", "a")}, L{}, L{I("A", "a")},
                                       merge_item, same)),
            "");
  EXPECT_EQ(Raw(buildMergeOrderedItems(L{I("A", "a")}, L{}, L{I("A", "a2")},
                                       merge_item, same)),
            "refused");
  EXPECT_EQ(Raw(buildMergeOrderedItems(L{}, L{I("K", "k")}, L{I("K", "k")},
                                       merge_item, same)),
            "k");
  // Opaque additions on both sides refuse, where the plain additions B and C above were merged. An
  // opaque addition on one side alone, as next, is taken.
  EXPECT_EQ(Raw(buildMergeOrderedItems(L{}, L{I("X", "x", true)},
                                       L{I("Y", "y", true)}, merge_item, same)),
            "refused");
  EXPECT_EQ(Raw(buildMergeOrderedItems(L{}, L{I("X", "x", true)}, L{},
                                       merge_item, same)),
            "x");

  // What ours added stays after the item it followed in ours, past what
  // theirs added there; its run of additions moves with it.
  EXPECT_EQ(Raw(buildMergeOrderedItems(
                L{I("A", "a"), I("B", "b")},
                L{I("A", "a"), I("X", "x"), I("Y", "y"), I("B", "b")},
                L{I("A", "a"), I("T", "t"), I("B", "b"), I("U", "u")},
                merge_item, same)),
            "a t x y b u");
  // X follows no item in ours, so it goes to the front, still behind theirs' own addition there.
  EXPECT_EQ(Raw(buildMergeOrderedItems(L{I("A", "a")}, L{I("X", "x"), I("A", "a")},
                                       L{I("T", "t"), I("A", "a")}, merge_item,
                                       same)),
            "t x a");
  EXPECT_EQ(Raw(buildMergeOrderedItems(
                L{I("A", "a"), I("B", "b")}, L{I("A", "a"), I("B", "b")},
                L{I("B", "b"), I("A", "a")}, merge_item, same)),
            "b a");
  // X follows A, not a position: theirs moves A to the end and X goes with it.
  EXPECT_EQ(Raw(buildMergeOrderedItems(
                L{I("A", "a"), I("B", "b")},
                L{I("A", "a"), I("X", "x"), I("B", "b")},
                L{I("B", "b"), I("A", "a")}, merge_item, same)),
            "b a x");
  // The item ours' addition followed is gone on theirs: no place for it.
  EXPECT_EQ(Raw(buildMergeOrderedItems(
                L{I("A", "a"), I("B", "b")},
                L{I("A", "a"), I("X", "x"), I("B", "b")}, L{I("B", "b")},
                merge_item, same)),
            "refused");
  EXPECT_EQ(Raw(buildMergeOrderedItems(L{I("A", "a")},
                                       L{I("A", "a"), I("X", "x")}, L{},
                                       merge_item, same)),
            "refused");

  using S = std::vector<std::string>;
  EXPECT_EQ(mergeStringSlice3({"x"}, {"x"}, {"y"}), S{"y"});
  // The list is taken whole from one side; two different changes are not combined element by
  // element.
  EXPECT_EQ(mergeStringSlice3({"x"}, {"y"}, {"z"}), std::nullopt);
  EXPECT_EQ(mergeStringSlice3({}, {}, {}), S{});
  // The parentheses keep the macro from splitting its arguments at the comma inside the braces.
  EXPECT_EQ(mergeStringSlice3({"x"}, {"x", "y"}, {"x", "y"}), (S{"x", "y"}));
}

TEST(BuildCommon, LineEndings) {
  EXPECT_EQ(buildLineEnding("a\r\nb\r\n"), LineEnding::kCRLF);
  EXPECT_EQ(buildLineEnding("a\nb"), LineEnding::kLF);
  EXPECT_EQ(buildLineEnding("ab"), LineEnding::kNone);
  // Mixed line ends give no answer at all, unlike kNone, which says that the text has no line end.
  EXPECT_EQ(buildLineEnding("a\r\nb\n"), std::nullopt);
  // A text without line ends has no say: ours is "a", so base and theirs settle on CRLF.
  EXPECT_EQ(buildMergedCRLF("a\r\n", "a", "b\r\nc\r\n"), true);
  EXPECT_EQ(buildMergedCRLF("a\n", "", "b"), false);
  // Texts that disagree give nullopt, even where only one side departs from the base.
  EXPECT_EQ(buildMergedCRLF("a\r\n", "a\n", "a\r\n"), std::nullopt);
  EXPECT_EQ(buildMergedCRLF("a\r\nb\n", "x", "y"), std::nullopt);
  EXPECT_EQ(buildToCRLF("a\nb\n"), "a\r\nb\r\n");
}

TEST(BuildCommon, TextPreparation) {
  auto t = buildNormalizeText("a\r\nb\r\n");
  // Stops the test here on a refusal, since the next lines dereference t.
  ASSERT_TRUE(t);
  EXPECT_EQ(t->text, "a\nb\n");
  EXPECT_TRUE(t->endsWithNewline);
  EXPECT_EQ(buildNormalizeText("a\rb"), std::nullopt);
  EXPECT_EQ(buildNormalizeText("a\r"), std::nullopt);
  // The explicit length carries the zero byte into the string; a plain literal would end at "a".
  EXPECT_EQ(buildNormalizeText(std::string("a\0b", 3)), std::nullopt);
  // The byte 0xFF occurs nowhere in valid UTF-8.
  EXPECT_EQ(buildNormalizeText("\xff"), std::nullopt);
  EXPECT_EQ(buildNormalizeText("\xEF\xBB\xBFx")->text, "x");
  auto bom = buildNormalizeText("\xEF\xBB\xBF");
  EXPECT_EQ(bom->text, "");
  EXPECT_FALSE(bom->endsWithNewline);
  // Only a leading byte-order mark is removed; the same bytes further on are content.
  EXPECT_EQ(buildNormalizeText("x\xEF\xBB\xBF")->text, "x\xEF\xBB\xBF");
  using S = std::vector<std::string>;
  // With true, a final line feed ends the last line; with false it also opens an empty one. Only
  // one is absorbed, so "a\n\n" still yields an empty second line.
  EXPECT_EQ(buildSplitLines("a\nb\n", true), (S{"a", "b"}));
  EXPECT_EQ(buildSplitLines("a\nb\n", false), (S{"a", "b", ""}));
  EXPECT_EQ(buildSplitLines("a\n\n", true), (S{"a", ""}));
  EXPECT_EQ(buildSplitLines("", true), S{});
}

keyedLitEntry E(std::string key, std::string val) {
  return {key, key + ": " + val, val};
}

TEST(Literals, KeyedEntriesAndRendering) {
  auto keys = [](const std::optional<std::vector<keyedLitEntry>>& l) {
    if (!l) return std::string("refused");
    std::string s;
    for (const auto& e : *l) s += (s.empty() ? "" : ", ") + e.raw;
    return s;
  };
  EXPECT_EQ(keys(mergeKeyedEntries3({E("a", "1"), E("b", "2")},
                                    {E("a", "1"), E("b", "2"), E("c", "3")},
                                    {E("a", "9"), E("b", "2")})),
            "a: 9, b: 2, c: 3");
  EXPECT_EQ(
      keys(mergeKeyedEntries3({E("a", "1")}, {E("a", "2")}, {E("a", "3")})),
      "refused");
  EXPECT_EQ(keys(mergeKeyedEntries3({}, {E("d", "1")}, {E("d", "1")})), "d: 1");

  // Offsets 6 to 10 cover "a: 1". Only blanks stand before it on its line, so the start moves back
  // to offset 2 and takes them in; in the next check other text stands before "b" and nothing is
  // added.
  EXPECT_EQ(extractEntryRawPreservingIndent("{\n    a: 1,\n}", 6, 10),
            "    a: 1");
  EXPECT_EQ(extractEntryRawPreservingIndent("{a: 1, b: 2}", 7, 11), "b: 2");

  // Offset 7 is the T that begins the literal and 10 its closing brace; -1 marks an absent offset.
  // The closing indentation comes from the line where the literal begins (two blanks), not from
  // the brace's own column, and an entry adds the given four, making six.
  LiteralIndent two =
      detectLiteralIndent({"  x := T{\n}", "", ""}, {-1, -1, -1}, {7, -1, -1},
                          {10, -1, -1}, "    ");
  EXPECT_EQ(two.close, "  ");
  EXPECT_EQ(two.entry, "      ");
  LiteralIndent tab = detectLiteralIndent(
      {"\tx := {a: 1}", "", ""}, {7, -1, -1}, {6, -1, -1}, {11, -1, -1}, "  ");
  // The line is indented by a tab, so an entry goes one tab deeper and the two blanks passed in
  // are not used.
  EXPECT_EQ(tab.close, "\t");
  EXPECT_EQ(tab.entry, "\t\t");

  std::vector<keyedLitEntry> ab{{"a", "a: 1", "1"}, {"b", "b: 2", "2"}};
  // On one line, the blanks at the edges of the old interior are kept around the new entries.
  EXPECT_EQ(renderKeyedLiteralInterior(ab, false, false, "", "", " a: 1 "),
            " a: 1, b: 2 ");
  EXPECT_EQ(renderKeyedLiteralInterior(ab, false, true, "", "", " a "),
            " a: 1, b: 2, ");
  EXPECT_EQ(renderKeyedLiteralInterior(ab, true, false, "    ", "", ""),
            "\n    a: 1,\n    b: 2\n");
  // With no entries the interior is empty, even with several lines and a trailing comma asked for.
  EXPECT_EQ(renderKeyedLiteralInterior({}, true, true, "  ", "", ""), "");

  // The lines after the first share four blanks, which the new two replace: "y" goes from six to
  // four and the brace from four to two. The empty line gets no indentation.
  EXPECT_EQ(indentMultilineBlock("x {\n      y\n\n    }", "  "),
            "  x {\n    y\n\n  }");
  // Outer line breaks go, CRLF becomes LF and the shared four blanks become a tab, while the two
  // extra blanks before "b" stay.
  EXPECT_EQ(
      reindentPreservingRelative("\r\n    a: {\r\n      b\r\n    }\n", "\t"),
      "\ta: {\n\t  b\n\t}");
  EXPECT_EQ(reindentPreservingRelative("", "  "), "");
}

TEST(ScriptCommon, TextChecksAndSections) {
  EXPECT_EQ(tsPyNormalizeLineEndings("a\r\nb"), "a\nb");
  EXPECT_EQ(tsPyNormalizeLineEndings("a\rb"), std::nullopt);
  EXPECT_EQ(tsPyNormalizeLineEndings("a\r"), std::nullopt);
  EXPECT_EQ(tsPyNormalizeLineEndings("ab"), "ab");
  auto p = scriptPrep3Way("x\r\n", "x\n", "y\n");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->base, "x\n");
  EXPECT_TRUE(p->baseHadCRLF);
  // The flag speaks for the base alone; CRLF in ours does not set it.
  EXPECT_FALSE(scriptPrep3Way("x\n", "x\r\n", "y\n")->baseHadCRLF);
  EXPECT_EQ(scriptPrep3Way("x", std::string("\0", 1), "y"), std::nullopt);
  EXPECT_EQ(scriptNormSingle("\xff"), std::nullopt);

  using Spans = std::vector<scriptLineSpan>;
  // A span is a half-open byte range that includes the line feed, with the text held without it,
  // so each span starts where the one before ends.
  EXPECT_EQ(scriptSplitLines("a\nb"), (Spans{{0, 2, "a"}, {2, 3, "b"}}));
  EXPECT_EQ(scriptSplitLines("a\n"), (Spans{{0, 2, "a"}}));
  EXPECT_EQ(scriptSplitLines("\n"), (Spans{{0, 1, ""}}));
  EXPECT_EQ(scriptSplitLines(""), Spans{});
  EXPECT_EQ(scriptNormSpaces("  def  f( x )\t"), "def f( x )");

  auto comment = [](std::string_view l) { return l.starts_with("#"); };
  Spans four = scriptSplitLines("x = 1\n# a\n# b\ndef f\n");
  EXPECT_EQ(scriptAttachLeadingComments(four, 3, 0, comment).start, 1);
  EXPECT_TRUE(scriptAttachLeadingComments(four, 3, 0, comment).stray);
  EXPECT_FALSE(scriptAttachLeadingComments(four, 3, 1, comment).stray);
  Spans gap = scriptSplitLines("# a\n\ndef f\n");
  // A blank line cuts the comment off from the declaration, so it stays outside and is reported as
  // stray.
  EXPECT_EQ(scriptAttachLeadingComments(gap, 2, 0, comment).start, 2);
  EXPECT_TRUE(scriptAttachLeadingComments(gap, 2, 0, comment).stray);

  systemsDecl a;
  a.key = "a";
  a.src = "a\n";
  systemsDecl b;
  b.key = "b";
  b.src = "b  \n";
  EXPECT_EQ(scriptJoinDecls({a, b}, "\n"), "a\nb\n");
  // Ours equals the base ("r"), so theirs' text is taken as it stands and its repeated item does
  // not matter.
  EXPECT_EQ(scriptMergeDirectiveItems("r", "r", "t", {a}, {a}, {a, a}, "\n"),
            "t");
  // Both offsets point just past "a\n", so the two declarations touch and the detected separator
  // is a single line feed. With one declaration there is no gap to measure and the answer is
  // "\n\n".
  a.end = 2;
  b.start = 2;
  EXPECT_EQ(scriptDetectDeclSep("a\nb\n", {a}), "\n\n");
  EXPECT_EQ(scriptDetectDeclSep("a\nb\n", {a, b}), "\n");
  // Each section is trimmed and blank ones are dropped; the rest are parted by one empty line and
  // end in one line feed.
  EXPECT_EQ(scriptAssembleSections({"\n\nheader\n", "  ", "body  \n\n"}),
            "header\n\nbody\n");
  EXPECT_EQ(scriptAssembleSections({" ", "\n"}), "");
}

TEST(FoldedSources, ShortFoldedTextsSurviveMoves) {
  // Short texts sit inside the string object itself; the folded views must
  // follow the object wherever it is moved.
  std::optional<FoldedSources> f =
      FoldedSources::Fold("a\r\n", "b\r\nc\r\n", "x\n");
  ASSERT_TRUE(f);
  FoldedSources moved = std::move(*f);
  // Longer texts would hide a stale view, since a moved string usually hands over its heap buffer
  // at the same address.
  EXPECT_EQ(moved.base(), "a\n");
  EXPECT_EQ(moved.ours(), "b\nc\n");
  EXPECT_EQ(moved.theirs(), "x\n");
}

}  // namespace
}  // namespace vn::merge
