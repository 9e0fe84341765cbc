// The streamed server-side import: one request naming the source, the mount
// path, the authoring slice and the mode, then a stream of progress messages
// until the server delivers the result. Dropped connections are reconnected
// with growing pauses and the same request; with resume the server carries on
// after the commits it already completed. A watchdog cuts off a server that
// went silent after saying it is working.
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "cli/clibase/error.h"
#include "cli/clibase/output.h"
#include "cli/internal/cmd/importcmd/importcmd.h"
#include "contracts/model/model.h"
#include "core/encoding/duration.h"
#include "core/encoding/utf8.h"
#include "core/strings/strings.h"
#include "proto/core/v1/repository.vnrpc.h"
#include "rpc/deadline.h"
#include "rpc/retry.h"
#include "rpc/status.h"

namespace vn::cmd::importcmd {

using clibase::UserError;

namespace {

// Marks a stream that the watchdog in importAttempt cut off, so that importRetryable can tell it
// from a cancellation by the user.
inline constexpr ErrorKind kErrSilent{"the server went silent"};

// Imports of at most this many commits print every commit line; larger ones are thinned to about
// one line per interval.
constexpr int64_t kThrottleAbove = 20;
constexpr auto kThrottleInterval = std::chrono::seconds(2);

// From "submitting" on, the server may have made a commit even if the client never hears of it.
// importWithRetries refuses to repeat a request without resume after that point.
bool phaseMayPublish(std::string_view phase) {
  return phase == "submitting" || phase == "published";
}

}  // namespace

// One instance for the whole process, returned by reference so that a test can shorten the delays.
// Real imports read the same object, and nothing locks it, so it should be changed only while no
// import runs.
importTiming& importTimingForTest() {
  static importTiming t;
  return t;
}

std::string shortCommitID(std::string_view id) {
  // Takes the first 12 characters after an optional "sha256:" prefix. A shorter or empty ID comes
  // back whole, since substr stops at the end.
  id = strings::StripPrefix(id, "sha256:");
  return std::string(id.substr(0, 12));
}

std::string oneLineSummary(std::string_view text) {
  std::string s(text);
  std::replace(s.begin(), s.end(), '\n', ' ');
  std::replace(s.begin(), s.end(), '\r', ' ');
  s = strings::Trim(s);
  if (s.size() <= 200) return s;
  // 197 bytes plus the three dots keep the result within 200. The cut is made by a UTF-8 aware
  // helper so that it does not split a character.
  return std::string(encoding::TruncateUTF8(s, 197)) + "...";
}

// A silent server, or a failed status the retry table counts as transient
// for a stream: unavailable, timed out, or a connection that broke under it.
bool importRetryable(const Error& err) {
  // Tested before the status, because this error is made on the client and comes from no server
  // reply.
  if (err.Is(kErrSilent)) return true;
  // An error without an RPC status arose locally, and sending the request again would not change
  // it.
  if (rpc::StatusOf(err) == nullptr) return false;
  switch (rpc::ClassifyFailure(err)) {
    case rpc::Transient::kUnavailable:
    case rpc::Transient::kTimedOut:
    case rpc::Transient::kDropped:
      return true;
    default:
      return false;
  }
}

// Calls attempt until it succeeds, fails for good or uses up its retries. The limit counts
// failures in a row without new progress: with retries = 3 the fourth such failure is returned,
// while a long import that advances between drops can reconnect any number of times.
Result<v1::ImportGitRepositoryResponse> importWithRetries(
    const Context& ctx, int retries, bool resume, std::ostream* notices,
    const importAttemptFunc& attempt) {
  const importTiming& timing = importTimingForTest();
  // The highest commit position reached by any attempt so far; streak counts the failures since it
  // last rose.
  int64_t best = 0;
  int streak = 0;
  // When the run of retries began: the start, or the last failure after
  // progress.
  auto run_start = std::chrono::steady_clock::now();
  while (true) {
    // Both outputs start afresh for each attempt. maybe_applied needs no memory across attempts,
    // because without resume the first attempt that sets it also ends the loop.
    int64_t progress = 0;
    bool maybe_applied = false;
    auto got = attempt(&progress, &maybe_applied);
    if (got) return got;
    const Error err = got.error();
    // Only getting past the best position counts as progress. If one attempt reached commit 40 and
    // the next drops at 40 again, the streak goes on growing.
    if (progress > best) {
      streak = 0;
      run_start = std::chrono::steady_clock::now();
    }
    if (!importRetryable(err)) return Fail(err);
    ++streak;
    // A cancelled context ends the loop here with the last failure, before any notice of
    // reconnecting is printed.
    if (streak > retries || ctx.Done()) return Fail(err);
    // A stream the server left without a word for its whole idle time is a
    // server that stopped, not a connection that dropped: a run of retries
    // ends once it has lasted that idle time, where each retry would wait
    // it again (eight of them, hours).
    if (const auto* stalled =
            clibase::FindInChain<rpc::CallDeadlinePassed>(err);
        stalled != nullptr && stalled->stall == rpc::Stall::kStreamIdle &&
        std::chrono::steady_clock::now() - run_start >= stalled->limit) {
      return Fail(err);
    }
    // Updated after the comparison above, which needs the old value, and before the resume check,
    // which must include this attempt's commits.
    best = std::max(best, progress);
    // Without resume a repeated request imports from the start: it is sent
    // again only while the server cannot have made a commit yet.
    if (!resume && best > 0) {
      return Fail(UserError(
          "import_interrupted",
          fmt::format("the connection dropped after {} commit(s) were "
                      "published: {}",
                      best, err.Text()),
          "Run the same vn import with --resume to continue where it "
          "stopped."));
    }
    if (!resume && maybe_applied) {
      return Fail(UserError(
          "import_interrupted",
          "the connection dropped while the server may have been publishing "
          "a commit: " +
              err.Text(),
          "Run the same vn import with --resume to continue where it "
          "stopped."));
    }
    // Doubles the base delay for each failure in the streak, up to the maximum. With a base of 1s
    // and a maximum of 5s, the pauses would be 1s, 2s, 4s and then 5s. The loop stops once the
    // maximum is reached, so a long streak cannot overflow the duration.
    auto pause = timing.base_delay;
    for (int i = 1; i < streak && pause < timing.max_delay; ++i) pause *= 2;
    pause = std::min(pause, timing.max_delay);
    if (notices != nullptr) {
      const rpc::StatusDetail* st = rpc::StatusOf(err);
      *notices << fmt::format(
          "connection lost{} ({}); reconnecting in {} (retry {} of {})...\n",
          best > 0 ? fmt::format(" at commit {}", best) : "",
          oneLineSummary(st != nullptr ? st->message : ""),
          encoding::FormatDuration(pause), streak, retries);
      notices->flush();
    }
    // The pause ends early when the context does, and its error is returned instead of the
    // connection's, so Ctrl-C is not reported as a dropped connection.
    if (ctx.WaitFor(pause)) return Fail(ctx.Err().error());
  }
}

bool importProgressReporter::shouldPrintCommitLine(
    const v1::ImportGitRepositoryProgress& p) {
  const auto now = std::chrono::steady_clock::now();
  if (p.total() > kThrottleAbove && p.current() > 1 &&
      p.current() != p.total() && now - lastCommitLine_ < kThrottleInterval) {
    return false;
  }
  // Moves only when a line is printed, so dropped lines do not push the next one back. All phases
  // share this time: a "reading" line can hold back the "publishing" line of the same commit.
  lastCommitLine_ = now;
  return true;
}

// Phases with no branch below, "working" among them, print nothing, so a phase this client does
// not know is ignored rather than treated as an error.
void importProgressReporter::report(const v1::ImportGitRepositoryProgress& p) {
  if (quiet_ || writer_ == nullptr) return;
  std::ostream& w = *writer_;
  const std::string& phase = p.phase();
  const std::string id = shortCommitID(p.git_commit_id());
  auto commit_line = [&](const std::string& text) {
    if (shouldPrintCommitLine(p)) w << text;
  };
  if (phase == "cloning") {
    w << "cloning repository...\n";
  } else if (phase == "listing_commits") {
    w << "listing commits...\n";
  } else if (phase == "listed_commits") {
    w << fmt::format("found {} commit(s)\n", p.total());
  } else if (phase == "reading_commit") {
    commit_line(fmt::format("reading {}/{} {} {}\n", p.current(), p.total(), id,
                            p.message()));
  } else if (phase == "uploading_blobs") {
    commit_line(fmt::format("uploading {}/{} {} ({} changed path(s))\n",
                            p.current(), p.total(), id,
                            p.changed_path_count()));
  } else if (phase == "submitting") {
    commit_line(
        fmt::format("publishing {}/{} {}\n", p.current(), p.total(), id));
  } else if (phase == "published") {
    commit_line(fmt::format("published {}/{} {} -> {} ({} changed path(s))\n",
                            p.current(), p.total(), id, p.native_commit_id(),
                            p.changed_path_count()));
  } else if (phase == "skipped") {
    commit_line(fmt::format("skipped {}/{} {} -> {}\n", p.current(), p.total(),
                            id, p.native_commit_id()));
  } else if (phase == "waiting") {
    w << "waiting for the previous connection of this import to finish its "
         "commit...\n";
  } else if (phase == "done") {
    w << "import complete\n";
  }
  w.flush();
}

// Runs one streamed request to its end. The outputs are updated as messages arrive, so they hold
// good even when the attempt fails, which is when importWithRetries needs them.
Result<v1::ImportGitRepositoryResponse> importAttempt(
    const Context& ctx, const v1::RepositoryServiceClient& repo,
    const v1::ImportGitRepositoryRequest& req, importProgressReporter& reporter,
    int64_t* progress, bool* maybe_applied) {
  // A child context lets the watchdog end this attempt alone, leaving the caller's context usable
  // for the next one.
  auto [attempt_ctx, cancel] = Context::WithCancel(ctx);
  auto stream = repo.ImportGitRepositoryStream(attempt_ctx, req);
  if (!stream) {
    cancel();
    return Fail(stream.error());
  }
  const auto silence = importTimingForTest().silence;
  // Checking four times per silence period means a stall is noticed at most about a quarter period
  // late: with 60s, after 60 to 75 seconds. The 10ms floor keeps very short test timings from
  // spinning.
  const auto tick = std::max<std::chrono::milliseconds>(
      silence / 4, std::chrono::milliseconds(10));
  // Kept as a raw tick count so that the receive loop and the watchdog can share it without taking
  // the mutex.
  std::atomic<int64_t> last_message{
      std::chrono::steady_clock::now().time_since_epoch().count()};
  std::atomic<bool> working{false}, silent{false};
  std::mutex mu;
  std::condition_variable done_cv;
  bool done = false;
  // The thread refers to the locals declared above it and ends only when done is set or it has cut
  // the stream. Every return below must therefore call stop_watchdog first; otherwise the jthread
  // destructor would wait in its join.
  std::jthread watchdog([&, cancel = cancel] {
    std::unique_lock lock(mu);
    while (!done) {
      done_cv.wait_for(lock, tick);
      if (done) return;
      auto since = std::chrono::steady_clock::now().time_since_epoch() -
                   std::chrono::steady_clock::duration(last_message.load());
      // The watchdog acts only after the server has sent "working" once. A server that never sends
      // it may stay quiet for longer without being cut off.
      if (working.load() && since > silence) {
        // Set before cancel, so that the receive loop, woken by the cancellation, already finds
        // the reason.
        silent.store(true);
        cancel();
        return;
      }
    }
  });
  auto stop_watchdog = [&] {
    {
      std::lock_guard lock(mu);
      done = true;
    }
    done_cv.notify_all();
    if (watchdog.joinable()) watchdog.join();
  };
  std::optional<v1::ImportGitRepositoryResponse> result;
  while (true) {
    auto msg = (*stream)->Recv();
    if (!msg) {
      stop_watchdog();
      cancel();
      // The receive error is then only the echo of our own cancel, so it is replaced by the
      // retryable one. If the caller's context has ended as well, the original error stands and no
      // retry is invited.
      if (silent.load() && !ctx.Done()) {
        return Fail(Error::Of(kErrSilent));
      }
      return Fail(msg.error());
    }
    // An empty message is the regular end of the stream.
    if (!*msg) break;
    const v1::ImportGitRepositoryProgress& p = **msg;
    last_message.store(
        std::chrono::steady_clock::now().time_since_epoch().count());
    if (p.phase() == "working") working.store(true);
    // Recorded as soon as the message arrives, so a drop right after "submitting" is already known
    // to be ambiguous.
    if (phaseMayPublish(p.phase())) *maybe_applied = true;
    reporter.report(p);
    // Skipped commits count too: on a resumed import they are done already. The maximum keeps the
    // position from moving backwards.
    if (p.phase() == "published" || p.phase() == "skipped") {
      *progress = std::max(*progress, p.current());
    }
    // The result does not end the loop; reading goes on until the server closes the stream, so an
    // error after it still fails the attempt.
    if (p.has_result()) result = p.result();
  }
  stop_watchdog();
  cancel();
  if (!result) return Fail("import completed without a final result");
  return *result;
}

void printImportSummaryHead(std::ostream& w,
                            const v1::ImportGitRepositoryResponse& r) {
  w << fmt::format("imported {} commit(s) from {}\n", r.commits_size(),
                   r.source())
    << "mount: " << r.mount_path() << "\n"
    << "mode: " << r.mode() << "\n"
    << "final commit: " << r.final_commit_id() << "\n";
}

void printImportedCommit(std::ostream& w, const v1::ImportedGitCommit& c) {
  w << fmt::format("  {} -> {} {}\n", shortCommitID(c.git_commit_id()),
                   c.native_commit_id(), c.message());
}

void printImportSummary(std::ostream& w,
                        const v1::ImportGitRepositoryResponse& r) {
  printImportSummaryHead(w, r);
  for (const v1::ImportedGitCommit& c : r.commits()) printImportedCommit(w, c);
}

encoding::Json importResponseJSON(const v1::ImportGitRepositoryResponse& r) {
  encoding::Json j = encoding::Json::object();
  // Empty strings are left out rather than written as "", and the commits key is missing when
  // there are none, so readers of this JSON must treat every key as optional.
  auto put = [](encoding::Json& o, const char* k, const std::string& v) {
    if (!v.empty()) o[k] = v;
  };
  put(j, "source", r.source());
  put(j, "mount_path", r.mount_path());
  put(j, "mode", r.mode());
  put(j, "target_ref", r.target_ref());
  put(j, "final_commit_id", r.final_commit_id());
  if (r.commits_size() > 0) {
    encoding::Json list = encoding::Json::array();
    for (const v1::ImportedGitCommit& c : r.commits()) {
      encoding::Json o = encoding::Json::object();
      put(o, "git_commit_id", c.git_commit_id());
      put(o, "native_commit_id", c.native_commit_id());
      put(o, "message", c.message());
      list.push_back(std::move(o));
    }
    j["commits"] = std::move(list);
  }
  return j;
}

Status runImportGitRepository(clibase::App& app, const Deps& deps,
                              const Context& ctx, std::string_view source,
                              const importOptions& opts) {
  VN_TRY(cfg, app.ReadUserConfig());
  if (opts.mount.empty()) {
    return Fail(UserError(
        "missing_mount", "missing import mount path",
        "Use --mount /account/path, for example --mount /alice/vornwell."));
  }
  std::string slice_text = opts.slice;
  if (slice_text.empty()) {
    VN_TRY(account, ImportAccountFromMount(opts.mount));
    // Without --slice the import is authored in the home slice of the account that the mount path
    // names, for example "alice:home".
    slice_text = account + ":home";
  }
  if (opts.maxCommits < 0) {
    return Fail(UserError("invalid_max_commits",
                          "max commits must be non-negative",
                          "Use --max-commits 0 for no limit."));
  }
  // The token travels only on the connection to the configured server.
  VN_TRY(conn, deps.dialStream(app, ctx, cfg.server_addr));
  // Closes the channel on every way out, including the early returns hidden in VN_TRY. It is
  // declared right after dialling so that no return can slip in between.
  struct Closer {
    std::shared_ptr<rpc::Channel> c;
    ~Closer() { c->Close(); }
  } closer{conn};
  const Context call = deps.authContext(app, ctx, cfg);
  VN_TRY(slice, deps.resolveSliceRefInput(call, conn, slice_text, cfg));
  // Built once and reused by every attempt, so a reconnect repeats the same request and the server
  // can match it to the earlier one when resume is set.
  v1::ImportGitRepositoryRequest req;
  req.set_source(std::string(source));
  req.set_mount_path(opts.mount);
  *req.mutable_authoring_slice() = slice;
  req.set_mode(opts.mode);
  req.set_target_ref(std::string(model::kMainRef));
  req.set_max_commits(opts.maxCommits);
  req.set_resume(opts.resume);
  auto repo = v1::NewRepositoryServiceClient(conn);
  const bool structured = opts.Options.JSONOutput();
  // Lives outside the retry loop, so the thinning of commit lines carries on across reconnects.
  importProgressReporter reporter(&app.Stderr(),
                                  opts.Options.quiet || structured);
  // Reconnect notices stay on under JSON output, unlike progress lines; they go to stderr and
  // leave the document on stdout intact.
  std::ostream* notices = opts.Options.quiet ? nullptr : &app.Stderr();
  VN_TRY(resp,
         importWithRetries(ctx, opts.retries, opts.resume, notices,
                           [&](int64_t* progress, bool* maybe_applied)
                               -> Result<v1::ImportGitRepositoryResponse> {
                             // On this path progress stays 0, so no failure resets the streak.
                             // Without resume, a dropped connection ends at once as
                             // "import_interrupted"; with resume, the call is repeated.
                             if (structured) {
                               // The unary call reports nothing until it is
                               // done: once sent it may have made commits.
                               *maybe_applied = true;
                               VN_TRY(r, repo->ImportGitRepository(call, req));
                               return std::move(*r);
                             }
                             return importAttempt(call, *repo, req, reporter,
                                                  progress, maybe_applied);
                           }));
  if (structured)
    return app.WriteJSONOutput(opts.Options, importResponseJSON(resp));
  if (opts.Options.quiet) return Ok();
  printImportSummary(app.Stdout(), resp);
  return Ok();
}

}  // namespace vn::cmd::importcmd
