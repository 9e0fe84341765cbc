// JSON: package.json and other .json files of installed packages; the edits
// add and change members of the root object and of the objects inside it;
// Python's json module, refusing repeated keys, is the oracle.
#include <memory>
#include <vector>

#include "testing/mergecorpus/edit.h"
#include "testing/mergecorpus/profiles.h"

namespace vn::mergecorpus {
namespace {

// Where a value and, for an object, its members stand in the text. Only the
// two outer levels of objects keep their members.
struct Value;
struct Member {
  size_t key_start = 0;
  size_t value_start = 0;
  size_t value_end = 0;
  std::shared_ptr<Value> value;
};
struct Value {
  char kind = 's';  // 'o' object, 'a' array, 's' anything else
  size_t start = 0;
  size_t end = 0;
  std::vector<Member> members;
};

class Scanner {
 public:
  explicit Scanner(std::string_view t) : t_(t) {}

  std::shared_ptr<Value> Root() {
    auto v = ParseValue(0);
    Skip();
    if (!v || pos_ != t_.size()) return nullptr;
    return v;
  }

 private:
  void Skip() {
    while (pos_ < t_.size() && (t_[pos_] == ' ' || t_[pos_] == '\t' ||
                                t_[pos_] == '\n' || t_[pos_] == '\r')) {
      ++pos_;
    }
  }
  bool String() {
    if (pos_ >= t_.size() || t_[pos_] != '"') return false;
    for (++pos_; pos_ < t_.size(); ++pos_) {
      if (t_[pos_] == '\\') {
        ++pos_;
      } else if (t_[pos_] == '"') {
        ++pos_;
        return true;
      }
    }
    return false;
  }
  std::shared_ptr<Value> ParseValue(int depth) {
    if (depth > 200) return nullptr;
    Skip();
    if (pos_ >= t_.size()) return nullptr;
    auto v = std::make_shared<Value>();
    v->start = pos_;
    char c = t_[pos_];
    if (c == '{' || c == '[') {
      v->kind = c == '{' ? 'o' : 'a';
      char close = c == '{' ? '}' : ']';
      ++pos_;
      Skip();
      if (pos_ < t_.size() && t_[pos_] == close) {
        ++pos_;
      } else {
        for (;;) {
          Member m;
          Skip();
          if (v->kind == 'o') {
            m.key_start = pos_;
            if (!String()) return nullptr;
            Skip();
            if (pos_ >= t_.size() || t_[pos_] != ':') return nullptr;
            ++pos_;
          }
          auto child = ParseValue(depth + 1);
          if (!child) return nullptr;
          if (v->kind == 'o' && depth < 2) {
            m.value_start = child->start;
            m.value_end = child->end;
            m.value = child;
            v->members.push_back(std::move(m));
          }
          Skip();
          if (pos_ < t_.size() && t_[pos_] == ',') {
            ++pos_;
            continue;
          }
          if (pos_ < t_.size() && t_[pos_] == close) {
            ++pos_;
            break;
          }
          return nullptr;
        }
      }
    } else if (c == '"') {
      if (!String()) return nullptr;
    } else {
      while (pos_ < t_.size() && t_[pos_] != ',' && t_[pos_] != '}' &&
             t_[pos_] != ']' && t_[pos_] != ' ' && t_[pos_] != '\n' &&
             t_[pos_] != '\r' && t_[pos_] != '\t') {
        ++pos_;
      }
      if (pos_ == v->start) return nullptr;
    }
    v->end = pos_;
    return v;
  }

  std::string_view t_;
  size_t pos_ = 0;
};

// The text with a member "key": value added after member i of obj, on a line
// of its own when the members stand on lines of their own.
std::string AddAfter(std::string_view text, const Value& obj, size_t i,
                     const std::string& key, std::string_view value) {
  const Member& m = obj.members[i];
  std::string piece = ",";
  if (auto indent = IndentBefore(text, m.key_start)) {
    piece += std::string(Newline(text)) + *indent;
  } else {
    piece += " ";
  }
  piece += "\"" + key + "\": " + std::string(value);
  return Insert(text, m.value_end, piece);
}

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

// The members of obj whose values are objects with members, and those whose
// values are scalars.
std::vector<size_t> Objects(const Value& obj) {
  std::vector<size_t> out;
  for (size_t i = 0; i < obj.members.size(); ++i) {
    const Value& v = *obj.members[i].value;
    if (v.kind == 'o' && !v.members.empty()) out.push_back(i);
  }
  return out;
}
std::vector<size_t> Scalars(const Value& obj) {
  std::vector<size_t> out;
  for (size_t i = 0; i < obj.members.size(); ++i) {
    if (obj.members[i].value->kind == 's') out.push_back(i);
  }
  return out;
}

std::string ChangeValue(std::string_view text, const Member& m,
                        const std::string& marker) {
  return Replace(text, m.value_start, m.value_end, Quoted(marker));
}

std::vector<Triple> JSONTriples(std::string_view path, std::string_view text,
                                Rng& rng, Markers& mk) {
  std::vector<Triple> out;
  auto root = Scanner(text).Root();
  if (!root || root->kind != 'o' || root->members.empty()) return out;
  const Value& r = *root;
  auto triple = [&](std::string_view scenario) {
    return NewTriple(scenario, path, text);
  };

  // Two new members of the root, after two different members.
  if (r.members.size() >= 2) {
    auto [a, b] = rng.TwoBelow(r.members.size());
    Triple t = triple("insert-decls");
    std::string o = mk.Ours(), th = mk.Theirs();
    t.ours = {AddAfter(text, r, a, o, "1"), {o}};
    t.theirs = {AddAfter(text, r, b, th, Quoted(th)), {th}};
    out.push_back(std::move(t));
  }

  // Edits inside two different objects of the root: ours adds a member to
  // one, theirs changes or adds one in the other.
  std::vector<size_t> objects = Objects(r);
  if (objects.size() >= 2) {
    auto [i, j] = rng.TwoBelow(objects.size());
    const Value& a = *r.members[objects[i]].value;
    const Value& b = *r.members[objects[j]].value;
    Triple t = triple("edit-bodies");
    std::string o = mk.Ours(), th = mk.Theirs();
    t.ours = {AddAfter(text, a, rng.Below(a.members.size()), o, "true"), {o}};
    std::vector<size_t> scalars = Scalars(b);
    if (!scalars.empty()) {
      const Member& m = b.members[scalars[rng.Below(scalars.size())]];
      t.theirs = {ChangeValue(text, m, th), {th}};
    } else {
      t.theirs = {AddAfter(text, b, rng.Below(b.members.size()), th, "2"),
                  {th}};
    }
    out.push_back(std::move(t));
  }

  // Entries added to one list of entries on both sides: the dependencies
  // when the file has them, else the first object of the root.
  if (!objects.empty()) {
    size_t pick = objects[0];
    for (size_t i : objects) {
      std::string_view key =
          text.substr(r.members[i].key_start,
                      r.members[i].value_start - r.members[i].key_start);
      if (key.find("ependencies\"") != std::string_view::npos) {
        pick = i;
        break;
      }
    }
    const Value& deps = *r.members[pick].value;
    Triple t = triple("add-entries");
    std::string o = mk.Ours(), th = mk.Theirs();
    t.ours = {
        AddAfter(text, deps, rng.Below(deps.members.size()), o, "\"^1.0.0\""),
        {o}};
    t.theirs = {
        AddAfter(text, deps, rng.Below(deps.members.size()), th, "\"^2.0.0\""),
        {th}};
    out.push_back(std::move(t));
  }

  // One member of the root changed on both sides: two different members of
  // one object, or one scalar changed differently (which must refuse).
  std::vector<size_t> wide;
  for (size_t i : objects) {
    if (Scalars(*r.members[i].value).size() >= 2) wide.push_back(i);
  }
  std::vector<size_t> scalars = Scalars(r);
  if (!wide.empty()) {
    const Value& v = *r.members[wide[rng.Below(wide.size())]].value;
    std::vector<size_t> s = Scalars(v);
    auto [a, b] = rng.TwoBelow(s.size());
    Triple t = triple("same-decl");
    std::string o = mk.Ours(), th = mk.Theirs();
    t.ours = {ChangeValue(text, v.members[s[a]], o), {o}};
    t.theirs = {ChangeValue(text, v.members[s[b]], th), {th}};
    out.push_back(std::move(t));
  } else if (!scalars.empty()) {
    const Member& m = r.members[scalars[rng.Below(scalars.size())]];
    Triple t = triple("same-decl");
    std::string o = mk.Ours(), th = mk.Theirs();
    t.ours = {ChangeValue(text, m, o), {o}};
    t.theirs = {ChangeValue(text, m, th), {th}};
    out.push_back(std::move(t));
  }
  return out;
}

// JSON with comments: the same files merged under a .jsonc name, with one
// more scenario that adds a comment above one member while the other side
// changes another.
std::vector<Triple> JSONCTriples(std::string_view path, std::string_view text,
                                 Rng& rng, Markers& mk) {
  std::vector<Triple> out = JSONTriples(path, text, rng, mk);
  for (Triple& t : out) t.path += "c";
  auto root = Scanner(text).Root();
  if (!root || root->kind != 'o' || root->members.size() < 2) return out;
  size_t a = rng.Below(root->members.size());
  const Member& ma = root->members[a];
  auto indent = IndentBefore(text, ma.key_start);
  std::vector<size_t> scalars = Scalars(*root);
  if (!indent || scalars.empty()) return out;
  size_t c = scalars[rng.Below(scalars.size())];
  if (c == a) return out;
  Triple t = NewTriple("edit-comments", std::string(path) + "c", text);
  std::string o = mk.Ours(), th = mk.Theirs();
  t.ours = {Insert(text, ma.key_start,
                   "// " + o + std::string(Newline(text)) + *indent),
            {o}};
  t.theirs = {ChangeValue(text, root->members[c], th), {th}};
  out.push_back(std::move(t));
  return out;
}

Oracle NoJSONCParser() { return {}; }

Oracle JSONOracle() {
  return PythonOracle(
      "import json\n"
      "def _pairs(pairs):\n"
      "    keys = [k for k, _ in pairs]\n"
      "    if len(keys) != len(set(keys)):\n"
      "        raise ValueError('duplicate key')\n"
      "    return dict(pairs)\n"
      "def check(path):\n"
      "    with open(path, 'rb') as f:\n"
      "        json.loads(f.read().decode('utf-8'), "
      "object_pairs_hook=_pairs)\n",
      "python3");
}

}  // namespace

extern const Profile kJSONProfile = {
    "json",
    merge::FileKind::kJSON,
    {"/usr/lib/node_modules", "/usr/share/nodejs", "/usr/share/cmake-3.25",
     "/usr/share/go-1.19"},
    "nodejs, cmake, golang-1.19-src",
    JSONTriples,
    JSONOracle,
};

extern const Profile kJSONCProfile = {
    "jsonc",
    merge::FileKind::kJSONC,
    {"/usr/lib/node_modules", "/usr/share/nodejs", "/usr/share/cmake-3.25"},
    "nodejs, cmake",
    JSONCTriples,
    NoJSONCParser,
    [](std::string_view p) {
      return merge::ClassifyMergePath(p) == merge::FileKind::kJSON;
    },
};

}  // namespace vn::mergecorpus
