// The fixture of the administration commands' end-to-end tests (slices,
// secrets, tags, accounts, groups, agents, claims): a test server with three
// people, each signed in in a sandbox of their own. alice owns the
// organisation acme (with the verified address alice@example.com), bobby is a
// writer of it and carol belongs to no organisation. acme has the slices web
// (/acme/web, holding index.html) and api (/acme/api) and the runner rn_1.
#ifndef VN_TESTING_E2E_ADMIN_FIXTURE_H_
#define VN_TESTING_E2E_ADMIN_FIXTURE_H_

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "testing/e2e/harness.h"

namespace vn::e2e {

class AdminCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::exists(BuildBinary("vn-fakeserver")))
        << "vn-fakeserver is not built";
    FakeServerProcess::Options o;
    o.seed = {
        {"users",
         {{{"username", "alice"},
           {"token", "vnsess_alice"},
           {"display_name", "Alice A"},
           {"emails", {"alice@example.com"}}},
          {{"username", "bobby"}, {"token", "vnsess_bob"}},
          {{"username", "carol"}, {"token", "vnsess_carol"}}}},
        {"organizations",
         {{{"slug", "acme"},
           {"members", {{"alice", "owner"}, {"bobby", "writer"}}},
           {"ci_daemons", {{{"id", "rn_1"}, {"name", "build-1"}}}}}}},
        {"runners", {{{"id", "rn_2"}, {"name", "spare"}, {"account", "acme"}}}},
        {"files", {{"/acme/web/index.html", "<p>hello</p>\n"}}},
        {"slices",
         {{{"account", "acme"},
           {"name", "web"},
           {"included_paths", {"/acme/web"}}},
          {{"account", "acme"},
           {"name", "api"},
           {"included_paths", {"/acme/api"}}}}},
    };
    auto s = FakeServerProcess::Start(alice_, o);
    ASSERT_TRUE(s) << s.error().Text();
    server_ = std::move(*s);
    for (auto [box, token] :
         {std::pair{&alice_, "vnsess_alice"}, std::pair{&bob_, "vnsess_bob"},
          std::pair{&carol_, "vnsess_carol"}}) {
      box->UseServer(*server_);
      box->WriteFile(box->home() / ".vornwell/config.json",
                     nlohmann::json({{"server_addr", server_->grpc_address()},
                                     {"token", token}})
                         .dump());
    }
  }

  // The requests of the last call of the method the server received (its
  // first request message), or null when there was none.
  nlohmann::json LastRequest(std::string_view method) const {
    auto calls = server_->Control("calls", {{"method", method}});
    EXPECT_TRUE(calls);
    if (!calls || (*calls)["calls"].empty()) return nullptr;
    const nlohmann::json& reqs = (*calls)["calls"].back()["requests"];
    return reqs.empty() ? nlohmann::json(nullptr) : reqs[0];
  }

  // A workspace of acme/web in box's work folder, as far as its binding goes.
  void BindWorkspace(const Sandbox& box, std::string_view slice = "web") const {
    box.WriteFile(box.work() / ".vn/slice.json",
                  nlohmann::json({{"account", "acme"},
                                  {"slice", slice},
                                  {"slice_id", "sl_x"},
                                  {"included_paths", {"/acme/web"}},
                                  {"base_commit_id", "c0"}})
                      .dump());
  }

  Sandbox alice_, bob_, carol_;
  std::unique_ptr<FakeServerProcess> server_;
};

// The error code a failed run wrote with --json on standard error.
inline std::string ErrorCode(const RunResult& r) {
  nlohmann::json e = ErrorJSON(r);
  return e.contains("code") ? e["code"].get<std::string>() : "";
}

}  // namespace vn::e2e

#endif  // VN_TESTING_E2E_ADMIN_FIXTURE_H_
