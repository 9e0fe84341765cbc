// The agent skill document SKILL.md: downloaded from the service's web site
// (over https; http only to a loopback address), checked to be the real one,
// printed, installed into coding agents' skill folders and kept up to date.
//
// Installed copies are written atomically. vn remembers the SHA-256 of each
// copy it wrote (installed-skills.json beside the update-check state), so that
// the automatic refresh never overwrites a copy the user has changed since.
#ifndef VN_CLI_INTERNAL_CMD_SKILL_SKILL_H_
#define VN_CLI_INTERNAL_CMD_SKILL_SKILL_H_

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/clibase/app.h"
#include "cli/clibase/options.h"
#include "cli/command/command.h"
#include "core/base/context.h"
#include "core/base/error.h"
#include "core/encoding/json.h"

namespace vn::cmd::skill {

inline constexpr std::string_view kSkillName = "vornwell";
inline constexpr size_t kMaxDocument = 1 << 20;
inline constexpr std::chrono::seconds kFetchTimeout{15};
// The skill roots, in order: root r under a base folder B is B/.r/skills.
inline constexpr std::string_view kRoots[] = {"agents", "claude", "gemini",
                                              "cursor", "codex"};

struct FetchResult {
  std::string content;
  std::string source_url;
  std::string etag;
  bool not_modified = false;
};

// GET <base>/SKILL.md, conditional on the entity tag when one is given.
Result<FetchResult> FetchMarkdownConditional(const Context& ctx,
                                             std::string_view base,
                                             std::string_view etag,
                                             std::chrono::milliseconds timeout);

// The skill folders a target names: "auto" (every existing user root, else
// .agents), a root's name, or a folder (relative to cwd).
Result<std::vector<std::string>> ResolveTargetDirs(std::string_view home,
                                                   std::string_view cwd,
                                                   std::string_view target,
                                                   bool project);

struct InstallResult {
  std::string skill;
  std::string source_url;
  std::vector<std::string> installed;

  static const clibase::FieldTable<InstallResult>& JSONFields();
};

// Downloads the document and writes <folder>/vornwell/SKILL.md into each
// target folder; outside --project it records the check state.
Result<InstallResult> Install(const Context& ctx, std::string_view home,
                              std::string_view cwd, std::string_view target,
                              bool project, std::string_view base);

// The installed user-level copies <home>/.<root>/skills/vornwell/SKILL.md.
std::vector<std::string> InstalledUserFiles(std::string_view home);

struct RefreshResult {
  std::vector<std::string> rewritten;
  // Copies left alone because they changed since vn wrote them.
  std::vector<std::string> kept;
  std::string etag;
  bool ok = false;  // the server answered
};

RefreshResult RefreshInstalled(std::string_view home, const Context& ctx,
                               std::string_view base, std::string_view etag,
                               std::chrono::milliseconds timeout);
// RefreshInstalled without an entity tag, then the check state recorded.
RefreshResult RefreshAndRecord(std::string_view home, const Context& ctx,
                               std::string_view base,
                               std::chrono::milliseconds timeout);

// Stamps skill_checked_at (and skill_etag when one is given) into
// update-check.json, keeping its other fields; failures are ignored.
void RecordCheckState(std::string_view home, std::string_view etag);

// Writes through a temporary ".skill-*" file in the target's folder and a
// rename; never in place.
Status writeFileAtomically(const std::string& path, std::string_view content,
                           mode_t mode);

// The line a refresh prints for a copy it left alone.
std::string KeptNotice(std::string_view path);

// `vn skill` with `print` and `install`; options are the global flags.
std::unique_ptr<command::Command> NewCommand(std::shared_ptr<clibase::App> app,
                                             const clibase::Options& options);

}  // namespace vn::cmd::skill

#endif  // VN_CLI_INTERNAL_CMD_SKILL_SKILL_H_
