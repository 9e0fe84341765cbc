// The summary of a multi-changeset submit (the server's submit of a tree and
// the client's submit along the active path alike) as text lines or as the
// `SubmitDependenciesOutput` record, the blocked reason of a failed submit
// call, and the test whether the server landed a changeset by merging it
// itself.
#ifndef VN_CLI_INTERNAL_CMD_CHANGESET_SUBMIT_RESULTS_H_
#define VN_CLI_INTERNAL_CMD_CHANGESET_SUBMIT_RESULTS_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/clibase/app.h"
#include "cli/clibase/options.h"
#include "cli/internal/cmd/changeset/changeset.h"
#include "core/base/error.h"
#include "proto/core/v1/changeset.pb.h"

namespace vn::cmd::changeset {

namespace v1 = ::vornwell::core::v1;

// Every result's blocked reason in its display form, in place.
void DisplaySubmitStackResponse(v1::SubmitStackResponse* response);
SubmitDependenciesOutput SubmitDependenciesOutputFromProto(
    const v1::SubmitStackResponse* response);
// One line per result ("blocked <id>: <reason>" or "<status> <id>"), then
// "dependencies partially submitted" for a partial response.
void WriteSubmitResultsText(clibase::App& app,
                            const v1::SubmitStackResponse& response);
// The response with display reasons, as the record (with the workspace's
// paths that did not land, when given) or as text (nothing under --quiet).
Status WriteSubmitDependencies(
    clibase::App& app, v1::SubmitStackResponse response,
    const clibase::Options& opts,
    const std::vector<std::string>& uncaptured = {});

// What a failed submit call says: the server's message, else the name of its
// status code; a plain error's own text.
std::string CLISubmitBlockReason(const std::optional<Error>& err);

// The server made a new patchset while landing the changeset ("submit_merge"
// or "submit_regenerate" after the submitted one), so the landed contents
// differ from what was submitted.
bool LandedByServerMerge(const v1::Changeset* changeset,
                         std::string_view submitted_patchset_id);

}  // namespace vn::cmd::changeset

#endif  // VN_CLI_INTERNAL_CMD_CHANGESET_SUBMIT_RESULTS_H_
