// OCaml: the standard library's sources (.ml and .mli) that ocaml-nox
// installs. The edits add let bindings after top-level ones, expressions
// inside bindings and open items after the last one; `ocamlc -stop-after
// parsing` is the oracle.
#include <string>
#include <utility>
#include <vector>

#include "testing/mergecorpus/edit.h"
#include "testing/mergecorpus/profiles.h"
#include "testing/mergecorpus/script_edits.h"

namespace vn::mergecorpus {
namespace {

bool IsItemStart(std::string_view l) {
  for (std::string_view k : {"let ", "val ", "type ", "module ", "external ",
                             "exception ", "open ", "include ", "(*"}) {
    if (l.starts_with(k)) return true;
  }
  return false;
}

// For each line, whether it starts inside a comment ("(* ... *)", which
// nests; a string's "(*" opens none).
std::vector<bool> InComment(
    std::string_view text,
    const std::vector<std::pair<size_t, size_t>>& lines) {
  std::vector<bool> out;
  int depth = 0;
  bool quoted = false;
  for (const auto& [start, end] : lines) {
    out.push_back(depth > 0);
    for (size_t i = start; i < end; ++i) {
      const std::string_view two = text.substr(i, 2);
      if (quoted) {
        if (text[i] == '\\') {
          ++i;
        } else if (text[i] == '"') {
          quoted = false;
        }
      } else if (two == "(*") {
        ++depth;
        ++i;
      } else if (two == "*)" && depth > 0) {
        --depth;
        ++i;
      } else if (text[i] == '"' && depth == 0) {
        quoted = true;
      }
    }
  }
  return out;
}

// Top-level "let" bindings whose first line ends in "=" (the body on the
// following indented lines), running to the next line that starts an item;
// none inside a comment.
ScriptShape Scan(std::string_view text, bool interface) {
  ScriptShape s;
  auto lines = LinesOf(text);
  const std::vector<bool> commented = InComment(text, lines);
  auto at = [&](size_t i) {
    std::string_view l =
        text.substr(lines[i].first, lines[i].second - lines[i].first);
    while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) {
      l.remove_suffix(1);
    }
    return l;
  };
  for (size_t i = 0; i < lines.size(); ++i) {
    if (commented[i]) continue;
    std::string_view l = at(i);
    if (l.starts_with("open ") && s.decls.empty()) s.imports = lines[i].second;
    bool binding = interface ? l.starts_with("val ")
                             : (l.starts_with("let ") && l.ends_with(" =") &&
                                l.find(" in") == std::string_view::npos);
    if (!binding) continue;
    size_t j = i + 1, last = i;
    for (; j < lines.size(); ++j) {
      std::string_view c = at(j);
      if (BlankLine(c)) continue;
      if (c[0] != ' ') break;
      last = j;
    }
    if (j < lines.size() && (commented[j] || !IsItemStart(at(j)))) continue;
    if (!interface && last == i) continue;
    s.decls.push_back(
        {lines[i].first, lines[last].second, lines[i].second, "  ", ""});
    i = last;
  }
  return s;
}

std::string Decl(const std::string& m, const std::string&) {
  return "let " + m + " = 1\n";
}
std::string ValDecl(const std::string& m, const std::string&) {
  return "val " + m + " : int\n";
}
std::string Statement(const std::string& m, const std::string& indent) {
  return indent + "ignore \"" + m + "\";\n";
}
std::string Comment(const std::string& m, const std::string& indent) {
  return indent + "(* " + m + " *)\n";
}
std::string Import(const std::string& m) { return "open! Vn" + m + "\n"; }

std::vector<Triple> OCamlTriples(std::string_view path, std::string_view text,
                                 Rng& rng, Markers& mk) {
  bool interface = path.ends_with(".mli");
  ScriptTexts texts = interface ? ScriptTexts{ValDecl, Comment, Import}
                                : ScriptTexts{Decl, Statement, Import};
  return ScriptTriples(path, text, Scan(text, interface), texts, rng, mk);
}

Oracle OCamlOracle() {
  return PerFileOracle({"ocamlc", "-stop-after", "parsing", "-c"}, "ocaml-nox");
}

}  // namespace

extern const Profile kOCamlProfile = {
    "ocaml",
    merge::FileKind::kOCaml,
    {"/usr/lib/ocaml"},
    "ocaml-nox",
    OCamlTriples,
    OCamlOracle,
};

}  // namespace vn::mergecorpus
