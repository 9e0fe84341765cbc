// `cs capture`: the workspace edits as a patchset in one step, on the open
// changeset or a new one, with a diagnostics line of counts and durations.
#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "cli/clibase/error.h"
#include "cli/internal/cmd/changeset/changeset.h"
#include "cli/internal/cmd/changeset/internal.h"
#include "cli/internal/worktree/source.h"
#include "contracts/model/model.h"
#include "core/encoding/utf8.h"
#include "platform/env.h"
#include "proto/core/v1/changeset.vnrpc.h"

namespace vn::cmd::changeset {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::nanoseconds;

// The logical processors this process may run on (its affinity mask).
int CPUs() { return platform::AvailableCPUs(); }

}  // namespace

// Half the processors, held between 2 and 8: one processor gives 2, twelve give 6 and thirty-two
// give 8.
int CaptureHashWorkers(int cpus) { return std::clamp(cpus / 2, 2, 8); }
// Twice the processors, held between 4 and 16: one processor gives 4, six give 12 and thirty-two
// give 16.
int CaptureUploadWorkers(int cpus) { return std::clamp(2 * cpus, 4, 16); }

// Shortens the id by dropping a leading "cs_" and keeping ten characters, so "cs_0123456789abcdef"
// shows as "0123456789". An id of just "cs_" would leave a blank, so the full id is shown instead.
std::string CaptureResult::Summary() const {
  std::string_view id = ChangesetID;
  if (id.starts_with("cs_")) id.remove_prefix(3);
  std::string shown(id.substr(0, 10));
  if (encoding::TrimSpace(shown).empty()) shown = ChangesetID;
  return fmt::format("captured changeset {} patchset {}", shown,
                     PatchsetNumber);
}

// A duration rounded to the millisecond, written as 0s, 15ms, 1.234s or
// 2m3.5s.
std::string FormatCaptureDuration(nanoseconds d) {
  // Half a millisecond is added before the truncating division, which rounds a non-negative
  // duration to the nearest one: 15.4ms becomes 15.9 and is cut to 15, and anything under 0.5ms
  // ends as "0s".
  int64_t ms = (d.count() + 500000) / 1000000;
  if (ms == 0) return "0s";
  if (ms < 1000) return fmt::format("{}ms", ms);
  // 123500 ms splits into 0 hours, 2 minutes, 3 seconds and a remainder of 500 ms.
  int64_t h = ms / 3600000, m = ms / 60000 % 60, s = ms / 1000 % 60,
          frac = ms % 1000;
  std::string sec = std::to_string(s);
  // Padding to three digits keeps the place value: 1050 ms must read 1.05s, not 1.5s. The
  // remainder is not zero here, so trimming stops at a non-zero digit.
  if (frac != 0) {
    std::string f = fmt::format("{:03}", frac);
    while (f.ends_with('0')) f.pop_back();
    sec += "." + f;
  }
  // Once there are hours, the minutes are written even when zero, as in 1h0m0s.
  if (h > 0) return fmt::format("{}h{}m{}s", h, m, sec);
  if (m > 0) return fmt::format("{}m{}s", m, sec);
  return sec + "s";
}

// Goes to standard error, so standard output holds just the result line or the JSON record.
void WriteCaptureDiagnostics(clibase::App& app, const CaptureDiagnostics& d) {
  auto t = FormatCaptureDuration;
  app.Stderr() << fmt::format(
      "capture diagnostics: result={} files={} hashed_bytes={} "
      "changed_paths={} unique_blobs={} remote_hits={} uploaded_blobs={} "
      "uploaded_bytes={} hash_workers={} upload_workers={} walk={} hash={} "
      "diff={} blob_status={} upload={} checks={} update={} total={}\n",
      d.result, d.files, d.hashed_bytes, d.changed_paths, d.unique_blobs,
      d.remote_hits, d.uploaded_blobs, d.uploaded_bytes, d.hash_workers,
      d.upload_workers, t(d.walk), t(d.hash), t(d.diff), t(d.blob_status),
      t(d.upload), t(d.checks), t(d.update), t(d.total));
}

// Takes the edits first and touches a changeset only if there are some. Then it finds or creates
// the changeset, runs the bundled checks, sends the patchset and last of all stores the new ids in
// the workspace state.
Result<CaptureResult> CaptureChangeset(clibase::App& app, const Context& ctx,
                                       std::string_view title, bool no_checks,
                                       const Deps& deps,
                                       const clibase::Options& opts) {
  Clock::time_point start = Clock::now();
  CaptureDiagnostics diag;
  bool report = opts.verbose || opts.debug || opts.trace;
  // Prints the diagnostics from its destructor, so each return below reports, early error returns
  // included. It holds a reference to diag and must therefore be declared after it.
  struct Reporter {
    clibase::App& app;
    CaptureDiagnostics& d;
    Clock::time_point start;
    bool on;
    ~Reporter() {
      if (!on) return;
      d.total = Clock::now() - start;
      WriteCaptureDiagnostics(app, d);
    }
  } reporter{app, diag, start, report};
  // Stands until a return with a real outcome replaces it, so a failure at any step in between is
  // reported as an error.
  diag.result = "error";

  VN_TRY(local, deps.loadLocalState(app));
  const UserConfig& user = local.user;
  const workspace::Config& ws = local.workspace;
  // A working copy: the ids are changed in it at the end and then written back, so an earlier
  // failure leaves the stored state as it was.
  State st = local.state;
  VN_TRY(conn, app.DialServer(ctx, user.server_addr));
  ConnCloser closer{conn};
  Context call = deps.authContext(app, ctx, user);
  worktree::Host host = deps.worktreeHost(app);
  worktree::SnapshotStats stats;
  int cpus = CPUs();
  VN_TRY(got, worktree::SnapshotEditsWithStats(
                  ctx, conn, true, CaptureHashWorkers(cpus),
                  CaptureUploadWorkers(cpus), host, user, ws, &stats));
  // Copied only after the snapshot succeeded; if it failed, the line shows zeros here.
  diag.files = stats.scan.file_count;
  diag.hashed_bytes = stats.scan.byte_count;
  diag.hash_workers = stats.scan.hash_workers;
  diag.walk = stats.scan.walk_duration;
  diag.hash = stats.scan.hash_duration;
  diag.diff = stats.diff_duration;
  // Counts edits, not paths: a rename adds one here, though ChangedPathsFromEdits lists both its
  // old and its new path.
  diag.changed_paths = static_cast<int64_t>(got.edits.size());
  diag.unique_blobs = stats.upload.needed;
  diag.remote_hits = stats.upload.already_held;
  diag.uploaded_blobs = stats.upload.uploaded;
  diag.uploaded_bytes = stats.upload.uploaded_bytes;
  diag.upload_workers = stats.upload.workers;
  diag.blob_status = stats.upload.status_time;
  diag.upload = stats.upload.upload_time;
  // Returning before any changeset call keeps an unedited workspace from creating an empty
  // changeset.
  if (got.edits.empty()) {
    diag.result = "no_changes";
    return CaptureResult{"no_changes", "", "", 0};
  }

  v1::ChangesetServiceClient changesets(conn);
  std::string changeset_id, expected, tree_id;
  if (!st.current_changeset_id.empty()) {
    v1::GetChangesetRequest req;
    req.set_changeset_id(st.current_changeset_id);
    auto cur = changesets.GetChangeset(call, req);
    if (!cur) {
      // A recorded changeset the server no longer finds is treated like a closed one, and a new
      // one is created below. Any other error ends the capture.
      if (clibase::ChainGRPCStatus(cur.error()) != rpc::Code::kNotFound)
        return std::unexpected(cur.error());
    } else if ((*cur)->status() != "abandoned" &&
               (*cur)->status() != "submitted") {
      changeset_id = (*cur)->id();
      // The server's current patchset, not the one in the local state. It goes out with the update
      // as the expected one and later tells whether a new patchset was made; for a new changeset
      // it stays empty.
      expected = (*cur)->current_patchset_id();
      tree_id = (*cur)->stack_id();
    }
  }
  // Reached with no recorded changeset, one not found, or one abandoned or submitted. The stack
  // comes first, since the entry that yields the changeset id needs the stack's id.
  if (changeset_id.empty()) {
    v1::SliceRef slice;
    slice.set_account(ws.account);
    slice.set_slice(ws.slice);
    v1::ChangesetStackServiceClient stacks(conn);
    v1::CreateStackRequest sreq;
    *sreq.mutable_authoring_slice() = slice;
    sreq.set_target_ref(std::string(model::kMainRef));
    sreq.set_base_commit_id(st.base_commit_id);
    sreq.set_title(std::string(title));
    auto tree = stacks.CreateStack(call, sreq);
    if (tree) {
      v1::AddStackEntryRequest add;
      add.set_stack_id((*tree)->id());
      add.set_title(std::string(title));
      VN_TRY(cs, stacks.AddStackEntry(call, add));
      changeset_id = cs->id();
      tree_id = (*tree)->id();
    } else if (clibase::ChainGRPCStatus(tree.error()) ==
               rpc::Code::kUnimplemented) {
      // A server without the stack call answers "unimplemented"; only then is the changeset
      // created directly, with the stack id taken from the reply.
      v1::CreateChangesetRequest creq;
      *creq.mutable_authoring_slice() = slice;
      creq.set_target_ref(std::string(model::kMainRef));
      creq.set_base_commit_id(st.base_commit_id);
      creq.set_title(std::string(title));
      VN_TRY(cs, changesets.CreateChangeset(call, creq));
      changeset_id = cs->id();
      tree_id = cs->stack_id();
    } else {
      return std::unexpected(tree.error());
    }
  }
  std::vector<v1::BundledCheckRun> runs;
  if (!no_checks && deps.CaptureBundledCheckRuns) {
    Clock::time_point t0 = Clock::now();
    auto r = deps.CaptureBundledCheckRuns(ctx, opts, ws,
                                          ChangedPathsFromEdits(got.edits));
    // Set before the result is tested, so a failed check run still reports its time. Such a
    // failure returns before the update is sent.
    diag.checks = Clock::now() - t0;
    if (!r) return std::unexpected(r.error());
    runs = std::move(*r);
  }
  v1::UpdateChangesetRequest up;
  up.set_changeset_id(changeset_id);
  up.set_expected_current_patchset_id(expected);
  up.set_base_commit_id(st.base_commit_id);
  for (const auto& e : got.edits) *up.add_file_edits() = e;
  up.set_conversation_id(ws.conversation_id);
  for (const auto& r : runs) *up.add_bundled_check_runs() = r;
  Clock::time_point t0 = Clock::now();
  auto ps = changesets.UpdateChangeset(call, up);
  diag.update = Clock::now() - t0;
  if (!ps) return std::unexpected(ps.error());
  CaptureResult res;
  // Getting the expected id back means that the update made no new patchset. With an empty
  // expected id, as for a new changeset, the result is "captured".
  res.Result =
      !expected.empty() && (*ps)->id() == expected ? "unchanged_patchset"
                                                   : "captured";
  res.ChangesetID = changeset_id;
  res.PatchsetID = (*ps)->id();
  res.PatchsetNumber = (*ps)->number();
  st.current_changeset_id = changeset_id;
  st.current_patchset_id = (*ps)->id();
  st.active_stack_id = tree_id;
  VN_CHECK_OK(deps.writeWorkspaceState(app, st));
  diag.result = res.Result;
  return res;
}

// Turns the result into output: "no_changes" and "unchanged_patchset" are both successes and print
// the same text line.
Status RunChangesetCapture(clibase::App& app, const Context& ctx,
                           std::string_view title, bool no_checks,
                           const Deps& deps, const clibase::Options& opts) {
  VN_TRY(res, CaptureChangeset(app, ctx, title, no_checks, deps, opts));
  if (res.Result == "no_changes") {
    // With JSON output no record is written in this case, as there is no changeset id to report.
    if (!opts.JSONOutput() && !opts.quiet)
      app.Stdout() << "no changes to capture\n";
    return Ok();
  }
  // Tested before quiet, so the record is written even when both options are set, and for an
  // unchanged patchset too.
  if (opts.JSONOutput()) {
    ChangesetOutput o;
    o.changeset_id = res.ChangesetID;
    o.patchset_id = res.PatchsetID;
    o.patchset_number = res.PatchsetNumber;
    return clibase::WriteJSONOutput(app, opts, o);
  }
  if (opts.quiet) return Ok();
  if (res.Result == "unchanged_patchset") {
    app.Stdout() << "no changes to capture\n";
  } else {
    app.Stdout() << res.Summary() << "\n";
  }
  return Ok();
}

}  // namespace vn::cmd::changeset
