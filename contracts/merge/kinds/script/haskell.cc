// Haskell (.hs): file pragmas, the module header, imports, and top-level
// items cut by the layout rule (signatures with their equations, data and
// type declarations, classes, instances, fixities). The lexer tracks only
// brackets and accepts printable ASCII outside comments and literals.
#include "contracts/merge/kinds/script/haskell.h"

#include <any>
#include <set>
#include <span>
#include <unordered_set>

#include "contracts/merge/common/script_frame.h"
#include "contracts/merge/kinds/kinds.h"
#include "contracts/merge/kinds/script/script_kind.h"
#include "core/encoding/quote.h"
#include "core/encoding/utf8.h"

namespace vn::merge {
namespace hs {
namespace {

// The ASCII characters that make up operators. Brackets, quotes, commas, semicolons and backticks
// are left out because Lex gives them branches of their own.
bool Symbol(char c) {
  return std::string_view("!#$%&*+-./:<=>?@\\^|~").find(c) !=
         std::string_view::npos;
}
bool Letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool Digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Gives the offset just past a character literal that starts at p, or nullopt when the quote there
// opens none, as in the promoted constructor 'Just. For 'a' at offset 0 the result is 3.
std::optional<size_t> TryScanCharLit(std::string_view s, size_t p) {
  if (p + 2 >= s.size() || s[p] != '\'') return std::nullopt;
  char c = s[p + 1];
  if (c == '\n' || c == '\'') return std::nullopt;
  if (c == '\\') {
    if (s[p + 2] == '\n') return std::nullopt;
    for (size_t q = p + 2; q < s.size(); ++q) {
      if (s[q] == '\'') return q + 1;
      // The length limit leaves room for the longest numeric escapes, such as '\1114111' with its
      // closing quote at p + 9, and keeps a stray quote from pairing with one far along the line.
      if (s[q] == '\n' || q > p + 10) return std::nullopt;
    }
    return std::nullopt;
  }
  // Steps over the continuation bytes of one UTF-8 character. In 'é' the byte at p + 1 leads, the
  // one at p + 2 continues, and the closing quote is found at p + 3.
  size_t q = p + 2;
  while (q < s.size() && static_cast<unsigned char>(s[q]) >= 0x80 &&
         static_cast<unsigned char>(s[q]) <= 0xBF) {
    ++q;
  }
  if (q < s.size() && s[q] == '\'') return q + 1;
  return std::nullopt;
}

// Cuts the text into tokens whose values are views into s, so s must outlive them. With a null out
// it only checks the text. A token's depth is the number of brackets open around it, and layout is
// left to the callers, which read it from line and column.
bool Lex(std::string_view s, std::vector<Tok>* out) {
  std::vector<Tok> local;
  std::vector<Tok>& toks = out != nullptr ? *out : local;
  toks.clear();
  toks.reserve(s.size() / 4 + 4);
  // Holds the closing bracket expected for each open one, innermost last; its size is the current
  // depth.
  std::string stack;
  int line = 0;
  size_t line_start = 0;
  const size_t n = s.size();
  auto emit = [&](TokKind k, size_t from, size_t to, int at_line,
                  size_t at_start, int depth) {
    toks.push_back({k, s.substr(from, to - from), at_line,
                    static_cast<int>(from - at_start), depth});
  };
  // Clears the tokens so that a caller never sees part of a text that failed.
  auto fail = [&] {
    toks.clear();
    return false;
  };
  // The loop header does not advance p; each branch has to move it or fail.
  for (size_t p = 0; p < n;) {
    char c = s[p];
    char next = p + 1 < n ? s[p + 1] : '\0';
    size_t from = p;
    int depth = static_cast<int>(stack.size());
    if (c == ' ' || c == '\t' || c == '\v' || c == '\f') {
      ++p;
    } else if (c == '\n') {
      ++p;
      ++line;
      line_start = p;
    } else if (c == '{' && next == '-') {
      int at_line = line;
      size_t at_start = line_start;
      bool pragma = p + 2 < n && s[p + 2] == '#';
      // Block comments nest: in "{- a {- b -} c -}" the level goes 1, 2, 1, 0, and the first "-}"
      // does not end the comment. A comment still open at the end of the text fails.
      int level = 1;
      p += 2;
      while (level > 0) {
        if (p >= n) return fail();
        if (s[p] == '{' && p + 1 < n && s[p + 1] == '-') {
          ++level;
          p += 2;
        } else if (s[p] == '-' && p + 1 < n && s[p + 1] == '}') {
          --level;
          p += 2;
        } else {
          if (s[p] == '\n') {
            ++line;
            line_start = p + 1;
          }
          ++p;
        }
      }
      if (pragma) emit(kPragma, from, p, at_line, at_start, depth);
    } else if (c == '-' && next == '-') {
      size_t q = p;
      while (q < n && s[q] == '-') ++q;
      // Dashes followed by another symbol form an operator, so "-->" and "--|" are tokens, while
      // "-- |" starts a comment.
      if (q < n && Symbol(s[q])) {
        while (q < n && Symbol(s[q])) ++q;
        emit(kOp, from, q, line, line_start, depth);
        p = q;
      } else {
        // Stops on the newline and not past it, so that the newline branch counts the line.
        size_t nl = s.find('\n', p);
        p = nl == std::string_view::npos ? n : nl;
      }
    } else if (c == '"') {
      int at_line = line;
      size_t at_start = line_start;
      size_t q = p + 1;
      for (;;) {
        if (q >= n || s[q] == '\n') return fail();
        if (s[q] == '\\') {
          if (q + 1 >= n) return fail();
          char e = s[q + 1];
          // A string gap: a backslash, blanks or newlines, then a second backslash that resumes
          // the string. This is the only way a string may cross lines, and the line count has to
          // follow it.
          if (e == ' ' || e == '\t' || e == '\n') {
            ++q;
            while (q < n && (s[q] == ' ' || s[q] == '\t' || s[q] == '\n')) {
              if (s[q] == '\n') {
                ++line;
                line_start = q + 1;
              }
              ++q;
            }
            if (q >= n || s[q] != '\\') return fail();
            ++q;
          } else {
            // Skips the backslash together with the next character, so an escaped quote does not
            // end the string.
            q += 2;
          }
          continue;
        }
        if (s[q++] == '"') break;
      }
      emit(kString, from, q, at_line, at_start, depth);
      p = q;
    } else if (c == '\'') {
      // Tried before the bracket and string branches can see the content, so '(' opens no bracket
      // and '"' opens no string. A quote that starts no literal stays as punctuation.
      if (auto e = TryScanCharLit(s, p)) {
        emit(kChar, from, *e, line, line_start, depth);
        p = *e;
      } else {
        emit(kPunct, from, p + 1, line, line_start, depth);
        ++p;
      }
    } else if (c == '(' || c == '[' || c == '{') {
      // Emitted before the push, and the closing bracket below with depth - 1, so both ends of a
      // pair carry the depth outside it. In "(a)" the depths are 0, 1, 0.
      emit(kPunct, from, p + 1, line, line_start, depth);
      stack.push_back(c == '(' ? ')' : c == '[' ? ']' : '}');
      ++p;
    } else if (c == ')' || c == ']' || c == '}') {
      if (stack.empty() || stack.back() != c) return fail();
      stack.pop_back();
      emit(kPunct, from, p + 1, line, line_start, depth - 1);
      ++p;
    } else if (c == ',' || c == ';' || c == '`') {
      emit(kPunct, from, p + 1, line, line_start, depth);
      ++p;
    } else if (Digit(c)) {
      p = scanPyNumber(s, p);
      emit(kNumber, from, p, line, line_start, depth);
    } else if (Letter(c)) {
      // Primes belong to the word, so foldl' is one token and its quote is never tried as a
      // character literal.
      size_t q = p;
      while (q < n && (Letter(s[q]) || Digit(s[q]) || s[q] == '\'')) ++q;
      emit(kWord, from, q, line, line_start, depth);
      p = q;
    } else if (Symbol(c)) {
      // Takes the longest run, which keeps "=" distinct from "==" and "=>"; Classify compares
      // whole tokens and depends on that.
      size_t q = p;
      while (q < n && Symbol(s[q])) ++q;
      emit(kOp, from, q, line, line_start, depth);
      p = q;
    } else {
      // A byte no branch takes, such as a carriage return or a non-ASCII letter outside comments
      // and literals, fails the whole text.
      return fail();
    }
  }
  if (!stack.empty()) return fail();
  return true;
}

bool IsCommentLine(std::string_view line) {
  std::string_view t = encoding::TrimSpace(line);
  return t.size() >= 2 && (t.starts_with("--") || t.starts_with("{-"));
}

}  // namespace hs

namespace {

using hs::Tok;

// Bit in ScriptParsed::langFlags, set when a file gives one name two top-level type signatures.
constexpr unsigned kDupTypeSig = 1;

// What the blocks of one top-level declaration bind twice
// (hs::RepeatedInBlocks), in its meta.
struct BlockRepeats {
  // Each entry is a label, a colon and the name. HaskellPrecount picks its message by the label
  // and quotes what follows the first colon.
  std::vector<std::string> names;
};

// A text as lines and tokens, with the half-open range of tokens that start on each line. Both
// hold positions in the text passed to Read, which must stay alive.
struct HsLines {
  std::string_view text;
  std::vector<scriptLineSpan> lines;
  std::vector<Tok> toks;
  std::vector<std::pair<int, int>> of;

  bool Read(std::string_view t) {
    text = t;
    if (!hs::Lex(t, &toks)) return false;
    lines = scriptSplitLines(t);
    of.assign(lines.size(), {0, 0});
    size_t i = 0;
    for (size_t l = 0; l < lines.size(); ++l) {
      size_t j = i;
      while (j < toks.size() && toks[j].line == static_cast<int>(l)) ++j;
      of[l] = {static_cast<int>(i), static_cast<int>(j)};
      i = j;
    }
    return true;
  }
  // Zero for a blank line, a comment line, or a line on which only the rest of an earlier token
  // stands.
  int Count(int l) const { return of[l].second - of[l].first; }
  // There is no bounds check: k must be below Count(l).
  const Tok& At(int l, int k) const { return toks[of[l].first + k]; }
};

// One layout item: its first and last lines with tokens, and its tokens.
struct RawItem {
  int first = 0, last = 0;
  // Half-open range into the token list. It is not empty, since an item starts on a line that has
  // tokens.
  int tok_from = 0, tok_to = 0;
};

bool IsWordTok(const Tok& t, std::string_view w) {
  return t.kind == hs::kWord && t.val == w;
}

// Builds the key from the module name, "qualified" and the alias. "import qualified Data.Map as M"
// and "import Data.Map qualified as M" both give import:qualified:Data.Map:as:M. Import lists and
// hiding lists stay out, so an edit to a list keeps the key.
std::string ImportKey(const std::vector<Tok>& t, int from, int to) {
  int i = from + 1;
  bool qualified = false;
  if (i < to && IsWordTok(t[i], "qualified")) {
    qualified = true;
    ++i;
  }
  std::string name;
  while (i < to && (t[i].kind == hs::kWord ||
                    (t[i].kind == hs::kOp && t[i].val == "."))) {
    // These are word tokens too and would otherwise be glued onto the module name.
    if (IsWordTok(t[i], "as") || IsWordTok(t[i], "hiding") ||
        IsWordTok(t[i], "qualified")) {
      break;
    }
    name += t[i++].val;
  }
  if (i < to && IsWordTok(t[i], "qualified")) {
    qualified = true;
    ++i;
  }
  std::string key = "import:";
  if (qualified) key += "qualified:";
  key += name;
  if (i + 1 < to && IsWordTok(t[i], "as") && t[i + 1].kind == hs::kWord) {
    key += ":as:" + std::string(t[i + 1].val);
  }
  return key;
}

// The key identifies a declaration across versions; sig marks a type signature, which shares its
// key with the equations of the same name.
struct Classified {
  std::string kind, key, name;
  bool sig = false;
};

// Joins with single spaces, so a key built from it ignores line breaks, spacing and comments.
std::string Joined(const std::vector<Tok>& t, int from, int to) {
  std::string out;
  for (int i = from; i < to; ++i) {
    if (i > from) out += ' ';
    out += t[i].val;
  }
  return out;
}

// The texts before the first depth-0 token among stops.
std::string Head(const std::vector<Tok>& t, int from, int to,
                 std::initializer_list<std::string_view> stops) {
  // Without a stop token the whole item is the head. The depth test keeps a "=" or "where" inside
  // brackets from cutting it short.
  int i = from;
  for (; i < to; ++i) {
    bool stop = false;
    for (std::string_view s : stops) stop |= t[i].depth == 0 && t[i].val == s;
    if (stop) break;
  }
  return Joined(t, from, i);
}

std::optional<Classified> Classify(const std::vector<Tok>& t, int from,
                                   int to) {
  int n = to - from;
  const Tok& t0 = t[from];
  auto depth0 = [&](int k, std::string_view v, hs::TokKind kind) {
    return t[k].depth == 0 && t[k].kind == kind && t[k].val == v;
  };
  if (t0.kind == hs::kWord) {
    std::string_view w = t0.val;
    if (w == "data" || w == "type" || w == "newtype" || w == "class") {
      // Families and their instances are keyed by the whole head, since the name alone would not
      // tell instances apart. "type instance F Int = Bool" becomes type:type instance F Int, and a
      // change to the right side keeps the key.
      if (w != "class" && n >= 2 &&
          (t[from + 1].val == "family" || t[from + 1].val == "instance")) {
        return Classified{"type", "type:" + Head(t, from, to, {"=", "where"})};
      }
      int at = from + 1;
      for (int k = from + 1; k < to; ++k) {
        if (depth0(k, "=>", hs::kOp)) {
          at = k + 1;
          break;
        }
      }
      if (at >= to || t[at].kind != hs::kWord) return std::nullopt;
      std::string name(t[at].val);
      std::string kind = w == "class" ? "class" : "type";
      return Classified{kind, kind + ":" + name, name};
    }
    // The whole text is the key, so a changed precedence reads as a different item and not as an
    // edit of the old one.
    if (w == "infix" || w == "infixl" || w == "infixr") {
      return Classified{"fixity", "fixity:" + Joined(t, from, to)};
    }
    // An import needs no key here: ReadImports takes the leading ones, and one that comes later is
    // treated as an item that does not fit.
    if (w == "import") return Classified{"import"};
    if (w == "default" || w == "foreign" || w == "deriving") {
      return Classified{"decl", "decl:" + Joined(t, from, to)};
    }
    if (w == "instance") {
      return Classified{"instance", "instance:" + Head(t, from, to, {"where"})};
    }
    std::string name(w);
    // Takes a signature for one name only. "f, g :: Int" has a comma in this place and no "=", so
    // it ends without a key.
    if (n >= 3 && depth0(from + 1, "::", hs::kOp)) {
      return Classified{"val", "val:" + name, name, true};
    }
    // The "=" may come after arguments or a guard, as in "f x | x > 0 = 1", but not from inside
    // brackets, where record fields use it.
    for (int k = from + 1; k < to; ++k) {
      if (depth0(k, "=", hs::kOp))
        return Classified{"val", "val:" + name, name};
    }
    return std::nullopt;
  }
  // An operator defined in prefix form, such as "(<+>) a b = ...", is named with its brackets,
  // here "(<+>)".
  if (n >= 3 && t0.kind == hs::kPunct && t0.val == "(" &&
      t[from + 1].kind == hs::kOp && t[from + 2].val == ")") {
    std::string name = "(" + std::string(t[from + 1].val) + ")";
    if (n >= 4 && t[from + 3].depth == 0 && t[from + 3].val == "::") {
      return Classified{"val", "val:" + name, name, true};
    }
    for (int k = from + 3; k < to; ++k) {
      if (depth0(k, "=", hs::kOp))
        return Classified{"val", "val:" + name, name};
    }
  }
  return std::nullopt;
}

// A Haskell file read into a ScriptParsed: the file-header pragmas, the
// module header up to its "where", the imports, then the top-level
// declarations keyed.
class HaskellReader {
 public:
  HaskellReader(std::string_view text, ScriptParsed& out)
      : text_(text), out_(out) {}

  // The steps must run in this order, since each one leaves the line or item where the next
  // begins. False means the text could not be read at all; text that reads but cannot be merged by
  // parts returns true with refuse or noStructural set.
  bool Run() {
    if (!r_.Read(text_)) return false;
    out_.prefix.assign(3, {});
    out_.prefix[0].block = true;
    out_.prefix[2].block = true;
    n_ = static_cast<int>(r_.lines.size());
    if (n_ == 0) return true;
    const int hstart = ReadPragmas();
    if (!ReadModuleHeader(hstart)) return false;
    if (!CutItems()) return false;
    size_t idx = ReadImports();
    ReadDeclarations(idx);
    return true;
  }

 private:
  // The {-# ... #-} pragmas that open the file, one keyed item each; the
  // line after them.
  int ReadPragmas() {
    ScriptPrefix& pragmas = out_.prefix[0];
    std::unordered_set<std::string> keys;
    int i = 0, first_pragma = -1, last_pragma = -1;
    while (i < n_) {
      if (r_.Count(i) == 0) {
        ++i;
        continue;
      }
      const Tok& t = r_.At(i, 0);
      if (r_.Count(i) != 1 || t.kind != hs::kPragma || t.col != 0) break;
      int last =
          i + static_cast<int>(std::count(t.val.begin(), t.val.end(), '\n'));
      std::string key = "pragma:" + scriptNormSpaces(t.val);
      out_.refuse |= !keys.insert(key).second;
      pragmas.items.push_back(ScriptItem(text_, r_.lines, i, last, key));
      if (first_pragma < 0) first_pragma = i;
      last_pragma = last;
      i = last + 1;
    }
    if (first_pragma < 0) return 0;
    // Text above the first pragma belongs to no section the merge writes.
    if (!encoding::TrimSpace(text_.substr(0, r_.lines[first_pragma].start))
             .empty()) {
      out_.refuse = true;
    }
    int s = r_.lines[first_pragma].start;
    pragmas.text = std::string(text_.substr(s, r_.lines[last_pragma].end - s));
    return last_pragma + 1;
  }

  // "module Name (exports) where", from hstart on; the body starts after
  // it (or at hstart when there is no module line).
  bool ReadModuleHeader(int hstart) {
    body_ = hstart;
    int m = hstart;
    while (m < n_ && r_.Count(m) == 0) ++m;
    if (m >= n_ || !IsWordTok(r_.At(m, 0), "module") || r_.At(m, 0).col != 0) {
      return true;
    }
    int where = -1;
    // The search runs over lines because an export list often does.
    for (int l = m; l < n_ && where < 0; ++l) {
      for (int k = 0; k < r_.Count(l); ++k) {
        if (IsWordTok(r_.At(l, k), "where") && r_.At(l, k).depth == 0) {
          where = l;
          break;
        }
      }
    }
    if (where < 0) return false;
    int s =
        hstart < n_ ? r_.lines[hstart].start : static_cast<int>(text_.size());
    out_.prefix[1].text = std::string(text_.substr(s, r_.lines[where].end - s));
    body_ = where + 1;
    return true;
  }

  // The body cut into items: each starts at the body's column and runs
  // over the lines indented deeper or inside an open bracket.
  bool CutItems() {
    // The first token of the body sets the column for all items, so a body that is indented as a
    // whole still reads.
    int col = 0;
    for (int l = body_; l < n_; ++l) {
      if (r_.Count(l) > 0) {
        col = r_.At(l, 0).col;
        break;
      }
    }
    for (int l = body_; l < n_;) {
      if (r_.Count(l) == 0) {
        ++l;
        continue;
      }
      // Deeper lines were taken into the item above, so this meets a line left of the body's
      // column, which fits no item.
      if (r_.At(l, 0).col != col) return false;
      RawItem it{l, l, r_.of[l].first, r_.of[l].second};
      for (int k = l + 1; k < n_; ++k) {
        if (r_.Count(k) == 0) continue;
        // An opening bracket carries the depth outside it, so it has to count as one more. After
        // "f = [" the last token has depth 0 but the list is open, and a "]" in column 0 still
        // belongs to f.
        const Tok& last = r_.toks[it.tok_to - 1];
        bool open = last.depth + (last.kind == hs::kPunct &&
                                  (last.val == "(" || last.val == "[" ||
                                   last.val == "{")) >
                    0;
        if (!open && r_.At(k, 0).col <= col) break;
        it.last = k;
        it.tok_to = r_.of[k].second;
      }
      items_.push_back(it);
      l = it.last + 1;
    }
    return true;
  }

  // The import items that open the body, one keyed item each; a text
  // before them that is not blank joins the header. The first item after.
  size_t ReadImports() {
    ScriptPrefix& header = out_.prefix[1];
    ScriptPrefix& imports = out_.prefix[2];
    std::unordered_set<std::string> keys;
    size_t idx = 0;
    int first_imp = -1, last_imp = -1;
    for (; idx < items_.size(); ++idx) {
      const RawItem& it = items_[idx];
      if (it.tok_to - it.tok_from < 2 ||
          !IsWordTok(r_.toks[it.tok_from], "import")) {
        break;
      }
      AttachedStart at = scriptAttachLeadingComments(
          r_.lines, it.first, last_imp < 0 ? body_ : last_imp + 1,
          hs::IsCommentLine);
      floating_ |= at.stray;
      std::string key = ImportKey(r_.toks, it.tok_from, it.tok_to);
      // Keys leave out the import lists, so "import A (x)" and "import A (y)" in one file count as
      // a repeat and refuse the merge.
      out_.refuse |= !keys.insert(key).second;
      imports.items.push_back(
          ScriptItem(text_, r_.lines, at.start, it.last, key));
      if (first_imp < 0) first_imp = at.start;
      last_imp = it.last;
    }
    int body_start =
        body_ < n_ ? r_.lines[body_].start : static_cast<int>(text_.size());
    if (first_imp >= 0) {
      int s = r_.lines[first_imp].start;
      imports.text = std::string(text_.substr(s, r_.lines[last_imp].end - s));
      // Comments between the header and the first import that do not attach to that import are
      // moved to the header's text, so they have a place in the output and no longer count as
      // floating.
      std::string_view between = text_.substr(body_start, s - body_start);
      if (!encoding::TrimSpace(between).empty()) {
        header.text += std::string(between);
        floating_ = false;
      }
      out_.bodyOffset = r_.lines[last_imp].end;
    } else if (body_ > 0) {
      out_.bodyOffset = r_.lines[body_ - 1].end;
    }
    // Keeps the first declaration from claiming comments that belong to the header or the imports.
    floor_ = first_imp >= 0 ? last_imp + 1 : body_;
    return idx;
  }

  // The declarations from item idx on; the equations of one value join
  // into one declaration. An item no key fits stops the structural merge,
  // but the declarations after it are still read for the duplicate count.
  void ReadDeclarations(size_t idx) {
    std::unordered_set<std::string> decl_keys, sigs;
    int gap = floor_;
    bool stopped = false;
    for (; idx < items_.size(); ++idx) {
      const RawItem& it = items_[idx];
      std::optional<Classified> c = Classify(r_.toks, it.tok_from, it.tok_to);
      if (!c || c->kind == "import") {
        stopped = true;
        floor_ = gap = it.last + 1;
        continue;
      }
      AttachedStart at = scriptAttachLeadingComments(r_.lines, it.first, floor_,
                                                     hs::IsCommentLine);
      floating_ |= at.stray;
      // Recorded even when the repeat directly follows the first signature and is joined to it
      // below, where the duplicate key check would not see it.
      if (c->sig && !sigs.insert(c->name).second) {
        out_.langFlags |= kDupTypeSig;
      }
      // Only neighbours join: "f :: Int -> Int", "f 0 = 1" and "f n = n" become one val:f that
      // also holds the comments between them. If g stands in between, the second f is a new
      // declaration and sets dupDecl.
      if (c->kind == "val" && !out_.decls.empty() &&
          out_.decls.back().key == c->key) {
        systemsDecl& d = out_.decls.back();
        d.end = r_.lines[it.last].end;
        d.src = std::string(text_.substr(d.start, d.end - d.start));
        // The normalized text has to be built again, or it would describe only the part before the
        // join.
        d.normSrc = normalizeSystemsSrc(d.src);
      } else {
        out_.dupDecl |= !decl_keys.insert(c->key).second;
        out_.decls.push_back(
            ScriptItem(text_, r_.lines, at.start, it.last, c->key, {c->key}));
        // Set for each new declaration, because the any_cast to a reference below throws when meta
        // holds another type.
        out_.decls.back().meta = BlockRepeats{};
      }
      // Each equation's blocks are scopes of their own.
      std::vector<std::string> repeats =
          hs::RepeatedInBlocks(std::span<const Tok>(r_.toks).subspan(
              it.tok_from, it.tok_to - it.tok_from));
      auto& into = std::any_cast<BlockRepeats&>(out_.decls.back().meta).names;
      into.insert(into.end(), repeats.begin(), repeats.end());
      floor_ = gap = it.last + 1;
    }
    // Text after the last item, such as a closing comment, is kept as the footer. It is skipped
    // when an item was left out, since the parts are not used for a merge then.
    if (!stopped && gap < n_) {
      std::string_view rest = text_.substr(r_.lines[gap].start);
      if (!encoding::TrimSpace(rest).empty()) out_.footer = std::string(rest);
    }
    out_.noStructural = stopped || floating_ || (out_.langFlags & kDupTypeSig);
  }

  std::string_view text_;
  ScriptParsed& out_;
  HsLines r_;
  int n_ = 0;
  int body_ = 0;   // the first line after the module header
  int floor_ = 0;  // the first line no item holds yet
  // True while some comment belongs to no item, which rules out the structural merge.
  bool floating_ = false;
  std::vector<RawItem> items_;
};

bool ParseHaskell(std::string_view text, std::string_view /*path*/,
                  ScriptParsed& out) {
  return HaskellReader(text, out).Run();
}

bool LexHaskell(std::string_view text, std::string_view /*path*/) {
  return hs::Lex(text, nullptr);
}

// The names the blocks of a parsed text's declarations bind twice, each
// under its declaration's key.
std::set<std::string> RepeatsOf(const ScriptParsed& p) {
  std::set<std::string> out;
  for (const systemsDecl& d : p.decls) {
    if (const auto* r = std::any_cast<BlockRepeats>(&d.meta)) {
      // The newline separates the declaration's key from the entry; HaskellPrecount cuts at the
      // first one.
      for (const std::string& n : r->names) out.insert(d.key + "\n" + n);
    }
  }
  return out;
}

// Reports only repeats the base does not already have, so a file that was wrong before the merge
// is not blamed on it. The set is ordered, so the same input names the same repeat each time.
std::optional<std::string> HaskellPrecount(const ScriptParsed& base,
                                           const ScriptParsed& merged,
                                           std::string_view, std::string_view) {
  if ((merged.langFlags & kDupTypeSig) && !(base.langFlags & kDupTypeSig)) {
    return "haskell: duplicate type signature in merged output";
  }
  const std::set<std::string> had = RepeatsOf(base);
  for (const std::string& r : RepeatsOf(merged)) {
    if (had.contains(r)) continue;
    // For the entry "val:f\nsignature:go" this is "signature:go"; the colon is at 9, and the
    // quoted name is "go".
    const std::string_view what = std::string_view(r).substr(r.find('\n') + 1);
    const size_t colon = what.find(':');
    return std::string(what.starts_with("signature:")
                           ? "haskell: duplicate type signatures for "
                           : "haskell: conflicting definitions for ") +
           encoding::Quote(what.substr(colon + 1)) + " in merged output";
  }
  return std::nullopt;
}

// Prefixes under which a key can hold the item's own token text and not just a name. They must
// match what Classify writes; "type:" is listed for families and their instances.
constexpr std::string_view kTextKeyed[] = {
    "instance:", "fixity:", "decl:", "type:"};

// Merge and validation below both use this one table, so a merged text is read back by the same
// lexer and reader that read the inputs.
constexpr ScriptLang kHaskell = {
    .name = "haskell",
    .lex = LexHaskell,
    .parse = ParseHaskell,
    .count = hs::Count,
    .precount = HaskellPrecount,
    .textKeyed = kTextKeyed,
    .commentLine = hs::IsCommentLine,
    .refuseUnread = true,
    .lexReason =
        "haskell: merged output has syntax or unbalanced delimiter "
        "error",
    .parseReason = "haskell: merged output failed structural parse",
    .dupReason = "haskell: duplicate top-level definition ",
};

std::optional<std::string> mergeHaskellAST(const MergeInput& in) {
  return MergeScriptKind(kHaskell, in);
}

Verdict validateHaskellMerged(const MergeInput& in, std::string_view merged) {
  return ValidateScriptKind(kHaskell, in, merged);
}

}  // namespace

const KindRow kHaskellRow = {FileKind::kHaskell,
                             mergeHaskellAST,
                             validateHaskellMerged,
                             kRendersLayout | kKeepsIndentation,
                             nullptr,
                             kDefaultMaxNesting,
                             nullptr,
                             nullptr,
                             DashDashCommentLine};

}  // namespace vn::merge
