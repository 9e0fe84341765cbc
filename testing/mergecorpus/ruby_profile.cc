// Ruby: the standard library of the ruby package and the gems Debian ships.
// The edits add methods after others (at the same indentation, so inside the
// same class or module), statements at the end of method bodies, and require
// lines after the last top-level one; `ruby -c` is the oracle.
#include "testing/mergecorpus/edit.h"
#include "testing/mergecorpus/profiles.h"
#include "testing/mergecorpus/script_edits.h"

namespace vn::mergecorpus {
namespace {

ScriptShape Scan(std::string_view text) {
  ScriptShape s;
  s.decls = IndentedBlocks(text, {"def"}, "end", 8, false);
  for (auto [start, end] : LinesOf(text)) {
    std::string_view l = text.substr(start, end - start);
    if (l.starts_with("require ") || l.starts_with("require_relative ")) {
      s.imports = end;
    } else if (l.starts_with("class ") || l.starts_with("module ") ||
               l.starts_with("def ")) {
      break;
    }
  }
  return s;
}

std::string Decl(const std::string& m, const std::string& indent) {
  return indent + "def " + m + "\n" + indent + "  :" + m + "\n" + indent +
         "end\n";
}
std::string Statement(const std::string& m, const std::string& indent) {
  return indent + "_ = :" + m + "\n";
}
std::string Import(const std::string& m) { return "require '" + m + "'\n"; }

std::vector<Triple> RubyTriples(std::string_view path, std::string_view text,
                                Rng& rng, Markers& mk) {
  return ScriptTriples(path, text, Scan(text), {Decl, Statement, Import}, rng,
                       mk);
}

Oracle RubyOracle() {
  return PerFileOracle({"ruby", "-c"}, "ruby");
}

}  // namespace

extern const Profile kRubyProfile = {
    "ruby",
    merge::FileKind::kRuby,
    {"/usr/lib/ruby", "/usr/share/rubygems-integration"},
    "ruby, ruby-faker",
    RubyTriples,
    RubyOracle,
};

}  // namespace vn::mergecorpus
