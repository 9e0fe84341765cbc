// The `vn auto` tree: twelve subcommands with their argument rules, flags and
// help, each handing its values to its body; and `vn ci`.
#include <fmt/format.h>

#include "cli/clibase/args.h"
#include "cli/clibase/output.h"
#include "cli/internal/cmd/auto/internal.h"
#include "core/strings/strings.h"

namespace vn::cmd::autocmd {

namespace {

using command::Command;
using CommandPtr = std::unique_ptr<Command>;

// Builds the command objects of the `vn auto` tree and the separate `vn ci` command. Each factory
// below takes a Builder, creates a command with its argument rule, binds flags to heap storage and
// installs a Run closure that passes the parsed values to a Run... body defined elsewhere. The
// closures copy the Builder, so a command can run long after its factory and the Builder it was
// given are gone. NewCommand assembles the subcommands under one group, while NewCICommand returns
// a command that is not attached to it.
constexpr std::string_view kAccountHelp =
    "the account (default: the workspace's account, else your active account)";

// The folder and the ref go to RunList as typed, with no trimming and no lookup here. Leaving
// either out yields an empty string, and the default named in the help text has to be applied by
// RunList.
CommandPtr ListCommand(const Builder& b) {
  auto c =
      b.New("ls [folder]",
            "List the automations that apply at a folder (default: the "
            "current one)",
            clibase::MaxArgs(1, "vn automation ls [folder] [--ref <ref>]"));
  c->Aliases = {"list"};
  // The flag set receives only the raw pointer from ref.get(). The copy of the shared_ptr captured
  // by Run keeps the string alive once this factory has returned; capturing a reference or the raw
  // pointer instead would leave both the parser and the body with a dangling address.
  auto ref = std::make_shared<std::string>();
  c->Flags().String(
      ref.get(), "ref", "",
      "read the definitions at this ref (default refs/global/main)");
  c->Run = [b, ref](Command& cmd, const std::vector<std::string>& args) {
    // The positional is optional, so args[0] may be read only after the empty test: `vn auto ls`
    // passes "" and `vn auto ls services` passes "services".
    return RunList(b.app(), cmd.Context(), args.empty() ? "" : args[0], *ref,
                   b.options());
  };
  return c;
}

// The filters are independent flags and no combination is rejected here, so RunRuns receives
// whatever mix was typed, including none at all.
CommandPtr RunsCommand(const Builder& b) {
  auto c = b.New("runs",
                 "List automation runs of a changeset, an automation or an "
                 "account, newest first",
                 clibase::NoArgs("vn automation runs [--changeset <id>] "
                                 "[--automation <id>] [--event <kind>] "
                                 "[--account <account>] [--limit n]"));
  // One shared struct holds all the values, so the closure has a single pointer to keep alive. The
  // limit of 20 appears both here and in the flag registration below, and a change to one needs
  // the same change to the other.
  struct F {
    std::string changeset, automation, event, account;
    int limit = 20;
  };
  auto f = std::make_shared<F>();
  auto& fl = c->Flags();
  fl.String(&f->changeset, "changeset", "", "runs about this changeset");
  fl.String(&f->automation, "automation", "",
            "runs of this automation id, such as services/billing/deploy");
  fl.String(&f->event, "event", "",
            "filter runs by event kind, such as push or changeset.created");
  // The help text is shared with `run` so that both commands describe the account fallback in the
  // same words. It is a string_view, hence the explicit conversion to a string.
  fl.String(&f->account, "account", "", std::string(kAccountHelp));
  fl.Int(&f->limit, "limit", 20, "how many runs");
  c->Run = [b, f](Command& cmd, const std::vector<std::string>&) {
    // Changeset, automation, event and account are four strings in a row. Swapping two of them
    // would still compile and would filter by the wrong field, so keep this order in step with
    // RunRuns.
    return RunRuns(b.app(), cmd.Context(), b.options(), f->changeset,
                   f->automation, f->event, f->account, f->limit);
  };
  return c;
}

CommandPtr ShowCommand(const Builder& b) {
  auto c = b.New("show <run-id>", "Show an automation run",
                 clibase::ExactArgs(1, "vn automation show <run-id>"));
  // args[0] is read without a size check. That depends on the ExactArgs(1) rule given to the
  // command above; loosening the rule means adding a check here.
  c->Run = [b](Command& cmd, const std::vector<std::string>& args) {
    return RunShow(b.app(), cmd.Context(), b.options(), args[0]);
  };
  return c;
}

// Two ways of naming a log share this command: a run id alone, or a changeset with an automation
// name. The argument rule only bounds the count at zero to two, because with --changeset the
// positional may be absent, and RunLogs has to tell the forms apart.
CommandPtr LogsCommand(const Builder& b) {
  auto c = b.New(
      "logs [changeset] <run-id|automation>",
      "Print an automation or check run's log (by run id, or by changeset and "
      "automation name)",
      clibase::RangeArgs(
          0, 2,
          "vn automation logs <run-id> [--follow] [--tail n] [--grep pattern] "
          "[--context n] | vn automation logs --changeset <id> [automation] "
          "[--event push] [--follow]"));
  // LogFlags is a named type rather than a local struct like the one in RunsCommand because it is
  // handed to RunLogs as a whole.
  auto f = std::make_shared<LogFlags>();
  auto& fl = c->Flags();
  fl.String(&f->changeset, "changeset", "",
            "resolve the automation run belonging to this changeset");
  fl.String(&f->event, "event", "",
            "with --changeset, filter by event kind (e.g. push)");
  // The registration returns the flag itself, so the one-letter form is set on the result. Here
  // `-f` becomes the same as `--follow`.
  fl.Bool(&f->follow, "follow", false, "stream logs until the run finishes")
      .Shorthand = "f";
  fl.Int(&f->tail, "tail", 0, "print only the last n lines");
  fl.String(&f->grep, "grep", "",
            "print only lines matching this regular expression");
  fl.Int(&f->context, "context", 0,
         "with --grep, include n lines of surrounding context");
  // All positionals are forwarded, not just the first, since their meaning depends on how many
  // there are and on whether --changeset was set.
  c->Run = [b, f](Command& cmd, const std::vector<std::string>& args) {
    return RunLogs(b.app(), b.deps(), cmd.Context(), b.options(), args, *f);
  };
  return c;
}

// The only command in this tree that normalizes its values before calling its body. The changeset
// can come from the positional or from the flag, and the closure merges the two so that RunWatch
// sees a single field.
CommandPtr WatchCommand(const Builder& b) {
  auto c = b.New(
      "watch [changeset]",
      "Watch CI checks, automation runs, or inbox notifications in real time "
      "via server push",
      clibase::MaxArgs(
          1,
          "vn auto watch [changeset] [--changeset <id>] [--run "
          "<arun_...|run_...>] [--event <kind>] [--fail-fast] [--timeout "
          "30m] [--inbox] [--once] [--json]"));
  c->Long =
      "Watch CI check runs, post-merge automation/deploy runs, a specific run, "
      "or your\nlive notification inbox using push events (reusing a running "
      "local runner's long\nconnection when available, falling back to direct "
      "gRPC streaming).\n\nExits 0 when all watched runs pass/succeed (or when "
      "--inbox --once receives a\nnotification), and exits non-zero with "
      "failing log tails when any run fails.";
  auto f = std::make_shared<WatchFlags>();
  auto& fl = c->Flags();
  fl.String(&f->changeset, "changeset", "",
            "watch checks and automation runs on this changeset (default: "
            "active workspace changeset)");
  fl.String(
      &f->run, "run", "",
      "watch a specific automation run (arun_...) or check run (run_...)");
  fl.String(&f->event, "event", "",
            "filter watched automation runs by event kind (for example, push "
            "for post-merge deploys)");
  fl.Bool(&f->fail_fast, "fail-fast", false,
          "exit non-zero immediately on the first failed check or automation "
          "run");
  // Thirty minutes is the default wait, and 0 is documented as no limit. The value is passed
  // through unchanged, so RunWatch must treat zero as "no deadline" and not as one that has
  // already passed.
  fl.Duration(&f->timeout, "timeout", std::chrono::minutes(30),
              "maximum time to wait before timing out (0 = no timeout)");
  fl.Bool(
      &f->inbox, "inbox", false,
      "stream live inbox notifications (approvals, CI approvals, landings)");
  fl.Bool(&f->once, "once", false,
          "with --inbox, exit 0 immediately after the first new notification "
          "arrives");
  fl.Bool(&f->direct, "direct", false,
          "bypass local runner event socket reuse and connect directly to "
          "WatchEvents");
  // The return type is spelled out because the two return statements use different expressions,
  // the value of Fail and the result of RunWatch, and both have to convert to Status.
  c->Run = [b, f](Command& cmd,
                  const std::vector<std::string>& args) -> Status {
    // Works on a copy, so the trimming below does not write back into the storage the flags are
    // bound to.
    WatchFlags w = *f;
    // The flag counts as given only if something is left after trimming: `watch cs_1 --changeset "
    // "` is accepted and uses cs_1, while `watch cs_1 --changeset cs_2` is refused, as it would be
    // even if both ids were equal.
    if (!args.empty() && !strings::Trim(w.changeset).empty()) {
      return Fail(clibase::UserError(
          "invalid_args",
          "changeset was provided both positionally and with --changeset",
          "Usage: vn auto watch [changeset] [--event push] [--fail-fast]"));
    }
    // After the conflict check at most one source has content, so the positional can simply win
    // when there is one. With neither, the field is empty and RunWatch has to apply the default,
    // the active workspace changeset.
    w.changeset = strings::Trim(args.empty() ? w.changeset : args[0]);
    w.run = strings::Trim(w.run);
    w.event = strings::Trim(w.event);
    return RunWatch(b.app(), b.deps(), cmd.Context(), b.options(), w);
  };
  return c;
}

// Covers both a run on the server and, with --local, a run of the script on this machine. The
// flags for both modes are registered side by side and nothing here rejects a mix, so rules such
// as --secret needing --local are left to RunRun.
CommandPtr RunCommand(const Builder& b) {
  auto c = b.New(
      "run <automation-id>", "Run an automation that listens for manual",
      clibase::ExactArgs(
          1,
          "vn automation run <automation-id> [--account <account>] [--ref "
          "<ref>] [--changeset <id> | --from-changeset <id>] [-i "
          "key=value]... [--yes] [--follow] [--local [--secret "
          "NAME=value]... [--callback body.json]...]"));
  c->Long =
      "Run an automation that listens for manual.\n\nBefore an automation "
      "lands, try it in one of two ways:\n\n  --from-changeset <id>  run it on "
      "the server as defined in that open changeset\n                         "
      "(an automation that lists secrets needs an account admin)\n  --local   "
      "             run a worker automation's script here with node, from\n    "
      "                     the workspace's files, against a local stand-in "
      "for the vn object;\n                         secrets come from --secret "
      "NAME=value and callbacks from --callback.\n\n--local runs the "
      "repository's script on this machine.";
  auto f = std::make_shared<RunFlags>();
  auto& fl = c->Flags();
  fl.String(&f->account, "account", "", std::string(kAccountHelp));
  fl.String(&f->ref, "ref", "",
            "run the definition at this ref (default refs/global/main)");
  fl.String(&f->changeset, "changeset", "",
            "a changeset the run is about; its checks may be reported");
  // Each `-i` adds one entry, and the text is not split here: `-i env=prod -i dry=1` reaches
  // RunRun as the two strings "env=prod" and "dry=1".
  fl.StringArray(&f->inputs, "input", {},
                 "key=value passed as automation input (repeatable)")
      .Shorthand = "i";
  fl.Bool(&f->yes, "yes", false, "confirm manual.confirm prompt without asking")
      .Shorthand = "y";
  fl.Bool(&f->follow, "follow", false,
          "stream logs until the run finishes and exit non-zero on failure")
      .Shorthand = "f";
  // Not the same as --changeset: that one names what the run is about, while this one selects
  // where the definition is taken from. The usage line offers them as alternatives.
  fl.String(&f->from_changeset, "from-changeset", "",
            "run the automation as defined in this open changeset, before it "
            "lands");
  fl.Bool(&f->local, "local", false,
          "run a worker automation's script locally with node, from the "
          "workspace's files");
  fl.StringArray(&f->secrets, "secret", {},
                 "with --local: NAME=value for a secret the automation lists "
                 "(repeatable)");
  // The order of the entries matters, because callbacks are promised to the script in the order
  // given on the command line. Keep them in a list and do not sort or deduplicate them on the way.
  fl.StringArray(&f->callbacks, "callback", {},
                 "with --local: a file whose contents are POSTed to onCallback "
                 "after onEvent (repeatable, in order)");
  // ExactArgs(1) guarantees the automation id at args[0]; everything else travels in the RunFlags
  // struct.
  c->Run = [b, f](Command& cmd, const std::vector<std::string>& args) {
    return RunRun(b.app(), b.deps(), cmd.Context(), b.options(), args[0], *f);
  };
  return c;
}

// One positional can be a run id, an automation name or, with --failed, a changeset, and two are a
// changeset followed by an automation. The rule can only limit the count, so the meaning is
// settled in RunRerun.
CommandPtr RerunCommand(const Builder& b) {
  auto c = b.New(
      "rerun [changeset] [run-id|automation]",
      "Run a finished automation/check run again, or rerun all --failed runs "
      "on a changeset",
      clibase::RangeArgs(
          0, 2,
          "vn automation rerun <run-id> | vn automation rerun [changeset] "
          "<automation> | vn automation rerun [changeset] --failed"));
  // These are two separate shared objects, so the closure must capture both; each one keeps the
  // target of its own flag alive.
  auto failed = std::make_shared<bool>(false);
  auto cs = std::make_shared<std::string>();
  c->Flags().Bool(failed.get(), "failed", false,
                  "rerun all failed or errored automation/check runs on the "
                  "changeset");
  c->Flags().String(cs.get(), "changeset", "",
                    "changeset to rerun automations for (default: active "
                    "workspace changeset)");
  // The positionals and the --changeset value are passed on separately and not merged as in
  // WatchCommand. RunRerun therefore decides what happens if a changeset arrives by both routes.
  c->Run = [b, failed, cs](Command& cmd, const std::vector<std::string>& args) {
    return RunRerun(b.app(), b.deps(), cmd.Context(), b.options(), args,
                    *failed, *cs);
  };
  return c;
}

// Builds two different commands, `approve-ci` when approve_ci is true and `allow` when it is
// false. They share the argument limit, the --patchset flag and the body, and differ in name and
// help text. A flag added here appears on both.
CommandPtr AllowCommand(const Builder& b, bool approve_ci) {
  auto c = approve_ci
               ? b.New("approve-ci [changeset]",
                       "Approve secretless CI checks, automations, and draft "
                       "mirroring for an external patchset",
                       clibase::MaxArgs(1,
                                        "vn automation approve-ci [changeset] "
                                        "[--patchset <id>]"))
               : b.New("allow [changeset]",
                       "Authorize folder secrets for a draft changeset's CI & "
                       "automation runs",
                       clibase::MaxArgs(1,
                                        "vn automation allow [changeset] "
                                        "[--patchset <id>]"));
  auto ps = std::make_shared<std::string>();
  c->Flags().String(ps.get(), "patchset", "",
                    "specific patchset ID (default: current patchset)");
  // approve_ci is captured by value, which fixes the choice for each command when it is built. It
  // is the only thing that tells RunAllow which of the two approvals was asked for, so it must
  // match the name chosen above.
  c->Run = [b, ps, approve_ci](Command& cmd,
                               const std::vector<std::string>& args) {
    // An empty changeset or patchset means "not given": a bare `vn auto allow` passes "" for both,
    // and RunAllow picks the current ones.
    return RunAllow(b.app(), b.deps(), cmd.Context(), b.options(),
                    args.empty() ? "" : args[0], *ps, approve_ci);
  };
  return c;
}

CommandPtr CancelCommand(const Builder& b) {
  auto c =
      b.New("cancel <run-id>", "Cancel an automation run that has not finished",
            clibase::ExactArgs(1, "vn automation cancel <run-id>"));
  // As in ShowCommand, the ExactArgs(1) rule is what makes args[0] valid.
  c->Run = [b](Command& cmd, const std::vector<std::string>& args) {
    return RunCancel(b.app(), cmd.Context(), b.options(), args[0]);
  };
  return c;
}

// The template reference is handed over as typed; its account, directory, name and tag or digest
// parts are not parsed here.
CommandPtr InspectCommand(const Builder& b) {
  auto c = b.New(
      "inspect <uses-ref>", "Inspect a standalone reusable automation template",
      clibase::ExactArgs(1,
                         "vn automation inspect <uses-ref> [--account "
                         "<caller-account>]"));
  c->Long =
      "Resolve a reusable automation template reference "
      "(/<account>[/<dir>...]/<name>[@<tag>|@sha256:...],\nbacked by "
      "<folder>/<name>.yaml outside .vornwell/) and show its inputs, secret "
      "slots, network\nrequirements, resolved commit, and available immutable "
      "tags.";
  auto account = std::make_shared<std::string>();
  c->Flags().String(account.get(), "account", "",
                    "caller account for unpinned same-account lookup");
  c->Run = [b, account](Command& cmd, const std::vector<std::string>& args) {
    // The reference and the account are adjacent strings, and the options come last here, unlike
    // in most calls above. Check the parameter order when copying this line.
    return RunInspect(b.app(), cmd.Context(), args[0], *account, b.options());
  };
  return c;
}

CommandPtr ValidateCommand(const Builder& b) {
  // No argument rule is passed, unlike for the other subcommands, because any number of paths may
  // follow, none included.
  auto c = b.New("validate [path...]",
                 "Validate .vornwell/automations.yaml locally and against the "
                 "connected server");
  c->Aliases = {"lint"};
  c->Long =
      "Validate one or more .vornwell/automations.yaml files (default: all "
      "automation files in the current\nfolder or workspace) for YAML syntax, "
      "action/step rules, script paths, and compatibility with the\ncurrently "
      "connected Vornwell server.";
  // The defaults are repeated in the flag registrations below and must agree with them. Severity
  // is kept as plain text, so a value other than error or warn is not refused while the flags are
  // set up; RunValidate has to deal with it.
  struct F {
    bool offline = false, strict = false;
    std::string severity = "error";
  };
  auto f = std::make_shared<F>();
  c->Flags().Bool(
      &f->offline, "offline", false,
      "validate locally only without checking the connected server");
  c->Flags().Bool(&f->strict, "strict-server", false,
                  "fail if the connected server cannot verify compatibility");
  c->Flags().String(&f->severity, "severity", "error",
                    "issue severity: error (exit non-zero) or warn (advisory, "
                    "exit 0)");
  // An empty args list is forwarded as it is and stands for the default search described in the
  // help text, so RunValidate must not take it as "nothing to do".
  c->Run = [b, f](Command& cmd, const std::vector<std::string>& args) {
    return RunValidate(b.app(), b.deps(), cmd.Context(), b.options(), args,
                       f->offline, f->strict, f->severity);
  };
  return c;
}

}  // namespace

// The app and the dependencies are moved into one Builder, which every factory then borrows by
// reference and copies into its closure. The caller gets sole ownership of the group, and the
// group owns its subcommands.
std::unique_ptr<command::Command> NewCommand(std::shared_ptr<clibase::App> app,
                                             const clibase::Options& options,
                                             Deps deps) {
  const Builder b(std::move(app), options, std::move(deps));
  auto group = b.New("auto",
                     "Show folder automations and their runs; run manual "
                     "automations, inspect logs, rerun, and allow secrets");
  group->Aliases = {"automation", "automations"};
  group->Long =
      "An automation is defined in <folder>/.vornwell/automations.yaml and "
      "runs on folder events or manually:\nCI checks in containers, "
      "self-hosted bash runners, Cloudflare Containers, JS workers, webhooks, "
      "templates, and pipelines. See vn help automations.";
  clibase::MarkSchemaGroup(&group->Annotations);
  // Runs when the group is called without a subcommand. RequireSubcommand decides the result and
  // gets a callback that prints the help; the outcome of printing is dropped on purpose. The
  // callback holds cmd by reference, so it may be used only during this call.
  group->Run = [](Command& cmd, const std::vector<std::string>&) {
    return clibase::RequireSubcommand("auto", [&cmd] { (void)cmd.Help(); });
  };
  // These three are built ahead of the others and kept in locals because the schema declaration
  // below needs the addresses of their annotations.
  auto allow = AllowCommand(b, false);
  auto approve = AllowCommand(b, true);
  auto validate = ValidateCommand(b);
  // Must come before the AddCommand calls that move these commands: after std::move the local
  // pointers are null, and reading Annotations through them would be undefined behavior.
  DeclareApprovalSchemas(&allow->Annotations, &approve->Annotations,
                         &validate->Annotations);
  group->AddCommand(ListCommand(b));
  group->AddCommand(RunsCommand(b));
  group->AddCommand(ShowCommand(b));
  group->AddCommand(LogsCommand(b));
  group->AddCommand(WatchCommand(b));
  group->AddCommand(RunCommand(b));
  group->AddCommand(RerunCommand(b));
  // Ownership passes to the group here, so allow, approve and validate must not be used after
  // their AddCommand calls.
  group->AddCommand(std::move(allow));
  group->AddCommand(std::move(approve));
  group->AddCommand(CancelCommand(b));
  group->AddCommand(InspectCommand(b));
  group->AddCommand(std::move(validate));
  return group;
}

// Makes its own Builder from its own app and deps arguments, so `vn ci` shares no flag storage
// with the `auto` group and can be created without it.
std::unique_ptr<command::Command> NewCICommand(
    std::shared_ptr<clibase::App> app, const clibase::Options& options,
    Deps deps) {
  const Builder b(std::move(app), options, std::move(deps));
  auto c =
      b.New("ci", "Run workspace checks locally", clibase::NoArgs("vn ci"));
  c->Long =
      "Run the bash checks that the folder automations define for the files "
      "changed in this workspace,\nhost checks in your shell and container "
      "checks in a clean copy of the workspace, and print one\nline per check "
      "(the log of a failed check is written to .vn/ci-logs/; --verbose\n"
      "prints its last lines). The results of container checks are attached "
      "to the next\nchangeset upload while the workspace is unchanged; host "
      "checks are never attached.\n\nvn ci runs the "
      "repository's check scripts on this machine, with your user's rights."
      "\n\nWith VORNWELL_LOCAL_CI_IN_PLACE=1 container checks run in the "
      "workspace itself instead of a clean\ncopy: the container gets the "
      "checkout mounted writable, its .vn/ metadata folder included.";
  // The positional list is ignored because NoArgs admits none. The command binds no flags of its
  // own; anything such as --verbose has to reach RunCI through the Builder's options.
  c->Run = [b](Command& cmd, const std::vector<std::string>&) {
    return RunCI(b.app(), b.deps(), cmd.Context(), b.options());
  };
  return c;
}

}  // namespace vn::cmd::autocmd
