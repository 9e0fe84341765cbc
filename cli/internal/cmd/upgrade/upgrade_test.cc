// `vn upgrade` in process against a loopback releases area, on program files
// in temporary folders.
#include "cli/internal/cmd/upgrade/upgrade.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "cli/clibase/error.h"
#include "cli/runner.h"
#include "cli/scoped_env_test_util.h"
#include "testing/fakeserver/http_server.h"
#include "testing/fakeserver/releases.h"

namespace vn::cmd::upgrade {
namespace {

using cli::Runner;
using cli::ScopedEnv;

namespace fs = std::filesystem;
using fakeserver::HttpRequest;
using fakeserver::HttpResponse;

// A shell script stands in for the program: run, it prints its version as JSON, for example
// {"version":"v1.2.0"}. Since the text depends only on the version, tests can compare whole files
// to see which one is installed.
std::string FakeVn(const std::string& version) {
  return "#!/bin/sh\necho '{\"version\":\"" + version + "\"}'\n";
}

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class UpgradeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl =
        (fs::temp_directory_path() / "vn-upgrade-XXXXXX").string();
    // mkdtemp writes the unique name over the X characters in place, so it needs the writable
    // buffer of a local string.
    root_ = mkdtemp(tmpl.data());
    fs::create_directories(root_ / "home");
    auto srv =
        fakeserver::HttpServer::Start({}, [this](const HttpRequest& req) {
          std::string_view p = req.path;
          if (!p.starts_with("/releases"))
            return HttpResponse::Text(404, "no\n");
          // Drops the nine characters of "/releases", so the store sees "/latest" for
          // "/releases/latest". The handler reads base_ at each request, which is why it can be
          // set after the server has started.
          return store_.Serve(req, p.substr(9), base_);
        });
    ASSERT_TRUE(srv);
    server_ = std::move(*srv);
    base_ = server_->BaseUrl() + "/releases";
    // The address is known only once the server runs, so this variable is set here and not by a
    // member initializer like the other two.
    base_env_.emplace("VN_RELEASES_BASE_URL", base_.c_str());
    runner_.Home = (root_ / "home").string();
    runner_.Stdout = &out_;
    runner_.Stderr = &err_;
    runner_.Stdin = &in_;
    // An empty CI and an ordinary TERM pass the environment tests of canPromptAttachConversation,
    // which leaves the decision to the options, deps.Interactive or standard input.
    runner_.Env =
        std::map<std::string, std::string>{{"CI", ""}, {"TERM", "xterm"}};
    for (const char* tag : {"v1.1.0", "v1.2.0"}) AddRelease(tag);
    store_.SetLatest("v1.2.0");
  }
  void TearDown() override {
    // The handler uses store_ and base_ through this, and base_ is destroyed before server_
    // because it is declared later. Stopping here ends the serving while both still exist.
    server_->Stop();
    fs::remove_all(root_);
  }

  void AddRelease(const std::string& tag, bool corrupt = false) {
    std::string archive = *fakeserver::MakeTarGz({{"vn", FakeVn(tag)}});
    std::map<std::string, std::string> files = {{kAsset, archive}};
    // The sums are taken from the intact archive. A corrupt release gets its extra byte only
    // afterwards, so its download cannot match checksums.txt.
    std::string sums = fakeserver::Checksums(files);
    if (corrupt) files[kAsset] = archive + "x";
    files["checksums.txt"] = sums;
    store_.Add(tag, files);
  }

  // A program file at rel below the root reporting version.
  std::string Program(const std::string& version,
                      const std::string& rel = "bin/vn") {
    fs::path p = root_ / rel;
    fs::create_directories(p.parent_path());
    // The temporary stream closes at the end of this statement, so the script is complete on disk
    // before it is made executable and run.
    std::ofstream(p) << FakeVn(version);
    fs::permissions(p, fs::perms(0755));
    return p.string();
  }

  Status Upgrade(Flags flags, clibase::Options opts = {}, Deps deps = {}) {
    // Both streams are emptied so that checks see the output of one run only. Standard input is
    // not reset, so a test that feeds answers must do that itself.
    out_.str("");
    err_.str("");
    return RunUpgrade(*runner_.asApp(), Context::Background(), opts, flags,
                      deps);
  }

  // Success gives an empty string and an error without a code gives its text after "(plain) ", so
  // a failed comparison shows what really happened.
  static std::string Code(const Status& s) {
    if (s) return "";
    auto e = clibase::AsError(s.error());
    return e ? e->code : "(plain) " + s.error().Text();
  }

  static constexpr const char* kAsset = "vn_linux_amd64.tar.gz";
  // RunUpgrade refuses to work when this variable turns self-update off, so a value set on the
  // machine running the tests must not reach it.
  ScopedEnv disable_{"VN_DISABLE_SELF_UPDATE", nullptr};
  ScopedEnv key_{"VN_RELEASE_PUBLIC_KEY", nullptr};
  std::optional<ScopedEnv> base_env_;
  fs::path root_;
  fakeserver::ReleaseStore store_;
  std::unique_ptr<fakeserver::HttpServer> server_;
  std::string base_;
  std::ostringstream out_, err_;
  std::istringstream in_;
  Runner runner_;
};

TEST_F(UpgradeTest, InstallsChecksAndReports) {
  std::string path = Program("dev");
  struct Step {
    Flags flags;
    std::string out;
    std::string installed;  // the version the file reports afterwards
  };
  // The steps share one program file, so their order matters: each starts from the version the
  // step before left. The file goes from dev to v1.2.0, stays there through the plain, --check and
  // --force runs, then drops to v1.1.0, which the last check reports as behind. The blanks around
  // v1.1.0 show that the flag is trimmed.
  const Step steps[] = {
      {{.path = path}, "upgraded vn dev -> v1.2.0 (" + path + ")\n", "v1.2.0"},
      {{.path = path}, "vn v1.2.0 is already installed\n", "v1.2.0"},
      {{.check = true, .path = path},
       "vn v1.2.0 is the latest release\n",
       "v1.2.0"},
      {{.force = true, .path = path},
       "reinstalled vn v1.2.0 -> v1.2.0 (" + path + ")\n",
       "v1.2.0"},
      {{.version = " v1.1.0 ", .path = path},
       "downgraded vn v1.2.0 -> v1.1.0 (" + path + ")\n",
       "v1.1.0"},
      {{.check = true, .path = path},
       "vn v1.1.0 is installed; v1.2.0 is available. Run vn upgrade.\n",
       "v1.1.0"},
  };
  for (const Step& s : steps) {
    Status st = Upgrade(s.flags);
    ASSERT_TRUE(st) << st.error().Text();
    EXPECT_EQ(out_.str(), s.out);
    EXPECT_EQ(ReadFile(path), FakeVn(s.installed));
  }
  // The last installation replaced v1.2.0 with v1.1.0 and kept the replaced file beside it.
  EXPECT_EQ(ReadFile(path + ".old"), FakeVn("v1.2.0"));
}

// The latest release is v1.2.0, so without a requested version neither run may take v2.0.0 down to
// it.
TEST_F(UpgradeTest, BuildNewerThanLatestCountsAsUpToDate) {
  std::string path = Program("v2.0.0");
  ASSERT_TRUE(Upgrade({.check = true, .path = path}));
  EXPECT_EQ(out_.str(), "vn v2.0.0 is the latest release\n");
  ASSERT_TRUE(Upgrade({.path = path}));
  EXPECT_EQ(out_.str(), "vn v2.0.0 is already installed\n");
  EXPECT_EQ(ReadFile(path), FakeVn("v2.0.0"));
}

TEST_F(UpgradeTest, StructuredAndQuietOutput) {
  std::string path = Program("v1.1.0");
  clibase::Options json;
  json.format = "json";
  Deps deps;
  deps.RefreshSkills = [](const Context&) {
    return std::vector<std::string>{"/h/.claude/skills/vornwell/SKILL.md"};
  };
  ASSERT_TRUE(Upgrade({.path = path}, json, deps));
  EXPECT_EQ(out_.str(), R"({
  "current": "v1.1.0",
  "latest": "v1.2.0",
  "target": "v1.2.0",
  "path": ")" + path + R"(",
  "upgraded": true,
  "up_to_date": true,
  "skills_updated": [
    "/h/.claude/skills/vornwell/SKILL.md"
  ]
}
)");
  EXPECT_EQ(err_.str(), "");  // no prompt and no hint with structured output

  clibase::Options quiet;
  quiet.quiet = true;
  // --force makes this run really install, so the silence covers the upgrade line as well as the
  // conversation hint.
  ASSERT_TRUE(Upgrade({.force = true, .path = path}, quiet));
  EXPECT_EQ(out_.str() + err_.str(), "");

  // Nothing is installed here, yet the skill files are refreshed and listed. Only standard output
  // is compared, because this run also writes the conversation hint to standard error.
  ASSERT_TRUE(Upgrade({.path = path}, {}, deps));
  EXPECT_EQ(out_.str(),
            "vn v1.2.0 is already installed\n"
            "updated vornwell skill (/h/.claude/skills/vornwell/SKILL.md)\n");
}

TEST_F(UpgradeTest, BadChecksumLeavesTheProgramUntouched) {
  AddRelease("v1.3.0", /*corrupt=*/true);
  store_.SetLatest("v1.3.0");
  std::string path = Program("v1.0.0");
  Status s = Upgrade({.path = path});
  ASSERT_FALSE(s);
  auto e = clibase::AsError(s.error());
  ASSERT_TRUE(e);
  EXPECT_EQ(e->code, "checksum_mismatch");
  EXPECT_EQ(e->message, "checksum mismatch for vn_linux_amd64.tar.gz");
  EXPECT_EQ(
      e->hint,
      "The download was damaged or tampered with; nothing was installed.");
  EXPECT_EQ(ReadFile(path), FakeVn("v1.0.0"));
  // One entry in the folder means that the failed installation left no partial download and no
  // .old copy beside the program.
  EXPECT_EQ(std::distance(fs::directory_iterator(root_ / "bin"),
                          fs::directory_iterator()),
            1);
}

TEST_F(UpgradeTest, Refusals) {
  std::string path = Program("v1.0.0");
  {
    ScopedEnv off("VN_DISABLE_SELF_UPDATE", "1");
    EXPECT_EQ(Code(Upgrade({.path = path})), "self_update_disabled");
  }
  // The missing "v" makes this tag invalid. The program file would otherwise be a normal upgrade
  // target.
  Status s = Upgrade({.version = "1.2.3", .path = path});
  EXPECT_EQ(Code(s), "invalid_version");
  EXPECT_EQ(clibase::AsError(s.error())->hint,
            "Pass a release tag such as v0.4.0.");
  {
    // Plain http is accepted for loopback hosts only, which is what lets the other tests use the
    // local server. The variable goes back to that server's address at the end of this block.
    ScopedEnv base("VN_RELEASES_BASE_URL", "http://10.0.0.1/releases");
    s = Upgrade({.path = path});
    EXPECT_EQ(Code(s), "invalid_download_base");
    EXPECT_EQ(clibase::AsError(s.error())->message,
              "invalid release download base \"http://10.0.0.1/releases\": "
              "https is required for non-loopback release hosts");
  }
  store_.SetLatest("");
  s = Upgrade({.version = "v1.1.0", .path = path});
  EXPECT_EQ(Code(s), "release_lookup_failed");
  EXPECT_EQ(
      clibase::AsError(s.error())->message,
      "could not find the latest release: " + base_ + "/latest: 404 Not Found");
  store_.SetLatest("v1.2.0");
  s = Upgrade({.path = (root_ / "missing").string()});
  EXPECT_TRUE(
      s.error().Text().starts_with("find " + (root_ / "missing").string()))
      << s.error().Text();
  EXPECT_EQ(ReadFile(path), FakeVn("v1.0.0"));
}

// --force has to fail on a Cellar path, while --check still succeeds because it returns before the
// Homebrew test.
TEST_F(UpgradeTest, HomebrewInstallIsNeverReplaced) {
  std::string path = Program("v1.0.0", "Cellar/vornwell/1.0.0/bin/vn");
  Status s = Upgrade({.force = true, .path = path});
  ASSERT_EQ(Code(s), "installed_by_homebrew");
  auto e = clibase::AsError(s.error());
  EXPECT_EQ(e->message, "this vn was installed with Homebrew (" + path +
                            "), which vn no longer supports");
  EXPECT_EQ(e->hint, "Homebrew no longer gets vn releases: run " +
                         HomebrewMigrationInstruction(false));
  ASSERT_TRUE(Upgrade({.check = true, .path = path}));
  EXPECT_EQ(ReadFile(path), FakeVn("v1.0.0"));
  EXPECT_TRUE(
      HomebrewMigrationInstruction().starts_with("brew uninstall vornwell"));
  EXPECT_TRUE(HomebrewMigrationInstruction().ends_with(
      " | sh (Homebrew no longer gets vn releases)"));
}

TEST_F(UpgradeTest, ConversationPrompt) {
  const std::string hint =
      "hint: attach scoped coding-agent conversations to changesets by "
      "default with: vn config set attach_conversation true\n";
  struct Case {
    std::string answer;
    // No value means that the answer must leave no config file behind.
    std::optional<bool> attach;
    std::string mode;
    std::string last_line;
  };
  // A bare Enter takes the messages default, and " Full " is trimmed and lowercased before
  // matching. " Later" is refused and quoted without its blanks but with its capital. Empty input
  // ends at the question itself, whereas "N" without a line end still counts as an answer.
  const Case cases[] = {
      {"\n", true, "messages", "(mode: messages; change anytime"},
      {" Full \n", true, "full", "(mode: full; change anytime"},
      {" Later\n", std::nullopt, "",
       "Unrecognized choice \"Later\"; leaving attach_conversation unset"},
      {"", std::nullopt, "", "Choice [M/f/n]: "},
      {"N", false, "", "Skipped automatic agent conversation attachment"},
  };
  // Already the latest version, so no run here installs anything and the standard output stays the
  // same for each answer.
  std::string path = Program("v1.2.0");
  const fs::path cfg = root_ / "home" / ".vornwell" / "config.json";
  Deps interactive;
  interactive.Interactive = [] { return true; };
  for (const Case& c : cases) {
    // A choice saved by an earlier case would suppress the prompt.
    fs::remove(cfg);
    // Reading "" or "N" reaches the end of the input and sets the stream's end flag. Giving it new
    // text does not reset that flag, so without clear() the next read would fail.
    in_.clear();
    in_.str(c.answer);
    ASSERT_TRUE(Upgrade({.path = path}, {}, interactive));
    EXPECT_EQ(out_.str(), "vn v1.2.0 is already installed\n");
    EXPECT_NE(err_.str().find("Choice [M/f/n]: "), std::string::npos);
    EXPECT_NE(err_.str().find(c.last_line), std::string::npos) << err_.str();
    if (!c.attach) {
      EXPECT_FALSE(fs::exists(cfg)) << c.answer;
      continue;
    }
    auto j = nlohmann::json::parse(ReadFile(cfg));
    EXPECT_EQ(j["attach_conversation"], *c.attach) << c.answer;
    EXPECT_EQ(j.value("conversation_mode", ""), c.mode) << c.answer;
  }
  // Once saved, neither prompt nor hint comes back.
  ASSERT_TRUE(Upgrade({.path = path}, {}, interactive));
  EXPECT_EQ(err_.str(), "");

  // The last case saved a no, which would silence the hint that the runs below expect.
  fs::remove(cfg);
  clibase::Options non_interactive;
  non_interactive.non_interactive = true;
  // Interactive still answers true in this run and the next two, so the hint shows that the
  // option, CI and a dumb terminal each outrank it.
  ASSERT_TRUE(Upgrade({.path = path}, non_interactive, interactive));
  EXPECT_EQ(err_.str(), hint);
  runner_.Env = std::map<std::string, std::string>{{"CI", "1"}};
  ASSERT_TRUE(Upgrade({.path = path}, {}, interactive));
  EXPECT_EQ(err_.str(), hint);
  runner_.Env =
      std::map<std::string, std::string>{{"CI", ""}, {"TERM", "dumb"}};
  ASSERT_TRUE(Upgrade({.path = path}, {}, interactive));
  EXPECT_EQ(err_.str(), hint);
  runner_.Env =
      std::map<std::string, std::string>{{"CI", ""}, {"TERM", "xterm"}};
  ASSERT_TRUE(Upgrade({.path = path}));  // standard input is not a terminal
  EXPECT_EQ(err_.str(), hint);
}

// Goes through the real command instead of RunUpgrade. The argument check refuses "now" before Run
// is called, so no release server or program file is needed.
TEST(UpgradeCommandTest, RefusesArguments) {
  Runner r;
  std::ostringstream out;
  r.Stdout = &out;
  clibase::Options opts;
  auto cmd = NewCommand(r.asApp(), opts);
  cmd->SetOut(&out);
  cmd->SetErr(&out);
  Status s = cmd->Execute({"now"});
  ASSERT_FALSE(s);
  auto e = clibase::AsError(s.error());
  ASSERT_TRUE(e);
  EXPECT_EQ(e->message, "unexpected arguments: now");
  EXPECT_EQ(e->hint, "Usage: vn upgrade [--check] [--version <tag>] [--force]");
}

}  // namespace
}  // namespace vn::cmd::upgrade
