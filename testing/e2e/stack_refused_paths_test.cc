// The tree commands that rewrite the checkout, end to end, when the state
// they move to holds a path a checkout cannot hold (a .git folder a new
// patchset added on the server): each writes the rest, names the path on
// stderr and lists it under "refused_paths" in its --json record, as sync
// and init do, and leaves the folder out of the checkout.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "testing/e2e/stack_fixture.h"

namespace vn::e2e {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;

constexpr const char* kHostile = "/acme/web/sub/.git/config";

struct Case {
  std::string name;
  // Run first, with "@x" standing for changeset x of the fixture.
  std::vector<std::string> before;
  // The changeset that gets a new patchset adding the hostile path (and
  // "mine" as d.txt's content when it is d, so that insert conflicts).
  std::string amended;
  std::vector<std::string> command;
  int exit_code = 0;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class StackRefusedPathsTest : public StackFixture,
                              public ::testing::WithParamInterface<Case> {
 protected:
  std::vector<std::string> Resolved(std::vector<std::string> args) const {
    for (std::string& a : args) {
      if (a.size() == 2 && a[0] == '@') a = ids_.at(a.substr(1));
    }
    return args;
  }
};

TEST_P(StackRefusedPathsTest, NamesTheRefusedPathInItsJSON) {
  const Case& c = GetParam();
  if (!c.before.empty()) {
    RunResult r = Vn(Resolved(c.before));
    ASSERT_TRUE(Succeeded(r)) << Describe(r);
  }
  json files = {{kHostile, "[core]\n"}};
  if (c.amended == "d") {
    files["/acme/web/d.txt"] = "d\n";
    Write("d.txt", "mine\n");
  }
  ASSERT_NO_FATAL_FAILURE(Amend(c.amended, files));

  std::vector<std::string> args = Resolved(c.command);
  args.push_back("--json");
  RunResult r = Vn(args);
  ASSERT_EQ(r.exit_code, c.exit_code) << Describe(r);
  // The record is written before the exit code of conflicts left.
  json out = json::parse(r.out, nullptr, false);
  ASSERT_TRUE(out.is_object() && out.contains("refused_paths")) << r.out;
  ASSERT_EQ(out["refused_paths"].size(), 1u) << r.out;
  EXPECT_EQ(out["refused_paths"][0]["path"], kHostile);
  EXPECT_EQ(out["refused_paths"][0]["code"], "reserved_path");
  EXPECT_THAT(r.err, HasSubstr(kHostile));
  EXPECT_FALSE(std::filesystem::exists(File("sub/.git")));
  EXPECT_TRUE(std::filesystem::exists(box_.work() /
                                      "ws/.vn/refused-paths.json"));
}

// The workspace stands on D of a -> b -> c -> d.
INSTANTIATE_TEST_SUITE_P(
    Moves, StackRefusedPathsTest,
    ::testing::Values(
        Case{"switch", {}, "b", {"switch", "@b"}},
        Case{"down", {}, "b", {"down", "2"}},
        Case{"bottom", {}, "a", {"bottom"}},
        Case{"up", {"switch", "@a"}, "b", {"up"}},
        Case{"top", {"switch", "@a"}, "b", {"top"}},
        Case{"restack", {}, "a", {"restack"}},
        Case{"move", {}, "a", {"move", "--down"}},
        Case{"reorder", {}, "a", {"reorder", "@c", "@d"}},
        Case{"detach", {}, "c", {"detach", "@c"}},
        // D's new patchset meets the inserted changeset's d.txt: conflicts,
        // so insert writes D's replayed state.
        Case{"insert", {}, "d", {"insert", "--base", "@c", "-m", "x"}, 3}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
}  // namespace vn::e2e
