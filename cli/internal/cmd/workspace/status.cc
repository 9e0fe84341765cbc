// `vn status`.
#include "cli/clibase/error.h"
#include "cli/internal/cmd/workspace/internal.h"

namespace vn::cmd::workspacecmd {

Status RunStatus(clibase::App&, const Context&, bool, bool, const Deps&,
                 const clibase::Options&) {
  return Fail(clibase::UserError("unsupported",
                                 "vn status is not available in this build"));
}

}  // namespace vn::cmd::workspacecmd
