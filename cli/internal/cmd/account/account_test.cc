/*
 * Tests the steps of the account commands that need no server: reading a role, printing members,
 * and turning a runner pool into details, text and JSON. Hand-made values go in and exact text is
 * compared, so a changed tab, separator or omitted JSON field fails here.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "cli/clibase/output.h"
#include "cli/internal/cmd/account/internal.h"

namespace vn::cmd::account {
namespace {

TEST(AccountRolesTest, RolesAreTrimmedLowerCasedAndListed) {
  EXPECT_EQ(NormalizeRole(" Admin ", true).value(), "admin");
  auto none = NormalizeRole("", true);
  ASSERT_FALSE(none);
  EXPECT_EQ(clibase::AsError(none.error())->code, "role_required");
  auto empty = NormalizeRole("", false);
  ASSERT_FALSE(empty);
  EXPECT_EQ(clibase::AsError(empty.error())->code, "invalid_role");
  auto owners = NormalizeRole("owners", true);
  ASSERT_FALSE(owners);
  EXPECT_EQ(clibase::AsError(owners.error())->message,
            "role must be one of owner, admin, writer, member, contributor, "
            "reader");
  // The outer spaces go first, then a single "@", so the second one stays.
  EXPECT_EQ(DropAt(" @@bob "), "@bob");
}

TEST(AccountMembersTest, MemberLines) {
  // The second member has no username and no details: its line starts with the subject id and ends
  // after the role, without a trailing tab or empty brackets.
  std::vector<MemberOutput> members{
      {"alice", "usr_1", "owner", "Alice A", "person", true, false},
      {"", "usr_2", "writer", "", "", false, false},
      {"carol", "usr_3", "reader", "", "person", true, true}};
  std::ostringstream out;
  PrintMembers(out, members);
  EXPECT_EQ(out.str(),
            "alice\towner\t(Alice A, person, you)\n"
            "usr_2\twriter\n"
            "carol\treader\t(person, claimed this agent, you)\n");
  clibase::Json j = MembersOutput{"acme", "", {}};
  EXPECT_EQ(j.dump(), R"({"account":"acme","members":[]})");
}

TEST(AccountRunnersTest, PoolDetailsAndText) {
  google::protobuf::RepeatedPtrField<v1::AgentDaemon> daemons;
  v1::AgentDaemon* d = daemons.Add();
  d->set_id("rn_1");
  d->set_status("online");
  d->set_version("v1.4.2");
  d->add_labels("gpu");
  // Repeats "gpu" with spaces around it; the expected labels hold it once.
  d->add_labels(" gpu ");
  v1::RunnerMetadata* m = d->mutable_metadata();
  m->set_os("linux");
  m->set_arch("x86_64");
  // The labels "Linux" and "x86_64" repeat the operating system and architecture set above, and
  // the expected list leaves them out whatever their case.
  m->add_labels("Linux");
  m->add_labels("x86_64");
  m->add_labels("gpu");
  m->add_labels("linux-large");
  m->set_check_concurrency(2);
  // Three ids meet two names and one known daemon. The second name equals its id, so the line
  // shows it once; the third runner has neither name nor details.
  CIRunnersOutput out{"acme", {"rn_1", "rn_2", "rn_3"}, {"build", "rn_2"}, {}};
  out.runners = RunnerDetails(out.daemon_ids, out.daemon_names, daemons);
  ASSERT_EQ(out.runners.size(), 3u);
  EXPECT_EQ(out.runners[0].labels,
            (std::vector<std::string>{"gpu", "linux-large"}));
  EXPECT_EQ(out.runners[2].name, "") << "the names list is shorter";
  std::ostringstream text;
  PrintCIRunners(text, out);
  EXPECT_EQ(text.str(),
            "account: acme\n"
            "  1. build (rn_1)  [online] \u00b7 v1.4.2 \u00b7 linux \u00b7 "
            "x86_64 \u00b7 2 slots \u00b7 labels: gpu, linux-large\n"
            "  2. rn_2\n"
            "  3. rn_3\n");
  clibase::Json j = out.runners[2];
  EXPECT_EQ(j.dump(), R"({"id":"rn_3"})");

  CIRunnersOutput empty{"acme", {}, {}, {}};
  std::ostringstream none;
  PrintCIRunners(none, empty);
  EXPECT_EQ(none.str(), "no runners configured for acme\n");
  // An empty pool is written as null lists, unlike the empty members array above.
  clibase::Json ej = empty;
  EXPECT_EQ(ej.dump(),
            R"({"account":"acme","daemon_ids":null,"daemon_names":null})");
}

}  // namespace
}  // namespace vn::cmd::account
