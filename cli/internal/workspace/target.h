// What a command acts on when the user names it or leaves it out: the
// changeset (the workspace's current one for a blank text) with the local
// state around it, and the slice a session works in (the workspace's for a
// blank text, when the command allows it). One implementation beside the
// local-state store, below both the runner and the command families.
#ifndef VN_CLI_INTERNAL_WORKSPACE_TARGET_H_
#define VN_CLI_INTERNAL_WORKSPACE_TARGET_H_

#include <functional>
#include <string>
#include <string_view>

#include "cli/clibase/app.h"
#include "cli/internal/workspace/metadata.h"
#include "cli/internal/workspace/store.h"
#include "core/base/context.h"
#include "core/base/error.h"
#include "proto/core/v1/common.pb.h"

namespace vn::workspace {

// The changeset one command acts on, with the local state it was resolved
// from.
struct ChangesetTarget {
  UserConfig Config;
  workspace::Config Workspace;  // empty outside a workspace
  workspace::State State;       // empty outside a workspace or without a file
  bool HasWorkspace = false;
  // The trimmed argument as typed (never completed locally), or the
  // workspace's current changeset id.
  std::string ChangesetID;
  bool UsingWorkspaceCurrent = false;
};

// How a slice session finds its slice; blank texts take the defaults of
// WorkspaceSliceRef.
struct SliceResolveOptions {
  bool FallbackToWorkspace = false;
  std::string MissingCode, MissingMessage, MissingHint;
};

// The changeset the text names (the workspace's current one when it is
// blank) with the local state around it; given, the configuration is used
// instead of the signed-in one.
Result<ChangesetTarget> ResolveChangesetTarget(const Store& store,
                                               const UserConfig* given,
                                               std::string_view changeset);
// The slice of the workspace holding the store's directory; outside one (or
// with an incomplete binding) the options' missing-slice error,
// "slice_required" by default.
Result<::vornwell::core::v1::SliceRef> WorkspaceSliceRef(
    const Store& store, const SliceResolveOptions& opts);

// A session for the changeset target of the text, opened with the target's
// configuration.
Status WithChangesetSession(
    clibase::App& app, const Context& ctx, std::string_view changeset,
    const std::function<Status(clibase::Session&, const ChangesetTarget&)>& fn);
// A session with its slice resolved: a blank text gives the workspace's slice
// when the options allow it (resolved before the session opens), any other
// text the session's rules.
Status WithSliceSession(
    clibase::App& app, const Context& ctx, std::string_view slice,
    const SliceResolveOptions& opts,
    const std::function<Status(clibase::Session&,
                               const ::vornwell::core::v1::SliceRef&)>& fn);

}  // namespace vn::workspace

#endif  // VN_CLI_INTERNAL_WORKSPACE_TARGET_H_
