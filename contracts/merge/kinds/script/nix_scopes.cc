// The names each binding scope of a Nix text binds twice, read from its
// tokens: every attribute set and every let block, at any depth (a set
// passed to a function, a let inside a binding's value, a set inside a let).
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "contracts/merge/kinds/script/nix_lex.h"

namespace vn::merge::nix_kind {
namespace {

// A scope: its tokens [from, to), the bindings at depth.
struct Scope {
  int from = 0, to = 0, depth = 0;
};

// Every attribute set's braces and every let block's "let" and "in", in one
// pass: a set's scope holds the tokens inside its braces, a let's those
// between its words.
std::vector<Scope> Scopes(const std::vector<NixToken>& t) {
  std::vector<Scope> out;
  std::vector<int> open;  // the "{" and "let" tokens not yet closed
  const int n = static_cast<int>(t.size());
  for (int i = 0; i < n; ++i) {
    if (Punct(t[i], "{") || Ident(t[i], "let")) {
      open.push_back(i);
    } else if (Punct(t[i], "}")) {
      while (!open.empty() && !Punct(t[open.back()], "{")) open.pop_back();
      if (open.empty()) continue;
      out.push_back({open.back() + 1, i, t[open.back()].depth + 1});
      open.pop_back();
    } else if (Ident(t[i], "in") && !open.empty() &&
               Ident(t[open.back()], "let") &&
               t[open.back()].depth == t[i].depth) {
      out.push_back({open.back() + 1, i, t[i].depth});
      open.pop_back();
    }
  }
  return out;
}

// The attribute path of a binding's tokens [from, eq), parts joined with
// "."; empty when a part is not a plain name or string (an antiquotation).
std::vector<std::string> PathOf(const std::vector<NixToken>& t, int from,
                                int eq) {
  std::vector<std::string> parts;
  for (int q = from; q < eq; ++q) {
    if ((q - from) % 2 == 1) {
      if (!Punct(t[q], ".")) return {};
      continue;
    }
    if (t[q].kind == kIdent) {
      parts.emplace_back(t[q].val);
    } else if (t[q].kind == kString && t[q].val.size() >= 2 &&
               t[q].val.front() == '"' &&
               t[q].val.find("${") == std::string_view::npos) {
      parts.emplace_back(t[q].val.substr(1, t[q].val.size() - 2));
    } else {
      return {};
    }
  }
  if ((eq - from) % 2 == 0) return {};
  return parts;
}

// What one scope binds: each path whole and each path's proper prefixes.
// A path bound twice, or whole and as a prefix ("a = 1; a.b = 2;"), is a
// repeat. False when the tokens are no bindings (a lambda's set pattern,
// a set whose text is an expression).
bool ScopeRepeats(const std::vector<NixToken>& t, const Scope& s,
                  std::vector<std::string>& out) {
  std::unordered_set<std::string> whole, prefixes;
  std::vector<std::string> found;
  auto bind = [&](const std::vector<std::string>& parts) {
    std::string path;
    for (size_t k = 0; k < parts.size(); ++k) {
      path += (k == 0 ? "" : ".") + parts[k];
      const bool last = k + 1 == parts.size();
      if (whole.contains(path) || (last && prefixes.contains(path))) {
        found.push_back(path);
      }
      (last ? whole : prefixes).insert(path);
    }
  };
  // A let block, a with or an assert in a value ends in a ";" of its own.
  int start = s.from, lets = 0, withs = 0;
  for (int i = s.from; i < s.to; ++i) {
    if (t[i].depth != s.depth) continue;
    if (Ident(t[i], "let")) ++lets;
    if (Ident(t[i], "in")) --lets;
    if (Ident(t[i], "with") || Ident(t[i], "assert")) ++withs;
    if (!Punct(t[i], ";") || lets != 0) continue;
    if (withs > 0) {
      --withs;
      continue;
    }
    if (Ident(t[start], "inherit")) {
      int k = start + 1;
      if (k < i && Punct(t[k], "(")) {
        while (k < i && !(Punct(t[k], ")") && t[k].depth == s.depth)) ++k;
        ++k;
      }
      for (; k < i; ++k) {
        if (t[k].kind != kIdent) return false;
        bind({std::string(t[k].val)});
      }
    } else {
      int eq = start;
      while (eq < i && !(Punct(t[eq], "=") && t[eq].depth == s.depth)) ++eq;
      if (eq == i) return false;
      std::vector<std::string> parts = PathOf(t, start, eq);
      if (!parts.empty()) bind(parts);
    }
    start = i + 1;
  }
  // Anything after the last ";" is no binding: the scope is no set.
  if (start < s.to && s.from < s.to) {
    for (int i = start; i < s.to; ++i) {
      if (t[i].depth == s.depth) return false;
    }
  }
  out.insert(out.end(), found.begin(), found.end());
  return true;
}

}  // namespace

std::unordered_map<std::string, int> NixRepeatedNames(
    const std::vector<NixToken>& t) {
  std::unordered_map<std::string, int> out;
  std::vector<std::string> names;
  for (const Scope& s : Scopes(t)) {
    names.clear();
    if (!ScopeRepeats(t, s, names)) continue;
    for (const std::string& n : names) ++out[n];
  }
  return out;
}

}  // namespace vn::merge::nix_kind
