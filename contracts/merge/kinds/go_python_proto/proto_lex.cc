// The Protocol Buffers lexer: one pass, strict about anything it does not
// know; each token carries the comments between it and the token before.
#include "contracts/merge/kinds/go_python_proto/proto.h"
#include "core/encoding/utf8.h"

namespace vn::merge::proto {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool IsLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
// Expects a character IsHex accepted. Setting bit 0x20 folds upper case to lower, so 'F' and 'f'
// both give 15.
int HexVal(char c) {
  if (IsDigit(c)) return c - '0';
  return (c | 0x20) - 'a' + 10;
}

// From the opening quote at i to just past the closing one.
bool ScanString(std::string_view s, size_t& i, std::string& val) {
  char q = s[i++];
  while (i < s.size()) {
    char c = s[i];
    if (c == q) {
      ++i;
      return true;
    }
    // A literal may not run over a line end, so a missing quote fails on its own line instead of
    // swallowing the next ones.
    if (c == '\n' || c == '\0') return false;
    if (c != '\\') {
      val.push_back(c);
      ++i;
      continue;
    }
    if (i + 1 >= s.size()) return false;
    char e = s[i + 1];
    // From here i stands behind the escape letter, and the numeric branches below read their
    // digits from s[i] on.
    i += 2;
    switch (e) {
      case '"':
      case '\'':
      case '?':
      case '\\':
        val.push_back(e);
        continue;
      case 'a':
        val.push_back('\a');
        continue;
      case 'b':
        val.push_back('\b');
        continue;
      case 'f':
        val.push_back('\f');
        continue;
      case 'n':
        val.push_back('\n');
        continue;
      case 'r':
        val.push_back('\r');
        continue;
      case 't':
        val.push_back('\t');
        continue;
      case 'v':
        val.push_back('\v');
        continue;
      default:
        break;
    }
    if (e == 'x' || e == 'X') {
      if (i + 1 >= s.size() || !IsHex(s[i]) || !IsHex(s[i + 1])) return false;
      // Adds one raw byte, not a code point: \x41 is 4 * 16 + 1 = 65, "A". The value may therefore
      // stop being valid UTF-8, a case QuoteProto handles when it writes it out.
      val.push_back(static_cast<char>(HexVal(s[i]) * 16 + HexVal(s[i + 1])));
      i += 2;
      continue;
    }
    if (e == 'u' || e == 'U') {
      size_t n = e == 'u' ? 4 : 8;
      if (i + n > s.size()) return false;
      uint32_t cp = 0;
      for (size_t k = 0; k < n; ++k) {
        if (!IsHex(s[i + k])) return false;
        cp = cp * 16 + HexVal(s[i + k]);
      }
      // Surrogate halves and values above U+10FFFF are no characters and have no UTF-8 form.
      if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return false;
      encoding::AppendRune(val, static_cast<char32_t>(cp));
      i += n;
      continue;
    }
    if (e >= '0' && e <= '7') {
      int v = e - '0';
      // Takes up to two more octal digits: \101 is 64 + 0 + 1 = 65. Three digits can exceed a
      // byte, as \400 = 256 does, and that is refused below.
      for (int k = 0; k < 2 && i < s.size() && s[i] >= '0' && s[i] <= '7';
           ++k) {
        v = v * 8 + (s[i] - '0');
        ++i;
      }
      if (v > 255) return false;
      val.push_back(static_cast<char>(v));
      continue;
    }
    return false;
  }
  return false;
}

bool IsSymbol(char c) {
  switch (c) {
    case '(':
    case ')':
    case '+':
    case ',':
    case '-':
    case '.':
    case ':':
    case ';':
    case '<':
    case '=':
    case '>':
    case '[':
    case ']':
    case '{':
    case '}':
      return true;
    default:
      return false;
  }
}

}  // namespace

// Returns nullopt on the first thing it cannot read, otherwise a list that ends in a kEOF token,
// so it has at least one entry. The raw texts and comments are views into s, which must outlive
// the tokens.
std::optional<std::vector<Token>> Lex(std::string_view s) {
  std::vector<Token> out;
  out.reserve(s.size() / 6 + 8);
  std::vector<Comment> pending;
  size_t i = 0;
  int line = 1;
  while (i < s.size()) {
    char c = s[i];
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
      continue;
    }
    if (c == '\n') {
      ++i;
      ++line;
      continue;
    }
    if (c == '/' && i + 1 < s.size() && s[i + 1] == '/') {
      size_t nl = s.find('\n', i);
      if (nl == std::string_view::npos) nl = s.size();
      std::string_view t = s.substr(i, nl - i);
      // Trailing blanks leave the comment's text, but its end offset still reaches to the line
      // end.
      while (!t.empty() &&
             (t.back() == ' ' || t.back() == '\t' || t.back() == '\r')) {
        t.remove_suffix(1);
      }
      pending.push_back(
          {t, static_cast<int>(i), static_cast<int>(nl), line, line});
      // Stops on the line break, not behind it, so the main loop counts the line.
      i = nl;
      continue;
    }
    if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
      size_t close = s.find("*/", i + 2);
      if (close == std::string_view::npos) return std::nullopt;
      int startLine = line;
      // Keeps line right for the tokens that follow and gives the comment its end line, which the
      // parser uses to decide what it belongs to.
      for (size_t k = i; k < close; ++k) line += s[k] == '\n';
      pending.push_back({s.substr(i, close + 2 - i), static_cast<int>(i),
                         static_cast<int>(close + 2), startLine, line});
      i = close + 2;
      continue;
    }
    Token& t = out.emplace_back();
    t.start = static_cast<int>(i);
    t.line = line;
    if (c == '"' || c == '\'') {
      t.kind = kString;
      if (!ScanString(s, i, t.strVal)) return std::nullopt;
    } else if (IsSymbol(c)) {
      t.kind = kSymbol;
      ++i;
    } else if (IsDigit(c)) {
      t.kind = kInt;
      if (c == '0' && i + 1 < s.size() &&
          (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        i += 2;
        size_t d = i;
        while (i < s.size() && IsHex(s[i])) ++i;
        // A bare "0x" is no number. The same test after an exponent refuses "1e" and "1e+".
        if (i == d) return std::nullopt;
      } else {
        while (i < s.size() && IsDigit(s[i])) ++i;
        if (i < s.size() && s[i] == '.') {
          t.kind = kFloat;
          ++i;
          while (i < s.size() && IsDigit(s[i])) ++i;
        }
        if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
          t.kind = kFloat;
          ++i;
          if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
          size_t d = i;
          while (i < s.size() && IsDigit(s[i])) ++i;
          if (i == d) return std::nullopt;
        }
      }
    } else if (IsLetter(c)) {
      t.kind = kIdent;
      while (i < s.size() && (IsLetter(s[i]) || IsDigit(s[i]))) ++i;
    } else {
      return std::nullopt;
    }
    t.end = static_cast<int>(i);
    t.raw = s.substr(t.start, t.end - t.start);
    // The comments gathered since the last token go to this one. The clear afterwards puts the
    // moved-from vector back into a known empty state.
    t.leadingComments = std::move(pending);
    pending.clear();
  }
  // Comments behind the last statement have no other token to ride on; the parser takes them from
  // here as the file's trailing comments.
  Token eof;
  eof.kind = kEOF;
  eof.start = eof.end = static_cast<int>(s.size());
  eof.line = line;
  eof.leadingComments = std::move(pending);
  out.push_back(std::move(eof));
  return out;
}

}  // namespace vn::merge::proto
