// Scala: the sources of Debian's scala source package (unpacked by
// scripts/setup, its .scala files only). The edits add objects after
// top-level declarations, defs after members, statements in two def bodies,
// imports on both sides, and change one body on both sides; scalac's parser
// judges the files when the scala package is installed.
#include "testing/mergecorpus/brace_anchors.h"
#include "testing/mergecorpus/profiles.h"

namespace vn::mergecorpus {
namespace {

const BraceAnchorEdits& ScalaEdits() {
  static const BraceAnchorEdits e = {
      {.triple_quotes = true,
       .nested_comments = true,
       .backtick_idents = true,
       .fun_word = "def"},
      [](const std::string& m, const std::string& nl) {
        return "object " + m + " {" + nl + "  val v = 1" + nl + "}";
      },
      [](const std::string& m, const std::string&) {
        return "def " + m + ": Int = 1";
      },
      [](const std::string& m) { return " val " + m + " = 0;"; },
      {{"import scala.collection.mutable.ListBuffer // %s", "ListBuffer"},
       {"import scala.util.Random // %s", "scala.util.Random"},
       {"import java.util.UUID // %s", "UUID"},
       {"import scala.math.BigDecimal // %s", "BigDecimal"}},
  };
  return e;
}

std::vector<Triple> ScalaTriples(std::string_view path, std::string_view text,
                                 Rng& rng, Markers& mk) {
  return BraceAnchorTriples(ScalaEdits(), path, text, rng, mk);
}

bool IsScala(std::string_view path) { return path.ends_with(".scala"); }

// scalac stopped after its parser, run over the files read from standard
// input a thousand at a time: the paths of a whole run's answers, tens of
// thousands, exceed what one command line holds. Each error line names its
// file. scalac prints at most 100 errors a run and says nothing of the files
// past them, so a run that comes near that many is judged again in halves: a
// rejected file must never pass unread.
Oracle ScalaOracle() {
  std::string program =
      "import subprocess, sys, tempfile, shutil\n"
      "def judge(paths):\n"
      "    if not paths:\n"
      "        return set()\n"
      "    out = tempfile.mkdtemp()\n"
      "    r = subprocess.run(['scalac', '-Ystop-after:parser', '-d', out] + "
      "paths, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)\n"
      "    shutil.rmtree(out, True)\n"
      "    known = set(paths)\n"
      "    bad = set()\n"
      "    errors = 0\n"
      "    for line in r.stdout.decode(errors='replace').splitlines():\n"
      "        if ': error:' not in line:\n"
      "            continue\n"
      "        errors += 1\n"
      "        head = line.split(':', 1)[0]\n"
      "        if head in known:\n"
      "            bad.add(head)\n"
      "    if errors >= 90 and len(paths) > 1:\n"
      "        half = len(paths) // 2\n"
      "        return judge(paths[:half]) | judge(paths[half:])\n"
      "    if r.returncode != 0 and not bad:\n"
      "        bad = known\n"
      "    return bad\n"
      "paths = [l.rstrip('\\n') for l in sys.stdin if l.strip()]\n"
      "bad = set()\n"
      "for i in range(0, len(paths), 1000):\n"
      "    bad |= judge(paths[i:i + 1000])\n"
      "for p in paths:\n"
      "    print('bad' if p in bad else 'ok')\n";
  return {{"/usr/bin/python3", "-c", program}, "scala"};
}

}  // namespace

extern const Profile kScalaProfile = {
    "scala",
    merge::FileKind::kBraceLang,
    {"/var/cache/vn-corpus/scala"},
    "the scala source package (unpacked by scripts/setup), scala",
    ScalaTriples,
    ScalaOracle,
    IsScala,
};

}  // namespace vn::mergecorpus
