// The YAML forms of the automation family, decoded in known-keys mode.
#ifndef VN_CONTRACTS_AUTOMATIONS_RAW_H_
#define VN_CONTRACTS_AUTOMATIONS_RAW_H_

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "contracts/checks/checks.h"
#include "core/yaml/decode.h"

namespace vn::automations {

// runs_on: one target as a text (blank for none) or a list of texts.
struct RawRunsOn {
  std::vector<std::string> targets;
  static constexpr std::string_view kYamlTypeName = "automationspec.rawRunsOn";
  static Status DecodeYaml(yaml::Decoder& d, const yaml::Node& n,
                           RawRunsOn& out);
};

struct RawCacheMap {
  std::string key;
  std::vector<std::string> restore_keys;
  std::vector<std::string> paths;
  static const yaml::Record<RawCacheMap>& YamlRecord();
};

// A cache entry: a container path, or a mapping with key, restore_keys and
// paths.
struct RawCache {
  // Picks which of the other two members holds the entry. It starts as false, so an untouched
  // value reads as the plain path form with an empty path.
  bool is_map = false;
  std::string path;
  RawCacheMap map;
  static constexpr std::string_view kYamlTypeName =
      "automationspec.rawBashCacheSpec";
  static Status DecodeYaml(yaml::Decoder& d, const yaml::Node& n,
                           RawCache& out);
};

// secrets: a list of names, or a mapping of template slot to caller secret.
struct RawSecrets {
  // ParseSecretSpecs looks at bindings first and reads this list only when bindings is empty, so
  // the two are alternatives and are not merged.
  std::vector<std::string> list;
  std::map<std::string, std::string> bindings;
  static constexpr std::string_view kYamlTypeName = "automationspec.rawSecrets";
  static Status DecodeYaml(yaml::Decoder& d, const yaml::Node& n,
                           RawSecrets& out);
};

struct RawInput {
  std::string type;
  std::string description;
  bool required = false;
  // Held as a YAML node and not as text, so the scalar's tag is still there when the value is
  // judged against type. A null pointer is possible, unlike with the text fields.
  yaml::NodePtr default_value;
  std::vector<std::string> options;
  std::string pattern;
  static const yaml::Record<RawInput>& YamlRecord();
};

struct RawManual {
  std::vector<std::string> roles;
  bool require_human = false;
  std::string confirm;
  static const yaml::Record<RawManual>& YamlRecord();
};

struct RawHTTP {
  std::string url;
  std::map<std::string, std::string> headers;
  // A bare secret name, not a template expression. In a step with secret bindings, ParseSteps
  // treats it as a slot and swaps in the bound secret.
  std::string sign;
  bool wait_for_callback = false;
  static const yaml::Record<RawHTTP>& YamlRecord();
};

struct RawBash {
  std::string run, script, runtime, size, checkout;
  std::vector<std::string> include;
  std::string working_dir;
  std::map<std::string, std::string> env;
  std::vector<RawCache> cache;
  RawRunsOn runs_on;
  std::string image;
  std::optional<checks::RawBuild> build;
  std::vector<std::string> setup;
  std::vector<std::string> services;
  std::string memory, cpus;
  // Three states: unset, true and false. RawDefaults has the same field, so unset must stay
  // distinct from a written false.
  std::optional<bool> network;
  static const yaml::Record<RawBash>& YamlRecord();
};

// The form allows several kinds of action at once; ParseSteps is what insists on exactly one of
// http, worker, bash and uses.
struct RawStep {
  std::string id, name, if_condition;
  RawSecrets secrets;
  // Empty means the step takes over the automation's list, so writing an empty list here does not
  // remove the inherited entries.
  std::vector<std::string> reveal, network;
  std::string egress, timeout;
  std::optional<RawHTTP> http;
  std::string worker;
  std::optional<RawBash> bash;
  std::string uses;
  // Values stay as nodes because a template input may be a scalar, list or mapping.
  // ParseUsesAction later flattens them to text.
  std::map<std::string, yaml::NodePtr> with;
  static const yaml::Record<RawStep>& YamlRecord();
};

struct RawAction {
  std::optional<RawHTTP> http;
  std::string worker;
  std::optional<RawBash> bash;
  std::string uses;
  std::map<std::string, yaml::NodePtr> with;
  // Optional, so that a missing key differs from an empty list, which ParseSteps rejects.
  std::optional<std::vector<RawStep>> steps;
  static const yaml::Record<RawAction>& YamlRecord();
};

struct RawAutomation {
  std::string description;
  std::vector<std::string> on, paths, changes, refs;
  std::map<std::string, RawInput> inputs;
  std::optional<RawManual> manual;
  RawSecrets secrets;
  std::vector<std::string> reveal, network;
  std::string egress;
  std::vector<std::string> checks;
  std::optional<bool> required;
  std::string local_ci, concurrency, concurrency_group, timeout;
  std::optional<int64_t> retry;
  std::optional<RawAction> action;
  static const yaml::Record<RawAutomation>& YamlRecord();
};

struct RawDefaults {
  RawRunsOn runs_on;
  std::string checkout, image;
  std::optional<checks::RawBuild> build;
  std::vector<std::string> setup, services;
  std::vector<RawCache> cache;
  std::map<std::string, std::string> env;
  std::string memory, cpus;
  std::optional<bool> network;
  std::string timeout;
  std::optional<bool> required;
  std::string local_ci;
  static const yaml::Record<RawDefaults>& YamlRecord();
};

struct RawFile {
  std::optional<int64_t> version;
  std::optional<RawDefaults> defaults;
  std::map<std::string, checks::RawService> services;
  // Bodies are left as nodes, so decoding the file does not yet depend on the shape of a single
  // automation.
  std::optional<std::map<std::string, yaml::NodePtr>> automations;
  static const yaml::Record<RawFile>& YamlRecord();
};

// Unlike RawAction it has no uses or steps, so a template can neither refer to another template
// nor hold a pipeline.
struct RawTemplateAction {
  std::optional<RawHTTP> http;
  std::string worker;
  std::optional<RawBash> bash;
  static const yaml::Record<RawTemplateAction>& YamlRecord();
};

struct RawTemplate {
  // ParseTemplate reports a missing version and an unsupported one with different messages, which
  // a plain integer could not tell apart.
  std::optional<int64_t> version;
  std::string description;
  std::map<std::string, RawInput> inputs;
  // Plain names here, not RawSecrets: a template declares secrets and has no way to bind slots.
  std::vector<std::string> secrets, reveal, network;
  std::string egress, timeout;
  std::optional<int64_t> retry;
  std::optional<RawTemplateAction> action;
  static const yaml::Record<RawTemplate>& YamlRecord();
};

}  // namespace vn::automations

#endif  // VN_CONTRACTS_AUTOMATIONS_RAW_H_
