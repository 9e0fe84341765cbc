/*
 * Repeats a submit while the server reports a required check without a result, and polls an
 * accepted changeset until it lands, fails or runs out of time. The retry loop passes each pending
 * answer to CheckProgressWatch::Poll, which lists the check runs and hands them to Observe; an
 * error from there ends the loop before the next pause. The landing poll is a separate loop driven
 * by the changeset's status. Both take their delays and sleep function from ResolveWaitConfig, so
 * setting Deps::ChangesetWait replaces the pauses without touching either loop.
 */
#include "cli/internal/cmd/changeset/wait.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <utility>

#include "cli/clibase/error.h"
#include "cli/clibase/text.h"
#include "cli/internal/cmd/changeset/changeset.h"
#include "contracts/model/model.h"
#include "core/encoding/quote.h"
#include "core/strings/strings.h"
#include "proto/core/v1/changeset.vnrpc.h"
#include "proto/core/v1/check.vnrpc.h"
#include "proto/core/v1/repository.vnrpc.h"
#include "rpc/status.h"

namespace vn::cmd::changeset {
namespace {

const std::vector<Millis>& DefaultPublishSteps() {
  // Built on the first call and kept for the life of the process, so the returned reference stays
  // valid for PublishPollDelay.
  static const std::vector<Millis> steps = {Millis(50),   Millis(100),
                                            Millis(250),  Millis(500),
                                            Millis(1000), Millis(2000)};
  return steps;
}
constexpr Millis kDefaultDraftPublishCap{5000};
constexpr Millis kDefaultCheckRetryDelay{5000};

using strings::Trim;
std::string Lower(std::string_view s) { return strings::TrimLower(s); }

std::string DisplayChangeset(std::string_view id) {
  // Falls back to the full id when shortening leaves nothing, so the hints that embed the result
  // keep a usable argument.
  return clibase::FirstNonEmpty({model::ShortChangesetID(id), id});
}

// Expects at least one failed run; Observe returns before calling this with an empty list. A
// single failure is described in detail, several are reduced to their names.
vn::Error RequiredCheckFailed(std::string_view changeset_id,
                              const std::vector<v1::CheckRun>& failed) {
  std::string cs = DisplayChangeset(changeset_id);
  if (failed.size() == 1) {
    const v1::CheckRun& run = failed.front();
    std::string name = Trim(run.check_name());
    std::string message = fmt::format(
        "required check {} {}", encoding::Quote(name), Lower(run.status()));
    std::string summary(Trim(run.summary()));
    if (!summary.empty()) message += " (" + summary + ")";
    std::string id(Trim(run.id()));
    // The logs command needs a run id, so a run without one gets the rerun advice alone.
    std::string hint =
        id.empty()
            ? fmt::format("Run vn auto rerun --changeset {} {} to retry.", cs,
                          name)
            : fmt::format(
                  "Run vn auto logs {} to inspect, or vn auto rerun "
                  "--changeset {} {} to retry.",
                  id, cs, name);
    return clibase::UserError("required_check_failed", message, hint);
  }
  std::vector<std::string> names;
  for (const auto& run : failed) names.emplace_back(Trim(run.check_name()));
  // Sorted so that the message does not depend on the order in which the runs were listed.
  std::sort(names.begin(), names.end());
  return clibase::UserError(
      "required_check_failed",
      fmt::format("{} required checks failed: {}", names.size(),
                  fmt::join(names, ", ")),
      fmt::format("Run vn auto rerun --changeset {} --failed to retry all "
                  "failed checks, or vn auto runs --changeset {} to inspect.",
                  cs, cs));
}

vn::Error PublishTimeout() {
  return clibase::UserError(
      "publish_timeout", "changeset accepted but not published before timeout",
      "Run vn cs status to check publish progress.");
}

// Clamped at zero, so callers need not handle a negative remainder. The cast truncates: 0.9 ms
// left already counts as none.
Millis Left(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now());
  return std::max(left, Millis(0));
}

}  // namespace

std::optional<std::string> PendingCheckName(std::string_view text) {
  // Compiled once. The match is partial, so the phrase is found inside a longer error text, and a
  // name needs at least one character between the quotes.
  static const RE2 re(R"re(required check "([^"]+)" has no result)re");
  std::string name;
  if (!RE2::PartialMatch(text, re, &name)) return std::nullopt;
  return name;
}

WaitConfig ResolveWaitConfig(const Deps& deps) {
  WaitConfig cfg;
  cfg.PublishSteps = DefaultPublishSteps();
  cfg.DraftPublishCap = kDefaultDraftPublishCap;
  cfg.CheckRetryDelay = kDefaultCheckRetryDelay;
  cfg.Sleep = SleepWithContext;
  // Each field is overlaid on its own, so a record that sets just Sleep keeps the default steps
  // and delays.
  if (const auto& w = deps.ChangesetWait) {
    if (!w->PublishSteps.empty()) cfg.PublishSteps = w->PublishSteps;
    if (w->DraftPublishCap > Millis(0))
      cfg.DraftPublishCap = w->DraftPublishCap;
    if (w->CheckRetryDelay > Millis(0))
      cfg.CheckRetryDelay = w->CheckRetryDelay;
    if (w->Sleep) cfg.Sleep = w->Sleep;
  }
  return cfg;
}

Millis PublishPollDelay(const WaitConfig& cfg, int index,
                        std::string_view status) {
  // An unresolved config may have no steps; the fallback keeps steps.back() below valid.
  const std::vector<Millis>& steps =
      cfg.PublishSteps.empty() ? DefaultPublishSteps() : cfg.PublishSteps;
  size_t i = index < 0 ? 0 : static_cast<size_t>(index);
  bool draft = status == "draft";
  Millis d;
  if (i < steps.size()) {
    d = steps[i];
  } else {
    d = steps.back();
    // Past the ramp a draft slows down to the cap while other statuses hold the last step. With
    // the defaults, index 6 gives 2000 ms for "pending_publish" and 5000 ms for "draft".
    if (draft && d < cfg.DraftPublishCap) d = cfg.DraftPublishCap;
  }
  // The cap also limits steps inside the ramp: a 10000 ms step with a 5000 ms cap gives a draft
  // 5000 ms. A cap of zero or less turns this limit off.
  if (draft && cfg.DraftPublishCap > Millis(0) && d > cfg.DraftPublishCap)
    d = cfg.DraftPublishCap;
  return d;
}

Status SleepWithContext(const Context& ctx, Millis d) {
  // Even without a pause the context is consulted, so a loop with zero delays still stops once its
  // context has ended.
  if (d <= Millis(0)) return ctx.Err();
  if (ctx.WaitFor(d)) return ctx.Err();
  return Ok();
}

Status SleepOrWakeWithContext(const Context& ctx, Millis d,
                              WakeupSignal* wake) {
  if (d <= Millis(0) || wake == nullptr)
    return SleepWithContext(ctx, std::max(d, Millis(0)));
  // The result of the wait is not needed: a signal and an elapsed delay both return without error,
  // and ctx.Err() reports an ended context.
  wake->WaitFor(ctx, d);
  return ctx.Err();
}

std::string FormatCheckRunDuration(int64_t ms) {
  if (ms <= 0) return "";
  if (ms < 1000) return fmt::format("{}ms", ms);
  return fmt::format("{:.1f}s", static_cast<double>(ms) / 1000.0);
}

bool IsFailedCheckStatus(std::string_view status) {
  std::string s = Lower(status);
  return s == "failed" || s == "errored" || s == "canceled";
}

// Keeps references to deps and app, which must outlive the watch. WaitAllChecks is copied here, so
// changing it in deps later has no effect on this watch.
CheckProgressWatch::CheckProgressWatch(std::ostream* out, const Deps& deps,
                                       clibase::App& app)
    : out_(out), wait_all_(deps.WaitAllChecks), deps_(deps), app_(app) {}

Status CheckProgressWatch::Poll(const Context& ctx,
                                std::shared_ptr<rpc::Conn> conn,
                                std::string_view changeset_id,
                                std::string_view check,
                                const UserConfig& user) {
  if (conn == nullptr || Trim(changeset_id).empty()) return Ok();
  Context actx = deps_.authContext(app_, ctx, user);
  // An existing entry is left as it is, so the patchset and required names found by the first poll
  // stay in use for later polls of the same changeset.
  auto [it, fresh] = watched_.try_emplace(std::string(changeset_id));
  Watched& w = it->second;
  if (!w.loaded) {
    // Set before the request, so a failed lookup is not repeated. The patchset id and required set
    // then stay empty, and Observe treats just the check named by the caller as required.
    w.loaded = true;
    v1::GetChangesetRequest req;
    req.set_changeset_id(std::string(changeset_id));
    auto cs = v1::NewChangesetServiceClient(conn)->GetChangeset(actx, req);
    if (cs) {
      w.patchset_id = (*cs)->current_patchset_id();
      const v1::Patchset* cur = nullptr;
      for (const auto& ps : (*cs)->patchsets()) {
        if (ps.id() == w.patchset_id) cur = &ps;
      }
      // When no listed patchset carries the current id, the last one listed supplies the required
      // checks; patchset_id itself is not changed.
      if (cur == nullptr && (*cs)->patchsets_size() > 0)
        cur = &(*cs)->patchsets((*cs)->patchsets_size() - 1);
      if (cur != nullptr) {
        for (const auto& name : cur->submit_requirements().required_checks()) {
          std::string n(Trim(name));
          if (!n.empty()) w.required.insert(n);
        }
      }
      // Workspace checks are added to the submit requirements, not put in their place. The hook
      // needs the loaded changeset, so it is skipped when the lookup failed.
      if (deps_.WorkspaceRequiredChecksForChangeset) {
        for (const auto& n :
             deps_.WorkspaceRequiredChecksForChangeset(ctx, **cs))
          w.required.insert(n);
      }
    }
  }
  v1::ListCheckRunsRequest lreq;
  lreq.set_changeset_id(std::string(changeset_id));
  lreq.set_patchset_id(w.patchset_id);
  auto listed = v1::NewCheckServiceClient(conn)->ListCheckRuns(actx, lreq);
  // A failed listing is no verdict on the checks; the next poll asks again.
  if (!listed) return Ok();
  std::vector<v1::CheckRun> runs((*listed)->runs().begin(),
                                 (*listed)->runs().end());
  return Observe(changeset_id, check, w.required,
                 LatestPatchsetCheckRuns(runs, w.patchset_id));
}

// Makes two passes: the first counts passed runs so that the tally is complete before any line is
// printed, the second reports changes and collects required failures. What it remembers between
// calls decides which lines are news.
Status CheckProgressWatch::Observe(std::string_view changeset_id,
                                   std::string_view check,
                                   const std::set<std::string>& required,
                                   const std::vector<v1::CheckRun>& runs) {
  if (runs.empty()) return Ok();
  // Keyed by changeset, so the same check name in another changeset is reported afresh.
  auto& seen = last_status_[std::string(changeset_id)];
  int total = 0, passed = 0;
  for (const auto& run : runs) {
    if (Trim(run.check_name()).empty()) continue;
    ++total;
    std::string s = Lower(run.status());
    if (s == "passed" || s == "skipped") ++passed;
  }
  bool pending = false;
  std::vector<v1::CheckRun> failed;
  for (const auto& run : runs) {
    std::string name = Trim(run.check_name());
    std::string status = Lower(run.status());
    if (name.empty() || status.empty()) continue;
    auto prev = seen.find(name);
    bool had = prev != seen.end();
    if (!had || prev->second != status) {
      seen[name] = status;
      // A check first seen as queued is recorded silently. Its later move to running is printed,
      // and so is a return to queued from another status.
      if (out_ != nullptr && !(!had && status == "queued")) {
        std::vector<std::string> details;
        if (IsFailedCheckStatus(status)) {
          std::string id(Trim(run.id()));
          std::string summary(Trim(run.summary()));
          if (!id.empty()) details.push_back(id);
          if (!summary.empty()) details.push_back(summary);
        }
        std::string took = FormatCheckRunDuration(run.duration_ms());
        if (!took.empty()) {
          // The tally is attached to the duration, so a run without a positive duration shows
          // neither. With two named runs, one passed, and 3400 ms this gives "3.4s, 1/2 passed".
          details.push_back(
              total > 1 ? fmt::format("{}, {}/{} passed", took, passed, total)
                        : took);
        }
        std::string suffix =
            details.empty()
                ? ""
                : " (" + fmt::format("{}", fmt::join(details, "; ")) + ")";
        *out_ << fmt::format("check {}: {}{}\n", name, status, suffix);
      }
    }
    // The check named in the server's refusal counts as required even if the loaded set lacks it,
    // which covers a failed lookup.
    bool is_required = required.contains(name) || name == check;
    if (!is_required) continue;
    if (status == "queued" || status == "running") pending = true;
    if (IsFailedCheckStatus(status)) failed.push_back(run);
  }
  // When waiting for all, failures are held back while a required run is queued or running.
  // Nothing is lost, because the list is rebuilt from the runs on the next call.
  if (failed.empty() || (wait_all_ && pending)) return Ok();
  // Stored before failing, because the retry loop reads failed_runs() to print log tails after
  // Poll returns the error.
  failed_runs_ = failed;
  return Fail(RequiredCheckFailed(changeset_id, failed));
}

Status RetrySubmitWhileChecksPending(
    clibase::App& app, const Context& ctx, std::shared_ptr<rpc::Conn> conn,
    Millis timeout, const SubmitAttempt& attempt, const Deps& deps,
    const clibase::Options& opts, const UserConfig& user) {
  WaitConfig cfg = ResolveWaitConfig(deps);
  auto deadline = Clock::now() + timeout;
  // Under quiet the null stream silences the watch, and the checks on it below also skip the
  // daemon watch, the waiting line and the log tails.
  std::ostream* out = opts.quiet ? nullptr : &app.Stderr();
  std::shared_ptr<CheckDaemonWatcher> daemons;
  if (out != nullptr && deps.NewCheckDaemonWatch)
    daemons = deps.NewCheckDaemonWatch(out);
  CheckProgressWatch watch(out, deps, app);
  std::string last_check, last_woken;
  PushWakeup wakeup;
  // Stops the current wake-up on each way out, including the early return inside VN_TRY. It is
  // declared after wakeup and so destroyed first, while its pointer is still valid.
  struct StopOnReturn {
    PushWakeup* w;
    ~StopOnReturn() {
      if (w->Stop) w->Stop();
    }
  } stop_on_return{&wakeup};

  for (;;) {
    // Runs before any look at the clock, so there is at least one attempt even with a zero
    // timeout.
    VN_TRY(pending, attempt(Left(deadline)));
    Millis left = Left(deadline);
    // Running out of time returns Ok just like success, so the caller has to tell them apart by
    // what its attempt recorded.
    if (pending.check.empty() || left <= Millis(0)) return Ok();
    // Started once per run of the same changeset id, and not when ChangesetWait is set: a signal
    // would send the pause below past the configured Sleep.
    if (!pending.changeset_id.empty() && pending.changeset_id != last_woken &&
        conn != nullptr && !deps.ChangesetWait &&
        deps.StartChangesetPushWakeup) {
      if (wakeup.Stop) wakeup.Stop();
      wakeup =
          deps.StartChangesetPushWakeup(ctx, conn, user, pending.changeset_id);
      last_woken = pending.changeset_id;
    }
    bool new_check = pending.check != last_check;
    if (new_check && out != nullptr) {
      *out << fmt::format("waiting for required check {} to pass...\n",
                          encoding::Quote(pending.check));
    }
    if (Status st =
            watch.Poll(ctx, conn, pending.changeset_id, pending.check, user);
        !st) {
      if (out != nullptr && deps.PrintCheckRunLogTail) {
        for (const auto& run : watch.failed_runs())
          deps.PrintCheckRunLogTail(ctx, conn, user, run);
      }
      return st;
    }
    if (daemons)
      daemons->Look(ctx, conn, user, pending.changeset_id, pending.check,
                    new_check);
    // Never longer than the time left: with 3000 ms remaining and a 5000 ms delay it pauses 3000
    // ms, then makes a last attempt with about nothing left.
    Millis pause = std::min(left, cfg.CheckRetryDelay);
    Status slept = wakeup.Signal
                       ? SleepOrWakeWithContext(ctx, pause, wakeup.Signal.get())
                       : cfg.Sleep(ctx, pause);
    if (!slept) return slept;
    last_check = pending.check;
  }
}

Result<SubmittedChangeset> WaitForChangesetSubmitted(
    clibase::App& app, const Context& ctx, std::shared_ptr<rpc::Conn> conn,
    std::string_view changeset_id, std::string_view label, const Deps& deps,
    const UserConfig& user, const v1::Changeset* known, Millis timeout,
    bool print_status, bool read_main_head) {
  // Requests and sleeps run under wctx, which carries the timeout. The caller's ctx is kept apart
  // so that a cancellation can be told from the time running out.
  auto [wctx, cancel] = Context::WithTimeout(ctx, timeout);
  struct CancelOnReturn {
    CancelFunc& f;
    ~CancelOnReturn() { f(); }
  } cancel_on_return{cancel};
  WaitConfig cfg = ResolveWaitConfig(deps);
  Context actx = deps.authContext(app, wctx, user);
  auto changesets = v1::NewChangesetServiceClient(conn);
  std::optional<v1::Changeset> held;
  // A changeset the caller already holds saves the first request; later rounds fetch a new one.
  if (known != nullptr) held = *known;
  int index = 0;
  std::string last_printed, last_pending;
  for (;;) {
    if (!held) {
      v1::GetChangesetRequest req;
      req.set_changeset_id(std::string(changeset_id));
      auto got = changesets->GetChangeset(actx, req);
      if (!got) {
        // While the caller's context is alive, an expired wctx or a deadline error from the call
        // becomes publish_timeout. Other errors, cancellation included, pass through unchanged.
        if (!ctx.Done() && (wctx.Done() || rpc::CodeOf(got.error()) ==
                                               rpc::Code::kDeadlineExceeded))
          return Fail(PublishTimeout());
        return std::unexpected(got.error());
      }
      held = std::move(**got);
    }
    const std::string status = held->status();
    if (print_status && status != last_printed) {
      app.Stderr() << fmt::format(
          "changeset {} status: {}\n",
          clibase::FirstNonEmpty(
              {label, model::ShortChangesetID(held->id()), changeset_id}),
          status);
      last_printed = status;
    }
    // A "submitted" status without a commit matches neither this branch nor the waiting one, and
    // so ends as publish_failed.
    if (status == "submitted" && !held->commit_id().empty()) {
      SubmittedChangeset out{*held, ""};
      if (read_main_head) {
        v1::GetRefRequest ref;
        ref.set_ref_name(std::string(model::kMainRef));
        // Uses the caller's ctx, so the publish timeout cannot cut off this read once the
        // changeset has landed.
        VN_TRY(head, v1::NewRepositoryServiceClient(conn)->GetRef(
                         deps.authContext(app, ctx, user), ref));
        out.main_head = head->commit_id();
      }
      return out;
    }
    if (status == "pending_publish" || status == "draft") {
      // A switch between the two waiting statuses restarts the ramp: after 50 and 100 ms in one,
      // the other begins at 50 ms again.
      if (!last_pending.empty() && last_pending != status) index = 0;
      last_pending = status;
      if (Status st = cfg.Sleep(wctx, PublishPollDelay(cfg, index, status));
          !st) {
        // Any sleep error without a finished caller context is reported as a time-out, whatever
        // the sleep function returned.
        if (ctx.Done()) return std::unexpected(ctx.Err().error());
        return Fail(PublishTimeout());
      }
      // Dropping the copy is what makes the next round ask the server again.
      held.reset();
      ++index;
      continue;
    }
    return Fail(clibase::UserError(
        "publish_failed", "changeset publish failed with status " + status,
        "Run vn cs status for details."));
  }
}

Result<PublishedChangeset> WaitForChangesetPublished(
    clibase::App& app, const Context& ctx, std::shared_ptr<rpc::Conn> conn,
    std::string_view changeset_id, std::string_view label, const Deps& deps,
    const UserConfig& user, Millis timeout, bool print_status) {
  // Passes no known changeset, so the first round asks the server, and requests the main head. The
  // commit id is non-empty on success because the wait demands it.
  VN_TRY(done,
         WaitForChangesetSubmitted(app, ctx, conn, changeset_id, label, deps,
                                   user, nullptr, timeout, print_status, true));
  return PublishedChangeset{done.changeset.commit_id(), done.main_head};
}

}  // namespace vn::cmd::changeset
