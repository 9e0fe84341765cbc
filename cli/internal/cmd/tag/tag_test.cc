/*
 * Checks that a filled tag becomes JSON with its unset message and creator fields left out, and
 * that an empty or null tag gives defaults.
 */
#include "cli/internal/cmd/tag/tag.h"

#include <gtest/gtest.h>

#include "cli/clibase/output.h"

namespace vn::cmd::tag {
namespace {

TEST(TagRecordTest, FieldsAndOmissions) {
  vornwell::core::v1::Tag t;
  t.mutable_slice()->set_account("acme");
  t.mutable_slice()->set_slice("web");
  t.set_name("v1");
  t.set_commit_id("sha256:abc");
  t.set_definition_version(4);
  clibase::Json j = ToOutput(&t);
  EXPECT_EQ(j.dump(),
            R"({"slice":"acme/web","name":"v1","commit_id":"sha256:abc",)"
            R"("definition_version":4})");
  // Joining an unset account and slice with a slash would give "/", so empty text is pinned here.
  vornwell::core::v1::Tag bare;
  EXPECT_EQ(ToOutput(&bare).slice, "") << "no slice, no text";
  EXPECT_EQ(ToOutput(nullptr).definition_version, 0);
}

}  // namespace
}  // namespace vn::cmd::tag
