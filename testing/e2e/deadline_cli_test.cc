// Deadlines of server calls through the real binary: a server that accepts a
// call and never answers it fails the command after the deadline of the
// call's kind, with an error that names the call and the server, and the next
// command works.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "testing/e2e/harness.h"

namespace vn::e2e {
namespace {

using ::testing::HasSubstr;
using json = nlohmann::json;

constexpr char kToken[] = "vnsess_alice-token";

class DeadlineCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeServerProcess::Options o;
    o.seed = {{"users", {{{"username", "alice"}, {"token", kToken}}}},
              {"files", {{"/alice/notes.txt", "hello\n"}}}};
    auto s = FakeServerProcess::Start(box_, o);
    ASSERT_TRUE(s) << s.error().Text();
    server_ = std::move(*s);
    box_.UseServer(*server_);
    box_.WriteFile(
        box_.home() / ".vornwell/config.json",
        json{{"server_addr", server_->grpc_address()}, {"token", kToken}}
            .dump());
  }

  Sandbox box_;
  std::unique_ptr<FakeServerProcess> server_;
};

TEST_F(DeadlineCliTest, AStalledCallFailsAfterTheDeadlineOfItsKind) {
  struct Case {
    std::vector<std::string> args;
    std::string method;  // the call the server stalls
    std::string scale;   // of VN_CALL_TIMEOUT_SCALE
    std::string within;  // the deadline the error names
    std::string hint;
  };
  const std::vector<Case> cases = {
      {{"blame", "/alice/notes.txt"},
       "RepositoryService/BlameFile",
       "0.02",
       "600ms",
       "nothing was changed"},
      {{"rpc", "call", "ChangesetService/CreateChangeset",
        R"({"authoring_slice":{"account":"alice","slice":"home"},"title":"t"})"},
       "ChangesetService/CreateChangeset",
       "0.004",
       "1.2s",
       "cannot tell whether the server applied the change"},
      {{"rpc", "call", "ChangesetService/SubmitChangeset",
        R"({"changeset_id":"cs_none"})"},
       "ChangesetService/SubmitChangeset",
       "0.001",
       "900ms",
       "cannot tell whether the server applied the change"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    ASSERT_TRUE(
        server_->Control("fault", {{"method", c.method}, {"stall", true}}));
    std::vector<std::string> args = c.args;
    args.push_back("--json");
    const auto start = std::chrono::steady_clock::now();
    RunResult r = box_.Vn(args, {.timeout = std::chrono::seconds(60),
                                 .env = {{"VN_CALL_TIMEOUT_SCALE", c.scale}}});
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              std::chrono::seconds(30));
    EXPECT_FALSE(r.timed_out);
    EXPECT_TRUE(ExitedWith(r, 1)) << Describe(r);
    json e = ErrorJSON(r);
    EXPECT_EQ(e["code"], "deadline_exceeded") << Describe(r);
    EXPECT_EQ(e["message"], "request timed out: the server at " +
                                server_->grpc_address() + " did not answer " +
                                c.method + " within " + c.within);
    EXPECT_THAT(e.value("hint", ""), HasSubstr(c.hint));
    EXPECT_EQ(e["retriable"], true);
    // The server saw the call end when vn gave up on it.
    EXPECT_TRUE(server_->WaitForAnsweredCalls(c.method));
  }

  // The fault was spent: the same command now answers, and text output
  // gives the same error words.
  RunResult again = box_.Vn({"blame", "/alice/notes.txt"});
  EXPECT_TRUE(Succeeded(again)) << Describe(again);
  ASSERT_TRUE(server_->Control(
      "fault", {{"method", "RepositoryService/BlameFile"}, {"stall", true}}));
  RunResult text = box_.Vn({"blame", "/alice/notes.txt"},
                           {.env = {{"VN_CALL_TIMEOUT_SCALE", "0.02"}}});
  EXPECT_TRUE(ExitedWith(text, 1)) << Describe(text);
  EXPECT_THAT(text.err,
              HasSubstr("did not answer RepositoryService/BlameFile within "
                        "600ms"));
  RunResult help = box_.Vn({"help", "environment"});
  EXPECT_THAT(help.out, HasSubstr("\nVN_CALL_TIMEOUT_SCALE\n"));
}

}  // namespace
}  // namespace vn::e2e
