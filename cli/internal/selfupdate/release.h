// The releases area of vn and version numbers: where the releases base
// address comes from and which ones are acceptable, the redirect policy of the
// release client, the tag of the latest release, release tags and asset names,
// the program file an upgrade replaces, the version an installed program
// reports, version comparison, the switch that turns self-update off, and the
// package's coded error record.
//
// Layout of the area below the base address <base>:
//   HEAD <base>/latest                      redirects to .../tag/<tag>
//   <base>/download/<tag>/checksums.txt      SHA-256 sums of the archives
//   <base>/download/<tag>/checksums.txt.sig  Ed25519 signature of the sums
//   <base>/download/<tag>/<asset>            vn_<os>_<arch>.tar.gz (or .zip)
#ifndef VN_CLI_INTERNAL_SELFUPDATE_RELEASE_H_
#define VN_CLI_INTERNAL_SELFUPDATE_RELEASE_H_

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/clibase/dial_target.h"
#include "cli/clibase/error.h"
#include "cli/internal/httpclient/httpclient.h"
#include "core/base/context.h"
#include "core/base/error.h"

namespace vn::selfupdate {

// The platform this program was built for, in release asset names.
inline constexpr std::string_view kBuildOS = "linux";
inline constexpr std::string_view kBuildArch = "amd64";

// The releases area of the service, used when no variable names another.
inline constexpr std::string_view kBuiltinReleasesBaseURL =
    "https://releases.vornwell.com/vn";

// VN_DISABLE_SELF_UPDATE of the run's environment, trimmed, is "1", "on",
// "yes" or "true" in any case.
bool Disabled(const clibase::EnvReader& getenv);
// VN_NO_UPDATE_CHECK of the run's environment, trimmed, is set to anything
// but "0": no release lookup of its own (vn upgrade --check still looks).
bool UpdateCheckOff(const clibase::EnvReader& getenv);

// VN_RELEASES_BASE_URL, else VN_DOWNLOAD_BASE, each trimmed of white space and
// trailing "/", else the built-in address.
std::string ReleasesBaseURL(const clibase::EnvReader& getenv);

// Accepts https addresses, and plain http only on a loopback host; refuses
// credentials in the address and a missing host.
Result<httpclient::URL> ValidateReleaseBaseURL(std::string_view base);

// "localhost" (any case) or a loopback IP address (127.0.0.0/8, also written
// IPv4-mapped, or ::1), with optional brackets and zone; no name is resolved.
bool isLoopbackHost(std::string_view host);

// The redirect policy of release downloads: at most ten requests, absolute
// http(s) targets only, never from https to http, never off an https base,
// and plain http only to loopback hosts.
Status CheckReleaseRedirect(const httpclient::URL& base,
                            const std::vector<httpclient::URL>& via,
                            const httpclient::URL& target);

// A client with the overall time limit and the release redirect policy for
// the base. It trusts the process's extra HTTPS roots
// (platform::HTTPSExtraRoots) as they are when it is made, on top of the
// system's.
httpclient::Client NewReleaseHTTPClient(std::chrono::milliseconds timeout,
                                        const httpclient::URL& base);

// The tag the latest-release page leads to.
Result<std::string> LatestReleaseTag(const Context& ctx,
                                     const httpclient::Client& client,
                                     const httpclient::URL& base);

// "v" MAJOR "." MINOR "." PATCH, optionally "-" and a pre-release made of
// letters, digits, dots and dashes.
Status ValidateReleaseTag(std::string_view tag);

// "vn_<os>_<arch>.tar.gz" (".zip" on windows) for a supported pair.
Result<std::string> ReleaseAsset(std::string_view os, std::string_view arch);

// The program file to replace: the trimmed path, or the running program, with
// symbolic links resolved.
Result<std::string> ResolveBinaryTarget(std::string_view path);

// The version the program file reports through "version --json", or
// "unknown" when it cannot tell.
std::string BinaryVersion(const Context& ctx, const std::string& path);

struct Version {
  int64_t major = 0;
  int64_t minor = 0;
  int64_t patch = 0;
};

// MAJOR.MINOR.PATCH with an optional leading lower-case "v"; pre-release and
// build suffixes of each number are ignored. Nothing when the text does not
// parse ("dev", "1.2", "1.2.3.4").
std::optional<Version> ParseVersion(std::string_view text);
// Equal texts once trimmed and stripped of one leading "v"; empty never
// matches.
bool SameVersion(std::string_view a, std::string_view b);
// a's numbers are larger; an unparsable a is never newer, an unparsable b is
// older than any parsable a.
bool NewerVersion(std::string_view a, std::string_view b);

}  // namespace vn::selfupdate

#endif  // VN_CLI_INTERNAL_SELFUPDATE_RELEASE_H_
