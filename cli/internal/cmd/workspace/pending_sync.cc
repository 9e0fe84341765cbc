// Stands in for the sync entry until the sync run is part of this package.
#include "cli/clibase/error.h"
#include "cli/internal/cmd/workspace/workspace.h"

namespace vn::cmd::workspacecmd {

Status RunSyncWithOptions(clibase::App&, const Context&, std::string_view,
                          bool, const Deps&, const clibase::Options&) {
  return Fail(clibase::UserError("unsupported",
                                 "workspace sync is not available in this "
                                 "build"));
}

}  // namespace vn::cmd::workspacecmd
