// The changeset command tree: the `cs` group (alias `changeset`) with its
// subcommands and the top-level `create`, `modify` and `submit`.
#include <fmt/format.h>

#include "cli/clibase/args.h"
#include "cli/clibase/error.h"
#include "cli/clibase/output.h"
#include "cli/internal/cmd/changeset/changeset.h"
#include "cli/internal/cmd/changeset/modify.h"
#include "cli/internal/cmd/changeset/submit.h"
#include "core/encoding/utf8.h"

namespace vn::cmd::changeset {

namespace {

using command::Command;

// The wire fields of message M, for a command's declared output: built only
// when the declaration is read (vn schema), not with the command tree.
template <typename M>
std::vector<std::string> WireFieldsOf() {
  // descriptor() is static, so the field names come from the message type alone and no message has
  // to be built.
  return WireJSONFields(*M::descriptor());
}

// An empty string stands for "no changeset named" and is handed on as it is; the Run functions
// receive it in place of a missing argument.
std::string FirstArg(const std::vector<std::string>& args) {
  return args.empty() ? std::string() : args[0];
}

// A command whose body runs inside a changeset session for its optional
// argument and needs nothing but the options and the App.
using ShowRun = Status (*)(clibase::App&, const Context&,
                           const clibase::Options&, const Deps&,
                           std::string_view);

// Builds the commands that differ only in their texts and in the function they run, such as show,
// explain and versions. A function with another parameter order or with flags of its own needs its
// own builder, as link and status have.
std::unique_ptr<Command> SessionCommand(const Builder& env, std::string use,
                                        std::string short_help,
                                        std::string usage, ShowRun run) {
  auto c = env.New(std::move(use), std::move(short_help),
                   clibase::MaxArgs(1, std::move(usage)));
  // env is captured by value. The Builder is a local of NewCSCommand or NewTopLevelCommands and is
  // gone by the time the command runs, so a reference would dangle. The same holds for every Run
  // closure below.
  c->Run = [env, run](Command& cmd, const std::vector<std::string>& args) {
    return run(env.app(), cmd.Context(), env.options(), env.deps(),
               FirstArg(args));
  };
  return c;
}

std::unique_ptr<Command> StatusCommand(const Builder& env) {
  auto c = env.New("status [changeset]", "Show the current changeset status",
                   clibase::MaxArgs(1,
                                    "vn cs status [changeset] [--watch] "
                                    "[--watch-timeout 5m] [--format text|json] "
                                    "[--json]"));
  struct Flags {
    bool watch = false;
    std::string timeout;
  };
  // The flag set keeps raw pointers into this struct and fills it when the command line is parsed,
  // after this function has returned. The shared_ptr captured by Run is what keeps the struct
  // alive, so replacing Run on the finished command would leave the flags pointing at freed
  // memory. The other commands with flags use the same pattern.
  auto f = std::make_shared<Flags>();
  c->Flags().Bool(&f->watch, "watch", false,
                  "wait until the changeset reaches a terminal submitted state");
  c->Flags().String(&f->timeout, "watch-timeout", "5m",
                    "maximum time to wait for status changes");
  c->Run = [env, f](Command& cmd,
                    const std::vector<std::string>& args) -> Status {
    // Parsed on each run, with or without --watch, so a malformed --watch-timeout fails before the
    // status is asked for. When the flag is left out, its default text "5m" goes through the same
    // parser.
    VN_TRY(timeout,
           clibase::ParsePositiveDurationFlag("watch-timeout", f->timeout));
    return RunChangesetStatus(env.app(), cmd.Context(), env.options(),
                              env.deps(), FirstArg(args), f->watch, timeout);
  };
  return c;
}

std::unique_ptr<Command> LinkCommand(const Builder& env) {
  auto c = env.New("link [changeset]",
                   "Print a changeset's web link, checked to exist (default: "
                   "the workspace's changeset)",
                   clibase::MaxArgs(1, "vn cs link [changeset]"));
  // Not built with SessionCommand because RunChangesetLink takes its parameters in another order,
  // with the changeset ahead of the deps and options.
  c->Run = [env](Command& cmd, const std::vector<std::string>& args) {
    return RunChangesetLink(env.app(), cmd.Context(), FirstArg(args),
                            env.deps(), env.options());
  };
  return c;
}

std::unique_ptr<Command> DiffCommand(const Builder& env) {
  auto c = env.New("diff [changeset]", "Show a server-side changeset diff",
                   clibase::MaxArgs(1,
                                    "vn cs diff [changeset] [--patchset n|id] "
                                    "[--from n|id --to n|id]"));
  // Empty strings mean that a patchset flag was not given. They are passed on unchecked, so
  // combinations such as --patchset with --from are left to RunChangesetDiff.
  struct Flags {
    std::string patchset, from, to;
    bool name_only = false, stat = false;
    // Starts from the shared default, and AddDiffContextFlag below binds the flag to this same
    // field.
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
  clibase::AddDiffContextFlag(*c, &f->unified);
  clibase::MarkSchemaExcluded(&c->Annotations);
  c->Run = [env, f](Command& cmd, const std::vector<std::string>& args) {
    DiffContext dc = clibase::DiffContextFromFlag(cmd, f->unified);
    // The patchset comes before the deps, and from and to come after the options. All three are
    // strings, so swapping them would still compile and would diff the wrong way round.
    return RunChangesetDiff(env.app(), cmd.Context(), FirstArg(args),
                            f->patchset, env.deps(), env.options(), f->from,
                            f->to, {}, f->name_only, f->stat, dc);
  };
  return c;
}

std::unique_ptr<Command> ApproveCommand(const Builder& env) {
  auto c = env.New("approve <changeset>",
                   "Approve the current patchset of a changeset",
                   clibase::ExactArgs(1, "vn cs approve <changeset>"));
  // args[0] is read directly, without FirstArg, because ExactArgs(1) rejects any other count
  // before Run is called. The changeset is required here, so there is no fallback to the
  // workspace's own.
  c->Run = [env](Command& cmd, const std::vector<std::string>& args) {
    return RunChangesetApprove(env.app(), cmd.Context(), env.options(),
                               env.deps(), args[0]);
  };
  // The address of WireFieldsOf is passed, not its result. Adding parentheses would walk the
  // descriptor each time the command tree is built.
  clibase::WithSchemaOutputFieldsFrom(
      &c->Annotations, "ApproveChangesetResponse",
      &WireFieldsOf<v1::ApproveChangesetResponse>);
  return c;
}

// Both arguments are required, and the result itself comes from --status. That text is handed to
// RunChangesetCheck as typed: neither an empty value nor a word other than pass or fail is caught
// in this function.
std::unique_ptr<Command> CheckCommand(const Builder& env) {
  auto c = env.New("check <changeset> <check-name>",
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
    // RunChangesetCheck has no parameters for the override, so the two settings travel inside the
    // deps. They are set on a local copy, which keeps them out of the deps that the closure holds
    // for this command.
    Deps d = env.deps();
    d.CheckAdminOverride = f->override_check;
    d.CheckOverrideReason = f->reason;
    return RunChangesetCheck(env.app(), cmd.Context(), args[0], args[1], d,
                             env.options(), f->status);
  };
  clibase::WithSchemaOutputFieldsFrom(
      &c->Annotations, "ReportCheckResultResponse",
      &WireFieldsOf<v1::ReportCheckResultResponse>);
  return c;
}

std::unique_ptr<Command> AbandonCommand(const Builder& env) {
  auto c = env.New("abandon [changeset]", "Abandon a changeset",
                   clibase::MaxArgs(1, "vn cs abandon [changeset]"));
  // A single flag needs no struct, but its string still has to outlive this function, so it is
  // shared with Run in the same way.
  auto reason = std::make_shared<std::string>();
  c->Flags().String(reason.get(), "reason", "", "abandon reason");
  c->Run = [env, reason](Command& cmd, const std::vector<std::string>& args) {
    return RunChangesetAbandon(env.app(), cmd.Context(), env.options(),
                               env.deps(), FirstArg(args), *reason);
  };
  // The record is a ChangesetOutput that carries these two keys only.
  clibase::WithSchemaOutputFields(&c->Annotations, {"changeset_id", "status"});
  return c;
}

// Slice and status are passed on as empty strings when their flags are left out; the fallback to
// the workspace's slice that the help mentions is not applied here.
std::unique_ptr<Command> ListCommand(const Builder& env) {
  auto c = env.New("list", "List changesets for a slice",
                   clibase::NoArgs("vn cs list [--slice slice|account:slice] "
                                   "[--status status]"));
  struct Flags {
    std::string slice, status;
    int limit = 20;
  };
  auto f = std::make_shared<Flags>();
  c->Flags().String(&f->slice, "slice", "",
                    "authoring slice, defaults to current workspace slice");
  c->Flags().String(&f->status, "status", "", "status filter");
  // The default 20 stands both here and in the struct; change the two together. The flag also
  // answers to -n, so "-n 5" sets the limit to 5, and no range is checked at this point.
  c->Flags().Int(&f->limit, "limit", 20, "maximum changesets to list")
      .Shorthand = "n";
  c->Run = [env, f](Command& cmd, const std::vector<std::string>&) {
    return RunChangesetList(env.app(), cmd.Context(), f->slice, f->status,
                            f->limit, env.deps(), env.options());
  };
  clibase::WithSchemaOutputFieldsFrom(
      &c->Annotations, "ListChangesetsResponse",
      &WireFieldsOf<v1::ListChangesetsResponse>);
  return c;
}

// The title of --message and --title (the second wins only when it alone
// was given).
Result<std::string> Title(const Command& cmd, const std::string& message,
                          const std::string& title) {
  // Each flag is passed with its name, its value and whether it was given. The last part is needed
  // because the value alone can't tell an omitted flag from an explicit empty one, or a declared
  // default from typed text.
  return clibase::ReconcileTitleMessageFlags(
      {"message", message, cmd.Flags().Changed("message")},
      {"title", title, cmd.Flags().Changed("title")});
}

// A message of several lines as the title (its first line) and the rest,
// both trimmed; a message of one line is the title alone.
std::pair<std::string, std::string> SplitMessage(std::string_view message) {
  // Trimming comes first, so leading blank lines can't produce an empty title. For "\nFix
  // parser\n\nHandle tabs\n" the trimmed text has its first newline at index 10: the title is "Fix
  // parser", and the remainder "\nHandle tabs" is trimmed to "Handle tabs". An empty or blank
  // message gives two empty strings.
  std::string_view m = encoding::TrimSpace(message);
  size_t nl = m.find('\n');
  if (nl == std::string_view::npos) return {std::string(m), ""};
  // Trimming the first line also drops the carriage return of a message with Windows line ends.
  return {std::string(encoding::TrimSpace(m.substr(0, nl))),
          std::string(encoding::TrimSpace(m.substr(nl + 1)))};
}

// Changes only what was named on the command line. Run turns the four flags into two optional
// values, title and description, and leaves it to RunChangesetEdit to deal with the case where
// neither is set.
std::unique_ptr<Command> EditCommand(const Builder& env) {
  auto c = env.New("edit [changeset]",
                   "Change an open changeset's title or description",
                   clibase::MaxArgs(1,
                                    "vn cs edit [changeset] [-m|--title title] "
                                    "[--description text | --description-file "
                                    "file]"));
  c->Long =
      "Change the title (one line, like a commit subject) or the description "
      "(Markdown) of an open changeset: the workspace's current one, or the "
      "one named. Together they are the message of the commit it lands as, "
      "so they cannot be changed once it is submitted. Pass "
      "--description-file - to read the description from standard input.";
  struct Flags {
    std::string title, message, description, file;
  };
  auto f = std::make_shared<Flags>();
  c->Flags().String(&f->title, "title", "", "the new title");
  c->Flags().String(&f->message, "message", "", "alias for --title").Shorthand =
      "m";
  c->Flags().String(&f->description, "description", "",
                    "the new description; --description '' clears it");
  c->Flags().String(&f->file, "description-file", "",
                    "read the new description from a file, or standard input "
                    "with -");
  c->Run = [env, f](Command& cmd,
                    const std::vector<std::string>& args) -> Status {
    // An unset optional means "leave as it is", and a set but empty one is a real new value. With
    // --description '' the description holds "", which clears the text; without the flag it holds
    // nothing. Plain strings would merge the two cases.
    std::optional<std::string> title, description;
    // Tests whether the flags were given, not whether they are non-empty, so an explicit empty
    // title also reaches RunChangesetEdit rather than being dropped.
    if (cmd.Flags().Changed("title") || cmd.Flags().Changed("message")) {
      VN_TRY(t, Title(cmd, f->message, f->title));
      title = std::move(t);
    }
    if (cmd.Flags().Changed("description") ||
        cmd.Flags().Changed("description-file")) {
      // Called only when one of the two description flags was given, so a plain title edit never
      // touches standard input. An error here ends the command before anything is sent.
      VN_TRY(d, ChangesetDescriptionFlag(&env.app().Stdin(), f->description,
                                         f->file));
      description = std::move(d);
    }
    return RunChangesetEdit(env.app(), cmd.Context(), FirstArg(args), title,
                            description, env.deps(), env.options());
  };
  return c;
}

// Only gathers flags. Harness, transcript, mode and starting event are passed on as empty strings
// when omitted, so the auto-detection and the "messages" default named in the help are not decided
// in this function.
std::unique_ptr<Command> AttachConversationCommand(const Builder& env) {
  auto c = env.New(
      "attach-conversation [changeset]",
      "Attach the scoped coding-agent conversation slice to a patchset",
      clibase::MaxArgs(1,
                       "vn cs attach-conversation [changeset] [--patchset "
                       "n|id] [--harness claude|codex|cursor|opencode|agy] "
                       "[--transcript path] [--mode messages|full] "
                       "[--from-cursor id] [--dry-run]"));
  c->Aliases = {"attach-conv"};
  c->Long =
      "Extract strictly the turns of your coding-agent session (Claude Code, "
      "Codex CLI, Cursor, OpenCode, or Antigravity) that generated the target "
      "changeset patchset, scrub common credentials, and attach them with "
      "harness/version and per-reply model metadata.";
  struct Flags {
    std::string patchset, harness, transcript, mode, from;
    bool dry_run = false;
  };
  auto f = std::make_shared<Flags>();
  c->Flags().String(&f->patchset, "patchset", "",
                    "target patchset number or id (defaults to current "
                    "patchset)");
  c->Flags().String(&f->harness, "harness", "",
                    "coding-agent harness: claude, codex, cursor, opencode, or "
                    "agy (auto-detected if omitted)");
  c->Flags().String(&f->transcript, "transcript", "",
                    "explicit path to session transcript file or OpenCode "
                    "storage directory");
  c->Flags().String(&f->mode, "mode", "",
                    "capture verbosity: messages (default) or full");
  c->Flags().String(&f->from, "from-cursor", "",
                    "explicit starting event ID inside the session transcript");
  c->Flags().Bool(&f->dry_run, "dry-run", false,
                  "preview the extracted conversation slice without uploading "
                  "or advancing the workspace cursor");
  // The declared output is tied to the AttachConversationOutput type, so the declaration follows
  // the type rather than a hand-kept list of keys.
  clibase::WithSchemaOutput<AttachConversationOutput>(&c->Annotations);
  c->Run = [env, f](Command& cmd, const std::vector<std::string>& args) {
    // The last four arguments are all strings and follow the order harness, transcript, mode,
    // from. The compiler won't notice a swap, so check the order when adding a flag.
    return RunAttachConversation(
        env.app(), cmd.Context(), FirstArg(args), f->patchset, f->dry_run,
        env.deps(), env.options(), f->harness, f->transcript, f->mode, f->from);
  };
  return c;
}

// The counterpart of attach-conversation, with the changeset and patchset as its whole input. An
// omitted --patchset arrives as an empty string.
std::unique_ptr<Command> DetachConversationCommand(const Builder& env) {
  auto c = env.New(
      "detach-conversation [changeset]",
      "Remove an attached coding-agent conversation from a patchset",
      clibase::MaxArgs(
          1, "vn cs detach-conversation [changeset] [--patchset n|id]"));
  c->Aliases = {"detach-conv"};
  auto patchset = std::make_shared<std::string>();
  c->Flags().String(patchset.get(), "patchset", "",
                    "target patchset number or id (defaults to current "
                    "patchset)");
  clibase::WithSchemaOutput<DetachConversationOutput>(&c->Annotations);
  c->Run = [env, patchset](Command& cmd, const std::vector<std::string>& args) {
    return RunDetachConversation(env.app(), cmd.Context(), FirstArg(args),
                                 *patchset, env.deps(), env.options());
  };
  return c;
}

using UserRun = Status (*)(clibase::App&, const Context&, std::string_view,
                           std::string_view, const Deps&,
                           const clibase::Options&);

// Shared by collaborators add, collaborators rm and handoff. Their Run functions have the same
// signature, so the function pointer is the only difference in behaviour.
std::unique_ptr<Command> UserCommand(const Builder& env, std::string use,
                                     std::string short_help, std::string usage,
                                     UserRun run) {
  // One or two arguments are accepted because the changeset may be left out. This check also means
  // that Run is never called with an empty list, so the user is at least some argument, though it
  // may still be blank.
  auto c = env.New(std::move(use), std::move(short_help),
                   clibase::RangeArgs(1, 2, std::move(usage)));
  c->Run = [env, run](Command& cmd, const std::vector<std::string>& args) {
    // The two strings live until run returns, which is what lets the run functions take them as
    // string_view.
    auto [changeset, user] = SplitOptionalChangesetAndUserArgs(args);
    return run(env.app(), cmd.Context(), changeset, user, env.deps(),
               env.options());
  };
  return c;
}

std::unique_ptr<Command> CollaboratorsCommand(const Builder& env) {
  // One closure serves both the group and its list subcommand, so "vn cs collaborators" and "vn cs
  // collaborators list" give the same result. It is assigned twice by copy; moving it the first
  // time would leave list without a body.
  auto list_run = [env](Command& cmd, const std::vector<std::string>& args) {
    return RunChangesetCollaboratorsList(
        env.app(), cmd.Context(), FirstArg(args), env.deps(), env.options());
  };
  auto c =
      env.New("collaborators [changeset]",
              "List, add or remove collaborators on a changeset",
              clibase::MaxArgs(1, "vn cs collaborators [list|add|rm] ..."));
  c->Aliases = {"collaborator"};
  c->Run = list_run;
  auto list =
      env.New("list [changeset]", "List collaborators on a changeset",
              clibase::MaxArgs(1, "vn cs collaborators list [changeset]"));
  list->Aliases = {"ls"};
  list->Run = list_run;
  // Moving hands ownership to the group and leaves list null, so aliases and Run have to be set
  // before this line.
  c->AddCommand(std::move(list));
  c->AddCommand(UserCommand(env, "add [changeset] <user>",
                            "Add a collaborator to an open changeset",
                            "vn cs collaborators add [changeset] <user>",
                            RunChangesetCollaboratorAdd));
  // Held in a variable, unlike add, because its aliases must be set before it is moved into the
  // group.
  auto rm = UserCommand(env, "rm [changeset] <user>",
                        "Remove a collaborator from an open changeset",
                        "vn cs collaborators rm [changeset] <user>",
                        RunChangesetCollaboratorRemove);
  rm->Aliases = {"remove", "delete"};
  c->AddCommand(std::move(rm));
  return c;
}

// The create of the cs group. It differs from the top-level create below in that a message of
// several lines is not split here, and there are no stacking, hook or local check flags.
std::unique_ptr<Command> CSCreateCommand(const Builder& env) {
  auto c = env.New(
      "create", "Create a changeset from workspace edits",
      clibase::NoArgs("vn cs create [-m|--title title] [--description text] "
                      "[--all] [--exclude glob]... [--submit] [--if-changed | "
                      "--allow-empty] [--yes]"));
  struct Flags {
    std::string title, message, description, file, timeout;
    bool all = false, submit = false;
    std::vector<std::string> exclude;
    EmptyChangesetOptions empty;
    ReviewOptions review;
    ConversationAttachOptions conv;
  };
  auto f = std::make_shared<Flags>();
  c->Flags().String(&f->title, "title", "CLI changeset", "changeset title");
  c->Flags()
      .String(&f->message, "message", "", "changeset title (alias for --title)")
      .Shorthand = "m";
  c->Flags()
      .String(&f->description, "description", "",
              "changeset description (Markdown)")
      .Shorthand = "d";
  c->Flags().String(&f->file, "description-file", "",
                    "read the description from a file, or standard input "
                    "with -");
  c->Flags().Bool(&f->all, "all", false, "snapshot all current workspace edits");
  c->Flags().StringArray(&f->exclude, "exclude", {},
                         "exclude matching path or glob from the changeset "
                         "(repeatable)");
  c->Flags().Bool(&f->submit, "submit", false,
                  "submit the changeset once required checks pass, and wait "
                  "for it to land");
  c->Flags().String(&f->timeout, "watch-timeout", "15m",
                    "with --submit, how long to wait for required checks and "
                    "for the changeset to land");
  // These helpers bind their flags to members inside the shared struct, so the groups must stay
  // part of f and not become locals of this function.
  f->empty.AddFlags(*c);
  f->review.AddFlags(*c);
  AddConversationFlags(*c, &f->conv);
  clibase::MarkSchemaExcluded(&c->Annotations);
  c->Run = [env, f](Command& cmd, const std::vector<std::string>&) -> Status {
    // The conversation flags are checked first, so a bad combination fails before a description is
    // read from standard input or the exclude patterns are handled.
    VN_CHECK_OK(ValidateConversation(f->conv));
    // Without --message and --title the title stays empty: the declared
    // default of --title is for help only.
    std::string title;
    if (cmd.Flags().Changed("message") || cmd.Flags().Changed("title")) {
      VN_TRY(t, Title(cmd, f->message, f->title));
      title = std::move(t);
    }
    // Stays zero without --submit, and the text of --watch-timeout is not parsed in that case.
    // With --submit a malformed duration stops the command before any changeset is created.
    std::chrono::nanoseconds timeout{0};
    if (f->submit) {
      VN_TRY(d, clibase::ParsePositiveDurationFlag("watch-timeout", f->timeout));
      timeout = d;
    }
    // Comes after the checks on the flags because it may consume standard input, which can't be
    // read a second time.
    VN_TRY(description, ChangesetDescriptionFlag(&env.app().Stdin(),
                                                 f->description, f->file));
    // This d holds the deps with the exclude patterns applied, and is unrelated to the duration d
    // in the block above, whose scope has ended. The conversation settings must be put on this
    // copy, since it is the one passed to the create call.
    VN_TRY(d, env.deps().withExcludePatterns(env.app(), f->exclude));
    d.Conversation = f->conv;
    return RunChangesetCreateWithOptions(
        env.app(), cmd.Context(), title, description, f->review.Yes, d,
        env.options(), f->submit, timeout, f->empty);
  };
  return c;
}

// Captures edits under a title without asking for anything else. It is kept out of the listed
// commands through Hidden but can still be run by name.
std::unique_ptr<Command> CaptureCommand(const Builder& env) {
  auto c = env.New(
      "capture",
      "Capture current workspace edits as a patchset (create or update)",
      clibase::NoArgs("vn cs capture [--title title]"));
  c->Hidden = true;
  struct Flags {
    std::string title;
    bool no_checks = false;
  };
  auto f = std::make_shared<Flags>();
  // Unlike the title default of cs create, this one takes effect: Run passes f->title without
  // asking whether the flag was given, so a capture without --title uses "agent changeset".
  c->Flags().String(&f->title, "title", "agent changeset",
                    "changeset title used when creating");
  c->Flags().Bool(&f->no_checks, "no-checks", false,
                  "skip capture-time checks");
  c->Run = [env, f](Command& cmd, const std::vector<std::string>&) {
    return RunChangesetCapture(env.app(), cmd.Context(), f->title, f->no_checks,
                               env.deps(), env.options());
  };
  return c;
}

// The top-level create. Run checks the flags, works out title and description from up to three
// sources, loads the per-run settings into a copy of the deps and passes everything to
// RunStackCreateWithVerify. The order matters: the flag checks come before standard input is read,
// and nothing is created until all inputs are known to parse.
std::unique_ptr<Command> CreateCommand(const Builder& env) {
  auto c = env.New(
      "create", "Create a changeset from workspace edits",
      clibase::NoArgs("vn create --message title [--description text] [--all] "
                      "[--exclude glob]... [--local-ci | --no-local-ci] "
                      "[--submit] [--no-verify] [--if-changed | --allow-empty] "
                      "[--base changeset] [--sibling] [--root] [--yes]"));
  c->Long =
      "Create a changeset from workspace edits. With --submit, also submit "
      "it: vn create waits for required checks that have no result yet (up "
      "to --watch-timeout), submits, and waits for it to land. A file's path "
      "in the changeset is its path in the workspace; no flag re-bases "
      "paths. When files would be added to a directory that is new, vn "
      "create lists those directories first, and asks before adding 100 or "
      "more files to one (--yes skips the question); it refuses when files "
      "would repeat the slice's own path.";
  struct Flags {
    std::string message, title, description, file, base, timeout;
    bool root = false, sibling = false, all = false, local_ci = false,
         no_local_ci = false, submit = false, no_verify = false;
    std::vector<std::string> exclude;
    EmptyChangesetOptions empty;
    ReviewOptions review;
    ConversationAttachOptions conv;
  };
  auto f = std::make_shared<Flags>();
  // A reference into the command that c points to. It is used only while the flags are declared
  // and must not be captured by Run.
  command::FlagSet& fl = c->Flags();
  fl.String(&f->message, "message", "",
            "changeset title: one line, like a commit subject. A message of "
            "several lines is split: the first line is the title, the rest "
            "the description")
      .Shorthand = "m";
  // Both --message and --title default to an empty string, so Run can call Title unconditionally.
  // Giving either a sample default, as cs create does, would need a Changed test there as well.
  fl.String(&f->title, "title", "", "alias for --message");
  fl.String(&f->description, "description", "",
            "changeset description (Markdown): what and why, shown on its "
            "page and, after the title, in the commit message")
      .Shorthand = "d";
  fl.String(&f->file, "description-file", "",
            "read the description from a file, or from standard input with -");
  fl.String(&f->base, "base", "", "base changeset id or handle");
  fl.Bool(&f->root, "root", false,
          "start a new dependency tree instead of stacking on the active "
          "changeset (file paths are not affected)");
  fl.Bool(&f->sibling, "sibling", false, "create a sibling of the active changeset");
  fl.Bool(&f->all, "all", false, "snapshot all current workspace edits");
  fl.StringArray(&f->exclude, "exclude", {},
                 "exclude matching path or glob from the changeset "
                 "(repeatable)");
  fl.Bool(&f->local_ci, "local-ci", false,
          "run containerized CI checks locally (.vornwell/Dockerfile) and "
          "upload results + logs with the patchset");
  fl.Bool(&f->no_local_ci, "no-local-ci", false,
          "do not attach cached local container check results from vn ci");
  fl.Bool(&f->submit, "submit", false,
          "submit the changeset once required checks pass, and wait for it "
          "to land");
  fl.Bool(&f->no_verify, "no-verify", false,
          "skip local .vornwell/hooks.yaml hooks");
  fl.String(&f->timeout, "watch-timeout", "15m",
            "with --submit, how long to wait for required checks and for the "
            "changeset to land");
  f->empty.AddFlags(*c);
  f->review.AddFlags(*c);
  AddConversationFlags(*c, &f->conv);
  c->Run = [env, f](Command& cmd, const std::vector<std::string>&) -> Status {
    VN_CHECK_OK(ValidateConversation(f->conv));
    VN_TRY(message, Title(cmd, f->message, f->title));
    std::chrono::nanoseconds timeout{0};
    // The duration is read only with --submit; otherwise timeout remains zero and the text of
    // --watch-timeout goes unparsed.
    if (f->submit) {
      VN_TRY(d, clibase::ParsePositiveDurationFlag("watch-timeout", f->timeout));
      timeout = d;
    }
    VN_TRY(description, ChangesetDescriptionFlag(&env.app().Stdin(),
                                                 f->description, f->file));
    // What the help promises: a message of several lines is the title on its
    // first line and the description after it (blank lines around the message
    // do not count).
    auto [title, rest] = SplitMessage(message);
    // The message's own text goes first and --description follows after a blank line. A message
    // "Fix parser\n\nHandle tabs" with --description "See notes" gives the title "Fix parser" and
    // the description "Handle tabs\n\nSee notes". If only one of the two has text, it is used
    // alone; if neither has, the description stays empty.
    if (description.empty()) {
      description = std::move(rest);
    } else if (!rest.empty()) {
      description = rest + "\n\n" + description;
    }
    // From here on d is the copy of the deps for this run, with the exclude patterns applied. The
    // local check and conversation settings have no parameters in the call below and reach it only
    // through this copy, so they must be set before it.
    VN_TRY(d, env.deps().withExcludePatterns(env.app(), f->exclude));
    d.LocalCI = f->local_ci;
    d.NoLocalCI = f->no_local_ci;
    d.Conversation = f->conv;
    // Several booleans stand side by side here: sibling, all, submit, and later yes and no_verify.
    // A swapped pair would compile without complaint, so compare the order with the declaration
    // whenever a flag is added.
    return RunStackCreateWithVerify(
        env.app(), cmd.Context(), title, description, f->root, d, env.options(),
        f->base, f->sibling, f->all, f->submit, timeout, f->empty,
        f->review.Yes, f->no_verify);
  };
  return c;
}

}  // namespace

// Builds the whole cs tree. The local Builder supplies the app, options and deps to each
// subcommand, and the closures keep their own copies, so the Builder may go away when this
// function returns. The caller owns the group, and the group owns its subcommands.
std::unique_ptr<Command> NewCSCommand(std::shared_ptr<clibase::App> app,
                                      const clibase::Options& options,
                                      Deps deps) {
  const Builder env(std::move(app), options, std::move(deps));
  auto cs = env.New(
      "cs",
      "Manage changesets: list, show, status, edit, collaborators, handoff, "
      "link, update, submit");
  cs->Aliases = {"changeset"};
  clibase::MarkSchemaGroup(&cs->Annotations);
  // A raw pointer to the group for its own Run closure. Returning the unique_ptr moves only the
  // ownership, not the object, so the pointer stays valid, and the closure can't outlive the
  // command that holds it. A shared owner in its place would make the group keep itself alive.
  Command* group = cs.get();
  cs->Run = [group](Command&, const std::vector<std::string>&) {
    // Running "vn cs" alone does no work of its own: the callback can print the group's help, and
    // whatever RequireSubcommand returns becomes the command's status. The cast drops the result
    // of Help on purpose.
    return clibase::RequireSubcommand("cs", [group] { (void)group->Help(); });
  };

  // Subcommands in their listed order. The places marked "submit commands"
  // take the commands built with the submit, update and wait bodies.
  cs->AddCommand(EditCommand(env));
  cs->AddCommand(AttachConversationCommand(env));
  cs->AddCommand(DetachConversationCommand(env));
  cs->AddCommand(CollaboratorsCommand(env));
  cs->AddCommand(UserCommand(env, "handoff [changeset] <user>",
                             "Hand off an open changeset to a new author, "
                             "preserving the original author",
                             "vn cs handoff [changeset] <user>",
                             RunChangesetHandoff));
  cs->AddCommand(CSCreateCommand(env));
  cs->AddCommand(CaptureCommand(env));
  // submit commands: update
  cs->AddCommand(NewCSUpdateCommand(env));
  // submit commands: submit
  cs->AddCommand(NewCSSubmitCommand(env));
  // The declared output of each command is the record it writes.
  auto status = StatusCommand(env);
  // Each declaration must be attached before the command is moved into the group, since the local
  // pointer is null afterwards. That is why these commands are held in variables first.
  clibase::WithSchemaOutput<ChangesetOutput>(&status->Annotations);
  cs->AddCommand(std::move(status));
  auto show = SessionCommand(env, "show [changeset]", "Show changeset details",
                             "vn cs show [changeset]", RunChangesetShow);
  clibase::WithSchemaOutputFieldsFrom(&show->Annotations, "Changeset",
                                      &WireFieldsOf<v1::Changeset>);
  cs->AddCommand(std::move(show));
  auto link = LinkCommand(env);
  // These keys are written by hand, so they don't follow the code by themselves. When
  // RunChangesetLink gains, loses or renames a key, this list has to change with it.
  clibase::WithSchemaOutputFields(
      &link->Annotations, {"changeset_id", "changeset", "changeset_url",
                           "title", "status", "from_commit"});
  cs->AddCommand(std::move(link));
  auto explain = SessionCommand(env, "explain [changeset]",
                                "Explain changeset validation inputs",
                                "vn cs explain [changeset]",
                                RunChangesetExplain);
  // Declares the same message fields as show does, with the same deferred function, so both
  // commands announce an identical record.
  clibase::WithSchemaOutputFieldsFrom(&explain->Annotations, "Changeset",
                                      &WireFieldsOf<v1::Changeset>);
  cs->AddCommand(std::move(explain));
  auto versions = SessionCommand(env, "versions [changeset]",
                                 "List patchsets for a changeset",
                                 "vn cs versions [changeset]",
                                 RunChangesetVersions);
  // The alias lets "vn cs patchsets" reach the same command. As with the other changes to a
  // subcommand, it is set before the move below.
  versions->Aliases = {"patchsets"};
  clibase::WithSchemaOutputFields(&versions->Annotations,
                                  {"changeset_id", "patchsets"});
  cs->AddCommand(std::move(versions));
  // The remaining commands attach their schema details inside their own builder functions, so they
  // can be added directly as temporaries.
  cs->AddCommand(DiffCommand(env));
  cs->AddCommand(ApproveCommand(env));
  cs->AddCommand(CheckCommand(env));
  cs->AddCommand(AbandonCommand(env));
  cs->AddCommand(ListCommand(env));
  return cs;
}

// Returns the commands that sit directly under vn, in the order create, modify, submit. The caller
// takes ownership of each through the vector and has to add them to its root command itself.
std::vector<std::unique_ptr<Command>> NewTopLevelCommands(
    std::shared_ptr<clibase::App> app, const clibase::Options& options,
    Deps deps) {
  // A Builder of its own, separate from the one in NewCSCommand. The app is shared through its
  // shared_ptr, while the deps belong to this call and are moved in.
  const Builder env(std::move(app), options, std::move(deps));
  std::vector<std::unique_ptr<Command>> out;
  out.push_back(CreateCommand(env));
  // submit commands: modify
  out.push_back(NewModifyCommand(env));
  // submit commands: submit
  out.push_back(NewSubmitCommand(env));
  return out;
}

}  // namespace vn::cmd::changeset
