/*
 * Measures how fast the workspace code encodes and decodes base snapshots and stat caches, and how
 * fast it judges paths against ignore rules, all on synthetic data held in memory. The stat
 * entries are derived from the snapshot entries, so the two tables describe the same set of paths.
 * Both tables are built on first use and then shared read-only by the benchmarks that need them.
 * The decoding benchmarks encode their input once up front and check the number of entries that
 * comes back.
 */
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "cli/internal/workspace/base_snapshot.h"
#include "cli/internal/workspace/ignore.h"
#include "cli/internal/workspace/stat_cache.h"
#include "core/objectid/objectid.h"

namespace vn::workspace {
namespace {

constexpr int kEntries = 100000;

// A tree shaped like a real checkout: a few hundred folders of a few hundred
// files.
std::string RelOf(int i) {
  // Each module holds 400 files in ten packages of 40. For example, 1234 gives module 1234 / 400 =
  // 3, package 30 % 10 = 0 and, as 1234 % 3 is 1, "acct/src/module3/pkg0/file1234.txt". The number
  // in the file name keeps every path distinct, which the entry counts checked after decoding
  // depend on.
  return "acct/src/module" + std::to_string(i / 400) + "/pkg" +
         std::to_string(i / 40 % 10) + "/file" + std::to_string(i) +
         (i % 3 == 0 ? ".go" : ".txt");
}

const BaseSnapshotFiles& Snapshot() {
  // A function-local static is built on the first call only, so later callers get the same object
  // and may keep its address for the whole process.
  static const BaseSnapshotFiles files = [] {
    BaseSnapshotFiles f;
    for (int i = 0; i < kEntries; ++i) {
      std::string rel = RelOf(i);
      // The key and path carry a leading slash, while rel_path does not. The hash is taken from
      // the path text, so no file contents are needed and entries still differ.
      f["/" + rel] = {.path = "/" + rel,
                      .rel_path = rel,
                      .content_hash = objectid::RawContentHash(rel),
                      .mode = i % 50 == 0 ? kModeExecutable : kModeRegular,
                      .size = 100 + i};
    }
    return f;
  }();
  return files;
}

const StatCacheFiles& Stats() {
  static const StatCacheFiles files = [] {
    StatCacheFiles f;
    // Counts positions in the snapshot's iteration order, which need not match the number in a
    // file name. The entry at position 10 gets a hash of its key plus "edit", so it differs from
    // its base, while position 11 keeps the base hash.
    int i = 0;
    for (const auto& [key, b] : Snapshot()) {
      // Most files are unchanged against the base; one in ten holds a local
      // edit.
      f[b.rel_path] = {
          .size = b.size,
          .mtime_ns = 1700000000000000000LL + int64_t{i} * 1000003,
          .mode = b.mode,
          .content_hash = i % 10 == 0 ? objectid::RawContentHash(key + "edit")
                                      : b.content_hash};
      ++i;
    }
    return f;
  }();
  return files;
}

void BM_EncodeBaseSnapshot(benchmark::State& state) {
  const auto& files = Snapshot();
  size_t bytes = 0;
  for (auto _ : state) {
    std::string data = EncodeBaseSnapshot("sha256:commit", &files);
    bytes = data.size();
    // Keeps the compiler from discarding the encoding as unused work.
    benchmark::DoNotOptimize(data);
  }
  state.counters["file_bytes"] = static_cast<double>(bytes);
  // Counts entries rather than calls, so the reported rate is entries per second.
  state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_EncodeBaseSnapshot)->Unit(benchmark::kMillisecond);

void BM_DecodeBaseSnapshot(benchmark::State& state) {
  // Encoded before the loop, so that only decoding is timed.
  const std::string data = EncodeBaseSnapshot("sha256:commit", &Snapshot());
  for (auto _ : state) {
    auto snap = DecodeBaseSnapshot(data);
    if (!snap || snap->files.size() != kEntries)
      state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(snap);
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_DecodeBaseSnapshot)->Unit(benchmark::kMillisecond);

void BM_EncodeStatCache(benchmark::State& state) {
  size_t bytes = 0;
  for (auto _ : state) {
    std::string data = EncodeStatCache(Stats(), &Snapshot());
    bytes = data.size();
    benchmark::DoNotOptimize(data);
  }
  state.counters["file_bytes"] = static_cast<double>(bytes);
  state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_EncodeStatCache)->Unit(benchmark::kMillisecond);

void BM_DecodeStatCache(benchmark::State& state) {
  const std::string data = EncodeStatCache(Stats(), &Snapshot());
  for (auto _ : state) {
    // Decoding is handed the same snapshot that the data was encoded against.
    auto files = DecodeStatCache(data, &Snapshot());
    if (!files || files->size() != kEntries)
      state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(files);
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_DecodeStatCache)->Unit(benchmark::kMillisecond);

// Verdicts for untracked paths under a typical set of rules at three levels;
// the rule and directory caches are warm after the first pass, as in a scan.
void BM_IgnoreVerdicts(benchmark::State& state) {
  Ignore ig("/nonexistent", {}, Config{});
  ig.read = [](std::string_view dir) -> std::string {
    if (dir.empty())
      return "*.log\nbuild/\nnode_modules/\n/dist\n**/*.tmp\n!keep.log\n";
    if (dir == "acct") return "*.o\n!important.o\ngen/**\n";
    if (dir == "acct/src") return "*.bak\ncache/\n";
    return "";
  };
  std::vector<std::string> paths;
  // Takes every seventh file: the largest index is 9999 * 7 = 69993, below kEntries, so no path
  // repeats. Five or six paths fall into each folder reached.
  for (int i = 0; i < 10000; ++i) paths.push_back(RelOf(i * 7 % kEntries));
  size_t skipped = 0;
  for (auto _ : state) {
    for (const auto& p : paths) skipped += ig.Skip(p, false);
  }
  // The running total is consumed once after the loop, which keeps the verdicts from being
  // optimized away.
  benchmark::DoNotOptimize(skipped);
  state.SetItemsProcessed(state.iterations() *
                          static_cast<int64_t>(paths.size()));
}
BENCHMARK(BM_IgnoreVerdicts);

}  // namespace
}  // namespace vn::workspace

BENCHMARK_MAIN();
