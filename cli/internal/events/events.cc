// The push-event reader, the local relay client and the changeset wake-up.
#include "cli/internal/events/events.h"

#include <google/protobuf/util/json_util.h>

#include <nlohmann/json.hpp>

#include "core/strings/strings.h"
#include "platform/unix_socket.h"
#include "proto/core/v1/notification.vnrpc.h"
#include "rpc/status.h"

namespace vn::events {

Status SleepWithContext(const Context& ctx, std::chrono::nanoseconds d) {
  if (d <= std::chrono::nanoseconds::zero()) return Ok();
  if (ctx.WaitFor(std::chrono::duration_cast<Clock::duration>(d)))
    return ctx.Err();
  return Ok();
}

std::string ResolveEventsSocketPath(
    std::string_view explicit_path, std::string_view home,
    const std::function<std::string(std::string_view)>& getenv) {
  (void)home;
  std::string p = strings::Trim(explicit_path);
  if (p.empty() && getenv)
    p = strings::Trim(getenv("VORNWELL_RUNNER_EVENTS_SOCK"));
  std::string lower = strings::ToLower(p);
  if (lower.empty() || lower == "0" || lower == "off" || lower == "none" ||
      lower == "false")
    return "";
  return p;
}

namespace {

class UnixRelayConn : public RelayConn {
 public:
  explicit UnixRelayConn(platform::UnixConn c) : conn_(std::move(c)) {}
  ~UnixRelayConn() override { Close(); }

  std::optional<v1::WatchEvent> Next(const Context& ctx) override {
    while (!closed_) {
      size_t nl = buf_.find('\n');
      if (nl != std::string::npos) {
        std::string line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        v1::WatchEvent e;
        google::protobuf::util::JsonParseOptions o;
        o.ignore_unknown_fields = true;
        if (google::protobuf::util::JsonStringToMessage(line, &e, o).ok())
          return e;
        continue;  // a line that does not read is skipped
      }
      if (ctx.Done()) return std::nullopt;
      // Short deadlines so that the end of ctx is seen promptly.
      conn_.SetDeadline(std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(200));
      char chunk[8192];
      auto n = conn_.Read(chunk, sizeof chunk);
      if (!n) {
        if (n.error().Is(platform::kErrIOTimeout)) continue;
        return std::nullopt;
      }
      if (*n == 0) return std::nullopt;
      buf_.append(chunk, *n);
    }
    return std::nullopt;
  }

  void Close() override {
    if (closed_) return;
    closed_ = true;
    (void)conn_.Close();
  }

 private:
  platform::UnixConn conn_;
  std::string buf_;
  bool closed_ = false;
};

bool FinalCode(rpc::Code c) {
  using C = rpc::Code;
  return c == C::kInvalidArgument || c == C::kNotFound ||
         c == C::kPermissionDenied || c == C::kFailedPrecondition ||
         c == C::kUnimplemented || c == C::kUnauthenticated;
}

std::optional<rpc::Code> StatusCodeOf(const Error& err) {
  if (const rpc::StatusDetail* st = rpc::StatusOf(err)) return st->code;
  return std::nullopt;
}

}  // namespace

Result<std::unique_ptr<RelayConn>> DialEventsSocket(
    const Context& ctx, const std::string& path, std::string_view server_addr,
    std::string_view token, const Subscription& sub) {
  if (ctx.Done()) return std::unexpected(ctx.Err().error());
  VN_TRY(conn, platform::DialUnix(path, std::chrono::seconds(2)));
  // The token goes only to a relay of this user.
  VN_TRY(uid, conn.PeerUID());
  if (uid != platform::CurrentUID())
    return Fail("runner events socket is owned by another user");
  nlohmann::json attach = {{"server_addr", std::string(server_addr)},
                           {"token", std::string(token)},
                           {"changeset_ids", sub.changeset_ids},
                           {"automation_run_ids", sub.automation_run_ids},
                           {"include_inbox", sub.include_inbox},
                           {"include_snapshot", sub.include_snapshot}};
  conn.SetDeadline(std::chrono::steady_clock::now() + std::chrono::seconds(5));
  VN_CHECK_OK(conn.WriteAll(attach.dump() + "\n"));
  conn.SetDeadline(std::chrono::steady_clock::time_point::max());
  return std::unique_ptr<RelayConn>(new UnixRelayConn(std::move(conn)));
}

PushEventStream::~PushEventStream() { Stop(); }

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
  cv_.wait(lock, [&] { return queue_.size() < 64 || ctx.Done(); });
  if (ctx.Done()) return false;
  queue_.push_back(std::move(e));
  cv_.notify_all();
  return true;
}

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
  if (queue_.empty()) return std::nullopt;
  v1::WatchEvent e = std::move(queue_.front());
  queue_.pop_front();
  cv_.notify_all();
  return e;
}

std::optional<v1::WatchEvent> PushEventStream::Next(const Context& ctx) {
  while (true) {
    bool timed_out = false;
    auto e = NextFor(ctx, std::chrono::hours(1), &timed_out);
    if (e || !timed_out) return e;
  }
}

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
  PushEventStream* self = s.get();
  s->reader_ = std::jthread(
      [self, ctx = ctx, conn = std::move(conn), creds = std::move(creds),
       server_addr = std::move(server_addr), token = std::move(token), direct,
       home = std::move(home), getenv = std::move(getenv), sub = sub_in] {
        std::optional<Error> final_err;
        auto finish = [&] { self->Close(final_err); };
        // The local relay first.
        if (!direct) {
          std::string path = ResolveEventsSocketPath("", home, getenv);
          if (!path.empty() && !strings::Trim(token).empty()) {
            if (auto relay =
                    DialEventsSocket(ctx, path, server_addr, token, sub)) {
              while (auto e = (*relay)->Next(ctx)) {
                if (e->kind() == "heartbeat") continue;
                if (!self->Push(ctx, std::move(*e))) break;
              }
              (*relay)->Close();
              if (ctx.Done()) return finish();
            }
          }
        }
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
          if (recv_err) {
            auto code = StatusCodeOf(*recv_err);
            if (code && FinalCode(*code)) {
              final_err = *recv_err;
              return finish();
            }
          }
          if (req.changeset_ids_size() > 0 || req.automation_run_ids_size() > 0)
            req.set_include_snapshot(true);
          if (!SleepWithContext(ctx, wait)) return finish();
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
  auto task = std::make_shared<std::jthread>(
      [stream, ctx = ctx, offer = std::move(offer)] {
        while (auto e = stream->Next(ctx)) {
          const std::string& k = e->kind();
          if (k == "check.updated" || k == "changeset.updated" ||
              k == "automation.updated")
            offer();
        }
      });
  return [cancel = cancel, task, stream] {
    cancel();
    stream->Stop();
    if (task->joinable()) task->join();
  };
}

}  // namespace vn::events
