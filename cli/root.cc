// The command tree of one run: the root with its twelve global flags and
// pre-run, the five help groups, the top-level commands in their fixed order,
// help with its topics, and completion.
#include <array>

#include "cli/address.h"
#include "cli/buildinfo.h"
#include "cli/changeset_deps.h"
#include "cli/clibase/error.h"
#include "cli/clibase/output.h"
#include "cli/clibase/progress.h"
#include "cli/clibase/text.h"
#include "cli/completions.h"
#include "cli/dial.h"
#include "cli/help.h"
#include "cli/internal/cmd/alias/alias.h"
#include "cli/internal/cmd/auth/auth.h"
#include "cli/internal/cmd/blame/blame.h"
#include "cli/internal/cmd/browse/browse.h"
#include "cli/internal/cmd/cache/cache.h"
#include "cli/internal/cmd/changeset/changeset.h"
#include "cli/internal/cmd/codeintel/codeintel.h"
#include "cli/internal/cmd/configcmd/configcmd.h"
#include "cli/internal/cmd/contextcmd/contextcmd.h"
#include "cli/internal/cmd/doctor/doctor.h"
#include "cli/internal/cmd/feedback/feedback.h"
#include "cli/internal/cmd/history/history.h"
#include "cli/internal/cmd/hooks/hooks.h"
#include "cli/internal/cmd/intent/intent.h"
#include "cli/internal/cmd/policy/policy.h"
#include "cli/internal/cmd/rpc/rpc.h"
#include "cli/internal/cmd/schema/schema.h"
#include "cli/internal/cmd/search/search.h"
#include "cli/internal/cmd/skill/skill.h"
#include "cli/internal/cmd/workspace/workspace.h"
#include "cli/runner.h"
#include "cli/session.h"
#include "cli/stack_deps.h"
#include "cli/update_check.h"
#include "cli/upgrade.h"
#include "cli/version.h"
#include "core/encoding/utf8.h"
#include "platform/fs.h"

namespace vn::cli {

namespace {

using command::Command;

// What the parser and the pre-run write and every command reads.
struct TreeState {
  clibase::Options options;
  std::string raw_json;
  RunPtr run;  // the pre-run may allow plaintext in its invocation
};

constexpr std::string_view kRootExample =
    "  vn auth login\n"
    "  vn shell\n"
    "  vn fs upload ./notes /kestrel/notes --recursive\n"
    "  vn init kestrel/home\n"
    "  vn status\n"
    "  vn create --message \"update notes\"\n"
    "  vn diff\n"
    "  vn submit";

struct GroupRow {
  std::string_view id, title;
};
constexpr std::array<GroupRow, 5> kGroups = {{
    {"quick-fs", "Quick File Ops (Home Slice):"},
    {"workspace", "Workspaces & History:"},
    {"changesets", "Changesets & Stacking:"},
    {"admin", "Accounts, Slices & Automations:"},
    {"utility", "Configuration & Diagnostics:"},
}};

// One slot of the top-level tree. A constructor gives zero or more commands;
// a family whose package does not exist yet has none and adds nothing.
struct Slot {
  std::string_view words;  // the command words of the slot, for reading
  std::string_view group;
  std::function<std::vector<std::unique_ptr<Command>>(const CommandEnv&)> make;
};

std::function<std::vector<std::unique_ptr<Command>>(const CommandEnv&)> One(
    CommandConstructor c) {
  if (!c) return nullptr;
  return [c](const CommandEnv& env) {
    std::vector<std::unique_ptr<Command>> out;
    if (auto cmd = c(env)) out.push_back(std::move(cmd));
    return out;
  };
}

// What the auth family needs of the runner: each field calls the one
// implementation that the App offers.
cmd::auth::Deps AuthDeps(const CommandEnv& env) {
  std::shared_ptr<clibase::App> app = env.app;
  cmd::auth::Deps d;
  d.DefaultServerAddr = [app] { return app->DefaultServerAddr(); };
  d.AuthContext = [app](const Context& ctx, const workspace::UserConfig& cfg) {
    return app->AuthContext(ctx, cfg);
  };
  d.WithConfigSession = [app](const Context& ctx,
                              const workspace::UserConfig& cfg,
                              const clibase::SessionFunc& fn) {
    return app->WithConfigSession(ctx, cfg, fn);
  };
  d.ReadEnvUserConfig = [app]() -> Result<cmd::auth::EnvCredential> {
    VN_TRY(env, app->Workspace().ReadEnvUserConfig());
    return cmd::auth::EnvCredential{env.config, env.in_force};
  };
  d.AuthRecoveryHint = [app] { return app->AuthRecoveryHint(); };
  d.OpenBrowserURL = [app](std::string_view url) {
    return app->OpenBrowserURL(url);
  };
  d.InstallSkill =
      [app](const Context& ctx, std::string_view target, bool project,
            std::string_view web_url) -> Result<std::vector<std::string>> {
    // A blank address is the run's default one.
    const std::string base = encoding::TrimSpace(web_url).empty()
                                 ? app->DefaultWebURL()
                                 : std::string(web_url);
    VN_TRY(res, cmd::skill::Install(ctx, app->HomeDir(), app->Cwd(), target,
                                    project, base));
    return std::move(res.installed);
  };
  RunPtr run = env.run;
  d.InitWorkspace = [run](const Context& ctx, const std::string& dir,
                          const clibase::Options& opts,
                          std::string_view slice) -> Status {
    std::string abs = dir;
    if (!abs.starts_with("/")) abs = platform::Join(run->inv().dir, dir);
    cmd::workspacecmd::BoundRun bound = WorkspaceDeps(run).WithDir(abs);
    return cmd::workspacecmd::RunInit(*bound.first, ctx, slice, "", bound.second,
                                   opts);
  };
  return d;
}

// What the hooks family needs of the runner: the object cache, the
// bearer-token attachment, the base snapshot hooks are read from and the
// paths the working tree changed.
cmd::hooks::Deps HooksDeps(const CommandEnv& env) {
  return LocalHooksDeps(env.run);
}

cmd::doctor::Deps DoctorDeps(const CommandEnv& env) {
  std::shared_ptr<clibase::App> app = env.app;
  cmd::doctor::Deps d;
  d.DefaultServerAddr = [app] { return app->DefaultServerAddr(); };
  d.ResolveDialTarget = [app](std::string_view addr) {
    return app->ParseDialTarget(addr, false);
  };
  d.AuthContext = [app](const Context& ctx, const workspace::UserConfig& cfg) {
    return app->AuthContext(ctx, cfg);
  };
  RunPtr run = env.run;
  d.ObjectCacheRoot = [run] { return ObjectCacheRoot(run); };
  d.ServerHTTPBaseURL = cmd::doctor::DefaultServerHTTPBaseURL;
  d.Insecure = env.run->inv().insecure;
  return d;
}

// How long `vn upgrade` waits for the skill document.
constexpr auto kUpgradeSkillLimit = std::chrono::seconds(10);

std::unique_ptr<Command> UpgradeCommand(const CommandEnv& env) {
  UpgradeDeps deps;
  deps.ReleasePublicKey = std::string(BuildReleasePublicKey());
  std::string home = env.run->inv().home;
  std::shared_ptr<clibase::App> app = env.app;
  deps.RefreshSkills = [home, app](const Context& ctx) {
    cmd::skill::RefreshResult r = cmd::skill::RefreshAndRecord(
        home, ctx, app->DefaultWebURL(), kUpgradeSkillLimit);
    for (const std::string& p : r.kept) {
      app->Stderr() << cmd::skill::KeptNotice(p) << "\n";
    }
    return r.rewritten;
  };
  return NewUpgradeCommand(env.app, env.options, std::move(deps));
}

std::unique_ptr<Command> VersionCommand(const CommandEnv& env) {
  VersionDeps deps;
  deps.Info = [] {
    return VersionInfo(BuildVersion(), BuildCommit(), BuildTime());
  };
  deps.LatestKnownRelease = [inv = env.run->invocation()](const Context& ctx) {
    return latestKnownRelease(*inv, ctx);
  };
  deps.UpgradeHint = UpgradeHint;
  return NewVersionCommand(env.app, env.options, std::move(deps));
}

// vn context shows sign-in's own probe and notice.
cmd::contextcmd::Deps ContextDeps(const CommandEnv& env) {
  cmd::contextcmd::Deps d;
  d.ProbeAuthStatus = [env](const Context& ctx,
                            cmd::contextcmd::AuthStatus* out) -> Status {
    cmd::auth::StatusOutput s;
    Status st = cmd::auth::ProbeAuthStatus(ctx, *env.app, AuthDeps(env), &s);
    out->SignedIn = s.signed_in;
    out->ServerAddr = s.server_addr;
    out->SubjectID = s.subject_id;
    out->Accounts = s.accounts;
    out->Reason = s.reason;
    for (const auto& i : s.pending_invitations)
      out->PendingInvitations.push_back({i.account, i.role, i.username});
    return st;
  };
  d.FormatPendingInvitationsNotice =
      [](const std::vector<cmd::contextcmd::InvitationOutput>& invitations,
         const std::vector<std::string>& accounts) {
        std::vector<cmd::auth::InvitationOutput> in;
        for (const auto& i : invitations)
          in.push_back({i.Account, i.Role, i.Username});
        return cmd::auth::FormatPendingInvitationsNotice(in, accounts);
      };
  return d;
}

// What the history commands need of the runner and of the workspace and
// changeset families.
cmd::history::Deps HistoryDeps(const CommandEnv& env) {
  std::shared_ptr<clibase::App> app = env.app;
  RunPtr run = env.run;
  cmd::history::Deps d;
  d.AuthContext = [app](const Context& ctx, const workspace::UserConfig& cfg) {
    return app->AuthContext(ctx, cfg);
  };
  d.DialServerLazy = [run](const Context& ctx, std::string_view addr) {
    return DialServerLazy(run->inv(), ctx, addr);
  };
  d.ObjectCache = [run]() { return ObjectCacheOf(run); };
  d.WorkspaceInputToGlobalPath = [](const workspace::Config& cfg,
                                    std::string_view input) {
    return worktree::InputToGlobalPath(input, cfg);
  };
  d.LoadLocalState = [run]() -> Result<workspace::LocalState> {
    auto st = run->store().LoadLocalState();
    if (!st) return Fail(workspace::TranslateWorkspaceError(st.error()));
    return st;
  };
  d.LoadWorkspaceEdits =
      [app, run](const Context& ctx, std::shared_ptr<rpc::Channel> conn,
                 const workspace::UserConfig& user, const workspace::Config& ws,
                 const workspace::State& st) -> Result<cmd::history::LocalEdits> {
    VN_TRY(loaded, cmd::workspacecmd::LoadWorkspaceEdits(
                       *app, ctx, std::move(conn), WorkspaceDeps(run), user, ws,
                       st));
    cmd::history::LocalEdits out;
    out.Base.commit_id = std::move(loaded.BaseCommit);
    out.Base.files = std::move(loaded.BaseFiles);
    out.Edits = std::move(loaded.Edits);
    out.Current = std::move(loaded.Files);
    return out;
  };
  d.ReadWorkingFile = [](const worktree::WorkingFile& f,
                         cache::ObjectCache* c) {
    return worktree::ReadWorkingFile(c, f);
  };
  d.ShowChangeset = [env](const Context& ctx, const clibase::Options& opts,
                          std::string_view ref,
                          const cmd::history::CommitShowOptions& so) {
    cmd::changeset::CommitShowOptions show{so.Full, so.NameOnly, so.Stat,
                                           so.Patch, so.DiffContext};
    return cmd::changeset::RunShowChangeset(*env.app, ctx, ref,
                                            ChangesetDeps(env), opts, show);
  };
  d.DiffChangeset = [env](const Context& ctx, const clibase::Options& opts,
                          std::string_view ref, std::string_view patchset,
                          std::string_view from, std::string_view to,
                          const std::vector<std::string>& paths, bool name_only,
                          bool stat, clibase::DiffContext dc) {
    return cmd::changeset::RunChangesetDiff(*env.app, ctx, ref, patchset,
                                            ChangesetDeps(env), opts, from, to,
                                            paths, name_only, stat, dc);
  };
  return d;
}

std::vector<std::unique_ptr<Command>> HistoryCommands(const CommandEnv& e) {
  return cmd::history::NewCommands(e.app, e.options, HistoryDeps(e));
}

std::vector<Slot> TopLevelSlots() {
  return {
      {"fs", "quick-fs", nullptr},
      {"shell", "quick-fs", nullptr},
      {"browse", "quick-fs", One([](const CommandEnv& e) {
         cmd::browse::Deps d;
         std::shared_ptr<clibase::App> app = e.app;
         d.AuthContext = [app](const Context& ctx,
                               const workspace::UserConfig& cfg) {
           return app->AuthContext(ctx, cfg);
         };
         return cmd::browse::NewCommand(e.app, e.options, std::move(d));
       })},
      {"import", "quick-fs", nullptr},
      {"migrate", "quick-fs", nullptr},
      {"init workspace sync", "workspace",
       [](const CommandEnv& e) {
         return cmd::workspacecmd::NewCommands(e.app, e.options,
                                            WorkspaceDeps(e.run));
       }},
      {"mount unmount fetch restore mountd checkpoint rewind fork cache",
       "workspace", nullptr},
      {"status", "workspace", One([](const CommandEnv& e) {
         return cmd::workspacecmd::NewStatusCommand(e.app, e.options,
                                                 WorkspaceDeps(e.run));
       })},
      {"context", "workspace", One([](const CommandEnv& e) {
         return cmd::contextcmd::NewCommand(e.app, e.options, ContextDeps(e));
       })},
      {"log show diff", "workspace", HistoryCommands},
      {"ci", "workspace", nullptr},
      {"blame", "workspace", One([](const CommandEnv& e) {
         return cmd::blame::NewCommand(e.app, e.options);
       })},
      {"search", "workspace", One([](const CommandEnv& e) {
         return cmd::search::NewCommand(e.app, e.options);
       })},
      {"codeintel", "workspace", One([](const CommandEnv& e) {
         return cmd::codeintel::NewCommand(e.app, e.options);
       })},
      {"hooks", "workspace", One([](const CommandEnv& e) {
         return cmd::hooks::NewCommand(e.app, e.options, HooksDeps(e));
       })},
      {"create modify submit", "changesets",
       [](const CommandEnv& e) {
         return cmd::changeset::NewTopLevelCommands(e.app, e.options,
                                                    ChangesetDeps(e));
       }},
      {"stack deps update-dependents switch up down top bottom move reorder "
       "insert detach",
       "changesets",
       [](const CommandEnv& e) {
         return cmd::stack::NewCommands(e.app, e.options, StackDeps(e.run));
       }},
      {"cs", "changesets", One([](const CommandEnv& e) {
         return cmd::changeset::NewCSCommand(e.app, e.options,
                                             ChangesetDeps(e));
       })},
      {"intent", "changesets", One([](const CommandEnv& e) {
         return cmd::intent::NewCommand(e.app, e.options);
       })},
      {"tag", "changesets", nullptr},
      {"auth", "admin", One([](const CommandEnv& e) {
         return cmd::auth::NewAuthCommand(e.app, e.options, AuthDeps(e));
       })},
      {"onboard", "admin", One([](const CommandEnv& e) {
         return cmd::auth::NewOnboardCommand(e.app, e.options, AuthDeps(e));
       })},
      {"account", "admin", nullptr},
      {"group", "admin", nullptr},
      {"claims", "admin", nullptr},
      {"slice", "admin", nullptr},
      {"policy", "admin", One([](const CommandEnv& e) {
         return cmd::policy::NewCommand(e.app, e.options);
       })},
      {"secret", "admin", nullptr},
      {"auto", "admin", nullptr},
      {"runner", "admin", nullptr},
      {"agent", "admin", nullptr},
      {"mcp", "admin", nullptr},
      {"config", "utility", One([](const CommandEnv& e) {
         return cmd::configcmd::NewCommand(e.app, e.options);
       })},
      {"alias", "utility", One([](const CommandEnv& e) {
         return cmd::alias::NewCommand(e.app, e.options);
       })},
      {"validate", "utility", One([](const CommandEnv& e) {
         return cmd::doctor::NewValidateCommand(e.app, e.options,
                                                DoctorDeps(e));
       })},
      {"doctor", "utility", One([](const CommandEnv& e) {
         return cmd::doctor::NewDoctorCommand(e.app, e.options, DoctorDeps(e));
       })},
      {"schema", "utility", One([](const CommandEnv& e) {
         cmd::schema::Deps d;
         // The tree holds this function, so it must not own the run.
         std::weak_ptr<RunState> run = e.run;
         d.BuildRoot = [run]() -> std::unique_ptr<Command> {
           auto r = run.lock();
           return r ? NewRootCommand(r) : nullptr;
         };
         for (const HelpTopic& t : HelpTopics())
           d.HelpTopics.push_back({std::string(t.Name), std::string(t.Summary)});
         return cmd::schema::NewCommand(e.app, e.options, std::move(d));
       })},
      {"rpc", "utility", One([](const CommandEnv& e) {
         cmd::rpc::Deps d;
         std::shared_ptr<clibase::App> app = e.app;
         d.AuthContext = [app](const Context& ctx,
                               const workspace::UserConfig& cfg) {
           return app->AuthContext(ctx, cfg);
         };
         return cmd::rpc::NewCommand(e.app, e.options, std::move(d));
       })},
      {"skill", "utility", One([](const CommandEnv& e) {
         return cmd::skill::NewCommand(e.app, e.options);
       })},
      {"feedback", "utility", One([](const CommandEnv& e) {
         return cmd::feedback::NewCommand(e.app, e.options);
       })},
      {"upgrade", "utility", One(UpgradeCommand)},
      {"version", "utility", One(VersionCommand)},
  };
}

Status PreRun(TreeState& t, Command& cmd) {
  clibase::Options& o = t.options;
  if (o.insecure) t.run->AllowInsecure();
  if (t.run->inv().insecure) {
    cmd.SetContext(WithInsecureMarker(cmd.Context()));
  }
  if (cmd.Root().PersistentFlags().Changed("json")) {
    o.format = "json";
    VN_TRY(fields, clibase::ParseJSONFields(t.raw_json));
    o.json_fields = std::move(fields);
  }
  if (o.format != "text" && o.format != "json" && o.format != "medium") {
    return Fail(clibase::UserError(
        "invalid_format", "invalid output format " + o.format,
        "Use --format text, --format json, --format medium where supported, "
        "or --json."));
  }
  if (!o.jq.empty() && !o.template_text.empty()) {
    return Fail(clibase::UserError(
        "invalid_format", "cannot use --jq and --template together",
        "Use --jq to filter JSON or --template to format output."));
  }
  if (!o.quiet && !o.JSONOutput()) {
    std::ostream& err = t.run->inv().Err();
    bool tty =
        clibase::IsTerminal(err) && t.run->inv().Getenv("TERM") != "dumb";
    cmd.SetContext(clibase::WithProgress(cmd.Context(), err, tty));
  }
  return Ok();
}

void DeclareGlobalFlags(Command& root, TreeState& t) {
  command::FlagSet& f = root.PersistentFlags();
  clibase::Options& o = t.options;
  f.String(&o.format, "format", "text",
           "output format: text, json, or command-specific formats such as "
           "medium");
  f.String(&t.raw_json, "json", "",
           "emit JSON output; optionally select comma-separated fields with "
           "--json=field,field")
      .NoOptDefVal = "*";
  f.String(&o.jq, "jq", "", "filter structured output with a jq expression");
  f.String(&o.template_text, "template", "",
           "format structured output with a Go template");
  f.Bool(&o.quiet, "quiet", false, "suppress non-essential text output");
  f.Bool(&o.non_interactive, "non-interactive", false,
         "fail instead of prompting for input");
  f.Bool(&o.no_color, "no-color", false, "disable colorized output");
  f.Bool(&o.verbose, "verbose", false, "emit additional diagnostic output");
  f.Bool(&o.debug, "debug", false, "emit debug diagnostics");
  f.Bool(&o.trace, "trace", false, "emit trace diagnostics");
  f.Bool(&o.insecure, "insecure", false,
         "allow plaintext connections to non-loopback servers");
  f.String(nullptr, "directory", "",
           "run as if vn was started in this directory (like git -C); "
           "repeatable, each relative to the last")
      .Shorthand = "C";
}

}  // namespace

std::unique_ptr<Command> NewRootCommand(const RunPtr& run) {
  auto state = std::make_shared<TreeState>();
  state->run = run;

  auto root = std::make_unique<Command>("vn", "Vornwell native CLI");
  root->Example = std::string(kRootExample);
  root->SilenceErrors = true;
  root->SilenceUsage = true;
  root->Run = [](Command& cmd, const std::vector<std::string>&) -> Status {
    VN_CHECK_OK(cmd.Help());
    return Fail(
        clibase::UserError("missing_command", "missing command",
                           "Run vn --help to list available commands."));
  };
  root->PersistentPreRun = [state](Command& cmd,
                                   const std::vector<std::string>&) {
    return PreRun(*state, cmd);
  };
  DeclareGlobalFlags(*root, *state);

  root->SetHelpCommand(NewHelpCommand(root.get()));
  for (const GroupRow& g : kGroups) {
    root->AddGroup({std::string(g.id), std::string(g.title)});
  }

  CommandEnv env{NewRunnerApp(run), &state->options, run};
  for (const Slot& slot : TopLevelSlots()) {
    if (!slot.make) continue;
    for (auto& cmd : slot.make(env)) {
      cmd->GroupID = std::string(slot.group);
      root->AddCommand(std::move(cmd));
    }
  }

  root->InitDefaultHelpCmd();
  root->InitDefaultCompletionCmd();
  for (Command* c : root->Commands()) {
    if (c->Name() != "completion") continue;
    c->Annotations[std::string(clibase::kSchemaCollapsed)] = "true";
    c->Annotations[std::string(clibase::kSchemaUse)] = "vn completion <shell>";
    c->Annotations[std::string(clibase::kSchemaSummary)] =
        "print a shell completion script (bash, zsh, fish, powershell); "
        "changeset and slice arguments complete from the server";
  }
  attachCompletions(*root, run);
  return root;
}

}  // namespace vn::cli
