// `vn ci` end to end: the bash checks of the changed folders run on this
// machine, two in the user's shell and one in a real podman container on a
// clean snapshot; the results printed and cached, the cache reused by the
// next upload, the snapshot holding only tracked and unignored files and
// removed afterwards, also when a check fails.
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "cli/internal/checkexec/podman_test_util.h"
#include "core/strings/strings.h"
#include "platform/process.h"
#include "testing/e2e/changeset_fixture.h"
#include "testing/testutil/testutil.h"

namespace vn::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using namespace std::chrono_literals;

constexpr const char* kAutomations =
    "version: 1\nautomations:\n"
    "  lint:\n    on: [changeset.updated]\n"
    "    action: {bash: {run: \"echo lint-ran; test -f a.txt\"}}\n"
    "  unit:\n    on: [changeset.updated]\n"
    "    action: {bash: {run: \"echo unit-ran; exit ${UNIT_EXIT:-0}\"}}\n"
    "  build:\n    on: [changeset.updated]\n"
    "    action:\n      bash:\n        build: {dockerfile: docker/Dockerfile}\n"
    "        run: \"cd ../..; echo files:; find . -type f | sort; test ! -e "
    ".vn\"\n";
constexpr const char* kDockerfile =
    "FROM localhost/vn-test-busybox:1\nRUN echo built > /built\n";

class CICliTest : public ChangesetCliTest {
 protected:
  void SetUp() override {
    ChangesetCliTest::SetUp();
    if (HasFatalFailure()) return;
    VN_REQUIRE_PODMAN();
    using checkexec::testing::PodmanFixture;
    tmp_ = alice_.root() / "tmp";
    fs::create_directories(tmp_);
    for (auto [k, v] : std::vector<std::pair<std::string, std::string>>{
             {"CONTAINERS_CONF", PodmanFixture::ConfPath()},
             {"VORNWELL_CONTAINER_RUNTIME", "podman"},
             {"VORNWELL_CHECK_CACHE_DIR",
              (alice_.root() / "check-cache").string()},
             {"TMPDIR", tmp_.string()}})
      alice_.SetEnv(k, v);
    const std::map<std::string, std::string> files = {
        {"/acme/web/.vornwell/automations.yaml", kAutomations},
        {"/acme/web/docker/Dockerfile", kDockerfile},
        {"/acme/web/.gitignore", "*.log\n"}};
    LandFiles(files);
    MakeWorkspace(alice_, json::object(), files);
    alice_.WriteFile(alice_.work() / "acme/web/a.txt", "new\n");
    alice_.WriteFile(alice_.work() / "acme/web/debug.log", "ignored\n");
  }
  // The snapshot folders left in the run's temporary folder.
  std::vector<std::string> Snapshots() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(tmp_))
      if (e.path().filename().string().starts_with("vornwell-local-ci-"))
        out.push_back(e.path().filename().string());
    return out;
  }
  // The automation file of the slice's folder in the workspace.
  void WriteAutomations(std::string_view yaml) const {
    alice_.WriteFile(alice_.work() / "acme/web/.vornwell/automations.yaml",
                     yaml);
  }
  // A folder where host checks leave what the test looks at ($MARKS).
  fs::path Marks() const {
    fs::path marks = alice_.root() / "marks";
    fs::create_directories(marks);
    return marks;
  }
  // Runs vn ci and kills it as opts says once a container check of it has
  // made the file "started" in its snapshot and also(vn's id) holds; gives
  // the id of the vn killed.
  pid_t KillOnceAContainerCheckStarted(
      const RunOptions& opts, const std::function<bool(pid_t)>& also) const {
    pid_t vn_pid = 0;
    RunResult killed = alice_.VnInterruptedWhen(
        {"ci"},
        [&] {
          for (const auto& e : fs::directory_iterator(tmp_)) {
            const std::string n = e.path().filename().string();
            if (!n.starts_with("vornwell-local-ci-p") ||
                !fs::exists(e.path() / "acme/web/started"))
              continue;
            vn_pid = std::atoi(n.c_str() + strlen("vornwell-local-ci-p"));
            return also(vn_pid);
          }
          return false;
        },
        opts);
    EXPECT_EQ(killed.exit_code, 128 + opts.interrupt_signal)
        << Describe(killed);
    return vn_pid;
  }
  // The engine's filter for what the process pid made.
  static std::string OwnedBy(pid_t pid) {
    return "label=vornwell.owner_pid=" + std::to_string(pid);
  }
  fs::path tmp_;
};

TEST_F(CICliTest, RunsHostAndContainerChecksCachesAndAttachesThem) {
  RunResult first = alice_.Vn({"ci"});
  ASSERT_TRUE(Succeeded(first)) << Describe(first);
  EXPECT_THAT(first.out,
              MatchesRegex("web/build: passed \\(setup [^)]*run [0-9.]+m?s\\)\n"
                           "web/lint: passed \\(run [0-9.]+m?s\\)\n"
                           "web/unit: passed \\(run [0-9.]+m?s\\)\n"))
      << Describe(first);
  EXPECT_TRUE(Snapshots().empty());

  // The second run with the same inputs reuses the container setup.
  RunResult j = alice_.Vn({"ci", "--json"});
  ASSERT_TRUE(Succeeded(j)) << Describe(j);
  json out = OutputJSON(j);
  EXPECT_EQ(out["workspace"], "acme:web");
  EXPECT_EQ(out["changed_paths"], json::array({"/acme/web/a.txt"}));
  ASSERT_EQ(out["results"].size(), 3u);
  json build = out["results"][0];
  EXPECT_EQ(build["name"], "web/build");
  EXPECT_EQ(build["runtime"], "container");
  EXPECT_EQ(build["cached"], true) << build.dump();
  EXPECT_EQ(out["results"][1]["runtime"], "host");
  // The snapshot held the tracked and the new unignored files only.
  std::string log = build["log"];
  EXPECT_THAT(log, HasSubstr("files:\n./acme/web/.gitignore\n"
                             "./acme/web/.vornwell/automations.yaml\n"
                             "./acme/web/a.txt\n./acme/web/docker/Dockerfile\n"
                             "./acme/web/index.html\n"));
  EXPECT_THAT(log, Not(HasSubstr("debug.log")));
  EXPECT_THAT(log, Not(HasSubstr(".vn/")));
  EXPECT_THAT(out["results"][1]["log"].get<std::string>(),
              HasSubstr("lint-ran"));

  json cache =
      json::parse(alice_.ReadFile(alice_.work() / ".vn/local-ci-cache.json"));
  EXPECT_EQ(cache["version"], 1);
  EXPECT_THAT(cache["fingerprint"].get<std::string>(),
              MatchesRegex("sha256:[0-9a-f]{64}"));
  EXPECT_EQ(cache["runs"].size(), 3u);

  // The upload attaches the container result; the host ones stay with CI.
  RunResult created = alice_.Vn({"cs", "create", "-m", "Add a"});
  ASSERT_TRUE(Succeeded(created)) << Describe(created);
  EXPECT_THAT(
      created.err,
      HasSubstr(
          "attached 1 local container check result(s) from vn ci cache\n"));
  json cs = ServerChangeset(State(alice_)["current_changeset_id"]);
  ASSERT_EQ(cs["check_runs"].size(), 1u) << cs.dump();
  EXPECT_EQ(cs["check_runs"][0]["check_name"], "web/build");
  EXPECT_EQ(cs["check_runs"][0]["status"], "passed");
  EXPECT_EQ(cs["check_runs"][0]["provenance"], "bundled");
}

TEST_F(CICliTest, AFailingCheckFailsTextAndJSONAndLeavesNoSnapshot) {
  RunResult text = alice_.Vn({"ci"}, {.env = {{"UNIT_EXIT", "3"}}});
  EXPECT_TRUE(ExitedWith(text, 1)) << Describe(text);
  EXPECT_THAT(text.out, HasSubstr("web/unit: failed (run "));
  EXPECT_THAT(text.out, HasSubstr(", exit 3)\n"));
  EXPECT_THAT(text.err, HasSubstr("one or more checks failed"));
  RunResult j = alice_.Vn({"ci", "--json"}, {.env = {{"UNIT_EXIT", "3"}}});
  EXPECT_TRUE(ExitedWith(j, 1)) << Describe(j);
  json out = json::parse(j.out);
  EXPECT_EQ(out["failed"], json::array({"web/unit"}));
  EXPECT_EQ(ErrorJSON(j)["code"], "ci_failed");
  EXPECT_EQ(ErrorJSON(j)["message"], "checks failed: web/unit");
  EXPECT_TRUE(Snapshots().empty());

  // A snapshot left by a process that is gone is removed by the next run.
  fs::create_directories(tmp_ / "vornwell-local-ci-p999999-123/acme");
  ASSERT_TRUE(Succeeded(alice_.Vn({"ci", "--quiet"})));
  EXPECT_TRUE(Snapshots().empty());

  // Without edits nothing runs and the cache file goes.
  alice_.Vn({"ci"});
  fs::remove(alice_.work() / "acme/web/a.txt");
  RunResult none = alice_.Vn({"ci"});
  ASSERT_TRUE(Succeeded(none)) << Describe(none);
  EXPECT_EQ(none.out, "no changes to check\n");
  EXPECT_FALSE(fs::exists(alice_.work() / ".vn/local-ci-cache.json"));
}

// A vn ci whose checks come out as the last one's leaves the cache file as it
// stands; another outcome, or other edits, replace it.
TEST_F(CICliTest, TheCacheIsWrittenOnlyWhenWhatItHoldsChanged) {
  WriteAutomations(
      "version: 1\nautomations:\n"
      "  unit:\n    on: [changeset.updated]\n"
      "    action: {bash: {run: \"echo unit-ran; exit ${UNIT_EXIT:-0}\"}}\n");
  const fs::path cache = alice_.work() / ".vn/local-ci-cache.json";
  // The file's inode: a write replaces the file by a new one.
  auto inode = [&] {
    struct stat st {};
    EXPECT_EQ(::stat(cache.c_str(), &st), 0);
    return st.st_ino;
  };
  auto ci = [&](const std::string& exit_code, int want) {
    RunResult r = alice_.Vn({"ci"}, {.env = {{"UNIT_EXIT", exit_code}}});
    EXPECT_TRUE(ExitedWith(r, want)) << Describe(r);
    return json::parse(alice_.ReadFile(cache));
  };
  const json first = ci("0", 0);
  const auto held = inode();
  EXPECT_EQ(ci("0", 0), first);
  EXPECT_EQ(inode(), held);

  const json failed = ci("3", 1);
  EXPECT_EQ(failed["runs"][0]["status"], "failed");
  EXPECT_NE(inode(), held);
  const auto failed_inode = inode();
  EXPECT_EQ(ci("0", 0)["runs"][0]["status"], "passed");
  EXPECT_NE(inode(), failed_inode);

  const auto passed_inode = inode();
  alice_.WriteFile(alice_.work() / "acme/web/a.txt", "newer\n");
  EXPECT_NE(ci("0", 0)["fingerprint"], first["fingerprint"]);
  EXPECT_NE(inode(), passed_inode);
}

// A failed check keeps its one line; the failure's hint says where its log
// is, and --verbose prints the log's last lines, escaped, after the line.
TEST_F(CICliTest, AFailedCheckSaysWhereItsLogIsAndVerbosePrintsItsEnd) {
  WriteAutomations(
      "version: 1\nautomations:\n"
      "  noisy:\n    on: [changeset.updated]\n"
      "    action:\n      bash:\n        run: |\n"
      "          for i in $(seq 1 30); do echo line-$i; done\n"
      "          printf 'esc\\033[31mred\\n'\n"
      "          exit 4\n"
      "  fine:\n    on: [changeset.updated]\n"
      "    action: {bash: {run: \"true\"}}\n");
  RunResult r = alice_.Vn({"ci"});
  EXPECT_TRUE(ExitedWith(r, 1)) << Describe(r);
  EXPECT_THAT(r.out, MatchesRegex("web/fine: passed \\(run [0-9.]+m?s\\)\n"
                                  "web/noisy: failed \\(run [0-9.]+m?s, exit "
                                  "4\\)\n"))
      << Describe(r);
  EXPECT_THAT(r.err, HasSubstr("Fix failing checks and rerun vn ci. The log "
                               "of web/noisy is in .vn/ci-logs/web/noisy.log. "
                               "vn ci --verbose prints the last lines of "
                               "each."))
      << Describe(r);
  const std::string log =
      alice_.ReadFile(alice_.work() / ".vn/ci-logs/web/noisy.log");
  EXPECT_TRUE(log.starts_with("line-1\nline-2\n")) << log;
  EXPECT_TRUE(log.ends_with("line-30\nesc\x1b[31mred\n")) << log;
  // From a folder of the workspace the path leads there from that folder.
  RunResult sub = alice_.Vn({"ci"}, {.cwd = alice_.work() / "acme/web"});
  EXPECT_THAT(sub.err, HasSubstr("is in ../../.vn/ci-logs/web/noisy.log."))
      << Describe(sub);

  RunResult v = alice_.Vn({"ci", "--verbose"});
  EXPECT_TRUE(ExitedWith(v, 1)) << Describe(v);
  EXPECT_THAT(v.out, MatchesRegex("web/fine: passed \\(run [0-9.]+m?s\\)\n"
                                  "web/noisy: failed \\(run [0-9.]+m?s, exit "
                                  "4\\)\n"
                                  "  \\| \\.\\.\\. \\(11 earlier lines\\)\n"
                                  "  \\| line-12\n(  \\| line-[0-9]+\n){18}"
                                  "  \\| esc\\\\x1b\\[31mred\n"))
      << Describe(v);
  EXPECT_THAT(v.err, Not(HasSubstr("--verbose prints"))) << Describe(v);

  // A run whose checks pass leaves no log of the earlier failure.
  WriteAutomations(
      "version: 1\nautomations:\n"
      "  noisy:\n    on: [changeset.updated]\n"
      "    action: {bash: {run: \"true\"}}\n");
  RunResult ok = alice_.Vn({"ci"});
  EXPECT_TRUE(Succeeded(ok)) << Describe(ok);
  EXPECT_FALSE(fs::exists(alice_.work() / ".vn/ci-logs"));
}

// In a terminal the check that runs is shown until its line replaces it.
TEST_F(CICliTest, OnATerminalTheRunningCheckIsShownUntilItEnds) {
  const fs::path marks = Marks();
  WriteAutomations(
      "version: 1\nautomations:\n"
      "  slow:\n    on: [changeset.updated]\n"
      "    action: {bash: {run: \"until [ -e $MARKS/go ]; do sleep 0.05; "
      "done\"}}\n");
  Terminal term(alice_, "ci");
  ASSERT_TRUE(term.Start("MARKS=" + marks.string() + " " + VnBinary().string() +
                             " ci; echo exit=$?; sleep 60",
                         alice_.work()));
  EXPECT_TRUE(term.WaitFor("running check web/slow")) << term.Screen();
  alice_.WriteFile(marks / "go", "");
  EXPECT_TRUE(term.WaitFor("exit=0")) << term.Screen();
  const std::string screen = term.Screen();
  EXPECT_THAT(screen, ContainsRegex("(^|\n)web/slow: passed \\(run "
                                    "[0-9.]+m?s\\)\nexit=0"))
      << screen;
  EXPECT_THAT(screen, Not(HasSubstr("running check"))) << screen;
}

TEST_F(CICliTest, AnAutomationFileThatDoesNotParseFailsTheRunAndIsNamed) {
  struct Case {
    std::string name, yaml;
    std::vector<std::string> warnings;  // on standard error, in order
    std::string out, message, json_message;
  } cases[] = {
      {"the whole file",
       "version: 1\nautomations: [\n",
       {"warning: skipping /acme/web/.vornwell/automations.yaml: parse "
        "automations yaml: yaml: line"},
       "",
       "automation files could not be read",
       "automation files could not be read: "
       "/acme/web/.vornwell/automations.yaml"},
      {"one automation, and a script that is not there",
       "version: 1\nautomations:\n"
       "  lint: {on: [changeset.updated], action: {bash: {run: 'true'}}}\n"
       "  bad: {on: [changeset.updated], action: {bash: {}}}\n"
       "  scripted: {on: [changeset.updated], action: {bash: {script: "
       "gone.sh}}}\n",
       {"warning: skipping web/bad (in /acme/web/.vornwell/automations.yaml): "
        "action.bash requires run or script\n"},
       "web/scripted: skipped (unable to read script gone.sh)\n"
       "web/lint: passed (run ",
       "one or more checks failed",
       "checks failed: web/scripted; automations could not be read: "
       "web/bad"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteAutomations(c.yaml);
    RunResult text = alice_.Vn({"ci"});
    EXPECT_TRUE(ExitedWith(text, 1)) << Describe(text);
    for (const std::string& w : c.warnings)
      EXPECT_THAT(text.err, HasSubstr(w)) << Describe(text);
    EXPECT_THAT(text.err, HasSubstr(c.message)) << Describe(text);
    EXPECT_THAT(text.out, HasSubstr(c.out));

    RunResult j = alice_.Vn({"ci", "--json"});
    EXPECT_TRUE(ExitedWith(j, 1)) << Describe(j);
    json out = json::parse(j.out);
    ASSERT_EQ(out["warnings"].size(), 1u) << out.dump();
    EXPECT_THAT(out["warnings"][0].get<std::string>(),
                HasSubstr(c.warnings[0].substr(strlen("warning: "), 60)));
    EXPECT_EQ(ErrorJSON(j)["code"], "ci_failed");
    EXPECT_EQ(ErrorJSON(j)["message"], c.json_message);

    // vn auto validate finds the same fault.
    RunResult v = alice_.Vn({"auto", "validate", "--offline"});
    EXPECT_TRUE(ExitedWith(v, 1)) << Describe(v);
    const std::string& w = c.warnings[0];
    EXPECT_THAT(v.err,
                HasSubstr(w.substr(w.find(": ", w.find(".yaml")) + 2, 40)))
        << Describe(v);
  }
}

pid_t PidIn(const fs::path& file) {
  std::ifstream in(file);
  pid_t pid = 0;
  in >> pid;
  return pid;
}

// Every file of the workspace outside its .vn folder, relative to it.
std::vector<std::string> WorkspaceFiles(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string rel = fs::relative(e.path(), dir).string();
    if (!e.is_directory() && !rel.starts_with(".vn/")) out.push_back(rel);
  }
  return out;
}

TEST_F(CICliTest, AContainerKilledForMemoryLeavesNothingInTheWorkspace) {
  WriteAutomations(
      "version: 1\nautomations:\n"
      "  hog:\n    on: [changeset.updated]\n"
      "    action:\n      bash:\n        image: "
      "localhost/vn-test-busybox:1\n        memory: 64m\n"
      "        run: \"x=aaaaaaaa; while true; do x=$x$x; done\"\n");
  const std::vector<std::string> before = WorkspaceFiles(alice_.work());
  // From inside the slice and from the workspace root, where a stray file
  // would be outside the slice and fail the next run.
  for (const fs::path& cwd : {alice_.work() / "acme/web", alice_.work()}) {
    SCOPED_TRACE(cwd.string());
    RunResult r = alice_.Vn({"ci"}, {.cwd = cwd});
    EXPECT_TRUE(ExitedWith(r, 1)) << Describe(r);
    EXPECT_THAT(r.out, HasSubstr("web/hog: failed (")) << Describe(r);
    EXPECT_THAT(r.out, HasSubstr("exit 137)")) << Describe(r);
    EXPECT_EQ(WorkspaceFiles(alice_.work()), before);
  }
}

// The processes and containers of a check go with the vn ci that is killed
// during it; what the engine keeps running is removed by the next vn ci.
TEST_F(CICliTest, AKilledVnCILeavesNoCheckRunning) {
  using checkexec::testing::PodmanFixture;
  const fs::path marks = Marks();
  WriteAutomations(
      "version: 1\nautomations:\n"
      "  a-host:\n    on: [changeset.updated]\n    timeout: 5m\n"
      "    action: {bash: {run: \"[ -e $MARKS/bg.pid ] && exit 0; echo $$ > "
      "$MARKS/sh.pid; (sleep 2; touch $MARKS/late) & echo $! > $MARKS/bg.pid; "
      "sleep 120\"}}\n"
      "  b-boxed:\n    on: [changeset.updated]\n    timeout: 5m\n"
      "    action:\n      bash:\n        image: localhost/vn-test-busybox:1\n"
      "        run: \"[ -e quick ] && exit 0; touch started; sleep 300\"\n");
  const RunOptions opts{.env = {{"MARKS", marks.string()}},
                        .interrupt_signal = SIGKILL};

  // The host check: its shell and what the shell started end with vn.
  RunResult killed = alice_.VnInterruptedWhen(
      {"ci"}, [&] { return PidIn(marks / "bg.pid") > 0; }, opts);
  EXPECT_EQ(killed.exit_code, 128 + SIGKILL) << Describe(killed);
  EXPECT_TRUE(testutil::ProcessGoneWithin(PidIn(marks / "sh.pid"), 5s));
  EXPECT_TRUE(testutil::ProcessGoneWithin(PidIn(marks / "bg.pid"), 5s));
  std::this_thread::sleep_for(3s);
  EXPECT_FALSE(fs::exists(marks / "late")) << "the check wrote after vn died";

  // The container check (the host check, now done, passes first): its
  // container carries the engine's own time limit, the check's and some
  // seconds. It is looked at while its vn lives: once vn is killed, the
  // clean-up of any vn ci on this machine (another test's) may remove it.
  std::string container, timeout;
  const pid_t vn_pid = KillOnceAContainerCheckStarted(opts, [&](pid_t pid) {
    container = PodmanFixture::Podman(
        {"ps", "--filter", OwnedBy(pid), "--format", "{{.Names}}"});
    if (container.empty()) return false;
    container.erase(container.find('\n'));
    timeout = PodmanFixture::Podman(
        {"inspect", "--format", "{{.Config.Timeout}}", container});
    return true;
  });
  ASSERT_FALSE(container.empty());
  EXPECT_THAT(container, MatchesRegex("vornwell-run-[0-9a-f]{16}"));
  EXPECT_EQ(timeout, "310\n") << "the engine stops it 10s after its 5m";

  alice_.WriteFile(alice_.work() / "acme/web/quick", "");
  RunResult next = alice_.Vn({"ci"}, opts);
  EXPECT_TRUE(Succeeded(next)) << Describe(next);
  EXPECT_EQ(PodmanFixture::Podman({"ps", "-a", "--filter", OwnedBy(vn_pid),
                                   "--format", "{{.Names}}"}),
            "");
  EXPECT_TRUE(Snapshots().empty());
}

// A vn killed during a container check that has a service leaves the service
// container and the run's network in the engine; the next run's clean-up
// removes both, on podman too, whose network listing has no label map.
TEST_F(CICliTest, TheNextRunRemovesTheServiceAndNetworkOfAKilledRun) {
  using checkexec::testing::PodmanFixture;
  WriteAutomations(
      "version: 1\n"
      "services:\n  web:\n    image: localhost/vn-test-httpd:1\n"
      "automations:\n"
      "  boxed:\n    on: [changeset.updated]\n"
      "    action:\n      bash:\n        image: localhost/vn-test-busybox:1\n"
      "        services: [web]\n"
      "        run: \"[ -e quick ] && exit 0; touch started; sleep 300\"\n");
  // What the engine holds of a vn's runs: its containers (name_filter
  // narrows them) and its networks.
  auto containers = [](pid_t pid, std::string name_filter = "name=^vornwell-") {
    return PodmanFixture::Podman({"ps", "-a", "--filter", OwnedBy(pid),
                                  "--filter", name_filter, "--format",
                                  "{{.Names}}"});
  };
  auto networks = [](pid_t pid) {
    return PodmanFixture::Podman(
        {"network", "ls", "--filter", OwnedBy(pid), "--format", "{{.Name}}"});
  };
  const RunOptions opts{.interrupt_signal = SIGKILL};
  const pid_t vn_pid = KillOnceAContainerCheckStarted(opts, [&](pid_t pid) {
    return !containers(pid, "name=^vornwell-svc-").empty() &&
           !networks(pid).empty();
  });

  // The runtime's records of the killed run's containers go with them.
  const std::string ids =
      PodmanFixture::Podman({"ps", "-a", "--no-trunc", "--filter",
                             OwnedBy(vn_pid), "--format", "{{.ID}}"});
  ASSERT_NE(ids, "");

  alice_.WriteFile(alice_.work() / "acme/web/quick", "");
  RunResult next = alice_.Vn({"ci"}, opts);
  EXPECT_TRUE(Succeeded(next)) << Describe(next);
  EXPECT_EQ(containers(vn_pid), "");
  EXPECT_EQ(networks(vn_pid), "");
  const std::string states = alice_.Run("runc", {"list", "-q"}).out;
  std::istringstream each(ids);
  for (std::string id; std::getline(each, id);)
    EXPECT_THAT(states, Not(HasSubstr(id))) << id;
}

// The processes a host check starts go with the vn ci that is killed during
// it, also those that leave its process group or session or ignore signals.
TEST_F(CICliTest, AKilledVnCILeavesNothingAHostCheckStarted) {
  const fs::path marks = Marks();
  WriteAutomations(
      "version: 1\nautomations:\n"
      "  escapes:\n    on: [changeset.updated]\n"
      "    action:\n      bash:\n        run: |\n"
      "          body='echo $$ > $MARKS/$0.pid; exec sleep 120'\n"
      "          setsid sh -c \"$body\" setsid >/dev/null 2>&1 &\n"
      "          nohup sh -c \"$body\" nohup >/dev/null 2>&1 &\n"
      "          (trap '' HUP INT QUIT TERM; exec sh -c \"$body\" deaf) "
      ">/dev/null 2>&1 &\n"
      "          (setsid sh -c \"$body\" daemon >/dev/null 2>&1 &) &\n"
      "          sleep 120\n");
  const std::vector<std::string> escapes = {"setsid", "nohup", "deaf",
                                            "daemon"};
  auto started = [&] {
    for (const auto& e : escapes)
      if (PidIn(marks / (e + ".pid")) <= 0) return false;
    return true;
  };
  RunResult killed = alice_.VnInterruptedWhen(
      {"ci"}, started,
      {.env = {{"MARKS", marks.string()}}, .interrupt_signal = SIGKILL});
  EXPECT_EQ(killed.exit_code, 128 + SIGKILL) << Describe(killed);
  for (const auto& e : escapes) {
    SCOPED_TRACE(e);
    const pid_t pid = PidIn(marks / (e + ".pid"));
    const bool gone = testutil::ProcessGoneWithin(pid, 10s);
    EXPECT_TRUE(gone);
    // Only one still there is killed: the id of one that ended is free for
    // any process of the other tests run beside this one. A pid file never
    // written reads as 0: kill(0) or kill(-1) would signal this test's own
    // group or every process it may reach.
    if (!gone && pid > 0) ::kill(pid, SIGKILL);
  }
}

// A check that kills the process that runs it (its parent) ends there, with
// what it started in its group: vn ci does not wait for what it left
// holding the output, and says what the check did.
TEST_F(CICliTest, ACheckThatKillsItsParentEndsWithWhatItStarted) {
  const fs::path marks = Marks();
  WriteAutomations(
      "version: 1\nautomations:\n"
      "  parent:\n    on: [changeset.updated]\n"
      "    action:\n      bash:\n        run: |\n"
      "          sleep 300 &\n"
      "          echo $! > $MARKS/left.pid\n"
      "          kill -9 $PPID\n"
      "          sleep 300\n");
  RunResult r =
      alice_.Vn({"ci"}, {.timeout = 90s, .env = {{"MARKS", marks.string()}}});
  EXPECT_FALSE(r.timed_out);
  EXPECT_TRUE(ExitedWith(r, 1)) << Describe(r);
  EXPECT_THAT(r.out, HasSubstr(", killed the process that ran it)\n"))
      << Describe(r);
  const pid_t left = PidIn(marks / "left.pid");
  ASSERT_GT(left, 0);
  const bool gone = testutil::ProcessGoneWithin(left, 10s);
  EXPECT_TRUE(gone);
  if (!gone) ::kill(left, SIGKILL);
}

// The steps of an image build end with the check, whether vn is stopped by
// Ctrl-C, by SIGTERM or killed outright: a step runs in a session of its own,
// out of reach of the build client's group. The working container the killed
// build leaves in podman's storage is removed by the next run.
TEST_F(CICliTest, AnImageBuildEndsWithAStoppedVnCIAndLeavesNoWorkingContainer) {
  using checkexec::testing::PodmanFixture;
  // A base image of this test's own (an image of one name: a working
  // container is named after the first name of its image), so that its
  // build's working container has a name no other build gives.
  const std::string base =
      "localhost/vn-test-killed-build-" + platform::RandomHex(4) + ":1";
  const fs::path base_dir = alice_.root() / "base-image";
  alice_.WriteFile(base_dir / "Dockerfile",
                   std::string("FROM ") + checkexec::testing::kBusyboxImage +
                       "\nLABEL vn.test=" + base + "\n");
  bool built = false;
  std::string build_error;
  PodmanFixture::Podman({"build", "-q", "-t", base, base_dir.string()}, &built,
                        {}, &build_error);
  ASSERT_TRUE(built) << build_error;
  const std::string working =
      base.substr(strlen("localhost/"), base.find(':') - strlen("localhost/")) +
      "-working-container";
  // The working containers of this test's builds in podman's storage.
  auto stored = [&] {
    std::string out;
    for (const auto& name :
         strings::Split(PodmanFixture::Podman({"ps", "--all", "--external",
                                               "--format", "{{.Names}}"}),
                        '\n'))
      if (name.starts_with(working)) out += name + "\n";
    return out;
  };
  int step = 0;
  for (int sig : {SIGINT, SIGTERM, SIGKILL}) {
    SCOPED_TRACE(strsignal(sig));
    // A step that runs until it is killed, found on this machine by its
    // arguments.
    const std::string seconds = std::to_string(
        900000 + 4 * std::stoul(platform::RandomHex(2), nullptr, 16) + ++step);
    const std::vector<std::string> step_argv = {"sleep", seconds};
    alice_.WriteFile(alice_.work() / "acme/web/docker/Dockerfile",
                     "FROM " + base + "\nRUN sleep " + seconds + "\n");
    WriteAutomations(
        "version: 1\nautomations:\n"
        "  built:\n    on: [changeset.updated]\n"
        "    action:\n      bash:\n"
        "        build: {dockerfile: docker/Dockerfile}\n"
        "        run: \"true\"\n");
    // vn is stopped once the step runs in the build's working container. The
    // container is looked for while vn lives: once vn is stopped, the
    // clean-up of any vn ci on this machine (another test's) may remove it
    // before the next run here does.
    pid_t step_pid = 0;
    bool working_seen = false;
    RunResult stopped = alice_.VnInterruptedWhen(
        {"ci"},
        [&] {
          step_pid = testutil::ProcessRunning(step_argv);
          if (step_pid <= 0) return false;
          working_seen = !stored().empty();
          return working_seen;
        },
        {.interrupt_signal = sig});
    EXPECT_EQ(stopped.exit_code, sig == SIGINT ? 2 : 128 + sig)
        << Describe(stopped);
    EXPECT_TRUE(working_seen) << "the build ran in no working container";
    EXPECT_TRUE(testutil::ProcessGoneWithin(step_pid, 10s));

    // The next run has a container check, before which the clean-up runs.
    WriteAutomations(
        "version: 1\nautomations:\n"
        "  boxed:\n    on: [changeset.updated]\n"
        "    action: {bash: {image: localhost/vn-test-busybox:1, run: "
        "\"true\"}}\n");
    RunResult next = alice_.Vn({"ci"});
    EXPECT_TRUE(Succeeded(next)) << Describe(next);
    EXPECT_EQ(stored(), "");
    // Nor the build's folders: its context and the engine's own, nor the
    // runtime's records of its steps, whose bundles lay there.
    for (const auto& e : fs::directory_iterator(tmp_)) {
      const std::string n = e.path().filename().string();
      EXPECT_FALSE(n.starts_with("vornwell-ci-build-") ||
                   n.starts_with("buildah"))
          << n;
    }
    EXPECT_THAT(alice_.Run("runc", {"list"}).out,
                Not(HasSubstr(tmp_.string() + "/")));
  }
  PodmanFixture::Podman({"rmi", base});
}

TEST_F(CICliTest, CtrlCEndsTheRunningCheckStartsNoOtherAndKeepsNothing) {
  const fs::path marks = Marks();
  WriteAutomations(
      "version: 1\nautomations:\n"
      "  a:\n    on: [changeset.updated]\n"
      "    action: {bash: {run: \"echo $$ > $MARKS/a.pid; sleep 120\"}}\n"
      "  b:\n    on: [changeset.updated]\n"
      "    action: {bash: {run: \"touch $MARKS/b.ran\"}}\n"
      "  c:\n    on: [changeset.updated]\n"
      "    action: {bash: {run: \"touch $MARKS/c.ran\"}}\n");
  RunResult r = alice_.VnInterruptedWhen(
      {"ci"}, [&] { return PidIn(marks / "a.pid") > 0; },
      {.env = {{"MARKS", marks.string()}}});
  EXPECT_TRUE(ExitedWith(r, 2)) << Describe(r);
  EXPECT_TRUE(testutil::ProcessGoneWithin(PidIn(marks / "a.pid"), 5s));
  EXPECT_FALSE(fs::exists(marks / "b.ran"));
  EXPECT_FALSE(fs::exists(marks / "c.ran"));
  // It ends as a cancelled command does, with no result of any check.
  EXPECT_EQ(r.err, "context canceled\n");
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(fs::exists(alice_.work() / ".vn/local-ci-cache.json"));

  // With --json too: the error is the one of a cancelled command.
  fs::remove(marks / "a.pid");
  RunResult j = alice_.VnInterruptedWhen(
      {"ci", "--json"}, [&] { return PidIn(marks / "a.pid") > 0; },
      {.env = {{"MARKS", marks.string()}}});
  EXPECT_TRUE(ExitedWith(j, 2)) << Describe(j);
  EXPECT_EQ(ErrorJSON(j)["code"], "canceled") << Describe(j);
  EXPECT_EQ(j.out, "");
}

// A script that is not a file (missing, or a folder) fails vn auto validate
// as it fails the check in vn ci.
TEST_F(CICliTest, AScriptThatIsNoFileFailsValidateAndCI) {
  fs::create_directories(alice_.work() / "acme/web/.vornwell/tools");
  const fs::path script_dir = alice_.work() / "acme/web/.vornwell";
  for (auto [script, says] : std::vector<std::pair<std::string, std::string>>{
           {"gone.sh", "not found at"}, {"tools", "is a folder at"}}) {
    SCOPED_TRACE(script);
    WriteAutomations(
        "version: 1\nautomations:\n"
        "  scripted:\n    on: [changeset.updated]\n"
        "    action: {bash: {script: " +
        script + "}}\n");
    RunResult v = alice_.Vn({"auto", "validate", "--offline"},
                            {.cwd = alice_.work() / "acme/web"});
    EXPECT_TRUE(ExitedWith(v, 1)) << Describe(v);
    EXPECT_THAT(v.err, HasSubstr("automation scripted: script " + script + " " +
                                 says + " " + (script_dir / script).string()))
        << Describe(v);
    RunResult ci = alice_.Vn({"ci"});
    EXPECT_TRUE(ExitedWith(ci, 1)) << Describe(ci);
    EXPECT_THAT(ci.out, HasSubstr("web/scripted: skipped (unable to read "
                                  "script " +
                                  script + ")"));
  }
}

TEST_F(CICliTest, HelpSaysItRunsRepositoryScripts) {
  RunResult h = alice_.Vn({"ci", "--help"});
  // Help is wrapped to the screen: the sentences are read across its lines.
  std::string text = h.out;
  std::replace(text.begin(), text.end(), '\n', ' ');
  EXPECT_THAT(text,
              HasSubstr("runs the repository's check scripts on this machine"));
  // Only container checks are attached to an upload.
  EXPECT_THAT(text, HasSubstr("The results of container checks are attached "
                              "to the next changeset upload while the "
                              "workspace is unchanged; host checks are never "
                              "attached."));
  EXPECT_THAT(text, HasSubstr("the log of a failed check is written to "
                              ".vn/ci-logs/"));
  EXPECT_THAT(text, HasSubstr("With VORNWELL_LOCAL_CI_IN_PLACE=1 container "
                              "checks run in the workspace itself"));
  EXPECT_THAT(text, HasSubstr("mounted writable, its .vn/ metadata folder "
                              "included"));
  RunResult extra = alice_.Vn({"ci", "x", "--json"});
  EXPECT_EQ(ErrorJSON(extra)["code"], "unexpected_args");
}

}  // namespace
}  // namespace vn::e2e
