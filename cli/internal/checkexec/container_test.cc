// Container checks against the real podman.
#include <gtest/gtest.h>

#include "cli/internal/checkexec/checkexec.h"
#include "cli/internal/checkexec/podman_test_util.h"
#include "core/encoding/utf8.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/host_process.h"
#include "testing/testutil/testutil.h"

namespace vn::checkexec {
namespace {

using testing::kBusyboxImage;
using testing::kServiceImage;
using testing::PodmanFixture;
using testutil::TempDir;
using testutil::WriteFile;

// Gives each test a workspace, cache and temporary folder of its own. MakeHost points both TMPDIR
// and temp_dir at tmp_, so what a run leaves there shows up in TempEntries, and an empty list
// means that the run folder with its environment file was removed.
class ContainerCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    VN_REQUIRE_PODMAN();
    root_ = *platform::Realpath(ws_.path());
  }
  Host MakeHost(std::vector<std::string> extra = {}) {
    extra.push_back("TMPDIR=" + tmp_.path());
    Host h = PodmanFixture::MakeHost(cache_.path(), &runtimes_, extra);
    h.temp_dir = tmp_.path();
    return h;
  }
  checks::CheckSpec Spec(std::string run) {
    checks::CheckSpec s;
    s.name = "unit";
    s.image = kBusyboxImage;
    s.run = std::move(run);
    s.scope = "acct-" + platform::RandomHex(4);
    return s;
  }
  // A check that fails or times out still comes back as a value with its status; only an Error
  // trips the expectation. The empty result then lets the caller's own expectations report as
  // well, without dereferencing an error.
  CheckResult MustRun(const Host& h, const checks::CheckSpec& s) {
    auto r = checkexec::Run(Context::Background(), h, root_, s);
    EXPECT_TRUE(r.has_value()) << r.error().Text();
    return r ? *r : CheckResult{};
  }
  std::vector<std::string> TempEntries() {
    return *platform::ReadDirNames(tmp_.path());
  }

  TempDir ws_, cache_, tmp_;
  std::string root_;
  RuntimeCache runtimes_;
};

TEST_F(ContainerCheck, WorkspaceWorkingFolderLimitsCachesAndEnvironment) {
  WriteFile(root_ + "/sub/marker", "from-the-host\n");
  // The limits are read from the version 1 cgroup files, so the machine needs that layout. 256m
  // reads as 256 * 1048576 = 268435456, 0.5 CPUs as a quota of 50000, and 2048 is the fixed
  // --pids-limit. A lone "lo" shows that no network was attached.
  checks::CheckSpec s = Spec(
      "pwd; cat marker; cat /sys/fs/cgroup/memory/memory.limit_in_bytes "
      "/sys/fs/cgroup/pids/pids.max /sys/fs/cgroup/cpu/cpu.cfs_quota_us; "
      "ls /sys/class/net; echo \"secret=$SECRET\"; cat /root/.cache/seen "
      "2>/dev/null; echo again > /root/.cache/seen; echo written > out.txt");
  s.working_dir = "sub";
  s.memory = "256m";
  s.cpus = "0.5";
  // Both spellings clean to /root/.cache, hence one mount and, at the end of the test, one folder.
  s.cache = {"/root/.cache/", " /root/.cache "};
  s.env = checks::Env{{"SECRET", "hunter22"}};
  Host h = MakeHost();
  CheckResult r = MustRun(h, s);
  EXPECT_EQ(r.status, "passed") << r.log;
  EXPECT_EQ(r.runtime, "container");
  // The first run finds no seen file and cat's message is discarded, so the log stops after the
  // secret; the second run adds "again".
  EXPECT_EQ(r.log,
            "/workspace/sub\nfrom-the-host\n268435456\n2048\n50000\nlo\n"
            "secret=hunter22\n");
  EXPECT_EQ(testutil::ReadAll(root_ + "/sub/out.txt"), "written\n");
  // The environment file and its folder are gone with the check.
  EXPECT_TRUE(TempEntries().empty());

  // The cache folder persists for the same scope and path.
  r = MustRun(h, s);
  EXPECT_TRUE(r.log.ends_with("secret=hunter22\nagain\n")) << r.log;
  EXPECT_EQ(platform::ReadDirNames(cache_.path())->size(), 1u);
}

TEST_F(ContainerCheck, FailuresTimeoutsAndCleanUp) {
  Host h = MakeHost();
  checks::CheckSpec s = Spec("echo before; exit 7");
  CheckResult r = MustRun(h, s);
  EXPECT_EQ(r.status, "failed");
  EXPECT_EQ(r.exit_code, 7);
  EXPECT_EQ(r.log, "before\n");

  // The sleep is far longer than the limit, so the timeout has to end this run. TOKEN gives the
  // environment file content, which must be gone on this path too.
  s = Spec("echo started; sleep 300");
  s.env = checks::Env{{"TOKEN", "abcd"}};
  s.timeout = std::chrono::seconds(3);
  r = MustRun(h, s);
  EXPECT_EQ(r.status, "errored");
  EXPECT_EQ(r.summary, "timed out after 3s");
  EXPECT_TRUE(TempEntries().empty());
  // Filtered by this process's id, because other processes may have containers on the same engine.
  std::string left = PodmanFixture::Podman(
      {"ps", "-a", "--filter",
       "label=vornwell.owner_pid=" + std::to_string(platform::Getpid()),
       "--format", "{{.Names}}"});
  EXPECT_EQ(left, "");
}

TEST_F(ContainerCheck, ServicesAreReachableByNameAndRemovedAfterwards) {
  Host h = MakeHost();
  checks::CheckSpec s = Spec("wget -q -O- http://db:8080/");
  s.services.push_back({.name = "db",
                        .image = kServiceImage,
                        .ready = "wget -q -O /dev/null http://127.0.0.1:8080/",
                        .ready_timeout = std::chrono::seconds(30)});
  CheckResult r = MustRun(h, s);
  EXPECT_EQ(r.status, "passed") << r.log;
  EXPECT_TRUE(r.log.starts_with("[vornwell] started services: db (" +
                                std::string(kServiceImage) + ", ready in "))
      << r.log;
  EXPECT_TRUE(r.log.ends_with("hello-from-service\n")) << r.log;

  // The second service never gets ready: both are removed, and the network.
  s.services.push_back({.name = "never",
                        .image = kServiceImage,
                        .ready = "false",
                        .ready_timeout = std::chrono::seconds(1)});
  // "false" never succeeds, so the one second runs out. RunContainer returns the services' failure
  // before it starts the check container, as an errored result and not as an Error.
  r = MustRun(h, s);
  EXPECT_EQ(r.status, "errored");
  EXPECT_EQ(r.summary, "service never was not ready after 1s");
  EXPECT_TRUE(r.log.find("its last log lines:") != std::string::npos) << r.log;
  const std::string mine =
      "label=vornwell.owner_pid=" + std::to_string(platform::Getpid());
  EXPECT_EQ(PodmanFixture::Podman(
                {"ps", "-a", "--filter", mine, "--format", "{{.Names}}"}),
            "");
  // The run's network is gone too (other processes' runs may have theirs on
  // the same engine meanwhile): the run waited for each removal to finish.
  EXPECT_EQ(
      PodmanFixture::Podman({"network", "ls", "--filter", "name=^vornwell-net-",
                             "--filter", mine, "--format", "{{.Name}}"}),
      "");
}

TEST_F(ContainerCheck, BuiltAndSetupImagesAreReusedOnTheSecondRun) {
  WriteFile(root_ + "/ci/Dockerfile",
            std::string("FROM ") + kBusyboxImage +
                "\nCOPY data.txt /data.txt\nRUN echo built > /built.txt\n");
  // Random content makes the image new in each test run; with fixed content an image from an
  // earlier run could be found and first.cached would be true.
  WriteFile(root_ + "/ci/data.txt", "input-" + platform::RandomHex(4) + "\n");
  Host h = MakeHost();
  checks::CheckSpec s = Spec("cat /built.txt /data.txt");
  s.image.clear();
  s.build = checks::ImageBuild{
      .context_dir = "ci", .dockerfile = "Dockerfile", .inputs = {"data.txt"}};
  CheckResult first = MustRun(h, s);
  EXPECT_EQ(first.status, "passed") << first.log;
  EXPECT_FALSE(first.cached);
  EXPECT_TRUE(first.dockerfile_hash.starts_with("sha256:"));
  EXPECT_TRUE(
      first.log.starts_with("[vornwell] built image vornwell-ci/build-"))
      << first.log;
  CheckResult second = MustRun(h, s);
  EXPECT_TRUE(second.cached);
  EXPECT_EQ(second.setup_ms, 0);
  EXPECT_EQ(second.dockerfile_hash, first.dockerfile_hash);
  // The note is followed directly by the two files' content, which shows that the reused image
  // still holds what the first run built.
  EXPECT_TRUE(second.log.find(", built earlier from the same Dockerfile and "
                              "inputs\nbuilt\ninput-") != std::string::npos)
      << second.log;

  checks::CheckSpec setup = Spec("cat /setup.txt");
  // The random text makes the setup command new, so the first run has to prepare an image and the
  // second finds it.
  setup.setup = {"echo setup-" + platform::RandomHex(4) + " > /setup.txt"};
  CheckResult a = MustRun(h, setup);
  EXPECT_EQ(a.status, "passed") << a.log;
  EXPECT_FALSE(a.cached);
  EXPECT_TRUE(MustRun(h, setup).cached);

  checks::CheckSpec bad = Spec("true");
  bad.image.clear();
  // RunContainer turns a build it cannot resolve into an errored result, so MustRun still gets a
  // value here.
  bad.build = checks::ImageBuild{.context_dir = "ci", .dockerfile = "../x"};
  CheckResult refused = MustRun(h, bad);
  EXPECT_EQ(refused.status, "errored");
  EXPECT_EQ(refused.summary, "build path \"../x\" escapes build context");
}

TEST_F(ContainerCheck, StagedWorkspaceLeavesTheHostCopyAlone) {
  WriteFile(root_ + "/src/a.txt", "a\n");
  WriteFile(root_ + "/.vn/state.json", "{}");
  WriteFile(root_ + "/.hidden", "h\n");
  // The target lies outside the workspace. readlink must print it unchanged, which shows that the
  // link was copied as a link and not followed.
  ASSERT_TRUE(platform::Symlink("/etc/passwd", root_ + "/link").has_value());
  Host h = MakeHost(
      {"VORNWELL_CHECK_STAGE_WORKSPACE=yes", "VORNWELL_CHECK_STAGE_SIZE=64M"});
  checks::CheckSpec s =
      Spec("ls -A /workspace; readlink /workspace/link; pwd; rm a.txt");
  s.working_dir = "src";
  CheckResult r = MustRun(h, s);
  EXPECT_EQ(r.status, "passed") << r.log;
  // .vn is missing from the listing because the script skips it, and pwd shows the subfolder
  // because the script enters it after the copy. The rm reaches only the copy in memory.
  EXPECT_EQ(r.log, ".hidden\nlink\nsrc\n/etc/passwd\n/workspace/src\n");
  EXPECT_TRUE(platform::Stat(root_ + "/src/a.txt").has_value());
}

// Podman storage of one test's own, holding a copy of the test image. The
// clean-up of every run on this machine removes what any dead owner left, so
// in the shared storage another test's run may remove a killed run's
// container before the clean-up a test looks at.
class OwnStorage {
 public:
  // Order matters: the configuration is written, podman is asked which storage it really uses, and
  // only then is the image saved from the shared storage and loaded into this one. A failed step
  // leaves loaded_ false, which Ready reports.
  OwnStorage() {
    const std::string conf = dir_.path() + "/storage.conf";
    WriteFile(conf, "[storage]\ndriver = \"overlay\"\ngraphroot = \"" +
                        dir_.path() + "/graph\"\nrunroot = \"" + dir_.path() +
                        "/run\"\n");
    env_ = {"CONTAINERS_STORAGE_CONF=" + conf};
    // Nothing is done in a storage that is not this one.
    own_ = encoding::TrimSpace(
               Podman({"info", "--format", "{{.Store.GraphRoot}}"})) ==
           dir_.path() + "/graph";
    const std::string image = dir_.path() + "/image.tar";
    bool saved = false;
    if (own_)
      PodmanFixture::Podman({"save", "-o", image, kBusyboxImage}, &saved);
    if (saved) Podman({"load", "-i", image}, &loaded_);
  }
  ~OwnStorage() {
    // Without this check, the --all removals could empty the shared storage. dir_ is destroyed
    // after this body, so the storage still exists while podman works on it.
    if (!own_) return;
    Podman({"rm", "--all", "--force", "--time", "0"});
    Podman({"rmi", "--all", "--force"});
  }
  // Whether podman uses this storage and holds the test image there.
  bool Ready() const { return own_ && loaded_; }
  std::string Podman(std::vector<std::string> args, bool* ok = nullptr) const {
    return PodmanFixture::Podman(std::move(args), ok, env_);
  }
  // The environment entry that points podman at this storage.
  const std::vector<std::string>& Env() const { return env_; }

 private:
  TempDir dir_;
  std::vector<std::string> env_;
  bool own_ = false, loaded_ = false;
};

// Four containers share the tag: one of a dead owner, one whose owner id now belongs to another
// process, one from another machine and one of this live process. Only the first two may go, hence
// the count of 2.
TEST_F(ContainerCheck,
       OrphanCleanUpRemovesOnlyWhatDeadOwnersOfThisMachineLeft) {
  const OwnStorage storage;
  ASSERT_TRUE(storage.Ready()) << "no podman storage of the test's own";
  Host h = MakeHost(storage.Env());
  // The id of a process that has ended: the owner of a killed run.
  platform::Command c;
  c.argv = {"true"};
  const int dead = platform::RunCommand(Context::Background(), c)->pid;
  const std::string tag = platform::RandomHex(7);
  // Starts a container by hand with the given owner labels; the long sleep keeps it running, so
  // the clean-up has to deal with live containers.
  auto start = [&](std::string name, std::vector<std::string> labels) {
    std::vector<std::string> args = {"run", "-d", "--name", name};
    for (auto& l : labels) args.insert(args.end(), {"--label", l});
    args.insert(args.end(), {"--", kBusyboxImage, "sleep", "300"});
    bool ok = false;
    storage.Podman(args, &ok);
    EXPECT_TRUE(ok) << name;
  };
  const std::string here = "vornwell.owner_host=" + MachineID();
  const std::string boot = "vornwell.owner_boot=" + BootID();
  const std::string killed = "vornwell-run-killed" + tag;
  const std::string other_host = "vornwell-run-otherh" + tag;
  const std::string mine = "vornwell-run-mine00" + tag;
  // A run of an earlier process that had this process's id.
  const std::string reused = "vornwell-run-reuse0" + tag;
  const platform::HostProcess self = platform::SelfHostProcess();
  start(killed, {"vornwell.managed=1",
                 "vornwell.owner_pid=" + std::to_string(dead), here, boot});
  // The id belongs to a live process but the start ticks differ by one, so a matching id alone
  // must not count as a living owner.
  start(reused,
        {"vornwell.managed=1", "vornwell.owner_pid=" + std::to_string(self.pid),
         "vornwell.owner_start=" + std::to_string(self.start_ticks + 1), here,
         boot});
  // An id that is dead here says nothing about a process on another machine, so this container has
  // to stay.
  start(other_host,
        {"vornwell.managed=1", "vornwell.owner_pid=" + std::to_string(dead),
         "vornwell.owner_host=another-machine", boot});
  start(mine, {"vornwell.managed=1",
               "vornwell.owner_pid=" + std::to_string(platform::Getpid()),
               "vornwell.owner_start=" + std::to_string(self.start_ticks), here,
               boot});
  RuntimeInfo rt = DetectRuntime(Context::Background(), h);
  ASSERT_TRUE(rt.OK()) << rt.err->Text();
  EXPECT_EQ(CleanupOrphanedContainers(Context::Background(), h, rt), 2);
  std::string left = storage.Podman(
      {"ps", "-a", "--filter", "name=" + tag, "--format", "{{.Names}}"});
  EXPECT_EQ(left.find(killed), std::string::npos);
  EXPECT_EQ(left.find(reused), std::string::npos);
  EXPECT_NE(left.find(other_host), std::string::npos);
  EXPECT_NE(left.find(mine), std::string::npos);
  storage.Podman({"rm", "-f", "-t", "0", other_host, mine});

  // The environment file a killed run left is removed by the next run.
  const std::string stale =
      tmp_.path() + "/vornwell-ci-env-p" + std::to_string(dead) + "-x";
  // The folder name carries the dead owner's id. The empty TempEntries at the end covers both this
  // folder and the one the next run makes for itself.
  WriteFile(stale + "/env", "TOKEN=leaked\n");
  checks::CheckSpec s = Spec("true");
  s.env = checks::Env{{"A", "1"}};
  EXPECT_EQ(MustRun(h, s).status, "passed");
  EXPECT_TRUE(TempEntries().empty());
}

}  // namespace
}  // namespace vn::checkexec
