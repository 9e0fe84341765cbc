// The `vn account` tree: sixteen subcommands with their argument rules and
// flags.
#include "cli/clibase/args.h"
#include "cli/clibase/command_builder.h"
#include "cli/clibase/output.h"
#include "cli/internal/cmd/account/account.h"
#include "cli/internal/cmd/account/internal.h"

namespace vn::cmd::account {

namespace {

using command::Command;
using CommandPtr = std::unique_ptr<Command>;

// The i-th argument, or empty text when it was left out.
std::string Arg(const std::vector<std::string>& args, size_t i) {
  // Lets the runs of commands with an optional argument read it without a bounds check of their
  // own. An argument given as "" looks the same as one left out.
  return i < args.size() ? args[i] : std::string();
}

// A subcommand whose run takes the App, the context, the arguments and the
// options as they stand when it runs.
using Run = std::function<Status(clibase::App&, const Context&,
                                 const std::vector<std::string>&,
                                 const clibase::Options&)>;
CommandPtr Sub(const clibase::CommandBuilder<>& b, std::string use,
               std::string short_help, clibase::ArgsCheck args, Run run) {
  auto c = b.New(std::move(use), std::move(short_help), std::move(args));
  // The builder is copied into the closure because b refers to a local of NewCommand, which is
  // gone by the time a subcommand runs. The context is taken from the command at the moment of the
  // call.
  c->Run = [b, run = std::move(run)](Command& cmd,
                                     const std::vector<std::string>& a) {
    return run(b.app(), cmd.Context(), a, b.options());
  };
  return c;
}

// The subcommands' runs read their arguments and options through these.
using A = const std::vector<std::string>&;
using O = const clibase::Options&;

// Choosing a username and creating an organization.
void AddAccountCreation(Command& group, const clibase::CommandBuilder<>& b) {
  // The group takes ownership of the subcommand and the returned plain pointer is used to add
  // flags, aliases and annotations afterwards. It is valid as long as the group keeps the command.
  auto add = [&](CommandPtr c) { return group.AddCommand(std::move(c)); };
  Command* choose = add(
      Sub(b, "choose-username <username>",
          "Create your personal account and home slice by choosing a username",
          clibase::ExactArgs(1, "vn account choose-username <username>"),
          [](clibase::App& a, const Context& c, A args, O o) {
            return RunChooseUsername(a, c, args[0], o);
          }));
  choose->Aliases = {"claim-username"};
  clibase::WithSchemaOutput<ChooseUsernameOutput>(&choose->Annotations);

  // The flag parser gets a plain pointer to this list, while the run closure holds the shared
  // pointer that keeps it alive. Dropping the capture would leave the flag writing to freed
  // memory. The other flag variables in these functions follow the same pattern.
  auto owners = std::make_shared<std::vector<std::string>>();
  Command* org =
      add(Sub(b, "create-org <slug>",
              "Create an organization account; you become its owner",
              clibase::ExactArgs(1,
                                 "vn account create-org <slug> [--owner "
                                 "<username>]..."),
              [owners](clibase::App& a, const Context& c, A args, O o) {
                // The list is read when the command runs, after the flags are parsed; without
                // --owner it is empty.
                return RunCreateOrg(a, c, args[0], *owners, o);
              }));
  org->Flags().StringArray(owners.get(), "owner", {},
                           "username of an initial owner; repeat for several "
                           "(operators only; default: you)");
}

// An account's members and their roles.
void AddMemberCommands(Command& group, const clibase::CommandBuilder<>& b) {
  auto add = [&](CommandPtr c) { return group.AddCommand(std::move(c)); };
  add(Sub(b, "members <account>", "List an account's members and their roles",
          clibase::ExactArgs(1, "vn account members <account>"),
          [](clibase::App& a, const Context& c, A args, O o) {
            return RunMembers(a, c, args[0], o);
          }));

  auto set_role = std::make_shared<std::string>();
  Command* set_member = add(
      Sub(b, "set-member <account> <username>",
          "Change a member's role (operators may also add members directly)",
          clibase::ExactArgs(2,
                             "vn account set-member <account> <username> "
                             "--role owner|admin|writer|member|contributor|"
                             "reader"),
          [set_role](clibase::App& a, const Context& c, A args, O o) {
            return RunSetMember(a, c, args[0], args[1], o, *set_role);
          }));
  // The default is empty, so a missing --role reaches RunSetMember as empty text instead of a role
  // picked for the user. The text is not checked here against the known roles.
  set_member->Flags().String(
      set_role.get(), "role", "",
      "role: owner, admin, writer, member, contributor or reader");

  auto yes = std::make_shared<bool>(false);
  Command* remove =
      add(Sub(b, "remove-member <account> <username>",
              "Remove a member from an organization",
              clibase::ExactArgs(
                  2, "vn account remove-member <account> <username> --yes"),
              [yes](clibase::App& a, const Context& c, A args, O o) {
                // A missing --yes is no parse error: the run gets false and has to deal with it
                // itself. The argument rule counts just the two names.
                return RunRemoveMember(a, c, args[0], args[1], *yes, o);
              }));
  remove->Flags().Bool(yes.get(), "yes", false, "confirm removing the member");
}

// Invitations to an organization: sending, listing, answering and
// withdrawing them.
void AddInvitationCommands(Command& group, const clibase::CommandBuilder<>& b) {
  auto add = [&](CommandPtr c) { return group.AddCommand(std::move(c)); };
  auto invite_role = std::make_shared<std::string>();
  Command* invite =
      add(Sub(b, "invite <org> <username>",
              "Invite a user to an organization; they join when they accept",
              clibase::ExactArgs(2,
                                 "vn account invite <org> <username> [--role "
                                 "writer]"),
              [invite_role](clibase::App& a, const Context& c, A args, O o) {
                return RunInvite(a, c, args[0], args[1], o, *invite_role);
              }));
  // Unlike set-member, an invitation has a default role, so leaving out --role sends "writer".
  invite->Flags().String(
      invite_role.get(), "role", "writer",
      "role: owner, admin, writer, member, contributor or reader");

  add(Sub(b, "invitations [<org>]",
          "List your pending invitations, or an organization's",
          clibase::MaxArgs(1, "vn account invitations [<org>]"),
          [](clibase::App& a, const Context& c, A args, O o) {
            // Without an argument the org is empty text, which stands for the user's own
            // invitations.
            return RunInvitations(a, c, Arg(args, 0), o);
          }));
  add(Sub(b, "accept <org>", "Accept your invitation to an organization",
          clibase::ExactArgs(1, "vn account accept <org>"),
          [](clibase::App& a, const Context& c, A args, O o) {
            // accept and decline share one run step and differ in this flag alone: true accepts,
            // false declines.
            return RunRespond(a, c, args[0], true, o);
          }));
  add(Sub(b, "decline <org>", "Decline your invitation to an organization",
          clibase::ExactArgs(1, "vn account decline <org>"),
          [](clibase::App& a, const Context& c, A args, O o) {
            return RunRespond(a, c, args[0], false, o);
          }));
  add(Sub(b, "cancel-invite <org> <username>", "Withdraw a pending invitation",
          clibase::ExactArgs(2, "vn account cancel-invite <org> <username>"),
          [](clibase::App& a, const Context& c, A args, O o) {
            return RunCancelInvite(a, c, args[0], args[1], o);
          }));
}

// The account commands default to.
void AddDefaultAccountCommands(Command& group,
                               const clibase::CommandBuilder<>& b) {
  auto add = [&](CommandPtr c) { return group.AddCommand(std::move(c)); };
  // The argument rule allows zero or one account whether or not --clear is given. So "use" with
  // neither, and "use acme --clear" with both, get past parsing and reach RunUse as they are.
  auto clear = std::make_shared<bool>(false);
  Command* use = add(Sub(
      b, "use [<account>]",
      "Make an account you belong to the default for commands (like vn slice "
      "list)",
      clibase::MaxArgs(1, "vn account use <account> | vn account use --clear"),
      [clear](clibase::App& a, const Context& c, A args, O o) {
        return RunUse(a, c, Arg(args, 0), *clear, o);
      }));
  use->Flags().Bool(clear.get(), "clear", false,
                    "go back to your personal account");

  add(Sub(b, "current", "Show the account commands default to",
          clibase::ExactArgs(0, "vn account current"),
          [](clibase::App& a, const Context& c, A, O o) {
            return RunCurrent(a, c, o);
          }));
}

// An account's public profile.
void AddProfileCommands(Command& group, const clibase::CommandBuilder<>& b) {
  auto add = [&](CommandPtr c) { return group.AddCommand(std::move(c)); };
  add(Sub(b, "profile <account>", "Show an account's public profile",
          clibase::ExactArgs(1, "vn account profile <account>"),
          [](clibase::App& a, const Context& c, A args, O o) {
            return RunProfile(a, c, args[0], o);
          }));

  // The three texts sit in one struct so that a single shared pointer keeps them all alive for the
  // flags and the run.
  struct ProfileFlags {
    std::string name, description, website;
  };
  auto pf = std::make_shared<ProfileFlags>();
  // No run is passed because this command must ask which flags were given, and the Run type does
  // not hand over the Command. The closure that Sub installs would call an empty function, so Run
  // has to be replaced below before the command is used.
  Command* set_profile = add(
      Sub(b, "set-profile <account>",
          "Change an account's display name, description or website",
          clibase::ExactArgs(1,
                             "vn account set-profile <account> [--name ...] "
                             "[--description ...] [--website ...]"),
          nullptr));
  set_profile->Flags().String(
      &pf->name, "name", "",
      "display name (at most 64 characters; empty clears it)");
  set_profile->Flags().String(&pf->description, "description", "",
                              "description (at most 280 characters)");
  set_profile->Flags().String(&pf->website, "website", "",
                              "an http or https URL");
  // This closure also holds pf, which keeps the flag targets alive once this function has
  // returned.
  set_profile->Run = [b, pf](Command& cmd,
                             const std::vector<std::string>& args) {
    // Tells a flag that was left out from one given as empty text, which the value alone cannot
    // show. With --name "" the name is an optional holding "", which clears it; without --name it
    // is nullopt.
    auto given = [&](std::string_view flag, const std::string& v) {
      return cmd.Changed(flag) ? std::optional<std::string>(v) : std::nullopt;
    };
    return RunSetProfile(b.app(), cmd.Context(), args[0],
                         given("name", pf->name),
                         given("description", pf->description),
                         given("website", pf->website), b.options());
  };
}

// An account's default runner pool.
void AddRunnerCommands(Command& group, const clibase::CommandBuilder<>& b) {
  auto add = [&](CommandPtr c) { return group.AddCommand(std::move(c)); };
  Command* runners =
      add(Sub(b, "runners [account]",
              "List an account's default runner pool (inherited by all slices)",
              clibase::MaxArgs(1, "vn account runners [account]"),
              [](clibase::App& a, const Context& c, A args, O o) {
                // The account may be left out here, in which case empty text is passed on;
                // set-runner below needs it spelled out.
                return RunCIRunners(a, c, Arg(args, 0), o);
              }));

  auto pool_add = std::make_shared<bool>(false);
  auto pool_remove = std::make_shared<bool>(false);
  Command* set_runner = add(
      Sub(b, "set-runner <account> <daemon-id>",
          "Set an account's default runner, or add/remove one in its pool",
          clibase::ExactArgs(2,
                             "vn account set-runner <account> <daemon-id> "
                             "[--add|--remove]"),
          [pool_add, pool_remove](clibase::App& a, const Context& c, A args,
                                  O o) -> Status {
            // The argument rule counts positional arguments and does not see this clash of flags,
            // so it is caught here, before RunSetCIDaemon is called. With neither flag, both
            // values are false and the runner is set as the account's default.
            if (*pool_add && *pool_remove) {
              return Fail(clibase::UserError(
                  "invalid_args", "--add and --remove cannot be used together",
                  "Run the command once for each."));
            }
            // The two booleans stand on either side of the options, add before and remove after.
            // Swapping them would still compile and turn an addition into a removal.
            return RunSetCIDaemon(a, c, args[0], args[1], *pool_add, o,
                                  *pool_remove);
          }));
  // Clearing the pool needs an explicit "" on the command line, since ExactArgs(2) refuses a call
  // that leaves the daemon id out.
  set_runner->Long =
      "Set the default runner pool for an account. Every slice under "
      "/<account> inherits this pool\nunless it configures its own slice "
      "override. Pass --add to append a backup runner, --remove to\nremove "
      "one, or \"\" as <daemon-id> to clear the pool.";
  set_runner->Flags().Bool(pool_add.get(), "add", false,
                           "add the runner to the account's default runner "
                           "pool");
  set_runner->Flags().Bool(pool_remove.get(), "remove", false,
                           "remove the runner from the account's default "
                           "runner pool");
  // Both commands declare the same output type, so this waits until the two exist and marks them
  // in one call.
  clibase::WithSchemaOutput<CIRunnersOutput>(&runners->Annotations,
                                             &set_runner->Annotations);
}

}  // namespace

std::unique_ptr<command::Command> NewCommand(std::shared_ptr<clibase::App> app,
                                             const clibase::Options& options) {
  // One builder serves the whole tree. The subcommands keep copies of it, so it need not outlive
  // this function.
  const clibase::CommandBuilder<> b(std::move(app), options);
  auto group = b.New(
      "account",
      "Manage accounts: organizations, members, invitations, profiles and the "
      "active account");
  clibase::MarkSchemaGroup(&group->Annotations);
  // Reached when "vn account" is run without a subcommand. The closure given to RequireSubcommand
  // prints the help and drops its result, so the status returned is that of RequireSubcommand.
  group->Run = [](Command& cmd, const std::vector<std::string>&) {
    return clibase::RequireSubcommand("account", [&cmd] { (void)cmd.Help(); });
  };
  // The helpers move their subcommands into the group, so the tree is complete once they have all
  // run and ownership passes to the caller as a whole.
  AddAccountCreation(*group, b);
  AddMemberCommands(*group, b);
  AddInvitationCommands(*group, b);
  AddDefaultAccountCommands(*group, b);
  AddProfileCommands(*group, b);
  AddRunnerCommands(*group, b);
  return group;
}

}  // namespace vn::cmd::account
