// The runner's journal of its unfinished runs: a run of a runner that is
// gone is found with the last update sent, one of this runner is not, a run
// the server has acknowledged is forgotten, and a record that no longer
// reads is named rather than taken or silently passed over.
#include "cli/internal/runnerd/run_journal.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "cli/internal/checkexec/host.h"
#include "platform/host_process.h"

namespace vn::runnerd {
namespace {

namespace fs = std::filesystem;

class RunJournalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string t = (fs::temp_directory_path() / "vn-runs-XXXXXX").string();
    ASSERT_NE(::mkdtemp(t.data()), nullptr);
    home_ = t;
    dir_ = RunJournalDir(home_.string(), "box");
  }
  void TearDown() override { fs::remove_all(home_); }
  void Put(const std::string& run, const std::string& text) const {
    fs::create_directories(dir_);
    std::ofstream(fs::path(dir_) / run) << text;
  }

  fs::path home_;
  std::string dir_;
};

TEST_F(RunJournalTest, FindsTheRunsOfAGoneRunnerAndNamesADamagedRecord) {
  JournalRunUpdate(dir_, "mine", 3);  // this process: still running it
  JournalRunUpdate(dir_, "done", 2);
  ForgetJournaledRun(dir_, "done");
  // A runner of an earlier boot, whatever its pid.
  Put("gone", "{\"pid\":" + std::to_string(::getpid()) +
                  ",\"boot\":\"another boot\",\"seq\":7}\n");
  // Garbled, of another shape, and the form of an older runner.
  Put("cut", "{\"pid\":1,\"bo");
  Put("shape", "{\"x\":[1,2]}");
  Put("older", "1234 " + checkexec::BootID() + " 5\n");
  Put("not a run id", "{}");  // not a run's name: not read

  const LostRuns found = FindLostRuns(dir_);
  ASSERT_EQ(found.runs.size(), 1u);
  EXPECT_EQ(found.runs[0].run_id, "gone");
  EXPECT_EQ(found.runs[0].last_seq, 7);
  ASSERT_EQ(found.damaged.size(), 3u);
  for (const char* run : {"cut", "older", "shape"}) {
    bool named = false;
    for (const std::string& d : found.damaged)
      named |= d.find((fs::path(dir_) / run).string() + " is damaged") !=
               std::string::npos;
    EXPECT_TRUE(named) << run;
  }
  EXPECT_FALSE(fs::exists(fs::path(dir_) / "done"));
  EXPECT_TRUE(fs::exists(fs::path(dir_) / "mine"));
  // Each damaged record was moved aside once: the next look names none.
  for (const char* run : {"cut", "older", "shape"})
    EXPECT_TRUE(fs::exists(fs::path(dir_) / (std::string(run) + ".damaged")));
  EXPECT_TRUE(FindLostRuns(dir_).damaged.empty());
}

// A runner is its process id and start time: a record naming a live
// process that took the id later (the id with another start time) is a run
// of a runner that is gone; one naming the running process, by its id and
// start or, as earlier runners wrote, by its id alone, is not.
TEST_F(RunJournalTest, ARunnerIsItsIdAndItsStartTime) {
  const platform::HostProcess me = platform::SelfHostProcess();
  ASSERT_GT(me.start_ticks, 0u);
  const std::string boot =
      checkexec::BootID().empty() ? "-" : checkexec::BootID();
  auto record = [&](std::optional<uint64_t> start) {
    std::string r = "{\"pid\":" + std::to_string(me.pid);
    if (start) r += ",\"start_ticks\":" + std::to_string(*start);
    return r + ",\"boot\":\"" + boot + "\",\"seq\":4}\n";
  };
  Put("reused", record(me.start_ticks + 1));
  Put("running", record(me.start_ticks));
  Put("older", record(std::nullopt));
  JournalRunUpdate(dir_, "written", 5);

  const LostRuns found = FindLostRuns(dir_);
  EXPECT_TRUE(found.damaged.empty());
  ASSERT_EQ(found.runs.size(), 1u);
  EXPECT_EQ(found.runs[0].run_id, "reused");
  EXPECT_EQ(found.runs[0].last_seq, 4);
}

}  // namespace
}  // namespace vn::runnerd
