// `vn version` and the update notice, run as the real program. The notice
// needs a release build (a version such as v0.4.0); a development build
// ("dev") never looks up releases in the background, which is checked too.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "testing/e2e/harness.h"

namespace vn::e2e {
namespace {

namespace fs = std::filesystem;

// SetUp asks the program for its own version, so the tests hold for any build. The server is
// started only by the test that needs releases.
class VersionE2ETest : public ::testing::Test {
 protected:
  void SetUp() override {
    RunResult probe = box_.Vn({"version", "--json"});
    ASSERT_TRUE(Succeeded(probe)) << probe.err;
    version_ = nlohmann::json::parse(probe.out)["version"];
    // A release build's version has three numbers ("v0.4.0").
    std::string v = version_.starts_with("v") ? version_.substr(1) : version_;
    int dots = 0;
    // An empty version or one that starts with a letter fails here, so "dev" is never taken for a
    // release.
    bool digits = !v.empty() && std::isdigit(static_cast<unsigned char>(v[0]));
    // The scan stops at the first '-' or '+', so a suffix does not count: "v0.4.0-rc.1" is read as
    // "0.4.0", with two dots. Without a suffix the whole string is scanned.
    for (char c : v.substr(0, v.find_first_of("-+"))) {
      if (c == '.')
        dots++;
      else if (!std::isdigit(static_cast<unsigned char>(c)))
        digits = false;
    }
    release_build_ = digits && dots == 2;
  }

  // Seeds one release and names it the latest. Its only file is a text note, since these tests
  // look up the tag and install nothing.
  void StartServer(const std::string& latest) {
    ASSERT_TRUE(fs::exists(BuildBinary("vn-fakeserver")))
        << "vn-fakeserver is not built";
    FakeServerProcess::Options opts;
    opts.seed = {
        {"releases",
         {{{"tag", latest}, {"files", {{"notes.txt", "release notes"}}}}}},
        {"latest_release", latest}};
    auto server = FakeServerProcess::Start(box_, opts);
    ASSERT_TRUE(server) << server.error().Text();
    server_ = std::move(*server);
    box_.UseServer(*server_);
    box_.UnsetEnv("VN_DISABLE_SELF_UPDATE");
  }

  // A lookup leaves this file behind, so its absence is the tests' sign that none was made.
  fs::path StateFile() {
    return box_.home() / ".vornwell" / "update-check.json";
  }

  Sandbox box_;
  std::unique_ptr<FakeServerProcess> server_;
  std::string version_;
  bool release_build_ = false;
};

TEST_F(VersionE2ETest, TextAndJSON) {
  RunResult text = box_.Vn({"version"});
  ASSERT_TRUE(Succeeded(text)) << Describe(text);
  EXPECT_TRUE(text.out.starts_with("vn version " + version_ + "\n"))
      << text.out;
  EXPECT_NE(text.out.find("\ntoolchain: "), std::string::npos) << text.out;

  RunResult json = box_.Vn({"version", "--json"});
  // ordered_json keeps the keys as printed. The plain json type sorts them, which would make the
  // check for "version" as first key meaningless.
  auto j = nlohmann::ordered_json::parse(json.out);
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  std::vector<std::string> allowed = {"version", "commit", "build_date",
                                      "toolchain_version", "dirty"};
  // Keys from the list may be missing, but no others may appear.
  for (const auto& k : keys) {
    EXPECT_NE(std::find(allowed.begin(), allowed.end(), k), allowed.end()) << k;
  }
  EXPECT_EQ(keys.front(), "version");
  // A missing "dirty" fails too: operator[] would insert null, which is not a boolean.
  EXPECT_TRUE(j["dirty"].is_boolean());

  RunResult extra = box_.Vn({"version", "now", "--json"});
  EXPECT_TRUE(ExitedWith(extra, 1));
  EXPECT_EQ(nlohmann::json::parse(extra.err)["error"]["code"],
            "unexpected_args");
}

TEST_F(VersionE2ETest, UpdateNoticeAfterTheCommand) {
  StartServer("v999.0.0");
  // This run comes first, while no state file exists, so the check below proves that the variable
  // stops the lookup itself and not just the notice.
  RunResult off = box_.Vn({"--help"}, {.env = {{"VN_NO_UPDATE_CHECK", "1"}}});
  ASSERT_TRUE(Succeeded(off)) << Describe(off);
  EXPECT_EQ(off.err, "");
  EXPECT_FALSE(fs::exists(StateFile()));

  // Nothing disables the check here, yet a command with JSON output must leave stderr empty.
  RunResult quiet = box_.Vn({"version", "--json"});
  EXPECT_EQ(quiet.err, "");

  RunResult on = box_.Vn({"--help"});
  ASSERT_TRUE(Succeeded(on)) << Describe(on);
  // A development build ends the test here, having shown neither a notice nor a state file.
  if (!release_build_) {
    EXPECT_EQ(on.err, "");
    EXPECT_FALSE(fs::exists(StateFile()));
    return;
  }
  EXPECT_EQ(on.err, "\nvn v999.0.0 is available (this is " + version_ +
                        "). Run vn upgrade to install it.\n");
  auto state = nlohmann::json::parse(box_.ReadFile(StateFile()));
  EXPECT_EQ(state["latest"], "v999.0.0");
  // Checked today: no lookup and no notice until a day has passed, but
  // `vn version` names the known release.
  RunResult again = box_.Vn({"--help"});
  EXPECT_EQ(again.err, "");
  // The answer comes from the state saved by the earlier run, so the release is named although the
  // notice is silent.
  RunResult version = box_.Vn({"version"});
  EXPECT_NE(version.out.find("update: v999.0.0 is available; run vn upgrade\n"),
            std::string::npos)
      << Describe(version);
}

}  // namespace
}  // namespace vn::e2e
