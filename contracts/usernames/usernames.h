// User names: the syntax every user name has, and the names nobody may take.
#ifndef VN_CONTRACTS_USERNAMES_USERNAMES_H_
#define VN_CONTRACTS_USERNAMES_USERNAMES_H_

#include <string>
#include <string_view>

#include "core/base/error.h"

namespace vn::usernames {

inline constexpr int kMinLength = 4;
inline constexpr int kMaxLength = 63;

// Trimmed, lower-cased, "_" made "-", then checked: 4 to 63 letters, digits and
// dashes, not starting or ending with a dash. Failures are plain texts.
vn::Result<std::string> NormalizeSyntax(std::string_view text);
// NormalizeSyntax, refusing the reserved names ("username is reserved").
vn::Result<std::string> Normalize(std::string_view text);
// The name, exactly as given, is reserved.
bool IsReserved(std::string_view name);
// The number of reserved names (all in normalised form).
size_t ReservedCount();

}  // namespace vn::usernames

#endif  // VN_CONTRACTS_USERNAMES_USERNAMES_H_
