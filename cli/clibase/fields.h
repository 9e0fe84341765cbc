// Field tables: one table per JSON output record, from which both the record's
// JSON and its declared field list for `vn schema` are derived, so the two
// cannot disagree.
//
// A record declares its table with a static JSONFields() returning a
// `const FieldTable<Record>&` (a function-local static), and then converts to
// vn::encoding::Json through it: it writes no to_json of its own.
//
//   struct EntryOutput {
//     std::string name;
//     std::string note;  // left out when empty
//     static const clibase::FieldTable<EntryOutput>& JSONFields();
//   };
//
//   const clibase::FieldTable<EntryOutput>& EntryOutput::JSONFields() {
//     using F = clibase::FieldTable<EntryOutput>;
//     static const F table{F::Always("name", &EntryOutput::name),
//                          F::OmitEmpty("note", &EntryOutput::note)};
//     return table;
//   }
//
// Rows, written in table order:
// - Always(key, &R::member): always written (an unset optional as null).
// - OmitEmpty(key, &R::member): left out when empty: an empty text, list or
//   map, a zero number, false, an unset optional or a null pointer.
// - Custom(key, f): f(record) gives the value; a std::optional<Json> result
//   that is unset leaves the key out.
// - Embed(&R::member): the keys of a member record that has a table of its
//   own, written and listed in the row's place.
// - Unlisted(row): written like the row but left out of the declared list (a
//   key the command's schema does not advertise).
// Members that are records with tables, or lists of them, convert through
// their own tables.
#ifndef VN_CLI_CLIBASE_FIELDS_H_
#define VN_CLI_CLIBASE_FIELDS_H_

#include <concepts>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/encoding/json.h"

namespace vn::clibase {

template <typename R>
class FieldTable;

// A record whose JSON is written by its field table.
template <typename R>
concept HasFieldTable = requires {
  { R::JSONFields() } -> std::same_as<const FieldTable<R>&>;
};

namespace fields_internal {

template <typename V>
struct IsOptional : std::false_type {};
template <typename V>
struct IsOptional<std::optional<V>> : std::true_type {};

template <typename V>
bool IsEmpty(const V& v) {
  if constexpr (IsOptional<V>::value) {
    return !v.has_value();
  } else if constexpr (std::is_pointer_v<V> ||
                       requires { v.get(); v == nullptr; }) {
    return v == nullptr;
  } else if constexpr (requires { v.empty(); }) {
    return v.empty();
  } else if constexpr (std::is_arithmetic_v<V> || std::is_enum_v<V>) {
    return v == V{};
  } else {
    static_assert(sizeof(V) == 0, "no emptiness rule for this member type");
  }
}

// The value's JSON; an unset optional or null pointer is null.
template <typename V>
vn::encoding::Json ValueJSON(const V& v) {
  if constexpr (IsOptional<V>::value || std::is_pointer_v<V> ||
                requires { v.get(); v == nullptr; }) {
    if (!v) return vn::encoding::Json(nullptr);
    return ValueJSON(*v);
  } else {
    return vn::encoding::Json(v);
  }
}

}  // namespace fields_internal

template <typename R>
class FieldTable {
 public:
  using Json = vn::encoding::Json;

  // One row: what it writes into the record's object and the keys it lists.
  struct Row {
    std::function<void(Json& object, const R& record)> write;
    std::vector<std::string_view> listed;
  };

  FieldTable(std::initializer_list<Row> rows) : rows_(rows) {
    for (const Row& r : rows_) {
      names_.insert(names_.end(), r.listed.begin(), r.listed.end());
    }
  }
  FieldTable(const FieldTable&) = delete;
  FieldTable& operator=(const FieldTable&) = delete;

  // The record as a JSON object, keys in table order.
  Json Write(const R& record) const {
    Json j = Json::object();
    for (const Row& r : rows_) r.write(j, record);
    return j;
  }

  // The declared top-level keys, in table order.
  const std::vector<std::string_view>& Names() const { return names_; }

  template <typename M, typename C>
    requires std::is_base_of_v<C, R>
  static Row Always(std::string_view key, M C::* member) {
    return {[key, member](Json& j, const R& r) {
              j[std::string(key)] = fields_internal::ValueJSON(r.*member);
            },
            {key}};
  }

  template <typename M, typename C>
    requires std::is_base_of_v<C, R>
  static Row OmitEmpty(std::string_view key, M C::* member) {
    return {[key, member](Json& j, const R& r) {
              const M& v = r.*member;
              if (!fields_internal::IsEmpty(v)) {
                j[std::string(key)] = fields_internal::ValueJSON(v);
              }
            },
            {key}};
  }

  template <typename F>
    requires std::invocable<const F&, const R&>
  static Row Custom(std::string_view key, F value) {
    return {[key, value = std::move(value)](Json& j, const R& r) {
              using V = std::invoke_result_t<const F&, const R&>;
              if constexpr (std::is_same_v<std::remove_cvref_t<V>,
                                           std::optional<Json>>) {
                std::optional<Json> v = value(r);
                if (v) j[std::string(key)] = std::move(*v);
              } else {
                j[std::string(key)] = Json(value(r));
              }
            },
            {key}};
  }

  template <typename M, typename C>
    requires std::is_base_of_v<C, R> && HasFieldTable<M>
  static Row Embed(M C::* member) {
    return {[member](Json& j, const R& r) {
              Json inner = M::JSONFields().Write(r.*member);
              for (auto& item : inner.items()) {
                j[item.key()] = std::move(item.value());
              }
            },
            M::JSONFields().Names()};
  }

  static Row Unlisted(Row row) {
    row.listed.clear();
    return row;
  }

 private:
  std::vector<Row> rows_;
  std::vector<std::string_view> names_;
};

}  // namespace vn::clibase

// Records with a field table convert to JSON through it, wherever a Json is
// built from one (directly, as a member, or as an element of a list).
namespace nlohmann {
template <typename R>
  requires vn::clibase::HasFieldTable<R>
struct adl_serializer<R, void> {
  static void to_json(vn::encoding::Json& j, const R& record) {
    j = R::JSONFields().Write(record);
  }
};
}  // namespace nlohmann

#endif  // VN_CLI_CLIBASE_FIELDS_H_
