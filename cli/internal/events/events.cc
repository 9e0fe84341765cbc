// The push-event reader, the local relay client and the changeset wake-up.
#include "cli/internal/events/events.h"

#include <google/protobuf/util/json_util.h>

#include <nlohmann/json.hpp>

#include "cli/internal/runnerd/events.h"
#include "core/strings/strings.h"
#include "proto/core/v1/notification.vnrpc.h"
#include "rpc/status.h"

namespace vn::events {

Status SleepWithContext(const Context& ctx, std::chrono::nanoseconds d) {
  // ctx is not looked at here, so a wait of zero or less succeeds even when ctx has already ended.
  if (d <= std::chrono::nanoseconds::zero()) return Ok();
  if (ctx.WaitFor(std::chrono::duration_cast<Clock::duration>(d)))
    return ctx.Err();
  return Ok();
}

namespace {

// The codes that end a subscription for good. Any other code, such as Unavailable, leads to
// another attempt.
bool FinalCode(rpc::Code c) {
  using C = rpc::Code;
  return c == C::kInvalidArgument || c == C::kNotFound ||
         c == C::kPermissionDenied || c == C::kFailedPrecondition ||
         c == C::kUnimplemented || c == C::kUnauthenticated;
}

// An error that carries no RPC status gives nullopt, which the reader treats as worth a retry.
std::optional<rpc::Code> StatusCodeOf(const Error& err) {
  if (const rpc::StatusDetail* st = rpc::StatusOf(err)) return st->code;
  return std::nullopt;
}

}  // namespace

PushEventStream::~PushEventStream() { Stop(); }

// Cancelling comes first, as the join would otherwise wait on a reader still receiving or waiting
// for room. Taking and releasing mu_ lets a waiter that has just tested its condition get to
// sleep, so that the notify reaches it. A second call finds the reader no longer joinable, and a
// call on the reader's own thread skips the join, which could never finish.
void PushEventStream::Stop() {
  if (cancel_) cancel_();
  { std::lock_guard lock(mu_); }
  cv_.notify_all();
  if (reader_.joinable() && reader_.get_id() != std::this_thread::get_id())
    reader_.join();
}

bool PushEventStream::Push(const Context& ctx, v1::WatchEvent e) {
  std::unique_lock lock(mu_);
  auto reg = ctx.OnDone([this] { cv_.notify_all(); });
  // A full queue holds the reader here, so it receives nothing more until NextFor takes an event.
  cv_.wait(lock, [&] { return queue_.size() < 64 || ctx.Done(); });
  // An ended ctx wins even when there is room: the event is dropped.
  if (ctx.Done()) return false;
  queue_.push_back(std::move(e));
  cv_.notify_all();
  return true;
}

// Events still queued stay there, and NextFor hands them out before it reports the end.
void PushEventStream::Close(std::optional<Error> err) {
  std::lock_guard lock(mu_);
  final_ = std::move(err);
  closed_ = true;
  cv_.notify_all();
}

std::optional<v1::WatchEvent> PushEventStream::NextFor(
    const Context& ctx, std::chrono::milliseconds timeout, bool* timed_out) {
  std::unique_lock lock(mu_);
  auto reg = ctx.OnDone([this] { cv_.notify_all(); });
  bool ready = cv_.wait_for(
      lock, timeout, [&] { return !queue_.empty() || closed_ || ctx.Done(); });
  if (timed_out != nullptr) *timed_out = !ready;
  // The queue decides, not the reason for waking: with two events left in a closed stream, two
  // calls return them and the third gives nullopt.
  if (queue_.empty()) return std::nullopt;
  v1::WatchEvent e = std::move(queue_.front());
  queue_.pop_front();
  // Push waits on the same condition variable for the queue to fall below 64.
  cv_.notify_all();
  return e;
}

std::optional<v1::WatchEvent> PushEventStream::Next(const Context& ctx) {
  while (true) {
    bool timed_out = false;
    auto e = NextFor(ctx, std::chrono::hours(1), &timed_out);
    // Only a round that timed out is repeated; nullopt without a timeout means that the stream or
    // ctx ended.
    if (e || !timed_out) return e;
  }
}

// nullopt has two meanings: the stream is still open, or it closed without an error.
std::optional<Error> PushEventStream::FinalError() {
  std::lock_guard lock(mu_);
  if (!closed_) return std::nullopt;
  return final_;
}

std::shared_ptr<PushEventStream> OpenPushEventStream(
    const Context& parent, std::shared_ptr<rpc::Conn> conn,
    std::function<Context(const Context&)> creds, std::string server_addr,
    std::string token, bool direct, std::string home,
    std::function<std::string(std::string_view)> getenv,
    const Subscription& sub_in) {
  std::shared_ptr<PushEventStream> s(new PushEventStream());
  auto [ctx, cancel] = Context::WithCancel(parent);
  s->cancel_ = cancel;
  // The reader holds a plain pointer, since a shared one would let the thread keep its own stream
  // alive. The destructor joins the reader before the members go.
  PushEventStream* self = s.get();
  s->reader_ = std::jthread([self, ctx = ctx, conn = std::move(conn),
                             creds = std::move(creds),
                             server_addr = std::move(server_addr),
                             token = std::move(token), direct,
                             home = std::move(home), getenv = std::move(getenv),
                             sub = sub_in] {
    std::optional<Error> final_err;
    // Every way out of the reader goes through here; without Close, a caller of Next would go on
    // waiting. final_err stays empty unless a final status set it.
    auto finish = [&] { self->Close(final_err); };
    // A local runner's relay first; when it cannot be reached or goes
    // away, the server stream takes over, silently.
    if (!direct) {
      std::string path = runnerd::ResolveEventsSocketPath("", home, getenv);
      if (!path.empty() && !strings::Trim(token).empty()) {
        runnerd::EventFilter filter{sub.changeset_ids, sub.automation_run_ids,
                                    sub.include_inbox, sub.include_snapshot};
        // A context of its own lets the callback end the relay connection without cancelling ctx,
        // which the server stream still needs.
        auto [rctx, rcancel] = Context::WithCancel(ctx);
        (void)runnerd::DialEventsSocket(
            rctx, path, filter,
            [self, rctx = rctx, rcancel = rcancel](const v1::WatchEvent& e) {
              if (e.kind() == "heartbeat") return;
              if (!self->Push(rctx, e)) rcancel();
            });
        rcancel();
        if (ctx.Done()) return finish();
      }
    }
    (void)server_addr;
    // Then the server stream, reopened until a final status or ctx's end.
    v1::WatchEventsRequest req;
    for (const auto& id : sub.changeset_ids) req.add_changeset_ids(id);
    for (const auto& id : sub.automation_run_ids)
      req.add_automation_run_ids(id);
    req.set_include_inbox(sub.include_inbox);
    req.set_include_snapshot(sub.include_snapshot);
    auto client = v1::NewNotificationServiceClient(conn);
    std::chrono::seconds wait(1);
    const std::chrono::seconds cap(5);
    while (true) {
      if (ctx.Done()) return finish();
      // creds is called anew for each attempt, so a reopened stream does not reuse the previous
      // call's context.
      Context base = creds ? creds(ctx) : ctx;
      auto [sctx, scancel] = Context::WithCancel(base);
      auto opened = client->WatchEvents(sctx, req);
      if (!opened) {
        scancel();
        if (ctx.Done()) return finish();
        auto code = StatusCodeOf(opened.error());
        if (code && FinalCode(*code)) {
          final_err = opened.error();
          return finish();
        }
        if (!SleepWithContext(ctx, wait)) return finish();
        // Failed opens in a row wait 1, 2, 4, then 5 seconds each, as min(8, 5) gives 5.
        wait = std::min(wait * 2, cap);
        continue;
      }
      bool delivered = false;
      std::optional<Error> recv_err;
      while (true) {
        auto got = (*opened)->Recv();
        if (!got) {
          recv_err = got.error();
          break;
        }
        if (*got == nullptr) break;  // the server ended the stream
        // Whatever arrives, a heartbeat included, shows that the stream works and puts the wait
        // back to 1 second; hence this comes before heartbeats are dropped.
        wait = std::chrono::seconds(1);
        delivered = true;
        if ((*got)->kind() == "heartbeat") continue;
        if (!self->Push(ctx, std::move(**got))) {
          scancel();
          return finish();
        }
      }
      scancel();
      if (ctx.Done()) return finish();
      // A stream the server ended without an error has no code to judge and is simply reopened.
      if (recv_err) {
        auto code = StatusCodeOf(*recv_err);
        if (code && FinalCode(*code)) {
          final_err = *recv_err;
          return finish();
        }
      }
      // Changes may go by while no stream is open, so the next request for named changesets or
      // runs asks for the snapshot even if the subscription did not.
      if (req.changeset_ids_size() > 0 || req.automation_run_ids_size() > 0)
        req.set_include_snapshot(true);
      if (!SleepWithContext(ctx, wait)) return finish();
      // Doubled after the sleep, and only if nothing arrived: a stream that delivered something is
      // reopened after 1 second, while silent ones wait longer each time.
      if (!delivered) wait = std::min(wait * 2, cap);
    }
  });
  return s;
}

std::function<void()> StartChangesetPushWakeup(
    const Context& parent, std::shared_ptr<rpc::Conn> conn,
    std::function<Context(const Context&)> creds, std::string server_addr,
    std::string token, std::string home,
    std::function<std::string(std::string_view)> getenv,
    std::string changeset_id, std::function<void()> offer) {
  auto [ctx, cancel] = Context::WithCancel(parent);
  Subscription sub;
  sub.changeset_ids = {std::move(changeset_id)};
  auto stream = OpenPushEventStream(
      ctx, std::move(conn), std::move(creds), std::move(server_addr),
      std::move(token), false, std::move(home), std::move(getenv), sub);
  // std::function needs a copyable callable and a jthread can only be moved, so the returned
  // function shares it through a pointer.
  auto task = std::make_shared<std::jthread>(
      [stream, ctx = ctx, offer = std::move(offer)] {
        // The loop also ends when the stream closes on a final status; offer is then not called
        // again.
        while (auto e = stream->Next(ctx)) {
          const std::string& k = e->kind();
          if (k == "check.updated" || k == "changeset.updated" ||
              k == "automation.updated")
            offer();
        }
      });
  // The cancel releases both threads, the reader and the task waiting in Next, before either is
  // joined. It must not be called from within offer, where the task would be joining itself.
  return [cancel = cancel, task, stream] {
    cancel();
    stream->Stop();
    if (task->joinable()) task->join();
  };
}

}  // namespace vn::events
