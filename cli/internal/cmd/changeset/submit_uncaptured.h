// What a submit of the workspace's current changeset leaves behind: the
// paths whose files differ from what lands, named on standard error before
// the submit goes out and carried in its JSON answer, and the parents a
// submit of a tree's changeset lands with it.
#ifndef VN_CLI_INTERNAL_CMD_CHANGESET_SUBMIT_UNCAPTURED_H_
#define VN_CLI_INTERNAL_CMD_CHANGESET_SUBMIT_UNCAPTURED_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/clibase/app.h"
#include "cli/clibase/options.h"
#include "cli/internal/cmd/changeset/deps.h"
#include "core/base/context.h"
#include "core/base/error.h"
#include "proto/core/v1/changeset.pb.h"
#include "rpc/conn.h"

namespace vn::cmd::changeset {

// "patchset_out_of_date" when the workspace's open changeset has a newer
// patchset than the one the checkout holds (made elsewhere): a submit would
// land a text the user has not seen, and a modify advised for the checkout's
// files would upload the older text over it; a sync brings it in first.
Status RefuseNewerPatchsetOfOpen(const v1::Changeset& cs,
                                 const workspace::State& state);

// The workspace's paths, sorted, where its files differ from what a submit
// of its current changeset lands: the base with the changeset's patchset
// applied, or in a dependency tree the patchsets from the root down to the
// changeset (the tree as read, else read here). None when the tree's
// patchsets no longer stand on the workspace's base (what lands cannot be
// told then). Those of them that what lands changes too, whose edits are
// partly in it, go to *partly as well.
Result<std::vector<std::string>> UncapturedPaths(
    clibase::App& app, const Context& ctx, std::shared_ptr<rpc::Conn> conn,
    const Deps& deps, const UserConfig& user, const workspace::Config& ws,
    const workspace::State& state, const v1::Patchset* patchset,
    const v1::ChangesetStack* tree = nullptr,
    std::vector<std::string>* partly = nullptr);

// The warning that the paths do not land with the changeset (label), those
// partly in it named apart, and how to include them, on standard error;
// nothing for no paths or under structured output, which carries them
// instead.
void WarnUncaptured(clibase::App& app, const clibase::Options& opts,
                    std::string_view label,
                    const std::vector<std::string>& paths,
                    const std::vector<std::string>& partly = {});

// Before a submit along the active path: the parents it lands first, and
// the workspace's paths that do not land with it, which are given back for
// the JSON answer.
Result<std::vector<std::string>> WarnBeforePathSubmit(
    clibase::App& app, const Context& ctx, std::shared_ptr<rpc::Conn> conn,
    const Deps& deps, const clibase::Options& opts, const UserConfig& user,
    const workspace::State& state);

// Before a submit of the workspace's whole tree or a subtree of it: the
// workspace's paths that land with no changeset of the tree, named and given
// back for the JSON answer.
Result<std::vector<std::string>> WarnBeforeTreeSubmit(
    clibase::App& app, const Context& ctx, std::shared_ptr<rpc::Conn> conn,
    const Deps& deps, const clibase::Options& opts, const UserConfig& user,
    const workspace::State& state);

}  // namespace vn::cmd::changeset

#endif  // VN_CLI_INTERNAL_CMD_CHANGESET_SUBMIT_UNCAPTURED_H_
