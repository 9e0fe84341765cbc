// Readers of .vornwell/automations.yaml, of steps pipelines and reusable
// templates, of bash actions and folder defaults; the check spec of a
// bash action; and the choice of the bash automations a changeset triggers.
#ifndef VN_CONTRACTS_AUTOMATIONS_AUTOMATIONS_H_
#define VN_CONTRACTS_AUTOMATIONS_AUTOMATIONS_H_

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "contracts/automations/model.h"
#include "contracts/automations/raw.h"
#include "contracts/checks/checks.h"
#include "core/base/context.h"
#include "core/base/error.h"

namespace vn::automations {

// The whole file: the automations that parsed and one problem per automation
// that did not, in name order. A failure of the file as a whole carries a
// ParseError.
struct PartialFile {
  File file;
  std::vector<AutomationProblem> problems;
};
Result<PartialFile> ParsePartial(std::string_view bytes);

// One automation body; the message of a failure is bare.
Result<Automation> ParseAutomation(
    std::string_view name, const Defaults* defaults,
    const std::map<std::string, checks::Service>* services,
    const RawAutomation& raw);

// A reusable template file; every failure carries a ParseError.
Result<Automation> ParseTemplate(std::string_view bytes);

struct UsesRef {
  std::string raw;
  std::string account;
  std::string folder;
  std::string name;
  std::string path;
  std::string pin;
  std::string pin_kind;  // "", "tag" or "commit"
};
Result<UsesRef> ParseUsesRef(std::string_view ref);
Result<UsesAction> ParseUsesAction(
    std::string_view ref, const std::map<std::string, yaml::NodePtr>& with);

struct SecretSpecs {
  std::vector<std::string> names;
  Env bindings;
};
Result<SecretSpecs> ParseSecretSpecs(const std::vector<std::string>& list,
                                     const Env& bindings);
std::string RemapSecretRefs(std::string_view text, const Env& bindings);
Result<std::vector<StepSpec>> ParseSteps(const std::vector<RawStep>& raw,
                                         const Automation& automation);
bool HostCoveredBy(std::string_view host,
                   const std::vector<std::string>& patterns);

// The bash action with the folder defaults; the second value is the effective
// egress.
Result<std::pair<BashAction, std::string>> ParseBashActionWithDefaults(
    const Defaults* defaults,
    const std::map<std::string, checks::Service>* services, const RawBash& raw,
    const Automation& automation);

struct RunsOnTarget {
  std::string kind;  // agent, group or label
  std::string target;
};
Result<RunsOnTarget> ParseRunsOnTarget(std::string_view text);
Result<std::vector<BashCacheSpec>> ParseBashCaches(
    const std::vector<RawCache>& raw);
Result<std::vector<std::string>> ParseHashFilesPatterns(std::string_view args);
Result<std::string> CleanCachePath(std::string_view path);
Result<std::string> CleanBashScriptPath(std::string_view path);
std::string InputEnvName(std::string_view name);
Result<std::map<std::string, InputSpec>> ParseInputs(
    const std::map<std::string, RawInput>& raw);
Result<std::string> StringifyDefault(const yaml::Node& value);
Result<std::string> ValidateInputValue(std::string_view name,
                                       std::string_view value,
                                       const InputSpec& spec);
Result<std::optional<ManualPolicy>> ParseManualPolicy(
    const std::optional<RawManual>& raw, const std::vector<std::string>& on);

Result<std::optional<Defaults>> ParseDefaultsSpec(
    const std::optional<RawDefaults>& raw,
    const std::map<std::string, checks::Service>& services);
Result<std::string> ParseLocalCIPolicy(std::string_view text);
// Gives a bash action without runner targets or image the folder's Dockerfile.
void ApplyFolderDockerfileDefault(Automation* automation, bool has_dockerfile);

// The check spec of a bash action. With repo_rooted, paths keep the
// account as their first segment.
checks::CheckSpec BashToCheckSpec(std::string_view account,
                                  std::string_view folder,
                                  std::string_view name, std::string_view run,
                                  Duration timeout, const BashAction* action,
                                  const Env* extra_env, bool repo_rooted);

// Reads the files of a tree. A missing file is reported with
// kErrTreeFileNotFound.
inline constexpr ErrorKind kErrTreeFileNotFound{"not found"};
class TreeReader {
 public:
  virtual ~TreeReader() = default;
  virtual Result<std::string> ReadFile(const Context& ctx,
                                       const std::string& tree_id,
                                       const std::string& path) = 0;
};

struct LocalMatch {
  std::string id;
  std::string name;
  std::string folder;
  Automation automation;
};

// An automation file, or one automation of it, that does not parse: the
// checks it defines cannot run.
struct BrokenFile {
  std::string file;   // account-rooted, "/acme/web/.vornwell/automations.yaml"
  std::string error;  // the parse error
  // The id of the one automation that does not parse ("web/lint"), while the
  // rest of the file does; empty when the whole file does not.
  std::string automation;
};

// The bash automations that fire when a changeset with these paths is created
// or updated, in id order. Files that fail to parse, and automations of a file
// that fail to parse, are left out and listed in broken, for the caller to
// report.
struct Resolution {
  std::vector<LocalMatch> matches;
  std::vector<BrokenFile> broken;
};
Result<Resolution> ResolveChangesetBash(
    const Context& ctx, TreeReader& reader, const std::string& tree_id,
    std::string_view account, std::string_view target_ref,
    const std::vector<std::string>& changed_paths);
std::vector<std::string> FolderSpine(std::string_view account_root,
                                     std::string_view path);
std::string AutomationID(std::string_view account_root, std::string_view folder,
                         std::string_view name);
Result<bool> GlobsMatch(std::string_view account_root, std::string_view folder,
                        const std::vector<std::string>& globs,
                        std::string_view changed_path);

}  // namespace vn::automations

#endif  // VN_CONTRACTS_AUTOMATIONS_AUTOMATIONS_H_
