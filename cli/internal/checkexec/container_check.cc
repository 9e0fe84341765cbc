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

// How long after the check's limit the engine stops a container itself.
constexpr std::chrono::seconds kEngineLimitGrace{10};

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
           PrepareContainerImage(ctx, host, rt, image, spec.setup, limit));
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
  // The engine's own limit stops the container when vn is no longer there to
  // (killed, its machine asleep); it comes a little after vn's, so that vn
  // reports a check that ran out of time as timed out. docker has no such
  // limit: what a dead vn left is removed by the next run's sweep
  // (RemoveLeftoverCheckContainers).
  if (rt.name == "podman" && limit.count() > 0) {
    opts.extra_args.push_back(
        "--timeout=" + std::to_string(std::chrono::ceil<std::chrono::seconds>(
                                          limit + kEngineLimitGrace)
                                          .count()));
  }
  opts.needs_home = NeedsHome(ctx, host, image, rt);
  VN_TRY(cache_paths, NormalizedContainerCachePaths(spec.cache));
  VN_TRY(cache_dirs, CheckCacheDirs(host, spec));
  opts.cache_dirs = std::move(cache_dirs);
  if (spec.capture_paths.empty()) {
    opts.stage_tmpfs = WorkspaceStageTmpfs(host, cache_paths);
  }

  // The engine runs in the check's own folder, never the user's: what it
  // leaves there goes with the folder.
  VN_TRY(run_folder, MakeContainerRunFolder(host));
  CleanupStack cleanups;
  cleanups.Push(run_folder.cleanup);
  if (!spec.services.empty()) {
    VN_TRY(started, StartServices(ctx, host, rt, spec, run_folder.path));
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

  VN_TRY(env_file,
         WriteContainerEnvFileIn(
             run_folder.path, env,
             opts.needs_home ? kReplacementHome : std::string_view()));
  opts.env_file = env_file;

  VN_TRY(name, RandomContainerName());
  VN_TRY(args, ContainerRunArgs(host, resolved_root, image, name, spec, opts));
  PreparedCommand cmd;
  cmd.argv.push_back(rt.path);
  cmd.argv.insert(cmd.argv.end(), args.begin(), args.end());
  cmd.env = ContainerEnvForRuntime(host, rt);
  cmd.dir = run_folder.path;
  CheckResult r = RunCheckCommand(ctx, cmd, limit, [&] {
    run_folder.cleanup();
    RemoveContainer(host, rt, name);
  });
  // The environment file goes before the services are stopped.
  run_folder.cleanup();
  r.setup_ms = setup_ms;
  r.cached = reused;
  r.runtime = "container";
  r.dockerfile_hash = dockerfile_hash;
  r.log = WithNotes(notes, r.log);
  return r;
}

}  // namespace vn::checkexec
