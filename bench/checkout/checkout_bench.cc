// A checkout, on the generated 100,000-file world and on the kernel-tree
// world (see bench/support/world.h):
//   - `vn init` of the slice from the in-process test server on loopback into
//     an empty folder with an empty object cache (everything crosses the
//     wire), against `git clone -q --no-local` of a packed bare repository
//     of the same tree;
//   - `vn init` with a warm object cache (the hydration of a checkout whose
//     contents are already on this machine), against `git worktree add`
//     of the same tree from the (packed) clone into an empty folder, as a
//     git user makes a second work tree of a repository they have;
//   - `vn status` of the clean checkout the last init made against `git
//     status` of the clone.
// Every command runs as a child process pinned to the same cores; each
// iteration runs both sides, in turn first. The program prints, per world
// and measure, both medians, both peak memories, the time ratio (target: at
// most 1.0) and the load.
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "bench/support/world.h"

namespace {

namespace fs = std::filesystem;
namespace vb = vn::bench;
using vb::Child;
using vb::World;

bool Empty(const std::string& dir) {
  vb::Discard(dir);
  std::error_code ec;
  return fs::create_directories(dir, ec);
}

std::string InitDir(const World& w) { return w.root + "/init"; }
std::string CloneDir(const World& w) { return w.root + "/clone-again"; }
std::string CheckoutDir(const World& w) { return w.root + "/checkout"; }

Child VnInit(const World& w) {
  return vb::Run(vb::Pin({vb::VnBinary(), "init", "acme/web", "--quiet"}),
                 InitDir(w), w.vn_env, w.log);
}

// No checkout of the world's own and no seed tree: the measures make their
// own checkouts, and the kernel world's folders are large.
vb::WorldOptions Options() {
  vb::WorldOptions o;
  o.init = false;
  o.seed_tree = false;
  return o;
}

void Pair(benchmark::State& state, const std::string& world,
          const std::string& ours, const std::string& peer,
          const std::function<bool(World&)>& prepare,
          const std::function<Child(World&)>& vn,
          const std::function<Child(World&)>& git) {
  vb::CommandPair(state, "checkout", world, Options(), nullptr, ours, peer, 1.0,
                  prepare, vn, git);
}

void BM_InitColdCache(benchmark::State& state, std::string world) {
  Pair(
      state, world, "vn init acme/web --quiet, empty object cache",
      "git clone -q --no-local",
      [](World& w) {
        vb::Discard(w.CacheDir());
        vb::Discard(CloneDir(w));
        return Empty(InitDir(w));
      },
      VnInit,
      [](World& w) {
        return w.Git(w.root,
                     {"clone", "-q", "--no-local", w.origin, CloneDir(w)});
      });
}

// The object cache is warm from the cold runs (run first). The work tree
// git adds is removed before each run, and with it git's record of it.
void BM_InitWarmCache(benchmark::State& state, std::string world) {
  Pair(
      state, world, "vn init acme/web --quiet, warm object cache",
      "git worktree add -q --detach",
      [](World& w) {
        vb::Discard(CheckoutDir(w));
        return Empty(InitDir(w)) && w.Sh(w.clone, "git worktree prune");
      },
      VnInit,
      [](World& w) {
        return w.Git(w.clone,
                     {"worktree", "add", "-q", "--detach", CheckoutDir(w)});
      });
}

void BM_StatusClean(benchmark::State& state, std::string world) {
  Pair(
      state, world, "vn status, clean", "git status",
      [](World& w) {
        static std::set<std::string> warmed;
        vb::Discard(CloneDir(w));
        vb::Discard(CheckoutDir(w));
        if (!w.Sh(w.clone, "git worktree prune")) return false;
        if (warmed.insert(w.name).second) {
          if (!fs::exists(InitDir(w) + "/.vn") && VnInit(w).seconds < 0)
            return false;
          return vb::Run({vb::VnBinary(), "status", "--quiet"}, InitDir(w),
                         w.vn_env, w.log)
                     .seconds >= 0;
        }
        return true;
      },
      [](World& w) {
        return vb::Run(vb::Pin({vb::VnBinary(), "status"}), InitDir(w),
                       w.vn_env, w.log);
      },
      [](World& w) { return w.Git(w.clone, {"status"}); });
}

VN_BENCH_WORLD(BM_InitColdCache, generated, 3);
VN_BENCH_WORLD(BM_InitWarmCache, generated, 3);
VN_BENCH_WORLD(BM_StatusClean, generated, 7);
VN_BENCH_WORLD(BM_InitColdCache, kernel, 3);
VN_BENCH_WORLD(BM_InitWarmCache, kernel, 3);
VN_BENCH_WORLD(BM_StatusClean, kernel, 7);

}  // namespace

int main(int argc, char** argv) { return vb::RunWorldBenchmarks(argc, argv); }
