// Bringing a landing of the workspace's own changeset into the workspace: the
// recorded base moves to the landed commit without a sync. When the landing
// is a clean fast-forward of the workspace's base, the new base is the old
// one with the landed patchset's edits applied; otherwise it is the slice's
// listing at the landed commit, and the changes others landed meanwhile are
// written into the files the workspace left untouched.
#ifndef VN_CLI_INTERNAL_CMD_CHANGESET_LANDED_BASE_H_
#define VN_CLI_INTERNAL_CMD_CHANGESET_LANDED_BASE_H_

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cli/clibase/app.h"
#include "cli/internal/cmd/changeset/deps.h"
#include "client/cache/object_cache.h"
#include "client/lazyfs/manifest.h"
#include "core/base/context.h"
#include "core/base/error.h"
#include "proto/core/v1/changeset.pb.h"
#include "rpc/conn.h"

namespace vn::cmd::changeset {

// The workspace's base snapshot with the patchset's edits applied (none
// without a patchset), under the landed commit.
Result<BaseSnapshot> PostSubmitBaseSnapshot(clibase::App& app,
                                            const v1::Patchset* patchset,
                                            std::string_view landed_commit,
                                            const Deps& deps,
                                            const workspace::Config& cfg);

// Whether the landed commit is the patchset applied straight onto the base:
// both commits known and different, a patchset the server did not remake
// while landing, based on that base, and a landed commit whose only parent
// is the base.
bool IsCleanLanding(clibase::App& app, const Context& ctx,
                    std::shared_ptr<rpc::Conn> conn, const Deps& deps,
                    const UserConfig& user, const v1::Patchset* patchset,
                    std::string_view base_commit,
                    std::string_view landed_commit);

// Moves a full checkout's recorded base to the landed commit (see above)
// and commits it with the configuration and state.
Status LandFullCheckout(clibase::App& app, const Context& ctx,
                        std::shared_ptr<rpc::Conn> conn,
                        const v1::Patchset* patchset,
                        std::string_view landed_commit, const Deps& deps,
                        const UserConfig& user, const workspace::Config& cfg,
                        const workspace::State& state);

// ---- Lazy workspaces ----

// A manifest's files and links as a base snapshot (directories left out).
BaseSnapshot ManifestSnapshot(const lazyfs::Manifest& manifest);

// Sizes of known contents by content hash.
using SizesIndex = std::map<std::string, int64_t, std::less<>>;
// A file or link entry for content known to the sizes index or held by the
// object cache; none otherwise.
std::optional<lazyfs::BaseEntry> BuildPatchedBaseEntry(
    std::string_view path, std::string_view content_hash, uint32_t mode,
    SizesIndex* sizes, const cache::ObjectCache* cache);

// The lazy workspace's base manifest with the patchset's edits applied, written
// as the landed commit's manifest file; none when the landing is not a clean
// fast-forward or anything needed is missing (the caller then lists).
std::shared_ptr<lazyfs::Manifest> PatchLazyManifestForCleanSubmit(
    clibase::App& app, const Context& ctx, std::shared_ptr<rpc::Conn> conn,
    LazyWorkspace& lazy, const v1::Patchset* patchset,
    std::string_view landed_commit, const Deps& deps, const UserConfig& user,
    const workspace::Config& cfg);

// Moves a lazy workspace's base to the landed commit (patched, else listed),
// rebasing its local edits and dropping those that are exactly what landed.
Status LandLazyWorkspace(clibase::App& app, const Context& ctx,
                         std::shared_ptr<rpc::Conn> conn, LazyWorkspace& lazy,
                         const v1::Patchset* patchset, const Deps& deps,
                         const UserConfig& user, const workspace::Config& cfg,
                         std::string_view landed_commit,
                         const workspace::State& state);

}  // namespace vn::cmd::changeset

#endif  // VN_CLI_INTERNAL_CMD_CHANGESET_LANDED_BASE_H_
