// The readers of a tree's state after the roads that leave the workspace on
// patchsets made by the server or a teammate: a sync onto a landing, a
// restack or a sync onto a parent reviewed elsewhere, a switch onto a
// dependent replayed elsewhere and a move. The base the workspace shows then
// holds contents of the changesets below it that this home never fetched;
// status, diff and show find each by its hash. A sync onto a replay made
// elsewhere also takes an edit of the user's along.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "testing/e2e/team_fixture.h"

namespace vn::e2e {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;

// Twelve numbered lines, with some of them replaced.
std::string Lines(const std::map<int, std::string>& changed = {}) {
  return ::vn::e2e::NumberedLines(12, changed);
}

// The road taken, and what the checkout shows once it is.
struct Road {
  const char* name;
  // The road the tree is taken down.
  enum Kind { kSync, kRestack, kSyncAfterReview, kSwitch, kMove } kind;
  std::string checkout;
};
void PrintTo(const Road& r, std::ostream* os) { *os << r.name; }

// Alice's tree K1 (line 2) -> K2 (line 5), the workspace on K2.
class TreeFixture : public TeamFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(StartTeam({{"/acme/web/f.txt", Lines()}}));
    for (Sandbox* box : {&alice_, &bob_})
      ASSERT_TRUE(Succeeded(box->Vn({"init", "acme/web", "ws"})));
    k1_ = Create(alice_, Lines({{2, "K1 2"}}));
    k2_ = Create(alice_, Lines({{2, "K1 2"}, {5, "K2 5"}}));
  }

  RunResult In(const Sandbox& box, const std::vector<std::string>& args,
               const std::string& ws = "ws") const {
    return box.Vn(args, {.cwd = ws});
  }
  void Ok(const Sandbox& box, const std::vector<std::string>& args,
          const std::string& ws = "ws") const {
    RunResult r = In(box, args, ws);
    ASSERT_TRUE(Succeeded(r)) << Describe(r);
  }
  void Write(const Sandbox& box, const std::string& text,
             const std::string& ws = "ws") const {
    box.WriteFile(box.work() / ws / "acme/web/f.txt", text);
  }
  std::string Read(const Sandbox& box) const {
    return box.ReadFile(box.work() / "ws/acme/web/f.txt");
  }
  std::string Create(const Sandbox& box, const std::string& text) {
    Write(box, text);
    RunResult r = In(box, {"create", "-m", "edit", "--json"});
    EXPECT_TRUE(Succeeded(r)) << Describe(r);
    return Succeeded(r) ? OutputJSON(r)["changeset_id"].get<std::string>() : "";
  }
  // Bob's patchset 2 of K1 from a workspace of his own on it, line 10
  // changed.
  void ReviewK1() const {
    Ok(bob_, {"init", "acme/web", "rev", "--changeset", k1_}, ".");
    Write(bob_, Lines({{2, "K1 2"}, {10, "REV 10"}}), "rev");
    Ok(bob_, {"modify"}, "rev");
  }
  std::string k1_, k2_;
};

class TreeStateTest : public TreeFixture,
                      public ::testing::WithParamInterface<Road> {
 protected:
  // The changeset the workspace stands on at the road's end.
  std::string Take(Road::Kind kind) {
    switch (kind) {
      case Road::kSync:
        Create(bob_, Lines({{10, "BOB 10"}}));
        Ok(bob_, {"submit"});
        Ok(alice_, {"sync"});
        return k2_;
      case Road::kRestack:
        ReviewK1();
        Ok(alice_, {"restack"});
        return k2_;
      case Road::kSyncAfterReview:
        ReviewK1();
        Ok(alice_, {"sync"});
        return k2_;
      case Road::kSwitch:
        Ok(alice_, {"down"});
        ReviewK1();
        Ok(bob_, {"restack", "--children"}, "rev");
        Ok(alice_, {"switch", k2_});
        return k2_;
      case Road::kMove:
        Ok(alice_, {"down"});
        Ok(alice_, {"move", "--up"});
        return k1_;
    }
    return "";
  }
};

TEST_P(TreeStateTest, EveryReaderFindsTheContentsOfTheTreeItStandsOn) {
  const Road& road = GetParam();
  const std::string on = Take(road.kind);
  if (HasFatalFailure()) return;
  ASSERT_EQ(Read(alice_), road.checkout);
  const size_t seven = road.checkout.find("line 7\n");
  Write(alice_, road.checkout.substr(0, seven) + "mine 7\n" +
                    road.checkout.substr(seven + 7));

  // The changeset's own line and the user's, against its parent's patchset.
  RunResult r = In(alice_, {"status", "--json"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  EXPECT_FALSE(OutputJSON(r).contains("newer_patchset_id")) << r.out;
  const json change = OutputJSON(r)["changes"][0];
  EXPECT_EQ(change.value("lines_counted", false), true) << change.dump();
  EXPECT_EQ(change.value("lines_added", 0), 2) << change.dump();
  EXPECT_EQ(change.value("lines_removed", 0), 2) << change.dump();
  r = In(alice_, {"diff", "--stat"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  EXPECT_THAT(r.out, HasSubstr("modified  /acme/web/f.txt  +2 -2\n"));
  r = In(alice_, {"diff"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  EXPECT_THAT(r.out, HasSubstr("\n line 6\n-line 7\n+mine 7\n line 8\n"));
  r = In(alice_, {"show", on, "--stat"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  EXPECT_THAT(r.out, HasSubstr("modified  /acme/web/f.txt  +1 -1\n"));
}

INSTANTIATE_TEST_SUITE_P(
    Roads, TreeStateTest,
    ::testing::Values(Road{"SyncOntoALanding", Road::kSync,
                           Lines({{2, "K1 2"}, {5, "K2 5"}, {10, "BOB 10"}})},
                      Road{"RestackOntoAReviewedParent", Road::kRestack,
                           Lines({{2, "K1 2"}, {5, "K2 5"}, {10, "REV 10"}})},
                      Road{"SyncOntoAParentReviewedElsewhere",
                           Road::kSyncAfterReview,
                           Lines({{2, "K1 2"}, {5, "K2 5"}, {10, "REV 10"}})},
                      Road{"SwitchOntoADependentReplayedElsewhere",
                           Road::kSwitch,
                           Lines({{2, "K1 2"}, {5, "K2 5"}, {10, "REV 10"}})},
                      Road{"MoveBelowItsDependent", Road::kMove,
                           Lines({{2, "K1 2"}, {5, "K2 5"}})}),
    [](const auto& info) { return std::string(info.param.name); });

// An edit of Alice's beyond K2 when Bob's modify of K1 replays K2 from his
// workspace: the sync brings the checkout onto the replayed patchset with
// the edit merged in (git merge-file's answer, the held view as the base)
// and names vn modify, which uploads both, where the sync named vn modify
// --sync and that named a restack by hand.
class ReplayedElsewhereTest : public TreeFixture {};

TEST_F(ReplayedElsewhereTest, AnEditOverItIsMergedIntoIt) {
  const std::string held = Lines({{2, "K1 2"}, {5, "K2 5"}});
  const std::string mine = Lines({{2, "K1 2"}, {5, "K2 5"}, {8, "MINE 8"}});
  Write(alice_, mine);
  ReviewK1();
  RunResult r = In(alice_, {"sync", "--json"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  EXPECT_EQ(OutputJSON(r)["remediation_command"], "vn modify") << r.out;
  const std::string both = GitMergeFile(
      mine, held, Lines({{2, "K1 2"}, {5, "K2 5"}, {10, "REV 10"}}));
  EXPECT_EQ(Read(alice_), both);
  EXPECT_EQ(both,
            Lines({{2, "K1 2"}, {5, "K2 5"}, {8, "MINE 8"}, {10, "REV 10"}}));

  Ok(alice_, {"modify"});
  Ok(bob_, {"init", "acme/web", "top", "--changeset", k2_}, ".");
  EXPECT_EQ(bob_.ReadFile(bob_.work() / "top/acme/web/f.txt"), both);
  r = In(alice_, {"status", "--json"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  EXPECT_FALSE(OutputJSON(r).contains("newer_patchset_id")) << r.out;
}

}  // namespace
}  // namespace vn::e2e
