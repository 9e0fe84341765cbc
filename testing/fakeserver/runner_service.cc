// RunnerService: a runner is managed by the owners and admins of its account
// and by the subject that runs it. Listings show the runners the caller
// manages and, for a slice the caller administers, those exposed to it.
#include "testing/fakeserver/runner_service.h"

#include <fmt/format.h>
#include <google/protobuf/util/json_util.h>

#include <algorithm>

#include "testing/fakeserver/changes.h"
#include "testing/fakeserver/runner_work.h"
#include "testing/fakeserver/services.h"

namespace vn::fakeserver {

using rpc::Code;

namespace {

// Account and slice names are compared without regard to case, so "Acme:Web" and "acme:web" are
// the same slice here.
bool SameRef(const pb::SliceRef& a, const pb::SliceRef& b) {
  return Lower(a.account()) == Lower(b.account()) &&
         Lower(a.slice()) == Lower(b.slice());
}

// True for the subject that runs the runner, or for a caller who may manage its account. The test
// for an empty owner matters: without it, a runner seeded with no owner would match a caller whose
// subject id is empty.
bool Manages(Model& m, const CIRunnerRec& r, std::string_view caller) {
  if (!r.owner.empty() && r.owner == caller) return true;
  Account* a = m.FindAccount(r.account);
  return a != nullptr && m.CanManageAccount(*a, caller);
}

// The runner with the id once the caller manages it; NotFound otherwise, so
// that others learn nothing of it.
Result<std::pair<const std::string*, CIRunnerRec*>> ManagedRunner(
    Model& m, const Principal& who, std::string_view id) {
  auto it = m.ci_runners.find(Trim(id));
  if (it == m.ci_runners.end() || !Manages(m, it->second, who.subject_id)) {
    return StatusFail(Code::kNotFound,
                      fmt::format("daemon not found: {}", Trim(id)));
  }
  // Both pointers lead into the model's own map, so use them only inside the With callback that
  // got them; a write through the second changes the stored record.
  return std::pair<const std::string*, CIRunnerRec*>{&it->first, &it->second};
}

}  // namespace

// Builds one caller's view of the record. "mine" and "manageable" differ: an admin of the account
// gets the second without the first, while the subject that runs it gets both.
pb::AgentDaemon RunnerMessage(Model& m, const std::string& id,
                              const CIRunnerRec& r, std::string_view caller) {
  pb::AgentDaemon d;
  d.set_id(id);
  d.set_account(r.account);
  d.set_name(r.name);
  d.set_runtime(r.runtime);
  d.set_version(r.version);
  d.set_status(r.status);
  d.set_last_seen_at(r.last_seen_at);
  d.set_created_at(r.created_at);
  d.set_display_name(r.display_name);
  const bool manageable = Manages(m, r, caller);
  d.set_mine(!r.owner.empty() && r.owner == caller);
  d.set_manageable(manageable);
  for (const auto& [sid, s] : m.slices) {
    // A slice can name runners in the repeated field or in the single one. One condition tests
    // both, so the slice is added once even when both name this runner.
    const auto& ids = s.slice.ci_daemon_ids();
    if (std::find(ids.begin(), ids.end(), id) != ids.end() ||
        s.slice.ci_daemon_id() == id)
      *d.add_ci_slices() = s.slice.ref();
  }
  // A caller who sees the runner only through exposure to a slice gets this list empty, and so
  // doesn't learn of other slices.
  if (manageable) {
    for (const pb::SliceRef& ref : r.exposed_to) *d.add_exposed_to() = ref;
  }
  for (const std::string& l : r.labels) d.add_labels(l);
  for (const std::string& g : r.groups) d.add_groups(g);
  if (r.metadata) *d.mutable_metadata() = *r.metadata;
  if (r.stats_24h) *d.mutable_stats_24h() = *r.stats_24h;
  return d;
}

// Runs at the start of each management call, because a runner may have connected since the last
// one. It takes the model's lock itself, so callers invoke it before their own With.
void RunnerService::SyncRegistrations() {
  if (work_ == nullptr) return;
  // Read before the model's lock is taken: the work side takes its own.
  std::vector<RunnerRegistration> regs = work_->Registrations();
  state_.With([&](Model& m) {
    for (const RunnerRegistration& reg : regs) {
      // Creates the record on first sight. Later passes leave the display name, labels, groups and
      // exposure alone, since those are set through the management calls and not by the stream.
      CIRunnerRec& r = m.ci_runners[reg.daemon_id];
      const pb::RegisterDaemon& d = reg.registration;
      r.name = d.name();
      r.owner = reg.subject_id;
      // The account falls back to the owner's username, and one already on the record is kept.
      if (r.account.empty()) {
        if (Subject* s = m.FindSubject(reg.subject_id)) r.account = s->username;
      }
      r.runtime = d.runtime();
      r.version = d.version();
      r.status = reg.connected ? "online" : "offline";
      r.last_seen_at = m.NowText();
      if (d.has_metadata()) r.metadata = d.metadata();
    }
  });
}

Result<pb::ListDaemonsResponse> RunnerService::ListRunners(
    rpc::ServerContext& ctx, const pb::ListDaemonsRequest& req) {
  SyncRegistrations();
  return state_.With([&](Model& m) -> Result<pb::ListDaemonsResponse> {
    VN_TRY(who, RequireCaller(m, ctx));
    // A blank slice name counts as no slice; the list is then just what the caller manages.
    const bool for_slice =
        req.has_for_slice() && !Trim(req.for_slice().slice()).empty();
    if (for_slice) {
      VN_TRY(s, SliceForCaller(m, who, req.for_slice(), "admin", false));
      (void)s;
    }
    pb::ListDaemonsResponse resp;
    for (const auto& [id, r] : m.ci_runners) {
      bool exposed =
          for_slice && std::any_of(r.exposed_to.begin(), r.exposed_to.end(),
                                   [&](const pb::SliceRef& x) {
                                     return SameRef(x, req.for_slice());
                                   });
      // The slice adds to the list and doesn't narrow it: a caller who manages A and B, with C
      // exposed to the slice, gets all three. A runner that is both managed and exposed appears
      // once.
      if (Manages(m, r, who.subject_id) || exposed)
        *resp.add_daemons() = RunnerMessage(m, id, r, who.subject_id);
    }
    return resp;
  });
}

// Changes the display name only. The registered name belongs to the stream, and the next
// SyncRegistrations would write it back.
Result<pb::AgentDaemon> RunnerService::RenameRunner(
    rpc::ServerContext& ctx, const pb::RenameDaemonRequest& req) {
  SyncRegistrations();
  return state_.With([&](Model& m) -> Result<pb::AgentDaemon> {
    VN_TRY(who, RequireCaller(m, ctx));
    VN_TRY(found, ManagedRunner(m, who, req.daemon_id()));
    auto [id, r] = found;
    std::string name = Trim(req.display_name());
    if (name.size() > 64) {
      return StatusFail(Code::kInvalidArgument,
                        "runner names are at most 64 characters");
    }
    // An empty name skips the clash test and clears the display name, so several runners of an
    // account can go without one.
    if (!name.empty()) {
      for (const auto& [other_id, other] : m.ci_runners) {
        // Names have to differ within one account only. The runner itself is skipped, so it can
        // keep its name or change just its case.
        if (other_id == *id || Lower(other.account) != Lower(r->account))
          continue;
        if (Lower(other.display_name) == Lower(name) ||
            Lower(other.name) == Lower(name)) {
          return StatusFail(
              Code::kAlreadyExists,
              fmt::format("another runner of {} is already called {}",
                          r->account, name));
        }
      }
    }
    r->display_name = name;
    return RunnerMessage(m, *id, *r, who.subject_id);
  });
}

namespace {

Result<pb::AgentDaemon> Expose(State& state, rpc::ServerContext& ctx,
                               std::string_view daemon_id,
                               const pb::SliceRef& slice, bool expose) {
  return state.With([&](Model& m) -> Result<pb::AgentDaemon> {
    VN_TRY(who, RequireCaller(m, ctx));
    VN_TRY(found, ManagedRunner(m, who, daemon_id));
    auto [id, r] = found;
    VN_TRY(s, SliceForCaller(m, who, slice, "reader", false));
    // Keeps the slice's own reference and not the spelling of the request.
    const pb::SliceRef ref = s->slice.ref();
    auto it =
        std::find_if(r->exposed_to.begin(), r->exposed_to.end(),
                     [&](const pb::SliceRef& x) { return SameRef(x, ref); });
    // Repeating a call changes nothing: a slice already exposed isn't added twice, and removing
    // one that isn't there still succeeds with the current view.
    if (expose && it == r->exposed_to.end()) r->exposed_to.push_back(ref);
    if (!expose && it != r->exposed_to.end()) r->exposed_to.erase(it);
    return RunnerMessage(m, *id, *r, who.subject_id);
  });
}

}  // namespace

Result<pb::AgentDaemon> RunnerService::ExposeRunner(
    rpc::ServerContext& ctx, const pb::ExposeDaemonRequest& req) {
  SyncRegistrations();
  return Expose(state_, ctx, req.daemon_id(), req.slice(), true);
}

Result<pb::AgentDaemon> RunnerService::UnexposeRunner(
    rpc::ServerContext& ctx, const pb::UnexposeDaemonRequest& req) {
  SyncRegistrations();
  return Expose(state_, ctx, req.daemon_id(), req.slice(), false);
}

Result<pb::AgentDaemon> RunnerService::SetRunnerLabels(
    rpc::ServerContext& ctx, const pb::SetDaemonLabelsRequest& req) {
  SyncRegistrations();
  return state_.With([&](Model& m) -> Result<pb::AgentDaemon> {
    VN_TRY(who, RequireCaller(m, ctx));
    VN_TRY(found, ManagedRunner(m, who, req.daemon_id()));
    auto [id, r] = found;
    // The request replaces the whole set, so an empty list clears it. Labels are normalised and
    // keep the order of their first use: " GPU", "gpu", "", "Linux" becomes "gpu", "linux".
    std::vector<std::string> labels;
    for (const std::string& l : req.labels()) {
      std::string t = Lower(Trim(l));
      if (!t.empty() &&
          std::find(labels.begin(), labels.end(), t) == labels.end())
        labels.push_back(std::move(t));
    }
    r->labels = std::move(labels);
    return RunnerMessage(m, *id, *r, who.subject_id);
  });
}

Result<pb::GetDaemonStatsResponse> RunnerService::GetRunnerStats(
    rpc::ServerContext& ctx, const pb::GetDaemonStatsRequest& req) {
  SyncRegistrations();
  return state_.With([&](Model& m) -> Result<pb::GetDaemonStatsResponse> {
    VN_TRY(who, RequireCaller(m, ctx));
    VN_TRY(found, ManagedRunner(m, who, req.daemon_id()));
    auto [id, r] = found;
    std::string window = Trim(req.window());
    if (window.empty()) window = "24h";
    if (window != "24h" && window != "7d" && window != "30d") {
      return StatusFail(Code::kInvalidArgument,
                        fmt::format("unsupported window {}", window));
    }
    pb::GetDaemonStatsResponse resp;
    // With no seeded statistics for the window the call still succeeds, and the answer holds just
    // the runner and the window. Both are set after the copy, so they override whatever the seed
    // had there.
    if (auto it = r->stats.find(window); it != r->stats.end())
      resp = it->second;
    *resp.mutable_daemon() = RunnerMessage(m, *id, *r, who.subject_id);
    resp.set_window(window);
    return resp;
  });
}

namespace {

// Goes through text because the protobuf parser takes a string. It refuses unknown fields by
// default, so a misspelled key in a seed gives an error such as "seed runner metadata: not a
// RunnerMetadata".
template <typename M>
Result<M> FromJSON(const nlohmann::json& j, std::string_view what) {
  M msg;
  if (!google::protobuf::util::JsonStringToMessage(j.dump(), &msg).ok()) {
    return Fail(fmt::format("seed runner {}: not a {}", what,
                            msg.GetDescriptor()->name()));
  }
  return msg;
}

}  // namespace

// Fills a local record and stores it as the last step, so a seed that fails halfway leaves the
// model's runners as they were.
Status SeedRunner(Model& m, const nlohmann::json& r) {
  CIRunnerRec rec;
  rec.name = r.value("name", "");
  rec.account = Lower(r.value("account", ""));
  // The seed gives a username, but the record holds the subject id, which is what Manages compares
  // with the caller.
  if (std::string owner = r.value("owner", ""); !owner.empty()) {
    Subject* s = m.FindByUsername(owner);
    if (s == nullptr) return Fail("seed runner owner " + owner + " is unknown");
    rec.owner = s->id;
  }
  rec.display_name = r.value("display_name", "");
  rec.runtime = r.value("runtime", rec.runtime);
  rec.version = r.value("version", "");
  rec.status = r.value("status", rec.status);
  rec.last_seen_at = r.value("last_seen_at", m.NowText());
  rec.created_at = m.NowText();
  rec.labels = r.value("labels", std::vector<std::string>{});
  rec.groups = r.value("groups", std::vector<std::string>{});
  for (const std::string& ref :
       r.value("exposed_to", std::vector<std::string>{})) {
    pb::SliceRef x;
    // Splits at the first colon: "acme:web" gives account "acme" and slice "web". Without a colon
    // the whole text is the account and the slice stays empty.
    size_t colon = ref.find(':');
    x.set_account(ref.substr(0, colon));
    if (colon != std::string::npos) x.set_slice(ref.substr(colon + 1));
    rec.exposed_to.push_back(std::move(x));
  }
  if (r.contains("metadata")) {
    VN_TRY(md, FromJSON<pb::RunnerMetadata>(r["metadata"], "metadata"));
    rec.metadata = std::move(md);
  }
  if (r.contains("stats_24h")) {
    VN_TRY(st, FromJSON<pb::RunnerStatsSummary>(r["stats_24h"], "stats_24h"));
    rec.stats_24h = std::move(st);
  }
  // Held in a named variable because items() refers to the object it walks; a temporary could be
  // gone before the loop ends.
  const nlohmann::json stats = r.value("stats", nlohmann::json::object());
  for (const auto& [window, j] : stats.items()) {
    VN_TRY(st, FromJSON<pb::GetDaemonStatsResponse>(j, "stats"));
    rec.stats[window] = std::move(st);
  }
  // The id is the one key without a default: at() throws when it is missing. A runner already
  // stored under the id is replaced.
  m.ci_runners[r.at("id").get<std::string>()] = std::move(rec);
  return Ok();
}

}  // namespace vn::fakeserver
