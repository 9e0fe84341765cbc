// Whether this machine can serve as a runner: four checks (sign-in, container
// runtime, disk space, host toolchains), each "ok", "warn" or "fail" with a
// one-line detail. Every probe of the outside world goes through a record of
// replaceable functions, so the checks run against fakes in tests.
#ifndef VN_CLI_INTERNAL_RUNNEROPS_DOCTOR_H_
#define VN_CLI_INTERNAL_RUNNEROPS_DOCTOR_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/clibase/fields.h"
#include "cli/internal/checkexec/host.h"
#include "cli/internal/checkexec/runtime.h"
#include "core/base/context.h"
#include "core/base/error.h"

namespace vn::runnerops {

struct DoctorCheck {
  std::string name;
  std::string status;  // "ok", "warn" or "fail"
  std::string detail;
  static const clibase::FieldTable<DoctorCheck>& JSONFields();
};

struct DoctorOutput {
  std::vector<DoctorCheck> checks;
  static const clibase::FieldTable<DoctorOutput>& JSONFields();
};

struct DoctorProbes {
  std::function<checkexec::RuntimeInfo(const Context&)> detect_runtime;
  std::function<std::vector<std::string>(const checkexec::RuntimeInfo&)>
      missing_cgroup_controllers;
  std::function<Result<std::string>()> cache_root;
  std::function<Result<uint64_t>(const std::string&)> free_bytes;
  std::function<Result<std::string>(std::string_view)> look_path;
  // Standard output and error together.
  std::function<Result<std::string>(const Context&, const std::string& program,
                                    const std::vector<std::string>& args)>
      command_output;
  // The system's temporary folder; empty means the host's.
  std::string temp_dir;
};

// The kind of a saved credential and its expiry (none when it has none).
using TokenDescriber =
    std::function<std::optional<std::chrono::system_clock::time_point>(
        std::string_view token)>;

// The defaults over host, with each function of override laid over them. An
// override with its own runtime detection drops the default cgroup probe
// unless it brings one too.
DoctorProbes MergeDoctorProbes(const DoctorProbes* override,
                               const checkexec::Host& host);

// The four checks in the order "signed in", "container runtime", "disk",
// "host toolchains". config_error is the failure to read the user
// configuration, if any.
std::vector<DoctorCheck> RunDoctorChecks(
    const Context& ctx, const DoctorProbes& probes, std::string_view token,
    std::string_view subject_id, const std::optional<Error>& config_error,
    const TokenDescriber& describe);

// The path itself when it exists, else its nearest existing ancestor (the
// root at the latest).
std::string NearestExistingAncestor(std::string_view path);

// Nothing without a failed check; else "runner_doctor_failed", "%d check(s)
// failed".
Status DoctorFailure(const std::vector<DoctorCheck>& checks);

}  // namespace vn::runnerops

#endif  // VN_CLI_INTERNAL_RUNNEROPS_DOCTOR_H_
