// The local events socket: a Unix socket of mode 0600 in a folder of mode
// 0700 that this user owns; a peer running as another user is refused. A
// watcher sends one JSON line with its filter and then reads one JSON line
// per event until the runner drops it.
#include <fmt/format.h>
#include <google/protobuf/util/json_util.h>
#include <nlohmann/json.hpp>

#include <sys/socket.h>

#include <thread>

#include "cli/internal/runnerd/daemon.h"
#include "cli/internal/runnerd/events.h"
#include "platform/fs.h"
#include "platform/unix_socket.h"

namespace vn::runnerd {

namespace {

using namespace std::chrono_literals;

// Makes the socket's folder exist with mode 0700 and checks that this user
// owns it and nobody else may enter it.
Status PrepareSocketDir(const std::string& dir) {
  auto info = platform::Lstat(dir);
  if (!info) {
    if (!platform::IsNotExist(info.error())) return std::unexpected(info.error());
    VN_CHECK_OK(platform::MkdirAll(dir, 0700));
    VN_CHECK_OK(platform::Chmod(dir, 0700));
    VN_TRY(again, platform::Lstat(dir));
    info = again;
  }
  if (info->IsSymlink() || !info->IsDir()) {
    return Fail(fmt::format("events socket folder {} is not a directory", dir));
  }
  if (info->uid != platform::CurrentUID()) {
    return Fail(fmt::format("events socket folder {} belongs to another user", dir));
  }
  if ((info->Perm() & 077) != 0) {
    // A folder we own but others may enter: close it.
    VN_CHECK_OK(platform::Chmod(dir, 0700));
  }
  return Ok();
}

Result<EventFilter> ReadFilter(platform::UnixConn& c) {
  std::string line;
  char ch;
  c.SetDeadline(std::chrono::steady_clock::now() + 10s);
  while (line.size() < (1 << 20)) {
    VN_TRY(n, c.Read(&ch, 1));
    if (n == 0) return Fail("events socket: the watcher sent no filter");
    if (ch == '\n') break;
    line.push_back(ch);
  }
  c.SetDeadline(std::chrono::steady_clock::time_point::max());
  auto j = nlohmann::json::parse(line, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return Fail("events socket: bad filter");
  EventFilter f;
  auto strings_of = [&](const char* key) {
    std::vector<std::string> out;
    if (j.contains(key) && j[key].is_array()) {
      for (const auto& v : j[key])
        if (v.is_string()) out.push_back(v.get<std::string>());
    }
    return out;
  };
  f.changeset_ids = strings_of("changeset_ids");
  f.automation_run_ids = strings_of("automation_run_ids");
  f.include_inbox = j.value("include_inbox", false);
  f.include_snapshot = j.value("include_snapshot", false);
  return f;
}

struct SocketServer {
  platform::UnixListener listener;
  std::string path;
  EventRelayHub* hub;
  std::function<void()> on_change, on_attach;
  std::jthread accept_thread;
  std::mutex mu;
  std::vector<std::jthread> conns;
  std::atomic<bool> stopping{false};

  void Serve(platform::UnixConn c) {
    auto uid = c.PeerUID();
    if (!uid || *uid != platform::CurrentUID()) {
      (void)c.Close();
      return;
    }
    auto filter = ReadFilter(c);
    if (!filter) {
      (void)c.Close();
      return;
    }
    auto sub = hub->Add(*filter);
    if (on_attach) on_attach();
    if (on_change) on_change();
    // A watcher that hangs up ends its subscription: a reader notices the
    // end of its input and drops it.
    std::jthread watch_close([&c, sub](std::stop_token) {
      char b;
      for (;;) {
        auto n = c.Read(&b, 1);
        if (!n || *n == 0) break;
      }
      sub->CloseDone();
    });
    auto [ctx, cancel] = Context::WithCancel(Context::Background());
    std::string line;
    while (sub->Next(ctx, &line)) {
      if (!c.WriteAll(line)) break;
    }
    hub->Remove(sub->id());
    ::shutdown(c.fd(), SHUT_RDWR);
    watch_close.join();
    (void)c.Close();
    if (!stopping.load() && on_change) on_change();
  }
};

}  // namespace

Result<std::function<void()>> ServeEventsSocket(
    const std::string& path, EventRelayHub& hub, std::function<void()> on_change,
    std::function<void()> on_attach) {
  VN_CHECK_OK(PrepareSocketDir(platform::Dir(path)));
  if (auto info = platform::Lstat(path); info) {
    // A socket left by a runner that is gone is replaced; one that answers
    // belongs to a runner still running.
    if (auto c = platform::DialUnix(path, 500ms); c) {
      (void)c->Close();
      return Fail(fmt::format("another runner serves the events socket {}", path));
    }
    VN_CHECK_OK(platform::Remove(path));
  }
  auto srv = std::make_shared<SocketServer>();
  VN_TRY(l, platform::UnixListener::Bind(path));
  srv->listener = std::move(l);
  VN_CHECK_OK(platform::Chmod(path, 0600));
  VN_CHECK_OK(srv->listener.Listen());
  srv->path = path;
  srv->hub = &hub;
  srv->on_change = std::move(on_change);
  srv->on_attach = std::move(on_attach);
  SocketServer* raw = srv.get();
  srv->accept_thread = std::jthread([raw] {
    while (!raw->stopping.load()) {
      auto c = raw->listener.Accept();
      if (!c) {
        if (raw->stopping.load()) return;
        std::this_thread::sleep_for(50ms);
        continue;
      }
      std::lock_guard lk(raw->mu);
      raw->conns.emplace_back(
          [raw, conn = std::move(*c)]() mutable { raw->Serve(std::move(conn)); });
    }
  });
  return std::function<void()>([srv] {
    srv->stopping.store(true);
    srv->listener.Shutdown();
    if (srv->accept_thread.joinable()) srv->accept_thread.join();
    srv->hub->DisconnectAll();
    std::vector<std::jthread> conns;
    {
      std::lock_guard lk(srv->mu);
      conns.swap(srv->conns);
    }
    conns.clear();
    (void)platform::Remove(srv->path);
  });
}

Status DialEventsSocket(
    const Context& ctx, const std::string& path, const EventFilter& filter,
    const std::function<void(const pbe::WatchEvent&)>& on_event) {
  VN_TRY(c, platform::DialUnix(path, 2000ms));
  nlohmann::json j = {{"changeset_ids", filter.changeset_ids},
                      {"automation_run_ids", filter.automation_run_ids},
                      {"include_inbox", filter.include_inbox},
                      {"include_snapshot", filter.include_snapshot}};
  VN_CHECK_OK(c.WriteAll(j.dump() + "\n"));
  Context::Registration stop =
      ctx.OnDone([fd = c.fd()] { ::shutdown(fd, SHUT_RDWR); });
  std::string buf;
  char chunk[4096];
  for (;;) {
    auto n = c.Read(chunk, sizeof chunk);
    if (!n || *n == 0) break;
    buf.append(chunk, *n);
    size_t nl;
    while ((nl = buf.find('\n')) != std::string::npos) {
      pbe::WatchEvent ev;
      if (google::protobuf::util::JsonStringToMessage(buf.substr(0, nl), &ev).ok())
        on_event(ev);
      buf.erase(0, nl + 1);
    }
  }
  (void)c.Close();
  if (ctx.Done()) return Ok();
  return Fail("the runner closed the events socket");
}

// ---- the daemon's side ----

std::function<void()> Daemon::StartEventsSocketServer(const Context& ctx) {
  if (EventsSocket.empty()) return nullptr;
  Context sync_ctx = ctx;
  auto stop = ServeEventsSocket(
      EventsSocket, relay_,
      [this, sync_ctx] { SyncEventSubscriptions(sync_ctx); },
      [this] { WakeStandby(); });
  if (!stop) {
    Say(fmt::format("local events socket disabled: {}", stop.error().Text()));
    return nullptr;
  }
  return *stop;
}

void Daemon::SyncEventSubscriptions(const Context& ctx) {
  std::lock_guard l(sub_sync_mu_);
  pb::DaemonMessage m;
  *m.mutable_subscribe_events() = relay_.Aggregate();
  auto [c, cancel] = Context::WithTimeout(ctx, 5s);
  (void)SendDaemonMessage(c, m);
  cancel();
}

}  // namespace vn::runnerd
