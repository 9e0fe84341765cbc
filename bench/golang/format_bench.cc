// The canonical Go formatter against gofmt on whole folders, as "gofmt -l
// DIR" does it: walk the folder, read and format every .go file, and list
// those whose text changes. Each side runs as a process of its own,
// alternately, on the same cores (run the program under taskset): this
// program started again with --list for ours, gofmt -l for the peer. Both
// use as many threads as the cores they may run on. Per folder it prints
// the median time of each, their ratio (target at most 1.0) and the peak
// resident memory of each.
//
// The folders: golang-1.19-src's net/http as it is (real, already
// formatted), and a generated copy of it whose indentation and alignment
// are undone, so that both formatters rewrite every file.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/golang/format.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kNetHTTP = "/usr/share/go-1.19/src/net/http";

std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The .go files gofmt walks: names not starting with ".".
std::vector<fs::path> GoFiles(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    if (e.is_regular_file() && !name.starts_with(".") &&
        e.path().extension() == ".go") {
      out.push_back(e.path());
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

unsigned Cores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof(set), &set) != 0) return 1;
  return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
}

// Our side: what gofmt -l does, with one thread per core.
int ListUnformatted(const char* dir) {
  std::vector<fs::path> files = GoFiles(dir);
  std::atomic<size_t> next{0};
  std::mutex mu;
  auto work = [&] {
    for (size_t i = next++; i < files.size(); i = next++) {
      std::string src = Read(files[i]);
      auto out = vn::golang::FormatSource(files[i].string(), src);
      if (!out || *out != src) {
        std::lock_guard lock(mu);
        std::printf("%s\n", files[i].c_str());
      }
    }
  };
  std::vector<std::jthread> pool;
  for (unsigned t = 1; t < Cores(); ++t) pool.emplace_back(work);
  work();
  return 0;
}

struct RunResult {
  double seconds = 0;
  long peak_kib = 0;
  bool ok = false;
};

RunResult Run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid < 0) return {};
  if (pid == 0) {
    if (std::freopen("/dev/null", "w", stdout) == nullptr) _exit(126);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  struct rusage ru {};
  if (wait4(pid, &status, 0, &ru) < 0) return {};
  RunResult r;
  r.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
          .count();
  r.peak_kib = ru.ru_maxrss;
  // gofmt -l exits 0 (or 2 for files it cannot parse, none here).
  r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return r;
}

std::string g_self;

// A copy of net/http with every line's indentation and runs of blanks
// undone: the formatters have to rebuild indentation and alignment.
const std::string& GeneratedTree() {
  static const std::string dir = [] {
    fs::path root = fs::temp_directory_path() /
                    ("vn_bench_gofmt_" + std::to_string(getpid()));
    for (const fs::path& f : GoFiles(kNetHTTP)) {
      std::string src = Read(f);
      std::string out;
      bool line_start = true;
      for (size_t i = 0; i < src.size(); ++i) {
        char c = src[i];
        if (line_start && (c == '\t' || c == ' ')) continue;
        line_start = c == '\n';
        if (c == '\t') c = ' ';
        if (c == ' ' && !out.empty() && out.back() == ' ') continue;
        out.push_back(c);
      }
      fs::path to = root / fs::relative(f, kNetHTTP);
      fs::create_directories(to.parent_path());
      std::ofstream(to, std::ios::binary) << out;
    }
    return root.string();
  }();
  return dir;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void Compare(benchmark::State& state, const std::string& dir) {
  if (!fs::is_directory(kNetHTTP)) {
    state.SkipWithError("golang-1.19-src is not installed");
    return;
  }
  std::vector<double> ours, theirs;
  long ours_peak = 0, theirs_peak = 0;
  for (auto _ : state) {
    RunResult a = Run({g_self, "--list", dir});
    RunResult b = Run({"gofmt", "-l", dir});
    if (!a.ok || !b.ok) {
      state.SkipWithError("a formatter failed (is golang-go installed?)");
      return;
    }
    ours.push_back(a.seconds);
    theirs.push_back(b.seconds);
    ours_peak = std::max(ours_peak, a.peak_kib);
    theirs_peak = std::max(theirs_peak, b.peak_kib);
    state.SetIterationTime(a.seconds);
  }
  double o = Median(ours), t = Median(theirs);
  state.counters["ours_ms"] = o * 1e3;
  state.counters["gofmt_ms"] = t * 1e3;
  state.counters["ratio"] = t > 0 ? o / t : 0;
  state.counters["ours_peak_MiB"] = ours_peak / 1024.0;
  state.counters["gofmt_peak_MiB"] = theirs_peak / 1024.0;
  state.counters["files"] = static_cast<double>(GoFiles(dir).size());
  std::printf(
      "%s: ours %.1f ms, gofmt -l %.1f ms, ratio %.2f (target at most "
      "1.0); peak memory ours %.1f MiB, gofmt %.1f MiB; %u cores\n",
      dir.c_str(), o * 1e3, t * 1e3, t > 0 ? o / t : 0, ours_peak / 1024.0,
      theirs_peak / 1024.0, Cores());
}

void BM_FormatNetHTTP(benchmark::State& state) { Compare(state, kNetHTTP); }
BENCHMARK(BM_FormatNetHTTP)
    ->UseManualTime()
    ->Iterations(15)
    ->Unit(benchmark::kMillisecond);

void BM_FormatGeneratedTree(benchmark::State& state) {
  if (!fs::is_directory(kNetHTTP)) {
    state.SkipWithError("golang-1.19-src is not installed");
    return;
  }
  Compare(state, GeneratedTree());
}
BENCHMARK(BM_FormatGeneratedTree)
    ->UseManualTime()
    ->Iterations(15)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--list") == 0) {
    return ListUnformatted(argv[2]);
  }
  g_self = fs::canonical("/proc/self/exe").string();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(fs::temp_directory_path() /
                     ("vn_bench_gofmt_" + std::to_string(getpid())),
                 ec);
  return 0;
}
