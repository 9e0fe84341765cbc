/*
 * Turns the event stream of libyaml into a tree of nodes in one pass. Composer keeps the open
 * collections on a stack and the anchors in a map, so each event becomes a node hung under the
 * innermost open collection. Nodes refer to each other by raw pointers into a Tree, and callers
 * get a NodePtr that owns that whole Tree. CloneWithoutAliases walks a finished tree again through
 * CloneInto and builds a second, independent Tree in which aliases are expanded under a depth and
 * a visit limit. Failures travel up as Result values.
 */
#include "core/yaml/yaml.h"

#include <fmt/format.h>
#include <yaml.h>

#include <algorithm>
#include <deque>
#include <map>
#include <utility>
#include <vector>

namespace vn::yaml {
namespace {

// All nodes of one parsed or copied tree.
struct Tree {
  // A deque keeps its elements in place when it grows at the end. The raw pointers in children,
  // alias, stack_ and anchors_ depend on that; a vector would leave them dangling.
  std::deque<Node> nodes;
  Node* New() { return &nodes.emplace_back(); }
};

constexpr std::string_view kCorePrefix = "tag:yaml.org,2002:";

// "tag:yaml.org,2002:str" becomes "!!str", the form the tag constants use; a local tag such as
// "!local" passes through unchanged.
std::string ShortTag(const yaml_char_t* raw) {
  std::string tag(reinterpret_cast<const char*>(raw));
  if (tag.starts_with(kCorePrefix))
    return "!!" + tag.substr(kCorePrefix.size());
  return tag;
}

// Empty input is refused, so "0x" and a lone "+" do not count as integers once their prefix or
// sign is cut off.
bool IsDigits(std::string_view s, bool (*ok)(char)) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!ok(c)) return false;
  }
  return true;
}
bool Dec(char c) { return c >= '0' && c <= '9'; }
bool Oct(char c) { return c >= '0' && c <= '7'; }
bool Hex(char c) {
  return Dec(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// [-+]? ( \. [0-9]+ | [0-9]+ ( \. [0-9]* )? ) ( [eE] [-+]? [0-9]+ )?
bool IsCoreFloat(std::string_view s) {
  // Scans left to right with one index and no backtracking. Plain integers such as "12" match too,
  // so the caller must test for integers first.
  size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) i++;
  size_t int_start = i;
  while (i < s.size() && Dec(s[i])) i++;
  bool int_digits = i > int_start;
  bool frac_digits = false;
  if (i < s.size() && s[i] == '.') {
    i++;
    size_t frac_start = i;
    while (i < s.size() && Dec(s[i])) i++;
    frac_digits = i > frac_start;
  }
  // Digits on one side of the point are enough: "1." and ".5" pass, "." and "-" do not.
  if (!int_digits && !frac_digits) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    i++;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) i++;
    size_t exp_start = i;
    while (i < s.size() && Dec(s[i])) i++;
    // An exponent mark needs digits after it, so "1e" and "1e+" stay strings.
    if (i == exp_start) return false;
  }
  // Anything left over makes it no number: "12:30" stops at the colon.
  return i == s.size();
}

// Good for a single Run: the stack and the anchors are filled on the way and not reset. It holds
// only a view, so the text must outlive the run.
class Composer {
 public:
  explicit Composer(std::string_view text) : text_(text) {}

  Result<NodePtr> Run() {
    yaml_parser_t parser;
    if (!yaml_parser_initialize(&parser)) return Fail("yaml: out of memory");
    yaml_parser_set_input_string(
        &parser, reinterpret_cast<const unsigned char*>(text_.data()),
        text_.size());
    auto tree = std::make_shared<Tree>();
    tree_ = tree.get();
    Result<Node*> root = Loop(&parser);
    // Done before the result is looked at, so that success and failure both release the parser.
    // Error texts are already copied out of it by then.
    yaml_parser_delete(&parser);
    if (!root) return std::unexpected(root.error());
    // The stream ended without a document; a fresh node of kind kNone stands for that, so a
    // successful result is not null.
    if (*root == nullptr) return NodePtr(tree, tree->New());
    // Shares ownership of the tree while pointing at the root, so the arena lives as long as a
    // handle does.
    return NodePtr(tree, *root);
  }

 private:
  Error SyntaxError(const yaml_parser_t& p) const {
    std::string problem = p.problem != nullptr
                              ? p.problem
                              : "unknown problem parsing YAML content";
    // Marks of libyaml count from zero, reported lines from one.
    int line = static_cast<int>(p.problem_mark.line) + 1;
    if (p.error == YAML_READER_ERROR) {
      // The reader (bad UTF-8, control characters) sets no mark, only the
      // byte offset of the problem.
      size_t at = std::min(p.problem_offset, text_.size());
      line = 1 + static_cast<int>(
                     std::count(text_.begin(), text_.begin() + at, '\n'));
    }
    return Error(fmt::format("yaml: line {}: {}", line, problem));
  }

  static int Line(const yaml_event_t& e) {
    return static_cast<int>(e.start_mark.line) + 1;
  }
  static int Column(const yaml_event_t& e) {
    return static_cast<int>(e.start_mark.column) + 1;
  }

  // Creates the node without linking it to a parent; callers set its tag and then call Attach. An
  // anchor declared again replaces the map entry, so later aliases get the new node while earlier
  // ones keep theirs.
  Node* Start(const yaml_event_t& e, Kind kind, const yaml_char_t* anchor) {
    Node* n = tree_->New();
    n->kind = kind;
    n->line = Line(e);
    n->column = Column(e);
    if (anchor != nullptr) {
      n->anchor = reinterpret_cast<const char*>(anchor);
      // Registered before the children, so a node may alias itself; the alias
      // limits of decoding stop the expansion of such a node.
      anchors_[n->anchor] = n;
    }
    return n;
  }

  // Adds a finished node to the innermost open collection or document.
  void Attach(Node* n) {
    if (!stack_.empty()) stack_.back()->children.push_back(n);
  }

  // Runs until the end of the first document or of the stream, and returns nullptr when no
  // document began.
  Result<Node*> Loop(yaml_parser_t* parser) {
    Node* document = nullptr;
    for (;;) {
      yaml_event_t e;
      if (!yaml_parser_parse(parser, &e)) return Fail(SyntaxError(*parser));
      // Frees the event on every way out of the iteration, returns included. Strings in the event
      // die with it, so nodes must hold copies.
      struct Guard {
        yaml_event_t* e;
        ~Guard() { yaml_event_delete(e); }
      } guard{&e};
      switch (e.type) {
        case YAML_STREAM_START_EVENT:
          break;
        case YAML_STREAM_END_EVENT:
          return document;
        case YAML_DOCUMENT_START_EVENT: {
          document = Start(e, Kind::kDocument, nullptr);
          stack_.push_back(document);
          break;
        }
        case YAML_DOCUMENT_END_EVENT:
          // Only the first document is read; what follows is never parsed.
          return document;
        case YAML_ALIAS_EVENT: {
          std::string name = reinterpret_cast<const char*>(e.data.alias.anchor);
          auto it = anchors_.find(name);
          // Only anchors seen so far are known, so an alias placed before its anchor is an error.
          if (it == anchors_.end()) {
            return Fail(
                fmt::format("yaml: line {}: unknown anchor '{}' referenced",
                            Line(e), name));
          }
          Node* n = Start(e, Kind::kAlias, nullptr);
          n->value = name;
          n->alias = it->second;
          // The target already has its tag even when the alias sits inside it, because a
          // collection is tagged before its children are read.
          n->tag = it->second->tag;
          Attach(n);
          break;
        }
        case YAML_SCALAR_EVENT: {
          Node* n = Start(e, Kind::kScalar, e.data.scalar.anchor);
          // Uses the given length, since a double-quoted scalar may contain a NUL byte from an
          // escape.
          n->value.assign(reinterpret_cast<const char*>(e.data.scalar.value),
                          e.data.scalar.length);
          switch (e.data.scalar.style) {
            case YAML_SINGLE_QUOTED_SCALAR_STYLE:
              n->style = Style::kSingleQuoted;
              break;
            case YAML_DOUBLE_QUOTED_SCALAR_STYLE:
              n->style = Style::kDoubleQuoted;
              break;
            case YAML_LITERAL_SCALAR_STYLE:
              n->style = Style::kLiteral;
              break;
            case YAML_FOLDED_SCALAR_STYLE:
              n->style = Style::kFolded;
              break;
            default:
              n->style = Style::kPlain;
              break;
          }
          const yaml_char_t* tag = e.data.scalar.tag;
          bool non_specific =
              tag == nullptr ||
              std::string_view(reinterpret_cast<const char*>(tag)) == "!";
          if (!non_specific) {
            n->tag = ShortTag(tag);
          } else if (tag == nullptr && n->style == Style::kPlain) {
            // Only plain text is resolved by its form: 12 becomes !!int, while '12' in quotes
            // stays !!str.
            n->tag = ResolvePlainTag(n->value);
          } else {
            n->tag = kStrTag;
          }
          Attach(n);
          break;
        }
        case YAML_SEQUENCE_START_EVENT:
        case YAML_MAPPING_START_EVENT: {
          bool seq = e.type == YAML_SEQUENCE_START_EVENT;
          // The stack also holds the document, so its size equals the level about to open: the
          // 512th nested collection passes, the 513th is refused.
          if (static_cast<int>(stack_.size()) > kMaxParseDepth) {
            return Fail(fmt::format("yaml: line {}: exceeded max depth of {}",
                                    Line(e), kMaxParseDepth));
          }
          Node* n = Start(
              e, seq ? Kind::kSequence : Kind::kMapping,
              seq ? e.data.sequence_start.anchor : e.data.mapping_start.anchor);
          const yaml_char_t* tag =
              seq ? e.data.sequence_start.tag : e.data.mapping_start.tag;
          bool flow =
              seq ? e.data.sequence_start.style == YAML_FLOW_SEQUENCE_STYLE
                  : e.data.mapping_start.style == YAML_FLOW_MAPPING_STYLE;
          n->style = flow ? Style::kFlow : Style::kPlain;
          if (tag == nullptr ||
              std::string_view(reinterpret_cast<const char*>(tag)) == "!") {
            n->tag = seq ? kSeqTag : kMapTag;
          } else {
            n->tag = ShortTag(tag);
          }
          // Must come before the push; the other way round the collection would become its own
          // child.
          Attach(n);
          stack_.push_back(n);
          break;
        }
        case YAML_SEQUENCE_END_EVENT:
        case YAML_MAPPING_END_EVENT:
          if (!stack_.empty()) stack_.pop_back();
          break;
        default:
          break;
      }
    }
  }

  std::string_view text_;
  Tree* tree_ = nullptr;
  std::vector<Node*> stack_;
  std::map<std::string, Node*> anchors_;
};

// The count is shared by the whole recursion, while depth belongs to one path. An alias costs a
// visit and a level of its own, on top of those of its target.
Result<Node*> CloneInto(Tree& tree, const Node* n, int depth, int64_t& count,
                        const Limits& limits) {
  if (n == nullptr) return nullptr;
  // This is what ends a self-containing node, whose expansion has no end.
  if (depth > limits.max_depth) return Fail(NestingError(limits.max_depth));
  // Incremented first, so exactly max_nodes visits pass and the next one fails.
  if (++count > limits.max_nodes) return Fail(NodeCountError(limits.max_nodes));
  if (n->kind == Kind::kAlias) {
    if (n->alias == nullptr)
      return Fail(fmt::format("unresolved yaml alias \"{}\"", n->value));
    // Each alias gets its own copy of the target, which keeps the target's line and column.
    return CloneInto(tree, n->alias, depth + 1, count, limits);
  }
  Node* copy = tree.New();
  copy->kind = n->kind;
  copy->style = n->style;
  copy->tag = n->tag;
  copy->value = n->value;
  copy->line = n->line;
  copy->column = n->column;
  copy->children.reserve(n->children.size());
  for (const Node* child : n->children) {
    VN_TRY(c, CloneInto(tree, child, depth + 1, count, limits));
    copy->children.push_back(c);
  }
  return copy;
}

}  // namespace

std::string_view ResolvePlainTag(std::string_view s) {
  if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL")
    return kNullTag;
  // Every other null, bool, int or float begins with one of these.
  const char c = s[0];
  // A quick exit for ordinary words: "push" is a string after one look at its first character.
  if (!(c == 't' || c == 'T' || c == 'f' || c == 'F' || c == '+' || c == '-' ||
        c == '.' || Dec(c))) {
    return kStrTag;
  }
  if (s == "true" || s == "True" || s == "TRUE" || s == "false" ||
      s == "False" || s == "FALSE") {
    return kBoolTag;
  }
  std::string_view body = s;
  if (!body.empty() && (body[0] == '-' || body[0] == '+'))
    body.remove_prefix(1);
  // Comes before the float test, which would accept "12" as well. Octal and hex below look at the
  // unstripped text, so "-0x1F" is a string.
  if (IsDigits(body, Dec)) return kIntTag;
  if (s.starts_with("0o") && IsDigits(s.substr(2), Oct)) return kIntTag;
  if (s.starts_with("0x") && IsDigits(s.substr(2), Hex)) return kIntTag;
  if (IsCoreFloat(s)) return kFloatTag;
  // Infinity may carry a sign, but the next line compares the whole text, so "-.nan" is a string.
  if (body == ".inf" || body == ".Inf" || body == ".INF") return kFloatTag;
  if (s == ".nan" || s == ".NaN" || s == ".NAN") return kFloatTag;
  return kStrTag;
}

Result<NodePtr> Parse(std::string_view text) { return Composer(text).Run(); }

// An alias node is returned as it is, not followed.
const Node* Content(const Node* n) {
  if (n == nullptr) return nullptr;
  if (n->kind == Kind::kDocument)
    return n->children.empty() ? nullptr : n->children.front();
  if (n->kind == Kind::kNone) return nullptr;
  return n;
}

Error NestingError(int max_depth) {
  return Error(fmt::format("yaml alias nesting exceeds {} levels", max_depth));
}
Error NodeCountError(int64_t max_nodes) {
  return Error(fmt::format("yaml node count exceeds {}", max_nodes));
}
Error AliasExpansionError(int64_t max_nodes) {
  return Error(fmt::format("yaml alias expansion exceeds {} nodes", max_nodes));
}

// Uses its own stack instead of recursion, so depth costs heap and not call stack. In "[&a x, *a]"
// it counts four: document, sequence, scalar and alias.
int64_t CountNodes(const Node* n) {
  if (n == nullptr) return 0;
  int64_t count = 0;
  std::vector<const Node*> stack{n};
  while (!stack.empty()) {
    const Node* top = stack.back();
    stack.pop_back();
    ++count;
    for (const Node* c : top->children) stack.push_back(c);
  }
  return count;
}

Result<NodePtr> CloneWithoutAliases(const NodePtr& node, const Limits& limits) {
  auto tree = std::make_shared<Tree>();
  int64_t count = 0;
  VN_TRY(root, CloneInto(*tree, node.get(), 0, count, limits));
  // CloneInto returns nullptr only for a null input; the caller still gets a node to look at.
  if (root == nullptr) root = tree->New();
  return NodePtr(tree, root);
}

}  // namespace vn::yaml
