// `vn show`: one native commit (details, changed paths, summary or patch), or a
// changeset handed to the changeset commands.
#include "cli/internal/cmd/history/internal.h"
#include "proto/core/v1/repository.vnrpc.h"

namespace vn::cmd::history {

// Shows what one argument names, a changeset or a commit. RunShow sends text that looks like a
// changeset reference straight to the changeset commands and otherwise tries RunCommitShow first,
// falling back to a changeset only when the commit was not found. RunCommitShow resolves the
// commit inside a session and picks one form of output.
Status RunShow(clibase::App& app, const Context& ctx, std::string_view arg,
               const clibase::Options& opts, const Deps& deps,
               const CommitShowOptions& so) {
  if (LooksLikeChangesetID(arg))
    return internal::ShowChangeset(deps, ctx, opts, arg, so);
  Status st = RunCommitShow(app, ctx, arg, opts, so, deps);
  if (!st && CommitNotFound(st.error()) && deps.ShowChangeset) {
    // If the changeset attempt fails as well, its error is dropped and the commit's error is
    // returned, since the argument was read as a commit first.
    if (deps.ShowChangeset(ctx, opts, arg, so)) return Ok();
  }
  return st;
}

// The first matching form wins: JSON, quiet, names, stat, patch, then details. The id is resolved
// before that choice, so an unknown commit fails under quiet too.
Status RunCommitShow(clibase::App& app, const Context& ctx,
                     std::string_view arg, const clibase::Options& opts,
                     const CommitShowOptions& so, const Deps& deps) {
  return app.WithSession(ctx, [&](clibase::Session& s) -> Status {
    VN_TRY(commit, ResolveCommit(s.Ctx(), s.Repository(), arg));
    if (opts.JSONOutput()) {
      CommitOutput out = CommitToOutput(&commit);
      out.changeset_url = ChangesetURL(WebBase(app), out.changeset);
      return clibase::WriteJSONOutput(app, opts, out);
    }
    if (opts.quiet) return Ok();
    bool color = app.ColorEnabled(opts);
    std::ostream& w = app.Stdout();
    std::vector<std::string> paths(commit.changed_paths().begin(),
                                   commit.changed_paths().end());
    if (so.NameOnly) {
      PrintPathListColor(w, paths, color);
      return Ok();
    }
    if (so.Stat) {
      auto d =
          internal::DiffOfCommits(s, std::nullopt, commit, false, deps, {}, {});
      if (d) {
        PrintUnifiedDiffStatColor(w, d->changed, d->diff, color);
      } else {
        // The path list comes with the commit itself, so a failed diff costs the line counts and
        // not the command: the warning goes to stderr and the status stays Ok.
        app.Stderr() << "warning: the line counts could not be read ("
                     << d.error().Text() << ")\n";
        PrintPathStatColor(w, paths, color);
      }
      return Ok();
    }
    if (so.Patch) {
      // Compacted file by file: a commit of a thousand files is never held
      // in whole-file hunks.
      const int lines = so.DiffContext.Lines();
      // Any negative line count is passed as -1. The context is applied here, so the writer below
      // gets -1 instead of the user's number.
      VN_TRY(d, internal::DiffOfCommits(s, std::nullopt, commit, false, deps,
                                        {}, {}, lines < 0 ? -1 : lines));
      return WriteDiffOutput(w, d.diff, clibase::DiffContext{-1, true}, color);
    }
    PrintCommitDetails(w, commit, so.Full, color, WebBase(app));
    return Ok();
  });
}

}  // namespace vn::cmd::history
