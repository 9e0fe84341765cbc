#include "testing/fakeserver/fake_server.h"

#include <fmt/format.h>
#include <google/protobuf/util/json_util.h>

#include <algorithm>
#include <fstream>
#include <set>

#include "rpc/server.h"
#include "testing/fakeserver/change_services.h"
#include "testing/fakeserver/changes.h"
#include "testing/fakeserver/code_intel.h"
#include "testing/fakeserver/config_validation_http.h"
#include "testing/fakeserver/services.h"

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
  std::string key = MethodKey(full_method);
  if (kPublic.contains(key)) return Policy::kPublic;
  if (kOptional.contains(key) || key.starts_with("RepositoryService/"))
    return Policy::kOptional;
  return Policy::kRequired;
}

std::optional<Code> CodeFromJson(const json& j) {
  if (j.is_number_integer()) return rpc::CodeFromNumber(j.get<int>());
  if (!j.is_string()) return std::nullopt;
  std::string want = Lower(j.get<std::string>());
  for (int i = 0; i <= 16; i++) {
    std::string name = Lower(rpc::CodeName(static_cast<Code>(i)));
    if (name == want || "code" + name == want) return static_cast<Code>(i);
  }
  return std::nullopt;
}

std::string ReadFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return "";
  std::string out(static_cast<size_t>(in.tellg()), '\0');
  in.seekg(0);
  in.read(out.data(), static_cast<std::streamsize>(out.size()));
  out.resize(static_cast<size_t>(in.gcount()));
  return out;
}

// A file of a seed or release: a string, null (delete it), or
// {"content"|"path"|"symlink"|"dir"|"delete", "mode"}.
Result<FileChange> FileFromJson(const std::string& path, const json& j) {
  FileChange ch;
  ch.path = path;
  if (j.is_null()) {
    ch.op = FileChange::Op::kDelete;
    return ch;
  }
  if (j.is_string()) {
    ch.content = j.get<std::string>();
    return ch;
  }
  if (!j.is_object())
    return Fail("seed file " + path + ": expected a string or an object");
  ch.mode = j.value("mode", 0100644u);
  if (j.contains("symlink")) {
    ch.op = FileChange::Op::kSymlink;
    ch.content = j["symlink"].get<std::string>();
  } else if (j.value("dir", false)) {
    ch.op = FileChange::Op::kMkdir;
  } else if (j.value("delete", false)) {
    ch.op = FileChange::Op::kDelete;
  } else if (j.contains("path")) {
    ch.content = ReadFileText(j["path"].get<std::string>());
  } else {
    ch.content = j.value("content", "");
  }
  return ch;
}

Result<SeededUser> AddUserLocked(Model& m, const std::string& username,
                                 const UserOptions& o) {
  VN_TRY(s, m.CreateSubject(o.kind, username, o.display_name));
  s->verified_emails = o.emails;
  s->operator_ = o.operator_;
  if (s->kind == "agent") s->claimed = true;
  std::string token = o.token;
  if (token.empty()) {
    token = m.IssueSessionToken(s->id);
  } else {
    m.sessions[token] = s->id;
  }
  return SeededUser{s->id, s->username, token};
}

// One commit of a seed or of the "commit" control:
// {"author", "message", "files": {path: content | null | {...}}}.
Result<std::string> CommitFromJson(Model& m, const json& c) {
  std::vector<FileChange> changes;
  const json files = c.value("files", json::object());
  for (const auto& [path, f] : files.items()) {
    // {"from": "/old"} moves the entry there, then writes "content" if given.
    if (f.is_object() && f.contains("from")) {
      std::string from = f["from"].get<std::string>();
      changes.push_back({.path = path, .op = FileChange::Op::kCopy, .from = from});
      changes.push_back({.path = from, .op = FileChange::Op::kDelete});
      if (!f.contains("content")) continue;
    }
    VN_TRY(ch, FileFromJson(path, f));
    changes.push_back(std::move(ch));
  }
  return m.Commit(changes, c.value("author", "seed"),
                  c.value("message", "Seed commit"),
                  c.value("changeset_id", ""));
}

// "account/slice" or "account:slice".
SliceRec* SliceNamed(Model& m, const std::string& text) {
  size_t sep = text.find_first_of("/:");
  if (sep == std::string::npos) return nullptr;
  return m.FindSlice(text.substr(0, sep), text.substr(sep + 1));
}

json ToJson(const google::protobuf::Message& msg) {
  google::protobuf::util::JsonPrintOptions o;
  o.preserve_proto_field_names = true;
  std::string text;
  if (!google::protobuf::util::MessageToJsonString(msg, &text, o).ok())
    return json::object();
  return json::parse(text, nullptr, false);
}

Subject* FindUser(Model& m, const std::string& user) {
  if (Subject* s = m.FindSubject(user)) return s;
  return m.FindByUsername(user);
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
  RecordingStream(rpc::ServerStream& inner, Controls& controls, size_t idx)
      : inner_(inner), controls_(controls), idx_(idx) {}
  rpc::ServerContext& ctx() override { return inner_.ctx(); }
  Status SendMsg(const google::protobuf::Message& msg) override {
    return inner_.SendMsg(msg);
  }
  Result<bool> RecvMsg(google::protobuf::Message* msg) override {
    VN_TRY(got, inner_.RecvMsg(msg));
    if (got) {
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
};

}  // namespace

struct FakeServer::Impl {
  std::unique_ptr<AuthService> auth;
  std::unique_ptr<SliceService> slice;
  std::unique_ptr<RepositoryService> repository;
  std::unique_ptr<BlobService> blob;
  std::unique_ptr<CodeIntelService> codeintel;
  std::unique_ptr<ChangesetService> changeset;
  std::unique_ptr<ChangesetStackService> stack;
  std::unique_ptr<WorkspaceService> workspace;
  std::unique_ptr<CheckService> check;
  std::unique_ptr<AutomationService> automation;
  std::unique_ptr<IssueService> issue;
  rpc::HealthServer health;
  std::unique_ptr<rpc::Server> server;
  std::unique_ptr<HttpServer> http;
  int port = 0;
  bool tls = false;
  bool stopped = false;
};

FakeServer::FakeServer() : impl_(std::make_unique<Impl>()) {}

FakeServer::~FakeServer() { Shutdown(); }

Result<std::unique_ptr<FakeServer>> FakeServer::Start(Options opts) {
  std::unique_ptr<FakeServer> fs(new FakeServer());
  FakeServer* self = fs.get();
  Impl& impl = *fs->impl_;
  impl.auth = std::make_unique<AuthService>(fs->state_);
  impl.slice = std::make_unique<SliceService>(fs->state_);
  impl.repository = std::make_unique<RepositoryService>(fs->state_);
  impl.blob = std::make_unique<BlobService>(fs->state_);
  impl.codeintel = std::make_unique<CodeIntelService>(fs->state_);
  impl.changeset = std::make_unique<ChangesetService>(fs->state_);
  impl.stack = std::make_unique<ChangesetStackService>(fs->state_);
  impl.workspace = std::make_unique<WorkspaceService>(fs->state_);
  impl.check = std::make_unique<CheckService>(fs->state_);
  impl.automation = std::make_unique<AutomationService>(fs->state_);
  impl.issue = std::make_unique<IssueService>(fs->state_);
  impl.tls = !opts.tls_cert_pem.empty();

  // Before the method runs: record the call, apply the fault plan, check the
  // credential. Gives a status error when the call ends here.
  auto before = [self](rpc::ServerContext& ctx, size_t idx) -> Status {
    if (auto fault = self->controls_.TakeFault(ctx.method())) {
      if (fault->delay.count() > 0) ctx.context().WaitFor(fault->delay);
      if (!fault->headers.empty()) ctx.SetHeader(fault->headers);
      if (!fault->compress.empty()) ctx.SetCompression(fault->compress);
      if (fault->code && *fault->code != Code::kOk) {
        return std::unexpected(rpc::StatusError(*fault->code, fault->message));
      }
    }
    Policy p = PolicyOf(ctx.method());
    if (p == Policy::kPublic) return Ok();
    std::string token = BearerToken(ctx.client_metadata());
    if (token.empty() && p == Policy::kOptional) return Ok();
    bool ok = self->state_.With(
        [&](Model& m) { return m.Authenticate(token).has_value(); });
    if (!ok) {
      return StatusFail(Code::kUnauthenticated, token.empty()
                                                    ? "missing credentials"
                                                    : "invalid credentials");
    }
    (void)idx;
    return Ok();
  };
  auto record = [self](rpc::ServerContext& ctx) {
    RecordedCall c;
    c.method = std::string(ctx.method());
    c.metadata = ctx.client_metadata();
    c.peer = std::string(ctx.peer());
    if (const std::string* ua = c.metadata.First("user-agent"))
      c.user_agent = *ua;
    return self->controls_.Record(std::move(c));
  };

  rpc::ServerOptions so;
  so.cert_chain_pem = opts.tls_cert_pem;
  so.private_key_pem = opts.tls_key_pem;
  so.unary_interceptors.push_back(
      [self, before, record](
          rpc::ServerContext& ctx, const google::protobuf::Message& req,
          const rpc::UnaryServerInfo&, const rpc::UnaryHandler& handler)
          -> Result<std::unique_ptr<google::protobuf::Message>> {
        size_t idx = record(ctx);
        std::shared_ptr<google::protobuf::Message> copy(req.New());
        copy->CopyFrom(req);
        self->controls_.AddRequest(idx, std::move(copy));
        Status st = before(ctx, idx);
        if (!st) {
          FinishCall(self->controls_, idx, st);
          return std::unexpected(st.error());
        }
        auto resp = handler(ctx, req);
        if (resp) {
          if (auto edit = self->controls_.AnswerEditFor(ctx.method()))
            edit(**resp);
        }
        FinishCall(self->controls_, idx,
                   resp ? Ok() : Status(std::unexpected(resp.error())));
        return resp;
      });
  so.stream_interceptors.push_back(
      [self, before, record](rpc::ServerContext& ctx, rpc::ServerStream& stream,
                             const rpc::StreamServerInfo&,
                             const rpc::StreamHandler& handler) -> Status {
        size_t idx = record(ctx);
        Status st = before(ctx, idx);
        if (st) {
          RecordingStream rec(stream, self->controls_, idx);
          st = handler(ctx, rec);
        }
        FinishCall(self->controls_, idx, st);
        return st;
      });
  impl.server = std::make_unique<rpc::Server>(std::move(so));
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
      pb::IssueService_ServiceDesc(impl.issue.get())));
  VN_CHECK_OK(impl.server->RegisterService(impl.health.Desc()));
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
          if (path.starts_with(kReleases)) {
            return self->releases_.Serve(req, path.substr(kReleases.size()),
                                         self->releases_base());
          }
          if (path.starts_with(kControl)) {
            if (req.method != "POST")
              return HttpResponse::Text(405, "POST only\n");
            json body = json::object();
            if (!req.body.empty()) {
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
          if (auto r = ServeConfigValidation(self->controls(), self->state(), req)) return *r;
          if (auto r = self->skill_.Serve(self->controls_, req)) return *r;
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
std::string FakeServer::http_base() const {
  return impl_->http ? impl_->http->BaseUrl() : "";
}
std::string FakeServer::releases_base() const {
  return http_base() + "/releases";
}
bool FakeServer::tls() const { return impl_->tls; }

void FakeServer::Shutdown() {
  if (impl_->stopped) return;
  impl_->stopped = true;
  if (impl_->http) impl_->http->Stop();
  if (impl_->server) impl_->server->Shutdown(std::chrono::seconds(2));
}

Result<SeededUser> FakeServer::AddUser(const std::string& username,
                                       const UserOptions& opts) {
  return state_.With(
      [&](Model& m) { return AddUserLocked(m, username, opts); });
}

Result<std::string> FakeServer::Commit(const std::vector<FileChange>& changes,
                                       const std::string& message,
                                       const std::string& author) {
  return state_.With(
      [&](Model& m) { return m.Commit(changes, author, message); });
}

Result<std::string> FakeServer::ApproveLogin(const std::string& code,
                                             const std::string& user) {
  return state_.With([&](Model& m) -> Result<std::string> {
    Subject* s = FindUser(m, user);
    if (s == nullptr) return Fail("no user " + user);
    auto it = m.login_codes.find(code);
    if (it == m.login_codes.end()) return Fail("no pending login code " + code);
    it->second.subject_id = s->id;
    it->second.token = m.IssueSessionToken(s->id);
    return it->second.token;
  });
}

void FakeServer::AdvanceClock(std::chrono::seconds d) {
  state_.With([&](Model& m) { m.clock_offset += d; });
}

Result<std::string> FakeServer::IssueToken(const std::string& user) {
  return state_.With([&](Model& m) -> Result<std::string> {
    Subject* s = FindUser(m, user);
    if (s == nullptr) return Fail("no user " + user);
    return m.IssueSessionToken(s->id);
  });
}

Status FakeServer::Seed(const json& seed) {
  try {
    if (seed.contains("releases")) {
      for (const auto& rel : seed["releases"]) {
        std::map<std::string, std::string> files;
        for (const auto& [name, f] : rel["files"].items()) {
          VN_TRY(ch, FileFromJson(name, f));
          files[name] = ch.content;
        }
        releases_.Add(rel["tag"].get<std::string>(), std::move(files));
      }
    }
    if (seed.contains("latest_release"))
      releases_.SetLatest(seed["latest_release"].get<std::string>());
    return state_.With([&](Model& m) -> Status {
      m.blame_history_limit =
          seed.value("blame_history_limit", m.blame_history_limit);
      if (seed.contains("login")) {
        const json& l = seed["login"];
        m.login_poll_interval_seconds =
            l.value("poll_interval_seconds", m.login_poll_interval_seconds);
        m.login_lifetime = std::chrono::seconds(
            l.value("lifetime_seconds",
                    static_cast<int64_t>(m.login_lifetime.count())));
      }
      for (const auto& u : seed.value("users", json::array())) {
        UserOptions o;
        o.kind = u.value("kind", "person");
        o.display_name = u.value("display_name", "");
        o.emails = u.value("emails", std::vector<std::string>{});
        o.token = u.value("token", "");
        o.operator_ = u.value("operator", false);
        VN_TRY(added, AddUserLocked(m, u.value("username", ""), o));
        (void)added;
      }
      for (const auto& org : seed.value("organizations", json::array())) {
        std::vector<std::string> owners;
        std::vector<AccountMemberRec> others;
        const json members = org.value("members", json::object());
        for (const auto& [name, role] : members.items()) {
          Subject* s = FindUser(m, name);
          if (s == nullptr)
            return Fail("seed organisation member " + name + " is unknown");
          if (role == "owner") {
            owners.push_back(s->id);
          } else {
            others.push_back({s->id, role.get<std::string>()});
          }
        }
        VN_TRY(a, m.CreateOrganization(org["slug"].get<std::string>(), owners));
        a->members.insert(a->members.end(), others.begin(), others.end());
        a->display_name = org.value("display_name", "");
        for (const auto& d : org.value("ci_daemons", json::array())) {
          a->ci_daemons.emplace_back(d["id"].get<std::string>(),
                                     d.value("name", ""));
        }
      }
      for (const auto& sec : seed.value("secrets", json::array())) {
        m.folder_secrets.push_back(
            {m.NewId("sec_"), Lower(sec["account"].get<std::string>()),
             sec["name"].get<std::string>(),
             sec.value("paths", std::vector<std::string>{})});
      }
      std::vector<FileChange> changes;
      const json files = seed.value("files", json::object());
      for (const auto& [path, f] : files.items()) {
        VN_TRY(ch, FileFromJson(path, f));
        changes.push_back(std::move(ch));
      }
      // Folders of seeded slices exist before the slices are made.
      for (const auto& s : seed.value("slices", json::array())) {
        for (const auto& p :
             s.value("included_paths", std::vector<std::string>{})) {
          changes.push_back({p, FileChange::Op::kMkdir, "", 0});
        }
      }
      if (!changes.empty()) {
        // Files first so that folders named by both stay folders of files.
        std::stable_partition(
            changes.begin(), changes.end(),
            [](const FileChange& c) { return c.op != FileChange::Op::kMkdir; });
        VN_TRY(id, m.Commit(changes, "seed", "Seed files"));
        (void)id;
      }
      for (const auto& s : seed.value("slices", json::array())) {
        pb::CreateSliceRequest req;
        req.mutable_ref()->set_account(s["account"].get<std::string>());
        req.mutable_ref()->set_slice(s["name"].get<std::string>());
        auto paths = s.value("included_paths", std::vector<std::string>{});
        if (paths.empty())
          paths.push_back("/" + req.ref().account() + "/" + req.ref().slice());
        for (const auto& p : paths) req.add_included_paths(p);
        req.set_visibility(s.value("visibility", "private"));
        req.set_description(s.value("description", ""));
        VN_TRY(rec, m.CreateSlice(req, "seed"));
        (void)rec;
      }
      for (const auto& c : seed.value("commits", json::array())) {
        VN_TRY(id, CommitFromJson(m, c));
        (void)id;
      }
      return Ok();
    });
  } catch (const json::exception& e) {
    return Fail(std::string("bad seed: ") + e.what());
  }
}

Result<json> FakeServer::Control(std::string_view op, const json& body) {
  try {
    if (op == "seed") {
      VN_CHECK_OK(Seed(body));
      return json::object();
    }
    if (op == "fault") {
      Fault f;
      if (body.contains("code")) {
        f.code = CodeFromJson(body["code"]);
        if (!f.code) return Fail("unknown status code " + body["code"].dump());
      }
      f.message = body.value("message", "");
      f.times = body.value("times", 1);
      f.skip = body.value("skip", 0);
      f.delay = std::chrono::milliseconds(body.value("delay_ms", 0));
      const json headers = body.value("headers", json::object());
      for (const auto& [k, v] : headers.items()) {
        f.headers.Add(k, v.get<std::string>());
      }
      f.compress = body.value("compress", "");
      controls_.AddFault(body.at("method").get<std::string>(), std::move(f));
      return json::object();
    }
    if (op == "unimplemented") {
      controls_.SetUnimplemented(body.at("method").get<std::string>(),
                                 body.value("on", true));
      return json::object();
    }
    if (op == "health") {
      // The whole server's answer to the standard health check.
      const std::string st = body.value("status", "SERVING");
      rpc::ServingStatus status = rpc::ServingStatus::kUnknown;
      if (st == "SERVING") status = rpc::ServingStatus::kServing;
      if (st == "NOT_SERVING") status = rpc::ServingStatus::kNotServing;
      if (st == "SERVICE_UNKNOWN") status = rpc::ServingStatus::kServiceUnknown;
      impl_->health.SetServingStatus("", status);
      return json::object();
    }
    if (op == "clear-faults") {
      controls_.ClearFaults();
      return json::object();
    }
    if (op == "calls") {
      json out = json::array();
      for (const auto& c : controls_.Calls(body.value("method", "")))
        out.push_back(CallToJson(c));
      return json{{"calls", out}};
    }
    if (op == "clear-calls") {
      controls_.ClearCalls();
      return json::object();
    }
    if (op == "approve-login") {
      VN_TRY(token, ApproveLogin(body.at("code").get<std::string>(),
                                 body.at("user").get<std::string>()));
      return json{{"token", token}};
    }
    if (op == "advance-clock") {
      AdvanceClock(std::chrono::seconds(body.at("seconds").get<int64_t>()));
      return json::object();
    }
    if (op == "token") {
      VN_TRY(token, IssueToken(body.at("user").get<std::string>()));
      return json{{"token", token}};
    }
    if (op == "release") {
      json seed = {{"releases", json::array({body})}};
      VN_CHECK_OK(Seed(seed));
      return json::object();
    }
    if (op == "latest-release") {
      releases_.SetLatest(body.at("tag").get<std::string>());
      return json::object();
    }
    if (op == "commit") {
      return state_.With([&](Model& m) -> Result<json> {
        VN_TRY(id, CommitFromJson(m, body));
        return json{{"commit_id", id}};
      });
    }
    if (op == "changeset") {
      return state_.With([&](Model& m) -> Result<json> {
        VN_TRY(rec, FindChangeset(m, body.at("id").get<std::string>()));
        json out = ToJson(rec->cs);
        json runs = json::array();
        for (const auto& r : rec->runs) runs.push_back(ToJson(r));
        out["check_runs"] = runs;
        return out;
      });
    }
    if (op == "patchset") {
      return state_.With([&](Model& m) -> Result<json> {
        VN_TRY(rec, FindChangeset(m, body.at("changeset").get<std::string>()));
        std::vector<FileChange> changes;
        const json files = body.value("files", json::object());
        for (const auto& [path, f] : files.items()) {
          VN_TRY(ch, FileFromJson(path, f));
          changes.push_back(std::move(ch));
        }
        VN_TRY(ps, AmendPatchset(m, *rec, changes));
        return json{{"patchset_id", ps.id()}, {"number", ps.number()}};
      });
    }
    if (op == "stack-parent") {
      return state_.With([&](Model& m) -> Result<json> {
        VN_CHECK_OK(ForceStackParent(m, body.at("stack").get<std::string>(),
                                     body.at("changeset").get<std::string>(),
                                     body.value("parent", "")));
        return json::object();
      });
    }
    if (op == "check-result") {
      return state_.With([&](Model& m) -> Result<json> {
        VN_TRY(rec, FindChangeset(m, body.at("changeset").get<std::string>()));
        const pb::Patchset* ps =
            body.contains("patchset")
                ? PatchsetOf(rec->cs, body["patchset"].get<std::string>())
                : CurrentPatchset(rec->cs);
        if (ps == nullptr) return Fail("the changeset has no such patchset");
        std::string status = body.value("status", "passed");
        if (status == "pass") status = "passed";
        if (status == "fail") status = "failed";
        pb::CheckRun run;
        run.set_id(m.NewId("chk_"));
        run.set_changeset_id(rec->cs.id());
        run.set_patchset_id(ps->id());
        run.set_check_name(body.at("check").get<std::string>());
        run.set_provenance(body.value("provenance", "ci"));
        int attempt = 1;
        for (const auto& r : rec->runs) {
          if (r.patchset_id() == ps->id() && r.check_name() == run.check_name())
            attempt++;
        }
        run.set_attempt(attempt);
        run.set_status(status);
        run.set_exit_code(body.value("exit_code", status == "failed" ? 1 : 0));
        run.set_summary(body.value("summary", ""));
        run.set_daemon_name(body.value("daemon_name", ""));
        run.set_duration_ms(body.value("duration_ms", int64_t{0}));
        run.set_created_at(m.NowText());
        rec->runs.push_back(run);
        return json{{"run_id", run.id()}};
      });
    }
    if (op == "submit-policy") {
      return state_.With([&](Model& m) -> Result<json> {
        std::string name = body.at("slice").get<std::string>();
        SliceRec* s = SliceNamed(m, name);
        if (s == nullptr) return Fail("no slice " + name);
        SubmitPolicy& p = m.changes.policies[s->slice.id()];
        p.required_checks = body.value("required_checks", p.required_checks);
        p.pending_publish = body.value("pending_publish", p.pending_publish);
        p.hold_publish = body.value("hold_publish", p.hold_publish);
        p.omit_new_ref = body.value("omit_new_ref", p.omit_new_ref);
        return json::object();
      });
    }
    if (op == "publish") {
      return state_.With([&](Model& m) -> Result<json> {
        VN_TRY(rec, FindChangeset(m, body.at("changeset").get<std::string>()));
        if (rec->cs.status() != "pending_publish")
          return Fail("changeset " + rec->cs.id() + " is " + rec->cs.status());
        Publish(m, *rec);
        return json{{"status", rec->cs.status()},
                    {"commit_id", rec->cs.commit_id()}};
      });
    }
    if (op == "automation-run") {
      return state_.With([&](Model& m) -> Result<json> {
        pb::AutomationRun run;
        run.set_id(m.NewId("run_"));
        if (body.contains("changeset")) {
          VN_TRY(rec,
                 FindChangeset(m, body["changeset"].get<std::string>()));
          run.set_changeset_id(rec->cs.id());
          run.set_account(rec->cs.authoring_slice().account());
          if (const pb::Patchset* ps = CurrentPatchset(rec->cs))
            run.set_patchset_id(ps->id());
        }
        run.set_account(body.value("account", run.account()));
        run.set_automation_id(body.value("automation_id", "auto_test"));
        run.set_event_kind(body.value("event_kind", "changeset.updated"));
        run.set_status(body.value("status", "succeeded"));
        run.set_attempt(1);
        run.set_created_at(m.NowText());
        m.changes.automation_runs.push_back(run);
        return json{{"run_id", run.id()}};
      });
    }
    if (op == "head") {
      return state_.With([](Model& m) {
        return json{{"commit_id", m.HeadCommitId()}};
      });
    }
    if (op == "skill-document") return skill_.Control(body);
    if (op == "login-codes") {
      return state_.With([](Model& m) {
        json codes = json::array();
        for (const auto& [code, lc] : m.login_codes) {
          if (lc.subject_id.empty()) codes.push_back(code);
        }
        return json{{"codes", codes}};
      });
    }
    return Fail(fmt::format("unknown control operation \"{}\"", op));
  } catch (const json::exception& e) {
    return Fail(std::string("bad control request: ") + e.what());
  }
}

json CallToJson(const RecordedCall& c) {
  json md = json::array();
  for (const auto& [k, v] : c.metadata) md.push_back({k, v});
  json requests = json::array();
  google::protobuf::util::JsonPrintOptions o;
  o.preserve_proto_field_names = true;
  for (const auto& r : c.requests) {
    std::string text;
    if (google::protobuf::util::MessageToJsonString(*r, &text, o).ok()) {
      requests.push_back(json::parse(text, nullptr, false));
    }
  }
  return json{{"method", c.method},
              {"metadata", md},
              {"peer", c.peer},
              {"user_agent", c.user_agent},
              {"requests", requests},
              {"finished", c.finished},
              {"code", rpc::CodeName(c.code)},
              {"message", c.message}};
}

}  // namespace vn::fakeserver
