// The command tree of the lazy workspaces: `mount` with its subcommands and
// the seven companion commands (`vn cache` stands in the cache family). A
// command checks its argument count, reads
// its flags and hands everything to the operation that does the work.
#include "cli/clibase/args.h"
#include "cli/clibase/command_builder.h"
#include "cli/clibase/output.h"
#include "cli/internal/cmd/mount/internal.h"
#include "cli/mountd/errors.h"

namespace vn::cmd::mount {

namespace {

using command::Command;
using Args = std::vector<std::string>;

// MountCommand adds the serving-support note after this text. The flags and commands are named
// here by hand, so a renamed flag has to be changed here as well as where it is registered.
constexpr std::string_view kMountLong =
    "Mount a lazy workspace at a directory (Linux FUSE; macOS kext-less local "
    "NFSv3 by default, or macFUSE with --backend fuse). Create one\n"
    "with vn init --lazy <slice> [dir]; vn mount <dir> brings it back, edits "
    "included,\n"
    "after vn unmount or a reboot. (vn mount <slice> <dir> still creates one, "
    "as\n"
    "vn init --lazy does.)\n"
    "\n"
    "Only the listing is fetched, so mounting takes seconds, growing with the "
    "number\n"
    "of files, not their size (2.6 s for 4,500 files, cold); a file's content "
    "is\n"
    "fetched the first time something reads it, together with small files "
    "beside it,\n"
    "and kept in the local cache (shared by every workspace on this machine). "
    "When\n"
    "reads walk the tree (grep -r, rg, a build), the files ahead are fetched "
    "before\n"
    "they are asked for; VN_READAHEAD=off turns that off. One background "
    "process serves all your lazy workspaces and exits\n"
    "when the last is unmounted.\n"
    "\n"
    "Edit with any tool. Edits stay in the workspace's local layer, on this "
    "machine,\n"
    "until you run vn create or vn modify: nothing is uploaded before. Every "
    "workspace\n"
    "command works as in a vn init workspace; vn restore drops local edits. vn "
    "sync\n"
    "and switching between changesets (vn switch, up, down) move the mount "
    "without\n"
    "rewriting or fetching files: files nobody changed take the new base, and "
    "a\n"
    "changeset's files are fetched when something reads them. --prefetch "
    "<glob>\n"
    "(relative to the mount, repeatable) fetches matching files in the "
    "background,\n"
    "now and after every sync; --redirect <path> (relative to the mount, "
    "repeatable)\n"
    "redirects heavy build-output directories onto native local disk.\n"
    "\n"
    "Mounting the same directory again re-attaches the same workspace, edits\n"
    "included; --workspace <id> re-attaches one at another path; --ensure "
    "succeeds as\n"
    "a no-op when the directory is already mounted and healthy. vn mount list "
    "shows\n"
    "them all; vn mount discard deletes one.";

// Names rewind and fork as the ways back from a checkpoint, so it has to stay in step with
// kRewindLong and the usage of both commands.
constexpr std::string_view kCheckpointLong =
    "vn checkpoint saves the workspace's edits (what vn status reports) on "
    "this machine; nothing is uploaded. vn also takes one by itself before "
    "sync, switch, restore and rewind replace the workspace's files. vn "
    "rewind [n] puts the workspace back to a checkpoint, and vn fork <n> <dir> "
    "mounts a new workspace from one.";
constexpr std::string_view kRewindLong =
    "vn rewind replaces the workspace's edits with a checkpoint's, on the same "
    "base. What it replaces is saved as a checkpoint first, so a rewind can be "
    "undone with another. A checkpoint from before vn sync moved the workspace "
    "is opened with vn fork instead.";

using Builder = clibase::CommandBuilder<Deps>;

// The error of a command whose body was not supplied in Deps. It is returned when the command
// runs, not when the tree is built, so the command still shows in help and still checks its
// arguments.
vn::Error NotConfigured(std::string_view what) {
  return UserErr("unsupported", std::string(what) + " is not configured");
}

// Turns an optional argument into a string: no argument gives "", which the operations take as
// "none named". It looks at the first word alone, so callers limit the count with MaxArgs(1)
// beforehand.
std::string ArgOr(const Args& args) { return args.empty() ? "" : args[0]; }

// Builds `mount` itself, without its subcommands. The run copies the parsed flags into a
// MountOptions and leaves every decision about them to RunMountWithOptions.
std::unique_ptr<Command> MountCommand(const Builder& b) {
  struct Flags {
    bool foreground = false, read_only = false, lazy_tree = false,
         ensure = false, debug_fuse = false;
    std::string workspace, backend, conversation;
    std::vector<std::string> prefetch, redirect;
  };
  // The flag set stores plain pointers into this struct. The run closure holds a share of it,
  // which keeps the struct alive after this function returns; a local struct would leave those
  // pointers dangling.
  auto f = std::make_shared<Flags>();
  auto cmd = b.New("mount <dir>",
                 "Mount a lazy workspace again after an unmount or reboot (vn "
                 "init --lazy creates one)");
  cmd->Long = std::string(kMountLong) + "\n\n" +
              std::string(mountd::kServingUnsupportedHelp);
  // The lower bound of one is what lets the run read args[0] without a test of its own.
  clibase::SetArgs(*cmd,
                   clibase::RangeArgs(1, 2,
                                      "vn mount <dir>  |  vn mount --workspace "
                                      "<id> <dir>  |  vn mount "
                                      "<slice|account:slice> <dir>"));
  auto& fl = cmd->Flags();
  fl.Bool(&f->foreground, "foreground", false,
          "serve the mount in this process instead of a background daemon");
  fl.String(&f->workspace, "workspace", "",
            "re-attach the lazy workspace with this id (from vn mount list)");
  fl.Bool(&f->read_only, "read-only", false, "refuse writes");
  fl.StringArray(&f->prefetch, "prefetch", {},
                 "fetch files matching this glob (relative to the mount, such "
                 "as 'acme/app/**/*.go') in the background; repeatable; kept "
                 "for later mounts");
  fl.StringArray(&f->redirect, "redirect", {},
                 "redirect a mount-relative build-output path (such as "
                 "'acme/app/target') onto native local disk; repeatable; kept "
                 "for later mounts");
  // "auto" is the shown default, yet the run passes a backend on only if the flag was typed, so an
  // explicit --backend auto can be told from no flag at all.
  fl.String(&f->backend, "backend", "auto",
            "mount backend: auto, fuse, or nfs (macOS auto defaults to local "
            "NFSv3; Linux auto uses FUSE)");
  fl.Bool(&f->lazy_tree, "lazy-tree", false,
          "load subdirectories on demand via ListDirectory instead of "
          "fetching the full tree listing up front");
  fl.Bool(&f->ensure, "ensure", false,
          "succeed without error if the workspace is already mounted and "
          "healthy");
  // The registration returns the flag itself, so the field can be set in the same statement. A
  // hidden flag is still parsed; it is just left out of the help.
  fl.Bool(&f->debug_fuse, "debug-fuse", false,
          "log every FUSE request (with --foreground)")
      .Hidden = true;
  fl.String(&f->conversation, "agent-conversation", "",
            "link changesets in this workspace to an agent conversation id")
      .Hidden = true;
  // The builder is captured by value because the one in NewCommands is a local that is gone by the
  // time a command runs.
  cmd->Run = [b, f](Command& c, const Args& args) {
    MountOptions o;
    o.deps = b.deps();
    o.options = b.options();
    // The word count decides the form. "vn mount acme:web ./w" sets slice to "acme:web" and dir to
    // "./w"; "vn mount ./w" sets dir and leaves slice empty, which asks for the workspace already
    // known at that directory.
    if (args.size() == 2) {
      o.slice = args[0];
      o.dir = args[1];
    } else {
      o.dir = args[0];
    }
    // These fields are plain values whose defaults mean "not asked for", so they are copied
    // whether typed or not.
    o.workspace = f->workspace;
    o.foreground = f->foreground;
    o.debug_fuse = f->debug_fuse;
    o.ensure = f->ensure;
    o.agent_conversation = f->conversation;
    // Copied only when typed, so that the operation can tell a flag left out from one that repeats
    // its default: --read-only=false sets the option to false, while no flag leaves it unset.
    // Copying them always would make each plain `vn mount <dir>` look like a request to reset
    // these settings.
    const command::FlagSet& flags = c.Flags();
    if (flags.Changed("read-only")) o.read_only = f->read_only;
    if (flags.Changed("prefetch")) o.prefetch = f->prefetch;
    if (flags.Changed("redirect")) o.redirects = f->redirect;
    if (flags.Changed("backend")) o.backend = f->backend;
    if (flags.Changed("lazy-tree")) o.lazy_tree = f->lazy_tree;
    return RunMountWithOptions(b.app_ptr(), c.Context(), std::move(o));
  };
  return cmd;
}

// A subcommand whose operation takes the optional [dir|id] argument.
template <typename Op>
std::unique_ptr<Command> TargetCommand(const Builder& b, std::string use,
                                       std::string short_help,
                                       std::string usage, Op op) {
  // The operation is called with the builder, the command and the target word, which is "" when
  // none was typed. Callers pass lambdas without captures, since the operation is copied into a
  // closure that outlives this call.
  auto cmd = b.New(std::move(use), std::move(short_help));
  clibase::SetArgs(*cmd, clibase::MaxArgs(1, std::move(usage)));
  cmd->Run = [b, op](Command& c, const Args& args) {
    return op(b, c, ArgOr(args));
  };
  return cmd;
}

// Builds the `redirect` group and its four subcommands. add and remove take the path as their
// argument and so name the workspace with a flag; list and fixup take the workspace as the
// argument.
std::unique_ptr<Command> RedirectCommand(const Builder& b) {
  auto group = b.New("redirect",
                   "Redirect build-output paths in a lazy mount onto native "
                   "local disk");
  // Words that name no subcommand reach the run, which prints the group's
  // help and asks for a subcommand.
  group->Args = command::ArbitraryArgs;
  // Reached both by a bare `vn mount redirect` and by an unknown word after it; either way the
  // result is a missing_subcommand error, not a success with help.
  group->Run = [](Command& c, const Args&) {
    return clibase::RequireSubcommand("mount redirect",
                                      [&c] { (void)c.Help(); });
  };
  // Marks the command as a group for the schema output, since it has no output fields of its own
  // to declare.
  clibase::MarkSchemaGroup(&group->Annotations);
  struct AddFlags {
    std::string type, target, workspace;
  };
  // One struct per command, shared by its flag set and its run closure, as in MountCommand.
  auto af = std::make_shared<AddFlags>();
  auto add = b.New("add <path>",
                 "Redirect a path inside a lazy mount to native local disk");
  clibase::SetArgs(*add, clibase::ExactArgs(
                             1, "vn mount redirect add <path> [--type "
                                "auto|bind|symlink] [--target <dir>]"));
  add->Flags().String(&af->type, "type", "auto",
                      "redirection mode: auto, bind (Linux), or symlink");
  // An empty target stands for the managed directory below the mounts folder, so the default does
  // not have to be worked out here.
  add->Flags().String(&af->target, "target", "",
                      "external native-disk directory (default: managed under "
                      "mounts/<id>/redirects/<hash>)");
  add->Flags().String(&af->workspace, "workspace", "",
                      "target lazy workspace (id or directory); default: "
                      "current directory");
  // The workspace goes before the path in the call, the reverse of how a reader may expect it from
  // the command line. Both are strings, so a swap would compile.
  add->Run = [b, af](Command& c, const Args& args) {
    return RunMountRedirectAdd(b.app_ptr(), c.Context(), af->workspace, args[0],
                               b.deps(), b.options(), af->type, af->target);
  };
  // Ties the declared output fields to the type that the operation prints. The annotation is what
  // a schema listing reads, so a change of the output type has to be made here too.
  clibase::WithSchemaOutput<RedirectChangeOutput>(&add->Annotations);
  auto list = TargetCommand(
      b, "list [dir|id]",
      "List build-output redirections configured for a lazy mount",
      "vn mount redirect list [dir|id]",
      [](const Builder& b, Command& c, const std::string& t) {
        return RunMountRedirectList(b.app_ptr(), c.Context(), t, b.deps(),
                                    b.options());
      });
  clibase::WithSchemaOutput<RedirectListOutput>(&list->Annotations);
  // A separate variable from the one of add: sharing it would let the flag default of one command
  // overwrite the storage of the other.
  auto rw = std::make_shared<std::string>();
  auto remove = b.New("remove <path>",
                    "Remove a build-output redirection from a lazy mount");
  clibase::SetArgs(*remove,
                   clibase::ExactArgs(1, "vn mount redirect remove <path>"));
  remove->Flags().String(rw.get(), "workspace", "",
                         "target lazy workspace (id or directory); default: "
                         "current directory");
  remove->Run = [b, rw](Command& c, const Args& args) {
    return RunMountRedirectRemove(b.app_ptr(), c.Context(), *rw, args[0], b.deps(),
                                  b.options());
  };
  clibase::WithSchemaOutput<RedirectChangeOutput>(&remove->Annotations);
  // Declares the same output type as list, because both report the whole set of redirections and
  // not a single change.
  auto fixup = TargetCommand(
      b, "fixup [dir|id]",
      "Re-apply and repair configured build-output redirections on a mounted "
      "workspace",
      "vn mount redirect fixup [dir|id]",
      [](const Builder& b, Command& c, const std::string& t) {
        return RunMountRedirectFixup(b.app_ptr(), c.Context(), t, b.deps(),
                                     b.options());
      });
  clibase::WithSchemaOutput<RedirectListOutput>(&fixup->Annotations);
  // Each child is complete before it is moved in. After the move the local pointer is null, so any
  // further flag or annotation has to be set above this point.
  group->AddCommand(std::move(add));
  group->AddCommand(std::move(list));
  group->AddCommand(std::move(remove));
  group->AddCommand(std::move(fixup));
  return group;
}

// Adds the subcommands to a `mount` that already has a run of its own. A first word that matches a
// subcommand selects it, so a directory called "list" has to be typed in another form, such as
// "./list".
void AddMountSubcommands(Command& mount, const Builder& b) {
  auto list = b.New("list", "List the lazy workspaces on this machine, mounted "
                          "or not");
  clibase::SetArgs(*list, clibase::NoArgs("vn mount list"));
  // Takes no context, unlike its neighbours: the operation is given just the app, the hooks and
  // the options.
  list->Run = [b](Command&, const Args&) {
    return RunMountList(b.app_ptr(), b.deps(), b.options());
  };
  auto status = TargetCommand(
      b, "status [dir|id]",
      "Show a lazy workspace's mount: base commit, fetches, errors",
      "vn mount status [dir|id]",
      [](const Builder& b, Command& c, const std::string& t) {
        return RunMountStatus(b.app_ptr(), c.Context(), t, b.deps(), b.options());
      });
  auto yes = std::make_shared<bool>(false);
  auto discard = b.New("discard <dir|id>",
                     "Delete an unmounted lazy workspace and its local edits");
  clibase::SetArgs(*discard,
                   clibase::ExactArgs(1, "vn mount discard <dir|id> --yes"));
  discard->Flags().Bool(yes.get(), "yes", false,
                        "confirm: the local edits are deleted for good");
  // The confirmation is handed on as a value and not tested here, so RunMountDiscard is the place
  // that acts on a missing --yes.
  discard->Run = [b, yes](Command& c, const Args& args) {
    return RunMountDiscard(b.app_ptr(), c.Context(), args[0], *yes, b.deps(),
                           b.options());
  };
  auto restart = b.New("restart",
                     "Gracefully restart the mount supervisor without "
                     "unmounting lazy workspaces");
  clibase::SetArgs(*restart, clibase::NoArgs("vn mount restart"));
  // Nothing is asked for beyond the context: there is one supervisor per user, so no workspace has
  // to be named.
  restart->Run = [b](Command& c, const Args&) {
    return RunMountRestart(b.app_ptr(), c.Context(), b.deps(), b.options());
  };
  clibase::WithSchemaOutput<RestartOutput>(&restart->Annotations);
  // Neither value is checked by the flag parser. RunMountTop rejects a negative interval and an
  // unknown sort key, with its own messages.
  struct TopFlags {
    std::chrono::nanoseconds interval{0};
    std::string sort;
  };
  auto tf = std::make_shared<TopFlags>();
  auto top = b.New("top [dir|id]",
                 "Show top processes accessing a lazy mount and active "
                 "in-flight fetches");
  clibase::SetArgs(*top, clibase::MaxArgs(1, "vn mount top [dir|id] "
                                             "[--interval 1s] [--sort "
                                             "fetches|bytes|opens]"));
  // Zero stands for a single printout; a positive interval repeats it until the user interrupts.
  top->Flags().Duration(&tf->interval, "interval", std::chrono::nanoseconds(0),
                        "refresh periodically until interrupted (for example "
                        "1s)");
  top->Flags().String(&tf->sort, "sort", "fetches",
                      "sort processes by: fetches, bytes, or opens");
  top->Run = [b, tf](Command& c, const Args& args) {
    return RunMountTop(b.app_ptr(), c.Context(), ArgOr(args), tf->interval,
                       tf->sort, b.deps(), b.options());
  };
  clibase::WithSchemaOutput<TopOutput>(&top->Annotations);
  // The bound is exclusive: --since 11 gives event 12 and later. A reader can therefore pass the
  // last current sequence it saw and get no event twice; the default 0 sets no lower bound for
  // sequences that start at 1.
  auto since = std::make_shared<uint64_t>(0);
  auto changes = b.New("changes [dir|id]",
                     "Show recent local-layer changes recorded by a lazy "
                     "mount's change journal");
  clibase::SetArgs(*changes, clibase::MaxArgs(
                                 1, "vn mount changes [dir|id] [--since N]"));
  changes->Flags().Uint64(since.get(), "since", 0,
                          "only return events with sequence number greater "
                          "than N");
  changes->Run = [b, since](Command& c, const Args& args) {
    return RunMountChanges(b.app_ptr(), c.Context(), ArgOr(args), *since, b.deps(),
                           b.options());
  };
  clibase::WithSchemaOutput<ChangesOutput>(&changes->Annotations);
  mount.AddCommand(std::move(list));
  mount.AddCommand(std::move(status));
  mount.AddCommand(std::move(discard));
  mount.AddCommand(std::move(restart));
  mount.AddCommand(std::move(top));
  mount.AddCommand(std::move(changes));
  mount.AddCommand(RedirectCommand(b));
}

// Builds a command that both runs and has a child: `vn checkpoint` saves, `vn checkpoint list`
// lists. Any other word fails the NoArgs check, so a message typed without -m is an error and not
// silently dropped.
std::unique_ptr<Command> CheckpointCommand(const Builder& b) {
  auto msg = std::make_shared<std::string>();
  auto cmd = b.New("checkpoint", "Save a lazy workspace's edits on this "
                               "machine, to rewind to or fork later");
  cmd->Long = std::string(kCheckpointLong) + "\n\n" +
              std::string(mountd::kServingUnsupportedHelp);
  clibase::SetArgs(*cmd, clibase::NoArgs("vn checkpoint [-m message]"));
  // Sets the short form on the flag that the registration returns, so -m and --message fill the
  // same string.
  cmd->Flags().String(msg.get(), "message", "",
                      "what the checkpoint is, for vn checkpoint list")
      .Shorthand = "m";
  // The return type is spelled out because the two returns have different types, Fail's and the
  // hook's, and a lambda cannot deduce one type from both.
  cmd->Run = [b, msg](Command& c, const Args&) -> Status {
    // The hook is tested on each run before it is called, since the body comes from outside this
    // family and may not be supplied.
    if (!b.deps().RunCheckpoint) {
      return Fail(NotConfigured("checkpoint command"));
    }
    return b.deps().RunCheckpoint(c.Context(), b.options(), *msg);
  };
  auto list = b.New("list", "List the workspace's checkpoints, newest first");
  clibase::SetArgs(*list, clibase::NoArgs("vn checkpoint list"));
  // Tests its own hook: a build can supply RunCheckpoint without RunCheckpointList, and each then
  // reports its own name in the error.
  list->Run = [b](Command&, const Args&) -> Status {
    if (!b.deps().RunCheckpointList) {
      return Fail(NotConfigured("checkpoint list command"));
    }
    return b.deps().RunCheckpointList(b.options());
  };
  cmd->AddCommand(std::move(list));
  return cmd;
}

}  // namespace

// Returns finished commands for the caller to put under its root; the vector keeps the order in
// which they are added here. The closures own copies of the builder, so the result does not depend
// on the arguments of this call.
std::vector<std::unique_ptr<Command>> NewCommands(
    AppPtr app, const clibase::Options& options, Deps deps) {
  // app and deps are moved into the builder and must not be read afterwards; everything below
  // reaches them through b.
  const Builder b(std::move(app), options, std::move(deps));
  std::vector<std::unique_ptr<Command>> out;
  auto mount = MountCommand(b);
  // Has to come before the push, which leaves `mount` null.
  AddMountSubcommands(*mount, b);
  out.push_back(std::move(mount));

  auto unmount = b.New("unmount <dir|id>",
                     "Unmount a lazy workspace; the workspace is kept");
  clibase::SetArgs(*unmount, clibase::ExactArgs(1, "vn unmount <dir|id>"));
  unmount->Run = [b](Command& c, const Args& args) {
    return RunUnmount(b.app_ptr(), c.Context(), args[0], b.deps(), b.options());
  };
  out.push_back(std::move(unmount));

  auto ws = std::make_shared<std::string>();
  auto fetch = b.New("fetch [path...]",
                   "Fetch a lazy workspace's files into the local cache, for "
                   "offline work or a build");
  // Any number of paths is accepted, also none: the list goes on as typed, and RunMountFetch
  // decides what an empty one means.
  fetch->Args = command::ArbitraryArgs;
  fetch->Flags().String(ws.get(), "workspace", "",
                        "the lazy workspace (id or directory); default: the "
                        "one around the current directory");
  fetch->Run = [b, ws](Command& c, const Args& args) {
    return RunMountFetch(b.app_ptr(), c.Context(), *ws, args, b.deps(), b.options());
  };
  out.push_back(std::move(fetch));

  auto all = std::make_shared<bool>(false);
  auto restore = b.New("restore <path>... | --all",
                     "Drop local edits in a lazy workspace, so the base shows "
                     "again");
  // The two forms, paths or --all, cannot be told apart by a count, so the check here accepts
  // everything. RunRestore gets both the words and the flag and has to settle the cases of neither
  // and of both.
  restore->Args = command::ArbitraryArgs;
  restore->Flags().Bool(all.get(), "all", false, "drop every local edit");
  restore->Run = [b, all](Command& c, const Args& args) {
    return RunRestore(b.app_ptr(), c.Context(), args, *all, b.deps(), b.options());
  };
  out.push_back(std::move(restore));

  auto takeover = std::make_shared<bool>(false);
  auto mountd_cmd = b.New("mountd", "Run the mount supervisor, the one process "
                                  "that serves a user's lazy workspaces");
  // Left out of the help, as it is a process to be started and not a command for daily use; it
  // runs normally when typed.
  mountd_cmd->Hidden = true;
  clibase::SetArgs(*mountd_cmd, clibase::NoArgs("vn mountd"));
  mountd_cmd->Flags().Bool(takeover.get(), "takeover", false,
                           "gracefully take over live mounts from an "
                           "already-running mount supervisor");
  // The flag picks between two ways of starting: taking the live mounts over from a supervisor
  // that already runs, or starting a plain one.
  mountd_cmd->Run = [b, takeover](Command& c, const Args&) {
    return *takeover ? RunSupervisorTakeover(b.app_ptr(), c.Context(), b.deps())
                     : RunSupervisor(b.app_ptr(), c.Context(), b.deps());
  };
  out.push_back(std::move(mountd_cmd));

  out.push_back(CheckpointCommand(b));

  auto rewind = b.New("rewind [checkpoint]",
                    "Put a lazy workspace back to a checkpoint (default: the "
                    "newest that differs from now)");
  rewind->Long = std::string(kRewindLong) + "\n\n" +
                 std::string(mountd::kServingUnsupportedHelp);
  clibase::SetArgs(*rewind, clibase::MaxArgs(1, "vn rewind [checkpoint]"));
  // An empty checkpoint name stands for the default in the help, the newest checkpoint that
  // differs from the present state; the choice is left to the hook.
  rewind->Run = [b](Command& c, const Args& args) -> Status {
    if (!b.deps().RunRewind) return Fail(NotConfigured("rewind command"));
    return b.deps().RunRewind(c.Context(), b.options(), ArgOr(args));
  };
  out.push_back(std::move(rewind));

  auto fork = b.New("fork <checkpoint> <dir>",
                  "Mount a new lazy workspace at dir showing a checkpoint, on "
                  "the base it was taken on");
  // The long help is just the serving-support note, as fork has no text of its own.
  fork->Long = std::string(mountd::kServingUnsupportedHelp);
  clibase::SetArgs(*fork, clibase::ExactArgs(2, "vn fork <checkpoint> <dir>"));
  // ExactArgs(2) has passed by now, so both words exist: the first is the checkpoint, the second
  // the new directory.
  fork->Run = [b](Command& c, const Args& args) -> Status {
    if (!b.deps().RunFork) return Fail(NotConfigured("fork command"));
    return b.deps().RunFork(c.Context(), b.options(), args[0], args[1]);
  };
  out.push_back(std::move(fork));

  return out;
}

}  // namespace vn::cmd::mount
