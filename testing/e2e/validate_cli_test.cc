// vn validate through the real binary on folders of real configuration files:
// a valid tree of every kind, a tree with each kind of problem, text and JSON
// reports, and the test server's validation endpoints over HTTP and HTTPS,
// including an older server that only has the automations endpoint.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "testing/e2e/harness.h"

namespace vn::e2e {
namespace {

using ::testing::HasSubstr;
using json = nlohmann::json;

constexpr std::string_view kAutomations = R"(version: 1
automations:
  test:
    on: [changeset.created]
    paths: ["**/*.go"]
    action:
      bash: {script: ./scripts/test.sh}
  notify:
    on: [changeset.created]
    action:
      worker: ./bin/notify.mjs
)";

// One file of every kind, each valid, with the scripts they name.
void WriteValidTree(const Sandbox& box) {
  // The trailing counts in the expected reports come from these texts: one item under owners gives
  // "1 rule", as does the one under merge's rules. Adding an item here changes the exact output
  // that several tests compare.
  box.WriteFile("work/acme/.vornwell/owners.yaml",
                "version: 1\nowners:\n  - paths: [\"src/**\"]\n    owners: "
                "[alice]\n");
  box.WriteFile("work/acme/.vornwell/merge.yaml",
                "version: 1\nrules:\n  - paths: [\"*.lock\"]\n    merge: "
                "union\n");
  // A path below the account is accepted here. WriteBrokenTree uses the bare /acme in the same
  // file to get a schema_error.
  box.WriteFile("work/acme/.vornwell/slices/web.yaml",
                "version: 1\npaths: [/acme/app]\n");
  box.WriteFile("work/acme/app/.vornwell/automations.yaml", kAutomations);
  // Both files that kAutomations names must exist, or local validation reports missing_script.
  box.WriteFile("work/acme/app/.vornwell/scripts/test.sh", "go test ./...\n");
  box.WriteFile("work/acme/app/.vornwell/bin/notify.mjs", "export {}\n");
  box.WriteFile("work/acme/app/.vornwell/hooks.yaml",
                "version: 1\nhooks:\n  - name: fmt\n    paths: [\"*.go\"]\n    "
                "run: gofmt -l .\n");
  box.WriteFile("work/acme/app/.vornwell/agent.yaml",
                "version: 1\nguides: [GUIDE.md]\n");
  // This template lies outside every .vornwell folder, so the ordinary search does not report it:
  // the tree holds seven configuration files, yet a plain run counts six.
  box.WriteFile("work/templates/deploy.yaml",
                "version: 1\naction:\n  worker: deploy.js\n");
  box.WriteFile("work/templates/deploy.js", "export {}\n");
}

// One problem of each kind; notes.yaml is only found when named.
void WriteBrokenTree(const Sandbox& box) {
  box.WriteFile("work/acme/.vornwell/merge.yaml", "version: 1\nrules: [\n");
  // The misspelt key is on the second line, which is the line number the unknown_field issue must
  // carry.
  box.WriteFile("work/acme/.vornwell/owners.yaml", "version: 1\nownerz: []\n");
  box.WriteFile("work/acme/.vornwell/slices/web.yaml",
                "version: 1\npaths: [/acme]\n");
  // This one file gives two issues: an error for the script, which neither tree writes, and a
  // warning for a cache path under /root. That is why five failing files add up to five errors and
  // one warning.
  box.WriteFile(
      "work/acme/app/.vornwell/automations.yaml",
      "version: 1\nautomations:\n  test:\n    on: "
      "[changeset.created]\n    action:\n      bash:\n        script: "
      "./scripts/missing.sh\n        image: golang:1.22\n        cache: "
      "[/root/.cache/go-build]\n");
  box.WriteFile("work/acme/app/.vornwell/notes.yaml", "a: 1\n");
}

json ParseOut(const RunResult& r) {
  // With exceptions turned off, text that is not JSON comes back as a discarded value. The check
  // below then records a failure together with the run's output, and the caller still goes on with
  // that value.
  auto j = json::parse(r.out, nullptr, false);
  EXPECT_FALSE(j.is_discarded()) << Describe(r);
  return j;
}

// code -> the issue with it, for lookups by kind of problem.
std::map<std::string, json> IssuesByCode(const json& report) {
  // The report must have an "issues" list, which a report without problems leaves out. When two
  // issues share a code the later one replaces the earlier, so this suits the broken tree, where
  // every code occurs once; duplicates have to be caught by counting the list itself.
  std::map<std::string, json> out;
  for (const auto& i : report["issues"]) out[i["code"]] = i;
  return out;
}

TEST(ValidateCliTest, ValidTreeLocally) {
  Sandbox box;
  WriteValidTree(box);
  RunResult r = box.Vn({"validate", "--offline"});
  ASSERT_TRUE(Succeeded(r));
  // The whole text is compared, so order and tabs count too. Files are sorted by path, which puts
  // acme/.vornwell before acme/app because "." sorts before "a".
  EXPECT_EQ(r.out,
            "ok\tacme/.vornwell/merge.yaml\t(merge, 1 rule, local)\n"
            "ok\tacme/.vornwell/owners.yaml\t(owners, 1 rule, local)\n"
            "ok\tacme/.vornwell/slices/web.yaml\t(slice, 1 entry, local)\n"
            "ok\tacme/app/.vornwell/agent.yaml\t(agent, 1 entry, local)\n"
            "ok\tacme/app/.vornwell/automations.yaml\t(automations, 2 "
            "automations, local)\n"
            "ok\tacme/app/.vornwell/hooks.yaml\t(hooks, 1 entry, local)\n"
            "validated 6 file(s): 0 error(s), 0 warning(s)\n");
  EXPECT_EQ(r.err, "");

  // Templates are found only in template mode; the alias works the same.
  RunResult t = box.Vn({"lint", "--local", "--kind", "Templates"});
  ASSERT_TRUE(Succeeded(t));
  // The kind was given as "Templates" and is reported as "template", so capitals and the plural
  // are both accepted.
  EXPECT_EQ(t.out,
            "ok\ttemplates/deploy.yaml\t(template, 1 template, local)\n"
            "validated 1 file(s): 0 error(s), 0 warning(s)\n");

  // Signed out, the default target validates locally and says why the
  // server was skipped.
  RunResult both = box.Vn({"validate", "--json"}, {.cwd = "acme/app"});
  // This run starts in acme/app, so paths are relative to that folder, and the owners, merge and
  // slice files in the folder above are not picked up. That leaves three of the six.
  ASSERT_TRUE(Succeeded(both));
  json j = ParseOut(both);
  EXPECT_EQ(j["target"], "both");
  EXPECT_EQ(j["server_warning"],
            "not logged in; skipped server schema validation");
  EXPECT_EQ(j["files"].size(), 3u);
  // Index 1 relies on the sorted order: agent.yaml, automations.yaml, hooks.yaml.
  EXPECT_EQ(j["files"][1]["path"], ".vornwell/automations.yaml");
  EXPECT_EQ(j["files"][1]["entries"], json({"notify", "test"}));
  // A report with nothing to tell leaves the key out instead of giving an empty list.
  EXPECT_FALSE(j.contains("issues"));
}

TEST(ValidateCliTest, EachKindOfProblemInTextAndJSON) {
  Sandbox box;
  WriteBrokenTree(box);
  // The search from "." passes over notes.yaml, so it is named as well, which makes five files
  // instead of four.
  const std::vector<std::string> args = {"validate", "--offline", ".",
                                         "acme/app/.vornwell/notes.yaml"};
  RunResult r = box.Vn(args);
  ASSERT_TRUE(ExitedWith(r, 1));
  // The automations line counts only its error. Its warning shows up in the total on the last
  // line.
  EXPECT_EQ(r.out,
            "fail\tacme/.vornwell/merge.yaml\t(merge, 1 error(s), local)\n"
            "fail\tacme/.vornwell/owners.yaml\t(owners, 1 error(s), local)\n"
            "fail\tacme/.vornwell/slices/web.yaml\t(slice, 1 error(s), local)\n"
            "fail\tacme/app/.vornwell/automations.yaml\t(automations, 1 "
            "error(s), local)\n"
            "fail\tacme/app/.vornwell/notes.yaml\t(unknown, 1 error(s), "
            "local)\n"
            "validated 5 file(s): 5 error(s), 1 warning(s)\n");
  // The message gives the script twice, first relative to the .vornwell folder without the leading
  // "./", then as this absolute path.
  const std::string missing =
      box.Path("work/acme/app/.vornwell/scripts/missing.sh").string();
  // Each text is looked for on its own, so the order of the lines is not tested. Most end right
  // after the code, which leaves the parser's or the schema's own wording free to change.
  for (const std::string& line : std::vector<std::string>{
           "error: acme/.vornwell/merge.yaml:3 [syntax_error]: ",
           "error: acme/.vornwell/owners.yaml:2 [unknown_field]: ",
           "error: acme/.vornwell/slices/web.yaml [schema_error]: ",
           "warning: acme/app/.vornwell/automations.yaml "
           "[unwritable_cache_path] (test): automation test: cache path "
           "\"/root/.cache/go-build\" is under /root",
           "error: acme/app/.vornwell/automations.yaml [missing_script] "
           "(test): automation test: script scripts/missing.sh not found at " +
               missing + "\n",
           "error: acme/app/.vornwell/notes.yaml [unsupported_config]: ",
           "config validation failed\nhint: Fix the errors above before "
           "submitting.\n",
       }) {
    EXPECT_THAT(r.err, HasSubstr(line));
  }

  std::vector<std::string> json_args = args;
  json_args.push_back("--json");
  // With --json the report still goes to standard output when validation fails, and standard error
  // carries only the closing refusal checked at the end.
  RunResult j = box.Vn(json_args);
  ASSERT_TRUE(ExitedWith(j, 1));
  json report = ParseOut(j);
  EXPECT_FALSE(report["valid"]);
  EXPECT_EQ(report["error_count"], 5);
  EXPECT_EQ(report["warning_count"], 1);
  auto by = IssuesByCode(report);
  // A line is given where the problem has a place in the text. The schema error concerns the value
  // as a whole and has none.
  EXPECT_EQ(by["syntax_error"]["line"], 3);
  EXPECT_EQ(by["unknown_field"]["line"], 2);
  EXPECT_FALSE(by["schema_error"].contains("line"));
  EXPECT_EQ(by["missing_script"]["entry"], "test");
  EXPECT_EQ(by["missing_script"]["source"], "local");
  EXPECT_EQ(by["unwritable_cache_path"]["severity"], "warning");
  EXPECT_EQ(by["unsupported_config"]["kind"], "unknown");
  EXPECT_THAT(j.err, HasSubstr("one or more config files failed validation"));

  // As warnings every file passes and the command succeeds.
  RunResult warn = box.Vn({"validate", "--offline", "--severity=warn"});
  ASSERT_TRUE(Succeeded(warn));
  // The file still cannot be parsed, so it passes with "0 rules" and its error counted as a
  // warning.
  EXPECT_THAT(warn.out,
              HasSubstr("warn\tacme/.vornwell/merge.yaml\t(merge, 0 rules, 1 "
                        "warning(s), local)\n"));
  // notes.yaml is not named in this run, so four files remain. Their four errors become warnings
  // and join the cache path warning, which makes five.
  EXPECT_THAT(warn.out, HasSubstr("validated 4 file(s): 0 error(s), 5 "
                                  "warning(s)\n"));

  // --quiet keeps only the issue lines.
  RunResult quiet = box.Vn({"validate", "--offline", "--quiet", "acme"});
  // Silence does not change the result: the exit status is still 1.
  ASSERT_TRUE(ExitedWith(quiet, 1));
  EXPECT_EQ(quiet.out, "");
  EXPECT_THAT(quiet.err, HasSubstr("[syntax_error]"));
}

TEST(ValidateCliTest, RefusedRequests) {
  Sandbox box;
  // This must stay the only file in the folder, since the first two cases expect the search to
  // find no configuration at all. The last case names it, so that its refusal is about the missing
  // sign-in and not a missing file.
  box.WriteFile("work/readme.txt", "nothing to validate\n");
  struct Case {
    std::vector<std::string> args;
    // A missing sign-in has its own exit status, 4; the other refusals here exit with 1.
    int exit;
    std::string code, message;
  } cases[] = {
      {{"validate"},
       1,
       "no_config_files",
       "no .vornwell/ configuration files found"},
      {{"validate", "--kind", "owners"},
       1,
       "no_config_files",
       "no .vornwell/owners.yaml files found"},
      {{"validate", "--kind", "checks"},
       1,
       "invalid_argument",
       "invalid --kind \"checks\""},
      {{"validate", "--offline", "--target", "server"},
       1,
       "invalid_argument",
       "cannot combine --offline/--local with --target=server"},
      {{"validate", "nope.yaml"},
       1,
       "file_not_found",
       "cannot read nope.yaml: stat " + box.Path("work/nope.yaml").string() +
           ": no such file or directory"},
      {{"validate", "--target", "server", "readme.txt"},
       4,
       "not_logged_in",
       "not logged in"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    // With --json the refusal is an object on standard error, so code and message can be compared
    // exactly instead of searched for in text.
    args.push_back("--json");
    RunResult r = box.Vn(args);
    EXPECT_TRUE(ExitedWith(r, c.exit)) << c.message;
    auto err = json::parse(r.err, nullptr, false);
    ASSERT_FALSE(err.is_discarded()) << Describe(r);
    EXPECT_EQ(err["error"]["code"], c.code) << Describe(r);
    EXPECT_EQ(err["error"]["message"], c.message) << Describe(r);
  }
  // --local with the default target is no conflict.
  RunResult local = box.Vn({"validate", "--local", "--target=LOCAL"});
  // Reaching the search for files shows that the two flags were accepted together and that the
  // target's name is read without regard to case.
  EXPECT_THAT(local.err, HasSubstr("no .vornwell/ configuration files found"));
}

TEST(ValidateCliTest, NamedPipesAreRefusedNotWaitedOn) {
  Sandbox box;
  // A valid template next to the pipe x.yaml gives the template search below something to
  // validate.
  box.WriteFile("work/templates/deploy.yaml",
                "version: 1\naction:\n  worker: deploy.js\n");
  box.WriteFile("work/templates/deploy.js", "export {}\n");
  // mkfifo does not make parent folders, and nothing else in this test creates this one.
  std::filesystem::create_directories(box.Path("work/.vornwell"));
  for (const char* fifo : {"work/.vornwell/owners.yaml", "work/templates/x.yaml"})
    ASSERT_EQ(::mkfifo(box.Path(fifo).c_str(), 0600), 0) << fifo;

  // Opening a pipe to read waits until someone opens it to write, and no one does here. A command
  // that opened it like an ordinary file would hang instead of failing.
  RunResult r = box.Vn({"validate", "--offline", "--json"});
  ASSERT_TRUE(ExitedWith(r, 1)) << Describe(r);
  auto err = json::parse(r.err, nullptr, false);
  ASSERT_FALSE(err.is_discarded()) << Describe(r);
  // The code is the one for a file that cannot be read, though the path exists. The message tells
  // the two apart.
  EXPECT_EQ(err["error"]["code"], "file_not_found");
  EXPECT_EQ(err["error"]["message"],
            "cannot read .vornwell/owners.yaml: read " +
                box.Path("work/.vornwell/owners.yaml").string() +
                ": not a regular file");

  // A template search passes over what it cannot read.
  RunResult t = box.Vn({"lint", "--local", "--kind", "Templates"});
  EXPECT_TRUE(Succeeded(t)) << Describe(t);
}

// The test server, with alice signed in through the saved configuration.
class ValidateServerTest : public ::testing::Test {
 protected:
  // An ASSERT here only leaves Start, not the test that called it, so callers wrap the call in
  // ASSERT_NO_FATAL_FAILURE. Options passed in are kept except the seed, which is replaced so that
  // alice and her token are known.
  void Start(FakeServerProcess::Options opts = {}) {
    opts.seed = {{"users", {{{"username", "alice"}, {"token", "t-alice"}}}}};
    auto s = FakeServerProcess::Start(box_, opts);
    ASSERT_TRUE(s) << s.error().Text();
    // The server has to be stored before SignIn runs, because SignIn reads its address from
    // server_.
    server_ = std::move(*s);
    box_.UseServer(*server_);
    SignIn("t-alice");
  }
  // The server's address is its web base, which is where the validation
  // endpoints are.
  void SignIn(const std::string& token) {
    // The whole file is rewritten, so a second call replaces the token. One test uses this to go
    // on with a token the server does not know.
    box_.WriteFile(
        "home/.vornwell/config.json",
        json{{"server_addr", server_->http_base()}, {"token", token}}.dump());
  }
  json Calls(const std::string& method) {
    auto c = server_->Control("calls", {{"method", method}});
    EXPECT_TRUE(c) << c.error().Text();
    // If the server cannot be asked, the failure is already recorded and an empty list is
    // returned, so a caller's size check fails instead of reading a missing reply.
    return c ? (*c)["calls"] : json::array();
  }

  // Members are destroyed in reverse order, so the server object goes before the sandbox it was
  // started in.
  Sandbox box_;
  std::unique_ptr<FakeServerProcess> server_;
};

TEST_F(ValidateServerTest, ValidatesAgainstTheServer) {
  ASSERT_NO_FATAL_FAILURE(Start());
  WriteValidTree(box_);
  RunResult r = box_.Vn({"validate", "acme/app"});
  ASSERT_TRUE(Succeeded(r));
  EXPECT_EQ(r.out,
            "ok\tacme/app/.vornwell/agent.yaml\t(agent, 1 entry, local + "
            "server)\n"
            "ok\tacme/app/.vornwell/automations.yaml\t(automations, 2 "
            "automations, local + server)\n"
            "ok\tacme/app/.vornwell/hooks.yaml\t(hooks, 1 entry, local + "
            "server)\n"
            "validated 3 file(s): 0 error(s), 0 warning(s)\n");
  json calls = Calls("Http/config-validate");
  // Three files were validated with a single call, so they travel together and not one request
  // each.
  ASSERT_EQ(calls.size(), 1u);
  // Metadata is a list of name and value pairs, and the token from the saved configuration must
  // come first as a bearer token.
  EXPECT_EQ(calls[0]["metadata"][0], json({"authorization", "Bearer t-alice"}));

  // The server finds the same problems; each is listed once, found by both.
  WriteBrokenTree(box_);
  // Only the folder is named, so notes.yaml is left out and its unsupported_config issue does not
  // appear.
  RunResult bad = box_.Vn({"validate", "--json", "acme"});
  ASSERT_TRUE(ExitedWith(bad, 1));
  json report = ParseOut(bad);
  EXPECT_TRUE(report["server_validated"]);
  auto by = IssuesByCode(report);
  EXPECT_EQ(by["syntax_error"]["source"], "local+server");
  EXPECT_EQ(by["unwritable_cache_path"]["source"], "local+server");
  // Scripts are checked on this machine only.
  EXPECT_EQ(by["missing_script"]["source"], "local");
  // IssuesByCode would hide a problem listed twice, once per source, so the list is counted here:
  // syntax_error, unknown_field, schema_error, missing_script and unwritable_cache_path.
  EXPECT_EQ(report["issues"].size(), 5u);

  // Only the server: its answer alone decides.
  RunResult server_only =
      box_.Vn({"validate", "--target=server", "acme/.vornwell/owners.yaml"});
  ASSERT_TRUE(ExitedWith(server_only, 1));
  EXPECT_EQ(server_only.out,
            "fail\tacme/.vornwell/owners.yaml\t(owners, 1 error(s), server)\n"
            "validated 1 file(s): 1 error(s), 0 warning(s)\n");
  // An issue found by the server alone says so after its code. The lines of a local run carry no
  // such mark.
  EXPECT_THAT(server_only.err,
              HasSubstr("error: acme/.vornwell/owners.yaml:2 [unknown_field] "
                        "(server): "));

  // A token the server does not know.
  SignIn("t-bogus");
  RunResult refused =
      box_.Vn({"validate", "--target=server", "acme", "--json"});
  // With the server as the only target there is no local result to fall back on, so a refused
  // token fails the command.
  ASSERT_TRUE(ExitedWith(refused, 1));
  auto err = json::parse(refused.err, nullptr, false);
  EXPECT_EQ(err["error"]["code"], "server_validation_failed");
  EXPECT_EQ(err["error"]["message"],
            "server schema check HTTP 401: unauthenticated");
}

TEST_F(ValidateServerTest, OlderServerWithOnlyTheAutomationsEndpoint) {
  ASSERT_NO_FATAL_FAILURE(Start());
  WriteValidTree(box_);
  // The fault has to outlast one request: both the plain run and the strict run below must find
  // the endpoint missing.
  ASSERT_TRUE(server_->Control("fault", {{"method", "Http/config-validate"},
                                         {"code", "NotFound"},
                                         {"times", 0}}));
  RunResult r = box_.Vn({"validate", "acme"});
  ASSERT_TRUE(Succeeded(r));
  // The automations file is still confirmed by the server through the older endpoint, while the
  // owners file below has only its local check.
  EXPECT_THAT(r.out,
              HasSubstr("ok\tacme/app/.vornwell/automations.yaml\t("
                        "automations, 2 automations, local + server)\n"));
  EXPECT_THAT(r.out, HasSubstr("ok\tacme/.vornwell/owners.yaml\t(owners, 1 "
                               "rule, local)\n"));
  // The same sentence serves twice: as a warning in the plain run and as the error message under
  // --strict-server.
  const std::string warning =
      "connected server (" + server_->http_base() +
      ") only supports /automation-validate (not /config/validate); "
      "non-automation configs were not server-validated";
  EXPECT_THAT(r.err, HasSubstr("warning: " + warning + "\n"));
  // Counted before the strict run, so the one call belongs to the plain run.
  EXPECT_EQ(Calls("Http/automation-validate").size(), 1u);

  RunResult strict = box_.Vn({"validate", "--strict-server", "acme", "--json"});
  ASSERT_TRUE(ExitedWith(strict, 1));
  auto err = json::parse(strict.err, nullptr, false);
  EXPECT_EQ(err["error"]["code"], "server_validation_unavailable");
  EXPECT_EQ(err["error"]["message"], warning);

  // Neither endpoint.
  ASSERT_TRUE(server_->Control("fault", {{"method", "Http/automation-validate"},
                                         {"code", "NotFound"},
                                         {"times", 0}}));
  RunResult none = box_.Vn({"validate", "acme/app", "--json"});
  // With no endpoint to ask, the local result stands and the command succeeds. Only the report
  // tells that the server confirmed nothing.
  ASSERT_TRUE(Succeeded(none));
  json report = ParseOut(none);
  EXPECT_FALSE(report["server_validated"]);
  EXPECT_THAT(report["server_warning"].get<std::string>(),
              HasSubstr("predates /config/validate and /automation-validate"));
}

// A server that answers without naming a file leaves that file unconfirmed
// and keeps its answer for the others.
TEST_F(ValidateServerTest, AnAnswerThatLeavesAFileOutKeepsTheRest) {
  ASSERT_NO_FATAL_FAILURE(Start());
  WriteValidTree(box_);
  // The path is written as vn reports it from the work folder, the same form the checks below
  // compare with.
  ASSERT_TRUE(server_->Control(
      "seed", {{"config_validation_unconfirmed",
                {"acme/.vornwell/owners.yaml"}}}));
  // The one file sent is left out: no confirmation, no warning, no failure.
  RunResult alone =
      box_.Vn({"validate", "acme/.vornwell/owners.yaml", "--json"});
  ASSERT_TRUE(Succeeded(alone)) << Describe(alone);
  json report = ParseOut(alone);
  EXPECT_FALSE(report["server_validated"]);
  EXPECT_FALSE(report.contains("server_warning")) << report.dump();
  ASSERT_EQ(report["files"].size(), 1u);
  EXPECT_FALSE(report["files"][0]["server_validated"]);
  EXPECT_TRUE(report["files"][0]["local_validated"]);
  EXPECT_EQ(alone.err, "");

  // With the others: they are confirmed, the one left out is not.
  RunResult all = box_.Vn({"validate", "acme", "--json"});
  ASSERT_TRUE(Succeeded(all)) << Describe(all);
  report = ParseOut(all);
  // The report as a whole counts as server validated although one file is not, so a caller who
  // needs certainty about a file must read that file's own flag.
  EXPECT_TRUE(report["server_validated"]);
  for (const json& f : report["files"]) {
    // The flag must be true for every path but the one left out, so both sides are checked by one
    // comparison.
    EXPECT_EQ(f["server_validated"], f["path"] != "acme/.vornwell/owners.yaml")
        << f.dump();
  }
}

TEST_F(ValidateServerTest, OverHTTPS) {
  // A test authority and a certificate for 127.0.0.1, made by openssl.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{
           {"req", "-x509", "-newkey", "ec", "-pkeyopt",
            "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", "ca.key",
            "-out", "ca.pem", "-subj", "/CN=validate test ca", "-days", "1"},
           {"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
            "-nodes", "-keyout", "srv.key", "-out", "srv.csr", "-subj",
            "/CN=127.0.0.1"},
           {"x509", "-req", "-in", "srv.csr", "-CA", "ca.pem", "-CAkey",
            "ca.key", "-CAcreateserial", "-out", "srv.pem", "-days", "1",
            "-extfile", "san.cnf"},
       }) {
    box_.WriteFile("san.cnf", "subjectAltName=IP:127.0.0.1\n");
    // The commands build on each other: the authority first, then the server's key and request,
    // then the signature. They run in the sandbox root so that the bare file names end up where
    // Path finds them below.
    ASSERT_TRUE(Succeeded(box_.Run("openssl", args, {.cwd = box_.root()})));
  }
  FakeServerProcess::Options opts;
  opts.tls_cert = box_.Path("srv.pem");
  opts.tls_key = box_.Path("srv.key");
  opts.tls_ca = box_.Path("ca.pem");
  // The key and certificates must exist by now, because the server is started with them.
  ASSERT_NO_FATAL_FAILURE(Start(opts));
  // Without this check the test could pass over plain HTTP and prove nothing about certificates.
  ASSERT_TRUE(server_->http_base().starts_with("https://"));
  WriteValidTree(box_);
  RunResult r = box_.Vn({"validate", "acme/.vornwell/merge.yaml"});
  ASSERT_TRUE(Succeeded(r));
  EXPECT_EQ(r.out,
            "ok\tacme/.vornwell/merge.yaml\t(merge, 1 rule, local + server)\n"
            "validated 1 file(s): 0 error(s), 0 warning(s)\n");

  // Without the authority the certificate is refused; the local report
  // stands with the reason.
  RunResult untrusted = box_.Vn({"validate", "acme/.vornwell/merge.yaml"},
                                {.env = {{"SSL_CERT_FILE", std::nullopt}}});
  // The default target asks the server in addition to the local check, so a failed connection is a
  // warning and not an error.
  ASSERT_TRUE(Succeeded(untrusted));
  // The text stops at the opening bracket because the reason that follows is not fixed by this
  // test.
  EXPECT_THAT(untrusted.err,
              HasSubstr("warning: could not reach " + server_->http_base() +
                        " for server schema check ("));
}

}  // namespace
}  // namespace vn::e2e
