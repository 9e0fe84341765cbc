// The TypeScript/JavaScript and Python extractors.
#include <re2/re2.h>

#include <optional>
#include <string>
#include <vector>

#include "contracts/codesearch/symbols_internal.h"
#include "core/encoding/utf8.h"

namespace vn::codesearch::internal {
namespace {

// Apart from function_value, each pattern is anchored at the start of the trimmed text, and its
// only capture is the declared name, so a keyword in mid-line declares nothing.
struct TSPatterns {
  RE2 function{
      R"(^(?:export\s+)?(?:default\s+)?(?:declare\s+)?(?:async\s+)?function\s*\*?\s*([A-Za-z_$][A-Za-z0-9_$]*)\b)"};
  RE2 klass{
      R"(^(?:export\s+)?(?:default\s+)?(?:declare\s+)?(?:abstract\s+)?class\s+([A-Za-z_$][A-Za-z0-9_$]*)\b)"};
  RE2 interface {
    R"(^(?:export\s+)?(?:declare\s+)?interface\s+([A-Za-z_$][A-Za-z0-9_$]*)\b)"
  };
  RE2 enumeration{
      R"(^(?:export\s+)?(?:declare\s+)?(?:const\s+)?enum\s+([A-Za-z_$][A-Za-z0-9_$]*)\b)"};
  RE2 type{
      R"(^(?:export\s+)?(?:declare\s+)?type\s+([A-Za-z_$][A-Za-z0-9_$]*)\b)"};
  RE2 constant{
      R"(^(?:export\s+)?(?:declare\s+)?const\s+([A-Za-z_$][A-Za-z0-9_$]*)\b)"};
  // Searched anywhere in a line that already matched constant. "const f = async (x) => x" and
  // "const f = function" match, while "const n = 3" does not. The arrow has to stand on the same
  // line as the "=".
  RE2 function_value{
      R"(=\s*(?:async\s+)?(?:\([^)]*\)|[A-Za-z_$][A-Za-z0-9_$]*)\s*(?::[^=]+)?=>|=\s*(?:async\s+)?function\b)"};
  // Modifiers must be followed by white space, so "static async load<T>(id" captures "load", while
  // "get(" captures "get" as the name itself. Statements and calls can have this shape too, hence
  // the further tests in ExtractTSJSSymbols.
  RE2 method{
      R"(^(?:(?:public|private|protected|static|readonly|override|abstract|async|get|set)\s+)*([A-Za-z_$][A-Za-z0-9_$]*)\s*(?:<[^>]*>)?\s*\()"};
};

const TSPatterns& TS() {
  // Built on first use and never deleted, so no destructor can run at exit while the patterns are
  // still in use.
  static const auto* p = new TSPatterns;
  return *p;
}

struct PyPatterns {
  RE2 klass{R"(^class\s+([A-Za-z_][A-Za-z0-9_]*)\b)"};
  RE2 def{R"(^(?:async\s+)?def\s+([A-Za-z_][A-Za-z0-9_]*)\b)"};
  // The name must be upper case throughout: "MAX_SIZE: int = 5" captures "MAX_SIZE", while "Max =
  // 5" does not match.
  RE2 constant{R"(^([A-Z][A-Z0-9_]*)\s*(?::[^=]+)?=)"};
};

const PyPatterns& Py() {
  static const auto* p = new PyPatterns;
  return *p;
}

bool Matches(std::string_view text, const RE2& re) {
  return RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), re);
}

}  // namespace

std::vector<Symbol> ExtractTSJSSymbols(std::string_view path,
                                       std::string_view content) {
  const TSPatterns& p = TS();
  return LineScan(
      path, content,
      [&](std::string_view text, int depth,
          std::vector<Scope>& scopes) -> std::optional<Symbol> {
        if (depth == 0) {
          if (auto n = Capture(text, p.function)) {
            return Make(*n, "function", TrimBraceTail(text));
          }
          if (auto n = Capture(text, p.klass)) {
            // A class is recognised only at depth 0, so its members stand at depth 1.
            scopes.push_back({*n, 1});
            return Make(*n, "class", TrimBraceTail(text));
          }
          if (auto n = Capture(text, p.interface)) {
            return Make(*n, "interface", TrimBraceTail(text));
          }
          // Has to come before the constant test, which would read "const enum Color" as a
          // constant called "enum".
          if (auto n = Capture(text, p.enumeration)) {
            return Make(*n, "type", TrimBraceTail(text));
          }
          if (auto n = Capture(text, p.type)) {
            return Make(*n, "type", TrimBraceTail(text));
          }
          if (auto n = Capture(text, p.constant)) {
            bool fn = Matches(text, p.function_value);
            return Make(*n, fn ? "function" : "const", TrimBraceTail(text));
          }
          return std::nullopt;
        }
        // Only lines directly in a class body go on. Statements inside a method stand one level
        // deeper and stop here.
        if (scopes.empty() || scopes.back().body_depth != depth) {
          return std::nullopt;
        }
        auto n = Capture(text, p.method);
        if (!n || IsNonCallWord(*n)) return std::nullopt;
        // The name alone is not enough: the line must open a body, be abstract or end in ";".
        // "load(id: string): void;" is kept, while a bare "load(" is dropped.
        if (text.find('{') != std::string_view::npos ||
            text.starts_with("abstract ") || text.ends_with(";")) {
          return Make(*n, "method", TrimBraceTail(text), scopes.back().name);
        }
        return std::nullopt;
      });
}

std::vector<Symbol> ExtractPythonSymbols(std::string_view path,
                                         std::string_view content) {
  const PyPatterns& p = Py();
  std::vector<Symbol> out;
  struct PyClass {
    std::string name;
    int indent;
  };
  std::vector<PyClass> classes;
  PythonDocstrings docstrings;
  int line_no = 0;
  size_t start = 0;
  // Class and def heads lose their final colon after the comment is stripped, so "def f(): # note"
  // becomes "def f()". Constants keep their text.
  auto signature = [](std::string_view text, bool drop_colon) {
    std::string_view s = StripPythonComment(text);
    if (drop_colon && !s.empty() && s.back() == ':') s.remove_suffix(1);
    return CollapseSignature(s);
  };
  // The "<=" gives one last, empty line when the content is empty or ends in a newline. After the
  // last line start is size + 1, which ends the loop.
  while (start <= content.size()) {
    size_t end = content.find('\n', start);
    if (end == std::string_view::npos) end = content.size();
    std::string_view line = content.substr(start, end - start);
    start = end + 1;
    ++line_no;
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string_view text = encoding::TrimSpace(line);
    // Comes before the indentation test, so blank lines, comments and docstring text at column 0
    // do not close an open class. Skip keeps state and therefore has to see each line in order.
    if (docstrings.Skip(text)) continue;
    int indent = 0;
    for (char c : line) {
      if (c == ' ') {
        indent += 1;
      } else if (c == '\t') {
        indent += 4;
      } else {
        break;
      }
    }
    // A class ends at the first line indented no deeper than its head. With A at 0 and B at 4
    // open, a line at 4 closes B and keeps A.
    while (!classes.empty() && classes.back().indent >= indent) {
      classes.pop_back();
    }
    Symbol s;
    if (auto n = Capture(text, p.klass)) {
      s = Make(*n, "class", signature(text, true));
      classes.push_back({*n, indent});
    } else if (auto n = Capture(text, p.def)) {
      if (!classes.empty()) {
        s = Make(*n, "method", signature(text, true), classes.back().name);
      } else if (indent == 0) {
        s = Make(*n, "function", signature(text, true));
      } else {
        // An indented def outside a class is local to a function or block and is not listed.
        continue;
      }
    } else if (indent == 0) {
      auto c = Capture(text, p.constant);
      if (!c) continue;
      s = Make(*c, "const", signature(text, false));
    } else {
      continue;
    }
    // This loop does not go through LineScan, so it fills in line and path itself.
    s.line = line_no;
    s.path = std::string(path);
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace vn::codesearch::internal
