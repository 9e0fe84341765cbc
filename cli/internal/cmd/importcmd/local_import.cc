// `vn import --local`: the repository is read on this machine with git (a
// bare clone of the source, or a local repository in place) and its history
// published to the server in batches: begin the import, skip the commits the
// server already holds, publish the others in batches whose contents were
// uploaded first, complete the import. A producer task reads git and builds
// batches two ahead of the publisher.
#include <fmt/format.h>
#include <stdlib.h>

#include <filesystem>
#include <set>
#include <thread>

#include "cli/clibase/error.h"
#include "cli/internal/cmd/importcmd/importcmd.h"
#include "cli/internal/cmd/importcmd/local.h"
#include "contracts/model/model.h"
#include "core/paths/paths.h"
#include "core/strings/strings.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "proto/core/v1/blob.vnrpc.h"
#include "proto/core/v1/repository.vnrpc.h"

namespace vn::cmd::importcmd {

using clibase::UserError;

namespace {

// Counts changed paths over the commits of one batch. A single commit above the limit is not
// split: it travels in a batch of its own.
constexpr size_t kBatchPathLimit = 20000;
// Compared with the objects queued before a commit is added, so the commit that crosses the limit
// stays whole in its batch and the next one starts a new batch.
constexpr size_t kBatchBlobLimit = 4096;
// With two batches waiting in the queue, a third finished one blocks in Push until the publisher
// pops, which bounds how far uploads run ahead of publishing.
constexpr size_t kBatchQueue = 2;
// Applies to one attempt at sending a batch, not to its retries taken together.
constexpr auto kPublishAttemptLimit = std::chrono::minutes(5);

Error mountError(std::string code, std::string message) {
  return UserError(std::move(code), std::move(message),
                   "Use --mount /account/path, for example --mount "
                   "/alice/vornwell.");
}

// One publish request's worth of commits, whose contents were uploaded before the batch entered
// the queue. The positions and the last git id serve the retry label and the progress line; they
// are not sent as batch fields.
struct preparedLocalBatch {
  std::vector<v1::ImportGitCommitInput> commits;
  int firstPos = 0, lastPos = 0;
  std::string lastGitID;
};

// A repository to read and what to tell the server it came from.
struct PreparedRepo {
  std::string dir;
  // What the server is told: the normalized path for a local directory, the argument as given for
  // a clone. The temporary clone path is not used here because it differs from run to run.
  std::string source;
  std::string temp;  // removed when the run returns; empty for none

  // Owns the temporary directory, so a copy of this object would delete the clone while the other
  // still reads it; it is therefore filled through a pointer. The error_code overload keeps a
  // failed removal from throwing out of the destructor.
  ~PreparedRepo() {
    if (!temp.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(temp, ec);
    }
  }
};

// Fills out in one of two ways: an existing directory is read in place and leaves temp empty,
// anything else is passed to git clone as a source. The caller must keep out alive as long as git
// reads from its dir.
Status prepareLocalImportRepo(clibase::App& app, const Context& ctx,
                              const GitRunner& git, std::string_view source,
                              std::string_view mode, int max,
                              const ProgressFunc& progress, PreparedRepo* out) {
  const std::string src(source);
  std::filesystem::path abs(src);
  if (!abs.is_absolute()) abs = std::filesystem::path(app.Cwd()) / abs;
  abs = abs.lexically_normal();
  auto info = platform::Stat(abs.string());
  if (info && info->IsDir()) {
    auto ok =
        localGitOutputBytes(ctx, git, abs.string(), {"rev-parse", "--git-dir"});
    if (!ok) {
      return Fail(ok.error().Wrap(src + " is not a git repository"));
    }
    // lexically_normal keeps a trailing slash, so "/src/repo/" and "/src/repo" would otherwise
    // reach the server as two sources. The size check leaves the root "/" intact.
    std::string dir = abs.string();
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    out->dir = dir;
    out->source = dir;
    return Ok();
  }
  std::string tmp_root = app.Getenv("TMPDIR");
  if (tmp_root.empty()) tmp_root = "/tmp";
  std::string tmpl = tmp_root + "/vn-local-import-XXXXXX";
  // mkdtemp replaces the X characters inside tmpl itself, so from here on tmpl is the name of the
  // directory that was made.
  if (::mkdtemp(tmpl.data()) == nullptr) {
    return Fail(platform::SysErr("mkdtemp", tmpl, errno));
  }
  // Recorded before the clone starts, so a clone that fails halfway is removed as well.
  out->temp = tmpl;
  const std::string target = tmpl + "/repo.git";
  progress("cloning repository locally...");
  std::vector<std::string> args = {"git", "clone", "--bare"};
  // Shallow fetches one commit whatever max is; a deep import with max 50 gets "--depth 50", and
  // with max 0 the whole history.
  if (mode == "shallow") {
    args.insert(args.end(), {"--depth", "1"});
  } else if (max > 0) {
    args.insert(args.end(), {"--depth", std::to_string(max)});
  }
  // The "--" makes git take a source that begins with a dash as a repository and not as an option.
  args.insert(args.end(), {"--", src, target});
  platform::Command cmd;
  cmd.argv = args;
  cmd.env = git.env;
  cmd.stdout_mode = platform::Stdio::kNull;
  VN_TRY(res, platform::RunCommand(ctx, cmd));
  // Git's own standard error makes the message when there is any; the text of the process error
  // stands in when git ended without writing one.
  if (auto st = res.Err(); !st) {
    const std::string e = strings::Trim(res.stderr_data);
    return Fail(fmt::format("git clone {}: {}", src,
                            e.empty() ? st.error().Text() : e));
  }
  out->dir = target;
  out->source = src;
  return Ok();
}

// Lists up to 20 commits in full. Above that it prints the first and last five: for 21 commits,
// five lines, "(11 more commits)", then five lines. The threshold of 20 keeps the two ends from
// overlapping.
void printLocalImportSummary(std::ostream& w,
                             const v1::ImportGitRepositoryResponse& r) {
  printImportSummaryHead(w, r);
  auto line = [&w](const v1::ImportedGitCommit& c) {
    printImportedCommit(w, c);
  };
  const int n = r.commits_size();
  if (n <= 20) {
    for (const auto& c : r.commits()) line(c);
    return;
  }
  for (int i = 0; i < 5; ++i) line(r.commits(i));
  w << fmt::format("  ... ({} more commits)\n", n - 10);
  for (int i = n - 5; i < n; ++i) line(r.commits(i));
}

// Everything one run shares between its steps.
struct LocalRun {
  // A reference, like opts below, so both must outlive the run.
  clibase::App& app;
  const importOptions& opts;
  GitRunner git;
  ProgressFunc progress;
  std::string mount;
  v1::SliceRef slice;
  std::unique_ptr<v1::RepositoryServiceClient> repo;
  std::unique_ptr<v1::BlobServiceClient> blob;
  // Holds pointers to blob and slice of this same object once runLocalGitImport has set them, so a
  // LocalRun must not be moved or copied after that.
  transfer::Manager manager;
  // Kept after the import has begun because publishBatch sends the same request again to learn
  // which commits the server already has.
  v1::BeginGitImportRequest begin_req;
  std::string import_id;
  // The files under the mount as the server reported them at the start, by path. The initial
  // commit is compared with these to build its edits.
  MountedFiles mounted;
  int batch_size = 250;
  // The number of selected commits, including those already imported; positions run from 1 to this
  // value.
  int total = 0;
  std::string dir;
};

// Builds the batches: the initial commit with its whole tree, then the
// deltas, uploading each batch's new contents before it is handed over.
class Producer {
 public:
  Producer(LocalRun& run, const Context& ctx,
           BoundedQueue<preparedLocalBatch>& out)
      : run_(run), ctx_(ctx), out_(out) {}

  // Reads the initial commit, when there is one, before the deltas, so batches leave in commit
  // order. The final Flush sends what remained below the limits; without it the last commits would
  // be read but not published.
  Status Run(const std::optional<std::string>& initial,
             const std::vector<localGitCommitPair>& pairs) {
    if (initial) {
      pendingLocalCommit c;
      c.gitCommitID = *initial;
      c.position = 1;
      c.isInitial = true;
      auto meta = localGitCommitMetadata(ctx_, run_.git, run_.dir, *initial);
      if (!meta) {
        return Fail(meta.error().Wrap(fmt::format("read git commit {} metadata",
                                                  shortCommitID(*initial))));
      }
      c.meta = std::move(*meta);
      auto ids = localGitSnapshotMetadata(ctx_, run_.git, run_.dir, *initial,
                                          run_.mount, c.snapshot);
      if (!ids) {
        return Fail(ids.error().Wrap(
            fmt::format("read git commit {} tree", shortCommitID(*initial))));
      }
      // Files already mounted count too, since the initial commit is compared with the whole
      // mount. The sum is taken before c is moved from, as the snapshot belongs to c.
      const size_t count = c.snapshot.size() + run_.mounted.size();
      VN_CHECK_OK(Add(std::move(c), count, *ids));
    }
    VN_CHECK_OK(streamLocalGitDeltas(
        ctx_, run_.git, run_.dir, pairs, run_.mount,
        [this](std::vector<std::string> ids, pendingLocalCommit c) -> Status {
          const size_t count = c.upsertGitPaths.size() + c.deleted.size();
          return Add(std::move(c), count, ids);
        }));
    return Flush();
  }

 private:
  // Adds a commit to the open batch, closing that batch first when the commit does not fit. With
  // 15000 paths pending, a commit of 6000 would make 21000, so the pending ones are flushed and it
  // opens the next batch.
  Status Add(pendingLocalCommit c, size_t count,
             const std::vector<std::string>& ids) {
    if (!pending_.empty() &&
        (pending_.size() >= static_cast<size_t>(run_.batch_size) ||
         pending_paths_ + count > kBatchPathLimit ||
         queued_.size() >= kBatchBlobLimit)) {
      VN_CHECK_OK(Flush());
    }
    pending_.push_back(std::move(c));
    pending_paths_ += count;
    for (const std::string& id : ids) {
      // An object uploaded for an earlier batch is in blobs_, one wanted twice in this batch is in
      // queued_set_; either way it is not queued again.
      if (blobs_.contains(id) || queued_set_.contains(id)) continue;
      queued_set_.insert(id);
      queued_.push_back(id);
    }
    // An oversized commit was just placed in an empty batch by the check above, so flushing at
    // once keeps later commits out of it.
    if (count > kBatchPathLimit) VN_CHECK_OK(Flush());
    return Ok();
  }

  // Turns the pending commits into one batch. Uploading comes first because the edits are built
  // from blobs_, which the upload fills. After that the pending state is reset and the batch is
  // pushed, which may wait for the publisher.
  Status Flush() {
    if (pending_.empty()) return Ok();
    if (!queued_.empty()) {
      VN_CHECK_OK(uploadLocalImportBlobs(ctx_, run_.git, run_.dir, queued_,
                                         blobs_, blobs_mu_, run_.manager,
                                         run_.opts.retries, run_.progress));
    }
    preparedLocalBatch b;
    for (const pendingLocalCommit& c : pending_) {
      v1::ImportGitCommitInput in;
      in.set_git_commit_id(c.gitCommitID);
      in.set_position(c.position);
      in.set_message(c.meta.Subject);
      in.set_description(c.meta.Body);
      in.set_full_message(c.meta.FullMessage);
      in.set_author_name(c.meta.AuthorName);
      in.set_author_email(c.meta.AuthorEmail);
      in.set_authored_at(c.meta.AuthoredAt);
      auto edits =
          c.isInitial
              ? diffInitialLocalSnapshot(run_.mounted, c.snapshot, blobs_)
              : buildDeltaLocalEdits(run_.mount, c.deleted, c.upsertGitPaths,
                                     c.snapshot, blobs_);
      // One commit whose edits cannot be built fails the whole batch, so none of its commits reach
      // the publisher.
      if (!edits) return Fail(edits.error());
      for (v1::FileEdit& e : *edits) *in.add_edits() = std::move(e);
      b.commits.push_back(std::move(in));
    }
    // The early return above guarantees a pending commit here, so front and back are valid.
    b.firstPos = pending_.front().position;
    b.lastPos = pending_.back().position;
    b.lastGitID = pending_.back().gitCommitID;
    pending_.clear();
    pending_paths_ = 0;
    queued_.clear();
    queued_set_.clear();
    return out_.Push(ctx_, std::move(b));
  }

  LocalRun& run_;
  const Context& ctx_;
  BoundedQueue<preparedLocalBatch>& out_;
  std::vector<pendingLocalCommit> pending_;
  size_t pending_paths_ = 0;
  // Object ids in order of first use, for the upload; queued_set_ holds the same ids for lookup.
  // The two must be filled and cleared together.
  std::vector<std::string> queued_;
  std::set<std::string> queued_set_;
  // Lives across batches, unlike the queue: a file unchanged since an earlier batch, or returning
  // later, is resolved without another upload.
  BlobMap blobs_;
  std::mutex blobs_mu_;
};

// Publishes one batch. A repeated attempt first asks the server which of the
// batch's commits it made meanwhile (the begin call lists them), and sends
// only the others: a batch that was applied before its answer got lost is
// never applied twice.
Result<std::vector<v1::ImportedGitCommit>> publishBatch(
    LocalRun& run, const Context& call, const preparedLocalBatch& b) {
  std::vector<v1::ImportedGitCommit> made;
  // Declared outside the lambda so that it counts across retries; inside it would restart at 1 and
  // the server would not be asked what it already made.
  int attempt = 0;
  const std::string label =
      fmt::format("publish commits {}-{}", b.firstPos, b.lastPos);
  VN_CHECK_OK(retryLocalImportCall(
      call, run.opts.retries, run.progress, label, [&]() -> Status {
        std::vector<const v1::ImportGitCommitInput*> send;
        // Each attempt builds the result anew, so commits noted by a failed attempt are not
        // returned twice.
        made.clear();
        if (++attempt > 1) {
          VN_TRY(again, run.repo->BeginGitImport(call, run.begin_req));
          std::map<std::string, v1::ImportedGitCommit> done;
          for (const auto& c : again->completed_commits()) {
            done[c.git_commit_id()] = c;
          }
          for (const auto& in : b.commits) {
            auto it = done.find(in.git_commit_id());
            // Only the leading run of finished commits is skipped. For a batch a, b, c, d with a
            // and b done, made gets a and b, and c and d are sent; with a and c done, everything
            // from b on is sent, so the commits stay in order.
            if (it != done.end() && send.empty()) {
              made.push_back(it->second);
            } else {
              send.push_back(&in);
            }
          }
          // The whole batch had been applied before, so made is already complete and no request is
          // sent.
          if (send.empty()) return Ok();
        } else {
          for (const auto& in : b.commits) send.push_back(&in);
        }
        v1::ImportGitCommitBatchRequest req;
        req.set_import_id(run.import_id);
        *req.mutable_authoring_slice() = run.slice;
        req.set_mount_path(run.mount);
        req.set_target_ref(std::string(model::kMainRef));
        for (const auto* in : send) *req.add_commits() = *in;
        // The limit is derived anew for each attempt and covers this call alone; the begin request
        // above and the waits between retries run under the caller's context.
        auto [limited, cancel] =
            Context::WithTimeout(call, kPublishAttemptLimit);
        rpc::CallOptions o;
        o.compressor = "zstd";
        auto resp = run.repo->ImportGitCommitBatch(limited, req, o);
        cancel();
        if (!resp) return Fail(resp.error());
        // Appended after the commits found finished above, which keeps made in batch order.
        for (const auto& c : (*resp)->commits()) made.push_back(c);
        return Ok();
      }));
  return made;
}

// The import's settings checked: the canonical mount, the slice (the
// mount's account's home slice by default) and the mode.
struct LocalImportTarget {
  std::string mount, slice_text, mode;
};

// Checks the settings without touching git or the server. An explicit slice passes through as
// given; for an empty one, account "alice" gives "alice:home". The mode is trimmed and lowercased,
// so " Deep " is accepted, and an empty mode means shallow.
Result<LocalImportTarget> CheckLocalImportOptions(const importOptions& opts) {
  if (opts.mount.empty()) {
    return Fail(mountError("missing_mount", "missing import mount path"));
  }
  auto mount = paths::Canonical(opts.mount);
  if (!mount) {
    return Fail(mountError("invalid_mount", "invalid import mount path"));
  }
  LocalImportTarget out{*mount, opts.slice, strings::TrimLower(opts.mode)};
  if (out.slice_text.empty()) {
    VN_TRY(account, ImportAccountFromMount(*mount));
    out.slice_text = account + ":home";
  }
  if (out.mode.empty()) out.mode = "shallow";
  if (out.mode != "shallow" && out.mode != "deep") {
    return Fail(UserError("invalid_mode", "import mode must be shallow or deep",
                          "Pass --mode shallow or --mode deep."));
  }
  if (opts.maxCommits < 0) {
    return Fail(UserError("invalid_max_commits",
                          "max commits must be non-negative",
                          "Use --max-commits 0 for no limit."));
  }
  return out;
}

// The commits to import, oldest first; a repository without one is refused.
Result<std::vector<std::string>> ListSelectedCommits(
    const Context& ctx, LocalRun& run, const std::string& mode,
    const importOptions& opts) {
  run.progress("listing commits...");
  auto selected =
      localGitSelectedCommits(ctx, run.git, run.dir, mode, opts.maxCommits);
  if (!selected) return Fail(selected.error().Wrap("list git commits"));
  if (selected->empty()) {
    return Fail(
        UserError("empty_repo", "git repository has no commits",
                  "Point vn import at a repository with at least one commit."));
  }
  // PlanRemainingCommits indexes the selected list up to this total, so the two must keep
  // agreeing.
  run.total = static_cast<int>(selected->size());
  run.progress(fmt::format("found {} commit(s)", run.total));
  return std::move(*selected);
}

// Begins (or resumes) the import on the server: its id, the commits a run
// before this one completed and the files already mounted.
Result<v1::BeginGitImportResponse> BeginLocalImport(
    const Context& call, LocalRun& run, const PreparedRepo& prepared,
    const std::string& mode, const importOptions& opts) {
  run.begin_req.set_source(prepared.source);
  run.begin_req.set_mount_path(run.mount);
  *run.begin_req.mutable_authoring_slice() = run.slice;
  run.begin_req.set_mode(mode);
  run.begin_req.set_target_ref(std::string(model::kMainRef));
  run.begin_req.set_total_commits(run.total);
  run.begin_req.set_resume(opts.resume);
  // Filled inside the retried call and read after it has succeeded, because the lambda itself can
  // return only a status.
  v1::BeginGitImportResponse begun;
  VN_CHECK_OK(retryLocalImportCall(
      call, opts.retries, run.progress, "begin import", [&]() -> Status {
        VN_TRY(r, run.repo->BeginGitImport(call, run.begin_req));
        begun = std::move(*r);
        return Ok();
      }));
  run.import_id = begun.import_id();
  for (const v1::TreeEntry& e : begun.mounted_files()) {
    run.mounted[e.path()] = {e.content_hash(), e.mode()};
  }
  return begun;
}

// What is left to import: the initial commit when it is not done yet, and
// each later commit beside the one before it. The commits done before go
// into the result as they stand.
struct RemainingCommits {
  std::optional<std::string> initial;
  std::vector<localGitCommitPair> pairs;
  bool Any() const { return initial.has_value() || !pairs.empty(); }
};

// Walks the selected commits in order and sorts each into done or remaining. Needs run.total to be
// the size of selected. Finished commits are copied into result at once, ahead of those published
// later.
RemainingCommits PlanRemainingCommits(const LocalRun& run,
                                      const std::vector<std::string>& selected,
                                      const v1::BeginGitImportResponse& begun,
                                      v1::ImportGitRepositoryResponse* result) {
  std::map<std::string, v1::ImportedGitCommit> completed;
  for (const auto& c : begun.completed_commits()) {
    completed[c.git_commit_id()] = c;
  }
  RemainingCommits out;
  int skipped = 0;
  for (int i = 0; i < run.total; ++i) {
    const std::string& id = selected[static_cast<size_t>(i)];
    if (auto it = completed.find(id); it != completed.end()) {
      *result->add_commits() = it->second;
      result->set_final_commit_id(it->second.native_commit_id());
      ++skipped;
    } else if (i > 0) {
      // Positions start at 1. For a, b, c with a done, the pairs are {2, a, b} and {3, b, c}. The
      // earlier commit is needed even when it is already imported, because the delta is taken
      // against it.
      out.pairs.push_back({i + 1, selected[static_cast<size_t>(i - 1)], id});
    } else {
      // Reached only for the first selected commit, which has no predecessor in the list and so is
      // imported as a whole tree.
      out.initial = id;
    }
  }
  if (skipped > 0) {
    run.progress(
        out.Any()
            ? fmt::format("resumed: skipped {} already-imported commit(s)",
                          skipped)
            : fmt::format("all {} commit(s) were already imported", run.total));
  }
  return out;
}

// The remaining commits, prepared in batches by a producer thread and
// published in order by this one; the first failure of either side stops
// both.
Status PublishRemainingCommits(LocalRun& run, const Context& call,
                               const RemainingCommits& remaining,
                               v1::ImportGitRepositoryResponse* result) {
  const auto start = std::chrono::steady_clock::now();
  // Derived from the call context, so the producer ends when the whole command is cancelled, and
  // can also be stopped alone when publishing fails.
  auto [producer_ctx, cancel_producer] = Context::WithCancel(call);
  BoundedQueue<preparedLocalBatch> batches(kBatchQueue);
  Status produced;
  // The thread works on run, batches and produced by reference. It is declared after the queue and
  // the status, so even an early exit joins it before they are destroyed. While it runs, neither
  // side's code here assigns to the fields of run.
  std::jthread producer([&, producer_ctx = producer_ctx] {
    Producer p(run, producer_ctx, batches);
    produced = p.Run(remaining.initial, remaining.pairs);
    // Done on success and failure alike; without it Pop would wait forever once the queue is
    // empty. Batches pushed before a producer failure are still popped and published.
    batches.Close();
  });
  std::optional<Error> publish_error;
  int published = 0;
  while (std::optional<preparedLocalBatch> b = batches.Pop()) {
    // After a publish failure the loop goes on popping and discards the batches, until the
    // cancelled producer has closed the queue.
    if (publish_error) continue;
    auto made = publishBatch(run, call, *b);
    if (!made) {
      publish_error = made.error();
      cancel_producer();
      continue;
    }
    for (const auto& c : *made) {
      *result->add_commits() = c;
      result->set_final_commit_id(c.native_commit_id());
    }
    // Counts the whole batch, including commits a repeated attempt found already made. The rate
    // spans the time since publishing began, reading and uploading included; the 0.001 floor
    // avoids dividing by zero.
    published += static_cast<int>(b->commits.size());
    const double secs = std::max(
        0.001,
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
            .count());
    run.progress(
        fmt::format("published {}/{} {} -> {} ({} commit(s), {:.1f} commits/s)",
                    b->lastPos, run.total, shortCommitID(b->lastGitID),
                    shortCommitID(result->final_commit_id()), b->commits.size(),
                    published / secs));
  }
  // produced is written by the other thread without a lock, so it may be read only after this
  // join.
  producer.join();
  cancel_producer();
  // The publish error goes first, because the producer's own status may then be no more than the
  // cancellation it caused.
  if (publish_error) return Fail(*publish_error);
  return produced;
}

// Closes the import with the native id of its last commit, so it must run after result has
// received the published commits. The request is rebuilt in every attempt from values that no
// longer change.
Status CompleteLocalImport(const Context& call, LocalRun& run,
                           const importOptions& opts,
                           const v1::ImportGitRepositoryResponse& result) {
  run.progress("finalizing import and draining indexes...");
  VN_CHECK_OK(retryLocalImportCall(
      call, opts.retries, run.progress, "complete import", [&]() -> Status {
        v1::CompleteGitImportRequest req;
        req.set_import_id(run.import_id);
        *req.mutable_authoring_slice() = run.slice;
        req.set_mount_path(run.mount);
        req.set_target_ref(std::string(model::kMainRef));
        req.set_final_commit_id(result.final_commit_id());
        VN_CHECK_OK(run.repo->CompleteGitImport(call, req));
        return Ok();
      }));
  run.progress("import complete");
  return Ok();
}

}  // namespace

// Checks the options, then reads the repository and lists its commits before dialing, so a bad
// mount or an empty repository is reported without a server connection. Then it begins the import,
// publishes what is left, completes it and prints the result.
Status runLocalGitImport(clibase::App& app, const Deps& deps,
                         const Context& ctx, std::string_view source,
                         const importOptions& opts) {
  VN_TRY(cfg, app.ReadUserConfig());
  VN_TRY(target, CheckLocalImportOptions(opts));
  LocalRun run{app, opts};
  run.git.env = app.Environ();
  run.mount = target.mount;
  // Zero or a negative size means 250, and larger requests are capped: 5000 becomes 1000.
  run.batch_size = opts.batchSize <= 0 ? 250 : std::min(opts.batchSize, 1000);
  const bool silent = opts.Options.quiet || opts.Options.JSONOutput();
  run.progress = [&app, silent](const std::string& line) {
    if (silent) return;
    // Progress goes to standard error, leaving standard output to the summary or JSON.
    app.Stderr() << line << "\n";
    app.Stderr().flush();
  };

  PreparedRepo prepared;
  VN_CHECK_OK(prepareLocalImportRepo(app, ctx, run.git, source, target.mode,
                                     opts.maxCommits, run.progress, &prepared));
  run.dir = prepared.dir;
  VN_TRY(selected, ListSelectedCommits(ctx, run, target.mode, opts));

  VN_TRY(conn, deps.dialStream(app, ctx, cfg.server_addr));
  struct Closer {
    std::shared_ptr<rpc::Channel> c;
    // Closes the channel on every return path. Being declared after run, it does so before the
    // clients held there are destroyed.
    ~Closer() { c->Close(); }
  } closer{conn};
  const Context call = deps.authContext(app, ctx, cfg);
  VN_TRY(slice, deps.resolveSliceRefInput(call, conn, target.slice_text, cfg));
  run.slice = slice;
  run.repo = v1::NewRepositoryServiceClient(conn);
  run.blob = v1::NewBlobServiceClient(conn);
  run.manager.blob = run.blob.get();
  run.manager.slice_ref = &run.slice;

  VN_TRY(begun, BeginLocalImport(call, run, prepared, target.mode, opts));
  v1::ImportGitRepositoryResponse result;
  result.set_source(prepared.source);
  result.set_mount_path(run.mount);
  result.set_mode(target.mode);
  result.set_target_ref(begun.target_ref());
  // A starting value from the server; the id of each finished or newly published commit replaces
  // it below, so it stays only if no commit supplies one.
  result.set_final_commit_id(begun.final_commit_id());
  const RemainingCommits remaining =
      PlanRemainingCommits(run, selected, begun, &result);
  if (remaining.Any()) {
    VN_CHECK_OK(PublishRemainingCommits(run, call, remaining, &result));
  }
  // Also runs when nothing remained, so a resumed import whose commits were all published earlier
  // is still completed.
  VN_CHECK_OK(CompleteLocalImport(call, run, opts, result));
  // Tested before quiet, so asking for both still writes the JSON.
  if (opts.Options.JSONOutput()) {
    return app.WriteJSONOutput(opts.Options, importResponseJSON(result));
  }
  if (opts.Options.quiet) return Ok();
  printLocalImportSummary(app.Stdout(), result);
  return Ok();
}

}  // namespace vn::cmd::importcmd
