/*
 * Turns command-line parse failures into user errors with a hint, and builds the help command.
 * EnhanceFlagError takes the failure with the raw arguments, walks the command tree to the command
 * they name, and gathers that command's visible flags, from which nearby spellings are chosen. The
 * original failure stays attached as the cause of the new error. The help command answers from the
 * topic guides and from the command tree, and for a single word the guides are asked first.
 */
#include "cli/help.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

#include "cli/clibase/error.h"
#include "cli/clibase/output.h"
#include "core/encoding/ascii.h"
#include "core/strings/strings.h"

namespace vn::cli {

namespace {

using command::Command;

// Long flag names that a mistyped one-letter flag may have meant, in the order they are proposed.
// The map is allocated once and not freed, so no destructor runs at exit, and std::less<> lets a
// string_view be looked up without building a string.
const std::map<std::string, std::vector<std::string>, std::less<>>&
FlagHintTable() {
  static const auto* table =
      new std::map<std::string, std::vector<std::string>, std::less<>>{
          {"n", {"limit", "dry-run"}},
          {"m", {"message", "title"}},
          {"r", {"recursive"}},
          {"R", {"recursive"}},
          {"l", {"long", "limit"}},
          {"f", {"force", "follow"}},
          {"q", {"quiet"}},
          {"v", {"verbose"}},
          {"d", {"delete", "description"}},
      };
  return *table;
}

}  // namespace

// Descends one level for each word that names a subcommand or its alias, skipping flags. It stops
// at "--" or at the first word that matches nothing, so the result is the deepest command reached,
// or cmd itself when no word matches.
Command* FindTargetCommandForArgs(Command* cmd,
                                  std::span<const std::string> args) {
  for (const std::string& a : args) {
    if (a == "--") break;
    if (a.starts_with("-")) continue;
    Command* next = nullptr;
    for (Command* c : cmd->Commands()) {
      if (c->Name() == a || c->HasAlias(a)) {
        next = c;
        break;
      }
    }
    if (next == nullptr) break;
    cmd = next;
  }
  return cmd;
}

// Walks from the command up to the root, so its own flags come before those of its ancestors. A
// name met twice is kept at its first place, and hidden flags and help are left out so that no
// hint proposes them.
std::vector<std::string> CollectCommandFlagNames(const Command& cmd) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  auto visit = [&](const command::FlagSet& set) {
    for (command::Flag* f : set.Sorted()) {
      if (f->Hidden || f->Name == "help") continue;
      if (seen.insert(f->Name).second) out.push_back(f->Name);
    }
  };
  for (const Command* c = &cmd; c != nullptr; c = c->Parent()) {
    visit(c->Flags());
    visit(c->PersistentFlags());
  }
  return out;
}

// Proposes a hinted name only if the command or an ancestor has that flag: for "n", a command with
// dry-run but no limit gets just --dry-run. A letter outside the table gives an empty list.
std::vector<std::string> SuggestForShorthand(const Command& cmd,
                                             std::string_view shorthand) {
  auto it = FlagHintTable().find(shorthand);
  if (it == FlagHintTable().end()) return {};
  std::vector<std::string> names = CollectCommandFlagNames(cmd);
  std::vector<std::string> out;
  for (const std::string& want : it->second) {
    if (std::find(names.begin(), names.end(), want) != names.end()) {
      out.push_back("--" + want);
    }
  }
  return out;
}

std::vector<std::string> SuggestForLongFlag(const Command& cmd,
                                            std::string_view name) {
  std::string refused = encoding::ToLowerASCII(name);
  // Starting at 3 means that only names at distance 0 to 2 qualify. A closer name replaces the
  // list and an equal one joins it: distances 3, 2, 2, 1 leave only the last flag.
  size_t best = 3;
  std::vector<std::string> out;
  for (const std::string& flag : CollectCommandFlagNames(cmd)) {
    size_t d = command::EditDistance(refused, encoding::ToLowerASCII(flag));
    if (d < best) {
      best = d;
      out = {"--" + flag};
    } else if (d == best && d < 3) {
      out.push_back("--" + flag);
    }
  }
  // On a tie of more than two, the first two stay, which are those nearest to the command in
  // CollectCommandFlagNames order.
  if (out.size() > 2) out.resize(2);
  return out;
}

namespace {

// A flag given last with no value: said in vn's words, naming both of the
// flag's spellings and how a value is given.
Error FlagNeedsValueError(Command& target, const command::ParseError& pe,
                          const Error& err) {
  const std::string path = target.CommandPath();
  const command::Flag* flag = pe.shorthand ? target.LookupShorthand(pe.refused)
                                           : target.LookupFlag(pe.refused);
  std::string spelled = pe.shorthand ? "-" + pe.refused : "--" + pe.refused;
  // A known short flag shows both spellings, such as "-m (--message) needs a value"; when the
  // lookup finds no flag, only the typed spelling is shown.
  if (flag != nullptr && pe.shorthand) spelled += " (--" + flag->Name + ")";
  clibase::Error ue = clibase::UserError(
      "invalid_flag", spelled + " needs a value",
      fmt::format("Give the value after the flag, as in {} {} <value>; run {} "
                  "--help to list supported flags.",
                  path, pe.shorthand ? "-" + pe.refused : "--" + pe.refused,
                  path));
  ue.cause = err;
  return ue.ToError();
}

// A word that names no command of its group: the nearest names, or where to
// see them all.
Error UnknownCommandError(Command& group, const command::ParseError& pe,
                          const Error& err) {
  const std::string path = group.CommandPath();
  const std::vector<std::string> near = group.SuggestionsFor(pe.refused);
  // The separator repeats the path so that each suggestion can be typed as it stands: for "vn cs"
  // with list and log, the hint reads "Did you mean vn cs list or vn cs log?".
  std::string hint =
      near.empty() ? fmt::format("Run {} --help to list its commands.", path)
                   : fmt::format(
                         "Did you mean {} {}? Run {} --help to list its "
                         "commands.",
                         path, strings::Join(near, " or " + path + " "), path);
  clibase::Error ue = clibase::UserError(
      "unknown_command",
      fmt::format("unknown command \"{}\" for \"{}\"", pe.refused, path),
      std::move(hint));
  ue.cause = err;
  return ue.ToError();
}

}  // namespace

// Missing values and unknown commands are recognised by the error's type and kind, unknown flags
// by the start of its text. The two prefixes below must therefore match the parser's wording
// exactly; a failure that matches neither is returned unchanged.
std::optional<Error> EnhanceFlagError(Command* root,
                                      std::span<const std::string> args,
                                      const std::optional<Error>& err) {
  if (!err || root == nullptr) return err;
  if (const auto* pe = err->As<command::ParseError>()) {
    if (err->Is(command::kErrFlagNeedsArgument)) {
      return FlagNeedsValueError(*FindTargetCommandForArgs(root, args), *pe,
                                 *err);
    }
    if (err->Is(command::kErrUnknownCommand)) {
      return UnknownCommandError(*FindTargetCommandForArgs(root, args), *pe,
                                 *err);
    }
  }
  const std::string text = err->Text();
  std::string long_name;
  std::string shorthand;
  constexpr std::string_view kLong = "unknown flag: --";
  constexpr std::string_view kShort = "unknown shorthand flag: '";
  if (text.starts_with(kLong)) {
    long_name = text.substr(kLong.size());
    // Cuts off an attached value, so "--forse=1" is compared as "forse". The message shown to the
    // user still carries the full text.
    if (size_t eq = long_name.find('='); eq != std::string::npos) {
      long_name.resize(eq);
    }
  } else if (text.starts_with(kShort)) {
    std::string rest = text.substr(kShort.size());
    size_t q = rest.find('\'');
    // Takes what stands between the quotes. If nothing does, shorthand stays empty and the user
    // gets the plain --help hint without suggestions.
    if (q != std::string::npos && q > 0) shorthand = rest.substr(0, q);
  } else {
    return err;
  }
  Command* target = FindTargetCommandForArgs(root, args);
  std::vector<std::string> suggestions;
  if (!shorthand.empty()) {
    suggestions = SuggestForShorthand(*target, shorthand);
  } else if (!long_name.empty()) {
    suggestions = SuggestForLongFlag(*target, long_name);
  }
  std::string path = target->CommandPath();
  std::string hint = suggestions.empty()
                         ? "Run " + path + " --help to list supported flags."
                         : "Did you mean " +
                               strings::Join(suggestions, " or ") + "? Run " +
                               path + " --help to list supported flags.";
  clibase::Error ue = clibase::UserError("invalid_flag", text, hint);
  ue.cause = *err;
  return ue.ToError();
}

void WriteHelpTopicList(std::ostream& out) {
  out << "\nHELP TOPICS\n";
  for (const HelpTopic& t : HelpTopics()) {
    char line[256];
    std::string name = std::string(t.Name) + ":";
    // Pads the name and its colon to 13 columns so that the summaries line up: "environment:" has
    // 12 characters and gets one space of padding before the fixed one.
    std::snprintf(line, sizeof(line), "  %-13s ", name.c_str());
    out << line << t.Summary << "\n";
  }
}

// Strips the body's trailing newlines and writes one back, so the output ends in a single newline
// however the guide was stored.
void WriteHelpTopic(std::ostream& out, const HelpTopic& topic) {
  std::string_view body = topic.Body;
  while (body.ends_with("\n")) body.remove_suffix(1);
  out << body << "\n";
}

// The closures keep root as a plain pointer, so root must outlive the returned command.
std::unique_ptr<Command> NewHelpCommand(Command* root) {
  auto help = std::make_unique<Command>("help [command|topic]",
                                        "Help about any command or topic");
  help->Long = "Help provides command help and Vornwell topic guides.";
  help->Args = command::ArbitraryArgs;
  clibase::WithSchemaCollapsed(&help->Annotations, "vn help <topic>",
                               "show help for a command or CLI topic");
  // Help is text only: it declares an empty output.
  clibase::WithSchemaOutputFields(&help->Annotations, {});
  // Taken before the unique_ptr is returned. The address stays valid when ownership moves, and Run
  // needs it to recognise the help command itself.
  Command* self = help.get();
  help->Run = [root, self](Command& cmd,
                           const std::vector<std::string>& args) -> Status {
    if (args.empty()) {
      VN_CHECK_OK(root->Help());
      WriteHelpTopicList(cmd.Out());
      return Ok();
    }
    if (args.size() == 1) {
      // Topics are tried before commands, so a topic hides a command of the same name here. With
      // more than one word only the command tree is searched.
      for (const HelpTopic& t : HelpTopics()) {
        if (t.Name == args[0]) {
          WriteHelpTopic(cmd.Out(), t);
          return Ok();
        }
      }
    }
    // A lookup that ends at the root or at help itself counts as not found and leads to the error
    // below.
    if (auto found = root->Find(args);
        found && found->command != root && found->command != self) {
      return found->command->Help();
    }
    return Fail(clibase::UserError(
        "unknown_help_topic",
        "unknown help topic or command: " + strings::Join(args, " "),
        "Run vn help to list available help topics."));
  };
  for (const HelpTopic& t : HelpTopics()) {
    auto sub =
        std::make_unique<Command>(std::string(t.Name), std::string(t.Summary));
    std::string name(t.Name);
    sub->Args = [name](const Command&,
                       const std::vector<std::string>& args) -> Status {
      if (args.empty()) return Ok();
      return Fail(clibase::UserError(
          "unexpected_args",
          "unexpected arguments: " + strings::Join(args, " "),
          "Usage: vn help " + name));
    };
    // The pointer is used when the subcommand runs, long after this loop, so the list behind
    // HelpTopics() has to stay in place for the command's lifetime.
    const HelpTopic* topic = &t;
    sub->Run = [topic](Command& cmd, const std::vector<std::string>&) {
      WriteHelpTopic(cmd.Out(), *topic);
      return Ok();
    };
    help->AddCommand(std::move(sub));
  }
  return help;
}

}  // namespace vn::cli
