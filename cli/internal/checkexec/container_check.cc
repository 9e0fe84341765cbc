// The container path of a check run, from the runtime's detection to the
// check container's end, with its images, services and environment file.
#include <fmt/format.h>

#include <memory>

#include "cli/internal/checkexec/confine.h"
#include "cli/internal/checkexec/container_run.h"
#include "cli/internal/checkexec/images.h"
#include "cli/internal/checkexec/run_command.h"
#include "cli/internal/checkexec/runtime.h"
#include "cli/internal/checkexec/services.h"
#include "core/encoding/quote.h"

namespace vn::checkexec {
namespace {

// Runs the registered actions in reverse order when it goes out of scope.
class CleanupStack {
 public:
  ~CleanupStack() {
    for (auto it = actions_.rbegin(); it != actions_.rend(); ++it) (*it)();
  }
  void Push(std::function<void()> f) { actions_.push_back(std::move(f)); }

 private:
  std::vector<std::function<void()>> actions_;
};

}  // namespace

Result<CheckResult> RunContainer(const Context& ctx, const Host& host,
                                 std::string_view root,
                                 std::chrono::nanoseconds limit,
                                 const checks::CheckSpec& spec) {
  const checks::Env no_env;
  const checks::Env& env = spec.env ? *spec.env : no_env;
  if (!spec.image.empty()) {
    if (auto s = checks::ValidateImageRef(spec.image); !s) {
      return Fail(s.error().Wrap("invalid check image"));
    }
  }
  if (auto s = checks::ValidateSetupCommands(spec.setup); !s) {
    return Fail(s.error().Wrap("invalid check setup"));
  }
  if (auto s = checks::ValidateEnvMap(env); !s) {
    return Fail(s.error().Wrap("invalid check env"));
  }
  if (spec.run.find('\0') != std::string::npos) {
    return Fail(fmt::format("check {} run command contains NUL",
                            encoding::Quote(spec.name)));
  }

  RuntimeInfo rt = DetectRuntime(ctx, host);
  if (!rt.OK()) {
    CheckResult r = Errored(
        OneLine(rt.err ? rt.err->Text() : "no container runtime found"));
    r.unrunnable = true;
    return r;
  }
  VN_TRY(resolved_root, WorkspaceDir(root, "."));
  VN_CHECK_OK(WorkspaceDir(resolved_root, spec.working_dir));

  std::string image = spec.image;
  int64_t setup_ms = 0;
  bool reused = false;
  std::vector<std::string> notes;
  std::string dockerfile_hash;
  if (spec.build) {
    auto built = ResolveBuiltImage(resolved_root, spec.scope, &*spec.build);
    if (!built) {
      const std::string text = built.error().Text();
      return Errored(OneLine(text), text);
    }
    VN_TRY(outcome,
           EnsureBuiltImage(ctx, host, spec.build->timeout, rt, *built));
    if (outcome.failure) return *outcome.failure;
    image = built->tag;
    dockerfile_hash = built->dockerfile_hash;
    setup_ms = outcome.ms;
    reused = outcome.existed;
    notes.push_back(outcome.note);
  }
  if (image.empty()) {
    return Errored("container image is required when setup is configured");
  }
  if (!spec.setup.empty()) {
    VN_TRY(outcome,
           PrepareContainerImage(ctx, host, rt.path, image, spec.setup, limit));
    if (outcome.failure) {
      outcome.failure->setup_ms += setup_ms;
      return *outcome.failure;
    }
    image = outcome.tag;
    setup_ms += outcome.ms;
    reused = outcome.existed && (!spec.build || reused);
  }

  ContainerRunOptions opts;
  opts.rootless = rt.rootless;
  if (rt.name == "podman" && rt.rootless) {
    opts.extra_args.push_back("--userns=keep-id");
  }
  opts.needs_home = NeedsHome(ctx, host, image, rt);
  VN_TRY(cache_paths, NormalizedContainerCachePaths(spec.cache));
  VN_TRY(cache_dirs, CheckCacheDirs(host, spec));
  opts.cache_dirs = std::move(cache_dirs);
  if (spec.capture_paths.empty()) {
    opts.stage_tmpfs = WorkspaceStageTmpfs(host, cache_paths);
  }

  CleanupStack cleanups;
  if (!spec.services.empty()) {
    VN_TRY(started, StartServices(ctx, host, rt, spec));
    if (started.failure) {
      started.failure->setup_ms = setup_ms;
      started.failure->log = WithNotes(notes, started.failure->log);
      return *started.failure;
    }
    std::shared_ptr<RunServices> svc = std::move(started.services);
    cleanups.Push([svc, &host] { svc->Stop(host); });
    opts.network = svc->network;
    opts.service_hosts = svc->hosts;
    opts.service_addresses = svc->addresses;
    notes.push_back(started.note);
  }

  VN_TRY(env_file, WriteContainerEnvFile(
                       host, env,
                       opts.needs_home ? kReplacementHome : std::string_view()));
  cleanups.Push(env_file.cleanup);
  opts.env_file = env_file.path;

  VN_TRY(name, RandomContainerName());
  VN_TRY(args, ContainerRunArgs(host, resolved_root, image, name, spec, opts));
  PreparedCommand cmd;
  cmd.argv.push_back(rt.path);
  cmd.argv.insert(cmd.argv.end(), args.begin(), args.end());
  cmd.env = ContainerEnvForRuntime(host, rt);
  CheckResult r = RunCheckCommand(ctx, cmd, limit, [&] {
    env_file.cleanup();
    RemoveContainer(host, rt.path, name);
  });
  r.setup_ms = setup_ms;
  r.cached = reused;
  r.runtime = "container";
  r.dockerfile_hash = dockerfile_hash;
  r.log = WithNotes(notes, r.log);
  return r;
}

}  // namespace vn::checkexec
