// The runner's record for the changeset commands.
#ifndef VN_CLI_CHANGESET_DEPS_H_
#define VN_CLI_CHANGESET_DEPS_H_

#include "cli/internal/cmd/changeset/deps.h"
#include "cli/runner.h"

namespace vn::cli {

cmd::changeset::Deps ChangesetDeps(const CommandEnv& env);

}  // namespace vn::cli

#endif  // VN_CLI_CHANGESET_DEPS_H_
