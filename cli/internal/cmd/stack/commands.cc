// The twelve dependency-tree commands with their flags and argument checks;
// each hands its values to its run function with the family's Deps and the
// global options as they stand when it runs. Only stack and reorder declare
// their record's field table; the schema's defaults table describes the rest.
#include "cli/clibase/args.h"
#include "cli/clibase/command_builder.h"
#include "cli/clibase/output.h"
#include "cli/internal/cmd/stack/internal.h"

namespace vn::cmd::stack {

namespace {

using command::Command;

using Builder = clibase::CommandBuilder<Deps>;

// Turns an optional argument into a string, with empty standing for "not given". An argument typed
// as "" therefore looks the same to the run functions.
std::string Arg(const std::vector<std::string>& args) {
  return args.empty() ? std::string() : args[0];
}

// --message and --title of insert and detach, bound to one record.
struct TitleFlags {
  // The flag set keeps the addresses of these strings and writes to them while parsing, so the
  // record has to stay in place and outlive the parse. Its users hold it in a shared_ptr for that
  // reason.
  std::string message, title;
  void Add(Command& cmd, std::string_view message_help) {
    cmd.Flags()
        .String(&message, "message", "", std::string(message_help))
        .Shorthand = "m";
    cmd.Flags().String(&title, "title", "", "alias for --message");
  }
  // Passes on whether each flag was given as well as its text, since an explicit empty value and
  // an absent flag both leave the string empty. Call it only from Run, after the flags are parsed.
  Result<std::string> Value(const Command& cmd) const {
    return clibase::ReconcileTitleMessageFlags(
        {"message", message, cmd.Flags().Changed("message")},
        {"title", title, cmd.Flags().Changed("title")});
  }
};

std::unique_ptr<Command> NewRestackCommand(const Builder& s) {
  auto cmd = s.New("update-dependents [changeset]",
                   "Replay dependent changesets onto current base patchsets");
  cmd->Aliases = {"restack"};
  clibase::SetArgs(*cmd, clibase::MaxArgs(1,
                                          "vn update-dependents [changeset] "
                                          "[--children|--all|--continue]"));
  struct Flags {
    bool children = false, all = false, resume = false;
  };
  // Owned by the Run closure, which keeps it alive after this function returns; the flags hold
  // only raw pointers into it. A local struct would leave them dangling.
  auto f = std::make_shared<Flags>();
  cmd->Flags().Bool(&f->children, "children", false,
                    "update the selected changeset and dependents");
  cmd->Flags().Bool(&f->all, "all", false,
                    "update all sibling dependency subtrees");
  cmd->Flags().Bool(&f->resume, "continue", false,
                    "upload resolved conflicts for the active changeset and "
                    "resume restacking dependents");
  // Capturing s copies the builder although it came in by reference, so the closure does not
  // depend on the caller's object.
  cmd->Run = [s, f](Command& c, const std::vector<std::string>& args) {
    // Handled first, because resuming works on the active changeset and takes no selection. The
    // test reads flag values and not whether they were given: "--continue --all" is refused, but
    // "--continue --all=false" goes through.
    if (f->resume) {
      if (!args.empty() || f->children || f->all) {
        // The cast to Status gives every return in this lambda the same type, which it needs
        // because it declares none.
        return Status(Fail(UserFail(
            "invalid_args",
            "--continue cannot be combined with [changeset], --children, or "
            "--all",
            "Run vn restack --continue after resolving conflicts.")));
      }
      return RunRestackContinue(s.app(), c.Context(), s.deps(), s.options());
    }
    // Both selection flags are handed on as they are; nothing here refuses --children together
    // with --all.
    return RunRestack(s.app(), c.Context(), Arg(args), f->children, f->all,
                      s.deps(), s.options());
  };
  return cmd;
}

std::unique_ptr<Command> NewMoveCommand(const Builder& s) {
  auto cmd = s.New("move [changeset]",
                   "Move or swap a changeset within the dependency tree");
  clibase::SetArgs(*cmd,
                   clibase::MaxArgs(1,
                                    "vn move [changeset] [--onto <base|root> "
                                    "| --before <changeset> | --up | "
                                    "--down]"));
  // The flags write straight into the options record that the run function takes, so a new move
  // option needs a field there and a flag here.
  auto m = std::make_shared<StackMoveOptions>();
  cmd->Flags().String(&m->Onto, "onto", "", "new base changeset or root");
  cmd->Flags().String(&m->Before, "before", "",
                      "insert immediately below this changeset");
  cmd->Flags().Bool(&m->Up, "up", false,
                    "swap one step toward the top of the stack");
  cmd->Flags().Bool(&m->Down, "down", false,
                    "swap one step toward the base of the stack");
  cmd->Flags().Int64(&m->Order, "order", 0, "sibling order under the new base");
  cmd->Run = [s, m](Command& c, const std::vector<std::string>& args) {
    // Works on a copy, so setting OntoSet does not change the record the flags are bound to.
    StackMoveOptions o = *m;
    // Lets the run function tell --onto "" from no --onto at all, as Onto is empty in both cases.
    o.OntoSet = c.Flags().Changed("onto");
    return RunMoveWithOptions(s.app(), c.Context(), Arg(args), s.deps(),
                              s.options(), o);
  };
  return cmd;
}

}  // namespace

// Builds the commands in the order in which they are returned. Each Run closure holds its own copy
// of the builder, so the commands can be used after this function has returned.
std::vector<std::unique_ptr<Command>> NewCommands(
    std::shared_ptr<clibase::App> app, const clibase::Options& options,
    Deps deps) {
  const Builder s(std::move(app), options, std::move(deps));
  std::vector<std::unique_ptr<Command>> out;

  auto stack = s.New("stack [dependency-tree]",
                     "Show the dependency stack with titles, checks, "
                     "approvals, and links");
  clibase::SetArgs(*stack, clibase::MaxArgs(1, "vn stack [dependency-tree]"));
  clibase::WithSchemaOutput<StackOverviewOutput>(&stack->Annotations);
  stack->Run = [s](Command& c, const std::vector<std::string>& args) {
    return RunOverview(s.app(), c.Context(), Arg(args), s.deps(), s.options());
  };
  // Hands over ownership and leaves the local pointer null, so arguments, annotations and Run have
  // to be set before this line. The same holds for each command below.
  out.push_back(std::move(stack));

  // Named deps_cmd because deps is already the function's parameter, which a local in the same
  // scope cannot redeclare.
  auto deps_cmd = s.New("deps [dependency-tree]", "Show dependent changesets");
  clibase::SetArgs(*deps_cmd, clibase::MaxArgs(1, "vn deps [dependency-tree]"));
  deps_cmd->Run = [s](Command& c, const std::vector<std::string>& args) {
    return RunShow(s.app(), c.Context(), Arg(args), s.deps(), s.options());
  };
  out.push_back(std::move(deps_cmd));

  out.push_back(NewRestackCommand(s));

  auto sw = s.New("switch <changeset>", "Set the active changeset");
  clibase::SetArgs(*sw, clibase::ExactArgs(1, "vn switch <changeset>"));
  sw->Long =
      "Makes the workspace show another changeset of its dependency tree. "
      "In a workspace that stands on no tree (a sync leaves it when your "
      "changeset landed with edits it never held, while a changeset above "
      "it stayed open), it goes onto that open changeset: the tree is "
      "replayed onto the workspace's base first, and your uncaptured edits "
      "are kept, merged three ways where the changeset changed the same "
      "file, with conflict regions marked.";
  // Reads args[0] without a check, which ExactArgs(1) above makes valid. Loosening that rule would
  // also mean changing this line.
  sw->Run = [s](Command& c, const std::vector<std::string>& args) {
    return RunSwitch(s.app(), c.Context(), args[0], s.deps(), s.options());
  };
  out.push_back(std::move(sw));

  auto up = s.New("up [changeset]", "Switch to a dependent changeset");
  clibase::SetArgs(*up, clibase::MaxArgs(1, "vn up [changeset]"));
  up->Run = [s](Command& c, const std::vector<std::string>& args) {
    return RunUp(s.app(), c.Context(), Arg(args), s.deps(), s.options());
  };
  out.push_back(std::move(up));

  auto down = s.New("down [steps]", "Switch to a base changeset");
  clibase::SetArgs(*down, clibase::MaxArgs(1, "vn down [steps]"));
  // Declares its return type because VN_TRY can return an error from the middle of the lambda,
  // where the types could otherwise differ.
  down->Run = [s](Command& c, const std::vector<std::string>& args) -> Status {
    // Without an argument the command goes down one step; "vn down 3" replaces the 1 with 3. An
    // argument that does not parse ends the command before RunDown.
    int64_t steps = 1;
    if (!args.empty()) {
      VN_TRY(n, clibase::ParsePositiveIntArg("steps", args[0]));
      steps = n;
    }
    return RunDown(s.app(), c.Context(), steps, s.deps(), s.options());
  };
  out.push_back(std::move(down));

  auto top = s.New("top",
                   "Switch to the top dependent changeset on the current "
                   "path");
  clibase::SetArgs(*top, clibase::NoArgs("vn top"));
  // The argument list is left unnamed, as NoArgs lets nothing through; bottom does the same.
  top->Run = [s](Command& c, const std::vector<std::string>&) {
    return RunTop(s.app(), c.Context(), s.deps(), s.options());
  };
  out.push_back(std::move(top));

  auto bottom = s.New("bottom", "Switch to the root changeset");
  clibase::SetArgs(*bottom, clibase::NoArgs("vn bottom"));
  bottom->Run = [s](Command& c, const std::vector<std::string>&) {
    return RunBottom(s.app(), c.Context(), s.deps(), s.options());
  };
  out.push_back(std::move(bottom));

  out.push_back(NewMoveCommand(s));

  auto reorder = s.New("reorder <changeset> <changeset> [changeset...]",
                       "Reorder changesets in the active dependency tree "
                       "from base to top");
  // An order needs at least two changesets, so a single one is refused before the run function is
  // reached.
  clibase::SetArgs(*reorder,
                   clibase::MinArgs(2,
                                    "vn reorder <changeset> <changeset> "
                                    "[changeset...]"));
  clibase::WithSchemaOutput<StackOutput>(&reorder->Annotations);
  // Passes the whole list in the order typed, which is the requested order from base to top.
  // Sorting or removing duplicates here would change what the user asked for.
  reorder->Run = [s](Command& c, const std::vector<std::string>& args) {
    return RunReorder(s.app(), c.Context(), args, s.deps(), s.options());
  };
  out.push_back(std::move(reorder));

  auto insert = s.New("insert --base <changeset> --message <title>",
                      "Insert a new base changeset before the active "
                      "dependent");
  // The base comes from a flag and not from a position, so "vn insert X" is refused.
  clibase::SetArgs(*insert, clibase::NoArgs("vn insert --base <changeset> "
                                            "--message <title>"));
  insert->Long =
      "Creates a changeset on the base whose first patchset holds all the "
      "workspace's changes against the base. With the workspace on a "
      "dependent of the base, that dependent's work moves into the new "
      "changeset, and the dependent is put onto it and replayed.";
  // Shared with the Run closure for the same lifetime reason as the flag records above. If --base
  // is not given, RunInsert receives an empty string, as no check is made here.
  auto insert_base = std::make_shared<std::string>();
  auto insert_title = std::make_shared<TitleFlags>();
  insert->Flags().String(insert_base.get(), "base", "",
                         "base changeset id or handle");
  insert_title->Add(*insert, "changeset title");
  insert->Run = [s, insert_base, insert_title](
                    Command& c, const std::vector<std::string>&) -> Status {
    // Settles --message and --title into one title first, so a failure there returns before
    // RunInsert has done anything.
    VN_TRY(title, insert_title->Value(c));
    return RunInsert(s.app(), c.Context(), *insert_base, title, s.deps(),
                     s.options());
  };
  out.push_back(std::move(insert));

  auto detach = s.New("detach <changeset>",
                      "Detach a dependent changeset into a new dependency "
                      "tree");
  clibase::SetArgs(*detach, clibase::ExactArgs(1, "vn detach <changeset>"));
  // A separate record from the one insert uses, so a title given to one command cannot show up in
  // the other.
  auto detach_title = std::make_shared<TitleFlags>();
  detach_title->Add(*detach, "new dependency title");
  detach->Run = [s, detach_title](
                    Command& c,
                    const std::vector<std::string>& args) -> Status {
    VN_TRY(title, detach_title->Value(c));
    return RunDetach(s.app(), c.Context(), args[0], title, s.deps(),
                     s.options());
  };
  out.push_back(std::move(detach));
  return out;
}

}  // namespace vn::cmd::stack
