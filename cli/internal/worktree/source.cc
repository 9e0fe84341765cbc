/*
 * Works out which file edits turn a base snapshot into the current content of a workspace, and can
 * store the changed contents on the server. An edit source fills one Edits value: the walk source
 * scans the checkout, then either compares the whole scan with the base or turns a scan of edited
 * files straight into upserts and deletes. The free functions pick a source and run the steps they
 * need in a fixed order: get the edits, drop the excluded ones, show the rest to a review, upload.
 * An error ends the run at its step, so a refused review uploads nothing. A base still being built
 * on another thread comes with a ready callback, which has to succeed before the result is used.
 */
#include "cli/internal/worktree/source.h"

#include <algorithm>
#include <iterator>
#include <thread>

#include "cli/clibase/error.h"
#include "cli/internal/workspace/confined.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "proto/core/v1/blob.vnrpc.h"

namespace vn::worktree {

namespace {

using Clock = std::chrono::steady_clock;

// The path and hash are copied into the edit, so it stays valid after the file map the views came
// from is moved or gone.
v1::FileEdit Upsert(std::string_view path, std::string_view hash,
                    uint32_t mode) {
  v1::FileEdit e;
  e.set_op("upsert");
  e.set_path(std::string(path));
  e.set_content_hash(std::string(hash));
  e.set_mode(mode);
  return e;
}

// The edits for the base entries [from, to) against the scanned files, and
// how many of those entries the scan has.
size_t DiffBaseRange(const WorkingFiles& files,
                     BaseSnapshotFiles::const_iterator from,
                     BaseSnapshotFiles::const_iterator to, FileEdits* out) {
  size_t matched = 0;
  for (auto b = from; b != to; ++b) {
    const std::string& path = b->first;
    auto it = files.find(path);
    if (it == files.end()) {
      v1::FileEdit e;
      e.set_op("delete");
      e.set_path(path);
      out->push_back(std::move(e));
      continue;
    }
    // Counts a path found on both sides, changed or not. The caller compares the sum with the size
    // of the scan, so counting unchanged files alone would make it search for new files every
    // time.
    ++matched;
    const WorkingFile& w = it->second;
    // On Linux a link that became a file (or the reverse) is a change, so
    // the base and working versions are compared by hash and mode alone;
    // only a link the checkout had to place as a file is the same.
    if (!SameAsBaseFile(b->second, w)) {
      out->push_back(Upsert(path, w.content_hash, w.mode));
    }
  }
  return matched;
}

// The edits that turn base into the scanned files: one walk over the base,
// each path looked up in the scan's hash map (a large base in two halves at
// once); the scan's files outside the base (normally none) are found only
// when the count of matched paths shows there are some.
void DiffScanAgainstBase(WorkingFiles files, const BaseSnapshotFiles& base,
                         Edits* out) {
  const auto start = Clock::now();
  size_t matched = 0;
  // Below this size one thread does the whole walk. At 8192 entries the split falls at 4096: the
  // new thread takes the entries from there to the end while this thread takes those before it.
  if (base.size() >= 8192) {
    const auto middle = std::next(base.begin(), base.size() / 2);
    // The second half writes to its own list and counter, so the two threads share nothing but the
    // maps they read.
    FileEdits second;
    size_t second_matched = 0;
    {
      // The jthread joins at the end of this block. The block must close before second and
      // second_matched are read below, or the reads would race with the thread.
      std::jthread other([&] {
        second_matched = DiffBaseRange(files, middle, base.end(), &second);
      });
      matched = DiffBaseRange(files, base.begin(), middle, &out->edits);
    }
    matched += second_matched;
    std::move(second.begin(), second.end(), std::back_inserter(out->edits));
  } else {
    matched = DiffBaseRange(files, base.begin(), base.end(), &out->edits);
  }
  // For example, a base of 10 files and a scan of 11 with 9 paths in common gives matched 9 and
  // one delete; 9 is not 11, so this loop runs and adds the 2 new files. When the numbers agree,
  // every scanned path is in the base and the second walk is spared.
  if (matched != files.size()) {
    for (const auto& [path, w] : files) {
      if (!base.contains(path)) {
        out->edits.push_back(Upsert(path, w.content_hash, w.mode));
      }
    }
  }
  // Needed for more than the halves: the new files were appended in the hash map's order, which is
  // not fixed.
  SortFileEdits(&out->edits);
  // Moved last, since the walks above look paths up in files.
  out->files = std::move(files);
  out->diff_duration = Clock::now() - start;
}

// The edits of a scan that gave its edited files only: each is an upsert,
// and each removed path a delete.
void EditsOfEditedFiles(WorkingFiles files,
                        const std::vector<std::string>& removed, Edits* out) {
  // Nothing is compared with a base here: each file passed in becomes an upsert. A full scan given
  // to this function would therefore report every unchanged file as edited.
  const auto start = Clock::now();
  out->edits.reserve(files.size() + removed.size());
  for (const auto& [path, w] : files)
    out->edits.push_back(Upsert(path, w.content_hash, w.mode));
  for (const std::string& path : removed) {
    v1::FileEdit e;
    e.set_op("delete");
    e.set_path(path);
    out->edits.push_back(std::move(e));
  }
  SortFileEdits(&out->edits);
  out->files = std::move(files);
  out->diff_duration = Clock::now() - start;
}

// The base's files at the edits' paths, into out->base_files: a caller of
// an edits-only scan looks the base up at those alone.
void BaseFilesAtEdits(const workspace::BaseFilesRef& base, Edits* out) {
  for (const v1::FileEdit& e : out->edits) {
    auto f = base.Find(e.path());
    // A new file has no base entry and is passed over. With a changed a, a new b and a deleted c,
    // base_files ends up holding a and c.
    if (!f) continue;
    out->base_files.emplace(std::string(f->path), SnapshotFileOf(*f));
  }
}

// The typed exclude pattern that leaves out none of the edits, refused
// before the edits go anywhere.
Status CheckExcludesMatch(const Host& host, const Config& ws,
                          const FileEdits& edits) {
  const auto& patterns = host.exclude_patterns;
  // The two lists are paired by index so that the error can quote the pattern as it was typed.
  // When their sizes differ there is no such pairing and the check is skipped.
  if (host.exclude_typed.size() != patterns.size()) return Ok();
  for (size_t i = 0; i < patterns.size(); ++i) {
    // Each pattern is tried alone, so one that matches nothing is refused even when its neighbours
    // match. A match on an edit's old path counts as well.
    const std::vector<std::string> one{patterns[i]};
    const bool matched =
        std::any_of(edits.begin(), edits.end(), [&](const v1::FileEdit& e) {
          return MatchesAnyWorkspaceGlob(e.path(), one, ws) ||
                 (!e.old_path().empty() &&
                  MatchesAnyWorkspaceGlob(e.old_path(), one, ws));
        });
    if (matched) continue;
    return Fail(clibase::UserError(
        "exclude_matches_nothing",
        "--exclude matches no changed path: " + host.exclude_typed[i],
        "Paths that start with . or .. are read from the current folder, "
        "others from the workspace root; vn status lists the changed "
        "paths."));
  }
  return Ok();
}

// The host's exclude patterns applied to the edits.
Status ExcludeHostPatterns(const Host& host, const Config& ws, Edits* edits) {
  if (host.exclude_patterns.empty()) return Ok();
  // Has to run before the filter, because afterwards the edits that a pattern matched are gone and
  // it would seem to match nothing.
  VN_CHECK_OK(CheckExcludesMatch(host, ws, edits->edits));
  // Taken before the list is moved into the filter. With 10 edits of which 7 are left, excluded
  // becomes 3.
  const size_t all = edits->edits.size();
  edits->edits =
      FilterExcludedEdits(std::move(edits->edits), host.exclude_patterns, ws);
  edits->excluded = all - edits->edits.size();
  return Ok();
}

}  // namespace

Result<Edits> WalkEditSource::GetEdits(const Context& ctx,
                                       const BaseSnapshot& base, int workers) {
  Edits out;
  VN_TRY(files,
         ScanFilesWithStats(ctx, host_, ws_, workers, &base.files, &out.scan));
  DiffScanAgainstBase(std::move(files), base.files, &out);
  return out;
}

Result<Edits> EditSource::GetEditsWhenReady(
    const Context& ctx, const BaseSnapshot& base,
    const std::function<Status()>& ready, int workers) {
  VN_CHECK_OK(ready());
  return GetEdits(ctx, base, workers);
}

// Calls ready() from the scan's wait callback and again after the scan, so ready must allow
// repeated calls and give its error each time. The callback returns nothing and drops the status;
// the later call is the one that reports it. The scan's own result is kept unopened until then.
Result<Edits> WalkEditSource::GetEditsWhenReady(
    const Context& ctx, const BaseSnapshot& base,
    const std::function<Status()>& ready, int workers) {
  Edits out;
  auto files = ScanFilesWithStats(
      ctx, host_, ws_, workers, &base.files, &out.scan, nullptr,
      [&] { (void)ready(); }, /*omit_if_same=*/true);
  // The base's failure comes first: the scan may have failed for want of it.
  VN_CHECK_OK(ready());
  if (!files) return Fail(files.error());
  // Must come before the comparison. An equal checkout comes back without files, and comparing an
  // empty map with a base of 100 files would yield 100 deletes.
  if (out.scan.same_as_base) return out;
  DiffScanAgainstBase(std::move(*files), base.files, &out);
  return out;
}

Result<Edits> EditSource::GetEditsAgainstOwnBase(const Context& ctx,
                                                 const Host& host,
                                                 int workers) {
  // The snapshot lives for this call alone. This default does not copy it into the result;
  // base_commit and base_files hold whatever GetEdits put there.
  VN_TRY(own, HostReadBaseSnapshot(host));
  return GetEdits(ctx, own, workers);
}

// The scan reads the snapshot through host_, the host the source was made
// with.
Result<Edits> WalkEditSource::GetEditsAgainstOwnBase(const Context& ctx,
                                                     const Host&, int workers) {
  Edits out;
  workspace::LazyBaseSnapshot own;
  // A caller that asks only whether anything changed looks at the edited
  // files alone: the scan gives just those.
  std::vector<std::string> removed;
  // No base is passed in; the scan fills own instead. The list for removed paths is handed over
  // only when omit_if_same_ is set, since a full comparison finds the deletes by itself.
  VN_TRY(files, ScanFilesWithStats(ctx, host_, ws_, workers, nullptr, &out.scan,
                                   &own, {}, omit_if_same_,
                                   omit_if_same_ ? &removed : nullptr));
  // Set ahead of the early return, so that an equal checkout still reports its base commit, and
  // ahead of Take(), which hands the snapshot over.
  out.base_commit = std::string(own.commit_id());
  // A checkout left out as equal to its base has no edits, and its caller
  // no use for the base's files.
  if (out.scan.same_as_base) return out;
  // Here files lacks the unchanged ones, so the full comparison would take each of those for a
  // delete. The edits are built first because BaseFilesAtEdits walks them to know which base files
  // to fetch.
  if (out.scan.edits_only) {
    EditsOfEditedFiles(std::move(files), removed, &out);
    BaseFilesAtEdits(own.Files(), &out);
    return out;
  }
  BaseSnapshot snap = own.Take();
  DiffScanAgainstBase(std::move(files), snap.files, &out);
  // Moved only now, as the comparison reads snap.files by reference.
  out.base_files = std::move(snap.files);
  return out;
}

Result<Edits> WalkEditSource::GetEditsAgainstPatchedBase(
    const Context& ctx, const workspace::PatchedBaseFiles* patched,
    const std::function<Status()>& ready, int workers,
    const std::function<bool()>& standing,
    const workspace::FillingBaseIndex* under) {
  Edits out;
  std::vector<std::string> removed;
  std::function<void()> wait;
  // wait stays empty when there is no ready. A lambda around an empty ready would look callable to
  // the scan and throw std::bad_function_call when run.
  if (ready) wait = [&] { (void)ready(); };
  auto files = ScanFilesWithStats(ctx, host_, ws_, workers, patched, &out.scan,
                                  nullptr, wait, /*omit_if_same=*/true,
                                  &removed, standing, under);
  // The base's failure comes first: the scan may have failed for want of it.
  if (ready) VN_CHECK_OK(ready());
  if (!files) return Fail(files.error());
  if (out.scan.same_as_base) return out;
  // The scan was asked to omit an equal checkout and was given a list for removed paths, so what
  // it returns is taken as the edited files alone and is not compared again.
  EditsOfEditedFiles(std::move(*files), removed, &out);
  BaseFilesAtEdits(patched, &out);
  return out;
}

Status OpenHostBaseSnapshot(const Host& host,
                            workspace::LazyBaseSnapshot* own) {
  // A reader supplied by the host takes precedence, and its snapshot is assigned whole. The
  // workspace root is looked up only when there is no such reader.
  if (host.read_base_snapshot) {
    VN_TRY(snap, HostReadBaseSnapshot(host));
    own->Assign(std::move(snap));
    return Ok();
  }
  VN_TRY(root, HostWorkspaceRoot(host));
  return own->Open(root);
}

Result<Edits> SnapshotEditsAgainstPendingPatchedBase(
    const Context& ctx, const Host& host, const Config& ws,
    const workspace::PatchedBaseFiles* patched,
    const std::function<Status()>& base_ready,
    const std::function<bool()>& base_standing,
    const workspace::FillingBaseIndex* base_under) {
  VN_TRY(source, EditSourceFor(host, ws));
  Result<Edits> got;
  // Comparing with a patched base is not part of the EditSource interface, so the walk source is
  // picked out by type. Others get the patched files copied into an ordinary snapshot and go
  // through GetEdits.
  if (auto* walk = dynamic_cast<WalkEditSource*>(source.get())) {
    got = walk->GetEditsAgainstPatchedBase(ctx, patched, base_ready,
                                           DefaultHashWorkers(), base_standing,
                                           base_under);
  } else {
    // Another source compares with a map: the patched one, built here.
    if (base_ready) VN_CHECK_OK(base_ready());
    BaseSnapshot snap;
    workspace::BaseFilesRef(patched).ForEachFrom(
        "", [&](const workspace::BaseFileView& v) {
          snap.files.try_emplace(std::string(v.path), SnapshotFileOf(v));
          return true;
        });
    got = source->GetEdits(ctx, snap, DefaultHashWorkers());
  }
  if (!got) return got;
  // This road does not pass through SnapshotEditsFromSourceWithStats, so the excludes are applied
  // here, once for both kinds of source.
  VN_CHECK_OK(ExcludeHostPatterns(host, ws, &*got));
  return got;
}

Result<Edits> SnapshotEditsAgainstPatchedBase(
    const Context& ctx, const Host& host, const Config& ws,
    workspace::LazyBaseSnapshot& own,
    const workspace::BaseSnapshotPatch& patch) {
  // Built over own's files and a pointer to patch, so both must stay in place until the call below
  // returns. The empty ready callback says the patched base is complete already.
  const workspace::PatchedBaseFiles patched(own.Files(), &patch);
  VN_TRY(edits,
         SnapshotEditsAgainstPendingPatchedBase(ctx, host, ws, &patched, {}));
  edits.base_commit = std::string(own.commit_id());
  return edits;
}

// ---- Workspace edits ----

Result<Edits> SnapshotEditsFromSourceWithStats(
    const Context& ctx_in, std::shared_ptr<rpc::Conn> conn, EditSource& source,
    const BaseSnapshot* base, bool upload, const Host& host,
    const UserConfig& user, const Config& ws, int hash_workers,
    int upload_workers, const ReviewFunc& review, SnapshotStats* stats,
    const std::function<Status()>& base_ready) {
  SnapshotStats local;
  // Callers may pass no stats; the local one lets the code below write without checking. Clearing
  // it drops counts left from an earlier run.
  if (stats == nullptr) stats = &local;
  *stats = {};
  // A null base selects the workspace's own snapshot, and base_ready is then not used.
  VN_TRY(edits, base == nullptr
                    ? source.GetEditsAgainstOwnBase(ctx_in, host, hash_workers)
                : base_ready ? source.GetEditsWhenReady(
                                   ctx_in, *base, base_ready, hash_workers)
                             : source.GetEdits(ctx_in, *base, hash_workers));
  // Filtered before the review and the upload, so neither sees an excluded edit. The stats below
  // still describe the full scan and comparison.
  VN_CHECK_OK(ExcludeHostPatterns(host, ws, &edits));
  stats->scan = edits.scan;
  stats->diff_duration = edits.diff_duration;
  if (review) VN_CHECK_OK(review(edits));
  if (!upload) return edits;
  VN_CHECK_OK(UploadEditedFiles(ctx_in, std::move(conn), host, user, ws,
                                upload_workers, &edits, &stats->upload));
  return edits;
}

Status UploadEditedFiles(const Context& ctx_in, std::shared_ptr<rpc::Conn> conn,
                         const Host& host, const UserConfig& user,
                         const Config& ws, int upload_workers, Edits* edits,
                         transfer::UploadStats* stats) {
  // Checked here and not by the callers, as a run without upload never touches the connection and
  // may pass null.
  if (conn == nullptr) return Fail("connection is required for blob upload");
  VN_TRY(cache, HostObjectCache(host));
  Context ctx = HostAuthContext(host, ctx_in, user);
  auto blob = v1::NewBlobServiceClient(conn);
  // The upload looks the working files up at the edits' paths only.
  transfer::WorkingFiles refs;
  for (const v1::FileEdit& e : edits->edits) {
    auto f = edits->files.find(e.path());
    // An edit without a working file, such as a delete, gets no entry. With an upsert of a and a
    // delete of b, refs holds a alone.
    if (f == edits->files.end()) continue;
    refs.insert_or_assign(
        e.path(), transfer::WorkingFileRef{std::string(f->second.abs_path),
                                           f->second.mode});
  }
  v1::SliceRef ref;
  ref.set_account(ws.account);
  ref.set_slice(ws.slice);
  // These point into edits->edits so that the blob ids land in the caller's edits. The vector must
  // not grow or be reordered while they are in use.
  std::vector<v1::FileEdit*> ptrs;
  for (auto& e : edits->edits) ptrs.push_back(&e);
  auto st = transfer::AttachBlobIDsFromFilesWithStats(
      ctx, blob.get(), &ref, cache.get(), ptrs,
      edits->files.empty() ? nullptr : &refs, upload_workers, stats);
  if (!st) return Fail(st.error());
  return Ok();
}

Result<Edits> SnapshotEditsAgainstBaseWithStats(
    const Context& ctx, std::shared_ptr<rpc::Conn> conn,
    const BaseSnapshot* base, bool upload, int hash_workers, int upload_workers,
    const Host& host, const UserConfig& user, const Config& ws,
    const std::function<Status(const FileEdits&)>& review,
    SnapshotStats* stats) {
  VN_TRY(source, EditSourceFor(host, ws));
  ReviewFunc wrapped;
  // Wrapped only when there is a review: a lambda around an empty one would pass the later test
  // for a review and throw when called. It captures review by reference, which holds because the
  // call below finishes before this function returns.
  if (review) wrapped = [&](const Edits& e) { return review(e.edits); };
  return SnapshotEditsFromSourceWithStats(ctx, std::move(conn), *source, base,
                                          upload, host, user, ws, hash_workers,
                                          upload_workers, wrapped, stats);
}

Result<Edits> SnapshotEditsWithStats(const Context& ctx,
                                     std::shared_ptr<rpc::Conn> conn,
                                     bool upload, int hash_workers,
                                     int upload_workers, const Host& host,
                                     const UserConfig& user, const Config& ws,
                                     SnapshotStats* stats) {
  // The null base is what selects the workspace's own snapshot.
  return SnapshotEditsAgainstBaseWithStats(ctx, std::move(conn), nullptr,
                                           upload, hash_workers, upload_workers,
                                           host, user, ws, nullptr, stats);
}

namespace {
int DefaultUploadWorkers() {
  // Two workers per CPU, held between 4 and 16: 1 CPU gives 4, 6 give 12 and 32 give 16.
  return std::clamp(platform::AvailableCPUs() * 2, 4, 16);
}
}  // namespace

Result<Edits> SnapshotEdits(const Context& ctx, std::shared_ptr<rpc::Conn> conn,
                            bool upload, const Host& host,
                            const UserConfig& user, const Config& ws) {
  return SnapshotEditsWithStats(ctx, std::move(conn), upload,
                                DefaultHashWorkers(), DefaultUploadWorkers(),
                                host, user, ws, nullptr);
}

Result<Edits> SnapshotEditsUnlessSame(const Context& ctx,
                                      std::shared_ptr<rpc::Conn> conn,
                                      const Host& host, const UserConfig& user,
                                      const Config& ws) {
  VN_TRY(source, EditSourceFor(host, ws));
  // The source was made for this call, so the switch affects no other caller. It is read only in
  // GetEditsAgainstOwnBase, which is why the base passed below has to stay null. A source of
  // another kind has no such switch and answers as usual.
  if (auto* walk = dynamic_cast<WalkEditSource*>(source.get())) {
    walk->OmitFilesIfSame();
  }
  return SnapshotEditsFromSourceWithStats(
      ctx, std::move(conn), *source, nullptr, false, host, user, ws,
      DefaultHashWorkers(), DefaultUploadWorkers(), nullptr, nullptr);
}

Result<Edits> SnapshotEditsAgainstBase(const Context& ctx,
                                       std::shared_ptr<rpc::Conn> conn,
                                       const BaseSnapshot& base, bool upload,
                                       const Host& host, const UserConfig& user,
                                       const Config& ws) {
  return SnapshotEditsAgainstBaseWithStats(
      ctx, std::move(conn), &base, upload, DefaultHashWorkers(),
      DefaultUploadWorkers(), host, user, ws, nullptr, nullptr);
}

Result<Edits> SnapshotEditsAgainstPendingBase(
    const Context& ctx, std::shared_ptr<rpc::Conn> conn,
    const BaseSnapshot& base, const std::function<Status()>& base_ready,
    const Host& host, const UserConfig& user, const Config& ws) {
  VN_TRY(source, EditSourceFor(host, ws));
  // base is passed on by reference while it may still be filling, so it has to outlive this call
  // and keep its address. Upload is off, so the connection goes unused.
  return SnapshotEditsFromSourceWithStats(
      ctx, std::move(conn), *source, &base, false, host, user, ws,
      DefaultHashWorkers(), DefaultUploadWorkers(), nullptr, nullptr,
      base_ready);
}

Result<Edits> SnapshotEditsAgainstPatchedBaseUploaded(
    const Context& ctx, std::shared_ptr<rpc::Conn> conn, const Host& host,
    const UserConfig& user, const Config& ws, workspace::LazyBaseSnapshot& own,
    const workspace::BaseSnapshotPatch& patch, const ReviewFunc& review) {
  VN_TRY(edits, SnapshotEditsAgainstPatchedBase(ctx, host, ws, own, patch));
  // Runs on the edits left after the excludes and before the upload; an error from it returns with
  // nothing stored. The upload statistics are required by the callee and dropped here.
  if (review) VN_CHECK_OK(review(edits));
  transfer::UploadStats stats;
  VN_CHECK_OK(UploadEditedFiles(ctx, std::move(conn), host, user, ws,
                                DefaultUploadWorkers(), &edits, &stats));
  return edits;
}

Result<Edits> SnapshotEditsReviewed(
    const Context& ctx, std::shared_ptr<rpc::Conn> conn,
    const BaseSnapshot& base,
    const std::function<Status(const FileEdits&)>& review, const Host& host,
    const UserConfig& user, const Config& ws) {
  // Upload is on, so the edits come back with blob ids once the review has accepted them.
  return SnapshotEditsAgainstBaseWithStats(
      ctx, std::move(conn), &base, true, DefaultHashWorkers(),
      DefaultUploadWorkers(), host, user, ws, review, nullptr);
}

}  // namespace vn::worktree
