// The ledger of the side-by-side runs: each row's samples of both sides,
// the alternating runs that fill them, and the table printed at the end.
#include <algorithm>
#include <cstdio>
#include <deque>
#include <functional>
#include <string>

#include "bench/support/world.h"

namespace vn::bench {

// The times are kept run by run, because the medians need them all. Of the memory only the highest
// peak stays, so one large run sets a side's figure for the whole row.
void Sample::Add(const Child& a, const Child& b) {
  vn.push_back(a.seconds);
  git.push_back(b.seconds);
  vn_cpu.push_back(a.cpu_seconds);
  git_cpu.push_back(b.cpu_seconds);
  vn_kb = std::max(vn_kb, a.max_rss_kb);
  git_kb = std::max(git_kb, b.max_rss_kb);
}

namespace {

struct Row {
  std::string world;
  size_t files = 0;
  std::string ours, peer;
  double target = 1.0;
  Sample s;
};
// A deque: the rows' samples stay where they are as rows are added.
std::deque<Row> g_rows;
// Set by Fail and not cleared again; it decides the program's exit status.
bool g_failed = false;

}  // namespace

void Fail(benchmark::State& state, const std::string& why) {
  g_failed = true;
  state.SkipWithError(why.c_str());
}

bool AnyFailed() { return g_failed; }

Sample& LedgerRow(const std::string& world, size_t files,
                  const std::string& ours, const std::string& peer,
                  double target) {
  // World, ours and peer together name a row. A repeated call adds to the same samples, keeps the
  // larger file count and leaves the first call's target in place.
  for (Row& r : g_rows) {
    if (r.world == world && r.ours == ours && r.peer == peer) {
      r.files = std::max(r.files, files);
      return r.s;
    }
  }
  g_rows.push_back({world, files, ours, peer, target, {}});
  return g_rows.back().s;
}

void RunPair(benchmark::State& state, Sample& row,
             const std::function<bool()>& prepare,
             const std::function<Child()>& ours,
             const std::function<Child()>& peer, const std::string& what) {
  // The load is noted before the first run and after the last; PrintLedger shows the two ends.
  row.loads.push_back(Load());
  bool ours_first = true;
  for (auto _ : state) {
    if (prepare && !prepare()) {
      Fail(state, "preparing " + what + " failed");
      return;
    }
    AwaitDiscards();
    Child a, b;
    Settle();
    if (ours_first) {
      a = ours();
      Settle();
      b = peer();
    } else {
      b = peer();
      Settle();
      a = ours();
    }
    // The first run starts with ours, the second with the peer, so neither side always meets the
    // caches the other has just filled.
    ours_first = !ours_first;
    // Negative seconds mark a command that failed. The test comes before Add, so both sides hold
    // the same number of samples.
    if (a.seconds < 0 || b.seconds < 0) {
      Fail(state, what + " failed");
      return;
    }
    state.SetIterationTime(a.seconds);
    row.Add(a, b);
  }
  row.loads.push_back(Load());
  // Medians over the whole row, in seconds until here: 0.030 for ours against 0.040 for git gives
  // git_ms 40 and ratio 0.75, below 1 when ours is faster.
  state.counters["git_ms"] = Median(row.git) * 1000;
  state.counters["ratio"] = Median(row.vn) / Median(row.git);
}

void CommandPair(benchmark::State& state, const std::string& bench,
                 const std::string& world, const WorldOptions& options,
                 const std::function<bool(World&)>& setup,
                 const std::string& ours, const std::string& peer,
                 double target, const std::function<bool(World&)>& prepare,
                 const std::function<Child(World&)>& vn,
                 const std::function<Child(World&)>& git) {
  // Skipped without Fail: a world left out on request must not make the program's run fail.
  if (!WorldWanted(world)) {
    state.SkipWithError("world not asked for (VN_BENCH_WORLDS)");
    return;
  }
  World& w = TheWorld(bench, world, options, setup);
  // TheWorld hands out a failed world again under the same name, so later benchmarks on it stop
  // here too, without another attempt at making it.
  if (!w.error.empty()) {
    Fail(state, w.error);
    return;
  }
  Sample& row = LedgerRow(world, w.files, ours, peer, target);
  // The hold comes after the first preparation, so that the command run by
  // hand finds what the measured one finds.
  RunPair(
      state, row,
      [&] {
        if (prepare && !prepare(w)) return false;
        HoldIfAsked(w.ws, w.vn_env);
        return true;
      },
      [&] { return vn(w); }, [&] { return git(w); },
      ours + " or " + peer + " (see " + w.log + ")");
}

void PrintLedger() {
  const std::string server = ServerCores(Cores());
  std::printf("pinned to cores %s; the test server to %s\n", Cores().c_str(),
              server.empty() ? "any (no other core)" : server.c_str());
  for (const Row& r : g_rows) {
    // A row whose first run failed has no samples to take a median of.
    if (r.s.vn.empty()) continue;
    const double v = Median(r.s.vn), g = Median(r.s.git);
    const double ratio = g > 0 ? v / g : 0.0;
    const double mem =
        r.s.git_kb > 0 ? static_cast<double>(r.s.vn_kb) / r.s.git_kb : 0.0;
    // The verdicts compare the unrounded ratios: 1.004 against a target of 1.0 prints as 1.00 and
    // missed.
    std::printf(
        "%s (%zu files): %s median %.1f ms (CPU %.1f ms), peak %.1f MiB; %s "
        "median %.1f ms (CPU %.1f ms), peak %.1f MiB; time ratio %.2f (target "
        "at most %.1f: %s), memory ratio %.2f (target at most 2.0: %s); %zu "
        "runs; load %s\n",
        r.world.c_str(), r.files, r.ours.c_str(), v * 1000,
        Median(r.s.vn_cpu) * 1000, r.s.vn_kb / 1024.0, r.peer.c_str(), g * 1000,
        Median(r.s.git_cpu) * 1000, r.s.git_kb / 1024.0, ratio, r.target,
        ratio <= r.target ? "met" : "missed", mem,
        mem <= 2.0 ? "met" : "missed", r.s.vn.size(),
        (r.s.loads.empty() ? std::string("?")
                           : r.s.loads.front() + " .. " + r.s.loads.back())
            .c_str());
  }
}

// The ledger is printed after a failure too. A missed target shows only in its row; the exit
// status is 1 for unknown arguments or a failed benchmark.
int RunWorldBenchmarks(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  DropWorld();
  PrintLedger();
  if (AnyFailed()) {
    std::fprintf(stderr, "a benchmark failed; the rows above lack it\n");
    return 1;
  }
  return 0;
}

}  // namespace vn::bench
