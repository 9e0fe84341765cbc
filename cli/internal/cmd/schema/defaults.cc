// The positional arguments read from use lines, and the declared output of
// commands: their packages' annotations, else the built-in table.
#include <map>
#include <string_view>

#include "cli/clibase/output.h"
#include "cli/internal/cmd/schema/schema.h"
#include "core/encoding/utf8.h"
#include "core/strings/strings.h"

namespace vn::cmd::schema {
namespace {

using Fields = std::vector<std::string>;
using Table = std::map<std::string, Fields, std::less<>>;

// Signing in, agents, upgrades, diagnostics, feedback and groups.
void AddAccountOutputs(Table& t) {
  const Fields feedback = {"id",      "number",   "slice",   "title",
                           "subject_id", "account", "body", "category",
                           "labels",  "context",  "status",  "created_at"};
  // Keys are full command paths with single spaces, as CommandCanonicalPath builds them; a key
  // spelled otherwise is never found. Inserting into a map keeps the entry already there, so a
  // second entry for the same path is dropped without notice.
  t.insert({
      {"vn auth login", {"server_addr", "subject_id"}},
      {"vn auth token", {"token", "server_addr", "subject_id"}},
      {"vn auth logout",
       {"signed_in", "was_signed_in", "server_addr", "config_path"}},
      {"vn auth keys list", {"account", "agent_subject_id", "keys"}},
      {"vn auth keys create", {"account", "agent_subject_id", "key", "secret"}},
      {"vn auth keys revoke", {"key"}},
      {"vn auth use-key", {"server_addr", "subject_id", "account"}},
      {"vn agent create",
       {"agent_subject_id", "account", "key", "secret", "slice", "role"}},
      {"vn upgrade",
       {"current", "latest", "target", "path", "upgraded", "up_to_date"}},
      {"vn doctor", {"ok", "checks"}},
      {"vn feedback", feedback},
      {"vn feedback send", feedback},
      {"vn feedback resolve",
       {"id", "number", "status", "resolution", "resolved_by", "resolved_at"}},
      {"vn group list", {"account", "groups"}},
      {"vn group delete", {"account", "name", "handle", "deleted"}},
  });
}

// The context, configuration, aliases, raw calls and the browser.
void AddConfigurationOutputs(Table& t) {
  const Fields context = {"cwd",           "config_path", "server_addr",
                          "signed_in",     "subject_id",  "auth_reason",
                          "workspace",     "active_slice", "active_slice_source"};
  // Shared, as setting a value reports the same fields as listing the configuration.
  const Fields config = {"config_path", "server_addr", "subject_id",
                         "token_present"};
  // Not each entry is a literal field name: "<key>" stands for the key that was asked for, and the
  // entry for raw calls is a phrase, since the fields depend on the method.
  t.insert({
      {"vn context", context},
      {"vn config list", config},
      {"vn config get", {"<key>"}},
      {"vn config set", config},
      {"vn alias list", {"aliases"}},
      {"vn alias set", {"name", "expansion"}},
      {"vn alias delete", {"name", "deleted"}},
      {"vn rpc list", {"methods"}},
      {"vn rpc call", {"RPC response fields"}},
      {"vn browse", {"url"}},
  });
}

// The history commands.
void AddHistoryOutputs(Table& t) {
  t.insert({
      {"vn log", {"scope", "commits", "next_page_token"}},
      {"vn show",
       {"id", "short_id", "parent_ids", "root_tree_id", "author", "message",
        "created_at", "changed_paths"}},
  });
}

// Workspaces, lazy mounts, checkpoints and the object cache.
void AddMountOutputs(Table& t) {
  const Fields mount_point = {"number", "created_at", "message",
                              "auto",   "base_commit", "edits"};
  // The bare command and its status form share one list, but each needs its own key because the
  // lookup matches whole paths.
  const Fields cache = {"path", "objects", "bytes", "max_bytes", "pinned"};
  t.insert({
      {"vn init",
       {"kind", "root", "workspace", "slice_ref", "slice_id", "base_commit_id",
        "included_paths", "files_under", "client_object_cache", "hydrated",
        "refused_paths"}},
      {"vn mount",
       {"kind", "root", "id", "ref", "workspace", "slice_ref", "slice_id",
        "mount_path", "base_commit", "base_commit_id", "files",
        "included_paths", "files_under", "backend"}},
      {"vn mount list", {"workspaces"}},
      {"vn mount status",
       {"id", "ref", "mount_path", "mounted", "read_only", "base_commit",
        "files", "local_edits", "daemon"}},
      {"vn mount discard", {"id", "discarded"}},
      {"vn checkpoint", mount_point},
      {"vn checkpoint list", {"checkpoints"}},
      {"vn rewind", mount_point},
      {"vn fork", {"number", "base_commit", "edits", "mount_path"}},
      {"vn cache", cache},
      {"vn cache status", cache},
      {"vn cache prune",
       {"objects", "bytes", "max_bytes", "removed", "removed_bytes", "pinned",
        "dry_run"}},
      {"vn restore", {"restored"}},
      {"vn unmount", {"id", "mount_path", "unmounted"}},
      {"vn fetch", {"files", "fetched", "fetched_bytes", "already_cached"}},
      {"vn workspace delete",
       {"path", "kind", "slice", "deleted", "discarded_edits"}},
      {"vn workspace hydrate",
       {"workspace", "base_commit_id", "client_object_cache", "hydrated",
        "refused_paths"}},
  });
}

// A workspace's sync, status, diff and checks.
void AddWorkingCopyOutputs(Table& t) {
  // The same output is listed under two command paths; a change here reaches both.
  const Fields sync = {"workspace",           "previous_base_commit_id",
                       "new_base_commit_id",  "status",
                       "updated_paths",       "local_paths",
                       "merged_paths",        "conflict_paths",
                       "merge_strategy",      "changeset_id",
                       "patchset_id",         "overlap_warnings"};
  t.insert({
      {"vn sync", sync},
      {"vn workspace sync", sync},
      {"vn status",
       {"workspace", "changed_path_count", "changed_paths", "conflict_count",
        "conflict_paths", "changeset_id", "patchset_id", "overlap_warnings"}},
      {"vn diff",
       {"workspace", "base_commit_id", "from_commit_id", "to_commit_id",
        "changed_path_count", "changed_paths", "diff"}},
      {"vn ci",
       {"workspace", "changed_path_count", "changed_paths", "results"}},
  });
}

// Changesets and their stacks.
void AddChangesetOutputs(Table& t) {
  // The base list for moving about in a stack. The four plain moves use it unchanged, and the
  // switch command extends a copy.
  const Fields move = {"changeset_id", "patchset_id", "patchset_number",
                       "dependency_id", "refused_paths"};
  // A switch onto a tree from outside one also says what became of the
  // uncaptured edits it carried along.
  Fields switched = move;
  // Appends to the copy, so the plain moves keep their five fields while the switch ends up with
  // nine.
  for (const char* f :
       {"kept_paths", "merged_paths", "conflict_paths", "backup_dir"})
    switched.push_back(f);
  const Fields tree = {"dependency_id", "status", "active_changeset_id",
                       "root_changeset_id", "changesets"};
  // A tree edit also names the paths its checkout write left out.
  Fields edited = tree;
  // Added to a copy again: the deps command keeps the five fields of the tree, while move and
  // detach declare six.
  edited.push_back("refused_paths");
  const Fields collaborators = {"changeset", "changeset_id", "author",
                                "original_author", "collaborators"};
  t.insert({
      {"vn create",
       {"changeset_id", "patchset_id", "patchset_number", "dependency_id",
        "web_url", "submit", "overlap_warnings"}},
      {"vn modify",
       {"changeset_id", "patchset_id", "patchset_number", "dependency_id",
        "web_url"}},
      {"vn submit", {"dependency_id", "status", "results"}},
      {"vn deps", tree},
      {"vn update-dependents",
       {"dependency_id", "status", "updated_changesets", "refused_paths"}},
      {"vn switch", switched},
      {"vn up", move},
      {"vn down", move},
      {"vn top", move},
      {"vn bottom", move},
      {"vn move", edited},
      {"vn insert",
       {"changeset_id", "patchset_id", "patchset_number", "dependency_id",
        "web_url", "refused_paths"}},
      {"vn detach", edited},
      {"vn cs edit", {"changeset", "title", "description"}},
      {"vn cs collaborators", collaborators},
      {"vn cs collaborators list", collaborators},
      {"vn cs collaborators add", {"changeset", "changeset_id", "collaborators"}},
      {"vn cs collaborators rm", {"changeset", "changeset_id", "collaborators"}},
      {"vn cs handoff", {"changeset", "changeset_id", "author", "original_author"}},
      {"vn cs list", {"changesets"}},
      {"vn cs show", {"changeset"}},
      {"vn cs status", {"changeset", "checks"}},
  });
}

// Slices and their intents.
void AddSliceOutputs(Table& t) {
  const Fields archived = {"id", "ref", "archived"};
  t.insert({
      {"vn slice list", {"account", "slices", "shared"}},
      {"vn slice paths", {"ref", "included_paths"}},
      {"vn slice history", {"ref", "slice_id", "versions"}},
      {"vn slice delete", {"slice_id", "ref", "history_kept"}},
      {"vn slice rename", {"id", "ref", "former_names", "previous_ref"}},
      {"vn slice archive", archived},
      {"vn slice unarchive", archived},
      {"vn intent list", {"slice", "intents"}},
      {"vn intent clear", {"slice", "deleted_ids", "deleted"}},
  });
}

// The quick file commands and imports.
void AddFileOutputs(Table& t) {
  const Fields fs_change = {"operation", "slice", "commit_id",
                            "new_ref_commit_id", "changed_paths"};
  // Differs from the list above by up_to_date, which mkdir and write declare and touch, mv and rm
  // do not.
  const Fields fs_write = {"operation", "slice",     "up_to_date", "commit_id",
                           "new_ref_commit_id", "changed_paths"};
  t.insert({
      {"vn fs ls", {"path", "slice", "commit_id", "entries"}},
      {"vn fs cat",
       {"path", "slice", "commit_id", "content_hash", "data_base64"}},
      {"vn fs mkdir", fs_write},
      {"vn fs write", fs_write},
      {"vn fs touch", fs_change},
      {"vn fs upload",
       {"operation", "slice", "changeset", "changeset_id", "changeset_url",
        "submitted", "up_to_date", "commit_id", "new_ref_commit_id",
        "changed_paths", "skipped_paths", "dry_run", "added_paths",
        "modified_paths", "deleted_paths"}},
      {"vn fs mv", fs_change},
      {"vn fs rm", fs_change},
      {"vn import",
       {"source", "mount_path", "mode", "target_ref", "final_commit_id",
        "commits"}},
  });
}

// The declared output fields of the commands whose packages do not declare
// them, by command path.
const Table& machineOutputDefaults() {
  // Built on the first call; the language makes this initialisation safe when several threads
  // arrive at once. The table is never deleted, so references to it stay valid even while other
  // static objects are destroyed at exit.
  static const Table* table = [] {
    auto* t = new Table;
    // The order of these calls matters only if two groups name the same command path, in which
    // case the earlier group's fields stay.
    AddAccountOutputs(*t);
    AddConfigurationOutputs(*t);
    AddHistoryOutputs(*t);
    AddMountOutputs(*t);
    AddWorkingCopyOutputs(*t);
    AddChangesetOutputs(*t);
    AddSliceOutputs(*t);
    AddFileOutputs(*t);
    return t;
  }();
  return *table;
}

// The flag a use-line token names on the command or an ancestor.
const command::Flag* lookupSchemaFlag(const command::Command& cmd,
                                      std::string_view token) {
  while (token.starts_with('-')) token.remove_prefix(1);
  // Cuts off a value written into the token, so --label=x is looked up as label. Without an equals
  // sign the whole token stays.
  token = token.substr(0, token.find('='));
  // Starts at the command itself and climbs, so the nearest definition wins when an ancestor has a
  // flag of the same name. At each level the full name is tried before the one-letter form. The
  // dashes are gone by now, so a single letter is tried both ways whether it had one dash or two.
  for (const command::Command* c = &cmd; c != nullptr; c = c->Parent()) {
    if (auto* f = c->Flags().Lookup(token)) return f;
    if (auto* f = c->PersistentFlags().Lookup(token)) return f;
    if (token.size() == 1) {
      if (auto* f = c->Flags().LookupShorthand(token)) return f;
      if (auto* f = c->PersistentFlags().LookupShorthand(token)) return f;
    }
  }
  return nullptr;
}

bool Wrapped(std::string_view s, char open, char close) {
  // The size test comes first because reading the front of an empty string is undefined. Just the
  // first and last characters are compared; whether they belong to the same pair is not checked.
  return s.size() >= 2 && s.front() == open && s.back() == close;
}

}  // namespace

std::string CommandCanonicalPath(const command::Command& root,
                                 const Path& path) {
  // The path holds the commands below the root and not the root itself: a root named vn with the
  // path cs, list gives "vn cs list", the form of the table's keys.
  std::string out = root.Name();
  for (const command::Command* c : path) out += " " + c->Name();
  return out;
}

std::pair<std::vector<std::string>, bool> ResolveMachineOutput(
    const command::Command& root, const Path& path,
    const command::Command& cmd) {
  // A command's own annotation goes before the table, so a table entry for such a command has no
  // effect. The flag in the result separates a command that declares an empty list from one that
  // declares nothing.
  if (auto declared = clibase::SchemaOutputFields(&cmd.Annotations))
    return {*declared, true};
  const auto& table = machineOutputDefaults();
  auto it = table.find(CommandCanonicalPath(root, path));
  if (it != table.end()) return {it->second, true};
  return {{}, false};
}

// Splits at blanks that lie outside all brackets, so a group with spaces stays one token: "FILE (a
// | b) <x y>" gives FILE, "(a | b)" and "<x y>". The brackets remain in the tokens for
// ParseCommandArgs to remove.
std::vector<std::string> tokenizeUsageTail(const std::string& tail) {
  std::vector<std::string> out;
  std::string cur;
  int paren = 0, angle = 0, bracket = 0;
  // Drops empty pieces, so a run of several blanks yields no empty tokens.
  auto flush = [&] {
    std::string t = strings::Trim(cur);
    if (!t.empty()) out.push_back(std::move(t));
    cur.clear();
  };
  for (char c : tail) {
    switch (c) {
      case '(': paren++; cur += c; break;
      case '<': angle++; cur += c; break;
      case '[': bracket++; cur += c; break;
      // The depth never falls below zero. After a stray closing bracket a negative depth would let
      // the next opening one count as zero, and the text inside it would be split.
      case ')': if (paren > 0) paren--; cur += c; break;
      case '>': if (angle > 0) angle--; cur += c; break;
      case ']': if (bracket > 0) bracket--; cur += c; break;
      case ' ':
      case '\t':
        if (paren > 0 || angle > 0 || bracket > 0) {
          cur += c;
        } else {
          flush();
        }
        break;
      default: cur += c;
    }
  }
  // The last token has no blank after it and is added here. If a bracket was never closed, the
  // rest of the text comes out as one token.
  flush();
  return out;
}

std::vector<std::string> ParseCommandArgs(const command::Command& cmd,
                                          const std::string& use_line) {
  std::string tail;
  // A collapsed command takes its arguments from the use line passed in; any other command takes
  // them from its own Use text, and the parameter is then ignored.
  if (clibase::IsSchemaCollapsedCommand(&cmd.Annotations)) {
    std::vector<std::string> words;
    for (std::string_view rest = use_line;;) {
      rest = encoding::TrimSpace(rest);
      if (rest.empty()) break;
      size_t end = rest.find_first_of(" \t");
      words.emplace_back(rest.substr(0, end));
      // Has to leave the loop here, since the last word has no blank after it and removing a
      // prefix of npos would be undefined.
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end);
    }
    if (words.size() >= 2) {
      // The first two words are dropped as the command's path: "vn ci [PATH]" leaves "[PATH]".
      // They are joined again with one space, so a line with other spacing does not match and is
      // kept whole. A line of fewer than two words leaves the tail empty and gives no arguments.
      const std::string head = words[0] + " " + words[1];
      tail = use_line.starts_with(head)
                 ? strings::Trim(use_line.substr(head.size()))
                 : strings::Trim(use_line);
    }
  } else {
    tail = strings::Trim(cmd.Use);
    const std::string name = cmd.Name();
    // The Use text begins with the command's own name: "uninstall [NAME]" leaves "[NAME]".
    if (tail.starts_with(name)) tail = strings::Trim(tail.substr(name.size()));
  }
  std::vector<std::string> names;
  if (tail.empty()) return names;
  const std::vector<std::string> tokens = tokenizeUsageTail(tail);
  for (size_t i = 0; i < tokens.size(); i++) {
    std::string_view t = tokens[i];
    // A bar between two arguments is skipped and both are collected, so "A | B" gives A and B.
    // Inside a group the bar is part of the token, and "(A | B)" gives the single name "A | B".
    if (t == "|" || t == "--") continue;
    if (t.starts_with('-')) {
      const command::Flag* f = lookupSchemaFlag(cmd, t);
      // A flag that cannot be found, or has no value object, is taken to expect a value, so its
      // placeholder is not mistaken for an argument. A boolean flag, or one written with an equals
      // sign, takes nothing from the next token.
      const bool takes_value = (f == nullptr || f->Value == nullptr ||
                                f->Value->Type() != "bool") &&
                               t.find('=') == std::string_view::npos;
      if (takes_value && i + 1 < tokens.size()) {
        // The next token is skipped as the flag's value unless it looks like a flag, a group or a
        // bar. In "--name NAME FILE" this passes over NAME and leaves FILE; after a boolean flag,
        // FILE would be collected directly.
        std::string_view next = tokens[i + 1];
        if (!next.starts_with('-') && !next.starts_with('[') &&
            !next.starts_with('(') && next != "|")
          i++;
      }
      continue;
    }
    std::string s(t);
    // Loops because groups can be nested: "[(FILE)]" becomes "(FILE)" and then FILE.
    while (Wrapped(s, '[', ']') || Wrapped(s, '(', ')'))
      s = strings::Trim(std::string_view(s).substr(1, s.size() - 2));
    // Has to be tested before the single dash. "[-- ARGS...]" holds arguments and ends up as ARGS,
    // while an optional flag such as "[--name NAME]" is left out with its value.
    if (s.starts_with("-- ")) {
      s = strings::Trim(std::string_view(s).substr(3));
    } else if (s.starts_with('-')) {
      continue;
    }
    if (s.ends_with("...")) s.resize(s.size() - 3);
    if (Wrapped(s, '<', '>'))
      s = strings::Trim(std::string_view(s).substr(1, s.size() - 2));
    if (s.ends_with("...")) s.resize(s.size() - 3);
    s = strings::Trim(s);
    // A name that occurs again is listed once, at its first position, so the result keeps the
    // order of the usage text.
    if (!s.empty() && std::find(names.begin(), names.end(), s) == names.end())
      names.push_back(std::move(s));
  }
  return names;
}

}  // namespace vn::cmd::schema
