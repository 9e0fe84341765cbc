// What the files of the automation package share: the Deps accessors with
// their fallbacks, changeset and workspace resolution, the run and check
// records, and the operations one command borrows from another.
#ifndef VN_CLI_INTERNAL_CMD_AUTO_INTERNAL_H_
#define VN_CLI_INTERNAL_CMD_AUTO_INTERNAL_H_

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/clibase/app.h"
#include "cli/clibase/command_builder.h"
#include "cli/clibase/error.h"
#include "cli/clibase/fields.h"
#include "cli/clibase/output.h"
#include "cli/internal/cmd/auto/auto.h"
#include "cli/internal/worktree/changed_paths.h"
#include "core/encoding/json.h"
#include "proto/core/v1/automation.pb.h"
#include "proto/core/v1/notification.pb.h"

namespace re2 {
class RE2;
}

namespace vn::cmd::autocmd {

using Builder = clibase::CommandBuilder<Deps>;
using Json = encoding::Json;

// ---- common.cc ----

// Unimplemented: "this server does not run automations".
const clibase::DomainErrorOverrides& AutomationOverrides();
Error Hinted(const Error& err);
template <typename T>
Result<T> Hinted(Result<T> r) {
  if (!r) return std::unexpected(Hinted(r.error()));
  return r;
}

Context AuthContextOf(clibase::App& app, const Deps& d, const Context& ctx,
                      const workspace::UserConfig& cfg);
Result<std::string> ResolveLocalChangesetID(clibase::App& app,
                                            std::string_view arg);
Result<std::string> ResolveChangesetIDOf(clibase::App& app, const Deps& d,
                                         clibase::Session& s,
                                         std::string_view arg);
using ChangesetFn =
    std::function<Status(clibase::Session&, const std::string& id)>;
Status WithChangesetSessionOf(clibase::App& app, const Deps& d,
                              const Context& ctx, std::string_view arg,
                              const ChangesetFn& fn);
Result<std::string> WorkspaceRoot(clibase::App& app);
Result<workspace::State> ReadWorkspaceState(clibase::App& app);
Result<std::string> ReadConfinedWorkspaceFile(const std::string& root,
                                              std::string_view rel);
std::string DisplayChangesetID(std::string_view id);
Status SleepWithContext(const Context& ctx, std::chrono::nanoseconds d);
bool IsFailedCheckStatus(std::string_view status);
bool IsTerminalCheckRunStatus(std::string_view status);
std::vector<v1::CheckRun> LatestPatchsetCheckRuns(
    const std::vector<v1::CheckRun>& runs, std::string_view patchset);
std::string Quote(std::string_view s);
Json NonNullStrings(const std::vector<std::string>& v);

struct CheckRunOutput {
  std::string name, status, run_id;
  int32_t attempt = 0;
  std::string summary, daemon;
  int64_t duration_ms = 0;
  static const clibase::FieldTable<CheckRunOutput>& JSONFields();
};
CheckRunOutput ToCheckRunOutput(const v1::CheckRun& r);

// ---- records.cc ----

struct AutomationRunOutput {
  std::string id, automation, status, event, event_id, action, triggered_by,
      triggered_by_kind;
  std::map<std::string, std::string> inputs, outputs;
  std::string changeset;
  int32_t attempt = 0, max_attempts = 0;
  std::string error, created_at, started_at, finished_at, duration;
  int64_t duration_ms = 0;
  std::string definition_commit, details_url, template_id, template_commit_id,
      parent_run_id;
  int32_t step_index = 0;
  std::string step_id;
  std::vector<AutomationRunOutput> steps;
  static const clibase::FieldTable<AutomationRunOutput>& JSONFields();
};
using SystemTime = std::chrono::system_clock::time_point;
AutomationRunOutput AutomationRunToOutput(const v1::AutomationRun& run,
                                          SystemTime now);
std::pair<std::string, int64_t> ComputeRunDuration(std::string_view started,
                                                   std::string_view created,
                                                   std::string_view finished,
                                                   std::string_view status,
                                                   SystemTime now);
std::string FormatKVMap(const std::map<std::string, std::string>& m);
std::map<std::string, std::string> MapOf(
    const google::protobuf::Map<std::string, std::string>& m);
Status PrintAutomationRun(clibase::App& app, const clibase::Options& opts,
                          std::string_view verb, const v1::AutomationRun& run);
bool IsTerminalAutomationStatus(std::string_view s);
bool IsFailedAutomationStatus(std::string_view s);
// A wire message as JSON with its own field names, empty fields left out.
Json WireJSON(const google::protobuf::Message& m);

// ---- list.cc ----

Status RunList(clibase::App& app, const Context& ctx, std::string_view folder,
               std::string_view ref, const clibase::Options& opts);
Status RunInspect(clibase::App& app, const Context& ctx, std::string_view ref,
                  std::string_view account, const clibase::Options& opts);
Result<std::string> ResolveAutomationAccount(clibase::App& app,
                                             clibase::Session& s,
                                             std::string_view account);
std::string AutomationFolderOf(std::string_view account, std::string_view id);
std::pair<std::string, std::optional<v1::AutomationDefinition>>
ResolveAutomationIDAndDef(clibase::App& app, clibase::Session& s,
                          std::string_view account, std::string_view id,
                          bool from_changeset, std::string_view ref);
Result<std::string> FullAutomationChangesetID(clibase::Session& s,
                                              std::string_view cs);

// ---- approve.cc, validate.cc ----

Status RunAllow(clibase::App& app, const Deps& d, const Context& ctx,
                const clibase::Options& opts, std::string_view arg,
                std::string_view patchset, bool approve_ci);
void DeclareApprovalSchemas(clibase::Annotations* allow,
                            clibase::Annotations* approve,
                            clibase::Annotations* validate);
Status RunValidate(clibase::App& app, const Deps& d, const Context& ctx,
                   const clibase::Options& opts,
                   const std::vector<std::string>& paths, bool offline,
                   bool strict, std::string_view severity);

// ---- runs.cc ----

struct RunFlags {
  std::string account, ref, changeset, from_changeset;
  std::vector<std::string> inputs, secrets, callbacks;
  bool yes = false, follow = false, local = false;
};
Status RunRuns(clibase::App& app, const Context& ctx,
               const clibase::Options& opts, std::string_view changeset,
               std::string_view automation, std::string_view event,
               std::string_view account, int limit);
Status RunShow(clibase::App& app, const Context& ctx,
               const clibase::Options& opts, std::string_view id);
Status RunRun(clibase::App& app, const Deps& d, const Context& ctx,
              const clibase::Options& opts, std::string_view id,
              const RunFlags& f);
Status RunCancel(clibase::App& app, const Context& ctx,
                 const clibase::Options& opts, std::string_view id);
Status RunRerun(clibase::App& app, const Deps& d, const Context& ctx,
                const clibase::Options& opts,
                const std::vector<std::string>& args, bool failed,
                std::string_view changeset);

// ---- logs.cc ----

struct LogFlags {
  std::string changeset, event, grep;
  bool follow = false;
  int tail = 0, context = 0;
};
Status RunLogs(clibase::App& app, const Deps& d, const Context& ctx,
               const clibase::Options& opts,
               const std::vector<std::string>& args, const LogFlags& f);
// Follows the run until it ends; automation_failed unless it succeeded.
Result<std::optional<v1::AutomationRun>> FollowAutomationRun(
    clibase::App& app, const Context& ctx, std::string_view id);
std::pair<v1::AutomationRun, std::string> ResolveSupersedingRun(
    clibase::Session& s, const v1::AutomationRun& run);
std::string LinkedCheckRunForAutomation(clibase::Session& s,
                                        std::string_view run_id);
bool AutomationNameMatches(std::string_view id, std::string_view name);
void PrintRunLogChunk(clibase::App& app, const v1::AutomationRunLog& l);

// ---- checks.cc ----

Result<std::pair<std::string, std::string>> ResolveCheckCommandArgs(
    std::string_view flag, const std::vector<std::string>& args,
    std::string_view usage);
Result<std::pair<v1::Changeset, std::vector<v1::CheckRun>>> LatestCheckRuns(
    clibase::App& app, const Deps& d, clibase::Session& s,
    std::string_view changeset);
Result<v1::CheckRun> ResolveCheckRun(clibase::App& app, const Deps& d,
                                     clibase::Session& s,
                                     std::string_view changeset,
                                     std::string_view check);
Result<v1::CheckRun> MatchCheckRunByName(const std::vector<v1::CheckRun>& runs,
                                         std::string_view name);
std::string GrpcBlockReason(const Error& err);
struct CheckLogFlags {
  std::string changeset, run, grep;
  bool follow = false;
  int tail = 0, context = 0;
};
Status RunCheckLogs(clibase::App& app, const Deps& d, const Context& ctx,
                    const clibase::Options& opts, const CheckLogFlags& f);
Result<std::string> CheckRunLogText(const Deps& d, const Context& ctx,
                                    std::shared_ptr<rpc::Conn> conn,
                                    const v1::CheckRun& run,
                                    const workspace::UserConfig& user,
                                    bool follow, std::string* partial);
Status StreamCheckRunLog(const Deps& d, const Context& ctx,
                         std::shared_ptr<rpc::Conn> conn,
                         const v1::CheckRun& run,
                         const workspace::UserConfig& user, bool follow,
                         std::ostream& out);
std::string GrepLines(std::string_view text, const re2::RE2* re, int context);
bool IsCheckFailureMarkerLine(std::string_view line);

// ---- watch.cc ----

struct WatchFlags {
  std::string changeset, run, event;
  bool fail_fast = false, inbox = false, once = false, direct = false;
  std::chrono::nanoseconds timeout = std::chrono::minutes(30);
};
Status RunWatch(clibase::App& app, const Deps& d, const Context& ctx,
                const clibase::Options& opts, const WatchFlags& f);

// What a caller sees of a run of checks as it goes: each check as it starts,
// and each result (skipped ones included) as it comes, in order.
struct CheckRunWatch {
  std::function<void(const std::string& name)> starting;
  std::function<void(const WorkspaceCheckResult&)> done;
};

// ---- ci_output.cc ----

// "0ms", "250ms", "1.5s".
std::string FormatCheckDuration(int64_t ms);
std::string CICheckDetails(const WorkspaceCheckResult& r);
// The check's line: "web/lint: failed (run 4ms, exit 1)".
void PrintCICheckSummary(clibase::App& app, const WorkspaceCheckResult& r);
// The last max_lines lines of a log, each with its control characters
// escaped and cut to max_width bytes ("..." after a cut); total is the number
// of lines of the whole log.
std::vector<std::string> LogTail(std::string_view log, size_t max_lines,
                                 size_t max_width, size_t* total);
// The folder of the logs of the last run's failed checks.
std::string CheckLogsFolder(const std::string& root);

// vn ci's text output while its checks run: each result's line as it comes
// (none with --quiet), on a terminal the check that runs until it ends, the
// log of each failed check written below CheckLogsFolder and, with
// --verbose, its last lines after its line.
class CIReporter {
 public:
  CIReporter(clibase::App& app, const Context& ctx,
             const clibase::Options& opts, std::string root);
  ~CIReporter();
  CIReporter(const CIReporter&) = delete;
  CIReporter& operator=(const CIReporter&) = delete;
  CheckRunWatch Watch();
  // Where the failed checks' logs are, for the failure's hint: " The log of
  // web/lint is in .vn/ci-logs/web/lint.log. ...", paths from cwd when it
  // lies in the workspace; empty without any.
  std::string LogsHint(const std::string& cwd) const;

 private:
  void Starting(const std::string& name);
  void Done(const WorkspaceCheckResult& r);
  void ClearRunning();
  clibase::App& app_;
  const bool quiet_, verbose_;
  const std::string root_;
  std::ostream* running_out_ = nullptr;
  bool running_shown_ = false;
  std::vector<std::pair<std::string, std::string>> logs_;  // name, path
};

// ---- ci.cc, snapshot.cc, cicache.cc ----

// The reason LoadLocalCICacheWithStatus gives when the last vn ci ran only
// checks that are never attached (host checks): rerunning it changes nothing.
inline constexpr std::string_view kNoContainerResults =
    "last vn ci had no containerized check results";

using worktree::ChangedPathsFromEdits;
// The checks of the changed paths, run one after another. An automation file
// that does not parse is said on standard error (unless quiet or structured
// output) and given to broken when that is set; watch, when set, sees each
// check start and each result come.
Result<std::vector<WorkspaceCheckResult>> RunWorkspaceChecks(
    const Context& ctx, clibase::App* app, const std::string& root,
    const std::vector<std::string>& included, const clibase::Options& opts,
    const workspace::Config& ws, const std::vector<std::string>& changed,
    std::vector<automations::BrokenFile>* broken = nullptr,
    const CheckRunWatch* watch = nullptr);
struct Snapshot {
  std::string dir;
  std::vector<std::string> untracked_host_dirs;
};
// temp is the folder of temporary files (empty: /tmp).
Result<Snapshot> MaterializeCleanLocalCISnapshot(const std::string& root,
                                                 const workspace::Config& ws,
                                                 const std::string& temp);
void RemoveSnapshotDir(const std::string& dir);
// Removes snapshot folders that processes no longer running left behind.
void RemoveStaleSnapshots(const std::string& temp);
std::string ReadWorkspaceBaseCommit(const std::string& root,
                                    std::string_view fallback);
Status SaveLocalCICache(const std::string& root, std::string_view fingerprint,
                        const std::vector<WorkspaceCheckResult>& results);
std::pair<std::vector<v1::BundledCheckRun>, std::string>
LoadLocalCICacheWithStatus(const std::string& root,
                           std::string_view fingerprint);

// ---- local_run.cc ----

Status RunLocalAutomation(clibase::App& app, const Context& ctx,
                          std::string_view account, std::string_view id,
                          const clibase::Options& opts,
                          const std::vector<std::string>& inputs,
                          const std::vector<std::string>& secrets,
                          const std::vector<std::string>& callbacks);
extern const std::string_view kHarnessScript;

}  // namespace vn::cmd::autocmd

#endif  // VN_CLI_INTERNAL_CMD_AUTO_INTERNAL_H_
