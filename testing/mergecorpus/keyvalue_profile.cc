// The line-oriented key/value formats: INI files (sections of "key = value"
// lines; Python's configparser is the oracle) and Java properties files (no
// parser on the machine judges them). The edits add entries after others,
// change values, and add entries to one section on both sides.
#include <vector>

#include "testing/mergecorpus/edit.h"
#include "testing/mergecorpus/profiles.h"

namespace vn::mergecorpus {
namespace {

struct KVLine {
  size_t start, end;   // the line, end past its line feed
  size_t value_start;  // where the value begins (npos: not an entry)
  size_t value_end;    // its end before the line ending
  int section = -1;    // the index of the header above it (INI)
};

std::vector<KVLine> Scan(std::string_view text, bool ini, int* sections) {
  std::vector<KVLine> out;
  *sections = 0;
  int section = -1;
  bool continued = false;
  for (size_t pos = 0; pos < text.size();) {
    size_t end = LineEnd(text, pos);
    std::string_view l = text.substr(pos, end - pos);
    size_t content = l.find_last_not_of("\r\n");
    l = content == std::string_view::npos ? "" : l.substr(0, content + 1);
    KVLine k{pos, end, std::string_view::npos, 0, section};
    size_t first = l.find_first_not_of(" \t\f");
    bool was_continued = continued;
    continued = !ini && !l.empty() && l.back() == '\\';
    if (first == std::string_view::npos || was_continued || l[first] == '#' ||
        l[first] == ';' || l[first] == '!' || (ini && first > 0)) {
      out.push_back(k);
      pos = end;
      continue;
    }
    if (ini && l[first] == '[') {
      section = (*sections)++;
      out.push_back(k);
      pos = end;
      continue;
    }
    size_t sep = l.find_first_of("=:");
    bool next_continues =
        ini && end < text.size() && (text[end] == ' ' || text[end] == '\t');
    if (sep != std::string_view::npos && sep > first && !continued &&
        !next_continues) {
      size_t v = l.find_first_not_of(" \t", sep + 1);
      k.value_start = pos + (v == std::string_view::npos ? l.size() : v);
      k.value_end = pos + l.size();
    }
    out.push_back(k);
    pos = end;
  }
  return out;
}

std::vector<Triple> KVTriples(std::string_view path, std::string_view text,
                              Rng& rng, Markers& mk, bool ini) {
  std::vector<Triple> out;
  int sections = 0;
  std::vector<KVLine> lines = Scan(text, ini, &sections);
  std::vector<size_t> entries;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].value_start != std::string_view::npos) entries.push_back(i);
  }
  if (entries.size() < 2 || text.back() != '\n') return out;
  std::string nl(Newline(text));
  auto triple = [&](std::string_view scenario) {
    return NewTriple(scenario, path, text);
  };
  auto add_after = [&](size_t e, const std::string& m, std::string_view v) {
    return Insert(text, lines[e].end, m + " = " + std::string(v) + nl);
  };
  auto set_value = [&](size_t e, const std::string& m) {
    return Replace(text, lines[e].value_start, lines[e].value_end, m);
  };
  auto [a, b] = rng.TwoBelow(entries.size());
  Triple ins = triple("insert-decls");
  std::string o = mk.Ours(), th = mk.Theirs();
  ins.ours = {add_after(entries[a], o, "1"), {o}};
  ins.theirs = {add_after(entries[b], th, "2"), {th}};
  out.push_back(std::move(ins));

  // Two entries in two sections (or two entries of the file): ours adds a
  // key after one, theirs changes the other's value.
  std::vector<size_t> other;
  size_t first = entries[rng.Below(entries.size())];
  for (size_t e : entries) {
    if (e != first && (!ini || lines[e].section != lines[first].section)) {
      other.push_back(e);
    }
  }
  if (!other.empty()) {
    size_t second = other[rng.Below(other.size())];
    Triple t = triple("edit-bodies");
    std::string o2 = mk.Ours(), th2 = mk.Theirs();
    t.ours = {add_after(first, o2, "x"), {o2}};
    t.theirs = {set_value(second, th2), {th2}};
    out.push_back(std::move(t));
  }

  // Both add an entry to the section (or file) of one entry.
  std::vector<size_t> same;
  for (size_t e : entries) {
    if (lines[e].section == lines[first].section) same.push_back(e);
  }
  Triple add = triple("add-entries");
  std::string o3 = mk.Ours(), th3 = mk.Theirs();
  add.ours = {add_after(same[rng.Below(same.size())], o3, "a"), {o3}};
  add.theirs = {add_after(same[rng.Below(same.size())], th3, "b"), {th3}};
  out.push_back(std::move(add));

  // One value changed on both sides: must refuse.
  size_t e = entries[rng.Below(entries.size())];
  Triple same_decl = triple("same-decl");
  std::string o4 = mk.Ours(), th4 = mk.Theirs();
  same_decl.ours = {set_value(e, o4), {o4}};
  same_decl.theirs = {set_value(e, th4), {th4}};
  out.push_back(std::move(same_decl));
  return out;
}

std::vector<Triple> INITriples(std::string_view path, std::string_view text,
                               Rng& rng, Markers& mk) {
  return KVTriples(path, text, rng, mk, true);
}

std::vector<Triple> PropertiesTriples(std::string_view path,
                                      std::string_view text, Rng& rng,
                                      Markers& mk) {
  return KVTriples(path, text, rng, mk, false);
}

Oracle INIOracle() {
  return PythonOracle(
      "import configparser\n"
      "def check(path):\n"
      "    p = configparser.RawConfigParser(strict=True)\n"
      "    with open(path, encoding='utf-8') as f:\n"
      "        p.read_file(f)\n",
      "python3");
}

Oracle NoParser() { return {}; }

}  // namespace

extern const Profile kINIProfile = {
    "ini",
    merge::FileKind::kINI,
    {"/etc", "/usr/lib/x86_64-linux-gnu", "/usr/share/doc", "/usr/lib/python3",
     "/usr/share/go-1.19"},
    "python3, libcairo2 and the other packages with .cfg files",
    INITriples,
    INIOracle,
};

extern const Profile kPropertiesProfile = {
    "properties",
    merge::FileKind::kProperties,
    {"/etc", "/usr/lib/jvm", "/usr/share/doc", "/usr/share/maven",
     "/usr/share/java"},
    "openjdk-17-jre-headless",
    PropertiesTriples,
    NoParser,
};

}  // namespace vn::mergecorpus
