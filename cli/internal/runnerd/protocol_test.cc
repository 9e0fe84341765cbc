/*
 * Pins down the runner's settings, send queue, log splitting, address rules and event relay by
 * small tables of inputs and exact results. Settings are read through lookups built by Env from a
 * map, so each case states the variables it depends on. The queue test runs the real sender task
 * against a fake stream, while the event test drives a hub with two subscribers and then reads
 * what each one was given.
 */
#include "cli/internal/runnerd/protocol.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>

#include "cli/internal/runnerd/checks.h"
#include "cli/internal/runnerd/daemon.h"
#include "cli/internal/runnerd/doorbell.h"
#include "cli/internal/runnerd/events.h"

namespace vn::runnerd {
namespace {

using namespace std::chrono_literals;

// A name missing from the map reads as empty text, like an unset variable. The map is captured by
// value, so the lookup may outlive the call's argument.
std::function<std::string(std::string_view)> Env(
    std::map<std::string, std::string, std::less<>> vars) {
  return [vars](std::string_view k) {
    auto it = vars.find(k);
    return it == vars.end() ? std::string() : it->second;
  };
}

TEST(RunnerProtocol, CheckSlotsFollowTheFlagThenTheVariable) {
  EXPECT_EQ(CheckSlotsFor(3, Env({{"VORNWELL_CHECK_CONCURRENCY", "9"}}))->capacity(), 3);
  EXPECT_EQ(CheckSlotsFor(-1, Env({{"VORNWELL_CHECK_CONCURRENCY", "9"}})), nullptr);
  // In this table 0 stands for a null result, that is, no limit.
  for (auto [value, want] : std::vector<std::pair<std::string, int>>{
           {" Unlimited ", 0}, {"0", 0}, {"3", 3}, {"+4", 4}}) {
    auto s = CheckSlotsFor(0, Env({{"VORNWELL_CHECK_CONCURRENCY", value}}));
    EXPECT_EQ(s ? s->capacity() : 0, want) << value;
  }
  for (std::string value : {"-2", "abc", ""}) {
    auto s = CheckSlotsFor(0, Env({{"VORNWELL_CHECK_CONCURRENCY", value}}));
    ASSERT_NE(s, nullptr) << value;
    EXPECT_EQ(s->capacity(), DefaultCheckConcurrency()) << value;
  }
  constexpr int64_t kGiB = int64_t{1} << 30;
  // Half of 16 processors is 8, but (32 - 4) / 4 = 7 checks fit in memory.
  EXPECT_EQ(DefaultCheckConcurrencyFor(16, 32 * kGiB), 7);
  // Memory gives (6 - 4) / 4 = 0, which is raised to 1.
  EXPECT_EQ(DefaultCheckConcurrencyFor(4, 6 * kGiB), 1);
  // Shares of 32 and 63 both exceed the cap of 8.
  EXPECT_EQ(DefaultCheckConcurrencyFor(64, 256 * kGiB), 8);
  // Memory 0 is unknown and does not count, which leaves 6 / 2 = 3.
  EXPECT_EQ(DefaultCheckConcurrencyFor(6, 0), 3);
  EXPECT_EQ(DefaultCheckConcurrencyFor(1, 2 * kGiB), 1);
}

TEST(RunnerProtocol, RegistrationAndSmallSettings) {
  // No metadata function is given, so the message fills its metadata from the plain arguments.
  pb::DaemonMessage m = RegisterDaemonMessageWithLabels(
      "  box ", "automation", "  ", "abcd", 0, true, {"ci"}, {"podman"}, nullptr);
  EXPECT_EQ(m.register_().name(), "box");
  EXPECT_EQ(m.register_().version(), "dev");
  EXPECT_EQ(m.register_().check_concurrency(), 0);
  EXPECT_EQ(m.register_().container_runtimes(0), "podman");
  EXPECT_EQ(m.register_().metadata().labels(0), "ci");
  EXPECT_FALSE(ResolvedRunnerName("   ").empty());

  std::string id = NewInstanceID();
  EXPECT_EQ(id.size(), 16u);
  EXPECT_NE(id, NewInstanceID());

  auto poll = [](std::string v) {
    return StandbyPollOverride(Env({{"VORNWELL_RUNNER_POLL_INTERVAL", v}}));
  };
  EXPECT_FALSE(poll("5ms"));
  EXPECT_EQ(poll("10ms"), std::chrono::nanoseconds(10ms));
  EXPECT_EQ(poll(" 2m "), std::chrono::nanoseconds(2min));
  EXPECT_FALSE(poll("soon"));

  TimePoint t0 = std::chrono::system_clock::now();
  // One case per condition: last never set, no age limit, a clock that went back, and an age
  // exactly at the limit. Only one nanosecond more makes the stream stale.
  EXPECT_FALSE(InboundStale(TimePoint{}, t0, 50s));
  EXPECT_FALSE(InboundStale(t0, t0 + 1h, 0s));
  EXPECT_FALSE(InboundStale(t0, t0 - 1s, 50s));
  EXPECT_FALSE(InboundStale(t0, t0 + 50s, 50s));
  EXPECT_TRUE(InboundStale(t0, t0 + 50s + 1ns, 50s));

  std::vector<std::string> env = {"PATH=/bin", "vornwell_token=x", "NOEQUALS",
                                  "VN_TOKEN=t", "DATABASE_URL=pg://"};
  // The lower-case token name, the entry without "=" and DATABASE_URL are dropped in both calls;
  // the variable lets through VN_TOKEN alone, and its blanks and case do not matter.
  EXPECT_EQ(SanitizedRuntimeEnv(env, Env({})), std::vector<std::string>{"PATH=/bin"});
  EXPECT_EQ(SanitizedRuntimeEnv(env, Env({{"VN_AGENT_ALLOW_VN_TOKEN", " TRUE "}})),
            (std::vector<std::string>{"PATH=/bin", "VN_TOKEN=t"}));

  EXPECT_EQ(*DetachAfterFor(false, 0ns, Env({})), std::chrono::nanoseconds(2min));
  EXPECT_EQ(*DetachAfterFor(false, 0ns, Env({{"VORNWELL_RUNNER_DETACH_AFTER", "0"}})),
            0ns);
  // With the first argument true the variable's 9m is ignored and the result is zero.
  EXPECT_EQ(*DetachAfterFor(true, 0ns, Env({{"VORNWELL_RUNNER_DETACH_AFTER", "9m"}})),
            0ns);
  for (std::string bad : {"-1s", "later"}) {
    auto r = DetachAfterFor(false, 0ns, Env({{"VORNWELL_RUNNER_DETACH_AFTER", bad}}));
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().Text(), "VORNWELL_RUNNER_DETACH_AFTER is not a duration: " + bad);
  }
  // A negative duration argument is an error even where the result would otherwise be zero.
  EXPECT_FALSE(DetachAfterFor(true, -1s, Env({})));
}

// A sender that fails on demand.
class FakeSender : public DaemonMessageSender {
 public:
  Status Send(const pb::DaemonMessage&) override {
    if (fail.load()) return Fail("broken pipe");
    ++sent;
    return Ok();
  }
  Status CloseSend() override { return Ok(); }
  // Atomic because the test thread sets or reads these while the queue's task runs Send.
  std::atomic<bool> fail{false};
  std::atomic<int> sent{0};
};

TEST(RunnerProtocol, AStoppedQueueFailsEverySendWithItsReason) {
  auto sender = std::make_shared<FakeSender>();
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  std::atomic<bool> canceled{false};
  // This cancel function only raises a flag and leaves ctx running, so the failed write is what
  // stops the queue.
  auto q = SendQueue::NewWithCancel(
      ctx, [&] { canceled = true; }, sender, 4);
  pb::DaemonMessage hb;
  hb.mutable_heartbeat();
  ASSERT_TRUE(q->Send(Context::Background(), hb));
  // The first message may still be waiting when this is set. Whichever write meets the flag stops
  // the queue, so the result of the second Send is left open.
  sender->fail = true;
  (void)q->Send(Context::Background(), hb);
  // Needed before the flag is read: the task records the error first and calls the cancel function
  // after that.
  q->WaitDone();
  EXPECT_TRUE(canceled);
  auto again = q->Send(Context::Background(), hb);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Text(), "broken pipe");
  cancel();
}

TEST(RunnerChecks, SummariesChunksAddressesAndIDs) {
  EXPECT_EQ(OneLineSummary("  a\nb  "), "a b");
  std::string long_text;
  for (int i = 0; i < 250; ++i) long_text += "\u00e9";
  std::string cut = OneLineSummary(long_text);
  // The limit counts characters, not bytes: 197 two-byte characters and three dots make 200
  // characters in 397 bytes.
  EXPECT_EQ(cut.size(), 197 * 2 + 3);
  EXPECT_TRUE(cut.ends_with("..."));

  std::string ascii(600000, 'a');
  auto chunks = SplitCheckRunLogChunks(ascii, 262144);
  ASSERT_EQ(chunks.size(), 3u);
  // What two full chunks leave: 600000 - 2 * 262144 = 75712.
  EXPECT_EQ(chunks[2].size(), 75712u);
  std::string early(300000, 'a');
  // A newline this early does not shorten the first chunk; the one at 200000 does, and it stays in
  // that chunk, hence 200001 bytes.
  early[100000] = '\n';
  EXPECT_EQ(SplitCheckRunLogChunks(early, 262144)[0].size(), 262144u);
  early[200000] = '\n';
  EXPECT_EQ(SplitCheckRunLogChunks(early, 262144)[0].size(), 200001u);
  std::string wide;
  while (wide.size() < 10) wide += "\u20ac";  // three bytes each
  // Four characters make 12 bytes. A limit of 4 has room for one whole character and a byte of the
  // next, so each chunk must stay a multiple of 3.
  auto w = SplitCheckRunLogChunks(wide, 4);
  for (const auto& c : w) EXPECT_EQ(c.size() % 3, 0u) << "no character split";

  for (auto [addr, loop] : std::vector<std::pair<std::string, bool>>{
           {"http://127.0.0.1:9/x", true},
           {"unix:///run/x.sock", true},
           {"localhost", true},
           {"[::1]:443", true},
           {"unix:/x", false},
           {"build.example.com:443", false},
           {"", false}}) {
    EXPECT_EQ(IsLoopbackDialAddr(addr), loop) << addr;
  }
  // The first address wins when it is given, and it need not be loopback. The second is the
  // fallback: the loopback one is accepted, the remote one refused.
  EXPECT_EQ(*ResolveRunChecksServerAddr(" cfg:1 ", "127.0.0.1:2"), "cfg:1");
  EXPECT_EQ(*ResolveRunChecksServerAddr("", " grpc://127.0.0.1:2/p "),
            "grpc://127.0.0.1:2/p");
  EXPECT_EQ(ResolveRunChecksServerAddr("", "evil.example:443").error().Text(),
            "refusing untrusted check server address \"evil.example:443\"");
  EXPECT_EQ(ResolveRunChecksServerAddr("", "").error().Text(),
            "check server address is not configured");

  pb::RunChecks m;
  m.add_checks()->set_run_id(" r1 ");
  m.add_checks();
  m.add_checks()->set_run_id("r2");
  // Ids come back trimmed, and the check without one is left out.
  EXPECT_EQ(RunCheckIDs(&m), (std::vector<std::string>{"r1", "r2"}));
}

TEST(RunnerDoorbell, AddressesAndSwitches) {
  auto env = Env({});
  EXPECT_EQ(*NormalizeDoorbellURL("https://bell.example.com/d", false, false, env),
            "wss://bell.example.com/d");
  EXPECT_EQ(*NormalizeDoorbellURL("http://127.0.0.1:8/d?x=1", false, false, env),
            "ws://127.0.0.1:8/d?x=1");
  // With the second argument true, plain ws is refused even for a loopback host.
  EXPECT_EQ(NormalizeDoorbellURL("http://127.0.0.1:8/d", true, false, env).error().Text(),
            "doorbell URL must use wss:// for non-loopback TLS target");
  // The token never travels in clear to another machine, insecure or not.
  for (bool insecure : {false, true}) {
    EXPECT_FALSE(NormalizeDoorbellURL("http://bell.example.com/d", false, insecure,
                                      Env({{"VN_INSECURE", "1"}})));
  }
  EXPECT_EQ(NormalizeDoorbellURL("ftp://x/", false, false, env).error().Text(),
            "unsupported doorbell scheme \"ftp\"");
  EXPECT_EQ(NormalizeDoorbellURL("ws:///x", false, false, env).error().Text(),
            "doorbell URL missing host");
  EXPECT_EQ(OriginForDoorbell("wss://h:1/p?q"), "https://h:1");
  EXPECT_EQ(OriginForDoorbell("ws://h/p"), "http://h");
  // Text that yields no host falls back to a fixed origin.
  EXPECT_EQ(OriginForDoorbell("nonsense"), "https://localhost");
  EXPECT_TRUE(DoorbellDisabled(Env({{"VORNWELL_RUNNER_DOORBELL", " OFF "}})));
  // "0" does not switch the doorbell off, though "OFF" does in any surrounding blanks.
  EXPECT_FALSE(DoorbellDisabled(Env({{"VORNWELL_RUNNER_DOORBELL", "0"}})));
  EXPECT_TRUE(InsecureTransportRequested(false, Env({{"VORNWELL_INSECURE", "yes"}})));
}

TEST(RunnerEvents, MatchingUnionAndSocketPath) {
  EventRelayHub hub;
  auto a = hub.Add({.changeset_ids = {"b", "a"}, .include_snapshot = true});
  auto b = hub.Add({.changeset_ids = {"a"}, .automation_run_ids = {"run_p"},
                    .include_inbox = true});
  pbe::SubscribeEvents u = hub.Aggregate();
  // Both subscribers ask for "a"; the union holds it once, in sorted order.
  EXPECT_EQ(std::vector<std::string>(u.changeset_ids().begin(), u.changeset_ids().end()),
            (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(u.include_inbox());

  auto event = [](std::string kind, std::string cs = "") {
    pbe::WatchEvent e;
    e.set_kind(kind);
    e.set_changeset_id(cs);
    return e;
  };
  hub.FanOut(event("snapshot"));
  // The second snapshot must not reach the first subscriber, whose output below holds only one.
  hub.FanOut(event("snapshot"));
  hub.FanOut(event("notification.created"));
  pbe::WatchEvent child = event("automation.updated");
  // The second subscriber asked for run_p, so a child run matches through its parent's id.
  child.mutable_automation_run()->set_parent_run_id("run_p");
  hub.FanOut(child);
  hub.FanOut(event("changeset.updated", "b"));
  auto drain = [](LocalEventSubscriber& s) {
    std::vector<std::string> out;
    std::string line;
    // Next would otherwise wait for more events; the timeout ends the loop once the queued lines
    // are read.
    auto [ctx, cancel] = Context::WithTimeout(Context::Background(), 50ms);
    while (s.Next(ctx, &line)) out.push_back(line);
    return out;
  };
  auto got_a = drain(*a);
  ASSERT_EQ(got_a.size(), 2u);
  EXPECT_EQ(got_a[0], "{\"kind\":\"snapshot\"}\n");
  EXPECT_EQ(got_a[1], "{\"kind\":\"changeset.updated\",\"changesetId\":\"b\"}\n");
  auto got_b = drain(*b);
  ASSERT_EQ(got_b.size(), 2u);
  EXPECT_NE(got_b[0].find("notification.created"), std::string::npos);
  EXPECT_NE(got_b[1].find("run_p"), std::string::npos);
  hub.DisconnectAll();
  EXPECT_EQ(hub.Count(), 0u);
  EXPECT_TRUE(a->IsDone());

  auto env = Env({{"VORNWELL_RUNNER_EVENTS_SOCK", "none"}});
  // "none" in the variable turns the socket off, as "OFF" does as an argument. An explicit path
  // wins over the variable, and with neither the path lies under the home folder.
  EXPECT_EQ(ResolveEventsSocketPath("", "/h", env), "");
  EXPECT_EQ(ResolveEventsSocketPath("OFF", "/h", Env({})), "");
  EXPECT_EQ(ResolveEventsSocketPath(" /tmp/r.sock ", "/h", env), "/tmp/r.sock");
  EXPECT_EQ(ResolveEventsSocketPath("", "/h", Env({})), "/h/.vornwell/runner-events.sock");
}

}  // namespace
}  // namespace vn::runnerd
