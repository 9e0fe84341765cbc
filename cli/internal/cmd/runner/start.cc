// vn runner start: checks the options, prepares the container runtime, and
// runs the runner daemon in the foreground until a signal, the idle time-out,
// a finished --once run or an upgrade ends it.
#include "cli/internal/cmd/runner/start.h"

#include <memory>
#include <vector>

#include <fmt/format.h>

#include <optional>

#include "cli/clibase/args.h"
#include "cli/clibase/dial_target.h"
#include "cli/clibase/error.h"
#include "cli/internal/checkexec/host.h"
#include "cli/internal/checkexec/runtime.h"
#include "cli/internal/cmd/runner/commands.h"
#include "cli/internal/cmd/runner/container_prompt.h"
#include "cli/internal/cmd/runner/doctor.h"
#include "cli/internal/runnerops/host.h"
#include "cli/internal/runnerops/maintenance.h"
#include "cli/internal/runnerops/upgrade.h"
#include "cli/internal/runnerops/poller.h"
#include "cli/internal/runnerops/service.h"
#include "cli/internal/runnerd/check_tree.h"
#include "cli/internal/runnerd/checks.h"
#include "cli/internal/runnerd/daemon.h"
#include "cli/internal/runnerd/events.h"
#include "cli/internal/transfer/transfer.h"
#include "client/cache/object_cache.h"
#include "core/encoding/duration.h"
#include "core/encoding/quote.h"
#include "core/encoding/json.h"
#include "core/strings/strings.h"
#include "platform/fs.h"
#include "proto/core/v1/repository.vnrpc.h"

namespace vn::cmd::runnercmd {

namespace {

using namespace std::chrono_literals;
namespace pb = ::vornwell::core::v1;

// --idle-timeout is absent from this text, in keeping with its being marked hidden in
// NewStartCommand.
constexpr std::string_view kStartUsage =
    "vn runner start [--name NAME] [--events-only] [--once] [--account "
    "ACCOUNT] [--label LABEL]... [--container-runtime auto|docker|podman] "
    "[--concurrency N] [--poll-interval DURATION] [--detach-after DURATION] "
    "[--events-socket PATH|none] [--no-auto-upgrade] [--auto-upgrade-interval "
    "DURATION]";

// The automatic upgrade as the daemon asks for it.
class Upgrader : public runnerd::AutoUpgrader {
 public:
  explicit Upgrader(std::shared_ptr<runnerops::AutoUpgrader> u) : u_(std::move(u)) {}
  bool Enabled() const override { return u_->Enabled(); }
  std::chrono::nanoseconds Interval() const override { return u_->Interval(); }
  bool Due() const override { return u_->Due(); }
  // The daemon's interface has one string for the outcome: the path of the new program after an
  // upgrade, or empty when none took place. The path is therefore dropped unless the upgraded mark
  // is set.
  std::string MaybeUpgrade(const Context& ctx) override {
    runnerops::AutoUpgrader::Outcome o = u_->MaybeUpgrade(ctx);
    return o.upgraded ? o.path : std::string();
  }

 private:
  std::shared_ptr<runnerops::AutoUpgrader> u_;
};

// The repository service as the transfer layer reads it, over the daemon's
// view of the tree (which maps logical paths onto the account's folder).
class TreeReadClient : public pb::RepositoryServiceClient {
 public:
  // The base is built with a null channel, so just the two reads overridden below are served, by
  // the daemon's client. A transfer step that needs another call of this service needs another
  // override here. The client is held by reference and must outlive this object.
  explicit TreeReadClient(const runnerd::RepoClient& c)
      : pb::RepositoryServiceClient(nullptr), c_(c) {}
  Result<std::unique_ptr<pb::ReadFilesResponse>> ReadFiles(
      const Context& ctx, const pb::ReadFilesRequest& req,
      const rpc::CallOptions&) const override {
    // The call options are dropped here, as the daemon's client takes the context and the request
    // alone.
    return c_.ReadFiles(ctx, req);
  }
  Result<std::unique_ptr<pb::ReadFileResponse>> ReadFile(
      const Context& ctx, const pb::ReadFileRequest& req,
      const rpc::CallOptions&) const override {
    return c_.ReadFile(ctx, req);
  }

 private:
  const runnerd::RepoClient& c_;
};

// Hands the batch to the transfer layer, which puts the files into the object cache. The caller
// gets a status and no file data, and the details in the result are discarded. The manager points
// at locals of this call, so it must not be kept beyond it.
Status FetchCheckBatch(const Context& ctx, const runnerd::RepoClient& client,
                       cache::ObjectCache& cache, std::string_view root_tree_id,
                       const std::vector<runnerd::BatchReadTarget>& targets,
                       int workers) {
  TreeReadClient repo(client);
  transfer::Manager m{&repo, nullptr, nullptr, &cache};
  transfer::FetchRequest req;
  req.root_tree_id = std::string(root_tree_id);
  for (const auto& t : targets)
    req.targets.push_back({t.Path, t.ContentHash, t.Size});
  req.workers = workers;
  transfer::FetchResult result;
  return m.FetchFilesToCache(ctx, req, &result);
}

// The run's environment with the container runtime the flag chose: the
// executor reads the preference from here, so the process environment is
// never changed while threads run. No variable holding the runner's token
// reaches a check, whatever its name: the executor leaves out the names it
// knows for credentials, this leaves out every value that carries this one.
checkexec::Host ExecHost(clibase::App& app, std::optional<std::string> runtime,
                         std::string_view token) {
  std::vector<std::string> env = app.Environ();
  // The empty test below matters: an empty string is found in any value, so without it a missing
  // token would remove each variable that has an equals sign.
  const std::string secret = strings::Trim(token);
  if (!secret.empty()) {
    std::erase_if(env, [&](const std::string& e) {
      // The search starts after the first equals sign, so a match in the name does not count. With
      // the token abc, URL=x:abc@y is removed and abc=1 stays. Entries without an equals sign are
      // kept.
      size_t eq = e.find('=');
      return eq != std::string::npos &&
             e.find(secret, eq + 1) != std::string::npos;
    });
  }
  // There are three cases. No value leaves the inherited variable as it is, an empty value removes
  // it, and any other value replaces it. The old entry is erased first so that the list never
  // holds two settings of the same name.
  if (runtime) {
    std::erase_if(env, [](const std::string& e) {
      return e.starts_with("VORNWELL_CONTAINER_RUNTIME=");
    });
    if (!runtime->empty()) env.push_back("VORNWELL_CONTAINER_RUNTIME=" + *runtime);
  }
  return checkexec::EnvHost(std::move(env));
}

// Gathers what the daemon needs from its surroundings. Where the dependencies supply a function it
// is used, and for dialling, authentication, the server address and the object cache the app is
// the fallback. Several closures hold the app by reference, so it must outlive the daemon; the
// configuration and the dependencies are captured by copy.
runnerd::HostCallbacks BuildHostCallbacks(const Builder& b,
                                          const workspace::UserConfig& cfg,
                                          checkexec::Host exec) {
  clibase::App& app = b.app();
  const Deps& d = b.deps();
  const clibase::Options& opts = b.options();
  runnerd::HostCallbacks h;
  h.ServerAddr = cfg.server_addr;
  h.Token = cfg.token;
  h.Home = app.HomeDir();
  h.Insecure = d.Insecure;
  h.Version = app.Version();
  h.Stdout = &app.Stdout();
  h.Stderr = &app.Stderr();
  auto dial = d.Dial ? d.Dial : DialFunc([&app](const Context& c, std::string_view a) {
    return app.DialServer(c, a);
  });
  h.Dial = dial;
  // Without a stream dialler of its own, the stream uses the same function as the ordinary calls,
  // including one supplied through Dial.
  h.DialStream = d.DialStream ? d.DialStream : dial;
  h.DialLazy = d.DialLazy;
  h.AuthContext = [d, cfg, &app](const Context& c) {
    if (d.AuthContext) return d.AuthContext(c, cfg);
    return app.AuthContext(c, cfg);
  };
  h.UsesNonLoopbackTLS = d.UsesNonLoopbackTLS;
  h.InsecureFromContext = d.InsecureFromContext;
  h.EnvServerAddr = [d, &app] {
    if (d.EnvServerAddr) return d.EnvServerAddr();
    return clibase::ServerAddrOverride(app.EnvLookup());
  };
  // Copied into a local because the closure below outlives this struct: the struct is returned and
  // later moved into the daemon, so a reference to its field would dangle.
  const bool insecure = h.Insecure;
  h.TokenTravelsInClear = [&app, insecure](std::string_view addr) {
    return app.ParseDialTarget(addr, insecure).TokenTravelsInClear();
  };
  h.ObjectCache = [d, &app]() -> Result<std::shared_ptr<cache::ObjectCache>> {
    if (d.ObjectCache) return d.ObjectCache();
    return cache::ObjectCache::New(
        cache::ObjectCache::DefaultRoot(app.HomeDir(), app.EnvLookup()));
  };
  h.FetchCheckBatch = FetchCheckBatch;
  h.TreeWriter = d.CheckTreeWriter;
  // The options are reached through a pointer, so the builder's options must still exist when the
  // daemon reports.
  h.ReportOnline = [&app, opts_ptr = &opts](std::string_view id) -> Status {
    const clibase::Options& o = *opts_ptr;
    // JSON is tested before quiet, so --quiet does not suppress the JSON record. The plain line is
    // flushed at once because the process goes on running and a reader on a pipe would otherwise
    // wait for it.
    if (o.JSONOutput()) {
      encoding::Json j = {{"daemon_id", std::string(id)}, {"status", "online"}};
      return app.WriteJSONOutput(o, j);
    }
    if (!o.quiet) app.Stdout() << fmt::format("runner {} online\n", id) << std::flush;
    return Ok();
  };
  // This closure copies the host, so it has to be made before the host is moved into its field
  // below.
  h.ContainerRuntimes = [exec] { return runnerd::DetectContainerRuntimes(exec); };
  h.CollectMetadata = [](const std::vector<std::string>& labels,
                         const std::vector<std::string>& runtimes, bool allow,
                         int32_t slots) {
    return runnerops::CollectRunnerMetadata(labels, runtimes, allow, slots);
  };
  h.Exec = std::move(exec);
  return h;
}

// Suggests installing the runner as a user service when it is started by
// hand on a machine without one.
void MaybeHintRunnerInstall(const Builder& b, const StartOptions& o) {
  // The tests run from cheap to costly, and each one that applies ends the hint: quiet or JSON
  // output, a system other than Linux or macOS, a start by the service manager itself, and a
  // service already installed under this name.
  const clibase::Options& opts = b.options();
  if (opts.quiet || opts.JSONOutput()) return;
  runnerops::ServiceProbes p =
      runnerops::MergeServiceProbes(b.deps().ServiceProbes.get());
  if (p.os_name != "linux" && p.os_name != "darwin") return;
  std::vector<std::string> environ = p.environ ? p.environ() : b.app().Environ();
  if (runnerops::RunningUnderServiceManager(environ)) return;
  if (runnerops::IsServiceInstalled(b.app().HomeDir(), o.Name, p)) return;
  // Carries the flags of this start over, so that the suggested command installs a runner like the
  // one being started. The events-only mark needs no copy, as RunStart gives no hint for such a
  // runner.
  runnerops::InstallOptions io;
  io.name = o.Name;
  io.account = o.Account;
  io.labels = o.Labels;
  io.concurrency = o.Concurrency;
  io.container_runtime = o.ContainerRuntime;
  io.no_auto_upgrade = o.NoAutoUpgrade;
  // Copied just when typed; otherwise start's own default of five seconds would be handed on as if
  // the user had asked for it.
  if (o.PollIntervalSet) io.poll_interval = o.PollInterval;
  b.app().Stderr() << fmt::format(
      "hint: runner service is not installed on this machine; run {} to "
      "configure all container and host runtimes and keep the runner active in "
      "the background.\n",
      encoding::Quote(runnerops::FormatInstallCommand(io)));
}

// The flags that cannot go together, and the container runtime asked for
// (checked).
Result<std::optional<std::string>> CheckStartFlags(const StartOptions& o) {
  if (o.EventsOnly && o.Once) {
    return Fail(clibase::UserError(
        "invalid_args", "--once cannot be combined with --events-only",
        "Use --once for ephemeral CI/automation runners that execute one job "
        "and exit."));
  }
  // This looks at the flag alone. An account that comes from VORNWELL_RUNNER_ACCOUNT is no
  // conflict: JobPollerFor returns for an events-only runner before it reads that variable.
  if (o.EventsOnly && !strings::Trim(o.Account).empty()) {
    return Fail(clibase::UserError(
        "invalid_args", "--events-only cannot be combined with --account",
        "Omit --events-only if you want this runner to execute CI checks and "
        "runs_on jobs."));
  }
  // No value, as opposed to an empty one, tells ExecHost to leave an inherited
  // VORNWELL_CONTAINER_RUNTIME in force.
  if (strings::Trim(o.ContainerRuntime).empty()) {
    return std::optional<std::string>();
  }
  auto v = checkexec::ValidateRuntimePreference(o.ContainerRuntime);
  if (!v) {
    return Fail(
        clibase::UserError("invalid_args", v.error().Text(),
                           "Use --container-runtime auto, docker, or podman."));
  }
  // Returns the value the validation gave back, not the text as typed.
  return std::optional<std::string>(*v);
}

// Offers a container runtime when none is installed, and prints what the
// doctor finds wrong; neither stops the start.
void ReportRunnerReadiness(const Builder& b, const Context& ctx,
                           const StartOptions& o) {
  clibase::App& app = b.app();
  const clibase::Options& opts = b.options();
  MaybePromptInstallContainerRuntime(ctx, app, o.ContainerRuntime, b.deps(),
                                     opts);
  // Runs after the prompt, so a runtime installed a moment ago is already there when the checks
  // look for it.
  std::vector<runnerops::DoctorCheck> checks = DoctorChecks(ctx, app, b.deps());
  if (opts.quiet) return;
  for (const auto& c : checks) {
    if (c.status == "ok") continue;
    app.Stderr() << fmt::format("{}  {}  {}\n", c.status, c.name, c.detail);
  }
}

// --idle-timeout, else VORNWELL_RUNNER_IDLE_TIMEOUT when it is a duration.
std::chrono::nanoseconds IdleTimeoutOf(clibase::App& app,
                                       const StartOptions& o) {
  // A flag above zero wins over the variable. With the flag at 10m and the variable at 30m the
  // result is 10m; with the flag at 0 it is 30m. A variable that does not parse is ignored without
  // a message, and the result stays at the flag's value. An explicit 0 counts as no flag.
  std::chrono::nanoseconds idle = o.IdleTimeout;
  if (idle > 0ns) return idle;
  std::string v = app.Getenv("VORNWELL_RUNNER_IDLE_TIMEOUT");
  if (!v.empty()) {
    if (auto d = encoding::ParseDuration(v)) idle = *d;
  }
  return idle;
}

// The upgrader of a long-running runner (none with --once), checking hourly
// unless configured otherwise.
Result<std::shared_ptr<runnerops::AutoUpgrader>> AutoUpgraderFor(
    const Builder& b, const StartOptions& o) {
  // A null pointer here is a success, not an error: RunStart tests it and leaves the daemon
  // without an upgrader.
  if (o.Once) return std::shared_ptr<runnerops::AutoUpgrader>();
  clibase::App& app = b.app();
  auto [ucfg, ust] = runnerops::ResolveAutoUpgradeConfig(
      o.NoAutoUpgrade, o.AutoUpgradeInterval, o.AutoUpgradeIntervalSet,
      app.Version(), app.HomeDir(), b.deps().ReleasePublicKey, &app.Stderr(),
      b.options().quiet, app.EnvLookup());
  VN_CHECK_OK(ust);
  // Keeps a zero or negative interval from reaching the upgrader, whatever the flag or the
  // environment said.
  if (ucfg.interval <= 0ns) ucfg.interval = 1h;
  return std::make_shared<runnerops::AutoUpgrader>(std::move(ucfg));
}

// --label, else the comma-separated VORNWELL_RUNNER_LABELS.
std::vector<std::string> RunnerLabels(clibase::App& app,
                                      const StartOptions& o) {
  // Labels from the flag replace those of the variable; the two are never merged. They are also
  // used as typed, while the variable's parts are trimmed and blank ones dropped: " gpu, ,linux,"
  // gives gpu and linux. Repeated labels are kept.
  std::vector<std::string> labels = o.Labels;
  if (!labels.empty()) return labels;
  for (const std::string& l :
       strings::Split(app.Getenv("VORNWELL_RUNNER_LABELS"), ',')) {
    std::string t = strings::Trim(l);
    if (!t.empty()) labels.push_back(t);
  }
  return labels;
}

// The account's HTTP job poller, which runs beside the daemon, started once
// the daemon's connection is first registered (also when that comes after a
// failed first attempt); none for an events-only runner or without an
// account.
std::unique_ptr<runnerops::JobPoller> JobPollerFor(
    const Builder& b, const StartOptions& o, const workspace::UserConfig& cfg,
    const checkexec::Host& exec, const std::vector<std::string>& labels,
    const Context& poll_ctx, CancelFunc run_cancel,
    runnerd::HostCallbacks& host) {
  // Comes before the account is looked up, so an account in the environment does not start a
  // poller beside an events-only runner.
  if (o.EventsOnly) return nullptr;
  clibase::App& app = b.app();
  const clibase::Options& opts = b.options();
  // The flag goes before the variable, and both are trimmed, so a flag of blanks falls through to
  // the variable.
  std::string account = strings::Trim(o.Account);
  if (account.empty()) {
    account = strings::Trim(app.Getenv("VORNWELL_RUNNER_ACCOUNT"));
  }
  if (account.empty()) return nullptr;
  runnerops::PollSettings s;
  s.base_url = runnerops::ServerHTTPBaseURL(cfg.server_addr, host.Insecure);
  s.token = strings::Trim(cfg.token);
  s.account = account;
  s.labels = labels;
  // The cast cuts off fractions of a millisecond: 1500 microseconds become 1 ms, and anything
  // below one millisecond becomes 0.
  s.poll_interval =
      std::chrono::duration_cast<std::chrono::milliseconds>(o.PollInterval);
  s.version = app.Version();
  s.quiet = opts.quiet;
  s.err = &app.Stderr();
  s.host = exec;
  // With --once, a finished job cancels the run context. The daemon runs under that context, so
  // this is how the poller ends the whole process. The quiet mark and the cancel function are
  // captured by value, as this function has returned by then.
  if (o.Once) {
    s.after_job = [&app, quiet = opts.quiet, cancel = std::move(run_cancel)] {
      if (!quiet) {
        app.Stderr()
            << "runner completed single runs_on job (--once); exiting\n";
      }
      cancel();
    };
  }
  auto poller = std::make_unique<runnerops::JobPoller>(std::move(s));
  // The callback keeps a raw pointer while the caller owns the poller, so the poller must live for
  // as long as the daemon can call back. Polling waits for this call because Start needs the id
  // that registration gives.
  host.OnRegistered = [p = poller.get(), pctx = poll_ctx](std::string_view id) {
    p->Start(pctx, std::string(strings::Trim(id)));
  };
  return poller;
}

// The disk upkeep of a runner that runs jobs: once at the start, then
// whenever triggered or every five minutes.
std::shared_ptr<runnerops::DiskMaintenance> AttachDiskMaintenance(
    const Builder& b, const checkexec::Host& exec, const Context& run_ctx,
    runnerd::HostCallbacks& host) {
  // Both callbacks set below and the caller hold shares of the maintenance object, so it lives
  // until the last of them lets go.
  runnerops::DiskMaintenance::Options mo;
  mo.host = exec;
  mo.err = &b.app().Stderr();
  mo.quiet = b.options().quiet;
  mo.base = run_ctx;
  auto maintenance =
      std::make_shared<runnerops::DiskMaintenance>(std::move(mo));
  // The daemon is expected to give this its own thread of control, as the call returns only when
  // the wait reports that the context has ended. The start-up pass comes before the first wait, so
  // the first periodic trigger follows about five minutes after it.
  host.DiskMaintenance = [m = maintenance](const Context& c) {
    m->RunAtStart(c);
    while (!c.WaitFor(5min)) m->MaybeTrigger();
  };
  host.TriggerDiskMaintenance = [m = maintenance] { m->MaybeTrigger(); };
  return maintenance;
}

// Works in three stages. It settles flags, configuration and times, then fills the host callbacks
// and moves them into the daemon, and then blocks in the daemon's Run. After that it winds down
// the poller and turns the result into the command's status. A failure in the first stage returns
// before any context or poller exists.
Status RunStart(const Builder& b, const Context& ctx, const StartOptions& o) {
  clibase::App& app = b.app();
  const clibase::Options& opts = b.options();
  // Comes first, so a combination of flags that is refused neither prompts for an installation nor
  // prints readiness notes.
  VN_TRY(runtime, CheckStartFlags(o));
  if (!o.EventsOnly) ReportRunnerReadiness(b, ctx, o);
  const std::chrono::nanoseconds idle = IdleTimeoutOf(app, o);
  VN_TRY(cfg, app.ReadUserConfig());
  if (!o.EventsOnly && !o.Once) MaybeHintRunnerInstall(b, o);
  std::string wd = app.Cwd();
  // If the path cannot be made absolute, the directory is used as the app gave it and the start
  // goes on.
  if (auto abs = platform::Absolute(wd)) wd = *abs;
  // Stays at zero, which means remaining connected, for an events-only runner and for --once; the
  // flag and the environment are not consulted for those.
  std::chrono::nanoseconds detach = 0ns;
  if (!o.EventsOnly && !o.Once) {
    VN_TRY(d, runnerd::DetachAfterFor(o.DetachSet, o.DetachAfter, app.EnvLookup()));
    detach = d;
  }
  const std::string runtime_word = o.EventsOnly ? "events" : "automation";
  VN_TRY(upgrader, AutoUpgraderFor(b, o));

  // The contexts are nested: polling runs under the run context, which runs under the command's.
  // Cancelling the run, as a finished --once job does, therefore stops polling too, while polling
  // can be stopped alone.
  auto [run_ctx, run_cancel] = Context::WithCancel(ctx);
  const std::vector<std::string> labels = RunnerLabels(app, o);
  // This one host is copied into the callbacks, the poller and the disk maintenance, so that all
  // three work with the same runtime choice and the same filtered environment.
  checkexec::Host exec = ExecHost(app, runtime, cfg.token);
  if (!o.EventsOnly && !opts.quiet && !checkexec::RequireContainerChecks(exec))
    app.Stderr() << runnerops::kHostChecksNote << "\n";
  runnerd::HostCallbacks host = BuildHostCallbacks(b, cfg, exec);
  auto [poll_ctx, poll_cancel] = Context::WithCancel(run_ctx);
  // This and the disk maintenance below write callbacks into the host, so both must run before the
  // host is moved into the daemon. The poller is also declared ahead of the daemon, so the daemon,
  // whose callback points at it, is destroyed first.
  std::unique_ptr<runnerops::JobPoller> poller =
      JobPollerFor(b, o, cfg, exec, labels, poll_ctx, run_cancel, host);
  std::shared_ptr<runnerops::DiskMaintenance> maintenance;
  if (!o.EventsOnly) maintenance = AttachDiskMaintenance(b, exec, run_ctx, host);

  runnerd::Daemon daemon(run_ctx, std::move(host));
  daemon.WorkingDir = wd;
  daemon.Name = o.Name;
  daemon.Runtime = runtime_word;
  daemon.EventsOnly = o.EventsOnly;
  daemon.Once = o.Once;
  daemon.Labels = labels;
  if (!o.EventsOnly) {
    // The test before the question mark is the whole condition. --once alone gives 1, --once with
    // --concurrency 4 gives 4, and neither gives 0, which leaves the number to CheckSlotsFor and
    // the environment.
    int n = o.Concurrency == 0 && o.Once ? 1 : o.Concurrency;
    daemon.Slots = runnerd::CheckSlotsFor(n, app.EnvLookup());
  } else {
    // Leaves the slot count unset, which is distinct from a count of zero.
    daemon.Slots.reset();
  }
  daemon.DetachAfter = detach;
  daemon.EventsSocket = runnerd::ResolveEventsSocketPath(
      o.EventsSocket, app.HomeDir(), app.EnvLookup());
  daemon.Quiet = opts.quiet;
  if (upgrader) daemon.AutoUpgrade = std::make_shared<Upgrader>(upgrader);
  // Blocks for the life of the runner; the lines below are the shutdown.
  Status st = daemon.Run(run_ctx, runtime_word, idle);
  // Both contexts are cancelled before Stop is called, so work still under way in the poller has
  // been told to end by then. This also covers a daemon that returned by itself, with no signal
  // having cancelled anything.
  poll_cancel();
  run_cancel();
  if (poller) poller->Stop();
  // An upgrade arrives as an error because it has to break out of Run. It is turned into success
  // here, so whoever started the runner sees a normal exit; any other error is returned as it is.
  if (!st && st.error().Is(runnerd::kErrRunnerUpgraded)) {
    // The service manager (or whoever started the runner) starts the new
    // program; this one ends cleanly.
    if (!opts.quiet) {
      app.Stderr() << fmt::format("runner upgraded to {}; restart it to use "
                                  "the new version\n",
                                  daemon.UpgradedBinaryPath());
    }
    return Ok();
  }
  return st;
}

}  // namespace

std::unique_ptr<command::Command> NewStartCommand(const Builder& b) {
  auto cmd = b.New("start",
                   "Start a local CI & automation runner daemon (or "
                   "--events-only push listener)",
                   clibase::NoArgs(std::string(kStartUsage)));
  // Shared with the Run closure, because the flags keep raw pointers into it and this function
  // returns before they are parsed.
  auto o = std::make_shared<StartOptions>();
  command::FlagSet& f = cmd->Flags();
  f.String(&o->Name, "name", "",
           "name the runner registers with; starting again with the same name "
           "finds the same runner, with the slices that use it and the name vn "
           "runner rename gave it");
  f.Bool(&o->EventsOnly, "events-only", false,
         "listen for push events over a persistent connection without "
         "executing CI checks (no Docker/Podman required; recommended default "
         "for coding agents)");
  f.Bool(&o->Once, "once", false,
         "run a single CI check batch or runs_on job and exit (ephemeral mode "
         "for disposable VMs or autoscaled containers)");
  f.String(&o->Account, "account", "",
           "also poll action.bash runs_on jobs for this account in the same "
           "runner process (env VORNWELL_RUNNER_ACCOUNT)");
  f.StringArray(&o->Labels, "label", {},
                "optional runner label(s) matching action.bash.runs_on "
                "(admin-authorized)");
  f.Duration(&o->PollInterval, "poll-interval", 5s,
             "poll interval for action.bash runs_on jobs when --account is "
             "set");
  f.Int(&o->Concurrency, "concurrency", 0,
        "maximum concurrent check runs (0 = auto based on host CPU/RAM; env "
        "VORNWELL_CHECK_CONCURRENCY)");
  f.String(&o->ContainerRuntime, "container-runtime", "",
           "container runtime to use: auto, docker, or podman (env "
           "VORNWELL_CONTAINER_RUNTIME)");
  // Marked hidden, though it works like any other flag.
  f.Duration(&o->IdleTimeout, "idle-timeout", 0ns,
             "disconnect and exit after this much inactivity (0 = never)")
      .Hidden = true;
  f.Duration(&o->DetachAfter, "detach-after", 2min,
             "detach from the server after this long with nothing to run, and "
             "poll for queued work (0 = stay connected; env "
             "VORNWELL_RUNNER_DETACH_AFTER). The server then has no stream to "
             "hold open and can scale to zero");
  f.String(&o->EventsSocket, "events-socket", "",
           "local Unix socket path for multiplexing vn auto watch push events "
           "over this runner's connection (default "
           "~/.vornwell/runner-events.sock; \"none\" to disable; env "
           "VORNWELL_RUNNER_EVENTS_SOCK)");
  f.Bool(&o->NoAutoUpgrade, "no-auto-upgrade", false,
         "disable automatic self-upgrade to newer vn releases while idle (env "
         "VN_RUNNER_AUTO_UPGRADE=0)");
  f.Duration(&o->AutoUpgradeInterval, "auto-upgrade-interval", 1h,
             "how often to check for a newer vn release while idle (env "
             "VN_RUNNER_AUTO_UPGRADE_INTERVAL)");
  cmd->Run = [b, o](command::Command& c, const std::vector<std::string>&) {
    // Works on a copy, so the marks set below do not alter the struct behind the flags.
    StartOptions opts = *o;
    // These three flags have defaults other than zero (five seconds, two minutes and one hour), so
    // whether the user typed one can be learned from the flag set alone. For example, a typed
    // --detach-after 2m sets the mark although the value equals the default.
    opts.PollIntervalSet = c.Flags().Changed("poll-interval");
    opts.DetachSet = c.Flags().Changed("detach-after");
    opts.AutoUpgradeIntervalSet = c.Flags().Changed("auto-upgrade-interval");
    return RunStart(b, c.Context(), opts);
  };
  return cmd;
}

}  // namespace vn::cmd::runnercmd
