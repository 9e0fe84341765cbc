// `vn ci`: the bash checks that the folder automations on disk define for
// the workspace's changed files, run here one after another (host checks in
// the user's shell, container checks in a clean snapshot), printed, and kept
// in the local CI cache.
#include <fmt/format.h>

#include <set>

#include "cli/internal/checkexec/check_cache.h"
#include "cli/internal/checkexec/checkexec.h"
#include "cli/internal/checkexec/host.h"
#include "cli/internal/cmd/auto/internal.h"
#include "cli/internal/events/events.h"
#include "contracts/automations/automations.h"
#include "core/encoding/quote.h"
#include "core/paths/paths.h"
#include "core/strings/strings.h"
#include "platform/fs.h"
#include "platform/process.h"

namespace vn::cmd::autocmd {

namespace {

std::string CleanDiskLogicalPath(std::string_view p) {
  std::string s = strings::Trim(p);
  std::replace(s.begin(), s.end(), '\\', '/');
  if (s.starts_with("/")) s.erase(0, 1);
  std::string clean =
      std::filesystem::path("/" + s).lexically_normal().generic_string();
  if (clean.size() > 1 && clean.ends_with("/")) clean.pop_back();
  return clean;
}

// Compares whole path segments: /src holds /src/a and /src itself, but not /srcs. Trailing slashes
// are ignored on both sides.
bool Contains(std::string_view root, std::string_view path) {
  while (root.size() > 1 && root.ends_with("/")) root.remove_suffix(1);
  while (path.size() > 1 && path.ends_with("/")) path.remove_suffix(1);
  if (root == path) return true;
  // The root needs its own case, since adding a slash to it below would look for two.
  if (root == "/") return path.starts_with("/");
  return path.starts_with(std::string(root) + "/");
}

// Turns a logical path into one relative to the workspace root, with empty text for the root
// itself. This works on the text of the path alone; the file is not touched and need not exist.
Result<std::string> WorkspaceDiskPath(const std::string& root,
                                      std::string_view path) {
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(root, ec);
  if (ec) return Fail("resolve workspace root: " + ec.message());
  std::string rel = CleanDiskLogicalPath(path).substr(1);
  std::filesystem::path joined = (abs / rel).lexically_normal();
  // Expressing the joined path relative to the root again shows whether it left the root: the
  // result then is .. or begins with ../.
  std::string back = joined.lexically_relative(abs).generic_string();
  if (back == ".." || back.starts_with("../") || joined.is_relative())
    return Fail(fmt::format("checks path escapes workspace: {}", path));
  return back == "." ? std::string() : back;
}

// The automation files and scripts as the checkout on disk holds them.
class DiskTreeReader : public automations::TreeReader {
 public:
  DiskTreeReader(std::string root, std::vector<std::string> included)
      : root_(std::move(root)), included_(std::move(included)) {}

  // Tries the candidate places in order. Only a missing file leads on to the next one; any other
  // error is returned, so an unreadable file is not mistaken for an absent one. The unnamed
  // argument is ignored, because the disk has just one state.
  Result<std::string> ReadFile(const Context& ctx, const std::string&,
                               const std::string& logical) override {
    if (ctx.Done()) return std::unexpected(ctx.Err().error());
    for (const std::string& cand : Candidates(logical)) {
      // These stand for the workspace root, which is a folder and cannot be read as a file.
      if (cand.empty() || cand == ".") continue;
      VN_TRY(rel, WorkspaceDiskPath(root_, cand));
      auto got = ReadConfinedWorkspaceFile(root_, rel);
      if (got) return got;
      if (platform::IsNotExist(got.error())) continue;
      return std::unexpected(got.error());
    }
    // This error kind tells the automations code that the file is absent, as opposed to
    // unreadable.
    return Fail(automations::kErrTreeFileNotFound, "not found");
  }

 private:
  // A checkout may hold files under their full logical path or directly below the first included
  // folder, so both places are offered. With /web included, /web/ci/a.sh gives web/ci/a.sh and
  // then ci/a.sh. A path outside all included folders gives none.
  std::vector<std::string> Candidates(const std::string& logical) const {
    std::vector<std::string> out;
    std::string clean = CleanDiskLogicalPath(logical);
    bool inside = included_.empty();
    for (const auto& inc : included_)
      if (Contains(inc, clean)) inside = true;
    if (inside) out.push_back(clean.substr(1));
    if (!included_.empty()) {
      std::string first = CleanDiskLogicalPath(included_[0]);
      if (Contains(first, clean)) {
        // The root is one character long with its slash, so its length serves for both cases of
        // the cut; slashes left in front are then removed.
        std::string rest = clean.substr(first == "/" ? 1 : first.size());
        while (rest.starts_with("/")) rest.erase(0, 1);
        out.push_back(rest.empty() ? "." : rest);
      }
    }
    // With / included both rules give the same path. Dropping the repeat avoids a second read and
    // keeps the order.
    std::vector<std::string> unique;
    for (auto& c : out)
      if (std::find(unique.begin(), unique.end(), c) == unique.end())
        unique.push_back(c);
    return unique;
  }
  std::string root_;
  std::vector<std::string> included_;
};

// Lets checkexec see the environment through the app. The lambdas keep the app pointer, so the
// host must not outlive it, while PATH is copied once here. Without an app, the fields set here
// stay at their defaults.
checkexec::Host HostOf(clibase::App* app) {
  checkexec::Host h;
  if (app != nullptr) {
    h.getenv = [app](std::string_view k) { return app->Getenv(k); };
    h.environ = [app] { return app->Environ(); };
    std::string path = app->Getenv("PATH");
    h.look_path = [path](std::string_view name) {
      return platform::LookPath(name, path);
    };
    h.temp_dir = app->Getenv("TMPDIR");
  }
  return h;
}

// What is said of an automation file, or one automation of it, that does
// not parse: the other automations of a file run, so only the one is
// skipped.
std::string BrokenFileText(const automations::BrokenFile& b) {
  // An empty file name marks a failure of the whole resolution, as ResolveLocalBashAutomations
  // reports it.
  if (b.file.empty()) return "automations could not be read: " + b.error;
  if (!b.automation.empty()) {
    return encoding::EscapeControls(
        fmt::format("skipping {} (in {}): {}", b.automation, b.file, b.error));
  }
  return fmt::format("skipping {}: {}", b.file, b.error);
}

// Any one of an image, a build or setup steps makes it a container check; a check with none of
// them runs on the host.
bool IsContainerCheck(const checks::CheckSpec& s) {
  return !strings::Trim(s.image).empty() || s.build.has_value() ||
         !s.setup.empty();
}

// The check run here; the name of a runner that ran it instead (never, on
// this platform: the hand-off is not offered, so it always runs here).
Result<std::pair<std::string, checkexec::CheckResult>>
ExecuteLocalWorkspaceCheck(const Context& ctx, clibase::App* app,
                           const std::string& root,
                           std::set<std::string>* warned,
                           const clibase::Options& opts,
                           const workspace::Config& ws,
                           const checks::CheckSpec& spec) {
  const checkexec::Host host = HostOf(app);
  std::string dir = root;
  std::optional<Snapshot> snap;
  const bool container = IsContainerCheck(spec);
  // Container checks see a snapshot, not the live folder, unless the variable is set to 1. Host
  // checks always run in the workspace itself.
  if (container &&
      strings::Trim(host.Getenv("VORNWELL_LOCAL_CI_IN_PLACE")) != "1") {
    VN_TRY(s, MaterializeCleanLocalCISnapshot(root, ws, host.temp_dir));
    snap = std::move(s);
    dir = snap->dir;
    if (app != nullptr && !opts.quiet && !opts.JSONOutput()) {
      for (const auto& d : snap->untracked_host_dirs) {
        // The set is shared by all checks of one run, so each directory is warned about once even
        // though each container check makes its own snapshot.
        if (!warned->insert(d).second) continue;
        app->Stderr() << fmt::format(
            "warning: untracked host directory {} was copied into the local CI "
            "snapshot because it is not matched by .gitignore; add it to "
            ".gitignore so host dependencies do not slow snapshots or shadow "
            "container dependencies\n",
            d);
      }
    }
  }
  auto result = checkexec::Run(ctx, host, dir, spec);
  // The snapshot goes whatever the outcome.
  if (snap) RemoveSnapshotDir(snap->dir);
  if (!result) return std::unexpected(result.error());
  return std::pair{std::string(), std::move(*result)};
}

}  // namespace

// Turns the automations matching the changed paths into check specs, and sets aside those that
// cannot run here with a reason. Results are appended to the lists passed in; broken may be null,
// but specs and skipped may not.
void ResolveLocalBashAutomations(const Context& ctx, const std::string& root,
                                 const std::vector<std::string>& included,
                                 const std::vector<std::string>& changed,
                                 std::vector<checks::CheckSpec>* specs,
                                 std::vector<SkippedCheck>* skipped,
                                 std::vector<automations::BrokenFile>* broken) {
  std::string account;
  for (const auto& p : changed) {
    // The account is the first segment of the first changed path that is not the root:
    // /acme/web/a.cc gives acme. It is used for all the paths, so they are expected to share it.
    std::string c = CleanDiskLogicalPath(p).substr(1);
    if (c.empty()) continue;
    account = c.substr(0, c.find('/'));
    break;
  }
  if (account.empty()) return;
  DiskTreeReader reader(root, included);
  // The ref is required by the call, but the reader takes the files from disk whatever it says.
  auto res = automations::ResolveChangesetBash(ctx, reader, "", account,
                                               "refs/global/main", changed);
  // A failure of the whole resolution is passed on as a broken entry with no file name. One caused
  // by a cancel is not, as no automation is at fault.
  if (!res) {
    if (broken != nullptr && !ctx.Done())
      broken->push_back({"", res.error().Text()});
    return;
  }
  if (broken != nullptr)
    broken->insert(broken->end(), res->broken.begin(), res->broken.end());
  std::set<std::string> seen;
  for (const auto& m : res->matches) {
    const automations::Automation& a = m.automation;
    // Several matches may carry the same id; once one has become a spec, the later ones are passed
    // over.
    if (a.action.kind != "bash" || !a.action.bash || seen.count(m.id)) continue;
    // Not marked as failed, so a check that needs secrets does not make vn ci fail.
    if (!a.secrets.empty()) {
      skipped->push_back(
          {m.id, "requires folder secrets; runs on remote CI runner"});
      continue;
    }
    std::string script = a.action.bash->run;
    // A script file takes the place of the inline command. If it cannot be read, the check is
    // marked as failed, which RunCI counts against the run although the status says skipped.
    if (!a.action.bash->script.empty()) {
      auto got = reader.ReadFile(
          ctx, "", m.folder + "/.vornwell/" + a.action.bash->script);
      if (!got) {
        skipped->push_back(
            {m.id, "unable to read script " + a.action.bash->script, true});
        continue;
      }
      script = *got;
    }
    checks::CheckSpec spec =
        automations::BashToCheckSpec(account, m.folder, m.id, script, a.timeout,
                                     &*a.action.bash, nullptr, true);
    spec.required = a.required;
    specs->push_back(std::move(spec));
    seen.insert(m.id);
  }
}

// Runs the checks one by one and returns a result for each, the skipped ones first. A check that
// fails, or cannot be carried out, is a result and not an error of this call, so the others still
// run; a cancel noticed around a check ends the call with an error.
Result<std::vector<WorkspaceCheckResult>> RunWorkspaceChecks(
    const Context& ctx, clibase::App* app, const std::string& root,
    const std::vector<std::string>& included_in, const clibase::Options& opts,
    const workspace::Config& ws, const std::vector<std::string>& changed,
    std::vector<automations::BrokenFile>* broken_out,
    const CheckRunWatch* watch) {
  std::vector<WorkspaceCheckResult> out;
  if (changed.empty()) return out;
  // Every result goes through here, so the watcher hears of each one. It gets a reference into out
  // that a later push may invalidate, so it must copy what it wants to keep.
  auto emit = [&](WorkspaceCheckResult r) {
    out.push_back(std::move(r));
    if (watch != nullptr && watch->done) watch->done(out.back());
  };
  std::vector<std::string> included = included_in;
  if (included.empty()) included = {"/"};
  std::vector<checks::CheckSpec> specs;
  std::vector<SkippedCheck> skipped;
  std::vector<automations::BrokenFile> broken;
  ResolveLocalBashAutomations(ctx, root, included, changed, &specs, &skipped,
                              &broken);
  // The warnings are printed before the list is moved to the caller below.
  if (app != nullptr && !opts.quiet && !opts.JSONOutput()) {
    for (const auto& b : broken)
      app->Stderr() << "warning: " << BrokenFileText(b) << "\n";
  }
  if (broken_out != nullptr) *broken_out = std::move(broken);
  for (const auto& s : skipped) {
    WorkspaceCheckResult r;
    r.name = s.name;
    r.status = "skipped";
    r.summary = OneLineSummary(s.reason);
    r.script_unreadable = s.failed;
    emit(std::move(r));
  }
  const checkexec::Host host = HostOf(app);
  std::set<std::string> warned;
  bool swept = false;
  for (const auto& spec : specs) {
    // After a Ctrl-C no other check starts.
    VN_CHECK_OK(ctx.Err());
    WorkspaceCheckResult r;
    r.name = spec.name;
    // The check needs files that are not in this workspace, so running it here could only mislead.
    if (spec.out_of_slice) {
      r.status = "skipped";
      r.summary = "requires files outside workspace slice";
      r.out_of_slice = true;
      emit(std::move(r));
      continue;
    }
    // The host check is refused as errored, not skipped, so the run as a whole fails.
    if (checkexec::RequireContainerChecks(host) && !IsContainerCheck(spec)) {
      r.status = "errored";
      r.exit_code = -1;
      r.log = fmt::format(
          "check {} must declare an image or setup: host-mode execution is "
          "disabled when VORNWELL_CHECKS_REQUIRE_CONTAINER is set",
          Quote(spec.name));
      r.summary = OneLineSummary(r.log);
      emit(std::move(r));
      continue;
    }
    // Called only for checks that are really run; skipped and refused ones are announced through
    // done alone.
    if (watch != nullptr && watch->starting) watch->starting(spec.name);
    // Containers that a vn killed during a check left running, and the
    // snapshots it had made them of, go before this run starts its own.
    if (IsContainerCheck(spec) && !swept) {
      // Host-only runs never get here, so they need no container tool for the cleaning up.
      swept = true;
      RemoveStaleSnapshots(host.temp_dir);
      checkexec::RemoveLeftoverCheckContainers(ctx, host);
    }
    // The time measured includes making and removing the snapshot.
    auto start = Clock::now();
    auto got =
        ExecuteLocalWorkspaceCheck(ctx, app, root, &warned, opts, ws, spec);
    // A check cut short by a Ctrl-C has no result: the run ends as
    // cancelled, and nothing of it is kept.
    VN_CHECK_OK(ctx.Err());
    int64_t elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                          Clock::now() - start)
                          .count();
    // The check could not be carried out, for example because its snapshot failed. It is recorded
    // as errored with -1 as exit code, and the next check goes on.
    if (!got) {
      r.status = "errored";
      r.exit_code = -1;
      r.summary = OneLineSummary(got.error().Text());
      r.log = got.error().Text();
      r.run_ms = elapsed;
    } else {
      const checkexec::CheckResult& c = got->second;
      r.status = c.status;
      r.exit_code = c.exit_code;
      r.log = c.log;
      r.setup_ms = c.setup_ms;
      r.cached = c.cached;
      r.runtime = c.runtime;
      r.dockerfile_hash = c.dockerfile_hash;
      r.unrunnable = c.unrunnable;
      r.summary = OneLineSummary(c.summary);
      r.run_ms = c.run_ms;
      // When no run time was reported, it is worked out from the total: 1200 ms elapsed with 300
      // ms of setup gives 900. The condition keeps the result above zero.
      if (c.run_ms == 0 && c.setup_ms < elapsed)
        r.run_ms = elapsed - c.setup_ms;
      r.via_runner = got->first;
    }
    emit(std::move(r));
  }
  return out;
}

namespace {

// The JSON form of a vn ci run. The field table fixes the names, and which fields are written even
// when empty.
struct CIOutput {
  std::string workspace;
  int64_t changed_path_count = 0;
  std::vector<std::string> changed_paths;
  // Left unset when there are no results, which keeps that case apart from a list.
  std::optional<std::vector<WorkspaceCheckResult>> results;
  std::vector<std::string> failed;
  std::vector<std::string> warnings;
  static const clibase::FieldTable<CIOutput>& JSONFields() {
    using F = clibase::FieldTable<CIOutput>;
    using O = CIOutput;
    static const F t{
        F::Always("workspace", &O::workspace),
        F::Always("changed_path_count", &O::changed_path_count),
        F::Custom("changed_paths",
                  [](const O& o) { return NonNullStrings(o.changed_paths); }),
        F::Always("results", &O::results),
        F::OmitEmpty("failed", &O::failed),
        F::OmitEmpty("warnings", &O::warnings)};
    return t;
  }
};

}  // namespace

// Finds the changed paths, runs their checks, saves the results for a later upload and turns
// failures into one error. With JSON output no reporter is made, and everything is written at the
// end.
Status RunCI(clibase::App& app, const Deps& deps, const Context& ctx,
             const clibase::Options& opts) {
  if (!deps.WorkspaceSnapshotEdits)
    return Fail(clibase::UserError("internal_error",
                                   "workspace edit scanner is not configured"));
  VN_TRY(root, WorkspaceRoot(app));
  VN_TRY(ws, app.ReadWorkspaceConfig());
  VN_TRY(edits, deps.WorkspaceSnapshotEdits(ctx, ws));
  const std::vector<std::string> changed = ChangedPathsFromEdits(edits);
  // The logs of an earlier run's failed checks would tell of checks that may
  // pass now.
  (void)checkexec::RemoveAllWritable(CheckLogsFolder(root));
  // Text output comes as the checks end.
  std::optional<CIReporter> reporter;
  // Lives outside the block below because RunWorkspaceChecks is given its address. It is passed
  // only if a reporter exists.
  CheckRunWatch watch;
  if (!opts.JSONOutput()) {
    if (!opts.quiet && changed.empty()) app.Stdout() << "no changes to check\n";
    reporter.emplace(app, ctx, opts, root);
    watch = reporter->Watch();
  }
  std::vector<automations::BrokenFile> broken;
  // Returns early only if the run itself could not go on, for instance after a cancel; the cache
  // is then left as it was. Failed checks come back in results.
  VN_TRY(results,
         RunWorkspaceChecks(ctx, &app, root, ws.included_paths, opts, ws,
                            changed, &broken, reporter ? &watch : nullptr));
  (void)SaveLocalCICache(
      root,
      WorkspaceEditsFingerprint(
          ReadWorkspaceBaseCommit(root, ws.base_commit_id), edits),
      results);
  std::vector<std::string> failed;
  for (const auto& r : results) {
    // An unreadable script has the status skipped, so it needs its own test here.
    if (r.status == "failed" || r.status == "errored" || r.script_unreadable)
      failed.push_back(r.name);
  }
  // The checks of an automation file, or of an automation, that does not
  // parse could not run: the run fails for them too.
  std::vector<std::string> broken_files, broken_automations, warnings;
  // Names are listed once each for the error message, but every broken entry gets its own warning,
  // since one file may have several faults.
  for (const auto& b : broken) {
    std::vector<std::string>& list =
        b.automation.empty() ? broken_files : broken_automations;
    // The most exact name at hand is used: the automation, then its file, then a general word when
    // the whole resolution failed.
    std::string f = !b.automation.empty() ? b.automation
                    : b.file.empty()      ? "automations"
                                          : b.file;
    if (std::find(list.begin(), list.end(), f) == list.end())
      list.push_back(std::move(f));
    warnings.push_back(BrokenFileText(b));
  }
  if (opts.JSONOutput()) {
    CIOutput out{ws.account + ":" + ws.slice,
                 static_cast<int64_t>(changed.size()),
                 changed,
                 std::nullopt,
                 failed,
                 warnings};
    if (!results.empty()) out.results = results;
    // Written before the verdict, so a failing run still gives its full JSON.
    VN_CHECK_OK(clibase::WriteJSONOutput(app, opts, out));
  }
  // Skipped checks alone do not fail the run, nor does having nothing to check.
  if (failed.empty() && broken_files.empty() && broken_automations.empty())
    return Ok();
  // The JSON form fails as the text form does, and names the checks.
  std::string message;
  // The text form has already shown each check as it ended, so it names only the most important
  // kind of failure: checks before files, files before single automations. The JSON form lists all
  // kinds with their names.
  if (!opts.JSONOutput()) {
    message = !failed.empty()         ? "one or more checks failed"
              : !broken_files.empty() ? "automation files could not be read"
                                      : "automations could not be read";
  } else {
    std::vector<std::string> parts;
    if (!failed.empty())
      parts.push_back("checks failed: " + strings::Join(failed, ", "));
    if (!broken_files.empty()) {
      parts.push_back("automation files could not be read: " +
                      strings::Join(broken_files, ", "));
    }
    // Automation names come from the files, so control characters in them are escaped before they
    // reach the message.
    if (!broken_automations.empty()) {
      parts.push_back(
          "automations could not be read: " +
          encoding::EscapeControls(strings::Join(broken_automations, ", ")));
    }
    message = strings::Join(parts, "; ");
  }
  // The hint follows the cause. Failed checks come first even when files are broken too, and the
  // place of their logs is added only when a reporter was there.
  return Fail(clibase::UserError(
      "ci_failed", message,
      failed.empty()
          ? "Fix the automation files (vn auto validate) and rerun vn ci."
          : "Fix failing checks and rerun vn ci." +
                (reporter ? reporter->LogsHint(app.Cwd()) : std::string())));
}

}  // namespace vn::cmd::autocmd
