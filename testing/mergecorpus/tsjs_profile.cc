// TypeScript and JavaScript: the npm packages scripts/setup installs into
// testing/mergecorpus/npm (typescript's lib/*.d.ts, lodash-es, react-dom,
// @types/node) and the .js files under /usr/lib/node_modules. The edits add
// functions after top-level statements, statements inside two function
// bodies, imports on both sides, and change one body on both sides; the
// typescript package's own parser judges the files.
#include <string>
#include <vector>

#include "testing/mergecorpus/edit.h"
#include "testing/mergecorpus/profiles.h"

namespace vn::mergecorpus {
namespace {

// A string literal, so that it can be joined both to the folders of the profile and into the
// JavaScript source of the oracle.
#define VN_MERGECORPUS_NPM VN_MERGECORPUS_FIXTURES "/../npm/node_modules"

// Offsets into the scanned text. ok is set only when the scan reaches the end with every brace
// closed; each early return leaves it false, and the caller then makes no triples.
struct TSAnchors {
  std::vector<size_t> stmt_ends;   // line ends after a top-level statement
  std::vector<size_t> body_opens;  // just past a function body's "{"
  std::vector<size_t> import_ends;
  bool ok = false;
};

// A scanner of its own: braces outside comments, strings, templates and
// regular expressions (a "/" after an operator or an opening bracket).
TSAnchors Scan(std::string_view t) {
  TSAnchors a;
  std::vector<char> stack;  // '{' for a brace, '$' for a substitution
  char prev = '\n';         // the last byte of code seen
  bool line_code = false;
  size_t line_start = 0;
  // A template substitution weighs 100, so code inside one never looks like top level or a member,
  // however few braces surround it: a brace, a substitution and a brace give 102.
  auto depth = [&] {
    size_t d = 0;
    for (char c : stack) d += c == '{' ? 1 : 100;
    return d;
  };
  for (size_t i = 0; i < t.size(); ++i) {
    char c = t[i];
    if (c == '\n') {
      line_start = i + 1;
      line_code = false;
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\r') continue;
    if (c == '/' && i + 1 < t.size() && t[i + 1] == '/') {
      size_t e = t.find('\n', i);
      // Stops one byte early so that the loop's increment lands on the newline, which resets the
      // line state.
      i = (e == std::string_view::npos ? t.size() : e) - 1;
      continue;
    }
    if (c == '/' && i + 1 < t.size() && t[i + 1] == '*') {
      size_t e = t.find("*/", i + 2);
      if (e == std::string_view::npos) return {};
      // line_code is not set by a comment, so a statement behind a block comment still counts as
      // the first code on its line.
      i = e + 1;
      continue;
    }
    bool starts_line = !line_code;
    line_code = true;
    if (c == '"' || c == '\'') {
      size_t j = i + 1;
      while (j < t.size() && t[j] != c && t[j] != '\n') j += t[j] == '\\' ? 2 : 1;
      if (j >= t.size() || t[j] != c) return {};
      i = j;
      // Stands for an operand: a "/" after a literal is a division and not the start of a regular
      // expression.
      prev = 'a';
      continue;
    }
    // Reads template text from a backtick, or from the "}" that ends a substitution, up to the
    // next backtick or "${". In `a${b}c` the first stretch is "a", then b is scanned as code, and
    // the "}" resumes the text at "c". The "$" on the stack tells that brace from an ordinary one.
    if (c == '`' || (c == '}' && !stack.empty() && stack.back() == '$')) {
      if (c == '}') stack.pop_back();
      size_t j = i + 1;
      while (j < t.size() && t[j] != '`' &&
             !(t[j] == '$' && j + 1 < t.size() && t[j + 1] == '{')) {
        j += t[j] == '\\' ? 2 : 1;
      }
      if (j >= t.size()) return {};
      if (t[j] == '$') {
        stack.push_back('$');
        i = j + 1;
        prev = '{';
      } else {
        i = j;
        prev = 'a';
      }
      continue;
    }
    if (c == '/' && std::string_view("(,=:[!&|?{};+-*%<>~^").find(prev) !=
                        std::string_view::npos) {
      size_t j = i + 1;
      // A "/" inside a character class does not end the expression, as in /[/]/.
      bool cls = false;
      while (j < t.size() && t[j] != '\n' && (cls || t[j] != '/')) {
        if (t[j] == '[') cls = true;
        if (t[j] == ']') cls = false;
        j += t[j] == '\\' ? 2 : 1;
      }
      if (j >= t.size() || t[j] != '/') return {};
      i = j;
      prev = 'a';
      continue;
    }
    // find gives npos, the largest value, when " from " is absent, so the comparison also turns
    // down an import without it. Nothing is skipped here: the line is scanned on as code, and a
    // closing ";" may make its end a statement anchor as well.
    if (depth() == 0 && starts_line && t.substr(i).starts_with("import ") &&
        t.find(" from ", i) < t.find('\n', i)) {
      size_t e = LineEnd(t, i);
      if (t.substr(i, e - i).find(';') != std::string_view::npos) {
        a.import_ends.push_back(e);
      }
    }
    if (c == '{') {
      // Steps back over blanks on the same line to see whether a ")" stands before the brace. The
      // depth is taken before the push, so a top-level function has 0 and a method of a top-level
      // class 1; deeper blocks are left out. A return type between ")" and "{" also rules the
      // brace out.
      size_t k = i;
      while (k > line_start && (t[k - 1] == ' ' || t[k - 1] == '\t')) --k;
      if (depth() <= 1 && k > 0 && t[k - 1] == ')' && LineEnd(t, i) ==
          i + 1 + t.substr(i + 1).find('\n') + 1) {
        a.body_opens.push_back(i + 1);
      }
      stack.push_back('{');
      prev = '{';
      continue;
    }
    if (c == '}') {
      // More closing than opening braces means the scan lost its place, and no offset found so far
      // can be relied on.
      if (stack.empty()) return {};
      stack.pop_back();
    }
    if ((c == '}' || c == ';') && depth() == 0) {
      size_t e = LineEnd(t, i);
      std::string_view rest = t.substr(i + 1, e - i - 1);
      // Looks at the next code byte after the line, because a line that ends in "}" may not end
      // the statement: with ".call()" below, a function put in between would break the expression.
      // Where nothing follows there is no anchor, so nothing is added behind the last statement.
      size_t n = t.find_first_not_of(" \t\r\n", e);
      bool tail_blank = rest.find_first_not_of(" \t\r\n") == std::string_view::npos;
      if (tail_blank && n != std::string_view::npos &&
          std::string_view(".,)?:;]").find(t[n]) == std::string_view::npos) {
        a.stmt_ends.push_back(e);
      }
    }
    prev = c;
  }
  if (!stack.empty()) return {};
  a.ok = true;
  return a;
}

std::vector<Triple> TSJSTriples(std::string_view path, std::string_view text,
                                Rng& rng, Markers& mk) {
  std::vector<Triple> out;
  if (text.empty() || text.back() != '\n') return out;
  TSAnchors a = Scan(text);
  if (!a.ok) return out;
  // Declaration files may not hold function bodies, so they get "declare function" lines and none
  // of the edits that put statements into a body.
  bool ambient = path.ends_with(".d.ts") || path.ends_with(".d.mts") ||
                 path.ends_with(".d.cts");
  std::string nl(Newline(text));
  auto triple = [&](std::string_view scenario) {
    return NewTriple(scenario, path, text);
  };
  auto decl = [&](const std::string& m) {
    return ambient ? nl + "declare function " + m + "(): void;" + nl
                   : nl + "function " + m + "() {" + nl + "  return \"" + m + "\";" + nl +
                         "}" + nl;
  };
  // Goes on the line of the opening brace, without a line end: "function f() {" becomes "function
  // f() { var vnCorpusOurs3 = 0;". The edit thus changes an existing line instead of adding one.
  auto statement = [&](const std::string& m) {
    return " var " + m + " = 0;";
  };
  if (a.stmt_ends.size() >= 2) {
    auto [i, j] = rng.TwoBelow(a.stmt_ends.size());
    Triple t = triple("insert-decls");
    std::string o = mk.Ours(), th = mk.Theirs();
    t.ours = {Insert(text, a.stmt_ends[i], decl(o)), {o}};
    t.theirs = {Insert(text, a.stmt_ends[j], decl(th)), {th}};
    out.push_back(std::move(t));
  }
  if (!ambient && a.body_opens.size() >= 2) {
    auto [i, j] = rng.TwoBelow(a.body_opens.size());
    Triple t = triple("edit-bodies");
    std::string o = mk.Ours(), th = mk.Theirs();
    t.ours = {Insert(text, a.body_opens[i], statement(o)), {o}};
    t.theirs = {Insert(text, a.body_opens[j], statement(th)), {th}};
    out.push_back(std::move(t));
  }
  // Ours goes after the last import and theirs after the first. With a single import the two are
  // the same offset, and both sides insert at one place.
  if (!a.import_ends.empty()) {
    Triple t = triple("add-imports");
    std::string o = mk.Ours(), th = mk.Theirs();
    auto import = [&](const std::string& m) {
      return "import { " + m + " } from \"vn-corpus-" + m + "\";" + nl;
    };
    t.ours = {Insert(text, a.import_ends.back(), import(o)), {o}};
    t.theirs = {Insert(text, a.import_ends.front(), import(th)), {th}};
    out.push_back(std::move(t));
  }
  // One draw serves both sides, so each changes the same line in its own way.
  if (!ambient && !a.body_opens.empty()) {
    size_t at = a.body_opens[rng.Below(a.body_opens.size())];
    Triple t = triple("same-decl");
    std::string o = mk.Ours(), th = mk.Theirs();
    t.ours = {Insert(text, at, statement(o)), {o}};
    t.theirs = {Insert(text, at, statement(th)), {th}};
    out.push_back(std::move(t));
  }
  return out;
}

// The typescript package's parser over each file named on standard input:
// a file with a syntax diagnostic is "bad". JSX is on for .tsx and .jsx.
Oracle TSJSOracle() {
  // Writes one verdict for each non-empty path, in the order read, so the answers can be matched
  // to the files by position. A file that cannot be read, or on which the parser throws, still
  // gets its line, "bad". Only syntax is judged: createSourceFile does not resolve imports or
  // check types, so the made-up module names do no harm.
  std::string program =
      "const ts = require(" "'" VN_MERGECORPUS_NPM "/typescript');\n"
      "const fs = require('fs');\n"
      "const lines = fs.readFileSync(0, 'utf8').split('\\n');\n"
      "const out = [];\n"
      "for (const p of lines) {\n"
      "  if (!p) continue;\n"
      "  let ok = false;\n"
      "  try {\n"
      "    const kind = /\\.(tsx)$/i.test(p) ? ts.ScriptKind.TSX\n"
      "      : /\\.(jsx)$/i.test(p) ? ts.ScriptKind.JSX\n"
      "      : /\\.(m|c)?js$/i.test(p) ? ts.ScriptKind.JS : ts.ScriptKind.TS;\n"
      "    const sf = ts.createSourceFile(p, fs.readFileSync(p, 'utf8'),\n"
      "      ts.ScriptTarget.Latest, false, kind);\n"
      "    ok = sf.parseDiagnostics.length === 0;\n"
      "  } catch (e) { ok = false; }\n"
      "  out.push(ok ? 'ok' : 'bad');\n"
      "}\n"
      "process.stdout.write(out.map((s) => s + '\\n').join(''));\n";
  return {{"/usr/bin/node", "-e", program},
          "nodejs and the npm corpus of scripts/setup"};
}

}  // namespace

// A const at namespace scope has internal linkage by default; extern makes the profile visible to
// other source files.
extern const Profile kTSJSProfile = {
    "tsjs",
    merge::FileKind::kTSJS,
    {VN_MERGECORPUS_NPM "/typescript/lib", VN_MERGECORPUS_NPM "/lodash-es",
     VN_MERGECORPUS_NPM "/react-dom", VN_MERGECORPUS_NPM "/@types/node",
     "/usr/lib/node_modules"},
    "npm packages typescript, lodash-es, react-dom, @types/node (installed "
    "by scripts/setup), nodejs",
    TSJSTriples,
    TSJSOracle,
};

}  // namespace vn::mergecorpus
