// Haskell: Debian ships no Haskell sources outside GHC's own packages, so
// the corpus is the hand-written modules under fixtures/haskell. The edits
// add top-level functions after others, comment lines inside declarations
// and imports after the last one. GHC (-fno-code) is the oracle of the whole
// run (scripts/merge-corpus installs it); the sample in ctest has none.
#include <cctype>
#include <cstdlib>

#include "testing/mergecorpus/edit.h"
#include "testing/mergecorpus/profiles.h"
#include "testing/mergecorpus/script_edits.h"

namespace vn::mergecorpus {
namespace {

std::string_view FirstWord(std::string_view l) {
  size_t n = 0;
  while (n < l.size() && (std::isalnum(static_cast<unsigned char>(l[n])) ||
                          l[n] == '_' || l[n] == '\'')) {
    ++n;
  }
  return l.substr(0, n);
}

// Runs of column-0 lines that begin with the same lower-case name (a
// signature and its equations), with their indented continuation lines.
ScriptShape Scan(std::string_view text) {
  ScriptShape s;
  auto lines = LinesOf(text);
  auto at = [&](size_t i) {
    return text.substr(lines[i].first, lines[i].second - lines[i].first);
  };
  for (size_t i = 0; i < lines.size();) {
    std::string_view l = at(i);
    if (l.starts_with("import ")) s.imports = lines[i].second;
    std::string_view w = FirstWord(l);
    if (w.empty() || !std::islower(static_cast<unsigned char>(w[0])) ||
        w == "import" || w == "module" || w == "data" || w == "type" ||
        w == "newtype" || w == "class" || w == "instance" || w == "infixr" ||
        w == "infixl" || w == "infix" || w == "deriving") {
      ++i;
      continue;
    }
    size_t j = i + 1, last = i;
    for (; j < lines.size(); ++j) {
      std::string_view c = at(j);
      if (BlankLine(c)) continue;
      if (c[0] == ' ' || FirstWord(c) == w) {
        last = j;
        continue;
      }
      break;
    }
    s.decls.push_back({lines[i].first, lines[last].second, lines[i].second,
                       "  ", ""});
    i = last + 1;
  }
  return s;
}

std::string Decl(const std::string& m, const std::string&) {
  return m + " :: Int\n" + m + " = 1\n";
}
std::string Statement(const std::string& m, const std::string& indent) {
  return indent + "-- " + m + "\n";
}
std::string Import(const std::string& m) {
  return "import Vn" + m + "\n";
}

std::vector<Triple> HaskellTriples(std::string_view path,
                                   std::string_view text, Rng& rng,
                                   Markers& mk) {
  // An import of a module that does not exist would not compile: imports
  // are checked by the text checks only when no compiler judges them.
  bool compiler = std::getenv("VN_MERGE_CORPUS_HEAVY") != nullptr;
  return ScriptTriples(path, text, Scan(text),
                       {Decl, Statement, compiler ? nullptr : Import}, rng,
                       mk);
}

Oracle HaskellOracle() {
  if (std::getenv("VN_MERGE_CORPUS_HEAVY") == nullptr) return {};
  return PerFileOracle({"ghc", "-fno-code", "-v0"}, "ghc");
}

}  // namespace

extern const Profile kHaskellProfile = {
    "haskell",
    merge::FileKind::kHaskell,
    {VN_MERGECORPUS_FIXTURES "/haskell"},
    "ghc (whole run only)",
    HaskellTriples,
    HaskellOracle,
};

}  // namespace vn::mergecorpus
