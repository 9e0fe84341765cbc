// The names a Rust file declares, for the validator: items by key and by
// the names they define, the members of impl and trait blocks, enum
// variants and struct fields, the items of inline modules and extern blocks,
// and the parameters each function's list binds.
#include <any>
#include <map>

#include "contracts/merge/common/parameters.h"
#include "contracts/merge/kinds/tsjs_rust/rust.h"

namespace vn::merge::rust {
namespace {

// The names the brace body t(open, close) declares at its top level, in
// order: fields, or (variants) variants, each struct variant's fields
// after it as "Variant::field"; those under a cfg attribute are left out
// (they may repeat). None for a body that does not read.
std::vector<std::string> BodyNames(const Tokens& t, size_t open, size_t close,
                                   bool variants) {
  std::vector<std::string> out;
  bool cfg = false;
  bool named = false;  // the current member's name is read
  int args = 0;        // the generic arguments open in its type
  for (size_t i = open + 1; i < close; ++i) {
    const Token& x = t[i];
    if (x.Comment()) continue;
    if (named && (x.Punct("<") || x.Punct(">") || x.Punct(">>"))) {
      args += x.Punct("<") ? 1 : x.Punct(">") ? -1 : -2;
      continue;
    }
    if (x.Punct(",") && args <= 0) {
      cfg = named = false;
      args = 0;
      continue;
    }
    if (x.Punct("#") && i + 1 < close && t[i + 1].Punct("[")) {
      std::optional<size_t> c = MatchingClose(t, i + 1);
      if (!c) return {};
      cfg = cfg || (i + 2 < *c && t[i + 2].Word("cfg"));
      i = *c - 1;
      continue;
    }
    if (!named && x.Word("pub")) {
      if (i + 1 < close && t[i + 1].Punct("(")) {
        std::optional<size_t> c = MatchingClose(t, i + 1);
        if (!c) return {};
        i = *c - 1;
      }
      continue;
    }
    if (!named && x.kind == Tok::kIdent) {
      named = true;
      if (!cfg) out.emplace_back(x.text);
      continue;
    }
    if (Opener(x)) {
      std::optional<size_t> c = MatchingClose(t, i);
      if (!c) return {};
      if (variants && named && !cfg && x.Punct("{")) {
        const std::string variant = out.back();
        for (const std::string& f : BodyNames(t, i, *c - 1, false)) {
          out.push_back(variant + "::" + f);
        }
      }
      i = *c - 1;
    }
  }
  return out;
}

// The names the brace body of an enum, struct or union item (its text src,
// its keyword kw) declares at its top level: variants or fields, in order;
// those under a cfg attribute are left out (they may repeat). None for a
// tuple or unit struct, or a text that does not read.
std::vector<std::string> MemberNames(std::string_view src,
                                     std::string_view kw) {
  std::optional<Tokens> lexed = Lex(src);
  if (!lexed) return {};
  const Tokens& t = *lexed;
  size_t k = 0;
  while (k < t.size() && !t[k].Word(kw)) {
    if (Opener(t[k])) {
      std::optional<size_t> c = MatchingClose(t, k);
      if (!c) return {};
      k = *c - 1;
    }
    ++k;
  }
  k = SkipComments(t, k + 1);
  if (k >= t.size() || t[k].kind != Tok::kIdent) return {};
  // Past the name and its generics, to the body's "{".
  int angle = 0;
  bool where = false;
  for (++k; k < t.size(); ++k) {
    const Token& x = t[k];
    if (x.Comment()) continue;
    if (x.Punct("<")) {
      ++angle;
    } else if (x.Punct(">")) {
      --angle;
    } else if (x.Punct(">>")) {
      angle -= 2;
    } else if (x.Word("where")) {
      where = true;
    } else if (x.Punct(";") || (x.Punct("(") && angle == 0 && !where)) {
      return {};
    } else if (x.Punct("{") && angle <= 0) {
      break;
    } else if (Opener(x)) {
      std::optional<size_t> c = MatchingClose(t, k);
      if (!c) return {};
      k = *c - 1;
    }
  }
  if (k >= t.size()) return {};
  std::optional<size_t> past = MatchingClose(t, k);
  if (!past) return {};
  return BodyNames(t, k, *past - 1, kw == "enum");
}

// The cfg predicates among the outer attributes that open an item's text
// src, as written without blanks ("cfg(test)"); "" for none.
std::string CfgOf(std::string_view src) {
  std::optional<Tokens> lexed = Lex(src);
  if (!lexed) return "";
  const Tokens& t = *lexed;
  std::string out;
  for (size_t k = SkipComments(t, 0);
       k + 1 < t.size() && t[k].Punct("#") && t[k + 1].Punct("[");
       k = SkipComments(t, k)) {
    std::optional<size_t> c = MatchingClose(t, k + 1);
    if (!c) return out;
    if (k + 2 < *c && t[k + 2].Word("cfg")) {
      for (size_t i = k + 2; i < *c - 1; ++i) {
        if (!t[i].Comment()) out += t[i].text;
      }
    }
    k = *c;
  }
  return out;
}

// The items of the brace body of a module or an extern block (its text
// src), read as a file of their own; nullopt for none.
std::optional<ParsedFile> InnerItems(std::string_view src) {
  std::optional<Tokens> lexed = Lex(src);
  if (!lexed) return std::nullopt;
  const Tokens& t = *lexed;
  for (size_t k = 0; k < t.size(); ++k) {
    if (t[k].Punct("#") && k + 1 < t.size() && t[k + 1].Punct("[")) {
      std::optional<size_t> c = MatchingClose(t, k + 1);
      if (!c) return std::nullopt;
      k = *c - 1;
    } else if (t[k].Punct(";") || t[k].Punct("(")) {
      return std::nullopt;
    } else if (t[k].Punct("{")) {
      std::optional<size_t> c = MatchingClose(t, k);
      if (!c) return std::nullopt;
      const size_t from = static_cast<size_t>(t[k].end);
      return ParseNames(
          src.substr(from, static_cast<size_t>(t[*c - 1].start) - from));
    }
  }
  return std::nullopt;
}

void CountItemsUnder(const ParsedFile& f, const std::string& prefix, int depth,
                     Counts& c);

// The items of a module's or an extern block's body: a module's under it,
// an extern block's beside the items around it.
void CountInner(const systemsDecl& d, const std::string& scope, int depth,
                Counts& c) {
  // Modules nested deeper than any written by hand are not read.
  if (depth >= 16) return;
  if (std::optional<ParsedFile> inner = InnerItems(d.src)) {
    CountItemsUnder(*inner, scope, depth + 1, c);
  }
}

// The names counted for duplicates: items by key and by the names they
// define in each namespace, members of impl and trait blocks under their
// block, the names use declarations bind, the items of inline modules
// under the module and those of extern blocks beside the others. Items
// under a cfg attribute count under their predicate: two alike may stand
// under different ones.
void CountItemsUnder(const ParsedFile& f, const std::string& prefix, int depth,
                     Counts& c) {
  for (const UseLeaf& u : f.uses) {
    if (u.glob || u.attrs.find("cfg") != std::string::npos) continue;
    const std::string name = u.LocalName();
    if (!name.empty() && name != "_") ++c[prefix + "use:" + name];
  }
  for (const systemsDecl& d : f.decls) {
    const auto* m = std::any_cast<ItemMeta>(&d.meta);
    if (const auto* bm = std::any_cast<BlockMeta>(&d.meta)) {
      if (bm->cfg) continue;
      if (bm->kind == "trait") {
        for (const std::string& s : d.symbols) ++c[prefix + s];
      }
      if (bm->open_brace < bm->close_brace) {
        std::optional<BlockBody> body = ParseBlockBodyOf(f, *bm);
        if (body) {
          for (const systemsDecl& m : body->items) {
            const auto* im = std::any_cast<ItemMeta>(&m.meta);
            if ((im != nullptr && (im->cfg || im->macro)) || m.key == "const:_")
              continue;
            ++c[prefix + d.key + "::" + m.key];
          }
        }
      }
      continue;
    }
    const std::string at =
        m != nullptr && m->cfg ? prefix + CfgOf(d.src) + "|" : prefix;
    if (d.key.starts_with("extern:")) CountInner(d, at, depth, c);
    if (d.key.starts_with("macro:") || d.key.starts_with("extern:") ||
        d.key == "const:_") {
      continue;
    }
    for (const std::string& s : d.symbols) ++c[at + s];
    if (d.key.starts_with("mod:")) CountInner(d, at + d.key + "::", depth, c);
    // An enum's variants and a struct's or union's fields, under the item.
    for (std::string_view kw : {"enum", "struct", "union"}) {
      if (!d.key.starts_with(std::string(kw) + ":")) continue;
      for (const std::string& m : MemberNames(d.src, kw)) {
        ++c[at + d.key + "::" + m];
      }
    }
  }
}

}  // namespace

Counts CountItems(const ParsedFile& f) {
  Counts c;
  CountItemsUnder(f, "", 0, c);
  return c;
}

namespace {

// What a token of a function's parameter list at the list's depth is to the
// walk: a pattern's binding mode and a reference before its name are
// modifiers, and "_" binds nothing.
ParamToken RustParamToken(const Token& x) {
  if (x.Punct(",")) return ParamToken::kSeparator;
  if (x.Word("mut") || x.Word("ref") || x.Punct("&") || x.Punct("&&") ||
      x.kind == Tok::kLifetime) {
    return ParamToken::kModifier;
  }
  if (x.kind == Tok::kIdent && x.text != "_") return ParamToken::kName;
  return ParamToken::kOther;
}

}  // namespace

// A parameter name that one function's list binds twice ("fn f(a: u8, a:
// u8)", which the compiler rejects as bound more than once), or nullopt. A
// list with an attribute on a parameter is not read: two parameters of one
// name may stand under different cfg predicates.
std::optional<std::string> RepeatedParameter(const Tokens& t) {
  for (size_t i = 0; i + 2 < t.size(); ++i) {
    if (!t[i].Word("fn") || t[i + 1].kind != Tok::kIdent) continue;
    size_t k = SkipComments(t, i + 2);
    if (k < t.size() && t[k].Punct("<")) {
      // Past the generic parameters, whose bounds may hold "(" and "->".
      int angle = 0;
      for (; k < t.size(); ++k) {
        if (t[k].Punct("<")) ++angle;
        if (t[k].Punct(">")) --angle;
        if (t[k].Punct(">>")) angle -= 2;
        if (t[k].Punct(";") || t[k].Punct("{") || angle <= 0) break;
      }
      k = SkipComments(t, k + 1);
    }
    if (k >= t.size() || !t[k].Punct("(")) continue;
    ParameterNames names(/*angles=*/true);
    int depth = 0;
    for (size_t j = k + 1; j < t.size(); ++j) {
      const Token& x = t[j];
      if (x.Comment()) continue;
      if (depth == 0 && x.Punct(")")) break;
      if (depth == 0 && x.Punct("#")) break;
      if (depth == 0) {
        if (std::optional<std::string_view> p =
                names.Read(RustParamToken(x), x.text)) {
          return std::string(*p);
        }
      }
      if (Opener(x)) ++depth;
      if (Closer(x)) --depth;
    }
  }
  return std::nullopt;
}

}  // namespace vn::merge::rust
