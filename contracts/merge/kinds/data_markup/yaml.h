// The YAML merger's pieces that the Markdown merger uses for front matter,
// and the reader they stand on (yaml_read.cc): libyaml's events turned into a
// tree of nodes that knows where each node stands in its text, with the
// comments of the text beside it.
#ifndef VN_CONTRACTS_MERGE_KINDS_DATA_MARKUP_YAML_H_
#define VN_CONTRACTS_MERGE_KINDS_DATA_MARKUP_YAML_H_

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vn::merge {

// The merge of one YAML document changed on both sides, or nullopt.
std::optional<std::string> MergeYAMLText(std::string_view base,
                                         std::string_view ours,
                                         std::string_view theirs);
// The check of every document of a text: nullopt when it passes, else the
// reason ("yaml: syntax error: ...", "yaml: duplicate key \"a\" at $.b").
std::optional<std::string> ValidateYAMLDocs(std::string_view text);

namespace yamlmerge {

struct Node {
  enum Kind : char { kScalar, kSequence, kMapping } kind = kScalar;
  bool flow = false;  // a flow collection
  std::string tag;    // resolved, short form ("!!str", "!!map")
  std::string value;  // a scalar's text
  size_t start = 0;   // byte offsets in the document's text
  size_t end = 0;
  size_t content_end = 0;  // where the last text of the node and below ends
  std::vector<const Node*> children;  // a mapping's keys and values alternate
  bool plain = false;  // a scalar written without quotes or a block style
  std::string id;      // a scalar key's identity (ScalarId)
};

// The nodes of a document, at addresses that stay, made a block at a time
// (blocks small enough to come from the heap's free lists, not fresh pages).
class NodeStore {
 public:
  Node& emplace_back() {
    if (blocks_.empty() || used_ == size_) {
      size_ = blocks_.empty() ? 16 : std::min<size_t>(size_ * 2, 128);
      blocks_.push_back(std::make_unique<Node[]>(size_));
      used_ = 0;
    }
    return blocks_.back()[used_++];
  }

 private:
  std::vector<std::unique_ptr<Node[]>> blocks_;
  size_t size_ = 0;  // of the last block
  size_t used_ = 0;  // of it
};

// One side read. unsafe is set for what the merge never takes: anchors,
// aliases, merge keys, keys that are not scalars, a key repeated in a mapping.
struct Doc {
  std::string text;  // line ends folded
  NodeStore nodes;
  const Node* root = nullptr;
  // [start, end) of every comment, in order.
  std::vector<std::pair<size_t, size_t>> comments;
  bool unsafe = false;
  // Two keys of one mapping that readers of the older rules take as one
  // (yes and true, 010 and 8, 1 and 1.0).
  bool legacy_collision = false;
};

// Reads exactly one document; false for a syntax error, no document, more
// than one, invalid UTF-8, a byte-order mark or nesting past the cap.
bool ReadDoc(std::string_view data, Doc& doc);
// Structural equality: kinds, tags, scalar texts, sequences item by item,
// mappings entry by entry in order; styles and comments do not count.
bool NodeEqual(const Node* a, const Node* b);
// A hash of a node's structure that agrees with NodeEqual: equal nodes hash
// alike (a mapping's entries count in any order, so that nodes NodeEqual
// tells apart by order alone hash alike too).
uint64_t NodeHash(const Node* n);
// The identity of a scalar as a key: its tag, a NUL and its value, spelled
// one way for the values the core rules read alike (~ and null, true and
// True, 16 and 0x10, 1.0 and 1.00).
std::string ScalarId(std::string_view tag, std::string_view text);
// The value of a scalar key under the older rules many readers still
// follow, where yes is true, 010 is 8 and 1.0 is 1.
std::string LegacyScalarId(std::string_view tag, std::string_view text,
                           bool plain);
// The key of a mapping entry: its tag and text.
inline const std::string& KeyIdentity(const Node* key) { return key->id; }

}  // namespace yamlmerge
}  // namespace vn::merge

#endif  // VN_CONTRACTS_MERGE_KINDS_DATA_MARKUP_YAML_H_
