// What the sync run and the lazy sync share at their end: whether the
// workspace has a changeset that takes a sync patchset, the edits of that
// patchset, and the result as text or JSON with its exit code.
#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>
#include <thread>

#include "cli/clibase/error.h"
#include "cli/internal/cmd/workspace/sync.h"
#include "cli/internal/cmd/workspace/sync_internal.h"
#include "cli/internal/transfer/transfer.h"
#include "core/encoding/quote.h"
#include "core/encoding/utf8.h"
#include "core/strings/strings.h"
#include "rpc/status.h"

namespace vn::cmd::workspacecmd {

// The table is built once and shared by every call. A custom field gives nullopt for an empty
// list, which fits the reader below: FromJson takes an absent key as empty.
const clibase::FieldTable<SyncOutput>& SyncOutput::JSONFields() {
  using R = SyncOutput;
  using F = clibase::FieldTable<R>;
  using encoding::Json;
  // The length of a list of paths, written beside the list.
  auto count = [](std::vector<std::string> R::*paths) {
    // Captures a pointer to the member and not a list, so one table serves every output. The count
    // is taken from the list itself and cannot disagree with it.
    return
        [paths](const R& r) { return static_cast<int64_t>((r.*paths).size()); };
  };
  static const F table{
      F::Always("workspace", &R::Workspace),
      F::Always("previous_base_commit_id", &R::PreviousBaseCommitID),
      F::Always("new_base_commit_id", &R::NewBaseCommitID),
      F::Always("status", &R::Status),
      F::Custom("updated_path_count", count(&R::UpdatedPaths)),
      F::Always("updated_paths", &R::UpdatedPaths),
      F::Custom("local_path_count", count(&R::LocalPaths)),
      F::Always("local_paths", &R::LocalPaths),
      F::Custom("merged_path_count", count(&R::MergedPaths)),
      F::Always("merged_paths", &R::MergedPaths),
      F::Always("conflict_count", &R::ConflictCount),
      F::Always("conflict_paths", &R::ConflictPaths),
      F::Custom("conflicts",
                [](const R& r) -> std::optional<Json> {
                  if (r.Conflicts.empty()) return std::nullopt;
                  Json a = Json::array();
                  for (const auto& c : r.Conflicts)
                    a.push_back(::vn::workspace::ToJson(c));
                  return a;
                }),
      F::Custom("conflicted_changesets",
                [](const R& r) -> std::optional<Json> {
                  if (r.TreeConflicts.empty()) return std::nullopt;
                  Json a = Json::array();
                  for (const auto& c : r.TreeConflicts)
                    a.push_back(
                        {{"changeset_id", c.changeset_id}, {"paths", c.paths}});
                  return a;
                }),
      F::OmitEmpty("shown_changeset_id", &R::ShownChangesetID),
      F::Always("merge_strategy", &R::MergeStrategy),
      F::OmitEmpty("changeset_id", &R::ChangesetID),
      F::OmitEmpty("patchset_id", &R::PatchsetID),
      F::OmitEmpty("patchset_number", &R::PatchsetNumber),
      F::OmitEmpty("updated_changesets", &R::RestackedChangesets),
      F::OmitEmpty("landed_changeset_id", &R::LandedChangesetID),
      F::OmitEmpty("landed_stack_id", &R::LandedStackID),
      F::Custom("open_dependents",
                [](const R& r) -> std::optional<Json> {
                  if (r.OpenDependents.empty()) return std::nullopt;
                  Json a = Json::array();
                  for (const auto& d : r.OpenDependents)
                    a.push_back(
                        {{"changeset_id", d.changeset_id}, {"title", d.title}});
                  return a;
                }),
      F::OmitEmpty("landed_changesets", &R::TreeLanded),
      F::OmitEmpty("hint", &R::Hint),
      F::OmitEmpty("remediation_command", &R::RemediationCommand),
      F::OmitEmpty("backup_dir", &R::BackupDir),
      F::OmitEmpty("regenerated_paths", &R::RegeneratedPaths),
      F::OmitEmpty("structural_paths", &R::StructuralPaths),
      F::Custom("structural_bound",
                [](const R& r) -> std::optional<Json> {
                  if (r.StructuralBound.empty()) return std::nullopt;
                  return Json(r.StructuralBound);
                }),
      F::OmitEmpty("recheck_paths", &R::RecheckPaths),
      F::OmitEmpty("recheck_checks", &R::RecheckChecks),
      F::OmitEmpty("overlap_warnings", &R::OverlapWarnings),
      F::Custom("ancestor_agent_guides",
                [](const R& r) -> std::optional<Json> {
                  if (r.AncestorAgentGuides.empty()) return std::nullopt;
                  Json a = Json::array();
                  for (const auto& g : r.AncestorAgentGuides)
                    a.push_back(worktree::ToJson(g));
                  return a;
                }),
      F::Custom("refused_paths", [](const R& r) -> std::optional<Json> {
        if (r.RefusedPaths.empty()) return std::nullopt;
        return ::vn::workspace::ToJson(r.RefusedPaths);
      })};
  return table;
}

// Fills the output from its JSON form. Text and list fields are replaced, while conflicts,
// structural bounds and open dependents are added to what is there, so pass a fresh SyncOutput.
// The conflicted changesets, the shown changeset, overlap warnings, guides and refused paths are
// not read back.
Status FromJson(const nlohmann::json& j, SyncOutput* o) {
  if (!j.is_object()) return Fail("sync output: not an object");
  // A missing key and a value of another type both read as empty text.
  auto text = [&](const char* key) {
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>()
                                            : std::string();
  };
  // Items that are not strings are skipped: ["a", 1, "b"] gives a and b.
  auto list = [&](const char* key) {
    std::vector<std::string> out;
    auto it = j.find(key);
    if (it == j.end() || !it->is_array()) return out;
    for (const auto& v : *it)
      if (v.is_string()) out.push_back(v.get<std::string>());
    return out;
  };
  o->Workspace = text("workspace");
  o->PreviousBaseCommitID = text("previous_base_commit_id");
  o->NewBaseCommitID = text("new_base_commit_id");
  o->Status = text("status");
  o->UpdatedPaths = list("updated_paths");
  o->LocalPaths = list("local_paths");
  o->MergedPaths = list("merged_paths");
  o->StructuralPaths = list("structural_paths");
  if (auto it = j.find("structural_bound"); it != j.end() && it->is_object()) {
    for (const auto& [path, why] : it->items()) {
      if (why.is_string()) o->StructuralBound[path] = why.get<std::string>();
    }
  }
  o->ConflictPaths = list("conflict_paths");
  // The count comes from the paths just read; the conflict_count key is not consulted.
  o->ConflictCount = static_cast<int64_t>(o->ConflictPaths.size());
  if (auto it = j.find("conflicts"); it != j.end() && it->is_array()) {
    for (const auto& cj : *it) {
      WorkspaceConflict c;
      // One conflict that cannot be read ends the whole read with its error, and the fields set so
      // far stay set.
      VN_CHECK_OK(::vn::workspace::FromJson(cj, &c));
      o->Conflicts.push_back(std::move(c));
    }
  }
  o->MergeStrategy = text("merge_strategy");
  o->ChangesetID = text("changeset_id");
  o->PatchsetID = text("patchset_id");
  // Without an integer under this key the number keeps the value it had.
  if (auto it = j.find("patchset_number");
      it != j.end() && it->is_number_integer())
    o->PatchsetNumber = it->get<int64_t>();
  o->RestackedChangesets = list("updated_changesets");
  o->LandedChangesetID = text("landed_changeset_id");
  o->LandedStackID = text("landed_stack_id");
  if (auto it = j.find("open_dependents"); it != j.end() && it->is_array()) {
    for (const auto& d : *it) {
      if (!d.is_object()) continue;
      o->OpenDependents.push_back(
          {d.value("changeset_id", ""), d.value("title", "")});
    }
  }
  o->TreeLanded = list("landed_changesets");
  o->Hint = text("hint");
  o->RemediationCommand = text("remediation_command");
  o->BackupDir = text("backup_dir");
  o->RegeneratedPaths = list("regenerated_paths");
  o->RecheckPaths = list("recheck_paths");
  o->RecheckChecks = list("recheck_checks");
  return Ok();
}

// Gives the workspace's current changeset if it can still take a patchset. No current changeset,
// one the server does not find and one past draft all give nullopt, so callers need not tell them
// apart; other failures are returned as errors.
Result<std::optional<v1::Changeset>> activeWorkspaceChangeset(
    const Context& actx, const v1::ChangesetServiceClient& changesets,
    const State& state) {
  // Saves the call to the server when there is no id to ask for.
  if (state.current_changeset_id.empty()) return std::optional<v1::Changeset>{};
  v1::GetChangesetRequest req;
  req.set_changeset_id(state.current_changeset_id);
  auto cs = changesets.GetChangeset(actx, req);
  if (!cs) {
    // A workspace can name a changeset the server does not have; that counts as having none, not
    // as a failed sync.
    if (rpc::CodeOf(cs.error()) == rpc::Code::kNotFound)
      return std::optional<v1::Changeset>{};
    return Fail(cs.error());
  }
  // An empty status is treated like draft.
  if (!(*cs)->status().empty() && (*cs)->status() != "draft")
    return std::optional<v1::Changeset>{};
  return std::optional<v1::Changeset>(std::move(**cs));
}

namespace {

// Mode 0 and a symlink mode both become a regular file, while 0100755 stays as it is. Merged text
// and conflict text are thus never recorded as a link.
uint32_t RegularUnlessLink(uint32_t mode) {
  if (mode == 0 || worktree::IsSymlinkMode(mode)) return worktree::kModeRegular;
  return mode;
}

int UploadWorkers() {
  // hardware_concurrency may return 0 when the number is unknown, hence the floor of 1. The result
  // is 4 workers for 1 or 2 threads, 12 for 6, 16 for 8 and 16 for anything above.
  unsigned n = std::max(1u, std::thread::hardware_concurrency());
  if (n == 1) return 4;
  if (n <= 8) return static_cast<int>(2 * n);
  return 16;
}

}  // namespace

// Works out the content each kept path should have and compares it with the new base. A difference
// becomes an upsert, a file that is gone becomes a delete, and a match becomes nothing. The blobs
// of the upserts are attached last.
Result<std::vector<v1::FileEdit>> BuildSyncChangesetEdits(
    const Context& actx, const MergeSides& s, const v1::BlobServiceClient& blob,
    const v1::SliceRef& slice, const SyncEditInputs& in) {
  const SyncPlan& plan = *in.plan;
  // Both maps point into the plan's own vectors, which must not change while they are in use.
  std::map<std::string, const worktree::MergedFile*> merged;
  for (const auto& m : plan.merged_files) merged[m.path] = &m;
  std::map<std::string, const WorkspaceConflict*> conflicts;
  for (const auto& c : plan.conflicts) conflicts[c.path] = &c;
  // One path can be in several of these lists, such as a conflict that is also a local path.
  // Removing duplicates gives at most one edit per path.
  std::vector<std::string> paths = plan.local_paths;
  for (const auto& [p, _] : merged) paths.push_back(p);
  for (const auto& [p, _] : conflicts) paths.push_back(p);
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());

  // What a path should hold after the sync. An empty abs_path means that the bytes were put into
  // the cache and are not read from a workspace file.
  struct Wanted {
    std::string hash;
    uint32_t mode = 0;
    std::string abs_path;
  };
  std::vector<v1::FileEdit> edits;
  transfer::WorkingFiles refs;
  for (const std::string& path : paths) {
    std::optional<Wanted> want;
    // No working file means the path was deleted locally, and nullopt leads to a delete below.
    auto from_working = [&]() -> std::optional<Wanted> {
      auto w = s.working->find(path);
      if (w == s.working->end()) return std::nullopt;
      return Wanted{std::string(w->second.content_hash), w->second.mode,
                    std::string(w->second.abs_path)};
    };
    // Merged content goes before conflict text, and both go before the working file.
    if (auto m = merged.find(path); m != merged.end()) {
      // The merged bytes may not be in any file, so they go into the cache, where the upload can
      // find them by their hash.
      VN_TRY(obj, s.cache->PutBytes(m->second->data));
      want = Wanted{obj.content_hash, RegularUnlessLink(m->second->mode), ""};
    } else if (auto c = conflicts.find(path); c != conflicts.end()) {
      std::optional<worktree::ConflictFile> file;
      // A path listed in keep_local gets no conflict text; its working file is used as it stands.
      if (!in.keep_local.contains(path)) {
        VN_TRY(content,
               worktree::ConflictContentInRoot(
                   actx, *s.repo, s.cache, in.root, s.old_base, s.target,
                   *s.base, *s.working, *s.remote, *c->second));
        file = std::move(content);
      }
      if (file) {
        VN_TRY(obj, s.cache->PutBytes(file->content));
        want = Wanted{obj.content_hash, RegularUnlessLink(file->mode), ""};
      } else {
        // Also reached when no conflict text could be made. If the local side deleted the file,
        // this gives a delete.
        want = from_working();
      }
    } else {
      want = from_working();
    }
    // The patchset stands on the new base, so that is what the content is compared with, not the
    // old one.
    auto nb = in.new_base->files.find(path);
    const BaseSnapshotFile* base_file =
        nb == in.new_base->files.end() ? nullptr : &nb->second;
    if (want) {
      BaseSnapshotFile w;
      w.content_hash = want->hash;
      w.mode = want->mode;
      // A local edit that the target already contains needs no edit of its own: it drops out here.
      if (SameSide(&w, base_file)) continue;
      v1::FileEdit e;
      e.set_op("upsert");
      e.set_path(path);
      e.set_content_hash(want->hash);
      e.set_mode(worktree::NormalizeMode(want->mode));
      edits.push_back(std::move(e));
      // The upload gets the same normalized mode as the edit, together with the file to read from,
      // if there is one.
      refs[path] = {want->abs_path, worktree::NormalizeMode(want->mode)};
    } else {
      // The file is absent on both sides, so there is nothing to delete.
      if (SameSide(nullptr, base_file)) continue;
      v1::FileEdit e;
      e.set_op("delete");
      e.set_path(path);
      edits.push_back(std::move(e));
    }
  }
  worktree::SortFileEdits(&edits);
  // Deletes carry no content, so a list made of them alone needs no upload.
  if (!edits.empty() && !refs.empty()) {
    // These pointers go into edits, so the sort must be done before, and nothing may be added
    // until the upload has returned.
    std::vector<v1::FileEdit*> ptrs;
    for (auto& e : edits) ptrs.push_back(&e);
    transfer::UploadStats stats;
    VN_CHECK_OK(transfer::AttachBlobIDsFromFilesWithStats(
        actx, &blob, &slice, s.cache, ptrs, &refs, UploadWorkers(), &stats));
  }
  return edits;
}

// Drops the hash prefix and keeps 12 characters. A shorter id comes back whole, as substr stops at
// its end.
std::string ShortCommit(std::string_view id) {
  if (id.starts_with("sha256:")) id.remove_prefix(7);
  return std::string(id.substr(0, 12));
}

// "cs_0123456789ab" becomes "0123456789". If nothing visible would be left, as for "cs_" alone,
// the full id is returned so that the label is not blank.
std::string ShortChangesetLabel(std::string_view id) {
  std::string_view s = id;
  if (s.starts_with("cs_")) s.remove_prefix(3);
  std::string out(s.substr(0, 10));
  if (encoding::TrimSpace(out).empty()) return std::string(id);
  return out;
}

// Turns conflicts left in the workspace into the command's error, so a sync that did its work
// still ends in failure until they are resolved. A count of 0 gives Ok.
Status SyncConflictsError(int64_t count, bool no_changeset) {
  if (count == 0) return Ok();
  const std::string message =
      fmt::format("sync left {} path(s) with conflict markers", count);
  if (no_changeset) {
    // No changeset to modify: the resolved files are local edits, which a
    // new changeset captures.
    clibase::Error e = clibase::UserError(
        "sync_conflicts", message,
        "Resolve the conflicts, then run vn create to capture your edits in "
        "a new changeset.");
    e.remediation_command = "vn create";
    return Fail(std::move(e));
  }
  clibase::Error e = clibase::UserError(
      "sync_conflicts", message,
      "Resolve the conflicts, then run vn modify (or vn restack --continue).");
  // The way out the hint names: a sync run again refuses while the markers
  // stand, and after them asks for the capture.
  e.remediation_command = "vn modify";
  return Fail(std::move(e));
}

namespace {

// The paths a sync kept as local edits (kept, merged or in conflict), sorted.
std::vector<std::string> KeptBeyondLanding(const SyncOutput& out) {
  // The set both sorts and removes duplicates: a path that is local and in conflict counts once.
  std::set<std::string> kept(out.LocalPaths.begin(), out.LocalPaths.end());
  kept.insert(out.MergedPaths.begin(), out.MergedPaths.end());
  kept.insert(out.ConflictPaths.begin(), out.ConflictPaths.end());
  return {kept.begin(), kept.end()};
}

// Control characters in each path are escaped before joining, so a file name cannot disturb the
// terminal.
std::string Join(const std::vector<std::string>& v) {
  std::vector<std::string> shown;
  shown.reserve(v.size());
  for (const auto& p : v) shown.push_back(encoding::EscapeControls(p));
  return strings::Join(shown, ", ");
}

// The way on from what a landing left in no changeset: back onto the open
// dependent the workspace left with it, else into a new changeset.
void SetWayOnFromLanding(SyncOutput* out) {
  // Applies to a landing that left edits behind and no conflicts. In other cases a hint set
  // earlier stays as it was.
  if (out->LandedStackID.empty() || out->ConflictCount > 0 ||
      KeptBeyondLanding(*out).empty())
    return;
  if (out->OpenDependents.empty()) {
    out->RemediationCommand = "vn create";
    out->Hint = "Run vn create to capture them in a new changeset.";
    return;
  }
  std::vector<std::string> ways;
  for (const auto& d : out->OpenDependents)
    ways.push_back("vn switch " + ShortChangesetLabel(d.changeset_id));
  // The command field holds one command, so it takes the first dependent; the hint names them all.
  out->RemediationCommand = ways.front();
  if (ways.size() == 1) {
    out->Hint = fmt::format(
        "Run {} to go back onto it with your edits kept, or vn create to "
        "capture them in a new changeset.",
        ways.front());
    return;
  }
  // Each open dependent is a way back; the edits go onto the one chosen.
  const std::string last = ways.back();
  // The last way is copied before it is removed, so that three ways read as "Run a, b or c".
  ways.pop_back();
  out->Hint = fmt::format(
      "Run {} or {} to go back onto one of them with your edits kept, or vn "
      "create to capture them in a new changeset.",
      strings::Join(ways, ", "), last);
}

}  // namespace

// Ends a sync in one of three forms: JSON, quiet or text. The output is taken by value because the
// hint may still be filled in.
Status WriteSyncOutput(clibase::App& app, std::string_view old_base,
                       std::string_view target, const clibase::Options& opts,
                       SyncOutput out) {
  // Done before the forms part, so JSON and text carry the same hint and command.
  SetWayOnFromLanding(&out);
  if (opts.JSONOutput()) {
    VN_CHECK_OK(clibase::WriteJSONOutput(app, opts, out));
    // The JSON is written in full before the conflicts become an error, so a script gets both the
    // document and the failure.
    return SyncConflictsError(out.ConflictCount, out.NoChangeset);
  }
  if (opts.quiet) {
    // Quiet mode answers through its status alone: anything but "up_to_date" is an error, and
    // conflicts get no error of their own here.
    if (out.Status == "up_to_date") return Ok();
    return Fail(clibase::UserError("workspace_synced",
                                   "workspace sync changed local state",
                                   "Run vn status to inspect the workspace."));
  }
  std::ostream& w = app.Stdout();
  w << fmt::format("synced {} from {} to {}\n", out.Workspace,
                   ShortCommit(old_base), ShortCommit(target));
  if (!out.LandedStackID.empty()) {
    // Without a single landed changeset the label falls back to the whole dependency tree.
    std::string label = out.LandedChangesetID.empty()
                            ? "dependency tree " + out.LandedStackID
                            : ShortChangesetLabel(out.LandedChangesetID);
    w << label << " landed; workspace is now on the latest commit\n";
    std::vector<std::string> open;
    for (const auto& d : out.OpenDependents) {
      open.push_back(d.title.empty()
                         ? ShortChangesetLabel(d.changeset_id)
                         : fmt::format("{} \"{}\"",
                                       ShortChangesetLabel(d.changeset_id),
                                       encoding::EscapeControls(d.title)));
    }
    if (!open.empty()) {
      w << fmt::format(
          "still open above it: {}; the workspace left their "
          "tree\n",
          strings::Join(open, ", "));
    }
  }
  if (!out.TreeLanded.empty()) {
    std::vector<std::string> labels;
    for (const auto& id : out.TreeLanded)
      labels.push_back(ShortChangesetLabel(id));
    w << strings::Join(labels, ", ")
      << " landed; the tree's open changesets now stand on the latest "
         "commit\n";
  }
  if (!out.UpdatedPaths.empty())
    w << fmt::format("updated {} remote path(s)\n", out.UpdatedPaths.size());
  if (!out.LocalPaths.empty())
    w << fmt::format("preserved {} local path(s)\n", out.LocalPaths.size());
  // The files the structural mergers merged are told apart from those the
  // strategy merged.
  if (out.MergedPaths.size() > out.StructuralPaths.size()) {
    // Structural merges are in MergedPaths too, so they are subtracted: 5 merged paths with 2
    // structural ones print as 3 by the strategy and 2 by structure.
    w << fmt::format("merged {} path(s) with {} strategy\n",
                     out.MergedPaths.size() - out.StructuralPaths.size(),
                     out.MergeStrategy);
  }
  if (!out.StructuralPaths.empty()) {
    w << fmt::format("merged {} path(s) by structure\n",
                     out.StructuralPaths.size());
  }
  // A file past the structural merge's bound was merged, or left in
  // conflict, by lines alone.
  for (const auto& [path, why] : out.StructuralBound) {
    w << fmt::format("not merged by structure ({}): {}\n", why,
                     encoding::EscapeControls(path));
  }
  if (!out.RegeneratedPaths.empty())
    w << fmt::format("regenerated {} path(s): {}\n",
                     out.RegeneratedPaths.size(), Join(out.RegeneratedPaths));
  if (!out.RecheckPaths.empty()) {
    w << fmt::format("recheck required for {} merged hot path(s): {}\n",
                     out.RecheckPaths.size(), Join(out.RecheckPaths));
    if (!out.RecheckChecks.empty())
      w << "recheck checks: " << Join(out.RecheckChecks) << "\n";
  }
  if (!out.BackupDir.empty() && !(out.BroughtIn && out.ConflictCount == 0))
    w << "your uncommitted edits were copied to " << out.BackupDir
      << " first\n";
  // What the checkout held beyond a landing stays, in no changeset.
  std::vector<std::string> kept;
  // Outside a landing kept stays empty and the note is skipped, since the counts above already
  // cover those paths.
  if (!out.LandedStackID.empty()) kept = KeptBeyondLanding(out);
  if (!kept.empty()) {
    w << fmt::format(
        "{} path(s) you changed beyond what landed stay local edits on the "
        "new base, in no changeset: {}\n",
        kept.size(), Join(kept));
  }
  if (!out.PatchsetID.empty() && !out.BroughtIn)
    w << fmt::format("created sync patchset {} for {}\n", out.PatchsetNumber,
                     ShortChangesetLabel(out.ChangesetID));
  if (!out.RestackedChangesets.empty())
    w << "updated: " << Join(out.RestackedChangesets) << "\n";
  if (out.ConflictCount > 0) {
    // The paths to print come from ConflictPaths and their classes from the detailed conflicts. A
    // path without a class looks up an empty one and is printed without a note.
    std::map<std::string, std::string> classes;
    for (const auto& c : out.Conflicts) {
      if (c.path.empty() || c.conflict_class.empty()) continue;
      classes[c.path] = c.conflict_class;
    }
    w << fmt::format("conflicts: {} path(s)\n", out.ConflictCount);
    for (const auto& path : out.ConflictPaths) {
      const std::string& cls = classes[path];
      const std::string p = encoding::EscapeControls(path);
      // Sync and restack use class names of their own for the same situation, so both are matched.
      if (cls == "sync_manual" || cls == "restack_manual") {
        w << "  " << p << " (merge: fail \u2014 manual resolution required)\n";
      } else if (cls == "sync_regenerate" || cls == "restack_regenerate") {
        w << "  " << p << " (merge: regenerate \u2014 regeneration required)\n";
      } else {
        w << "  " << p << "\n";
      }
    }
    // These conflicts belong to other changesets of the tree and are listed under the changeset
    // that holds them.
    for (const auto& c : out.TreeConflicts) {
      w << fmt::format("conflicts in {}: {}\n",
                       ShortChangesetLabel(c.changeset_id), Join(c.paths));
    }
    if (!out.ShownChangesetID.empty())
      w << fmt::format("workspace is now on {}, its conflicts marked\n",
                       ShortChangesetLabel(out.ShownChangesetID));
  }
  for (const auto& g : out.AncestorAgentGuides) {
    w << "inherited ancestor agent guide: " << g.local_path << " (from "
      << g.source_path << ")\n";
  }
  PrintOverlapWarnings(w, out.OverlapWarnings);
  if (!out.Hint.empty()) w << "hint: " << out.Hint << "\n";
  if (!out.RefusedPaths.empty()) {
    // Standard output is flushed first, so that on a shared terminal the warning comes after the
    // text above.
    w.flush();
    app.Stderr() << "warning: "
                 << ::vn::workspace::RefusedPathsText(out.RefusedPaths);
  }
  // Returned last, so that the whole report is written before the conflicts turn into an error.
  return SyncConflictsError(out.ConflictCount, out.NoChangeset);
}

}  // namespace vn::cmd::workspacecmd
