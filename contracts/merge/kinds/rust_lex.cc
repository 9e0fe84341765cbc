// The Rust lexer: comments (doc comments told from plain ones, block
// comments nested), every literal form whose content could be taken for
// code (raw strings, byte and C strings, characters as opposed to
// lifetimes), identifiers, numbers, brackets and the two-character
// operators. Any text it cannot read with certainty is refused.
#include <array>

#include "contracts/merge/kinds/rust.h"
#include "core/encoding/utf8.h"

namespace vn::merge::rust {
namespace {

// Cuts Rust source into tokens that carry their text and byte offsets, with whitespace left out.
// Lex tries the forms at a position in a fixed order, since "r", "b" and "c" may start a literal
// as well as an identifier, and a quote may start a character or a lifetime. CharLiteral and
// QuotedString find where a literal ends and return nullopt when it does not. Brackets are checked
// for balance on the way, so a returned list has matching pairs. Normalize goes the other way and
// writes a range of tokens with uniform spacing.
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
      // For '\x41' with the opening quote at 0, the two digits are at 3 and 4 and the closing
      // quote must be at 5.
      after = pos + 5;
    } else {
      return std::nullopt;
    }
  } else {
    // The character may take several bytes in UTF-8, so the step is its decoded size, and at least
    // one byte.
    encoding::DecodedRune d = encoding::DecodeRune(s.substr(pos + 1));
    after = pos + 1 + static_cast<size_t>(std::max(d.size, 1));
  }
  if (after >= s.size() || s[after] != '\'') return std::nullopt;
  return after + 1;
}

std::optional<size_t> QuotedString(std::string_view s, size_t p) {
  while (p < s.size()) {
    if (s[p] == '\\') {
      // Steps over the escaped character, so that \" does not end the string. A backslash at the
      // very end moves p past the text and leads to nullopt.
      p += 2;
      continue;
    }
    if (s[p] == '"') return p + 1;
    ++p;
  }
  return std::nullopt;
}

}  // namespace

std::optional<Tokens> Lex(std::string_view s) {
  if (s.find('\0') != std::string_view::npos) return std::nullopt;
  Tokens out;
  out.reserve(s.size() / 4);
  std::vector<char> stack;
  size_t i = 0;
  auto push = [&](Tok kind, size_t start, size_t end) {
    Token t;
    t.kind = kind;
    t.text = s.substr(start, end - start);
    t.start = static_cast<int>(start);
    t.end = static_cast<int>(end);
    out.push_back(t);
  };
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    std::string_view rest = s.substr(i);
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      ++i;
      continue;
    }
    if (rest.starts_with("//")) {
      size_t e = s.find('\n', i);
      if (e == std::string_view::npos) e = s.size();
      push(Tok::kComment, i, e);
      std::string_view text = out.back().text;
      // "///" starts a doc comment, but a longer row such as "////" is a plain one.
      out.back().outer_doc =
          text.starts_with("///") && !text.starts_with("////");
      out.back().inner_doc = text.starts_with("//!");
      i = e;
      continue;
    }
    if (rest.starts_with("/*")) {
      int depth = 1;
      size_t p = i + 2;
      while (p < s.size() && depth > 0) {
        if (s.substr(p).starts_with("/*")) {
          ++depth;
          p += 2;
        } else if (s.substr(p).starts_with("*/")) {
          --depth;
          p += 2;
        } else {
          ++p;
        }
      }
      if (depth > 0) return std::nullopt;
      push(Tok::kComment, i, p);
      std::string_view text = out.back().text;
      out.back().outer_doc = text.starts_with("/**") &&
                             !text.starts_with("/***") && text != "/**/";
      out.back().inner_doc = text.starts_with("/*!");
      i = p;
      continue;
    }
    // Raw strings: r"..", r#".."#, br, cr.
    {
      size_t r = std::string_view::npos;
      if (c == 'r') {
        r = i;
      } else if ((c == 'b' || c == 'c') && i + 1 < s.size() && s[i + 1] == 'r') {
        r = i + 1;
      }
      if (r != std::string_view::npos) {
        // If no quote follows the "#" run, this is not a raw string, and the later tests read it
        // as a raw identifier such as r#type or as a plain one.
        size_t p = r + 1;
        while (p < s.size() && s[p] == '#') ++p;
        if (p < s.size() && s[p] == '"') {
          size_t hashes = p - r - 1;
          // For br##"x"## hashes is 2, and the search is for a quote followed by "##". Backslashes
          // have no meaning in a raw string, so QuotedString could end it in the wrong place.
          std::string close = "\"" + std::string(hashes, '#');
          size_t e = s.find(close, p + 1);
          if (e == std::string_view::npos) return std::nullopt;
          push(Tok::kString, i, e + close.size());
          i = e + close.size();
          continue;
        }
      }
    }
    if ((c == 'b' || c == 'c') && i + 1 < s.size() && s[i + 1] == '"') {
      std::optional<size_t> e = QuotedString(s, i + 2);
      if (!e) return std::nullopt;
      push(Tok::kString, i, *e);
      i = *e;
      continue;
    }
    if (c == '"') {
      std::optional<size_t> e = QuotedString(s, i + 1);
      if (!e) return std::nullopt;
      push(Tok::kString, i, *e);
      i = *e;
      continue;
    }
    if (c == 'b' && i + 1 < s.size() && s[i + 1] == '\'') {
      std::optional<size_t> e = CharLiteral(s, i + 1);
      if (!e) return std::nullopt;
      push(Tok::kChar, i, *e);
      i = *e;
      continue;
    }
    if (c == 'r' && i + 2 < s.size() && s[i + 1] == '#' &&
        IdentStart(static_cast<unsigned char>(s[i + 2]))) {
      size_t p = i + 2;
      while (p < s.size() && IdentCont(static_cast<unsigned char>(s[p]))) ++p;
      push(Tok::kIdent, i, p);
      i = p;
      continue;
    }
    if (c == '\'') {
      if (std::optional<size_t> e = CharLiteral(s, i)) {
        push(Tok::kChar, i, *e);
        i = *e;
        continue;
      }
      size_t p = i + 1;
      if (s.substr(p).starts_with("r#")) p += 2;
      if (p >= s.size() || !IdentStart(static_cast<unsigned char>(s[p])))
        return std::nullopt;
      while (p < s.size() && IdentCont(static_cast<unsigned char>(s[p]))) ++p;
      push(Tok::kLifetime, i, p);
      i = p;
      continue;
    }
    if (c == '(' || c == '[' || c == '{') {
      if (stack.size() >= static_cast<size_t>(kMaxNesting)) return std::nullopt;
      stack.push_back(static_cast<char>(c));
      push(Tok::kPunct, i, i + 1);
      ++i;
      continue;
    }
    if (c == ')' || c == ']' || c == '}') {
      char open = c == ')' ? '(' : c == ']' ? '[' : '{';
      if (stack.empty() || stack.back() != open) return std::nullopt;
      stack.pop_back();
      push(Tok::kPunct, i, i + 1);
      ++i;
      continue;
    }
    if (c >= '0' && c <= '9') {
      size_t p = i;
      while (p < s.size()) {
        unsigned char d = static_cast<unsigned char>(s[p]);
        if (IdentCont(d)) {
          // The sign of an exponent belongs to the number: "1e-5" is one token.
          if ((d == 'e' || d == 'E') && p + 1 < s.size() &&
              (s[p + 1] == '+' || s[p + 1] == '-')) {
            p += 2;
            continue;
          }
          ++p;
        } else if (d == '.' && p + 1 < s.size() && s[p + 1] >= '0' &&
                   s[p + 1] <= '9') {
          // A dot counts only with a digit after it, so "1.5" is one number while "0..10" is "0",
          // ".." and "10".
          p += 2;
        } else {
          break;
        }
      }
      push(Tok::kNumber, i, p);
      i = p;
      continue;
    }
    if (IdentStart(c)) {
      size_t p = i;
      while (p < s.size() && IdentCont(static_cast<unsigned char>(s[p]))) ++p;
      push(Tok::kIdent, i, p);
      i = p;
      continue;
    }
    if (i + 1 < s.size() && IsOp(c, static_cast<unsigned char>(s[i + 1]))) {
      push(Tok::kPunct, i, i + 2);
      i += 2;
      continue;
    }
    // Non-ASCII text outside comments, strings and character literals is refused.
    if (c >= 0x80) return std::nullopt;
    push(Tok::kPunct, i, i + 1);
    ++i;
  }
  if (!stack.empty()) return std::nullopt;
  return out;
}

// Comments and source spacing don't affect the result, so it can serve in keys. A space goes in
// after a comma and where two words would run together: "pub ( crate )" gives "pub(crate)", and
// "Vec<u8,u8>" gives "Vec<u8, u8>".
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
