/*
 * Checks the label, printing and subject-id helpers on literal values, and the overlap collectors
 * only with inputs that make them return before any request, so the tests need no server.
 */
#include "cli/internal/cmd/intent/intent.h"

#include <gtest/gtest.h>

#include <sstream>

namespace vn::cmd::intent {
namespace {

TEST(IntentLabelsTest, ActorLabelsAndPrintedSummaries) {
  struct Case {
    std::string user, controller, subject, want;
  };
  // In the second row the padded controller is trimmed before it is compared, so it equals the
  // user and adds no "(for ...)".
  for (const Case& c : std::vector<Case>{
           {"user1", "user2", "s1", "user1 (for user2)"},
           {"user1", " user1 ", "s1", "user1"},
           {" ", "", "u1", "u1"},
           {"", "boss", "u1", "u1 (for boss)"},
       }) {
    EXPECT_EQ(FormatActorLabel(c.user, c.controller, c.subject), c.want)
        << c.user << "/" << c.controller;
  }

  std::ostringstream out;
  PrintOverlapWarnings(out, {});
  EXPECT_EQ(out.str(), "");
  OverlapWarningOutput a, blank, b;
  a.summary = "warning: one";
  blank.summary = "  ";
  b.summary = "warning: two";
  // The blank summary yields no line at all, not even an empty one.
  PrintOverlapWarnings(out, {a, blank, b});
  EXPECT_EQ(out.str(), "warning: one\nwarning: two\n");
}

TEST(IntentOverlapTest, NothingIsFetchedWithoutAConnectionOrPaths) {
  v1::SliceRef slice;
  slice.set_account("acme");
  slice.set_slice("web");
  workspace::UserConfig cfg;
  EXPECT_TRUE(CollectPathOverlapWarnings(Context::Background(), nullptr,
                                         nullptr, cfg, &slice, {"/acme/web/a"},
                                         {})
                  .empty());
  EXPECT_TRUE(CollectPatternOverlapWarnings(Context::Background(), nullptr,
                                            nullptr, cfg, &slice, "  ", {})
                  .empty());
  // A configured id is trimmed and returned before the connection is looked at, so null is enough
  // here.
  cfg.subject_id = " usr_1 ";
  EXPECT_EQ(BestEffortSubjectID(Context::Background(), nullptr, cfg), "usr_1");
}

}  // namespace
}  // namespace vn::cmd::intent
