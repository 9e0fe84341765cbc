// Nix: Debian ships no Nix expressions outside Nix's own packages, so the
// corpus is the hand-written files under fixtures/nix. The edits add
// bindings after the body's multi-line sets, bindings inside those sets and
// let bindings after the last one; `nix-instantiate --parse` is the oracle
// of the whole run (scripts/merge-corpus installs Nix); the sample in ctest
// has none.
#include <cstdlib>

#include "testing/mergecorpus/edit.h"
#include "testing/mergecorpus/profiles.h"
#include "testing/mergecorpus/script_edits.h"

namespace vn::mergecorpus {
namespace {

// Body bindings two columns in whose line ends in "= {", closed by the next
// line "  };"; the let block's "in" line takes the new let bindings.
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
    if (l == "in" && s.imports == std::string_view::npos) {
      s.imports = lines[i].first;
      continue;
    }
    if (!l.starts_with("  ") || l[2] == ' ' || l[2] == '#' ||
        !l.ends_with(" = {")) {
      continue;
    }
    for (size_t j = i + 1; j < lines.size(); ++j) {
      std::string_view c = at(j);
      if (c.starts_with("    ") || BlankLine(c)) continue;
      if (c == "  };") {
        s.decls.push_back({lines[i].first, lines[j].second, lines[j].first,
                           "    ", "  "});
        i = j;
      }
      break;
    }
  }
  return s;
}

std::string Decl(const std::string& m, const std::string& outer) {
  return outer + m + " = {\n" + outer + "  name = \"" + m + "\";\n" + outer +
         "};\n";
}
std::string Statement(const std::string& m, const std::string& indent) {
  return indent + m + " = \"" + m + "\";\n";
}
std::string Import(const std::string& m) { return "  " + m + " = 1;\n"; }

std::vector<Triple> NixTriples(std::string_view path, std::string_view text,
                               Rng& rng, Markers& mk) {
  return ScriptTriples(path, text, Scan(text), {Decl, Statement, Import}, rng,
                       mk);
}

Oracle NixOracle() {
  if (std::getenv("VN_MERGE_CORPUS_HEAVY") == nullptr) return {};
  return PerFileOracle({"nix-instantiate", "--parse"}, "nix-bin");
}

}  // namespace

extern const Profile kNixProfile = {
    "nix",
    merge::FileKind::kNix,
    {VN_MERGECORPUS_FIXTURES "/nix"},
    "nix-bin (whole run only)",
    NixTriples,
    NixOracle,
};

}  // namespace vn::mergecorpus
