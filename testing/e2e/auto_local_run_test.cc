// `vn auto run --local` end to end: a worker script run under the real node
// with the harness: its event and inputs, outputs, secrets, callbacks, files
// confined to the checkout, the environment without the token, the guarded
// fetch, and the refusals before node is started.
#include <filesystem>
#include <nlohmann/json.hpp>

#include "testing/e2e/harness.h"

namespace vn::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;

// Builds a small checkout by hand, runs vn inside it without starting a test server, and compares
// what the script printed on stdout with what vn reported on stderr. Of the three automations,
// hook does the real work, while escape and plain exist to be refused, one for a worker path
// outside its folder and one for having no worker. Local runs web/hook with a token and one
// ordinary variable in the environment; the refusal cases call vn directly.
constexpr const char* kAutomations =
    "version: 1\nautomations:\n"
    "  hook:\n    on: [manual]\n    secrets: [HOOK]\n    reveal: [HOOK]\n"
    "    network: ['*.example.com']\n"
    "    action: {worker: ./hook.mjs}\n"
    "  escape:\n    on: [manual]\n    action: {worker: ../x.mjs}\n"
    "  plain:\n    on: [manual]\n    action: {bash: {run: x}}\n";

// Prints a labelled line per behaviour, and the test matches several neighbouring lines as one
// string, so their order counts. The up and link reads are not trimmed because they should give
// null, and null has no trim. The run stays open after onEvent through waitForCallback, until a
// callback with step 2 calls finish.
constexpr const char* kScript = R"js(
export default {
  async onEvent(event, vn) {
    console.log("event " + event.event + " " + event.automation.id + " " +
                event.automation.folder + " region=" + event.inputs.region);
    console.log("token=" + process.env.VN_TOKEN + " other=" + process.env.OTHER);
    console.log("read=" + (await vn.files.read("a.txt")).trim());
    console.log("rooted=" + (await vn.files.read("/acme/web/a.txt")).trim());
    console.log("up=" + (await vn.files.read("../../outside.txt")));
    console.log("link=" + (await vn.files.read("out-link")));
    const listed = await vn.files.list("/acme/web/sub/");
    console.log("list=" + JSON.stringify(listed));
    console.log("placeholder=" + vn.secret("HOOK"));
    console.log("revealed=" + (await vn.revealSecret("HOOK")));
    await vn.setOutput("region", event.inputs.region);
    for (const url of ["http://x.example.com/", "https://evil.test/",
                       vn.secret("HOOK")]) {
      try { await fetch(url); } catch (e) { console.log("refused " + e.message); }
    }
    const c = await vn.checks.create({name: "deploy"});
    await c.update({status: "running"});
    vn.waitForCallback();
  },
  async onCallback(request, vn) {
    const body = await request.json();
    console.log("callback " + body.step);
    if (body.step === 2) vn.finish();
    return new Response("ok", {status: 202});
  },
};
)js";

class LocalRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    box_.WriteFile(box_.work() / ".vn/slice.json",
                   json({{"account", "acme"},
                         {"slice", "web"},
                         {"included_paths", {"/acme/web"}}})
                       .dump());
    box_.WriteFile(folder() / ".vornwell/automations.yaml", kAutomations);
    box_.WriteFile(folder() / ".vornwell/hook.mjs", kScript);
    box_.WriteFile(folder() / "a.txt", "inside\n");
    box_.WriteFile(folder() / "sub/b.txt", "b\n");
    // This file really exists two levels above the automation's folder, and the link points at it,
    // so up=null and link=null show a refused read and not a missing file.
    box_.WriteFile(box_.work() / "outside.txt", "private\n");
    fs::create_symlink(box_.work() / "outside.txt", folder() / "out-link");
    // Each body is 11 bytes long, the size the test expects in the callback line.
    box_.WriteFile(box_.root() / "cb1.json", "{\"step\": 1}");
    box_.WriteFile(box_.root() / "cb2.json", "{\"step\": 2}");
    // A temporary folder of the test's own lets it look for leftovers without meeting those of
    // other processes.
    fs::create_directories(box_.root() / "tmp");
    box_.SetEnv("TMPDIR", (box_.root() / "tmp").string());
  }
  // The working directory decides whether web/hook is found: the last part of the second test runs
  // the same command from the workspace root and gets automation_not_found.
  fs::path folder() const { return box_.work() / "acme/web"; }
  RunResult Local(std::vector<std::string> extra) {
    std::vector<std::string> args = {"auto", "run", "web/hook", "--local"};
    args.insert(args.end(), extra.begin(), extra.end());
    // VN_TOKEN must not reach the script, while OTHER must, which shows that the token is taken
    // out and the environment is not simply emptied.
    return box_.Vn(args,
                   {.cwd = folder(),
                    .env = {{"VN_TOKEN", "vnsess_secret"}, {"OTHER", "kept"}}});
  }
  Sandbox box_;
};

TEST_F(LocalRunTest, AWorkerScriptRunsUnderTheHarness) {
  // The input is split at its first equals sign: the key is region and the value eu=west. The
  // callbacks are delivered in the order of their flags, so the one with step 2 comes last and
  // ends the run.
  RunResult r = Local({"-i", "region=eu=west", "--secret", "HOOK=s3cret",
                       "--callback", (box_.root() / "cb1.json").string(),
                       "--callback", (box_.root() / "cb2.json").string()});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  EXPECT_THAT(r.out,
              HasSubstr("event manual web/hook /acme/web region=eu=west\n"));
  EXPECT_THAT(r.out, HasSubstr("token=undefined other=kept\n"));
  EXPECT_THAT(r.out,
              HasSubstr("read=inside\nrooted=inside\nup=null\nlink=null\n"));
  EXPECT_THAT(
      r.out,
      HasSubstr("list=[{\"name\":\"b.txt\",\"path\":\"/acme/web/sub/b.txt\","
                "\"kind\":\"file\"}]\n"));
  EXPECT_THAT(r.out,
              HasSubstr("placeholder=vn-local-secret:HOOK\nrevealed=s3cret\n"));
  // Each of the three URLs breaks a different rule. x.example.com matches *.example.com, so only
  // its http scheme is at fault; evil.test uses https but is not listed; the last is nothing but
  // the secret's placeholder.
  EXPECT_THAT(
      r.out,
      HasSubstr("refused automation scripts may only use https (http:)\n"));
  EXPECT_THAT(
      r.out,
      HasSubstr("refused evil.test is not in the automation's network\n"));
  EXPECT_THAT(
      r.out,
      HasSubstr("refused a secret cannot be the whole URL of a fetch: "));
  EXPECT_THAT(r.out, HasSubstr("callback 1\ncallback 2\n"));
  // Both streams are searched, since the token could leak through vn's own messages as well as the
  // script's output.
  EXPECT_THAT(r.out + r.err, Not(HasSubstr("vnsess_secret")));
  EXPECT_THAT(r.err, HasSubstr("running web/hook locally ("));
  EXPECT_THAT(r.err, HasSubstr("[vn] output region=eu=west\n"));
  // Creating the check reports queued and the script's update reports running, with no other line
  // between them.
  EXPECT_THAT(
      r.err,
      HasSubstr("[vn] check deploy: queued\n[vn] check deploy: running\n"));
  // The 202 is the status of the Response that onCallback returns, so the answer comes from the
  // script.
  EXPECT_THAT(
      r.err,
      HasSubstr(
          "[vn] callback 1: POST 11 bytes\n[vn] callback 1 answered 202\n"));
  EXPECT_THAT(r.err, HasSubstr("[vn] run succeeded\n"));
  // The harness's folder is gone.
  for (const auto& e : fs::directory_iterator(box_.root() / "tmp"))
    EXPECT_FALSE(
        e.path().filename().string().starts_with("vn-local-automation-"));
}

TEST_F(LocalRunTest, WaitingFailedAndRefusedRuns) {
  // With no callback given, a run left waiting still counts as a success, and vn explains how to
  // send one.
  RunResult waiting = Local({"-i", "region=eu", "--secret", "HOOK=x"});
  ASSERT_TRUE(Succeeded(waiting)) << Describe(waiting);
  EXPECT_THAT(waiting.err, HasSubstr("[vn] run waiting\n"));
  EXPECT_THAT(waiting.err, HasSubstr("the run is waiting for a callback; pass "
                                     "--callback <file> to send one\n"));
  // Without a value for the revealed secret the script throws: errored.
  RunResult errored = Local({"-i", "region=eu", "--json"});
  // The script does not catch the error from revealSecret, so onEvent fails and the command exits
  // with 1.
  EXPECT_TRUE(ExitedWith(errored, 1)) << Describe(errored);
  EXPECT_THAT(
      errored.err,
      HasSubstr("secret HOOK has no local value: pass --secret HOOK=..."));
  EXPECT_THAT(errored.err, HasSubstr("\"code\": \"automation_failed\""));
  EXPECT_THAT(
      errored.err,
      HasSubstr("\"message\": \"local run of web/hook did not succeed\""));

  // Each case must be refused with exactly this code and message. "=1" and "=x" do contain an
  // equals sign but have an empty name before it.
  struct Case {
    std::vector<std::string> args;
    std::string code, message;
  } cases[] = {
      {{"auto", "run", "web/escape", "--local"},
       "invalid_automations",
       "worker ../x.mjs must stay inside the .vornwell folder"},
      {{"auto", "run", "web/plain", "--local"},
       "not_a_worker",
       "automation web/plain has no worker action; --local runs worker scripts "
       "only"},
      {{"auto", "run", "web/hook", "--local", "--secret", "OTHER=1"},
       "invalid_argument",
       "--secret OTHER: the automation does not list it in secrets"},
      {{"auto", "run", "web/hook", "--local", "--secret", "=1"},
       "invalid_argument",
       "--secret takes NAME=value"},
      {{"auto", "run", "web/hook", "--local", "-i", "=x"},
       "invalid_argument",
       "--input =x is not key=value"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back("--json");
    // Run without Local, because the cases name different automations and bring their own flags.
    RunResult r = box_.Vn(args, {.cwd = folder()});
    EXPECT_EQ(ErrorJSON(r)["code"], c.code) << Describe(r);
    EXPECT_EQ(ErrorJSON(r)["message"], c.message) << Describe(r);
  }
  // From the workspace root, above the account folder, it is not found.
  RunResult root = box_.Vn({"auto", "run", "web/hook", "--local", "--json"});
  EXPECT_EQ(ErrorJSON(root)["code"], "automation_not_found") << Describe(root);
  // Without node on the search path.
  RunResult no_node =
      box_.Vn({"auto", "run", "web/hook", "--local", "--json"},
              {.cwd = folder(), .env = {{"PATH", "/nonexistent"}}});
  // No secret is passed either, yet the error is about node: its lookup comes before the script
  // could ask for the value.
  EXPECT_EQ(ErrorJSON(no_node)["code"], "node_required") << Describe(no_node);
}

}  // namespace
}  // namespace vn::e2e
