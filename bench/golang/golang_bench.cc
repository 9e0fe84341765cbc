// Reads, parses and extracts the symbols of every .go file of the Go
// standard library sources (golang-1.19-src), and runs Universal Ctags over
// the same files, which reads, parses and lists the symbols of each: the same
// work. Ctags runs on one thread, so the ratio compares ours on one thread
// with it; ours on every core is printed beside. Prints files/s, MB/s and the
// time ratio ours/ctags (the target is at most 1.0). A tree or a peer that is
// missing fails the run.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "contracts/codesearch/symbols.h"
#include "core/base/context.h"
#include "platform/process.h"

namespace {

const std::string& Root() {
  static const std::string root = [] {
    for (const char* p : {"/usr/share/go-1.19/src", "/usr/lib/go-1.19/src"}) {
      if (std::filesystem::is_directory(p)) return std::string(p);
    }
    return std::string();
  }();
  return root;
}

const std::vector<std::string>& Files() {
  static const std::vector<std::string> files = [] {
    std::vector<std::string> out;
    if (Root().empty()) return out;
    for (const auto& e :
         std::filesystem::recursive_directory_iterator(Root())) {
      if (e.is_regular_file() && e.path().extension() == ".go") {
        out.push_back(e.path().string());
      }
    }
    return out;
  }();
  return files;
}

int64_t TotalBytes() {
  static const int64_t total = [] {
    int64_t n = 0;
    for (const std::string& f : Files()) n += std::filesystem::file_size(f);
    return n;
  }();
  return total;
}

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Reads and extracts the files with the given number of threads; returns the
// number of symbols found.
size_t ExtractAll(unsigned threads) {
  std::atomic<size_t> next{0};
  std::atomic<size_t> symbols{0};
  auto work = [&] {
    size_t local = 0;
    for (size_t i = next++; i < Files().size(); i = next++) {
      const std::string& path = Files()[i];
      local += vn::codesearch::ExtractSymbols(path, Read(path)).size();
    }
    symbols += local;
  };
  std::vector<std::jthread> pool;
  for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  pool.clear();
  return symbols;
}

void Counters(benchmark::State& state) {
  state.counters["files/s"] = benchmark::Counter(
      static_cast<double>(Files().size()) * state.iterations(),
      benchmark::Counter::kIsRate);
  state.SetBytesProcessed(TotalBytes() * state.iterations());
}

// Set when a benchmark could not run: the program then fails.
bool g_failed = false;

void Fail(benchmark::State& state, const char* why) {
  g_failed = true;
  state.SkipWithError(why);
}

bool HaveFiles(benchmark::State& state) {
  if (!Files().empty()) return true;
  Fail(state, "golang-1.19-src is not installed (scripts/setup)");
  return false;
}

void BM_Ours_OneThread(benchmark::State& state) {
  if (!HaveFiles(state)) return;
  for (auto _ : state) benchmark::DoNotOptimize(ExtractAll(1));
  Counters(state);
}
BENCHMARK(BM_Ours_OneThread)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Ours_AllThreads(benchmark::State& state) {
  if (!HaveFiles(state)) return;
  unsigned n = std::max(1u, std::thread::hardware_concurrency());
  for (auto _ : state) benchmark::DoNotOptimize(ExtractAll(n));
  Counters(state);
}
BENCHMARK(BM_Ours_AllThreads)->Unit(benchmark::kMillisecond)->UseRealTime();

// Universal Ctags lists the Go symbols of the same tree, on one thread; its
// list goes to /dev/null, as ours is only counted.
void BM_Ctags(benchmark::State& state) {
  if (!HaveFiles(state)) return;
  vn::platform::Command cmd;
  cmd.argv = {"ctags-universal", "-R",  "--languages=Go", "-f",
              "/dev/null",       Root()};
  cmd.stdout_mode = vn::platform::Stdio::kNull;
  cmd.stderr_mode = vn::platform::Stdio::kNull;
  for (auto _ : state) {
    auto r = vn::platform::RunCommand(vn::Context::Background(), cmd);
    if (!r || r->exit_code != 0) {
      Fail(state, "ctags-universal cannot be run (scripts/setup)");
      break;
    }
  }
  Counters(state);
}
BENCHMARK(BM_Ctags)->Unit(benchmark::kMillisecond)->UseRealTime();

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> ns;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Aggregate) {
        ns[r.run_name.str()] = r.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  auto ratio = [&](const char* a, const char* b) {
    auto x = rep.ns.find(a);
    auto y = rep.ns.find(b);
    return (x == rep.ns.end() || y == rep.ns.end() || y->second == 0)
               ? 0.0
               : x->second / y->second;
  };
  std::printf("%zu files, %.1f MB\n", Files().size(), TotalBytes() / 1e6);
  std::printf("time ours/ctags, one thread each: %.2f (target at most 1.0)\n",
              ratio("BM_Ours_OneThread/real_time", "BM_Ctags/real_time"));
  std::printf("time ours on every core/ctags on one: %.2f\n",
              ratio("BM_Ours_AllThreads/real_time", "BM_Ctags/real_time"));
  benchmark::Shutdown();
  return g_failed ? 1 : 0;
}
