/*
 * Checks the delay ramp, the formatting helpers, the check watch and the two waiting loops.
 * Helpers and Observe are called directly with made-up values, while the loops talk to the server
 * behind Env. Most loop tests replace Sleep with a function that records the delay and returns at
 * once, and use that moment to change the server's state between rounds. Delays and printed text
 * are compared exactly, so a new default or wording has to be changed here as well.
 */
#include "cli/internal/cmd/changeset/wait.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "cli/clibase/error.h"
#include "contracts/model/model.h"
#include "rpc/status.h"
#include "testing/testutil/submit_test_util.h"

namespace vn::cmd::changeset {
namespace {

using testenv::Env;

TEST(PublishPollDelay, RampsUpThenHoldsItsPlateau) {
  // Serves as a marker: its address in the table selects the resolved defaults further down, and
  // its own fields are not read.
  WaitConfig defaults;
  WaitConfig custom;
  // The single step lies above the draft cap, so the two custom cases show the cap cutting a draft
  // to 5000 ms and leaving "pending_publish" at 10000 ms.
  custom.PublishSteps = {Millis(10000)};
  custom.DraftPublishCap = Millis(5000);
  struct Case {
    const WaitConfig* cfg;
    int index;
    const char* status;
    Millis want;
  } cases[] = {
      {&defaults, -3, "pending_publish", Millis(50)},
      {&defaults, 0, "pending_publish", Millis(50)},
      {&defaults, 5, "pending_publish", Millis(2000)},
      {&defaults, 6, "pending_publish", Millis(2000)},
      {&defaults, 40, "pending_publish", Millis(2000)},
      {&defaults, 6, "draft", Millis(5000)},
      {&custom, 0, "draft", Millis(5000)},
      {&custom, 0, "pending_publish", Millis(10000)},
  };
  // With no ChangesetWait to overlay, resolving yields the six default steps. Index 5 is the last
  // of them, while 6 and 40 lie past the ramp.
  Deps none;
  WaitConfig resolved = ResolveWaitConfig(none);
  for (const Case& c : cases) {
    const WaitConfig& cfg = c.cfg == &defaults ? resolved : *c.cfg;
    EXPECT_EQ(PublishPollDelay(cfg, c.index, c.status), c.want)
        << c.index << " " << c.status;
  }
}

TEST(CheckRunFormatting, DurationsAndFailureStatuses) {
  EXPECT_EQ(FormatCheckRunDuration(0), "");
  EXPECT_EQ(FormatCheckRunDuration(-5), "");
  EXPECT_EQ(FormatCheckRunDuration(999), "999ms");
  EXPECT_EQ(FormatCheckRunDuration(1000), "1.0s");
  EXPECT_EQ(FormatCheckRunDuration(61234), "61.2s");
  // Mixed case and surrounding blanks are deliberate, as the status is trimmed and lowered before
  // the comparison.
  for (const char* s : {"failed", " Errored ", "CANCELED"})
    EXPECT_TRUE(IsFailedCheckStatus(s)) << s;
  for (const char* s : {"passed", "skipped", "running", ""})
    EXPECT_FALSE(IsFailedCheckStatus(s)) << s;
  // The leading "rpc error:" shows that the phrase is found inside a longer text.
  EXPECT_EQ(PendingCheckName(
                R"(rpc error: required check "unit tests" has no result)"),
            "unit tests");
  // A check that reported a failure is not a pending one, so this text must not make a submit
  // repeat.
  EXPECT_EQ(PendingCheckName(R"(required check "build" is failing)"),
            std::nullopt);
}

// The defaults stand for absent details: an empty id, an empty summary and a zero duration each
// leave their part out of the printed line.
v1::CheckRun CheckRunOf(std::string name, std::string status,
                        std::string id = "", std::string summary = "",
                        int64_t ms = 0) {
  v1::CheckRun r;
  r.set_check_name(std::move(name));
  r.set_status(std::move(status));
  r.set_id(std::move(id));
  r.set_summary(std::move(summary));
  r.set_duration_ms(ms);
  return r;
}

// The three calls share one watch and depend on their order, since each line printed is a
// difference from the statuses the previous call recorded.
TEST(CheckProgressWatch, PrintsChangesAndFailsOnAFailedRequiredRun) {
  testutil::FakeApp app;
  std::ostringstream out;
  Deps deps;
  CheckProgressWatch watch(&out, deps, app);
  // Just "build" is required; "lint" is there to be reported and to count in the tally.
  const std::set<std::string> required = {"build"};
  // A check first seen queued says nothing; its move to running does.
  ASSERT_TRUE(watch.Observe(
      "cs_abcdef0123", "build", required,
      {CheckRunOf("build", "queued"), CheckRunOf("lint", "passed")}));
  EXPECT_EQ(out.str(), "check lint: passed\n");
  ASSERT_TRUE(watch.Observe(
      "cs_abcdef0123", "build", required,
      {CheckRunOf("build", "running"), CheckRunOf("lint", "passed")}));
  // "lint" is still passed, so its unchanged status adds no second line.
  EXPECT_EQ(out.str(), "check lint: passed\ncheck build: running\n");
  // Empties the stream but not the watch's memory, so the next comparison sees just what the third
  // call prints.
  out.str("");
  auto failed =
      watch.Observe("cs_abcdef0123", "build", required,
                    {CheckRunOf("build", "failed", "run_7", "exit 2", 3400),
                     CheckRunOf("lint", "passed")});
  // Two named runs with one passed give 1/2, and 3400 ms is shown as 3.4s. The id and summary
  // appear because the status is a failed one.
  EXPECT_EQ(out.str(),
            "check build: failed (run_7; exit 2; 3.4s, 1/2 passed)\n");
  ASSERT_FALSE(failed);
  auto err = clibase::AsError(failed.error());
  ASSERT_TRUE(err);
  EXPECT_EQ(err->code, "required_check_failed");
  EXPECT_EQ(err->message, R"(required check "build" failed (exit 2))");
  // The hint uses the shortened changeset id, without "cs_", and offers the logs command because
  // the run has an id.
  EXPECT_EQ(err->hint,
            "Run vn auto logs run_7 to inspect, or vn auto rerun --changeset "
            "abcdef0123 build to retry.");
  // The passed "lint" run must not be among the runs kept for log tails.
  ASSERT_EQ(watch.failed_runs().size(), 1u);
  EXPECT_EQ(watch.failed_runs()[0].id(), "run_7");

  // A failed run that is not required is only reported.
  CheckProgressWatch other(nullptr, deps, app);
  // The null stream also shows that observing works without output. The required "build" is still
  // running, which is not a failure.
  EXPECT_TRUE(other.Observe(
      "cs_1", "build", required,
      {CheckRunOf("lint", "failed"), CheckRunOf("build", "running")}));
}

TEST(CheckProgressWatch, WaitAllHoldsFailuresWhileARequiredCheckRuns) {
  testutil::FakeApp app;
  Deps deps;
  // Has to be set before the watch is built, because the constructor copies the flag.
  deps.WaitAllChecks = true;
  CheckProgressWatch watch(nullptr, deps, app);
  const std::set<std::string> required = {"build", "lint", "test"};
  // Two required runs have failed, but "lint" is still running, so the result is held back.
  EXPECT_TRUE(watch.Observe(
      "cs_1", "build", required,
      {CheckRunOf("build", "failed"), CheckRunOf("lint", "running"),
       CheckRunOf("test", "failed")}));
  // With "lint" passed nothing required is pending, and both failures surface together; "errored"
  // counts as failed just as "failed" does.
  auto failed = watch.Observe(
      "cs_1", "build", required,
      {CheckRunOf("build", "failed"), CheckRunOf("lint", "passed"),
       CheckRunOf("test", "errored")});
  ASSERT_FALSE(failed);
  auto err = clibase::AsError(failed.error());
  EXPECT_EQ(err->message, "2 required checks failed: build, test");
  EXPECT_EQ(err->hint,
            "Run vn auto rerun --changeset 1 --failed to retry all failed "
            "checks, or vn auto runs --changeset 1 to inspect.");
}

// A waiting run of the test: submits the changeset as a command would, and
// lets the test act on the server at each pause.
struct SubmitLoop {
  // Held by reference, so the Env must outlive the loop.
  Env& env;
  std::string id;
  std::vector<Millis> pauses;
  // Receives the number of the pause, counted from 1.
  std::function<void(int)> on_pause;
  // Sees the server's raw answer before it is turned into a PendingCheck, and before the check
  // watch polls.
  std::function<void(
      const Result<std::unique_ptr<v1::SubmitChangesetResponse>>&)>
      on_attempt;
  int attempts = 0;

  Status Run(const clibase::Options& opts) {
    // Leaving the delays unset keeps the defaults. Having the record set at all also keeps the
    // push wake-up off, so each pause goes through the Sleep below.
    env.deps.ChangesetWait = WaitConfig{};
    // Captures this and stays in env.deps after Run returns, so that Env must not wait again once
    // this object is gone.
    env.deps.ChangesetWait->Sleep = [this](const Context&, Millis d) {
      pauses.push_back(d);
      if (on_pause) on_pause(static_cast<int>(pauses.size()));
      return Ok();
    };
    auto changesets = v1::NewChangesetServiceClient(env.channel);
    return RetrySubmitWhileChecksPending(
        env.app, env.ctx, env.channel, Millis(60000),
        [&](Millis) -> Result<PendingCheck> {
          ++attempts;
          v1::SubmitChangesetRequest req;
          req.set_changeset_id(id);
          auto r = changesets->SubmitChangeset(env.ctx, req);
          if (on_attempt) on_attempt(r);
          // An accepted submit ends the loop, a refusal that names a check repeats it, and any
          // other error is passed on.
          if (r) return PendingCheck{};
          if (auto name = PendingCheckName(rpc::MessageOf(r.error())))
            return PendingCheck{*name, id};
          return std::unexpected(r.error());
        },
        env.deps, opts, env.user);
  }
};

TEST(RetrySubmitWhileChecksPending, SubmitsAgainOnceTheCheckHasPassed) {
  Env env;
  env.Control("submit-policy",
              {{"slice", "acct/s"}, {"required_checks", {"build"}}});
  SubmitLoop loop{env, env.NewChangeset({env.Upsert("/acct/a.txt", "A\n")})};
  // Pause n stores result n-1. Attempts 1 to 3 are refused, since no result, "queued" and
  // "running" do not satisfy the policy, and the fourth follows "passed".
  const char* results[] = {"queued", "running", "passed"};
  loop.on_pause = [&](int n) {
    env.Control("check-result", {{"changeset", loop.id},
                                 {"check", "build"},
                                 {"status", results[n - 1]}});
  };
  ASSERT_TRUE(loop.Run({})) << env.app.err.str();
  EXPECT_EQ(loop.attempts, 4);
  // The recorded sleeps take no real time, so the minute hardly shrinks and each pause is the full
  // retry delay.
  EXPECT_EQ(loop.pauses, std::vector<Millis>(3, Millis(5000)));
  // The waiting line appears once because the pending check stays the same. "queued" is silent
  // when first seen, and "passed" is not printed because the accepted attempt returns before
  // another poll.
  EXPECT_EQ(env.app.err.str(),
            "waiting for required check \"build\" to pass...\n"
            "check build: running\n");
  EXPECT_EQ(env.Get(loop.id).status(), "submitted");
}

TEST(RetrySubmitWhileChecksPending, StopsAtAFailedRequiredCheckWithItsLog) {
  Env env;
  env.Control("submit-policy",
              {{"slice", "acct/s"}, {"required_checks", {"build"}}});
  SubmitLoop loop{env, env.NewChangeset({env.Upsert("/acct/a.txt", "A\n")})};
  // The failure is stored right after the refusal, so the first poll already finds it and the loop
  // ends without a pause.
  loop.on_attempt = [&](const auto&) {
    env.Control("check-result", {{"changeset", loop.id},
                                 {"check", "build"},
                                 {"status", "failed"},
                                 {"summary", "exit 2"}});
  };
  std::vector<std::string> tails;
  env.deps.PrintCheckRunLogTail =
      [&](const Context&, std::shared_ptr<rpc::Conn>, const UserConfig&,
          const v1::CheckRun& run) {
        tails.push_back(run.check_name() + " " + run.status());
      };
  Status st = loop.Run({});
  ASSERT_FALSE(st);
  EXPECT_TRUE(clibase::IsUserErrorCode(st.error(), "required_check_failed"));
  // The hook is given the failed run itself, once, with the status the server listed.
  EXPECT_EQ(tails, std::vector<std::string>{"build failed"});
  EXPECT_TRUE(loop.pauses.empty());

  // Under --quiet nothing is printed, and the failure still ends the loop.
  Env quiet_env;
  // A fresh environment starts with an empty error stream and a changeset that has no check result
  // yet.
  quiet_env.Control("submit-policy",
                    {{"slice", "acct/s"}, {"required_checks", {"build"}}});
  SubmitLoop quiet{quiet_env, quiet_env.NewChangeset(
                                  {quiet_env.Upsert("/acct/a.txt", "Q\n")})};
  quiet.on_attempt = [&](const auto&) {
    quiet_env.Control(
        "check-result",
        {{"changeset", quiet.id}, {"check", "build"}, {"status", "failed"}});
  };
  // Shares the hook that appends to tails, so the unchanged size at the end proves that quiet
  // skips the log tail.
  quiet_env.deps.PrintCheckRunLogTail = env.deps.PrintCheckRunLogTail;
  clibase::Options opts;
  opts.quiet = true;
  EXPECT_FALSE(quiet.Run(opts));
  EXPECT_EQ(quiet_env.app.err.str(), "");
  EXPECT_EQ(tails.size(), 1u);
}

TEST(RetrySubmitWhileChecksPending, AtTheDeadlineLeavesTheLastRefusal) {
  Env env;
  env.Control("submit-policy",
              {{"slice", "acct/s"}, {"required_checks", {"build"}}});
  std::string id = env.NewChangeset({env.Upsert("/acct/a.txt", "A\n")});
  int attempts = 0;
  // With a zero timeout the single attempt gets nothing left, and the loop returns Ok before
  // polling or sleeping although the check is still pending. That is why no Sleep is replaced
  // here.
  Status st = RetrySubmitWhileChecksPending(
      env.app, env.ctx, env.channel, Millis(0),
      [&](Millis left) -> Result<PendingCheck> {
        ++attempts;
        EXPECT_EQ(left, Millis(0));
        return PendingCheck{"build", id};
      },
      env.deps, {}, env.user);
  EXPECT_TRUE(st);
  EXPECT_EQ(attempts, 1);
}

TEST(WaitForChangesetSubmitted, FollowsPublicationUntilTheLanding) {
  Env env;
  // Together these settings keep the submitted changeset in "pending_publish" until the test sends
  // the "publish" control.
  env.Control(
      "submit-policy",
      {{"slice", "acct/s"}, {"pending_publish", true}, {"hold_publish", true}});
  std::string id = env.NewChangeset({env.Upsert("/acct/a.txt", "A\n")});
  v1::SubmitChangesetRequest req;
  req.set_changeset_id(id);
  ASSERT_TRUE(v1::NewChangesetServiceClient(env.channel)
                  ->SubmitChangeset(env.ctx, req));
  std::vector<Millis> pauses;
  env.deps.ChangesetWait = WaitConfig{};
  env.deps.ChangesetWait->Sleep = [&](const Context&, Millis d) {
    pauses.push_back(d);
    // Published during the second pause, so the first two reads find it waiting and the third
    // finds it landed.
    if (pauses.size() == 2) env.Control("publish", {{"changeset", id}});
    return Ok();
  };
  // The empty label makes the status lines fall back to the short changeset id.
  auto done =
      WaitForChangesetSubmitted(env.app, env.ctx, env.channel, id, "", env.deps,
                                env.user, nullptr, Millis(60000), true, true);
  ASSERT_TRUE(done) << done.error().Text();
  EXPECT_EQ(pauses, (std::vector<Millis>{Millis(50), Millis(100)}));
  EXPECT_EQ(done->changeset.status(), "submitted");
  EXPECT_FALSE(done->changeset.commit_id().empty());
  EXPECT_EQ(done->main_head, env.Head());
  std::string shown = model::ShortChangesetID(id);
  // Three reads give two lines, since a repeated status is not printed again.
  EXPECT_EQ(env.app.err.str(), "changeset " + shown +
                                   " status: pending_publish\nchangeset " +
                                   shown + " status: submitted\n");
}

TEST(WaitForChangesetSubmitted, RestartsTheRampOnAStatusChangeAndTimesOut) {
  Env env;
  env.Control(
      "submit-policy",
      {{"slice", "acct/s"}, {"pending_publish", true}, {"hold_publish", true}});
  std::string id = env.NewChangeset({env.Upsert("/acct/a.txt", "A\n")});
  v1::SubmitChangesetRequest req;
  req.set_changeset_id(id);
  ASSERT_TRUE(v1::NewChangesetServiceClient(env.channel)
                  ->SubmitChangeset(env.ctx, req));
  std::vector<Millis> pauses;
  env.deps.ChangesetWait = WaitConfig{};
  // Pauses 1 and 2 fall in "pending_publish". The changeset then comes back with the other waiting
  // status, so pauses 3 and 4 start the ramp over at 50 ms.
  env.deps.ChangesetWait->Sleep = [&](const Context&, Millis d) -> Status {
    pauses.push_back(d);
    if (pauses.size() == 2) {
      // Main moves under the same file: the publication is sent back.
      env.CommitOther("/acct/a.txt", "theirs\n");
      env.Control("publish", {{"changeset", id}});
    }
    // Simulates the deadline without waiting for it: the caller's context is still alive, so a
    // failed sleep is reported as publish_timeout.
    if (pauses.size() == 4) return Fail(kErrDeadlineExceeded, "deadline");
    return Ok();
  };
  auto done =
      WaitForChangesetSubmitted(env.app, env.ctx, env.channel, id, "", env.deps,
                                env.user, nullptr, Millis(60000), false, false);
  ASSERT_FALSE(done);
  EXPECT_TRUE(clibase::IsUserErrorCode(done.error(), "publish_timeout"));
  EXPECT_EQ(pauses, (std::vector<Millis>{Millis(50), Millis(100), Millis(50),
                                         Millis(100)}));
  EXPECT_EQ(env.app.err.str(), "");

  // A cancelled call is the cancellation, not a time-out.
  auto [cancelled, cancel] = Context::WithCancel(env.ctx);
  // Cancels the caller's context from inside the sleep. The context passed in derives from it and
  // ends too, and the loop must then return the cancellation.
  env.deps.ChangesetWait->Sleep = [&](const Context& c, Millis) -> Status {
    cancel();
    return c.Err();
  };
  auto stopped = WaitForChangesetSubmitted(env.app, cancelled, env.channel, id,
                                           "", env.deps, env.user, nullptr,
                                           Millis(60000), false, false);
  ASSERT_FALSE(stopped);
  EXPECT_TRUE(stopped.error().Is(kErrCanceled)) << stopped.error().Text();
}

TEST(WaitForChangesetSubmitted, SubmittedWithoutACommitHasFailed) {
  Env env;
  std::string id = env.NewChangeset({env.Upsert("/acct/a.txt", "A\n")});
  // Edits the server's answer on its way out, giving the otherwise unlikely pair of a "submitted"
  // status and no commit.
  env.server->controls().SetAnswerEdit(
      "ChangesetService/GetChangeset", [](google::protobuf::Message& m) {
        auto& cs = static_cast<v1::Changeset&>(m);
        cs.set_status("submitted");
        cs.clear_commit_id();
      });
  // The first answer already ends the wait, so the default sleep is not reached.
  auto done =
      WaitForChangesetSubmitted(env.app, env.ctx, env.channel, id, "", env.deps,
                                env.user, nullptr, Millis(60000), false, false);
  ASSERT_FALSE(done);
  auto err = clibase::AsError(done.error());
  ASSERT_TRUE(err);
  EXPECT_EQ(err->code, "publish_failed");
  // The message repeats the status as received, which is why it reads "submitted" in spite of the
  // failure.
  EXPECT_EQ(err->message, "changeset publish failed with status submitted");
}

}  // namespace
}  // namespace vn::cmd::changeset
