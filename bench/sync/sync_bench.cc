// Bringing 1,000 changed files into a checkout, on the generated 100,000-file
// world and on the kernel-tree world (see bench/support/world.h): the real
// `vn sync` against the in-process test server on loopback, and
// `git pull -q --ff-only` of the same change from a local packed bare
// repository. Each
// iteration lands a new content of the same 1,000 files on both remotes
// (untimed), then runs both commands, pinned to the same cores, in turn
// first. The program prints, per world, both medians, both peak memories,
// the time ratio (target: at most 1.0) and the load.
#include <map>
#include <string>
#include <vector>

#include "bench/support/world.h"

namespace {

namespace vb = vn::bench;
using vb::World;

constexpr int kChanged = 1000;

struct Picked {
  std::vector<vb::TreeFile> files;
  int round = 0;
};
std::map<std::string, Picked> g_picked;

void BM_Sync(benchmark::State& state, std::string world) {
  vb::CommandPair(
      state, "sync", world, {},
      [](World& w) {
        g_picked[w.name].files = w.Pick(kChanged, 0);
        return true;
      },
      "vn sync of 1,000 files", "git pull -q --ff-only", 1.0,
      [](World& w) {
        Picked& p = g_picked[w.name];
        return w.LandChanged(p.files, ++p.round);
      },
      [](World& w) { return w.Vn({"sync"}); },
      [](World& w) {
        return w.Git(w.clone, {"pull", "-q", "--ff-only"});
      });
}

VN_BENCH_WORLD(BM_Sync, generated, 7);
VN_BENCH_WORLD(BM_Sync, kernel, 7);

}  // namespace

int main(int argc, char** argv) { return vb::RunWorldBenchmarks(argc, argv); }
