// The declaration lists of the brace-language merge: two sides' lists of
// declarations merged against base's, a container changed on both sides
// merged member by member, each member moved to the indentation of its new
// place.
#include <algorithm>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "contracts/merge/common/source.h"
#include "contracts/merge/kinds/brace/brace.h"
#include "contracts/merge/kinds/kinds.h"
#include "core/encoding/utf8.h"

namespace vn::merge {
namespace brace {
namespace driver_impl {

std::string SignatureNameOf(const LangRules& rules, std::string_view key) {
  if (rules.signatureName != nullptr) return rules.signatureName(key);
  size_t paren = key.find('(');
  if (paren == std::string_view::npos) return {};
  return std::string(key.substr(0, paren));
}

// Whether both sides dropped a base declaration keyed with its signature
// and each added another of that name: one declaration changed two ways,
// which keeping both new ones would hide.
bool SignatureChangedTwice(const LangRules& rules,
                           const std::vector<systemsDecl>& b,
                           const std::vector<systemsDecl>& o,
                           const std::vector<systemsDecl>& t) {
  auto keys = [](const std::vector<systemsDecl>& v) {
    std::unordered_set<std::string_view> out;
    for (const systemsDecl& d : v) out.insert(d.key);
    return out;
  };
  std::unordered_set<std::string_view> bk = keys(b), ok = keys(o), tk = keys(t);
  std::unordered_set<std::string> dropped;
  for (const systemsDecl& d : b) {
    if (ok.contains(d.key) || tk.contains(d.key)) continue;
    std::string n = SignatureNameOf(rules, d.key);
    if (!n.empty()) dropped.insert(std::move(n));
  }
  if (dropped.empty()) return false;
  std::unordered_map<std::string, std::string_view> ours_added;
  for (const systemsDecl& d : o) {
    if (bk.contains(d.key)) continue;
    std::string n = SignatureNameOf(rules, d.key);
    if (dropped.contains(n)) ours_added.emplace(std::move(n), d.key);
  }
  for (const systemsDecl& d : t) {
    if (bk.contains(d.key)) continue;
    auto it = ours_added.find(SignatureNameOf(rules, d.key));
    if (it != ours_added.end() && it->second != d.key) return true;
  }
  return false;
}

// A member's text moved to the member indentation, line by line, except the
// lines that begin inside a multi-line string literal: those are the
// literal's contents and stay as written. nullopt when the text does not
// lex.
std::optional<std::string> ReindentMember(std::string_view src,
                                          std::string_view indent,
                                          const Profile& prof) {
  if (src.find('\n') == std::string_view::npos) {
    return reindentBlock(src, indent);
  }
  Profile p = prof;
  p.hasPHPEnvelope = false;
  std::optional<Tokens> toks = Lex(src, p);
  if (!toks) return std::nullopt;
  std::vector<std::pair<int, int>> literals;
  for (const Token& x : *toks) {
    if (x.kind == kString && x.line != x.lastLine) {
      literals.emplace_back(x.start, x.end);
    }
  }
  if (literals.empty()) return reindentBlock(src, indent);
  struct Line {
    std::string_view text;
    bool literal;
  };
  std::vector<Line> lines;
  size_t lit = 0;
  for (size_t start = 0;;) {
    size_t nl = src.find('\n', start);
    size_t end = nl == std::string_view::npos ? src.size() : nl;
    int s = static_cast<int>(start);
    while (lit < literals.size() && literals[lit].second <= s) ++lit;
    bool inside = lit < literals.size() && literals[lit].first < s &&
                  s < literals[lit].second;
    lines.push_back({src.substr(start, end - start), inside});
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  auto blank = [](std::string_view l) {
    return encoding::TrimSpace(l).empty();
  };
  auto lead = [](std::string_view l) { return l.find_first_not_of(" \t"); };
  std::string_view reference;
  size_t least = std::string_view::npos;
  for (size_t i = 1; i < lines.size(); ++i) {
    if (lines[i].literal || blank(lines[i].text)) continue;
    size_t n = lead(lines[i].text);
    if (n < least) {
      least = n;
      reference = lines[i].text.substr(0, n);
    }
  }
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out.push_back('\n');
    std::string_view l = lines[i].text;
    if (lines[i].literal) {
      out.append(l);
      continue;
    }
    if (blank(l)) continue;
    out.append(indent);
    if (i > 0 && !reference.empty() && l.starts_with(reference)) {
      out.append(l.substr(reference.size()));
    } else {
      out.append(l.substr(lead(l)));
    }
  }
  return out;
}

// The text after a container's closing delimiter on its line.
std::string_view CloseTail(const systemsDecl& d, const ContainerMeta& m) {
  int from = m.bodyEnd + static_cast<int>(m.closeDelim.size());
  if (from >= d.end || d.end > static_cast<int>(m.src.size())) return {};
  return TrimRightSpace(m.src.substr(from, d.end - from));
}

std::optional<systemsDecl> MergeContainers(const Profile& p,
                                           const systemsDecl& b,
                                           const systemsDecl& o,
                                           const systemsDecl& t, int depth) {
  if (depth > kMaxContainerDepth) return std::nullopt;
  const auto* mb = std::any_cast<ContainerMeta>(&b.meta);
  const auto* mo = std::any_cast<ContainerMeta>(&o.meta);
  const auto* mt = std::any_cast<ContainerMeta>(&t.meta);
  if (mb == nullptr || mo == nullptr || mt == nullptr) return std::nullopt;
  if (mo->lang != mb->lang || mt->lang != mb->lang || mo->kind != mb->kind ||
      mt->kind != mb->kind || mo->openDelim != mb->openDelim ||
      mt->openDelim != mb->openDelim) {
    return std::nullopt;
  }
  std::string_view header;
  bool oh = mo->headerNorm != mb->headerNorm;
  bool th = mt->headerNorm != mb->headerNorm;
  if (!oh && !th) {
    header = mb->headerRaw;
  } else if (!th) {
    header = mo->headerRaw;
  } else if (!oh) {
    header = mt->headerRaw;
  } else if (mo->headerNorm == mt->headerNorm) {
    header = mo->headerRaw;
  } else {
    return std::nullopt;
  }
  std::optional<std::string_view> close =
      ChooseThreeWay(mb->closeDelim, mo->closeDelim, mt->closeDelim);
  std::optional<std::string_view> tail =
      ChooseThreeWay(CloseTail(b, *mb), CloseTail(o, *mo), CloseTail(t, *mt));
  if (!close || !tail) return std::nullopt;
  std::optional<ParsedBody> bb = ParseContainerBody(*mb, p);
  if (!bb) return std::nullopt;
  std::optional<ParsedBody> ob = ParseContainerBody(*mo, p);
  if (!ob) return std::nullopt;
  std::optional<ParsedBody> tb = ParseContainerBody(*mt, p);
  if (!tb) return std::nullopt;
  for (const ParsedBody* x : {&*bb, &*ob, &*tb}) {
    if (x->hasHazard) return std::nullopt;
  }
  for (const ParsedBody* x : {&*bb, &*ob, &*tb}) {
    if (x->hasUnattached || x->hasDupKeys) return std::nullopt;
  }
  std::string_view consts;
  if (mb->hasEnumConst) {
    std::string cb = normalizeSystemsSrc(bb->enumConsts);
    std::string co = normalizeSystemsSrc(ob->enumConsts);
    std::string ct = normalizeSystemsSrc(tb->enumConsts);
    if (co != cb && ct != cb && co != ct) return std::nullopt;
    consts = co != cb   ? ob->enumConsts
             : ct != cb ? tb->enumConsts
                        : bb->enumConsts;
  }
  std::optional<std::vector<systemsDecl>> members =
      MergeDeclLists(p, bb->members, ob->members, tb->members, depth + 1);
  if (!members) return std::nullopt;
  std::string indent;
  if (!bb->memberIndent.empty()) {
    indent = bb->memberIndent;
  } else if (!ob->memberIndent.empty()) {
    indent = ob->memberIndent;
  } else if (!tb->memberIndent.empty()) {
    indent = tb->memberIndent;
  } else {
    indent = std::string(mb->indent) + "    ";
  }
  std::string src(header);
  if (!mb->openDelim.empty()) {
    src.push_back(' ');
    src.append(mb->openDelim);
  }
  src.push_back('\n');
  bool wrote_consts = false;
  if (!encoding::TrimSpace(consts).empty()) {
    src += reindentBlock(consts, indent);
    src.push_back('\n');
    wrote_consts = true;
  }
  const bool compact = p.lang == Lang::kQML || p.lang == Lang::kDTS;
  for (size_t i = 0; i < members->size(); ++i) {
    const std::string& ms = (*members)[i].src;
    if (i > 0 || wrote_consts) {
      bool multi =
          ms.find('\n') != std::string::npos ||
          (i > 0 && (*members)[i - 1].src.find('\n') != std::string::npos);
      if (!compact || multi) src.push_back('\n');
    }
    std::optional<std::string> moved = ReindentMember(ms, indent, p);
    if (!moved) return std::nullopt;
    src += *moved;
    src.push_back('\n');
  }
  src.append(mb->indent);
  src.append(*close);
  src.append(*tail);
  systemsDecl out;
  out.key = b.key;
  out.symbols = b.symbols;
  out.normSrc = normalizeSystemsSrc(src);
  out.src = std::move(src);
  return out;
}

std::optional<std::vector<systemsDecl>> MergeDeclLists(
    const Profile& p, const std::vector<systemsDecl>& b,
    const std::vector<systemsDecl>& o, const std::vector<systemsDecl>& t,
    int depth) {
  if (SignatureChangedTwice(RulesFor(p.lang), b, o, t)) return std::nullopt;
  // Comments above a declaration stay with it when a side inserts new
  // declarations under them; an annotation or attribute there may now
  // mean the new one, which only its author can say.
  Profile code = p;
  code.hasPHPEnvelope = false;
  AttachedPolicy attached = [&code](std::string_view lines,
                                    const systemsDecl&) {
    std::optional<Tokens> toks = Lex(lines, code);
    if (!toks) return AttachedLines::kRefuse;
    for (const Token& x : *toks) {
      if (!x.IsComment()) return AttachedLines::kRefuse;
    }
    return AttachedLines::kReturn;
  };
  return mergeDeclsWithAttached(
      b, o, t, attached,
      [&p, depth](const systemsDecl& x, const systemsDecl& y,
                  const systemsDecl& z) {
        return MergeContainers(p, x, y, z, depth);
      });
}

MembersFunc ContainerMembers(const Profile& p) {
  return [&p](const systemsDecl& d, std::vector<systemsDecl>& out) {
    const auto* m = std::any_cast<ContainerMeta>(&d.meta);
    if (m == nullptr) return false;
    std::optional<ParsedBody> body = ParseContainerBody(*m, p);
    if (!body) return false;
    out = std::move(body->members);
    return true;
  };
}

}  // namespace driver_impl
}  // namespace brace
}  // namespace vn::merge
