// Two sandboxes against one running test server: alice, owner of the
// organisation acme, and bobby, a member, each signed in, with the slice
// acme/web (/acme/web) and what else a test seeds. No workspace is made.
#ifndef VN_TESTING_E2E_TEAM_FIXTURE_H_
#define VN_TESTING_E2E_TEAM_FIXTURE_H_

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "testing/e2e/harness.h"
#include "testing/e2e/numbered_lines.h"

namespace vn::e2e {

class TeamFixture : public ::testing::Test {
 protected:
  // Starts the server with the main line's files (path to content) and
  // slices beside acme/web, and signs both users in. A fatal failure ends
  // the caller's SetUp.
  void StartTeam(const nlohmann::json& files = nlohmann::json::object(),
                 const nlohmann::json& more_slices = nlohmann::json::array()) {
    ASSERT_TRUE(std::filesystem::exists(BuildBinary("vn-fakeserver")))
        << "vn-fakeserver is not built";
    nlohmann::json slices =
        nlohmann::json::array({{{"account", "acme"},
                                {"name", "web"},
                                {"included_paths", {"/acme/web"}}}});
    for (const auto& s : more_slices) slices.push_back(s);
    FakeServerProcess::Options o;
    o.seed = {
        {"users",
         {{{"username", "alice"}, {"token", "vnsess_alice"}},
          {{"username", "bobby"}, {"token", "vnsess_bob"}}}},
        {"organizations",
         {{{"slug", "acme"},
           {"members", {{"alice", "owner"}, {"bobby", "member"}}}}}},
        {"slices", slices},
    };
    if (!files.empty()) o.seed["files"] = files;
    auto s = FakeServerProcess::Start(alice_, o);
    ASSERT_TRUE(s) << s.error().Text();
    server_ = std::move(*s);
    for (auto [box, token] :
         {std::pair{&alice_, "vnsess_alice"}, std::pair{&bob_, "vnsess_bob"}}) {
      box->UseServer(*server_);
      box->WriteFile(box->home() / ".vornwell/config.json",
                     nlohmann::json({{"server_addr", server_->grpc_address()},
                                     {"token", token}})
                         .dump());
    }
  }

  // git merge-file of the three sides, labelled as vn labels them ("<label>
  // local", "<label> base" and "<label> remote"): its exit code counts the
  // conflicts, its output is the merged text.
  RunResult GitMergeRun(const std::string& local, const std::string& base,
                        const std::string& remote,
                        const std::string& label = "vornwell") const {
    const std::filesystem::path dir = alice_.root() / "merge-file";
    alice_.WriteFile(dir / "local", local);
    alice_.WriteFile(dir / "base", base);
    alice_.WriteFile(dir / "remote", remote);
    return alice_.Run(
        "git", {"merge-file", "-p", "--diff3", "-L", label + " local", "-L",
                label + " base", "-L", label + " remote", dir / "local",
                dir / "base", dir / "remote"});
  }
  std::string GitMergeFile(const std::string& local, const std::string& base,
                           const std::string& remote,
                           const std::string& label = "vornwell") const {
    return GitMergeRun(local, base, remote, label).out;
  }

  Sandbox alice_, bob_;
  std::unique_ptr<FakeServerProcess> server_;
};

}  // namespace vn::e2e

#endif  // VN_TESTING_E2E_TEAM_FIXTURE_H_
