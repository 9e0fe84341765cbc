// .vornwell/agent.yaml: how coding agents work in a folder (guides, paths to
// leave alone, verification commands, skill folders, the tool-server
// connection, the harnesses to set up), and the table of supported harnesses.
#ifndef VN_CONTRACTS_AGENTCONFIG_AGENTCONFIG_H_
#define VN_CONTRACTS_AGENTCONFIG_AGENTCONFIG_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"

namespace vn::agentconfig {

struct VerifyCommand {
  std::string name;  // may be empty
  std::string run;
  std::string working_dir;  // cleaned, relative; empty for the folder itself
};

struct MCPConfig {
  bool enabled = true;
  std::string endpoint;
  std::string slice;
};

struct File {
  std::string dir;
  std::vector<std::string> guides;
  std::vector<std::string> ignore;
  std::vector<VerifyCommand> verify;
  std::vector<std::string> skills;
  std::optional<MCPConfig> mcp;
  std::vector<std::string> harnesses;
};

Result<File> Parse(std::string_view folder, std::string_view bytes);

// claude, codex, agy (also antigravity), opencode, pi, and all for every one;
// each name once, in first-added order.
Result<std::vector<std::string>> NormalizeHarnesses(
    const std::vector<std::string>& names);

// The skill folders of one of the five harnesses; empty for any other name.
std::vector<std::string> HarnessSkillDirs(std::string_view name);

}  // namespace vn::agentconfig

#endif  // VN_CONTRACTS_AGENTCONFIG_AGENTCONFIG_H_
