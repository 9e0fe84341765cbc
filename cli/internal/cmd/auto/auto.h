// The automation and CI commands: the `vn auto` tree (automations that apply
// at a folder, their runs and logs, approvals, reruns, validation, the live
// watch and the local worker run) and `vn ci` (the workspace's bash checks
// run on this machine), and the check-run operations the changeset commands
// borrow: the check results to attach to an upload, the reports of failing
// checks, the offline-daemon notice and the push wake-up.
#ifndef VN_CLI_INTERNAL_CMD_AUTO_AUTO_H_
#define VN_CLI_INTERNAL_CMD_AUTO_AUTO_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/clibase/app.h"
#include "cli/clibase/fields.h"
#include "cli/clibase/options.h"
#include "cli/command/command.h"
#include "cli/internal/workspace/metadata.h"
#include "contracts/automations/automations.h"
#include "contracts/checks/checks.h"
#include "core/base/context.h"
#include "core/base/error.h"
#include "proto/core/v1/changeset.pb.h"
#include "proto/core/v1/check.pb.h"
#include "rpc/conn.h"

namespace vn::cmd::autocmd {

namespace v1 = ::vornwell::core::v1;

// What `auto validate` asks of the configuration validation engine.
struct ConfigValidateParams {
  std::vector<std::string> Targets;
  std::string Severity;
  std::string Target;  // "local", "server" or "both"
  bool StrictServer = false;
  std::string Kind;
  bool LegacyAutomationMode = false;
};
struct ConfigValidateIssue {
  std::string Severity;  // "error" or "warning"
  std::string Message;
  std::string Source;  // "local", "server" or "local+server"
};
struct ConfigValidateFile {
  std::string Path;
  bool Valid = true;
  int32_t EntryCount = 0;
  std::vector<std::string> Entries;
  bool ServerValidated = false;
  std::string ServerWarning;
  std::vector<ConfigValidateIssue> Issues;
};
struct ConfigValidateResult {
  bool Valid = true;
  std::string ServerWarning;
  std::vector<ConfigValidateFile> Files;
};

// What the runner lends the package; any field may be empty, and the
// package then falls back to its own way.
struct Deps {
  std::function<Context(const Context&, const workspace::UserConfig&)>
      AuthContext;
  std::function<Result<ConfigValidateResult>(
      const Context&, const clibase::Options&, const ConfigValidateParams&)>
      EvaluateConfigValidation;
  std::function<Result<std::vector<v1::FileEdit>>(const Context&,
                                                  const workspace::Config&)>
      WorkspaceSnapshotEdits;
  std::function<Status(
      const Context&, std::string_view changeset,
      const std::function<Status(clibase::Session&, const std::string&)>&)>
      WithChangesetSession;
  std::function<Result<std::string>(clibase::Session&, std::string_view)>
      ResolveChangesetID;
};

std::unique_ptr<command::Command> NewCommand(std::shared_ptr<clibase::App> app,
                                             const clibase::Options& options,
                                             Deps deps);
// `vn ci`. It runs the repository's check scripts on this machine.
std::unique_ptr<command::Command> NewCICommand(
    std::shared_ptr<clibase::App> app, const clibase::Options& options,
    Deps deps);

// ---- Local CI ----

// One check's local result.
struct WorkspaceCheckResult {
  std::string name;
  std::string status;
  int32_t exit_code = 0;
  std::string summary;
  std::string log;
  int64_t setup_ms = 0;
  int64_t run_ms = 0;
  bool cached = false;
  std::string runtime;
  std::string dockerfile_hash;
  std::string via_runner;
  bool out_of_slice = false;
  bool unrunnable = false;
  // Skipped because its script could not be read: the run fails for it.
  bool script_unreadable = false;
  static const clibase::FieldTable<WorkspaceCheckResult>& JSONFields();
};

Status RunCI(clibase::App& app, const Deps& deps, const Context& ctx,
             const clibase::Options& opts);

// The bash checks the automation files on disk define for the changed paths.
// The automation files that do not parse go to broken (when given); a file
// empty there means the automations could not be read at all.
struct SkippedCheck {
  std::string name;
  std::string reason;
  bool failed = false;  // its script could not be read
};
void ResolveLocalBashAutomations(
    const Context& ctx, const std::string& root,
    const std::vector<std::string>& included,
    const std::vector<std::string>& changed,
    std::vector<checks::CheckSpec>* specs, std::vector<SkippedCheck>* skipped,
    std::vector<automations::BrokenFile>* broken = nullptr);

// The attached check runs of an upload: the cached container results of the
// last `vn ci` while its fingerprint holds, or (local_ci) the checks run now.
Result<std::vector<v1::BundledCheckRun>> ResolveBundledCheckRuns(
    clibase::App& app, const Context& ctx, const clibase::Options& opts,
    const workspace::Config& ws, std::string_view base_commit,
    const std::vector<v1::FileEdit>& workspace_edits,
    const std::vector<v1::FileEdit>& upload_edits, bool local_ci,
    bool no_local_ci);
Result<std::vector<v1::BundledCheckRun>> CaptureBundledCheckRuns(
    clibase::App& app, const Context& ctx, const clibase::Options& opts,
    const workspace::Config& ws, const std::vector<std::string>& paths);

// "sha256:<hex>" of the base commit and the edits, in any order.
std::string WorkspaceEditsFingerprint(std::string_view base,
                                      const std::vector<v1::FileEdit>& edits);

// ---- Check-run reports the changeset commands borrow ----

void ReportFailingChecks(clibase::App& app, const Deps& deps,
                         const Context& ctx, std::shared_ptr<rpc::Conn> conn,
                         const workspace::UserConfig& user,
                         const clibase::Options& opts,
                         const v1::SubmitStackResponse& resp);
void ReportSingleFailingCheck(clibase::App& app, const Deps& deps,
                              const Context& ctx,
                              std::shared_ptr<rpc::Conn> conn,
                              const workspace::UserConfig& user,
                              const clibase::Options& opts,
                              std::string_view changeset_id,
                              std::string_view reason);
void PrintCheckRunLogTail(clibase::App& app, const Deps& deps,
                          const Context& ctx, std::shared_ptr<rpc::Conn> conn,
                          const workspace::UserConfig& user,
                          const v1::CheckRun& run);

// Tells once per CI daemon that the daemon which is to run a queued check is
// offline.
class CheckDaemonWatch {
 public:
  using AuthCtx =
      std::function<Context(const Context&, const workspace::UserConfig&)>;
  using Now = std::function<std::chrono::system_clock::time_point()>;
  CheckDaemonWatch(std::ostream* out, AuthCtx auth, Now now)
      : out_(out), auth_(std::move(auth)), now_(std::move(now)) {}
  void Look(const Context& ctx, std::shared_ptr<rpc::Conn> conn,
            const workspace::UserConfig& cfg, std::string_view changeset_id,
            std::string_view check_name, bool force);
  void Note(const std::vector<v1::CheckRun>& runs, std::string_view check_name,
            std::chrono::system_clock::time_point now);

 private:
  std::ostream* out_;
  AuthCtx auth_;
  Now now_;
  std::chrono::system_clock::time_point last_look_{};
  std::map<std::string, bool> told_;
};
std::string LastSeenPhrase(std::string_view text,
                           std::chrono::system_clock::time_point now);

// Starts a push-event stream of the changeset whose updates call offer
// (which must not block); the function returned stops it.
std::function<void()> StartChangesetPushWakeup(
    clibase::App& app, const Deps& deps, const Context& ctx,
    std::shared_ptr<rpc::Conn> conn, const workspace::UserConfig& user,
    std::string_view changeset_id, std::function<void()> offer);

// ---- Shared helpers, exposed for their tests ----

// Line feeds to blanks, trimmed, cut to 200 bytes with "...".
std::string OneLineSummary(std::string_view text);
std::string FormatCompactDuration(std::chrono::nanoseconds d);
std::string FormatCheckRunDuration(int64_t ms);
std::string TailLines(std::string_view text, int n);
std::string ExtractFailureExcerpts(std::string_view log, int tail, int max);

}  // namespace vn::cmd::autocmd

#endif  // VN_CLI_INTERNAL_CMD_AUTO_AUTO_H_
