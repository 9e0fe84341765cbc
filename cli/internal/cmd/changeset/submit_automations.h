// The automation runs that creating or landing a changeset started: looked up
// once and briefly after the step, and printed with the commands that follow
// them. The lookups never fail; any problem gives an empty list.
#ifndef VN_CLI_INTERNAL_CMD_CHANGESET_SUBMIT_AUTOMATIONS_H_
#define VN_CLI_INTERNAL_CMD_CHANGESET_SUBMIT_AUTOMATIONS_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/clibase/app.h"
#include "cli/clibase/fields.h"
#include "cli/internal/cmd/changeset/deps.h"
#include "core/base/context.h"
#include "rpc/conn.h"

namespace vn::cmd::changeset {

struct PostSubmitAutomationOutput {
  std::string run_id;
  std::string automation;
  std::string event;
  std::string status;
  static const clibase::FieldTable<PostSubmitAutomationOutput>& JSONFields();
};

// The changeset's runs whose trimmed event kind is one of event_kinds (every
// run when the list is empty); within 2 s.
std::vector<PostSubmitAutomationOutput> FetchChangesetAutomations(
    clibase::App& app, const Context& ctx, std::shared_ptr<rpc::Conn> conn,
    std::string_view changeset_id, const std::vector<std::string>& event_kinds,
    const Deps& deps, const UserConfig& user);
// The runs a landing started ("push", "changeset.submitted"); asked once
// more after 300 ms when the first answer listed only other runs.
std::vector<PostSubmitAutomationOutput> FetchPostSubmitAutomations(
    clibase::App& app, const Context& ctx, std::shared_ptr<rpc::Conn> conn,
    std::string_view changeset_id, const Deps& deps, const UserConfig& user);
void WritePostSubmitAutomationsHint(
    clibase::App& app, std::string_view display_id,
    const std::vector<PostSubmitAutomationOutput>& runs);
void WriteCreateAutomationsHint(clibase::App& app, const Context& ctx,
                                std::shared_ptr<rpc::Conn> conn,
                                std::string_view changeset_id,
                                std::string_view display_id, const Deps& deps,
                                const UserConfig& user);

}  // namespace vn::cmd::changeset

#endif  // VN_CLI_INTERNAL_CMD_CHANGESET_SUBMIT_AUTOMATIONS_H_
