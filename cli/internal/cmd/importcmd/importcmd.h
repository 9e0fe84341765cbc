// `vn import` and `vn migrate github`: bring a git repository's history under
// an account-rooted folder (the mount path), either by a streamed import that
// the server carries out, or by reading a local clone with the git program
// and publishing its commits in batches; and move a GitHub repository over
// with a slice, a push mirror back to GitHub and the snippets that keep its
// GitHub Actions checks gating submission.
#ifndef VN_CLI_INTERNAL_CMD_IMPORTCMD_IMPORTCMD_H_
#define VN_CLI_INTERNAL_CMD_IMPORTCMD_IMPORTCMD_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "cli/clibase/app.h"
#include "cli/clibase/fields.h"
#include "cli/clibase/options.h"
#include "cli/command/command.h"
#include "cli/internal/workspace/metadata.h"
#include "core/base/context.h"
#include "core/base/error.h"
#include "proto/core/v1/common.pb.h"
#include "proto/core/v1/repository.pb.h"
#include "rpc/channel.h"

namespace vn::cmd::importcmd {

namespace v1 = ::vornwell::core::v1;

// What the runner lends both commands. An empty field falls back to the App
// (dial, credentials), or, for the slice resolver, to reading full
// references only.
struct Deps {
  // Dials the server for a long-lived stream (with keepalive pings).
  std::function<Result<std::shared_ptr<rpc::Channel>>(const Context&,
                                                      std::string_view addr)>
      DialStream;
  // ctx carrying the configuration's token.
  std::function<Context(const Context&, const workspace::UserConfig&)>
      AuthContext;
  // The --slice text as a slice reference.
  std::function<Result<v1::SliceRef>(
      const Context&, const workspace::UserConfig&,
      std::shared_ptr<rpc::Channel>, std::string_view)>
      ResolveSliceRefInput;

  Result<std::shared_ptr<rpc::Channel>> dialStream(clibase::App& app,
                                                   const Context& ctx,
                                                   std::string_view addr) const;
  Context authContext(clibase::App& app, const Context& ctx,
                      const workspace::UserConfig& cfg) const;
  Result<v1::SliceRef> resolveSliceRefInput(
      const Context& ctx, std::shared_ptr<rpc::Channel> conn,
      std::string_view text, const workspace::UserConfig& cfg) const;
};

// The settings of one `vn import` run.
struct importOptions {
  clibase::Options Options;
  std::string mount;
  std::string slice;
  std::string mode = "shallow";
  int maxCommits = 0;
  bool resume = true;
  int retries = 8;
  int batchSize = 250;
};

// The settings of one `vn migrate github` run.
struct migrateGitHubOptions {
  std::string account, slice, mountPath, branch, visibility, tokenSecret,
      tokenEnv, tokenFile;
  bool mirrorChangesets = true;
  std::string changesetRefPrefix, checkName, ghChecks, templateRef;
  bool skipImport = false, shallow = false, dryRun = false;
};

// The first segment of the canonical mount path ("invalid_mount" otherwise).
Result<std::string> ImportAccountFromMount(std::string_view mount);

// ---- The streamed server-side import ----

// The import's outcome as the command's structured output: the response's
// fields under their own names, empty ones left out.
encoding::Json importResponseJSON(const v1::ImportGitRepositoryResponse& r);

// Whether a failed import call may be repeated.
bool importRetryable(const Error& err);
// The text on one line, at most 200 bytes (197 and "..."), never cut inside a
// character.
std::string oneLineSummary(std::string_view text);
// A commit id without "sha256:", at most 12 characters.
std::string shortCommitID(std::string_view id);

// The pauses and the watchdog of the streamed import (the tests shorten
// them).
struct importTiming {
  std::chrono::milliseconds base_delay{2000};
  std::chrono::milliseconds max_delay{60000};
  std::chrono::milliseconds silence{60000};
};
importTiming& importTimingForTest();

// One attempt: raises *progress to the count of published or skipped
// commits; sets *maybe_applied once the server may have made a commit that
// the progress does not count yet.
using importAttemptFunc = std::function<Result<v1::ImportGitRepositoryResponse>(
    int64_t* progress, bool* maybe_applied)>;
Result<v1::ImportGitRepositoryResponse> importWithRetries(
    const Context& ctx, int retries, bool resume, std::ostream* notices,
    const importAttemptFunc& attempt);

// Prints the progress lines of the stream on standard error, throttled for
// large imports.
class importProgressReporter {
 public:
  importProgressReporter(std::ostream* writer, bool quiet)
      : writer_(writer), quiet_(quiet) {}
  void report(const v1::ImportGitRepositoryProgress& p);
  bool shouldPrintCommitLine(const v1::ImportGitRepositoryProgress& p);

 private:
  std::ostream* writer_;
  bool quiet_;
  std::chrono::steady_clock::time_point lastCommitLine_{};
};

Result<v1::ImportGitRepositoryResponse> importAttempt(
    const Context& ctx, const v1::RepositoryServiceClient& repo,
    const v1::ImportGitRepositoryRequest& req, importProgressReporter& reporter,
    int64_t* progress, bool* maybe_applied);
void printImportSummary(std::ostream& w,
                        const v1::ImportGitRepositoryResponse& r);
// The summary's first four lines (count and source, mount, mode, final
// commit), and the line of one commit.
void printImportSummaryHead(std::ostream& w,
                            const v1::ImportGitRepositoryResponse& r);
void printImportedCommit(std::ostream& w, const v1::ImportedGitCommit& c);

Status runImportGitRepository(clibase::App& app, const Deps& deps,
                              const Context& ctx, std::string_view source,
                              const importOptions& opts);

// ---- The GitHub migration ----

// The public GitHub host and its API host: VN_GITHUB_HOST and
// VN_GITHUB_API_HOST, else "github.com" and "api.github.com".
std::string GitHubHost(clibase::App& app);
std::string GitHubAPIHost(clibase::App& app);

struct GitHubRepoSpec {
  std::string owner, repo, mirror_url;
};
Result<GitHubRepoSpec> ParseGitHubRepoSpec(std::string_view text,
                                           std::string_view host);
std::string BuildMigrateWorkflowSnippet(std::string_view branch,
                                        std::string_view prefix);
std::string BuildMigrateAutomationsSnippet(std::string_view check_name,
                                           std::string_view token_secret,
                                           std::string_view template_ref,
                                           std::string_view gh_checks,
                                           std::string_view api_host);

struct MigrateGitHubResult {
  std::string repository, mirror_url, slice, mount_path, branch, token_secret;
  bool mirror_changesets = false;
  std::string changeset_ref_prefix, check_name;
  bool dry_run = false;
  std::vector<std::string> steps;
  std::string workflow_snippet, automations_snippet;
  static const clibase::FieldTable<MigrateGitHubResult>& JSONFields();
};

Status runMigrateGitHub(clibase::App& app, const Deps& deps, const Context& ctx,
                        std::string_view argument,
                        const clibase::Options& global,
                        const migrateGitHubOptions& opts);

// ---- The local import ----

Status runLocalGitImport(clibase::App& app, const Deps& deps,
                         const Context& ctx, std::string_view source,
                         const importOptions& opts);

// ---- The commands ----

std::unique_ptr<command::Command> NewImportCommand(
    std::shared_ptr<clibase::App> app, const clibase::Options& options,
    Deps deps);
std::unique_ptr<command::Command> NewMigrateCommand(
    std::shared_ptr<clibase::App> app, const clibase::Options& options,
    Deps deps);

}  // namespace vn::cmd::importcmd

#endif  // VN_CLI_INTERNAL_CMD_IMPORTCMD_IMPORTCMD_H_
