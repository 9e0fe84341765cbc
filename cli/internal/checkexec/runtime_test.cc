// Runtime detection, the runtime commands the executor builds (replayed
// against the real docker client's flag parser, which has no engine here),
// and the roads only a fake runtime shows on demand.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "cli/internal/checkexec/build_marks.h"
#include "cli/internal/checkexec/checkexec.h"
#include "cli/internal/checkexec/container_run.h"
#include "cli/internal/checkexec/images.h"
#include "cli/internal/checkexec/podman_test_util.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "testing/testutil/fake_runtime_test_util.h"
#include "testing/testutil/testutil.h"

namespace vn::checkexec {
namespace {

using testing::FakeRuntime;
using testutil::TempDir;
using testutil::WriteFile;

// The real docker client, pointed at an engine that is not there.
std::vector<std::string> DeadDockerEnv(const std::string& dir) {
  std::vector<std::string> env;
  for (auto& kv : platform::Environ()) {
    // Inherited DOCKER_ variables are dropped because they could steer the client to a real engine
    // or other settings; the two entries added below then decide alone.
    if (!kv.starts_with("DOCKER_")) env.push_back(kv);
  }
  env.push_back("DOCKER_HOST=unix://" + dir + "/no-engine.sock");
  env.push_back("DOCKER_CONFIG=" + dir + "/docker-config");
  return env;
}

// Returns the client's merged output, or the start error's text. The exit status is ignored on
// purpose: with no engine the commands are expected to fail, and callers judge them by the
// message.
std::string RealDocker(const std::vector<std::string>& args,
                       const std::string& dir) {
  platform::Command c;
  c.argv = {"docker"};
  c.argv.insert(c.argv.end(), args.begin(), args.end());
  c.env = DeadDockerEnv(dir);
  c.merge_stderr = true;
  c.timeout = std::chrono::seconds(30);
  auto r = platform::RunCommand(Context::Background(), c);
  return r ? r->stdout_data : r.error().Text();
}

// The smallest container check the tests share: an image and a command. Tests add services, limits
// or a build to the returned copy.
checks::CheckSpec Spec(std::string run) {
  checks::CheckSpec s;
  s.name = "unit";
  s.image = "busybox:1.36";
  s.run = std::move(run);
  s.scope = "acct";
  return s;
}

// Works in two phases. First the fake runtime records the argument vectors that real executor
// calls produce; then each vector is replayed through the real client with no engine behind it.
// The client parses its flags before it dials, so a connection error proves that the arguments
// were accepted, while a misspelled flag would give a parser error instead.
TEST(Runtime, EveryDockerArgumentVectorPassesTheRealDockerParser) {
  ASSERT_TRUE(platform::LookPath("docker").has_value()) << "docker client";
  FakeRuntime fake({"docker"});
  TempDir ws, cache;
  WriteFile(ws / "ci/Dockerfile", "FROM busybox:1.36\n");
  WriteFile(ws / "ci/in.txt", "x");
  // Far above the highest process number Linux hands out (4194304), so no living process can own
  // the scripted container.
  const std::string dead_pid = "999999999";
  Host h = fake.MakeHost(
      {"VORNWELL_CONTAINER_RUNTIME=docker",
       "VORNWELL_CHECK_CACHE_DIR=" + cache.path(),
       "FAKE_PS=vornwell-run-aaaa\\trunning\\t" + dead_pid + "\\tnet1\\t" +
           MachineID() + "\\t" + BootID() + "\\n",
       "FAKE_NETWORKS=vornwell-net-0011223344556677\\n",
       "FAKE_NETWORK_JSON=[{\"Name\": \"vornwell-net-0011223344556677\"}]",
       "FAKE_VOLUMES=0123abcd\\n",
       "FAKE_IMAGES=2024-01-01 00:00:00\\tvornwell-ci/build-aa:1\\n2024-01-02 "
       "00:00:00\\tvornwell-ci/build-aa:2\\n"});
  const Context bg = Context::Background();

  // Every road of a container check that builds runtime commands.
  checks::CheckSpec full = Spec("echo hi");
  // This check brings in limits, a cache folder, an environment, a working folder and a service
  // with a readiness command; the next one covers a built image with setup commands and network
  // access.
  full.memory = "512m";
  full.cpus = "1.5";
  full.cache = {"/root/.cache"};
  full.env = checks::Env{{"A", "1"}};
  full.working_dir = "ci";
  full.services.push_back({.name = "db",
                           .image = "postgres:16",
                           .env = {{"P", "x"}},
                           .ready = "true"});
  ASSERT_EQ(checkexec::Run(bg, h, ws.path(), full)->status, "passed");
  checks::CheckSpec built = Spec("true");
  built.image.clear();
  built.build = checks::ImageBuild{
      .context_dir = "ci", .dockerfile = "Dockerfile", .inputs = {"in.txt"}};
  built.setup = {"echo setup"};
  built.network = true;
  ASSERT_EQ(checkexec::Run(bg, h, ws.path(), built)->status, "passed");
  // A second host on the same fake, so its calls land in the same record; it covers the staged
  // workspace and the host network.
  Host staged = fake.MakeHost({"VORNWELL_CONTAINER_RUNTIME=docker",
                               "VORNWELL_CHECK_STAGE_WORKSPACE=1",
                               "VORNWELL_CHECK_HOST_NETWORK=1"});
  checks::CheckSpec host_net = Spec("true");
  // The readiness command is "false" and the limit just 10 ms, so the run takes the road of a
  // service that does not come up, and the summary names both the service and the limit.
  host_net.services.push_back({.name = "db",
                               .image = "redis:7",
                               .ready = "false",
                               .ready_timeout = std::chrono::milliseconds(10)});
  ASSERT_EQ(checkexec::Run(bg, staged, ws.path(), host_net)->summary,
            "service db was not ready after 10ms");
  ASSERT_EQ(checkexec::Run(bg, staged, ws.path(), Spec("true"))->status,
            "passed");
  RuntimeInfo rt = DetectRuntime(bg, h);
  ASSERT_TRUE(rt.OK());
  // The scripted answers name one container, one network and one volume, hence the lower bound of
  // three.
  EXPECT_GE(CleanupOrphanedResources(bg, h), 3);
  // A changed copy, because NeedsHome asks the engine only for rootless runtimes; rt itself stays
  // as detected for the call after it.
  RuntimeInfo rootless = rt;
  rootless.rootless = true;
  EXPECT_TRUE(NeedsHome(bg, h, "busybox:1.36", rootless));
  EXPECT_EQ(PruneImageListingProtecting(
                bg, h, rt.path,
                "2024-01-01\tvornwell-ci/build-aa:1\n2024-01-02\t<none>:<none>",
                0, ""),
            1);

  // Taken once all roads have run. The size check keeps the replay loop from passing on an empty
  // or nearly empty record.
  const auto calls = fake.Calls();
  ASSERT_GT(calls.size(), 20u);
  const std::string empty_env = fake.tmp() + "/empty.env";
  WriteFile(empty_env, "");
  std::set<std::string> kinds;
  // Copied by value, since the loop rewrites paths in argv before the replay.
  for (auto argv : calls) {
    SCOPED_TRACE(::testing::PrintToString(argv));
    // The key is the subcommand and the word after it, for example "run --rm" or "network create";
    // the list at the end of the test is matched against these keys.
    kinds.insert(argv[0] + " " + (argv.size() > 1 ? argv[1] : ""));
    for (size_t i = 0; i + 1 < argv.size(); ++i) {
      // The files the run wrote are gone; the parser reads env files itself.
      if (argv[i] == "--env-file") argv[i + 1] = empty_env;
      // A Dockerfile given as "-" comes from standard input and stays as it is; a path is swapped
      // for a file that still exists, or the client would stop at the missing file before reaching
      // the engine.
      if (argv[0] == "build" && argv[i] == "-f" && argv[i + 1] != "-") {
        argv[i + 1] = ws / "ci/Dockerfile";
      }
    }
    // The last argument of a build is its context, replaced by an existing folder for the same
    // reason.
    if (argv[0] == "build") argv.back() = ws / "ci";
    const std::string out = RealDocker(argv, fake.tmp());
    if (argv[0] == "builder" &&
        std::find(argv.begin(), argv.end(), "--max-used-space") != argv.end()) {
      // This client's legacy builder lacks the flag: the fallback's road.
      EXPECT_NE(out.find("unknown flag"), std::string::npos) << out;
      continue;
    }
    // Reaching the connection step means that the whole argument vector got through the parser.
    EXPECT_NE(out.find("Cannot connect to the Docker daemon"),
              std::string::npos)
        << out;
  }
  // Without this list the test would still pass if a road stopped issuing one of its commands,
  // because the loop checks just what was recorded.
  for (std::string k :
       {"info --format", "run --rm", "run -d", "exec --", "inspect --format",
        "network create", "network rm", "network ls", "rm -f", "ps -a",
        "volume ls", "volume rm", "image ls", "image rm", "image inspect",
        "build --label", "builder prune", "logs --tail"}) {
    EXPECT_TRUE(kinds.contains(k)) << k;
  }
}

// A client without an engine must count as unusable, both in detection and in a whole check run,
// and must not hide a working podman. The first half hides podman through look_path; the second
// half puts it back.
TEST(Runtime, DockerWithoutAnEngineDoesNotAnswer) {
  TempDir dir;
  std::vector<std::string> env = DeadDockerEnv(dir.path());
  Host h = EnvHost(env);
  h.look_path = [](std::string_view n) -> Result<std::string> {
    if (n == "docker") return platform::LookPath("docker");
    return Fail(kErrNotFound, "not found");
  };
  RuntimeCache cache;
  h.runtimes = &cache;
  RuntimeInfo rt = DetectRuntime(Context::Background(), h);
  ASSERT_TRUE(rt.err.has_value());
  EXPECT_TRUE(rt.err->Text().starts_with(
      "docker is installed but does not answer: Cannot connect to the Docker "
      "daemon at unix://"))
      << rt.err->Text();
  // A missing runtime is a result, not an error: Run returns a value with unrunnable set and exit
  // code -1, and its summary is the first line of the detection's error.
  auto r = checkexec::Run(Context::Background(), h, dir.path(), Spec("true"));
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->unrunnable);
  EXPECT_EQ(r->exit_code, -1);
  EXPECT_EQ(r->summary, OneLine(rt.err->Text()));

  // With podman working beside it, automatic detection falls through to it.
  VN_REQUIRE_PODMAN();
  // The environment still points docker at the dead socket, so only podman can answer here.
  env.push_back("CONTAINERS_CONF=" + testing::PodmanFixture::ConfPath());
  Host both = EnvHost(env);
  // Deliberately the cache that saw the failure above: had the failure been kept, this detection
  // would return it instead of podman.
  both.runtimes = &cache;
  both.look_path = [](std::string_view n) { return platform::LookPath(n); };
  RuntimeInfo found = DetectRuntime(Context::Background(), both);
  EXPECT_TRUE(found.OK());
  EXPECT_EQ(found.name, "podman");
  // Docker is found on the path too, but a runtime that does not answer is left out of the list,
  // so one entry remains.
  EXPECT_EQ(DetectAvailableRuntimes(Context::Background(), both).size(), 1u);
}

TEST(Runtime, PreferencesProbesAndTheCache) {
  // Input is trimmed and lowered first, and "auto" in any case becomes the empty string, the form
  // that stands for automatic detection.
  EXPECT_EQ(*ValidateRuntimePreference(" Podman "), "podman");
  EXPECT_EQ(*ValidateRuntimePreference("AUTO"), "");
  EXPECT_EQ(ValidateRuntimePreference("none").error().Text(),
            "invalid container runtime \"none\" (expected auto, docker, or "
            "podman)");

  FakeRuntime fake({"docker", "podman"});
  const Context bg = Context::Background();
  struct Case {
    std::string name;
    std::vector<std::string> env;
    bool rootless, cni;
  };
  // The engines report rootless differently: docker as an entry in a list of options, podman as a
  // bare word. In the last row "True" does not match the expected "true", so the probe says not
  // rootless, and the CNI backend is then not reported either, because that flag is kept for
  // rootless podman.
  for (const auto& c : std::vector<Case>{
           {"docker",
            {"FAKE_INFO=[\"name=seccomp\",\"name=rootless\"]"},
            true,
            false},
           {"docker", {}, false, false},
           {"podman", {"FAKE_INFO=true"}, true, false},
           {"podman", {"FAKE_INFO=true", "FAKE_BACKEND=CNI"}, true, true},
           {"podman", {"FAKE_INFO=True", "FAKE_BACKEND=cni"}, false, false}}) {
    Host h = fake.MakeHost(c.env);
    // Probes the given path directly, so neither the preference nor a cached answer can affect the
    // row.
    RuntimeInfo rt = ProbeRuntime(bg, h, c.name, fake.bin() + "/" + c.name);
    EXPECT_TRUE(rt.OK());
    EXPECT_EQ(rt.rootless, c.rootless) << c.name;
    EXPECT_EQ(rt.podman_cni, c.cni) << c.name;
  }

  // A failed detection is tried again; a good one is kept per preference.
  RuntimeCache cache;
  // Both fake engines fail here, and the error reported is docker's. Of the two lines printed, the
  // message quotes the last.
  Host failing = fake.MakeHost({"FAKE_INFO_FAIL=daemon down\\nsecond line"});
  failing.runtimes = &cache;
  RuntimeInfo bad = DetectRuntime(bg, failing);
  EXPECT_EQ(bad.err->Text(),
            "docker is installed but does not answer: second line");
  // Forgets the failed probes, so that the count below covers the good detections alone.
  fake.Clear();
  Host good = fake.MakeHost({});
  good.runtimes = &cache;
  EXPECT_EQ(DetectRuntime(bg, good).name, "docker");
  EXPECT_EQ(DetectRuntime(bg, good).name, "docker");
  // One probe for two detections: the first had to probe because the failure was not kept, and the
  // second was answered from the cache.
  EXPECT_EQ(fake.CallsOf({"info"}).size(), 1u);

  // A configured runtime is not replaced by another one. The result keeps the name "podman" for
  // the message, but with an error set it is not usable.
  Host missing = fake.MakeHost({"VORNWELL_CONTAINER_RUNTIME=podman"});
  missing.look_path = [](std::string_view) -> Result<std::string> {
    return Fail(kErrNotFound, "not found");
  };
  // A fresh cache, so that no answer from the scenarios above can take part.
  RuntimeCache other;
  missing.runtimes = &other;
  RuntimeInfo none = DetectRuntime(bg, missing);
  EXPECT_EQ(none.name, "podman");
  EXPECT_FALSE(none.OK());
  EXPECT_EQ(none.err->Text(),
            "configured container runtime \"podman\" not found on PATH "
            "(VORNWELL_CONTAINER_RUNTIME=podman)");
  // The copy keeps the look_path that finds nothing, but each variable now reads as empty. The
  // preference thus becomes automatic, and the message changes from the configured runtime to the
  // general one.
  Host auto_none = missing;
  auto_none.getenv = [](std::string_view) { return std::string(); };
  RuntimeCache third;
  auto_none.runtimes = &third;
  EXPECT_EQ(DetectRuntime(bg, auto_none).err->Text(),
            "no container runtime found (install docker or podman)");
  auto r = checkexec::Run(bg, auto_none, fake.tmp(), Spec("true"));
  EXPECT_TRUE(r->unrunnable);
  EXPECT_EQ(r->summary,
            "no container runtime found (install docker or podman)");
}

// When the engine has no address range left, orphaned networks are removed and the creation is
// tried again, once and only if something was removed. The number of recorded "network create"
// calls tells the two cases apart.
TEST(Runtime, NetworkPoolExhaustionCleansUpOnceThenRetries) {
  FakeRuntime fake({"docker"});
  const Context bg = Context::Background();
  // Filled in by hand, so no detection runs and the record holds just the calls of the network
  // code.
  RuntimeInfo rt{.path = fake.bin() + "/docker", .name = "docker"};
  // Nothing to clean up: the first message stands, without a retry.
  Host h = fake.MakeHost({"FAKE_POOL=1"});
  auto s = CreateRunNetwork(bg, h, "vornwell-net-1", true, rt);
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().Text(),
            "create the run's network: Error response from daemon: could not "
            "find an available, Non-Overlapping IPv4 Address Pool among the "
            "defaults to assign to the network");
  EXPECT_EQ(fake.CallsOf({"network", "create"}).size(), 1u);
  // The network carries the run's owner labels, so that another run's
  // clean-up leaves it alone while this run lives.
  std::vector<std::string> want = {"network", "create", "--internal"};
  // The labels are built by the function under use, and the whole vector is compared: "--internal"
  // matches the true argument, and "--" ends the options before the name.
  for (const auto& a : ManagedContainerLabelArgs()) want.push_back(a);
  want.insert(want.end(), {"--", "vornwell-net-1"});
  EXPECT_EQ(fake.CallsOf({"network", "create"})[0], want);
  fake.Clear();
  // Of the two listed networks just the one with the managed prefix goes, hence one removal. The
  // pool stays exhausted, so the second creation fails as well and the call still returns an error
  // after two attempts.
  Host orphans = fake.MakeHost(
      {"FAKE_POOL=1", "FAKE_NETWORKS=vornwell-net-dead\\nother-net\\n",
       "FAKE_NETWORK_JSON=[{\"Name\": \"vornwell-net-dead\"}]"});
  EXPECT_FALSE(CreateRunNetwork(bg, orphans, "vornwell-net-2", false, rt));
  EXPECT_EQ(fake.CallsOf({"network", "create"}).size(), 2u);
  EXPECT_EQ(fake.CallsOf({"network", "rm"}).size(), 1u);
  // The engines word the condition in several ways; an unrelated error must not set off a
  // clean-up.
  EXPECT_TRUE(IsNetworkPoolExhausted("pool overlaps with other one on this"));
  EXPECT_FALSE(IsNetworkPoolExhausted("permission denied"));
}

// The owner labels come from the network inspection's JSON, which both
// engines print (with keys of their own case), not from a listing template.
TEST(Runtime, NetworkCleanUpSparesLiveRunsAndOtherMachines) {
  for (const std::string engine : {"docker", "podman"}) {
    SCOPED_TRACE(engine);
    FakeRuntime fake({engine});
    RuntimeInfo rt{.path = fake.bin() + "/" + engine, .name = engine};
    const std::string name_key = engine == "docker" ? "Name" : "name";
    const std::string labels_key = engine == "docker" ? "Labels" : "labels";
    // Builds one network as the inspection prints it. An empty argument leaves its label out, so
    // three empty ones give a network without owner labels.
    auto net = [&](std::string name, std::string pid, std::string host,
                   std::string boot) {
      nlohmann::json labels = nlohmann::json::object();
      if (!pid.empty()) labels[kOwnerPIDLabel] = pid;
      if (!host.empty()) labels[kOwnerHostLabel] = host;
      if (!boot.empty()) labels[kOwnerBootLabel] = boot;
      return nlohmann::json{{name_key, name}, {labels_key, labels}};
    };
    const std::string me = MachineID();
    // One network for each verdict. The live one carries this test's own process number and is
    // kept; the dead one has an impossible number on this machine and goes. Process 1 of another
    // machine cannot be judged from here, so that network stays. The one without labels has no
    // owner to wait for and goes, which makes two.
    const nlohmann::json inspection = {
        net("vornwell-net-live", std::to_string(platform::Getpid()), me,
            BootID()),
        net("vornwell-net-dead", "999999999", me, BootID()),
        net("vornwell-net-elsewhere", "1", "another-machine", "b"),
        net("vornwell-net-unlabelled", "", "", "")};
    Host h =
        fake.MakeHost({"FAKE_NETWORKS=vornwell-net-live\\nvornwell-net-dead\\n"
                       "vornwell-net-elsewhere\\nvornwell-net-unlabelled\\n",
                       "FAKE_NETWORK_JSON=" + inspection.dump()});
    EXPECT_EQ(CleanupOrphanedNetworks(Context::Background(), h, rt), 2);
    std::set<std::string> removed;
    // The name is the last argument of a removal, and comparing names shows that the right two
    // went, not just two.
    for (const auto& c : fake.CallsOf({"network", "rm"}))
      removed.insert(c.back());
    EXPECT_EQ(removed, (std::set<std::string>{"vornwell-net-dead",
                                              "vornwell-net-unlabelled"}));
  }
}

// The size limit is first passed with the newer flag, and when that is refused, again with the
// older one, which makes two calls.
TEST(Runtime, BuilderCacheFallsBackToKeepStorage) {
  FakeRuntime fake({"docker", "podman"});
  RuntimeInfo rt{.path = fake.bin() + "/docker", .name = "docker"};
  PruneBuilderCache(Context::Background(),
                    fake.MakeHost({"VORNWELL_CHECK_BUILDER_CACHE_MAX=512m"}),
                    rt);
  auto calls = fake.CallsOf({"builder", "prune"});
  ASSERT_EQ(calls.size(), 2u);
  // 512m is converted to bytes: 512 * 1024 * 1024 = 536870912. It sits at index 4, right after its
  // flag.
  EXPECT_EQ(calls[0][4], "536870912");
  EXPECT_EQ(calls[1][3], "--keep-storage");
  // From here on nothing may be recorded: "OFF" turns pruning off whatever its case, and podman
  // has no builder cache to prune this way.
  fake.Clear();
  PruneBuilderCache(Context::Background(),
                    fake.MakeHost({"VORNWELL_CHECK_BUILDER_CACHE_MAX=OFF"}),
                    rt);
  rt = {.path = fake.bin() + "/podman", .name = "podman"};
  PruneBuilderCache(Context::Background(), fake.MakeHost({}), rt);
  EXPECT_TRUE(fake.Calls().empty());
}

TEST(Runtime, BuildsOfOneTagInOneProcessRunOnce) {
  FakeRuntime fake({"docker"});
  // The build takes a second, which gives the two threads time to overlap; an instant build could
  // finish before the second caller arrives.
  Host h = fake.MakeHost({"FAKE_BUILD_SECONDS=1"});
  const RuntimeInfo rt{.path = fake.bin() + "/docker", .name = "docker"};
  std::vector<Result<BuildOutcome>> out(2);
  {
    // The threads are joined when this block ends, so both results are complete before they are
    // read. Each thread writes its own element of a vector that is sized beforehand, so no lock is
    // needed.
    std::vector<std::jthread> threads;
    for (int i = 0; i < 2; ++i) {
      threads.emplace_back([&, i] {
        out[i] =
            PrepareContainerImage(Context::Background(), h, rt, "busybox:1",
                                  {"echo a"}, std::chrono::seconds(30));
      });
    }
  }
  ASSERT_TRUE(out[0].has_value() && out[1].has_value());
  // Exactly one caller built the image and the other found it already there; which of them is left
  // open.
  EXPECT_NE(out[0]->existed, out[1]->existed);
  EXPECT_EQ(out[0]->tag, PreparedImageTag("busybox:1", {"echo a"}));
  EXPECT_EQ(fake.CallsOf({"build"}).size(), 1u);
  // The Dockerfile came on standard input, with no context beyond it.
  EXPECT_EQ(fake.CallsOf({"build"})[0][6], "-");
  // The order of the setup commands is part of the tag, since the same commands in another order
  // can leave a different image.
  EXPECT_NE(PreparedImageTag("busybox:1", {"echo a", "echo b"}),
            PreparedImageTag("busybox:1", {"echo b", "echo a"}));
  // A blank command is refused with its index, counted from 0.
  EXPECT_EQ(PrepareContainerImage(Context::Background(), h, rt, "busybox:1",
                                  {" "}, std::chrono::seconds(1))
                .error()
                .Text(),
            "setup commands: setup[0] is empty");
  EXPECT_EQ(*SetupDockerfile("busybox:1", {"a", "b"}),
            "FROM busybox:1\nRUN a\nRUN b\n");
}

// A removal that hangs is cut off after fifteen seconds and tried again; on
// podman the container is not first asked to stop, which costs ten seconds
// a shell or server as the container's first process never answers.
TEST(Runtime, AHungRemovalIsTriedAgainAfterFifteenSeconds) {
  // The fake hangs on removal, so this test really waits. The bound of 14 seconds leaves one
  // second of slack under the limit of fifteen.
  FakeRuntime fake({"docker"});
  const RuntimeInfo docker{.path = fake.bin() + "/docker", .name = "docker"};
  const auto start = std::chrono::steady_clock::now();
  RemoveContainer(fake.MakeHost({"FAKE_HANG_RM=1"}), docker,
                  "vornwell-run-0011223344556677");
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::seconds(14));
  EXPECT_EQ(fake.CallsOf({"rm"}).size(), 2u);
  // A name that reads as an option, one with a blank and an empty one are refused before the
  // runtime is called, so the count stays at two.
  for (std::string unsafe : {"-x", "a b", ""}) {
    RemoveContainer(fake.MakeHost({}), docker, unsafe);
  }
  EXPECT_EQ(fake.CallsOf({"rm"}).size(), 2u);
  EXPECT_EQ(RemoveContainerArgs(docker, "c"),
            (std::vector<std::string>{"rm", "-f", "-v", "--", "c"}));
  EXPECT_EQ(
      RemoveContainerArgs({.path = "podman", .name = "podman"}, "c"),
      (std::vector<std::string>{"rm", "-f", "-v", "--time", "0", "--", "c"}));
}

// The working containers of a killed build are those podman does not run
// whose record in podman's storage carries the mark of an ended build of
// this machine; nothing else in podman's storage is touched.
TEST(Runtime, KilledBuildsLoseOnlyTheirOwnWorkingContainers) {
  namespace fs = std::filesystem;
  FakeRuntime fake({"podman"});
  TempDir cache, storage;
  const RuntimeInfo rt{.path = fake.bin() + "/podman", .name = "podman"};
  const fs::path marks = fs::path(cache.path()) / kBuildMarksFolder;
  const auto now = fs::file_time_type::clock::now();
  // Writes a build mark by hand. The file name carries the state (".ended" or ".running"), the
  // content names the build and its machine, and the file time is set because the age of a running
  // mark matters.
  auto mark = [&](std::string name, std::string id, std::string host,
                  fs::file_time_type at) {
    WriteFile(marks / name, "id " + id + "\nhost " + host + "\nboot b\n");
    fs::last_write_time(marks / name, at);
  };
  mark("p1-aaaa.ended", "aaaa", MachineID(), now);
  mark("p2-bbbb.ended", "bbbb", "another-machine", now);
  // A build still running; one whose guard went too long ago is dropped.
  mark("p3-cccc.running", "cccc", MachineID(), now);
  mark("p4-dddd.running", "dddd", MachineID(), now - std::chrono::hours(200));
  // Writes a container's record where podman's storage would hold it. The mark travels as a build
  // secret, for example "id=vornwell-build-aaaa,src=/dev/null", the same text that BuildArgs gives
  // at the end of this test. An empty mark_id leaves the list empty, like a container from
  // somebody else's build.
  auto record = [&](std::string id, std::string mark_id) {
    WriteFile(fs::path(storage.path()) / "overlay-containers" / id /
                  "userdata/buildah.json",
              "{\"CommonBuildOpts\": {\"Secrets\": [" +
                  (mark_id.empty() ? std::string()
                                   : "\"id=vornwell-build-" + mark_id +
                                         ",src=/dev/null\"") +
                  "]}}");
  };
  record("aa01", "aaaa");
  record("aa02", "bbbb");
  record("aa03", "cccc");
  record("aa04", "aaaa");
  record("aa06", "");
  const nlohmann::json listing = {
      {{"Id", "aa01"}, {"State", "storage"}},   // the killed build's: goes
      {{"Id", "aa02"}, {"State", "storage"}},   // another machine's mark
      {{"Id", "aa03"}, {"State", "storage"}},   // a build that still runs
      {{"Id", "aa04"}, {"State", "running"}},   // a container podman runs
      {{"Id", "aa05"}, {"State", "storage"}},   // no record to read
      {{"Id", "aa06"}, {"State", "storage"}}};  // no mark: someone's own
  // The info answer gives the storage folder and its driver; "overlay" leads to the
  // "overlay-containers" folder in which the records above were written.
  Host h = fake.MakeHost({"VORNWELL_CHECK_CACHE_DIR=" + cache.path(),
                          "FAKE_INFO=" + storage.path() + "\toverlay",
                          "FAKE_PS=" + listing.dump()});
  EXPECT_EQ(CleanupKilledBuildContainers(Context::Background(), h, rt), 1);
  std::set<std::string> removed;
  for (const auto& c : fake.CallsOf({"rm"})) removed.insert(c.back());
  EXPECT_EQ(removed, (std::set<std::string>{"aa01"}));
  // A mark goes once its containers are dealt with. The other machine's mark is not ours to
  // settle, and the running build still needs its own.
  EXPECT_FALSE(fs::exists(marks / "p1-aaaa.ended"));
  EXPECT_TRUE(fs::exists(marks / "p2-bbbb.ended"));
  EXPECT_TRUE(fs::exists(marks / "p3-cccc.running"));
  EXPECT_FALSE(fs::exists(marks / "p4-dddd.running"));
  // docker keeps no such containers: nothing is listed.
  fake.Clear();
  // The mark is put back so that there would be work to do. The path is still podman's, so the
  // result of zero comes from the name "docker" alone.
  mark("p1-aaaa.ended", "aaaa", MachineID(), now);
  EXPECT_EQ(CleanupKilledBuildContainers(
                Context::Background(), h,
                {.path = fake.bin() + "/podman", .name = "docker"}),
            0);
  EXPECT_TRUE(fake.Calls().empty());
  const BuildMark m{.id = "ab12", .running = "r", .ended = "e"};
  EXPECT_EQ(m.BuildArgs(),
            (std::vector<std::string>{"--secret",
                                      "id=vornwell-build-ab12,src=/dev/null"}));
}

// Podman cannot resolve a short image name without search registries, so a generated file supplies
// them when the host names none. The first half checks how a configuration file is read, the
// second when the fallback is added.
TEST(Runtime, PodmanRegistriesFallback) {
  TempDir t;
  WriteFile(t / "qualified.conf",
            "# comment\nunqualified-search-registries = [\"example.org\"]\n");
  WriteFile(t / "multi.conf", "unqualified-search-registries = [\n\"a\"\n]\n");
  WriteFile(t / "empty.conf", "unqualified-search-registries = []\n");
  WriteFile(t / "commented.conf", "#unqualified-search-registries = [\"a\"]\n");
  EXPECT_TRUE(HasUnqualifiedSearchRegistries(t / "qualified.conf"));
  // An empty list, a commented one and a missing file count as no registries, and so does a list
  // whose entries start on the next line.
  for (std::string f : {"multi.conf", "empty.conf", "commented.conf", "none"}) {
    EXPECT_FALSE(HasUnqualifiedSearchRegistries(t / f)) << f;
  }
  // Both folders point into the temporary one, so the generated file does not land in the real
  // user's cache.
  Host h = EnvHost({"XDG_CACHE_HOME=" + t.path(), "HOME=" + t.path()});
  // The fallback adds a single variable after the caller's "A=1", which makes two entries.
  auto env = PodmanClientEnvWithPaths(h, {"A=1"}, {t / "empty.conf"});
  ASSERT_EQ(env.size(), 2u);
  EXPECT_EQ(env[1], "CONTAINERS_REGISTRIES_CONF=" +
                        t / "vornwell/podman-registries.conf");
  EXPECT_EQ(testutil::ReadAll(t / "vornwell/podman-registries.conf"),
            "# Auto-generated by vornwell because host registries.conf has no "
            "unqualified-search-registries.\nunqualified-search-registries = "
            "[\"docker.io\"]\n");
  EXPECT_EQ(PodmanClientEnvWithPaths(h, {"A=1"}, {t / "qualified.conf"}).size(),
            1u);
  // A registries file that the caller already chose wins: nothing is added, even though the host's
  // file has an empty list.
  EXPECT_EQ(PodmanClientEnvWithPaths(h, {"CONTAINERS_REGISTRIES_CONF=/x"},
                                     {t / "empty.conf"})
                .size(),
            1u);
}

}  // namespace
}  // namespace vn::checkexec
