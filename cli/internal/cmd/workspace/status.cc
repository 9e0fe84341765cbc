// `vn status`: the workspace's edits against the base they are measured
// from, the paths the server says they affect, the recorded conflicts, the
// active dependency tree and advisory overlaps. When the server cannot be
// reached or refuses the caller, the workspace's own edits are still listed
// and the output says so.
#include "rpc/status.h"

#include <fmt/format.h>
#include <google/protobuf/arena.h>

#include <chrono>
#include <filesystem>
#include <latch>
#include <memory>
#include <optional>
#include <thread>

#include "cli/clibase/error.h"
#include "cli/clibase/output.h"
#include "cli/clibase/text.h"
#include "cli/internal/cmd/workspace/internal.h"
#include "cli/internal/workspace/line_counts.h"
#include "cli/internal/workspace/refused.h"
#include "cli/internal/worktree/conflict.h"
#include "cli/internal/worktree/edits.h"
#include "cli/internal/worktree/overlay.h"
#include "cli/internal/worktree/scan.h"
#include "cli/internal/worktree/source.h"
#include "cli/internal/worktree/stack.h"
#include "cli/internal/worktree/tree_answer.h"
#include "core/base/discard.h"
#include "core/encoding/quote.h"
#include "core/encoding/utf8.h"
#include "core/strings/strings.h"
#include "proto/core/v1/changeset.vnrpc.h"
#include "proto/core/v1/workspace.vnrpc.h"
#include "rpc/conn.h"

namespace vn::cmd::workspacecmd {

namespace {

constexpr auto kServerLimit = std::chrono::seconds(5);

using strings::Trim;

bool IsRefused(const Error& err) {
  const rpc::Code code = rpc::CodeOf(err);
  return code == rpc::Code::kPermissionDenied ||
         code == rpc::Code::kUnauthenticated;
}

constexpr std::string_view kOnceOnlineHint =
    "Run vn status once while online; after that it works offline.";

Error OfflineTreeError() {
  return clibase::UserError(
      "offline",
      "the server is unreachable, and the dependency tree of this "
      "workspace's changesets is not on this machine yet",
      std::string(kOnceOnlineHint));
}

Error OfflineAncestorsError() {
  return clibase::UserError(
      "offline",
      "the server is unreachable, and the edits of the changesets this one "
      "builds on are not on this machine yet",
      std::string(kOnceOnlineHint));
}

struct StatusOutput {
  std::string Workspace;
  std::vector<std::string> ChangedPaths;
  std::vector<PathChange> Changes;
  int64_t LinesAdded = 0;
  int64_t LinesRemoved = 0;
  std::vector<std::string> ConflictPaths;
  std::string ChangesetID;
  std::string PatchsetID;
  // The server's current patchset of the changeset, when the checkout holds
  // an older one.
  std::string NewerPatchsetID;
  std::string DependencyID;
  std::optional<StackOutput> DependencyTree;
  bool Offline = false;
  std::string LocalOnly;
  std::vector<OverlapWarningOutput> OverlapWarnings;
  // Paths of the base this checkout could not hold (workspace/refused.h).
  std::vector<::vn::workspace::RefusedPath> NotCheckedOut;
  // Files vn may not read, whose changes it cannot tell.
  std::vector<std::string> UnreadablePaths;

  static const clibase::FieldTable<StatusOutput>& JSONFields();
};

const clibase::FieldTable<StatusOutput>& StatusOutput::JSONFields() {
  using F = clibase::FieldTable<StatusOutput>;
  using R = StatusOutput;
  static const F table{
      F::Always("workspace", &R::Workspace),
      F::Custom("changed_path_count",
                [](const R& r) {
                  return static_cast<int64_t>(r.ChangedPaths.size());
                }),
      F::Custom("changed_paths",
                [](const R& r) {
                  encoding::Json a = encoding::Json::array();
                  for (const auto& p : r.ChangedPaths) a.push_back(p);
                  return a;
                }),
      F::Custom("changes",
                [](const R& r) {
                  encoding::Json a = encoding::Json::array();
                  for (const auto& c : r.Changes)
                    a.push_back(PathChangeJSON(c));
                  return a;
                }),
      F::Always("lines_added", &R::LinesAdded),
      F::Always("lines_removed", &R::LinesRemoved),
      F::Custom("conflict_count",
                [](const R& r) -> std::optional<encoding::Json> {
                  if (r.ConflictPaths.empty()) return std::nullopt;
                  return encoding::Json(
                      static_cast<int64_t>(r.ConflictPaths.size()));
                }),
      F::OmitEmpty("conflict_paths", &R::ConflictPaths),
      F::OmitEmpty("changeset_id", &R::ChangesetID),
      F::OmitEmpty("patchset_id", &R::PatchsetID),
      F::OmitEmpty("newer_patchset_id", &R::NewerPatchsetID),
      F::OmitEmpty("dependency_id", &R::DependencyID),
      F::OmitEmpty("dependency_tree", &R::DependencyTree),
      F::OmitEmpty("offline", &R::Offline),
      F::OmitEmpty("local_only", &R::LocalOnly),
      F::OmitEmpty("overlap_warnings", &R::OverlapWarnings),
      F::Custom("not_checked_out",
                [](const R& r) -> std::optional<encoding::Json> {
                  if (r.NotCheckedOut.empty()) return std::nullopt;
                  return ::vn::workspace::ToJson(r.NotCheckedOut);
                }),
      F::OmitEmpty("unreadable_paths", &R::UnreadablePaths)};
  return table;
}

// Rewrites account-rooted paths relative to the working directory; leaves
// them outside a workspace.
class RelativePaths {
 public:
  explicit RelativePaths(clibase::App& app)
      : root_(WorkspaceRootFrom(app.Cwd()).value_or("")), cwd_(app.Cwd()) {}

  void Rewrite(std::string& p) const {
    if (p.empty() || root_.empty()) return;
    std::string_view rel = p;
    if (rel.starts_with('/')) rel.remove_prefix(1);
    std::filesystem::path r =
        (std::filesystem::path(root_) / rel).lexically_relative(cwd_);
    if (r.empty()) return;
    p = r.generic_string();
  }

 private:
  std::string root_;
  std::filesystem::path cwd_;
};

// The changes with their paths relative to the working directory; unchanged
// outside a workspace.
std::vector<PathChange> RelativeChanges(const RelativePaths& rel,
                                        std::vector<PathChange> changes) {
  for (PathChange& c : changes) {
    rel.Rewrite(c.path);
    rel.Rewrite(c.old_path);
  }
  return changes;
}

// The files vn may not read: their changes are unknown, so the status names
// them apart from the changes it can tell.
void PrintUnreadable(std::ostream& w, std::vector<std::string> paths,
                     const RelativePaths* rel) {
  if (paths.empty()) return;
  w << "unreadable (vn may not read them, so their changes are unknown; make "
       "them readable with chmod u+r):\n";
  for (std::string& p : paths) {
    if (rel != nullptr) rel->Rewrite(p);
    w << "  " << encoding::EscapeControls(p) << "\n";
  }
}

}  // namespace

std::vector<std::string> StatusOutputFields() {
  return clibase::StructJSONFields<StatusOutput>();
}

bool IsOfflineError(const Error& err) {
  const rpc::Code code = rpc::CodeOf(err);
  return code == rpc::Code::kDeadlineExceeded ||
         code == rpc::Code::kUnavailable;
}

Result<LoadedEdits> LoadWorkspaceEdits(clibase::App& app, const Context& ctx,
                                       Conn conn, const Deps& deps,
                                       const UserConfig& user,
                                       const Config& cfg, const State& state) {
  return LoadWorkspaceEditsMode(app, ctx, std::move(conn), false, deps, user,
                                cfg, state);
}

namespace {

// What the steps of loading a workspace's edits share: the caller's inputs,
// the result as it is filled in, and what one step finds for the next.
struct EditsLoad {
  clibase::App& app;
  const Context& ctx;
  Conn conn;
  bool local;
  const Deps& deps;
  const UserConfig& user;
  const Config& cfg;
  const State& state;
  Context actx;
  LoadedEdits out;
  bool tree_from_server = false;
  // The tree's bytes as the server sent them, and whether an entry of the
  // tree was filled in since (the bytes then no longer tell the tree).
  std::string tree_wire;
  bool tree_filled = false;
  // The current changeset's entry in the tree and its parent there.
  v1::ChangesetStackEntry* entry = nullptr;
  std::string parent;
  worktree::Host host;
  std::optional<v1::ChangesetServiceClient> changesets;
  const ListedDraftsAnswer* drafts = nullptr;

  v1::ChangesetStack* Tree() { return out.Stack ? &*out.Stack : nullptr; }
  worktree::StackClient Client() {
    return {changesets ? &*changesets : nullptr, &host, user, &tree_filled};
  }
  // The local copy of the tree brought up to date with the server's; the
  // server's bytes are let go of then.
  void WriteTreeCopy(const DependencyTreeCopy* looked = nullptr) {
    const std::string wire = std::move(tree_wire);
    WriteCachedDependencyTree(app, *Tree(), looked,
                              tree_filled ? std::string_view() : wire);
  }
};

// The copy of the tree on this machine, held as the server's is.
std::shared_ptr<v1::ChangesetStack> CachedTree(clibase::App& app,
                                               std::string_view id) {
  auto tree = ReadCachedDependencyTree(app, id);
  if (!tree) return nullptr;
  return std::make_shared<v1::ChangesetStack>(std::move(*tree));
}

// The active tree: from the server, else the copy on this machine.
Status LoadActiveTree(EditsLoad& l) {
  const std::string tree_id = Trim(l.state.active_stack_id);
  if (tree_id.empty()) return Ok();
  if (l.local) {
    l.out.Stack = CachedTree(l.app, tree_id);
    return Ok();
  }
  if (!l.conn) {
    l.out.Offline = true;
    l.out.Stack = CachedTree(l.app, tree_id);
    return Ok();
  }
  Status got = Ok();
  v1::SliceRef slice;
  slice.set_account(l.cfg.account);
  slice.set_slice(l.cfg.slice);
  auto kept =
      KeptTreeIfStanding(l.app, l.actx, l.conn, slice, tree_id, l.drafts);
  if (kept && *kept) {
    l.out.Stack = std::move(*kept);
    return Ok();
  }
  if (!kept) {
    got = Fail(kept.error());
  } else {
    auto [tctx, cancel] = Context::WithTimeout(l.actx, kServerLimit);
    v1::GetStackRequest req;
    req.set_stack_id(tree_id);
    auto tree = TreeInArena();
    got = worktree::GetTreeInto(tctx, *l.conn, req,
                                {Trim(l.state.current_patchset_id)}, tree.get(),
                                &l.tree_wire);
    cancel();
    if (got) {
      l.out.Stack = std::move(tree);
      l.tree_from_server = true;
      return Ok();
    }
  }
  if (IsOfflineError(got.error())) {
    l.out.Offline = true;
    l.out.Stack = CachedTree(l.app, tree_id);
  } else if (IsRefused(got.error())) {
    l.out.ServerRefused = true;
    l.out.Stack = CachedTree(l.app, tree_id);
  } else {
    return Fail(got.error());
  }
  return Ok();
}

// The current changeset's entry in the tree and its parent there.
void FindCurrentEntry(EditsLoad& l) {
  const std::string current = Trim(l.state.current_changeset_id);
  v1::ChangesetStack* tree = l.Tree();
  if (tree == nullptr || current.empty()) return;
  const v1::ChangesetStackEntry* found =
      StackEntryByChangesetSelector(tree, current);
  for (auto& e : *tree->mutable_entries()) {
    if (&e == found) l.entry = &e;
  }
  if (l.entry != nullptr) l.parent = Trim(l.entry->parent_changeset_id());
}

// The edits of parents that already landed, for a root changeset. Changesets
// the tree does not carry are fetched while the server answers; --local only
// keeps this step from asking.
Result<worktree::FileEdits> LandedParentEdits(EditsLoad& l, const Context& c,
                                              std::string_view against) {
  if (!l.parent.empty() || l.entry == nullptr) return worktree::FileEdits{};
  v1::ChangesetStackEntry* entry = l.entry;
  if ((!entry->has_changeset() || entry->changeset().patchsets_size() == 0) &&
      l.changesets && !l.local) {
    v1::GetChangesetRequest req;
    req.set_changeset_id(entry->changeset_id());
    VN_TRY(got, l.changesets->GetChangeset(c, req));
    *entry->mutable_changeset() = std::move(*got);
    l.tree_filled = true;
  }
  if (!entry->has_changeset()) return worktree::FileEdits{};
  const v1::Changeset cs = entry->changeset();
  VN_TRY(found, worktree::ResolveLandedParentEdits(c, l.Client(), against,
                                                   l.Tree(), &cs));
  if (!found.second) return worktree::FileEdits{};
  return std::move(found.first);
}

// An offline failure to carry the base through the tree is said as such.
Error AncestorsError(const Error& err) {
  if (IsOfflineError(err)) return OfflineAncestorsError();
  return err;
}

// The layer of a lazy workspace, over its base and the ancestors.
Status LoadLazyLayerEdits(EditsLoad& l, worktree::LazyLayerSource& lazy) {
  std::string record_base;
  if (auto root = worktree::HostWorkspaceRoot(l.host);
      root && l.host.read_mount_record) {
    if (auto rec = l.host.read_mount_record(
            worktree::HostLazyWorkspaceID(l.host, *root))) {
      record_base = rec->base_commit;
    }
  }
  const std::string base = clibase::FirstNonEmpty(
      {l.state.base_commit_id, record_base, l.cfg.base_commit_id});
  auto [tctx, cancel] = Context::WithTimeout(l.actx, kServerLimit);
  auto ancestors = [&]() -> Result<worktree::FileEdits> {
    VN_TRY(edits, worktree::ResolveStackAncestorEdits(tctx, l.Client(), base,
                                                      l.Tree(), l.parent));
    if (edits.empty()) return LandedParentEdits(l, tctx, base);
    return edits;
  }();
  cancel();
  if (!ancestors) return Fail(AncestorsError(ancestors.error()));
  if (l.tree_from_server) l.WriteTreeCopy();
  lazy.source->ancestor_edits = std::move(*ancestors);
  lazy.source->use_layer_base = true;
  BaseSnapshot against;
  against.commit_id = base;
  VN_TRY(edits,
         lazy.source->GetEdits(l.ctx, against, worktree::DefaultHashWorkers()));
  l.out.BaseFiles = std::move(edits.base_files);
  l.out.BaseCommit = clibase::FirstNonEmpty({edits.base_commit, base});
  l.out.Edits = std::move(edits.edits);
  l.out.Files = std::move(edits.files);
  return Ok();
}

// The checkout's own base, read by the scan beside its walk; a checkout equal
// to it builds no map of its files.
Status LoadCheckoutEditsAgainstOwnBase(EditsLoad& l) {
  VN_TRY(edits, worktree::SnapshotEditsUnlessSame(l.ctx, l.conn, l.host, l.user,
                                                  l.cfg));
  l.out.BaseCommit = std::move(edits.base_commit);
  l.out.BaseFiles = std::move(edits.base_files);
  l.out.Edits = std::move(edits.edits);
  l.out.Files = std::move(edits.files);
  return Ok();
}

// The tree and the changeset's place in it, as the server or this machine
// has them.
Status FindActiveTree(EditsLoad& l) {
  VN_CHECK_OK(LoadActiveTree(l));
  FindCurrentEntry(l);
  // Offline, a changeset in a tree this machine has never seen.
  if (l.Tree() == nullptr && l.out.Offline &&
      !Trim(l.state.current_changeset_id).empty()) {
    return Fail(OfflineTreeError());
  }
  if (l.conn && !l.out.Offline && !l.out.ServerRefused)
    l.changesets.emplace(l.conn);
  return Ok();
}

// The checkout's base snapshot, read in place, with the edits of the tree's
// patchsets up to the parent over it as a patch (and the edits of landed
// parents for a root changeset), against a scan of the files: the road of a
// clean status and the changeset's paths. The tree and the ancestors' edits
// are asked of the server on a thread of their own while the snapshot is
// read and the checkout walked, the scan waiting for the patched base only
// where it reads its entries: the wait is the longer of the two, not their
// sum. The scan is let go as soon as the patched base stands; the machine's
// copy of the tree is brought up to date after that, while it walks, from a
// look at the copy on disk taken while the server is asked for the tree.
Status LoadCheckoutEditsBesideTree(EditsLoad& l) {
  // The snapshot (read in place), the patch and the patched view of both,
  // held together so that they are let go of together, off this thread.
  struct PatchedBase {
    workspace::LazyBaseSnapshot own;
    workspace::BaseSnapshotPatch patch;
    workspace::PatchedBaseFiles patched;
  };
  auto held = std::make_unique<PatchedBase>();
  workspace::LazyBaseSnapshot& own = held->own;
  workspace::BaseSnapshotPatch& patch = held->patch;
  workspace::PatchedBaseFiles& patched = held->patched;
  Status opened = Ok();
  std::latch own_done(1);
  Status built = Ok();
  std::latch done(1);
  DependencyTreeCopy copy;
  // The snapshot is read here, beside the walk, which weighs the ignore
  // rules first while the patched base is made and asks the snapshot as it
  // is read where they ignore something; then the copy of the tree is
  // looked at, which is wanted only when the tree is written, after both.
  const workspace::FillingBaseIndex* under =
      l.host.read_base_snapshot ? nullptr : own.FillAsRead();
  std::jthread looker([&] {
    opened = worktree::OpenHostBaseSnapshot(l.host, &own);
    own.SettleFill();
    own_done.count_down();
    copy = LookAtCachedDependencyTree(l.app);
  });
  std::jthread builder([&] {
    built = [&]() -> Status {
      VN_CHECK_OK(FindActiveTree(l));
      own_done.wait();
      VN_CHECK_OK(opened);
      if (l.Tree() != nullptr) {
        const std::string commit(own.commit_id());
        auto [tctx, cancel] = Context::WithTimeout(l.actx, kServerLimit);
        auto carried = [&]() -> Result<workspace::BaseSnapshotPatch> {
          VN_TRY(edits, worktree::ResolveStackAncestorEdits(
                            tctx, l.Client(), commit, l.Tree(), l.parent));
          if (l.parent.empty()) {
            VN_TRY(extra, LandedParentEdits(l, tctx, commit));
            edits.insert(edits.end(), extra.begin(), extra.end());
          }
          return worktree::PatchOfFileEdits(own.Files(), edits, l.cfg);
        }();
        cancel();
        if (!carried) return Fail(AncestorsError(carried.error()));
        patch = std::move(*carried);
      }
      patched = workspace::PatchedBaseFiles(own.Files(), &patch);
      return Ok();
    }();
    const bool write_tree = built && l.tree_from_server;
    done.count_down();
    // The walk that went on while the patch was made asks, once it is done,
    // where the patch may change what is tracked: it is found here, beside
    // the walk, rather than after it.
    if (built) (void)patched.TrackedChanges();
    // Nothing reads or changes the tree until the builder is joined.
    if (write_tree) {
      looker.join();
      l.WriteTreeCopy(&copy);
    }
  });
  auto ready = [&]() -> Status {
    done.wait();
    return built;
  };
  auto standing = [&] { return done.try_wait(); };
  auto edits = worktree::SnapshotEditsAgainstPendingPatchedBase(
      l.ctx, l.host, l.cfg, &patched, ready, standing, under);
  builder.join();
  VN_CHECK_OK(built);
  if (!edits) return Fail(edits.error());
  l.out.BaseCommit = std::string(own.commit_id());
  l.out.BaseFiles = std::move(edits->base_files);
  l.out.Edits = std::move(edits->edits);
  l.out.Files = std::move(edits->files);
  // What the edits took from the base they hold copies of. Unmapping the
  // snapshot's file, whose pages the walkers' processors have read, keeps
  // the kernel a third of a millisecond on a large checkout: it is done on
  // a thread of its own, once the looker is done with the snapshot too.
  if (looker.joinable()) looker.join();
  DiscardInBackground(std::move(held));
  return Ok();
}

}  // namespace

Result<LoadedEdits> LoadWorkspaceEditsMode(
    clibase::App& app, const Context& ctx, Conn conn, bool local,
    const Deps& deps, const UserConfig& user, const Config& cfg,
    const State& state, bool report_only, const ListedDraftsAnswer* drafts) {
  EditsLoad l{app,   ctx,   conn,
              local, deps,  user,
              cfg,   state, AuthContextOf(deps, &app, ctx, user)};
  l.drafts = drafts;
  l.host = WorktreeHostOf(deps, &app);
  l.host.unreadable = &l.out.Unreadable;
  l.host.hash_only = report_only;
  VN_TRY(lazy, worktree::LazyLayerEditSourceFor(l.host, cfg, {}));
  if (!lazy.lazy && !Trim(state.active_stack_id).empty()) {
    // A checkout in a tree: without the tree after all, the patch is empty
    // and the scan is the one against its own base.
    VN_CHECK_OK(LoadCheckoutEditsBesideTree(l));
  } else {
    VN_CHECK_OK(FindActiveTree(l));
    if (lazy.lazy) {
      VN_CHECK_OK(LoadLazyLayerEdits(l, lazy));
    } else {
      VN_CHECK_OK(LoadCheckoutEditsAgainstOwnBase(l));
    }
  }
  return std::move(l.out);
}

Status RunStatus(clibase::App& app, const Context& ctx, bool local,
                 bool relative, const Deps& deps,
                 const clibase::Options& opts) {
  VN_TRY(ls, app.Workspace().LoadLocalState());
  VN_TRY(conn, DialServerLazyOf(deps, app, ctx, ls.user.server_addr));
  ConnCloser closer{conn};
  v1::SliceRef slice;
  slice.set_account(ls.workspace.account);
  slice.set_slice(ls.workspace.slice);
  // A changeset's status nearly always lists paths: the slice's intents and
  // changesets they are checked against are asked for while the edits are
  // found. The ask keeps copies of what it is given; it ends before the
  // connection is closed.
  OverlapAsk overlaps;
  if (!local && conn && !Trim(ls.state.current_changeset_id).empty())
    overlaps.Start(deps, ctx, conn, ls.user, slice);
  // Status only reports: the files it hashes are not stored, and the line
  // counts are read from the files themselves.
  VN_TRY(loaded, LoadWorkspaceEditsMode(app, ctx, conn, local, deps, ls.user,
                                        ls.workspace, ls.state, true,
                                        overlaps.Drafts()));

  StatusOutput out;
  // The tree, the edits, the files they were found among and their
  // summaries are the largest values a status holds (a tree of changesets
  // of 1,000 files each is some 20,000 strings): they are let go of
  // together on a thread of their own rather than on the way out.
  struct LetGo {
    LoadedEdits* loaded;
    StatusOutput* out;
    ~LetGo() {
      DiscardInBackground(std::make_pair(std::move(*loaded), std::move(*out)));
    }
  } let_go{&loaded, &out};
  out.Workspace = ls.workspace.account + ":" + ls.workspace.slice;
  out.ChangedPaths = ChangedPathsFromEdits(loaded.Edits);

  // The server's view of which paths the edits affect.
  if (!loaded.Stack && !loaded.Offline && !loaded.ServerRefused && !local &&
      !loaded.Edits.empty()) {
    v1::ValidateWorkspaceDiffRequest req;
    req.mutable_workspace()->set_id(out.Workspace);
    req.set_base_commit_id(ls.state.base_commit_id);
    for (const auto& e : loaded.Edits) *req.add_file_edits() = e;
    auto [vctx, cancel] = Context::WithTimeout(
        AuthContextOf(deps, &app, ctx, ls.user), kServerLimit);
    v1::WorkspaceServiceClient workspaces(conn);
    auto got = workspaces.ValidateWorkspaceDiff(vctx, req);
    cancel();
    if (got) {
      out.ChangedPaths.assign((*got)->affected_paths().begin(),
                              (*got)->affected_paths().end());
    } else if (IsOfflineError(got.error())) {
      loaded.Offline = true;
    } else if (IsRefused(got.error())) {
      loaded.ServerRefused = true;
    } else {
      return std::unexpected(got.error());
    }
  }

  // The server is asked for overlapping work while the lines are counted.
  const v1::ChangesetStack* tree = loaded.Stack ? &*loaded.Stack : nullptr;
  if (!local && !loaded.Offline && !loaded.ServerRefused &&
      !out.ChangedPaths.empty()) {
    if (!overlaps.Started()) overlaps.Start(deps, ctx, conn, ls.user, slice);
    overlaps.Answer(intent::OverlapQuery{
        out.ChangedPaths,
        ExcludeChangesetIDsFromStack(ls.state.current_changeset_id, tree)});
  } else {
    overlaps.Answer(std::nullopt);
  }

  std::shared_ptr<::vn::cache::ObjectCache> cache;
  if (auto c = ObjectCacheOf(deps, &app)) cache = std::move(*c);
  // The counts of the last status are taken where its edits are seen again,
  // and this one's are kept for the next.
  auto root = app.Workspace().WorkspaceRoot();
  std::optional<::vn::workspace::LineCountMemo> memo;
  if (root && !loaded.Edits.empty())
    memo = ::vn::workspace::LineCountMemo::Read(*root);
  out.Changes =
      StatusChanges(app, ctx, deps, conn, local, loaded, ls.user, ls.workspace,
                    cache.get(), memo ? &*memo : nullptr);
  if (memo) memo->Save(*root);
  for (const PathChange& c : out.Changes) {
    if (!c.counted) continue;
    out.LinesAdded += c.added;
    out.LinesRemoved += c.removed;
  }

  VN_TRY(conflicts, ReadWorkspaceConflictStateOf(deps, app));
  if (conflicts.second &&
      conflicts.first.changeset_id == ls.state.current_changeset_id) {
    out.ConflictPaths = worktree::ConflictPaths(conflicts.first.conflicts);
  }

  out.ChangesetID = ls.state.current_changeset_id;
  out.PatchsetID = ls.state.current_patchset_id;
  out.Offline = loaded.Offline;
  if (local) {
    out.LocalOnly = "local";
  } else if (loaded.ServerRefused) {
    out.LocalOnly = "refused";
  }
  std::optional<NewerPatchset> newer;
  if (tree != nullptr) {
    out.DependencyTree = StackOutputFromProto(*tree);
    out.DependencyID = tree->id();
    // A tree last seen offline may be behind the server: it says nothing of
    // newer patchsets.
    if (!loaded.Offline) {
      newer = NewerPatchsetThanHeld(*tree, ls.state.current_changeset_id,
                                    ls.state.current_patchset_id);
    }
    if (newer) out.NewerPatchsetID = newer->patchset_id;
  }
  out.OverlapWarnings = overlaps.Warnings();

  if (root) out.NotCheckedOut = ::vn::workspace::NotCheckedOutHere(*root);
  out.UnreadablePaths = std::move(loaded.Unreadable);
  if (opts.JSONOutput()) return clibase::WriteJSONOutput(app, opts, out);
  const bool dirty = !out.ChangedPaths.empty() || !out.ConflictPaths.empty();
  if (opts.quiet) {
    // A file vn may not read could hold a change: quiet cannot say clean.
    if (!dirty && !out.UnreadablePaths.empty()) {
      std::vector<std::string> rels;
      for (const std::string& p : out.UnreadablePaths)
        rels.push_back(p.substr(1));
      return Fail(worktree::UnreadableFilesError(root ? *root : "", rels));
    }
    if (!dirty) return Ok();
    return Fail(clibase::UserError(
        "workspace_dirty", "workspace has local changes",
        "Run vn status without --quiet to list changed paths."));
  }

  std::ostream& w = app.Stdout();
  w << "workspace: " << out.Workspace << "\n";
  if (out.Offline) {
    std::string what = "showing this workspace's own edits";
    if (tree != nullptr) what += ", and the dependency tree as last seen";
    w << fmt::format("offline: {} is unreachable; {}\n", ls.user.server_addr,
                     what);
  } else if (!out.LocalOnly.empty()) {
    w << fmt::format(
        "local: showing this workspace's own edits; {}\n",
        out.LocalOnly == "refused"
            ? "the server would not check them for you (no write access to "
              "this slice, or not signed in)"
            : "--local");
  }
  if (tree != nullptr) {
    PrintWorkspaceStack(w, *tree, ls.state.current_changeset_id);
  }
  if (newer) PrintNewerPatchset(w, *newer);
  if (!out.NotCheckedOut.empty()) {
    w << "not checked out here (left out of this workspace, not deleted):\n";
    for (const auto& r : out.NotCheckedOut)
      w << "  " << encoding::EscapeControls(r.path) << ": "
        << encoding::EscapeControls(r.message)
        << (r.local_file ? " (a local file stands there; it is not part of "
                           "this workspace's changes)"
                         : "")
        << "\n";
  }
  const RelativePaths rel(app);
  PrintUnreadable(w, out.UnreadablePaths, relative ? &rel : nullptr);
  if (out.Changes.empty() && out.ConflictPaths.empty()) {
    w << (out.UnreadablePaths.empty() ? "status: clean\n"
                                      : "status: no other changes\n");
    return Ok();
  }
  w << "status: " << history::ChangeHeadline(out.Changes) << "\n";
  if (!out.ConflictPaths.empty()) {
    w << fmt::format("conflicts: {} unresolved path(s)\n",
                     out.ConflictPaths.size());
    for (const auto& p : out.ConflictPaths)
      w << "  " << encoding::EscapeControls(p) << "\n";
  }
  std::vector<PathChange> relative_changes;
  if (relative) relative_changes = RelativeChanges(rel, out.Changes);
  history::PrintChangeSummary(w, relative ? relative_changes : out.Changes,
                              "  ", app.ColorEnabled(opts));
  PrintOverlapWarnings(w, out.OverlapWarnings);
  return Ok();
}

}  // namespace vn::cmd::workspacecmd
