/*
 * Builds the argument vector that starts a check's container, and removes containers and networks
 * with retries. ContainerRunArgs normalizes the cache paths anew and looks each one up in
 * opts.cache_dirs, so that map has to come from CheckCacheDirs for the same specification. The
 * string from WorkspaceStageTmpfs settles staging: an empty one mounts the workspace directly, any
 * other changes the mounts, the -w folder and the command together. Nothing is kept in memory
 * between calls; cache folders are found again by a name derived from scope and path.
 */
#include "cli/internal/checkexec/container_run.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "cli/internal/checkexec/confine.h"
#include "cli/internal/checkexec/images.h"
#include "cli/internal/checkexec/run_command.h"
#include "cli/internal/checkexec/runtime.h"
#include "cli/internal/checkexec/services.h"
#include "cli/internal/checkexec/shell.h"
#include "core/encoding/ascii.h"
#include "core/encoding/quote.h"
#include "core/encoding/utf8.h"
#include "core/objectid/objectid.h"
#include "core/paths/paths.h"
#include "core/strings/strings.h"
#include "platform/fs.h"

namespace vn::checkexec {
namespace {

constexpr auto kRemoveTimeout = std::chrono::seconds(15);
constexpr int kRemoveAttempts = 3;
// Status the staging script exits with when the copy or the cd fails, in both cases before the
// check's own command starts.
constexpr int kStageFailureStatus = 125;

bool UnsafeName(std::string_view name) {
  return name.empty() || name.starts_with("-") || HasBlankOrControl(name);
}

// Takes digits without a leading zero and at most one unit: "64m" and "512" match, "0", "64mb" and
// "1.5g" do not. Capitals fail here, so StageSize lowers the text first.
bool StageSizeMatches(std::string_view s) {
  if (s.empty() || s[0] < '1' || s[0] > '9') return false;
  size_t i = 1;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  if (i == s.size()) return true;
  return i + 1 == s.size() && (s[i] == 'k' || s[i] == 'm' || s[i] == 'g');
}

}  // namespace

Result<std::vector<std::string>> NormalizedContainerCachePaths(
    const std::vector<std::string>& cache) {
  std::vector<std::string> out;
  for (const auto& entry : cache) {
    const std::string q = encoding::Quote(entry);
    if (HasLineBreakOrNUL(entry)) {
      return Fail(fmt::format("cache path {} contains control characters", q));
    }
    std::string p(encoding::TrimSpace(entry));
    std::replace(p.begin(), p.end(), '\\', '/');
    if (p.empty()) return Fail("cache path is empty");
    if (!p.starts_with("/")) {
      return Fail(fmt::format(
          "cache path {} must be absolute inside the container", q));
    }
    // This has to come before Clean, which would resolve the segment: "/cache/../etc" would turn
    // into "/etc" and pass.
    for (const auto& seg : strings::Split(p, '/')) {
      if (seg == "..") {
        return Fail(fmt::format("cache path {} contains .. segment", q));
      }
    }
    p = paths::Clean(p);
    if (p == "/") {
      return Fail(
          fmt::format("cache path {} must not be the container root", q));
    }
    if (std::find(out.begin(), out.end(), p) == out.end()) out.push_back(p);
  }
  return out;
}

// The NUL keeps the parts apart: without it scope "a" with path "/b/c" and scope "a/b" with path
// "/c" would share a folder. substr skips the seven characters of the "sha256:" prefix. A changed
// formula would leave existing caches unused.
std::string CheckCacheDirName(std::string_view scope, std::string_view path) {
  objectid::Sha256 h;
  h.Update(scope);
  h.Update(std::string_view("\0", 1));
  h.Update(path);
  return objectid::FormatHash(h.Finish()).substr(7, 24);
}

Result<std::map<std::string, std::string>> CheckCacheDirs(
    const Host& host, const checks::CheckSpec& spec) {
  VN_TRY(cache_paths, NormalizedContainerCachePaths(spec.cache));
  std::map<std::string, std::string> out;
  if (cache_paths.empty()) return out;
  VN_TRY(root, CacheRoot(host));
  for (const auto& p : cache_paths) {
    std::string dir = platform::Join(root, CheckCacheDirName(spec.scope, p));
    if (auto s = platform::MkdirAll(dir, 0755); !s) {
      return Fail(s.error().Wrap("create cache folder for " + p));
    }
    out[p] = dir;
  }
  return out;
}

bool ShouldStageWorkspace(const Host& host,
                          const std::vector<std::string>& cache_paths) {
  // The added slash limits the prefix to real subfolders: "/workspace/out" turns staging off,
  // "/workspace2" does not.
  for (const auto& p : cache_paths) {
    if (p == kContainerWorkspace ||
        p.starts_with(std::string(kContainerWorkspace) + "/")) {
      return false;
    }
  }
  const std::string v = encoding::ToLowerASCII(
      encoding::TrimSpace(host.Getenv("VORNWELL_CHECK_STAGE_WORKSPACE")));
  return v == "1" || v == "on" || v == "yes" || v == "true";
}

std::string StageSize(const Host& host) {
  const std::string v = encoding::ToLowerASCII(
      encoding::TrimSpace(host.Getenv("VORNWELL_CHECK_STAGE_SIZE")));
  return StageSizeMatches(v) ? v : "4g";
}

std::string WorkspaceStageTmpfs(const Host& host,
                                const std::vector<std::string>& cache_paths) {
  if (!ShouldStageWorkspace(host, cache_paths)) return "";
  return std::string(kContainerWorkspace) + ":exec,size=" + StageSize(host) +
         ",mode=1777";
}

// src and dst enter the script unquoted, so they must hold no blanks or shell characters. The
// working folder and the command travel as $1 and $2 and need no escaping.
std::string StageScript(std::string_view src, std::string_view dst,
                        std::string_view size) {
  // The three patterns cover plain names, dot names and names such as "..a", but not "." or "..".
  // A pattern without a match stays as literal text and is skipped by the tests; -L keeps links
  // whose target is missing. The final exec makes the command's exit status the container's.
  return fmt::format(
      "for entry in {0}/* {0}/.[!.]* {0}/..?*; do [ -e \"$entry\" ] || [ -L "
      "\"$entry\" ] || continue; [ \"${{entry##*/}}\" = .vn ] && continue; cp "
      "-RPp \"$entry\" {1}/ || {{ echo \"vornwell: could not copy the "
      "workspace into {1} (full? its size is VORNWELL_CHECK_STAGE_SIZE, now "
      "{2}); the check did not run\" >&2; exit {3}; }}; done; cd \"$1\" || "
      "exit {3}; exec sh -c \"$2\"",
      src, dst, size, kStageFailureStatus);
}

Result<std::vector<std::string>> ContainerRunArgs(
    const Host& host, std::string_view root, std::string_view image,
    std::string_view name, const checks::CheckSpec& spec,
    const ContainerRunOptions& opts) {
  if (auto s = checks::ValidateImageRef(image); !s) {
    return Fail(s.error().Wrap("invalid container image"));
  }
  if (UnsafeName(name)) {
    return Fail("invalid container name " + encoding::Quote(name));
  }
  const checks::Env no_env;
  const checks::Env& env = spec.env ? *spec.env : no_env;
  VN_CHECK_OK(checks::ValidateEnvMap(env));
  VN_TRY(cache_paths, NormalizedContainerCachePaths(spec.cache));
  VN_TRY(memory, CappedMemoryLimit(host, spec.memory, "4g"));
  VN_TRY(cpus, CappedCPULimit(host, spec.cpus, "2"));

  std::vector<std::string> a = {"run",
                                "--rm",
                                "--name",
                                std::string(name),
                                "--security-opt=no-new-privileges",
                                "--cap-drop=ALL"};
  // A limit is passed only when its cgroup controller is reported available; otherwise the flag is
  // left out and the run goes on without it.
  auto has = [&](std::string_view c) {
    return CgroupControllerAvailableForRuntime(opts.rootless, c, opts.cgroup);
  };
  if (has("pids")) a.push_back("--pids-limit=2048");
  if (has("memory")) a.push_back("--memory=" + memory);
  if (has("cpu")) a.push_back("--cpus=" + cpus);
  for (auto& l : ManagedContainerLabelArgs()) a.push_back(std::move(l));
  a.insert(a.end(), opts.extra_args.begin(), opts.extra_args.end());
  const bool staged = !opts.stage_tmpfs.empty();
  if (staged) {
    a.insert(a.end(),
             {"-v", std::string(root) + ":" + std::string(kStageSource) + ":ro",
              "--tmpfs", opts.stage_tmpfs});
  } else {
    a.insert(a.end(), {"-v", std::string(root) + ":" +
                                 std::string(kContainerWorkspace)});
  }
  for (const auto& p : cache_paths) {
    auto it = opts.cache_dirs.find(p);
    if (it == opts.cache_dirs.end()) return Fail("no cache folder for " + p);
    a.insert(a.end(), {"-v", it->second + ":" + p});
  }
  const std::string workdir = ContainerWorkingDir(spec.working_dir);
  // The memory file system starts empty, so a subfolder does not exist yet when the container
  // starts; the script enters it after the copy.
  a.insert(a.end(),
           {"-w", staged ? std::string(kContainerWorkspace) : workdir});
  // The services' network wins over the other settings. Without one, host networking applies even
  // to a check that asks for no network; a check that asks for one otherwise gets the engine's
  // default.
  if (!opts.network.empty()) {
    a.push_back("--network=" + opts.network);
  } else if (!spec.network && !HostNetwork(host)) {
    a.push_back("--network=none");
  } else if (HostNetwork(host)) {
    a.push_back("--network=host");
  }
  for (const auto& h : opts.service_hosts) {
    a.insert(a.end(), {"--add-host", h + ":127.0.0.1"});
  }
  for (const auto& [h, addr] : opts.service_addresses) {
    a.insert(a.end(), {"--add-host", h + ":" + addr});
  }
  // With an environment file no -e is added, so the caller must already have put the replacement
  // HOME into it, as RunContainer does.
  if (!opts.env_file.empty()) {
    a.insert(a.end(), {"--env-file", opts.env_file});
  } else if (opts.needs_home && !env.contains("HOME")) {
    a.insert(a.end(), {"-e", "HOME=" + std::string(kReplacementHome)});
  }
  a.insert(a.end(), {"--", std::string(image), "sh", "-c"});
  if (staged) {
    // "vornwell-stage" becomes $0, which makes workdir $1 and the command $2, as the script
    // expects.
    a.insert(a.end(),
             {StageScript(kStageSource, kContainerWorkspace, StageSize(host)),
              "vornwell-stage", workdir, spec.run});
  } else {
    a.push_back(spec.run);
  }
  return a;
}

std::vector<std::string> RemoveContainerArgs(const RuntimeInfo& rt,
                                             std::string_view name) {
  std::vector<std::string> a = {"rm", "-f", "-v"};
  if (rt.name == "podman") a.insert(a.end(), {"--time", "0"});
  a.insert(a.end(), {"--", std::string(name)});
  return a;
}

bool RemoveRuntimeResource(const Host& host, const RuntimeInfo& rt,
                           const std::vector<std::string>& args) {
  for (int attempt = 0; attempt < kRemoveAttempts; ++attempt) {
    // Starts from the background context, so the removal still runs after the check itself was
    // cancelled. Three attempts at fifteen seconds can hold the caller for about 45.
    auto [ctx, cancel] =
        Context::WithTimeout(Context::Background(), kRemoveTimeout);
    RuntimeOutput o =
        RunRuntime(ctx, rt.path, args, ContainerClientEnv(host), true);
    cancel();
    if (o.ok) return true;
    // A missing resource is the wanted end state, for instance when an attempt timed out here but
    // the engine finished the removal afterwards.
    const std::string text = encoding::ToLowerASCII(o.out);
    if (text.find("no such") != std::string::npos ||
        text.find("not found") != std::string::npos) {
      return true;
    }
  }
  return false;
}

void RemoveContainer(const Host& host, const RuntimeInfo& rt,
                     std::string_view name) {
  if (UnsafeName(name)) return;
  (void)RemoveRuntimeResource(host, rt, RemoveContainerArgs(rt, name));
}

}  // namespace vn::checkexec
