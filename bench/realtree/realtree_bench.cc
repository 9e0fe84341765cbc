// The everyday commands on the generated and the kernel-tree world (see
// bench/support/world.h), each beside git on the same tree: `vn status`
// clean (also --local, and both on a copy of /usr/include) and after 100
// files were touched, `vn log -n 20`, `vn sync` of 1,000
// changed files and `vn switch` between two changesets that differ in 10
// files, against `git status`, `git log -n 20`, `git pull --ff-only` and
// `git switch`; and the world's own `vn init` beside its `git clone
// --no-local`, timed once. Every command runs as a child process pinned to
// the same cores (VN_BENCH_CORES, "2-4" by default); each iteration runs both
// sides, in turn first, and a ratio is the one of the two medians. The
// program prints, per world and measure, both medians, both peak memories,
// the ratio against its target and the load.
#include <map>
#include <string>
#include <vector>

#include "bench/support/world.h"

namespace {

namespace vb = vn::bench;
using vb::Child;
using vb::World;

constexpr int kTouched = 100;
constexpr int kSynced = 1000;
constexpr int kSwitched = 10;
constexpr int kHistory = 25;  // commits above the tree, for log -n 20

// What the measures change, picked once per world.
struct Picked {
  std::vector<vb::TreeFile> synced, touched, switched;
  std::string first, second;  // the two changesets of the switch
  int round = 0;
};
std::map<std::string, Picked> g_picked;

vb::WorldOptions Options() {
  vb::WorldOptions o;
  o.history = [](const World&) {
    std::vector<vb::Commit> out;
    for (int i = 0; i < kHistory; ++i) {
      out.push_back({"history " + std::to_string(i),
                     {{"HISTORY", "entry " + std::to_string(i) + "\n"}}});
    }
    return out;
  };
  return o;
}

bool Setup(World& w) {
  Picked& p = g_picked[w.name];
  p.synced = w.Pick(kSynced, 3);
  p.touched = w.Pick(kTouched, 5);
  p.switched = w.Pick(kSwitched, 7);
  vb::LedgerRow(w.name, w.files, "vn init", "git clone --no-local")
      .Add(w.init, w.cloned);
  return true;
}

void Pair(benchmark::State& state, const std::string& world,
          const std::string& ours, const std::string& peer,
          const std::function<bool(World&)>& prepare,
          const std::function<Child(World&)>& vn,
          const std::function<Child(World&)>& git) {
  vb::CommandPair(state, "realtree", world, Options(), Setup, ours, peer, 1.0,
                  prepare, vn, git);
}

void BM_StatusClean(benchmark::State& state, std::string world) {
  Pair(
      state, world, "vn status, clean", "git status", nullptr,
      [](World& w) { return w.Vn({"status"}); },
      [](World& w) { return w.Git(w.clone, {"status"}); });
}

// The workspace's own edits only, which asks nothing of the server.
void BM_StatusLocal(benchmark::State& state, std::string world) {
  Pair(
      state, world, "vn status --local, clean", "git status", nullptr,
      [](World& w) { return w.Vn({"status", "--local"}); },
      [](World& w) { return w.Git(w.clone, {"status"}); });
}

// Touching gives each file a new modification time and leaves its content:
// both sides read and hash the 100 files again, and find them unchanged.
void BM_StatusTouched(benchmark::State& state, std::string world) {
  Pair(
      state, world, "vn status, 100 files touched", "git status",
      [](World& w) {
        Picked& p = g_picked[w.name];
        ++p.round;
        return vb::Touch(w.Checkout(), p.touched, p.round) &&
               vb::Touch(w.GitTree(), p.touched, p.round);
      },
      [](World& w) { return w.Vn({"status"}); },
      [](World& w) { return w.Git(w.clone, {"status"}); });
}

void BM_Log(benchmark::State& state, std::string world) {
  Pair(
      state, world, "vn log -n 20", "git log -n 20", nullptr,
      [](World& w) {
        return w.Vn({"log", "-n", "20"});
      },
      [](World& w) {
        return w.Git(w.clone, {"log", "-n", "20"});
      });
}

// Each round lands a new content of the same 1,000 files on both remotes.
bool LandSyncRound(World& w) {
  Picked& p = g_picked[w.name];
  return w.LandChanged(p.synced, ++p.round);
}

void BM_Sync(benchmark::State& state, std::string world) {
  Pair(
      state, world, "vn sync of 1,000 files", "git pull --ff-only",
      LandSyncRound, [](World& w) { return w.Vn({"sync"}); },
      [](World& w) {
        return w.Git(w.clone, {"pull", "-q", "--ff-only"});
      });
}

void BM_Switch(benchmark::State& state, std::string world) {
  static std::map<std::string, bool> vn_second, git_second;
  Pair(
      state, world, "vn switch, 10 files", "git switch",
      [](World& w) {
        Picked& p = g_picked[w.name];
        return !p.first.empty() ||
               w.MakeSwitchPair(p.switched, &p.first, &p.second);
      },
      [](World& w) {
        Picked& p = g_picked[w.name];
        bool& on = vn_second.try_emplace(w.name, true).first->second;
        on = !on;
        return w.Vn({"switch", on ? p.second : p.first});
      },
      [](World& w) {
        bool& on = git_second.try_emplace(w.name, true).first->second;
        on = !on;
        return w.Git(w.clone, {"switch", "-q", on ? "second" : "first"});
      });
}

#define VN_REALTREE(world)                    \
  VN_BENCH_WORLD(BM_StatusClean, world, 11);  \
  VN_BENCH_WORLD(BM_StatusLocal, world, 11);  \
  VN_BENCH_WORLD(BM_StatusTouched, world, 9); \
  VN_BENCH_WORLD(BM_Log, world, 61);          \
  VN_BENCH_WORLD(BM_Sync, world, 5);          \
  VN_BENCH_WORLD(BM_Switch, world, 10)

VN_REALTREE(generated);
VN_REALTREE(kernel);
// Status on a copy of /usr/include, a real tree of another shape.
VN_BENCH_WORLD(BM_StatusClean, include, 11);
VN_BENCH_WORLD(BM_StatusLocal, include, 11);

}  // namespace

int main(int argc, char** argv) { return vb::RunWorldBenchmarks(argc, argv); }
