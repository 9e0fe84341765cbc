/*
 * Turns Go source text into tokens, one for each call of Scan. The methods share a cursor: ch_ is
 * the current character, offset_ its position and read_offset_ where the next one starts. A
 * scanning method leaves the cursor on the first character it did not use. insert_semi_ carries
 * over from one token to the next and says whether a line end must yield a semicolon. Comment text
 * is a slice of the source, or a string kept in the caller's storage once carriage returns were
 * removed. Errors go to a handler and scanning continues.
 */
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

// Negative, so it cannot be taken for a byte or a code point; loops test ch_ >= 0 for "more
// input".
constexpr int32_t kEnd = -1;
constexpr int32_t kBOM = 0xFEFF;

bool IsLetterCh(int32_t ch) {
  if (ch < 0x80) {
    // Setting bit 0x20 folds upper case onto lower: 'A' (0x41) becomes 0x61, while '@' (0x40)
    // becomes 0x60 and stays out of range. kEnd takes this branch too and fails both tests.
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
  // Ten digits at most keep n far inside int64_t, so the range test can wait until after the loop:
  // "2147483648" passes here and is turned down there. found and index are already set, which lets
  // the caller quote the bad text.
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
  // A scanned file whose name has no directory part leaves dir empty, and the name is then used
  // without a leading slash.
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

// file and storage are kept as pointers and must outlive the scanner. Tokens can hold views into
// the file's content or into storage, so both must outlive the tokens as well.
Scanner::Scanner(SourceFile* file, ErrorHandler on_error, bool scan_comments,
                 std::deque<std::string>* storage)
    : file_(file),
      on_error_(std::move(on_error)),
      scan_comments_(scan_comments),
      storage_(storage),
      src_(file->Content()) {
  size_t slash = file->Name().rfind('/');
  if (slash != std::string::npos) dir_ = file->Name().substr(0, slash);
  // Scan expects ch_ to be loaded already. An error in the first character can therefore reach the
  // handler before the constructor returns.
  Next();
  if (ch_ == kBOM) Next();  // a byte-order mark at the start is ignored
}

// Counts the error even when no handler is set, then returns, so the caller must still leave the
// cursor where scanning can go on.
void Scanner::Error(int offset, std::string message) {
  ++error_count_;
  if (on_error_) on_error_(offset, std::move(message));
}

std::string_view Scanner::Keep(std::string s) {
  // A std::deque does not move its elements on push_back, so views handed out earlier stay valid;
  // a vector could move the strings when it grows.
  storage_->push_back(std::move(s));
  return storage_->back();
}

// A line is registered when the cursor steps off its "\n", because offset_ is then the start of
// the next line: for "a\nb", leaving offset 1 registers 2.
void Scanner::NextSlow() {
  if (read_offset_ >= static_cast<int>(src_.size())) {
    offset_ = static_cast<int>(src_.size());
    if (ch_ == '\n') {
      line_offset_ = offset_;
      file_->AddLine(offset_);
    }
    // From now on ch_ is not "\n", so further calls at the end do not register the last line
    // again.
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
  // U+FFFD written out in the source has size 3 and is legal; only size 1 marks a byte that could
  // not be decoded. The cursor then moves on by that one byte.
  if (d.rune == encoding::kRuneError && d.size == 1) {
    Error(offset_, "illegal UTF-8 encoding");
  } else if (ch_ == kBOM && offset_ > 0) {
    Error(offset_, "illegal byte order mark");
  }
}

// Returns a raw byte, not a decoded character, which is enough for its uses here: the digit in
// ".5" and the last dot of "...".
int32_t Scanner::Peek() const {
  if (read_offset_ < static_cast<int>(src_.size())) {
    return static_cast<unsigned char>(src_[read_offset_]);
  }
  return kEnd;
}

void Scanner::SkipWhitespace() {
  // While a semicolon is due, "\n" is not skipped, so that Scan sees it and returns the semicolon.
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
      if (ch_ == '\r') {
        ++num_cr;
      } else if (ch_ > 0 && ch_ < 0x80) {
        // A run of plain ASCII: what Next would step over one at a time.
        size_t i = static_cast<size_t>(read_offset_);
        while (i < src_.size()) {
          const unsigned char c = static_cast<unsigned char>(src_[i]);
          if (c == '\n' || c == '\r' || c == 0 || c >= 0x80) break;
          ++i;
        }
        if (i > static_cast<size_t>(read_offset_)) {
          // Leaves the cursor on the last byte of the run, so that the Next below reads the byte
          // that stopped it. The run stops at "\r", which must be counted, at "\n", which ends the
          // comment, and at NUL and non-ASCII bytes, which need the checks in NextSlow.
          offset_ = static_cast<int>(i) - 1;
          read_offset_ = static_cast<int>(i);
          ch_ = static_cast<unsigned char>(src_[i - 1]);
        }
      }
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
  // Moves along with text, so that offset plus an index into text is a source offset in the error
  // reports.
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
    // A column of 0 is an error when written out, because col == 0 is also the value passed on
    // when no column was given.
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

// Expects ch_ to be a letter already and does not test it; the loop starts with the character
// after it.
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
    // A non-ASCII byte may belong to a letter or digit, so the rest is left to the decoding loop
    // at the end.
    if (c >= 0x80) break;
    // The identifier ends at an ASCII byte that is not part of it.
    read_offset_ = static_cast<int>(i);
    // Puts the cursor on the last byte before i, so that Next loads the one after the name: for
    // "ab+" at offset 0, i is 2, offset_ becomes 1 and Next lands on "+".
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

namespace {

constexpr std::string_view kNewline = "\n";

// Whether a line ending after the token ends the statement.
bool EndsStatement(Token tok) {
  switch (tok) {
    case Token::kIdent:
    case Token::kBreak:
    case Token::kContinue:
    case Token::kFallthrough:
    case Token::kReturn:
      return true;
    default:
      return false;
  }
}

}  // namespace

TokenItem Scanner::AutomaticSemicolon(Pos pos) {
  // Without this the next call would return the same semicolon again at the end of the input or
  // before a comment. The "\n" text tells this semicolon from a written ";".
  insert_semi_ = false;
  return {pos, Token::kSemicolon, kNewline};
}

// Like its two siblings, expects the first character of the operator to be consumed, with ch_ on
// the one after it.
Token Scanner::Switch2(Token plain, Token with_assign) {
  if (ch_ != '=') return plain;
  Next();
  return with_assign;
}

Token Scanner::Switch3(Token plain, Token with_assign, int32_t doubled,
                       Token twice) {
  if (ch_ == doubled) {
    Next();
    return twice;
  }
  return Switch2(plain, with_assign);
}

Token Scanner::Switch4(Token plain, Token with_assign, int32_t doubled,
                       Token twice, Token twice_with_assign) {
  // For "<<=" ch_ is the second "<"; it is consumed, the inner Switch2 finds "=" and returns
  // twice_with_assign. "<=" skips this and ends in the last Switch2.
  if (ch_ == doubled) {
    Next();
    return Switch2(twice, twice_with_assign);
  }
  return Switch2(plain, with_assign);
}

void Scanner::ScanQuoted(int32_t quote, TokenItem& item) {
  if (quote == '`') {
    item.tok = Token::kString;
    item.lit = ScanRawString();
    return;
  }
  if (quote == '"') {
    item.tok = Token::kString;
    ScanString();
  } else {
    item.tok = Token::kChar;
    ScanRune();
  }
  // item.pos was taken before the opening quote was consumed, so the text includes that quote.
  const int start = file_->Offset(item.pos);
  item.lit = src_.substr(start, offset_ - start);
}

// Returns true when item is ready to be returned by Scan, and false when the comment is to be
// skipped.
bool Scanner::ScanCommentItem(TokenItem& item) {
  const int start = file_->Offset(item.pos);
  if (insert_semi_ && CommentEndsLine(start)) {
    // The comment ends the line: the semicolon comes first and the comment
    // is scanned again on the next call.
    ch_ = '/';
    // Undoes the one Next that Scan made past the "/". No line break was crossed, so no line is
    // registered twice.
    offset_ = start;
    read_offset_ = start + 1;
    item = AutomaticSemicolon(item.pos);
    return true;
  }
  int next_offset = -1;
  std::string_view comment = ScanComment(next_offset);
  insert_semi_ = false;
  if (!scan_comments_) return false;
  item.tok = Token::kComment;
  item.lit = comment;
  return true;
}

// The result becomes the new insert_semi_: true for tokens after which a line end closes the
// statement. ch is consumed and ch_ is the character after it.
bool Scanner::ScanOperatorOrPunctuation(int32_t ch, TokenItem& item) {
  switch (ch) {
    case ':':
      item.tok = Switch2(Token::kColon, Token::kDefine);
      return false;
    case '.':
      // Fractions like .5 were taken as numbers.
      item.tok = Token::kPeriod;
      // Both further dots are checked before either is consumed, so that ".." stays two periods.
      if (ch_ == '.' && Peek() == '.') {
        Next();
        Next();
        item.tok = Token::kEllipsis;
      }
      return false;
    case ',':
      item.tok = Token::kComma;
      return false;
    case ';':
      item.tok = Token::kSemicolon;
      item.lit = ";";
      return false;
    case '(':
      item.tok = Token::kLparen;
      return false;
    case ')':
      item.tok = Token::kRparen;
      return true;
    case '[':
      item.tok = Token::kLbrack;
      return false;
    case ']':
      item.tok = Token::kRbrack;
      return true;
    case '{':
      item.tok = Token::kLbrace;
      return false;
    case '}':
      item.tok = Token::kRbrace;
      return true;
    case '+':
      item.tok = Switch3(Token::kAdd, Token::kAddAssign, '+', Token::kInc);
      return item.tok == Token::kInc;
    case '-':
      item.tok = Switch3(Token::kSub, Token::kSubAssign, '-', Token::kDec);
      return item.tok == Token::kDec;
    case '*':
      item.tok = Switch2(Token::kMul, Token::kMulAssign);
      return false;
    case '/':
      item.tok = Switch2(Token::kQuo, Token::kQuoAssign);
      return false;
    case '%':
      item.tok = Switch2(Token::kRem, Token::kRemAssign);
      return false;
    case '^':
      item.tok = Switch2(Token::kXor, Token::kXorAssign);
      return false;
    case '<':
      // Tested first because Switch4 knows only "=" and a doubled "<"; "&^" below is split off in
      // the same way.
      if (ch_ == '-') {
        Next();
        item.tok = Token::kArrow;
      } else {
        item.tok = Switch4(Token::kLss, Token::kLeq, '<', Token::kShl,
                           Token::kShlAssign);
      }
      return false;
    case '>':
      item.tok = Switch4(Token::kGtr, Token::kGeq, '>', Token::kShr,
                         Token::kShrAssign);
      return false;
    case '=':
      item.tok = Switch2(Token::kAssign, Token::kEql);
      return false;
    case '!':
      item.tok = Switch2(Token::kNot, Token::kNeq);
      return false;
    case '&':
      if (ch_ == '^') {
        Next();
        item.tok = Switch2(Token::kAndNot, Token::kAndNotAssign);
      } else {
        item.tok = Switch3(Token::kAnd, Token::kAndAssign, '&', Token::kLand);
      }
      return false;
    case '|':
      item.tok = Switch3(Token::kOr, Token::kOrAssign, '|', Token::kLor);
      return false;
    case '~':
      item.tok = Token::kTilde;
      return false;
    default:
      // Next reported invalid encodings and byte-order marks already.
      if (ch != kBOM) {
        Error(file_->Offset(item.pos),
              "illegal character " + RuneDescription(ch));
      }
      item.tok = Token::kIllegal;
      item.lit = src_.substr(file_->Offset(item.pos),
                             offset_ - file_->Offset(item.pos));
      // Keeps the answer of the token before: in "x #" the line end still closes the statement, as
      // it would after "x" alone.
      return insert_semi_;
  }
}

TokenItem Scanner::Scan() {
  for (;;) {
    SkipWhitespace();
    TokenItem item;
    item.pos = file_->PosAt(offset_);
    bool insert_semi = false;
    const int32_t ch = ch_;
    if (IsLetterCh(ch)) {
      item.lit = ScanIdentifier();
      // No Go keyword is a single letter, so the lookup is spared for those names.
      item.tok = item.lit.size() > 1 ? LookupKeyword(item.lit) : Token::kIdent;
      insert_semi = EndsStatement(item.tok);
    } else if (IsDecimal(ch) || (ch == '.' && IsDecimal(Peek()))) {
      insert_semi = true;
      item.tok = ScanNumber(item.lit);
    } else {
      Next();  // always make progress
      switch (ch) {
        case kEnd:
          // Source without a final line break still gets its last semicolon; the next call finds
          // insert_semi_ cleared and returns kEOF.
          if (insert_semi_) return AutomaticSemicolon(item.pos);
          item.tok = Token::kEOF;
          break;
        case '\n':
          // Only reached when a semicolon is due: SkipWhitespace stops here.
          return AutomaticSemicolon(item.pos);
        case '"':
        case '\'':
        case '`':
          insert_semi = true;
          ScanQuoted(ch, item);
          break;
        case '/':
          if (ch_ == '/' || ch_ == '*') {
            if (ScanCommentItem(item)) return item;
            continue;  // comments are skipped
          }
          [[fallthrough]];
        default:
          insert_semi = ScanOperatorOrPunctuation(ch, item);
      }
    }
    // Set only once the token is complete, because the helpers above still read the value left by
    // the token before. Automatic semicolons and comments return earlier and clear it themselves.
    insert_semi_ = insert_semi;
    return item;
  }
}

}  // namespace vn::golang
