// Running a command line: finding the command its words name (with
// suggestions for a mistyped one), parsing its flags and arguments and
// running its hooks and action, and reporting a failure.
#include <string>
#include <utility>
#include <vector>

#include "cli/command/command.h"
#include "core/strings/strings.h"

namespace vn::command {

namespace {

// Whether s names a flag of cmd that takes its value from the next argument
// ("--name" or "-n" without "="). Unknown flags are taken to do so, so that
// a local flag of a subcommand given before its name steps over its value.
bool TakesNextArg(const Command& cmd, std::string_view s) {
  if (s.find('=') != std::string_view::npos) return false;
  if (s.size() > 2 && s.substr(0, 2) == "--") {
    Flag* f = cmd.LookupFlag(s.substr(2));
    return f == nullptr || f->NoOptDefVal.empty();
  }
  if (s.size() == 2 && s[0] == '-' && s[1] != '-') {
    Flag* f = cmd.LookupShorthand(s.substr(1));
    return f == nullptr || f->NoOptDefVal.empty();
  }
  return false;
}

// Index of the first argument that is neither a flag nor a flag's value,
// stopping at "--"; npos when there is none.
size_t FirstWord(const Command& cmd, const std::vector<std::string>& args) {
  for (size_t i = 0; i < args.size(); i++) {
    const std::string& s = args[i];
    if (s == "--") return std::string::npos;
    if (!s.empty() && s[0] == '-') {
      if (TakesNextArg(cmd, s)) i++;
      continue;
    }
    if (!s.empty()) return i;
  }
  return std::string::npos;
}

}  // namespace

size_t EditDistance(std::string_view a, std::string_view b) {
  // Three rows of the table: two back (for a swap), one back, this one.
  std::vector<size_t> before(b.size() + 1), prev(b.size() + 1),
      cur(b.size() + 1);
  for (size_t j = 0; j <= b.size(); j++) prev[j] = j;
  for (size_t i = 1; i <= a.size(); i++) {
    cur[0] = i;
    for (size_t j = 1; j <= b.size(); j++) {
      size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        cur[j] = std::min(cur[j], before[j - 2] + 1);
    }
    std::swap(before, prev);
    std::swap(prev, cur);
  }
  return prev[b.size()];
}

std::vector<std::string> Command::SuggestionsFor(std::string_view typed) const {
  // The names nearest the word (within two edits, a swap of two neighbours
  // counting as one), and those it begins, in the tree's order. An alias is a
  // spelling too: "resatck" is one swap from the alias restack, three edits
  // from stack. A command is proposed once, by its name where that qualifies,
  // else by the alias that does.
  const std::string t = strings::ToLower(typed);
  size_t nearest = 3;
  for (const auto& c : children_) {
    if (!c->IsAvailableCommand()) continue;
    nearest = std::min(nearest, EditDistance(t, strings::ToLower(c->Name())));
    for (const std::string& alias : c->Aliases)
      nearest = std::min(nearest, EditDistance(t, strings::ToLower(alias)));
  }
  auto qualifies = [&](const std::string& spelling) {
    const std::string lower = strings::ToLower(spelling);
    return EditDistance(t, lower) == nearest || lower.starts_with(t);
  };
  std::vector<std::string> out;
  for (const auto& c : children_) {
    if (!c->IsAvailableCommand()) continue;
    if (qualifies(c->Name())) {
      out.push_back(c->Name());
      continue;
    }
    for (const std::string& alias : c->Aliases) {
      if (qualifies(alias)) {
        out.push_back(alias);
        break;
      }
    }
  }
  return out;
}

Result<Command::Found> Command::Find(const std::vector<std::string>& args) {
  Command* c = this;
  std::vector<std::string> rest = args;
  while (true) {
    size_t i = FirstWord(*c, rest);
    if (i == std::string::npos) break;
    Command* next = c->Subcommand(rest[i]);
    if (next == nullptr) break;
    rest.erase(rest.begin() + std::ptrdiff_t(i));
    c = next;
  }
  // A command with subcommands (the root or a group) takes no words of its
  // own unless it says so: an unknown word there is an unknown command.
  if (!c->Args && c->HasSubCommands()) {
    size_t i = FirstWord(*c, rest);
    if (i != std::string::npos) {
      std::string msg = "unknown command " + Quote(rest[i]) + " for " +
                        Quote(c->CommandPath());
      std::vector<std::string> suggestions = c->SuggestionsFor(rest[i]);
      if (!suggestions.empty()) {
        msg += "\n\nDid you mean this?\n";
        for (const std::string& s : suggestions) msg += "\t" + s + "\n";
      }
      return Fail(c->MakeParseError(kErrUnknownCommand, std::move(msg), rest[i],
                                    false));
    }
  }
  return Found{c, std::move(rest)};
}

Status Command::ExecuteFound(Command& cmd,
                             const std::vector<std::string>& args) {
  if (!cmd.Deprecated.empty()) {
    cmd.Out() << "Command " << Quote(cmd.Name()) << " is deprecated, "
              << cmd.Deprecated << "\n";
  }
  cmd.InitDefaultHelpFlag();
  if (cmd.DisableFlagParsing) {
    cmd.parsed_args_ = args;
    cmd.args_len_at_dash_ = -1;
  } else {
    VN_CHECK_OK(cmd.ParseFlags(args));
    Flag* help = cmd.LookupFlag("help");
    if (help != nullptr && help->Changed && help->Value->String() == "true") {
      return cmd.Help();
    }
  }
  if (!cmd.Runnable()) return cmd.Help();
  const std::vector<std::string> positional = cmd.parsed_args_;
  if (cmd.Args) VN_CHECK_OK(cmd.Args(cmd, positional));
  if (const auto& before = cmd.Root().BeforeRun) before(cmd);
  for (Command* p = &cmd; p != nullptr; p = p->parent_) {
    if (p->PersistentPreRun) {
      VN_CHECK_OK(p->PersistentPreRun(cmd, positional));
      break;
    }
  }
  if (cmd.PreRun) VN_CHECK_OK(cmd.PreRun(cmd, positional));
  return cmd.Run(cmd, positional);
}

Status Command::Execute(std::vector<std::string> args) {
  Root().args_ = std::move(args);
  return Root().Execute();
}

Status Command::Execute() {
  if (parent_ != nullptr) return Root().Execute();
  InitDefaultHelpCmd();
  InitDefaultCompletionCmd();
  executed_ = this;
  const std::vector<std::string> args = args_;
  if (!args.empty() &&
      (args[0] == kCompleteRequest || args[0] == kCompleteNoDescRequest)) {
    return RunCompletionRequest(
        std::vector<std::string>(args.begin() + 1, args.end()),
        args[0] == kCompleteRequest);
  }
  auto found = Find(args);
  if (!found) {
    if (!SilenceErrors) {
      ErrOut() << "Error: " << found.error().Text() << "\n"
               << "Run '" << CommandPath() << " --help' for usage.\n";
    }
    return std::unexpected(found.error());
  }
  Command& cmd = *found->command;
  executed_ = &cmd;
  Status s = ExecuteFound(cmd, found->args);
  if (!s) {
    if (!cmd.SilenceErrors && !SilenceErrors) {
      ErrOut() << "Error: " << s.error().Text() << "\n";
    }
    if (!cmd.SilenceUsage && !SilenceUsage) {
      ErrOut() << cmd.UsageText() << "\n";
    }
  }
  return s;
}

}  // namespace vn::command
