// The fixture of the dependency-tree tests: alice, owner of acme with the
// slice acme/web, a checkout of it in work/ws made by `vn init`, and a tree
// of four changesets made by `vn create`, each standing on the one before:
// A adds a.txt, B adds b.txt, C adds c.txt and changes line 2 of shared.txt,
// D adds d.txt. The workspace stands on D.
#ifndef VN_TESTING_E2E_STACK_FIXTURE_H_
#define VN_TESTING_E2E_STACK_FIXTURE_H_

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "testing/e2e/harness.h"

namespace vn::e2e {

class StackFixture : public ::testing::Test {
 protected:
  using json = nlohmann::json;
  static constexpr const char* kShared = "one\ntwo\nthree\n";

  void SetUp() override {
    FakeServerProcess::Options o;
    o.seed = {
        {"users", {{{"username", "alice"}, {"token", "vnsess_alice"}}}},
        {"organizations",
         {{{"slug", "acme"}, {"members", {{"alice", "owner"}}}}}},
        {"files", {{"/acme/web/shared.txt", kShared}}},
        {"slices",
         {{{"account", "acme"},
           {"name", "web"},
           {"included_paths", {"/acme/web"}}}}},
    };
    auto s = FakeServerProcess::Start(box_, o);
    ASSERT_TRUE(s) << s.error().Text();
    server_ = std::move(*s);
    box_.UseServer(*server_);
    box_.WriteFile(box_.home() / ".vornwell/config.json",
                   json({{"server_addr", server_->grpc_address()},
                         {"token", "vnsess_alice"}})
                       .dump());
    RunResult init = box_.Vn({"init", "acme/web", "ws"});
    ASSERT_TRUE(Succeeded(init)) << Describe(init);
    tree_id_ = "";
    for (const char* name : {"a", "b", "c", "d"}) {
      Write(std::string(name) + ".txt", std::string(name) + "\n");
      if (std::string(name) == "c") Write("shared.txt", "one\nC\nthree\n");
      RunResult r =
          Vn({"create", "-m", std::string("change ") + name, "--json"});
      ASSERT_TRUE(Succeeded(r)) << Describe(r);
      json out = OutputJSON(r);
      ids_[name] = out["changeset_id"].get<std::string>();
      tree_id_ = out["dependency_id"].get<std::string>();
    }
    ASSERT_EQ(State()["current_changeset_id"], ids_["d"]);
  }

  RunResult Vn(std::vector<std::string> args) const {
    return box_.Vn(args, {.cwd = "ws"});
  }
  // The failed run's JSON error body (the command is run with --json).
  json VnError(std::vector<std::string> args) const {
    args.push_back("--json");
    RunResult r = Vn(args);
    EXPECT_EQ(r.exit_code, 1) << Describe(r);
    return ErrorJSON(r);
  }

  std::filesystem::path File(const std::string& rel) const {
    return box_.work() / "ws/acme/web" / rel;
  }
  void Write(const std::string& rel, const std::string& content) const {
    box_.WriteFile(File(rel), content);
  }
  std::string Read(const std::string& rel) const {
    return box_.ReadFile(File(rel));
  }
  // The names of the checkout's files below acme/web, sorted.
  std::vector<std::string> Files() const {
    std::vector<std::string> out;
    for (const auto& e :
         std::filesystem::recursive_directory_iterator(File(""))) {
      if (e.is_regular_file())
        out.push_back(
            std::filesystem::relative(e.path(), File("")).generic_string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  json State() const {
    return json::parse(box_.ReadFile(box_.work() / "ws/.vn/state.json"));
  }
  bool HasConflictsFile() const {
    return std::filesystem::exists(box_.work() / "ws/.vn/conflicts.json");
  }

  json Changeset(const std::string& id) const {
    auto r = server_->Control("changeset", {{"id", id}});
    EXPECT_TRUE(r) << r.error().Text();
    return r ? *r : json::object();
  }
  std::string PatchsetOf(const std::string& name) const {
    return Changeset(ids_.at(name))["current_patchset_id"].get<std::string>();
  }
  // A new patchset of the changeset over its current one, as if its author
  // had recorded it elsewhere.
  void Amend(const std::string& name, const json& files) const {
    auto r = server_->Control("patchset",
                              {{"changeset", ids_.at(name)}, {"files", files}});
    ASSERT_TRUE(r) << r.error().Text();
  }
  // The requests the server received for a method, oldest first.
  std::vector<json> Requests(const std::string& method) const {
    auto r = server_->Control("calls", {{"method", method}});
    EXPECT_TRUE(r) << r.error().Text();
    std::vector<json> out;
    if (!r) return out;
    for (const auto& c : (*r)["calls"])
      for (const auto& q : c["requests"]) out.push_back(q);
    return out;
  }
  void ClearCalls() const { ASSERT_TRUE(server_->Control("clear-calls")); }
  // One ReparentStackEntry request as {changeset, parent, parent patchset,
  // order} with the changesets named by their letters.
  json Reparent(const std::string& cs, const std::string& parent,
                const std::string& parent_ps, int order) const {
    return json::array({cs, parent, parent_ps, order});
  }
  json ReparentSequence() const {
    json out = json::array();
    std::map<std::string, std::string> letter;
    for (const auto& [k, v] : ids_) letter[v] = k;
    auto name = [&](const json& q, const char* key) {
      std::string id = q.value(key, "");
      return letter.contains(id) ? letter[id] : id;
    };
    for (const json& q : Requests("ReparentStackEntry")) {
      out.push_back(json::array({name(q, "changeset_id"),
                                 name(q, "new_parent_changeset_id"),
                                 q.value("new_parent_patchset_id", ""),
                                 std::stoi(q.value("sibling_order", "0"))}));
    }
    return out;
  }

  Sandbox box_;
  std::unique_ptr<FakeServerProcess> server_;
  std::map<std::string, std::string> ids_;
  std::string tree_id_;
};

}  // namespace vn::e2e

#endif  // VN_TESTING_E2E_STACK_FIXTURE_H_
