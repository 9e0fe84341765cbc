#include "core/golang/scanner.h"

#include <fmt/format.h>

#include "core/encoding/unicode.h"
#include "core/encoding/utf8.h"
#include "core/golang/scanner_chars.h"
#include "core/paths/paths.h"

namespace vn::golang {
namespace {

using scanner_internal::IsDecimal;
using scanner_internal::IsHex;
using scanner_internal::Lower;
using scanner_internal::RuneDescription;
using scanner_internal::StripCR;

constexpr int32_t kEnd = -1;
constexpr int32_t kBOM = 0xFEFF;

bool IsLetterCh(int32_t ch) {
  if (ch < 0x80) {
    return ('a' <= (ch | 0x20) && (ch | 0x20) <= 'z') || ch == '_';
  }
  return encoding::IsLetter(static_cast<char32_t>(ch));
}

bool IsDigitCh(int32_t ch) {
  if (ch < 0x80) return '0' <= ch && ch <= '9';
  return encoding::IsDecimalDigit(static_cast<char32_t>(ch));
}

// Splits "text:123" into the offset just after the last ":" and the number;
// found is false without a ":" and ok is false when the text after it is not
// a number that fits.
struct TrailingDigits {
  bool found = false;
  size_t index = 0;
  int value = 0;
  bool ok = false;
};
TrailingDigits FindTrailingDigits(std::string_view text) {
  TrailingDigits r;
  size_t i = text.rfind(':');
  if (i == std::string_view::npos) return r;
  r.found = true;
  r.index = i + 1;
  std::string_view digits = text.substr(i + 1);
  if (digits.empty() || digits.size() > 10) return r;
  int64_t n = 0;
  for (char c : digits) {
    if (!IsDecimal(c)) return r;
    n = n * 10 + (c - '0');
  }
  if (n > 0x7fffffff) return r;
  r.value = static_cast<int>(n);
  r.ok = true;
  return r;
}

std::string JoinDir(std::string_view dir, std::string_view name) {
  if (dir.empty()) return paths::Clean(name);
  return paths::Clean(std::string(dir) + "/" + std::string(name));
}

}  // namespace

namespace scanner_internal {

std::string StripCR(std::string_view b, bool comment) {
  std::string out;
  out.reserve(b.size());
  for (size_t i = 0; i < b.size(); ++i) {
    // In a general comment, a "\r" directly before the closing "*/" stays
    // so that the comment keeps its terminator.
    if (b[i] != '\r' ||
        (comment && i + 3 == b.size() && b[i + 1] == '*' && b[i + 2] == '/')) {
      out.push_back(b[i]);
    }
  }
  return out;
}

}  // namespace scanner_internal

Scanner::Scanner(SourceFile* file, ErrorHandler on_error, bool scan_comments,
                 std::deque<std::string>* storage)
    : file_(file),
      on_error_(std::move(on_error)),
      scan_comments_(scan_comments),
      storage_(storage),
      src_(file->Content()) {
  size_t slash = file->Name().rfind('/');
  if (slash != std::string::npos) dir_ = file->Name().substr(0, slash);
  Next();
  if (ch_ == kBOM) Next();  // a byte-order mark at the start is ignored
}

void Scanner::Error(int offset, std::string message) {
  ++error_count_;
  if (on_error_) on_error_(offset, std::move(message));
}

std::string_view Scanner::Keep(std::string s) {
  storage_->push_back(std::move(s));
  return storage_->back();
}

void Scanner::Next() {
  if (read_offset_ >= static_cast<int>(src_.size())) {
    offset_ = static_cast<int>(src_.size());
    if (ch_ == '\n') {
      line_offset_ = offset_;
      file_->AddLine(offset_);
    }
    ch_ = kEnd;
    return;
  }
  offset_ = read_offset_;
  if (ch_ == '\n') {
    line_offset_ = offset_;
    file_->AddLine(offset_);
  }
  unsigned char c = static_cast<unsigned char>(src_[read_offset_]);
  if (c < 0x80) {
    ch_ = c;
    ++read_offset_;
    if (c == 0) Error(offset_, "illegal character NUL");
    return;
  }
  encoding::DecodedRune d = encoding::DecodeRune(src_.substr(read_offset_));
  ch_ = static_cast<int32_t>(d.rune);
  read_offset_ += d.size;
  if (d.rune == encoding::kRuneError && d.size == 1) {
    Error(offset_, "illegal UTF-8 encoding");
  } else if (ch_ == kBOM && offset_ > 0) {
    Error(offset_, "illegal byte order mark");
  }
}

int32_t Scanner::Peek() const {
  if (read_offset_ < static_cast<int>(src_.size())) {
    return static_cast<unsigned char>(src_[read_offset_]);
  }
  return kEnd;
}

void Scanner::SkipWhitespace() {
  while (ch_ == ' ' || ch_ == '\t' || (ch_ == '\n' && !insert_semi_) ||
         ch_ == '\r') {
    Next();
  }
}

std::string_view Scanner::ScanComment(int& next_offset) {
  // The opening "/" has been consumed; ch_ is the second "/" or "*".
  int offs = offset_ - 1;
  next_offset = -1;
  int num_cr = 0;
  bool terminated = false;
  if (ch_ == '/') {
    Next();
    while (ch_ != '\n' && ch_ >= 0) {
      if (ch_ == '\r') ++num_cr;
      Next();
    }
    next_offset = offset_;
    if (ch_ == '\n') ++next_offset;
    terminated = true;
  } else {
    Next();
    while (ch_ >= 0) {
      int32_t c = ch_;
      if (c == '\r') ++num_cr;
      Next();
      if (c == '*' && ch_ == '/') {
        Next();
        next_offset = offset_;
        terminated = true;
        break;
      }
    }
    if (!terminated) Error(offs, "comment not terminated");
  }
  std::string_view lit = src_.substr(offs, offset_ - offs);
  if (terminated && lit.size() > 2 && (lit[1] == '*' || offs == line_offset_) &&
      lit.substr(2).starts_with("line ")) {
    HandleLineDirective(next_offset, offs, lit);
  }
  if (num_cr > 0) {
    // A "//" comment ending in "\r\n" loses its "\r"; a general comment
    // loses every "\r".
    if (lit[1] == '/') {
      if (lit.back() == '\r') {
        lit.remove_suffix(1);
        --num_cr;
      }
      if (num_cr > 0) return Keep(StripCR(lit, false));
      return lit;
    }
    return Keep(StripCR(lit, true));
  }
  return lit;
}

void Scanner::HandleLineDirective(int next_offset, int offset,
                                  std::string_view text) {
  if (text[1] == '*') text.remove_suffix(2);
  text.remove_prefix(7);  // "//line " or "/*line "
  offset += 7;
  TrailingDigits last = FindTrailingDigits(text);
  if (!last.found) return;  // without ":line" this is no line directive
  if (!last.ok) {
    Error(offset + static_cast<int>(last.index),
          "invalid line number: " + std::string(text.substr(last.index)));
    return;
  }
  constexpr int kMaxLineCol = (1 << 30) - 1;
  int line = last.value;
  int col = 0;
  size_t line_index = last.index;
  std::string_view head = text.substr(0, last.index - 1);
  TrailingDigits prev = FindTrailingDigits(head);
  if (prev.found && prev.ok) {
    // name:line:col
    col = last.value;
    line = prev.value;
    if (col == 0 || col > kMaxLineCol) {
      Error(offset + static_cast<int>(last.index),
            "invalid column number: " + std::string(text.substr(last.index)));
      return;
    }
    line_index = prev.index;
    head = text.substr(0, prev.index - 1);
  }
  if (line == 0 || line > kMaxLineCol) {
    Error(offset + static_cast<int>(line_index),
          "invalid line number: " +
              std::string(
                  text.substr(line_index, (prev.found && prev.ok)
                                              ? last.index - 1 - line_index
                                              : std::string_view::npos)));
    return;
  }
  std::string filename(head);
  if (filename.empty() && prev.found && prev.ok) {
    // "//line :line:col" keeps the current file name.
    filename = file_->PositionOf(file_->PosAt(offset)).filename;
  } else if (!filename.empty()) {
    filename = filename.front() == '/' ? paths::Clean(filename)
                                       : JoinDir(dir_, filename);
  }
  file_->AddLineInfo(next_offset, std::move(filename), line, col);
}

bool Scanner::CommentEndsLine(size_t i) {
  // Looks ahead from the "/" at offset i without moving the scanner: whether
  // only comments and blanks stand between there and the end of the line.
  for (;;) {
    if (i + 1 >= src_.size() || src_[i] != '/') return false;
    if (src_[i + 1] == '/') return true;
    if (src_[i + 1] != '*') return false;
    size_t end = src_.find("*/", i + 2);
    if (end == std::string_view::npos) return true;
    if (src_.substr(i + 2, end - i - 2).find('\n') != std::string_view::npos) {
      return true;
    }
    i = end + 2;
    while (i < src_.size() &&
           (src_[i] == ' ' || src_[i] == '\t' || src_[i] == '\r')) {
      ++i;
    }
    if (i >= src_.size() || src_[i] == '\n') return true;
  }
}

std::string_view Scanner::ScanIdentifier() {
  int offs = offset_;
  // Fast path over ASCII letters and digits.
  size_t i = read_offset_;
  while (i < src_.size()) {
    unsigned char c = static_cast<unsigned char>(src_[i]);
    if (('a' <= (c | 0x20) && (c | 0x20) <= 'z') || c == '_' ||
        ('0' <= c && c <= '9')) {
      ++i;
      continue;
    }
    if (c >= 0x80) break;
    // The identifier ends at an ASCII byte that is not part of it.
    read_offset_ = static_cast<int>(i);
    offset_ = read_offset_ - 1;
    ch_ = static_cast<unsigned char>(src_[offset_]);
    Next();
    return src_.substr(offs, offset_ - offs);
  }
  read_offset_ = static_cast<int>(i);
  offset_ = read_offset_ - 1;
  ch_ = static_cast<unsigned char>(src_[offset_]);
  Next();
  while (IsLetterCh(ch_) || IsDigitCh(ch_)) Next();
  return src_.substr(offs, offset_ - offs);
}

TokenItem Scanner::Scan() {
  static constexpr std::string_view kNewline = "\n";
scan_again:
  SkipWhitespace();
  TokenItem item;
  item.pos = file_->PosAt(offset_);
  bool insert_semi = false;
  int32_t ch = ch_;
  if (IsLetterCh(ch)) {
    item.lit = ScanIdentifier();
    item.tok = item.lit.size() > 1 ? LookupKeyword(item.lit) : Token::kIdent;
    switch (item.tok) {
      case Token::kIdent:
      case Token::kBreak:
      case Token::kContinue:
      case Token::kFallthrough:
      case Token::kReturn:
        insert_semi = true;
        break;
      default:
        break;
    }
  } else if (IsDecimal(ch) || (ch == '.' && IsDecimal(Peek()))) {
    insert_semi = true;
    item.tok = ScanNumber(item.lit);
  } else {
    Next();  // always make progress
    switch (ch) {
      case kEnd:
        if (insert_semi_) {
          insert_semi_ = false;
          return {item.pos, Token::kSemicolon, kNewline};
        }
        item.tok = Token::kEOF;
        break;
      case '\n':
        // Only reached when a semicolon is due: SkipWhitespace stops here.
        insert_semi_ = false;
        return {item.pos, Token::kSemicolon, kNewline};
      case '"':
        insert_semi = true;
        item.tok = Token::kString;
        ScanString();
        item.lit = src_.substr(file_->Offset(item.pos),
                               offset_ - file_->Offset(item.pos));
        break;
      case '\'':
        insert_semi = true;
        item.tok = Token::kChar;
        ScanRune();
        item.lit = src_.substr(file_->Offset(item.pos),
                               offset_ - file_->Offset(item.pos));
        break;
      case '`':
        insert_semi = true;
        item.tok = Token::kString;
        item.lit = ScanRawString();
        break;
      case ':':
        if (ch_ == '=') {
          Next();
          item.tok = Token::kDefine;
        } else {
          item.tok = Token::kColon;
        }
        break;
      case '.':
        // Fractions like .5 were taken above.
        item.tok = Token::kPeriod;
        if (ch_ == '.' && Peek() == '.') {
          Next();
          Next();
          item.tok = Token::kEllipsis;
        }
        break;
      case ',':
        item.tok = Token::kComma;
        break;
      case ';':
        item.tok = Token::kSemicolon;
        item.lit = ";";
        break;
      case '(':
        item.tok = Token::kLparen;
        break;
      case ')':
        insert_semi = true;
        item.tok = Token::kRparen;
        break;
      case '[':
        item.tok = Token::kLbrack;
        break;
      case ']':
        insert_semi = true;
        item.tok = Token::kRbrack;
        break;
      case '{':
        item.tok = Token::kLbrace;
        break;
      case '}':
        insert_semi = true;
        item.tok = Token::kRbrace;
        break;
      case '+':
        if (ch_ == '=') {
          Next();
          item.tok = Token::kAddAssign;
        } else if (ch_ == '+') {
          Next();
          item.tok = Token::kInc;
          insert_semi = true;
        } else {
          item.tok = Token::kAdd;
        }
        break;
      case '-':
        if (ch_ == '=') {
          Next();
          item.tok = Token::kSubAssign;
        } else if (ch_ == '-') {
          Next();
          item.tok = Token::kDec;
          insert_semi = true;
        } else {
          item.tok = Token::kSub;
        }
        break;
      case '*':
        item.tok = Token::kMul;
        if (ch_ == '=') {
          Next();
          item.tok = Token::kMulAssign;
        }
        break;
      case '/':
        if (ch_ == '/' || ch_ == '*') {
          int start = file_->Offset(item.pos);
          if (insert_semi_ && CommentEndsLine(start)) {
            // The comment ends the line: the semicolon comes first and the
            // comment is scanned again on the next call.
            ch_ = '/';
            offset_ = start;
            read_offset_ = start + 1;
            insert_semi_ = false;
            return {item.pos, Token::kSemicolon, kNewline};
          }
          int next_offset = -1;
          std::string_view comment = ScanComment(next_offset);
          insert_semi_ = false;
          if (!scan_comments_) goto scan_again;
          item.tok = Token::kComment;
          item.lit = comment;
          return item;
        }
        item.tok = Token::kQuo;
        if (ch_ == '=') {
          Next();
          item.tok = Token::kQuoAssign;
        }
        break;
      case '%':
        item.tok = Token::kRem;
        if (ch_ == '=') {
          Next();
          item.tok = Token::kRemAssign;
        }
        break;
      case '^':
        item.tok = Token::kXor;
        if (ch_ == '=') {
          Next();
          item.tok = Token::kXorAssign;
        }
        break;
      case '<':
        if (ch_ == '-') {
          Next();
          item.tok = Token::kArrow;
        } else if (ch_ == '<') {
          Next();
          item.tok = Token::kShl;
          if (ch_ == '=') {
            Next();
            item.tok = Token::kShlAssign;
          }
        } else if (ch_ == '=') {
          Next();
          item.tok = Token::kLeq;
        } else {
          item.tok = Token::kLss;
        }
        break;
      case '>':
        if (ch_ == '>') {
          Next();
          item.tok = Token::kShr;
          if (ch_ == '=') {
            Next();
            item.tok = Token::kShrAssign;
          }
        } else if (ch_ == '=') {
          Next();
          item.tok = Token::kGeq;
        } else {
          item.tok = Token::kGtr;
        }
        break;
      case '=':
        item.tok = Token::kAssign;
        if (ch_ == '=') {
          Next();
          item.tok = Token::kEql;
        }
        break;
      case '!':
        item.tok = Token::kNot;
        if (ch_ == '=') {
          Next();
          item.tok = Token::kNeq;
        }
        break;
      case '&':
        if (ch_ == '^') {
          Next();
          item.tok = Token::kAndNot;
          if (ch_ == '=') {
            Next();
            item.tok = Token::kAndNotAssign;
          }
        } else if (ch_ == '=') {
          Next();
          item.tok = Token::kAndAssign;
        } else if (ch_ == '&') {
          Next();
          item.tok = Token::kLand;
        } else {
          item.tok = Token::kAnd;
        }
        break;
      case '|':
        if (ch_ == '=') {
          Next();
          item.tok = Token::kOrAssign;
        } else if (ch_ == '|') {
          Next();
          item.tok = Token::kLor;
        } else {
          item.tok = Token::kOr;
        }
        break;
      case '~':
        item.tok = Token::kTilde;
        break;
      default:
        // Next reported invalid encodings and byte-order marks already.
        if (ch != kBOM) {
          Error(file_->Offset(item.pos),
                "illegal character " + RuneDescription(ch));
        }
        insert_semi = insert_semi_;
        item.tok = Token::kIllegal;
        item.lit = src_.substr(file_->Offset(item.pos),
                               offset_ - file_->Offset(item.pos));
    }
  }
  insert_semi_ = insert_semi;
  return item;
}

}  // namespace vn::golang
