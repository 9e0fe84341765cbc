// The outboxes of check runs without a stream: what stays pending, what an
// acknowledgement removes, and which outboxes give way at the limit.
#include <gtest/gtest.h>

#include <numeric>

#include "cli/internal/runnerd/daemon.h"

namespace vn::runnerd {

// Calls the emitters directly, so the updates take the same path into the outbox as those of a
// real run. The caller owns seq and can use it afterwards as the last number sent.
class DaemonTestPeer {
 public:
  static void Running(Daemon& d, const std::string& id, int64_t& seq) {
    d.EmitRunning(id, seq);
  }
  static void Log(Daemon& d, const std::string& id, int64_t& seq,
                  std::string_view text) {
    d.EmitLog(id, seq, text);
  }
  static void Final(Daemon& d, const std::string& id, int64_t& seq) {
    d.EmitTerminal(id, seq, "passed", 0, "exit 0", {});
  }
};

namespace {

void Ack(Daemon& d, const std::string& id, int64_t seq) {
  pb::CheckRunAck a;
  a.set_run_id(id);
  a.set_acked_client_seq(seq);
  d.HandleCheckRunAck(a);
}

// Both ends are included, so Range(3, 9) has seven values; to must not be less than from.
std::vector<int64_t> Range(int64_t from, int64_t to) {
  std::vector<int64_t> v(static_cast<size_t>(to - from + 1));
  std::iota(v.begin(), v.end(), from);
  return v;
}

TEST(RunnerOutbox, KeepsStatusAndTheNewestLogsWithoutAStream) {
  Daemon d(Context::Background(), HostCallbacks{});
  int64_t seq = 0;
  DaemonTestPeer::Running(d, "r1", seq);
  for (int i = 0; i < 300; ++i) DaemonTestPeer::Log(d, "r1", seq, "x");
  std::vector<int64_t> want = {1};
  // 301 updates are sent and 256 kept. The status is 1 and the logs are 2 to 301, so the 45 oldest
  // logs, 2 to 46, are dropped.
  for (int64_t s : Range(47, 301)) want.push_back(s);
  EXPECT_EQ(d.PendingSeqs("r1"), want);
  EXPECT_FALSE(d.ChecksIdle());
}

TEST(RunnerOutbox, AcknowledgementsAreCumulativeAndFinishTheOutbox) {
  Daemon d(Context::Background(), HostCallbacks{});
  int64_t seq = 0;
  DaemonTestPeer::Running(d, "r1", seq);
  for (int i = 0; i < 8; ++i) DaemonTestPeer::Log(d, "r1", seq, "x");
  Ack(d, "r1", 2);
  EXPECT_EQ(d.PendingSeqs("r1"), Range(3, 9));
  Ack(d, "r1", 5);
  EXPECT_EQ(d.PendingSeqs("r1"), Range(6, 9));
  Ack(d, "r1", 4);
  EXPECT_EQ(d.PendingSeqs("r1"), Range(6, 9)) << "an older ack changes nothing";
  // Acknowledges all nine updates, but no final one has been appended yet.
  Ack(d, "r1", 9);
  EXPECT_EQ(d.OutboxCount(), 1u) << "not finished: the outbox stays";
  DaemonTestPeer::Final(d, "r1", seq);
  // An ack for an unknown run must leave r1 alone; the next one, for number 10, finishes it.
  Ack(d, "nobody", 99);
  Ack(d, "r1", seq);
  EXPECT_EQ(d.OutboxCount(), 0u);
  EXPECT_TRUE(d.ChecksIdle());
}

TEST(RunnerOutbox, OnlyFinishedRunsGiveWayAtTheLimit) {
  Daemon d(Context::Background(), HostCallbacks{});
  // Fills the daemon exactly to its limit, with one unacknowledged final update in each outbox.
  for (int i = 0; i < 128; ++i) {
    int64_t seq = 0;
    DaemonTestPeer::Final(d, "done" + std::to_string(i), seq);
  }
  int64_t seq = 0;
  // The 129th outbox forces an eviction. Every finished run still has an update pending, so the
  // choice falls on the oldest.
  DaemonTestPeer::Running(d, "new", seq);
  EXPECT_EQ(d.OutboxCount(), 128u);
  EXPECT_TRUE(d.PendingSeqs("done0").empty()) << "the oldest finished run went";
  EXPECT_EQ(d.PendingSeqs("done1"), std::vector<int64_t>{1});

  Daemon busy(Context::Background(), HostCallbacks{});
  for (int i = 0; i < 129; ++i) {
    int64_t s = 0;
    DaemonTestPeer::Running(busy, "run" + std::to_string(i), s);
  }
  EXPECT_EQ(busy.OutboxCount(), 129u) << "unfinished runs are never evicted";
}

}  // namespace
}  // namespace vn::runnerd
