// The structural merge (the dispatch's TryAutoMerge) of the corpus triples of
// every language of testing/mergecorpus, beside the three-way line merge
// (Merge3WithHunks) of the same triples, alternating triple by triple. Per
// language it prints the median processor time per triple of both and their
// ratio (target: at most 3; the merger alone, without the validation the
// dispatch adds, is shown beside it), the slowest structural merge (target:
// none over 50 ms) and the peak heap of one merge of each.
// VN_BENCH_MERGE_FILES sets the files per language (default 200); a new
// language needs nothing here. The growth series and the 10 MB inputs of
// every kind follow (growth.h).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "bench/merge/cpu_time.h"
#include "bench/merge/growth.h"
#include "bench/merge/heap_meter.h"
#include "contracts/merge/merge.h"
#include "core/diffutil/merge3.h"
#include "testing/mergecorpus/profiles.h"

namespace {

using vn::mergecorpus::Profile;
using vn::mergecorpus::Triple;

struct Language {
  std::vector<Triple> triples;
  std::string error;
  // Per triple, the fastest run seen of each merge, in nanoseconds.
  std::vector<double> structural;
  std::vector<double> raw;  // the merger alone, without the validation
  std::vector<double> line;
  int64_t structural_peak = 0;
  int64_t line_peak = 0;
  int clean = 0;
};

std::map<std::string, Language>& Languages() {
  static std::map<std::string, Language> langs;
  return langs;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2]
                      : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void BM_Merge(benchmark::State& state, const Profile* p) {
  Language& lang = Languages()[std::string(p->name)];
  if (lang.triples.empty() && lang.error.empty()) {
    vn::mergecorpus::Options o;
    o.max_files = vn::bench::FilesPerLanguage();
    vn::mergecorpus::Counts counts;
    lang.triples = vn::mergecorpus::MakeTriples(*p, o, &counts, &lang.error);
    lang.structural.assign(lang.triples.size(), 1e18);
    lang.raw.assign(lang.triples.size(), 1e18);
    lang.line.assign(lang.triples.size(), 1e18);
  }
  if (!lang.error.empty()) {
    state.SkipWithError(lang.error.c_str());
    return;
  }
  for (auto _ : state) {
    lang.clean = 0;
    for (size_t i = 0; i < lang.triples.size(); ++i) {
      const Triple& t = lang.triples[i];
      lang.structural[i] =
          std::min(lang.structural[i], vn::bench::CpuNs([&] {
                     auto m = vn::merge::TryAutoMerge(
                         t.path, t.base, t.ours.text, t.theirs.text);
                     lang.clean += m.has_value();
                     benchmark::DoNotOptimize(m);
                   }));
      lang.raw[i] =
          std::min(lang.raw[i], vn::bench::CpuNs([&] {
                     benchmark::DoNotOptimize(vn::merge::tryAutoMergeRaw(
                         t.path, t.base, t.ours.text, t.theirs.text));
                   }));
      lang.line[i] =
          std::min(lang.line[i], vn::bench::CpuNs([&] {
                     auto m = vn::diffutil::Merge3WithHunks(
                         t.base, t.ours.text, t.theirs.text, "ours", "theirs");
                     benchmark::DoNotOptimize(m);
                   }));
    }
  }
  for (const Triple& t : lang.triples) {
    {
      vn::bench::HeapMeter meter;
      benchmark::DoNotOptimize(
          vn::merge::TryAutoMerge(t.path, t.base, t.ours.text, t.theirs.text));
      lang.structural_peak = std::max(lang.structural_peak, meter.Peak());
    }
    vn::bench::HeapMeter meter;
    benchmark::DoNotOptimize(vn::diffutil::Merge3WithHunks(
        t.base, t.ours.text, t.theirs.text, "ours", "theirs"));
    lang.line_peak = std::max(lang.line_peak, meter.Peak());
  }
  state.counters["triples"] = static_cast<double>(lang.triples.size());
}

void PrintSummary() {
  std::printf("\n%-12s %8s %7s %14s %10s %10s %7s %12s %14s %14s\n", "language",
              "triples", "clean", "structural_us", "raw_us", "line_us", "ratio",
              "slowest_ms", "peak_struct_KB", "peak_line_KB");
  for (const Profile* p : vn::mergecorpus::Profiles()) {
    auto it = Languages().find(std::string(p->name));
    if (it == Languages().end()) continue;
    const Language& l = it->second;
    if (!l.error.empty()) {
      std::printf("%-12s error: %s\n", std::string(p->name).c_str(),
                  l.error.c_str());
      continue;
    }
    double s = Median(l.structural) / 1e3;
    double n = Median(l.line) / 1e3;
    double raw = Median(l.raw) / 1e3;
    size_t slowest = 0;
    for (size_t i = 1; i < l.structural.size(); ++i) {
      if (l.structural[i] > l.structural[slowest]) slowest = i;
    }
    double slow_ms = l.structural.empty() ? 0 : l.structural[slowest] / 1e6;
    std::printf(
        "%-12s %8zu %7d %14.1f %10.1f %10.1f %7.2f %12.2f %14.1f %14.1f\n",
        std::string(p->name).c_str(), l.triples.size(), l.clean, s, raw, n,
        n > 0 ? s / n : 0.0, slow_ms, l.structural_peak / 1024.0,
        l.line_peak / 1024.0);
    if (!l.triples.empty()) {
      std::printf("%-12s slowest: %s [%s]\n", "",
                  l.triples[slowest].path.c_str(),
                  l.triples[slowest].scenario.c_str());
    }
  }
  std::printf("targets: ratio at most 3.00, slowest at most 50 ms\n");
}

}  // namespace

int main(int argc, char** argv) {
  for (const Profile* p : vn::mergecorpus::Profiles()) {
    benchmark::RegisterBenchmark(("BM_Merge/" + std::string(p->name)).c_str(),
                                 BM_Merge, p)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(5);
  }
  vn::bench::RegisterGrowth();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  PrintSummary();
  vn::bench::PrintGrowthSummary();
  benchmark::Shutdown();
  return 0;
}
