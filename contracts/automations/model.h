// The automation model: the records that the readers of automations.yaml, steps
// pipelines and reusable templates build, and the small readers they share.
#ifndef VN_CONTRACTS_AUTOMATIONS_MODEL_H_
#define VN_CONTRACTS_AUTOMATIONS_MODEL_H_

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/checks/checks.h"
#include "contracts/vornwellcfg/text.h"
#include "core/base/error.h"

namespace vn::automations {

using Duration = encoding::Duration;
using Env = std::map<std::string, std::string>;

// The failure of a whole automations file or template; its text is the message.
struct ParseError : ErrorDetail {
  std::string message;
};
Error MakeParseError(std::string message);

struct BashCacheSpec {
  std::string key;
  std::vector<std::string> restore_keys;
  std::vector<std::string> paths;
};

struct InputSpec {
  std::string type;  // string, choice, boolean or number
  std::string description;
  bool required = false;
  std::string default_value;  // normalised text
  bool has_default = false;
  std::vector<std::string> options;
  std::string pattern;
};

struct ManualPolicy {
  std::vector<std::string> roles;  // admin, writer
  bool require_human = false;
  std::string confirm;
};
// True without a policy, without roles, or when the roles hold writer.
bool AllowsWriter(const ManualPolicy* policy);

struct BashAction {
  std::string run;
  std::string script;
  std::string runtime;
  std::string size;
  std::string checkout;
  std::vector<std::string> include;
  std::string working_dir = ".";
  Env env;
  std::vector<BashCacheSpec> cache;
  std::vector<std::string> runs_on;
  std::string image;
  std::shared_ptr<checks::Build> build;
  std::vector<std::string> setup;
  std::vector<std::string> services;
  std::map<std::string, checks::Service> service_specs;
  std::string memory;
  std::string cpus;
  bool container_network = false;

  bool HasRunsOn() const { return !runs_on.empty(); }
  bool HasContainer() const {
    return !image.empty() || build != nullptr || !setup.empty() ||
           !services.empty();
  }
  bool UsesDaemonContainer() const { return HasContainer() && !HasRunsOn(); }
  std::string RunsOnKey() const;
};

struct HTTPAction {
  std::string url;
  Env headers;
  std::string sign;
  bool wait_for_callback = false;
};

struct UsesAction {
  std::string ref;
  Env with;
};

struct StepSpec;

struct Action {
  std::string kind;  // http, worker, bash, uses or steps
  std::optional<HTTPAction> http;
  std::string worker;
  std::shared_ptr<BashAction> bash;
  std::optional<UsesAction> uses;
  std::vector<StepSpec> steps;
};

struct StepSpec {
  std::string id;
  std::string name;
  std::string if_condition;  // success, failure or always
  std::vector<std::string> secrets;
  Env secret_bindings;
  std::vector<std::string> reveal;
  std::vector<std::string> network;
  std::string egress;
  Duration timeout{0};
  bool timeout_explicit = false;
  Action action;  // never of kind steps
};

struct Automation {
  std::string description;
  std::vector<std::string> on;
  std::vector<std::string> paths;
  std::vector<std::string> changes;
  std::vector<std::string> refs;
  std::map<std::string, InputSpec> inputs;
  std::optional<ManualPolicy> manual;
  std::vector<std::string> secrets;
  Env secret_bindings;
  std::vector<std::string> reveal;
  std::vector<std::string> network;
  std::string egress;
  std::vector<std::string> checks;
  bool required = false;
  std::string local_ci;
  std::string concurrency;
  std::string concurrency_group;
  Duration timeout{0};
  bool timeout_explicit = false;
  int64_t retry = 0;
  Action action;

  // off, trusted, or review for anything else.
  std::string EffectiveLocalCI() const;
};

// A deep copy: the bash action and its build are copied, not shared.
Automation CopyAutomation(const Automation& a);

struct Defaults {
  std::vector<std::string> runs_on;
  std::string checkout;
  std::string image;
  std::shared_ptr<checks::Build> build;
  std::vector<std::string> setup;
  std::vector<std::string> services;
  std::vector<BashCacheSpec> cache;
  Env env;
  std::string memory;
  std::string cpus;
  std::optional<bool> container_network;
  Duration timeout{0};
  std::optional<bool> required;
  std::string local_ci;
};

struct File {
  int64_t version = 1;
  std::optional<Defaults> defaults;
  std::map<std::string, checks::Service> services;
  std::map<std::string, Automation> automations;
};

struct AutomationProblem {
  std::string name;
  std::string message;
};

// The HTTP action of an automation, step or template; secrets are the names the
// url, headers and sign may reference.
Result<HTTPAction> ParseHTTP(std::string_view url, const Env& headers,
                             std::string_view sign, bool wait_for_callback,
                             const std::vector<std::string>& secrets);
// A worker module path: relative, inside its folder, .js or .mjs.
Result<std::string> CleanScriptPath(std::string_view path);
// A duration text, or a whole number of days with the suffix d.
Result<Duration> ParseDuration(std::string_view text);
// A public host name or a "*." wildcard of one (trimmed, lower case).
bool ValidNetworkHostPattern(std::string_view host);
// The message for a network host that fails ValidNetworkHostPattern.
std::string NetworkHostMessage(std::string_view host);

}  // namespace vn::automations

#endif  // VN_CONTRACTS_AUTOMATIONS_MODEL_H_
