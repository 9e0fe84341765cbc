// The Python file split: header, import block, text before the first item,
// keyed top-level items and the flags that restrict the merge.
#include <algorithm>
#include <unordered_set>

#include "contracts/merge/kinds/go_python_proto/python.h"
#include "core/strings/strings.h"

namespace vn::merge::py {
namespace {

// Built on first use and kept for the whole run. MatchSimpleAssignment uses it to tell an
// assignment target from a statement that opens with a keyword.
const std::unordered_set<std::string_view>& Keywords() {
  static const std::unordered_set<std::string_view> k = {
      "False",  "None",   "True",    "and",      "as",       "assert", "async",
      "await",  "break",  "class",   "continue", "def",      "del",    "elif",
      "else",   "except", "finally", "for",      "from",     "global", "if",
      "import", "in",     "is",      "lambda",   "nonlocal", "not",    "or",
      "pass",   "raise",  "return",  "try",      "while",    "with",   "yield"};
  return k;
}

// A dotted name from toks[i]: the identifiers joined by ".".
std::optional<std::string> DottedName(std::span<const Token> toks, size_t& i) {
  // On failure i stays where it was; on success it points just past the name.
  if (i >= toks.size() || toks[i].kind != kIdent) return std::nullopt;
  std::string out(toks[i].val);
  ++i;
  // A dot is taken only with an identifier after it, so a dangling dot is left for the caller to
  // refuse.
  while (i + 1 < toks.size() && IsPunct(toks[i], ".") &&
         toks[i + 1].kind == kIdent) {
    out += '.';
    out += toks[i + 1].val;
    i += 2;
  }
  return out;
}

// Arguments are ignored, so @a.b(1) gives "a.b". Tokens that are no decorator, or one that does
// not start with a name, give an empty string.
std::string DecoratorName(std::span<const Token> toks) {
  if (toks.size() < 2 || !IsPunct(toks[0], "@")) return "";
  size_t i = 1;
  auto n = DottedName(toks, i);
  return n ? *n : "";
}

bool EndsWith(std::string_view s, std::string_view suf) {
  return s.size() >= suf.size() && s.substr(s.size() - suf.size()) == suf;
}

// The result of one logical line, which may hold several statements: "import a, b" gives two.
struct ImportLine {
  std::vector<ImportStmt> stmts;
  bool star = false;
};

// The caller has checked that the first token is import or from. start may lie before the line
// itself, at the comments attached above it, so raw carries those comments along. A form that is
// not understood gives nullopt, and the file is refused.
std::optional<ImportLine> ParseImportLine(std::string_view text, int start,
                                          const std::string& doc,
                                          const LogicalLine& ll) {
  std::span<const Token> t = ll.tokens;
  for (const Token& k : t) {
    // A second statement on the line would be lost, as the records describe imports alone.
    if (k.depth == 0 && IsPunct(k, ";")) return std::nullopt;
  }
  ImportLine out;
  ImportStmt base;
  base.start = start;
  base.end = ll.endOff;
  base.trailingComment = ll.trailingComment;
  base.hasInnerComment = ll.hasInnerComment;
  std::string raw(TrimTrailingLF(text.substr(start, ll.endOff - start)));
  if (IsIdent(t[0], "import")) {
    size_t i = 1;
    // Reads "name [as alias]" between commas. After a trailing comma DottedName finds nothing, and
    // the line is refused.
    while (true) {
      auto mod = DottedName(t, i);
      if (!mod) return std::nullopt;
      ImportStmt s = base;
      s.module = *mod;
      if (i < t.size() && IsIdent(t[i], "as")) {
        if (i + 1 >= t.size() || t[i + 1].kind != kIdent) return std::nullopt;
        s.alias = std::string(t[i + 1].val);
        i += 2;
      }
      out.stmts.push_back(std::move(s));
      if (i >= t.size()) break;
      if (!IsPunct(t[i], ",")) return std::nullopt;
      ++i;
    }
    out.stmts[0].leadingDoc = doc;
    // A lone import keeps its source text, while the parts of "import a, b" have no text of their
    // own and are rendered one by one.
    if (out.stmts.size() == 1) {
      out.stmts[0].raw = raw;
    } else {
      for (size_t k = 0; k < out.stmts.size(); ++k) {
        if (k > 0) {
          // Each part was copied from base with the trailing comment; it is kept on the first
          // alone and cleared before the rendering.
          out.stmts[k].trailingComment.clear();
          out.stmts[k].leadingDoc.clear();
        }
        out.stmts[k].raw = RenderImport(out.stmts[k]);
      }
    }
    return out;
  }
  // from-import
  size_t i = 1;
  std::string mod;
  // The lexer joins three dots into one token, so four leading dots arrive as "..." and ".".
  while (i < t.size() && (IsPunct(t[i], ".") || IsPunct(t[i], "..."))) {
    mod += t[i].val;
    ++i;
  }
  // import is an identifier to the lexer too, so without this test "from . import x" would take it
  // for the module name.
  if (i < t.size() && t[i].kind == kIdent && t[i].val != "import") {
    auto n = DottedName(t, i);
    if (!n) return std::nullopt;
    mod += *n;
  }
  if (mod.empty()) return std::nullopt;
  if (i >= t.size() || !IsIdent(t[i], "import") || i + 1 >= t.size()) {
    return std::nullopt;
  }
  ++i;
  ImportStmt s = base;
  s.isFrom = true;
  s.module = mod;
  s.leadingDoc = doc;
  s.raw = raw;
  if (IsPunct(t[i], "*")) {
    // Nothing may follow the star.
    if (i + 1 != t.size()) return std::nullopt;
    out.star = true;
    out.stmts.push_back(std::move(s));
    return out;
  }
  int parenLine = 0;
  if (IsPunct(t[i], "(")) {
    s.hasParens = true;
    parenLine = t[i].line;
    ++i;
  }
  bool closed = false;
  while (i < t.size()) {
    if (s.hasParens && IsPunct(t[i], ")")) {
      closed = true;
      ++i;
      break;
    }
    if (t[i].kind != kIdent) return std::nullopt;
    ImportName n{std::string(t[i].val), ""};
    ++i;
    if (i < t.size() && IsIdent(t[i], "as")) {
      if (i + 1 >= t.size() || t[i + 1].kind != kIdent) return std::nullopt;
      n.alias = std::string(t[i + 1].val);
      i += 2;
    }
    s.names.push_back(std::move(n));
    // Reset at each name and set again by a comma, so after the loop it speaks for the last name
    // alone.
    s.trailingComma = false;
    if (i >= t.size()) break;
    if (IsPunct(t[i], ",")) {
      s.trailingComma = true;
      ++i;
      continue;
    }
    // Goes back to the top of the loop, where the closing parenthesis is consumed and closed is
    // set.
    if (s.hasParens && IsPunct(t[i], ")")) continue;
    return std::nullopt;
  }
  // Tokens left over, or an import without names, do not fit the record.
  if (i < t.size() || s.names.empty()) return std::nullopt;
  if (s.hasParens && !closed) return std::nullopt;
  // Python allows a trailing comma here only inside parentheses.
  if (s.trailingComma && !s.hasParens) return std::nullopt;
  s.multiline = s.hasParens && ll.startLine < ll.endLine;
  s.indent = "    ";
  if (s.hasParens) {
    for (const Token& k : t) {
      // The first token on a line below the opening parenthesis, other than the closing one, shows
      // the indentation of the names. If its line has none, the four spaces set above stay.
      if (k.line > parenLine && !(IsPunct(k, ")") && k.depth == 0)) {
        size_t ls = text.rfind('\n', k.start == 0 ? 0 : k.start - 1);
        ls = ls == std::string_view::npos ? 0 : ls + 1;
        size_t e = ls;
        while (e < text.size() && (text[e] == ' ' || text[e] == '\t')) ++e;
        if (e > ls) s.indent = std::string(text.substr(ls, e - ls));
        break;
      }
    }
  }
  out.stmts.push_back(std::move(s));
  return out;
}

// One top-level statement from line i.
struct ItemResult {
  // The line to go on from, at least one past the item's first. decl stays empty for a statement
  // that has no key to merge by.
  int next = 0;
  std::optional<Decl> decl;
};

// Expects lines[i] to be an unindented statement. A result without decl marks the file as holding
// something unattached, while nullopt refuses the file.
std::optional<ItemResult> ParseTopLevelItem(
    std::string_view text, const std::vector<LogicalLine>& lines, int i,
    int bound) {
  ItemResult r;
  int start = AttachedCommentStart(text, lines, i, bound);
  int n = static_cast<int>(lines.size());
  bool decorated = false;
  bool overload = false;
  int j = i;
  while (j < n) {
    const LogicalLine& l = lines[j];
    // Comments may stand between decorators, but a blank line there ends the loop and the item is
    // refused below.
    if (l.isComment && decorated) {
      ++j;
      continue;
    }
    if (l.IsCode() && l.indent == 0 && !l.tokens.empty() &&
        IsPunct(l.tokens[0], "@")) {
      decorated = true;
      if (IsOverloadDecorator(l.tokens)) overload = true;
      ++j;
      continue;
    }
    break;
  }
  if (j >= n || !lines[j].IsCode() || lines[j].indent != 0 ||
      lines[j].tokens.empty()) {
    // A decorator with no statement after it cannot be placed; a line without tokens is merely
    // stepped over.
    if (decorated) return std::nullopt;
    r.next = i + 1;
    return r;
  }
  std::span<const Token> t = lines[j].tokens;
  // end takes in the newline of the last line, while src drops it. start covers attached comments
  // and decorators, so they move with the item.
  auto finish = [&](Decl d, int last) {
    d.start = start;
    d.end = lines[last].endOff;
    d.src = std::string(TrimTrailingLF(text.substr(start, d.end - start)));
    d.normSrc = std::string(strings::TrimASCIISpace(d.src));
    return d;
  };
  std::string_view name;
  bool isClass = false;
  if (t.size() >= 2 && IsIdent(t[0], "def") && t[1].kind == kIdent) {
    name = t[1].val;
  } else if (t.size() >= 3 && IsIdent(t[0], "async") && IsIdent(t[1], "def") &&
             t[2].kind == kIdent) {
    name = t[2].val;
  } else if (t.size() >= 2 && IsIdent(t[0], "class") && t[1].kind == kIdent) {
    name = t[1].val;
    isClass = true;
  }
  if (!name.empty()) {
    auto blk = ScanCompoundBlock(lines, j);
    if (!blk) return std::nullopt;
    Decl d;
    d.kind = kDef;
    d.isClass = isClass;
    d.isOverload = !isClass && overload;
    // Functions, classes and assignments share the "sym:" space, so a name that is both defined
    // and assigned shows up as a duplicate key. Overloads of one function do as well.
    d.key = "sym:" + std::string(name);
    r.decl = finish(std::move(d), blk->first);
    r.next = blk->second;
    return r;
  }
  // What follows the decorators is neither a function nor a class.
  if (decorated) return std::nullopt;
  // Must come before the general block case below, which would skip the guard without giving it a
  // key.
  if (IsMainGuard(t)) {
    auto blk = ScanCompoundBlock(lines, j);
    if (!blk) return std::nullopt;
    Decl d;
    d.kind = kMainGuard;
    d.key = "main_guard";
    r.decl = finish(std::move(d), blk->first);
    r.next = blk->second;
    return r;
  }
  if (auto nm = MatchSimpleAssignment(t)) {
    Decl d;
    d.kind = kAssign;
    d.key = "sym:" + std::string(*nm);
    r.decl = finish(std::move(d), j);
    r.next = j + 1;
    return r;
  }
  // An if, try or for block is skipped whole; its body lines would otherwise reach ParseFileLines
  // as indented statements and refuse the file.
  if (IsPunct(t.back(), ":") && t.back().depth == 0) {
    auto blk = ScanCompoundBlock(lines, j);
    if (!blk) return std::nullopt;
    r.next = blk->second;
    return r;
  }
  r.next = j + 1;
  return r;
}

}  // namespace

// Walks up over the comment lines directly above lines[i]; a blank line, a statement or the offset
// bound stops it. Returns the start of the topmost comment, or of the line itself if there is
// none. doc, when given, receives the trimmed comment text and is cleared first.
int AttachedCommentStart(std::string_view text,
                         const std::vector<LogicalLine>& lines, int i,
                         int bound, std::string* doc) {
  int j = i - 1;
  while (j >= 0 && lines[j].isComment && lines[j].startOff >= bound) --j;
  ++j;
  if (doc) doc->clear();
  if (j == i) return lines[i].startOff;
  if (doc) {
    *doc = std::string(strings::TrimASCIISpace(text.substr(
        lines[j].startOff, lines[i - 1].endOff - lines[j].startOff)));
  }
  return lines[j].startOff;
}

// Returns the index of the block's last line and that of the line after it. Blank and comment
// lines after the last statement are left out, so a comment there can attach to the next item.
std::optional<std::pair<int, int>> ScanCompoundBlock(
    const std::vector<LogicalLine>& lines, int i) {
  std::span<const Token> t = lines[i].tokens;
  size_t colon = 0;
  // Starts at 1, which leaves colon 0 free to mean "not found". Colons inside brackets, such as
  // those of parameter annotations, lie deeper and are passed over.
  for (size_t k = 1; k < t.size(); ++k) {
    if (t[k].depth == 0 && IsPunct(t[k], ":")) {
      colon = k;
      break;
    }
  }
  if (colon == 0) return std::nullopt;
  // Tokens after the colon mean a one-line body, so the block is that line.
  if (colon + 1 != t.size()) return std::pair{i, i + 1};
  int ref = lines[i].indent;
  int n = static_cast<int>(lines.size());
  int last = -1;
  int j = i + 1;
  while (j < n) {
    const LogicalLine& l = lines[j];
    if (l.isBlank) {
      ++j;
      continue;
    }
    if (l.IsCode()) {
      if (l.indent > ref) {
        // Moves on statements alone, which keeps trailing blanks and comments out of the block.
        last = j;
        ++j;
        continue;
      }
      break;
    }
    // A comment line.
    if (l.indent > ref) {
      ++j;
      continue;
    }
    // A comment at or left of the header's indentation does not settle whether the block is over,
    // so the next statement decides. With a header at 0, a comment at 0 and a statement at 4, the
    // block goes on.
    int k = j + 1;
    while (k < n && !lines[k].IsCode()) ++k;
    if (k < n && lines[k].indent > ref) {
      j = k;
      continue;
    }
    break;
  }
  // A header without a statement below it has no block to return.
  if (last < 0) return std::nullopt;
  return std::pair{last, last + 1};
}

// Returns the name for "x = 1", "x: int = 1" and "x: int". Targets such as a.b or "a, b" and
// operators such as += give nullopt, since they do not bind one plain name.
std::optional<std::string_view> MatchSimpleAssignment(
    std::span<const Token> t) {
  if (t.size() < 3 || t[0].kind != kIdent || Keywords().contains(t[0].val)) {
    return std::nullopt;
  }
  for (const Token& k : t) {
    if (k.depth == 0 && IsPunct(k, ";")) return std::nullopt;
  }
  if (IsPunct(t[1], "=")) {
    for (size_t k = 2; k < t.size(); ++k) {
      // A second "=" at depth 0 is a chained assignment with more than one target; the "=" of a
      // keyword argument lies deeper.
      if (t[k].depth == 0 && IsPunct(t[k], "=")) return std::nullopt;
    }
    return t[0].val;
  }
  if (IsPunct(t[1], ":") && !IsPunct(t.back(), ":")) {
    int eq = 0;
    for (size_t k = 2; k < t.size(); ++k) {
      if (t[k].depth == 0 && IsPunct(t[k], "=")) {
        // The annotation or the value would be empty.
        if (k == 2 || k + 1 == t.size()) return std::nullopt;
        ++eq;
      }
    }
    if (eq > 1) return std::nullopt;
    return t[0].val;
  }
  return std::nullopt;
}

// Matches one spelling in either quote style, by exactly five tokens. With the body on the same
// line there are more, and the statement counts as an ordinary one.
bool IsMainGuard(std::span<const Token> t) {
  return t.size() == 5 && IsIdent(t[0], "if") && IsIdent(t[1], "__name__") &&
         IsPunct(t[2], "==") && t[3].kind == kString &&
         (t[3].val == "\"__main__\"" || t[3].val == "'__main__'") &&
         IsPunct(t[4], ":");
}

bool IsOverloadDecorator(std::span<const Token> toks) {
  std::string n = DecoratorName(toks);
  return n == "overload" || EndsWith(n, ".overload");
}

// Sets at most one flag, and none for a decorator it does not know. Setters and deleters are told
// by their suffix, as their first part is the property's own name.
DecoratorFlags ClassifyDecorator(std::span<const Token> toks) {
  DecoratorFlags f;
  std::string n = DecoratorName(toks);
  if (n.empty()) return f;
  if (n == "property" || n == "functools.cached_property" ||
      n == "cached_property") {
    f.property = true;
  } else if (n == "overload" || EndsWith(n, ".overload")) {
    f.overload = true;
  } else if (EndsWith(n, ".setter")) {
    f.setter = true;
  } else if (EndsWith(n, ".deleter")) {
    f.deleter = true;
  }
  return f;
}

std::optional<ParsedFile> ParseFile(std::string_view text) {
  auto lexed = LexLogicalLines(text);
  if (!lexed) return std::nullopt;
  return ParseFileLines(text, *lexed);
}

// lines must come from lexing this same text, because their offsets index it. The text divides
// into header, import block, text up to the first item, and items. nullopt means that the layout
// cannot be merged by parts, while milder doubts become flags on the result.
std::optional<ParsedFile> ParseFileLines(std::string_view text,
                                         const std::vector<LogicalLine>& lines,
                                         bool imports_anywhere) {
  int n = static_cast<int>(lines.size());
  ParsedFile f;
  f.src = text;
  int i = 0;
  while (i < n && !lines[i].IsCode()) ++i;
  int docEnd = 0;
  if (i < n) {
    if (lines[i].indent > 0) return std::nullopt;
    // A lone string as first statement is the docstring. docEnd then keeps comments above it from
    // attaching to what follows.
    if (lines[i].tokens.size() == 1 && lines[i].tokens[0].kind == kString) {
      docEnd = lines[i].endOff;
      ++i;
    } else {
      i = 0;
    }
  }
  // Starts at the end of the text so that std::min below works from the first item on.
  int firstItem = static_cast<int>(text.size());
  bool haveImports = false;
  bool otherSeen = false;
  std::unordered_set<std::string> impKeys;
  std::unordered_set<std::string> declKeys;
  while (i < n) {
    const LogicalLine& l = lines[i];
    if (!l.IsCode()) {
      ++i;
      continue;
    }
    if (l.indent > 0) return std::nullopt;
    if (!l.tokens.empty() &&
        (IsIdent(l.tokens[0], "import") || IsIdent(l.tokens[0], "from"))) {
      if (otherSeen && !imports_anywhere) return std::nullopt;
      if (otherSeen) {
        // Under imports_anywhere a later import is passed over and appears neither in imports nor
        // in a flag.
        ++i;
        continue;
      }
      std::string doc;
      int start = AttachedCommentStart(text, lines, i, docEnd, &doc);
      auto il = ParseImportLine(text, start, doc, l);
      if (!il) return std::nullopt;
      if (il->star) f.hasStarImport = true;
      // Set by the first import alone, its attached comments included, while importEnd moves on
      // with each one.
      if (!haveImports) f.importStart = start;
      haveImports = true;
      f.importEnd = l.endOff;
      for (ImportStmt& s : il->stmts) {
        if (!impKeys.insert(s.Key()).second) f.hasDupImpKeys = true;
        f.imports.push_back(std::move(s));
      }
      ++i;
      continue;
    }
    // Keeps an item from claiming comments that lie within the import block or above the
    // docstring.
    int bound = haveImports ? f.importEnd : docEnd;
    auto item = ParseTopLevelItem(text, lines, i, bound);
    if (!item) return std::nullopt;
    otherSeen = true;
    if (item->decl) {
      if (!declKeys.insert(item->decl->key).second) f.hasDupDeclKeys = true;
      firstItem = std::min(firstItem, item->decl->start);
      f.decls.push_back(std::move(*item->decl));
    } else {
      f.hasUnattached = true;
      // Uses the statement's own start, so comments above it count as text before the first item.
      firstItem = std::min(firstItem, l.startOff);
    }
    i = item->next;
  }
  if (!haveImports) {
    int h = docEnd;
    // Without imports the import block is an empty spot right before the first item, so the header
    // takes everything above it.
    if (!f.decls.empty()) h = std::max(docEnd, firstItem);
    f.importStart = f.importEnd = h;
    f.header = text.substr(0, h);
  } else {
    f.header = text.substr(0, f.importStart);
    f.importRaw = text.substr(f.importStart, f.importEnd - f.importStart);
    for (const LogicalLine& l : lines) {
      if (!l.isComment || l.startOff < f.importStart ||
          l.startOff >= f.importEnd) {
        continue;
      }
      bool inside = std::any_of(
          f.imports.begin(), f.imports.end(), [&](const ImportStmt& s) {
            return l.startOff >= s.start && l.startOff < s.end;
          });
      // The comment lies in the block but belongs to no import, for instance because a blank line
      // separates it from the next one.
      if (!inside) f.hasFloatImpCmt = true;
    }
  }
  f.bodyOffset = f.importEnd;
  if (!f.decls.empty()) {
    // Without imports bodyOffset already equals the first item's start, so this part is empty.
    f.postImport = firstItem > f.bodyOffset
                       ? text.substr(f.bodyOffset, firstItem - f.bodyOffset)
                       : std::string_view();
  } else {
    // Without keyed items everything after the imports is kept here, statements without a key
    // included.
    f.postImport = text.substr(f.bodyOffset);
  }
  if (!f.hasUnattached && !f.decls.empty()) {
    for (const LogicalLine& l : lines) {
      // Comments before the first item are part of the text above it. A later one outside every
      // item, such as a last comment in the file, would have no place in a merge by key.
      if (!l.isComment || l.startOff < firstItem) continue;
      bool inside =
          std::any_of(f.decls.begin(), f.decls.end(), [&](const Decl& d) {
            return l.startOff >= d.start && l.startOff < d.end;
          });
      if (!inside) {
        f.hasUnattached = true;
        break;
      }
    }
  }
  return f;
}

}  // namespace vn::merge::py
