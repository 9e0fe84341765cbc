// JSON writing in the forms the program fixes for every file and output it
// writes: record fields in the order they were inserted (records are built as
// ordered_json in declared field order), two-space indentation with a final
// newline for indented output, and numbers in Go's shortest forms. Reading goes
// through nlohmann directly.
#ifndef VN_CORE_ENCODING_JSON_H_
#define VN_CORE_ENCODING_JSON_H_

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/base/error.h"

namespace vn::encoding {

using Json = nlohmann::ordered_json;

struct JsonOptions {
  // Indentation per level; empty writes the compact one-line form.
  std::string indent = "  ";
  // Escape <, > and & as \u003c, \u003e and \u0026.
  bool escape_html = true;
  // Append "\n" after the value.
  bool final_newline = true;
  // Sort the keys of every object (for maps built without order).
  bool sort_keys = false;
};

// Writes v. Objects keep their insertion order unless sort_keys is set;
// integers are written as integers and doubles in Go's shortest form (1e+21,
// 1e-07, 0.5).
std::string EncodeJSON(const Json& v, const JsonOptions& opts = {});
// The compact form without a final newline, as Go's json.Marshal writes it.
std::string MarshalJSON(const Json& v, bool escape_html = true);
// The indented form with a final newline, as the program's JSON output and
// files use.
std::string MarshalIndentJSON(const Json& v, bool escape_html = true);

// Appends s as a JSON string literal the way Go writes it: \b \f \n \r \t short
// escapes, other control bytes as \u00XX, U+2028 and U+2029 escaped, each
// invalid UTF-8 byte as \ufffd, and <, > and & as \u003c, \u003e and \u0026
// when escape_html is set.
void AppendJSONString(std::string& out, std::string_view s,
                      bool escape_html = true);

// The generic form of a value as a Go program reads JSON back into interface{}:
// every number a double, object keys in sorted order (binary as base64 text).
Json ToGenericJSON(const Json& v);

// Arrays and objects nested deeper than this are refused when read, so that
// the recursive walks over a value (writing, copying, comparing) cannot
// exhaust the stack.
inline constexpr int kMaxJSONDepth = 512;

// Ok unless the text nests arrays and objects deeper than kMaxJSONDepth; then
// an error of kind kErrInvalidArgument "json: nesting exceeds 512 levels". It
// looks only at brackets outside strings and checks no other syntax.
Status CheckJSONDepth(std::string_view text);

// Parses JSON text; a syntax error, or nesting beyond kMaxJSONDepth, is a value
// of kind kErrInvalidArgument. Every JSON text from outside the program (a
// server's answer, a file, another program's output) is read through it or
// ParseJSONAs, never by nlohmann's parse alone.
Result<Json> ParseJSON(std::string_view text);

// The error of a failed parse: the library's message without its
// "[json.exception...] " tag, of kind kErrInvalidArgument.
Error JSONParseError(const std::exception& e);

// nlohmann's parse that throws nothing, with the depth limit: a value of type
// discarded on a syntax error or on nesting beyond kMaxJSONDepth.
template <class J = nlohmann::json>
J ParseJSONOrDiscarded(std::string_view text) {
  if (!CheckJSONDepth(text)) return J(J::value_t::discarded);
  return J::parse(text, nullptr, /*allow_exceptions=*/false);
}

// ParseJSON into another nlohmann value type (nlohmann::json, whose objects
// keep no order).
template <class J>
Result<J> ParseJSONAs(std::string_view text) {
  VN_CHECK_OK(CheckJSONDepth(text));
  try {
    return J::parse(text);
  } catch (const std::exception& e) {
    return Fail(JSONParseError(e));
  }
}

}  // namespace vn::encoding

#endif  // VN_CORE_ENCODING_JSON_H_
