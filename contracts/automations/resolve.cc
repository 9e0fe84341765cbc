// The bash automations that a changeset triggers, folder by folder.
#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "contracts/automations/automations.h"
#include "core/glob/glob.h"
#include "core/strings/strings.h"

namespace vn::automations {
namespace {

using vornwellcfg::ReplaceAll;

// Compares whole path segments: "/acct/a" contains "/acct/a" and "/acct/a/x" but not "/acct/ab",
// because the character after the prefix must be a slash. A base of "/" shrinks to empty and so
// contains any path that starts with a slash.
bool Contains(std::string_view base, std::string_view path) {
  while (base.ends_with("/")) base.remove_suffix(1);
  while (path.ends_with("/")) path.remove_suffix(1);
  return path == base || (path.starts_with(base) && path.size() > base.size() &&
                          path[base.size()] == '/');
}

// The prefix test is by bytes, not segments, and a path outside base comes back whole except for
// its leading slashes. Establish containment first if that difference matters.
std::string Relative(std::string_view base, std::string_view path) {
  std::string_view rest = path;
  if (rest.starts_with(base)) rest.remove_prefix(base.size());
  while (rest.starts_with("/")) rest.remove_prefix(1);
  return std::string(rest);
}

// An empty list accepts any target. A short entry such as "main" matches "refs/heads/main" and
// "refs/global/main"; the comparison is exact, with no globs.
bool RefMatches(const std::vector<std::string>& refs, std::string_view target) {
  if (refs.empty()) return true;
  for (const std::string& r : refs) {
    if (r == target || "refs/global/" + r == target ||
        "refs/heads/" + r == target)
      return true;
  }
  return false;
}

}  // namespace

// Lists the folders from the root down to the parent of path. For root "/acct" and path
// "/acct/a/b/f.txt" the result is "/acct", "/acct/a", "/acct/a/b". A path outside the root gives
// an empty list.
std::vector<std::string> FolderSpine(std::string_view account_root,
                                     std::string_view path) {
  std::string p = strings::Trim(path);
  p = paths::Clean(p.starts_with("/") ? p : "/" + p);
  std::string root(account_root);
  if (!Contains(root, p)) return {};
  std::vector<std::string> spine = {root};
  std::string parent = vornwellcfg::ParentPath(p);
  // A file directly in the root, or the root itself, has just the root on its spine.
  if (!Contains(root, parent) || parent.size() <= root.size()) return spine;
  std::string folder = root;
  for (const std::string& seg : strings::Split(Relative(root, parent), '/')) {
    if (seg.empty()) continue;
    folder += "/" + seg;
    spine.push_back(folder);
  }
  return spine;
}

// The folder part is relative to the account: "lint" in "/acct/a/b" becomes "a/b/lint", and in
// "/acct" it stays "lint".
std::string AutomationID(std::string_view account_root, std::string_view folder,
                         std::string_view name) {
  std::string rel = Relative(account_root, folder);
  return rel.empty() ? std::string(name) : rel + "/" + std::string(name);
}

// A matching exclusion ends the search at once, so it beats inclusions wherever it stands in the
// list. With "*.md" and "!draft.md", notes.md matches and draft.md does not.
Result<bool> GlobsMatch(std::string_view account_root, std::string_view folder,
                        const std::vector<std::string>& globs,
                        std::string_view changed_path) {
  bool included = false, any_inclusion = false;
  for (const std::string& glob : globs) {
    std::string_view pattern = glob;
    bool exclude = pattern.starts_with("!");
    // The exclamation mark goes before the slash test, so "!/docs/x" is an exclusion anchored at
    // the account root.
    if (exclude) pattern.remove_prefix(1);
    std::string name;
    if (pattern.starts_with("/")) {
      pattern.remove_prefix(1);
      name = Relative(account_root, changed_path);
    } else {
      name = Relative(folder, changed_path);
    }
    auto m = glob::Match(pattern, name);
    if (!m)
      return Fail(
          m.error().Wrap(fmt::format("paths glob {}", encoding::Quote(glob))));
    if (exclude) {
      if (*m) return false;
    } else {
      any_inclusion = true;
      included = included || *m;
    }
  }
  // A list that is empty or holds only exclusions accepts whatever was not excluded.
  return included || !any_inclusion;
}

Result<Resolution> ResolveChangesetBash(
    const Context& ctx, TreeReader& reader, const std::string& tree_id,
    std::string_view account_in, std::string_view target_ref,
    const std::vector<std::string>& changed_paths) {
  Resolution out;
  if (changed_paths.empty()) return out;
  std::string account(account_in);
  while (account.starts_with("/")) account.erase(0, 1);
  while (account.ends_with("/")) account.pop_back();
  // A blank account would make the root "/" and put the whole tree in scope, so it yields an empty
  // result.
  if (strings::Trim(account).empty()) return out;
  std::string root = "/" + account;

  std::vector<std::string> paths;
  std::set<std::string> folders;
  for (const std::string& raw : changed_paths) {
    std::string p = ReplaceAll(strings::Trim(raw), "\\", "/");
    if (p.starts_with("/")) p.erase(0, 1);
    p = paths::Clean("/" + p);
    paths.push_back(p);
    // The set merges spines that overlap, so two changes in one folder lead to one read of its
    // automations file.
    for (const std::string& f : FolderSpine(root, p)) folders.insert(f);
  }
  for (const std::string& folder : folders) {  // byte order, outermost first
    std::string file = folder + "/.vornwell/automations.yaml";
    auto bytes = reader.ReadFile(ctx, tree_id, file);
    if (!bytes) {
      // A folder without an automations file is normal and is skipped; other read errors abort the
      // whole resolution.
      if (bytes.error().Is(kErrTreeFileNotFound)) continue;
      return Fail(bytes.error().Wrap("read " + file));
    }
    auto parsed = ParsePartial(*bytes);
    if (!parsed) {
      // A file that fails to parse is recorded and the remaining folders are still resolved.
      out.broken.push_back({file, parsed.error().Text()});
      continue;
    }
    for (const AutomationProblem& p : parsed->problems) {
      // The message names the automation by its name; the caller names it
      // by its id.
      const std::string prefix = "automation " + p.name + ": ";
      std::string_view message = p.message;
      if (message.starts_with(prefix)) message.remove_prefix(prefix.size());
      out.broken.push_back(
          {file, std::string(message), AutomationID(root, folder, p.name)});
    }
    bool has_dockerfile =
        bool(reader.ReadFile(ctx, tree_id, folder + "/.vornwell/Dockerfile"));
    for (const auto& [name, automation] : parsed->file.automations) {
      // A copy is needed because the Dockerfile default edits the automation in place and the
      // result is later moved into the matches.
      Automation a = CopyAutomation(automation);
      ApplyFolderDockerfileDefault(&a, has_dockerfile);
      if (a.action.kind != "bash" || a.action.bash == nullptr) continue;
      bool on_change = std::find(a.on.begin(), a.on.end(),
                                 "changeset.created") != a.on.end() ||
                       std::find(a.on.begin(), a.on.end(),
                                 "changeset.updated") != a.on.end();
      if (!on_change || !RefMatches(a.refs, target_ref)) continue;
      bool hit = false;
      for (const std::string& p : paths) {
        // The folder set comes from all changed paths, so paths outside this folder must be
        // skipped: a change in "/acct/b" cannot trigger an automation in "/acct/a".
        if (!Contains(folder, p)) continue;
        auto m = GlobsMatch(root, folder, a.paths, p);
        if (m && *m) {
          hit = true;
          // One hit is enough, and stopping here keeps the automation from being added once per
          // changed path.
          break;
        }
      }
      if (!hit) continue;
      out.matches.push_back(LocalMatch{AutomationID(root, folder, name), name,
                                       folder, std::move(a)});
    }
  }
  // Folder order is not id order: "z" in the root is found before "a/lint" but sorts after it.
  std::sort(
      out.matches.begin(), out.matches.end(),
      [](const LocalMatch& x, const LocalMatch& y) { return x.id < y.id; });
  return out;
}

}  // namespace vn::automations
