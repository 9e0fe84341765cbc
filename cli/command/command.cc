/*
 * Holds a tree of commands in which each node owns its children and points back to its parent.
 * Settings a node lacks (streams, context, persistent flags) are found by walking up that chain,
 * while the help width and the executed command are read at the root. Some children may be
 * placeholders that stand for a family of commands; looking up a name or asking for the full list
 * swaps them for the real ones. The argument checks return errors that carry the command's path,
 * so that a caller can tell a usage mistake from a failure of the command itself.
 */
#include "cli/command/command.h"

#include <algorithm>
#include <sstream>
#include <utility>

#include "core/strings/strings.h"

namespace vn::command {

namespace {

// Both overrides report success, so a stream on this buffer never goes bad: overflow must not
// return eof, which is why an eof argument is answered with 0, and xsputn claims all n characters.
class NullBuf : public std::streambuf {
 protected:
  int overflow(int c) override { return c == traits_type::eof() ? 0 : c; }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

// Where output goes when no stream was given.
std::ostream& NullStream() {
  // One pair per thread, so threads writing to nowhere share no stream state. The buffer is
  // declared first because the stream points to it and must be destroyed before it.
  static thread_local NullBuf buf;
  static thread_local std::ostream null(&buf);
  return null;
}

// The kind kErrArgs is what IsParseError matches; the attached ParseError carries the path of the
// command that refused its arguments.
Error ArgsError(const Command& cmd, std::string message) {
  Error e(&kErrArgs, std::move(message));
  auto d = std::make_shared<ParseError>();
  d->command_path = cmd.CommandPath();
  e.With(std::move(d));
  return e;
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

// Only the first argument is named in the message, however many were given.
Status NoArgs(const Command& cmd, const std::vector<std::string>& args) {
  if (args.empty()) return Ok();
  return Fail(ArgsError(cmd, "unknown command " + Quote(args[0]) + " for " +
                                 Quote(cmd.CommandPath())));
}

Status ArbitraryArgs(const Command&, const std::vector<std::string>&) {
  return Ok();
}

// The count is captured by value, so the returned check stays usable after this call has ended.
// The other makers of checks below do the same.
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

// Both ends are included: RangeArgs(1, 3) takes one to three arguments and refuses none or four.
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


Command::Command(std::string use, std::string short_help)
    : Use(std::move(use)), Short(std::move(short_help)) {}

Command::~Command() = default;

// The returned pointer stays good as children_ grows, since the vector moves the owning pointers
// and not the commands. For a placeholder it lasts only until BuildFamily erases it.
Command* Command::AddCommand(std::unique_ptr<Command> child) {
  child->parent_ = this;
  max_name_len_ = std::max(max_name_len_, child->NameView().size());
  children_.push_back(std::move(child));
  return children_.back().get();
}

// Shared by all placeholders of one family; the identity of this object is what marks them as
// belonging together.
struct Command::LazyFamily {
  std::string group_id;
  FamilyBuilder build;
};

// The group is copied into the family and into each placeholder, because the family's commands get
// it again when built. With an empty listing no placeholder is added, so nothing would ever call
// the builder.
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

// The family is taken by value: erasing the placeholders drops their references to it, and its
// builder and group are still needed afterwards.
void Command::BuildFamily(std::shared_ptr<LazyFamily> family) {
  const auto of_family = [&](const std::unique_ptr<Command>& c) {
    return c->lazy_ == family;
  };
  auto first = std::find_if(children_.begin(), children_.end(), of_family);
  // No placeholder left means the family was already built, so a repeated call changes nothing.
  if (first == children_.end()) return;
  // The family's commands take the place of its placeholders, which stand
  // together, so that the order is the one of building every family at once.
  auto at = first - children_.begin();
  std::erase_if(children_, of_family);
  // Inserted by index, since erasing and inserting invalidate iterators. With children A, p1, p2,
  // B, at is 1; erasing leaves A, B, and new commands X and Y go in at 1 and 2, giving A, X, Y, B.
  // AddCommand would append them after B, so its bookkeeping is repeated here.
  for (std::unique_ptr<Command>& c : family->build()) {
    c->parent_ = this;
    c->GroupID = family->group_id;
    max_name_len_ = std::max(max_name_len_, c->NameView().size());
    children_.insert(children_.begin() + at++, std::move(c));
  }
}

void Command::BuildFamilies() {
  // The search starts afresh each time because BuildFamily changes children_. Each round removes
  // every placeholder of one family.
  while (true) {
    auto it = std::find_if(children_.begin(), children_.end(),
                           [](const auto& c) { return c->lazy_ != nullptr; });
    if (it == children_.end()) return;
    BuildFamily((*it)->lazy_);
  }
}

// Searches again after each build, until a real child matches or no placeholder is left. A
// placeholder's name costs one family; a name nothing lists costs all of them before nullptr is
// returned.
Command* Command::Subcommand(std::string_view name) {
  while (true) {
    std::shared_ptr<LazyFamily> named;
    bool unbuilt = false;
    for (const auto& child : children_) {
      unbuilt = unbuilt || child->lazy_ != nullptr;
      if (!child->HasNameOrAlias(name)) continue;
      if (child->lazy_ == nullptr) return child.get();
      // The reference is copied out and the loop left before building, which would invalidate the
      // iteration and destroy this child.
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

// Builds nothing, so placeholders are included; pointers to them dangle once their family is
// built.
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

size_t Command::HelpWidth() const { return Root().help_width_; }

void Command::AddGroup(Group group) { groups_.push_back(std::move(group)); }

bool Command::ContainsGroup(std::string_view id) const {
  for (const Group& g : groups_) {
    if (g.ID == id) return true;
  }
  return false;
}

std::string Command::Name() const { return std::string(NameView()); }

// The first word of Use: "show [path]" gives "show". Without a space, find returns npos and substr
// keeps the whole string. The view points into Use and is valid only while Use is unchanged.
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

// Hidden and deprecated flags don't count towards the "[flags]" suffix, and a Use that already
// contains it doesn't get a second one.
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

// Recurses with IsAvailableCommand, so a command that does not run itself is available when some
// descendant is. Looks at children_ as it stands, without building families.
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

// A command with no children passes this loop and counts as a topic; a single child that is not
// one makes the answer false.
bool Command::IsAdditionalHelpTopicCommand() const {
  if (Runnable() || !Deprecated.empty() || Hidden) return false;
  for (const auto& c : children_) {
    if (!c->IsAdditionalHelpTopicCommand()) return false;
  }
  return true;
}

// The command's own flags win, then persistent ones from this command upwards, so the nearest
// definition shadows those above it.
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

// A name that matches no flag counts as unchanged.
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
  // Keeps a flag out if this command defines the name itself or a nearer ancestor already supplied
  // it, matching the precedence of LookupFlag.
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
  // Also true when an ancestor has a persistent "help" flag, and on a second call, so the flag is
  // added at most once.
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
  // An empty stream, so a command given no input reads end of file at once.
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
  // Until the root has recorded an executed command, the root itself is returned, never null.
  return root.executed_ ? root.executed_ : const_cast<Command*>(&root);
}


}  // namespace vn::command
