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

// Where the block t[open] is a method's, constructor's or local function's
// body, the "(" of its parameter list, past a Java throws clause and a C#
// constructor's initialiser (": base(a)"); kNone elsewhere. opener has each
// closer's opener.
size_t BodyParameters(const jc::Tokens& t, const std::vector<size_t>& opener,
                      size_t open) {
  size_t prev = Before(t, open);
  if (prev == kNone) return kNone;
  if (t[prev].Ident()) {
    size_t k = prev;
    while (k != kNone && !t[k].Word("throws") &&
           (t[k].Ident() || t[k].Punct(".") || t[k].Punct(","))) {
      k = Before(t, k);
    }
    if (k == kNone || !t[k].Word("throws")) return kNone;
    prev = Before(t, k);
  }
  if (prev == kNone || !t[prev].Punct(")") || opener[prev] == kNone) {
    return kNone;
  }
  const size_t lp = opener[prev];
  const size_t word = Before(t, lp);
  if (word != kNone && (t[word].Word("base") || t[word].Word("this"))) {
    const size_t colon = Before(t, word);
    const size_t close = colon == kNone ? kNone : Before(t, colon);
    if (close == kNone || !t[colon].Punct(":") || !t[close].Punct(")")) {
      return kNone;
    }
    return opener[close];
  }
  return DeclaredList(t, lp, prev) ? lp : kNone;
}

// The names the parameter list t[open] .. its closer binds: each part's
// word before its end or its default value ("int a", "params int[] xs",
// "b = 3", a lambda's "x").
std::vector<std::string_view> ParameterNamesOf(const jc::Tokens& t,
                                               const std::vector<size_t>& match,
                                               size_t open) {
  const size_t close = match[open];
  std::vector<std::string_view> names;
  for (size_t j = After(t, open); j < close; j = After(t, j)) {
    if ((t[j].Punct("(") || t[j].Punct("[")) && match[j] != kNone) {
      j = match[j];
      continue;
    }
    if (t[j].Punct("<")) {
      std::optional<size_t> past = jc::SkipAngles(t, j, close);
      if (!past) return names;
      j = *past - 1;
      continue;
    }
    if (t[j].Punct("=")) {
      // A default value, up to the next parameter.
      while (j < close && !t[j].Punct(",")) {
        if ((t[j].Punct("(") || t[j].Punct("[") || t[j].Punct("{")) &&
            match[j] != kNone) {
          j = match[j];
        }
        j = After(t, j);
      }
      if (j >= close) break;
      continue;
    }
    const size_t next = After(t, j);
    if (t[j].Ident() && !StatementWord(t[j]) && t[j].text != "_" &&
        (next == close || t[next].Punct(",") || t[next].Punct("="))) {
      names.push_back(t[j].text);
    }
  }
  return names;
}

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
  if (p.Punct(")") && opener[prev] != kNone) {
    const size_t word = Before(t, opener[prev]);
    if (word != kNone) {
      for (std::string_view w :
           {"if", "while", "for", "foreach", "switch", "catch", "using", "lock",
            "fixed", "synchronized", "try"}) {
        if (t[word].Word(w)) return BlockKind::kStatement;
      }
    }
  }
  return BodyParameters(t, opener, open) != kNone ? BlockKind::kBody
                                                  : BlockKind::kOther;
}

using Names = std::unordered_set<std::string_view>;

// The names one statement's parenthesised header declares for the statement
// it heads: a for's initialisers or its element ("String s : xs", "var x in
// xs"), a catch's exception, a using's or try's resources. t[open] is the
// "(" after the word at t[word].
std::vector<std::string_view> HeaderNames(const jc::Tokens& t,
                                          const std::vector<size_t>& match,
                                          size_t word, size_t open) {
  const size_t close = match[open];
  std::vector<std::string_view> names;
  if (t[word].Word("catch")) {
    // "catch (A | B e)": the word before ")" after a type.
    const size_t name = Before(t, close);
    const size_t type = Before(t, name);
    if (name > open && t[name].Ident() && type > open &&
        (t[type].Ident() || t[type].Punct(">") || t[type].Punct("]"))) {
      names.push_back(t[name].text);
    }
    return names;
  }
  // Each ";"-separated part of a try's resources; a for's first only.
  for (size_t j = After(t, open); j < close;) {
    size_t k = j;
    while (k < close && (t[k].Word("final") || t[k].Word("await"))) {
      k = After(t, k);
    }
    const size_t type_end = PastLocalType(t, k, close);
    if (type_end != kNone && type_end < close && t[type_end].Ident()) {
      const size_t next = After(t, type_end);
      if (next < close && (t[next].Punct(":") || t[next].Word("in"))) {
        names.push_back(t[type_end].text);
        return names;
      }
    }
    for (std::string_view n : LocalNames(t, match, j, close)) {
      names.push_back(n);
    }
    if (t[word].Word("for")) return names;
    while (j < close && !t[j].Punct(";")) {
      j = t[j].Punct("(") && match[j] != kNone ? match[j] : j;
      j = After(t, j);
    }
    j = After(t, j);
  }
  return names;
}

// The names a lambda's parameters bind where its arrow stands at t[arrow]:
// one word ("x -> x") or a parenthesised list, each part's last word; none
// where the arrow ends a local function's or a switch rule's head.
std::vector<std::string_view> LambdaNames(const jc::Tokens& t,
                                          const Brackets& br,
                                          const std::vector<size_t>& opener,
                                          size_t arrow) {
  std::vector<std::string_view> names;
  const size_t p = Before(t, arrow);
  if (p == kNone) return names;
  if (t[p].Ident() && !StatementWord(t[p])) {
    if (t[p].text != "_") names.push_back(t[p].text);
    return names;
  }
  if (!t[p].Punct(")") || opener[p] == kNone) return names;
  const size_t open = opener[p];
  if (!LambdaList(t, p, br.inside[open]) || DeclaredList(t, open, p)) {
    return names;
  }
  const size_t before = Before(t, open);
  if (before != kNone && t[before].Word("case")) return names;
  return ParameterNamesOf(t, br.match, open);
}

// A pattern's or out argument's variable at t[i] ("o instanceof String s",
// "o is string s", "out var n"), or nullopt.
std::optional<std::string_view> BoundVariable(const jc::Tokens& t, size_t i,
                                              size_t end, bool csharp) {
  const jc::Token& x = t[i];
  if (!(csharp ? x.Word("is") || x.Word("out") : x.Word("instanceof"))) {
    return std::nullopt;
  }
  size_t k = After(t, i);
  if (k < end && t[k].Word("final")) k = After(t, k);
  const size_t name = PastLocalType(t, k, end);
  if (name == kNone || name >= end || !t[name].Ident() ||
      StatementWord(t[name]) || t[name].text == "_") {
    return std::nullopt;
  }
  const size_t next = After(t, name);
  if (next < end && (t[next].Punct(".") || t[next].Punct("("))) {
    return std::nullopt;
  }
  return t[name].text;
}

// The walk of every block's locals against the names in scope around it.
// A name a nested scope declares is in scope there only (Java); C# takes a
// local's scope to be its whole block, so one a nested scope declared
// repeats when the block around declares it later, and a pattern's or out
// argument's variable in an if's condition or an expression statement is
// the block's own.
class LocalWalk {
 public:
  LocalWalk(const jc::Tokens& t, bool csharp)
      : t_(t),
        csharp_(csharp),
        br_(MatchBrackets(t)),
        opener_(t.size(), kNone) {
    for (size_t i = 0; i < t.size(); ++i) {
      if (br_.match[i] != kNone) opener_[br_.match[i]] = i;
    }
  }

  std::optional<std::string> Run() {
    for (size_t i = 0; i < t_.size(); ++i) {
      if (!t_[i].Punct("{") || br_.match[i] == kNone) continue;
      Names declared;
      if (std::optional<std::string> r = Block(i, {}, false, declared)) {
        return r;
      }
      i = br_.match[i];
    }
    return std::nullopt;
  }

 private:
  // One scope's names: those in scope (seen) and, for C#, those nested
  // scopes of it declared (inner).
  struct Scope {
    Names seen;
    Names inner;
  };

  // Declares name in the scope, or gives it back where it repeats.
  std::optional<std::string> Declare(Scope& s, std::string_view name,
                                     Names& declared) {
    if (s.seen.contains(name) || (csharp_ && s.inner.contains(name))) {
      return std::string(name);
    }
    s.seen.insert(name);
    declared.insert(name);
    return std::nullopt;
  }

  // Names a nested scope binds: each must be new to the names in scope, and
  // stands in the scope's inner names (sibling scopes may share it).
  std::optional<std::string> Nested(Scope& s,
                                    const std::vector<std::string_view>& names,
                                    Names& declared) {
    for (std::string_view n : names) {
      if (s.seen.contains(n)) return std::string(n);
      s.inner.insert(n);
      declared.insert(n);
    }
    return std::nullopt;
  }

  // The names the statement at t[i] declares in its block: a local
  // declaration's, and in C# a using declaration's ("using var r = …") and a
  // deconstruction's ("var (a, b) = …").
  std::vector<std::string_view> DeclaredNames(size_t i, size_t end) const {
    const size_t next = After(t_, i);
    if (csharp_ && next < end && t_[i].Word("using") && !t_[next].Punct("(")) {
      return LocalNames(t_, br_.match, next, end);
    }
    if (!csharp_ || !t_[i].Word("var") || next >= end || !t_[next].Punct("(") ||
        br_.match[next] == kNone) {
      return LocalNames(t_, br_.match, i, end);
    }
    const size_t close = br_.match[next];
    const size_t assign = After(t_, close);
    if (assign >= end || !t_[assign].Punct("=")) return {};
    std::vector<std::string_view> names;
    for (size_t j = After(t_, next); j < close; j = After(t_, j)) {
      const size_t after = After(t_, j);
      if (t_[j].Ident() && t_[j].text != "_" &&
          (t_[after].Punct(",") || t_[after].Punct(")"))) {
        names.push_back(t_[j].text);
      }
    }
    return names;
  }

  // The block t[open] .. its closer, whose statements see the names in
  // seen; code tells that it holds statements, so that a block nested in it
  // sees its locals. declared gathers every name it and its nested scopes
  // declare.
  std::optional<std::string> Block(size_t open, Names seen, bool code,
                                   Names& declared);

  const jc::Tokens& t_;
  const bool csharp_;
  const Brackets br_;
  std::vector<size_t> opener_;
};

std::optional<std::string> LocalWalk::Block(size_t open, Names seen, bool code,
                                            Names& declared) {
  const size_t close = br_.match[open];
  Scope s{std::move(seen), {}};
  // The names a header or a lambda's parameters bind for the block that
  // follows the token at pending_end.
  std::vector<std::string_view> pending;
  size_t pending_end = kNone;
  size_t stmt = After(t_, open);  // the current statement's first token
  size_t lambda_stmt = kNone;     // the last statement that held a lambda
  int depth = 0;
  size_t prev = open;
  for (size_t j = After(t_, open); j < close; prev = j, j = After(t_, j)) {
    const jc::Token& x = t_[j];
    if (x.Punct("{") && br_.match[j] != kNone) {
      const BlockKind kind = KindOfBlock(t_, opener_, j);
      const jc::Token& p = t_[prev];
      const bool lambda = p.Punct("->") || p.Punct("=>");
      const bool sees =
          code && (lambda || (depth == 0 && kind == BlockKind::kStatement));
      Names inner_seen = sees ? s.seen : Names{};
      // A method's body sees its parameters.
      if (kind == BlockKind::kBody && !lambda) {
        if (const size_t lp = BodyParameters(t_, opener_, j); lp != kNone) {
          for (std::string_view n : ParameterNamesOf(t_, br_.match, lp)) {
            inner_seen.insert(n);
          }
        }
      }
      if (prev == pending_end)
        inner_seen.insert(pending.begin(), pending.end());
      Names inner;
      if (std::optional<std::string> r =
              Block(j, std::move(inner_seen), kind == BlockKind::kBody || sees,
                    inner)) {
        return r;
      }
      if (sees) {
        s.inner.insert(inner.begin(), inner.end());
        declared.insert(inner.begin(), inner.end());
      }
      j = br_.match[j];
      continue;
    }
    const jc::Token& p = t_[prev];
    // A case label's ":" heads a statement of the switch's one scope.
    const bool head =
        depth == 0 && (p.Punct("{") || p.Punct(";") || p.Punct("}") ||
                       p.Punct(":") || p.Punct(")"));
    if (head) stmt = j;
    if (x.Punct("(") || x.Punct("[")) ++depth;
    if (x.Punct(")") || x.Punct("]")) --depth;
    if (!code) {
      if (head) {
        for (std::string_view name : LocalNames(t_, br_.match, j, close)) {
          if (std::optional<std::string> r = Declare(s, name, declared)) {
            return r;
          }
        }
      }
      continue;
    }
    if (head) {
      const size_t paren = After(t_, j);
      if ((x.Word("for") || x.Word("foreach") || x.Word("catch") ||
           x.Word("using") || x.Word("try")) &&
          paren < close && t_[paren].Punct("(") && br_.match[paren] != kNone) {
        pending = HeaderNames(t_, br_.match, j, paren);
        pending_end = br_.match[paren];
        if (std::optional<std::string> r = Nested(s, pending, declared)) {
          return r;
        }
      }
      for (std::string_view name : DeclaredNames(j, close)) {
        if (std::optional<std::string> r = Declare(s, name, declared)) {
          return r;
        }
      }
    }
    if (x.Punct("->") || x.Punct("=>")) {
      // "case A, B ->" labels a switch rule.
      const bool rule = t_[stmt].Word("case") || t_[stmt].Word("default");
      if (!(rule && depth == 0)) {
        lambda_stmt = stmt;
        pending = LambdaNames(t_, br_, opener_, j);
        pending_end = j;
        if (std::optional<std::string> r = Nested(s, pending, declared)) {
          return r;
        }
      }
    }
    if (std::optional<std::string_view> v =
            BoundVariable(t_, j, close, csharp_)) {
      // C# gives an if's condition's and an expression statement's
      // variables to the block (a lambda's body, which may hold the
      // pattern, keeps its own); Java's are in scope where the pattern
      // matched, a statement or the block that follows the condition.
      const bool own = csharp_ && lambda_stmt != stmt &&
                       !t_[stmt].Word("while") && !t_[stmt].Word("lock") &&
                       !t_[stmt].Word("fixed") && !t_[stmt].Word("for") &&
                       !t_[stmt].Word("foreach") && !t_[stmt].Word("using") &&
                       !t_[stmt].Word("switch");
      if (own) {
        if (std::optional<std::string> r = Declare(s, *v, declared)) return r;
      } else if (lambda_stmt == stmt) {
        // A lambda's body may hold it: only the names in scope count.
        if (s.seen.contains(*v)) return std::string(*v);
      } else {
        if (std::optional<std::string> r = Nested(s, {*v}, declared)) return r;
        if (t_[stmt].Word("if") || t_[stmt].Word("while")) {
          const size_t cond = After(t_, stmt);
          if (cond < close && br_.match[cond] != kNone) {
            if (pending_end != br_.match[cond]) pending.clear();
            pending.push_back(*v);
            pending_end = br_.match[cond];
          }
        }
      }
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> RepeatedLocal(const jc::Tokens& t, bool csharp) {
  return LocalWalk(t, csharp).Run();
}

}  // namespace vn::merge::cfamily
