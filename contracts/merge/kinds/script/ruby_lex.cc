// The Ruby lexer: just enough of Ruby to prove that brackets, blocks,
// literals and here-documents close, and to tell a statement `if` from a
// modifier and an endless `def` from one that needs `end`.
#include <algorithm>
#include <array>
#include <string>

#include "contracts/merge/common/script.h"
#include "contracts/merge/kinds/script/ruby.h"

namespace vn::merge::ruby {
namespace {

// Literals nest inside interpolations: past this many the text is refused.
constexpr int kMaxNesting = 200;

bool IsLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsIdent(char c) { return IsLetter(c) || IsDigit(c); }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

struct Heredoc {
  std::string_view term;
  bool indent = false;
};

bool HeredocHeader(std::string_view s, size_t pos, bool value_expected,
                   Heredoc* h, size_t* end) {
  size_t p = pos + 2;
  h->indent = false;
  if (p < s.size() && (s[p] == '-' || s[p] == '~')) {
    h->indent = true;
    ++p;
  }
  if (p >= s.size()) return false;
  char quote = 0;
  if (s[p] == '"' || s[p] == '\'' || s[p] == '`') {
    quote = s[p++];
  } else if (!h->indent && !value_expected) {
    return false;
  }
  if (p >= s.size() || !IsLetter(s[p])) return false;
  size_t w = p;
  while (p < s.size() && IsIdent(s[p])) ++p;
  h->term = s.substr(w, p - w);
  if (quote != 0) {
    if (p >= s.size() || s[p] != quote) return false;
    ++p;
  }
  *end = p;
  return true;
}

bool PercentLiteral(std::string_view s, size_t& pos, int& line, int nesting) {
  size_t p = pos + 1;
  if (p >= s.size()) return false;
  bool interp = true;
  char c = s[p];
  if (std::string_view("IQWrx").find(c) != std::string_view::npos) {
    ++p;
  } else if (std::string_view("iqsw").find(c) != std::string_view::npos) {
    interp = false;
    ++p;
  } else if (IsLetter(c) && c != '_') {
    return false;
  }
  if (p >= s.size()) return false;
  char open = s[p];
  if (IsBlank(open) || open == '\n' || IsIdent(open)) return false;
  char close = open == '(' ? ')' : open == '[' ? ']' : open == '{' ? '}'
               : open == '<' ? '>' : open;
  int count = 1;
  int l = line;
  ++p;
  while (p < s.size()) {
    char d = s[p];
    if (d == '\\') {
      if (p + 1 >= s.size()) return false;
      if (s[p + 1] == '\n') ++l;
      p += 2;
      continue;
    }
    if (interp && d == '#' && p + 1 < s.size() && s[p + 1] == '{') {
      p += 2;
      if (!ScanInterp(s, p, l, nesting + 1)) return false;
      continue;
    }
    if (d == '\n') ++l;
    if (open != close && d == open) {
      ++count;
    } else if (d == close && --count == 0) {
      ++p;
      while (p < s.size() && s[p] >= 'a' && s[p] <= 'z') ++p;
      pos = p;
      line = l;
      return true;
    }
    ++p;
  }
  return false;
}

bool Regex(std::string_view s, size_t& pos, int& line, int nesting) {
  size_t p = pos + 1;
  int l = line;
  bool cls = false;
  while (p < s.size()) {
    char d = s[p];
    if (d == '\\') {
      if (p + 1 >= s.size()) return false;
      if (s[p + 1] == '\n') ++l;
      p += 2;
      continue;
    }
    if (d == '\n') {
      ++l;
    } else if (!cls && d == '#' && p + 1 < s.size() && s[p + 1] == '{') {
      p += 2;
      if (!ScanInterp(s, p, l, nesting + 1)) return false;
      continue;
    } else if (d == '[') {
      cls = true;
    } else if (d == ']') {
      cls = false;
    } else if (d == '/' && !cls) {
      ++p;
      while (p < s.size() && s[p] >= 'a' && s[p] <= 'z') ++p;
      pos = p;
      line = l;
      return true;
    }
    ++p;
  }
  return false;
}

size_t Punct(std::string_view s, size_t pos) {
  static constexpr std::string_view kOps[] = {
      "<=>", "===", "...", "||=", "&&=", "<<=", ">>=", "**=", "::", "&.",
      "=>",  "->",  "==",  "!=",  "<=",  ">=",  "&&",  "||",  "+=", "-=",
      "*=",  "/=",  "%=",  "<<",  ">>",  "**",  "..",  "=~",  "!~"};
  return pos + std::max<size_t>(1, scriptOpLength(s.substr(pos), kOps));
}

bool StartsBlockStmt(const Token* prev) {
  if (prev == nullptr || prev->kind == kNewline) return true;
  std::string_view v = prev->val;
  if (prev->kind == kPunct) {
    if (v.size() == 1) {
      return std::string_view("!%(*+,-/:;<=>?[{").find(v[0]) !=
             std::string_view::npos;
    }
    static constexpr std::string_view kOps[] = {
        "!=", "&&", "*=", "+=", "-=", "/=", "<=",
        "==", "=>", ">=", "||", "&&=", "||="};
    return std::find(std::begin(kOps), std::end(kOps), v) != std::end(kOps);
  }
  if (prev->kind == kWord && !prev->isHashKey && !prev->afterDot) {
    static constexpr std::string_view kWords[] = {
        "and",  "begin", "case", "do",     "else", "elsif", "ensure",
        "in",   "not",   "or",   "rescue", "then", "when"};
    return std::find(std::begin(kWords), std::end(kWords), v) !=
           std::end(kWords);
  }
  return false;
}

bool IsEndlessDef(std::string_view s, size_t pos) {
  size_t eol = s.find('\n', pos);
  if (eol == std::string_view::npos) eol = s.size();
  size_t p = pos;
  while (p < eol && IsBlank(s[p])) ++p;
  if (p >= eol) return false;
  while (p < eol && !IsBlank(s[p]) && s[p] != '#' && s[p] != '(' &&
         s[p] != ';') {
    ++p;
  }
  while (p < eol && IsBlank(s[p])) ++p;
  if (p < eol && s[p] == '(') {
    int count = 0;
    while (p < eol) {
      char c = s[p];
      if (c == '"' || c == '\'') {
        ++p;
        while (p < eol && s[p] != c) p += s[p] == '\\' ? 2 : 1;
        if (p < eol) ++p;
        continue;
      }
      if (c == '(') ++count;
      if (c == ')' && --count == 0) {
        ++p;
        break;
      }
      ++p;
    }
    if (count > 0) return false;
  }
  while (p < eol && IsBlank(s[p])) ++p;
  if (p >= eol || s[p] != '=') return false;
  return p + 1 >= eol || (s[p + 1] != '=' && s[p + 1] != '>');
}

bool ValueWord(std::string_view w) {
  static constexpr std::string_view kWords[] = {
      "and",  "begin",  "case",   "class", "def",    "do",    "else",  "elsif",
      "ensure", "for",  "if",     "in",    "module", "not",   "or",    "rescue",
      "return", "then", "unless", "until", "when",   "while", "yield"};
  for (std::string_view k : kWords) {
    if (k.size() == w.size() && k[0] == w[0] && k == w) return true;
  }
  return false;
}

bool AtMarker(std::string_view s, size_t p, std::string_view m, bool blank) {
  if (s.substr(p, m.size()) != m) return false;
  size_t q = p + m.size();
  return q >= s.size() || s[q] == '\n' || (blank && IsBlank(s[q]));
}

class Lexer {
 public:
  Lexer(std::string_view s, std::vector<Token>* out) : s_(s), out_(*out) {
    out_.clear();
    out_.reserve(s.size() / 4 + 4);
  }

  bool Run() {
    const size_t n = s_.size();
    while (pos_ < n) {
      char c = s_[pos_];
      if (line_start_) {
        if (c == '=' && AtMarker(s_, pos_, "=begin", true)) {
          if (!BlockComment()) return false;
          continue;
        }
        if (c == '_' && AtMarker(s_, pos_, "__END__", false)) break;
      }
      if (IsBlank(c) || c == '\v' || c == '\f') {
        ++pos_;
        continue;
      }
      if (c == '\n') {
        Emit(kNewline, pos_, pos_ + 1);
        ++line_;
        ++pos_;
        if (!heredocs_.empty() && !Bodies()) return false;
        line_start_ = true;
        value_ = true;
        continue;
      }
      if (c == '\\' && pos_ + 1 < n && s_[pos_ + 1] == '\n') {
        pos_ += 2;
        ++line_;
        continue;
      }
      if (c == '#') {
        size_t nl = s_.find('\n', pos_);
        pos_ = nl == std::string_view::npos ? n : nl;
        continue;
      }
      line_start_ = false;
      if (!Token1(c)) return false;
    }
    return stack_.empty() && block_ == 0 && heredocs_.empty();
  }

 private:
  const Token* Prev() const { return out_.empty() ? nullptr : &out_.back(); }

  Token& Emit(TokKind k, size_t from, size_t to) {
    Token& t = out_.emplace_back();
    t.kind = k;
    t.val = s_.substr(from, to - from);
    t.start = static_cast<int>(from);
    t.end = static_cast<int>(to);
    t.line = line_;
    t.depth = static_cast<int>(stack_.size());
    t.blockDepth = block_;
    return t;
  }

  bool BlockComment() {
    size_t p = pos_;
    for (;;) {
      size_t nl = s_.find('\n', p);
      if (nl == std::string_view::npos) return false;
      ++line_;
      p = nl + 1;
      if (AtMarker(s_, p, "=end", true)) {
        size_t e = s_.find('\n', p);
        if (e == std::string_view::npos) {
          pos_ = s_.size();
        } else {
          pos_ = e + 1;
          ++line_;
        }
        return true;
      }
    }
  }

  bool Bodies() {
    for (const Heredoc& h : heredocs_) {
      for (;;) {
        if (pos_ >= s_.size()) return false;
        size_t nl = s_.find('\n', pos_);
        size_t e = nl == std::string_view::npos ? s_.size() : nl;
        std::string_view l = s_.substr(pos_, e - pos_);
        pos_ = nl == std::string_view::npos ? s_.size() : nl + 1;
        ++line_;
        if (h.indent) {
          while (!l.empty() && IsBlank(l.front())) l.remove_prefix(1);
        }
        if (l == h.term) break;
      }
    }
    heredocs_.clear();
    return true;
  }

  bool Token1(char c) {
    const size_t n = s_.size();
    char next = pos_ + 1 < n ? s_[pos_ + 1] : '\0';
    size_t from = pos_;
    if (c == '<' && next == '<') {
      const Token* prev = Prev();
      Heredoc h;
      size_t end;
      if (!(prev && prev->kind == kWord && prev->val == "class") &&
          HeredocHeader(s_, pos_, value_, &h, &end)) {
        Emit(kString, from, end);
        heredocs_.push_back(h);
        pos_ = end;
        value_ = false;
        return true;
      }
    }
    if (c == '"' || c == '\'' || c == '`') {
      int l = line_;
      if (!ScanString(s_, pos_, l, c)) return false;
      Emit(kString, from, pos_);
      line_ = l;
      value_ = false;
      return true;
    }
    if (value_ && (c == '%' || c == '/')) {
      int l = line_;
      size_t p = pos_;
      if (c == '%' ? PercentLiteral(s_, p, l, 0) : Regex(s_, p, l, 0)) {
        Emit(kString, from, p);
        pos_ = p;
        line_ = l;
        value_ = false;
        return true;
      }
    }
    if (value_ && c == ':' && (next == '"' || next == '\'')) {
      int l = line_;
      size_t p = pos_ + 1;
      if (!ScanString(s_, p, l, next)) return false;
      Emit(kSymbol, from, p);
      pos_ = p;
      line_ = l;
      value_ = false;
      return true;
    }
    if (value_ && c == ':' && (next == '$' || next == '@' || IsLetter(next))) {
      size_t p = pos_ + 1;
      while (p < n && (s_[p] == '@' || s_[p] == '$')) ++p;
      while (p < n && IsIdent(s_[p])) ++p;
      if (p < n && (s_[p] == '!' || s_[p] == '=' || s_[p] == '?')) ++p;
      Emit(kSymbol, from, p);
      pos_ = p;
      value_ = false;
      return true;
    }
    if (value_ && c == '?' && pos_ + 1 < n && !IsBlank(next) &&
        next != '\n') {
      size_t len = next == '\\' && pos_ + 2 < n ? 3 : 2;
      Emit(kString, from, pos_ + len);
      pos_ += len;
      value_ = false;
      return true;
    }
    value_ = false;
    if (c == '$' || c == '@') {
      size_t p = pos_ + 1;
      if (c == '@' && p < n && s_[p] == '@') ++p;
      if (p < n && IsLetter(s_[p])) {
        while (p < n && IsIdent(s_[p])) ++p;
      } else if (c == '$' && p < n && !IsBlank(s_[p]) && s_[p] != '\n') {
        ++p;
      }
      Emit(kWord, from, p);
      pos_ = p;
      return true;
    }
    if (c == '(' || c == '[' || c == '{') {
      Emit(kPunct, from, from + 1);
      stack_.push_back(c == '(' ? ')' : c == '[' ? ']' : '}');
      ++pos_;
      value_ = true;
      return true;
    }
    if (c == ')' || c == ']' || c == '}') {
      if (stack_.empty() || stack_.back() != c) return false;
      stack_.pop_back();
      Emit(kPunct, from, from + 1);
      ++pos_;
      return true;
    }
    if (IsDigit(c)) {
      pos_ = scanPyNumber(s_, pos_);
      Emit(kNumber, from, pos_);
      return true;
    }
    if (IsLetter(c)) return Word();
    pos_ = Punct(s_, pos_);
    Emit(kPunct, from, pos_);
    value_ = true;
    return true;
  }

  bool Word() {
    const size_t n = s_.size();
    size_t from = pos_;
    size_t p = pos_;
    while (p < n && IsIdent(s_[p])) ++p;
    if (p < n && (s_[p] == '!' ||
                  (s_[p] == '?' && !(p + 1 < n && s_[p + 1] == '=')))) {
      ++p;
    }
    const Token* prev = Prev();
    bool hash_key = p < n && s_[p] == ':' && !(p + 1 < n && s_[p + 1] == ':');
    bool after_dot = prev != nullptr && prev->kind == kPunct &&
                     (prev->val == "." || prev->val == "&." ||
                      prev->val == "::") &&
                     s_[from] >= 'a' && s_[from] <= 'z';
    std::string_view w = s_.substr(from, p - from);
    // Judged before the new token is appended, which may move the list.
    bool modifier_word =
        w == "if" || w == "unless" || w == "while" || w == "until";
    bool starts = modifier_word && StartsBlockStmt(prev);
    Token& t = Emit(kWord, from, p);
    t.isHashKey = hash_key;
    t.afterDot = after_dot;
    pos_ = p;
    if (!hash_key && !after_dot) {
      bool opens = false;
      if (w == "do" || w == "for" || w == "case" || w == "begin" ||
          w == "class" || w == "module") {
        opens = true;
      } else if (modifier_word) {
        opens = starts;
      } else if (w == "def") {
        opens = !IsEndlessDef(s_, p);
      } else if (w == "end") {
        if (block_ == 0) return false;
        --block_;
        t.blockDepth = block_;
        t.closesBlk = true;
      }
      if (opens) {
        t.opensBlock = true;
        ++block_;
      }
    }
    value_ = ValueWord(w);
    return true;
  }

  std::string_view s_;
  std::vector<Token>& out_;
  size_t pos_ = 0;
  int line_ = 0;
  std::string stack_;
  int block_ = 0;
  std::vector<Heredoc> heredocs_;
  bool value_ = true;
  bool line_start_ = true;
};

}  // namespace

bool ScanString(std::string_view src, size_t& pos, int& line, char quote,
                int nesting) {
  if (nesting > kMaxNesting) return false;
  size_t p = pos + 1;
  int l = line;
  const size_t n = src.size();
  while (p < n) {
    char c = src[p];
    if (c == '\\') {
      if (p + 1 >= n) return false;
      if (src[p + 1] == '\n') ++l;
      p += 2;
      continue;
    }
    if (c == '#' && quote != '\'' && p + 1 < n && src[p + 1] == '{') {
      p += 2;
      if (!ScanInterp(src, p, l, nesting + 1)) return false;
      continue;
    }
    if (c == '\n') ++l;
    ++p;
    if (c == quote) {
      pos = p;
      line = l;
      return true;
    }
  }
  return false;
}

bool ScanInterp(std::string_view src, size_t& pos, int& line, int nesting) {
  if (nesting > kMaxNesting) return false;
  size_t p = pos;
  int l = line;
  int count = 1;
  const size_t n = src.size();
  while (p < n) {
    char c = src[p];
    if (c == '\n') {
      ++l;
    } else if (c == '"' || c == '\'' || c == '`') {
      if (!ScanString(src, p, l, c, nesting + 1)) return false;
      continue;
    } else if (c == '#') {
      size_t nl = src.find('\n', p);
      p = nl == std::string_view::npos ? n : nl;
      continue;
    } else if (c == '{') {
      ++count;
    } else if (c == '}' && --count == 0) {
      pos = p + 1;
      line = l;
      return true;
    }
    ++p;
  }
  return false;
}

bool Lex(std::string_view src, std::vector<Token>* out) {
  std::vector<Token> local;
  std::vector<Token>* into = out != nullptr ? out : &local;
  Lexer lx(src, into);
  if (lx.Run()) return true;
  into->clear();
  return false;
}

void LineTokens::Build(std::string_view t, const std::vector<Token>& all) {
  text = t;
  lines = scriptSplitLines(t);
  toks.clear();
  toks.reserve(all.size());
  fed.assign(lines.size(), 0);
  const int n = static_cast<int>(lines.size());
  for (const Token& k : all) {
    if (k.kind != kNewline) {
      toks.push_back(k);
    } else if (k.line >= 0 && k.line < n) {
      fed[k.line] = 1;
    }
  }
  of.assign(lines.size(), {0, 0});
  size_t i = 0;
  for (size_t l = 0; l < lines.size(); ++l) {
    while (i < toks.size() && toks[i].line < static_cast<int>(l)) ++i;
    size_t j = i;
    while (j < toks.size() && toks[j].line == static_cast<int>(l)) ++j;
    of[l] = {static_cast<int>(i), static_cast<int>(j)};
    i = j;
  }
}

bool LineTokens::Slice(const LineTokens& r, int a, int b) {
  if (a < 1 || b > r.Size() || a > b || r.Count(a - 1) == 0 || !r.fed[a - 1] ||
      !Balanced(r, a - 1, 1)) {
    return false;
  }
  // A here-document opened on the opening line has its body below it.
  for (int k = 0; k < r.Count(a - 1); ++k) {
    const Token& t = r.At(a - 1, k);
    if (t.kind == kString && t.val.starts_with("<<")) return false;
  }
  if (b > a && !r.fed[b - 1]) return false;
  for (int l = b - 1; l >= a; --l) {
    if (r.Count(l) == 0) continue;
    if (!Balanced(r, l, 1)) return false;
    break;
  }
  const int off = r.lines[a].start;
  const int to =
      b < r.Size() ? r.lines[b].start : static_cast<int>(r.text.size());
  text = r.text.substr(off, to - off);
  lines.assign(r.lines.begin() + a, r.lines.begin() + b);
  for (scriptLineSpan& l : lines) {
    l.start -= off;
    l.end -= off;
  }
  const int first = r.of[a].first;
  const int last = b > a ? r.of[b - 1].second : first;
  toks.assign(r.toks.begin() + first, r.toks.begin() + last);
  for (Token& t : toks) {
    if (t.blockDepth < 1) return false;
    t.start -= off;
    t.end -= off;
    t.line -= a;
    t.blockDepth -= 1;
  }
  of.assign(r.of.begin() + a, r.of.begin() + b);
  for (auto& [f, l] : of) {
    f -= first;
    l -= first;
  }
  fed.assign(r.fed.begin() + a, r.fed.begin() + b);
  return true;
}

bool Balanced(const LineTokens& r, int l, int base) {
  const Token& t = r.Last(l);
  int block = t.blockDepth + (t.opensBlock ? 1 : 0);
  bool open = t.kind == kPunct && (t.val == "(" || t.val == "[" || t.val == "{");
  return block == base && t.depth + (open ? 1 : 0) == 0;
}

int BalancedEnd(const LineTokens& r, int from, int to, int base) {
  for (int l = from; l < to; ++l) {
    if (r.Count(l) > 0 && Balanced(r, l, base)) return l;
  }
  return -1;
}

}  // namespace vn::merge::ruby
