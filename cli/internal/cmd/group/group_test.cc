/*
 * Pins the JSON of a group without members, where count and list are still written, and the rule
 * for member_count: a zero gives way to the length of the list, while 5 stands beside two members.
 */
#include "cli/internal/cmd/group/group.h"

#include <gtest/gtest.h>

#include "cli/clibase/output.h"

namespace vn::cmd::group {
namespace {

TEST(GroupRecordTest, CountsAndEmptyLists) {
  vornwell::core::v1::AccountGroup g;
  g.set_account("acme");
  g.set_name("api");
  g.set_handle("@acme/api");
  clibase::Json bare = FromProto(&g);
  EXPECT_EQ(bare.dump(),
            R"({"account":"acme","name":"api","handle":"@acme/api",)"
            R"("member_count":0,"members":[]})");
  g.add_members()->set_username("bob");
  g.add_members()->set_subject_id("usr_2");
  EXPECT_EQ(FromProto(&g).member_count, 2) << "a zero count takes the list's";
  g.set_member_count(5);
  EXPECT_EQ(FromProto(&g).member_count, 5);
  EXPECT_TRUE(FromProto(nullptr).members.empty());
}

}  // namespace
}  // namespace vn::cmd::group
