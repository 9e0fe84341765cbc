// The validation of a merged TypeScript or JavaScript text: it must still
// be text that lexes and parses where the inputs did, and declare no name,
// class member or object literal key more often than base did.
#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "contracts/merge/common/parameters.h"
#include "contracts/merge/common/script.h"
#include "contracts/merge/common/source.h"
#include "contracts/merge/kinds/tsjs_rust/tsjs.h"
#include "core/encoding/quote.h"

namespace vn::merge::tsjs {
namespace {

using Counts = std::map<std::string, int>;

// The names of an enum's members (the enum's text src): the first word or
// string of each entry of its body.
std::vector<std::string> EnumMembers(std::string_view src, bool jsx) {
  std::optional<Lexed> lx = Lex(src, jsx);
  if (!lx) return {};
  const std::vector<Token>& t = lx->toks;
  size_t open = 0;
  while (open < t.size() && !t[open].Punct("{")) ++open;
  std::optional<size_t> close = MatchBrace(t, open);
  if (!close) return {};
  std::vector<std::string> out;
  bool entry = true;  // the next token begins an entry
  for (size_t i = open + 1; i < *close; ++i) {
    const Token& x = t[i];
    const bool top = x.brace == t[open].brace + 1 && x.paren == t[open].paren &&
                     x.bracket == t[open].bracket;
    if (top && x.Punct(",")) {
      entry = true;
    } else if (entry) {
      entry = false;
      if (x.Ident()) {
        out.emplace_back(x.text);
      } else if (x.kind == Tok::kString) {
        if (std::optional<std::string> v = Unquote(x.text)) out.push_back(*v);
      }
    }
  }
  return out;
}

// Each name an interface's body declares, once per declaration: a
// property, an index signature, or a method, whose signatures may repeat
// (overloads). Interfaces of one name merge their bodies, so a name that
// two of them declare alike is no repeat; the count takes the largest of
// any one body.
void CountTypeMembers(std::string_view body_text, const Decl& d, Counts& c) {
  std::optional<ContainerBody> body =
      ParseContainerBody(body_text, d.jsx, true);
  if (!body) return;
  Counts local;
  std::set<std::string> methods;
  for (const systemsDecl& m : body->members) {
    const auto* meta = std::any_cast<MemberMeta>(&m.meta);
    if (meta == nullptr || m.key == "call_sig" || m.key == "new_sig") continue;
    if (meta->is_method && !methods.insert(m.key).second) continue;
    ++local[d.key + "::" + m.key];
  }
  for (const auto& [name, n] : local) c[name] = std::max(c[name], n);
}

void CountInterface(const Decl& d, Counts& c) {
  if (d.open_brace >= d.close_brace) return;
  CountTypeMembers(
      d.file.substr(static_cast<size_t>(d.open_brace + 1),
                    static_cast<size_t>(d.close_brace - d.open_brace - 1)),
      d, c);
}

// The members of the object type a type alias (its text src) stands for,
// as an interface's are counted: "type T = { a: A; b(): B }".
void CountTypeLiteral(const Decl& d, Counts& c) {
  std::optional<Lexed> lx = Lex(d.src, d.jsx);
  if (!lx) return;
  const std::vector<Token>& t = lx->toks;
  size_t k = 0;
  while (k < t.size() && !(t[k].Punct("=") && t[k].TopLevel())) ++k;
  if (k + 1 >= t.size() || !t[k + 1].Punct("{")) return;
  std::optional<size_t> close = MatchBrace(t, k + 1);
  if (!close) return;
  const size_t from = static_cast<size_t>(t[k + 1].end);
  CountTypeMembers(std::string_view(d.src).substr(
                       from, static_cast<size_t>(t[*close].start) - from),
                   d, c);
}

// The names the import statements bind, each once per binding (a name
// bound twice is an error however alike the statements), and the values
// among them beside the file's own values.
void CountImports(const ParsedFile& f, Counts& c) {
  for (const ImportStmt& s : f.imports) {
    if (s.key.side_effect) continue;
    auto bind = [&](const std::string& local, bool type_only) {
      ++c["import:" + local];
      if (!type_only) ++c["value:" + local];
    };
    if (!s.default_name.empty()) bind(s.default_name, s.key.type_only);
    if (!s.ns.empty()) bind(s.ns, s.key.type_only);
    for (const NamedSpec& n : s.named) {
      bind(n.local, s.key.type_only || n.is_type);
    }
  }
}

// A type alias's name is bound once; interfaces, classes and enums of one
// name may merge with one another but never with an alias.
Counts CountDecls(const ParsedFile& f) {
  Counts c;
  CountImports(f, c);
  std::set<std::string> merging_types;
  for (const Decl& d : f.decls) {
    const std::string& k = d.keyword;
    if (k == "interface" || k == "class" || k == "enum") {
      for (const std::string& s : d.symbols) {
        if (s.starts_with("type:")) merging_types.insert(s.substr(5));
      }
    }
    if (d.kind == DeclKind::kNamedExport) {
      for (const std::string& s : d.symbols) {
        if (s.starts_with("export")) ++c[s];
      }
    }
    if (k == "let" || k == "const" || k == "import") {
      for (const std::string& s : d.symbols) ++c[s];
    } else if (k == "function") {
      if (!d.overload) {
        for (const std::string& s : d.symbols) ++c[s];
      }
    } else if (k == "enum") {
      for (const std::string& s : d.symbols) {
        if (s.starts_with("value:")) ++c[s];
      }
      Counts local;
      for (const std::string& m : EnumMembers(d.src, d.jsx)) {
        ++local[d.key + "::" + m];
      }
      for (const auto& [name, n] : local) c[name] = std::max(c[name], n);
    } else if (k == "type") {
      for (const std::string& s : d.symbols) {
        std::string_view n = s;
        if (n.starts_with("type:")) n.remove_prefix(5);
        ++c["typealias:" + std::string(n)];
      }
      CountTypeLiteral(d, c);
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
          std::set<std::string> accessors;
          for (const systemsDecl& m : body->members) {
            const auto* meta = std::any_cast<MemberMeta>(&m.meta);
            if (m.key == "static_block") continue;
            if (meta != nullptr &&
                (meta->overload || (meta->is_method && !meta->has_body))) {
              continue;
            }
            ++c[d.key + "::" + m.key];
            // The constructor's parameter properties are members too.
            if (m.key == "constructor") {
              for (const std::string& s : m.symbols) {
                if (s.starts_with("member:")) ++c[d.key + "::" + s];
              }
            }
            // A getter or setter claims its name as a field or method
            // does, once for the pair.
            for (std::string_view kind : {"get:", "set:"}) {
              const size_t at = m.key.find(kind);
              if (at != std::string::npos &&
                  (at == 0 || m.key.starts_with("static:"))) {
                accessors.insert(m.key.substr(0, at) +
                                 "member:" + m.key.substr(at + kind.size()));
              }
            }
          }
          for (const std::string& a : accessors) ++c[d.key + "::" + a];
        }
      }
    } else if (k == "interface") {
      CountInterface(d, c);
    } else if (k == "default") {
      ++c["export:default"];
    }
  }
  for (const std::string& n : merging_types) ++c["typealias:" + n];
  return c;
}

// Whether the path names a TypeScript text (.ts, .tsx, .mts, .cts).
bool IsTypeScriptPath(std::string_view path) {
  const size_t dot = path.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string ext(path.substr(dot));
  for (char& c : ext) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return ext == ".ts" || ext == ".tsx" || ext == ".mts" || ext == ".cts";
}

// Whether the text is strict code as a whole: a module (an import or export
// statement at its top level) or one whose first statement is the "use
// strict" directive. A JavaScript function's parameters may repeat only
// outside strict code.
bool StrictText(const std::vector<Token>& t) {
  if (!t.empty() && t[0].kind == Tok::kString &&
      (t[0].text == "\"use strict\"" || t[0].text == "'use strict'")) {
    return true;
  }
  for (size_t i = 0; i < t.size(); ++i) {
    if (!t[i].TopLevel() || !(t[i].Word("import") || t[i].Word("export"))) {
      continue;
    }
    const bool starts =
        i == 0 || t[i].nl || t[i - 1].Punct(";") || t[i - 1].Punct("}");
    // import(...) and import.meta are expressions.
    const bool expression =
        i + 1 < t.size() && (t[i + 1].Punct("(") || t[i + 1].Punct("."));
    if (starts && !expression) return true;
  }
  return false;
}

// The words a method's name may follow in a class body.
bool MemberModifier(const Token& x) {
  for (std::string_view w :
       {"public", "private", "protected", "static", "async", "get", "set",
        "abstract", "override", "readonly", "declare"}) {
    if (x.Word(w)) return true;
  }
  return false;
}

// The words whose parenthesised head a block follows.
bool ControlWord(const Token& x) {
  for (std::string_view w : {"if", "for", "while", "with", "switch", "catch"}) {
    if (x.Word(w)) return true;
  }
  return false;
}

// Whether the parentheses t[i] .. t[close] hold a parameter list whose names
// may not repeat: an arrow function's and a method's (class and object
// literal methods, whose lists must be unique in JavaScript too), and a
// function's in strict code or where the list is not simple (a default, a
// rest parameter or a pattern in it).
bool UniqueParameterList(const std::vector<Token>& t, size_t i, size_t close,
                         bool strict) {
  const Token* after = close + 1 < t.size() ? &t[close + 1] : nullptr;
  if (after != nullptr && after->Punct("=>")) return true;
  size_t p = i;
  if (p > 0 && (t[p - 1].Ident() && !t[p - 1].Word("function"))) --p;
  if (p > 0 && t[p - 1].Punct("*")) --p;
  if (p > 0 && t[p - 1].Word("function")) {
    if (strict) return true;
    for (size_t k = i + 1; k < close; ++k) {
      const Token& x = t[k];
      if (x.paren == t[i].paren + 1 && x.brace == t[i].brace &&
          x.bracket == t[i].bracket &&
          (x.Punct("=") || x.Punct("...") || x.Punct("{") || x.Punct("["))) {
        return true;
      }
    }
    return false;
  }
  if (i == 0 || !t[i - 1].Ident() || ControlWord(t[i - 1]) ||
      after == nullptr) {
    return false;
  }
  if (after->Punct("{") && !after->nl) return true;
  // A TypeScript method's signature or its return type, where its name
  // begins a member.
  const Token* before = p > 0 ? &t[p - 1] : nullptr;
  const bool member =
      before != nullptr && (before->Punct("{") || before->Punct(";") ||
                            before->Punct("}") || MemberModifier(*before));
  return strict && member && (after->Punct(":") || after->Punct(";"));
}

// A parameter name that one parameter list lists twice, or nullopt, of the
// lists UniqueParameterList takes (in TypeScript every function's, strict
// as it is checked). A destructured parameter's names are not read; the
// modifiers of a constructor's parameter properties and the decorators
// before a parameter are stepped over.
std::optional<std::string> RepeatedParameter(const std::vector<Token>& t,
                                             bool typescript) {
  const bool strict = typescript || StrictText(t);
  // Each parenthesis's match, found in one pass: a search from every opener
  // would read a deeply nested text once per level.
  constexpr size_t kUnmatched = static_cast<size_t>(-1);
  std::vector<size_t> match(t.size(), kUnmatched);
  std::vector<size_t> open;
  for (size_t j = 0; j < t.size(); ++j) {
    if (t[j].Punct("(")) {
      open.push_back(j);
    } else if (t[j].Punct(")") && !open.empty()) {
      match[open.back()] = j;
      open.pop_back();
    }
  }
  for (size_t i = 0; i < t.size(); ++i) {
    if (!t[i].Punct("(") || match[i] == kUnmatched) continue;
    const size_t close = match[i];
    if (!UniqueParameterList(t, i, close, strict)) continue;
    ParameterNames names(/*angles=*/true);
    bool decorator = false;  // inside a decorator's name and arguments
    for (size_t k = i + 1; k < close; ++k) {
      const Token& x = t[k];
      if (x.paren != t[i].paren + 1 || x.brace != t[i].brace ||
          x.bracket != t[i].bracket) {
        continue;
      }
      ParamToken kind = ParamToken::kOther;
      if (x.Punct("@")) {
        decorator = true;
        kind = ParamToken::kModifier;
      } else if (decorator &&
                 (x.Ident() || x.Punct(".") || x.Punct("(") || x.Punct(")"))) {
        // A decorator's name, dotted, and its call's arguments.
        kind = ParamToken::kModifier;
        const bool goes_on = k + 1 < close && x.Ident() &&
                             (t[k + 1].Punct(".") || t[k + 1].Punct("("));
        decorator = x.Punct(".") || x.Punct("(") || goes_on;
      } else if (x.Punct(",")) {
        kind = ParamToken::kSeparator;
      } else if (x.Punct("...")) {
        kind = ParamToken::kModifier;
      } else if (x.Ident()) {
        const bool next_word = k + 1 < close && t[k + 1].Ident();
        kind = next_word && (MemberModifier(x) || x.Word("readonly"))
                   ? ParamToken::kModifier
                   : ParamToken::kName;
      }
      if (std::optional<std::string_view> p = names.Read(kind, x.text)) {
        return std::string(*p);
      }
    }
  }
  return std::nullopt;
}

// How deep namespaces inside namespaces are counted; deeper bodies (each
// lexed once more per level) are left uncounted.
constexpr int kMaxNamespaceDepth = 8;

Counts CountFile(const ParsedFile& f, const Lexed& lx, bool jsx, int depth);

// The members of each namespace and ambient module of a text ("namespace
// N { ... }", "declare module \"m\" { ... }") counted as a file's are,
// under the container's name. Blocks of one name merge their exported
// members; the count takes the largest of any one block.
void CountNamespaces(std::string_view src, const Lexed& lx, bool jsx, int depth,
                     Counts& c) {
  if (depth >= kMaxNamespaceDepth) return;
  const std::vector<Token>& t = lx.toks;
  for (size_t i = 0; i + 2 < t.size(); ++i) {
    const Token& kw = t[i];
    if (!kw.TopLevel() || !(kw.Word("namespace") || kw.Word("module"))) {
      continue;
    }
    const bool starts = i == 0 || kw.nl || t[i - 1].Punct(";") ||
                        t[i - 1].Punct("}") || t[i - 1].Word("export") ||
                        t[i - 1].Word("declare");
    if (!starts || t[i + 1].nl) continue;
    size_t k = i + 1;
    std::string name;
    if (t[k].kind == Tok::kString && kw.Word("module")) {
      name = std::string(t[k].text);
      ++k;
    } else {
      while (k < t.size() && t[k].Ident()) {
        name += t[k].text;
        if (k + 2 < t.size() && t[k + 1].Punct(".") && t[k + 2].Ident()) {
          name += ".";
          k += 2;
        } else {
          ++k;
          break;
        }
      }
    }
    if (name.empty() || k >= t.size() || !t[k].Punct("{")) continue;
    std::optional<size_t> close = MatchBrace(t, k);
    if (!close) continue;
    const std::string_view body =
        src.substr(static_cast<size_t>(t[k].end),
                   static_cast<size_t>(t[*close].start - t[k].end));
    i = *close;
    std::optional<Lexed> bl = Lex(body, jsx);
    if (!bl) continue;
    std::optional<ParsedFile> bf = ParseNames(body, *bl, jsx);
    if (!bf) continue;
    for (const auto& [key, n] : CountFile(*bf, *bl, jsx, depth + 1)) {
      int& have = c["namespace:" + name + "::" + key];
      have = std::max(have, n);
    }
  }
}

Counts CountFile(const ParsedFile& f, const Lexed& lx, bool jsx, int depth) {
  Counts c = CountDecls(f);
  CountNamespaces(f.src, lx, jsx, depth, c);
  return c;
}

}  // namespace

// A base (or, where the merged text does not parse, a side) the reader does
// not take hides every name of the file: only a side's own text passes then.
Verdict ValidateFile(const MergeInput& in, std::string_view merged) {
  auto unread = [&](std::string_view what) {
    return UncountedVerdict("ts/js", in, merged, what);
  };
  if (!tsPyIsValidTextSource(in.base)) return unread("the base");
  if (!tsPyIsValidTextSource(merged)) {
    return Verdict::Invalid("ts/js: merged output is not valid UTF-8 text");
  }
  merged = WithoutBOM(merged);
  std::optional<std::string> base =
      tsPyNormalizeLineEndings(WithoutBOM(in.base));
  if (!base) return unread("the base");
  std::optional<std::string> m = tsPyNormalizeLineEndings(merged);
  if (!m) {
    return Verdict::Invalid("ts/js: merged output has invalid line endings");
  }
  bool jsx = IsJSXPath(in.path);
  // Each text is lexed once, for its split and its object literals.
  const std::optional<Lexed> bl = Lex(*base, jsx);
  if (!bl) return unread("the base");
  const std::optional<Lexed> ml = Lex(*m, jsx);
  if (!ml) {
    return Verdict::Invalid(
        "ts/js: merged output has syntax or unbalanced delimiter error");
  }
  // Base and the merge are read as a merge by structure takes them, else
  // for their names alone (an import after the items). A merge the strict
  // reading refuses where both sides pass it broke the file's structure.
  std::optional<ParsedFile> bf = ParseFile(*base, *bl, jsx);
  if (!bf) bf = ParseNames(*base, *bl, jsx);
  if (!bf) return unread("the base");
  std::optional<ParsedFile> mf = ParseFile(*m, *ml, jsx);
  for (bool strict : {true, false}) {
    if (mf) break;
    auto reads = [jsx, strict](const std::optional<std::string>& text) {
      std::optional<Lexed> lx;
      if (text) lx = Lex(*text, jsx);
      return lx && (strict ? ParseFile(*text, *lx, jsx)
                           : ParseNames(*text, *lx, jsx));
    };
    if (reads(tsPyNormalizeLineEndings(WithoutBOM(in.ours))) &&
        reads(tsPyNormalizeLineEndings(WithoutBOM(in.theirs)))) {
      return Verdict::Invalid("ts/js: merged output failed structural parse");
    }
    if (strict) mf = ParseNames(*m, *ml, jsx);
  }
  if (!mf) return unread("a side");
  Counts before = CountFile(*bf, *bl, jsx, 0);
  Counts after = CountFile(*mf, *ml, jsx, 0);
  for (const auto& [name, n] : after) {  // in byte order
    auto it = before.find(name);
    int was = it == before.end() ? 0 : it->second;
    if (n > 1 && n > was) {
      return Verdict::Invalid("ts/js: duplicate declaration " +
                              encoding::Quote(name));
    }
  }
  const bool typescript = IsTypeScriptPath(in.path);
  if (std::optional<std::string> p = RepeatedParameter(ml->toks, typescript);
      p && !RepeatedParameter(bl->toks, typescript)) {
    return Verdict::Invalid("ts/js: duplicate parameter " +
                            encoding::Quote(*p));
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
