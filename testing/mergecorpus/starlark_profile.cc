// Starlark: the .bzl, BUILD and BUILD.bazel files of the @bazel rule
// packages that scripts/setup installs from npm. The edits add assignments
// and functions before top-level statements, statements at the start of
// function bodies and keyword arguments in rule calls, and load statements
// after the last one; the oracle is Python's parser (ast.parse), which reads
// every Starlark file that is also Python syntax (the others are skipped).
#include <vector>

#include "testing/mergecorpus/edit.h"
#include "testing/mergecorpus/profiles.h"

#ifndef VN_MERGECORPUS_FIXTURES
#error "VN_MERGECORPUS_FIXTURES must name the fixtures folder"
#endif
// Adjacent string literals join at compile time, so this works only while VN_MERGECORPUS_FIXTURES
// is itself a string literal.
#define VN_MERGECORPUS_NPM_BAZEL \
  VN_MERGECORPUS_FIXTURES "/../npm/node_modules/@bazel"

namespace vn::mergecorpus {
namespace {

// The fields are byte offsets into the scanned text, each at the start of a line or at the end of
// the text, so whole lines can be inserted there. They hold for that text only, which is why each
// side's edit starts again from the base.
struct Shape {
  std::vector<size_t> tops;    // starts of top-level statements after a blank
  std::vector<size_t> bodies;  // just past a one-line "def ...:" header
  std::vector<size_t> calls;   // just past a "name(" line opening a call
  size_t loadsEnd = 0;         // past the last one-line load; 0: none
};

std::string_view Bare(std::string_view l) {
  while (!l.empty() && (l.back() == '\n' || l.back() == '\r' ||
                        l.back() == ' ' || l.back() == '\t')) {
    l.remove_suffix(1);
  }
  return l;
}

bool IdentStart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// Works by lines and looks only at those that begin with a letter or underscore in column zero,
// outside a triple-quoted string. Indented lines, comments and closing brackets therefore never
// become anchors.
Shape Scan(std::string_view text) {
  Shape s;
  bool triple = false;
  bool prevBlank = true;
  bool itemSeen = false;
  for (size_t pos = 0; pos < text.size();) {
    size_t end = LineEnd(text, pos);
    std::string_view l = Bare(text.substr(pos, end - pos));
    size_t q = 0;
    for (size_t p = l.find("\"\"\""); p != std::string_view::npos;
         p = l.find("\"\"\"", p + 3)) {
      ++q;
    }
    bool wasTriple = triple;
    // An odd number of triple quotes on a line opens or closes a string, while a docstring that
    // starts and ends on one line has two and changes nothing. wasTriple keeps the state at the
    // line's start, which decides whether the line itself is code.
    if (q % 2 == 1) triple = !triple;
    bool blank = l.empty();
    if (!wasTriple && !l.empty() && IdentStart(l[0])) {
      bool load = l.starts_with("load(");
      // Loads count only before the first other item. One that runs over several lines leaves
      // loadsEnd as it was, since its first line does not end with ")".
      if (load && !itemSeen) {
        if (l.ends_with(")")) s.loadsEnd = end;
      } else if (!l.starts_with("\"\"\"")) {
        itemSeen = true;
        if (prevBlank) s.tops.push_back(pos);
        if (l.starts_with("def ") && l.ends_with(":") && q == 0) {
          s.bodies.push_back(end);
        } else if (l.ends_with("(") && l.find(' ') == std::string_view::npos &&
                   l.find('=') == std::string_view::npos) {
          s.calls.push_back(end);
        }
      }
    }
    prevBlank = blank && !wasTriple;
    pos = end;
  }
  return s;
}

std::vector<Triple> StarlarkTriples(std::string_view path,
                                    std::string_view text, Rng& rng,
                                    Markers& mk) {
  std::vector<Triple> out;
  // The edits insert whole lines, and an anchor may be the end of the text, so the last line must
  // be ended.
  if (text.empty() || text.back() != '\n') return out;
  Shape s = Scan(text);
  std::string nl(Newline(text));
  auto triple = [&](std::string_view scenario) {
    return NewTriple(scenario, path, text);
  };
  // TwoBelow needs at least two anchors: for one it would return 0 and 1, and the 1 would index
  // past the end.
  if (s.tops.size() >= 2) {
    auto [a, b] = rng.TwoBelow(s.tops.size());
    Triple t = triple("insert-decls");
    std::string o = mk.Ours(), th = mk.Theirs();
    t.ours = {Insert(text, s.tops[a], o + " = [\"" + o + "\"]" + nl + nl),
              {o}};
    t.theirs = {Insert(text, s.tops[b],
                       "def " + th + "():" + nl + "    return \"" + th +
                           "\"" + nl + nl),
                {th}};
    out.push_back(std::move(t));
  }
  // Copies the indentation of the line after the header, because Python rejects a body whose
  // statements are indented unevenly. With "  return x" next, the new line gets two blanks; an
  // empty line or the end of the text gives four.
  auto body = [&](size_t at, const std::string& m) {
    std::string_view next = text.substr(at, LineEnd(text, at) - at);
    size_t ind = next.find_first_not_of(" ");
    std::string indent(ind == std::string_view::npos || ind == 0 ? 4 : ind,
                       ' ');
    return Insert(text, at, indent + "_" + m + " = \"" + m + "\"" + nl);
  };
  if (s.bodies.size() >= 2) {
    auto [a, b] = rng.TwoBelow(s.bodies.size());
    Triple t = triple("edit-bodies");
    std::string o = mk.Ours(), th = mk.Theirs();
    t.ours = {body(s.bodies[a], o), {o}};
    t.theirs = {body(s.bodies[b], th), {th}};
    // A file with fewer than two usable function headers, as BUILD files tend to be, gets keyword
    // arguments in two calls instead, under the same scenario name.
    out.push_back(std::move(t));
  } else if (s.calls.size() >= 2) {
    auto [a, b] = rng.TwoBelow(s.calls.size());
    Triple t = triple("edit-bodies");
    std::string o = mk.Ours(), th = mk.Theirs();
    t.ours = {Insert(text, s.calls[a], "    " + o + " = 1," + nl), {o}};
    t.theirs = {Insert(text, s.calls[b], "    " + th + " = 2," + nl), {th}};
    out.push_back(std::move(t));
  }
  // Both sides insert at the same offset, so a clean merge has to hold two different lines added
  // at one place.
  if (s.loadsEnd > 0) {
    Triple t = triple("add-imports");
    std::string o = mk.Ours(), th = mk.Theirs();
    auto load = [&](const std::string& m) {
      return "load(\"//" + m + ":defs.bzl\", \"" + m + "\")" + nl;
    };
    t.ours = {Insert(text, s.loadsEnd, load(o)), {o}};
    t.theirs = {Insert(text, s.loadsEnd, load(th)), {th}};
    out.push_back(std::move(t));
  }
  if (!s.bodies.empty()) {
    size_t k = s.bodies[rng.Below(s.bodies.size())];
    Triple t = triple("same-decl");
    std::string o = mk.Ours(), th = mk.Theirs();
    t.ours = {body(k, o), {o}};
    t.theirs = {body(k, th), {th}};
    out.push_back(std::move(t));
  }
  return out;
}

// The check returns nothing: ast.parse raises on a syntax error, and that is its only signal. It
// parses without running the file, so names such as load need not exist.
Oracle StarlarkOracle() {
  return PythonOracle(
      "import ast\n"
      "def check(path):\n"
      "    with open(path, 'rb') as f:\n"
      "        ast.parse(f.read(), path)\n",
      "python3");
}

}  // namespace

extern const Profile kStarlarkProfile = {
    "starlark",
    merge::FileKind::kStarlark,
    {VN_MERGECORPUS_NPM_BAZEL},
    "npm packages @bazel/typescript, esbuild, rollup, terser, jasmine, labs "
    "(installed by scripts/setup), python3",
    StarlarkTriples,
    StarlarkOracle,
};

}  // namespace vn::mergecorpus
