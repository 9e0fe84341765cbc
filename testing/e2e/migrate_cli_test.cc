// vn migrate github through the real binary. The public GitHub host is a
// setting pointed at a loopback fake: a `git daemon` serving bare
// repositories, which the test server's git reaches through a URL rewrite;
// nothing leaves the machine. Checks the planned steps, both snippets, the
// full run (import, slice, secret, mirror) and a reused slice that does not
// hold the folder.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "testing/e2e/harness.h"

// Runs the migration command in a sandbox that is set up again for each test, then checks both
// what it printed and what reached the server. The fixture commits a small repository, clones it
// bare below the fake host's base folder, and only then starts the server, whose environment has
// to name the fake host's port. That port is picked at run time, so expected URLs are built from
// github_->host() and not written out. The server's record of calls shows which steps really ran
// and which a refusal kept from running. environ is declared here for posix_spawn, which hands the
// test's own environment to git daemon.
extern char** environ;

namespace vn::e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using json = nlohmann::json;

// Binding with sin_port left at 0 makes the kernel pick an unused port, and getsockname reads the
// choice back into the same struct. The socket is closed before the return so that git daemon can
// bind the number itself.
int FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  ::close(fd);
  return ntohs(a.sin_port);
}

// Probes by connecting and hanging up at once. On loopback a port without a listener refuses
// immediately, so the constructor can call this in a polling loop.
bool Accepts(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// The loopback GitHub: bare repositories below base, served by git daemon.
class FakeGitHub {
 public:
  // Returns once the daemon answers or the wait runs out. The folder is made before the spawn
  // because the daemon is given it as its base path; repositories may be added to it later.
  explicit FakeGitHub(std::filesystem::path base) : base_(std::move(base)) {
    std::filesystem::create_directories(base_);
    port_ = FreePort();
    std::vector<std::string> argv = {
        "/usr/bin/git",  "daemon", "--reuseaddr", "--export-all",
        "--base-path=" + base_.string(), "--listen=127.0.0.1",
        "--port=" + std::to_string(port_), base_.string()};
    // posix_spawn wants a null-terminated array of mutable char pointers. These point into the
    // strings of argv, so argv must stay alive and unchanged until the spawn call has returned.
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn(&pid_, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // Waits for the listener, since the spawn returns before the daemon has bound its port: at
    // most 200 tries 25 ms apart, about 5 seconds of sleeping.
    for (int i = 0; i < 200 && !Accepts(port_); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
  }
  ~FakeGitHub() {
    // The guard matters because kill with a pid of -1, the initial value, would signal every
    // process the user may signal. The waitpid after it reaps the child, so no zombie is left
    // between tests.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  // Host and port together, the form used in the rewrite rule, in VN_GITHUB_HOST and in the URLs
  // the tests expect.
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  const std::filesystem::path& base() const { return base_; }

 private:
  std::filesystem::path base_;
  int port_ = 0;
  pid_t pid_ = -1;
};

class MigrateCliTest : public ::testing::Test {
 protected:
  // The order counts: the daemon's port must be known before the server's environment is built,
  // and the server must be running before the sandbox is pointed at it.
  void SetUp() override {
    github_ = std::make_unique<FakeGitHub>(box_.root() / "github");
    // The owner's repository on the fake GitHub.
    const std::filesystem::path work = box_.work() / "app";
    std::filesystem::create_directories(work);
    RunOptions o;
    o.cwd = work;
    // The identity goes in front of the subcommand, because git takes -c only there; it lets
    // commits work without any user configuration. The ASSERT inside returns from the lambda
    // alone, so a failed step marks the test as failed but does not leave SetUp.
    auto git = [&](std::vector<std::string> args) {
      args.insert(args.begin(), {"-c", "user.name=Ann", "-c",
                                 "user.email=ann@x.io"});
      RunResult r = box_.Run("git", args, o);
      ASSERT_TRUE(Succeeded(r)) << Describe(r);
    };
    git({"init", "-q", "-b", "main"});
    // Two commits and two files in all. The full run counts on both numbers: it expects "imported
    // 2 commit(s)" and a tree of two files.
    box_.WriteFile(work / "README.md", "# app\n");
    git({"add", "-A"});
    git({"commit", "-q", "-m", "first"});
    box_.WriteFile(work / "src/app.c", "int x;\n");
    git({"add", "-A"});
    git({"commit", "-q", "-m", "second"});
    // The path below base is what the daemon serves, so acme/app.git here answers for
    // /acme/app.git in the URL.
    git({"clone", "-q", "--bare", ".",
         (github_->base() / "acme/app.git").string()});

    FakeServerProcess::Options so;
    so.seed = {{"users", {{{"username", "alice"}, {"token", "vnsess_alice"}}}}};
    // The server's git reaches the https address of the fake GitHub through
    // its git daemon.
    so.env = {{"GIT_CONFIG_COUNT", "1"},
              {"GIT_CONFIG_KEY_0",
               "url.git://" + github_->host() + "/.insteadOf"},
              {"GIT_CONFIG_VALUE_0", "https://" + github_->host() + "/"}};
    auto s = FakeServerProcess::Start(box_, so);
    ASSERT_TRUE(s) << s.error().Text();
    server_ = std::move(*s);
    box_.UseServer(*server_);
    box_.SetEnv("VN_GITHUB_HOST", github_->host());
    box_.SetEnv("VN_GITHUB_API_HOST", "api.github.test");
  }
  // Writes the whole config file anew, so a later call replaces an earlier sign-in. With no
  // argument the active_account key is left out entirely, which is the state the missing-account
  // check needs. The token must match the one seeded in SetUp.
  void SignIn(const std::string& active = "") const {
    json cfg = {{"server_addr", server_->grpc_address()},
                {"token", "vnsess_alice"}};
    if (!active.empty()) cfg["active_account"] = active;
    box_.WriteFile(box_.home() / ".vornwell/config.json", cfg.dump());
  }
  // Gives the first request message of the latest recorded call to the method. When there was no
  // call, or the control request failed, the result is a null json, so the caller's field
  // comparisons fail as ordinary expectations.
  json LastRequest(const std::string& method) const {
    auto c = server_->Control("calls", {{"method", method}});
    if (!c || (*c)["calls"].empty()) return json();
    return (*c)["calls"].back()["requests"][0];
  }

  // Members are destroyed in reverse order: the server stops first, then the git daemon, and last
  // the sandbox whose folder holds the repositories.
  Sandbox box_;
  std::unique_ptr<FakeGitHub> github_;
  std::unique_ptr<FakeServerProcess> server_;
};

// Runs without SignIn and passes no value for GH_TOKEN, so a plan must need neither an account nor
// the token itself.
TEST_F(MigrateCliTest, DryRunPlansAndContactsNothing) {
  RunResult r = box_.Vn({"migrate", "github", "acme/App", "--dry-run",
                         "--token-env", "GH_TOKEN", "--gh-checks", " test,lint ",
                         "--json"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  json j = OutputJSON(r);
  const std::string url = "https://" + github_->host() + "/acme/App.git";
  EXPECT_EQ(j["repository"], "acme/App");
  EXPECT_EQ(j["mirror_url"], url);
  // The repository name keeps its capital as typed, but the slice and folder are lower case:
  // acme/App gives acme/app. With no account set, the GitHub owner serves as the account.
  EXPECT_EQ(j["slice"], "acme/app");
  EXPECT_EQ(j["mount_path"], "/acme/app");
  EXPECT_EQ(j["check_name"], "app/github-ci");
  EXPECT_EQ(j["dry_run"], true);
  // ElementsAre fixes the number and order of the steps as well as their text. The mode is deep
  // because --shallow was not passed.
  EXPECT_THAT(j["steps"],
              ElementsAre("import " + url + " into /acme/app (mode=deep)",
                          "ensure slice acme/app covering /acme/app (private)",
                          "store secret GITHUB_MIRROR_TOKEN scoped to /acme/app",
                          "enable Git mirror -> " + url +
                              " (branch=main, mirror_changesets=true, "
                              "prefix=vornwell/cs-)"));
  EXPECT_EQ(j["workflow_snippet"],
            "on:\n  pull_request:\n  push:\n    branches:\n      - main\n"
            "      - \"vornwell/cs-*\"\n");
  EXPECT_THAT(j["automations_snippet"].get<std::string>(),
              HasSubstr("    network: [api.github.test]\n"));
  // The blanks around " test,lint " are trimmed.
  EXPECT_THAT(j["automations_snippet"].get<std::string>(),
              HasSubstr("        checks: \"test,lint\"\n"));
  // Asked without a method, so a call of any kind recorded by the server would fail the check.
  auto calls = server_->Control("calls");
  ASSERT_TRUE(calls);
  EXPECT_TRUE((*calls)["calls"].empty()) << calls->dump();

  // With --skip-import the import leaves the plan and the numbering closes up, so ensuring the
  // slice becomes step 1.
  RunResult text = box_.Vn({"migrate", "github", "acme/app", "--dry-run",
                            "--shallow", "--skip-import"});
  ASSERT_TRUE(Succeeded(text));
  EXPECT_THAT(text.out, HasSubstr("Dry run — planned GitHub migration for "
                                  "acme/app -> acme/app:\n  1. ensure slice "));
  EXPECT_THAT(text.out, HasSubstr("\n   on:\n     pull_request:\n"));
  EXPECT_THAT(text.out, HasSubstr("\nZero lock-in: stop anytime with `vn slice "
                                  "mirror rm acme/app` — GitHub stays 100% up "
                                  "to date.\n"));
  RunResult other = box_.Vn({"migrate", "github", "https://gitlab.test/a/b",
                             "--dry-run"});
  EXPECT_THAT(other.err, HasSubstr("expected a " + github_->host() +
                                   " repository URL or <owner>/<repo>"));
}

TEST_F(MigrateCliTest, FullRunImportsAndConfiguresTheSlice) {
  SignIn();
  RunResult missing = box_.Vn({"migrate", "github", "acme/app"});
  EXPECT_THAT(missing.err, HasSubstr("could not determine target Vornwell "
                                     "account"));
  // A token of two blanks counts as empty.
  RunResult empty_token = box_.Vn({"migrate", "github", "acme/app", "--account",
                                   "alice", "--token-env", "GH_TOKEN"},
                                  RunOptions{.env = {{"GH_TOKEN", "  "}}});
  EXPECT_THAT(empty_token.err, HasSubstr("environment variable GH_TOKEN is "
                                         "empty"));
  // Both refusals above must come before the first change on the server.
  EXPECT_EQ(server_->CallCount("SliceService/CreateSlice"), 0u);

  // With an active account the target follows it and not the GitHub owner, so acme/app now lands
  // in alice/app.
  SignIn("alice");
  RunResult r = box_.Vn({"migrate", "github",
                         "https://" + github_->host() + "/acme/app", "--token-env",
                         "GH_TOKEN"},
                        RunOptions{.env = {{"GH_TOKEN", "ghp_secret"}}});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  // The address was typed without .git; the command adds it for both the import and the mirror.
  const std::string url = "https://" + github_->host() + "/acme/app.git";
  EXPECT_THAT(r.out, HasSubstr("imported 2 commit(s) from " + url + "\n"));
  EXPECT_THAT(r.out, HasSubstr("Migrated acme/app -> alice/app (/alice/app)\n"
                               "  1. imported " + url + " into /alice/app\n"
                               "  2. created slice alice/app\n"
                               "  3. stored secret GITHUB_MIRROR_TOKEN scoped "
                               "to /alice/app\n"
                               "  4. enabled Git mirror -> " + url +
                               " (mirror_changesets=true)\n"));
  // The token must show up in neither stream, though the request checked below proves that it was
  // sent.
  EXPECT_THAT(r.out + r.err, Not(HasSubstr("ghp_secret")));
  auto tree = server_->Control("tree", {{"path", "/alice/app"}});
  ASSERT_TRUE(tree);
  EXPECT_EQ((*tree)["files"].size(), 2u);
  json mirror = LastRequest("SliceService/SetSliceGitMirror");
  EXPECT_EQ(mirror["url"], url);
  // The mirror refers to the secret by name; the value travels only in the CreateSecret request,
  // scoped to the slice's folder.
  EXPECT_EQ(mirror["token_secret"], "GITHUB_MIRROR_TOKEN");
  EXPECT_EQ(mirror["changeset_ref_prefix"], "vornwell/cs-");
  json secret = LastRequest("SecretService/CreateSecret");
  EXPECT_EQ(secret["value"], "ghp_secret");
  EXPECT_EQ(secret["scope"]["paths"], json::array({"/alice/app"}));
  json slice = LastRequest("SliceService/CreateSlice");
  EXPECT_EQ(slice["description"],
            "Mirrored from " + github_->host() + "/acme/app");

  // Again, with the import done: the slice is reused, and the run says so.
  RunResult again = box_.Vn({"migrate", "github", "acme/app", "--skip-import",
                             "--json"});
  ASSERT_TRUE(Succeeded(again)) << Describe(again);
  // No token option was given this time, so there is no step for storing a secret, and the
  // existing slice is reported as reused.
  EXPECT_THAT(OutputJSON(again)["steps"],
              ElementsAre("reused existing slice alice/app",
                          "enabled Git mirror -> " + url +
                              " (mirror_changesets=true)"));
}

TEST_F(MigrateCliTest, AReusedSliceMustHoldTheFolder) {
  SignIn("alice");
  // A slice of that name already covers something else.
  box_.WriteFile(box_.work() / "t", "token\n");
  ASSERT_TRUE(Succeeded(box_.Vn({"fs", "mkdir", "/alice/elsewhere"})));
  // --path makes the new slice alice/app cover /alice/elsewhere, which sets up the mismatch for
  // the run without --path further down.
  RunResult first = box_.Vn({"migrate", "github", "acme/app", "--skip-import",
                             "--path", "/alice/elsewhere", "--token-secret", ""});
  ASSERT_TRUE(Succeeded(first)) << Describe(first);
  // Counts are taken after the first run, so the later comparison sees only what the refused run
  // added.
  const size_t secrets = server_->CallCount("SecretService/CreateSecret");
  const size_t mirrors = server_->CallCount("SliceService/SetSliceGitMirror");
  // A token file is supplied so that a missing token cannot be what stops the run; the folder
  // defaults to /alice/app, which the slice does not include.
  RunResult r = box_.Vn({"migrate", "github", "acme/app", "--skip-import",
                         "--token-file", (box_.work() / "t").string()});
  EXPECT_TRUE(ExitedWith(r, 1)) << Describe(r);
  EXPECT_THAT(r.err, HasSubstr("existing slice alice/app does not cover "
                               "/alice/app (it includes /alice/elsewhere)"));
  EXPECT_EQ(server_->CallCount("SecretService/CreateSecret"), secrets);
  EXPECT_EQ(server_->CallCount("SliceService/SetSliceGitMirror"), mirrors);

  // A failure after steps were done names them.
  ASSERT_TRUE(Succeeded(box_.Vn({"fs", "mkdir", "/alice/other"})));
  // No token is given, so the run gets as far as creating the slice and then stops. The error has
  // to list that finished step, since the slice stays behind, and give the command that stores the
  // secret.
  RunResult secretless = box_.Vn({"migrate", "github", "acme/other",
                                  "--skip-import"});
  EXPECT_TRUE(ExitedWith(secretless, 1));
  EXPECT_THAT(secretless.err, HasSubstr("migration stopped; done so far:\n  1. "
                                        "created slice alice/other\n"));
  EXPECT_THAT(secretless.err, HasSubstr("vn slice secret set alice/other "
                                        "GITHUB_MIRROR_TOKEN < token.txt"));

  // A refused secret step says who manages secrets.
  ASSERT_TRUE(Succeeded(box_.Vn({"fs", "mkdir", "/alice/third"})));
  // The fault must be in place before the run. It makes CreateSecret answer PermissionDenied,
  // while the slice step before it still goes through.
  ASSERT_TRUE(
      server_->Control("fault", {{"method", "SecretService/CreateSecret"},
                                 {"code", "PermissionDenied"},
                                 {"message", "not an admin of alice"}}));
  RunResult refused =
      box_.Vn({"migrate", "github", "acme/third", "--skip-import",
               "--token-file", (box_.work() / "t").string(), "--json"});
  EXPECT_TRUE(ExitedWith(refused, 1)) << Describe(refused);
  // Compared as a whole string, so the hint must be this sentence and nothing more.
  EXPECT_EQ(ErrorJSON(refused)["hint"],
            "Secrets are managed by the account's owners and admins.");
}

}  // namespace
}  // namespace vn::e2e
