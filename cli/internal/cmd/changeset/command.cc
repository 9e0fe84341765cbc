// The changeset command tree: the `cs` group (alias `changeset`) with its
// subcommands and the top-level `create`, `modify` and `submit`.
#include <fmt/format.h>

#include "cli/clibase/args.h"
#include "cli/clibase/error.h"
#include "cli/clibase/output.h"
#include "cli/internal/cmd/changeset/changeset.h"
#include "cli/internal/cmd/changeset/submit.h"

namespace vn::cmd::changeset {

namespace {

using command::Command;

clibase::Options OptionsOf(const clibase::Options* options) {
  return options != nullptr ? *options : clibase::Options{};
}

std::string FirstArg(const std::vector<std::string>& args) {
  return args.empty() ? std::string() : args[0];
}

// What every constructor of this file needs.
struct Env {
  std::shared_ptr<clibase::App> app;
  const clibase::Options* options;
  Deps deps;
};

std::unique_ptr<Command> NewCmd(std::string use, std::string short_help,
                                clibase::ArgsCheck args) {
  auto c = std::make_unique<Command>(std::move(use), std::move(short_help));
  if (args) clibase::SetArgs(*c, std::move(args));
  return c;
}

// A command whose body runs inside a changeset session for its optional
// argument and needs nothing but the options and the App.
using ShowRun = Status (*)(clibase::App&, const Context&,
                           const clibase::Options&, const Deps&,
                           std::string_view);

std::unique_ptr<Command> SessionCommand(const Env& env, std::string use,
                                        std::string short_help,
                                        std::string usage, ShowRun run) {
  auto c = NewCmd(std::move(use), std::move(short_help),
                  clibase::MaxArgs(1, std::move(usage)));
  c->Run = [env, run](Command& cmd, const std::vector<std::string>& args) {
    return run(*env.app, cmd.Context(), OptionsOf(env.options), env.deps,
               FirstArg(args));
  };
  return c;
}

std::unique_ptr<Command> StatusCommand(const Env& env) {
  auto c = NewCmd("status [changeset]", "Show the current changeset status",
                  clibase::MaxArgs(1,
                                   "vn cs status [changeset] [--watch] "
                                   "[--watch-timeout 5m] [--format text|json] "
                                   "[--json]"));
  struct Flags {
    bool watch = false;
    std::string timeout;
  };
  auto f = std::make_shared<Flags>();
  c->Flags().Bool(&f->watch, "watch", false,
                  "wait until the changeset reaches a terminal submitted state");
  c->Flags().String(&f->timeout, "watch-timeout", "5m",
                    "maximum time to wait for status changes");
  c->Run = [env, f](Command& cmd,
                    const std::vector<std::string>& args) -> Status {
    VN_TRY(timeout,
           clibase::ParsePositiveDurationFlag("watch-timeout", f->timeout));
    return RunChangesetStatus(*env.app, cmd.Context(), OptionsOf(env.options),
                              env.deps, FirstArg(args), f->watch, timeout);
  };
  return c;
}

std::unique_ptr<Command> LinkCommand(const Env& env) {
  auto c = NewCmd("link [changeset]",
                  "Print a changeset's web link, checked to exist (default: "
                  "the workspace's changeset)",
                  clibase::MaxArgs(1, "vn cs link [changeset]"));
  c->Run = [env](Command& cmd, const std::vector<std::string>& args) {
    return RunChangesetLink(*env.app, cmd.Context(), FirstArg(args), env.deps,
                            OptionsOf(env.options));
  };
  return c;
}

std::unique_ptr<Command> DiffCommand(const Env& env) {
  auto c = NewCmd("diff [changeset]", "Show a server-side changeset diff",
                  clibase::MaxArgs(1,
                                   "vn cs diff [changeset] [--patchset n|id] "
                                   "[--from n|id --to n|id]"));
  struct Flags {
    std::string patchset, from, to;
    bool name_only = false, stat = false;
    int unified = clibase::kDefaultDiffContext;
  };
  auto f = std::make_shared<Flags>();
  c->Flags().String(&f->patchset, "patchset", "",
                    "patchset number or id to diff against its base");
  c->Flags().String(&f->from, "from", "", "patchset number or id to diff from");
  c->Flags().String(&f->to, "to", "", "patchset number or id to diff to");
  c->Flags().Bool(&f->name_only, "name-only", false,
                  "show only changed path names");
  c->Flags().Bool(&f->stat, "stat", false,
                  "show a compact changed-path summary");
  c->Flags()
      .Int(&f->unified, std::string(clibase::kDiffContextFlag),
           clibase::kDefaultDiffContext, std::string(clibase::kDiffContextUsage))
      .Shorthand = std::string(clibase::kDiffContextShortFlag);
  clibase::MarkSchemaExcluded(&c->Annotations);
  c->Run = [env, f](Command& cmd, const std::vector<std::string>& args) {
    DiffContext dc = clibase::DiffContextFromFlag(
        cmd.Flags().Changed(clibase::kDiffContextFlag), f->unified);
    return RunChangesetDiff(*env.app, cmd.Context(), FirstArg(args),
                            f->patchset, env.deps, OptionsOf(env.options),
                            f->from, f->to, {}, f->name_only, f->stat, dc);
  };
  return c;
}

std::unique_ptr<Command> ApproveCommand(const Env& env) {
  auto c = NewCmd("approve <changeset>",
                  "Approve the current patchset of a changeset",
                  clibase::ExactArgs(1, "vn cs approve <changeset>"));
  c->Run = [env](Command& cmd, const std::vector<std::string>& args) {
    return RunChangesetApprove(*env.app, cmd.Context(), OptionsOf(env.options),
                               env.deps, args[0]);
  };
  return c;
}

std::unique_ptr<Command> CheckCommand(const Env& env) {
  auto c = NewCmd("check <changeset> <check-name>",
                  "Report a changeset check result",
                  clibase::ExactArgs(2,
                                     "vn cs check <changeset> <check-name> "
                                     "--status pass|fail [--override] "
                                     "[--reason <text>]"));
  struct Flags {
    std::string status, reason;
    bool override_check = false;
  };
  auto f = std::make_shared<Flags>();
  c->Flags().String(&f->status, "status", "", "check status: pass or fail");
  c->Flags().Bool(&f->override_check, "override", false,
                  "account-admin override for a CI- or automation-gated "
                  "required check on the current patchset");
  c->Flags().String(&f->reason, "reason", "",
                    "optional audit reason recorded with --override");
  c->Run = [env, f](Command& cmd, const std::vector<std::string>& args) {
    Deps d = env.deps;
    d.CheckAdminOverride = f->override_check;
    d.CheckOverrideReason = f->reason;
    return RunChangesetCheck(*env.app, cmd.Context(), args[0], args[1], d,
                             OptionsOf(env.options), f->status);
  };
  return c;
}

std::unique_ptr<Command> AbandonCommand(const Env& env) {
  auto c = NewCmd("abandon [changeset]", "Abandon a changeset",
                  clibase::MaxArgs(1, "vn cs abandon [changeset]"));
  auto reason = std::make_shared<std::string>();
  c->Flags().String(reason.get(), "reason", "", "abandon reason");
  c->Run = [env, reason](Command& cmd, const std::vector<std::string>& args) {
    return RunChangesetAbandon(*env.app, cmd.Context(), OptionsOf(env.options),
                               env.deps, FirstArg(args), *reason);
  };
  return c;
}

std::unique_ptr<Command> ListCommand(const Env& env) {
  auto c = NewCmd("list", "List changesets for a slice",
                  clibase::NoArgs(
                      "vn cs list [--slice slice|account:slice] "
                      "[--status status]"));
  struct Flags {
    std::string slice, status;
    int limit = 20;
  };
  auto f = std::make_shared<Flags>();
  c->Flags().String(&f->slice, "slice", "",
                    "authoring slice, defaults to current workspace slice");
  c->Flags().String(&f->status, "status", "", "status filter");
  c->Flags().Int(&f->limit, "limit", 20, "maximum changesets to list")
      .Shorthand = "n";
  c->Run = [env, f](Command& cmd, const std::vector<std::string>&) {
    return RunChangesetList(*env.app, cmd.Context(), f->slice, f->status,
                            f->limit, env.deps, OptionsOf(env.options));
  };
  return c;
}

}  // namespace

std::unique_ptr<Command> NewCSCommand(std::shared_ptr<clibase::App> app,
                                      const clibase::Options* options,
                                      Deps deps) {
  Env env{std::move(app), options, std::move(deps)};
  auto cs = std::make_unique<Command>(
      "cs",
      "Manage changesets: list, show, status, edit, collaborators, handoff, "
      "link, update, submit");
  cs->Aliases = {"changeset"};
  clibase::MarkSchemaGroup(&cs->Annotations);
  Command* group = cs.get();
  cs->Run = [group](Command&, const std::vector<std::string>&) {
    return clibase::RequireSubcommand("cs", [group] { (void)group->Help(); });
  };

  // Subcommands in their listed order. The places marked "submit commands"
  // take the commands built with the submit, update and wait bodies.
  // edit, attach-conversation, detach-conversation, collaborators, handoff,
  // create, capture: added with their bodies.
  // submit commands: update
  // submit commands: submit
  cs->AddCommand(NewCSSubmitCommand(env.app, env.options, env.deps));
  cs->AddCommand(StatusCommand(env));
  cs->AddCommand(SessionCommand(env, "show [changeset]",
                                "Show changeset details",
                                "vn cs show [changeset]", RunChangesetShow));
  cs->AddCommand(LinkCommand(env));
  cs->AddCommand(SessionCommand(env, "explain [changeset]",
                                "Explain changeset validation inputs",
                                "vn cs explain [changeset]",
                                RunChangesetExplain));
  auto versions = SessionCommand(env, "versions [changeset]",
                                 "List patchsets for a changeset",
                                 "vn cs versions [changeset]",
                                 RunChangesetVersions);
  versions->Aliases = {"patchsets"};
  cs->AddCommand(std::move(versions));
  cs->AddCommand(DiffCommand(env));
  cs->AddCommand(ApproveCommand(env));
  cs->AddCommand(CheckCommand(env));
  cs->AddCommand(AbandonCommand(env));
  cs->AddCommand(ListCommand(env));
  return cs;
}

std::vector<std::unique_ptr<Command>> NewTopLevelCommands(
    std::shared_ptr<clibase::App> app, const clibase::Options* options,
    Deps deps) {
  Env env{std::move(app), options, std::move(deps)};
  std::vector<std::unique_ptr<Command>> out;
  // create: added with its body.
  // submit commands: modify
  // submit commands: submit
  out.push_back(NewSubmitCommand(env.app, env.options, env.deps));
  return out;
}

}  // namespace vn::cmd::changeset
