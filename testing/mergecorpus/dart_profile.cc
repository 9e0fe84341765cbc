// Dart: hand-written files under fixtures/dart (no Debian package ships Dart
// sources). The edits add functions after top-level declarations and
// members, statements in two function bodies, imports on both sides, and
// change one body on both sides. No Dart parser is packaged for this
// machine, so the merged files are judged by their text alone.
#include "testing/mergecorpus/brace_anchors.h"
#include "testing/mergecorpus/profiles.h"

namespace vn::mergecorpus {
namespace {

const BraceAnchorEdits& DartEdits() {
  static const BraceAnchorEdits e = {
      {.triple_quotes = true, .single_quote_strings = true},
      [](const std::string& m, const std::string&) {
        return "int " + m + "() => 1;";
      },
      [](const std::string& m, const std::string&) {
        return "int " + m + "() => 1;";
      },
      [](const std::string& m) { return " var " + m + " = 0;"; },
      {{"import 'dart:math'; // %s", "dart:math"},
       {"import 'dart:io'; // %s", "dart:io"},
       {"import 'dart:typed_data'; // %s", "dart:typed_data"},
       {"import 'dart:isolate'; // %s", "dart:isolate"}},
  };
  return e;
}

std::vector<Triple> DartTriples(std::string_view path, std::string_view text,
                                Rng& rng, Markers& mk) {
  return BraceAnchorTriples(DartEdits(), path, text, rng, mk);
}

bool IsDart(std::string_view path) { return path.ends_with(".dart"); }

Oracle NoDartParser() { return {}; }

}  // namespace

extern const Profile kDartProfile = {
    "dart",
    merge::FileKind::kBraceLang,
    {VN_MERGECORPUS_FIXTURES "/dart"},
    "the hand-written files of testing/mergecorpus/fixtures/dart",
    DartTriples,
    NoDartParser,
    IsDart,
};

}  // namespace vn::mergecorpus
