// Operations on the model's proposed changes: applying file edits to trees,
// comparing trees, uploading patchsets, submitting and landing, dependency
// trees and their restack. Every function expects the model's lock held.
#ifndef VN_TESTING_FAKESERVER_CHANGES_H_
#define VN_TESTING_FAKESERVER_CHANGES_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "testing/fakeserver/state.h"

namespace vn::fakeserver {

using FileEdits = google::protobuf::RepeatedPtrField<pb::FileEdit>;

// One path that differs between two trees, with its entry on each side. A
// path absent on one side, or of another kind there, stands for everything
// below it; directories on both sides are compared entry by entry.
struct PathDiff {
  std::string path;
  std::optional<TreeItem> a, b;
};
std::vector<PathDiff> DiffTrees(Model& m, std::string_view a,
                                std::string_view b);
bool SameItem(const std::optional<TreeItem>& a,
              const std::optional<TreeItem>& b);

// The tree the edits make of a root tree. Upserts name stored contents by blob
// id or content hash; a missing content is FailedPrecondition.
Result<std::string> ApplyEdits(Model& m, std::string_view root_tree,
                               const FileEdits& edits);
// Edits that turn tree a into tree b, sorted by path.
std::vector<pb::FileEdit> EditsBetween(Model& m, std::string_view a,
                                       std::string_view b);
// The paths edits change: each path, and the source of each rename, sorted.
std::vector<std::string> EditedPaths(const FileEdits& edits);
// The folders of tree a that tree b holds a file or link in place of, among
// the paths, each as "path (N files)" with the files the folder held: what a
// patchset replaced, as the service replaces a folder by a file that an upsert
// or a move puts at its path.
std::vector<std::string> ReplacedFolders(Model& m, std::string_view a,
                                         std::string_view b,
                                         const std::vector<std::string>& paths);

// The changeset a text names: its id, its handle, the commit it landed as, or
// a prefix of its id of 4 to 32 hexadecimal digits ("cs_" optional).
Result<ChangesetRec*> FindChangeset(Model& m, std::string_view text);
// The current patchset: the one current_patchset_id names, else the last.
const pb::Patchset* CurrentPatchset(const pb::Changeset& cs);
pb::Patchset* FindPatchset(Model& m, std::string_view id,
                           ChangesetRec** owner = nullptr);
// The patchset named by number or id within a changeset.
const pb::Patchset* PatchsetOf(const pb::Changeset& cs, std::string_view text);
// The tree a patchset's edits apply to: its base patchset's result, or its
// base commit's tree.
Result<std::string> BaseTreeOf(Model& m, const pb::Patchset& ps);

// Who may do what with a slice's changes: the slice, once the caller holds
// at least min_role on it (PermissionDenied below it, NotFound when it is
// unknown).
Result<SliceRec*> SliceWithRole(Model& m, const Principal& who,
                                const pb::SliceRef& ref,
                                std::string_view min_role);
// Edits may only touch the slice's included paths.
Status CheckEditPaths(const SliceRec& s, const std::vector<std::string>& paths);
std::string UsernameOf(Model& m, std::string_view subject_id);
// The state of a path in a tree, as validation records it.
pb::PathBase PathBaseOf(Model& m, std::string_view tree,
                        std::string_view commit, const std::string& path);
// What a submit in the slice needs.
pb::SubmitRequirements RequirementsOf(Model& m, const SliceRec& s);
pb::ActorAttribution Attribution(Model& m, const Principal& who);

ChangesetRec& NewChangeset(Model& m, const SliceRec& s, const Principal& who,
                           std::string base_commit, std::string title,
                           std::string description);
// One patchset upload, with the optimistic checks of the request; answers the
// current patchset unchanged when the upload changes nothing.
Result<pb::Patchset> Upload(Model& m, ChangesetRec& rec,
                            const pb::UpdateChangesetRequest& req,
                            const Principal& who);
// The bytes of the changeset as served: its fields as they stand, its
// patchsets from the encodings it keeps (written once each), so that a
// changeset updated a hundred times is not encoded whole on every read.
std::string ChangesetWire(ChangesetRec& rec);
// Upload answering the patchset where the changeset keeps it (valid until
// the changeset's patchsets change), for a caller that sends it as it lies
// rather than copying all its per-path records.
Result<const pb::Patchset*> UploadPatchset(
    Model& m, ChangesetRec& rec, const pb::UpdateChangesetRequest& req,
    const Principal& who);
// Submits the current patchset: lands it on the main line (merging on the
// server when the main line moved and the paths do not clash), or accepts it
// as pending publication when the slice's policy says so.
Result<pb::SubmitChangesetResponse> Submit(
    Model& m, ChangesetRec& rec, const pb::SubmitChangesetRequest& req,
    const Principal& who);
// Lands a changeset pending publication; a clash sends it back to draft.
void Publish(Model& m, ChangesetRec& rec);

// A tree as served: entries in display order with depth, order, state and
// their changesets embedded. With patchsets_encoded (for an answer that is
// only sent), each embedded changeset holds its patchsets as the bytes of
// their encodings, written from the records where they lie and sent as its
// patchsets field, rather than as copies of the records: a tree whose
// changesets were updated a hundred times holds a hundred patchsets of each,
// with all their per-path records.
pb::ChangesetStack StackView(Model& m, const pb::ChangesetStack& stored,
                             bool patchsets_encoded = false);
// The changeset's record less its patchsets, as a summary leaves them out:
// they are set aside while the rest is copied.
void SummaryInto(pb::Changeset& cs, pb::Changeset* out);
// The tree's entries in display order with their depth and orders, without
// their changesets or states.
pb::ChangesetStack StackLayout(const pb::ChangesetStack& stored);
// Gives a changeset record its place in its tree, as the entry laid out by
// StackLayout stands: every answer that carries the record shows the same.
void PlaceInTree(const pb::ChangesetStackEntry& placed, pb::Changeset* cs);
// A root that waits for a replay onto its tree's base (the tree moved to
// another commit, or the root stands on a patchset) shows so as the reason
// its submit is blocked, unless its record holds another: a record read
// without its tree still tells that the tree's base moved under it.
void ShowReplayWait(Model& m, const pb::ChangesetStack& stored,
                    const pb::ChangesetStackEntry& placed, pb::Changeset* cs);
Result<pb::RestackResponse> Restack(Model& m, pb::ChangesetStack& stack,
                                    const pb::RestackRequest& req,
                                    const Principal& who);
// A new patchset of the changeset that makes the changes over its current
// one, on the same base, uploaded as its author would.
Result<pb::Patchset> AmendPatchset(Model& m, ChangesetRec& rec,
                                   const std::vector<FileChange>& changes);
// Sets an entry's parent link as stored, without any check, as a damaged
// record would hold it.
Status ForceStackParent(Model& m, std::string_view stack_id,
                        std::string_view changeset_id,
                        std::string_view parent_id);
// Sets a tree's base commit as stored, its patchsets left as they are: a
// tree the server put on another commit, for the next restack to replay.
Status ForceStackBase(Model& m, std::string_view stack_id,
                      std::string_view commit_id);
// The tree a changeset stacked on parent_id joins: the parent's, or a new one
// with the parent as its root when the parent stands alone.
Result<std::string> TreeForParent(Model& m, const SliceRec& slice,
                                  const Principal& who,
                                  std::string_view parent_id);
Result<pb::SubmitStackResponse> SubmitStack(Model& m,
                                            pb::ChangesetStack& stack,
                                            const pb::SubmitStackRequest& req,
                                            const Principal& who);

}  // namespace vn::fakeserver

#endif  // VN_TESTING_FAKESERVER_CHANGES_H_
