/*
 * Moves a workspace's recorded base to a landed commit, by one path for full checkouts and one for
 * lazy workspaces. Both ask IsCleanLanding first: a yes lets the new base be computed from the old
 * one and the patchset's edits, while a no, or a check that could not be made, costs a listing
 * from the server. To keep local edits, a full checkout compares the files on disk and a lazy
 * workspace compares edit fingerprints. Both call commitWorkspaceBase last, so an error returned
 * earlier means the new base was not committed.
 */
#include "cli/internal/cmd/changeset/landed_base.h"

#include <filesystem>
#include <set>
#include <string>

#include "cli/internal/worktree/edits.h"
#include "cli/internal/worktree/remote.h"
#include "cli/internal/worktree/scan.h"
#include "cli/mountd/control.h"
#include "client/lazyfs/fs.h"
#include "client/lazyfs/manifest_file.h"
#include "core/paths/paths.h"
#include "proto/core/v1/repository.vnrpc.h"

namespace vn::cmd::changeset {
namespace {

// Null stands for a file that is absent: two absent files are the same, an absent and a present
// one differ. Sizes are not compared, and modes only after normalizing.
bool SameFile(const workspace::BaseSnapshotFile* a,
              const workspace::BaseSnapshotFile* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return a->content_hash == b->content_hash &&
         worktree::NormalizeMode(a->mode) == worktree::NormalizeMode(b->mode);
}

// The pointer leads into the map and holds only while that entry stays in it.
const workspace::BaseSnapshotFile* Find(const workspace::BaseSnapshotFiles& m,
                                        const std::string& path) {
  auto it = m.find(path);
  return it == m.end() ? nullptr : &it->second;
}

}  // namespace

Result<BaseSnapshot> PostSubmitBaseSnapshot(clibase::App& app,
                                            const v1::Patchset* patchset,
                                            std::string_view landed_commit,
                                            const Deps& deps,
                                            const workspace::Config& cfg) {
  VN_TRY(base, deps.readBaseSnapshot(app));
  BaseSnapshot next;
  next.commit_id = std::string(landed_commit);
  next.files = base.files;
  if (patchset != nullptr) {
    worktree::FileEdits edits(patchset->file_edits().begin(),
                              patchset->file_edits().end());
    VN_CHECK_OK(worktree::ApplyFileEditsToSnapshot(&next, edits, cfg));
  }
  return next;
}

// The local checks come first, so the server is asked only when they leave the question open. With
// base A, a landed commit whose one parent is A is clean; if someone landed C on A in between, the
// parent is C and the answer is false. A failed request is also false, which sends the callers to
// the slower listing instead of failing the landing.
bool IsCleanLanding(clibase::App& app, const Context& ctx,
                    std::shared_ptr<rpc::Conn> conn, const Deps& deps,
                    const UserConfig& user, const v1::Patchset* patchset,
                    std::string_view base_commit,
                    std::string_view landed_commit) {
  if (landed_commit.empty() || base_commit.empty() ||
      landed_commit == base_commit)
    return false;
  if (patchset == nullptr || conn == nullptr) return false;
  if (patchset->kind() == "submit_merge" ||
      patchset->kind() == "submit_regenerate")
    return false;
  // A patchset that names no base passes here; the landed commit's parent then decides alone.
  if (!patchset->base_commit_id().empty() &&
      patchset->base_commit_id() != base_commit)
    return false;
  v1::GetCommitRequest req;
  req.set_commit_id(std::string(landed_commit));
  auto commit = v1::NewRepositoryServiceClient(conn)->GetCommit(
      deps.authContext(app, ctx, user), req);
  if (!commit) return false;
  return (*commit)->parent_ids_size() == 1 &&
         (*commit)->parent_ids(0) == base_commit;
}

Status LandFullCheckout(clibase::App& app, const Context& ctx,
                        std::shared_ptr<rpc::Conn> conn,
                        const v1::Patchset* patchset,
                        std::string_view landed_commit, const Deps& deps,
                        const UserConfig& user, const workspace::Config& cfg,
                        const workspace::State& state) {
  VN_TRY(base, deps.readBaseSnapshot(app));
  VN_TRY(expected,
         PostSubmitBaseSnapshot(app, patchset, landed_commit, deps, cfg));
  // Nobody else's change is in the landed commit, so no file on disk has to be written and the
  // computed snapshot becomes the base as it is.
  if (IsCleanLanding(app, ctx, conn, deps, user, patchset, base.commit_id,
                     landed_commit)) {
    return deps.commitWorkspaceBase(app, cfg, state, expected);
  }

  // Others landed too (or the landing could not be checked): the base is
  // what the main line really holds, and the files the workspace did not
  // change take the landed versions, so nobody's change is left out.
  Context actx = deps.authContext(app, ctx, user);
  auto repo = v1::NewRepositoryServiceClient(conn);
  VN_TRY(listing,
         worktree::RemoteWorkspaceFiles(actx, *repo, landed_commit, cfg));
  BaseSnapshot real;
  real.commit_id = std::string(landed_commit);
  for (const auto& [path, f] : listing) {
    real.files[path] = {f.path, f.rel_path, f.content_hash,
                        worktree::NormalizeMode(f.mode), f.size};
  }
  worktree::Host host = deps.worktreeHost(app);
  VN_TRY(root, deps.workspaceRoot(app));
  VN_TRY(working, worktree::ScanFiles(host, cfg));
  VN_TRY(cache, deps.objectCache());
  // Both sides are needed: a file that others added is only in the real listing, one that they
  // removed only in the expected snapshot.
  std::set<std::string> paths;
  for (const auto& [p, f] : expected.files) paths.insert(p);
  for (const auto& [p, f] : real.files) paths.insert(p);
  for (const std::string& path : paths) {
    // Three versions decide: want is the old base plus our patchset, have is what landed, now is
    // the file on disk. With want h1 and have h2, a disk file at h1 is untouched and takes h2,
    // while one at h3 is kept and reads as an edit of h2 afterwards.
    const auto* want = Find(expected.files, path);
    const auto* have = Find(real.files, path);
    if (SameFile(want, have)) continue;
    const workspace::BaseSnapshotFile* now = nullptr;
    // Declared outside the if because now points at it in the comparison below.
    workspace::BaseSnapshotFile scanned;
    if (auto w = working.find(path); w != working.end()) {
      scanned = worktree::BaseFileOf(w->second);
      now = &scanned;
    }
    // Absence counts too: a file deleted locally stays deleted, and a local file at a path that
    // others have just added is not overwritten.
    if (!SameFile(now, want)) continue;  // a local edit stays as it is
    // The real snapshot was filled from the listing, so a non-null have means that listing.at
    // finds the path. A null have means the file is gone from the landed commit.
    Status wrote =
        have != nullptr
            ? worktree::WriteWorkspaceRemoteFile(actx, *repo, cache.get(), root,
                                                 working, cfg, landed_commit,
                                                 listing.at(path))
            : worktree::RemoveWorkspaceFile(root, working, path, cfg);
    // An edit saved since the scan is a local edit too.
    if (!wrote && !wrote.error().Is(workspace::kErrChangedSinceRead))
      return wrote;
  }
  // The real listing is committed, not the expected snapshot, so the files kept above are compared
  // with what landed from now on.
  return deps.commitWorkspaceBase(app, cfg, state, real);
}

}  // namespace vn::cmd::changeset

namespace vn::cmd::changeset {
namespace {

// A lone "/" is kept, while "/a//" becomes "/a".
std::string TrimTrailingSlashes(std::string_view p) {
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  return std::string(p);
}

// A workspace without included paths takes in everything but the reserved paths, which are refused
// before the list is looked at.
bool InWorkspace(std::string_view path, const workspace::Config& cfg) {
  if (!worktree::EnsureNotReservedVnPath(path)) return false;
  if (cfg.included_paths.empty()) return true;
  for (const auto& inc : cfg.included_paths) {
    if (paths::Contains(inc, path)) return true;
  }
  return false;
}

using EntryMap = std::map<std::string, lazyfs::BaseEntry>;

// Every entry at or below the path (trailing slashes trimmed) of the map.
std::vector<std::string> AtOrBelowKeys(const EntryMap& m, std::string_view p,
                                       bool include_self) {
  // The slash added to the root keeps siblings out: "/a" matches "/a/x" but not "/ab".
  std::string root = TrimTrailingSlashes(p);
  // Keys are copied out so that callers can erase from the map while going through them.
  std::vector<std::string> keys;
  for (const auto& [k, e] : m) {
    if ((include_self && k == p) || k.starts_with(root + "/"))
      keys.push_back(k);
  }
  return keys;
}

// Moves (or copies) the old path's entries under the new path.
void Carry(EntryMap* m, std::string_view old_path, std::string_view new_path,
           bool keep_source) {
  std::string old_root = TrimTrailingSlashes(old_path);
  std::string new_root = TrimTrailingSlashes(new_path);
  // New entries wait here until all sources are read. Moving "/a" to "/a/x" turns "/a/f" into
  // "/a/x/f"; stored at once, it would overwrite an existing "/a/x/f" before that one was carried
  // on.
  std::vector<lazyfs::BaseEntry> moved;
  for (const std::string& k : AtOrBelowKeys(*m, old_path, true)) {
    lazyfs::BaseEntry e = m->at(k);
    // The path itself takes the new name, and an entry below keeps its tail: from "/old" to
    // "/new", "/old/lib/x.cc" becomes "/new" plus "/lib/x.cc".
    e.path = k == old_path ? std::string(new_path)
                           : new_root + k.substr(old_root.size());
    moved.push_back(std::move(e));
    if (!keep_source) m->erase(k);
  }
  for (auto& e : moved) (*m)[e.path] = std::move(e);
}

}  // namespace

BaseSnapshot ManifestSnapshot(const lazyfs::Manifest& manifest) {
  BaseSnapshot snap;
  snap.commit_id = manifest.CommitID();
  manifest.Files([&](const lazyfs::BaseEntry& e) {
    // The map key keeps the leading slash and the relative path drops it: "/src/a.cc" gives
    // "src/a.cc".
    std::string rel = e.path.starts_with("/") ? e.path.substr(1) : e.path;
    snap.files[e.path] = {e.path, rel, e.content_hash, e.mode, e.size};
  });
  return snap;
}

std::optional<lazyfs::BaseEntry> BuildPatchedBaseEntry(
    std::string_view path, std::string_view content_hash, uint32_t mode,
    SizesIndex* sizes, const cache::ObjectCache* cache) {
  if (content_hash.empty()) return std::nullopt;
  if (!worktree::IsSymlinkMode(mode)) {
    lazyfs::BaseEntry e{std::string(path),
                        lazyfs::Kind::kFile,
                        mode == 0 ? lazyfs::kModeFile : mode,
                        0,
                        std::string(content_hash),
                        ""};
    // Content that the base manifest already holds needs no cached object, since a file entry
    // takes nothing but the size from it.
    if (auto it = sizes->find(content_hash); it != sizes->end()) {
      e.size = it->second;
      return e;
    }
    if (cache == nullptr) return std::nullopt;
    auto file = cache->Path(content_hash);
    if (!file || !cache->Exists(content_hash)) return std::nullopt;
    std::error_code ec;
    // The error_code form reports a file that cannot be measured without throwing, and the entry
    // is then given up.
    auto size = std::filesystem::file_size(*file, ec);
    if (ec) return std::nullopt;
    e.size = static_cast<int64_t>(size);
    (*sizes)[std::string(content_hash)] = e.size;
    return e;
  }
  // A link's entry carries its target, which is the object's content, so a known size is not
  // enough and the object itself must be readable. The target "../lib/a" gives size 8.
  if (cache == nullptr || !cache->Exists(content_hash)) return std::nullopt;
  auto target = cache->Read(content_hash);
  if (!target) return std::nullopt;
  return lazyfs::BaseEntry{
      std::string(path),         lazyfs::Kind::kSymlink,
      lazyfs::kModeSymlink,      static_cast<int64_t>(target->size()),
      std::string(content_hash), *target};
}

std::shared_ptr<lazyfs::Manifest> PatchLazyManifestForCleanSubmit(
    clibase::App& app, const Context& ctx, std::shared_ptr<rpc::Conn> conn,
    LazyWorkspace& lazy, const v1::Patchset* patchset,
    std::string_view landed_commit, const Deps& deps, const UserConfig& user,
    const workspace::Config& cfg) {
  const std::string base_commit = lazy.BaseCommit();
  if (!IsCleanLanding(app, ctx, conn, deps, user, patchset, base_commit,
                      landed_commit))
    return nullptr;
  auto base = lazy.BaseManifest();
  auto cache = deps.objectCache();
  if (!base || *base == nullptr || !cache) return nullptr;
  const lazyfs::Manifest& manifest = **base;

  // Flat view of the base by path: files, links and empty directories. The edits below work on it,
  // and it is turned back into a manifest at the end.
  EntryMap entries;
  SizesIndex sizes;
  std::vector<std::string> folders = {"/"};
  while (!folders.empty()) {
    std::string dir = folders.back();
    folders.pop_back();
    std::vector<std::string> children = manifest.Children(dir);
    // A directory without children would leave no trace in the flat map, so it gets an entry of
    // its own; the others show through the paths below them.
    if (children.empty() && dir != "/") {
      if (auto self = manifest.Lookup(dir);
          self && self->kind == lazyfs::Kind::kDir)
        entries[dir] = *self;
      continue;
    }
    for (const auto& name : children) {
      std::string child = dir == "/" ? "/" + name : dir + "/" + name;
      auto e = manifest.Lookup(child);
      if (!e) continue;
      if (e->kind == lazyfs::Kind::kDir) {
        folders.push_back(child);
        continue;
      }
      entries[child] = *e;
      if (e->kind == lazyfs::Kind::kFile) sizes[e->content_hash] = e->size;
    }
  }

  // Edits apply in patchset order, each to the result of the ones before. One that cannot be
  // applied gives up the whole patch with null, and since only local copies were changed nothing
  // has to be undone.
  for (const auto& edit : patchset->file_edits()) {
    if (!InWorkspace(edit.path(), cfg)) return nullptr;
    if (!edit.old_path().empty() && !InWorkspace(edit.old_path(), cfg))
      return nullptr;
    const std::string& op = edit.op();
    if (op == "mkdir") return nullptr;
    if (op == "delete") {
      entries.erase(edit.path());
      // The deleted path may be a folder, so what lies below it goes as well.
      for (const auto& k : AtOrBelowKeys(entries, edit.path(), false))
        entries.erase(k);
      continue;
    }
    if (op == "rename" || op == "copy") {
      Carry(&entries, edit.old_path(), edit.path(), op == "copy");
      // A rename that also changed the content replaces the entry just carried over, which still
      // has the old hash and size.
      if (op == "rename" && !edit.content_hash().empty()) {
        auto e = BuildPatchedBaseEntry(edit.path(), edit.content_hash(),
                                       edit.mode(), &sizes, cache->get());
        if (!e) return nullptr;
        entries[edit.path()] = *e;
      }
      continue;
    }
    auto e = BuildPatchedBaseEntry(edit.path(), edit.content_hash(),
                                   edit.mode(), &sizes, cache->get());
    if (!e) return nullptr;
    entries[edit.path()] = *e;
  }

  std::vector<lazyfs::BaseEntry> list;
  list.reserve(entries.size());
  for (auto& [p, e] : entries) list.push_back(std::move(e));
  auto next = lazyfs::Manifest::New(std::string(landed_commit), list);
  if (!next) return nullptr;
  // Written only once the list has made a valid manifest; if writing fails the manifest is
  // dropped, so a returned one has had its file written.
  if (!lazyfs::WriteManifestFile(lazy.ManifestPath(landed_commit), list))
    return nullptr;
  return *next;
}

Status LandLazyWorkspace(clibase::App& app, const Context& ctx,
                         std::shared_ptr<rpc::Conn> conn, LazyWorkspace& lazy,
                         const v1::Patchset* patchset, const Deps& deps,
                         const UserConfig& user, const workspace::Config& cfg,
                         std::string_view landed_commit,
                         const workspace::State& state) {
  std::shared_ptr<const lazyfs::Manifest> manifest =
      PatchLazyManifestForCleanSubmit(app, ctx, conn, lazy, patchset,
                                      landed_commit, deps, user, cfg);
  if (manifest == nullptr) {
    VN_TRY(listed, lazy.ListingAt(ctx, conn, user, landed_commit));
    manifest = listed;
  }
  // What landed, path by path, as a local edit of it would read.
  std::map<std::string, std::string, std::less<>> landed;
  // A rename reads as two local edits, a deletion of the old path and, when it names content, an
  // upsert of the new one. Without a patchset the map stays empty and every local edit is kept.
  if (patchset != nullptr) {
    for (const auto& e : patchset->file_edits()) {
      if (e.op() == "mkdir") continue;
      if (e.op() == "delete") {
        // This word is compared with EditFingerprint of a local edit below, so both must spell a
        // deletion the same way.
        landed[e.path()] = "delete";
        continue;
      }
      if (e.op() == "rename") landed[e.old_path()] = "delete";
      if (!e.content_hash().empty()) {
        landed[e.path()] = mountd::EditFingerprint(
            lazyfs::Edit{"upsert", e.path(), e.content_hash(), e.mode(), ""});
      }
    }
  }
  // A local edit is dropped only when its fingerprint equals what landed at that path. If h1
  // landed at "/a" and the file was since saved as h2, the edit is kept on top of the new base.
  auto rebased = lazy.Rebase(manifest, [&](const lazyfs::Edit& local) {
    mountd::Resolution r;
    auto it = landed.find(local.path);
    if (it != landed.end() && it->second == mountd::EditFingerprint(local)) {
      r.theirs = true;  // the local edit is what landed
    } else {
      r.keep = true;
    }
    return r;
  });
  if (!rebased) return std::unexpected(rebased.error());
  return deps.commitWorkspaceBase(app, cfg, state, ManifestSnapshot(*manifest));
}

}  // namespace vn::cmd::changeset
