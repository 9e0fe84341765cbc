/*
 * Builds the coded user error, with its hint, that refusing a mount returns.
 */
#include "cli/mountd/errors.h"

namespace vn::mountd {

vn::Error MountUnsupported() {
  return clibase::UserError("mount_unsupported",
                  "this build of vn does not serve lazy workspaces",
                  "Use vn init for a full checkout.");
}

}  // namespace vn::mountd
