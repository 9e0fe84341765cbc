// The HCL tokenizer and the parser of its shallow model.
#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "contracts/merge/common/hex.h"
#include "contracts/merge/kinds/data_markup/hcl.h"
#include "core/encoding/quote.h"
#include "core/encoding/unicode.h"
#include "core/encoding/utf8.h"

namespace vn::merge::hcl {
namespace {

// One comment with its markers kept in text. start and end are byte offsets into the lexed text,
// end exclusive, and lines count from 1. A # or // comment loses its trailing blanks in text,
// while its end still reaches the newline.
struct Comment {
  std::string text;
  size_t start = 0, end = 0;
  int start_line = 0, end_line = 0;
};

// One token and the comments standing between the previous token and it. raw is a view into the
// lexed text, so that string must outlive the tokens. A heredoc, or a string with a template in
// it, can span lines, hence both a start and an end line.
struct Token {
  enum Kind { kEOF, kIdent, kString, kHeredoc, kNumber, kPunct } kind = kEOF;
  std::string_view raw;
  size_t start = 0, end = 0;
  int start_line = 0, end_line = 0;
  std::vector<Comment> comments;
};

// Splits a text into tokens in one forward pass, with p_ at the next unread byte and line_ at its
// line. The helpers move both as they read, and a false from Heredoc, Quoted or Template refuses
// the whole text.
class Lexer {
 public:
  explicit Lexer(std::string_view t) : t_(t) {}

  // Ends out with a kEOF token, so after true it is never empty, which Parser::Peek relies on.
  // After false it may hold the tokens read so far.
  bool Run(std::vector<Token>& out) {
    while (p_ < t_.size()) {
      char c = t_[p_];
      if (c == ' ' || c == '\t' || c == '\r') {
        ++p_;
        continue;
      }
      if (c == '\n') {
        ++line_;
        ++p_;
        continue;
      }
      if (c == '#' || (c == '/' && At(1) == '/')) {
        // The comment stops short of its newline, which the main loop then reads to count the
        // line.
        size_t nl = t_.find('\n', p_);
        if (nl == std::string_view::npos) nl = t_.size();
        std::string_view text = t_.substr(p_, nl - p_);
        while (!text.empty() && (text.back() == ' ' || text.back() == '\t' ||
                                 text.back() == '\r')) {
          text.remove_suffix(1);
        }
        pending_.push_back({std::string(text), p_, nl, line_, line_});
        p_ = nl;
        continue;
      }
      if (c == '/' && At(1) == '*') {
        size_t close = t_.find("*/", p_ + 2);
        if (close == std::string_view::npos) return false;
        Comment cm{std::string(t_.substr(p_, close + 2 - p_)), p_, close + 2,
                   line_, line_};
        // start_line was stored before this loop; the newlines inside the comment then move line_
        // on, so end_line is the line of the closing marker.
        for (size_t i = p_; i < close; ++i) line_ += t_[i] == '\n';
        cm.end_line = line_;
        pending_.push_back(std::move(cm));
        p_ = close + 2;
        continue;
      }
      Token tok;
      tok.start = p_;
      tok.start_line = line_;
      // Tested before punctuation, or "<<" would come out as two "<" tokens and the heredoc's body
      // would be lexed as code.
      if (c == '<' && At(1) == '<') {
        tok.kind = Token::kHeredoc;
        if (!Heredoc()) return false;
      } else if (c == '"') {
        tok.kind = Token::kString;
        if (!Quoted()) return false;
      } else if (c >= '0' && c <= '9') {
        tok.kind = Token::kNumber;
        while (p_ < t_.size() &&
               (std::isalnum(static_cast<unsigned char>(t_[p_])) ||
                t_[p_] == '.')) {
          // A sign belongs to the number only right after its exponent letter: in 1e-5 the "e-" is
          // passed in one step and the 5 follows, giving one token, while 1-5 gives three.
          bool exp = (t_[p_] == 'e' || t_[p_] == 'E') &&
                     (At(1) == '+' || At(1) == '-');
          p_ += exp ? 2 : 1;
        }
      } else if (IdentStart()) {
        tok.kind = Token::kIdent;
        while (p_ < t_.size() && IdentPart()) Advance();
      } else {
        tok.kind = Token::kPunct;
        // Two-character operators come first, so that "==" or "=>" never yields the lone "=" by
        // which the parser knows an attribute. "&" and "|" are valid only doubled: neither is in
        // the single-character set below, so one alone refuses the text.
        static const std::string_view kTwo[] = {
            "!=", "&&", "<=", "==", "=>", ">=", "||"};
        bool two = false;
        for (std::string_view op : kTwo) {
          if (t_.substr(p_, 2) == op) {
            p_ += 2;
            two = true;
            break;
          }
        }
        if (!two) {
          if (std::string_view("!%()*+,-./:<=>?[]{}~").find(c) ==
              std::string_view::npos) {
            return false;
          }
          ++p_;
        }
      }
      tok.end = p_;
      tok.end_line = line_;
      tok.raw = t_.substr(tok.start, tok.end - tok.start);
      // The comments go to the token that follows them. The clear() makes sure none is handed to a
      // second token, whatever the move left behind.
      tok.comments = std::move(pending_);
      pending_.clear();
      out.push_back(std::move(tok));
    }
    Token eof;
    eof.start = eof.end = t_.size();
    eof.start_line = eof.end_line = line_;
    // Comments after the last item travel on the kEOF token, where ParseBody picks them up as
    // trailing.
    eof.comments = std::move(pending_);
    out.push_back(std::move(eof));
    return true;
  }

 private:
  // Past the end this gives NUL, which no text byte can equal, since Normalize refuses texts
  // holding one.
  char At(size_t k) const { return p_ + k < t_.size() ? t_[p_ + k] : '\0'; }
  char32_t Rune() const { return encoding::DecodeRune(t_.substr(p_)).rune; }
  void Advance() { p_ += encoding::DecodeRune(t_.substr(p_)).size; }
  bool IdentStart() const {
    return t_[p_] == '_' || encoding::IsLetter(Rune());
  }
  // A dash may continue a name but not start one: a-b is a single identifier, while -a is
  // punctuation followed by a name.
  bool IdentPart() const {
    char32_t r = Rune();
    return r == '_' || r == '-' || encoding::IsLetter(r) ||
           encoding::IsDecimalDigit(r);
  }

  // Reads from "<<" to the end of the closing marker's line, leaving the newline unread. The body
  // becomes part of one token, so brackets, quotes and comment signs in it mean nothing to the
  // parser.
  bool Heredoc() {
    p_ += 2;
    if (p_ >= t_.size()) return false;
    bool indented = t_[p_] == '-';
    if (indented) ++p_;
    size_t m = p_;
    while (p_ < t_.size() &&
           (std::isalpha(static_cast<unsigned char>(t_[p_])) || t_[p_] == '_' ||
            t_[p_] == '-' ||
            (p_ > m && std::isdigit(static_cast<unsigned char>(t_[p_]))))) {
      ++p_;
    }
    std::string_view marker = t_.substr(m, p_ - m);
    if (marker.empty()) return false;
    while (p_ < t_.size() && (t_[p_] == ' ' || t_[p_] == '\t')) ++p_;
    // Apart from blanks, nothing may follow the marker on the opening line. The loop below counts
    // on p_ standing on a newline each time it starts over.
    if (p_ >= t_.size() || t_[p_] != '\n') return false;
    for (;;) {
      ++p_;
      ++line_;
      size_t nl = t_.find('\n', p_);
      size_t end = nl == std::string_view::npos ? t_.size() : nl;
      std::string_view l = t_.substr(p_, end - p_);
      // The closing marker may stand indented after either opener, and
      // blanks may follow it.
      l = encoding::TrimSpace(l);
      // The whole trimmed line must equal the marker: with EOT, a line "EOTX" or "EOT)" is still
      // body.
      if (l == marker) {
        p_ = end;
        return true;
      }
      if (nl == std::string_view::npos) return false;
      p_ = nl;
    }
  }

  bool Quoted() {
    ++p_;
    for (;;) {
      // A bare newline ends no string and refuses the text; one inside a template is passed by
      // Template and never gets here.
      if (p_ >= t_.size() || t_[p_] == '\n') return false;
      char c = t_[p_];
      if (c == '"') {
        ++p_;
        return true;
      }
      // An escaped opener is skipped whole. Stepping over its first character alone would leave
      // "${" next and open a template: in "$${x}" the x and the brace are plain text.
      if (t_.substr(p_, 3) == "$${" || t_.substr(p_, 3) == "%%{") {
        p_ += 3;
        continue;
      }
      if (c == '\\') {
        if (p_ + 1 >= t_.size()) return false;
        // The escaped character is passed unread, so \" does not close the string.
        p_ += 2;
        continue;
      }
      if ((c == '$' || c == '%') && At(1) == '{') {
        p_ += 2;
        if (!Template()) return false;
        continue;
      }
      ++p_;
    }
  }

  // Starts just past "${" or "%{", so depth begins at 1, and returns past the brace that brings it
  // to 0. Strings inside go back through Quoted, so their braces do not count: in "${ {"a" = "}"}
  // }" depth goes 1, 2, 1, 0.
  bool Template() {
    int depth = 1;
    while (p_ < t_.size()) {
      char c = t_[p_];
      if (c == '\n') {
        ++line_;
        ++p_;
      } else if (c == '#' || (c == '/' && At(1) == '/')) {
        while (p_ < t_.size() && t_[p_] != '\n') ++p_;
      } else if (c == '/' && At(1) == '*') {
        size_t close = t_.find("*/", p_ + 2);
        if (close == std::string_view::npos) return false;
        for (size_t i = p_; i < close; ++i) line_ += t_[i] == '\n';
        p_ = close + 2;
      } else if (c == '"') {
        if (!Quoted()) return false;
      } else if (c == '<' && At(1) == '<') {
        if (!Heredoc()) return false;
      } else if (c == '{') {
        ++depth;
        ++p_;
      } else if (c == '}') {
        ++p_;
        if (--depth == 0) return true;
      } else {
        ++p_;
      }
    }
    return false;
  }

  std::string_view t_;
  size_t p_ = 0;
  int line_ = 1;
  // Comments read since the last token.
  std::vector<Comment> pending_;
};

bool IsPunct(const Token& t, std::string_view s) {
  return t.kind == Token::kPunct && t.raw == s;
}

std::vector<std::string> Texts(const std::vector<Comment>& cs) {
  std::vector<std::string> out;
  for (const Comment& c : cs) out.push_back(c.text);
  return out;
}

// A quoted label's value: no template, standard escapes.
std::optional<std::string> Label(std::string_view q) {
  // Strips the quotes; q must be a whole kString token, which has both.
  std::string_view s = q.substr(1, q.size() - 2);
  if (s.find("${") != std::string_view::npos ||
      s.find("%{") != std::string_view::npos) {
    return std::nullopt;
  }
  // Reads exactly n digits at the given place, or gives nullopt when the text is too short or a
  // digit is outside the base, as the 8 in \189 is.
  auto digits = [&](size_t at, size_t n, int base) -> std::optional<char32_t> {
    if (at + n > s.size()) return std::nullopt;
    char32_t v = 0;
    for (size_t k = at; k < at + n; ++k) {
      int d = HexValue(s[k]);
      if (d < 0 || d >= base) return std::nullopt;
      v = v * static_cast<char32_t>(base) + static_cast<char32_t>(d);
    }
    return v;
  };
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\') {
      out += s[i];
      continue;
    }
    if (++i >= s.size()) return std::nullopt;
    std::string_view simple = "abfnrtv\\\"";
    // Matched to simple by position, so both strings must keep the same order and length.
    std::string_view values = "\a\b\f\n\r\t\v\\\"";
    if (size_t k = simple.find(s[i]); k != std::string_view::npos) {
      out += values[k];
      continue;
    }
    size_t n = 0;
    int base = 16;
    size_t at = i + 1;
    // An octal escape has no letter in front: its first digit is s[i] itself, so at stays at i.
    // For \101 the digits give 1*64 + 0*8 + 1 = 65, the letter A.
    if (s[i] >= '0' && s[i] <= '7') {
      n = 3;
      base = 8;
      at = i;
    } else if (s[i] == 'x') {
      n = 2;
    } else if (s[i] == 'u') {
      n = 4;
    } else if (s[i] == 'U') {
      n = 8;
    } else {
      return std::nullopt;
    }
    auto v = digits(at, n, base);
    if (!v) return std::nullopt;
    encoding::AppendRune(out, *v);
    // Left on the last digit, since the loop's ++i steps past it. With \x41 and x at index 1, at
    // is 2 and i becomes 3.
    i = at + n - 1;
  }
  return out;
}

// Builds the model from the tokens by descending from ParseBody into Attr and Block. Only the top
// level and labelless locals bodies are split into items; other block bodies are just matched for
// brackets. An empty result at any depth refuses the whole file.
class Parser {
 public:
  Parser(std::string_view t, std::vector<Token>& toks) : t_(t), toks_(toks) {}

  std::optional<File> Run() {
    File f;
    Body body;
    if (!ParseBody(false, &body)) return std::nullopt;
    f.leading = std::move(body.leading);
    f.trailing = std::move(body.trailing);
    f.items = std::move(body.items);
    f.floating = body.floating;
    return f;
  }

 private:
  // What ParseBody collects for the file or for one locals block. leading is filled at top level
  // only; floating records a comment set apart from the item below it.
  struct Body {
    std::vector<std::shared_ptr<const Item>> items;
    std::vector<std::string> leading, trailing;
    bool floating = false;
  };

  // Clamped to the last token, the kEOF one, so looking ahead near the end is in bounds.
  Token& Peek(size_t k = 0) {
    return toks_[std::min(pos_ + k, toks_.size() - 1)];
  }
  Token& Next() {
    Token& t = Peek();
    // At kEOF the position stays put and the same token comes back, so a loop over Next must test
    // for kEOF or it would not end.
    if (pos_ + 1 < toks_.size()) ++pos_;
    return t;
  }
  std::string Trimmed(size_t a, size_t b) const {
    std::string_view s = t_.substr(a, b - a);
    size_t x = s.find_first_not_of(" \t\n\r");
    if (x == std::string_view::npos) return "";
    return std::string(s.substr(x, s.find_last_not_of(" \t\n\r") - x + 1));
  }

  // For a block, returns true with the closing brace still unread, which Block then consumes.
  // Comments before that brace, or before the end of the file, become trailing.
  bool ParseBody(bool in_block, Body* body) {
    // The views point into keys of heap-held items that body->items keeps alive, so they stay
    // valid while that vector grows.
    std::unordered_set<std::string_view> keys;  // of body's items
    for (;;) {
      Token& tok = Peek();
      if (in_block && IsPunct(tok, "}")) {
        body->trailing = Texts(tok.comments);
        return true;
      }
      if (tok.kind == Token::kEOF) {
        if (in_block) return false;
        body->trailing = Texts(tok.comments);
        return true;
      }
      // Comments directly above the item belong to it.
      size_t first = tok.comments.size();
      int line = tok.start_line;
      while (first > 0 && line - tok.comments[first - 1].end_line <= 1) {
        --first;
        line = tok.comments[first].start_line;
      }
      std::vector<Comment> detached(tok.comments.begin(),
                                    tok.comments.begin() + first);
      std::vector<std::string> head;
      for (size_t i = first; i < tok.comments.size(); ++i) {
        head.push_back(tok.comments[i].text);
      }
      size_t start =
          first < tok.comments.size() ? tok.comments[first].start : tok.start;
      if (!detached.empty()) {
        // Detached comments count as the file's leading ones only before its first item. Anywhere
        // else, the start of a locals body included, they set floating and their text is not
        // stored in the body.
        if (!in_block && body->items.empty()) {
          body->leading = Texts(detached);
        } else {
          body->floating = true;
        }
      }
      if (tok.kind != Token::kIdent) return false;
      std::shared_ptr<Item> item;
      if (IsPunct(Peek(1), "=")) {
        item = Attr(std::move(head), start, in_block);
      } else if (in_block) {
        // A locals body holds attributes alone, so a nested block refuses the file.
        return false;
      } else {
        item = Block(std::move(head), start);
      }
      // Keys are unique within a body: a second "a = 2", or a second locals block, refuses the
      // text.
      if (!item || !keys.insert(item->key).second) return false;
      body->items.push_back(std::move(item));
    }
  }

  // The comment on line of the next token, taken out of it.
  std::string TakeInline(int line, size_t* end) {
    // Must run before the next item is parsed, or the comment after "a = 1" would be taken as a
    // head comment of the line below. Moving *end past it brings the comment into the caller's raw
    // text.
    auto& cs = Peek().comments;
    if (!cs.empty() && cs[0].start_line == line && cs[0].end_line == line) {
      std::string text = cs[0].text;
      *end = cs[0].end;
      cs.erase(cs.begin());
      return text;
    }
    return "";
  }

  // The value is not interpreted, only delimited: with no bracket open, it ends before the first
  // token on a later line, at the brace closing the locals block, or at the end of the file.
  std::shared_ptr<Item> Attr(std::vector<std::string> head, size_t start,
                             bool in_block) {
    auto item = std::make_shared<Item>();
    item->kind = Item::kAttr;
    item->key = "attr:" + std::string(Next().raw);
    item->head_comments = std::move(head);
    Token& eq = Next();
    Token& v0 = Peek();
    // The value must start on the line of its "=", so "a =" with 2 on the next line is refused.
    if (v0.kind == Token::kEOF || v0.start_line != eq.end_line) return nullptr;
    if (in_block && IsPunct(v0, "}")) return nullptr;
    std::vector<char> open;
    int last_line = eq.end_line;
    size_t end = eq.end;
    size_t count = 0;
    for (;;) {
      Token& t = Peek();
      if (t.kind == Token::kEOF) break;
      if (open.empty() && count > 0 && t.start_line > last_line) break;
      if (open.empty() && in_block && IsPunct(t, "}")) break;
      if (IsPunct(t, "(") || IsPunct(t, "[") || IsPunct(t, "{")) {
        // Stores the closer expected, so that a pair such as "( ]" fails the comparison below.
        open.push_back(t.raw[0] == '(' ? ')' : t.raw[0] == '[' ? ']' : '}');
      } else if (IsPunct(t, ")") || IsPunct(t, "]") || IsPunct(t, "}")) {
        if (open.empty() || open.back() != t.raw[0]) return nullptr;
        open.pop_back();
      }
      last_line = t.end_line;
      end = t.end;
      ++count;
      Next();
    }
    if (count == 0 || !open.empty()) return nullptr;
    item->inline_comment = TakeInline(last_line, &end);
    item->raw = Trimmed(start, end);
    item->indent = IndentBefore(start);
    item->norm_raw = item->raw;
    return item;
  }

  std::shared_ptr<Item> Block(std::vector<std::string> head, size_t start) {
    auto item = std::make_shared<Item>();
    item->kind = Item::kBlock;
    item->head_comments = std::move(head);
    Token& type = Next();
    item->block_type = std::string(type.raw);
    item->key = "block:" + item->block_type;
    for (;;) {
      Token& t = Peek();
      // The type, the labels and the opening brace must share one line.
      if (t.start_line != type.start_line) return nullptr;
      if (IsPunct(t, "{")) break;
      if (t.kind == Token::kIdent) {
        item->labels.emplace_back(t.raw);
      } else if (t.kind == Token::kString) {
        auto l = Label(t.raw);
        if (!l) return nullptr;
        item->labels.push_back(std::move(*l));
      } else {
        return nullptr;
      }
      // Keyed by the label's value, not its spelling: service a and service "a" get the same key.
      item->key += ":" + encoding::Quote(item->labels.back());
      Next();
    }
    Token& brace = Next();
    size_t ignored = 0;
    item->open_inline_comment = TakeInline(brace.end_line, &ignored);
    item->header_prefix = Trimmed(type.start, brace.end);
    item->child_indent = ChildIndent(brace.end);
    if (item->block_type == "locals" && item->labels.empty()) {
      Body body;
      if (!ParseBody(true, &body) || !IsPunct(Peek(), "}")) return nullptr;
      item->children = std::move(body.items);
      item->trailing_comments = std::move(body.trailing);
      item->floating = body.floating;
      item->is_locals = true;
    } else {
      // Seeded with the block's own closer, which is never popped: the loop stops with that brace
      // unread, so open.back() is always valid.
      std::vector<char> open = {'}'};
      while (open.size() > 1 || !IsPunct(Peek(), "}")) {
        Token& t = Next();
        if (t.kind == Token::kEOF) return nullptr;
        if (IsPunct(t, "(") || IsPunct(t, "[") || IsPunct(t, "{")) {
          open.push_back(t.raw[0] == '(' ? ')' : t.raw[0] == '[' ? ']' : '}');
        } else if (IsPunct(t, ")") || IsPunct(t, "]") || IsPunct(t, "}")) {
          if (open.back() != t.raw[0]) return nullptr;
          open.pop_back();
        }
      }
    }
    if (Peek().kind == Token::kEOF) return nullptr;
    Token& close = Next();
    size_t end = close.end;
    item->inline_comment = TakeInline(close.end_line, &end);
    item->raw = Trimmed(start, end);
    item->indent = IndentBefore(start);
    item->norm_raw = item->raw;
    return item;
  }

  // "\n" works as a mark because a real indent never holds a newline. For x in "locals { x = 1 }"
  // the text before it on the line gives "\n"; at offset 0 the indent is empty.
  std::string IndentBefore(size_t at) const {
    const size_t line = t_.rfind('\n', at == 0 ? 0 : at - 1);
    const size_t from =
        line == std::string_view::npos || at == 0 ? 0 : line + 1;
    std::string_view lead = t_.substr(from, at - from);
    if (lead.find_first_not_of(" \t") != std::string_view::npos) return "\n";
    return std::string(lead);
  }

  // Takes the blanks of the first line below the header that is neither blank nor starts with a
  // closing brace. When there is none, or it starts in the first column, two spaces are used.
  std::string ChildIndent(size_t after) const {
    size_t nl = t_.find('\n', after);
    if (nl == std::string_view::npos) return "  ";
    for (size_t pos = nl + 1; pos < t_.size();) {
      size_t e = t_.find('\n', pos);
      if (e == std::string_view::npos) e = t_.size();
      std::string_view l = t_.substr(pos, e - pos);
      size_t x = l.find_first_not_of(" \t");
      pos = e + 1;
      if (x == std::string_view::npos || l[x] == '}') continue;
      return x == 0 ? "  " : std::string(l.substr(0, x));
    }
    return "  ";
  }

  std::string_view t_;
  std::vector<Token>& toks_;
  size_t pos_ = 0;
};

// Folds line ends and drops a byte-order mark; a NUL anywhere (binary
// content) refuses.
std::optional<std::string> Normalize(std::string_view data) {
  if (!encoding::ValidUTF8(data) || data.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  std::string text;
  for (size_t i = 0; i < data.size(); ++i) {
    // Only a CR right before an LF is dropped; a lone one stays, and the lexer passes it as a
    // blank between tokens.
    if (data[i] == '\r' && i + 1 < data.size() && data[i + 1] == '\n') continue;
    text.push_back(data[i]);
  }
  if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  return text;
}

}  // namespace

// Gives nullopt for a blank text as well as for one that does not lex or parse. Offsets and views
// refer to the normalized text, which lives until the model has copied its strings out.
std::optional<File> Read(std::string_view data) {
  auto text = Normalize(data);
  if (!text || text->find_first_not_of(" \t\r\n") == std::string::npos) {
    return std::nullopt;
  }
  std::vector<Token> toks;
  if (!Lexer(*text).Run(toks)) return std::nullopt;
  auto f = Parser(*text, toks).Run();
  if (f) f->trailing_newline = text->ends_with('\n');
  return f;
}

// Checks less than Read does: a blank text passes, and so does one that gives a key twice.
bool LexesBalanced(std::string_view data) {
  auto text = Normalize(data);
  if (!text) return false;
  if (text->find_first_not_of(" \t\r\n") == std::string::npos) return true;
  std::vector<Token> toks;
  if (!Lexer(*text).Run(toks)) return false;
  std::vector<char> open;
  for (const Token& t : toks) {
    // No two-character operator holds a bracket, and those inside strings, heredocs and comments
    // are not tokens of their own.
    if (t.kind != Token::kPunct || t.raw.size() != 1) continue;
    char c = t.raw[0];
    if (c == '(' || c == '[' || c == '{') {
      open.push_back(c == '(' ? ')' : c == '[' ? ']' : '}');
    } else if (c == ')' || c == ']' || c == '}') {
      if (open.empty() || open.back() != c) return false;
      open.pop_back();
    }
  }
  return open.empty();
}

namespace {

// The key an item starts with at toks[*i]: a name, a dotted one
// ("map.key1") or a quoted one, the last two HCL1's alone (*hcl1 set);
// *i moves past it. nullopt for a token that starts no item.
std::optional<std::string> ItemKey(const std::vector<Token>& toks, size_t* i,
                                   bool* hcl1) {
  const Token& t = toks[*i];
  if (t.kind == Token::kString) {
    std::optional<std::string> key = Label(t.raw);
    if (!key) return std::nullopt;
    *hcl1 = true;
    ++*i;
    return key;
  }
  if (t.kind != Token::kIdent) return std::nullopt;
  std::string key(t.raw);
  ++*i;
  // Parts join only when they touch, by offset: in map.key1 they span 0-3, 3-4 and 4-8. With a
  // blank around the dot the key ends at the first name.
  while (*i + 1 < toks.size() && IsPunct(toks[*i], ".") &&
         toks[*i + 1].kind == Token::kIdent &&
         toks[*i].start == toks[*i - 1].end &&
         toks[*i + 1].start == toks[*i].end) {
    key += "." + std::string(toks[*i + 1].raw);
    *hcl1 = true;
    *i += 2;
  }
  return key;
}

// CountNames over tokens, read as HCL2 or as HCL1, where an attribute
// whose value is an object is a container of its own (its repeats merge);
// *hcl1 is set when a shape only HCL1 has was met.
std::optional<std::map<std::string, int>> CountTokens(
    const std::vector<Token>& toks, bool as_hcl1, bool* hcl1) {
  std::map<std::string, int> out;
  // One open container: the file, a block or, in HCL1, an object value. args counts the names
  // given directly in it.
  struct Frame {
    std::string path;
    bool locals = false;
    std::map<std::string, int> args;
  };
  // The file's own frame has an empty path, so a top-level attribute o is counted as ".o".
  std::vector<Frame> frames(1);
  // Adds the innermost frame's counts to out and drops it. In HCL2, two ingress blocks with one
  // port each give a most of 1; two locals blocks that both bind zone give 1 + 1 = 2. Paths are
  // empty or start with a slash, so "local." names cannot clash with them.
  auto close = [&] {
    Frame& f = frames.back();
    for (const auto& [name, n] : f.args) {
      if (f.locals) {
        out["local." + name] += n;
      } else if (as_hcl1) {
        out[f.path + "." + name] += n;  // the repeats of a key merge
      } else {
        int& most = out[f.path + "." + name];
        most = std::max(most, n);
      }
    }
    frames.pop_back();
  };
  size_t i = 0;
  while (i < toks.size() && toks[i].kind != Token::kEOF) {
    const Token& t = toks[i];
    if (IsPunct(t, "}")) {
      if (frames.size() > 1) close();
      ++i;
      continue;
    }
    // Noted before ItemKey moves on, since the key no longer shows whether it was quoted, and a
    // quoted "locals" opens no locals block.
    const bool first_ident = t.kind == Token::kIdent;
    std::optional<std::string> key = ItemKey(toks, &i, hcl1);
    if (!key) return std::nullopt;
    if (i < toks.size() && IsPunct(toks[i], "=")) {
      // The object's keys are then read as items of their own frame, so two tags objects that both
      // set a make "/tags.a" count 2.
      if (as_hcl1 && i + 1 < toks.size() && IsPunct(toks[i + 1], "{")) {
        frames.push_back({frames.back().path + "/" + *key, false, {}});
        i += 2;
        continue;
      }
      ++frames.back().args[*key];
      // Past the value: to the end of its last line, brackets closed.
      std::vector<char> open;
      int last_line = toks[i].end_line;
      size_t k = i + 1;
      for (; k < toks.size() && toks[k].kind != Token::kEOF; ++k) {
        const Token& v = toks[k];
        // The first token after "=" is taken on whatever line it stands, unlike in Parser::Attr.
        if (open.empty() && k > i + 1 && v.start_line > last_line) break;
        // This brace closes the enclosing frame, so it is left for the main loop.
        if (open.empty() && IsPunct(v, "}")) break;
        if (IsPunct(v, "(") || IsPunct(v, "[") || IsPunct(v, "{")) {
          open.push_back(v.raw[0]);
        } else if (IsPunct(v, ")") || IsPunct(v, "]") || IsPunct(v, "}")) {
          if (open.empty()) return std::nullopt;
          open.pop_back();
        }
        last_line = v.end_line;
      }
      i = k;
      continue;
    }
    // A block: its type and labels, then its body.
    std::string path = frames.back().path + "/" + *key;
    const size_t labels = i;
    while (i < toks.size() &&
           (toks[i].kind == Token::kIdent || toks[i].kind == Token::kString)) {
      // Labels keep their quotes, as in /resource/"aws_instance"/"web".
      path += "/" + std::string(toks[i].raw);
      ++i;
    }
    if (i >= toks.size() || !IsPunct(toks[i], "{")) return std::nullopt;
    // Labels are tested by whether the loop above moved i; a locals block nested in another counts
    // as an ordinary one.
    const bool locals =
        frames.size() == 1 && first_ident && *key == "locals" && i == labels;
    frames.push_back({std::move(path), locals, {}});
    ++i;
  }
  while (frames.size() > 1) close();
  close();
  return out;
}

}  // namespace

// Reads as HCL2 first and counts afresh as HCL1 if a shape of its own turned up. A quoted key
// inside an object value does not switch the reading, since the first pass skips values whole. A
// blank text gives an empty map, not nullopt.
std::optional<std::map<std::string, int>> CountNames(std::string_view data) {
  auto text = Normalize(data);
  if (!text) return std::nullopt;
  std::vector<Token> toks;
  if (!Lexer(*text).Run(toks)) return std::nullopt;
  bool hcl1 = false;
  std::optional<std::map<std::string, int>> out =
      CountTokens(toks, false, &hcl1);
  if (hcl1) out = CountTokens(toks, true, &hcl1);
  return out;
}

}  // namespace vn::merge::hcl
