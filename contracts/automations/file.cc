// The automations file and one automation.
#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>

#include "contracts/automations/automations.h"
#include "core/glob/glob.h"
#include "core/strings/strings.h"

namespace vn::automations {
namespace {

using encoding::Quote;

// A name of letters, digits, _ and -, at least one: checked by hand, since
// compiling the expression was a third of reading a small automation file.
bool IsName(std::string_view name) {
  if (name.empty()) return false;
  for (const char c : name) {
    // The ranges are spelled out so the result does not depend on the locale, and every byte of a
    // non-ASCII letter is refused.
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                    (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}
// One leading letter or digit plus up to 63 more characters makes the limit of 64. "-deploy" fails
// because of its first character.
const RE2& GroupRE() {
  static const RE2 re("^[a-zA-Z0-9][a-zA-Z0-9._-]{0,63}$");
  return re;
}

struct EventInfo {
  std::string_view name;
  bool changeset;       // counts as a changeset event for required
  bool cancel_default;  // makes the default concurrency cancel-superseded
};
// This table decides which event names are accepted, so an event missing here is rejected by
// ReadTriggers. The two flags are independent: changeset.approved can carry a required check, yet
// does not make newer runs cancel older ones by default.
constexpr EventInfo kEvents[] = {
    {"push", false, false},
    {"tag.created", false, false},
    {"changeset.created", true, true},
    {"changeset.updated", true, true},
    {"changeset.approved", true, false},
    {"changeset.submitted", false, false},
    {"changeset.abandoned", false, false},
    {"changeset.mirrored", true, true},
    {"check_run.completed", true, false},
    {"manual", false, false},
};

// The match is exact, including case. The pointer refers to the constant table and stays valid;
// null means an unknown event.
const EventInfo* Event(std::string_view name) {
  for (const EventInfo& e : kEvents) {
    if (e.name == name) return &e;
  }
  return nullptr;
}

bool Has(const std::vector<std::string>& v, std::string_view s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}
void AddOnce(std::vector<std::string>& v, const std::string& x) {
  if (!Has(v, x)) v.push_back(x);
}

// Taking the flag as a member pointer lets one loop answer both questions. For push and
// changeset.approved, the changeset flag gives true and cancel_default gives false.
bool AnyEvent(const std::vector<std::string>& on, bool EventInfo::*flag) {
  for (const std::string& e : on) {
    const EventInfo* info = Event(e);
    if (info != nullptr && info->*flag) return true;
  }
  return false;
}

// Missing defaults and an unwritten required field both count as false.
bool DefaultsRequire(const Defaults* defaults) {
  return defaults != nullptr && defaults->required.value_or(false);
}

// What starts the automation: its events, and the paths, kinds of change and
// refs that narrow them.
Status ReadTriggers(const RawAutomation& raw, Automation& a) {
  a.description = strings::Trim(raw.description);
  // The length is measured in bytes after trimming, so exactly 500 passes and non-ASCII text
  // reaches the limit with fewer characters.
  if (a.description.size() > 500)
    return Fail(fmt::format("description is longer than {} bytes", 500));
  if (raw.on.empty()) return Fail("on is required");
  for (const std::string& e : raw.on) {
    std::string ev = strings::Trim(e);
    // This name gets its own message before the table lookup, which would otherwise report it as
    // unknown.
    if (ev == "schedule") return Fail("schedule is not supported yet");
    if (Event(ev) == nullptr)
      return Fail(fmt::format("unknown event {}", Quote(ev)));
    AddOnce(a.on, ev);
  }
  for (const std::string& p : raw.paths) {
    std::string entry = strings::Trim(p);
    std::string_view pattern = entry;
    if (pattern.starts_with("!")) pattern.remove_prefix(1);
    std::string_view glob = pattern;
    if (glob.starts_with("/")) glob.remove_prefix(1);
    // A lone "!" leaves an empty pattern and is refused.
    if (pattern.empty() || !glob::ValidPattern(glob))
      return Fail(fmt::format("invalid paths glob {}", Quote(entry)));
    // The test looks for two dots anywhere, so "a..b" is refused as well as "../a".
    if (pattern.find("..") != std::string_view::npos)
      return Fail(
          fmt::format("paths glob {} must not contain ..", Quote(entry)));
    // Order and repeats are kept here, unlike the events, changes and refs, which are stored once
    // each.
    a.paths.push_back(entry);
  }
  for (const std::string& c : raw.changes) {
    // Kinds of change are compared without trimming or lowering, so "Added" is refused.
    if (c != "added" && c != "modified" && c != "deleted" && c != "moved") {
      return Fail(fmt::format(
          "unknown change {} (use added, modified, deleted or moved)",
          Quote(c)));
    }
    AddOnce(a.changes, c);
  }
  for (const std::string& r : raw.refs) {
    std::string ref = strings::Trim(r);
    if (ref.empty()) return Fail("empty ref");
    AddOnce(a.refs, ref);
  }
  return Ok();
}

// The secrets, the inputs and policy of manual runs, the secrets revealed,
// the network hosts and the egress.
Status ReadSecretsInputsAndNetwork(const RawAutomation& raw, Automation& a) {
  VN_TRY(secrets, ParseSecretSpecs(raw.secrets.list, raw.secrets.bindings));
  a.secrets = secrets.names;
  a.secret_bindings = secrets.bindings;
  VN_TRY(inputs, ParseInputs(raw.inputs));
  a.inputs = std::move(inputs);
  // This and the manual policy below read a.on, so ReadTriggers has to run first.
  if (!a.inputs.empty() && !Has(a.on, "manual"))
    return Fail("inputs require manual in on");
  VN_TRY(manual, ParseManualPolicy(raw.manual, a.on));
  a.manual = std::move(manual);
  for (const std::string& r : raw.reveal) {
    auto slot = a.secret_bindings.find(r);
    // A slot bound to an empty value does not count as bound. RUN_TOKEN may be revealed without
    // being listed, while any other name must be a listed secret or a bound slot.
    bool bound = slot != a.secret_bindings.end() && !slot->second.empty();
    if (r != "RUN_TOKEN" && !Has(a.secrets, r) && !bound)
      return Fail(fmt::format("reveal {}: list it in secrets first", r));
    AddOnce(a.reveal, r);
  }
  for (const std::string& h : raw.network) {
    std::string host = strings::TrimLower(h);
    if (!ValidNetworkHostPattern(host)) return Fail(NetworkHostMessage(host));
    AddOnce(a.network, host);
  }
  // The value is stored unchecked because what is allowed depends on the kind of action, which
  // ReadAction settles later.
  a.egress = strings::Trim(raw.egress);
  return Ok();
}

// How runs of one automation share the time: the concurrency mode (from the
// events when unwritten) and the group that runs one at a time.
Status ReadConcurrency(const RawAutomation& raw, Automation& a) {
  // Tracks whether the author chose a mode, since a group treats a written mode differently from a
  // default one. Text of spaces alone counts as unwritten and resets the flag below.
  bool concurrency_written = !raw.concurrency.empty();
  const std::string& c = raw.concurrency;
  if (c == "serial" || c == "parallel" || c == "collapse-queued" ||
      c == "cancel-superseded") {
    a.concurrency = c;
  } else if (strings::Trim(c).empty()) {
    concurrency_written = false;
    // One matching event is enough: push with changeset.updated gives cancel-superseded, push
    // alone gives parallel.
    a.concurrency = AnyEvent(a.on, &EventInfo::cancel_default)
                        ? "cancel-superseded"
                        : "parallel";
  } else {
    return Fail(
        fmt::format("concurrency {} (use cancel-superseded, serial, "
                    "collapse-queued or parallel)",
                    Quote(c)));
  }
  a.concurrency_group = strings::Trim(raw.concurrency_group);
  if (a.concurrency_group.empty()) return Ok();
  if (!RE2::FullMatch(a.concurrency_group, GroupRE())) {
    return Fail(fmt::format(
        "concurrency_group {}: use letters, digits, ., _ and -, at most 64",
        Quote(a.concurrency_group)));
  }
  // A group replaces the default taken from the events. An automation on changeset.created with
  // group "deploy" first gets cancel-superseded and then becomes serial here. A written mode is
  // never changed, only accepted or refused.
  if (!concurrency_written) {
    a.concurrency = "serial";
  } else if (a.concurrency != "serial" && a.concurrency != "collapse-queued") {
    return Fail(
        "concurrency_group runs one at a time: drop concurrency or set it "
        "to serial or collapse-queued");
  }
  return Ok();
}

// The one action the automation runs: http, worker, bash, uses or steps.
Status ReadAction(const Defaults* defaults,
                  const std::map<std::string, checks::Service>* services,
                  const RawAutomation& raw, Automation& a) {
  if (!raw.action) return Fail("action is required");
  const RawAction& act = *raw.action;
  // Checked before the kinds are counted, so "with" beside a bash action reports the missing uses.
  if (!act.with.empty() && strings::Trim(act.uses).empty())
    return Fail("action.with requires action.uses");
  // Counting first makes the order of the branches below irrelevant, since at most one can apply.
  // A count of zero falls through to the last branch, which reports the missing kind.
  int kinds = (act.http ? 1 : 0) + (!act.worker.empty() ? 1 : 0) +
              (act.bash ? 1 : 0) + (!strings::Trim(act.uses).empty() ? 1 : 0) +
              (act.steps ? 1 : 0);
  if (kinds > 1)
    return Fail("action takes one of http, worker, bash, uses or steps");
  if (act.http) {
    VN_TRY(h, ParseHTTP(act.http->url, act.http->headers, act.http->sign,
                        act.http->wait_for_callback, a.secrets));
    // The test on retry asks whether it was written, so even a retry of 0 is refused for http.
    if (!a.network.empty() || !a.reveal.empty() || !a.egress.empty() ||
        raw.retry) {
      return Fail(
          "network, reveal, egress and retry do not apply to http actions");
    }
    a.action.kind = "http";
    a.action.http = std::move(h);
  } else if (!act.worker.empty()) {
    if (!a.egress.empty()) return Fail("egress applies to bash actions only");
    VN_TRY(w, CleanScriptPath(act.worker));
    a.action.kind = "worker";
    a.action.worker = w;
  } else if (act.bash) {
    // This is a provisional value, set because the bash parser receives the whole automation.
    // ReadRequired works it out again once the action is known.
    a.required = raw.required ? *raw.required
                              : DefaultsRequire(defaults) &&
                                    AnyEvent(a.on, &EventInfo::changeset);
    VN_TRY(b, ParseBashActionWithDefaults(defaults, services, *act.bash, a));
    a.action.kind = "bash";
    a.action.bash = std::make_shared<BashAction>(std::move(b.first));
    // The parser returns the action together with its egress, and that egress replaces the text
    // stored earlier.
    a.egress = b.second;
  } else if (!strings::Trim(act.uses).empty()) {
    VN_TRY(u, ParseUsesAction(act.uses, act.with));
    // An empty egress is accepted and stays empty.
    if (!a.egress.empty() && a.egress != "offline" && a.egress != "http-gate" &&
        a.egress != "direct") {
      return Fail(fmt::format("egress {} (use offline, http-gate or direct)",
                              Quote(a.egress)));
    }
    a.action.kind = "uses";
    a.action.uses = std::move(u);
  } else if (act.steps) {
    VN_TRY(steps, ParseSteps(*act.steps, a));
    a.action.kind = "steps";
    a.action.steps = std::move(steps);
  } else {
    return Fail("action needs http, worker, bash, uses or steps");
  }
  // The group was read before the action's kind was known, so this conflict can only be found
  // here. An http action without a callback is the one kind that cannot have a group.
  if (!a.concurrency_group.empty() && a.action.kind == "http" &&
      !a.action.http->wait_for_callback) {
    return Fail(
        "concurrency_group applies to worker, bash, uses, steps, and "
        "wait_for_callback http actions");
  }
  return Ok();
}

// Whether the automation's check must pass before a changeset lands: a
// required bash action without checks names its check after itself.
Status ReadRequired(std::string_view name, const Defaults* defaults,
                    const RawAutomation& raw, Automation& a) {
  const std::string& kind = a.action.kind;
  const bool changeset_event = AnyEvent(a.on, &EventInfo::changeset);
  // A written value wins, even false over a default of true. The folder default applies only where
  // it can be met, so the two failures below can come only from an explicit required: true.
  bool required = raw.required ? *raw.required
                               : DefaultsRequire(defaults) && changeset_event &&
                                     (kind == "bash" || !a.checks.empty());
  // Clears the provisional value from ReadAction; it becomes true again only after both conditions
  // have passed.
  a.required = false;
  if (!required) return Ok();
  if (a.checks.empty()) {
    if (kind != "bash")
      return Fail(
          "required: true requires checks to list at least one check name");
    // A required bash automation "lint" with no checks ends up with the single check "lint".
    a.checks.push_back(std::string(name));
  }
  if (!changeset_event)
    return Fail("required: true requires a changeset event in on");
  a.required = true;
  return Ok();
}

// A bash action's time limit: 5 minutes unless written or defaulted, at most
// 15 minutes hosted and an hour on runners or in a container of its own.
Status ReadBashTimeout(const std::string& timeout, const Defaults* defaults,
                       Automation& a) {
  // Dereferences the bash action, so this may be called only after ReadAction has set the kind to
  // bash.
  const BashAction& b = *a.action.bash;
  // Hosted means neither a runner target nor a container, so the action must be fully parsed
  // before its limit is known.
  bool hosted = !b.HasRunsOn() && !b.HasContainer();
  Duration max = hosted ? Duration(std::chrono::minutes(15))
                        : Duration(std::chrono::hours(1));
  a.timeout = std::chrono::minutes(5);
  if (!timeout.empty()) {
    auto d = ParseDuration(timeout);
    if (!d) return Fail("timeout: " + d.error().Text());
    if (*d < std::chrono::seconds(1) || *d > max) {
      return Fail("bash timeout must be between 1s and " +
                  encoding::FormatDuration(max));
    }
    a.timeout = *d;
    // The flag separates a chosen time from the built-in one, even when both are 5 minutes.
    a.timeout_explicit = true;
  } else if (defaults != nullptr && defaults->timeout.count() > 0) {
    // A folder default is shared by many automations, so one that is too long for a hosted action
    // is passed over: 30m leaves the hosted action at 5 minutes with timeout_explicit not set
    // here. On a runner or in a container, 30m is used and 2h fails.
    if (defaults->timeout <= max) {
      a.timeout = defaults->timeout;
      a.timeout_explicit = true;
    } else if (!hosted) {
      return Fail(
          fmt::format("defaults.timeout ({}) exceeds bash max timeout ({})",
                      encoding::FormatDuration(defaults->timeout),
                      encoding::FormatDuration(max)));
    }
  }
  return Ok();
}

// Any other action's time limit: an hour unless written or defaulted, at
// most a week.
Status ReadOtherTimeout(const std::string& timeout, const Defaults* defaults,
                        Automation& a) {
  a.timeout = std::chrono::hours(1);
  if (!timeout.empty()) {
    auto d = ParseDuration(timeout);
    if (!d) return Fail("timeout: " + d.error().Text());
    if (*d < std::chrono::seconds(1) || *d > std::chrono::hours(24 * 7))
      return Fail("timeout must be between 1s and 7d");
    a.timeout = *d;
    a.timeout_explicit = true;
  } else if (defaults != nullptr && defaults->timeout.count() > 0) {
    // No range check is needed for a value from ParseDefaultsSpec, which has already held it
    // between 1s and 7d.
    a.timeout = defaults->timeout;
    a.timeout_explicit = true;
  }
  return Ok();
}

}  // namespace

// The order of the steps matters: triggers come first because inputs, manual policy and
// concurrency read the events; secrets come before the action, which checks against them; required
// and the timeout come last because they depend on the action's kind. The first failure ends the
// parse. Both defaults and services are pointers, and the code here handles null defaults.
Result<Automation> ParseAutomation(
    std::string_view name, const Defaults* defaults,
    const std::map<std::string, checks::Service>* services,
    const RawAutomation& raw) {
  Automation a;
  VN_CHECK_OK(ReadTriggers(raw, a));
  VN_CHECK_OK(ReadSecretsInputsAndNetwork(raw, a));
  // Checks are collected before ReadRequired, which adds the automation's own name only when this
  // list is empty.
  for (const std::string& c : raw.checks) {
    if (!IsName(c))
      return Fail(fmt::format("check {}: names use letters, digits, _ and -",
                              Quote(c)));
    AddOnce(a.checks, c);
  }
  VN_TRY(policy, ParseLocalCIPolicy(raw.local_ci));
  // A written "off" is not empty, so it overrides the folder's policy.
  a.local_ci =
      policy.empty() && defaults != nullptr ? defaults->local_ci : policy;
  VN_CHECK_OK(ReadConcurrency(raw, a));
  VN_CHECK_OK(ReadAction(defaults, services, raw, a));
  VN_CHECK_OK(ReadRequired(name, defaults, raw, a));
  std::string timeout = strings::Trim(raw.timeout);
  if (a.action.kind == "bash") {
    VN_CHECK_OK(ReadBashTimeout(timeout, defaults, a));
  } else {
    VN_CHECK_OK(ReadOtherTimeout(timeout, defaults, a));
  }
  if (raw.retry) {
    // The range includes 0 and 5; an unwritten retry leaves the field at its initial value.
    if (*raw.retry > 5 || *raw.retry < 0)
      return Fail(fmt::format("retry must be between 0 and {}", 5));
    a.retry = *raw.retry;
  }
  return a;
}

// Faults in the file as a whole, such as the version, services or defaults, fail the call. A fault
// in one automation is added to problems and that automation is skipped, so the others still load
// and callers must look at both parts of the result.
Result<PartialFile> ParsePartial(std::string_view bytes) {
  auto fail = [](std::string m) { return Fail(MakeParseError(std::move(m))); };
  RawFile raw;
  if (auto st = yaml::Unmarshal(bytes, raw); !st)
    return fail("parse automations yaml: " + st.error().Text());
  if (!raw.version) return fail("version is required");
  if (*raw.version != 1)
    return fail(fmt::format("unsupported version {}", *raw.version));
  if (!raw.automations) return fail("automations is required");
  PartialFile out;
  auto services = checks::ParseServices(raw.services);
  if (!services) return fail(services.error().Text());
  out.file.services = std::move(*services);
  // Services are parsed first because the defaults may refer only to declared ones.
  auto defaults = ParseDefaultsSpec(raw.defaults, out.file.services);
  if (!defaults) return fail(defaults.error().Text());
  out.file.defaults = std::move(*defaults);
  // The pointer is taken after the defaults have moved into out, so it refers to their final
  // place. It is null when the file has no defaults block.
  const Defaults* d = out.file.defaults ? &*out.file.defaults : nullptr;
  for (const auto& [name, body] : *raw.automations) {  // std::map: byte order
    if (!IsName(name)) {
      out.problems.push_back(
          {name,
           fmt::format("automation {}: names use letters, digits, _ and -",
                       Quote(name))});
      continue;
    }
    RawAutomation ra;
    // Each body is decoded on its own here, so a malformed one costs only its own automation.
    if (auto st = yaml::DecodeNodeStrict(body, ra); !st) {
      out.problems.push_back(
          {name, fmt::format("automation {}: {}", name, st.error().Text())});
      continue;
    }
    // Every automation gets the same defaults and services, and none sees another, so the outcome
    // for one does not depend on its neighbours.
    auto a = ParseAutomation(name, d, &out.file.services, ra);
    if (!a) {
      out.problems.push_back(
          {name, fmt::format("automation {}: {}", name, a.error().Text())});
      continue;
    }
    out.file.automations[name] = std::move(*a);
  }
  return out;
}

}  // namespace vn::automations
