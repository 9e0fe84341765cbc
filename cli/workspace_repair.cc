#include "cli/workspace_repair.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "cli/dial.h"
#include "cli/internal/workspace/base_snapshot_write.h"
#include "cli/internal/workspace/cow.h"
#include "cli/internal/workspace/journal.h"
#include "cli/internal/worktree/remote.h"
#include "cli/invocation.h"
#include "cli/mountd/records.h"
#include "core/encoding/utf8.h"
#include "platform/fs.h"
#include "proto/core/v1/repository.vnrpc.h"

namespace vn::cli {

namespace {

// The journals of a command cut short that may leave the snapshot on
// another base than the state names: their own recovery comes first.
Status RefuseWhileJournalled(const std::string& root) {
  const std::pair<std::string, std::string_view> journals[] = {
      {workspace::JournalPath(root, workspace::kSyncJournal), "vn sync"},
      {workspace::JournalPath(root, workspace::kMoveJournal),
       "a checkout move"},
  };
  for (const auto& [path, what] : journals) {
    if (platform::Lstat(path)) {
      return Fail(fmt::format(
          "{} was cut short ({} stands), and its recovery comes first", what,
          path));
    }
  }
  return Ok();
}

// The signed-in configuration, else the saved one on the run's server (a
// public slice lists without a sign-in).
workspace::UserConfig UserConfigFor(const workspace::Store& store) {
  if (auto user = store.ReadUserConfig()) return *user;
  workspace::UserConfig out;
  if (auto saved = store.ReadPartialUserConfig()) out = *saved;
  if (encoding::TrimSpace(out.server_addr).empty()) {
    out.server_addr = store.DefaultServerAddr();
  }
  return out;
}

std::string ShortCommit(std::string_view id) {
  if (id.starts_with("sha256:")) id.remove_prefix(7);
  return std::string(id.substr(0, 12));
}

Result<workspace::BaseSnapshot> RebuildBaseSnapshot(
    RunState& run, const Context& ctx, const std::string& root,
    const std::string& damaged) {
  std::shared_ptr<const workspace::Store> store = run.store().WithDir(root);
  VN_TRY(cfg, store->ReadWorkspaceConfig());
  VN_TRY(state, store->ReadWorkspaceState());
  VN_CHECK_OK(RefuseWhileJournalled(root));
  if (!mountd::LazyWorkspaceID(root).empty()) {
    return Fail("a lazy workspace's snapshot is kept by its mount");
  }
  // The state names the base the snapshot was written for; the binding's
  // base is the older record of it.
  std::string base(encoding::TrimSpace(state.base_commit_id));
  if (base.empty()) base = encoding::TrimSpace(cfg.base_commit_id);
  if (base.empty()) return Fail("the workspace names no base commit");

  const workspace::UserConfig user = UserConfigFor(*store);
  VN_TRY(conn, DialServer(run.inv(), ctx, user.server_addr));
  ::vornwell::core::v1::RepositoryServiceClient repo(conn);
  auto listed =
      worktree::RemoteWorkspaceFiles(AuthContext(ctx, user), repo, base, cfg);
  conn->Close();
  if (!listed) return Fail(listed.error());

  // The entries as a hydration or a sync records them: the listing's path,
  // relative path, hash, mode and size (a link's size and hash those of its
  // target text), in path order.
  std::vector<worktree::RemoteFile*> files;
  files.reserve(listed->size());
  for (auto& [path, f] : *listed) files.push_back(&f);
  std::sort(files.begin(), files.end(),
            [](const auto* a, const auto* b) { return a->path < b->path; });
  workspace::BaseSnapshot snap;
  snap.commit_id = base;
  for (worktree::RemoteFile* f : files) {
    std::string key = f->path;
    snap.files.emplace_hint(snap.files.end(), std::move(key),
                            workspace::BaseSnapshotFile{
                                std::move(f->path), std::move(f->rel_path),
                                std::move(f->content_hash), f->mode, f->size});
  }
  // The writer drops the stat cache's entries that stood for the damaged
  // snapshot's hashes, so no file is taken as unchanged on their word.
  VN_CHECK_OK(workspace::WriteBaseSnapshotCached(
      root, snap.commit_id, &snap.files, "", "", !workspace::CowDisabled(ctx)));
  run.inv().Err() << fmt::format(
      "note: {} was damaged; rebuilt it from the server's tree of {}\n",
      damaged, ShortCommit(base));
  return snap;
}

}  // namespace

std::unique_ptr<workspace::ScopedBaseSnapshotRebuild> BaseSnapshotRebuildFor(
    RunState& run, const Context& ctx, const std::string& root) {
  return std::make_unique<workspace::ScopedBaseSnapshotRebuild>(
      root, [&run, ctx](const std::string& at, const std::string& damaged) {
        return RebuildBaseSnapshot(run, ctx, at, damaged);
      });
}

}  // namespace vn::cli
