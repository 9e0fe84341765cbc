// The fixture of the changeset commands' end-to-end tests: a test server with
// three people (alice owns acme, bobby is a member, mallory is neither) and a
// slice acme/web, and workspaces whose .vn records the tests write.
#ifndef VN_TESTING_E2E_CHANGESET_FIXTURE_H_
#define VN_TESTING_E2E_CHANGESET_FIXTURE_H_

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/internal/workspace/base_snapshot.h"
#include "cli/internal/workspace/base_snapshot_write.h"
#include "core/objectid/objectid.h"
#include "testing/e2e/harness.h"

namespace vn::e2e {

class ChangesetCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::exists(BuildBinary("vn-fakeserver")))
        << "vn-fakeserver is not built";
    FakeServerProcess::Options o;
    o.seed = {
        {"users",
         {{{"username", "alice"}, {"token", "vnsess_alice"}},
          {{"username", "bobby"}, {"token", "vnsess_bob"}},
          {{"username", "mallory"}, {"token", "vnsess_mallory"}}}},
        {"organizations",
         {{{"slug", "acme"},
           {"members", {{"alice", "owner"}, {"bobby", "member"}}}}}},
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
          std::pair{&mallory_, "vnsess_mallory"}}) {
      box->UseServer(*server_);
      box->WriteFile(box->home() / ".vornwell/config.json",
                     nlohmann::json({{"server_addr", server_->grpc_address()},
                                     {"token", token}})
                         .dump());
    }
  }

  std::string Head() const {
    auto h = server_->Control("head");
    EXPECT_TRUE(h);
    return h ? (*h)["commit_id"].get<std::string>() : "";
  }

  // Lands the files on the server as one new commit.
  void LandFiles(const std::map<std::string, std::string>& files) const {
    nlohmann::json seed = nlohmann::json::object();
    for (const auto& [p, c] : files) seed[p] = c;
    ASSERT_TRUE(server_->Control("seed", {{"files", seed}}));
  }

  // A checkout of acme/web in box's work folder at the server's head (its
  // file index.html and the given files, which the head must hold), with the
  // given state.
  void MakeWorkspace(const Sandbox& box,
                     const nlohmann::json& state = nlohmann::json::object(),
                     const std::map<std::string, std::string>& extra = {}) {
    std::string head = Head();
    box.WriteFile(box.work() / ".vn/slice.json",
                  nlohmann::json({{"account", "acme"},
                                  {"slice", "web"},
                                  {"included_paths", {"/acme/web"}},
                                  {"base_commit_id", head}})
                      .dump());
    nlohmann::json st = state;
    st["base_commit_id"] = head;
    box.WriteFile(box.work() / ".vn/state.json", st.dump());
    const std::string index = "<p>hello</p>\n";
    box.WriteFile(box.work() / "acme/web/index.html", index);
    std::map<std::string, std::string> all = extra;
    all["/acme/web/index.html"] = index;
    workspace::BaseSnapshotFiles files;
    for (const auto& [p, c] : all) {
      box.WriteFile(box.work() / p.substr(1), c);
      files[p] = {p, p.substr(1), objectid::RawContentHash(c), 0100644,
                  static_cast<int64_t>(c.size())};
    }
    ASSERT_TRUE(workspace::WriteBaseSnapshotCached(box.work().string(), head,
                                                   &files, "", ""));
  }

  nlohmann::json State(const Sandbox& box) const {
    return nlohmann::json::parse(box.ReadFile(box.work() / ".vn/state.json"));
  }

  // The server's record of a changeset, with its check runs.
  nlohmann::json ServerChangeset(const std::string& id) const {
    auto cs = server_->Control("changeset", {{"id", id}});
    EXPECT_TRUE(cs) << (cs ? "" : cs.error().Text());
    return cs ? *cs : nlohmann::json::object();
  }

  // vn create with the arguments and --json; the record it printed.
  nlohmann::json Create(const Sandbox& box,
                        std::vector<std::string> args) const {
    args.insert(args.begin(), "create");
    args.push_back("--json");
    RunResult r = box.Vn(args);
    EXPECT_TRUE(Succeeded(r)) << Describe(r);
    return OutputJSON(r);
  }

  // Lands a changeset the way a submit does, through the raw RPC.
  void Land(const Sandbox& box, const std::string& id) const {
    RunResult r = box.Vn({"rpc", "call",
                          "vornwell.core.v1.ChangesetService/SubmitChangeset",
                          nlohmann::json({{"changeset_id", id}}).dump()});
    ASSERT_TRUE(Succeeded(r)) << Describe(r);
  }

  Sandbox alice_, bob_, mallory_;
  std::unique_ptr<FakeServerProcess> server_;
};

}  // namespace vn::e2e

#endif  // VN_TESTING_E2E_CHANGESET_FIXTURE_H_
