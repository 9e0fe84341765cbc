// Kotlin: the sources of Debian's kotlinx-coroutines, kotlinx-atomicfu and
// gradle-kotlin-dsl source packages (unpacked by scripts/setup). The edits
// add functions after top-level declarations and members, statements in two
// function bodies, imports on both sides, and change one body on both
// sides. No Kotlin parser is packaged for this machine's checks, so the
// merged files are judged by their text alone.
#include "testing/mergecorpus/brace_anchors.h"
#include "testing/mergecorpus/profiles.h"

namespace vn::mergecorpus {
namespace {

const BraceAnchorEdits& KotlinEdits() {
  static const BraceAnchorEdits e = {
      {.triple_quotes = true,
       .nested_comments = true,
       .backtick_idents = true,
       .fun_word = "fun"},
      [](const std::string& m, const std::string&) {
        return "fun " + m + "(): Int = 1";
      },
      [](const std::string& m, const std::string&) {
        return "fun " + m + "(): Int = 1";
      },
      [](const std::string& m) { return " val " + m + " = 0;"; },
      {{"import kotlin.math.PI // %s", "kotlin.math.PI"},
       {"import kotlin.random.Random // %s", "kotlin.random.Random"},
       {"import kotlin.text.Regex // %s", "kotlin.text.Regex"},
       {"import kotlin.collections.ArrayDeque // %s", "ArrayDeque"}},
  };
  return e;
}

std::vector<Triple> KotlinTriples(std::string_view path,
                                  std::string_view text, Rng& rng,
                                  Markers& mk) {
  return BraceAnchorTriples(KotlinEdits(), path, text, rng, mk);
}

bool IsKotlin(std::string_view path) {
  return path.ends_with(".kt") || path.ends_with(".kts");
}

Oracle NoOracle() { return {}; }

}  // namespace

extern const Profile kKotlinProfile = {
    "kotlin",
    merge::FileKind::kBraceLang,
    {"/var/cache/vn-corpus/kotlin"},
    "the kotlinx-coroutines, kotlinx-atomicfu and gradle-kotlin-dsl source "
    "packages (unpacked by scripts/setup)",
    KotlinTriples,
    NoOracle,
    IsKotlin,
};

}  // namespace vn::mergecorpus
