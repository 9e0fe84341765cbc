// A changeset whose current patchset holds conflicts never reaches the main
// line by accident: every command that writes such a patchset into the
// checkout records its conflicts and writes the update markers, exits 3, and
// `vn modify` and `vn submit` refuse any file that still holds markers, of
// this program's labels or of the service's, named by .vn/conflicts.json or
// not.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "testing/e2e/stack_fixture.h"

namespace vn::e2e {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;

class ConflictedPatchsetTest : public StackFixture {
 protected:
  // The main line changes line 2 of shared.txt, which C changes too; the
  // workspace moves onto C and submits its path: A and B land, and C's
  // restack onto B's landing conflicts on the server, which blocks it. C's
  // current patchset now holds the server's conflict.
  void SubmitIntoAConflict() {
    auto landed = server_->Control(
        "commit", {{"files", {{"/acme/web/shared.txt", "one\nM\nthree\n"}}}});
    ASSERT_TRUE(landed) << landed.error().Text();
    ASSERT_TRUE(Succeeded(Vn({"down"})));
    ASSERT_EQ(State()["current_changeset_id"], ids_["c"]);
    RunResult submit = Vn({"submit"});
    ASSERT_FALSE(Succeeded(submit)) << Describe(submit);
    ASSERT_THAT(submit.out, HasSubstr("merge conflict"));
    json c = Changeset(ids_["c"]);
    ASSERT_TRUE(c["patchsets"].back().contains("conflicts")) << c.dump();
  }

  // shared.txt carries the update markers of the three sides.
  void ExpectUpdateMarkers() const {
    EXPECT_EQ(Read("shared.txt"),
              "one\n<<<<<<< vornwell update local\nC\n"
              "||||||| vornwell update base\ntwo\n=======\nM\n"
              ">>>>>>> vornwell update remote\nthree\n");
    ASSERT_TRUE(HasConflictsFile());
    json record =
        json::parse(box_.ReadFile(box_.work() / "ws/.vn/conflicts.json"));
    EXPECT_EQ(record["changeset_id"], ids_.at("c"));
    EXPECT_EQ(record["patchset_id"], PatchsetOf("c"));
    ASSERT_EQ(record["conflicts"].size(), 1u);
    EXPECT_EQ(record["conflicts"][0]["path"], "/acme/web/shared.txt");
  }
};

TEST_F(ConflictedPatchsetTest, SyncOntoAConflictedPatchsetRecordsItAndExits3) {
  ASSERT_NO_FATAL_FAILURE(SubmitIntoAConflict());
  RunResult sync = Vn({"sync", "--json"});
  EXPECT_TRUE(ExitedWith(sync, 3)) << Describe(sync);
  EXPECT_EQ(ErrorJSON(sync)["code"], "sync_conflicts");
  json out = json::parse(sync.out);
  EXPECT_EQ(out["status"], "conflicts");
  EXPECT_EQ(out["conflict_paths"], json::array({"/acme/web/shared.txt"}));
  EXPECT_EQ(State()["current_changeset_id"], ids_["c"]);
  EXPECT_EQ(State()["current_patchset_id"], PatchsetOf("c"));
  ExpectUpdateMarkers();

  // Neither the markers nor the conflicted patchset go any further.
  json e = VnError({"modify"});
  EXPECT_EQ(e["code"], "unresolved_conflicts");
  e = VnError({"submit"});
  EXPECT_EQ(e["code"], "unresolved_conflicts");
  EXPECT_NE(Changeset(ids_["c"])["status"], "submitted");

  // The resolution goes up with restack --continue; C lands clean.
  Write("shared.txt", "one\nM and C\nthree\n");
  RunResult cont = Vn({"restack", "--continue"});
  ASSERT_TRUE(Succeeded(cont)) << Describe(cont);
  EXPECT_FALSE(HasConflictsFile());
  RunResult submit = Vn({"submit"});
  ASSERT_TRUE(Succeeded(submit)) << Describe(submit);
  EXPECT_EQ(Changeset(ids_["c"])["status"], "submitted");
}

TEST_F(ConflictedPatchsetTest, SwitchingOntoAConflictedPatchsetExits3) {
  ASSERT_NO_FATAL_FAILURE(SubmitIntoAConflict());
  ASSERT_TRUE(ExitedWith(Vn({"sync"}), 3));
  // The checkout as C's patchset holds it, the service's markers in place,
  // and no record: as a workspace written before the record was kept.
  Write("shared.txt",
        "one\n<<<<<<< changeset\nC\n=======\nM\n>>>>>>> upstream\nthree\n");
  std::filesystem::remove(box_.work() / "ws/.vn/conflicts.json");
  // D was restacked onto C's conflicted patchset and records no conflict of
  // its own; back on C the conflict is recorded and marked.
  RunResult up = Vn({"up"});
  ASSERT_TRUE(Succeeded(up)) << Describe(up);
  ASSERT_EQ(State()["current_changeset_id"], ids_["d"]);
  EXPECT_FALSE(HasConflictsFile());
  RunResult down = Vn({"down", "--json"});
  EXPECT_TRUE(ExitedWith(down, 3)) << Describe(down);
  EXPECT_EQ(ErrorJSON(down)["code"], "sync_conflicts");
  EXPECT_EQ(State()["current_changeset_id"], ids_["c"]);
  ExpectUpdateMarkers();
}

// Markers in a file refuse modify and submit though no record names them,
// whichever labels they carry.
TEST_F(ConflictedPatchsetTest, MarkersNoRecordNamesStillRefuse) {
  const struct {
    const char* name;
    const char* text;
  } cases[] = {
      {"client labels",
       "<<<<<<< vornwell update local\nx\n=======\ny\n"
       ">>>>>>> vornwell update remote\n"},
      {"sync labels",
       "<<<<<<< vornwell local\nx\n||||||| vornwell base\n=======\ny\n"
       ">>>>>>> vornwell remote\n"},
      {"server labels", "<<<<<<< changeset\nx\n=======\ny\n>>>>>>> upstream\n"},
  };
  const std::string before = PatchsetOf("d");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Write("d.txt", c.text);
    json e = VnError({"modify"});
    EXPECT_EQ(e["code"], "unresolved_conflicts");
    EXPECT_THAT(e["message"].get<std::string>(), HasSubstr("acme/web/d.txt"));
    EXPECT_EQ(PatchsetOf("d"), before);
  }
  Write("d.txt", "d\n");

  // A patchset that holds markers (recorded elsewhere) is not submitted.
  Amend("a", {{"/acme/web/a.txt",
               "<<<<<<< changeset\na\n=======\nb\n>>>>>>> upstream\n"}});
  ASSERT_TRUE(Succeeded(Vn({"bottom"})));
  json e = VnError({"cs", "submit"});
  EXPECT_EQ(e["code"], "unresolved_conflicts");
  EXPECT_THAT(e["message"].get<std::string>(), HasSubstr("/acme/web/a.txt"));
  EXPECT_NE(Changeset(ids_["a"])["status"], "submitted");
}

}  // namespace
}  // namespace vn::e2e
