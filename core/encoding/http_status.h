// Reason phrases of HTTP status codes, as the registry names them.
#ifndef VN_CORE_ENCODING_HTTP_STATUS_H_
#define VN_CORE_ENCODING_HTTP_STATUS_H_

#include <string_view>

namespace vn::encoding {

// "Not Found" for 404; empty for a code without a registered name.
std::string_view HTTPStatusText(int code);

}  // namespace vn::encoding

#endif  // VN_CORE_ENCODING_HTTP_STATUS_H_
