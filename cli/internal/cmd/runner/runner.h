// The runner commands: `vn runner start` turns this machine into a runner of
// the signed-in user's checks, and the subcommands beside it describe,
// install and manage runners. NewCommand builds the whole `runner` tree; the
// runner lends the family what only it has through Deps.
#ifndef VN_CLI_INTERNAL_CMD_RUNNER_RUNNER_H_
#define VN_CLI_INTERNAL_CMD_RUNNER_RUNNER_H_

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "cli/clibase/app.h"
#include "cli/clibase/options.h"
#include "cli/command/command.h"
#include "cli/internal/runnerd/check_tree_writer.h"
#include "cli/internal/runnerops/container_install.h"
#include "cli/internal/runnerops/doctor.h"
#include "cli/internal/runnerops/service.h"
#include "cli/internal/workspace/metadata.h"
#include "core/base/context.h"
#include "core/base/error.h"
#include "rpc/channel.h"

namespace vn::cache {
class ObjectCache;
}

namespace vn::cmd::runnercmd {

using DialFunc = std::function<Result<std::shared_ptr<rpc::Channel>>(
    const Context&, std::string_view addr)>;

struct Deps {
  // The kind of a saved sign-in token and its expiry (none when it has none),
  // for the runner doctor.
  std::function<std::pair<std::string,
                          std::optional<std::chrono::system_clock::time_point>>(
      std::string_view token)>
      DescribeToken;
  // The public key release signatures are verified with; empty means none.
  std::string ReleasePublicKey;
  // The run's shared object cache.
  std::function<Result<std::shared_ptr<cache::ObjectCache>>()> ObjectCache;
  // A connection for unary calls.
  DialFunc Dial;
  // The connection that carries the long-lived work stream.
  DialFunc DialStream;
  // A connection made at its first call (the standby poll's).
  std::function<Result<std::shared_ptr<rpc::Channel>>(std::string_view addr,
                                                      bool plaintext)>
      DialLazy;
  // ctx carrying the configuration's bearer token.
  std::function<Context(const Context&, const workspace::UserConfig&)>
      AuthContext;
  // The address is dialled with TLS and its host is not this machine.
  std::function<bool(std::string_view addr)> UsesNonLoopbackTLS;
  // The call context allows plaintext.
  std::function<bool(const Context&)> InsecureFromContext;
  // The server address the environment names, empty when none.
  std::function<std::string()> EnvServerAddr;
  // Confined directory creation and file writes of check trees.
  runnerd::CheckTreeWriter CheckTreeWriter;
  // Plaintext was requested by the run.
  bool Insecure = false;
  // Replacement probes of the runner doctor and of service installation;
  // null: the defaults.
  std::shared_ptr<const runnerops::DoctorProbes> DoctorProbes;
  std::shared_ptr<const runnerops::ServiceProbes> ServiceProbes;
  std::shared_ptr<const runnerops::ContainerInstallProbes>
      ContainerInstallProbes;
};

std::unique_ptr<command::Command> NewCommand(std::shared_ptr<clibase::App> app,
                                             const clibase::Options& options,
                                             Deps deps);

}  // namespace vn::cmd::runnercmd

#endif  // VN_CLI_INTERNAL_CMD_RUNNER_RUNNER_H_
