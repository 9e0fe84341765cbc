// Path filters over lists of changed paths and over unified diff texts.
#include <algorithm>
#include <optional>

#include "cli/internal/cmd/history/history.h"
#include "cli/internal/cmd/history/internal.h"
#include "cli/internal/worktree/edits.h"
#include "core/paths/paths.h"
#include "core/strings/strings.h"

namespace vn::cmd::history {

namespace {

// A path mapped to false counts the same as one that is absent. PathSet compares with std::less<>,
// so the lookup takes the view as it is and builds no string.
bool Selected(const PathSet& keep, std::string_view path) {
  auto it = keep.find(path);
  return it != keep.end() && it->second;
}

// The name as given, then in its account-rooted form.
bool SelectedName(const PathSet& keep, std::string_view name) {
  // A header name that kept its slash, such as "/acct/b", is found here. One without it, "acct/b",
  // is found below as "/acct/b".
  if (Selected(keep, name)) return true;
  std::string_view bare = name;
  if (bare.starts_with('/')) bare.remove_prefix(1);
  return Selected(keep, "/" + std::string(bare));
}

// Splits at runs of blanks and line ends, so no field is ever empty. The fields are views into
// line and hold only as long as its text does.
std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' ||
                               line[i] == '\n' || line[i] == '\r'))
      i++;
    size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t' &&
           line[i] != '\n' && line[i] != '\r')
      i++;
    // Blanks at the end of the line leave start at the end with nothing read; this keeps them from
    // adding an empty field.
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

}  // namespace

namespace internal {

std::vector<std::string> FilterRoots(std::string_view filter, bool in_workspace,
                                     const workspace::Config& cfg) {
  std::string f = strings::Trim(filter);
  std::replace(f.begin(), f.end(), '\\', '/');
  if (f.starts_with("./")) f.erase(0, 2);
  std::string literal;
  for (std::string_view seg : paths::Segments(f)) {
    // Segments after a wildcard are dropped even when they are literal, since the folder they
    // stand in is not fixed.
    if (seg.find_first_of("*?[{") != std::string_view::npos) break;
    literal += "/";
    literal += seg;
  }
  if (literal.empty()) return {};
  std::vector<std::string> out = {paths::Clean(literal)};
  if (in_workspace) {
    for (const auto& inc : cfg.included_paths) {
      // literal begins with "/", so it can be appended to the included path directly.
      out.push_back(paths::Clean(inc + literal));
    }
  }
  return out;
}

Result<std::vector<std::string>> TypedFilterRoots(
    clibase::App& app, std::string_view typed, bool in_workspace,
    const workspace::Config& cfg) {
  // CleanPathFilters gives one filter for each typed path or fails, so front() exists here. A
  // typed workspace root comes back as "**" and so yields no roots.
  VN_TRY(filters, CleanPathFilters(app, {std::string(typed)}));
  return FilterRoots(filters.front(), in_workspace, cfg);
}

// Checks only the filters that selected nothing; selected runs parallel to filters, and a filter
// beyond its end counts as unmatched. The first check that fails ends the run with its error.
Status CheckPathFilters(clibase::App& app,
                        const std::vector<std::string>& filters,
                        const std::vector<bool>& selected,
                        std::string_view where,
                        const worktree::NamesFunc& names) {
  // The root is looked up at the first unmatched filter and kept for the rest, so a run whose
  // filters all matched never asks for it.
  std::optional<std::string> root;
  for (size_t i = 0; i < filters.size(); ++i) {
    if (i < selected.size() && selected[i]) continue;
    if (!root) {
      // Outside a workspace there is no root to read from, and no hint.
      auto found = app.Workspace().WorkspaceRoot();
      root = found ? *found : "";
    }
    VN_CHECK_OK(
        worktree::CheckTypedPath(filters[i], where, app.Cwd(), *root, names));
  }
  return Ok();
}

}  // namespace internal

// Keeps the order and number of the typed paths, so that results can be matched to them by index.
// One path that cannot be read fails the whole list.
Result<std::vector<std::string>> CleanPathFilters(
    clibase::App& app, const std::vector<std::string>& typed) {
  std::vector<std::string> out;
  if (typed.empty()) return out;
  // Outside a workspace (or in a damaged one) nothing is read from the
  // current folder.
  auto root = app.Workspace().WorkspaceRoot();
  const std::string top = root ? *root : "";
  for (const std::string& t : typed) {
    auto read = worktree::CleanTypedPath(t, app.Cwd(), top);
    if (!read) return Fail(read.error());
    // "." is the root itself, and "**" is the glob that covers everything below it.
    out.push_back(read->path == "." ? std::string("**")
                                    : std::move(read->path));
  }
  return out;
}

std::vector<std::string> FilterDiffPaths(bool in_workspace,
                                         const std::vector<std::string>& paths,
                                         const std::vector<std::string>& globs,
                                         const workspace::Config& cfg) {
  if (globs.empty() || paths.empty()) return paths;
  const workspace::Config empty;
  // An empty config takes the included paths out of the matching, so "src" cannot stand for
  // "/acme/web/src" outside a workspace.
  const workspace::Config& scope = in_workspace ? cfg : empty;
  std::vector<std::string> out;
  for (const auto& p : paths) {
    if (worktree::MatchesAnyWorkspaceGlob(p, globs, scope)) out.push_back(p);
  }
  return out;
}

// Copies lines while on is set. A "diff --git " line decides afresh for its section, and a "--- "
// line can only switch copying on.
std::string FilterUnifiedDiffByPaths(std::string_view diff,
                                     const PathSet& keep) {
  if (keep.empty() || strings::Trim(diff).empty()) return "";
  std::string out;
  bool on = false;
  size_t start = 0;
  while (start < diff.size()) {
    size_t nl = diff.find('\n', start);
    // The line end belongs to the line, so kept sections are copied byte for byte, and a last line
    // without one stays without.
    size_t end = nl == std::string_view::npos ? diff.size() : nl + 1;
    std::string_view line = diff.substr(start, end - start);
    start = end;
    if (line.starts_with("diff --git ")) {
      on = false;
      auto f = Fields(line);
      // The fields are "diff", "--git", the old name and the new name. A header with fewer leaves
      // the section off unless its "--- " line selects it.
      if (f.size() >= 4) {
        std::string_view a = f[2], b = f[3];
        // Only the letter goes, not the slash after it: "a/acct/f" becomes "/acct/f", the form the
        // set holds.
        if (a.starts_with('a')) a.remove_prefix(1);
        if (b.starts_with('b')) b.remove_prefix(1);
        // Either side is enough, so a renamed file is kept whether its old or its new path is
        // selected.
        on = SelectedName(keep, a) || SelectedName(keep, b);
      }
    } else if (!on && line.starts_with("--- ")) {
      // Reached only while copying is off, so a removed line in a kept section that happens to
      // read "--- " is copied as content.
      std::string name = strings::Trim(line.substr(4));
      std::string_view n = name;
      if (n.starts_with('a')) n.remove_prefix(1);
      on = SelectedName(keep, n);
    }
    if (on) out += line;
  }
  return out;
}

}  // namespace vn::cmd::history
