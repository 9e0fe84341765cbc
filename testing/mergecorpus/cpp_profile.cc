// C and C++: headers of /usr/include (glibc, Boost and the other -dev
// packages), this project's own sources, and the host programs of the Linux
// kernel sources (tools/, scripts/, samples/, unpacked by scripts/setup).
// The edits add functions after top-level declarations (inside namespaces
// too), statements inside two function bodies, standard headers after the
// includes, and change one function body on both sides; gcc and g++
// -fsyntax-only judge the files.
#include <filesystem>
#include <string>
#include <vector>

#include "testing/mergecorpus/edit.h"
#include "testing/mergecorpus/profiles.h"

namespace vn::mergecorpus {
namespace {

struct CppAnchors {
  std::vector<size_t> decl_ends;     // line ends after a top-level declaration
  std::vector<size_t> body_opens;    // just past a function body's "{"
  std::vector<size_t> include_ends;  // line ends after an "#include"
  std::vector<std::string> included;
};

bool Word(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9') || c == '_';
}

// A small scanner of its own: braces outside comments, literals and
// preprocessor lines, with the namespaces and linkage blocks that keep
// their contents at declaration level.
CppAnchors Scan(std::string_view t) {
  CppAnchors a;
  std::vector<bool> open;  // per "{": whether it is a namespace-like block
  size_t line_start = 0;
  bool at_line_start = true;
  auto decl_level = [&] {
    for (bool ns : open) {
      if (!ns) return false;
    }
    return true;
  };
  for (size_t i = 0; i < t.size(); ++i) {
    char c = t[i];
    if (c == '\n') {
      at_line_start = true;
      line_start = i + 1;
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\r') continue;
    if (c == '#' && at_line_start) {
      size_t e = i;
      for (;;) {
        e = t.find('\n', e);
        if (e == std::string_view::npos) return {};
        if (e > 0 && t[e - 1] == '\\') {
          ++e;
          continue;
        }
        break;
      }
      std::string_view line = t.substr(i, e - i);
      size_t w = line.find_first_not_of("# \t");
      if (w != std::string_view::npos &&
          line.substr(w).starts_with("include") && open.empty()) {
        a.include_ends.push_back(e + 1);
        size_t q = line.find_first_of("<\"");
        size_t r =
            q == std::string_view::npos ? q : line.find_first_of(">\"", q + 1);
        if (r != std::string_view::npos) {
          a.included.emplace_back(line.substr(q + 1, r - q - 1));
        }
      }
      if (line.find("/*") != std::string_view::npos) return {};
      i = e;
      at_line_start = true;
      line_start = e + 1;
      continue;
    }
    at_line_start = false;
    if (c == '/' && i + 1 < t.size() && t[i + 1] == '/') {
      i = t.find('\n', i);
      if (i == std::string_view::npos) break;
      --i;
      continue;
    }
    if (c == '/' && i + 1 < t.size() && t[i + 1] == '*') {
      size_t e = t.find("*/", i + 2);
      if (e == std::string_view::npos) return {};
      i = e + 1;
      continue;
    }
    if (c == 'R' && i + 1 < t.size() && t[i + 1] == '"') return {};
    if (c == '"' || (c == '\'' && !(i > 0 && Word(t[i - 1])))) {
      size_t j = i + 1;
      while (j < t.size() && t[j] != c && t[j] != '\n')
        j += t[j] == '\\' ? 2 : 1;
      if (j >= t.size() || t[j] != c) return {};
      i = j;
      continue;
    }
    if (c == '{') {
      std::string_view head = t.substr(line_start, i - line_start);
      bool ns = head.find("namespace") != std::string_view::npos ||
                head.find("extern \"C\"") != std::string_view::npos;
      size_t k = i;
      while (k > 0 && (t[k - 1] == ' ' || t[k - 1] == '\t')) --k;
      bool body = !ns && k > 0 && t[k - 1] == ')' && decl_level();
      if (body) a.body_opens.push_back(i + 1);
      open.push_back(ns);
      continue;
    }
    if (c == '}' || c == ';') {
      if (c == '}') {
        if (open.empty()) return {};
        open.pop_back();
      }
      if (!decl_level()) continue;
      size_t e = LineEnd(t, i);
      std::string_view rest = t.substr(i + 1, e - i - 1);
      size_t x = rest.find_first_not_of(" \t\r\n;");
      if (x != std::string_view::npos && !rest.substr(x).starts_with("//")) {
        continue;
      }
      // Not the end of a statement that goes on, nor inside "(...)".
      if (c == '}' && x == std::string_view::npos &&
          rest.find(';') == std::string_view::npos && e < t.size()) {
        size_t n = t.find_first_not_of(" \t\r\n", e);
        if (n != std::string_view::npos &&
            (Word(t[n]) && t.substr(n).starts_with("while"))) {
          continue;
        }
      }
      a.decl_ends.push_back(e);
    }
  }
  if (!open.empty()) return {};
  return a;
}

std::vector<Triple> CppTriples(std::string_view path, std::string_view text,
                               Rng& rng, Markers& mk) {
  std::vector<Triple> out;
  if (text.empty() || text.back() != '\n') return out;
  CppAnchors a = Scan(text);
  std::string nl(Newline(text));
  auto triple = [&](std::string_view scenario) {
    return NewTriple(scenario, path, text);
  };
  auto function = [&](const std::string& m) {
    return nl + "static int " + m + "(void) { return 1; }" + nl;
  };
  auto statement = [&](const std::string& m) {
    return " int " + m + " = 0; (void)" + m + ";";
  };
  if (a.decl_ends.size() >= 2) {
    auto [i, j] = rng.TwoBelow(a.decl_ends.size());
    Triple t = triple("insert-decls");
    std::string o = mk.Ours(), th = mk.Theirs();
    t.ours = {Insert(text, a.decl_ends[i], function(o)), {o}};
    t.theirs = {Insert(text, a.decl_ends[j], function(th)), {th}};
    out.push_back(std::move(t));
  }
  if (a.body_opens.size() >= 2) {
    auto [i, j] = rng.TwoBelow(a.body_opens.size());
    Triple t = triple("edit-bodies");
    std::string o = mk.Ours(), th = mk.Theirs();
    t.ours = {Insert(text, a.body_opens[i], statement(o)), {o}};
    t.theirs = {Insert(text, a.body_opens[j], statement(th)), {th}};
    out.push_back(std::move(t));
  }
  if (!a.include_ends.empty()) {
    std::vector<std::string> fresh;
    for (std::string_view h : {"stddef.h", "limits.h", "stdint.h", "errno.h",
                               "stdarg.h", "float.h"}) {
      bool present = false;
      for (const std::string& i : a.included) present = present || i == h;
      if (!present) fresh.emplace_back(h);
    }
    if (fresh.size() >= 2) {
      auto [i, j] = rng.TwoBelow(fresh.size());
      Triple t = triple("add-imports");
      std::string o = mk.Ours(), th = mk.Theirs();
      auto include = [&](const std::string& h, const std::string& m) {
        return "#include <" + h + "> /* " + m + " */" + nl;
      };
      t.ours = {Insert(text, a.include_ends.back(), include(fresh[i], o)), {o}};
      t.theirs = {Insert(text, a.include_ends.front(), include(fresh[j], th)),
                  {th}};
      out.push_back(std::move(t));
    }
  }
  if (!a.body_opens.empty()) {
    size_t at = a.body_opens[rng.Below(a.body_opens.size())];
    Triple t = triple("same-decl");
    std::string o = mk.Ours(), th = mk.Theirs();
    t.ours = {Insert(text, at, statement(o)), {o}};
    t.theirs = {Insert(text, at, statement(th)), {th}};
    out.push_back(std::move(t));
  }
  return out;
}

// The checkout this program was started in (the folder above build/), for
// the project's own sources and their include root.
std::string_view ProjectRoot() {
  static const std::string root = [] {
    std::error_code ec;
    std::filesystem::path p = std::filesystem::current_path(ec);
    for (; !p.empty(); p = p.parent_path()) {
      if (std::filesystem::exists(p / "contracts/merge/merge.h", ec)) {
        return p.string();
      }
      if (p == p.parent_path()) break;
    }
    return std::string("/nonexistent");
  }();
  return root;
}

// Compiles each file on its own, four at a time: .c as C, .h as C++ or C,
// the rest as C++; syntax only, never linked or run.
Oracle CppOracle() {
  std::string program =
      "import os, signal, subprocess, sys\n"
      "from concurrent.futures import ThreadPoolExecutor\n"
      "root = sys.argv[1]\n"
      "def run(cmd, path):\n"
      "    # The driver runs the compiler as its child: a file past the time\n"
      "    # limit has the whole group killed, not the driver alone.\n"
      "    p = subprocess.Popen(cmd + [path], stdout=subprocess.DEVNULL,\n"
      "        stderr=subprocess.DEVNULL, start_new_session=True)\n"
      "    try:\n"
      "        return p.wait(timeout=120) == 0\n"
      "    except subprocess.TimeoutExpired:\n"
      "        os.killpg(p.pid, signal.SIGKILL)\n"
      "        p.wait()\n"
      "        return False\n"
      "def check(path):\n"
      "    cxx = ['g++', '-fsyntax-only', '-w', '-std=gnu++20', '-iquote', "
      "root, '-x', 'c++']\n"
      "    cc = ['gcc', '-fsyntax-only', '-w', '-std=gnu11', '-x', 'c']\n"
      "    try:\n"
      "        if path.endswith('.c'):\n"
      "            return run(cc, path)\n"
      "        if path.endswith('.h'):\n"
      "            return run(cxx, path) or run(cc, path)\n"
      "        return run(cxx, path)\n"
      "    except Exception:\n"
      "        return False\n"
      "paths = [l.rstrip('\\n') for l in sys.stdin]\n"
      "with ThreadPoolExecutor(4) as pool:\n"
      "    for ok in pool.map(check, paths):\n"
      "        print('ok' if ok else 'bad', flush=True)\n";
  return {{"/usr/bin/python3", "-c", program, std::string(ProjectRoot())},
          "gcc, g++, python3"};
}

// The corpus folders: the project's sources without its build folders.
std::vector<std::string_view> CppRoots() {
  static const std::vector<std::string> own = [] {
    std::vector<std::string> out;
    for (const char* d : {"bench", "cli", "client", "contracts", "core", "fuzz",
                          "platform", "rpc", "testing"}) {
      out.push_back(std::string(ProjectRoot()) + "/" + d);
    }
    return out;
  }();
  std::vector<std::string_view> roots = {
      "/usr/include", "/var/cache/vn-corpus/linux-source-6.1/tools",
      "/var/cache/vn-corpus/linux-source-6.1/scripts",
      "/var/cache/vn-corpus/linux-source-6.1/samples"};
  roots.insert(roots.end(), own.begin(), own.end());
  return roots;
}

}  // namespace

extern const Profile kCppProfile = {
    "cpp",
    merge::FileKind::kCpp,
    CppRoots(),
    "libc6-dev, libboost-dev, linux-source-6.1 (unpacked by scripts/setup)",
    CppTriples,
    CppOracle,
};

}  // namespace vn::mergecorpus
