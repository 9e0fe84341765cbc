// The dict-literal merge of Python function bodies: a function both sides
// changed still merges when each side only changed the entries of the same
// one brace literal.
#include <cstdint>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "contracts/merge/common/literals.h"
#include "contracts/merge/kinds/go_python_proto/python.h"

namespace vn::merge::py {

namespace {

// A brace literal of one function. toks includes both braces and is a copy, since the lexed lines
// die with ParseFuncForLit; the token values still view the function's text. The offsets index
// that same text, and normToks covers the interior alone.
struct Candidate {
  std::vector<Token> toks;
  int openStart = 0, openEnd = 0, closeStart = 0, closeEnd = 0;
  std::string normToks;
};

// lits is in source order. skel is the text with the interiors cut out, so "return {1: 2}" leaves
// "return {}"; equal skeletons mean that nothing outside the literals differs.
struct FuncLits {
  std::vector<Candidate> lits;
  std::string skel;
};

// Expects the text of one function, with leading comments and decorators allowed. Gives nullopt
// when the text does not lex, is not a def, holds a second statement at the def's level or has no
// brace literal in its body.
std::optional<FuncLits> ParseFuncForLit(std::string_view text) {
  auto lexed = LexLogicalLines(text);
  if (!lexed || lexed->empty()) return std::nullopt;
  const std::vector<LogicalLine>& L = *lexed;
  const int n = static_cast<int>(L.size());
  int i = 0;
  while (i < n && (!L[i].IsCode() ||
                   (!L[i].tokens.empty() && IsPunct(L[i].tokens[0], "@")))) {
    ++i;
  }
  if (i >= n) return std::nullopt;
  std::span<const Token> h = L[i].tokens;
  bool isDef = (h.size() >= 2 && IsIdent(h[0], "def") && h[1].kind == kIdent) ||
               (h.size() >= 3 && IsIdent(h[0], "async") &&
                IsIdent(h[1], "def") && h[2].kind == kIdent);
  if (!isDef) return std::nullopt;
  // The three searches find the colon that ends the signature: "(" and ")" at depth 0 first, so
  // that the colons of parameter annotations, which lie deeper, are passed over. Braces in
  // defaults are not collected and stay in the skeleton.
  size_t k = 0;
  while (k < h.size() && !(h[k].depth == 0 && IsPunct(h[k], "("))) ++k;
  if (k >= h.size()) return std::nullopt;
  while (k < h.size() && !(h[k].depth == 0 && IsPunct(h[k], ")"))) ++k;
  if (k >= h.size()) return std::nullopt;
  while (k < h.size() && !(h[k].depth == 0 && IsPunct(h[k], ":"))) ++k;
  if (k >= h.size()) return std::nullopt;
  FuncLits out;
  // Collects the outermost brace pairs of one statement.
  auto scan = [&](std::span<const Token> t, size_t from) {
    for (size_t a = from; a < t.size(); ++a) {
      if (!IsPunct(t[a], "{")) continue;
      size_t b = a + 1;
      while (b < t.size() && !(IsPunct(t[b], "}") && t[b].depth == t[a].depth))
        ++b;
      if (b >= t.size()) return false;
      Candidate c;
      c.toks.assign(t.begin() + a, t.begin() + b + 1);
      c.openStart = t[a].start;
      c.openEnd = t[a].end;
      c.closeStart = t[b].start;
      c.closeEnd = t[b].end;
      c.normToks = NormalizeTokens(t, a + 1, b);
      out.lits.push_back(std::move(c));
      // Resumes after the closing brace, so nested braces count as part of the outer literal's
      // interior.
      a = b;
    }
    return true;
  };
  // Catches the body of a one-line function, which follows the colon on the header's own line.
  if (!scan(h, k + 1)) return std::nullopt;
  for (int j = i + 1; j < n; ++j) {
    if (!L[j].IsCode()) continue;
    // A code line no deeper than the def lies outside the function, so the text is not a single
    // function.
    if (L[j].indent <= L[i].indent) return std::nullopt;
    if (!scan(L[j].tokens, 0)) return std::nullopt;
  }
  if (out.lits.empty()) return std::nullopt;
  // For x={1:2} openEnd is 3 and closeStart is 6, so "x={" and "}" are kept. Comments outside the
  // literals stay in the skeleton, and a change to one blocks the merge.
  int prev = 0;
  for (const Candidate& c : out.lits) {
    if (c.openStart < prev || c.closeStart < c.openEnd) return std::nullopt;
    out.skel += text.substr(prev, c.openEnd - prev);
    prev = c.closeStart;
  }
  out.skel += text.substr(prev);
  out.skel = std::string(TrimTrailingSpaceLF(out.skel));
  return out;
}

// Searches the gaps between tokens, so a "#" inside a string does not count. The merged interior
// is built from entries and normToks ignores comments, so a comment here could vanish unnoticed.
bool HasCommentInsideLit(std::string_view text, const Candidate& c) {
  for (size_t i = 1; i < c.toks.size(); ++i) {
    std::string_view gap =
        text.substr(c.toks[i - 1].end, c.toks[i].start - c.toks[i - 1].end);
    if (gap.find('#') != std::string_view::npos) return true;
  }
  return false;
}

// Gives the value of a non-negative integer token, or nullopt if it is not an integer or exceeds
// int64. Spellings of one value agree: 1_000 and 1000 give the same key.
std::optional<int64_t> ParseIntLiteral(std::string_view s) {
  if (s.find_first_of(".eEjJ") != std::string_view::npos) return std::nullopt;
  std::string d;
  for (char c : s) {
    if (c != '_') d.push_back(c);
  }
  int base = 10;
  size_t i = 0;
  if (d.size() > 1 && d[0] == '0') {
    char p = static_cast<char>(d[1] | 0x20);
    if (p == 'x') {
      base = 16;
      i = 2;
    } else if (p == 'o') {
      base = 8;
      i = 2;
    } else if (p == 'b') {
      base = 2;
      i = 2;
    } else {
      // A bare leading zero is read as octal: 010 gives 8, and 08 is refused below because 8 is
      // not under the base.
      base = 8;
      i = 1;
    }
  }
  // A prefix with no digits after it, such as 0x, has no value.
  if (i >= d.size()) return std::nullopt;
  uint64_t v = 0;
  for (; i < d.size(); ++i) {
    char c = d[i];
    int dv;
    if (c >= '0' && c <= '9') {
      dv = c - '0';
    } else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') {
      dv = (c | 0x20) - 'a' + 10;
    } else {
      return std::nullopt;
    }
    if (dv >= base) return std::nullopt;
    // Tested before multiplying, so v cannot wrap. In base 10 with v at 922337203685477580, a
    // digit 7 reaches the int64 maximum exactly and passes, while 8 is refused.
    if (v > (static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) - dv) /
                base) {
      return std::nullopt;
    }
    v = v * base + dv;
  }
  return static_cast<int64_t>(v);
}

// Reduces a string token to a type tag and its value, so 'a' and "a" become one key. Whatever it
// cannot decode for certain gives nullopt, which stops the merge.
std::optional<std::string> CanonicalStringKey(std::string_view s) {
  bool bytes = false, raw = false;
  size_t i = 0;
  while (i < s.size() && s[i] != '\'' && s[i] != '"') {
    char l = static_cast<char>(s[i] | 0x20);
    if (l == 'b') {
      bytes = true;
    } else if (l == 'r') {
      raw = true;
    } else if (l != 'u') {
      return std::nullopt;
    }
    ++i;
  }
  std::string_view q = s.substr(i);
  if (q.empty()) return std::nullopt;
  char quote = q[0];
  std::string_view val;
  std::string tq(3, quote);
  // Six characters is the shortest triple-quoted string, the empty one; anything shorter is read
  // as single-quoted.
  if (q.size() > 5 && q.starts_with(tq) && q.ends_with(tq)) {
    val = q.substr(3, q.size() - 6);
  } else {
    if (q.size() < 2 || q.back() != quote) return std::nullopt;
    val = q.substr(1, q.size() - 2);
  }
  std::string v;
  if (raw) {
    // A raw string keeps its backslashes, so instead of decoding them the key is refused.
    if (val.find('\\') != std::string_view::npos) return std::nullopt;
    v = std::string(val);
  } else {
    for (size_t k = 0; k < val.size(); ++k) {
      if (val[k] != '\\') {
        v.push_back(val[k]);
        continue;
      }
      if (k + 1 >= val.size()) return std::nullopt;
      char e = val[++k];
      switch (e) {
        case '"':
        case '\'':
        case '\\':
          v.push_back(e);
          break;
        case '0':
          v.push_back('\0');
          break;
        case 'a':
          v.push_back('\a');
          break;
        case 'b':
          v.push_back('\b');
          break;
        case 'f':
          v.push_back('\f');
          break;
        case 'n':
          v.push_back('\n');
          break;
        case 'r':
          v.push_back('\r');
          break;
        case 't':
          v.push_back('\t');
          break;
        case 'v':
          v.push_back('\v');
          break;
        default:
          return std::nullopt;
      }
    }
  }
  // The tag keeps b"a" and "a" apart, as they are different keys in a Python dict.
  return (bytes ? "bytes:" : "str:") + v;
}

// Covers tokens [a, b). A name, a call or two adjacent strings give nullopt, because two keys must
// be provably equal or different before entries can be matched.
std::optional<std::string> StaticDictKey(std::span<const Token> t, size_t a,
                                         size_t b) {
  size_t n = b - a;
  if (n == 1 && t[a].kind == kNumber) {
    auto v = ParseIntLiteral(t[a].val);
    if (!v) return std::nullopt;
    return "int:" + std::to_string(*v);
  }
  if (n == 2 && IsPunct(t[a], "-") && t[a + 1].kind == kNumber) {
    auto v = ParseIntLiteral(t[a + 1].val);
    if (!v) return std::nullopt;
    // ParseIntLiteral stays within the int64 maximum, so the negation cannot overflow; -0 and 0
    // share a key.
    return "int:" + std::to_string(-*v);
  }
  // In Python True equals 1 and False equals 0, so they take the same dict slot and must have the
  // same key here.
  if (n == 1 && IsIdent(t[a], "True")) return "int:1";
  if (n == 1 && IsIdent(t[a], "False")) return "int:0";
  if (n == 1 && IsIdent(t[a], "None")) return "none";
  if (n == 1 && t[a].kind == kString) return CanonicalStringKey(t[a].val);
  return std::nullopt;
}

struct Entries {
  std::vector<keyedLitEntry> entries;
  bool trailingComma = false;
};

// Splits the literal at its own commas. Sets, comprehensions, unpacking and keys that are not
// static give nullopt, while {} gives a valid result without entries.
std::optional<Entries> ExtractDictEntries(std::string_view text,
                                          const Candidate& c) {
  Entries out;
  std::span<const Token> t = c.toks;
  if (t.size() == 2) return out;
  // The depth of the literal's own commas and colons: for the brace in f({1: 2}), which has depth
  // 1, it is 2. Deeper tokens belong to a nested value.
  const int level = t[0].depth + 1;
  size_t first = 1;
  const size_t close = t.size() - 1;
  while (first < close) {
    size_t e = first;
    while (e < close && !(t[e].depth == level && IsPunct(t[e], ","))) ++e;
    if (e == first) return std::nullopt;
    // piece [first, e)
    if (IsPunct(t[first], "*") || IsPunct(t[first], "**")) return std::nullopt;
    size_t colon = 0;
    bool found = false;
    for (size_t k = first; k < e; ++k) {
      if (t[k].depth != level) continue;
      if (IsIdent(t[k], "for")) return std::nullopt;
      // The first colon splits key from value; a later one can belong to a lambda in the value.
      if (!found && IsPunct(t[k], ":")) {
        colon = k;
        found = true;
      }
    }
    // A piece without a colon is a set element, and a colon at either end lacks its key or value.
    if (!found || colon == first || colon + 1 == e) return std::nullopt;
    auto key = StaticDictKey(t, first, colon);
    if (!key) return std::nullopt;
    keyedLitEntry en;
    en.key = *key;
    en.normVal = NormalizeTokens(t, colon + 1, e);
    en.raw =
        extractEntryRawPreservingIndent(text, t[first].start, t[e - 1].end);
    out.entries.push_back(std::move(en));
    if (e < close) {
      // In {1: 2,} the comma is token 4 and the closing brace token 5, so nothing follows and the
      // loop must not start an empty piece.
      if (e + 1 == close) {
        out.trailingComma = true;
        break;
      }
      first = e + 1;
    } else {
      break;
    }
  }
  return out;
}

}  // namespace

// Merges the one literal that both sides changed and splices it into base. Every doubt along the
// way returns nullopt, so a result stands for a merge that was also parsed again and checked.
std::optional<std::string> MergeFuncBodyLiterals(std::string_view base,
                                                 std::string_view ours,
                                                 std::string_view theirs) {
  auto b = ParseFuncForLit(base);
  auto o = ParseFuncForLit(ours);
  auto t = ParseFuncForLit(theirs);
  if (!b || !o || !t) return std::nullopt;
  if (b->lits.size() != o->lits.size() || b->lits.size() != t->lits.size()) {
    return std::nullopt;
  }
  // Offsets may differ between versions, but equal skeletons let the literals be paired by index.
  if (o->skel != b->skel || t->skel != b->skel) return std::nullopt;
  int po = -1, pt = -1;
  for (size_t i = 0; i < b->lits.size(); ++i) {
    if (o->lits[i].normToks != b->lits[i].normToks) {
      if (po >= 0) return std::nullopt;
      po = static_cast<int>(i);
    }
    if (t->lits[i].normToks != b->lits[i].normToks) {
      if (pt >= 0) return std::nullopt;
      pt = static_cast<int>(i);
    }
  }
  // Both sides must have changed the same literal; a change by one side alone or to different
  // literals is not handled here.
  if (po < 0 || po != pt) return std::nullopt;
  const Candidate& bc = b->lits[po];
  const Candidate& oc = o->lits[po];
  const Candidate& tc = t->lits[po];
  if (HasCommentInsideLit(base, bc) || HasCommentInsideLit(ours, oc) ||
      HasCommentInsideLit(theirs, tc)) {
    return std::nullopt;
  }
  auto be = ExtractDictEntries(base, bc);
  auto oe = ExtractDictEntries(ours, oc);
  auto te = ExtractDictEntries(theirs, tc);
  if (!be || !oe || !te) return std::nullopt;
  auto merged = mergeKeyedEntries3(be->entries, oe->entries, te->entries);
  if (!merged) return std::nullopt;
  auto interior = [](std::string_view s, const Candidate& c) {
    return s.substr(c.openEnd, c.closeStart - c.openEnd);
  };
  // One version written over several lines is enough to render the result that way.
  bool multiline = interior(base, bc).find('\n') != std::string_view::npos ||
                   interior(ours, oc).find('\n') != std::string_view::npos ||
                   interior(theirs, tc).find('\n') != std::string_view::npos;
  // An empty base literal has no comma style to follow, so either side's trailing comma counts.
  bool comma = !be->entries.empty() ? be->trailingComma
                                    : (oe->trailingComma || te->trailingComma);
  auto firstTok = [](const Candidate& c) {
    // Two tokens are just the braces, so -1 stands for a literal without a first entry.
    return c.toks.size() > 2 ? c.toks[1].start : -1;
  };
  LiteralIndent ind = detectLiteralIndent(
      {base, ours, theirs}, {firstTok(bc), firstTok(oc), firstTok(tc)},
      {bc.openStart, oc.openStart, tc.openStart},
      {bc.closeStart, oc.closeStart, tc.closeStart}, "    ");
  // Base supplies the text on both sides of the interior, which the equal skeletons allow.
  std::string text(base.substr(0, bc.openEnd));
  text += renderKeyedLiteralInterior(*merged, multiline, comma, ind.entry,
                                     ind.close, interior(base, bc));
  text += base.substr(bc.closeStart);
  // The result must parse to the same skeleton with as many literals, or the rendering has
  // disturbed the text around them. This test also makes the index po valid below.
  auto check = ParseFuncForLit(text);
  if (!check || check->lits.size() != b->lits.size() ||
      check->skel != b->skel) {
    return std::nullopt;
  }
  auto ce = ExtractDictEntries(text, check->lits[po]);
  // A lost or split entry shows up as a changed count, and the loop below refuses a repeated key.
  if (!ce || ce->entries.size() != merged->size()) return std::nullopt;
  std::unordered_set<std::string> seen;
  for (const keyedLitEntry& e : ce->entries) {
    if (!seen.insert(e.key).second) return std::nullopt;
  }
  return text;
}

// Runs the function merge on three versions of a class member; a member whose meta is not
// MemberMeta, or which is no method, gives nullopt.
std::optional<systemsDecl> MergeMethodLiterals(const systemsDecl& base,
                                               const systemsDecl& ours,
                                               const systemsDecl& theirs) {
  for (const systemsDecl* d : {&base, &ours, &theirs}) {
    const auto* meta = std::any_cast<MemberMeta>(&d->meta);
    if (!meta || !meta->isMethod) return std::nullopt;
  }
  // A method's text is indented; the literal parser reads it as it stands.
  auto m = MergeFuncBodyLiterals(base.src, ours.src, theirs.src);
  if (!m) return std::nullopt;
  // The fields other than src and normSrc keep base's values, and normSrc is derived afresh so
  // that it matches the new text.
  systemsDecl out = base;
  out.src = *m;
  out.normSrc = normalizeSystemsSrc(*m);
  return out;
}

}  // namespace vn::merge::py
