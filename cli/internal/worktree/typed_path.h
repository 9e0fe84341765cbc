// Paths typed on a command line that name nothing. Commands read a typed path
// from the workspace root (InputToGlobalPath), while a user standing in a
// subfolder often types it from there. A path that names nothing is an error
// (path_not_found), never an empty answer, and when the same text read from
// the current folder names something the hint gives that reading.
#ifndef VN_CLI_INTERNAL_WORKTREE_TYPED_PATH_H_
#define VN_CLI_INTERNAL_WORKTREE_TYPED_PATH_H_

#include <functional>
#include <string>
#include <string_view>

#include "core/base/context.h"
#include "core/base/error.h"

namespace vornwell::core::v1 {
class RepositoryServiceClient;
}  // namespace vornwell::core::v1

namespace vn::clibase {
class App;
class Session;
}  // namespace vn::clibase

namespace vn::worktree {

// A path as typed, read the one way every command reads it.
struct TypedPath {
  // Cleaned: trimmed, backslashes as "/", no empty, "." or inner ".."
  // segment and no trailing "/" ("acme//web/." is "acme/web", "docs/../x" is
  // "x"). Account-rooted ("/acme/web/docs/x") when typed so or read from the
  // current folder; "." for the workspace root itself; otherwise relative,
  // for the command to read from the workspace root or the slice's folder.
  std::string path;
  // The text starts at "." or ".." (".", "./x", "../x") or is empty: it is
  // read from the current folder, as git reads it.
  bool from_here = false;
};

// Reads a typed path in the current folder cwd of the workspace at root
// (empty outside one: then nothing is read from the current folder, and "."
// stays "."). A .vn segment is refused (reserved_path), as is a path that
// leaves the workspace (outside_slice).
Result<TypedPath> CleanTypedPath(std::string_view typed, std::string_view cwd,
                                 std::string_view root);

// The typed text read from the current folder: cwd joined with it, relative
// to the workspace root ("acme/web/inc/linux/types.h"). Empty when the text is
// account-rooted, when cwd is the root itself or outside it, or when the
// result leaves the root or enters .vn.
std::string FromCurrentFolder(std::string_view typed, std::string_view cwd,
                              std::string_view root);

// path_not_found: "path not found <where>: <typed>", with the hint.
vn::Error PathNotFoundError(std::string_view typed, std::string_view where,
                            std::string hint);
// The hint of a path read from the workspace root: the reading of the text
// from the current folder when that names something (from_here not empty),
// else the rule itself.
std::string ReadFromRootHint(std::string_view from_here = "");

// Whether the text names something, answered by the command for a text in
// any form it accepts.
using NamesFunc = std::function<Result<bool>(std::string_view text)>;

// Ok when names(typed) holds; else PathNotFoundError, with the reading from
// the current folder (FromCurrentFolder of cwd and root) in the hint when
// names holds for it. A failure of names is returned.
Status CheckTypedPath(std::string_view typed, std::string_view where,
                      std::string_view cwd, std::string_view root,
                      const NamesFunc& names);

// Whether the account-rooted path is a file, link or folder at the commit
// (the head of the main line for an empty commit id). Not found and not
// readable both answer false; other failures are returned.
Result<bool> PathExistsAtCommit(
    const Context& ctx,
    const ::vornwell::core::v1::RepositoryServiceClient& repo,
    std::string_view commit_id, std::string_view path);

// A note for a relative path typed in a subfolder and read from the
// workspace root as taken (workspace-relative), when the same text read from
// the current folder names another path (names holds for both): which path
// was taken, and how to type the other. Empty when there is nothing to say.
Result<std::string> OtherReadingNote(std::string_view typed,
                                     std::string_view taken,
                                     std::string_view cwd,
                                     std::string_view root,
                                     const NamesFunc& names);

// OtherReadingNote for a history command's path as it took it (global, an
// account-rooted path), the other reading looked up in the checkout of the
// App's workspace; printed on the App's standard error.
void NoteOtherReading(clibase::App& app, std::string_view typed,
                      std::string_view global);

// CheckTypedPath for a history command's path (read by
// App.ResolveCommitLogPath) against the head of the main line, in the App's
// current folder and workspace.
Status CheckTypedPathAtHead(clibase::App& app, clibase::Session& s,
                            std::string_view typed);

}  // namespace vn::worktree

#endif  // VN_CLI_INTERNAL_WORKTREE_TYPED_PATH_H_
