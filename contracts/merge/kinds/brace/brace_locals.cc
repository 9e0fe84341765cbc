// The locals a block of statements declares with a type or a modifier at a
// statement's head ("int a = 1;", "final b = 2;", "uint[] memory c;"), for
// the languages whose blocks may declare a name once (Dart, Solidity).
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "contracts/merge/kinds/brace/brace_rules.h"

namespace vn::merge::brace {

std::optional<std::string> RepeatedTypedLocalIn(const Tokens& t,
                                                const TypedLocalRules& r) {
  const int n = static_cast<int>(t.size());
  const std::vector<int> match = MatchBrackets(t);
  for (int i = 0; i < n; ++i) {
    if (!t[i].IsPunct("{") || match[i] < 0 || !r.codeBlock(t, match, i)) {
      continue;
    }
    std::unordered_set<std::string_view> names;
    // Whether the next token begins a statement: after the block's opener,
    // a ";", or a block of statements nested in it.
    bool head = true;
    for (int j = i + 1; j < match[i]; ++j) {
      const Token& x = t[j];
      if (x.kind == kComment) continue;
      // Each case of a switch begins a scope of its own.
      if (x.IsIdent("case") || x.IsIdent("default")) names.clear();
      const bool at_head = head;
      head = x.IsPunct(";");
      if ((x.IsPunct("(") || x.IsPunct("[") || x.IsPunct("{")) &&
          match[j] >= 0) {
        head = x.IsPunct("{") && r.codeBlock(t, match, j);
        j = match[j];
        continue;
      }
      if (!at_head) continue;
      const int name = r.declares(t, match, j, match[i]);
      if (name >= 0 && !names.insert(t[name].text).second) {
        return std::string(t[name].text);
      }
    }
  }
  return std::nullopt;
}

bool IdentIn(const Token& x, std::span<const std::string_view> words) {
  for (std::string_view w : words) {
    if (x.IsIdent(w)) return true;
  }
  return false;
}

}  // namespace vn::merge::brace
