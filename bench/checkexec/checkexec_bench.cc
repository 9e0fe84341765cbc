// The check executor's start-to-exit against the programs it wraps, one run
// of each per iteration, alternating, so that a change in the machine's load
// hits both alike:
//   BM_ContainerCheck: Run of a check with an image that runs `true`, against
//     `podman run --rm --network=none IMAGE sh -c true`, which runs without a
//     network as the check does (target: ratio of medians <= 1.1); and,
//     beside it with no target, against the same with podman's default
//     network, whose set-up the check never pays for;
//   BM_HostCheck: Run of a host check that runs `true`, against `sh -c true`
//     spawned and waited for the same way (target: <= 10 ms over it).
// Each runs on a generated workspace and on a real tree (/usr/include). The
// process pins itself to two cores first, as taskset would, so both sides
// share them. Peaks: this process's own (the executor runs in it) and the
// largest child reaped (the runtime or shell of either side).
#include <benchmark/benchmark.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <map>

#include "cli/internal/checkexec/checkexec.h"
#include "cli/internal/checkexec/podman_test_util.h"
#include "testing/testutil/testutil.h"

namespace vn::checkexec {
namespace {

using Clock = std::chrono::steady_clock;

struct Sides {
  std::vector<double> ours, peer;  // milliseconds
};
std::map<std::string, Sides> g_results;

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// Spawns argv with the environment, output to /dev/null, and waits.
double Spawn(const std::vector<std::string>& argv,
             const std::vector<std::string>& env, const std::string& dir) {
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
  const auto start = Clock::now();
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return Ms(Clock::now() - start);
}

struct Setup {
  testutil::TempDir cache, tmp, generated;
  RuntimeCache runtimes;
  Host host;
  std::vector<std::string> peer_env;
  Setup() {
    for (int i = 0; i < 200; ++i) {
      testutil::WriteFile(
          generated / ("d" + std::to_string(i % 10) + "/f" + std::to_string(i)),
          std::string(512, 'x'));
    }
    host = testing::PodmanFixture::MakeHost(cache.path(), &runtimes,
                                            {"TMPDIR=" + tmp.path()});
    host.temp_dir = tmp.path();
    peer_env = host.Environ();
  }
};

Setup& World() {
  static Setup* s = new Setup();
  return *s;
}

// Set when a benchmark could not run: the program then fails.
bool g_failed = false;

void Fail(benchmark::State& state, const std::string& why) {
  g_failed = true;
  state.SkipWithError(why.c_str());
}

void Compare(benchmark::State& state, const std::string& name,
             const std::string& root, bool container,
             bool peer_network = false) {
  Setup& w = World();
  if (container && !testing::PodmanFixture::Problem().empty()) {
    Fail(state, testing::PodmanFixture::Problem());
    return;
  }
  checks::CheckSpec spec;
  spec.name = "bench";
  spec.run = "true";
  if (container) spec.image = testing::kBusyboxImage;
  const std::vector<std::string> peer =
      !container     ? std::vector<std::string>{"sh", "-c", "true"}
      : peer_network ? std::vector<std::string>{"podman",
                                                "run",
                                                "--rm",
                                                "-v",
                                                root + ":/workspace",
                                                "-w",
                                                "/workspace",
                                                testing::kBusyboxImage,
                                                "sh",
                                                "-c",
                                                "true"}
                     : std::vector<std::string>{"podman",
                                                "run",
                                                "--rm",
                                                "--network=none",
                                                "-v",
                                                root + ":/workspace",
                                                "-w",
                                                "/workspace",
                                                testing::kBusyboxImage,
                                                "sh",
                                                "-c",
                                                "true"};
  Sides& sides = g_results[name];
  for (auto _ : state) {
    const auto start = Clock::now();
    auto r = Run(Context::Background(), w.host, root, spec);
    const double ours = Ms(Clock::now() - start);
    if (!r || r->status != "passed") {
      Fail(state, r ? r->summary : r.error().Text());
      return;
    }
    const double theirs = Spawn(peer, w.peer_env, root);
    if (theirs < 0) {
      Fail(state, "the peer failed: " + peer[0]);
      return;
    }
    sides.ours.push_back(ours);
    sides.peer.push_back(theirs);
  }
  state.counters["vn_ms"] = Median(sides.ours);
  state.counters["peer_ms"] = Median(sides.peer);
}

void BM_ContainerCheckGenerated(benchmark::State& s) {
  Compare(s, "container/generated", World().generated.path(), true);
}
void BM_ContainerCheckRealTree(benchmark::State& s) {
  Compare(s, "container/usr-include", "/usr/include", true);
}
// The peer with podman's default network: what a plain podman run costs,
// network set-up included, which the check (run without one) never pays.
void BM_ContainerCheckPeerWithNetwork(benchmark::State& s) {
  Compare(s, "container/generated, peer with its network",
          World().generated.path(), true, true);
}
void BM_HostCheckGenerated(benchmark::State& s) {
  Compare(s, "host/generated", World().generated.path(), false);
}
void BM_HostCheckRealTree(benchmark::State& s) {
  Compare(s, "host/usr-include", "/usr/include", false);
}

BENCHMARK(BM_ContainerCheckGenerated)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(15);
BENCHMARK(BM_ContainerCheckRealTree)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(15);
BENCHMARK(BM_ContainerCheckPeerWithNetwork)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(15);
BENCHMARK(BM_HostCheckGenerated)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(200);
BENCHMARK(BM_HostCheckRealTree)->Unit(benchmark::kMillisecond)->Iterations(200);

}  // namespace
}  // namespace vn::checkexec

int main(int argc, char** argv) {
  // Both sides on the same two cores.
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(0, &set);
  CPU_SET(1, &set);
  sched_setaffinity(0, sizeof set, &set);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  using vn::checkexec::g_results;
  using vn::checkexec::Median;
  for (const auto& [name, s] : g_results) {
    if (s.ours.empty()) continue;
    const double ours = Median(s.ours), peer = Median(s.peer);
    if (name.ends_with("with its network")) {
      std::printf(
          "%s: vn %.1f ms, podman run %.1f ms, ratio %.3f (no target: "
          "the peer sets up a network)\n",
          name.c_str(), ours, peer, ours / peer);
    } else if (name.starts_with("container")) {
      std::printf(
          "%s: vn %.1f ms, podman run --network=none %.1f ms, ratio "
          "%.3f (target <= 1.1)\n",
          name.c_str(), ours, peer, ours / peer);
    } else {
      std::printf(
          "%s: vn %.2f ms, sh -c %.2f ms, over by %.2f ms (target <= 10 ms)\n",
          name.c_str(), ours, peer, ours - peer);
    }
  }
  struct rusage self {
  }, children{};
  getrusage(RUSAGE_SELF, &self);
  getrusage(RUSAGE_CHILDREN, &children);
  std::printf(
      "peak memory: this process (the executor) %ld KiB; largest child "
      "(runtime or shell, either side) %ld KiB\n",
      self.ru_maxrss, children.ru_maxrss);
  using vn::checkexec::g_failed;
  if (g_failed)
    std::fprintf(stderr, "a benchmark failed; its row is missing\n");
  return g_failed ? 1 : 0;
}
