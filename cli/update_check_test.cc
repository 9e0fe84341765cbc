// The background update check: which command lines take part, the state file,
// the notice and its time limit, and the latest release known to `vn version`.
#include "cli/update_check.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "cli/runner.h"
#include "cli/scoped_env_test_util.h"
#include "core/encoding/time.h"
#include "platform/signals.h"

namespace vn::cli {
namespace {

namespace fs = std::filesystem;

// Dereferences the parse result without a check, so it takes only literals that are valid RFC 3339
// times.
encoding::Time At(const char* rfc3339) {
  return *encoding::ParseRFC3339(rfc3339);
}

// Gives a test its own temporary home, a captured standard error and a clock it can move by
// assigning now_. Check() builds an environment whose lookup records its calls in the fixture, and
// Run() plays one whole run against it, so state written by one Run() is seen by the next in the
// same test.
class UpdateCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so the template must be a mutable string and not a
    // literal.
    std::string tmpl =
        (fs::temp_directory_path() / "vn-update-XXXXXX").string();
    home_ = mkdtemp(tmpl.data());
    runner_.Home = home_.string();
    runner_.Stderr = &err_;
  }
  void TearDown() override { fs::remove_all(home_); }

  // A check of a program at version current whose lookup answers tag.
  UpdateCheckEnv Check(std::string current, std::string tag) {
    UpdateCheckEnv env;
    env.current = std::move(current);
    // The tag is copied into the function, while the counters are reached through this, so the
    // environment must not be used after the fixture is gone.
    env.lookup = [this, tag](const Context&, std::chrono::milliseconds limit) {
      lookups_++;
      limit_ = limit;
      return tag;
    };
    // Reads now_ when called, so a test may move the clock after it has built the environment.
    env.now = [this] { return now_; };
    // The lookup answers at once; a generous wait keeps a loaded machine from
    // dropping the answer as late. The drop itself has its own test.
    env.answer_wait = std::chrono::seconds(30);
    return env;
  }

  // Starts and finishes one check as a run does, without a command in between. A null check means
  // that nothing was due or wanted; started_ records which it was, and finish is then skipped.
  void Run(std::vector<std::string> args, UpdateCheckEnv env) {
    auto check = startUpdateCheck(Context::Background(), args,
                                  runner_.MakeInvocation(), env);
    started_ = check != nullptr;
    if (check) check->finish(*runner_.MakeInvocation());
  }

  // Parsing throws when the file is missing or is not JSON, so a test that calls this also asserts
  // that a valid state was written.
  nlohmann::json State() {
    std::ifstream in(home_ / ".vornwell" / "update-check.json");
    return nlohmann::json::parse(in);
  }
  void WriteState(const std::string& text) {
    fs::create_directories(home_ / ".vornwell");
    // The stream is a temporary, closed at the end of the statement, so the text is on disk before
    // the next check reads it.
    std::ofstream(home_ / ".vornwell" / "update-check.json") << text;
  }

  // Both switches are overridden for the whole test, so that the environment of whoever runs the
  // tests does not decide the results.
  ScopedEnv no_check_{"VN_NO_UPDATE_CHECK", nullptr};
  ScopedEnv no_update_{"VN_DISABLE_SELF_UPDATE", nullptr};
  fs::path home_;
  std::ostringstream err_;
  Runner runner_;
  // The half second is deliberate input: the state file must keep the fraction, and the one-day
  // limit is counted from it.
  encoding::Time now_ = At("2026-03-01T10:00:00.5Z");
  // Atomic because a lookup may run on another thread than the test's.
  std::atomic<int> lookups_{0};
  std::chrono::milliseconds limit_{0};
  bool started_ = false;
};

// The notice and the skill refresh are decided separately. A dev version, structured output or
// --quiet drops only the notice, `skill install` drops only the refresh, and help, schema, upgrade
// and the completion commands drop both.
TEST_F(UpdateCheckTest, WhichCommandLinesTakePart) {
  struct Case {
    std::vector<std::string> args;
    std::string version;
    bool notice, skill;
  };
  const Case cases[] = {
      {{"status"}, "v1.0.0", true, true},
      {{}, "v1.0.0", true, true},
      {{"--no-color", "status"}, "v1.0.0", true, true},
      {{"status"}, "dev", false, true},
      {{"status", "--json"}, "v1.0.0", false, true},
      {{"status", "--format", "json"}, "v1.0.0", false, true},
      {{"--jq", ".x", "status"}, "v1.0.0", false, true},
      {{"status", "--quiet"}, "v1.0.0", false, true},
      {{"help"}, "v1.0.0", false, false},
      {{"schema"}, "v1.0.0", false, false},
      {{"upgrade"}, "v1.0.0", false, false},
      {{"completion", "bash"}, "v1.0.0", false, false},
      {{"__complete", "st"}, "v1.0.0", false, false},
      {{"__completeNoDesc", "st"}, "v1.0.0", false, false},
      {{"doctor"}, "v1.0.0", false, true},
      {{"version"}, "v1.0.0", false, true},
      {{"skill", "install"}, "v1.0.0", true, false},
      {{"--help"}, "v1.0.0", true, true},
      {{"status", "--help"}, "v1.0.0", true, true},
  };
  const InvocationPtr inv = runner_.MakeInvocation();
  for (const Case& c : cases) {
    std::string line;
    // Joins the arguments into a label, so a failure names the row it came from.
    for (const auto& a : c.args) line += a + " ";
    EXPECT_EQ(updateNoticeWanted(*inv, c.args, c.version), c.notice) << line;
    EXPECT_EQ(skillAutoUpdateWanted(*inv, c.args), c.skill) << line;
  }
}

// The two variables are read by different rules. VN_NO_UPDATE_CHECK disables the check with a
// value other than blank or 0 after trimming, so even "false" and "off" count, whereas
// VN_DISABLE_SELF_UPDATE tells "yes" from "no".
TEST_F(UpdateCheckTest, Switches) {
  struct Case {
    const char* no_check;
    const char* no_update;
    bool disabled;
  };
  const Case cases[] = {
      {nullptr, nullptr, false}, {"", nullptr, false},
      {"  ", nullptr, false},    {" 0 ", nullptr, false},
      {"1", nullptr, true},      {"true", nullptr, true},
      {"false", nullptr, true},  {"off", nullptr, true},
      {nullptr, "yes", true},    {nullptr, "no", false},
  };
  for (const Case& c : cases) {
    // Scoped to one pass of the loop, so a row's values do not leak into the next row.
    ScopedEnv a("VN_NO_UPDATE_CHECK", c.no_check);
    ScopedEnv b("VN_DISABLE_SELF_UPDATE", c.no_update);
    EXPECT_EQ(updateCheckDisabled(*runner_.MakeInvocation()), c.disabled)
        << (c.no_check ? c.no_check : "-") << " / "
        << (c.no_update ? c.no_update : "-");
    if (c.disabled) {
      EXPECT_FALSE(updateNoticeWanted(*runner_.MakeInvocation(),
                                      std::vector<std::string>{"status"},
                                      "v1.0.0"));
      // The lookup would answer v9.0.0, so an empty result shows that the switch was obeyed.
      EXPECT_EQ(
          latestKnownRelease(*runner_.MakeInvocation(), Context::Background(),
                             Check("v1.0.0", "v9.0.0")),
          "");
    }
  }
  // A disabled check must not reach the lookup at all, rather than discard its answer.
  EXPECT_EQ(lookups_, 0);

  // The run's own environment decides, not the process's.
  runner_.Env = std::map<std::string, std::string>{{"VN_NO_UPDATE_CHECK", "1"}};
  EXPECT_TRUE(updateCheckDisabled(*runner_.MakeInvocation()));
  runner_.Env =
      std::map<std::string, std::string>{{"VN_DISABLE_SELF_UPDATE", "true"}};
  EXPECT_TRUE(updateCheckDisabled(*runner_.MakeInvocation()));
  {
    // The process says 1 but the run's own map says empty, and the map wins.
    ScopedEnv a("VN_NO_UPDATE_CHECK", "1");
    runner_.Env =
        std::map<std::string, std::string>{{"VN_NO_UPDATE_CHECK", ""}};
    EXPECT_FALSE(updateCheckDisabled(*runner_.MakeInvocation()));
  }
  runner_.Env.reset();
}

TEST_F(UpdateCheckTest, NoticeAndStateFile) {
  Run({"status"}, Check("v1.2.0", "v1.3.0"));
  EXPECT_TRUE(started_);
  EXPECT_EQ(err_.str(),
            "\nvn v1.3.0 is available (this is v1.2.0). Run vn upgrade to "
            "install it.\n");
  // The limit handed to the lookup after a command is 3 seconds; latestKnownRelease passes 2.
  EXPECT_EQ(limit_, std::chrono::seconds(3));
  // Compares the whole document, so an extra key would fail too: without a skill refresh there is
  // no skill_etag, and skill_checked_at stays at the zero time.
  EXPECT_EQ(State(), nlohmann::json::parse(R"({
    "checked_at": "2026-03-01T10:00:00.5Z", "latest": "v1.3.0",
    "skill_checked_at": "0001-01-01T00:00:00Z"})"));
  auto mode =
      fs::status(home_ / ".vornwell" / "update-check.json").permissions();
  // Masks with all permission bits, so access for group or others fails the test as well.
  EXPECT_EQ(mode & fs::perms::all, fs::perms(0600));

  // Within the day nothing starts; once it has passed the lookup runs again.
  err_.str("");
  // 23 hours, 59 minutes and 58.5 seconds after the first check, so still within the day.
  now_ = At("2026-03-02T09:59:59Z");
  Run({"status"}, Check("v1.2.0", "v1.3.0"));
  EXPECT_FALSE(started_);
  // Exactly 24 hours after the first check: the limit itself already counts as due.
  now_ = At("2026-03-02T10:00:00.5Z");
  Run({"status"}, Check("v1.2.0", ""));
  EXPECT_TRUE(started_);
  EXPECT_EQ(err_.str(), "");
  EXPECT_EQ(State()["latest"], "");  // a failed lookup still counts
  // The first and third runs looked up; the second did not.
  EXPECT_EQ(lookups_, 2);
}

TEST_F(UpdateCheckTest, NoNoticeForOlderOrEqualReleases) {
  // Equal, older, and a pre-release of the current version, which sorts below it: v1.2.0-rc.1
  // comes before v1.2.0.
  for (const char* tag : {"v1.2.0", "v1.1.9", "v1.2.0-rc.1"}) {
    // Without this the state from the previous tag would be fresh and no check would start.
    fs::remove_all(home_ / ".vornwell");
    Run({"status"}, Check("v1.2.0", tag));
    EXPECT_TRUE(started_);
    EXPECT_EQ(err_.str(), "") << tag;
  }
  Run({"version"}, Check("v1.2.0", "v9.0.0"));  // only skills would be due
  EXPECT_FALSE(started_);
}

// A check time ahead of the clock, as after the clock was set back, counts as recent and not as
// due.
TEST_F(UpdateCheckTest, FutureCheckTimeIsNotDue) {
  WriteState(R"({"checked_at": "2026-03-05T00:00:00Z", "latest": "v1.0.0",
                 "skill_checked_at": "0001-01-01T00:00:00Z"})");
  Run({"status"}, Check("v1.0.0", "v2.0.0"));
  EXPECT_FALSE(started_);
  WriteState("not json");  // an unreadable state reads as never checked
  Run({"status"}, Check("v1.0.0", "v2.0.0"));
  EXPECT_TRUE(started_);
  // The unreadable file is replaced by a valid one.
  EXPECT_EQ(State()["latest"], "v2.0.0");
}

TEST_F(UpdateCheckTest, LateAnswerIsDroppedAndLeavesStateUnwritten) {
  UpdateCheckEnv env = Check("v1.0.0", "");
  env.answer_wait = std::chrono::milliseconds(50);
  // Blocks on its context far longer than answer_wait, so it returns early only if dropping the
  // check cancels that context.
  env.lookup = [](const Context& ctx, std::chrono::milliseconds) {
    ctx.WaitFor(std::chrono::seconds(10));  // until the check is dropped
    return std::string("v9.0.0");
  };
  auto start = Clock::now();
  {
    // The inner block destroys the check before the time is measured, so the limit below covers
    // the destructor as well as finish.
    auto check = startUpdateCheck(Context::Background(),
                                  std::vector<std::string>{"status"},
                                  runner_.MakeInvocation(), env);
    ASSERT_TRUE(check);
    check->finish(*runner_.MakeInvocation());
  }
  // Well under the 10 seconds the lookup would wait if it were not cancelled.
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(err_.str(), "");
  // With no state written, the next run counts as never checked and tries again.
  EXPECT_FALSE(fs::exists(home_ / ".vornwell" / "update-check.json"));
}

TEST_F(UpdateCheckTest, DevBuildRefreshesSkillsOnly) {
  std::vector<std::string> refreshed_with;
  UpdateCheckEnv env = Check("dev", "v9.0.0");
  env.installed_skills = [](const std::string& home) {
    return std::vector<std::string>{home + "/.claude/skills/vornwell/SKILL.md"};
  };
  // Records what it was called with; the etag must be the one stored in the state file.
  env.refresh_skills = [&](const std::string& home, const Context&,
                           const std::string& etag, std::chrono::milliseconds) {
    refreshed_with = {home, etag};
    return SkillRefreshResult{{}, "\"e2\"", true};
  };
  // The skill check is a month old, so it is due, and the stored etag e1 should be sent and then
  // replaced by e2.
  WriteState(R"({"checked_at": "0001-01-01T00:00:00Z", "latest": "",
                 "skill_checked_at": "2026-02-01T00:00:00Z",
                 "skill_etag": "\"e1\""})");
  Run({"status"}, env);
  EXPECT_TRUE(started_);
  EXPECT_EQ(lookups_, 0);
  EXPECT_EQ(refreshed_with,
            (std::vector<std::string>{home_.string(), "\"e1\""}));
  // Only the skill fields move. checked_at keeps the zero time, because no release lookup took
  // place.
  EXPECT_EQ(State(), nlohmann::json::parse(R"({
    "checked_at": "0001-01-01T00:00:00Z", "latest": "",
    "skill_checked_at": "2026-03-01T10:00:00.5Z", "skill_etag": "\"e2\""})"));
  Run({"skill", "install"}, env);  // never refreshed beside the skill command
  EXPECT_FALSE(started_);
}

// A refresh reports the copies it left alone in kept, and the notice names them by path.
TEST_F(UpdateCheckTest, SkillCopiesTheUserChangedAreNamed) {
  UpdateCheckEnv env = Check("dev", "");
  env.answer_wait = std::chrono::minutes(5);
  env.installed_skills = [](const std::string& home) {
    return std::vector<std::string>{home + "/.codex/skills/vornwell/SKILL.md"};
  };
  env.refresh_skills = [](const std::string& home, const Context&,
                          const std::string&, std::chrono::milliseconds) {
    SkillRefreshResult r{{}, "\"e2\"", true};
    r.kept = {home + "/.codex/skills/vornwell/SKILL.md"};
    return r;
  };
  const std::string notice = " was changed since vn installed it";
  Run({"status"}, env);
  EXPECT_NE(err_.str().find(home_.string() + "/.codex/skills/vornwell/SKILL.md" +
                            notice),
            std::string::npos)
      << err_.str();
  // Structured output and --quiet keep standard error clean.
  for (std::vector<std::string> args :
       {std::vector<std::string>{"status", "--json"}, {"status", "--quiet"}}) {
    // Makes the refresh due again; otherwise the state from the previous run would keep the check
    // from starting.
    fs::remove(home_ / ".vornwell" / "update-check.json");
    err_.str("");
    Run(args, env);
    // The refresh still runs here, so the empty output comes from silencing and not from a skipped
    // check.
    EXPECT_TRUE(started_);
    EXPECT_EQ(err_.str(), "") << args[1];
  }
}

// vn version's Ctrl-C watcher is deferred: the lookup, a wait that does not
// watch for a signal itself, starts the watcher's thread before it blocks.
TEST_F(UpdateCheckTest, TheLookupStartsADeferredSignalWatchersThread) {
  auto watcher = platform::SignalWatcher::StartDeferred({SIGUSR2}, [](int) {});
  ASSERT_TRUE(watcher) << watcher.error().Text();
  UpdateCheckEnv env = Check("v1.0.0", "v1.5.0");
  bool started = false;
  // The original lookup is copied into the capture before env.lookup is assigned, so the wrapper
  // calls that one and not itself.
  env.lookup = [&started, lookup = env.lookup](
                   const Context& ctx, std::chrono::milliseconds limit) {
    // Sampled on entry to the lookup, since the thread must be running before the wait and not
    // merely after it.
    started = platform::PendingSignalFd() < 0;
    return lookup(ctx, limit);
  };
  EXPECT_EQ(
      latestKnownRelease(*runner_.MakeInvocation(), Context::Background(), env),
      "v1.5.0");
  EXPECT_TRUE(started);
}

// Follows one state file through three cases: absent, fresh with a usable tag, and fresh with a
// tag that is not accepted.
TEST_F(UpdateCheckTest, LatestKnownRelease) {
  // No state: looked up (2 seconds at most) and recorded.
  EXPECT_EQ(latestKnownRelease(*runner_.MakeInvocation(), Context::Background(),
                               Check("v1.0.0", "v1.5.0")),
            "v1.5.0");
  EXPECT_EQ(limit_, std::chrono::seconds(2));
  EXPECT_EQ(State()["latest"], "v1.5.0");
  // A fresh state answers without the network.
  EXPECT_EQ(latestKnownRelease(*runner_.MakeInvocation(), Context::Background(),
                               Check("v1.0.0", "v7.0.0")),
            "v1.5.0");
  EXPECT_EQ(lookups_, 1);
  // The state is an hour old, so it is fresh, but 1.5.0 lacks the leading v. The result is empty
  // and the bad tag does not trigger a new lookup.
  WriteState(R"({"checked_at": "2026-03-01T09:00:00Z", "latest": "1.5.0"})");
  EXPECT_EQ(latestKnownRelease(*runner_.MakeInvocation(), Context::Background(),
                               Check("v1.0.0", "v7.0.0")),
            "");
  EXPECT_EQ(lookups_, 1);
}

}  // namespace
}  // namespace vn::cli
