/*
 * Finds the declarations, imports and identifier uses in one source file and answers queries for a
 * single symbol from them. AnalyzeFileWithLimits settles the limits and picks a reader: Go files
 * are parsed into a syntax tree, the others are read line by line with comments and string
 * literals blanked. Both readers fill the same FileAnalysis and pass identifiers to a Counter,
 * which applies the caps and must be finished once the reading is done. Columns are counted in
 * characters, so byte offsets go through LineColumns first. FindSymbolReferencesInFile runs the
 * analysis with very high caps, then filters and sorts the result.
 */
#include "contracts/codesearch/references.h"

#include <re2/re2.h>

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "contracts/codesearch/language.h"
#include "contracts/codesearch/references_internal.h"
#include "contracts/codesearch/symbols_internal.h"
#include "core/encoding/ascii.h"
#include "core/encoding/unicode.h"
#include "core/encoding/utf8.h"
#include "core/golang/parser.h"

namespace vn::codesearch {
namespace internal {

// The text of a snippet: trimmed, and cut after 180 characters. Only the
// first 181 characters are ever decoded, so a snippet of a very long line
// costs no more than one of a short line.
std::string TrimSnippet(std::string_view raw) {
  constexpr int kMaxRunes = 180;
  std::string_view t = encoding::TrimSpace(raw);
  // A character takes at least one byte, so a text of at most 180 bytes cannot exceed 180
  // characters and needs no decoding.
  if (t.size() <= static_cast<size_t>(kMaxRunes)) return std::string(t);
  size_t i = 0;
  int n = 0;
  for (; n < kMaxRunes && i < t.size(); ++n) {
    i += encoding::DecodeRune(t.substr(i)).size;
  }
  // The text ran out before the limit: 100 two-byte characters are 200 bytes, pass the byte test
  // above, and still come back whole.
  if (i >= t.size()) return std::string(t);
  // The cut may fall just after a blank, so the piece is trimmed again before the ellipsis. The
  // ellipsis comes on top of the 180 characters.
  std::string out(encoding::TrimSpace(t.substr(0, i)));
  out += "\u2026";
  return out;
}

// The 1-based column of the first character that is neither space nor tab. Both blanks are one
// byte, so counting bytes counts characters: two tabs before "foo" give 3. A line of blanks gives
// its length plus one.
int LeadingRuneColumn(std::string_view raw) {
  int n = 0;
  while (static_cast<size_t>(n) < raw.size() &&
         (raw[n] == ' ' || raw[n] == '\t')) {
    ++n;
  }
  return n + 1;
}

}  // namespace internal

namespace {

using internal::ExtractLineImports;
using internal::IsPureImportLine;
using internal::IsTSExt;
using internal::LeadingRuneColumn;
using internal::Split;
using internal::TrimSnippet;

// Words that are never reported as references. One set serves all languages, so a name such as
// "message" or "min" is dropped even where it is an ordinary variable. The match is by exact case:
// "error" is dropped, "Error" is counted.
const std::unordered_set<std::string_view>& Keywords() {
  static const auto* s = new std::unordered_set<std::string_view>{
      "if",         "else",       "for",         "while",     "do",
      "switch",     "case",       "default",     "break",     "continue",
      "return",     "goto",       "fallthrough", "defer",     "go",
      "select",     "chan",       "range",       "map",       "func",
      "function",   "type",       "struct",      "interface", "class",
      "enum",       "trait",      "impl",        "mod",       "pub",
      "fn",         "let",        "mut",         "const",     "var",
      "static",     "extern",     "unsafe",      "async",     "await",
      "yield",      "try",        "catch",       "finally",   "throw",
      "throws",     "raise",      "except",      "with",      "def",
      "lambda",     "pass",       "del",         "global",    "nonlocal",
      "import",     "export",     "from",        "as",        "package",
      "use",        "using",      "namespace",   "include",   "define",
      "public",     "private",    "protected",   "internal",  "abstract",
      "final",      "readonly",   "override",    "virtual",   "sealed",
      "extends",    "implements", "new",         "delete",    "typeof",
      "instanceof", "in",         "of",          "is",        "not",
      "and",        "or",         "match",       "where",     "ref",
      "move",       "crate",      "self",        "Self",      "this",
      "super",      "true",       "false",       "True",      "False",
      "nil",        "null",       "None",        "undefined", "void",
      "auto",       "inline",     "template",    "typename",  "typedef",
      "sizeof",     "constexpr",  "bool",        "boolean",   "byte",
      "rune",       "char",       "string",      "str",       "number",
      "object",     "any",        "unknown",     "never",     "int",
      "int8",       "int16",      "int32",       "int64",     "uint",
      "uint8",      "uint16",     "uint32",      "uint64",    "uintptr",
      "float",      "float32",    "float64",     "double",    "long",
      "short",      "unsigned",   "signed",      "usize",     "isize",
      "u8",         "u16",        "u32",         "u64",       "i8",
      "i16",        "i32",        "i64",         "f32",       "f64",
      "error",      "len",        "cap",         "make",      "append",
      "copy",       "close",      "panic",       "recover",   "min",
      "max",        "clear",      "iota",        "syntax",    "message",
      "service",    "rpc",        "returns",     "repeated",  "optional",
      "oneof",      "option",     "stream",      "bytes",     "sint32",
      "sint64",     "fixed32",    "fixed64"};
  return *s;
}

// The lines of the content split at "\n", each without its trailing "\r"s.
std::vector<std::string_view> RawLines(std::string_view content) {
  std::vector<std::string_view> lines = Split(content, '\n');
  for (std::string_view& l : lines) {
    while (!l.empty() && l.back() == '\r') l.remove_suffix(1);
  }
  return lines;
}

// The 1-based character column of a byte offset in a line. Offsets asked
// for one line mostly grow, so the count continues from the last offset of
// the same line instead of starting again at the line's first byte.
class LineColumns {
 public:
  // The line number stands for the text, so calls with the same number must pass the same raw
  // line, and off must not exceed its length. In "é=a+b" the "a" is at byte 3: two characters
  // precede it, giving column 3. The "b" at byte 5 then adds only the two characters of "a+",
  // giving column 5.
  int At(int line, std::string_view raw, size_t off) {
    // A new line or a smaller offset cannot continue the running count, so it starts again from
    // the first byte.
    if (line != line_ || off < off_) {
      line_ = line;
      off_ = 0;
      runes_ = 0;
    }
    runes_ += encoding::RuneCount(raw.substr(off_, off - off_));
    off_ = off;
    return 1 + static_cast<int>(runes_);
  }

 private:
  int line_ = 0;
  size_t off_ = 0;
  size_t runes_ = 0;
};

// The counting rules shared by both readers.
class Counter {
 public:
  // Keeps the path as a view and the limits and output by reference, so all three must outlive the
  // counter.
  Counter(std::string_view path, const AnalysisLimits& limits,
          FileAnalysis& out)
      : path_(path), limits_(limits), out_(out) {}

  // False when the file cap stopped the identifier.
  bool Count(std::string_view ident, int line, int column,
             const std::string& snippet) {
    // One-byte names and keywords use up no cap, and true lets the caller carry on.
    if (ident.size() < 2 || Keywords().contains(ident)) return true;
    int& seen = per_ident_[std::string(ident)];
    // The symbol cap is tested before the file cap, so a frequent name does not end the scan for
    // the others. With a cap of 2, the third "foo" only sets the flag and records the name.
    if (seen >= limits_.max_refs_per_symbol) {
      out_.refs_truncated = true;
      // Uses are counted per exact spelling but recorded in lower case, so "Foo" and "foo" have
      // separate counts and share one entry here.
      truncated_.insert(encoding::ToLowerUnicode(ident));
      return true;
    }
    if (static_cast<int>(out_.references.size()) >= limits_.max_refs_per_file) {
      out_.refs_truncated = true;
      out_.refs_capped_at_file_limit = true;
      return false;
    }
    // Raised only after both caps have let the use through, so the count equals the references
    // stored for this name.
    ++seen;
    Reference r;
    r.name = std::string(ident);
    r.kind = "reference";
    r.path = std::string(path_);
    r.line = line;
    r.column = column;
    r.snippet = snippet;
    out_.references.push_back(std::move(r));
    return true;
  }

  // Publishes the capped names, sorted and without duplicates because they come from a std::set.
  // Until this call the output has the truncation flags but not the names.
  void Finish() {
    out_.truncated_symbols.assign(truncated_.begin(), truncated_.end());
  }

 private:
  std::string_view path_;
  const AnalysisLimits& limits_;
  FileAnalysis& out_;
  std::unordered_map<std::string, int> per_ident_;
  std::set<std::string> truncated_;
};

// Works on the syntax tree, in three passes over it: collect the names that declare something,
// copy the imports and symbols up to their caps, then count the remaining identifiers as
// references.
void AnalyzeGoFile(std::string_view path, std::string_view content,
                   const AnalysisLimits& limits, FileAnalysis& out) {
  using namespace golang;
  auto parsed = ParseFile(std::string(path), std::string(content));
  const File* file = parsed->Tree();
  std::vector<std::string_view> lines = RawLines(content);
  struct Meta {
    int line;
    int column;
    std::string snippet;
  };
  // Identifiers come in source order, so the line of the last one and the
  // characters counted up to it are kept: each line's snippet is made once
  // and each byte of a line is counted once, however long the line.
  LineColumns columns;
  int snippet_line = 0;
  std::string snippet;
  auto meta = [&](Pos p) {
    Position pos = parsed->PositionOf(p);
    // A position outside the split lines has no text to quote, so the parser's own line and column
    // are passed on with an empty snippet.
    if (pos.line < 1 || pos.line > static_cast<int>(lines.size())) {
      return Meta{pos.line, pos.column, ""};
    }
    std::string_view raw = lines[pos.line - 1];
    if (pos.line != snippet_line) {
      snippet_line = pos.line;
      snippet = TrimSnippet(raw);
    }
    // Turns the parser's 1-based byte column into an offset and clamps it to the line, which may
    // be shorter than the parser saw because trailing "\r"s were removed. LineColumns then turns
    // the offset into a character column.
    size_t bytes = std::min<size_t>(std::max(pos.column - 1, 0), raw.size());
    return Meta{pos.line, columns.At(pos.line, raw, bytes), snippet};
  };

  // Holds nodes, not names, so only the identifier at the declaration itself is left out; the same
  // name used elsewhere still counts.
  std::unordered_set<const Node*> declaring;
  if (file->name != nullptr) declaring.insert(file->name);
  for (const Decl* d : file->decls) {
    if (const GenDecl* g = As<GenDecl>(d)) {
      for (const Spec* s : g->specs) {
        if (const ImportSpec* is = As<ImportSpec>(s)) {
          if (is->name != nullptr) declaring.insert(is->name);
        } else if (const ValueSpec* vs = As<ValueSpec>(s)) {
          // Of the value specs only constants are entered, so the names in a package-level var
          // group are reported as references.
          if (g->tok != Token::kConst) continue;
          for (const Ident* n : vs->names) {
            // "_" needs no entry here, since Counter drops names shorter than two bytes.
            if (n->name != "_") declaring.insert(n);
          }
        } else if (const TypeSpec* ts = As<TypeSpec>(s)) {
          if (ts->name->name != "_") declaring.insert(ts->name);
        }
      }
    } else if (const FuncDecl* f = As<FuncDecl>(d)) {
      if (f->name->name != "_") declaring.insert(f->name);
    }
  }

  for (const ImportSpec* is : file->imports) {
    if (static_cast<int>(out.imports.size()) >= limits.max_imports) break;
    // The literal still carries its quotes, double quotes or backticks, and they are removed so
    // that the target is the bare import path.
    std::string_view target = is->path->value;
    while (!target.empty() &&
           (target.front() == '"' || target.front() == '`')) {
      target.remove_prefix(1);
    }
    while (!target.empty() && (target.back() == '"' || target.back() == '`')) {
      target.remove_suffix(1);
    }
    Import imp;
    imp.target = std::string(target);
    // Without a usable alias the name comes from the path: "example.com/yaml.v3" is listed as
    // "yaml". An alias of "_" or "." names nothing that a search could ask for.
    if (is->name == nullptr || is->name->name == "_" || is->name->name == ".") {
      imp.name = ImportTargetBaseName(target);
    } else {
      imp.name = std::string(is->name->name);
    }
    // Points at the alias when there is one, even "_" or ".", and otherwise at the path literal.
    Meta m =
        meta(is->name != nullptr ? is->name->name_pos : is->path->value_pos);
    imp.path = std::string(path);
    imp.line = m.line;
    imp.column = m.column;
    imp.snippet = m.snippet;
    out.imports.push_back(std::move(imp));
  }

  for (Symbol& s : internal::GoSymbolsOf(path, *parsed)) {
    if (static_cast<int>(out.symbols.size()) >= limits.max_symbols) break;
    out.symbols.push_back(std::move(s));
  }

  Counter counter(path, limits, out);
  Inspect(file, [&](const Node* n) {
    if (const Ident* id = As<Ident>(n)) {
      // An identifier without a position cannot be placed on a line, so it is passed over.
      if (!declaring.contains(id) && id->name_pos != kNoPos) {
        Meta m = meta(id->name_pos);
        // The result is not used, so the walk goes on after the file cap; Counter itself refuses
        // further references.
        counter.Count(id->name, m.line, m.column, m.snippet);
      }
    }
    return true;
  });
  counter.Finish();
}

// The code text of a line with comments blanked, same length as the line.
std::string StripCStyleCommentsPreserveCols(std::string_view line,
                                            bool& in_block) {
  // Starts as a copy and is only overwritten with spaces, so byte offsets in the result are also
  // offsets in the raw line. in_block carries an open block comment to the next line, which means
  // that lines must be passed in order. The quote state starts afresh on each line.
  std::string out(line);
  char quote = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (in_block) {
      out[i] = ' ';
      if (c == '*' && i + 1 < line.size() && line[i + 1] == '/') {
        out[++i] = ' ';
        in_block = false;
      }
      continue;
    }
    if (quote != 0) {
      if (c == '\\' && i + 1 < line.size()) {
        ++i;
      } else if (c == quote) {
        quote = 0;
      }
      continue;
    }
    if (c == '/' && i + 1 < line.size() && line[i + 1] == '/') {
      for (size_t j = i; j < line.size(); ++j) out[j] = ' ';
      break;
    }
    if (c == '/' && i + 1 < line.size() && line[i + 1] == '*') {
      out[i] = ' ';
      out[++i] = ' ';
      in_block = true;
      continue;
    }
    if (c == '\'' || c == '"' || c == '`') quote = c;
  }
  return out;
}

// Blanks literals together with their quotes, again keeping the length, so that words inside
// strings are not taken for identifiers. It runs after comments are gone, because a quote inside a
// comment would otherwise open a literal.
std::string MaskStringLiterals(std::string_view code) {
  std::string out(code);
  char quote = 0;
  for (size_t i = 0; i < out.size(); ++i) {
    char c = out[i];
    if (quote != 0) {
      out[i] = ' ';
      if (c == '\\' && i + 1 < out.size()) {
        out[++i] = ' ';
      } else if (c == quote) {
        quote = 0;
      }
      continue;
    }
    if (c == '\'' || c == '"' || c == '`') {
      quote = c;
      out[i] = ' ';
    }
  }
  return out;
}

bool IdentStart(char c, bool dollar) {
  // Setting bit 0x20 folds ASCII capitals onto small letters: 'A' is 0x41 and becomes 0x61. Bytes
  // of non-ASCII characters never qualify, so they separate identifiers.
  return ('a' <= (c | 0x20) && (c | 0x20) <= 'z') || c == '_' ||
         (dollar && c == '$');
}
bool IdentPart(char c, bool dollar) {
  return IdentStart(c, dollar) || ('0' <= c && c <= '9');
}

// Calls visit(identifier, byte offset) until it returns false.
template <class Visit>
void ScanIdentifiers(std::string_view text, bool dollar, Visit visit) {
  size_t i = 0;
  while (i < text.size()) {
    if (!IdentStart(text[i], dollar)) {
      ++i;
      continue;
    }
    size_t j = i + 1;
    while (j < text.size() && IdentPart(text[j], dollar)) ++j;
    // The identifier is a view into the text, so a visitor that keeps it must copy it.
    if (!visit(text.substr(i, j - i), i)) return;
    i = j;
  }
}

// Takes the symbols from ExtractSymbols, then walks the lines once for imports and references. The
// order on each line matters: strip comments, read imports while their quoted targets are still
// there, and only then mask the strings and scan for identifiers.
void AnalyzeGenericFile(std::string_view path, std::string_view content,
                        std::string_view ext, const AnalysisLimits& limits,
                        FileAnalysis& out) {
  std::vector<Symbol> symbols = ExtractSymbols(path, content);
  std::map<std::pair<std::string, int>, int> decl_counts;
  // Counted before the list is cut to max_symbols, so the name of a declaration beyond that cap is
  // still not reported as a reference.
  for (const Symbol& s : symbols) ++decl_counts[{s.name, s.line}];
  if (static_cast<int>(symbols.size()) > limits.max_symbols) {
    symbols.resize(limits.max_symbols);
  }
  out.symbols = std::move(symbols);

  bool python = ext == ".py";
  bool dollar = IsTSExt(ext);
  internal::PythonDocstrings docstrings;  // in Python mode
  bool in_block = false;
  Counter counter(path, limits, out);
  LineColumns columns;
  int line_no = 0;
  for (std::string_view raw : RawLines(content)) {
    ++line_no;
    std::string code;
    if (python) {
      // The docstring state runs from line to line, so each line has to pass through here in
      // order, including those that turn out blank.
      if (docstrings.Skip(encoding::TrimSpace(raw))) continue;
      // Cut before the "#" with the leading blanks kept, so that offsets in
      // the code are offsets in the raw line.
      code = std::string(raw.substr(0, internal::PythonCommentOffset(raw)));
    } else {
      code = StripCStyleCommentsPreserveCols(raw, in_block);
    }
    std::string_view t = encoding::TrimSpace(code);
    if (t.empty()) continue;
    std::vector<Import> imports =
        ExtractLineImports(ext, path, line_no, raw, t);
    for (Import& imp : imports) {
      if (static_cast<int>(out.imports.size()) < limits.max_imports) {
        out.imports.push_back(std::move(imp));
      }
    }
    // The elements may have been moved from, or dropped by the cap, but the vector keeps its size,
    // so this still tells whether the line had an import. A line with an import that is not purely
    // an import goes on to be scanned.
    if (!imports.empty() && IsPureImportLine(ext, t)) continue;
    std::string masked = MaskStringLiterals(code);
    std::string snippet = TrimSnippet(raw);
    ScanIdentifiers(masked, dollar, [&](std::string_view ident, size_t off) {
      // As many occurrences as there are declarations of this name on this line are skipped, from
      // the left. If the line "total = total + 1" declares "total" once, the first is skipped and
      // the second is a reference.
      auto it = decl_counts.find({std::string(ident), line_no});
      if (it != decl_counts.end() && it->second > 0) {
        --it->second;  // the declared symbol's own name
        return true;
      }
      // False ends the scan of this line only. Later lines are still read, so imports after the
      // point where the file cap was hit are collected.
      return counter.Count(ident, line_no, columns.At(line_no, raw, off),
                           snippet);
    });
  }
  counter.Finish();
}

bool EqualName(std::string_view a, std::string_view b, bool case_sensitive) {
  return case_sensitive ? a == b : encoding::EqualFold(a, b);
}

}  // namespace

// Maps the accepted spellings to the three kinds that FindSymbolReferencesInFile understands; "
// Call " gives "reference". An empty text is valid and stands for all kinds, whereas nullopt marks
// an unknown word, so callers must tell the two apart.
std::optional<std::string> NormalizeReferenceKind(std::string_view kind) {
  std::string k = encoding::ToLowerUnicode(encoding::TrimSpace(kind));
  if (k.empty()) return "";
  if (k == "def" || k == "decl" || k == "definition" || k == "declaration") {
    return "declaration";
  }
  if (k == "imp" || k == "import") return "import";
  if (k == "ref" || k == "call" || k == "usage" || k == "reference") {
    return "reference";
  }
  return std::nullopt;
}

// Returns an empty analysis for an unsupported path or empty content. The limits are taken by
// value, so the defaults filled in below do not reach the caller's copy.
FileAnalysis AnalyzeFileWithLimits(std::string_view path,
                                   std::string_view content,
                                   AnalysisLimits limits) {
  FileAnalysis out;
  if (!SupportsSymbols(path) || content.empty()) return out;
  AnalysisLimits defaults;
  // Zero and negative limits mean "use the default", so a limit cannot be used to switch a part of
  // the analysis off.
  if (limits.max_symbols < 1) limits.max_symbols = defaults.max_symbols;
  if (limits.max_imports < 1) limits.max_imports = defaults.max_imports;
  if (limits.max_refs_per_file < 1) {
    limits.max_refs_per_file = defaults.max_refs_per_file;
  }
  if (limits.max_refs_per_symbol < 1) {
    limits.max_refs_per_symbol = defaults.max_refs_per_symbol;
  }
  std::string ext = LowerExtension(path);
  if (ext == ".go") {
    AnalyzeGoFile(path, content, limits, out);
  } else {
    AnalyzeGenericFile(path, content, ext, limits, out);
  }
  return out;
}

// Derives the short name that code would normally use for an import. "<sys/types.h>" loses its
// brackets, then its folder, then its extension, and gives "types".
std::string ImportTargetBaseName(std::string_view target) {
  std::string_view t = encoding::TrimSpace(target);
  auto strip = [](char c) {
    return c == '"' || c == '\'' || c == '<' || c == '>';
  };
  while (!t.empty() && strip(t.front())) t.remove_prefix(1);
  while (!t.empty() && strip(t.back())) t.remove_suffix(1);
  if (t.empty()) return "";
  std::string s(t);
  // With backslashes turned into slashes, "App\Models\User" gives "User" by the same last-segment
  // rule.
  std::replace(s.begin(), s.end(), '\\', '/');
  if (!s.empty() && s.back() == '/') s.pop_back();
  std::string_view v = s;
  std::string_view seg = v;
  size_t last = v.rfind('/');
  if (last != std::string_view::npos) {
    seg = v.substr(last + 1);
    // A last segment of "v" and digits is a major version, not a name, so the segment before it is
    // used: "example.com/kit/v2" gives "kit". A bare "v2" without a slash is left as it is.
    bool version = seg.size() >= 2 && seg[0] == 'v' &&
                   std::all_of(seg.begin() + 1, seg.end(),
                               [](char c) { return c >= '0' && c <= '9'; });
    if (version) {
      std::string_view before = v.substr(0, last);
      size_t prev = before.rfind('/');
      seg = prev == std::string_view::npos ? before : before.substr(prev + 1);
    }
  }
  size_t dot = seg.rfind('.');
  // A dot in first place is not treated as the start of an extension, since the cut would leave
  // nothing. For ".env" the next step then drops the dot and gives "env".
  if (dot != std::string_view::npos && dot > 0) seg = seg.substr(0, dot);
  if (seg.size() > 1) {
    size_t d = seg.substr(0, seg.size() - 1).rfind('.');
    if (d != std::string_view::npos) seg = seg.substr(d + 1);
  }
  return std::string(encoding::TrimSpace(seg));
}

// Tries the listed name, the full target and the target's base name in turn. An import aliased to
// "log" from "example.com/zap" is thus found by "log", by the whole path and by "zap".
bool MatchesImportName(std::string_view name, std::string_view target,
                       std::string_view query, bool case_sensitive) {
  if (!name.empty() && EqualName(name, query, case_sensitive)) return true;
  if (target.empty()) return false;
  if (EqualName(target, query, case_sensitive)) return true;
  std::string base = ImportTargetBaseName(target);
  return !base.empty() && EqualName(base, query, case_sensitive);
}

std::vector<Reference> FindSymbolReferencesInFile(std::string_view path,
                                                  std::string_view content,
                                                  std::string_view symbol,
                                                  std::string_view kind,
                                                  bool case_sensitive) {
  std::vector<Reference> out;
  std::string_view query = encoding::TrimSpace(symbol);
  if (query.empty() || !SupportsSymbols(path) || content.empty()) return out;
  // Given to each limit in place of the defaults, so that a search is not cut short by the usual
  // caps.
  constexpr int kAll = 1048576;
  FileAnalysis a =
      AnalyzeFileWithLimits(path, content, {kAll, kAll, kAll, kAll});
  bool all = kind.empty();
  // Expects the normalized kind: "ref" or "call" passed directly gives an empty result, so
  // NormalizeReferenceKind has to come first.
  if (!all && kind != "declaration" && kind != "import" &&
      kind != "reference") {
    return out;
  }
  if (all || kind == "declaration") {
    for (const Symbol& s : a.symbols) {
      if (!EqualName(s.name, query, case_sensitive)) continue;
      Reference r;
      r.name = s.name;
      r.kind = "declaration";
      r.path = std::string(path);
      r.line = s.line;
      // A declaration shows its signature as the snippet and sets no column, so the column keeps
      // the default of Reference.
      r.snippet = s.signature;
      out.push_back(std::move(r));
    }
  }
  if (all || kind == "import") {
    for (const Import& imp : a.imports) {
      if (!MatchesImportName(imp.name, imp.target, query, case_sensitive)) {
        continue;
      }
      Reference r;
      r.name = imp.name;
      r.kind = "import";
      r.path = std::string(path);
      r.line = imp.line;
      r.column = imp.column;
      r.snippet = imp.snippet;
      r.target = imp.target;
      out.push_back(std::move(r));
    }
  }
  if (all || kind == "reference") {
    // These went through Counter, so a keyword or a one-byte name such as "i" has no references
    // here, though it may still match a declaration or an import.
    for (const Reference& r : a.references) {
      if (EqualName(r.name, query, case_sensitive)) out.push_back(r);
    }
  }
  // The path is the same throughout, so the order is by line, then column. On a tie the kind
  // decides alphabetically, which puts a declaration before an import and an import before a
  // reference.
  std::sort(out.begin(), out.end(), [](const Reference& x, const Reference& y) {
    return std::tie(x.path, x.line, x.column, x.kind, x.name) <
           std::tie(y.path, y.line, y.column, y.kind, y.name);
  });
  return out;
}

}  // namespace vn::codesearch
