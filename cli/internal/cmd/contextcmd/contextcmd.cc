/*
 * Collects where the user stands (directory, sign-in, workspace and active slice) into one Output
 * and prints it as JSON or text. Run first probes the sign-in through an optional callback, then
 * looks for a workspace around the working directory. Inside a workspace the active slice comes
 * from its configuration; outside one, the home slice of the first signed-in account takes its
 * place. A sign-in problem becomes a field of the report, while a workspace that is found but
 * cannot be read ends the command with an error.
 */
#include "cli/internal/cmd/contextcmd/contextcmd.h"

#include <fmt/format.h>

#include <algorithm>

#include "cli/clibase/args.h"
#include "cli/clibase/command_builder.h"
#include "cli/clibase/error.h"
#include "cli/internal/workspace/metadata.h"
#include "cli/internal/workspace/store.h"
#include "contracts/model/model.h"
#include "core/encoding/utf8.h"
#include "platform/fs.h"

namespace vn::cmd::contextcmd {
namespace {

using clibase::Json;

// Translates the error into the command-line form, whose code Run tests to tell "no workspace
// here" from a real failure.
Result<std::string> workspaceRoot(clibase::App& app) {
  auto root = workspace::FindRoot(app.Cwd());
  if (!root) return Fail(workspace::TranslateWorkspaceError(root.error()));
  return *root;
}

// <root>/.vn/state.json; a missing file is an empty state.
Result<workspace::State> readWorkspaceState(const std::string& root) {
  workspace::State st;
  const std::string path =
      platform::Join(platform::Join(root, ".vn"), "state.json");
  // Only a missing file is forgiven. Other read errors are returned, so a damaged state is not
  // mistaken for a workspace without a changeset.
  Status read = workspace::ReadJSONFile(path, &st);
  if (!read && !platform::IsNotExist(read.error())) return Fail(read.error());
  return st;
}

}  // namespace

// Root, ref and slice_id are written for each workspace; the rest depends on how far the workspace
// has got, such as having a current changeset.
const clibase::FieldTable<WorkspaceOutput>& WorkspaceOutput::JSONFields() {
  using F = clibase::FieldTable<WorkspaceOutput>;
  using R = WorkspaceOutput;
  static const F table{
      F::Always("root", &R::Root),
      F::Always("ref", &R::Ref),
      F::Always("slice_id", &R::SliceID),
      F::OmitEmpty("definition_hash", &R::DefinitionHash),
      F::OmitEmpty("included_paths", &R::IncludedPaths),
      F::OmitEmpty("base_commit_id", &R::BaseCommitID),
      F::OmitEmpty("current_changeset_id", &R::CurrentChangesetID),
      F::OmitEmpty("current_patchset_id", &R::CurrentPatchsetID),
  };
  return table;
}

const clibase::FieldTable<Output>& Output::JSONFields() {
  using F = clibase::FieldTable<Output>;
  using R = Output;
  static const F table{
      F::Always("cwd", &R::Cwd),
      F::Always("config_path", &R::ConfigPath),
      F::OmitEmpty("server_addr", &R::ServerAddr),
      F::Always("signed_in", &R::SignedIn),
      F::OmitEmpty("subject_id", &R::SubjectID),
      F::OmitEmpty("auth_reason", &R::AuthReason),
      F::OmitEmpty("auth_error", &R::AuthError),
      F::OmitEmpty("workspace", &R::Workspace),
      F::OmitEmpty("active_slice", &R::ActiveSlice),
      F::OmitEmpty("active_slice_source", &R::ActiveSliceSource),
      F::OmitEmpty("pending_invitations", &R::PendingInvitations),
  };
  return table;
}

Status Run(clibase::App& app, const Deps& deps, const Context& ctx,
           const clibase::Options& opts) {
  // Stays at its defaults when no probe is supplied, and the report is then built from those.
  AuthStatus status;
  Output o;
  if (deps.ProbeAuthStatus) {
    // A failed probe is shown, never fatal.
    if (Status st = deps.ProbeAuthStatus(ctx, &status); !st)
      o.AuthError = st.error().Text();
  }
  o.Cwd = app.Cwd();
  o.ConfigPath = app.UserConfigPath();
  // These copies are made after a failed probe as well, so whatever it filled in before failing is
  // still shown next to auth_error.
  o.ServerAddr = status.server_addr;
  o.SignedIn = status.signed_in;
  o.SubjectID = status.subject_id;
  o.AuthReason = status.reason;
  o.PendingInvitations = status.pending_invitations;
  o.Accounts = status.accounts;
  auto root = workspaceRoot(app);
  if (!root) {
    // Being outside a workspace is a normal answer and the report goes on; a different error stops
    // the command.
    if (!clibase::IsUserErrorCode(root.error(), "not_in_workspace"))
      return Fail(root.error());
    // With accounts "acme" and "lib" the active slice becomes "acme:home". Without a sign-in or an
    // account it stays empty, and the text output leaves the line out.
    if (status.signed_in && !status.accounts.empty()) {
      o.ActiveSlice = status.accounts.front() + ":home";
      o.ActiveSliceSource = "signed_in_home";
    }
  } else {
    // Once a root is found, both files must be readable: a partial report could name the wrong
    // slice or changeset.
    VN_TRY(cfg, app.ReadWorkspaceConfig());
    VN_TRY(st, readWorkspaceState(*root));
    WorkspaceOutput w;
    w.Root = *root;
    w.Ref = cfg.account + ":" + cfg.slice;
    w.SliceID = cfg.slice_id;
    w.DefinitionHash = cfg.definition_hash;
    w.IncludedPaths = cfg.included_paths;
    // The state's base commit wins over the one in the workspace configuration, which serves as
    // the fallback when the state file is missing or has none.
    w.BaseCommitID =
        st.base_commit_id.empty() ? cfg.base_commit_id : st.base_commit_id;
    w.CurrentChangesetID = st.current_changeset_id;
    w.CurrentPatchsetID = st.current_patchset_id;
    o.ActiveSlice = w.Ref;
    o.ActiveSliceSource = "workspace";
    // Moved last because w.Ref is still read just above.
    o.Workspace = std::move(w);
  }
  // JSON is tested before quiet, so asking for both still writes the record.
  if (opts.JSONOutput()) return clibase::WriteJSONOutput(app, opts, o);
  if (opts.quiet) return Ok();
  writeContextText(app.Stdout(), o, deps);
  return Ok();
}

// Writes one "name: value" line per fact and skips optional ones that are empty. Sign-in and
// workspace get a line in either case, so their absence is stated rather than left to be guessed.
void writeContextText(std::ostream& out, const Output& o, const Deps& deps) {
  out << fmt::format("cwd: {}\nconfig: {}\n", o.Cwd, o.ConfigPath);
  if (!o.ServerAddr.empty()) out << fmt::format("server: {}\n", o.ServerAddr);
  if (o.SignedIn) {
    out << (o.SubjectID.empty()
                ? std::string("auth: signed in\n")
                : fmt::format("auth: signed in as {}\n", o.SubjectID));
  } else {
    out << "auth: not signed in\n";
    // The reason and the probe's error are shown only in this branch, where they explain why there
    // is no sign-in.
    if (!o.AuthReason.empty()) {
      std::string words = o.AuthReason;
      // Makes a code readable, for example "not_found" becomes "not found". Only this local copy
      // changes; JSON output keeps the underscores.
      std::replace(words.begin(), words.end(), '_', ' ');
      out << fmt::format("auth_reason: {}\n", words);
    }
    if (!o.AuthError.empty())
      out << fmt::format("auth_error: {}\n", o.AuthError);
  }
  if (o.Workspace) {
    const WorkspaceOutput& w = *o.Workspace;
    out << fmt::format("workspace: {}\nworkspace_slice: {}\n", w.Root, w.Ref);
    if (!w.BaseCommitID.empty())
      out << fmt::format("base_commit: {}\n", w.BaseCommitID);
    if (!w.CurrentChangesetID.empty()) {
      std::string shown = model::ShortChangesetID(w.CurrentChangesetID);
      // Falls back to the full id when the short form is blank, so the line does not end up
      // without a value.
      if (encoding::TrimSpace(shown).empty()) shown = w.CurrentChangesetID;
      out << fmt::format("current_changeset: {}\n", shown);
    }
  } else {
    out << "workspace: none\n";
  }
  if (!o.ActiveSlice.empty())
    out << fmt::format("active_slice: {} ({})\n", o.ActiveSlice,
                       o.ActiveSliceSource);
  // The callback decides whether there is something to say: an empty notice gives no line. It also
  // needs the accounts, which is why Output carries them.
  if (deps.FormatPendingInvitationsNotice) {
    std::string notice =
        deps.FormatPendingInvitationsNotice(o.PendingInvitations, o.Accounts);
    if (!notice.empty())
      out << fmt::format("pending_invitations: {}\n", notice);
  }
}

std::unique_ptr<command::Command> NewCommand(std::shared_ptr<clibase::App> app,
                                             const clibase::Options& options,
                                             Deps deps) {
  // The builder takes over the callbacks, and the handler keeps a copy of it, so they remain
  // available when the command runs later.
  const clibase::CommandBuilder<Deps> b(std::move(app), options,
                                        std::move(deps));
  auto cmd = b.New("context", "Show resolved CLI context",
                   clibase::NoArgs("vn context [--format text|json] [--json]"));
  cmd->Aliases = {"ctx"};
  // Its declared fields are the schema's defaults-table row.
  cmd->Run = [b](command::Command& c, const std::vector<std::string>&) {
    return Run(b.app(), b.deps(), c.Context(), b.options());
  };
  return cmd;
}

}  // namespace vn::cmd::contextcmd
