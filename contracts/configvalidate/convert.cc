/*
 * Copies parsed configuration structs, field by field, into the protobuf messages that a
 * validation result can carry. The exported functions each fill a fresh message and return it by
 * value, while the local helpers append to a part of a message that their caller owns. Nothing is
 * validated and no error is reported here, so the values arrive as the parsers left them. Optional
 * parts of a struct become submessages only when they are set, which lets a reader tell an absent
 * section from an empty one.
 */
#include "contracts/configvalidate/convert.h"

#include <chrono>

namespace vn::configvalidate {
namespace {

// Takes a duration of whatever unit and truncates toward zero: 1500900 microseconds give 1500, and
// anything under a millisecond gives 0.
template <typename D>
int64_t Ms(D d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

// Appends without clearing the target, so a second call on the same field would add to the list.
// Order and duplicates are kept.
template <typename Repeated>
void CopyList(const std::vector<std::string>& from, Repeated* to) {
  for (const auto& s : from) to->Add(std::string(s));
}

// Writes over a key that the target already has and leaves its other keys alone. A protobuf map
// has no defined iteration order, so the sorted order of the std::map is not carried over.
template <typename Map>
void CopyMap(const std::map<std::string, std::string>& from, Map* to) {
  for (const auto& [k, v] : from) (*to)[k] = v;
}

// Shared by bash actions and the file-wide defaults, so a field added here reaches both.
void BuildToProto(const checks::Build& b, cfgpb::BuildSpec* out) {
  out->set_context(b.context);
  out->set_dockerfile(b.dockerfile);
  CopyList(b.inputs, out->mutable_inputs());
  out->set_timeout_ms(Ms(b.timeout));
}

// Add() returns a pointer to an element that the repeated field owns; it is filled in place and
// must not be freed.
void CachesToProto(
    const std::vector<automations::BashCacheSpec>& caches,
    ::google::protobuf::RepeatedPtrField<cfgpb::BashCacheSpec>* out) {
  for (const auto& c : caches) {
    cfgpb::BashCacheSpec* m = out->Add();
    m->set_key(c.key);
    CopyList(c.restore_keys, m->mutable_restore_keys());
    CopyList(c.paths, m->mutable_paths());
  }
}

// Writes a list of pairs instead of a protobuf map, which keeps the order the same from run to
// run: {B: SB, A: SA} comes out as A, then B. Used for whole automations and for single steps.
void SecretBindingsToProto(
    const automations::Env& bindings,
    ::google::protobuf::RepeatedPtrField<cfgpb::SecretBinding>* out) {
  for (const auto& [slot, secret] :
       bindings) {  // std::map: slots in byte order
    cfgpb::SecretBinding* b = out->Add();
    b->set_slot(slot);
    b->set_secret(secret);
  }
}

void BashActionToProto(const automations::BashAction& b,
                       cfgpb::BashAction* out) {
  out->set_run(b.run);
  out->set_script(b.script);
  out->set_runtime(b.runtime);
  out->set_size(b.size);
  out->set_checkout(b.checkout);
  CopyList(b.include, out->mutable_include());
  out->set_working_dir(b.working_dir);
  CopyMap(b.env, out->mutable_env());
  CachesToProto(b.cache, out->mutable_cache());
  CopyList(b.runs_on, out->mutable_runs_on());
  out->set_image(b.image);
  // mutable_build() creates the submessage merely by being called, so it must stay behind this
  // test or an action without a build would seem to have one.
  if (b.build) BuildToProto(*b.build, out->mutable_build());
  CopyList(b.setup, out->mutable_setup());
  CopyList(b.services, out->mutable_services());
  out->set_memory(b.memory);
  out->set_cpus(b.cpus);
  out->set_container_network(b.container_network);
}

// kind is copied, not used to choose a branch: http, bash, uses and steps are each looked at on
// their own. Steps hold actions themselves, so the function calls itself and the recursion ends at
// actions without steps.
void ActionToProto(const automations::Action& a, cfgpb::Action* out) {
  out->set_kind(a.kind);
  out->set_worker(a.worker);
  if (a.http) {
    cfgpb::HttpAction* h = out->mutable_http();
    h->set_url(a.http->url);
    CopyMap(a.http->headers, h->mutable_headers());
    h->set_sign(a.http->sign);
    h->set_wait_for_callback(a.http->wait_for_callback);
  }
  if (a.bash) BashActionToProto(*a.bash, out->mutable_bash());
  if (a.uses) {
    // Repeated mutable_uses() calls return the same submessage, so ref and with land together.
    out->mutable_uses()->set_ref(a.uses->ref);
    CopyMap(a.uses->with, out->mutable_uses()->mutable_with());
  }
  for (const auto& s : a.steps) {
    cfgpb::Step* m = out->add_steps();
    m->set_id(s.id);
    m->set_name(s.name);
    m->set_if_condition(s.if_condition);
    CopyList(s.secrets, m->mutable_secrets());
    SecretBindingsToProto(s.secret_bindings, m->mutable_secret_bindings());
    CopyList(s.reveal, m->mutable_reveal());
    CopyList(s.network, m->mutable_network());
    m->set_egress(s.egress);
    m->set_timeout_ms(Ms(s.timeout));
    // The flag is copied as given and cannot be worked out from the millisecond value.
    m->set_timeout_explicit(s.timeout_explicit);
    ActionToProto(s.action, m->mutable_action());
  }
}

}  // namespace

// The automation's name is not part of the message; AutomationsToProto stores it as the map key.
cfgpb::Automation AutomationToProto(const automations::Automation& a) {
  cfgpb::Automation m;
  m.set_description(a.description);
  CopyList(a.on, m.mutable_on());
  CopyList(a.paths, m.mutable_paths());
  CopyList(a.changes, m.mutable_changes());
  CopyList(a.refs, m.mutable_refs());
  for (const auto& [name, in] : a.inputs) {
    // operator[] creates the entry and the reference fills it in place.
    cfgpb::InputSpec& s = (*m.mutable_inputs())[name];
    s.set_type(in.type);
    s.set_description(in.description);
    s.set_required(in.required);
    s.set_default_value(in.default_value);
    // default_value is written whether or not there is a default, so a reader needs this flag to
    // tell an empty default from none.
    s.set_has_default(in.has_default);
    CopyList(in.options, s.mutable_options());
    s.set_pattern(in.pattern);
  }
  // A manual section with no roles still yields a present submessage, because the setters below
  // run regardless.
  if (a.manual) {
    CopyList(a.manual->roles, m.mutable_manual()->mutable_roles());
    m.mutable_manual()->set_require_human(a.manual->require_human);
    m.mutable_manual()->set_confirm(a.manual->confirm);
  }
  CopyList(a.secrets, m.mutable_secrets());
  SecretBindingsToProto(a.secret_bindings, m.mutable_secret_bindings());
  CopyList(a.reveal, m.mutable_reveal());
  CopyList(a.network, m.mutable_network());
  m.set_egress(a.egress);
  CopyList(a.checks, m.mutable_checks());
  m.set_required(a.required);
  m.set_concurrency(a.concurrency);
  m.set_concurrency_group(a.concurrency_group);
  m.set_timeout_ms(Ms(a.timeout));
  m.set_timeout_explicit(a.timeout_explicit);
  m.set_retry(static_cast<int32_t>(a.retry));
  ActionToProto(a.action, m.mutable_action());
  return m;
}

// Unlike the converters further down, which write version 1 as a constant, this one passes on the
// version held in the struct.
cfgpb::AutomationsFile AutomationsToProto(const automations::File& f) {
  cfgpb::AutomationsFile m;
  m.set_version(static_cast<int32_t>(f.version));
  if (f.defaults) {
    const automations::Defaults& d = *f.defaults;
    cfgpb::AutomationDefaults* out = m.mutable_defaults();
    CopyList(d.runs_on, out->mutable_runs_on());
    out->set_checkout(d.checkout);
    out->set_image(d.image);
    if (d.build) BuildToProto(*d.build, out->mutable_build());
    CopyList(d.setup, out->mutable_setup());
    CopyList(d.services, out->mutable_services());
    CachesToProto(d.cache, out->mutable_cache());
    CopyMap(d.env, out->mutable_env());
    out->set_memory(d.memory);
    out->set_cpus(d.cpus);
    // Unset and explicitly false both become false here, and the same holds for required below;
    // the message does not keep that difference.
    out->set_container_network(d.container_network.value_or(false));
    out->set_timeout_ms(Ms(d.timeout));
    out->set_required(d.required.value_or(false));
  }
  // Each automation is built whole and then assigned under its name.
  for (const auto& [name, a] : f.automations)
    (*m.mutable_automations())[name] = AutomationToProto(a);
  for (const auto& [name, s] : f.services) {
    cfgpb::ServiceSpec& out = (*m.mutable_services())[name];
    out.set_image(s.image);
    CopyMap(s.env, out.mutable_env());
    out.set_ready(s.ready);
    out.set_ready_timeout_ms(Ms(s.ready_timeout));
    out.set_memory(s.memory);
  }
  return m;
}

// The struct's rules go into the message field called owners, in the same order.
cfgpb::OwnersFile OwnersToProto(const owners::File& f) {
  cfgpb::OwnersFile m;
  m.set_version(1);
  m.set_dir(f.dir);
  m.set_require_human_review_for_agents(f.require_human_review_for_agents);
  m.set_protect_agent_harness(f.protect_agent_harness);
  for (const auto& r : f.rules) {
    cfgpb::OwnerRule* o = m.add_owners();
    CopyList(r.paths, o->mutable_paths());
    CopyList(r.owners, o->mutable_owners());
    o->set_require(static_cast<int32_t>(r.require));
    o->set_require_human(static_cast<int32_t>(r.require_human));
    // The rule's own flag is copied as it stands; the file-level flag of the same name is not
    // merged into it.
    o->set_require_human_review_for_agents(r.require_human_review_for_agents);
  }
  return m;
}

cfgpb::MergeFile MergeToProto(const mergerules::File& f) {
  // Built once, on the first call, and only read afterwards. The lookup is exact, so
  // 'regenerate:build' must already be split, with "regenerate" in strategy and "build" in check.
  static const std::map<std::string, cfgpb::MergeStrategy> kStrategies = {
      {"union", cfgpb::MERGE_STRATEGY_UNION},
      {"newest", cfgpb::MERGE_STRATEGY_NEWEST},
      {"ours", cfgpb::MERGE_STRATEGY_OURS},
      {"recheck", cfgpb::MERGE_STRATEGY_RECHECK},
      {"regenerate", cfgpb::MERGE_STRATEGY_REGENERATE},
      {"ast", cfgpb::MERGE_STRATEGY_AST},
      {"line", cfgpb::MERGE_STRATEGY_LINE},
      {"fail", cfgpb::MERGE_STRATEGY_FAIL},
  };
  cfgpb::MergeFile m;
  m.set_version(1);
  m.set_dir(f.dir);
  // Set only when the file gave a value, so has_merge_on_submit() separates an explicit false from
  // no setting.
  if (f.merge_on_submit) m.set_merge_on_submit(*f.merge_on_submit);
  for (const auto& r : f.rules) {
    cfgpb::MergeRule* o = m.add_rules();
    CopyList(r.paths, o->mutable_paths());
    auto it = kStrategies.find(r.strategy);
    // A name missing from the table maps to the unspecified value instead of failing, so a new
    // strategy needs a row above to show up in the message.
    o->set_merge(it == kStrategies.end() ? cfgpb::MERGE_STRATEGY_UNSPECIFIED
                                         : it->second);
    CopyList(r.recheck, o->mutable_recheck());
    o->set_command(r.command);
    o->set_check(r.check);
    o->set_recheck_on_base_change(r.recheck_on_base_change);
  }
  return m;
}

// Hooks keep the order they have in the struct, and their timeouts are cut to whole milliseconds.
cfgpb::HooksFile HooksToProto(const hooks::File& f) {
  cfgpb::HooksFile m;
  m.set_version(1);
  m.set_dir(f.dir);
  for (const auto& h : f.hooks) {
    cfgpb::HookSpec* o = m.add_hooks();
    o->set_name(h.name);
    CopyList(h.events, o->mutable_events());
    CopyList(h.paths, o->mutable_paths());
    o->set_run(h.run);
    o->set_working_dir(h.working_dir);
    o->set_timeout_ms(Ms(h.timeout));
    o->set_autofix(h.autofix);
  }
  return m;
}

cfgpb::AgentFile AgentToProto(const agentconfig::File& f) {
  cfgpb::AgentFile m;
  m.set_version(1);
  m.set_dir(f.dir);
  CopyList(f.guides, m.mutable_guides());
  CopyList(f.ignore, m.mutable_ignore());
  CopyList(f.skills, m.mutable_skills());
  CopyList(f.harnesses, m.mutable_harnesses());
  for (const auto& v : f.verify) {
    cfgpb::AgentVerifyCommand* o = m.add_verify();
    o->set_name(v.name);
    o->set_run(v.run);
    o->set_working_dir(v.working_dir);
  }
  // The submessage is present even when enabled is false, so a section that is switched off
  // differs from one that is missing.
  if (f.mcp) {
    m.mutable_mcp()->set_enabled(f.mcp->enabled);
    m.mutable_mcp()->set_endpoint(f.mcp->endpoint);
    m.mutable_mcp()->set_slice(f.mcp->slice);
  }
  return m;
}

// This message identifies its file by account and slice, where the owners, merge, hooks and agent
// messages carry a dir.
cfgpb::SliceManifestFile SliceManifestToProto(const slicemanifest::File& f) {
  cfgpb::SliceManifestFile m;
  m.set_version(1);
  m.set_account(f.account);
  m.set_slice(f.slice);
  m.set_description(f.description);
  CopyList(f.paths, m.mutable_paths());
  if (f.mirror) {
    const auto& r = *f.mirror;
    cfgpb::SliceMirrorConfig* o = m.mutable_mirror();
    o->set_mode(r.mode);
    o->set_url(r.url);
    o->set_branch(r.branch);
    o->set_username(r.username);
    o->set_token_secret(r.token_secret);
    o->set_webhook_secret(r.webhook_secret);
    // Copied in seconds with no call to Ms, unlike the timeout fields elsewhere, which end in _ms.
    o->set_poll_interval_seconds(r.poll_interval_seconds);
    o->set_mirror_changesets(r.mirror_changesets);
    o->set_changeset_ref_prefix(r.changeset_ref_prefix);
    o->set_open_pull_requests(r.open_pull_requests);
    o->set_pr_identity(r.pr_identity);
    o->set_require_user_identity(r.require_user_identity);
  }
  return m;
}

}  // namespace vn::configvalidate
