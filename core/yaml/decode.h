// Decoding node trees into records. C++ has no reflection, so a record declares
// its YAML keys in one table:
//
//   struct RawRule {
//     std::vector<std::string> paths;
//     std::string merge;
//     static const yaml::Record<RawRule>& YamlRecord() {
//       static const yaml::Record<RawRule> r{"mergerules.rawRule",
//           {yaml::F("paths", &RawRule::paths), yaml::F("merge",
//           &RawRule::merge)}};
//       return r;
//     }
//   };
//
// Supported field types: std::string, bool, integers, double, std::optional<T>,
// std::vector<T>, std::map<std::string, T>, NodePtr (the node kept as it is),
// records, and types with a hook `static Status DecodeYaml(yaml::Decoder&,
// const yaml::Node&, T&)` that read a node of their own forms.
//
// Decoding refuses unknown keys and repeated keys and values of the wrong type;
// such problems are collected and reported together as "yaml: unmarshal
// errors:", one per line. Strict decoding counts every visit against the
// absolute limits (depth 32, 10000 node visits, aliases re-counted at each
// use); other decoding counts only what aliases expand to, relative to the
// document (see Limits). Either fails at once.
#ifndef VN_CORE_YAML_DECODE_H_
#define VN_CORE_YAML_DECODE_H_

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/base/error.h"
#include "core/yaml/yaml.h"

namespace vn::yaml {

class Decoder {
 public:
  // Without limits only alias expansion is bounded, relative to the tree of
  // owner.
  explicit Decoder(NodePtr owner, std::optional<Limits> limits = std::nullopt,
                   bool known_fields = true)
      : owner_(std::move(owner)),
        limits_(limits),
        known_fields_(known_fields) {}

  // Counts a visit of n at the current depth.
  Status Visit(const Node* n);

  // Marks the visits made while following an alias.
  class ThroughAlias {
   public:
    explicit ThroughAlias(Decoder& d) : d_(d) { d_.aliases_++; }
    ~ThroughAlias() { d_.aliases_--; }
    ThroughAlias(const ThroughAlias&) = delete;
    ThroughAlias& operator=(const ThroughAlias&) = delete;

   private:
    Decoder& d_;
  };

  // Raises the depth for the duration of a scope.
  class Deeper {
   public:
    explicit Deeper(Decoder& d) : d_(d) { d_.depth_++; }
    ~Deeper() { d_.depth_--; }
    Deeper(const Deeper&) = delete;
    Deeper& operator=(const Deeper&) = delete;

   private:
    Decoder& d_;
  };

  // "line N: cannot unmarshal !!str `abc` into int", collected.
  void TypeError(const Node& n, std::string_view type);
  // Any other collected problem; it should begin with "line N: ".
  void Problem(std::string text) { problems_.push_back(std::move(text)); }

  bool known_fields() const { return known_fields_; }
  NodePtr Share(const Node* n) const { return yaml::Share(owner_, n); }

  // The collected problems as one error, or none.
  Status Finish() const;

 private:
  NodePtr owner_;
  std::optional<Limits> limits_;
  bool known_fields_;
  int depth_ = 0;
  int64_t count_ = 0;
  int aliases_ = 0;             // aliases being followed
  int64_t alias_budget_ = -1;  // visits allowed through aliases, once known
  std::vector<std::string> problems_;
};

template <typename T>
struct Field {
  std::string_view name;
  std::function<Status(Decoder&, const Node*, T&)> decode;
};

template <typename T>
struct Record {
  std::string_view type_name;
  std::vector<Field<T>> fields;
};

template <typename T>
concept HasRecord = requires {
  T::YamlRecord();
};
template <typename T>
concept HasHook = requires(Decoder& d, const Node& n, T& t) {
  { T::DecodeYaml(d, n, t) } -> std::same_as<Status>;
};
template <typename T>
concept HasTypeName = requires {
  T::kYamlTypeName;
};

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <typename T>
struct IsVector : std::false_type {};
template <typename T>
struct IsVector<std::vector<T>> : std::true_type {};
template <typename T>
struct IsMap : std::false_type {};
template <typename T>
struct IsMap<std::map<std::string, T>> : std::true_type {};

// The name of a target type in messages ("int", "[]string",
// "mergerules.rawRule").
template <typename T>
std::string TypeName() {
  if constexpr (std::is_same_v<T, std::string>) {
    return "string";
  } else if constexpr (std::is_same_v<T, bool>) {
    return "bool";
  } else if constexpr (std::is_same_v<T, double>) {
    return "float64";
  } else if constexpr (std::is_integral_v<T>) {
    std::string base = std::is_signed_v<T> ? "int" : "uint";
    return sizeof(T) == sizeof(int) ? base
                                    : base + std::to_string(sizeof(T) * 8);
  } else if constexpr (std::is_same_v<T, NodePtr>) {
    return "yaml.Node";
  } else if constexpr (IsOptional<T>::value) {
    return "*" + TypeName<typename T::value_type>();
  } else if constexpr (IsVector<T>::value) {
    return "[]" + TypeName<typename T::value_type>();
  } else if constexpr (IsMap<T>::value) {
    return "map[string]" + TypeName<typename T::mapped_type>();
  } else if constexpr (HasRecord<T>) {
    return std::string(T::YamlRecord().type_name);
  } else if constexpr (HasTypeName<T>) {
    return std::string(T::kYamlTypeName);
  } else {
    return "value";
  }
}

namespace internal {
Result<int64_t> ParseInt(const Node& n);
Result<double> ParseFloat(const Node& n);
// Records the first line of each key; false (and a problem) for a repeated key.
bool CheckKey(Decoder& d, std::map<std::string, int>& seen, const Node& key);
}  // namespace internal

template <typename T>
Status Decode(Decoder& d, const Node* n, T& out);

template <typename T>
Status DecodeResolved(Decoder& d, const Node& n, T& out) {
  if constexpr (HasHook<T>) {
    return T::DecodeYaml(d, n, out);
  } else if constexpr (std::is_same_v<T, NodePtr>) {
    out = d.Share(&n);
    return Ok();
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (n.kind != Kind::kScalar) {
      d.TypeError(n, TypeName<T>());
    } else if (!n.IsNull()) {
      out = n.value;
    }
    return Ok();
  } else if constexpr (std::is_same_v<T, bool>) {
    if (n.IsNull()) return Ok();
    if (n.kind != Kind::kScalar || n.tag != kBoolTag) {
      d.TypeError(n, TypeName<T>());
      return Ok();
    }
    out = n.value == "true" || n.value == "True" || n.value == "TRUE";
    return Ok();
  } else if constexpr (std::is_integral_v<T>) {
    if (n.IsNull()) return Ok();
    auto v = n.kind == Kind::kScalar && n.tag == kIntTag
                 ? internal::ParseInt(n)
                 : Result<int64_t>(std::unexpected(Error()));
    if (!v || *v < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
        (*v > 0 && static_cast<uint64_t>(*v) >
                       static_cast<uint64_t>(std::numeric_limits<T>::max()))) {
      d.TypeError(n, TypeName<T>());
      return Ok();
    }
    out = static_cast<T>(*v);
    return Ok();
  } else if constexpr (std::is_floating_point_v<T>) {
    if (n.IsNull()) return Ok();
    auto v = n.kind == Kind::kScalar && (n.tag == kFloatTag || n.tag == kIntTag)
                 ? internal::ParseFloat(n)
                 : Result<double>(std::unexpected(Error()));
    if (!v) {
      d.TypeError(n, TypeName<T>());
      return Ok();
    }
    out = static_cast<T>(*v);
    return Ok();
  } else if constexpr (IsOptional<T>::value) {
    if (n.IsNull()) {
      out.reset();
      return Ok();
    }
    out.emplace();
    return DecodeResolved(d, n, *out);
  } else if constexpr (IsVector<T>::value) {
    if (n.IsNull()) return Ok();
    if (n.kind != Kind::kSequence) {
      d.TypeError(n, TypeName<T>());
      return Ok();
    }
    out.clear();
    out.resize(n.children.size());
    Decoder::Deeper deeper(d);
    for (size_t i = 0; i < n.children.size(); i++) {
      VN_CHECK_OK(Decode(d, n.children[i], out[i]));
    }
    return Ok();
  } else if constexpr (IsMap<T>::value) {
    if (n.IsNull()) return Ok();
    if (n.kind != Kind::kMapping) {
      d.TypeError(n, TypeName<T>());
      return Ok();
    }
    std::map<std::string, int> seen;
    Decoder::Deeper deeper(d);
    for (size_t i = 0; i + 1 < n.children.size(); i += 2) {
      const Node* key = n.children[i];
      VN_CHECK_OK(d.Visit(key));
      if (key->kind == Kind::kAlias && key->alias != nullptr) key = key->alias;
      if (key->kind != Kind::kScalar) {
        d.TypeError(*key, "string");
        continue;
      }
      if (!internal::CheckKey(d, seen, *key)) continue;
      VN_CHECK_OK(Decode(d, n.children[i + 1], out[key->value]));
    }
    return Ok();
  } else if constexpr (HasRecord<T>) {
    const Record<T>& record = T::YamlRecord();
    if (n.IsNull()) return Ok();
    if (n.kind != Kind::kMapping) {
      d.TypeError(n, record.type_name);
      return Ok();
    }
    std::map<std::string, int> seen;
    Decoder::Deeper deeper(d);
    for (size_t i = 0; i + 1 < n.children.size(); i += 2) {
      const Node* key = n.children[i];
      VN_CHECK_OK(d.Visit(key));
      if (key->kind == Kind::kAlias && key->alias != nullptr) key = key->alias;
      if (key->kind != Kind::kScalar) {
        d.TypeError(*key, "string");
        continue;
      }
      if (!internal::CheckKey(d, seen, *key)) continue;
      const Field<T>* field = nullptr;
      for (const Field<T>& f : record.fields) {
        if (f.name == key->value) {
          field = &f;
          break;
        }
      }
      if (field == nullptr) {
        if (d.known_fields()) {
          d.Problem("line " + std::to_string(key->line) + ": field " +
                    key->value + " not found in type " +
                    std::string(record.type_name));
        }
        continue;
      }
      VN_CHECK_OK(field->decode(d, n.children[i + 1], out));
    }
    return Ok();
  } else {
    static_assert(sizeof(T) == 0, "type cannot be decoded from YAML");
  }
}

// Decodes n (following aliases under the limits) into out.
template <typename T>
Status Decode(Decoder& d, const Node* n, T& out) {
  if (n == nullptr) return Ok();
  VN_CHECK_OK(d.Visit(n));
  if (n->kind == Kind::kAlias) {
    if (n->alias == nullptr)
      return Fail("unresolved yaml alias \"" + n->value + "\"");
    Decoder::Deeper deeper(d);
    Decoder::ThroughAlias through(d);
    return Decode(d, n->alias, out);
  }
  if (n->kind == Kind::kDocument) {
    const Node* content = Content(n);
    if (content == nullptr) return Ok();
    Decoder::Deeper deeper(d);
    return Decode(d, content, out);
  }
  return DecodeResolved(d, *n, out);
}

// A record field: F("paths", &RawRule::paths).
template <typename T, typename M>
Field<T> F(std::string_view name, M T::*member) {
  return Field<T>{name, [member](Decoder& d, const Node* n, T& rec) {
                    return Decode(d, n, rec.*member);
                  }};
}

// Decodes a node tree (a document or any node of one) in known-keys mode. An
// empty node leaves out untouched and succeeds.
template <typename T>
Status DecodeNode(const NodePtr& node, T& out,
                  std::optional<Limits> limits = std::nullopt) {
  if (node == nullptr || node->kind == Kind::kNone) return Ok();
  Decoder d(node, limits);
  VN_CHECK_OK(Decode(d, node.get(), out));
  return d.Finish();
}

// Decodes the first document of text in known-keys mode. Text without a
// document fails with "EOF" (kind kErrEOF); syntax errors read "yaml: line N:
// ...".
template <typename T>
Status Unmarshal(std::string_view text, T& out,
                 std::optional<Limits> limits = std::nullopt) {
  VN_TRY(root, Parse(text));
  if (root->kind == Kind::kNone) return Fail(Error::Of(kErrEOF));
  return DecodeNode(root, out, limits);
}

// Expands the aliases of node under the limits, then decodes the copy in
// known-keys mode. Lines in messages are those of the original text.
template <typename T>
Status DecodeNodeStrict(const NodePtr& node, T& out,
                        const Limits& limits = {}) {
  if (node == nullptr || node->kind == Kind::kNone) return Ok();
  VN_TRY(copy, CloneWithoutAliases(node, limits));
  return DecodeNode(copy, out, limits);
}

}  // namespace vn::yaml

#endif  // VN_CORE_YAML_DECODE_H_
