// TOML: the Cargo.toml files of Debian's Rust crate packages and the other
// .toml files of installed packages. The edits add tables after others, add
// keys to tables and change scalar values, found by the header lines;
// Python's tomllib is the oracle.
#include <vector>

#include "testing/mergecorpus/edit.h"
#include "testing/mergecorpus/profiles.h"

namespace vn::mergecorpus {
namespace {

// end is where a new table can go without parting the next header from the comments above it. In
// "[a]", "k = 1", an empty line, "# about b", "[b]", the first table ends at byte 11, where the
// comment starts, not at 21, where "[b]" does.
struct TomlTable {
  size_t header = 0;  // the header line's start (0 for the root)
  size_t end = 0;     // where the next header's comments or header begin
  bool array = false;
  // Keys of the table that stand on one line: their line end, and the span
  // of a scalar value.
  struct Key {
    size_t line_end, value_start, value_end;
    bool scalar;
  };
  std::vector<Key> keys;
};

// The list starts with the root table, which takes the keys before any header, so tables.back() is
// valid from the first line on.
std::vector<TomlTable> Scan(std::string_view text) {
  std::vector<TomlTable> tables(1);
  bool multi = false;  // inside a value over several lines
  size_t comment_start = std::string_view::npos;
  for (size_t pos = 0; pos < text.size();) {
    size_t end = LineEnd(text, pos);
    std::string_view l = text.substr(pos, end - pos);
    size_t last = l.find_last_not_of("\r\n");
    l = last == std::string_view::npos ? "" : l.substr(0, last + 1);
    // Lines inside a long value are passed over, since text there may look like a header or a key.
    // The value ends at a line with triple quotes or one that is just "]".
    if (multi) {
      if (l.find("\"\"\"") != std::string_view::npos ||
          l.find("'''") != std::string_view::npos || l == "]") {
        multi = false;
      }
      pos = end;
      continue;
    }
    if (l.empty()) {
      // An empty line parts a comment from the header below, so only a comment block that touches
      // the header moves the end of the table before it.
      comment_start = std::string_view::npos;
    } else if (l[0] == '#') {
      if (comment_start == std::string_view::npos) comment_start = pos;
    } else if (l[0] == '[') {
      tables.back().end =
          comment_start == std::string_view::npos ? pos : comment_start;
      TomlTable t;
      t.header = pos;
      t.array = l.starts_with("[[");
      tables.push_back(t);
      comment_start = std::string_view::npos;
    } else {
      comment_start = std::string_view::npos;
      // Only keys written with blanks around the equals sign are found; the others are left out
      // and merely offer no place to edit.
      size_t eq = l.find(" = ");
      if (eq != std::string_view::npos) {
        std::string_view v = l.substr(eq + 3);
        bool opens = v.starts_with("\"\"\"") || v.starts_with("'''") ||
                     (v.starts_with("[") && !v.ends_with("]"));
        // A key whose value goes on is not recorded, because a line inserted at its line end would
        // land inside the value.
        if (opens) {
          multi = true;
        } else {
          // The span runs to the end of the line, so a value with "#" is left out: replacing it
          // could take a trailing comment along. For version = "1.0" at offset 100 the span is 110
          // to 115, quotes included.
          bool scalar = !v.empty() && v[0] != '[' && v[0] != '{' &&
                        v.find('#') == std::string_view::npos;
          tables.back().keys.push_back(
              {end, pos + eq + 3, pos + l.size(), scalar});
        }
      }
    }
    pos = end;
  }
  tables.back().end = text.size();
  return tables;
}

std::vector<Triple> TOMLTriples(std::string_view path, std::string_view text,
                                Rng& rng, Markers& mk) {
  std::vector<Triple> out;
  // New keys and tables go in as whole lines, also at the very end, so the last line has to be
  // ended.
  if (text.empty() || text.back() != '\n') return out;
  std::vector<TomlTable> tables = Scan(text);
  std::string nl(Newline(text));
  // Plain tables with keys, which the edits go into.
  std::vector<size_t> plain;
  // Index 0 is the root and is passed over. Leaving out tables without recorded keys also keeps
  // add_key from drawing out of an empty list.
  for (size_t i = 1; i < tables.size(); ++i) {
    if (!tables[i].array && !tables[i].keys.empty()) plain.push_back(i);
  }
  auto triple = [&](std::string_view scenario) {
    return NewTriple(scenario, path, text);
  };
  // The new table goes behind all of table i, since a header placed among its keys would take over
  // the keys below it.
  auto add_table = [&](size_t i, const std::string& m) {
    return Insert(text, tables[i].end,
                  "[" + m + "]" + nl + "key = 1" + nl + nl);
  };
  auto add_key = [&](size_t i, const std::string& m) {
    const auto& k = tables[i].keys[rng.Below(tables[i].keys.size())];
    return Insert(text, k.line_end, m + " = \"v\"" + nl);
  };
  if (plain.size() >= 2) {
    auto [a, b] = rng.TwoBelow(plain.size());
    Triple t = triple("insert-decls");
    std::string o = mk.Ours(), th = mk.Theirs();
    t.ours = {add_table(plain[a], o), {o}};
    t.theirs = {add_table(plain[b], th), {th}};
    out.push_back(std::move(t));

    // A second draw, independent of the first, so the tables that get keys need not be those that
    // got neighbours.
    auto [c, d] = rng.TwoBelow(plain.size());
    Triple e = triple("edit-bodies");
    std::string o2 = mk.Ours(), th2 = mk.Theirs();
    e.ours = {add_key(plain[c], o2), {o2}};
    e.theirs = {add_key(plain[d], th2), {th2}};
    out.push_back(std::move(e));
  }
  if (!plain.empty()) {
    // The draw is made even when a [dependencies] table then replaces it, so the later choices of
    // the same seed do not depend on whether there is one.
    size_t i = plain[rng.Below(plain.size())];
    for (size_t k : plain) {
      if (text.substr(tables[k].header).starts_with("[dependencies]")) i = k;
    }
    Triple t = triple("add-entries");
    std::string o = mk.Ours(), th = mk.Theirs();
    t.ours = {add_key(i, o), {o}};
    t.theirs = {add_key(i, th), {th}};
    out.push_back(std::move(t));

    // These point into tables, which must not change while they are in use.
    std::vector<const TomlTable::Key*> scalars;
    for (const auto& k : tables[i].keys) {
      if (k.scalar) scalars.push_back(&k);
    }
    if (scalars.size() >= 2) {
      auto [a, b] = rng.TwoBelow(scalars.size());
      Triple s = triple("same-decl");
      std::string o2 = mk.Ours(), th2 = mk.Theirs();
      // A number or a boolean becomes a quoted string too, which is still valid TOML, as any key
      // may hold a string.
      s.ours = {Replace(text, scalars[a]->value_start, scalars[a]->value_end,
                        "\"" + o2 + "\""),
                {o2}};
      s.theirs = {Replace(text, scalars[b]->value_start, scalars[b]->value_end,
                          "\"" + th2 + "\""),
                  {th2}};
      out.push_back(std::move(s));
    }
  }
  return out;
}

// tomllib.load wants a file opened in binary mode, hence 'rb', and raises on invalid input; check
// has no other signal.
Oracle TOMLOracle() {
  return PythonOracle(
      "import tomllib\n"
      "def check(path):\n"
      "    with open(path, 'rb') as f:\n"
      "        tomllib.load(f)\n",
      "python3");
}

}  // namespace

extern const Profile kTOMLProfile = {
    "toml",
    merge::FileKind::kTOML,
    {"/usr/share/cargo/registry", "/usr/lib/node_modules", "/usr/share/doc",
     "/usr/lib/python3/dist-packages"},
    "librust-serde-json-dev",
    TOMLTriples,
    TOMLOracle,
};

}  // namespace vn::mergecorpus
