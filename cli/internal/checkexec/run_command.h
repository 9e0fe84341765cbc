// Running one prepared command of a check: inside a process group of its own
// that is killed as a whole (the command, everything it started, and whatever
// still holds its output), also when vn itself is killed, under a time limit,
// with its standard output and standard error in one capped log, and the
// outcome classified as a status, an exit code and a summary.
#ifndef VN_CLI_INTERNAL_CHECKEXEC_RUN_COMMAND_H_
#define VN_CLI_INTERNAL_CHECKEXEC_RUN_COMMAND_H_

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "cli/internal/checkexec/result.h"
#include "core/base/context.h"
#include "core/base/error.h"
#include "platform/process.h"

namespace vn::checkexec {

// The longest the driver waits, once the main process has ended, for the
// processes that inherited its output to close it.
inline constexpr std::chrono::seconds kOutputWaitDelay{30};

// A command ready to run: the program's path and its arguments, the folder to
// run in and the whole environment. Standard input is always empty.
struct PreparedCommand {
  std::vector<std::string> argv;
  std::string dir;
  std::vector<std::string> env;
};

// Runs the command under the time limit in a process group and classifies the
// outcome (never an error):
//   exit 0                 -> "passed", 0, "exit 0"
//   exit n                 -> "failed", n, "exit n" (a group killed by the
//                             caller's cancellation ends with 1)
//   time limit passed      -> "errored", -1, "timed out after 10m0s"
//   cancelled, no status   -> "errored", -1, the context's reason
//   could not start        -> "errored", -1, "failed to start check: ..."
// on_stop, when set, runs at most once whenever the command did not end
// cleanly. RunMs and Log are filled; Runtime is left to the caller.
CheckResult RunCheckCommand(
    const Context& ctx, const PreparedCommand& cmd,
    std::chrono::nanoseconds limit, const std::function<void()>& on_stop,
    std::chrono::nanoseconds wait_delay = kOutputWaitDelay);

// Runs a command the caller prepared (program, arguments, folder,
// environment, streams) to its end in a process group of its own, so that
// cancelling ctx stops the whole group and nothing of the group outlives the
// call, or vn. Returns the start error, or the outcome: exit status, or the
// context's reason.
Status RunManagedCommand(const Context& ctx, platform::Command cmd);

}  // namespace vn::checkexec

#endif  // VN_CLI_INTERNAL_CHECKEXEC_RUN_COMMAND_H_
