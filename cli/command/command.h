// The command-line framework: a tree of commands with local and persistent
// flags, positional-argument checks, help output grouped under titles, and
// shell completion answered by the program itself.
//
// A command family builds its commands as values and hands them to a parent:
//
//   auto list = std::make_unique<Command>("list [account/slice]", "List
//   slices"); list->Args = MaximumNArgs(1); list->Flags().Int(&limit, "limit",
//   50, "maximum rows"); list->Run = [&](Command& cmd, const
//   std::vector<std::string>& args) {
//     cmd.Out() << ...;
//     return Ok();
//   };
//   slice->AddCommand(std::move(list));
//
// The root is executed with its streams and context set:
//
//   root.SetOut(&out); root.SetErr(&err); root.SetContext(ctx);
//   Status s = root.Execute(args);
//
// Execute finds the command the arguments name, parses the flags (interspersed
// with the arguments, "--" ending them), checks the arguments, runs the
// nearest persistent pre-run, the pre-run and the run, and returns the
// failure. Parser failures carry a ParseError detail and one of the kinds
// below; their messages are the fixed texts "unknown flag: --x",
// "unknown shorthand flag: 'x' in -x", "flag needs an argument: --x",
// "invalid argument \"v\" for \"--n\" flag: <reason>" and
// "unknown command \"x\" for \"vn\"" (with "Did you mean this?" lines).
#ifndef VN_CLI_COMMAND_COMMAND_H_
#define VN_CLI_COMMAND_COMMAND_H_

#include <functional>
#include <istream>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command/flag.h"
#include "cli/command/wrap.h"
#include "core/base/context.h"
#include "core/base/error.h"

namespace vn::command {

// Kinds of the parser's failures.
inline constexpr ErrorKind kErrUnknownFlag{"unknown flag"};
inline constexpr ErrorKind kErrUnknownShorthandFlag{"unknown shorthand flag"};
inline constexpr ErrorKind kErrFlagNeedsArgument{"flag needs an argument"};
inline constexpr ErrorKind kErrInvalidFlagValue{"invalid flag value"};
inline constexpr ErrorKind kErrBadFlagSyntax{"bad flag syntax"};
inline constexpr ErrorKind kErrUnknownCommand{"unknown command"};
// A positional-argument check refused the arguments.
inline constexpr ErrorKind kErrArgs{"invalid arguments"};

// Detail of every parser failure: where it happened and what was refused.
struct ParseError : ErrorDetail {
  std::string command_path;  // "vn cs list"
  // The refused flag's long name ("limt"), or its shorthand letter, or the
  // unknown command word; empty for argument-count failures.
  std::string refused;
  bool shorthand = false;  // refused is a shorthand letter
};

// True for any failure the parser itself produced.
bool IsParseError(const Error& e);

// An annotation of a command whose run blocks only in waits that watch for a
// signal themselves (the calls to the server and their connect do): the
// runner then starts its Ctrl-C watcher deferred, without a thread of its
// own until one is needed. Any value.
inline constexpr std::string_view kWaitsWatchSignals = "vn/waits-watch-signals";

class Command;

using RunFunc =
    std::function<Status(Command&, const std::vector<std::string>& args)>;
// Checks the positional arguments before the run.
using PositionalArgs =
    std::function<Status(const Command&, const std::vector<std::string>& args)>;

// The framework's own argument checks ("accepts 1 arg(s), received 2").
// Commands that need other wording pass their own PositionalArgs.
Status NoArgs(const Command& cmd, const std::vector<std::string>& args);
Status ArbitraryArgs(const Command& cmd, const std::vector<std::string>& args);
PositionalArgs ExactArgs(int n);
PositionalArgs MinimumNArgs(int n);
PositionalArgs MaximumNArgs(int n);
PositionalArgs RangeArgs(int min, int max);

// A help heading: commands whose GroupID is the id are listed under Title.
struct Group {
  std::string ID;
  std::string Title;
};

class Command {
 public:
  Command() = default;
  explicit Command(std::string use, std::string short_help = "");
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;
  ~Command();

  // The usage line: the command's name, then its argument pattern
  // ("show [changeset]").
  std::string Use;
  std::vector<std::string> Aliases;
  std::string Short;    // one line, shown in command lists
  std::string Long;     // shown at the top of the command's own help
  std::string Example;  // printed under "Examples:" as it stands
  std::string GroupID;  // the parent's help group this command is listed in
  bool Hidden = false;  // runnable, never listed, completed or suggested
  // Non-empty: still runnable, not listed; running it prints a notice.
  std::string Deprecated;
  std::map<std::string, std::string> Annotations;

  // Positional-argument check; without one, any arguments are accepted except
  // on the root when it has subcommands (they are taken as unknown commands).
  PositionalArgs Args;
  // The nearest PersistentPreRun of the executed command or an ancestor runs
  // first, then PreRun, then Run. A command without Run only prints its help.
  RunFunc PersistentPreRun;
  RunFunc PreRun;
  RunFunc Run;
  // Set on the root: called with the command found once its flags and
  // arguments are valid, before any pre-run; not called when only help is
  // printed.
  std::function<void(const Command&)> BeforeRun;

  // Completion of positional arguments: fixed words for the first argument,
  // and a function asked for every argument.
  std::vector<std::string> ValidArgs;
  CompletionFunc ValidArgsFunction;

  // No flag parsing: every argument after the command words goes to Run.
  bool DisableFlagParsing = false;
  // Leave " [flags]" off the usage line.
  bool DisableFlagsInUseLine = false;
  // When set on the executed command or the root: a failure is not printed
  // ("Error: ..."), resp. the usage is not printed after a failure.
  bool SilenceErrors = false;
  bool SilenceUsage = false;

  // Tree.
  Command* AddCommand(std::unique_ptr<Command> child);
  // A family of subcommands built when first needed. Until then the command
  // lists them by the names and one-line summaries given here (help, the
  // suggestions for a mistyped word), a name without a summary standing for
  // a hidden command; each takes group_id as its GroupID. build makes the
  // family's commands; it runs once, when an argument names one of them,
  // when a word names no subcommand while families are unbuilt, or when
  // anything asks for the subcommands.
  struct Listing {
    std::string name;
    std::string summary;
  };
  using FamilyBuilder = std::function<std::vector<std::unique_ptr<Command>>()>;
  void AddLazyFamily(std::string group_id, std::vector<Listing> listed,
                     FamilyBuilder build);
  // The subcommand with this name or alias, its family built if need be;
  // null when there is none.
  Command* Subcommand(std::string_view name);
  // Subcommands in the order they were added (every family built).
  std::vector<Command*> Commands() const;
  Command* Parent() const { return parent_; }
  Command& Root();
  const Command& Root() const;
  void AddGroup(Group group);
  const std::vector<Group>& Groups() const { return groups_; }
  bool ContainsGroup(std::string_view id) const;

  // Names.
  std::string Name() const;  // the first word of Use
  bool HasAlias(std::string_view name) const;
  bool HasNameOrAlias(std::string_view name) const;
  // The names from the root down: "vn cs list".
  std::string CommandPath() const;
  // The parent's path and Use, with " [flags]" when the command has flags.
  std::string UseLine() const;
  // "name, alias1, alias2".
  std::string NameAndAliases() const;

  bool Runnable() const { return static_cast<bool>(Run); }
  bool HasSubCommands() const { return !children_.empty(); }
  bool HasAvailableSubCommands() const;
  // Listed in help: neither hidden nor deprecated, not the help command, and
  // runnable or holding listed subcommands.
  bool IsAvailableCommand() const;
  // A help topic: not runnable, no listed subcommands, not hidden.
  bool IsAdditionalHelpTopicCommand() const;

  // Flags. Flags() holds this command's local flags, PersistentFlags() the
  // ones it shares with every command below it.
  FlagSet& Flags() { return flags_; }
  FlagSet& PersistentFlags() { return persistent_flags_; }
  const FlagSet& Flags() const { return flags_; }
  const FlagSet& PersistentFlags() const { return persistent_flags_; }
  // A flag that applies here: local, own persistent, then the ancestors'
  // persistent flags, nearest first.
  Flag* LookupFlag(std::string_view name) const;
  Flag* LookupShorthand(std::string_view shorthand) const;
  bool Changed(std::string_view name) const;
  // This command's own flags (local and persistent) and the ones it inherits,
  // each sorted by name.
  std::vector<Flag*> LocalFlags() const;
  std::vector<Flag*> InheritedFlags() const;
  // Adds "-h, --help" unless a help flag exists (done by Execute, Help and
  // completion for the command concerned).
  void InitDefaultHelpFlag();
  // The positional arguments of the last parse, and how many of them stood
  // before "--" (-1 without one).
  const std::vector<std::string>& ParsedArgs() const { return parsed_args_; }
  int ArgsLenAtDash() const { return args_len_at_dash_; }

  // Streams: unset ones are taken from the parent; unset at the root they
  // discard output (and read nothing).
  void SetOut(std::ostream* out) { out_ = out; }
  void SetErr(std::ostream* err) { err_ = err; }
  void SetIn(std::istream* in) { in_ = in; }
  std::ostream& Out() const;
  std::ostream& ErrOut() const;
  std::istream& In() const;

  // The call context of the run: set on the root by the caller; a pre-run may
  // replace it on the executed command. Unset: the parent's.
  void SetContext(vn::Context ctx) { ctx_ = std::move(ctx); }
  vn::Context Context() const;

  // Help. HelpText is the long (else short) text and, for runnable commands
  // and groups, the usage; Help writes it to Out(). Paragraphs, summaries and
  // flag descriptions are wrapped to HelpWidth, the root's setting
  // (kDefaultHelpWidth unless set).
  void SetHelpWidth(size_t columns) { help_width_ = columns; }
  size_t HelpWidth() const;
  std::string HelpText();
  std::string UsageText();
  // UsageText appended to out.
  void AppendUsageText(std::string& out);
  Status Help();
  // Installs the command run by "help" (replacing the default one).
  void SetHelpCommand(std::unique_ptr<Command> help);
  Command* HelpCommand() const { return help_command_; }
  // Adds the default "help" command, resp. "completion" with one subcommand
  // per shell (NewCompletionCommand), to a root with subcommands unless a
  // command of that name is present. Execute calls both.
  void InitDefaultHelpCmd();
  void InitDefaultCompletionCmd();

  // Execution from the root (a child forwards to its root).
  void SetArgs(std::vector<std::string> args) { args_ = std::move(args); }
  Status Execute();
  Status Execute(std::vector<std::string> args);
  // The command the last Execute ran or failed in (the root before any).
  Command* ExecutedCommand() const;

  // The command the arguments name and the arguments left once its command
  // words are taken out; flags and their values are stepped over. An unknown
  // word at the root is an unknown-command failure.
  struct Found {
    Command* command;
    std::vector<std::string> args;
  };
  Result<Found> Find(const std::vector<std::string>& args);
  // Listed subcommands whose name is within two edits of the typed word or
  // begins with it (ignoring case).
  std::vector<std::string> SuggestionsFor(std::string_view typed) const;

  // Parses the flags in args for this command; the positional arguments go
  // to ParsedArgs().
  Status ParseFlags(const std::vector<std::string>& args);

  // Completion: the candidates for the last argument given the ones before.
  Completion Complete(const std::vector<std::string>& args);

 private:
  Status ExecuteFound(Command& cmd, const std::vector<std::string>& args);
  Status RunCompletionRequest(const std::vector<std::string>& args,
                              bool descriptions);
  Error MakeParseError(const ErrorKind& kind, std::string message,
                       std::string refused, bool shorthand) const;
  Status SetFlag(Flag& flag, std::string_view value);
  Status ParseLong(std::string_view arg, const std::vector<std::string>& args,
                   size_t& next);
  Status ParseShort(std::string_view arg, const std::vector<std::string>& args,
                    size_t& next);

  // Name() without a copy: a view into Use.
  std::string_view NameView() const;

  struct LazyFamily;
  // The subcommands as they stand, unbuilt families' placeholders included.
  std::vector<Command*> ListedChildren() const;
  void BuildFamily(std::shared_ptr<LazyFamily> family);
  void BuildFamilies();

  Command* parent_ = nullptr;
  std::vector<std::unique_ptr<Command>> children_;
  // Set on the placeholder of a listed command whose family is unbuilt.
  std::shared_ptr<LazyFamily> lazy_;
  std::vector<Group> groups_;
  FlagSet flags_;
  FlagSet persistent_flags_;
  Command* help_command_ = nullptr;
  size_t max_name_len_ = 0;
  size_t max_path_len_ = 0;
  std::ostream* out_ = nullptr;
  size_t help_width_ = kDefaultHelpWidth;
  std::ostream* err_ = nullptr;
  std::istream* in_ = nullptr;
  std::optional<vn::Context> ctx_;
  std::vector<std::string> args_;
  std::vector<std::string> parsed_args_;
  int args_len_at_dash_ = -1;
  Command* executed_ = nullptr;
};

// Edit distance over bytes: insertion, deletion, substitution and the swap
// of two neighbouring bytes each cost 1 (a typo such as lsit for list is
// one edit), no byte edited twice.
size_t EditDistance(std::string_view a, std::string_view b);

// The "completion" command InitDefaultCompletionCmd adds, with one
// subcommand per shell, for the program named program; a tree may add it
// itself (as a lazy family listed with kCompletionSummary, say) instead.
inline constexpr std::string_view kCompletionSummary =
    "Generate the autocompletion script for the specified shell";
std::unique_ptr<Command> NewCompletionCommand(std::string_view program);

// Shell scripts that complete the program's commands by calling back
// "<root> __complete" (or "__completeNoDesc" without descriptions).
std::string BashCompletionScript(const Command& root, bool descriptions);
std::string ZshCompletionScript(const Command& root, bool descriptions);
std::string FishCompletionScript(const Command& root, bool descriptions);
std::string PowerShellCompletionScript(const Command& root, bool descriptions);

// The words of the hidden completion requests.
inline constexpr std::string_view kCompleteRequest = "__complete";
inline constexpr std::string_view kCompleteNoDescRequest = "__completeNoDesc";

}  // namespace vn::command

#endif  // VN_CLI_COMMAND_COMMAND_H_
