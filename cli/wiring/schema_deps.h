// What vn schema needs of the run: a fresh command tree and the help topics.
#ifndef VN_CLI_WIRING_SCHEMA_DEPS_H_
#define VN_CLI_WIRING_SCHEMA_DEPS_H_

#include "cli/internal/cmd/schema/schema.h"
#include "cli/wiring/command_env.h"

namespace vn::cli {

cmd::schema::Deps SchemaDeps(const CommandEnv& env);

}  // namespace vn::cli

#endif  // VN_CLI_WIRING_SCHEMA_DEPS_H_
