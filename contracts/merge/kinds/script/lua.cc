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

bool LuaLex(std::string_view s, std::vector<Token>* out) {
  std::vector<Token> local;
  std::vector<Token>& toks = out != nullptr ? *out : local;
  toks.clear();
  std::string brackets;
  // Open blocks; 'p' and 'w' stand for a for and a while awaiting "do".
  std::string blocks;
  int line = 0;
  size_t p = 0;
  const size_t n = s.size();
  if (n >= 2 && s.starts_with("#!")) {
    size_t nl = s.find('\n');
    if (nl == std::string_view::npos) return true;
    p = nl + 1;
    line = 1;
  }
  auto emit = [&](ruby::TokKind k, size_t from, size_t to) -> Token& {
    Token& t = toks.emplace_back();
    t.kind = k;
    t.val = s.substr(from, to - from);
    t.start = static_cast<int>(from);
    t.end = static_cast<int>(to);
    t.line = line;
    t.depth = static_cast<int>(brackets.size());
    t.blockDepth = static_cast<int>(blocks.size());
    return t;
  };
  auto fail = [&] {
    toks.clear();
    return false;
  };
  while (p < n) {
    char c = s[p];
    size_t from = p;
    if (c == ' ' || c == '\t' || c == '\v' || c == '\f') {
      ++p;
    } else if (c == '\n') {
      emit(ruby::kNewline, p, p + 1);
      ++line;
      ++p;
    } else if (c == '-' && p + 1 < n && s[p + 1] == '-') {
      int level = LongOpen(s, p + 2);
      if (level >= 0) {
        if (!LongClose(s, p + 4 + level, level, &p, &line)) return fail();
      } else {
        size_t nl = s.find('\n', p);
        p = nl == std::string_view::npos ? n : nl;
      }
    } else if (int level = LongOpen(s, p); level >= 0) {
      int l = line;
      size_t e;
      if (!LongClose(s, p + 2 + level, level, &e, &l)) return fail();
      emit(ruby::kString, from, e);
      line = l;
      p = e;
    } else if (c == '"' || c == '\'') {
      size_t q = p + 1;
      int l = line;
      for (;;) {
        if (q >= n || s[q] == '\n') return fail();
        if (s[q] == '\\') {
          if (q + 1 >= n) return fail();
          if (s[q + 1] == '\n') ++l;
          q += 2;
          continue;
        }
        if (s[q++] == c) break;
      }
      emit(ruby::kString, from, q);
      line = l;
      p = q;
    } else if (c == '(' || c == '[' || c == '{') {
      emit(ruby::kPunct, p, p + 1);
      brackets.push_back(c == '(' ? ')' : c == '[' ? ']' : '}');
      ++p;
    } else if (c == ')' || c == ']' || c == '}') {
      if (brackets.empty() || brackets.back() != c) return fail();
      brackets.pop_back();
      emit(ruby::kPunct, p, p + 1);
      ++p;
    } else if (LuaDigit(c)) {
      p = scanPyNumber(s, p);
      emit(ruby::kNumber, from, p);
    } else if (LuaLetter(c)) {
      size_t q = p;
      while (q < n && (LuaLetter(s[q]) || LuaDigit(s[q]))) ++q;
      std::string_view w = s.substr(p, q - p);
      Token& t = emit(ruby::kWord, p, q);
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
        if (!blocks.empty() && (blocks.back() == 'p' || blocks.back() == 'w')) {
          blocks.back() = 'o';
        } else {
          push = 'd';
        }
      } else if (w == "end") {
        if (blocks.empty() || blocks.back() == 'r' || blocks.back() == 'p' ||
            blocks.back() == 'w') {
          return fail();
        }
        blocks.pop_back();
        t.blockDepth = static_cast<int>(blocks.size());
        t.closesBlk = true;
      } else if (w == "until") {
        if (blocks.empty() || blocks.back() != 'r') return fail();
        blocks.pop_back();
        t.blockDepth = static_cast<int>(blocks.size());
        t.closesBlk = true;
      }
      if (push != 0) {
        blocks.push_back(push);
        t.opensBlock = true;
      }
      p = q;
    } else {
      static constexpr std::string_view kOps[] = {
          "...", "==", "~=", "<=", ">=", "//", "<<", ">>", "::", ".."};
      p += std::max<size_t>(1, scriptOpLength(s.substr(p), kOps));
      emit(ruby::kPunct, from, p);
    }
  }
  if (!brackets.empty() || !blocks.empty()) return fail();
  return true;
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
                         kRendersLayout};

}  // namespace vn::merge
