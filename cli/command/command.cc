#include "cli/command/command.h"

#include <algorithm>
#include <sstream>
#include <utility>

#include "core/strings/strings.h"

namespace vn::command {

namespace {

class NullBuf : public std::streambuf {
 protected:
  int overflow(int c) override { return c == traits_type::eof() ? 0 : c; }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

// Where output goes when no stream was given.
std::ostream& NullStream() {
  static thread_local NullBuf buf;
  static thread_local std::ostream null(&buf);
  return null;
}

Error ArgsError(const Command& cmd, std::string message) {
  Error e(&kErrArgs, std::move(message));
  auto d = std::make_shared<ParseError>();
  d->command_path = cmd.CommandPath();
  e.With(std::move(d));
  return e;
}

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

bool IsParseError(const Error& e) {
  for (const ErrorKind* k :
       {&kErrUnknownFlag, &kErrUnknownShorthandFlag, &kErrFlagNeedsArgument,
        &kErrInvalidFlagValue, &kErrBadFlagSyntax, &kErrUnknownCommand,
        &kErrArgs}) {
    if (e.Is(*k)) return true;
  }
  return false;
}

Status NoArgs(const Command& cmd, const std::vector<std::string>& args) {
  if (args.empty()) return Ok();
  return Fail(ArgsError(cmd, "unknown command " + Quote(args[0]) + " for " +
                                 Quote(cmd.CommandPath())));
}

Status ArbitraryArgs(const Command&, const std::vector<std::string>&) {
  return Ok();
}

PositionalArgs ExactArgs(int n) {
  return
      [n](const Command& cmd, const std::vector<std::string>& args) -> Status {
        if (int(args.size()) == n) return Ok();
        return Fail(ArgsError(cmd, "accepts " + std::to_string(n) +
                                       " arg(s), received " +
                                       std::to_string(args.size())));
      };
}

PositionalArgs MinimumNArgs(int n) {
  return
      [n](const Command& cmd, const std::vector<std::string>& args) -> Status {
        if (int(args.size()) >= n) return Ok();
        return Fail(ArgsError(cmd, "requires at least " + std::to_string(n) +
                                       " arg(s), only received " +
                                       std::to_string(args.size())));
      };
}

PositionalArgs MaximumNArgs(int n) {
  return
      [n](const Command& cmd, const std::vector<std::string>& args) -> Status {
        if (int(args.size()) <= n) return Ok();
        return Fail(ArgsError(cmd, "accepts at most " + std::to_string(n) +
                                       " arg(s), received " +
                                       std::to_string(args.size())));
      };
}

PositionalArgs RangeArgs(int min, int max) {
  return [min, max](const Command& cmd,
                    const std::vector<std::string>& args) -> Status {
    int n = int(args.size());
    if (n >= min && n <= max) return Ok();
    return Fail(ArgsError(cmd, "accepts between " + std::to_string(min) +
                                   " and " + std::to_string(max) +
                                   " arg(s), received " + std::to_string(n)));
  };
}

size_t LevenshteinDistance(std::string_view a, std::string_view b) {
  std::vector<size_t> prev(b.size() + 1), cur(b.size() + 1);
  for (size_t j = 0; j <= b.size(); j++) prev[j] = j;
  for (size_t i = 1; i <= a.size(); i++) {
    cur[0] = i;
    for (size_t j = 1; j <= b.size(); j++) {
      size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + cost});
    }
    std::swap(prev, cur);
  }
  return prev[b.size()];
}

Command::Command(std::string use, std::string short_help)
    : Use(std::move(use)), Short(std::move(short_help)) {}

Command::~Command() = default;

Command* Command::AddCommand(std::unique_ptr<Command> child) {
  child->parent_ = this;
  max_name_len_ = std::max(max_name_len_, child->NameView().size());
  children_.push_back(std::move(child));
  return children_.back().get();
}

struct Command::LazyFamily {
  std::string group_id;
  FamilyBuilder build;
};

void Command::AddLazyFamily(std::string group_id, std::vector<Listing> listed,
                            FamilyBuilder build) {
  auto family =
      std::make_shared<LazyFamily>(LazyFamily{group_id, std::move(build)});
  for (Listing& l : listed) {
    // What the listing reads of a command: its name, summary, group, whether
    // it is hidden, and that it runs (the placeholder never does: an
    // argument naming it builds the family first).
    const bool hidden = l.summary.empty();
    auto stub =
        std::make_unique<Command>(std::move(l.name), std::move(l.summary));
    stub->GroupID = group_id;
    stub->Hidden = hidden;
    stub->Run = [](Command& cmd, const std::vector<std::string>&) -> Status {
      return Fail("command " + cmd.Name() + " was not built");
    };
    stub->lazy_ = family;
    AddCommand(std::move(stub));
  }
}

void Command::BuildFamily(std::shared_ptr<LazyFamily> family) {
  const auto of_family = [&](const std::unique_ptr<Command>& c) {
    return c->lazy_ == family;
  };
  auto first = std::find_if(children_.begin(), children_.end(), of_family);
  if (first == children_.end()) return;
  // The family's commands take the place of its placeholders, which stand
  // together, so that the order is the one of building every family at once.
  auto at = first - children_.begin();
  std::erase_if(children_, of_family);
  for (std::unique_ptr<Command>& c : family->build()) {
    c->parent_ = this;
    c->GroupID = family->group_id;
    max_name_len_ = std::max(max_name_len_, c->NameView().size());
    children_.insert(children_.begin() + at++, std::move(c));
  }
}

void Command::BuildFamilies() {
  while (true) {
    auto it = std::find_if(children_.begin(), children_.end(),
                           [](const auto& c) { return c->lazy_ != nullptr; });
    if (it == children_.end()) return;
    BuildFamily((*it)->lazy_);
  }
}

Command* Command::Subcommand(std::string_view name) {
  while (true) {
    std::shared_ptr<LazyFamily> named;
    bool unbuilt = false;
    for (const auto& child : children_) {
      unbuilt = unbuilt || child->lazy_ != nullptr;
      if (!child->HasNameOrAlias(name)) continue;
      if (child->lazy_ == nullptr) return child.get();
      named = child->lazy_;
      break;
    }
    if (named) {
      BuildFamily(std::move(named));
    } else if (unbuilt) {
      // An alias, or no command at all: only the whole tree can tell.
      BuildFamilies();
    } else {
      return nullptr;
    }
  }
}

std::vector<Command*> Command::ListedChildren() const {
  std::vector<Command*> out;
  for (const auto& c : children_) out.push_back(c.get());
  return out;
}

std::vector<Command*> Command::Commands() const {
  // Building a family changes what the tree holds, not what it is: the
  // tree is never a constant object.
  const_cast<Command*>(this)->BuildFamilies();
  return ListedChildren();
}

Command& Command::Root() {
  Command* c = this;
  while (c->parent_ != nullptr) c = c->parent_;
  return *c;
}

const Command& Command::Root() const {
  const Command* c = this;
  while (c->parent_ != nullptr) c = c->parent_;
  return *c;
}

void Command::AddGroup(Group group) { groups_.push_back(std::move(group)); }

bool Command::ContainsGroup(std::string_view id) const {
  for (const Group& g : groups_) {
    if (g.ID == id) return true;
  }
  return false;
}

std::string Command::Name() const { return std::string(NameView()); }

std::string_view Command::NameView() const {
  return std::string_view(Use).substr(0, Use.find(' '));
}

bool Command::HasAlias(std::string_view name) const {
  return std::find(Aliases.begin(), Aliases.end(), name) != Aliases.end();
}

bool Command::HasNameOrAlias(std::string_view name) const {
  return NameView() == name || HasAlias(name);
}

std::string Command::CommandPath() const {
  if (parent_ == nullptr) return Name();
  return parent_->CommandPath() + " " + Name();
}

std::string Command::UseLine() const {
  std::string line = parent_ ? parent_->CommandPath() + " " + Use : Use;
  if (DisableFlagsInUseLine) return line;
  bool has_flags = false;
  for (const auto* list : {&flags_, &persistent_flags_}) {
    for (Flag* f : list->InOrder()) {
      has_flags = has_flags || (!f->Hidden && f->Deprecated.empty());
    }
  }
  for (Flag* f : InheritedFlags()) {
    has_flags = has_flags || (!f->Hidden && f->Deprecated.empty());
  }
  if (has_flags && line.find("[flags]") == std::string::npos) {
    line += " [flags]";
  }
  return line;
}

std::string Command::NameAndAliases() const {
  std::string out = Name();
  for (const std::string& a : Aliases) out += ", " + a;
  return out;
}

bool Command::HasAvailableSubCommands() const {
  for (const auto& c : children_) {
    if (c->IsAvailableCommand()) return true;
  }
  return false;
}

bool Command::IsAvailableCommand() const {
  if (!Deprecated.empty() || Hidden) return false;
  if (parent_ != nullptr && parent_->help_command_ == this) return false;
  return Runnable() || HasAvailableSubCommands();
}

bool Command::IsAdditionalHelpTopicCommand() const {
  if (Runnable() || !Deprecated.empty() || Hidden) return false;
  for (const auto& c : children_) {
    if (!c->IsAdditionalHelpTopicCommand()) return false;
  }
  return true;
}

Flag* Command::LookupFlag(std::string_view name) const {
  if (Flag* f = flags_.Lookup(name)) return f;
  for (const Command* c = this; c != nullptr; c = c->parent_) {
    if (Flag* f = c->persistent_flags_.Lookup(name)) return f;
  }
  return nullptr;
}

Flag* Command::LookupShorthand(std::string_view shorthand) const {
  if (Flag* f = flags_.LookupShorthand(shorthand)) return f;
  for (const Command* c = this; c != nullptr; c = c->parent_) {
    if (Flag* f = c->persistent_flags_.LookupShorthand(shorthand)) return f;
  }
  return nullptr;
}

bool Command::Changed(std::string_view name) const {
  Flag* f = LookupFlag(name);
  return f != nullptr && f->Changed;
}

std::vector<Flag*> Command::LocalFlags() const {
  std::vector<Flag*> out = flags_.InOrder();
  for (Flag* f : persistent_flags_.InOrder()) {
    if (flags_.Lookup(f->Name) == nullptr) out.push_back(f);
  }
  std::stable_sort(out.begin(), out.end(), [](const Flag* a, const Flag* b) {
    return a->Name < b->Name;
  });
  return out;
}

std::vector<Flag*> Command::InheritedFlags() const {
  std::vector<Flag*> out;
  const auto seen = [&](std::string_view name) {
    if (flags_.Lookup(name) || persistent_flags_.Lookup(name)) return true;
    for (Flag* f : out) {
      if (f->Name == name) return true;
    }
    return false;
  };
  for (const Command* c = parent_; c != nullptr; c = c->parent_) {
    for (Flag* f : c->persistent_flags_.InOrder()) {
      if (!seen(f->Name)) out.push_back(f);
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const Flag* a, const Flag* b) {
    return a->Name < b->Name;
  });
  return out;
}

void Command::InitDefaultHelpFlag() {
  if (LookupFlag("help") != nullptr) return;
  bool short_free = LookupShorthand("h") == nullptr;
  Flag& f = flags_.Bool(nullptr, "help", false, "help for " + Name());
  if (short_free) f.Shorthand = "h";
}

std::ostream& Command::Out() const {
  if (out_ != nullptr) return *out_;
  if (parent_ != nullptr) return parent_->Out();
  return NullStream();
}

std::ostream& Command::ErrOut() const {
  if (err_ != nullptr) return *err_;
  if (parent_ != nullptr) return parent_->ErrOut();
  return NullStream();
}

std::istream& Command::In() const {
  if (in_ != nullptr) return *in_;
  if (parent_ != nullptr) return parent_->In();
  static thread_local std::istringstream empty;
  return empty;
}

vn::Context Command::Context() const {
  if (ctx_) return *ctx_;
  if (parent_ != nullptr) return parent_->Context();
  return vn::Context::Background();
}

Command* Command::ExecutedCommand() const {
  const Command& root = Root();
  return root.executed_ ? root.executed_ : const_cast<Command*>(&root);
}

std::vector<std::string> Command::SuggestionsFor(std::string_view typed) const {
  std::vector<std::string> out;
  std::string t = strings::ToLower(typed);
  for (const auto& c : children_) {
    if (!c->IsAvailableCommand()) continue;
    std::string name = strings::ToLower(c->Name());
    if (LevenshteinDistance(t, name) <= 2 || name.starts_with(t)) {
      out.push_back(c->Name());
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
