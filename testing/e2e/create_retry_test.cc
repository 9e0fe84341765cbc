// vn create cut short after the server made the changeset, end to end: by a
// failure of a later call, by a SIGKILL (the test-only
// VN_TEST_FAIL_AFTER=kill:<stage> hook) and by a failing state write. The
// retry finds the changeset through the create journal and reuses it, so one
// changeset exists in the end, with one patchset of the user's edits, and the
// state names it; every failure after the changeset exists names it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "testing/e2e/workspace_fixture.h"

namespace vn::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;

class CreateRetryTest : public WorkspaceFixture {
 protected:
  void SetUp() override {
    WorkspaceFixture::SetUp();
    ASSERT_NO_FATAL_FAILURE(
        Land({{"/acme/web/a.txt", "a\n"}, {"/acme/web/b.txt", "b\n"}}));
    RunResult r = box_.Vn({"init", "acme/web", "ws"});
    ASSERT_TRUE(Succeeded(r)) << Describe(r);
  }
  void Edit(const std::string& rel, const std::string& content) const {
    box_.WriteFile(box_.work() / "ws/acme/web" / rel, content);
  }
  json State() const {
    return json::parse(box_.ReadFile(box_.work() / "ws/.vn/state.json"));
  }
  json Changesets() const {
    RunResult r = InWs({"cs", "list", "--json"});
    EXPECT_TRUE(Succeeded(r)) << Describe(r);
    json out = OutputJSON(r);
    if (out.is_object() && out.contains("changesets")) return out["changesets"];
    return out;
  }
  // The one changeset of the slice, checked to hold one patchset with the
  // edited paths, and named by the state.
  void ExpectOneChangeset(const std::vector<std::string>& paths) const {
    json list = Changesets();
    ASSERT_TRUE(list.is_array()) << list.dump();
    ASSERT_EQ(list.size(), 1u) << list.dump();
    const std::string id = list[0]["id"];
    auto cs = server_->Control("changeset", {{"id", id}});
    ASSERT_TRUE(cs) << cs.error().Text();
    ASSERT_EQ((*cs)["patchsets"].size(), 1u) << cs->dump();
    std::vector<std::string> got;
    for (const auto& e : (*cs)["patchsets"][0]["file_edits"])
      got.push_back(e["path"]);
    EXPECT_THAT(got, ::testing::UnorderedElementsAreArray(paths));
    json st = State();
    EXPECT_EQ(st["current_changeset_id"], id);
    EXPECT_EQ(st["current_patchset_id"], (*cs)["current_patchset_id"]);
    EXPECT_FALSE(fs::exists(box_.work() / "ws/.vn/create-journal.json"));
  }
};

// Cut short at each point after the changeset exists, by a failure or a
// kill: the retry makes no second changeset and no second patchset.
TEST_F(CreateRetryTest, RetryAfterEachCutReusesTheChangeset) {
  struct Case {
    std::string hook;
    bool killed;
  };
  for (const Case& c : std::vector<Case>{{"create_changeset", false},
                                         {"kill:create_changeset", true},
                                         {"create_patchset", false},
                                         {"kill:create_patchset", true}}) {
    SCOPED_TRACE(c.hook);
    fs::remove_all(box_.work() / "ws");
    RunResult init = box_.Vn({"init", "acme/web", "ws"});
    ASSERT_TRUE(Succeeded(init)) << Describe(init);
    const size_t before = Changesets().size();
    Edit("a.txt", "mine\n");

    RunResult cut =
        box_.Vn({"create", "-m", "mine"},
                {.cwd = "ws", .env = {{"VN_TEST_FAIL_AFTER", c.hook}}});
    if (c.killed) {
      ASSERT_EQ(cut.exit_code, 128 + 9) << Describe(cut);
    } else {
      ASSERT_FALSE(Succeeded(cut)) << Describe(cut);
      EXPECT_THAT(cut.err, HasSubstr(" was created on the server")) << cut.err;
    }
    EXPECT_EQ(State().value("current_changeset_id", ""), "");

    RunResult retry = InWs({"create", "-m", "mine", "--json"});
    ASSERT_TRUE(Succeeded(retry)) << Describe(retry);
    EXPECT_THAT(retry.err, HasSubstr("reusing changeset")) << retry.err;
    json list = Changesets();
    EXPECT_EQ(list.size(), before + 1) << list.dump();
    const std::string id = OutputJSON(retry)["changeset_id"];
    EXPECT_EQ(State()["current_changeset_id"], id);
    auto cs = server_->Control("changeset", {{"id", id}});
    ASSERT_TRUE(cs);
    EXPECT_EQ((*cs)["patchsets"].size(), 1u) << cs->dump();
    EXPECT_FALSE(fs::exists(box_.work() / "ws/.vn/create-journal.json"));
  }
}

// Killed after the tree, after the changeset (before its id was recorded)
// or after the patchset, and retried under another title or the same: the
// retry finds what the killed run made by what stood before its first
// call, not by the title, so there is one tree and one changeset, titled as
// the retry asks.
TEST_F(CreateRetryTest, ARetryFindsWhatTheKilledRunMadeWhateverItsTitle) {
  struct Case {
    std::string hook;
    std::string retry_title;
    bool reused;  // a changeset existed to reuse
  };
  for (const Case& c : std::vector<Case>{
           {"kill:create_tree", "mine", false},
           {"kill:create_tree", "other", false},
           {"kill:create_changeset", "other", true},
           {"kill:create_patchset", "other", true},
       }) {
    SCOPED_TRACE(c.hook + " then " + c.retry_title);
    fs::remove_all(box_.work() / "ws");
    RunResult init = box_.Vn({"init", "acme/web", "ws"});
    ASSERT_TRUE(Succeeded(init)) << Describe(init);
    const size_t before = Changesets().size();
    ASSERT_TRUE(server_->Control("clear-calls"));
    Edit("a.txt", "mine\n");

    RunResult cut =
        box_.Vn({"create", "-m", "mine"},
                {.cwd = "ws", .env = {{"VN_TEST_FAIL_AFTER", c.hook}}});
    ASSERT_EQ(cut.exit_code, 128 + 9) << Describe(cut);

    RunResult retry = InWs({"create", "-m", c.retry_title, "--json"});
    ASSERT_TRUE(Succeeded(retry)) << Describe(retry);
    if (c.reused) {
      EXPECT_THAT(retry.err, HasSubstr("reusing changeset")) << retry.err;
      EXPECT_THAT(retry.err, HasSubstr("now titled \"other\"")) << retry.err;
    }
    EXPECT_EQ(Changesets().size(), before + 1);
    auto calls = server_->Control("calls", {{"method", "CreateStack"}});
    ASSERT_TRUE(calls) << calls.error().Text();
    size_t trees = 0;
    for (const auto& call : (*calls)["calls"]) trees += call["requests"].size();
    EXPECT_EQ(trees, 1u) << "a second tree was made: " << calls->dump();
    const json out = OutputJSON(retry);
    const std::string id = out["changeset_id"];
    auto cs = server_->Control("changeset", {{"id", id}});
    ASSERT_TRUE(cs);
    EXPECT_EQ((*cs)["title"], c.retry_title);
    EXPECT_EQ((*cs)["patchsets"].size(), 1u) << cs->dump();
    EXPECT_EQ(State()["current_changeset_id"], id);
    EXPECT_FALSE(fs::exists(box_.work() / "ws/.vn/create-journal.json"));
  }
}

// vn cs create (a changeset of no tree) cut short after the server made the
// changeset, by a kill before its id was recorded, a kill after its patchset
// or a failed upload, and retried under another title: one changeset, titled
// as the retry asks, with one patchset, and the failure names it.
TEST_F(CreateRetryTest, StandaloneCreateIsJournalledToo) {
  struct Case {
    std::string hook;  // empty: the upload fails once on the server
  };
  for (const Case& c : std::vector<Case>{
           {"kill:create_changeset"}, {"kill:create_patchset"}, {""}}) {
    SCOPED_TRACE(c.hook.empty() ? "failed upload" : c.hook);
    fs::remove_all(box_.work() / "ws");
    RunResult init = box_.Vn({"init", "acme/web", "ws"});
    ASSERT_TRUE(Succeeded(init)) << Describe(init);
    const size_t before = Changesets().size();
    Edit("b.txt", "mine\n");

    if (c.hook.empty()) {
      ASSERT_TRUE(server_->Control(
          "fault", {{"method", "ChangesetService/UpdateChangeset"},
                    {"code", "Internal"},
                    {"times", 1}}));
      RunResult failed = InWs({"cs", "create", "-m", "mine"});
      ASSERT_FALSE(Succeeded(failed)) << Describe(failed);
      EXPECT_THAT(failed.err, HasSubstr(" was created on the server (run vn "
                                        "cs create again"))
          << failed.err;
    } else {
      RunResult cut =
          box_.Vn({"cs", "create", "-m", "mine"},
                  {.cwd = "ws", .env = {{"VN_TEST_FAIL_AFTER", c.hook}}});
      ASSERT_EQ(cut.exit_code, 128 + 9) << Describe(cut);
    }
    EXPECT_EQ(State().value("current_changeset_id", ""), "");

    RunResult retry = InWs({"cs", "create", "-m", "other", "--json"});
    ASSERT_TRUE(Succeeded(retry)) << Describe(retry);
    EXPECT_THAT(retry.err, HasSubstr("now titled \"other\"")) << retry.err;
    EXPECT_EQ(Changesets().size(), before + 1);
    const std::string id = OutputJSON(retry)["changeset_id"];
    auto cs = server_->Control("changeset", {{"id", id}});
    ASSERT_TRUE(cs);
    EXPECT_EQ((*cs)["title"], "other");
    ASSERT_EQ((*cs)["patchsets"].size(), 1u) << cs->dump();
    EXPECT_EQ(State()["current_changeset_id"], id);
    EXPECT_EQ(State()["current_patchset_id"], (*cs)["current_patchset_id"]);
    EXPECT_FALSE(fs::exists(box_.work() / "ws/.vn/create-journal.json"));
  }
}

// A server failure of the patchset upload: the error names the changeset
// that exists, and the retry uploads the patchset to it.
TEST_F(CreateRetryTest, FailedUploadNamesTheChangesetAndTheRetryFinishesIt) {
  Edit("a.txt", "mine\n");
  Edit("b.txt", "also\n");
  ASSERT_TRUE(
      server_->Control("fault", {{"method", "ChangesetService/UpdateChangeset"},
                                 {"code", "Internal"},
                                 {"times", 1}}));
  RunResult failed = InWs({"create", "-m", "mine"});
  ASSERT_FALSE(Succeeded(failed)) << Describe(failed);
  json list = Changesets();
  ASSERT_EQ(list.size(), 1u) << list.dump();
  const std::string id = list[0]["id"];
  std::string short_id = id.substr(3, 10);
  EXPECT_THAT(failed.err, HasSubstr("changeset " + short_id + " was created"))
      << failed.err;

  RunResult retry = InWs({"create", "-m", "mine"});
  ASSERT_TRUE(Succeeded(retry)) << Describe(retry);
  ASSERT_NO_FATAL_FAILURE(
      ExpectOneChangeset({"/acme/web/a.txt", "/acme/web/b.txt"}));
}

// vn create --submit cut short once the state names its changeset and
// before its submit is made: killed right after the state, its reply lost
// to the tree read that reports it, or the blob read of the submit's check
// refused. The failure names the changeset and the rerun; the rerun, which
// once said nothing had changed and left the changeset a draft, reports it
// and submits it, once, and a third run has nothing owed.
TEST_F(CreateRetryTest, ACutShortSubmitIsFinishedOnceByTheRerun) {
  struct Case {
    std::string name;
    std::string hook;  // VN_TEST_FAIL_AFTER of the first run
    json fault;        // the server's fault plan for the first run
  };
  const std::vector<Case> cases = {
      {"killed after the state", "kill:create_state"},
      {"tree read refused",
       "",
       {{"method", "GetStack"}, {"code", "Unavailable"}, {"times", 10}}},
      {"blob read refused",
       "",
       {{"method", "ReadBlobStream"},
        {"code", "Unavailable"},
        {"message", "injected"},
        {"times", 10}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(box_.work() / "ws");
    ASSERT_TRUE(Succeeded(box_.Vn({"init", "acme/web", "ws"})));
    const size_t before = Changesets().size();
    ASSERT_TRUE(server_->Control("clear-calls"));
    Edit("a.txt", c.name + "\n");
    if (!c.fault.is_null()) {
      ASSERT_TRUE(server_->Control("fault", c.fault));
    }
    RunResult cut =
        box_.Vn({"create", "--submit", "-m", c.name, "--json"},
                {.cwd = "ws", .env = {{"VN_TEST_FAIL_AFTER", c.hook}}});
    ASSERT_TRUE(server_->Control("clear-faults"));
    ASSERT_FALSE(Succeeded(cut)) << Describe(cut);
    const std::string id = State().value("current_changeset_id", "");
    ASSERT_FALSE(id.empty()) << "the state names no changeset";
    const std::string short_id = id.substr(3, 10);
    if (c.hook.empty()) {
      const json err = ErrorJSON(cut);
      EXPECT_THAT(err.value("message", ""), HasSubstr(short_id)) << cut.err;
      EXPECT_THAT(err.value("hint", ""), HasSubstr("vn create")) << cut.err;
    }
    EXPECT_EQ(server_->CallCount("SubmitChangeset"), 0u);

    RunResult again = InWs({"create", "--submit", "-m", c.name, "--json"});
    ASSERT_TRUE(Succeeded(again)) << Describe(again);
    EXPECT_EQ(OutputJSON(again).value("changeset_id", ""), id);
    EXPECT_THAT(again.err, Not(HasSubstr("nothing changed")));
    EXPECT_EQ(server_->CallCount("SubmitChangeset"), 1u);
    auto cs = server_->Control("changeset", {{"id", id}});
    ASSERT_TRUE(cs) << cs.error().Text();
    EXPECT_EQ((*cs)["status"], "submitted") << cs->dump();
    EXPECT_EQ((*cs)["patchsets"].size(), 1u) << cs->dump();
    EXPECT_EQ(Changesets().size(), before + 1) << "a second changeset";
    EXPECT_FALSE(fs::exists(box_.work() / "ws/.vn/create-journal.json"));

    // Nothing is owed any more: a third run is a create of nothing.
    RunResult third = InWs({"create", "--submit", "-m", c.name});
    EXPECT_THAT(third.err, HasSubstr("nothing changed")) << Describe(third);
    EXPECT_EQ(server_->CallCount("SubmitChangeset"), 1u);
  }
}

// vn modify killed after the server applied its patchset: the next modify
// takes that patchset up as the state's own, instead of refusing the
// workspace as out of date or uploading the edits a second time.
TEST_F(CreateRetryTest, ModifyKilledAfterItsUploadIsTakenUp) {
  Edit("a.txt", "mine\n");
  RunResult created = InWs({"create", "-m", "mine", "--json"});
  ASSERT_TRUE(Succeeded(created)) << Describe(created);
  const std::string id = OutputJSON(created)["changeset_id"];
  const std::string first = State()["current_patchset_id"];

  Edit("b.txt", "more\n");
  RunResult killed = box_.Vn(
      {"modify"},
      {.cwd = "ws", .env = {{"VN_TEST_FAIL_AFTER", "kill:modify_patchset"}}});
  ASSERT_EQ(killed.exit_code, 128 + 9) << Describe(killed);
  EXPECT_EQ(State()["current_patchset_id"], first);
  auto cs = server_->Control("changeset", {{"id", id}});
  ASSERT_TRUE(cs);
  ASSERT_EQ((*cs)["patchsets"].size(), 2u) << cs->dump();
  const std::string second = (*cs)["current_patchset_id"];

  RunResult again = InWs({"modify"});
  ASSERT_TRUE(Succeeded(again)) << Describe(again);
  EXPECT_THAT(again.err, HasSubstr("took up patchset 2")) << again.err;
  EXPECT_EQ(State()["current_patchset_id"], second);
  cs = server_->Control("changeset", {{"id", id}});
  ASSERT_TRUE(cs);
  EXPECT_EQ((*cs)["patchsets"].size(), 2u) << cs->dump();
  EXPECT_FALSE(fs::exists(box_.work() / "ws/.vn/modify-journal.json"));
}

}  // namespace
}  // namespace vn::e2e
