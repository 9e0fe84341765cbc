// A runner's automatic self-upgrade: while no check is running, at most once
// per interval, the upgrader asks the release channel for the latest tag and,
// when it is newer, installs it over the running program (the checksum list
// fetched over HTTPS must match the archive, and its signature must verify
// when a release key is configured); the daemon then restarts into the new
// file. Without a release key, automatic upgrade stays off unless the user
// turns it on with VN_RUNNER_AUTO_UPGRADE. It gives up for the process when
// the program cannot be replaced, and backs off after failed installs,
// remembering its attempts in <home>/.vornwell/runner-upgrade.json.
#ifndef VN_CLI_INTERNAL_RUNNEROPS_UPGRADE_H_
#define VN_CLI_INTERNAL_RUNNEROPS_UPGRADE_H_

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "cli/clibase/options.h"
#include "core/base/context.h"
#include "core/base/error.h"

namespace vn::runnerops {

struct AutoUpgradeConfig {
  bool disable = false;
  std::chrono::nanoseconds interval = std::chrono::hours(1);
  bool allow_dev = false;
  std::string current_version;
  std::string home_dir;
  std::string release_public_key;
  std::ostream* err = nullptr;
  bool quiet = false;
  // Replaceable operations; unset ones take the defaults.
  std::function<Result<std::string>(const Context&)> lookup_latest;
  std::function<Status(const Context&, const std::string& tag,
                       const std::string& path)>
      install;
  std::function<Result<std::string>()> resolve_binary;
  std::function<Status(const std::string& path)> check_writable;
  std::function<std::chrono::system_clock::time_point()> now;
  // The run's environment (release addresses, keys, switches).
  std::function<std::string(std::string_view)> getenv;
};

// The settings from --no-auto-upgrade, --auto-upgrade-interval (and whether
// it was given), VN_DISABLE_SELF_UPDATE, VN_RUNNER_AUTO_UPGRADE and
// VN_RUNNER_AUTO_UPGRADE_INTERVAL. Refusals are invalid_args; the
// configuration is returned as far as it was built in either case.
std::pair<AutoUpgradeConfig, Status> ResolveAutoUpgradeConfig(
    bool no_auto_upgrade, std::chrono::nanoseconds interval, bool interval_set,
    std::string_view current_version, std::string_view home_dir,
    std::string_view release_public_key, std::ostream* err, bool quiet,
    std::function<std::string(std::string_view)> getenv);

// "", "dev", "dev-..." and versions without a dot are development builds.
bool IsDevRunnerVersion(std::string_view version);

class AutoUpgrader {
 public:
  explicit AutoUpgrader(AutoUpgradeConfig cfg);

  bool Enabled() const;
  bool Due() const;
  std::chrono::nanoseconds Interval() const;
  struct Outcome {
    std::string tag;
    std::string path;
    bool upgraded = false;
  };
  // Checks for and installs a newer release when one is due; only upgraded
  // means a new program file is in place.
  Outcome MaybeUpgrade(const Context& ctx);

 private:
  void Say(const std::string& line) const;
  void DisablePermanently(const std::string& reason);
  std::chrono::system_clock::time_point Now() const;

  AutoUpgradeConfig cfg_;
  mutable std::mutex mu_;
  std::chrono::system_clock::time_point last_checked_{};
  bool permanently_disabled_ = false;
};

}  // namespace vn::runnerops

#endif  // VN_CLI_INTERNAL_RUNNEROPS_UPGRADE_H_
