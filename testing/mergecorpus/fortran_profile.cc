// Fortran: Debian ships no Fortran sources outside compilers' test suites,
// so the corpus is the hand-written files under fixtures/fortran, in free
// (.f90) and fixed (.f) source form. The edits add external subroutines
// after units, statements before a unit's end line (declarations before a
// module's contains line) and use lines after a module's last use, which
// merge member by member inside the module; `gfortran -fsyntax-only` is the
// oracle.
#include <cctype>

#include "testing/mergecorpus/edit.h"
#include "testing/mergecorpus/profiles.h"
#include "testing/mergecorpus/script_edits.h"

namespace vn::mergecorpus {
namespace {

std::string Lower(std::string_view s) {
  std::string o(s);
  for (char& c : o) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return o;
}

// Units whose header stands at the file's unit indentation (column 0 in
// free form, 6 in fixed form) and whose end line is the next line of that
// indentation beginning with "end".
ScriptShape Scan(std::string_view text, bool fixed) {
  ScriptShape s;
  const std::string outer = fixed ? "      " : "";
  auto lines = LinesOf(text);
  auto at = [&](size_t i) {
    std::string_view l =
        text.substr(lines[i].first, lines[i].second - lines[i].first);
    while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) {
      l.remove_suffix(1);
    }
    return l;
  };
  auto unit_line = [&](std::string_view l) {
    if (!l.starts_with(outer) || l.size() <= outer.size() ||
        l[outer.size()] == ' ') {
      return std::string();
    }
    return Lower(l.substr(outer.size()));
  };
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string h = unit_line(at(i));
    bool module = h.starts_with("module ");
    if (!module && !h.starts_with("subroutine ") && !h.starts_with("program ") &&
        !h.starts_with("recursive ") && !h.starts_with("function ")) {
      continue;
    }
    size_t contains = 0, last_use = 0;
    for (size_t j = i + 1; j < lines.size(); ++j) {
      std::string c = Lower(at(j));
      std::string_view t = c;
      while (!t.empty() && t[0] == ' ') t.remove_prefix(1);
      if (module && contains == 0 && t == "contains") contains = j;
      if (module && contains == 0 && t.starts_with("use ")) last_use = j;
      if (!unit_line(at(j)).starts_with("end")) continue;
      size_t body = module ? (contains ? contains : j) : j;
      s.decls.push_back({lines[i].first, lines[j].second, lines[body].first,
                         outer + "  ", outer});
      if (module && last_use != 0 && s.imports == std::string_view::npos) {
        s.imports = lines[last_use].second;
      }
      i = j;
      break;
    }
  }
  return s;
}

bool FixedPath(std::string_view path) {
  return path.ends_with(".f") || path.ends_with(".F") || path.ends_with(".for");
}

std::string Decl(const std::string& m, const std::string& outer) {
  return outer + "subroutine " + m + "()\n" + outer + "end subroutine " + m +
         "\n";
}
// A print statement in an executable part; a module's gets a declaration.
std::string Statement(const std::string& m, const std::string& indent) {
  return indent + "print *, '" + m + "'\n";
}
std::string Declaration(const std::string& m, const std::string& indent) {
  return indent + "integer :: " + m + "\n";
}
std::string Import(const std::string& m) {
  return "  use iso_fortran_env, only: " + m + " => int32\n";
}

std::vector<Triple> FortranTriples(std::string_view path,
                                   std::string_view text, Rng& rng,
                                   Markers& mk) {
  ScriptShape shape = Scan(text, FixedPath(path));
  // A module takes declarations before its contains line, the other units
  // statements before their end line: two shapes, one scenario set each.
  ScriptShape modules = shape, others = shape;
  modules.decls.clear();
  others.decls.clear();
  for (const ScriptDecl& d : shape.decls) {
    std::string_view head = text.substr(d.start, 20);
    bool module = Lower(head.substr(d.outer.size())).starts_with("module ");
    (module ? modules : others).decls.push_back(d);
  }
  others.imports = std::string_view::npos;
  std::vector<Triple> out =
      ScriptTriples(path, text, others, {Decl, Statement, nullptr}, rng, mk);
  if (!modules.decls.empty() || modules.imports != std::string_view::npos) {
    auto more = ScriptTriples(path, text, modules, {Decl, Declaration, Import},
                              rng, mk);
    for (Triple& t : more) {
      t.scenario += "-module";
      out.push_back(std::move(t));
    }
  }
  return out;
}

Oracle FortranOracle() {
  return PythonOracle(
      "import subprocess, tempfile\n"
      "def check(path):\n"
      "    with tempfile.TemporaryDirectory() as d:\n"
      "        r = subprocess.run(['gfortran', '-fsyntax-only', '-J', d, path],"
      " stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)\n"
      "    if r.returncode != 0:\n"
      "        raise ValueError('exit status %d' % r.returncode)\n",
      "gfortran");
}

}  // namespace

extern const Profile kFortranProfile = {
    "fortran",
    merge::FileKind::kFortran,
    {VN_MERGECORPUS_FIXTURES "/fortran"},
    "gfortran",
    FortranTriples,
    FortranOracle,
};

}  // namespace vn::mergecorpus
