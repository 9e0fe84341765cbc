/*
 * Checks the two output forms, the wording of failed submit calls and the test for a landing by
 * the server. The output tests share the response built by Partial and read back what a FakeApp
 * collected, while the other two call plain functions on values built in place.
 */
#include "cli/internal/cmd/changeset/submit_results.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "rpc/status.h"
#include "testing/testutil/fake_app.h"

namespace vn::cmd::changeset {
namespace {

// One landed and two blocked results, so that a single response exercises both line forms, the
// closing partial line and both kinds of blocked reason.
v1::SubmitStackResponse Partial() {
  v1::SubmitStackResponse r;
  r.set_stack_id("stk_1");
  r.set_status("partial");
  auto* a = r.add_results();
  a->set_changeset_id("cs_aaaaaaaaaaaaaaaa");
  a->set_status("submitted");
  a->set_commit_id("sha256:c1");
  auto* b = r.add_results();
  b->set_changeset_id("cs_bbbbbbbbbbbbbbbb");
  b->set_status("blocked");
  // The reason is a code with spaces around it; the expected output shows it replaced by a
  // sentence, while the free text of the third result comes out unchanged.
  b->set_blocked_reason(" BlockedOnStackParent ");
  auto* c = r.add_results();
  c->set_changeset_id("cs_cccccccccccccccc");
  c->set_status("blocked");
  c->set_blocked_reason("required check \"build\" is failing");
  return r;
}

TEST(WriteSubmitDependencies, TextLinesWithDisplayReasons) {
  testutil::FakeApp app;
  ASSERT_TRUE(WriteSubmitDependencies(app, Partial(), {}));
  EXPECT_EQ(app.out.str(),
            "submitted aaaaaaaaaa\n"
            "blocked bbbbbbbbbb: base changeset has not landed\n"
            "blocked cccccccccc: required check \"build\" is failing\n"
            "dependencies partially submitted\n");
  // The same response under quiet must print nothing and still return success.
  testutil::FakeApp quiet;
  clibase::Options opts;
  opts.quiet = true;
  ASSERT_TRUE(WriteSubmitDependencies(quiet, Partial(), opts));
  EXPECT_EQ(quiet.out.str(), "");
}

TEST(WriteSubmitDependencies, TheRecordLeavesEmptyIdsOut) {
  testutil::FakeApp app;
  clibase::Options opts;
  opts.format = "json";
  ASSERT_TRUE(WriteSubmitDependencies(app, Partial(), opts));
  auto j = nlohmann::json::parse(app.out.str());
  EXPECT_EQ(j["dependency_id"], "stk_1");
  EXPECT_EQ(j["status"], "partial");
  ASSERT_EQ(j["results"].size(), 3u);
  // The whole object is compared, so an empty pending_publish_id or blocked_reason written as a
  // key would fail the test. The ids are the full ones here, unlike in the text lines.
  EXPECT_EQ(j["results"][0],
            (nlohmann::json{{"changeset_id", "cs_aaaaaaaaaaaaaaaa"},
                            {"status", "submitted"},
                            {"commit_id", "sha256:c1"}}));
  EXPECT_EQ(
      j["results"][1],
      (nlohmann::json{{"changeset_id", "cs_bbbbbbbbbbbbbbbb"},
                      {"status", "blocked"},
                      {"blocked_reason", "base changeset has not landed"}}));
}

TEST(CLISubmitBlockReason, ServerMessageElseCodeNameElseText) {
  EXPECT_EQ(CLISubmitBlockReason(std::nullopt), "");
  EXPECT_EQ(CLISubmitBlockReason(rpc::StatusError(
                rpc::Code::kFailedPrecondition, "NeedsBaseUpdate")),
            "NeedsBaseUpdate");
  // An empty server message must fall through to the name of the code and not give an empty
  // reason, which the writers would take for not blocked.
  EXPECT_EQ(CLISubmitBlockReason(
                rpc::StatusError(rpc::Code::kFailedPrecondition, "")),
            "FailedPrecondition");
  EXPECT_EQ(CLISubmitBlockReason(Error("dial failed")), "dial failed");
}

TEST(LandedByServerMerge, OnlyANewerPatchsetTheServerMadeCounts) {
  // Builds a changeset whose current patchset is always ps_2, so that the cases below differ only
  // in its kind and in the submitted id they pass.
  auto changeset = [](std::string current_kind) {
    v1::Changeset cs;
    auto* p1 = cs.add_patchsets();
    p1->set_id("ps_1");
    auto* p2 = cs.add_patchsets();
    p2->set_id("ps_2");
    p2->set_kind(std::move(current_kind));
    cs.set_current_patchset_id("ps_2");
    return cs;
  };
  v1::Changeset regenerated = changeset("submit_regenerate");
  v1::Changeset merged = changeset("submit_merge");
  v1::Changeset uploaded = changeset("");
  EXPECT_TRUE(LandedByServerMerge(&regenerated, "ps_1"));
  EXPECT_TRUE(LandedByServerMerge(&merged, "ps_1"));
  EXPECT_FALSE(LandedByServerMerge(&merged, "ps_2"));  // what was submitted
  // A newer patchset with no kind does not count, although its id differs from the submitted one.
  EXPECT_FALSE(LandedByServerMerge(&uploaded, "ps_1"));
  EXPECT_FALSE(LandedByServerMerge(&merged, ""));
  EXPECT_FALSE(LandedByServerMerge(nullptr, "ps_1"));
  // With no patchsets there is no current one to compare.
  v1::Changeset none;
  EXPECT_FALSE(LandedByServerMerge(&none, "ps_1"));
}

}  // namespace
}  // namespace vn::cmd::changeset
