// vn context through the real binary: inside and outside a workspace, signed
// in and not, as text and JSON, and a damaged workspace.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "testing/e2e/harness.h"

namespace vn::e2e {
namespace {

using ::testing::HasSubstr;
using json = nlohmann::json;

// Seeded on the server and written into the config by SignIn; the two must match for the server to
// know the user.
constexpr char kToken[] = "vnsess_alice-token";

// SetUp starts a server that knows alice but leaves the sandbox signed out, so a test can check
// that state first and call SignIn when it needs to.
class ContextCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeServerProcess::Options o;
    o.seed = {{"users", {{{"username", "alice"}, {"token", kToken}}}}};
    auto s = FakeServerProcess::Start(box_, o);
    ASSERT_TRUE(s) << s.error().Text();
    server_ = std::move(*s);
    box_.UseServer(*server_);
  }
  // Writes the saved sign-in directly instead of running a login; it reads server_, so SetUp must
  // have succeeded.
  void SignIn() const {
    box_.WriteFile(box_.home() / ".vornwell/config.json",
                   json{{"server_addr", server_->grpc_address()},
                        {"token", kToken}}
                       .dump());
  }
  // Declared before server_, so it is destroyed after the server that was started in it.
  Sandbox box_;
  std::unique_ptr<FakeServerProcess> server_;
};

TEST_F(ContextCliTest, OutsideAWorkspace) {
  RunResult r = box_.Vn({"context", "--json"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  json j = json::parse(r.out);
  EXPECT_EQ(j["signed_in"], false);
  EXPECT_EQ(j["auth_reason"], "not_logged_in");
  EXPECT_FALSE(j.contains("workspace"));
  EXPECT_FALSE(j.contains("active_slice"));
  r = box_.Vn({"ctx"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  EXPECT_THAT(r.out, HasSubstr("auth: not signed in\nauth_reason: not logged in\n"));
  EXPECT_THAT(r.out, HasSubstr("workspace: none\n"));

  SignIn();
  r = box_.Vn({"context", "--json"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  j = json::parse(r.out);
  EXPECT_EQ(j["signed_in"], true);
  // With no workspace to name a slice, the signed-in user's home slice becomes the active one.
  EXPECT_EQ(j["active_slice"], "alice:home");
  EXPECT_EQ(j["active_slice_source"], "signed_in_home");
  // --quiet empties the text form only; JSON asked for explicitly is still printed.
  EXPECT_EQ(box_.Vn({"context", "--quiet"}).out, "");
  EXPECT_FALSE(box_.Vn({"context", "--quiet", "--json"}).out.empty());
  r = box_.Vn({"context", "extra"});
  EXPECT_EQ(r.exit_code, 1) << Describe(r);
  EXPECT_THAT(r.err, HasSubstr("vn context [--format text|json] [--json]"));
}

TEST_F(ContextCliTest, InsideAWorkspace) {
  SignIn();
  // The workspace is built by hand from its two records, with no init. The account and slice here
  // are joined into the ref: alice and app give alice:app.
  box_.WriteFile("work/ws/.vn/slice.json",
                 json{{"account", "alice"},
                      {"slice", "app"},
                      {"slice_id", "slc_1"},
                      {"included_paths", {"/alice/app"}},
                      {"base_commit_id", "sha256:base"}}
                     .dump());
  box_.WriteFile("work/ws/.vn/state.json",
                 json{{"current_changeset_id", "cs_0123456789abcdef"}}.dump());
  RunOptions ro;
  ro.cwd = "ws";
  RunResult r = box_.Vn({"context", "--json"}, ro);
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  json j = json::parse(r.out);
  EXPECT_EQ(j["workspace"]["ref"], "alice:app");
  EXPECT_EQ(j["workspace"]["base_commit_id"], "sha256:base");
  EXPECT_EQ(j["workspace"]["current_changeset_id"], "cs_0123456789abcdef");
  // The workspace's slice wins over the home slice, although alice is signed in.
  EXPECT_EQ(j["active_slice"], "alice:app");
  EXPECT_EQ(j["active_slice_source"], "workspace");
  r = box_.Vn({"context"}, ro);
  // Text shortens the changeset id: cs_0123456789abcdef loses its cs_ prefix and keeps ten
  // characters, 0123456789.
  EXPECT_THAT(r.out, HasSubstr("workspace_slice: alice:app\nbase_commit: sha256:base\n"
                               "current_changeset: 0123456789\n"));

  // A .vn folder with an empty state and no slice.json is reported as damaged, not as being
  // outside a workspace.
  box_.WriteFile("work/broken/.vn/state.json", "{}");
  ro.cwd = "broken";
  r = box_.Vn({"context", "--json"}, ro);
  EXPECT_EQ(r.exit_code, 1) << Describe(r);
  EXPECT_THAT(r.err, HasSubstr("workspace_damaged"));
}

}  // namespace
}  // namespace vn::e2e
