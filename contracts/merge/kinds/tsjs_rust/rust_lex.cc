// The Rust lexer: comments (doc comments told from plain ones, block
// comments nested), every literal form whose content could be taken for
// code (raw strings, byte and C strings, characters as opposed to
// lifetimes), identifiers, numbers, brackets and the two-character
// operators. Any text it cannot read with certainty is refused.
#include <array>

#include "contracts/merge/kinds/tsjs_rust/rust.h"
#include "core/encoding/utf8.h"

namespace vn::merge::rust {
namespace {

bool IdentStart(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool IdentCont(unsigned char c) {
  return IdentStart(c) || (c >= '0' && c <= '9');
}

// The two-character operators, each one token: "::", "->", "=>", "==",
// "!=", "<=", ">=", "&&", "||", "+=", "-=", "*=", "/=", "%=", "^=", "&=",
// "|=", "<<", ">>", "..".
bool IsOp(unsigned char a, unsigned char b) {
  switch (a) {
    case ':':
      return b == ':';
    case '-':
      return b == '>' || b == '=';
    case '=':
      return b == '>' || b == '=';
    case '<':
      return b == '=' || b == '<';
    case '>':
      return b == '=' || b == '>';
    case '&':
      return b == '&' || b == '=';
    case '|':
      return b == '|' || b == '=';
    case '.':
      return b == '.';
    case '!':
    case '+':
    case '*':
    case '/':
    case '%':
    case '^':
      return b == '=';
    default:
      return false;
  }
}

// Where a character literal starting at the quote at pos ends.
std::optional<size_t> CharLiteral(std::string_view s, size_t pos) {
  if (pos + 1 >= s.size()) return std::nullopt;
  char c = s[pos + 1];
  size_t after = 0;
  if (c == '\n' || c == '\r' || c == '\'') return std::nullopt;
  if (c == '\\') {
    if (pos + 2 >= s.size()) return std::nullopt;
    char e = s[pos + 2];
    if (e == '"' || e == '\'' || e == '0' || e == '\\' || e == 'n' ||
        e == 'r' || e == 't') {
      after = pos + 3;
    } else if (e == 'u') {
      if (pos + 3 >= s.size() || s[pos + 3] != '{') return std::nullopt;
      size_t close = s.find('}', pos + 4);
      if (close == std::string_view::npos) return std::nullopt;
      after = close + 1;
    } else if (e == 'x') {
      if (pos + 4 >= s.size()) return std::nullopt;
      after = pos + 5;
    } else {
      return std::nullopt;
    }
  } else {
    encoding::DecodedRune d = encoding::DecodeRune(s.substr(pos + 1));
    after = pos + 1 + static_cast<size_t>(std::max(d.size, 1));
  }
  if (after >= s.size() || s[after] != '\'') return std::nullopt;
  return after + 1;
}

std::optional<size_t> QuotedString(std::string_view s, size_t p) {
  while (p < s.size()) {
    if (s[p] == '\\') {
      p += 2;
      continue;
    }
    if (s[p] == '"') return p + 1;
    ++p;
  }
  return std::nullopt;
}

// One pass over a file. Each scanner takes the position of a token's first
// byte and answers the token's end (the token pushed), kFail to refuse the
// file, or the position itself when the token is not of its kind.
class Lexer {
 public:
  explicit Lexer(std::string_view s) : s_(s) {}

  std::optional<Tokens> Run() {
    if (s_.find('\0') != std::string_view::npos) return std::nullopt;
    out_.reserve(s_.size() / 4);
    size_t i = 0;
    while (i < s_.size()) {
      unsigned char c = static_cast<unsigned char>(s_[i]);
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        ++i;
        continue;
      }
      i = ScanToken(i, c);
      if (i == kFail) return std::nullopt;
    }
    if (!stack_.empty()) return std::nullopt;
    return std::move(out_);
  }

 private:
  static constexpr size_t kFail = static_cast<size_t>(-1);

  void Push(Tok kind, size_t start, size_t end) {
    Token t;
    t.kind = kind;
    t.text = s_.substr(start, end - start);
    t.start = static_cast<int>(start);
    t.end = static_cast<int>(end);
    out_.push_back(t);
  }
  size_t PushEnd(Tok kind, size_t start, std::optional<size_t> end) {
    if (!end) return kFail;
    Push(kind, start, *end);
    return *end;
  }
  size_t IdentEnd(size_t p) const {
    while (p < s_.size() && IdentCont(static_cast<unsigned char>(s_[p]))) ++p;
    return p;
  }

  size_t ScanToken(size_t i, unsigned char c) {
    std::string_view rest = s_.substr(i);
    if (rest.starts_with("//")) return ScanLineComment(i);
    if (rest.starts_with("/*")) return ScanBlockComment(i);
    size_t e;
    if ((e = ScanRawString(i, c)) != i) return e;
    if ((c == 'b' || c == 'c') && At(i + 1) == '"') {
      return PushEnd(Tok::kString, i, QuotedString(s_, i + 2));
    }
    if (c == '"') return PushEnd(Tok::kString, i, QuotedString(s_, i + 1));
    if (c == 'b' && At(i + 1) == '\'') {
      return PushEnd(Tok::kChar, i, CharLiteral(s_, i + 1));
    }
    if (c == 'r' && i + 2 < s_.size() && s_[i + 1] == '#' &&
        IdentStart(static_cast<unsigned char>(s_[i + 2]))) {
      size_t p = IdentEnd(i + 2);
      Push(Tok::kIdent, i, p);
      return p;
    }
    if (c == '\'') return ScanCharOrLifetime(i);
    if (c == '(' || c == '[' || c == '{' || c == ')' || c == ']' || c == '}') {
      return ScanBracket(i, c);
    }
    if (c >= '0' && c <= '9') return ScanNumber(i);
    if (IdentStart(c)) {
      size_t p = IdentEnd(i);
      Push(Tok::kIdent, i, p);
      return p;
    }
    if (i + 1 < s_.size() && IsOp(c, static_cast<unsigned char>(s_[i + 1]))) {
      Push(Tok::kPunct, i, i + 2);
      return i + 2;
    }
    if (c >= 0x80) return kFail;
    Push(Tok::kPunct, i, i + 1);
    return i + 1;
  }

  // The byte at i, 0 past the end.
  char At(size_t i) const { return i < s_.size() ? s_[i] : '\0'; }

  // "//" to the end of the line; "///" (not "////") is an outer doc
  // comment, "//!" an inner one.
  size_t ScanLineComment(size_t i) {
    size_t e = s_.find('\n', i);
    if (e == std::string_view::npos) e = s_.size();
    Push(Tok::kComment, i, e);
    std::string_view text = out_.back().text;
    out_.back().outer_doc =
        text.starts_with("///") && !text.starts_with("////");
    out_.back().inner_doc = text.starts_with("//!");
    return e;
  }

  // "/* ... */", nested; "/**" (not "/***" nor "/**/") is an outer doc
  // comment, "/*!" an inner one.
  size_t ScanBlockComment(size_t i) {
    int depth = 1;
    size_t p = i + 2;
    while (p < s_.size() && depth > 0) {
      if (s_.substr(p).starts_with("/*")) {
        ++depth;
        p += 2;
      } else if (s_.substr(p).starts_with("*/")) {
        --depth;
        p += 2;
      } else {
        ++p;
      }
    }
    if (depth > 0) return kFail;
    Push(Tok::kComment, i, p);
    std::string_view text = out_.back().text;
    out_.back().outer_doc = text.starts_with("/**") &&
                            !text.starts_with("/***") && text != "/**/";
    out_.back().inner_doc = text.starts_with("/*!");
    return p;
  }

  // Raw strings: r"..", r#".."#, and their byte and C forms br.. and cr...
  size_t ScanRawString(size_t i, unsigned char c) {
    size_t r = std::string_view::npos;
    if (c == 'r') {
      r = i;
    } else if ((c == 'b' || c == 'c') && At(i + 1) == 'r') {
      r = i + 1;
    }
    if (r == std::string_view::npos) return i;
    size_t p = r + 1;
    while (p < s_.size() && s_[p] == '#') ++p;
    if (p >= s_.size() || s_[p] != '"') return i;
    size_t hashes = p - r - 1;
    std::string close = "\"" + std::string(hashes, '#');
    size_t e = s_.find(close, p + 1);
    if (e == std::string_view::npos) return kFail;
    Push(Tok::kString, i, e + close.size());
    return e + close.size();
  }

  // A quote opens a character literal or, failing that, a lifetime.
  size_t ScanCharOrLifetime(size_t i) {
    if (std::optional<size_t> e = CharLiteral(s_, i)) {
      Push(Tok::kChar, i, *e);
      return *e;
    }
    size_t p = i + 1;
    if (s_.substr(p).starts_with("r#")) p += 2;
    if (p >= s_.size() || !IdentStart(static_cast<unsigned char>(s_[p]))) {
      return kFail;
    }
    p = IdentEnd(p);
    Push(Tok::kLifetime, i, p);
    return p;
  }

  size_t ScanBracket(size_t i, unsigned char c) {
    if (c == '(' || c == '[' || c == '{') {
      if (stack_.size() >= static_cast<size_t>(kMaxNesting)) return kFail;
      stack_.push_back(static_cast<char>(c));
    } else {
      char open = c == ')' ? '(' : c == ']' ? '[' : '{';
      if (stack_.empty() || stack_.back() != open) return kFail;
      stack_.pop_back();
    }
    Push(Tok::kPunct, i, i + 1);
    return i + 1;
  }

  // Digits, letters and underscores (suffixes, hex digits), a signed
  // exponent, and a decimal point before a digit.
  size_t ScanNumber(size_t i) {
    size_t p = i;
    while (p < s_.size()) {
      unsigned char d = static_cast<unsigned char>(s_[p]);
      if (IdentCont(d)) {
        if ((d == 'e' || d == 'E') && p + 1 < s_.size() &&
            (s_[p + 1] == '+' || s_[p + 1] == '-')) {
          p += 2;
          continue;
        }
        ++p;
      } else if (d == '.' && p + 1 < s_.size() && s_[p + 1] >= '0' &&
                 s_[p + 1] <= '9') {
        p += 2;
      } else {
        break;
      }
    }
    Push(Tok::kNumber, i, p);
    return p;
  }

  std::string_view s_;
  Tokens out_;
  std::vector<char> stack_;  // the open brackets
};

}  // namespace

std::optional<Tokens> Lex(std::string_view s) { return Lexer(s).Run(); }

std::string Normalize(const Tokens& t, size_t from, size_t to) {
  std::string out;
  for (size_t k = from; k < to && k < t.size(); ++k) {
    if (t[k].Comment()) continue;
    std::string_view x = t[k].text;
    if (!out.empty()) {
      unsigned char last = static_cast<unsigned char>(out.back());
      unsigned char first = static_cast<unsigned char>(x.front());
      if (last == ',' || ((IdentCont(last) || last == '>') &&
                          (IdentStart(first) || first == '\''))) {
        out.push_back(' ');
      }
    }
    out.append(x);
  }
  return out;
}

}  // namespace vn::merge::rust
