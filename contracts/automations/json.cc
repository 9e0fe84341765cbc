/*
 * Writes the automation records as JSON through one to_json overload per record, so that encoding
 * a File pulls in its defaults, automations, actions and steps in turn. The overloads begin with a
 * fresh object and add keys in the order they should appear in the output. A direct assignment
 * writes its key whatever the value, while the Opt helpers leave a blank one out. Moving a key
 * from one form to the other therefore changes what readers of the JSON see.
 */
#include "contracts/automations/json.h"

#include "contracts/checks/json.h"

namespace vn::automations {
namespace {

using encoding::Json;

// Sets key unless the value is empty (the omit-when-empty rule).
template <typename T>
void Opt(Json& j, const char* key, const T& v) {
  if (!v.empty()) j[key] = v;
}
// False and a missing key look the same to a reader. Where that difference matters, the field has
// to be an optional written by presence.
void Opt(Json& j, const char* key, bool v) {
  if (v) j[key] = true;
}
void Opt(Json& j, const char* key, int64_t v) {
  if (v != 0) j[key] = v;
}
void Opt(Json& j, const char* key, Duration d) {
  if (d.count() != 0) j[key] = d.count();
}
// Overload resolution prefers this form to the general template for a shared_ptr, so the record
// behind the pointer is written, not the pointer. A null pointer leaves the key out.
template <typename T>
void Opt(Json& j, const char* key, const std::shared_ptr<T>& p) {
  if (p) j[key] = *p;
}
// Presence decides here, not content: a ManualPolicy that is set but blank still gives "manual":
// {}.
template <typename T>
void Opt(Json& j, const char* key, const std::optional<T>& p) {
  if (p) j[key] = *p;
}

// A list that is written even when empty is an array, never null.
Json List(const std::vector<std::string>& v) {
  return v.empty() ? Json::array() : Json(v);
}

}  // namespace

void to_json(Json& j, const BashCacheSpec& c) {
  j = Json::object();
  j["key"] = c.key;
  Opt(j, "restore_keys", c.restore_keys);
  j["paths"] = List(c.paths);
}

void to_json(Json& j, const InputSpec& in) {
  j = Json::object();
  j["type"] = in.type;
  Opt(j, "description", in.description);
  Opt(j, "required", in.required);
  Opt(j, "default", in.default_value);
  // Tells an explicit blank default from no default: with default_value "" the key above is
  // dropped, but has_default still appears as true.
  Opt(j, "has_default", in.has_default);
  Opt(j, "options", in.options);
  Opt(j, "pattern", in.pattern);
}

void to_json(Json& j, const ManualPolicy& m) {
  j = Json::object();
  Opt(j, "roles", m.roles);
  Opt(j, "require_human", m.require_human);
  Opt(j, "confirm", m.confirm);
}

void to_json(Json& j, const BashAction& b) {
  j = Json::object();
  Opt(j, "run", b.run);
  Opt(j, "script", b.script);
  Opt(j, "runtime", b.runtime);
  Opt(j, "size", b.size);
  j["checkout"] = b.checkout;
  Opt(j, "include", b.include);
  j["working_dir"] = b.working_dir;
  Opt(j, "env", b.env);
  Opt(j, "cache", b.cache);
  Opt(j, "runs_on", b.runs_on);
  Opt(j, "image", b.image);
  Opt(j, "build", b.build);
  Opt(j, "setup", b.setup);
  Opt(j, "services", b.services);
  // The values are checks::Service records, so their form comes from the checks JSON header and
  // not from the omit-when-empty rule used here.
  Opt(j, "service_specs", b.service_specs);
  Opt(j, "memory", b.memory);
  Opt(j, "cpus", b.cpus);
  Opt(j, "container_network", b.container_network);
}

void to_json(Json& j, const HTTPAction& h) {
  j = Json::object();
  j["url"] = h.url;
  Opt(j, "headers", h.headers);
  Opt(j, "sign", h.sign);
  Opt(j, "wait_for_callback", h.wait_for_callback);
}

void to_json(Json& j, const UsesAction& u) {
  j = Json::object();
  j["ref"] = u.ref;
  Opt(j, "with", u.with);
}

void to_json(Json& j, const Action& a) {
  j = Json::object();
  // The kind is copied as it stands, not worked out from which member below is set, so whoever
  // builds the record keeps the two in step.
  j["kind"] = a.kind;
  Opt(j, "http", a.http);
  Opt(j, "worker", a.worker);
  Opt(j, "bash", a.bash);
  Opt(j, "uses", a.uses);
  // Goes through the StepSpec overload, which comes back here for the step's own action. The
  // recursion ends there because a step's action holds no steps.
  Opt(j, "steps", a.steps);
}

void to_json(Json& j, const StepSpec& s) {
  j = Json::object();
  j["id"] = s.id;
  Opt(j, "name", s.name);
  Opt(j, "if", s.if_condition);
  Opt(j, "secrets", s.secrets);
  Opt(j, "secret_bindings", s.secret_bindings);
  Opt(j, "reveal", s.reveal);
  Opt(j, "network", s.network);
  Opt(j, "egress", s.egress);
  Opt(j, "timeout", s.timeout);
  Opt(j, "timeout_explicit", s.timeout_explicit);
  j["action"] = s.action;
}

void to_json(Json& j, const Automation& a) {
  j = Json::object();
  Opt(j, "description", a.description);
  j["on"] = List(a.on);
  Opt(j, "paths", a.paths);
  Opt(j, "changes", a.changes);
  Opt(j, "refs", a.refs);
  Opt(j, "inputs", a.inputs);
  Opt(j, "manual", a.manual);
  Opt(j, "secrets", a.secrets);
  Opt(j, "secret_bindings", a.secret_bindings);
  Opt(j, "reveal", a.reveal);
  Opt(j, "network", a.network);
  Opt(j, "egress", a.egress);
  Opt(j, "checks", a.checks);
  Opt(j, "required", a.required);
  Opt(j, "local_ci", a.local_ci);
  j["concurrency"] = a.concurrency;
  Opt(j, "concurrency_group", a.concurrency_group);
  // Bypasses Opt so that a zero timeout is still written as 0. A step's timeout goes through Opt
  // and disappears at zero.
  j["timeout"] = a.timeout.count();
  Opt(j, "timeout_explicit", a.timeout_explicit);
  Opt(j, "retry", a.retry);
  j["action"] = a.action;
}

void to_json(Json& j, const Defaults& d) {
  j = Json::object();
  Opt(j, "runs_on", d.runs_on);
  Opt(j, "checkout", d.checkout);
  Opt(j, "image", d.image);
  Opt(j, "build", d.build);
  Opt(j, "setup", d.setup);
  Opt(j, "services", d.services);
  Opt(j, "cache", d.cache);
  Opt(j, "env", d.env);
  Opt(j, "memory", d.memory);
  Opt(j, "cpus", d.cpus);
  // Optional switches are written whenever they were written in the file,
  // false included.
  if (d.container_network) j["container_network"] = *d.container_network;
  Opt(j, "timeout", d.timeout);
  // Three results are possible: no key when unset, false, or true. An automation's own required is
  // a plain bool and loses its false.
  if (d.required) j["required"] = *d.required;
  Opt(j, "local_ci", d.local_ci);
}

void to_json(Json& j, const File& f) {
  j = Json::object();
  j["Version"] = f.version;
  j["Defaults"] = f.defaults ? Json(*f.defaults) : Json(nullptr);
  // An empty map becomes null here, unlike the [] that List gives, so a reader of the file record
  // must accept null for services and automations.
  j["Services"] = f.services.empty() ? Json(nullptr) : Json(f.services);
  j["Automations"] =
      f.automations.empty() ? Json(nullptr) : Json(f.automations);
}

void to_json(Json& j, const AutomationProblem& p) {
  j = Json::object();
  j["Name"] = p.name;
  j["Message"] = p.message;
}

}  // namespace vn::automations
