// go.mod: the module files of golang-1.19-src and of Debian's Go library
// packages. The edits add requirements, exclusions and replacements, raise
// the versions of two different requirements, add requirements to one
// block on both sides and raise one requirement on both; the oracle is the
// go command's own reader (go mod edit -json, offline, local toolchain).
#include <vector>

#include "testing/mergecorpus/edit.h"
#include "testing/mergecorpus/profiles.h"

namespace vn::mergecorpus {
namespace {

struct Req {
  size_t versionStart = 0, versionEnd = 0;  // the version token
};

struct Shape {
  std::vector<Req> reqs;
  size_t blockEnd = 0;  // the ")" line of the first require block; 0: none
};

Shape Scan(std::string_view text) {
  Shape s;
  bool inRequire = false;
  for (size_t pos = 0; pos < text.size();) {
    size_t end = LineEnd(text, pos);
    std::string_view l = text.substr(pos, end - pos);
    size_t a = l.find_first_not_of(" \t");
    std::string_view t = a == std::string_view::npos ? "" : l.substr(a);
    while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) {
      t.remove_suffix(1);
    }
    size_t lineStart = pos;
    pos = end;
    if (t == "require (") {
      inRequire = true;
      continue;
    }
    if (inRequire && t == ")") {
      inRequire = false;
      if (s.blockEnd == 0) s.blockEnd = lineStart;
      continue;
    }
    std::string_view entry;
    if (inRequire) {
      entry = t;
    } else if (t.starts_with("require ")) {
      entry = t.substr(8);
    } else {
      continue;
    }
    size_t sp = entry.find(' ');
    if (sp == std::string_view::npos) continue;
    size_t vs = sp + 1;
    size_t ve = entry.find_first_of(" \t", vs);
    if (ve == std::string_view::npos) ve = entry.size();
    size_t off = static_cast<size_t>(entry.data() - text.data());
    s.reqs.push_back({off + vs, off + ve});
  }
  return s;
}

std::vector<Triple> GoModTriples(std::string_view path, std::string_view text,
                                 Rng& rng, Markers& mk) {
  std::vector<Triple> out;
  if (text.empty() || text.back() != '\n') return out;
  Shape s = Scan(text);
  std::string nl(Newline(text));
  auto triple = [&](std::string_view scenario) {
    return NewTriple(scenario, path, text);
  };
  auto mod = [](const std::string& m) { return "example.com/" + m; };
  {
    Triple t = triple("insert-decls");
    std::string o = mk.Ours(), th = mk.Theirs();
    t.ours = {std::string(text) + nl + "require " + mod(o) + " v1.0.0" + nl,
              {mod(o)}};
    t.theirs = {std::string(text) + nl + "exclude " + mod(th) + " v0.1.0" +
                    nl + nl + "replace " + mod(th) + " => ../" + th + nl,
                {mod(th)}};
    out.push_back(std::move(t));
  }
  auto bump = [&](const Req& r, const std::string& m) {
    // A prerelease of a higher minor version of the same major version, so
    // that the version still fits the module path (a /vN suffix).
    std::string_view v =
        text.substr(r.versionStart, r.versionEnd - r.versionStart);
    size_t dot = v.find('.');
    std::string nv = std::string(v.substr(0, dot)) + ".999.0-" + m;
    if (v.ends_with("+incompatible")) nv += "+incompatible";
    return std::pair(Replace(text, r.versionStart, r.versionEnd, nv), nv);
  };
  if (s.reqs.size() >= 2) {
    auto [a, b] = rng.TwoBelow(s.reqs.size());
    Triple t = triple("edit-bodies");
    auto [ot, ov] = bump(s.reqs[a], mk.Ours());
    auto [tt, tv] = bump(s.reqs[b], mk.Theirs());
    t.ours = {ot, {ov}};
    t.theirs = {tt, {tv}};
    out.push_back(std::move(t));
  }
  if (s.blockEnd > 0) {
    Triple t = triple("add-entries");
    std::string o = mk.Ours(), th = mk.Theirs();
    t.ours = {Insert(text, s.blockEnd, "\t" + mod(o) + " v1.2.3" + nl),
              {mod(o)}};
    t.theirs = {Insert(text, s.blockEnd, "\t" + mod(th) + " v1.2.4" + nl),
                {mod(th)}};
    out.push_back(std::move(t));
  }
  if (!s.reqs.empty()) {
    const Req& r = s.reqs[rng.Below(s.reqs.size())];
    Triple t = triple("same-decl");
    auto [ot, ov] = bump(r, mk.Ours());
    auto [tt, tv] = bump(r, mk.Theirs());
    t.ours = {ot, {ov}};
    t.theirs = {tt, {tv}};
    out.push_back(std::move(t));
  }
  return out;
}

Oracle GoModOracle() {
  return PythonOracle(
      "import os, subprocess\n"
      "def check(path):\n"
      "    env = dict(os.environ, GOTOOLCHAIN='local', GOPROXY='off',\n"
      "               GOFLAGS='', GO111MODULE='on')\n"
      "    r = subprocess.run(['go', 'mod', 'edit', '-json', path], env=env,\n"
      "                       stdout=subprocess.DEVNULL,\n"
      "                       stderr=subprocess.DEVNULL)\n"
      "    if r.returncode != 0:\n"
      "        raise ValueError('exit status %d' % r.returncode)\n",
      "golang-go");
}

}  // namespace

extern const Profile kGoModProfile = {
    "gomod",
    merge::FileKind::kGoMod,
    {"/usr/lib/go-1.19/src", "/usr/share/gocode/src"},
    "golang-1.19-src, golang-go",
    GoModTriples,
    GoModOracle,
};

}  // namespace vn::mergecorpus
