/*
 * Tests finding configuration files, validating them locally and against a server, the validate
 * command, and the web client underneath. Files live in real temporary folders, and the servers
 * are scripted ones inside the test process. Most tests write files through TempDir, point a
 * TestApp's dir at them and call EvaluateConfigValidation; the command tests go through the
 * command tree and compare the captured streams. Several tests reuse one app and one parameter
 * record, changing a field between calls, so the order of their steps matters.
 */
#include "cli/internal/cmd/doctor/doctor.h"
#include "testing/testutil/fake_app.h"

#include <google/protobuf/util/json_util.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "cli/clibase/error.h"
#include "cli/internal/cmd/doctor/internal.h"
#include "cli/internal/workspace/store.h"
#include "contracts/configvalidate/configvalidate.h"
#include "rpc/testing/certs.h"
#include "testing/fakeserver/http_server.h"

namespace vn::cmd::doctor {
namespace {

namespace fs = std::filesystem;
using V = std::vector<std::string>;

// Owns a fresh directory and deletes it with all its content at the end of the scope. It should
// not be copied: each copy would delete the same directory.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "doctor-XXXXXX").string();
    // mkdtemp replaces the X's in the buffer it is given, so it needs a writable string, and
    // returns a pointer into it, which root_ copies.
    root_ = mkdtemp(tmpl.data());
  }
  ~TempDir() { fs::remove_all(root_); }
  // An absolute rel would replace the root rather than extend it, as joining paths does in
  // std::filesystem; callers pass relative ones.
  std::string path(const std::string& rel = "") const {
    return rel.empty() ? root_.string() : (root_ / rel).string();
  }
  void Write(const std::string& rel, const std::string& content) const {
    fs::create_directories((root_ / rel).parent_path());
    // The unnamed stream is closed at the end of this statement, so the content is in the file
    // before the next line runs.
    std::ofstream(root_ / rel) << content;
  }

 private:
  fs::path root_;
};

// The App of the tests: a working directory, a saved sign-in and captured
// streams.
class TestApp : public testutil::FakeApp {
 public:
  std::optional<workspace::UserConfig> config;  // none: not signed in
  // Counts the calls of ReadUserConfig, not those of ReadPartialUserConfig, so that a test can
  // show that a run never asked for the sign-in.
  int config_reads = 0;

  // Being signed out is no failure here: the caller gets an empty configuration, unlike from
  // ReadUserConfig.
  Result<workspace::UserConfig> ReadPartialUserConfig() override {
    return config.value_or(workspace::UserConfig{});
  }
  // Counts before looking at config, so an attempt that fails with not_logged_in is counted too.
  Result<workspace::UserConfig> ReadUserConfig() override {
    config_reads++;
    if (!config)
      return Fail(clibase::UserError("not_logged_in", "not logged in",
                                     "Run vn auth login."));
    return *config;
  }
  Result<workspace::Config> ReadWorkspaceConfig() override {
    return Fail("no workspace");
  }
};

// Gives an empty string for an error that is not a user error, so a wrong kind of error shows up
// as a failed comparison instead of a null dereference.
std::string Code(const Error& e) {
  auto u = clibase::AsError(e);
  return u ? u->code : "";
}

// A scripted web server that records the requests it got.
struct Web {
  // Guards requests while the handler records them. Tests read the list without the lock, after
  // the client call has returned.
  std::mutex mu;
  std::vector<fakeserver::HttpRequest> requests;
  // Declared last, so it is destroyed first, before the mutex and the list that its handler uses.
  std::unique_ptr<fakeserver::HttpServer> server;

  explicit Web(
      std::function<fakeserver::HttpResponse(const fakeserver::HttpRequest&)>
          handler) {
    // The handler holds this, so the object must stay where it was built; the mutex member already
    // rules out copying and moving.
    auto s = fakeserver::HttpServer::Start(
        {}, [this, handler](const fakeserver::HttpRequest& r) {
          {
            // Held only for the recording: the inner block ends before the test's handler runs, so
            // a slow handler does not block other requests.
            std::lock_guard<std::mutex> l(mu);
            requests.push_back(r);
          }
          return handler(r);
        });
    // An ASSERT cannot be used in a constructor, since it returns from the function; EXPECT
    // records the failure instead.
    EXPECT_TRUE(s) << s.error().Text();
    server = std::move(*s);
  }
  std::string base() const { return server->BaseUrl(); }
};

// Two automations that name scripts by relative path, one in its action and one in a step. A test
// decides which of them is reported as missing by the files it creates.
constexpr std::string_view kAutomations = R"(version: 1
automations:
  build:
    on: [changeset.created]
    action:
      bash: {script: ./scripts/build.sh}
  notify:
    on: [changeset.created]
    action:
      steps:
        - id: one
          worker: ./bin/job.mjs
)";

TEST(DepsTest, ServerHTTPBaseURL) {
  struct Case {
    const char* addr;
    bool insecure;
    const char* want;
  } cases[] = {
      {" https://api.example.com// ", false, "https://api.example.com"},
      {"http://10.0.0.1:8080/", false, "http://10.0.0.1:8080"},
      {"localhost:7000", false, "http://localhost:7000"},
      {"[::1]:7000", false, "http://[::1]:7000"},
      {"api.example.com:443", false, "https://api.example.com"},
      {"api.example.com:8443", false, "https://api.example.com:8443"},
      {"api.example.com:8443", true, "http://api.example.com:8443"},
      {"api.example.com", true, "https://api.example.com"},
  };
  // Each failure prints the address, which identifies the row. The first row shows that blanks
  // around the address and repeated trailing slashes are both removed.
  for (const Case& c : cases) {
    EXPECT_EQ(DefaultServerHTTPBaseURL(c.addr, c.insecure), c.want) << c.addr;
  }
  Deps d;
  // Once the hook is set, the built-in rule is not applied: the address arrives unchanged and the
  // hook's answer is returned as it is.
  d.ServerHTTPBaseURL = [](std::string_view a, bool) {
    return "x:" + std::string(a);
  };
  EXPECT_EQ(d.serverHTTPBaseURL("h:1", false), "x:h:1");
}

// Accepted words may have blanks around them and any letter case, and an empty value selects the
// default, error or both. A refusal quotes the value exactly as given, with its leading blank.
TEST(ParseTest, RequestValues) {
  EXPECT_EQ(parseValidateSeverity(" WARNING ")->name, "warn");
  EXPECT_EQ(parseValidateSeverity("")->number,
            cfgpb::VALIDATION_SEVERITY_ERROR);
  EXPECT_EQ(*parseValidateTarget("Local"), "local");
  EXPECT_EQ(*parseValidateTarget(""), "both");
  EXPECT_EQ(parseValidateKind("Hooks")->kind, cfgpb::CONFIG_KIND_HOOKS);
  EXPECT_TRUE(parseValidateKind("templates")->template_mode);
  // Takes any type because the parsers return different results that share only the error.
  auto msg = [](const auto& r) { return r.error().Text(); };
  EXPECT_EQ(msg(parseValidateSeverity(" fatal")),
            "invalid --severity \" fatal\"\nhint: Use error or warn.");
  EXPECT_EQ(msg(parseValidateTarget("cloud")),
            "invalid --target \"cloud\"\nhint: Use both, server, or local.");
  // No word selects checks or slice manifests.
  for (const char* k : {"checks", "slice"}) {
    auto r = parseValidateKind(k);
    ASSERT_FALSE(r) << k;
    EXPECT_EQ(Code(r.error()), "invalid_argument");
  }
}

TEST(DiscoveryTest, WalkNamedFilesAndWorkspaceRoot) {
  TempDir t;
  // Marks the top folder as the workspace root, which the search from "empty" has to climb to.
  t.Write(".vn/slice.json", "{}");
  t.Write(".vornwell/owners.yaml", "version: 1\n");
  t.Write("app/.vornwell/automations.yaml", std::string(kAutomations));
  // Lies in a configuration folder but has no known name, so a walk must pass over it.
  t.Write("app/.vornwell/notes.yaml", "a: 1\n");
  t.Write("app/.vornwell/slices/web.yaml", "version: 1\n");
  // This file and the one under .git have a valid name and place; they are missing from the
  // expected lists because the walk does not enter those two folders.
  t.Write("app/node_modules/x/.vornwell/merge.yaml", "version: 1\n");
  t.Write("app/.git/.vornwell/merge.yaml", "version: 1\n");
  t.Write("app/tools/deploy.yml", "version: 1\naction: {worker: a.js}\n");
  // The twin of the template above, inside a .vornwell folder: template mode must return the
  // standalone one and leave this one out.
  t.Write("app/tools/.vornwell/deploy.yml",
          "version: 1\naction: {worker: a.js}\n");
  t.Write("empty/readme.txt", "");
  // Keeps the order of the result, so the comparisons below check the order of the files as well
  // as their names.
  auto names = [](const std::vector<discoveredConfigFile>& f) {
    V out;
    for (const auto& x : f) out.push_back(x.displayPath);
    return out;
  };
  const auto none = cfgpb::CONFIG_KIND_UNSPECIFIED;

  // The last two arguments are template mode and the automation commands' mode, the same order as
  // tmpl and legacy in the table of failures below.
  auto all = discoverConfigFiles(t.path(), {}, none, false, false);
  ASSERT_TRUE(all) << all.error().Text();
  EXPECT_EQ(names(*all),
            (V{".vornwell/owners.yaml", "app/.vornwell/automations.yaml",
               "app/.vornwell/slices/web.yaml"}));
  EXPECT_EQ((*all)[0].absPath, t.path(".vornwell/owners.yaml"));

  // Nothing below the working directory: the workspace root is searched and
  // its files keep their full paths.
  auto above = discoverConfigFiles(t.path("empty"), {}, none, false, false);
  ASSERT_TRUE(above);
  EXPECT_EQ((*above)[0].displayPath, t.path(".vornwell/owners.yaml"));

  auto tmpl = discoverConfigFiles(t.path(), {}, none, true, false);
  ASSERT_TRUE(tmpl);
  EXPECT_EQ(names(*tmpl), V{"app/tools/deploy.yml"});
  EXPECT_TRUE((*tmpl)[0].template_file);

  // A file named twice, and named and walked, is taken once; a named file of
  // unknown name is taken without a kind.
  auto named = discoverConfigFiles(
      t.path("app"),
      {".vornwell/automations.yaml", t.path("app/.vornwell/automations.yaml"),
       ".vornwell", "tools/deploy.yml"},
      none, false, false);
  ASSERT_TRUE(named);
  EXPECT_EQ(names(*named),
            (V{".vornwell/automations.yaml", ".vornwell/slices/web.yaml",
               "tools/deploy.yml"}));
  EXPECT_EQ((*named)[2].kind, none);

  // A kind limit takes a file of unknown name as that kind and skips others.
  auto limited =
      discoverConfigFiles(t.path("app"), {"tools/deploy.yml"},
                          cfgpb::CONFIG_KIND_AUTOMATIONS, false, false);
  ASSERT_TRUE(limited);
  EXPECT_EQ((*limited)[0].kind, cfgpb::CONFIG_KIND_AUTOMATIONS);
  // In the first row the files exist but are of other kinds than the limit asks for. In the second
  // the named folder holds only a file of unknown name, and the root's files do not step in for
  // it. The third names a .vornwell folder in template mode, and the fourth shows the automation
  // mode's own code. The last keeps the target as typed, followed by the full path from stat.
  struct Fails {
    std::vector<std::string> targets;
    cfgpb::ConfigKind kind;
    bool tmpl, legacy;
    std::string code, text;
  } fails[] = {
      {{"../.vornwell/owners.yaml", ".vornwell/automations.yaml"},
       cfgpb::CONFIG_KIND_AGENT,
       false,
       false,
       "no_config_files",
       "no .vornwell/agent.yaml files found"},
      {{"tools"},
       none,
       false,
       false,
       "no_config_files",
       "no .vornwell/ configuration files found"},
      {{"tools/.vornwell"},
       none,
       true,
       false,
       "no_config_files",
       "no standalone automation template YAML files found"},
      {{"tools"},
       cfgpb::CONFIG_KIND_AUTOMATIONS,
       false,
       true,
       "no_automation_files",
       "no .vornwell/automations.yaml files found"},
      {{"missing.yaml"},
       none,
       false,
       false,
       "file_not_found",
       "cannot read missing.yaml: stat " + t.path("app/missing.yaml") +
           ": no such file or directory"},
  };
  for (const Fails& f : fails) {
    auto r =
        discoverConfigFiles(t.path("app"), f.targets, f.kind, f.tmpl, f.legacy);
    ASSERT_FALSE(r) << f.text;
    EXPECT_EQ(Code(r.error()), f.code);
    EXPECT_EQ(clibase::AsError(r.error())->message, f.text);
  }
}

// Script paths count from the .vornwell folder that holds the file, not from the working
// directory. bin/job.mjs is there and scripts/build.sh is not, so exactly one issue is due, for
// the automation "build".
TEST(ScriptTest, MissingScriptsBesideTheFile) {
  TempDir t;
  t.Write("app/.vornwell/automations.yaml", std::string(kAutomations));
  t.Write("app/.vornwell/bin/job.mjs", "");
  TestApp app;
  app.dir = t.path();
  ConfigValidateParams p;
  p.Target = "local";
  // Empty Deps and Options select the built-in behaviour; the working directory comes from the
  // app.
  auto r = EvaluateConfigValidation(Context(), app, {}, {}, p);
  ASSERT_TRUE(r) << r.error().Text();
  ASSERT_EQ(r->Issues.size(), 1u);
  const auto& issue = r->Issues[0];
  EXPECT_EQ(issue.Code, "missing_script");
  EXPECT_EQ(issue.Entry, "build");
  EXPECT_EQ(issue.Source, "local");
  EXPECT_EQ(issue.Message,
            "automation build: script scripts/build.sh not found at " +
                t.path("app/.vornwell/scripts/build.sh"));
  EXPECT_FALSE(r->Valid);
  EXPECT_EQ(app.config_reads, 0);  // local never reads the sign-in

  // The same missing script becomes a warning, which leaves the report valid. It is still listed
  // and counted.
  p.Severity = "warn";
  r = EvaluateConfigValidation(Context(), app, {}, {}, p);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->Valid);
  EXPECT_EQ(r->Issues[0].Severity, "warning");
  EXPECT_EQ(r->WarningCount, 1);
}

// A server with /config/validate that validates with the same library, adds
// one issue of its own and names one file the client never sent.
fakeserver::HttpResponse ConfigValidateAnswer(
    const fakeserver::HttpRequest& req) {
  // Any other path gets a 404, so a client that asked for a different endpoint would not get a
  // validation from this server.
  if (req.path != "/config/validate") return {404, {}, "no"};
  cfgpb::ValidateConfigRequest in;
  google::protobuf::util::JsonParseOptions o;
  EXPECT_TRUE(
      google::protobuf::util::JsonStringToMessage(req.body, &in, o).ok());
  std::vector<cfgpb::ConfigFileInput> files(in.files().begin(),
                                            in.files().end());
  // Using the client's own library makes the server find the same issues as the local pass, which
  // is what lets a test see whether equal issues are merged.
  auto resp = configvalidate::ValidateFiles(files, in.severity(), false);
  // Needs at least one file in the request. The issue is marked as an error whatever severity was
  // asked for, so a client in warn mode has to lower it itself.
  auto* extra = resp.mutable_files(0)->add_issues();
  extra->set_path(resp.files(0).path());
  extra->set_code("server_only");
  extra->set_severity(cfgpb::VALIDATION_SEVERITY_ERROR);
  extra->set_message("the server says no");
  // The client must ignore this entry; the tests see that in the number of files in the report.
  resp.add_files()->set_path("never/sent.yaml");
  std::string body;
  EXPECT_TRUE(google::protobuf::util::MessageToJsonString(resp, &body).ok());
  return {200, {{"Content-Type", "application/json"}}, body};
}

TEST(ServerTest, MergesServerIssuesOnce) {
  TempDir t;
  t.Write(".vornwell/merge.yaml", "version: 1\nrulez: []\n");
  Web web(ConfigValidateAnswer);
  TestApp app;
  app.dir = t.path();
  app.config = workspace::UserConfig{.server_addr = web.base(), .token = "t1"};
  // Default parameters: every kind, both targets and severity error.
  auto r = EvaluateConfigValidation(Context(), app, {}, {}, {});
  ASSERT_TRUE(r) << r.error().Text();
  ASSERT_EQ(r->Files.size(), 1u);
  const auto& f = r->Files[0];
  EXPECT_TRUE(f.ServerValidated && f.LocalValidated);
  ASSERT_EQ(f.Issues.size(), 2u);
  EXPECT_EQ(f.Issues[0].Code, "unknown_field");
  EXPECT_EQ(f.Issues[0].Source, "local+server");
  EXPECT_EQ(f.Issues[0].Line, 2);
  EXPECT_EQ(f.Issues[1].Source, "server");
  EXPECT_EQ(r->ErrorCount, 2);
  ASSERT_EQ(web.requests.size(), 1u);
  EXPECT_EQ(web.requests[0].Header("Authorization"), "Bearer t1");
  // Compared as parsed JSON, so key order and spacing do not matter. The content is base64 because
  // that is how protobuf's JSON form writes a bytes field, and enums travel by name.
  auto body = nlohmann::json::parse(web.requests[0].body);
  EXPECT_EQ(body, nlohmann::json::parse(R"({"files": [{"path":
    ".vornwell/merge.yaml", "kind": "CONFIG_KIND_MERGE", "content":
    "dmVyc2lvbjogMQpydWxlejogW10K"}], "severity": "VALIDATION_SEVERITY_ERROR"})"));

  // With the severity warn the server's issues are warnings too.
  ConfigValidateParams warn;
  warn.Severity = "warn";
  r = EvaluateConfigValidation(Context(), app, {}, {}, warn);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->Valid);
  EXPECT_EQ(r->WarningCount, 2);
}

TEST(ServerTest, OlderServersAndFailures) {
  // The folder names put the files in a fixed order: Files[0] and Files[1] are automations,
  // Files[2] is an owners file that the older endpoint cannot check.
  TempDir t;
  t.Write("a/.vornwell/automations.yaml",
          "version: 1\nautomations:\n  x: {on: [push], action: {worker: "
          "a.js}}\n");
  t.Write("a/.vornwell/a.js", "");
  t.Write("b/.vornwell/automations.yaml", "version: 1\nautomations: {}\n");
  t.Write("c/.vornwell/owners.yaml", "version: 1\n");
  // Only the older endpoint: the first file is refused with a line, the
  // second accepted.
  Web legacy([](const fakeserver::HttpRequest& req)
                 -> fakeserver::HttpResponse {
    // The 404 on the newer endpoint is what sends the client to the older one.
    if (req.path != "/automation-validate") return {404, {}, ""};
    // Only the first file contains this word, so it tells the two automation files apart without
    // reading the request's form.
    if (req.body.find("worker") != std::string::npos)
      return {
          200,
          {},
          R"({"valid": false, "error": "yaml: line 3: field worker not found in type x"})"};
    // The extra key "other" shows that the client accepts fields it does not know in the answer.
    return {200, {}, R"({"valid": true, "automations": ["b/x"], "other": 1})"};
  });
  TestApp app;
  app.dir = t.path();
  app.config =
      workspace::UserConfig{.server_addr = legacy.base(), .token = "t"};
  ConfigValidateParams p;
  p.Target = "server";
  // With the target "server" a partial answer is not enough: the owners file stays unchecked, so
  // the whole run fails instead of returning a report.
  auto r = EvaluateConfigValidation(Context(), app, {}, {}, p);
  ASSERT_FALSE(r);
  EXPECT_EQ(Code(r.error()), "server_validation_unavailable");
  EXPECT_EQ(clibase::AsError(r.error())->message,
            "connected server (" + legacy.base() +
                ") only supports /automation-validate (not /config/validate); "
                "non-automation configs were not server-validated");
  p.Target = "both";
  r = EvaluateConfigValidation(Context(), app, {}, {}, p);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_TRUE(r->Files[0].ServerValidated);
  ASSERT_EQ(r->Files[0].Issues.size(), 1u);
  EXPECT_EQ(r->Files[0].Issues[0].Code, "unknown_field");
  EXPECT_EQ(r->Files[0].Issues[0].Line, 3);
  EXPECT_EQ(r->Files[0].Issues[0].Source, "server");
  EXPECT_TRUE(r->Files[1].ServerValidated);
  EXPECT_FALSE(r->Files[2].ServerValidated);
  EXPECT_EQ(r->Files[2].ServerWarning, r->ServerWarning);
  EXPECT_TRUE(r->Files[1].ServerWarning.empty());

  // Neither endpoint.
  Web none([](const fakeserver::HttpRequest&) -> fakeserver::HttpResponse {
    return {404, {}, ""};
  });
  app.config->server_addr = none.base();
  r = EvaluateConfigValidation(Context(), app, {}, {}, p);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->ServerWarning,
            "connected server (" + none.base() +
                ") predates /config/validate and /automation-validate; deploy "
                "updated server before landing new config fields");
  EXPECT_FALSE(r->ServerValidated);
  // Strict mode turns what was a warning a moment ago into a failure, although the target is still
  // "both".
  p.StrictServer = true;
  EXPECT_EQ(Code(EvaluateConfigValidation(Context(), app, {}, {}, p).error()),
            "server_validation_unavailable");

  // A failing endpoint: only the first 2048 bytes of its answer, trimmed.
  Web broken([](const fakeserver::HttpRequest&) -> fakeserver::HttpResponse {
    return {500, {}, "  " + std::string(3000, 'x')};
  });
  app.config->server_addr = broken.base();
  p.StrictServer = false;
  r = EvaluateConfigValidation(Context(), app, {}, {}, p);
  ASSERT_TRUE(r);
  // The cut comes before the trimming: of the first 2048 bytes two are blanks, which leaves 2046.
  // Trimming first would leave 2048.
  EXPECT_EQ(r->ServerWarning,
            "server schema check HTTP 500: " + std::string(2046, 'x'));
  p.Target = "server";
  auto failed = EvaluateConfigValidation(Context(), app, {}, {}, p);
  ASSERT_FALSE(failed);
  // A server that answers with an error has its own code, distinct from
  // server_validation_unavailable for one that lacks the endpoint.
  EXPECT_EQ(Code(failed.error()), "server_validation_failed");

  // Nobody listening.
  std::string gone = "http://127.0.0.1:1";
  app.config->server_addr = gone;
  p.Target = "both";
  r = EvaluateConfigValidation(Context(), app, {}, {}, p);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->ServerWarning.starts_with("could not reach " + gone +
                                           " for server schema check ("))
      << r->ServerWarning;
}

TEST(ServerTest, UnencodableRequestsAndAnswersConfirmingNothing) {
  TempDir t;
  // The byte 0xff is not valid UTF-8, so this path cannot go into a protobuf string field. The
  // test needs a file system that accepts such names, as Linux ones commonly do.
  t.Write("\xff/.vornwell/owners.yaml", "version: 1\n");
  Web web(ConfigValidateAnswer);
  TestApp app;
  app.dir = t.path();
  app.config = workspace::UserConfig{.server_addr = web.base(), .token = "t"};
  ConfigValidateParams p;
  p.Target = "server";
  auto r = EvaluateConfigValidation(Context(), app, {}, {}, p);
  ASSERT_FALSE(r);
  EXPECT_EQ(Code(r.error()), "server_validation_failed");
  EXPECT_EQ(clibase::AsError(r.error())->message,
            "encode config validation request: path "
            "\"\\xff/.vornwell/owners.yaml\": string field contains invalid "
            "UTF-8");
  // The request fails while it is being encoded, so nothing may have reached the server.
  EXPECT_TRUE(web.requests.empty());
  p.Target = "both";
  p.StrictServer = true;
  EXPECT_EQ(Code(EvaluateConfigValidation(Context(), app, {}, {}, p).error()),
            "server_validation_failed");

  // An answer that names none of the files sent is kept: the file stays
  // unconfirmed, without a warning, also when the server must confirm.
  TempDir u;
  u.Write(".vornwell/owners.yaml", "version: 1\n");
  Web elsewhere([](const fakeserver::HttpRequest&) -> fakeserver::HttpResponse {
    return {200, {}, R"({"valid": true, "files": [{"path": "other.yaml"}]})"};
  });
  app.dir = u.path();
  app.config->server_addr = elsewhere.base();
  for (bool strict : {true, false}) {
    p.StrictServer = strict;
    r = EvaluateConfigValidation(Context(), app, {}, {}, p);
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_FALSE(r->ServerValidated);
    ASSERT_EQ(r->Files.size(), 1u);
    EXPECT_FALSE(r->Files[0].ServerValidated);
    EXPECT_EQ(r->Files[0].ServerWarning, "");
    EXPECT_EQ(r->ServerWarning, "");
  }
}

// app.config stays unset for most of the test, which makes ReadUserConfig fail with not_logged_in.
TEST(ServerTest, SignedOut) {
  TempDir t;
  t.Write(".vornwell/owners.yaml", "version: 1\n");
  TestApp app;
  app.dir = t.path();
  ConfigValidateParams p;
  auto r = EvaluateConfigValidation(Context(), app, {}, {}, p);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->ServerWarning,
            "not logged in; skipped server schema validation");
  // The warning concerns the whole run, so it stands on the report and is not repeated for each
  // file.
  EXPECT_TRUE(r->Files[0].ServerWarning.empty());
  // In the automation commands' mode the skipped server check goes unmentioned.
  p.LegacyAutomationMode = true;
  p.Targets = {".vornwell/owners.yaml"};
  r = EvaluateConfigValidation(Context(), app, {}, {}, p);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->ServerWarning, "");
  // Clears the mode and the target list, so the strict case starts from the defaults.
  p = {};
  p.StrictServer = true;
  EXPECT_EQ(clibase::AsError(
                EvaluateConfigValidation(Context(), app, {}, {}, p).error())
                ->message,
            "not logged in; skipped server schema validation");
  p.Target = "server";
  EXPECT_EQ(Code(EvaluateConfigValidation(Context(), app, {}, {}, p).error()),
            "not_logged_in");
  // A token of blanks counts as signed out, even with a server address saved. The message differs
  // from the earlier one because here the configuration was read and only its token is unusable.
  app.config = workspace::UserConfig{.server_addr = "h:1", .token = " "};
  EXPECT_EQ(clibase::AsError(
                EvaluateConfigValidation(Context(), app, {}, {}, p).error())
                ->message,
            "not logged in; cannot run server validation");
}

// The command through the framework.
struct CmdRun {
  Status status;
  std::string out, err;
};
CmdRun RunValidate(TestApp& app, const std::vector<std::string>& args,
                   clibase::Options opts = {}) {
  // The deleter does nothing because the app lives on the test's stack. The command tree is local
  // to this function, so it is gone before the app is.
  auto shared = std::shared_ptr<TestApp>(&app, [](TestApp*) {});
  command::Command root("vn");
  auto* cmd = root.AddCommand(NewValidateCommand(shared, opts, {}));
  (void)cmd;
  root.SetContext(Context());
  std::vector<std::string> argv = {"validate"};
  argv.insert(argv.end(), args.begin(), args.end());
  // Emptied before each run, so one app can serve several runs and each result holds only its own
  // output.
  app.out.str("");
  app.err.str("");
  Status s = root.Execute(argv);
  return {s, app.out.str(), app.err.str()};
}

// Folder a has a file with one warning, b a correct one and c one that cannot be parsed; each run
// picks its outcome by naming folders.
TEST(CommandTest, TextJSONAndFlags) {
  TempDir t;
  t.Write("a/.vornwell/automations.yaml",
          "version: 1\nautomations:\n"
          "  x: {on: [push], action: {bash: {run: make, cache: [/root/.c]}}}\n"
          "  y: {on: [push], action: {worker: a.js}}\n"
          "  z: {on: [push], action: {worker: b.js}}\n");
  t.Write("a/.vornwell/a.js", "");
  t.Write("a/.vornwell/b.js", "");
  t.Write("b/.vornwell/owners.yaml",
          "version: 1\nowners:\n  - {paths: [a], owners: [x]}\n");
  t.Write("c/.vornwell/merge.yaml", "version: 1\n\nrules: [\n");
  TestApp app;
  app.dir = t.path();

  // Status lines and the summary go to standard output and issues to standard error, so the two
  // streams are compared separately.
  CmdRun r = RunValidate(app, {"--offline", "a", "b"});
  ASSERT_TRUE(r.status) << r.status.error().Text();
  EXPECT_EQ(r.out,
            "warn\ta/.vornwell/automations.yaml\t(automations, 3 automations, "
            "1 warning(s), local)\n"
            "ok\tb/.vornwell/owners.yaml\t(owners, 1 rule, local)\n"
            "validated 2 file(s): 0 error(s), 1 warning(s)\n");
  EXPECT_TRUE(r.err.starts_with(
      "warning: a/.vornwell/automations.yaml [unwritable_cache_path] (x): "))
      << r.err;

  r = RunValidate(app, {"--local", "c"});
  ASSERT_FALSE(r.status);
  EXPECT_EQ(r.status.error().Text(),
            "config validation failed\nhint: Fix the errors above before "
            "submitting.");
  EXPECT_EQ(r.out,
            "fail\tc/.vornwell/merge.yaml\t(merge, 1 error(s), local)\n"
            "validated 1 file(s): 1 error(s), 0 warning(s)\n");
  EXPECT_TRUE(
      r.err.starts_with("error: c/.vornwell/merge.yaml:4 [syntax_error]: "))
      << r.err;

  clibase::Options quiet;
  quiet.quiet = true;
  r = RunValidate(app, {"--target", "LOCAL", "c"}, quiet);
  EXPECT_FALSE(r.status);
  // Quiet drops the status lines and the summary but not the issues, so the reason for the failure
  // is still shown.
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err, "");

  // The severity applies to syntax errors too: the file that failed above now gives a warning and
  // the command succeeds.
  r = RunValidate(app, {"--local", "--severity", "warn", "c"});
  EXPECT_TRUE(r.status);
  EXPECT_TRUE(r.out.starts_with("warn\t")) << r.out;

  clibase::Options json;
  json.format = "json";
  r = RunValidate(app, {"--offline", "c"}, json);
  ASSERT_FALSE(r.status);
  EXPECT_EQ(clibase::AsError(r.status.error())->code, "invalid_config");
  EXPECT_EQ(clibase::AsError(r.status.error())->message,
            "one or more config files failed validation");
  // The report can be parsed although the run failed, because it is written before the failure is
  // returned.
  auto j = nlohmann::json::parse(r.out);
  EXPECT_FALSE(j["valid"]);
  EXPECT_EQ(j["target"], "local");
  // With a single file, the report's overall list of issues must equal that file's own list.
  EXPECT_EQ(j["files"][0]["issues"], j["issues"]);
  EXPECT_EQ(j["issues"][0]["line"], 4);

  // The refusal repeats the target as it was typed, with its capital letter, not the normalised
  // word.
  r = RunValidate(app, {"--offline", "--target=Both", "c"});
  EXPECT_EQ(r.status.error().Text(),
            "cannot combine --offline/--local with --target=Both\nhint: Use "
            "either --target=local or drop --offline/--local.");
  r = RunValidate(app, {"--offline", "--target=both", "--kind=checks", "c"});
  EXPECT_EQ(clibase::AsError(r.status.error())->code, "invalid_argument");
  r = RunValidate(app, {"--offline", "--kind=checks", "c"});
  EXPECT_EQ(clibase::AsError(r.status.error())->message,
            "invalid --kind \"checks\"");
}

// The web client trusts the system roots plus the extra ones it is given: a
// server whose certificate comes from a test authority answers only once that
// authority is among them.
TEST(HTTPClientTest, ExtraRootsOverHTTPS) {
  auto certs = rpc::testing::MakeTestCerts();
  ASSERT_TRUE(certs) << certs.error().Text();
  // The server gets only its certificate and key. The authority's certificate is kept back for the
  // client, whose list of roots is what the test varies.
  fakeserver::HttpServer::Options tls;
  tls.tls_cert_pem = certs->server_cert_pem;
  tls.tls_key_pem = certs->server_key_pem;
  auto srv = fakeserver::HttpServer::Start(
      tls, [](const fakeserver::HttpRequest& req) {
        return fakeserver::HttpResponse::Text(200, req.method + " " + req.path);
      });
  ASSERT_TRUE(srv) << srv.error().Text();
  HTTPRequest req;
  req.method = "POST";
  req.url = (*srv)->BaseUrl() + "/v1/validate";
  req.body = "{}";

  // Without extra roots the handshake fails, so no answer comes back. The error has to start with
  // the method and the quoted address, so that a user can see which request it was.
  auto untrusted = NewHTTPClient(std::chrono::seconds(5), "")
                       ->Do(Context::Background(), req, 1024);
  ASSERT_FALSE(untrusted);
  EXPECT_TRUE(untrusted.error().Text().starts_with("POST \"" + req.url))
      << untrusted.error().Text();

  // The same request to the same server, with the authority added, so the roots alone explain the
  // different result. The echoed method and path show that the request arrived as it was built.
  auto trusted = NewHTTPClient(std::chrono::seconds(5), certs->ca_pem)
                     ->Do(Context::Background(), req, 1024);
  ASSERT_TRUE(trusted) << trusted.error().Text();
  EXPECT_EQ(trusted->status, 200);
  EXPECT_EQ(trusted->body, "POST /v1/validate");
}

}  // namespace
}  // namespace vn::cmd::doctor
