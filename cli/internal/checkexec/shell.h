// The shells of host checks and job scripts, and the environment such a
// process receives: the machine's own environment without the variables that
// change how a shell or the dynamic loader behaves and without the service's
// credentials, with the check's variables on top. The same filtered
// environment, without the check's variables, is what every docker or podman
// client process of the executor receives.
#ifndef VN_CLI_INTERNAL_CHECKEXEC_SHELL_H_
#define VN_CLI_INTERNAL_CHECKEXEC_SHELL_H_

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "cli/internal/checkexec/host.h"
#include "cli/internal/checkexec/run_command.h"
#include "core/base/error.h"

namespace vn::checkexec {

// A shell kind ("sh" or "bash") and the program that runs it: a path found on
// the search path, or the bare name when none was found.
struct HostShell {
  std::string kind;
  std::string program;

  // The command that runs a command text: bash -euo pipefail -c C, sh -c C.
  PreparedCommand Command(std::string_view text) const;
  // Writes the script to dir/script.sh (mode 0700) and gives the command that
  // runs it (bash -euo pipefail F, sh -eu F) and the file's path.
  Result<std::pair<PreparedCommand, std::string>> ScriptCommand(
      std::string_view dir, std::string_view script) const;
};

using LookPathFunc = std::function<Result<std::string>(std::string_view)>;

// The shell of host checks: the configured one ("sh" or "bash", trimmed, any
// case), else sh.
Result<HostShell> ResolveHostShell(std::string_view configured,
                                   const LookPathFunc& look_path);
// The shell of job scripts: the configured one, else bash, else sh.
Result<HostShell> ResolveScriptShell(std::string_view configured,
                                     const LookPathFunc& look_path);
// The host shell for VORNWELL_HOST_SHELL and its command for the text.
Result<PreparedCommand> HostShellCommand(const Host& host,
                                         std::string_view text);
// The script shell for VORNWELL_HOST_SHELL, the script written into dir.
Result<std::pair<PreparedCommand, std::string>> HostScriptCommand(
    const Host& host, std::string_view dir, std::string_view script);

// Names no check may set and no child process inherits: LD_*, DYLD_*, ENV,
// IFS, CDPATH, LOCPATH, NLSPATH, BASH_ENV, GCONV_PATH, HOSTALIASES,
// LOCALDOMAIN and RES_OPTIONS, in any case.
bool IsBlockedHostEnvKey(std::string_view name);
// The service's own credentials, which never reach a host check (VN_TOKEN
// does when VN_AGENT_ALLOW_VN_TOKEN is 1 or true).
bool IsSensitiveHostCredentialKey(const Host& host, std::string_view name);
// The same test with the value of VN_AGENT_ALLOW_VN_TOKEN given.
bool IsSensitiveCredentialKey(std::string_view name,
                              std::string_view allow_vn_token);

// The environment of the run without blocked names and malformed entries.
std::vector<std::string> ContainerClientEnv(const Host& host);
// The one environment filter of every process this host starts for a job or
// a hook: the entries of environ (NAME=value) without malformed entries,
// blocked names and credentials; allow_vn_token is the value of
// VN_AGENT_ALLOW_VN_TOKEN.
std::vector<std::string> JobEnvironment(std::vector<std::string> environ,
                                        std::string_view allow_vn_token);
// The environment of a host check: the client environment without the
// credentials and without the check's own names, then the check's variables
// in name order. Refuses invalid and blocked names.
Result<std::vector<std::string>> HostEnv(
    const Host& host, const std::map<std::string, std::string>& vars);
// NAME=value texts in name order.
std::vector<std::string> EnvPairs(const std::map<std::string, std::string>& m);

}  // namespace vn::checkexec

#endif  // VN_CLI_INTERNAL_CHECKEXEC_SHELL_H_
