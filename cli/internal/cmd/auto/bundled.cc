// The check runs attached to a changeset upload: the container results the
// last `vn ci` cached while its fingerprint still matches the workspace, the
// checks run right then with --local-ci, or those of a capture.
#include <fmt/format.h>

#include "cli/internal/cmd/auto/internal.h"
#include "core/strings/strings.h"

namespace vn::cmd::autocmd {

namespace {

// The summary is cut to one line for the upload, while the log goes along as the result holds it.
v1::BundledCheckRun BundledFromResult(const WorkspaceCheckResult& r) {
  v1::BundledCheckRun b;
  b.set_name(r.name);
  b.set_status(r.status);
  b.set_exit_code(r.exit_code);
  b.set_summary(OneLineSummary(r.summary));
  b.set_log(r.log);
  b.set_runtime(r.runtime);
  b.set_dockerfile_hash(r.dockerfile_hash);
  return b;
}

void PrintCaptureCheckSummary(clibase::App& app, const v1::BundledCheckRun& b,
                              const clibase::Options& opts) {
  if (opts.quiet || opts.JSONOutput()) return;
  std::string s = strings::Trim(b.summary());
  app.Stdout() << (s.empty()
                       ? fmt::format("check {}: {}\n", b.name(), b.status())
                       : fmt::format("check {}: {} ({})\n", b.name(),
                                     b.status(), s));
}

}  // namespace

// Decides in a fixed order: nothing with no_local_ci or without edits, then matching cached
// results, then a run made now if local_ci is set, and otherwise an empty list with a note on why
// the cache did not serve.
Result<std::vector<v1::BundledCheckRun>> ResolveBundledCheckRuns(
    clibase::App& app, const Context& ctx, const clibase::Options& opts,
    const workspace::Config& ws, std::string_view base_commit,
    const std::vector<v1::FileEdit>& workspace_edits,
    const std::vector<v1::FileEdit>& upload_edits, bool local_ci,
    bool no_local_ci) {
  std::vector<v1::BundledCheckRun> out;
  if (no_local_ci) return out;
  // The checks to run are chosen by what is being uploaded; the workspace edits stand in only when
  // there are no upload edits.
  const auto& check_edits =
      !upload_edits.empty() ? upload_edits : workspace_edits;
  if (check_edits.empty()) return out;
  // The preference is reversed for the fingerprint. RunCI saves its cache under the workspace
  // edits, so a lookup by a partial upload would miss it.
  const auto& fp_edits =
      !workspace_edits.empty() ? workspace_edits : upload_edits;
  VN_TRY(root, WorkspaceRoot(app));
  const std::string fp = WorkspaceEditsFingerprint(base_commit, fp_edits);
  auto [cached, reason] = LoadLocalCICacheWithStatus(root, fp);
  const bool talk = !opts.quiet && !opts.JSONOutput();
  // A cache hit returns before local_ci is looked at, so passing --local-ci does not repeat checks
  // whose results still match.
  if (!cached.empty()) {
    if (talk)
      app.Stderr() << fmt::format(
          "attached {} local container check result(s) from vn ci cache\n",
          cached.size());
    return cached;
  }
  if (local_ci) {
    std::vector<std::string> included = ws.included_paths;
    // An empty list of included paths stands for the whole tree.
    if (included.empty()) included = {"/"};
    VN_TRY(results, RunWorkspaceChecks(ctx, &app, root, included, opts, ws,
                                       ChangedPathsFromEdits(check_edits)));
    (void)SaveLocalCICache(root, fp, results);
    // The entries point into results, which must stay unchanged until the loop below has printed
    // them.
    std::vector<const WorkspaceCheckResult*> left;
    for (const auto& r : results) {
      // Only container results are attached. Skipped checks land here too, since
      // RunWorkspaceChecks sets no runtime on them.
      if (r.unrunnable || strings::TrimLower(r.runtime) != "container") {
        left.push_back(&r);
        continue;
      }
      out.push_back(BundledFromResult(r));
      PrintCaptureCheckSummary(app, out.back(), opts);
    }
    if (talk) {
      for (const auto* r : left) {
        std::string s = OneLineSummary(r->summary);
        // A host check that passed may have no summary, so a reason is supplied to keep the
        // parentheses from being empty.
        if (s.empty() && strings::TrimLower(r->runtime) == "host")
          s = "host-mode check; only containerized runs are uploaded";
        app.Stdout() << fmt::format("check {}: left to the CI daemon ({})\n",
                                    r->name, s);
      }
    }
    return out;
  }
  if (!reason.empty() && talk) {
    // Host checks are never attached, so for a run of host checks only the
    // usual advice would lead back here: it says where they run instead.
    const std::string_view advice =
        reason == kNoContainerResults
            ? "host checks are never attached; the CI daemon runs them, and "
              "--local-ci attaches container checks only"
            : "rerun vn ci or pass --local-ci";
    app.Stderr() << fmt::format("local CI cache skipped: {} ({})\n", reason,
                                advice);
  }
  return out;
}

// Runs the checks for the given paths each time, with no look at the cache and no saving to it.
// Unlike ResolveBundledCheckRuns, it attaches host results as well and holds back only those
// marked unrunnable.
Result<std::vector<v1::BundledCheckRun>> CaptureBundledCheckRuns(
    clibase::App& app, const Context& ctx, const clibase::Options& opts,
    const workspace::Config& ws, const std::vector<std::string>& paths) {
  std::vector<v1::BundledCheckRun> out;
  if (paths.empty()) return out;
  VN_TRY(root, WorkspaceRoot(app));
  std::vector<std::string> included = ws.included_paths;
  if (included.empty()) included = {"/"};
  VN_TRY(results,
         RunWorkspaceChecks(ctx, &app, root, included, opts, ws, paths));
  std::vector<const WorkspaceCheckResult*> left;
  for (const auto& r : results) {
    if (r.unrunnable) {
      left.push_back(&r);
      continue;
    }
    out.push_back(BundledFromResult(r));
  }
  // Printing waits until the results are sorted, so the attached checks come first and those left
  // to the daemon follow.
  for (const auto& b : out) PrintCaptureCheckSummary(app, b, opts);
  if (!opts.quiet && !opts.JSONOutput())
    for (const auto* r : left)
      app.Stdout() << fmt::format("check {}: left to the CI daemon ({})\n",
                                  r->name, OneLineSummary(r->summary));
  return out;
}

}  // namespace vn::cmd::autocmd
