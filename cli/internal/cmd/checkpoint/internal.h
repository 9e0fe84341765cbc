// What the files of the checkpoint package share: the Deps fields with their
// fallbacks, the path checks, the output records and the first step of every
// command.
#ifndef VN_CLI_INTERNAL_CMD_CHECKPOINT_INTERNAL_H_
#define VN_CLI_INTERNAL_CMD_CHECKPOINT_INTERNAL_H_

#include <string>
#include <string_view>
#include <utility>

#include "cli/internal/cmd/checkpoint/checkpoint.h"

namespace vn::cmd::checkpoint {

// ---- The Deps fields, each with its fallback ----

Result<ObjectCachePtr> ObjectCacheOf(const Deps& deps);
std::string MountStateDirOf(const Deps& deps, std::string_view id);
std::string MountManifestPathOf(const Deps& deps, std::string_view id,
                                std::string_view commit);
Status WriteManifestOf(const Deps& deps, const std::string& path,
                       const std::vector<lazyfs::BaseEntry>& entries);
Status ForceUnmountOf(const Deps& deps, const std::string& dir);
bool IsMountedOf(const Deps& deps, const std::string& dir);
Context AuthContextOf(const Deps& deps, const Context& ctx,
                      const UserConfig& user);
std::vector<std::chrono::milliseconds> ListingRetryBackoffOf(const Deps& deps);

// ---- Shared checks ----

Status EnsureNotReservedVnPath(std::string_view path);
Result<std::string> CleanConfinedRelPath(std::string_view path);
vn::Error UserErr(std::string code, std::string message, std::string hint = "");

// ---- Output ----

// One checkpoint as structured output.
struct SummaryOutput {
  int64_t number = 0;
  std::string created_at;
  std::string message;
  bool automatic = false;
  std::string base_commit;
  int64_t edits = 0;
  static const clibase::FieldTable<SummaryOutput>& JSONFields();
};
SummaryOutput Summary(const Record& r);
// "1 edit", else "%d edits".
std::string EditCountText(size_t n);
// The commit without "sha256:", at most 12 characters.
std::string ShortCommitLabel(std::string_view commit);

// The lazy workspace around the App's directory and its configuration;
// command is the command's name as users type it.
Result<std::pair<LazyHandle, Config>> RequireLazyWorkspace(
    clibase::App& app, std::string_view command, const Deps& deps);

// ---- Fork preparation ----

struct PreparedFork {
  ManifestPtr manifest;
  mountd::Record record;
};
Result<PreparedFork> PrepareForkMountRecord(clibase::App& app,
                                            const Context& ctx,
                                            const LazyHandle& source,
                                            const std::string& dir,
                                            const Deps& deps,
                                            const Record& checkpoint);
// The source mount's manifest of commit copied into mount id's state folder.
ManifestPtr CopyLocalManifestToWorkspace(const LazyHandle& source,
                                         std::string_view id,
                                         std::string_view commit,
                                         const Deps& deps);
Result<ManifestPtr> LazyListingAtOf(const Context& ctx, Conn conn,
                                    LazyHandle& handle, std::string_view commit,
                                    const Deps& deps, const UserConfig& user);
Result<ManifestPtr> LoadHandleManifest(LazyHandle& handle, const Deps& deps);
Status RunForkMount(const Context& ctx, std::string_view source,
                    const std::string& dir, std::string_view id,
                    const Deps& deps, const clibase::Options& opts);
Result<Config> ReadWorkspaceConfigAt(clibase::App& app, const std::string& dir,
                                     const Deps& deps);
Status CommitWorkspaceBaseAt(const std::string& dir, std::string_view commit,
                             const BaseSnapshotFiles& files, const Deps& deps,
                             const Config& cfg, const State& state);

}  // namespace vn::cmd::checkpoint

#endif  // VN_CLI_INTERNAL_CMD_CHECKPOINT_INTERNAL_H_
