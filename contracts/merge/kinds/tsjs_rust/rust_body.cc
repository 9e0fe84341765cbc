// The parser of Rust impl and trait bodies: the prologue (inner doc comments
// and attributes), then the associated types, consts, functions and macro
// calls as keyed items (members under different #[cfg(...)] kept apart).
#include <algorithm>
#include <unordered_set>

#include "contracts/merge/common/source.h"
#include "contracts/merge/kinds/tsjs_rust/rust.h"

namespace vn::merge::rust {

namespace {

// The inner doc comments and inner attributes that open a body; the end of
// their last line (lo for none), *i moved past them.
std::optional<int> ReadBodyPrologue(std::string_view body, const Tokens& t,
                                    int lo, int hi, size_t* i) {
  int prologue_end = lo;
  while (*i < t.size()) {
    size_t last = *i;
    if (InnerAttr(t, *i)) {
      std::optional<size_t> c = MatchingClose(t, *i + 2);
      if (!c) return std::nullopt;
      last = *c - 1;
    } else if (!t[*i].Comment() || !t[*i].inner_doc) {
      break;
    }
    prologue_end = rust::LineEnd(body, t[last].end, hi);
    bool whole = false;
    *i = AfterTrailingComment(t, last, prologue_end, &whole);
    // A member on the prologue's last line would be cut from it.
    if (!whole) return std::nullopt;
  }
  return prologue_end;
}

// Steps over a member's qualifiers ("default", "unsafe", "async",
// "extern "ABI"", "const fn"); *modifier tells whether there were any.
size_t SkipMemberQualifiers(const Tokens& t, size_t p, bool* modifier) {
  while (p < t.size()) {
    if (t[p].Word("default") || t[p].Word("unsafe") || t[p].Word("async")) {
      *modifier = true;
      p = SkipComments(t, p + 1);
    } else if (t[p].Word("extern")) {
      *modifier = true;
      p = SkipComments(t, p + 1);
      if (p < t.size() && t[p].kind == Tok::kString) p = SkipComments(t, p + 1);
    } else if (t[p].Word("const")) {
      size_t n = SkipComments(t, p + 1);
      if (n < t.size() && (t[n].Word("fn") || t[n].Word("unsafe") ||
                           t[n].Word("extern") || t[n].Word("async"))) {
        *modifier = true;
        p = n;
      } else {
        break;
      }
    } else {
      break;
    }
  }
  return p;
}

// A member of an impl or trait body: an associated type or const, a
// function, or (unqualified) a macro call.
struct Member {
  std::string key;
  std::string kind;
  size_t last = 0;
  bool macro = false;
};

std::optional<Member> ClassifyMember(const Tokens& t, size_t p,
                                     bool qualified) {
  Member m;
  if (t[p].Word("type") || t[p].Word("const") || t[p].Word("fn")) {
    size_t n = SkipComments(t, p + 1);
    if (n >= t.size() || t[n].kind != Tok::kIdent) return std::nullopt;
    std::optional<size_t> last;
    if (t[p].Word("fn")) {
      long open = -1;
      last = BodyOrSemi(t, n + 1, true, &open);
    } else {
      last = SemiAtDepth0(t, n + 1);
    }
    if (!last) return std::nullopt;
    m.kind = std::string(t[p].text);
    m.key = m.kind + ":" + std::string(t[n].text);
    m.last = *last;
    return m;
  }
  if (qualified) return std::nullopt;
  std::optional<std::pair<std::string, size_t>> call = MacroCall(t, p);
  if (!call) return std::nullopt;
  m.key = call->first;
  m.kind = "macro";
  m.last = call->second;
  m.macro = true;
  return m;
}

// The "@cfg:" suffix that keeps members under different #[cfg(...)]
// attributes apart.
std::string CfgSuffix(const std::vector<std::string>& attrs) {
  std::string suffix;
  for (const std::string& at : attrs) {
    if (!at.starts_with("#[cfg(")) continue;
    suffix += suffix.empty() ? "@cfg:" : ",";
    suffix += at;
  }
  return suffix;
}

// Whether two one-line members stand without a blank line between them.
bool HasSingleLineJoin(std::string_view body,
                       const std::vector<systemsDecl>& items) {
  for (size_t k = 1; k < items.size(); ++k) {
    const systemsDecl& a = items[k - 1];
    const systemsDecl& b = items[k];
    if (a.src.find('\n') != std::string::npos ||
        b.src.find('\n') != std::string::npos) {
      continue;
    }
    std::string_view between =
        body.substr(static_cast<size_t>(a.end),
                    static_cast<size_t>(std::max(0, b.start - a.end)));
    if (std::count(between.begin(), between.end(), '\n') < 2) return true;
  }
  return false;
}

// The body text[lo, hi) whose tokens are t (offsets into text).
std::optional<BlockBody> ParseBody(std::string_view body, const Tokens& t,
                                   int lo, int hi) {
  BlockBody out;
  size_t i = 0;
  std::optional<int> prologue_end = ReadBodyPrologue(body, t, lo, hi, &i);
  if (!prologue_end) return std::nullopt;
  out.prologue = std::string(TrimSourceSpace(body.substr(
      static_cast<size_t>(lo), static_cast<size_t>(*prologue_end - lo))));
  std::unordered_set<std::string> keys;
  size_t h = i;
  while (h < t.size()) {
    size_t k = SkipComments(t, h);
    if (k >= t.size()) {
      out.unattached = true;
      break;
    }
    size_t a = AttachStart(body, t, h, k);
    if (a > h) out.unattached = true;
    int start = t[a].start;
    if (InnerAttr(t, k)) return std::nullopt;
    size_t p = k;
    std::optional<std::vector<std::string>> attrs = Attributes(t, p);
    if (!attrs) return std::nullopt;
    std::string vis;
    if (!ReadVisibility(t, &p, &vis)) return std::nullopt;
    if (p >= t.size() || t[p].kind != Tok::kIdent) return std::nullopt;
    bool modifier = false;
    p = SkipMemberQualifiers(t, p, &modifier);
    if (p >= t.size() || t[p].kind != Tok::kIdent) return std::nullopt;
    std::optional<Member> m = ClassifyMember(t, p, modifier || !vis.empty());
    if (!m) return std::nullopt;
    const std::string key = m->key + CfgSuffix(*attrs);
    int end = rust::LineEnd(body, t[m->last].end, hi);
    if (out.member_indent.empty()) {
      out.member_indent = rust::LineIndent(body, start, lo);
    }
    systemsDecl d;
    d.key = key;
    d.symbols = {key};
    d.src = std::string(TrimSourceSpace(body.substr(
        static_cast<size_t>(start), static_cast<size_t>(end - start))));
    d.normSrc = normalizeSystemsSrc(d.src);
    d.start = start;
    d.end = end;
    d.meta = ItemMeta{HasCfg(*attrs), m->macro, m->kind};
    if (!keys.insert(key).second) out.dup_keys = true;
    out.items.push_back(std::move(d));
    bool whole = false;
    h = AfterTrailingComment(t, m->last, end, &whole);
    if (!whole) out.unattached = true;  // a member that does not end its line
  }
  out.single_line_join = HasSingleLineJoin(body, out.items);
  return out;
}

}  // namespace

std::optional<BlockBody> ParseBlockBody(std::string_view body) {
  std::optional<Tokens> lexed = Lex(body);
  if (!lexed) return std::nullopt;
  return ParseBody(body, *lexed, 0, static_cast<int>(body.size()));
}

std::optional<BlockBody> ParseBlockBodyOf(const ParsedFile& f,
                                          const BlockMeta& m) {
  if (m.open_tok >= m.close_tok || m.close_tok > f.toks.size()) {
    return std::nullopt;
  }
  Tokens inner(f.toks.begin() + static_cast<long>(m.open_tok) + 1,
               f.toks.begin() + static_cast<long>(m.close_tok));
  return ParseBody(f.src, inner, m.open_brace + 1, m.close_brace);
}

}  // namespace vn::merge::rust
