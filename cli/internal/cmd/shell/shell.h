// `vn shell`: the interactive remote file shell on one slice and one commit.
// It is attached to the slice named with --slice, else to the slice of the
// workspace it runs in, else to the user's home slice; --commit makes it
// read-only at that commit. The terminal gets the line editor and the pinned
// header only when both ends are terminals.
#ifndef VN_CLI_INTERNAL_CMD_SHELL_SHELL_H_
#define VN_CLI_INTERNAL_CMD_SHELL_SHELL_H_

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/clibase/app.h"
#include "cli/clibase/options.h"
#include "cli/command/command.h"
#include "cli/internal/remoteshell/remoteshell.h"
#include "proto/core/v1/slice.pb.h"

namespace vn::cmd::shell {

namespace v1 = ::vornwell::core::v1;

// What the runner lends the command.
struct Deps {
  // The signed-in user's home slice ("no_home_slice" when there is none).
  std::function<Result<v1::Slice>(clibase::Session&)> PersonalHomeSlice;
  // The changing side of the shell for a slice.
  std::function<std::shared_ptr<remoteshell::Mutator>(clibase::Session&,
                                                      const v1::Slice&)>
      NewMutator;
};

// What the shell is attached to.
struct Scope {
  std::string root = "/";
  std::string scope = "/";
  bool scoped = false;
  std::map<std::string, v1::TreeEntry> synthetic_dirs;
  std::optional<v1::Slice> slice;
};

Result<Scope> shellScope(clibase::App& app, const Deps& deps,
                         clibase::Session& session, std::string_view slice);
Result<std::vector<std::string>> shellProjectionRoots(std::string_view slice,
                                                      const Scope& scope);
// The path cleaned as a global path; "/" is refused.
Result<std::string> canonicalIncludedRoot(std::string_view path);
bool stickyHeaderEnabled(clibase::App& app, const clibase::Options& opts);
bool lineEditorEnabled(clibase::App& app, const clibase::Options& opts);

std::unique_ptr<command::Command> NewCommand(std::shared_ptr<clibase::App> app,
                                             const clibase::Options& options,
                                             Deps deps);

}  // namespace vn::cmd::shell

#endif  // VN_CLI_INTERNAL_CMD_SHELL_SHELL_H_
