// The user agent every gRPC connection announces: "vornwell-<kind>/<version>
// (<os>/<arch>)", each part reduced to a known vocabulary or to safe
// characters.
#ifndef VN_CONTRACTS_CLIENTVERSION_CLIENTVERSION_H_
#define VN_CONTRACTS_CLIENTVERSION_CLIENTVERSION_H_

#include <string>
#include <string_view>

namespace vn::clientversion {

// The platform this program is built for, in the words the user agent uses.
inline constexpr std::string_view kOS = "linux";
inline constexpr std::string_view kArch = "amd64";

// kind: "cli", "web", "mountd" or "runner" (anything else is "cli"); version:
// its characters A-Z a-z 0-9 . _ + - only, at most 48, "dev" when none is left;
// os and arch: known names or "other". Without both os and arch the form is
// "vornwell-<kind>/<version>".
std::string FormatUserAgent(std::string_view kind, std::string_view version,
                            std::string_view os, std::string_view arch);

}  // namespace vn::clientversion

#endif  // VN_CONTRACTS_CLIENTVERSION_CLIENTVERSION_H_
