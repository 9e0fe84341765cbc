// Shell scripts: bash-completion's completions, debconf's and git's shell
// libraries, the init scripts of /etc/init.d and the .sh files of installed
// packages. Files without a shell extension are merged under their name with
// ".sh" added. The edits add functions after others and statements before a
// function's closing brace, and source lines after the last one; `bash -n`
// and shellcheck (errors only) are the oracle.
#include <fstream>

#include "testing/mergecorpus/edit.h"
#include "testing/mergecorpus/profiles.h"
#include "testing/mergecorpus/script_edits.h"

namespace vn::mergecorpus {
namespace {

bool IsName(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9') || c == '_' || c == '-' || c == ':';
}

// A function whose header starts a line ("name() {" or "function name {")
// and whose body closes with a "}" at the start of a later line.
ScriptShape Scan(std::string_view text) {
  ScriptShape s;
  auto lines = LinesOf(text);
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view l =
        text.substr(lines[i].first, lines[i].second - lines[i].first);
    if (l.starts_with(". ") || l.starts_with("source ")) {
      s.imports = lines[i].second;
      continue;
    }
    std::string_view h = l;
    if (h.starts_with("function ")) h.remove_prefix(9);
    size_t n = 0;
    while (n < h.size() && IsName(h[n])) ++n;
    if (n == 0 || h.substr(n).find('{') == std::string_view::npos ||
        (h.substr(n, 2) != "()" && !l.starts_with("function "))) {
      continue;
    }
    for (size_t j = i + 1; j < lines.size(); ++j) {
      std::string_view c =
          text.substr(lines[j].first, lines[j].second - lines[j].first);
      if (c.starts_with("}")) {
        if (j > i + 1 && c.size() <= 3) {
          s.decls.push_back({lines[i].first, lines[j].second, lines[j].first,
                             "  "});
        }
        i = j;
        break;
      }
      if (!c.empty() && IsName(c[0])) break;  // not a column-0 layout
    }
  }
  return s;
}

std::string Decl(const std::string& m, const std::string& /*indent*/) {
  return m + "() {\n  echo " + m + "\n}\n";
}
std::string Statement(const std::string& m, const std::string& indent) {
  return indent + ": " + m + "\n";
}
std::string Import(const std::string& m) { return ". /usr/lib/" + m + "\n"; }

bool ShellFile(std::string_view path) {
  if (merge::ClassifyMergePath(path) == merge::FileKind::kBash) return true;
  if (merge::ClassifyMergePath(path).has_value()) return false;
  std::ifstream in{std::string(path)};
  std::string first;
  std::getline(in, first);
  bool completion = path.find("/bash-completion/completions/") !=
                    std::string_view::npos;
  return completion || first.starts_with("#!/bin/sh") ||
         first.starts_with("#! /bin/sh") || first.starts_with("#!/bin/bash") ||
         first.starts_with("#!/usr/bin/env bash");
}

std::vector<Triple> ShellTriples(std::string_view path, std::string_view text,
                                 Rng& rng, Markers& mk) {
  std::vector<Triple> out = ScriptTriples(path, text, Scan(text),
                                          {Decl, Statement, Import}, rng, mk);
  for (Triple& t : out) {
    if (merge::ClassifyMergePath(t.path) != merge::FileKind::kBash) {
      t.path += ".sh";
    }
  }
  return out;
}

Oracle ShellOracle() {
  return PythonOracle(
      "import subprocess\n"
      "def check(path):\n"
      "    for argv in (['bash', '-n', path],\n"
      "                 ['shellcheck', '-S', 'error', '-s', 'bash', path]):\n"
      "        r = subprocess.run(argv, stdout=subprocess.DEVNULL,\n"
      "                           stderr=subprocess.DEVNULL)\n"
      "        if r.returncode != 0:\n"
      "            raise ValueError(argv[0])\n",
      "bash, shellcheck");
}

}  // namespace

extern const Profile kShellProfile = {
    "shell",
    merge::FileKind::kBash,
    {"/usr/share/bash-completion/completions", "/usr/share/debconf",
     "/etc/init.d", "/usr/lib/git-core", "/usr/share/go-1.19/src",
     "/usr/lib/bats-core"},
    "bash-completion, debconf, git, shellcheck",
    ShellTriples,
    ShellOracle,
    ShellFile,
};

}  // namespace vn::mergecorpus
