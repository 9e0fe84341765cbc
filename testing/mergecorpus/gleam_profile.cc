// Gleam: no Debian package ships Gleam sources (nor its compiler), so the
// corpus is the hand-written modules under fixtures/gleam and no parser
// judges them; the text checks still apply. The edits add functions after
// others, statements at the head of function bodies and imports after the
// last one.
#include "testing/mergecorpus/edit.h"
#include "testing/mergecorpus/profiles.h"
#include "testing/mergecorpus/script_edits.h"

namespace vn::mergecorpus {
namespace {

ScriptShape Scan(std::string_view text) {
  ScriptShape s;
  s.decls = IndentedBlocks(text, {"pub fn", "fn"}, "}", 0, true);
  for (auto [start, end] : LinesOf(text)) {
    if (text.substr(start, end - start).starts_with("import ")) s.imports = end;
  }
  return s;
}

std::string Decl(const std::string& m, const std::string& indent) {
  return indent + "pub fn " + m + "() -> Int {\n" + indent + "  1\n" + indent +
         "}\n";
}
std::string Statement(const std::string& m, const std::string& indent) {
  return indent + "let " + m + " = 0\n";
}
std::string Import(const std::string& m) { return "import vn/" + m + "\n"; }

std::vector<Triple> GleamTriples(std::string_view path, std::string_view text,
                                 Rng& rng, Markers& mk) {
  return ScriptTriples(path, text, Scan(text), {Decl, Statement, Import}, rng,
                       mk);
}

Oracle NoGleamParser() { return {}; }

}  // namespace

extern const Profile kGleamProfile = {
    "gleam",
    merge::FileKind::kBraceLang,
    {VN_MERGECORPUS_FIXTURES "/gleam"},
    "none (hand-written fixtures)",
    GleamTriples,
    NoGleamParser,
    [](std::string_view path) { return path.ends_with(".gleam"); },
};

}  // namespace vn::mergecorpus
