// `vn alias list|set|delete`: the aliases of the user configuration (name to
// expansion text). Expansion itself happens in the runner before parsing
// (cli/internal/alias).
#ifndef VN_CLI_INTERNAL_CMD_ALIAS_ALIAS_H_
#define VN_CLI_INTERNAL_CMD_ALIAS_ALIAS_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/clibase/app.h"
#include "cli/clibase/options.h"
#include "cli/clibase/output.h"
#include "cli/command/command.h"

namespace vn::cmd::alias {

struct EntryOutput {
  std::string Name;
  std::string Expansion;
  static const clibase::FieldTable<EntryOutput>& JSONFields();
};

std::unique_ptr<command::Command> NewCommand(std::shared_ptr<clibase::App> app,
                                             const clibase::Options& options);

}  // namespace vn::cmd::alias

#endif  // VN_CLI_INTERNAL_CMD_ALIAS_ALIAS_H_
