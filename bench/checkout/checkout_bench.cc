// A checkout of 100,000 files: `vn init` of the slice from the in-process
// test server on loopback into an empty folder, against `git clone
// --no-local` of a bare repository of the same tree; and `vn status` of the
// clean checkout against `git status` of the clean clone. vn init is timed
// with an empty object cache (everything crosses the wire, as for git) and
// with a warm one (the contents are already on this machine). Every command
// runs as a child process, so peak memory is measured alike; the program
// prints the ratios of the median times (target: at most 1.0) and the peaks
// side by side at the end.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bench/sync/child_process.h"
#include "testing/fakeserver/fake_server.h"

namespace {

namespace fs = std::filesystem;
using vn::bench::Child;
using vn::bench::Median;
using vn::bench::Run;
using vn::bench::Sh;

constexpr int kFiles = 100000;

std::string PathOf(int i) {
  return "d" + std::to_string(i / 500) + "/s" + std::to_string(i / 50 % 10) +
         "/f" + std::to_string(i) + ".txt";
}

std::string ContentOf(int i) {
  std::string s = "file " + std::to_string(i) + "\n";
  s.append(200 + (i * 37) % 1800, static_cast<char>('a' + i % 26));
  s += "\n";
  return s;
}

struct World {
  std::string root, home, ws, clone, origin, log;
  std::vector<std::string> vn_env, git_env;
  std::unique_ptr<vn::fakeserver::FakeServer> server;
  std::string error;
};

World& TheWorld() {
  static World* w = [] {
    auto* w = new World;
    std::string t =
        (fs::temp_directory_path() / "vn-bench-checkout-XXXXXX").string();
    w->root = ::mkdtemp(t.data());
    w->home = w->root + "/home";
    w->ws = w->root + "/ws";
    w->clone = w->root + "/clone";
    w->origin = w->root + "/origin.git";
    w->log = w->root + "/log.txt";
    const std::string seed_dir = w->root + "/seed";
    fs::create_directories(w->home + "/.vornwell");
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    w->vn_env = {"HOME=" + w->home, "PATH=" + path, "VN_DISABLE_SELF_UPDATE=1",
                 "VN_NO_UPDATE_CHECK=1",
                 "VN_CLIENT_CACHE_DIR=" + w->root + "/cache"};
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
    for (int i = 0; i < kFiles; ++i) {
      std::string rel = PathOf(i);
      std::string data = ContentOf(i);
      // git keeps the tree at the same place below its root as vn does.
      const fs::path file = fs::path(seed_dir) / "acme/web" / rel;
      fs::create_directories(file.parent_path());
      std::ofstream(file, std::ios::binary) << data;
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
    const std::string git_setup =
        "git init -q -b main . && git add -A && git commit -qm base && "
        "git clone -q --bare . ../origin.git";
    if (!Sh(git_setup, seed_dir, w->git_env, w->log)) {
      w->error = "git setup failed; see " + w->log;
      return w;
    }
    fs::remove_all(seed_dir);
    vn::bench::SettleAfterSetup();
    return w;
  }();
  return *w;
}

struct Samples {
  std::vector<double> seconds;
  long peak_kb = 0;
};
std::map<std::string, Samples> g_samples;

// Times one command per iteration; prepare runs untimed before each.
void Measure(benchmark::State& state, const std::string& name,
             const std::function<bool(World&)>& prepare,
             const std::function<Child(World&)>& command) {
  World& w = TheWorld();
  if (!w.error.empty()) {
    state.SkipWithError(w.error.c_str());
    return;
  }
  for (auto _ : state) {
    if (!prepare(w)) {
      state.SkipWithError(
          ("preparing " + name + " failed; see " + w.log).c_str());
      return;
    }
    vn::bench::Settle();
    Child c = command(w);
    if (c.seconds < 0) {
      state.SkipWithError((name + " failed; see " + w.log).c_str());
      return;
    }
    state.SetIterationTime(c.seconds);
    Samples& s = g_samples[name];
    s.seconds.push_back(c.seconds);
    s.peak_kb = std::max(s.peak_kb, c.max_rss_kb);
  }
}

bool Empty(const std::string& dir) {
  std::error_code ec;
  fs::remove_all(dir, ec);
  return fs::create_directories(dir, ec);
}

Child VnInit(World& w) {
  return Run({VN_BENCH_VN_BINARY, "init", "acme/web", "--quiet"}, w.ws,
             w.vn_env, w.log);
}

void BM_VnInitColdCache(benchmark::State& state) {
  Measure(
      state, "vn init, empty object cache",
      [](World& w) {
        std::error_code ec;
        fs::remove_all(w.root + "/cache", ec);
        return Empty(w.ws);
      },
      VnInit);
}

void BM_VnInitWarmCache(benchmark::State& state) {
  Measure(
      state, "vn init, warm object cache", [](World& w) { return Empty(w.ws); },
      VnInit);
}

void BM_GitCloneNoLocal(benchmark::State& state) {
  Measure(
      state, "git clone --no-local",
      [](World& w) {
        std::error_code ec;
        fs::remove_all(w.clone, ec);
        return true;
      },
      [](World& w) {
        return Run({"git", "clone", "-q", "--no-local", w.origin, w.clone},
                   w.root, w.git_env, w.log);
      });
}

// The clean checkout and clone left by the last init and clone, each run
// once before timing so that the stat cache and the index are current.
void BM_VnStatus(benchmark::State& state) {
  bool warmed = false;
  Measure(
      state, "vn status",
      [&warmed](World& w) {
        if (!fs::exists(w.ws + "/.vn/slice.json") &&
            (!Empty(w.ws) || VnInit(w).seconds < 0)) {
          return false;
        }
        if (!warmed) {
          warmed = true;
          if (Run({VN_BENCH_VN_BINARY, "status", "--quiet"}, w.ws, w.vn_env,
                  w.log)
                  .seconds < 0) {
            return false;
          }
          vn::bench::HoldIfAsked(w.ws, w.vn_env);
        }
        return true;
      },
      [](World& w) {
        return Run({VN_BENCH_VN_BINARY, "status"}, w.ws, w.vn_env, w.log);
      });
}

void BM_GitStatus(benchmark::State& state) {
  bool warmed = false;
  Measure(
      state, "git status",
      [&warmed](World& w) {
        if (!fs::exists(w.clone + "/.git") &&
            Run({"git", "clone", "-q", "--no-local", w.origin, w.clone}, w.root,
                w.git_env, w.log)
                    .seconds < 0) {
          return false;
        }
        if (!warmed) {
          warmed = true;
          return Sh("git status >/dev/null", w.clone, w.git_env, w.log);
        }
        return true;
      },
      [](World& w) {
        return Run({"git", "status"}, w.clone, w.git_env, w.log);
      });
}

BENCHMARK(BM_VnInitColdCache)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_VnInitWarmCache)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_GitCloneNoLocal)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_VnStatus)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(7);
BENCHMARK(BM_GitStatus)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(7);

void Pair(const std::string& ours, const std::string& peer) {
  auto a = g_samples.find(ours), b = g_samples.find(peer);
  if (a == g_samples.end() || b == g_samples.end()) return;
  const double x = Median(a->second.seconds), y = Median(b->second.seconds);
  std::printf("%-30s median %8.1f ms, peak memory %7.1f MiB\n", ours.c_str(),
              x * 1000, a->second.peak_kb / 1024.0);
  std::printf("%-30s median %8.1f ms, peak memory %7.1f MiB\n", peer.c_str(),
              y * 1000, b->second.peak_kb / 1024.0);
  std::printf("  time ratio %s / %s: %.2f (target: at most 1.0)\n",
              ours.c_str(), peer.c_str(), y > 0 ? x / y : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("A checkout of %d files:\n", kFiles);
  Pair("vn init, empty object cache", "git clone --no-local");
  Pair("vn init, warm object cache", "git clone --no-local");
  Pair("vn status", "git status");
  World& w = TheWorld();
  if (w.server) w.server->Shutdown();
  // VN_BENCH_KEEP keeps the checkout and the clone for a closer look.
  if (std::getenv("VN_BENCH_KEEP") != nullptr) {
    std::printf("kept %s\n", w.root.c_str());
    return 0;
  }
  std::error_code ec;
  fs::remove_all(w.root, ec);
  return 0;
}
