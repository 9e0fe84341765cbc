// `vn runner doctor`: whether this machine can serve as a runner.
#include "cli/internal/cmd/runner/doctor.h"

#include <fmt/format.h>

#include "cli/clibase/args.h"
#include "cli/clibase/output.h"
#include "cli/internal/checkexec/host.h"
#include "cli/internal/cmd/runner/commands.h"
#include "cli/internal/workspace/metadata.h"

namespace vn::cmd::runnercmd {

// An unreadable configuration does not end the doctor: its error is handed to the checks, which
// then run with an empty token and subject id, so the other results still appear.
std::vector<runnerops::DoctorCheck> DoctorChecks(const Context& ctx,
                                                 clibase::App& app,
                                                 const Deps& deps) {
  auto cfg = app.ReadPartialUserConfig();
  std::optional<Error> cfg_error;
  workspace::UserConfig config;
  if (cfg) {
    config = *cfg;
  } else {
    cfg_error = cfg.error();
  }
  const checkexec::Host host = checkexec::EnvHost(app.Environ());
  runnerops::DoctorProbes probes =
      runnerops::MergeDoctorProbes(deps.DoctorProbes.get(), host);
  runnerops::TokenDescriber describe;
  if (deps.DescribeToken) {
    // The reference to deps is good for the length of this call, which is as long as the describer
    // is needed. Without a DescribeToken the describer stays empty.
    describe = [&deps](std::string_view token) {
      return deps.DescribeToken(token).second;
    };
  }
  return runnerops::RunDoctorChecks(ctx, probes, config.token,
                                    config.subject_id, cfg_error, describe);
}

std::unique_ptr<command::Command> NewDoctorCommand(const Builder& b) {
  auto cmd = b.New(
      "doctor", "Check whether this machine can run a CI & automation runner",
      clibase::NoArgs("vn runner doctor [--json]"));
  clibase::WithSchemaOutput<runnerops::DoctorOutput>(&cmd->Annotations);
  // The closure copies the builder because it runs after this function has returned.
  cmd->Run = [b](command::Command& c,
                 const std::vector<std::string>&) -> Status {
    runnerops::DoctorOutput out{DoctorChecks(c.Context(), b.app(), b.deps())};
    // The results are written before the verdict is returned, so a failing machine still shows its
    // whole list, as text or JSON, and the command then ends with the failure.
    VN_CHECK_OK(clibase::WriteSchemaOutput(
        b.app().Stdout(), b.options(), out, [&]() -> Status {
          for (const runnerops::DoctorCheck& check : out.checks) {
            b.app().Stdout() << fmt::format("{}  {}  {}\n", check.status,
                                            check.name, check.detail);
          }
          return Ok();
        }));
    return runnerops::DoctorFailure(out.checks);
  };
  return cmd;
}

}  // namespace vn::cmd::runnercmd
