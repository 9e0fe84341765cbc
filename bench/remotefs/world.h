// What the import and upload benchmarks share: a scratch folder, a fresh
// in-process test server with a signed-in user for every round, the cores
// both sides are pinned to, and the record of both sides' times and peaks.
#ifndef VN_BENCH_REMOTEFS_WORLD_H_
#define VN_BENCH_REMOTEFS_WORLD_H_

#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bench/sync/child_process.h"
#include "testing/fakeserver/fake_server.h"

namespace vn::bench {

namespace fs = std::filesystem;

// The cores of both sides: VN_BENCH_CPUS (a list such as "0-3"), else 0-3.
inline std::string BenchCPUs() {
  const char* v = std::getenv("VN_BENCH_CPUS");
  return v != nullptr && *v != '\0' ? v : "0-3";
}

// Pins this process (and so the in-process server) to the cores.
inline void PinSelf(const std::string& list) { (void)PinToCores(list); }

// argv pinned to the benchmark's cores (by vn_bench_measure, see Pin).
inline std::vector<std::string> Pinned(std::vector<std::string> argv) {
  argv.insert(argv.begin(), "--cores=" + BenchCPUs());
  return argv;
}

struct Side {
  std::vector<double> seconds;
  long max_rss_kb = 0;
  void Add(const Child& c) {
    seconds.push_back(c.seconds);
    max_rss_kb = std::max(max_rss_kb, c.max_rss_kb);
  }
};

struct Scratch {
  std::string root, home, log;
  std::vector<std::string> env;
  std::unique_ptr<fakeserver::FakeServer> server;

  Scratch(const std::string& name) {
    std::string t =
        (fs::temp_directory_path() / ("vn-bench-" + name + "-XXXXXX")).string();
    root = ::mkdtemp(t.data());
    home = root + "/home";
    log = root + "/log.txt";
    fs::create_directories(home + "/.vornwell");
    const char* path = std::getenv("PATH");
    env = {"HOME=" + home,
           "PATH=" + std::string(path ? path : ""),
           "VN_DISABLE_SELF_UPDATE=1",
           "VN_NO_UPDATE_CHECK=1",
           "GIT_AUTHOR_NAME=b",
           "GIT_AUTHOR_EMAIL=b@example.com",
           "GIT_COMMITTER_NAME=b",
           "GIT_COMMITTER_EMAIL=b@example.com",
           "TMPDIR=" + root};
  }
  ~Scratch() {
    if (server) server->Shutdown();
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  // A new empty server with the user alice signed in; the last one stops.
  std::string FreshServer() {
    if (server) server->Shutdown();
    server.reset();
    auto s = fakeserver::FakeServer::Start();
    if (!s) return s.error().Text();
    server = std::move(*s);
    auto seeded = server->Seed(
        {{"users", {{{"username", "alice"}, {"token", "vnsess_alice"}}}}});
    if (!seeded) return seeded.error().Text();
    std::ofstream(home + "/.vornwell/config.json")
        << nlohmann::json(
               {{"server_addr", server->address()}, {"token", "vnsess_alice"}})
               .dump();
    return "";
  }
};

// One round of a benchmark: a fresh server, then our command and the peer's,
// the first of them alternating between rounds, each after the disks
// settled; the peer's output folder is removed afterwards. The iteration time
// is ours; the peer's time and the ratio are counters.
template <typename State>
bool RunRound(State& state, Scratch& scratch, int round,
              const std::vector<std::string>& ours,
              const std::vector<std::string>& peer,
              const std::string& peer_output, Side& our_side, Side& peer_side) {
  Child a, b;
  auto run_ours = [&] {
    if (!scratch.FreshServer().empty()) return false;
    vn::bench::Settle();
    a = Run(Pinned(ours), scratch.root, scratch.env, scratch.log);
    return a.seconds >= 0;
  };
  auto run_peer = [&] {
    vn::bench::Settle();
    b = Run(Pinned(peer), scratch.root, scratch.env, scratch.log);
    return b.seconds >= 0;
  };
  const bool ok =
      round % 2 == 1 ? run_ours() && run_peer() : run_peer() && run_ours();
  std::error_code ec;
  fs::remove_all(peer_output, ec);
  if (!ok) {
    state.SkipWithError(("a side failed; see " + scratch.log).c_str());
    return false;
  }
  state.SetIterationTime(a.seconds);
  state.counters["peer_s"] = b.seconds;
  state.counters["ratio"] = a.seconds / b.seconds;
  our_side.Add(a);
  peer_side.Add(b);
  return true;
}

inline void PrintSides(const char* what, const char* ours, const Side& vn,
                       const char* peer, const Side& other, double target) {
  const double a = Median(vn.seconds), b = Median(other.seconds);
  if (a <= 0 || b <= 0) return;
  std::printf("%s\n  %s: median %.3f s, peak memory %.1f MiB\n", what, ours, a,
              vn.max_rss_kb / 1024.0);
  std::printf("  %s: median %.3f s, peak memory %.1f MiB\n", peer, b,
              other.max_rss_kb / 1024.0);
  std::printf("  time ratio: %.2f (target: at most %.1f)\n", a / b, target);
}

}  // namespace vn::bench

#endif  // VN_BENCH_REMOTEFS_WORLD_H_
