// `vn workspace delete`.
#include "cli/clibase/error.h"
#include "cli/internal/cmd/workspace/internal.h"

namespace vn::cmd::workspacecmd {

Status RunDelete(clibase::App&, const Context&, std::string_view, bool,
                 const Deps&, const clibase::Options&) {
  return Fail(clibase::UserError(
      "unsupported", "vn workspace delete is not available in this build"));
}

}  // namespace vn::cmd::workspacecmd
