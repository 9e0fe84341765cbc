// The automation commands' Deps, each field filled from the one implementation
// the run offers: its credentials, the doctor's validation engine, the
// working tree's edit scan and the changeset-bound sessions.
#include "cli/wiring/auto_deps.h"

#include "cli/internal/cmd/doctor/doctor.h"
#include "cli/internal/workspace/target.h"
#include "cli/wiring/doctor_deps.h"
#include "cli/wiring/worktree_host.h"

namespace vn::cli {

// The functions capture copies of the app, the run or the environment, so they may be called after
// AutoDeps has returned.
cmd::autocmd::Deps AutoDeps(const CommandEnv& env) {
  namespace ac = cmd::autocmd;
  ac::Deps d;
  std::shared_ptr<clibase::App> app = env.app;
  RunPtr run = env.run;
  d.AuthContext = [app](const Context& ctx, const workspace::UserConfig& cfg) {
    return app->AuthContext(ctx, cfg);
  };
  d.EvaluateConfigValidation = [env](const Context& ctx,
                                     const clibase::Options& opts,
                                     const ac::ConfigValidateParams& p)
      -> Result<ac::ConfigValidateResult> {
    // The automation and doctor commands have separate types for the same request, copied field by
    // field in both directions. A field added to both must also be added here, or it is silently
    // dropped.
    cmd::doctor::ConfigValidateParams dp;
    dp.Targets = p.Targets;
    dp.Severity = p.Severity;
    dp.Target = p.Target;
    dp.StrictServer = p.StrictServer;
    dp.Kind = p.Kind;
    dp.LegacyAutomationMode = p.LegacyAutomationMode;
    VN_TRY(out, cmd::doctor::EvaluateConfigValidation(
                    ctx, *env.app, DoctorDeps(env), opts, dp));
    ac::ConfigValidateResult r;
    r.Valid = out.Valid;
    r.ServerWarning = out.ServerWarning;
    for (const auto& f : out.Files) {
      // Initialized by position, so the order must match the fields of ConfigValidateFile; the
      // issues start empty and are filled below.
      ac::ConfigValidateFile file{f.Path,    f.Valid,           f.EntryCount,
                                  f.Entries, f.ServerValidated, f.ServerWarning,
                                  {}};
      for (const auto& i : f.Issues)
        file.Issues.push_back({i.Severity, i.Message, i.Source});
      r.Files.push_back(std::move(file));
    }
    return r;
  };
  d.WorkspaceSnapshotEdits = [run](const Context& ctx,
                                   const workspace::Config& ws)
      -> Result<std::vector<::vornwell::core::v1::FileEdit>> {
    // The scan gets an empty user configuration and a null pointer, as it is to work on the local
    // tree alone.
    workspace::UserConfig none;
    // Only the edits are used: the scan keeps no working files beyond the
    // edited ones, and none of the base's, as a status's does.
    VN_TRY(edits, worktree::SnapshotEditsUnlessSame(
                      ctx, nullptr, WorktreeHost(run), none, ws));
    // Copies the edits out, since the scan's own container is local to this function.
    return std::vector<::vornwell::core::v1::FileEdit>(edits.edits.begin(),
                                                       edits.edits.end());
  };
  d.WithChangesetSession =
      [app](const Context& ctx, std::string_view changeset,
            const std::function<Status(clibase::Session&, const std::string&)>&
                fn) {
        // Narrows the callback: the session passes through, but of the resolved target only the ID
        // does. The inner function refers to fn by reference, so it must be called before
        // WithChangesetSession returns.
        return workspace::WithChangesetSession(
            *app, ctx, changeset,
            [&](clibase::Session& s, const workspace::ChangesetTarget& t) {
              return fn(s, t.ChangesetID);
            });
      };
  // The session is not used; the ID comes from the run's workspace store, and a failure to resolve
  // is returned as the error.
  d.ResolveChangesetID =
      [run](clibase::Session&,
            std::string_view changeset) -> Result<std::string> {
    VN_TRY(t,
           workspace::ResolveChangesetTarget(run->store(), nullptr, changeset));
    return t.ChangesetID;
  };
  return d;
}

}  // namespace vn::cli
