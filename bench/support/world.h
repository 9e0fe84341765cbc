// What the command benchmarks share: their worlds and the ledger of their
// side-by-side runs.
//
// A world is a tree of files in two places: a slice of the in-process test
// server on loopback ("acme/web", checked out by `vn init`) and a git
// repository of the same tree and history (a seed repository, its bare
// "origin" and a `git clone --no-local` of it). The origin is packed once its
// history is in, as a hosted repository keeps its objects: a peer that reads
// 80,000 loose objects of a fresh `git add` measures git at its slowest.
// Trees:
//   - generated: 100,000 small files in 200 folders, no ignore files;
//   - kernel: the Linux 6.1 sources (about 78,600 files with their own 300
//     .gitignore files, all of them tracked), unpacked once into the user's
//     cache folder;
//   - include: a copy of /usr/include, made only by the benchmarks that
//     register it (the status rows of bench/realtree).
// Every benchmark runs the generated world first and the kernel world after
// it; a world is removed before the next is made (two kernel worlds do not
// fit a shared disk). VN_BENCH_WORLDS=generated (or kernel) runs one world
// only; VN_BENCH_KEEP keeps the worlds' folders. A run ended early by
// SIGINT, SIGTERM or SIGHUP removes the folder of its world as it goes.
//
// The ledger: each measure is a row of the world, our command, the peer's
// command and the target of their time ratio. Each iteration runs both
// sides, pinned to the same cores, in turn first; the ratio is the one of
// the two medians. The test server, which stands for another machine, runs
// on the cores that are left (see ServerCores in bench/sync/cores.h).
// PrintLedger prints, per row, both medians, both peak memories, the ratios
// against their targets and the machine's load.
#ifndef VN_BENCH_SUPPORT_WORLD_H_
#define VN_BENCH_SUPPORT_WORLD_H_

#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/sync/child_process.h"
#include "testing/fakeserver/fake_server.h"

namespace vn::bench {

struct TreeFile {
  std::string rel;      // below the slice's folder, "/"-separated
  std::string content;  // a symlink's target
  uint32_t mode = 0100644;
  bool link = false;
};

inline constexpr int kGeneratedFiles = 100000;

// The generated tree: 500 files a folder, ten subfolders of 50 a folder.
std::string GeneratedPath(int i);
std::string GeneratedContent(int i);
std::vector<TreeFile> GeneratedFiles(int n = kGeneratedFiles);

// The kernel tree's files and links in path order; empty, with *error set,
// when the tree is not on this machine.
std::vector<TreeFile> KernelFiles(std::string* error);

// The files of the world of that name ("generated" or "kernel").
std::vector<TreeFile> WorldFiles(const std::string& world, std::string* error);

// The worlds, in the order every benchmark registers them.
const std::vector<std::string>& WorldNames();
// Whether VN_BENCH_WORLDS asks for the world (all when it is not set).
bool WorldWanted(const std::string& world);

// One commit of regular files landed on both sides.
struct Change {
  std::string rel;
  std::string content;
  uint32_t mode = 0100644;
};
struct Commit {
  std::string message;
  std::vector<Change> changes;
};

class World;

struct WorldOptions {
  // Commits above the tree, landed on both sides before the checkout and the
  // clone are made.
  std::function<std::vector<Commit>(const World&)> history;
  bool init = true;   // vn init of the slice into ws
  bool clone = true;  // git clone --no-local of origin into clone
  // Whether the seed repository keeps its work tree once origin holds the
  // history; without it (a tree less on the disk) Pick and Land do not work.
  bool seed_tree = true;
};

// The git branches of World::MakeSwitchPair and the round of the contents.
struct SwitchPairNames {
  std::string first = "first", second = "second";
  int round = 100;
};

class World {
 public:
  ~World();

  std::string name;  // "generated" or "kernel"
  std::string root, home, ws, seed, origin, clone, log;
  std::vector<std::string> vn_env, git_env;
  std::unique_ptr<fakeserver::FakeServer> server;
  size_t files = 0;
  // The paths of the tree's non-empty regular files, in path order.
  std::vector<std::string> regular;
  // The commits landed above the tree, oldest first: the server's id and
  // git's of each.
  struct Landed {
    std::string vn, git;
  };
  std::vector<Landed> landed;
  // The setup's own vn init and git clone (seconds -1 when not made).
  Child init, cloned;
  std::string error;

  std::string Checkout() const { return ws + "/acme/web"; }
  std::string GitTree() const { return clone + "/acme/web"; }
  std::string CacheDir() const { return root + "/cache"; }

  // n regular files spread evenly over the tree, starting at offset, with
  // the contents they have in the seed repository now.
  std::vector<TreeFile> Pick(int n, int offset) const;

  // vn (VN_BENCH_VN, else the one built beside the benchmark) in ws, git in
  // dir, both pinned to Cores(); output to log (or the world's log), input
  // from the file in (or the benchmark's own).
  Child Vn(std::vector<std::string> args, const std::string& out = "",
           const std::string& in = "") const;
  Child Git(const std::string& dir, std::vector<std::string> args) const;
  bool Sh(const std::string& dir, const std::string& script) const;

  // Lands the commits on the server and in the seed repository, pushed to
  // origin (the checkout and the clone are left as they are); their ids go
  // to landed.
  bool Land(const std::vector<Commit>& commits);
  // Lands one commit giving each file Changed(f, round).
  bool LandChanged(const std::vector<TreeFile>& files, int round);

  // Two changesets, the second on the first and the first on what the
  // workspace stands on, changing the files to two new contents
  // (Changed(f, round + 1) and round + 2), and git branches of the two names
  // alike in the clone, from the branch it is on; both sides warmed once in
  // each direction, ending on the second. The ids go to *first and *second.
  bool MakeSwitchPair(const std::vector<TreeFile>& files, std::string* first,
                      std::string* second,
                      const SwitchPairNames& names = SwitchPairNames());
};

std::string VnBinary();

// Makes the world: bench names its temporary folder ("vn-bench-<bench>-...").
std::unique_ptr<World> MakeWorld(const std::string& bench,
                                 const std::string& name,
                                 const WorldOptions& options);

// The program's world of that name, made on first use with the options and
// then setup (untimed, once; a false answer fails the world); asking for a
// world removes the one of another name made before.
World& TheWorld(const std::string& bench, const std::string& name,
                const WorldOptions& options,
                const std::function<bool(World&)>& setup = {});
// Removes the program's world (at the end of the program).
void DropWorld();

// Removes the folder in the background: it is renamed away at once and an
// `rm -rf` deletes it while the program goes on. On a shared disk mounted
// with online discard, deleting a tree of 100,000 files takes minutes.
void Discard(const std::string& path);
// Waits for the deletes Discard started. Each side-by-side run waits for
// them after its preparation, so that no delete shares the disk with a timed
// command.
void AwaitDiscards();

// Touches the files below tree: a new modification time, the same content.
bool Touch(const std::string& tree, const std::vector<TreeFile>& files,
           int round);

// The content a file has after round n of a benchmark's changes.
std::string Changed(const TreeFile& f, int round);

// The id of the JSON record vn create --json wrote into the file.
std::string CreatedID(const std::string& out);

// ---- the ledger ----

struct Sample {
  std::vector<double> vn, git;
  std::vector<double> vn_cpu, git_cpu;  // the programs' own CPU time
  long vn_kb = 0, git_kb = 0;
  std::vector<std::string> loads;
  void Add(const Child& a, const Child& b);
};

// Skips the benchmark with the reason and makes the program's run fail: a
// set-up that failed leaves a row out, which must not pass for a full run.
void Fail(benchmark::State& state, const std::string& why);
// Whether a benchmark failed so.
bool AnyFailed();

// The row of the world and our measure, made on first use.
Sample& LedgerRow(const std::string& world, size_t files,
                  const std::string& ours, const std::string& peer,
                  double target = 1.0);

// Each iteration: prepare (untimed; may be empty), then both sides, the
// first in turn, each after the disks settled. The iteration's time is
// ours; the counters give git's median and the ratio.
void RunPair(benchmark::State& state, Sample& row,
             const std::function<bool()>& prepare,
             const std::function<Child()>& ours,
             const std::function<Child()>& peer, const std::string& what);

// The same on the program's command world of that name.
void CommandPair(benchmark::State& state, const std::string& bench,
                 const std::string& world, const WorldOptions& options,
                 const std::function<bool(World&)>& setup,
                 const std::string& ours, const std::string& peer,
                 double target, const std::function<bool(World&)>& prepare,
                 const std::function<Child(World&)>& vn,
                 const std::function<Child(World&)>& git);

// One row per measure: both medians and peaks, the time ratio against its
// target, the memory ratio against 2.0, the load at the row's first and last
// run.
void PrintLedger();

// The main of a benchmark program on the shared world: runs the registered
// benchmarks, then removes the world and prints the ledger.
int RunWorldBenchmarks(int argc, char** argv);

}  // namespace vn::bench

// Registers fn once per world, all generated first: BENCHMARK_CAPTURE with
// the world's name, manual time in milliseconds, iters iterations.
#define VN_BENCH_WORLD(fn, world, iters)            \
  BENCHMARK_CAPTURE(fn, world, std::string(#world)) \
      ->UseManualTime()                             \
      ->Unit(benchmark::kMillisecond)               \
      ->Iterations(iters)

#endif  // VN_BENCH_SUPPORT_WORLD_H_
