// The declaration lists of the brace-language merge: two sides' lists of
// declarations merged against base's, a container changed on both sides
// merged member by member, in the layout its versions give it.
#include <algorithm>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "contracts/merge/common/source.h"
#include "contracts/merge/kinds/brace/brace.h"
#include "contracts/merge/kinds/brace/brace_parse.h"
#include "contracts/merge/kinds/brace/brace_rules.h"
#include "contracts/merge/kinds/brace/brace_syntax.h"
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

// A container's text from its header's start through its opener; nullopt
// for a record whose header does not lie in its text.
std::optional<std::string_view> Opening(const ContainerMeta& m) {
  const char* const at = m.headerRaw.data();
  if (at == nullptr || at < m.src.data() || m.bodyStart < 0 ||
      static_cast<size_t>(m.bodyStart) > m.src.size() ||
      at > m.src.data() + m.bodyStart) {
    return std::nullopt;
  }
  const size_t from = static_cast<size_t>(at - m.src.data());
  return m.src.substr(from, static_cast<size_t>(m.bodyStart) - from);
}

// The text after a container's closing delimiter on its line.
std::string_view CloseTail(const systemsDecl& d, const ContainerMeta& m) {
  int from = m.bodyEnd + static_cast<int>(m.closeDelim.size());
  if (from >= d.end || d.end > static_cast<int>(m.src.size())) return {};
  return TrimRightSpace(m.src.substr(from, d.end - from));
}

namespace {

// One version's blank lines before each of its declarations or members.
NeighbourGaps<int> GapsOf(const std::vector<systemsDecl>& decls,
                          const std::vector<MemberPlace>& places) {
  NeighbourGaps<int> out;
  for (size_t i = 0; i < decls.size() && i < places.size(); ++i) {
    out.Add(decls[i].key, i > 0 ? std::string_view(decls[i - 1].key) : "",
            places[i].blankLinesBefore, decls[i].src);
  }
  return out;
}

}  // namespace

VersionGaps::VersionGaps(const std::vector<systemsDecl>& bd,
                         const std::vector<systemsDecl>& od,
                         const std::vector<systemsDecl>& td,
                         const std::vector<MemberPlace>& bp,
                         const std::vector<MemberPlace>& op,
                         const std::vector<MemberPlace>& tp)
    : b(GapsOf(bd, bp)), o(GapsOf(od, op)), t(GapsOf(td, tp)) {}

std::optional<int> GapBefore(const std::vector<systemsDecl>& merged, size_t i,
                             const VersionGaps& v) {
  const std::string_view prev =
      i > 0 ? std::string_view(merged[i - 1].key) : std::string_view();
  bool found = false;
  return NeighbourGaps<int>::Choose(v.b, v.o, v.t, prev, merged[i].key,
                                    merged[i].src, found);
}

std::vector<MemberPlace> TopLevelPlaces(const ParsedFile& f) {
  std::vector<MemberPlace> out(f.decls.size());
  for (size_t i = 1; i < f.decls.size(); ++i) {
    const int from = f.decls[i - 1].end, to = f.decls[i].start;
    if (from < 0 || to < from || to > static_cast<int>(f.src.size())) continue;
    out[i].blankLinesBefore = static_cast<int>(
        std::count(f.src.begin() + from, f.src.begin() + to, '\n'));
    out[i].startsLine = true;
  }
  return out;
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
  // The opening as written, from the header's first byte through the
  // opener ("final class A\n{" stays on its two lines): a side's change of
  // it wins, two different changes refuse.
  const std::optional<std::string_view> ob_open = Opening(*mb),
                                        oo_open = Opening(*mo),
                                        ot_open = Opening(*mt);
  if (!ob_open || !oo_open || !ot_open) return std::nullopt;
  std::optional<std::string_view> opening =
      ChooseThreeWay(*ob_open, *oo_open, *ot_open);
  if (!opening) return std::nullopt;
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
  std::optional<std::string_view> open_comment =
      ChooseThreeWay(bb->openComment, ob->openComment, tb->openComment);
  if (!open_comment) return std::nullopt;
  // Members are written as their sides wrote them, line for line: every
  // member of the three bodies begins a line at one indentation (a body laid
  // out otherwise refuses, since writing it again would move lines neither
  // side touched), and each keeps the blank lines before it that the sides
  // give it.
  std::optional<std::string_view> indent;
  for (const ParsedBody* x : {&*bb, &*ob, &*tb}) {
    for (const MemberPlace& pl : x->places) {
      if (!pl.startsLine || pl.blankLinesBefore < 0) return std::nullopt;
      if (indent && *indent != pl.indent) return std::nullopt;
      indent = pl.indent;
    }
  }
  std::optional<int> after = ChooseGap(
      bb->members.empty() ? std::nullopt : std::optional(bb->blankLinesAfter),
      ob->members.empty() ? std::nullopt : std::optional(ob->blankLinesAfter),
      tb->members.empty() ? std::nullopt : std::optional(tb->blankLinesAfter));
  if (!members->empty() && (!after || *after < 0)) return std::nullopt;
  const VersionGaps gaps(bb->members, ob->members, tb->members, bb->places,
                         ob->places, tb->places);
  std::string src(*opening);
  src.append(*open_comment);
  src.push_back('\n');
  if (!encoding::TrimSpace(consts).empty()) {
    src += reindentBlock(consts, indent.value_or(""));
    src.push_back('\n');
  }
  for (size_t i = 0; i < members->size(); ++i) {
    const systemsDecl& m = (*members)[i];
    std::optional<int> gap = GapBefore(*members, i, gaps);
    if (!gap || !indent) return std::nullopt;
    src.append(static_cast<size_t>(*gap), '\n');
    src.append(*indent);
    src.append(m.src);
    src.push_back('\n');
  }
  if (!members->empty()) src.append(static_cast<size_t>(*after), '\n');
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
