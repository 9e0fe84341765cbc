/*
 * Reads both line forms of a Go build constraint into one BuildExpr tree and turns such a tree
 * back into the older form. ParseBuildLine tries "//go:build" first, through a recursive descent
 * parser, and only then "// +build", through a scan over words. Syntax errors travel as exceptions
 * inside the parser and reach callers as an empty optional. On the way back, PlusBuildLines moves
 * negations down to the tags and then cuts the tree into lines, alternatives and conditions.
 */
#include "core/golang/build_constraint.h"

#include "core/encoding/unicode.h"
#include "core/encoding/utf8.h"

namespace vn::golang {
namespace {

using Kind = BuildExpr::Kind;

// The text after a line's prefix, when the prefix stands alone or is
// followed by white space.
std::optional<std::string_view> AfterWord(std::string_view rest) {
  // An empty rest means the prefix stands alone. The result is then an empty text rather than
  // nullopt, so the line still counts as a constraint line.
  std::string_view trim = encoding::TrimSpace(rest);
  if (rest.size() == trim.size() && !rest.empty()) return std::nullopt;
  return trim;
}

std::optional<std::string_view> SplitGoBuild(std::string_view line) {
  constexpr std::string_view kPrefix = "//go:build";
  if (!line.starts_with(kPrefix) || line.find('\n') != std::string_view::npos) {
    return std::nullopt;
  }
  return AfterWord(line.substr(kPrefix.size()));
}

std::optional<std::string_view> SplitPlusBuild(std::string_view line) {
  if (!line.starts_with("//")) return std::nullopt;
  // With the trailing blanks gone here, a difference in length seen by AfterWord can only come
  // from blanks right after the word: "+buildx" is refused.
  line = encoding::TrimSpace(line.substr(2));
  if (!line.starts_with("+build")) return std::nullopt;
  return AfterWord(line.substr(6));
}

bool IsTagRune(char32_t c) {
  return encoding::IsLetter(c) || encoding::IsDecimalDigit(c) || c == '_' ||
         c == '.';
}

// The length of the tag at the start of s (0 when none).
size_t TagLength(std::string_view s) {
  size_t n = 0;
  while (n < s.size()) {
    encoding::DecodedRune r = encoding::DecodeRune(s.substr(n));
    if (!IsTagRune(r.rune) || (r.rune == encoding::kRuneError && r.size == 1)) {
      break;
    }
    n += static_cast<size_t>(r.size);
  }
  return n;
}

bool IsValidTag(std::string_view w) {
  // The tag has to fill the whole word: in a-b TagLength stops after 1 of 3 bytes.
  return !w.empty() && TagLength(w) == w.size();
}

// Thrown from any depth of ExprParser and caught in ParseBuildLine.
struct ConstraintError {};

// The "//go:build" grammar: or = and {"||" and}; and = not {"&&" not};
// not = "!" atom | atom; atom = "(" or ")" | tag.
class ExprParser {
 public:
  explicit ExprParser(std::string_view s) : s_(s) {}

  BuildExpr Parse() {
    BuildExpr x = Or();
    // A token left over, such as the last one in "a )", means the text goes on after a complete
    // expression.
    if (!tok_.empty()) throw ConstraintError{};
    return x;
  }

 private:
  // Moves tok_ to the next token, a view into s_, or to an empty view at the end of the text.
  // is_tag_ is cleared first and set only for tags, so Atom can tell a tag from an operator, a
  // parenthesis or the end.
  void Lex() {
    is_tag_ = false;
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t')) ++pos_;
    if (pos_ >= s_.size()) {
      tok_ = {};
      return;
    }
    char c = s_[pos_];
    if (c == '(' || c == ')' || c == '!') {
      tok_ = s_.substr(pos_++, 1);
      return;
    }
    if (c == '&' || c == '|') {
      // The operators exist only doubled. The bounds test comes first so that a lone & at the end
      // does not read past the text.
      if (pos_ + 1 >= s_.size() || s_[pos_ + 1] != c) throw ConstraintError{};
      tok_ = s_.substr(pos_, 2);
      pos_ += 2;
      return;
    }
    size_t n = TagLength(s_.substr(pos_));
    if (n == 0) throw ConstraintError{};
    tok_ = s_.substr(pos_, n);
    pos_ += n;
    is_tag_ = true;
  }

  BuildExpr Or() {
    BuildExpr x = And();
    while (tok_ == "||") x = BuildExpr::Or(std::move(x), And());
    return x;
  }

  BuildExpr And() {
    BuildExpr x = Not();
    while (tok_ == "&&") x = BuildExpr::And(std::move(x), Not());
    return x;
  }

  // Reads its own first token, so tok_ must be used up on entry; on return it holds the first
  // token after the operand, which the loops in And and Or test. For a && !b, the first call reads
  // a and leaves &&, the second reads ! and b and leaves the end.
  BuildExpr Not() {
    // Each operand and each opening parenthesis leads through here, so the limit bounds both the
    // size of the tree and the depth of the recursion.
    if (++size_ > 1000) throw ConstraintError{};
    Lex();
    if (tok_ == "!") {
      Lex();
      if (tok_ == "!") throw ConstraintError{};  // no double negation
      return BuildExpr::Not(Atom());
    }
    return Atom();
  }

  BuildExpr Atom() {
    if (tok_ == "(") {
      // No Lex is needed before this call, since Or reaches Not, which reads the token after the
      // parenthesis.
      BuildExpr x = Or();
      if (tok_ != ")") throw ConstraintError{};
      Lex();
      return x;
    }
    if (!is_tag_) throw ConstraintError{};
    // Copied before Lex replaces tok_; the tree then owns its text and does not depend on the
    // line.
    std::string tag(tok_);
    Lex();
    return BuildExpr::Tag(std::move(tag));
  }

  std::string_view s_;
  size_t pos_ = 0;
  std::string_view tok_;
  bool is_tag_ = false;
  int size_ = 0;
};

// The "// +build" grammar: blanks separate alternatives, commas join
// conditions, "!" negates; a word that is no valid tag reads as "ignore".
std::optional<BuildExpr> ParsePlusBuild(std::string_view text) {
  // Limits the number of joins, AND and OR together; the 101st gives nullopt. For "linux,!cgo
  // darwin" there are two, and the result is (linux && !cgo) || darwin.
  constexpr int kMaxOldSize = 100;
  int size = 0;
  std::optional<BuildExpr> x;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() &&
           encoding::IsSpace(static_cast<unsigned char>(text[i]))) {
      ++i;
    }
    if (i >= text.size()) break;
    size_t end = i;
    while (end < text.size() &&
           !encoding::IsSpace(static_cast<unsigned char>(text[end]))) {
      ++end;
    }
    std::string_view clause = text.substr(i, end - i);
    i = end;
    std::optional<BuildExpr> y;
    for (size_t start = 0;;) {
      size_t comma = clause.find(',', start);
      std::string_view lit = clause.substr(
          start, comma == std::string_view::npos ? std::string_view::npos
                                                 : comma - start);
      BuildExpr z = BuildExpr::Tag("ignore");
      // A lone or doubled "!" gives plain "ignore", while an invalid tag behind a single "!" gives
      // its negation: !a-b reads as !ignore. An empty literal, as in a,,b, is an invalid tag too.
      if (!lit.starts_with("!!") && lit != "!") {
        bool neg = lit.starts_with("!");
        if (neg) lit.remove_prefix(1);
        if (IsValidTag(lit)) z = BuildExpr::Tag(std::string(lit));
        if (neg) z = BuildExpr::Not(std::move(z));
      }
      if (!y) {
        y = std::move(z);
      } else {
        if (++size > kMaxOldSize) return std::nullopt;
        y = BuildExpr::And(std::move(*y), std::move(z));
      }
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
    if (!x) {
      x = std::move(y);
    } else {
      if (++size > kMaxOldSize) return std::nullopt;
      x = BuildExpr::Or(std::move(*x), std::move(*y));
    }
  }
  // A line with no words still yields a constraint, not nullopt.
  if (!x) x = BuildExpr::Tag("ignore");
  return x;
}

// x with every negation moved down to the tags (not set: x is negated).
BuildExpr PushNot(const BuildExpr& x, bool negate) {
  // Under a negation AND and OR trade places, and two negations cancel out. !(a && !b) enters the
  // AND with negate set, turns a into !a and !b into b, and gives !a || b.
  switch (x.kind()) {
    case Kind::kNot:
      if (x.x().kind() == Kind::kTag && !negate) return x;
      return PushNot(x.x(), !negate);
    case Kind::kTag:
      return negate ? BuildExpr::Not(x) : x;
    case Kind::kAnd: {
      BuildExpr a = PushNot(x.x(), negate);
      BuildExpr b = PushNot(x.y(), negate);
      return negate ? BuildExpr::Or(std::move(a), std::move(b))
                    : BuildExpr::And(std::move(a), std::move(b));
    }
    case Kind::kOr: {
      BuildExpr a = PushNot(x.x(), negate);
      BuildExpr b = PushNot(x.y(), negate);
      return negate ? BuildExpr::And(std::move(a), std::move(b))
                    : BuildExpr::Or(std::move(a), std::move(b));
    }
  }
  return x;
}

// Flattens nested nodes of one kind into a list, left to right: for kAnd, (a && b) && (c || d)
// gives a, b and c || d. Any other node goes in whole, so out gains at least one element.
void Split(const BuildExpr& x, Kind kind, std::vector<BuildExpr>& out) {
  if (x.kind() == kind) {
    Split(x.x(), kind, out);
    Split(x.y(), kind, out);
    return;
  }
  out.push_back(x);
}

}  // namespace

BuildExpr BuildExpr::Tag(std::string name) {
  BuildExpr e;
  e.kind_ = Kind::kTag;
  e.tag_ = std::move(name);
  return e;
}

BuildExpr BuildExpr::Not(BuildExpr x) {
  BuildExpr e;
  e.kind_ = Kind::kNot;
  // The child is held as const, so copies of an expression can share it without one changing the
  // other.
  e.x_ = std::make_shared<const BuildExpr>(std::move(x));
  return e;
}

BuildExpr BuildExpr::And(BuildExpr x, BuildExpr y) {
  return Binary(Kind::kAnd, std::move(x), std::move(y));
}

BuildExpr BuildExpr::Or(BuildExpr x, BuildExpr y) {
  return Binary(Kind::kOr, std::move(x), std::move(y));
}

BuildExpr BuildExpr::Binary(Kind kind, BuildExpr x, BuildExpr y) {
  BuildExpr e;
  e.kind_ = kind;
  e.x_ = std::make_shared<const BuildExpr>(std::move(x));
  e.y_ = std::make_shared<const BuildExpr>(std::move(y));
  return e;
}

std::string BuildExpr::String() const {
  // Puts parentheses around an AND inside an OR as well, where precedence alone would not call for
  // them: (a && b) || c.
  auto operand = [](const BuildExpr& e, Kind other) {
    std::string s = e.String();
    return e.kind() == other ? "(" + s + ")" : s;
  };
  switch (kind_) {
    case Kind::kTag:
      return tag_;
    case Kind::kNot: {
      std::string s = x_->String();
      if (x_->kind() == Kind::kAnd || x_->kind() == Kind::kOr) {
        s = "(" + s + ")";
      }
      return "!" + s;
    }
    case Kind::kAnd:
      return operand(*x_, Kind::kOr) + " && " + operand(*y_, Kind::kOr);
    case Kind::kOr:
      return operand(*x_, Kind::kAnd) + " || " + operand(*y_, Kind::kAnd);
  }
  return tag_;
}

bool IsGoBuildLine(std::string_view line) {
  return SplitGoBuild(line).has_value();
}

bool IsPlusBuildLine(std::string_view line) {
  return SplitPlusBuild(line).has_value();
}

std::optional<BuildExpr> ParseBuildLine(std::string_view line) {
  if (std::optional<std::string_view> text = SplitGoBuild(line)) {
    try {
      // Once the line has the "//go:build" form, a syntax error is final; the older form is not
      // tried.
      return ExprParser(*text).Parse();
    } catch (const ConstraintError&) {
      return std::nullopt;
    }
  }
  if (std::optional<std::string_view> text = SplitPlusBuild(line)) {
    return ParsePlusBuild(*text);
  }
  return std::nullopt;
}

std::vector<std::string> PlusBuildLines(const BuildExpr& expr) {
  BuildExpr x = PushNot(expr, false);
  // An AND of ORs of ANDs of tags and negated tags.
  std::vector<std::vector<std::vector<BuildExpr>>> split;
  std::vector<BuildExpr> ors;
  Split(x, Kind::kAnd, ors);
  for (const BuildExpr& o : ors) {
    std::vector<std::vector<BuildExpr>> ands_list;
    std::vector<BuildExpr> ands;
    Split(o, Kind::kOr, ands);
    for (const BuildExpr& a : ands) {
      std::vector<BuildExpr> lits;
      Split(a, Kind::kAnd, lits);
      for (const BuildExpr& lit : lits) {
        // PushNot leaves negations only on tags, so what fails here is an OR below the third
        // level, as in a || (b && (c || d)). The result is then a single line holding a message
        // instead of a constraint.
        if (lit.kind() != Kind::kTag && lit.kind() != Kind::kNot) {
          return {
              "// +build error: expression too complex for // +build "
              "lines"};
        }
      }
      ands_list.push_back(std::move(lits));
    }
    split.push_back(std::move(ands_list));
  }
  // Without any alternative, the conditions go on one line.
  size_t max_or = 0;
  for (const auto& o : split) max_or = std::max(max_or, o.size());
  // Separate lines are joined by AND, and so are commas, so a && b can become "// +build a,b"
  // instead of two lines. With a real alternative, (a || b) && !c stays as "// +build a b" and "//
  // +build !c".
  if (max_or == 1) {
    std::vector<BuildExpr> lits;
    for (auto& o : split) {
      for (BuildExpr& l : o[0]) lits.push_back(std::move(l));
    }
    split = {{std::move(lits)}};
  }
  std::vector<std::string> lines;
  for (const auto& o : split) {
    std::string line = "// +build";
    for (const auto& a : o) {
      line += ' ';
      for (size_t i = 0; i < a.size(); ++i) {
        if (i > 0) line += ',';
        line += a[i].String();
      }
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace vn::golang
