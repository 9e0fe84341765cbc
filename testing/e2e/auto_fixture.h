// The fixture of the automation commands' end-to-end tests: a test server
// with alice (owner of acme) and bobby (not a member), the slice acme/web
// with automation files, and a changeset of acme/web with one patchset.
#ifndef VN_TESTING_E2E_AUTO_FIXTURE_H_
#define VN_TESTING_E2E_AUTO_FIXTURE_H_

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "testing/e2e/harness.h"

namespace vn::e2e {

// Starts a seeded server process, points a sandboxed vn at it with alice's token, and creates the
// changeset through vn itself. SetUp's order matters: the config needs the running server's
// address, and the id printed by the first rpc call goes into the second. Tests then change the
// server's state through Control, NewRun and NewCheck, and read back what vn sent with
// LastRequest.
class AutoCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure anywhere in SetUp makes gtest skip the test body, so tests use server_ and
    // cs_ without checking them.
    ASSERT_TRUE(std::filesystem::exists(BuildBinary("vn-fakeserver")));
    FakeServerProcess::Options o;
    // A braced list whose items are all pairs starting with a string becomes a JSON object, so
    // members is {"alice": "owner"} and files maps path to content; the extra brace level makes
    // users an array of objects. The last YAML file leaves its list unclosed on purpose, so it
    // does not parse.
    o.seed = {
        {"users",
         {{{"username", "alice"}, {"token", "vnsess_alice"}},
          {{"username", "bobby"}, {"token", "vnsess_bob"}}}},
        {"organizations",
         {{{"slug", "acme"}, {"members", {{"alice", "owner"}}}}}},
        {"slices",
         {{{"account", "acme"},
           {"name", "web"},
           {"included_paths", {"/acme/web"}}}}},
        {"files",
         {{"/acme/web/index.html", "<p>hello</p>\n"},
          {"/acme/.vornwell/automations.yaml",
           "version: 1\nautomations:\n"
           "  lint:\n    on: [changeset.created]\n"
           "    action: {bash: {run: make lint}}\n"},
          {"/acme/web/.vornwell/automations.yaml",
           "version: 1\nautomations:\n"
           "  deploy:\n    on: [push, manual]\n"
           "    inputs:\n      region: {type: string, required: true}\n"
           "    manual: {confirm: Deploy to production?}\n"
           "    action: {worker: ./deploy.mjs}\n"
           "  pipeline:\n    on: [push]\n    action:\n      steps:\n"
           "        - bash: {run: a}\n        - bash: {run: b}\n"},
          {"/acme/web/.vornwell/deploy.mjs", "export default {}\n"},
          {"/acme/broken/.vornwell/automations.yaml",
           "version: 1\nautomations: [\n"}}},
    };
    auto s = FakeServerProcess::Start(box_, o);
    ASSERT_TRUE(s) << s.error().Text();
    server_ = std::move(*s);
    box_.UseServer(*server_);
    box_.WriteFile(box_.home() / ".vornwell/config.json",
                   nlohmann::json({{"server_addr", server_->grpc_address()},
                                   {"token", "vnsess_alice"}})
                       .dump());
    RunResult cs = box_.Vn(
        {"rpc", "call", "vornwell.core.v1.ChangesetService/CreateChangeset",
         nlohmann::json(
             {{"authoring_slice", {{"account", "acme"}, {"slice", "web"}}},
              {"title", "Runs"}})
             .dump()});
    ASSERT_TRUE(Succeeded(cs)) << Describe(cs);
    cs_ = nlohmann::json::parse(cs.out)["id"].get<std::string>();
    RunResult ps = box_.Vn(
        {"rpc", "call", "vornwell.core.v1.ChangesetService/UpdateChangeset",
         nlohmann::json(
             {{"changeset_id", cs_},
              {"file_edits",
               {{{"op", "delete"}, {"path", "/acme/web/index.html"}}}}})
             .dump()});
    ASSERT_TRUE(Succeeded(ps)) << Describe(ps);
  }

  // The failure is recorded without stopping the test. The empty object returned then has no
  // run_id, so NewRun and NewCheck throw on the null value, which gtest reports as well.
  nlohmann::json Control(std::string_view op, const nlohmann::json& body) {
    auto r = server_->Control(op, body);
    EXPECT_TRUE(r) << (r ? "" : r.error().Text());
    return r ? *r : nlohmann::json::object();
  }
  // Unlike NewCheck, this adds no changeset: a run that belongs to cs_ must name it in the body.
  std::string NewRun(nlohmann::json body) {
    return Control("automation-run", body)["run_id"].get<std::string>();
  }
  std::string NewCheck(nlohmann::json body) {
    body["changeset"] = cs_;
    return Control("check-result", body)["run_id"].get<std::string>();
  }
  // A workspace of acme/web whose current changeset is the fixture's.
  void BindWorkspace() {
    // The files are written directly, so binding adds no call to those the server has recorded.
    box_.WriteFile(box_.work() / ".vn/slice.json",
                   nlohmann::json({{"account", "acme"},
                                   {"slice", "web"},
                                   {"included_paths", {"/acme/web"}}})
                       .dump());
    box_.WriteFile(box_.work() / ".vn/state.json",
                   nlohmann::json({{"current_changeset_id", cs_}}).dump());
  }
  // The first request message of the last call of the method.
  nlohmann::json LastRequest(std::string_view method) {
    auto calls = server_->Control("calls", {{"method", method}});
    // A refused control call, a method never called and a call without messages all give null.
    if (!calls || (*calls)["calls"].empty()) return nullptr;
    const auto& reqs = (*calls)["calls"].back()["requests"];
    return reqs.empty() ? nlohmann::json(nullptr) : reqs[0];
  }

  // Members are destroyed in reverse order, so the server goes before the sandbox it was started
  // with.
  Sandbox box_;
  std::unique_ptr<FakeServerProcess> server_;
  std::string cs_;
};

inline std::string ErrorCodeOf(const RunResult& r) {
  // A result without an error code gives "", so a comparison fails readably instead of throwing.
  nlohmann::json e = ErrorJSON(r);
  return e.contains("code") ? e["code"].get<std::string>() : "";
}

}  // namespace vn::e2e

#endif  // VN_TESTING_E2E_AUTO_FIXTURE_H_
