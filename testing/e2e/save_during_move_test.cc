// A file an editor or an agent saves while a tree command rewrites the
// checkout: switch, down, bottom, restack, move, detach and the sync of a
// workspace on a changeset look again at each path right before they
// replace or remove it, against what their local-edit check read there, so
// a save made after that check is never written over. It is left as it is,
// copied to the sync backup and named. The save is made while vn stands
// stopped at its first fsync (the move's journal, after the check), so that
// it lands between the check and the writes every time.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "testing/e2e/stack_fixture.h"

namespace vn::e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

class SaveDuringMoveTest;

struct MoveCase {
  std::string name;
  // The command, once the tree is ready for it; the saved file is one it
  // replaces or removes.
  std::function<std::vector<std::string>(SaveDuringMoveTest&)> command;
  std::string saved;
};

void PrintTo(const MoveCase& c, std::ostream* os) { *os << c.name; }

class SaveDuringMoveTest : public StackFixture,
                           public ::testing::WithParamInterface<MoveCase> {
 protected:
  // The backup copy of rel made by the run, empty when there is none.
  std::string BackupOf(const std::string& rel) const {
    const fs::path dir = box_.work() / "ws/.vn/sync-backup";
    if (!fs::exists(dir)) return "";
    for (const auto& e : fs::directory_iterator(dir)) {
      const fs::path copy = e.path() / "acme/web" / rel;
      if (fs::exists(copy)) return box_.ReadFile(copy);
    }
    return "";
  }

 public:
  std::string Id(const std::string& name) const { return ids_.at(name); }
  void AmendA(const json& files) const { Amend("a", files); }
  void LandOnMain(const json& files) const {
    ASSERT_TRUE(server_->Control("seed", {{"files", files}}));
  }
};

TEST_P(SaveDuringMoveTest, ASaveAfterTheCheckIsKeptAndNamed) {
  const MoveCase& c = GetParam();
  const std::vector<std::string> args = c.command(*this);
  const std::string save = "saved during " + c.name + "\n";
  bool held = false;
  RunResult r = box_.VnHeldAt(args, "fsync", 1, [&] { Write(c.saved, save); },
                              &held, {.cwd = "ws"});
  ASSERT_TRUE(held) << Describe(r);
  EXPECT_TRUE(Succeeded(r)) << Describe(r);
  EXPECT_EQ(Read(c.saved), save);
  EXPECT_THAT(r.err, HasSubstr("acme/web/" + c.saved +
                               " changed while it was being replaced"));
  EXPECT_EQ(BackupOf(c.saved), save);
  // The save stands as an edit on the changeset the command moved to.
  RunResult st = Vn({"status", "--json"});
  EXPECT_THAT(st.out, HasSubstr("/acme/web/" + c.saved)) << st.out;
}

INSTANTIATE_TEST_SUITE_P(
    TreeCommands, SaveDuringMoveTest,
    ::testing::Values(
        MoveCase{"switch",
                 [](SaveDuringMoveTest& f) {
                   return std::vector<std::string>{"switch", f.Id("a")};
                 },
                 "shared.txt"},
        MoveCase{"down",
                 [](SaveDuringMoveTest&) {
                   return std::vector<std::string>{"down"};
                 },
                 "d.txt"},
        MoveCase{"bottom",
                 [](SaveDuringMoveTest&) {
                   return std::vector<std::string>{"bottom"};
                 },
                 "c.txt"},
        MoveCase{"restack",
                 [](SaveDuringMoveTest& f) {
                   f.AmendA({{"/acme/web/a.txt", "a amended\n"}});
                   return std::vector<std::string>{"restack"};
                 },
                 "a.txt"},
        MoveCase{"move",
                 [](SaveDuringMoveTest& f) {
                   return std::vector<std::string>{"move", f.Id("d"), "--onto",
                                                   f.Id("a")};
                 },
                 "b.txt"},
        MoveCase{"detach",
                 [](SaveDuringMoveTest& f) {
                   return std::vector<std::string>{"detach", f.Id("d")};
                 },
                 "c.txt"},
        // A sync of a workspace on a changeset restacks the tree onto the
        // main line and writes the tree's state.
        MoveCase{"sync",
                 [](SaveDuringMoveTest& f) {
                   f.LandOnMain({{"/acme/web/main.txt", "from main\n"}});
                   return std::vector<std::string>{"sync"};
                 },
                 "main.txt"}),
    [](const ::testing::TestParamInfo<MoveCase>& info) {
      return info.param.name;
    });

}  // namespace
}  // namespace vn::e2e
