// The two reports of validate_changeset that look beyond the edits: overlaps
// of the touched paths with path intents and other open drafts of the slice,
// and whether an existing changeset could be submitted now. Both are best
// effort: a failed server call leaves its list empty.
#include <chrono>

#include "contracts/intents/intents.h"
#include "contracts/mcpserver/backend.h"
#include "core/encoding/time.h"
#include "core/strings/strings.h"

namespace vn::mcpserver {
namespace {

// Turns the server's message into the form that the overlap search takes, with a display name made
// from what is known of the creator.
intents::ActiveIntent IntentOf(const pb::PathIntent& pi) {
  intents::ActiveIntent a;
  a.id = pi.id();
  a.slice_id = pi.slice_id();
  a.pattern = pi.pattern();
  a.message = pi.message();
  a.changeset_id = pi.changeset_id();
  a.creator_subject_id = pi.subject_id();
  std::string name = FirstNonBlank({pi.username(), pi.subject_id()});
  std::string controller(strings::TrimSpace(pi.controller_username()));
  // The controller is added only when it differs from the name: user "u1" controlled by "c1" reads
  // "u1 (controller: c1)", while "u1" controlled by "u1" stays "u1".
  if (!controller.empty() && !name.empty() && controller != name) {
    name += " (controller: " + controller + ")";
  }
  a.creator_name = name;
  // An expiry that cannot be parsed leaves the field at its default and does not drop the intent.
  if (auto t = encoding::ParseRFC3339(pi.expires_at())) a.expires_at = *t;
  return a;
}

}  // namespace

Json Backend::CollectValidationOverlaps(
    const Context& ctx, const pb::SliceRef* ref,
    const std::vector<std::string>& paths,
    const std::vector<std::string>& own) const {
  Json out = Json::array();
  if (paths.empty() || ref == nullptr) return out;
  auto client = ChangesetClient();
  if (!client) return out;
  // Read once, so that the search and the summary lines judge expiry against the same moment.
  encoding::Time now =
      encoding::Time::FromSystem(std::chrono::system_clock::now());

  std::vector<intents::ActiveIntent> active;
  pb::ListPathIntentsRequest ireq;
  *ireq.mutable_slice() = *ref;
  // The two lists are fetched independently: if this call fails, drafts are still compared, and
  // the other way round.
  if (auto resp = (*client)->ListPathIntents(Ctx(ctx), ireq)) {
    for (const pb::PathIntent& pi : (*resp)->intents()) {
      active.push_back(IntentOf(pi));
    }
  }
  std::vector<intents::OpenChangeset> open;
  pb::ListChangesetsRequest creq;
  *creq.mutable_authoring_slice() = *ref;
  // Only drafts are asked for, at most 200 in a single request, so the comparison covers just what
  // that one answer holds.
  creq.add_statuses("draft");
  creq.set_summary(true);
  creq.set_limit(200);
  if (auto resp = (*client)->ListChangesets(Ctx(ctx), creq)) {
    for (const pb::Changeset& cs : (*resp)->changesets()) {
      open.push_back(
          {cs.id(),
           cs.title(),
           cs.author(),
           {cs.affected_paths().begin(), cs.affected_paths().end()}});
    }
  }
  intents::OverlapOptions opts;
  // Keeps the validated changeset and its parent out of the results.
  opts.exclude_changeset_ids = own;
  opts.now = now;
  for (const intents::OverlapWarning& w :
       intents::FindPathOverlaps(paths, active, open, opts)) {
    Json o = Json::object();
    o["kind"] = w.kind;
    o["id"] = w.id;
    o["matched_paths"] = w.matched_paths;
    o["summary"] = intents::FormatWarningLine(w, now);
    if (w.kind == "changeset") {
      std::string short_id = ShortID(w.id);
      if (!short_id.empty()) o["changeset"] = short_id;
    }
    // Optional keys are left out when empty, so readers must test for their presence.
    if (!w.owner.empty()) o["owner"] = w.owner;
    if (!w.pattern.empty()) o["pattern"] = w.pattern;
    if (!w.message.empty()) o["message"] = w.message;
    if (!w.expires_at.IsZero()) {
      o["expires_at"] = encoding::FormatRFC3339(w.expires_at);
    }
    out.push_back(std::move(o));
  }
  return out;
}

Json Backend::BuildSubmitReadiness(const Context& ctx, const pb::Changeset& cs,
                                   const pb::Patchset* current,
                                   bool valid) const {
  std::string reason;
  // A changeset that is already submitted gets no blocked reason, even if the field still holds
  // one.
  if (cs.status() != "submitted") {
    reason = std::string(strings::TrimSpace(cs.submit_blocked_reason()));
  }
  Json conflicts = Json::array();
  if (current != nullptr) {
    for (const pb::PatchsetConflict& c : current->conflicts()) {
      Json o = Json::object();
      o["path"] = c.path();
      if (!c.conflict_class().empty()) o["conflict_class"] = c.conflict_class();
      conflicts.push_back(std::move(o));
    }
  }
  // Requirements on the current patchset take precedence over those on the changeset; the two are
  // not merged. Null means that none are known.
  const pb::SubmitRequirements* reqs = nullptr;
  if (current != nullptr && current->has_submit_requirements()) {
    reqs = &current->submit_requirements();
  } else if (cs.has_submit_requirements()) {
    reqs = &cs.submit_requirements();
  }

  std::vector<std::string> approvers;
  for (const pb::ChangesetApproval& a : cs.approvals()) {
    // An approval given to another patchset does not count. With "p2" current, one for "p1" is
    // skipped, while one without a patchset id is accepted.
    if (current != nullptr && !current->id().empty() &&
        !a.patchset_id().empty() && a.patchset_id() != current->id()) {
      continue;
    }
    std::string who = FirstNonBlank({a.username(), a.subject_id()});
    // One person counts once however often they approved, and an approval without a name or
    // subject id is ignored.
    if (who.empty() ||
        std::find(approvers.begin(), approvers.end(), who) != approvers.end()) {
      continue;
    }
    approvers.push_back(who);
  }
  std::sort(approvers.begin(), approvers.end());
  bool approvals_ok;
  Json requirements = Json::array();
  // The server's own verdict is used when present. The approvers counted above are then only
  // listed and do not change it.
  if (cs.has_approval_status()) {
    approvals_ok = cs.approval_status().satisfied();
    for (const pb::ApprovalRequirement& r :
         cs.approval_status().requirements()) {
      Json o = Json::object();
      o["kind"] = r.kind();
      o["satisfied"] = r.satisfied();
      o["required"] = r.required();
      o["current"] = r.current();
      if (!r.label().empty()) o["label"] = r.label();
      if (!r.detail().empty()) o["detail"] = r.detail();
      requirements.push_back(std::move(o));
    }
  } else {
    // The larger of the two numbers must be met: with 1 required approval and 2 required human
    // approvals, needed is 2, so a single approver is not enough. Without requirements needed is 0
    // and the test passes.
    int needed = reqs == nullptr ? 0
                                 : std::max(reqs->required_approvals(),
                                            reqs->required_human_approvals());
    approvals_ok = needed <= 0 || static_cast<int>(approvers.size()) >= needed;
  }
  Json approvals = Json::object();
  approvals["satisfied"] = approvals_ok;
  approvals["count"] = approvers.size();
  approvals["approvers"] = approvers;
  approvals["requirements"] = std::move(requirements);

  std::vector<std::string> required;
  if (reqs != nullptr) {
    required.assign(reqs->required_checks().begin(),
                    reqs->required_checks().end());
  }
  Json runs = Json::array();
  // Latest status by check name. It stays empty without a current patchset or when the server call
  // fails, and required checks are then listed as missing, which blocks submit_ready.
  std::map<std::string, std::string> status_of;
  if (current != nullptr) {
    if (auto checks = CheckClient()) {
      pb::ListCheckRunsRequest req;
      req.set_changeset_id(cs.id());
      req.set_patchset_id(current->id());
      if (auto resp = checks->ListCheckRuns(Ctx(ctx), req)) {
        std::vector<pb::CheckRun> all((*resp)->runs().begin(),
                                      (*resp)->runs().end());
        for (const pb::CheckRun& r : LatestRuns(all, current->id())) {
          Json o = Json::object();
          o["name"] = r.check_name();
          o["status"] = r.status();
          if (!r.summary().empty()) o["summary"] = r.summary();
          runs.push_back(std::move(o));
          status_of[r.check_name()] = r.status();
        }
      }
    }
  }
  Json missing = Json::array();
  for (const std::string& name : required) {
    auto it = status_of.find(name);
    // Both a check that never ran and one in a state other than "passed" land in this list; the
    // status tells them apart.
    if (it == status_of.end()) {
      missing.push_back({{"name", name}, {"status", "missing"}});
    } else if (it->second != "passed") {
      missing.push_back({{"name", name}, {"status", it->second}});
    }
  }
  Json checks = Json::object();
  checks["required"] = required;
  checks["missing_required"] = missing;
  checks["runs"] = std::move(runs);

  // All conditions must hold at once. A draft that is valid, approved and free of conflicts is
  // still not ready while one required check is running. This is read before conflicts is moved
  // into the output.
  const bool ready =
      valid && (cs.status() == "draft" || cs.status() == "open") &&
      reason.empty() && conflicts.empty() && approvals_ok && missing.empty();
  Json out = Json::object();
  out["status"] = cs.status();
  out["submit_ready"] = ready;
  out["approvals"] = std::move(approvals);
  out["checks"] = std::move(checks);
  out["conflicts"] = std::move(conflicts);
  if (!reason.empty()) out["submit_blocked_reason"] = reason;
  return out;
}

}  // namespace vn::mcpserver
