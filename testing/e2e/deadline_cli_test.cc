// Deadlines of server calls through the real binary: a server that accepts a
// call and never answers it fails the command after the deadline of the
// call's kind, a stream it stops answering after the stream's idle time, with
// an error that names the call and the server, and the next command works.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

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
    // big.bin is past the size that one message carries: it is read in a
    // stream.
    o.seed = {{"users", {{{"username", "alice"}, {"token", kToken}}}},
              {"files",
               {{"/alice/notes.txt", "hello\n"},
                {"/alice/big.bin", std::string(5 << 20, 'b')}}}};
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

// Every kind of stream whose server stops answering: the checkout of vn init
// (after its first message), the blob read of vn fs cat, the upload of vn fs
// upload and the import stream of vn import. Each ends after its idle time
// with the call and the server named, and leaves nothing behind.
TEST_F(DeadlineCliTest, AStalledStreamFailsAfterItsIdleTime) {
  box_.WriteFile(box_.work() / "up.bin", std::string(5 << 20, 'u'));
  struct Case {
    std::vector<std::string> args;
    std::string method;  // the stream the server stalls
    int stall_after;     // the messages it sends first
    std::string scale;   // of VN_CALL_TIMEOUT_SCALE
    std::string idle;    // the idle time the error names
    std::string hint;
    std::function<void(const RunResult&)> nothing_left;
  };
  const std::vector<Case> cases = {
      {{"init", "alice/home", "ws"},
       "RepositoryService/Checkout",
       1,
       "0.05",
       "1.5s",
       "nothing was changed",
       [&](const RunResult&) {
         EXPECT_FALSE(std::filesystem::exists(box_.work() / "ws" / ".vn"));
       }},
      {{"fs", "cat", "/alice/big.bin"},
       "BlobService/ReadBlobStream",
       0,
       "0.05",
       "1.5s",
       "nothing was changed",
       [](const RunResult& r) { EXPECT_EQ(r.out, ""); }},
      {{"fs", "upload", "up.bin", "/alice/up.bin"},
       "BlobService/UploadBlobStream",
       0,
       "0.05",
       "1.5s",
       "cannot tell whether the server applied the change",
       [&](const RunResult&) {
         RunResult ls = box_.Vn({"fs", "ls", "/alice"});
         EXPECT_TRUE(Succeeded(ls)) << Describe(ls);
         EXPECT_THAT(ls.out, ::testing::Not(HasSubstr("up.bin")));
       }},
      // An import's server works long between its messages: its idle time
      // is that of long work.
      {{"import", "/nowhere/repo", "--mount", "/alice/vendor", "--retries",
        "0"},
       "RepositoryService/ImportGitRepositoryStream",
       0,
       "0.01",
       "9s",
       "cannot tell whether the server applied the change",
       [&](const RunResult&) {
         RunResult ls = box_.Vn({"fs", "ls", "/alice"});
         EXPECT_THAT(ls.out, ::testing::Not(HasSubstr("vendor")));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    json fault = {{"method", c.method}, {"stall", true}};
    if (c.stall_after > 0) fault["stall_after"] = c.stall_after;
    ASSERT_TRUE(server_->Control("fault", fault));
    RunResult r =
        box_.Vn(c.args, {.timeout = std::chrono::seconds(90),
                         .env = {{"VN_CALL_TIMEOUT_SCALE", c.scale}}});
    EXPECT_FALSE(r.timed_out);
    EXPECT_TRUE(ExitedWith(r, 1)) << Describe(r);
    EXPECT_THAT(r.err, HasSubstr("request timed out: the server at " +
                                 server_->grpc_address() + " sent nothing on " +
                                 c.method + " for " + c.idle + "\n"));
    EXPECT_THAT(r.err, HasSubstr(c.hint));
    EXPECT_THAT(r.err, HasSubstr("VN_CALL_TIMEOUT_SCALE=3"));
    // The server saw the stream end when vn gave up on it.
    EXPECT_TRUE(server_->WaitForAnsweredCalls(c.method));
    c.nothing_left(r);
  }
  // The faults were spent: the same streams now run to their end.
  RunResult init = box_.Vn({"init", "alice/home", "ws"});
  EXPECT_TRUE(Succeeded(init)) << Describe(init);
  RunResult cat = box_.Vn({"fs", "cat", "/alice/big.bin"});
  EXPECT_TRUE(Succeeded(cat)) << Describe(cat);
  EXPECT_EQ(cat.out.size(), size_t{5} << 20);
}

// An import whose server stops answering every stream it opens is not
// retried for the idle time of each of its eight retries: the run of
// retries ends once it has lasted one idle time.
TEST_F(DeadlineCliTest, AnImportStalledAgainAndAgainFailsAfterOneIdleTime) {
  ASSERT_TRUE(server_->Control(
      "fault", {{"method", "RepositoryService/ImportGitRepositoryStream"},
                {"stall", true},
                {"times", 20}}));
  RunResult r = box_.Vn({"import", "/nowhere/repo", "--mount", "/alice/vendor"},
                        {.timeout = std::chrono::seconds(100),
                         .env = {{"VN_CALL_TIMEOUT_SCALE", "0.01"}}});
  EXPECT_FALSE(r.timed_out);
  EXPECT_TRUE(ExitedWith(r, 1)) << Describe(r);
  EXPECT_THAT(r.err,
              HasSubstr("sent nothing on "
                        "RepositoryService/ImportGitRepositoryStream for 9s"));
  EXPECT_EQ(server_->CallCount("ImportGitRepositoryStream"), 1u);
}

// A runner whose registration the server never answers gives up on that
// stream after its idle time, says so, and registers on the next one.
TEST_F(DeadlineCliTest, AStalledRunnerRegistrationIsRetried) {
  box_.SetEnv("VORNWELL_CONTAINER_RUNTIME", "docker");
  ASSERT_TRUE(server_->Control(
      "fault", {{"method", "RunnerService/Connect"}, {"stall", true}}));
  // The runner is stopped once the second registration has been answered
  // and its first heartbeat sent after it, which follows the word that the
  // runner is online.
  RunResult r = box_.VnInterruptedWhen(
      {"runner", "start", "--name", "box", "--detach-after", "0",
       "--events-socket", "none"},
      [&] {
        auto c =
            server_->Control("calls", {{"method", "RunnerService/Connect"}});
        return c && (*c)["calls"].size() == 2 &&
               (*c)["calls"][1]["requests"].size() >= 2;
      },
      {.env = {{"VN_CALL_TIMEOUT_SCALE", "0.05"}}});
  EXPECT_THAT(r.err,
              HasSubstr("runner stream disconnected: the server at " +
                        server_->grpc_address() +
                        " sent nothing on RunnerService/Connect for 1.5s; "
                        "reconnecting...\n"));
  EXPECT_EQ(server_->CallCount("RunnerService/Connect"), 2u) << Describe(r);
  EXPECT_THAT(r.out, ::testing::MatchesRegex("runner [^ ]+ online\n"))
      << Describe(r);
}

// A server that dies with the connection open (frozen: not even the
// transport's pings are answered) is found by the keepalive pings, and the
// stream's failure names the call and the server in the same words.
TEST_F(DeadlineCliTest, ADeadPeerIsToldWithTheCallAndTheServer) {
  ASSERT_TRUE(server_->Control(
      "fault", {{"method", "BlobService/ReadBlobStream"}, {"stall", true}}));
  bool frozen = false;
  RunResult r = box_.VnInterruptedWhen(
      {"fs", "cat", "/alice/big.bin", "--json"},
      [&] {
        if (!frozen && server_->CallCount("BlobService/ReadBlobStream") > 0) {
          server_->Freeze();
          frozen = true;
        }
        return false;  // vn ends by itself
      },
      {.env = {{"VN_CALL_TIMEOUT_SCALE", "100"}}});
  server_->Thaw();
  ASSERT_TRUE(frozen);
  EXPECT_TRUE(ExitedWith(r, 1)) << Describe(r);
  json e = ErrorJSON(r);
  EXPECT_EQ(e["code"], "server_unavailable") << Describe(r);
  EXPECT_EQ(e["message"], "connection lost: the server at " +
                              server_->grpc_address() +
                              " stopped answering pings during "
                              "BlobService/ReadBlobStream (none answered "
                              "within 10s)");
  EXPECT_THAT(e.value("hint", ""),
              HasSubstr("went away, and nothing was changed"));
  EXPECT_EQ(e["retriable"], true);
}

}  // namespace
}  // namespace vn::e2e
