// `vn auto watch` end to end: a changeset's checks and runs followed through
// the server's push events until they finish, on a pipe and in a real
// terminal (tmux); one run; the inbox; reconnects after a dropped stream;
// and the changeset wake-up that submit's wait sleeps on.
#include <chrono>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/unix_socket.h"
#include "testing/e2e/auto_fixture.h"

namespace vn::e2e {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;

// Puts checks and runs on the server, starts the watch in the background, waits for its event
// stream to open, and only then changes their state, so that the change arrives as a push event.
// Waiting on the future returns when vn exits, so a test must first bring about the end of the
// watch or give it a time limit. Streams are counted over the whole test: a second watch waits for
// 2, a third for 3. The grace period, relay and terminal tests run vn in other ways.
class AutoWatchTest : public AutoCliTest {
 protected:
  // Runs vn in the background; the future gives its result.
  std::future<RunResult> Start(std::vector<std::string> args) {
    // The async policy starts vn at once; a deferred call would not run before get(), and
    // WaitForStreams would wait in vain. args is copied because the parameter is gone by the time
    // the thread uses it. The future's destructor also waits, so a test that returns early does
    // not destroy box_ under a running command.
    return std::async(std::launch::async,
                      [this, args] { return box_.Vn(args); });
  }
  // Waits until n WatchEvents streams have been opened.
  void WaitForStreams(size_t n = 1) {
    // 600 rounds of 50 ms give a slow start about 30 seconds.
    for (int i = 0; i < 600; i++) {
      if (server_->CallCount("NotificationService/WatchEvents") >= n) {
        // The stream reads its position right after the call is recorded.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // This does not stop the test, which goes on to its control calls and get().
    ADD_FAILURE() << "no WatchEvents stream was opened";
  }
};

TEST_F(AutoWatchTest,
       ChangesetWatchEndsWhenEverythingFinishedAndReportsFailures) {
  std::string lint = NewCheck({{"check", "ci/lint"}, {"status", "running"}});
  std::string deploy = NewRun({{"changeset", cs_},
                               {"automation_id", "web/deploy"},
                               {"status", "running"},
                               {"logs", {{{"chunk", "step 1\nstep 2\n"}}}}});
  auto watch = Start({"auto", "watch", cs_});
  WaitForStreams();
  // An update with the same status must print nothing; the pattern below covers the whole output,
  // so a repeated line would fail it.
  Control("check-update", {{"run", lint}, {"status", "running"}});  // no change
  Control("check-update",
          {{"run", lint}, {"status", "passed"}, {"duration_ms", 1500}});
  Control("automation-update",
          {{"run", deploy}, {"status", "failed"}, {"error", "exit 3"}});
  RunResult r = watch.get();
  EXPECT_TRUE(ExitedWith(r, 1)) << Describe(r);
  // The elapsed times vary, so the pattern accepts any number of ms or s, while the check's 1.5s
  // is the 1500 ms sent above. A running automation's time ends in dots, a finished one's does
  // not.
  EXPECT_THAT(r.out,
              ::testing::MatchesRegex(
                  "check ci/lint: running \\(" + lint +
                  "\\)\n"
                  "automation web/deploy: running \\(" +
                  deploy +
                  "; changeset.updated; [0-9]+m?s\\.\\.\\.\\)\n"
                  "check ci/lint: passed \\(" +
                  lint +
                  "; 1.5s\\)\n"
                  "automation web/deploy: failed \\(" +
                  deploy + "; changeset.updated; [0-9]+m?s; exit 3\\)\n"))
      << Describe(r);
  EXPECT_THAT(r.err, HasSubstr("--- web/deploy (" + deploy +
                               ") log tail ---\nstep 1\nstep 2\n"));
  // The message shows ten characters of the changeset's id, from the fourth on. It names
  // web/deploy alone, as the lint check passed.
  EXPECT_THAT(r.err, HasSubstr("watched run(s) failed on " + cs_.substr(3, 10) +
                               ": web/deploy (failed)"));
}

TEST_F(AutoWatchTest, JSONSummaryFailFastAndEventFilter) {
  std::string build = NewCheck({{"check", "ci/build"}, {"status", "running"}});
  std::string lint = NewCheck({{"check", "ci/lint"}, {"status", "running"}});
  // ci/build is never finished, so without --fail-fast the watch would go on after lint's failure
  // and get() would not return.
  auto watch = Start({"auto", "watch", cs_, "--fail-fast", "--json"});
  WaitForStreams();
  Control("check-update", {{"run", lint},
                           {"status", "failed"},
                           {"summary", "exit 1"},
                           {"log", "x"}});
  RunResult r = watch.get();
  EXPECT_TRUE(ExitedWith(r, 1)) << Describe(r);
  // The command exited with 1 but still printed its summary, so OutputJSON is handed that text in
  // a result with exit status 0.
  json sum = OutputJSON(RunResult{0, r.out, "", false});
  EXPECT_EQ(sum["status"], "failed") << r.out;
  ASSERT_EQ(sum["checks"].size(), 2u);
  EXPECT_EQ(sum["checks"][0]["name"], "ci/build");
  EXPECT_EQ(sum["checks"][0]["status"], "running");
  EXPECT_EQ(ErrorJSON(r)["code"], "watch_failed");

  // With --event push, checks play no part: a push run that succeeds ends it.
  std::string push = NewRun({{"changeset", cs_},
                             {"automation_id", "web/deploy"},
                             {"event_kind", "Push"},
                             {"status", "running"}});
  // This failed run, like the failed lint check from above, would turn the result to failed if the
  // event filter let it through. The push run is stored as "Push", so the filter ignores case.
  NewRun({{"changeset", cs_},
          {"automation_id", "lint"},
          {"event_kind", "changeset.created"},
          {"status", "failed"}});
  auto filtered = Start({"auto", "watch", cs_, "--event", "push", "--json"});
  WaitForStreams(2);
  Control("automation-update", {{"run", push}, {"status", "succeeded"}});
  RunResult f = filtered.get();
  ASSERT_TRUE(Succeeded(f)) << Describe(f);
  json fs = OutputJSON(f);
  EXPECT_EQ(fs["status"], "passed");
  EXPECT_FALSE(fs.contains("checks"));
  ASSERT_EQ(fs["automations"].size(), 1u);
  EXPECT_EQ(fs["automations"][0]["id"], push);
}

TEST_F(AutoWatchTest, SingleRunsAndTheInbox) {
  std::string chk = NewCheck({{"check", "ci/test"}, {"status", "queued"}});
  auto one = Start({"auto", "watch", "--run", chk});
  WaitForStreams();
  // The capital letter is deliberate: the status must still count as finished, and it is printed
  // as the server spelled it.
  Control("check-update", {{"run", chk}, {"status", "Passed"}});
  RunResult r = one.get();
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  EXPECT_EQ(r.out, "check ci/test: queued (" + chk +
                       ")\ncheck ci/test: Passed (" + chk + ")\n");

  // Made first, because its id goes into the older run's error text, which is where vn finds the
  // run to follow.
  std::string newer = NewRun({{"changeset", cs_},
                              {"automation_id", "web/deploy"},
                              {"status", "running"}});
  std::string old =
      NewRun({{"changeset", cs_},
              {"automation_id", "web/deploy"},
              {"status", "canceled"},
              {"error", "superseded by newer queued run " + newer}});
  // The older run is already canceled, so a watch that stayed with it would have nothing left to
  // wait for.
  auto run = Start({"auto", "watch", "--run", old});
  WaitForStreams(2);
  // timed_out is a failure too, so the command exits with 1.
  Control("automation-update", {{"run", newer}, {"status", "timed_out"}});
  RunResult a = run.get();
  EXPECT_TRUE(ExitedWith(a, 1)) << Describe(a);
  EXPECT_THAT(a.err, HasSubstr("note: run " + old + " was collapsed into " +
                               newer + " (watching " + newer + ")\n"));
  EXPECT_THAT(a.err,
              HasSubstr("automation web/deploy timed_out (" + newer + ")"));

  auto inbox = Start({"auto", "watch", "--inbox", "--once", "--json"});
  WaitForStreams(3);
  // Sent first, so that if it reached alice, --once would end on it and the title below would not
  // match.
  Control("notify", {{"user", "bobby"}, {"title", "not for alice"}});
  Control("notify", {{"user", "alice"},
                     {"kind", "changeset.approved"},
                     {"title", "Approved"},
                     {"actor", "bobby"},
                     {"body", "<ok>"}});
  RunResult in = inbox.get();
  ASSERT_TRUE(Succeeded(in)) << Describe(in);
  json n = OutputJSON(in);
  EXPECT_EQ(n["title"], "Approved");
  EXPECT_EQ(n["actor"], "bobby");
  EXPECT_FALSE(n.contains("href"));

  // Without --once, one compact line per notification until the limit.
  auto lines = Start({"auto", "watch", "--inbox", "--json", "--timeout", "3s"});
  WaitForStreams(4);
  Control("notify", {{"user", "alice"}, {"title", "one"}, {"body", "a&b"}});
  RunResult l = lines.get();
  // Without --once the time limit is what ends the watch, so exit status 1 is expected even though
  // a notification was printed.
  EXPECT_TRUE(ExitedWith(l, 1)) << Describe(l);
  EXPECT_THAT(l.out, HasSubstr("\"title\":\"one\",\"body\":\"a\\u0026b\""));
  EXPECT_EQ(ErrorJSON(l)["message"],
            "timed out after 3s waiting for inbox notification");
}

TEST_F(AutoWatchTest, ADroppedStreamIsReopenedWithTheCurrentState) {
  std::string lint = NewCheck({{"check", "ci/lint"}, {"status", "running"}});
  auto watch = Start({"auto", "watch", cs_});
  WaitForStreams();
  Control("drop-streams", json::object());
  // Changed while no stream is open: the reopened stream's snapshot has it.
  Control("check-update", {{"run", lint}, {"status", "passed"}});
  RunResult r = watch.get();
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  EXPECT_THAT(r.out, HasSubstr("check ci/lint: passed"));
  // A lower bound, since a failed attempt to reconnect may add further calls.
  EXPECT_GE(server_->CallCount("NotificationService/WatchEvents"), 2u);
  json second = nullptr;
  auto calls = server_->Control("calls", {{"method", "WatchEvents"}});
  ASSERT_TRUE(calls);
  // The last call is the reopened stream. Its first request asks for a snapshot, without which a
  // change made between two streams would go unseen.
  EXPECT_EQ((*calls)["calls"].back()["requests"][0]["include_snapshot"], true);
}

TEST_F(AutoWatchTest, AChangesetWithoutRunsEndsAfterTheGracePeriod) {
  auto start = std::chrono::steady_clock::now();
  RunResult r = box_.Vn({"auto", "watch", cs_, "--json"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  // A watch that gave up at once would report no_runs as well, so the time is what proves the
  // wait. The steady clock is not moved by changes to the system time.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(14));
  json j = OutputJSON(r);
  EXPECT_EQ(j["status"], "no_runs");
  EXPECT_FALSE(j.contains("checks"));
}

// A local runner's events relay is used before the server: a small relay of
// the test's own reads the watcher's filter line and answers with event
// lines; --direct goes to the server instead.
TEST_F(AutoWatchTest, EventsComeFromALocalRunnersRelayFirst) {
  std::string chk = NewCheck({{"check", "ci/test"}, {"status", "queued"}});
  const std::string path = (box_.root() / "relay.sock").string();
  auto listener = platform::UnixListener::Bind(path);
  ASSERT_TRUE(listener) << listener.error().Text();
  // Listening starts before vn does, so its connection cannot come too early.
  ASSERT_TRUE(listener->Listen());
  std::string filter;
  std::thread relay([&] {
    auto c = listener->Accept();
    if (!c) return;
    char ch;
    while (true) {
      // Reads one byte at a time up to the newline that ends the filter; the end of input or an
      // error stops it as well.
      auto n = c->Read(&ch, 1);
      if (!n || *n == 0 || ch == '\n') break;
      filter.push_back(ch);
    }
    (void)c->WriteAll(
        "{\"kind\":\"heartbeat\"}\n{\"kind\":\"check.updated\","
        "\"checkRun\":{\"id\":\"" +
        chk + "\",\"checkName\":\"ci/test\",\"status\":\"passed\"}}\n");
    char buf[64];
    // Holds the connection open until the watcher hangs up, so the watch ends because of the
    // check's status and not because the relay closed.
    while (true) {
      auto n = c->Read(buf, sizeof buf);
      if (!n || *n == 0) break;
    }
  });
  RunResult r = box_.Vn({"auto", "watch", "--run", chk},
                        {.env = {{"VORNWELL_RUNNER_EVENTS_SOCK", path}}});
  // Shut down before the join: had vn never connected, the thread would still be in Accept. filter
  // is read only after the join, when the thread no longer writes to it.
  listener->Shutdown();
  relay.join();
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  // The heartbeat prints nothing, and there is no queued line: the first state shown is the one
  // the relay sent.
  EXPECT_EQ(r.out, "check ci/test: passed (" + chk + ")\n");
  json f = json::parse(filter, nullptr, false);
  // vn was given only a run id, so it must have looked up the run's changeset to name cs_ here.
  EXPECT_EQ(f["changeset_ids"], json::array({cs_})) << filter;
  EXPECT_EQ(f["include_snapshot"], true);
  EXPECT_FALSE(f.contains("token")) << "the relay needs no credential";
  EXPECT_EQ(server_->CallCount("NotificationService/WatchEvents"), 0u);

  // --direct skips the relay (its socket is gone anyway) for the server.
  auto direct = Start({"auto", "watch", "--run", chk, "--direct", "--json"});
  // The relay watch opened no stream on the server, so this is the first one. The check is still
  // queued there, as the relay's passed went to the watcher alone.
  WaitForStreams();
  Control("check-update", {{"run", chk}, {"status", "passed"}});
  RunResult d = direct.get();
  ASSERT_TRUE(Succeeded(d)) << Describe(d);
  EXPECT_EQ(OutputJSON(d)["status"], "passed");
}

// In a real terminal: the lines appear as the runs change, and the exit
// status is the watch's.
TEST_F(AutoWatchTest, WatchInATerminal) {
  std::string lint = NewCheck({{"check", "ci/lint"}, {"status", "running"}});
  const std::string socket = (box_.root() / "tmux.sock").string();
  const std::string status = (box_.root() / "watch.status").string();
  auto tmux = [&](std::vector<std::string> args) {
    // A socket of its own and an empty configuration keep the user's tmux server and settings out
    // of the test. These are options of tmux itself, so they go before the subcommand.
    args.insert(args.begin(), {"-S", socket, "-f", "/dev/null"});
    return box_.Run("tmux", args);
  };
  // The shell saves vn's exit status in a file, since tmux does not return it, and the sleep keeps
  // the pane alive so that the last lines can still be captured.
  RunResult started = tmux({"new-session", "-d", "-x", "120", "-y", "20",
                            VnBinary().string() + " auto watch " + cs_ +
                                "; echo $? > " + status + "; sleep 30"});
  ASSERT_TRUE(Succeeded(started)) << Describe(started);
  auto screen = [&] { return tmux({"capture-pane", "-p"}).out; };
  auto wait_for = [&](const std::string& text) {
    for (int i = 0; i < 600; i++) {
      if (screen().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  };
  // The running line must be seen before the check is changed, or the watch might start with the
  // failed state and never print it.
  EXPECT_TRUE(wait_for("check ci/lint: running (" + lint + ")")) << screen();
  Control("check-update",
          {{"run", lint}, {"status", "failed"}, {"summary", "exit 2"}});
  EXPECT_TRUE(wait_for("check ci/lint: failed (" + lint + "; exit 2)"))
      << screen();
  EXPECT_TRUE(wait_for("watched run(s) failed on")) << screen();
  // The failure message can be on the screen before vn has exited, so the status file gets up to
  // 10 seconds to appear.
  for (int i = 0; i < 200 && !std::filesystem::exists(status); i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(box_.ReadFile(status), "1\n");
  // Ends the pane's remaining sleep too, and reaches only the server on this test's socket.
  tmux({"kill-server"});
}

}  // namespace
}  // namespace vn::e2e
