// Scheme: Guile's own modules (guile-3.0). The edits add definitions after
// others and expressions at the start of procedure bodies; Guile's reader
// (read over the whole file) is the oracle. Guile modules import with
// define-module, an imperative form here, so there is no import scenario.
#include "testing/mergecorpus/edit.h"
#include "testing/mergecorpus/profiles.h"
#include "testing/mergecorpus/script_edits.h"

namespace vn::mergecorpus {
namespace {

// "(define (" lines at column 0 running to the last non-blank line before
// the next column-0 line, which must end in ")".
ScriptShape Scan(std::string_view text) {
  ScriptShape s;
  auto lines = LinesOf(text);
  auto at = [&](size_t i) {
    std::string_view l =
        text.substr(lines[i].first, lines[i].second - lines[i].first);
    while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) {
      l.remove_suffix(1);
    }
    return l;
  };
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view l = at(i);
    if (!l.starts_with("(define (") || l.find('"') != std::string_view::npos ||
        l.find(';') != std::string_view::npos ||
        l.find('#') != std::string_view::npos || i + 1 >= lines.size()) {
      continue;
    }
    size_t j = i + 1, last = i;
    for (; j < lines.size(); ++j) {
      std::string_view c = at(j);
      if (BlankLine(c)) continue;
      if (c[0] != ' ') break;
      last = j;
    }
    if (last == i || !at(last).ends_with(")")) continue;
    s.decls.push_back({lines[i].first, lines[last].second, lines[i].second,
                       "  ", ""});
    i = last;
  }
  return s;
}

std::string Decl(const std::string& m, const std::string&) {
  return "(define (" + m + ")\n  \"" + m + "\")\n";
}
std::string Statement(const std::string& m, const std::string& indent) {
  return indent + "(display \"" + m + "\")\n";
}

std::vector<Triple> SchemeTriples(std::string_view path, std::string_view text,
                                  Rng& rng, Markers& mk) {
  return ScriptTriples(path, text, Scan(text), {Decl, Statement, nullptr}, rng,
                       mk);
}

Oracle SchemeOracle() {
  return PerFileOracle(
      {"guile", "--no-auto-compile", "-c",
       "(call-with-input-file (cadr (command-line)) (lambda (p) (let loop () "
       "(unless (eof-object? (read p)) (loop)))))"},
      "guile-3.0");
}

}  // namespace

extern const Profile kSchemeProfile = {
    "scheme",
    merge::FileKind::kScheme,
    {"/usr/share/guile/3.0"},
    "guile-3.0",
    SchemeTriples,
    SchemeOracle,
};

}  // namespace vn::mergecorpus
