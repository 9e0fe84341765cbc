// The commands that scan the checkout while an editor saves in it: a file
// listed by the scan and gone before it is read (the save's temporary file,
// renamed over its file; a file moved aside while its new text is written)
// is taken as not there, or as removed when it is tracked, and a file
// replaced in between is read as it now stands. No run fails for it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testing/e2e/stack_fixture.h"

namespace vn::e2e {
namespace {

namespace fs = std::filesystem;

// Saves files in a loop as editors do, until stopped: f<k>.txt through
// .f<k>.txt.swp written and renamed over it, g<k>.txt moved aside to
// g<k>.txt~ while its new text is written, then the old one removed.
class LoopingEditor {
 public:
  explicit LoopingEditor(fs::path dir) : dir_(std::move(dir)) {
    thread_ = std::jthread([this](std::stop_token stop) { Run(stop); });
  }
  // Stops the loop; how many saves it made.
  size_t Stop() {
    thread_.request_stop();
    thread_.join();
    return saves_;
  }

 private:
  void Put(const fs::path& p, size_t n) const {
    std::ofstream(p, std::ios::trunc) << "save " << n << "\n";
  }
  void Run(std::stop_token stop) {
    std::error_code ec;
    for (size_t n = 0; !stop.stop_requested(); ++n) {
      const std::string k = std::to_string(n % 8);
      const fs::path swp = dir_ / (".f" + k + ".txt.swp");
      Put(swp, n);
      fs::rename(swp, dir_ / ("f" + k + ".txt"), ec);
      const fs::path g = dir_ / ("g" + k + ".txt");
      const fs::path aside = dir_ / ("g" + k + ".txt~");
      fs::rename(g, aside, ec);
      Put(g, n);
      fs::remove(aside, ec);
      ++saves_;
    }
  }

  fs::path dir_;
  size_t saves_ = 0;
  std::jthread thread_;
};

class ScanBesideEditorTest : public StackFixture {};

TEST_F(ScanBesideEditorTest, NoRunFailsForAFileSavedDuringItsScan) {
  for (int k = 0; k < 8; ++k) {
    Write("f" + std::to_string(k) + ".txt", "tracked\n");
    Write("g" + std::to_string(k) + ".txt", "tracked\n");
  }
  RunResult base = Vn({"create", "-m", "editor files"});
  ASSERT_TRUE(Succeeded(base)) << Describe(base);

  struct Step {
    std::vector<std::string> args;
    int times;
  };
  // Each command scans the whole checkout: a create records the saves made
  // so far as a changeset over the last, a modify records them into the
  // changeset the workspace stands on.
  const std::vector<Step> steps = {
      {{"status"}, 160},
      {{"create", "-m", "saved"}, 20},
      {{"modify"}, 20},
  };
  LoopingEditor editor(File(""));
  int runs = 0, failed = 0;
  std::string first_failures;
  for (int round = 0; round < 20; ++round) {
    for (const Step& s : steps) {
      for (int i = 0; i < s.times / 20; ++i, ++runs) {
        RunResult r = Vn(s.args);
        if (Succeeded(r)) continue;
        if (++failed <= 3) first_failures += s.args[0] + ": " + Describe(r);
      }
    }
  }
  const size_t saves = editor.Stop();
  EXPECT_EQ(runs, 200);
  EXPECT_GT(saves, 0u);
  EXPECT_EQ(failed, 0) << "of " << runs << " runs; the first:\n"
                       << first_failures;
  // With the editor stopped, no file a run found gone is listed.
  RunResult st = Vn({"status", "--json"});
  ASSERT_TRUE(Succeeded(st)) << Describe(st);
  EXPECT_THAT(st.out, ::testing::Not(::testing::HasSubstr(".swp")));
  EXPECT_THAT(st.out, ::testing::Not(::testing::HasSubstr("~")));
}

}  // namespace
}  // namespace vn::e2e
