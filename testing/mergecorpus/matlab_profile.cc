// MATLAB: Octave's function files (octave-common) and the hand-written
// files under fixtures/matlab. Most of Octave's are written in its own
// dialect ("endfunction", "#" comments), which the MATLAB lexer rejects, so
// that part counts refusals. The edits add functions after others (methods
// after methods in a class) and statements before a function's end line;
// Octave's parser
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
  s.decls = IndentedBlocks(text, {"function"}, "end", 4, false);
  return s;
}

std::string Decl(const std::string& m, const std::string& outer) {
  return outer + "function " + m + "()\n" + outer + "  disp('" + m + "');\n" +
         outer + "end\n";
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
    {"/usr/share/octave", VN_MERGECORPUS_FIXTURES "/matlab"},
    "octave-common (octave for the whole run)",
    MatlabTriples,
    MatlabOracle,
};

}  // namespace vn::mergecorpus
