// Moving between two changesets that differ in 10 files, in a checkout of
// 100,000 files: the real `vn switch` against the in-process test server on
// loopback, and `git switch` between two branches that differ in the same 10
// files. Both run as child processes, as typed (git switch then also reports
// the work tree's local changes, as vn switch checks for uncaptured edits),
// alternating between their two states; the program prints the ratio of the
// median times (target: at most 1.0).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "bench/sync/child_process.h"
#include "testing/fakeserver/fake_server.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFiles = 100000;
constexpr int kChanged = 10;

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

// The changed files: spread over the tree.
int ChangedIndex(int k) { return k * (kFiles / kChanged) + 7; }

// Runs argv in dir with the environment through the shared measuring
// runner; both output streams go to log. The time, or -1 on failure.
double Run(const std::vector<std::string>& argv, const std::string& dir,
           const std::vector<std::string>& env, const std::string& log) {
  return vn::bench::Run(argv, dir, env, log).seconds;
}

struct World {
  std::string root, home, ws, git, log;
  std::vector<std::string> vn_env, git_env;
  std::unique_ptr<vn::fakeserver::FakeServer> server;
  std::string first, second;  // the two changesets
  bool vn_on_second = true, git_on_second = true;
  std::string error;
};

void WriteChanged(const std::string& dir, int round) {
  for (int k = 0; k < kChanged; ++k) {
    std::ofstream(dir + "/" + PathOf(ChangedIndex(k)),
                  std::ios::binary | std::ios::trunc)
        << ContentOf(ChangedIndex(k), round);
  }
}

// The id in the JSON record vn create wrote into the file.
std::string CreatedID(const std::string& out) {
  std::ifstream in(out);
  std::stringstream s;
  s << in.rdbuf();
  const std::string text = s.str();
  const size_t at = text.find('{');
  if (at == std::string::npos) return "";
  auto j = nlohmann::json::parse(text.substr(at), nullptr, false);
  return j.is_object() ? j.value("changeset_id", "") : "";
}

World& TheWorld() {
  static World* w = [] {
    auto* w = new World;
    std::string t =
        (fs::temp_directory_path() / "vn-bench-stack-XXXXXX").string();
    w->root = ::mkdtemp(t.data());
    w->home = w->root + "/home";
    w->ws = w->root + "/ws";
    w->git = w->root + "/git";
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
    fs::create_directories(w->git);
    for (int i = 0; i < kFiles; ++i) {
      std::string rel = PathOf(i);
      std::string data = ContentOf(i, 0);
      fs::create_directories(fs::path(w->git + "/" + rel).parent_path());
      std::ofstream(w->git + "/" + rel, std::ios::binary) << data;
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
    const std::string vn = VN_BENCH_VN_BINARY;
    if (Run({vn, "init", "acme/web", w->ws}, w->root, w->vn_env, w->log) < 0) {
      w->error = "vn init failed; see " + w->log;
      return w;
    }
    // Two changesets, the second on the first, both changing the same files.
    const std::string checkout = w->ws + "/acme/web";
    const std::string out = w->root + "/create.json";
    for (int round = 1; round <= 2; ++round) {
      WriteChanged(checkout, round);
      fs::remove(out);
      if (Run({vn, "create", "-m", "round " + std::to_string(round), "--json"},
              w->ws, w->vn_env, out) < 0) {
        w->error = "vn create failed; see " + out;
        return w;
      }
      (round == 1 ? w->first : w->second) = CreatedID(out);
    }
    const std::string git_setup =
        "git init -q -b main . && git add -A && git commit -qm base";
    if (Run({"sh", "-c", git_setup}, w->git, w->git_env, w->log) < 0) {
      w->error = "git setup failed; see " + w->log;
      return w;
    }
    for (int round = 1; round <= 2; ++round) {
      WriteChanged(w->git, round);
      const std::string branch = round == 1 ? "first" : "second";
      if (Run({"sh", "-c",
               "git switch -q -c " + branch + " && git commit -qam " + branch},
              w->git, w->git_env, w->log) < 0) {
        w->error = "git commit failed; see " + w->log;
        return w;
      }
    }
    // Warm both sides once in each direction: the stat cache of the checkout
    // and git's index.
    for (const std::string& id : {w->first, w->second})
      Run({vn, "switch", id}, w->ws, w->vn_env, w->log);
    for (const char* b : {"first", "second"})
      Run({"git", "switch", b}, w->git, w->git_env, w->log);
    vn::bench::SettleAfterSetup();
    return w;
  }();
  return *w;
}

std::vector<double> g_vn, g_git;

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void BM_VnSwitch(benchmark::State& state) {
  World& w = TheWorld();
  if (!w.error.empty()) {
    state.SkipWithError(w.error.c_str());
    return;
  }
  vn::bench::HoldIfAsked(w.ws, w.vn_env);
  for (auto _ : state) {
    w.vn_on_second = !w.vn_on_second;
    const std::string& to = w.vn_on_second ? w.second : w.first;
    double s = Run({VN_BENCH_VN_BINARY, "switch", to}, w.ws, w.vn_env, w.log);
    if (s < 0) {
      state.SkipWithError(("vn switch failed; see " + w.log).c_str());
      return;
    }
    state.SetIterationTime(s);
    g_vn.push_back(s);
  }
}

void BM_GitSwitch(benchmark::State& state) {
  World& w = TheWorld();
  if (!w.error.empty()) {
    state.SkipWithError(w.error.c_str());
    return;
  }
  for (auto _ : state) {
    w.git_on_second = !w.git_on_second;
    const char* to = w.git_on_second ? "second" : "first";
    double s = Run({"git", "switch", to}, w.git, w.git_env, w.log);
    if (s < 0) {
      state.SkipWithError(("git switch failed; see " + w.log).c_str());
      return;
    }
    state.SetIterationTime(s);
    g_git.push_back(s);
  }
}

BENCHMARK(BM_VnSwitch)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);
BENCHMARK(BM_GitSwitch)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const double vn = Median(g_vn), git = Median(g_git);
  if (vn > 0 && git > 0) {
    std::printf(
        "vn switch between two changesets that differ in %d files, in a "
        "%d-file checkout: median %.1f ms\n",
        kChanged, kFiles, vn * 1000);
    std::printf(
        "git switch between two branches that differ in the same "
        "files: median %.1f ms\n",
        git * 1000);
    std::printf(
        "time ratio vn switch / git switch: %.2f (target: at most "
        "1.0)\n",
        vn / git);
  }
  World& w = TheWorld();
  if (w.server) w.server->Shutdown();
  std::error_code ec;
  fs::remove_all(w.root, ec);
  return 0;
}
