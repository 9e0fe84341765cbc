// The workspace of the status tests: a checkout of acme/web and the runs of
// vn status, vn create and git in it.
#ifndef VN_TESTING_E2E_STATUS_FIXTURE_H_
#define VN_TESTING_E2E_STATUS_FIXTURE_H_

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "testing/e2e/workspace_fixture.h"

namespace vn::e2e {

class StatusTest : public WorkspaceFixture {
 protected:
  void Checkout(const std::string& ws = "ws") {
    RunResult r = box_.Vn({"init", "acme/web", ws});
    ASSERT_TRUE(Succeeded(r)) << Describe(r);
  }
  std::filesystem::path Files(const std::string& ws = "ws") const {
    return box_.work() / ws / "acme/web";
  }
  RunResult Status(std::vector<std::string> extra = {},
                   const std::string& cwd = "ws") const {
    std::vector<std::string> args = {"status"};
    args.insert(args.end(), extra.begin(), extra.end());
    return box_.Vn(args, {.cwd = cwd});
  }
  nlohmann::json StatusJSON(std::vector<std::string> extra = {}) const {
    extra.push_back("--json");
    RunResult r = Status(extra);
    EXPECT_TRUE(Succeeded(r)) << Describe(r);
    return OutputJSON(r);
  }
  RunResult Git(const std::filesystem::path& dir,
                const std::vector<std::string>& args) {
    std::vector<std::string> all = {"-C", dir.string(),    "-c", "user.name=t",
                                    "-c", "user.email=t@t"};
    all.insert(all.end(), args.begin(), args.end());
    RunResult r = box_.Run("git", all);
    EXPECT_TRUE(Succeeded(r)) << Describe(r);
    return r;
  }
  nlohmann::json Create(const std::string& title) {
    RunResult r = box_.Vn({"create", "-m", title, "--json"}, {.cwd = "ws"});
    EXPECT_TRUE(Succeeded(r)) << Describe(r);
    return OutputJSON(r);
  }
  // A checkout on the second of two changesets in one tree: "first" holds
  // a.txt changed, "second" over it b.txt added.
  std::pair<nlohmann::json, nlohmann::json> TwoChangesets() {
    Land({{"/acme/web/a.txt", "a\n"}});
    Checkout();
    box_.WriteFile(Files() / "a.txt", "a2\n");
    nlohmann::json first = Create("first");
    box_.WriteFile(Files() / "b.txt", "b\n");
    return {first, Create("second")};
  }
};

}  // namespace vn::e2e

#endif  // VN_TESTING_E2E_STATUS_FIXTURE_H_
