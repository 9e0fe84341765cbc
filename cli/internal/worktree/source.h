// Edit sources and workspace edits: which file edits turn a base snapshot
// into a workspace's current content (a full workspace answers with a scan
// against its base), the edits filtered by the run's exclude patterns,
// optionally shown to a review and made uploadable with blob ids, and the
// current bytes of a working file (working_read.h).
#ifndef VN_CLI_INTERNAL_WORKTREE_SOURCE_H_
#define VN_CLI_INTERNAL_WORKTREE_SOURCE_H_

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "cli/internal/transfer/transfer.h"
#include "cli/internal/worktree/edits.h"
#include "cli/internal/worktree/scan.h"
#include "cli/internal/worktree/working_read.h"
#include "platform/fs.h"
#include "rpc/conn.h"

namespace vn::worktree {

struct Edits {
  FileEdits edits;     // sorted by SortFileEdits
  WorkingFiles files;  // every scanned file, or only the edited ones (above)
  // Set by a source diffing against its own base: a lazy source's layer
  // base, or the snapshot a checkout's scan read (of a scan that gave the
  // edited files only, the snapshot's files at the edits' paths).
  std::string base_commit;
  BaseSnapshotFiles base_files;
  ScanStats scan;
  std::chrono::nanoseconds diff_duration{0};
  // Edits the host's exclude patterns left out: they stay in the checkout
  // and in no patchset.
  size_t excluded = 0;
};

class EditSource {
 public:
  virtual ~EditSource() = default;
  virtual Result<Edits> GetEdits(const Context& ctx, const BaseSnapshot& base,
                                 int workers) = 0;
  // Against the workspace's own base snapshot: read through the host, then
  // as GetEdits.
  virtual Result<Edits> GetEditsAgainstOwnBase(const Context& ctx,
                                               const Host& host, int workers);
  // Against a base another thread is still building: ready() waits for it
  // and gives that thread's error. By default it waits first, then as
  // GetEdits.
  virtual Result<Edits> GetEditsWhenReady(const Context& ctx,
                                          const BaseSnapshot& base,
                                          const std::function<Status()>& ready,
                                          int workers);
};

// A full workspace: a scan of the checkout against the base.
class WalkEditSource : public EditSource {
 public:
  WalkEditSource(Host host, Config ws)
      : host_(std::move(host)), ws_(std::move(ws)) {}
  Result<Edits> GetEdits(const Context& ctx, const BaseSnapshot& base,
                         int workers) override;
  // The snapshot is read once, beside the scan's walk, and returned in
  // base_commit and base_files. After OmitFilesIfSame, a checkout equal to
  // that base comes back with no edits and no files, and any other with
  // the edited files only (those the edits upsert).
  Result<Edits> GetEditsAgainstOwnBase(const Context& ctx, const Host& host,
                                       int workers) override;
  // The walk starts at once; it waits for the base only where it reads the
  // base's entries (the ignore rules of a folder that has any), and the
  // comparison after it. A checkout equal to the base comes back with no
  // edits and no files.
  Result<Edits> GetEditsWhenReady(const Context& ctx, const BaseSnapshot& base,
                                  const std::function<Status()>& ready,
                                  int workers) override;
  // Against the workspace's own snapshot with a patch applied (patched):
  // the edited files only come back (none for a checkout equal to it), and
  // in base_files the patched snapshot's files at the edits' paths. With
  // ready given, patched is still being made on another thread: the walk
  // starts at once and waits for it only where it reads its entries.
  Result<Edits> GetEditsAgainstPatchedBase(
      const Context& ctx, const workspace::PatchedBaseFiles* patched,
      const std::function<Status()>& ready, int workers,
      const std::function<bool()>& standing = {},
      const workspace::FillingBaseIndex* under = nullptr);
  void OmitFilesIfSame() { omit_if_same_ = true; }

 private:
  Host host_;
  Config ws_;
  bool omit_if_same_ = false;
};

// The source of the workspace at the host's root: a scan for a full
// workspace, the overlay of its local layer for a lazy one (which needs the
// host's mount record and layer view callbacks).
Result<std::unique_ptr<EditSource>> EditSourceFor(const Host& host,
                                                  const Config& ws);

struct SnapshotStats {
  ScanStats scan;
  transfer::UploadStats upload;
  std::chrono::nanoseconds diff_duration{0};
};

using ReviewFunc = std::function<Status(const Edits&)>;

// Edits of the workspace against base from source (with base == nullptr
// against the workspace's own snapshot): filtered by the host's exclude
// patterns, shown to review (may be empty), and with upload set, every
// changed content stored on the server and its blob id attached.
Result<Edits> SnapshotEditsFromSourceWithStats(
    const Context& ctx, std::shared_ptr<rpc::Conn> conn, EditSource& source,
    const BaseSnapshot* base, bool upload, const Host& host,
    const UserConfig& user, const Config& ws, int hash_workers,
    int upload_workers, const ReviewFunc& review, SnapshotStats* stats,
    const std::function<Status()>& base_ready = {});
// Stores on the server every content the edits upsert that it may lack, and
// attaches the blob ids, reading the working files at the edits' paths.
Status UploadEditedFiles(const Context& ctx, std::shared_ptr<rpc::Conn> conn,
                         const Host& host, const UserConfig& user,
                         const Config& ws, int upload_workers, Edits* edits,
                         transfer::UploadStats* stats);
Result<Edits> SnapshotEditsAgainstBaseWithStats(
    const Context& ctx, std::shared_ptr<rpc::Conn> conn,
    const BaseSnapshot* base, bool upload, int hash_workers, int upload_workers,
    const Host& host, const UserConfig& user, const Config& ws,
    const std::function<Status(const FileEdits&)>& review,
    SnapshotStats* stats);
// Against the workspace's own base snapshot, returned in base_commit and
// base_files for a checkout.
Result<Edits> SnapshotEditsWithStats(const Context& ctx,
                                     std::shared_ptr<rpc::Conn> conn,
                                     bool upload, int hash_workers,
                                     int upload_workers, const Host& host,
                                     const UserConfig& user, const Config& ws,
                                     SnapshotStats* stats);
Result<Edits> SnapshotEdits(const Context& ctx, std::shared_ptr<rpc::Conn> conn,
                            bool upload, const Host& host,
                            const UserConfig& user, const Config& ws);
// As SnapshotEdits without upload, for a caller that needs the files only
// when something changed: a checkout equal to its own base comes back with no
// edits, no files and no base files (base_commit is still set), and any other
// with the edited files only (the ones the edits upsert) and the base's files
// at the edits' paths only.
Result<Edits> SnapshotEditsUnlessSame(const Context& ctx,
                                      std::shared_ptr<rpc::Conn> conn,
                                      const Host& host, const UserConfig& user,
                                      const Config& ws);
Result<Edits> SnapshotEditsAgainstBase(const Context& ctx,
                                       std::shared_ptr<rpc::Conn> conn,
                                       const BaseSnapshot& base, bool upload,
                                       const Host& host, const UserConfig& user,
                                       const Config& ws);
// Against a base that another thread is still building (no upload):
// base_ready() waits for it and gives that thread's error, so the scan of a
// checkout runs beside the work that builds its base. With no edits the
// files may be left out (a checkout's scan builds none when it shows the base
// exactly).
Result<Edits> SnapshotEditsAgainstPendingBase(
    const Context& ctx, std::shared_ptr<rpc::Conn> conn,
    const BaseSnapshot& base, const std::function<Status()>& base_ready,
    const Host& host, const UserConfig& user, const Config& ws);
// The workspace's base snapshot read through the host into own: the binary
// file read in place (an index), or what the host's reader gives.
Status OpenHostBaseSnapshot(const Host& host, workspace::LazyBaseSnapshot* own);
// As SnapshotEditsUnlessSame, against the workspace's own snapshot (read
// into own by OpenHostBaseSnapshot) with the patch applied, for a checkout
// on a changeset: the snapshot is read in place and the patch holds the
// ancestors' edits alone, so the road costs what the clean one does and the
// changeset's paths. base_commit is own's.
Result<Edits> SnapshotEditsAgainstPatchedBase(
    const Context& ctx, const Host& host, const Config& ws,
    workspace::LazyBaseSnapshot& own,
    const workspace::BaseSnapshotPatch& patch);
// The same, with the patched snapshot still being made on another thread
// (the ancestors' edits asked of the server): base_ready() waits for it and
// gives that thread's error, by when *patched holds it; the checkout is
// walked meanwhile, and base_standing(), when given, tells without waiting
// whether it stands yet, and base_under, when given, is the snapshot under
// the patch as it is read (see ScanFilesWithStats). base_commit is left to
// the caller.
Result<Edits> SnapshotEditsAgainstPendingPatchedBase(
    const Context& ctx, const Host& host, const Config& ws,
    const workspace::PatchedBaseFiles* patched,
    const std::function<Status()>& base_ready,
    const std::function<bool()>& base_standing = {},
    const workspace::FillingBaseIndex* base_under = nullptr);
// As SnapshotEditsAgainstPatchedBase, shown to review (may be empty) and
// with every changed content stored on the server and its blob id attached:
// the edits of a changeset measured against its parent's files, the
// snapshot read in place with the ancestors' edits as the patch.
Result<Edits> SnapshotEditsAgainstPatchedBaseUploaded(
    const Context& ctx, std::shared_ptr<rpc::Conn> conn, const Host& host,
    const UserConfig& user, const Config& ws, workspace::LazyBaseSnapshot& own,
    const workspace::BaseSnapshotPatch& patch, const ReviewFunc& review = {});
Result<Edits> SnapshotEditsReviewed(
    const Context& ctx, std::shared_ptr<rpc::Conn> conn,
    const BaseSnapshot& base,
    const std::function<Status(const FileEdits&)>& review, const Host& host,
    const UserConfig& user, const Config& ws);

}  // namespace vn::worktree

#endif  // VN_CLI_INTERNAL_WORKTREE_SOURCE_H_
