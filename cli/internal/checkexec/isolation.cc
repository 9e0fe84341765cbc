/*
 * Works out the resource limits, environment file and certificate arguments that containers are
 * given. Limits are parsed, cut to the machine's ceiling and formatted again, while the
 * control-group functions only report whether a controller is available. MakeContainerRunFolder
 * and WriteContainerEnvFileIn can be called one after the other by a caller that needs the folder
 * itself; WriteContainerEnvFile joins them and cleans up if the writing fails. Whoever receives an
 * EnvFile must call its cleanup.
 */
#include "cli/internal/checkexec/isolation.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "cli/internal/checkexec/check_cache.h"
#include "cli/internal/checkexec/result.h"
#include "contracts/checks/checks.h"
#include "core/encoding/ascii.h"
#include "core/encoding/number.h"
#include "core/encoding/utf8.h"
#include "core/strings/strings.h"
#include "platform/fs.h"

namespace vn::checkexec {
namespace {

// Compares whole words, so "cpuset" in a controller list does not count as "cpu".
bool HasWord(std::string_view text, std::string_view word) {
  for (const auto& w : strings::Split(text, ' ')) {
    for (const auto& piece : strings::Split(w, '\n')) {
      if (encoding::TrimSpace(piece) == word) return true;
    }
  }
  return false;
}

// The folder of this process's own control group in the unified hierarchy.
std::optional<std::string> SelfCgroupDir(const CgroupFiles& files) {
  auto data = platform::ReadFile(files.self_cgroup);
  if (!data) return std::nullopt;
  for (std::string_view line : strings::Split(*data, '\n')) {
    line = encoding::TrimSpace(line);
    // The unified hierarchy's line starts with "0::"; "0::/user.slice/x" leads to user.slice/x
    // below files.root.
    if (!line.starts_with("0::")) continue;
    std::string_view path = encoding::TrimSpace(line.substr(3));
    // The root group gives no folder of its own, and the caller then reads the list at files.root
    // instead.
    if (path.empty() || path == "/") return std::nullopt;
    if (path.starts_with("/")) path.remove_prefix(1);
    // A path that starts with ".." would lead out of files.root when joined.
    if (path == "." || path.starts_with("..")) return std::nullopt;
    return platform::Join(files.root, path);
  }
  return std::nullopt;
}

// The shortest decimal that reads back to v, without exponent.
std::string FormatCPUs(double v) {
  // Tries rising precision until the text reads back equal: 1.5 gives "2" at one digit and "1.5"
  // at two. 10 gives "1e+01" first, which is passed over for its exponent, then "10".
  for (int prec = 1; prec <= 17; ++prec) {
    std::string s = fmt::format("{:.{}g}", v, prec);
    if (std::stod(s) == v && s.find('e') == std::string::npos) return s;
  }
  // Reached when every precision gives an exponent, as for 0.00001: six decimals give "0.000010",
  // trimmed to "0.00001".
  std::string s = fmt::format("{:f}", v);
  while (s.ends_with('0')) s.pop_back();
  if (s.ends_with('.')) s.pop_back();
  return s;
}

}  // namespace

int64_t RunnerMaxMemoryBytes(const Host& host) {
  auto v = checks::ParseMemoryBytes(
      encoding::TrimSpace(host.Getenv("VORNWELL_CHECK_MAX_MEMORY")));
  return v ? *v : kDefaultMaxMemory;
}

double RunnerMaxCPUs(const Host& host) {
  auto v = checks::ParseCPUs(
      encoding::TrimSpace(host.Getenv("VORNWELL_CHECK_MAX_CPUS")));
  return v ? *v : kDefaultMaxCPUs;
}

Result<std::string> CappedMemoryLimit(const Host& host,
                                      std::string_view requested,
                                      std::string_view fallback) {
  // An empty request takes the fallback, but one that cannot be parsed is an error, unlike an
  // unreadable ceiling. A request above the ceiling is lowered without an error.
  VN_TRY(bytes, checks::ParseMemoryBytes(requested.empty() ? fallback
                                                           : requested));
  return checks::FormatMemoryBytes(std::min(bytes, RunnerMaxMemoryBytes(host)));
}

Result<std::string> CappedCPULimit(const Host& host, std::string_view requested,
                                   std::string_view fallback) {
  VN_TRY(cpus, checks::ParseCPUs(requested.empty() ? fallback : requested));
  // With the default ceiling of 8, a request for 12 gives "8" and one for 0.5 stays "0.5".
  return FormatCPUs(std::min(cpus, RunnerMaxCPUs(host)));
}

bool CgroupControllerAvailableForRuntime(bool rootless,
                                         std::string_view controller,
                                         const CgroupFiles& files) {
  if (rootless) {
    if (auto dir = SelfCgroupDir(files)) {
      if (auto list =
              platform::ReadFile(platform::Join(*dir, "cgroup.controllers"))) {
        // The own group's list is final even when it lacks the controller; the root's list is read
        // only if this one cannot be.
        return HasWord(*list, controller);
      }
    }
  }
  if (auto list =
          platform::ReadFile(platform::Join(files.root, "cgroup.controllers"))) {
    return HasWord(*list, controller);
  }
  // Without a list at the root, one typical file per controller of the first version stands for
  // its presence. Other controller names count as unavailable.
  std::string file;
  if (controller == "memory") file = "memory/memory.limit_in_bytes";
  if (controller == "cpu") file = "cpu/cpu.cfs_quota_us";
  if (controller == "pids") file = "pids/pids.max";
  if (file.empty()) return false;
  if (platform::Stat(platform::Join(files.root, file))) return true;
  // The file is absent here, so the answer is no as long as files.root exists.
  return !platform::Stat(files.root).has_value();
}

std::vector<std::string> MissingRootlessCgroupControllers(
    const RuntimeInfo& rt, const CgroupFiles& files) {
  std::vector<std::string> out;
  // An unusable runtime or one that is not rootless also gives an empty list, so empty alone does
  // not prove that the controllers work.
  if (!rt.OK() || !rt.rootless) return out;
  for (std::string_view c : {"cpu", "memory", "pids"}) {
    if (!CgroupControllerAvailableForRuntime(true, c, files)) {
      out.emplace_back(c);
    }
  }
  return out;
}

Result<EnvFile> MakeContainerRunFolder(const Host& host) {
  // A killed process cannot clean up its secrets: the folders it left are
  // removed here, before this run makes its own.
  CleanupStaleEnvFiles(host.TempDir());
  auto dir = platform::MkdirTemp(host.TempDir(),
                                 CheckTempDirPattern(kEnvFilePrefix));
  if (!dir) return Fail(dir.error().Wrap("create container env file"));
  // std::function needs a copyable callable and once_flag cannot be copied, so all copies of
  // cleanup share one flag through the pointer.
  auto once = std::make_shared<std::once_flag>();
  std::function<void()> cleanup = [once, d = *dir] {
    std::call_once(*once, [&] { (void)RemoveAllWritable(d); });
  };
  return EnvFile{*dir, cleanup};
}

Result<std::string> WriteContainerEnvFileIn(
    const std::string& folder, const std::map<std::string, std::string>& vars,
    std::string_view home) {
  // All checks come before the file is created, so bad input leaves nothing on disk. A later
  // failure can leave a partial file, which goes when the caller removes the folder.
  VN_CHECK_OK(checks::ValidateEnvMap(vars));
  // The file holds one variable per line, so a line break in home would start another entry.
  if (HasLineBreakOrNUL(home)) return Fail("invalid container HOME value");
  // A HOME among the variables wins over home and is written only once.
  const bool home_line = !home.empty() && !vars.contains("HOME");
  if (vars.empty() && !home_line) return std::string();
  const std::string path = platform::Join(folder, "env");
  auto f = platform::Open(path, platform::OpenIntent::kCreateNew, 0600);
  if (!f) return Fail(f.error().Wrap("create container env file"));
  if (auto s = f->Chmod(0600); !s) {
    return Fail(s.error().Wrap("chmod container env file"));
  }
  std::string text;
  if (home_line) text += "HOME=" + std::string(home) + "\n";
  for (const auto& [k, v] : vars) text += k + "=" + v + "\n";
  if (auto s = f->WriteAll(text); !s) {
    return Fail(s.error().Wrap("write container env file"));
  }
  if (auto s = f->Close(); !s) {
    return Fail(s.error().Wrap("close container env file"));
  }
  return path;
}

Result<EnvFile> WriteContainerEnvFile(
    const Host& host, const std::map<std::string, std::string>& vars,
    std::string_view home) {
  // No variables and no home: no file, and nothing to check.
  if (vars.empty() && home.empty()) return EnvFile{"", [] {}};
  VN_TRY(folder, MakeContainerRunFolder(host));
  auto path = WriteContainerEnvFileIn(folder.path, vars, home);
  if (!path) {
    // The caller receives no EnvFile on failure, so the folder must be removed here.
    folder.cleanup();
    return std::unexpected(path.error());
  }
  // path names the file, yet cleanup removes the whole folder around it.
  return EnvFile{*path, folder.cleanup};
}

std::vector<std::string> ContainerBuildTLSArgs(const Host& host,
                                               std::string_view program) {
  // Only the last path segment counts, in any letter case: "/usr/bin/Podman" matches.
  if (encoding::ToLowerASCII(platform::Base(encoding::TrimSpace(program))) !=
      "podman") {
    return {};
  }
  const std::string cert(encoding::TrimSpace(host.Getenv("SSL_CERT_FILE")));
  if (cert.empty()) return {};
  auto st = platform::Stat(cert);
  // A missing file or a folder adds no arguments and is not an error.
  if (!st || st->IsDir()) return {};
  // The file is mounted read-only under its host path, so the same SSL_CERT_FILE value holds
  // inside the build.
  return {"--volume", cert + ":" + cert + ":ro", "--env",
          "SSL_CERT_FILE=" + cert};
}

}  // namespace vn::checkexec
