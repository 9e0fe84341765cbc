// The fixture of the `vn sync` tests: WorkspaceFixture's server and home,
// with a checkout made by `vn init` in a folder of work/, its files and .vn
// records, a draft changeset made the workspace's own, and the server's
// records of changesets and the main line.
#ifndef VN_TESTING_E2E_SYNC_FIXTURE_H_
#define VN_TESTING_E2E_SYNC_FIXTURE_H_

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "testing/e2e/workspace_fixture.h"

namespace vn::e2e {

class SyncTest : public WorkspaceFixture {
 protected:
  using json = nlohmann::json;
  // Lands the files and checks the slice out into the folder.
  void Checkout(const std::string& ws) {
    RunResult r = box_.Vn({"init", "acme/web", ws});
    ASSERT_TRUE(Succeeded(r)) << Describe(r);
  }
  std::filesystem::path FilePath(const std::string& ws,
                                 const std::string& rel) const {
    return box_.work() / ws / "acme/web" / rel;
  }
  std::string Read(const std::string& ws, const std::string& rel) const {
    return box_.ReadFile(FilePath(ws, rel));
  }
  void Write(const std::string& ws, const std::string& rel,
             const std::string& content) const {
    box_.WriteFile(FilePath(ws, rel), content);
  }
  json VnFile(const std::string& ws, const std::string& name) const {
    return json::parse(box_.ReadFile(box_.work() / ws / ".vn" / name));
  }
  RunResult Sync(const std::string& ws, std::vector<std::string> extra = {},
                 RunOptions opts = {}) const {
    std::vector<std::string> args = {"sync"};
    args.insert(args.end(), extra.begin(), extra.end());
    opts.cwd = ws;
    return box_.Vn(args, opts);
  }
  std::string Head() const {
    auto r = server_->Control("head");
    EXPECT_TRUE(r) << r.error().Text();
    return r ? (*r)["commit_id"].get<std::string>() : "";
  }
  // A draft changeset with a first (empty) patchset, made the workspace's
  // current one.
  std::string Draft(const std::string& ws) {
    json req = {{"authoring_slice", {{"account", "acme"}, {"slice", "web"}}},
                {"target_ref", "refs/global/main"},
                {"base_commit_id", VnFile(ws, "state.json")["base_commit_id"]},
                {"title", "work in " + ws}};
    RunResult r = box_.Vn({"rpc", "call", "ChangesetService/CreateChangeset",
                           req.dump(), "--json"},
                          {.cwd = ws});
    EXPECT_TRUE(Succeeded(r)) << Describe(r);
    json cs = OutputJSON(r);
    json first = {{"changeset_id", cs["id"]},
                  {"base_commit_id", req["base_commit_id"]}};
    RunResult p = box_.Vn({"rpc", "call", "ChangesetService/UpdateChangeset",
                           first.dump(), "--json"},
                          {.cwd = ws});
    EXPECT_TRUE(Succeeded(p)) << Describe(p);
    json state = VnFile(ws, "state.json");
    state["current_changeset_id"] = cs["id"];
    state["current_patchset_id"] = OutputJSON(p)["id"];
    box_.WriteFile(box_.work() / ws / ".vn/state.json", state.dump());
    return cs["id"].get<std::string>();
  }
  json Changeset(const std::string& id) const {
    auto r = server_->Control("changeset", {{"id", id}});
    EXPECT_TRUE(r) << r.error().Text();
    return r ? *r : json::object();
  }
  std::string Sha256(const std::string& content) const {
    RunResult r = box_.Run("sh", {"-c", "sha256sum | cut -d' ' -f1"},
                           {.stdin_data = content});
    return "sha256:" + std::string(r.out.substr(0, 64));
  }
};

}  // namespace vn::e2e

#endif  // VN_TESTING_E2E_SYNC_FIXTURE_H_
