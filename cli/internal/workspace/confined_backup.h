// The backup of local files before a sync or hydration writes over them
// (.vn/sync-backup and its pruning), and the checks for letter case
// (confined_backup.cc).
#ifndef VN_CLI_INTERNAL_WORKSPACE_CONFINED_BACKUP_H_
#define VN_CLI_INTERNAL_WORKSPACE_CONFINED_BACKUP_H_

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"

namespace vn::workspace {

// Copies the files at the given paths (workspace-relative or account-rooted, as
// a sync is about to overwrite them) to .vn/sync-backup/<UTC stamp>/; gives
// that directory relative to the root. Paths that no longer exist are skipped.
// Backups of the same second share the folder, unless an earlier one holds a
// folder where a copy must go (or a file where a copy needs a folder): then
// the copies go to the first free "<UTC stamp>-N" (N from 2) beside it.
// Old backups are pruned afterwards (PruneSyncBackups).
Result<std::string> BackupUncommittedEdits(
    const std::string& root, const std::vector<std::string>& paths);

// The files a writer found changed after the command read them (saved while
// it ran, each left as it is): copied to the sync backup and each named on
// err. Nothing is done for none.
Status BackupSavedWhileWriting(const std::string& root,
                               const std::vector<std::string>& paths,
                               std::ostream& err);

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

#endif  // VN_CLI_INTERNAL_WORKSPACE_CONFINED_BACKUP_H_
