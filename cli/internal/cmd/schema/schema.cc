/*
 * Walks a command tree depth first and turns it into one JSON document. BuildSchema drives this:
 * CommandsFromRoot gives Walk an empty path, Walk pushes and pops commands on that one shared
 * path, and buildCommandEntry reads it to make a record. The path never holds the root, which is
 * why the root travels beside it as an argument. Filtering comes last and looks at the use and
 * alias text of finished records, not at the tree. NewCommand wraps all of it in a command.
 */
#include "cli/internal/cmd/schema/schema.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>

#include "cli/clibase/command_builder.h"
#include "cli/clibase/error.h"
#include "core/encoding/ascii.h"
#include "core/encoding/utf8.h"
#include "core/strings/strings.h"

namespace vn::cmd::schema {
namespace {

// A switch annotation counts only when it is exactly "true"; the text ones
// count when they are not blank.
std::string TextAnnotation(const command::Command& c, std::string_view key) {
  // A missing key and a blank value both come back as an empty string, so callers need one test
  // before they fall back.
  auto it = c.Annotations.find(std::string(key));
  return it == c.Annotations.end() ? "" : strings::Trim(it->second);
}

// Sorting by name keeps the output independent of the order in which commands were added. The
// pointers are borrowed, so the tree must outlive the result.
std::vector<const command::Command*> SortedChildren(const command::Command& c) {
  const std::vector<command::Command*> children = c.Commands();
  std::vector<const command::Command*> out(children.begin(), children.end());
  std::sort(out.begin(), out.end(), [](auto* a, auto* b) {
    return a->Name() < b->Name();
  });
  return out;
}

// Gives "-n" for a shorthand "n", and an empty string when it is absent, longer than one byte or
// deprecated.
std::string VisibleShorthand(const command::Flag& f) {
  return f.Shorthand.size() == 1 && f.ShorthandDeprecated.empty()
             ? "-" + f.Shorthand
             : "";
}

// The path must not be empty, because its last element is the command described. Aliases, args and
// flags are left out when empty, so readers must treat those keys as optional.
Json buildCommandEntry(const command::Command& root, const Path& path) {
  const command::Command& cmd = *path.back();
  Json e = Json::object();
  const std::string use = CommandUse(root, path);
  e["use"] = use;
  std::string summary = TextAnnotation(cmd, clibase::kSchemaSummary);
  e["summary"] = summary.empty() ? strings::Trim(cmd.Short) : summary;
  e["writes_stdout"] = true;
  if (auto aliases = CommandAliases(root, path); !aliases.empty())
    e["aliases"] = aliases;
  if (auto args = ParseCommandArgs(cmd, use); !args.empty()) e["args"] = args;
  if (auto flags = CollectCommandFlags(path); !flags.empty()) e["flags"] = flags;
  // The declared flag decides here, not the number of fields: a command that declares an empty
  // list gets [], one that declares nothing gets no key.
  if (auto [fields, declared] = ResolveMachineOutput(root, path, cmd); declared)
    e["machine_output"] = fields;
  return e;
}

// Appends a parent's record before those of its children, and leaves the path as it found it. The
// starting command gets no record itself.
void Walk(const command::Command& root, const command::Command& at,
          Path& path, std::vector<Json>* out) {
  for (const command::Command* child : SortedChildren(at)) {
    // Skipping before the recursion drops the whole subtree, so a visible child of a hidden
    // command is not listed either.
    if (child->Hidden || clibase::IsSchemaExcludedCommand(&child->Annotations))
      continue;
    path.push_back(child);
    // A collapsed command gets a record even if it is not runnable, and its children are not
    // visited. A group gets no record, but its children are still walked.
    const bool collapsed = clibase::IsSchemaCollapsedCommand(&child->Annotations);
    const bool entry =
        collapsed || (!clibase::IsSchemaGroupCommand(&child->Annotations) &&
                      child->Runnable());
    if (entry) out->push_back(buildCommandEntry(root, path));
    if (!collapsed) Walk(root, *child, path, out);
    path.pop_back();
  }
}

// Splits the arguments into lower-case words, so one argument "FS   ls" equals the two arguments
// "fs" and "ls". One leading "vn" is dropped, which leaves nothing of a lone "vn".
std::vector<std::string> Words(const std::vector<std::string>& args) {
  std::vector<std::string> words;
  for (const std::string& a : args) {
    std::string_view rest = encoding::TrimSpace(a);
    std::string lower = encoding::ToLowerASCII(rest);
    std::string_view s = lower;
    while (!s.empty()) {
      size_t start = s.find_first_not_of(" \t\n\r");
      if (start == std::string_view::npos) break;
      s.remove_prefix(start);
      size_t end = s.find_first_of(" \t\n\r");
      words.emplace_back(s.substr(0, end));
      if (end == std::string_view::npos) break;
      s.remove_prefix(end);
    }
  }
  if (!words.empty() && words.front() == "vn") words.erase(words.begin());
  return words;
}

// Matches whole words only: "vn fs" matches "vn fs ls", but "vn f" does not. Only the text is
// lowered here, so the prefix must already be lower case.
bool MatchesPrefix(std::string_view text, const std::string& prefix) {
  std::string t = encoding::ToLowerASCII(encoding::TrimSpace(text));
  return t == prefix || t.starts_with(prefix + " ");
}

}  // namespace

// A use annotation replaces the whole line, root name included. Otherwise the names of the
// ancestors precede the command's own Use, as in "vn" + " fs" + " ls [remote-path]".
std::string CommandUse(const command::Command& root, const Path& path) {
  const command::Command& cmd = *path.back();
  std::string use = TextAnnotation(cmd, clibase::kSchemaUse);
  if (!use.empty()) return use;
  std::string out = root.Name();
  for (size_t i = 0; i + 1 < path.size(); i++) out += " " + path[i]->Name();
  return out + " " + strings::Trim(cmd.Use);
}

std::vector<std::string> CommandAliases(const command::Command& root,
                                        const Path& path) {
  const command::Command& cmd = *path.back();
  if (clibase::IsSchemaCollapsedCommand(&cmd.Annotations)) return {};
  std::string tail = strings::Trim(cmd.Use);
  const std::string name = cmd.Name();
  // Keeps the space before the arguments, so that the tail can be appended directly to each
  // spelling.
  if (tail.starts_with(name)) tail = tail.substr(name.size());
  std::vector<std::vector<std::string>> lists = {{root.Name()}};
  // Builds every combination of names along the path. The real name comes first at each level, so
  // lists[0] is the canonical spelling and is skipped below: with fs also called file, only "vn
  // file ls" remains.
  for (const command::Command* c : path) {
    std::vector<std::string> names = {c->Name()};
    names.insert(names.end(), c->Aliases.begin(), c->Aliases.end());
    std::vector<std::vector<std::string>> next;
    for (const auto& l : lists) {
      for (const std::string& n : names) {
        next.push_back(l);
        next.back().push_back(n);
      }
    }
    lists = std::move(next);
  }
  std::vector<std::string> out;
  if (lists.size() <= 1) return out;
  for (size_t i = 1; i < lists.size(); i++)
    out.push_back(strings::Join(lists[i], " ") + tail);
  return out;
}

// Lists the ancestors' persistent flags first, then the command's own. The root is not on the
// path, so its persistent flags are reported by GlobalFlags instead.
std::vector<std::string> CollectCommandFlags(const Path& path) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  // The first occurrence keeps its place, so a --slice defined on both parent and child is listed
  // once. Empty shorthands are dropped here too.
  auto add = [&](const std::string& s) {
    if (!s.empty() && seen.insert(s).second) out.push_back(s);
  };
  auto visit = [&](const command::FlagSet& fs) {
    for (const command::Flag* f : fs.Sorted()) {
      if (f->Hidden || f->Name == "help") continue;
      add("--" + f->Name);
      add(VisibleShorthand(*f));
    }
  };
  for (size_t i = 0; i + 1 < path.size(); i++) visit(path[i]->PersistentFlags());
  visit(path.back()->PersistentFlags());
  visit(path.back()->Flags());
  return out;
}

std::vector<Json> CommandsFromRoot(const command::Command& root) {
  std::vector<Json> out;
  Path path;
  Walk(root, root, path, &out);
  return out;
}

std::vector<Json> FilterCommands(const std::vector<Json>& entries,
                                 const std::vector<std::string>& args) {
  const std::vector<std::string> words = Words(args);
  if (words.empty()) return entries;
  // Both sides start from the literal "vn", so a record can match only if its use line or an alias
  // starts with that word.
  const std::string prefix = "vn " + strings::Join(words, " ");
  std::vector<Json> out;
  for (const Json& e : entries) {
    bool keep = MatchesPrefix(e["use"].get<std::string>(), prefix);
    if (!keep && e.contains("aliases")) {
      for (const auto& a : e["aliases"])
        keep = keep || MatchesPrefix(a.get<std::string>(), prefix);
    }
    if (keep) out.push_back(e);
  }
  return out;
}

std::vector<Json> GlobalFlags(const command::Command& root) {
  std::vector<Json> out;
  for (const command::Flag* f : root.PersistentFlags().Sorted()) {
    if (f->Hidden || f->Name == "help") continue;
    Json e = Json::object();
    e["name"] = "--" + f->Name;
    e["description"] = f->Usage;
    if (std::string s = VisibleShorthand(*f); !s.empty()) e["shorthand"] = s;
    // The values are written out here rather than read from the flag, so a new format must be
    // added to this list as well.
    if (f->Name == "format") {
      e["values"] = {"text", "json", "medium"};
      e["default"] = f->DefValue;
    }
    out.push_back(std::move(e));
  }
  return out;
}

Result<Json> BuildSchema(const command::Command& root,
                         const std::vector<HelpTopic>& topics,
                         const std::vector<std::string>& args) {
  std::vector<Json> commands = CommandsFromRoot(root);
  if (!args.empty()) {
    commands = FilterCommands(commands, args);
    // An empty list is an error only when a filter was given; a tree without commands still yields
    // a document.
    if (commands.empty()) {
      return Fail(clibase::UserError(
          "not_found", "no command matching " + strings::Join(args, " "),
          "Run vn schema to inspect all available commands."));
    }
  }
  Json doc = Json::object();
  doc["schema_version"] = "v1";
  doc["global_flags"] = GlobalFlags(root);
  doc["commands"] = commands;
  Json help = Json::array();
  for (const HelpTopic& t : topics)
    help.push_back(Json{{"name", t.Name}, {"summary", t.Summary}});
  doc["help_topics"] = help;
  // Nested lists of key and value pairs become JSON objects. The innermost strings describe each
  // error field in words.
  doc["error_output"] = {
      {"stream", "stderr"},
      {"shape",
       {{"error",
         {{"code", "stable snake_case error code"},
          {"message", "human-readable message"},
          {"hint", "optional next action"},
          {"remediation_command", "optional suggested CLI command to recover"},
          {"remediation_url", "optional web URL to recover"},
          {"retriable", "boolean"}}}}}};
  if (!args.empty()) doc["filter"] = strings::Join(args, " ");
  // Every record of the document is written with its keys sorted.
  return Json::parse(nlohmann::json::parse(doc.dump()).dump());
}

std::unique_ptr<command::Command> NewCommand(std::shared_ptr<clibase::App> app,
                                             const clibase::Options& options,
                                             Deps deps) {
  const clibase::CommandBuilder<Deps> b(std::move(app), options,
                                        std::move(deps));
  auto cmd = b.New(
      "schema [command...]",
      "Print the machine-readable CLI schema (optionally filtered to a command "
      "prefix)");
  cmd->Args = command::ArbitraryArgs;
  cmd->Run = [b](command::Command& c,
                 const std::vector<std::string>& args) -> Status {
    // Owns the rebuilt tree until the document is finished, as root may refer into it. Without a
    // builder, or when it returns null, the running tree is used.
    std::unique_ptr<command::Command> fresh;
    if (b.deps().BuildRoot) fresh = b.deps().BuildRoot();
    const command::Command& root = fresh ? *fresh : c.Root();
    VN_TRY(doc, BuildSchema(root, b.deps().HelpTopics, args));
    return b.app().WriteJSONOutput(b.options(), doc);
  };
  return cmd;
}

}  // namespace vn::cmd::schema
