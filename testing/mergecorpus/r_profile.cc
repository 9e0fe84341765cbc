// R: Debian ships no R sources outside R's own packages, so the corpus is
// the hand-written scripts under fixtures/r. The edits add functions after
// others, statements at the start of function bodies and library() lines
// after the last one. R's own parser (parse() through Rscript) is the oracle
// of the whole run (scripts/merge-corpus installs R); the sample in ctest
// has none.
#include <cstdlib>

#include "testing/mergecorpus/edit.h"
#include "testing/mergecorpus/profiles.h"
#include "testing/mergecorpus/script_edits.h"

namespace vn::mergecorpus {
namespace {

// Column-0 "name <- function(...) {" lines closed by a column-0 "}".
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
  bool decls_seen = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view l = at(i);
    if (!decls_seen && (l.starts_with("library(") || l.starts_with("require("))) {
      s.imports = lines[i].second;
    }
    if (l.empty() || l[0] == ' ' || l[0] == '#' ||
        l.find(" <- function(") == std::string_view::npos || !l.ends_with("{")) {
      continue;
    }
    decls_seen = true;
    for (size_t j = i + 1; j < lines.size(); ++j) {
      std::string_view c = at(j);
      if (c.empty() || c[0] == ' ') continue;
      if (c == "}") {
        s.decls.push_back({lines[i].first, lines[j].second, lines[i].second,
                           "  ", ""});
        i = j;
      }
      break;
    }
  }
  return s;
}

std::string Decl(const std::string& m, const std::string&) {
  return m + " <- function() {\n  \"" + m + "\"\n}\n";
}
std::string Statement(const std::string& m, const std::string& indent) {
  return indent + m + " <- 1\n";
}
std::string Import(const std::string& m) { return "library(" + m + ")\n"; }

std::vector<Triple> RTriples(std::string_view path, std::string_view text,
                             Rng& rng, Markers& mk) {
  return ScriptTriples(path, text, Scan(text), {Decl, Statement, Import}, rng,
                       mk);
}

Oracle ROracle() {
  if (std::getenv("VN_MERGE_CORPUS_HEAVY") == nullptr) return {};
  return PerFileOracle({"Rscript", "--vanilla", "-e",
                        "invisible(parse(file = commandArgs(TRUE)[1]))"},
                       "r-base-core");
}

}  // namespace

extern const Profile kRProfile = {
    "r",
    merge::FileKind::kRLang,
    {VN_MERGECORPUS_FIXTURES "/r"},
    "r-base-core (whole run only)",
    RTriples,
    ROracle,
};

}  // namespace vn::mergecorpus
