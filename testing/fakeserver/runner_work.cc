/*
 * Plays the server end of the runner work stream for tests: it hands out check runs, records what
 * runners send back and lets control operations disturb the exchange. Connect registers a stream
 * and then only reads from it, while a sender thread per stream writes what others put in its
 * queue. QueueRuns adds runs to queued_, and Deliver moves them to an open stream, at once or when
 * the next one registers. Updates that come back are kept with their run and reported through
 * Control. mu_ guards all of this state and cv_ wakes the senders. The model's lock is taken and
 * released before mu_, so the two are not held together.
 */
#include "testing/fakeserver/runner_work.h"

#include <fmt/format.h>
#include <google/protobuf/util/json_util.h>

#include <thread>

#include "testing/fakeserver/runner_doorbell.h"
#include "testing/fakeserver/services.h"

namespace vn::fakeserver {

using json = nlohmann::json;
using rpc::Code;

// One registered stream: its sender thread drains the outbound queue, so
// that control operations never write to the stream themselves.
struct RunnerWork::Conn {
  uint64_t id = 0;
  std::string daemon_id;
  // Filled by SendTo and emptied by the sender thread, both under mu_.
  std::deque<pb::ServerMessage> out;
  // Stops new runs from being delivered here and lets the sender finish; messages queued before a
  // normal end are still sent.
  bool closed = false;
  bool drop = false;  // end the stream with Unavailable at the next message
};

struct RunnerWork::Run {
  std::string id;
  pb::CheckRunSpec spec;
  pb::RunChecks message;  // the whole message, with this run as its only check
  std::string daemon_id;  // where it was delivered
  bool delivered = false;
  // The map's order gives RunJSON the log in sequence and the release of acknowledgements its
  // highest number, whatever order the updates arrived in.
  std::map<int64_t, pb::CheckRunUpdate> updates;  // by client_seq
  int duplicates = 0;  // updates received again with a known sequence
  // Highest sequence acknowledged so far; it doesn't move while acknowledgements are withheld.
  int64_t acked = 0;
  bool withheld = false;  // acknowledgements held back for this run
};

RunnerWork::RunnerWork(State& state) : state_(state) {}
RunnerWork::~RunnerWork() = default;

// Returns copies, so the caller can go on to take the model's lock without holding mu_.
std::vector<RunnerRegistration> RunnerWork::Registrations() const {
  std::lock_guard l(mu_);
  std::vector<RunnerRegistration> out;
  for (const auto& [id, r] : regs_) out.push_back(r);
  return out;
}

// Only queues the message, so it doesn't block on the network; the caller holds mu_. All senders
// wait on the same cv_, hence notify_all: waking just one could wake the wrong stream's sender.
void RunnerWork::SendTo(Conn& c, const pb::ServerMessage& m) {
  c.out.push_back(m);
  cv_.notify_all();
}

// Hands every queued run to an open stream (the oldest registered one).
void RunnerWork::Deliver() {
  if (queued_.empty()) return;
  std::shared_ptr<Conn> target;
  for (auto& [id, c] : conns_) {
    // A stream marked for dropping is passed over, since it ends at its next message and would
    // take the runs with it.
    if (!c->closed && !c->drop) {
      target = c;
      break;
    }
  }
  // Without a usable stream the runs stay queued, and the next Connect tries again.
  if (!target) return;
  // Runs queued together go out in one message when they were queued as one.
  std::map<std::string, pb::RunChecks> batches;
  // The map sorts its keys as text, which would put "cs_batch_10" before "cs_batch_9"; this list
  // keeps the order of queueing.
  std::vector<std::string> order;
  for (const std::string& id : queued_) {
    Run& r = *runs_[id];
    std::string batch = r.message.changeset_id();
    if (!batches.contains(batch)) {
      order.push_back(batch);
      // The first run of a batch supplies the shared fields, and each run then adds its own spec
      // as a check.
      pb::RunChecks m = r.message;
      m.clear_checks();
      batches[batch] = m;
    }
    *batches[batch].add_checks() = r.spec;
    // Set once the run is assigned to a stream; the sender thread writes the message later.
    r.delivered = true;
    r.daemon_id = target->daemon_id;
  }
  queued_.clear();
  for (const std::string& b : order) {
    pb::ServerMessage m;
    *m.mutable_run_checks() = batches[b];
    SendTo(*target, m);
  }
}

Status RunnerWork::Connect(rpc::ServerContext& ctx,
                           pb::RunnerService_ConnectServer& s) {
  std::optional<Principal> who =
      state_.With([&](Model& m) { return Caller(m, ctx); });
  if (!who) return StatusFail(Code::kUnauthenticated, "missing credentials");
  VN_TRY(first, s.Recv());
  if (!first || !first->has_register_()) {
    return StatusFail(Code::kInvalidArgument,
                      "the first message of a runner stream registers it");
  }
  // Shared by conns_, the sender thread and this call, so it outlives its removal from the map
  // below.
  auto conn = std::make_shared<Conn>();
  {
    std::lock_guard l(mu_);
    // A runner of one user and name keeps its id across streams.
    std::string id;
    for (auto& [did, r] : regs_) {
      if (r.subject_id == who->subject_id &&
          r.registration.name() == first->register_().name()) {
        id = did;
      }
    }
    // Nothing here removes registrations, so the size gives a fresh number: with two runners
    // known, the third becomes dmn_3.
    if (id.empty()) id = fmt::format("dmn_{}", regs_.size() + 1);
    RunnerRegistration& reg = regs_[id];
    reg.daemon_id = id;
    reg.subject_id = who->subject_id;
    // A reconnecting runner replaces its registration, while its counters carry on from earlier
    // streams.
    reg.registration = first->register_();
    reg.connected = true;
    ++reg.streams;
    conn->id = ++next_conn_;
    conn->daemon_id = id;
    conns_[conn->id] = conn;
    pb::ServerMessage ok;
    ok.mutable_registered()->set_daemon_id(id);
    // Queued before Deliver runs, so the runner learns its id before it can receive any checks.
    SendTo(*conn, ok);
    Deliver();
  }
  // The sender: everything queued for this stream, in order.
  std::jthread sender([this, conn, &s] {
    std::unique_lock l(mu_);
    for (;;) {
      // The wait also ends on closed, but the thread returns only when the queue is empty, so a
      // message queued just before the end still goes out.
      cv_.wait(l, [&] { return conn->closed || !conn->out.empty(); });
      if (conn->out.empty()) return;
      pb::ServerMessage m = std::move(conn->out.front());
      conn->out.pop_front();
      // Sending can block, so the lock is released meanwhile; otherwise one slow runner would hold
      // up every other stream and control operation.
      l.unlock();
      Status st = s.Send(m);
      l.lock();
      if (!st) {
        // After a failed send the rest of the queue is abandoned, and the mark keeps Deliver from
        // choosing this stream. The reading loop ends separately, through its own Recv.
        conn->closed = true;
        cv_.notify_all();
        return;
      }
    }
  });
  Status end = Ok();
  for (;;) {
    // Waits without mu_, which is taken only once there is something to handle.
    auto msg = s.Recv();
    std::unique_lock l(mu_);
    // Tested before the result is looked at, so a dropped stream ends with Unavailable even if
    // Recv failed, and the message that woke the reader is discarded.
    if (conn->drop) {
      end = StatusFail(Code::kUnavailable, "stream dropped by the test server");
      break;
    }
    if (!msg) {
      end = std::unexpected(msg.error());
      break;
    }
    // An empty result without an error means the runner finished sending, so the stream ends with
    // Ok.
    if (!*msg) break;
    RunnerRegistration& reg = regs_[conn->daemon_id];
    const pb::DaemonMessage& m = **msg;
    if (m.has_heartbeat()) {
      ++reg.heartbeats;
    } else if (m.has_detach()) {
      ++reg.detaches;
      break;  // an orderly end: the runner goes to standby
    } else if (m.has_subscribe_events()) {
      reg.subscriptions.push_back(m.subscribe_events());
    } else if (m.has_check_update()) {
      const pb::CheckRunUpdate& u = m.check_update();
      auto it = runs_.find(u.run_id());
      // An update for an unknown run is ignored and gets no acknowledgement.
      if (it == runs_.end()) continue;
      Run& r = *it->second;
      // emplace keeps the first copy: a second update with sequence 4 only raises the duplicate
      // count, even if its content differs.
      if (!r.updates.emplace(u.client_seq(), u).second) ++r.duplicates;
      if (!withhold_acks_ && !r.withheld) {
        // The number never goes back: after 5, a repeated 3 is answered with 5 again.
        r.acked = std::max(r.acked, u.client_seq());
        pb::ServerMessage ack;
        ack.mutable_check_ack()->set_run_id(r.id);
        ack.mutable_check_ack()->set_acked_client_seq(r.acked);
        SendTo(*conn, ack);
      }
    }
  }
  {
    std::lock_guard l(mu_);
    conn->closed = true;
    conns_.erase(conn->id);
    // This stream is already out of conns_, so only others count. A runner that reconnected before
    // its old stream ended therefore stays connected.
    bool other = false;
    for (auto& [id, c] : conns_)
      other = other || c->daemon_id == conn->daemon_id;
    regs_[conn->daemon_id].connected = other;
    cv_.notify_all();
  }
  // Joined outside the block above because the sender needs mu_ to see closed and return. It must
  // finish before this call does, since it uses the stream by reference.
  sender.join();
  return end;
}

Result<pb::StandbyPollResponse> RunnerWork::StandbyPoll(
    rpc::ServerContext& ctx, const pb::StandbyPollRequest& req) {
  std::optional<Principal> who =
      state_.With([&](Model& m) { return Caller(m, ctx); });
  if (!who) return StatusFail(Code::kUnauthenticated, "missing credentials");
  std::lock_guard l(mu_);
  if (!standby_supported_) {
    return StatusFail(Code::kFailedPrecondition,
                      "this server keeps runners connected");
  }
  pb::StandbyPollResponse r;
  // Finds the runner by user and name, as Connect does. A name that never registered still gets an
  // answer, but without a daemon id.
  for (auto& [id, reg] : regs_) {
    if (reg.subject_id == who->subject_id &&
        reg.registration.name() == req.name()) {
      r.set_daemon_id(id);
      ++reg.polls;
      reg.last_poll_doorbell_open = req.doorbell_open();
    }
  }
  // Tells of any undelivered run, as runs aren't tied to a runner until Deliver picks a stream.
  r.set_pending(!queued_.empty());
  r.set_poll_after_ms(poll_after_ms_);
  r.set_safety_poll_after_ms(safety_poll_after_ms_);
  if (doorbell_) {
    r.set_doorbell_url(doorbell_->url());
    r.set_doorbell_token(doorbell_->token());
  }
  return r;
}

// Reads the run's state, so the caller holds mu_. The "final" entry stays null until an update
// marked final has arrived.
json RunnerWork::RunJSON(const Run& r) const {
  json updates = json::array();
  std::string log;
  json final_update = nullptr;
  google::protobuf::util::JsonPrintOptions o;
  // Keeps names such as client_seq as the proto file spells them; the default would turn them into
  // clientSeq.
  o.preserve_proto_field_names = true;
  for (const auto& [seq, u] : r.updates) {
    std::string text;
    (void)google::protobuf::util::MessageToJsonString(u, &text, o);
    // With exceptions turned off, text that doesn't parse yields a discarded value and doesn't
    // throw.
    updates.push_back(json::parse(text, nullptr, false));
    log += u.log_chunk();
    if (u.final()) final_update = updates.back();
  }
  return json{{"run_id", r.id},           {"name", r.spec.name()},
              {"delivered", r.delivered}, {"daemon_id", r.daemon_id},
              {"updates", updates},       {"duplicates", r.duplicates},
              {"acked", r.acked},         {"log", log},
              {"final", final_update}};
}

// "runner-queue": {"account", "commit_id" (default the head), "server_addr",
// "checks": [{"name", "command", "image", "env", "secret_env",
// "capture_paths", "materialize_paths", "timeout_ms", "setup"}]}: one
// message with a run per check.
Result<json> RunnerWork::QueueRuns(const json& body) {
  // {"account", "commit_id" (default the head), "server_addr", "checks":
  // [{"name", "command", "image", "env", "secret_env", "capture_paths",
  // "materialize_paths", "timeout_ms", "setup"}]}: one message with a run
  // per check.
  std::string tree;
  std::string commit = body.value("commit_id", "");
  VN_CHECK_OK(state_.With([&](Model& m) -> Status {
    if (commit.empty()) commit = m.HeadCommitId();
    const pb::Commit* c = m.FindCommit(commit);
    if (c == nullptr) return Fail("unknown commit " + commit);
    tree = c->root_tree_id();
    return Ok();
  }));
  // Held until Deliver has run, so a runner connecting meanwhile can't pick up half of the batch.
  std::lock_guard l(mu_);
  pb::RunChecks base;
  // The number is the one the first check is about to get. With next_run_ at 4, two checks make
  // cs_batch_5 with run_5 and run_6, and the next batch is cs_batch_7.
  base.set_changeset_id(fmt::format("cs_batch_{}", next_run_ + 1));
  base.set_result_tree_id(tree);
  base.mutable_slice()->set_account(body.value("account", ""));
  base.mutable_slice()->set_slice(body.value("slice", ""));
  base.set_slice_id(body.value("slice_id", ""));
  base.set_server_addr(body.value("server_addr", ""));
  json ids = json::array();
  const json checks = body.value("checks", json::array());
  for (const json& c : checks) {
    auto run = std::make_shared<Run>();
    // The default is computed even when the body names a run_id, so the counter moves on for each
    // check and batch ids stay distinct.
    run->id = c.value("run_id", fmt::format("run_{}", ++next_run_));
    pb::CheckRunSpec& s = run->spec;
    s.set_run_id(run->id);
    s.set_name(c.value("name", run->id));
    s.set_command(c.value("command", "true"));
    s.set_image(c.value("image", ""));
    s.set_working_dir(c.value("working_dir", ""));
    s.set_timeout_ms(c.value("timeout_ms", int64_t{0}));
    s.set_network(c.value("network", false));
    // A named copy, because items() refers to the object it walks.
    const json env = c.value("env", json::object());
    for (const auto& [k, v] : env.items())
      (*s.mutable_env())[k] = v.get<std::string>();
    auto strings_of = [&](const char* key) {
      std::vector<std::string> out;
      const json list = c.value(key, json::array());
      for (const auto& v : list) out.push_back(v.get<std::string>());
      return out;
    };
    for (auto& v : strings_of("secret_env")) s.add_secret_env(v);
    for (auto& v : strings_of("capture_paths")) s.add_capture_paths(v);
    for (auto& v : strings_of("materialize_paths")) s.add_materialize_paths(v);
    for (auto& v : strings_of("setup")) s.add_setup(v);
    run->message = base;
    // Holds back acknowledgements for this run alone, until the "acks" control releases them.
    run->withheld = c.value("withhold_acks", false);
    runs_[run->id] = run;
    run_order_.push_back(run->id);
    queued_.push_back(run->id);
    ids.push_back(run->id);
  }
  Deliver();
  return json{{"run_ids", ids}};
}

// Called with mu_ held, like RunJSON.
json RunnerWork::DaemonsJSON() const {
  json out = json::array();
  google::protobuf::util::JsonPrintOptions o;
  o.preserve_proto_field_names = true;
  for (const auto& [id, r] : regs_) {
    std::string reg;
    (void)google::protobuf::util::MessageToJsonString(r.registration, &reg, o);
    json subs = json::array();
    for (const auto& sub : r.subscriptions) {
      std::string t;
      (void)google::protobuf::util::MessageToJsonString(sub, &t, o);
      subs.push_back(json::parse(t, nullptr, false));
    }
    out.push_back({{"daemon_id", id},
                   {"connected", r.connected},
                   {"streams", r.streams},
                   {"heartbeats", r.heartbeats},
                   {"detaches", r.detaches},
                   {"polls", r.polls},
                   {"last_poll_doorbell_open", r.last_poll_doorbell_open},
                   {"subscriptions", subs},
                   {"registration", json::parse(reg, nullptr, false)}});
  }
  return json{{"daemons", out}};
}

// The controls that speak on the open streams: a drop, a ping, the
// acknowledgements, a cancel and an event notice. Called with mu_ held.
std::optional<Result<json>> RunnerWork::StreamControl(std::string_view what,
                                                      const json& body) {
  if (what == "drop") {
    // Ends every open stream with Unavailable; a ping makes the runner answer
    // at once, so the stream's reader sees the request without waiting for a
    // heartbeat.
    int n = 0;
    for (auto& [id, c] : conns_) {
      if (c->closed) continue;
      c->drop = true;
      pb::ServerMessage ping;
      ping.mutable_ping();
      SendTo(*c, ping);
      ++n;
    }
    return json{{"dropped", n}};
  }
  if (what == "ping") {
    for (auto& [id, c] : conns_) {
      pb::ServerMessage ping;
      ping.mutable_ping();
      SendTo(*c, ping);
    }
    return json::object();
  }
  if (what == "acks") {
    // {"withhold": bool}: holds acknowledgements back, or releases them,
    // acknowledging everything received so far on every open stream.
    withhold_acks_ = body.value("withhold", false);
    if (!withhold_acks_) {
      for (auto& [id, r] : runs_) {
        r->withheld = false;
        // A run with no updates has no last sequence; reading rbegin() of an empty map would be
        // undefined.
        if (r->updates.empty()) continue;
        r->acked = r->updates.rbegin()->first;
        for (auto& [cid, c] : conns_) {
          // Only streams of the runner that was given the run are told, including one it opened
          // after the updates came in.
          if (c->closed || c->daemon_id != r->daemon_id) continue;
          pb::ServerMessage ack;
          ack.mutable_check_ack()->set_run_id(r->id);
          ack.mutable_check_ack()->set_acked_client_seq(r->acked);
          SendTo(*c, ack);
        }
      }
    }
    return json::object();
  }
  if (what == "cancel") {
    for (auto& [id, c] : conns_) {
      pb::ServerMessage m;
      // The id isn't looked up, so a test can also cancel a run that was never queued.
      m.mutable_cancel_check()->set_run_id(body.value("run_id", ""));
      SendTo(*c, m);
    }
    return json::object();
  }
  if (what == "event") {
    // {"kind", "changeset_id", "run_id", "summary"}: an event notice to every
    // open stream.
    for (auto& [id, c] : conns_) {
      pb::ServerMessage m;
      pb::WatchEvent* e = m.mutable_event_notice();
      e->set_kind(body.value("kind", "changeset.updated"));
      e->set_changeset_id(body.value("changeset_id", ""));
      e->set_run_id(body.value("run_id", ""));
      e->set_summary(body.value("summary", ""));
      SendTo(*c, m);
    }
    return json::object();
  }
  return std::nullopt;
}

// The controls of standby: its settings, the doorbell and its ring. Called
// with mu_ held.
std::optional<Result<json>> RunnerWork::StandbyControl(std::string_view what,
                                                       const json& body) {
  if (what == "standby") {
    // {"supported", "poll_after_ms", "safety_poll_after_ms"}
    standby_supported_ = body.value("supported", true);
    // Each call sets all three values, so a key left out returns to its default: an empty body
    // means supported, with both delays at 0.
    poll_after_ms_ = body.value("poll_after_ms", int64_t{0});
    safety_poll_after_ms_ = body.value("safety_poll_after_ms", int64_t{0});
    return json::object();
  }
  if (what == "doorbell") {
    // {"on": true} starts the websocket doorbell that standby polls hand out.
    if (body.value("on", true) && !doorbell_) {
      // Started at most once. Later calls report the same address and the number of connections,
      // and "on": false only reports.
      auto d = RunnerDoorbell::Start();
      if (!d) return Result<json>(std::unexpected(d.error()));
      doorbell_ = std::move(*d);
    }
    return json{{"url", doorbell_ ? doorbell_->url() : ""},
                {"connected", doorbell_ ? doorbell_->Connected() : 0}};
  }
  if (what == "ring") {
    if (!doorbell_) return Result<json>(Fail("the doorbell is not on"));
    return json{{"rung", doorbell_->Ring()}};
  }
  return std::nullopt;
}

std::optional<Result<json>> RunnerWork::Control(std::string_view op,
                                                const json& body) {
  if (!op.starts_with("runner-")) return std::nullopt;
  // Drops the seven characters of "runner-", so "runner-queue" becomes "queue".
  std::string_view what = op.substr(7);
  // Called without mu_, because QueueRuns needs the model's lock first and then takes mu_ itself.
  if (what == "queue") return QueueRuns(body);
  if (what == "runs") {
    std::lock_guard l(mu_);
    json out = json::array();
    for (const std::string& id : run_order_) out.push_back(RunJSON(*runs_[id]));
    return json{{"runs", out}};
  }
  if (what == "run") {
    std::lock_guard l(mu_);
    auto it = runs_.find(body.value("run_id", ""));
    if (it == runs_.end()) return Result<json>(Fail("no such run"));
    return RunJSON(*it->second);
  }
  if (what == "daemons") {
    std::lock_guard l(mu_);
    return DaemonsJSON();
  }
  std::lock_guard l(mu_);
  if (auto r = StreamControl(what, body)) return r;
  if (auto r = StandbyControl(what, body)) return r;
  // Every other name starting with "runner-" ends here as an error, not as nullopt. A handler of
  // further such names, like RunnerJobs with "runner-jobs", therefore has to be asked before this
  // one.
  return Result<json>(
      Fail(fmt::format("unknown control operation \"{}\"", op)));
}

// Lets two implementations share one service: the methods listed in names are taken from other,
// and the rest of desc keeps its own. A name that either side lacks changes nothing, and no method
// is added.
rpc::ServiceDesc WithMethodsOf(rpc::ServiceDesc desc,
                               const rpc::ServiceDesc& other,
                               const std::set<std::string>& names) {
  for (rpc::MethodDesc& m : desc.methods) {
    if (!names.contains(m.name)) continue;
    for (const rpc::MethodDesc& o : other.methods) {
      if (o.name == m.name) m = o;
    }
  }
  return desc;
}

}  // namespace vn::fakeserver
