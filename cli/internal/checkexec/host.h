// What the check executor reads of the machine it runs on: the environment of
// the run (its switches are read at each use), the search for programs, the
// temporary folder, and the two pieces of process-wide state, the cached
// container runtime and the per-tag lock of image builds. A caller passes a
// Host so that a run sees one environment; tests pass their own, so that they
// never race on the process's PATH or share a cached runtime.
#ifndef VN_CLI_INTERNAL_CHECKEXEC_HOST_H_
#define VN_CLI_INTERNAL_CHECKEXEC_HOST_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"

namespace vn::keylock {
class Locker;
}

namespace vn::checkexec {

class RuntimeCache;

struct Host {
  // A variable of the run's environment, empty when unset.
  std::function<std::string(std::string_view)> getenv;
  // Every variable of the run's environment as "NAME=value", in order.
  std::function<std::vector<std::string>()> environ;
  // The path of a program: a name is searched on the run's PATH.
  std::function<Result<std::string>(std::string_view)> look_path;
  // The folder of temporary files and folders; empty means TMPDIR, else /tmp.
  std::string temp_dir;
  // The cached container runtime; null means the process-wide one.
  RuntimeCache* runtimes = nullptr;
  // The locks that serialise builds of one image tag; null means the
  // process-wide table.
  keylock::Locker* build_locks = nullptr;

  std::string Getenv(std::string_view name) const;
  std::vector<std::string> Environ() const;
  Result<std::string> LookPath(std::string_view name) const;
  std::string TempDir() const;
  RuntimeCache& Runtimes() const;
  keylock::Locker& BuildLocks() const;
};

// The host of this process: its environment, read live, and its PATH.
Host ProcessHost();
// A host over a fixed environment list (later entries win), searching the
// list's own PATH.
Host EnvHost(std::vector<std::string> environ);

// VORNWELL_CHECKS_REQUIRE_CONTAINER, trimmed, is "1" or "true" in any case:
// host checks are refused.
bool RequireContainerChecks(const Host& host);
// VORNWELL_CHECK_HOST_NETWORK, trimmed, is exactly "1": containers, services
// and image builds use the host's network.
bool HostNetwork(const Host& host);

// Whether a process of this machine with this id still runs; this process
// always does.
bool IsHostPIDAlive(int pid);

// The identity of this machine and of its current boot, written as labels on
// every managed container so that the orphan clean-up never touches what
// another machine sharing the engine started.
const std::string& MachineID();
const std::string& BootID();

}  // namespace vn::checkexec

#endif  // VN_CLI_INTERNAL_CHECKEXEC_HOST_H_
