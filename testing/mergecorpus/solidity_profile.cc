// Solidity: the contracts of npm's @openzeppelin/contracts (installed into
// testing/mergecorpus/npm by scripts/setup). The edits add functions after
// members of contracts and libraries, statements at the head of function and
// modifier bodies, and imports after the last one; npm's
// @solidity-parser/parser judges the files (parsing only).
#include <string>
#include <vector>

#include "testing/mergecorpus/line_edits.h"
#include "testing/mergecorpus/profiles.h"

// Turns one Solidity file into merge test triples by a single pass over its scanned lines. Scan
// collects byte offsets with the indentation to use there, and SolidityTriples hands them to
// LineEditTriples together with the three text builders. The profile at the end exposes this path
// and the node-based oracle to the corpus. Nothing is kept between files.
#define VN_SOLIDITY_NPM VN_MERGECORPUS_FIXTURES "/../npm/node_modules"

namespace vn::mergecorpus {
namespace {

LineEdits Scan(std::string_view text) {
  LineEdits e;
  std::optional<std::vector<ScannedLine>> lines = ScanLines(text, {});
  // A failed scan gives no edit points at all.
  if (!lines) return e;
  const std::vector<ScannedLine>& l = *lines;
  bool in_body_container = false;  // inside a contract or library
  for (size_t i = 0; i < l.size(); ++i) {
    const ScannedLine& b = l[i];
    // Interfaces are left out because their functions cannot have the body that Decl writes.
    if (b.depth_start == 0 && b.last == '{' && b.depth_end == 1) {
      in_body_container = b.stmt.find("interface ") == std::string::npos;
    }
    if (b.depth_start == 0 && b.code.starts_with("import ") && b.last == ';' &&
        b.depth_end == 0) {
      // Each match overwrites the one before, so the last single-line import wins.
      e.imports = EditPoint{b.end, ""};
    }
    if (!in_body_container || b.paren_end != 0) continue;
    if (b.depth_end == 1 && (b.last == ';' || b.last == '}')) {
      // A following ',', ')', '.' or ';' means the construct goes on, so text inserted here would
      // split it.
      char next = NextCode(l, i);
      // A member's last line is indented inside its container.
      if (next != ',' && next != ')' && next != '.' && next != ';' &&
          !b.indent.empty()) {
        e.decls.push_back({b.end, b.indent});
      }
    }
    // "contract A {" goes from depth 0 to 1 and "function f() public {" from 1 to 2, so nested
    // blocks such as an if never match.
    if (b.last == '{' && b.depth_start == 1 && b.depth_end == 2 &&
        (b.stmt.starts_with("function ") || b.stmt.starts_with("modifier ") ||
         b.stmt.starts_with("constructor"))) {
      e.bodies.push_back({b.end, InnerIndent(l, i)});
    }
  }
  return e;
}

std::string Decl(const std::string& m, const std::string& indent) {
  return "\n" + indent + "function " + m +
         "() internal pure returns (uint256) {\n" + indent + "    return 1;\n" +
         indent + "}\n";
}
std::string Statement(const std::string& m, const std::string& indent) {
  return indent + "uint256 " + m + " = 0;\n";
}
// The imported path need not exist, since the oracle parses without resolving imports.
std::string Import(const std::string& m) {
  return "import {" + m + "} from \"./" + m + ".sol\";\n";
}

std::vector<Triple> SolidityTriples(std::string_view path,
                                    std::string_view text, Rng& rng,
                                    Markers& mk) {
  return LineEditTriples(path, text, Scan(text), {Decl, Statement, Import}, rng,
                      mk);
}

// With -e, process.argv[1] is the parser's path. File paths arrive on stdin, and each non-empty
// one gets one "ok" or "bad" line in input order; the catch keeps a rejected file from ending the
// run.
Oracle SolidityOracle() {
  std::string parser = VN_SOLIDITY_NPM "/@solidity-parser/parser";
  return {{"node", "-e",
           "const parser = require(process.argv[1]);\n"
           "const fs = require('fs');\n"
           "const paths = fs.readFileSync(0, 'utf8').split('\\n');\n"
           "for (const p of paths) {\n"
           "  if (!p) continue;\n"
           "  try { parser.parse(fs.readFileSync(p, 'utf8')); "
           "console.log('ok'); }\n"
           "  catch (e) { console.log('bad'); }\n"
           "}\n",
           parser},
          "npm @solidity-parser/parser (scripts/setup)"};
}

}  // namespace

extern const Profile kSolidityProfile = {
    "solidity",
    merge::FileKind::kBraceLang,
    {VN_SOLIDITY_NPM "/@openzeppelin/contracts"},
    "npm @openzeppelin/contracts (scripts/setup)",
    SolidityTriples,
    SolidityOracle,
    [](std::string_view path) { return path.ends_with(".sol"); },
};

}  // namespace vn::mergecorpus
