// Scheme (.scm): a "#!" header, a block of leading import forms, top-level
// definitions keyed by kind and name, and every other form an imperative
// item that must read the same on all three sides. The reader proves that
// every datum closes; it is the syntax test of a merged text.
#include <algorithm>
#include <string>
#include <unordered_set>

#include "contracts/merge/common/script_frame.h"
#include "contracts/merge/kinds/kinds.h"
#include "contracts/merge/kinds/script/script_kind.h"
#include "core/diffutil/merge3.h"
#include "core/encoding/utf8.h"

namespace vn::merge {
// Its own namespace: the unity build puts several kinds in one unit.
namespace scheme_kind {
namespace {

// Lists nested deeper than this are refused rather than read.
constexpr int kMaxDepth = 1000;

// One datum of the text. Offsets are bytes with end exclusive, and lines count from 0. Only a bare
// "(...)" or "[...]" sets list and fills children; a quoted list, a vector, a string or an atom is
// a leaf known by its text alone, so "'(a b)" never passes for a form with a head.
struct Node {
  bool list = false;
  std::vector<Node> children;
  int start = 0, end = 0;
  int startLine = 0, endLine = 0;
};

// A recursive reader with one cursor: Datum calls Skip for what stands before a datum, and Skip
// calls Datum for the datum a "#;" hides. Each step that passes a line feed must also count it in
// line_, since the merge cuts the text by those line numbers. All does not rewind, so a Reader
// reads its text once.
class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}

  // Reads data until only white space and comments remain. An empty text succeeds with no forms; a
  // failure leaves out empty, never half filled.
  bool All(std::vector<Node>& out) {
    out.clear();
    for (;;) {
      if (!Skip(0)) return false;
      if (p_ >= s_.size()) return true;
      Node n;
      if (!Datum(n, 0)) {
        out.clear();
        return false;
      }
      out.push_back(std::move(n));
    }
  }

 private:
  static bool Space(char c) {
    return c == ' ' || c == '\t' || c == '\v' || c == '\f';
  }
  // The characters that end an atom. Quote marks, "#" and "|" are not among them, so "a'b" is one
  // atom.
  static bool Stop(char c) {
    return Space(c) || c == '\n' || c == '(' || c == ')' || c == '[' ||
           c == ']' || c == '"' || c == ';';
  }
  static bool Letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
  }
  // Compares the first character before building the substring, as this runs for nearly every
  // datum. The word must not be empty, because w[0] is read.
  bool At(std::string_view w) const {
    return p_ < s_.size() && s_[p_] == w[0] && s_.substr(p_).starts_with(w);
  }

  // White space and comments, a datum comment ("#;" and the datum after
  // it) among them, at the nesting depth it stands in; false for a comment
  // left open.
  bool Skip(int depth) {
    while (p_ < s_.size()) {
      char c = s_[p_];
      if (At("#;")) {
        p_ += 2;
        Node ignored;
        // The hidden datum counts as one level deeper, so a long run of "#;#;#;" meets kMaxDepth
        // instead of exhausting the stack.
        if (!Datum(ignored, depth + 1)) return false;
      } else if (Space(c)) {
        ++p_;
      } else if (c == '\n') {
        ++p_;
        ++line_;
      } else if (c == ';') {
        size_t nl = s_.find('\n', p_);
        // Stops on the line feed, not past it, so that the branch above counts the line.
        p_ = nl == std::string_view::npos ? s_.size() : nl;
      } else if (At("#|")) {
        p_ += 2;
        // Block comments nest: "#| a #| b |# c |#" takes nest through 1, 2, 1, 0 and ends at the
        // last "|#". Quotes and semicolons inside mean nothing.
        int nest = 1;
        while (nest > 0 && p_ < s_.size()) {
          if (s_[p_] == '\n') {
            ++line_;
            ++p_;
          } else if (At("#|")) {
            ++nest;
            p_ += 2;
          } else if (At("|#")) {
            --nest;
            p_ += 2;
          } else {
            ++p_;
          }
        }
        if (nest > 0) return false;
      } else {
        return true;
      }
    }
    return true;
  }

  // Reads one datum, past any white space and comments before it, and sets its extent. Fails at
  // the end of the text, on a wrong or missing close, and beyond kMaxDepth; the top level is depth
  // 0, so depth 1000 is still read and 1001 is not.
  bool Datum(Node& n, int depth) {
    if (depth > kMaxDepth || !Skip(depth) || p_ >= s_.size()) return false;
    n.start = static_cast<int>(p_);
    n.startLine = line_;
    char c = s_[p_];
    // Called once the cursor is past the datum; it returns true so that a branch can end with it.
    auto finish = [&] {
      n.end = static_cast<int>(p_);
      n.endLine = line_;
      return true;
    };
    // Tested before lists and strings, so that the bracket of "#\(" or the quote of "#\"" opens
    // nothing. A letter takes the letters and digits after it, as in "#\space" or "#\x41"; any
    // other character stands alone.
    if (At("#\\")) {
      p_ += 2;
      if (p_ >= s_.size()) return false;
      if (Letter(s_[p_])) {
        while (p_ < s_.size() &&
               (Letter(s_[p_]) || (s_[p_] >= '0' && s_[p_] <= '9'))) {
          ++p_;
        }
      } else if (s_[p_] == '\n') {
        // The newline character ends on the line of its line feed.
        ++p_;
        // The extent is fixed before the line is counted, so endLine stays the line the datum
        // began on.
        finish();
        ++line_;
        return true;
      } else {
        ++p_;
      }
      return finish();
    }
    size_t prefix = 0;
    if (At(",@") || At("#'") || At("#`") || At("#,")) {
      // The longer spelling is tried first: with 2 for "#,@x" the "@" would be read as part of the
      // atom.
      prefix = At("#,@") ? 3 : 2;
    } else if (c == '\'' || c == '`' || c == ',') {
      prefix = 1;
    }
    if (prefix > 0) {
      // The inner datum is read only to find where it ends and is then dropped, which leaves this
      // node a leaf covering prefix and datum. Datum skips white space first, so "' x" reads as
      // well.
      p_ += prefix;
      Node inner;
      if (!Datum(inner, depth + 1)) return false;
      return finish();
    }
    if (At("#(")) {
      // Steps over the "#" only, so that the call below reads the bracket and its contents as a
      // list.
      ++p_;
      Node inner;
      if (!Datum(inner, depth + 1)) return false;
      return finish();
    }
    if (c == '(' || c == '[') {
      char close = c == '(' ? ')' : ']';
      char other = c == '(' ? ']' : ')';
      ++p_;
      n.list = true;
      for (;;) {
        // Skipping here, before the test for a close, lets a comment stand after the last child,
        // as in "(a ; b" with the close on the next line.
        if (!Skip(depth + 1) || p_ >= s_.size()) return false;
        if (s_[p_] == close) {
          ++p_;
          return finish();
        }
        // Brackets must pair by shape: "(a]" fails here.
        if (s_[p_] == other) return false;
        Node child;
        if (!Datum(child, depth + 1)) return false;
        n.children.push_back(std::move(child));
      }
    }
    // A close with no open must fail here. The atom loop below would stop at it without moving,
    // and All would then add empty data without end.
    if (c == ')' || c == ']') return false;
    // Strings and "|...|" symbols share one loop, each ended by the character that opened it. A
    // backslash takes the next character along, so an escaped delimiter does not end the datum,
    // while an escaped line feed is still counted.
    if (c == '"' || c == '|') {
      ++p_;
      for (;;) {
        if (p_ >= s_.size()) return false;
        char d = s_[p_];
        if (d == '\\') {
          if (p_ + 1 >= s_.size()) return false;
          if (s_[p_ + 1] == '\n') ++line_;
          p_ += 2;
          continue;
        }
        if (d == '\n') ++line_;
        ++p_;
        if (d == c) return finish();
      }
    }
    while (p_ < s_.size() && !Stop(s_[p_])) ++p_;
    // The atom loop stops at "(", so "#u8(1 2)" arrives here as "#u8"; the list after it is read
    // into the same datum, or it would count as a second form.
    if (std::string_view(s_).substr(n.start, p_ - n.start) == "#u8" &&
        p_ < s_.size() && s_[p_] == '(') {
      Node inner;
      if (!Datum(inner, depth + 1)) return false;
    }
    return finish();
  }

  std::string_view s_;
  size_t p_ = 0;
  int line_ = 0;
};

// Works on the original text even when the reader was given the copy with a blanked first line, as
// both have the same offsets.
std::string_view Text(std::string_view s, const Node& n) {
  return s.substr(n.start, n.end - n.start);
}

bool IsAtom(std::string_view s, const Node& n, std::string_view w) {
  return !n.list && Text(s, n) == w;
}

// The key matches a definition across the three sides and includes its kind; symbols are the bare
// names it binds. "(define-values (a b) e)" has the key "define-values:a,b" and the symbols
// "sym:a" and "sym:b", so it clashes with a "(define a 1)" although the keys differ.
struct Definition {
  std::string key;
  std::vector<std::string> symbols;
};

// Gives nullopt for whatever is not a definition with a readable name, and the caller then treats
// the form as a statement. A definition needs three children, so "(define x)" is a statement too.
std::optional<Definition> Classify(std::string_view s, const Node& f) {
  if (!f.list || f.children.size() < 3 || f.children[0].list) return {};
  std::string_view head = Text(s, f.children[0]);
  const Node& second = f.children[1];
  auto one = [&](std::string_view kind, const Node& name) {
    std::string n(Text(s, name));
    return Definition{std::string(kind) + ":" + n, {"sym:" + n}};
  };
  if (head == "define") {
    const Node* at = &second;
    // Follows the first child down to the name: "(define (f x) ...)" gives f, and so does the
    // curried "(define ((f a) b) ...)".
    while (at->list) {
      if (at->children.empty()) return {};
      at = &at->children[0];
    }
    return one("define", *at);
  }
  if (head == "define-syntax") {
    if (!second.list) return one("define-syntax", second);
    if (!second.children.empty() && !second.children[0].list) {
      return one("define-syntax", second.children[0]);
    }
    return {};
  }
  if (head == "define-values") {
    if (!second.list || second.children.empty()) return {};
    Definition d{"define-values:", {}};
    for (size_t i = 0; i < second.children.size(); ++i) {
      const Node& c = second.children[i];
      if (c.list) return {};
      std::string n(Text(s, c));
      d.key += (i > 0 ? "," : "") + n;
      d.symbols.push_back("sym:" + n);
    }
    return d;
  }
  if (head == "define-record-type") {
    if (second.list) return {};
    return one("define-record", second);
  }
  return {};
}

// Judges one line by itself, so a line inside a longer "#|" comment counts only if it starts like
// a comment. A line that starts with "#;" does not count, since it hides a datum.
bool SchemeCommentLine(std::string_view line) {
  std::string_view t = encoding::TrimSpace(line);
  return t.starts_with(";") || t.starts_with("#|");
}

// What an import form of several import sets carries for its merge.
struct ImportMeta {
  std::string leadCmt;
  std::vector<systemsDecl> specs;
  bool multiline = false;
  std::string indent;
};

// An "(import)" without any set is not taken, and so ends the leading block.
bool IsImport(std::string_view s, const Node& f) {
  return f.list && f.children.size() >= 2 && IsAtom(s, f.children[0], "import");
}

// Splits the text into header, import block, body items and footer. False means only that a datum
// does not close; content that reads but cannot be merged by parts returns true with refuse,
// noStructural or dupDecl set.
bool ParseScheme(std::string_view text, std::string_view /*path*/,
                 ScriptParsed& out) {
  std::vector<scriptLineSpan> lines = scriptSplitLines(text);
  // The references below point into this vector, so it must not grow after them.
  out.prefix.assign(2, {});
  out.prefix[1].block = true;
  ScriptPrefix& header = out.prefix[0];
  ScriptPrefix& block = out.prefix[1];
  int first = 0;
  std::string blanked;
  std::string_view read = text;
  if (!lines.empty() && lines[0].text.size() >= 2 &&
      lines[0].text.starts_with("#!")) {
    header.text = std::string(text.substr(0, lines[0].end));
    first = 1;
    blanked = std::string(text);
    // The first line is overwritten with spaces rather than cut off, so its words are not read as
    // data and the offsets of the forms still fit the original text.
    std::fill(blanked.begin(), blanked.begin() + lines[0].text.size(), ' ');
    read = blanked;
  }
  std::vector<Node> forms;
  if (!Reader(read).All(forms)) return false;
  bool floating = false;
  std::unordered_set<std::string> keys;
  size_t f = 0;
  // The first line that comments of the next form may be taken from; it moves past each form so
  // that no line is given to two items.
  int floor = first;
  int first_imp = -1, prev_end = -1;
  for (; f < forms.size() && IsImport(text, forms[f]); ++f) {
    const Node& form = forms[f];
    // A form sharing a line with another has no lines of its own to move.
    if (form.startLine <= prev_end) out.refuse = true;
    AttachedStart at = scriptAttachLeadingComments(lines, form.startLine, floor,
                                                   SchemeCommentLine);
    floating |= at.stray;
    if (first_imp < 0) first_imp = at.start;
    systemsDecl d = ScriptItem(text, lines, at.start, form.endLine, "");
    if (form.children.size() == 2) {
      d.key = "import:" + scriptNormSpaces(Text(text, form.children[1]));
    } else {
      // A group is keyed by its place among the leading imports, because its sets may differ
      // between sides. After "(import (a))", "(import (b) (c))" is "import_group#2".
      d.key = "import_group#" + std::to_string(f + 1);
      ImportMeta m;
      m.leadCmt = std::string(
          text.substr(lines[at.start].start,
                      lines[form.startLine].start - lines[at.start].start));
      std::unordered_set<std::string> sets;
      for (size_t i = 1; i < form.children.size(); ++i) {
        systemsDecl spec;
        spec.src = std::string(Text(text, form.children[i]));
        spec.key = spec.normSrc = scriptNormSpaces(spec.src);
        // Sets are merged by key, so one that stands twice in a group has no single match.
        out.refuse |= !sets.insert(spec.key).second;
        m.specs.push_back(std::move(spec));
      }
      m.multiline = form.startLine != form.endLine;
      m.indent = "  ";
      if (m.multiline) {
        // A form over several lines always has a line after its first. That line's leading blanks
        // become the indent, and two spaces stay when it has none.
        std::string_view second = lines[form.startLine + 1].text;
        size_t ind = second.find_first_not_of(" \t");
        if (ind == std::string_view::npos) ind = second.size();
        if (ind > 0) m.indent = std::string(second.substr(0, ind));
      }
      d.meta = std::move(m);
    }
    // Group keys differ by position, so only a repeated single import, compared with its spaces
    // normalized, refuses here.
    out.refuse |= !keys.insert(d.key).second;
    block.items.push_back(std::move(d));
    floor = form.endLine + 1;
    prev_end = form.endLine;
  }
  if (!block.items.empty()) {
    int from = lines[first_imp].start;
    block.text =
        std::string(text.substr(from, lines[forms[f - 1].endLine].end - from));
    int hs = first < static_cast<int>(lines.size())
                 ? lines[first].start
                 : static_cast<int>(text.size());
    // Text that is not blank between the "#!" line and the first import with its comments joins
    // the header, which then runs right up to the block.
    if (first < first_imp &&
        !encoding::TrimSpace(text.substr(hs, std::max(0, from - hs))).empty()) {
      header.text = std::string(text.substr(0, from));
      floating = false;
    }
    out.bodyOffset = lines[forms[f - 1].endLine].end;
  } else if (first == 1) {
    out.bodyOffset = lines[0].end;
  }
  // Imports and body forms are checked for repeated keys separately.
  keys.clear();
  std::unordered_set<std::string> symbols;
  int statements = 0;
  const size_t imports = f;
  for (; f < forms.size(); ++f) {
    const Node& form = forms[f];
    // For the first body form prev_end is still the last import's line, or -1 without imports,
    // which no line can reach.
    const bool shares_line = form.startLine <= prev_end;
    if (shares_line) {
      // A line of the import block that also begins the body would be cut
      // in two; two body forms on one line would be written once each.
      (f == imports ? out.refuse : out.noStructural) = true;
    }
    AttachedStart at = scriptAttachLeadingComments(lines, form.startLine, floor,
                                                   SchemeCommentLine);
    floating |= at.stray;
    // A form on the line of the one before takes part in no merge (above):
    // its record keeps the names the validator counts, not a copy of the
    // lines, which each of many forms on one long line would make.
    auto item = [&](std::string key, std::vector<std::string> names) {
      if (!shares_line) {
        return ScriptItem(text, lines, at.start, form.endLine, std::move(key),
                          std::move(names));
      }
      systemsDecl d;
      d.key = std::move(key);
      d.symbols = std::move(names);
      return d;
    };
    if (auto def = Classify(text, form)) {
      // A repeated key or a repeated name marks the text: "(define a 1)" and "(define-syntax a
      // ...)" differ in key but share "sym:a".
      out.dupDecl |= !keys.insert(def->key).second;
      for (const std::string& sym : def->symbols) {
        out.dupDecl |= !symbols.insert(sym).second;
      }
      out.decls.push_back(item(def->key, def->symbols));
    } else {
      // Statements are kept twice: their normalized text in order for comparison between sides,
      // and a declaration numbered "imp:1", "imp:2" that holds their place among the definitions.
      out.imperative.push_back(normalizeSystemsSrc(Text(text, form)));
      out.decls.push_back(item("imp:" + std::to_string(++statements), {}));
    }
    floor = form.endLine + 1;
    prev_end = form.endLine;
  }
  // Whatever follows the last form's line can only be comments or blanks, since every form has
  // been read.
  if (floor < static_cast<int>(lines.size())) {
    std::string_view rest = text.substr(lines[floor].start);
    if (!encoding::TrimSpace(rest).empty()) out.footer = std::string(rest);
  }
  out.noStructural |= floating;
  return true;
}

// Merges one import group set by set and writes the form anew. Gives nullopt when a side carries
// no ImportMeta, when the comments above do not merge without hunks, or when the sets do not
// merge.
std::optional<systemsDecl> MergeImportGroup(const systemsDecl& b,
                                            const systemsDecl& o,
                                            const systemsDecl& t) {
  const auto* mb = std::any_cast<ImportMeta>(&b.meta);
  const auto* mo = std::any_cast<ImportMeta>(&o.meta);
  const auto* mt = std::any_cast<ImportMeta>(&t.meta);
  if (mb == nullptr || mo == nullptr || mt == nullptr) return std::nullopt;
  diffutil::Merge3Result lead = diffutil::Merge3WithHunks(
      mb->leadCmt, mo->leadCmt, mt->leadCmt, "ours", "theirs");
  if (!lead.hunks.empty()) return std::nullopt;
  auto specs = mergeSystemsDecls(mb->specs, mo->specs, mt->specs);
  if (!specs) return std::nullopt;
  std::string s = std::move(lead.merged);
  // One side over several lines is enough to write one set per line. With a base of "(import (a)
  // (b))" the indent is the default of two spaces, as the base's own is used.
  if (mb->multiline || mo->multiline || mt->multiline) {
    s += "(import\n";
    for (const systemsDecl& d : *specs) s += mb->indent + d.src + "\n";
    s += ")\n";
  } else {
    s += "(import";
    for (const systemsDecl& d : *specs) s += " " + d.src;
    s += ")\n";
  }
  systemsDecl out;
  out.key = b.key;
  out.src = std::move(s);
  out.normSrc = normalizeSystemsSrc(out.src);
  return out;
}

// The forms are thrown away; only whether each datum closes matters.
bool LexScheme(std::string_view text, std::string_view /*path*/) {
  std::vector<Node> forms;
  return Reader(text).All(forms);
}

// Counts names, not keys, so a name bound by two kinds of definition is counted twice.
void CountScheme(const ScriptParsed& p, std::string_view /*text*/,
                 std::vector<std::string>& names) {
  ScriptCountSymbols(p.decls, names);
}

// ParseScheme fails only when the Reader does, as LexScheme does, so both steps report the same
// reason.
constexpr ScriptLang kScheme = {
    .name = "scheme",
    .lex = LexScheme,
    .parse = ParseScheme,
    .count = CountScheme,
    .blockItems = MergeImportGroup,
    .commentLine = SchemeCommentLine,
    .sameImperative = true,
    .lexStep = false,
    .refuseUnread = true,
    .lexReason =
        "scheme: merged output has syntax or unbalanced parenthesis "
        "error",
    .parseReason =
        "scheme: merged output has syntax or unbalanced "
        "parenthesis error",
    .dupReason = "scheme: duplicate definition ",
};

std::optional<std::string> mergeSchemeAST(const MergeInput& in) {
  return MergeScriptKind(kScheme, in);
}

Verdict validateSchemeMerged(const MergeInput& in, std::string_view merged) {
  return ValidateScriptKind(kScheme, in, merged);
}

}  // namespace
}  // namespace scheme_kind

// The entries go by position, so the nullptr ones must stay to hold their places.
const KindRow kSchemeRow = {FileKind::kScheme,
                            scheme_kind::mergeSchemeAST,
                            scheme_kind::validateSchemeMerged,
                            kRendersLayout,
                            nullptr,
                            kDefaultMaxNesting,
                            nullptr,
                            nullptr,
                            SemicolonOrHashCommentLine};

}  // namespace vn::merge
