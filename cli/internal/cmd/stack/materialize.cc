// The snapshot materializers: the one way a command makes the workspace show
// a given state of a tree. A checkout is scanned once; only the files whose
// content or mode differ from the target are written, and only the files the
// target lacks are removed, so a move between two neighbouring changesets
// touches the paths that differ and nothing else.
#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "cli/internal/cmd/stack/internal.h"
#include "cli/internal/transfer/transfer.h"
#include "cli/internal/workspace/move_journal.h"
#include "cli/internal/workspace/refused.h"
#include "cli/internal/worktree/edits.h"
#include "cli/internal/worktree/remote.h"
#include "cli/internal/worktree/scan.h"
#include "core/encoding/quote.h"
#include "core/objectid/objectid.h"
#include "platform/fs.h"
#include "proto/core/v1/blob.vnrpc.h"
#include "proto/core/v1/repository.vnrpc.h"

namespace vn::cmd::stack {

namespace {

// The test-only fault point after each file a materializer removes or
// writes (VN_TEST_FAIL_AFTER=snapshot_file, kill:snapshot_file), so that
// tests can cut a move short between two of its files.
Status FileFault(clibase::App& app) {
  return ::vn::workspace::TestFaultAfter(
      app.Getenv(::vn::workspace::kTestFailAfterEnv), "snapshot_file");
}

// The paths of the links.
std::vector<std::string> RelsOf(
    const std::vector<::vn::workspace::LinkToPlace>& links) {
  std::vector<std::string> rels;
  rels.reserve(links.size());
  for (const auto& l : links) rels.push_back(l.rel);
  return rels;
}

// The mode a written file ends up with: a link, an executable or a plain
// file.
uint32_t WrittenMode(uint32_t mode) {
  if (worktree::IsSymlinkMode(mode)) return worktree::kModeSymlink;
  if ((mode & 0111) != 0) return worktree::kModeExecutable;
  return worktree::kModeRegular;
}

Result<std::string> RelOf(const BaseSnapshotFile& f, const Config& cfg) {
  std::string rel = f.rel_path;
  if (rel.empty()) {
    VN_TRY(r, worktree::RelPath(f.path, cfg));
    rel = std::move(r);
  }
  VN_CHECK_OK(worktree::EnsureNotReservedVnPath(rel));
  return rel;
}

// The paths a materializer could not place: they are left out and the rest
// is written, and the refused-path record is brought up to date for the
// state written (see workspace/refused.h).
struct Refusals {
  std::vector<::vn::workspace::RefusedPath> now;
  std::set<std::string> tried;

  // The outcome of writing or removing path: a refused path is noted and
  // passed over, any other failure returned.
  Status Note(const std::string& path, Status st, const std::string& root,
              const Config& cfg) {
    tried.insert(path);
    if (st || !::vn::workspace::IsRefusedPathError(st.error())) return st;
    std::string abs;
    if (auto rel = worktree::RelPath(path, cfg))
      abs = platform::Join(root, *rel);
    now.push_back(::vn::workspace::RefusalOf(path, st.error(), abs));
    return Ok();
  }
  // Warns of the paths refused now, hands them to the caller's list (when
  // it keeps one, for its structured output) and brings the record up to
  // date; in_tree says whether the state written still has a path.
  template <typename InTree>
  Status WarnAndCommit(clibase::App& app, const std::string& root,
                       const InTree& in_tree, RefusedList* out) const {
    if (!now.empty()) {
      app.Stdout().flush();
      app.Stderr() << "warning: " << ::vn::workspace::RefusedPathsText(now);
      if (out != nullptr) out->insert(out->end(), now.begin(), now.end());
    }
    auto before = ::vn::workspace::ReadRefusedPaths(root);
    if (before.empty() && now.empty()) return Ok();
    return ::vn::workspace::WriteRefusedPaths(
        root, ::vn::workspace::UpdatedRefusals(before, tried, now, in_tree));
  }
};

// Removes the file of a path the target lacks, unless it holds other than
// what was read there; a path that was never placed (one the writer
// refuses) has nothing to remove.
Status RemoveSnapshotPath(const std::string& root, Result<std::string> rel,
                          const ::vn::workspace::ReadBefore& before) {
  if (!rel) {
    if (::vn::workspace::IsRefusedPathError(rel.error())) return Ok();
    return Fail(rel.error());
  }
  auto st = worktree::RemoveConfinedFile(root, *rel, &before);
  if (!st && ::vn::workspace::IsRefusedPathError(st.error())) return Ok();
  return st;
}

// What a record of a snapshot the checkout was found to show says was read
// at its path (nothing for none).
::vn::workspace::ReadBefore BeforeOfRecord(const BaseSnapshotFile* f) {
  if (f == nullptr) return {};
  return {true, f->content_hash, f->mode, -1};
}

// The files found changed after the command read them (saved while it
// ran): left as they are, copied to the sync backup and named once the
// writes are done.
struct SavedWhileWriting {
  std::vector<std::string> paths;

  // Whether st says the file changed since it was read; such a path is
  // noted.
  bool Note(const std::string& path, const Status& st) {
    if (st || !st.error().Is(::vn::workspace::kErrChangedSinceRead))
      return false;
    paths.push_back(path);
    return true;
  }
  Status Report(clibase::App& app, const std::string& root) const {
    if (paths.empty()) return Ok();
    app.Stdout().flush();
    return ::vn::workspace::BackupSavedWhileWriting(root, paths, app.Stderr());
  }
};

// What a materializer wrote and removed, for the stat cache: once the writes
// are done, the written files' entries and the removed paths go to the
// cache's patch, as a checkout brings its index up to date, so that the
// next scan takes their hashes from the cache instead of reading every
// written file again. The patch's time vouches for the entries: a file
// changed again in the clock tick the patch is written in is read again.
struct WrittenStats {
  std::vector<::vn::workspace::StatCachePatchEntry> put;
  std::vector<std::string> removed;

  void Removed(const Result<std::string>& rel) {
    if (rel) removed.push_back(*rel);
  }
  void Record(const std::string& root) {
    if (put.empty() && removed.empty()) return;
    ::vn::workspace::PatchStatCache(root, std::move(put), std::move(removed));
  }
};

// Adds the entry of a regular file just placed; a link never enters the
// cache, so its path's entry is removed (an entry without a hash).
void NoteWritten(const BaseSnapshotFile& file, std::string rel,
                 const ::vn::workspace::PlacedFile& placed,
                 std::vector<::vn::workspace::StatCachePatchEntry>* written) {
  if (written == nullptr) return;
  std::optional<::vn::workspace::StatCacheEntry> e;
  if (!worktree::IsSymlinkMode(file.mode))
    e = ::vn::workspace::StatCacheEntryFor(placed.info, file.content_hash);
  written->push_back(
      {std::move(rel), e ? std::move(*e) : ::vn::workspace::StatCacheEntry{}});
}

}  // namespace

Status WriteSnapshotFile(
    const Context& ctx, const v1::BlobServiceClient& blobs,
    ::vn::cache::ObjectCache* cache, const std::string& root, const Deps& deps,
    const UserConfig& user, const Config& cfg, const BaseSnapshotFile& file,
    std::vector<::vn::workspace::LinkToPlace>* links,
    const ::vn::workspace::ReadBefore* before,
    std::vector<::vn::workspace::StatCachePatchEntry>* written) {
  if (file.content_hash.empty()) return Ok();
  VN_TRY(rel, RelOf(file, cfg));
  const auto note_link = [&](std::string_view target) {
    if (links != nullptr && worktree::IsSymlinkMode(file.mode))
      links->push_back({rel, std::string(target)});
  };
  // A cached object is checked against its hash before it is written; a
  // damaged one is dropped from the cache and fetched again.
  auto cached = transfer::ReadVerifiedCachedBytes(cache, file.content_hash);
  if (cached && cached->has_value()) {
    VN_TRY(placed,
           worktree::WriteConfinedFile(root, rel, file.mode, **cached, before));
    NoteWritten(file, rel, placed, written);
    note_link(**cached);
    return Ok();
  }
  v1::SliceRef ref;
  ref.set_account(cfg.account);
  ref.set_slice(cfg.slice);
  VN_TRY(data, transfer::ReadBlobStreamBytes(deps.authContext(ctx, user), blobs,
                                             &ref, file.content_hash, 0, 0));
  std::string got;
  if (cache != nullptr) {
    VN_TRY(obj, cache->PutBytes(data));
    got = obj.content_hash;
  } else {
    got = objectid::RawContentHash(data);
  }
  if (got != file.content_hash) {
    return Fail(
        fmt::format("snapshot content hash mismatch for {}: got {}, "
                    "want {}",
                    file.path, got, file.content_hash));
  }
  VN_TRY(placed,
         worktree::WriteConfinedFile(root, rel, file.mode, data, before));
  NoteWritten(file, rel, placed, written);
  note_link(data);
  return Ok();
}

Status MaterializeCheckout(clibase::App& app, const Deps& deps,
                           const Context& ctx, Conn conn,
                           const UserConfig& user, const Config& cfg,
                           const BaseSnapshot& target, const std::string& root,
                           const worktree::WorkingFiles& scanned,
                           RefusedList* refused,
                           const std::set<std::string>* kept) {
  auto keep = [kept](std::string_view path) {
    return kept != nullptr && kept->contains(std::string(path));
  };
  // The files changed after the scan read them (saved while the move ran).
  SavedWhileWriting saved;
  WrittenStats stats;
  for (const auto& [path, f] : scanned) {
    if (target.files.contains(path) || keep(path)) continue;
    const std::string p(path);
    Status removed = worktree::RemoveWorkspaceFile(root, scanned, p, cfg);
    if (saved.Note(p, removed)) continue;
    if (!removed && !::vn::workspace::IsRefusedPathError(removed.error()))
      return removed;
    if (removed) stats.Removed(std::string(f.rel_path));
    VN_CHECK_OK(FileFault(app));
  }
  Refusals refusals;
  auto commit = [&]() -> Status {
    stats.Record(root);
    VN_CHECK_OK(saved.Report(app, root));
    return refusals.WarnAndCommit(
        app, root,
        [&](const std::string& p) { return target.files.contains(p); },
        refused);
  };
  std::vector<const BaseSnapshotFile*> writes;
  for (const auto& [path, f] : target.files) {
    if (f.content_hash.empty() || keep(path)) continue;
    auto it = scanned.find(path);
    if (it != scanned.end() && it->second.content_hash == f.content_hash &&
        it->second.mode == WrittenMode(f.mode) &&
        (f.rel_path.empty() || f.rel_path == it->second.rel_path)) {
      continue;
    }
    writes.push_back(&f);
  }
  if (writes.empty()) return commit();
  VN_TRY(cache, deps.objectCache(&app));
  v1::BlobServiceClient blobs(conn);
  std::vector<::vn::workspace::LinkToPlace> links;
  for (const BaseSnapshotFile* f : writes) {
    auto rel = RelOf(*f, cfg);
    const ::vn::workspace::ReadBefore before =
        rel ? worktree::AsPlaced(worktree::ReadBeforeOf(scanned, f->path), root,
                                 *rel)
            : worktree::ReadBeforeOf(scanned, f->path);
    Status wrote = WriteSnapshotFile(ctx, blobs, cache.get(), root, deps, user,
                                     cfg, *f, &links, &before, &stats.put);
    if (saved.Note(f->path, wrote)) continue;
    VN_CHECK_OK(refusals.Note(f->path, wrote, root, cfg));
    VN_CHECK_OK(FileFault(app));
  }
  // The links written are judged against the tree the move made.
  VN_CHECK_OK(::vn::workspace::SettleConfinedLinks(root, links, RelsOf(links)));
  return commit();
}

Result<std::set<std::string>> KeepEditsOverCutMove(
    clibase::App& app, const std::string& root,
    const std::vector<std::string>& paths, std::string_view command) {
  std::set<std::string> out(paths.begin(), paths.end());
  if (out.empty()) return out;
  VN_TRY(dir, ::vn::workspace::BackupUncommittedEdits(root, paths));
  app.Stdout().flush();
  for (const std::string& p : out) {
    app.Stderr() << "warning: " << encoding::EscapeControls(p)
                 << " was edited after " << command
                 << " was cut short; it is kept as it stands, an edit on the "
                    "changeset the move finishes on (a copy is in "
                 << dir << ")\n";
  }
  return out;
}

Status MaterializeWorkspaceSnapshot(clibase::App& app, const Deps& deps,
                                    const Context& ctx, Conn conn,
                                    const UserConfig& user, const Config& cfg,
                                    const BaseSnapshot& target,
                                    RefusedList* refused,
                                    const worktree::WorkingFiles* read) {
  VN_TRY(lazy, deps.currentLazyWorkspace());
  if (lazy) {
    VN_CHECK_OK(
        deps.switchLazyWorkspace(ctx, conn, user, cfg, *lazy, nullptr, target));
    return ::vn::workspace::TestFaultAfter(
        app.Getenv(::vn::workspace::kTestFailAfterEnv), "lazy_switch");
  }
  VN_TRY(root, deps.workspaceRoot(&app));
  if (read != nullptr) {
    return MaterializeCheckout(app, deps, ctx, std::move(conn), user, cfg,
                               target, root, *read, refused);
  }
  worktree::Host host = deps.worktreeHost(&app);
  if (!host.workspace_root) {
    host.workspace_root = [root]() -> Result<std::string> { return root; };
  }
  VN_TRY(scanned, worktree::ScanFiles(host, cfg, &target.files));
  return MaterializeCheckout(app, deps, ctx, std::move(conn), user, cfg, target,
                             root, scanned, refused);
}

Status MaterializeSnapshotDeltaAt(
    clibase::App& app, const Deps& deps, const Context& ctx, Conn conn,
    const UserConfig& user, const Config& cfg, const std::string& root,
    const BaseSnapshot& from, const BaseSnapshot& to,
    const std::set<std::string>* paths, RefusedList* refused,
    const worktree::WorkingFiles* read) {
  std::vector<const BaseSnapshotFile*> removes, writes;
  auto consider = [&](const BaseSnapshotFile* a, const BaseSnapshotFile* b) {
    if (a != nullptr && b != nullptr && worktree::SameSnapshotFile(*a, *b))
      return;
    if (b != nullptr) {
      writes.push_back(b);
    } else if (a != nullptr) {
      removes.push_back(a);
    }
  };
  auto find = [](const BaseSnapshot& s,
                 const std::string& p) -> const BaseSnapshotFile* {
    auto it = s.files.find(p);
    return it == s.files.end() ? nullptr : &it->second;
  };
  if (paths != nullptr) {
    for (const std::string& p : *paths) consider(find(from, p), find(to, p));
  } else {
    // Both are sorted by path: one walk over the two.
    auto a = from.files.begin(), b = to.files.begin();
    while (a != from.files.end() || b != to.files.end()) {
      if (b == to.files.end() ||
          (a != from.files.end() && a->first < b->first)) {
        consider(&a->second, nullptr);
        ++a;
      } else if (a == from.files.end() || b->first < a->first) {
        consider(nullptr, &b->second);
        ++b;
      } else {
        consider(&a->second, &b->second);
        ++a;
        ++b;
      }
    }
  }
  // What was read at a path before it is replaced or removed: the caller's
  // scan when it gives one, else the "from" record, since the caller found
  // the checkout showing "from" at the paths it hands over.
  auto before_at =
      [&](const std::string& path,
          const Result<std::string>& rel) -> ::vn::workspace::ReadBefore {
    ::vn::workspace::ReadBefore b = read != nullptr
                                        ? worktree::ReadBeforeOf(*read, path)
                                        : BeforeOfRecord(find(from, path));
    return rel ? worktree::AsPlaced(b, root, *rel) : b;
  };
  Refusals refusals;
  SavedWhileWriting saved;
  WrittenStats stats;
  std::set<std::string> removed;
  // A file of the user's at a path left out of the checkout is theirs: it
  // is neither removed nor written over (see workspace/refused.h).
  const ::vn::workspace::RefusedPlaces places(root);
  for (const BaseSnapshotFile* f : removes) {
    if (places.HeldByUser(f->path, {f->content_hash})) {
      removed.insert(f->path);
      continue;
    }
    Result<std::string> rel = RelOf(*f, cfg);
    const ::vn::workspace::ReadBefore before = before_at(f->path, rel);
    Status st = RemoveSnapshotPath(root, rel, before);
    if (!saved.Note(f->path, st)) VN_CHECK_OK(st);
    if (st) stats.Removed(rel);
    removed.insert(f->path);
    VN_CHECK_OK(FileFault(app));
  }
  auto commit = [&]() -> Status {
    stats.Record(root);
    VN_CHECK_OK(saved.Report(app, root));
    return refusals.WarnAndCommit(
        app, root, [&](const std::string& p) { return !removed.contains(p); },
        refused);
  };
  if (writes.empty()) return commit();
  VN_TRY(cache, deps.objectCache(&app));
  v1::BlobServiceClient blobs(conn);
  std::vector<::vn::workspace::LinkToPlace> links;
  for (const BaseSnapshotFile* f : writes) {
    const BaseSnapshotFile* was = find(from, f->path);
    if (places.HeldByUser(f->path,
                          {f->content_hash, was ? was->content_hash : ""})) {
      refusals.tried.insert(f->path);
      refusals.now.push_back(::vn::workspace::ForeignFileRefusal(f->path));
      continue;
    }
    const ::vn::workspace::ReadBefore before =
        before_at(f->path, RelOf(*f, cfg));
    Status wrote = WriteSnapshotFile(ctx, blobs, cache.get(), root, deps, user,
                                     cfg, *f, &links, &before, &stats.put);
    if (saved.Note(f->path, wrote)) continue;
    VN_CHECK_OK(refusals.Note(f->path, std::move(wrote), root, cfg));
    VN_CHECK_OK(FileFault(app));
  }
  // The links written are judged against the tree the move made.
  VN_CHECK_OK(::vn::workspace::SettleConfinedLinks(root, links, RelsOf(links)));
  return commit();
}

Result<BaseSnapshot> WorkspaceBaseAt(const Context& actx, Conn conn,
                                     std::string_view commit,
                                     const Config& cfg) {
  v1::RepositoryServiceClient repo(std::move(conn));
  VN_TRY(remote,
         worktree::RemoteWorkspaceFiles(actx, repo, std::string(commit), cfg));
  BaseSnapshot out;
  out.commit_id = std::string(commit);
  for (const auto& [path, f] : remote) {
    out.files[path] =
        BaseSnapshotFile{f.path, f.rel_path, f.content_hash, f.mode, f.size};
  }
  return out;
}

Result<std::string> RecordCheckoutMove(
    clibase::App& app, const Deps& deps, std::string_view command,
    std::string_view from, std::string_view to, std::string_view to_stack,
    std::string_view to_base, const v1::ChangesetStack* before) {
  // A lazy workspace's move onto another base is not journalled: the next
  // move could not finish it.
  VN_TRY(lazy, deps.currentLazyWorkspace());
  if (lazy && !to_base.empty()) return std::string();
  auto found = deps.workspaceRoot(&app);
  if (lazy && !found) return std::string();
  VN_TRY(root, std::move(found));
  ::vn::workspace::MoveJournal j{std::string(command), std::string(from),
                                 std::string(to), std::string(to_stack),
                                 std::string(to_base)};
  if (before != nullptr) j.tree_shape = TreeShape(*before);
  if (lazy) {
    // The layer as the move finds it, so that the next move knows it
    // untouched by this one (the server's half being done already); a
    // layer that cannot be read now leaves the next move to judge it.
    if (auto snap = deps.fetchEditsSnapshotAllowOffline(*lazy))
      j.layer_before = snap->LayerDigest;
  }
  VN_CHECK_OK(::vn::workspace::WriteMoveJournal(root, j));
  return root;
}

std::string TreeShape(const v1::ChangesetStack& tree) {
  std::vector<std::string> edges;
  for (const auto& e : tree.entries()) {
    edges.push_back(fmt::format("{}<{}#{}", e.changeset_id(),
                                e.parent_changeset_id(), e.sibling_order()));
  }
  std::sort(edges.begin(), edges.end());
  std::string out = tree.id();
  for (const std::string& e : edges) out += " " + e;
  return objectid::RawContentHash(out);
}

Status EndCheckoutMove(const std::string& root) {
  if (root.empty()) return Ok();
  return ::vn::workspace::RemoveMoveJournal(root);
}

}  // namespace vn::cmd::stack
