// The client side of the server's push events (WatchEvents): a background
// reader per subscription that tries a local runner's events relay first,
// (the runner's events socket, cli/internal/runnerd), then the server stream,
// reconnects with waits of 1 s doubling to 5 s, drops keep-alive events and
// hands every other event over through a queue of 64; a final status
// (InvalidArgument, NotFound, PermissionDenied, FailedPrecondition,
// Unimplemented, Unauthenticated) ends it with that error.
#ifndef VN_CLI_INTERNAL_EVENTS_EVENTS_H_
#define VN_CLI_INTERNAL_EVENTS_EVENTS_H_

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/base/context.h"
#include "core/base/error.h"
#include "proto/core/v1/notification.pb.h"
#include "rpc/conn.h"

namespace vn::events {

namespace v1 = ::vornwell::core::v1;

// Waits d or until ctx ends (its error then); nothing for d <= 0.
Status SleepWithContext(const Context& ctx, std::chrono::nanoseconds d);

// What a subscription asks for.
struct Subscription {
  std::vector<std::string> changeset_ids;
  std::vector<std::string> automation_run_ids;
  bool include_inbox = false;
  bool include_snapshot = false;
};

// One subscription's stream. The queues are the stream's own: Next waits for
// the next event; after the last one it gives nullopt, and FinalError then
// tells why the stream ended for good (nothing when its context ended).
class PushEventStream {
 public:
  ~PushEventStream();
  // The next event; nullopt once the stream has ended (or ctx ended).
  std::optional<v1::WatchEvent> Next(const Context& ctx);
  // Like Next, but gives up after timeout with timed_out set.
  std::optional<v1::WatchEvent> NextFor(const Context& ctx,
                                        std::chrono::milliseconds timeout,
                                        bool* timed_out);
  std::optional<Error> FinalError();
  // Stops the reader (as cancelling its context does) and waits for it.
  void Stop();

 private:
  friend std::shared_ptr<PushEventStream> OpenPushEventStream(
      const Context&, std::shared_ptr<rpc::Conn>,
      std::function<Context(const Context&)>, std::string, std::string, bool,
      std::string, std::function<std::string(std::string_view)>,
      const Subscription&);
  PushEventStream() = default;
  // Waits for room; false when ctx ended first.
  bool Push(const Context& ctx, v1::WatchEvent e);
  void Close(std::optional<Error> err);

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<v1::WatchEvent> queue_;
  bool closed_ = false;
  std::optional<Error> final_;
  CancelFunc cancel_;
  std::jthread reader_;
};

// Starts the reader and returns at once. creds, when set, gives every stream
// the call credentials. direct skips the local relay. getenv reads the run's
// environment (for the relay's socket path).
std::shared_ptr<PushEventStream> OpenPushEventStream(
    const Context& ctx, std::shared_ptr<rpc::Conn> conn,
    std::function<Context(const Context&)> creds, std::string server_addr,
    std::string token, bool direct, std::string home,
    std::function<std::string(std::string_view)> getenv,
    const Subscription& sub);

// A stream of one changeset whose "check.updated", "changeset.updated" and
// "automation.updated" events call offer (which must not block); the function
// returned stops it.
std::function<void()> StartChangesetPushWakeup(
    const Context& ctx, std::shared_ptr<rpc::Conn> conn,
    std::function<Context(const Context&)> creds, std::string server_addr,
    std::string token, std::string home,
    std::function<std::string(std::string_view)> getenv,
    std::string changeset_id, std::function<void()> offer);

}  // namespace vn::events

#endif  // VN_CLI_INTERNAL_EVENTS_EVENTS_H_
