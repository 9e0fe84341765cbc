// Completion answered by the program: the hidden "__complete" requests that
// the shell scripts make, and the "completion" command that prints them.
#include <algorithm>
#include <utility>

#include "cli/command/command.h"

namespace vn::command {

namespace {

// Goes by the flag's type name and is case-sensitive: a type called stringSlice would count as
// repeatable, one called string would not.
bool IsListType(const Flag& f) {
  std::string t = f.Value->Type();
  return t.find("Slice") != std::string::npos ||
         t.find("Array") != std::string::npos;
}

// Appends "name, tab, usage" for each flag form that begins with prefix: "-" matches both --limit
// and -n, "--l" only the long one. It reads Changed, so the words already typed must have been
// parsed before the call.
void AddFlagNames(const std::vector<Flag*>& flags, std::string_view prefix,
                  std::vector<std::string>& out) {
  for (const Flag* f : flags) {
    if (f->Hidden || !f->Deprecated.empty()) continue;
    // A flag already given is offered again only when it is repeatable.
    if (f->Changed && !IsListType(*f)) continue;
    std::string long_name = "--" + f->Name;
    if (long_name.starts_with(prefix))
      out.push_back(long_name + "\t" + f->Usage);
    // A shorthand can be deprecated on its own; the long name is then still offered.
    if (!f->Shorthand.empty() && f->ShorthandDeprecated.empty()) {
      std::string short_name = "-" + f->Shorthand;
      if (short_name.starts_with(prefix)) {
        out.push_back(short_name + "\t" + f->Usage);
      }
    }
  }
}

// Joins the names of the set bits in table order, so kCompNoSpace and kCompNoFileComp together
// give "NoSpace, NoFileComp". When no listed bit is set the result is "Default".
std::string DirectiveName(unsigned d) {
  static const std::pair<unsigned, const char*> kNames[] = {
      {kCompError, "Error"},           {kCompNoSpace, "NoSpace"},
      {kCompNoFileComp, "NoFileComp"}, {kCompFilterFileExt, "FilterFileExt"},
      {kCompFilterDirs, "FilterDirs"}, {kCompKeepOrder, "KeepOrder"},
  };
  std::string out;
  for (auto [bit, name] : kNames) {
    if (d & bit) out += (out.empty() ? "" : ", ") + std::string(name);
  }
  return out.empty() ? "Default" : out;
}

Completion NoFileCompletions(Command&, const std::vector<std::string>&,
                             std::string_view) {
  return Completion{{}, kCompNoFileComp};
}

}  // namespace

// Splits off the word being typed, finds the command from the words before it and parses those.
// Then the first case that applies decides: a flag's value, a flag's name, or else subcommands,
// fixed words and the command's own function. A failure on the way returns an empty Completion,
// not an error. Parsing acts on the command's real flags, so their Changed marks reflect the
// request.
Completion Command::Complete(const std::vector<std::string>& request) {
  Command& root = Root();
  std::vector<std::string> words = request;
  // Guarantees a last word, so back() and pop_back() below are valid for an empty request.
  if (words.empty()) words.push_back("");
  std::string to_complete = words.back();
  words.pop_back();

  // The unfinished word is left out of the lookup, as it would often be refused as an unknown
  // command.
  auto found = root.Find(words);
  if (!found) return {};
  Command& cmd = *found->command;
  std::vector<std::string> rest = std::move(found->args);
  // Has to come before parsing and listing, so that --help is both accepted among the earlier
  // words and offered as a candidate.
  cmd.InitDefaultHelpFlag();

  // After "--" the words are plain arguments, so neither flags nor subcommands are proposed.
  bool after_dash = std::find(rest.begin(), rest.end(), "--") != rest.end();
  bool parse = !cmd.DisableFlagParsing;

  // A flag's value being completed: "--flag=va", or the word after a flag
  // that takes a value.
  Flag* value_flag = nullptr;
  if (parse && !after_dash) {
    if (to_complete.starts_with("-") &&
        to_complete.find('=') != std::string::npos) {
      // "--limit=3" splits into the name "--limit" and the value "3". For a shorthand group such
      // as "-abn=3" the last letter, n, is the one that takes the value. The word starts with "-",
      // so the name has at least one character and size() - 1 cannot wrap.
      size_t eq = to_complete.find('=');
      std::string name = to_complete.substr(0, eq);
      value_flag = name.starts_with("--")
                       ? cmd.LookupFlag(name.substr(2))
                       : cmd.LookupShorthand(name.substr(name.size() - 1));
      to_complete = to_complete.substr(eq + 1);
      if (value_flag == nullptr) return {};
    } else if (!rest.empty()) {
      const std::string& prev = rest.back();
      Flag* f = nullptr;
      if (prev.starts_with("--") && prev.size() > 2 &&
          prev.find('=') == std::string::npos) {
        f = cmd.LookupFlag(prev.substr(2));
      } else if (prev.starts_with("-") && !prev.starts_with("--") &&
                 prev.size() > 1 && prev.find('=') == std::string::npos) {
        f = cmd.LookupShorthand(prev.substr(prev.size() - 1));
      }
      // A flag with a NoOptDefVal can stand without a value, so the next word is not taken as its
      // value.
      if (f != nullptr && f->NoOptDefVal.empty()) {
        value_flag = f;
        // The flag has no value yet and parsing it would fail with "flag needs an argument". prev
        // refers to the removed element and must not be used from here on.
        rest.pop_back();
      }
    }
  }

  std::vector<std::string> positional;
  if (parse) {
    if (!cmd.ParseFlags(rest)) return {};
    positional = cmd.parsed_args_;
  } else {
    // Without flag parsing, words that look like flags count as arguments too.
    positional = rest;
  }

  // Checked only after parsing, because the completion function also receives the positional
  // arguments.
  if (value_flag != nullptr) {
    if (!value_flag->Completion) return {};
    return value_flag->Completion(cmd, positional, to_complete);
  }

  Completion out;
  if (parse && !after_dash && to_complete.starts_with("-")) {
    AddFlagNames(cmd.LocalFlags(), to_complete, out.candidates);
    AddFlagNames(cmd.InheritedFlags(), to_complete, out.candidates);
    out.directive = kCompNoFileComp;
    if (out.candidates.size() == 1 && out.candidates[0].ends_with("=")) {
      out.directive |= kCompNoSpace;
    }
    return out;
  }

  // Subcommand names, unless arguments or local flags show that the words
  // are for this command itself.
  bool local_flag_given = false;
  // Only local flags count: after "vn --format json" with a persistent format flag, the
  // subcommands are still offered.
  for (Flag* f : cmd.flags_.InOrder()) local_flag_given |= f->Changed;
  if (positional.empty() && !after_dash && !local_flag_given) {
    std::vector<Command*> subs = cmd.Commands();
    // Commands() returns a separate vector, so sorting it leaves the tree's own order alone.
    std::stable_sort(subs.begin(), subs.end(), [](Command* a, Command* b) {
      return a->Name() < b->Name();
    });
    for (Command* sub : subs) {
      // The help command does not count as available but is still worth offering, hence the
      // exception.
      if (!sub->IsAvailableCommand() && sub != cmd.help_command_) continue;
      if (sub->Name().starts_with(to_complete)) {
        out.candidates.push_back(sub->Name() + "\t" + sub->Short);
      }
      // Set for every listed subcommand, even one that does not match the typed prefix, so a
      // mistyped name does not fall back to file names.
      out.directive = kCompNoFileComp;
    }
  }
  if (!cmd.ValidArgs.empty()) {
    if (positional.empty()) {
      for (const std::string& v : cmd.ValidArgs) {
        if (v.starts_with(to_complete)) out.candidates.push_back(v);
      }
    }
    // Fixed words rule out file names for later arguments as well, and returning here means
    // ValidArgsFunction is not asked when ValidArgs is set.
    out.directive = kCompNoFileComp;
    return out;
  }
  if (cmd.ValidArgsFunction) {
    Completion more = cmd.ValidArgsFunction(cmd, positional, to_complete);
    out.candidates.insert(out.candidates.end(), more.candidates.begin(),
                          more.candidates.end());
    // The function's directive replaces the one chosen for the subcommands, while its candidates
    // are added to theirs.
    out.directive = more.directive;
  }
  return out;
}

// Writes one candidate per line and, last, a colon with the directive as a number, which ends the
// reply. A request without candidates still gets that last line and succeeds.
Status Command::RunCompletionRequest(const std::vector<std::string>& args,
                                     bool descriptions) {
  Completion c = Complete(args);
  std::ostream& out = Out();
  // Taken by value because the text is shortened in place below.
  for (std::string cand : c.candidates) {
    // One line per candidate, whatever a description holds.
    if (size_t nl = cand.find('\n'); nl != std::string::npos) cand.resize(nl);
    if (!descriptions) {
      if (size_t tab = cand.find('\t'); tab != std::string::npos) {
        cand.resize(tab);
      }
    }
    // Cutting at the newline can leave a carriage return behind, and dropping a description can
    // leave trailing spaces.
    while (!cand.empty() && (cand.back() == '\r' || cand.back() == ' ')) {
      cand.pop_back();
    }
    out << cand << "\n";
  }
  out << ":" << c.directive << "\n";
  // Goes to the error stream so that it does not mix with the candidates on the output.
  ErrOut() << "Completion ended with directive: " << DirectiveName(c.directive)
           << "\n";
  return Ok();
}

// Builds the parent command, which has no Run and so prints its help, and one subcommand per
// shell. The program name is put into the help texts only; the scripts are generated from the tree
// when a subcommand runs.
std::unique_ptr<Command> NewCompletionCommand(std::string_view program) {
  const std::string prog(program);
  auto completion =
      std::make_unique<Command>("completion", std::string(kCompletionSummary));
  completion->Long = "Generate the autocompletion script for " + prog +
                     " for the specified shell.\n"
                     "See each sub-command's help for details on how to use "
                     "the generated script.\n";
  completion->Args = NoArgs;
  completion->ValidArgsFunction = NoFileCompletions;

  struct Shell {
    const char* name;
    std::string (*script)(const Command&, bool);
    std::string load;
  };
  const Shell shells[] = {
      {"bash", BashCompletionScript,
       "It needs bash 4.1 or later.\n\n"
       "To load completions in your current shell session:\n\n"
       "\tsource <(" +
           prog +
           " completion bash)\n\n"
           "To load completions for every new session, write the script to "
           "the\n"
           "bash-completion folder once:\n\n"
           "\t" +
           prog +
           " completion bash > ~/.local/share/bash-completion/completions/" +
           prog +
           "\n\n"
           "You will need to start a new shell for this setup to take "
           "effect.\n"},
      {"zsh", ZshCompletionScript,
       "If shell completion is not already enabled in your environment you "
       "will\n"
       "need to enable it. You can execute the following once:\n\n"
       "\techo \"autoload -U compinit; compinit\" >> ~/.zshrc\n\n"
       "To load completions in your current shell session:\n\n"
       "\tsource <(" +
           prog +
           " completion zsh)\n\n"
           "To load completions for every new session, write the script to a "
           "folder\n"
           "of your fpath once, as _" +
           prog +
           ":\n\n"
           "\t" +
           prog + " completion zsh > \"${fpath[1]}/_" + prog +
           "\"\n\n"
           "You will need to start a new shell for this setup to take "
           "effect.\n"},
      {"fish", FishCompletionScript,
       "To load completions in your current shell session:\n\n"
       "\t" +
           prog +
           " completion fish | source\n\n"
           "To load completions for every new session, execute once:\n\n"
           "\t" +
           prog + " completion fish > ~/.config/fish/completions/" + prog +
           ".fish\n\n"
           "You will need to start a new shell for this setup to take "
           "effect.\n"},
      {"powershell", PowerShellCompletionScript,
       "To load completions in your current shell session:\n\n"
       "\t" +
           prog +
           " completion powershell | Out-String | Invoke-Expression\n\n"
           "To load completions for every new session, add the output of the "
           "above\n"
           "command to your powershell profile.\n"},
  };
  for (const Shell& shell : shells) {
    auto sub = std::make_unique<Command>(
        shell.name,
        std::string("Generate the autocompletion script for ") + shell.name);
    sub->Long = "Generate the autocompletion script for the " +
                std::string(shell.name) + " shell.\n\n" + shell.load;
    sub->Args = NoArgs;
    sub->DisableFlagsInUseLine = true;
    sub->ValidArgsFunction = NoFileCompletions;
    sub->Flags().Bool(nullptr, "no-descriptions", false,
                      "disable completion descriptions");
    // Copied because the table ends with this function, while the lambda lives on inside the
    // command.
    auto script = shell.script;
    sub->Run = [script](Command& self, const std::vector<std::string>&) {
      bool descriptions =
          self.LookupFlag("no-descriptions")->Value->String() != "true";
      // The root is looked up at run time, when the command already hangs in its final tree.
      self.Out() << script(self.Root(), descriptions);
      return Ok();
    };
    completion->AddCommand(std::move(sub));
  }
  return completion;
}

void Command::InitDefaultCompletionCmd() {
  if (!HasSubCommands()) return;
  // Looks at children_ directly, since Commands() would build every lazy family just to compare
  // names.
  for (const auto& c : children_) {
    if (c->NameView() == "completion") return;
  }
  AddCommand(NewCompletionCommand(NameView()));
}

}  // namespace vn::command
