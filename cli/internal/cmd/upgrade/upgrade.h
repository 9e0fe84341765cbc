// `vn upgrade`: replaces this program (or another program file) with the
// latest release or a chosen one, or with --check only reports whether a newer
// release exists; afterwards it refreshes the installed coding-agent skill
// files and asks once whether scoped agent conversations should be attached to
// changesets by default. Also the upgrade instruction shown by notices.
#ifndef VN_CLI_INTERNAL_CMD_UPGRADE_UPGRADE_H_
#define VN_CLI_INTERNAL_CMD_UPGRADE_UPGRADE_H_

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/clibase/app.h"
#include "cli/clibase/options.h"
#include "cli/command/command.h"
#include "core/base/context.h"
#include "core/encoding/json.h"

namespace vn::cmd::upgrade {

// Every field may be left empty.
struct Deps {
  // The caller's release public key for the installation.
  std::string ReleasePublicKey;
  // Refreshes the installed skill files; gives the ones rewritten.
  std::function<std::vector<std::string>(const Context&)> RefreshSkills;
  // Whether the conversation prompt may read an answer; unset: standard input
  // must be a terminal.
  std::function<bool()> Interactive;
};

// The values of the command's own flags.
struct Flags {
  bool check = false;
  bool force = false;
  std::string version;
  std::string path;
};

// The structured result of `vn upgrade`.
struct Output {
  std::string current;
  std::string latest;
  std::string target;
  std::string path;  // left out when empty
  bool upgraded = false;
  bool up_to_date = false;
  std::vector<std::string> skills_updated;  // left out when empty
  static const clibase::FieldTable<Output>& JSONFields();
};

std::unique_ptr<command::Command> NewCommand(std::shared_ptr<clibase::App> app,
                                             const clibase::Options& options,
                                             Deps deps = {});

Status RunUpgrade(clibase::App& app, const Context& ctx,
                  const clibase::Options& opts, const Flags& flags,
                  const Deps& deps = {});

Status writeUpgrade(clibase::App& app, bool check, const clibase::Options& opts,
                    const Output& out);

// "vn upgrade", or for a program installed by Homebrew the instruction that
// moves it off Homebrew.
std::string UpgradeHint();
// The running program lies below a Homebrew cellar folder of vornwell.
bool HomebrewInstalled();
// The one-line move off Homebrew, with or without its closing remark.
std::string HomebrewMigrationInstruction(bool with_remark = true);

bool canPromptAttachConversation(clibase::App& app, const Deps& deps,
                                 const clibase::Options& opts);
void maybePromptAttachConversation(clibase::App& app, const Deps& deps,
                                   const clibase::Options& opts);

}  // namespace vn::cmd::upgrade

#endif  // VN_CLI_INTERNAL_CMD_UPGRADE_UPGRADE_H_
