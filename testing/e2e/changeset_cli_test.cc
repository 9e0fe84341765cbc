// The changeset commands end to end: the real vn against the test server in a
// temporary home, with a workspace whose .vn records the test writes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "testing/e2e/harness.h"

namespace vn::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;

class ChangesetCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(BuildBinary("vn-fakeserver"))) {
      GTEST_SKIP() << "vn-fakeserver is not built";
    }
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
           {"included_paths", {"/acme/web"}}}}},
    };
    auto s = FakeServerProcess::Start(alice_, o);
    ASSERT_TRUE(s) << s.error().Text();
    server_ = std::move(*s);
    for (auto [box, token] : {std::pair{&alice_, "vnsess_alice"},
                              std::pair{&bob_, "vnsess_bob"},
                              std::pair{&mallory_, "vnsess_mallory"}}) {
      box->UseServer(*server_);
      box->WriteFile(
          box->home() / ".vornwell/config.json",
          json({{"server_addr", server_->grpc_address()}, {"token", token}})
              .dump());
    }
  }

  std::string Head() const {
    auto h = server_->Control("head");
    EXPECT_TRUE(h);
    return h ? (*h)["commit_id"].get<std::string>() : "";
  }

  // A checkout of acme/web in box's work folder at the server's head, with
  // the given state.
  void MakeWorkspace(const Sandbox& box, const json& state = json::object()) {
    std::string head = Head();
    box.WriteFile(box.work() / ".vn/slice.json",
                  json({{"account", "acme"},
                        {"slice", "web"},
                        {"included_paths", {"/acme/web"}},
                        {"base_commit_id", head}})
                      .dump());
    json st = state;
    st["base_commit_id"] = head;
    box.WriteFile(box.work() / ".vn/state.json", st.dump());
  }

  Sandbox alice_, bob_, mallory_;
  std::unique_ptr<FakeServerProcess> server_;
};

TEST_F(ChangesetCliTest, GroupAndArgumentRules) {
  struct Case {
    std::vector<std::string> args;
    std::string code, message;
  };
  const std::vector<Case> cases = {
      {{"cs"}, "missing_subcommand", "missing cs subcommand"},
      {{"changeset"}, "missing_subcommand", "missing cs subcommand"},
      {{"cs", "approve"}, "invalid_args", "expected 1 argument(s), got 0"},
      {{"cs", "check", "x"}, "invalid_args", "expected 2 argument(s), got 1"},
      {{"cs", "show", "a", "b"},
       "invalid_args",
       "expected at most 1 argument(s), got 2"},
      {{"cs", "list", "x"}, "unexpected_args", "unexpected arguments: x"},
      {{"cs", "status", "--watch-timeout", "0"},
       "invalid_duration",
       "invalid --watch-timeout duration 0"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back("--json");
    RunResult r = alice_.Vn(args);
    EXPECT_TRUE(ExitedWith(r, 1)) << Describe(r);
    json e = ErrorJSON(r);
    EXPECT_EQ(e["code"], c.code) << Describe(r);
    EXPECT_EQ(e["message"], c.message) << Describe(r);
  }
}

TEST_F(ChangesetCliTest, CheckStatusIsValidatedBeforeConnecting) {
  size_t before = server_->CallCount("ReportCheckResult");
  RunResult r = alice_.Vn({"cs", "check", "cs_0123", "lint", "--status", "ok"});
  EXPECT_TRUE(ExitedWith(r, 1)) << Describe(r);
  EXPECT_THAT(r.err, HasSubstr("check status must be pass or fail"));
  EXPECT_EQ(server_->CallCount("ReportCheckResult"), before);
}

TEST_F(ChangesetCliTest, TargetsNeedACurrentChangesetOrAnArgument) {
  MakeWorkspace(alice_);
  RunResult r = alice_.Vn({"cs", "show", "--json"});
  EXPECT_TRUE(ExitedWith(r, 1)) << Describe(r);
  EXPECT_EQ(ErrorJSON(r)["code"], "no_current_changeset");
  // A blank argument is no argument.
  r = alice_.Vn({"cs", "status", "  ", "--json"});
  EXPECT_EQ(ErrorJSON(r)["code"], "no_current_changeset") << Describe(r);
}

TEST_F(ChangesetCliTest, ListNeedsASliceOutsideAWorkspace) {
  RunResult r = alice_.Vn({"cs", "list", "--json"});
  EXPECT_TRUE(ExitedWith(r, 1)) << Describe(r);
  EXPECT_EQ(ErrorJSON(r)["code"], "missing_slice");

  r = alice_.Vn({"cs", "list", "--slice", "acme/web", "--status", "draft"});
  EXPECT_TRUE(Succeeded(r)) << Describe(r);
  EXPECT_EQ(r.out, "changesets for acme:web status=draft:\n  none\n");

  MakeWorkspace(alice_);
  r = alice_.Vn({"cs", "list"});
  EXPECT_TRUE(Succeeded(r)) << Describe(r);
  EXPECT_EQ(r.out, "changesets for acme:web:\n  none\n");
}

}  // namespace
}  // namespace vn::e2e
