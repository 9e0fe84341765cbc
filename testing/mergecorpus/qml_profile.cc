// QML: the styles of Qt Quick Controls that Debian's
// qml6-module-qtquick-controls installs (scripts/setup). The edits add
// property declarations after members of the root object, properties at the
// head of child objects, and imports after the last one; Qt's qmlformat
// judges the files (it parses them and fails on a syntax error).
#include <cctype>
#include <string>
#include <vector>

#include "testing/mergecorpus/line_edits.h"
#include "testing/mergecorpus/profiles.h"

namespace vn::mergecorpus {
namespace {

bool Word(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' ||
         c == '.';
}

// "Type {" or "name: Type {" (a child object, or an object bound to a
// property).
bool OpensObject(std::string_view code) {
  if (!code.ends_with("{")) return false;
  code.remove_suffix(1);
  while (!code.empty() && code.back() == ' ') code.remove_suffix(1);
  size_t colon = code.find(':');
  if (colon != std::string_view::npos) {
    std::string_view name = code.substr(0, colon);
    for (char c : name) {
      if (!Word(c)) return false;
    }
    code.remove_prefix(colon + 1);
    while (!code.empty() && code.front() == ' ') code.remove_prefix(1);
  }
  if (code.empty() || !std::isupper(static_cast<unsigned char>(code[0]))) {
    return false;
  }
  for (char c : code) {
    if (!Word(c)) return false;
  }
  return true;
}

LineEdits Scan(std::string_view text) {
  LineEdits e;
  LineLexRules rules;
  rules.backticks = true;
  std::optional<std::vector<ScannedLine>> lines = ScanLines(text, rules);
  if (!lines) return e;
  const std::vector<ScannedLine>& l = *lines;
  for (size_t i = 0; i < l.size(); ++i) {
    const ScannedLine& b = l[i];
    if (b.depth_start == 0 && b.depth_end == 0 &&
        b.code.starts_with("import ")) {
      e.imports = EditPoint{b.end, ""};
    }
    if (b.paren_end != 0 || b.code.empty()) continue;
    char next = NextCode(l, i);
    bool next_starts = next == '}' || next == '_' ||
                       std::isalpha(static_cast<unsigned char>(next)) != 0;
    if (b.depth_end == 1 && !b.indent.empty() && next_starts &&
        std::string_view(",+-*/&|?:=([{").find(b.last) ==
            std::string_view::npos &&
        (b.depth_start == 1 || b.last == '}')) {
      e.decls.push_back({b.end, b.indent});
    }
    if (b.depth_start >= 1 && b.depth_end == b.depth_start + 1 &&
        OpensObject(b.code)) {
      e.bodies.push_back({b.end, InnerIndent(l, i)});
    }
  }
  return e;
}

std::string Decl(const std::string& m, const std::string& indent) {
  return indent + "property int " + m + ": 1\n";
}
std::string Statement(const std::string& m, const std::string& indent) {
  return indent + "property int " + m + ": 0\n";
}
std::string Import(const std::string& m) {
  std::string alias = m;
  alias[0] = 'V';
  return "import \"" + m + ".js\" as " + alias + "\n";
}

std::vector<Triple> QMLTriples(std::string_view path, std::string_view text,
                               Rng& rng, Markers& mk) {
  return LineEditTriples(path, text, Scan(text), {Decl, Statement, Import}, rng,
                      mk);
}

Oracle QMLOracle() {
  return PerFileOracle({"/usr/lib/qt6/bin/qmlformat"},
                       "qt6-declarative-dev-tools");
}

}  // namespace

extern const Profile kQMLProfile = {
    "qml",
    merge::FileKind::kBraceLang,
    {"/usr/lib/x86_64-linux-gnu/qt6/qml"},
    "qml6-module-qtquick-controls, qt6-declarative-dev-tools",
    QMLTriples,
    QMLOracle,
    [](std::string_view path) { return path.ends_with(".qml"); },
};

}  // namespace vn::mergecorpus
