// The Mutator: a list of file edits on one authoring slice becomes exactly one
// changeset against refs/global/main, created on the main line's current
// commit, filled with one patchset, submitted and waited for (or left open for
// review), and reported as text or as a FileMutationOutput record. A
// changeset whose edits the server refuses is abandoned at once; a failure
// later (the submit, the wait) leaves on the server what was created.
#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "cli/clibase/error.h"
#include "cli/clibase/text.h"
#include "cli/clibase/weburl.h"
#include "cli/internal/cmd/fs/fs.h"
#include "cli/internal/cmd/fs/internal.h"
#include "cli/internal/transfer/transfer.h"
#include "contracts/model/model.h"
#include "core/encoding/quote.h"
#include "core/encoding/utf8.h"
#include "core/strings/strings.h"
#include "proto/core/v1/changeset.vnrpc.h"
#include "rpc/status.h"

namespace vn::cmd::fs {

using clibase::UserError;

// Each entry ties a JSON key to the member that supplies it, so renaming a key here changes the
// output that scripts read, while renaming a member does not.
const clibase::FieldTable<FileMutationOutput>&
FileMutationOutput::JSONFields() {
  using F = clibase::FieldTable<FileMutationOutput>;
  using R = FileMutationOutput;
  // The table is a function-local static: it is built on the first call and lives until the
  // program ends, which is what makes returning it by reference valid.
  static const F table{
      F::Always("operation", &R::operation),
      F::Always("slice", &R::slice),
      F::Always("changeset", &R::changeset),
      F::Always("changeset_id", &R::changeset_id),
      F::OmitEmpty("changeset_url", &R::changeset_url),
      F::Always("submitted", &R::submitted),
      F::OmitEmpty("up_to_date", &R::up_to_date),
      F::OmitEmpty("commit_id", &R::commit_id),
      F::OmitEmpty("new_ref_commit_id", &R::new_ref_commit_id),
      F::Always("changed_paths", &R::changed_paths),
      F::OmitEmpty("skipped_paths", &R::skipped_paths),
      F::OmitEmpty("dry_run", &R::dry_run),
      F::OmitEmpty("added_paths", &R::added_paths),
      F::OmitEmpty("modified_paths", &R::modified_paths),
      F::OmitEmpty("deleted_paths", &R::deleted_paths),
  };
  return table;
}

namespace {

// An operation without a verb of its own comes back as the same view that was passed in. The
// caller's string must therefore outlive the result, as out.operation does in report.
std::string_view operationVerb(std::string_view op) {
  if (op == "mkdir") return "created";
  if (op == "write") return "wrote";
  if (op == "mv") return "moved";
  if (op == "rm") return "removed";
  if (op == "upload") return "uploaded";
  return op;
}

// How long the abandon of a refused changeset may take.
constexpr std::chrono::seconds kAbandonTimeout{15};

// Falls back to the full id when the short form comes out empty, so messages and the URL path
// still name the changeset.
std::string displayChangesetID(std::string_view id) {
  return clibase::FirstNonEmpty({model::ShortChangesetID(id), id});
}

}  // namespace

// The title names the first path as it reads on a line: a title is one line,
// and the control characters of a name would drive every terminal it is
// shown on.
std::string mutationTitle(std::string_view operation,
                          const std::vector<std::string>& paths) {
  // ApplyWithOptions passes the sorted, distinct paths, so the path named is the first in byte
  // order and not that of the first edit. With "rm" and the paths a, b and c the title is "file rm
  // a and 2 more paths".
  if (paths.empty()) return fmt::format("file {}", operation);
  const std::string first = encoding::EscapeControls(paths[0]);
  if (paths.size() == 1) return fmt::format("file {} {}", operation, first);
  return fmt::format("file {} {} and {} more paths", operation, first,
                     paths.size() - 1);
}

std::string changedPathsSummary(const std::vector<std::string>& paths) {
  if (paths.empty()) return "0 paths";
  // Up to five paths are listed by name; from six on only the number is given, as in "6 paths".
  if (paths.size() > 5) return fmt::format("{} paths", paths.size());
  return clibase::EscapedList(paths, ", ");
}

// Two minutes plus one second for each full hundred edits, capped at 15 minutes. The division
// drops the remainder: 99 edits give 120 seconds, 250 give 122, and the cap of 900 seconds is
// reached at 78,000 edits.
std::chrono::milliseconds publishTimeout(size_t edits) {
  auto t = std::chrono::seconds(120) +
           std::chrono::seconds(static_cast<int64_t>(edits / 100));
  // The explicit template argument is needed because the two durations differ in type; both
  // convert to milliseconds without loss.
  return std::min<std::chrono::milliseconds>(t, std::chrono::minutes(15));
}

// Rewrites the paths of the edits in place and returns the changed paths. When a path is refused,
// the edits before it have already been rewritten, so a caller should not go on using the list
// after a failure. Edits that pass through both RefuseReplacingMove and ApplyWithOptions are
// normalized twice, so a normalized path has to be acceptable as input.
Result<std::vector<std::string>> NormalizeMutationEdits(
    const v1::Slice& slice, std::vector<v1::FileEdit>& edits) {
  if (!slice.has_definition() ||
      slice.definition().included_paths_size() == 0) {
    return Fail("authoring slice has no included paths");
  }
  // The set sorts the paths and drops duplicates, so the result need not be as long as the edits.
  // A rename from a to b together with a delete of a yields just a and b.
  std::set<std::string> changed;
  for (v1::FileEdit& e : edits) {
    if (!e.path().empty()) {
      VN_TRY(p, NormalizeHomePath(slice, e.path(), false));
      e.set_path(p);
      changed.insert(p);
    }
    // An edit with an old path, such as a rename, counts both ends as changed.
    if (!e.old_path().empty()) {
      VN_TRY(p, NormalizeHomePath(slice, e.old_path(), false));
      e.set_old_path(p);
      changed.insert(p);
    }
  }
  return std::vector<std::string>(changed.begin(), changed.end());
}

// The bytes go to the server first; the edit then carries only the blob id and content hash that
// came back, not the data. Nothing in the tree changes until the edit is applied through a
// changeset.
Result<v1::FileEdit> UploadFileEdit(const Context& ctx,
                                    const v1::BlobServiceClient& blob,
                                    const v1::SliceRef& slice,
                                    std::string_view path,
                                    std::string_view data) {
  VN_TRY(up, transfer::UploadBlobBytes(ctx, blob, &slice, "", data));
  v1::FileEdit e;
  e.set_op("upsert");
  e.set_path(std::string(path));
  e.set_blob_id(up.blob_id());
  e.set_content_hash(up.content_hash());
  // The literal is octal, the usual mode of a regular, non-executable file. It is also the value
  // fileEntryMatches assumes for a mode of zero.
  e.set_mode(0100644);
  return e;
}

namespace {

// There are three outcomes: an error, an entry, or a success holding a null pointer when nothing
// is at the path. Callers have to check the pointer as well as the Result.
Result<std::unique_ptr<v1::TreeEntry>> entryAt(
    const Context& ctx, const v1::RepositoryServiceClient& repo,
    const std::string& commit, std::string_view path) {
  // Without a commit there is no tree to look in, so the path counts as absent and no request is
  // sent.
  if (commit.empty()) return std::unique_ptr<v1::TreeEntry>();
  v1::ResolvePathRequest req;
  req.set_commit_id(commit);
  req.set_path(std::string(path));
  auto got = repo.ResolvePath(ctx, req);
  if (!got) {
    // Only the not-found code means absence. Other failures are passed on, since treating a lost
    // connection as a free path would let a caller overwrite something it never saw.
    if (rpc::CodeOf(got.error()) == rpc::Code::kNotFound) {
      return std::unique_ptr<v1::TreeEntry>();
    }
    return Fail(got.error());
  }
  if (!(*got)->has_entry()) return std::unique_ptr<v1::TreeEntry>();
  return std::make_unique<v1::TreeEntry>((*got)->entry());
}

}  // namespace

// The main commit is looked up on each call, so two calls in a row may read different commits.
// Code that needs several answers about one tree should fetch the commit once, as FileTargetAtMain
// does.
Result<std::unique_ptr<v1::TreeEntry>> remoteEntryAtMain(
    const Context& ctx, const v1::RepositoryServiceClient& repo,
    std::string_view path) {
  VN_TRY(commit, mainCommitID(ctx, repo));
  return entryAt(ctx, repo, commit, path);
}

Error FolderInTheWay(std::string_view folder, size_t files,
                     std::string_view suggestion,
                     std::string_view remove_command) {
  return UserError(
             std::string(model::kFolderInTheWayCode),
             model::FolderInTheWayMessage(folder, files),
             model::FolderInTheWayHint(
                 suggestion, fmt::format("{} {}", remove_command, folder)))
      .ToError();
}

size_t FilesBelow(const std::map<std::string, v1::TreeEntry>& entries,
                  std::string_view folder) {
  // The trailing slash keeps siblings out: for the folder a/b the key a/b/c counts, while a/bc and
  // a/b itself do not.
  const std::string prefix = std::string(folder) + "/";
  size_t n = 0;
  // Keys with a common prefix sit next to each other in an ordered map, so the scan starts at the
  // first candidate and stops at the first key that does not match.
  for (auto it = entries.lower_bound(prefix);
       it != entries.end() && it->first.starts_with(prefix); ++it) {
    // Folders are not counted, so a folder that holds nothing but empty folders gives 0.
    if (it->second.kind() != v1::ENTRY_KIND_DIRECTORY) ++n;
  }
  return n;
}

// Looks up the place a file is meant to go. A null pointer means the path is free, an entry means
// something other than a folder is there, and a folder is turned into an error that tells how many
// files it holds.
Result<std::unique_ptr<v1::TreeEntry>> FileTargetAtMain(
    const Context& ctx, const v1::RepositoryServiceClient& repo,
    std::string_view path, std::string_view inside_name,
    std::string_view remove_command) {
  VN_TRY(commit, mainCommitID(ctx, repo));
  VN_TRY(entry, entryAt(ctx, repo, commit, path));
  if (!entry || entry->kind() != v1::ENTRY_KIND_DIRECTORY) return entry;
  // The listing uses the same commit as the lookup above, so the count describes the very folder
  // that was found even if the main line moves in between.
  VN_TRY(below, ListDirectoryRecursive(ctx, repo, commit, path));
  const size_t files =
      std::count_if(below.begin(), below.end(), [](const v1::TreeEntry& e) {
        return e.kind() != v1::ENTRY_KIND_DIRECTORY;
      });
  return Fail(FolderInTheWay(path, files,
                             model::InsideFolderSuggestion(path, inside_name),
                             remove_command));
}

// A null entry, another kind of entry or a different hash is a mismatch, so callers can pass the
// result of a lookup without checking it first.
bool fileEntryMatches(const v1::TreeEntry* entry, std::string_view hash,
                      uint32_t mode) {
  if (entry == nullptr || entry->kind() != v1::ENTRY_KIND_FILE ||
      entry->content_hash() != hash) {
    return false;
  }
  // A mode of zero stands for the default on either side: 0 matches 0100644, but neither matches
  // 0100755.
  auto norm = [](uint32_t m) { return m == 0 ? 0100644u : m; };
  return norm(entry->mode()) == norm(mode);
}

Result<bool> remoteDirExists(const Context& ctx,
                             const v1::RepositoryServiceClient& repo,
                             std::string_view path) {
  VN_TRY(entry, remoteEntryAtMain(ctx, repo, path));
  // A missing path and a path that holds a file both give false; only a failed lookup gives an
  // error.
  return entry && entry->kind() == v1::ENTRY_KIND_DIRECTORY;
}

// Checks renames and copies against the main line before anything is created. A free target
// passes, a folder at the target is refused inside FileTargetAtMain, and a file at the target is
// refused only when the source is a folder. A file moved onto a file passes.
Status RefuseReplacingMove(const Context& ctx,
                           const v1::RepositoryServiceClient& repo,
                           const v1::Slice& slice,
                           std::vector<v1::FileEdit>& edits,
                           std::string_view remove_command) {
  // Normalizing has to come first, because the lookups below need the remote form of the paths.
  // The caller's edits stay rewritten afterwards.
  VN_CHECK_OK(NormalizeMutationEdits(slice, edits));
  for (const v1::FileEdit& e : edits) {
    if (e.op() != "rename" && e.op() != "copy") continue;
    const std::string_view from = e.old_path();
    // For a path without a slash rfind gives npos, and adding 1 wraps to 0, so the whole path is
    // taken as the name.
    const std::string_view name = from.substr(from.rfind('/') + 1);
    VN_TRY(target, FileTargetAtMain(ctx, repo, e.path(), name, remove_command));
    if (!target) continue;
    // The source is looked up only once the target is known to be occupied, which saves a request
    // for each move to a free path.
    VN_TRY(source, remoteEntryAtMain(ctx, repo, from));
    if (source && source->kind() == v1::ENTRY_KIND_DIRECTORY) {
      return Fail(UserError(std::string(model::kFileInTheWayCode),
                            model::FileInTheWayMessage(e.path()),
                            model::FileInTheWayHint(
                                e.path(), from,
                                fmt::format("{} {}", remove_command, e.path())))
                      .ToError());
    }
  }
  return Ok();
}

Mutator::Mutator(clibase::App& app, Deps deps, clibase::Session& session,
                 v1::Slice slice)
    : app_(app),
      deps_(std::move(deps)),
      session_(session),
      slice_(std::move(slice)) {}

// Runs the whole sequence: normalize, create, fill, submit, wait, report. The caller's edits are
// rewritten in place. last_ is set only when a changeset was left open on request or has landed,
// so after a failure it still holds its earlier value.
Status Mutator::ApplyWithOptions(const Context& ctx, std::string_view operation,
                                 std::vector<v1::FileEdit>& edits,
                                 const ApplyOptions& options) {
  if (edits.empty()) {
    return Fail(UserError("empty_mutation", "no file edits to apply",
                          "Pass at least one file path."));
  }
  // Runs before the first request that creates something, so a bad path leaves nothing behind on
  // the server.
  VN_TRY(changed, NormalizeMutationEdits(slice_, edits));
  const Context auth = session_.AuthCtx(ctx);
  // This one commit is the base of both the changeset and its patchset. Reading it again for the
  // update could give the two different bases.
  VN_TRY(base, mainCommitID(auth, session_.Repository()));

  std::string title = strings::Trim(options.Title);
  // A title of nothing but blanks is trimmed to empty and so also gets the generated one.
  if (title.empty()) title = mutationTitle(operation, changed);
  // The wire's strings must be valid UTF-8, so the cut never splits a
  // character.
  title = std::string(encoding::TruncateUTF8(title, kMaxTitleBytes));

  v1::CreateChangesetRequest create;
  *create.mutable_authoring_slice() = slice_.ref();
  create.set_target_ref(std::string(model::kMainRef));
  create.set_base_commit_id(base);
  create.set_title(title);
  VN_TRY(cs, session_.Changeset().CreateChangeset(auth, create));

  v1::UpdateChangesetRequest update;
  update.set_changeset_id(cs->id());
  update.set_base_commit_id(base);
  for (const v1::FileEdit& e : edits) *update.add_file_edits() = e;
  auto patchset = session_.Changeset().UpdateChangeset(auth, update);
  // The changeset exists by now but has no content, so this failure path cleans up before it
  // returns.
  if (!patchset) return Fail(abandonRefused(cs->id(), patchset.error()));

  FileMutationOutput out;
  out.operation = std::string(operation);
  out.slice = SliceLabel(slice_);
  out.changeset = displayChangesetID(cs->id());
  out.changeset_id = cs->id();
  auto url = clibase::WebResourceURL("/cs/" + out.changeset, app_.EnvLookup());
  if (url) out.changeset_url = *url;
  out.changed_paths = changed;
  out.skipped_paths = options.SkippedPaths;
  // The record is kept in last_ before it is printed, so it is there even if the output fails.
  // submitted is left unset, which makes report print the open-for-review text.
  if (options.NoSubmit) {
    last_ = out;
    return report(out, options.Output);
  }

  v1::SubmitChangesetRequest submit;
  submit.set_changeset_id(cs->id());
  // Names the patchset created above as the one the submit expects to be current.
  submit.set_expected_current_patchset_id((*patchset)->id());
  auto submitted = session_.Changeset().SubmitChangeset(auth, submit);
  if (!submitted) {
    // Gets ctx, the caller's own context, because the method decides by its state whether the
    // failure was an interruption.
    return Fail(interruptedAfterSubmit(ctx, out, options, submitted.error()));
  }
  std::string commit = (*submitted)->commit_id();
  std::string new_ref = (*submitted)->new_ref_commit_id();
  // Either sign means the change is not yet on the main line: no new ref commit was returned, or
  // the status says publishing is pending. Otherwise the ids from the submit are final and the
  // wait is skipped.
  if (new_ref.empty() || (*submitted)->status() == "pending_publish") {
    if (!deps_.WaitForChangesetPublished) {
      return Fail("wait for changeset publish callback is not configured");
    }
    auto published = deps_.WaitForChangesetPublished(
        ctx, session_.Conn(), session_.Config(), cs->id(),
        model::ShortChangesetID(cs->id()), publishTimeout(edits.size()), false);
    if (!published) {
      return Fail(interruptedAfterSubmit(ctx, out, options, published.error()));
    }
    // The ids from the wait replace those of the submit, which may have been empty.
    commit = published->commit_id;
    new_ref = published->new_ref_commit_id;
  }
  out.submitted = true;
  out.commit_id = commit;
  out.new_ref_commit_id = new_ref;
  last_ = out;
  return report(out, options.Output);
}

// The result is built from the refusal in both cases. A failed abandon only adds a hint with the
// command to run, so the user still sees why the edits were turned down.
Error Mutator::abandonRefused(const std::string& changeset_id,
                              const Error& refused) {
  // The clean-up runs even when the command was interrupted, for a short
  // while of its own.
  auto [cleanup, cancel] =
      Context::WithTimeout(Context::Background(), kAbandonTimeout);
  v1::AbandonChangesetRequest req;
  req.set_changeset_id(changeset_id);
  req.set_reason("its file edits were refused");
  if (session_.Changeset().AbandonChangeset(session_.AuthCtx(cleanup), req)) {
    return refused;
  }
  const std::string shown = displayChangesetID(changeset_id);
  return clibase::WithHintNote(
      refused, fmt::format("Changeset {} was left without content; remove it "
                           "with vn cs abandon {}.",
                           shown, shown));
}

// Serves failures of both the submit and the wait. While the context is still live the error is
// returned unchanged; after an interruption the server is asked what became of the changeset,
// because stopping the command does not take back a submit.
Error Mutator::interruptedAfterSubmit(const Context& ctx,
                                      const FileMutationOutput& out,
                                      const ApplyOptions& options,
                                      const Error& err) {
  if (!ctx.Done()) return err;
  // Attached to the error at the end, so code that handles it can read the changeset and its
  // outcome without parsing the message.
  auto detail = std::make_shared<SubmittedBeforeInterrupt>();
  detail->changeset = out.changeset;
  detail->changeset_url = out.changeset_url;
  // The run's context has ended: the question gets a short while of its own.
  auto [ask, cancel] =
      Context::WithTimeout(Context::Background(), kAbandonTimeout);
  v1::GetChangesetRequest req;
  req.set_changeset_id(out.changeset_id);
  // The change counts as landed only if the server answers, reports it submitted and names a
  // commit. A failed question falls through to the "not known" message and is not taken to mean
  // that nothing landed.
  if (auto cs = session_.Changeset().GetChangeset(session_.AuthCtx(ask), req);
      cs && (*cs)->status() == "submitted" && !(*cs)->commit_id().empty()) {
    detail->landed = true;
    detail->commit_id = (*cs)->commit_id();
  }
  clibase::Error e =
      detail->landed
          ? UserError("canceled",
                      fmt::format("interrupted, but changeset {} had landed "
                                  "already: {} {} as commit {}",
                                  out.changeset, operationVerb(out.operation),
                                  changedPathsSummary(out.changed_paths),
                                  detail->commit_id))
          : UserError(
                "canceled",
                fmt::format("interrupted after changeset {} was submitted: "
                            "whether it landed is not known",
                            out.changeset),
                out.changed_paths.size() == 1
                    ? fmt::format("Check with {} {} before running it again.",
                                  options.ListCommand, out.changed_paths[0])
                    : fmt::format("Check the paths with {} before running it "
                                  "again.",
                                  options.ListCommand));
  // Keeps the original failure reachable behind the friendlier message.
  e.cause = err;
  Error out_err = e.ToError().Wrap("");
  out_err.With(std::move(detail));
  return out_err;
}

// Reports that there was nothing to do, without contacting the server or creating a changeset.
// runUpload calls it when its diff is empty, since ApplyWithOptions refuses an empty edit list.
Status Mutator::WriteUpToDateWithSkipped(std::string_view operation,
                                         int skipped,
                                         const clibase::Options& output) {
  FileMutationOutput out;
  out.operation = std::string(operation);
  out.slice = SliceLabel(slice_);
  out.up_to_date = true;
  out.skipped_paths = skipped;
  last_ = out;
  return report(out, output);
}

Status Mutator::report(const FileMutationOutput& out,
                       const clibase::Options& opts) {
  // JSON is decided before quiet, so a caller that sets both still gets the record.
  if (opts.JSONOutput()) return clibase::WriteJSONOutput(app_, opts, out);
  if (opts.quiet) return Ok();
  std::ostream& w = app_.Stdout();
  // This has to come before the submitted check: an up-to-date record is not submitted either, and
  // would be reported as a changeset open for review.
  if (out.up_to_date) {
    if (out.skipped_paths > 0) {
      w << fmt::format(
          "already up to date in {} (no changes to {}; {} "
          "unchanged)\n",
          out.slice, out.operation, out.skipped_paths);
    } else {
      w << fmt::format("already up to date in {} (no changes to {})\n",
                       out.slice, out.operation);
    }
    return Ok();
  }
  // The leading space belongs to the suffix, so the line has no stray gap when nothing was
  // skipped. Three skipped paths give " (3 unchanged skipped)".
  const std::string skipped =
      out.skipped_paths > 0
          ? fmt::format(" ({} unchanged skipped)", out.skipped_paths)
          : "";
  const std::string summary = changedPathsSummary(out.changed_paths);
  const std::string_view verb = operationVerb(out.operation);
  if (!out.submitted) {
    w << fmt::format(
        "{} {} in {}: changeset {} is open for review, not submitted{}\n", verb,
        summary, out.slice, out.changeset, skipped);
    if (!out.changeset_url.empty()) w << "view: " << out.changeset_url << "\n";
    w << "submit it with: vn cs submit " << out.changeset << "\n";
    return Ok();
  }
  w << fmt::format("{} {} in {} through changeset {}{}\n", verb, summary,
                   out.slice, out.changeset, skipped);
  if (!out.changeset_url.empty()) w << "view: " << out.changeset_url << "\n";
  if (!out.new_ref_commit_id.empty()) {
    w << "landed as commit " << out.new_ref_commit_id
      << " (a commit id, not a changeset id; share the view link)\n";
  }
  return Ok();
}

}  // namespace vn::cmd::fs
