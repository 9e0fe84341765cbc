// What the history commands need of the run and of the workspace and
// changeset families.
#ifndef VN_CLI_WIRING_HISTORY_DEPS_H_
#define VN_CLI_WIRING_HISTORY_DEPS_H_

#include "cli/internal/cmd/history/history.h"
#include "cli/wiring/command_env.h"

namespace vn::cli {

cmd::history::Deps HistoryDeps(const CommandEnv& env);

}  // namespace vn::cli

#endif  // VN_CLI_WIRING_HISTORY_DEPS_H_
