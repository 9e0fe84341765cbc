// JSON writing of one value in two forms at once.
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

}  // namespace vn::encoding

#endif  // VN_CORE_ENCODING_JSON_TWICE_H_
