// What the C and C++, Java and C# mergers share above their readers: the
// merged file from its sections, the keyed merge of one declaration list and
// the text of a container whose members it merged, the merge of a directive
// set (includes, imports, usings) by key, the validators' count of duplicate
// declarations and the stages of the Java and C# validators.
#ifndef VN_CONTRACTS_MERGE_KINDS_C_JAVA_CSHARP_C_FAMILY_H_
#define VN_CONTRACTS_MERGE_KINDS_C_JAVA_CSHARP_C_FAMILY_H_

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "contracts/merge/common/keyed_decls.h"
#include "contracts/merge/common/source.h"
#include "contracts/merge/kind_table.h"
#include "contracts/merge/kinds/c_java_csharp/jc.h"
#include "contracts/merge/kinds/c_java_csharp/repeated_names.h"
#include "core/encoding/quote.h"

namespace vn::merge::cfamily {

// A declaration with a brace body (a namespace, a linkage block, a type):
// its header and where its braces stand in the side's tokens.
struct BraceBlock {
  std::string kind;  // "namespace", "extern", "class", "record struct", ...
  std::string name;
  std::string_view header_raw;  // start (comments included) to the "{"
  int open_brace = 0;
  int close_brace = 0;
  size_t open_tok = 0;
  size_t close_tok = 0;
};

// The keyed merge of one declaration list: each side's declarations get
// back the opening comments base gave them, a declaration that both sides
// moved apart refuses, initialisers both sides add between the same two
// declarations refuse (they run in the order written), and both merges a
// declaration that both sides changed.
std::optional<std::vector<systemsDecl>> MergeDeclList(
    const std::vector<systemsDecl>& base, std::vector<systemsDecl> ours,
    std::vector<systemsDecl> theirs, const bothChangedFunc& both);
// The declarations' texts, each on its own line.
std::string JoinDecls(const std::vector<systemsDecl>& decls);

// The index of the version a choice by normal form takes: 1 (ours) where
// ours changed it, else 2 (theirs) where theirs changed it, else 0 (base);
// nullopt where both changed it apart.
std::optional<int> ChangedVersion(std::string_view base, std::string_view ours,
                                  std::string_view theirs);

// Where a brace container stands in the text of one side.
struct ContainerText {
  std::string_view src;         // the side's whole text
  std::string_view header_raw;  // a view of src: the container's header
  int open_brace = 0;
  int close_brace = 0;
};

// The merged container b (base's record of it) as text: base's layout
// before it, head's header through its "{", opening (the text the body
// opens with, as merged), each member on its own line, base's layout before
// its "}", the "}" and the tail that follows it on its line.
systemsDecl RenderContainer(const systemsDecl& b, const ContainerText& base,
                            const ContainerText& head, std::string_view opening,
                            const std::vector<systemsDecl>& members,
                            std::string_view tail);

// A declaration of src[start, end) as the keyed merge takes it, its
// symbols the key alone when it declares none; meta is left to the caller.
systemsDecl KeyedDecl(std::string_view src, const std::string& key,
                      const std::vector<std::string>& symbols, int start,
                      int end);

// The smallest key counted more than once in merged and more often than in
// base, or null.
const std::string* NewDuplicate(
    const std::unordered_map<std::string, int>& base,
    const std::unordered_map<std::string, int>& merged);

// The three sides of a Java or C# merge as read: base as the validator
// reads it, kept in the merge's scratch for it, and ours and theirs parsed.
template <class Parsed>
struct ReadSides {
  std::shared_ptr<const jc::Reading<Parsed>> kept;  // base's reading
  Parsed ours;
  Parsed theirs;
  const Parsed& base() const { return *kept->parsed; }
};

// The sides read by read_base and parse; nullopt when one does not parse.
template <class Parsed>
std::optional<ReadSides<Parsed>> ReadThree(
    std::string_view base, std::string_view ours, std::string_view theirs,
    MergeScratch* scratch, jc::Reading<Parsed> (*read_base)(std::string_view),
    std::optional<Parsed> (*parse)(std::string_view)) {
  auto read = std::make_shared<const jc::Reading<Parsed>>(read_base(base));
  if (scratch != nullptr) scratch->Keep(base, read);
  if (!read->parsed) return std::nullopt;
  std::optional<Parsed> o = parse(ours);
  if (!o) return std::nullopt;
  std::optional<Parsed> t = parse(theirs);
  if (!t) return std::nullopt;
  return ReadSides<Parsed>{std::move(read), std::move(*o), std::move(*t)};
}

// What the validator of Java or C# reads of its language.
template <class Parsed>
struct JCLang {
  std::string_view name;  // the reasons' prefix: "java", "csharp"
  bool csharp = false;
  jc::Reading<Parsed> (*read_base)(std::string_view src);
  std::optional<Parsed> (*parse)(std::string_view src, jc::Tokens toks);
  std::optional<Parsed> (*parse_text)(std::string_view src);
  // Whether preprocessor lines in its bodies keep a text from the
  // duplicate count (base: from the parse too); null for none.
  bool (*unchecked)(const Parsed& f);
  void (*count)(const Parsed& f, std::unordered_map<std::string, int>& counts);
};

// A Java or C# merge checked in stages: when base lexes, the merged text
// must; when base parses, a merged text that does not parse fails where
// ours and theirs parse, and one that does has its declarations counted
// against base's.
template <class Parsed>
Verdict ValidateJC(const JCLang<Parsed>& lang, const MergeInput& in,
                   std::string_view merged) {
  const std::string prefix = std::string(lang.name) + ": ";
  // Base as the merger read it, when it read base as it stands.
  const std::shared_ptr<const jc::Reading<Parsed>> base =
      ReadOnce<jc::Reading<Parsed>>(in, in.base, lang.read_base);
  if (!base->lexes) return Verdict::Valid();
  std::optional<jc::Tokens> mt = jc::Lex(merged, lang.csharp);
  if (!mt) {
    return Verdict::Invalid(
        prefix + "merged output has syntax or unbalanced delimiter error");
  }
  const std::optional<Parsed>& b = base->parsed;
  if (!b || (lang.unchecked != nullptr && lang.unchecked(*b))) {
    return Verdict::Valid();
  }
  std::optional<Parsed> m = lang.parse(merged, std::move(*mt));
  if (!m) {
    if (lang.parse_text(in.ours) && lang.parse_text(in.theirs)) {
      return Verdict::Invalid(prefix + "merged output failed structural parse");
    }
    return Verdict::Valid();
  }
  if (lang.unchecked != nullptr && lang.unchecked(*m)) return Verdict::Valid();
  std::unordered_map<std::string, int> base_counts;
  std::unordered_map<std::string, int> merged_counts;
  lang.count(*b, base_counts);
  lang.count(*m, merged_counts);
  if (const std::string* worst = NewDuplicate(base_counts, merged_counts)) {
    return Verdict::Invalid(prefix + "duplicate declaration " +
                            encoding::Quote(*worst));
  }
  // Each walk of the tokens for a name bound twice in one scope, and what
  // the name is; a repeat base has too is none the merge made.
  using Walk = std::optional<std::string> (*)(const jc::Tokens&, bool);
  constexpr std::pair<Walk, std::string_view> kWalks[] = {
      {[](const jc::Tokens& t, bool) { return RepeatedParameter(t); },
       "parameter"},
      {RepeatedLocal, "local"},
      {[](const jc::Tokens& t, bool) { return RepeatedCaseLabel(t); },
       "case label"},
      {[](const jc::Tokens& t, bool) { return RepeatedTypeParameter(t); },
       "type parameter"},
      {RepeatedBaseType, "base type"},
  };
  for (const auto& [walk, what] : kWalks) {
    if (std::optional<std::string> r = walk(m->toks, lang.csharp);
        r && !walk(b->toks, lang.csharp)) {
      return Verdict::Invalid(prefix + "duplicate " + std::string(what) + " " +
                              encoding::Quote(*r));
    }
  }
  return Verdict::Valid();
}

// Directives (an include, an import, a using) by key. A directive's Spec has
// Key() and its decoration: the doc comment above it and the comment after
// it on its line.
template <class Spec>
using DirectiveMap = std::unordered_map<std::string, const Spec*>;

template <class Spec>
bool SameDecoration(const Spec& a, const Spec& b) {
  return a.doc == b.doc && a.comment == b.comment;
}

// The directives by key; nullopt when a key repeats.
template <class Spec>
std::optional<DirectiveMap<Spec>> IndexDirectives(
    const std::vector<Spec>& specs) {
  DirectiveMap<Spec> m;
  for (const Spec& s : specs) {
    if (!m.emplace(s.Key(), &s).second) return std::nullopt;
  }
  return m;
}

// Whether two lists hold the same directives with the same decoration, in
// any order.
template <class Spec>
bool SameDirectives(const std::vector<Spec>& x, const std::vector<Spec>& y) {
  if (x.size() != y.size()) return false;
  DirectiveMap<Spec> m;
  for (const Spec& s : x) m.emplace(s.Key(), &s);
  for (const Spec& s : y) {
    auto it = m.find(s.Key());
    if (it == m.end() || !SameDecoration(*it->second, s)) return false;
  }
  return true;
}

// The merged set by key: a base directive that both sides keep, with the
// decoration a side changed; one that a side drops, unless the other
// changed its decoration; and every directive a side adds, with the
// decoration of the side that gave it one. Nullopt where both sides changed
// a decoration apart or gave one added directive two decorations. bm, om
// and tm index b, o and t.
template <class Spec>
std::optional<DirectiveMap<Spec>> ChooseDirectives(
    const std::vector<Spec>& b, const std::vector<Spec>& o,
    const std::vector<Spec>& t, const DirectiveMap<Spec>& bm,
    const DirectiveMap<Spec>& om, const DirectiveMap<Spec>& tm) {
  DirectiveMap<Spec> chosen;
  for (const Spec& s : b) {
    std::string key = s.Key();
    auto oi = om.find(key);
    auto ti = tm.find(key);
    bool in_o = oi != om.end();
    bool in_t = ti != tm.end();
    bool o_changed = in_o && !SameDecoration(*oi->second, s);
    bool t_changed = in_t && !SameDecoration(*ti->second, s);
    if (in_o && in_t) {
      if (o_changed && t_changed && !SameDecoration(*oi->second, *ti->second)) {
        return std::nullopt;
      }
      chosen.emplace(key, o_changed ? oi->second : t_changed ? ti->second : &s);
    } else if (o_changed || t_changed) {
      return std::nullopt;
    }
  }
  for (const Spec& s : t) {
    std::string key = s.Key();
    if (!bm.contains(key)) chosen.emplace(std::move(key), &s);
  }
  for (const Spec& s : o) {
    std::string key = s.Key();
    if (bm.contains(key)) continue;
    auto it = chosen.find(key);
    if (it == chosen.end()) {
      chosen.emplace(std::move(key), &s);
      continue;
    }
    const Spec& theirs = *it->second;
    if (SameDecoration(theirs, s)) continue;
    if (theirs.doc.empty() && theirs.comment.empty()) {
      it->second = &s;
    } else if (!s.doc.empty() || !s.comment.empty()) {
      return std::nullopt;
    }
  }
  return chosen;
}

// The line merge of three directive sections, where it holds exactly the
// chosen directives (each once, with the chosen decoration): it keeps the
// directives neither side touched in their groups and order, which writing
// the set again in key order would not. read gives the directives of a
// section standing alone (views into the text it is given), nullopt where
// the text does not read as one.
template <class Spec, class Read>
std::optional<std::string> LineMergedDirectives(
    std::string_view b, std::string_view o, std::string_view t,
    const DirectiveMap<Spec>& chosen, Read read) {
  std::optional<std::string> lines = LineMerge3(b, o, t);
  if (!lines) return std::nullopt;
  const std::optional<std::vector<Spec>> specs = read(*lines);
  if (!specs || specs->size() != chosen.size()) return std::nullopt;
  const std::optional<DirectiveMap<Spec>> m = IndexDirectives(*specs);
  if (!m) return std::nullopt;
  for (const auto& [key, spec] : chosen) {
    auto it = m->find(key);
    if (it == m->end() || !SameDecoration(*it->second, *spec)) {
      return std::nullopt;
    }
  }
  return lines;
}

}  // namespace vn::merge::cfamily

#endif  // VN_CONTRACTS_MERGE_KINDS_C_JAVA_CSHARP_C_FAMILY_H_
