// File edits and snapshots: patterns that leave paths out of a changeset,
// the order of edit lists, and arithmetic on snapshots (applying edits,
// diffing two snapshots, the net edits over another snapshot, the paths that
// differ between a base and the working files).
#ifndef VN_CLI_INTERNAL_WORKTREE_EDITS_H_
#define VN_CLI_INTERNAL_WORKTREE_EDITS_H_

#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cli/internal/workspace/base_snapshot_patch.h"
#include "cli/internal/worktree/changed_paths.h"
#include "cli/internal/worktree/host.h"
#include "cli/internal/worktree/scan.h"
#include "proto/core/v1/changeset.pb.h"

namespace vn::worktree {

namespace v1 = ::vornwell::core::v1;
using FileEdits = std::vector<v1::FileEdit>;

// ---- Exclude patterns ----

inline constexpr ErrorKind kErrInvalidExclude{"invalid --exclude pattern"};
// The offending pattern exactly as given; the error's text is
// "invalid --exclude pattern: <pattern>".
struct InvalidExcludeError : ErrorDetail {
  explicit InvalidExcludeError(std::string p) : pattern(std::move(p)) {}
  std::string pattern;
};

// Backslashes to "/", trimmed, one leading "./" and one trailing "/" removed.
std::string NormalizeExcludePattern(std::string_view pattern);
Result<std::vector<std::string>> ValidateExcludePatterns(
    const std::vector<std::string>& patterns);
// The forms under which a path can be excluded: global, global without "/",
// and relative to each included folder that holds it.
std::vector<std::string> WorkspacePathCandidates(std::string_view path,
                                                 const Config& cfg);
bool MatchesAnyWorkspaceGlob(std::string_view path,
                             const std::vector<std::string>& patterns,
                             const Config& cfg);
FileEdits FilterExcludedEdits(FileEdits edits,
                              const std::vector<std::string>& patterns,
                              const Config& cfg);

// ---- Edit order ----

// By path, then by operation, both in byte order ("delete" before "upsert").
void SortFileEdits(FileEdits* edits);

// ---- Snapshot arithmetic ----

vn::Error NoContentHashError();
// The editable record of a file of a snapshot as read.
BaseSnapshotFile SnapshotFileOf(const workspace::BaseFileView& v);
Status ApplyFileEditsToSnapshot(BaseSnapshot* snapshot, const FileEdits& edits,
                                const Config& cfg);
// The files of base at the paths and below them, as the editable map: all
// that edits at those paths can read or change. A path written with a
// trailing "/" is read both ways, as the edits read it.
BaseSnapshot BaseFilesAtPaths(const workspace::BaseFilesRef& base,
                              std::string_view commit_id,
                              const std::vector<std::string>& paths);
// The paths the edit reads or writes, each standing for what lies below it.
void AddTouchedPaths(const v1::FileEdit& e, std::set<std::string>* out);
// Puts into *patch what turns part (files of a base, from BaseFilesAtPaths)
// into edited (part with edits applied).
void PutPartChanges(const BaseSnapshot& part, const BaseSnapshot& edited,
                    workspace::BaseSnapshotPatch* patch);
// The edits applied to base as a patch over it: what ApplyFileEditsToSnapshot
// does to the whole map, done to the files at the paths the edits touch. A
// changeset changes a handful of the checkout's 80,000 files; the base read
// in place serves with the patch over it, where the editable map would cost
// a node and three strings a file, and a copy.
Result<workspace::BaseSnapshotPatch> PatchOfFileEdits(
    const workspace::BaseFilesRef& base, const FileEdits& edits,
    const Config& cfg);
void DeleteSnapshotPath(BaseSnapshotFiles* files, std::string_view path);
// A refused new path leaves the files as they were.
Status RenameSnapshotPath(BaseSnapshotFiles* files, std::string_view old_path,
                          std::string_view new_path, const Config& cfg);
Status CopySnapshotPath(BaseSnapshotFiles* files, std::string_view old_path,
                        std::string_view new_path, const Config& cfg);
// The changeset's current patchset applied; nothing without one.
Status ApplyCurrentPatchsetToSnapshot(BaseSnapshot* snapshot,
                                      const v1::Changeset* changeset,
                                      const Config& cfg);
const v1::Patchset* CurrentPatchset(const v1::Changeset* changeset);
FileEdits DiffSnapshots(const BaseSnapshot& base, const BaseSnapshot& target);
// Whether two snapshot files hold the same content with the same mode, as
// a checkout writes them.
inline bool SameSnapshotFile(const BaseSnapshotFile& a,
                             const BaseSnapshotFile& b) {
  return a.content_hash == b.content_hash &&
         NormalizeMode(a.mode) == NormalizeMode(b.mode);
}
// The net edits over part (the files of a base at the paths both lists
// touch and below them) of ancestors and then edits applied in turn.
Result<FileEdits> NetEditsOverPart(const BaseSnapshot& part,
                                   const FileEdits& ancestors,
                                   const FileEdits& edits, const Config& cfg);
// The net edits over base once ancestors and then edits stand on it: the
// difference of base and base with both applied, taken at the paths they
// touch, so a changeset's effect costs its paths and not the base's files.
Result<FileEdits> EffectiveEditsOverBase(const workspace::BaseFilesRef& base,
                                         const FileEdits& ancestors,
                                         const FileEdits& edits,
                                         const Config& cfg);
std::vector<std::string> ChangedPathsFromSnapshot(const BaseSnapshotFiles& base,
                                                  const WorkingFiles& working);

}  // namespace vn::worktree

#endif  // VN_CLI_INTERNAL_WORKTREE_EDITS_H_
