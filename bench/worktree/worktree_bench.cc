// The working tree on a generated checkout of 100,000 files with a realistic
// mix of sizes (mostly small sources, some larger assets, executables and
// empty files):
//   - a scan with a warm stat cache and no changes against git status on a git
//     repository of the same tree;
//   - hydration from a warm object cache into an empty folder against git
//     checkout of the same tree into an empty work tree.
// Every side runs as a child process, so its time includes the start of a
// process and its peak memory is measured the same way; both are printed side
// by side. The time ratios ours/git are
// printed at the end (the target is at most 1.0 for both).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bench/sync/child_process.h"
#include "cli/internal/workspace/base_snapshot.h"
#include "cli/internal/workspace/base_snapshot_write.h"
#include "cli/internal/worktree/hydrate.h"
#include "cli/internal/worktree/scan.h"
#include "client/cache/object_cache.h"
#include "core/objectid/objectid.h"
#include "platform/fs.h"
#include "proto/core/v1/repository.pb.h"

namespace {

namespace fs = std::filesystem;
namespace v1 = ::vornwell::core::v1;
using vn::worktree::Config;

constexpr int kFiles = 100000;

// VN_BENCH_WORKTREE_DIR keeps the generated tree in that folder between runs
// (for profiling); otherwise a fresh temporary folder is made and removed.
const char* KeptDir() { return std::getenv("VN_BENCH_WORKTREE_DIR"); }

std::string Base() {
  static const std::string b = [] {
    if (KeptDir() != nullptr && *KeptDir() != '\0') {
      fs::create_directories(KeptDir());
      return std::string(KeptDir());
    }
    std::string t =
        (fs::temp_directory_path() / "vn-bench-worktree-XXXXXX").string();
    return std::string(::mkdtemp(t.data()));
  }();
  return b;
}
std::string Src() { return Base() + "/src"; }         // git repository
std::string CacheDir() { return Base() + "/cache"; }  // warm object cache
std::string Ws() { return Base() + "/ws"; }           // scanned workspace
std::string ListingFile() { return Base() + "/listing.pb"; }

// Sizes shaped like a source tree: most files a few KB, a tail of larger ones.
size_t SizeOf(int i) {
  uint32_t x = static_cast<uint32_t>(i) * 2654435761u;
  x ^= x >> 13;
  const int bucket = static_cast<int>(x % 100);
  if (i % 97 == 0) return 0;
  if (bucket < 60) return 200 + x % 4000;
  if (bucket < 90) return 4000 + x % 20000;
  if (bucket < 99) return 24000 + x % 100000;
  return 200000 + x % 800000;
}

std::string RelOf(int i) {
  return "acct/src/module" + std::to_string(i / 500) + "/pkg" +
         std::to_string(i / 50 % 10) + "/file" + std::to_string(i) +
         (i % 3 == 0 ? ".go" : ".txt");
}

void Run(const std::string& cmd) {
  if (std::system(cmd.c_str()) != 0) {
    std::fprintf(stderr, "command failed: %s\n", cmd.c_str());
    std::exit(1);
  }
}

// Writes the tree once into the git repository, a scanned workspace and the
// object cache, and stores the listing a checkout stream would give.
void Prepare() {
  static bool done = false;
  if (done) return;
  done = true;
  const std::string marker = Base() + "/prepared";
  if (fs::exists(marker)) return;
  std::fprintf(stderr, "generating %d files under %s\n", kFiles,
               Base().c_str());
  auto cache = *vn::cache::ObjectCache::New(CacheDir());
  v1::CheckoutEntries listing;
  std::string buf;
  for (int i = 0; i < kFiles; ++i) {
    const std::string rel = RelOf(i);
    const size_t size = SizeOf(i);
    buf.resize(size);
    uint32_t x = static_cast<uint32_t>(i) + 1;
    for (auto& c : buf) {
      x = x * 1103515245u + 12345u;
      c = static_cast<char>('a' + (x >> 16) % 26);
    }
    const std::string path = Src() + "/" + rel;
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << buf;
    const bool exec = i % 53 == 0;
    if (exec) ::chmod(path.c_str(), 0755);
    auto obj = cache->PutBytes(buf);
    auto* e = listing.add_entries();
    e->set_path("/" + rel);
    e->set_name(fs::path(rel).filename().string());
    e->set_kind(v1::ENTRY_KIND_FILE);
    e->set_mode(exec ? 0100755 : 0100644);
    e->set_size(static_cast<int64_t>(size));
    e->set_content_hash(obj->content_hash);
  }
  std::ofstream(ListingFile(), std::ios::binary) << listing.SerializeAsString();
  Run("cd '" + Src() +
      "' && git init -q . && git add -A && git -c user.email=b@b "
      "-c user.name=b commit -qm tree && git status --porcelain >/dev/null");
  Run("cp -a '" + Src() + "' '" + Ws() + "' && rm -rf '" + Ws() + "/.git'");
  std::ofstream(marker) << "";
  vn::bench::SettleAfterSetup();
}

Config Cfg() {
  Config c;
  c.account = "acct";
  c.slice = "s";
  c.included_paths = {"/acct"};
  return c;
}

vn::worktree::Host HostFor(const std::string& root,
                           std::shared_ptr<vn::cache::ObjectCache> cache) {
  vn::worktree::Host h;
  h.workspace_root = [root] { return vn::Result<std::string>(root); };
  h.object_cache = [cache] {
    return vn::Result<std::shared_ptr<vn::cache::ObjectCache>>(cache);
  };
  return h;
}

// ---- scan and hydration, each side a child process ----
//
// vn scans once per run, in a process of its own, as git status does: each
// side runs as a child, from a fresh heap, and is timed as a whole.

std::string Self() { return fs::read_symlink("/proc/self/exe").string(); }

// Runs argv in dir (empty: here) with this process's environment and the
// extra variables, and gives its wall time in seconds (-1 when it failed) and
// its peak memory in KiB, as vn_bench_measure reads them: a child forked from
// the benchmark would count the benchmark's own resident size in its peak.
std::pair<double, long> Child(const std::vector<std::string>& argv,
                              const std::string& dir,
                              const std::vector<std::string>& extra = {}) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  env.insert(env.end(), extra.begin(), extra.end());
  const vn::bench::Child c =
      vn::bench::Run(argv, dir.empty() ? "." : dir, env, Base() + "/child.log");
  return {c.seconds, c.max_rss_kb};
}

std::map<std::string, long> peak_kib;

// Times one child per iteration: prepare (may be empty) runs untimed before
// each start, and the file system is written out. The peak memory of the
// children goes to peak_kib[key] and to the benchmark's counter.
void TimeChildren(benchmark::State& state, const std::string& key,
                  const std::function<void()>& prepare,
                  const std::vector<std::string>& argv, const std::string& dir,
                  const std::vector<std::string>& env = {}) {
  long peak = 0;
  for (auto _ : state) {
    if (prepare) prepare();
    vn::bench::Settle();
    auto r = Child(argv, dir, env);
    if (r.first < 0) {
      state.SkipWithError(
          (key + " failed; see " + Base() + "/child.log").c_str());
      break;
    }
    state.SetIterationTime(r.first);
    peak = std::max(peak, r.second);
  }
  state.counters["peak_MiB"] = static_cast<double>(peak) / 1024.0;
  peak_kib[key] = peak;
  state.SetItemsProcessed(state.iterations() * kFiles);
}

void BM_ScanWarmStatCache(benchmark::State& state) {
  Prepare();
  static bool warmed = false;
  if (!warmed) {
    warmed = true;
    auto cache = *vn::cache::ObjectCache::New(CacheDir());
    const auto host = HostFor(Ws(), cache);
    const Config cfg = Cfg();
    fs::create_directories(Ws() + "/.vn");
    auto files = vn::worktree::ScanFiles(host, cfg);
    vn::workspace::BaseSnapshotFiles base;
    for (const auto& [k, f] : *files) {
      base[k] = {k, f.rel_path, f.content_hash, f.mode, f.size};
    }
    (void)vn::workspace::WriteBaseSnapshotCached(Ws(), "c", &base, "", "");
    (void)vn::worktree::ScanFiles(host, cfg);  // records the stat cache
  }
  // The child fails when the stat cache was cold (it hashed a file).
  TimeChildren(state, "vn scan", nullptr,
               {Self(), "--scan-child", Ws(), CacheDir()}, "");
}
BENCHMARK(BM_ScanWarmStatCache)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->MinTime(3);

void BM_GitStatus(benchmark::State& state) {
  Prepare();
  TimeChildren(state, "git status", nullptr, {"git", "status", "--porcelain"},
               Src());
}
BENCHMARK(BM_GitStatus)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->MinTime(3);

void HydrateSide(benchmark::State& state, bool ours) {
  Prepare();
  const std::string dest = Base() + (ours ? "/hydrate-vn" : "/hydrate-git");
  const std::string index = Base() + "/git-index";
  auto empty = [&] {
    fs::remove_all(dest);
    fs::create_directories(dest + (ours ? "/.vn" : ""));
    fs::remove(index);
  };
  if (ours) {
    TimeChildren(state, "vn hydration", empty,
                 {Self(), "--hydrate-child", ListingFile(), CacheDir(), dest},
                 "");
  } else {
    TimeChildren(state, "git checkout", empty,
                 {"git", "--git-dir=" + Src() + "/.git", "--work-tree=" + dest,
                  "checkout", "HEAD", "--", "."},
                 "", {"GIT_INDEX_FILE=" + index});
  }
}
void BM_HydrateFromWarmCache(benchmark::State& state) {
  HydrateSide(state, true);
}
void BM_GitCheckout(benchmark::State& state) { HydrateSide(state, false); }
BENCHMARK(BM_HydrateFromWarmCache)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);
BENCHMARK(BM_GitCheckout)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);

int ScanChild(const std::string& ws, const std::string& cache_dir) {
  auto cache = vn::cache::ObjectCache::New(cache_dir);
  if (!cache) return 3;
  vn::worktree::ScanStats stats;
  auto r = vn::worktree::ScanFilesWithStats(vn::Context::Background(),
                                            HostFor(ws, *cache), Cfg(), 0,
                                            nullptr, &stats);
  if (!r) {
    std::fprintf(stderr, "%s\n", r.error().Text().c_str());
    return 1;
  }
  return r->size() == kFiles && stats.hash_workers == 0 ? 0 : 4;
}

int HydrateChild(const std::string& listing_file, const std::string& cache_dir,
                 const std::string& dest) {
  vn::worktree::ReceivedCheckout co;
  v1::CheckoutEntries listing;
  std::ifstream in(listing_file, std::ios::binary);
  if (!listing.ParseFromIstream(&in)) return 2;
  co.commit_id = "sha256:bench";
  co.entries.assign(listing.entries().begin(), listing.entries().end());
  auto cache = vn::cache::ObjectCache::New(cache_dir);
  if (!cache) return 3;
  auto r = vn::worktree::HydrateListing(vn::Context::Background(), nullptr,
                                        dest, &co, cache->get(), Cfg());
  if (!r) {
    std::fprintf(stderr, "%s\n", r.error().Text().c_str());
    return 1;
  }
  return r->file_count == kFiles ? 0 : 4;
}

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> ns;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Aggregate) {
        ns[r.benchmark_name()] = r.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--hydrate-child") {
    return HydrateChild(argv[2], argv[3], argv[4]);
  }
  if (argc == 4 && std::string(argv[1]) == "--scan-child") {
    return ScanChild(argv[2], argv[3]);
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  auto find = [&](const std::string& prefix) {
    for (const auto& [k, v] : rep.ns) {
      if (k.starts_with(prefix)) return v;
    }
    return 0.0;
  };
  auto ratio = [&](const char* a, const char* b) {
    double x = find(a), y = find(b);
    return y == 0 ? 0.0 : x / y;
  };
  std::printf("%d files\n", kFiles);
  std::printf(
      "scan with a warm stat cache / git status: %.2f (target at most 1.0)\n",
      ratio("BM_ScanWarmStatCache", "BM_GitStatus"));
  std::printf(
      "hydration from a warm cache / git checkout: %.2f (target at most 1.0)\n",
      ratio("BM_HydrateFromWarmCache", "BM_GitCheckout"));
  std::printf("peak memory: vn scan %.1f MiB, git status %.1f MiB\n",
              peak_kib["vn scan"] / 1024.0, peak_kib["git status"] / 1024.0);
  std::printf("peak memory: vn hydration %.1f MiB, git checkout %.1f MiB\n",
              peak_kib["vn hydration"] / 1024.0,
              peak_kib["git checkout"] / 1024.0);
  benchmark::Shutdown();
  if (KeptDir() == nullptr || *KeptDir() == '\0') {
    std::error_code ec;
    fs::remove_all(Base(), ec);
  }
  return 0;
}
