// Plain JSON files: objects merge key by key, everything else is taken whole
// from the side that changed it. What the merge does not rebuild keeps its
// bytes: a value or member taken from one side is copied from that side's
// text, escapes and layout included; only an object that both sides changed
// is written anew, member by member, in the base object's layout.
#include <algorithm>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "contracts/merge/common/build.h"
#include "contracts/merge/common/json_text.h"
#include "contracts/merge/common/keyed_order.h"
#include "contracts/merge/common/source.h"
#include "contracts/merge/kinds/kinds.h"
#include "core/encoding/quote.h"
#include "core/encoding/utf8.h"

namespace vn::merge {
namespace {

// Deeper nesting is refused, so that hostile input cannot exhaust the stack.
constexpr int kMaxJSONDepth = 500;

struct JSONNode;

struct JSONMember {
  std::string_view key;  // decoded
  size_t start = 0;      // the key's first byte
  const JSONNode* val = nullptr;
};

struct JSONNode {
  enum Kind : char { kScalar, kObject, kArray } kind = kScalar;
  char sort = 0;  // a scalar's token: '"' string, 'n' number, 't', 'f', 'z'
  std::string_view value;  // a string's decoded text, a number's literal
  std::vector<JSONMember> members;
  // The members by key, made on first use for a large object.
  mutable std::unique_ptr<
      std::unordered_map<std::string_view, const JSONMember*>>
      index;
  std::vector<const JSONNode*> items;
  const std::string* src = nullptr;  // the text it was read from
  size_t start = 0;
  size_t end = 0;
};

// One side read: its text (line ends folded) and the nodes in it.
struct JSONDoc {
  std::string text;
  std::deque<JSONNode> nodes;
  std::deque<std::string> decoded;  // strings whose escapes were resolved
  const JSONNode* root = nullptr;
};

// Objects with more members than this are searched through an index.
constexpr size_t kIndexAbove = 16;

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The reader behind the merge and its read-back: exactly one value, standard
// JSON only, no repeated key in an object.
class JSONReader {
 public:
  explicit JSONReader(JSONDoc& doc) : doc_(doc), t_(doc.text) {}

  bool Read() {
    doc_.root = Value(0);
    Skip();
    return doc_.root != nullptr && pos_ == t_.size();
  }

 private:
  void Skip() {
    while (pos_ < t_.size() && Blank(t_[pos_])) ++pos_;
  }

  const JSONNode* Value(int depth) {
    if (depth > kMaxJSONDepth) return nullptr;
    Skip();
    if (pos_ >= t_.size()) return nullptr;
    JSONNode& n = doc_.nodes.emplace_back();
    n.src = &doc_.text;
    n.start = pos_;
    char c = t_[pos_];
    if (c == '{' || c == '[') {
      n.kind = c == '{' ? JSONNode::kObject : JSONNode::kArray;
      if (!Container(n, depth)) return nullptr;
    } else if (c == '"') {
      auto v = String();
      if (!v) return nullptr;
      n.sort = '"';
      n.value = *v;
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      size_t len = ScanJSONNumberRun(t_, pos_);
      if (!IsJSONNumber(t_.substr(pos_, len))) return nullptr;
      n.sort = 'n';
      n.value = t_.substr(pos_, len);
      pos_ += len;
    } else if (!Word("true", 't', n) && !Word("false", 'f', n) &&
               !Word("null", 'z', n)) {
      return nullptr;
    }
    n.end = pos_;
    return &n;
  }

  // The decoded text of the string literal at pos_, which it passes.
  std::optional<std::string_view> String() {
    size_t end = ScanJSONString(t_, pos_);
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view lit = t_.substr(pos_, end - pos_);
    pos_ = end;
    if (lit.find('\\') == std::string_view::npos) {
      return lit.substr(1, lit.size() - 2);
    }
    auto v = DecodeJSONString(lit);
    if (!v) return std::nullopt;
    return doc_.decoded.emplace_back(std::move(*v));
  }

  bool Word(std::string_view w, char sort, JSONNode& n) {
    if (t_.substr(pos_, w.size()) != w) return false;
    n.sort = sort;
    pos_ += w.size();
    return true;
  }

  bool Container(JSONNode& n, int depth) {
    const bool object = n.kind == JSONNode::kObject;
    const char close = object ? '}' : ']';
    ++pos_;
    Skip();
    if (pos_ < t_.size() && t_[pos_] == close) {
      ++pos_;
      return true;
    }
    std::unordered_set<std::string_view> keys;  // of a large object
    for (;;) {
      Skip();
      if (object) {
        JSONMember m;
        m.start = pos_;
        if (pos_ >= t_.size() || t_[pos_] != '"') return false;
        auto key = String();
        if (!key) return false;
        if (n.members.size() < kIndexAbove) {
          for (const JSONMember& other : n.members) {
            if (other.key == *key) return false;
          }
        } else {
          if (keys.empty()) {
            for (const JSONMember& other : n.members) keys.insert(other.key);
          }
          if (!keys.insert(*key).second) return false;
        }
        m.key = *key;
        Skip();
        if (pos_ >= t_.size() || t_[pos_] != ':') return false;
        ++pos_;
        m.val = Value(depth + 1);
        if (m.val == nullptr) return false;
        n.members.push_back(std::move(m));
      } else {
        const JSONNode* item = Value(depth + 1);
        if (item == nullptr) return false;
        n.items.push_back(item);
      }
      Skip();
      if (pos_ >= t_.size()) return false;
      if (t_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (t_[pos_] != close) return false;
      ++pos_;
      return true;
    }
  }

  JSONDoc& doc_;
  std::string_view t_;
  size_t pos_ = 0;
};

// Reads one side: line ends folded (only blanks change), valid UTF-8, no
// byte-order mark.
bool ReadJSON(std::string_view data, JSONDoc& doc) {
  if (!encoding::ValidUTF8(data)) return false;
  if (data.find('\r') == std::string_view::npos) {
    doc.text.assign(data);
    return JSONReader(doc).Read();
  }
  doc.text.reserve(data.size());
  for (size_t i = 0; i < data.size(); ++i) {
    if (data[i] == '\r' && i + 1 < data.size() && data[i + 1] == '\n') continue;
    doc.text.push_back(data[i]);
  }
  return JSONReader(doc).Read();
}

const JSONMember* FindMember(const JSONNode* obj, std::string_view key) {
  if (obj->members.size() <= kIndexAbove) {
    for (const JSONMember& m : obj->members) {
      if (m.key == key) return &m;
    }
    return nullptr;
  }
  if (obj->index == nullptr) {
    obj->index = std::make_unique<
        std::unordered_map<std::string_view, const JSONMember*>>();
    for (const JSONMember& m : obj->members) obj->index->emplace(m.key, &m);
  }
  auto it = obj->index->find(key);
  return it == obj->index->end() ? nullptr : it->second;
}

bool JSONEqual(const JSONNode* a, const JSONNode* b) {
  if (a == nullptr || b == nullptr) return a == b;
  if (a->kind != b->kind) return false;
  switch (a->kind) {
    case JSONNode::kScalar:
      return a->sort == b->sort && a->value == b->value;
    case JSONNode::kArray:
      if (a->items.size() != b->items.size()) return false;
      for (size_t i = 0; i < a->items.size(); ++i) {
        if (!JSONEqual(a->items[i], b->items[i])) return false;
      }
      return true;
    case JSONNode::kObject:
      // In order: a side that only reordered an object changed it (the
      // order of conditions in an exports map is their meaning).
      if (a->members.size() != b->members.size()) return false;
      for (size_t i = 0; i < a->members.size(); ++i) {
        if (a->members[i].key != b->members[i].key ||
            !JSONEqual(a->members[i].val, b->members[i].val)) {
          return false;
        }
      }
      return true;
  }
  return false;
}

// A merged value: a node of one side taken whole, or an object rebuilt from
// members (each taken whole from one side, or merged in turn).
struct MergedJSON {
  const JSONNode* whole = nullptr;
  const JSONNode* layout = nullptr;  // the base object, for a rebuilt one
  const JSONNode* ours = nullptr;    // and the sides' objects
  const JSONNode* theirs = nullptr;
  struct Member {
    const JSONMember* from = nullptr;    // the member written (key as written)
    std::unique_ptr<MergedJSON> merged;  // null: from's value whole
  };
  std::vector<Member> members;
};

std::unique_ptr<MergedJSON> Whole(const JSONNode* n) {
  auto m = std::make_unique<MergedJSON>();
  m->whole = n;
  return m;
}

std::unique_ptr<MergedJSON> MergeNode(const JSONNode* b, const JSONNode* o,
                                      const JSONNode* t) {
  if (JSONEqual(o, t)) return Whole(o);
  if (JSONEqual(b, o)) return Whole(t);
  if (JSONEqual(b, t)) return Whole(o);
  if (b->kind != JSONNode::kObject || o->kind != JSONNode::kObject ||
      t->kind != JSONNode::kObject) {
    return nullptr;
  }
  // A member one side dropped is gone while the other left it as it was.
  for (const JSONMember& bm : b->members) {
    const JSONMember* om = FindMember(o, bm.key);
    const JSONMember* tm = FindMember(t, bm.key);
    if ((om == nullptr && tm != nullptr && !JSONEqual(tm->val, bm.val)) ||
        (tm == nullptr && om != nullptr && !JSONEqual(om->val, bm.val))) {
      return nullptr;  // deleted vs changed
    }
  }
  auto keys = [](const JSONNode* n) {
    std::vector<std::string_view> out;
    out.reserve(n->members.size());
    for (const JSONMember& m : n->members) out.push_back(m.key);
    return out;
  };
  const auto order = MergeKeyOrder(keys(b), keys(o), keys(t));
  if (!order) return nullptr;
  auto out = std::make_unique<MergedJSON>();
  out->layout = b;
  out->ours = o;
  out->theirs = t;
  for (const KeyedSlot& slot : *order) {
    const JSONMember* om =
        slot.ours == KeyedSlot::kAbsent ? nullptr : &o->members[slot.ours];
    const JSONMember* tm =
        slot.theirs == KeyedSlot::kAbsent ? nullptr : &t->members[slot.theirs];
    if (slot.base != KeyedSlot::kAbsent) {
      const JSONMember& bm = b->members[slot.base];
      auto v = MergeNode(bm.val, om->val, tm->val);
      if (!v) return nullptr;
      if (v->whole == om->val) {
        out->members.push_back({om, nullptr});
      } else if (v->whole == tm->val) {
        out->members.push_back({tm, nullptr});
      } else {
        out->members.push_back({&bm, std::move(v)});
      }
    } else if (om != nullptr && tm != nullptr) {
      if (!JSONEqual(tm->val, om->val)) return nullptr;  // added differently
      out->members.push_back({om, nullptr});
    } else {
      out->members.push_back({om != nullptr ? om : tm, nullptr});
    }
  }
  return out;
}

// The indentation unit of the base (Part of the layout of rebuilt objects
// that stand on no line of their own): empty for a text of one line.
std::string DetectJSONIndent(std::string_view text) {
  if (text.find('\n') == std::string_view::npos) return "";
  size_t pos = text.find('\n') + 1;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(
        pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
    if (line.empty()) continue;
    if (line[0] == '\t') return "\t";
    size_t n = line.find_first_not_of(' ');
    if (n == std::string_view::npos) n = line.size();
    if (n >= 1 && n <= 8) return std::string(n, ' ');
  }
  return "  ";
}

// The blanks before offset on its line, when only blanks stand there.
std::optional<std::string_view> LineIndent(const std::string& src,
                                           size_t offset) {
  size_t start = src.rfind('\n', offset == 0 ? 0 : offset - 1);
  start = (start == std::string::npos || offset == 0) ? 0 : start + 1;
  for (size_t i = start; i < offset; ++i) {
    if (src[i] != ' ' && src[i] != '\t') return std::nullopt;
  }
  return std::string_view(src).substr(start, offset - start);
}

std::string Repeat(std::string_view unit, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += unit;
  return s;
}

// A member's text, from its key through its value.
std::string_view MemberText(const JSONMember& m) {
  return std::string_view(*m.val->src).substr(m.start, m.val->end - m.start);
}

// What one version of an object sets between each two neighbouring members:
// the comma and the white space around it, where a line end follows it.
NeighbourGaps<std::string_view> MemberSeparators(const JSONNode& obj) {
  NeighbourGaps<std::string_view> out;
  for (size_t i = 1; i < obj.members.size(); ++i) {
    const JSONMember& p = obj.members[i - 1];
    const JSONMember& m = obj.members[i];
    const std::string_view sep =
        std::string_view(*obj.src).substr(p.val->end, m.start - p.val->end);
    const size_t comma = sep.find(',');
    if (comma == std::string_view::npos ||
        sep.find('\n', comma) == std::string_view::npos) {
      continue;
    }
    out.Add(m.key, p.key, sep, MemberText(m));
  }
  return out;
}

// What one version of an object writes between two members on one line
// (the comma and the blanks around it), from its first such pair.
std::optional<std::string_view> InlineSeparator(const JSONNode& obj) {
  for (size_t i = 1; i < obj.members.size(); ++i) {
    const size_t from = obj.members[i - 1].val->end;
    const std::string_view sep =
        std::string_view(*obj.src).substr(from, obj.members[i].start - from);
    if (sep.find('\n') == std::string_view::npos) return sep;
  }
  return std::nullopt;
}

// Writes a merged value; false where both sides set the white space
// between two members of a rebuilt object apart.
bool RenderJSON(const MergedJSON& m, std::string_view unit, int depth,
                std::string& out) {
  if (m.whole != nullptr) {
    out.append(*m.whole->src, m.whole->start, m.whole->end - m.whole->start);
    return true;
  }
  if (m.members.empty()) {
    out += "{}";
    return true;
  }
  const JSONNode& base = *m.layout;
  std::string_view base_text =
      std::string_view(*base.src).substr(base.start, base.end - base.start);
  const bool lines =
      !unit.empty() && base_text.find('\n') != std::string_view::npos;
  std::string member_indent = Repeat(unit, depth + 1);
  for (const JSONMember& bm : base.members) {
    if (auto ind = LineIndent(*base.src, bm.start)) {
      member_indent = std::string(*ind);
      break;
    }
  }
  std::string close_indent = Repeat(unit, depth);
  if (auto ind = LineIndent(*base.src, base.end - 1)) {
    close_indent = std::string(*ind);
  }
  // Between two members on lines of their own goes what base or a side set
  // between them (a side's change wins), else what stood before the member
  // in its own version, else a comma and a line at the members' indentation.
  std::optional<NeighbourGaps<std::string_view>> gaps[3];
  if (lines) {
    gaps[0] = MemberSeparators(base);
    gaps[1] = MemberSeparators(*m.ours);
    gaps[2] = MemberSeparators(*m.theirs);
  }
  // Members on one line are parted as the versions part theirs (a side's
  // change wins), else by a comma and a blank where the file indents.
  std::optional<std::string_view> inline_sep;
  if (!lines) {
    const std::optional<std::string_view> b = InlineSeparator(base),
                                          o = InlineSeparator(*m.ours),
                                          t = InlineSeparator(*m.theirs);
    inline_sep = ChooseGap(b, o, t);
    if (!inline_sep && (b || o || t)) return false;
  }
  out += '{';
  for (size_t i = 0; i < m.members.size(); ++i) {
    const MergedJSON::Member& mm = m.members[i];
    const JSONMember& f = *mm.from;
    if (i > 0 && lines) {
      bool found = false;
      const std::optional<std::string_view> gap =
          NeighbourGaps<std::string_view>::Choose(*gaps[0], *gaps[1], *gaps[2],
                                                  m.members[i - 1].from->key,
                                                  f.key, MemberText(f), found);
      if (found && !gap) return false;
      out += found ? std::string(*gap) : ",\n" + member_indent;
    } else if (i > 0) {
      out += inline_sep ? *inline_sep : unit.empty() ? "," : ", ";
    } else if (lines) {
      out += "\n" + member_indent;
    }
    if (mm.merged == nullptr) {
      out.append(*f.val->src, f.start, f.val->end - f.start);
    } else {
      out.append(*f.val->src, f.start, f.val->start - f.start);
      if (!RenderJSON(*mm.merged, unit, depth + 1, out)) return false;
    }
  }
  if (lines) out += "\n" + close_indent;
  out += '}';
  return true;
}

std::optional<std::string> CheckJSONStrict(std::string_view text);

// Whether base passes the validator's strict check. The merger's reader
// answers it: it reads the same grammar (one standard value, valid UTF-8,
// no repeated decoded key, the same depth cap), and the line ends it folds
// first are blanks to the checker, while a carriage return inside a token
// fails both; so the merger's read of a text succeeds exactly when the
// check passes.
struct JSONBaseStrict {
  bool passes = false;
};

std::optional<std::string> MergeJSONFolded(const MergeInput& in) {
  JSONDoc b, o, t;
  const bool base_reads = ReadJSON(in.base, b);
  // Kept only when in.base is the merge's base as given (no byte-order
  // mark taken off): the scratch finds no other view.
  if (in.scratch != nullptr) {
    in.scratch->Keep(in.base,
                     std::make_shared<const JSONBaseStrict>(base_reads));
  }
  if (!base_reads || !ReadJSON(in.ours, o) || !ReadJSON(in.theirs, t)) {
    return std::nullopt;
  }
  auto merged = MergeNode(b.root, o.root, t.root);
  if (!merged) return std::nullopt;
  std::string out;
  if (!RenderJSON(*merged, DetectJSONIndent(b.text), 0, out)) {
    return std::nullopt;
  }
  if (!b.text.empty() && b.text.back() == '\n') out += '\n';
  if (CheckJSONStrict(out)) return std::nullopt;
  KeepChecked(in, out);
  return out;
}

// The merge written with the line ends the three texts settle on.
std::optional<std::string> mergeJSON(const MergeInput& in) {
  return buildKeepingLineEnds(
      in.base, in.ours, in.theirs,
      [&](std::string_view b, std::string_view o, std::string_view t) {
        return MergeJSONFolded({in.path, in.extension, b, o, t, in.scratch});
      });
}

// The strict check of the validator, with the path of the value it reads
// ("$", "$.a.b[2]") in its reasons; the path is spelled out only for a
// reason.
class JSONChecker {
 public:
  explicit JSONChecker(std::string_view t) : t_(t) {}

  std::optional<std::string> Check() {
    Path root;
    if (auto r = CheckValue(root, 0)) return r;
    Skip();
    if (pos_ < t_.size()) return "json: trailing tokens after root value";
    return std::nullopt;
  }

 private:
  struct Path {
    const Path* parent = nullptr;
    std::string_view key;  // a member's key, or
    long index = -1;       // an element's index (both unset: the root)
  };
  static std::string Str(const Path& p) {
    if (p.parent == nullptr) return "$";
    if (p.index >= 0)
      return Str(*p.parent) + "[" + std::to_string(p.index) + "]";
    return Str(*p.parent) + "." + std::string(p.key);
  }

  void Skip() {
    while (pos_ < t_.size() && Blank(t_[pos_])) ++pos_;
  }
  std::string Syntax(const Path& path, std::string_view what) {
    return "json: syntax error at " + Str(path) + ": " + std::string(what);
  }
  std::string Unexpected() {
    if (pos_ >= t_.size()) return "unexpected end of JSON input";
    return "invalid character " + encoding::QuoteRune(t_[pos_]) +
           " at offset " + std::to_string(pos_);
  }
  std::string Unclosed(bool object, const Path& path) {
    return std::string("json: unclosed ") + (object ? "object" : "array") +
           " at " + Str(path);
  }
  // Reads a scalar token; false when none stands here. A string's decoded
  // text goes to decoded (owned by store when it had escapes).
  bool Scalar(std::string_view* decoded, std::string* store) {
    char c = t_[pos_];
    if (c == '"') {
      size_t end = ScanJSONString(t_, pos_);
      if (end == std::string_view::npos) return false;
      std::string_view lit = t_.substr(pos_, end - pos_);
      if (lit.find('\\') != std::string_view::npos) {
        auto v = DecodeJSONString(lit);
        if (!v) return false;
        if (store != nullptr) {
          *store = std::move(*v);
          *decoded = *store;
        }
      } else if (decoded != nullptr) {
        *decoded = lit.substr(1, lit.size() - 2);
      }
      pos_ = end;
      return true;
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
      size_t len = ScanJSONNumberRun(t_, pos_);
      if (!IsJSONNumber(t_.substr(pos_, len))) return false;
      pos_ += len;
      return true;
    }
    for (std::string_view w : {"true", "false", "null"}) {
      if (t_.substr(pos_, w.size()) == w) {
        pos_ += w.size();
        return true;
      }
    }
    return false;
  }

  std::optional<std::string> CheckValue(const Path& path, int depth) {
    Skip();
    if (pos_ >= t_.size()) return Syntax(path, Unexpected());
    if (depth > kMaxJSONDepth) return Syntax(path, "nesting too deep");
    char c = t_[pos_];
    if (c != '[' && c != '{') {
      if (!Scalar(nullptr, nullptr)) return Syntax(path, Unexpected());
      return std::nullopt;
    }
    const bool object = c == '{';
    const char close = object ? '}' : ']';
    ++pos_;
    std::deque<std::string> owned;  // keys whose escapes were resolved
    std::vector<std::string_view> keys;
    std::unordered_set<std::string_view> key_set;  // of a large object
    for (long i = 0;; ++i) {
      Skip();
      if (pos_ < t_.size() && t_[pos_] == close && i == 0) break;
      if (pos_ >= t_.size() || t_[pos_] == ']' || t_[pos_] == '}') {
        return Unclosed(object, path);
      }
      Path child{&path, {}, i};
      if (object) {
        if (t_[pos_] != '"') {
          size_t at = pos_;
          if (t_[pos_] == '{' || t_[pos_] == '[' || Scalar(nullptr, nullptr)) {
            return "json: non-string object key at " + Str(path);
          }
          pos_ = at;
          return Syntax(path, Unexpected());
        }
        std::string_view key;
        std::string store;
        if (!Scalar(&key, &store)) return Syntax(path, Unexpected());
        if (!store.empty()) key = owned.emplace_back(std::move(store));
        bool repeated = false;
        if (keys.size() < kIndexAbove) {
          repeated = std::find(keys.begin(), keys.end(), key) != keys.end();
          keys.push_back(key);
        } else {
          if (key_set.empty()) key_set.insert(keys.begin(), keys.end());
          repeated = !key_set.insert(key).second;
        }
        if (repeated) {
          return "json: duplicate key " + encoding::Quote(key) + " at " +
                 Str(path);
        }
        Skip();
        if (pos_ >= t_.size() || t_[pos_] != ':') {
          return Syntax(path, Unexpected());
        }
        ++pos_;
        child = {&path, key, -1};
      }
      if (auto r = CheckValue(child, depth + 1)) return r;
      Skip();
      if (pos_ < t_.size() && t_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (pos_ < t_.size() && t_[pos_] == close) break;
      if (pos_ >= t_.size() || t_[pos_] == ']' || t_[pos_] == '}') {
        return Unclosed(object, path);
      }
      return Syntax(path, Unexpected());
    }
    ++pos_;
    return std::nullopt;
  }

  std::string_view t_;
  size_t pos_ = 0;
};

std::optional<std::string> CheckJSONStrict(std::string_view text) {
  if (!encoding::ValidUTF8(text))
    return "json: syntax error at $: invalid UTF-8";
  return JSONChecker(text).Check();
}

Verdict validateJSONMerged(const MergeInput& in, std::string_view merged) {
  // Base as the merger read it, when it read it as it stands.
  const bool base_strict =
      ReadOnce<JSONBaseStrict>(in, in.base, [](std::string_view text) {
        return JSONBaseStrict{!CheckJSONStrict(text)};
      })->passes;
  if (!base_strict || CheckedAlready(in, merged)) return Verdict::Valid();
  if (auto r = CheckJSONStrict(merged)) return Verdict::Invalid(*r);
  return Verdict::Valid();
}

}  // namespace

const KindRow kJSONRow = {FileKind::kJSON, mergeJSON, validateJSONMerged,
                          kRendersLayout};

}  // namespace vn::merge
