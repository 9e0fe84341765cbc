// Start-up cost of vn against git: each iteration starts the program with
// its output sent to /dev/null and waits for it to exit. After the runs the
// program prints the ratio of the mean times of `vn --help` and
// `git --version`, and that of the library floor (an empty program linked
// with vn's shared libraries), which vn's own code cannot go below.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

extern char** environ;

namespace {

double g_vn_ns = 0;
double g_git_ns = 0;
double g_floor_ns = 0;

// Starts argv (a path or a name on PATH) and waits; false when it could not
// start or did not exit with 0.
bool RunOnce(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void Measure(benchmark::State& state, const std::vector<std::string>& argv,
             double* mean_ns) {
  int64_t runs = 0;
  auto total = std::chrono::nanoseconds::zero();
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    if (!RunOnce(argv)) {
      state.SkipWithError(("could not run " + argv[0]).c_str());
      return;
    }
    total += std::chrono::steady_clock::now() - start;
    runs++;
  }
  if (runs > 0) *mean_ns = static_cast<double>(total.count()) / runs;
}

void BM_VnHelp(benchmark::State& state) {
  Measure(state, {VN_BENCH_VN_BINARY, "--help"}, &g_vn_ns);
}
void BM_LibraryFloor(benchmark::State& state) {
  Measure(state, {VN_BENCH_FLOOR_BINARY}, &g_floor_ns);
}
void BM_GitVersion(benchmark::State& state) {
  Measure(state, {"git", "--version"}, &g_git_ns);
}

BENCHMARK(BM_GitVersion)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_LibraryFloor)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_VnHelp)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_vn_ns > 0 && g_git_ns > 0) {
    std::printf(
        "startup ratio vn --help / git --version: %.2f (target <= 1.5)\n",
        g_vn_ns / g_git_ns);
  }
  if (g_floor_ns > 0 && g_git_ns > 0) {
    std::printf("library floor / git --version: %.2f\n", g_floor_ns / g_git_ns);
  }
  return 0;
}
