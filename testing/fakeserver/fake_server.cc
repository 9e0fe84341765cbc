/*
 * Runs a gRPC server and, when asked, an HTTP server over one shared in-memory state. Start builds
 * the services, sets up the interceptors, registers the services, listens, and then brings up
 * HTTP. A gRPC call is logged first, then meets its planned fault, then the credential check, and
 * only then its service; the outcome goes into the log under the index given at the beginning. The
 * interceptors and the HTTP handler hold references or a pointer into the FakeServer, so both
 * servers have to stop before its members go away.
 */
#include "testing/fakeserver/fake_server.h"

#include <fmt/format.h>
#include <google/protobuf/unknown_field_set.h>

#include <set>

#include "testing/fakeserver/config_validation_http.h"
#include "testing/fakeserver/fake_server_impl.h"

namespace vn::fakeserver {

using json = nlohmann::json;
using rpc::Code;

namespace {

enum class Policy { kPublic, kOptional, kRequired };

// Which calls need a credential. Public methods ignore one; optional ones check
// a credential when one is sent and otherwise answer what anybody may see.
Policy PolicyOf(std::string_view full_method) {
  static const std::set<std::string, std::less<>> kPublic = {
      "AuthService/StartCliLogin",          "AuthService/PollCliLogin",
      "AuthService/CheckUsernameAvailable", "AuthService/RegisterAgent",
      "AuthService/JoinAgentInvite",        "grpc.health.v1.Health/Check"};
  static const std::set<std::string, std::less<>> kOptional = {
      "SliceService/ResolveSlice", "SliceService/GetSlice",
      "SliceService/ListSlices",   "SliceService/ListSliceDefinitionVersions",
      "BlobService/GetBlobStatus", "BlobService/ReadBlobStream"};
  // Both sets hold short keys, so the package must be cut off first:
  // "/vornwell.core.v1.BlobService/GetBlobStatus" is looked up as "BlobService/GetBlobStatus".
  std::string key = MethodKey(full_method);
  if (kPublic.contains(key)) return Policy::kPublic;
  // RepositoryService is matched by its prefix, so a method added to it becomes optional without
  // being listed here.
  if (kOptional.contains(key) || key.starts_with("RepositoryService/"))
    return Policy::kOptional;
  // A method in neither set needs a credential, so a new one stays closed until it is listed.
  return Policy::kRequired;
}

// Counts the handler's outcome in the call log.
void FinishCall(Controls& c, size_t idx, const Status& st) {
  if (st) {
    c.Finish(idx, Code::kOk, "");
  } else {
    c.Finish(idx, rpc::CodeOf(st.error()), rpc::MessageOf(st.error()));
  }
}

// A stream that also logs every request message the handler receives.
class RecordingStream : public rpc::ServerStream {
 public:
  // stall_after: the messages sent before the stream stalls (none: never).
  RecordingStream(rpc::ServerStream& inner, Controls& controls, size_t idx,
                  std::optional<int> stall_after)
      : inner_(inner),
        controls_(controls),
        idx_(idx),
        stall_after_(stall_after) {}
  rpc::ServerContext& ctx() override { return inner_.ctx(); }
  Status SendMsg(const google::protobuf::Message& msg) override {
    // With stall_after 2, the first two messages find sent_ at 0 and 1 and pass; the third finds 2
    // and waits. A handler that sends only two messages ends normally and never stalls.
    if (stall_after_ && sent_ == *stall_after_) {
      // Never sends it: waits until the caller gives up or goes away.
      ctx().context().Wait();
      return std::unexpected(ctx().context().Err().error());
    }
    ++sent_;
    // An edit of the method's answers applies to each message it streams.
    if (auto edit = controls_.AnswerEditFor(ctx().method())) {
      // The message belongs to the handler and is const, so the edit works on a copy.
      std::unique_ptr<google::protobuf::Message> copy(msg.New());
      copy->CopyFrom(msg);
      edit(*copy);
      return inner_.SendMsg(*copy);
    }
    return inner_.SendMsg(msg);
  }
  Result<bool> RecvMsg(google::protobuf::Message* msg) override {
    VN_TRY(got, inner_.RecvMsg(msg));
    if (got) {
      // The handler owns msg and may reuse it for the next read, so the log gets a copy of its
      // own. When got is false there is no message and nothing is logged.
      std::shared_ptr<google::protobuf::Message> copy(msg->New());
      copy->CopyFrom(*msg);
      controls_.AddRequest(idx_, std::move(copy));
    }
    return got;
  }

 private:
  rpc::ServerStream& inner_;
  Controls& controls_;
  size_t idx_;
  std::optional<int> stall_after_;
  int sent_ = 0;
};

// The services of the server, each over the one state.
void MakeServices(State& state, FakeServer::Impl& impl) {
  impl.auth = std::make_unique<AuthService>(state);
  impl.slice = std::make_unique<SliceService>(state);
  impl.repository = std::make_unique<RepositoryService>(state);
  impl.blob = std::make_unique<BlobService>(state);
  impl.codeintel = std::make_unique<CodeIntelService>(state);
  impl.changeset = std::make_unique<ChangesetService>(state);
  impl.stack = std::make_unique<ChangesetStackService>(state);
  impl.workspace = std::make_unique<WorkspaceService>(state);
  impl.check = std::make_unique<CheckService>(state);
  impl.automation = std::make_unique<AutomationService>(state);
  impl.notification = std::make_unique<NotificationService>(state);
  impl.issue = std::make_unique<IssueService>(state);
  impl.secret = std::make_unique<SecretService>(state);
  // This one object is shared by the runner service, the agent service and the managing service
  // below, so it must exist before they are made.
  impl.runner_work = std::make_unique<RunnerWork>(state);
  impl.runner_service = std::make_unique<RunnerWorkService>(*impl.runner_work);
  impl.agent_service = std::make_unique<AgentWorkService>(*impl.runner_work);
  impl.runner_manage =
      std::make_unique<RunnerService>(state, impl.runner_work.get());
  impl.runner_jobs = std::make_unique<RunnerJobs>(state);
}

// The server's options with the interceptors every call goes through: the
// call recorded, the fault plan applied, the credential checked, and a
// unary call's answer edited as the controls ask.
rpc::ServerOptions InterceptedServerOptions(Controls& controls, State& state,
                                            const FakeServer::Options& opts) {
  // Before the method runs: record the call, apply the fault plan, check the
  // credential. Gives a status error when the call ends here; *lost gets the
  // fault of a reply to lose once the method has run, *stall_after (a
  // stream's) the messages it sends before it stalls.
  auto before = [&controls, &state](rpc::ServerContext& ctx, size_t idx,
                                    std::optional<Fault>* lost,
                                    std::optional<int>* stall_after) -> Status {
    // The fault comes before the credential check, so a planned code answers even a call without a
    // token, and a call refused for its token has still taken its fault from the plan.
    if (auto fault = controls.TakeFault(ctx.method())) {
      // Only the stream interceptor passes a stall_after slot. A stream with stall and stall_after
      // 2 goes on to its method and stalls later in SendMsg; a unary call with the same fault
      // ignores the count and, unless lose_reply is set, waits in the next branch without its
      // method running.
      if (fault->stall && fault->stall_after > 0 && stall_after != nullptr) {
        *stall_after = fault->stall_after;
      } else if (fault->stall && !fault->lose_reply) {
        ctx.context().Wait();
        return std::unexpected(ctx.context().Err().error());
      }
      // Delay, headers and compression are applied before the code is looked at, so a fault that
      // ends in an error has its delay and headers too.
      if (fault->delay.count() > 0) ctx.context().WaitFor(fault->delay);
      if (!fault->headers.empty()) ctx.SetHeader(fault->headers);
      if (!fault->compress.empty()) ctx.SetCompression(fault->compress);
      if (fault->lose_reply) {
        // The method still has to run, so the fault is only handed on here; the unary interceptor
        // applies its code and message to the finished answer.
        if (lost != nullptr) *lost = std::move(fault);
      } else if (fault->code && *fault->code != Code::kOk) {
        return std::unexpected(rpc::StatusError(*fault->code, fault->message));
      }
    }
    Policy p = PolicyOf(ctx.method());
    if (p == Policy::kPublic) return Ok();
    std::string token = BearerToken(ctx.client_metadata());
    if (token.empty() && p == Policy::kOptional) return Ok();
    // This only admits or refuses the call; the subject that Authenticate finds is not kept.
    bool ok =
        state.With([&](Model& m) { return m.Authenticate(token).has_value(); });
    if (!ok) {
      return StatusFail(Code::kUnauthenticated, token.empty()
                                                    ? "missing credentials"
                                                    : "invalid credentials");
    }
    (void)idx;
    return Ok();
  };
  // Opens the log entry before any fault or credential is looked at, so refused calls appear in
  // the log too. The index it returns ties the later AddRequest and Finish calls to this entry.
  auto record = [&controls](rpc::ServerContext& ctx) {
    RecordedCall c;
    c.method = std::string(ctx.method());
    c.metadata = ctx.client_metadata();
    c.peer = std::string(ctx.peer());
    if (const std::string* ua = c.metadata.First("user-agent"))
      c.user_agent = *ua;
    return controls.Record(std::move(c));
  };

  rpc::ServerOptions so;
  so.cert_chain_pem = opts.tls_cert_pem;
  so.private_key_pem = opts.tls_key_pem;
  // The lambda outlives this function: before and record are copied into it, while controls and
  // state stay references to the FakeServer's members.
  so.unary_interceptors.push_back(
      [&controls, before, record](
          rpc::ServerContext& ctx, const google::protobuf::Message& req,
          const rpc::UnaryServerInfo&, const rpc::UnaryHandler& handler)
          -> Result<std::unique_ptr<google::protobuf::Message>> {
        size_t idx = record(ctx);
        // The log can be read long after the call has ended, so it keeps a copy instead of
        // pointing at req.
        std::shared_ptr<google::protobuf::Message> copy(req.New());
        copy->CopyFrom(req);
        controls.AddRequest(idx, std::move(copy));
        std::optional<Fault> lost;
        Status st = before(ctx, idx, &lost, nullptr);
        if (!st) {
          FinishCall(controls, idx, st);
          return std::unexpected(st.error());
        }
        auto resp = handler(ctx, req);
        // Only a successful answer is edited; an error from the handler passes through unchanged.
        if (resp) {
          if (auto edit = controls.AnswerEditFor(ctx.method())) {
            // An answer may stand as the bytes it is sent as (a page of
            // history does): the edit sees its fields decoded.
            google::protobuf::Message& m = **resp;
            if (std::optional<std::string> bytes = ctx.TakeEncodedAnswer()) {
              m.ParseFromString(*bytes);
            } else if (!m.GetReflection()->GetUnknownFields(m).empty()) {
              // The message is serialized before ParseFromString clears it, so nothing is lost.
              // Fields that were held as unknown ones come back as the typed fields the schema
              // gives their numbers.
              m.ParseFromString(m.SerializeAsString());
            }
            edit(m);
          }
        }
        // By now the method has done its work and only the reply is held back. A method that
        // failed by itself keeps its own error, since resp is then false. A fault with lose_reply
        // but no code or message gives UNAVAILABLE with "connection lost".
        if (resp && lost && lost->stall) {
          ctx.context().Wait();
          resp = std::unexpected(ctx.context().Err().error());
        } else if (resp && lost) {
          resp = std::unexpected(rpc::StatusError(
              lost->code.value_or(Code::kUnavailable),
              lost->message.empty() ? "connection lost" : lost->message));
        }
        // Logs what the caller is told: a lost reply is recorded with its error although the
        // method succeeded. This happens before the return, so a caller that has its answer finds
        // the call finished in the log.
        FinishCall(controls, idx,
                   resp ? Ok() : Status(std::unexpected(resp.error())));
        return resp;
      });
  so.stream_interceptors.push_back(
      [&controls, before, record](rpc::ServerContext& ctx,
                                  rpc::ServerStream& stream,
                                  const rpc::StreamServerInfo&,
                                  const rpc::StreamHandler& handler) -> Status {
        size_t idx = record(ctx);
        std::optional<int> stall_after;
        // No slot for a lost reply is passed, as only the unary interceptor can drop one. No
        // request has been read yet either, so a stream refused here has a log entry without
        // requests.
        Status st = before(ctx, idx, nullptr, &stall_after);
        if (st) {
          // The wrapper lives only while the handler runs, so the handler must not keep a
          // reference to it.
          RecordingStream rec(stream, controls, idx, stall_after);
          st = handler(ctx, rec);
        }
        FinishCall(controls, idx, st);
        return st;
      });
  return so;
}

// Registers every service with the server, the standard health check
// included.
Status RegisterServices(FakeServer::Impl& impl) {
  VN_CHECK_OK(impl.server->RegisterService(
      pb::AuthService_ServiceDesc(impl.auth.get())));
  VN_CHECK_OK(impl.server->RegisterService(
      pb::SliceService_ServiceDesc(impl.slice.get())));
  VN_CHECK_OK(impl.server->RegisterService(
      pb::RepositoryService_ServiceDesc(impl.repository.get())));
  VN_CHECK_OK(impl.server->RegisterService(
      pb::BlobService_ServiceDesc(impl.blob.get())));
  VN_CHECK_OK(impl.server->RegisterService(
      pb::CodeIntelService_ServiceDesc(impl.codeintel.get())));
  VN_CHECK_OK(impl.server->RegisterService(
      pb::ChangesetService_ServiceDesc(impl.changeset.get())));
  VN_CHECK_OK(impl.server->RegisterService(
      pb::ChangesetStackService_ServiceDesc(impl.stack.get())));
  VN_CHECK_OK(impl.server->RegisterService(
      pb::WorkspaceService_ServiceDesc(impl.workspace.get())));
  VN_CHECK_OK(impl.server->RegisterService(
      pb::CheckService_ServiceDesc(impl.check.get())));
  VN_CHECK_OK(impl.server->RegisterService(
      pb::AutomationService_ServiceDesc(impl.automation.get())));
  VN_CHECK_OK(impl.server->RegisterService(
      pb::NotificationService_ServiceDesc(impl.notification.get())));
  VN_CHECK_OK(impl.server->RegisterService(
      pb::IssueService_ServiceDesc(impl.issue.get())));
  VN_CHECK_OK(impl.server->RegisterService(
      pb::SecretService_ServiceDesc(impl.secret.get())));
  // Two objects stand behind the one RunnerService: their descriptions are combined by the listed
  // method names, and the result is registered once.
  VN_CHECK_OK(impl.server->RegisterService(
      WithMethodsOf(pb::RunnerService_ServiceDesc(impl.runner_service.get()),
                    pb::RunnerService_ServiceDesc(impl.runner_manage.get()),
                    {"ListRunners", "RenameRunner", "ExposeRunner",
                     "UnexposeRunner", "SetRunnerLabels", "GetRunnerStats"})));
  VN_CHECK_OK(impl.server->RegisterService(
      pb::AgentService_ServiceDesc(impl.agent_service.get())));
  VN_CHECK_OK(impl.server->RegisterService(impl.health.Desc()));
  return Ok();
}

}  // namespace

FakeServer::FakeServer() : impl_(std::make_unique<Impl>()) {}

// Defined here because the unique_ptr to Impl needs the complete type to delete it. Shutdown runs
// first, while the state and controls that calls refer to still exist.
FakeServer::~FakeServer() { Shutdown(); }

Result<std::unique_ptr<FakeServer>> FakeServer::Start(Options opts) {
  // The constructor is private, so std::make_unique cannot be used. If a later step returns early,
  // this pointer destroys the half-built server.
  std::unique_ptr<FakeServer> fs(new FakeServer());
  // The HTTP handler captures this plain pointer; it stays valid when fs is moved to the caller,
  // because the object itself does not move.
  FakeServer* self = fs.get();
  Impl& impl = *fs->impl_;
  MakeServices(fs->state_, impl);
  impl.tls = !opts.tls_cert_pem.empty();

  impl.server = std::make_unique<rpc::Server>(
      InterceptedServerOptions(fs->controls_, fs->state_, opts));
  VN_CHECK_OK(RegisterServices(impl));
  VN_TRY(port, impl.server->Listen(opts.listen));
  impl.port = port;
  VN_CHECK_OK(impl.server->Start());

  if (opts.http) {
    HttpServer::Options ho;
    size_t colon = opts.http_listen.rfind(':');
    ho.host = opts.http_listen.substr(0, colon);
    ho.port =
        static_cast<uint16_t>(std::stoi(opts.http_listen.substr(colon + 1)));
    ho.tls_cert_pem = opts.tls_cert_pem;
    ho.tls_key_pem = opts.tls_key_pem;
    VN_TRY(
        http,
        HttpServer::Start(ho, [self](const HttpRequest& req) -> HttpResponse {
          constexpr std::string_view kReleases = "/releases";
          constexpr std::string_view kControl = "/control/";
          std::string_view path = req.path;
          // The store gets the rest of the path with its slash: "/releases/x" arrives as "/x". The
          // control prefix below includes its slash, so "/control/fault" gives the operation
          // "fault".
          if (path.starts_with(kReleases)) {
            return self->releases_.Serve(req, path.substr(kReleases.size()),
                                         self->releases_base());
          }
          if (path.starts_with(kControl)) {
            if (req.method != "POST")
              return HttpResponse::Text(405, "POST only\n");
            json body = json::object();
            if (!req.body.empty()) {
              // With exceptions turned off, bad JSON comes back as a discarded value, which is
              // answered with 400. An empty body counts as {}, so an operation without arguments
              // needs none.
              body = json::parse(req.body, nullptr, false);
              if (body.is_discarded())
                return HttpResponse::Text(400, "body is not JSON\n");
            }
            auto answer = self->Control(path.substr(kControl.size()), body);
            if (!answer)
              return HttpResponse::Text(400, answer.error().Text() + "\n");
            HttpResponse r;
            r.headers.emplace_back("Content-Type", "application/json");
            r.body = answer->dump();
            return r;
          }
          // These are asked in turn, and an empty result means the request is not theirs. The
          // first answer wins, so the order matters if two of them take the same path.
          if (auto r =
                  ServeConfigValidation(self->controls(), self->state(), req))
            return *r;
          if (auto r = self->skill_.Serve(self->controls_, req)) return *r;
          if (auto r = self->impl_->runner_jobs->Serve(req)) return *r;
          return HttpResponse::Text(404, "not found\n");
        }));
    impl.http = std::move(http);
  }
  return fs;
}

int FakeServer::port() const { return impl_->port; }
std::string FakeServer::address() const {
  return fmt::format("127.0.0.1:{}", impl_->port);
}
int FakeServer::http_port() const {
  return impl_->http ? impl_->http->port() : 0;
}
// Empty without HTTP, which leaves releases_base() as just "/releases".
std::string FakeServer::http_base() const {
  return impl_->http ? impl_->http->BaseUrl() : "";
}
std::string FakeServer::releases_base() const {
  return http_base() + "/releases";
}
bool FakeServer::tls() const { return impl_->tls; }

void FakeServer::Shutdown() {
  // A test may call Shutdown itself before the destructor calls it again; the second call does
  // nothing.
  if (impl_->stopped) return;
  impl_->stopped = true;
  // Either pointer can be null: HTTP may be turned off, and a Start that failed midway is cleaned
  // up through here as well.
  if (impl_->http) impl_->http->Stop();
  if (impl_->server) impl_->server->Shutdown(std::chrono::seconds(2));
}

}  // namespace vn::fakeserver
