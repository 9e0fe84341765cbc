/*
 * Wraps the process environment, the user's directories and identity, and the processor a thread
 * runs on. The variable functions share one mutex and return copies, so no caller holds a pointer
 * into the environment. The directory lookups build on Getenv or on a getter passed in, while the
 * processor functions act on the calling thread's affinity mask.
 */
#include "platform/env.h"

#include <pwd.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "platform/fs.h"

extern char** environ;

namespace vn::platform {
namespace {

// setenv and getenv are not safe against each other; every access in this
// program goes through this lock.
std::mutex& EnvMutex() {
  // Built on first use, so the lock is ready even for a call made while other statics are being
  // initialized.
  static std::mutex mu;
  return mu;
}

Result<std::string> XdgDir(
    const char* var, const char* fallback,
    const std::function<std::string(std::string_view)>& getenv) {
  std::string dir = getenv(var);
  // The getter returns "" for unset and for empty alike, so both fall back to $HOME.
  if (dir.empty()) {
    std::string home = getenv("HOME");
    if (home.empty()) {
      return Fail(std::string("neither $") + var + " nor $HOME are defined");
    }
    return home + "/" + fallback;
  }
  if (dir[0] != '/')
    return Fail(std::string("path in $") + var + " is relative");
  return dir;
}

}  // namespace

std::string Getenv(std::string_view name) {
  return LookupEnv(name).value_or("");
}

std::optional<std::string> LookupEnv(std::string_view name) {
  std::string key(name);
  std::lock_guard lock(EnvMutex());
  const char* v = std::getenv(key.c_str());
  if (v == nullptr) return std::nullopt;
  // The copy is made while the lock is held, because a later setenv or unsetenv may invalidate the
  // pointer.
  return std::string(v);
}

Status Setenv(std::string_view name, std::string_view value) {
  std::string key(name), val(value);
  std::lock_guard lock(EnvMutex());
  if (::setenv(key.c_str(), val.c_str(), 1) != 0)
    return std::unexpected(SysErr("setenv", key, errno));
  return Ok();
}

Status Unsetenv(std::string_view name) {
  std::string key(name);
  std::lock_guard lock(EnvMutex());
  if (::unsetenv(key.c_str()) != 0)
    return std::unexpected(SysErr("unsetenv", key, errno));
  return Ok();
}

std::vector<std::string> Environ() {
  std::lock_guard lock(EnvMutex());
  std::vector<std::string> out;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e)
    out.emplace_back(*e);
  return out;
}

Result<std::string> Getwd() {
  std::string buf(256, '\0');
  while (::getcwd(buf.data(), buf.size()) == nullptr) {
    // ERANGE means the buffer was too small: 256 bytes become 512, then 1024, until the path fits.
    if (errno != ERANGE) return std::unexpected(SysErr("getwd", "", errno));
    buf.resize(buf.size() * 2);
  }
  buf.resize(std::char_traits<char>::length(buf.c_str()));
  return buf;
}

Result<std::string> HomeDir() {
  std::string home = Getenv("HOME");
  if (home.empty()) return Fail("$HOME is not defined");
  return home;
}

Result<std::string> UserCacheDir() { return UserCacheDir(Getenv); }
Result<std::string> UserCacheDir(
    const std::function<std::string(std::string_view)>& getenv) {
  return XdgDir("XDG_CACHE_HOME", ".cache", getenv);
}
Result<std::string> UserConfigDir() {
  return XdgDir("XDG_CONFIG_HOME", ".config", Getenv);
}

Result<std::string> CurrentUserName() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf may give -1 for no fixed limit, hence the 16384. It is only a first guess, and ERANGE
  // doubles it.
  std::string buf(size > 0 ? static_cast<size_t>(size) : 16384, '\0');
  struct passwd pw;
  struct passwd* found = nullptr;
  int rc;
  while ((rc = ::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(),
                            &found)) == ERANGE) {
    buf.resize(buf.size() * 2);
  }
  if (rc == 0 && found != nullptr && found->pw_name != nullptr &&
      found->pw_name[0] != '\0') {
    // pw_name points into buf, so it has to be copied out before returning.
    return std::string(found->pw_name);
  }
  std::string user = Getenv("USER");
  if (!user.empty()) return user;
  return Fail("user: unknown userid " + std::to_string(::geteuid()));
}

Result<std::string> Hostname() {
  char buf[256];
  if (::gethostname(buf, sizeof buf) != 0)
    return std::unexpected(SysErr("gethostname", "", errno));
  // A truncated host name may come back without a terminating NUL.
  buf[sizeof buf - 1] = '\0';
  return std::string(buf);
}

int AvailableCPUs() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<int>(n) : 1;
}

int CurrentProcessor() { return ::sched_getcpu(); }

void StartBeside(int maker, int k) {
  if (maker < 0 || maker >= CPU_SETSIZE) return;
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
  const int count = CPU_COUNT(&allowed);
  if (count < 2) return;
  // The allowed processors from maker on, round: the k-th is the target.
  int steps = ((k % count) + count) % count;
  int target = maker;
  // With processors 0, 2 and 3 allowed, maker 0 and k 2, the walk skips 1, counts 2 and 3, and
  // stops at 3; k -1 also becomes 2 steps. The second condition moves on from a maker outside the
  // mask even when no steps are left.
  while (steps > 0 || !CPU_ISSET(target, &allowed)) {
    target = (target + 1) % CPU_SETSIZE;
    if (CPU_ISSET(target, &allowed)) --steps;
  }
  if (target == ::sched_getcpu()) return;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(target, &one);
  // Held to the one processor, the thread moves there at once; let go, it
  // stays there unless the kernel has a reason to move it.
  if (::sched_setaffinity(0, sizeof one, &one) == 0)
    (void)::sched_setaffinity(0, sizeof allowed, &allowed);
}

}  // namespace vn::platform
