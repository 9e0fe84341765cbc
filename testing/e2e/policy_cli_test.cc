// vn policy through the real binary against the test server, which computes
// the policy from the .vornwell files of the folder spine: owners, inherited
// automations and the checks projected from them, folder secrets, runners
// and problems, as text and JSON; and the refusals.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "testing/e2e/harness.h"

namespace vn::e2e {
namespace {

using ::testing::HasSubstr;
using json = nlohmann::json;

// Each test runs the vn binary in its own sandbox against its own fake server, both set up afresh
// by SetUp. The server holds one fixed seed, and the expected text, array positions and counts in
// the tests all follow from it, so adding or renaming a seeded file, secret or runner shifts them.
// Since gtest builds a new fixture per test, a test may alter its server, as the last one does by
// switching a method off, without touching the others.
class PolicyCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeServerProcess::Options o;
    // The entries differ on purpose. rn_2 has a name equal to its id and rn_3 has none, and both
    // print as the bare id, while builder prints as "builder (rn_1)". OTHER covers only
    // /acme/elsewhere, so it must stay out of the report on billing. The unclosed list under
    // /acme/broken gives the problem case.
    o.seed = {
        {"users", {{{"username", "alice"}, {"token", "vnsess_alice"}}}},
        {"organizations",
         {{{"slug", "acme"},
           {"members", {{"alice", "owner"}}},
           {"ci_daemons",
            {{{"id", "rn_1"}, {"name", "builder"}},
             {{"id", "rn_2"}, {"name", "rn_2"}},
             {{"id", "rn_3"}}}}}}},
        {"secrets",
         {{{"account", "acme"}, {"name", "DEPLOY_KEY"}, {"paths", {"/acme"}}},
          {{"account", "acme"},
           {"name", "BILLING_TOKEN"},
           {"paths", {"/acme/services/billing"}}},
          {{"account", "acme"},
           {"name", "OTHER"},
           {"paths", {"/acme/elsewhere"}}}}},
        {"files",
         {{"/acme/.vornwell/owners.yaml",
           "version: 1\nowners:\n  - paths: [\"**\"]\n    owners: [alice]\n"},
          {"/acme/.vornwell/automations.yaml",
           "version: 1\nautomations:\n"
           "  lint:\n    on: [changeset.created]\n    required: true\n"
           "    action: {bash: {run: make lint}}\n"},
          {"/acme/services/.vornwell/automations.yaml",
           "version: 1\nautomations:\n"
           "  pipeline:\n    on: [push]\n    action:\n      steps:\n"
           "        - bash: {run: a}\n        - bash: {run: b}\n"
           "        - bash: {run: c}\n"
           "  hook:\n    on: [push, manual]\n"
           "    action: {worker: ./hook.mjs}\n"},
          {"/acme/services/hook.mjs", "export default {}\n"},
          {"/acme/services/billing/.vornwell/owners.yaml",
           "version: 1\nowners:\n  - paths: [\"src/**\"]\n"
           "    owners: [alice, bob]\n    require: 2\n    require_human: 1\n"},
          {"/acme/services/billing/.vornwell/automations.yaml",
           "version: 1\nautomations:\n"
           "  test:\n    on: [changeset.updated]\n"
           "    action: {bash: {run: make test}}\n"
           "  single:\n    on: [push]\n    action:\n      steps:\n"
           "        - bash: {run: x}\n"},
          {"/acme/broken/.vornwell/automations.yaml",
           "version: 1\nautomations: [\n"},
          {"/acme/services/billing/src/main.c", "int main;\n"}}},
    };
    auto s = FakeServerProcess::Start(box_, o);
    // A fatal failure here makes gtest skip the test body, so no test runs with a null server_.
    ASSERT_TRUE(s) << s.error().Text();
    server_ = std::move(*s);
    box_.UseServer(*server_);
    // This has to follow the start, because the address comes from the running server. The token
    // is the one seeded for alice, the owner of acme.
    box_.WriteFile(box_.home() / ".vornwell/config.json",
                   json{{"server_addr", server_->grpc_address()},
                        {"token", "vnsess_alice"}}
                       .dump());
  }

  // Asks the server for the commit instead of fixing an id in the test. ASSERT macros need a void
  // function, so a failed call is recorded with EXPECT and yields an empty string.
  std::string Head() const {
    auto h = server_->Control("head");
    EXPECT_TRUE(h);
    return h ? (*h)["commit_id"].get<std::string>() : "";
  }

  // Declared before server_ so that it is destroyed after it: the server process was started with
  // this sandbox.
  Sandbox box_;
  std::unique_ptr<FakeServerProcess> server_;
};

TEST_F(PolicyCliTest, TextReport) {
  RunResult r = box_.Vn({"policy", "/acme/services/billing"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  // Owners come from the nearest file alone, so the "**" rule of /acme is absent, while
  // automations add up from /acme downwards. Ids carry the folder below the account: lint in /acme
  // stays "lint", hook in /acme/services becomes "services/hook". Within a folder they are listed
  // by name, hook before pipeline although seeded after it. Only the two changeset automations,
  // lint and test, appear as checks; those on push or manual do not.
  EXPECT_EQ(
      r.out,
      "folder: /acme/services/billing\n"
      "commit: " +
          Head() +
          "\n"
          "\nOwners:\n"
          "  source: /acme/services/billing/.vornwell/owners.yaml\n"
          "  src/**\talice,bob\t(require=2 require_human=1)\n"
          "\nChecks:\n"
          "  lint [required, from /acme]\tmake lint\n"
          "  services/billing/test\tmake test\n"
          "\nAutomations:\n"
          "  lint\ton changeset.created\tbash base offline\n"
          "  services/hook\ton push,manual\tworker hook.mjs\n"
          "  services/pipeline\ton push\tsteps 3 steps\n"
          "  services/billing/single\ton push\tsteps 1 step\n"
          "  services/billing/test\ton changeset.updated\tbash base offline\n"
          "\nSecrets:\n"
          "  BILLING_TOKEN\t(defined here)\n"
          "  DEPLOY_KEY\t(inherited from /acme)\n"
          "\nRunners:\n"
          "  1. builder (rn_1)\n"
          "  2. rn_2\n"
          "  3. rn_3\n");
  // The broken file lies outside billing's chain of parent folders, so it is not reported here.
  EXPECT_EQ(r.err, "");

  // A folder without files of its own inherits; a broken file is a problem,
  // listed on standard error, and the command still succeeds.
  r = box_.Vn({"policy", "/acme/broken/x"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  // The root rule sets no require, and the report shows 1.
  EXPECT_THAT(r.out,
              HasSubstr("\nOwners:\n  source: /acme/.vornwell/owners.yaml\n"
                        "  **\talice\t(require=1)\n"));
  EXPECT_THAT(r.out,
              HasSubstr("\nSecrets:\n  DEPLOY_KEY\t(inherited from /acme)\n"));
  EXPECT_THAT(r.err, HasSubstr("problem (automations) "
                               "/acme/broken/.vornwell/automations.yaml: "));
  // Both streams are joined, so the flag must silence the report and the problem line alike.
  EXPECT_EQ(box_.Vn({"policy", "/acme/broken/x", "--quiet"}).out +
                box_.Vn({"policy", "/acme/broken/x", "--quiet"}).err,
            "");
}

TEST_F(PolicyCliTest, StructuredReport) {
  RunResult r = box_.Vn({"policy", "/acme/services/billing", "--json"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  json j = json::parse(r.out);
  EXPECT_EQ(j["folder"], "/acme/services/billing");
  EXPECT_EQ(j["account"], "acme");
  EXPECT_EQ(j["owner_source_folder"], "/acme/services/billing");
  // Whole-object equality, so an extra key in the rule fails too. The outer parentheses keep the
  // macro from splitting the initializer at its commas.
  EXPECT_EQ(j["owner_rules"][0], (json{{"paths", {"src/**"}},
                                       {"owners", {"alice", "bob"}},
                                       {"require", 2},
                                       {"require_human", 1}}));
  EXPECT_EQ(j["checks"][0]["required"], true);
  EXPECT_EQ(j["checks"][0]["folder"], "/acme");
  EXPECT_EQ(j["checks"][0]["config_path"], "/acme/.vornwell/automations.yaml");
  EXPECT_EQ(j["checks"][1]["required"], false);
  // Same order as the text report: lint, hook, then pipeline at index 2.
  const json& pipeline = j["automations"][2];
  EXPECT_EQ(pipeline["id"], "services/pipeline");
  // Fatal, because the next check indexes into the array and the const operator[] does no bounds
  // check.
  ASSERT_EQ(pipeline["steps"].size(), 3u);
  // The seeded step gives only a run command, so this value is a filled-in default.
  EXPECT_EQ(pipeline["steps"][0]["bash"]["working_dir"], ".");
  EXPECT_TRUE(pipeline.contains("concurrency"));
  EXPECT_EQ(j["secrets"][0]["source_folder"], "/acme/services/billing");
  EXPECT_EQ(j["can_manage_secrets"], true);
  EXPECT_EQ(j["ci_daemon_ids"], (json{"rn_1", "rn_2", "rn_3"}));
  // The key is left out when there are no problems, not sent as an empty list. Using j["problems"]
  // would insert a null, since j is not const.
  EXPECT_FALSE(j.contains("problems"));

  r = box_.Vn({"policy", "/acme/services/billing", "--json=folder,checks"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  EXPECT_EQ(json::parse(r.out).size(), 2u);
}

TEST_F(PolicyCliTest, FolderFromTheWorkspaceAndRefusals) {
  // This file alone makes ws a workspace for the command; no init is run.
  box_.WriteFile(
      box_.work() / "ws/.vn/slice.json",
      json{{"account", "acme"}, {"slice", "web"}, {"included_paths", {"/acme"}}}
          .dump());
  // Written for its parent folders, which the runs below use as working directory and argument.
  box_.WriteFile(box_.work() / "ws/acme/services/billing/src/main.c", "x");
  RunResult r = box_.Vn({"policy", "--json"}, {.cwd = "ws/acme/services"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  EXPECT_EQ(json::parse(r.out)["folder"], "/acme/services");
  // A relative argument is joined to the folder of the working directory: billing/src in
  // /acme/services gives /acme/services/billing/src.
  r = box_.Vn({"policy", "billing/src", "--json"}, {.cwd = "ws/acme/services"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  EXPECT_EQ(json::parse(r.out)["folder"], "/acme/services/billing/src");

  struct Case {
    std::vector<std::string> args;
    // An empty cwd runs outside ws; an empty message means that only the code is checked.
    std::string cwd, code, message;
  };
  const Case cases[] = {
      {{}, "ws", "path_required", "cannot tell which folder that is"},
      {{}, "", "path_required", "not in a vornwell workspace"},
      {{"/.."}, "", "invalid_argument", "path escapes root: \"/..\""},
      {{"a", "b"}, "", "invalid_args", "expected at most 1 argument(s), got 2"},
      {{"/acme", "--ref", "refs/heads/none"}, "", "not_found", ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"policy", "--json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(::testing::PrintToString(args));
    r = box_.Vn(args, {.cwd = c.cwd});
    EXPECT_TRUE(ExitedWith(r, 1)) << Describe(r);
    EXPECT_EQ(ErrorJSON(r)["code"], c.code) << Describe(r);
    if (!c.message.empty()) {
      EXPECT_EQ(ErrorJSON(r)["message"], c.message);
    }
  }
  // Comes last because it affects later calls to this server, and the successful runs above need
  // the method.
  ASSERT_TRUE(server_->Control(
      "unimplemented", {{"method", "AutomationService/GetFolderPolicy"}}));
  r = box_.Vn({"policy", "/acme"});
  EXPECT_TRUE(ExitedWith(r, 1));
  EXPECT_EQ(
      r.err,
      "this server does not run automations\nhint: Upgrade the server.\n");
}

}  // namespace
}  // namespace vn::e2e
