// The sentinel errors of the mount package; its user-facing failures are
// clibase::Error values.
#ifndef VN_CLI_MOUNTD_ERRORS_H_
#define VN_CLI_MOUNTD_ERRORS_H_

#include <string>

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

// What serving a mount reports on this system, which has no file-system
// server for lazy workspaces.
vn::Error MountUnsupported();

}  // namespace vn::mountd

#endif  // VN_CLI_MOUNTD_ERRORS_H_
