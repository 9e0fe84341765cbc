// The local worker run and local CI are not part of this build yet: both
// say so plainly.
#include "cli/internal/cmd/auto/internal.h"

namespace vn::cmd::autocmd {

Status RunLocalAutomation(clibase::App&, const Context&, std::string_view,
                          std::string_view, const clibase::Options&,
                          const std::vector<std::string>&,
                          const std::vector<std::string>&,
                          const std::vector<std::string>&) {
  return Fail(clibase::UserError("unsupported",
                                 "--local is not available in this build"));
}

}  // namespace vn::cmd::autocmd
