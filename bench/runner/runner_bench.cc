// A runner's overhead per check: one `vn runner start` (the real program)
// against the in-process test server; each iteration queues one host check
// of `true`, waits until the server holds its final result, and then spawns
// `sh -c true` and waits for it, so that a change in the machine's load hits
// both alike. Two trees: a generated one of 40 small files and a real one
// (the top level of /usr/include). Target: at most 20 ms over `sh -c true`
// per check. Peaks: the runner daemon's (its VmHWM before it is stopped) and
// the shell's own.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "bench/support/owned_child.h"
#include "testing/fakeserver/fake_server.h"
#include "testing/testutil/testutil.h"

namespace vn {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using json = nlohmann::json;
using namespace std::chrono_literals;

// Times a queued host check and a plain shell spawn back to back, in wall-clock milliseconds, and
// stores each pair at the same index of ours and peer. Both benchmarks go through Compare and
// share one World, which holds the server, the two commits and the runner daemon and is built on
// first use. A set-up failure is kept as text in World and turns into a skipped benchmark. main
// stops the daemon before it prints, because stopping is what records the daemon's peak memory.
struct Sides {
  std::vector<double> ours, peer;
};
// Keyed by the label that main prints. Samples of repeated runs of a benchmark add up here, so the
// printed median covers them all.
std::map<std::string, Sides> g_results;
long g_shell_peak_kib = 0;
long g_daemon_peak_kib = 0;

// Takes a copy, so sorting leaves the caller's samples in their order. An even count gives the
// upper of the two middle values: {1, 2, 3, 4} gives 3. An empty list gives 0.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}
double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// env becomes the child's whole environment; nothing is inherited from this process. The pointer
// arrays borrow the strings of argv and env, and both need their closing null. Returns -1 if the
// spawn fails; otherwise the caller has to wait for the pid.
pid_t Spawn(const std::vector<std::string>& argv,
            const std::vector<std::string>& env, bool quiet) {
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (quiet) {
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  }
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  return rc == 0 ? pid : -1;
}

// The peak resident size of a running process (VmHWM). A child's rusage
// would count the memory of this process, which it shared until its exec.
long PeakKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    // "VmHWM:" is 6 characters long, so atol starts after the colon, skips the blanks and stops at
    // the unit: "VmHWM:    5120 kB" gives 5120.
    if (line.starts_with("VmHWM:")) return std::atol(line.c_str() + 6);
  }
  return 0;
}

// The shell's own peak, as it reports it about itself.
long ShellPeakKiB() {
  // The single quotes keep popen's own shell from expanding $$, so the inner sh fills in its own
  // pid.
  FILE* p = ::popen("sh -c 'grep VmHWM /proc/$$/status'", "r");
  if (p == nullptr) return 0;
  char buf[256] = {0};
  long kib = 0;
  if (std::fgets(buf, sizeof buf, p) != nullptr) kib = std::atol(buf + 6);
  ::pclose(p);
  return kib;
}

struct World {
  std::unique_ptr<fakeserver::FakeServer> server;
  testutil::TempDir home, tmp;
  pid_t daemon = -1;
  // Empty means the world is ready. The constructor returns early on a failure, so this has to be
  // checked before the other members are used.
  std::string problem;
  std::string generated_commit, real_commit;
  std::vector<std::string> env;

  World() {
    auto s = fakeserver::FakeServer::Start();
    if (!s) {
      problem = s.error().Text();
      return;
    }
    server = std::move(*s);
    json gen = json::object();
    for (int i = 0; i < 40; ++i) {
      // File 5 becomes /bench/gen/d1/f5: four directories of ten files, 512 bytes each.
      gen["/bench/gen/d" + std::to_string(i % 4) + "/f" + std::to_string(i)] =
          std::string(512, 'x');
    }
    json seed = {
        {"users", {{{"username", "bench"}, {"token", "vnsess_bench"}}}},
        {"files", gen}};
    if (!server->Control("seed", seed)) {
      problem = "seed failed";
      return;
    }
    // Read before the next commit moves the head, so that this id keeps naming the generated tree.
    generated_commit = (*server->Control("head", {}))["commit_id"];
    json real = json::object();
    for (const auto& e : fs::directory_iterator("/usr/include")) {
      // Subdirectories are skipped, not descended into. is_regular_file follows symbolic links, so
      // a link to a file is stored with that file's content.
      if (!e.is_regular_file()) continue;
      std::ifstream in(e.path(), std::ios::binary);
      real["/bench/real/" + e.path().filename().string()] =
          std::string(std::istreambuf_iterator<char>(in), {});
    }
    if (!server->Control("commit", {{"files", real}, {"message", "real"}})) {
      problem = "commit failed";
      return;
    }
    real_commit = (*server->Control("head", {}))["commit_id"];

    fs::create_directories(fs::path(home.path()) / ".vornwell");
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the daemon starts. Its token is the one seeded for the user bench.
    std::ofstream(fs::path(home.path()) / ".vornwell/config.json")
        << json({{"server_addr", server->address()}, {"token", "vnsess_bench"}})
               .dump();
    env = {"HOME=" + home.path(),
           "TMPDIR=" + tmp.path(),
           "PATH=" +
               std::string(getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin"),
           "VN_SERVER_ADDR=" + server->address(),
           "VN_DISABLE_SELF_UPDATE=1",
           "VN_NO_UPDATE_CHECK=1",
           "VN_RUNNER_AUTO_UPGRADE=0"};
    // vn is looked for beside this program's own binary, whatever the working directory is.
    const std::string vn =
        (fs::read_symlink("/proc/self/exe").parent_path() / "vn").string();
    // Killed by the kernel if this program ends before Stop.
    const bool quiet = getenv("VN_BENCH_DAEMON_LOG") == nullptr;
    const int null_in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int null_out = quiet ? ::open("/dev/null", O_WRONLY | O_CLOEXEC) : -1;
    daemon = bench::SpawnOwned(
        {vn, "runner", "start", "--name", "bench", "--detach-after", "0",
         "--events-socket", "none", "--concurrency", "1", "--quiet"},
        env, null_in, null_out, quiet ? "/dev/null" : "");
    // Closed before the check of daemon, so that the failure path does not leak them.
    if (null_in >= 0) ::close(null_in);
    if (null_out >= 0) ::close(null_out);
    if (daemon < 0) {
      problem = "cannot start " + vn;
      return;
    }
    // Waits up to 30 s for the daemon to show as connected, so that its start-up is not charged to
    // the first check. The empty test has to come before the access to element 0.
    const auto deadline = Clock::now() + 30s;
    while (Clock::now() < deadline) {
      auto d = server->Control("runner-daemons", {});
      if (d && !(*d)["daemons"].empty() &&
          (*d)["daemons"][0]["connected"] == true)
        return;
      std::this_thread::sleep_for(20ms);
    }
    problem = "the runner never registered";
  }
  ~World() { Stop(); }
  void Stop() {
    // Both main and the destructor may call this; setting daemon to -1 below makes a second call
    // do nothing.
    if (daemon <= 0) return;
    // Has to come before the stop, since the memory figures in /proc go away with the process.
    g_daemon_peak_kib = PeakKiB(daemon);
    bench::StopOwned(daemon, SIGINT);
    daemon = -1;
  }
};

World* g_world = nullptr;
World& TheWorld() {
  // A world whose set-up failed is kept too, so the second benchmark reports the same problem
  // without trying again.
  if (g_world == nullptr) g_world = new World();
  return *g_world;
}

// Queues one check and waits for its final update on the server.
double RunOne(World& w, const std::string& commit, const std::string& prefix) {
  // The clock starts before the check is queued, so the result covers queueing, the run on the
  // daemon and the report back. Any failure, including a status other than passed, gives -1.
  const auto start = Clock::now();
  auto q = w.server->Control(
      "runner-queue",
      {{"account", "bench"},
       {"commit_id", commit},
       {"checks", {{{"command", "true"}, {"materialize_paths", {prefix}}}}}});
  if (!q) return -1;
  const std::string id = (*q)["run_ids"][0];
  for (;;) {
    auto r = w.server->Control("runner-run", {{"run_id", id}});
    if (!r) return -1;
    if (!(*r)["final"].is_null()) {
      if ((*r)["final"]["status"] != "passed") return -1;
      return Ms(Clock::now() - start);
    }
    // The pause keeps the polling from spinning. It also sets the resolution: a result can be seen
    // about 0.2 ms late, plus the time of one request.
    std::this_thread::sleep_for(200us);
  }
}

double Shell(const World& w) {
  const auto start = Clock::now();
  pid_t pid = Spawn({"sh", "-c", "true"}, w.env, true);
  if (pid < 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return Ms(Clock::now() - start);
}

void Compare(benchmark::State& state, const std::string& name, bool real) {
  World& w = TheWorld();
  if (!w.problem.empty()) {
    state.SkipWithError(w.problem.c_str());
    return;
  }
  // Taken after the problem check, so a failed set-up adds no entry. The reference stays valid
  // because std::map does not move its elements on insertion.
  Sides& sides = g_results[name];
  for (auto _ : state) {
    double ours = RunOne(w, real ? w.real_commit : w.generated_commit,
                         real ? "real" : "gen");
    if (ours < 0) {
      state.SkipWithError("the check did not pass on the runner");
      return;
    }
    double peer = Shell(w);
    sides.ours.push_back(ours);
    sides.peer.push_back(peer);
  }
  // The time per iteration in the benchmark's own table covers the check and the shell together;
  // these counters tell them apart.
  state.counters["vn_ms"] = Median(sides.ours);
  state.counters["peer_ms"] = Median(sides.peer);
}

void BM_RunnerHostCheckGenerated(benchmark::State& s) {
  Compare(s, "runner host check, generated tree (40 files)", false);
}
void BM_RunnerHostCheckRealTree(benchmark::State& s) {
  Compare(s, "runner host check, /usr/include top level", true);
}

// A fixed count gives 100 pairs per run and avoids the library's trial runs, whose samples would
// also land in g_results.
BENCHMARK(BM_RunnerHostCheckGenerated)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(100);
BENCHMARK(BM_RunnerHostCheckRealTree)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(100);

}  // namespace
}  // namespace vn

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Null when no benchmark ran, for example because a filter matched none.
  if (vn::g_world != nullptr) vn::g_world->Stop();
  vn::g_shell_peak_kib = vn::ShellPeakKiB();
  for (const auto& [name, s] : vn::g_results) {
    // A benchmark skipped before its first pair leaves an empty entry, whose medians would be 0
    // and whose ratio would be 0 / 0.
    if (s.ours.empty()) continue;
    const double ours = vn::Median(s.ours), peer = vn::Median(s.peer);
    // Medians of 12 ms and 2 ms print as over by 10.00 ms, ratio 6.0. The target applies to the
    // difference, not to the ratio.
    std::printf(
        "%s: vn runner %.2f ms, sh -c true %.2f ms, over by %.2f ms per check, "
        "ratio %.1f (target <= 20 ms over)\n",
        name.c_str(), ours, peer, ours - peer, ours / peer);
  }
  std::printf("peak memory: runner daemon %ld KiB, sh -c true %ld KiB\n",
              vn::g_daemon_peak_kib, vn::g_shell_peak_kib);
  return 0;
}
