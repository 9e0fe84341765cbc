// The working tree, on two trees: a generated checkout of 100,000 files with
// a realistic mix of sizes (mostly small sources, some larger assets,
// executables and empty files), and the Linux 6.1 sources with their own
// ignore files (its regular files; the tree is the one the command
// benchmarks' kernel world reads, see bench/support/world.h):
//   - a scan with a warm stat cache and no changes against git status on a git
//     repository of the same tree, as status runs it (asked whether the
//     checkout shows its base) and listing every file;
//   - hydration from a warm object cache into an empty folder against `git
//     worktree add` of the same tree into an empty folder.
// The git repository is packed, as a repository a user has cloned is: read
// from 80,000 loose objects of a fresh `git add`, git's checkout of the
// kernel tree takes some nine times as long.
// Every side runs as a child process pinned to the same cores, so its time
// includes the start of a process and its peak memory is measured the same
// way (vn's side is worktree_child.cc, a program that links what vn links for
// it); each iteration runs both, in turn first. The program prints, per tree
// and measure, both medians, both peak memories, the time ratio (the target
// is at most 1.0 for both) and the load.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench/support/installed.h"
#include "bench/support/world.h"
#include "bench/worktree/scan_setup.h"
#include "cli/internal/workspace/base_snapshot.h"
#include "cli/internal/workspace/base_snapshot_write.h"
#include "cli/internal/worktree/scan.h"
#include "client/cache/object_cache.h"
#include "core/objectid/objectid.h"
#include "platform/fs.h"
#include "proto/core/v1/repository.pb.h"

namespace {

namespace fs = std::filesystem;
namespace v1 = ::vornwell::core::v1;
namespace vb = vn::bench;
using vn::bench::worktree::Cfg;
using vn::bench::worktree::HostFor;

constexpr int kFiles = 100000;

// VN_BENCH_WORKTREE_DIR keeps the trees in that folder between runs (for
// profiling); otherwise a fresh temporary folder is made and removed.
const char* KeptDir() { return std::getenv("VN_BENCH_WORKTREE_DIR"); }

std::string Top() {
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
// The folders of one tree ("generated" or "kernel").
std::string Base(const std::string& world) { return Top() + "/" + world; }
std::string Src(const std::string& w) { return Base(w) + "/src"; }  // git
std::string CacheDir(const std::string& w) { return Base(w) + "/cache"; }
std::string Ws(const std::string& w) { return Base(w) + "/ws"; }  // scanned
std::string ListingFile(const std::string& w) {
  return Base(w) + "/listing.pb";
}
// The logs lie beside the trees, so that a failed run can keep them alone.
std::string Log(const std::string& w) { return Top() + "/" + w + ".log"; }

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

std::vector<vb::TreeFile> GeneratedTree() {
  std::vector<vb::TreeFile> out;
  out.reserve(kFiles);
  for (int i = 0; i < kFiles; ++i) {
    vb::TreeFile f;
    f.rel = RelOf(i);
    f.content.resize(SizeOf(i));
    uint32_t x = static_cast<uint32_t>(i) + 1;
    for (auto& c : f.content) {
      x = x * 1103515245u + 12345u;
      c = static_cast<char>('a' + (x >> 16) % 26);
    }
    if (i % 53 == 0) f.mode = 0100755;
    out.push_back(std::move(f));
  }
  return out;
}

// The kernel's regular files below acct/linux (its few links left out, on
// both sides alike).
std::vector<vb::TreeFile> KernelTree(std::string* error) {
  std::vector<vb::TreeFile> out;
  for (vb::TreeFile& f : vb::KernelFiles(error)) {
    if (f.link) continue;
    f.rel = "acct/linux/" + f.rel;
    out.push_back(std::move(f));
  }
  return out;
}

// The number of files of each prepared tree, or the reason it is missing.
std::map<std::string, int> g_count;
std::map<std::string, std::string> g_error;

bool Sh(const std::string& world, const std::string& cmd) {
  return vb::Sh(cmd, Top(), {"PATH=" + std::string(std::getenv("PATH"))},
                Log(world));
}

// Writes the tree once into the git repository, a scanned workspace and the
// object cache, and stores the listing a checkout stream would give and the
// base snapshot of the workspace.
bool Prepare(const std::string& world) {
  if (g_count.count(world)) return true;
  if (g_error.count(world)) return false;
  // One tree on the disk at a time, unless they are kept.
  if (KeptDir() == nullptr || *KeptDir() == '\0') {
    for (const auto& [other, n] : g_count) vb::Discard(Base(other));
    g_count.clear();
  }
  auto fail = [&](const std::string& why) {
    g_error[world] = why;
    return false;
  };
  const std::string marker = Base(world) + "/prepared";
  fs::create_directories(Base(world));
  if (int kept = 0; std::ifstream(marker) >> kept && kept > 0) {
    g_count[world] = kept;
    return true;
  }
  std::string error;
  std::vector<vb::TreeFile> files =
      world == "kernel" ? KernelTree(&error) : GeneratedTree();
  if (files.empty()) return fail(error.empty() ? "no files" : error);
  std::fprintf(stderr, "%s: writing %zu files under %s\n", world.c_str(),
               files.size(), Base(world).c_str());
  auto cache = *vn::cache::ObjectCache::New(CacheDir(world));
  v1::CheckoutEntries listing;
  vn::workspace::BaseSnapshotFiles base;
  for (const vb::TreeFile& f : files) {
    const std::string path = Src(world) + "/" + f.rel;
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << f.content;
    const bool exec = f.mode == 0100755;
    if (exec) ::chmod(path.c_str(), 0755);
    auto obj = cache->PutBytes(f.content);
    if (!obj) return fail(obj.error().Text());
    auto* e = listing.add_entries();
    e->set_path("/" + f.rel);
    e->set_name(fs::path(f.rel).filename().string());
    e->set_kind(v1::ENTRY_KIND_FILE);
    e->set_mode(f.mode);
    e->set_size(static_cast<int64_t>(f.content.size()));
    e->set_content_hash(obj->content_hash);
    base["/" + f.rel] = {"/" + f.rel, f.rel, obj->content_hash, f.mode,
                         static_cast<int64_t>(f.content.size())};
  }
  const int count = static_cast<int>(files.size());
  files.clear();
  files.shrink_to_fit();
  std::ofstream(ListingFile(world), std::ios::binary)
      << listing.SerializeAsString();
  // -f: the tree's own ignore files must not leave out files it tracks.
  // The commit of the tree's loose objects would start a gc of its own in
  // the background, which the one run here then finds running and refuses.
  if (!Sh(world,
          "cd '" + Src(world) +
              "' && git init -q . && git add -A -f && git -c "
              "gc.auto=0 -c user.email=b@b -c user.name=b commit -qm "
              "tree && git gc -q && git status --porcelain >/dev/null") ||
      !Sh(world, "cp -a '" + Src(world) + "' '" + Ws(world) + "' && rm -rf '" +
                     Ws(world) + "/.git'")) {
    return fail("setting up the trees failed; see " + Log(world));
  }
  fs::create_directories(Ws(world) + "/.vn");
  if (auto st =
          vn::workspace::WriteBaseSnapshotCached(Ws(world), "c", &base, "", "");
      !st) {
    return fail(st.error().Text());
  }
  std::ofstream(marker) << count;
  g_count[world] = count;
  vb::SettleAfterSetup();
  return true;
}

// ---- scan and hydration, each side a child process ----
//
// vn scans once per run, in a process of its own, as git status does: each
// side runs as a child, from a fresh heap, and is timed as a whole.

// The program that runs vn's side (worktree_child.cc), as installed.
const std::string& ChildProgram() {
  static const std::string p = vb::InstalledCopy(VN_BENCH_WORKTREE_CHILD);
  return p;
}

// Runs argv pinned in dir (empty: here) with this process's environment and
// the extra variables, through vn_bench_measure: a child forked from the
// benchmark would count the benchmark's own resident size in its peak.
vb::Child Child(const std::string& world, const std::vector<std::string>& argv,
                const std::string& dir,
                const std::vector<std::string>& extra = {}) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  env.insert(env.end(), extra.begin(), extra.end());
  return vb::Run(vb::Pin(argv), dir.empty() ? "." : dir, env, Log(world));
}

// Both sides of one measure on the tree, alternating.
void TimePair(benchmark::State& state, const std::string& world,
              const std::string& ours, const std::string& peer,
              const std::function<bool()>& prepare,
              const std::function<vb::Child()>& a,
              const std::function<vb::Child()>& b) {
  if (!vb::WorldWanted(world)) {
    state.SkipWithError("world not asked for (VN_BENCH_WORLDS)");
    return;
  }
  if (!Prepare(world)) {
    vb::Fail(state, g_error[world]);
    return;
  }
  vb::Sample& row = vb::LedgerRow(world, g_count[world], ours, peer);
  vb::RunPair(state, row, prepare, a, b,
              ours + " or " + peer + " (see " + Log(world) + ")");
}

// The warm scan in two forms: as status runs it, asked whether the checkout
// shows its base (it does; no list of files is built), and listing every
// file, as a caller that diffs the whole checkout gets it.
void ScanWarm(benchmark::State& state, const std::string& world, bool listed) {
  static std::map<std::string, bool> warmed;
  if (vb::WorldWanted(world) && Prepare(world) && !warmed[world]) {
    warmed[world] = true;
    auto cache = *vn::cache::ObjectCache::New(CacheDir(world));
    (void)vn::worktree::ScanFiles(HostFor(Ws(world), cache), Cfg());
  }
  // The child fails when the stat cache was cold (it hashed a file).
  TimePair(
      state, world,
      listed ? "scan with a warm stat cache, every file listed"
             : "scan with a warm stat cache",
      "git status --porcelain", nullptr,
      [world, listed] {
        return Child(world,
                     {ChildProgram(), "--scan", Ws(world), CacheDir(world),
                      std::to_string(g_count[world]), listed ? "list" : "same"},
                     "");
      },
      [world] {
        return Child(world, {"git", "status", "--porcelain"}, Src(world));
      });
}

void BM_ScanWarmStatCache(benchmark::State& state, std::string world) {
  ScanWarm(state, world, false);
}

void BM_ScanWarmStatCacheListed(benchmark::State& state, std::string world) {
  ScanWarm(state, world, true);
}

void BM_HydrateFromWarmCache(benchmark::State& state, std::string world) {
  const std::string ours = Base(world) + "/hydrate-vn";
  const std::string git = Base(world) + "/hydrate-git";
  // The work tree git adds goes before each run, and git's record of it
  // with it.
  auto drop_git = [=] {
    vb::Discard(git);
    return Sh(world, "git -C '" + Src(world) + "' worktree prune");
  };
  TimePair(
      state, world, "hydration from a warm cache",
      "git worktree add -q --detach",
      [=] {
        vb::Discard(ours);
        return drop_git() && fs::create_directories(ours + "/.vn");
      },
      [=] {
        return Child(world,
                     {ChildProgram(), "--hydrate", ListingFile(world),
                      CacheDir(world), ours, std::to_string(g_count[world])},
                     "");
      },
      [=] {
        return Child(world, {"git", "worktree", "add", "-q", "--detach", git},
                     Src(world));
      });
  vb::Discard(ours);
  drop_git();
}

VN_BENCH_WORLD(BM_ScanWarmStatCache, generated, 15);
VN_BENCH_WORLD(BM_ScanWarmStatCacheListed, generated, 15);
VN_BENCH_WORLD(BM_HydrateFromWarmCache, generated, 3);
VN_BENCH_WORLD(BM_ScanWarmStatCache, kernel, 15);
VN_BENCH_WORLD(BM_ScanWarmStatCacheListed, kernel, 15);
VN_BENCH_WORLD(BM_HydrateFromWarmCache, kernel, 3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  vb::PrintLedger();
  const bool kept = KeptDir() != nullptr && *KeptDir() != '\0';
  if (vb::AnyFailed()) {
    // The trees go; the logs the failures name stay.
    if (!kept) {
      for (const std::string& world : vb::WorldNames())
        vb::Discard(Base(world));
    }
    std::fprintf(stderr, "a benchmark failed; the logs are in %s\n",
                 Top().c_str());
    return 1;
  }
  if (!kept) vb::Discard(Top());
  return 0;
}
