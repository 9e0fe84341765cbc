// Moving between two changesets that differ in 10 files, on the generated
// 100,000-file world and on the kernel-tree world (see
// bench/support/world.h): the real `vn switch` against the in-process test
// server on loopback, and `git switch` between two branches that differ in
// the same 10 files. Both run as child processes, as typed (git switch then
// also reports the work tree's local changes, as vn switch checks for
// uncaptured edits), alternating between their two states, pinned to the
// same cores, in turn first. The program prints, per world, both medians,
// both peak memories, the time ratio (target: at most 1.0) and the load.
#include <map>
#include <string>
#include <vector>

#include "bench/support/world.h"

namespace {

namespace vb = vn::bench;
using vb::World;

constexpr int kChanged = 10;

struct Pair {
  std::string first, second;
  bool vn_on_second = true, git_on_second = true;
};
std::map<std::string, Pair> g_pairs;

void BM_Switch(benchmark::State& state, std::string world) {
  vb::CommandPair(
      state, "stack", world, {},
      [](World& w) {
        Pair& p = g_pairs[w.name];
        return w.MakeSwitchPair(w.Pick(kChanged, 7), &p.first, &p.second);
      },
      "vn switch, 10 files", "git switch", 1.0, nullptr,
      [](World& w) {
        Pair& p = g_pairs[w.name];
        p.vn_on_second = !p.vn_on_second;
        return w.Vn({"switch", p.vn_on_second ? p.second : p.first});
      },
      [](World& w) {
        Pair& p = g_pairs[w.name];
        p.git_on_second = !p.git_on_second;
        return w.Git(w.clone,
                     {"switch", "-q", p.git_on_second ? "second" : "first"});
      });
}

VN_BENCH_WORLD(BM_Switch, generated, 10);
VN_BENCH_WORLD(BM_Switch, kernel, 10);

}  // namespace

int main(int argc, char** argv) { return vb::RunWorldBenchmarks(argc, argv); }
