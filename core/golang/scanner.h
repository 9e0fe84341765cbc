// The Go scanner: turns the bytes of one source file into tokens, inserting
// the semicolons that ends of lines imply, recording line starts and line
// directives in the SourceFile, and reporting lexical errors in the words
// Go's own tools use ("string literal not terminated").
#ifndef VN_CORE_GOLANG_SCANNER_H_
#define VN_CORE_GOLANG_SCANNER_H_

#include <deque>
#include <functional>
#include <string>
#include <string_view>

#include "core/golang/source.h"
#include "core/golang/token.h"

namespace vn::golang {

struct TokenItem {
  Pos pos = kNoPos;
  Token tok = Token::kEOF;
  // The literal text of identifiers, literals and comments; ";" or "\n" for
  // an explicit or an inserted semicolon; empty otherwise.
  std::string_view lit;
};

class Scanner {
 public:
  using ErrorHandler = std::function<void(int offset, std::string message)>;

  // The file must outlive the scanner and the literals it hands out; texts
  // the scanner has to rewrite (carriage returns removed from raw strings and
  // comments) are kept in `storage`.
  Scanner(SourceFile* file, ErrorHandler on_error, bool scan_comments,
          std::deque<std::string>* storage);

  TokenItem Scan();
  int ErrorCount() const { return error_count_; }

 private:
  void Error(int offset, std::string message);
  // Advances over one character; reports invalid UTF-8 and misplaced
  // byte-order marks. Inline for the common step, an ASCII character other
  // than NUL after one that ends no line.
  void Next() {
    if (read_offset_ < static_cast<int>(src_.size()) && ch_ != '\n') {
      const unsigned char c = static_cast<unsigned char>(src_[read_offset_]);
      if (c != 0 && c < 0x80) {
        offset_ = read_offset_++;
        ch_ = c;
        return;
      }
    }
    NextSlow();
  }
  void NextSlow();
  int32_t Peek() const;
  void SkipWhitespace();
  std::string_view ScanComment(int& next_offset);
  bool CommentEndsLine(size_t i);
  void HandleLineDirective(int next_offset, int offset, std::string_view text);
  std::string_view ScanIdentifier();
  Token ScanNumber(std::string_view& lit);
  int ScanDigits(int base, int& invalid);
  bool ScanEscape(int32_t quote);
  void ScanRune();
  void ScanString();
  std::string_view ScanRawString();
  // The string, raw string or rune literal opened by quote, just read.
  void ScanQuoted(int32_t quote, TokenItem& item);
  // The comment starting at item.pos, or the semicolon that ends the line
  // before it; false when comments are skipped and nothing is due.
  bool ScanCommentItem(TokenItem& item);
  // The operator or punctuation opened by ch, just read; whether a line
  // ending after it ends the statement.
  bool ScanOperatorOrPunctuation(int32_t ch, TokenItem& item);
  // The semicolon a line ending (or the end of the file) stands for.
  TokenItem AutomaticSemicolon(Pos pos);
  // The operator when the next character is not '=', else its assigning
  // form; Switch3 and Switch4 also take a doubled first character (++, <<,
  // <<=).
  Token Switch2(Token plain, Token with_assign);
  Token Switch3(Token plain, Token with_assign, int32_t doubled, Token twice);
  Token Switch4(Token plain, Token with_assign, int32_t doubled, Token twice,
                Token twice_with_assign);
  std::string_view Keep(std::string s);

  SourceFile* file_;
  ErrorHandler on_error_;
  bool scan_comments_;
  std::deque<std::string>* storage_;
  std::string_view src_;
  std::string dir_;

  int32_t ch_ = ' ';     // current character, -1 at the end
  int offset_ = 0;       // offset of ch_
  int read_offset_ = 0;  // offset after ch_
  int line_offset_ = 0;  // offset of the current line
  bool insert_semi_ = false;
  int error_count_ = 0;
};

}  // namespace vn::golang

#endif  // VN_CORE_GOLANG_SCANNER_H_
