// `vn runner start`: its options as the flags give them.
#ifndef VN_CLI_INTERNAL_CMD_RUNNER_START_H_
#define VN_CLI_INTERNAL_CMD_RUNNER_START_H_

#include <chrono>
#include <string>
#include <vector>

namespace vn::cmd::runnercmd {

// NewStartCommand binds the flags to one of these and hands RunStart a copy. The zero durations
// here are not the command's defaults, which are given where the flags are declared.
struct StartOptions {
  std::string Name;
  std::string Account;
  std::vector<std::string> Labels;
  std::chrono::nanoseconds PollInterval{0};
  // The marks ending in Set record that a flag was typed, even with its default value.
  bool PollIntervalSet = false;
  int Concurrency = 0;
  std::string ContainerRuntime;
  std::chrono::nanoseconds IdleTimeout{0};
  std::chrono::nanoseconds DetachAfter{0};
  bool DetachSet = false;
  bool EventsOnly = false;
  std::string EventsSocket;
  bool Once = false;
  bool NoAutoUpgrade = false;
  std::chrono::nanoseconds AutoUpgradeInterval{0};
  bool AutoUpgradeIntervalSet = false;
};

}  // namespace vn::cmd::runnercmd

#endif  // VN_CLI_INTERNAL_CMD_RUNNER_START_H_
