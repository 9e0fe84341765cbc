// The validation of a clean merge of a brace-language file: the merged text
// must parse as well as the inputs did and declare no name more often than
// base did.
#include <set>
#include <unordered_map>

#include "contracts/merge/kinds/brace/brace.h"
#include "contracts/merge/kinds/brace/brace_parse.h"
#include "contracts/merge/kinds/brace/brace_rules.h"
#include "contracts/merge/kinds/brace/brace_syntax.h"
#include "core/encoding/quote.h"

namespace vn::merge::brace {
namespace driver_impl {
namespace {

bool Uncounted(Lang lang, std::string_view key) {
  switch (lang) {
    case Lang::kKotlin:
      return key == "init";
    case Lang::kSwift:
      return key.starts_with("ext:");
    case Lang::kQML:
      return key.starts_with("child:") &&
             key.find('#') == std::string_view::npos;
    case Lang::kSystemVerilog:
      return key == "always" || key == "always_ff" || key == "always_comb" ||
             key == "always_latch" || key == "initial";
    case Lang::kDTS:
      return key.starts_with("ref:");
    default:
      return false;
  }
}

// The members of a container read from the tokens of the text its
// recogniser read (no second lex of the body); nullopt when the body holds
// a preprocessor directive. A statement no recogniser takes (an import in
// a Scala object, a self-type) is stepped over, so that the members after
// it are still counted.
std::optional<std::vector<systemsDecl>> MembersFromTokens(
    const ContainerMeta& m, const Tokens& toks, Tokens& sub) {
  const LangRules& rules = RulesFor(m.lang);
  if (!rules.hasContainers || rules.recognise == nullptr) return std::nullopt;
  sub.assign(toks.begin() + m.openTok + 1, toks.begin() + m.closeTok);
  const int n = static_cast<int>(sub.size());
  int k = 0;
  if (m.hasEnumConst) {
    int semi = FindSemiAtDepth0(sub, 0);
    if (semi < 0) return std::vector<systemsDecl>{};
    k = semi + 1;
  }
  DeclContext ctx{true, m.name, m.kind};
  std::vector<systemsDecl> out;
  while (k < n) {
    int f = SkipComments(sub, k);
    if (f >= n) break;
    if (sub[f].IsPunct(";")) {
      k = f + 1;
      continue;
    }
    if (sub[f].kind == kDirective) return std::nullopt;
    std::optional<Recognised> r =
        rules.recognise(m.src, sub, f, sub[f].start, ctx);
    if (!r || r->last < f || r->last >= n) {
      if ((k = SkipToNextLine(sub, f)) < 0) return std::nullopt;
      continue;
    }
    out.push_back(std::move(r->decl));
    k = r->last + 1;
  }
  return out;
}

// The kind under which a member's name is counted in the namespace its
// scope's members share, or "" for a kind outside it. Solidity's functions,
// events, errors, modifiers and state variables share one (functions and
// events overload among themselves); Dart's methods, fields, top-level
// variables, getters and setters share one, where a getter and a setter of
// one name are one property.
std::string_view SharedKind(Lang lang, std::string_view kind) {
  if (lang == Lang::kSolidity) {
    for (std::string_view k : {"fn", "event", "error", "modifier", "var"}) {
      if (kind == k) return k;
    }
  }
  if (lang == Lang::kDart) {
    if (kind == "get" || kind == "set") return "property";
    for (std::string_view k : {"fn", "field", "var"}) {
      if (kind == k) return k;
    }
  }
  return "";
}

// Counts the names of a scope's members that share one namespace: one name
// may stand for one kind of them, so each kind that uses a name counts it
// once ("ident:"), a kind's own repeats being counted by their keys; a
// Solidity error, which does not overload, counts each time it stands.
void CountSharedNames(Lang lang, const std::vector<systemsDecl>& decls,
                      const std::string& prefix,
                      std::unordered_map<std::string, int>& counts) {
  std::unordered_map<std::string, std::set<std::string_view>> kinds;
  std::unordered_map<std::string, int> errors;
  for (const systemsDecl& d : decls) {
    const std::string_view key = d.key;
    const size_t colon = key.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view kind = SharedKind(lang, key.substr(0, colon));
    if (kind.empty()) continue;
    std::string_view name = key.substr(colon + 1);
    name = name.substr(0, name.find('('));
    if (kind == "error") ++errors[std::string(name)];
    kinds[std::string(name)].insert(kind);
  }
  for (const auto& [name, used] : kinds) {
    int n = static_cast<int>(used.size());
    if (auto it = errors.find(name); it != errors.end()) n += it->second - 1;
    counts[(prefix.empty() ? "" : prefix + "::") + "ident:" + name] += n;
  }
}

// The keys of the Swift types of decls whose members an extension joins:
// each struct, class, enum or actor declared once (a protocol's extension
// gives default implementations instead, which its members may repeat).
std::set<std::string_view> ExtendableTypes(
    const std::vector<systemsDecl>& decls,
    const std::unordered_map<std::string_view, int>& local) {
  std::set<std::string_view> out;
  for (const systemsDecl& d : decls) {
    const auto* m = std::any_cast<ContainerMeta>(&d.meta);
    if (m == nullptr || local.at(d.key) != 1) continue;
    if (m->kind == "struct" || m->kind == "class" || m->kind == "enum" ||
        m->kind == "actor") {
      out.insert(d.key);
    }
  }
  return out;
}

void CountDecls(const std::vector<systemsDecl>& decls, const Tokens& toks,
                const Profile& p, const std::string& prefix, int depth,
                std::unordered_map<std::string, int>& counts) {
  CountSharedNames(p.lang, decls, prefix, counts);
  std::unordered_map<std::string_view, int> local;
  for (const systemsDecl& d : decls) ++local[d.key];
  std::set<std::string_view> extendable;
  if (p.lang == Lang::kSwift && prefix.empty()) {
    extendable = ExtendableTypes(decls, local);
  }
  for (const systemsDecl& d : decls) {
    std::string name = prefix.empty() ? d.key : prefix + "::" + d.key;
    // A key that may repeat (a Swift extension) still binds its symbols
    // once (the conformances it declares).
    if (!Uncounted(p.lang, d.key)) ++counts[name];
    for (const std::string& s : d.symbols) {
      if (s.empty() || s == d.key) continue;
      if (prefix.empty() || s.starts_with("label:")) {
        ++counts[s];
      } else {
        ++counts[prefix + "::" + s];
      }
    }
    const auto* m = std::any_cast<ContainerMeta>(&d.meta);
    if (m == nullptr || depth >= kMaxContainerDepth) continue;
    // An extension's members are the extended type's, beside its own.
    if (!m->extended.empty() && extendable.contains("type:" + m->extended)) {
      name = "type:" + m->extended;
    } else if (local[d.key] != 1) {
      continue;
    }
    if (m->openTok >= 0 && m->closeTok > m->openTok &&
        m->closeTok < static_cast<int>(toks.size())) {
      Tokens sub;
      std::optional<std::vector<systemsDecl>> members =
          MembersFromTokens(*m, toks, sub);
      if (members) CountDecls(*members, sub, p, name, depth + 1, counts);
      continue;
    }
    std::optional<ParsedBody> body = ParseContainerBody(*m, p);
    if (!body || body->hasHazard) continue;
    // Members read from a body lexed apart carry no token positions into
    // `toks`; their own containers are read from their bodies in turn.
    CountDecls(body->members, Tokens{}, p, name, depth + 1, counts);
  }
}

// The text with the bytes of every directive (Swift's #if, SystemVerilog's
// `ifdef and `define, the devicetree's #if and #define) blanked out, line
// feeds kept: every branch of a conditional is then read as declarations.
// A name that two branches of one conditional both declare counts twice in
// base and in the merge alike, so it is no new repeat.
std::string WithoutDirectives(std::string_view src, const Tokens& toks) {
  std::string out(src);
  for (const Token& x : toks) {
    if (x.kind != kDirective) continue;
    for (int i = x.start; i < x.end; ++i) {
      if (out[i] != '\n' && out[i] != '\r') out[i] = ' ';
    }
  }
  return out;
}

// The reason a merged text fails when one of its parameter lists or blocks
// binds a name twice and base has no such list or block, or nullopt.
std::optional<std::string> NewRepeatedParameter(const Profile& p,
                                                const Tokens& base,
                                                const Tokens& merged) {
  const LangRules& rules = RulesFor(p.lang);
  std::optional<std::string> r = rules.repeatedParameter == nullptr
                                     ? std::nullopt
                                     : rules.repeatedParameter(merged);
  if (r && !rules.repeatedParameter(base)) {
    return std::string(p.name) + ": duplicate parameter " + encoding::Quote(*r);
  }
  if (rules.repeatedName != nullptr) {
    std::optional<std::string> n = rules.repeatedName(merged);
    if (n && !rules.repeatedName(base)) {
      return std::string(p.name) + ": duplicate " + *n;
    }
  }
  std::optional<std::string> l = RepeatedLocalIn(merged, rules.localWords);
  if (l && !RepeatedLocalIn(base, rules.localWords)) {
    return std::string(p.name) + ": duplicate local " + encoding::Quote(*l);
  }
  if (rules.repeatedLocal != nullptr) {
    l = rules.repeatedLocal(merged);
    if (l && !rules.repeatedLocal(base)) {
      return std::string(p.name) + ": duplicate local " + encoding::Quote(*l);
    }
  }
  return std::nullopt;
}

}  // namespace

Counts CountsOf(const ParsedFile& f) {
  Counts c;
  CountDecls(f.decls, f.toks ? *f.toks : Tokens{}, f.prof, "", 0, c);
  // The names imports bind in the file's scope, which PHP, Gleam and
  // Solidity let one import bind only (two PHP uses of classes named D: the
  // name is already in use); Dart shares a prefix among imports, and
  // Scala's and Kotlin's imports of one name clash only where it is used (or
  // not at all, for functions).
  const Lang lang = f.prof.lang;
  if (lang == Lang::kPHP || lang == Lang::kGleam || lang == Lang::kSolidity) {
    for (const ImportSpec& s : f.imports) {
      for (const std::string& n : s.localNames) {
        if (!n.empty()) ++c["import:" + n];
      }
    }
  }
  return c;
}

// The smallest name the merged text declares more than once and more often
// than base, or nullopt.
std::optional<std::string> NewDuplicate(const Counts& base,
                                        const Counts& merged) {
  const std::string* worst = nullptr;
  for (const auto& [key, n] : merged) {
    if (n <= 1) continue;
    auto it = base.find(key);
    int before = it == base.end() ? 0 : it->second;
    if (n > before && (worst == nullptr || key < *worst)) worst = &key;
  }
  if (worst == nullptr) return std::nullopt;
  return *worst;
}

}  // namespace driver_impl

std::optional<std::string> ValidateMergedFile(std::string_view ext,
                                              std::string_view base,
                                              std::string_view ours,
                                              std::string_view theirs,
                                              std::string_view merged) {
  using namespace driver_impl;
  std::optional<Profile> p = ProfileForExt(ext);
  if (!p) return std::nullopt;
  if (JustMerged(ext, base, merged)) {
    // The engine's own answer declares what its merge of the declarations
    // kept apart; a list it merged by lines is still read.
    std::optional<Tokens> bt = Lex(base, *p), mt = Lex(merged, *p);
    if (!bt || !mt) return std::nullopt;
    return NewRepeatedParameter(*p, *bt, *mt);
  }
  const std::string name(p->name);
  // What cannot be counted is no proof: only a side's own text, which the
  // merge did not make, passes.
  const bool a_side = merged == ours || merged == theirs;
  const std::string uncounted =
      name + ": merged output could not be checked for duplicate declarations";
  ParsedFile b;
  ParseStatus bs = ParseFile(base, *p, b, false);
  // A base the lexer does not take (a Scala XML literal) hides every name of
  // the file.
  if (bs == ParseStatus::kLexFailed) {
    if (a_side) return std::nullopt;
    return uncounted;
  }
  ParsedFile m;
  ParseStatus ms = ParseFile(merged, *p, m, false);
  if (ms == ParseStatus::kLexFailed) {
    return name + ": merged output has syntax or unbalanced delimiter error";
  }
  const bool hazard = b.hasPreprocHazard || m.hasPreprocHazard;
  if (!hazard && bs == ParseStatus::kOk && ms != ParseStatus::kOk) {
    ParsedFile o, t;
    if (ParseFile(ours, *p, o, false) == ParseStatus::kOk &&
        !o.hasPreprocHazard &&
        ParseFile(theirs, *p, t, false) == ParseStatus::kOk &&
        !t.hasPreprocHazard) {
      return name + ": merged output failed structural parse";
    }
  }
  // A statement that no recogniser takes (a top-level echo in PHP) leaves
  // the declarations after it unread by the strict parse, and a directive
  // stops it; the count reads both texts past such statements, with the
  // directives blanked out.
  std::string base_text, merged_text;
  if (hazard) {
    base_text = WithoutDirectives(base, *b.toks);
    merged_text = WithoutDirectives(merged, *m.toks);
    base = base_text;
    merged = merged_text;
  }
  if (hazard || bs != ParseStatus::kOk || ms != ParseStatus::kOk) {
    if (ParseFile(base, *p, b, false, true) != ParseStatus::kOk ||
        ParseFile(merged, *p, m, false, true) != ParseStatus::kOk) {
      if (a_side) return std::nullopt;
      return uncounted;
    }
  }
  if (std::optional<std::string> dup = NewDuplicate(CountsOf(b), CountsOf(m))) {
    return name + ": duplicate declaration " + encoding::Quote(*dup);
  }
  if (b.toks && m.toks) return NewRepeatedParameter(*p, *b.toks, *m.toks);
  return std::nullopt;
}

}  // namespace vn::merge::brace
