#include "cli/internal/runnerops/poller.h"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "cli/clibase/error.h"
#include "cli/clibase/output.h"
#include "cli/internal/checkexec/check_cache.h"
#include "cli/internal/checkexec/checkexec.h"
#include "cli/internal/checkexec/shell.h"
#include "cli/internal/runnerops/archive.h"
#include "cli/internal/runnerops/host.h"
#include "cli/internal/runnerops/records.h"
#include "contracts/automations/automations.h"
#include "contracts/secretmask/secretmask.h"
#include "core/encoding/duration.h"
#include "core/encoding/quote.h"
#include "core/paths/paths.h"
#include "core/strings/strings.h"
#include "platform/fs.h"
#include "platform/net.h"
#include "platform/process.h"

namespace vn::runnerops {

namespace {

using nlohmann::json;

constexpr size_t kErrorBodyBytes = 4096;
constexpr size_t kClaimBodyBytes = 64 << 20;
constexpr size_t kLogLineLimit = 1 << 20;
constexpr size_t kLogBatch = 100;
constexpr auto kDefaultJobTimeout = std::chrono::minutes(5);
constexpr auto kMinPollWait = std::chrono::milliseconds(250);

std::string Text(const json& j) {
  if (j.is_string()) return j.get<std::string>();
  return "";
}

std::map<std::string, std::string> TextMap(const json& j) {
  std::map<std::string, std::string> out;
  if (!j.is_object()) return out;
  for (const auto& [k, v] : j.items()) out[k] = Text(v);
  return out;
}

std::vector<std::string> TextList(const json& j) {
  std::vector<std::string> out;
  if (!j.is_array()) return out;
  for (const json& v : j) out.push_back(Text(v));
  return out;
}

// The object's members under lower-cased keys, so that they are matched
// without regard to case (the first of two spellings wins).
std::map<std::string, const json*> Fields(const json& obj) {
  std::map<std::string, const json*> out;
  if (!obj.is_object()) return out;
  for (auto it = obj.begin(); it != obj.end(); ++it)
    out.emplace(strings::ToLower(it.key()), &it.value());
  return out;
}

const json& Field(const std::map<std::string, const json*>& f,
                  std::string_view key) {
  static const json kNull;
  auto it = f.find(std::string(key));
  return it == f.end() ? kNull : *it->second;
}

checks::Duration Nanos(const json& j) {
  return j.is_number_integer() ? checks::Duration(j.get<int64_t>())
                               : checks::Duration(0);
}

std::string Masked(const std::optional<secretmask::Masker>& m,
                   std::string_view text) {
  if (!m || text.empty()) return std::string(text);
  return m->Mask(text);
}

// A text usable in a file name: anything but letters, digits, ".", "_" and
// "-" becomes "_", so that a run id from the network cannot steer the path.
std::string FileNamePart(std::string_view s) {
  std::string out;
  for (char c : s) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
              (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    out.push_back(ok ? c : '_');
  }
  if (out.find_first_not_of('.') == std::string::npos) out = "run";
  return out;
}

// NAME=value entries where a later name replaces an earlier one.
class EnvList {
 public:
  explicit EnvList(std::vector<std::string> base) {
    for (std::string& e : base) {
      size_t eq = e.find('=');
      if (eq == std::string::npos) continue;
      Set(e.substr(0, eq), e.substr(eq + 1));
    }
  }
  void Set(std::string_view name, std::string_view value) {
    std::string entry = std::string(name) + "=" + std::string(value);
    for (std::string& e : entries_) {
      if (e.size() > name.size() && e.compare(0, name.size(), name) == 0 &&
          e[name.size()] == '=') {
        e = std::move(entry);
        return;
      }
    }
    entries_.push_back(std::move(entry));
  }
  std::vector<std::string> Take() { return std::move(entries_); }

 private:
  std::vector<std::string> entries_;
};

std::string InputName(std::string_view name) {
  std::string n = strings::Trim(name);
  for (char& c : n) {
    if (c == '-') c = '_';
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return "INPUT_" + n;
}

std::string CommitOf(const ClaimedJob& job) {
  if (!strings::Blank(job.commit_id)) return job.commit_id;
  if (!strings::Blank(job.definition_commit_id))
    return job.definition_commit_id;
  return "";
}

// The run calls of the poller itself go out also after the job's context
// ended, so that a stopped job is still reported.
const Context& NeverCancelled() {
  static const Context ctx = Context::Background();
  return ctx;
}

// Whether the job's finish call was made; a job that ends without one is
// reported as errored with the failure that stopped it.
thread_local bool finish_sent = false;

Status Finish(const httpclient::Client& client, const PollSettings& s,
              const ClaimedJob& job, std::string_view outcome,
              std::string_view error) {
  finish_sent = true;
  json body = {{"error", std::string(error)},
               {"finish", true},
               {"outcome", std::string(outcome)},
               {"runToken", job.run_token}};
  auto r = CallRunnerRPCWithResponse(NeverCancelled(), client, s.base_url,
                                     "FinishRun", body, s.run_call_waits);
  if (!r) return std::unexpected(r.error());
  return Ok();
}

void StreamRunnerLogs(const httpclient::Client& client, const PollSettings& s,
                      const ClaimedJob& job, std::string_view text,
                      const std::optional<secretmask::Masker>& masker) {
  if (text.empty()) return;
  json lines = json::array();
  auto flush = [&] {
    if (lines.empty()) return;
    json body = {{"lines", lines}, {"runToken", job.run_token}};
    (void)CallRunnerRPCWithResponse(NeverCancelled(), client, s.base_url,
                                    "AppendRunLog", body, s.run_call_waits);
    lines = json::array();
  };
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    if (line.size() > kLogLineLimit) break;
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back({{"stream", "stdout"}, {"text", Masked(masker, line)}});
    if (lines.size() == kLogBatch) flush();
  }
  flush();
}

void Say(const PollSettings& s, std::string_view line) {
  if (s.quiet || s.err == nullptr) return;
  *s.err << line;
  s.err->flush();
}

Status ExecuteContainerJob(const Context& job_ctx,
                           const httpclient::Client& client,
                           const PollSettings& s, const std::string& work,
                           const ClaimedJob& job,
                           std::chrono::milliseconds limit,
                           const std::optional<secretmask::Masker>& masker) {
  automations::Env extra;
  for (const auto& [k, v] : job.inputs) extra[InputName(k)] = v;
  for (const auto& [k, v] : job.secrets) extra[k] = v;
  extra["VORNWELL_RUN_ID"] = job.run_id;
  extra["VORNWELL_ACCOUNT"] = job.account;
  extra["VORNWELL_AUTOMATION_ID"] = job.automation_id;
  extra["VORNWELL_FOLDER"] = job.folder;
  extra["VORNWELL_EVENT"] = job.event_kind;
  if (std::string c = CommitOf(job); !c.empty()) extra["VORNWELL_COMMIT"] = c;
  if (!job.target_ref.empty()) extra["VORNWELL_REF"] = job.target_ref;

  automations::BashAction action;
  action.working_dir = job.working_dir;
  action.env = automations::Env(job.env.begin(), job.env.end());
  for (const ClaimCache& c : job.caches)
    action.cache.push_back({c.key, {}, c.paths});
  action.image = job.image;
  if (job.build) action.build = std::make_shared<checks::Build>(*job.build);
  action.setup = job.setup;
  action.service_specs = job.services;
  action.memory = job.memory;
  action.cpus = job.cpus;
  action.container_network = job.allow_network;
  checks::CheckSpec spec = automations::BashToCheckSpec(
      job.account, job.folder, job.automation_id, job.script,
      std::chrono::duration_cast<checks::Duration>(limit), &action, &extra,
      false);
  auto result = checkexec::Run(job_ctx, s.host, work, spec);
  if (!result) {
    return Finish(client, s, job, "errored",
                  Masked(masker, result.error().Text()));
  }
  if (!result->log.empty())
    StreamRunnerLogs(client, s, job, result->log, masker);
  if (result->status == "passed")
    return Finish(client, s, job, "succeeded", "");
  if (result->status == "failed") {
    std::string why = strings::Blank(result->summary)
                          ? fmt::format("exit {}", result->exit_code)
                          : result->summary;
    return Finish(client, s, job, "failed", Masked(masker, why));
  }
  std::string why = strings::Blank(result->summary) ? "container run errored"
                                                    : result->summary;
  return Finish(client, s, job, "errored", Masked(masker, why));
}

// The job folder, removed with everything in it when the job ends.
struct JobDir {
  std::string path;
  ~JobDir() {
    if (!path.empty()) (void)checkexec::RemoveAllWritable(path);
  }
};

}  // namespace

bool ClaimedJob::HasContainer() const {
  return !strings::Blank(image) || build.has_value() || !setup.empty() ||
         !services.empty();
}

Result<ClaimedJob> ParseClaimedJob(std::string_view body) {
  json j = json::parse(body, nullptr, false);
  if (j.is_discarded()) return Fail("decode claimed job: invalid JSON");
  if (!j.is_object()) return Fail("decode claimed job: not a JSON object");
  auto f = Fields(j);
  ClaimedJob job;
  job.run_id = Text(Field(f, "run_id"));
  job.run_token = Text(Field(f, "run_token"));
  job.account = Text(Field(f, "account"));
  job.automation_id = Text(Field(f, "automation_id"));
  job.folder = Text(Field(f, "folder"));
  job.event_kind = Text(Field(f, "event_kind"));
  job.commit_id = Text(Field(f, "commit_id"));
  job.definition_commit_id = Text(Field(f, "definition_commit_id"));
  job.target_ref = Text(Field(f, "target_ref"));
  job.event_json = Text(Field(f, "event_json"));
  job.script = Text(Field(f, "script"));
  job.checkout = Text(Field(f, "checkout"));
  job.working_dir = Text(Field(f, "working_dir"));
  job.env = TextMap(Field(f, "env"));
  job.secrets = TextMap(Field(f, "secrets"));
  job.inputs = TextMap(Field(f, "inputs"));
  if (const json& t = Field(f, "timeout_ms"); t.is_number())
    job.timeout_ms = t.get<int64_t>();
  if (const json& caches = Field(f, "caches"); caches.is_array()) {
    for (const json& c : caches) {
      auto cf = Fields(c);
      job.caches.push_back(
          {Text(Field(cf, "key")), TextList(Field(cf, "paths"))});
    }
  }
  job.image = Text(Field(f, "image"));
  if (const json& b = Field(f, "build"); b.is_object()) {
    auto bf = Fields(b);
    checks::Build build;
    build.context = Text(Field(bf, "context"));
    build.dockerfile = Text(Field(bf, "dockerfile"));
    build.inputs = TextList(Field(bf, "inputs"));
    build.timeout = Nanos(Field(bf, "timeout"));
    job.build = std::move(build);
  }
  job.setup = TextList(Field(f, "setup"));
  if (const json& svcs = Field(f, "services"); svcs.is_object()) {
    for (const auto& [name, v] : svcs.items()) {
      auto sf = Fields(v);
      checks::Service svc;
      svc.image = Text(Field(sf, "image"));
      for (const auto& [k, e] : TextMap(Field(sf, "env"))) svc.env[k] = e;
      svc.ready = Text(Field(sf, "ready"));
      svc.ready_timeout = Nanos(Field(sf, "readytimeout"));
      svc.memory = Text(Field(sf, "memory"));
      job.services[name] = std::move(svc);
    }
  }
  job.memory = Text(Field(f, "memory"));
  job.cpus = Text(Field(f, "cpus"));
  if (const json& n = Field(f, "allow_network"); n.is_boolean())
    job.allow_network = n.get<bool>();
  return job;
}

std::string ServerHTTPBaseURL(std::string_view addr_in, bool insecure) {
  std::string addr = strings::Trim(addr_in);
  if (addr.starts_with("http://") || addr.starts_with("https://")) {
    while (addr.ends_with("/")) addr.pop_back();
    return addr;
  }
  if (auto hp = platform::SplitHostPort(addr)) {
    if (insecure || hp->host == "localhost" || hp->host == "127.0.0.1" ||
        hp->host == "::1")
      return "http://" + addr;
    if (hp->port == "443") return "https://" + hp->host;
  }
  return "https://" + addr;
}

httpclient::Client PollerHTTPClient() {
  httpclient::Client::Options o;
  o.timeout = std::chrono::seconds(60);
  o.wording = httpclient::Client::Wording::kPlain;
  return httpclient::Client(o);
}

Result<std::optional<ClaimedJob>> ClaimRunnerJob(
    const Context& ctx, const httpclient::Client& client,
    const PollSettings& s) {
  std::vector<std::string> runtimes;
  for (const checkexec::RuntimeInfo& rt :
       checkexec::DetectAvailableRuntimes(ctx, s.host))
    runtimes.push_back(rt.name);
  v1::RunnerMetadata md = CollectRunnerMetadata(
      s.labels, runtimes, !checkexec::RequireContainerChecks(s.host), 1);
  VN_TRY(meta, clibase::ToJSON(*MetadataToOutput(&md)));
  json body = {{"account", s.account},
               {"metadata", json::parse(meta.dump())},
               {"version", s.version}};
  if (!s.daemon_id.empty()) body["daemon_id"] = s.daemon_id;
  if (!s.labels.empty()) body["labels"] = s.labels;
  httpclient::Request req;
  req.method = "POST";
  req.url = s.base_url + "/automation-runner/claim";
  req.headers.emplace_back("Authorization", "Bearer " + s.token);
  req.headers.emplace_back("Content-Type", "application/json");
  req.body = body.dump();
  VN_TRY(resp, client.Do(ctx, req, kClaimBodyBytes));
  if (resp.status == 204) return std::optional<ClaimedJob>();
  if (resp.status != 200) {
    std::string text = resp.body.substr(0, kErrorBodyBytes);
    return Fail(fmt::format("HTTP {}: {}", resp.status, strings::Trim(text)));
  }
  VN_TRY(job, ParseClaimedJob(resp.body));
  return std::optional<ClaimedJob>(std::move(job));
}

namespace {

// Where a job's files stand in its folder: the checkout, the secrets (one
// file each) and the event.
struct JobPaths {
  std::string work, secrets, event_file;
};

// Makes the job folder's checkout and secrets folders and writes the
// secrets (those with a usable file name) and the event into it.
Result<JobPaths> LayOutJobDir(const std::string& dir, const ClaimedJob& job) {
  JobPaths p{platform::Join(dir, "work"), platform::Join(dir, "secrets"),
             platform::Join(dir, "event.json")};
  VN_CHECK_OK(platform::MkdirAll(p.work, 0755));
  VN_CHECK_OK(platform::Chmod(p.work, 0755));
  VN_CHECK_OK(platform::MkdirAll(p.secrets, 0700));
  for (const auto& [name, value] : job.secrets) {
    if (name.empty() || name == "." || name == ".." ||
        name.find('/') != std::string::npos ||
        name.find('\\') != std::string::npos)
      continue;
    platform::AtomicWriteOptions wo;
    wo.mode = 0400;
    (void)platform::WriteFileAtomic(platform::Join(p.secrets, name), value, wo);
  }
  platform::AtomicWriteOptions wo;
  wo.mode = 0600;
  (void)platform::WriteFileAtomic(
      p.event_file, strings::Blank(job.event_json) ? "{}" : job.event_json, wo);
  return p;
}

// The folder a host job runs in: the automation's folder (below the
// account) and its working_dir inside the checkout, never outside it.
Result<std::string> HostRunDir(const ClaimedJob& job, const std::string& work) {
  std::string folder = job.folder;
  if (std::string prefix = "/" + job.account;
      !job.account.empty() &&
      (folder == prefix || folder.starts_with(prefix + "/")))
    folder = folder.substr(prefix.size());
  if (folder.starts_with("/")) folder = folder.substr(1);
  std::string rel = folder.empty() ? "." : folder;
  std::string wd = strings::Trim(job.working_dir);
  if (!wd.empty() && wd != ".") {
    std::string inner = paths::Clean("/" + wd).substr(1);
    if (!inner.empty()) rel = rel + "/" + inner;
  }
  rel = paths::Clean(rel);
  if (rel == ".." || rel.starts_with("../") || rel.starts_with("/")) {
    return Fail(fmt::format("working_dir {} escapes workspace root",
                            encoding::Quote(job.working_dir)));
  }
  return rel == "." ? work : platform::Join(work, rel);
}

// A host job's environment: the runner's own (without credentials), the
// bridge, the job's files and identity, then its env, inputs and secrets.
std::vector<std::string> HostJobEnvironment(const PollSettings& s,
                                            const ClaimedJob& job,
                                            const RunnerBridge& bridge,
                                            const JobPaths& files) {
  EnvList env(checkexec::JobEnvironment(
      s.host.Environ(), s.host.Getenv("VN_AGENT_ALLOW_VN_TOKEN")));
  env.Set("VORNWELL_BRIDGE_URL", bridge.URL());
  env.Set("VORNWELL_BRIDGE_TOKEN", bridge.secret());
  env.Set("VORNWELL_EVENT_FILE", files.event_file);
  env.Set("VORNWELL_SECRETS_DIR", files.secrets);
  env.Set("VORNWELL_RUN_ID", job.run_id);
  env.Set("VORNWELL_ACCOUNT", job.account);
  env.Set("VORNWELL_AUTOMATION_ID", job.automation_id);
  env.Set("VORNWELL_FOLDER", job.folder);
  env.Set("VORNWELL_EVENT", job.event_kind);
  if (std::string c = CommitOf(job); !c.empty()) env.Set("VORNWELL_COMMIT", c);
  if (!job.definition_commit_id.empty())
    env.Set("VORNWELL_DEFINITION_COMMIT", job.definition_commit_id);
  if (!job.target_ref.empty()) env.Set("VORNWELL_REF", job.target_ref);
  for (const auto& [k, v] : job.env) env.Set(k, v);
  for (const auto& [k, v] : job.inputs) env.Set(InputName(k), v);
  for (const auto& [k, v] : job.secrets) env.Set(k, v);
  return env.Take();
}

Status ExecuteJob(const Context& ctx, const httpclient::Client& client,
                  const PollSettings& s, const ClaimedJob& job,
                  std::optional<secretmask::Masker>* masker_out) {
  std::vector<std::string> secret_values;
  for (const auto& [k, v] : job.secrets) secret_values.push_back(v);
  if (!job.run_token.empty()) secret_values.push_back(job.run_token);
  // The runner's own token, should a job find and print it.
  if (!strings::Trim(s.token).empty())
    secret_values.push_back(strings::Trim(s.token));

  BridgeOptions bo;
  bo.client = &client;
  bo.base_url = s.base_url;
  bo.run_token = job.run_token;
  bo.run_call_waits = s.run_call_waits;
  bo.secret = platform::RandomHex(24);
  // The bridge's secret is as private as the run token.
  secret_values.push_back(bo.secret);
  *masker_out = secretmask::New(secret_values);
  const std::optional<secretmask::Masker>& masker = *masker_out;
  bo.masker = masker ? &*masker : nullptr;
  auto bridge = RunnerBridge::Start(bo);
  if (!bridge) {
    (void)Finish(client, s, job, "errored",
                 "start runner bridge: " + bridge.error().Text());
    return std::unexpected(bridge.error());
  }
  struct CloseBridge {
    RunnerBridge* b;
    ~CloseBridge() { b->Close(); }
  } close_bridge{bridge->get()};

  JobDir dir;
  VN_TRY(made, platform::MkdirTemp(
                   s.host.TempDir(),
                   "vornwell-runner-" + FileNamePart(job.run_id) + "-*"));
  dir.path = made;
  VN_TRY(files, LayOutJobDir(dir.path, job));
  const std::string& work = files.work;

  if (!job.checkout.empty() && job.checkout != "none") {
    Status got = FetchAndExtractRunnerArchive(ctx, client, s.base_url,
                                              job.run_token, work);
    if (!got) {
      (void)Finish(client, s, job, "errored",
                   Masked(masker, "checkout failed: " + got.error().Text()));
      return got;
    }
  }

  VN_TRY(run_dir, HostRunDir(job, work));
  (void)platform::MkdirAll(run_dir, 0755);

  const std::chrono::milliseconds limit =
      job.timeout_ms > 0 ? std::chrono::milliseconds(job.timeout_ms)
                         : std::chrono::milliseconds(kDefaultJobTimeout);
  auto [job_ctx, cancel_job] = Context::WithTimeout(ctx, limit);
  struct Cancel {
    CancelFunc f;
    ~Cancel() { f(); }
  } cancel{cancel_job};

  if (job.HasContainer())
    return ExecuteContainerJob(job_ctx, client, s, work, job, limit, masker);

  // A runner that refuses host checks refuses host jobs too.
  if (checkexec::RequireContainerChecks(s.host)) {
    return Finish(
        client, s, job, "errored",
        fmt::format("job {} must declare an image or setup: host-mode "
                    "execution is disabled on this runner",
                    encoding::Quote(job.automation_id)));
  }

  auto prepared = checkexec::HostScriptCommand(s.host, dir.path, job.script);
  if (!prepared) {
    (void)Finish(
        client, s, job, "errored",
        Masked(masker, "prepare host shell: " + prepared.error().Text()));
    return std::unexpected(prepared.error());
  }
  platform::Command cmd;
  cmd.argv = prepared->first.argv;
  cmd.dir = run_dir;
  cmd.env = HostJobEnvironment(s, job, **bridge, files);
  cmd.merge_stderr = true;
  auto output = std::make_shared<std::string>();
  cmd.on_stdout = [output](std::string_view chunk) { output->append(chunk); };
  Status ran = checkexec::RunManagedCommand(job_ctx, std::move(cmd));
  StreamRunnerLogs(client, s, job, *output, masker);
  if (ran) return Finish(client, s, job, "succeeded", "");
  const bool timed_out = job_ctx.Done() && !ctx.Done();
  std::string why =
      timed_out ? "bash runner timed out after " +
                      encoding::FormatDuration(
                          std::chrono::duration_cast<encoding::Duration>(limit))
                : Masked(masker, ran.error().Text());
  return Finish(client, s, job, "failed", why);
}

}  // namespace

Status ExecuteRunnerJob(const Context& ctx, const httpclient::Client& client,
                        const PollSettings& s, const ClaimedJob& job) {
  finish_sent = false;
  std::optional<secretmask::Masker> masker;
  Status done = ExecuteJob(ctx, client, s, job, &masker);
  if (!finish_sent) {
    // Every claimed job ends with a finish call, also when it could not be
    // prepared, so that the service does not wait for it.
    Status reported =
        Finish(client, s, job, "errored",
               Masked(masker, done ? "job ended without an outcome"
                                   : done.error().Text()));
    if (done) return reported;
  }
  return done;
}

Status RunPollLoop(const Context& ctx, const PollSettings& s) {
  // The claim carries the user's token: never in plaintext to another
  // machine, whatever the flags say.
  if (auto u = httpclient::ParseURL(s.base_url);
      !u || (u->scheme == "http" && !platform::IsLoopbackHost(u->Hostname()))) {
    return Fail(clibase::UserError(
        "insecure_transport",
        "refusing to send runner credentials over plaintext HTTP to " +
            (u ? u->Hostname() : s.base_url),
        "Use an https:// server address; plaintext is only used for this "
        "machine's own loopback addresses."));
  }
  const httpclient::Client client = PollerHTTPClient();
  const auto wait = std::max<std::chrono::milliseconds>(
      s.poll_interval,
      std::chrono::duration_cast<std::chrono::milliseconds>(kMinPollWait));
  Say(s, fmt::format("runner listening for {} against {}\n", s.account,
                     s.base_url));
  for (;;) {
    auto claimed = ClaimRunnerJob(ctx, client, s);
    if (!claimed) {
      if (ctx.Done()) return Ok();
      Say(s, fmt::format("runner claim error: {}\n", claimed.error().Text()));
      if (s.once) return std::unexpected(claimed.error());
    } else if (claimed->has_value()) {
      const ClaimedJob& job = **claimed;
      Say(s, fmt::format("running {} ({})\n", job.automation_id, job.run_id));
      if (Status done = ExecuteRunnerJob(ctx, client, s, job); !done) {
        Say(s,
            fmt::format("run {} error: {}\n", job.run_id, done.error().Text()));
      }
      if (s.after_job) {
        s.after_job();
        return Ok();
      }
      if (s.once) return Ok();
      continue;
    } else {
      if (s.once) return Ok();
      if (s.maybe_upgrade && s.maybe_upgrade(ctx)) return Ok();
    }
    if (ctx.WaitFor(wait)) return Ok();
  }
}

void JobPoller::Start(const Context& parent, std::string daemon_id) {
  std::lock_guard<std::mutex> lock(mu_);
  if (started_) return;
  started_ = true;
  auto [ctx, cancel] = Context::WithCancel(parent);
  cancel_ = cancel;
  PollSettings s = settings_;
  s.daemon_id = std::move(daemon_id);
  thread_ = std::jthread([this, ctx = ctx, s = std::move(s)] {
    Status r = RunPollLoop(ctx, s);
    std::lock_guard<std::mutex> l(mu_);
    result_ = std::move(r);
  });
}

void JobPoller::Stop() {
  std::jthread t;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (cancel_) cancel_();
    t = std::move(thread_);
  }
  if (t.joinable()) t.join();
}

bool JobPoller::started() const {
  std::lock_guard<std::mutex> lock(mu_);
  return started_;
}

std::optional<Status> JobPoller::Result() const {
  std::lock_guard<std::mutex> lock(mu_);
  return result_;
}

}  // namespace vn::runnerops
