// Lua (.lua): a "#!" header, a block of require lines, and top-level
// functions, module tables ("local M = {}") and the final "return M". The
// lexer proves strings, long brackets, brackets and blocks close.
#include <algorithm>
#include <string>
#include <unordered_set>

#include "contracts/merge/common/script_frame.h"
#include "contracts/merge/kinds/kinds.h"
#include "contracts/merge/kinds/script/ruby.h"
#include "contracts/merge/kinds/script/script_kind.h"
#include "core/encoding/utf8.h"

namespace vn::merge {
namespace {

using ruby::Token;

bool LuaLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool LuaDigit(char c) { return c >= '0' && c <= '9'; }

// The level of a long bracket "[==[" at p, or -1.
int LongOpen(std::string_view s, size_t p) {
  if (p >= s.size() || s[p] != '[') return -1;
  size_t q = p + 1;
  while (q < s.size() && s[q] == '=') ++q;
  if (q >= s.size() || s[q] != '[') return -1;
  return static_cast<int>(q - p - 1);
}

bool LongClose(std::string_view s, size_t from, int level, size_t* end,
               int* line) {
  std::string closer = "]" + std::string(level, '=') + "]";
  size_t at = s.find(closer, from);
  if (at == std::string_view::npos) return false;
  *end = at + closer.size();
  *line +=
      static_cast<int>(std::count(s.begin() + from, s.begin() + *end, '\n'));
  return true;
}

// Cuts a Lua text into tokens, one token kind per step, proving that its
// strings and long brackets close, its brackets pair and each block ("if",
// "function", "for" ... "end", "repeat" ... "until") ends.
class LuaLexer {
 public:
  LuaLexer(std::string_view s, std::vector<Token>& toks) : s_(s), toks_(toks) {}

  bool Run() {
    toks_.clear();
    if (s_.size() >= 2 && s_.starts_with("#!")) {
      size_t nl = s_.find('\n');
      if (nl == std::string_view::npos) return true;
      p_ = nl + 1;
      line_ = 1;
    }
    while (p_ < s_.size()) {
      if (!Step()) return Fail();
    }
    if (!brackets_.empty() || !blocks_.empty()) return Fail();
    return true;
  }

 private:
  bool Fail() {
    toks_.clear();
    return false;
  }

  Token& Emit(ruby::TokKind k, size_t from, size_t to) {
    Token& t = toks_.emplace_back();
    t.kind = k;
    t.val = s_.substr(from, to - from);
    t.start = static_cast<int>(from);
    t.end = static_cast<int>(to);
    t.line = line_;
    t.depth = static_cast<int>(brackets_.size());
    t.blockDepth = static_cast<int>(blocks_.size());
    return t;
  }

  // One token, or the blanks or comment before the next; false where the
  // text cannot be read.
  bool Step() {
    const char c = s_[p_];
    if (c == ' ' || c == '\t' || c == '\v' || c == '\f') {
      ++p_;
      return true;
    }
    if (c == '\n') {
      Emit(ruby::kNewline, p_, p_ + 1);
      ++line_;
      ++p_;
      return true;
    }
    if (c == '-' && p_ + 1 < s_.size() && s_[p_ + 1] == '-') return Comment();
    if (int level = LongOpen(s_, p_); level >= 0) return LongString(level);
    if (c == '"' || c == '\'') return QuotedString(c);
    if (std::optional<bool> b = ruby::ScanBracket(
            c, brackets_, [&] { Emit(ruby::kPunct, p_, p_ + 1); })) {
      ++p_;
      return *b;
    }
    if (LuaDigit(c)) {
      const size_t from = p_;
      p_ = scanPyNumber(s_, p_);
      Emit(ruby::kNumber, from, p_);
      return true;
    }
    if (LuaLetter(c)) return Word();
    static constexpr std::string_view kOps[] = {
        "...", "==", "~=", "<=", ">=", "//", "<<", ">>", "::", ".."};
    const size_t from = p_;
    p_ += std::max<size_t>(1, scriptOpLength(s_.substr(p_), kOps));
    Emit(ruby::kPunct, from, p_);
    return true;
  }

  // "--" to the end of the line, or a long comment "--[==[ ... ]==]".
  bool Comment() {
    if (int level = LongOpen(s_, p_ + 2); level >= 0) {
      return LongClose(s_, p_ + 4 + level, level, &p_, &line_);
    }
    size_t nl = s_.find('\n', p_);
    p_ = nl == std::string_view::npos ? s_.size() : nl;
    return true;
  }

  // A long string "[==[ ... ]==]", whose lines count from its start.
  bool LongString(int level) {
    int l = line_;
    size_t e;
    if (!LongClose(s_, p_ + 2 + level, level, &e, &l)) return false;
    Emit(ruby::kString, p_, e);
    line_ = l;
    p_ = e;
    return true;
  }

  // A quoted string on one line, but for an escaped line end.
  bool QuotedString(char quote) {
    size_t q = p_ + 1;
    int l = line_;
    for (;;) {
      if (q >= s_.size() || s_[q] == '\n') return false;
      if (s_[q] == '\\') {
        if (q + 1 >= s_.size()) return false;
        if (s_[q + 1] == '\n') ++l;
        q += 2;
        continue;
      }
      if (s_[q++] == quote) break;
    }
    Emit(ruby::kString, p_, q);
    line_ = l;
    p_ = q;
    return true;
  }

  // A name or keyword; the keywords open and close blocks.
  bool Word() {
    size_t q = p_;
    while (q < s_.size() && (LuaLetter(s_[q]) || LuaDigit(s_[q]))) ++q;
    const std::string_view w = s_.substr(p_, q - p_);
    Token& t = Emit(ruby::kWord, p_, q);
    p_ = q;
    char push = 0;
    if (w == "function") {
      push = 'f';
    } else if (w == "if") {
      push = 'i';
    } else if (w == "repeat") {
      push = 'r';
    } else if (w == "for") {
      push = 'p';
    } else if (w == "while") {
      push = 'w';
    } else if (w == "do") {
      if (!blocks_.empty() &&
          (blocks_.back() == 'p' || blocks_.back() == 'w')) {
        blocks_.back() = 'o';
      } else {
        push = 'd';
      }
    } else if (w == "end" || w == "until") {
      const bool until = w == "until";
      if (blocks_.empty() || (blocks_.back() == 'r') != until ||
          blocks_.back() == 'p' || blocks_.back() == 'w') {
        return false;
      }
      blocks_.pop_back();
      t.blockDepth = static_cast<int>(blocks_.size());
      t.closesBlk = true;
    }
    if (push != 0) {
      blocks_.push_back(push);
      t.opensBlock = true;
    }
    return true;
  }

  std::string_view s_;
  std::vector<Token>& toks_;
  std::string brackets_;
  // Open blocks; 'p' and 'w' stand for a for and a while awaiting "do".
  std::string blocks_;
  int line_ = 0;
  size_t p_ = 0;
};

bool LuaLex(std::string_view s, std::vector<Token>* out) {
  std::vector<Token> local;
  return LuaLexer(s, out != nullptr ? *out : local).Run();
}

struct LuaLines : ruby::LineTokens {
  bool Read(std::string_view t) {
    std::vector<Token> all;
    if (!LuaLex(t, &all)) return false;
    Build(t, all);
    return true;
  }
};

bool LuaCommentLine(std::string_view line) {
  std::string_view t = encoding::TrimSpace(line);
  return t.size() >= 2 && t.starts_with("--");
}

bool Is(const Token& t, ruby::TokKind k, std::string_view v) {
  return t.kind == k && t.val == v;
}

// The key and symbol of a require line, or nullopt.
std::optional<std::pair<std::string, std::string>> RequireLine(
    const LuaLines& r, int l) {
  int n = r.Count(l);
  if (n == 0 || r.At(l, 0).depth != 0 || r.At(l, 0).blockDepth != 0) {
    return std::nullopt;
  }
  auto call = [&](int at) -> const Token* {
    // "require" string, or "require" "(" string ")", ending the line.
    if (at >= n || !Is(r.At(l, at), ruby::kWord, "require")) return nullptr;
    if (n == at + 2 && r.At(l, at + 1).kind == ruby::kString) {
      return &r.At(l, at + 1);
    }
    if (n == at + 4 && Is(r.At(l, at + 1), ruby::kPunct, "(") &&
        r.At(l, at + 2).kind == ruby::kString &&
        Is(r.At(l, at + 3), ruby::kPunct, ")")) {
      return &r.At(l, at + 2);
    }
    return nullptr;
  };
  if (const Token* m = call(0)) {
    return std::pair{"req:" + ScriptUnquote(m->val), std::string()};
  }
  if (n >= 5 && Is(r.At(l, 0), ruby::kWord, "local") &&
      r.At(l, 1).kind == ruby::kWord && Is(r.At(l, 2), ruby::kPunct, "=")) {
    if (const Token* m = call(3)) {
      std::string name(r.At(l, 1).val);
      return std::pair{"req:" + name + "=" + ScriptUnquote(m->val),
                       "local:" + name};
    }
  }
  return std::nullopt;
}

std::optional<std::string> FuncName(const LuaLines& r, int l, int i) {
  int n = r.Count(l);
  if (i >= n || r.At(l, i).kind != ruby::kWord) return std::nullopt;
  std::string name(r.At(l, i).val);
  for (int k = i + 1; k + 1 < n; k += 2) {
    const Token& sep = r.At(l, k);
    if (!(Is(sep, ruby::kPunct, ".") || Is(sep, ruby::kPunct, ":")) ||
        r.At(l, k + 1).kind != ruby::kWord) {
      break;
    }
    name += std::string(sep.val) + std::string(r.At(l, k + 1).val);
  }
  return name;
}

bool ParseLua(std::string_view text, std::string_view /*path*/,
              ScriptParsed& out) {
  LuaLines r;
  if (!r.Read(text)) return false;
  bool floating = false;
  int gap = ScriptReadPrefix(
      text, r, LuaCommentLine, [&r](int l) { return RequireLine(r, l); }, out,
      &floating);
  const int n = r.Size();
  if (n == 0) return true;
  std::unordered_set<std::string> keys;
  // After a statement the keyed merge cannot place, the declarations are
  // still read (the lines inside that statement passed over), so that the
  // duplicate count sees every function of the file.
  bool imperative = false;
  for (int i = gap; i < n;) {
    int c = r.Count(i);
    if (c == 0) {
      ++i;
      continue;
    }
    const Token& t0 = r.At(i, 0);
    if (t0.depth != 0 || t0.blockDepth != 0) {
      if (!imperative) return false;
      ++i;
      continue;
    }
    int last = i;
    std::string key;
    bool local = Is(t0, ruby::kWord, "local");
    if ((local && c >= 3 && Is(r.At(i, 1), ruby::kWord, "function")) ||
        Is(t0, ruby::kWord, "function")) {
      auto name = FuncName(r, i, local ? 2 : 1);
      if (!name && imperative) {  // a function value within that statement
        i = gap = i + 1;
        continue;
      }
      if (!name) return false;
      // The function's own "end": the first block closer back at depth 0.
      last = -1;
      for (int l = i; l < n && last < 0; ++l) {
        for (int k = 0; k < r.Count(l); ++k) {
          if (r.At(l, k).closesBlk && r.At(l, k).blockDepth == 0) {
            last = l;
            break;
          }
        }
      }
      if (last < 0) return false;
      key = "fn:" + *name;
    } else if (local && c == 5 && r.At(i, 1).kind == ruby::kWord &&
               Is(r.At(i, 2), ruby::kPunct, "=") &&
               Is(r.At(i, 3), ruby::kPunct, "{") &&
               Is(r.At(i, 4), ruby::kPunct, "}")) {
      key = "local:" + std::string(r.At(i, 1).val);
    } else if (c == 2 && Is(t0, ruby::kWord, "return") &&
               r.At(i, 1).kind == ruby::kWord) {
      key = "return";
    } else {
      out.noStructural = imperative = true;
      i = gap = i + 1;
      continue;
    }
    AttachedStart at =
        scriptAttachLeadingComments(r.lines, i, gap, LuaCommentLine);
    floating |= at.stray;
    out.dupDecl |= !keys.insert(key).second;
    std::vector<std::string> symbols;
    if (key != "return") symbols.push_back(key);
    out.decls.push_back(
        ScriptItem(text, r.lines, at.start, last, key, std::move(symbols)));
    i = gap = last + 1;
  }
  if (!imperative) ScriptKeepFooter(text, r, gap, out);
  out.noStructural |= floating;
  return true;
}

bool LexLua(std::string_view text, std::string_view /*path*/) {
  return LuaLex(text, nullptr);
}

constexpr ScriptLang kLua = {
    .name = "lua",
    .lex = LexLua,
    .parse = ParseLua,
    .count = ScriptCountFunctions,
    .commentLine = LuaCommentLine,
    .refuseUnread = true,
    .lexReason =
        "lua: merged output has syntax or unbalanced end/delimiter "
        "error",
    .parseReason = "lua: merged output failed structural parse",
    .dupReason = "lua: duplicate function ",
};

std::optional<std::string> mergeLuaAST(const MergeInput& in) {
  return MergeScriptKind(kLua, in);
}

Verdict validateLuaMerged(const MergeInput& in, std::string_view merged) {
  return ValidateScriptKind(kLua, in, merged);
}

}  // namespace

const KindRow kLuaRow = {FileKind::kLua, mergeLuaAST, validateLuaMerged,
                         kRendersLayout, nullptr,     kDefaultMaxNesting,
                         nullptr,        nullptr,     DashDashCommentLine};

}  // namespace vn::merge
