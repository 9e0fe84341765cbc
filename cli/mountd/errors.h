// The sentinel errors of the mount package; its user-facing failures are
// clibase::Error values.
#ifndef VN_CLI_MOUNTD_ERRORS_H_
#define VN_CLI_MOUNTD_ERRORS_H_

#include <string>
#include <string_view>

#include "cli/clibase/error.h"
#include "core/base/error.h"

namespace vn::mountd {

inline constexpr ErrorKind kErrInvalidMountID{"invalid mount workspace id"};
inline constexpr ErrorKind kErrNoMountDaemon{"no mount daemon answers"};
inline constexpr ErrorKind kErrInvalidRedirectPath{"invalid redirect path"};
inline constexpr ErrorKind kErrInvalidRedirectType{"invalid redirect type"};
inline constexpr ErrorKind kErrInvalidRedirectTarget{"invalid redirect target"};
inline constexpr ErrorKind kErrBindRedirectUnsupported{
    "bind redirects are only supported on Linux"};

// "<sentinel>: <detail>", recognisable by the sentinel's kind.
inline vn::Error Wrapf(const ErrorKind& kind, const std::string& detail) {
  return vn::Error::New(kind, std::string(kind.name) + ": " + detail);
}

// What serving a mount reports: this build has no file-system server for
// lazy workspaces, whatever the system offers.
vn::Error MountUnsupported();

// The opening of the hints that would otherwise send the user to mount.
inline constexpr std::string_view kNotServedHere =
    "This build of vn does not serve lazy workspaces";

// The paragraph the help of the commands that serve or make lazy workspaces
// ends with, so that nobody learns of it from a failure.
inline constexpr std::string_view kServingUnsupportedHelp =
    "This build of vn does not serve lazy workspaces: vn mount, vn init "
    "--lazy and vn fork stop with mount_unsupported, while vn mount list and "
    "status, vn checkpoint, vn rewind, vn fetch and vn restore work on the "
    "lazy workspaces this machine already holds. vn init makes a full "
    "checkout.";

}  // namespace vn::mountd

#endif  // VN_CLI_MOUNTD_ERRORS_H_
