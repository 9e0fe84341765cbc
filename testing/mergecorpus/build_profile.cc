// The build and module files: CMake files (cmake -P reads a copy that
// returns before its first command, so only the syntax and the nesting of
// blocks are judged), Makefiles (GNU make reads the file and prints its
// database without building anything), pip requirements made from the
// Requires-Dist lines of installed Python packages (packaging parses each
// requirement) and go.sum files (each line's fields and the decoded size
// of its hash are checked). A small scanner of each format finds the
// top-level units the edits anchor on.
#include <algorithm>
#include <cctype>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "testing/mergecorpus/edit.h"
#include "testing/mergecorpus/profiles.h"

namespace vn::mergecorpus {
namespace {

// One top-level unit of a file: [start, end) are whole lines; body is where
// a line may be inserted inside it (npos: nowhere).
struct Unit {
  // The units a scanner returns stand in file order and do not overlap, since each scan resumes at
  // or after the end of the unit before it.
  size_t start = 0;
  // Just past the unit's last newline, so that text inserted here begins on a line of its own and
  // cannot split the unit.
  size_t end = 0;
  size_t body = std::string_view::npos;
  std::string indent;  // of a line at body
  // UnitTriples puts new imports after the last unit that has this set.
  bool import = false;
};

std::string LowerASCII(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char is needed: std::tolower has undefined behaviour for a negative char,
  // which a byte above 127 may be.
  for (char& c : out)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Expects line_start to be the first byte of a line; from the middle of one it would measure
// whatever blanks happen to follow. A line without leading blanks gives an empty string.
std::string IndentAt(std::string_view text, size_t line_start) {
  size_t i = line_start;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  return std::string(text.substr(line_start, i - line_start));
}

// --- CMake -----------------------------------------------------------------

struct CMakeCmd {
  // In lower case, because CMake command names ignore case and CMakeUnits compares them with
  // lower-case words.
  std::string name;
  size_t start, end;  // whole lines
};

// The commands of a CMake file, or nothing when it is not one the scanner
// understands.
std::optional<std::vector<CMakeCmd>> ScanCMake(std::string_view t) {
  // Grows in file order. Every early return below gives up on the whole file, so a caller never
  // gets a partial list.
  std::vector<CMakeCmd> out;
  size_t i = 0;
  // The level of a bracket argument opening at `at`, which is its count of "=" signs, or -1 when
  // none opens there. "[[" gives 0, "[==[" gives 2, and "[x" gives -1.
  auto bracket = [&](size_t at) -> int {
    if (at >= t.size() || t[at] != '[') return -1;
    size_t j = at + 1;
    while (j < t.size() && t[j] == '=') ++j;
    return j < t.size() && t[j] == '[' ? static_cast<int>(j - at - 1) : -1;
  };
  // Just past the closing bracket of the same level, or npos when it is missing. For level 2 it
  // looks for "]==]", so a "]]" inside the text does not end it.
  auto close = [&](size_t from, int level) -> size_t {
    std::string end = "]" + std::string(static_cast<size_t>(level), '=') + "]";
    size_t e = t.find(end, from);
    return e == std::string_view::npos ? e : e + end.size();
  };
  while (i < t.size()) {
    char c = t[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      ++i;
      continue;
    }
    if (c == '#') {
      int level = bracket(i + 1);
      if (level >= 0) {
        // With "#" at i, the first bracket is at i + 1, the second at i + 2 + level and the text
        // begins at i + 3 + level. For "#[=[" the level is 1 and the text begins at i + 4.
        i = close(i + 3 + level, level);
        if (i == std::string_view::npos) return std::nullopt;
      } else {
        i = LineEnd(t, i);
      }
      continue;
    }
    // The command's unit starts with its line, so its indentation belongs to it.
    size_t start = LineStart(t, i);
    size_t n = i;
    while (n < t.size() &&
           (std::isalnum(static_cast<unsigned char>(t[n])) || t[n] == '_'))
      ++n;
    // Anything that is neither a blank, a comment nor a word means that this is not plain CMake;
    // the file is given up rather than scanned from a guessed position.
    if (n == i) return std::nullopt;
    std::string name = LowerASCII(t.substr(i, n - i));
    while (n < t.size() && (t[n] == ' ' || t[n] == '\t')) ++n;
    if (n >= t.size() || t[n] != '(') return std::nullopt;
    int depth = 0;
    // Looks for the ")" that closes the command and leaves n on it. Quoted text, escapes, comments
    // and bracket arguments are stepped over first, because a parenthesis inside them must not
    // change the depth.
    for (; n < t.size(); ++n) {
      char d = t[n];
      if (d == '(') {
        ++depth;
      } else if (d == ')') {
        if (--depth == 0) break;
      } else if (d == '"') {
        for (++n; n < t.size() && t[n] != '"'; ++n) {
          // Steps over the escaped character, so that \" does not end the string.
          if (t[n] == '\\') ++n;
        }
      } else if (d == '\\') {
        ++n;
      } else if (d == '#') {
        int level = bracket(n + 1);
        // One less than the position to go on from, because the loop's own ++n adds it back. When
        // close finds nothing, npos - 1 is stored, which is why the next test compares n + 1 with
        // npos.
        n = level >= 0 ? close(n + 3 + level, level) - 1 : LineEnd(t, n) - 1;
        if (n + 1 == std::string_view::npos) return std::nullopt;
      } else if (int level = bracket(n); level >= 0) {
        // Here the bracket itself is at n, with no "#" before it, so the text begins at n + 2 +
        // level, one less than for a comment.
        n = close(n + 2 + level, level) - 1;
        if (n + 1 == std::string_view::npos) return std::nullopt;
      }
    }
    // The text ended before the parentheses closed, perhaps inside a string. An escape at the very
    // end can push n past the size, hence >= and not ==.
    if (n >= t.size()) return std::nullopt;
    size_t end = LineEnd(t, n);
    // One command a line: anything but a comment after it is not taken.
    std::string_view rest = t.substr(n + 1, end - n - 1);
    size_t first = rest.find_first_not_of(" \t\r\n");
    // A second command on the line would make whole-line units overlap, so "a() b()" is refused
    // while "a() # note" is taken.
    if (first != std::string_view::npos && rest[first] != '#') {
      return std::nullopt;
    }
    if (!out.empty() && out.back().end > start) return std::nullopt;
    out.push_back({name, start, end});
    i = end;
  }
  return out;
}

// Folds the flat command list into top-level units: a block from its opener to its closer is one
// unit, and any other command is a unit by itself. The result is empty when the scan fails or a
// block is never closed.
std::vector<Unit> CMakeUnits(std::string_view t) {
  std::vector<Unit> units;
  auto cmds = ScanCMake(t);
  if (!cmds) return units;
  auto opener = [](const std::string& n) {
    return n == "if" || n == "foreach" || n == "while" || n == "function" ||
           n == "macro" || n == "block";
  };
  for (size_t k = 0; k < cmds->size();) {
    const CMakeCmd& c = (*cmds)[k];
    Unit u{c.start, c.end};
    u.import = c.name == "include";
    if (opener(c.name)) {
      // Counts blocks of the opener's own kind alone, which is enough to find the matching end.
      // For if, if, endif, endif the depth goes 1, 2, 1, 0 and the last endif closes the unit.
      int depth = 1;
      size_t j = k + 1;
      for (; j < cmds->size(); ++j) {
        const std::string& n = (*cmds)[j].name;
        if (n == c.name) ++depth;
        if (n == "end" + c.name && --depth == 0) break;
      }
      // A block without its end makes the nesting of all that follows doubtful, so the units
      // already found are dropped too.
      if (j >= cmds->size()) return {};
      u.end = (*cmds)[j].end;
      // Right after the opener's last line, before the first command of the body.
      u.body = c.end;
      // j == k + 1 means that the block is empty and has no line to copy the indent from, so two
      // spaces are added to the opener's. Otherwise the first inner command gives the indent.
      u.indent = j == k + 1 ? IndentAt(t, c.start) + "  "
                            : IndentAt(t, (*cmds)[k + 1].start);
      // Goes past the closer, so commands inside a block do not become units. An include inside an
      // if therefore does not count as an import.
      k = j + 1;
    } else {
      ++k;
    }
    units.push_back(std::move(u));
  }
  return units;
}

// --- Makefiles -------------------------------------------------------------

bool MakeConditional(std::string_view tr) {
  // The character after the word is checked so that a longer name is not taken for a conditional:
  // "ifdef X" and "ifeq(" match, "ifdefs" does not.
  for (std::string_view w : {"ifeq", "ifneq", "ifdef", "ifndef"}) {
    if (tr.starts_with(w) && (tr.size() == w.size() || tr[w.size()] == ' ' ||
                              tr[w.size()] == '\t' || tr[w.size()] == '(')) {
      return true;
    }
  }
  return false;
}

std::string_view TrimView(std::string_view s) {
  size_t a = s.find_first_not_of(" \t\r\n");
  // Blank text must return here: with npos for both ends the substr below would throw.
  if (a == std::string_view::npos) return {};
  size_t b = s.find_last_not_of(" \t\r\n");
  return s.substr(a, b - a + 1);
}

// Whether a logical line is a rule header: a colon outside parentheses that
// is not part of an assignment.
bool MakeRuleHeader(std::string_view l) {
  // Depth hides the colon and "=" of a substitution reference. In "$(SRC:.c=.o): dep" both are at
  // depth 1 and are passed over, and the colon after the ")" makes it a header.
  int depth = 0;
  for (size_t i = 0; i < l.size(); ++i) {
    char c = l[i];
    if (c == '(' || c == '{') ++depth;
    if ((c == ')' || c == '}') && depth > 0) --depth;
    // An "=" met before any colon settles it as an assignment, so "X = a:b" is no header. A "#"
    // ends the search, since what follows is a comment.
    if (c == '#' || (c == '=' && depth == 0)) return false;
    if (c == ':' && depth == 0) {
      // "all: x" is a header and "CC := x" is not, because its colon is followed by "=". A colon
      // at the very start has no target before it and is refused.
      return i > 0 && (i + 1 >= l.size() || l[i + 1] != '=');
    }
  }
  return false;
}

// Cuts a makefile into top-level units: a conditional through its endif, a define through its
// endef, a rule with its recipe, or one logical line. Blank and comment lines between them belong
// to no unit. An empty result means that the structure was not understood, and UnitTriples then
// makes nothing.
std::vector<Unit> MakeUnits(std::string_view t) {
  std::vector<Unit> units;
  std::vector<std::pair<size_t, size_t>> lines;
  for (size_t p = 0; p < t.size();) {
    size_t e = LineEnd(t, p);
    lines.emplace_back(p, e);
    p = e;
  }
  // Line k without its line ending, so that a trailing backslash is the last character also in a
  // file with CRLF endings.
  auto text = [&](size_t k) {
    auto [a, b] = lines[k];
    std::string_view l = t.substr(a, b - a);
    while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) {
      l.remove_suffix(1);
    }
    return l;
  };
  for (size_t k = 0; k < lines.size();) {
    std::string_view l = text(k);
    std::string_view tr = TrimView(l);
    // A "#" behind a tab is not skipped as a comment, because a line that begins with a tab may
    // belong to a recipe.
    if (tr.empty() || (tr[0] == '#' && l[0] != '\t')) {
      ++k;
      continue;
    }
    // The rule branch below consumes recipe lines, so a tab line met here has no rule this scanner
    // knows of. The whole file is given up.
    if (l[0] == '\t') return {};
    Unit u{lines[k].first, lines[k].second};
    // The index of the first line after the unit; each branch moves it on, and the unit's end is
    // taken from the line before it.
    size_t next = k + 1;
    if (MakeConditional(tr)) {
      // The conditional is one unit however much it holds, so no edit is anchored between its
      // branches. The loop stops with next just past the endif that brings the depth back to 0.
      int depth = 1;
      for (; next < lines.size() && depth > 0; ++next) {
        std::string_view tn = TrimView(text(next));
        if (MakeConditional(tn)) ++depth;
        if (tn == "endif" || tn.starts_with("endif ") ||
            tn.starts_with("endif\t") || tn.starts_with("endif#")) {
          --depth;
        }
      }
      if (depth > 0) return {};
    } else if (tr.starts_with("define ") ||
               tr.find(" define ") != std::string_view::npos) {
      // The text of a define is not read as make syntax: rules or tab lines in it are passed over
      // until endef.
      while (next < lines.size() &&
             !TrimView(text(next)).starts_with("endef")) {
        ++next;
      }
      if (next >= lines.size()) return {};
      ++next;
    } else {
      // The header test needs the whole logical line, since the colon may stand on a continuation:
      // "a.o \" followed by "b.o: c.h" is a rule although its first line has no colon.
      std::string logical(tr);
      size_t j = k;
      // Continues while a line ends in a backslash and another follows, so a backslash on the last
      // line cannot run past the end.
      while (!text(j).empty() && text(j).back() == '\\' &&
             j + 1 < lines.size()) {
        logical += " " + std::string(TrimView(text(++j)));
      }
      next = j + 1;
      u.import = tr.starts_with("include ") || tr.starts_with("-include ");
      if (MakeRuleHeader(logical)) {
        // The end of the last recipe line seen so far. Blank and comment lines do not move it, so
        // those inside a recipe are kept when a tab line follows them and trailing ones stay
        // outside the unit.
        size_t end = next;
        for (size_t r = next; r < lines.size(); ++r) {
          std::string_view lr = text(r);
          if (!lr.empty() && lr[0] == '\t') {
            // A continued recipe line need not begin with a tab on its next line, so continuations
            // are taken here before the tab test can see them.
            while (!text(r).empty() && text(r).back() == '\\' &&
                   r + 1 < lines.size()) {
              ++r;
            }
            end = r + 1;
          } else if (TrimView(lr).empty() || TrimView(lr)[0] == '#') {
            continue;
          } else {
            break;
          }
        }
        next = end;
        // After the last recipe line, or after the header when there is no recipe. A new
        // tab-indented line here becomes the rule's last command.
        u.body = lines[next - 1].second;
        u.indent = "\t";
      }
    }
    u.end = lines[next - 1].second;
    units.push_back(std::move(u));
    k = next;
  }
  return units;
}

// --- The scenarios ---------------------------------------------------------

struct BuildTexts {
  // A whole declaration, inserted at the end of a unit. Like the other two texts it must end with
  // a newline, or the base line after it would be joined to it.
  std::string (*decl)(const std::string& marker);
  // A line for a unit's body; indent comes from that unit, since the texts do not know how deep
  // they are placed.
  std::string (*statement)(const std::string& marker,
                           const std::string& indent);
  std::string (*import)(const std::string& marker);
};

// Builds up to four triples from the units. Each side is made by inserting into the unchanged
// text, so all offsets stay valid and the order of the edits does not matter. Each side also
// carries its marker beside its text.
std::vector<Triple> UnitTriples(std::string_view path, std::string_view text,
                                const std::vector<Unit>& units,
                                const BuildTexts& texts, Rng& rng,
                                Markers& mk) {
  std::vector<Triple> out;
  // Two units are needed to draw two places from. Without a final newline, text inserted after the
  // last unit would join its last line.
  if (units.size() < 2 || text.empty() || text.back() != '\n') return out;
  auto [a, b] = rng.TwoBelow(units.size());
  Triple ins = NewTriple("insert-decls", path, text);
  std::string o = mk.Ours(), th = mk.Theirs();
  ins.ours = {Insert(text, units[a].end, texts.decl(o)), {o}};
  ins.theirs = {Insert(text, units[b].end, texts.decl(th)), {th}};
  out.push_back(std::move(ins));

  // Indexes into units, not offsets, because the statement needs both the body and the indent of
  // its unit.
  std::vector<size_t> bodies;
  for (size_t i = 0; i < units.size(); ++i) {
    if (units[i].body != std::string_view::npos) bodies.push_back(i);
  }
  auto statement = [&](size_t i, const std::string& m) {
    return Insert(text, units[i].body, texts.statement(m, units[i].indent));
  };
  // With a single body there are no two to draw; that body can still serve for same-decl below.
  if (bodies.size() >= 2) {
    auto [c, e] = rng.TwoBelow(bodies.size());
    Triple eb = NewTriple("edit-bodies", path, text);
    std::string o2 = mk.Ours(), th2 = mk.Theirs();
    eb.ours = {statement(bodies[c], o2), {o2}};
    eb.theirs = {statement(bodies[e], th2), {th2}};
    out.push_back(std::move(eb));
  }
  size_t last_import = std::string_view::npos;
  for (const Unit& u : units) {
    // Each import overwrites the one before, so the last in the file is kept.
    if (u.import) last_import = u.end;
  }
  if (last_import != std::string_view::npos) {
    Triple im = NewTriple("add-imports", path, text);
    std::string o3 = mk.Ours(), th3 = mk.Theirs();
    // Both sides insert at the same offset with different markers, which makes this two additions
    // at one point rather than two separate edits.
    im.ours = {Insert(text, last_import, texts.import(o3)), {o3}};
    im.theirs = {Insert(text, last_import, texts.import(th3)), {th3}};
    out.push_back(std::move(im));
  }
  if (!bodies.empty()) {
    // One index serves both sides, so their two different statements land at the same point of the
    // same body.
    size_t i = bodies[rng.Below(bodies.size())];
    Triple same = NewTriple("same-decl", path, text);
    std::string o4 = mk.Ours(), th4 = mk.Theirs();
    same.ours = {statement(i, o4), {o4}};
    same.theirs = {statement(i, th4), {th4}};
    out.push_back(std::move(same));
  }
  return out;
}

std::vector<Triple> CMakeTriples(std::string_view path, std::string_view text,
                                 Rng& rng, Markers& mk) {
  static const BuildTexts texts = {
      [](const std::string& m) {
        // endfunction names it, so that no line repeats one of the base.
        return "\nfunction(" + m + ")\n  message(STATUS \"" + m +
               "\")\nendfunction(" + m + ")\n";
      },
      [](const std::string& m, const std::string& indent) {
        return indent + "set(" + m + " ON)\n";
      },
      [](const std::string& m) { return "include(" + m + " OPTIONAL)\n"; },
  };
  // A file that does not scan gives an empty unit list, and so no triples.
  return UnitTriples(path, text, CMakeUnits(text), texts, rng, mk);
}

std::vector<Triple> MakefileTriples(std::string_view path,
                                    std::string_view text, Rng& rng,
                                    Markers& mk) {
  static const BuildTexts texts = {
      [](const std::string& m) { return "\n" + m + " := " + m + "\n"; },
      [](const std::string& m, const std::string& indent) {
        // The tab from MakeUnits is what makes this a recipe line; without it make would not read
        // it as a command.
        return indent + "@echo " + m + "\n";
      },
      [](const std::string& m) { return "-include " + m + ".mk\n"; },
  };
  return UnitTriples(path, text, MakeUnits(text), texts, rng, mk);
}

Oracle CMakeOracle() {
  // The copy is closed before cmake starts, so its bytes can be read, and the finally block
  // removes it even after a timeout. A nonzero exit raises the first 200 characters of the error
  // output.
  return PythonOracle(
      "import os, subprocess, tempfile\n"
      "def check(path):\n"
      "    with open(path, 'rb') as f:\n"
      "        data = f.read()\n"
      "    fd, tmp = tempfile.mkstemp(suffix='.cmake')\n"
      "    try:\n"
      "        os.write(fd, b'return()\\n' + data)\n"
      "        os.close(fd)\n"
      "        r = subprocess.run(['cmake', '-P', tmp], "
      "stdout=subprocess.DEVNULL,\n"
      "                           stderr=subprocess.PIPE, timeout=30)\n"
      "    finally:\n"
      "        os.unlink(tmp)\n"
      "    if r.returncode != 0:\n"
      "        raise ValueError(r.stderr.decode(errors='replace')[:200])\n",
      "cmake");
}

// make reads the whole file and prints its database, building nothing but
// an empty goal of its own; a file it includes that is not on the machine
// is no fault of the text.
Oracle MakeOracle() {
  // Since make runs in the temporary directory, path must be absolute. The make variables of an
  // enclosing run are removed, so that they do not alter this one. A failed run is an error when a
  // "***" line other than "No rule to make target" appears, which lets missing includes pass.
  return PythonOracle(
      "import os, subprocess, tempfile\n"
      "def check(path):\n"
      "    env = {k: v for k, v in os.environ.items()\n"
      "           if k not in ('MAKEFLAGS', 'MFLAGS', 'MAKELEVEL', "
      "'MAKEFILES')}\n"
      "    with tempfile.TemporaryDirectory() as d:\n"
      "        goal = os.path.join(d, 'vn-oracle-goal.mk')\n"
      "        with open(goal, 'w') as f:\n"
      "            f.write('vn-oracle-goal: ; @:\\n')\n"
      "        r = subprocess.run(['make', '-pn', '-f', path, '-f', goal,\n"
      "                            'vn-oracle-goal'], cwd=d, env=env,\n"
      "                           stdin=subprocess.DEVNULL,\n"
      "                           stdout=subprocess.DEVNULL,\n"
      "                           stderr=subprocess.PIPE, timeout=30)\n"
      "    if r.returncode == 0:\n"
      "        return\n"
      "    err = r.stderr.decode(errors='replace')\n"
      "    for line in err.splitlines():\n"
      "        if '***' in line and 'No rule to make target' not in line:\n"
      "            raise ValueError(line[:200])\n",
      "make");
}

// --- pip requirements ------------------------------------------------------

bool IsMetadata(std::string_view path) {
  return path.ends_with(".dist-info/METADATA") ||
         path.ends_with(".egg-info/requires.txt");
}

// The requirements file of an installed package: the Requires-Dist lines of
// its METADATA, or the lines of its egg-info requires.txt (its [extra]
// headers left out), one per package (the first line of each).
std::string RequirementsOf(std::string_view metadata, bool egg) {
  std::string out;
  // The normalized names already written. They are kept apart from the output, which has each
  // requirement as it was spelled.
  std::set<std::string> seen;
  for (size_t p = 0; p < metadata.size();) {
    size_t e = LineEnd(metadata, p);
    std::string_view l = metadata.substr(p, e - p);
    p = e;
    while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) {
      l.remove_suffix(1);
    }
    std::string_view req;
    if (egg) {
      req = TrimView(l);
      if (req.empty() || req[0] == '[' || req[0] == '#') continue;
    } else {
      if (l.empty()) break;  // the headers end at the first empty line
      if (!l.starts_with("Requires-Dist:")) continue;
      // 14 is the length of "Requires-Dist:"; the trim then removes the blank after the colon.
      req = TrimView(l.substr(14));
    }
    // The name ends at the first character that cannot be in it, so "foo>=1", "foo[bar]" and "foo
    // (>1)" all give "foo".
    size_t n = 0;
    while (n < req.size() &&
           (std::isalnum(static_cast<unsigned char>(req[n])) || req[n] == '-' ||
            req[n] == '_' || req[n] == '.')) {
      ++n;
    }
    std::string key;
    for (char c : LowerASCII(req.substr(0, n))) {
      // Makes spellings of one package equal: "Foo_Bar" and "foo.bar" both become "foo-bar", and
      // the second is dropped. Python package names are compared this way, without regard to case
      // or these separators.
      key += (c == '_' || c == '.') ? '-' : c;
    }
    if (key.empty() || !seen.insert(key).second) continue;
    out += std::string(req) + "\n";
  }
  return out;
}

std::vector<Triple> PipTriples(std::string_view path, std::string_view text,
                               Rng& rng, Markers& mk) {
  std::string req = RequirementsOf(text, path.ends_with("requires.txt"));
  // With no "/" in the path, rfind gives npos and the + 1 wraps to 0, so dir is empty.
  std::string dir(path.substr(0, path.rfind('/') + 1));
  std::string name = dir + "requirements.txt";
  std::vector<Unit> units;
  for (size_t p = 0; p < req.size();) {
    size_t e = LineEnd(req, p);
    // One requirement line is a unit. Its body is its own start, so the comment from the statement
    // text goes above the requirement and does not split it.
    Unit u{p, e, p};
    units.push_back(u);
    p = e;
  }
  if (units.size() < 2) return {};
  // Requirements have no import lines; marking the last one makes add-imports append at the end of
  // the file.
  if (!units.empty()) units.back().import = true;
  static const BuildTexts texts = {
      [](const std::string& m) { return m + "==1.0\n"; },
      [](const std::string& m, const std::string&) { return "# " + m + "\n"; },
      [](const std::string& m) { return m + ">=2\n"; },
  };
  // The base text is the generated req under the new name, not the metadata that was read.
  std::vector<Triple> out = UnitTriples(name, req, units, texts, rng, mk);
  return out;
}

Oracle PipOracle() {
  // A metadata file is accepted unread, since it is the source of a requirements file and not one
  // itself. Otherwise continued lines are joined, comments and options are cut off, and what
  // remains must parse as a requirement.
  return PythonOracle(
      "from packaging.requirements import Requirement\n"
      "def check(path):\n"
      "    if path.endswith('METADATA') or path.endswith('requires.txt'):\n"
      "        return\n"
      "    with open(path, encoding='utf-8') as f:\n"
      "        text = f.read()\n"
      "    logical = ''\n"
      "    for line in text.splitlines():\n"
      "        if line.rstrip().endswith('\\\\'):\n"
      "            logical += line.rstrip()[:-1] + ' '\n"
      "            continue\n"
      "        logical += line\n"
      "        s = logical.strip()\n"
      "        logical = ''\n"
      "        if ' #' in s:\n"
      "            s = s[:s.index(' #')].strip()\n"
      "        if not s or s.startswith('#') or s.startswith('-'):\n"
      "            continue\n"
      "        if ' --' in s:\n"
      "            s = s[:s.index(' --')]\n"
      "        Requirement(s)\n",
      "python3-packaging");
}

// --- go.sum ----------------------------------------------------------------

// A hash field holding a marker: h1: and 44 base64 characters (32 bytes).
std::string HashWith(const std::string& marker) {
  std::string h = marker.substr(0, 43);
  // Pads a short marker and leaves a long one at 43: "shared" gets 37 letters A. With the "=" that
  // is 44 characters, or 11 groups of 3 bytes less one, which is 32 bytes. The marker's characters
  // must belong to the base64 alphabet.
  h.resize(43, 'A');
  return "h1:" + h + "=";
}

std::vector<Triple> GoSumTriples(std::string_view path, std::string_view text,
                                 Rng& rng, Markers& mk) {
  std::vector<Triple> out;
  if (text.empty() || text.back() != '\n') return out;
  std::vector<std::pair<size_t, size_t>> lines;
  for (size_t p = 0; p < text.size();) {
    size_t e = LineEnd(text, p);
    lines.emplace_back(p, e);
    p = e;
  }
  if (lines.size() < 2) return out;
  // The text up to the first space, which is the module path of a go.sum line.
  auto module_of = [&](size_t k) {
    std::string_view l =
        text.substr(lines[k].first, lines[k].second - lines[k].first);
    return std::string(l.substr(0, l.find(' ')));
  };
  // The three fields of a go.sum line, with the newline that lets it be inserted between whole
  // lines.
  auto entry = [](const std::string& module, const std::string& version,
                  const std::string& hash_marker) {
    return module + " " + version + " " + HashWith(hash_marker) + "\n";
  };
  auto [a, b] = rng.TwoBelow(lines.size());
  Triple ins = NewTriple("insert-decls", path, text);
  std::string o = mk.Ours(), th = mk.Theirs();
  ins.ours = {Insert(text, lines[a].second,
                     entry("vncorpus.example/" + o, "v1.0.0", o)),
              {o}};
  ins.theirs = {Insert(text, lines[b].second,
                       entry("vncorpus.example/" + th, "v1.0.0", th)),
                {th}};
  out.push_back(std::move(ins));

  // Each side adds a new version of another module and drops a line.
  auto [c, e] = rng.TwoBelow(lines.size());
  Triple eb = NewTriple("edit-bodies", path, text);
  std::string o2 = mk.Ours(), th2 = mk.Theirs();
  // The module is one already in the file, but the marker in the version makes the pair of module
  // and version new, so the oracle does not see a repeat.
  std::string ours_text =
      Insert(text, lines[c].second, entry(module_of(c), "v99.0.0-" + o2, o2));
  std::string theirs_text =
      Insert(text, lines[e].second, entry(module_of(e), "v99.0.0-" + th2, th2));
  eb.ours = {std::move(ours_text), {o2}};
  eb.theirs = {std::move(theirs_text), {th2}};
  out.push_back(std::move(eb));

  Triple im = NewTriple("add-imports", path, text);
  std::string o3 = mk.Ours(), th3 = mk.Theirs();
  // Both sides add this same line, ours before its own entry and theirs after it. A merge that
  // kept both copies would fail GoSumOracle, which refuses a repeated module and version.
  std::string shared = entry("vncorpus.example/shared", "v1.0.0", "shared");
  im.ours = {std::string(text) + shared +
                 entry("vncorpus.example/" + o3, "v0.1.0", o3),
             {o3}};
  im.theirs = {std::string(text) +
                   entry("vncorpus.example/" + th3, "v0.1.0", th3) + shared,
               {th3}};
  out.push_back(std::move(im));

  // Both change one line's hash: must refuse.
  size_t k = rng.Below(lines.size());
  std::string_view line =
      text.substr(lines[k].first, lines[k].second - lines[k].first);
  // The hash is the last field, so it begins after the last space. A line without a space has no
  // such field and gives no triple.
  size_t h = line.rfind(' ');
  if (h != std::string_view::npos) {
    Triple same = NewTriple("same-decl", path, text);
    std::string o4 = mk.Ours(), th4 = mk.Theirs();
    size_t hs = lines[k].first + h + 1;
    // Leaves the newline out of the replaced range; the check at the top ensures that even the
    // last line has one.
    size_t he = lines[k].second - 1;
    same.ours = {Replace(text, hs, he, HashWith(o4)), {o4}};
    same.theirs = {Replace(text, hs, he, HashWith(th4)), {th4}};
    out.push_back(std::move(same));
  }
  return out;
}

Oracle GoSumOracle() {
  // Every line must have exactly three fields, so an empty line fails too. The set of module and
  // version pairs catches an entry that a merge wrote twice, which the checks of single lines
  // would let through.
  return PythonOracle(
      "import base64\n"
      "def check(path):\n"
      "    seen = set()\n"
      "    with open(path, encoding='utf-8', newline='') as f:\n"
      "        text = f.read()\n"
      "    for line in text.splitlines():\n"
      "        f = line.split()\n"
      "        if len(f) != 3 or not f[1].startswith('v'):\n"
      "            raise ValueError('malformed line: ' + line)\n"
      "        if not f[2].startswith('h1:') or "
      "len(base64.b64decode(f[2][3:], validate=True)) != 32:\n"
      "            raise ValueError('bad hash: ' + line)\n"
      "        if (f[0], f[1]) in seen:\n"
      "            raise ValueError('repeated: ' + line)\n"
      "        seen.add((f[0], f[1]))\n",
      "python3");
}

}  // namespace

// A const at namespace scope has internal linkage by default; extern makes the profile visible to
// other source files.
extern const Profile kCMakeProfile = {
    "cmake",
    merge::FileKind::kCMake,
    {"/usr/share/cmake-3.25/Modules", "/usr/lib/x86_64-linux-gnu/cmake",
     "/usr/lib/cmake", "/usr/share/cmake"},
    "cmake and the -dev packages that ship *Config.cmake files",
    CMakeTriples,
    CMakeOracle,
};

extern const Profile kMakeProfile = {
    "make",
    merge::FileKind::kMake,
    {"/usr/share/dpkg", "/var/cache/vn-corpus/linux-source-6.1",
     "/usr/share/doc/swig4.0-examples", "/usr/share/go-1.19",
     "/usr/src/rustc-1.63.0"},
    "dpkg-dev, linux-source-6.1, swig4.0-examples and golang-1.19-src",
    MakefileTriples,
    MakeOracle,
};

// IsMetadata is an entry the other profiles do not give: it names the files by the end of their
// path, and PipTriples turns each into a requirements file.
extern const Profile kPipProfile = {
    "pip",
    merge::FileKind::kPipRequirements,
    {"/usr/lib/python3/dist-packages"},
    "python3-sphinx, python3-requests and the other Python packages",
    PipTriples,
    PipOracle,
    IsMetadata,
};

extern const Profile kGoSumProfile = {
    "gosum",
    merge::FileKind::kGoSum,
    {"/usr/share/go-1.19", "/usr/share/gocode/src"},
    "golang-1.19-src and the golang-*-dev packages",
    GoSumTriples,
    GoSumOracle,
};

}  // namespace vn::mergecorpus
