/*
 * Checks how the first words of a command line choose vn's allocator and jemalloc's settings.
 * Cmdline lays out each table's arguments as one block of NUL-ended strings, and the pure
 * classifiers get that block with its size, so those cases do not depend on how the test itself
 * was started. The last test instead compares the cached answers for the running process with the
 * same classifiers applied to its real arguments.
 */
#include "cli/cmd/vn/alloc_choice.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// The arguments as /proc/self/cmdline holds them: each ended by a NUL.
std::string Cmdline(const std::vector<std::string>& argv) {
  std::string out;
  for (const std::string& arg : argv) {
    out += arg;
    // Appended as a char, since the literal "\0" would count as an empty C string and add nothing.
    // An empty argument thus still leaves one byte: {"vn", ""} becomes 4 bytes, {"vn"} 3, which is
    // how the parser tells an empty first word (0) from no arguments (1).
    out += '\0';
  }
  return out;
}

TEST(AllocChoiceTest, OnlyShortRunsAndCiTakeTheLibcAllocator) {
  struct Case {
    std::vector<std::string> argv;
    int want;
  };
  const Case cases[] = {
      {{"vn"}, 1},
      {{"/usr/local/bin/vn", "--help"}, 1},
      {{"vn", "-h"}, 1},
      {{"vn", "help"}, 1},
      {{"vn", "help", "status"}, 1},
      {{"vn", "version"}, 1},
      {{"vn", "--version"}, 1},
      {{"vn", "completion", "bash"}, 1},
      {{"vn", "__complete", "sw", ""}, 1},
      {{"vn", "status", "--help"}, 1},
      {{"vn", "changeset", "create", "-h"}, 1},
      {{"vn", "status"}, 0},
      {{"vn", "log", "-n", "20"}, 1},
      {{"vn", "log", "-p", "--", "status"}, 1},
      {{"vn", "ci"}, 1},
      {{"vn", "ci", "--json"}, 1},
      {{"vn", "cin"}, 0},
      {{"vn", "auto", "ci"}, 0},
      {{"vn", "sync"}, 0},
      {{"vn", "--json", "version"}, 0},  // only as the first word
      {{"vn", "status", "help"}, 0},     // a path or value, not the command
      {{"vn", "status", "--", "--help"}, 0},  // a path after "--"
      {{"vn", "status", "--", "-h"}, 0},
      {{"vn", "status", "--helpful"}, 0},
      {{"vn", "versions"}, 0},
      {{"vn", "logs"}, 0},
      {{"vn", "--json", "log"}, 0},
      {{"vn", ""}, 0},
  };
  for (const Case& c : cases) {
    const std::string line = Cmdline(c.argv);
    EXPECT_EQ(vn_alloc_short_run(line.data(), line.size()), c.want) << line;
  }
}

// With no first word the answer here is 0, where vn_alloc_short_run gives 1.
TEST(AllocChoiceTest, AStatusOrShowIsTheFirstWord) {
  struct Case {
    std::vector<std::string> argv;
    int want;
  };
  const Case cases[] = {
      {{"vn", "status"}, 1},
      {{"/usr/local/bin/vn", "status", "--local", "--json"}, 1},
      {{"vn", "sync", "status"}, 0},
      {{"vn", "--json", "status"}, 0},
      {{"vn", "statuses"}, 0},
      {{"vn", "ci"}, 0},
      {{"vn", "show", "-p", "e3931e083950"}, 1},
      {{"vn", "show"}, 1},
      {{"vn", "cs", "show"}, 0},
      {{"vn", "shows"}, 0},
      {{"vn"}, 0},
  };
  for (const Case& c : cases) {
    const std::string line = Cmdline(c.argv);
    EXPECT_EQ(vn_alloc_one_arena_run(line.data(), line.size()), c.want) << line;
  }
  EXPECT_EQ(vn_alloc_one_arena_run("", 0), 0);
  // The size of 9 stops at the final "s", leaving out the literal's own NUL.
  EXPECT_EQ(vn_alloc_one_arena_run("vn\0status", 9), 0);  // not ended by a NUL
}

TEST(AllocChoiceTest, OnlyAShowKeepsSmallThreadCaches) {
  struct Case {
    std::vector<std::string> argv;
    int want;
  };
  const Case cases[] = {
      {{"vn", "show", "-p", "e3931e083950"}, 1},
      {{"/usr/local/bin/vn", "show"}, 1},
      {{"vn", "status"}, 0},
      {{"vn", "ci"}, 0},
      {{"vn", "cs", "show"}, 0},
      {{"vn", "showing"}, 0},
      {{"vn"}, 0},
  };
  for (const Case& c : cases) {
    const std::string line = Cmdline(c.argv);
    EXPECT_EQ(vn_alloc_small_caches_run(line.data(), line.size()), c.want)
        << line;
  }
  EXPECT_EQ(vn_alloc_small_caches_run("vn\0show", 7), 0);  // not ended by a NUL
}

TEST(AllocChoiceTest, UnreadableOrCutArgumentsKeepJemalloc) {
  // Size zero has to be ruled out before the parser looks at cmdline[size - 1].
  EXPECT_EQ(vn_alloc_short_run("", 0), 0);
  // Cut short (not ended by a NUL), as when the arguments did not fit.
  const std::string cut("vn\0--help", 9);
  EXPECT_EQ(vn_alloc_short_run(cut.data(), cut.size()), 0);
}

TEST(AllocChoiceTest, ReadsThisProcessesOwnArguments) {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string line((std::istreambuf_iterator<char>(in)),
                         std::istreambuf_iterator<char>());
  // An empty read would make both classifiers answer 0 and the comparisons below say little.
  ASSERT_FALSE(line.empty());
  EXPECT_EQ(vn_alloc_prefers_libc(),
            vn_alloc_short_run(line.data(), line.size()));
  // Both a short run and a one-arena run set the single-heap flag, hence the "or", whose 0 or 1
  // matches the flag's values.
  EXPECT_EQ(vn_alloc_single_heap(),
            vn_alloc_short_run(line.data(), line.size()) ||
                vn_alloc_one_arena_run(line.data(), line.size()));
}

}  // namespace
