// The values fixed into the program when it is built: the version name, the
// commit identifier, the build time and the optional release public key.
#ifndef VN_CLI_BUILDINFO_H_
#define VN_CLI_BUILDINFO_H_

#include <string>
#include <string_view>

namespace vn::cli {

std::string_view BuildVersion();  // "v0.4.51", "dev" or empty
std::string_view BuildCommit();   // "sha256:<64 hex>" or empty
std::string_view BuildTime();     // RFC 3339 or empty
std::string_view BuildReleasePublicKey();

// The version text the program reports: the stamped version, "dev" when none.
std::string AppVersion();

}  // namespace vn::cli

#endif  // VN_CLI_BUILDINFO_H_
