// Reaching a server that does not answer, end to end: with --verbose vn
// names each attempt of its wait, a sign-in without a saved server names the
// address it tried and a way that exists to choose another, and vn doctor
// says what went wrong in its own words rather than the socket call's.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "testing/e2e/harness.h"

namespace vn::e2e {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;

class ConnectingTest : public ::testing::Test {
 protected:
  void SignedInAt(const std::string& addr) {
    box_.WriteFile(
        box_.home() / ".vornwell/config.json",
        json({{"server_addr", addr}, {"token", "vnsess_alice"}}).dump());
  }
  Sandbox box_;
  const std::string closed_ = ClosedLoopbackAddress();
};

// With --verbose each failed attempt is a line of its own, with the pause
// before the next; through a pipe nothing else is said while vn waits.
TEST_F(ConnectingTest, VerboseNamesEachAttemptOfTheWait) {
  SignedInAt(closed_);
  RunResult r = box_.VnInterruptedWhen(
      {"--verbose", "auth", "status"}, [](std::string_view err) {
        return err.find("attempt 3 failed") != std::string_view::npos;
      });
  EXPECT_EQ(r.exit_code, 2) << Describe(r);
  const std::string why = "connection refused, nothing listens at that address";
  EXPECT_THAT(r.err, HasSubstr("connecting to " + closed_ +
                               ": attempt 1 "
                               "failed: " +
                               why + "; trying again in 200ms\n"));
  EXPECT_THAT(r.err, HasSubstr("connecting to " + closed_ +
                               ": attempt 2 "
                               "failed: " +
                               why + "; trying again in 400ms\n"));
  EXPECT_THAT(r.err, Not(HasSubstr("waiting for"))) << r.err;
  EXPECT_THAT(r.err, Not(HasSubstr("dial tcp"))) << r.err;
}

// No configuration and no server of the environment's: the sign-in names the
// address it tried, and its hint points at what chooses another, not at vn
// auth status, which shows no address then.
TEST_F(ConnectingTest, ASignInThatReachesNothingNamesTheAddressItTried) {
  box_.UnsetEnv("VN_SERVER_ADDR");
  RunResult r = box_.Vn({"auth", "login", "--server", closed_, "--json"});
  EXPECT_EQ(r.exit_code, 1) << Describe(r);
  const json e = ErrorJSON(r);
  EXPECT_EQ(e.value("code", ""), "server_unavailable") << Describe(r);
  EXPECT_EQ(e.value("message", ""),
            "could not reach the server at " + closed_ +
                ": connection refused, nothing listens at that address")
      << Describe(r);
  EXPECT_EQ(e.value("hint", ""),
            "Check your network, or sign in to another server with vn auth "
            "login --server <host:port> (VN_SERVER_ADDR sets the default).")
      << Describe(r);
  RunResult status = box_.Vn({"auth", "status"});
  ASSERT_TRUE(Succeeded(status)) << Describe(status);
  EXPECT_EQ(status.out, "not logged in\n");
}

TEST_F(ConnectingTest, DoctorSaysATransportFailureInItsOwnWords) {
  SignedInAt(closed_);
  RunResult r = box_.Vn({"doctor", "--json"});
  EXPECT_EQ(r.exit_code, 1) << Describe(r);
  std::string summary;
  const json doc = json::parse(r.out, nullptr, false);
  for (const json& c : doc["checks"])
    if (c.value("name", "") == "server") summary = c.value("summary", "");
  EXPECT_EQ(summary, "server " + closed_ +
                         " cannot be reached: connection refused, nothing "
                         "listens at that address")
      << Describe(r);
}

}  // namespace
}  // namespace vn::e2e
