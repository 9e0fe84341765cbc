// Swift: hand-written files under fixtures/swift (no Debian package ships
// Swift sources). The edits add functions after top-level declarations and
// members, statements in two function bodies, imports on both sides, and
// change one body on both sides. No Swift parser is packaged for this
// machine, so the merged files are judged by their text alone.
#include "testing/mergecorpus/brace_anchors.h"
#include "testing/mergecorpus/profiles.h"

namespace vn::mergecorpus {
namespace {

const BraceAnchorEdits& SwiftEdits() {
  static const BraceAnchorEdits e = {
      {.triple_quotes = true,
       .nested_comments = true,
       .backtick_idents = true,
       .fun_word = "func"},
      [](const std::string& m, const std::string&) {
        return "func " + m + "() -> Int { return 1 }";
      },
      [](const std::string& m, const std::string&) {
        return "func " + m + "() -> Int { return 1 }";
      },
      [](const std::string& m) { return " let " + m + " = 0;"; },
      {{"import Dispatch // %s", "Dispatch"},
       {"import os // %s", "import os"},
       {"import Darwin // %s", "Darwin"},
       {"import XCTest // %s", "XCTest"}},
  };
  return e;
}

std::vector<Triple> SwiftTriples(std::string_view path, std::string_view text,
                                 Rng& rng, Markers& mk) {
  return BraceAnchorTriples(SwiftEdits(), path, text, rng, mk);
}

bool IsSwift(std::string_view path) { return path.ends_with(".swift"); }

Oracle NoSwiftParser() { return {}; }

}  // namespace

extern const Profile kSwiftProfile = {
    "swift",
    merge::FileKind::kBraceLang,
    {VN_MERGECORPUS_FIXTURES "/swift"},
    "the hand-written files of testing/mergecorpus/fixtures/swift",
    SwiftTriples,
    NoSwiftParser,
    IsSwift,
};

}  // namespace vn::mergecorpus
