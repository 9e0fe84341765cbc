// The imports of one line, per language, for the line reader.
#include <re2/re2.h>

#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

#include "contracts/codesearch/references_internal.h"
#include "core/encoding/utf8.h"

namespace vn::codesearch::internal {
namespace {

// The patterns that begin with ^ match only if the text has already lost its leading blanks.
// ts_require has no anchor, so it finds a call anywhere in the line, as in const a = require('b').
struct ImportPatterns {
  // The first group is lazy and ends at the first from that a quoted string follows: import type {
  // A } from "./x" gives { A } and ./x.
  RE2 ts_from{
      R"(^(?:import|export)\s+(?:type\s+)?(.+?)\s+from\s+["']([^"']+)["'])"};
  RE2 ts_bare{R"(^import\s+["']([^"']+)["'])"};
  RE2 ts_require{R"(require\(\s*["']([^"']+)["']\s*\))"};
  RE2 py_from{R"(^from\s+([A-Za-z0-9_.]+)\s+import\s+(.+)$)"};
  RE2 py_import{R"(^import\s+(.+)$)"};
  RE2 rust_use{R"(^(?:pub(?:\s*\([^)]*\))?\s+)?use\s+(.+?);)"};
  RE2 java{R"(^import\s+(?:static\s+)?([A-Za-z0-9_.*]+)\s*;)"};
  // The first group is the optional alias and stays empty for a plain using A.B; line.
  RE2 csharp{
      R"(^using\s+(?:static\s+)?(?:([A-Za-z_][A-Za-z0-9_]*)\s*=\s*)?([A-Za-z0-9_.]+)\s*;)"};
  RE2 proto{R"(^import\s+(?:(?:public|weak)\s+)?["']([^"']+)["']\s*;)"};
  RE2 include{R"(^#\s*include\s*[<"]([^>"]+)[>"])"};
  RE2 ident{R"([A-Za-z_][A-Za-z0-9_]*)"};
};

// The patterns are compiled on the first call and never deleted, because compiling them again for
// each line would be slow and nothing then has to be destroyed at exit.
const ImportPatterns& Patterns() {
  static const auto* p = new ImportPatterns;
  return *p;
}

re2::StringPiece AV(std::string_view s) {
  return re2::StringPiece(s.data(), s.size());
}
std::string_view SV(re2::StringPiece s) {
  return std::string_view(s.data(), s.size());
}

// Words of a text split at white space.
std::vector<std::string_view> Fields(std::string_view s) {
  // The words are views into the buffer behind s, which has to outlive them.
  std::vector<std::string_view> out;
  while (true) {
    s = encoding::TrimSpace(s);
    if (s.empty()) return out;
    size_t i = 0;
    while (i < s.size()) {
      encoding::DecodedRune d = encoding::DecodeRune(s.substr(i));
      if (encoding::IsSpace(d.rune)) break;
      i += d.size;
    }
    out.push_back(s.substr(0, i));
    s.remove_prefix(i);
  }
}

// For std::io::Read this is Read; a text without :: comes back whole.
std::string_view AfterLastColons(std::string_view s) {
  size_t i = s.rfind("::");
  return i == std::string_view::npos ? s : s.substr(i + 2);
}

// Collects the names in braces first, then the default and namespace names, each once. React, {
// useState as s } gives useState, s and React, so an aliased import is found under both its names.
std::vector<std::string> ParseTSImportClause(std::string_view clause) {
  std::vector<std::string> names;
  auto add = [&](std::string_view n) {
    n = encoding::TrimSpace(n);
    // These words are syntax, not names: { default as X } gives only X.
    if (n.empty() || n == "*" || n == "type" || n == "as" || n == "default") {
      return;
    }
    if (std::find(names.begin(), names.end(), n) == names.end()) {
      names.emplace_back(n);
    }
  };
  std::string rest(clause);
  size_t open = clause.find('{');
  size_t close = open == std::string_view::npos ? open : clause.find('}', open);
  if (open != std::string_view::npos && close != std::string_view::npos) {
    for (std::string_view item :
         Split(clause.substr(open + 1, close - open - 1), ',')) {
      item = encoding::TrimSpace(item);
      if (item.starts_with("type ")) item = encoding::TrimSpace(item.substr(5));
      if (item.empty()) continue;
      std::vector<std::string_view> w = Fields(item);
      if (w.size() >= 3 && w[1] == "as") {
        add(w[0]);
        add(w[2]);
      } else if (!w.empty()) {
        add(w[0]);
      }
    }
    // The braces are cut out and a blank put in their place, so the text on the two sides doesn't
    // run together. A comma left over, as in React, makes an empty item that the loop below skips.
    // rest owns its text because Split returns views into it.
    rest = std::string(
        encoding::TrimSpace(std::string(clause.substr(0, open)) + " " +
                            std::string(clause.substr(close + 1))));
  }
  for (std::string_view item : Split(rest, ',')) {
    item = encoding::TrimSpace(item);
    if (item.empty()) continue;
    std::vector<std::string_view> w = Fields(item);
    // The namespace form * as ns gives ns. Otherwise only an item of a single word counts as a
    // name.
    if (w.size() >= 3 && w[0] == "*" && w[1] == "as") {
      add(w[2]);
    } else if (w.size() == 1) {
      add(w[0]);
    }
  }
  return names;
}

// Every import emitted is a copy of proto, which brings the path, line, column and snippet, with
// its own name and target. std::{io, fmt as f} gives io for std::io, then fmt and f, both for
// std::fmt.
void ParseRustUse(std::string_view tree, const Import& proto,
                  std::vector<Import>& out) {
  auto emit = [&](std::string_view name, std::string target) {
    Import imp = proto;
    imp.name = std::string(name);
    imp.target = std::move(target);
    out.push_back(std::move(imp));
  };
  size_t open = tree.find('{');
  size_t close = tree.rfind('}');
  if (open != std::string_view::npos && close != std::string_view::npos &&
      close > open) {
    std::string_view prefix = encoding::TrimSpace(tree.substr(0, open));
    if (prefix.ends_with("::")) prefix.remove_suffix(2);
    for (std::string_view item :
         Split(tree.substr(open + 1, close - open - 1), ',')) {
      item = encoding::TrimSpace(item);
      if (item.empty() || item == "*") continue;
      // In std::io::{self, Read} the word self stands for the prefix, so it is listed as io with
      // the target std::io.
      if (item == "self") {
        if (!prefix.empty()) {
          emit(AfterLastColons(prefix), std::string(prefix));
        }
        continue;
      }
      // The item is trimmed and not empty, so there is at least one word and w[0] exists.
      std::vector<std::string_view> w = Fields(item);
      std::string target = std::string(prefix) + "::" + std::string(w[0]);
      if (w.size() >= 3 && w[1] == "as") {
        emit(AfterLastColons(w[0]), target);
        emit(w[2], target);
      } else {
        emit(AfterLastColons(w[0]), target);
      }
    }
    return;
  }
  std::vector<std::string_view> w = Fields(tree);
  if (w.size() >= 3 && w[1] == "as") {
    emit(AfterLastColons(w[0]), std::string(w[0]));
    emit(w[2], std::string(w[0]));
    return;
  }
  std::string_view last = AfterLastColons(tree);
  // A glob such as std::io::* names nothing that could be listed, so it adds no import.
  if (last == "*" || !RE2::PartialMatch(AV(last), Patterns().ident)) return;
  emit(last, std::string(tree));
}

}  // namespace

// The lookup is exact: ext needs its leading dot and lower case.
bool IsTSExt(std::string_view ext) {
  static const auto* s = new std::unordered_set<std::string_view>{
      ".js", ".ts", ".mjs", ".mts", ".tsx", ".cjs", ".cts", ".jsx"};
  return s->contains(ext);
}

// Empty pieces are kept, so n separators give n + 1 pieces and an empty text gives one empty
// piece; callers have to skip those. The pieces are views into s.
std::vector<std::string_view> Split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    size_t i = s.find(sep, start);
    if (i == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, i - start));
    start = i + 1;
  }
}

// Goes by the first words only, so t must start without blanks. A line such as const a =
// require('b') isn't pure, though ExtractLineImports does list its import.
bool IsPureImportLine(std::string_view ext, std::string_view t) {
  if (IsTSExt(ext)) {
    return t.starts_with("import ") ||
           (t.starts_with("export ") && t.find(" from ") != std::string::npos);
  }
  if (ext == ".py") return t.starts_with("import ") || t.starts_with("from ");
  if (ext == ".rs") {
    return t.starts_with("use ") ||
           (t.starts_with("pub ") && t.find(" use ") != std::string::npos);
  }
  if (ext == ".java" || ext == ".cs") {
    return t.starts_with("import ") || t.starts_with("using ");
  }
  if (ext == ".proto") return t.starts_with("import ");
  return t.starts_with("#include") || t.starts_with("# include");
}

// The patterns run on t, while the column and snippet are taken from raw, which still has the
// indentation. All imports of a line share both.
std::vector<Import> ExtractLineImports(std::string_view ext,
                                       std::string_view path, int line_no,
                                       std::string_view raw,
                                       std::string_view t) {
  const ImportPatterns& p = Patterns();
  std::vector<Import> out;
  Import proto;
  proto.path = std::string(path);
  proto.line = line_no;
  proto.column = LeadingRuneColumn(raw);
  proto.snippet = TrimSnippet(raw);
  auto one = [&](std::string_view name, std::string_view target) {
    Import imp = proto;
    imp.name = std::string(name);
    imp.target = std::string(target);
    out.push_back(std::move(imp));
  };
  // The groups point into t, and the results stay valid after it is gone because one() copies what
  // it is given.
  re2::StringPiece g1, g2;
  if (IsTSExt(ext)) {
    if (RE2::PartialMatch(AV(t), p.ts_from, &g1, &g2)) {
      std::vector<std::string> names =
          ParseTSImportClause(encoding::TrimSpace(SV(g1)));
      // A clause can bring in no name, as in export * from './lib/util.js'; the import is then
      // listed under the base name of its target, util.
      if (names.empty()) {
        std::string base = ImportTargetBaseName(SV(g2));
        if (!base.empty()) one(base, SV(g2));
      }
      for (const std::string& n : names) one(n, SV(g2));
    } else if (RE2::PartialMatch(AV(t), p.ts_bare, &g1) ||
               RE2::PartialMatch(AV(t), p.ts_require, &g1)) {
      one(ImportTargetBaseName(SV(g1)), SV(g1));
    }
  } else if (ext == ".py") {
    if (RE2::PartialMatch(AV(t), p.py_from, &g1, &g2)) {
      std::string_view list = encoding::TrimSpace(SV(g2));
      // The list may stand in parentheses. When a line ends with the opening one, as in from a
      // import (, nothing is left and the line gives no import.
      while (!list.empty() && (list.front() == '(' || list.front() == ')')) {
        list.remove_prefix(1);
      }
      while (!list.empty() && (list.back() == '(' || list.back() == ')')) {
        list.remove_suffix(1);
      }
      for (std::string_view item : Split(list, ',')) {
        item = encoding::TrimSpace(item);
        if (item.empty() || item == "*") continue;
        std::vector<std::string_view> w = Fields(item);
        one(w[0], SV(g1));
        // from a import b as c is listed twice, as b and as c, both with the target a.
        if (w.size() >= 3 && w[1] == "as") one(w[2], SV(g1));
      }
    } else if (RE2::PartialMatch(AV(t), p.py_import, &g1)) {
      for (std::string_view item : Split(SV(g1), ',')) {
        item = encoding::TrimSpace(item);
        if (item.empty()) continue;
        std::vector<std::string_view> w = Fields(item);
        // Here the alias replaces the name: import numpy as np gives only np, with the target
        // numpy.
        if (w.size() >= 3 && w[1] == "as") {
          one(w[2], w[0]);
        } else {
          one(ImportTargetBaseName(w[0]), w[0]);
        }
      }
    }
  } else if (ext == ".rs") {
    if (RE2::PartialMatch(AV(t), p.rust_use, &g1)) {
      ParseRustUse(encoding::TrimSpace(SV(g1)), proto, out);
    }
  } else if (ext == ".java") {
    if (RE2::PartialMatch(AV(t), p.java, &g1)) {
      std::string_view target = SV(g1);
      std::string_view base = target;
      // The star is dropped only to derive the name; the target keeps it, as in java.util.*.
      if (base.ends_with(".*")) base.remove_suffix(2);
      one(ImportTargetBaseName(base), target);
    }
  } else if (ext == ".cs") {
    if (RE2::PartialMatch(AV(t), p.csharp, &g1, &g2)) {
      // An alias wins over the derived name: using J = A.B; gives J with the target A.B.
      one(g1.empty() ? ImportTargetBaseName(SV(g2)) : std::string(SV(g1)),
          SV(g2));
    }
  } else if (ext == ".proto") {
    if (RE2::PartialMatch(AV(t), p.proto, &g1)) {
      one(ImportTargetBaseName(SV(g1)), SV(g1));
    }
  } else if (RE2::PartialMatch(AV(t), p.include, &g1)) {
    one(ImportTargetBaseName(SV(g1)), SV(g1));
  }
  return out;
}

}  // namespace vn::codesearch::internal
