// OCaml (.ml, .mli): leading open items, then top-level items cut on the
// token stream (at ";;" and at the keywords that start a declaration):
// let bindings with their "and" chains, val, type, module, module type,
// include, external and exception.
#include <algorithm>
#include <cctype>
#include <unordered_set>

#include "contracts/merge/common/script_frame.h"
#include "contracts/merge/kinds/kinds.h"
#include "contracts/merge/kinds/script/haskell.h"
#include "contracts/merge/kinds/script/ruby.h"
#include "contracts/merge/kinds/script/script_kind.h"
#include "core/encoding/utf8.h"

namespace vn::merge {
namespace {

using ruby::Token;

// Only ASCII letters count, so a byte of any other letter outside strings and comments is not part
// of a word.
bool MlLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool MlDigit(char c) { return c >= '0' && c <= '9'; }

// Gives the offset just past a literal {id|...|id} that opens at p. It yields nullopt when no bar
// follows the id, as in a record's "{ x", or when the closer never comes; MlLex then reads the "{"
// as an ordinary bracket.
std::optional<size_t> QuotedString(std::string_view s, size_t p) {
  size_t q = p + 1;
  while (q < s.size() && ((s[q] >= 'a' && s[q] <= 'z') || s[q] == '_')) ++q;
  if (q >= s.size() || s[q] != '|') return std::nullopt;
  // The closer repeats the id: in {id|x|}y|id} it is "|id}", so the "|}" after x is content. The
  // search starts past the opening bar, so in "{|}" that bar cannot serve as the closing one too.
  std::string closer = "|" + std::string(s.substr(p + 1, q - p - 1)) + "}";
  size_t at = s.find(closer, q + 1);
  if (at == std::string_view::npos) return std::nullopt;
  return at + closer.size();
}

// Makes one pass over s, dropping blanks and comments, and returns false on an unclosed string,
// comment or bracket and on a closer that does not match. A null out asks only for that verdict.
bool MlLex(std::string_view s, std::vector<Token>* out) {
  std::vector<Token> local;
  std::vector<Token>& toks = out != nullptr ? *out : local;
  toks.clear();
  toks.reserve(s.size() / 4 + 4);
  // Its size is the depth of the next token. An opener is emitted before its push and a closer
  // with depth - 1, so both carry the depth of the text around them: "(a)" at top level gives 0,
  // 1, 0. ParseOCaml, Classify and CountTypeNames depend on this.
  std::vector<char> stack;  // ')', ']', '}' or 'e' (for "end")
  int line = 0;
  const size_t n = s.size();
  auto emit = [&](ruby::TokKind k, size_t from, size_t to, int depth) {
    Token& t = toks.emplace_back();
    t.kind = k;
    t.val = s.substr(from, to - from);
    t.start = static_cast<int>(from);
    t.end = static_cast<int>(to);
    t.line = line;
    t.depth = depth;
  };
  // The tokens are cleared so that a caller never holds the front part of a text that failed.
  auto fail = [&] {
    toks.clear();
    return false;
  };
  auto lines_in = [&](size_t a, size_t b) {
    return static_cast<int>(std::count(s.begin() + a, s.begin() + b, '\n'));
  };
  for (size_t p = 0; p < n;) {
    char c = s[p];
    char next = p + 1 < n ? s[p + 1] : '\0';
    int depth = static_cast<int>(stack.size());
    size_t from = p;
    if (c == ' ' || c == '\t' || c == '\v' || c == '\f') {
      ++p;
    } else if (c == '\n') {
      ++line;
      ++p;
    } else if (c == '(' && next == '*') {
      // Comments nest, and a string inside one is skipped whole, so the "*)" in (* "*)" *) closes
      // nothing. A string left open inside a comment therefore fails the text.
      int level = 1;
      p += 2;
      while (level > 0) {
        if (p >= n) return fail();
        char d = s[p];
        if (d == '\n') {
          ++line;
          ++p;
        } else if (d == '"') {
          ++p;
          for (;;) {
            if (p >= n) return fail();
            if (s[p] == '\\') {
              // The escaped byte is stepped over unseen, so a newline there must be counted here.
              // If p passes the end, the bounds test of the next round catches it.
              if (p + 1 < n && s[p + 1] == '\n') ++line;
              p += 2;
              continue;
            }
            if (s[p] == '\n') ++line;
            if (s[p++] == '"') break;
          }
        } else if (d == '(' && p + 1 < n && s[p + 1] == '*') {
          ++level;
          p += 2;
        } else if (d == '*' && p + 1 < n && s[p + 1] == ')') {
          --level;
          p += 2;
        } else {
          ++p;
        }
      }
    } else if (c == '{' && QuotedString(s, p)) {
      size_t e = *QuotedString(s, p);
      emit(ruby::kString, from, e, depth);
      // Counted after the emit, so the token keeps the line it starts on while the tokens after it
      // get the right one.
      line += lines_in(from, e);
      p = e;
    } else if (c == '"') {
      int at = line;
      size_t q = p + 1;
      for (;;) {
        if (q >= n) return fail();
        if (s[q] == '\\') {
          if (q + 1 >= n) return fail();
          if (s[q + 1] == '\n') ++line;
          q += 2;
          continue;
        }
        if (s[q] == '\n') ++line;
        if (s[q++] == '"') break;
      }
      int after = line;
      line = at;
      emit(ruby::kString, from, q, depth);
      line = after;
      p = q;
    } else if (c == '\'') {
      // A quote opens a character literal or stands before a type variable. In the second case it
      // becomes a token of its own, which Classify skips along with the word after it.
      if (auto e = hs::TryScanCharLit(s, p)) {
        emit(ruby::kSymbol, from, *e, depth);
        p = *e;
      } else {
        emit(ruby::kPunct, from, p + 1, depth);
        ++p;
      }
    } else if (c == '(' || c == '[' || c == '{') {
      emit(ruby::kPunct, from, p + 1, depth);
      stack.push_back(c == '(' ? ')' : c == '[' ? ']' : '}');
      ++p;
    } else if (c == ')' || c == ']' || c == '}') {
      if (stack.empty() || stack.back() != c) return fail();
      stack.pop_back();
      emit(ruby::kPunct, from, p + 1, depth - 1);
      ++p;
    } else if (MlDigit(c)) {
      p = scanPyNumber(s, p);
      emit(ruby::kNumber, from, p, depth);
    } else if (MlLetter(c)) {
      size_t q = p;
      while (q < n && (MlLetter(s[q]) || MlDigit(s[q]) || s[q] == '\'')) ++q;
      std::string_view w = s.substr(p, q - p);
      if (w == "begin" || w == "struct" || w == "sig" || w == "object") {
        emit(ruby::kWord, from, q, depth);
        // All four block words are closed by the same "end", so one mark serves them, and "begin"
        // cannot be closed by a bracket.
        stack.push_back('e');
      } else if (w == "end") {
        if (stack.empty() || stack.back() != 'e') return fail();
        stack.pop_back();
        emit(ruby::kWord, from, q, depth - 1);
      } else {
        emit(ruby::kWord, from, q, depth);
      }
      p = q;
    } else {
      static constexpr std::string_view kOps[] = {";;", "->", "<-", ":=", "::",
                                                  "<>", "<=", ">=", "&&", "||",
                                                  "|>", "@@", "!=", ".."};
      // At least one byte is taken even where no listed operator matches; with a length of 0 the
      // loop would never advance.
      size_t len = std::max<size_t>(1, scriptOpLength(s.substr(p), kOps));
      emit(ruby::kPunct, from, p + len, depth);
      p += len;
    }
  }
  if (!stack.empty()) return fail();
  return true;
}

// A line that starts with "*" is taken as the continuation of a comment. This looks at one line
// alone, with no knowledge of whether a comment is open.
bool MlCommentLine(std::string_view line) {
  std::string_view t = encoding::TrimSpace(line);
  return t.starts_with("(*") || t.starts_with("*");
}

bool W(const Token& t, std::string_view v) {
  return t.kind == ruby::kWord && t.val == v;
}

// Tells whether a "let" after prev belongs to an expression still being read. After "=", "in" or
// "then" an expression must follow, so the let is nested; after a name, a literal, a closing
// bracket or "end" the expression can be complete, and the let starts a new item. Thus "let x = 1
// let y = 2" is two items, and "let x = let y = 2 in y" is one.
bool LetInExpression(const Token* prev) {
  if (prev == nullptr) return false;
  static const std::unordered_set<std::string_view> kPunct = {
      "(",  "*",  "+",  ",",  "-",  "/",  ":",  ";",  "<",  "=",
      ">",  "?",  "@",  "[",  "^",  "{",  "|",  "~",  "!=", "&&",
      "->", "::", ":=", "<-", "<=", "<>", ">=", "@@", "|>", "||"};
  static const std::unordered_set<std::string_view> kWords = {
      "if",    "of",    "do",    "in",     "for",     "fun",
      "try",   "else",  "lazy",  "then",   "when",    "with",
      "begin", "match", "while", "assert", "function"};
  if (prev->kind == ruby::kPunct) return kPunct.contains(prev->val);
  if (prev->kind == ruby::kWord) return kWords.contains(prev->val);
  return false;
}

// The key identifies the item in the merge; symbols are the names it binds, which can be several
// for an "and" chain and none for an include.
struct Classified {
  std::string key;
  std::vector<std::string> symbols;
};

// Names the item made of the tokens [a, b), or gives nullopt for one with no usable name, such as
// an expression, a pattern binding or an "open" after the leading ones. ParseOCaml then gives up
// the structural merge.
std::optional<Classified> Classify(const std::vector<Token>& t, size_t a,
                                   size_t b) {
  if (b - a < 2 || t[a].kind != ruby::kWord) return std::nullopt;
  std::string_view w = t[a].val;
  auto at = [&](size_t i) -> const Token* { return i < b ? &t[i] : nullptr; };
  if (w == "let") {
    // Each "in" must close an inner let, leaving the item's own let open. In "let f = let a = 1 in
    // a" the count is 2 - 0 at the "in", so f is a binding; in "let a = 1 in a" it is 1 - 0, so
    // the whole item is an expression.
    int lets = 0, ins = 0;
    for (size_t i = a; i < b; ++i) {
      if (t[i].depth != 0) continue;
      if (W(t[i], "let")) ++lets;
      if (W(t[i], "in")) {
        if (lets - ins <= 1) return std::nullopt;
        ++ins;
      }
    }
    size_t ni = a + 1;
    if (W(t[ni], "rec")) ++ni;
    const Token* name = at(ni);
    // "let () = ..." and "let (a, b) = ..." have punctuation here and "let _ = ..." binds nothing,
    // so none of them has a name to serve as key.
    if (name == nullptr || name->kind != ruby::kWord || name->val == "_") {
      return std::nullopt;
    }
    Classified c{"let:" + std::string(name->val), {}};
    c.symbols.push_back(c.key);
    // "let rec g x = h x and h x = x" has the key let:g and the symbols let:g and let:h, so a
    // second h elsewhere can be found as a duplicate although no key holds it.
    for (size_t i = a + 1; i + 1 < b; ++i) {
      if (t[i].depth == 0 && W(t[i], "and") && t[i + 1].kind == ruby::kWord) {
        c.symbols.push_back("let:" + std::string(t[i + 1].val));
      }
    }
    return c;
  }
  auto one = [](std::string key) {
    Classified c{key, {key}};
    return c;
  };
  if (w == "val") {
    if (t[a + 1].kind == ruby::kWord) {
      return one("val:" + std::string(t[a + 1].val));
    }
    // An operator's declaration, "val ( + ) : ...", is the tokens val, "(", "+", ")", which gives
    // the key val:(+).
    if (t[a + 1].val == "(" && b - a >= 4 && t[a + 3].val == ")") {
      return one("val:(" + std::string(t[a + 2].val) + ")");
    }
    return std::nullopt;
  }
  if (w == "type") {
    size_t i = a + 1;
    if (W(t[i], "nonrec")) ++i;
    // Steps over the type parameters to reach the name: "'a t" skips the quote and a, and "('a,
    // 'b) t" skips to the ")" at depth 0. Both have the key type:t.
    while (i < b) {
      if (t[i].kind == ruby::kPunct && t[i].val == "'") {
        i += 2;
      } else if (t[i].kind == ruby::kPunct && t[i].val == "(") {
        ++i;
        while (i < b && !(t[i].depth == 0 && t[i].val == ")")) ++i;
        ++i;
      } else {
        break;
      }
    }
    if (i >= b || t[i].kind != ruby::kWord) return std::nullopt;
    return one("type:" + std::string(t[i].val));
  }
  if (w == "module") {
    // A module and a module type may share a name in OCaml, so their keys have different prefixes.
    bool type = W(t[a + 1], "type");
    size_t i = type || W(t[a + 1], "rec") ? a + 2 : a + 1;
    if (i >= b || t[i].kind != ruby::kWord) return std::nullopt;
    return one((type ? "module_type:" : "module:") + std::string(t[i].val));
  }
  if (w == "include") {
    // With no name to use, the key is the item's tokens joined by spaces: "include Make (A)"
    // becomes "include:include Make ( A )". Spacing and comments do not alter it, but another
    // argument makes another key.
    std::string key = "include:";
    for (size_t i = a; i < b; ++i) {
      if (i > a) key += ' ';
      key += t[i].val;
    }
    return Classified{key, {}};
  }
  if (w == "external" || w == "exception") {
    if (t[a + 1].kind != ruby::kWord) return std::nullopt;
    return one(std::string(w) + ":" + std::string(t[a + 1].val));
  }
  return std::nullopt;
}

// The line that holds offset (a binary search over the line starts).
int LineOf(const std::vector<scriptLineSpan>& lines, int offset) {
  // upper_bound finds the first line that starts after offset, and the one before it holds offset.
  // With line starts 0, 10 and 20, offset 10 finds index 2 and gives 1.
  auto it = std::upper_bound(
      lines.begin(), lines.end(), offset,
      [](int o, const scriptLineSpan& l) { return o < l.start; });
  return static_cast<int>(it - lines.begin()) - 1;
}

bool ParseOCaml(std::string_view text, std::string_view /*path*/,
                ScriptParsed& out) {
  std::vector<Token> toks;
  if (!MlLex(text, &toks)) return false;
  std::vector<scriptLineSpan> lines = scriptSplitLines(text);
  // Slot 0 is the header and slot 1 the block of opens. They are set before the return for a text
  // without tokens, so that it has both slots as well.
  out.prefix.assign(2, {});
  out.prefix[1].block = true;
  if (toks.empty()) return true;

  // Token ranges, end exclusive. A new item runs to the end of the text until a ";;" or the start
  // of the next item cuts it shorter.
  std::vector<std::pair<size_t, size_t>> items;
  bool open = false;
  for (size_t i = 0; i < toks.size(); ++i) {
    const Token& t = toks[i];
    if (t.depth > 0) continue;
    if (t.kind == ruby::kPunct && t.val == ";;") {
      // The ";;" belongs to the item it ends. One with no item open is passed over, and whatever
      // token follows starts an item.
      if (open) {
        items.back().second = i + 1;
        open = false;
      }
      continue;
    }
    bool starts = !open;
    if (open && t.kind == ruby::kWord) {
      const Token* prev = i > 0 ? &toks[i - 1] : nullptr;
      std::string_view v = t.val;
      if (v == "let") {
        starts = !LetInExpression(prev);
      } else if (v == "val" || v == "type" || v == "module" || v == "open" ||
                 v == "include" || v == "external" || v == "exception") {
        // The "type" of "module type" and the "open" or "module" of "let open" and "let module"
        // continue the item they stand in.
        starts = !((v == "type" && prev && W(*prev, "module")) ||
                   ((v == "open" || v == "module") && prev && W(*prev, "let")));
      }
    }
    if (starts) {
      if (open) items.back().second = i;
      items.emplace_back(i, toks.size());
      open = true;
    }
  }
  // An item's lines run to the line where its last token ends, so that a
  // literal over several lines stays whole.
  auto first_line = [&](size_t k) { return toks[items[k].first].line; };
  auto last_line = [&](size_t k) {
    return LineOf(lines, toks[items[k].second - 1].end - 1);
  };

  ScriptPrefix& header = out.prefix[0];
  ScriptPrefix& block = out.prefix[1];
  bool floating = false;
  std::unordered_set<std::string> keys;
  size_t k = 0;
  // floor is the first line not yet taken by an item. Comments are attached no further up than
  // that, so two items never claim the same line.
  int floor = 0, prev_last = -1, first_open = -1;
  for (; k < items.size() && W(toks[items[k].first], "open"); ++k) {
    int fl = first_line(k), ll = last_line(k);
    // An item that begins on the line where the one before it ended cannot be moved by whole
    // lines, so the structural merge is ruled out.
    floating |= fl == prev_last;
    AttachedStart at =
        scriptAttachLeadingComments(lines, fl, floor, MlCommentLine);
    floating |= at.stray;
    size_t s = toks[items[k].first].start;
    size_t e = toks[items[k].second - 1].end;
    std::string key = "open:" + scriptNormSpaces(text.substr(s, e - s));
    // The block is keyed by the text of each open with its spacing normalized, so a repeated open
    // would give two items one key.
    out.refuse |= !keys.insert(key).second;
    block.items.push_back(ScriptItem(text, lines, at.start, ll, key));
    if (first_open < 0) first_open = at.start;
    floor = ll + 1;
    prev_last = ll;
  }
  if (first_open >= 0) {
    int s = lines[first_open].start;
    // The block's text runs from the first open, with its attached comments, to the end of the
    // last open's line, and the body begins there.
    block.text = std::string(text.substr(s, lines[prev_last].end - s));
    out.bodyOffset = lines[prev_last].end;
    if (first_open > 0 && !encoding::TrimSpace(text.substr(0, s)).empty()) {
      header.text = std::string(text.substr(0, s));
      floating = false;
    }
  }
  // The declarations have keys of their own kind, and the set is used again for them.
  keys.clear();
  // An item the keyed merge cannot place (an open among the bindings, a
  // top-level expression) stops the structural merge, but the bindings
  // after it are still read for the duplicate count.
  bool stopped = false;
  for (; k < items.size(); ++k) {
    auto c = Classify(toks, items[k].first, items[k].second);
    int fl = first_line(k), ll = last_line(k);
    if (!c) {
      stopped = true;
      // The unplaced item still uses up its lines; otherwise the next binding could take comments
      // from inside it.
      floor = ll + 1;
      prev_last = ll;
      continue;
    }
    // Two items on one line would both take the whole line.
    floating |= fl == prev_last;
    AttachedStart at =
        scriptAttachLeadingComments(lines, fl, floor, MlCommentLine);
    floating |= at.stray;
    // This sees the items' keys only. A name repeated through an "and" chain is left to the
    // symbols that CountOCaml counts.
    out.dupDecl |= !keys.insert(c->key).second;
    out.decls.push_back(
        ScriptItem(text, lines, at.start, ll, c->key, std::move(c->symbols)));
    floor = ll + 1;
    prev_last = ll;
  }
  // What remains below the last item, such as a closing comment, is kept as the footer. After a
  // stop the items do not cover the text, so no footer is set.
  if (!stopped && floor < static_cast<int>(lines.size())) {
    std::string_view rest = text.substr(lines[floor].start);
    if (!encoding::TrimSpace(rest).empty()) out.footer = std::string(rest);
  }
  out.noStructural = stopped || floating;
  return true;
}

bool LexOCaml(std::string_view text, std::string_view /*path*/) {
  return MlLex(text, nullptr);
}

// The constructors and record labels each type of a type definition (its
// text src, "type t = A | B of int and u = { a : int }") defines, under the
// type (after prefix): one type may not name either twice, two types may
// share them. In a module's text the definitions of its structure or
// signature ("module M : sig type t = { a : int } end") are read too, and
// the names of the types each defines, which it may define once.
void CountTypeNames(std::string_view src, const std::string& prefix,
                    std::vector<std::string>& names) {
  std::vector<Token> t;
  if (!MlLex(src, &t)) return;
  std::string type;    // the type whose definition is read
  int d = -1;          // its depth; -1: none is read
  bool head = true;    // before the definition's "="
  bool next = false;   // the next word at its depth names a constructor
  bool label = false;  // the next word in braces names a label
  // Of each open bracket or block around, the number of the structure or
  // signature it is (counted from 1 in the text), whose items a type
  // definition may be, or 0; the type's names are under that number.
  std::vector<int> items;
  int blocks = 0;
  std::string scope = prefix;
  for (size_t k = 0; k < t.size(); ++k) {
    const Token& x = t[k];
    const bool word = x.kind == ruby::kWord;
    // "type" defines a type only directly in a structure, a signature or the outermost text, which
    // keeps out the "(type a)" of a function. "and" does so only while a definition is being read,
    // so the "and" of a let adds no type.
    const bool opens = word && (items.empty() || items.back() > 0) &&
                       (x.val == "type" || (d == x.depth && x.val == "and"));
    if (x.kind == ruby::kPunct &&
        (x.val == "(" || x.val == "[" || x.val == "{")) {
      items.push_back(0);
    } else if (word && (x.val == "struct" || x.val == "sig" ||
                        x.val == "begin" || x.val == "object")) {
      items.push_back(x.val == "struct" || x.val == "sig" ? ++blocks : 0);
    } else if (!items.empty() &&
               ((x.kind == ruby::kPunct &&
                 (x.val == ")" || x.val == "]" || x.val == "}")) ||
                (word && x.val == "end"))) {
      items.pop_back();
    }
    if (opens) {
      scope = prefix;
      // In "module M : sig ... end = struct ... end" the signature is block 1 and the structure
      // block 2. A type c in the structure is named module:M.2:type:c and cannot clash with the
      // signature's module:M.1:type:c.
      if (!items.empty()) scope += std::to_string(items.back()) + ":";
      type.clear();
      d = x.depth;
      head = true;
      next = label = false;
    } else if (d < 0 || x.depth < d) {
      // A smaller depth means that the block around the definition has closed.
      d = -1;
    } else if (x.depth == d && word &&
               (x.val == "let" || x.val == "val" || x.val == "module" ||
                x.val == "open" || x.val == "include" || x.val == "exception" ||
                x.val == "external")) {
      d = -1;
    } else if (x.depth == d && head) {
      // Each word before the "=" overwrites the last, so for "'a t" the name ends up as t.
      if (word && x.val != "nonrec") type = std::string(x.val);
      if (x.val == "=") {
        head = false;
        next = true;
        // A structure or signature may define one type name once (a
        // file's own types are counted by their keys).
        if (!items.empty() && !type.empty()) {
          names.push_back(scope + "type:" + type);
        }
      }
    } else if (x.depth == d) {
      if (x.val == "|" || x.val == "=") {
        next = true;
      } else if (x.val == "{") {
        // An inline record's labels are its constructor's own.
        label = k == 0 || !W(t[k - 1], "of");
      } else if (next && word && x.val != "private") {
        // A lower-case word here is a type's name, as in "type t = int", and defines no
        // constructor. Either way the word ends the wait for one until the next "|".
        if (std::isupper(static_cast<unsigned char>(x.val[0]))) {
          names.push_back(scope + "type:" + type + "." + std::string(x.val));
        }
        next = false;
      }
    } else if (x.depth == d + 1 && label && word && x.val != "mutable") {
      names.push_back(scope + "type:" + type + "." + std::string(x.val));
      label = false;
    } else if (x.depth == d + 1 && x.val == ";") {
      label = true;
    }
  }
}

// A type's names go in as type:shape.Dot, and those in a module under its key, as
// module:M.1:type:point.z, so equal names in two modules stay apart.
void CountOCaml(const ScriptParsed& p, std::string_view /*text*/,
                std::vector<std::string>& names) {
  ScriptCountSymbols(p.decls, names);
  for (const systemsDecl& d : p.decls) {
    if (d.key.starts_with("type:")) CountTypeNames(d.src, "", names);
    if (d.key.starts_with("module:")) {
      CountTypeNames(d.src, d.key + ".", names);
    }
  }
}

// An include's key is its text, so editing one changes its key.
constexpr std::string_view kTextKeyed[] = {"include:"};

constexpr ScriptLang kOCaml = {
    .name = "ocaml",
    .lex = LexOCaml,
    .parse = ParseOCaml,
    .count = CountOCaml,
    .textKeyed = kTextKeyed,
    .commentLine = MlCommentLine,
    .refuseUnread = true,
    .lexReason =
        "ocaml: merged output has syntax or unbalanced delimiter "
        "error",
    .parseReason = "ocaml: merged output failed structural parse",
    .dupReason = "ocaml: duplicate top-level binding ",
};

std::optional<std::string> mergeOCamlAST(const MergeInput& in) {
  return MergeScriptKind(kOCaml, in);
}

Verdict validateOCamlMerged(const MergeInput& in, std::string_view merged) {
  return ValidateScriptKind(kOCaml, in, merged);
}

}  // namespace

const KindRow kOCamlRow = {
    FileKind::kOCaml, mergeOCamlAST, validateOCamlMerged,
    kRendersLayout,   nullptr,       kDefaultMaxNesting,
    nullptr,          nullptr,       ParenStarCommentLine};

}  // namespace vn::merge
