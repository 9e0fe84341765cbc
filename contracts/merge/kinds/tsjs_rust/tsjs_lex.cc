// The TypeScript/JavaScript lexer: one forward pass that balances
// delimiters, tells a regular expression from a division by the token
// before it, follows template substitutions, and steps over JSX elements
// in .tsx and .jsx files. It is a tokenizer, not a parser; any text it
// cannot read with certainty is refused.
#include <algorithm>
#include <array>

#include "contracts/merge/kinds/tsjs_rust/tsjs.h"
#include "core/encoding/unicode.h"
#include "core/encoding/utf8.h"

namespace vn::merge::tsjs {
namespace {

bool IdentStartByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
         c == '$';
}
bool IdentPartByte(unsigned char c) {
  return IdentStartByte(c) || (c >= '0' && c <= '9');
}
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool IsHex(unsigned char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Takes the undecoded rest of the source because one byte cannot settle a multi-byte letter.
// Malformed UTF-8 decodes to kRuneError and answers false, so NextToken does not begin an
// identifier there.
bool IdentStartRune(std::string_view rest) {
  encoding::DecodedRune d = encoding::DecodeRune(rest);
  if (d.rune == encoding::kRuneError) return false;
  return encoding::IsLetter(d.rune) || d.rune == '_' || d.rune == '$';
}

// One entry of the mode stack. For kTemplate and kJSXExpr, brace holds the depth before the
// opening brace was counted, which is how CloseBrace recognises the "}" that ends the entry.
// kJSXChildren entries store 0 there and use tag instead, a view into the source that the closing
// tag must equal; a fragment has the empty tag.
enum class Mode : uint8_t { kTemplate, kJSXChildren, kJSXExpr };
struct LexMode {
  Mode kind;
  int brace;
  std::string_view tag;
};

constexpr std::array<std::string_view, 33> kPuncts = {
    ">>>=", "===", "!==", ">>>", "<<=", ">>=", "**=", "&&=", "||=",
    "?\?=",  "...", "=>",  "?.",  "??",  "&&",  "||",  "==",  "!=",
    "<=",   ">=",  "++",  "--",  "<<",  ">>",  "**",  "+=",  "-=",
    "*=",   "/=",  "%=",  "&=",  "|=",  "^="};

// The length of the operator at the start of rest: the longest of kPuncts
// that matches, else 1.
size_t PunctLength(std::string_view rest) {
  // Bytes that begin no entry of kPuncts leave here without a table search. A new operator with a
  // new first byte needs a case here too, or it would be cut into single characters. The caller
  // must pass a non-empty view, since rest[0] is read unchecked.
  switch (rest[0]) {
    case '>': case '<': case '=': case '!': case '*': case '&': case '|':
    case '?': case '.': case '+': case '-': case '/': case '%': case '^':
      break;
    default:
      return 1;
  }
  for (std::string_view p : kPuncts) {
    if (rest.size() >= p.size() && rest[0] == p[0] && rest.starts_with(p)) {
      return p.size();
    }
  }
  return 1;
}

// Whether an identifier ends a construct after which "/" starts a regular
// expression (and "<" may open JSX): do, in, of, new, case, else, void,
// await, throw, yield, delete, export, return, typeof, default, instanceof.
bool ExprKeyword(std::string_view w) {
  // Switching on the length first means a word is compared with at most four candidates, and
  // ordinary names of other lengths with none.
  switch (w.size()) {
    case 2:
      return w == "do" || w == "in" || w == "of";
    case 3:
      return w == "new";
    case 4:
      return w == "case" || w == "else" || w == "void";
    case 5:
      return w == "await" || w == "throw" || w == "yield";
    case 6:
      return w == "delete" || w == "export" || w == "return" || w == "typeof";
    case 7:
      return w == "default";
    case 10:
      return w == "instanceof";
    default:
      return false;
  }
}

// Holds the state of one pass. The token list, the depth counters and the mode stack move
// together: an opening delimiter is emitted before its counter rises and a closing one after it
// falls, so both ends of a pair carry the outer depth. In "{ a }" at top level the braces have
// brace 0 and "a" has brace 1. The literal search in tsjs_literal.cc pairs braces by this rule.
class Lexer {
 public:
  Lexer(std::string_view src, bool jsx)
      : src_(src),
        jsx_(jsx),
        // Abandoned JSX attempts rewind; their total is bounded so that no
        // text makes the lexer quadratic.
        rewind_budget_(8 * src.size() + 4096) {}

  // Good for a single call, since the result is moved out of out_. The loop ends because a
  // successful step moves pos_ forward.
  std::optional<Lexed> Run() {
    out_.toks.reserve(src_.size() / 5);
    if (src_.starts_with("#!")) {
      size_t nl = src_.find('\n');
      int end = nl == std::string_view::npos ? static_cast<int>(src_.size())
                                             : static_cast<int>(nl);
      out_.comments.push_back({0, end, 1, 1, true});
      if (nl == std::string_view::npos) return std::move(out_);
      pos_ = nl + 1;
      line_ = 2;
    }
    while (pos_ < src_.size()) {
      if (failed_) return std::nullopt;
      // Text between JSX tags follows other rules than code, so the top of the mode stack picks
      // the reader for each step.
      bool ok = !modes_.empty() && modes_.back().kind == Mode::kJSXChildren
                    ? JSXChild()
                    : NextToken();
      if (!ok) return std::nullopt;
    }
    // Reaching the end is not enough: an open bracket, template substitution or JSX element also
    // refuses the source. The closing cases reject a surplus closer, so a counter that is non-zero
    // here means something was left open.
    if (failed_ || brace_ != 0 || paren_ != 0 || bracket_ != 0 ||
        !modes_.empty()) {
      return std::nullopt;
    }
    return std::move(out_);
  }

 private:
  // The flag outlives the return value. TryJSXOpeningTag answers false both for "this is not JSX"
  // and for a real failure, and its callers read failed_ to tell the two apart.
  bool Fail() {
    failed_ = true;
    return false;
  }
  bool At(size_t p, char c) const { return p < src_.size() && src_[p] == c; }
  // Yields 0 past the end, so lookahead such as the byte after a final "." needs no bounds check
  // of its own.
  unsigned char Byte(size_t p) const {
    return p < src_.size() ? static_cast<unsigned char>(src_[p]) : 0;
  }

  // Callers must have settled line_ and the depth counters first, as they are copied into the
  // token. line is where the token began and line_ where it ended, which differ for a template or
  // continued string. Clearing saw_newline_ makes the next token's nl flag describe just the gap
  // before it.
  void Emit(Tok kind, size_t start, size_t end, int line, char quote) {
    Token t;
    t.kind = kind;
    t.text = src_.substr(start, end - start);
    t.start = static_cast<int>(start);
    t.end = static_cast<int>(end);
    t.line = line;
    t.end_line = line_;
    t.nl = saw_newline_;
    t.brace = brace_;
    t.paren = paren_;
    t.bracket = bracket_;
    t.quote = quote;
    out_.toks.push_back(t);
    saw_newline_ = false;
  }

  // The kMaxNesting limit also bounds recursion: TryJSXOpeningTag and BraceExpr call back into the
  // token readers, and each nested BraceExpr keeps one entry on this stack.
  bool PushMode(Mode kind, int brace, std::string_view tag) {
    if (modes_.size() >= static_cast<size_t>(kMaxNesting)) return Fail();
    modes_.push_back({kind, brace, tag});
    return true;
  }

  // Skips white space and comments, recording the comments apart from the tokens. A line comment
  // stops before its newline, which the next round then counts. Reaching the end of the source is
  // a success; an unclosed block comment is a failure.
  bool SkipSpace() {
    while (pos_ < src_.size()) {
      char c = src_[pos_];
      if (c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r') {
        ++pos_;
      } else if (c == '\n') {
        ++pos_;
        ++line_;
        saw_newline_ = true;
      } else if (c == '/' && At(pos_ + 1, '/')) {
        size_t e = src_.find('\n', pos_);
        if (e == std::string_view::npos) e = src_.size();
        out_.comments.push_back({static_cast<int>(pos_), static_cast<int>(e),
                                 line_, line_, true});
        pos_ = e;
      } else if (c == '/' && At(pos_ + 1, '*')) {
        size_t e = src_.find("*/", pos_ + 2);
        if (e == std::string_view::npos) return Fail();
        int start_line = line_;
        int lines = static_cast<int>(
            std::count(src_.begin() + static_cast<long>(pos_),
                       src_.begin() + static_cast<long>(e), '\n'));
        // A block comment spanning lines counts as a line break before the next token, just as a
        // bare newline does.
        if (lines > 0) saw_newline_ = true;
        line_ += lines;
        out_.comments.push_back({static_cast<int>(pos_),
                                 static_cast<int>(e + 2), start_line, line_,
                                 false});
        pos_ = e + 2;
      } else {
        break;
      }
    }
    return true;
  }

  // Decides by the previous token whether a value may begin here, which settles "/" as regex or
  // division and "<" as JSX or comparison. After "=" or "(" a value may begin; after a name,
  // number, string or finished JSX element it may not. It must be asked before the current token
  // is emitted.
  bool CanStartExpr() const {
    if (out_.toks.empty()) return true;
    const Token& p = out_.toks.back();
    switch (p.kind) {
      case Tok::kIdent:
        return ExprKeyword(p.text);
      case Tok::kTemplateHead:
      case Tok::kTemplateMiddle:
        return true;
      case Tok::kPunct:
        // The ")" of an if, while, for or with head carries quote 1. So in "if (x) /a/.test(y)"
        // the slash starts a regex, while in "(x) / y" it divides.
        if (p.text == ")") return p.quote == 1;
        if (p.text == "]") return false;
        // A brace that opened where a value could start is taken as a finished value, so "/" after
        // it divides. After other braces the line break decides: a "/" or "<" on a later line
        // starts a new expression, on the same line it does not.
        if (p.text == "}") return p.quote == 1 ? false : saw_newline_;
        if (p.text.size() == 1) return true;
        return p.text != "++" && p.text != "--";
      default:
        return false;
    }
  }

  // Reads one token after skipping space. The order of tests matters: JSX and regex come before
  // the operator table, which would otherwise take "<" and "/", and the number test precedes it so
  // that ".5" is not split at the dot. Reaching the end after trailing space is a success without
  // a token.
  bool NextToken() {
    if (!SkipSpace()) return false;
    if (pos_ >= src_.size()) return true;
    unsigned char c = Byte(pos_);
    if (c == '\'' || c == '"') return String(static_cast<char>(c));
    if (c == '`') return Template(false);
    // A false answer without failed_ has restored the state, and "<" then falls through to be read
    // as an operator.
    if (c == '<' && jsx_ && CanStartExpr()) {
      if (TryJSXOpeningTag()) return true;
      if (failed_) return false;
    }
    if (c == '/' && CanStartExpr()) {
      // There is no fallback to division: where a value must start, a "/" that does not form a
      // complete regex on its line refuses the source.
      if (!Regex()) return Fail();
      return true;
    }
    if (IsDigit(c) || (c == '.' && IsDigit(Byte(pos_ + 1)))) {
      Number();
      return true;
    }
    if (IdentStartByte(c) || (c >= 0x80 && IdentStartRune(src_.substr(pos_)))) {
      Ident();
      return true;
    }
    switch (c) {
      case '(': {
        // The word before "(" has to be remembered until its partner is found, so paren_control_
        // gets one entry for each open parenthesis. For "while (f(x))" it holds true, false; the
        // inner ")" pops false and the outer one true.
        bool control = false;
        if (!out_.toks.empty() && out_.toks.back().kind == Tok::kIdent) {
          std::string_view w = out_.toks.back().text;
          control = w == "if" || w == "while" || w == "for" || w == "with";
        }
        Emit(Tok::kPunct, pos_, pos_ + 1, line_, 0);
        ++pos_;
        paren_control_.push_back(control);
        ++paren_;
        return true;
      }
      case ')': {
        if (paren_ == 0) return Fail();
        bool control = false;
        if (!paren_control_.empty()) {
          control = paren_control_.back();
          paren_control_.pop_back();
        }
        --paren_;
        // Punctuation has no quote character, so its quote field is free to carry a flag: 1 here
        // marks the end of a control head, and in CloseBrace the end of a brace that opened where
        // a value could start.
        Emit(Tok::kPunct, pos_, pos_ + 1, line_, control ? 1 : 0);
        ++pos_;
        return true;
      }
      case '[':
        Emit(Tok::kPunct, pos_, pos_ + 1, line_, 0);
        ++pos_;
        ++bracket_;
        return true;
      case ']':
        if (bracket_ == 0) return Fail();
        --bracket_;
        Emit(Tok::kPunct, pos_, pos_ + 1, line_, 0);
        ++pos_;
        return true;
      case '{': {
        // Asked before Emit, because afterwards the last token would be this very "{", and the
        // answer would be true for every brace.
        bool expr = CanStartExpr();
        Emit(Tok::kPunct, pos_, pos_ + 1, line_, 0);
        ++pos_;
        brace_is_expr_.push_back(expr);
        ++brace_;
        return true;
      }
      case '}':
        return CloseBrace();
      default:
        break;
    }
    size_t len = PunctLength(src_.substr(pos_));
    Emit(Tok::kPunct, pos_, pos_ + len, line_, 0);
    pos_ += len;
    return true;
  }

  // The "}" may end a template substitution, a JSX expression or a plain brace. In "`${ {a: 1} }`"
  // the substitution stores depth 0 and runs at depth 1; the inner "}" is met at depth 2, and 2 -
  // 1 is not 0, so it is plain. The last one is met at depth 1, matches, and resumes the template
  // text.
  bool CloseBrace() {
    if (!modes_.empty() && modes_.back().brace == brace_ - 1) {
      if (modes_.back().kind == Mode::kTemplate) {
        modes_.pop_back();
        --brace_;
        return Template(true);
      }
      if (modes_.back().kind == Mode::kJSXExpr) {
        modes_.pop_back();
        --brace_;
        Emit(Tok::kPunct, pos_, pos_ + 1, line_, 0);
        ++pos_;
        return true;
      }
    }
    if (brace_ == 0) return Fail();
    bool expr = false;
    if (!brace_is_expr_.empty()) {
      expr = brace_is_expr_.back();
      brace_is_expr_.pop_back();
    }
    --brace_;
    Emit(Tok::kPunct, pos_, pos_ + 1, line_, expr ? 1 : 0);
    ++pos_;
    return true;
  }

  // An unescaped newline before the closing quote refuses the source. A backslash before a newline
  // continues the string, so line_ rises while the token keeps its first line.
  bool String(char q) {
    size_t start = pos_;
    int line = line_;
    size_t p = pos_ + 1;
    while (true) {
      if (p >= src_.size()) return Fail();
      char c = src_[p];
      if (c == q) break;
      if (c == '\n') return Fail();
      if (c == '\\') {
        if (p + 1 >= src_.size()) return Fail();
        char n = src_[p + 1];
        if (n == '\n') {
          ++line_;
        } else if (n == '\r' && At(p + 2, '\n')) {
          ++line_;
          ++p;
        }
        p += 2;
        continue;
      }
      ++p;
    }
    pos_ = p + 1;
    Emit(Tok::kString, start, pos_, line, q);
    return true;
  }

  // Reads from a backtick, or when continuing from the "}" that ended a substitution; both are one
  // byte, so scanning starts at pos_ + 1 either way. "`a${b}c`" becomes the head "`a${", the
  // identifier b and the tail "}c`".
  bool Template(bool continuing) {
    size_t start = pos_;
    int line = line_;
    size_t p = pos_ + 1;
    while (true) {
      if (p >= src_.size()) return Fail();
      char c = src_[p];
      if (c == '\\') {
        if (p + 1 >= src_.size()) return Fail();
        if (src_[p + 1] == '\n') ++line_;
        p += 2;
        continue;
      }
      if (c == '\n') ++line_;
      if (c == '`') {
        pos_ = p + 1;
        Emit(continuing ? Tok::kTemplateTail : Tok::kTemplate, start, pos_,
             line, '`');
        return true;
      }
      if (c == '$' && At(p + 1, '{')) {
        pos_ = p + 2;
        Emit(continuing ? Tok::kTemplateMiddle : Tok::kTemplateHead, start,
             pos_, line, '`');
        // The depth is stored before it is raised, which is the value CloseBrace compares with
        // brace_ - 1.
        if (!PushMode(Mode::kTemplate, brace_, {})) return false;
        ++brace_;
        return true;
      }
      ++p;
    }
  }

  // A "/" inside a character class does not end the expression, so "/[/]/g" is one token, flags
  // included. Failure leaves pos_ untouched and sets no flag; NextToken does that.
  bool Regex() {
    size_t start = pos_;
    size_t p = pos_ + 1;
    bool in_class = false;
    while (true) {
      if (p >= src_.size()) return false;
      char c = src_[p];
      if (c == '\n' || c == '\r') return false;
      if (c == '\\') {
        if (p + 1 >= src_.size() || src_[p + 1] == '\n' || src_[p + 1] == '\r')
          return false;
        p += 2;
        continue;
      }
      if (c == '[') {
        in_class = true;
      } else if (c == ']') {
        in_class = false;
      } else if (c == '/' && !in_class) {
        ++p;
        break;
      }
      ++p;
    }
    while (p < src_.size() && std::isalpha(static_cast<unsigned char>(src_[p])))
      ++p;
    pos_ = p;
    Emit(Tok::kRegex, start, p, line_, 0);
    return true;
  }

  // Covers forms such as 0xFF, 1_000, .5, 1.5e-3 and 10n. One dot at most is taken, so
  // "1..toFixed" gives "1." and leaves ".toFixed" to the next tokens.
  void Number() {
    size_t start = pos_;
    size_t p = pos_;
    auto digits = [&] {
      while (p < src_.size() && (IsDigit(Byte(p)) || src_[p] == '_')) ++p;
    };
    char x = static_cast<char>(Byte(p + 1));
    if (src_[p] == '0' && (x == 'x' || x == 'X' || x == 'o' || x == 'O' ||
                           x == 'b' || x == 'B')) {
      p += 2;
      while (p < src_.size() && (IsHex(Byte(p)) || src_[p] == '_')) ++p;
    } else {
      digits();
      if (At(p, '.')) {
        ++p;
        digits();
      }
      if (At(p, 'e') || At(p, 'E')) {
        ++p;
        if (At(p, '+') || At(p, '-')) ++p;
        digits();
      }
    }
    if (At(p, 'n')) ++p;
    pos_ = p;
    Emit(Tok::kNumber, start, p, line_, 0);
  }

  // ASCII bytes are tested directly and other runes decoded. Non-ASCII decimal digits may continue
  // a name, though IdentStartRune does not let them begin one.
  void Ident() {
    size_t start = pos_;
    size_t p = pos_;
    while (p < src_.size()) {
      unsigned char c = Byte(p);
      if (c < 0x80) {
        if (!IdentPartByte(c)) break;
        ++p;
        continue;
      }
      encoding::DecodedRune d = encoding::DecodeRune(src_.substr(p));
      if (d.rune == encoding::kRuneError) break;
      if (!encoding::IsLetter(d.rune) && !encoding::IsDecimalDigit(d.rune))
        break;
      p += static_cast<size_t>(d.size);
    }
    // Guarantees progress, without which Run would loop on the same byte.
    if (p == start) p = start + 1;  // a lone letter byte sequence
    pos_ = p;
    Emit(Tok::kIdent, start, p, line_, 0);
  }

  // ---- JSX ----

  struct Snapshot {
    // What an abandoned JSX attempt must undo. Vectors are recorded by size, since an attempt
    // appends to them. failed_ is left out on purpose of the rules above: a hard failure inside
    // the attempt stays in force after the rewind.
    size_t pos;
    int line;
    bool saw_newline;
    size_t toks, comments, modes, paren_control, brace_is_expr;
    int brace, paren, bracket;
  };
  Snapshot Save() const {
    return {pos_,
            line_,
            saw_newline_,
            out_.toks.size(),
            out_.comments.size(),
            modes_.size(),
            paren_control_.size(),
            brace_is_expr_.size(),
            brace_,
            paren_,
            bracket_};
  }
  // Returns false so that callers can write "return Abandon(snap)". The distance is measured
  // before pos_ is reset. For a source of 1000 bytes the budget is 12096 bytes of rescanning; an
  // attempt that exceeds what remains refuses the source.
  bool Abandon(const Snapshot& s) {
    size_t scanned = pos_ > s.pos ? pos_ - s.pos : 0;
    if (scanned > rewind_budget_) {
      Fail();
    } else {
      rewind_budget_ -= scanned;
    }
    pos_ = s.pos;
    line_ = s.line;
    saw_newline_ = s.saw_newline;
    out_.toks.resize(s.toks);
    out_.comments.resize(s.comments);
    modes_.resize(s.modes);
    paren_control_.resize(s.paren_control);
    brace_is_expr_.resize(s.brace_is_expr);
    brace_ = s.brace;
    paren_ = s.paren;
    bracket_ = s.bracket;
    return false;
  }

  // Dots are allowed for tag names such as "Foo.Bar" but not for attribute names. "-" and ":" are
  // accepted in both, as in "data-id" and "xlink:href".
  size_t TagNameEnd(size_t p, bool dots) const {
    while (p < src_.size()) {
      unsigned char c = Byte(p);
      if (IdentPartByte(c) || c == '-' || c == ':' || (dots && c == '.')) {
        ++p;
      } else {
        break;
      }
    }
    return p;
  }

  // Steps over type arguments on a tag, as in "<List<Item> rows={r}/>", with pos_ at the inner
  // "<". It works on bytes, so the ">>" ending "<Map<K, V>>" closes two levels. It restores
  // nothing on failure; the caller abandons the attempt.
  bool SkipBalancedAngles() {
    int count = 0;
    while (pos_ < src_.size()) {
      char c = src_[pos_];
      if (c == '<') {
        ++count;
      } else if (c == '>' && pos_ > 0 && src_[pos_ - 1] == '=') {
        // an arrow inside the type
      } else if (c == '>') {
        if (count == 1) {
          ++pos_;
          return true;
        }
        --count;
      } else if (c == '\'' || c == '"') {
        size_t p = pos_ + 1;
        while (p < src_.size() && src_[p] != c) {
          if (src_[p] == '\n') return false;
          p += src_[p] == '\\' ? 2 : 1;
        }
        if (p >= src_.size()) return false;
        pos_ = p;
      } else if (c == '\n') {
        ++line_;
      }
      ++pos_;
    }
    return false;
  }

  // Consumes a JSX opening or self-closing tag at "<", or restores the
  // state and answers false.
  bool TryJSXOpeningTag() {
    Snapshot snap = Save();
    size_t lt = pos_;
    int lt_line = line_;
    if (pos_ + 1 >= src_.size()) return Abandon(snap);
    unsigned char n = Byte(pos_ + 1);
    // "<>" opens a fragment, whose empty tag is matched by "</>" in JSXChild.
    if (n == '>') {
      pos_ += 2;
      if (!PushMode(Mode::kJSXChildren, 0, {})) return false;
      return true;
    }
    if (!IdentStartByte(n)) return Abandon(snap);
    size_t name_end = TagNameEnd(pos_ + 2, true);
    std::string_view name = src_.substr(pos_ + 1, name_end - pos_ - 1);
    pos_ = name_end;
    if (At(pos_, '<') && !SkipBalancedAngles()) return Abandon(snap);
    if (!SkipSpace()) return Abandon(snap);
    // "<T,>(x: T) => x" is a generic arrow function, which the comma gives away.
    if (At(pos_, ',')) return Abandon(snap);
    // "<T extends U>" opens type parameters, yet "extends" may also be an attribute or the start
    // of a longer attribute name. It counts as an attribute if a name character follows, or "="
    // after optional blanks. In "<T extends U>" the blank is skipped, "U" is found, and the
    // attempt is abandoned.
    if (src_.substr(pos_).starts_with("extends")) {
      size_t after = pos_ + 7;
      bool attr = false;
      if (after >= src_.size() || IdentPartByte(Byte(after))) {
        attr = true;
      } else {
        size_t q = after;
        while (q < src_.size() && (src_[q] == ' ' || src_[q] == '\t')) ++q;
        attr = At(q, '=');
      }
      if (!attr) return Abandon(snap);
    }
    while (true) {
      if (failed_) return false;
      if (pos_ >= src_.size()) return Abandon(snap);
      if (!SkipSpace() || pos_ >= src_.size()) return Abandon(snap);
      unsigned char c = Byte(pos_);
      if (c == '/' && At(pos_ + 1, '>')) {
        pos_ += 2;
        // Attributes and spaces inside the tag have changed the flag, but the token must tell
        // whether a newline came before its "<". Tokens from attribute braces are already in the
        // list, so this token follows them although it starts earlier.
        saw_newline_ = snap.saw_newline;
        Emit(Tok::kJSX, lt, pos_, lt_line, 0);
        return true;
      }
      if (c == '>') {
        ++pos_;
        return PushMode(Mode::kJSXChildren, 0, name);
      }
      if (c == '{') {
        // False without failed_ means the source ended inside the braces, in which case the "<"
        // may still be an operator.
        if (!BraceExpr()) return failed_ ? false : Abandon(snap);
        continue;
      }
      if (IdentStartByte(c)) {
        pos_ = TagNameEnd(pos_ + 1, false);
        if (!SkipSpace()) return Abandon(snap);
        if (!At(pos_, '=')) continue;
        ++pos_;
        if (!SkipSpace()) return Abandon(snap);
        unsigned char v = Byte(pos_);
        if (v == '"' || v == '\'') {
          // JSX attribute strings have no backslash escapes and may span lines, so the next equal
          // quote ends the value and its newlines are counted here.
          size_t e = src_.find(static_cast<char>(v), pos_ + 1);
          if (e == std::string_view::npos) return Abandon(snap);
          line_ += static_cast<int>(
              std::count(src_.begin() + static_cast<long>(pos_),
                         src_.begin() + static_cast<long>(e), '\n'));
          pos_ = e + 1;
          continue;
        }
        if (v == '{') {
          if (!BraceExpr()) return failed_ ? false : Abandon(snap);
          continue;
        }
        return Abandon(snap);
      }
      return Abandon(snap);
    }
  }

  // Runs the normal readers until the mode pushed here has been popped, so strings, templates and
  // nested JSX inside the braces are handled as elsewhere. Returning to the starting stack size is
  // the sign that the matching "}" was reached.
  bool BraceExpr() {
    Emit(Tok::kPunct, pos_, pos_ + 1, line_, 0);
    ++pos_;
    size_t depth = modes_.size();
    if (!PushMode(Mode::kJSXExpr, brace_, {})) return false;
    ++brace_;
    while (pos_ < src_.size() && modes_.size() > depth) {
      bool ok = modes_.back().kind == Mode::kJSXChildren ? JSXChild()
                                                         : NextToken();
      if (!ok) return false;
    }
    return modes_.size() <= depth && !failed_;
  }

  // Handles raw text up to the next brace, tag or closing tag. Text itself yields no tokens, so a
  // change to it cannot be seen by comparing token lists.
  bool JSXChild() {
    while (pos_ < src_.size()) {
      char c = src_[pos_];
      if (c == '\n') {
        ++line_;
        ++pos_;
        continue;
      }
      if (c == '{') {
        Emit(Tok::kPunct, pos_, pos_ + 1, line_, 0);
        ++pos_;
        if (!PushMode(Mode::kJSXExpr, brace_, {})) return false;
        ++brace_;
        return true;
      }
      if (c == '<' && At(pos_ + 1, '/')) {
        size_t lt = pos_;
        int lt_line = line_;
        size_t p = pos_ + 2;
        auto skip = [&] {
          while (p < src_.size() && (src_[p] == ' ' || src_[p] == '\t' ||
                                     src_[p] == '\r' || src_[p] == '\n')) {
            if (src_[p] == '\n') ++line_;
            ++p;
          }
        };
        skip();
        size_t ne = TagNameEnd(p, true);
        std::string_view name = src_.substr(p, ne - p);
        p = ne;
        skip();
        // Elements close strictly in order: "<a><b></a>" is refused because the innermost tag is
        // "b".
        if (!At(p, '>') || name != modes_.back().tag) return Fail();
        pos_ = p + 1;
        modes_.pop_back();
        // A paired element yields one kJSX token, at its outermost closing tag and holding the
        // text of that tag. It makes the element count as a finished value, so a following "/"
        // divides.
        if (modes_.empty() || modes_.back().kind != Mode::kJSXChildren) {
          Emit(Tok::kJSX, lt, pos_, lt_line, 0);
        }
        return true;
      }
      if (c == '<') {
        // Inside children a "<" has no second reading as an operator, so a failed tag refuses the
        // source.
        if (!TryJSXOpeningTag()) return Fail();
        return true;
      }
      ++pos_;
    }
    return Fail();
  }

  std::string_view src_;
  bool jsx_;
  size_t rewind_budget_;
  size_t pos_ = 0;
  int line_ = 1;
  int brace_ = 0;
  int paren_ = 0;
  int bracket_ = 0;
  std::vector<bool> paren_control_;
  std::vector<bool> brace_is_expr_;
  std::vector<LexMode> modes_;
  Lexed out_;
  // Starts true so that the first token counts as beginning a line.
  bool saw_newline_ = true;
  bool failed_ = false;
};

}  // namespace

std::optional<Lexed> Lex(std::string_view src, bool jsx) {
  return Lexer(src, jsx).Run();
}

// Cuts off the directories first so that a dot in one of them is not taken for the extension:
// "a.jsx/b" gives false. The case of the extension is ignored, so "App.TSX" gives true.
bool IsJSXPath(std::string_view path) {
  size_t slash = path.find_last_of("/\\");
  if (slash != std::string_view::npos) path = path.substr(slash + 1);
  size_t dot = path.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string ext(path.substr(dot));
  for (char& c : ext) c = static_cast<char>(std::tolower(c));
  return ext == ".tsx" || ext == ".jsx";
}

}  // namespace vn::merge::tsjs
