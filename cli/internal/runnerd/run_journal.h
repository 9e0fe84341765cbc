// The runner's journal of its unfinished check runs: one small record per
// run (a record file of the workspace package's journal facility), from its
// first update until the server has acknowledged its final one, naming the
// runner process and the last update sent. A runner killed during
// a run leaves its file behind; the next runner of that name reports the run
// as errored instead of leaving it running on the server for good.
#ifndef VN_CLI_INTERNAL_RUNNERD_RUN_JOURNAL_H_
#define VN_CLI_INTERNAL_RUNNERD_RUN_JOURNAL_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vn::runnerd {

// What the runner says of a run it lost.
inline constexpr std::string_view kRunnerStoppedDuringRun =
    "the runner stopped during the run";

// The journal of the runner of that name under the home folder:
// ~/.vornwell/runner-runs/<name>.
std::string RunJournalDir(std::string_view home, std::string_view name);

// Records that this process sent the run's update seq. A run id that is not a
// plain name (letters, digits, "_", "-", at most 128) is not journaled.
void JournalRunUpdate(const std::string& dir, std::string_view run_id,
                      int64_t seq);
// The run is done with: the server has its final update.
void ForgetJournaledRun(const std::string& dir, std::string_view run_id);

struct LostRun {
  std::string run_id;
  int64_t last_seq = 0;  // the last update the runner that lost it sent
};
struct LostRuns {
  // The journaled runs whose runner process is gone (ended, or of an
  // earlier boot), in run id order.
  std::vector<LostRun> runs;
  // The damaged-record errors of the records that no longer read: their
  // runs cannot be reported without the last update's number, and each
  // file is moved aside (its name with ".damaged"), which the error says.
  std::vector<std::string> damaged;
};
LostRuns FindLostRuns(const std::string& dir);

}  // namespace vn::runnerd

#endif  // VN_CLI_INTERNAL_RUNNERD_RUN_JOURNAL_H_
