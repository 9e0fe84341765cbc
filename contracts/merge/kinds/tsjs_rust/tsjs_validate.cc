// The validation of a merged TypeScript or JavaScript text: it must still
// be text that lexes and parses where the inputs did, and declare no name,
// class member or object literal key more often than base did.
#include <map>
#include <string>

#include "contracts/merge/common/script.h"
#include "contracts/merge/common/source.h"
#include "contracts/merge/kinds/tsjs_rust/tsjs.h"
#include "core/encoding/quote.h"

namespace vn::merge::tsjs {
namespace {

using Counts = std::map<std::string, int>;

Counts CountDecls(const ParsedFile& f) {
  Counts c;
  for (const Decl& d : f.decls) {
    const std::string& k = d.keyword;
    if (k == "let" || k == "const") {
      for (const std::string& s : d.symbols) ++c[s];
    } else if (k == "function") {
      if (!d.overload) {
        for (const std::string& s : d.symbols) ++c[s];
      }
    } else if (k == "enum") {
      for (const std::string& s : d.symbols) {
        if (s.starts_with("value:")) ++c[s];
      }
    } else if (k == "type") {
      for (const std::string& s : d.symbols) {
        std::string_view n = s;
        if (n.starts_with("type:")) n.remove_prefix(5);
        ++c["typealias:" + std::string(n)];
      }
    } else if (k == "class") {
      for (const std::string& s : d.symbols) {
        if (s.starts_with("value:") || s == "export:default") ++c[s];
      }
      if (d.kind == DeclKind::kClass && d.open_brace < d.close_brace) {
        std::optional<ContainerBody> body = ParseContainerBody(
            d.file.substr(
                static_cast<size_t>(d.open_brace + 1),
                static_cast<size_t>(d.close_brace - d.open_brace - 1)),
            d.jsx, false);
        if (body) {
          for (const systemsDecl& m : body->members) {
            const auto* meta = std::any_cast<MemberMeta>(&m.meta);
            if (m.key == "static_block") continue;
            if (meta != nullptr &&
                (meta->overload || (meta->is_method && !meta->has_body))) {
              continue;
            }
            ++c[d.key + "::" + m.key];
          }
        }
      }
    } else if (k == "default") {
      ++c["export:default"];
    }
  }
  return c;
}

}  // namespace

Verdict ValidateFile(const MergeInput& in, std::string_view merged) {
  if (!tsPyIsValidTextSource(in.base)) return Verdict::Valid();
  if (!tsPyIsValidTextSource(merged)) {
    return Verdict::Invalid("ts/js: merged output is not valid UTF-8 text");
  }
  merged = WithoutBOM(merged);
  std::optional<std::string> base =
      tsPyNormalizeLineEndings(WithoutBOM(in.base));
  if (!base) return Verdict::Valid();
  std::optional<std::string> m = tsPyNormalizeLineEndings(merged);
  if (!m) {
    return Verdict::Invalid("ts/js: merged output has invalid line endings");
  }
  bool jsx = IsJSXPath(in.path);
  // Each text is lexed once, for its split and its object literals.
  const std::optional<Lexed> bl = Lex(*base, jsx);
  if (!bl) return Verdict::Valid();
  const std::optional<Lexed> ml = Lex(*m, jsx);
  if (!ml) {
    return Verdict::Invalid(
        "ts/js: merged output has syntax or unbalanced delimiter error");
  }
  std::optional<ParsedFile> bf = ParseFile(*base, *bl, jsx);
  std::optional<ParsedFile> mf = ParseFile(*m, *ml, jsx);
  if (!bf) return Verdict::Valid();
  if (!mf) {
    std::optional<std::string> o =
        tsPyNormalizeLineEndings(WithoutBOM(in.ours));
    std::optional<std::string> t =
        tsPyNormalizeLineEndings(WithoutBOM(in.theirs));
    if (o && t && ParseFile(*o, jsx) && ParseFile(*t, jsx)) {
      return Verdict::Invalid("ts/js: merged output failed structural parse");
    }
    return Verdict::Valid();
  }
  Counts before = CountDecls(*bf);
  Counts after = CountDecls(*mf);
  for (const auto& [name, n] : after) {  // in byte order
    auto it = before.find(name);
    int was = it == before.end() ? 0 : it->second;
    if (n > 1 && n > was) {
      return Verdict::Invalid("ts/js: duplicate declaration " +
                              encoding::Quote(name));
    }
  }
  // A key both sides added to one object literal at different places.
  std::map<std::string, int> was = RepeatedLiteralKeys(*bl);
  for (const auto& [key, n] : RepeatedLiteralKeys(*ml)) {
    auto it = was.find(key);
    if (n > (it == was.end() ? 0 : it->second)) {
      return Verdict::Invalid("ts/js: duplicate key " + encoding::Quote(key) +
                              " in an object literal");
    }
  }
  return Verdict::Valid();
}

}  // namespace vn::merge::tsjs
