// Python: the standard library of python3.11 and the typeshed stubs. The
// edits add top-level functions after others, statements at the start of
// function bodies and import lines after the last top-level import; the
// oracle is Python's own parser (ast.parse).
#include <string>
#include <utility>
#include <vector>

#include "testing/mergecorpus/edit.h"
#include "testing/mergecorpus/profiles.h"
#include "testing/mergecorpus/script_edits.h"

namespace vn::mergecorpus {
namespace {

size_t IndentOf(std::string_view l) {
  size_t n = 0;
  while (n < l.size() && (l[n] == ' ' || l[n] == '\t')) ++n;
  return n;
}

std::string_view Bare(std::string_view l) {
  while (!l.empty() && (l.back() == '\n' || l.back() == '\r' ||
                        l.back() == ' ' || l.back() == '\t')) {
    l.remove_suffix(1);
  }
  return l;
}

// For each line, whether it starts inside a triple-quoted string ("""..."""
// or '''...'''), which may hold whole programs at the left margin; a quote
// inside a one-line string or a comment opens none.
std::vector<bool> InTripleString(
    std::string_view text,
    const std::vector<std::pair<size_t, size_t>>& lines) {
  std::vector<bool> out;
  std::string_view open;  // the closing quotes of the open string
  for (const auto& [start, end] : lines) {
    out.push_back(!open.empty());
    for (size_t i = start; i < end; ++i) {
      const std::string_view rest = text.substr(i, end - i);
      if (!open.empty()) {
        if (rest[0] == '\\') {
          ++i;
        } else if (rest.starts_with(open)) {
          i += open.size() - 1;
          open = {};
        }
      } else if (rest[0] == '#') {
        break;
      } else if (rest.starts_with("\"\"\"") || rest.starts_with("'''")) {
        open = rest.substr(0, 3);
        i += 2;
      } else if (rest[0] == '"' || rest[0] == '\'') {
        for (++i; i < end && text[i] != rest[0] && text[i] != '\n'; ++i) {
          if (text[i] == '\\') ++i;
        }
      }
    }
  }
  return out;
}

// Top-level functions and classes whose header is one line ending in ":"
// and whose body is indented by spaces; the statement goes after the
// header line (before a docstring, which stays a plain string statement).
// Lines inside a triple-quoted string belong to the item around them.
ScriptShape Scan(std::string_view text) {
  ScriptShape s;
  auto lines = LinesOf(text);
  const std::vector<bool> literal = InTripleString(text, lines);
  bool seenCode = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view l =
        text.substr(lines[i].first, lines[i].second - lines[i].first);
    std::string_view b = Bare(l);
    if (literal[i] || BlankLine(b) || b.starts_with("#")) continue;
    if (IndentOf(b) > 0) continue;
    bool imp = b.starts_with("import ") ||
               (b.starts_with("from ") && b.find(" import ") != b.npos);
    if (imp && !seenCode && b.find('(') == b.npos && b.back() != '\\') {
      s.imports = lines[i].second;
      continue;
    }
    if (!b.starts_with("\"\"\"") && !b.starts_with("'''")) seenCode = true;
    if (!(b.starts_with("def ") || b.starts_with("class ") ||
          b.starts_with("async def ")) ||
        b.back() != ':' || i + 1 >= lines.size()) {
      continue;
    }
    std::string_view first = Bare(text.substr(
        lines[i + 1].first, lines[i + 1].second - lines[i + 1].first));
    size_t ind = IndentOf(first);
    if (ind == 0 || first.substr(0, ind).find('\t') != first.npos) continue;
    size_t end = lines[i].second;
    size_t j = i + 1;
    for (; j < lines.size(); ++j) {
      std::string_view c =
          Bare(text.substr(lines[j].first, lines[j].second - lines[j].first));
      if (BlankLine(c) && !literal[j]) continue;
      if (IndentOf(c) == 0 && !literal[j]) break;
      end = lines[j].second;
    }
    // Decorators and comments directly above belong to the item.
    size_t start = lines[i].first;
    s.decls.push_back({start, end, lines[i + 1].first,
                       std::string(first.substr(0, ind)), ""});
  }
  return s;
}

std::string Decl(const std::string& m, const std::string& indent) {
  return "\n" + indent + "def " + m + "():\n" + indent + "    return '" + m +
         "'\n";
}
std::string Statement(const std::string& m, const std::string& indent) {
  return indent + "_ = '" + m + "'\n";
}
std::string Import(const std::string& m) { return "import " + m + "\n"; }

std::vector<Triple> PythonTriples(std::string_view path, std::string_view text,
                                  Rng& rng, Markers& mk) {
  return ScriptTriples(path, text, Scan(text), {Decl, Statement, Import}, rng,
                       mk);
}

Oracle PythonParseOracle() {
  return PythonOracle(
      "import ast\n"
      "def check(path):\n"
      "    with open(path, 'rb') as f:\n"
      "        ast.parse(f.read(), path)\n",
      "python3");
}

// The standard library's sources and, of the distribution's packages, only
// the typeshed stubs.
bool Accept(std::string_view path) {
  if (path.starts_with("/usr/lib/python3.11/")) return path.ends_with(".py");
  return path.ends_with(".pyi") && path.find("-stubs/") != path.npos;
}

}  // namespace

extern const Profile kPythonProfile = {
    "python",
    merge::FileKind::kPython,
    {"/usr/lib/python3.11", "/usr/lib/python3/dist-packages"},
    "python3, python3-typeshed",
    PythonTriples,
    PythonParseOracle,
    Accept,
};

}  // namespace vn::mergecorpus
