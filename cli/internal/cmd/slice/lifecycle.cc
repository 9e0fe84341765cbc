// `vn slice rename`, `archive` and `unarchive`, and the rename's follow-up in
// the current workspace's binding.
#include <fmt/format.h>

#include "cli/clibase/error.h"
#include "cli/clibase/output.h"
#include "cli/clibase/text.h"
#include "cli/internal/cmd/slice/internal.h"
#include "cli/internal/workspace/metadata.h"
#include "cli/internal/workspace/store.h"
#include "proto/core/v1/slice.vnrpc.h"

namespace vn::cmd::slice {

namespace {

using command::Command;

// Renames, archives and restores slices, and keeps the local workspace in step with a rename.
// NewLifecycleCommands builds the three commands, whose closures call RunRename or RunArchive;
// both work inside a slice session that supplies the resolved reference. A rename goes to the
// server first, is then reported, and last updates the binding of the workspace around the working
// directory. That order matters because the server's change stands even if the local step fails.
// RenameOutput is the JSON form of a rename: the slice's usual fields with the previous reference
// beside them.
struct RenameOutput {
  Output slice;
  std::string previous_ref;
  static const clibase::FieldTable<RenameOutput>& JSONFields() {
    using F = clibase::FieldTable<RenameOutput>;
    static const F table{
        F::Embed(&RenameOutput::slice),
        F::Always("previous_ref", &RenameOutput::previous_ref)};
    return table;
  }
};

// Points the binding of the workspace holding the working directory at the
// slice's new name, when it names the slice by its old one. Outside a
// workspace, or in one of another slice, nothing is done; a binding that
// cannot be read or written is a failure, since the workspace would go on
// naming the old slice.
Status FollowRenamedWorkspace(clibase::App& app, const v1::SliceRef& old_ref,
                              const v1::SliceRef* new_ref) {
  // A reply without a usable new name leaves the binding alone, as writing an empty slice name
  // would detach the workspace from its slice.
  if (new_ref == nullptr || new_ref->slice().empty()) return Ok();
  auto root = workspace::FindRoot(app.Cwd());
  if (!root) return Ok();
  Status s = workspace::UpdateWorkspaceConfigAt(
      *root, [&](workspace::Config& cfg) -> Result<bool> {
        // Both account and slice must match the old reference, since slices of the same name can
        // exist in different accounts. Returning false reports that the config was not changed;
        // true follows an actual edit.
        if (cfg.account != old_ref.account() || cfg.slice != old_ref.slice())
          return false;
        // Only the slice name is replaced; the account was just found equal to the old one and a
        // rename stays within it.
        cfg.slice = new_ref->slice();
        return true;
      });
  // The rename itself has already succeeded, so the message says so and the hint gives the exact
  // manual edit. For a slice renamed from acme:old to acme:new, it says to set "slice" to "new" in
  // the workspace's .vn/slice.json.
  if (!s) {
    clibase::Error e = clibase::UserError(
        "workspace_write_failed",
        fmt::format("renamed slice {} to {}, but the workspace at {} could not "
                    "follow: {}",
                    ColonRef(old_ref), ColonRef(*new_ref), *root,
                    s.error().Text()),
        fmt::format("Set \"slice\" to \"{}\" in {}/.vn/slice.json.",
                    new_ref->slice(), *root));
    // The underlying error is kept as the cause, so callers can still inspect it behind the
    // user-facing message.
    e.cause = s.error();
    return Fail(e);
  }
  return Ok();
}

Status RunRename(clibase::App& app, const Context& ctx, std::string_view slice,
                 std::string_view new_name, const clibase::Options& opts) {
  return clibase::WithSliceSession(
      app, ctx, slice, false,
      [&](clibase::Session& s, const v1::SliceRef& ref) -> Status {
        // Normalizing comes before the request is built, so an unacceptable name ends the command
        // without a rename call. The server receives the normalized form, which may differ from
        // what was typed.
        VN_TRY(name, clibase::NormalizeSlug(new_name, "new slice name"));
        v1::RenameSliceRequest req;
        *req.mutable_slice() = ref;
        req.set_new_name(name);
        VN_TRY(renamed, s.Slice().RenameSlice(s.Ctx(), req));
        // Points into the reply held by `renamed`, so it is valid only until this lambda returns.
        // It is null when the reply has no reference, a case that FollowRenamedWorkspace accepts.
        const v1::SliceRef* now =
            renamed->has_ref() ? &renamed->ref() : nullptr;
        // The report comes first: the server has renamed the slice whatever
        // happens to the local binding.
        Status report;
        if (opts.JSONOutput()) {
          // The status is stored instead of returned at once. If writing the JSON fails, the
          // workspace binding is still updated before that failure reaches the caller.
          report = clibase::WriteJSONOutput(
              app, opts,
              RenameOutput{ToOutput(renamed.get(), app.EnvLookup()),
                           ColonRef(ref)});
        } else if (!opts.quiet) {
          app.Stdout() << "renamed slice " << ColonRef(ref) << " to "
                       << clibase::SliceRefLabel(now) << "\n"
                       << "the old name " << ColonRef(ref)
                       << " still resolves to it and stays reserved\n";
        }
        // A failure here takes precedence over the stored report status. With JSON output the
        // rename document may thus already be printed when the command ends in
        // workspace_write_failed.
        VN_CHECK_OK(FollowRenamedWorkspace(app, ref, now));
        return report;
      });
}

// Serves both archive and unarchive: the boolean goes into the request and also picks the text
// message.
Status RunArchive(clibase::App& app, const Context& ctx, std::string_view slice,
                  bool archived, const clibase::Options& opts) {
  return clibase::WithSliceSession(
      app, ctx, slice, false,
      [&](clibase::Session& s, const v1::SliceRef& ref) -> Status {
        v1::SetSliceArchivedRequest req;
        *req.mutable_slice() = ref;
        req.set_archived(archived);
        VN_TRY(got, s.Slice().SetSliceArchived(s.Ctx(), req));
        // The label comes from the server's reply, not from the reference that was asked for, and
        // a null pointer stands for a reply that carries none.
        const std::string label =
            clibase::SliceRefLabel(got->has_ref() ? &got->ref() : nullptr);
        if (opts.JSONOutput()) {
          clibase::Json j = clibase::Json::object();
          // The JSON reports the state the server returned, whereas the text below is chosen by
          // the state that was requested.
          j["archived"] = got->archived();
          j["id"] = got->id();
          j["ref"] = label;
          return app.WriteJSONOutput(opts, j);
        }
        if (opts.quiet) return Ok();
        if (archived) {
          app.Stdout() << "archived slice " << label
                       << ": hidden from listings and read-only; vn slice "
                          "unarchive restores it\n";
        } else {
          app.Stdout() << "unarchived slice " << label << "\n";
        }
        return Ok();
      });
}

}  // namespace

// The vector's order is the order in which NewCommand adds the commands to the group. The closures
// copy the builder, so the reference passed in need not outlive this call.
std::vector<CommandPtr> NewLifecycleCommands(const Builder& b) {
  std::vector<CommandPtr> out;
  auto rename =
      b.New("rename <slice|account:slice> <new-name>", "Rename a slice",
            clibase::ExactArgs(
                2, "vn slice rename <slice|account:slice> <new-name>"));
  rename->Long =
      "Rename a slice within its account. Its history, members, settings and "
      "changesets move with it. The old name keeps working: it resolves to "
      "the slice, so Git URLs, Go import paths and existing workspaces do not "
      "break, and it stays reserved so no other slice can take it.";
  rename->Run = [b](Command& c, const std::vector<std::string>& args) {
    return RunRename(b.app(), c.Context(), args[0], args[1], b.options());
  };
  out.push_back(std::move(rename));

  auto archive =
      b.New("archive <slice|account:slice>", "Archive a slice",
            clibase::ExactArgs(1, "vn slice archive <slice|account:slice>"));
  archive->Long =
      "Hide a slice from listings and make it read-only. Its history stays "
      "readable and its name stays reserved. vn slice unarchive restores it; "
      "vn slice list --archived lists archived slices.";
  archive->Run = [b](Command& c, const std::vector<std::string>& args) {
    // The literal is the sole difference from the unarchive closure below, which passes false.
    return RunArchive(b.app(), c.Context(), args[0], true, b.options());
  };
  out.push_back(std::move(archive));

  auto unarchive =
      b.New("unarchive <slice|account:slice>", "Restore an archived slice",
            clibase::ExactArgs(1, "vn slice unarchive <slice|account:slice>"));
  unarchive->Run = [b](Command& c, const std::vector<std::string>& args) {
    return RunArchive(b.app(), c.Context(), args[0], false, b.options());
  };
  out.push_back(std::move(unarchive));
  return out;
}

}  // namespace vn::cmd::slice
