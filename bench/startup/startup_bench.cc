// Start-up cost of vn against git: each run starts the program with its
// output sent to /dev/null and waits for it to exit, both pinned to the same
// cores (VN_BENCH_CORES, "2-4" by default: the benchmark pins itself before
// the first run and the programs inherit it, so that no pinning program's
// own start is timed with them, which would add the same millisecond or so
// to both sides and flatter the ratio). BM_VnHelp and
// BM_GitVersion time each program alone; BM_StartupRatio alternates git
// --version, vn --help and vn version, one run of each per iteration, so that
// a change in the machine's load hits them alike, and reports the ratios of
// vn's medians to git's, which the program prints at the end with the peak
// memories and the load at the first and the last run. VN_BENCH_VN_BEFORE names
// another vn (an earlier build): it then takes its turn in the same
// alternation, for a before-and-after figure under the same load. The peaks are
// each program's own, read through the small vn_bench_measure after the timed
// runs: a program spawned straight from the benchmark starts in the benchmark's
// address space and reports the benchmark's resident size when that is larger
// than its own (git's is). At the end it prints what a run of vn --help cost
// against the figures stored for it and the names of the start-up link order
// the program lost since the order was written (see StaleOrderNames).
#include <benchmark/benchmark.h>
#include <cxxabi.h>
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench/support/installed.h"
#include "bench/sync/cores.h"

extern char** environ;

namespace {

std::string Cores() {
  const char* c = std::getenv("VN_BENCH_CORES");
  return c != nullptr && *c != '\0' ? c : "2-4";
}

const std::vector<std::string> kVn = {
    vn::bench::InstalledCopy(VN_BENCH_VN_BINARY), "--help"};
// git by its full path, looked up once, so that no run searches PATH.
std::string Which(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  size_t at = 0;
  while (at <= dirs.size()) {
    size_t end = dirs.find(':', at);
    if (end == std::string::npos) end = dirs.size();
    std::string file = dirs.substr(at, end - at);
    file = (file.empty() ? "." : file) + "/" + name;
    if (::access(file.c_str(), X_OK) == 0) return file;
    at = end + 1;
  }
  return name;
}

const std::vector<std::string> kGit = {Which("git"), "--version"};
// vn version runs a command (its family built, its run), where --help only
// prints the root's help.
const std::vector<std::string> kVnVersion = {kVn[0], "version"};

std::string Before() {
  const char* b = std::getenv("VN_BENCH_VN_BEFORE");
  return b != nullptr && *b != '\0' ? vn::bench::InstalledCopy(b) : "";
}

std::string Load() {
  char buf[128] = {};
  if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fgets(buf, sizeof buf, f) == nullptr) buf[0] = '\0';
    std::fclose(f);
  }
  std::string s = buf;
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

double g_ratio = 0, g_before_ratio = 0, g_version_ratio = 0,
       g_before_version_ratio = 0;
// The load when the alternating runs started and ended.
std::string g_load_first, g_load_last;

// Starts argv (a path or a name on PATH), waits, and gives the wall time in
// nanoseconds; -1 when it could not start or did not exit with 0.
double RunOnce(const std::vector<std::string>& argv,
               struct rusage* used = nullptr) {
  std::vector<char*> args;
  for (const std::string& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status = 0;
  struct rusage usage = {};
  if (wait4(pid, &status, 0, &usage) != pid) return -1;
  auto took = std::chrono::steady_clock::now() - start;
  if (used != nullptr) *used = usage;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return static_cast<double>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(took).count());
}

// The page faults and processor time of one run of vn --help, summed over
// the alternating runs, against the figures the link order was last made
// for (bench/startup/figures.txt).
long g_vn_faults = 0, g_vn_runs = 0;
double g_vn_cpu_ms = 0;

// Set when a run could not start a program: the run then fails.
bool g_failed = false;

void Fail(benchmark::State& state, const std::string& why) {
  g_failed = true;
  state.SkipWithError(why.c_str());
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void Alone(benchmark::State& state, const std::vector<std::string>& argv) {
  for (auto _ : state) {
    if (RunOnce(argv) < 0) {
      Fail(state, "could not run " + argv[0]);
      return;
    }
  }
}

void BM_GitVersion(benchmark::State& state) { Alone(state, kGit); }
void BM_VnHelp(benchmark::State& state) { Alone(state, kVn); }

void BM_StartupRatio(benchmark::State& state) {
  std::vector<std::string> before_argv = kVn;
  before_argv[0] = Before();
  std::vector<std::string> before_version_argv = kVnVersion;
  before_version_argv[0] = Before();
  // The sides in their order; the first three always run.
  enum Side { kGitSide, kHelpSide, kVersionSide, kBeforeHelp, kBeforeVersion };
  std::vector<const std::vector<std::string>*> sides = {&kGit, &kVn,
                                                        &kVnVersion};
  if (!Before().empty()) {
    sides.push_back(&before_argv);
    sides.push_back(&before_version_argv);
  }
  std::vector<std::vector<double>> took(sides.size());
  g_load_first = Load();
  size_t round = 0;
  for (auto _ : state) {
    // Each side takes each place in the round in turn, so that none always
    // runs in another's wake (its freed pages, its cache misses).
    for (size_t k = 0; k < sides.size(); ++k) {
      const size_t i = (round + k) % sides.size();
      struct rusage used = {};
      const double t = RunOnce(*sides[i], i == kHelpSide ? &used : nullptr);
      if (t < 0) {
        Fail(state, "could not run " + (*sides[i])[0]);
        return;
      }
      took[i].push_back(t);
      if (i != kHelpSide) continue;
      g_vn_faults += used.ru_minflt + used.ru_majflt;
      g_vn_cpu_ms += (used.ru_utime.tv_sec + used.ru_stime.tv_sec) * 1e3 +
                     (used.ru_utime.tv_usec + used.ru_stime.tv_usec) / 1e3;
      ++g_vn_runs;
    }
    ++round;
  }
  g_load_last = Load();
  const double mg = Median(took[kGitSide]), mv = Median(took[kHelpSide]),
               mver = Median(took[kVersionSide]);
  state.counters["git_ms"] = mg / 1e6;
  state.counters["vn_ms"] = mv / 1e6;
  state.counters["version_ms"] = mver / 1e6;
  if (mg <= 0) return;
  g_ratio = mv / mg;
  g_version_ratio = mver / mg;
  state.counters["ratio"] = g_ratio;
  state.counters["version_ratio"] = g_version_ratio;
  if (Before().empty()) return;
  const double mb = Median(took[kBeforeHelp]);
  g_before_ratio = mb / mg;
  g_before_version_ratio = Median(took[kBeforeVersion]) / mg;
  state.counters["before_ms"] = mb / 1e6;
  state.counters["before_ratio"] = g_before_ratio;
}

BENCHMARK(BM_GitVersion)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_VnHelp)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_StartupRatio)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The names of the start-up link order (cli/cmd/vn/startup_order.txt) that
// the program no longer holds: functions and data renamed or gone since the
// list was written (a static initializer is named after the first function
// of its file, so adding one at a file's top renames it). The linker skips
// them, and their code is then read from wherever it lies: each is a page
// fault of every start and names the change that made start-up slower.
std::vector<std::string> StaleOrderNames(size_t* listed) {
  std::vector<std::string> stale;
  std::string cmd = "nm --defined-only '" + kVn[0] + "'";
  std::vector<std::string> held;
  if (std::FILE* p = ::popen(cmd.c_str(), "r")) {
    char line[8192];
    while (std::fgets(line, sizeof line, p) != nullptr) {
      std::string l = line;
      while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
      const size_t at = l.rfind(' ');
      if (at != std::string::npos) held.push_back(l.substr(at + 1));
    }
    ::pclose(p);
  }
  std::sort(held.begin(), held.end());
  *listed = 0;
  std::ifstream order(VN_SOURCE_DIR "/cli/cmd/vn/startup_order.txt");
  for (std::string name; std::getline(order, name);) {
    if (name.empty()) continue;
    ++*listed;
    if (!std::binary_search(held.begin(), held.end(), name))
      stale.push_back(name);
  }
  return stale;
}

std::string Demangled(const std::string& name) {
  int status = 0;
  char* d = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
  if (d == nullptr) return name;
  std::string out = d;
  std::free(d);
  return out.size() > 160 ? out.substr(0, 157) + "..." : out;
}

// The largest peak resident memory (KiB) of a few runs of argv, each started
// through vn_bench_measure, whose own small address space is what the
// program starts in; -1 when a run failed.
long OwnPeak(const std::vector<std::string>& argv) {
  char templ[] = "/tmp/vn-bench-startup-XXXXXX";
  const int fd = ::mkstemp(templ);
  if (fd < 0) return -1;
  ::close(fd);
  std::vector<std::string> all = {VN_BENCH_MEASURE_BINARY, templ};
  all.insert(all.end(), argv.begin(), argv.end());
  long peak = -1;
  for (int i = 0; i < 5; ++i) {
    long got = 0;
    int code = -1;
    if (RunOnce(all) < 0) break;
    if (std::FILE* f = std::fopen(templ, "r")) {
      double seconds = 0;
      if (std::fscanf(f, "%lf %ld %d", &seconds, &got, &code) != 3) code = -1;
      std::fclose(f);
    }
    if (code != 0) {
      peak = -1;
      break;
    }
    peak = std::max(peak, got);
  }
  ::unlink(templ);
  return peak;
}

// What a start of vn --help cost against the stored figures, and the names
// of the link order the program lost: the check that says what slipped.
void PrintStartupCheck() {
  double faults = 0, cpu = 0;
  std::ifstream figures(VN_SOURCE_DIR "/bench/startup/figures.txt");
  for (std::string line; std::getline(figures, line);) {
    if (line.empty() || line[0] == '#') continue;
    const size_t at = line.find(' ');
    if (at == std::string::npos) continue;
    const double v = std::atof(line.c_str() + at + 1);
    if (line.starts_with("page_faults ")) faults = v;
    if (line.starts_with("task_clock_ms ")) cpu = v;
  }
  if (g_vn_runs > 0) {
    const double got_faults = static_cast<double>(g_vn_faults) / g_vn_runs;
    const double got_cpu = g_vn_cpu_ms / g_vn_runs;
    std::printf(
        "vn --help per run: %.0f page faults (stored %.0f), %.2f ms of "
        "processor time (stored %.2f)%s\n",
        got_faults, faults, got_cpu, cpu,
        got_faults > faults * 1.05 ? ": more page faults than stored" : "");
  }
  size_t listed = 0;
  const std::vector<std::string> stale = StaleOrderNames(&listed);
  std::printf(
      "link order: %zu of the %zu names of cli/cmd/vn/startup_order.txt are "
      "not in vn%s\n",
      stale.size(), listed,
      stale.empty() ? ""
                    : " (renamed or gone since the list was written; "
                      "bench/startup/make_order.sh writes it again):");
  for (size_t i = 0; i < stale.size() && i < 20; ++i)
    std::printf("  %s\n", Demangled(stale[i]).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (!vn::bench::PinToCores(Cores())) {
    std::fprintf(stderr, "cannot pin to cores %s (VN_BENCH_CORES)\n",
                 Cores().c_str());
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const long vn_peak = OwnPeak(kVn), git_peak = OwnPeak(kGit),
             version_peak = OwnPeak(kVnVersion);
  if (vn_peak < 0 || git_peak < 0 || version_peak < 0) {
    std::fprintf(stderr, "cannot read the peaks of vn and git through %s\n",
                 VN_BENCH_MEASURE_BINARY);
    return 1;
  }
  if (g_failed || g_ratio <= 0 || g_version_ratio <= 0) {
    std::fprintf(stderr, "a run failed or gave no ratio\n");
    return 1;
  }
  {
    std::printf(
        "startup ratio vn --help / git --version (medians, alternating, "
        "pinned to cores %s): %.2f (target at most 0.9); vn version / git "
        "--version: %.2f (target at most 0.9); peaks vn %.1f MiB, vn version "
        "%.1f MiB, git %.1f MiB; load %s .. %s\n",
        Cores().c_str(), g_ratio, g_version_ratio, vn_peak / 1024.0,
        version_peak / 1024.0, git_peak / 1024.0, g_load_first.c_str(),
        g_load_last.c_str());
  }
  PrintStartupCheck();
  if (g_before_ratio > 0) {
    std::vector<std::string> before_argv = kVn;
    before_argv[0] = Before();
    std::printf(
        "  the earlier vn (%s) in the same alternation: %.2f, vn version "
        "%.2f; peak %.1f MiB\n",
        Before().c_str(), g_before_ratio, g_before_version_ratio,
        OwnPeak(before_argv) / 1024.0);
  }
  return 0;
}
