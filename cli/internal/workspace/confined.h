// Confined workspace I/O: every file the program places into a workspace, or
// reads back from it, goes through a handle rooted at the workspace root that
// neither ".." nor a symbolic link can leave. Paths into .vn are refused,
// directories are never traversed through links, and links are only created or
// followed when they point inside the root.
#ifndef VN_CLI_INTERNAL_WORKSPACE_CONFINED_H_
#define VN_CLI_INTERNAL_WORKSPACE_CONFINED_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/base/error.h"
#include "platform/fs.h"

namespace vn::workspace {

// What stands in a checkout where a file is to be placed and keeps it out: a
// link or a file where a folder of its path must be, or a folder where the
// file itself goes.
inline constexpr ErrorKind kErrPathBlocked{
    "something in the checkout stands where the path's folder must be"};
inline constexpr ErrorKind kErrFolderInTheWay{
    "a folder stands where the file must be written"};

// A workspace-relative path with "/" as its separator and one optional
// leading "/", taken as it stands: a backslash or a blank is a byte of a
// name, so a name from the server is written where it says. Refuses empty
// paths, empty, "." and ".." segments, and .vn segments (a
// ReservedPathError).
Result<std::string> CleanConfinedRelPath(std::string_view rel);

// Whether a link at link_path (inside root) with this target may be created or
// followed: a relative target that resolves inside the root, not to the root
// itself and not into .vn, also through every link met on the way.
bool IsSafeRelativeSymlink(const std::string& root,
                           const std::string& link_path,
                           std::string_view target);

// What the writer refuses of a relative path by its name alone, before any
// file system is looked at: what CleanConfinedRelPath refuses (a NUL byte, an
// empty, "." or ".." segment, a .vn segment), a .git segment, and a segment
// longer than name_max bytes (ENAMETOOLONG). For content that reaches the
// user by another road than this writer (a lazy workspace's served tree), so
// that both leave out the same paths; the error is the writer's own, which
// RefusalOf reads.
Status CheckPlaceablePath(std::string_view rel, size_t name_max = 255);

// IsSafeRelativeSymlink for a tree that is not on disk: link_target gives the
// target of a root-relative path that is a link in the tree (nullopt when it
// is none), and the links met on the way are resolved through it. The same
// rule holds: a relative target that resolves inside the root, not to the
// root itself and not into .vn, also through every link on the way.
using TreeLinkTarget =
    std::function<std::optional<std::string>(const std::string& rel)>;
bool IsSafeTreeSymlink(std::string_view link_rel, std::string_view target,
                       const TreeLinkTarget& link_target);

// Creates the directories of a cleaned relative path below the open root,
// refusing links and non-directories on the way.
Status MkdirAllNoSymlinksInRoot(const platform::RootDir& root,
                                std::string_view rel_dir);
// The same walk without creating anything; a missing directory is a not-found
// failure.
Status EnsureNoAncestorSymlinksInRoot(const platform::RootDir& root,
                                      std::string_view rel_dir);

// A placed file: its absolute path, its information after the write, the bytes
// written, and whether it was made as a copy-on-write clone.
struct PlacedFile {
  std::string abs_path;
  platform::FileInfo info;
  int64_t written = 0;
  bool cloned = false;
};

// What a command read at a path before it writes over it or removes it:
// the file or link its scan found there (content hash, git-style mode and
// size), or nothing. A writer given one looks again right before its rename
// over the path (or the removal): anything else there now was put by
// someone else meanwhile, such as an editor's save while a sync runs, and
// the write or removal is not made; it fails with kErrChangedSinceRead and
// leaves the file as it is.
struct ReadBefore {
  bool present = false;
  std::string_view content_hash;
  uint32_t mode = 0;
  int64_t size = -1;  // unknown when negative
};
inline constexpr ErrorKind kErrChangedSinceRead{
    "the file changed after it was read"};
// Ok when rel (below the opened root) still holds what was read.
Status CheckStillHolds(const platform::RootDir& root, std::string_view rel,
                       const ReadBefore& before);

// One-shot operations; each opens and closes its own handle on the root.
// before, when given, is what the caller read at rel (see ReadBefore).
Result<std::string> EnsureConfinedDir(const std::string& root,
                                      std::string_view rel_dir);
Result<PlacedFile> WriteConfinedFile(const std::string& root,
                                     std::string_view rel, uint32_t mode,
                                     std::string_view content,
                                     const ReadBefore* before = nullptr);
Status RemoveConfinedFile(const std::string& root, std::string_view rel,
                          const ReadBefore* before = nullptr);
Result<std::string> ReadConfinedFile(const std::string& root,
                                     std::string_view rel);

// A reader of content to place: fills the buffer, giving 0 at the end.
using ContentReader = std::function<Result<size_t>(char* buf, size_t n)>;
ContentReader ReaderOf(std::string_view data);

// A link a run places: its workspace-relative path and its target.
struct LinkToPlace {
  std::string rel;
  std::string target;
};

// Links are judged against the tree a run made, not the order it wrote them
// in. A link is judged on disk through the links it meets when it is
// written, so one written before the rest of its chain (a link to a link to a
// file not yet there) was refused as dangling and written as a regular file
// holding its target; and one that stayed inside may now leave the root
// through a link written after it. Once a run has placed its files:
//   - each link of written whose path still holds exactly its target as a
//     regular file, and which is safe now, is placed as a link, round after
//     round until none is (a chain takes at most its length in rounds);
//   - then each link at rels (the tree's links a run may have changed) that
//     now resolves outside the root is replaced by a regular file holding its
//     target, as an unsafe link is written, until no link changes.
Status SettleConfinedLinks(const std::string& root,
                           const std::vector<LinkToPlace>& written,
                           const std::vector<std::string>& rels);

// Every file placed into a checkout is first written under a temporary name
// in its folder, ".vn-write-" and a suffix unique to the writing process, and
// then renamed over its path, so that a kill or a full disk leaves either the
// old file or the new one there. A kill leaves at most such a file behind;
// scans pass over these names and writers remove the ones they meet.
inline constexpr std::string_view kCheckoutTempPrefix = ".vn-write-";
bool IsCheckoutTempName(std::string_view name);
// Whether a temporary name was left by a writer that is no longer running
// (the name holds the writer's process id), so that it may be removed.
bool IsStaleCheckoutTemp(std::string_view name);
// Removes every such file below root whose writer is gone (the checkout's
// folders, not .vn nor .git, links not followed): for a command that refuses
// before its scan, which would otherwise remove them. Best effort: a folder
// that cannot be read is passed over.
void RemoveStaleCheckoutTemps(const std::string& root);

// Keeps the root open for the many writes of a checkout; safe for concurrent
// use.
class ConfinedWriter {
 public:
  // clone false places every file as a copy (the run forces copies).
  static Result<std::unique_ptr<ConfinedWriter>> New(const std::string& root,
                                                     bool clone);

  Status Close();
  // The caller promises the root was empty when writing began: placed files
  // need no look at what is at their path.
  void SetFreshRoot(bool fresh) { fresh_root_ = fresh; }
  bool CowUnsupported() const { return cow_unsupported_; }
  const std::string& root() const { return abs_root_; }

  Result<std::string> EnsureDir(std::string_view rel_dir);
  // Git-style modes: 0120000 places a link whose target is the content (a
  // regular file holding the target when the link would be unsafe); anything
  // else a regular file, 0755 when any execute bit is set, else 0644.
  Result<PlacedFile> WriteFromReader(std::string_view rel, uint32_t mode,
                                     const ContentReader& content);
  // Places the file src (an object of the content cache) at rel: cloned where
  // the file system shares extents and the writer may clone, else copied.
  Result<PlacedFile> CloneFromFile(std::string_view rel, uint32_t mode,
                                   const std::string& src);
  // before: what the caller read at rel (see ReadBefore).
  Result<PlacedFile> CloneFromFileWithInfo(std::string_view rel, uint32_t mode,
                                           const std::string& src,
                                           const platform::FileInfo* src_info,
                                           const ReadBefore* before = nullptr);

 private:
  ConfinedWriter() = default;
  Status PrepareTarget(std::string_view rel, std::string_view shown);
  Result<PlacedFile> WritePrepared(const std::string& rel, uint32_t mode,
                                   const ContentReader& content);
  std::string Abs(std::string_view rel) const;

  std::string abs_root_;
  platform::RootDir root_;
  std::shared_mutex mu_;
  std::unordered_set<std::string> ensured_dirs_;
  std::atomic<bool> cow_unsupported_{false};
  std::atomic<bool> fresh_root_{false};
};

// Copies the files at the given paths (workspace-relative or account-rooted, as
// a sync is about to overwrite them) to .vn/sync-backup/<UTC stamp>/; gives
// that directory relative to the root. Paths that no longer exist are skipped.
// Backups of the same second share the folder, unless an earlier one holds a
// folder where a copy must go (or a file where a copy needs a folder): then
// the copies go to the first free "<UTC stamp>-N" (N from 2) beside it.
// Old backups are pruned afterwards (PruneSyncBackups).
Result<std::string> BackupUncommittedEdits(
    const std::string& root, const std::vector<std::string>& paths);

// The pruning rule of .vn/sync-backup, as the sync help states it: backups
// older than kSyncBackupMaxAgeDays are removed, then the oldest ones while all
// of them together hold more than kSyncBackupMaxBytes; the newest backup is
// always kept. now_unix is the current time in seconds.
inline constexpr int kSyncBackupMaxAgeDays = 30;
inline constexpr int64_t kSyncBackupMaxBytes = int64_t{512} << 20;
inline constexpr std::string_view kSyncBackupRule =
    "Before a sync writes over uncommitted edits they are copied to "
    ".vn/sync-backup/<UTC time>. Backups older than 30 days are removed after "
    "each new one, and then the oldest while all of them together hold more "
    "than 512 MB; the newest backup is always kept.";
Status PruneSyncBackups(const std::string& root, int64_t now_unix);

// Whether the directory's file system ignores letter case, by a probe file.
bool IsCaseInsensitiveDir(const std::string& dir);
// Groups of paths that differ only in letter case, each sorted and without
// duplicates, the groups sorted by their first path.
std::vector<std::vector<std::string>> FindCaseCollisions(
    const std::vector<std::string>& paths);

}  // namespace vn::workspace

#endif  // VN_CLI_INTERNAL_WORKSPACE_CONFINED_H_
