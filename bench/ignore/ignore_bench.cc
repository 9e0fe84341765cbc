// The scan of a checkout whose ignore files are full of "**" rules, against
// git status on a git repository of the same tree, on three trees:
//   - deep: one chain of 400 folders, each with an ignore file of "**" rules,
//     a tracked file and an ignored one;
//   - root rules: 1,000 rules "**/**/zN" at the root above a chain of 100
//     folders (git's time grows with the cube of the chain's depth: 4 s at
//     100 folders, 29 s at 200);
//   - include: a copy of /usr/include (a real tree) with "**" rules at its
//     root and in every folder, and an ignored file beside each header.
// Every file that is not tracked is ignored, so neither side hashes or
// reports anything: both only read the tree and weigh each path against the
// rules. The stat cache of vn is warm, as the index of git is. Each iteration
// runs vn and then git, each as a child process pinned to the same cores
// (set by the measuring process; vn's side is the worktree benchmark's
// child program), so the two alternate under the same load; the time ratio
// vn/git (target at most 1.0) and both peak memories are printed per tree.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench/support/installed.h"
#include "bench/sync/child_process.h"
#include "bench/worktree/scan_setup.h"
#include "cli/internal/workspace/base_snapshot.h"
#include "cli/internal/workspace/base_snapshot_write.h"
#include "cli/internal/worktree/scan.h"
#include "client/cache/object_cache.h"

namespace {

namespace fs = std::filesystem;
using vn::bench::worktree::Cfg;
using vn::bench::worktree::HostFor;

// The cores both sides run on.
constexpr const char* kCores = "2-5";

std::string Base() {
  static const std::string b = [] {
    std::string t =
        (fs::temp_directory_path() / "vn-bench-ignore-XXXXXX").string();
    return std::string(::mkdtemp(t.data()));
  }();
  return b;
}

void Run(const std::string& cmd) {
  if (std::system(cmd.c_str()) != 0) {
    std::fprintf(stderr, "command failed: %s\n", cmd.c_str());
    std::exit(1);
  }
}

void Write(const fs::path& p, const std::string& data) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << data;
}

// One tree: tracked files (committed to git, in vn's base snapshot) and the
// ignored files written after them.
struct Tree {
  std::string name;
  std::vector<std::pair<std::string, std::string>> tracked;  // rel, content
  std::vector<std::string> ignored;                          // rel
  size_t files = 0;  // what vn's scan counts: the tracked files
};

Tree Deep() {
  Tree t{"deep"};
  std::string dir = "acct";
  const std::string rules = "**/*.tmp\n**/cache/**\n!**/keep.tmp\n**/z*/**\n";
  for (int i = 0; i < 400; ++i) {
    dir += "/d";
    t.tracked.push_back({dir + "/.gitignore", rules});
    t.tracked.push_back({dir + "/f.txt", "level " + std::to_string(i) + "\n"});
    t.ignored.push_back(dir + "/x.tmp");
  }
  return t;
}

Tree RootRules() {
  Tree t{"root rules"};
  std::string rules;
  for (int i = 0; i < 1000; ++i) rules += "**/**/z" + std::to_string(i) + "\n";
  t.tracked.push_back({"acct/.gitignore", rules});
  std::string dir = "acct";
  for (int i = 0; i < 100; ++i) {
    dir += "/d";
    if (i % 10 == 9) {
      t.tracked.push_back({dir + "/f.txt", std::to_string(i) + "\n"});
      t.ignored.push_back(dir + "/z" + std::to_string(i));
    }
  }
  t.tracked.push_back({dir + "/last.txt", "last\n"});
  t.ignored.push_back(dir + "/z999");
  return t;
}

Tree Include() {
  Tree t{"include"};
  const std::string rules = "**/*.orig\n**/build/**\n!**/keep.orig\n";
  t.tracked.push_back({"acct/.gitignore", "**/*.rej\n**/tmp/**\n"});
  std::map<std::string, bool> dirs;
  for (const auto& e : fs::recursive_directory_iterator(
           "/usr/include", fs::directory_options::skip_permission_denied)) {
    if (!e.is_regular_file() || e.is_symlink()) continue;
    const std::string rel =
        "acct/" + fs::relative(e.path(), "/usr/include").string();
    std::ifstream in(e.path(), std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), {});
    t.tracked.push_back({rel, std::move(data)});
    t.ignored.push_back(rel + ".orig");
    dirs[fs::path(rel).parent_path().string()] = true;
  }
  for (const auto& [d, _] : dirs) {
    if (d == "acct") continue;
    t.tracked.push_back({d + "/.gitignore", rules});
    t.ignored.push_back(d + "/build/out.o");
  }
  return t;
}

std::string Src(const Tree& t) { return Base() + "/" + t.name + "/git"; }
std::string Ws(const Tree& t) { return Base() + "/" + t.name + "/ws"; }
std::string CacheDir(const Tree& t) { return Base() + "/" + t.name + "/cache"; }

// The git repository, the workspace with its base snapshot and a warm stat
// cache, and the ignored files in both.
void Prepare(Tree& t) {
  for (const auto& [rel, data] : t.tracked) Write(Src(t) + "/" + rel, data);
  Run("cd '" + Src(t) +
      "' && git init -q . && git add -A && git -c user.email=b@b "
      "-c user.name=b commit -qm tree");
  for (const std::string& rel : t.ignored) Write(Src(t) + "/" + rel, "x\n");
  Run("cp -a '" + Src(t) + "' '" + Ws(t) + "' && rm -rf '" + Ws(t) + "/.git'");
  Run("cd '" + Src(t) + "' && git status --porcelain >/dev/null");
  auto cache = *vn::cache::ObjectCache::New(CacheDir(t));
  const auto host = HostFor(Ws(t), cache);
  fs::create_directories(Ws(t) + "/.vn");
  auto files = vn::worktree::ScanFiles(host, Cfg());
  if (!files) {
    std::fprintf(stderr, "scan: %s\n", files.error().Text().c_str());
    std::exit(1);
  }
  vn::workspace::BaseSnapshotFiles base;
  for (const auto& [k, f] : *files) {
    base[std::string(k)] = vn::worktree::BaseFileOf(f);
  }
  t.files = files->size();
  (void)vn::workspace::WriteBaseSnapshotCached(Ws(t), "c", &base, "", "");
  (void)vn::worktree::ScanFiles(host, Cfg());  // records the stat cache
  vn::bench::Settle();
}

// The program that runs vn's side, the scan (bench/worktree/worktree_child.cc),
// as installed.
const std::string& ChildProgram() {
  static const std::string p = vn::bench::InstalledCopy(VN_BENCH_SCAN_CHILD);
  return p;
}

vn::bench::Child Pinned(std::vector<std::string> argv, const std::string& dir,
                        const std::string& log) {
  argv.insert(argv.begin(), std::string("--cores=") + kCores);
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  vn::bench::Settle();
  return vn::bench::Run(argv, dir, env, log);
}

struct Result {
  double vn_s = 0, git_s = 0;
  long vn_kib = 0, git_kib = 0;
  size_t files = 0;
};
std::map<std::string, Result> results;
// Set when a side failed: the program then fails and keeps its folder.
bool g_failed = false;

void BM_ScanBesideGitStatus(benchmark::State& state, Tree (*make)()) {
  static std::map<std::string, Tree> trees;
  Tree proto = make();
  Tree& t = trees.try_emplace(proto.name, std::move(proto)).first->second;
  if (t.files == 0) Prepare(t);
  Result& r = results[t.name];
  r.files = t.files;
  std::vector<double> vn_times, git_times;
  const std::string log = Base() + "/child.log";
  for (auto _ : state) {
    auto ours = Pinned({ChildProgram(), "--scan", Ws(t), CacheDir(t),
                        std::to_string(t.files), "list"},
                       ".", log);
    auto git = Pinned({"git", "status", "--porcelain"}, Src(t), log);
    if (ours.seconds < 0 || git.seconds < 0) {
      g_failed = true;
      state.SkipWithError(("a side failed; see " + log).c_str());
      break;
    }
    state.SetIterationTime(ours.seconds);
    vn_times.push_back(ours.seconds);
    git_times.push_back(git.seconds);
    r.vn_kib = std::max(r.vn_kib, ours.max_rss_kb);
    r.git_kib = std::max(r.git_kib, git.max_rss_kb);
  }
  if (vn_times.empty()) return;
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  r.vn_s = median(vn_times);
  r.git_s = median(git_times);
  state.counters["git_ms"] = r.git_s * 1000;
  state.counters["ratio"] = r.vn_s / r.git_s;
  state.counters["vn_peak_MiB"] = static_cast<double>(r.vn_kib) / 1024.0;
  state.counters["git_peak_MiB"] = static_cast<double>(r.git_kib) / 1024.0;
}
BENCHMARK_CAPTURE(BM_ScanBesideGitStatus, deep, Deep)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(15);
BENCHMARK_CAPTURE(BM_ScanBesideGitStatus, root_rules, RootRules)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5);
BENCHMARK_CAPTURE(BM_ScanBesideGitStatus, include, Include)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(9);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  for (const auto& [name, r] : results) {
    if (r.git_s == 0) continue;
    std::printf(
        "%s (%zu tracked files): vn scan %.1f ms / git status %.1f ms = %.2f "
        "(target at most 1.0); peak memory vn %.1f MiB, git %.1f MiB\n",
        name.c_str(), r.files, r.vn_s * 1000, r.git_s * 1000, r.vn_s / r.git_s,
        r.vn_kib / 1024.0, r.git_kib / 1024.0);
  }
  benchmark::Shutdown();
  if (g_failed) {
    std::fprintf(stderr, "a benchmark failed; its folder %s is kept\n",
                 Base().c_str());
    return 1;
  }
  std::error_code ec;
  fs::remove_all(Base(), ec);
  return 0;
}
