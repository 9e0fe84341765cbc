// Java: a part of the JDK's own sources (openjdk-17-source, unpacked by
// scripts/setup). The edits add static fields after members of the
// top-level types, statements inside two method bodies, imports on both
// sides, and change one method body on both sides; javac's parser judges
// the files (parsing only: nothing is compiled to classes or run).
#include <string>
#include <vector>

#include "testing/mergecorpus/edit.h"
#include "testing/mergecorpus/profiles.h"

namespace vn::mergecorpus {
namespace {

// The offsets are kept in text order, so the front and back of import_ends are the first and last
// import. Empty lists mean either that nothing suitable was found or that Scan gave up on the
// text.
struct JavaAnchors {
  std::vector<size_t> member_ends;  // line ends after a member of a type
  std::vector<size_t> body_opens;   // just past a method body's "{"
  std::vector<size_t> import_ends;
  std::string imports;  // the import lines, for the names taken
};

// A scanner of its own: braces outside comments and literals; members are
// what ends at depth 1 at the end of its line.
JavaAnchors Scan(std::string_view t) {
  // Each early return below gives back empty anchors: an unclosed comment or literal, or
  // unbalanced braces, makes the depth unreliable for the whole file, and JavaTriples then has
  // nothing to edit.
  JavaAnchors a;
  int depth = 0;
  bool line_has_code = false;
  size_t line_start = 0;
  for (size_t i = 0; i < t.size(); ++i) {
    char c = t[i];
    if (c == '\n') {
      line_start = i + 1;
      line_has_code = false;
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\r') continue;
    if (c == '/' && i + 1 < t.size() && t[i + 1] == '/') {
      size_t e = t.find('\n', i);
      // Stops one short of the line feed, so that the loop's ++i lands on it and the per-line
      // state is reset.
      i = (e == std::string_view::npos ? t.size() : e) - 1;
      continue;
    }
    if (c == '/' && i + 1 < t.size() && t[i + 1] == '*') {
      size_t e = t.find("*/", i + 2);
      if (e == std::string_view::npos) return {};
      i = e + 1;
      continue;
    }
    // Must come before the plain quote case, which would read the first two quotes as an empty
    // string and the third as the start of another.
    if (t.substr(i).starts_with("\"\"\"")) {
      size_t e = t.find("\"\"\"", i + 3);
      if (e == std::string_view::npos) return {};
      i = e + 2;
      continue;
    }
    if (c == '"' || c == '\'') {
      size_t j = i + 1;
      // A backslash skips the character after it: in '\'' the scan goes from the backslash at i +
      // 1 straight to the closing quote at i + 3. A literal may not run past its line.
      while (j < t.size() && t[j] != c && t[j] != '\n') {
        j += t[j] == '\\' ? 2 : 1;
      }
      if (j >= t.size() || t[j] != c) return {};
      i = j;
      continue;
    }
    // No continue here: the rest of the import is scanned as ordinary code, and its ";" at depth 0
    // records no member.
    if (depth == 0 && !line_has_code && t.substr(i).starts_with("import ")) {
      size_t e = LineEnd(t, i);
      a.import_ends.push_back(e);
      a.imports.append(t.substr(i, e - i));
    }
    line_has_code = true;
    if (c == '{') {
      size_t k = i;
      while (k > line_start && (t[k - 1] == ' ' || t[k - 1] == '\t')) --k;
      // Depth is still that of the enclosing type here. Only a "{" with ")" before it on the same
      // line counts, so a method with a throws clause or with its brace on a line of its own gives
      // no anchor.
      if (depth == 1 && k > 0 && t[k - 1] == ')') a.body_opens.push_back(i + 1);
      ++depth;
      continue;
    }
    if (c == '}' || c == ';') {
      // The depth drops before the test below, so the "}" of a method body in a top-level type
      // counts as depth 1, just as a field's ";" does.
      if (c == '}' && --depth < 0) return {};
      if (depth != 1) continue;
      size_t e = LineEnd(t, i);
      std::string_view rest = t.substr(i + 1, e - i - 1);
      size_t x = rest.find_first_not_of(" \t\r\n");
      // Something else on the line means the member may go on. In "int[] a = {1};" the "}" is
      // passed over because of the ";" after it, and that ";" then records the end.
      if (x != std::string_view::npos) continue;
      size_t n = t.find_first_not_of(" \t\r\n", e);
      // Not inside an enum's constant list or a statement that goes on.
      if (n != std::string_view::npos &&
          (t[n] == ',' || t[n] == ')' || t[n] == '.' || t[n] == ';')) {
        continue;
      }
      a.member_ends.push_back(e);
    }
  }
  if (depth != 0) return {};
  return a;
}

std::vector<Triple> JavaTriples(std::string_view path, std::string_view text,
                                Rng& rng, Markers& mk) {
  std::vector<Triple> out;
  if (text.empty() || text.back() != '\n') return out;
  JavaAnchors a = Scan(text);
  std::string nl(Newline(text));
  auto triple = [&](std::string_view scenario) {
    return NewTriple(scenario, path, text);
  };
  // A static field with an initialiser is legal in classes, interfaces, enums and records alike,
  // so the kind of the enclosing type needn't be known.
  auto field = [&](const std::string& m) {
    return nl + "    static int " + m + " = 1;" + nl;
  };
  // Has no line feed, as it goes right behind the "{" on the header's line; this also works for an
  // empty body written "{}".
  auto statement = [&](const std::string& m) { return " int " + m + " = 0;"; };
  if (a.member_ends.size() >= 2) {
    auto [i, j] = rng.TwoBelow(a.member_ends.size());
    Triple t = triple("insert-decls");
    std::string o = mk.Ours(), th = mk.Theirs();
    t.ours = {Insert(text, a.member_ends[i], field(o)), {o}};
    t.theirs = {Insert(text, a.member_ends[j], field(th)), {th}};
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
  if (!a.import_ends.empty()) {
    // Keeps the classes whose simple name occurs nowhere in the file. The match is on substrings,
    // so a mention of AtomicLongArray also rules out AtomicLong.
    std::vector<std::string> fresh;
    for (std::string_view c : {"java.util.concurrent.atomic.AtomicLong",
                               "java.util.function.IntSupplier",
                               "java.util.zip.CRC32", "java.text.Collator"}) {
      std::string_view simple = c.substr(c.rfind('.') + 1);
      if (a.imports.find(simple) == std::string::npos &&
          text.find(simple) == std::string_view::npos) {
        fresh.emplace_back(c);
      }
    }
    if (fresh.size() >= 2) {
      auto [i, j] = rng.TwoBelow(fresh.size());
      Triple t = triple("add-imports");
      std::string o = mk.Ours(), th = mk.Theirs();
      // The class has to be a real one, so the marker travels in a trailing comment.
      auto import = [&](const std::string& c, const std::string& m) {
        return "import " + c + "; // " + m + nl;
      };
      // Ours goes after the last import and theirs after the first; in a file with a single import
      // both land at the same offset.
      t.ours = {Insert(text, a.import_ends.back(), import(fresh[i], o)), {o}};
      t.theirs = {Insert(text, a.import_ends.front(), import(fresh[j], th)),
                  {th}};
      out.push_back(std::move(t));
    }
  }
  if (!a.body_opens.empty()) {
    // One offset serves both sides, so the two statements compete for the same spot on the same
    // line.
    size_t at = a.body_opens[rng.Below(a.body_opens.size())];
    Triple t = triple("same-decl");
    std::string o = mk.Ours(), th = mk.Theirs();
    t.ours = {Insert(text, at, statement(o)), {o}};
    t.theirs = {Insert(text, at, statement(th)), {th}};
    out.push_back(std::move(t));
  }
  return out;
}

// javac's parser over each file read from standard input, run as a
// single-file program; a file with a syntax error is "bad".
Oracle JavaOracle() {
  // The Python wrapper writes Check.java into a fresh temporary directory and has java run it from
  // source. Paths pass through on standard input, one per line, and one "ok" or "bad" comes back
  // for each, in the same order. Only t.parse() is called, so unknown types or clashing names are
  // not looked for, and warnings don't make a file "bad".
  std::string program =
      "import subprocess, sys, tempfile, os\n"
      "src = r'''\n"
      "import javax.tools.*;\n"
      "import com.sun.source.util.JavacTask;\n"
      "import java.io.*;\n"
      "import java.util.List;\n"
      "public class Check {\n"
      "  public static void main(String[] args) throws Exception {\n"
      "    JavaCompiler c = ToolProvider.getSystemJavaCompiler();\n"
      "    StandardJavaFileManager fm = c.getStandardFileManager(null, null, "
      "null);\n"
      "    BufferedReader in = new BufferedReader(new "
      "InputStreamReader(System.in));\n"
      "    for (String p; (p = in.readLine()) != null;) {\n"
      "      DiagnosticCollector<JavaFileObject> d = new "
      "DiagnosticCollector<>();\n"
      "      JavacTask t = (JavacTask) c.getTask(null, fm, d, "
      "List.of(\"-proc:none\"), null, fm.getJavaFileObjects(p));\n"
      "      boolean ok = true;\n"
      "      try { t.parse(); } catch (Exception e) { ok = false; }\n"
      "      for (Diagnostic<?> x : d.getDiagnostics()) {\n"
      "        if (x.getKind() == Diagnostic.Kind.ERROR) ok = false;\n"
      "      }\n"
      "      System.out.println(ok ? \"ok\" : \"bad\");\n"
      "    }\n"
      "  }\n"
      "}\n"
      "'''\n"
      "d = tempfile.mkdtemp()\n"
      "path = os.path.join(d, 'Check.java')\n"
      "open(path, 'w').write(src)\n"
      "r = subprocess.run(['java', path], stdin=sys.stdin, "
      "stdout=subprocess.PIPE)\n"
      "sys.stdout.write(r.stdout.decode())\n"
      "os.remove(path)\n"
      "os.rmdir(d)\n";
  return {{"/usr/bin/python3", "-c", program}, "openjdk-17-jdk-headless"};
}

}  // namespace

// Filled by position, so the entries must follow the member order of Profile. The two functions
// are handed over uncalled, and the path filter that some other profiles add at the end is left at
// its default.
extern const Profile kJavaProfile = {
    "java",
    merge::FileKind::kJava,
    {"/var/cache/vn-corpus/openjdk-17"},
    "openjdk-17-source (unpacked by scripts/setup), openjdk-17-jdk-headless",
    JavaTriples,
    JavaOracle,
};

}  // namespace vn::mergecorpus
