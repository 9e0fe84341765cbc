// The strict TOML reader of the TOML merger: the line loop, the scanners of
// keys and values, the scalar rules, and the semantic check of tables,
// arrays of tables and dotted keys.
#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "contracts/merge/common/build.h"
#include "contracts/merge/common/hex.h"
#include "contracts/merge/kinds/data_markup/toml.h"
#include "core/encoding/quote.h"
#include "core/encoding/utf8.h"

namespace vn::merge::toml {
namespace {

// Deeper nesting of arrays, inline tables and the tables that the segments
// of dotted keys and headers open is refused.
constexpr int kMaxTOMLDepth = 200;

bool Digit(char c) { return c >= '0' && c <= '9'; }
bool Blank(char c) { return c == ' ' || c == '\t'; }

// Underscores may stand only between digits: "1_000" passes, "_1", "1_" and "1__0" do not. The
// test of the last character comes first, so reading s[i + 1] after an underscore stays inside the
// text. A radix other than 'b', 'o' or 'x' means decimal.
bool DigitGroup(std::string_view s, char radix) {
  if (s.empty() || s.front() == '_' || s.back() == '_') return false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '_') {
      if (s[i + 1] == '_') return false;
      continue;
    }
    bool ok = radix == 'b'   ? (c == '0' || c == '1')
              : radix == 'o' ? (c >= '0' && c <= '7')
              : radix == 'x' ? (Digit(c) || (c >= 'a' && c <= 'f') ||
                                (c >= 'A' && c <= 'F'))
                             : Digit(c);
    if (!ok) return false;
  }
  return true;
}

// Needs a non-empty s, so callers run DigitGroup first, which refuses the empty text. "0" passes,
// "012" does not.
bool NoLeadingZero(std::string_view s) { return s.size() == 1 || s[0] != '0'; }

bool IsInt(std::string_view s) {
  // The prefix is tested before a sign is stripped, so "+0x1F" falls through to the decimal rule
  // and fails on its 'x'. For "0x1F" the digits checked are "1F" with radix 'x'. A bare "0x" is
  // too short for this branch and fails as a decimal too.
  if (s.size() > 2 && s[0] == '0' &&
      (s[1] == 'x' || s[1] == 'o' || s[1] == 'b')) {
    return DigitGroup(s.substr(2), s[1]);
  }
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  return DigitGroup(s, 'd') && NoLeadingZero(s);
}

// A number counts as a float only with a dot or an exponent; plain digits are left to IsInt.
// "6.02e-23" splits into mantissa "6.02" and exponent "-23".
bool IsFloat(std::string_view s) {
  for (std::string_view w : {"inf", "nan", "+inf", "-inf", "+nan", "-nan"}) {
    if (s == w) return true;
  }
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  size_t e = s.find_first_of("eE");
  if (s.find('.') == std::string_view::npos && e == std::string_view::npos) {
    return false;
  }
  std::string_view mant = s.substr(0, e);
  if (e != std::string_view::npos) {
    std::string_view exp = s.substr(e + 1);
    if (!exp.empty() && (exp[0] == '+' || exp[0] == '-')) exp.remove_prefix(1);
    // The exponent is not held to NoLeadingZero, so "1e06" is a float while "01e6" is not.
    if (!DigitGroup(exp, 'd')) return false;
  }
  size_t dot = mant.find('.');
  if (dot == std::string_view::npos) {
    return DigitGroup(mant, 'd') && NoLeadingZero(mant);
  }
  // Digits are required on both sides of the dot, since DigitGroup refuses the empty text: "1."
  // and ".5" fail. Only the whole part may not start with a spare zero, so "1.05" passes.
  std::string_view a = mant.substr(0, dot), b = mant.substr(dot + 1);
  return DigitGroup(a, 'd') && NoLeadingZero(a) && DigitGroup(b, 'd');
}

bool IsDate(std::string_view s) {
  if (s.size() != 10) return false;
  for (size_t i = 0; i < 10; ++i) {
    if ((i == 4 || i == 7) ? s[i] != '-' : !Digit(s[i])) return false;
  }
  return true;
}

bool IsTime(std::string_view s) {
  if (s.size() < 8) return false;
  for (size_t i = 0; i < 8; ++i) {
    if ((i == 2 || i == 5) ? s[i] != ':' : !Digit(s[i])) return false;
  }
  if (s.size() == 8) return true;
  if (s[8] != '.' || s.size() == 9) return false;
  for (size_t i = 9; i < s.size(); ++i) {
    if (!Digit(s[i])) return false;
  }
  return true;
}

// Accepts a date, a time, or both joined by 'T', 't' or one space, the joined form with an
// optional offset. The shortest joined form has 10 + 1 + 8 = 19 characters. A time standing alone
// takes no offset, so "07:32:00Z" is refused.
bool IsDateTime(std::string_view s) {
  if (IsDate(s) || IsTime(s)) return true;
  if (s.size() < 19 || !IsDate(s.substr(0, 10))) return false;
  if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return false;
  std::string_view rest = s.substr(11);
  if (rest.ends_with('Z') || rest.ends_with('z')) {
    return IsTime(rest.substr(0, rest.size() - 1));
  }
  if (rest.size() > 6) {
    // An offset such as "-07:00" takes the last six characters. From "07:32:00.5-07:00" it is cut
    // off and "07:32:00.5" goes to IsTime.
    std::string_view off = rest.substr(rest.size() - 6);
    if ((off[0] == '+' || off[0] == '-') && Digit(off[1]) && Digit(off[2]) &&
        off[3] == ':' && Digit(off[4]) && Digit(off[5])) {
      return IsTime(rest.substr(0, rest.size() - 6));
    }
  }
  return IsTime(rest);
}

// The semantic check's tree of tables.
struct Sem {
  // The kind decides what may still be added. An implicit table was only passed through by a
  // longer header and can still get its own header once; a dotted one grows through further dotted
  // keys; an inline one is closed once its value has been read.
  enum Kind { kImplicit, kTable, kDotted, kInline, kArrayTables } kind;
  // A key of a plain value has no node of its own (a null child).
  // Keyed by the segments of the sections being checked, which outlive it.
  std::unordered_map<std::string_view, std::unique_ptr<Sem>> children;
  // Filled only for an array of tables, one node per [[...]] header. Open creates such a node and
  // its first element together, so the last element can be taken without a check for empty.
  std::vector<std::unique_ptr<Sem>> elements;
  explicit Sem(Kind k) : kind(k) {}
};

class Scanner {
 public:
  explicit Scanner(std::string_view t) : t_(t) {}

  std::optional<File> Run();

 private:
  void EndCommentRun(File& f);
  bool ReadHeader(long start);
  bool ReadEntry(long start);

  // p_ may equal the length of the text: the substring is then empty and the match fails, so
  // callers need no bounds check of their own.
  bool At(std::string_view s) const { return t_.substr(p_, s.size()) == s; }
  void SkipBlanks() {
    while (p_ < t_.size() && Blank(t_[p_])) ++p_;
  }
  bool CommentByte(unsigned char c) const { return c == '\t' || c >= 0x20; }

  bool Escape(std::string& out) {  // after the backslash
    if (p_ >= t_.size()) return false;
    char c = t_[p_++];
    switch (c) {
      case '"':
        out += '"';
        return true;
      case '\\':
        out += '\\';
        return true;
      case 'b':
        out += '\b';
        return true;
      case 'f':
        out += '\f';
        return true;
      case 'n':
        out += '\n';
        return true;
      case 'r':
        out += '\r';
        return true;
      case 't':
        out += '\t';
        return true;
      case 'u':
      case 'U': {
        // Eight hex digits fill the 32 bits of v exactly, so the sum cannot overflow before the
        // range check below.
        size_t n = c == 'u' ? 4 : 8;
        if (p_ + n > t_.size()) return false;
        char32_t v = 0;
        for (size_t i = 0; i < n; ++i) {
          int d = HexValue(t_[p_ + i]);
          if (d < 0) return false;
          v = v * 16 + static_cast<char32_t>(d);
        }
        p_ += n;
        // Surrogates and values above 0x10FFFF are not Unicode scalar values and have no UTF-8
        // form, so they are refused before anything is appended.
        if (!(v < 0xD800 || (v >= 0xE000 && v <= 0x10FFFF))) return false;
        encoding::AppendRune(out, v);
        return true;
      }
      default:
        return false;
    }
  }

  // A basic or literal string, single- or multi-line, at p_.
  bool String(std::string& out) {
    // The caller has already seen a quote at p_. On success p_ stands just after the closing
    // quotes and out holds the decoded text; the text as written is cut out by the caller.
    bool basic = t_[p_] == '"';
    char q = t_[p_];
    bool multi = At(basic ? "\"\"\"" : "'''");
    p_ += multi ? 3 : 1;
    // A line feed right after the opening quotes is not part of the string. One is enough to look
    // for, because Read folds CRLF first.
    if (multi && p_ < t_.size() && t_[p_] == '\n') ++p_;
    for (;;) {
      if (p_ >= t_.size()) return false;
      unsigned char c = t_[p_];
      if (c == static_cast<unsigned char>(q)) {
        if (!multi) {
          ++p_;
          return true;
        }
        size_t run = 0;
        while (p_ + run < t_.size() && t_[p_ + run] == q) ++run;
        // A run of quotes may hold content before the closing three: a run of five closes the
        // string and leaves two quotes in its text. Six or more cannot be split that way and are
        // refused. Shorter runs are plain content.
        if (run >= 3) {
          if (run > 5) return false;
          out.append(run - 3, q);
          p_ += run;
          return true;
        }
        out.append(run, q);
        p_ += run;
        continue;
      }
      if (basic && c == '\\') {
        ++p_;
        // In a multi-line string a backslash that ends its line joins the lines: it, the line end
        // and the white space that follows, empty lines included, are dropped. Blanks between the
        // backslash and the line feed are allowed, hence the look ahead with k; if no line feed
        // follows, p_ has not moved and Escape judges the next character.
        if (multi) {
          size_t k = p_;
          while (k < t_.size() && Blank(t_[k])) ++k;
          if (k < t_.size() && t_[k] == '\n') {
            p_ = k;
            while (p_ < t_.size() && (Blank(t_[p_]) || t_[p_] == '\n')) {
              ++p_;
            }
            continue;
          }
        }
        if (!Escape(out)) return false;
        continue;
      }
      // The byte is held as unsigned so that those of multi-byte UTF-8 characters, 0x80 and up,
      // are not taken for controls. A CR that was not part of a CRLF is still here and is refused.
      bool control =
          (c < 0x20 && c != '\t' && !(multi && c == '\n')) || c == 0x7F;
      if (control) return false;
      out.push_back(static_cast<char>(c));
      ++p_;
    }
  }

  bool SingleKey(std::string& seg) {
    if (p_ >= t_.size()) return false;
    if (t_[p_] == '"' || t_[p_] == '\'') {
      // A key may not be a multi-line string. The empty key "" still passes, since only three
      // quotes in a row are refused.
      if (At("\"\"\"") || At("'''")) return false;
      return String(seg);
    }
    size_t s = p_;
    while (p_ < t_.size() &&
           (std::isalnum(static_cast<unsigned char>(t_[p_])) || t_[p_] == '_' ||
            t_[p_] == '-')) {
      ++p_;
    }
    if (p_ == s) return false;
    seg = std::string(t_.substr(s, p_ - s));
    return true;
  }

  // A dotted key read at a nesting of depth: each segment opens a table, so
  // the segments count in the nesting bound.
  bool KeyPath(std::vector<std::string>& path, std::string& raw, int depth) {
    size_t start = p_;
    size_t end = p_;
    for (;;) {
      std::string seg;
      if (!SingleKey(seg)) return false;
      path.push_back(std::move(seg));
      // Checked after each segment, so an overlong key stops early. Under a header of two
      // segments, the key x.y reaches a depth of 2 + 2 = 4.
      if (depth + static_cast<int>(path.size()) > kMaxTOMLDepth) return false;
      // Marks the end of the last segment before blanks are skipped, so raw keeps the blanks
      // around inner dots but not those before '=' or ']': "a . b = 1" gives "a . b".
      end = p_;
      SkipBlanks();
      if (p_ < t_.size() && t_[p_] == '.') {
        ++p_;
        SkipBlanks();
        continue;
      }
      break;
    }
    raw = std::string(t_.substr(start, end - start));
    return true;
  }

  // Skips blanks, line feeds and comments between array items. False means only a control byte in
  // a comment; reaching the end of the text returns true, and the caller then fails on the missing
  // item or bracket.
  bool ArrayTrivia() {
    for (;;) {
      while (p_ < t_.size() && (Blank(t_[p_]) || t_[p_] == '\n')) ++p_;
      if (p_ < t_.size() && t_[p_] == '#') {
        while (p_ < t_.size() && t_[p_] != '\n') {
          if (!CommentByte(t_[p_])) return false;
          ++p_;
        }
        continue;
      }
      return true;
    }
  }

  bool ParseValue(Value& v, int depth);

  bool InlineTable(Value& v, int depth) {
    ++p_;
    SkipBlanks();
    if (p_ < t_.size() && t_[p_] == '}') {
      ++p_;
      return true;
    }
    for (;;) {
      SkipBlanks();
      // The line feed is refused because an inline table stays on one line, apart from line feeds
      // inside its values. A '}' here can only follow a comma, as the empty table returned above,
      // so a trailing comma is refused.
      if (p_ >= t_.size() || t_[p_] == '\n' || t_[p_] == '}') return false;
      auto e = std::make_shared<Entry>();
      if (!KeyPath(e->key_path, e->raw_key, depth)) return false;
      SkipBlanks();
      if (p_ >= t_.size() || t_[p_] != '=') return false;
      ++p_;
      SkipBlanks();
      // The value lies below the tables its key opens: at depth 3, "a.b = [1]" parses the array at
      // depth 5 and its item at 6.
      if (!ParseValue(e->val, depth + static_cast<int>(e->key_path.size()))) {
        return false;
      }
      e->canon_key = CanonPath(e->key_path);
      v.entries.push_back(std::move(e));
      SkipBlanks();
      if (p_ < t_.size() && t_[p_] == ',') {
        ++p_;
        continue;
      }
      if (p_ < t_.size() && t_[p_] == '}') {
        ++p_;
        return true;
      }
      return false;
    }
  }

  // The items are parsed to check their syntax and find the closing bracket, then dropped. An
  // array is therefore compared and written by its raw text, and a change on both sides is not
  // merged item by item. A trailing comma is accepted, since the loop looks for ']' before each
  // item.
  bool Array(int depth) {
    ++p_;
    for (;;) {
      if (!ArrayTrivia()) return false;
      if (p_ < t_.size() && t_[p_] == ']') {
        ++p_;
        return true;
      }
      Value item;
      if (!ParseValue(item, depth + 1)) return false;
      if (!ArrayTrivia()) return false;
      if (p_ < t_.size() && t_[p_] == ',') {
        ++p_;
        continue;
      }
      if (p_ < t_.size() && t_[p_] == ']') {
        ++p_;
        return true;
      }
      return false;
    }
  }

  bool Bare(Value& v) {
    size_t s = p_;
    auto stop = [&](char c) {
      return Blank(c) || c == '\n' || c == '#' || c == ',' || c == ']' ||
             c == '}';
    };
    while (p_ < t_.size() && !stop(t_[p_])) ++p_;
    // A blank normally ends a token, but a date and a time may be parted by one. The token goes on
    // only when it is a whole date and a digit follows the blank, so in "1979-05-27 # note" the
    // date ends before the blank.
    if (p_ - s == 10 && IsDate(t_.substr(s, 10)) && p_ + 1 < t_.size() &&
        Blank(t_[p_]) && Digit(t_[p_ + 1])) {
      ++p_;
      while (p_ < t_.size() && !stop(t_[p_])) ++p_;
    }
    std::string_view tok = t_.substr(s, p_ - s);
    // Catches a missing value, as in "a =" or "[1,,2]", where a stop character comes at once.
    if (tok.empty()) return false;
    if (tok == "true" || tok == "false") {
      v.kind = Value::kBool;
    } else if (IsDateTime(tok)) {
      v.kind = Value::kDate;
    } else if (IsInt(tok)) {
      v.kind = Value::kInt;
    } else if (IsFloat(tok)) {
      v.kind = Value::kFloat;
    } else {
      return false;
    }
    return true;
  }

  // Blanks, an optional comment, then a line feed or the end.
  bool LineEnding(std::string& comment) {
    SkipBlanks();
    if (p_ < t_.size() && t_[p_] == '#') {
      size_t s = p_;
      while (p_ < t_.size() && t_[p_] != '\n') {
        if (!CommentByte(t_[p_])) return false;
        ++p_;
      }
      // Trailing blanks are dropped from the comment, so versions that differ only there compare
      // equal in the merge.
      std::string_view c = t_.substr(s, p_ - s);
      while (!c.empty() && Blank(c.back())) c.remove_suffix(1);
      comment = std::string(c);
    }
    // The last line needs no line feed. Otherwise anything left on the line fails, as the 2 in "a
    // = 1 2"; the line feed is consumed so that p_ starts the next line.
    if (p_ >= t_.size()) return true;
    if (t_[p_] != '\n') return false;
    ++p_;
    return true;
  }

  std::string_view t_;
  size_t p_ = 0;
  // What Run has read so far: the sections, the comment lines not yet
  // placed (and where they start), the section being read.
  std::vector<std::shared_ptr<Section>> sections_;
  std::vector<std::string> pending_;
  long pending_start_ = -1;
  bool read_any_ = false;
  int blank_run_ = 0;  // empty lines since the last entry or header
  // Points into the last element of sections_, which owns it. It is null until the first header or
  // entry and is set together with read_any_.
  Section* cur_ = nullptr;
};

bool Scanner::ParseValue(Value& v, int depth) {
  // This bound also limits the recursion through Array and InlineTable, so deeply nested input is
  // refused and does not exhaust the stack.
  if (depth > kMaxTOMLDepth || p_ >= t_.size()) return false;
  size_t s = p_;
  char c = t_[p_];
  bool ok;
  if (c == '"' || c == '\'') {
    v.kind = Value::kString;
    ok = String(v.str_val);
  } else if (c == '[') {
    v.kind = Value::kArray;
    ok = Array(depth);
  } else if (c == '{') {
    v.kind = Value::kTable;
    ok = InlineTable(v, depth);
  } else {
    ok = Bare(v);
  }
  if (!ok) return false;
  // Covers exactly the value, without blanks or comment around it. The merger writes values back
  // from this text, so a value taken from one side keeps its spelling.
  v.raw = std::string(t_.substr(s, p_ - s));
  return true;
}

bool Insert(Sem& node, const Entry& e);

bool InsertInline(Sem& table, const Value& v) {
  for (const auto& e : v.entries) {
    if (!Insert(table, *e)) return false;
  }
  return true;
}

// Walks the dotted segments and adds the last one as a new key. "a.b = 1" and "a.c = 2" share the
// dotted table a. After "a = 1" or "a = {}", the key "a.c" is refused, as its parent is a plain
// value or a closed table. KeyPath gives at least one segment, so back() is valid.
bool Insert(Sem& node, const Entry& e) {
  Sem* n = &node;
  for (size_t i = 0; i + 1 < e.key_path.size(); ++i) {
    auto it = n->children.find(e.key_path[i]);
    if (it == n->children.end()) {
      it = n->children
               .emplace(e.key_path[i], std::make_unique<Sem>(Sem::kDotted))
               .first;
    } else if (it->second == nullptr || it->second->kind != Sem::kDotted) {
      return false;
    }
    n = it->second.get();
  }
  const std::string& seg = e.key_path.back();
  if (n->children.contains(seg)) return false;
  if (e.val.kind == Value::kTable) {
    auto t = std::make_unique<Sem>(Sem::kInline);
    if (!InsertInline(*t, e.val)) return false;
    n->children.emplace(seg, std::move(t));
  } else {
    // The null child keeps the name taken, so a second use of the key, or a table under it, is
    // refused.
    n->children.emplace(seg, nullptr);
  }
  return true;
}

// The table a header opens: for [[...]] a new element of its array.
Sem* Open(Sem& root, const std::vector<std::string>& path, bool array) {
  // The last segment is handled apart: the ones before it only lead to the parent, creating
  // implicit tables where nothing exists yet.
  Sem* n = &root;
  for (size_t i = 0; i + 1 < path.size(); ++i) {
    auto it = n->children.find(path[i]);
    if (it == n->children.end()) {
      it = n->children.emplace(path[i], std::make_unique<Sem>(Sem::kImplicit))
               .first;
    }
    Sem* c = it->second.get();
    if (c == nullptr) return nullptr;
    if (c->kind == Sem::kArrayTables) {
      // A path through an array of tables means its newest element: after two [[a]] headers, [a.b]
      // opens b in the second, so each element may have its own b.
      n = c->elements.back().get();
    } else if (c->kind == Sem::kImplicit || c->kind == Sem::kTable) {
      n = c;
    } else {
      return nullptr;
    }
  }
  auto it = n->children.find(path.back());
  if (array) {
    if (it == n->children.end()) {
      it = n->children
               .emplace(path.back(), std::make_unique<Sem>(Sem::kArrayTables))
               .first;
    } else if (it->second == nullptr || it->second->kind != Sem::kArrayTables) {
      return nullptr;
    }
    it->second->elements.push_back(std::make_unique<Sem>(Sem::kTable));
    return it->second->elements.back().get();
  }
  if (it == n->children.end()) {
    return n->children.emplace(path.back(), std::make_unique<Sem>(Sem::kTable))
        .first->second.get();
  }
  // Only a table known so far from longer headers may get its own header now: [a.b] and then [a]
  // passes. The kind changes to kTable, so a second [a] is refused.
  if (it->second == nullptr || it->second->kind != Sem::kImplicit) {
    return nullptr;
  }
  it->second->kind = Sem::kTable;
  return it->second.get();
}

std::string_view TrimWhite(std::string_view s) {
  size_t a = s.find_first_not_of(" \t\n");
  if (a == std::string_view::npos) return {};
  size_t b = s.find_last_not_of(" \t\n");
  return s.substr(a, b - a + 1);
}

// A blank line ends a run of comments: before anything was read they are
// the file's leading comments (a second run floats), later they float in
// the current section.
void Scanner::EndCommentRun(File& f) {
  if (pending_.empty()) return;
  if (!read_any_) {
    if (f.leading.empty()) {
      f.leading = pending_;
    } else {
      // Only one run fits in leading. This flag makes the merger refuse the file, which would
      // otherwise lose the later run.
      f.floating_top = true;
    }
  } else {
    // The text of a floating run is kept only in the section's raw_block. The merger therefore
    // compares such a section by that text and does not merge it entry by entry.
    cur_->floating = true;
  }
  pending_.clear();
}

// A "[table]" or "[[array.of.tables]]" header at p_, whose section (with
// its comments) starts at `start`; it ends the section before.
bool Scanner::ReadHeader(long start) {
  auto s = std::make_shared<Section>();
  size_t h = p_;
  ++p_;
  bool array = p_ < t_.size() && t_[p_] == '[';
  if (array) ++p_;
  SkipBlanks();
  std::string raw;
  if (!KeyPath(s->path, raw, 0)) return false;
  SkipBlanks();
  if (!At(array ? "]]" : "]")) return false;
  p_ += array ? 2 : 1;
  s->kind = array ? Section::kArrayTable : Section::kTable;
  s->raw_header = std::string(t_.substr(h, p_ - h));
  if (!LineEnding(s->header_inline_comment)) return false;
  s->canon_path = CanonPath(s->path);
  // The comment lines directly above the header belong to it. The clear() after the move matters,
  // because a moved-from vector has no promised content.
  s->header_comments = std::move(pending_);
  pending_.clear();
  s->start_off = start;
  // The section before ends where this one's comments start, not at its header line, so those
  // comments are not in both blocks.
  if (!sections_.empty()) {
    Section& prev = *sections_.back();
    prev.raw_block = std::string(
        TrimWhite(t_.substr(prev.start_off, start - prev.start_off)));
  }
  cur_ = s.get();
  sections_.push_back(std::move(s));
  read_any_ = true;
  blank_run_ = 0;
  return true;
}

// A "key = value" line at p_; the first one before any header opens the
// root section.
bool Scanner::ReadEntry(long start) {
  auto e = std::make_shared<Entry>();
  // The header's segments count in the nesting bound of the entries below it; in the root table
  // the depth starts at 0.
  const int depth = cur_ == nullptr ? 0 : static_cast<int>(cur_->path.size());
  if (!KeyPath(e->key_path, e->raw_key, depth)) return false;
  SkipBlanks();
  if (p_ >= t_.size() || t_[p_] != '=') return false;
  ++p_;
  SkipBlanks();
  if (!ParseValue(e->val, depth + static_cast<int>(e->key_path.size()))) {
    return false;
  }
  if (!LineEnding(e->inline_comment)) return false;
  e->canon_key = CanonPath(e->key_path);
  e->head_comments = std::move(pending_);
  pending_.clear();
  // Only before any header is there no current section, so a file has at most one root section and
  // it comes first.
  if (cur_ == nullptr) {
    auto root = std::make_shared<Section>();
    root->start_off = start;
    cur_ = root.get();
    sections_.push_back(std::move(root));
  }
  // Counts the empty lines above the entry's comments too: an empty line, a comment and then the
  // key give 1.
  e->blank_before = blank_run_;
  blank_run_ = 0;
  cur_->entries.push_back(std::move(e));
  read_any_ = true;
  return true;
}

// Whether the sections define every table and key once, as TOML requires.
bool DefinesEachKeyOnce(const std::vector<std::shared_ptr<Section>>& sections) {
  // The tree holds views of key segments owned by the sections, so the sections must stay
  // unchanged while it lives.
  Sem root(Sem::kTable);
  for (const auto& s : sections) {
    Sem* table = s->kind == Section::kRoot
                     ? &root
                     : Open(root, s->path, s->kind == Section::kArrayTable);
    if (table == nullptr) return false;
    for (const auto& e : s->entries) {
      if (!Insert(*table, *e)) return false;
    }
  }
  return true;
}

// The merge units of the sections: the root, each table (with the
// sub-tables of the array element it follows), each array of tables with
// all its elements. False for a table defined twice.
bool GroupUnits(const std::vector<std::shared_ptr<Section>>& sections,
                File& f) {
  std::vector<std::shared_ptr<Unit>> units;
  std::unordered_map<std::string, Unit*> by_key;
  // The array of tables that the next sections may still belong to. A table outside it ends it.
  Unit* current_aot = nullptr;
  auto find = [&](const std::string& key) -> Unit* {
    auto it = by_key.find(key);
    return it == by_key.end() ? nullptr : it->second;
  };
  for (const auto& s : sections) {
    if (s->kind == Section::kRoot) {
      auto u = std::make_shared<Unit>();
      u->sections.push_back(s);
      units.push_back(std::move(u));
      continue;
    }
    if (s->kind == Section::kTable) {
      bool sub = false;
      if (current_aot != nullptr) {
        const auto& head = current_aot->sections.front()->path;
        // True for a header strictly below the array's path: after [[a]], [a.b] joins the unit of
        // a. This also lets [a.b] occur again under the next [[a]] without counting as a second
        // table of that name.
        sub = head.size() < s->path.size() &&
              std::equal(head.begin(), head.end(), s->path.begin());
      }
      if (sub) {
        current_aot->sections.push_back(s);
        continue;
      }
      std::string key = "table:" + s->canon_path;
      if (find(key) != nullptr) return false;
      auto u = std::make_shared<Unit>();
      u->key = key;
      u->sections.push_back(s);
      by_key.emplace(key, u.get());
      units.push_back(std::move(u));
      current_aot = nullptr;
      continue;
    }
    std::string key = "aot:" + s->canon_path;
    Unit* u = find(key);
    if (u != nullptr) {
      // The array goes on after another unit came between, as in [[a]], [b], [[a]]. Keeping all
      // elements in one unit would move the later ones before [b], so the file is marked and the
      // merger refuses it.
      if (u != current_aot) f.interleaved = true;
    } else {
      auto nu = std::make_shared<Unit>();
      nu->key = key;
      nu->is_aot = true;
      u = nu.get();
      by_key.emplace(key, u);
      units.push_back(std::move(nu));
    }
    u->sections.push_back(s);
    current_aot = u;
  }
  // Moved only now because File holds units as const, while the loop still adds sections to them.
  // The pointers in by_key stay valid as units grows, since each unit is allocated on its own.
  for (auto& u : units) f.units.push_back(std::move(u));
  return true;
}

// Reads one statement per turn, chosen by the first character that is not blank. The readers
// consume through the end of the line, so each turn starts at a line start; a multi-line value is
// taken within one turn.
std::optional<File> Scanner::Run() {
  File f;
  while (p_ < t_.size()) {
    size_t line_start = p_;
    SkipBlanks();
    if (p_ >= t_.size()) break;
    char c = t_[p_];
    if (c == '\n') {
      ++p_;
      EndCommentRun(f);
      ++blank_run_;
      continue;
    }
    if (c == '#') {
      std::string comment;
      if (!LineEnding(comment)) return std::nullopt;
      // Remembers where the first comment of the run starts, so that the section it leads into
      // begins there.
      if (pending_.empty()) pending_start_ = static_cast<long>(line_start);
      pending_.push_back(comment);
      continue;
    }
    long start =
        pending_.empty() ? static_cast<long>(line_start) : pending_start_;
    if (!(c == '[' ? ReadHeader(start) : ReadEntry(start))) {
      return std::nullopt;
    }
  }
  // Worked out before pending_ is moved away, which would make it look empty. Comments still
  // pending at the end are the file's trailing ones and are kept out of the last section's block.
  long trailing_start =
      pending_.empty() ? static_cast<long>(t_.size()) : pending_start_;
  f.trailing = std::move(pending_);
  if (!sections_.empty()) {
    Section& last = *sections_.back();
    last.raw_block = std::string(
        TrimWhite(t_.substr(last.start_off, trailing_start - last.start_off)));
  }
  // Both checks need the whole file, as a later header can define a table that an earlier one only
  // implied.
  if (!DefinesEachKeyOnce(sections_) || !GroupUnits(sections_, f)) {
    return std::nullopt;
  }
  return f;
}

}  // namespace

// Quoting keeps segments apart: a."b.c" and a.b.c get different forms, while a and "a" get the
// same. Keys are matched across versions by this form, not by their spelling.
std::string CanonPath(const std::vector<std::string>& path) {
  std::string out;
  for (size_t i = 0; i < path.size(); ++i) {
    if (i > 0) out += '.';
    out += encoding::Quote(path[i]);
  }
  return out;
}

std::optional<File> Read(std::string_view data) {
  if (!encoding::ValidUTF8(data)) return std::nullopt;
  // A side without CR before LF is read as it stands; otherwise a copy
  // without those CRs.
  std::string copy;
  std::string_view text = buildFromCRLF(data, copy);
  // Offsets in the result count from after the byte order mark and with line ends folded, so they
  // do not index data directly.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  // A text of white space alone is not accepted, so a merge in which one version is empty is
  // refused.
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) {
    return std::nullopt;
  }
  auto f = Scanner(text).Run();
  if (f) f->trailing_newline = !text.empty() && text.back() == '\n';
  return f;
}

}  // namespace vn::merge::toml
