// Lexing: text and actions into tokens, with the line of each.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "core/encoding/gofmt.h"
#include "core/encoding/json.h"
#include "core/encoding/quote.h"
#include "core/encoding/utf8.h"
#include "core/tmpl/internal.h"

namespace vn::tmpl::internal {
namespace {

bool IsSpaceByte(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}
bool IsAlnum(char32_t r) {
  return r == '_' || (r >= '0' && r <= '9') || (r >= 'a' && r <= 'z') ||
         (r >= 'A' && r <= 'Z') ||
         (r >= 0x80 && r != encoding::kRuneError && !encoding::IsSpace(r) &&
          encoding::IsPrint(r));
}

bool IsKeyword(std::string_view w) {
  return w == "if" || w == "else" || w == "end" || w == "range" ||
         w == "with" || w == "break" || w == "continue" || w == "define" ||
         w == "template" || w == "block";
}

class Lexer {
 public:
  explicit Lexer(std::string_view in) : in_(in) {}

  std::vector<Token> Run() {
    while (true) {
      if (!LexText()) break;
      if (!LexAction()) break;
    }
    return std::move(toks_);
  }

 private:
  // Tokens come in position order, so the count goes on from the last one
  // asked for instead of from the start (which made lexing quadratic).
  int LineAt(size_t pos) {
    if (pos < line_pos_) {
      line_pos_ = 0;
      line_ = 1;
    }
    line_ += static_cast<int>(
        std::count(in_.begin() + line_pos_, in_.begin() + pos, '\n'));
    line_pos_ = pos;
    return line_;
  }

  void Emit(Tok t, size_t start, size_t end) {
    toks_.push_back(
        {t, std::string(in_.substr(start, end - start)), start, LineAt(start)});
  }
  bool Error(std::string msg, size_t at) {
    toks_.push_back({Tok::kError, std::move(msg), at, LineAt(at)});
    return false;
  }

  // Text up to the next "{{"; false at the end of input.
  bool LexText() {
    size_t start = pos_;
    size_t open = in_.find("{{", pos_);
    size_t end = open == std::string_view::npos ? in_.size() : open;
    size_t text_end = end;
    if (open != std::string_view::npos && open + 3 < in_.size() &&
        in_[open + 2] == '-' && IsSpaceByte(in_[open + 3])) {
      while (text_end > start && IsSpaceByte(in_[text_end - 1])) --text_end;
    }
    if (trim_next_) {
      while (start < text_end && IsSpaceByte(in_[start])) ++start;
      trim_next_ = false;
    }
    if (text_end > start) Emit(Tok::kText, start, text_end);
    if (open == std::string_view::npos) {
      toks_.push_back({Tok::kEOF, "", in_.size(), LineAt(in_.size())});
      return false;
    }
    pos_ = open;
    return true;
  }

  // At a right delimiter (with or without trim marker): its length, else 0.
  size_t AtRightDelim(size_t p, bool* trim) const {
    if (in_.substr(p).starts_with("}}")) {
      *trim = false;
      return 2;
    }
    if (p < in_.size() && IsSpaceByte(in_[p]) &&
        in_.substr(p + 1).starts_with("-}}")) {
      *trim = true;
      return 4;
    }
    return 0;
  }

  bool LexAction() {
    size_t delim = pos_;
    pos_ += 2;
    if (pos_ + 1 < in_.size() && in_[pos_] == '-' && IsSpaceByte(in_[pos_ + 1]))
      pos_ += 2;
    // A comment fills the whole action: "/*" right after the delimiter (and
    // trim marker), "*/" right before the closing one.
    if (in_.substr(pos_).starts_with("/*")) {
      size_t close = in_.find("*/", pos_ + 2);
      if (close == std::string_view::npos)
        return Error("unclosed comment", delim);
      size_t after = close + 2;
      bool trim = false;
      size_t n = AtRightDelim(after, &trim);
      if (n == 0) return Error("comment ends before closing delimiter", delim);
      pos_ = after + n;
      trim_next_ = trim;
      return true;
    }
    Emit(Tok::kLeftDelim, delim, delim + 2);
    int parens = 0;
    while (true) {
      bool trim = false;
      size_t n = AtRightDelim(pos_, &trim);
      if (n != 0) {
        if (parens > 0) return Error("unclosed left paren", pos_);
        Emit(Tok::kRightDelim, pos_, pos_ + n);
        pos_ += n;
        trim_next_ = trim;
        return true;
      }
      if (pos_ >= in_.size()) return Error("unclosed action", delim);
      char ch = in_[pos_];
      size_t start = pos_;
      if (IsSpaceByte(ch)) {
        while (pos_ < in_.size() && IsSpaceByte(in_[pos_])) {
          bool t;
          if (AtRightDelim(pos_, &t) == 4) break;
          ++pos_;
        }
        if (pos_ > start) Emit(Tok::kSpace, start, pos_);
        continue;
      }
      switch (ch) {
        case '=':
          Emit(Tok::kAssign, start, ++pos_);
          continue;
        case ':':
          if (pos_ + 1 >= in_.size() || in_[pos_ + 1] != '=')
            return Error("expected :=", pos_);
          pos_ += 2;
          Emit(Tok::kDeclare, start, pos_);
          continue;
        case '|':
          Emit(Tok::kPipe, start, ++pos_);
          continue;
        case ',':
          Emit(Tok::kComma, start, ++pos_);
          continue;
        case '(':
          ++parens;
          Emit(Tok::kLeftParen, start, ++pos_);
          continue;
        case ')':
          if (--parens < 0)
            return Error("unexpected right paren " + RuneText(U')'), pos_);
          Emit(Tok::kRightParen, start, ++pos_);
          continue;
        case '"':
        case '`':
        case '\'': {
          if (!LexQuote(ch)) return false;
          continue;
        }
        case '$': {
          ++pos_;
          LexWord();
          if (!AtTerminator()) return BadCharacter();
          Emit(Tok::kVariable, start, pos_);
          continue;
        }
        case '.': {
          if (pos_ + 1 < in_.size() && in_[pos_ + 1] >= '0' &&
              in_[pos_ + 1] <= '9')
            break;
          ++pos_;
          if (LexWord() == 0) {
            Emit(Tok::kDot, start, pos_);
          } else {
            if (!AtTerminator()) return BadCharacter();
            Emit(Tok::kField, start, pos_);
          }
          continue;
        }
        default:
          break;
      }
      if (ch == '+' || ch == '-' || ch == '.' || (ch >= '0' && ch <= '9')) {
        if (!LexNumber()) return false;
        continue;
      }
      encoding::DecodedRune r = encoding::DecodeRune(in_.substr(pos_));
      if (IsAlnum(r.rune)) {
        LexWord();
        std::string_view w = in_.substr(start, pos_ - start);
        if (!AtTerminator()) return BadCharacter();
        Tok t = Tok::kIdentifier;
        if (IsKeyword(w)) t = Tok::kKeyword;
        if (w == "true" || w == "false") t = Tok::kBool;
        if (w == "nil") t = Tok::kNil;
        Emit(t, start, pos_);
        continue;
      }
      return Error("unrecognized character in action: " + RuneText(r.rune),
                   pos_);
    }
  }

  // %#U of a character: U+0078 'x'.
  static std::string RuneText(char32_t r) {
    return encoding::FormatU(r) + " " + encoding::QuoteRune(r);
  }

  bool BadCharacter() {
    return Error("bad character " +
                     RuneText(encoding::DecodeRune(in_.substr(pos_)).rune),
                 pos_);
  }

  // Whether a word may end here.
  bool AtTerminator() const {
    if (pos_ >= in_.size()) return true;
    char c = in_[pos_];
    bool t;
    return IsSpaceByte(c) || c == '.' || c == ',' || c == '|' || c == ':' ||
           c == ')' || c == '(' || AtRightDelim(pos_, &t) != 0;
  }

  size_t LexWord() {
    size_t start = pos_;
    while (pos_ < in_.size()) {
      encoding::DecodedRune r = encoding::DecodeRune(in_.substr(pos_));
      if (!IsAlnum(r.rune)) break;
      pos_ += r.size;
    }
    return pos_ - start;
  }

  bool LexQuote(char q) {
    size_t start = pos_++;
    while (true) {
      if (pos_ >= in_.size()) {
        return Error(q == '`'   ? "unterminated raw quoted string"
                     : q == '"' ? "unterminated quoted string"
                                : "unterminated character constant",
                     start);
      }
      char c = in_[pos_];
      if (c == '\\' && q != '`') {
        pos_ += 2;
        continue;
      }
      if (c == '\n' && q != '`') {
        return Error(q == '"' ? "unterminated quoted string"
                              : "unterminated character constant",
                     start);
      }
      ++pos_;
      if (c == q) break;
    }
    Emit(q == '`'   ? Tok::kRawString
         : q == '"' ? Tok::kString
                    : Tok::kChar,
         start, pos_);
    return true;
  }

  bool LexNumber() {
    size_t start = pos_;
    auto accept = [&](std::string_view set) {
      if (pos_ < in_.size() && set.find(in_[pos_]) != std::string_view::npos) {
        ++pos_;
        return true;
      }
      return false;
    };
    auto run = [&](std::string_view set) {
      while (accept(set)) {
      }
    };
    accept("+-");
    std::string_view digits = "0123456789_";
    if (accept("0")) {
      if (accept("xX")) {
        digits = "0123456789abcdefABCDEF_";
      } else if (accept("oO")) {
        digits = "01234567_";
      } else if (accept("bB")) {
        digits = "01_";
      }
    }
    run(digits);
    if (accept(".")) run(digits);
    if (digits.size() == 11 && accept("eE")) {
      accept("+-");
      run("0123456789_");
    }
    if (digits.size() == 23 && accept("pP")) {
      accept("+-");
      run("0123456789_");
    }
    if (pos_ < in_.size()) {
      encoding::DecodedRune r = encoding::DecodeRune(in_.substr(pos_));
      if (IsAlnum(r.rune)) {
        pos_ += r.size;
        return Error("bad number syntax: " +
                         encoding::Quote(in_.substr(start, pos_ - start)),
                     start);
      }
    }
    Emit(Tok::kNumber, start, pos_);
    return true;
  }

  std::string_view in_;
  size_t pos_ = 0;
  size_t line_pos_ = 0;  // LineAt's last position and its line
  int line_ = 1;
  bool trim_next_ = false;
  std::vector<Token> toks_;
};

}  // namespace

std::vector<Token> Lex(std::string_view in) { return Lexer(in).Run(); }

}  // namespace vn::tmpl::internal
