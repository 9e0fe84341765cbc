/*
 * Builds errors in layers: a kind at the bottom, text wrapped around it and, for path failures and
 * missing files, a typed detail attached.
 */
#include "client/lazyfs/errors.h"

#include <cerrno>

#include "core/encoding/quote.h"
#include "platform/fs.h"

namespace vn::lazyfs {

Error PathErr(std::string_view op, std::string_view path, const Error& cause) {
  std::string msg(op);
  msg += ' ';
  msg += path;
  Error e = cause.Wrap(msg);
  // Keeps op and path apart, so they can be read without parsing the message.
  e.With(std::make_shared<const PathError>(std::string(op), std::string(path)));
  return e;
}

Error NotExist() {
  Error e = Error::Of(kErrFileNotExist);
  e.With(std::make_shared<const platform::ErrnoDetail>(ENOENT));
  return e;
}

Error Invalid(std::string msg) {
  return Error::Of(kErrInvalidArgument).Wrap(std::move(msg));
}

std::string Q(std::string_view s) { return encoding::Quote(s); }

}  // namespace vn::lazyfs
