// The definitions of a C or C++ text counted from its tokens alone, for the
// validator of a text the declaration parser does not read (preprocessor
// lines among the declarations, declarations it has no key for): the types
// (class, struct, union, enum) and the functions defined with a body at
// namespace scope, qualified by their namespaces. Definitions on both arms
// of a conditional count twice, in the base as in the merge. And the names
// the bodies of classes, structs, unions and enums declare, at namespace
// scope and in the bodies of functions.
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "contracts/merge/kinds/c_java_csharp/cpp.h"

namespace vn::merge::cpp {
namespace {

bool ClassKey(const Token& t) {
  return t.Word("class") || t.Word("struct") || t.Word("union") ||
         t.Word("enum");
}

bool AccessLabel(const Tokens& toks, size_t k, size_t end) {
  return k + 1 < end && toks[k + 1].Punct(":") &&
         (toks[k].Word("public") || toks[k].Word("private") ||
          toks[k].Word("protected"));
}

// The name a part of a data member's declaration (between top-level
// commas) declares: the last word before its initializer, bit width or
// array bounds; "" for none.
std::string_view DeclaratorName(const Tokens& toks, size_t from, size_t to) {
  std::string_view name;
  for (size_t k = from; k < to; ++k) {
    const Token& t = toks[k];
    if (t.Punct("=") || t.Punct("{") || t.Punct("[") || t.Punct(":")) break;
    if (t.Punct("(")) return "";
    if (t.Punct("<")) {
      std::optional<size_t> past = SkipTemplateArgs(toks, k, to);
      if (!past) return "";
      k = *past - 1;
    } else if (t.Ident()) {
      name = t.text;
    }
  }
  return name;
}

// The member declaration toks[from, to) of a class named cls: the
// function it declares or defines goes to fns by name (overloads share
// it; constructors, destructors and operators name none), the data members
// it declares to vars. Friends, using declarations, type aliases, nested
// types and assertions declare no member name counted here.
void ReadMember(const Tokens& toks, size_t from, size_t to,
                std::string_view cls, std::set<std::string_view>& fns,
                std::vector<std::string_view>& vars) {
  size_t k = from;
  while (k < to && toks[k].Comment()) ++k;
  if (k < to && toks[k].Word("template") && k + 1 < to &&
      toks[k + 1].Punct("<")) {
    std::optional<size_t> past = SkipTemplateArgs(toks, k + 1, to);
    if (!past) return;
    k = *past;
  }
  if (k >= to) return;
  const Token& first = toks[k];
  for (std::string_view w : {"friend", "using", "typedef", "static_assert",
                             "class", "struct", "union", "enum"}) {
    if (first.Word(w)) return;
  }
  for (size_t i = k; i < to; ++i) {
    const Token& t = toks[i];
    if (t.Punct("=") || t.Punct("{") || t.Punct(":")) break;
    if (t.Punct("<")) {
      std::optional<size_t> past = SkipTemplateArgs(toks, i, to);
      if (!past) return;
      i = *past - 1;
      continue;
    }
    if (!t.Punct("(")) continue;
    // A function pointer, a constructor, a destructor or an operator.
    if (i + 1 < to && toks[i + 1].Punct("*")) return;
    if (i == k || !toks[i - 1].Ident() || toks[i - 1].text == cls) return;
    if (i >= k + 2 &&
        (toks[i - 2].Punct("~") || toks[i - 2].Word("operator"))) {
      return;
    }
    if (toks[i - 1].Word("operator")) return;
    fns.insert(toks[i - 1].text);
    return;
  }
  for (const jc::Range& part : jc::SplitTopLevelComma(toks, k, to)) {
    std::string_view n = DeclaratorName(toks, part.first, part.second);
    if (!n.empty()) vars.push_back(n);
  }
}

// Whether t is a name as macros are written: upper-case letters, digits and
// underscores, with a letter.
bool MacroName(const Token& t) {
  if (t.kind != Tok::kIdent) return false;
  bool letter = false;
  for (char c : t.text) {
    if (c >= 'A' && c <= 'Z') {
      letter = true;
    } else if (!(c >= '0' && c <= '9') && c != '_') {
      return false;
    }
  }
  return letter;
}

// What the statement toks[from, brace) opens with its brace, as a key: a
// type or function definition ("type:N", "fn:N(params)"), a namespace
// ("namespace:N"), a linkage block ("extern"), or "" for anything else.
std::string OpenerKey(const Tokens& toks, size_t from, size_t brace) {
  std::vector<size_t> code;
  for (size_t k = from; k < brace; ++k) {
    if (toks[k].kind != Tok::kComment) code.push_back(k);
  }
  if (code.empty()) return "";
  // A library's macro may open its namespace ("BOOST_HANA_NAMESPACE_BEGIN
  // namespace detail {"): a run of upper-case names before the keyword.
  size_t lead = 0;
  while (lead + 1 < code.size() && MacroName(toks[code[lead]])) ++lead;
  auto namespace_at = [&](size_t i) {
    return toks[code[i]].Word("namespace") ||
           (toks[code[i]].Word("inline") && i + 1 < code.size() &&
            toks[code[i + 1]].Word("namespace"));
  };
  if (!namespace_at(lead)) lead = 0;
  const Token& first = toks[code[0]];
  if (namespace_at(lead)) {
    std::string name;
    for (size_t k : std::span(code).subspan(lead)) {
      if (toks[k].kind == Tok::kIdent && !toks[k].Word("namespace") &&
          !toks[k].Word("inline")) {
        name += toks[k].text;
      } else if (toks[k].Punct("::")) {
        name += "::";
      }
    }
    return "namespace:" + name;
  }
  if (first.Word("extern") && code.size() == 2 &&
      toks[code[1]].kind == Tok::kString) {
    return "extern";
  }
  int angles = 0;
  int parens = 0;
  size_t open_paren = 0;
  bool has_paren = false;
  for (size_t i = 0; i < code.size(); ++i) {
    const Token& t = toks[code[i]];
    if (t.Punct("=") && angles == 0 && parens == 0) return "";  // initializer
    if (t.Punct("<")) ++angles;
    if (t.Punct(">") && angles > 0) --angles;
    if (t.Punct(">>") && angles > 0) angles = std::max(0, angles - 2);
    if (t.Punct("(")) {
      if (parens++ == 0 && angles == 0 && !has_paren) {
        has_paren = true;
        open_paren = i;
      }
    }
    if (t.Punct(")")) --parens;
  }
  // A type: the last class key outside template brackets that a name
  // follows, with the template arguments of a specialisation.
  for (size_t i = code.size(); i-- > 0;) {
    if (!ClassKey(toks[code[i]]) || has_paren) continue;
    size_t n = i + 1;
    if (n < code.size() &&
        (toks[code[n]].Word("class") || toks[code[n]].Word("struct"))) {
      ++n;  // enum class
    }
    if (n >= code.size() || toks[code[n]].kind != Tok::kIdent) return "";
    std::string name(toks[code[n]].text);
    if (n + 1 < code.size() && toks[code[n + 1]].Punct("<")) {
      std::optional<size_t> close = SkipTemplateArgs(toks, code[n + 1], brace);
      if (!close) return "";
      name += Normalize(toks, code[n + 1], *close);
    }
    return "type:" + name;
  }
  if (!has_paren || open_paren == 0) return "";
  // A function: the name before its parameter list, the parameters, and
  // what stands after them (const, noexcept, a trailing return type).
  size_t name_from = open_paren;
  if (toks[code[name_from - 1]].kind != Tok::kIdent) return "";
  --name_from;
  if (name_from > 0 && toks[code[name_from - 1]].Punct("~")) --name_from;
  while (name_from >= 2 && toks[code[name_from - 1]].Punct("::") &&
         toks[code[name_from - 2]].kind == Tok::kIdent) {
    name_from -= 2;
  }
  std::string name;
  for (size_t i = name_from; i < open_paren; ++i) name += toks[code[i]].text;
  return "fn:" + name + Normalize(toks, code[open_paren], brace);
}

}  // namespace

std::vector<std::string_view> CountBodyNames(
    const Tokens& toks, size_t from, size_t brace, const std::string& owner,
    std::unordered_map<std::string, int>& counts) {
  std::optional<size_t> past = SkipBalanced(toks, brace, toks.size());
  if (!past) return {};
  const size_t close = *past - 1;
  for (size_t k = brace + 1; k < close; ++k) {
    if (toks[k].kind == Tok::kDirective) return {};
  }
  // The class key nearest the brace, and the name after it.
  size_t key = brace;
  for (size_t k = from; k < brace; ++k) {
    if (ClassKey(toks[k]) && !(k > from && toks[k - 1].Word("enum"))) key = k;
  }
  if (key == brace) return {};
  if (toks[key].Word("enum")) {
    std::vector<std::string_view> names =
        jc::EnumeratorNames(toks, brace + 1, close);
    const bool scoped = key + 1 < brace && (toks[key + 1].Word("class") ||
                                            toks[key + 1].Word("struct"));
    if (!scoped) return names;
    for (std::string_view n : names) {
      ++counts[owner + "::member:" + std::string(n)];
    }
    return {};
  }
  std::string_view cls;
  for (size_t k = key + 1; k < brace && cls.empty(); ++k) {
    if (toks[k].Ident() && !toks[k].Word("final")) cls = toks[k].text;
  }
  std::set<std::string_view> fns;
  std::vector<std::string_view> vars;
  size_t start = brace + 1;
  // What the statement read so far has at its top: a parameter list, then
  // a constructor's initializer list; an initializer.
  bool params = false, inits = false, assigned = false;
  for (size_t k = start; k < close; ++k) {
    const Token& t = toks[k];
    if (start == k && (t.Comment() || AccessLabel(toks, k, close))) {
      start = t.Comment() ? k + 1 : ++k + 1;
    } else if (t.Punct(";")) {
      ReadMember(toks, start, k, cls, fns, vars);
      start = k + 1;
      params = inits = assigned = false;
    } else if (t.Punct("=")) {
      assigned = assigned || !params;
    } else if (t.Punct(":") && params) {
      inits = true;
    } else if (t.Punct("<") && !params && !assigned) {
      if (std::optional<size_t> skip = SkipTemplateArgs(toks, k, close)) {
        k = *skip - 1;
      }
    } else if (t.Punct("(") || t.Punct("[") || t.Punct("{")) {
      std::optional<size_t> skip = SkipBalanced(toks, k, close);
      if (!skip) return {};
      params = params || (t.Punct("(") && !assigned);
      // A function's body ends its definition; a member's braced
      // initializer in a constructor's list follows the member's name.
      if (t.Punct("{") && params && !assigned &&
          !(inits && toks[k - 1].Ident())) {
        ReadMember(toks, start, k, cls, fns, vars);
        start = *skip;
        params = inits = assigned = false;
      }
      k = *skip - 1;
    }
  }
  for (std::string_view v : vars) {
    ++counts[owner + "::member:" + std::string(v)];
  }
  for (std::string_view f : fns) {
    ++counts[owner + "::member:" + std::string(f)];
  }
  return {};
}

std::unordered_map<std::string, int> CountDefinitions(const Tokens& toks) {
  std::unordered_map<std::string, int> counts;
  struct Scope {
    bool open;         // namespace scope: definitions count here
    std::string name;  // the qualification it adds
  };
  std::vector<Scope> scopes = {{true, ""}};
  size_t from = 0;  // where the statement at the brace began
  for (size_t k = 0; k < toks.size(); ++k) {
    const Token& t = toks[k];
    if (t.kind == Tok::kDirective) {
      from = k + 1;
      continue;
    }
    if (t.Punct(";")) {
      from = k + 1;
    } else if (t.Punct("{")) {
      Scope s{false, ""};
      if (scopes.back().open) {
        std::string key = OpenerKey(toks, from, k);
        const std::string& outer = scopes.back().name;
        if (key.starts_with("namespace:")) {
          s = {true, outer + key.substr(10) + "::"};
        } else if (key == "extern") {
          s = {true, outer};
        } else if (!key.empty()) {
          ++counts[outer + key];
          if (key.starts_with("type:")) {
            CountBodyNames(toks, from, k, outer + key, counts);
          }
        }
      }
      scopes.push_back(std::move(s));
      from = k + 1;
    } else if (t.Punct("}")) {
      if (scopes.size() > 1) scopes.pop_back();
      from = k + 1;
    }
  }
  return counts;
}

std::unordered_map<std::string, int> CountLocalTypes(const Tokens& toks) {
  std::unordered_map<std::string, int> counts;
  // Each open brace's qualification: a namespace's, or within a function's
  // body the function's and the blocks' (sibling blocks are apart), "" in a
  // type or namespace outside any function.
  struct Scope {
    std::string name;   // namespace qualification
    std::string local;  // the function's body and its blocks, or ""
    int blocks = 0;     // the blocks opened in it so far
  };
  std::vector<Scope> scopes = {{"", "", 0}};
  size_t from = 0;  // where the statement at the brace began
  for (size_t k = 0; k < toks.size(); ++k) {
    const Token& t = toks[k];
    if (t.kind == Tok::kDirective || t.Punct(";")) {
      from = k + 1;
    } else if (t.Punct("{")) {
      Scope& outer = scopes.back();
      const std::string key = OpenerKey(toks, from, k);
      Scope s{outer.name, outer.local, 0};
      if (!outer.local.empty()) {
        if (key.starts_with("type:")) {
          ++counts[outer.local + key];
          for (std::string_view n :
               CountBodyNames(toks, from, k, outer.local + key, counts)) {
            ++counts[outer.local + "name:" + std::string(n)];
          }
          s.local = outer.local + key + "::";
        } else {
          s.local =
              outer.local + "block" + std::to_string(outer.blocks++) + "::";
        }
      } else if (key.starts_with("namespace:")) {
        s.name = outer.name + key.substr(10) + "::";
      } else if (key.starts_with("fn:")) {
        s.local = outer.name + key + "::";
      }
      scopes.push_back(std::move(s));
      from = k + 1;
    } else if (t.Punct("}")) {
      if (scopes.size() > 1) scopes.pop_back();
      from = k + 1;
    }
  }
  return counts;
}

}  // namespace vn::merge::cpp
