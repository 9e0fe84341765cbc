// `vn diff --against`: where the workspace or one changeset collides with
// another open changeset, by path and by content.
#include <fmt/format.h>

#include <set>

#include "cli/clibase/error.h"
#include "cli/internal/cmd/history/internal.h"
#include "cli/internal/transfer/transfer.h"
#include "core/encoding/quote.h"
#include "core/strings/strings.h"
#include "proto/core/v1/blob.vnrpc.h"
#include "proto/core/v1/changeset.vnrpc.h"
#include "proto/core/v1/repository.vnrpc.h"
#include "rpc/status.h"

namespace vn::cmd::history {

namespace {

struct DiffAgainstOutput {
  std::string source, against_changeset_id, against_handle, against_title;
  std::vector<std::string> overlapping_paths, our_only_paths,
      against_only_paths;
  std::string diff;
  static const clibase::FieldTable<DiffAgainstOutput>& JSONFields() {
    using R = DiffAgainstOutput;
    using F = clibase::FieldTable<R>;
    // overlapping_path_count is computed from the list when the record is written, so the two
    // always agree. The overlap list is written even when empty, the one-sided lists only when
    // they hold something.
    static const F table{
        F::Always("source", &R::source),
        F::Always("against_changeset_id", &R::against_changeset_id),
        F::OmitEmpty("against_handle", &R::against_handle),
        F::OmitEmpty("against_title", &R::against_title),
        F::Custom("overlapping_path_count",
                  [](const R& r) { return r.overlapping_paths.size(); }),
        F::Always("overlapping_paths", &R::overlapping_paths),
        F::OmitEmpty("our_only_paths", &R::our_only_paths),
        F::OmitEmpty("against_only_paths", &R::against_only_paths),
        F::OmitEmpty("diff", &R::diff)};
    return table;
  }
};

// Returns a pointer into cs, valid only as long as cs is neither destroyed nor changed.
const v1::Patchset* CurrentPatchset(const v1::Changeset& cs) {
  for (const auto& ps : cs.patchsets()) {
    if (ps.id() == cs.current_patchset_id()) return &ps;
  }
  // If no patchset carries the current id the last one listed is taken; null means there are none
  // at all.
  return cs.patchsets().empty() ? nullptr : &cs.patchsets().rbegin()[0];
}

std::string ShortHandle(const std::string& id) {
  std::string h = ChangesetHandle(id);
  // Falls back to the raw id when the handle is blank, so a label is never empty for a changeset
  // that has an id.
  return strings::Trim(h).empty() ? id : h;
}

std::vector<std::string> PatchsetPaths(const v1::Patchset& ps) {
  return internal::UniqueSortedStrings(
      {ps.changed_paths().begin(), ps.changed_paths().end()});
}

// Reads read_path but labels the result as path, which lets a renamed file be compared under its
// new name.
Result<diffutil::File> ReadAtBase(const Context& ctx,
                                  const v1::RepositoryServiceClient& repo,
                                  std::string_view commit,
                                  std::string_view read_path,
                                  std::string_view path) {
  v1::ReadFileRequest req;
  req.set_commit_id(std::string(commit));
  req.set_path(std::string(read_path));
  auto resp = repo.ReadFile(ctx, req);
  diffutil::File f{std::string(path)};
  if (!resp) {
    // A missing file is a normal answer here: f goes back without `exists` set. Other errors end
    // the comparison.
    if (rpc::CodeOf(resp.error()) == rpc::Code::kNotFound) return f;
    return Fail(resp.error());
  }
  f.exists = true;
  f.data = (*resp)->data();
  return f;
}

// The content of path as the patchset leaves it: its last edit of the path,
// else the patchset's base commit.
Result<diffutil::File> ReadPatchsetFileForDiff(
    const Context& ctx, const v1::RepositoryServiceClient& repo,
    const v1::BlobServiceClient* blob, const v1::SliceRef* slice,
    const v1::Patchset& ps, const std::string& path) {
  diffutil::File gone{path};
  const std::string& base = ps.base_commit_id();
  // Runs backwards so that the last edit decides: after an upsert and then a delete of the same
  // path, the delete is met first and the file is gone.
  for (int i = ps.file_edits_size() - 1; i >= 0; i--) {
    const v1::FileEdit& e = ps.file_edits(i);
    std::string op = strings::TrimLower(e.op());
    if (e.path() == path) {
      if (op == "mkdir" || op == "delete") return gone;
      // A renamed or copied file has the content its old path had in the base commit. With no old
      // path or no base to read from, the search goes on with earlier edits.
      if (op == "rename" || op == "copy" || op == "move") {
        std::string old = strings::Trim(e.old_path());
        if (!old.empty() && !base.empty())
          return ReadAtBase(ctx, repo, base, old, path);
      } else if (!strings::Trim(e.content_hash()).empty() && blob != nullptr &&
                 slice != nullptr) {
        auto data = transfer::ReadBlobStreamBytes(
            ctx, *blob, slice, strings::Trim(e.content_hash()), 0, 0);
        if (data) return diffutil::File{path, true, std::move(*data)};
      }
    }
    // Moving a file away removes it from its old path. "copy" is left out because the original
    // stays.
    if ((op == "rename" || op == "move") && e.old_path() == path) return gone;
  }
  // No edit settled the path, so the patchset leaves it as it was in the base; without a base
  // commit there is nothing to read.
  if (base.empty()) return gone;
  return ReadAtBase(ctx, repo, base, path, path);
}

}  // namespace

// Resolves both sides to path lists, splits them into shared and one-sided paths, then diffs the
// contents of the shared ones. Output comes last, so an error on the way prints no partial result.
Status RunDiffAgainst(clibase::App& app, const Context& ctx,
                      std::string_view source, std::string_view against,
                      bool name_only, const DiffRun& run) {
  const std::string target_ref = strings::Trim(against);
  if (target_ref.empty()) {
    return Fail(clibase::UserError(
        "invalid_args", "--against requires a changeset id or handle",
        "Usage: vn diff [changeset] --against <other-changeset>"));
  }
  const Deps& deps = run.deps;
  return app.WithSession(ctx, [&](clibase::Session& s) -> Status {
    std::shared_ptr<::vn::cache::ObjectCache> cache;
    if (deps.ObjectCache) {
      // The cache is optional: if it cannot be opened the pointer stays null and the command
      // carries on.
      if (auto opened = deps.ObjectCache()) cache = *opened;
    }
    // Returns a copy of the changeset, so the patchset pointers taken later refer to locals here
    // and not to the response.
    auto get = [&](const std::string& ref) -> Result<v1::Changeset> {
      v1::GetChangesetRequest req;
      req.set_changeset_id(ref);
      VN_TRY(cs, s.Changeset().GetChangeset(s.Ctx(), req));
      return *cs;
    };
    VN_TRY(target, get(target_ref));
    // Points into target, which must stay unchanged until the end of this callback.
    const v1::Patchset* target_ps = CurrentPatchset(target);
    if (target_ps == nullptr) {
      return Fail(clibase::UserError(
          "no_patchset",
          "target changeset " + target_ref + " has no current patchset"));
    }
    std::vector<std::string> target_paths = PatchsetPaths(*target_ps);

    // The source: a changeset (its patchset gives our versions) or the
    // workspace (its working files, else its base).
    std::string label;
    std::vector<std::string> source_paths;
    std::optional<v1::Changeset> source_cs;
    workspace::LocalState local;
    LocalEdits edits;
    std::string base_commit;
    // Dereferences the current patchset, so callers must have checked that there is one. The label
    // and paths are read before cs is moved into source_cs.
    auto use_changeset = [&](v1::Changeset cs) {
      label = ShortHandle(cs.id());
      source_paths = PatchsetPaths(*CurrentPatchset(cs));
      source_cs = std::move(cs);
    };
    if (!strings::Trim(source).empty()) {
      VN_TRY(cs, get(strings::Trim(source)));
      if (CurrentPatchset(cs) == nullptr) {
        return Fail(clibase::UserError(
            "no_patchset", "source changeset " + std::string(source) +
                               " has no current patchset"));
      }
      use_changeset(std::move(cs));
    } else {
      VN_TRY(loaded, internal::LoadLocalState(deps, app));
      local = std::move(loaded);
      VN_TRY(e,
             internal::LoadWorkspaceEdits(deps, s.Ctx(), s.Conn(), s.Config(),
                                          local.workspace, local.state));
      edits = std::move(e);
      label = local.workspace.account + ":" + local.workspace.slice;
      source_paths = ChangedPathsFromEdits(edits.Edits);
      base_commit =
          internal::BaseCommitOf(local.state, edits.Base, local.workspace);
      // A workspace without edits is represented by its current changeset. If that cannot be
      // fetched or has no patchset, the command goes on with an empty path list instead of
      // failing.
      if (source_paths.empty() && !local.state.current_changeset_id.empty()) {
        auto cur = get(local.state.current_changeset_id);
        if (cur && CurrentPatchset(*cur) != nullptr)
          use_changeset(std::move(*cur));
      }
    }

    // With a and b in the source and b and c in the target, b overlaps, a is ours only and c is
    // theirs only. The loops follow the input lists, so their order is kept.
    std::set<std::string> in_target(target_paths.begin(), target_paths.end());
    std::set<std::string> in_source(source_paths.begin(), source_paths.end());
    DiffAgainstOutput out;
    for (const auto& p : source_paths)
      (in_target.count(p) ? out.overlapping_paths : out.our_only_paths)
          .push_back(p);
    for (const auto& p : target_paths)
      if (!in_source.count(p)) out.against_only_paths.push_back(p);

    // Used only in the workspace case; with an explicit source changeset, local was never loaded
    // and source_cs is set.
    v1::SliceRef ws_slice;
    ws_slice.set_account(local.workspace.account);
    ws_slice.set_slice(local.workspace.slice);
    // Contents are fetched for shared paths only; a path changed on one side cannot collide.
    for (const auto& p : out.overlapping_paths) {
      VN_TRY(theirs, ReadPatchsetFileForDiff(s.Ctx(), s.Repository(), &s.Blob(),
                                             target.has_authoring_slice()
                                                 ? &target.authoring_slice()
                                                 : nullptr,
                                             *target_ps, p));
      diffutil::File ours;
      // A changeset source takes precedence over the working files, also when it was chosen as the
      // fallback for an unchanged workspace.
      if (source_cs) {
        VN_TRY(f, ReadPatchsetFileForDiff(s.Ctx(), s.Repository(), &s.Blob(),
                                          source_cs->has_authoring_slice()
                                              ? &source_cs->authoring_slice()
                                              : nullptr,
                                          *CurrentPatchset(*source_cs), p));
        ours = std::move(f);
      } else if (auto it = edits.Current.find(p); it != edits.Current.end()) {
        VN_TRY(data, internal::ReadWorkingFile(deps, it->second, cache.get()));
        ours = diffutil::File{p, true, std::move(data)};
      } else {
        VN_TRY(f, WorkspaceBaseDiffFile(s.Ctx(), &s.Repository(), &s.Blob(),
                                        &ws_slice, cache.get(), edits.Base,
                                        base_commit, p));
        ours = std::move(f);
      }
      // theirs is the first side and ours the second, so the diff reads as going from the other
      // changeset to our version.
      out.diff += diffutil::UnifiedFileDiff(theirs, ours);
    }
    out.source = label;
    out.against_changeset_id = target.id();
    out.against_handle = ShortHandle(target.id());
    out.against_title = target.title();

    const clibase::Options& opts = run.options;
    // JSON comes before the quiet, name-only and stat choices, so none of them alters the record.
    if (opts.JSONOutput()) return clibase::WriteJSONOutput(app, opts, out);
    if (opts.quiet) return Ok();
    bool color = app.ColorEnabled(opts);
    std::ostream& w = app.Stdout();
    if (name_only) {
      PrintPathListColor(w, out.overlapping_paths, color);
      return Ok();
    }
    w << fmt::format(
        "comparing {} against {} ({}): {} overlapping path(s) ({} ours-only, "
        "{} "
        "theirs-only)\n",
        out.source, out.against_handle, encoding::Quote(out.against_title),
        out.overlapping_paths.size(), out.our_only_paths.size(),
        out.against_only_paths.size());
    // The summary line above has already reported zero overlapping paths.
    if (out.overlapping_paths.empty()) return Ok();
    if (run.stat) {
      PrintUnifiedDiffStatColor(w, out.overlapping_paths, out.diff, color);
      return Ok();
    }
    if (!out.diff.empty())
      return WriteDiffOutput(w, out.diff, run.diff_context, color);
    // Reached only when paths overlap but none of them produced a diff, meaning both sides made
    // the same change.
    w << "overlapping path(s) have identical file contents\n";
    return Ok();
  });
}

}  // namespace vn::cmd::history
