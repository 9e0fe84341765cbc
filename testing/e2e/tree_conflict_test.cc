// A dependency tree that meets a teammate's landing: the tree is replayed
// onto what landed, each changeset from its own change; a conflict stops on
// the changeset it is in with one level of markers, its dependents waiting
// for the resolution. git is the oracle: the three-way merge of each step of
// a rebase of the same commits onto the teammate's.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "testing/e2e/team_fixture.h"

namespace vn::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;

// Twelve numbered lines, with some of them replaced.
std::string Lines(const std::map<int, std::string>& changed = {}) {
  return ::vn::e2e::NumberedLines(12, changed);
}

class TreeConflictTest : public TeamFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(StartTeam({{"/acme/web/f.txt", Lines()}}));
    for (Sandbox* box : {&alice_, &bob_})
      ASSERT_TRUE(Succeeded(box->Vn({"init", "acme/web", "ws"})));
  }

  RunResult In(const Sandbox& box, const std::vector<std::string>& args) const {
    return box.Vn(args, {.cwd = "ws"});
  }
  fs::path F(const Sandbox& box) const {
    return box.work() / "ws/acme/web/f.txt";
  }
  void Write(const Sandbox& box, const std::string& text) const {
    box.WriteFile(F(box), text);
  }
  std::string Read(const Sandbox& box) const { return box.ReadFile(F(box)); }
  // A changeset of the text, stacked on the workspace's one when there is.
  std::string Create(const Sandbox& box, const std::string& text) {
    Write(box, text);
    RunResult r = In(box, {"create", "-m", "edit", "--json"});
    EXPECT_TRUE(Succeeded(r)) << Describe(r);
    return Succeeded(r) ? OutputJSON(r)["changeset_id"].get<std::string>() : "";
  }
  json State() const {
    return json::parse(alice_.ReadFile(alice_.work() / "ws/.vn/state.json"));
  }

  // git merge-file's text for the three sides as vn labels a tree's.
  std::string GitMergeFile(const std::string& local, const std::string& base,
                           const std::string& remote) const {
    return TeamFixture::GitMergeFile(local, base, remote, "vornwell update");
  }
};

// Bob lands line 3 under Alice's tree K1 (line 3) -> K2 (line 4), the
// workspace on K2. The sync stops on K1 with git's conflict region and says
// so; K2 waits for the resolution and is then replayed from its own change
// onto it, stopping with git's region of that step (the merge a rebase's
// pick of K2 makes), one level of markers.
TEST_F(TreeConflictTest, ATeammatesLandingStopsOnEachChangesetItClashesWith) {
  const std::string k1_text = Lines({{3, "K1 3"}});
  const std::string k2_text = Lines({{3, "K1 3"}, {4, "K2 4"}});
  const std::string bob_text = Lines({{3, "BOB 3"}});
  const std::string resolved = Lines({{3, "K1+BOB 3"}});
  const std::string k1 = Create(alice_, k1_text);
  const std::string k2 = Create(alice_, k2_text);
  Create(bob_, bob_text);
  RunResult r = In(bob_, {"submit"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);

  r = In(alice_, {"sync"});
  EXPECT_TRUE(ExitedWith(r, 3)) << Describe(r);
  const std::string shown = k1.substr(3, 10);
  EXPECT_THAT(r.out, HasSubstr("conflicts: 1 path(s)\n  /acme/web/f.txt\n"
                               "conflicts in " +
                               shown +
                               ": /acme/web/f.txt\n"
                               "workspace is now on " +
                               shown + ", its conflicts marked\n"));
  EXPECT_EQ(State()["current_changeset_id"], k1);
  EXPECT_EQ(Read(alice_), GitMergeFile(k1_text, Lines(), bob_text));

  Write(alice_, resolved);
  r = In(alice_, {"restack", "--continue"});
  EXPECT_TRUE(ExitedWith(r, 3)) << Describe(r);
  EXPECT_EQ(State()["current_changeset_id"], k2);
  EXPECT_EQ(Read(alice_), GitMergeFile(k2_text, k1_text, resolved));

  const std::string top = Lines({{3, "K1+BOB 3"}, {4, "K2 4"}});
  Write(alice_, top);
  r = In(alice_, {"restack", "--continue"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  r = In(alice_, {"sync"});
  EXPECT_TRUE(Succeeded(r)) << Describe(r);
  EXPECT_EQ(Read(alice_), top);
  ASSERT_TRUE(Succeeded(In(alice_, {"down"})));
  EXPECT_EQ(Read(alice_), resolved);
  ASSERT_TRUE(Succeeded(In(bob_, {"sync"})));
  EXPECT_EQ(Read(bob_), bob_text);
}

// Keys on adjacent lines of a JSON file, one changed by each: Bob's landing
// and Alice's changeset merge by the file's keys, as a sync with no
// changeset merges them, where the lines alone clash.
TEST_F(TreeConflictTest, KeysOnAdjacentLinesMergeByStructure) {
  const fs::path config = "ws/acme/web/config.json";
  const std::string base = "{\n  \"port\": 80,\n  \"debug\": false\n}\n";
  for (const Sandbox* box : {&alice_, &bob_}) {
    ASSERT_TRUE(Succeeded(In(*box, {"sync"})));
  }
  alice_.WriteFile(alice_.work() / config, base);
  ASSERT_TRUE(Succeeded(In(alice_, {"create", "-m", "config"})));
  ASSERT_TRUE(Succeeded(In(alice_, {"submit"})));
  ASSERT_TRUE(Succeeded(In(bob_, {"sync"})));
  alice_.WriteFile(alice_.work() / config,
                   "{\n  \"port\": 80,\n  \"debug\": true\n}\n");
  ASSERT_TRUE(Succeeded(In(alice_, {"create", "-m", "debug"})));
  bob_.WriteFile(bob_.work() / config,
                 "{\n  \"port\": 8080,\n  \"debug\": false\n}\n");
  ASSERT_TRUE(Succeeded(In(bob_, {"create", "-m", "port"})));
  ASSERT_TRUE(Succeeded(In(bob_, {"submit"})));

  RunResult r = In(alice_, {"sync"});
  EXPECT_TRUE(Succeeded(r)) << Describe(r);
  EXPECT_EQ(alice_.ReadFile(alice_.work() / config),
            "{\n  \"port\": 8080,\n  \"debug\": true\n}\n");
  EXPECT_FALSE(fs::exists(alice_.work() / "ws/.vn/conflicts.json"));
}

// A blocked submit names what clears it, in its hint and as the JSON
// error's remediation command, and following it lands: vn sync for a base a
// teammate's landing moved under the changeset, the parent's submit for a
// changeset whose parent is open.
TEST_F(TreeConflictTest, ABlockedSubmitNamesWhatClearsIt) {
  const std::string p1 = Create(alice_, Lines({{1, "P1 1"}}));
  const std::string p2 = Create(alice_, Lines({{1, "P1 1"}, {12, "P2 12"}}));
  const std::string parent = p1.substr(3, 10);
  RunResult r = In(alice_, {"submit", p2, "--json"});
  EXPECT_TRUE(ExitedWith(r, 1)) << Describe(r);
  json e = ErrorJSON(r);
  EXPECT_EQ(e["code"], "submit_blocked");
  EXPECT_EQ(e["message"], "changeset " + p2.substr(3, 10) +
                              " is blocked: base changeset has not landed "
                              "(BlockedOnStackParent)");
  EXPECT_EQ(e["remediation_command"], "vn cs submit " + parent);
  EXPECT_THAT(e["hint"].get<std::string>(),
              HasSubstr("vn cs submit " + parent));
  ASSERT_TRUE(Succeeded(In(alice_, {"cs", "submit", parent})));
  r = In(alice_, {"submit", p2});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  ASSERT_TRUE(Succeeded(In(alice_, {"sync"})));
  const std::string landed = Lines({{1, "P1 1"}, {12, "P2 12"}});
  EXPECT_EQ(Read(alice_), landed);

  ASSERT_TRUE(Succeeded(In(bob_, {"sync"})));
  Create(bob_, Lines({{1, "P1 1"}, {6, "BOB 6"}, {12, "P2 12"}}));
  Create(alice_, Lines({{1, "alice 1"}, {12, "P2 12"}}));
  ASSERT_TRUE(Succeeded(In(bob_, {"submit"})));
  r = In(alice_, {"submit"});
  EXPECT_TRUE(ExitedWith(r, 1)) << Describe(r);
  EXPECT_THAT(r.err, HasSubstr("hint: The latest commit changed what it "
                               "changes: run vn sync"));
  e = ErrorJSON(In(alice_, {"submit", "--json"}));
  EXPECT_EQ(e["remediation_command"], "vn sync");
  ASSERT_TRUE(Succeeded(In(alice_, {"sync"})));
  r = In(alice_, {"submit"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  ASSERT_TRUE(Succeeded(In(bob_, {"sync"})));
  EXPECT_EQ(Read(bob_), Lines({{1, "alice 1"}, {6, "BOB 6"}, {12, "P2 12"}}));
}

// After a sync that replays the tree onto a teammate's landing, the diff
// finds each content of the tree's state by its hash, where it had read, by
// path at the new base, a content only the parent's patchset holds, and
// failed on the hash.
TEST_F(TreeConflictTest, TheDiffOfATreeSyncedOntoALandingFindsItsContents) {
  Create(alice_, Lines({{2, "K1 2"}}));
  Create(alice_, Lines({{2, "K1 2"}, {5, "K2 5"}}));
  Create(bob_, Lines({{10, "BOB 10"}}));
  ASSERT_TRUE(Succeeded(In(bob_, {"submit"})));
  RunResult r = In(alice_, {"sync"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  EXPECT_EQ(Read(alice_), Lines({{2, "K1 2"}, {5, "K2 5"}, {10, "BOB 10"}}));

  Write(alice_,
        Lines({{2, "K1 2"}, {5, "K2 5"}, {7, "mine 7"}, {10, "BOB 10"}}));
  r = In(alice_, {"diff"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  EXPECT_THAT(r.out,
              HasSubstr("\n-line 5\n+K2 5\n line 6\n-line 7\n+mine 7\n"));
}

// A parent landed from another workspace with a patchset made there, the
// dependent replayed onto it by that submit: the sync brings the workspace
// onto the landed parent with its own changeset replayed, where it had
// taken the older parent patchset the checkout shows for an edit of the
// user's and sent the user round vn modify and vn restack.
TEST_F(TreeConflictTest, AParentLandedElsewhereIsTakenInByTheSync) {
  const std::string p1 = Create(alice_, Lines({{2, "P1 2"}}));
  Create(alice_, Lines({{2, "P1 2"}, {8, "P2 8"}}));
  RunResult r = alice_.Vn({"init", "acme/web", "ws2", "--changeset", p1});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  alice_.WriteFile(alice_.work() / "ws2/acme/web/f.txt",
                   Lines({{2, "P1 2 fixed"}}));
  ASSERT_TRUE(Succeeded(alice_.Vn({"modify"}, {.cwd = "ws2"})));
  ASSERT_TRUE(Succeeded(alice_.Vn({"submit"}, {.cwd = "ws2"})));

  r = In(alice_, {"sync"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  const std::string both = Lines({{2, "P1 2 fixed"}, {8, "P2 8"}});
  EXPECT_EQ(Read(alice_), both);
  r = In(alice_, {"submit"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  ASSERT_TRUE(Succeeded(In(bob_, {"sync"})));
  EXPECT_EQ(Read(bob_), both);
}

// How the parent came to clash with its dependent's change of line 5.
enum class ParentMoved {
  kModifiedHere,     // the parent modified in this workspace
  kTeammateLanded,   // a teammate's landing of the same line under the tree
  kLandedElsewhere,  // the parent changed and landed from another workspace
  kReviewed,         // the parent changed in a teammate's workspace on it
};
std::string NameOf(ParentMoved p) {
  switch (p) {
    case ParentMoved::kModifiedHere:
      return "ModifiedHere";
    case ParentMoved::kTeammateLanded:
      return "TeammateLanded";
    case ParentMoved::kLandedElsewhere:
      return "LandedElsewhere";
    case ParentMoved::kReviewed:
      break;
  }
  return "Reviewed";
}
void PrintTo(ParentMoved p, std::ostream* os) { *os << NameOf(p); }

class ResolvedOnceTest : public TreeConflictTest,
                         public ::testing::WithParamInterface<ParentMoved> {
 protected:
  std::string PatchsetNumber(const std::string& id) const {
    auto cs = server_->Control("changeset", {{"id", id}});
    EXPECT_TRUE(cs) << (cs ? "" : cs.error().Text());
    return cs ? (*cs)["current_patchset_number"].get<std::string>() : "";
  }
};

// A restack conflict of the dependent, the file set to the right answer:
// vn restack --continue records it in one patchset, and the next syncs and
// restacks find nothing left to replay, where the resolution was replayed
// again and its markers written anew on every turn.
TEST_P(ResolvedOnceTest, RestackContinueRecordsTheResolutionOnce) {
  const std::string p1_text = Lines({{2, "P1 2"}});
  const std::string p2_text = Lines({{2, "P1 2"}, {5, "P2 5"}});
  const std::string p1 = Create(alice_, p1_text);
  const std::string p2 = Create(alice_, p2_text);
  std::string parent;
  RunResult r;
  if (GetParam() == ParentMoved::kModifiedHere) {
    ASSERT_TRUE(Succeeded(In(alice_, {"down"})));
    parent = Lines({{2, "P1 2"}, {5, "P1 5"}});
    Write(alice_, parent);
    r = In(alice_, {"modify"});
  } else if (GetParam() == ParentMoved::kLandedElsewhere) {
    // A second workspace on the parent changes it and lands it; its modify
    // replays the dependent, which conflicts there.
    parent = Lines({{2, "P1 2"}, {5, "P1 5"}});
    r = alice_.Vn({"init", "acme/web", "ws2", "--changeset", p1});
    ASSERT_TRUE(Succeeded(r)) << Describe(r);
    alice_.WriteFile(alice_.work() / "ws2/acme/web/f.txt", parent);
    r = alice_.Vn({"modify"}, {.cwd = "ws2"});
    ASSERT_TRUE(ExitedWith(r, 3)) << Describe(r);
    r = alice_.Vn({"cs", "submit", p1}, {.cwd = "ws2"});
    ASSERT_TRUE(Succeeded(r)) << Describe(r);
    r = In(alice_, {"sync"});
  } else if (GetParam() == ParentMoved::kReviewed) {
    // Bob's modify replays the dependent, which conflicts; Alice's sync
    // brings the conflicted patchset in.
    parent = Lines({{2, "P1 2"}, {5, "REV 5"}});
    r = bob_.Vn({"init", "acme/web", "rev", "--changeset", p1});
    ASSERT_TRUE(Succeeded(r)) << Describe(r);
    bob_.WriteFile(bob_.work() / "rev/acme/web/f.txt", parent);
    r = bob_.Vn({"modify"}, {.cwd = "rev"});
    ASSERT_TRUE(ExitedWith(r, 3)) << Describe(r);
    r = In(alice_, {"sync"});
  } else {
    parent = Lines({{2, "P1 2"}, {5, "BOB 5"}});
    Create(bob_, Lines({{5, "BOB 5"}}));
    ASSERT_TRUE(Succeeded(In(bob_, {"submit"})));
    r = In(alice_, {"sync"});
  }
  ASSERT_TRUE(ExitedWith(r, 3)) << Describe(r);
  ASSERT_EQ(State()["current_changeset_id"], p2);
  EXPECT_EQ(Read(alice_), GitMergeFile(p2_text, p1_text, parent));
  const int before = std::stoi(PatchsetNumber(p2));
  const std::string resolved = Lines({{2, "P1 2"}, {5, "P2 5 over the fix"}});
  Write(alice_, resolved);
  r = In(alice_, {"restack", "--continue"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  EXPECT_EQ(PatchsetNumber(p2), std::to_string(before + 1));
  EXPECT_EQ(Read(alice_), resolved);

  for (const char* again : {"sync", "restack", "sync"}) {
    SCOPED_TRACE(again);
    r = In(alice_, {again});
    EXPECT_TRUE(Succeeded(r)) << Describe(r);
    EXPECT_EQ(Read(alice_), resolved);
    EXPECT_EQ(PatchsetNumber(p2), std::to_string(before + 1));
  }
  r = In(alice_, {"status", "--json"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  EXPECT_FALSE(OutputJSON(r).contains("conflict_paths")) << r.out;
  EXPECT_FALSE(OutputJSON(r).contains("newer_patchset_id")) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Parents, ResolvedOnceTest,
                         ::testing::Values(ParentMoved::kModifiedHere,
                                           ParentMoved::kTeammateLanded,
                                           ParentMoved::kLandedElsewhere,
                                           ParentMoved::kReviewed),
                         [](const auto& info) { return NameOf(info.param); });

}  // namespace
}  // namespace vn::e2e
