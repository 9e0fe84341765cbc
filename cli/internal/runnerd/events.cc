#include "cli/internal/runnerd/events.h"

#include <google/protobuf/util/json_util.h>

#include <algorithm>

#include "core/strings/strings.h"

namespace vn::runnerd {

LocalEventSubscriber::LocalEventSubscriber(uint64_t id, const EventFilter& f,
                                           size_t capacity)
    : id_(id),
      changesets_(f.changeset_ids.begin(), f.changeset_ids.end()),
      runs_(f.automation_run_ids.begin(), f.automation_run_ids.end()),
      include_inbox_(f.include_inbox),
      include_snapshot_(f.include_snapshot),
      capacity_(std::max<size_t>(capacity, 1)) {}

bool LocalEventSubscriber::Offer(std::shared_ptr<const std::string> line) {
  std::lock_guard l(mu_);
  if (done_ || events_.size() >= capacity_) return false;
  events_.push_back(std::move(line));
  cv_.notify_all();
  return true;
}

bool LocalEventSubscriber::Next(const Context& ctx, std::string* line) {
  Context::Registration wake = ctx.OnDone([this] {
    std::lock_guard l(mu_);
    cv_.notify_all();
  });
  std::unique_lock l(mu_);
  cv_.wait(l, [&] { return !events_.empty() || done_ || ctx.Done(); });
  if (done_ || ctx.Done()) return false;
  *line = *events_.front();
  events_.pop_front();
  return true;
}

void LocalEventSubscriber::CloseDone() {
  std::lock_guard l(mu_);
  done_ = true;
  cv_.notify_all();
}

bool LocalEventSubscriber::IsDone() {
  std::lock_guard l(mu_);
  return done_;
}

std::shared_ptr<LocalEventSubscriber> EventRelayHub::Add(const EventFilter& f,
                                                         size_t capacity) {
  std::lock_guard l(mu_);
  uint64_t id = ++next_id_;
  auto s = std::make_shared<LocalEventSubscriber>(id, f, capacity);
  subs_[id] = s;
  return s;
}

void EventRelayHub::Remove(uint64_t id) {
  std::shared_ptr<LocalEventSubscriber> s;
  {
    std::lock_guard l(mu_);
    auto it = subs_.find(id);
    if (it == subs_.end()) return;
    s = it->second;
    subs_.erase(it);
  }
  s->CloseDone();
}

size_t EventRelayHub::Count() const {
  std::lock_guard l(mu_);
  return subs_.size();
}

pbe::SubscribeEvents EventRelayHub::Aggregate() const {
  std::lock_guard l(mu_);
  std::set<std::string> cs, runs;
  bool inbox = false;
  for (const auto& [id, s] : subs_) {
    cs.insert(s->changesets_.begin(), s->changesets_.end());
    runs.insert(s->runs_.begin(), s->runs_.end());
    inbox = inbox || s->include_inbox_;
  }
  pbe::SubscribeEvents out;
  for (const std::string& c : cs) out.add_changeset_ids(c);
  for (const std::string& r : runs) out.add_automation_run_ids(r);
  out.set_include_inbox(inbox);
  return out;
}

bool EventRelayHub::MatchesLocked(LocalEventSubscriber& s,
                                  const pbe::WatchEvent& ev) {
  const std::string& kind = ev.kind();
  if (kind == "snapshot") {
    if (!s.include_snapshot_ || s.snapshot_sent_) return false;
    s.snapshot_sent_ = true;
    return true;
  }
  if (kind == "automation.updated") {
    if (s.runs_.contains(ev.run_id())) return true;
    if (ev.has_automation_run()) {
      const auto& r = ev.automation_run();
      if (s.runs_.contains(r.parent_run_id()) ||
          s.changesets_.contains(r.changeset_id()))
        return true;
    }
    return s.changesets_.contains(ev.changeset_id());
  }
  if (kind == "notification.created") return s.include_inbox_;
  return s.changesets_.contains(ev.changeset_id());
}

void EventRelayHub::FanOut(const pbe::WatchEvent& ev) {
  std::string json;
  google::protobuf::util::JsonPrintOptions o;
  if (!google::protobuf::util::MessageToJsonString(ev, &json, o).ok()) return;
  json.push_back('\n');
  auto line = std::make_shared<const std::string>(std::move(json));
  std::vector<std::shared_ptr<LocalEventSubscriber>> matched;
  {
    std::lock_guard l(mu_);
    for (auto& [id, s] : subs_) {
      if (MatchesLocked(*s, ev)) matched.push_back(s);
    }
  }
  for (auto& s : matched) (void)s->Offer(line);
}

void EventRelayHub::DisconnectAll() {
  std::map<uint64_t, std::shared_ptr<LocalEventSubscriber>> all;
  {
    std::lock_guard l(mu_);
    all.swap(subs_);
  }
  for (auto& [id, s] : all) s->CloseDone();
}

std::string ResolveEventsSocketPath(
    std::string_view flag, std::string_view home,
    const std::function<std::string(std::string_view)>& getenv) {
  std::string v = strings::Trim(flag);
  if (v.empty() && getenv) v = strings::Trim(getenv("VORNWELL_RUNNER_EVENTS_SOCK"));
  std::string lower = strings::ToLower(v);
  if (lower == "0" || lower == "off" || lower == "none" || lower == "false")
    return "";
  if (v.empty()) {
    if (home.empty()) return "";
    return std::string(home) + "/.vornwell/runner-events.sock";
  }
  return v;
}

}  // namespace vn::runnerd
