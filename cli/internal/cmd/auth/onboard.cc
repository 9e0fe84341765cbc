// `vn onboard`: one command, safe to repeat, that gives a coding agent an
// identity (join, reuse or register), optionally installs the skill document,
// checks access to a target slice, optionally initialises a workspace, and
// names the commands to run next.
#include "cli/clibase/args.h"
#include "cli/clibase/output.h"
#include "cli/clibase/weburl.h"
#include "cli/internal/cmd/auth/internal.h"
#include "contracts/usernames/usernames.h"
#include "core/objectid/objectid.h"
#include "core/strings/strings.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "proto/core/v1/auth.vnrpc.h"
#include "proto/core/v1/slice.vnrpc.h"

namespace vn::cmd::auth {

namespace v1 = ::vornwell::core::v1;

// Builds "agent-", up to 16 characters of cleaned host name, a dash and up to six random
// characters, at most 29 before Normalize has the last word. Dots and underscores become dashes,
// other characters outside a-z and 0-9 are dropped, so different hosts may clean to the same text
// and the random part tells them apart.
Result<std::string> GenerateAgentUsername(std::string_view hostname) {
  std::string host;
  for (char c : strings::ToLower(strings::Trim(hostname))) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')) {
      host += c;
    } else if (c == '-' || c == '.' || c == '_') {
      host += '-';
    }
  }
  auto trim_dashes = [](std::string& s, bool front) {
    while (!s.empty() && s.back() == '-') s.pop_back();
    // A host made up of dashes is already emptied by the loop above, and erasing from an empty
    // string does nothing.
    if (front) s.erase(0, s.find_first_not_of('-'));
  };
  trim_dashes(host, true);
  if (host.size() > 16) {
    host.resize(16);
    // The cut can land just after a dash: "build-server-01.example" becomes "build-server-01-" at
    // 16 characters, and without this trim the name would hold a double dash. The front was
    // cleaned before the cut, so only the end needs it.
    trim_dashes(host, false);
  }
  VN_TRY(id, objectid::RandomID("a"));
  // Skips the first two characters of the ID and takes the next six. substr throws if the ID is
  // shorter than two characters.
  const std::string digits = id.substr(2, 6);
  return usernames::Normalize(host.empty() ? "agent-" + digits
                                           : "agent-" + host + "-" + digits);
}

namespace {

// Flag values as typed. RunOnboard trims where it tests for blanks, so a flag of spaces counts as
// not given there.
struct OnboardOptions {
  std::string server, web_url, email, join, username, display_name, slice, role,
      dir;
  bool install_skill = false;
};

// The one result behind both the JSON and the text report. Empty strings mean that a step did not
// run or had nothing to tell, and later steps of RunOnboard branch on slice_access and
// workspace_dir, so their values are more than display text.
struct OnboardOutput {
  std::string status, server_addr, subject_id, account;
  bool already_authenticated = false;
  std::string claim_url, human_handoff_message, requested_slice, requested_role,
      slice_access, workspace_dir;
  std::vector<std::string> skill_installed, next_commands;

  static const clibase::FieldTable<OnboardOutput>& JSONFields() {
    using F = clibase::FieldTable<OnboardOutput>;
    using O = OnboardOutput;
    // Built once, on the first call. A field added to the struct must be listed here too, or the
    // table will not carry it. The first five keys are present even when empty, so a script can
    // read them without testing for them.
    static const F table{
        F::Always("status", &O::status),
        F::Always("server_addr", &O::server_addr),
        F::Always("subject_id", &O::subject_id),
        F::Always("account", &O::account),
        F::Always("already_authenticated", &O::already_authenticated),
        F::OmitEmpty("claim_url", &O::claim_url),
        F::OmitEmpty("human_handoff_message", &O::human_handoff_message),
        F::OmitEmpty("requested_slice", &O::requested_slice),
        F::OmitEmpty("requested_role", &O::requested_role),
        F::OmitEmpty("slice_access", &O::slice_access),
        F::OmitEmpty("workspace_dir", &O::workspace_dir),
        F::OmitEmpty("skill_installed", &O::skill_installed),
        F::OmitEmpty("next_commands", &O::next_commands)};
    return table;
  }
};

// The other fields are filled only when signed_in is true, and account may be empty even then.
struct ExistingAuth {
  std::string server, subject_id, account;
  bool signed_in = false;
};

// Asks the server in the saved configuration, not the one from --server, whether the saved token
// still works. An unreadable configuration, a blank token, a failed dial, a refused call and a
// blank subject all give the same answer, not signed in, and the reason is not passed on.
ExistingAuth CheckExistingAuth(clibase::App& app, const Context& ctx,
                               const Deps& deps) {
  ExistingAuth out;
  auto cfg = app.ReadUserConfig();
  if (!cfg || strings::Trim(cfg->token).empty()) return out;
  auto conn = app.DialServer(ctx, cfg->server_addr);
  if (!conn) return out;
  ConnCloser closer(*conn);
  Result<std::unique_ptr<v1::GetAuthStatusResponse>> st =
      v1::NewAuthServiceClient(*conn)->GetAuthStatus(
          AuthContextOf(app, deps, ctx, *cfg), v1::GetAuthStatusRequest());
  if (!st || strings::Trim((*st)->subject_id()).empty()) return out;
  out.signed_in = true;
  out.server = cfg->server_addr;
  out.subject_id = (*st)->subject_id();
  // accounts(0) needs at least one entry, hence the test. With several accounts the first is
  // reported.
  if (!(*st)->accounts().empty()) out.account = (*st)->accounts(0);
  return out;
}

// Settles the identity first, then the skill, slice access, workspace and next commands, and
// reports last. An error on the way returns at once without a report, and the steps already done
// are not rolled back.
Status RunOnboard(clibase::App& app, const Context& ctx, const Deps& deps,
                  const clibase::Options& opts, const OnboardOptions& o) {
  std::string server = strings::Trim(o.server);
  if (server.empty()) server = DefaultServerAddrOf(app, deps);
  std::string target = strings::Trim(o.slice);
  OnboardOutput out;

  const bool join_flag = !strings::Trim(o.join).empty();
  const bool email_given = !strings::Trim(o.email).empty();
  // The environment token counts only when neither --join nor --email is given, so an explicit
  // --email leads to reuse or registration even with VN_JOIN_TOKEN set.
  const bool env_join = !join_flag && !email_given &&
                        !strings::Trim(app.Getenv("VN_JOIN_TOKEN")).empty();
  // A join token left in the environment after the agent joined would be
  // refused as used on every later run; a working sign-in is reused instead,
  // so the command stays safe to repeat. A token given on the command line is
  // always redeemed.
  std::optional<ExistingAuth> existing;
  if (env_join) {
    existing = CheckExistingAuth(app, ctx, deps);
  }
  // existing holds a value whenever env_join is true, so the env_join test must stay in front of
  // the dereference.
  if (join_flag || (env_join && !existing->signed_in)) {
    VN_TRY(joined, JoinAgentInvite(app, ctx, deps, server, o.join, o.username,
                                   o.display_name));
    out.status = "joined";
    out.server_addr = joined.server_addr;
    out.subject_id = joined.agent_subject_id;
    out.account = joined.account;
    if (!joined.slice.empty()) {
      out.slice_access =
          "granted (" + joined.role + " on " + joined.slice + ")";
      // Without --slice, the slice from the invite becomes the target, so --dir and the suggested
      // commands work on it. An invite for acme/docs then leads to "vn init acme/docs".
      if (target.empty()) target = joined.slice;
    }
  } else {
    // The environment road may have looked already, and its answer is used again rather than
    // asking the server twice.
    if (!existing) existing = CheckExistingAuth(app, ctx, deps);
    if (existing->signed_in) {
      out.status = "already_authenticated";
      out.already_authenticated = true;
      out.server_addr = existing->server;
      out.subject_id = existing->subject_id;
      out.account = existing->account;
    } else {
      // The owner's email is needed only here: joining and reusing a sign-in both do without it.
      if (!email_given) {
        return UserFail(
            "invalid_args",
            "pass --email OWNER_EMAIL to self-register or --join TOKEN to "
            "redeem an invite",
            "Run vn onboard --email owner@example.com --slice account/slice "
            "--json, or vn onboard --join " +
                std::string(kInvitePrefix) + "... --json.");
      }
      std::string username = strings::Trim(o.username);
      if (username.empty()) {
        auto host = platform::Hostname();
        // An unknown host name is no error: it is passed as empty text and gives "agent-" plus the
        // random characters.
        VN_TRY(generated, GenerateAgentUsername(host ? *host : ""));
        username = std::move(generated);
      }
      // Filled by position, so the order must follow the fields of RegisterInput. Most of them are
      // strings, and a swap would still compile.
      RegisterInput in{server,         o.web_url, username, o.email,
                       o.display_name, target,    o.role};
      VN_TRY(reg, RegisterAgent(app, ctx, deps, opts, in));
      out.status = "registered";
      out.server_addr = reg.server_addr;
      out.subject_id = reg.subject_id;
      out.account = reg.account;
      out.claim_url = reg.claim_url;
      out.human_handoff_message = reg.claim_instructions;
      out.requested_slice = reg.requested_slice;
      out.requested_role = reg.requested_role;
    }
  }

  // Runs after whichever identity road was taken, so repeating the command with --install-skill on
  // a signed-in agent still installs the skill.
  if (o.install_skill) {
    if (!deps.InstallSkill) return Fail("skill installer is not configured");
    VN_TRY(paths, deps.InstallSkill(ctx, "auto", false, o.web_url));
    out.skill_installed = std::move(paths);
  }

  // A failed check is recorded as a result and not returned as an error, so the report and the
  // next commands still come out. Whatever the cause of the failure, it reads "pending_access".
  if (!target.empty() && out.slice_access.empty()) {
    Status s = app.WithSession(ctx, [&](clibase::Session& session) -> Status {
      VN_TRY(ref, session.ResolveSliceRef(target, false));
      v1::ResolveSliceRequest req;
      *req.mutable_ref() = ref;
      VN_CHECK_OK(session.Slice().ResolveSlice(session.Ctx(), req));
      return Ok();
    });
    out.slice_access = s ? "accessible" : "pending_access";
  }

  if (!strings::Trim(o.dir).empty() && !target.empty() &&
      out.slice_access != "pending_access") {
    if (!deps.InitWorkspace) {
      return Fail("workspace initializer is not configured");
    }
    VN_CHECK_OK(platform::MkdirAll(o.dir, 0755));
    // The nested init gets a copy with text format, no field selection, filter or template, and
    // quiet set, to keep its output out of this command's report. opts stays unchanged because the
    // final report still needs the caller's format.
    clibase::Options quiet = opts;
    quiet.format = "text";
    quiet.json_fields.clear();
    quiet.jq.clear();
    quiet.template_text.clear();
    quiet.quiet = true;
    VN_CHECK_OK(deps.InitWorkspace(ctx, o.dir, quiet, target));
    // Set only after the init succeeded, since an empty value makes the code below suggest "vn
    // init".
    out.workspace_dir = o.dir;
  }

  // For acme/docs, pending access suggests "vn doctor acme/docs" and then "vn init acme/docs";
  // access without a workspace suggests the init alone; a finished workspace suggests neither.
  // With no target but an account acme, the suggestion is "vn init acme/home".
  if (!target.empty() && out.slice_access == "pending_access") {
    out.next_commands.push_back("vn doctor " + target);
    out.next_commands.push_back("vn init " + target);
  } else if (!target.empty() && out.workspace_dir.empty()) {
    out.next_commands.push_back("vn init " + target);
  } else if (target.empty() && !out.account.empty()) {
    out.next_commands.push_back("vn init " + out.account + "/home");
  }
  if (!o.install_skill) out.next_commands.push_back("vn skill install");

  // Tested before quiet, so --quiet does not suppress a JSON result.
  if (opts.JSONOutput()) return app.WriteJSONOutput(opts, Json(out));
  if (opts.quiet) return Ok();
  std::ostream& w = app.Stdout();
  w << "onboard status: " << out.status << " (account " << out.account
    << ", subject " << out.subject_id << ")\n";
  if (!out.human_handoff_message.empty()) {
    w << "\nTell your owner how to claim this agent:\n"
      << out.human_handoff_message << "\n";
  }
  if (!out.slice_access.empty()) {
    w << "slice access (" << target << "): " << out.slice_access << "\n";
  }
  if (!out.workspace_dir.empty()) {
    w << "initialized workspace in " << out.workspace_dir << "\n";
  }
  for (const auto& p : out.skill_installed) {
    w << "installed vornwell skill to " << p << "\n";
  }
  // Empty when the skill was installed and there is nothing left to initialise, and the heading is
  // then left out too.
  if (!out.next_commands.empty()) {
    w << "\nNext steps:\n";
    for (const auto& c : out.next_commands) w << "  " << c << "\n";
  }
  return Ok();
}

}  // namespace

std::unique_ptr<command::Command> NewOnboardCommand(
    std::shared_ptr<clibase::App> app, const clibase::Options& options,
    Deps deps) {
  // app and deps are moved into the builder, so the code below must reach them through b.
  const Builder b(std::move(app), options, std::move(deps));
  // The flags write into this object through plain pointers, and the Run closure shares ownership,
  // which keeps it alive after this function returns.
  auto o = std::make_shared<OnboardOptions>();
  const std::string prefix(kInvitePrefix);
  auto cmd = b.New(
      "onboard",
      "Idempotent one-shot onboarding for coding agents (register or join, "
      "check access, install skill)");
  cmd->Long =
      "Onboard a coding agent in one idempotent command:\n"
      "  - With --join <" +
      prefix +
      "...>: redeems a human-minted single-use invite token, links\n"
      "    ownership, and grants slice access immediately.\n"
      "  - Otherwise, if already authenticated, reuses the existing agent "
      "identity.\n"
      "  - Otherwise, self-registers with --email (auto-generating a valid "
      "unique\n"
      "    username if --username is omitted) and optionally requests access "
      "to --slice.\n"
      "  - Optionally installs the Vornwell Agent Skill (--install-skill) and "
      "checks\n"
      "    access to --slice (or initializes a workspace in --dir).";
  SetArgs(*cmd,
          clibase::NoArgs("vn onboard [--email OWNER_EMAIL | --join TOKEN] "
                          "[--username NAME] [--slice account/slice] [--role "
                          "writer] [--install-skill] [--dir DIR] [--json]"));
  // Takes the schema from the same type that RunOnboard writes, so the two stay in step.
  clibase::WithSchemaOutput<OnboardOutput>(&cmd->Annotations);
  auto& f = cmd->Flags();
  f.String(&o->server, "server", DefaultServerAddrOf(b.app(), b.deps()),
           "server gRPC address");
  f.String(&o->web_url, "web-url", b.app().DefaultWebURL(), "web app base URL");
  f.String(&o->email, "email", "",
           "email of the human owner (for self-registration)");
  f.String(&o->join, "join", "",
           "single-use human-minted invite token (" + prefix +
               "...) or '-' for stdin");
  f.String(&o->username, "username", "",
           "desired agent username (optional; auto-generated when omitted)");
  f.String(&o->display_name, "display-name", "",
           "human-readable agent display name");
  f.String(&o->slice, "slice", "",
           "target slice (account/slice) to request or check access for");
  f.String(&o->role, "role", "",
           "requested role on --slice (reader, contributor, writer, admin; "
           "default writer)");
  f.Bool(&o->install_skill, "install-skill", false,
         "install the canonical Vornwell SKILL.md into detected agent "
         "directories");
  f.String(&o->dir, "dir", "",
           "optional empty directory to initialize the target slice workspace "
           "into");
  // Captures b and o by value because the closure outlives this call. The options are read when
  // the command runs, not when it is built, so they hold the parsed flags.
  cmd->Run = [b, o](command::Command& c, const std::vector<std::string>&) {
    return RunOnboard(b.app(), c.Context(), b.deps(), b.options(), *o);
  };
  return cmd;
}

}  // namespace vn::cmd::auth
