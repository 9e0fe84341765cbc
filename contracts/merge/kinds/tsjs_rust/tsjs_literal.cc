// A function, arrow or method both sides changed merges when both only
// edited the entries of one object literal in its body: everything outside
// the literals is equal on all three versions, exactly one literal differs
// on each side (the same one), and its entries merge by key.
#include <algorithm>
#include <array>
#include <set>
#include <unordered_set>

#include "contracts/merge/common/keyed_decls.h"
#include "contracts/merge/common/literals.h"
#include "contracts/merge/kinds/tsjs_rust/tsjs.h"
#include "core/strings/strings.h"

namespace vn::merge::tsjs {
namespace {

template <size_t N>
bool OneOf(std::string_view s, const std::array<std::string_view, N>& set) {
  return std::find(set.begin(), set.end(), s) != set.end();
}

// Kind and text of each token, so spacing and comments do not count.
std::string NormTokens(const std::vector<Token>& t, size_t from, size_t to) {
  // Covers the half-open range from..to; an empty range gives an empty string. The NUL between
  // tokens keeps neighbours apart, so "a b" and "ab" differ, and the kind keeps equal texts of
  // different kinds apart.
  std::string out;
  for (size_t k = from; k < to; ++k) {
    if (k > from) out.push_back('\0');
    out += std::to_string(static_cast<int>(t[k].kind));
    out.push_back(':');
    out.append(t[k].text);
  }
  return out;
}

// An object literal that may be merged. open and close are indexes of its brace tokens, not byte
// offsets, and norm is the NormTokens form of what lies between them.
struct Candidate {
  size_t open = 0;
  size_t close = 0;
  std::string norm;
};

// One version of the function, ready for comparison. skel is its source with the inside of each
// candidate literal cut out and the braces kept. src is a view, so the caller's text must outlive
// this object.
struct FuncForLit {
  std::string_view src;
  Lexed lx;
  std::vector<Candidate> lits;
  std::string skel;
};

// Token indexes of the braces around a body. literal is true for an arrow that returns a
// parenthesised object, "=> ({...})", where the braces are themselves the literal to merge.
struct Span {
  size_t open = 0;
  size_t close = 0;
  bool literal = false;
};

using Toks = std::vector<Token>;

// Works because the lexer gives both braces of a pair the same outer depth. In "{ a: { b } }" the
// inner "}" has depth 1 and is passed over, and the outer one has depth 0 like its partner. limit
// is inclusive.
std::optional<size_t> SameDepthClose(const Toks& t, size_t open, size_t limit) {
  for (size_t j = open + 1; j <= limit && j < t.size(); ++j) {
    if (t[j].Punct("}") && t[j].brace == t[open].brace) return j;
  }
  return std::nullopt;
}

// Takes the index of a "<" and returns the one after its matching ">". The lexer joins closers, so
// ">>" counts for two levels: in "<A<B>>" the level is 2 when ">>" arrives, and the list ends
// there. "=>" is a token of its own and does not count as a closer.
std::optional<size_t> SkipAngles(const Toks& t, size_t i) {
  int level = 0;
  for (size_t j = i; j < t.size(); ++j) {
    if (t[j].Punct("<")) {
      ++level;
    } else if (t[j].Punct(">")) {
      if (--level <= 0) return j + 1;
    } else if (t[j].Punct(">>")) {
      if (level <= 2) return j + 1;
      level -= 2;
    } else if (t[j].Punct(">>>")) {
      if (level <= 3) return j + 1;
      level -= 3;
    }
  }
  return std::nullopt;
}

// Returns the index after the matching ")", or nullopt when t[i] is not "(" or has no partner.
std::optional<size_t> SkipParens(const Toks& t, size_t i) {
  if (i >= t.size() || !t[i].Punct("(")) return std::nullopt;
  int depth = 0;
  for (size_t j = i; j < t.size(); ++j) {
    if (t[j].Punct("(")) {
      ++depth;
    } else if (t[j].Punct(")") && --depth == 0) {
      return j + 1;
    }
  }
  return std::nullopt;
}

// Finds the block at depth 0 that closes exactly at last. Earlier blocks are jumped over, which
// handles an object return type: in "f(): { a: string } { return x }" the first block closes too
// early and the second one is the body.
std::optional<Span> TrailingBlock(const Toks& t, size_t first, size_t last) {
  if (last >= t.size() || !t[last].Punct("}")) return std::nullopt;
  for (size_t i = first; i <= last; ++i) {
    if (!t[i].Punct("{") || t[i].brace != 0) continue;
    std::optional<size_t> c;
    for (size_t j = i + 1; j < t.size(); ++j) {
      if (t[j].Punct("}") && t[j].brace == 0) {
        c = j;
        break;
      }
    }
    if (!c) return std::nullopt;
    if (*c == last) return Span{i, *c, false};
    i = *c;
  }
  return std::nullopt;
}

// From a function keyword (after async): name, type parameters, parameters
// and the body block.
std::optional<Span> FunctionBody(const Toks& t, size_t i, size_t last) {
  if (i < t.size() && t[i].Word("async")) ++i;
  if (i >= t.size() || !t[i].Word("function")) return std::nullopt;
  ++i;
  if (i < t.size() && t[i].Punct("*")) ++i;
  if (i < t.size() && t[i].Ident()) ++i;
  if (i < t.size() && t[i].Punct("<")) {
    std::optional<size_t> a = SkipAngles(t, i);
    if (!a) return std::nullopt;
    i = *a;
  }
  std::optional<size_t> p = SkipParens(t, i);
  if (!p) return std::nullopt;
  return TrailingBlock(t, *p, last);
}

// Reads an initializer or default export: a function expression, or an arrow with a block or a
// parenthesised object as body. The first top-level arrow decides, and its body must reach to
// last; "=> x + 1" and text after the block give nullopt.
std::optional<Span> ExprBody(const Toks& t, size_t first, size_t last) {
  if (first < t.size() && (t[first].Word("function") ||
                           (t[first].Word("async") && first + 1 < t.size() &&
                            t[first + 1].Word("function")))) {
    return FunctionBody(t, first, last);
  }
  for (size_t k = first; k < last; ++k) {
    if (!t[k].Punct("=>") || !t[k].TopLevel()) continue;
    if (k + 1 <= last && t[k + 1].Punct("{")) {
      std::optional<size_t> c = SameDepthClose(t, k + 1, t.size() - 1);
      if (c && *c == last) return Span{k + 1, last, false};
      return std::nullopt;
    }
    if (k + 2 < last && t[k + 1].Punct("(") && t[k + 2].Punct("{") &&
        t[last].Punct(")")) {
      std::optional<size_t> c = SameDepthClose(t, k + 2, t.size() - 1);
      if (c && *c + 1 == last) return Span{k + 2, *c, true};
    }
    return std::nullopt;
  }
  return std::nullopt;
}

// Locates the body of a declaration or, with method set, of a class member. t must not be empty,
// because last is computed as size minus one; ParseFunc asks for at least three tokens. A final
// ";" is left out so that last is the closing brace or parenthesis.
std::optional<Span> BodySpan(const Toks& t, bool method) {
  size_t last = t.size() - 1;
  if (t[last].Punct(";")) --last;
  if (last < 2) return std::nullopt;
  size_t i = 0;
  if (method) {
    // Decorators come before the modifiers, with dotted names and an optional argument list, as in
    // "@a.b(1)".
    while (i < t.size() && t[i].Punct("@")) {
      ++i;
      while (i < t.size() && (t[i].Ident() || t[i].Punct("."))) ++i;
      if (i < t.size() && t[i].Punct("(")) {
        std::optional<size_t> p = SkipParens(t, i);
        if (!p) return std::nullopt;
        i = *p;
      }
    }
    static constexpr std::array<std::string_view, 12> kMods = {
        "async",    "public",   "static",   "declare",   "private", "override",
        "abstract", "readonly", "accessor", "protected", "get",     "set"};
    // A modifier word directly before "(" is the method's own name: in "get x()" the word get is
    // skipped, in "get()" it stays as the name.
    while (i < t.size() && ((t[i].Ident() && OneOf(t[i].text, kMods) &&
                             i + 1 < t.size() && !t[i + 1].Punct("(")) ||
                            t[i].Punct("*"))) {
      ++i;
    }
    // "#" reaches this code as a token of its own, ahead of the private name. A computed name such
    // as "[x]" fails the name test below and is not merged.
    if (i < t.size() && t[i].Punct("#")) ++i;
    if (i >= t.size() || !(t[i].Ident() || t[i].kind == Tok::kNumber ||
                           t[i].kind == Tok::kString)) {
      return std::nullopt;
    }
    ++i;
    if (i < t.size() && t[i].Punct("<")) {
      std::optional<size_t> a = SkipAngles(t, i);
      if (!a) return std::nullopt;
      i = *a;
    }
    std::optional<size_t> p = SkipParens(t, i);
    if (!p) return std::nullopt;
    return TrailingBlock(t, *p, last);
  }
  if (t[i].Word("export")) ++i;
  bool is_default = false;
  if (i < t.size() && t[i].Word("default")) {
    is_default = true;
    ++i;
  }
  if (i >= t.size()) return std::nullopt;
  if (t[i].Word("function") ||
      (t[i].Word("async") && i + 1 < t.size() && t[i + 1].Word("function"))) {
    return FunctionBody(t, i, last);
  }
  if (t[i].Word("const") || t[i].Word("let") || t[i].Word("var")) {
    for (size_t k = i + 1; k < last; ++k) {
      // An arrow in a type annotation, as in "const f: (a: A) => B = ...", is the token "=>", so
      // the search passes it and stops at the real "=".
      if (t[k].Punct("=") && t[k].TopLevel()) {
        // An initializer of a single token, such as "const a = 1", has no body.
        if (k + 1 == last) return std::nullopt;
        return ExprBody(t, k + 1, last);
      }
    }
    return std::nullopt;
  }
  if (is_default) return ExprBody(t, i, last);
  return std::nullopt;
}

// Judges from the neighbouring tokens whether a brace pair inside the body is an object literal
// rather than a block, type or pattern. The token before must be one after which a value stands;
// the tokens after then rule out the look-alikes. In doubt it answers false, and the braces stay
// part of the skeleton.
bool Candidate_(const Toks& t, size_t open, size_t close, const Span& body) {
  if (open <= body.open || close >= body.close || open == 0) return false;
  const Token& prev = t[open - 1];
  static constexpr std::array<std::string_view, 4> kWords = {"await", "throw",
                                                             "yield", "return"};
  static constexpr std::array<std::string_view, 8> kPunct = {
      "(", ",", "=", "?", "[", "&&", "??", "||"};
  bool ok = (prev.Ident() && OneOf(prev.text, kWords)) ||
            (prev.kind == Tok::kPunct && OneOf(prev.text, kPunct));
  if (!ok) return false;
  // "type P = { ... }" has the shape of an assignment but declares a type.
  if (prev.Punct("=") && open >= 3 && t[open - 2].Ident() &&
      t[open - 3].Word("type")) {
    return false;
  }
  // These followers reveal a destructuring target, as in "[{ a } = b]", or a type, as in "{ a: A }
  // | B".
  if (close + 1 < body.close) {
    const Token& after = t[close + 1];
    static constexpr std::array<std::string_view, 7> kAfter = {
        "&", "=", ">", "|", "=>", ">>", ">>>"};
    if (after.kind == Tok::kPunct && OneOf(after.text, kAfter)) return false;
    // "({ a }) => a" is a parameter pattern, not an argument.
    if (after.Punct(")") && prev.Punct("(") && close + 2 < t.size() &&
        t[close + 2].Punct("=>")) {
      return false;
    }
    // "({ a }: Props)" is an annotated parameter. In "c ? { a } : d" the brace follows "?", so the
    // colon does not disqualify it.
    if (after.Punct(":") && (prev.Punct("(") || prev.Punct(","))) return false;
  }
  // Text between JSX tags yields no tokens, so two literals that differ just there would have
  // equal norms and an edit would go unnoticed.
  for (size_t k = open + 1; k < close; ++k) {
    if (t[k].kind == Tok::kJSX) return false;
  }
  return true;
}

// Builds the comparable form of one version, or nullopt if it does not lex, has no recognised body
// or holds no candidate literal.
std::optional<FuncForLit> ParseFunc(std::string_view src, bool jsx,
                                    bool method) {
  std::optional<Lexed> lx = Lex(src, jsx);
  if (!lx || lx->toks.size() < 3) return std::nullopt;
  FuncForLit f;
  f.src = src;
  f.lx = std::move(*lx);
  const Toks& t = f.lx.toks;
  std::optional<Span> body = BodySpan(t, method);
  if (!body) return std::nullopt;
  if (body->literal) {
    f.lits.push_back({body->open, body->close, {}});
  } else {
    for (size_t k = body->open + 1; k < body->close; ++k) {
      if (!t[k].Punct("{")) continue;
      std::optional<size_t> c = SameDepthClose(t, k, body->close - 1);
      if (!c) return std::nullopt;
      if (Candidate_(t, k, *c, *body)) {
        f.lits.push_back({k, *c, {}});
        // Jumps past an accepted literal, so the objects nested in it belong to the outermost one
        // and candidates do not overlap. Braces that were not accepted are entered, which is how
        // literals inside an if block are found.
        k = *c;
      }
    }
  }
  if (f.lits.empty()) return std::nullopt;
  std::string skel;
  size_t at = 0;
  // Candidates are in source order and do not overlap, so one forward copy is enough. "return {a:
  // 1};" adds "return {};" to the skeleton. Since this is source text, spacing and comments
  // outside the literals must match, unlike those differences in spacing that norm ignores.
  for (Candidate& c : f.lits) {
    c.norm = NormTokens(t, c.open + 1, c.close);
    size_t open_end = static_cast<size_t>(t[c.open].end);
    skel.append(src.substr(at, open_end - at));
    at = static_cast<size_t>(t[c.close].start);
  }
  skel.append(src.substr(at));
  f.skel = std::string(strings::TrimASCIISpace(skel));
  return f;
}

// The entries in source order, with trailing_comma telling whether the last one was followed by a
// comma.
struct Entries {
  std::vector<keyedLitEntry> list;
  bool trailing_comma = false;
};

// Splits a literal at its own commas and gives each entry a key and a comparable value. An entry
// whose key is not plain makes the whole literal nullopt, because merging by key needs the name of
// each entry. An empty literal is valid and gives an empty list.
std::optional<Entries> ExtractEntries(const FuncForLit& f, const Candidate& c) {
  const Toks& t = f.lx.toks;
  Entries out;
  if (c.close == c.open + 1) return out;
  const Token& open = t[c.open];
  // True for tokens directly inside the literal. The commas in "a: f(1, 2)" and "b: [1, 2]" lie
  // deeper and do not split the entry.
  auto entry_level = [&](const Token& k) {
    return k.brace == open.brace + 1 && k.paren == open.paren &&
           k.bracket == open.bracket;
  };
  std::vector<std::pair<size_t, size_t>> pieces;
  size_t start = c.open + 1;
  for (size_t k = c.open + 1; k < c.close; ++k) {
    if (!t[k].Punct(",") || !entry_level(t[k])) continue;
    // Two commas in a row, or one at the start, leave an empty piece.
    if (k == start) return std::nullopt;
    pieces.push_back({start, k});
    start = k + 1;
    if (k + 1 == c.close) out.trailing_comma = true;
  }
  if (start < c.close) pieces.push_back({start, c.close});
  static constexpr std::array<std::string_view, 34> kNotNames = {
      "do",       "if",       "in",         "for",     "new",     "try",
      "case",     "else",     "null",       "this",    "true",    "void",
      "await",    "break",    "catch",      "class",   "false",   "super",
      "throw",    "while",    "yield",      "delete",  "export",  "import",
      "return",   "switch",   "typeof",     "default", "finally", "continue",
      "debugger", "function", "instanceof", "with"};
  std::unordered_set<std::string> keys;
  for (auto [a, b] : pieces) {
    // A spread or computed name has no fixed key, and its effect can depend on its position among
    // the entries.
    if (t[a].Punct("...") || t[a].Punct("[")) return std::nullopt;
    for (size_t k = a; k < b; ++k) {
      if (t[k].Punct(";") && entry_level(t[k])) return std::nullopt;
    }
    keyedLitEntry e;
    // A single token can just be a shorthand property, so reserved words are excluded. The
    // "shorthand:" mark makes "a" and "a: a" two values under the same key, so changing one form
    // into the other counts as an edit.
    if (b - a == 1) {
      if (!t[a].Ident() || OneOf(t[a].text, kNotNames)) return std::nullopt;
      e.key = "k:" + std::string(t[a].text);
      e.normVal = "shorthand:" + std::string(t[a].text);
    } else {
      // The shortest named entry is name, colon and one value token. A method such as "f() {}" has
      // "(" in second place and is refused.
      if (b - a < 3 || !t[a + 1].Punct(":")) return std::nullopt;
      if (t[a].Ident()) {
        e.key = "k:" + std::string(t[a].text);
      } else if (t[a].kind == Tok::kString) {
        // Quotes are removed before the key is built, so "'a': 1" and "a: 1" both have the key
        // "k:a".
        std::optional<std::string> v = Unquote(t[a].text);
        if (!v) return std::nullopt;
        e.key = "k:" + *v;
      } else {
        return std::nullopt;
      }
      e.normVal = NormTokens(t, a + 2, b);
    }
    e.raw = extractEntryRawPreservingIndent(f.src, t[a].start, t[b - 1].end);
    out.list.push_back(std::move(e));
  }
  return out;
}

// Tests whether a comment overlaps the literal, braces included. The norm leaves comments out and
// the entries are rebuilt from their own text, so a comment between entries would have no place in
// the result.
bool CommentIn(const FuncForLit& f, const Candidate& c) {
  int lo = f.lx.toks[c.open].start;
  int hi = f.lx.toks[c.close].end;
  return std::any_of(
      f.lx.comments.begin(), f.lx.comments.end(),
      [&](const Comment& k) { return k.start < hi && k.end > lo; });
}

// The texts of the multi-line strings and templates of an entry: lines the
// re-indentation of a multi-line literal must not move.
std::vector<std::string> MultilineStrings(std::string_view raw, bool jsx) {
  std::vector<std::string> out;
  std::optional<Lexed> lx = Lex(raw, jsx);
  // If the entry alone cannot be lexed, its whole text is returned, which makes the caller require
  // that text unchanged in the output.
  if (!lx) return {std::string(raw)};
  for (const Token& k : lx->toks) {
    if (k.line != k.end_line &&
        (k.kind == Tok::kString || k.kind == Tok::kTemplate ||
         k.kind == Tok::kTemplateHead || k.kind == Tok::kTemplateMiddle ||
         k.kind == Tok::kTemplateTail)) {
      out.emplace_back(k.text);
    }
  }
  return out;
}

}  // namespace

// Works in four stages: parse the versions, find the one literal that both sides changed, merge
// its entries, then write them into the base text and parse the result again. If base has {a: 1},
// ours adds b and theirs adds c, both norms differ at the same index and the three entry lists go
// to the key merge. Every nullopt leaves the conflict as it was.
std::optional<std::string> MergeFuncBodyLiterals(std::string_view base,
                                                 std::string_view ours,
                                                 std::string_view theirs,
                                                 bool jsx, bool method) {
  std::optional<FuncForLit> b = ParseFunc(base, jsx, method);
  std::optional<FuncForLit> o = ParseFunc(ours, jsx, method);
  std::optional<FuncForLit> t = ParseFunc(theirs, jsx, method);
  if (!b || !o || !t) return std::nullopt;
  // Equal skeletons and counts are what allow literals to be paired by position in the loop below.
  if (b->lits.size() != o->lits.size() || b->lits.size() != t->lits.size() ||
      b->skel != o->skel || b->skel != t->skel) {
    return std::nullopt;
  }
  std::optional<size_t> oi;
  std::optional<size_t> ti;
  for (size_t k = 0; k < b->lits.size(); ++k) {
    if (o->lits[k].norm != b->lits[k].norm) {
      if (oi) return std::nullopt;
      oi = k;
    }
    if (t->lits[k].norm != b->lits[k].norm) {
      if (ti) return std::nullopt;
      ti = k;
    }
  }
  // A side that changed no literal, or a different one than the other side, also ends here.
  if (!oi || !ti || *oi != *ti) return std::nullopt;
  size_t idx = *oi;
  const FuncForLit* sides[3] = {&*b, &*o, &*t};
  for (const FuncForLit* f : sides) {
    if (CommentIn(*f, f->lits[idx])) return std::nullopt;
  }
  std::optional<Entries> eb = ExtractEntries(*b, b->lits[idx]);
  std::optional<Entries> eo = ExtractEntries(*o, o->lits[idx]);
  std::optional<Entries> et = ExtractEntries(*t, t->lits[idx]);
  if (!eb || !eo || !et) return std::nullopt;
  std::optional<std::vector<keyedLitEntry>> merged =
      mergeKeyedEntries3(eb->list, eo->list, et->list);
  if (!merged) return std::nullopt;
  // One newline inside the literal on one of the three versions is enough to lay out the result
  // over several lines.
  bool multiline = false;
  std::array<std::string_view, 3> srcs;
  std::array<int, 3> entry_starts;
  std::array<int, 3> open_starts;
  std::array<int, 3> close_starts;
  for (int k = 0; k < 3; ++k) {
    const FuncForLit& f = *sides[k];
    const Candidate& c = f.lits[idx];
    const Token& open = f.lx.toks[c.open];
    const Token& close = f.lx.toks[c.close];
    std::string_view interior =
        f.src.substr(static_cast<size_t>(open.end),
                     static_cast<size_t>(close.start - open.end));
    if (interior.find('\n') != std::string_view::npos) multiline = true;
    srcs[static_cast<size_t>(k)] = f.src;
    // An empty literal has no first entry to measure, which -1 marks.
    entry_starts[static_cast<size_t>(k)] =
        c.close > c.open + 1 ? f.lx.toks[c.open + 1].start : -1;
    open_starts[static_cast<size_t>(k)] = open.start;
    close_starts[static_cast<size_t>(k)] = close.start;
  }
  // Base decides on the trailing comma when it has entries. An empty base literal shows no
  // preference, so a trailing comma on either side is enough.
  bool trailing = !eb->list.empty()
                      ? eb->trailing_comma
                      : (eo->trailing_comma || et->trailing_comma);
  LiteralIndent indent =
      detectLiteralIndent(srcs, entry_starts, open_starts, close_starts, "  ");
  const Token& bo = b->lx.toks[b->lits[idx].open];
  const Token& bc = b->lx.toks[b->lits[idx].close];
  std::string_view base_interior = base.substr(
      static_cast<size_t>(bo.end), static_cast<size_t>(bc.start - bo.end));
  std::string interior = renderKeyedLiteralInterior(
      *merged, multiline, trailing, indent.entry, indent.close, base_interior);
  // Everything outside the literal comes from base, which is sound because the skeletons were
  // found equal.
  std::string out(base.substr(0, static_cast<size_t>(bo.end)));
  out += interior;
  out.append(base.substr(static_cast<size_t>(bc.start)));
  // The lines of a multi-line string or template are its content: when the
  // layout would move them, the declaration keeps to the conflict.
  for (const keyedLitEntry& e : *merged) {
    for (const std::string& s : MultilineStrings(e.raw, jsx)) {
      if (out.find(s) == std::string::npos) return std::nullopt;
    }
  }
  // Parses the result as if it were an input. The same skeleton, number of literals and number of
  // entries show that the new text still divides as intended, and equal counts also keep idx in
  // range for check.
  std::optional<FuncForLit> check = ParseFunc(out, jsx, method);
  if (!check || check->lits.size() != b->lits.size() ||
      check->skel != b->skel) {
    return std::nullopt;
  }
  std::optional<Entries> ec = ExtractEntries(*check, check->lits[idx]);
  if (!ec || ec->list.size() != merged->size()) return std::nullopt;
  // A repeated key would make one entry override another at run time, so it refuses the merge.
  std::unordered_set<std::string> keys;
  for (const keyedLitEntry& e : ec->list) {
    if (!keys.insert(e.key).second) return std::nullopt;
  }
  return out;
}

// Accepts plain declarations with one of five keywords and no overload; the test applies to all
// three versions. The result is a copy of base in which src alone is replaced.
std::optional<Decl> MergeFuncDeclLiterals(const Decl& b, const Decl& o,
                                          const Decl& t) {
  static constexpr std::array<std::string_view, 5> kKeywords = {
      "let", "var", "const", "default", "function"};
  for (const Decl* d : {&b, &o, &t}) {
    if (d->kind != DeclKind::kPlain || d->overload ||
        !OneOf(std::string_view(d->keyword), kKeywords)) {
      return std::nullopt;
    }
  }
  std::optional<std::string> merged =
      MergeFuncBodyLiterals(b.src, o.src, t.src, b.jsx, false);
  if (!merged) return std::nullopt;
  Decl out = b;
  out.src = std::move(*merged);
  return out;
}

std::optional<systemsDecl> MergeMethodLiterals(const systemsDecl& b,
                                               const systemsDecl& o,
                                               const systemsDecl& t, bool jsx) {
  for (const systemsDecl* d : {&b, &o, &t}) {
    // The pointer form of any_cast gives null for a missing or different type instead of throwing,
    // so members of another kind drop out here.
    const auto* m = std::any_cast<MemberMeta>(&d->meta);
    if (m == nullptr || !m->is_method || !m->has_body) return std::nullopt;
  }
  // A member's text keeps its indentation; the literal search reads it
  // without.
  std::optional<std::string> merged =
      MergeFuncBodyLiterals(b.src, o.src, t.src, jsx, true);
  if (!merged) return std::nullopt;
  systemsDecl out = b;
  // normSrc must be computed first, because the next line moves the text out of merged.
  out.normSrc = normalizeSystemsSrc(*merged);
  out.src = std::move(*merged);
  return out;
}

namespace {

// Where a "{" opens an object literal (or a type literal, whose members
// are named once too): after a word or sign that starts a value.
bool OpensLiteral(const Toks& t, size_t open) {
  if (open == 0) return false;
  const Token& prev = t[open - 1];
  static constexpr std::array<std::string_view, 4> kWords = {"await", "throw",
                                                             "yield", "return"};
  static constexpr std::array<std::string_view, 10> kPunct = {
      "(", ",", "=", "?", "[", ":", "&&", "??", "||", "=>"};
  // A word other than these four before the brace, such as a class name, means a body and not a
  // value.
  if (prev.Ident()) return OneOf(prev.text, kWords);
  if (prev.kind != Tok::kPunct || !OneOf(prev.text, kPunct)) return false;
  // An arrow's body and a labelled or case block are statements.
  if (prev.Punct("=>")) return false;
  if (!prev.Punct(":")) return true;
  // "case x: {" opens a block; "k: {" in a literal and "a ? b : {" a value.
  for (size_t k = open - 1; k-- > 0;) {
    if (t[k].brace != prev.brace) continue;
    if (t[k].Word("case") || t[k].Word("default")) return false;
    if (t[k].Punct(";") || t[k].Punct("{") || t[k].Punct("}") ||
        t[k].Punct("?") || t[k].Punct(",")) {
      return true;
    }
  }
  return true;
}

// The names of a literal's entries between the braces at open and close:
// "k: v", "'k': v", shorthand "k", methods and accessors ("get k" and
// "set k" apart); nullopt when the braces hold statements.
std::optional<std::vector<std::string>> EntryNames(const Toks& t, size_t open,
                                                   size_t close) {
  std::vector<std::string> out;
  const Token& o = t[open];
  auto entry_level = [&](const Token& k) {
    return k.brace == o.brace + 1 && k.paren == o.paren &&
           k.bracket == o.bracket;
  };
  size_t a = open + 1;
  // Runs up to and including close, so that the closing brace ends the last entry just as a comma
  // ends the others. The empty piece after a trailing comma is skipped by the a < b test.
  for (size_t k = open + 1; k <= close; ++k) {
    if (k < close && !(t[k].Punct(",") && entry_level(t[k]))) {
      if (t[k].Punct(";") && entry_level(t[k])) return std::nullopt;
      continue;
    }
    size_t b = k;
    if (a < b) {
      std::string prefix;
      // get and set are accessors when a name follows. "get: 1" and "get() {}" are entries named
      // get, which the tests for ":" and "(" keep apart.
      if (b - a >= 3 && (t[a].Word("get") || t[a].Word("set")) &&
          !t[a + 1].Punct("(") && !t[a + 1].Punct(":")) {
        prefix = std::string(t[a].text) + " ";
        ++a;
      }
      while (a + 1 < b && (t[a].Word("async") || t[a].Punct("*")) &&
             !t[a + 1].Punct("(") && !t[a + 1].Punct(":")) {
        ++a;
      }
      const Token& name = t[a];
      std::optional<std::string> v;
      if (name.Ident() || name.kind == Tok::kNumber) {
        v = std::string(name.text);
      } else if (name.kind == Tok::kString) {
        v = Unquote(name.text);
      }
      // Spreads and computed names are no names of their own.
      if (v) out.push_back(prefix + *v);
    }
    a = k + 1;
  }
  return out;
}

}  // namespace

// Counts, for each name, the literals in which it is repeated, not the repetitions: {a: 1, a: 2,
// a: 3} adds 1 for a. The loop visits every brace, so a nested literal is judged separately from
// the one around it.
std::map<std::string, int> RepeatedLiteralKeys(const Lexed& lx) {
  std::map<std::string, int> out;
  const Toks& t = lx.toks;
  for (size_t i = 0; i < t.size(); ++i) {
    if (!t[i].Punct("{") || !OpensLiteral(t, i)) continue;
    std::optional<size_t> close = SameDepthClose(t, i, t.size() - 1);
    if (!close) continue;
    std::optional<std::vector<std::string>> names = EntryNames(t, i, *close);
    if (!names) continue;
    // A getter or setter claims its name as a property does, once for the
    // pair.
    std::set<std::string> accessors;
    // Collects the bare names in a set, so "get x" and "set x" together add a single x. That pair
    // alone gives "get x", "set x", "x" and no repeat, while an extra "x: 1" gives x twice. The
    // separate set also avoids growing names while it is being read.
    for (const std::string& n : *names) {
      if (n.starts_with("get ") || n.starts_with("set ")) {
        accessors.insert(n.substr(4));
      }
    }
    names->insert(names->end(), accessors.begin(), accessors.end());
    std::sort(names->begin(), names->end());
    for (size_t k = 0; k + 1 < names->size(); ++k) {
      // After sorting, equal names stand together; testing the name before k counts a run once, at
      // its first pair.
      if ((*names)[k] == (*names)[k + 1] &&
          (k == 0 || (*names)[k - 1] != (*names)[k])) {
        ++out[(*names)[k]];
      }
    }
  }
  return out;
}

}  // namespace vn::merge::tsjs
