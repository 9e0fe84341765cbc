// Limits, control groups, the environment file, the container's argument
// list and the built images' confinement.
#include "cli/internal/checkexec/isolation.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "cli/internal/checkexec/check_cache.h"
#include "cli/internal/checkexec/container_run.h"
#include "cli/internal/checkexec/images.h"
#include "cli/internal/checkexec/services.h"
#include "platform/fs.h"
#include "platform/host_process.h"
#include "platform/process.h"
#include "testing/testutil/testutil.h"

namespace vn::checkexec {
namespace {

using testutil::TempDir;
using testutil::WriteFile;

// Pins the rules that keep check containers confined and let a later run tell its own leftovers
// from a live one's. Most tests build a Host from environment strings, pass it to one function and
// compare the returned text or argument list exactly, so a changed flag, order or message shows up
// here. Control group trees, environment files and build contexts are made in temporary folders.
// The later tests share one idea of identity: a process is its id plus its start time, and names
// or labels that carry both decide what may be removed.
TEST(Isolation, LimitsAreCappedByTheMachinesCeilings) {
  Host plain = EnvHost({});
  // The blanks around 8g are deliberate: the ceiling is trimmed before it is parsed, or the 8g
  // expected below would not come out.
  Host low = EnvHost({"VORNWELL_CHECK_MAX_MEMORY= 8g ", "VORNWELL_CHECK_MAX_CPUS=4"});
  Host junk = EnvHost({"VORNWELL_CHECK_MAX_MEMORY=lots", "VORNWELL_CHECK_MAX_CPUS=-1"});
  // The arguments after the host are the requested limit and the default. With no ceiling in the
  // environment the built-in one is 16g, so a request of 32g comes back as 16g.
  EXPECT_EQ(*CappedMemoryLimit(plain, "32g", "4g"), "16g");
  EXPECT_EQ(*CappedMemoryLimit(low, "512m", "4g"), "512m");
  // An empty request takes the default, and the default is capped too: 16g under a ceiling of 8g
  // gives 8g.
  EXPECT_EQ(*CappedMemoryLimit(low, "", "16g"), "8g");
  // A ceiling that cannot be parsed, or is negative, does not lift the cap: the built-in 16g and 8
  // CPUs apply again.
  EXPECT_EQ(*CappedMemoryLimit(junk, "32g", "4g"), "16g");
  EXPECT_EQ(*CappedCPULimit(plain, "16", "2"), "8");
  EXPECT_EQ(*CappedCPULimit(plain, "0.5", "2"), "0.5");
  EXPECT_EQ(*CappedCPULimit(plain, "", "2"), "2");
  EXPECT_EQ(*CappedCPULimit(low, "1.25", "2"), "1.25");
  EXPECT_EQ(*CappedCPULimit(junk, "16", "2"), "8");
  // A malformed request is an error, unlike a malformed ceiling, which falls back.
  EXPECT_FALSE(CappedMemoryLimit(plain, "-1g", "4g").has_value());
}

TEST(Isolation, ControllersFollowTheControlGroupFiles) {
  TempDir t;
  // The first path is the file naming the process's own control group, the second the root of the
  // control group tree. The path after "0::" is looked up below that root, here v2/user.slice/me.
  CgroupFiles v2{t / "self", t / "v2"};
  WriteFile(t / "self", "0::/user.slice/me\n");
  WriteFile(t / "v2/cgroup.controllers", "cpuset cpu io memory pids\n");
  WriteFile(t / "v2/user.slice/me/cgroup.controllers", "cpu memory\n");
  // The root lists pids but the user's own group does not. The flag selects which list counts:
  // false reads the root's, true (rootless) reads the nested one, so the same controller is
  // available to one and missing for the other.
  EXPECT_TRUE(CgroupControllerAvailableForRuntime(false, "pids", v2));
  EXPECT_FALSE(CgroupControllerAvailableForRuntime(true, "pids", v2));
  RuntimeInfo rootless{.path = "/bin/podman", .name = "podman", .rootless = true};
  EXPECT_EQ(MissingRootlessCgroupControllers(rootless, v2),
            std::vector<std::string>{"pids"});
  RuntimeInfo rootful{.path = "/bin/podman", .name = "podman"};
  EXPECT_TRUE(MissingRootlessCgroupControllers(rootful, v2).empty());

  // With no cgroup.controllers at the root the v1 layout is tried, where a controller is present
  // if its limit file exists. There is none for cpu, so that one is unavailable.
  CgroupFiles v1{t / "self", t / "v1"};
  WriteFile(t / "v1/memory/memory.limit_in_bytes", "");
  WriteFile(t / "v1/pids/pids.max", "");
  EXPECT_TRUE(CgroupControllerAvailableForRuntime(false, "memory", v1));
  EXPECT_FALSE(CgroupControllerAvailableForRuntime(false, "cpu", v1));
  // When the tree does not exist nothing can be learned from it, and the controllers count as
  // available, so an unreadable layout does not drop the limits.
  CgroupFiles none{t / "self", t / "absent"};
  for (std::string c : {"cpu", "memory", "pids"}) {
    EXPECT_TRUE(CgroupControllerAvailableForRuntime(false, c, none)) << c;
  }
}

TEST(Isolation, EnvironmentFileIsPrivateAndRemovedOnce) {
  TempDir t;
  Host h = EnvHost({});
  h.temp_dir = t.path();
  // With no variables and no home there is nothing to write: the path stays empty, and cleanup
  // must still be callable.
  auto none = WriteContainerEnvFile(h, {}, "");
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(none->path, "");
  none->cleanup();

  auto f = WriteContainerEnvFile(h, {{"B", "2"}, {"A", "1"}}, "/tmp/vornwell-home");
  ASSERT_TRUE(f.has_value());
  // HOME comes first when it is supplied as the default, then the variables by name, although B
  // was given before A.
  EXPECT_EQ(testutil::ReadAll(f->path), "HOME=/tmp/vornwell-home\nA=1\nB=2\n");
  // The file may hold secrets, so both it and the folder made for it are closed to other users.
  EXPECT_EQ(platform::Stat(f->path)->Perm(), 0600u);
  EXPECT_EQ(platform::Stat(platform::Dir(f->path))->Perm(), 0700u);
  // The folder name carries this process's id, which lets a sweep for dead owners decide whether
  // it may go.
  EXPECT_TRUE(platform::Base(platform::Dir(f->path))
                  .starts_with("vornwell-ci-env-p" +
                               std::to_string(platform::Getpid()) + "-"));
  // The second call must do nothing harmful, since several exit paths may each clean up. The empty
  // listing after it shows that the folder went along with the file.
  f->cleanup();
  f->cleanup();
  EXPECT_TRUE(platform::ReadDirNames(t.path())->empty());

  // A HOME among the variables wins over the default, and only one HOME line is written.
  auto own_home = WriteContainerEnvFile(h, {{"HOME", "/h"}}, "/tmp/x");
  EXPECT_EQ(testutil::ReadAll(own_home->path), "HOME=/h\n");
  own_home->cleanup();
  // The file has one variable per line, so a newline in a value would start another entry. It is
  // refused both in the home and in a variable.
  EXPECT_EQ(WriteContainerEnvFile(h, {}, "a\nb").error().Text(),
            "invalid container HOME value");
  EXPECT_FALSE(WriteContainerEnvFile(h, {{"A", "x\ny"}}, "").has_value());
}

TEST(Isolation, BuildTLSArguments) {
  TempDir t;
  WriteFile(t / "ca.pem", "x");
  Host h = EnvHost({"SSL_CERT_FILE= " + t / "ca.pem"});
  // The runtime is recognised by its base name in any letter case. The certificate is mounted
  // read-only at the same path as on the host, so the variable's value holds inside the container
  // as well.
  EXPECT_EQ(ContainerBuildTLSArgs(h, "/usr/bin/Podman"),
            (std::vector<std::string>{"--volume",
                                      t / "ca.pem" + ":" + t / "ca.pem" + ":ro",
                                      "--env", "SSL_CERT_FILE=" + t / "ca.pem"}));
  EXPECT_TRUE(ContainerBuildTLSArgs(h, "docker").empty());
  EXPECT_TRUE(ContainerBuildTLSArgs(h, "podman.exe").empty());
  // The variable names a folder here, not a file, and so yields no arguments.
  EXPECT_TRUE(ContainerBuildTLSArgs(EnvHost({"SSL_CERT_FILE=" + t.path()}), "podman")
                  .empty());
}

// Joins with single blanks so that neighbouring arguments can be searched for as one text. The
// boundaries are lost: "make test" looks the same as one argument or two.
std::string Joined(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& a : v) s += (s.empty() ? "" : " ") + a;
  return s;
}

TEST(Isolation, ContainerArgumentsNetworkAndStaging) {
  checks::CheckSpec s;
  s.name = "c";
  s.run = "make test";
  const std::string image = "busybox:1";
  ContainerRunOptions o;
  CgroupFiles no_pids{"/nonexistent", ""};
  TempDir t;
  WriteFile(t / "v1/memory/memory.limit_in_bytes", "");
  WriteFile(t / "v1/cpu/cpu.cfs_quota_us", "");
  // This v1 tree has memory and cpu files but none for pids, which is why the expected arguments
  // below hold no --pids-limit.
  o.cgroup = CgroupFiles{"/nonexistent", t / "v1"};
  auto args = ContainerRunArgs(EnvHost({}), "/ws", image, "vornwell-run-1", s, o);
  ASSERT_TRUE(args.has_value());
  const std::string a = Joined(*args);
  EXPECT_TRUE(a.starts_with("run --rm --name vornwell-run-1 "
                            "--security-opt=no-new-privileges --cap-drop=ALL "
                            "--memory=4g --cpus=2 --label vornwell.managed=1"))
      << a;
  // Without a request for network access the container gets none. The "--" ends the options, so an
  // image name cannot be taken for one.
  EXPECT_NE(a.find("-v /ws:/workspace -w /workspace --network=none -- "
                   "busybox:1 sh -c make test"),
            std::string::npos)
      << a;
  // Network access alone adds no flag and leaves the engine's default network in place; the host's
  // network needs the environment variable as well.
  s.network = true;
  EXPECT_EQ(Joined(*ContainerRunArgs(EnvHost({}), "/ws", image, "n", s, o))
                .find("--network"),
            std::string::npos);
  EXPECT_NE(Joined(*ContainerRunArgs(EnvHost({"VORNWELL_CHECK_HOST_NETWORK= 1 "}),
                                     "/ws", image, "n", s, o))
                .find("--network=host"),
            std::string::npos);
  // A run's own network takes precedence over the host network variable, and each service name
  // then resolves to the loopback address.
  o.network = "vornwell-net-1";
  o.service_hosts = {"db"};
  EXPECT_NE(Joined(*ContainerRunArgs(EnvHost({"VORNWELL_CHECK_HOST_NETWORK=1"}),
                                     "/ws", image, "n", s, o))
                .find("--network=vornwell-net-1 --add-host db:127.0.0.1"),
            std::string::npos);
  for (std::string bad : {"-x", "a b", ""}) {
    EXPECT_EQ(ContainerRunArgs(EnvHost({}), "/ws", image, bad, s, o).error().Text(),
              "invalid container name \"" + bad + "\"");
  }
  // Staging: never with a cache path in the workspace.
  Host staged = EnvHost({"VORNWELL_CHECK_STAGE_WORKSPACE=On",
                         "VORNWELL_CHECK_STAGE_SIZE=512M"});
  // The switch and the size are read in any letter case: On enables staging and 512M becomes 512m.
  // A cache path outside /workspace does not stand in the way.
  EXPECT_EQ(WorkspaceStageTmpfs(staged, {"/root/.cache"}),
            "/workspace:exec,size=512m,mode=1777");
  EXPECT_EQ(WorkspaceStageTmpfs(staged, {"/workspace/node_modules"}), "");
  // Zero, a fraction and 10t are not accepted as sizes, and each falls back to 4g rather than
  // failing the check.
  for (std::string size : {"0", "1.5g", "10t"}) {
    EXPECT_EQ(StageSize(EnvHost({"VORNWELL_CHECK_STAGE_SIZE=" + size})), "4g");
  }
  EXPECT_EQ(WorkspaceStageTmpfs(EnvHost({"VORNWELL_CHECK_STAGE_WORKSPACE=2"}), {}),
            "");
}

TEST(Isolation, CachePathsAndFolders) {
  // The first three spellings differ only by a trailing slash or blanks and collapse into one
  // entry. The result keeps the order of first appearance and is not sorted, as /root before /go
  // shows.
  auto p = NormalizedContainerCachePaths({"/root/.cache/", " /root/.cache ",
                                          "/root/.cache", "/go//pkg/./mod"});
  EXPECT_EQ(*p, (std::vector<std::string>{"/root/.cache", "/go/pkg/mod"}));
  struct Bad {
    std::string path, message;
  };
  // The .. segment is looked for before the path is simplified: "/a/../b" would otherwise become
  // "/b" and pass. Control characters appear escaped in the message, so it stays on one line.
  for (const auto& b : std::vector<Bad>{
           {"relative/dir",
            "cache path \"relative/dir\" must be absolute inside the container"},
           {"/a/../b", "cache path \"/a/../b\" contains .. segment"},
           {"/", "cache path \"/\" must not be the container root"},
           {"  ", "cache path is empty"},
           {"/a\nb", "cache path \"/a\\nb\" contains control characters"}}) {
    EXPECT_EQ(NormalizedContainerCachePaths({b.path}).error().Text(), b.message);
  }
  // The name must be the same for the same pair, or a later run would not find its cache again.
  // Another first argument gives another folder, and the length is fixed at 24.
  EXPECT_EQ(CheckCacheDirName("s", "/p"), CheckCacheDirName("s", "/p"));
  EXPECT_NE(CheckCacheDirName("s", "/p"), CheckCacheDirName("t", "/p"));
  EXPECT_EQ(CheckCacheDirName("s", "/p").size(), 24u);
}

TEST(Isolation, ServiceNamesAndArguments) {
  // Capitals, a dash at either end and a length of 64 are each refused.
  for (std::string bad : std::vector<std::string>{"DB", "-db", std::string(64, 'a'), "db-"}) {
    EXPECT_EQ(ValidateServiceSpec({.name = bad, .image = "x"}).error().Text(),
              "invalid service name \"" + bad + "\"");
  }
  checks::ServiceSpec svc{.name = "db-1", .image = "postgres:16"};
  EXPECT_TRUE(ValidateServiceSpec(svc).has_value());
  CgroupFiles none{"/nonexistent", "/nonexistent-cgroup"};
  // The service asks for no memory itself, so its default is cut to this ceiling and shows up as
  // --memory=512m.
  Host low = EnvHost({"VORNWELL_CHECK_MAX_MEMORY=512m"});
  auto a = ServiceRunArgsForRuntime(low, "vornwell-svc-1", "vornwell-net-1",
                                    "/tmp/env", false, svc, none);
  // The control group root is absent here, so pids counts as available and --pids-limit is
  // present, unlike in the container test above.
  EXPECT_TRUE(Joined(*a).starts_with(
      "run -d --name vornwell-svc-1 --network vornwell-net-1 "
      "--security-opt=no-new-privileges --pids-limit=2048 --memory=512m "
      "--cpus=1 --label"))
      << Joined(*a);
  EXPECT_TRUE(Joined(*a).ends_with(
      "--network-alias db-1 --env-file /tmp/env -- postgres:16"));
  // An alias is only meaningful on a network made for the run. On the host's network or in another
  // container's the engine would not accept it, so the flag is left out.
  auto host_net = ServiceRunArgsForRuntime(low, "n", "host", "", false, svc, none);
  EXPECT_EQ(Joined(*host_net).find("--network-alias"), std::string::npos);
  auto shared = ServiceRunArgsForRuntime(low, "n", "container:x", "", false, svc, none);
  EXPECT_EQ(Joined(*shared).find("--network-alias"), std::string::npos);
}

TEST(Isolation, OrphanRules) {
  const int self = platform::Getpid();
  const std::set<std::string> live = {"vornwell-net-live"};
  // Builds a container labelled with this machine and this boot unless another host is given. An
  // owner of 0 stands for a container without an owner label.
  auto c = [&](std::string name, std::string state, int owner,
               std::vector<std::string> nets, std::string host = "") {
    ManagedContainerInfo i;
    i.name = std::move(name);
    i.state = std::move(state);
    i.owner_pid = owner;
    i.has_owner_pid = owner > 0;
    i.networks = std::move(nets);
    i.owner_host = host.empty() ? MachineID() : host;
    i.owner_boot = BootID();
    return i;
  };
  platform::Command cmd;
  cmd.argv = {"true"};
  // The command has finished by the time its id is read, which gives the id of a process that is
  // gone.
  const int dead = platform::RunCommand(Context::Background(), cmd)->pid;
  EXPECT_FALSE(IsOrphanedManagedContainer(c("vornwell-run-a", "running", self, {}), self, live));
  EXPECT_TRUE(IsOrphanedManagedContainer(c("vornwell-run-a", "running", dead, {}), self, live));
  // The owner's machine is checked first: even an exited container with a dead owner id is left
  // alone when another machine made it, because the id means nothing here.
  EXPECT_FALSE(IsOrphanedManagedContainer(c("vornwell-run-a", "exited", dead, {}, "elsewhere"), self, live));
  // Without an owner id the state decides: an exited container is an orphan, a running one is
  // kept.
  EXPECT_TRUE(IsOrphanedManagedContainer(c("vornwell-run-a", "exited", 0, {}), self, live));
  EXPECT_FALSE(IsOrphanedManagedContainer(c("vornwell-run-a", "running", 0, {}), self, live));
  // A running service without an owner id is judged by its networks. It is an orphan on a run
  // network that no live run uses, and kept when a network is live or when it is on no run network
  // at all, as with bridge.
  EXPECT_TRUE(IsOrphanedManagedContainer(c("vornwell-svc-a", "running", 0, {"vornwell-net-x"}), self, live));
  EXPECT_FALSE(IsOrphanedManagedContainer(c("vornwell-svc-a", "running", 0, {"vornwell-net-live"}), self, live));
  EXPECT_FALSE(IsOrphanedManagedContainer(c("vornwell-svc-a", "running", 0, {"bridge"}), self, live));
  // The id is this live process's, yet the label comes from another boot, so the match is a
  // coincidence and the container is an orphan.
  ManagedContainerInfo earlier_boot = c("vornwell-run-a", "running", self, {});
  earlier_boot.owner_boot = "another-boot";
  EXPECT_TRUE(IsOrphanedManagedContainer(earlier_boot, self, live));
  // This process's id with another start time was an earlier process's.
  ManagedContainerInfo mine = c("vornwell-run-a", "running", self, {});
  mine.owner_start = platform::SelfHostProcess().start_ticks;
  EXPECT_FALSE(IsOrphanedManagedContainer(mine, self, live));
  mine.owner_start += 1;
  EXPECT_TRUE(IsOrphanedManagedContainer(mine, self, live));
  EXPECT_EQ(ParseManagedContainerLine(
                "vornwell-run-1\trunning\t42\tnet-a\thost-1\tboot-1\t98765")
                .owner_start,
            98765u);

  // A status text counts as running, the comma at the end adds no empty network, and the carriage
  // return is trimmed from the boot label. The seventh field, the start time, may be absent.
  auto parsed = ParseManagedContainerLine(
      "vornwell-svc-1\tUp 3 minutes\t42\tnet-a, net-b,\thost-1\tboot-1\r");
  EXPECT_EQ(parsed.state, "running");
  EXPECT_EQ(parsed.owner_pid, 42);
  EXPECT_EQ(parsed.networks, (std::vector<std::string>{"net-a", "net-b"}));
  // A line cut off after three fields still parses, and an id that is not a number leaves the
  // container without an owner.
  EXPECT_EQ(ParseManagedContainerLine("vornwell-run-1\texited\tabc").has_owner_pid,
            false);
}

TEST(Isolation, TemporaryEntriesOfDeadOwners) {
  TempDir t;
  platform::Command cmd;
  cmd.argv = {"true"};
  const std::string dead =
      std::to_string(platform::RunCommand(Context::Background(), cmd)->pid);
  const std::string self = std::to_string(platform::Getpid());
  // The same id with another start time was an earlier process's.
  const platform::HostProcess me = platform::SelfHostProcess();
  // One tick more than the real start time is enough to make the tag name a different, dead
  // process.
  const std::string reused =
      "vornwell-ci-build-p" + self + "-t" + std::to_string(me.start_ticks + 1);
  const std::string mine =
      "vornwell-ci-build-p" + self + "-t" + std::to_string(me.start_ticks);
  for (std::string n : std::vector<std::string>{
           "vornwell-check-p" + dead + "-x", "vornwell-check-p" + self + "-x",
           "vornwell-check-p0-x", reused + "-0a", mine + "-0b",
           "vornwell-check-pabc-x", "vornwell-check-p123",
           "vornwell-local-ci-p" + dead + "-x",
           "vn-check-home-p" + dead + "-y"}) {
    // Each name becomes a folder with a file in it, so the sweep has to remove whole trees.
    WriteFile(t / n + "/f", "");
  }
  WriteFile(t / "vornwell-ci-env-123", "");
  // Ten entries exist. Three have a dead owner and go at once whatever their age: the two tagged
  // with the finished command's id, under vornwell-check and vn-check-home, and the one with the
  // wrong start time. Names without a usable owner are too young for the one-hour limit.
  EXPECT_EQ(CleanupOrphanedTempDirs(t.path(), std::chrono::hours(1)), 3);
  auto left = *platform::ReadDirNames(t.path());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left.size(), 7u);
  // With no minimum age the four without a usable owner go too: p0, pabc, p123 without a further
  // part, and vornwell-ci-env-123. The live process's two stay, and so does the vornwell-local-ci
  // folder, which this sweep passes over although its owner is dead.
  EXPECT_EQ(CleanupOrphanedTempDirs(t.path(), std::chrono::nanoseconds(0)), 4);
  left = *platform::ReadDirNames(t.path());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{
                      "vornwell-check-p" + self + "-x", mine + "-0b",
                      "vornwell-local-ci-p" + dead + "-x"}));
  EXPECT_EQ(
      CheckTempDirPattern("vornwell-check"),
      "vornwell-check-p" + self + "-t" + std::to_string(me.start_ticks) + "-*");
  EXPECT_EQ(*CheckCacheMaxBytes(EnvHost({})), int64_t{4} << 30);
  // OFF in any letter case gives 0, which is distinct from an unset variable's 4 GiB. MB counts in
  // powers of two, and a blank inside the value is an error.
  EXPECT_EQ(*CheckCacheMaxBytes(EnvHost({"VORNWELL_CHECK_CACHE_MAX=OFF"})), 0);
  EXPECT_EQ(*CheckCacheMaxBytes(EnvHost({"VORNWELL_CHECK_CACHE_MAX=512MB"})),
            int64_t{512} << 20);
  EXPECT_FALSE(CheckCacheMaxBytes(EnvHost({"VORNWELL_CHECK_CACHE_MAX=1 g"})));
}

TEST(Isolation, TempOwnerTagsNameOneProcess) {
  struct Case {
    std::string name;
    std::optional<std::pair<int, uint64_t>> owner;
  };
  // A start time of 0 means the id is known but the start is not, which is what a missing or
  // malformed t part yields. The 19-digit start exceeds a signed 64-bit number but fits an
  // unsigned one. A ten-digit id is refused for its length, and an id with nothing after it names
  // no owner.
  const Case cases[] = {
      {"vornwell-check-p123-t4567-0a1b2c3d4e", {{123, 4567}}},
      {"vornwell-ci-build-p6743-t9999999999999999999-0a",
       {{6743, 9999999999999999999ull}}},
      {"vornwell-check-p123-0a1b2c3d4e", {{123, 0}}},
      {"vornwell-check-p123-t-0a", {{123, 0}}},
      {"vornwell-check-p123-t12x-0a", {{123, 0}}},
      {"vornwell-check-p0-t1-x", std::nullopt},
      {"vornwell-check-p-t1-x", std::nullopt},
      {"vornwell-check-pabc-x", std::nullopt},
      {"vornwell-check-p123", std::nullopt},
      {"vornwell-check-p1234567890-x", std::nullopt},
      {"vornwell-check-123-x", std::nullopt},
      {"vornwell-other-p123-t1-x", std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<platform::HostProcess> got = ParseTaggedTempOwner(c.name);
    ASSERT_EQ(got.has_value(), c.owner.has_value()) << c.name;
    if (!got) continue;
    EXPECT_EQ(got->pid, c.owner->first) << c.name;
    EXPECT_EQ(got->start_ticks, c.owner->second) << c.name;
  }
  EXPECT_EQ(platform::ParseOwnerTag("vornwell-local-ci-p9-t8-0a",
                                    "vornwell-local-ci-")
                ->start_ticks,
            8u);

  // What this process tags is read back as this process.
  TempDir t;
  auto made =
      platform::MkdirTemp(t.path(), CheckTempDirPattern("vornwell-check"));
  ASSERT_TRUE(made);
  const platform::HostProcess me = platform::SelfHostProcess();
  // Zero stands for an unknown start, so a zero here would let the comparison below pass without
  // proving anything.
  ASSERT_GT(me.start_ticks, 0u);
  std::optional<platform::HostProcess> back =
      ParseTaggedTempOwner(platform::Base(*made));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->pid, me.pid);
  EXPECT_EQ(back->start_ticks, me.start_ticks);
}

TEST(Isolation, AnOwnerIsAliveOnlyWithItsStartTime) {
  platform::Command cmd;
  cmd.argv = {"true"};
  const int dead = platform::RunCommand(Context::Background(), cmd)->pid;
  const platform::HostProcess me = platform::SelfHostProcess();
  // The parent is a second live process, which shows that the start time is compared for others
  // and not only for the caller.
  const int parent = platform::ParentPid(me.pid);
  const uint64_t parent_start = *platform::ProcessStartTicks(parent);
  struct Case {
    platform::HostProcess owner;
    bool alive;
  };
  // A start of 0 matches a live process by id alone. Any other value must be equal: one tick
  // earlier fails just as one tick later does. A dead id stays dead with or without a start time.
  const Case cases[] = {
      {me, true},
      {{me.pid, 0}, true},
      {{me.pid, me.start_ticks + 1}, false},
      {{me.pid, me.start_ticks - 1}, false},
      {{parent, parent_start}, true},
      {{parent, parent_start + 1}, false},
      {{dead, 0}, false},
      {{dead, me.start_ticks}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::IsHostProcessAlive(c.owner), c.alive)
        << c.owner.pid << " started at " << c.owner.start_ticks;
  }
}

class BuiltImages : public ::testing::Test {
 protected:
  // The temporary path may itself run through a symlink; resolving it first keeps that link out of
  // the containment checks.
  void SetUp() override { root_ = *platform::Realpath(t_.path()); }
  Result<BuiltImage> Resolve(std::string dockerfile,
                             std::vector<std::string> inputs = {},
                             std::string context = "ctx",
                             std::string scope = "s") {
    checks::ImageBuild b{.context_dir = context,
                         .dockerfile = std::move(dockerfile),
                         .inputs = std::move(inputs)};
    return ResolveBuiltImage(root_, scope, &b);
  }
  TempDir t_;
  std::string root_;
};

TEST_F(BuiltImages, PathsAndLinksStayInsideTheContext) {
  WriteFile(root_ + "/ctx/Dockerfile", "FROM x\n");
  WriteFile(root_ + "/ctx/src/a.txt", "a");
  WriteFile(root_ + "/outside/o.txt", "o");
  struct Case {
    std::string dockerfile, message;
  };
  // The path's text is judged before the disk is consulted: "a/../../b" is reported as escaping
  // although there is no folder a.
  for (const auto& c : std::vector<Case>{
           {"../Dockerfile", "build path \"../Dockerfile\" escapes build context"},
           {"a/../../b", "build path \"a/../../b\" escapes build context"},
           {"/Dockerfile", "build path \"/Dockerfile\" must be relative to build context"},
           {"  ", "build path is empty"},
           {".", "build path \".\" must name a file"},
           {"src", "dockerfile src must be a regular file"},
           {"nope", "build input ctx/nope is not in the tree"}}) {
    EXPECT_EQ(Resolve(c.dockerfile).error().Text(), c.message) << c.dockerfile;
  }
  // Backslashes are turned into slashes, so the same spec names the same file whichever way it is
  // written.
  EXPECT_EQ(Resolve("src\\a.txt")->dockerfile, "src/a.txt");
  // Each bad entry is removed after its check, because the input "." walks the whole context and a
  // leftover would raise its own error in a later case.
  ASSERT_TRUE(platform::Symlink("/etc/hosts", root_ + "/ctx/abs").has_value());
  EXPECT_EQ(Resolve("Dockerfile", {"abs"}).error().Text(),
            "symlink abs has absolute target \"/etc/hosts\" outside build context");
  (void)platform::Remove(root_ + "/ctx/abs");
  ASSERT_TRUE(platform::Symlink("../outside/o.txt", root_ + "/ctx/up").has_value());
  EXPECT_EQ(Resolve("Dockerfile", {"."}).error().Text(),
            "symlink up target \"../outside/o.txt\" escapes build context");
  (void)platform::Remove(root_ + "/ctx/up");
  ASSERT_TRUE(platform::Symlink("../outside", root_ + "/ctx/dirlink").has_value());
  EXPECT_EQ(Resolve("Dockerfile", {"dirlink/o.txt"}).error().Text(),
            "build input dirlink/o.txt traverses symlink directory dirlink");
  (void)platform::Remove(root_ + "/ctx/dirlink");
  // A pipe must be refused by its mode and not opened, since opening one for reading waits for a
  // writer.
  ASSERT_EQ(::mkfifo((root_ + "/ctx/pipe").c_str(), 0600), 0);
  EXPECT_EQ(Resolve("Dockerfile", {"."}).error().Text(),
            "build input pipe has unsupported file mode");
  (void)platform::Remove(root_ + "/ctx/pipe");
  // A link whose target stays inside the context is allowed even if the target does not exist, and
  // the dockerfile itself may be a link.
  ASSERT_TRUE(platform::Symlink("missing-inside", root_ + "/ctx/dangling").has_value());
  ASSERT_TRUE(platform::Symlink("Dockerfile", root_ + "/ctx/Df").has_value());
  auto all = Resolve("Df", {".", "src/a.txt"});
  ASSERT_TRUE(all.has_value()) << all.error().Text();
  // The list is sorted, holds links under their own names, and names src/a.txt once although both
  // "." and the explicit input reach it.
  EXPECT_EQ(all->files, (std::vector<std::string>{"Df", "Dockerfile", "dangling",
                                                  "src/a.txt"}));
}

TEST_F(BuiltImages, TheTagFollowsContentsAndPlace) {
  WriteFile(root_ + "/ctx/Dockerfile", "FROM x\n");
  WriteFile(root_ + "/ctx/in.txt", "1");
  const std::string tag = Resolve("Dockerfile", {"in.txt"})->tag;
  EXPECT_TRUE(tag.starts_with("vornwell-ci/build-")) << tag;
  // The tag is the prefix, 16 characters for the place, a colon, and 24 for the contents.
  EXPECT_EQ(tag.size(), std::string("vornwell-ci/build-").size() + 16 + 1 + 24);
  (void)platform::Touch(root_ + "/ctx/in.txt");
  // A new modification time does not change the tag, and neither does naming the same input twice
  // in different spellings.
  EXPECT_EQ(Resolve("Dockerfile", {"in.txt"})->tag, tag);
  EXPECT_EQ(Resolve("Dockerfile", {"in.txt", "./in.txt"})->tag, tag);
  // The executable bit is part of the contents: the same bytes with another mode need another
  // image.
  ASSERT_TRUE(platform::Chmod(root_ + "/ctx/in.txt", 0755).has_value());
  const std::string exec_tag = Resolve("Dockerfile", {"in.txt"})->tag;
  EXPECT_NE(exec_tag, tag);
  WriteFile(root_ + "/ctx/in.txt", "2");
  // The mode is set again after the rewrite, so the text is the only thing that differs from
  // exec_tag.
  ASSERT_TRUE(platform::Chmod(root_ + "/ctx/in.txt", 0755).has_value());
  EXPECT_NE(Resolve("Dockerfile", {"in.txt"})->tag, exec_tag);
  auto a = Resolve("Dockerfile", {"in.txt"}, "ctx", "s");
  auto b = Resolve("Dockerfile", {"in.txt"}, "ctx", "other");
  // The scope changes only the part before the colon, so equal contents are still recognisable
  // across scopes by the part after it.
  EXPECT_NE(a->family, b->family);
  EXPECT_EQ(a->tag.substr(a->tag.find(':')), b->tag.substr(b->tag.find(':')));

  // Copying refuses a destination that exists.
  TempDir dst;
  ASSERT_TRUE(CopyContext(a->root, dst.path(), a->files).has_value());
  EXPECT_EQ(testutil::ReadAll(dst / "in.txt"), "2");
  // The copy keeps the mode, which the tag also depends on.
  EXPECT_EQ(platform::Stat(dst / "in.txt")->Perm(), 0755u);
  EXPECT_FALSE(CopyContext(a->root, dst.path(), a->files).has_value());
}

}  // namespace
}  // namespace vn::checkexec
