// Go: the standard library sources of golang-1.19-src and the Debian Go
// packages under /usr/share/gocode/src. The edits add functions after
// top-level ones, statements at the start of function bodies and import
// specs at the end of a parenthesised import block; `gofmt -e` is the
// oracle.
#include <string>
#include <utility>
#include <vector>

#include "testing/mergecorpus/edit.h"
#include "testing/mergecorpus/profiles.h"
#include "testing/mergecorpus/script_edits.h"

namespace vn::mergecorpus {
namespace {

std::string_view Bare(std::string_view l) {
  while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) {
    l.remove_suffix(1);
  }
  return l;
}

// For each line, whether it starts inside a raw string ("`...`", which a
// file's test may fill with whole programs) or a block comment; a "`" in
// an interpreted string, a rune or a line comment opens none.
std::vector<bool> InLiteral(
    std::string_view text,
    const std::vector<std::pair<size_t, size_t>>& lines) {
  std::vector<bool> out;
  char open = 0;  // '`' or '*' while a raw string or block comment is open
  for (const auto& [start, end] : lines) {
    out.push_back(open != 0);
    for (size_t i = start; i < end; ++i) {
      const char c = text[i];
      if (open == '`') {
        if (c == '`') open = 0;
      } else if (open == '*') {
        if (text.substr(i, 2) == "*/") {
          open = 0;
          ++i;
        }
      } else if (c == '`') {
        open = '`';
      } else if (text.substr(i, 2) == "/*") {
        open = '*';
        ++i;
      } else if (text.substr(i, 2) == "//") {
        break;
      } else if (c == '"' || c == '\'') {
        for (++i; i < end && text[i] != c && text[i] != '\n'; ++i) {
          if (text[i] == '\\') ++i;
        }
      }
    }
  }
  return out;
}

// Functions whose header is one line ending in "{" and whose body closes
// with a "}" line at the left margin; none inside a raw string.
ScriptShape Scan(std::string_view text) {
  ScriptShape s;
  auto lines = LinesOf(text);
  const std::vector<bool> literal = InLiteral(text, lines);
  bool inImports = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (literal[i]) continue;
    std::string_view l =
        Bare(text.substr(lines[i].first, lines[i].second - lines[i].first));
    if (l == "import (") {
      inImports = true;
      continue;
    }
    if (inImports) {
      if (l == ")") {
        s.imports = lines[i].first;
        inImports = false;
      }
      continue;
    }
    if (!l.starts_with("func ") || !l.ends_with("{") || i + 1 >= lines.size()) {
      continue;
    }
    for (size_t j = i + 1; j < lines.size(); ++j) {
      std::string_view c =
          Bare(text.substr(lines[j].first, lines[j].second - lines[j].first));
      if (c == "}" && !literal[j]) {
        if (j > i + 1) {
          s.decls.push_back(
              {lines[i].first, lines[j].second, lines[i + 1].first, "\t", ""});
        }
        i = j;
        break;
      }
      if (!c.empty() && c[0] != '\t' && c[0] != ' ') break;
    }
  }
  return s;
}

std::string Decl(const std::string& m, const std::string& /*indent*/) {
  return "func " + m + "() {}\n";
}
std::string Statement(const std::string& m, const std::string& indent) {
  return indent + "_ = \"" + m + "\"\n";
}
std::string Import(const std::string& m) {
  return "\t\"example.com/" + m + "\"\n";
}

std::vector<Triple> GoTriples(std::string_view path, std::string_view text,
                              Rng& rng, Markers& mk) {
  return ScriptTriples(path, text, Scan(text), {Decl, Statement, Import}, rng,
                       mk);
}

Oracle GoOracle() { return PerFileOracle({"gofmt", "-e"}, "golang-go"); }

}  // namespace

extern const Profile kGoProfile = {
    "go",
    merge::FileKind::kGo,
    {"/usr/lib/go-1.19/src", "/usr/share/gocode/src"},
    "golang-1.19-src, golang-go",
    GoTriples,
    GoOracle,
};

}  // namespace vn::mergecorpus
