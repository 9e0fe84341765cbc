// The record of one check run and the parsers and validators that every
// producer and consumer of a check applies to the same fields: image
// references, builds, service containers, cache paths, environment variables,
// setup commands, memory and CPU limits. Pure functions; failures are values
// with the messages users see.
#ifndef VN_CONTRACTS_CHECKS_CHECKS_H_
#define VN_CONTRACTS_CHECKS_CHECKS_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/vornwellcfg/text.h"
#include "core/base/error.h"
#include "core/yaml/decode.h"

namespace vn::checks {

using Duration = encoding::Duration;
using Env = std::map<std::string, std::string>;

// An image to build for a check.
struct ImageBuild {
  std::string
      context_dir;  // the build context, a path within the check's workspace
  std::string dockerfile;  // relative to the context
  std::vector<std::string> inputs;
  Duration timeout{0};  // zero or less: the executor's default of 30 minutes
};

// One service container of a check.
struct ServiceSpec {
  std::string name;  // the host name on the run's network
  std::string image;
  Env env;
  std::string ready;
  Duration ready_timeout{0};  // zero or less: 60 seconds
  std::string memory;
};

// Everything one check run needs.
struct CheckSpec {
  std::string name;
  std::string run;
  std::string image;
  std::optional<ImageBuild> build;
  // A check with an image, a build or setup commands runs in a container.
  std::vector<std::string> setup;
  std::vector<ServiceSpec> services;
  std::vector<std::string> cache;  // absolute container paths kept between runs
  std::string working_dir;
  std::vector<std::string> materialize_paths;
  std::optional<Env> env;
  bool network = false;
  std::string memory;
  std::string cpus;
  Duration timeout{0};  // zero: the executor's default of 10 minutes
  bool out_of_slice = false;
  bool required = false;
  std::string scope;
  std::vector<std::string> capture_paths;
};

// A check that a local run will not run.
struct SkippedCheck {
  std::string name;
  std::string reason;
};

// The YAML form of a build mapping.
struct RawBuild {
  std::string context;
  std::string dockerfile;
  std::vector<std::string> inputs;
  std::string timeout;
  static const yaml::Record<RawBuild>& YamlRecord();
};

// The YAML form of one entry of a services mapping.
struct RawService {
  std::string image;
  Env env;
  std::string ready;
  std::string ready_timeout;
  std::string memory;
  static const yaml::Record<RawService>& YamlRecord();
};

// The checked form of RawBuild.
struct Build {
  std::string context;
  std::string dockerfile;
  std::vector<std::string> inputs;
  Duration timeout{0};
};

// The checked form of RawService.
struct Service {
  std::string image;
  Env env;  // empty when the mapping was empty
  std::string ready;
  Duration ready_timeout{0};
  std::string memory;
};

// A build written under prefix ("defaults", "action.bash"); no raw build gives
// none.
Result<std::optional<Build>> ParseBuild(std::string_view prefix,
                                        const std::optional<RawBuild>& raw);
// Checks every service; the first failure ends the parse.
Result<std::map<std::string, Service>> ParseServices(
    const std::map<std::string, RawService>& raw);
Status ValidateCacheList(std::string_view prefix,
                         const std::vector<std::string>& paths);
Status ValidateImageRef(std::string_view ref);
Status ValidateEnvKey(std::string_view name);
// Names are checked in byte order, so the first bad name in that order is
// reported.
Status ValidateEnvMap(const Env& env);
Status ValidateSetupCommands(const std::vector<std::string>& commands);
// 512m, 2GB, 1Gb, 64K, 1048576.
Result<int64_t> ParseMemoryBytes(std::string_view text);
// The largest unit that divides n exactly: 1g, 1536m, 2k, 1000b.
std::string FormatMemoryBytes(int64_t n);
// 2, 0.5, 1.25.
Result<double> ParseCPUs(std::string_view text);

}  // namespace vn::checks

#endif  // VN_CONTRACTS_CHECKS_CHECKS_H_
