// MATLAB: Octave's function files (octave-common). Most are written in
// Octave's own dialect ("endfunction", "#" comments), which the MATLAB lexer
// rejects, so this corpus mostly counts refusals. The edits add functions
// after others and statements before a function's end line; Octave's parser
// (__parse_file__, which reads without running) is the oracle of the whole
// run (scripts/merge-corpus installs Octave); the sample in ctest has none.
#include <cstdlib>

#include "testing/mergecorpus/edit.h"
#include "testing/mergecorpus/profiles.h"
#include "testing/mergecorpus/script_edits.h"

namespace vn::mergecorpus {
namespace {

ScriptShape Scan(std::string_view text) {
  ScriptShape s;
  s.decls = IndentedBlocks(text, {"function"}, "end", 0, false);
  return s;
}

std::string Decl(const std::string& m, const std::string&) {
  return "function " + m + "()\n  disp('" + m + "');\nend\n";
}
std::string Statement(const std::string& m, const std::string& indent) {
  return indent + "disp('" + m + "');\n";
}

std::vector<Triple> MatlabTriples(std::string_view path, std::string_view text,
                                  Rng& rng, Markers& mk) {
  return ScriptTriples(path, text, Scan(text), {Decl, Statement, nullptr}, rng,
                       mk);
}

Oracle MatlabOracle() {
  if (std::getenv("VN_MERGE_CORPUS_HEAVY") == nullptr) return {};
  return PythonOracle(
      "import subprocess\n"
      "def check(path):\n"
      "    q = path.replace(\"'\", \"''\")\n"
      "    r = subprocess.run(['octave-cli', '--norc', '--quiet', '--eval', "
      "\"__parse_file__('\" + q + \"')\"], stdout=subprocess.DEVNULL, "
      "stderr=subprocess.DEVNULL)\n"
      "    if r.returncode != 0:\n"
      "        raise ValueError('exit status %d' % r.returncode)\n",
      "octave");
}

}  // namespace

extern const Profile kMatlabProfile = {
    "matlab",
    merge::FileKind::kMatlab,
    {"/usr/share/octave"},
    "octave-common (octave for the whole run)",
    MatlabTriples,
    MatlabOracle,
};

}  // namespace vn::mergecorpus
