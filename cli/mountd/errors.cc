#include "cli/mountd/errors.h"

namespace vn::mountd {

vn::Error MountUnsupported() {
  return clibase::UserError("mount_unsupported",
                  "vn mount needs FUSE, which this system does not have",
                  "Use vn init for a full checkout.");
}

}  // namespace vn::mountd
