/*
 * Plays the server side of a runner's life over HTTP, while tests steer and inspect it through
 * Control. A test queues a job, a claim request takes it and receives its run token, and later
 * requests use that token to find the run and record what they sent. Serve and Control lock the
 * same mutex around the runs, claims and faults. Both return nullopt for a path or operation that
 * isn't theirs.
 */
#include "testing/fakeserver/runner_jobs.h"

#include <fmt/format.h>

#include <fstream>
#include <sstream>

namespace vn::fakeserver {

using json = nlohmann::json;

namespace {

std::string BearerOf(const HttpRequest& req) {
  std::string h = req.Header("Authorization");
  // The scheme is matched without regard to case, so "bearer abc" gives "abc". A missing header or
  // another scheme gives an empty string, which ByToken never matches.
  if (h.size() < 7 || Lower(h.substr(0, 7)) != "bearer ") return "";
  return Trim(h.substr(7));
}

HttpResponse JSONAnswer(const json& j) {
  HttpResponse r;
  r.headers.emplace_back("Content-Type", "application/json");
  r.body = j.dump();
  return r;
}

// A file that can't be opened reads as an empty string, not as an error.
std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

// The pointer leads into `runs_`, so the caller must hold `mu_` for as long as it uses the result.
RunnerJobs::Run* RunnerJobs::ByToken(std::string_view token) {
  for (Run& r : runs_) {
    if (!token.empty() && r.token == token) return &r;
  }
  return nullptr;
}

std::optional<HttpResponse> RunnerJobs::Serve(const HttpRequest& req) {
  constexpr std::string_view kRunCalls =
      "/vornwell.core.v1.AutomationRunService/";
  const std::string& path = req.path;
  const bool ours =
      path == "/automation-runner/claim" || path == "/automation-archive" ||
      path.starts_with(kRunCalls) || path.starts_with("/automation-cache") ||
      path.starts_with("/automation-artifacts");
  if (!ours) return std::nullopt;
  std::lock_guard<std::mutex> lock(mu_);
  // Faults match the exact path and come before the method and token checks, so a faulted request
  // leaves no trace in the claims or calls. With `times` at 2, two requests fail and the third is
  // served normally.
  if (auto f = faults_.find(path); f != faults_.end() && f->second.times > 0) {
    f->second.times--;
    return HttpResponse::Text(f->second.status, "injected fault\n");
  }
  if (path == "/automation-runner/claim") {
    if (req.method != "POST") return HttpResponse::Text(405, "POST only\n");
    auto who =
        state_.With([&](Model& m) { return m.Authenticate(BearerOf(req)); });
    if (!who) return HttpResponse::Text(401, "unauthenticated\n");
    json body = json::parse(req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object())
      return HttpResponse::Text(400, "body is not a JSON object\n");
    // Recorded before the search, so claims that find no job show up in "runner-jobs" too.
    claims_.push_back(body);
    const std::string account = Lower(body.value("account", ""));
    // The first queued run in insertion order whose account matches, ignoring case, wins. A
    // missing account counts as empty, so a job without one goes only to a claim without one.
    for (Run& r : runs_) {
      if (r.status != "queued" || Lower(r.job.value("account", "")) != account)
        continue;
      r.status = "claimed";
      r.claim = body;
      // The token goes into a copy, which keeps the stored job as it was queued.
      json answer = r.job;
      answer["run_token"] = r.token;
      return JSONAnswer(answer);
    }
    HttpResponse none;
    none.status = 204;
    return none;
  }
  if (path == "/automation-archive") {
    Run* r = ByToken(BearerOf(req));
    if (r == nullptr) return HttpResponse::Text(401, "unknown run token\n");
    HttpResponse a;
    a.headers.emplace_back("Content-Type", "application/gzip");
    a.body = r->archive;
    return a;
  }
  if (path.starts_with(kRunCalls)) {
    // RunCall works under the lock taken above and must not take `mu_` itself.
    return RunCall(std::string_view(path).substr(kRunCalls.size()), req);
  }
  // Cache and artifact requests answer what they were sent, so that a test
  // sees what the bridge forwarded.
  Run* r = ByToken(BearerOf(req));
  if (r == nullptr) return HttpResponse::Text(401, "unknown run token\n");
  json echo = {{"method", req.method},
               {"path", path},
               {"query", req.query},
               {"content_type", req.Header("Content-Type")},
               {"body", req.body}};
  r->calls.push_back({{"method", "forward"}, {"body", echo}});
  HttpResponse a = JSONAnswer(echo);
  a.headers.emplace_back("X-Cache-Hit", "1");
  a.headers.emplace_back("X-Other", "dropped");
  return a;
}

// Here the token comes from `runToken` in the body, unlike the archive, cache and artifact routes,
// and a request that also has an Authorization header is refused.
HttpResponse RunnerJobs::RunCall(std::string_view method,
                                 const HttpRequest& req) {
  json body = json::parse(req.body, nullptr, false);
  if (body.is_discarded() || !body.is_object())
    return HttpResponse::Text(400, "body is not a JSON object\n");
  if (!req.Header("Authorization").empty())
    return HttpResponse::Text(400, "run calls carry no authorization header\n");
  Run* r = ByToken(body.value("runToken", ""));
  if (r == nullptr) return HttpResponse::Text(401, "unknown run token\n");
  // Logged before the method is looked at, so calls that end in 404 are kept as well.
  r->calls.push_back({{"method", std::string(method)}, {"body", body}});
  if (method == "AppendRunLog") {
    for (const json& l : body.value("lines", json::array()))
      r->logs.push_back(l);
    return JSONAnswer(json::object());
  }
  if (method == "FinishRun") {
    r->status = "finished";
    r->finish = body;
    // A repeated finish is accepted and replaces the stored body; the counter is what reveals the
    // repeat.
    r->finish_calls++;
    return JSONAnswer(
        {{"id", r->run_id}, {"status", body.value("outcome", "")}});
  }
  if (method == "SetRunOutput") {
    // Strings are stored as they are and other values as JSON text: the number 3 becomes "3", and
    // a missing value becomes "null". Setting a key again overwrites it.
    r->outputs[body.value("key", "")] =
        body.contains("value") && body["value"].is_string()
            ? body["value"].get<std::string>()
            : body.value("value", json()).dump();
    HttpResponse empty;
    return empty;
  }
  if (method == "SetRunDetailsUrl") return JSONAnswer(json::object());
  if (method == "GetRunState")
    return JSONAnswer({{"stateJson", r->state_json}});
  if (method == "SetRunState") {
    r->state_json = body.value("stateJson", "");
    return JSONAnswer(json::object());
  }
  if (method == "CreateCheck" || method == "UpdateCheck") {
    // An id in the request is echoed back; without one the answer is always "chk_1".
    return JSONAnswer({{"id", body.value("checkRunId", "chk_1")},
                       {"name", body.value("name", "")},
                       {"status", body.value("status", "")}});
  }
  return HttpResponse::Text(404, "unknown run method\n");
}

std::optional<Result<json>> RunnerJobs::Control(std::string_view op,
                                                const json& body) {
  if (op == "runner-job") {
    std::lock_guard<std::mutex> lock(mu_);
    Run r;
    // With `next_` at 5 the default id is "arun_5" and the token starts with "rtok_5_". The
    // counter advances even when the test supplies its own `run_id`.
    r.run_id = body.value("run_id", fmt::format("arun_{}", next_));
    r.token = fmt::format("rtok_{}_{}", next_,
                          state_.With([](Model& m) { return m.NewId(""); }));
    next_++;
    r.job = body;
    // The archive path is local to the test, so it is removed from what the runner will receive.
    // The final `run_id` is written back so that the claim answer carries it even when it was
    // generated.
    r.job.erase("archive_path");
    r.job["run_id"] = r.run_id;
    if (body.contains("archive_path"))
      r.archive = ReadWhole(body["archive_path"].get<std::string>());
    runs_.push_back(std::move(r));
    // `r` has been moved from, so the answer reads the stored run.
    return Result<json>(json{{"run_id", runs_.back().run_id},
                             {"run_token", runs_.back().token}});
  }
  if (op == "runner-jobs") {
    std::lock_guard<std::mutex> lock(mu_);
    json runs = json::array();
    for (const Run& r : runs_) {
      runs.push_back({{"run_id", r.run_id},
                      {"run_token", r.token},
                      {"status", r.status},
                      {"claim", r.claim},
                      {"logs", r.logs},
                      {"finish", r.finish},
                      {"finish_calls", r.finish_calls},
                      {"outputs", r.outputs},
                      {"state_json", r.state_json},
                      {"calls", r.calls}});
    }
    return Result<json>(json{{"runs", runs}, {"claims", claims_}});
  }
  if (op == "runner-http-fault") {
    std::lock_guard<std::mutex> lock(mu_);
    // A new fault replaces an earlier one for the same path. By default it answers 503 once; a
    // body without `path` makes at() throw.
    faults_[body.at("path").get<std::string>()] = {body.value("status", 503),
                                                   body.value("times", 1)};
    return Result<json>(json::object());
  }
  return std::nullopt;
}

}  // namespace vn::fakeserver
