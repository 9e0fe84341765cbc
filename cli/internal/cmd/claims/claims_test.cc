/*
 * Runs WrapError on four RPC status codes, one table row each, and checks the resulting error
 * code, message and retry flag.
 */
#include "cli/internal/cmd/claims/claims.h"

#include <gtest/gtest.h>

#include "cli/clibase/error.h"
#include "rpc/status.h"

namespace vn::cmd::claims {
namespace {

TEST(ClaimsErrorTest, StatusesBecomeClaimErrors) {
  struct Case {
    rpc::Code code;
    std::string want;  // empty: passed on unchanged
    bool retriable;
  };
  for (const Case& c : std::vector<Case>{
           {rpc::Code::kNotFound, "claim_not_found", false},
           {rpc::Code::kFailedPrecondition, "claim_unavailable", false},
           {rpc::Code::kUnavailable, "claim_unavailable", true},
           {rpc::Code::kPermissionDenied, "", false}}) {
    Error err = WrapError(rpc::StatusError(c.code, "server says"));
    auto e = clibase::AsError(err);
    if (c.want.empty()) {
      EXPECT_FALSE(e) << rpc::CodeName(c.code);
      // A status passed on unchanged is no clibase error, so there are no fields to compare.
      continue;
    }
    // Asserted, not merely expected, because the lines below dereference e.
    ASSERT_TRUE(e) << rpc::CodeName(c.code);
    EXPECT_EQ(e->code, c.want);
    EXPECT_EQ(e->message, "server says");
    EXPECT_EQ(e->retriable, c.retriable) << rpc::CodeName(c.code);
  }
}

}  // namespace
}  // namespace vn::cmd::claims
