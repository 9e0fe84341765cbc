// The `vn slice` tree: the group, the eight subcommands with their flags and
// usage lines, and the subtrees of the other files in their order.
#include "cli/clibase/command_builder.h"
#include "cli/clibase/error.h"
#include "cli/clibase/output.h"
#include "cli/internal/cmd/slice/internal.h"

namespace vn::cmd::slice {

using command::Command;

// Builds the `vn slice` command tree and passes parsed arguments on to the run functions of the
// package. A constructor function makes one command from the shared builder, registers flags that
// write into heap storage, and sets a Run closure holding that storage and a copy of the builder.
// Parsing fills the storage first and Run reads it afterwards, so values must not be read while
// the tree is being built. NewCommand joins these commands with the member, lifecycle, mirror and
// secret subtrees under one group. The two helpers at the top format a reference for output, such
// as acme/web and acme:web.
std::string SlashRef(const v1::SliceRef& r) {
  return r.account() + "/" + r.slice();
}
std::string ColonRef(const v1::SliceRef& r) {
  return r.account() + ":" + r.slice();
}

namespace {

constexpr std::string_view kCreateUsage =
    "vn slice create <slice|account:slice> [--include /account/path] "
    "[--mkdir] [--visibility private|public] [--required-approvals n] "
    "[--required-human-approvals n] [--approvers @account/group] "
    "[--description text]";
constexpr std::string_view kUpdateUsage =
    "vn slice update <slice|account:slice> [--include /account/path] "
    "[--visibility private|public] [--required-approvals n] "
    "[--required-human-approvals n] [--approvers @account/group] "
    "[--description text] [--merge-on-submit on|off]";

// Unlike update, create passes its flag values on without noting which were typed, so RunCreate
// sees the defaults registered here: private visibility, zero approvals, and empty strings for
// approvers and description.
CommandPtr CreateCommand(const Builder& b) {
  auto c = b.New("create <slice|account:slice>", "Create a slice",
                 clibase::ExactArgs(1, std::string(kCreateUsage)));
  // The flag set keeps raw pointers into this struct, and the Run closure below shares ownership
  // of it. That keeps the pointers valid for as long as the command holds its closure, well after
  // this function has returned.
  auto f = std::make_shared<CreateFlags>();
  command::FlagSet& fl = c->Flags();
  fl.StringArray(&f->include, "include", {},
                 "included global path; repeat for multiple paths");
  fl.Bool(&f->mkdir, "mkdir", false,
          "create missing included directories in the account's home slice "
          "first");
  fl.String(&f->visibility, "visibility", "private",
            "slice visibility: private or public");
  fl.Int(&f->required_approvals, "required-approvals", 0,
         "distinct non-author approvals required before submit");
  fl.Int(&f->required_human_approvals, "required-human-approvals", 0,
         "distinct human (user) approvals required before submit");
  fl.String(&f->approvers, "approvers", "",
            "account group (@account/name) eligible to satisfy required "
            "approvals");
  fl.String(&f->description, "description", "",
            "a short note shown on the slice's page, such as what it holds "
            "or which project it mirrors (up to 500 characters)");
  // The builder is captured by value because the one in NewCommand is a local that is gone by the
  // time a command runs. Indexing args[0] without a size test relies on the ExactArgs(1) given
  // above.
  c->Run = [b, f](Command& cmd, const std::vector<std::string>& args) {
    return RunCreate(b.app(), b.deps(), cmd.Context(), args[0], b.options(),
                     *f);
  };
  return c;
}

// Update has to tell a flag that was left out from one set to its default, so parsing fills a
// plain Values struct and Run copies just the typed flags into the optionals of UpdateFlags. With
// `--required-approvals 0` the optional holds 0; without the flag it stays empty, although
// v->approvals is 0 in both cases.
CommandPtr UpdateCommand(const Builder& b) {
  auto c = b.New("update <slice|account:slice>",
                 "Update slice included paths, visibility, submit settings or "
                 "description",
                 clibase::ExactArgs(1, std::string(kUpdateUsage)));
  // Plain types are needed here because the flag set writes through typed pointers and cannot fill
  // a std::optional. The defaults registered below are placeholders that reach RunUpdate only if
  // the user types the same value.
  struct Values {
    std::vector<std::string> include;
    std::string visibility, approvers, description, merge;
    int approvals = 0, human = 0;
  };
  auto v = std::make_shared<Values>();
  command::FlagSet& fl = c->Flags();
  fl.StringArray(&v->include, "include", {},
                 "replacement included global path; repeat for multiple "
                 "paths");
  fl.String(&v->visibility, "visibility", "",
            "slice visibility: private or public");
  fl.Int(&v->approvals, "required-approvals", 0,
         "replacement distinct non-author approvals required before submit");
  fl.Int(&v->human, "required-human-approvals", 0,
         "replacement distinct human (user) approvals required before "
         "submit");
  fl.String(&v->approvers, "approvers", "",
            "replacement account group (@account/name) eligible to satisfy "
            "required approvals; --approvers '' clears it");
  fl.String(&v->description, "description", "",
            "replacement description shown on the slice's page; "
            "--description '' clears it");
  fl.String(&v->merge, "merge-on-submit", "",
            "on: a changeset whose base went stale is merged onto the latest "
            "base at submit (a new patchset that reruns CI); off: it is "
            "refused until synced");
  c->Run = [b, v](Command& cmd,
                  const std::vector<std::string>& args) -> Status {
    UpdateFlags f;
    // This flag is handled first since it is the one that can be rejected here: a bad value
    // returns before RunUpdate is called, so none of the other changes on the same command line
    // are sent. It is registered as a string to take the words on and off.
    if (cmd.Changed("merge-on-submit")) {
      auto on = ParseOnOff(v->merge);
      if (!on) {
        return Fail(clibase::UserError(
            "invalid_args", "--merge-on-submit takes on or off",
            "Use --merge-on-submit on to merge stale changesets at submit, or "
            "off to refuse them."));
      }
      f.merge_on_submit = *on;
    }
    // Changed, not emptiness, decides what is copied. `--approvers ''` therefore yields an
    // optional holding an empty string, which is how a user clears the setting, while leaving the
    // flag out yields no value. A new update flag needs its own Changed test here, or typing it
    // has no effect.
    if (cmd.Changed("include")) f.include = v->include;
    if (cmd.Changed("visibility")) f.visibility = v->visibility;
    if (cmd.Changed("required-approvals")) f.required_approvals = v->approvals;
    if (cmd.Changed("required-human-approvals"))
      f.required_human_approvals = v->human;
    if (cmd.Changed("approvers")) f.approvers = v->approvers;
    if (cmd.Changed("description")) f.description = v->description;
    return RunUpdate(b.app(), cmd.Context(), args[0], b.options(), f);
  };
  return c;
}

CommandPtr DeleteCommand(const Builder& b) {
  auto c = b.New(
      "delete <slice|account:slice>", "Delete a slice",
      clibase::ExactArgs(1, "vn slice delete <slice|account:slice> --yes"));
  c->Long =
      "Delete a slice. A slice that has changesets can be deleted too when "
      "none of them is open and every path it includes is covered by another "
      "slice or holds no files: the changesets stay, so history stays "
      "readable on the paths, and the name stays reserved. To hide a slice "
      "but keep it, use vn slice archive.";
  auto yes = std::make_shared<bool>(false);
  c->Flags().Bool(yes.get(), "yes", false, "confirm slice deletion");
  // The confirmation is not tested here; its value goes to RunDelete along with the slice name.
  c->Run = [b, yes](Command& cmd, const std::vector<std::string>& args) {
    return RunDelete(b.app(), cmd.Context(), args[0], *yes, b.options());
  };
  return c;
}

CommandPtr SetRunnerCommand(const Builder& b) {
  auto c = b.New("set-runner <slice|account:slice> <daemon-id>",
                 "Set the slice runner, or add/remove one in its pool",
                 clibase::ExactArgs(2,
                                    "vn slice set-runner <slice|account:slice> "
                                    "<daemon-id> [--add|--remove]"));
  c->Long =
      "Set the runner that executes the slice's containerized automations "
      "and checks. A slice can have\na pool of runners: --add appends one and "
      "--remove takes one out. Each run goes to the first\nrunner of the pool "
      "that is online, and a run waiting on a runner that went away moves to "
      "the\nnext one. An empty daemon id (\"\") clears the pool.";
  auto add = std::make_shared<bool>(false);
  auto remove = std::make_shared<bool>(false);
  c->Flags().Bool(add.get(), "add", false,
                  "add the runner to the slice's runner pool");
  c->Flags().Bool(remove.get(), "remove", false,
                  "take the runner out of the slice's pool");
  c->Run = [b, add, remove](Command& cmd,
                            const std::vector<std::string>& args) {
    // The two booleans sit on either side of the options in this call, add before and remove
    // after. Exchanging them would still compile, so check the order against the declaration. The
    // daemon id in args[1] may be an empty string, which still counts as an argument for
    // ExactArgs(2) and is passed on as typed.
    return RunSetCIDaemon(b.app(), cmd.Context(), args[0], args[1], *add,
                          b.options(), *remove);
  };
  return c;
}

CommandPtr ListCommand(const Builder& b) {
  auto c = b.New(
      "list [account]", "List slices in an account, and those shared with you",
      clibase::MaxArgs(1, "vn slice list [account] [--shared] [--archived]"));
  auto shared = std::make_shared<bool>(false);
  auto archived = std::make_shared<bool>(false);
  c->Flags().Bool(shared.get(), "shared", false,
                  "only the slices shared with you from other accounts");
  c->Flags().Bool(archived.get(), "archived", false, "include archived slices");
  // The run waits only in its calls to the server.
  c->Annotations[std::string(command::kWaitsWatchSignals)] = "true";
  c->Run = [b, shared, archived](Command& cmd,
                                 const std::vector<std::string>& args) {
    // With no account typed, an empty string is passed. Both branches of the conditional become a
    // temporary std::string, which lives until the full expression ends, so the string_view
    // parameter stays valid during the call but must not be kept after it. The booleans are
    // adjacent, shared first and archived second.
    return RunList(b.app(), cmd.Context(), args.empty() ? "" : args[0], *shared,
                   *archived, b.options());
  };
  return c;
}

// Shared by the read commands that take one slice and no flags of their own; the function pointer
// is the part that differs. The name goes into both the usage pattern and the argument error, so
// "info" gives `info <slice|account:slice>` and `vn slice info <slice|account:slice>`. A run
// function with another signature, such as RunHistory with its page size, needs its own
// constructor.
CommandPtr ReadCommand(const Builder& b, std::string name,
                       std::string short_help,
                       Status (*run)(clibase::App&, const Context&,
                                     std::string_view,
                                     const clibase::Options&)) {
  auto c = b.New(
      name + " <slice|account:slice>", std::move(short_help),
      clibase::ExactArgs(1, "vn slice " + name + " <slice|account:slice>"));
  c->Run = [b, run](Command& cmd, const std::vector<std::string>& args) {
    return run(b.app(), cmd.Context(), args[0], b.options());
  };
  return c;
}

CommandPtr HistoryCommand(const Builder& b) {
  auto c =
      b.New("history <slice|account:slice>", "Show slice definition history",
            clibase::ExactArgs(
                1, "vn slice history <slice|account:slice> [--page-size n]"));
  // The number is both the starting value and the registered default, so change the two together.
  auto size = std::make_shared<int>(50);
  c->Flags().Int(size.get(), "page-size", 50,
                 "maximum definition versions to print");
  c->Run = [b, size](Command& cmd, const std::vector<std::string>& args) {
    return RunHistory(b.app(), cmd.Context(), args[0], *size, b.options());
  };
  return c;
}

}  // namespace

// Takes ownership of the dependencies and returns the finished group, which owns the commands
// added to it.
std::unique_ptr<command::Command> NewCommand(std::shared_ptr<clibase::App> app,
                                             const clibase::Options& options,
                                             Deps deps) {
  // The ready-built secret group is mounted here; the builder keeps the rest.
  CommandPtr secret = std::move(deps.SliceSecretCmd);
  const Builder b(std::move(app), options, std::move(deps));
  auto group = b.New("slice", "Manage slices");
  group->Aliases = {"slices"};
  clibase::MarkSchemaGroup(&group->Annotations);
  // Runs when `vn slice` is given without a subcommand. The status comes from RequireSubcommand,
  // and the callback gives it a way to print this group's help.
  group->Run = [](Command& cmd, const std::vector<std::string>&) {
    return clibase::RequireSubcommand("slice", [&cmd] { (void)cmd.Help(); });
  };

  for (auto& c : NewMemberCommands(b)) group->AddCommand(std::move(c));
  // AddCommand takes over the unique_ptr and returns a raw pointer. It is kept for create, info,
  // update and set-runner because their annotations are still needed below, after ownership has
  // passed to the group.
  Command* create = group->AddCommand(CreateCommand(b));
  group->AddCommand(ListCommand(b));
  Command* info =
      group->AddCommand(ReadCommand(b, "info", "Show slice metadata", RunInfo));
  group->AddCommand(
      ReadCommand(b, "paths", "Show slice included paths", RunPaths));
  group->AddCommand(HistoryCommand(b));
  Command* update = group->AddCommand(UpdateCommand(b));
  Command* runner = group->AddCommand(SetRunnerCommand(b));
  group->AddCommand(DeleteCommand(b));
  // The secret group is optional: when the dependencies carry none, the pointer is null and the
  // tree is built without it.
  if (secret) group->AddCommand(std::move(secret));
  for (auto& c : NewLifecycleCommands(b)) group->AddCommand(std::move(c));
  group->AddCommand(NewMirrorCommand(b));
  // These four commands are declared to share the Output schema, so a change to that type's fields
  // affects what is announced for them together. The pointers stay valid because the group still
  // owns the commands.
  clibase::WithSchemaOutput<Output>(&create->Annotations, &info->Annotations,
                                    &update->Annotations, &runner->Annotations);
  return group;
}

}  // namespace vn::cmd::slice
