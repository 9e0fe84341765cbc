// What the files of the slice package share: the run steps of each
// subcommand and the constructors of the subtrees one file offers the tree.
#ifndef VN_CLI_INTERNAL_CMD_SLICE_INTERNAL_H_
#define VN_CLI_INTERNAL_CMD_SLICE_INTERNAL_H_

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/clibase/app.h"
#include "cli/clibase/args.h"
#include "cli/clibase/command_builder.h"
#include "cli/clibase/options.h"
#include "cli/command/command.h"
#include "cli/internal/cmd/slice/slice.h"

namespace vn::cmd::slice {

using Builder = clibase::CommandBuilder<Deps>;
using CommandPtr = std::unique_ptr<command::Command>;

// "account/slice" and "account:slice" of a reference.
std::string SlashRef(const v1::SliceRef& r);
std::string ColonRef(const v1::SliceRef& r);

// ---- create, update, delete, set-runner ----
struct CreateFlags {
  std::vector<std::string> include;
  bool mkdir = false;
  std::string visibility;
  int required_approvals = 0;
  int required_human_approvals = 0;
  std::string approvers;
  std::string description;
};
Status RunCreate(clibase::App& app, const Deps& deps, const Context& ctx,
                 std::string_view slice, const clibase::Options& opts,
                 const CreateFlags& f);

// Each field holds a value only when its flag was on the command line.
struct UpdateFlags {
  std::optional<std::vector<std::string>> include;
  std::optional<std::string> visibility;
  std::optional<int> required_approvals;
  std::optional<int> required_human_approvals;
  std::optional<std::string> approvers;
  std::optional<std::string> description;
  std::optional<bool> merge_on_submit;
};
Status RunUpdate(clibase::App& app, const Context& ctx, std::string_view slice,
                 const clibase::Options& opts, const UpdateFlags& f);
Status RunDelete(clibase::App& app, const Context& ctx, std::string_view slice,
                 bool yes, const clibase::Options& opts);
Status RunSetCIDaemon(clibase::App& app, const Context& ctx,
                      std::string_view slice, std::string_view daemon, bool add,
                      const clibase::Options& opts, bool remove);

// ---- list, info, paths, history ----
Status RunList(clibase::App& app, const Context& ctx, std::string_view account,
               bool shared, bool archived, const clibase::Options& opts);
Status RunInfo(clibase::App& app, const Context& ctx, std::string_view slice,
               const clibase::Options& opts);
Status RunPaths(clibase::App& app, const Context& ctx, std::string_view slice,
                const clibase::Options& opts);
Status RunHistory(clibase::App& app, const Context& ctx, std::string_view slice,
                  int page_size, const clibase::Options& opts);

// ---- the subtrees built in files of their own ----
std::vector<CommandPtr> NewMemberCommands(const Builder& b);
std::vector<CommandPtr> NewLifecycleCommands(const Builder& b);
CommandPtr NewMirrorCommand(const Builder& b);

}  // namespace vn::cmd::slice

#endif  // VN_CLI_INTERNAL_CMD_SLICE_INTERNAL_H_
