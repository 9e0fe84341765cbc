// What the files of the tree commands share: the refusals every command
// words alike, the connection of one command, the current patchset and the
// first conflicted changeset of a restack answer, the conflict record a
// restack leaves, and the snapshot builders' client.
#ifndef VN_CLI_INTERNAL_CMD_STACK_INTERNAL_H_
#define VN_CLI_INTERNAL_CMD_STACK_INTERNAL_H_

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/clibase/error.h"
#include "cli/internal/cmd/stack/stack.h"
#include "cli/internal/worktree/stack.h"
#include "cli/internal/worktree/tree_answer.h"
#include "core/encoding/utf8.h"
#include "core/strings/strings.h"
#include "rpc/channel.h"

namespace vn::cmd::stack {

using strings::Blank;
using strings::Trim;

inline vn::Error UserFail(std::string code, std::string message,
                          std::string hint = "") {
  return clibase::UserError(std::move(code), std::move(message),
                            std::move(hint));
}

// A state naming a changeset or patchset without a tree.
bool IsPreTreeState(const State& st);
vn::Error PreTreeError();
vn::Error NoActiveStackError(std::string hint = "Run vn create first.");
// The tree of an id the user typed, read with the workspace's held patchset
// kept: a tree the server does not know is named as typed, with where to
// find the trees there are.
Result<v1::ChangesetStack> GetTypedTree(const Context& actx,
                                        v1::ChangesetStackServiceClient& stacks,
                                        std::string_view id,
                                        const std::string& held);
// The local state with the pre-tree refusal and, when need_tree, the
// no_active_stack refusal with the hint.
Result<LocalState> LoadTreeState(clibase::App& app, const Deps& deps,
                                 bool need_tree,
                                 std::string hint = "Run vn create first.");

// The connection of one command, closed when it goes out of scope.
using CommandConn = ::vn::rpc::ChannelCloser;
Result<std::shared_ptr<::vn::rpc::Channel>> DialFor(clibase::App& app,
                                                    const Context& ctx,
                                                    const UserConfig& user);

// The patchset current_patchset_id names, else the last; null without any.
const v1::Patchset* CurrentOf(const v1::Changeset& cs);
// The first changeset of a restack answer whose current patchset lists a
// conflict.
struct Conflicted {
  const v1::Changeset* changeset = nullptr;
  const v1::Patchset* patchset = nullptr;
};
Conflicted FirstConflicted(const v1::RestackResponse* restack);
// The record a restack leaves: both bases the patchset's base commit (else
// the fallback), the changeset and patchset, and the converted conflicts.
ConflictState RestackConflictState(const Conflicted& c,
                                   std::string_view fallback_base);

// sync_conflicts (exit code 3): the command left conflicted paths in the
// checkout, so that scripts can tell it from a clean run.
vn::Error ConflictsLeftError(size_t paths);

// vn switch in a checkout that stands on no tree (the sync left it when its
// changeset landed with edits it never held): onto the open changeset the
// selector names, its tree replayed onto the workspace's base first, with the
// uncaptured edits carried onto it (see join.cc). False, with nothing done,
// when the workspace stands on a tree, is lazy, or the selector names no
// open changeset of a tree.
Result<bool> SwitchOntoTreeLeft(clibase::App& app, const Context& ctx,
                                std::string_view selector, const Deps& deps,
                                const clibase::Options& opts);
// Such a switch cut short once the state named its target, before its
// record went: the record is dropped; when the selector names that target,
// the switch is reported as done (true).
Result<bool> FinishCarriedSwitch(clibase::App& app, const Context& ctx,
                                 std::string_view selector, const Deps& deps,
                                 const clibase::Options& opts);

// The snapshot builders' view of the run.
worktree::StackClient StackClientOf(
    const v1::ChangesetServiceClient* changesets, const worktree::Host* host,
    const UserConfig& user);

// stack_parent_loop: following parent links came back to the changeset.
vn::Error ParentLoopError(std::string_view changeset_id);
// The path from the changeset down to its root, as the snapshot builders
// walk it, fails with ParentLoopError when its parent links come back on
// themselves; a changeset the tree lacks ends the walk.
Status CheckParentLinks(const v1::ChangesetStack* tree,
                        std::string_view changeset_id);

// The snapshot carried through the current patchsets on the tree's path to
// the changeset, as StackSnapshotThroughChangesetFromBase makes it, from a
// base the caller hands over (so that a large one is not copied).
Result<BaseSnapshot> CarryThrough(const Context& ctx,
                                  const worktree::StackClient& client,
                                  BaseSnapshot base, v1::ChangesetStack* tree,
                                  std::string_view changeset_id,
                                  const Config& cfg);
// What a checkout shows against its current changeset: the current
// changeset's snapshot along the tree, the scanned files, and the paths the
// workspace changed (empty when it equals either the tree's snapshot or the
// one its state's own patchset chain names, which differ when an ancestor
// got a new patchset since the workspace was written). exact tells that the
// checkout equals the tree's snapshot.
//
// With a target changeset the view also holds what moving there needs: the
// paths the patchsets on the way to either changeset touch (each with what
// lies below it), the base's files under them and the target's patchsets.
// Elsewhere both snapshots equal the base. Of a full checkout found exact,
// current holds only the files under the touched paths (the rest are the
// base's), and files is empty.
struct CheckoutView {
  // The snapshot the checkout shows: whole, or (current_whole false) only
  // at the touched paths, the rest being the base's.
  BaseSnapshot current;
  bool current_whole = true;
  worktree::WorkingFiles files;
  std::vector<std::string> changed;
  bool exact = false;
  std::vector<std::string> touched;
  BaseSnapshot touched_base;
  std::vector<v1::Patchset> target_patchsets;
  // With changes: the checkout shows the ancestors as the chain of its
  // state's patchset has them (written before an ancestor got a newer
  // patchset or the changeset another parent) rather than as the tree has
  // them now, at some path where the two differ.
  bool shows_older = false;
};
Result<CheckoutView> ViewCheckout(clibase::App& app, const Context& ctx,
                                  Conn conn, v1::ChangesetStack* tree,
                                  const Deps& deps, const UserConfig& user,
                                  const Config& cfg, const State& state,
                                  std::string_view target_id = {});
// The snapshot a checkout written for the patchset shows: the base carried
// through the chain from the patchset down its base patchsets; none when
// the chain cannot be followed to the base's own commit.
Result<std::optional<BaseSnapshot>> ChainShownSnapshot(
    clibase::App& app, const Context& ctx, Conn conn,
    const v1::ChangesetStack& tree, const Deps& deps, const UserConfig& user,
    const Config& cfg, std::string_view patchset_id);
// The patchsets' edits, in order.
Status ApplyPatchsets(BaseSnapshot* snap,
                      const std::vector<v1::Patchset>& patchsets,
                      const Config& cfg);
// The files of the snapshot at or below the paths.
BaseSnapshot SnapshotPart(const BaseSnapshot& snap,
                          const std::vector<std::string>& paths);
// The local-edit check of the commands that move the workspace: the paths
// ViewCheckout finds changed and, when none is, the checkout's files as the
// check read them (as a scan gives them, built from the snapshot the
// checkout was found to show where the check kept no files), for the
// writes of the move (MaterializeWorkspaceSnapshot's read).
struct CheckoutRead {
  std::vector<std::string> changed;
  worktree::WorkingFiles files;
  bool shows_older = false;  // as CheckoutView's
};
Result<CheckoutRead> ReadCheckout(clibase::App& app, const Context& ctx,
                                  Conn conn, v1::ChangesetStack* tree,
                                  const Deps& deps, const UserConfig& user,
                                  const Config& cfg, const State& state);
// The checkout road of MaterializeWorkspaceSnapshot with the scan already
// made: removes the scanned files the target lacks and writes the target's
// files whose content or mode the scan found different; the paths of kept
// (may be null) are left as they stand.
Status MaterializeCheckout(clibase::App& app, const Deps& deps,
                           const Context& ctx, Conn conn,
                           const UserConfig& user, const Config& cfg,
                           const BaseSnapshot& target, const std::string& root,
                           const worktree::WorkingFiles& scanned,
                           RefusedList* refused = nullptr,
                           const std::set<std::string>* kept = nullptr);
// The files a user edited over a move cut short, which the move finishing
// it leaves as they stand (edits on the changeset it moves to): copied to
// the sync backup and named on stderr first. Gives them as a set.
Result<std::set<std::string>> KeepEditsOverCutMove(
    clibase::App& app, const std::string& root,
    const std::vector<std::string>& paths, std::string_view command);
// The move journal of a command about to rewrite a full checkout to show
// the changeset to (none for a lazy workspace): written before its first
// file, so that a kill leaves a checkout the next move finishes. Gives the
// workspace root to end the move with, empty when nothing was recorded.
// The base snapshot of a full checkout at the commit: the slice's files
// there, listed by the server.
Result<BaseSnapshot> WorkspaceBaseAt(const Context& actx, Conn conn,
                                     std::string_view commit,
                                     const Config& cfg);
// A move onto a tree of another base commit names that tree and commit; a
// tree edit about to make its first server call passes the tree as it
// stands (its shape is recorded, see MoveJournal::tree_shape).
Result<std::string> RecordCheckoutMove(
    clibase::App& app, const Deps& deps, std::string_view command,
    std::string_view from, std::string_view to, std::string_view to_stack = {},
    std::string_view to_base = {}, const v1::ChangesetStack* before = nullptr);
// The shape of a tree: each changeset with its parent and place among its
// siblings, in a stable order.
std::string TreeShape(const v1::ChangesetStack& tree);
// Removes the record once the state names where the checkout stands.
Status EndCheckoutMove(const std::string& root);
// The command a detach journals its move under until the detached tree has
// been replayed onto its base (the tree edit's own record follows).
inline constexpr std::string_view kDetachMove = "vn detach";
// The commands a move and a reorder journal their moves under, from before
// their first server call until the edit's own record follows: a run cut
// short once the server reshaped the tree may not have replayed it yet, so
// the move that finishes one replays the tree first.
inline constexpr std::string_view kMoveEdit = "vn move";
inline constexpr std::string_view kReorderEdit = "vn reorder";

// Where MoveCheckout left the workspace: the target changeset and the state
// written for it.
struct MovedCheckout {
  std::string target_id;
  v1::Changeset target;
  State state;
  RefusedList refused;  // the paths the checkout write left out
  // The workspace root whose move journal still stands, when the caller
  // asked to remove it itself (after its report): empty otherwise.
  std::string journal_root;

  // conflicts_left when the target's patchset holds conflicts.
  Status ConflictsLeft() const;
  // "active: <id>", with the conflict guidance when there are conflicts.
  void PrintActive(std::ostream& w) const;
};
// Makes the workspace show the target entry of the tree and records it in
// the state (the switch without its output): refuses uncaptured edits, takes
// the files a move cut short already wrote for its own (a pending move
// journal), journals the checkout rewrite under command, and writes the
// target's conflict record when its patchset holds conflicts. The journal
// is removed once the state names the target, or, with keep_journal, left
// in MovedCheckout::journal_root for the caller to remove after its report.
Result<MovedCheckout> MoveCheckout(clibase::App& app, const Context& ctx,
                                   Conn conn, v1::ChangesetStack* tree,
                                   std::string_view target, const Deps& deps,
                                   const UserConfig& user, const Config& cfg,
                                   State state, std::string_view command,
                                   bool keep_journal = false);
// A restack (or its --continue) cut short while it rewrote the checkout:
// its server half was done before the journal was written, so what it still
// owes is the move the journal names. Finishes that move when the journal
// is a restack's and reports it as the restack would; gives false (and does
// nothing) when no restack journal stands.
Result<bool> FinishCutShortRestack(clibase::App& app, const Context& ctx,
                                   const Deps& deps,
                                   const clibase::Options& opts);

// workspace_dirty with the command's wording: "Run vn modify before <doing>."
// and "Create a changeset or discard local edits before <doing>.". Over the
// ancestors as they stood before the tree changed (shows_older: a newer
// patchset or another parent made elsewhere, or by a run whose answer was
// lost) a modify would take their files for the user's edits, undoing the
// change: the hint then leads through a restack first.
vn::Error DirtyError(const State& state, std::string_view doing,
                     bool shows_older = false);

// The display id: the short form, else the full id.
std::string DisplayID(std::string_view id);

}  // namespace vn::cmd::stack

#endif  // VN_CLI_INTERNAL_CMD_STACK_INTERNAL_H_
