/*
 * Connects the YAML text of automations files and templates to raw records, before model rules are
 * applied. Most records have a table that pairs each key with the member that receives it; the
 * tables are built on first call and then shared. Values that may be written in more than one
 * shape, namely runs_on, a cache entry and secrets, have a DecodeYaml function that looks at the
 * node kind instead. A new key needs both a member and an entry in its table.
 */
#include "contracts/automations/raw.h"

namespace vn::automations {

using yaml::F;

Status RawRunsOn::DecodeYaml(yaml::Decoder& d, const yaml::Node& n,
                             RawRunsOn& out) {
  // Null has to be tested before the scalar case, since a null node can be a scalar too and would
  // otherwise become a target. With runs_on left blank, the targets stay as they were.
  if (n.IsNull()) return Ok();
  if (n.kind == yaml::Kind::kScalar) {
    out.targets = {n.value};
    return Ok();
  }
  if (n.kind == yaml::Kind::kSequence) {
    // The items are walked by hand here, so this code must itself enter the deeper level and call
    // Visit for each item. A Visit that fails ends the whole list.
    yaml::Decoder::Deeper deeper(d);
    for (const yaml::Node* item : n.children) {
      VN_CHECK_OK(d.Visit(item));
      // An item such as *os is replaced by the node it refers to, so it reads as if written out.
      // An alias without a target stays an alias and fails the scalar test below.
      const yaml::Node* v =
          item->kind == yaml::Kind::kAlias && item->alias ? item->alias : item;
      if (v->kind != yaml::Kind::kScalar)
        return Fail("runs_on must be a string or list of strings");
      // A null item keeps its place as an empty string: [linux, null] gives two targets, the
      // second blank. Dropping it here would hide it from later checks.
      out.targets.push_back(v->IsNull() ? "" : v->value);
    }
    return Ok();
  }
  return Fail("runs_on must be a string or list of strings");
}

const yaml::Record<RawCacheMap>& RawCacheMap::YamlRecord() {
  static const yaml::Record<RawCacheMap> r{
      "automationspec.rawBashCacheSpec",
      {F("key", &RawCacheMap::key),
       F("restore_keys", &RawCacheMap::restore_keys),
       F("paths", &RawCacheMap::paths)}};
  return r;
}

Status RawCache::DecodeYaml(yaml::Decoder& d, const yaml::Node& n,
                            RawCache& out) {
  if (n.kind == yaml::Kind::kScalar && !n.IsNull()) {
    out.path = n.value;
    return Ok();
  }
  if (n.kind == yaml::Kind::kMapping) {
    // Records which form was written, so that a mapping with blank fields is not mistaken for a
    // bare path. It is set before decoding and stays true if that fails.
    out.is_map = true;
    return yaml::DecodeResolved(d, n, out.map);
  }
  // A null entry ends up here too, because the scalar test excludes it. The mismatch is reported
  // through the decoder and the function returns Ok, unlike runs_on, which returns the failure
  // itself.
  d.TypeError(n, kYamlTypeName);
  return Ok();
}

// A list fills list, a mapping fills bindings, and null leaves both alone, so one call fills at
// most one of them. A single name such as secrets: TOKEN is refused, although runs_on takes a
// single string.
Status RawSecrets::DecodeYaml(yaml::Decoder& d, const yaml::Node& n,
                              RawSecrets& out) {
  if (n.IsNull()) return Ok();
  if (n.kind == yaml::Kind::kSequence)
    return yaml::DecodeResolved(d, n, out.list);
  if (n.kind == yaml::Kind::kMapping)
    return yaml::DecodeResolved(d, n, out.bindings);
  return Fail(
      "secrets must be a list of secret names or a map of template_slot: "
      "caller_secret");
}

// The default key lands in default_value, since default is a reserved word in C++.
const yaml::Record<RawInput>& RawInput::YamlRecord() {
  static const yaml::Record<RawInput> r{
      "automationspec.rawInput",
      {F("type", &RawInput::type), F("description", &RawInput::description),
       F("required", &RawInput::required),
       F("default", &RawInput::default_value), F("options", &RawInput::options),
       F("pattern", &RawInput::pattern)}};
  return r;
}

const yaml::Record<RawManual>& RawManual::YamlRecord() {
  static const yaml::Record<RawManual> r{
      "automationspec.rawManual",
      {F("roles", &RawManual::roles),
       F("require_human", &RawManual::require_human),
       F("confirm", &RawManual::confirm)}};
  return r;
}

// The table only moves values into place. Rules such as https only and declared secrets are
// applied by ParseHTTP.
const yaml::Record<RawHTTP>& RawHTTP::YamlRecord() {
  static const yaml::Record<RawHTTP> r{
      "automationspec.rawHTTP",
      {F("url", &RawHTTP::url), F("headers", &RawHTTP::headers),
       F("sign", &RawHTTP::sign),
       F("wait_for_callback", &RawHTTP::wait_for_callback)}};
  return r;
}

const yaml::Record<RawBash>& RawBash::YamlRecord() {
  static const yaml::Record<RawBash> r{
      "automationspec.rawBashAction",
      {F("run", &RawBash::run), F("script", &RawBash::script),
       F("runtime", &RawBash::runtime), F("size", &RawBash::size),
       F("checkout", &RawBash::checkout), F("include", &RawBash::include),
       F("working_dir", &RawBash::working_dir), F("env", &RawBash::env),
       F("cache", &RawBash::cache), F("runs_on", &RawBash::runs_on),
       F("image", &RawBash::image), F("build", &RawBash::build),
       F("setup", &RawBash::setup), F("services", &RawBash::services),
       F("memory", &RawBash::memory), F("cpus", &RawBash::cpus),
       F("network", &RawBash::network)}};
  return r;
}

// The action keys http, worker, bash, uses and with sit directly on the step, whereas the model
// and its JSON put them under action. There is no steps entry, which keeps pipelines from nesting.
const yaml::Record<RawStep>& RawStep::YamlRecord() {
  static const yaml::Record<RawStep> r{
      "automationspec.rawStep",
      {F("id", &RawStep::id), F("name", &RawStep::name),
       F("if", &RawStep::if_condition), F("secrets", &RawStep::secrets),
       F("reveal", &RawStep::reveal), F("network", &RawStep::network),
       F("egress", &RawStep::egress), F("timeout", &RawStep::timeout),
       F("http", &RawStep::http), F("worker", &RawStep::worker),
       F("bash", &RawStep::bash), F("uses", &RawStep::uses),
       F("with", &RawStep::with)}};
  return r;
}

// Nothing in the table stops two kinds of action from appearing together, so that choice has to be
// checked on the filled record. Here with stands beside uses, while the model keeps both in
// UsesAction.
const yaml::Record<RawAction>& RawAction::YamlRecord() {
  static const yaml::Record<RawAction> r{
      "automationspec.rawAction",
      {F("http", &RawAction::http), F("worker", &RawAction::worker),
       F("bash", &RawAction::bash), F("uses", &RawAction::uses),
       F("with", &RawAction::with), F("steps", &RawAction::steps)}};
  return r;
}

// The keys secret_bindings and timeout_explicit, which the JSON form writes, have no entry here
// because a file does not set them by those names. The sample's timeout_explicit, for one, follows
// from a timeout in the defaults.
const yaml::Record<RawAutomation>& RawAutomation::YamlRecord() {
  static const yaml::Record<RawAutomation> r{
      "automationspec.rawAutomation",
      {F("description", &RawAutomation::description),
       F("on", &RawAutomation::on), F("paths", &RawAutomation::paths),
       F("changes", &RawAutomation::changes), F("refs", &RawAutomation::refs),
       F("inputs", &RawAutomation::inputs), F("manual", &RawAutomation::manual),
       F("secrets", &RawAutomation::secrets),
       F("reveal", &RawAutomation::reveal),
       F("network", &RawAutomation::network),
       F("egress", &RawAutomation::egress), F("checks", &RawAutomation::checks),
       F("required", &RawAutomation::required),
       F("local_ci", &RawAutomation::local_ci),
       F("concurrency", &RawAutomation::concurrency),
       F("concurrency_group", &RawAutomation::concurrency_group),
       F("timeout", &RawAutomation::timeout), F("retry", &RawAutomation::retry),
       F("action", &RawAutomation::action)}};
  return r;
}

// Under defaults, network is the container switch that the model calls container_network, as the
// sample's network: false shows. In the model, an automation's network is a list of strings
// instead.
const yaml::Record<RawDefaults>& RawDefaults::YamlRecord() {
  static const yaml::Record<RawDefaults> r{
      "automationspec.rawDefaults",
      {F("runs_on", &RawDefaults::runs_on),
       F("checkout", &RawDefaults::checkout), F("image", &RawDefaults::image),
       F("build", &RawDefaults::build), F("setup", &RawDefaults::setup),
       F("services", &RawDefaults::services), F("cache", &RawDefaults::cache),
       F("env", &RawDefaults::env), F("memory", &RawDefaults::memory),
       F("cpus", &RawDefaults::cpus), F("network", &RawDefaults::network),
       F("timeout", &RawDefaults::timeout),
       F("required", &RawDefaults::required),
       F("local_ci", &RawDefaults::local_ci)}};
  return r;
}

// At this level services maps a name to its specification, as in db with its image. The services
// of a bash action only list such names.
const yaml::Record<RawFile>& RawFile::YamlRecord() {
  static const yaml::Record<RawFile> r{
      "automationspec.rawFile",
      {F("version", &RawFile::version), F("defaults", &RawFile::defaults),
       F("services", &RawFile::services),
       F("automations", &RawFile::automations)}};
  return r;
}

// Leaves out uses, with and steps, so a template's action cannot call another template or hold a
// pipeline.
const yaml::Record<RawTemplateAction>& RawTemplateAction::YamlRecord() {
  static const yaml::Record<RawTemplateAction> r{
      "automationspec.rawTemplateAction",
      {F("http", &RawTemplateAction::http),
       F("worker", &RawTemplateAction::worker),
       F("bash", &RawTemplateAction::bash)}};
  return r;
}

// Triggers, path filters, checks and concurrency have no entry, so they stay with the automation.
// The keys that both tables share are spelled the same and should stay so.
const yaml::Record<RawTemplate>& RawTemplate::YamlRecord() {
  static const yaml::Record<RawTemplate> r{
      "automationspec.rawTemplate",
      {F("version", &RawTemplate::version),
       F("description", &RawTemplate::description),
       F("inputs", &RawTemplate::inputs), F("secrets", &RawTemplate::secrets),
       F("reveal", &RawTemplate::reveal), F("network", &RawTemplate::network),
       F("egress", &RawTemplate::egress), F("timeout", &RawTemplate::timeout),
       F("retry", &RawTemplate::retry), F("action", &RawTemplate::action)}};
  return r;
}

}  // namespace vn::automations
