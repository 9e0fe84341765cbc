// PHP: the libraries Debian's php-* packages install under /usr/share/php
// (scripts/setup). The edits add class constants after members of classes,
// interfaces, traits and enums, statements at the head of method bodies, and
// use imports after the last one; php -l judges the files (compiling only,
// nothing is run).
#include <string>
#include <vector>

#include "testing/mergecorpus/line_edits.h"
#include "testing/mergecorpus/profiles.h"

namespace vn::mergecorpus {
namespace {

// The space before and after each word lets modifiers stand in front, so "abstract class Foo {"
// matches through " class ", while "classify(" matches nothing.
bool OpensType(const std::string& stmt) {
  for (std::string_view w : {"class ", "interface ", "trait ", "enum "}) {
    if (stmt.starts_with(w) || stmt.find(" " + std::string(w)) !=
                                   std::string::npos) {
      return true;
    }
  }
  return false;
}

LineEdits Scan(std::string_view text) {
  LineEdits e;
  LineLexRules rules;
  rules.hash_comments = true;
  std::optional<std::vector<ScannedLine>> lines = ScanLines(text, rules);
  // Text that cannot be scanned gives no edit points at all.
  if (!lines) return e;
  const std::vector<ScannedLine>& l = *lines;
  bool in_type = false;
  for (size_t i = 0; i < l.size(); ++i) {
    const ScannedLine& b = l[i];
    // Set anew at each brace that opens from depth 0, so a top-level function after a class turns
    // it off again.
    if (b.depth_start == 0 && b.last == '{' && b.depth_end == 1) {
      in_type = OpensType(b.stmt);
    }
    // Each match overwrites the one before, so the last import wins; a trait's use inside a class
    // stands at depth 1 and is passed over.
    if (b.depth_start == 0 && b.depth_end == 0 && b.code.starts_with("use ") &&
        b.last == ';') {
      e.imports = EditPoint{b.end, ""};
    }
    if (!in_type || b.paren_end != 0) continue;
    // A line that ends back at depth 1 with ";" or "}" closes a member, unless the next code
    // character shows that the expression goes on, as "->" after a closing brace would.
    if (b.depth_end == 1 && (b.last == ';' || b.last == '}') &&
        !b.indent.empty()) {
      char next = NextCode(l, i);
      if (next != ',' && next != ')' && next != '.' && next != ';' &&
          next != '-' && next != '?') {
        e.decls.push_back({b.end, b.indent});
      }
    }
    // Only depth 1 to 2 counts, which leaves out closures nested in method bodies.
    if (b.last == '{' && b.depth_start == 1 && b.depth_end == 2 &&
        b.stmt.find("function ") != std::string::npos) {
      e.bodies.push_back({b.end, InnerIndent(l, i)});
    }
  }
  return e;
}

// A public constant suits all four kinds of type, where a property would be an error in an
// interface or enum.
std::string Decl(const std::string& m, const std::string& indent) {
  return "\n" + indent + "public const " + m + " = 1;\n";
}
std::string Statement(const std::string& m, const std::string& indent) {
  return indent + "$" + m + " = 0;\n";
}
std::string Import(const std::string& m) {
  return "use Vn\\Corpus\\" + m + ";\n";
}

std::vector<Triple> PHPTriples(std::string_view path, std::string_view text,
                               Rng& rng, Markers& mk) {
  return LineEditTriples(path, text, Scan(text), {Decl, Statement, Import}, rng,
                      mk);
}

Oracle PHPOracle() { return PerFileOracle({"php", "-l"}, "php-cli"); }

}  // namespace

// A const at namespace scope has internal linkage by default; without extern the table in
// profiles.cc could not link to it.
extern const Profile kPHPProfile = {
    "php",
    merge::FileKind::kBraceLang,
    {"/usr/share/php"},
    "php-parser, php-monolog, php-twig, php-league-commonmark, "
    "php-symfony-console, php-cli",
    PHPTriples,
    PHPOracle,
    [](std::string_view path) { return path.ends_with(".php"); },
};

}  // namespace vn::mergecorpus
