// Automation runs, check runs and push events of the test server: the
// listing of folder automations, run logs, reruns and cancels, check-run log
// streams, the approvals of a patchset's secrets and CI, the WatchEvents
// stream, and the controls that make runs advance.
#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <thread>

#include "proto/core/v1/notification.pb.h"
#include "testing/fakeserver/automation_controls.h"
#include "testing/fakeserver/change_services.h"
#include "testing/fakeserver/changes.h"

namespace vn::fakeserver {

using Code = rpc::Code;
using nlohmann::json;

// ---- The event log ----

void EventHub::Publish(pb::WatchEvent e, std::string recipient) {
  {
    // The inner block drops the lock before the notify, so a woken reader can take mu_ at once
    // instead of blocking on the publisher.
    std::lock_guard lock(mu_);
    entries_.push_back({std::move(e), std::move(recipient)});
  }
  cv_.notify_all();
}

// Waits until the log has an entry at or past *next, the context is done, DropStreams is called or
// the timeout passes. Then copies out the tail of the log and moves the cursor to its end. With
// five entries and *next at 3 it returns entries 3 and 4 at once and sets *next to 5. A timeout or
// a cancel gives an empty list, not an error, so the caller has to check the context itself.
std::vector<EventHub::Entry> EventHub::Read(size_t* next, const Context& ctx,
                                            std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  const uint64_t gen = generation_;
  // Cancelling the context does not touch cv_, so this callback passes the wakeup on. Without it a
  // cancelled reader would sleep until the timeout.
  auto reg = ctx.OnDone([this] { cv_.notify_all(); });
  cv_.wait_for(lock, timeout, [&] {
    return entries_.size() > *next || ctx.Done() || generation_ != gen;
  });
  // The min keeps the first iterator from passing the second if the cursor lies beyond the log's
  // end.
  std::vector<Entry> out(entries_.begin() + std::min(*next, entries_.size()),
                         entries_.end());
  *next = entries_.size();
  return out;
}

size_t EventHub::Size() {
  std::lock_guard lock(mu_);
  return entries_.size();
}

// Closes nothing itself. It only bumps the counter and wakes the readers; each WatchEvents loop
// compares the counter with the value it took at its start and returns when they differ. The log
// keeps its entries.
void EventHub::DropStreams() {
  {
    std::lock_guard lock(mu_);
    generation_++;
  }
  cv_.notify_all();
}

uint64_t EventHub::Generation() {
  std::lock_guard lock(mu_);
  return generation_;
}

namespace {

// Decides whether a run may be rerun (only when finished) or canceled (only when not), and when
// SetRunFields stamps the finish time. Any other text, the empty string included, counts as
// unfinished.
bool TerminalAutomation(std::string_view s) {
  return s == "succeeded" || s == "failed" || s == "errored" ||
         s == "canceled" || s == "timed_out";
}

// Check runs have their own set of final statuses, with "passed" where automation runs say
// "succeeded", and both spellings of canceled are accepted. The two predicates are not
// interchangeable.
bool TerminalCheck(std::string_view s) {
  return s == "passed" || s == "failed" || s == "errored" || s == "skipped" ||
         s == "canceled" || s == "cancelled";
}

// The result points into the model's own list, so use it only inside the same With call, and copy
// the run before appending another one.
pb::AutomationRun* FindRun(Model& m, std::string_view id) {
  for (auto& r : m.changes.automation_runs)
    if (r.id() == id) return &r;
  return nullptr;
}

// Both pointers are set or both are null, so callers test run alone. They point into the model and
// must not outlive the With call that found them.
struct CheckRef {
  ChangesetRec* rec = nullptr;
  pb::CheckRun* run = nullptr;
};

CheckRef FindCheck(Model& m, std::string_view id) {
  for (auto& [cid, rec] : m.changes.changesets) {
    for (auto& r : rec.runs)
      if (r.id() == id) return {&rec, &r};
  }
  return {};
}

// The account's member, or NotFound as for an account one cannot see.
Status RequireMember(Model& m, const Principal& who, std::string_view slug) {
  Account* a = m.FindAccount(slug);
  if (a == nullptr || m.AccountRole(*a, who.subject_id).empty()) {
    return StatusFail(Code::kNotFound,
                      fmt::format("account {} not found", slug));
  }
  return Ok();
}

// A run the caller may see: its changeset's reader, or its account's member.
Result<pb::AutomationRun*> VisibleRun(Model& m, const Principal& who,
                                      std::string_view id) {
  pb::AutomationRun* r = FindRun(m, id);
  if (r == nullptr)
    return StatusFail(Code::kNotFound,
                      fmt::format("automation run {} not found", id));
  if (!r->account().empty()) VN_CHECK_OK(RequireMember(m, who, r->account()));
  return r;
}

// The run is looked up first, since its changeset names the slice whose reader role is then
// required. An unknown id is therefore NotFound, while a failed role check passes on the error of
// SliceWithRole.
Result<CheckRef> VisibleCheck(Model& m, const Principal& who,
                              std::string_view id) {
  CheckRef c = FindCheck(m, id);
  if (c.run == nullptr)
    return StatusFail(Code::kNotFound,
                      fmt::format("check run {} not found", id));
  VN_TRY(slice, SliceWithRole(m, who, c.rec->cs.authoring_slice(), "reader"));
  (void)slice;
  return c;
}

std::string Username(Model& m, const Principal& who) {
  return UsernameOf(m, who.subject_id);
}

// "/acme" and "services/billing/deploy" → "/acme/services/billing".
std::string FolderOf(std::string_view account, std::string_view id) {
  std::string folder = "/" + std::string(account);
  size_t slash = id.rfind('/');
  // An id without a slash, such as "deploy", belongs to the account's top folder, so the result
  // stays "/acme".
  if (slash != std::string_view::npos)
    folder += "/" + std::string(id.substr(0, slash));
  return folder;
}

// Builds a fresh record and copies only what identifies the check and its daemon. Results such as
// the summary and duration stay behind with the old run, which is left unchanged in the list.
pb::CheckRun Rerun(Model& m, ChangesetRec& rec, const pb::CheckRun& old) {
  pb::CheckRun r;
  r.set_id(m.NewId("run_"));
  r.set_changeset_id(old.changeset_id());
  r.set_patchset_id(old.patchset_id());
  r.set_check_name(old.check_name());
  r.set_provenance(old.provenance());
  r.set_daemon_id(old.daemon_id());
  r.set_daemon_name(old.daemon_name());
  // The number follows the highest attempt of this check on this patchset, not the run being
  // repeated. With attempts 1 and 3 on record, rerunning attempt 1 gives attempt 4.
  int attempt = 1;
  for (const auto& x : rec.runs) {
    if (x.patchset_id() == old.patchset_id() &&
        x.check_name() == old.check_name())
      attempt = std::max(attempt, x.attempt() + 1);
  }
  r.set_attempt(attempt);
  r.set_status("queued");
  r.set_created_at(m.NowText());
  // This may move the elements of rec.runs, so old must not be read after it if the caller passed
  // a reference into that list.
  rec.runs.push_back(r);
  PublishCheckRun(m, r);
  return r;
}

// Applies a partial update: a field changes only if its key is in the body, and an empty string
// clears it. A value of the wrong JSON type makes get throw. Both the create and the update
// control go through here, so a new field needs adding only once.
void SetRunFields(Model& m, pb::AutomationRun* run, const json& body) {
  auto str = [&](const char* key,
                 void (pb::AutomationRun::*set)(const std::string&)) {
    if (body.contains(key)) (run->*set)(body[key].get<std::string>());
  };
  str("status", &pb::AutomationRun::set_status);
  str("error", &pb::AutomationRun::set_error);
  str("action", &pb::AutomationRun::set_action);
  str("event_kind", &pb::AutomationRun::set_event_kind);
  str("event_id", &pb::AutomationRun::set_event_id);
  str("parent_run_id", &pb::AutomationRun::set_parent_run_id);
  str("step_id", &pb::AutomationRun::set_step_id);
  str("details_url", &pb::AutomationRun::set_details_url);
  str("triggered_by", &pb::AutomationRun::set_triggered_by);
  str("triggered_by_kind", &pb::AutomationRun::set_triggered_by_kind);
  str("started_at", &pb::AutomationRun::set_started_at);
  str("finished_at", &pb::AutomationRun::set_finished_at);
  str("created_at", &pb::AutomationRun::set_created_at);
  str("patchset_id", &pb::AutomationRun::set_patchset_id);
  str("template_id", &pb::AutomationRun::set_template_id);
  if (body.contains("step_index"))
    run->set_step_index(body["step_index"].get<int32_t>());
  if (body.contains("attempt"))
    run->set_attempt(body["attempt"].get<int32_t>());
  if (body.contains("max_attempts"))
    run->set_max_attempts(body["max_attempts"].get<int32_t>());
  // Entries are merged into the maps: a key already there is overwritten, and keys the body does
  // not name stay. Nothing here removes an entry.
  for (const char* key : {"inputs", "outputs"}) {
    if (!body.contains(key)) continue;
    auto* map = std::string_view(key) == "inputs" ? run->mutable_inputs()
                                                  : run->mutable_outputs();
    for (const auto& [k, v] : body[key].items())
      (*map)[k] = v.get<std::string>();
  }
  // This runs after the status has been set, so a body with just {"status":"failed"} also gets a
  // finish time. An earlier time is kept, and a body that names finished_at decides for itself,
  // even with an empty string.
  if (TerminalAutomation(run->status()) && run->finished_at().empty() &&
      !body.contains("finished_at"))
    run->set_finished_at(m.NowText());
  (void)m;
}

// Numbers chunks from 1 upward for each run, so a reader that starts with after_seq 0 gets them
// all. The caller checks that the run exists; the log list itself is created on first use.
void AppendAutomationLog(Model& m, std::string_view run_id, std::string chunk,
                         std::string stream) {
  auto& logs = m.changes.automation_logs[std::string(run_id)];
  pb::AutomationRunLog l;
  l.set_seq(logs.empty() ? 1 : logs.back().seq() + 1);
  l.set_stream(stream.empty() ? "stdout" : std::move(stream));
  l.set_chunk(std::move(chunk));
  l.set_created_at(m.NowText());
  logs.push_back(std::move(l));
}

// Follows the same numbering as the automation logs, but each chunk also carries its run id.
// StreamCheckRun finds new chunks by polling, so nothing has to be notified here.
void AppendCheckLog(Model& m, std::string_view run_id, std::string chunk,
                    std::string stream) {
  auto& logs = m.changes.check_logs[std::string(run_id)];
  pb::CheckRunLog l;
  l.set_run_id(std::string(run_id));
  l.set_seq(logs.empty() ? 1 : logs.back().seq() + 1);
  l.set_stream(stream.empty() ? "stdout" : std::move(stream));
  l.set_chunk(std::move(chunk));
  l.set_created_at(m.NowText());
  logs.push_back(std::move(l));
}

}  // namespace

// The event holds a full copy of the run as it is now, so callers change the run first and publish
// afterwards. WatchEvents routes it by changeset id, which is why no recipient is given.
void PublishCheckRun(Model& m, const pb::CheckRun& run) {
  pb::WatchEvent e;
  e.set_kind("check.updated");
  e.set_timestamp(m.NowText());
  e.set_changeset_id(run.changeset_id());
  e.set_run_id(run.id());
  e.set_summary(run.check_name() + " " + run.status());
  *e.mutable_check_run() = run;
  m.changes.events->Publish(std::move(e));
}

// A run started without a changeset publishes an empty changeset id. Such an event reaches only
// the watchers that listed the run's own id.
void PublishAutomationRun(Model& m, const pb::AutomationRun& run) {
  pb::WatchEvent e;
  e.set_kind("automation.updated");
  e.set_timestamp(m.NowText());
  e.set_changeset_id(run.changeset_id());
  e.set_run_id(run.id());
  e.set_summary(run.automation_id() + " " + run.status());
  *e.mutable_automation_run() = run;
  m.changes.events->Publish(std::move(e));
}

// Unlike SetRunFields, this writes its fields even when the body lacks them, resetting them to
// empty or false. The run must already have its id, since the log and the open mark are filed
// under it.
void FinishControlCheckRun(Model& m, pb::CheckRun* run, const json& body) {
  run->set_automation_run_id(body.value("automation_run_id", ""));
  run->set_daemon_id(body.value("daemon_id", ""));
  run->set_daemon_online(body.value("daemon_online", false));
  run->set_daemon_last_seen_at(body.value("daemon_last_seen_at", ""));
  if (body.contains("log"))
    AppendCheckLog(m, run->id(), body["log"].get<std::string>(), "stdout");
  // The mark keeps StreamCheckRun following the log even when the run's status is final, until a
  // "check-log" control with open set to false removes it.
  if (body.value("open", false)) m.changes.open_check_logs.insert(run->id());
  PublishCheckRun(m, *run);
}

// ---- AutomationService ----

Result<pb::ListAutomationsResponse> AutomationService::ListAutomations(
    rpc::ServerContext& ctx, const pb::ListAutomationsRequest& req) {
  pb::GetFolderPolicyRequest preq;
  preq.set_path(req.path());
  preq.set_ref(req.ref());
  // The folder policy is the single source here: its errors, including any refusal of the caller,
  // are returned unchanged, and its commit id tells which commit the listing describes.
  VN_TRY(policy, GetFolderPolicy(ctx, preq));
  pb::ListAutomationsResponse r;
  for (const auto& a : policy.automations()) *r.add_automations() = a;
  for (const auto& p : policy.problems()) {
    // The policy reports problems of other kinds too; only those about automations belong in this
    // answer.
    if (p.kind() != "automations" && p.kind() != "automation") continue;
    pb::AutomationFileProblem* out = r.add_problems();
    out->set_folder(p.folder());
    out->set_file(p.file());
    out->set_message(p.message());
  }
  r.set_commit_id(policy.commit_id());
  return r;
}

Result<pb::AutomationRun> AutomationService::GetAutomationRun(
    rpc::ServerContext& ctx, const pb::GetAutomationRunRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::AutomationRun> {
    VN_TRY(who, RequireCaller(m, ctx));
    VN_TRY(run, VisibleRun(m, who, req.run_id()));
    return *run;
  });
}

Result<pb::ListAutomationRunLogsResponse>
AutomationService::ListAutomationRunLogs(
    rpc::ServerContext& ctx, const pb::ListAutomationRunLogsRequest& req) {
  return state_.With(
      [&](Model& m) -> Result<pb::ListAutomationRunLogsResponse> {
        VN_TRY(who, RequireCaller(m, ctx));
        VN_TRY(run, VisibleRun(m, who, req.run_id()));
        pb::ListAutomationRunLogsResponse r;
        // A page holds at most 100 chunks, as the service pages them.
        for (const auto& l : m.changes.automation_logs[run->id()]) {
          // The client passes the last seq it has seen to get the next page. With 250 chunks,
          // after_seq 0 gives 1 to 100, 100 gives 101 to 200, and 200 gives 201 to 250. Skipped
          // chunks do not count toward the page, because the limit is tested after this line.
          if (l.seq() <= req.after_seq()) continue;
          if (r.logs_size() >= 100) break;
          *r.add_logs() = l;
        }
        return r;
      });
}

Result<pb::AutomationRun> AutomationService::RunAutomation(
    rpc::ServerContext& ctx, const pb::RunAutomationRequest& req) {
  std::string account = req.account();
  std::string id = req.automation_id();
  // A definition taken from the changeset need not exist at the ref yet, so the lookup and the
  // test for "manual" are skipped and the run is queued by its id alone.
  if (!req.definition_from_changeset()) {
    // The automation must exist at the ref and listen for manual.
    pb::ListAutomationsRequest lreq;
    lreq.set_path(FolderOf(account, id));
    lreq.set_ref(req.ref());
    VN_TRY(listed, ListAutomations(ctx, lreq));
    const pb::AutomationDefinition* def = nullptr;
    // There is no break, so the last match would win if an id were listed twice. def points into
    // listed and is valid only within this block.
    for (const auto& a : listed.automations())
      if (a.id() == id) def = &a;
    if (def == nullptr)
      return StatusFail(Code::kNotFound,
                        fmt::format("automation {} not found", id));
    if (std::find(def->on().begin(), def->on().end(), "manual") ==
        def->on().end())
      return StatusFail(
          Code::kFailedPrecondition,
          fmt::format("automation {} does not listen for manual", id));
  }
  return state_.With([&](Model& m) -> Result<pb::AutomationRun> {
    VN_TRY(who, RequireCaller(m, ctx));
    // Membership is required on both paths, also when the definition comes from a changeset and no
    // listing was made.
    VN_CHECK_OK(RequireMember(m, who, account));
    pb::AutomationRun run;
    run.set_id(m.NewId("arun_"));
    run.set_account(account);
    run.set_automation_id(id);
    run.set_action("worker");
    run.set_event_id(m.NewId("evt_"));
    run.set_event_kind("manual");
    if (!req.changeset_id().empty()) {
      VN_TRY(rec, FindChangeset(m, req.changeset_id()));
      run.set_changeset_id(rec->cs.id());
      // The run is tied to the patchset that is current now; a later patchset does not change it.
      run.set_patchset_id(rec->cs.current_patchset_id());
    }
    // Nothing here executes the run. It stays queued until the "automation-update" control moves
    // it on or a caller cancels it.
    run.set_status("queued");
    run.set_attempt(1);
    run.set_max_attempts(1);
    run.set_triggered_by(Username(m, who));
    run.set_triggered_by_kind("human");
    for (const auto& [k, v] : req.inputs()) (*run.mutable_inputs())[k] = v;
    run.set_created_at(m.NowText());
    m.changes.automation_runs.push_back(run);
    PublishAutomationRun(m, run);
    return run;
  });
}

Result<pb::AutomationRun> AutomationService::RerunAutomationRun(
    rpc::ServerContext& ctx, const pb::RerunAutomationRunRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::AutomationRun> {
    VN_TRY(who, RequireCaller(m, ctx));
    VN_TRY(old, VisibleRun(m, who, req.run_id()));
    // Only a finished run can be repeated; a queued or running one has to end or be canceled
    // first.
    if (!TerminalAutomation(old->status()))
      return StatusFail(Code::kFailedPrecondition,
                        fmt::format("run {} has not finished", old->id()));
    // Copying the whole run keeps its inputs, event, changeset and patchset; the lines below then
    // reset what belongs to one execution. The copy also matters because old points into the list
    // that is appended to further down. Logs are filed by run id, so the new run starts with none.
    pb::AutomationRun run = *old;
    run.set_id(m.NewId("arun_"));
    run.set_status("queued");
    // Counted from the run named in the request, so repeating attempt 2 gives attempt 3 without
    // looking at other runs.
    run.set_attempt(old->attempt() + 1);
    run.clear_error();
    run.clear_started_at();
    run.clear_finished_at();
    run.clear_outputs();
    run.set_triggered_by(Username(m, who));
    run.set_triggered_by_kind("human");
    run.set_created_at(m.NowText());
    m.changes.automation_runs.push_back(run);
    PublishAutomationRun(m, run);
    return run;
  });
}

Result<pb::AutomationRun> AutomationService::CancelAutomationRun(
    rpc::ServerContext& ctx, const pb::CancelAutomationRunRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::AutomationRun> {
    VN_TRY(who, RequireCaller(m, ctx));
    VN_TRY(run, VisibleRun(m, who, req.run_id()));
    if (TerminalAutomation(run->status()))
      return StatusFail(
          Code::kFailedPrecondition,
          fmt::format("run {} already {}", run->id(), run->status()));
    // The stored run is changed before it is published, so watchers see the final state. A second
    // cancel then fails the terminal test above, and its message names the status the run already
    // has.
    run->set_status("canceled");
    run->set_finished_at(m.NowText());
    PublishAutomationRun(m, *run);
    return *run;
  });
}

Result<pb::InspectAutomationTemplateResponse>
AutomationService::InspectAutomationTemplate(
    rpc::ServerContext& ctx, const pb::InspectAutomationTemplateRequest& req) {
  // A template is a file <folder>/<name>.yaml outside .vornwell; the
  // reference is /<account>[/<dir>...]/<name>[@<tag>].
  std::string ref = req.ref();
  // The text after the first @ is split off before the path is used: "/acme/ci/build@v2" becomes
  // the path "/acme/ci/build" and the pin "v2".
  std::string pin;
  if (size_t at = ref.find('@'); at != std::string::npos) {
    pin = ref.substr(at + 1);
    ref = ref.substr(0, at);
  }
  return state_.With(
      [&](Model& m) -> Result<pb::InspectAutomationTemplateResponse> {
        VN_TRY(who, RequireCaller(m, ctx));
        std::vector<std::string> segs = SplitPath(ref);
        // A reference needs at least an account and a name, so "/acme/build" is the shortest form.
        // This also guarantees the slash that the folder is cut at below.
        if (segs.size() < 2)
          return StatusFail(
              Code::kInvalidArgument,
              fmt::format("invalid template reference {}", req.ref()));
        // Read access is checked before the lookup, so a caller without it gets this error whether
        // or not the template exists.
        VN_CHECK_OK(CheckReadAccess(m, who, nullptr, ref));
        const pb::Ref* r = m.FindRef(kMainRef);
        const pb::Commit* commit = r ? m.FindCommit(r->commit_id()) : nullptr;
        if (commit == nullptr)
          return StatusFail(Code::kNotFound, "no main ref");
        std::optional<TreeItem> item =
            m.Lookup(commit->root_tree_id(), ref + ".yaml");
        // A directory that happens to be called <name>.yaml is no template and is reported as not
        // found too.
        if (!item || item->kind != pb::ENTRY_KIND_FILE)
          return StatusFail(Code::kNotFound,
                            fmt::format("template {} not found", req.ref()));
        pb::InspectAutomationTemplateResponse out;
        // The file's content is not parsed. The id, name and folder are derived from the path, and
        // the action is fixed.
        pb::AutomationDefinition* t = out.mutable_template_();
        t->set_id(ref);
        t->set_name(segs.back());
        std::string folder = ref.substr(0, ref.rfind('/'));
        t->set_folder(folder);
        t->set_action("uses");
        out.set_account(segs[0]);
        out.set_folder(folder);
        out.set_commit_id(commit->id());
        // The pin is only echoed back; the file was looked up at the main ref whatever the tag
        // says. commit_id names the commit that was used.
        out.set_resolved_ref(pin.empty() ? ref : ref + "@" + pin);
        return out;
      });
}

// ---- CheckService ----

Result<pb::CheckRun> CheckService::GetCheckRun(
    rpc::ServerContext& ctx, const pb::GetCheckRunRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::CheckRun> {
    VN_TRY(who, RequireCaller(m, ctx));
    VN_TRY(c, VisibleCheck(m, who, req.run_id()));
    return *c.run;
  });
}

Result<pb::CheckRun> CheckService::RerunCheck(
    rpc::ServerContext& ctx, const pb::RerunCheckRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::CheckRun> {
    VN_TRY(who, RequireCaller(m, ctx));
    VN_TRY(c, VisibleCheck(m, who, req.run_id()));
    if (!TerminalCheck(c.run->status()))
      return StatusFail(
          Code::kFailedPrecondition,
          fmt::format("check run {} has not finished", c.run->id()));
    // c.run points into the changeset's run list, which Rerun appends to. The copy keeps the
    // source readable whatever happens to that list.
    pb::CheckRun old = *c.run;
    return Rerun(m, *c.rec, old);
  });
}

// Polls instead of waiting on the event hub: each turn collects the new chunks inside With, sends
// them outside it, and ends with Ok once the log is no longer open. A slow client therefore does
// not hold the state while a chunk is sent.
Status CheckService::StreamCheckRun(
    rpc::ServerContext& ctx, const pb::StreamCheckRunRequest& req,
    pb::CheckService_StreamCheckRunServer& stream) {
  int64_t after = req.after_seq();
  auto last_send = Clock::now();
  while (true) {
    std::vector<pb::CheckRunLog> chunks;
    bool open = false;
    VN_CHECK_OK(state_.With([&](Model& m) -> Status {
      // The caller and the reader role are checked again on every turn, so a stream ends with an
      // error soon after access is lost.
      VN_TRY(who, RequireCaller(m, ctx));
      VN_TRY(c, VisibleCheck(m, who, req.run_id()));
      for (const auto& l : m.changes.check_logs[c.run->id()]) {
        if (l.seq() > after) chunks.push_back(l);
      }
      // Read in the same With call as the chunks. When the log turns out to be closed, chunks
      // already holds everything written before that, and it is sent before the return below.
      open = m.changes.open_check_logs.count(c.run->id()) > 0 ||
             (!TerminalCheck(c.run->status()) &&
              m.changes.check_logs.count(c.run->id()) == 0);
      return Ok();
    }));
    for (const auto& l : chunks) {
      VN_CHECK_OK(stream.Send(l));
      // Advancing the cursor per chunk keeps the next turn from sending it again. Starting after 2
      // with chunks 1 to 4 on record, this sends 3 and 4 and leaves the cursor at 4.
      after = l.seq();
      last_send = Clock::now();
    }
    if (!open) return Ok();
    if (ctx.context().WaitFor(std::chrono::milliseconds(50)))
      return ctx.context().Err();
    // A quiet log still sends something about once a second. The heartbeat carries no seq, so a
    // client must recognize it by its stream name and not take it for a log position.
    if (Clock::now() - last_send >= std::chrono::seconds(1)) {
      pb::CheckRunLog hb;
      hb.set_run_id(req.run_id());
      hb.set_stream("heartbeat");
      VN_CHECK_OK(stream.Send(hb));
      last_send = Clock::now();
    }
  }
}

namespace {

// The patchset a request names, or the changeset's current one, with the
// changeset; the caller must be able to write to its slice.
struct PatchsetTarget {
  // Points into the model, so a target is valid only inside the With call that made it.
  ChangesetRec* rec;
  std::string patchset_id;
};
Result<PatchsetTarget> ApprovalTarget(Model& m, const Principal& who,
                                      std::string_view cs,
                                      std::string_view patchset) {
  VN_TRY(rec, FindChangeset(m, cs));
  VN_TRY(slice, SliceWithRole(m, who, rec->cs.authoring_slice(), "writer"));
  (void)slice;
  const pb::Patchset* ps = patchset.empty() ? CurrentPatchset(rec->cs)
                                            : PatchsetOf(rec->cs, patchset);
  // Null covers both a named patchset that is not part of this changeset and a changeset without a
  // current one.
  if (ps == nullptr)
    return StatusFail(Code::kNotFound,
                      fmt::format("patchset {} not found", patchset));
  return PatchsetTarget{rec, ps->id()};
}

// Reruns the latest run of each check of the patchset whose status is one of
// the given ones.
std::vector<pb::CheckRun> RerunWaiting(Model& m, ChangesetRec& rec,
                                       std::string_view patchset,
                                       const std::set<std::string>& statuses) {
  // The latest runs are copied out before anything is rerun, because Rerun appends to rec.runs and
  // would disturb a loop over it. If lint has attempt 1 at needs_secrets and attempt 2 at passed,
  // only attempt 2 counts and lint is not rerun.
  std::map<std::string, pb::CheckRun> latest;
  for (const auto& r : rec.runs) {
    if (r.patchset_id() != patchset) continue;
    auto it = latest.find(r.check_name());
    // On equal attempt numbers the later record wins.
    if (it == latest.end() || it->second.attempt() <= r.attempt())
      latest[r.check_name()] = r;
  }
  std::vector<pb::CheckRun> out;
  for (const auto& [name, r] : latest) {
    if (statuses.count(r.status())) out.push_back(Rerun(m, rec, r));
  }
  return out;
}

}  // namespace

Result<pb::AllowPatchsetSecretsResponse> CheckService::AllowPatchsetSecrets(
    rpc::ServerContext& ctx, const pb::AllowPatchsetSecretsRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::AllowPatchsetSecretsResponse> {
    VN_TRY(who, RequireCaller(m, ctx));
    VN_TRY(t, ApprovalTarget(m, who, req.changeset_id(), req.patchset_id()));
    // The index creates an empty pair for a new patchset, and an empty subject means not yet
    // allowed. The first approval stays: a second caller gets the first one's name and time back.
    auto& rec = m.changes.allowed_secrets[t.patchset_id];
    if (rec.first.empty()) rec = {who.subject_id, m.NowText()};
    pb::AllowPatchsetSecretsResponse r;
    r.set_changeset_id(t.rec->cs.id());
    r.set_patchset_id(t.patchset_id);
    r.set_allowed_by_subject_id(rec.first);
    r.set_allowed_at(rec.second);
    // Repeating the approval is harmless to checks already requeued, since their latest run is now
    // "queued" and no longer matches.
    for (auto& run : RerunWaiting(m, *t.rec, t.patchset_id, {"needs_secrets"}))
      *r.add_rerun_checks() = run;
    *r.mutable_attribution() = Attribution(m, who);
    return r;
  });
}

Result<pb::ApprovePatchsetCIResponse> CheckService::ApprovePatchsetCI(
    rpc::ServerContext& ctx, const pb::ApprovePatchsetCIRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::ApprovePatchsetCIResponse> {
    VN_TRY(who, RequireCaller(m, ctx));
    VN_TRY(t, ApprovalTarget(m, who, req.changeset_id(), req.patchset_id()));
    auto& rec = m.changes.approved_ci[t.patchset_id];
    // Must be read before the record is filled in. It tells the client whether this call gave the
    // approval or found an earlier one.
    const bool created = rec.first.empty();
    if (created) rec = {who.subject_id, m.NowText()};
    pb::ApprovePatchsetCIResponse r;
    r.set_changeset_id(t.rec->cs.id());
    r.set_patchset_id(t.patchset_id);
    r.set_allowed_by_subject_id(rec.first);
    r.set_allowed_at(rec.second);
    r.set_created(created);
    for (auto& run :
         RerunWaiting(m, *t.rec, t.patchset_id, {"awaiting_approval"}))
      *r.add_queued_checks() = run;
    *r.mutable_attribution() = Attribution(m, who);
    return r;
  });
}

// ---- NotificationService ----

Status NotificationService::WatchEvents(
    rpc::ServerContext& ctx, const pb::WatchEventsRequest& req,
    pb::NotificationService_WatchEventsServer& stream) {
  std::set<std::string> changesets,
      runs(req.automation_run_ids().begin(), req.automation_run_ids().end());
  std::string subject;
  std::vector<pb::WatchEvent> snapshot;
  std::shared_ptr<EventHub> hub;
  size_t next = 0;
  uint64_t generation = 0;
  // All access checks, the snapshot and the start position are handled in one With call, before
  // anything is sent. One changeset or run the caller may not see fails the whole watch.
  VN_CHECK_OK(state_.With([&](Model& m) -> Status {
    VN_TRY(who, RequireCaller(m, ctx));
    subject = who.subject_id;
    for (const auto& id : req.changeset_ids()) {
      VN_TRY(rec, FindChangeset(m, id));
      VN_TRY(slice, SliceWithRole(m, who, rec->cs.authoring_slice(), "reader"));
      (void)slice;
      // The record's own id is stored, not the text of the request, because events are matched
      // against the id they carry.
      changesets.insert(rec->cs.id());
      if (!req.include_snapshot()) continue;
      for (const auto& r : rec->runs) {
        // Checks of older patchsets are left out of the snapshot, whereas automation runs below
        // are included for every patchset of the changeset.
        if (r.patchset_id() != rec->cs.current_patchset_id()) continue;
        pb::WatchEvent e;
        e.set_kind("check.updated");
        e.set_changeset_id(r.changeset_id());
        e.set_run_id(r.id());
        *e.mutable_check_run() = r;
        snapshot.push_back(std::move(e));
      }
      for (const auto& r : m.changes.automation_runs) {
        if (r.changeset_id() != rec->cs.id()) continue;
        pb::WatchEvent e;
        e.set_kind("automation.updated");
        e.set_changeset_id(r.changeset_id());
        e.set_run_id(r.id());
        *e.mutable_automation_run() = r;
        snapshot.push_back(std::move(e));
      }
    }
    for (const auto& id : req.automation_run_ids()) {
      VN_TRY(run, VisibleRun(m, who, id));
      if (!req.include_snapshot()) continue;
      pb::WatchEvent e;
      e.set_kind("automation.updated");
      e.set_changeset_id(run->changeset_id());
      e.set_run_id(run->id());
      *e.mutable_automation_run() = *run;
      snapshot.push_back(std::move(e));
    }
    hub = m.changes.events;
    // Taken together with the snapshot, so a change made afterwards lies at or past this position
    // and is not lost between the two. The shared pointer lets the loop below use the hub outside
    // With.
    next = hub->Size();
    generation = hub->Generation();
    return Ok();
  }));
  // Sent before any event, so a client can tell that the watch has been accepted even while
  // nothing happens.
  VN_CHECK_OK(ctx.SendHeader());
  if (req.include_snapshot() && (!changesets.empty() || !runs.empty())) {
    for (const auto& e : snapshot) VN_CHECK_OK(stream.Send(e));
    // Marks the end of the snapshot. It is sent even if no runs were found, so a client waiting
    // for it does not hang; a watch of the inbox alone gets none.
    pb::WatchEvent marker;
    marker.set_kind("snapshot");
    VN_CHECK_OK(stream.Send(marker));
  }
  auto last_send = Clock::now();
  while (!ctx.context().Done()) {
    // The half-second limit exists for the heartbeat below: without it a quiet hub would keep the
    // loop from ever checking the time.
    auto entries =
        hub->Read(&next, ctx.context(), std::chrono::milliseconds(500));
    // The comparison uses the generation from the start of the watch, so a drop between two reads
    // is noticed too. Entries just read are discarded, and the stream ends with Ok rather than an
    // error.
    if (hub->Generation() != generation) return Ok();
    for (const auto& en : entries) {
      const pb::WatchEvent& e = en.event;
      bool wanted = false;
      if (e.kind() == "notification.created") {
        // Notifications go only to their recipient, and only if the inbox was asked for; a
        // matching changeset id does not deliver them.
        wanted = req.include_inbox() && en.recipient == subject;
      } else {
        wanted = changesets.count(e.changeset_id()) > 0 ||
                 (e.kind() == "automation.updated" && runs.count(e.run_id()));
      }
      if (!wanted) continue;
      VN_CHECK_OK(stream.Send(e));
      last_send = Clock::now();
    }
    // last_send moves only when something is sent, so a stream of events for others does not hold
    // the heartbeat back.
    if (Clock::now() - last_send >= std::chrono::seconds(2)) {
      pb::WatchEvent hb;
      hb.set_kind("heartbeat");
      VN_CHECK_OK(stream.Send(hb));
      last_send = Clock::now();
    }
  }
  return ctx.context().Err();
}

// ---- Controls ----

std::optional<Result<json>> AutomationControl(State& state, std::string_view op,
                                              const json& body) {
  // Each branch handles one control and runs inside a single With call. An unknown op falls
  // through to nullopt, which differs from an error: it tells the caller that the op is not
  // handled here. Keys read with at() are required and throw when absent; those read with value()
  // have defaults.
  if (op == "automation-run") {
    return state.With([&](Model& m) -> Result<json> {
      pb::AutomationRun run;
      run.set_id(m.NewId("arun_"));
      if (body.contains("changeset")) {
        VN_TRY(rec, FindChangeset(m, body["changeset"].get<std::string>()));
        run.set_changeset_id(rec->cs.id());
        run.set_account(rec->cs.authoring_slice().account());
        run.set_patchset_id(rec->cs.current_patchset_id());
      }
      // An account in the body wins over the one taken from the changeset; with neither, it stays
      // empty.
      run.set_account(body.value("account", run.account()));
      run.set_automation_id(body.value("automation_id", "auto_test"));
      run.set_event_kind("changeset.updated");
      run.set_action("bash");
      run.set_status("succeeded");
      run.set_attempt(1);
      run.set_max_attempts(1);
      run.set_created_at(m.NowText());
      run.set_event_id(m.NewId("evt_"));
      // Must follow the defaults above so the body can override them. Without a status the run
      // stays "succeeded" and gets a finish time; with {"status":"running"} finished_at stays
      // empty.
      SetRunFields(m, &run, body);
      for (const auto& l : body.value("logs", json::array())) {
        AppendAutomationLog(m, run.id(), l.value("chunk", ""),
                            l.value("stream", "stdout"));
      }
      m.changes.automation_runs.push_back(run);
      PublishAutomationRun(m, run);
      return json{{"run_id", run.id()}};
    });
  }
  if (op == "automation-update") {
    return state.With([&](Model& m) -> Result<json> {
      pb::AutomationRun* run = FindRun(m, body.at("run").get<std::string>());
      if (run == nullptr) return Fail("no such automation run");
      // Transitions are not checked, so a test may move a run from any status to any other.
      SetRunFields(m, run, body);
      PublishAutomationRun(m, *run);
      return json::object();
    });
  }
  if (op == "automation-log") {
    return state.With([&](Model& m) -> Result<json> {
      std::string id = body.at("run").get<std::string>();
      if (FindRun(m, id) == nullptr) return Fail("no such automation run");
      // Log chunks publish no event; a client sees them by calling ListAutomationRunLogs again.
      AppendAutomationLog(m, id, body.value("chunk", ""),
                          body.value("stream", "stdout"));
      return json::object();
    });
  }
  if (op == "check-update") {
    return state.With([&](Model& m) -> Result<json> {
      CheckRef c = FindCheck(m, body.at("run").get<std::string>());
      if (c.run == nullptr) return Fail("no such check run");
      if (body.contains("status")) c.run->set_status(body["status"]);
      if (body.contains("summary")) c.run->set_summary(body["summary"]);
      if (body.contains("duration_ms"))
        c.run->set_duration_ms(body["duration_ms"].get<int64_t>());
      if (body.contains("daemon_online"))
        c.run->set_daemon_online(body["daemon_online"].get<bool>());
      PublishCheckRun(m, *c.run);
      return json::object();
    });
  }
  if (op == "check-log") {
    return state.With([&](Model& m) -> Result<json> {
      std::string id = body.at("run").get<std::string>();
      if (FindCheck(m, id).run == nullptr) return Fail("no such check run");
      if (body.contains("chunk"))
        AppendCheckLog(m, id, body["chunk"].get<std::string>(),
                       body.value("stream", "stdout"));
      // Open defaults to true, so a test can send several chunks and close the log with the last
      // one. As the chunk is optional, the op can also just open or close. Chunk and close happen
      // in one With call, so a stream cannot see the log closed without that chunk.
      if (body.value("open", true))
        m.changes.open_check_logs.insert(id);
      else
        m.changes.open_check_logs.erase(id);
      return json::object();
    });
  }
  if (op == "notify") {
    return state.With([&](Model& m) -> Result<json> {
      Subject* s = m.FindByUsername(body.at("user").get<std::string>());
      if (s == nullptr) return Fail("no such user");
      pb::WatchEvent e;
      e.set_kind("notification.created");
      e.set_timestamp(m.NowText());
      pb::Notification* n = e.mutable_notification();
      n->set_id(m.NewId("ntf_"));
      n->set_kind(body.value("kind", "changeset.approved"));
      n->set_actor_username(body.value("actor", ""));
      n->set_title(body.value("title", ""));
      n->set_body(body.value("body", ""));
      n->set_changeset_id(body.value("changeset", ""));
      n->set_href(body.value("href", ""));
      n->set_created_at(m.NowText());
      // n points into e, which is moved away on the next line, so the id has to be copied first.
      std::string id = n->id();
      // The recipient is the subject id, not the username from the body, because WatchEvents
      // compares it with the caller's subject id.
      m.changes.events->Publish(std::move(e), s->id);
      return json{{"id", id}};
    });
  }
  if (op == "drop-streams") {
    return state.With([&](Model& m) -> Result<json> {
      m.changes.events->DropStreams();
      return json::object();
    });
  }
  return std::nullopt;
}

}  // namespace vn::fakeserver
