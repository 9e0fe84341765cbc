/*
 * Works out which changeset or slice a command acts on, and runs the command's callback in a
 * session for it. An explicit argument wins over the workspace's records, which otherwise supply
 * the changeset and, if the options allow it, the slice. The changeset path also picks the user
 * configuration its session is opened with. Workspace lookups come before the session, so their
 * failures are returned without opening one.
 */
#include "cli/internal/workspace/target.h"

#include <optional>

#include "cli/clibase/error.h"
#include "contracts/model/model.h"
#include "core/strings/strings.h"

namespace vn::workspace {

namespace v1 = ::vornwell::core::v1;

Result<ChangesetTarget> ResolveChangesetTarget(const Store& store,
                                               const UserConfig* given,
                                               std::string_view changeset) {
  const std::string input = strings::Trim(changeset);
  ChangesetTarget t;
  if (!input.empty()) {
    // A configuration from the caller is used as it is, and the stored one is not read at all.
    if (given != nullptr) {
      t.Config = *given;
    } else {
      VN_TRY(cfg, store.ReadUserConfig());
      t.Config = std::move(cfg);
    }
    // With an explicit id the workspace is optional, and being outside one is no error. Once a
    // binding is found, though, an unreadable state fails the call.
    auto ws = store.ReadWorkspaceConfig();
    if (ws) {
      VN_TRY(st, store.ReadWorkspaceState());
      t.Workspace = std::move(*ws);
      t.State = std::move(st);
      t.HasWorkspace = true;
      t.UsingWorkspaceCurrent =
          input == t.State.current_changeset_id ||
          model::SameChangesetSelector(input, t.State.current_changeset_id);
    } else if (!clibase::IsUserErrorCode(ws.error(), "not_in_workspace")) {
      return Fail(ws.error());
    }
    t.ChangesetID = input;
    return t;
  }
  // Without an id the workspace is required, because its state has to supply the current
  // changeset.
  if (given != nullptr) {
    VN_TRY(ws, store.ReadWorkspaceConfig());
    VN_TRY(st, store.ReadWorkspaceState());
    t.Config = *given;
    t.Workspace = std::move(ws);
    t.State = std::move(st);
  } else {
    VN_TRY(local, store.LoadLocalState());
    t.Config = std::move(local.user);
    t.Workspace = std::move(local.workspace);
    t.State = std::move(local.state);
  }
  if (t.State.current_changeset_id.empty()) {
    return Fail(clibase::UserError(
        "no_current_changeset", "no current changeset in workspace",
        "Run vn cs create first or pass a changeset id."));
  }
  t.HasWorkspace = true;
  t.UsingWorkspaceCurrent = true;
  t.ChangesetID = t.State.current_changeset_id;
  return t;
}

// Takes account and slice from the binding. Blank option texts are replaced by the defaults in
// pick.
Result<v1::SliceRef> WorkspaceSliceRef(const Store& store,
                                       const SliceResolveOptions& opts) {
  auto pick = [](const std::string& v, std::string_view def) {
    return strings::Blank(v) ? std::string(def) : v;
  };
  auto missing = [&] {
    return clibase::UserError(
        pick(opts.MissingCode, "slice_required"),
        pick(opts.MissingMessage, "--slice is required outside a workspace"),
        pick(opts.MissingHint, "Pass --slice account/slice."));
  };
  auto ws = store.ReadWorkspaceConfig();
  if (!ws) {
    // A caller that sets its own MissingCode gets that error for any failure to read the binding.
    // Otherwise only "not_in_workspace" counts as missing, and other failures keep their own
    // error.
    if (!strings::Blank(opts.MissingCode) ||
        clibase::IsUserErrorCode(ws.error(), "not_in_workspace")) {
      return Fail(missing());
    }
    return Fail(ws.error());
  }
  // A binding without an account or a slice cannot name one, so it is treated like no workspace.
  if (strings::Blank(ws->account) || strings::Blank(ws->slice)) {
    return Fail(missing());
  }
  v1::SliceRef ref;
  ref.set_account(ws->account);
  ref.set_slice(ws->slice);
  return ref;
}

Status WithChangesetSession(
    clibase::App& app, const Context& ctx, std::string_view changeset,
    const std::function<Status(clibase::Session&, const ChangesetTarget&)>&
        fn) {
  // The target is resolved first because its Config is what the session is opened with.
  VN_TRY(target, ResolveChangesetTarget(app.Workspace(), nullptr, changeset));
  return app.WithConfigSession(
      ctx, target.Config,
      [&](clibase::Session& s) { return fn(s, target); });
}

Status WithSliceSession(
    clibase::App& app, const Context& ctx, std::string_view slice,
    const SliceResolveOptions& opts,
    const std::function<Status(clibase::Session&, const v1::SliceRef&)>& fn) {
  std::optional<v1::SliceRef> ref;
  // The workspace is consulted only for a blank slice with the fallback allowed. In all other
  // cases ref stays empty and the session resolves the argument, blank or not.
  if (strings::Blank(slice) && opts.FallbackToWorkspace) {
    VN_TRY(r, WorkspaceSliceRef(app.Workspace(), opts));
    ref = std::move(r);
  }
  return app.WithSession(ctx, [&](clibase::Session& s) -> Status {
    if (!ref) {
      VN_TRY(r, s.ResolveSliceRef(slice, false));
      ref = std::move(r);
    }
    return fn(s, *ref);
  });
}

}  // namespace vn::workspace
