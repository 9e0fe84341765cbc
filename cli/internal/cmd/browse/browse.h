// `vn browse`: what the user names (a slice, a source path, a path in the
// current workspace, a changeset or a page of the web application) becomes the
// address of that page in the web interface, opened in the user's browser or
// printed with --print. For slice links it checks, when the user is signed in,
// that the slice and the path exist and warns when the slice is private.
#ifndef VN_CLI_INTERNAL_CMD_BROWSE_BROWSE_H_
#define VN_CLI_INTERNAL_CMD_BROWSE_BROWSE_H_

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/clibase/app.h"
#include "cli/clibase/options.h"
#include "cli/command/command.h"
#include "core/base/context.h"
#include "core/base/error.h"

namespace vn::cmd::browse {

// What the runner lends the command.
struct Deps {
  // ctx carrying the configuration's token; empty: the App's.
  std::function<Context(const Context&, const workspace::UserConfig&)>
      AuthContext;

  Context authContext(clibase::App& app, const Context& ctx,
                      const workspace::UserConfig& cfg) const;
};

// What a target names: a page route of the web application (when no slice is
// set), or a slice with an optional account-rooted path inside it.
struct browseTarget {
  std::string route;
  std::string account;
  std::string slice;
  std::string path;
};

// The first route segments that name pages of the web application rather
// than accounts.
inline constexpr std::array<std::string_view, 9> browsePageRoots = {
    "slices", "cs",     "changesets", "conversations", "doc",
    "blogs",  "claims", "login",      "cli-login"};

// The page route of a target: the route itself without an account, else
// "slices/<account>/<slice>" with "?path=" and the escaped path when set.
std::string webRoute(const browseTarget& t);

// The target and the --path value (both trimmed) as a browseTarget; may ask
// the server which slice shows a path or what a changeset handle is.
Result<browseTarget> resolveBrowseTarget(clibase::App& app, const Deps& deps,
                                         const Context& ctx,
                                         std::string_view target,
                                         std::string_view path);

// The notes and warnings about a slice target (none for page routes).
std::vector<std::string> browseNotes(clibase::App& app, const Deps& deps,
                                     const Context& ctx, const browseTarget& t);

// Validates the address and hands it to the system's browser opener.
Status OpenBrowserURL(std::string_view url);

std::unique_ptr<command::Command> NewCommand(std::shared_ptr<clibase::App> app,
                                             const clibase::Options& options,
                                             Deps deps);

}  // namespace vn::cmd::browse

#endif  // VN_CLI_INTERNAL_CMD_BROWSE_BROWSE_H_
