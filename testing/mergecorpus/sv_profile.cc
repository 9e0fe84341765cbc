// SystemVerilog: no Debian package ships SystemVerilog sources, so the
// corpus is the hand-written design files under fixtures/systemverilog
// (modules, interfaces, packages; one member a line at two blanks). The
// edits add variables after members of design units and at the head of
// module bodies, and include lines after the last one; verilator's linter
// judges the files (warnings are not failures).
#include <string>
#include <vector>

#include "testing/mergecorpus/line_edits.h"
#include "testing/mergecorpus/edit.h"
#include "testing/mergecorpus/profiles.h"
#include "testing/mergecorpus/script_edits.h"

#define VN_SV_FIXTURES VN_MERGECORPUS_FIXTURES "/systemverilog"

namespace vn::mergecorpus {
namespace {

std::string_view Code(std::string_view line) {
  size_t c = line.find("//");
  if (c != std::string_view::npos) line = line.substr(0, c);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\r' ||
                           line.back() == '\n' || line.back() == '\t')) {
    line.remove_suffix(1);
  }
  return line;
}

size_t IndentOf(std::string_view line) {
  size_t n = 0;
  while (n < line.size() && line[n] == ' ') ++n;
  return n;
}

bool StartsUnit(std::string_view code) {
  for (std::string_view w : {"module ", "interface ", "package "}) {
    if (code.starts_with(w)) return true;
  }
  return false;
}

LineEdits Scan(std::string_view text) {
  LineEdits e;
  auto lines = LinesOf(text);
  bool in_unit = false;
  bool in_header = false;
  bool seen_unit = false;
  int paren = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view line =
        text.substr(lines[i].first, lines[i].second - lines[i].first);
    std::string_view code = Code(line);
    if (!seen_unit && code.starts_with("`include ")) {
      e.imports = EditPoint{lines[i].second, ""};
    }
    if (!in_unit && StartsUnit(code)) {
      in_unit = true;
      seen_unit = true;
      in_header = true;
      paren = 0;
    }
    if (!in_unit) continue;
    if (code.starts_with("end") && IndentOf(line) == 0) {
      in_unit = false;
      continue;
    }
    for (char c : code) {
      if (c == '(') ++paren;
      if (c == ')') --paren;
    }
    if (in_header) {
      std::string_view t = code.substr(IndentOf(code));
      if (paren == 0 && code.ends_with(";")) {
        in_header = false;
        if (code.starts_with("module ") || t.starts_with(")")) {
          e.bodies.push_back({lines[i].second, "  "});
        }
      }
      continue;
    }
    if (IndentOf(line) != 2 || paren != 0) continue;
    std::string_view t = code.substr(2);
    bool ends = code.ends_with(";") || t == "end" || t.starts_with("end ") ||
                t.starts_with("endfunction") || t.starts_with("endtask");
    if (!ends) continue;
    size_t next_indent = 0;
    for (size_t j = i + 1; j < lines.size(); ++j) {
      std::string_view n =
          text.substr(lines[j].first, lines[j].second - lines[j].first);
      if (BlankLine(n)) continue;
      next_indent = IndentOf(n);
      break;
    }
    if (next_indent <= 2) e.decls.push_back({lines[i].second, "  "});
  }
  return e;
}

std::string Decl(const std::string& m, const std::string& indent) {
  return indent + "logic " + m + ";\n";
}
std::string Statement(const std::string& m, const std::string& indent) {
  return indent + "logic [3:0] " + m + ";\n";
}
// Two headers of the fixtures, one for each side (their markers are
// numbered one after the other), so that the merged file includes each once.
std::string Import(const std::string& m) {
  bool even = (m.back() - '0') % 2 == 0;
  return std::string("`include \"vn_corpus_") + (even ? "even" : "odd") +
         ".svh\" // " + m + "\n";
}

std::vector<Triple> SVTriples(std::string_view path, std::string_view text,
                              Rng& rng, Markers& mk) {
  return LineEditTriples(path, text, Scan(text), {Decl, Statement, Import}, rng,
                      mk);
}

Oracle SVOracle() {
  return PerFileOracle(
      {"verilator", "--lint-only", "-Wno-fatal", "-I" VN_SV_FIXTURES},
      "verilator");
}

}  // namespace

extern const Profile kSystemVerilogProfile = {
    "systemverilog",
    merge::FileKind::kBraceLang,
    {VN_SV_FIXTURES},
    "verilator",
    SVTriples,
    SVOracle,
    [](std::string_view path) { return path.ends_with(".sv"); },
};

}  // namespace vn::mergecorpus
