// A changeset someone else touches: a reviewer's patchset from a workspace
// of their own, the author's second workspace, or an agent's update through
// vn mcp. The patchset the checkout holds is the base of what is the user's:
// what the checkout has beyond it is merged with the newer patchset, the rest
// takes the newer text, and no command treats the older text as an edit to
// upload or land. git is the oracle: a pull --rebase of the author's clone
// over the amended commit, which replays only the commits after the one the
// clone had pushed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "testing/e2e/team_fixture.h"

namespace vn::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;

// Thirty numbered lines, with some of them replaced.
std::string NumberedLines(const std::map<int, std::string>& changed = {}) {
  return ::vn::e2e::NumberedLines(30, changed);
}

const std::string kMine = NumberedLines({{1, "alice 1"}});
const std::string kReviewed = NumberedLines({{1, "alice 1 (review fix)"}});

class HeldPatchsetTest : public TeamFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(StartTeam({{"/acme/web/f.txt", NumberedLines()}}));
    ASSERT_TRUE(Succeeded(alice_.Vn({"init", "acme/web", "ws"})));
    Write(alice_, "ws", kMine);
    RunResult made = In(alice_, "ws", {"create", "-m", "work", "--json"});
    ASSERT_TRUE(Succeeded(made)) << Describe(made);
    id_ = OutputJSON(made)["changeset_id"];
  }

  RunResult In(const Sandbox& box, const std::string& ws,
               const std::vector<std::string>& args) const {
    return box.Vn(args, {.cwd = ws});
  }
  fs::path F(const Sandbox& box, const std::string& ws) const {
    return box.work() / ws / "acme/web/f.txt";
  }
  void Write(const Sandbox& box, const std::string& ws,
             const std::string& text) const {
    box.WriteFile(F(box, ws), text);
  }
  std::string Read(const Sandbox& box, const std::string& ws) const {
    return box.ReadFile(F(box, ws));
  }
  json Changeset() const {
    auto cs = server_->Control("changeset", {{"id", id_}});
    EXPECT_TRUE(cs) << (cs ? "" : cs.error().Text());
    return cs ? *cs : json::object();
  }

  // Patchset 2 with the review fix, from a workspace of its own on the
  // changeset (Bob's, or Alice's second), landed there when asked.
  void ReviewElsewhere(bool bob, bool land) {
    const Sandbox& box = bob ? bob_ : alice_;
    RunResult init = box.Vn({"init", "acme/web", "rev", "--changeset", id_});
    ASSERT_TRUE(Succeeded(init)) << Describe(init);
    ASSERT_EQ(Read(box, "rev"), kMine);
    Write(box, "rev", kReviewed);
    RunResult modify = In(box, "rev", {"modify"});
    ASSERT_TRUE(Succeeded(modify)) << Describe(modify);
    ASSERT_EQ(Changeset()["current_patchset_number"], "2");
    if (!land) return;
    RunResult submit = In(box, "rev", {"submit"});
    ASSERT_TRUE(Succeeded(submit)) << Describe(submit);
  }

  // git's answer for the same road: the author's clone pushed the commit
  // that holds `mine`, the reviewer amended it to `reviewed` and pushed
  // that over it, the author committed `own` (when given) and pulls with
  // rebase. The exit code and the file.
  std::pair<int, std::string> GitPullRebase(
      const std::string& reviewed, const std::optional<std::string>& own) {
    const fs::path dir = alice_.root() / "git";
    auto git = [&](const std::string& in, std::vector<std::string> args) {
      std::vector<std::string> argv = {
          "-C", (dir / in).string(),        "-c", "user.name=t",
          "-c", "user.email=t@example.com", "-c", "advice.detachedHead=false"};
      argv.insert(argv.end(), args.begin(), args.end());
      return alice_.Run("git", argv);
    };
    auto must = [&](const std::string& in, std::vector<std::string> args) {
      RunResult r = git(in, args);
      EXPECT_TRUE(Succeeded(r)) << Describe(r);
    };
    fs::create_directories(dir);
    must(".", {"init", "-q", "--bare", "-b", "main", "origin.git"});
    must(".", {"clone", "-q", "origin.git", "mine"});
    alice_.WriteFile(dir / "mine/f.txt", NumberedLines());
    must("mine", {"add", "f.txt"});
    must("mine", {"commit", "-q", "-m", "base"});
    must("mine", {"push", "-q", "origin", "HEAD:main"});
    must("mine", {"checkout", "-q", "-b", "topic"});
    alice_.WriteFile(dir / "mine/f.txt", kMine);
    must("mine", {"commit", "-q", "-am", "work"});
    must("mine", {"push", "-q", "-u", "origin", "topic"});
    must(".", {"clone", "-q", "-b", "topic", "origin.git", "rev"});
    alice_.WriteFile(dir / "rev/f.txt", reviewed);
    must("rev", {"commit", "-q", "-a", "--amend", "-m", "work, reviewed"});
    must("rev", {"push", "-q", "-f", "origin", "topic"});
    if (own) {
      alice_.WriteFile(dir / "mine/f.txt", *own);
      must("mine", {"commit", "-q", "-am", "own"});
    }
    RunResult pull = git("mine", {"pull", "-q", "--rebase"});
    return {pull.exit_code, alice_.ReadFile(dir / "mine/f.txt")};
  }

  std::string id_;
};

// What Alice's checkout holds beyond her patchset 1 when patchset 2 lands
// from elsewhere, and who made it.
struct ElsewhereCase {
  std::string name;
  bool bob = false;  // Bob's review workspace, else Alice's second one
  std::optional<std::string> own;  // Alice's uncaptured file, if any
};
void PrintTo(const ElsewhereCase& c, std::ostream* os) { *os << c.name; }

class LandedElsewhereTest
    : public HeldPatchsetTest,
      public ::testing::WithParamInterface<ElsewhereCase> {};

// Alice's sync after the landing keeps the review: with nothing of her own
// the workspace is the landed commit, clean; her own line stays a local
// edit over it; her own edit of the reviewed line is one conflict region.
TEST_P(LandedElsewhereTest, TheSyncKeepsWhatLandedAndMergesWhatIsYours) {
  const ElsewhereCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(ReviewElsewhere(c.bob, true));
  if (c.own) Write(alice_, "ws", *c.own);
  auto [git_exit, git_text] = GitPullRebase(kReviewed, c.own);
  RunResult before = In(alice_, "ws", {"status"});
  EXPECT_THAT(before.out, HasSubstr("patchset 2, made elsewhere, has landed"))
      << before.out;

  RunResult sync = In(alice_, "ws", {"sync", "--json"});
  const std::string got = Read(alice_, "ws");
  if (git_exit != 0) {
    EXPECT_TRUE(ExitedWith(sync, 3)) << Describe(sync);
    EXPECT_EQ(got, GitMergeFile(*c.own, kMine, kReviewed));
    EXPECT_THAT(got, HasSubstr("alice 1 (review fix)"));
    return;
  }
  ASSERT_TRUE(Succeeded(sync)) << Describe(sync);
  EXPECT_EQ(got, git_text);
  if (!c.own) {
    EXPECT_THAT(sync.err, Not(HasSubstr("hint:")));
  }
  RunResult diff = In(alice_, "ws", {"diff"});
  ASSERT_TRUE(Succeeded(diff)) << Describe(diff);
  EXPECT_THAT(diff.out, Not(HasSubstr("-alice 1 (review fix)"))) << diff.out;
  RunResult st = In(alice_, "ws", {"status", "--json"});
  ASSERT_TRUE(Succeeded(st)) << Describe(st);
  EXPECT_EQ(OutputJSON(st)["changed_path_count"], c.own ? 1 : 0) << st.out;
}

INSTANTIATE_TEST_SUITE_P(
    Roads, LandedElsewhereTest,
    ::testing::Values(
        ElsewhereCase{"ByAReviewerWithNothingOfYourOwn", true, std::nullopt},
        ElsewhereCase{"ByAReviewerWithALineOfYourOwn", true,
                      NumberedLines({{1, "alice 1"}, {10, "alice 10"}})},
        ElsewhereCase{"FromYourSecondWorkspaceWithNothingOfYourOwn", false,
                      std::nullopt},
        ElsewhereCase{"FromYourSecondWorkspaceOverYourOwnEditOfTheLine", false,
                      NumberedLines({{1, "alice 1, more"}})}),
    [](const ::testing::TestParamInfo<ElsewhereCase>& i) {
      return i.param.name;
    });

// An agent's update through vn mcp makes patchset 2 while Alice's checkout
// holds patchset 1: the status says so and names the sync, the submit
// neither lands nor advises a modify that would upload the old text over the
// agent's, and after the sync the agent's text is what lands.
// An agent's update_changeset through vn mcp writes f.txt as text: patchset
// 2 of the changeset, made outside the workspace.
void AgentWrites(const Sandbox& box, const std::string& id,
                 const std::string& text) {
  box.WriteFile(
      "steps.json",
      json::array(
          {{{"tool", "update_changeset"},
            {"args",
             {{"changeset", id},
              {"expected_patchset", 1},
              {"edits",
               {{{"op", "write"}, {"path", "f.txt"}, {"content", text}}}}}}}})
          .dump());
  RunResult agent =
      box.Run("node", {(fs::current_path() / "mcp_client/client.mjs").string(),
                       box.Path("steps.json").string(), VnBinary().string(),
                       "mcp", "--slice", "acme/web"});
  ASSERT_TRUE(Succeeded(agent)) << Describe(agent);
  ASSERT_EQ(json::parse(agent.out)[1]["structuredContent"]["patchset"], 2)
      << agent.out;
}

TEST_F(HeldPatchsetTest, AnAgentsPatchsetIsBroughtInBeforeAnythingLands) {
  ASSERT_NO_FATAL_FAILURE(AgentWrites(alice_, id_, kReviewed));

  RunResult st = In(alice_, "ws", {"status"});
  ASSERT_TRUE(Succeeded(st)) << Describe(st);
  EXPECT_THAT(st.out, HasSubstr("patchset 2, made elsewhere, is its current"));
  EXPECT_THAT(st.out, HasSubstr("Run vn sync"));
  RunResult st_json = In(alice_, "ws", {"status", "--json"});
  ASSERT_TRUE(Succeeded(st_json)) << Describe(st_json);
  EXPECT_EQ(OutputJSON(st_json)["newer_patchset_id"],
            Changeset()["current_patchset_id"]);

  RunResult submit = In(alice_, "ws", {"submit", "--json"});
  EXPECT_TRUE(ExitedWith(submit, 1)) << Describe(submit);
  EXPECT_EQ(ErrorJSON(submit)["code"], "patchset_out_of_date");
  EXPECT_THAT(ErrorJSON(submit)["hint"].get<std::string>(),
              HasSubstr("Run vn sync"));
  RunResult text = In(alice_, "ws", {"submit"});
  EXPECT_THAT(text.err, Not(HasSubstr("vn modify")));
  EXPECT_EQ(Changeset()["status"], "draft");

  RunResult sync = In(alice_, "ws", {"sync"});
  ASSERT_TRUE(Succeeded(sync)) << Describe(sync);
  EXPECT_EQ(Read(alice_, "ws"), kReviewed);
  st = In(alice_, "ws", {"status"});
  EXPECT_THAT(st.out, Not(HasSubstr("made elsewhere")));
  RunResult landed = In(alice_, "ws", {"submit"});
  ASSERT_TRUE(Succeeded(landed)) << Describe(landed);
  EXPECT_THAT(landed.err, Not(HasSubstr("warning")));
  RunResult bob = bob_.Vn({"init", "acme/web", "ws"});
  ASSERT_TRUE(Succeeded(bob)) << Describe(bob);
  EXPECT_EQ(Read(bob_, "ws"), kReviewed);
}

// A chmod the user made in the checkout is an edit as a content change is:
// the sync that brings in a newer patchset keeps it on the newer text, with
// or without a change of the file's lines beside it.
class HeldPatchsetModeTest : public HeldPatchsetTest,
                             public ::testing::WithParamInterface<bool> {};

TEST_P(HeldPatchsetModeTest, TheUsersModeChangeStaysOnTheNewerPatchset) {
  const bool with_lines = GetParam();
  ASSERT_NO_FATAL_FAILURE(AgentWrites(alice_, id_, kReviewed));
  if (with_lines)
    Write(alice_, "ws", NumberedLines({{1, "alice 1"}, {20, "alice 20"}}));
  fs::permissions(F(alice_, "ws"), fs::perms::owner_exec,
                  fs::perm_options::add);
  RunResult sync = In(alice_, "ws", {"sync"});
  ASSERT_TRUE(Succeeded(sync)) << Describe(sync);
  EXPECT_EQ(Read(alice_, "ws"),
            with_lines
                ? NumberedLines({{1, "alice 1 (review fix)"}, {20, "alice 20"}})
                : kReviewed);
  EXPECT_NE(fs::status(F(alice_, "ws")).permissions() & fs::perms::owner_exec,
            fs::perms::none);
}

INSTANTIATE_TEST_SUITE_P(ModeAloneAndWithLines, HeldPatchsetModeTest,
                         ::testing::Bool());

// --merge other than line settles edits no changeset holds: in a dependency
// tree, whose patchsets the server's restack carries, the sync refuses it and
// changes nothing (a changeset in no tree takes it: see the sync tests).
TEST_F(HeldPatchsetTest, AMergeStrategyIsRefusedWithAChangeset) {
  auto head =
      server_->Control("commit", {{"files", {{"/acme/web/g.txt", "g\n"}}}});
  ASSERT_TRUE(head) << head.error().Text();
  for (const std::string strategy : {"ours", "theirs", "manual"}) {
    RunResult r = In(alice_, "ws", {"sync", "--merge", strategy, "--json"});
    EXPECT_FALSE(Succeeded(r)) << strategy << ": " << Describe(r);
    EXPECT_EQ(ErrorJSON(r)["code"], "invalid_args") << strategy;
    EXPECT_FALSE(fs::exists(alice_.work() / "ws/acme/web/g.txt")) << strategy;
  }
  RunResult line = In(alice_, "ws", {"sync", "--merge", "line"});
  ASSERT_TRUE(Succeeded(line)) << Describe(line);
  EXPECT_EQ(alice_.ReadFile(alice_.work() / "ws/acme/web/g.txt"), "g\n");
}

}  // namespace
}  // namespace vn::e2e
