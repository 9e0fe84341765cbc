// What the benchmarks that run real programs share: a child process started
// in a folder with its own environment, its output appended to a log, timed
// from start to exit, with its peak memory. The child is started through the
// small vn_bench_measure, which times it and reads its peak: a process
// spawned straight from the benchmark would carry the benchmark's own
// resident size (an in-process test server holding the whole tree) in its
// peak.
#ifndef VN_BENCH_SYNC_CHILD_PROCESS_H_
#define VN_BENCH_SYNC_CHILD_PROCESS_H_

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/sync/cores.h"

namespace vn::bench {

struct Child {
  double seconds = -1;  // -1 when it could not start or did not exit with 0
  long max_rss_kb = 0;
  double cpu_seconds = 0;  // user and system time of the program
};

// Runs argv in dir with the environment; stdout and stderr go to log, and
// stdin comes from the file in (the caller's own when it is empty).
inline Child Run(const std::vector<std::string>& argv, const std::string& dir,
                 const std::vector<std::string>& env, const std::string& log,
                 const std::string& in = "") {
  const std::string result = log + ".measure";
  std::vector<std::string> all = {VN_BENCH_MEASURE_BINARY, result};
  all.insert(all.end(), argv.begin(), argv.end());
  std::vector<char*> args, envp;
  for (const auto& a : all) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, log.c_str(),
                                   O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  if (!in.empty())
    posix_spawn_file_actions_addopen(&fa, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
  pid_t pid = 0;
  Child out;
  ::unlink(result.c_str());
  if (posix_spawn(&pid, args[0], &fa, nullptr, args.data(), envp.data()) != 0) {
    posix_spawn_file_actions_destroy(&fa);
    return out;
  }
  posix_spawn_file_actions_destroy(&fa);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return out;
  double seconds = 0, cpu = 0;
  long peak = 0;
  int code = -1;
  if (std::FILE* f = std::fopen(result.c_str(), "r")) {
    if (std::fscanf(f, "%lf %ld %d %lf", &seconds, &peak, &code, &cpu) != 4)
      code = -1;
    std::fclose(f);
  }
  if (code != 0) return out;
  out.seconds = seconds;
  out.max_rss_kb = peak;
  out.cpu_seconds = cpu;
  return out;
}

inline bool Sh(const std::string& script, const std::string& dir,
               const std::vector<std::string>& env, const std::string& log) {
  return Run({"sh", "-c", script}, dir, env, log).seconds >= 0;
}

// The disks' count of requests completed and in flight, from
// /proc/diskstats: reads, writes, discards and flushes.
inline unsigned long long DiskActivity() {
  std::FILE* f = std::fopen("/proc/diskstats", "r");
  if (f == nullptr) return 0;
  unsigned long long sum = 0;
  char line[512];
  while (std::fgets(line, sizeof line, f) != nullptr) {
    unsigned long long v[17] = {};
    char name[64];
    unsigned major = 0, minor = 0;
    const int got = std::sscanf(
        line,
        "%u %u %63s %llu %llu %llu %llu %llu %llu %llu %llu %llu %llu %llu "
        "%llu %llu %llu %llu %llu %llu",
        &major, &minor, name, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6],
        &v[7], &v[8], &v[9], &v[10], &v[11], &v[12], &v[13], &v[14], &v[15],
        &v[16]);
    if (got < 14) continue;
    sum += v[0] + v[4] + v[8];    // reads, writes, in flight
    if (got >= 18) sum += v[11];  // discards
    if (got >= 20) sum += v[15];  // flushes
  }
  std::fclose(f);
  return sum;
}

// Before each timed run (and, with a longer cap, once a benchmark's world is
// made): writes out what the file system still holds in memory, then waits
// until the disks have had no request for a short while, for cap at most. A
// shared machine's disks are seldom idle for long, so the wait gives up at
// the cap and says so on stderr; both sides of a ratio see the same disks.
// The discards of a large deleted tree go on for seconds after sync(2) has
// returned, in bursts at each journal commit, hence the longer cap after a
// world's setup.
inline void Settle(
    std::chrono::milliseconds cap = std::chrono::milliseconds(1500)) {
  using Clock = std::chrono::steady_clock;
  ::sync();
  const auto start = Clock::now();
  const auto quiet = std::chrono::milliseconds(300);
  unsigned long long last = DiskActivity();
  auto quiet_since = start;
  while (Clock::now() - start < cap) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const unsigned long long now = DiskActivity();
    if (now != last) {
      last = now;
      quiet_since = Clock::now();
    } else if (Clock::now() - quiet_since >= quiet) {
      return;
    }
  }
  std::fprintf(stderr,
               "settle: the disks were still busy after %lld ms; "
               "going on\n",
               static_cast<long long>(cap.count()));
}

inline void SettleAfterSetup() { Settle(std::chrono::seconds(10)); }

// The cores both sides of a ratio are pinned to, from VN_BENCH_CORES, "2-4"
// by default.
inline std::string Cores() {
  const char* c = std::getenv("VN_BENCH_CORES");
  return c != nullptr && *c != '\0' ? c : "2-4";
}

// argv pinned to Cores(): vn_bench_measure sets the affinity of the child it
// times before that execs the program, so no timed run includes the start of
// another program (such as taskset) on either side of a ratio.
inline std::vector<std::string> Pin(std::vector<std::string> argv) {
  argv.insert(argv.begin(), "--cores=" + Cores());
  return argv;
}

// The machine's load averages, as /proc/loadavg gives them.
inline std::string Load() {
  std::string out;
  if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
    char buf[128] = {};
    if (std::fgets(buf, sizeof buf, f) != nullptr) out = buf;
    std::fclose(f);
  }
  const size_t cut = out.find(' ', out.find(' ', out.find(' ') + 1) + 1);
  return cut == std::string::npos ? out : out.substr(0, cut);
}

// The unpacked sources of the Linux 6.1 kernel (Debian's linux-source-6.1,
// which scripts/setup installs), kept in the user's cache folder so that it
// is unpacked once and reused by every run: its folder, or "" when the
// archive is not on this machine or could not be unpacked.
inline std::string KernelTree() {
  namespace fs = std::filesystem;
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  const char* home = std::getenv("HOME");
  const fs::path cache =
      xdg != nullptr && *xdg != '\0'
          ? fs::path(xdg)
          : fs::path(home != nullptr ? home : "/tmp") / ".cache";
  const fs::path dir = cache / "vn-bench";
  const fs::path tree = dir / "linux-source-6.1.tree";
  std::error_code ec;
  if (fs::is_directory(tree / "kernel", ec)) return tree.string();
  const char* archive = "/usr/src/linux-source-6.1.tar.xz";
  if (!fs::exists(archive, ec)) return "";
  // Unpacked beside its place and renamed into it, so that an interrupted
  // unpacking is never taken for the tree.
  const fs::path part = dir / ("unpacking-" + std::to_string(::getpid()));
  fs::create_directories(part, ec);
  std::fprintf(stderr, "unpacking %s into %s (once)\n", archive, tree.c_str());
  const std::string cmd =
      "tar -xJf '" + std::string(archive) + "' -C '" + part.string() + "'";
  if (std::system(cmd.c_str()) != 0) {
    fs::remove_all(part, ec);
    return "";
  }
  fs::rename(part / "linux-source-6.1", tree, ec);
  fs::remove_all(part, ec);
  return fs::is_directory(tree / "kernel") ? tree.string() : "";
}

inline double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// With VN_BENCH_HOLD set, the benchmark prepares its folders and server, then
// waits once until the file it names is removed, so that one command can be
// run by hand (under perf or strace) against the live server: the
// environment to run it with is written into the file.
inline void HoldIfAsked(const std::string& dir,
                        const std::vector<std::string>& env) {
  static bool held = false;
  const char* hold = std::getenv("VN_BENCH_HOLD");
  if (held || hold == nullptr || *hold == '\0') return;
  held = true;
  if (std::FILE* f = std::fopen(hold, "w")) {
    std::fprintf(f, "cd %s\n", dir.c_str());
    for (const auto& e : env) std::fprintf(f, "export '%s'\n", e.c_str());
    std::fclose(f);
  }
  std::fprintf(stderr,
               "holding: the environment is in %s; remove it to go on\n", hold);
  while (::access(hold, F_OK) == 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

}  // namespace vn::bench

#endif  // VN_BENCH_SYNC_CHILD_PROCESS_H_
