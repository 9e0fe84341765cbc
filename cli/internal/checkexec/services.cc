/*
 * Builds, starts and tears down the service containers that a check talks to by running the
 * container engine's command line. StartServices picks one of three network modes, then runs
 * RunServices::Start on each spec in turn, and every service must be ready before the next begins.
 * The RunServices object carries the state between those calls: the network later containers join,
 * the containers to remove and the addresses found. If a service fails, Stop undoes what was
 * started and the caller gets the failure without a RunServices; on success the caller receives
 * the object and with it the duty to call Stop.
 */
#include "cli/internal/checkexec/services.h"

#include <fmt/format.h>

#include <regex>

#include "cli/internal/checkexec/container_run.h"
#include "cli/internal/checkexec/shell.h"
#include "core/encoding/ascii.h"
#include "core/encoding/duration.h"
#include "core/encoding/quote.h"
#include "core/encoding/utf8.h"
#include "core/strings/strings.h"
#include "platform/host_process.h"
#include "platform/process.h"

namespace vn::checkexec {
namespace {

constexpr auto kCleanupTimeout = std::chrono::seconds(15);
constexpr auto kDefaultReadyTimeout = std::chrono::seconds(60);
constexpr auto kReadyPoll = std::chrono::milliseconds(500);

// Accepts 1 to 63 lower-case letters, digits and hyphens, with no hyphen at either end: "db-1"
// passes, "-db" and "DB" do not. The empty check must come first, because front() and back() are
// undefined on an empty view.
bool ValidServiceName(std::string_view n) {
  if (n.empty() || n.size() > 63) return false;
  for (char c : n) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'))
      return false;
  }
  return n.front() != '-' && n.back() != '-';
}

// Rounds to the nearest 100 ms by adding half a step before the integer division: 1249 ms gives
// 1299 / 100 * 100 = 1200, while 1250 ms gives 1300.
std::chrono::milliseconds RoundTo100ms(std::chrono::nanoseconds d) {
  return std::chrono::milliseconds(
      (std::chrono::duration_cast<std::chrono::milliseconds>(d).count() + 50) /
      100 * 100);
}

}  // namespace

std::vector<std::string> ManagedContainerLabelArgs() {
  const platform::HostProcess self = platform::SelfHostProcess();
  std::vector<std::string> args = {
      "--label", std::string(kManagedLabel),
      "--label", std::string(kOwnerPIDLabel) + "=" + std::to_string(self.pid),
      "--label", std::string(kOwnerHostLabel) + "=" + MachineID(),
      "--label", std::string(kOwnerBootLabel) + "=" + BootID()};
  // Zero means the start time is unknown, so the label is left out rather than written as 0.
  if (self.start_ticks != 0) {
    args.push_back("--label");
    args.push_back(std::string(kOwnerStartLabel) + "=" +
                   std::to_string(self.start_ticks));
  }
  return args;
}

Status ValidateServiceSpec(const checks::ServiceSpec& svc) {
  if (!ValidServiceName(svc.name)) {
    return Fail("invalid service name " + encoding::Quote(svc.name));
  }
  if (auto s = checks::ValidateImageRef(svc.image); !s) {
    return Fail(
        s.error().Wrap("service " + encoding::Quote(svc.name) + " image"));
  }
  if (auto s = checks::ValidateEnvMap(svc.env); !s) {
    return Fail(
        s.error().Wrap("service " + encoding::Quote(svc.name) + " env"));
  }
  // Start passes this command as one process argument, and such arguments end at the first NUL, so
  // the rest would be lost.
  if (svc.ready.find('\0') != std::string::npos) {
    return Fail("service " + encoding::Quote(svc.name) +
                " ready command contains NUL");
  }
  return Ok();
}

Result<std::vector<std::string>> ServiceRunArgsForRuntime(
    const Host& host, std::string_view name, std::string_view network,
    std::string_view env_file, bool rootless, const checks::ServiceSpec& svc,
    const CgroupFiles& cgroup) {
  VN_CHECK_OK(ValidateServiceSpec(svc));
  if (name.empty() || name.starts_with("-") || HasBlankOrControl(name)) {
    return Fail("invalid service container name " + encoding::Quote(name));
  }
  const std::string q = encoding::Quote(svc.name);
  // Both limits are worked out before the controllers are looked at, so a bad memory value fails
  // even where the flag would be left out.
  auto memory = CappedMemoryLimit(host, svc.memory, "1g");
  if (!memory) return Fail(memory.error().Wrap("service " + q + " memory"));
  auto cpus = CappedCPULimit(host, "1", "1");
  if (!cpus) return Fail(cpus.error().Wrap("service " + q + " cpus"));
  std::vector<std::string> a = {"run", "-d", "--name", std::string(name)};
  if (!network.empty()) a.insert(a.end(), {"--network", std::string(network)});
  a.push_back("--security-opt=no-new-privileges");
  // Each limit flag is added only if its own cgroup controller is available to this runtime; a
  // missing one drops that limit and leaves the others.
  auto has = [&](std::string_view c) {
    return CgroupControllerAvailableForRuntime(rootless, c, cgroup);
  };
  if (has("pids")) a.push_back("--pids-limit=2048");
  if (has("memory")) a.push_back("--memory=" + *memory);
  if (has("cpu")) a.push_back("--cpus=" + *cpus);
  for (auto& l : ManagedContainerLabelArgs()) a.push_back(std::move(l));
  // Aliases belong to user-defined networks. The host, "none" and shared-namespace modes take
  // none, and an empty name means the engine's default network.
  if (!network.empty() && network != "host" && network != "none" &&
      !network.starts_with("container:")) {
    a.insert(a.end(), {"--network-alias", svc.name});
  }
  if (!env_file.empty())
    a.insert(a.end(), {"--env-file", std::string(env_file)});
  // The "--" ends option parsing, so the image can't be read as a flag.
  a.insert(a.end(), {"--", svc.image});
  return a;
}

StartedServices NoServices() { return StartedServices{}; }

Result<StartedServices> StartServices(const Context& ctx, const Host& host,
                                      const RuntimeInfo& rt,
                                      const checks::CheckSpec& spec,
                                      const std::string& dir) {
  if (spec.services.empty()) return NoServices();
  // Checks every spec before anything is created, so a mistake in the last one costs no network or
  // container.
  for (const auto& svc : spec.services) VN_CHECK_OK(ValidateServiceSpec(svc));
  VN_TRY(suffix, RandomSuffix());
  auto rs = std::make_unique<RunServices>();
  rs->rt = rt;
  rs->dir = dir;
  if (HostNetwork(host)) {
    rs->network = "host";
    for (const auto& s : spec.services) rs->hosts.push_back(s.name);
  } else if (rt.rootless && rt.podman_cni) {
    // The network name stays empty here until the first service runs; Start then sets it to that
    // container's namespace. The base decides what the first one joins: the default network if the
    // check may use the network, otherwise "none".
    rs->shared_net = true;
    rs->shared_net_base = spec.network ? "" : "none";
    for (const auto& s : spec.services) rs->hosts.push_back(s.name);
  } else {
    rs->network = "vornwell-net-" + suffix;
    VN_CHECK_OK(CreateRunNetwork(ctx, host, rs->network, !spec.network, rt));
  }
  std::vector<std::string> notes;
  for (const auto& svc : spec.services) {
    const auto start = std::chrono::steady_clock::now();
    auto started = rs->Start(ctx, host, svc);
    // Two outcomes end the run: an error in the Result, or a CheckResult inside the optional. Stop
    // comes before either return, since the RunServices is not handed to the caller.
    if (!started || *started) {
      rs->Stop(host);
      if (!started) return Fail(started.error());
      StartedServices out;
      out.failure = std::move(**started);
      return out;
    }
    notes.push_back(fmt::format(
        "{} ({}, ready in {})", svc.name, svc.image,
        encoding::FormatDuration(
            RoundTo100ms(std::chrono::steady_clock::now() - start))));
  }
  StartedServices out;
  out.services = std::move(rs);
  out.note = "started services: " + strings::Join(notes, ", ");
  return out;
}

Result<std::optional<CheckResult>> RunServices::Start(
    const Context& ctx, const Host& host, const checks::ServiceSpec& svc) {
  VN_TRY(suffix, RandomSuffix());
  const std::string name = "vornwell-svc-" + suffix;
  VN_TRY(env_file, WriteContainerEnvFile(host, svc.env, ""));
  std::string net = network;
  // Only the first service of a shared namespace takes the base; later ones find "container:NAME"
  // already in network.
  if (shared_net && network.empty()) net = shared_net_base;
  auto args = ServiceRunArgsForRuntime(host, name, net, env_file.path,
                                       rt.rootless, svc, cgroup);
  if (!args) {
    env_file.cleanup();
    return Fail(args.error());
  }
  RuntimeOutput o = RunRuntime(ctx, rt.path, *args,
                               ContainerEnvForRuntime(host, rt), true, {}, dir);
  env_file.cleanup();
  // Recorded before the outcome is checked, because a failed run can still leave a created
  // container that Stop has to remove.
  containers.push_back(name);
  if (!o.ok) {
    return std::optional<CheckResult>(
        Errored("service " + svc.name + " did not start", o.out));
  }
  if (shared_net && network.empty()) network = "container:" + name;
  if (rt.name == "podman" && network.starts_with("vornwell-net-")) {
    RuntimeOutput ip =
        RunRuntime(ctx, rt.path,
                   {"inspect", "--format",
                    "{{range .NetworkSettings.Networks}}{{.IPAddress}} {{end}}",
                    "--", name},
                   ContainerClientEnv(host), false);
    std::string addr(encoding::TrimSpace(ip.out));
    if (size_t sp = addr.find(' '); sp != std::string::npos) addr.resize(sp);
    if (ip.ok && !addr.empty() && !HasBlankOrControl(addr)) {
      addresses.emplace_back(svc.name, addr);
    }
  }
  // Without a ready command, a service counts as ready once the engine has started it.
  if (encoding::TrimSpace(svc.ready).empty()) return std::nullopt;

  const auto timeout = svc.ready_timeout.count() > 0
                           ? svc.ready_timeout
                           : std::chrono::nanoseconds(kDefaultReadyTimeout);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  const std::vector<std::string> client_env = ContainerClientEnv(host);
  // The probe runs before the deadline test, so even a very short timeout gets one try. Only the
  // exact output "false" counts as exited; anything else, such as an empty reply, keeps polling.
  while (true) {
    VN_CHECK_OK(ctx.Err());
    if (RunRuntime(ctx, rt.path, {"exec", "--", name, "sh", "-c", svc.ready},
                   client_env, false, {}, dir)
            .ok) {
      return std::nullopt;
    }
    RuntimeOutput running = RunRuntime(
        ctx, rt.path, {"inspect", "--format", "{{.State.Running}}", "--", name},
        client_env, false);
    if (encoding::TrimSpace(running.out) == "false") {
      return std::optional<CheckResult>(
          Failed(host, "exited before it was ready", name, svc));
    }
    if (std::chrono::steady_clock::now() > deadline) {
      return std::optional<CheckResult>(Failed(
          host, "was not ready after " + encoding::FormatDuration(timeout),
          name, svc));
    }
    if (ctx.WaitFor(kReadyPoll)) return Fail(ctx.Err().error());
  }
}

CheckResult RunServices::Failed(const Host& host, std::string_view reason,
                                const std::string& container,
                                const checks::ServiceSpec& svc) const {
  // Uses a fresh context so that reading the logs has its own time limit, independent of the
  // check's. The container must still exist, so this has to run before Stop.
  auto [ctx, cancel] =
      Context::WithTimeout(Context::Background(), kCleanupTimeout);
  RuntimeOutput o =
      RunRuntime(ctx, rt.path, {"logs", "--tail", "40", "--", container},
                 ContainerClientEnv(host), true);
  cancel();
  return Errored(fmt::format("service {} {}", svc.name, reason),
                 fmt::format("service {} ({}) {}; its last log lines:\n{}",
                             svc.name, svc.image, reason, o.out));
}

void RunServices::Stop(const Host& host) const {
  // With a shared namespace the first container owns the network the others joined, so it goes
  // last.
  for (auto it = containers.rbegin(); it != containers.rend(); ++it) {
    RemoveContainer(host, rt, *it);
  }
  if (network.empty() || network == "host" ||
      network.starts_with("container:")) {
    return;
  }
  // The containers are gone (or left to the orphan clean-up): nothing holds
  // the network any more.
  (void)RemoveRuntimeResource(host, rt, {"network", "rm", "--", network});
}

// The message is lowered first, so the phrases here must stay in lower case to match.
bool IsNetworkPoolExhausted(std::string_view message) {
  const std::string m = encoding::ToLowerASCII(message);
  return m.find("address pools have been fully subnetted") !=
             std::string::npos ||
         m.find("non-overlapping ipv4 address pool") != std::string::npos ||
         m.find("pool overlaps with other one") != std::string::npos;
}

// Tries once, and a second time only if the address pools were exhausted and the orphan clean-up
// removed something. Otherwise a retry would meet the same full pools, and the first message is
// reported.
Status CreateRunNetwork(const Context& ctx, const Host& host,
                        const std::string& name, bool internal,
                        const RuntimeInfo& rt) {
  std::vector<std::string> args = {"network", "create"};
  if (internal) args.push_back("--internal");
  for (auto& a : ManagedContainerLabelArgs()) args.push_back(std::move(a));
  args.insert(args.end(), {"--", name});
  auto attempt = [&](std::string* msg) {
    RuntimeOutput o =
        RunRuntime(ctx, rt.path, args, ContainerClientEnv(host), true);
    if (o.ok) return true;
    std::string_view out = encoding::TrimSpace(o.out);
    *msg = std::string(out.empty() ? encoding::TrimSpace(o.err_text) : out);
    return false;
  };
  std::string msg;
  if (attempt(&msg)) return Ok();
  if (IsNetworkPoolExhausted(msg)) {
    // Containers go before networks, because the engine refuses to remove a network that still has
    // containers attached.
    int removed = CleanupOrphanedContainers(ctx, host, rt) +
                  CleanupOrphanedNetworks(ctx, host, rt);
    if (removed > 0) {
      std::string again;
      if (attempt(&again)) return Ok();
      msg = again;
    }
  }
  return Fail("create the run's network: " + msg);
}

}  // namespace vn::checkexec
