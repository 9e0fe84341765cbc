// Fortran (.f and .for in fixed source form, .f90 in free form): a block of
// use statements, then program units (modules, programs, subroutines and
// functions) keyed by kind and name. A module both sides changed merges
// again inside: its uses, its declarations and the subprograms after
// its contains line. The lexer joins continued lines and proves strings,
// brackets and blocks close.
#include <algorithm>
#include <cctype>
#include <string>
#include <unordered_set>

#include "contracts/merge/common/build.h"
#include "contracts/merge/common/script_frame.h"
#include "contracts/merge/kinds/kinds.h"
#include "contracts/merge/kinds/script_kind.h"
#include "core/diffutil/merge3.h"
#include "core/encoding/utf8.h"

namespace vn::merge {
// Its own namespace: the unity build puts several kinds in one unit.
namespace fortran_kind {
namespace {

// Comments and blanks yield no token, and whatever is not a word, number or string is punctuation.
enum FKind { kFWord, kFNumber, kFString, kFPunct };

// val is a view into the lexed text, so tokens must not outlive it; lower is an owned copy for
// comparing names and keywords without regard to case.
struct FToken {
  FKind kind = kFWord;
  std::string_view val;
  std::string lower;
  // start and end are byte offsets, line is a zero-based physical line, and depth counts the
  // brackets open around the token. Both brackets of a pair carry the outer depth: in f(x) the
  // depths are 0, 0, 1, 0.
  int start = 0, end = 0, line = 0, depth = 0;
};

// One statement line after joining, with its first and last physical lines, both inclusive. Lines
// without tokens produce none, so comments and blank lines are found as gaps between neighbours.
struct LogicalLine {
  int startLine = 0, endLine = 0;
  std::vector<FToken> tokens;
};

// Looks for the dot after the last slash, so a dot in a directory name does not count. The case of
// the extension is ignored: src/A.F is fixed form, a.f90 and a name without a dot are free form.
bool IsFixedForm(std::string_view path) {
  size_t slash = path.find_last_of('/');
  std::string_view base =
      slash == std::string_view::npos ? path : path.substr(slash + 1);
  size_t dot = base.find_last_of('.');
  if (dot == std::string_view::npos) return false;
  std::string ext(base.substr(dot));
  // The cast keeps a byte above 127 from reaching tolower as a negative value, which is undefined.
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".f" || ext == ".for";
}

// Tests the first column alone, so the line must be passed untrimmed. A leading "!" is handled by
// the callers and the lexer.
bool FixedComment(std::string_view line) {
  return !line.empty() && (line[0] == 'c' || line[0] == 'C' || line[0] == 'd' ||
                           line[0] == 'D' || line[0] == '*');
}

bool FLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool FDigit(char c) { return c >= '0' && c <= '9'; }

// Folds ASCII letters and leaves other bytes as they are, independent of the locale.
std::string Lower(std::string_view s) {
  std::string o(s);
  for (char& c : o) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return o;
}

bool IsWord(const FToken& t, std::string_view w) {
  return t.kind == kFWord && t.lower == w;
}

// The index of the first token after a statement label or construct name.
size_t Prefix(const std::vector<FToken>& t) {
  // A statement label, as in "10 continue": the statement starts at token 1.
  if (!t.empty() && t[0].kind == kFNumber) return 1;
  // A construct name, as in "outer: do". The lexer makes "::" one token, so "integer :: x" does
  // not match here.
  if (t.size() >= 2 && t[0].kind == kFWord && t[1].kind == kFPunct &&
      t[1].val == ":") {
    return 2;
  }
  return 0;
}

// The kind of block an end statement closes, or nullopt for another statement. "end module m" and
// "endmodule m" both give "module", and a bare "end" gives "end". BlockDelta needs just the
// presence of a value, so the kind is not matched against the opener.
std::optional<std::string> EndStmt(const std::vector<FToken>& t) {
  size_t p = Prefix(t);
  if (p >= t.size() || t[p].kind != kFWord) return std::nullopt;
  static constexpr std::string_view kAfter[] = {
      "do",       "if",        "enum",      "type",       "block",
      "where",    "forall",    "module",    "select",     "program",
      "critical", "function",  "associate", "interface",  "subroutine",
      "submodule"};
  static constexpr std::string_view kJoined[] = {
      "endmodule", "endprogram", "endsubroutine", "endfunction",
      "endinterface", "enddo", "endselect", "endblock", "endassociate",
      "endcritical", "endenum", "endtype", "endif", "endwhere", "endforall",
      "endsubmodule"};
  const std::string& w = t[p].lower;
  if (w == "end") {
    if (p + 1 < t.size() && t[p + 1].kind == kFWord) {
      for (std::string_view a : kAfter) {
        if (t[p + 1].lower == a) return std::string(a);
      }
    }
    // Reached for a bare "end" and for "end" before a word that is not in the list.
    return "end";
  }
  for (std::string_view j : kJoined) {
    // Drops the three letters of "end", so "enddo" becomes "do".
    if (w == j) return w.substr(3);
  }
  return std::nullopt;
}

struct UnitHeader {
  std::string kind, name;
};

// Kind and lowercased name of the program unit this line opens. ParseTop builds the unit's key
// from them, so "Module Foo" and "module foo" are the same unit.
std::optional<UnitHeader> UnitHead(const std::vector<FToken>& t) {
  size_t p = Prefix(t);
  if (t.size() < p + 2) return std::nullopt;
  if (IsWord(t[p], "module")) {
    // "module procedure" names a procedure and opens no module, so it must not count as a block.
    if (t[p + 1].kind == kFWord && t[p + 1].lower != "procedure") {
      return UnitHeader{"module", t[p + 1].lower};
    }
    return std::nullopt;
  }
  if (IsWord(t[p], "program")) {
    if (t[p + 1].kind == kFWord) return UnitHeader{"program", t[p + 1].lower};
    return std::nullopt;
  }
  // Looks past prefixes such as "recursive" or "real(8)" for the keyword. Depth 0 is required so
  // that a word inside brackets is not taken for it.
  for (size_t i = p; i + 1 < t.size(); ++i) {
    const FToken& k = t[i];
    if (k.kind != kFWord || k.depth != 0 ||
        (k.lower != "subroutine" && k.lower != "function")) {
      continue;
    }
    // "end function f" has the same two words as a header, but closes the unit.
    if (i > p && IsWord(t[i - 1], "end")) return std::nullopt;
    if (t[i + 1].kind == kFWord) return UnitHeader{k.lower, t[i + 1].lower};
  }
  return std::nullopt;
}

// How a line changes the block depth: 1 opens, -1 closes, 0 neither. LexLines uses it to prove
// balance, and ParseTop and ParseModuleBody use it to find a unit's end and the module's own
// contains line. End statements are tested first, since they repeat the opening keywords.
int BlockDelta(const std::vector<FToken>& t) {
  if (EndStmt(t)) return -1;
  if (UnitHead(t)) return 1;
  size_t p = Prefix(t);
  if (p >= t.size() || t[p].kind != kFWord) return 0;
  const std::string& w = t[p].lower;
  const FToken* second = p + 1 < t.size() ? &t[p + 1] : nullptr;
  // "do 10 i = 1, n" ends at the statement labelled 10, not at an "end do", so it must not open a
  // level.
  if (w == "do") return second != nullptr && second->kind == kFNumber ? 0 : 1;
  // Only the form that ends in "then" has an "end if"; "if (a) return" is complete in one line.
  if (w == "if") return IsWord(t.back(), "then") ? 1 : 0;
  if (w == "enum" || w == "block" || w == "critical" || w == "associate" ||
      w == "interface" || w == "submodule") {
    return 1;
  }
  // An abstract interface block closes with "end interface" too.
  if (w == "abstract") {
    return second != nullptr && IsWord(*second, "interface") ? 1 : 0;
  }
  if (w == "type") {
    // "type(t) :: x" declares a variable, while "type :: t" starts a definition.
    if (second == nullptr || second->val == "(") return 0;
    // A type guard of a select type construct opens nothing.
    if (IsWord(*second, "is") && p + 2 < t.size() && t[p + 2].val == "(") {
      return 0;
    }
    return 1;
  }
  if (w == "where" || w == "forall") {
    for (size_t i = p + 1; i < t.size(); ++i) {
      // Finds the bracket that closes the mask by its depth. If it is the last token the line
      // opens a block, as in "where (a > 0)"; if a statement follows, as in "where (a > 0) b = 1",
      // it stands alone.
      if (t[i].kind == kFPunct && t[i].val == ")" && t[i].depth == t[p].depth) {
        return i + 1 == t.size() ? 1 : 0;
      }
    }
    return 0;
  }
  if (w == "select" && second != nullptr &&
      (second->lower == "case" || second->lower == "type" ||
       second->lower == "rank")) {
    return 1;
  }
  return 0;
}

// The logical lines of text, or nullopt when a string, bracket or block
// does not close.
std::optional<std::vector<LogicalLine>> LexLines(std::string_view s,
                                                 bool fixed) {
  // Scans physical lines and gathers tokens until a line does not ask to be continued. The checks
  // on brackets and blocks come after the last line, since both may span lines.
  std::vector<scriptLineSpan> lines = scriptSplitLines(s);
  std::vector<LogicalLine> out;
  // The closers still expected, innermost last. It lives outside the loop, so a bracket may stay
  // open from one logical line to the next.
  std::string brackets;
  const int n = static_cast<int>(lines.size());
  for (int i = 0; i < n;) {
    // Tested before scanning, or the text of a comment would be read as tokens.
    if (fixed && FixedComment(lines[i].text)) {
      ++i;
      continue;
    }
    LogicalLine ll;
    ll.startLine = i;
    bool continuation = false;
    for (;;) {
      const scriptLineSpan& ln = lines[i];
      size_t p = ln.start;
      const size_t e = ln.start + ln.text.size();
      // The blanks and the optional "&" that start a continuation line are not part of the
      // statement. "x = a + &" followed by "& b" gives the tokens x, =, a, + and b in one logical
      // line.
      if (continuation) {
        while (p < e && (s[p] == ' ' || s[p] == '\t')) ++p;
        if (p < e && s[p] == '&') ++p;
      }
      bool more = false;
      while (p < e) {
        char c = s[p];
        size_t from = p;
        // Takes the depth as an argument because a closing bracket is recorded one level further
        // out than the scan stands.
        auto emit = [&](FKind k, size_t to, int depth) {
          FToken& t = ll.tokens.emplace_back();
          t.kind = k;
          t.val = s.substr(from, to - from);
          t.lower = Lower(t.val);
          t.start = static_cast<int>(from);
          t.end = static_cast<int>(to);
          t.line = i;
          t.depth = depth;
        };
        const int depth = static_cast<int>(brackets.size());
        if (c == ' ' || c == '\t' || c == '\v' || c == '\f') {
          ++p;
        } else if (c == '!') {
          // The rest of the line is a comment. Strings are consumed whole below, so a "!" inside
          // one does not get here.
          break;
        } else if (c == '&' && !fixed &&
                   [&] {
                     std::string_view rest =
                         encoding::TrimSpace(s.substr(p + 1, e - p - 1));
                     return rest.empty() || rest[0] == '!';
                   }()) {
          more = true;
          break;
        } else if (c == '"' || c == '\'') {
          size_t q = p + 1;
          for (;;) {
            // A string has to close on its own physical line; one carried over with "&" makes the
            // text refused.
            if (q >= e) return std::nullopt;
            if (s[q] == c) {
              // A doubled quote is a quote character inside the string: 'it''s' is one token.
              if (q + 1 < e && s[q + 1] == c) {
                q += 2;
                continue;
              }
              ++q;
              break;
            }
            ++q;
          }
          emit(kFString, q, depth);
          p = q;
        } else if (c == '(' || c == '[') {
          emit(kFPunct, p + 1, depth);
          brackets.push_back(c == '(' ? ')' : ']');
          ++p;
        } else if (c == ')' || c == ']') {
          // Closers must match the innermost opener, so "(a]" is refused at the bracket.
          if (brackets.empty() || brackets.back() != c) return std::nullopt;
          brackets.pop_back();
          emit(kFPunct, p + 1, depth - 1);
          ++p;
        } else if (FDigit(c)) {
          size_t q = p;
          // Loose on purpose of splitting, not of value: 1.5d0 and 10_8 are single tokens, while
          // 1e-3 becomes 1e, - and 3.
          while (q < e && (FDigit(s[q]) || s[q] == '.' || s[q] == 'd' ||
                           s[q] == 'D' || s[q] == 'e' || s[q] == 'E' ||
                           s[q] == '_')) {
            ++q;
          }
          emit(kFNumber, q, depth);
          p = q;
        } else if (FLetter(c)) {
          size_t q = p;
          while (q < e && (FLetter(s[q]) || FDigit(s[q]))) ++q;
          emit(kFWord, q, depth);
          p = q;
        } else {
          static constexpr std::string_view kOps[] = {"**", "::", "/=", "<=",
                                                      "==", ">=", "=>"};
          size_t len = 1;
          for (std::string_view op : kOps) {
            // The listed operators are all two characters long, so a match sets the length to 2;
            // other characters become tokens of one.
            if (s.substr(p, e - p).starts_with(op)) len = 2;
          }
          emit(kFPunct, p + len, depth);
          p += len;
        }
      }
      // A "&" on the last line has nothing to join, so the statement ends there.
      if (!more || i + 1 >= n) break;
      ++i;
      continuation = true;
    }
    ll.endLine = i;
    ++i;
    // Blank and comment lines end up here without tokens and are dropped.
    if (!ll.tokens.empty()) out.push_back(std::move(ll));
  }
  if (!brackets.empty()) return std::nullopt;
  int sum = 0;
  for (const LogicalLine& l : out) {
    sum += BlockDelta(l.tokens);
    // A negative sum means an end came before its opener. Testing the final sum alone would let
    // "end do" followed by "do" pass as balanced.
    if (sum < 0) return std::nullopt;
  }
  if (sum != 0) return std::nullopt;
  return out;
}

// What a module carries for its merge member by member.
struct ModuleMeta {
  // headerNorm is the header with spacing and case evened out, for comparing versions; headerLine
  // and endLineText keep the spelling for output.
  std::string headerLine, headerNorm, endLineText;
  // Offsets into the declaration's own src, not the file, so they hold after it is cut out. For "!
  // doc", "module m", "integer :: i", "end module m", with the comment attached, they are 6, 15
  // and 28.
  int relHeaderStart = 0, relBodyStart = 0, relEndStart = 0;
  bool fixed = false;
};

// Result of ParseTop for a file, and also for the part of a module below contains. useRaw and uses
// describe the same block, as text and as items; bodyOffset is where that block ends, or 0 without
// one.
struct FortranFile {
  std::string useRaw;
  std::vector<systemsDecl> uses;
  int bodyOffset = 0;
  std::vector<systemsDecl> decls;
  std::string footer;
  // hasImperative marks a statement outside the units, hasFloat a stray comment reported while
  // attaching comments. The duplicate flags are kept apart because ParseFortran passes them on
  // differently.
  bool hasImperative = false, hasFloat = false, hasDupUse = false,
       hasDupDecl = false;
};

// The text of physical lines [a, b] without the last line feed.
std::string_view LinesText(std::string_view s,
                           const std::vector<scriptLineSpan>& lines, int a,
                           int b) {
  // Both line numbers are inclusive and must be valid indices. The end uses the length of the
  // line's text, not its end offset, which would take in the line feed.
  int from = lines[a].start;
  int to = lines[b].start + static_cast<int>(lines[b].text.size());
  return s.substr(from, to - from);
}

// Requires a word "use" and something after it, so a lone "use" is no item.
bool IsUse(const LogicalLine& l) {
  size_t p = Prefix(l.tokens);
  return l.tokens.size() >= p + 2 && IsWord(l.tokens[p], "use");
}

// A free-form comment line; a fixed-form one ("C" in the first column) is
// told by the parsers, which know the form.
bool FortranCommentLine(std::string_view line) {
  std::string_view t = encoding::TrimSpace(line);
  return !t.empty() && t[0] == '!';
}

// The use block that begins the logical lines [0, limit): its items, and
// the index of the first line after it.
size_t ReadUses(std::string_view s, const std::vector<scriptLineSpan>& lines,
                const std::vector<LogicalLine>& ll, size_t limit, bool fixed,
                std::vector<systemsDecl>& uses, std::string& raw,
                bool& floating, bool& dup) {
  auto comment = [fixed](std::string_view line) {
    std::string_view t = encoding::TrimSpace(line);
    return (!t.empty() && t[0] == '!') || (fixed && FixedComment(line));
  };
  std::unordered_set<std::string> keys;
  size_t k = 0;
  // floor is the first physical line that may still give comments to the next item; it keeps a
  // comment from being claimed twice.
  int floor = 0, first = -1;
  for (; k < limit && IsUse(ll[k]); ++k) {
    AttachedStart at = scriptAttachLeadingComments(lines, ll[k].startLine,
                                                   floor, comment);
    floating |= at.stray;
    if (first < 0) first = at.start;
    // The key is the whole statement, lowercased and with spacing evened out, so "USE  iso_c"
    // repeats "use iso_c". Two uses of one module with different only lists remain two items.
    std::string key =
        "use:" + Lower(scriptNormSpaces(LinesText(s, lines, ll[k].startLine,
                                                  ll[k].endLine)));
    dup |= !keys.insert(key).second;
    uses.push_back(ScriptItem(s, lines, at.start, ll[k].endLine, key));
    floor = ll[k].endLine + 1;
  }
  if (k > 0) {
    int from = lines[first].start;
    // Starts at the comments attached to the first use and runs through the line feed of the last,
    // so it covers what the items cover and the lines between.
    raw = std::string(s.substr(from, lines[ll[k - 1].endLine].end - from));
  }
  return k;
}

// Returns false when the text does not lex or a unit has no end; other problems are left as flags
// in f for the caller to judge. Empty text succeeds with nothing in f.
bool ParseTop(std::string_view s, bool fixed, FortranFile& f) {
  auto ll = LexLines(s, fixed);
  if (!ll) return false;
  std::vector<scriptLineSpan> lines = scriptSplitLines(s);
  if (lines.empty()) return true;
  auto comment = [fixed](std::string_view line) {
    std::string_view t = encoding::TrimSpace(line);
    return (!t.empty() && t[0] == '!') || (fixed && FixedComment(line));
  };
  size_t k = ReadUses(s, lines, *ll, ll->size(), fixed, f.uses, f.useRaw,
                      f.hasFloat, f.hasDupUse);
  int gap = 0;
  if (k > 0) {
    gap = (*ll)[k - 1].endLine + 1;
    // Stays 0 when there are no uses, so the body then begins at the start of the file.
    f.bodyOffset = lines[(*ll)[k - 1].endLine].end;
  }
  std::unordered_set<std::string> keys;
  // A line outside every program unit stops the structural merge, but the
  // units after it are still read: the duplicate count must see them all.
  while (k < ll->size()) {
    const LogicalLine& head = (*ll)[k];
    auto unit = UnitHead(head.tokens);
    if (!unit) {
      f.hasImperative = true;
      gap = head.endLine + 1;
      ++k;
      continue;
    }
    // The header itself counts as the first open level. Nested procedures and blocks raise and
    // lower it, and the line that brings it back to 0 is this unit's end.
    int depth = 1;
    size_t e = k + 1;
    for (; e < ll->size(); ++e) {
      depth += BlockDelta((*ll)[e].tokens);
      if (depth == 0) break;
    }
    if (e >= ll->size()) return false;
    const LogicalLine& end = (*ll)[e];
    AttachedStart at =
        scriptAttachLeadingComments(lines, head.startLine, gap, comment);
    f.hasFloat |= at.stray;
    // The kind is part of the key, so a function and a subroutine of one name are two units.
    std::string key = unit->kind + ":" + unit->name;
    f.hasDupDecl |= !keys.insert(key).second;
    systemsDecl d = ScriptItem(s, lines, at.start, end.endLine, key, {key});
    // Only modules get meta. The later any_cast checks rely on this to tell them from other units.
    if (unit->kind == "module") {
      ModuleMeta m;
      m.headerLine = std::string(
          buildTrimRightBlanks(LinesText(s, lines, head.startLine, head.endLine)));
      m.headerNorm = Lower(scriptNormSpaces(m.headerLine));
      m.endLineText =
          std::string(buildTrimRightBlanks(LinesText(s, lines, end.startLine, end.endLine)));
      m.relHeaderStart = lines[head.startLine].start - d.start;
      m.relBodyStart = lines[head.endLine].end - d.start;
      m.relEndStart = lines[end.startLine].start - d.start;
      m.fixed = fixed;
      d.meta = std::move(m);
    }
    f.decls.push_back(std::move(d));
    gap = end.endLine + 1;
    k = e + 1;
  }
  // Text after the last unit, or after the uses when there is no unit. It is left empty once a
  // loose statement was seen, as the structural merge is off then anyway.
  if (gap < static_cast<int>(lines.size()) && !f.hasImperative) {
    std::string_view rest = s.substr(lines[gap].start);
    if (!encoding::TrimSpace(rest).empty()) f.footer = std::string(rest);
  }
  return true;
}

// The text between a module's header and its end line, cut in order: uses, specRest, the contains
// line, subprograms, footer. Without contains, what follows the uses stays in specRest.
struct ModuleParts {
  std::string useRaw;
  std::vector<systemsDecl> uses;
  bool hasDupUse = false;
  std::string specRest;
  bool hasContains = false;
  std::string containsLn;
  std::vector<systemsDecl> subprogs;
  std::string footer;
  bool hasFloat = false, hasDupSub = false;
};

// Expects the body without header and end line, so its blocks balance by themselves.
bool ParseModuleBody(std::string_view body, bool fixed, ModuleParts& m) {
  auto ll = LexLines(body, fixed);
  if (!ll) return false;
  std::vector<scriptLineSpan> lines = scriptSplitLines(body);
  if (lines.empty()) return true;
  size_t contains = ll->size();
  int depth = 0;
  for (size_t k = 0; k < ll->size(); ++k) {
    const auto& t = (*ll)[k].tokens;
    // Depth 0 matters: a derived type may have its own contains line, which sits at depth 1 and
    // must not split the module.
    if (depth == 0 && t.size() == 1 && IsWord(t[0], "contains")) {
      contains = k;
      break;
    }
    depth += BlockDelta(t);
  }
  m.hasContains = contains < ll->size();
  // The limit stops the use block at contains, so a use inside a subprogram is not taken for the
  // module's.
  size_t k = ReadUses(body, lines, *ll, contains, fixed, m.uses, m.useRaw,
                      m.hasFloat, m.hasDupUse);
  int from = k > 0 ? lines[(*ll)[k - 1].endLine].end : 0;
  int to = m.hasContains ? lines[(*ll)[contains].startLine].start
                         : static_cast<int>(body.size());
  if (to > from) m.specRest = std::string(body.substr(from, to - from));
  if (m.hasContains) {
    const LogicalLine& c = (*ll)[contains];
    m.containsLn = std::string(buildTrimRightBlanks(LinesText(body, lines, c.startLine, c.endLine)));
    FortranFile sub;
    // The part below contains is read like a small file, but may hold nothing except units and
    // comments. A loose statement or a use there fails the parse, since ModuleParts has no place
    // to keep it.
    if (!ParseTop(body.substr(lines[c.endLine].end), fixed, sub) ||
        sub.hasImperative || !sub.uses.empty()) {
      return false;
    }
    m.subprogs = std::move(sub.decls);
    m.footer = std::move(sub.footer);
    m.hasFloat |= sub.hasFloat;
    m.hasDupSub = sub.hasDupDecl;
  }
  return true;
}

// Line merge for the parts without keyed items. One reported hunk is enough to give up, so no
// conflict markers reach the output.
std::optional<std::string> MergeLines(std::string_view b, std::string_view o,
                                      std::string_view t) {
  diffutil::Merge3Result r = diffutil::Merge3WithHunks(b, o, t, "ours", "theirs");
  if (!r.hunks.empty()) return std::nullopt;
  return std::move(r.merged);
}

// Cuts line feeds off the end, and off the front when leading is set. Spaces stay, so the
// indentation of the first line is kept.
std::string_view TrimFeeds(std::string_view s, bool leading) {
  while (!s.empty() && s.back() == '\n') s.remove_suffix(1);
  while (leading && !s.empty() && s.front() == '\n') s.remove_prefix(1);
  return s;
}

// Merges one module part by part and puts it together again; nullopt from a step abandons the
// whole module. The result carries the base's key and symbols, and its normSrc is computed anew
// from the merged text.
std::optional<systemsDecl> MergeModule(const systemsDecl& b,
                                       const systemsDecl& o,
                                       const systemsDecl& t) {
  const auto* mb = std::any_cast<ModuleMeta>(&b.meta);
  const auto* mo = std::any_cast<ModuleMeta>(&o.meta);
  const auto* mt = std::any_cast<ModuleMeta>(&t.meta);
  // A null meta means that version is not a module. The headers must agree apart from case and
  // spacing.
  if (mb == nullptr || mo == nullptr || mt == nullptr ||
      mo->headerNorm != mb->headerNorm || mt->headerNorm != mb->headerNorm) {
    return std::nullopt;
  }
  // The comments attached above the header, which lie before relHeaderStart in src.
  auto lead = MergeLines(std::string_view(b.src).substr(0, mb->relHeaderStart),
                         std::string_view(o.src).substr(0, mo->relHeaderStart),
                         std::string_view(t.src).substr(0, mt->relHeaderStart));
  if (!lead) return std::nullopt;
  ModuleParts pb, po, pt;
  // Stricter than the parse itself: stray comments and duplicate uses or subprograms also stop the
  // merge, because items could not be matched or placed with certainty.
  auto body = [](const systemsDecl& d, const ModuleMeta& m, ModuleParts& p) {
    if (m.relBodyStart > m.relEndStart) return false;
    return ParseModuleBody(std::string_view(d.src).substr(
                               m.relBodyStart, m.relEndStart - m.relBodyStart),
                           m.fixed, p) &&
           !p.hasFloat && !p.hasDupUse && !p.hasDupSub;
  };
  // A contains line added or removed by one side shifts the borders between the parts, so the
  // three versions must agree on having one.
  if (!body(b, *mb, pb) || !body(o, *mo, po) || !body(t, *mt, pt) ||
      po.hasContains != pb.hasContains || pt.hasContains != pb.hasContains) {
    return std::nullopt;
  }
  auto uses = scriptMergeDirectiveItems(pb.useRaw, po.useRaw, pt.useRaw,
                                        pb.uses, po.uses, pt.uses, "\n");
  if (!uses) return std::nullopt;
  auto spec = MergeLines(pb.specRest, po.specRest, pt.specRest);
  if (!spec) return std::nullopt;
  // Subprograms are merged as keyed declarations, so edits to two different ones combine even when
  // they are neighbours.
  auto subs = mergeDeclsWithAttached(pb.subprogs, po.subprogs, pt.subprogs,
                                     CommentsReturn(FortranCommentLine));
  if (!subs) return std::nullopt;
  auto footer = MergeLines(pb.footer, po.footer, pt.footer);
  if (!footer) return std::nullopt;
  std::string s = std::move(*lead);
  s += mb->headerLine + "\n";
  // Parts that are blank are left out, and the others end in exactly one line feed whatever they
  // ended in before.
  if (!encoding::TrimSpace(*uses).empty()) {
    s += std::string(TrimFeeds(*uses, false)) + "\n";
  }
  if (!encoding::TrimSpace(*spec).empty()) {
    s += std::string(TrimFeeds(*spec, true)) + "\n";
  }
  if (pb.hasContains) {
    s += pb.containsLn + "\n";
    if (!subs->empty()) s += scriptJoinDecls(*subs, "\n\n");
    if (!encoding::TrimSpace(*footer).empty()) {
      s += std::string(TrimFeeds(*footer, false)) + "\n";
    }
  }
  s += mb->endLineText + "\n";
  // Pieces that merge one by one can still fail to fit, for instance when a block is left open, so
  // the assembled text is lexed once more.
  if (!LexLines(s, mb->fixed)) return std::nullopt;
  systemsDecl out;
  out.key = b.key;
  out.symbols = b.symbols;
  out.src = std::move(s);
  out.normSrc = normalizeSystemsSrc(out.src);
  return out;
}

// A module's subprograms, for the frame's check of its line merge.
bool ModuleMembers(const systemsDecl& d, std::vector<systemsDecl>& out) {
  const auto* m = std::any_cast<ModuleMeta>(&d.meta);
  // Guards the substr below and also turns away units that are not modules, which have no meta.
  if (m == nullptr || m->relBodyStart > m->relEndStart ||
      m->relEndStart > static_cast<int>(d.src.size())) {
    return false;
  }
  ModuleParts p;
  if (!ParseModuleBody(std::string_view(d.src).substr(
                           m->relBodyStart, m->relEndStart - m->relBodyStart),
                       m->fixed, p)) {
    return false;
  }
  out = std::move(p.subprogs);
  return true;
}

// Hands the result of ParseTop to the shared script frame. The path matters just for choosing
// between fixed and free form.
bool ParseFortran(std::string_view text, std::string_view path,
                  ScriptParsed& out) {
  FortranFile f;
  if (!ParseTop(text, IsFixedForm(path), f)) return false;
  out.prefix.assign(1, {});
  // Fortran has a single prefix section, the use block, so there is one entry even when the file
  // has no uses.
  out.prefix[0].block = true;
  out.prefix[0].text = std::move(f.useRaw);
  out.prefix[0].items = std::move(f.uses);
  out.bodyOffset = f.bodyOffset;
  out.decls = std::move(f.decls);
  out.footer = std::move(f.footer);
  // A repeated use refuses the file, since its items are matched by key. Loose statements and
  // stray comments merely rule out the structural merge.
  out.refuse = f.hasDupUse;
  out.noStructural = f.hasImperative || f.hasFloat;
  out.dupDecl = f.hasDupDecl;
  return true;
}

bool LexFortran(std::string_view text, std::string_view path) {
  return LexLines(text, IsFixedForm(path)).has_value();
}

// Lists the units and the subprograms inside modules, repeats included, so that duplicates can be
// counted.
void CountFortran(const ScriptParsed& p, std::string_view /*text*/,
                  std::vector<std::string>& names) {
  for (const systemsDecl& d : p.decls) {
    names.push_back(d.key);
    const auto* m = std::any_cast<ModuleMeta>(&d.meta);
    // Modules with an empty body have no members; their own name is already listed.
    if (m == nullptr || m->relBodyStart >= m->relEndStart ||
        m->relEndStart > static_cast<int>(d.src.size())) {
      continue;
    }
    ModuleParts parts;
    if (!ParseModuleBody(std::string_view(d.src).substr(
                             m->relBodyStart, m->relEndStart - m->relBodyStart),
                         m->fixed, parts)) {
      continue;
    }
    for (const systemsDecl& s : parts.subprogs) {
      // Qualified by the module, as in "module:m::subroutine:s", so equal names in two modules do
      // not clash.
      names.push_back(d.key + "::" + s.key);
    }
  }
}

// Connects the functions above to the shared frame, which drives both the merge and the check of
// merged text. The container and members entries are what let a module be treated as more than one
// opaque unit.
constexpr ScriptLang kFortran = {
    .name = "fortran",
    .lex = LexFortran,
    .parse = ParseFortran,
    .count = CountFortran,
    .container = MergeModule,
    .members = ModuleMembers,
    .commentLine = FortranCommentLine,
    .lexReason =
        "fortran: merged output has syntax or unbalanced "
        "block/delimiter error",
    .parseReason = "fortran: merged output failed structural parse",
    .dupReason = "fortran: duplicate program unit ",
};

std::optional<std::string> mergeFortranAST(const MergeInput& in) {
  return MergeScriptKind(kFortran, in);
}

Verdict validateFortranMerged(const MergeInput& in, std::string_view merged) {
  return ValidateScriptKind(kFortran, in, merged);
}

}  // namespace
}  // namespace fortran_kind

const KindRow kFortranRow = {FileKind::kFortran, fortran_kind::mergeFortranAST,
                             fortran_kind::validateFortranMerged,
                             kRendersLayout | kKeepsIndentation};

}  // namespace vn::merge
