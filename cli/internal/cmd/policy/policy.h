// `vn policy [folder]`: what governs a folder of the repository, as the
// server computes it: the owner rules of the nearest owners file, the checks
// projected from inherited automations (required ones marked), the
// automations that apply, the secrets their actions may use, and the
// account's CI runners.
#ifndef VN_CLI_INTERNAL_CMD_POLICY_POLICY_H_
#define VN_CLI_INTERNAL_CMD_POLICY_POLICY_H_

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/clibase/app.h"
#include "cli/clibase/fields.h"
#include "cli/clibase/options.h"
#include "cli/command/command.h"
#include "core/base/context.h"
#include "core/base/error.h"
#include "proto/core/v1/automation.pb.h"

namespace vn::cmd::policy {

// FromProto fills this struct by position, so the order of its members matters; the same holds for
// the other structs built from braces.
struct OwnerRuleOutput {
  std::vector<std::string> Paths;
  std::vector<std::string> Owners;
  int32_t Require = 0;
  // Print mentions this count only from 1 up.
  int32_t RequireHuman = 0;
  static const clibase::FieldTable<OwnerRuleOutput>& JSONFields();
};

// Folder can differ from the folder asked about, which Print marks with a "from" tag.
struct CheckOutput {
  std::string ID, Name, Folder, ConfigPath, Run;
  std::vector<std::string> Paths;
  // The values "trigger" and "automation" are the ones Print tags as automation-started.
  std::string StartedBy;
  bool Required = false;
  static const clibase::FieldTable<CheckOutput>& JSONFields();
};

// Used both for a whole automation and for a single step.
struct AutomationBashOutput {
  std::string Runtime, Size, Checkout, Script, WorkingDir;
  std::vector<std::string> Include;
  static const clibase::FieldTable<AutomationBashOutput>& JSONFields();
};

// With is a sorted map, so its entries have a stable order.
struct AutomationUsesOutput {
  std::string Ref;
  std::map<std::string, std::string> With;
  static const clibase::FieldTable<AutomationUsesOutput>& JSONFields();
};

// A step has the same choice of actions to describe as an automation, hence the repeated members;
// Uses and Bash are set only when the response carried them.
struct AutomationStepOutput {
  std::string ID, Name, Condition, Action;
  std::optional<AutomationUsesOutput> Uses;
  std::optional<AutomationBashOutput> Bash;
  std::string Worker, URL;
  std::vector<std::string> Checks;
  static const clibase::FieldTable<AutomationStepOutput>& JSONFields();
};

// Default is text whatever Type says.
struct AutomationInputOutput {
  std::string Name, Type, Description;
  bool Required = false;
  std::string Default;
  std::vector<std::string> Options;
  std::string Pattern;
  static const clibase::FieldTable<AutomationInputOutput>& JSONFields();
};

// AutomationOutput holds this in an optional, so a block with nothing but defaults can be told
// from no block at all.
struct AutomationManualOutput {
  std::vector<std::string> Roles;
  bool RequireHuman = false;
  std::string Confirm;
  static const clibase::FieldTable<AutomationManualOutput>& JSONFields();
};

// Action decides which members the summary reads: Bash and Egress for "bash", URL for "http", Uses
// for "uses", Steps for "steps", and Worker for the rest.
struct AutomationOutput {
  std::string ID, Folder, Description;
  std::vector<std::string> On, Paths, Changes;
  std::string Action, Worker, URL;
  std::optional<AutomationBashOutput> Bash;
  std::optional<AutomationUsesOutput> Uses;
  std::vector<AutomationStepOutput> Steps;
  std::string Egress;
  std::vector<std::string> Checks, Secrets;
  std::map<std::string, std::string> SecretBindings;
  std::vector<std::string> Reveal, Network;
  std::vector<AutomationInputOutput> Inputs;
  std::optional<AutomationManualOutput> Manual;
  std::string Concurrency;
  static const clibase::FieldTable<AutomationOutput>& JSONFields();
};

// Tells a secret by name and origin; there is no member for its value.
struct SecretOutput {
  std::string Name, SecretID, SourceFolder;
  std::vector<std::string> Paths;
  static const clibase::FieldTable<SecretOutput>& JSONFields();
};

// Print shows Kind, File and Message; Folder is in the structured output only.
struct ProblemOutput {
  std::string Kind, Folder, File, Message;
  static const clibase::FieldTable<ProblemOutput>& JSONFields();
};

// The whole answer, and the type whose field table is registered as the schema of the command's
// output.
struct Output {
  std::string Folder, Account, CommitID;
  std::string OwnerConfigPath, OwnerSourceFolder;
  std::vector<OwnerRuleOutput> OwnerRules;
  std::vector<CheckOutput> Checks;
  std::vector<AutomationOutput> Automations;
  std::vector<SecretOutput> Secrets;
  bool CanManageSecrets = false;
  // Parallel lists: CIDaemonNames[i] names CIDaemonIDs[i], and the names may run short.
  std::vector<std::string> CIDaemonIDs, CIDaemonNames;
  std::vector<ProblemOutput> Problems;
  static const clibase::FieldTable<Output>& JSONFields();
};

// The result owns copies of its strings, so the response need not outlive it.
Output FromProto(const vornwell::core::v1::FolderPolicyResponse& resp);
AutomationOutput automationDefToOutput(
    const vornwell::core::v1::AutomationDefinition& def);
// The text shown after an automation's action.
std::string automationActionSummary(const AutomationOutput& a);
// The text form: sections on out, problems on err.
void Print(std::ostream& out, std::ostream& err, const Output& o);

// The folder may be empty for the current directory; the ref is trimmed and sent even when empty.
Status runFolderPolicy(clibase::App& app, const Context& ctx,
                       std::string_view folder, std::string_view ref,
                       const clibase::Options& opts);

// The caller owns the returned command, which is not yet attached to a parent.
std::unique_ptr<command::Command> NewCommand(std::shared_ptr<clibase::App> app,
                                             const clibase::Options& options);

}  // namespace vn::cmd::policy

#endif  // VN_CLI_INTERNAL_CMD_POLICY_POLICY_H_
