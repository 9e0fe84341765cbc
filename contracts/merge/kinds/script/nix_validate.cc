// The validation of a merged Nix text: it must lex where base did, parse as
// base's root did, and bind no name twice in more scopes than base.
#include <memory>
#include <string>
#include <unordered_map>

#include "contracts/merge/common/script_frame.h"
#include "contracts/merge/common/source.h"
#include "contracts/merge/kinds/script/nix_lex.h"
#include "contracts/merge/kinds/script/nix_parse.h"
#include "core/encoding/quote.h"

namespace vn::merge::nix_kind {
namespace {

NixBase ReadNixBase(std::string_view base) {
  NixBase r;
  std::optional<std::string> text = scriptNormSingle(WithoutBOM(base));
  r.text = text.has_value();
  if (!r.text) return r;
  auto lexed = NixLex(*text);
  r.lexes = lexed.has_value();
  r.parses = r.lexes && ParseRoot(*text, *lexed, r.root);
  if (r.lexes) r.repeats = NixRepeatedNames(*lexed);
  return r;
}

std::string NestedDuplicates(const std::vector<systemsDecl>& base,
                             const std::vector<systemsDecl>& merged,
                             const std::string& path, int depth) {
  if (depth > kMaxSetDepth) return "";
  // Base's first set under each key, found when a merged set asks.
  std::unordered_map<std::string_view, const AttrSetMeta*> base_sets;
  bool indexed = false;
  for (const systemsDecl& d : merged) {
    const auto* m = std::any_cast<AttrSetMeta>(&d.meta);
    if (m == nullptr) continue;
    auto lexed = NixLex(m->innerSrc);
    if (!lexed) {
      return "nix: syntax error inside nested attrset " + path + "." + d.key;
    }
    Block inner;
    if (!ParseBindings(m->innerSrc, *lexed, inner)) continue;
    if (!indexed) {
      for (const systemsDecl& x : base) {
        if (const auto* bm = std::any_cast<AttrSetMeta>(&x.meta)) {
          base_sets.emplace(x.key, bm);
        }
      }
      indexed = true;
    }
    Block baseline;
    if (auto it = base_sets.find(d.key); it != base_sets.end()) {
      if (!ParseBindings(it->second->innerSrc, baseline)) baseline = Block();
    }
    if (inner.hasDup && !baseline.hasDup) {
      return "nix: duplicate attribute inside " + path + "." + d.key;
    }
    std::string why = NestedDuplicates(baseline.bindings, inner.bindings,
                                       path + "." + d.key, depth + 1);
    if (!why.empty()) return why;
  }
  return "";
}

// The reason a merged text whose tokens are t binds a name twice in more
// scopes than base did (base_repeats), or "".
std::string NewRepeat(const std::unordered_map<std::string, int>& base_repeats,
                      const std::vector<NixToken>& t) {
  const std::unordered_map<std::string, int> merged = NixRepeatedNames(t);
  const std::string* worst = nullptr;  // the smallest, for a stable reason
  for (const auto& [name, n] : merged) {
    auto it = base_repeats.find(name);
    if (n > (it == base_repeats.end() ? 0 : it->second) &&
        (worst == nullptr || name < *worst)) {
      worst = &name;
    }
  }
  if (worst == nullptr) return "";
  return "nix: duplicate attribute " + encoding::Quote(*worst) +
         " in a set or let block";
}

}  // namespace

Verdict validateNixMerged(const MergeInput& in, std::string_view merged_bytes) {
  // Base as the merger read it, when it read it.
  const std::shared_ptr<const NixBase> base =
      ReadOnce<NixBase>(in, in.base, ReadNixBase);
  if (!base->text) return Verdict::Valid();
  auto merged = scriptNormSingle(WithoutBOM(merged_bytes));
  if (!merged)
    return Verdict::Invalid("nix: merged output is not valid UTF-8 text");
  if (!base->lexes) return Verdict::Valid();
  auto lexed = NixLex(*merged);
  if (!lexed) {
    return Verdict::Invalid(
        "nix: merged output has syntax or unbalanced delimiter error");
  }
  // Every set and let block, at any depth and whatever the file's shape,
  // after the root's own sets, which name where they stand.
  const std::string repeat = NewRepeat(base->repeats, *lexed);
  if (!base->parses) {
    return repeat.empty() ? Verdict::Valid() : Verdict::Invalid(repeat);
  }
  const Root& b = base->root;
  Root m;
  if (!ParseRoot(*merged, *lexed, m)) {
    auto o = scriptNormSingle(WithoutBOM(in.ours));
    auto t = scriptNormSingle(WithoutBOM(in.theirs));
    Root ro, rt;
    if (o && t && ParseRoot(*o, ro) && ParseRoot(*t, rt)) {
      return Verdict::Invalid("nix: merged output failed attrset syntax parse");
    }
    return Verdict::Valid();
  }
  if (m.body.hasDup && !b.body.hasDup) {
    return Verdict::Invalid("nix: duplicate attribute in merged attrset");
  }
  if (m.hasLet && m.let.hasDup && !(b.hasLet && b.let.hasDup)) {
    return Verdict::Invalid("nix: duplicate binding in let...in block");
  }
  std::string why = NestedDuplicates(b.body.bindings, m.body.bindings, "$", 0);
  if (why.empty()) why = repeat;
  return why.empty() ? Verdict::Valid() : Verdict::Invalid(std::move(why));
}

}  // namespace vn::merge::nix_kind
