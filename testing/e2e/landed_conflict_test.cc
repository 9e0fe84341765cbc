// The conflicts a sync leaves over an edit no changeset holds: the
// workspace's changeset landed with an edit it never captured, and a
// teammate's landing changed the same line. The sync writes git's conflict
// region into the file and records it with no changeset: the status lists it
// and a sync over its markers stops, naming them, until they are resolved.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "testing/e2e/team_fixture.h"

namespace vn::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;

std::string Lines(const std::map<int, std::string>& changed = {}) {
  return ::vn::e2e::NumberedLines(12, changed);
}

// Whether a sync runs between the resolution and the changeset that takes
// it.
class LandedConflictTest : public TeamFixture,
                           public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(StartTeam({{"/acme/web/f.txt", Lines()}}));
    for (Sandbox* box : {&alice_, &bob_})
      ASSERT_TRUE(Succeeded(box->Vn({"init", "acme/web", "ws"})));
  }
  RunResult In(const Sandbox& box, const std::vector<std::string>& args) const {
    return box.Vn(args, {.cwd = "ws"});
  }
  void Ok(const Sandbox& box, const std::vector<std::string>& args) const {
    RunResult r = In(box, args);
    ASSERT_TRUE(Succeeded(r)) << Describe(r);
  }
  fs::path F(const Sandbox& box) const {
    return box.work() / "ws/acme/web/f.txt";
  }
  size_t Backups() const {
    const fs::path dir = alice_.work() / "ws/.vn/sync-backup";
    if (!fs::exists(dir)) return 0;
    return std::distance(fs::directory_iterator(dir), fs::directory_iterator());
  }
};

TEST_P(LandedConflictTest, TheStatusListsThemAndASyncStopsOnTheirMarkers) {
  const std::string landed = Lines({{1, "ALICE 1"}});
  alice_.WriteFile(F(alice_), landed);
  ASSERT_NO_FATAL_FAILURE(Ok(alice_, {"create", "-m", "alice"}));
  ASSERT_NO_FATAL_FAILURE(Ok(alice_, {"submit"}));
  const std::string mine = Lines({{1, "ALICE 1"}, {3, "ALICE 3"}});
  alice_.WriteFile(F(alice_), mine);
  ASSERT_NO_FATAL_FAILURE(Ok(bob_, {"sync"}));
  const std::string bobs = Lines({{1, "ALICE 1"}, {3, "BOB 3"}});
  bob_.WriteFile(F(bob_), bobs);
  ASSERT_NO_FATAL_FAILURE(Ok(bob_, {"create", "-m", "bob"}));
  ASSERT_NO_FATAL_FAILURE(Ok(bob_, {"submit"}));

  RunResult r = In(alice_, {"sync"});
  ASSERT_TRUE(ExitedWith(r, 3)) << Describe(r);
  const std::string marked = GitMergeFile(mine, landed, bobs);
  ASSERT_EQ(alice_.ReadFile(F(alice_)), marked);
  ASSERT_EQ(Backups(), 1u);

  r = In(alice_, {"status", "--json"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  EXPECT_EQ(OutputJSON(r)["conflict_paths"], json::array({"/acme/web/f.txt"}));
  r = In(alice_, {"status"});
  EXPECT_THAT(r.out, HasSubstr("conflicts: 1 unresolved path(s)\n"
                               "  /acme/web/f.txt\n"));
  r = In(alice_, {"doctor"});
  EXPECT_THAT(r.out + r.err,
              HasSubstr("Resolve the conflicted files, then run vn create"));

  // Each rerun names the markers, and backs up and writes nothing.
  for (int i = 0; i < 2; ++i) {
    r = In(alice_, {"sync", "--json"});
    ASSERT_TRUE(ExitedWith(r, 1)) << Describe(r);
    const json e = ErrorJSON(r);
    EXPECT_EQ(e["code"], "unresolved_conflicts");
    EXPECT_EQ(e["message"],
              "conflict markers of the last sync remain in /acme/web/f.txt");
    EXPECT_THAT(e["hint"].get<std::string>(), HasSubstr("vn create"));
    EXPECT_EQ(Backups(), 1u);
    EXPECT_EQ(alice_.ReadFile(F(alice_)), marked);
  }

  // Resolved, the sync goes on, and a new changeset takes the resolution
  // and lands it; the record is gone once either has run.
  const std::string resolved = Lines({{1, "ALICE 1"}, {3, "ALICE+BOB 3"}});
  alice_.WriteFile(F(alice_), resolved);
  if (GetParam()) {
    ASSERT_NO_FATAL_FAILURE(Ok(alice_, {"sync"}));
    r = In(alice_, {"status", "--json"});
    ASSERT_TRUE(Succeeded(r)) << Describe(r);
    EXPECT_FALSE(OutputJSON(r).contains("conflict_paths")) << r.out;
  }
  ASSERT_NO_FATAL_FAILURE(Ok(alice_, {"create", "-m", "both"}));
  EXPECT_FALSE(fs::exists(alice_.work() / "ws/.vn/conflicts.json"));
  EXPECT_THAT(In(alice_, {"doctor"}).out,
              Not(HasSubstr("unresolved sync conflicts")));
  ASSERT_NO_FATAL_FAILURE(Ok(alice_, {"submit"}));
  ASSERT_NO_FATAL_FAILURE(Ok(bob_, {"sync"}));
  EXPECT_EQ(bob_.ReadFile(F(bob_)), resolved);
}

INSTANTIATE_TEST_SUITE_P(Resolutions, LandedConflictTest, ::testing::Bool(),
                         [](const auto& info) {
                           return std::string(info.param ? "SyncedThenTaken"
                                                         : "TakenAtOnce");
                         });

}  // namespace
}  // namespace vn::e2e
