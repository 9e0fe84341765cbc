/*
 * Builds error chains and reads them back. Each Wrap puts a new outer link in front of a copy of
 * the current error; Text and Is then walk from the outermost link to the root cause, one joining
 * the messages and the other looking for a kind.
 */
#include "core/base/error.h"

#include <cerrno>
#include <cstring>

namespace vn {

Error::Error(const ErrorKind* kind, std::string message)
    : kind_(kind), message_(std::move(message)) {}

Error Error::Wrap(std::string context) const { return Wrap(kErrGeneric, std::move(context)); }

Error Error::Wrap(const ErrorKind& kind, std::string context) const {
  Error outer(&kind, std::move(context));
  // The copy lets the outer error outlive the one it wraps.
  outer.cause_ = std::make_shared<const Error>(*this);
  return outer;
}

std::string Error::Text() const {
  std::string out = message_;
  for (const Error* e = cause(); e != nullptr; e = e->cause()) {
    // A link without a message is skipped, so no stray ": " appears, yet Is still sees its kind.
    if (e->message_.empty()) continue;
    if (!out.empty()) out += ": ";
    out += e->message_;
  }
  return out;
}

bool Error::Is(const ErrorKind& kind) const {
  for (const Error* e = this; e != nullptr; e = e->cause()) {
    // Kinds are compared by address, not by text: two ErrorKind objects with equal names stay
    // different.
    if (e->kind_ == &kind) return true;
  }
  return false;
}

namespace {
// Lower-case error words in the style the rest of the program prints.
std::string ErrnoText(int err) {
  switch (err) {
    case ENOENT: return "no such file or directory";
    case EEXIST: return "file exists";
    case EACCES: return "permission denied";
    case EPERM: return "operation not permitted";
    case ENOTDIR: return "not a directory";
    case EISDIR: return "is a directory";
    case ENOTEMPTY: return "directory not empty";
    case ELOOP: return "too many levels of symbolic links";
    case ENOSPC: return "no space left on device";
    case EXDEV: return "invalid cross-device link";
    default: {
      std::string s = std::strerror(err);
      // std::tolower is undefined for negative values, which a plain char can hold, hence the
      // unsigned cast.
      if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
      return s;
    }
  }
}
}  // namespace

Error ErrnoError(std::string_view op, std::string_view path, int err) {
  std::string msg(op);
  if (!path.empty()) {
    msg += " ";
    msg += path;
  }
  msg += ": ";
  msg += ErrnoText(err);
  return Error(err == ENOENT ? &kErrFileNotExist : &kErrGeneric, std::move(msg));
}

}  // namespace vn
