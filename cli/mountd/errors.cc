#include "cli/mountd/errors.h"

namespace vn::mountd {

std::string Error::Text() const {
  if (hint.empty()) return message;
  return message + "\nhint: " + hint;
}

vn::Error NewError(std::string code, std::string message, std::string hint) {
  auto d = std::make_shared<Error>();
  d->code = std::move(code);
  d->message = std::move(message);
  d->hint = std::move(hint);
  vn::Error e = vn::Error::New(kErrMount, d->Text());
  e.With(d);
  return e;
}

vn::Error MountUnsupported() {
  return NewError("mount_unsupported",
                  "vn mount needs FUSE, which this system does not have",
                  "Use vn init for a full checkout.");
}

}  // namespace vn::mountd
