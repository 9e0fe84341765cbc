// No dead ends: every refusal of sync, create and modify names a command
// that gets the user out, its JSON remediation command agrees with the
// hint, and that command does what it says. Each test follows the hints to
// the end: after the active changeset was abandoned with edits in the
// workspace, and with conflict markers a sync left unresolved.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "testing/e2e/workspace_fixture.h"

namespace vn::e2e {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;

class DeadEndsTest : public WorkspaceFixture {
 protected:
  std::string Current() const {
    return json::parse(box_.ReadFile(box_.work() / "ws/.vn/state.json"))
        .value("current_changeset_id", "");
  }
  // The refusal's error object, with its hint naming what its remediation
  // command names.
  json Refusal(const RunResult& r, const std::string& code,
               const std::string& way_out) const {
    EXPECT_FALSE(Succeeded(r)) << Describe(r);
    const json err = ErrorJSON(r);
    EXPECT_EQ(err.value("code", ""), code) << r.err;
    EXPECT_EQ(err.value("remediation_command", ""), way_out) << r.err;
    EXPECT_THAT(err.value("hint", ""), HasSubstr(way_out)) << r.err;
    return err;
  }
};

TEST_F(DeadEndsTest, AnAbandonedChangesetWithEditsLeadsToCreate) {
  ASSERT_NO_FATAL_FAILURE(Land({{"/acme/web/a.txt", "a\n"}}));
  ASSERT_TRUE(Succeeded(box_.Vn({"init", "acme/web", "ws"})));
  box_.WriteFile(box_.work() / "ws/acme/web/b.txt", "b\n");
  RunResult made = InWs({"create", "-m", "one", "--json"});
  ASSERT_TRUE(Succeeded(made)) << Describe(made);
  const std::string first = OutputJSON(made)["changeset_id"];
  box_.WriteFile(box_.work() / "ws/acme/web/b.txt", "b, more\n");
  ASSERT_TRUE(Succeeded(InWs({"cs", "abandon", first})));

  Refusal(InWs({"sync", "--json"}), "sync_needs_changeset", "vn create");
  RunResult created = InWs({"create", "-m", "two", "--json"});
  ASSERT_TRUE(Succeeded(created)) << Describe(created);
  const std::string second = OutputJSON(created)["changeset_id"];
  EXPECT_NE(second, first);
  EXPECT_EQ(Current(), second);
  RunResult synced = InWs({"sync"});
  EXPECT_TRUE(Succeeded(synced)) << Describe(synced);
  auto cs = server_->Control("changeset", {{"id", second}});
  ASSERT_TRUE(cs);
  EXPECT_EQ((*cs)["patchsets"].back()["file_edits"][0]["path"],
            "/acme/web/b.txt");
}

TEST_F(DeadEndsTest, ConflictMarkersLeadToModify) {
  ASSERT_NO_FATAL_FAILURE(Land({{"/acme/web/a.txt", "a\n"}}));
  ASSERT_TRUE(Succeeded(box_.Vn({"init", "acme/web", "ws"})));
  const auto a = box_.work() / "ws/acme/web/a.txt";
  box_.WriteFile(a, "mine\n");
  ASSERT_TRUE(Succeeded(InWs({"create", "-m", "mine"})));
  ASSERT_NO_FATAL_FAILURE(Land({{"/acme/web/a.txt", "theirs\n"}}));

  RunResult sync = InWs({"sync", "--json"});
  EXPECT_TRUE(ExitedWith(sync, 3)) << Describe(sync);
  Refusal(sync, "sync_conflicts", "vn modify");
  ASSERT_THAT(box_.ReadFile(a), HasSubstr("<<<<<<<"));

  // Neither a new changeset nor a sync run again takes the markers; both
  // name the file and the way out.
  json err = Refusal(InWs({"create", "-m", "on top", "--json"}),
                     "unresolved_conflicts", "vn create");
  EXPECT_THAT(err.value("message", ""), HasSubstr("acme/web/a.txt"));
  err = Refusal(InWs({"sync", "--json"}), "unresolved_conflicts", "vn modify");
  EXPECT_THAT(err.value("message", ""), HasSubstr("acme/web/a.txt"));

  box_.WriteFile(a, "mine and theirs\n");
  RunResult modified = InWs({"modify"});
  ASSERT_TRUE(Succeeded(modified)) << Describe(modified);
  RunResult again = InWs({"sync"});
  EXPECT_TRUE(Succeeded(again)) << Describe(again);
  RunResult st = InWs({"status", "--json"});
  ASSERT_TRUE(Succeeded(st)) << Describe(st);
  EXPECT_FALSE(OutputJSON(st).contains("conflict_paths")) << st.out;
}

}  // namespace
}  // namespace vn::e2e
