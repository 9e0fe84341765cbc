// A sandbox signed in as alice, owner of the organisation acme with the
// slice acme/web (/acme/web), against a running test server; files are
// landed on the main line with Land.
#ifndef VN_TESTING_E2E_WORKSPACE_FIXTURE_H_
#define VN_TESTING_E2E_WORKSPACE_FIXTURE_H_

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "testing/e2e/harness.h"

namespace vn::e2e {

class WorkspaceFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::exists(BuildBinary("vn-fakeserver")))
        << "vn-fakeserver is not built";
    FakeServerProcess::Options o;
    o.seed = {
        {"users", {{{"username", "alice"}, {"token", "vnsess_alice"}}}},
        {"organizations",
         {{{"slug", "acme"}, {"members", {{"alice", "owner"}}}}}},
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
                   nlohmann::json({{"server_addr", server_->grpc_address()},
                                   {"token", "vnsess_alice"}})
                       .dump());
  }

  // One commit on the main line: path to content, null (delete) or
  // {"content"|"symlink", "mode"}.
  void Land(const nlohmann::json& files) {
    auto r = server_->Control("commit", {{"files", files}});
    ASSERT_TRUE(r) << r.error().Text();
  }

  RunResult InWs(std::vector<std::string> args,
                 const std::string& cwd = "ws") const {
    return box_.Vn(args, {.cwd = cwd});
  }

  // Lands each case's base text (its file under /acme/web), checks the slice
  // out into "ws", writes each case's local text, lands each remote text and
  // syncs: the sync refuses every file as a conflict that needs a changeset
  // and leaves each local text as it stands. A case has file, base, local
  // and remote.
  template <typename Cases>
  void ExpectSyncConflicts(const Cases& cases) {
    nlohmann::json base, remote;
    for (const auto& c : cases) {
      base["/acme/web/" + c.file] = c.base;
      remote["/acme/web/" + c.file] = c.remote;
    }
    ASSERT_NO_FATAL_FAILURE(Land(base));
    RunResult init = box_.Vn({"init", "acme/web", "ws"});
    ASSERT_TRUE(Succeeded(init)) << Describe(init);
    for (const auto& c : cases) {
      box_.WriteFile(box_.work() / "ws/acme/web" / c.file, c.local);
    }
    ASSERT_NO_FATAL_FAILURE(Land(remote));
    RunResult r = box_.Vn({"sync", "--json"}, {.cwd = "ws"});
    EXPECT_TRUE(ExitedWith(r, 1)) << Describe(r);
    EXPECT_EQ(ErrorJSON(r)["code"], "sync_needs_changeset") << Describe(r);
    const std::string message = ErrorJSON(r)["message"];
    for (const auto& c : cases) {
      EXPECT_NE(message.find("/acme/web/" + c.file), std::string::npos)
          << c.file << ": " << message;
      EXPECT_EQ(Read(c.file), c.local) << c.file;
    }
  }

  // A file of the workspace "ws" that holds the slice acme/web.
  std::string Read(const std::string& rel) const {
    return box_.ReadFile(box_.work() / "ws/acme/web" / rel);
  }

  // text with line inserted right after the first place that reads after.
  static std::string After(std::string text, const std::string& after,
                           const std::string& line) {
    text.insert(text.find(after) + after.size(), line);
    return text;
  }

  // text with the first place that reads from written as to.
  static std::string Mend(std::string text, const std::string& from,
                          const std::string& to) {
    return text.replace(text.find(from), from.size(), to);
  }

  Sandbox box_;
  std::unique_ptr<FakeServerProcess> server_;
};

}  // namespace vn::e2e

#endif  // VN_TESTING_E2E_WORKSPACE_FIXTURE_H_
