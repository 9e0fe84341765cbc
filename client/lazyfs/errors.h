// Error kinds and path errors of the lazy file system. Every message begins
// with "lazyfs: " and wraps a cause that callers test with Error::Is.
#ifndef VN_CLIENT_LAZYFS_ERRORS_H_
#define VN_CLIENT_LAZYFS_ERRORS_H_

#include <memory>
#include <string>
#include <string_view>

#include "core/base/error.h"

namespace vn::lazyfs {

inline constexpr ErrorKind kErrNotDir{"not a directory"};
inline constexpr ErrorKind kErrIsDir{"is a directory"};
inline constexpr ErrorKind kErrExist{"file exists"};
inline constexpr ErrorKind kErrNotEmpty{"directory not empty"};
inline constexpr ErrorKind kErrClosed{"file already closed"};
inline constexpr ErrorKind kErrEvicted{"lazyfs: directory evicted during load"};
inline constexpr ErrorKind kErrBaseMismatch{
    "local layer belongs to another base commit"};
inline constexpr ErrorKind kErrUnexpectedEOF{"unexpected EOF"};
inline constexpr ErrorKind kErrLayerInUse{"layer is open in another process"};

// The operation and path of a failure on one path; its cause is the error's
// own cause. Text: "op path: cause".
struct PathError : ErrorDetail {
  PathError(std::string o, std::string p)
      : op(std::move(o)), path(std::move(p)) {}
  std::string op;
  std::string path;
};

Error PathErr(std::string_view op, std::string_view path, const Error& cause);
inline Error PathErr(std::string_view op, std::string_view path,
                     const ErrorKind& cause) {
  return PathErr(op, path, Error::Of(cause));
}
// The not-exist cause, recognised by platform::IsNotExist as well.
Error NotExist();
// "lazyfs: <msg>: invalid argument".
Error Invalid(std::string msg);
// Go's %q of a text.
std::string Q(std::string_view s);

}  // namespace vn::lazyfs

#endif  // VN_CLIENT_LAZYFS_ERRORS_H_
