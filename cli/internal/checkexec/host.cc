/*
 * Answers what the machine and the run's environment look like, with a Host able to override each
 * answer. A Host method tries the Host's own function or pointer first and otherwise falls back to
 * the process. The program search and the temporary folder read PATH and TMPDIR through Getenv, so
 * an overridden environment steers them too. The shared tables and the two identities are made on
 * first use and never freed, so references to them stay valid until the process ends.
 */
#include "cli/internal/checkexec/host.h"

#include <memory>

#include "cli/internal/checkexec/runtime.h"
#include "contracts/keylock/keylock.h"
#include "core/encoding/ascii.h"
#include "core/encoding/utf8.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/host_process.h"
#include "platform/process.h"

namespace vn::checkexec {

std::string Host::Getenv(std::string_view name) const {
  return getenv ? getenv(name) : platform::Getenv(name);
}

std::vector<std::string> Host::Environ() const {
  return environ ? environ() : platform::Environ();
}

Result<std::string> Host::LookPath(std::string_view name) const {
  if (look_path) return look_path(name);
  return platform::LookPath(name, Getenv("PATH"));
}

std::string Host::TempDir() const {
  if (!temp_dir.empty()) return temp_dir;
  std::string t = Getenv("TMPDIR");
  return t.empty() ? "/tmp" : t;
}

RuntimeCache& Host::Runtimes() const {
  static RuntimeCache* process = new RuntimeCache();
  return runtimes != nullptr ? *runtimes : *process;
}

keylock::Locker& Host::BuildLocks() const {
  static keylock::Locker* process = new keylock::Locker();
  return build_locks != nullptr ? *build_locks : *process;
}

Host ProcessHost() { return Host{}; }

Host EnvHost(std::vector<std::string> environ) {
  // Both functions share one constant list through this pointer, so copies of the Host keep it
  // alive.
  auto env =
      std::make_shared<const std::vector<std::string>>(std::move(environ));
  Host h;
  h.environ = [env] { return *env; };
  h.getenv = [env](std::string_view name) {
    // The scan runs to the end instead of stopping at the first match, so of A=1 and A=2 the
    // answer is 2.
    std::string value;
    for (const auto& kv : *env) {
      size_t eq = kv.find('=');
      if (eq != std::string::npos && std::string_view(kv).substr(0, eq) == name)
        value = kv.substr(eq + 1);
    }
    return value;
  };
  return h;
}

bool RequireContainerChecks(const Host& host) {
  std::string v = encoding::ToLowerASCII(
      encoding::TrimSpace(host.Getenv("VORNWELL_CHECKS_REQUIRE_CONTAINER")));
  return v == "1" || v == "true";
}

bool HostNetwork(const Host& host) {
  return encoding::TrimSpace(host.Getenv("VORNWELL_CHECK_HOST_NETWORK")) == "1";
}

bool IsHostPIDAlive(int pid) { return platform::IsHostProcessAlive({pid, 0}); }

namespace {

// An unreadable file gives an empty text, which makes MachineID try its next source.
std::string ReadID(const char* path) {
  auto data = platform::ReadFile(path);
  if (!data) return "";
  std::string id(encoding::TrimSpace(*data));
  std::string out;
  for (char c : id) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '-') out += c;
  }
  return out;
}

}  // namespace

const std::string& MachineID() {
  static const std::string* id = [] {
    std::string v = ReadID("/etc/machine-id");
    if (v.empty()) v = ReadID("/var/lib/dbus/machine-id");
    if (v.empty()) {
      auto h = platform::Hostname();
      v = h ? *h : "unknown";
    }
    return new std::string(v);
  }();
  return *id;
}

const std::string& BootID() {
  static const std::string* id =
      new std::string(ReadID("/proc/sys/kernel/random/boot_id"));
  return *id;
}

}  // namespace vn::checkexec
