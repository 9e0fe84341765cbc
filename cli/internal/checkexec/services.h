// Service containers of a check (a database the check talks to): started and
// waited for until ready before the check's container, joined to it by a
// per-run network (or the host's, or a shared network namespace under
// rootless podman with CNI), and removed when the check ends. Every container
// the executor creates carries labels that tie it to this machine, this boot
// and the process that made it; the orphan clean-up removes only what those
// labels show to be left behind by a dead process of this machine.
#ifndef VN_CLI_INTERNAL_CHECKEXEC_SERVICES_H_
#define VN_CLI_INTERNAL_CHECKEXEC_SERVICES_H_

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cli/internal/checkexec/host.h"
#include "cli/internal/checkexec/isolation.h"
#include "cli/internal/checkexec/result.h"
#include "cli/internal/checkexec/runtime.h"
#include "contracts/checks/checks.h"
#include "core/base/context.h"
#include "core/base/error.h"

namespace vn::checkexec {

inline constexpr std::string_view kManagedLabel = "vornwell.managed=1";
inline constexpr std::string_view kOwnerPIDLabel = "vornwell.owner_pid";
inline constexpr std::string_view kOwnerHostLabel = "vornwell.owner_host";
inline constexpr std::string_view kOwnerBootLabel = "vornwell.owner_boot";
// When the owner process started (clock ticks since boot): its id is reused
// once it exits, the two together name it.
inline constexpr std::string_view kOwnerStartLabel = "vornwell.owner_start";

// --label arguments: managed, this process's id and start, this machine and
// boot.
std::vector<std::string> ManagedContainerLabelArgs();

// The services of one check run.
struct RunServices {
  RuntimeInfo rt;
  std::string dir;      // the check's private folder, where the engine runs
  std::string network;  // "host", "container:NAME" or "vornwell-net-..."
  bool shared_net = false;
  std::string shared_net_base;
  std::vector<std::string> hosts;
  // Service names with their addresses on the per-run network, for runtimes
  // that give internal networks no name service (podman's CNI): the check
  // container gets --add-host for each.
  std::vector<std::pair<std::string, std::string>> addresses;
  std::vector<std::string> containers;
  CgroupFiles cgroup;

  // A failure result or an error; neither when the service is ready.
  Result<std::optional<CheckResult>> Start(const Context& ctx, const Host& host,
                                           const checks::ServiceSpec& svc);
  CheckResult Failed(const Host& host, std::string_view reason,
                     const std::string& container,
                     const checks::ServiceSpec& svc) const;
  // Removes the containers (last first) and the per-run network.
  void Stop(const Host& host) const;
};

struct StartedServices {
  std::unique_ptr<RunServices> services;  // absent without services or on
                                          // failure
  std::string note;
  std::optional<CheckResult> failure;
};
StartedServices NoServices();
// dir is the check's private folder (MakeContainerRunFolder).
Result<StartedServices> StartServices(const Context& ctx, const Host& host,
                                      const RuntimeInfo& rt,
                                      const checks::CheckSpec& spec,
                                      const std::string& dir);

Status ValidateServiceSpec(const checks::ServiceSpec& svc);
Result<std::vector<std::string>> ServiceRunArgsForRuntime(
    const Host& host, std::string_view name, std::string_view network,
    std::string_view env_file, bool rootless, const checks::ServiceSpec& svc,
    const CgroupFiles& cgroup = {});

Status CreateRunNetwork(const Context& ctx, const Host& host,
                        const std::string& name, bool internal,
                        const RuntimeInfo& rt);
bool IsNetworkPoolExhausted(std::string_view message);

// One line of the managed-container listing.
struct ManagedContainerInfo {
  std::string name;
  std::string state;  // lower case; podman's "up ..." reads as "running"
  int owner_pid = 0;
  bool has_owner_pid = false;
  uint64_t owner_start = 0;  // 0: not labelled
  std::string owner_host;
  std::string owner_boot;
  std::vector<std::string> networks;
};
// Whether a listed container is left behind: only containers whose host
// label names this machine are ever considered; then one whose owner was
// started in an earlier boot or is no longer alive, or an ownerless one by
// its state and networks.
bool IsOrphanedManagedContainer(const ManagedContainerInfo& c, int self_pid,
                                const std::set<std::string>& live_networks);
// The listing format for the runtime.
std::string ManagedContainerFormat(const RuntimeInfo& rt);
ManagedContainerInfo ParseManagedContainerLine(std::string_view line);
// The networks of a network inspection (a JSON array of objects, as docker
// and podman print it) with their owner labels; nothing when it does not
// parse.
std::vector<ManagedContainerInfo> ParseNetworkInspection(
    std::string_view json_text);

// The check and service containers, and the networks, that checks of vn
// processes of this machine that are gone left behind (a vn killed during a
// container check), and the working containers of killed image builds;
// gives the number removed. Nothing when no runtime is
// usable.
int RemoveLeftoverCheckContainers(const Context& ctx, const Host& host);
// Orphaned containers, networks, anonymous volumes (docker only), working
// containers of killed image builds and old built images, then the builder
// cache; gives the number removed.
int CleanupOrphanedResources(const Context& ctx, const Host& host);
int CleanupOrphanedContainers(const Context& ctx, const Host& host,
                              const RuntimeInfo& rt);
int CleanupOrphanedNetworks(const Context& ctx, const Host& host,
                            const RuntimeInfo& rt);
int CleanupOrphanedAnonymousVolumes(const Context& ctx, const Host& host,
                                    const RuntimeInfo& rt);

}  // namespace vn::checkexec

#endif  // VN_CLI_INTERNAL_CHECKEXEC_SERVICES_H_
