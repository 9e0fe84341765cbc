// The YAML reader of the merger and the document check of the validator,
// both on libyaml's event parser.
#include <yaml.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "contracts/merge/common/build.h"
#include "contracts/merge/kinds/data_markup/yaml.h"
#include "core/encoding/quote.h"
#include "core/encoding/utf8.h"
#include "core/yaml/yaml.h"

namespace vn::merge {
namespace yamlmerge {
namespace {

constexpr int kMaxYAMLDepth = 512;
constexpr std::string_view kCorePrefix = "tag:yaml.org,2002:";

std::string ShortTag(const yaml_char_t* raw) {
  std::string tag(reinterpret_cast<const char*>(raw));
  if (tag.starts_with(kCorePrefix))
    return "!!" + tag.substr(kCorePrefix.size());
  return tag;
}

// The number a plain scalar spells under the given rules, as a canonical
// text ("16" for 16, 0x10 and 0o20; "1" for 1.0 and 1.00), or nullopt. The
// core rules take decimal, 0o and 0x integers and decimal floats; the older
// rules many readers still follow add 0b and 0-led octal integers,
// underscores between digits, and read integers and floats alike.
std::optional<std::string> NumberOf(std::string_view text, bool legacy) {
  std::string t;
  for (char c : text) {
    if (c == '_' && legacy) continue;
    t += c;
  }
  if (t.empty()) return std::nullopt;
  bool neg = t[0] == '-';
  std::string_view body = t;
  if (t[0] == '-' || t[0] == '+') body.remove_prefix(1);
  auto integer = [&](std::string_view digits,
                     int base) -> std::optional<std::string> {
    if (digits.empty()) return std::nullopt;
    unsigned long long v = 0;
    for (char c : digits) {
      int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
              : std::isxdigit(static_cast<unsigned char>(c))
                  ? std::tolower(static_cast<unsigned char>(c)) - 'a' + 10
                  : 99;
      if (d >= base) return std::nullopt;
      if (v >
          (~0ULL - static_cast<unsigned>(d)) / static_cast<unsigned>(base)) {
        return std::nullopt;  // too large to be one key's value for sure
      }
      v = v * static_cast<unsigned>(base) + static_cast<unsigned>(d);
    }
    return (neg && v != 0 ? "-" : "") + std::to_string(v);
  };
  if (body.starts_with("0x")) return integer(body.substr(2), 16);
  if (body.starts_with("0o")) return integer(body.substr(2), 8);
  if (legacy && body.starts_with("0b")) return integer(body.substr(2), 2);
  if (legacy && body.size() > 1 && body[0] == '0' &&
      body.find_first_not_of("01234567") == std::string_view::npos) {
    return integer(body.substr(1), 8);
  }
  if (!body.empty() &&
      body.find_first_not_of("0123456789") == std::string_view::npos) {
    if (auto v = integer(body, 10); v && !legacy) return v;
  }
  std::string lower(body);
  for (char& c : lower) c = static_cast<char>(std::tolower(c));
  if (lower == ".inf") return neg ? "-inf" : "inf";
  if (lower == ".nan") return "nan";
  if (body.find_first_not_of("0123456789.eE+-") != std::string_view::npos ||
      body.find_first_of("0123456789") == std::string_view::npos) {
    return std::nullopt;
  }
  char* end = nullptr;
  double d = std::strtod(t.c_str(), &end);
  if (end != t.c_str() + t.size()) return std::nullopt;
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", d);
  return std::string(legacy ? "" : "f") + buf;
}

// libyaml counts positions in characters: the byte offset of the character
// at an index, found by walking from the last one asked for (the marks of
// events come nearly in order), or the index itself in a text of ASCII only.
// An index past the last character is the end of the text.
class CharOffsets {
 public:
  explicit CharOffsets(std::string_view text)
      : text_(text), ascii_(std::all_of(text.begin(), text.end(), [](char c) {
          return (static_cast<unsigned char>(c) & 0x80) == 0;
        })) {}

  size_t At(size_t index) {
    if (ascii_) return std::min(index, text_.size());
    while (char_ < index && byte_ < text_.size()) {
      ++byte_;
      while (byte_ < text_.size() && Continues(byte_)) ++byte_;
      ++char_;
    }
    while (char_ > index) {
      --byte_;
      while (byte_ > 0 && Continues(byte_)) --byte_;
      --char_;
    }
    return char_ == index ? byte_ : text_.size();
  }

 private:
  bool Continues(size_t i) const {
    return (static_cast<unsigned char>(text_[i]) & 0xC0) == 0x80;
  }

  std::string_view text_;
  bool ascii_;
  size_t char_ = 0;  // the index of the character at byte_
  size_t byte_ = 0;
};

// libyaml's parser over one text, one event at a time.
class EventReader {
 public:
  explicit EventReader(std::string_view text) {
    ok_ = yaml_parser_initialize(&p_) != 0;
    if (ok_) {
      yaml_parser_set_input_string(
          &p_, reinterpret_cast<const unsigned char*>(text.data()),
          text.size());
    }
  }
  ~EventReader() {
    Free();
    if (ok_) yaml_parser_delete(&p_);
  }
  EventReader(const EventReader&) = delete;
  EventReader& operator=(const EventReader&) = delete;

  // The next event (valid until the next call), or null on a syntax error.
  const yaml_event_t* Next() {
    Free();
    if (!ok_ || !yaml_parser_parse(&p_, &e_)) return nullptr;
    have_ = true;
    return &e_;
  }
  std::string Problem() const {
    std::string problem =
        p_.problem != nullptr ? p_.problem : "unknown problem parsing YAML";
    return "line " + std::to_string(p_.problem_mark.line + 1) + ": " + problem;
  }

 private:
  void Free() {
    if (have_) yaml_event_delete(&e_);
    have_ = false;
  }
  yaml_parser_t p_;
  yaml_event_t e_;
  bool ok_ = false;
  bool have_ = false;
};

std::string Text(const yaml_char_t* s, size_t n) {
  return std::string(reinterpret_cast<const char*>(s), n);
}

bool IsMergeKey(const Node& key) {
  return key.kind == Node::kScalar &&
         (key.tag == "!!merge" || key.value == "<<");
}

// Builds the tree of one document from the events.
class TreeBuilder {
 public:
  explicit TreeBuilder(Doc& doc) : doc_(doc), offsets_(CharOffsets(doc.text)) {}

  bool Run() {
    EventReader r(doc_.text);
    int documents = 0;
    for (;;) {
      const yaml_event_t* e = r.Next();
      if (e == nullptr) return false;
      switch (e->type) {
        case YAML_STREAM_END_EVENT:
          return documents == 1 && doc_.root != nullptr;
        case YAML_DOCUMENT_START_EVENT:
          if (++documents > 1) return false;
          break;
        case YAML_ALIAS_EVENT:
          doc_.unsafe = true;
          if (!Attach(New(*e, Node::kScalar))) return false;
          break;
        case YAML_SCALAR_EVENT: {
          Node& n = New(*e, Node::kScalar);
          const auto& s = e->data.scalar;
          n.value = Text(s.value, s.length);
          if (s.anchor != nullptr) doc_.unsafe = true;
          if (s.tag != nullptr) {
            n.tag = ShortTag(s.tag);
          } else if (s.style == YAML_PLAIN_SCALAR_STYLE) {
            n.tag = std::string(yaml::ResolvePlainTag(n.value));
          } else {
            n.tag = "!!str";
          }
          n.plain = s.style == YAML_PLAIN_SCALAR_STYLE;
          // Only a key is looked up by its identity.
          if (!stack_.empty() && stack_.back()->kind == Node::kMapping &&
              stack_.back()->children.size() % 2 == 0) {
            n.id = ScalarId(n.tag, n.value);
          }
          scalars_.push_back({n.start, n.end});
          if (!Attach(n)) return false;
          break;
        }
        case YAML_SEQUENCE_START_EVENT:
        case YAML_MAPPING_START_EVENT: {
          bool seq = e->type == YAML_SEQUENCE_START_EVENT;
          if (static_cast<int>(stack_.size()) >= kMaxYAMLDepth) return false;
          Node& n = New(*e, seq ? Node::kSequence : Node::kMapping);
          const yaml_char_t* tag =
              seq ? e->data.sequence_start.tag : e->data.mapping_start.tag;
          const yaml_char_t* anchor = seq ? e->data.sequence_start.anchor
                                          : e->data.mapping_start.anchor;
          if (anchor != nullptr) doc_.unsafe = true;
          n.flow =
              seq ? e->data.sequence_start.style == YAML_FLOW_SEQUENCE_STYLE
                  : e->data.mapping_start.style == YAML_FLOW_MAPPING_STYLE;
          bool plain_tag =
              tag == nullptr ||
              std::string_view(reinterpret_cast<const char*>(tag)) == "!";
          n.tag = plain_tag ? (seq ? "!!seq" : "!!map") : ShortTag(tag);
          if (!Attach(n)) return false;
          stack_.push_back(&n);
          break;
        }
        case YAML_SEQUENCE_END_EVENT:
        case YAML_MAPPING_END_EVENT: {
          Node* n = stack_.back();
          stack_.pop_back();
          if (n->flow) {
            n->end = Offset(e->end_mark);
            n->content_end = n->end;
          }
          if (n->kind == Node::kMapping) CheckKeys(*n);
          for (const Node* c : n->children) {
            n->content_end = std::max(n->content_end, c->content_end);
          }
          break;
        }
        default:
          break;
      }
    }
  }

  std::vector<std::pair<size_t, size_t>> scalars_;

 private:
  size_t Offset(const yaml_mark_t& m) { return offsets_.At(m.index); }
  Node& New(const yaml_event_t& e, Node::Kind kind) {
    Node& n = doc_.nodes.emplace_back();
    n.kind = kind;
    n.start = Offset(e.start_mark);
    n.end = Offset(e.end_mark);
    n.content_end = kind == Node::kScalar ? n.end : n.start;
    return n;
  }
  bool Attach(const Node& n) {
    if (stack_.empty()) {
      if (doc_.root != nullptr) return false;
      doc_.root = &n;
    } else {
      stack_.back()->children.push_back(&n);
    }
    return true;
  }
  void CheckKeys(const Node& m) {
    std::unordered_set<std::string_view> seen;
    std::unordered_set<std::string> legacy;
    for (size_t i = 0; i + 1 < m.children.size(); i += 2) {
      const Node& k = *m.children[i];
      if (k.kind != Node::kScalar || IsMergeKey(k) ||
          !seen.insert(KeyIdentity(&k)).second) {
        doc_.unsafe = true;
      } else if (!legacy.insert(LegacyScalarId(k.tag, k.value, k.plain))
                      .second) {
        doc_.legacy_collision = true;
      }
    }
    if (m.children.size() % 2 != 0) doc_.unsafe = true;
  }

  Doc& doc_;
  CharOffsets offsets_;
  std::vector<Node*> stack_;
};

// The comments of the text: a "#" at a line's start or after a blank, outside
// every scalar, runs to the end of its line.
std::vector<std::pair<size_t, size_t>> FindComments(
    std::string_view text, const std::vector<std::pair<size_t, size_t>>& sc) {
  std::vector<std::pair<size_t, size_t>> out;
  size_t i = 0;
  while ((i = text.find('#', i)) != std::string_view::npos) {
    // Inside a scalar: go on after it.
    auto it =
        std::upper_bound(sc.begin(), sc.end(), std::make_pair(i, text.size()));
    if (it != sc.begin() && std::prev(it)->second > i) {
      i = std::prev(it)->second;
      continue;
    }
    if (i > 0 && text[i - 1] != ' ' && text[i - 1] != '\t' &&
        text[i - 1] != '\n') {
      ++i;
      continue;
    }
    size_t nl = text.find('\n', i);
    if (nl == std::string_view::npos) nl = text.size();
    out.push_back({i, nl});
    i = nl;
  }
  return out;
}

}  // namespace

bool ReadDoc(std::string_view data, Doc& doc) {
  if (!encoding::ValidUTF8(data) || data.starts_with("\xEF\xBB\xBF")) {
    return false;
  }
  // Each CR of a CRLF is dropped.
  std::string folded;
  const std::string_view text = buildFromCRLF(data, folded);
  if (text.data() == folded.data()) {
    doc.text = std::move(folded);
  } else {
    doc.text.assign(text);
  }
  TreeBuilder b(doc);
  if (!b.Run()) return false;
  doc.comments = FindComments(doc.text, b.scalars_);
  return true;
}

std::string ScalarId(std::string_view tag, std::string_view text) {
  std::string id(tag);
  id.push_back('\0');
  if (tag == "!!null") return id;
  if (tag == "!!bool") {
    id += text == "true" || text == "True" || text == "TRUE" ? "true" : "false";
    return id;
  }
  if (tag == "!!int" || tag == "!!float") {
    if (auto n = NumberOf(text, false)) return id + *n;
  }
  return id.append(text);
}

std::string LegacyScalarId(std::string_view tag, std::string_view text,
                           bool plain) {
  if (!plain && tag == "!!str") return ScalarId(tag, text);
  if (tag == "!!null" ||
      (plain && (text.empty() || text == "~" || text == "null" ||
                 text == "Null" || text == "NULL"))) {
    return "null";
  }
  for (std::string_view yes : {"y", "Y", "yes", "Yes", "YES", "true", "True",
                               "TRUE", "on", "On", "ON"}) {
    if (text == yes) return "bool:true";
  }
  for (std::string_view no : {"n", "N", "no", "No", "NO", "false", "False",
                              "FALSE", "off", "Off", "OFF"}) {
    if (text == no) return "bool:false";
  }
  if (auto n = NumberOf(text, true)) return "num:" + *n;
  return ScalarId(tag, text);
}

bool NodeEqual(const Node* a, const Node* b) {
  if (a == nullptr || b == nullptr) return a == b;
  if (a->kind != b->kind || a->tag != b->tag) return false;
  if (a->kind == Node::kScalar) return a->value == b->value;
  if (a->children.size() != b->children.size()) return false;
  if (a->kind == Node::kSequence) {
    for (size_t i = 0; i < a->children.size(); ++i) {
      if (!NodeEqual(a->children[i], b->children[i])) return false;
    }
    return true;
  }
  // A mapping's entries in order: a side that only reordered them changed
  // it, and a merge keeps that change or refuses.
  for (size_t i = 0; i + 1 < a->children.size(); i += 2) {
    if (KeyIdentity(a->children[i]) != KeyIdentity(b->children[i]) ||
        !NodeEqual(a->children[i + 1], b->children[i + 1])) {
      return false;
    }
  }
  return true;
}

namespace {

uint64_t Mix(uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  return h ^ (h >> 33);
}

uint64_t HashText(std::string_view s) {
  return std::hash<std::string_view>()(s);
}

}  // namespace

uint64_t NodeHash(const Node* n) {
  if (n == nullptr) return 0;
  uint64_t h = Mix(HashText(n->tag) + n->kind);
  if (n->kind == Node::kScalar) return Mix(h ^ HashText(n->value));
  if (n->kind == Node::kSequence) {
    for (const Node* c : n->children) h = Mix(h * 31 + NodeHash(c));
    return h;
  }
  // The entries summed, so that their order does not count.
  uint64_t entries = 0;
  for (size_t i = 0; i + 1 < n->children.size(); i += 2) {
    entries += Mix(HashText(KeyIdentity(n->children[i])) ^
                   Mix(NodeHash(n->children[i + 1])));
  }
  return Mix(h ^ entries ^ n->children.size());
}

}  // namespace yamlmerge

std::optional<std::string> ValidateYAMLDocs(std::string_view text) {
  struct Frame {
    bool mapping = false;
    bool skip = false;  // inside a key that is no scalar: not examined
    std::string path;
    size_t index = 0;  // the next child
    std::string key;   // the text of the last key read, when a scalar
    bool key_scalar = false;
    std::unordered_set<std::string> seen;
  };
  yamlmerge::EventReader r(text);
  std::vector<Frame> stack;
  int document = -1;
  // Counts the node that starts now in its parent and checks it when it is
  // a key; false for a repeated key. The node's path goes to path when asked
  // for (only collections need theirs).
  auto child = [&](const yaml_event_t& e, bool scalar,
                   std::string* path) -> bool {
    if (stack.empty()) {
      if (path != nullptr) {
        *path = document == 0 ? std::string("$")
                              : "$[" + std::to_string(document) + "]";
      }
      return true;
    }
    Frame& f = stack.back();
    size_t i = f.index++;
    if (!f.mapping) {
      if (path != nullptr) *path = f.path + "[" + std::to_string(i) + "]";
      return true;
    }
    if (i % 2 == 0) {  // a key
      if (path != nullptr) *path = f.path;
      f.key_scalar = scalar;
      if (!scalar) return true;
      const auto& s = e.data.scalar;
      f.key = yamlmerge::Text(s.value, s.length);
      std::string tag = s.tag != nullptr ? yamlmerge::ShortTag(s.tag)
                        : s.style == YAML_PLAIN_SCALAR_STYLE
                            ? std::string(yaml::ResolvePlainTag(f.key))
                            : "!!str";
      if (f.skip || tag == "!!merge" || f.key == "<<") return true;
      return f.seen.insert(yamlmerge::ScalarId(tag, f.key)).second;
    }
    if (path != nullptr) *path = f.key_scalar ? f.path + "." + f.key : f.path;
    return true;
  };
  for (;;) {
    const yaml_event_t* e = r.Next();
    if (e == nullptr) return "yaml: syntax error: " + r.Problem();
    switch (e->type) {
      case YAML_STREAM_END_EVENT:
        return std::nullopt;
      case YAML_DOCUMENT_START_EVENT:
        ++document;
        break;
      case YAML_SCALAR_EVENT:
      case YAML_ALIAS_EVENT: {
        bool scalar = e->type == YAML_SCALAR_EVENT;
        if (!child(*e, scalar, nullptr)) {
          const Frame& f = stack.back();
          return "yaml: duplicate key " + encoding::Quote(f.key) + " at " +
                 f.path;
        }
        break;
      }
      case YAML_SEQUENCE_START_EVENT:
      case YAML_MAPPING_START_EVENT: {
        bool in_key = !stack.empty() && stack.back().mapping &&
                      stack.back().index % 2 == 0;
        bool skip = (!stack.empty() && stack.back().skip) || in_key;
        Frame f;
        child(*e, false, &f.path);
        f.mapping = e->type == YAML_MAPPING_START_EVENT;
        f.skip = skip;
        stack.push_back(std::move(f));
        break;
      }
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT:
        stack.pop_back();
        break;
      default:
        break;
    }
  }
}

}  // namespace vn::merge
