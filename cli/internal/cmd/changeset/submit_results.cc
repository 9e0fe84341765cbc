/*
 * Turns the response of a multi-changeset submit into what the user reads. WriteSubmitDependencies
 * rewrites the blocked reasons first and then leaves by one of two ways, the JSON record or the
 * text lines, so both show the same wording. The last two functions stand apart from that path and
 * write nothing: one words the error of a failed call, the other compares patchsets.
 */
#include "cli/internal/cmd/changeset/submit_results.h"

#include <fmt/format.h>

#include "contracts/model/model.h"
#include "core/strings/strings.h"
#include "rpc/status.h"

namespace vn::cmd::changeset {

void DisplaySubmitStackResponse(v1::SubmitStackResponse* response) {
  if (response == nullptr) return;
  for (auto& r : *response->mutable_results())
    r.set_blocked_reason(DisplaySubmitBlockedReason(r.blocked_reason()));
}

SubmitDependenciesOutput SubmitDependenciesOutputFromProto(
    const v1::SubmitStackResponse* response) {
  SubmitDependenciesOutput out;
  if (response == nullptr) return out;
  out.dependency_id = response->stack_id();
  out.status = response->status();
  for (const auto& r : response->results()) {
    // The values are matched by position, so their order must follow the members of the record's
    // result type.
    out.results.push_back({r.changeset_id(), r.status(), r.commit_id(),
                           r.pending_publish_id(), r.blocked_reason()});
  }
  return out;
}

void WriteSubmitResultsText(clibase::App& app,
                            const v1::SubmitStackResponse& response) {
  std::ostream& out = app.Stdout();
  for (const auto& r : response.results()) {
    std::string id = model::ShortChangesetID(r.changeset_id());
    // A blank short form falls back to the full id, so that the line still names its changeset.
    if (strings::TrimSpace(id).empty()) id = r.changeset_id();
    if (!r.blocked_reason().empty()) {
      out << fmt::format("blocked {}: {}\n", id, r.blocked_reason());
    } else {
      out << fmt::format("{} {}\n", r.status(), id);
    }
  }
  // One changeset alone has no dependencies to be partly submitted.
  if (response.status() == "partial" && response.results_size() > 1)
    out << "dependencies partially submitted\n";
}

// The response is taken by value: the rewrite stays in this copy, and a caller that passes an
// lvalue keeps the raw reasons, which submit_stack.cc still needs to choose a remedy.
Status WriteSubmitDependencies(clibase::App& app,
                               v1::SubmitStackResponse response,
                               const clibase::Options& opts,
                               const std::vector<std::string>& uncaptured) {
  DisplaySubmitStackResponse(&response);
  if (opts.JSONOutput()) {
    SubmitDependenciesOutput out = SubmitDependenciesOutputFromProto(&response);
    out.uncaptured_paths = uncaptured;
    return clibase::WriteJSONOutput(app, opts, out);
  }
  // Only the text obeys quiet; the JSON branch above has already returned.
  if (!opts.quiet) WriteSubmitResultsText(app, response);
  return Ok();
}

std::string CLISubmitBlockReason(const std::optional<Error>& err) {
  if (!err) return "";
  const rpc::StatusDetail* st = rpc::StatusOf(*err);
  if (st == nullptr) return err->Text();
  if (!st->message.empty()) return st->message;
  return rpc::CodeName(st->code);
}

bool LandedByServerMerge(const v1::Changeset* changeset,
                         std::string_view submitted_patchset_id) {
  if (changeset == nullptr || submitted_patchset_id.empty()) return false;
  const v1::Patchset* cur = CurrentPatchset(*changeset);
  // An equal id means that the submitted patchset itself is still the current one.
  if (cur == nullptr || cur->id() == submitted_patchset_id) return false;
  return cur->kind() == "submit_merge" || cur->kind() == "submit_regenerate";
}

}  // namespace vn::cmd::changeset
