/*
 * Answers which edits a lazy workspace holds and what its files contain, first by one exchange
 * with its daemon and, only when that fails with kErrNoMountDaemon, from the local layer on disk.
 * A successful offline read keeps the manifest it used and installs a reader closure, and ReadFile
 * goes through that closure from then on. Until then ReadFile opens files under the mount root, so
 * callers without a mount have to ask for the edits first. ManifestSnapshot needs none of this
 * state and only converts a manifest.
 */
#include "cli/internal/worktree/daemon_view.h"

#include "cli/clibase/error.h"
#include "cli/mountd/errors.h"
#include "cli/mountd/tree_loader.h"
#include "client/lazyfs/errors.h"
#include "client/lazyfs/journal.h"
#include "platform/fs.h"

namespace vn::worktree {

DaemonLayerView::DaemonLayerView(DaemonViewDeps deps, mountd::Record record,
                                 std::string id,
                                 std::shared_ptr<lazyfs::Manifest> manifest,
                                 std::string mount_root)
    : deps_(std::move(deps)),
      rec_(std::move(record)),
      id_(std::move(id)),
      manifest_(std::move(manifest)),
      mount_root_(std::move(mount_root)) {}

std::shared_ptr<lazyfs::Manifest> DaemonLayerView::Base() {
  // A failed load returns null and stores nothing, so the next call tries again. A record read
  // here stays in the local copy; rec_ is not filled in.
  if (manifest_) return manifest_;
  mountd::Record rec = rec_;
  if (rec.id.empty()) {
    if (auto r = mountd::ReadRecord(deps_.mounts_root, id_)) rec = *r;
  }
  if (auto m = mountd::LoadManifest(deps_.mounts_root, rec)) manifest_ = *m;
  return manifest_;
}

Result<std::vector<lazyfs::Edit>> DaemonLayerView::Edits(const Context& ctx) {
  VN_TRY(r, EditsWithBase(ctx));
  return std::move(r.edits);
}

Result<LayerEditsWithBase> DaemonLayerView::EditsWithBase(const Context&) {
  mountd::ControlRequest req;
  req.op = "edits";
  mountd::ControlReply reply;
  // A missing callback becomes the same error as an absent daemon, so both take the offline path
  // below.
  Status st = deps_.call_daemon
                  ? deps_.call_daemon(id_, req, &reply)
                  : Status(Fail(vn::Error::Of(mountd::kErrNoMountDaemon)));
  if (!st) {
    if (!st.error().Is(mountd::kErrNoMountDaemon)) return Fail(st.error());
    auto edits = ReadOffline();
    if (!edits) {
      // The daemon's failure is what the user can act on; the offline
      // reader's is not reported.
      return Fail(clibase::UserError(
          "lazy_workspace_not_mounted",
          "cannot reach the mount of this lazy workspace: " + st.error().Text(),
          std::string(mountd::kNotServedHere) +
              ", so no mount answers; vn mount status " + mount_root_ +
              " shows its record."));
    }
    LayerEditsWithBase out;
    out.edits = std::move(*edits);
    // ReadOffline sets manifest_ before it succeeds, so this is the base the edits were read
    // against, even where rec_ names another.
    out.base_commit = manifest_->CommitID();
    return out;
  }
  // Checked before anything is stored, so a refused reply leaves rec_ as it was. With c1 loaded
  // and c2 in the reply the call fails; with no manifest loaded, c2 is accepted and recorded
  // below.
  if (manifest_ && !reply.base_commit.empty() &&
      reply.base_commit != manifest_->CommitID()) {
    return Fail(clibase::UserError("workspace_changed",
                         "the lazy workspace moved to another base meanwhile",
                         "Run the command again."));
  }
  if (!reply.base_commit.empty()) rec_.base_commit = reply.base_commit;
  LayerEditsWithBase out;
  if (!reply.base_files.empty()) {
    BaseSnapshotFiles files;
    for (const auto& [k, f] : reply.base_files) {
      files[k] =
          BaseSnapshotFile{f.path, f.rel_path, f.content_hash, f.mode, f.size};
    }
    out.base_files = std::move(files);
  }
  out.edits = std::move(reply.edits);
  out.base_commit = std::move(reply.base_commit);
  out.base_digest = std::move(reply.base_files_digest);
  out.live = true;
  return out;
}

Result<std::vector<lazyfs::Edit>> DaemonLayerView::ReadOffline() {
  // The id becomes part of a path on the next line, so it is validated first.
  VN_CHECK_OK(mountd::ValidateID(id_));
  const std::string local = mountd::StateDir(deps_.mounts_root, id_) + "/local";
  VN_TRY(info, platform::Lstat(local));
  if (info.IsSymlink() || !info.IsDir()) {
    return Fail("local layer is not a real directory");
  }
  mountd::Record rec = rec_;
  if (rec.id.empty()) {
    VN_TRY(r, mountd::ReadRecord(deps_.mounts_root, id_));
    rec = std::move(r);
  }
  // A layer moved to a new base before its record was rewritten is read
  // against the manifest it was moved to.
  if (auto recorded = lazyfs::RecordedBase(local);
      recorded && !recorded->empty() && *recorded != rec.base_commit &&
      platform::Lstat(
          mountd::ManifestPath(deps_.mounts_root, id_, *recorded))) {
    rec.base_commit = *recorded;
  }
  std::shared_ptr<lazyfs::Manifest> manifest = manifest_;
  // A manifest held for another commit is not used: with c1 in memory and c2 recorded by the
  // layer, c2 is loaded.
  if (!manifest || manifest->CommitID() != rec.base_commit) {
    VN_TRY(m, mountd::LoadManifest(deps_.mounts_root, rec));
    manifest = std::move(m);
  }
  if (!deps_.object_cache) {
    return Fail(clibase::UserError("cache_unavailable",
                                   "object cache is not configured"));
  }
  VN_TRY(cache, deps_.object_cache());
  lazyfs::Options opts;
  opts.no_sync = true;
  VN_TRY(layer,
         lazyfs::FS::Open(local, manifest,
                          std::make_shared<mountd::CacheContent>(cache), opts));
  // The result is examined only after Close, so the layer is closed on failure too.
  auto edits = layer->Edits(Context::Background());
  (void)layer->Close();
  if (!edits) return Fail(edits.error());
  manifest_ = manifest;

  // Shared, so copies of the closure use one map. The closure also holds the cache and the
  // manifest, which keeps them alive after this call returns.
  auto by_path =
      std::make_shared<std::unordered_map<std::string, lazyfs::Edit>>();
  for (const auto& e : *edits) (*by_path)[e.path] = e;
  offline_read_ = [by_path, cache,
                   manifest](std::string_view p) -> Result<std::string> {
    const std::string path(p);
    if (auto it = by_path->find(path); it != by_path->end()) {
      const lazyfs::Edit& e = it->second;
      // An edit hides the base entry at its path, so a deleted file is reported as missing even
      // though the manifest still lists it.
      if (e.op == "delete" || IsSymlinkMode(e.mode)) {
        return Fail(lazyfs::NotExist());
      }
      if (!e.local_path.empty()) return platform::ReadFile(e.local_path);
      return cache->Read(e.content_hash);
    }
    auto entry = manifest->Lookup(path);
    if (!entry || entry->kind != lazyfs::Kind::kFile) {
      return Fail(lazyfs::NotExist());
    }
    return cache->Read(entry->content_hash);
  };
  return std::move(*edits);
}

Result<std::string> DaemonLayerView::ReadFile(const Context&,
                                              std::string_view path) {
  // Runs before a reader is chosen, so the offline and the mounted path refuse the same names.
  VN_CHECK_OK(EnsureNotReservedVnPath(path));
  if (offline_read_) return offline_read_(path);
  return ReadMounted(path);
}

Result<std::string> DaemonLayerView::ReadMounted(std::string_view path) const {
  // Workspace paths are rooted while the open below takes a relative one: "/acct/a.txt" becomes
  // "acct/a.txt".
  if (path.starts_with('/')) path.remove_prefix(1);
  VN_TRY(rel, CleanConfinedRelPath(path));
  VN_TRY(root, platform::RootDir::Open(mount_root_));
  VN_TRY(file, root.OpenFile(rel, platform::OpenIntent::kRead));
  VN_TRY(info, file.Info());
  // The type comes from the opened file, so what is checked is also what is read.
  if (!info.IsRegular()) {
    return Fail(vn::Error::Of(kErrInvalidArgument));
  }
  return file.ReadAll();
}

BaseSnapshot ManifestSnapshot(const lazyfs::Manifest& m) {
  BaseSnapshot out;
  out.commit_id = m.CommitID();
  m.Files([&](const lazyfs::BaseEntry& e) {
    out.files[e.path] = BaseSnapshotFile{
        e.path, e.path.starts_with('/') ? e.path.substr(1) : e.path,
        e.content_hash, e.mode, e.size};
  });
  return out;
}

}  // namespace vn::worktree
