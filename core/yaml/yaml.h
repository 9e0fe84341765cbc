// vn::yaml: the strict YAML layer of the program, on libyaml.
//
// Parse reads the first document of a text into a node tree: kinds, styles,
// tags resolved by the YAML 1.2 core schema, anchors and aliases, ordered
// children and 1-based lines and columns. Decoding into records (decode.h)
// refuses unknown and repeated keys and values of the wrong type, and reports
// in the forms callers classify by text:
//   syntax:        "yaml: line 3: did not find expected key"
//   decoding:      "yaml: unmarshal errors:\n  line 4: field x not found in
//   type t" no document:   "EOF" (kind vn::kErrEOF)
//
// Nodes live in an arena owned by the parsed tree; a NodePtr to any node keeps
// the whole tree alive (aliases may point anywhere in it).
#ifndef VN_CORE_YAML_YAML_H_
#define VN_CORE_YAML_YAML_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"

namespace vn::yaml {

enum class Kind { kNone, kDocument, kSequence, kMapping, kScalar, kAlias };

enum class Style {
  kPlain,
  kSingleQuoted,
  kDoubleQuoted,
  kLiteral,
  kFolded,
  kFlow,  // a flow sequence or mapping
};

// The short tags of the core schema.
inline constexpr std::string_view kNullTag = "!!null";
inline constexpr std::string_view kBoolTag = "!!bool";
inline constexpr std::string_view kIntTag = "!!int";
inline constexpr std::string_view kFloatTag = "!!float";
inline constexpr std::string_view kStrTag = "!!str";
inline constexpr std::string_view kSeqTag = "!!seq";
inline constexpr std::string_view kMapTag = "!!map";

struct Node {
  Kind kind = Kind::kNone;
  Style style = Style::kPlain;
  // Explicit or resolved tag in short form ("!!str", "!!int", "!local").
  std::string tag;
  // A scalar's text; an alias node's anchor name.
  std::string value;
  // The anchor this node declares, if any.
  std::string anchor;
  // For an alias node: the node that declared the anchor (nullptr when
  // unresolved).
  const Node* alias = nullptr;
  // A document's root; a sequence's items; a mapping's keys and values
  // alternating.
  std::vector<const Node*> children;
  int line = 0;
  int column = 0;

  bool IsNull() const { return kind == Kind::kScalar && tag == kNullTag; }
};

using NodePtr = std::shared_ptr<const Node>;

// Parses the first document of text. Without any document the result is a node
// of kind kNone. Syntax errors read "yaml: line N: problem". Nesting deeper
// than kMaxParseDepth is refused, so no input can exhaust the stack.
inline constexpr int kMaxParseDepth = 512;
Result<NodePtr> Parse(std::string_view text);

// A handle on a node of the same tree as owner.
inline NodePtr Share(const NodePtr& owner, const Node* n) {
  return NodePtr(owner, n);
}

// The content of a document node (the node itself otherwise); nullptr when
// empty.
const Node* Content(const Node* n);

// The absolute limits of strict decoding, which bound the work a small text
// with nested aliases can demand whatever the size of the text.
struct Limits {
  int max_depth = 32;  // depth of a visit; each child level and alias adds one
  int64_t max_nodes = 10000;  // node visits, alias nodes and re-visits included
};

// Without absolute limits a document may be as large as it likes, but what its
// aliases expand to is bounded relative to it: at most kAliasExpansionBase
// plus kAliasExpansionFactor times its own node count of visits through
// aliases, and visits at most kMaxAliasNesting deep (child levels and aliases
// together, where the document's own nesting is held to kMaxParseDepth).
inline constexpr int64_t kAliasExpansionBase = 100000;
inline constexpr int64_t kAliasExpansionFactor = 10;
inline constexpr int kMaxAliasNesting = 1024;

// "yaml alias nesting exceeds 32 levels", "yaml node count exceeds 10000",
// "yaml alias expansion exceeds 100120 nodes",
// "unresolved yaml alias \"x\"".
Error NestingError(int max_depth);
Error NodeCountError(int64_t max_nodes);
Error AliasExpansionError(int64_t max_nodes);

// The nodes of the tree below n (n included), aliases counted once and not
// followed.
int64_t CountNodes(const Node* n);

// A copy of the tree with every alias replaced by a copy of its target, anchors
// dropped, under the limits. A null or empty node gives an empty node.
Result<NodePtr> CloneWithoutAliases(const NodePtr& node,
                                    const Limits& limits = {});

// The core-schema tag of a plain scalar's text.
std::string_view ResolvePlainTag(std::string_view text);

}  // namespace vn::yaml

#endif  // VN_CORE_YAML_YAML_H_
