// The process environment: variables, the working directory and the user's
// directories, with the rules Go's os package applies on Linux.
#ifndef VN_PLATFORM_ENV_H_
#define VN_PLATFORM_ENV_H_

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"

namespace vn::platform {

// The value of a variable, empty when it is unset.
std::string Getenv(std::string_view name);
// The value of a variable, or nothing when it is unset (set but empty stays
// "").
std::optional<std::string> LookupEnv(std::string_view name);
Status Setenv(std::string_view name, std::string_view value);
Status Unsetenv(std::string_view name);
// Every variable as "NAME=value", in the order the process holds them.
std::vector<std::string> Environ();

// The working directory of the process.
Result<std::string> Getwd();

// $HOME; fails with "$HOME is not defined" when it is empty.
Result<std::string> HomeDir();
// $XDG_CACHE_HOME when set (it must be absolute), else $HOME/.cache.
Result<std::string> UserCacheDir();
// UserCacheDir with the variables read through getenv (a run's own
// environment) instead of the process's.
Result<std::string> UserCacheDir(
    const std::function<std::string(std::string_view)>& getenv);
// $XDG_CONFIG_HOME when set (it must be absolute), else $HOME/.config.
Result<std::string> UserConfigDir();
// The login name of the effective user, from the user database, else $USER.
Result<std::string> CurrentUserName();
// The host name the kernel reports.
Result<std::string> Hostname();
// The number of processors this process may run on at once (its affinity
// mask), at least 1.
int AvailableCPUs();

// The processor the calling thread runs on, or -1 when it cannot be told.
int CurrentProcessor();
// Moves the calling thread, a new one that takes a share of a parallel job,
// to the k-th processor after `maker` (its maker's CurrentProcessor) among
// those it may run on, counting round; the kernel moves it as it likes from
// there. Nothing when maker is -1 or the thread may run on one processor
// only. The kernel starts a thread beside its maker, and with the other
// processors just gone idle it can leave two threads taking turns on one
// processor for the whole of a short job (seen on a scan of the kernel tree:
// both halves of its last step on one of three processors, two standing
// idle, and two walkers of its start sharing one for 16 ms).
void StartBeside(int maker, int k);

}  // namespace vn::platform

#endif  // VN_PLATFORM_ENV_H_
