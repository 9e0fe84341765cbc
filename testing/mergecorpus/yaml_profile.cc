// YAML: the locale files of ruby-faker and the other .yml/.yaml files of
// installed packages. The edits add keys to block mappings and change
// scalar values, found by their indentation; PyYAML, refusing repeated keys,
// is the oracle.
#include <vector>

#include "testing/mergecorpus/edit.h"
#include "testing/mergecorpus/profiles.h"

namespace vn::mergecorpus {
namespace {

// A key line of a block mapping: where it stands, how deep, and the lines
// its value covers.
struct KeyLine {
  size_t start = 0;  // the line's first byte
  size_t end = 0;    // just past the last line of its value
  int indent = 0;
  bool scalar = false;     // "key: value" with a plain value on the line
  size_t value_start = 0;  // of that value
  size_t value_end = 0;
  std::vector<size_t> children;  // indexes of the key lines below it
};

struct Line {
  size_t start, end;  // end past the line feed
  std::string_view text;
  int indent;
};

// The key text of a line "key: ..." (plain or quoted key), or npos.
size_t KeyColon(std::string_view s, size_t i) {
  if (i >= s.size()) return std::string_view::npos;
  if (s[i] == '"' || s[i] == '\'') {
    size_t close = s.find(s[i], i + 1);
    if (close == std::string_view::npos) return std::string_view::npos;
    i = close + 1;
  } else {
    if (s[i] == '-' || s[i] == '#' || s[i] == '{' || s[i] == '[' ||
        s[i] == '&' || s[i] == '*' || s[i] == '!' || s[i] == '|' ||
        s[i] == '>' || s[i] == '?' || s[i] == '%' || s[i] == '@') {
      return std::string_view::npos;
    }
    while (i < s.size() && s[i] != ':' && s[i] != '#') ++i;
  }
  if (i >= s.size() || s[i] != ':') return std::string_view::npos;
  if (i + 1 < s.size() && s[i + 1] != ' ' && s[i + 1] != '\n') {
    return std::string_view::npos;
  }
  return i;
}

bool PlainValue(std::string_view v) {
  if (v.empty()) return false;
  for (char c :
       {'&', '*', '!', '|', '>', '{', '[', '"', '\'', '#', '%', '@', '`'}) {
    if (v[0] == c) return false;
  }
  return v.find(": ") == std::string_view::npos &&
         v.find(" #") == std::string_view::npos;
}

std::vector<KeyLine> Scan(std::string_view text) {
  std::vector<Line> lines;
  for (size_t pos = 0; pos < text.size();) {
    size_t end = LineEnd(text, pos);
    std::string_view t = text.substr(pos, end - pos);
    while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) {
      t.remove_suffix(1);
    }
    int indent = 0;
    while (indent < static_cast<int>(t.size()) && t[indent] == ' ') ++indent;
    lines.push_back({pos, end, t, indent});
    pos = end;
  }
  std::vector<KeyLine> keys;
  std::vector<size_t> open;  // keys whose value is still being read
  int block_indent = -1;     // inside a block scalar deeper than this
  for (const Line& l : lines) {
    std::string_view body = std::string_view(l.text).substr(l.indent);
    bool blank = body.empty() || body[0] == '#';
    if (block_indent >= 0) {
      if (blank || l.indent > block_indent) continue;
      block_indent = -1;
    }
    if (blank) continue;
    if (body == "---" || body == "..." || body[0] == '%' || l.text[0] == '\t') {
      return {};  // several documents, directives, tabs: left alone
    }
    bool item = body[0] == '-';
    while (!open.empty() && (keys[open.back()].indent > l.indent ||
                             (keys[open.back()].indent == l.indent && !item))) {
      keys[open.back()].end = l.start;
      open.pop_back();
    }
    if (item) continue;
    size_t colon = KeyColon(l.text, l.indent);
    if (colon == std::string_view::npos) continue;
    KeyLine k;
    k.start = l.start;
    k.indent = l.indent;
    std::string_view rest = l.text.substr(colon + 1);
    size_t lead = rest.find_first_not_of(' ');
    std::string_view value =
        lead == std::string_view::npos ? "" : rest.substr(lead);
    if (!value.empty() && (value[0] == '|' || value[0] == '>')) {
      block_indent = l.indent;
    }
    if (PlainValue(value)) {
      k.scalar = true;
      k.value_start = l.start + colon + 1 + lead;
      k.value_end = k.value_start + value.size();
    }
    if (!open.empty()) keys[open.back()].children.push_back(keys.size());
    open.push_back(keys.size());
    keys.push_back(k);
  }
  for (size_t i : open) keys[i].end = text.size();
  return keys;
}

// The text with "marker: value" added after the value of key line k, at k's
// indentation.
std::string AddAfter(std::string_view text, const KeyLine& k,
                     const std::string& marker, std::string_view value) {
  std::string piece = std::string(k.indent, ' ') + marker + ": " +
                      std::string(value) + std::string(Newline(text));
  if (k.end > 0 && text[k.end - 1] != '\n') {
    piece = std::string(Newline(text)) + piece;
  }
  return Insert(text, k.end, piece);
}

std::string SetValue(std::string_view text, const KeyLine& k,
                     const std::string& marker) {
  return Replace(text, k.value_start, k.value_end, marker);
}

std::vector<Triple> YAMLTriples(std::string_view path, std::string_view text,
                                Rng& rng, Markers& mk) {
  std::vector<Triple> out;
  std::vector<KeyLine> keys = Scan(text);
  if (keys.empty()) return out;
  // The top-level keys, or the children of the first single key chain (a
  // locale file's "en: faker: ...").
  std::vector<size_t> level;
  for (size_t i = 0; i < keys.size(); ++i) {
    if (keys[i].indent == keys[0].indent) level.push_back(i);
  }
  while (level.size() == 1 && !keys[level[0]].children.empty()) {
    level = keys[level[0]].children;
  }
  auto triple = [&](std::string_view scenario) {
    return NewTriple(scenario, path, text);
  };
  if (level.size() >= 2) {
    auto [a, b] = rng.TwoBelow(level.size());
    Triple t = triple("insert-decls");
    std::string o = mk.Ours(), th = mk.Theirs();
    t.ours = {AddAfter(text, keys[level[a]], o, "1"), {o}};
    t.theirs = {AddAfter(text, keys[level[b]], th, "two"), {th}};
    out.push_back(std::move(t));
  }
  std::vector<size_t> bodies;  // keys of the level with keys below them
  for (size_t i : level) {
    if (!keys[i].children.empty()) bodies.push_back(i);
  }
  if (bodies.size() >= 2) {
    auto [a, b] = rng.TwoBelow(bodies.size());
    const KeyLine& ka = keys[bodies[a]];
    const KeyLine& kb = keys[bodies[b]];
    Triple t = triple("edit-bodies");
    std::string o = mk.Ours(), th = mk.Theirs();
    t.ours = {AddAfter(text, keys[ka.children[rng.Below(ka.children.size())]],
                       o, "true"),
              {o}};
    t.theirs = {AddAfter(text, keys[kb.children[rng.Below(kb.children.size())]],
                         th, "false"),
                {th}};
    out.push_back(std::move(t));
  }
  if (!bodies.empty()) {
    const KeyLine& k = keys[bodies[rng.Below(bodies.size())]];
    Triple t = triple("add-entries");
    std::string o = mk.Ours(), th = mk.Theirs();
    t.ours = {
        AddAfter(text, keys[k.children[rng.Below(k.children.size())]], o, "x"),
        {o}};
    t.theirs = {
        AddAfter(text, keys[k.children[rng.Below(k.children.size())]], th, "y"),
        {th}};
    out.push_back(std::move(t));
  }
  // Two scalar values of one mapping changed, one on each side; or, where no
  // mapping has two, one value changed on both sides (which must refuse).
  std::vector<size_t> scalars;
  for (const KeyLine& k : keys) {
    scalars.clear();
    for (size_t c : k.children) {
      if (keys[c].scalar) scalars.push_back(c);
    }
    if (scalars.size() >= 2) break;
  }
  if (scalars.size() >= 2) {
    auto [a, b] = rng.TwoBelow(scalars.size());
    Triple t = triple("same-decl");
    std::string o = mk.Ours(), th = mk.Theirs();
    t.ours = {SetValue(text, keys[scalars[a]], o), {o}};
    t.theirs = {SetValue(text, keys[scalars[b]], th), {th}};
    out.push_back(std::move(t));
  } else {
    for (const KeyLine& k : keys) {
      if (!k.scalar) continue;
      Triple t = triple("same-decl");
      std::string o = mk.Ours(), th = mk.Theirs();
      t.ours = {SetValue(text, k, o), {o}};
      t.theirs = {SetValue(text, k, th), {th}};
      out.push_back(std::move(t));
      break;
    }
  }
  return out;
}

Oracle YAMLOracle() {
  return PythonOracle(
      "import yaml\n"
      "def _walk(node):\n"
      "    if isinstance(node, yaml.MappingNode):\n"
      "        seen = set()\n"
      "        for k, v in node.value:\n"
      "            if isinstance(k, yaml.ScalarNode):\n"
      "                if (k.tag, k.value) in seen:\n"
      "                    raise ValueError('duplicate key ' + k.value)\n"
      "                seen.add((k.tag, k.value))\n"
      "            _walk(k)\n"
      "            _walk(v)\n"
      "    elif isinstance(node, yaml.SequenceNode):\n"
      "        for v in node.value:\n"
      "            _walk(v)\n"
      "def check(path):\n"
      "    with open(path, 'rb') as f:\n"
      "        text = f.read().decode('utf-8')\n"
      "    for node in yaml.compose_all(text, Loader=yaml.SafeLoader):\n"
      "        _walk(node)\n"
      "    list(yaml.safe_load_all(text))\n",
      "python3-yaml");
}

}  // namespace

extern const Profile kYAMLProfile = {
    "yaml",
    merge::FileKind::kYAML,
    {"/usr/share/rubygems-integration", "/usr/share/doc", "/usr/share/go-1.19",
     "/usr/lib/python3/dist-packages"},
    "ruby-faker, python3-yaml",
    YAMLTriples,
    YAMLOracle,
};

}  // namespace vn::mergecorpus
