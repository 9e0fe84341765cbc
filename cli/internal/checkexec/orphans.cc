// The clean-up of what crashed or killed check runs left in the container
// runtime: containers, per-run networks and anonymous volumes.
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "cli/internal/checkexec/build_marks.h"
#include "cli/internal/checkexec/check_cache.h"
#include "cli/internal/checkexec/container_run.h"
#include "cli/internal/checkexec/images.h"
#include "cli/internal/checkexec/services.h"
#include "cli/internal/checkexec/shell.h"
#include "core/encoding/ascii.h"
#include "core/encoding/utf8.h"
#include "core/strings/strings.h"
#include "platform/host_process.h"
#include "platform/process.h"

namespace vn::checkexec {
namespace {

std::vector<std::string> Lines(const std::string& out) {
  std::vector<std::string> lines;
  for (auto& l : strings::Split(out, '\n')) {
    while (!l.empty() && l.back() == '\r') l.pop_back();
    if (!encoding::TrimSpace(l).empty()) lines.push_back(std::move(l));
  }
  return lines;
}

bool OwnerAlive(const ManagedContainerInfo& c, int self_pid) {
  if (!c.owner_boot.empty() && c.owner_boot != BootID()) return false;
  if (c.owner_pid == self_pid && c.owner_start == 0) return true;
  return platform::IsHostProcessAlive({c.owner_pid, c.owner_start});
}

// The owner labels as read; a template prints "<no value>" for a missing one.
void SetOwner(ManagedContainerInfo& c, const std::string& pid,
              const std::string& start, std::string host, std::string boot) {
  if (!pid.empty() && pid.size() <= 9 &&
      pid.find_first_not_of("0123456789") == std::string::npos) {
    c.owner_pid = std::stoi(pid);
    c.has_owner_pid = c.owner_pid > 0;
  }
  if (!start.empty() && start.size() <= 19 &&
      start.find_first_not_of("0123456789") == std::string::npos)
    c.owner_start = std::stoull(start);
  c.owner_host = host == "<no value>" ? std::string() : std::move(host);
  c.owner_boot = boot == "<no value>" ? std::string() : std::move(boot);
}

bool Remove(const Context& ctx, const Host& host, const RuntimeInfo& rt,
            std::vector<std::string> args) {
  return RunRuntime(ctx, rt.path, args, ContainerClientEnv(host), false).ok;
}

// The full id of a podman container, empty when it cannot be read.
std::string ContainerID(const Context& ctx, const Host& host,
                        const RuntimeInfo& rt, const std::string& name) {
  RuntimeOutput o =
      RunRuntime(ctx, rt.path, {"inspect", "--format", "{{.Id}}", "--", name},
                 ContainerClientEnv(host), false);
  const std::string id(encoding::TrimSpace(o.out));
  if (!o.ok || id.empty() ||
      id.find_first_not_of("0123456789abcdef") != std::string::npos)
    return "";
  return id;
}

// The OCI runtime podman runs containers with; empty when not known.
std::string OCIRuntimePath(const Context& ctx, const Host& host,
                           const RuntimeInfo& rt) {
  RuntimeOutput info = RunRuntime(
      ctx, rt.path, {"info", "--format", "{{.Host.OCIRuntime.Path}}"},
      ContainerClientEnv(host), false);
  std::string oci(encoding::TrimSpace(info.out));
  if (!info.ok || HasBlankOrControl(oci)) return "";
  return oci;
}

// Drops the OCI runtime's record of each removed podman container. podman
// has the runtime drop it when the container's monitor cleans up; the
// monitor of a killed run went with everything the check started, and the
// record (runc list shows it stopped) stays in memory until a reboot.
void DropRuntimeState(const Context& ctx, const Host& host,
                      const RuntimeInfo& rt,
                      const std::vector<std::string>& ids) {
  if (rt.name != "podman" || ids.empty()) return;
  const std::string oci = OCIRuntimePath(ctx, host, rt);
  if (oci.empty()) return;
  for (const std::string& id : ids) {
    (void)RunRuntime(ctx, oci, {"delete", "--force", id},
                     ContainerClientEnv(host), false);
  }
}

// Drops the OCI runtime's records of the steps of killed image builds: each
// step's bundle lies in its build's folder, named after the vn that ran it
// (the engine's temporary folder is there), and nothing else cleans them up
// once the build is killed.
void DropKilledBuildStepStates(const Context& ctx, const Host& host,
                               const RuntimeInfo& rt) {
  if (rt.name != "podman") return;
  const std::string oci = OCIRuntimePath(ctx, host, rt);
  if (oci.empty()) return;
  const std::vector<std::string> env = ContainerClientEnv(host);
  RuntimeOutput listed =
      RunRuntime(ctx, oci, {"list", "--format", "json"}, env, false);
  if (!listed.ok) return;
  const nlohmann::json states =
      nlohmann::json::parse(listed.out, nullptr, false);
  if (!states.is_array()) return;
  std::string tmp = host.TempDir();
  if (!tmp.ends_with('/')) tmp += '/';
  for (const auto& s : states) {
    if (!s.is_object()) continue;
    const std::string id = s.value("id", "");
    const std::string bundle = s.value("bundle", "");
    if (!id.starts_with("buildah-") || HasBlankOrControl(id) ||
        !bundle.starts_with(tmp))
      continue;
    const std::string folder =
        bundle.substr(tmp.size(), bundle.find('/', tmp.size()) - tmp.size());
    if (!folder.starts_with("vornwell-ci-build-")) continue;
    const std::optional<platform::HostProcess> owner =
        ParseTaggedTempOwner(folder);
    if (!owner || platform::IsHostProcessAlive(*owner)) continue;
    (void)RunRuntime(ctx, oci, {"delete", "--force", id}, env, false);
  }
}

}  // namespace

std::string ManagedContainerFormat(const RuntimeInfo& rt) {
  // docker's listing has a Label function; podman's only the Labels map.
  auto label = [&](std::string_view name) {
    return rt.name == "podman"
               ? "{{index .Labels \"" + std::string(name) + "\"}}"
               : "{{.Label \"" + std::string(name) + "\"}}";
  };
  return "{{.Names}}\t{{.State}}\t" + label(kOwnerPIDLabel) + "\t" +
         "{{.Networks}}\t" + label(kOwnerHostLabel) + "\t" +
         label(kOwnerBootLabel) + "\t" + label(kOwnerStartLabel);
}

ManagedContainerInfo ParseManagedContainerLine(std::string_view line) {
  auto fields = strings::Split(line, '\t');
  auto field = [&](size_t i) {
    return i < fields.size() ? std::string(encoding::TrimSpace(fields[i]))
                             : std::string();
  };
  ManagedContainerInfo c;
  c.name = field(0);
  c.state = encoding::ToLowerASCII(field(1));
  // podman prints its status text ("Up 2 minutes") where docker prints the
  // state word.
  if (c.state == "up" || c.state.starts_with("up ")) c.state = "running";
  for (const auto& n : strings::Split(field(3), ',')) {
    std::string t(encoding::TrimSpace(n));
    if (!t.empty()) c.networks.push_back(std::move(t));
  }
  SetOwner(c, field(2), field(6), field(4), field(5));
  return c;
}

bool IsOrphanedManagedContainer(const ManagedContainerInfo& c, int self_pid,
                                const std::set<std::string>& live_networks) {
  // A shared engine also runs other machines' checks: what this machine did
  // not label as its own is never touched.
  if (c.owner_host != MachineID()) return false;
  if (c.has_owner_pid) return !OwnerAlive(c, self_pid);
  if (c.state != "running") return true;
  if (!c.name.starts_with("vornwell-svc-")) return false;
  bool on_run_net = false;
  for (const auto& n : c.networks) {
    if (live_networks.contains(n)) return false;
    if (n.starts_with("vornwell-net-")) on_run_net = true;
  }
  return on_run_net;
}

int CleanupOrphanedContainers(const Context& ctx, const Host& host,
                              const RuntimeInfo& rt) {
  if (encoding::TrimSpace(rt.path).empty()) return 0;
  RuntimeOutput o = RunRuntime(ctx, rt.path,
                               {"ps", "-a", "--filter", "name=^vornwell-",
                                "--format", ManagedContainerFormat(rt)},
                               ContainerClientEnv(host), false);
  if (!o.ok) return 0;
  const int self = platform::Getpid();
  std::vector<ManagedContainerInfo> listed;
  for (const auto& line : Lines(o.out)) {
    ManagedContainerInfo c = ParseManagedContainerLine(line);
    if (c.name.starts_with("vornwell-run-") ||
        c.name.starts_with("vornwell-svc-")) {
      listed.push_back(std::move(c));
    }
  }
  std::set<std::string> live;
  for (const auto& c : listed) {
    if (!c.name.starts_with("vornwell-run-") || c.state != "running") continue;
    if (c.owner_host != MachineID() || !c.has_owner_pid ||
        OwnerAlive(c, self)) {
      live.insert(c.networks.begin(), c.networks.end());
    }
  }
  int removed = 0;
  std::vector<std::string> ids;
  for (const auto& c : listed) {
    if (!IsOrphanedManagedContainer(c, self, live)) continue;
    std::string id =
        rt.name == "podman" ? ContainerID(ctx, host, rt, c.name) : "";
    if (!Remove(ctx, host, rt, RemoveContainerArgs(rt, c.name))) continue;
    ++removed;
    if (!id.empty()) ids.push_back(std::move(id));
  }
  DropRuntimeState(ctx, host, rt, ids);
  return removed;
}

std::vector<ManagedContainerInfo> ParseNetworkInspection(
    std::string_view json_text) {
  std::vector<ManagedContainerInfo> out;
  nlohmann::json doc = nlohmann::json::parse(json_text, nullptr, false);
  if (doc.is_object()) doc = nlohmann::json::array({doc});
  if (!doc.is_array()) return out;
  // docker names its keys "Name" and "Labels", podman "name" and "labels".
  auto member = [](const nlohmann::json& o,
                   std::string_view key) -> const nlohmann::json* {
    for (auto it = o.begin(); it != o.end(); ++it) {
      if (encoding::ToLowerASCII(it.key()) == key) return &*it;
    }
    return nullptr;
  };
  for (const auto& n : doc) {
    if (!n.is_object()) continue;
    const nlohmann::json* name = member(n, "name");
    if (name == nullptr || !name->is_string()) continue;
    ManagedContainerInfo info;
    info.name = name->get<std::string>();
    std::map<std::string, std::string> labels;
    if (const nlohmann::json* l = member(n, "labels");
        l != nullptr && l->is_object()) {
      for (auto it = l->begin(); it != l->end(); ++it) {
        if (it->is_string()) labels[it.key()] = it->get<std::string>();
      }
    }
    auto label = [&](std::string_view k) {
      auto it = labels.find(std::string(k));
      return it == labels.end() ? std::string() : it->second;
    };
    SetOwner(info, label(kOwnerPIDLabel), label(kOwnerStartLabel),
             label(kOwnerHostLabel), label(kOwnerBootLabel));
    out.push_back(std::move(info));
  }
  return out;
}

int CleanupOrphanedNetworks(const Context& ctx, const Host& host,
                            const RuntimeInfo& rt) {
  if (encoding::TrimSpace(rt.path).empty()) return 0;
  // The names from the listing, the owner labels from the inspection's JSON:
  // the engines' listing templates differ (podman's has no label map to
  // index), their inspections agree but for the case of the keys.
  const std::vector<std::string> env = ContainerClientEnv(host);
  RuntimeOutput o = RunRuntime(
      ctx, rt.path,
      {"network", "ls", "--quiet", "--filter", "name=^vornwell-net-"}, env,
      false);
  if (!o.ok) return 0;
  std::vector<std::string> names;
  for (const auto& line : Lines(o.out)) {
    std::string n(encoding::TrimSpace(line));
    if (n.starts_with("vornwell-net-") && !HasBlankOrControl(n))
      names.push_back(std::move(n));
  }
  if (names.empty()) return 0;
  auto inspect = [&](const std::vector<std::string>& which) {
    std::vector<std::string> args = {"network", "inspect", "--"};
    args.insert(args.end(), which.begin(), which.end());
    RuntimeOutput i = RunRuntime(ctx, rt.path, args, env, false);
    return i.ok ? ParseNetworkInspection(i.out)
                : std::vector<ManagedContainerInfo>();
  };
  std::vector<ManagedContainerInfo> nets = inspect(names);
  // One network removed between the listing and the inspection fails the
  // whole inspection: each is then read on its own.
  if (nets.empty()) {
    for (const auto& n : names) {
      for (auto& got : inspect({n})) nets.push_back(std::move(got));
    }
  }
  const int self = platform::Getpid();
  int removed = 0;
  for (const ManagedContainerInfo& n : nets) {
    if (!n.name.starts_with("vornwell-net-")) continue;
    // The same owner labels as the containers: a network that a live run has
    // just made holds no container yet, and removing it would fail that run.
    // Networks made before they carried labels go as they always did (the
    // engine refuses to remove one still in use); a labelled one only when
    // this machine made it and its run is gone.
    if (!n.owner_host.empty()) {
      if (n.owner_host != MachineID()) continue;
      if (n.has_owner_pid && OwnerAlive(n, self)) continue;
    }
    if (Remove(ctx, host, rt, {"network", "rm", "--", n.name})) ++removed;
  }
  return removed;
}

int CleanupOrphanedAnonymousVolumes(const Context& ctx, const Host& host,
                                    const RuntimeInfo& rt) {
  if (rt.name != "docker" || encoding::TrimSpace(rt.path).empty()) return 0;
  RuntimeOutput o =
      RunRuntime(ctx, rt.path,
                 {"volume", "ls", "-q", "--filter", "dangling=true", "--filter",
                  "label=com.docker.volume.anonymous"},
                 ContainerClientEnv(host), false);
  if (!o.ok) return 0;
  int removed = 0;
  for (const auto& line : Lines(o.out)) {
    std::string name(encoding::TrimSpace(line));
    if (name.empty() || name.starts_with("-") || HasBlankOrControl(name))
      continue;
    if (Remove(ctx, host, rt, {"volume", "rm", "--", name})) ++removed;
  }
  return removed;
}

int RemoveLeftoverCheckContainers(const Context& ctx, const Host& host) {
  RuntimeInfo rt = DetectRuntime(ctx, host);
  if (!rt.OK()) return 0;
  const int removed = CleanupOrphanedContainers(ctx, host, rt) +
                      CleanupOrphanedNetworks(ctx, host, rt) +
                      CleanupKilledBuildContainers(ctx, host, rt);
  // The folders of a killed run's image builds (their contexts and the
  // engine's own temporary folders) carry its process id: they go with it,
  // and the runtime's records of the build's steps before them.
  DropKilledBuildStepStates(ctx, host, rt);
  (void)CleanupOrphanedTempDirs(host.TempDir(), kUntaggedTempMinAge);
  return removed;
}

int CleanupOrphanedResources(const Context& ctx, const Host& host) {
  RuntimeInfo rt = DetectRuntime(ctx, host);
  if (encoding::TrimSpace(rt.path).empty()) return 0;
  int n = CleanupOrphanedContainers(ctx, host, rt) +
          CleanupOrphanedNetworks(ctx, host, rt) +
          CleanupOrphanedAnonymousVolumes(ctx, host, rt) +
          CleanupKilledBuildContainers(ctx, host, rt) +
          PruneAllBuiltImagesProtecting(ctx, host, 6, "", rt);
  PruneBuilderCache(ctx, host, rt);
  return n;
}

}  // namespace vn::checkexec
