// The workspace command tree: `init`, the `workspace` group (alias `ws`) with
// its seven subcommands, `sync`, and `status` (alias `st`). Each command
// reads its flags when it runs and hands them to its run function.
#include <optional>

#include "cli/clibase/args.h"
#include "cli/clibase/command_builder.h"
#include "cli/clibase/error.h"
#include "cli/clibase/output.h"
#include "cli/internal/cmd/workspace/internal.h"
#include "cli/internal/cmd/workspace/sync.h"
#include "cli/internal/workspace/confined.h"
#include "cli/mountd/errors.h"

namespace vn::cmd::workspacecmd {

namespace {

using command::Command;

// The line breaks of the help are the \n marks inside the literals, not the ends of the source
// lines; text added here has to carry its own. NewInitCommand appends one more paragraph to it.
constexpr std::string_view kInitLong =
    "Create a workspace for one slice.\n"
    "\n"
    "Without --lazy, vn init checks the slice out into dir (created if "
    "missing) or\n"
    "the current directory, which must be empty: every file is downloaded, "
    "which\n"
    "grows with the slice.\n"
    "\n"
    "With --changeset <id-or-handle>, vn init materializes an open changeset "
    "directly\n"
    "into the new workspace at its base commit with its effective edits "
    "applied and\n"
    "sets it as the active changeset (inferring the slice when omitted).\n"
    "\n"
    "With --lazy, vn init mounts the slice at dir (default: the current, "
    "empty\n"
    "directory) as a lazy workspace (Linux FUSE; macOS kext-less local NFSv3 "
    "by\n"
    "default, or macFUSE with --backend fuse). Only the listing\n"
    "is fetched, which takes seconds and grows with the number of files, not "
    "their\n"
    "size (2.6 s for 4,500 files, cold); a file's content is fetched the "
    "first time\n"
    "something reads it, and kept in the local cache shared by every "
    "workspace on\n"
    "this machine. A walk of the tree (grep -r, rg, a build) is read ahead "
    "of; for\n"
    "work that reads everything, vn fetch first is fastest. Your edits stay "
    "on this machine, in the workspace's\n"
    "local layer, until you run vn create. Every other command works as in a "
    "checkout\n"
    "(status, diff, create, sync, switch). The workspace is served by one "
    "background\n"
    "process shared by all your lazy workspaces, which exits when the last "
    "is\n"
    "unmounted. After a reboot or vn unmount, vn mount <dir> brings the "
    "workspace back\n"
    "with its edits. --prefetch <glob> (relative to the mount, repeatable) "
    "fetches\n"
    "matching files in the background; --redirect <path> (relative to the "
    "mount,\n"
    "repeatable) redirects heavy build-output directories onto native local "
    "disk;\n"
    "--read-only refuses writes.";

constexpr std::string_view kDeleteLong =
    "Delete a workspace from this machine (default: the one at the current\n"
    "directory). A lazy workspace is unmounted, its local state (edits, "
    "checkpoints)\n"
    "deleted, and its mount directory removed if it is empty. A checkout's "
    "directory\n"
    "is removed, with everything in it.\n"
    "\n"
    "It refuses while the workspace has local edits that no changeset holds, "
    "and\n"
    "names them: run vn create to keep them, or pass --force to discard "
    "them.\n"
    "Changesets already created or submitted are on the server and are not "
    "touched.\n"
    "Pass the workspace's own directory, not a folder inside it.";

constexpr std::string_view kAgentSetupLong =
    "Project a slice's .vornwell/agent.yaml configuration into local coding "
    "agent\n"
    "harness files while preserving existing user settings.\n"
    "\n"
    "For Claude Code (--harness claude, the default unless harnesses is set "
    "in\n"
    ".vornwell/agent.yaml), merges ignore globs into .claude/settings.json\n"
    "permissions.deny and sets MCP hints without overwriting existing keys.\n"
    "\n"
    "With --conversation-hooks, also projects lightweight cursor-tracking "
    "hooks\n"
    "(vn workspace agent-hook) for Claude Code, Codex CLI, and Cursor so "
    "attached\n"
    "patchset conversations stay strictly scoped to the active changeset.\n"
    "\n"
    "For configured skills, creates relative symlinks into each selected "
    "harness's\n"
    "skill directory:\n"
    "  claude   -> .claude/skills/<name>/SKILL.md\n"
    "  codex    -> .agents/skills/<name>/SKILL.md and "
    ".codex/skills/<name>/SKILL.md\n"
    "  agy      -> .agent/skills/<name>/SKILL.md\n"
    "  opencode -> .opencode/skills/<name>/SKILL.md\n"
    "  pi       -> .pi/skills/<name>/SKILL.md";

constexpr std::string_view kAgentHookLong =
    "Invoked by coding-agent lifecycle hooks (Claude Code, Codex CLI, Cursor) "
    "with the hook JSON payload on stdin to record transcript cursor "
    "watermarks in .vn/transcript_cursor.json. Always exits 0 so hooks never "
    "block the agent.";

constexpr std::string_view kInfoLong =
    "Inspect local Vornwell workspace metadata for dir (default: current "
    "directory)\n"
    "without making any network calls. Works from any directory inside "
    "either a lazy\n"
    "mount (mounted or unmounted) or an eager checkout workspace.";

// Unlike the init help, this has breaks only between its paragraphs; no line inside a paragraph is
// wrapped by hand.
constexpr std::string_view kStatusLong =
    "Show workspace changes against the local base snapshot. Offline, or "
    "when the server refuses the caller (no write access to the slice, "
    "signed out), vn status still lists the workspace's own edits and says "
    "so; --local never asks the server for anything it can do without. A "
    "file vn may not read is listed as unreadable, apart from the changes.\n\n"
    "--relative prints paths relative to the current folder, for reading "
    "only: they are not what other commands take. vn diff, vn log and vn "
    "blame read a path from the workspace root, as vn status prints it, "
    "unless it starts with ./ or ../ (see vn help paths).";

// What every command closure shares: the App, the global options and one copy
// of the Deps.
using Builder = clibase::CommandBuilder<Deps>;

// The flag values of one init command, filled in by the flag set and read by RunInitCommand. All
// but changeset and lazy belong to lazy workspaces and are refused without --lazy. The values
// alone do not tell whether a flag was typed; for that RunInitCommand asks FlagSet::Changed.
struct InitFlags {
  std::string changeset;
  bool lazy = false;
  bool read_only = false;
  std::vector<std::string> prefetch;
  std::vector<std::string> redirect;
  std::string backend;
  bool lazy_tree = false;
};

// Picks one of three ways to create the workspace: a lazy mount, a checkout into a named
// directory, or a checkout into the current one. The lazy branch returns on its own, so everything
// below it deals with checkouts and may refuse the lazy flags.
Status RunInitCommand(const Builder& s, Command& c, const InitFlags& f,
                      const std::vector<std::string>& args) {
  // The parser needs the changeset because it changes what the positionals mean: with --changeset
  // the slice may be left out, so in "vn init --changeset <id> [dir]" the first argument is the
  // directory.
  VN_TRY(parsed, ParseInitPositionalArgs(args, f.changeset));
  const clibase::Options& opts = s.options();
  const command::FlagSet& flags = c.Flags();
  if (f.lazy) {
    // The lazy handler is injected through Deps and may be unset. Calling an empty std::function
    // would throw, so this ends in an ordinary failure instead.
    if (!s.deps().RunInitLazyWithChangeset) {
      return Fail("lazy workspace init handler is not configured");
    }
    // Tells a flag the user typed from one that merely holds its default.
    auto given = [&](std::string_view name) { return flags.Changed(name); };
    // A refused or failed mount leaves no empty folder it made.
    const std::vector<std::string> made =
        parsed.dir.empty() ? std::vector<std::string>()
                           : MissingInitDirs(s.app().Cwd(), parsed.dir);
    // nullopt means the flag was not given, which leaves the choice to the handler. An explicit
    // false for --read-only arrives as false, and its absence as nullopt; in the same way the
    // registered default "auto" is passed on only when it was typed. The two lists need no such
    // wrapper, as an empty one already says that nothing was asked for.
    Status st = s.deps().RunInitLazyWithChangeset(
        c.Context(), opts, parsed.slice, parsed.dir,
        given("read-only") ? std::optional<bool>(f.read_only) : std::nullopt,
        f.prefetch, f.redirect,
        given("backend") ? std::optional<std::string>(f.backend) : std::nullopt,
        given("lazy-tree") ? std::optional<bool>(f.lazy_tree) : std::nullopt,
        f.changeset);
    // The list was taken before the handler ran. Taken now, it could not tell folders this init
    // made from those that were there before.
    if (!st) RemoveEmptyInitDirs(made);
    return st;
  }
  // The two booleans and the lists are judged by value, so an explicit false passes. The backend
  // is judged by Changed, because its default is the non-empty "auto": typing --backend auto
  // without --lazy is refused, leaving it out is not.
  if (f.read_only || !f.prefetch.empty() || !f.redirect.empty() ||
      flags.Changed("backend") || f.lazy_tree) {
    return Fail(clibase::UserError("invalid_args",
                                   "--read-only, --prefetch, --redirect, "
                                   "--backend, and --lazy-tree apply to lazy "
                                   "workspaces only",
                                   "Add --lazy."));
  }
  // A named directory needs its own App and Deps; without one, the command's own serve as they
  // are.
  if (!parsed.dir.empty()) {
    // An init that fails takes away the folders it made for itself once
    // they are empty (never one that was there): one cut short while
    // hydrating has emptied its folder first. Below another workspace the
    // refusal leaves the new folder in place.
    const std::vector<std::string> made =
        MissingInitDirs(s.app().Cwd(), parsed.dir);
    // This has to come after MissingInitDirs, which can list only folders that do not exist yet.
    VN_TRY(dir, PrepareInitDir(s.app().Cwd(), parsed.dir));
    // Yields an App and a Deps for the new directory, and the run below gets both in place of the
    // command's own. They must go together: the App of one directory with the Deps of the other
    // would mix two places in one init.
    VN_TRY(bound, WithDirOf(s.deps(), dir));
    Status st = RunInitWithChangeset(*bound.first, c.Context(), parsed.slice,
                                     "", bound.second, opts, f.changeset);
    if (!st && !clibase::IsUserErrorCode(st.error(), "already_in_workspace"))
      RemoveEmptyInitDirs(made);
    // The clean-up does not touch st, so the caller sees the failure of the init itself.
    return st;
  }
  // No directory was named, so this function has made none and has nothing to take away on
  // failure. The empty fourth argument is the agent conversation id, which the hidden workspace
  // init can supply.
  return RunInitWithChangeset(s.app(), c.Context(), parsed.slice, "", s.deps(),
                              opts, f.changeset);
}

std::unique_ptr<Command> NewInitCommand(const Builder& s) {
  auto cmd = s.New("init <slice|account:slice> [dir]",
                   "Create a workspace for a slice: check it out here, or with "
                   "--lazy mount it");
  // The note on where lazy workspaces cannot be served comes from mountd, so its wording is kept
  // in one place.
  cmd->Long = std::string(kInitLong) + "\n\n" +
              std::string(mountd::kServingUnsupportedHelp);
  // This only caps the count at two. Which arguments are required depends on --changeset, so
  // ParseInitPositionalArgs decides that when the command runs.
  clibase::SetArgs(
      *cmd, clibase::MaxArgs(
                2,
                "vn init <slice|account:slice> [dir] [--changeset "
                "<id-or-handle>]  |  vn init --changeset <id-or-handle> [dir]  "
                "|  vn init --lazy <slice|account:slice> [dir]"));
  // The flag set stores into this struct through raw pointers, and the struct must outlive this
  // function. The Run closure shares its ownership, which keeps those pointers valid for as long
  // as the command holds the closure.
  auto f = std::make_shared<InitFlags>();
  command::FlagSet& fl = cmd->Flags();
  fl.String(&f->changeset, "changeset", "",
            "materialize an open changeset (id or handle) into the new "
            "workspace");
  fl.Bool(&f->lazy, "lazy", false,
          "mount the slice as a lazy workspace (FUSE or local NFSv3) instead "
          "of checking it out");
  fl.Bool(&f->read_only, "read-only", false, "with --lazy, refuse writes");
  // Repeatable flags collect into a vector, so two --prefetch options give two globs. Their empty
  // default is what lets RunInitCommand see that none was given.
  fl.StringArray(&f->prefetch, "prefetch", {},
                 "with --lazy, fetch files matching this glob (relative to the "
                 "mount, such as 'acme/app/**/*.go') in the background; "
                 "repeatable");
  fl.StringArray(&f->redirect, "redirect", {},
                 "with --lazy, redirect a mount-relative build-output path "
                 "(such as 'acme/app/target') onto native local disk; "
                 "repeatable");
  // A default shown in the help but not sent to the lazy handler: RunInitCommand passes a backend
  // on only if the user chose one.
  fl.String(&f->backend, "backend", "auto",
            "with --lazy, mount backend: auto, fuse, or nfs (macOS auto "
            "defaults to local NFSv3; Linux auto uses FUSE)");
  fl.Bool(&f->lazy_tree, "lazy-tree", false,
          "with --lazy, load subdirectories on demand via ListDirectory");
  // The closure captures the pointer and reads *f when it runs. A copy of the struct taken here
  // would hold the values from before parsing.
  cmd->Run = [s, f](Command& c, const std::vector<std::string>& args) {
    return RunInitCommand(s, c, *f, args);
  };
  return cmd;
}

// The values of one sync command. Sync is registered twice, and each registration makes its own
// SyncFlags, so the two never share a value.
struct SyncFlags {
  std::string merge;
  bool no_regenerate = false;
};

// Builds the same command for "vn sync" and "vn workspace sync"; usage is the one thing that
// differs, and it goes into the argument check. A flag added here therefore appears in both
// places.
std::unique_ptr<Command> NewSyncCommand(const Builder& s,
                                        std::string_view usage) {
  auto cmd = s.New("sync", "Sync the workspace to the latest remote base");
  cmd->Long =
      "Bring the workspace up to the latest commit of the main line. Files "
      "changed there are written into the workspace; where they meet your own "
      "edits the two are merged (line by line unless --merge says otherwise). "
      "With an active changeset its edits are carried onto the new base as a "
      "new patchset, and a file that cannot be merged keeps conflict markers: "
      "vn sync then exits with 3, and vn modify takes the resolved files. "
      "Without an active changeset, a sync that would conflict with "
      "uncommitted edits changes nothing and asks for vn create first. "
      "--merge manual, ours or theirs applies to edits no changeset holds; "
      "a dependency tree's patchsets are carried by the server's merge, and "
      "the sync of a tree refuses them.\n\n" +
      std::string(::vn::workspace::kSyncBackupRule);
  clibase::SetArgs(*cmd, clibase::NoArgs(std::string(usage)));
  // Declares the fields of SyncOutput as the JSON schema of the command, so the type named here
  // has to be the one the run writes.
  clibase::WithSchemaOutput<SyncOutput>(&cmd->Annotations);
  auto f = std::make_shared<SyncFlags>();
  // The strategy is handed on as typed: nothing in this function compares it with the four names
  // in the help, so a new one needs no change here beyond the text.
  cmd->Flags().String(&f->merge, "merge", "line",
                      "merge strategy for same-path changes of edits no "
                      "changeset holds: line, manual, ours, or theirs (in a "
                      "dependency tree, line only)");
  cmd->Flags().Bool(&f->no_regenerate, "no-regenerate", false,
                    "skip running merge: regenerate commands from "
                    ".vornwell/merge.yaml");
  cmd->Run = [s, f](Command& c, const std::vector<std::string>&) {
    return RunSyncWithOptions(s.app(), c.Context(), f->merge, f->no_regenerate,
                              s.deps(), s.options());
  };
  return cmd;
}

// Builds the group with its seven subcommands. Each is fully set up in a local variable first and
// joins the group only at the end, when its ownership moves. State needed at run time lives in
// shared pointers held by the closures, since the locals are gone by then.
std::unique_ptr<Command> NewWorkspaceGroup(const Builder& s) {
  auto group = s.New("workspace", "Manage the current single-slice workspace");
  group->Aliases = {"ws"};
  clibase::MarkSchemaGroup(&group->Annotations);
  // Reached when the group is called without a subcommand. RequireSubcommand gets the help printer
  // as a callback and decides the status; the result of Help is dropped so that it cannot take the
  // place of that status.
  group->Run = [](Command& c, const std::vector<std::string>&) {
    return clibase::RequireSubcommand("workspace", [&c] { (void)c.Help(); });
  };

  // A narrower init than the top-level one: it takes exactly one slice, always works on the
  // current directory, and has neither --lazy nor --changeset. It is also the one that can pass an
  // agent conversation id. It is hidden from the help but still runs.
  auto init = s.New("init <slice|account:slice>",
                    "Bind the current directory to a slice");
  init->Hidden = true;
  clibase::SetArgs(*init,
                   clibase::ExactArgs(1, "vn workspace init "
                                         "<slice|account:slice>"));
  auto conversation = std::make_shared<std::string>();
  // String returns the flag it has just registered, which lets Hidden be set in the same
  // statement.
  init->Flags()
      .String(conversation.get(), "agent-conversation", "",
              "link changesets in this workspace to an agent conversation id")
      .Hidden = true;
  init->Run = [s, conversation](Command& c,
                                const std::vector<std::string>& args) {
    // ExactArgs(1) has already run, so args[0] exists. The last argument is the changeset, and
    // empty means none.
    return RunInitWithChangeset(s.app(), c.Context(), args[0], *conversation,
                                s.deps(), s.options(), "");
  };

  auto info = s.New("info [dir]",
                    "Inspect local workspace metadata (kind, slice, root, "
                    "mount state, active changeset) without network calls");
  info->Long = std::string(kInfoLong);
  clibase::SetArgs(*info,
                   clibase::MaxArgs(1, "vn workspace info [dir] [--local] "
                                       "[--json]"));
  // RunInfo is not told this value, since the command stays local either way. The closure captures
  // the pointer all the same, because the flag set writes to the bool behind it during parsing.
  auto info_local = std::make_shared<bool>(true);
  info->Flags().Bool(info_local.get(), "local", true,
                     "inspect local metadata only without contacting the "
                     "server (always local)");
  clibase::WithSchemaOutput<InfoOutput>(&info->Annotations);
  info->Run = [s, info_local](Command& c,
                              const std::vector<std::string>& args) {
    // MaxArgs(1) also lets an empty list through, so the length is checked before args[0] is read.
    // An empty string stands for no directory given, which the help describes as the current one.
    return RunInfo(s.app(), c.Context(), args.empty() ? "" : args[0], s.deps(),
                   s.options());
  };

  auto hydrate = s.New("hydrate <path> [path...]",
                       "Hydrate workspace files through the client object "
                       "cache");
  // At least one path is required, so a bare hydrate is refused rather than taken to mean the
  // whole workspace. The full list then goes to RunHydrate in one call.
  clibase::SetArgs(
      *hydrate,
      clibase::MinArgs(1, "vn workspace hydrate <path> [path...]"));
  hydrate->Run = [s](Command& c, const std::vector<std::string>& args) {
    return RunHydrate(s.app(), c.Context(), args, s.deps(), s.options());
  };

  auto del = s.New("delete [dir]",
                   "Delete a workspace from this machine: unmount a lazy "
                   "one, or remove a checkout");
  del->Aliases = {"rm", "remove"};
  del->Long = std::string(kDeleteLong);
  clibase::SetArgs(*del,
                   clibase::MaxArgs(1, "vn workspace delete [dir] [--force]"));
  // Off by default, so edits that no changeset holds are discarded only on request. RunDelete gets
  // the value and has to do the refusing; nothing is checked here.
  auto force = std::make_shared<bool>(false);
  del->Flags().Bool(force.get(), "force", false,
                    "delete even when there are local edits no changeset "
                    "holds, discarding them");
  del->Run = [s, force](Command& c, const std::vector<std::string>& args) {
    // *force is read here, at run time, after the flags have been parsed. As with info, an empty
    // string means that no directory was named.
    return RunDelete(s.app(), c.Context(), args.empty() ? "" : args[0], *force,
                     s.deps(), s.options());
  };

  auto setup = s.New("agent-setup",
                     "Project .vornwell/agent.yaml into local coding agent "
                     "harness settings and skill links");
  setup->Long = std::string(kAgentSetupLong);
  clibase::SetArgs(
      *setup,
      clibase::NoArgs("vn workspace agent-setup [--harness "
                      "claude|codex|agy|opencode|pi|all] [--config <path>] "
                      "[--conversation-hooks] [--dry-run] [--json]"));
  // Local to this function, as only the setup closure needs it; the shared pointer below carries
  // it past the return.
  struct SetupFlags {
    std::vector<std::string> harness;
    std::string config;
    bool hooks = false;
    bool dry_run = false;
  };
  auto sf = std::make_shared<SetupFlags>();
  // With no --harness the list stays empty, which leaves the choice to the agent configuration or
  // its default, as the long help describes.
  setup->Flags().StringArray(&sf->harness, "harness", {},
                             "target harness(es): claude, codex, agy, "
                             "opencode, pi, or all (repeatable or "
                             "comma-separated)");
  setup->Flags().String(&sf->config, "config", "",
                        "path to .vornwell/agent.yaml (defaults to current "
                        "dir or workspace slice root)");
  setup->Flags().Bool(&sf->hooks, "conversation-hooks", false,
                      "install lightweight local hooks to track changeset "
                      "conversation boundaries (Claude Code, Codex CLI, "
                      "Cursor)");
  setup->Flags().Bool(&sf->dry_run, "dry-run", false,
                      "preview changes without writing settings, hooks, or "
                      "skill symlinks");
  clibase::WithSchemaOutput<worktree::AgentSetupOutput>(&setup->Annotations);
  // The command parameter has no name because RunAgentSetup takes no context, and NoArgs leaves
  // nothing to read from the arguments.
  setup->Run = [s, sf](Command&, const std::vector<std::string>&) {
    return RunAgentSetup(s.app(), sf->config, sf->harness, sf->dry_run,
                         sf->hooks, s.deps(), s.options());
  };

  auto hook = s.New("agent-hook <harness> <event>",
                    "Record a coding-agent lifecycle hook event for "
                    "conversation scoping");
  hook->Long = std::string(kAgentHookLong);
  // Only the count is checked. The names in the usage line are not enforced here: harness and
  // event reach RunAgentHook as typed.
  clibase::SetArgs(
      *hook, clibase::ExactArgs(
                 2, "vn workspace agent-hook "
                    "<claude|codex|cursor|opencode|agy> "
                    "<session-start|prompt|edit|stop>"));
  // The order matters, as both are plain strings and a swap would still compile: first the
  // harness, then the event. The payload is not an argument; RunAgentHook reads it from standard
  // input.
  hook->Run = [s](Command&, const std::vector<std::string>& args) {
    return RunAgentHook(s.app(), args[0], args[1], s.options());
  };

  // Each move empties its local pointer, so flags, aliases and closures must be set above this
  // point. Sync has no local of its own because NewSyncCommand returns it complete.
  group->AddCommand(std::move(init));
  group->AddCommand(std::move(info));
  group->AddCommand(std::move(hydrate));
  group->AddCommand(NewSyncCommand(s, "vn workspace sync"));
  group->AddCommand(std::move(del));
  group->AddCommand(std::move(setup));
  group->AddCommand(std::move(hook));
  return group;
}

}  // namespace

// Returns init, the workspace group and the top-level sync, ready to be added to a parent. The
// three are built from one Builder, which their closures copy, so app and deps are moved just
// once. Status is not among them: NewStatusCommand makes it separately.
std::vector<std::unique_ptr<Command>> NewCommands(
    std::shared_ptr<clibase::App> app, const clibase::Options& options,
    Deps deps) {
  const Builder s(std::move(app), options, std::move(deps));
  std::vector<std::unique_ptr<Command>> out;
  out.push_back(NewInitCommand(s));
  out.push_back(NewWorkspaceGroup(s));
  out.push_back(NewSyncCommand(s, "vn sync"));
  return out;
}

std::unique_ptr<Command> NewStatusCommand(std::shared_ptr<clibase::App> app,
                                          const clibase::Options& options,
                                          Deps deps) {
  const Builder s(std::move(app), options, std::move(deps));
  auto cmd =
      s.New("status", "Show workspace changes against the local base snapshot");
  cmd->Aliases = {"st"};
  cmd->Long = std::string(kStatusLong);
  // The schema comes from a list of fields here, not from an output type as for sync and info, so
  // that list has to be kept in step with what RunStatus writes.
  clibase::WithSchemaOutputFields(&cmd->Annotations, StatusOutputFields());
  clibase::SetArgs(*cmd,
                   clibase::NoArgs("vn status [--local] [--relative] [--format "
                                   "text|json] [--json]"));
  struct StatusFlags {
    bool local = false;
    bool relative = false;
  };
  // Shared with the closure for the same reason as the init flags: parsing fills it in after this
  // function has returned.
  auto f = std::make_shared<StatusFlags>();
  cmd->Flags().Bool(&f->local, "local", false,
                    "list the workspace's own edits without asking the server "
                    "to validate them");
  cmd->Flags().Bool(&f->relative, "relative", false,
                    "print paths relative to the current directory instead of "
                    "their slice paths (text output)");
  // Both switches go to RunStatus unchanged, and it has to apply them: local limits what is asked
  // of the server, while relative affects only how paths are printed in text output.
  cmd->Run = [s, f](Command& c, const std::vector<std::string>&) {
    return RunStatus(s.app(), c.Context(), f->local, f->relative, s.deps(),
                     s.options());
  };
  return cmd;
}

}  // namespace vn::cmd::workspacecmd
