// A lazy workspace with 1,000 edited files over a base of 100,000 files,
// beside a git checkout of the same tree with the same edits:
//   - the layer diff (what the workspace commands read offline: the record,
//     the base manifest and the local layer's edits) against
//     `git diff --stat`;
//   - a checkpoint of those edits (the layer diff, the edited contents into
//     the object cache and the numbered checkpoint file) against
//     `git stash` (its `git stash pop` runs untimed after each round).
// Each side runs as a child process pinned to the same cores, started
// through vn_bench_measure for its peak memory; the program prints the
// ratio vn/git (target: at most 1.0) and both peaks.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench/sync/child_process.h"
#include "cli/internal/cmd/checkpoint/checkpoint.h"
#include "cli/internal/cmd/mount/lazy_test_util.h"
#include "cli/internal/worktree/daemon_view.h"
#include "core/objectid/objectid.h"
#include "testing/testutil/fake_app.h"

namespace fs = std::filesystem;

namespace {

constexpr int kBaseFiles = 100000;
constexpr int kEdits = 1000;
constexpr const char* kCores = "0-2";
constexpr const char* kID = "00000000000000aa";

std::string Base() {
  const char* tmp = std::getenv("TMPDIR");
  return std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
         "/vn-bench-lazyws-" + std::to_string(::getuid());
}
std::string MountsRoot() { return Base() + "/mounts"; }
std::string CacheRoot() { return Base() + "/cache"; }
std::string MountPath() { return Base() + "/mnt"; }
std::string GitDir() { return Base() + "/git"; }

// The n-th file of the tree, relative to the slice's folder: 100 folders of
// 10 folders of 100 files.
std::string RelPath(int n) {
  return "d" + std::to_string(n / 1000) + "/s" + std::to_string(n / 100 % 10) +
         "/f" + std::to_string(n % 100) + ".txt";
}
std::string Content(int n) {
  return "line one of file " + std::to_string(n) + "\nline two\nline three\n";
}
// The edited files are spread over the whole tree.
int Edited(int i) { return i * (kBaseFiles / kEdits) + 7; }
std::string EditedContent(int n) { return Content(n) + "an added line\n"; }

void Die(const std::string& what) {
  std::fprintf(stderr, "setup: %s\n", what.c_str());
  std::exit(1);
}

bool Sh(const std::string& script, const std::string& dir) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  return vn::bench::Sh(script, dir, env, Base() + "/setup.log");
}

void Prepare() {
  std::error_code ec;
  fs::remove_all(Base(), ec);
  fs::create_directories(Base());

  // The lazy workspace: its state folder with the base manifest, and the
  // local layer holding the edits, mirrored in the mount folder as a served
  // mount would show them.
  vn::cmd::mount::testing::LazyWorkspaceOnDisk::Options o;
  o.mounts_root = MountsRoot();
  o.cache_root = CacheRoot();
  o.mount_path = MountPath();
  o.id = kID;
  for (int n = 0; n < kBaseFiles; ++n) {
    o.files["/acme/web/" + RelPath(n)] = Content(n);
  }
  auto ws = vn::cmd::mount::testing::LazyWorkspaceOnDisk::Make(o);
  if (!ws) Die(ws.error().Text());
  auto wrote = (*ws)->WithLayer([](vn::lazyfs::FS& layer) -> vn::Status {
    for (int i = 0; i < kEdits; ++i) {
      const int n = Edited(i);
      VN_CHECK_OK(layer.WriteFile("/acme/web/" + RelPath(n), EditedContent(n),
                                  0100644));
    }
    return vn::Ok();
  });
  if (!wrote) Die(wrote.error().Text());
  for (int i = 0; i < kEdits; ++i) {
    const int n = Edited(i);
    const std::string local = MountPath() + "/acme/web/" + RelPath(n);
    fs::create_directories(fs::path(local).parent_path());
    if (!vn::platform::WriteFileAtomic(local, EditedContent(n), {.mode = 0644, .sync = false}))
      Die("write " + local);
  }

  // The git checkout of the same tree with the same edits.
  fs::create_directories(GitDir());
  for (int n = 0; n < kBaseFiles; ++n) {
    const std::string p = GitDir() + "/" + RelPath(n);
    if (n % 100 == 0) fs::create_directories(fs::path(p).parent_path());
    if (!vn::platform::WriteFileAtomic(p, Content(n), {.mode = 0644, .sync = false}))
      Die("write " + p);
  }
  if (!Sh("git init -q . && git add -A && git -c user.name=b -c "
          "user.email=b@example.com commit -qm base",
          GitDir())) {
    Die("git commit; see " + Base() + "/setup.log");
  }
  for (int i = 0; i < kEdits; ++i) {
    const int n = Edited(i);
    if (!vn::platform::WriteFileAtomic(GitDir() + "/" + RelPath(n),
                                       EditedContent(n), {.mode = 0644, .sync = false}))
      Die("edit");
  }
  // git's index learns the edited files' stat data once, as vn's layer
  // knows its edits: both sides then start from a warm state.
  (void)Sh("git update-index -q --refresh", GitDir());
  vn::bench::Settle();
}

std::string Self() { return fs::read_symlink("/proc/self/exe").string(); }

vn::bench::Child Pinned(std::vector<std::string> argv, const std::string& dir) {
  argv.insert(argv.begin(), std::string("--cores=") + kCores);
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  env.emplace_back("GIT_CONFIG_NOSYSTEM=1");
  vn::bench::Settle();
  return vn::bench::Run(argv, dir, env, Base() + "/child.log");
}

// The offline layer diff of the workspace, as the commands read it when no
// daemon answers.
vn::Result<std::vector<vn::lazyfs::Edit>> LayerDiff() {
  vn::worktree::DaemonViewDeps deps;
  deps.mounts_root = MountsRoot();
  deps.object_cache =
      []() -> vn::Result<std::shared_ptr<vn::cache::ObjectCache>> {
    return vn::cache::ObjectCache::New(CacheRoot());
  };
  vn::worktree::DaemonLayerView view(deps, {}, kID, nullptr, MountPath());
  return view.Edits(vn::Context::Background());
}

int DiffChild() {
  auto edits = LayerDiff();
  if (!edits) {
    std::fprintf(stderr, "layer diff: %s\n", edits.error().Text().c_str());
    return 1;
  }
  if (edits->size() != kEdits) {
    std::fprintf(stderr, "layer diff: %zu edits, want %d\n", edits->size(),
                 kEdits);
    return 4;
  }
  return 0;
}

class App : public vn::testutil::FakeApp {
 public:
  vn::Result<vn::workspace::Config> ReadWorkspaceConfig() override {
    return vn::workspace::Config{};
  }
};

int CheckpointChild() {
  namespace cp = vn::cmd::checkpoint;
  auto app = std::make_shared<App>();
  app->dir = MountPath();
  auto cache = vn::cache::ObjectCache::New(CacheRoot());
  if (!cache) return 3;
  cp::LazyHandle handle;
  handle.id = kID;
  handle.root = MountPath();
  handle.rec.id = kID;
  handle.rec.base_commit = "c1";
  cp::Deps deps;
  deps.MountsRoot = [] { return MountsRoot(); };
  deps.ObjectCache = [&]() -> vn::Result<cp::ObjectCachePtr> { return *cache; };
  deps.CurrentLazyWorkspace = [&](const std::string&)
      -> vn::Result<std::optional<cp::LazyHandle>> { return handle; };
  deps.ReportedEditsFromSnapshot =
      [](const vn::Context&, cp::LazyHandle&, const std::any&,
         const vn::workspace::Config&) -> vn::Result<cp::ReportedEdits> {
    VN_TRY(edits, LayerDiff());
    cp::ReportedEdits out;
    out.edits.reserve(edits.size());
    for (const auto& e : edits) {
      cp::v1::FileEdit& fe = out.edits.emplace_back();
      fe.set_op(e.op);
      fe.set_path(e.path);
      fe.set_content_hash(e.content_hash);
      fe.set_mode(e.mode);
    }
    return out;
  };
  auto taken = cp::TakeCheckpoint(*app, vn::Context::Background(), handle,
                                  "bench", false, deps, {});
  if (!taken) {
    std::fprintf(stderr, "checkpoint: %s\n", taken.error().Text().c_str());
    return 1;
  }
  if (!taken->written || taken->record.edits.size() != kEdits) {
    std::fprintf(stderr, "checkpoint: %zu edits written=%d\n",
                 taken->record.edits.size(), taken->written ? 1 : 0);
    return 4;
  }
  return 0;
}

struct Result {
  double vn_s = 0, git_s = 0;
  long vn_kib = 0, git_kib = 0;
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void Report(benchmark::State& state, const std::vector<double>& vn_times,
            const std::vector<double>& git_times, const Result& r) {
  if (vn_times.empty()) return;
  const double vn_s = Median(vn_times), git_s = Median(git_times);
  state.counters["vn_ms"] = vn_s * 1000;
  state.counters["git_ms"] = git_s * 1000;
  state.counters["ratio"] = vn_s / git_s;
  state.counters["vn_peak_MiB"] = static_cast<double>(r.vn_kib) / 1024.0;
  state.counters["git_peak_MiB"] = static_cast<double>(r.git_kib) / 1024.0;
}

bool prepared = false;
void EnsurePrepared() {
  if (!prepared) Prepare();
  prepared = true;
}

void BM_LayerDiffBesideGitDiffStat(benchmark::State& state) {
  EnsurePrepared();
  Result r;
  std::vector<double> vn_times, git_times;
  for (auto _ : state) {
    auto ours = Pinned({Self(), "--diff-child"}, ".");
    auto git = Pinned({"git", "diff", "--stat"}, GitDir());
    if (ours.seconds < 0 || git.seconds < 0) {
      state.SkipWithError(("a side failed; see " + Base() + "/child.log").c_str());
      break;
    }
    state.SetIterationTime(ours.seconds);
    vn_times.push_back(ours.seconds);
    git_times.push_back(git.seconds);
    r.vn_kib = std::max(r.vn_kib, ours.max_rss_kb);
    r.git_kib = std::max(r.git_kib, git.max_rss_kb);
  }
  Report(state, vn_times, git_times, r);
}
BENCHMARK(BM_LayerDiffBesideGitDiffStat)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(15);

void BM_CheckpointBesideGitStash(benchmark::State& state) {
  EnsurePrepared();
  Result r;
  std::vector<double> vn_times, git_times;
  const std::string cps = MountsRoot() + "/" + kID;
  for (auto _ : state) {
    auto ours = Pinned({Self(), "--checkpoint-child"}, ".");
    auto git = Pinned({"git", "stash", "-q"}, GitDir());
    const bool popped = Sh("git stash pop -q", GitDir());
    if (ours.seconds < 0 || git.seconds < 0 || !popped) {
      state.SkipWithError(("a side failed; see " + Base() + "/child.log").c_str());
      break;
    }
    state.SetIterationTime(ours.seconds);
    vn_times.push_back(ours.seconds);
    git_times.push_back(git.seconds);
    r.vn_kib = std::max(r.vn_kib, ours.max_rss_kb);
    r.git_kib = std::max(r.git_kib, git.max_rss_kb);
  }
  Report(state, vn_times, git_times, r);
}
BENCHMARK(BM_CheckpointBesideGitStash)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(11);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--diff-child") return DiffChild();
  if (argc == 2 && std::string(argv[1]) == "--checkpoint-child") {
    return CheckpointChild();
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(Base(), ec);
  return 0;
}
