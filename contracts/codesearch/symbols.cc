/*
 * Finds the declarations in a source text and returns each as a Symbol with its name, kind,
 * signature, path and line. ExtractSymbols picks a reader by the file's extension; Go text is
 * parsed and its syntax tree walked by GoSymbolsOf. For reading line by line, LineScan carries the
 * comment state, the brace depth and a stack of scopes from one line to the next and asks a test
 * supplied by its caller about each line that has code. The helpers around it strip comments,
 * count braces and shorten signatures. The static tables are filled on first use and only read
 * afterwards.
 */
#include "contracts/codesearch/symbols.h"

#include <unordered_map>
#include <unordered_set>

#include "contracts/codesearch/language.h"
#include "contracts/codesearch/symbols_internal.h"
#include "core/encoding/ascii.h"
#include "core/encoding/utf8.h"
#include "core/golang/printer.h"

namespace vn::codesearch {
namespace internal {

std::pair<std::string, bool> StripCStyleComments(std::string_view line,
                                                 bool in_block) {
  std::string out;
  out.reserve(line.size());
  char quote = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (in_block) {
      if (c == '*' && i + 1 < line.size() && line[i + 1] == '/') {
        in_block = false;
        ++i;
      }
      continue;
    }
    if (quote != 0) {
      out.push_back(c);
      // The escaped character is copied along with its backslash, so \" doesn't end the string.
      if (c == '\\' && i + 1 < line.size()) {
        out.push_back(line[++i]);
      } else if (c == quote) {
        quote = 0;
      }
      continue;
    }
    if (c == '/' && i + 1 < line.size() && line[i + 1] == '/') break;
    if (c == '/' && i + 1 < line.size() && line[i + 1] == '*') {
      in_block = true;
      ++i;
      continue;
    }
    out.push_back(c);
    if (c == '\'' || c == '"' || c == '`') quote = c;
  }
  return {std::move(out), in_block};
}

// Braces inside quotes don't count: f('{') { gives one open and no close. Comments must be
// stripped first, or their braces and apostrophes would be read as code.
std::pair<int, int> CountBraces(std::string_view text) {
  int opens = 0;
  int closes = 0;
  char quote = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (quote != 0) {
      if (c == '\\') {
        ++i;
      } else if (c == quote) {
        quote = 0;
      }
      continue;
    }
    if (c == '\'' || c == '"' || c == '`') {
      quote = c;
    } else if (c == '{') {
      ++opens;
    } else if (c == '}') {
      ++closes;
    }
  }
  return {opens, closes};
}

// Keeps the head of a declaration: class A : B { gives class A : B, and int f(); gives int f().
std::string TrimBraceTail(std::string_view text) {
  text = encoding::TrimSpace(text);
  size_t brace = text.find('{');
  if (brace != std::string_view::npos) {
    text = encoding::TrimSpace(text.substr(0, brace));
  }
  if (!text.empty() && text.back() == ';') text.remove_suffix(1);
  return CollapseSignature(text);
}

// The test sees each line with the depth that held before that line's own braces. It supplies the
// symbol, and the line and path are filled in here. Scopes are only removed here, so any entry has
// to come from the test.
std::vector<Symbol> LineScan(std::string_view path, std::string_view content,
                             const LineTest& test) {
  std::vector<Symbol> out;
  std::vector<Scope> scopes;
  bool in_block = false;
  int depth = 0;
  int line_no = 0;
  size_t start = 0;
  // With <= a last line that has no line break is still read. After a final line break one more,
  // empty line is visited, which never reaches the test.
  while (start <= content.size()) {
    size_t end = content.find('\n', start);
    if (end == std::string_view::npos) end = content.size();
    std::string_view line = content.substr(start, end - start);
    ++line_no;
    auto [code, next_block] = StripCStyleComments(line, in_block);
    std::string_view text = encoding::TrimSpace(code);
    auto [opens, closes] = CountBraces(code);
    if (!text.empty()) {
      if (std::optional<Symbol> s = test(text, depth, scopes)) {
        s->line = line_no;
        s->path = std::string(path);
        out.push_back(std::move(*s));
      }
    }
    // Surplus closing braces stop at 0; a negative depth would shift the depth of everything after
    // them.
    depth = std::max(0, depth + opens - closes);
    // A scope with body_depth 1 goes when a closing brace brings the depth back to 0. Lines
    // without braces are left out because a declaration may have its opening brace on the next
    // line: its scope is then already deeper than the current depth and would be lost too early.
    if (opens + closes > 0) {
      while (!scopes.empty() && scopes.back().body_depth > depth) {
        scopes.pop_back();
      }
    }
    in_block = next_block;
    start = end + 1;
  }
  return out;
}

// The pattern needs at least one group, or RE2 reports no match. A group that took no part in the
// match gives an empty string, not nullopt.
std::optional<std::string> Capture(std::string_view text, const RE2& re) {
  re2::StringPiece group;
  if (!RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), re,
                         &group)) {
    return std::nullopt;
  }
  return std::string(group.data(), group.size());
}

// The path and line stay unset and are left to the caller.
Symbol Make(std::string name, std::string_view kind, std::string signature,
            std::string receiver) {
  Symbol s;
  s.name = std::move(name);
  s.kind = std::string(kind);
  s.signature = std::move(signature);
  s.receiver = std::move(receiver);
  return s;
}

bool IsNonCallWord(std::string_view word) {
  static const auto* words = new std::unordered_set<std::string_view>{
      "if",   "for",     "while",  "switch",  "catch",         "return",
      "new",  "throw",   "else",   "do",      "try",           "finally",
      "case", "default", "delete", "typeof",  "await",         "super",
      "this", "yield",   "sizeof", "alignof", "static_assert", "decltype"};
  return words->contains(word);
}

// A # inside quotes is passed over: for s = "#1" # n the offset is 9. Triple quotes need no case
// of their own, since each three quote characters open, close and open again.
size_t PythonCommentOffset(std::string_view line) {
  char quote = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (quote != 0) {
      if (c == '\\') {
        ++i;
      } else if (c == quote) {
        quote = 0;
      }
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '#') {
      return i;
    }
  }
  return std::string_view::npos;
}

// Returns true for a line that holds no code to read: blank, comment or docstring. open_ keeps the
// delimiter of an unfinished docstring between calls, so the lines have to come in order, each
// already trimmed.
bool PythonDocstrings::Skip(std::string_view t) {
  if (!open_.empty()) {
    if (t.find(open_) != std::string_view::npos) open_.clear();
    return true;
  }
  if (t.empty() || t.front() == '#') return true;
  if (!t.starts_with("\"\"\"") && !t.starts_with("'''")) return false;
  std::string_view delim = t.substr(0, 3);
  size_t n = 0;
  for (size_t i = t.find(delim); i != std::string_view::npos;
       i = t.find(delim, i + 3)) {
    ++n;
  }
  // An odd count leaves the docstring open. A line with """Text.""" has two delimiters and ends
  // where it starts, while """Text. has one and makes the next lines skipped up to the closing
  // delimiter.
  if (n % 2 == 1) open_ = std::string(delim);
  return true;
}

// Walks the top-level declarations only. Constants, types, functions and methods give symbols;
// variables, imports and anything named _ give none.
std::vector<Symbol> GoSymbolsOf(std::string_view path,
                                const golang::ParsedFile& parsed) {
  using namespace golang;
  std::vector<Symbol> out;
  const SourceFile& src = parsed.Source();
  auto line_of = [&](Pos p) { return parsed.PositionOf(p).line; };
  auto add = [&](std::string name, std::string_view kind, Pos pos,
                 const std::string& sig, std::string receiver = "") {
    Symbol s = Make(std::move(name), kind, CollapseSignature(sig),
                    std::move(receiver));
    s.path = std::string(path);
    s.line = line_of(pos);
    out.push_back(std::move(s));
  };
  for (const Decl* d : parsed.Tree()->decls) {
    if (const GenDecl* g = As<GenDecl>(d)) {
      for (const Spec* spec : g->specs) {
        if (g->tok == Token::kConst) {
          const ValueSpec* v = As<ValueSpec>(spec);
          if (v == nullptr) continue;
          for (size_t i = 0; i < v->names.size(); ++i) {
            const Ident* n = v->names[i];
            if (n->name == "_") continue;
            std::string sig = "const " + std::string(n->name);
            if (v->type != nullptr) sig += " " + FormatGoNode(src, v->type);
            // A name in a constant group may have no value of its own: after A = iota, a bare B
            // gets the signature const B.
            if (i < v->values.size()) {
              sig += " = " + FormatGoNode(src, v->values[i]);
            }
            add(std::string(n->name), "const", n->name_pos, sig);
          }
        } else if (g->tok == Token::kType) {
          const TypeSpec* t = As<TypeSpec>(spec);
          if (t == nullptr || t->name->name == "_") continue;
          // The edits are made on a shallow copy, so the parsed tree keeps its comments and its
          // full type.
          TypeSpec head = *t;
          head.doc = nullptr;
          head.comment = nullptr;
          Ident word;
          std::string_view kind = "type";
          if (As<StructType>(t->type) != nullptr) {
            kind = "struct";
          } else if (As<InterfaceType>(t->type) != nullptr) {
            kind = "interface";
          }
          // The body of a struct or interface is replaced by the bare keyword, so type P struct {
          // X int } prints as type P struct. word is declared outside this block because head.type
          // points to it until the node is printed.
          if (kind != "type") {
            word.name = kind;
            head.type = &word;
          }
          add(std::string(t->name->name), kind, t->name->name_pos,
              "type " + FormatGoNode(src, &head));
        }
      }
    } else if (const FuncDecl* f = As<FuncDecl>(d)) {
      if (f->name->name == "_") continue;
      // Without its body the copy prints as the header alone. func (s *T) Run() error { ... }
      // gives func (s *T) Run() error, with the receiver *T.
      FuncDecl head = *f;
      head.body = nullptr;
      head.doc = nullptr;
      std::string receiver;
      std::string_view kind = "function";
      if (f->recv != nullptr && !f->recv->list.empty()) {
        kind = "method";
        receiver = CollapseSignature(FormatGoNode(src, f->recv->list[0]->type));
      }
      add(std::string(f->name->name), kind, f->type->func,
          FormatGoNode(src, &head), receiver);
    }
  }
  return out;
}

std::vector<Symbol> ExtractGoSymbols(std::string_view path,
                                     std::string_view content) {
  auto parsed = golang::ParseFile(std::string(path), std::string(content));
  return GoSymbolsOf(path, *parsed);
}

}  // namespace internal

// Blank input gives an empty string, while an unknown word gives nullopt, so callers can tell no
// filter from a bad one. " Func " gives function.
std::optional<std::string> NormalizeKind(std::string_view kind) {
  std::string k = encoding::ToLowerASCII(encoding::TrimSpace(kind));
  if (k.empty()) return "";
  if (k == "fn" || k == "func" || k == "function") return "function";
  if (k == "const" || k == "constant") return "const";
  if (k == "type" || k == "class" || k == "method" || k == "struct" ||
      k == "interface") {
    return k;
  }
  return std::nullopt;
}

namespace {

using Extractor = std::vector<Symbol> (*)(std::string_view, std::string_view);

// The keys are in lower case to match LowerExtension. A row added here reaches both
// SupportsSymbols and ExtractSymbols.
Extractor ExtractorFor(std::string_view path) {
  static const auto* table =
      new std::unordered_map<std::string_view, Extractor>{
          {".go", internal::ExtractGoSymbols},
          {".ts", internal::ExtractTSJSSymbols},
          {".tsx", internal::ExtractTSJSSymbols},
          {".mts", internal::ExtractTSJSSymbols},
          {".cts", internal::ExtractTSJSSymbols},
          {".js", internal::ExtractTSJSSymbols},
          {".jsx", internal::ExtractTSJSSymbols},
          {".mjs", internal::ExtractTSJSSymbols},
          {".cjs", internal::ExtractTSJSSymbols},
          {".py", internal::ExtractPythonSymbols},
          {".proto", internal::ExtractProtoSymbols},
          {".rs", internal::ExtractRustSymbols},
          {".java", internal::ExtractJavaCSharpSymbols},
          {".cs", internal::ExtractJavaCSharpSymbols},
          {".c", internal::ExtractCCppSymbols},
          {".h", internal::ExtractCCppSymbols},
          {".cc", internal::ExtractCCppSymbols},
          {".cpp", internal::ExtractCCppSymbols},
          {".cxx", internal::ExtractCCppSymbols},
          {".hpp", internal::ExtractCCppSymbols},
          {".hh", internal::ExtractCCppSymbols},
      };
  auto it = table->find(LowerExtension(path));
  return it == table->end() ? nullptr : it->second;
}

}  // namespace

bool SupportsSymbols(std::string_view path) {
  return ExtractorFor(path) != nullptr;
}

std::vector<Symbol> ExtractSymbols(std::string_view path,
                                   std::string_view content) {
  Extractor e = ExtractorFor(path);
  // An unsupported extension gives the same empty list as a file without declarations;
  // SupportsSymbols tells the two apart.
  if (e == nullptr) return {};
  return e(path, content);
}

std::string CollapseSignature(std::string_view text) {
  text = encoding::TrimSpace(text);
  std::string out;
  bool space = false;
  while (!text.empty()) {
    encoding::DecodedRune d = encoding::DecodeRune(text);
    text.remove_prefix(d.size);
    char32_t r = d.rune;
    if (r == ' ' || r == '\t' || r == '\n' || r == '\r') {
      if (!space) out.push_back(' ');
      space = true;
      continue;
    }
    space = false;
    encoding::AppendRune(out, r);
    // The size is counted in bytes but tested after a whole character is added, so the cut never
    // splits one. At 219 bytes a character of three more gives 222 before the mark.
    if (out.size() >= 220) {
      return std::string(encoding::TrimSpace(out)) + "\u2026";
    }
  }
  return std::string(encoding::TrimSpace(out));
}

// The result is a view into line. A line without a comment comes back unchanged, indentation
// included, but one with a comment is trimmed at both ends, so indentation has to be measured on
// the original line.
std::string_view StripPythonComment(std::string_view line) {
  size_t hash = internal::PythonCommentOffset(line);
  if (hash == std::string_view::npos) return line;
  return encoding::TrimSpace(line.substr(0, hash));
}

}  // namespace vn::codesearch
