#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "contracts/merge/kinds/c_java_csharp/repeated_names.h"
#include "contracts/merge/kinds/c_java_csharp/token_walk.h"

namespace vn::merge::cfamily {
namespace {

// The index past a local's type that begins at t[i] ("int", "a.B<C>[]",
// "int?"), or kNone where no type begins there.
size_t PastLocalType(const jc::Tokens& t, size_t i, size_t end) {
  if (i >= end || !t[i].Ident() || StatementWord(t[i])) return kNone;
  size_t j = After(t, i);
  while (j < end) {
    if (t[j].Punct("<")) {
      std::optional<size_t> past = jc::SkipAngles(t, j, end);
      if (!past) return kNone;
      j = jc::SkipComments(t, *past, end);
    } else if (t[j].Punct(".")) {
      const size_t k = After(t, j);
      if (k >= end || !t[k].Ident()) return kNone;
      j = After(t, k);
    } else if (t[j].Punct("[")) {
      const size_t k = After(t, j);
      if (k >= end || !t[k].Punct("]")) break;
      j = After(t, k);
    } else if (t[j].Punct("?")) {
      j = After(t, j);
    } else {
      break;
    }
  }
  return j;
}

// Whether t[j] is a local's name: a word ending a declarator, past the
// array marks Java allows after it ("int a[] = …").
bool DeclaratorName(const jc::Tokens& t, const std::vector<size_t>& match,
                    size_t j, size_t end) {
  if (j >= end || !t[j].Ident() || StatementWord(t[j]) || t[j].text == "_") {
    return false;
  }
  size_t k = After(t, j);
  while (k < end && t[k].Punct("[") && match[k] != kNone) {
    k = After(t, match[k]);
  }
  return k < end && (t[k].Punct("=") || t[k].Punct(";") || t[k].Punct(","));
}

// The names the local declaration at the head of a statement t[i] declares
// ("final int a = 1, b;" declares a and b); none for any other statement.
std::vector<std::string_view> LocalNames(const jc::Tokens& t,
                                         const std::vector<size_t>& match,
                                         size_t i, size_t end) {
  for (std::string_view w : {"final", "const", "ref", "readonly", "scoped"}) {
    if (i < end && t[i].Word(w)) return LocalNames(t, match, After(t, i), end);
  }
  std::vector<std::string_view> names;
  size_t j = PastLocalType(t, i, end);
  if (j == kNone || !DeclaratorName(t, match, j, end)) return names;
  while (true) {
    names.push_back(t[j].text);
    // The next declarator follows a comma at the statement's own depth.
    for (j = After(t, j); j < end && !t[j].Punct(",") && !t[j].Punct(";");
         j = After(t, j)) {
      if ((t[j].Punct("(") || t[j].Punct("[") || t[j].Punct("{")) &&
          match[j] != kNone) {
        j = match[j];
      }
    }
    if (j >= end || t[j].Punct(";")) return names;
    j = After(t, j);
    if (!DeclaratorName(t, match, j, end)) return names;
  }
}

// How a block's locals meet the locals of the block around it.
enum class BlockKind {
  kStatement,  // an if's, loop's, try's or bare block: sees the outer ones
  kBody,       // a method's, constructor's or lambda's body: starts afresh
  kOther,      // a type's body, an initialiser list: starts afresh
};

// The kind of the block t[open]; opener has each closer's opener.
BlockKind KindOfBlock(const jc::Tokens& t, const std::vector<size_t>& opener,
                      size_t open) {
  const size_t prev = Before(t, open);
  if (prev == kNone) return BlockKind::kOther;
  const jc::Token& p = t[prev];
  if (p.Punct("->") || p.Punct("=>")) return BlockKind::kBody;
  if (p.Punct("{") || p.Punct(";") || p.Punct("}")) {
    return BlockKind::kStatement;
  }
  for (std::string_view w :
       {"else", "try", "finally", "do", "unsafe", "checked", "unchecked"}) {
    if (p.Word(w)) return BlockKind::kStatement;
  }
  if (!p.Punct(")")) return BlockKind::kOther;
  const size_t lp = opener[prev];
  if (lp == kNone) return BlockKind::kOther;
  const size_t word = Before(t, lp);
  if (word != kNone) {
    for (std::string_view w :
         {"if", "while", "for", "foreach", "switch", "catch", "using", "lock",
          "fixed", "synchronized", "try"}) {
      if (t[word].Word(w)) return BlockKind::kStatement;
    }
  }
  return DeclaredList(t, lp, prev) ? BlockKind::kBody : BlockKind::kOther;
}

// The block t[open] .. its closer, whose statements see the names in seen;
// code tells that it holds statements, so that a block nested in it sees
// its locals.
std::optional<std::string> RepeatedLocalInBlock(
    const jc::Tokens& t, const std::vector<size_t>& match,
    const std::vector<size_t>& opener, size_t open,
    std::unordered_set<std::string_view> seen, bool code) {
  const size_t close = match[open];
  int depth = 0;
  size_t prev = open;
  for (size_t j = After(t, open); j < close; prev = j, j = After(t, j)) {
    const jc::Token& x = t[j];
    if (x.Punct("{") && match[j] != kNone) {
      const BlockKind kind = KindOfBlock(t, opener, j);
      const bool sees = code && depth == 0 && kind == BlockKind::kStatement;
      if (std::optional<std::string> r = RepeatedLocalInBlock(
              t, match, opener, j,
              sees ? seen : std::unordered_set<std::string_view>{},
              kind == BlockKind::kBody || sees)) {
        return r;
      }
      j = match[j];
      continue;
    }
    if (x.Punct("(") || x.Punct("[")) ++depth;
    if (x.Punct(")") || x.Punct("]")) --depth;
    const jc::Token& p = t[prev];
    // A case label's ":" heads a statement of the switch's one scope.
    const bool head = p.Punct("{") || p.Punct(";") || p.Punct("}") ||
                      p.Punct(":") || (p.Punct(")") && depth == 0);
    if (depth != 0 || !head) continue;
    for (std::string_view name : LocalNames(t, match, j, close)) {
      if (!seen.insert(name).second) return std::string(name);
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> RepeatedLocal(const jc::Tokens& t) {
  const Brackets br = MatchBrackets(t);
  std::vector<size_t> opener(t.size(), kNone);
  for (size_t i = 0; i < t.size(); ++i) {
    if (br.match[i] != kNone) opener[br.match[i]] = i;
  }
  for (size_t i = 0; i < t.size(); ++i) {
    if (!t[i].Punct("{") || br.match[i] == kNone) continue;
    if (std::optional<std::string> r =
            RepeatedLocalInBlock(t, br.match, opener, i, {}, false)) {
      return r;
    }
    i = br.match[i];
  }
  return std::nullopt;
}

}  // namespace vn::merge::cfamily
