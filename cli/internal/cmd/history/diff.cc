// `vn diff` apart from --against: the split of its arguments into references
// and path filters, the routing to the workspace, changeset and commit diffs,
// and the commit diffs themselves.
#include <set>
#include <thread>

#include "cli/clibase/error.h"
#include "cli/internal/cmd/history/internal.h"
#include "cli/internal/transfer/transfer.h"
#include "core/strings/strings.h"
#include "proto/core/v1/repository.vnrpc.h"
#include "rpc/status.h"

namespace vn::cmd::history {

namespace {

// Decides what a diff request compares and produces the commit diffs itself. SplitDiffArgs sorts
// the arguments into references and paths, and RunDiff picks the workspace, changeset or commit
// route from the number and look of the references. On the commit route, RunCommitDiff resolves
// the commits inside a session, reads both sides of the changed files, checks the path filters
// against the result and then prints in the chosen form. The changeset route goes out through the
// Deps handler.
bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') ||
         (c >= 'A' && c <= 'F');
}

// Besides changeset ids, 7 to 64 hex digits pass, with or without "sha256:" in front. A file named
// "deadbeef" is therefore taken for a reference unless it stands after "--", while the six digits
// of "abc123" are too few for the hex test.
bool LooksLikeDiffRef(std::string_view text) {
  std::string t = strings::Trim(text);
  if (t.empty()) return false;
  if (LooksLikeChangesetID(t)) return true;
  std::string_view hex = t;
  if (hex.starts_with("sha256:")) hex.remove_prefix(7);
  return hex.size() >= 7 && hex.size() <= 64 &&
         std::all_of(hex.begin(), hex.end(), IsHex);
}

using strings::Blank;

// The commit-diff object: keys in alphabetical order.
encoding::Json CommitDiffJSON(const internal::CommitDiff& d) {
  encoding::Json j = encoding::Json::object();
  j["changed_paths"] = encoding::Json::array();
  for (const auto& p : d.changed) j["changed_paths"].push_back(p);
  j["diff"] = d.diff;
  // There is no old commit when the new one has no parent and none was given; the key is then
  // still present, with an empty string.
  j["from_commit_id"] = d.old_commit ? d.old_commit->id() : "";
  j["to_commit_id"] = d.new_commit.id();
  return j;
}

// A filter that selects no changed path must name something in one of the
// two commits; an unchanged file diffs to nothing, a typo is an error.
Status CheckCommitDiffFilters(clibase::App& app, clibase::Session& s,
                              const internal::CommitDiff& d, bool in_workspace,
                              const workspace::Config& cfg,
                              const DiffRun& run) {
  // Each filter is tried by itself, so that a mistyped one is not hidden by the matches of
  // another. The entries follow the order of run.paths.
  std::vector<bool> selected;
  for (const auto& f : run.paths) {
    selected.push_back(
        !FilterDiffPaths(in_workspace, d.changed, {f}, cfg).empty());
  }
  // Both commits are searched because a path may exist in just one of them.
  std::vector<std::string> commits = {d.new_commit.id()};
  if (d.old_commit) commits.push_back(d.old_commit->id());
  return internal::CheckPathFilters(
      app, run.typed, selected, "in the compared commits",
      [&](std::string_view text) -> Result<bool> {
        VN_TRY(roots, internal::TypedFilterRoots(app, text, in_workspace, cfg));
        // A filter that is a glob from its first segment is not looked up.
        if (roots.empty()) return true;
        for (const auto& commit : commits) {
          for (const auto& root : roots) {
            // An error in the lookup ends the check as that error and is not taken to mean that
            // the path is absent.
            VN_TRY(found, worktree::PathExistsAtCommit(s.Ctx(), s.Repository(),
                                                       commit, root));
            if (found) return true;
          }
        }
        return false;
      });
}

Status RunCommitDiff(clibase::App& app, const Context& ctx,
                     std::string_view from_ref, std::string_view to_ref,
                     const DiffRun& run) {
  return app.WithSession(ctx, [&](clibase::Session& s) -> Status {
    // A failed load is not reported: the diff then runs as outside a workspace, with an empty
    // config. That is how two commits can be compared from any directory.
    auto local = internal::LoadLocalState(run.deps, app);
    workspace::Config cfg = local ? local->workspace : workspace::Config{};
    VN_TRY(d, internal::CommitDiffFiltered(app, s, from_ref, to_ref,
                                           local.has_value(), run.deps, cfg,
                                           run.paths));
    // Runs before anything is written, so a filter that names nothing gives an error and no
    // partial output.
    VN_CHECK_OK(CheckCommitDiffFilters(app, s, d, local.has_value(), cfg, run));
    const clibase::Options& opts = run.options;
    // JSON comes before the quiet test, so --quiet does not suppress it, and it carries the full
    // diff even with --name-only or --stat. Further down, --name-only wins over --stat.
    if (opts.JSONOutput()) return app.WriteJSONOutput(opts, CommitDiffJSON(d));
    if (opts.quiet) return Ok();
    bool color = app.ColorEnabled(opts);
    if (run.name_only) {
      PrintPathListColor(app.Stdout(), d.changed, color);
      return Ok();
    }
    if (run.stat) {
      PrintUnifiedDiffStatColor(app.Stdout(), d.changed, d.diff, color);
      return Ok();
    }
    return WriteDiffOutput(app.Stdout(), d.diff, run.diff_context, color);
  });
}

}  // namespace

// With "--", the arguments before it are references whatever they look like, and those after it
// are paths. Without it, at most the first two arguments can be references, and the first one that
// does not look like one makes itself and all later ones paths: "a1b2c3d src/a.cc 1234567" gives
// one reference and two paths.
Result<SplitArgs> SplitDiffArgs(const std::vector<std::string>& args,
                                int args_before_dash) {
  SplitArgs out;
  if (args_before_dash >= 0) {
    // Tested before the split, since the callers use two references at most.
    if (args_before_dash > 2) {
      return Fail(clibase::UserError(
          "invalid_args", "too many commit or changeset arguments before --",
          "Usage: vn diff [commit-or-changeset] [commit-id-or-prefix] [-- "
          "path...]"));
    }
    for (size_t i = 0; i < args.size(); i++) {
      (static_cast<int>(i) < args_before_dash ? out.refs : out.paths)
          .push_back(args[i]);
    }
    return out;
  }
  for (size_t i = 0; i < args.size(); i++) {
    if (i < 2 && out.paths.empty() && LooksLikeDiffRef(args[i])) {
      out.refs.push_back(args[i]);
    } else {
      out.paths.push_back(args[i]);
    }
  }
  return out;
}

namespace internal {

Result<CommitDiff> CommitDiffFiltered(clibase::App& app, clibase::Session& s,
                                      std::string_view from_ref,
                                      std::string_view to_ref,
                                      bool in_workspace, const Deps& deps,
                                      const workspace::Config& cfg,
                                      const std::vector<std::string>& paths) {
  (void)app;
  VN_TRY(to, ResolveCommit(s.Ctx(), s.Repository(), to_ref));
  std::optional<v1::Commit> from;
  // A blank from_ref leaves from unset, which DiffOfCommits takes as a request to compare with the
  // first parent.
  if (!Blank(from_ref)) {
    VN_TRY(got, ResolveCommit(s.Ctx(), s.Repository(), from_ref));
    from = std::move(got);
  }
  return DiffOfCommits(s, std::move(from), std::move(to), in_workspace, deps,
                       cfg, paths);
}

// Takes commits that are already resolved, so a caller holding the records need not look them up
// again. A negative compact_context leaves the whole-file hunks as they are.
Result<CommitDiff> DiffOfCommits(clibase::Session& s,
                                 std::optional<v1::Commit> from, v1::Commit to,
                                 bool in_workspace, const Deps& deps,
                                 const workspace::Config& cfg,
                                 const std::vector<std::string>& paths,
                                 int compact_context) {
  CommitDiff d;
  d.new_commit = std::move(to);
  const bool explicit_from = from.has_value();
  if (explicit_from) {
    d.old_commit = std::move(from);
  } else if (d.new_commit.parent_ids_size() > 0) {
    // Of the parent only its id is used (the changed paths compared are the
    // new commit's own), so its record is not fetched: a commit of the whole
    // tree carries every path of it.
    d.old_commit.emplace();
    // A commit with several parents is compared with the first one. A commit with none keeps
    // old_commit empty.
    d.old_commit->set_id(d.new_commit.parent_ids(0));
  }
  std::vector<std::string> changed(d.new_commit.changed_paths().begin(),
                                   d.new_commit.changed_paths().end());
  // The old record's paths are added only for a commit the caller gave, because the parent made
  // above holds nothing but an id.
  if (explicit_from) {
    changed.insert(changed.end(), d.old_commit->changed_paths().begin(),
                   d.old_commit->changed_paths().end());
  }
  changed = UniqueSortedStrings(changed);
  if (!paths.empty())
    changed = FilterDiffPaths(in_workspace, changed, paths, cfg);
  d.changed = changed;

  // The cache is optional: if it cannot be opened, the read goes on with a null pointer. opened
  // owns the cache and has to stay in scope while the raw pointer is used.
  auto opened = ObjectCache(deps);
  ::vn::cache::ObjectCache* cache = opened ? opened->get() : nullptr;
  const v1::Commit* old_commit = d.old_commit ? &*d.old_commit : nullptr;
  // Both sides at once: each waits mostly on the server.
  {
    transfer::CommitDiffFiles sides = transfer::BatchReadCommitDiffSides(
        s.Ctx(), &s.Repository(), &s.Blob(), cache, old_commit, &d.new_commit,
        changed);
    VN_TRY(new_files, std::move(sides.new_files));
    // This refers into sides, which must therefore outlive the loop below.
    Result<std::unordered_map<std::string, diffutil::File>>& old_files =
        sides.old_files;
    if (!old_files) return Fail(old_files.error());
    // A folder entry is a file on neither side: it has no diff of its own.
    // With compact_context, each file's diff is compacted as it is made
    // rather than the whole-file hunks of every file held at once.
    std::vector<std::string> files;
    std::string pending;
    for (const auto& p : changed) {
      auto a = old_files->find(p);
      auto b = new_files.find(p);
      // Takes the place of a side that has no entry for the path, so that an added or deleted file
      // still gets a diff under its own name.
      const diffutil::File none{p};
      const diffutil::File& of = a != old_files->end() ? a->second : none;
      const diffutil::File& nf = b != new_files.end() ? b->second : none;
      if (!of.exists && !nf.exists) continue;
      files.push_back(p);
      // Text that does not end in a line end stays in pending and the next file's diff is added to
      // it, since the compaction finds a new file only at the start of a line.
      pending += diffutil::UnifiedFileDiff(of, nf);
      // A file's part ends where the next one's line starts a line.
      if (compact_context >= 0 && pending.ends_with('\n')) {
        d.diff += CompactUnifiedDiff(pending, compact_context);
        pending.clear();
      }
    }
    // Adds what is left over. Without compaction nothing was moved out in the loop, so pending is
    // then the whole diff.
    d.diff += compact_context >= 0
                  ? CompactUnifiedDiff(pending, compact_context)
                  : pending;
    // Narrows the list to paths that are a file on at least one side, so the printed names and the
    // filter check leave out folder entries.
    d.changed = std::move(files);
  }
  return d;
}

}  // namespace internal

// Two references are compared as commits, and one is a changeset or a commit set against its
// parent. With none, --from or --to asks for a changeset diff, and otherwise the workspace is
// diffed.
Status RunDiff(clibase::App& app, const Context& ctx,
               const std::vector<std::string>& refs, std::string_view from,
               const DiffRun& run) {
  bool selectors = !Blank(from) || !Blank(run.to);
  auto changeset_diff = [&](std::string_view ref) {
    return internal::DiffChangeset(run.deps, ctx, run.options, ref, from,
                                   run.to, run.paths, run.name_only, run.stat,
                                   run.diff_context);
  };
  if (refs.size() >= 2) {
    if (selectors) {
      return Fail(clibase::UserError(
          "invalid_args", "commit ids cannot be combined with --from or --to",
          "Use vn diff <commit> <commit> or vn diff [changeset] --from "
          "<patchset> --to <patchset>."));
    }
    return RunCommitDiff(app, ctx, refs[0], refs[1], run);
  }
  if (refs.size() == 1) {
    // --from and --to name patchsets, so either one makes the reference a changeset even if it
    // looks like a commit id.
    if (LooksLikeChangesetID(refs[0]) || selectors)
      return changeset_diff(refs[0]);
    Status st = RunCommitDiff(app, ctx, "", refs[0], run);
    // Just a commit that was not found leads to the second try; other errors, such as a failed
    // connection, are returned as they are. The field is tested first so that an unset handler
    // does not count as a try.
    if (!st && CommitNotFound(st.error()) && run.deps.DiffChangeset) {
      // Both selectors are blank on this path, so empty strings are passed. If this try fails too,
      // its error is dropped and the one about the commit is returned.
      if (run.deps.DiffChangeset(ctx, run.options, refs[0], "", "", "",
                                 run.paths, run.name_only, run.stat,
                                 run.diff_context)) {
        return Ok();
      }
    }
    return st;
  }
  // The empty reference leaves the choice of changeset to the handler.
  if (selectors) return changeset_diff("");
  return RunWorkspaceDiff(app, ctx, run);
}

}  // namespace vn::cmd::history
