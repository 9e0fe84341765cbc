// The everyday commands on two worlds, each beside git on the same tree:
//   - generated: 100,000 small files in 200 folders, no ignore files;
//   - kernel: the Linux 6.1 sources (about 78,600 files with their own 300
//     .gitignore files), unpacked once into the user's cache folder.
// Each world is a slice of the in-process test server on loopback checked out
// by `vn init`, and a bare git repository of the same tree cloned by
// `git clone --no-local`. On each it times `vn status` clean and after 100
// files were touched, `vn log -n 20`, `vn sync` of 1,000 changed files and
// `vn switch` between two changesets that differ in 10 files, against
// `git status`, `git log -n 20`, `git pull --ff-only` and `git switch`. Every
// command runs as a child process pinned to the same cores (VN_BENCH_CORES,
// "2-4" by default); each iteration runs both sides, in turn first, and a
// ratio is the one of the two medians. The program prints, per world and
// measure, both medians, both peak memories, the ratio against its target and
// the load. VN_BENCH_WORLDS=generated (or kernel) runs one world only;
// VN_BENCH_KEEP keeps the worlds' folders.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "bench/sync/child_process.h"
#include "testing/fakeserver/fake_server.h"

namespace {

namespace fs = std::filesystem;
using vn::bench::Child;
using vn::bench::Median;

constexpr int kGenerated = 100000;
constexpr int kTouched = 100;
constexpr int kSynced = 1000;
constexpr int kSwitched = 10;
constexpr int kHistory = 25;  // commits above the tree, for log -n 20

struct File {
  std::string rel;  // below the slice's folder
  std::string content;  // a symlink's target
  uint32_t mode = 0100644;
  bool link = false;
};

std::vector<File> GeneratedFiles() {
  std::vector<File> out;
  out.reserve(kGenerated);
  for (int i = 0; i < kGenerated; ++i) {
    File f;
    f.rel = "d" + std::to_string(i / 500) + "/s" + std::to_string(i / 50 % 10) +
            "/f" + std::to_string(i) + ".txt";
    f.content = "file " + std::to_string(i) + "\n";
    f.content.append(200 + (i * 37) % 1800, static_cast<char>('a' + i % 26));
    f.content += "\n";
    out.push_back(std::move(f));
  }
  return out;
}

std::vector<File> KernelFiles(const std::string& tree) {
  std::vector<File> out;
  for (auto it = fs::recursive_directory_iterator(tree);
       it != fs::recursive_directory_iterator(); ++it) {
    const fs::directory_entry& e = *it;
    File f;
    f.rel = e.path().lexically_relative(tree).string();
    if (e.is_symlink()) {
      f.link = true;
      f.content = fs::read_symlink(e.path()).string();
    } else if (e.is_regular_file()) {
      std::ifstream in(e.path(), std::ios::binary);
      f.content.assign(std::istreambuf_iterator<char>(in), {});
      struct stat st {};
      if (::stat(e.path().c_str(), &st) == 0 && (st.st_mode & 0111) != 0)
        f.mode = 0100755;
    } else {
      continue;
    }
    out.push_back(std::move(f));
  }
  std::sort(out.begin(), out.end(),
            [](const File& a, const File& b) { return a.rel < b.rel; });
  return out;
}

struct World {
  std::string name;
  std::string root, home, ws, seed, clone, log;
  std::vector<std::string> vn_env, git_env;
  std::unique_ptr<vn::fakeserver::FakeServer> server;
  size_t files = 0;
  std::vector<File> synced;   // the files each sync round changes
  std::vector<File> touched;  // the files the touched status touches
  std::vector<File> switched;
  int vn_round = 0, git_round = 0;
  std::string first, second;  // the two changesets of the switch
  std::string error;
};

std::string Checkout(const World& w) { return w.ws + "/acme/web"; }
std::string GitTree(const World& w) { return w.clone + "/acme/web"; }

// The vn binary measured: VN_BENCH_VN names another one (an earlier build,
// for a before-and-after run) than the one built beside this benchmark.
std::string VnBinary() {
  const char* v = std::getenv("VN_BENCH_VN");
  return v != nullptr && *v != '\0' ? v : VN_BENCH_VN_BINARY;
}

Child RunVn(const World& w, std::vector<std::string> args,
            const std::string& log = "") {
  args.insert(args.begin(), VnBinary());
  return vn::bench::Run(vn::bench::Pin(args), w.ws, w.vn_env,
                        log.empty() ? w.log : log);
}
Child RunGit(const World& w, const std::string& dir,
             std::vector<std::string> args) {
  args.insert(args.begin(), "git");
  return vn::bench::Run(vn::bench::Pin(args), dir, w.git_env, w.log);
}
bool Sh(const World& w, const std::string& dir, const std::string& script) {
  return vn::bench::Sh(script, dir, w.git_env, w.log);
}

struct Sample {
  std::vector<double> vn, git;
  long vn_kb = 0, git_kb = 0;
  std::vector<std::string> loads;
  void Add(const Child& a, const Child& b) {
    vn.push_back(a.seconds);
    git.push_back(b.seconds);
    vn_kb = std::max(vn_kb, a.max_rss_kb);
    git_kb = std::max(git_kb, b.max_rss_kb);
  }
};
struct Row {
  std::string world, ours, peer;
  Sample s;
};
std::vector<Row> g_rows;

Sample& RowFor(const std::string& world, const std::string& ours,
               const std::string& peer) {
  for (Row& r : g_rows) {
    if (r.world == world && r.ours == ours) return r.s;
  }
  g_rows.push_back({world, ours, peer, {}});
  return g_rows.back().s;
}

std::string WriteConfig(const World& w) {
  std::ofstream(w.home + "/.vornwell/config.json")
      << nlohmann::json({{"server_addr", w.server->address()},
                         {"token", "vnsess_alice"}})
             .dump();
  return "";
}

// Builds a world: the server's slice with the tree and a short history above
// it, vn init of it (timed once, as git clone --no-local is beside it), the
// git repositories of the same tree and history, and both sides warmed.
std::unique_ptr<World> MakeWorld(const std::string& name) {
  auto w = std::make_unique<World>();
  w->name = name;
  std::vector<File> files;
  if (name == "kernel") {
    const std::string tree = vn::bench::KernelTree();
    if (tree.empty()) {
      w->error = "no kernel tree (install linux-source-6.1: scripts/setup)";
      return w;
    }
    files = KernelFiles(tree);
  } else {
    files = GeneratedFiles();
  }
  w->files = files.size();
  std::string t =
      (fs::temp_directory_path() / ("vn-bench-realtree-" + name + "-XXXXXX"))
          .string();
  w->root = ::mkdtemp(t.data());
  w->home = w->root + "/home";
  w->ws = w->root + "/ws";
  w->seed = w->root + "/seed";
  w->clone = w->root + "/clone";
  w->log = w->root + "/log.txt";
  fs::create_directories(w->home + "/.vornwell");
  fs::create_directories(w->ws);
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  w->vn_env = {"HOME=" + w->home, "PATH=" + path, "VN_DISABLE_SELF_UPDATE=1",
               "VN_NO_UPDATE_CHECK=1",
               "VN_CLIENT_CACHE_DIR=" + w->root + "/cache"};
  w->git_env = {"HOME=" + w->home,      "PATH=" + path,
                "GIT_AUTHOR_NAME=b",    "GIT_AUTHOR_EMAIL=b@example.com",
                "GIT_COMMITTER_NAME=b", "GIT_COMMITTER_EMAIL=b@example.com"};
  // The files the measures change, spread over the tree: regular files only.
  std::vector<const File*> regular;
  for (const File& f : files) {
    if (!f.link && !f.content.empty()) regular.push_back(&f);
  }
  auto pick = [&](int n, int offset) {
    std::vector<File> out;
    for (int k = 0; k < n; ++k) {
      out.push_back(*regular[(k * (regular.size() / n) + offset) %
                             regular.size()]);
    }
    return out;
  };
  w->synced = pick(kSynced, 3);
  w->touched = pick(kTouched, 5);
  w->switched = pick(kSwitched, 7);

  auto s = vn::fakeserver::FakeServer::Start();
  if (!s) {
    w->error = s.error().Text();
    return w;
  }
  w->server = std::move(*s);
  nlohmann::json seed = {
      {"users", {{{"username", "alice"}, {"token", "vnsess_alice"}}}},
      {"organizations", {{{"slug", "acme"}, {"members", {{"alice", "owner"}}}}}},
      {"slices",
       {{{"account", "acme"},
         {"name", "web"},
         {"included_paths", {"/acme/web"}}}}}};
  if (auto st = w->server->Seed(seed); !st) {
    w->error = st.error().Text();
    return w;
  }
  // The git side's tree is written first, at the same place below its root.
  std::fprintf(stderr, "%s: writing %zu files\n", name.c_str(), files.size());
  std::vector<vn::fakeserver::FileChange> changes;
  changes.reserve(files.size());
  for (File& f : files) {
    const fs::path p = fs::path(w->seed) / "acme/web" / f.rel;
    fs::create_directories(p.parent_path());
    vn::fakeserver::FileChange c{.path = "/acme/web/" + f.rel};
    if (f.link) {
      fs::create_symlink(f.content, p);
      c.op = vn::fakeserver::FileChange::Op::kSymlink;
    } else {
      std::ofstream(p, std::ios::binary) << f.content;
      if (f.mode == 0100755) fs::permissions(p, fs::perms(0755));
      c.mode = f.mode;
    }
    c.content = std::move(f.content);
    changes.push_back(std::move(c));
  }
  files.clear();
  files.shrink_to_fit();
  if (auto id = w->server->Commit(changes, "base"); !id) {
    w->error = id.error().Text();
    return w;
  }
  changes.clear();
  changes.shrink_to_fit();
  std::string git_history;
  for (int i = 0; i < kHistory; ++i) {
    const std::string text = "entry " + std::to_string(i) + "\n";
    if (auto id = w->server->Commit(
            {{.path = "/acme/web/HISTORY", .content = text}},
            "history " + std::to_string(i));
        !id) {
      w->error = id.error().Text();
      return w;
    }
    git_history += "printf '" + text.substr(0, text.size() - 1) +
                   "\\n' > acme/web/HISTORY && git add -f acme/web/HISTORY && "
                   "git commit -qm 'history " +
                   std::to_string(i) + "' && ";
  }
  WriteConfig(*w);
  // -f: the tree's own ignore files must not leave out files it tracks.
  if (!Sh(*w, w->seed,
          "git init -q -b main . && git add -A -f && git commit -qm base && " +
              git_history + "git clone -q --bare . ../origin.git && " +
              "git remote add origin ../origin.git")) {
    w->error = "git setup failed; see " + w->log;
    return w;
  }
  vn::bench::SettleAfterSetup();
  Child init = RunVn(*w, {"init", "acme/web", "--quiet"});
  vn::bench::SettleAfterSetup();
  Child clone = RunGit(*w, w->root,
                       {"clone", "-q", "--no-local", "origin.git", "clone"});
  if (init.seconds < 0 || clone.seconds < 0) {
    w->error = "vn init or git clone failed; see " + w->log;
    return w;
  }
  Sample& s0 = RowFor(name, "vn init", "git clone --no-local");
  s0.Add(init, clone);
  s0.loads.push_back(vn::bench::Load());
  // Warm both sides: the stat cache of the checkout and git's index.
  RunVn(*w, {"status", "--quiet"});
  RunGit(*w, w->clone, {"status", "--porcelain"});
  vn::bench::SettleAfterSetup();
  return w;
}

std::map<std::string, std::unique_ptr<World>> g_worlds;

World& TheWorld(const std::string& name) {
  auto& w = g_worlds[name];
  if (!w) w = MakeWorld(name);
  return *w;
}

bool Wanted(const std::string& name) {
  const char* only = std::getenv("VN_BENCH_WORLDS");
  return only == nullptr || *only == '\0' ||
         std::string(only).find(name) != std::string::npos;
}

// Each iteration: prepare (untimed), then both sides, the first in turn.
void Pair(benchmark::State& state, const std::string& world,
          const std::string& ours, const std::string& peer,
          const std::function<bool(World&)>& prepare,
          const std::function<Child(World&)>& vn,
          const std::function<Child(World&)>& git) {
  if (!Wanted(world)) {
    state.SkipWithError("world not asked for (VN_BENCH_WORLDS)");
    return;
  }
  World& w = TheWorld(world);
  if (!w.error.empty()) {
    state.SkipWithError(w.error.c_str());
    return;
  }
  vn::bench::HoldIfAsked(w.ws, w.vn_env);
  Sample& s = RowFor(world, ours, peer);
  s.loads.push_back(vn::bench::Load());
  bool vn_first = true;
  for (auto _ : state) {
    if (prepare && !prepare(w)) {
      state.SkipWithError(("preparing failed; see " + w.log).c_str());
      return;
    }
    Child a, b;
    vn::bench::Settle();
    if (vn_first) {
      a = vn(w);
      vn::bench::Settle();
      b = git(w);
    } else {
      b = git(w);
      vn::bench::Settle();
      a = vn(w);
    }
    vn_first = !vn_first;
    if (a.seconds < 0 || b.seconds < 0) {
      state.SkipWithError((ours + " or " + peer + " failed; see " + w.log).c_str());
      return;
    }
    state.SetIterationTime(a.seconds);
    s.Add(a, b);
  }
  s.loads.push_back(vn::bench::Load());
  state.counters["git_ms"] = Median(s.git) * 1000;
  state.counters["ratio"] = Median(s.vn) / Median(s.git);
}

void BM_StatusClean(benchmark::State& state, std::string world) {
  Pair(
      state, world, "vn status, clean", "git status", nullptr,
      [](World& w) { return RunVn(w, {"status"}); },
      [](World& w) { return RunGit(w, w.clone, {"status"}); });
}

// Touching gives each file a new modification time and leaves its content:
// both sides read and hash the 100 files again, and find them unchanged.
bool Touch(const std::string& tree, const std::vector<File>& files, int round) {
  for (size_t k = 0; k < files.size(); ++k) {
    const std::string p = tree + "/" + files[k].rel;
    struct timespec ts[2] = {{1700000000 + round * 10, static_cast<long>(k)},
                             {1700000000 + round * 10, static_cast<long>(k)}};
    if (::utimensat(AT_FDCWD, p.c_str(), ts, AT_SYMLINK_NOFOLLOW) != 0)
      return false;
  }
  return true;
}

void BM_StatusTouched(benchmark::State& state, std::string world) {
  static int round = 0;
  Pair(
      state, world, "vn status, 100 files touched", "git status",
      [](World& w) {
        ++round;
        return Touch(Checkout(w), w.touched, round) &&
               Touch(GitTree(w), w.touched, round);
      },
      [](World& w) { return RunVn(w, {"status"}); },
      [](World& w) { return RunGit(w, w.clone, {"status"}); });
}

void BM_Log(benchmark::State& state, std::string world) {
  Pair(
      state, world, "vn log -n 20", "git log -n 20", nullptr,
      [](World& w) { return RunVn(w, {"log", "-n", "20"}); },
      [](World& w) { return RunGit(w, w.clone, {"log", "-n", "20"}); });
}

std::string Changed(const File& f, int round) {
  return f.content + "\nround " + std::to_string(round) + "\n";
}

void BM_Sync(benchmark::State& state, std::string world) {
  Pair(
      state, world, "vn sync of 1,000 files", "git pull --ff-only",
      [](World& w) {
        ++w.vn_round;
        std::vector<vn::fakeserver::FileChange> changes;
        for (const File& f : w.synced) {
          changes.push_back({.path = "/acme/web/" + f.rel,
                             .content = Changed(f, w.vn_round),
                             .mode = f.mode});
        }
        if (!w.server->Commit(changes, "change")) return false;
        ++w.git_round;
        for (const File& f : w.synced) {
          std::ofstream(w.seed + "/acme/web/" + f.rel,
                        std::ios::binary | std::ios::trunc)
              << Changed(f, w.git_round);
        }
        return Sh(w, w.seed, "git commit -qam change && git push -q origin main");
      },
      [](World& w) { return RunVn(w, {"sync"}); },
      [](World& w) {
        return RunGit(w, w.clone, {"pull", "-q", "--ff-only"});
      });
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

// Two changesets, the second on the first, changing the same files, and two
// git branches alike; both sides warmed once in each direction.
bool MakeSwitchPair(World& w) {
  if (!w.first.empty()) return true;
  const std::string out = w.root + "/create.json";
  for (int round = 1; round <= 2; ++round) {
    for (const File& f : w.switched) {
      std::ofstream(Checkout(w) + "/" + f.rel,
                    std::ios::binary | std::ios::trunc)
          << Changed(f, 100 + round);
      std::ofstream(GitTree(w) + "/" + f.rel,
                    std::ios::binary | std::ios::trunc)
          << Changed(f, 100 + round);
    }
    fs::remove(out);
    if (RunVn(w, {"create", "-m", "round " + std::to_string(round), "--json"},
              out)
            .seconds < 0) {
      return false;
    }
    (round == 1 ? w.first : w.second) = CreatedID(out);
    const std::string branch = round == 1 ? "first" : "second";
    if (!Sh(w, w.clone,
            "git switch -q -c " + branch + " && git commit -qam " + branch)) {
      return false;
    }
  }
  for (const std::string& id : {w.first, w.second}) RunVn(w, {"switch", id});
  for (const char* b : {"first", "second"}) RunGit(w, w.clone, {"switch", b});
  return !w.first.empty() && !w.second.empty();
}

void BM_Switch(benchmark::State& state, std::string world) {
  static std::map<std::string, bool> vn_second, git_second;
  Pair(
      state, world, "vn switch, 10 files", "git switch", MakeSwitchPair,
      [](World& w) {
        bool& on = vn_second.try_emplace(w.name, true).first->second;
        on = !on;
        return RunVn(w, {"switch", on ? w.second : w.first});
      },
      [](World& w) {
        bool& on = git_second.try_emplace(w.name, true).first->second;
        on = !on;
        return RunGit(w, w.clone, {"switch", "-q", on ? "second" : "first"});
      });
}

#define VN_REALTREE(fn, iters)                        \
  BENCHMARK_CAPTURE(fn, generated, std::string("generated")) \
      ->UseManualTime()                               \
      ->Unit(benchmark::kMillisecond)                 \
      ->Iterations(iters);                            \
  BENCHMARK_CAPTURE(fn, kernel, std::string("kernel"))       \
      ->UseManualTime()                               \
      ->Unit(benchmark::kMillisecond)                 \
      ->Iterations(iters)

VN_REALTREE(BM_StatusClean, 11);
VN_REALTREE(BM_StatusTouched, 9);
VN_REALTREE(BM_Log, 15);
VN_REALTREE(BM_Sync, 5);
VN_REALTREE(BM_Switch, 10);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("pinned to cores %s\n", vn::bench::Cores().c_str());
  for (const Row& r : g_rows) {
    if (r.s.vn.empty()) continue;
    const double v = Median(r.s.vn), g = Median(r.s.git);
    const World* w = g_worlds.count(r.world) ? g_worlds[r.world].get() : nullptr;
    std::printf(
        "%s (%zu files): %s median %.1f ms, peak %.1f MiB; %s median %.1f ms, "
        "peak %.1f MiB; time ratio %.2f, memory ratio %.2f (%s); load %s\n",
        r.world.c_str(), w ? w->files : 0, r.ours.c_str(), v * 1000,
        r.s.vn_kb / 1024.0, r.peer.c_str(), g * 1000, r.s.git_kb / 1024.0,
        g > 0 ? v / g : 0.0,
        r.s.git_kb > 0 ? static_cast<double>(r.s.vn_kb) / r.s.git_kb : 0.0,
        "targets: time at most 1.0, memory at most 2.0",
        (r.s.loads.empty() ? std::string("?")
                           : r.s.loads.front() + " .. " + r.s.loads.back())
            .c_str());
  }
  for (auto& [name, w] : g_worlds) {
    if (w->server) w->server->Shutdown();
    if (std::getenv("VN_BENCH_KEEP") != nullptr) {
      std::printf("kept %s\n", w->root.c_str());
      continue;
    }
    std::error_code ec;
    fs::remove_all(w->root, ec);
  }
  return 0;
}
