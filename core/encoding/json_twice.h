// JSON writing of one value in two forms at once, and of a value's text as a
// JSON string.
#ifndef VN_CORE_ENCODING_JSON_TWICE_H_
#define VN_CORE_ENCODING_JSON_TWICE_H_

#include <string>
#include <string_view>

#include "core/encoding/json.h"

namespace vn::encoding {

// Writes v as EncodeJSON(v, opts) does, appended to *out, and at once as the
// same options with second_indent for indent (empty: the compact form) would,
// appended to *second; each string of v is escaped once for both.
void EncodeJSONTwice(const Json& v, const JsonOptions& opts, std::string* out,
                     std::string_view second_indent, std::string* second);

// Appends to *quoted the text of EncodeJSON(v, opts) as a JSON string literal,
// as AppendJSONString(*quoted, EncodeJSON(v, opts), opts.escape_html) would,
// and unless second is null, appends to *second the form of v with
// second_indent for indent, as EncodeJSONTwice does. Each string of v is read
// once and escaped for both at the same time, straight to its twice-escaped
// form in the literal.
void EncodeJSONQuoted(const Json& v, const JsonOptions& opts,
                      std::string* quoted, std::string_view second_indent = "",
                      std::string* second = nullptr);

}  // namespace vn::encoding

#endif  // VN_CORE_ENCODING_JSON_TWICE_H_
