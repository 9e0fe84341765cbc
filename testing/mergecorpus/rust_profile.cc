// Rust: the standard library's sources (rust-src, library/) and the crates
// Debian ships under /usr/share/cargo/registry (librust-*-dev). The edits
// add functions after top-level items, statements inside two function
// bodies, use declarations on both sides, and change one body on both
// sides; rustfmt's parser judges the files (read from standard input, so
// that out-of-line modules are not followed; nothing is written back).
#include <string>
#include <vector>

#include "testing/mergecorpus/edit.h"
#include "testing/mergecorpus/profiles.h"

namespace vn::mergecorpus {
namespace {

struct RustAnchors {
  std::vector<size_t> item_ends;   // line ends after a top-level item
  std::vector<size_t> body_opens;  // just past a function body's "{"
  std::vector<size_t> use_ends;
  // Every early return of Scan hands back an empty set with this still false, and RustTriples then
  // makes nothing for the file.
  bool ok = false;
};

// A scanner of its own: braces outside comments (nested), strings, raw
// strings and character literals.
RustAnchors Scan(std::string_view t) {
  RustAnchors a;
  // Counts braces, parentheses and brackets together, so the semicolon in "[u8; 4]" is met at
  // depth 1 and doesn't pass for the end of an item.
  int depth = 0;
  size_t line_start = 0;
  bool line_code = false;
  size_t stmt_start = 0;  // where the current top-level statement began
  for (size_t i = 0; i < t.size(); ++i) {
    char c = t[i];
    if (c == '\n') {
      line_start = i + 1;
      line_code = false;
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\r') continue;
    if (t.substr(i).starts_with("//")) {
      size_t e = t.find('\n', i);
      // Stops one short of the line feed, so that the loop's own step lands on it and resets the
      // per-line state.
      i = (e == std::string_view::npos ? t.size() : e) - 1;
      continue;
    }
    if (t.substr(i).starts_with("/*")) {
      int d = 1;
      size_t p = i + 2;
      while (p < t.size() && d > 0) {
        if (t.substr(p).starts_with("/*")) {
          ++d;
          p += 2;
        } else if (t.substr(p).starts_with("*/")) {
          --d;
          p += 2;
        } else {
          ++p;
        }
      }
      if (d > 0) return {};
      i = p - 1;
      continue;
    }
    // Only a line that begins outside all brackets moves stmt_start. The last line of a multi-line
    // "use a::{" list begins at depth 1, so at its "};" stmt_start still points at "use".
    if (!line_code && depth == 0) stmt_start = i;
    line_code = true;
    // A raw string has no escapes and ends at a quote followed by as many "#" as it opened with.
    // For r#"a"b"# at offset 0, p is 1 and h is 2; the quote at 4 lacks its "#", the match is at 6
    // and i ends at 7. A plain b"..." goes on to the ordinary string case, and r#type, with no
    // quote at h, is read as code.
    if (c == 'r' || c == 'b') {
      size_t p = i + 1;
      if (c == 'b' && p < t.size() && t[p] == 'r') ++p;
      if (c == 'r' || p > i + 1) {
        size_t h = p;
        while (h < t.size() && t[h] == '#') ++h;
        if (h < t.size() && t[h] == '"' && (i == 0 || !std::isalnum(
                                                       static_cast<unsigned char>(t[i - 1])))) {
          std::string close = "\"" + std::string(h - p, '#');
          size_t e = t.find(close, h + 1);
          if (e == std::string_view::npos) return {};
          i = e + close.size() - 1;
          continue;
        }
      }
    }
    if (c == '"') {
      size_t j = i + 1;
      while (j < t.size() && t[j] != '"') j += t[j] == '\\' ? 2 : 1;
      if (j >= t.size()) return {};
      i = j;
      continue;
    }
    if (c == '\'') {
      // A character literal, else a lifetime.
      if (i + 2 < t.size() && t[i + 1] == '\\') {
        size_t e = t.find('\'', i + 2);
        if (e == std::string_view::npos) return {};
        i = e;
      } else if (i + 2 < t.size() && t[i + 2] == '\'') {
        i += 2;
      } else if (i + 1 < t.size() &&
                 static_cast<unsigned char>(t[i + 1]) >= 0x80) {
        size_t e = t.find('\'', i + 1);
        if (e == std::string_view::npos || e > i + 6) return {};
        i = e;
      }
      // For a lifetime such as "&'a str" only the quote is passed, and its name is scanned as
      // code.
      continue;
    }
    // Takes plain one-line imports: in "pub use" stmt_start is at the "p", and a list in braces is
    // left out.
    if (depth == 0 && t.substr(i).starts_with("use ") && i == stmt_start) {
      size_t semi = t.find(';', i);
      if (semi != std::string_view::npos && t.find('\n', i) > semi &&
          t.substr(i, semi - i).find('{') == std::string_view::npos) {
        a.use_ends.push_back(LineEnd(t, semi));
      }
    }
    if (c == '{') {
      size_t k = i;
      while (k > line_start && (t[k - 1] == ' ' || t[k - 1] == '\t')) --k;
      // The brace's own line must contain "fn ", so a signature spread over lines and ending in ")
      // -> u32 {" gives no anchor. Depth 1 lets in functions directly inside an impl, trait or
      // module. One-line bodies drop out because only blanks may follow the brace.
      std::string_view line = t.substr(line_start, i - line_start);
      bool fn_line = line.find("fn ") != std::string_view::npos;
      if (depth <= 1 && fn_line && LineEnd(t, i) == i + 1 +
          t.substr(i + 1).find('\n') + 1 &&
          t.substr(i + 1, t.find('\n', i) - i - 1).find_first_not_of(" \t\r") ==
              std::string_view::npos) {
        a.body_opens.push_back(i + 1);
      }
      ++depth;
      continue;
    }
    if (c == '(' || c == '[') ++depth;
    if (c == ')' || c == ']' || c == '}') {
      if (--depth < 0) return {};
    }
    // In "static P: T = T { x: 1 };" the brace already brings depth to 0, but the ";" behind it
    // leaves the semicolon to end the item. A trailing comment also rules the place out.
    if ((c == '}' || c == ';') && depth == 0) {
      size_t e = LineEnd(t, i);
      std::string_view rest = t.substr(i + 1, e - i - 1);
      bool is_use = t.substr(stmt_start).starts_with("use ") ||
                    t.substr(stmt_start).starts_with("pub use ");
      if (!is_use && rest.find_first_not_of(" \t\r\n") == std::string_view::npos) {
        a.item_ends.push_back(e);
      }
    }
  }
  if (depth != 0) return {};
  a.ok = true;
  return a;
}

// A file yields between none and four triples, as its anchors allow. Both sides are inserted into
// the same unedited text, so neither shifts the other's offsets. The scenarios share rng and mk,
// so adding or reordering one changes what later ones draw.
std::vector<Triple> RustTriples(std::string_view path, std::string_view text,
                                Rng& rng, Markers& mk) {
  std::vector<Triple> out;
  if (text.empty() || text.back() != '\n') return out;
  RustAnchors a = Scan(text);
  if (!a.ok) return out;
  std::string nl(Newline(text));
  auto triple = [&](std::string_view scenario) {
    return NewTriple(scenario, path, text);
  };
  auto item = [&](const std::string& m) {
    return nl + "fn " + m + "() -> &'static str {" + nl + "    \"" + m + "\"" +
           nl + "}" + nl;
  };
  // Has no line feed: it goes right behind the brace, so the edit changes the function's header
  // line itself.
  auto statement = [&](const std::string& m) {
    return " let " + m + " = 0;";
  };
  if (a.item_ends.size() >= 2) {
    auto [i, j] = rng.TwoBelow(a.item_ends.size());
    Triple t = triple("insert-decls");
    std::string o = mk.Ours(), th = mk.Theirs();
    t.ours = {Insert(text, a.item_ends[i], item(o)), {o}};
    t.theirs = {Insert(text, a.item_ends[j], item(th)), {th}};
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
  // With a single use line, front() and back() are the same offset and both sides insert at one
  // place. The imported path need not exist, since the result is parsed and not compiled.
  if (!a.use_ends.empty()) {
    Triple t = triple("add-imports");
    std::string o = mk.Ours(), th = mk.Theirs();
    auto use = [&](const std::string& m) {
      return "use vn_corpus::" + m + ";" + nl;
    };
    t.ours = {Insert(text, a.use_ends.back(), use(o)), {o}};
    t.theirs = {Insert(text, a.use_ends.front(), use(th)), {th}};
    out.push_back(std::move(t));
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

// check raises on a non-zero exit code, giving at most 200 characters of rustfmt's error output,
// and otherwise returns quietly.
Oracle RustOracle() {
  return PythonOracle(
      "import subprocess\n"
      "def check(path):\n"
      "    with open(path, 'rb') as f:\n"
      "        r = subprocess.run(['/usr/bin/rustfmt', '--edition', '2021',\n"
      "                            '--emit', 'stdout'], stdin=f,\n"
      "                           stdout=subprocess.DEVNULL,\n"
      "                           stderr=subprocess.PIPE)\n"
      "    if r.returncode != 0:\n"
      "        raise ValueError(r.stderr.decode(errors='replace')[:200])\n",
      "rustfmt");
}

}  // namespace

extern const Profile kRustProfile = {
    "rust",
    merge::FileKind::kRust,
    {"/usr/lib/rustlib/src/rust/library", "/usr/share/cargo/registry"},
    "rust-src, librust-serde-json-dev and the other librust-*-dev, rustfmt",
    RustTriples,
    RustOracle,
};

}  // namespace vn::mergecorpus
