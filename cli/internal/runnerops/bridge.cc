#include "cli/internal/runnerops/bridge.h"

#include <fmt/format.h>

#include <sstream>
#include <thread>

#include "core/strings/strings.h"
#include "platform/fs.h"

namespace vn::runnerops {

namespace {

using std::chrono::milliseconds;

constexpr size_t kRunOperationBody = 4 << 20;
constexpr size_t kForwardBody = size_t{128} << 20;
constexpr size_t kRunCallReply = 1 << 20;
// Forwarded answers are held in memory before they are passed back.
constexpr size_t kForwardReply = size_t{512} << 20;

struct RunOp {
  std::string_view path;
  std::string_view method;
};
constexpr RunOp kRunOperations[] = {
    {"/vn/output/set", "SetRunOutput"},
    {"/vn/details-url/set", "SetRunDetailsUrl"},
    {"/vn/state/get", "GetRunState"},
    {"/vn/state/set", "SetRunState"},
    {"/vn/check/create", "CreateCheck"},
    {"/vn/check/update", "UpdateCheck"},
};

constexpr std::string_view kCopiedHeaders[] = {"Content-Type", "Content-Length",
                                               "X-Artifact-SHA256",
                                               "X-Cache-Hit", "X-Cache-Key"};

// Compares without stopping at the first difference, so the time taken does
// not tell how much of a guess was right.
bool SameSecret(std::string_view a, std::string_view b) {
  if (a.size() != b.size() || a.empty()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); i++)
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::string Masked(const secretmask::Masker* m, std::string_view text) {
  if (m == nullptr || text.empty()) return std::string(text);
  return m->Mask(text);
}

}  // namespace

Waits RunCallWaits() {
  return {milliseconds(500), milliseconds(1000), milliseconds(2000),
          milliseconds(4000), milliseconds(8000)};
}
Waits ForwardWaits() {
  return {milliseconds(250), milliseconds(500), milliseconds(1000),
          milliseconds(2000), milliseconds(4000)};
}

Result<std::string> CallRunnerRPCWithResponse(const Context& ctx,
                                              const httpclient::Client& client,
                                              std::string_view base_url,
                                              std::string_view method,
                                              const nlohmann::json& body,
                                              const Waits& waits) {
  std::string encoded;
  try {
    encoded = body.dump();
  } catch (const nlohmann::json::exception& e) {
    return Fail(std::string("encode ") + std::string(method) + ": " + e.what());
  }
  httpclient::Request req;
  req.method = "POST";
  req.url = std::string(base_url) + "/vornwell.core.v1.AutomationRunService/" +
            std::string(method);
  req.headers.emplace_back("Content-Type", "application/json");
  req.body = std::move(encoded);
  std::optional<Error> last;
  const size_t attempts = waits.size() + 1;
  for (size_t attempt = 0; attempt < attempts; attempt++) {
    auto resp = client.Do(ctx, req, kRunCallReply);
    if (!resp) {
      last = resp.error();
    } else if (resp->status >= 200 && resp->status < 300) {
      return std::move(resp->body);
    } else {
      Error e(fmt::format("{} HTTP {}: {}", method, resp->status,
                          strings::Trim(resp->body)));
      int st = resp->status;
      if (st != 429 && st != 502 && st != 503 && st != 504) return Fail(e);
      last = e;
    }
    if (attempt + 1 == attempts) break;
    if (ctx.WaitFor(waits[attempt])) return Fail(*last);
  }
  return Fail(*last);
}

Result<std::unique_ptr<RunnerBridge>> RunnerBridge::Start(BridgeOptions opts) {
  if (opts.client == nullptr) return Fail("runner bridge needs an HTTP client");
  if (opts.secret.empty()) opts.secret = platform::RandomHex(24);
  std::unique_ptr<RunnerBridge> b(new RunnerBridge(std::move(opts)));
  RunnerBridge* raw = b.get();
  VN_TRY(server, LoopbackHTTPServer::Start(
                     kForwardBody,
                     [raw](const Context& ctx, const LoopbackRequest& req) {
                       return raw->Handle(ctx, req);
                     }));
  b->server_ = std::move(server);
  return b;
}

RunnerBridge::~RunnerBridge() { Close(); }

void RunnerBridge::Close() {
  if (server_) server_->Close();
}

std::string RunnerBridge::Address() const { return server_->Address(); }
std::string RunnerBridge::URL() const {
  return server_->Address() + "/" + opts_.secret;
}

LoopbackResponse RunnerBridge::Handle(const Context& ctx,
                                      const LoopbackRequest& req) const {
  std::string path = req.path;
  const std::string prefix = "/" + opts_.secret;
  std::string bearer = req.Header("Authorization");
  bool allowed = false;
  if (path.size() >= prefix.size() &&
      SameSecret(std::string_view(path).substr(0, prefix.size()), prefix) &&
      (path.size() == prefix.size() || path[prefix.size()] == '/')) {
    path = path.substr(prefix.size());
    allowed = true;
  } else if (bearer.size() > 7 &&
             strings::ToLower(bearer.substr(0, 7)) == "bearer " &&
             SameSecret(strings::Trim(bearer.substr(7)), opts_.secret)) {
    allowed = true;
  }
  if (!allowed) {
    return LoopbackResponse::Text(401, "job bridge secret required");
  }
  if (path.starts_with("/vn/")) return RunOperation(ctx, path, req);
  const std::string query = req.query.empty() ? "" : "?" + req.query;
  if (path == "/cache")
    return Forward(ctx, req, opts_.base_url + "/automation-cache" + query);
  if (path == "/cache/plan")
    return Forward(ctx, req, opts_.base_url + "/automation-cache/plan");
  if (path == "/artifacts")
    return Forward(ctx, req, opts_.base_url + "/automation-artifacts" + query);
  if (path.starts_with("/artifacts/")) {
    return Forward(ctx, req,
                   opts_.base_url + "/automation-artifacts/" +
                       path.substr(std::string_view("/artifacts/").size()) +
                       query);
  }
  return LoopbackResponse::Text(404, "404 page not found");
}

LoopbackResponse RunnerBridge::RunOperation(const Context& ctx,
                                            std::string_view path,
                                            const LoopbackRequest& req) const {
  std::string_view method;
  for (const RunOp& op : kRunOperations) {
    if (op.path == path) method = op.method;
  }
  if (method.empty())
    return LoopbackResponse::Text(404, "unknown bridge endpoint");
  if (req.body_too_large || req.body.size() > kRunOperationBody)
    return LoopbackResponse::Text(400, "invalid JSON");
  // One JSON value; text after it is not read.
  nlohmann::json body;
  try {
    std::istringstream in(req.body);
    in >> body;
  } catch (const nlohmann::json::exception&) {
    return LoopbackResponse::Text(400, "invalid JSON");
  }
  if (body.is_null()) body = nlohmann::json::object();
  if (!body.is_object()) return LoopbackResponse::Text(400, "invalid JSON");
  if (path == "/vn/output/set" && body.contains("value") &&
      body["value"].is_string()) {
    body["value"] = Masked(opts_.masker, body["value"].get<std::string>());
  }
  body["runToken"] = opts_.run_token;
  auto reply = CallRunnerRPCWithResponse(ctx, *opts_.client, opts_.base_url,
                                         method, body, opts_.run_call_waits);
  if (!reply) {
    return LoopbackResponse::Text(502,
                                  Masked(opts_.masker, reply.error().Text()));
  }
  LoopbackResponse r;
  r.headers.emplace_back("Content-Type", "application/json");
  r.body = strings::Blank(*reply) ? std::string(R"({"ok":true})") : *reply;
  return r;
}

LoopbackResponse RunnerBridge::Forward(const Context& ctx,
                                       const LoopbackRequest& req,
                                       const std::string& target) const {
  if (req.body_too_large) {
    return LoopbackResponse::Text(413, "http: request body too large");
  }
  httpclient::Request out;
  out.method = req.method.empty() ? "GET" : req.method;
  out.url = target;
  out.body = req.body;
  out.headers.emplace_back("Authorization", "Bearer " + opts_.run_token);
  if (std::string ct = req.Header("Content-Type"); !ct.empty())
    out.headers.emplace_back("Content-Type", ct);
  std::optional<Error> transport;
  const size_t attempts = opts_.forward_waits.size() + 1;
  for (size_t attempt = 0; attempt < attempts; attempt++) {
    auto resp = opts_.client->Do(ctx, out, kForwardReply);
    if (resp && resp->status != 502 && resp->status != 503 &&
        resp->status != 504) {
      LoopbackResponse r;
      r.status = resp->status;
      for (std::string_view h : kCopiedHeaders) {
        if (std::string v = resp->Header(h); !v.empty())
          r.headers.emplace_back(std::string(h), v);
      }
      r.body = std::move(resp->body);
      return r;
    }
    transport = resp ? std::nullopt : std::optional<Error>(resp.error());
    if (attempt + 1 < attempts) {
      // The waits run to their end even when the script gave up.
      std::this_thread::sleep_for(opts_.forward_waits[attempt]);
    }
  }
  return LoopbackResponse::Text(
      502, transport ? transport->Text() : "upstream unavailable");
}

}  // namespace vn::runnerops
