// C#: the C# examples and tests that Debian's SWIG examples package ships.
// The edits add static fields after members of classes, statements inside
// two method bodies, using directives on both sides, and change one method
// body on both sides; mono's C# compiler judges the files in its parse-only
// mode (nothing is compiled or run).
#include <string>
#include <vector>

#include "testing/mergecorpus/edit.h"
#include "testing/mergecorpus/profiles.h"

namespace vn::mergecorpus {
namespace {

// Byte offsets into one scanned text. The entries of member_ends and using_ends are line ends, so
// a whole line can be inserted there, while body_opens points just past a "{" in the middle of a
// line. usings holds the text of the directive lines run together and serves only for lookups.
struct CsAnchors {
  std::vector<size_t> member_ends;
  std::vector<size_t> body_opens;
  std::vector<size_t> using_ends;
  std::string usings;
};

// A scanner of its own: braces outside comments and literals, namespaces
// transparent; members are what ends at the depth of a type body at the end
// of its line.
CsAnchors Scan(std::string_view t) {
  CsAnchors a;
  std::vector<bool> open;  // per "{": a namespace
  size_t line_start = 0;
  bool line_has_code = false;
  // True directly inside a type that sits in namespaces only or at the top of the file: open =
  // {true, false} passes, while {true, false, false}, a method body or a nested type, does not.
  auto type_level = [&] {
    if (open.empty() || open.back()) return false;
    for (size_t i = 0; i + 1 < open.size(); ++i) {
      if (!open[i]) return false;
    }
    return true;
  };
  for (size_t i = 0; i < t.size(); ++i) {
    char c = t[i];
    if (c == '\n') {
      line_start = i + 1;
      line_has_code = false;
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\r') continue;
    if (c == '#' && !line_has_code) {
      size_t e = t.find('\n', i);
      // Stops one short of the line feed so that the loop's ++i lands on it and the line state is
      // reset.
      i = (e == std::string_view::npos ? t.size() : e) - 1;
      continue;
    }
    if (c == '/' && i + 1 < t.size() && t[i + 1] == '/') {
      size_t e = t.find('\n', i);
      i = (e == std::string_view::npos ? t.size() : e) - 1;
      continue;
    }
    if (c == '/' && i + 1 < t.size() && t[i + 1] == '*') {
      size_t e = t.find("*/", i + 2);
      if (e == std::string_view::npos) return {};
      i = e + 1;
      continue;
    }
    // In a verbatim string a backslash is plain text and "" stands for one quote, so @"a""b" ends
    // at its third quote after the @"; line feeds are allowed inside.
    if (c == '@' && i + 1 < t.size() && t[i + 1] == '"') {
      size_t j = i + 2;
      while (j < t.size()) {
        if (t[j] == '"' && j + 1 < t.size() && t[j + 1] == '"') {
          j += 2;
          continue;
        }
        if (t[j] == '"') break;
        ++j;
      }
      if (j >= t.size()) return {};
      i = j;
      continue;
    }
    if (c == '$') return {};  // interpolation: not worth scanning here
    if (c == '"' || c == '\'') {
      size_t j = i + 1;
      while (j < t.size() && t[j] != c && t[j] != '\n') {
        j += t[j] == '\\' ? 2 : 1;
      }
      if (j >= t.size() || t[j] != c) return {};
      i = j;
      continue;
    }
    // The "(" test keeps out using statements such as "using (var f = ...)". The scan then goes on
    // through the directive, whose ";" adds no member end because no brace is open.
    if (open.empty() && !line_has_code && t.substr(i).starts_with("using ") &&
        t.substr(i, LineEnd(t, i) - i).find('(') == std::string_view::npos) {
      size_t e = LineEnd(t, i);
      a.using_ends.push_back(e);
      a.usings.append(t.substr(i, e - i));
    }
    line_has_code = true;
    if (c == '{') {
      std::string_view head = t.substr(line_start, i - line_start);
      bool ns = head.find("namespace") != std::string_view::npos;
      // With the brace on a line of its own the keyword stands one line up: in "namespace N\n{"
      // line_start is 12, and the line from 0 to 12 is searched instead.
      if (head.find_first_not_of(" \t") == std::string_view::npos &&
          line_start >= 2) {
        size_t prev = LineStart(t, line_start - 1);
        ns = t.substr(prev, line_start - prev).find("namespace") !=
             std::string_view::npos;
      }
      // Steps back over line feeds as well, so ")" is found with the brace on the same line or
      // below. This must run before the push, since type_level() has to judge the block around the
      // brace.
      size_t k = i;
      while (k > 0 && (t[k - 1] == ' ' || t[k - 1] == '\t' ||
                       t[k - 1] == '\n' || t[k - 1] == '\r')) {
        --k;
      }
      if (type_level() && k > 0 && t[k - 1] == ')')
        a.body_opens.push_back(i + 1);
      open.push_back(ns);
      continue;
    }
    if (c == '}' || c == ';') {
      if (c == '}') {
        if (open.empty()) return {};
        // Popped before the level test, so a method's closing brace counts as a member end of its
        // type, while the type's own closing brace does not.
        open.pop_back();
      }
      if (!type_level()) continue;
      size_t e = LineEnd(t, i);
      std::string_view rest = t.substr(i + 1, e - i - 1);
      if (rest.find_first_not_of(" \t\r\n") != std::string_view::npos) continue;
      // A next token like these means that the construct goes on, and a field inserted here would
      // split it.
      size_t n = t.find_first_not_of(" \t\r\n", e);
      if (n != std::string_view::npos &&
          (t[n] == ',' || t[n] == ')' || t[n] == '.' || t[n] == ';' ||
           t.substr(n).starts_with("else") ||
           t.substr(n).starts_with("catch") ||
           t.substr(n).starts_with("finally"))) {
        continue;
      }
      a.member_ends.push_back(e);
    }
  }
  if (!open.empty()) return {};
  return a;
}

std::vector<Triple> CSharpTriples(std::string_view path, std::string_view text,
                                  Rng& rng, Markers& mk) {
  std::vector<Triple> out;
  // Each anchor is a line end or lies inside a line, so the final line feed guarantees that
  // inserted lines start on a line of their own.
  if (text.empty() || text.back() != '\n') return out;
  CsAnchors a = Scan(text);
  std::string nl(Newline(text));
  auto triple = [&](std::string_view scenario) {
    return NewTriple(scenario, path, text);
  };
  // The leading nl leaves a blank line between the member and the new field.
  auto field = [&](const std::string& m) {
    return nl + "    static int " + m + " = 1;" + nl;
  };
  auto statement = [&](const std::string& m) { return " int " + m + " = 0;"; };
  if (a.member_ends.size() >= 2) {
    auto [i, j] = rng.TwoBelow(a.member_ends.size());
    Triple t = triple("insert-decls");
    std::string o = mk.Ours(), th = mk.Theirs();
    // Both sides are cut from the same unchanged text, so neither insertion shifts the offset of
    // the other.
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
  if (!a.using_ends.empty()) {
    std::vector<std::string> fresh;
    for (std::string_view u : {"System.Text", "System.IO", "System.Linq",
                               "System.Threading", "System.Globalization"}) {
      // The ";" makes the match exact at its end: "using System.Text.RegularExpressions;" does not
      // count as System.Text.
      if (a.usings.find(std::string(u) + ";") == std::string::npos) {
        fresh.emplace_back(u);
      }
    }
    if (fresh.size() >= 2) {
      auto [i, j] = rng.TwoBelow(fresh.size());
      Triple t = triple("add-imports");
      std::string o = mk.Ours(), th = mk.Theirs();
      auto using_line = [&](const std::string& u, const std::string& m) {
        return "using " + u + "; // " + m + nl;
      };
      // Ours goes after the last directive and theirs after the first; in a file with a single
      // directive both land at the same offset.
      t.ours = {Insert(text, a.using_ends.back(), using_line(fresh[i], o)),
                {o}};
      t.theirs = {Insert(text, a.using_ends.front(), using_line(fresh[j], th)),
                  {th}};
      out.push_back(std::move(t));
    }
  }
  // One body is enough here, as both sides insert different statements at the same offset.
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

Oracle CSharpOracle() { return PerFileOracle({"mcs", "--parse"}, "mono-mcs"); }

}  // namespace

extern const Profile kCSharpProfile = {
    "csharp",
    merge::FileKind::kCSharp,
    {"/usr/share/doc/swig4.0-examples"},
    "swig4.0-examples, mono-mcs",
    CSharpTriples,
    CSharpOracle,
};

}  // namespace vn::mergecorpus
