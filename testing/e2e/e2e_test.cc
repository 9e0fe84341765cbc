// End-to-end checks of the built programs and of the harness that runs them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "testing/e2e/harness.h"

namespace vn::e2e {
namespace {

// Runs programs inside a Sandbox and checks the exit code and the two output streams that come
// back in a RunResult. The VnTest cases need no server: they ask for help, misspell commands, or
// aim vn at loopback ports where a refusal is expected. The later tests turn to the harness
// itself, with /bin/sh, sleep and curl standing in for vn. The last one shows the order a server
// test follows: write the files the seed names, Start, UseServer, make requests, Stop.
TEST(VnTest, HelpExitsZeroAndPrintsUsage) {
  Sandbox box;
  RunResult r = box.Vn({"--help"});
  ASSERT_TRUE(Succeeded(r));
  EXPECT_NE(r.out.find("Usage:"), std::string::npos) << Describe(r);
}

// A misspelt word answers as the top level does, in a group as at the top.
TEST(VnTest, MisspeltCommandsAreNamedWithSuggestions) {
  Sandbox box;
  const struct {
    std::vector<std::string> args;
    // Sought as a substring of stderr. The group cases run on across the newline into the hint, so
    // they pin the suggestion too; the top-level case pins the first line alone.
    std::string want;
  } cases[] = {
      {{"lsit"}, "unknown command \"lsit\" for \"vn\""},
      {{"cs", "lsit"},
       "unknown command \"lsit\" for \"vn cs\"\nhint: Did you mean vn cs "
       "list?"},
      {{"auth", "keys", "lsit"},
       "unknown command \"lsit\" for \"vn auth keys\"\nhint: Did you mean "
       "vn auth keys list?"},
  };
  for (const auto& c : cases) {
    RunResult r = box.Vn(c.args);
    EXPECT_EQ(r.exit_code, 1) << Describe(r);
    EXPECT_NE(r.err.find(c.want), std::string::npos) << Describe(r);
    // A misspelt word must not fall back to printing the help on stdout, where a script would take
    // it for output.
    EXPECT_EQ(r.out.find("Usage:"), std::string::npos) << Describe(r);
  }
}

// A server that refuses the connection is reported with the address and a
// hint, in text as in JSON, never in the transport's words alone.
TEST(VnTest, AnUnreachableServerIsExplained) {
  Sandbox box;
  // The test relies on nothing listening on this port, so the connection is refused at once and no
  // timeout is involved.
  box.SetEnv("VN_SERVER_ADDR", "127.0.0.1:1");
  box.SetEnv("VN_TOKEN", "vnsess_x");
  RunResult r = box.Vn({"cs", "list", "--slice", "acme/web"});
  EXPECT_EQ(r.exit_code, 1) << Describe(r);
  EXPECT_TRUE(r.err.starts_with("could not reach the server at 127.0.0.1:1: "
                                "the connection was refused\nhint: Check "
                                "that the address is right"))
      << Describe(r);
  RunResult j = box.Vn({"cs", "list", "--slice", "acme/web", "--json"});
  EXPECT_EQ(ErrorJSON(j)["code"], "server_unavailable") << Describe(j);
  // If the hint were missing, get would throw on the null value and fail the test, so an absent
  // hint cannot pass for a present one.
  EXPECT_FALSE(ErrorJSON(j)["hint"].get<std::string>().empty());

  // The address named is the one dialed, and the hint says that
  // VN_SERVER_ADDR moves it only beside VN_TOKEN: a saved sign-in keeps its
  // server.
  box.WriteFile(box.home() / ".vornwell/config.json",
                R"({"server_addr": "127.0.0.1:2", "token": "vnsess_saved"})");
  struct Case {
    // nullopt runs the command without VN_TOKEN although the box sets it, which leaves the sign-in
    // saved in config.json as the one to use.
    std::optional<std::string> token;
    std::string message, hint;
  };
  // VN_SERVER_ADDR stays at port 1 in both cases. With the token from the environment port 1 is
  // dialed; without it the saved sign-in applies and port 2 from config.json is dialed.
  for (const Case& c : std::vector<Case>{
           {"vnsess_x", "could not reach the server at 127.0.0.1:1",
            "VN_SERVER_ADDR sets it"},
           {std::nullopt, "could not reach the server at 127.0.0.1:2",
            "VN_SERVER_ADDR does not change a saved sign-in's server, vn auth "
            "login --server does"},
       }) {
    RunResult k = box.Vn({"cs", "list", "--slice", "acme/web", "--json"},
                         {.env = {{"VN_TOKEN", c.token}}});
    nlohmann::json e = ErrorJSON(k);
    EXPECT_EQ(e["code"], "server_unavailable") << Describe(k);
    EXPECT_THAT(e.value("message", ""), ::testing::StartsWith(c.message))
        << Describe(k);
    EXPECT_THAT(e.value("hint", ""), ::testing::HasSubstr(c.hint))
        << Describe(k);
  }
}

// One shell command covers several promises: cat returns the stdin data, echo shows the variables,
// pwd goes to stderr, and the exit code is 7.
TEST(HarnessTest, RunCapturesStreamsExitCodeAndSandboxEnvironment) {
  Sandbox box;
  box.SetEnv("VN_SERVER_ADDR", "127.0.0.1:1");
  RunOptions o;
  // cat ends at end of input, so this also shows that the harness closes stdin after the data.
  o.stdin_data = "typed input";
  o.env["EXTRA"] = "yes";
  RunResult r =
      box.Run("/bin/sh",
              {"-c",
               "cat; echo \" $HOME $VN_SERVER_ADDR $EXTRA ${USER-unset}\"; "
               "pwd >&2; exit 7"},
              o);
  EXPECT_TRUE(ExitedWith(r, 7));
  // The input has no newline, so echo's text follows on the same line after its own leading space.
  // ${USER-unset} prints "unset" just when USER is not set at all.
  EXPECT_EQ(r.out,
            "typed input " + box.home().string() + " 127.0.0.1:1 yes unset\n");
  EXPECT_EQ(r.err, box.work().string() + "\n");

  // Starts from fresh options, so the stdin data and EXTRA do not carry over.
  o = {};
  // 200 ms against a sleep of 30 s leaves a wide margin, even on a slow machine.
  o.timeout = std::chrono::milliseconds(200);
  RunResult slow = box.Run("/bin/sleep", {"30"}, o);
  EXPECT_TRUE(slow.timed_out);
  EXPECT_FALSE(Succeeded(slow));
}

TEST(FakeServerProcessTest, StartsSeededAndAnswersControlAndReleases) {
  ASSERT_TRUE(std::filesystem::exists(BuildBinary("vn-fakeserver")))
      << "vn-fakeserver is not built";
  Sandbox box;
  // The seed names this file by its path, so it is written before the server starts.
  box.WriteFile("asset.bin", "archive bytes");
  FakeServerProcess::Options opts;
  opts.seed = {
      {"users", {{{"username", "alice"}, {"token", "vnsess_alice-token"}}}},
      {"files", {{"/alice/readme.md", "hello"}}},
      {"releases",
       {{{"tag", "v1.2.3"},
         {"files",
          {{"vn_linux_amd64.tar.gz",
            {{"path", box.Path("asset.bin").string()}}}}}}}},
      {"latest_release", "v1.2.3"}};
  auto server = FakeServerProcess::Start(box, opts);
  ASSERT_TRUE(server) << server.error().Text();
  box.UseServer(**server);
  EXPECT_EQ(*box.GetEnv("VN_SERVER_ADDR"), (*server)->grpc_address());

  auto head = (*server)->Control("head");
  ASSERT_TRUE(head) << head.error().Text();
  EXPECT_TRUE((*head)["commit_id"].get<std::string>().starts_with("sha256:"));
  auto token = (*server)->Control("token", {{"user", "alice"}});
  ASSERT_TRUE(token) << token.error().Text();
  EXPECT_TRUE((*token)["token"].get<std::string>().starts_with("vnsess_"));
  // Control turns an answer other than HTTP 200 into an error, which reads as false here.
  EXPECT_FALSE((*server)->Control("token", {{"user", "nobody"}}));
  EXPECT_FALSE((*server)->Control("no-such-operation"));

  std::string base = *box.GetEnv("VN_RELEASES_BASE_URL");
  // Without -L curl does not follow the redirect; redirect_url prints where it would have gone.
  RunResult latest = box.Run("curl", {"-sSI", "-o", "/dev/null", "-w",
                                      "%{redirect_url}", base + "/latest"});
  ASSERT_TRUE(Succeeded(latest));
  EXPECT_EQ(latest.out, base + "/tag/v1.2.3");
  // With -f an HTTP error becomes a failing exit code, so an error page is not compared as if it
  // were the asset.
  RunResult asset = box.Run(
      "curl", {"-sSf", base + "/download/v1.2.3/vn_linux_amd64.tar.gz"});
  ASSERT_TRUE(Succeeded(asset));
  EXPECT_EQ(asset.out, "archive bytes");

  (*server)->Stop();
  EXPECT_FALSE((*server)->Control("head")) << "stopped";
}

}  // namespace
}  // namespace vn::e2e
