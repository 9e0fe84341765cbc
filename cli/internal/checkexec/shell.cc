/*
 * Picks the shell for host checks and job scripts, builds the argument list that runs a text or a
 * script file in it, and filters the environment given to child processes. HostShellCommand and
 * HostScriptCommand read the configured shell from the host, resolve it through ResolveShell and
 * pass the text or script to the resulting HostShell. The environment functions work on NAME=value
 * entries, take the name with NameOf and test it against fixed lists of names. HostEnv joins both
 * halves of that work: it checks the check's own variables first, then lays them over the
 * inherited entries that JobEnvironment lets through.
 */
#include "cli/internal/checkexec/shell.h"

#include <fmt/format.h>

#include "contracts/checks/checks.h"
#include "core/encoding/ascii.h"
#include "core/encoding/quote.h"
#include "core/encoding/utf8.h"
#include "platform/fs.h"

namespace vn::checkexec {
namespace {

constexpr std::string_view kShellVar = "VORNWELL_HOST_SHELL";

Result<HostShell> ResolveShell(std::string_view configured,
                               const LookPathFunc& look_path,
                               std::initializer_list<std::string_view> order,
                               std::string_view fallback) {
  // Two forms are kept: " Bash " gives trimmed "Bash", which the error messages quote as it was
  // typed, and want "bash", which is compared, looked up and stored as the kind.
  const std::string trimmed(encoding::TrimSpace(configured));
  const std::string want = encoding::ToLowerASCII(trimmed);
  if (want.empty()) {
    // With nothing configured, the first kind found on the search path wins, so the order of the
    // list is the order of preference.
    for (std::string_view kind : order) {
      if (auto p = look_path(kind)) return HostShell{std::string(kind), *p};
    }
    // Finding no candidate is not an error here: the bare name becomes the program, and a missing
    // shell shows up when the command is started.
    return HostShell{std::string(fallback), std::string(fallback)};
  }
  // pwsh, powershell and cmd are shells of Windows hosts, which this build
  // does not run on.
  if (want != "sh" && want != "bash") {
    return Fail(fmt::format("invalid host shell {} (expected sh or bash)",
                            encoding::Quote(trimmed)));
  }
  // A shell that was asked for by name has no fallback. If bash is configured and missing, the
  // call fails even where sh exists.
  auto p = look_path(want);
  if (!p) {
    return Fail(
        fmt::format("configured host shell {} not found on PATH ({}={})",
                    encoding::Quote(trimmed), kShellVar, trimmed));
  }
  return HostShell{want, *p};
}

std::string_view NameOf(std::string_view kv) {
  // The first "=" ends the name, so "A=b=c" gives "A". An entry without "=" and one that starts
  // with it both give an empty name, which the filters drop. The result points into kv and must
  // not outlive it.
  size_t eq = kv.find('=');
  return eq == std::string_view::npos ? std::string_view() : kv.substr(0, eq);
}

}  // namespace

PreparedCommand HostShell::Command(std::string_view text) const {
  PreparedCommand c;
  c.argv.push_back(program);
  // The -o at the end of "-euo" takes the next argument as its option name, so "pipefail" must
  // follow directly. The sh form gets no options here, so a text of several commands goes on after
  // one fails, unlike a script run by ScriptCommand.
  if (kind == "bash") {
    c.argv.insert(c.argv.end(), {"-euo", "pipefail"});
  }
  // The whole text is one argument, so its spaces and quotes need no escaping.
  c.argv.insert(c.argv.end(), {"-c", std::string(text)});
  return c;
}

Result<std::pair<PreparedCommand, std::string>> HostShell::ScriptCommand(
    std::string_view dir, std::string_view script) const {
  // The file name is fixed, so a second script written to the same dir takes the place of the
  // first; scripts that may run at the same time need separate directories.
  const std::string path = platform::Join(dir, "script.sh");
  VN_TRY(f, platform::Open(path, platform::OpenIntent::kReplace, 0700));
  VN_CHECK_OK(f.WriteAll(script));
  // On POSIX systems the mode given at creation is reduced by the umask and does not change a file
  // that already exists, so it is set again explicitly.
  VN_CHECK_OK(f.Chmod(0700));
  // Some write errors are reported first at close. Checking it here keeps a cut-off script from
  // being handed out as a command.
  VN_CHECK_OK(f.Close());
  PreparedCommand c;
  c.argv.push_back(program);
  if (kind == "bash") {
    c.argv.insert(c.argv.end(), {"-euo", "pipefail"});
  } else {
    c.argv.push_back("-eu");
  }
  c.argv.push_back(path);
  return std::make_pair(std::move(c), path);
}

Result<HostShell> ResolveHostShell(std::string_view configured,
                                   const LookPathFunc& look_path) {
  return ResolveShell(configured, look_path, {"sh"}, "sh");
}

Result<HostShell> ResolveScriptShell(std::string_view configured,
                                     const LookPathFunc& look_path) {
  return ResolveShell(configured, look_path, {"bash", "sh"}, "bash");
}

Result<PreparedCommand> HostShellCommand(const Host& host,
                                         std::string_view text) {
  VN_TRY(shell, ResolveHostShell(host.Getenv(kShellVar),
                                 [&](auto n) { return host.LookPath(n); }));
  return shell.Command(text);
}

Result<std::pair<PreparedCommand, std::string>> HostScriptCommand(
    const Host& host, std::string_view dir, std::string_view script) {
  // Tested before the shell is resolved and the script written, so a refused job leaves no file in
  // dir.
  if (RequireContainerChecks(host)) {
    return Fail(
        "host-mode execution is disabled on this daemon "
        "(VORNWELL_CHECKS_REQUIRE_CONTAINER is set)");
  }
  VN_TRY(shell, ResolveScriptShell(host.Getenv(kShellVar),
                                   [&](auto n) { return host.LookPath(n); }));
  return shell.ScriptCommand(dir, script);
}

namespace {

// Whether name, its ASCII letters in upper case, is word (upper case).
bool IsUpper(std::string_view name, std::string_view word) {
  // Equal lengths also keep word[i] within bounds in the loop.
  if (name.size() != word.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    if (encoding::ToUpperASCII(name[i]) != word[i]) return false;
  }
  return true;
}

}  // namespace

bool IsBlockedHostEnvKey(std::string_view name) {
  // substr cuts to what is there, so a name shorter than the prefix fails the length test:
  // "ld_preload" is blocked, "LD" is not.
  if (IsUpper(name.substr(0, 3), "LD_") || IsUpper(name.substr(0, 5), "DYLD_"))
    return true;
  for (std::string_view b :
       {"ENV", "IFS", "CDPATH", "LOCPATH", "NLSPATH", "BASH_ENV", "GCONV_PATH",
        "HOSTALIASES", "LOCALDOMAIN", "RES_OPTIONS"}) {
    if (IsUpper(name, b)) return true;
  }
  return false;
}

bool IsSensitiveCredentialKey(std::string_view name,
                              std::string_view allow_vn_token) {
  const std::string_view key = encoding::TrimSpace(name);
  for (std::string_view s :
       {"DATABASE_URL", "VORNWELL_TOKEN", "CLERK_SECRET_KEY",
        "VORNWELL_API_TOKEN", "VORNWELL_SECRETS_KEY", "VORNWELL_RUNNER_TOKEN",
        "VN_SERVICE_PRIVATE_KEY", "VN_SERVICE_PRIVATE_KEY_FILE",
        "VORNWELL_INTERNAL_TOKEN", "VORNWELL_TRIGGER_SECRET",
        "VORNWELL_WEBHOOK_SECRET", "VORNWELL_DOORBELL_SECRET"}) {
    if (IsUpper(key, s)) return true;
  }
  // VN_TOKEN alone depends on the setting: " TRUE " and "1" let it through, while an empty value
  // or "yes" keeps it a credential.
  if (IsUpper(key, "VN_TOKEN")) {
    const std::string allow =
        encoding::ToLowerASCII(encoding::TrimSpace(allow_vn_token));
    return allow != "1" && allow != "true";
  }
  return false;
}

bool IsSensitiveHostCredentialKey(const Host& host, std::string_view name) {
  return IsSensitiveCredentialKey(name, host.Getenv("VN_AGENT_ALLOW_VN_TOKEN"));
}

std::vector<std::string> JobEnvironment(std::vector<std::string> environ,
                                        std::string_view allow_vn_token) {
  std::vector<std::string> out;
  out.reserve(environ.size());
  for (auto& kv : environ) {
    if (HasLineBreakOrNUL(kv) || kv.find('=') == std::string::npos) continue;
    // name is a view into kv, so every test on it has to come before kv is moved into the result.
    std::string_view name = NameOf(kv);
    if (name.empty() || IsBlockedHostEnvKey(name) ||
        IsSensitiveCredentialKey(name, allow_vn_token)) {
      continue;
    }
    out.push_back(std::move(kv));
  }
  return out;
}

std::vector<std::string> ContainerClientEnv(const Host& host) {
  std::vector<std::string> out;
  for (auto& kv : host.Environ()) {
    if (HasLineBreakOrNUL(kv)) continue;
    std::string_view name = NameOf(kv);
    if (name.empty() || IsBlockedHostEnvKey(name)) continue;
    out.push_back(std::move(kv));
  }
  return out;
}

std::vector<std::string> EnvPairs(const std::map<std::string, std::string>& m) {
  std::vector<std::string> out;
  out.reserve(m.size());
  for (const auto& [k, v] : m) out.push_back(k + "=" + v);
  return out;
}

Result<std::vector<std::string>> HostEnv(
    const Host& host, const std::map<std::string, std::string>& vars) {
  // The check's own variables are refused with an error, not silently dropped as blocked inherited
  // ones are, and this happens before any environment is built.
  VN_CHECK_OK(checks::ValidateEnvMap(vars));
  for (const auto& [k, v] : vars) {
    if (IsBlockedHostEnvKey(k)) {
      return Fail(
          fmt::format("env variable {} is not permitted in check "
                      "environment",
                      encoding::Quote(k)));
    }
  }
  std::vector<std::string> out;
  for (auto& kv :
       JobEnvironment(host.Environ(), host.Getenv("VN_AGENT_ALLOW_VN_TOKEN"))) {
    // An inherited entry gives way to the check's variable of the same name: PATH=/usr/bin is left
    // out when vars sets PATH=/opt. The comparison is case-sensitive, so "path" would stay beside
    // "PATH".
    if (vars.contains(std::string(NameOf(kv)))) continue;
    out.push_back(std::move(kv));
  }
  for (auto& kv : EnvPairs(vars)) out.push_back(std::move(kv));
  return out;
}

}  // namespace vn::checkexec
