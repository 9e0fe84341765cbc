/*
 * Measures a workspace against the parent a new changeset will sit on and yields the resulting
 * file edits. ComputeCreateEdits either reads the base in place with a patch for the ancestors
 * over it, or builds whole snapshot maps when the create moves the workspace. Both routes store a
 * recompute closure, run it once for the first edits, and then derive the effective edits from the
 * filled-in result. That last step reads the base, the ancestors and the edits, so it has to come
 * after all three are set.
 */
#include "cli/internal/cmd/changeset/create_edits.h"

#include "cli/internal/cmd/changeset/internal.h"
#include "cli/internal/worktree/edits.h"
#include "cli/internal/worktree/scan.h"
#include "cli/internal/worktree/source.h"
#include "cli/internal/worktree/stack.h"

namespace vn::cmd::changeset {
namespace {

// Two snapshot entries are equal when both are absent, or both present
// with the same content and mode (0 reads as a regular file).
bool SameEntry(const workspace::BaseSnapshotFile* a,
               const workspace::BaseSnapshotFile* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return a->content_hash == b->content_hash &&
         worktree::NormalizeMode(a->mode) == worktree::NormalizeMode(b->mode);
}

// Absence becomes a null pointer, the form SameEntry expects. The pointer refers into the map, so
// it must not be used after that entry is erased.
const workspace::BaseSnapshotFile* Entry(const workspace::BaseSnapshotFiles& f,
                                         const std::string& path) {
  auto it = f.find(path);
  return it == f.end() ? nullptr : &it->second;
}

}  // namespace

// The new edits as net edits against the workspace base once they stand on
// the parent's snapshot; the edits themselves without a parent or when that
// cannot be computed.
std::vector<v1::FileEdit> EffectiveEdits(const CreateEdits& ce,
                                         std::string_view anchor,
                                         const workspace::Config& ws) {
  if (anchor.empty()) return ce.edits;
  // A set through means the base is read in place and workspace_base was never filled, so the
  // choice here must match the route that built ce.
  const workspace::BaseFilesRef base =
      ce.through ? ce.through->own.Files()
                 : workspace::BaseFilesRef(&ce.workspace_base.files);
  auto eff = worktree::EffectiveEditsOverBase(base, ce.ancestors, ce.edits, ws);
  return eff ? std::move(*eff) : ce.edits;
}

namespace {

// The edits against the parent's files as the base read in place with the
// ancestors' patch over it: no map of the base's files is built.
Result<CreateEdits> ComputeCreateEditsOverBase(const EditRequest& r,
                                               const worktree::Host& host,
                                               const worktree::StackClient& sc,
                                               const Context& call) {
  CreateEdits out;
  out.through = std::make_shared<ParentOverBase>();
  // Opening comes first because the ancestor lookup needs the commit id of this base, and the
  // patch is computed over its files.
  VN_CHECK_OK(worktree::OpenHostBaseSnapshot(host, &out.through->own));
  VN_TRY(ancestors,
         worktree::ResolveStackAncestorEdits(
             call, sc, out.through->own.commit_id(), r.tree, r.anchor));
  out.ancestors = std::move(ancestors);
  VN_TRY(patch, worktree::PatchOfFileEdits(out.through->own.Files(),
                                           out.ancestors, r.ws));
  out.through->patch = std::move(patch);
  // The closure holds copies of the request and host and shares ownership of through, so it still
  // works after out is moved away. The raw pointers inside r, such as app, must outlive it. A
  // later call returns new edits but does not update edits or effective.
  out.recompute =
      [r, host, through = out.through]() -> Result<std::vector<v1::FileEdit>> {
    // This view points into through, which the closure keeps alive, and gives the review the
    // parent's files without merging base and patch.
    const workspace::PatchedBaseFiles parent(through->own.Files(),
                                             &through->patch);
    auto review = [&](const worktree::Edits& e) {
      return ReviewEdits(*r.app, e.edits, &parent, r.ws, r.opts, r.yes);
    };
    VN_TRY(got, worktree::SnapshotEditsAgainstPatchedBaseUploaded(
                    r.ctx, r.conn, host, r.user, r.ws, through->own,
                    through->patch, review));
    return std::move(got.edits);
  };
  VN_TRY(edits, out.recompute());
  out.edits = std::move(edits);
  out.effective = EffectiveEdits(out, r.anchor, r.ws);
  return out;
}

}  // namespace

Result<CreateEdits> ComputeCreateEdits(const EditRequest& r) {
  clibase::App& app = *r.app;
  worktree::Host host = r.deps->worktreeHost(app);
  v1::ChangesetServiceClient client(r.conn);
  worktree::StackClient sc{&client, &host, r.user};
  Context call = r.deps->authContext(app, r.ctx, r.user);
  auto lazy = r.deps->currentLazyWorkspace();
  // The in-place route needs a successful currentLazyWorkspace answer that is itself empty or
  // false; an error there takes the whole-map route too.
  if (!r.repositioning && !r.landed_parent && lazy && !*lazy) {
    return ComputeCreateEditsOverBase(r, host, sc, call);
  }
  CreateEdits out;
  VN_TRY(base, r.deps->readBaseSnapshot(app));
  out.workspace_base = base;
  out.parent_snapshot = base;
  if (!r.anchor.empty()) {
    VN_TRY(ancestors, worktree::ResolveStackAncestorEdits(
                          call, sc, base.commit_id, r.tree, r.anchor));
    out.ancestors = std::move(ancestors);
    // Only parent_snapshot gets the ancestors' edits. workspace_base stays unpatched because
    // EffectiveEdits applies the ancestors over it itself.
    VN_CHECK_OK(worktree::ApplyFileEditsToSnapshot(&out.parent_snapshot,
                                                   out.ancestors, r.ws));
  }
  out.diff_base = out.parent_snapshot;
  if (r.repositioning) {
    // What the workspace is taken to hold before any user change: the plain base, or the base plus
    // the stack through the current changeset when one is active.
    workspace::BaseSnapshot current = base;
    if (!r.state.active_stack_id.empty() && r.active_tree != nullptr &&
        !r.state.current_changeset_id.empty()) {
      auto cur = worktree::StackSnapshotThroughChangesetFromBase(
          call, sc, base, r.active_tree, r.state.current_changeset_id, r.ws);
      if (cur) current = std::move(*cur);
    }
    VN_TRY(working, worktree::ScanFiles(host, r.ws, &base.files));
    // Both key sets are needed: a path only in the parent was added there, and one only in current
    // is gone from the parent.
    std::set<std::string> paths;
    for (const auto& [p, f] : out.parent_snapshot.files) paths.insert(p);
    for (const auto& [p, f] : current.files) paths.insert(p);
    for (const std::string& p : paths) {
      const auto* par = Entry(out.parent_snapshot.files, p);
      const auto* cur = Entry(current.files, p);
      if (SameEntry(par, cur)) continue;
      auto wit = working.find(p);
      workspace::BaseSnapshotFile wf;
      // A null wp means the path is not on disk, so a file the user deleted compares as different
      // from a present cur.
      const workspace::BaseSnapshotFile* wp = nullptr;
      if (wit != working.end()) {
        wf.path = wit->second.path;
        wf.rel_path = wit->second.rel_path;
        wf.content_hash = wit->second.content_hash;
        wf.mode = wit->second.mode;
        wf.size = wit->second.size;
        wp = &wf;
      }
      // The user changed this path, so diff_base keeps the parent's entry. With current A, parent
      // B and disk C, the edit is measured from B to C.
      if (!SameEntry(wp, cur)) continue;
      // The user did not touch the path: it follows the parent.
      if (cur != nullptr) {
        // With current A, parent B and disk still A, recording A here makes the diff empty.
        // Leaving B would turn the untouched file into an edit that undoes the parent's change.
        out.diff_base.files[p] = *cur;
      } else {
        // The path is absent both from current and from disk; keeping the parent's entry would
        // report it as a deletion.
        out.diff_base.files.erase(p);
      }
      out.moved.insert(p);
    }
  }
  // diff_base is captured by value, so the closure keeps comparing with this baseline whatever
  // later happens to out.
  out.recompute = [r, host,
                   diff_base =
                       out.diff_base]() -> Result<std::vector<v1::FileEdit>> {
    auto review = [&](const worktree::FileEdits& e) {
      return ReviewEdits(*r.app, e, &diff_base.files, r.ws, r.opts, r.yes);
    };
    VN_TRY(got, worktree::SnapshotEditsReviewed(r.ctx, r.conn, diff_base,
                                                review, host, r.user, r.ws));
    return std::move(got.edits);
  };
  VN_TRY(edits, out.recompute());
  out.edits = std::move(edits);
  out.effective = EffectiveEdits(out, r.anchor, r.ws);
  return out;
}

}  // namespace vn::cmd::changeset
