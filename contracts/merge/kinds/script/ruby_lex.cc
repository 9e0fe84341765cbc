// The Ruby lexer: just enough of Ruby to prove that brackets, blocks,
// literals and here-documents close, and to tell a statement `if` from a
// modifier and an endless `def` from one that needs `end`.
#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include "contracts/merge/common/script.h"
#include "contracts/merge/kinds/script/ruby.h"

namespace vn::merge::ruby {
namespace {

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
        "!=", "&&", "*=",  "+=",  "-=",  "/=",  "<=",  "==",  "=>",
        ">=", "||", "<<",  ">>",  "**",  "=~",  "!~",  "%=",  "|=",
        "&=", "^=", "&&=", "||=", "<<=", ">>=", "**=", "===", "<=>"};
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

bool LexInterp(std::string_view src, size_t& pos, int& line, int nesting);

class Lexer;
// The lexer whose text is being read on this thread, which takes the
// here-documents an interpolation inside one of its literals opens.
thread_local Lexer* t_reading = nullptr;

class Lexer {
 public:
  Lexer(std::string_view s, std::vector<Token>* out) : s_(s), out_(*out) {
    out_.clear();
    out_.reserve(s.size() / 4 + 4);
  }
  // The lexer of an interpolation's code, from just after its "#{" at pos.
  Lexer(std::string_view s, std::vector<Token>* out, size_t pos, int line,
        int nesting)
      : s_(s),
        out_(*out),
        pos_(pos),
        line_(line),
        nesting_(nesting),
        interp_(true),
        line_start_(false) {
    out_.clear();
  }

  bool Run() {
    Lexer* const outer = t_reading;
    t_reading = this;
    const bool ok = Walk();
    t_reading = outer;
    return ok;
  }

  // The here-documents an interpolation of this lexer's literal opened
  // ("#{<<-EOS}"): their bodies begin on the line after the literal's, which
  // this lexer reads.
  void Take(const std::vector<Heredoc>& opened) {
    heredocs_.insert(heredocs_.end(), opened.begin(), opened.end());
  }
  const std::vector<Heredoc>& Opened() const { return heredocs_; }
  size_t Pos() const { return pos_; }
  int Line() const { return line_; }

 private:
  bool Walk() {
    const size_t n = s_.size();
    while (pos_ < n) {
      if (closed_) return block_ == 0;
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
        if (loop_depth_ == static_cast<int>(stack_.size()) && !Continues()) {
          loop_depth_ = -1;
        }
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
    if (interp_) return closed_ && block_ == 0;
    return stack_.empty() && block_ == 0 && heredocs_.empty();
  }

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
    // The name a def gives is no literal ("def /(x)", "def %(x)").
    if (AfterDef()) value_ = false;
    char next = pos_ + 1 < n ? s_[pos_ + 1] : '\0';
    size_t from = pos_;
    if (c == '<' && next == '<') {
      const Token* prev = Prev();
      Heredoc h;
      size_t end;
      if (!(prev && prev->kind == kWord && prev->val == "class") &&
          HeredocHeader(s_, pos_, value_ || CommandArgument(c, next), &h,
                        &end)) {
        Emit(kString, from, end);
        heredocs_.push_back(h);
        pos_ = end;
        value_ = false;
        return true;
      }
    }
    if (c == '"' || c == '\'' || c == '`') {
      int l = line_;
      if (!ScanQuoted(s_, pos_, l, c, nesting_, LexInterp)) return false;
      Emit(kString, from, pos_);
      line_ = l;
      value_ = false;
      return true;
    }
    if ((value_ || CommandArgument(c, next)) && (c == '%' || c == '/')) {
      int l = line_;
      size_t p = pos_;
      if (c == '%' ? PercentLiteral(s_, p, l, nesting_, LexInterp)
                   : Regex(s_, p, l, nesting_, LexInterp)) {
        Emit(kString, from, p);
        pos_ = p;
        line_ = l;
        value_ = false;
        return true;
      }
    }
    const bool value = value_ || CommandArgument(c, next);
    if (value && c == ':') {
      if (std::optional<bool> read = Symbol(next)) return *read;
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
      // The parameters of "def f(x) /re/ end", after which a value begins.
      if (c == '(' && out_.size() >= 2 && out_.back().kind == kWord &&
          out_[out_.size() - 2].kind == kWord &&
          out_[out_.size() - 2].val == "def") {
        params_depth_ = static_cast<int>(stack_.size());
      }
      Emit(kPunct, from, from + 1);
      stack_.push_back(c == '(' ? ')' : c == '[' ? ']' : '}');
      ++pos_;
      value_ = true;
      return true;
    }
    if (c == '}' && interp_ && stack_.empty()) {
      ++pos_;
      closed_ = true;
      return true;
    }
    if (c == ')' || c == ']' || c == '}') {
      if (stack_.empty() || stack_.back() != c) return false;
      stack_.pop_back();
      Emit(kPunct, from, from + 1);
      ++pos_;
      if (params_depth_ == static_cast<int>(stack_.size())) {
        params_depth_ = -1;
        value_ = true;
      }
      return true;
    }
    if (IsDigit(c)) {
      pos_ = scanPyNumber(s_, pos_);
      // A dot no digit follows calls a method of the number ("1.class").
      const size_t dot = s_.substr(from, pos_ - from).find('.');
      if (dot != std::string_view::npos &&
          (from + dot + 1 >= pos_ || !IsDigit(s_[from + dot + 1]))) {
        pos_ = from + dot;
      }
      Emit(kNumber, from, pos_);
      return true;
    }
    if (IsLetter(c)) return Word();
    pos_ = Punct(s_, pos_);
    // An operator a method is named by ("def /(x)") begins no value.
    const bool method_name = AfterDef();
    Emit(kPunct, from, pos_);
    if (c == ';' && loop_depth_ == static_cast<int>(stack_.size())) {
      loop_depth_ = -1;
    }
    value_ = !method_name;
    return true;
  }

  // The symbol a ":" at pos_ begins where a value is expected (":name",
  // ":\"text\"", ":/", ":$*"): true once read, false for one whose quote does
  // not close, nullopt where none begins.
  std::optional<bool> Symbol(char next) {
    const size_t n = s_.size();
    size_t p = pos_ + 1;
    int l = line_;
    if (next == '"' || next == '\'') {
      if (!ScanQuoted(s_, p, l, next, nesting_, LexInterp)) return false;
    } else if (std::string_view("+-*/%<>=!~^&|").find(next) !=
                   std::string_view::npos ||
               s_.substr(p, 2) == "[]") {
      // An operator's name (":/", ":<=>", ":[]=", ":-@").
      p = s_.substr(p, 3) == "[]="  ? p + 3
          : s_.substr(p, 2) == "[]" ? p + 2
                                    : Punct(s_, p);
      if (p < n && s_[p] == '@' && (next == '+' || next == '-')) ++p;
    } else if (next == '$' || next == '@' || IsLetter(next)) {
      while (p < n && (s_[p] == '@' || s_[p] == '$')) ++p;
      // A global of punctuation (":$*", ":$\"").
      if (s_[p - 1] == '$' && p < n && !IsIdent(s_[p]) && !IsBlank(s_[p]) &&
          s_[p] != '\n') {
        ++p;
      }
      while (p < n && IsIdent(s_[p])) ++p;
      if (p < n && (s_[p] == '!' || s_[p] == '=' || s_[p] == '?')) ++p;
    } else {
      return std::nullopt;
    }
    Emit(kSymbol, pos_, p);
    pos_ = p;
    line_ = l;
    value_ = false;
    return true;
  }

  // Whether the line read so far goes on with the next: it ends with an
  // operator, a comma or "and", "or" or "not" ("until a or\n b do").
  bool Continues() const {
    const Token* prev = Prev();
    if (prev == nullptr) return false;
    if (prev->kind == kWord) {
      return prev->val == "and" || prev->val == "or" || prev->val == "not";
    }
    return prev->kind == kPunct && prev->val != ")" && prev->val != "]" &&
           prev->val != "}";
  }

  // Whether the last token is a "def" that names the method to follow.
  bool AfterDef() const {
    const Token* prev = Prev();
    return prev != nullptr && prev->kind == kWord && prev->val == "def" &&
           !prev->afterDot && !prev->isHashKey;
  }

  // Whether c at pos_ begins a command's first argument though no value is
  // expected: after a method's name and a blank, with no blank after it
  // ("split %r{/}", "trace :end", "match /x/", "abort <<MSG"), as Ruby
  // reads a name that
  // is no local variable. A "/" so read must close its regex on its line.
  bool CommandArgument(char c, char next) const {
    const Token* prev = Prev();
    if (prev == nullptr || prev->kind != kWord || prev->isHashKey ||
        pos_ == 0 || !IsBlank(s_[pos_ - 1]) || IsBlank(next) || next == '\n' ||
        next == '=' || ValueWord(prev->val)) {
      return false;
    }
    if (c == ':') return next != ':';
    if (c == '<') {  // a here-document ("abort <<MSG")
      const char m = pos_ + 2 < s_.size() ? s_[pos_ + 2] : '\0';
      return next == '<' &&
             (std::string_view("~-'\"`").find(m) != std::string_view::npos ||
              (m >= 'A' && m <= 'Z'));
    }
    if (c == '%') {
      return std::string_view("qQwWiIrxs({[<|!^").find(next) !=
             std::string_view::npos;
    }
    if (c != '/') return false;
    const size_t eol = s_.find('\n', pos_);
    size_t p = pos_;
    int l = line_;
    return Regex(s_.substr(0, eol == std::string_view::npos ? s_.size() : eol),
                 p, l, nesting_, LexInterp);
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
    // The name a def gives ("def for", "def module") is no keyword.
    const bool method_name = AfterDef();
    bool hash_key = p < n && s_[p] == ':' && !(p + 1 < n && s_[p + 1] == ':');
    // A line that ends with a dot goes on with the method's name.
    const Token* called = prev;
    if (called != nullptr && called->kind == kNewline && out_.size() >= 2) {
      called = &out_[out_.size() - 2];
    }
    bool after_dot =
        called != nullptr && called->kind == kPunct &&
        (called->val == "." || called->val == "&." || called->val == "::") &&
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
    if (method_name) {
      value_ = false;
      return true;
    }
    if (!hash_key && !after_dot) {
      bool opens = false;
      // The "do" of a loop's head ("while x do") opens no block of its own.
      if (w == "do" && loop_depth_ == static_cast<int>(stack_.size())) {
        loop_depth_ = -1;
      } else if (w == "do" || w == "for" || w == "case" || w == "begin" ||
                 w == "class" || w == "module") {
        opens = true;
        if (w == "for") loop_depth_ = static_cast<int>(stack_.size());
      } else if (modifier_word) {
        opens = starts;
        if (starts && (w == "while" || w == "until")) {
          loop_depth_ = static_cast<int>(stack_.size());
        }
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
  // The bracket depth of a loop's head whose "do" may follow, or -1.
  int loop_depth_ = -1;
  // The bracket depth outside a def's parameter list being read, or -1.
  int params_depth_ = -1;
  int nesting_ = 0;      // the interpolations this lexer's text stands in
  bool interp_ = false;  // an interpolation's code, which its "}" ends
  bool closed_ = false;  // that "}" was read
  bool value_ = true;
  bool line_start_ = true;
};

bool LexInterp(std::string_view src, size_t& pos, int& line, int nesting) {
  if (nesting > kMaxLiteralNesting) return false;
  std::vector<Token> toks;
  Lexer lx(src, &toks, pos, line, nesting);
  if (!lx.Run()) return false;
  if (!lx.Opened().empty()) {
    if (t_reading == nullptr) return false;
    t_reading->Take(lx.Opened());
  }
  pos = lx.Pos();
  line = lx.Line();
  return true;
}

}  // namespace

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
