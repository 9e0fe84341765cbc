// The names a Haskell text binds, which its validator counts: the
// module's declarations, the constructors and fields of its types and the
// methods of its classes, and the bindings of each block that binds names
// (a `where` or `let` block, an instance's or class's body).
#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "contracts/merge/kinds/script/haskell.h"

namespace vn::merge::hs {
namespace {

// The constructors and record fields a data or newtype declaration (its
// text src) defines, which stand in the module's scope: the first word of
// each alternative after "=", and the names before "::" in its braces.
void CountConstructors(std::string_view src, std::vector<std::string>& names) {
  std::vector<Tok> t;
  if (!hs::Lex(src, &t) || t.empty()) return;
  if (t[0].val != "data" && t[0].val != "newtype") return;
  if (t.size() > 1 && (t[1].val == "family" || t[1].val == "instance")) {
    return;
  }
  size_t k = 0;
  while (k < t.size() && !(t[k].depth == 0 && t[k].val == "=")) ++k;
  bool alternative = true;  // the next word at the top names a constructor
  bool naming = false;      // the words in braces name fields
  for (++k; k < t.size(); ++k) {
    const Tok& x = t[k];
    if (x.depth == 0) {
      if (x.kind == hs::kWord && x.val == "deriving") break;
      if (x.val == "|") {
        alternative = true;
      } else if (x.val == "{") {
        naming = true;
      } else if (alternative && x.kind == hs::kWord) {
        names.push_back("constructor:" + std::string(x.val));
        alternative = false;
      }
    } else if (x.depth == 1 && naming) {
      if (x.val == "::") {
        naming = false;
      } else if (x.kind == hs::kWord) {
        names.push_back("field:" + std::string(x.val));
        // A field is a function of the module, as a binding is.
        names.push_back("val:" + std::string(x.val));
      }
    } else if (x.depth == 1 && x.val == ",") {
      naming = true;
    }
  }
}

// The methods a class declaration (its text src) declares, which stand in
// the module's scope as its bindings do: the names before "::" of each
// signature of its body, a statement that begins at the body's column.
void CountClassMethods(std::string_view src, std::vector<std::string>& names) {
  std::vector<Tok> t;
  if (!hs::Lex(src, &t)) return;
  const size_t n = t.size();
  size_t k = 0;
  while (k < n && !(t[k].depth == 0 && t[k].val == "where")) ++k;
  if (++k >= n) return;
  const int column = t[k].col;
  for (; k < n; ++k) {
    const bool starts = t[k].col == column && t[k].line > t[k - 1].line;
    if (!starts || t[k].depth != 0) continue;
    std::vector<std::string_view> sig;
    size_t j = k;
    while (j < n) {
      if (t[j].kind != hs::kWord) break;
      sig.push_back(t[j].val);
      ++j;
      if (j >= n || t[j].val != ",") break;
      ++j;
    }
    if (j < n && t[j].depth == 0 && t[j].val == "::") {
      for (std::string_view m : sig) names.push_back("val:" + std::string(m));
    }
  }
}

bool Reserved(std::string_view w) {
  static constexpr std::string_view kReserved[] = {
      "case",   "class",   "data",     "default", "deriving", "do",
      "else",   "foreign", "if",       "import",  "in",       "infix",
      "infixl", "infixr",  "instance", "let",     "module",   "newtype",
      "of",     "pattern", "then",     "type",    "where"};
  for (std::string_view r : kReserved) {
    if (w == r) return true;
  }
  return false;
}

// A word that may name a binding: a variable, not a keyword or a wildcard.
bool VarWord(const Tok& t) {
  return t.kind == kWord && t.val != "_" &&
         ((t.val[0] >= 'a' && t.val[0] <= 'z') || t.val[0] == '_') &&
         !Reserved(t.val);
}

bool IsWord(const Tok& t, std::string_view w) {
  return t.kind == kWord && t.val == w;
}

bool OpensBlock(const Tok& x) { return IsWord(x, "where") || IsWord(x, "let"); }

bool IsOp(const Tok& t, std::string_view v) {
  return t.kind == kOp && t.val == v;
}

// Whether t[i] opens "(op)", an operator written as a prefix name.
bool PrefixOp(std::span<const Tok> t, size_t i, size_t end) {
  return i + 2 < end && t[i].kind == kPunct && t[i].val == "(" &&
         t[i + 1].kind == kOp && t[i + 2].val == ")";
}

// What one statement of a binding block declares.
struct Statement {
  enum Kind { kNeutral, kPattern, kSignature, kDefinition } kind = kNeutral;
  std::vector<std::string> names;
};

// The statement t[from, to): a signature of its names, an equation of the
// function or operator it defines, a pattern binding (which binds no name
// counted here), or neither (a pragma, a keyword's declaration).
Statement ReadStatement(std::span<const Tok> t, size_t from, size_t to) {
  Statement s;
  if (t[from].kind == kPragma ||
      (t[from].kind == kWord && Reserved(t[from].val)))
    return s;
  const int depth = t[from].depth;
  size_t lhs = from;
  // A left side holds no block: a statement that reaches one before its
  // "=" is none this reads (and the search stays within its own tokens).
  while (lhs < to && !OpensBlock(t[lhs]) &&
         !(t[lhs].depth == depth &&
           (IsOp(t[lhs], "=") || IsOp(t[lhs], "|") || IsOp(t[lhs], "::")))) {
    ++lhs;
  }
  if (lhs >= to || OpensBlock(t[lhs])) return s;
  if (IsOp(t[lhs], "::")) {
    // "a, b :: T": names separated by commas.
    for (size_t i = from; i < lhs; ++i) {
      if (t[i].kind == kWord && !Reserved(t[i].val)) {
        s.names.emplace_back(t[i].val);
      } else if (PrefixOp(t, i, lhs)) {
        s.names.push_back("(" + std::string(t[i + 1].val) + ")");
        i += 2;
      } else {
        return {};
      }
      if (i + 1 < lhs && !(t[i + 1].kind == kPunct && t[i + 1].val == ",")) {
        return {};
      }
      ++i;
    }
    s.kind = Statement::kSignature;
    return s;
  }
  s.kind = Statement::kDefinition;
  // An operator between the left side's patterns names what it defines
  // ("x <+> y = …", "a `op` b = …"); a constructor operator makes it a
  // pattern ("x : xs = …"), and "@", "!" and "~" mark patterns.
  for (size_t i = from; i < lhs; ++i) {
    if (t[i].depth != depth) continue;
    if (t[i].kind == kPunct && t[i].val == "`" && i + 2 < lhs &&
        t[i + 1].kind == kWord && t[i + 2].val == "`") {
      s.names.emplace_back(t[i + 1].val);
      return s;
    }
    if (t[i].kind != kOp || t[i].val == "@" || t[i].val == "!" ||
        t[i].val == "~") {
      continue;
    }
    if (t[i].val[0] == ':') return {Statement::kPattern, {}};
    s.names.push_back("(" + std::string(t[i].val) + ")");
    return s;
  }
  if (VarWord(t[from])) {
    s.names.emplace_back(t[from].val);
  } else if (PrefixOp(t, from, lhs)) {
    s.names.push_back("(" + std::string(t[from + 1].val) + ")");
  } else {
    s = {Statement::kPattern, {}};
  }
  return s;
}

// The first tokens of the statements of the block that the keyword t[kw]
// ("where", "let") opens, and one past its last token as the last. Braces
// hold the statements apart by semicolons; without them the layout rule
// does: a statement starts at the block's column, and a line left of it,
// a bracket the block did not open, or the "in" of its "let" ends it.
// past[k] holds, for each keyword after kw, the index just past what its
// block takes (a let's "in" included), so that the blocks nested in this
// one are stepped over rather than read again; past[kw] is set.
std::vector<size_t> BlockStarts(std::span<const Tok> t, size_t kw,
                                std::vector<size_t>& past) {
  std::vector<size_t> starts;
  const size_t s = kw + 1;
  past[kw] = s;
  if (s >= t.size()) return starts;
  const bool let = t[kw].val == "let";
  size_t j = s;
  bool fresh = true;
  if (t[s].kind == kPunct && t[s].val == "{") {
    const int inner = t[s].depth + 1;
    for (j = s + 1; j < t.size() && t[j].depth >= inner; ++j) {
      if (OpensBlock(t[j])) {
        j = past[j] - 1;
      } else if (t[j].depth == inner && t[j].kind == kPunct &&
                 t[j].val == ";") {
        fresh = true;
      } else if (fresh) {
        starts.push_back(j);
        fresh = false;
      }
    }
    starts.push_back(j);
    // Past the closing brace, and a let's "in" after it.
    past[kw] = std::min(t.size(), j + 1);
    if (let && past[kw] < t.size() && IsWord(t[past[kw]], "in")) ++past[kw];
    return starts;
  }
  const int col = t[s].col, depth = t[s].depth;
  for (; j < t.size(); ++j) {
    const bool line = j > s && t[j].line > t[j - 1].line;
    if (t[j].depth < depth || (line && t[j].col < col)) break;
    if (t[j].depth == depth && IsWord(t[j], "in")) break;
    if (j > s && OpensBlock(t[j])) {
      j = past[j] - 1;
      continue;
    }
    if (t[j].depth == depth && t[j].kind == kPunct && t[j].val == ";") {
      fresh = true;
      continue;
    }
    if (line && t[j].col == col && t[j].depth == depth) fresh = true;
    if (fresh) {
      starts.push_back(j);
      fresh = false;
    }
  }
  starts.push_back(j);
  past[kw] = j < t.size() && let && IsWord(t[j], "in") ? j + 1 : j;
  return starts;
}

}  // namespace

void Count(const ScriptParsed& p, std::string_view /*text*/,
           std::vector<std::string>& names) {
  ScriptCountKeys(p.decls, "", names);
  for (const systemsDecl& d : p.decls) {
    if (d.key.starts_with("type:")) CountConstructors(d.src, names);
    if (d.key.starts_with("class:")) CountClassMethods(d.src, names);
  }
}

std::vector<std::string> RepeatedInBlocks(std::span<const Tok> t) {
  std::vector<std::string> out;
  // A class's method signatures are counted as the module's names.
  size_t class_body = t.size();
  if (!t.empty() && IsWord(t[0], "class")) {
    for (size_t k = 0; k < t.size() && class_body == t.size(); ++k) {
      if (IsWord(t[k], "where") && t[k].depth == 0) class_body = k;
    }
  }
  // From the last block to the first, so that each block steps over the
  // blocks nested in it.
  std::vector<size_t> past(t.size(), 0);
  for (size_t kw = t.size(); kw-- > 0;) {
    if (!OpensBlock(t[kw])) continue;
    const std::vector<size_t> starts = BlockStarts(t, kw, past);
    std::unordered_map<std::string, int> groups, signatures;
    std::string last;  // the function the equations before this one define
    for (size_t i = 0; i + 1 < starts.size(); ++i) {
      Statement s = ReadStatement(t, starts[i], starts[i + 1]);
      if (s.kind == Statement::kNeutral) continue;
      if (s.kind == Statement::kDefinition) {
        // The equations of one function stand together: the same name
        // after another binding defines it again.
        if (s.names[0] != last && ++groups[s.names[0]] == 2) {
          out.push_back("definition:" + s.names[0]);
        }
        last = s.names[0];
        continue;
      }
      last.clear();
      if (kw == class_body) continue;
      for (const std::string& n : s.names) {
        if (++signatures[n] == 2) out.push_back("signature:" + n);
      }
    }
  }
  return out;
}

}  // namespace vn::merge::hs
