// Help output of the command tree and the default help command.
#include <algorithm>
#include <utility>

#include "cli/command/command.h"

namespace vn::command {

namespace {

// With the two blanks before a name and the one after it, this puts summaries in column 14 at the
// least, counting from 0.
constexpr size_t kMinPadding = 11;

std::string TrimRight(std::string s) {
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\n' || s.back() == '\t' ||
          s.back() == '\r' || s.back() == '\v' || s.back() == '\f')) {
    s.pop_back();
  }
  return s;
}

// A string already as wide as the column comes back whole, never cut; the test also keeps the
// unsigned subtraction from wrapping round.
std::string Pad(const std::string& s, size_t width) {
  return s.size() >= width ? s : s + std::string(width - s.size(), ' ');
}

// A list of hidden or deprecated flags alone counts as empty, which keeps its section heading out
// of the usage text.
bool AnyAvailable(const std::vector<Flag*>& flags) {
  return std::any_of(flags.begin(), flags.end(), [](const Flag* f) {
    return !f->Hidden && f->Deprecated.empty();
  });
}

// Listed in a command list: available, or the help command itself.
bool Listed(const Command& c) {
  return c.IsAvailableCommand() ||
         (c.Parent() != nullptr && c.Parent()->HelpCommand() == &c);
}

}  // namespace

std::string Command::UsageText() {
  std::string out;
  AppendUsageText(out);
  return out;
}

void Command::AppendUsageText(std::string& out) {
  // The listing needs names and summaries only: unbuilt families stay so.
  // Sorted by name, each name taken once.
  std::vector<std::pair<std::string_view, Command*>> by_name;
  for (Command* c : ListedChildren()) by_name.emplace_back(c->NameView(), c);
  // The stable sort leaves commands of equal name in the order ListedChildren gave them.
  std::stable_sort(
      by_name.begin(), by_name.end(),
      [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Command*> cmds;
  cmds.reserve(by_name.size());
  for (const auto& [name, c] : by_name) cmds.push_back(c);
  const size_t name_pad = std::max(kMinPadding, max_name_len_);
  const size_t width = HelpWidth();
  // Appends "\n  <name padded> <summary>", the summary wrapped under its
  // column, without temporary strings for the many that fit: the root's
  // listing has some seventy lines.
  const auto add_line = [name_pad, width](std::string& to, const Command& c) {
    const std::string_view name = c.NameView();
    to += "\n  ";
    to += name;
    if (name.size() < name_pad) to.append(name_pad - name.size(), ' ');
    to += ' ';
    // Two blanks of indent, the padded name and one blank: "status" padded to 11 gives 2 + 11 + 1
    // = 14. A name longer than the padding pushes its own summary further right.
    const size_t column = 2 + std::max(name_pad, name.size()) + 1;
    // When fewer than 20 columns would be left for the summary, it is written unwrapped and may
    // run past the width, since a narrower strip would break at nearly every word. Column 14 thus
    // wraps only from a width of 34 up.
    if (column + c.Short.size() <= width || width < column + 20) {
      to += c.Short;
    } else {
      AppendWrappedParagraph(to, c.Short, width, column, column);
    }
  };

  out.reserve(out.size() + 1024 + 96 * cmds.size());
  out += "Usage:";
  if (Runnable()) out += "\n  " + UseLine();
  bool subcommands = HasAvailableSubCommands();
  const std::string path = CommandPath();
  if (subcommands) out += "\n  " + path + " [command]";
  if (!Aliases.empty()) out += "\n\nAliases:\n  " + NameAndAliases();
  if (!Example.empty()) out += "\n\nExamples:\n" + Example;
  if (subcommands) {
    if (groups_.empty()) {
      out += "\n\nAvailable Commands:";
      for (Command* c : cmds) {
        if (Listed(*c)) add_line(out, *c);
      }
    } else {
      // Each title is printed in the order of groups_, even when none of the group's commands is
      // listed.
      for (const Group& g : groups_) {
        out += "\n\n";
        out += g.Title;
        for (Command* c : cmds) {
          if (c->GroupID == g.ID && Listed(*c)) add_line(out, *c);
        }
      }
      // Commands without a group, or naming a group this command lacks.
      std::string extra;
      for (Command* c : cmds) {
        if (Listed(*c) && !ContainsGroup(c->GroupID)) add_line(extra, *c);
      }
      // The lines are gathered apart so that the heading appears only if there is at least one of
      // them.
      if (!extra.empty()) out += "\n\nAdditional Commands:" + extra;
    }
  }
  std::vector<Flag*> local = LocalFlags();
  if (AnyAvailable(local)) {
    // Trimming the trailing line end leaves exactly one blank line before the next section, which
    // brings its own "\n\n".
    out += "\n\nFlags:\n" + TrimRight(FlagUsages(local, width));
  }
  std::vector<Flag*> inherited = InheritedFlags();
  if (AnyAvailable(inherited)) {
    out += "\n\nGlobal Flags:\n" + TrimRight(FlagUsages(inherited, width));
  }
  std::string topics;
  // Every subcommand's path is this command's path, a space and its name.
  size_t path_pad = kMinPadding;
  // The width is taken over all listed children, topics or not: "vn environment" needs 2 + 1 + 11
  // = 14, more than the minimum.
  for (Command* c : cmds)
    path_pad = std::max(path_pad, path.size() + 1 + c->NameView().size());
  for (Command* c : cmds) {
    if (c->IsAdditionalHelpTopicCommand()) {
      topics += "\n  " + Pad(c->CommandPath(), path_pad) + " " + c->Short;
    }
  }
  if (!topics.empty()) out += "\n\nAdditional help topics:" + topics;
  if (subcommands) {
    out += "\n\n";
    AppendWrappedParagraph(out,
                           "Use \"" + path +
                               " [command] --help\" for more information "
                               "about a command.",
                           width, 0, 0);
  }
  out += "\n";
}

// The help flag has to be added before the usage is put together, or it would be missing from the
// flag list. A command that neither runs nor has subcommands, such as a topic, gets its text
// alone.
std::string Command::HelpText() {
  InitDefaultHelpFlag();
  std::string out;
  const std::string& text = Long.empty() ? Short : Long;
  if (!text.empty()) out += WrapLines(TrimRight(text), HelpWidth()) + "\n\n";
  if (Runnable() || HasSubCommands()) AppendUsageText(out);
  return out;
}

Status Command::Help() {
  Out() << HelpText();
  return Ok();
}

// Erasing the old help command destroys it, as children_ owns it, so pointers to it held elsewhere
// dangle. help_command_ itself is stale until the assignment at the end.
void Command::SetHelpCommand(std::unique_ptr<Command> help) {
  if (help_command_ != nullptr) {
    std::erase_if(children_, [&](const std::unique_ptr<Command>& c) {
      return c.get() == help_command_;
    });
  }
  help_command_ = AddCommand(std::move(help));
}

// May be called again: once a help command exists, default or installed, a further call only moves
// it to the end. A command without subcommands gets none.
void Command::InitDefaultHelpCmd() {
  if (!HasSubCommands()) return;
  if (help_command_ == nullptr) {
    auto help =
        std::make_unique<Command>("help [command]", "Help about any command");
    help->Long = "Help prints the help of any command.\nType " + Name() +
                 " help [path to command] for full details.";
    help->Run = [](Command& self, const std::vector<std::string>& args) {
      Command& root = self.Root();
      auto found = root.Find(args);
      // Find can answer with the root for words that match nothing, so the root counts as found
      // only when no words were given. An unknown topic still returns Ok, with the root's usage as
      // the answer.
      if (!found || (found->command == &root && !args.empty())) {
        std::string words;
        for (const std::string& a : args)
          words += (words.empty() ? "" : " ") + a;
        self.Out() << "Unknown help topic " << Quote(words) << "\n";
        self.Out() << root.UsageText();
        return Ok();
      }
      return found->command->Help();
    };
    help->ValidArgsFunction = [](Command& self,
                                 const std::vector<std::string>& args,
                                 std::string_view to_complete) {
      Completion out;
      out.directive = kCompNoFileComp;
      auto found = self.Root().Find(args);
      if (!found) return out;
      // The words before the cursor choose the command whose children are offered: after "help cs"
      // come the subcommands of cs. Each candidate is a name, a tab and its summary.
      for (Command* c : found->command->Commands()) {
        if ((c->IsAvailableCommand() || c == found->command->HelpCommand()) &&
            c->Name().starts_with(to_complete)) {
          out.candidates.push_back(c->Name() + "\t" + c->Short);
        }
      }
      return out;
    };
    SetHelpCommand(std::move(help));
    return;
  }
  // The help command goes last among the subcommands, wherever it was added.
  auto it =
      std::find_if(children_.begin(), children_.end(),
                   [&](const auto& c) { return c.get() == help_command_; });
  // Rotating keeps the order of the others: a, help, b, c becomes a, b, c, help. Only the owning
  // pointers move, so Command addresses stay valid.
  if (it != children_.end()) std::rotate(it, it + 1, children_.end());
}

}  // namespace vn::command
