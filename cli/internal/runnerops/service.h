// A runner installed as a background service of the user who installs it: a
// systemd user unit on Linux, a launchd agent on macOS. The service runs
// `vn runner start` with the runner's name and the options chosen at install
// time, in the user's home, with a filtered copy of the installing shell's
// environment (never its credentials). Every operating-system operation goes
// through ServiceProbes, so tests install nothing.
#ifndef VN_CLI_INTERNAL_RUNNEROPS_SERVICE_H_
#define VN_CLI_INTERNAL_RUNNEROPS_SERVICE_H_

#include <chrono>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/context.h"
#include "core/base/error.h"

namespace vn::runnerops {

struct InstallOptions {
  std::string name;
  std::string account;
  std::vector<std::string> labels;
  std::chrono::nanoseconds poll_interval{0};
  int concurrency = 0;
  std::string container_runtime;
  bool events_only = false;
  std::chrono::nanoseconds detach_after{std::chrono::minutes(2)};
  bool detach_set = false;  // --detach-after was given
  bool no_auto_upgrade = false;
  bool print = false;
};

struct ServiceProbes {
  std::string os_name;  // "linux", "darwin", ...
  std::function<Result<std::string>()> executable;
  std::function<Result<std::string>(const std::string&)> eval_symlinks;
  std::function<Result<std::string>(std::string_view)> look_path;
  // Standard output and error together, and how the program ended.
  std::function<std::pair<std::string, Status>(
      const Context&, const std::string& program,
      const std::vector<std::string>& args)>
      command;
  std::function<std::vector<std::string>()> environ;
  std::function<int()> uid;
  std::function<std::string()> user_name;
  std::function<Result<std::string>()> user_home;
};

// The defaults with every set field of override laid over them; user_home
// always comes from the override when there is one.
ServiceProbes MergeServiceProbes(const ServiceProbes* override);

std::string DefaultRunnerName();
std::string ResolvedRunnerName(std::string_view name);
// The trimmed name (or the default) when it is 1-64 letters, digits, dots,
// underscores or hyphens starting with a letter or digit; else invalid_args.
Result<std::string> NormalizedServiceName(std::string_view name);

std::string SystemdUnitName(std::string_view name);
std::string LaunchdLabel(std::string_view name);
Result<std::string> ServiceExecutable(const ServiceProbes& p);
std::map<std::string, std::string> ServiceEnvironment(
    std::string_view home, const std::vector<std::string>& environ);
Result<std::string> ServiceHome(std::string_view home, const ServiceProbes& p);
std::string ServiceFilePath(std::string_view os, std::string_view service_home,
                            std::string_view name,
                            const std::vector<std::string>& environ);
bool IsServiceInstalled(std::string_view home, std::string_view name,
                        const ServiceProbes& p);
bool RunningUnderServiceManager(const std::vector<std::string>& environ);
std::string FormatInstallCommand(const InstallOptions& o);
bool ServiceSecretEnv(std::string_view name);

std::string ShellArg(std::string_view s);
std::string SystemdQuote(std::string_view s);
std::string XMLEscape(std::string_view s);
std::string ServicePathWithStandardDirs(
    std::string_view home, std::string_view path,
    const std::function<bool(const std::string&)>& is_dir);

std::string RenderSystemdService(std::string_view name,
                                 std::string_view program,
                                 std::string_view working_dir,
                                 const std::vector<std::string>& args,
                                 const std::map<std::string, std::string>& env);
std::string RenderLaunchdService(std::string_view name,
                                 std::string_view program,
                                 std::string_view working_dir,
                                 const std::vector<std::string>& args,
                                 const std::map<std::string, std::string>& env,
                                 std::string_view log_path);

// What a runner that runs host checks says once, when it is installed and
// when it starts: a check that the server sends can read what its user can.
inline constexpr std::string_view kHostChecksNote =
    "note: host checks run with the rights of the user that runs this runner "
    "and can read that user's files, its vn credentials among them; "
    "VORNWELL_CHECKS_REQUIRE_CONTAINER=1 keeps every check in a container "
    "(for a runner that serves other people's changesets)";

Status InstallService(const Context& ctx, std::string_view home,
                      std::string_view working_dir, bool quiet,
                      std::ostream& out, const ServiceProbes& p,
                      const InstallOptions& o);
Status UninstallService(const Context& ctx, std::string_view home,
                        std::string_view name, bool quiet, std::ostream& out,
                        const ServiceProbes& p);

}  // namespace vn::runnerops

#endif  // VN_CLI_INTERNAL_RUNNEROPS_SERVICE_H_
