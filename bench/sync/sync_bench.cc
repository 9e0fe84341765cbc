// Bringing 1,000 changed files into a checkout of 100,000 files: the real
// `vn sync` against the in-process test server on loopback, and
// `git pull --ff-only` of the same change from a local bare repository. Each
// iteration lands a new change of the same 1,000 files on both remotes
// (untimed), then times the one command. Both run as child processes, so their
// peak memory is measured alike; the program prints the ratio of the median
// times (target: at most 1.0) and both peaks at the end.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bench/sync/child_process.h"
#include "testing/fakeserver/fake_server.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFiles = 100000;
constexpr int kChanged = 1000;

std::string PathOf(int i) {
  return "d" + std::to_string(i / 500) + "/s" + std::to_string(i / 50 % 10) +
         "/f" + std::to_string(i) + ".txt";
}

std::string ContentOf(int i, int round) {
  std::string s =
      "file " + std::to_string(i) + " round " + std::to_string(round) + "\n";
  s.append(200 + (i * 37) % 1800, static_cast<char>('a' + i % 26));
  s += "\n";
  return s;
}

using vn::bench::Child;
using vn::bench::Median;
using vn::bench::Run;
using vn::bench::Sh;

struct World {
  std::string root, home, ws, git_seed, git_clone, log;
  std::vector<std::string> vn_env, git_env;
  std::unique_ptr<vn::fakeserver::FakeServer> server;
  int vn_round = 0, git_round = 0;
  std::string error;
};

World& TheWorld() {
  static World* w = [] {
    auto* w = new World;
    std::string t =
        (fs::temp_directory_path() / "vn-bench-sync-XXXXXX").string();
    w->root = ::mkdtemp(t.data());
    w->home = w->root + "/home";
    w->ws = w->root + "/ws";
    w->git_seed = w->root + "/seed";
    w->git_clone = w->root + "/clone";
    w->log = w->root + "/log.txt";
    fs::create_directories(w->home + "/.vornwell");
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    w->vn_env = {"HOME=" + w->home, "PATH=" + path, "VN_DISABLE_SELF_UPDATE=1",
                 "VN_NO_UPDATE_CHECK=1"};
    w->git_env = {"HOME=" + w->home,      "PATH=" + path,
                  "GIT_AUTHOR_NAME=b",    "GIT_AUTHOR_EMAIL=b@example.com",
                  "GIT_COMMITTER_NAME=b", "GIT_COMMITTER_EMAIL=b@example.com"};

    auto s = vn::fakeserver::FakeServer::Start();
    if (!s) {
      w->error = s.error().Text();
      return w;
    }
    w->server = std::move(*s);
    nlohmann::json seed = {
        {"users", {{{"username", "alice"}, {"token", "vnsess_alice"}}}},
        {"organizations",
         {{{"slug", "acme"}, {"members", {{"alice", "owner"}}}}}},
        {"slices",
         {{{"account", "acme"},
           {"name", "web"},
           {"included_paths", {"/acme/web"}}}}}};
    if (auto st = w->server->Seed(seed); !st) {
      w->error = st.error().Text();
      return w;
    }
    std::vector<vn::fakeserver::FileChange> changes;
    changes.reserve(kFiles);
    fs::create_directories(w->git_seed);
    for (int i = 0; i < kFiles; ++i) {
      std::string rel = PathOf(i);
      std::string data = ContentOf(i, 0);
      fs::create_directories(fs::path(w->git_seed + "/" + rel).parent_path());
      std::ofstream(w->git_seed + "/" + rel, std::ios::binary) << data;
      changes.push_back(
          {.path = "/acme/web/" + rel, .content = std::move(data)});
    }
    if (auto id = w->server->Commit(changes); !id) {
      w->error = id.error().Text();
      return w;
    }
    std::ofstream(w->home + "/.vornwell/config.json")
        << nlohmann::json({{"server_addr", w->server->address()},
                           {"token", "vnsess_alice"}})
               .dump();
    if (Run({VN_BENCH_VN_BINARY, "init", "acme/web", w->ws}, w->root, w->vn_env,
            w->log)
            .seconds < 0) {
      w->error = "vn init failed; see " + w->log;
      return w;
    }
    const std::string git_setup =
        "git init -q -b main . && git add -A && git commit -qm base && "
        "git init -q --bare -b main ../origin.git && git remote add origin "
        "../origin.git && git push -q origin main && "
        "git clone -q ../origin.git ../clone";
    if (!Sh(git_setup, w->git_seed, w->git_env, w->log)) {
      w->error = "git setup failed; see " + w->log;
      return w;
    }
    // Warm both sides once: the stat cache of the checkout and git's index.
    Run({VN_BENCH_VN_BINARY, "sync", "--quiet"}, w->ws, w->vn_env, w->log);
    Sh("git status -s >/dev/null", w->git_clone, w->git_env, w->log);
    vn::bench::SettleAfterSetup();
    return w;
  }();
  return *w;
}

std::vector<double> g_vn, g_git;
long g_vn_rss = 0, g_git_rss = 0;

void BM_VnSync(benchmark::State& state) {
  World& w = TheWorld();
  if (!w.error.empty()) {
    state.SkipWithError(w.error.c_str());
    return;
  }
  for (auto _ : state) {
    ++w.vn_round;
    std::vector<vn::fakeserver::FileChange> changes;
    for (int i = 0; i < kChanged; ++i)
      changes.push_back({.path = "/acme/web/" + PathOf(i * (kFiles / kChanged)),
                         .content = ContentOf(i, w.vn_round)});
    if (auto id = w.server->Commit(changes); !id) {
      state.SkipWithError(id.error().Text().c_str());
      return;
    }
    vn::bench::HoldIfAsked(w.ws, w.vn_env);
    vn::bench::Settle();
    Child c = Run({VN_BENCH_VN_BINARY, "sync"}, w.ws, w.vn_env, w.log);
    if (c.seconds < 0) {
      state.SkipWithError(("vn sync failed; see " + w.log).c_str());
      return;
    }
    state.SetIterationTime(c.seconds);
    g_vn.push_back(c.seconds);
    g_vn_rss = std::max(g_vn_rss, c.max_rss_kb);
  }
}

void BM_GitPullFfOnly(benchmark::State& state) {
  World& w = TheWorld();
  if (!w.error.empty()) {
    state.SkipWithError(w.error.c_str());
    return;
  }
  for (auto _ : state) {
    ++w.git_round;
    for (int i = 0; i < kChanged; ++i) {
      std::ofstream(w.git_seed + "/" + PathOf(i * (kFiles / kChanged)),
                    std::ios::binary | std::ios::trunc)
          << ContentOf(i, w.git_round);
    }
    if (!Sh("git commit -qam change && git push -q origin main", w.git_seed,
            w.git_env, w.log)) {
      state.SkipWithError(("git push failed; see " + w.log).c_str());
      return;
    }
    vn::bench::Settle();
    Child c =
        Run({"git", "pull", "-q", "--ff-only"}, w.git_clone, w.git_env, w.log);
    if (c.seconds < 0) {
      state.SkipWithError(("git pull failed; see " + w.log).c_str());
      return;
    }
    state.SetIterationTime(c.seconds);
    g_git.push_back(c.seconds);
    g_git_rss = std::max(g_git_rss, c.max_rss_kb);
  }
}

BENCHMARK(BM_VnSync)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK(BM_GitPullFfOnly)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const double vn = Median(g_vn), git = Median(g_git);
  if (vn > 0 && git > 0) {
    std::printf(
        "vn sync of %d changed files in a %d-file checkout: median %.1f ms, "
        "peak memory %.1f MiB\n",
        kChanged, kFiles, vn * 1000, g_vn_rss / 1024.0);
    std::printf(
        "git pull --ff-only of the same change: median %.1f ms, peak "
        "memory %.1f MiB\n",
        git * 1000, g_git_rss / 1024.0);
    std::printf(
        "time ratio vn sync / git pull --ff-only: %.2f (target: at "
        "most 1.0)\n",
        vn / git);
  }
  World& w = TheWorld();
  if (w.server) w.server->Shutdown();
  std::error_code ec;
  fs::remove_all(w.root, ec);
  return 0;
}
