// The command tree of one run: the root with its twelve global flags and
// pre-run, the five help groups, the top-level slots in their fixed order,
// help with its topics, and completion. A slot names its family's
// constructor and, when the family has a Deps record, the wiring that fills
// it (cli/wiring/); a slot whose family is not built yet adds nothing. The
// families are built when a run first needs them (see AddLazyFamily): the
// root's help lists them from their names and the summaries below, and a run
// of one command builds that command's family alone.
#include <algorithm>
#include <array>
#include <optional>

#include "cli/clibase/error.h"
#include "cli/clibase/output.h"
#include "cli/clibase/progress.h"
#include "cli/clibase/text.h"
#include "cli/completions.h"
#include "cli/dial.h"
#include "cli/help.h"
#include "cli/internal/cmd/account/account.h"
#include "cli/internal/cmd/agent/agent.h"
#include "cli/internal/cmd/alias/alias.h"
#include "cli/internal/cmd/auto/auto.h"
#include "cli/internal/cmd/blame/blame.h"
#include "cli/internal/cmd/claims/claims.h"
#include "cli/internal/cmd/codeintel/codeintel.h"
#include "cli/internal/cmd/configcmd/configcmd.h"
#include "cli/internal/cmd/feedback/feedback.h"
#include "cli/internal/cmd/group/group.h"
#include "cli/internal/cmd/intent/intent.h"
#include "cli/internal/cmd/policy/policy.h"
#include "cli/internal/cmd/search/search.h"
#include "cli/internal/cmd/secret/secret.h"
#include "cli/internal/cmd/skill/skill.h"
#include "cli/internal/cmd/tag/tag.h"
#include "cli/runner.h"
#include "cli/text_input.h"
#include "cli/wiring/auth_deps.h"
#include "cli/wiring/auto_deps.h"
#include "cli/wiring/browse_deps.h"
#include "cli/wiring/cache_deps.h"
#include "cli/wiring/changeset_deps.h"
#include "cli/wiring/command_env.h"
#include "cli/wiring/context_deps.h"
#include "cli/wiring/doctor_deps.h"
#include "cli/wiring/fs_deps.h"
#include "cli/wiring/history_deps.h"
#include "cli/wiring/hooks_deps.h"
#include "cli/wiring/importcmd_deps.h"
#include "cli/wiring/mcp_deps.h"
#include "cli/wiring/mount_deps.h"
#include "cli/wiring/rpc_deps.h"
#include "cli/wiring/runner_deps.h"
#include "cli/wiring/schema_deps.h"
#include "cli/wiring/shell_deps.h"
#include "cli/wiring/slice_deps.h"
#include "cli/wiring/stack_deps.h"
#include "cli/wiring/upgrade_deps.h"
#include "cli/wiring/version_deps.h"
#include "cli/wiring/workspace_deps.h"
#include "cli/workspace_lock.h"

namespace vn::cli {

namespace {

using command::Command;
using Commands = std::vector<std::unique_ptr<Command>>;

// What the parser and the pre-run write and every command reads.
struct TreeState {
  clibase::Options options;
  std::string raw_json;
  RunPtr run;  // the pre-run may allow plaintext in its invocation
  // What the families are built with: the run's App, options and run.
  std::optional<CommandEnv> env;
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

// A constructor's one command or several as the commands of a slot.
Commands AsCommands(std::unique_ptr<Command> c) {
  Commands out;
  if (c) out.push_back(std::move(c));
  return out;
}
Commands AsCommands(Commands c) { return c; }

// The commands of a family's constructor New, called with the run's App and
// the tree's options, and with the family's Deps from its wiring when the
// slot names one.
template <auto New, auto... DepsOf>
Commands Family(const CommandEnv& env) {
  return AsCommands(New(env.app, env.options, DepsOf(env)...));
}

// One slot of the top-level tree: its command words (for reading), its help
// group, and its commands (none while the family is not built).
struct Slot {
  std::string_view words;
  std::string_view group;
  Commands (*make)(const CommandEnv&);
};

namespace auth = cmd::auth;
namespace cs = cmd::changeset;
namespace ws = cmd::workspacecmd;

constexpr Slot kSlots[] = {
    {"fs", "quick-fs", Family<cmd::fs::NewCommand, FsDeps>},
    {"shell", "quick-fs", Family<cmd::shell::NewCommand, ShellDeps>},
    {"browse", "quick-fs", Family<cmd::browse::NewCommand, BrowseDeps>},
    {"import", "quick-fs",
     Family<cmd::importcmd::NewImportCommand, ImportDeps>},
    {"migrate", "quick-fs",
     Family<cmd::importcmd::NewMigrateCommand, ImportDeps>},
    {"init workspace sync", "workspace",
     Family<ws::NewCommands, WorkspaceDeps>},
    {"mount unmount fetch restore mountd checkpoint rewind fork", "workspace",
     Family<cmd::mount::NewCommands, MountDeps>},
    {"cache", "workspace", Family<cmd::cachecmd::NewCommand, CacheDeps>},
    {"status", "workspace", Family<ws::NewStatusCommand, WorkspaceDeps>},
    {"context", "workspace", Family<cmd::contextcmd::NewCommand, ContextDeps>},
    {"log show diff", "workspace",
     Family<cmd::history::NewCommands, HistoryDeps>},
    {"ci", "workspace", Family<cmd::autocmd::NewCICommand, AutoDeps>},
    {"blame", "workspace", Family<cmd::blame::NewCommand>},
    {"search", "workspace", Family<cmd::search::NewCommand>},
    {"codeintel", "workspace", Family<cmd::codeintel::NewCommand>},
    {"hooks", "workspace", Family<cmd::hooks::NewCommand, HooksDeps>},
    {"create modify submit", "changesets",
     Family<cs::NewTopLevelCommands, ChangesetDeps>},
    {"stack deps update-dependents switch up down top bottom move reorder "
     "insert detach",
     "changesets", Family<cmd::stack::NewCommands, StackDeps>},
    {"cs", "changesets", Family<cs::NewCSCommand, ChangesetDeps>},
    {"intent", "changesets", Family<cmd::intent::NewCommand>},
    {"tag", "changesets", Family<cmd::tag::NewCommand>},
    {"auth", "admin", Family<auth::NewAuthCommand, AuthDeps>},
    {"onboard", "admin", Family<auth::NewOnboardCommand, AuthDeps>},
    {"account", "admin", Family<cmd::account::NewCommand>},
    {"group", "admin", Family<cmd::group::NewCommand>},
    {"claims", "admin", Family<cmd::claims::NewCommand>},
    {"slice", "admin", Family<cmd::slice::NewCommand, SliceDeps>},
    {"policy", "admin", Family<cmd::policy::NewCommand>},
    {"secret", "admin", Family<cmd::secret::NewCommand>},
    {"auto", "admin", Family<cmd::autocmd::NewCommand, AutoDeps>},
    {"runner", "admin", Family<cmd::runnercmd::NewCommand, RunnerDeps>},
    {"agent", "admin", Family<cmd::agent::NewCommand>},
    {"mcp", "admin", Family<cmd::mcp::NewCommand, MCPDeps>},
    {"config", "utility", Family<cmd::configcmd::NewCommand>},
    {"alias", "utility", Family<cmd::alias::NewCommand>},
    {"validate", "utility",
     Family<cmd::doctor::NewValidateCommand, DoctorDeps>},
    {"doctor", "utility", Family<cmd::doctor::NewDoctorCommand, DoctorDeps>},
    {"schema", "utility", Family<cmd::schema::NewCommand, SchemaDeps>},
    {"rpc", "utility", Family<cmd::rpccmd::NewCommand, RpcDeps>},
    {"skill", "utility", Family<cmd::skill::NewCommand>},
    {"feedback", "utility", Family<cmd::feedback::NewCommand>},
    {"upgrade", "utility", Family<cmd::upgrade::NewCommand, UpgradeDeps>},
    {"version", "utility", Family<cmd::version::NewCommand, VersionDeps>},
};

// The one-line summary of each listed top-level command, as its family sets
// it (a test holds the two equal); a slot's word without one is hidden.
struct Summary {
  std::string_view name, text;
};
constexpr Summary kSummaries[] = {
    {"account",
     "Manage accounts: organizations, members, invitations, profiles and the "
     "active account"},
    {"agent", "Create and manage delegated AI coding agent accounts"},
    {"alias", "Manage local command aliases"},
    {"auth", "Authenticate with a Vornwell server"},
    {"auto",
     "Show folder automations and their runs; run manual automations, inspect "
     "logs, rerun, and allow secrets"},
    {"blame",
     "Show which commit and changeset last changed each line of a file"},
    {"bottom", "Switch to the root changeset"},
    {"browse", "Open the Vornwell web UI for a slice, path, or page"},
    {"cache",
     "Show or prune this machine's object cache, shared by every workspace"},
    {"checkpoint",
     "Save a lazy workspace's edits on this machine, to rewind to or fork "
     "later"},
    {"ci", "Run workspace checks locally"},
    {"claims", "Claim co-ownership of agents registered with your email"},
    {"codeintel",
     "Upload and query SCIP code intelligence indexes and semantic symbols"},
    {"config", "Manage local CLI configuration"},
    {"context", "Show resolved CLI context"},
    {"create", "Create a changeset from workspace edits"},
    {"cs",
     "Manage changesets: list, show, status, edit, collaborators, handoff, "
     "link, update, submit"},
    {"deps", "Show dependent changesets"},
    {"detach", "Detach a dependent changeset into a new dependency tree"},
    {"diff", "Show workspace, changeset, or commit diffs"},
    {"doctor",
     "Check version, config, server, sign-in, workspace and slice access"},
    {"down", "Switch to a base changeset"},
    {"feedback", "Tell the Vornwell team what went wrong or what would help"},
    {"fetch",
     "Fetch a lazy workspace's files into the local cache, for offline work or "
     "a build"},
    {"fork",
     "Mount a new lazy workspace at dir showing a checkpoint, on the base it "
     "was taken on"},
    {"fs", "Read and mutate files in the signed-in home slice"},
    {"group", "Create and manage account groups (@account/name)"},
    {"hooks",
     "Inspect, trust, or run local workspace hooks (.vornwell/hooks.yaml)"},
    {"import", "Import a Git repository under a mounted path"},
    {"init",
     "Create a workspace for a slice: check it out here, or with --lazy mount "
     "it"},
    {"insert", "Insert a new base changeset before the active dependent"},
    {"intent", "Declare, list, or clear advisory path intents on a slice"},
    {"log", "List native commits"},
    {"mcp",
     "Serve Vornwell to an agent over MCP (stdio): read, search and change "
     "slices without a workspace"},
    {"migrate", "Migrate an existing repository to Vornwell with zero lock-in"},
    {"modify", "Create a new patchset for the active changeset"},
    {"mount",
     "Mount a lazy workspace again after an unmount or reboot (vn init --lazy "
     "creates one)"},
    {"move", "Move or swap a changeset within the dependency tree"},
    {"onboard",
     "Idempotent one-shot onboarding for coding agents (register or join, "
     "check access, install skill)"},
    {"policy",
     "Show effective owners, checks, automations, secrets, and CI runners for "
     "a folder (default: current directory)"},
    {"reorder",
     "Reorder changesets in the active dependency tree from base to top"},
    {"restore",
     "Drop local edits in a lazy workspace, so the base shows again"},
    {"rewind",
     "Put a lazy workspace back to a checkpoint (default: the newest that "
     "differs from now)"},
    {"rpc", "Call generated core RPCs for diagnostics"},
    {"runner", "Run, install, and manage local CI & automation runners"},
    {"schema",
     "Print the machine-readable CLI schema (optionally filtered to a command "
     "prefix)"},
    {"search",
     "Search source code across a slice, an account, or all accessible "
     "accounts"},
    {"secret", "Manage the secrets an account passes to CI checks, by folder"},
    {"shell", "Browse server-side files"},
    {"show", "Show a native commit, or a changeset"},
    {"skill", "Install or print the official Vornwell Agent Skill (SKILL.md)"},
    {"slice", "Manage slices"},
    {"stack",
     "Show the dependency stack with titles, checks, approvals, and links"},
    {"status", "Show workspace changes against the local base snapshot"},
    {"submit", "Submit the active changeset or dependent changesets"},
    {"switch", "Set the active changeset"},
    {"sync", "Sync the workspace to the latest remote base"},
    {"tag", "Create and list immutable slice tags (releases)"},
    {"top", "Switch to the top dependent changeset on the current path"},
    {"unmount", "Unmount a lazy workspace; the workspace is kept"},
    {"up", "Switch to a dependent changeset"},
    {"update-dependents",
     "Replay dependent changesets onto current base patchsets"},
    {"upgrade", "Upgrade vn to the latest release (or --version)"},
    {"validate",
     "Validate .vornwell/ config files locally and against the connected "
     "server"},
    {"version", "Print CLI version information"},
    {"workspace", "Manage the current single-slice workspace"},
};

// kSummaries stands in the order of its names, so a name is found by halves.
static_assert(std::is_sorted(std::begin(kSummaries), std::end(kSummaries),
                             [](const Summary& a, const Summary& b) {
                               return a.name < b.name;
                             }));

std::string_view SummaryOf(std::string_view name) {
  const auto* it = std::lower_bound(
      std::begin(kSummaries), std::end(kSummaries), name,
      [](const Summary& s, std::string_view n) { return s.name < n; });
  return it != std::end(kSummaries) && it->name == name ? it->text
                                                        : std::string_view();
}

Status PreRun(TreeState& t, Command& cmd,
              const std::vector<std::string>& args) {
  clibase::Options& o = t.options;
  // The runner read --insecure from the arguments before the tree was
  // built; a "--insecure" the parser took as another flag's value allows no
  // plaintext by mistake.
  if (t.run->insecure_from_args() && !o.insecure) {
    return Fail(clibase::UserError(
        "invalid_args", "--insecure stands where a flag expects its value",
        "Give the value with = (for example -m=--insecure), or move "
        "--insecure elsewhere."));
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
  // Once the output format is known, so that the refusal is written in it.
  VN_CHECK_OK(CheckTextInput(cmd, args));
  std::ostream& err = t.run->inv().Err();
  const bool tty =
      clibase::IsTerminal(err) && t.run->inv().Getenv("TERM") != "dumb";
  const bool progress = !o.quiet && !o.JSONOutput();
  if (progress) cmd.SetContext(clibase::WithProgress(cmd.Context(), err, tty));
  // A connection that waits for its server says so as progress does, and
  // with --verbose names each attempt.
  cmd.SetContext(
      WithDialWaitReport(cmd.Context(), {&err, tty && progress, o.verbose}));
  return LockRunWorkspace(*t.run, cmd);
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

std::unique_ptr<Command> BuildRoot(const RunPtr& run) {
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
                                   const std::vector<std::string>& args) {
    return PreRun(*state, cmd, args);
  };
  DeclareGlobalFlags(*root, *state);

  root->SetHelpCommand(NewHelpCommand(root.get()));
  for (const GroupRow& g : kGroups) {
    root->AddGroup({std::string(g.id), std::string(g.title)});
  }

  state->env.emplace(CommandEnv{NewRunnerApp(run), state->options, run});
  // The root's pre-run holds the state for as long as the tree, so a builder
  // names it and its slot by address: small enough to stand inside its
  // std::function, where a copy of the wiring took an allocation a family.
  const TreeState* tree = state.get();
  for (const Slot& slot : kSlots) {
    if (!slot.make) continue;
    std::vector<Command::Listing> listed;
    std::string_view words = slot.words;
    listed.reserve(1 + std::count(words.begin(), words.end(), ' '));
    while (!words.empty()) {
      const size_t sp = words.find(' ');
      const std::string_view word = words.substr(0, sp);
      listed.push_back({std::string(word), std::string(SummaryOf(word))});
      words.remove_prefix(sp == std::string_view::npos ? words.size() : sp + 1);
    }
    // The family's commands hold the options in state.
    root->AddLazyFamily(std::string(slot.group), std::move(listed),
                        [slot = &slot, tree] {
                          Commands cmds = slot->make(*tree->env);
                          for (auto& cmd : cmds)
                            attachCompletions(*cmd, tree->run);
                          return cmds;
                        });
  }

  // Completion (a command and one per shell, with their help texts) is built
  // like a family, when a run names it or walks the whole tree; the
  // framework then finds it present and adds no default one.
  root->AddLazyFamily(
      "", {{"completion", std::string(command::kCompletionSummary)}}, [] {
        Commands cmds;
        auto c = command::NewCompletionCommand("vn");
        c->Annotations[std::string(clibase::kSchemaCollapsed)] = "true";
        c->Annotations[std::string(clibase::kSchemaUse)] =
            "vn completion <shell>";
        c->Annotations[std::string(clibase::kSchemaSummary)] =
            "print a shell completion script (bash, zsh, fish, "
            "powershell); changeset and slice arguments "
            "complete from the server";
        cmds.push_back(std::move(c));
        return cmds;
      });
  root->InitDefaultHelpCmd();
  return root;
}

}  // namespace

std::unique_ptr<Command> NewRootCommand(const RunPtr& run) {
  return BuildRoot(run);
}

}  // namespace vn::cli
