// `vn runner start` end to end: the real vn as a runner daemon against the
// test server's runner service. Registration, host and container checks with
// their logs, results and captured files, a dropped stream resumed with no
// update lost or doubled, pings and heartbeats, run-once completion, idle
// shutdown, detach into standby with a doorbell that wakes it, and the local
// events socket.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "cli/internal/checkexec/podman_test_util.h"
#include "cli/internal/runnerops/service.h"
#include "testing/e2e/harness.h"

namespace vn::e2e {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using namespace std::chrono_literals;

// Runs the real runner as a child process, steers the fake server through control operations, and
// compares the runner's output with what the server recorded. Most tests hand RunnerUntil a list
// of steps, such as waiting for registration, queueing checks and waiting for results; when the
// last step holds, the runner is interrupted and the assertions follow. The order of the steps
// matters: checks are queued once a stream is up, and a run's final status can arrive before it is
// acknowledged. The server keeps its records after the runner ends, so daemons and runs can still
// be read then.
class RunnerDaemonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeServerProcess::Options o;
    o.seed = {
        {"users", {{{"username", "alice"}, {"token", "vnsess_alice"}}}},
        {"files",
         {{"/alice/src/a.txt", "hello from the tree\n"},
          {"/alice/src/deep/b.txt", "deeper\n"},
          {"/alice/tools/gen.sh", "mkdir -p out; echo generated > out/a.txt\n"}}},
    };
    auto s = FakeServerProcess::Start(box_, o);
    ASSERT_TRUE(s) << s.error().Text();
    server_ = std::move(*s);
    box_.UseServer(*server_);
    // The runner's disk maintenance removes the machine's orphaned containers
    // and networks; here it talks to a docker client without an engine, so
    // that it never touches the podman that other tests use at the same time.
    // The container check below chooses podman itself.
    box_.SetEnv("VORNWELL_CONTAINER_RUNTIME", "docker");
    box_.WriteFile(box_.home() / ".vornwell/config.json",
                   json({{"server_addr", server_->grpc_address()},
                         {"token", "vnsess_alice"}})
                       .dump());
  }

  // A failed control call is recorded as a test failure and gives null. Looking up a key in that
  // null gives null again, which counts as empty, so Registered and AllFinished answer false
  // instead of throwing.
  json Control(std::string_view op, const json& body = json::object()) const {
    auto r = server_->Control(op, body);
    EXPECT_TRUE(r) << op << ": " << r.error().Text();
    return r ? *r : json();
  }
  // Queues check runs for alice's tree.
  void Queue(const json& checks) const {
    Control("runner-queue", {{"account", "alice"}, {"checks", checks}});
  }
  json Daemons() const { return Control("runner-daemons")["daemons"]; }
  json Runs() const { return Control("runner-runs")["runs"]; }
  // streams is how many streams the daemon must have opened so far, not how many are open:
  // Registered(2) holds once it has come back after a drop. connected is checked as well, because
  // the count alone says nothing about the present state.
  bool Registered(int streams = 1) const {
    json d = Daemons();
    return !d.empty() && d[0]["connected"] == true && d[0]["streams"] >= streams;
  }
  bool AllFinished() const {
    json runs = Runs();
    // No runs means not finished. Otherwise a check that was queued a moment ago and is not listed
    // yet would let the test move on too early.
    if (runs.empty()) return false;
    for (const json& r : runs) {
      if (r["final"].is_null()) return false;
    }
    return true;
  }
  // A run is settled when the acknowledged number equals that of its last update. client_seq is a
  // JSON string, as protobuf's JSON form writes 64-bit integers, hence the stoll. With no runs at
  // all this returns true, so tests wait for AllFinished before it or together with it.
  bool AllAcked() const {
    for (const json& r : Runs()) {
      if (r["updates"].empty() ||
          r["acked"] != std::stoll(r["updates"].back()["client_seq"].get<std::string>()))
        return false;
    }
    return true;
  }
  static json RunNamed(const json& runs, std::string_view name) {
    for (const json& r : runs) {
      if (r["name"] == name) return r;
    }
    return nullptr;
  }
  // The client sequence numbers of a run's updates as the server holds them.
  static std::vector<int64_t> Seqs(const json& run) {
    std::vector<int64_t> out;
    for (const json& u : run["updates"])
      out.push_back(std::stoll(u["client_seq"].get<std::string>()));
    return out;
  }

  // Runs a step function every 20 ms until it says the test is through; each
  // step may act on the server once its condition holds.
  RunResult RunnerUntil(const std::vector<std::string>& args,
                        std::vector<std::function<bool()>> steps,
                        const RunOptions& opts = {}) const {
    // Index of the step being waited for, kept across the polls. One poll runs on through as many
    // steps as hold. A step that returns false is called again next time, while one that returned
    // true is not repeated, so a step that acts on the server and returns true acts once.
    size_t i = 0;
    return box_.VnInterruptedWhen(
        args,
        [&] {
          while (i < steps.size() && steps[i]()) ++i;
          return i == steps.size();
        },
        opts);
  }

  Sandbox box_;
  std::unique_ptr<FakeServerProcess> server_;
};

// Standby and the events socket are switched off here; the tests of those features spell out their
// own arguments. The name box also decides the folder, runner-runs/box, in which later tests look
// for run records.
const std::vector<std::string> kStart = {"runner", "start", "--name", "box",
                                         "--detach-after", "0",
                                         "--events-socket", "none"};

std::vector<std::string> With(std::vector<std::string> args,
                              std::vector<std::string> more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

TEST_F(RunnerDaemonTest, RegistersRunsHostChecksAndReportsTheirResults) {
  RunResult r = RunnerUntil(
      With(kStart, {"--label", "ci", "--label", "gpu", "--concurrency", "2"}),
      {[&] { return Registered(); },
       [&] {
         // Three capture paths give two results: /out/a.txt and out/a.txt name the same file in
         // the workspace, and out/gone was never made, so it comes back as deleted. In only-src
         // the last command decides the status: test ! -e tools succeeds because src alone was
         // laid out.
         Control(
             "runner-queue",
             {{"account", "alice"},
              {"checks",
               {{{"name", "cat"},
                 {"command",
                  "cat src/a.txt src/deep/b.txt; echo token=$TOKEN; "
                  "test -d \"$HOME\" && echo home-ok; sh tools/gen.sh"},
                 {"env", {{"TOKEN", "s3cret-value"}}},
                 {"secret_env", {"TOKEN"}},
                 {"capture_paths", {"out/a.txt", "/out/a.txt", "out/gone"}}},
                {{"name", "fails"}, {"command", "echo bad; exit 3"}},
                {{"name", "only-src"},
                 {"command", "ls -R . | grep -c . ; test ! -e tools"},
                 {"materialize_paths", {"src"}}}}}});
         return true;
       },
       [&] { return AllFinished() && AllAcked(); }});
  ASSERT_EQ(r.exit_code, 0) << Describe(r);
  EXPECT_THAT(r.out, MatchesRegex("runner dmn_1 online\n"));
  EXPECT_THAT(r.err, HasSubstr("runner received RunChecks: checks=3 "
                               "run_ids=[run_1 run_2 run_3]\n"));

  json reg = Daemons()[0]["registration"];
  EXPECT_EQ(reg["name"], "box");
  EXPECT_EQ(reg["runtime"], "automation");
  EXPECT_EQ(reg["check_concurrency"], 2);
  EXPECT_EQ(reg["allow_host_exec"], true);
  EXPECT_THAT(reg["instance_id"].get<std::string>(), MatchesRegex("[0-9a-f]{16}"));
  EXPECT_EQ(reg["metadata"]["labels"], json({"ci", "gpu"}));

  json runs = Runs();
  json cat = RunNamed(runs, "cat");
  EXPECT_EQ(cat["final"]["status"], "passed") << cat.dump(2);
  EXPECT_EQ(Seqs(cat), (std::vector<int64_t>{1, 2, 3}));
  EXPECT_EQ(cat["updates"][0]["status"], "running");
  const std::string log = cat["log"];
  EXPECT_THAT(log, HasSubstr("hello from the tree\ndeeper\n"));
  EXPECT_THAT(log, HasSubstr("home-ok"));
  EXPECT_THAT(log, ::testing::Not(HasSubstr("s3cret-value")));
  json files = cat["final"]["captured_files"];
  ASSERT_EQ(files.size(), 2u) << cat.dump(2);
  EXPECT_EQ(files[0]["path"], "out/a.txt");
  EXPECT_EQ(files[0]["mode"], 33188);
  EXPECT_EQ(files[1]["path"], "out/gone");
  EXPECT_EQ(files[1]["deleted"], true);

  json fails = RunNamed(runs, "fails");
  EXPECT_EQ(fails["final"]["status"], "failed");
  EXPECT_EQ(fails["final"]["exit_code"], 3);
  EXPECT_THAT(fails["log"].get<std::string>(), HasSubstr("bad"));
  EXPECT_FALSE(fails["final"].contains("captured_files"));

  json only = RunNamed(runs, "only-src");
  EXPECT_EQ(only["final"]["status"], "passed") << only.dump(2);
  for (const json& run : runs) EXPECT_EQ(run["duplicates"], 0) << run.dump(2);
}

TEST_F(RunnerDaemonTest, DroppedStreamResumesWithNothingLostOrDoubled) {
  // A log of three chunks, so that the resent updates span several messages.
  const std::string cmd =
      "i=0; while [ $i -lt 9000 ]; do echo \"line $i "
      "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\"; "
      "i=$((i+1)); done";
  // The acknowledgements are withheld before the check is queued, so the runner still holds its
  // updates when the stream is cut. The cut waits for AllFinished: by then the server has the
  // run's final update, and what the runner sends again is counted as duplicates. Releasing the
  // acknowledgements last lets the runner settle the run.
  RunResult r = RunnerUntil(
      kStart,
      {[&] { return Registered(); },
       [&] {
         Control("runner-acks", {{"withhold", true}});
         Control("runner-queue",
                 {{"account", "alice"}, {"checks", {{{"name", "big"}, {"command", cmd}}}}});
         return true;
       },
       [&] { return AllFinished(); },
       [&] {
         Control("runner-drop");
         return true;
       },
       // The new stream carries every unacknowledged update again.
       [&] { return Registered(2) && Runs()[0]["duplicates"] > 0; },
       [&] {
         Control("runner-acks", {{"withhold", false}});
         return true;
       },
       [&] { return AllAcked(); }});
  ASSERT_EQ(r.exit_code, 0) << Describe(r);
  EXPECT_THAT(r.err, HasSubstr("runner stream disconnected: "));
  EXPECT_THAT(r.err, HasSubstr("; reconnecting...\n"));
  EXPECT_EQ(r.out, "runner dmn_1 online\n") << "the second stream is not announced";
  json run = Runs()[0];
  std::vector<int64_t> seqs = Seqs(run);
  ASSERT_GE(seqs.size(), 4u);
  // The stored updates must be numbered 1, 2, 3 and so on. A lost one would leave a gap, and a
  // resent one stored twice would repeat a number.
  for (size_t i = 0; i < seqs.size(); ++i) EXPECT_EQ(seqs[i], int64_t(i + 1));
  EXPECT_EQ(run["final"]["status"], "passed");
  std::string log = run["log"];
  EXPECT_THAT(log, ::testing::StartsWith("line 0 x"));
  EXPECT_THAT(log, ::testing::EndsWith("line 8999 " + std::string(55, 'x') + "\n"));
  // A line has 62 characters besides its number, newline included; 9000 lines with 34890 digits
  // make 592890 bytes. The newline count, together with the first and last line, checks that the
  // chunks were joined without a piece lost or repeated.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 9000);
}

TEST_F(RunnerDaemonTest, PingsAreAnsweredWithHeartbeats) {
  RunResult r = RunnerUntil(kStart, {[&] { return Registered(); },
                                     [&] {
                                       Control("runner-ping");
                                       Control("runner-ping");
                                       return true;
                                     },
                                     [&] { return Daemons()[0]["heartbeats"] >= 2; }});
  EXPECT_EQ(r.exit_code, 0) << Describe(r);
}

TEST_F(RunnerDaemonTest, OnceEndsAfterItsJobIsAcknowledgedAndReportsOnlineAsJSON) {
  // With --once the runner ends by itself and Vn blocks until it does, so the check has to be
  // queued from another thread. That thread waits for registration for up to 500 polls of 20 ms,
  // about 10 seconds.
  std::thread queue([&] {
    for (int i = 0; i < 500 && !Registered(); ++i) std::this_thread::sleep_for(20ms);
    Control("runner-queue",
            {{"account", "alice"}, {"checks", {{{"name", "one"}, {"command", "echo once"}}}}});
  });
  RunResult r = box_.Vn(With(kStart, {"--once", "--json"}), {.timeout = 60s});
  // Joined before the first ASSERT, which returns from the test on failure: destroying a thread
  // that is still joinable ends the whole process.
  queue.join();
  ASSERT_EQ(r.exit_code, 0) << Describe(r);
  json online = json::parse(r.out);
  EXPECT_EQ(online, json({{"daemon_id", "dmn_1"}, {"status", "online"}}));
  EXPECT_THAT(r.err, HasSubstr("runner completed single job (--once); exiting\n"));
  EXPECT_EQ(Runs()[0]["final"]["status"], "passed");
  EXPECT_EQ(Daemons()[0]["registration"]["check_concurrency"], 1);
}

TEST_F(RunnerDaemonTest, IdleTimeoutStopsTheRunner) {
  RunResult r = box_.Vn(With(kStart, {"--idle-timeout", "1s", "--quiet"}),
                        {.timeout = 60s});
  ASSERT_EQ(r.exit_code, 0) << Describe(r);
  EXPECT_THAT(r.err, HasSubstr("no activity for 1s; disconnecting and exiting "
                               "(run 'vn runner start' to resume)\n"));
  EXPECT_THAT(r.err, ::testing::Not(HasSubstr("runner exited after idle timeout")))
      << "quiet";
  EXPECT_EQ(r.out, "") << "quiet";
  RunResult loud = box_.Vn(With(kStart, {"--idle-timeout", "1s"}), {.timeout = 60s});
  EXPECT_THAT(loud.err, HasSubstr("runner exited after idle timeout\n"));
}

TEST_F(RunnerDaemonTest, EventsOnlyRunnerReportsChecksAsErrored) {
  RunResult r = RunnerUntil(
      {"runner", "start", "--events-only", "--events-socket", "none"},
      {[&] { return Registered(); },
       [&] {
         // json::array and the named json objects fix the shape. nlohmann reads a braced list
         // whose elements are all pairs starting with a string as one object, so bare braces could
         // turn a list into something else.
         Control("runner-queue",
                 {{"account", "alice"},
                  {"checks", json::array({json{{"name", "a"}}, json{{"name", "b"}}})}});
         return true;
       },
       [&] { return AllFinished(); }});
  ASSERT_EQ(r.exit_code, 0) << Describe(r);
  EXPECT_EQ(Daemons()[0]["registration"]["runtime"], "events");
  for (const json& run : Runs()) {
    EXPECT_EQ(Seqs(run), (std::vector<int64_t>{1, 2}));
    EXPECT_EQ(run["final"]["status"], "errored");
    EXPECT_EQ(run["final"]["exit_code"], -1);
    EXPECT_EQ(run["log"],
              "runner is running in --events-only mode and does not execute CI "
              "checks");
  }
}

TEST_F(RunnerDaemonTest, DetachesIntoStandbyAndTheDoorbellWakesIt) {
  // Switched on before the runner starts, so the doorbell is there when standby looks for it.
  // Further down, the check is queued before the bell is rung, because the poll that the ring sets
  // off must find it.
  Control("runner-doorbell", {{"on", true}});
  RunResult r = RunnerUntil(
      {"runner", "start", "--name", "box", "--detach-after", "300ms",
       "--events-socket", "none"},
      {[&] { return !Daemons().empty() && Daemons()[0]["detaches"] == 1; },
       // Standby opens the doorbell and tells the server so in its next poll.
       [&] {
         return Control("runner-doorbell")["connected"] == 1 &&
                Daemons()[0]["last_poll_doorbell_open"] == true;
       },
       [&] {
         Control("runner-queue",
                 {{"account", "alice"}, {"checks", {{{"name", "woken"}, {"command", "true"}}}}});
         Control("runner-ring");
         return true;
       },
       [&] { return AllFinished() && AllAcked(); }});
  ASSERT_EQ(r.exit_code, 0) << Describe(r);
  EXPECT_THAT(r.err, HasSubstr("idle for 300ms: detached from the server; "
                               "polling for queued checks"));
  EXPECT_THAT(r.err, HasSubstr("waiting on the doorbell: it rings when a check is queued\n"));
  EXPECT_THAT(r.err, HasSubstr("the doorbell rang: polling\n"));
  EXPECT_THAT(r.err, HasSubstr("a check is queued: connecting\n"));
  EXPECT_EQ(Runs()[0]["final"]["status"], "passed");
  EXPECT_GE(Daemons()[0]["streams"], 2);
}

TEST_F(RunnerDaemonTest, AServerWithoutStandbyKeepsTheRunnerConnected) {
  Control("runner-standby", {{"supported", false}});
  // Called directly instead of through RunnerUntil, because the condition reads the runner's
  // stderr. Waiting for the message first gives the Registered() check its meaning: the runner
  // must still be connected after it has learned that it cannot detach.
  RunResult r = box_.VnInterruptedWhen(
      {"runner", "start", "--detach-after", "100ms", "--events-socket", "none"},
      [&](std::string_view err) {
        return err.find("staying connected\n") != std::string_view::npos &&
               Registered();
      });
  ASSERT_EQ(r.exit_code, 0) << Describe(r);
  EXPECT_THAT(r.err, HasSubstr("the server does not take detached runners; "
                               "staying connected\n"));
  EXPECT_EQ(Daemons()[0]["detaches"], 0);
}

TEST_F(RunnerDaemonTest, LocalWatchersGetTheirEventsThroughAPrivateSocket) {
  const std::string sock = (box_.home() / ".vornwell/runner-events.sock").string();
  std::string got;
  int fd = -1;
  RunResult r = RunnerUntil(
      {"runner", "start", "--detach-after", "0"},
      {[&] { return Registered() && std::filesystem::exists(sock); },
       [&] {
         fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un addr{};
         addr.sun_family = AF_UNIX;
         // addr starts zeroed and the copy stops one byte short of the field, so the path is
         // null-terminated whatever its length.
         std::strncpy(addr.sun_path, sock.c_str(), sizeof(addr.sun_path) - 1);
         if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
           return false;
         // The watcher states its interest as one line of JSON. The ids go in as cs_b, cs_a, and
         // the next step expects the server to see them sorted.
         std::string filter = R"({"changeset_ids":["cs_b","cs_a"]})" "\n";
         EXPECT_EQ(::write(fd, filter.data(), filter.size()),
                   static_cast<ssize_t>(filter.size()));
         return true;
       },
       // The server hears of the watcher's changesets.
       [&] {
         json subs = Daemons()[0]["subscriptions"];
         return !subs.empty() && subs.back()["changeset_ids"] == json({"cs_a", "cs_b"});
       },
       [&] {
         // The event the watcher did not ask for goes first. If it were let through, it would
         // precede the wanted one and the comparison of got below would fail; sent second, it
         // might arrive after the test had stopped reading.
         Control("runner-event", {{"kind", "changeset.updated"}, {"changeset_id", "cs_x"}});
         Control("runner-event", {{"kind", "changeset.updated"}, {"changeset_id", "cs_a"}});
         return true;
       },
       [&] {
         char buf[4096];
         // MSG_DONTWAIT keeps the step from blocking the polling loop. A partial line stays in
         // got, and the step returns false until the newline has come.
         ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
         if (n > 0) got.append(buf, static_cast<size_t>(n));
         return got.find('\n') != std::string::npos;
       }});
  if (fd >= 0) ::close(fd);
  ASSERT_EQ(r.exit_code, 0) << Describe(r);
  EXPECT_EQ(got, R"({"kind":"changeset.updated","changesetId":"cs_a"})" "\n");
  struct stat dir {};
  ASSERT_EQ(::stat((box_.home() / ".vornwell").c_str(), &dir), 0);
  // The mask covers the group and other permission bits: 0700 & 077 is 0, while 0755 & 077 would
  // leave 055.
  EXPECT_EQ(dir.st_mode & 077, 0u) << "the socket's folder is private";
  EXPECT_FALSE(std::filesystem::exists(sock)) << "removed when the runner ends";
}

TEST_F(RunnerDaemonTest, TheTokenNeverTravelsInClearToAnotherMachine) {
  box_.WriteFile(box_.home() / ".vornwell/config.json",
                 json({{"server_addr", "grpc://runner.example.invalid:9"},
                       {"token", "vnsess_alice"}})
                     .dump());
  // --insecure does not lift the refusal, and the refusal does not end the runner: it goes on
  // retrying until the idle timeout, which is why the exit code is still 0.
  RunResult r = box_.Vn(With(kStart, {"--idle-timeout", "1s", "--insecure"}),
                        {.timeout = 60s});
  ASSERT_EQ(r.exit_code, 0) << Describe(r);
  EXPECT_THAT(r.err, HasSubstr("runner stream disconnected: refusing to send the "
                               "runner's token in clear to "
                               "grpc://runner.example.invalid:9; reconnecting...\n"));
}

// The test podman's settings with a network folder of this test's own: the
// runner's disk maintenance removes the machine's unused vornwell networks,
// and must not see those other tests are setting up meanwhile. The runner's
// temporary folder is the sandbox's, where its check workspaces are found.
RunOptions PodmanRunnerOptions(const Sandbox& box) {
  using checkexec::testing::PodmanFixture;
  const std::filesystem::path conf = box.root() / "containers.conf";
  // CONTAINERS_CONF points at one file, so the fixture's settings are copied and the network table
  // is added at the end. The copied text must not define that table itself, as TOML does not allow
  // a table to be defined twice.
  box.WriteFile(conf, box.ReadFile(PodmanFixture::ConfPath()) +
                          "[network]\nnetwork_config_dir = \"" +
                          (box.root() / "cni").string() + "\"\n");
  std::filesystem::create_directories(box.root() / "cni");
  std::filesystem::create_directories(box.root() / "tmp");
  RunOptions opts;
  opts.env["CONTAINERS_CONF"] = conf.string();
  opts.env["VORNWELL_CHECK_CACHE_DIR"] = (box.root() / "check-cache").string();
  opts.env["TMPDIR"] = (box.root() / "tmp").string();
  return opts;
}

TEST_F(RunnerDaemonTest, ContainerCheckRunsThroughPodman) {
  using checkexec::testing::PodmanFixture;
  if (!PodmanFixture::Problem().empty())
    GTEST_SKIP() << PodmanFixture::Problem();
  RunOptions opts = PodmanRunnerOptions(box_);
  RunResult r = RunnerUntil(
      With(kStart, {"--container-runtime", "podman"}),
      {[&] { return Registered(); },
       [&] {
         Queue({{{"name", "in-a-box"},
                 {"image", checkexec::testing::kBusyboxImage},
                 {"command", "cat src/a.txt; echo in=$(hostname)"}}});
         return true;
       },
       [&] { return AllFinished() && AllAcked(); }},
      opts);
  ASSERT_EQ(r.exit_code, 0) << Describe(r);
  json run = Runs()[0];
  EXPECT_EQ(run["final"]["status"], "passed") << run.dump(2);
  EXPECT_THAT(run["log"].get<std::string>(), HasSubstr("hello from the tree\n"));
  EXPECT_EQ(Daemons()[0]["registration"]["container_runtimes"], json({"podman"}));
}

// A runner killed during a container check: the container does not outlive
// it, and the runner started next reports the run the killed one lost as
// errored instead of leaving it running on the server.
TEST_F(RunnerDaemonTest, AKilledRunnersRunEndsErroredAndLeavesNoContainer) {
  using checkexec::testing::PodmanFixture;
  VN_REQUIRE_PODMAN();
  RunOptions opts = PodmanRunnerOptions(box_);
  // SIGKILL cannot be handled, so the runner gets no chance to report the run or to remove its
  // container.
  opts.interrupt_signal = SIGKILL;
  const std::vector<std::string> start =
      With(kStart, {"--container-runtime", "podman"});
  std::string owner;  // the killed runner's process id
  // Lists the containers labelled with the killed runner's process id. -a includes stopped ones,
  // so an empty answer means they were removed and have not merely ended.
  auto owned = [&] {
    return PodmanFixture::Podman({"ps", "-a", "--filter",
                                  "label=vornwell.owner_pid=" + owner,
                                  "--format", "{{.Names}}"});
  };
  RunResult killed = RunnerUntil(
      start,
      {[&] { return Registered(); },
       [&] {
         Queue({{{"name", "boxed"},
                 {"image", checkexec::testing::kBusyboxImage},
                 {"command", "touch started; sleep 300"}}});
         return true;
       },
       [&] {
         // The folder name holds the process id between the prefix and the next dash: for
         // vornwell-check-p4321-x, substr leaves 4321-x and resize cuts it to 4321. The file named
         // started shows that the command is running. The container must also be listed before the
         // kill, or the later check that it is gone would prove nothing.
         for (const auto& e :
              std::filesystem::directory_iterator(box_.root() / "tmp")) {
           const std::string n = e.path().filename().string();
           if (!n.starts_with("vornwell-check-p") ||
               !std::filesystem::exists(e.path() / "started"))
             continue;
           owner = n.substr(strlen("vornwell-check-p"));
           owner.resize(owner.find('-'));
           return !owned().empty();
         }
         return false;
       }},
      opts);
  EXPECT_EQ(killed.exit_code, 128 + SIGKILL) << Describe(killed);
  ASSERT_FALSE(owner.empty());
  ASSERT_TRUE(Runs()[0]["final"].is_null())
      << "the server still has it running";
  EXPECT_TRUE(
      std::filesystem::exists(box_.home() / ".vornwell/runner-runs/box/run_1"));

  // SIGINT lets this runner end normally, so an exit code of 0 can be expected. It starts with the
  // same arguments, hence the same name, and so finds the record the killed runner left in that
  // name's folder.
  opts.interrupt_signal = SIGINT;
  RunResult next = RunnerUntil(start,
                               {[&] { return Registered(); },
                                [&] { return AllFinished() && AllAcked(); },
                                [&] { return owned().empty(); }},
                               opts);
  ASSERT_EQ(next.exit_code, 0) << Describe(next);
  EXPECT_THAT(next.err, HasSubstr("runner reports run run_1 as errored: the "
                                  "runner stopped during the run\n"));
  json run = Runs()[0];
  EXPECT_EQ(run["final"]["status"], "errored") << run.dump(2);
  EXPECT_EQ(run["final"]["summary"], "the runner stopped during the run");
  EXPECT_EQ(run["duplicates"], 0) << run.dump(2);
  // The numbering runs on across the two processes: the second runner continues after what the
  // first had sent, with no gap and no number used twice.
  EXPECT_EQ(Seqs(run), (std::vector<int64_t>{1, 2, 3}));
  EXPECT_FALSE(
      std::filesystem::exists(box_.home() / ".vornwell/runner-runs/box/run_1"));
}

// A run record a runner cannot read is named when the next runner starts,
// once: it is moved aside, and the start after names nothing.
TEST_F(RunnerDaemonTest, ADamagedRunRecordIsNamedOnceAndMovedAside) {
  const std::filesystem::path runs = box_.home() / ".vornwell/runner-runs/box";
  box_.WriteFile(runs / "run_9", "{\"pid\":1,\"bo");
  const std::filesystem::path aside = runs / "run_9.damaged";
  // Waiting for the moved file as well as for registration makes sure the record was dealt with
  // before the interrupt comes.
  RunResult first = RunnerUntil(
      kStart, {[&] { return Registered() && std::filesystem::exists(aside); }});
  ASSERT_EQ(first.exit_code, 0) << Describe(first);
  EXPECT_THAT(first.err, HasSubstr("runner cannot report a lost run: " +
                                   (runs / "run_9").string() + " is damaged"));
  EXPECT_THAT(first.err,
              HasSubstr("; the record was moved aside to " + aside.string()));
  EXPECT_FALSE(std::filesystem::exists(runs / "run_9"));
  RunResult second = RunnerUntil(kStart, {[&] { return Registered(); }});
  ASSERT_EQ(second.exit_code, 0) << Describe(second);
  EXPECT_THAT(second.err,
              ::testing::Not(HasSubstr("cannot report a lost run")));
}

// The runner's token stays out of what a check gets (its environment, its
// workspace and home, every file its container sees), and out of what it
// sends back even when a host check reads the runner's configuration file,
// which host checks can: the runner says so when it starts.
TEST_F(RunnerDaemonTest, ChecksNeverGetTheRunnersToken) {
  VN_REQUIRE_PODMAN();
  RunOptions opts = PodmanRunnerOptions(box_);
  // The token under the names the executor knows, and under one it cannot.
  opts.env["VN_TOKEN"] = "vnsess_alice";
  opts.env["VN_AGENT_ALLOW_VN_TOKEN"] = "1";
  opts.env["VORNWELL_RUNNER_TOKEN"] = "vnsess_alice";
  // The token sits inside a longer value under an unrelated name, so neither a list of known names
  // nor a comparison of whole values would catch it.
  opts.env["SOME_COPY"] = "a-vnsess_alice-b";
  const std::string config = (box_.home() / ".vornwell/config.json").string();
  RunResult r = RunnerUntil(
      With(kStart, {"--container-runtime", "podman"}),
      {[&] { return Registered(); },
       [&] {
         // The exit codes tell leaks apart: 3 for the environment, 4 for a file. A grep that finds
         // nothing fails, so && skips the exit and the script goes on. The host check then prints
         // the runner's configuration by its absolute path, since the check's own $HOME is a
         // different folder.
         Queue({{{"name", "host"},
                 {"command",
                  "env | grep -q vnsess_alice && exit 3; grep -rqs "
                  "vnsess_alice . \"$HOME\" && exit 4; cat " +
                      config + "; echo"}},
                {{"name", "boxed"},
                 {"image", checkexec::testing::kBusyboxImage},
                 {"command",
                  "env | grep -q vnsess_alice && exit 3; for d in /*; do case "
                  "$d in /proc|/sys|/dev) continue;; esac; grep -rqs "
                  "vnsess_alice \"$d\" && exit 4; done; echo clean"}}});
         return true;
       },
       [&] { return AllFinished() && AllAcked(); }},
      opts);
  ASSERT_EQ(r.exit_code, 0) << Describe(r);
  EXPECT_THAT(r.err, HasSubstr(std::string(runnerops::kHostChecksNote) + "\n"));
  json host = RunNamed(Runs(), "host");
  EXPECT_EQ(host["final"]["status"], "passed") << host.dump(2);
  const std::string log = host["log"];
  // The key must be there and the value must not. Without the first check, a cat that printed
  // nothing would pass for a token that was kept out.
  EXPECT_THAT(log, HasSubstr("\"token\""));
  EXPECT_THAT(log, ::testing::Not(HasSubstr("vnsess_alice")));
  json boxed = RunNamed(Runs(), "boxed");
  EXPECT_EQ(boxed["final"]["status"], "passed") << boxed.dump(2);
  EXPECT_EQ(boxed["log"], "clean\n");
}

}  // namespace
}  // namespace vn::e2e
