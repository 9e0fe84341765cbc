#include "contracts/merge/kinds/c_java_csharp/repeated_names.h"

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "contracts/merge/common/parameters.h"
#include "contracts/merge/kinds/c_java_csharp/token_walk.h"

namespace vn::merge::cfamily {
namespace {

// Whether the parentheses t[open] .. t[close] hold a C or C++ function
// definition's parameters: a name after a return type, a pointer's or
// reference's mark or a qualifier's "::", and a body behind them, past the
// qualifiers and a trailing return type ("T x(a, b);" may construct a
// variable, "TEST(A, B) {" is a macro's).
bool DefinedList(const jc::Tokens& t, size_t open, size_t close) {
  const size_t name = Before(t, open);
  if (name == kNone || t[name].kind != jc::Tok::kIdent ||
      StatementWord(t[name])) {
    return false;
  }
  const size_t before = Before(t, name);
  if (before == kNone) return false;
  const jc::Token& b = t[before];
  if (!(b.kind == jc::Tok::kIdent && !StatementWord(b)) && !b.Punct(">") &&
      !b.Punct("*") && !b.Punct("&") && !b.Punct("&&") && !b.Punct("::")) {
    return false;
  }
  size_t after = After(t, close);
  while (after < t.size() &&
         (t[after].Word("const") || t[after].Word("noexcept") ||
          t[after].Word("override") || t[after].Word("final") ||
          t[after].Word("volatile") || t[after].Punct("&") ||
          t[after].Punct("&&"))) {
    after = After(t, after);
  }
  if (after >= t.size()) return false;
  return t[after].Punct("{") || t[after].Punct("->") ||
         (b.Punct("::") && t[after].Punct(":"));
}

// The words of C and C++ that name a type, or qualify one, and never a
// parameter.
bool CTypeWord(const jc::Token& x) {
  for (std::string_view w :
       {"int",    "char",     "short",    "long",     "unsigned",
        "signed", "float",    "double",   "bool",     "void",
        "auto",   "wchar_t",  "char8_t",  "char16_t", "char32_t",
        "const",  "volatile", "struct",   "class",    "enum",
        "union",  "typename", "register", "restrict"}) {
    if (x.Word(w)) return true;
  }
  return false;
}

// The words that qualify a type written after them ("const Foo").
bool TypeQualifier(const jc::Token& x) {
  for (std::string_view w :
       {"const", "volatile", "struct", "class", "enum", "union", "typename"}) {
    if (x.Word(w)) return true;
  }
  return false;
}

// The labels of one switch body's case at t[at] ("case A, B:" names two),
// read up to its ":" or "->" at its own depth; the one already in labels,
// or nullopt. end is set to the token that ends it.
std::optional<std::string> RepeatedLabelOfCase(
    const jc::Tokens& t, size_t at, size_t close,
    std::unordered_set<std::string>& labels, size_t& end) {
  std::string cur;
  int depth = 0;
  for (end = After(t, at); end < close; end = After(t, end)) {
    const jc::Token& y = t[end];
    if (depth == 0 && (y.Punct(":") || y.Punct("->") || y.Punct(","))) {
      if (!cur.empty() && !labels.insert(cur).second) return cur;
      cur.clear();
      if (!y.Punct(",")) break;
      continue;
    }
    if (y.Punct("(") || y.Punct("[") || y.Punct("{")) ++depth;
    if (y.Punct(")") || y.Punct("]") || y.Punct("}")) --depth;
    if (!cur.empty()) cur.push_back(' ');
    cur += y.text;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> RepeatedCaseLabel(const jc::Tokens& t) {
  const Brackets br = MatchBrackets(t);
  for (size_t i = 0; i < t.size(); ++i) {
    if (!t[i].Word("switch")) continue;
    const size_t cond = After(t, i);
    if (cond >= t.size() || !t[cond].Punct("(") || br.match[cond] == kNone) {
      continue;
    }
    const size_t body = After(t, br.match[cond]);
    if (body >= t.size() || !t[body].Punct("{") || br.match[body] == kNone) {
      continue;
    }
    const size_t close = br.match[body];
    std::unordered_set<std::string> labels;
    for (size_t j = After(t, body); j < close; j = After(t, j)) {
      const jc::Token& x = t[j];
      if ((x.Punct("(") || x.Punct("[") || x.Punct("{")) &&
          br.match[j] != kNone) {
        j = br.match[j];
        continue;
      }
      const size_t prev = Before(t, j);
      if (x.Word("default")) {
        const size_t next = After(t, j);
        if (next < close && (t[next].Punct(":") || t[next].Punct("->")) &&
            !labels.insert("default").second) {
          return "default";
        }
        continue;
      }
      // C#'s "goto case 1;" jumps to a label and is none.
      if (!x.Word("case") || (prev != kNone && t[prev].Word("goto"))) continue;
      size_t end = j;
      if (std::optional<std::string> l =
              RepeatedLabelOfCase(t, j, close, labels, end)) {
        return l;
      }
      if (end >= close) break;
      j = end;
    }
  }
  return std::nullopt;
}

std::optional<std::string> RepeatedParameter(const jc::Tokens& t, bool c) {
  const Brackets br = MatchBrackets(t);
  const std::vector<size_t>& match = br.match;
  const std::vector<size_t>& inside = br.inside;
  for (size_t i = 0; i < t.size(); ++i) {
    if (!t[i].Punct("(") || match[i] == kNone) continue;
    const size_t close = match[i];
    if (!(c ? DefinedList(t, i, close)
            : DeclaredList(t, i, close) || LambdaList(t, close, inside[i]))) {
      continue;
    }
    // A parameter's name is the word that ends it, past its type, modifiers
    // and annotations or attributes (a bracket group stands for one, or
    // for an array's dimensions, "a[]" included).
    ParameterNames names(/*angles=*/true);
    for (size_t j = i + 1; j < close; ++j) {
      const jc::Token& x = t[j];
      if (x.kind == jc::Tok::kComment) continue;
      ParamToken kind = ParamToken::kModifier;
      if (x.Punct(",")) {
        kind = ParamToken::kSeparator;
      } else if (x.Punct("=")) {
        kind = ParamToken::kOther;
      } else if (x.kind == jc::Tok::kIdent) {
        size_t next = After(t, j);
        while (next < close && t[next].Punct("[") && match[next] != kNone &&
               match[next] < close) {
          next = After(t, match[next]);
        }
        // "_" may stand for several unused parameters of a lambda.
        if ((next >= close || t[next].Punct(",") || t[next].Punct("=")) &&
            x.text != "_") {
          kind = ParamToken::kName;
        }
        // C and C++ parameters may go unnamed: a type word, a lone or
        // qualified type ("std::string") or one after a qualifier ("const
        // Foo") names nothing.
        const size_t prev = Before(t, j);
        if (c && kind == ParamToken::kName &&
            (CTypeWord(x) || prev == i || t[prev].Punct(",") ||
             t[prev].Punct("::") || TypeQualifier(t[prev]))) {
          kind = ParamToken::kOther;
        }
      }
      if (std::optional<std::string_view> p = names.Read(kind, x.text)) {
        return std::string(*p);
      }
      if ((x.Punct("(") || x.Punct("[") || x.Punct("{")) && match[j] != kNone) {
        j = match[j];
      }
    }
  }
  return std::nullopt;
}

namespace {

// The words that declare a type whose name a type parameter list may
// follow.
bool TypeWord(const jc::Token& x) {
  for (std::string_view w :
       {"class", "interface", "record", "enum", "struct", "delegate"}) {
    if (x.Word(w)) return true;
  }
  return false;
}

// The modifiers a Java generic method's or constructor's type parameters
// may follow at the head of a member.
bool MemberModifier(const jc::Token& x) {
  for (std::string_view w :
       {"public", "protected", "private", "static", "final", "abstract",
        "synchronized", "native", "default", "strictfp"}) {
    if (x.Word(w)) return true;
  }
  return false;
}

// Whether the "<" at t[open], whose list ends before t[past], opens a
// declaration's type parameters: after a type's name ("class A<T>"), at the
// head of a Java member ("public <T> void f()"), or after a C# method's name
// that a type stands before and its parameters follow ("T M<T>(").
bool OpensTypeParameters(const jc::Tokens& t, size_t open, size_t past) {
  const size_t name = Before(t, open);
  if (name == kNone) return false;
  const jc::Token& n = t[name];
  if (n.Punct("{") || n.Punct(";") || n.Punct("}") || MemberModifier(n)) {
    return true;
  }
  if (!n.Ident() || StatementWord(n)) return false;
  const size_t before = Before(t, name);
  if (before == kNone) return false;
  const jc::Token& b = t[before];
  if (TypeWord(b)) return true;
  if (past >= t.size() || !t[past].Punct("(")) return false;
  return (b.Ident() && !StatementWord(b)) || b.Punct(">") || b.Punct("]") ||
         b.Punct("?");
}

// The names one type parameter list t[from, to) declares: each part's first
// word past its annotations or attributes and a C# variance ("out T").
std::vector<std::string_view> TypeParameterNames(const jc::Tokens& t,
                                                 size_t from, size_t to) {
  std::vector<std::string_view> out;
  for (const jc::Range& part : jc::SplitTopLevelComma(t, from, to)) {
    std::vector<std::string_view> n =
        jc::EnumeratorNames(t, part.first, part.second);
    if (n.size() == 1 && (n[0] == "in" || n[0] == "out")) {
      size_t k = part.first;
      while (k < part.second && t[k].text.data() != n[0].data()) ++k;
      n = jc::EnumeratorNames(t, k + 1, part.second);
    }
    out.insert(out.end(), n.begin(), n.end());
  }
  return out;
}

// The first name of names that repeats, or nullopt.
std::optional<std::string> FirstRepeat(
    const std::vector<std::string_view>& names) {
  std::unordered_set<std::string_view> seen;
  for (std::string_view n : names) {
    if (!seen.insert(n).second) return std::string(n);
  }
  return std::nullopt;
}

// How the token x moves the depth of generic argument lists.
int AngleStep(const jc::Token& x) {
  if (x.Punct("<")) return 1;
  if (x.Punct(">")) return -1;
  if (x.Punct(">>")) return -2;
  return x.Punct(">>>") ? -3 : 0;
}

// A base list's entry t[from, to) as a key: its simple name, which a
// package or a namespace may qualify or not ("java.io.Serializable" and an
// imported "Serializable" are one type; two types of one simple name in one
// list refuse too, which only costs a merge), with its type arguments where
// keep_args (C# takes one generic interface with two arguments, "I<int>,
// I<string>"; Java erases them).
std::string BaseKey(const jc::Tokens& t, size_t from, size_t to,
                    bool keep_args) {
  size_t name = from;
  int angles = 0;
  for (size_t k = from; k < to; ++k) {
    const jc::Token& x = t[k];
    angles += AngleStep(x);
    if (angles == 0 && (x.Punct(".") || x.Punct("::"))) name = k + 1;
  }
  if (keep_args) return jc::Normalize(t, name, to, /*at_word=*/true);
  std::string out;
  angles = 0;
  for (size_t k = name; k < to; ++k) {
    const jc::Token& x = t[k];
    angles += AngleStep(x);
    if (angles == 0 && x.Ident()) out += x.text;
  }
  return out;
}

// Where the type declared at t[kw] ("class", "interface", ...) lists the
// types it implements or extends, the range of that list; nullopt where it
// lists none. Java lists them after "implements" (an interface after
// "extends"), up to "permits" or the body; C# after a ":"; both past the
// type's parameters and a record's parameter list. C# ends it at "where".
std::optional<jc::Range> BaseList(const jc::Tokens& t, size_t kw, bool csharp) {
  size_t j = After(t, kw);
  if (j < t.size() && t[j].Word("struct")) j = After(t, j);  // record struct
  if (j >= t.size() || !t[j].Ident()) return std::nullopt;
  j = After(t, j);
  if (j < t.size() && t[j].Punct("<")) {
    std::optional<size_t> past = jc::SkipAngles(t, j, t.size());
    if (!past) return std::nullopt;
    j = jc::SkipComments(t, *past, t.size());
  }
  if (j < t.size() && t[j].Punct("(")) {  // a record's components
    std::optional<size_t> past = jc::SkipBalanced(t, j, t.size());
    if (!past) return std::nullopt;
    j = jc::SkipComments(t, *past, t.size());
  }
  if (!csharp && t[kw].Word("class") && j < t.size() && t[j].Word("extends")) {
    while (j < t.size() && !t[j].Word("implements") && !t[j].Punct("{")) {
      if (t[j].Punct("<")) {
        std::optional<size_t> past = jc::SkipAngles(t, j, t.size());
        if (!past) return std::nullopt;
        j = *past;
      } else {
        ++j;
      }
    }
  }
  const bool opens =
      csharp
          ? j < t.size() && t[j].Punct(":")
          : j < t.size() && (t[j].Word("implements") ||
                             (t[kw].Word("interface") && t[j].Word("extends")));
  if (!opens) return std::nullopt;
  const size_t from = j + 1;
  size_t to = from;
  while (to < t.size() && !t[to].Punct("{") && !t[to].Punct(";") &&
         !t[to].Word(csharp ? "where" : "permits")) {
    if (t[to].Punct("(") || t[to].Punct("<")) {
      std::optional<size_t> past = t[to].Punct("(")
                                       ? jc::SkipBalanced(t, to, t.size())
                                       : jc::SkipAngles(t, to, t.size());
      if (!past) return std::nullopt;
      to = *past;
    } else {
      ++to;
    }
  }
  return jc::Range{from, to};
}

}  // namespace

std::optional<std::string> RepeatedTypeParameter(const jc::Tokens& t) {
  for (size_t i = 0; i < t.size(); ++i) {
    if (!t[i].Punct("<")) continue;
    std::optional<size_t> past = jc::SkipAngles(t, i, t.size());
    if (!past) continue;
    const size_t next = jc::SkipComments(t, *past, t.size());
    if (!OpensTypeParameters(t, i, next)) continue;
    if (std::optional<std::string> r =
            FirstRepeat(TypeParameterNames(t, i + 1, *past - 1))) {
      return r;
    }
  }
  return std::nullopt;
}

std::optional<std::string> RepeatedBaseType(const jc::Tokens& t, bool csharp) {
  for (size_t i = 0; i < t.size(); ++i) {
    if (!TypeWord(t[i]) || t[i].Word("delegate")) continue;
    const size_t prev = Before(t, i);
    // "@interface" declares an annotation type, "enum class" is C++'s.
    if (prev != kNone && t[prev].Punct("@")) continue;
    std::optional<jc::Range> list = BaseList(t, i, csharp);
    if (!list) continue;
    std::unordered_set<std::string> keys;
    for (const jc::Range& part :
         jc::SplitTopLevelComma(t, list->first, list->second)) {
      std::string key = BaseKey(t, part.first, part.second, csharp);
      if (!key.empty() && !keys.insert(key).second) return key;
    }
  }
  return std::nullopt;
}

}  // namespace vn::merge::cfamily
