// The definitions of a C or C++ text counted from its tokens alone, for the
// validator of a text the declaration parser does not read (preprocessor
// lines among the declarations, declarations it has no key for): the types
// (class, struct, union, enum) and the functions defined with a body at
// namespace scope, qualified by their namespaces. Definitions on both arms
// of a conditional count twice, in the base as in the merge.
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

// What the statement toks[from, brace) opens with its brace, as a key: a
// type or function definition ("type:N", "fn:N(params)"), a namespace
// ("namespace:N"), a linkage block ("extern"), or "" for anything else.
std::string OpenerKey(const Tokens& toks, size_t from, size_t brace) {
  std::vector<size_t> code;
  for (size_t k = from; k < brace; ++k) {
    if (toks[k].kind != Tok::kComment) code.push_back(k);
  }
  if (code.empty()) return "";
  const Token& first = toks[code[0]];
  if (first.Word("namespace") || (first.Word("inline") && code.size() > 1 &&
                                  toks[code[1]].Word("namespace"))) {
    std::string name;
    for (size_t k : code) {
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

}  // namespace vn::merge::cpp
