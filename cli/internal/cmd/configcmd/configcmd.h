// `vn config` (alias `cfg`): the local user configuration key by key, without
// the server: the saved server address, the signed-in subject, whether a token
// is saved, and the two conversation-attachment settings. Sign-in state is
// read-only here and the token itself is never printed.
#ifndef VN_CLI_INTERNAL_CMD_CONFIGCMD_CONFIGCMD_H_
#define VN_CLI_INTERNAL_CMD_CONFIGCMD_CONFIGCMD_H_

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/clibase/app.h"
#include "cli/clibase/fields.h"
#include "cli/clibase/options.h"
#include "cli/clibase/output.h"
#include "cli/command/command.h"
#include "core/base/error.h"

namespace vn::cmd::configcmd {

struct Output {
  std::string ConfigPath;
  std::string ServerAddr;
  std::string SubjectID;
  bool TokenPresent = false;
  std::optional<bool> AttachConversation;
  std::string ConversationMode;
  static const clibase::FieldTable<Output>& JSONFields();
};

std::unique_ptr<command::Command> NewCommand(std::shared_ptr<clibase::App> app,
                                             const clibase::Options& options);

}  // namespace vn::cmd::configcmd

#endif  // VN_CLI_INTERNAL_CMD_CONFIGCMD_CONFIGCMD_H_
