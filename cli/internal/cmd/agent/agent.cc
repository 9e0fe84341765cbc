#include "cli/internal/cmd/agent/agent.h"

#include <fmt/format.h>

#include "cli/clibase/args.h"
#include "cli/clibase/command_builder.h"
#include "cli/clibase/error.h"
#include "cli/clibase/output.h"
#include "cli/clibase/text.h"
#include "cli/clibase/weburl.h"
#include "contracts/model/model.h"
#include "core/strings/strings.h"
#include "proto/core/v1/auth.vnrpc.h"

namespace vn::cmd::agent {

namespace {

namespace v1 = ::vornwell::core::v1;
using command::Command;

constexpr std::string_view kUsage =
    "vn agent create <name> [--slice account/slice] [--role "
    "reader|contributor|writer|admin] [--display-name text]";

struct CreateOptions {
  std::string slice, role, display_name;
};

Status RunCreate(clibase::App& app, const Context& ctx,
                 std::string_view name_arg, const clibase::Options& opts,
                 const CreateOptions& f) {
  const std::string name = strings::Trim(name_arg);
  if (name.empty()) {
    return Fail(clibase::UserError("agent_name_required",
                                   "agent name is required",
                                   "Usage: " + std::string(kUsage)));
  }
  const std::string slice = strings::Trim(f.slice);
  const std::string role_flag = strings::Trim(f.role);
  std::string role;
  if (!slice.empty() || !role_flag.empty()) {
    if (slice.empty()) {
      return Fail(clibase::UserError(
          "slice_required", "--role requires --slice",
          "Pass --slice <account/slice> together with --role."));
    }
    auto r = model::NormalizeDelegatedAgentSliceRole(slice, role_flag);
    if (!r) {
      return Fail(clibase::UserError("invalid_role", r.error().Text(),
                                     "Use reader, contributor, writer, or "
                                     "admin."));
    }
    role = std::move(*r);
  }
  std::unique_ptr<v1::CreateDelegatedAgentResponse> got;
  VN_CHECK_OK(app.WithSession(ctx, [&](clibase::Session& s) -> Status {
    v1::CreateDelegatedAgentRequest req;
    req.set_username(name);
    req.set_display_name(strings::Trim(f.display_name));
    if (!slice.empty()) {
      VN_TRY(ref, s.ResolveSliceRef(slice, false));
      *req.mutable_slice() = ref;
      req.set_role(role);
    }
    VN_TRY(resp, s.Auth().CreateDelegatedAgent(s.Ctx(), req));
    got = std::move(resp);
    return Ok();
  }));
  const clibase::APIKeyOutput key =
      clibase::APIKeyToOutput(got->has_key() ? &got->key() : nullptr);
  const bool with_slice =
      got->has_slice() &&
      !(got->slice().account().empty() && got->slice().slice().empty());
  const std::string slice_label =
      with_slice ? clibase::SliceRefLabel(&got->slice()) : "";
  if (opts.JSONOutput()) {
    clibase::Json j = clibase::Json::object();
    j["account"] = got->account();
    j["agent_subject_id"] = got->agent_subject_id();
    j["key"] = key;
    if (with_slice) j["role"] = got->role();
    j["secret"] = got->secret();
    if (with_slice) j["slice"] = slice_label;
    return app.WriteJSONOutput(opts, j);
  }
  // Everything but the secret goes to standard error, so that standard output
  // carries the secret alone.
  if (!opts.quiet) {
    std::ostream& e = app.Stderr();
    e << fmt::format(
        "created delegated agent {} ({}) with initial API key {}. The secret "
        "is shown once; the server keeps only a hash.\n",
        got->account(), got->agent_subject_id(), key.id);
    if (with_slice)
      e << "Added to " << slice_label << " as " << got->role() << ".\n";
    e << "Use with VN_TOKEN or vn auth use-key.\n";
    e << "Manage keys: vn auth keys list --agent " << got->account() << "\n";
  }
  app.Stdout() << got->secret() << "\n";
  return Ok();
}

}  // namespace

std::unique_ptr<command::Command> NewCommand(std::shared_ptr<clibase::App> app,
                                             const clibase::Options& options) {
  const clibase::CommandBuilder<> b(std::move(app), options);
  auto group =
      b.New("agent", "Create and manage delegated AI coding agent accounts");
  clibase::MarkSchemaGroup(&group->Annotations);
  group->Run = [](Command& cmd, const std::vector<std::string>&) {
    return clibase::RequireSubcommand("agent", [&cmd] { (void)cmd.Help(); });
  };
  auto create =
      b.New("create <name>",
            "Create a delegated agent owned by you and print its API key once");
  create->Long =
      "Create a delegated agent owned and controlled by you, optionally add "
      "it to a\nslice with a role (reader, contributor, writer, or admin; "
      "default contributor),\nand print its initial API key once to stdout "
      "(with everything else on stderr).\nWith --json the output carries "
      "\"secret\".";
  clibase::SetArgs(*create,
                   clibase::ExactArgs(1, std::string(kUsage) + " [--json]"));
  auto f = std::make_shared<CreateOptions>();
  create->Flags().String(&f->slice, "slice", "",
                         "add the new agent to a slice (<account>/<slice>)");
  create->Flags().String(&f->role, "role", "",
                         "role on --slice: reader, contributor (default when "
                         "--slice is set), writer, or admin");
  create->Flags().String(&f->display_name, "display-name", "",
                         "human-readable display name for the agent");
  create->Run = [b, f](Command& cmd, const std::vector<std::string>& args) {
    return RunCreate(b.app(), cmd.Context(), args[0], b.options(), *f);
  };
  group->AddCommand(std::move(create));
  return group;
}

}  // namespace vn::cmd::agent
