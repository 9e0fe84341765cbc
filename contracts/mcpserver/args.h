// Decoding of the JSON objects the server receives (requests, params and tool
// arguments) into plain records: unknown keys are ignored, a key matches a
// field whatever its letter case (a key spelt exactly as the field wins over
// other spellings, else the last matching key), null leaves a field as it
// is, and a value of the wrong JSON type is an error.
#ifndef VN_CONTRACTS_MCPSERVER_ARGS_H_
#define VN_CONTRACTS_MCPSERVER_ARGS_H_

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/encoding/json.h"

namespace vn::mcpserver {

using Json = encoding::Json;

// One field of a record: its JSON key and how a non-null value is stored.
// `set` fails with the decoder's text for a value of the wrong type.
struct Field {
  std::string_view name;
  std::function<Status(const Json& value, std::string_view key)> set;
};

Field StringField(std::string_view name, std::string* out);
Field IntField(std::string_view name, int64_t* out);
// A 32-bit integer: a value beyond its range is an error.
Field Int32Field(std::string_view name, int32_t* out);
Field BoolField(std::string_view name, bool* out);
// Set when the key is present with a non-null value.
Field OptionalIntField(std::string_view name, std::optional<int64_t>* out);
Field OptionalBoolField(std::string_view name, std::optional<bool>* out);
// An optional text: absent and null both leave it unset.
Field OptionalStringField(std::string_view name,
                          std::optional<std::string>* out);
// Any value, kept as it was decoded (absent and null leave it null).
Field ValueField(std::string_view name, Json* out);
// A list whose items are decoded by `item`; null leaves the list empty.
Field ListField(
    std::string_view name,
    std::function<Status(const Json& item, std::string_view key)> item);

// The text as one JSON value (syntax error, nesting or trailing data: an
// error with the reader's text).
Result<Json> ParseJSONText(std::string_view text);
// Stores the members of obj into the fields; obj must be an object.
Status DecodeObject(const Json& obj, std::initializer_list<Field> fields,
                    std::string_view what = "object");
// The JSON type word of a value, as decoding errors name it ("string",
// "number", "bool", "array", "object", "null").
std::string_view JSONTypeWord(const Json& v);

// A tool's raw arguments decoded into the fields; failures are UserError
// "invalid_arguments" with "arguments: " and the decoder's text.
Status DecodeArguments(std::string_view raw,
                       std::initializer_list<Field> fields);
// The same for an already parsed value.
Status DecodeArgumentsValue(const Json& v, std::initializer_list<Field> fields);
// The UserError of undecodable arguments.
Error InvalidArguments(const Error& cause);

// The raw bytes of the value of the last top-level member whose key is key,
// else of the last whose key equals it without regard to ASCII case; empty
// when there is none. text must be a well-formed JSON object.
std::string_view RawMemberValue(std::string_view text, std::string_view key);

}  // namespace vn::mcpserver

#endif  // VN_CONTRACTS_MCPSERVER_ARGS_H_
