// Agent setup: the slice's .vornwell/agent.yaml projected into the coding
// agents' own settings in a folder: read-deny rules and the MCP switch in
// .claude/settings.json, links to the configured skills in every selected
// agent's skill folders, and, on request, the lifecycle hooks that call
// vn workspace agent-hook. Existing settings are kept; only what is missing is
// added, and every settings file is replaced atomically.
#ifndef VN_CLI_INTERNAL_WORKTREE_AGENT_H_
#define VN_CLI_INTERNAL_WORKTREE_AGENT_H_

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/clibase/fields.h"
#include "cli/internal/worktree/host.h"
#include "contracts/agentconfig/agentconfig.h"
#include "core/encoding/json.h"

namespace vn::worktree {

struct AgentVerifyOutput {
  std::string name;
  std::string run;
  std::string working_dir;
  static const clibase::FieldTable<AgentVerifyOutput>& JSONFields();
};
struct AgentMCPOutput {
  bool enabled = false;
  std::string endpoint;
  std::string slice;
  static const clibase::FieldTable<AgentMCPOutput>& JSONFields();
};
struct SkillProjectionOutput {
  std::string harness;
  std::string skill;
  std::string source;
  std::string target;
  std::string action;
  static const clibase::FieldTable<SkillProjectionOutput>& JSONFields();
};
struct HookProjectionOutput {
  std::string harness;
  std::string path;
  std::string action;
  static const clibase::FieldTable<HookProjectionOutput>& JSONFields();
};

// The report of `vn workspace agent-setup`.
struct AgentSetupOutput {
  std::string config_path;
  std::string target_dir;
  bool dry_run = false;
  std::vector<std::string> harnesses;
  std::string settings_path;
  std::string settings_action;
  std::vector<std::string> added_deny_rules;
  std::vector<std::string> guides;
  std::vector<std::string> ancestor_guides;
  std::vector<AgentVerifyOutput> verify_commands;
  std::optional<AgentMCPOutput> mcp;
  std::vector<SkillProjectionOutput> skill_projections;
  std::vector<HookProjectionOutput> hook_projections;
  static const clibase::FieldTable<AgentSetupOutput>& JSONFields();
};

Result<AgentSetupOutput> RunAgentSetup(
    const Host& host, const std::string& config_option,
    const std::vector<std::string>& harness_values, bool dry_run, bool hooks);

// The agent.yaml and the folder its settings are projected into.
Result<std::pair<std::string, std::string>> ResolveAgentConfigPath(
    const std::string& option, const Host& host);
std::vector<std::string> FlattenHarnessFlags(
    const std::vector<std::string>& values);

struct ClaudeSettingsResult {
  std::string action;
  std::vector<std::string> added;
};
Result<ClaudeSettingsResult> ProjectClaudeSettings(const std::string& path,
                                                   const agentconfig::File& cfg,
                                                   bool dry_run);
Result<std::vector<SkillProjectionOutput>> ProjectHarnessSkills(
    const std::string& cwd, const std::string& target,
    const std::vector<std::string>& skills, bool dry_run,
    const std::vector<std::string>& harnesses);
Result<std::vector<HookProjectionOutput>> ProjectConversationHooks(
    const std::string& cwd, const std::string& target,
    const std::vector<std::string>& harnesses, bool dry_run);
std::vector<std::string> DiscoverMaterializedAncestorGuides(
    const std::string& root);

void FormatAgentSetupText(std::ostream& out, const AgentSetupOutput& r,
                          std::string_view web_base);
// A path relative to base with "/" separators, or the cleaned absolute path
// when it lies outside base.
std::string DisplayRelPath(const std::string& base, const std::string& path);

}  // namespace vn::worktree

#endif  // VN_CLI_INTERNAL_WORKTREE_AGENT_H_
