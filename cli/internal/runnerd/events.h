// The local events relay: local watchers on this machine attach to the
// runner through a Unix socket and receive the server's event notices that
// match their filters, one JSON line per event, so that they need not open
// their own event stream to the server. The hub keeps the subscribers, tells
// the server the union of what they want, and copies every matching notice
// to them without ever waiting for a slow one.
#ifndef VN_CLI_INTERNAL_RUNNERD_EVENTS_H_
#define VN_CLI_INTERNAL_RUNNERD_EVENTS_H_

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/base/context.h"
#include "core/base/error.h"
#include "proto/core/v1/runner.pb.h"

namespace vn::runnerd {

namespace pbe = ::vornwell::core::v1;

// What a watcher follows.
struct EventFilter {
  std::vector<std::string> changeset_ids;
  std::vector<std::string> automation_run_ids;
  bool include_inbox = false;
  bool include_snapshot = false;
};

class LocalEventSubscriber {
 public:
  LocalEventSubscriber(uint64_t id, const EventFilter& f, size_t capacity);
  uint64_t id() const { return id_; }
  // Takes the next event line; false once done and drained of nothing to
  // wait for (done, or ctx ended).
  bool Next(const Context& ctx, std::string* line);
  // Offers a line without waiting; false when full or done.
  bool Offer(std::shared_ptr<const std::string> line);
  void CloseDone();
  bool IsDone();

 private:
  friend class EventRelayHub;
  uint64_t id_;
  std::set<std::string> changesets_, runs_;
  bool include_inbox_, include_snapshot_;
  bool snapshot_sent_ = false;  // guarded by the hub's lock
  size_t capacity_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::shared_ptr<const std::string>> events_;
  bool done_ = false;
};

class EventRelayHub {
 public:
  std::shared_ptr<LocalEventSubscriber> Add(const EventFilter& f,
                                            size_t capacity = 256);
  void Remove(uint64_t id);
  size_t Count() const;
  pbe::SubscribeEvents Aggregate() const;
  void FanOut(const pbe::WatchEvent& ev);
  void DisconnectAll();

 private:
  bool MatchesLocked(LocalEventSubscriber& s, const pbe::WatchEvent& ev);
  mutable std::mutex mu_;
  uint64_t next_id_ = 0;
  std::map<uint64_t, std::shared_ptr<LocalEventSubscriber>> subs_;
};

// The events socket path: the flag, else VORNWELL_RUNNER_EVENTS_SOCK (when
// getenv is given), else <home>/.vornwell/runner-events.sock; "", "0",
// "off", "none" and "false" switch the socket off (empty result).
std::string ResolveEventsSocketPath(
    std::string_view flag, std::string_view home,
    const std::function<std::string(std::string_view)>& getenv);

// Serves the hub on a Unix socket of mode 0600 in a folder of mode 0700
// owned by this user; a peer of another user is refused. The returned
// function stops it. on_change runs when subscribers come or go; on_attach
// when one attaches.
Result<std::function<void()>> ServeEventsSocket(
    const std::string& path, EventRelayHub& hub,
    std::function<void()> on_change, std::function<void()> on_attach);

// A watcher's side: connects, sends the filter, and calls on_event for each
// event until ctx ends or the runner drops it.
Status DialEventsSocket(const Context& ctx, const std::string& path,
                        const EventFilter& filter,
                        const std::function<void(const pbe::WatchEvent&)>& on_event);

}  // namespace vn::runnerd

#endif  // VN_CLI_INTERNAL_RUNNERD_EVENTS_H_
