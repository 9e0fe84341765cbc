// The metadata folder a new lazy workspace shows as .vn, and base listings of
// other commits of a workspace's slice: the whole tree, or directories listed
// on first visit in lazy-tree mode.
#include "cli/internal/cmd/mount/internal.h"
#include "cli/mountd/served.h"
#include "cli/mountd/tree_loader.h"

namespace vn::cmd::mount {

// A call after an interrupted one runs every step again from the top, so each step has to cope
// with files that already exist. A new file must be written before slice.json, because a folder
// that has slice.json returns early.
Status WriteLazyWorkspaceState(const std::string& mounts_root,
                               const lazyfs::Manifest& manifest,
                               const mountd::Record& rec) {
  const std::string dir = mountd::VnDir(mounts_root, rec.id);
  VN_CHECK_OK(platform::MkdirAll(dir, 0755));
  // An existing workspace is never overwritten; slice.json comes last, so a
  // folder whose writing was cut off is completed on the next call.
  if (platform::Stat(dir + "/slice.json")) return Ok();
  VN_CHECK_OK(mountd::RecordLeftOut(dir, manifest));
  Config cfg;
  cfg.account = rec.account;
  cfg.slice = rec.slice;
  cfg.slice_id = rec.slice_id;
  cfg.definition_hash = rec.definition_hash;
  cfg.included_paths = rec.included_paths;
  cfg.base_commit_id = rec.base_commit;
  cfg.conversation_id = rec.conversation_id;
  // The snapshot comes from the manifest, while the commit ids in state.json and slice.json come
  // from rec. Nothing here compares them, so the caller must pass the manifest of rec.base_commit.
  VN_CHECK_OK(workspace::WriteBaseSnapshotJSON(
      dir + "/base_snapshot.json", worktree::ManifestSnapshot(manifest)));
  State st;
  st.base_commit_id = rec.base_commit;
  VN_CHECK_OK(workspace::WriteJSONFile(dir + "/state.json", st, 0644));
  VN_CHECK_OK(workspace::WriteJSONFile(
      dir + "/lazy.json", encoding::Json{{"id", rec.id}}, 0644));
  return workspace::WriteJSONFile(dir + "/slice.json", cfg, 0644);
}

namespace {

std::shared_ptr<mountd::RPCTreeLoader> TreeLoaderFor(Conn conn,
                                                     const LazyWorkspace& ws,
                                                     const UserConfig& user) {
  mountd::TreeLoaderOptions opts;
  // The loader is handed to a manifest that can outlive this call, so the callback holds copies of
  // deps and user and no reference to ws.
  opts.auth = [deps = ws.deps, user](const Context& c) -> Result<Context> {
    return AuthContextOf(deps, c, user);
  };
  auto repo = std::make_shared<v1::RepositoryServiceClient>(conn);
  return std::make_shared<mountd::RPCTreeLoader>(
      std::make_shared<mountd::RepositoryTreeClient>(repo), ws.Rec.Ref(),
      std::move(opts));
}

// Takes the root entries from the first source that has them: the manifest held by the handle, the
// base's manifest file, or the server.
Result<ManifestPtr> LazyTreeManifestAt(const Context& ctx, Conn conn,
                                       LazyWorkspace& ws,
                                       std::string_view commit,
                                       const UserConfig& user) {
  const bool at_base = commit == ws.BaseCommit();
  // A held manifest that is not marked lazy is not reused; the one built below replaces it.
  if (at_base && ws.Manifest && ws.LazyManifest) return ws.Manifest;
  auto loader = TreeLoaderFor(conn, ws, user);
  const Context actx = AuthContextOf(ws.deps, ctx, user);
  const std::string c(commit);
  std::vector<lazyfs::BaseEntry> root;
  bool listed = false;
  // Only the base is read back from its file. The root of another commit is listed again even if
  // an earlier call wrote a file for it.
  if (at_base && ws.Rec.lazy_tree) {
    auto got = mountd::ReadManifestEntries(
        ManifestPath(*ws.app, ws.deps, ws.ID, commit));
    if (got) {
      root = std::move(*got);
      listed = true;
    } else if (!platform::IsNotExist(got.error())) {
      return Fail(got.error());
    }
  }
  if (!listed) {
    VN_TRY(entries, loader->ListDir(actx, c, "/"));
    root = std::move(entries);
  }
  mountd::ServedTree served = mountd::ServeTree(std::move(root), false);
  root = std::move(served.entries);
  VN_TRY(m, lazyfs::Manifest::NewLazy(c, &root, loader));
  // A root read from the file was not listed now, so its left_out is not put on the manifest.
  if (!listed) m->SetLeftOut(std::move(served.left_out));
  // The base goes into the handle and no file is written. Another commit does the reverse, so
  // ws.Manifest goes on describing the base.
  if (at_base) {
    ws.Manifest = m;
    ws.LazyManifest = true;
    return m;
  }
  VN_CHECK_OK(write_manifest(ManifestPath(*ws.app, ws.deps, ws.ID, commit), root));
  return m;
}

}  // namespace

// The lazy-tree test comes before the base test, so such a workspace gets a lazy manifest for its
// base commit too.
Result<ManifestPtr> LazyListingAt(const Context& ctx, Conn conn,
                                  LazyWorkspace& ws, std::string_view commit,
                                  const UserConfig& user) {
  if (ws.IsLazyTree()) return LazyTreeManifestAt(ctx, conn, ws, commit, user);
  if (commit == ws.BaseCommit()) return ws.BaseManifest();
  VN_TRY(cache, ObjectCacheOf(ws.deps));
  // Reached only for another commit of a whole-tree workspace; the base and lazy-tree listings
  // work without this callback.
  if (!ws.deps.ReceiveCheckoutListingAt) {
    return Fail(UserErr("unsupported",
                        "checkout listing callback is not configured"));
  }
  const Context actx = AuthContextOf(ws.deps, ctx, user);
  VN_TRY(listing, ws.deps.ReceiveCheckoutListingAt(actx, conn, ws.Rec.Ref(),
                                                   commit, cache));
  std::vector<lazyfs::BaseEntry> entries;
  // Manifest and file are named by the commit the listing reports, not by the argument: asking for
  // "c2" and receiving "c2f" stores the file under "c2f".
  VN_TRY(m, mountd::ServedManifest(listing.commit_id,
                                   mountd::ManifestEntries(listing.entries),
                                   &entries));
  // Writes the entries that ServedManifest filled in, not the raw listing, so the file matches the
  // returned manifest. A failed write fails the call.
  VN_CHECK_OK(write_manifest(
      ManifestPath(*ws.app, ws.deps, ws.ID, listing.commit_id), entries));
  return ManifestPtr(m);
}

}  // namespace vn::cmd::mount
