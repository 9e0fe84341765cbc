// `fs upload` and `fs diff`: a local file or tree against a path of the home
// slice. The upload hands only what differs to the Mutator as one changeset
// (or prints the classification with --dry-run); the comparison only reports.
#include <fmt/format.h>

#include <algorithm>

#include "cli/clibase/args.h"
#include "cli/clibase/error.h"
#include "cli/clibase/text.h"
#include "cli/internal/cmd/fs/fs.h"
#include "cli/internal/cmd/fs/internal.h"
#include "cli/internal/transfer/transfer.h"
#include "contracts/model/model.h"
#include "core/encoding/quote.h"

namespace vn::cmd::fs {

using clibase::UserError;

namespace {

// Terminal escape codes for green, yellow and red, used for the letters A, M and D in
// writeChangeLines.
constexpr std::string_view kAddColor = "\x1b[32m";
constexpr std::string_view kModifyColor = "\x1b[33m";
constexpr std::string_view kDeleteColor = "\x1b[31m";

// The lower limit of 1 guarantees a worker even if the bound comes out at zero, for instance with
// no files. runDiff has no concurrency setting and passes 0.
int hashingWorkers(int concurrency, size_t files) {
  return std::max(1, transfer::BoundedUploadConcurrency(
                         concurrency, static_cast<int>(files)));
}

// The three lists are joined one after another, so the sort is needed to give a single path order
// across added, modified and deleted.
std::vector<std::string> joinedSorted(const UploadDiff& d) {
  std::vector<std::string> all = d.Added;
  all.insert(all.end(), d.Modified.begin(), d.Modified.end());
  all.insert(all.end(), d.Deleted.begin(), d.Deleted.end());
  std::sort(all.begin(), all.end());
  return all;
}

// Local names become remote paths, which the server takes as UTF-8 only.
Status requireUTF8Names(const LocalUploadPlan& plan) {
  constexpr std::string_view kHint =
      "Rename it, or leave it out with --exclude.";
  // The check is made on the remote path, but the message names the local file, since that is what
  // the user has to rename.
  for (const LocalUploadFile& f : plan.Files) {
    VN_CHECK_OK(clibase::RequireUTF8(
        "the name of local file " + encoding::Quote(f.LocalPath), f.RemotePath,
        kHint));
  }
  // Empty folders are sent as paths of their own and need the same check; no file below them would
  // reveal a bad name.
  for (const std::string& d : plan.EmptyDirs) {
    VN_CHECK_OK(clibase::RequireUTF8(
        "the name of local folder " + encoding::Quote(d), d, kHint));
  }
  return Ok();
}

// A local file whose remote path holds a folder would replace the folder with
// everything in it; the upload refuses before it hashes or sends anything.
Status refuseFoldersInTheWay(
    const LocalUploadPlan& plan, std::string_view source,
    const std::map<std::string, v1::TreeEntry>& remote) {
  // Stops at the first conflict in plan order, so a user with several sees them one run at a time.
  // Only files are checked: an empty local folder may meet an existing remote one.
  for (const LocalUploadFile& f : plan.Files) {
    auto it = remote.find(f.RemotePath);
    if (it == remote.end() || it->second.kind() != v1::ENTRY_KIND_DIRECTORY) {
      continue;
    }
    // In a tree upload the --exclude value is the path below the remote root; the extra 1 skips
    // the slash. With the root docs, docs/a/b.txt becomes a/b.txt. A single file cannot be left
    // out, so there the suggestion is to put it inside the folder under its own name.
    const std::string suggestion =
        plan.IsDir ? fmt::format(
                         "To keep the folder, leave the file out with "
                         "--exclude {}",
                         f.RemotePath.substr(plan.RemoteRoot.size() + 1))
                   : model::InsideFolderSuggestion(
                         f.RemotePath, source.substr(source.rfind('/') + 1));
    // The count comes from the listing already in hand, so refusing costs no further request.
    return Fail(FolderInTheWay(f.RemotePath, FilesBelow(remote, f.RemotePath),
                               suggestion, kRemoveCommand));
  }
  return Ok();
}

}  // namespace

// Unlike FileMutationOutput, no field here is marked OmitEmpty, so a comparison without
// differences is registered with the same keys as any other.
const clibase::FieldTable<DiffOutput>& DiffOutput::JSONFields() {
  using F = clibase::FieldTable<DiffOutput>;
  using R = DiffOutput;
  static const F table{
      F::Always("local_path", &R::local_path),
      F::Always("remote_path", &R::remote_path),
      F::Always("slice", &R::slice),
      F::Always("commit_id", &R::commit_id),
      F::Always("in_sync", &R::in_sync),
      F::Always("added", &R::added),
      F::Always("modified", &R::modified),
      F::Always("deleted", &R::deleted),
      F::Always("unchanged_count", &R::unchanged_count),
  };
  return table;
}

// Shared by the dry run and the comparison, so both print alike: all added paths, then modified,
// then deleted, each group in the order given. Only the letter is coloured, and control characters
// are escaped so that a newline in a name cannot split its line.
void writeChangeLines(std::ostream& out, bool color,
                      const std::vector<std::string>& added,
                      const std::vector<std::string>& modified,
                      const std::vector<std::string>& deleted) {
  auto group = [&](std::string_view letter, std::string_view esc,
                   const std::vector<std::string>& paths) {
    for (const std::string& p : paths) {
      out << clibase::Colorize(color, esc, letter) << "  "
          << encoding::EscapeControls(p) << "\n";
    }
  };
  group("A", kAddColor, added);
  group("M", kModifyColor, modified);
  group("D", kDeleteColor, deleted);
}

// Plans, checks, hashes and compares before anything is sent. The dry run and the up-to-date case
// both leave before the first blob goes out, so neither changes anything on the server.
Status runUpload(clibase::App& app, const Deps& deps, const Context& ctx,
                 std::string_view local, std::string_view remote,
                 const clibase::Options& opts, const uploadOptions& up) {
  // Checked before the session is set up, so a bad flag fails without any server work.
  if (up.Concurrency < 1) {
    return Fail(UserError("invalid_args", "upload concurrency must be positive",
                          "Pass --concurrency 1 or higher."));
  }
  return withHomeMutator(
      app, deps, ctx, [&](clibase::Session& s, Mutator& m) -> Status {
        const v1::Slice& home = m.Slice();
        const std::string source = localUploadSourcePath(app.Cwd(), local);
        VN_TRY(plan, BuildLocalUploadPlan(home, source, remote, up.Recursive,
                                          up.Exclude));
        // Can only be tested once the plan exists, because the plan tells whether the source is a
        // directory. Deleting means removing remote paths that a local tree lacks, and a single
        // file gives no such tree.
        if (up.Delete && !plan.IsDir) {
          return Fail(UserError(
              "invalid_args",
              "--delete can only be used when uploading a directory with "
              "--recursive",
              "Pass --recursive with a local directory source."));
        }
        VN_CHECK_OK(requireUTF8Names(plan));
        // An empty source is allowed with --delete, where it asks for remote content to be
        // removed.
        if (plan.Files.empty() && plan.EmptyDirs.empty() && !up.Delete) {
          return Fail(UserError("empty_upload",
                                "no files or directories to upload",
                                "Choose a non-empty source or a destination "
                                "below the home root."));
        }
        // The remote tree is read even under --force, which overwrites files
        // without comparing them: a folder where a file goes is refused all
        // the same.
        VN_TRY(commit, mainCommitID(s.Ctx(), s.Repository()));
        bool found = false;
        VN_TRY(remote_entries,
               ListRemoteEntriesMap(s.Ctx(), s.Repository(), commit,
                                    plan.RemoteRoot, &found));
        VN_CHECK_OK(refuseFoldersInTheWay(plan, source, remote_entries));
        // Hashing is not skipped under --force: the hashes are also needed by
        // uploadHashedLocalFiles, not just for the comparison.
        if (!plan.Files.empty()) {
          VN_CHECK_OK(hashLocalUploadFiles(
              s.Ctx(), plan.Files,
              hashingWorkers(up.Concurrency, plan.Files.size())));
        }
        UploadDiff d = ComputeUploadDiff(
            plan.IsDir, plan.RemoteRoot, plan.Files, plan.EmptyDirs,
            remote_entries, up.Force, up.Delete, up.Exclude);
        const std::vector<std::string> changed = joinedSorted(d);
        const std::string slice = SliceLabel(home);
        // Everything above only reads, so the counts shown come from the same diff that a real
        // upload would act on.
        if (up.DryRun) {
          if (opts.JSONOutput()) {
            FileMutationOutput out;
            out.operation = "upload";
            out.slice = slice;
            out.dry_run = true;
            out.up_to_date = changed.empty();
            out.changed_paths = changed;
            out.skipped_paths = d.Unchanged;
            out.added_paths = d.Added;
            out.modified_paths = d.Modified;
            out.deleted_paths = d.Deleted;
            return clibase::WriteJSONOutput(app, opts, out);
          }
          if (opts.quiet) return Ok();
          writeChangeLines(app.Stdout(), app.ColorEnabled(opts), d.Added,
                           d.Modified, d.Deleted);
          app.Stdout() << fmt::format(
              "dry-run for {}: {} to add, {} to modify, {} to delete, {} "
              "unchanged\n",
              slice, d.Added.size(), d.Modified.size(), d.Deleted.size(),
              d.Unchanged);
          return Ok();
        }
        // Must come before the edits are built, as an empty list would make ApplyWithOptions fail
        // with empty_mutation. An upload that changes nothing is a success, and no changeset is
        // made for it.
        if (d.Uploads.empty() && d.Mkdirs.empty() && d.Deleted.empty()) {
          return m.WriteUpToDateWithSkipped("upload", d.Unchanged, opts);
        }
        std::vector<v1::FileEdit> edits;
        // The contents are sent before the changeset exists, so a failed transfer leaves no
        // changeset behind.
        if (!d.Uploads.empty()) {
          VN_TRY(ups, uploadHashedLocalFiles(s, home.ref(), d.Uploads,
                                             up.Concurrency));
          // This assignment replaces the whole list, so it has to stay ahead of the loops that
          // append to it.
          edits = std::move(ups);
        }
        for (const std::string& dir : d.Mkdirs) {
          v1::FileEdit e;
          e.set_op("mkdir");
          e.set_path(dir);
          edits.push_back(std::move(e));
        }
        for (const std::string& p : d.Deleted) {
          v1::FileEdit e;
          e.set_op("delete");
          e.set_path(p);
          edits.push_back(std::move(e));
        }
        // The values are matched by position, so the order of the fields in ApplyOptions matters;
        // the message becomes the title. The plain ctx is passed on because ApplyWithOptions
        // derives the authenticated context itself.
        ApplyOptions apply{opts, up.NoSubmit, up.Message, d.Unchanged};
        return m.ApplyWithOptions(ctx, "upload", edits, apply);
      });
}

// Follows the planning and comparing steps of runUpload, but in a read scope that supplies the
// commit and without a Mutator, so it has no means of creating a changeset here.
Status runDiff(clibase::App& app, const Context& ctx, std::string_view local,
               std::string_view remote, const clibase::Options& opts,
               const std::vector<std::string>& exclude) {
  return withHomeReadScope(
      app, ctx,
      [&](clibase::Session& s, const v1::Slice& home,
          const std::string& commit) -> Status {
        const std::string source = localUploadSourcePath(app.Cwd(), local);
        // Recursion is always on, so a directory can be compared without a flag.
        VN_TRY(plan, BuildLocalUploadPlan(home, source, remote, true, exclude));
        if (!plan.Files.empty()) {
          VN_CHECK_OK(hashLocalUploadFiles(
              s.Ctx(), plan.Files, hashingWorkers(0, plan.Files.size())));
        }
        bool found = false;
        VN_TRY(entries, ListRemoteEntriesMap(s.Ctx(), s.Repository(), commit,
                                             plan.RemoteRoot, &found));
        // Force is off so that equal files count as unchanged. Deletion is on for a directory, so
        // remote paths missing locally are listed as deleted, just as an upload with --recursive
        // and --delete would treat them; for a single file it is off.
        UploadDiff d = ComputeUploadDiff(plan.IsDir, plan.RemoteRoot,
                                         plan.Files, plan.EmptyDirs, entries,
                                         false, plan.IsDir, exclude);
        DiffOutput out;
        out.local_path = source;
        out.remote_path = plan.RemoteRoot;
        out.slice = SliceLabel(home);
        out.commit_id = commit;
        out.added = d.Added;
        out.modified = d.Modified;
        out.deleted = d.Deleted;
        out.unchanged_count = d.Unchanged;
        // The unchanged count plays no part: two empty trees are in sync as well.
        out.in_sync =
            d.Added.empty() && d.Modified.empty() && d.Deleted.empty();
        if (opts.JSONOutput()) return clibase::WriteJSONOutput(app, opts, out);
        if (opts.quiet) return Ok();
        {
          std::ostream& w = app.Stdout();
          writeChangeLines(w, app.ColorEnabled(opts), out.added, out.modified,
                           out.deleted);
          // Differences are not a failure: the status is Ok either way, and scripts have to read
          // in_sync from the JSON record to tell the cases apart.
          if (out.in_sync) {
            w << fmt::format("in sync ({} unchanged)\n", out.unchanged_count);
          } else {
            w << fmt::format(
                "{} added, {} modified, {} deleted, {} unchanged\n",
                out.added.size(), out.modified.size(), out.deleted.size(),
                out.unchanged_count);
          }
          return Ok();
        }
      });
}

}  // namespace vn::cmd::fs
