/*
 * Decodes JSON tool arguments into caller-owned variables. Each Field pairs a key with a setter
 * that checks the type and writes through a captured pointer; DecodeObject matches the members of
 * an object to those fields and runs the setters. DecodeArguments parses raw text first, then goes
 * through DecodeArgumentsValue, which turns any failure into an invalid_arguments user error.
 * RawMemberValue works apart from this on the unparsed text, to hand back a member's value exactly
 * as it was written.
 */
#include "contracts/mcpserver/args.h"

#include <fmt/format.h>

#include <limits>

#include "contracts/mcpserver/server.h"
#include "core/encoding/ascii.h"

namespace vn::mcpserver {
namespace {

// For the value true, key "n" and type "int32" the text reads: json: cannot unmarshal bool into
// field "n" of type int32.
Error TypeError(const Json& v, std::string_view key, std::string_view want) {
  return Error(
      fmt::format("json: cannot unmarshal {} into field \"{}\" of type {}",
                  JSONTypeWord(v), key, want));
}

bool EqualFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (encoding::ToLowerASCII(a[i]) != encoding::ToLowerASCII(b[i])) {
      return false;
    }
  }
  return true;
}

Result<int64_t> IntegerOf(const Json& v, std::string_view key,
                          std::string_view want) {
  if (v.is_number_integer()) {
    // The parser keeps non-negative integers as unsigned, so a value may exceed the signed range.
    // Without this test 9223372036854775808 would convert to a negative number.
    if (v.is_number_unsigned() &&
        v.get<uint64_t>() >
            static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return Fail(fmt::format(
          "json: cannot unmarshal number {} into field \"{}\" of type {}",
          v.dump(), key, want));
    }
    return v.get<int64_t>();
  }
  // Fractional forms are refused even when their value is whole, such as 1.0, and the message
  // shows the number itself.
  if (v.is_number()) {
    return Fail(fmt::format(
        "json: cannot unmarshal number {} into field \"{}\" of type {}",
        v.dump(), key, want));
  }
  return std::unexpected(TypeError(v, key, want));
}

// Skips white space; i ends at the first other byte.
void SkipSpace(std::string_view t, size_t& i) {
  while (i < t.size() &&
         (t[i] == ' ' || t[i] == '\t' || t[i] == '\n' || t[i] == '\r')) {
    ++i;
  }
}

// Skips one string literal starting at t[i] == '"'.
void SkipString(std::string_view t, size_t& i) {
  for (++i; i < t.size(); ++i) {
    // The byte after a backslash is stepped over, so an escaped quote does not end the string.
    if (t[i] == '\\') {
      ++i;
    } else if (t[i] == '"') {
      ++i;
      return;
    }
  }
}

// Skips one value of well-formed JSON.
void SkipValue(std::string_view t, size_t& i) {
  if (i >= t.size()) return;
  if (t[i] == '"') {
    SkipString(t, i);
    return;
  }
  if (t[i] == '{' || t[i] == '[') {
    // Both bracket kinds share one counter, which suffices because the text is well formed: in
    // [{"a":"]"}] the depth goes 1, 2, 1, 0, and the bracket inside the string is never counted.
    int depth = 0;
    for (; i < t.size(); ++i) {
      char c = t[i];
      if (c == '"') {
        SkipString(t, i);
        // SkipString already stands past the closing quote, and the loop is about to advance
        // again; without the step back, a bracket right after a string would be missed.
        --i;
      } else if (c == '{' || c == '[') {
        ++depth;
      } else if (c == '}' || c == ']') {
        if (--depth == 0) {
          ++i;
          return;
        }
      }
    }
    return;
  }
  // Numbers, true, false and null have no closing mark, so they run to the next delimiter or white
  // space.
  while (i < t.size() && t[i] != ',' && t[i] != '}' && t[i] != ']' &&
         t[i] != ' ' && t[i] != '\t' && t[i] != '\n' && t[i] != '\r') {
    ++i;
  }
}

}  // namespace

std::string_view JSONTypeWord(const Json& v) {
  switch (v.type()) {
    case Json::value_t::string:
      return "string";
    case Json::value_t::boolean:
      return "bool";
    case Json::value_t::array:
      return "array";
    case Json::value_t::object:
      return "object";
    case Json::value_t::null:
      return "null";
    default:
      return "number";
  }
}

// The setter keeps the bare pointer, so out must outlive the Field. It is written only after the
// type check, which leaves the old value in place on a mismatch.
Field StringField(std::string_view name, std::string* out) {
  return {name, [out](const Json& v, std::string_view key) -> Status {
            if (!v.is_string())
              return std::unexpected(TypeError(v, key, "string"));
            *out = v.get<std::string>();
            return Ok();
          }};
}

// DecodeObject runs no setter for a missing or null member, so an optional that starts empty stays
// empty in both cases.
Field OptionalStringField(std::string_view name,
                          std::optional<std::string>* out) {
  return {name, [out](const Json& v, std::string_view key) -> Status {
            if (!v.is_string())
              return std::unexpected(TypeError(v, key, "string"));
            *out = v.get<std::string>();
            return Ok();
          }};
}

Field IntField(std::string_view name, int64_t* out) {
  return {name, [out](const Json& v, std::string_view key) -> Status {
            VN_TRY(n, IntegerOf(v, key, "integer"));
            *out = n;
            return Ok();
          }};
}

Field Int32Field(std::string_view name, int32_t* out) {
  return {name, [out](const Json& v, std::string_view key) -> Status {
            VN_TRY(n, IntegerOf(v, key, "int32"));
            // The value has already passed as a 64-bit integer; narrowing without this test would
            // change 2147483648 into a negative number.
            if (n < std::numeric_limits<int32_t>::min() ||
                n > std::numeric_limits<int32_t>::max()) {
              return Fail(fmt::format(
                  "json: cannot unmarshal number {} into field \"{}\" of type "
                  "int32",
                  n, key));
            }
            *out = static_cast<int32_t>(n);
            return Ok();
          }};
}

Field OptionalIntField(std::string_view name, std::optional<int64_t>* out) {
  return {name, [out](const Json& v, std::string_view key) -> Status {
            VN_TRY(n, IntegerOf(v, key, "integer"));
            *out = n;
            return Ok();
          }};
}

Field BoolField(std::string_view name, bool* out) {
  return {name, [out](const Json& v, std::string_view key) -> Status {
            if (!v.is_boolean())
              return std::unexpected(TypeError(v, key, "bool"));
            *out = v.get<bool>();
            return Ok();
          }};
}

Field OptionalBoolField(std::string_view name, std::optional<bool>* out) {
  return {name, [out](const Json& v, std::string_view key) -> Status {
            if (!v.is_boolean())
              return std::unexpected(TypeError(v, key, "bool"));
            *out = v.get<bool>();
            return Ok();
          }};
}

// Takes a value of any type. Through DecodeObject a null does not arrive here, so null and absent
// look alike to the caller.
Field ValueField(std::string_view name, Json* out) {
  return {name, [out](const Json& v, std::string_view) -> Status {
            *out = v;
            return Ok();
          }};
}

Field ListField(
    std::string_view name,
    std::function<Status(const Json& item, std::string_view key)> item) {
  return {
      name,
      [item = std::move(item)](const Json& v, std::string_view key) -> Status {
        if (!v.is_array()) return std::unexpected(TypeError(v, key, "array"));
        // Items receive the list's own key for their messages. A null item is passed on too,
        // unlike a null member of an object.
        for (const Json& e : v) VN_CHECK_OK(item(e, key));
        return Ok();
      }};
}

Result<Json> ParseJSONText(std::string_view text) {
  return encoding::ParseJSON(text);
}

// Keys that match no field are ignored, and a missing field is no error, so required arguments
// must be checked by the caller. Fields are set one by one in the order of the members, so those
// set before a failure keep their new values.
Status DecodeObject(const Json& obj, std::initializer_list<Field> fields,
                    std::string_view what) {
  if (!obj.is_object()) {
    return Fail(fmt::format("json: cannot unmarshal {} into {} of type object",
                            JSONTypeWord(obj), what));
  }
  for (const auto& member : obj.items()) {
    const std::string& key = member.key();
    // An exact match first, then one without regard to case.
    const Field* match = nullptr;
    for (const Field& f : fields) {
      if (f.name == key) {
        match = &f;
        break;
      }
    }
    if (match == nullptr) {
      for (const Field& f : fields) {
        if (EqualFoldASCII(f.name, key)) {
          match = &f;
          break;
        }
      }
    }
    if (match == nullptr || member.value().is_null()) continue;
    // Another spelling of a key that the object also holds exactly is
    // ignored: {"id": 1, "ID": 2} gives 1.
    if (match->name != key && obj.contains(std::string(match->name))) continue;
    // The setter gets the declared name, so an error for "ID" still speaks of the field "id".
    VN_CHECK_OK(match->set(member.value(), match->name));
  }
  return Ok();
}

Error InvalidArguments(const Error& cause) {
  return MakeUserError("invalid_arguments", "arguments: " + cause.Text());
}

Status DecodeArgumentsValue(const Json& v,
                            std::initializer_list<Field> fields) {
  if (auto st = DecodeObject(v, fields, "arguments"); !st) {
    return std::unexpected(InvalidArguments(st.error()));
  }
  return Ok();
}

Status DecodeArguments(std::string_view raw,
                       std::initializer_list<Field> fields) {
  // Empty text counts as an object without members, so it succeeds and changes no output.
  auto parsed = ParseJSONText(raw.empty() ? std::string_view("{}") : raw);
  if (!parsed) return std::unexpected(InvalidArguments(parsed.error()));
  return DecodeArgumentsValue(*parsed, fields);
}

// The result is a view into text and lives only as long as that does. The scan expects well-formed
// JSON; where the structure does not fit, it stops and returns what it has found so far, or an
// empty view.
std::string_view RawMemberValue(std::string_view text, std::string_view key) {
  size_t i = 0;
  SkipSpace(text, i);
  if (i >= text.size() || text[i] != '{') return {};
  ++i;
  std::string_view found;
  bool exact = false;
  while (true) {
    SkipSpace(text, i);
    if (i >= text.size() || text[i] != '"') return found;
    size_t key_start = i;
    SkipString(text, i);
    std::string_view key_text = text.substr(key_start, i - key_start);
    std::string name;
    if (key_text.find('\\') == std::string_view::npos) {
      name = std::string(key_text.substr(1, key_text.size() - 2));
    } else if (auto k = ParseJSONText(key_text); k && k->is_string()) {
      name = k->get<std::string>();
    }
    SkipSpace(text, i);
    if (i >= text.size() || text[i] != ':') return found;
    ++i;
    SkipSpace(text, i);
    size_t value_start = i;
    SkipValue(text, i);
    // An exact key beats other spellings, and among equals the later one wins. Looking for "id" in
    // {"ID":1,"id":2,"Id":3} finds 1, replaces it with 2, and then passes over 3.
    if (name == key || (!exact && EqualFoldASCII(name, key))) {
      found = text.substr(value_start, i - value_start);
      exact = exact || name == key;
    }
    SkipSpace(text, i);
    if (i >= text.size() || text[i] != ',') return found;
    ++i;
  }
}

}  // namespace vn::mcpserver
