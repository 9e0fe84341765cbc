// Structured output: the JSON form of a command's result, optionally narrowed
// to chosen top-level fields, filtered by jq or rendered by a text template. jq
// and templates see the result as a generic JSON value (objects with sorted
// keys, every number a double), never the record's C++ names.
//
// A record takes part by converting to vn::encoding::Json (an ordered_json
// built in declared field order) through its field table (fields.h), which
// also declares its top-level keys for `vn schema`.
#ifndef VN_CLI_CLIBASE_OUTPUT_H_
#define VN_CLI_CLIBASE_OUTPUT_H_

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "cli/clibase/fields.h"
#include "cli/clibase/options.h"
#include "core/base/error.h"
#include "core/encoding/json.h"

namespace vn::clibase {

using Json = vn::encoding::Json;

// The value's JSON form; a conversion that throws becomes a failure.
template <typename T>
vn::Result<Json> ToJSON(const T& value) {
  if constexpr (std::is_same_v<T, Json>) {
    return value;
  } else {
    try {
      Json j = value;
      return j;
    } catch (const std::exception& e) {
      return vn::Fail(std::string("json: ") + e.what());
    }
  }
}

// The list of --json=a,b: empty (all fields) for "", "*" or blanks; fails with
// "invalid_json_fields" on an empty or malformed name; duplicates dropped.
vn::Result<std::vector<std::string>> ParseJSONFields(std::string_view text);

// Indented JSON (two spaces) with a final line feed; <, > and & are not
// escaped.
vn::Status WriteJSON(std::ostream& w, const Json& value);

// The value written as JSON and read back: objects with sorted keys, arrays,
// and every number as a double.
vn::Result<Json> GenericJSON(const Json& value);

// The chosen top-level fields of an object result, keys sorted.
vn::Result<Json> SelectJSONFields(const Json& value,
                                  const std::vector<std::string>& fields);

// Runs a jq filter over the value and writes each result on its own line:
// strings bare, numbers in their shortest form, compound values as compact
// JSON.
vn::Status WriteJQOutput(std::ostream& w, std::string_view expr,
                         const Json& value);

// Renders a {{ }} template over the value, writing nothing more than it
// produces.
vn::Status WriteTemplateOutput(std::ostream& w, std::string_view text,
                               const Json& value);

// The structured output of one result: field selection, then jq, a template, or
// indented JSON. The caller has already decided on structured output.
vn::Status WriteJSONOutput(std::ostream& w, const Json& value,
                           const Options& opts);
template <typename T>
vn::Status WriteJSONOutput(std::ostream& w, const T& value,
                           const Options& opts) {
  VN_TRY(j, ToJSON(value));
  return WriteJSONOutput(w, j, opts);
}

// Structured output when the options ask for it; otherwise the text printer,
// unless --quiet is set or there is none.
using TextPrinter = std::function<vn::Status()>;
template <typename T>
vn::Status WriteSchemaOutput(std::ostream& w, const Options& opts,
                             const T& value, const TextPrinter& text) {
  if (opts.JSONOutput()) return WriteJSONOutput(w, value, opts);
  if (opts.quiet || !text) return vn::Ok();
  return text();
}

// ---- Declared output of commands ----
//
// Declarations are annotations (text values under text keys) on the command
// objects of the command-line parser; `vn schema` reads them. A null map stands
// for an absent command.
using Annotations = std::map<std::string, std::string>;

inline constexpr std::string_view kSchemaOutputSet =
    "vornwell/schema-output-set";
inline constexpr std::string_view kSchemaOutput = "vornwell/schema-output";
inline constexpr std::string_view kSchemaOutputFrom =
    "vornwell/schema-output-from";
inline constexpr std::string_view kSchemaCollapsed =
    "vornwell/schema-collapsed";
inline constexpr std::string_view kSchemaUse = "vornwell/schema-use";
inline constexpr std::string_view kSchemaSummary = "vornwell/schema-summary";
inline constexpr std::string_view kSchemaGroup = "vornwell/schema-group";
inline constexpr std::string_view kSchemaExcluded = "vornwell/schema-excluded";

// A record declares the keys of its field table. Lists and plain values
// declare none; pointers and optionals count as their target.
template <typename T>
struct SchemaTarget {
  using type = T;
};
template <typename T>
struct SchemaTarget<T*> : SchemaTarget<T> {};
template <typename T>
struct SchemaTarget<std::optional<T>> : SchemaTarget<T> {};
template <typename T>
struct SchemaTarget<std::shared_ptr<T>> : SchemaTarget<T> {};
template <typename T>
struct SchemaTarget<std::unique_ptr<T>> : SchemaTarget<T> {};

// The list without repeated names (the first occurrence wins).
std::vector<std::string> UniqueFields(const std::vector<std::string>& fields);

template <typename T>
std::vector<std::string> StructJSONFields() {
  using R = std::remove_cv_t<
      typename SchemaTarget<std::remove_cvref_t<T>>::type>;
  if constexpr (HasFieldTable<R>) {
    std::vector<std::string> names;
    for (std::string_view n : R::JSONFields().Names()) names.emplace_back(n);
    return UniqueFields(names);
  } else {
    static_assert(
        !requires { R::JSONFields(); },
        "a record declares its fields with a FieldTable");
    return {};
  }
}

void WithSchemaOutputFields(Annotations* cmd,
                            const std::vector<std::string>& fields);
template <typename T, typename... Cmds>
void WithSchemaOutput(Cmds*... cmds) {
  const std::vector<std::string> fields = StructJSONFields<T>();
  (WithSchemaOutputFields(cmds, fields), ...);
}
// The declared fields come from fields(), called only when they are read:
// a list that needs a message's descriptor built is not made on every run.
// key names the list (one key, one function).
void WithSchemaOutputFieldsFrom(Annotations* cmd, std::string_view key,
                                std::vector<std::string> (*fields)());
void MarkSchemaGroup(Annotations* cmd);
void MarkSchemaExcluded(Annotations* cmd);
void WithSchemaCollapsed(Annotations* cmd, std::string_view use,
                         std::string_view summary);
bool IsSchemaCollapsedCommand(const Annotations* cmd);
bool IsSchemaGroupCommand(const Annotations* cmd);
bool IsSchemaExcludedCommand(const Annotations* cmd);
// The declared fields, or none when the command declares no output.
std::optional<std::vector<std::string>> SchemaOutputFields(
    const Annotations* cmd);

}  // namespace vn::clibase

#endif  // VN_CLI_CLIBASE_OUTPUT_H_
