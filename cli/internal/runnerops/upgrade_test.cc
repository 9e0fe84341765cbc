/*
 * Checks how the settings are resolved and how an upgrader behaves over time, without network,
 * real installs or a real clock. FakeRelease supplies the replaceable operations and a clock that
 * tests move by hand. Its lambdas point back at it, so the fake must outlive the upgraders built
 * from it, and changes to latest, fail_install or now take effect on the next call. Failure and
 * backoff are observed through the install count, the captured messages and the JSON state file in
 * a temporary home.
 */
#include "cli/internal/runnerops/upgrade.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "cli/clibase/error.h"
#include "testing/testutil/testutil.h"

namespace vn::runnerops {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// Unknown names read as empty, so a variable absent from the map behaves like one set to nothing.
// The returned function owns its copy of the map.
std::function<std::string(std::string_view)> Env(
    std::map<std::string, std::string> m) {
  return [m](std::string_view k) {
    auto it = m.find(std::string(k));
    return it == m.end() ? std::string() : it->second;
  };
}

std::string Message(const Status& s) {
  auto u = clibase::AsError(s.error());
  return u ? u->message : s.error().Text();
}

constexpr const char* kKey =
    "0000000000000000000000000000000000000000000000000000000000000000";

TEST(RunnerUpgradeConfigTest, SwitchesIntervalsAndTheReleaseKey) {
  std::ostringstream err;
  auto resolve = [&](std::map<std::string, std::string> env, bool no = false,
                     std::chrono::nanoseconds iv = 0s, bool set = false,
                     std::string key = kKey, std::string ver = "v1.2.3") {
    return ResolveAutoUpgradeConfig(no, iv, set, ver, "/h", key, &err, false,
                                    Env(env));
  };
  EXPECT_FALSE(resolve({}).first.disable);
  // Mixed case and the trailing space check that the value is trimmed and lowered before it is
  // compared.
  EXPECT_TRUE(resolve({{"VN_RUNNER_AUTO_UPGRADE", "Disabled "}}).first.disable);
  auto maybe = resolve({{"VN_RUNNER_AUTO_UPGRADE", "maybe"}});
  ASSERT_FALSE(maybe.second);
  EXPECT_EQ(Message(maybe.second),
            "VN_RUNNER_AUTO_UPGRADE=\"maybe\" is not valid");
  EXPECT_TRUE(resolve({{"VN_RUNNER_AUTO_UPGRADE", "maybe"}}, true).second)
      << "--no-auto-upgrade leaves the variable unread";
  EXPECT_TRUE(resolve({{"VN_RUNNER_AUTO_UPGRADE", "yes"}}).first.allow_dev);
  EXPECT_TRUE(resolve({{"VN_DISABLE_SELF_UPDATE", "1"},
                       {"VN_RUNNER_AUTO_UPGRADE", "1"}})
                  .first.disable);
  EXPECT_EQ(Message(resolve({}, false, 30s, true).second),
            "--auto-upgrade-interval must be at least 1m0s");
  // 59s parses but is one second below the minimum, while " 1m " further down is exactly at it
  // once trimmed.
  EXPECT_EQ(
      Message(resolve({{"VN_RUNNER_AUTO_UPGRADE_INTERVAL", "59s"}}).second),
      "VN_RUNNER_AUTO_UPGRADE_INTERVAL=\"59s\" must be a duration >= 1m0s");
  EXPECT_EQ(
      resolve({{"VN_RUNNER_AUTO_UPGRADE_INTERVAL", " 1m "}}).first.interval,
      1min);
  // No release key: off unless the user asks for it.
  EXPECT_TRUE(resolve({}, false, 0s, false, "").first.disable);
  EXPECT_FALSE(resolve({{"VN_RUNNER_AUTO_UPGRADE", "on"}}, false, 0s, false, "")
                   .first.disable);
  EXPECT_FALSE(resolve({{"VN_RELEASE_PUBLIC_KEY", kKey}}, false, 0s, false, "")
                   .first.disable);
}

TEST(RunnerUpgradeTest, DevelopmentVersions) {
  // "12" fails for want of a dot and "v" because nothing follows the prefix, so both count as
  // development builds.
  for (const char* v : {"dev", "DEV", "dev-abc123", "12", "nightly", "", "v"})
    EXPECT_TRUE(IsDevRunnerVersion(v)) << v;
  for (const char* v : {"v1.4.2", "1.4.2-rc1", " V2.0.0 "})
    EXPECT_FALSE(IsDevRunnerVersion(v)) << v;
}

class FakeRelease {
 public:
  std::string latest = "v1.3.0";
  int installs = 0;
  bool fail_install = false;
  // Starts well away from the epoch, because the upgrader reads an epoch value in last_checked_ as
  // never checked; with a clock at the epoch, a finished check would still look due.
  std::chrono::system_clock::time_point now =
      std::chrono::system_clock::time_point(std::chrono::hours(500000));

  AutoUpgradeConfig Config(std::string home, std::ostream* err,
                           std::string current = "v1.2.3") {
    AutoUpgradeConfig c;
    c.current_version = current;
    c.home_dir = home;
    c.err = err;
    c.interval = 1min;
    c.lookup_latest = [this](const Context&) {
      return Result<std::string>(latest);
    };
    c.install = [this](const Context&, const std::string&,
                       const std::string&) -> Status {
      // Counted before the outcome is chosen, so installs counts attempts and not successes.
      installs++;
      if (fail_install)
        return Fail("checksum mismatch for vn_linux_amd64.tar.gz");
      return Ok();
    };
    c.resolve_binary = [] { return Result<std::string>("/opt/vn/vn"); };
    c.check_writable = [](const std::string&) { return Ok(); };
    c.now = [this] { return now; };
    return c;
  }
};

TEST(RunnerUpgradeTest, UpgradesNewerReleasesAndBacksOffAfterFailures) {
  testutil::TempDir home;
  std::ostringstream err;
  FakeRelease r;
  {
    // The tag lacks the v that the current version has, so this holds only if the comparison
    // ignores the prefix.
    r.latest = "1.2.3";
    AutoUpgrader same(r.Config(home.path(), &err));
    EXPECT_FALSE(same.MaybeUpgrade(Context::Background()).upgraded);
    EXPECT_EQ(r.installs, 0) << "the same version never upgrades";
  }
  r.latest = "v1.3.0";
  r.fail_install = true;
  AutoUpgrader up(r.Config(home.path(), &err));
  EXPECT_TRUE(up.Due());
  EXPECT_FALSE(up.MaybeUpgrade(Context::Background()).upgraded);
  EXPECT_FALSE(up.Due()) << "the interval runs from the check";
  // Two minutes pass the 1-minute interval, so a check runs, but the recorded attempt is under 30
  // minutes old and no install follows.
  r.now += 2min;
  EXPECT_FALSE(up.MaybeUpgrade(Context::Background()).upgraded);
  r.now += 20min;
  up.MaybeUpgrade(Context::Background());
  EXPECT_EQ(r.installs, 1) << "one failure backs off 30 minutes";
  // Now 2 + 20 + 10 = 32 minutes after the first attempt, past the 30-minute wait, so a second
  // install runs and fails.
  r.now += 10min;
  up.MaybeUpgrade(Context::Background());
  EXPECT_EQ(r.installs, 2);
  auto state = nlohmann::json::parse(
      testutil::ReadAll(home / ".vornwell/runner-upgrade.json"));
  EXPECT_EQ(state["last_attempted_tag"], "v1.3.0");
  EXPECT_EQ(state["consecutive_fails"], 2);
  EXPECT_THAT(err.str(), HasSubstr("runner auto-upgrade failed (v1.2.3 -> "
                                   "v1.3.0): checksum mismatch"));
  // Two failures: the next attempt of that tag waits an hour; a newer tag
  // goes at once, still carrying the count.
  r.now += 30min;
  up.MaybeUpgrade(Context::Background());
  EXPECT_EQ(r.installs, 2);
  r.latest = "v1.4.0";
  r.fail_install = false;
  // Lets the interval pass again. Just 32 of the 60 minutes since the second failure have gone by,
  // so it is the different tag that lets this install through.
  r.now += 2min;
  AutoUpgrader::Outcome done = up.MaybeUpgrade(Context::Background());
  EXPECT_TRUE(done.upgraded);
  EXPECT_EQ(done.tag, "v1.4.0");
  EXPECT_EQ(done.path, "/opt/vn/vn");
  EXPECT_THAT(err.str(),
              HasSubstr("runner auto-upgrade: upgraded vn v1.2.3 -> v1.4.0; "
                        "restarting"));
  state = nlohmann::json::parse(
      testutil::ReadAll(home / ".vornwell/runner-upgrade.json"));
  // WriteState leaves out a zero count, so the missing field shows the reset.
  EXPECT_FALSE(state.contains("consecutive_fails"));
}

TEST(RunnerUpgradeTest, UnreplaceableProgramsDisableItOnce) {
  std::ostringstream err;
  FakeRelease r;
  AutoUpgradeConfig c = r.Config("", &err);
  c.resolve_binary = [] {
    return Result<std::string>("/usr/local/Cellar/vornwell/1.2/bin/vn");
  };
  AutoUpgrader up(c);
  up.MaybeUpgrade(Context::Background());
  // Two hours exceed the interval, so a second check would repeat the message if the upgrader were
  // still enabled; the exact match on err shows it was printed once.
  r.now += 2h;
  up.MaybeUpgrade(Context::Background());
  EXPECT_FALSE(up.Enabled());
  EXPECT_EQ(err.str(),
            "runner auto-upgrade disabled: vn binary is inside a Homebrew "
            "Cellar path (/usr/local/Cellar/vornwell/1.2/bin/vn)\n");
  EXPECT_EQ(r.installs, 0);
  AutoUpgrader dev(r.Config("", &err, "dev"));
  EXPECT_FALSE(dev.Enabled()) << "development builds wait for allow_dev";
}

}  // namespace
}  // namespace vn::runnerops
