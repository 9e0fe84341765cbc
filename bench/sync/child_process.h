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
#include <string>
#include <thread>
#include <vector>

namespace vn::bench {

struct Child {
  double seconds = -1;  // -1 when it could not start or did not exit with 0
  long max_rss_kb = 0;
};

// Runs argv in dir with the environment; stdout and stderr go to log.
inline Child Run(const std::vector<std::string>& argv, const std::string& dir,
                 const std::vector<std::string>& env, const std::string& log) {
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
  double seconds = 0;
  long peak = 0;
  int code = -1;
  if (std::FILE* f = std::fopen(result.c_str(), "r")) {
    if (std::fscanf(f, "%lf %ld %d", &seconds, &peak, &code) != 3) code = -1;
    std::fclose(f);
  }
  if (code != 0) return out;
  out.seconds = seconds;
  out.max_rss_kb = peak;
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

// Waits until the disks have had no request for the given time, for two
// minutes at most.
inline void WaitForIdleDisks(std::chrono::milliseconds quiet) {
  using Clock = std::chrono::steady_clock;
  const auto give_up = Clock::now() + std::chrono::minutes(2);
  unsigned long long last = DiskActivity();
  auto quiet_since = Clock::now();
  while (Clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    const unsigned long long now = DiskActivity();
    if (now != last) {
      last = now;
      quiet_since = Clock::now();
    } else if (Clock::now() - quiet_since >= quiet) {
      return;
    }
  }
}

// Before each timed run: writes out what the file system still holds in
// memory, so that the command does not share the disk with the write-back
// of the untimed steps before it, and waits only while the disks are busy.
// A machine kept idle for seconds before each short command would time it
// on cores that have to wake first.
inline void Settle() {
  ::sync();
  const unsigned long long before = DiskActivity();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  if (DiskActivity() != before) WaitForIdleDisks(std::chrono::seconds(2));
}

// Before each timed command on a shared machine: what the untimed steps wrote
// goes to disk first. Such a machine's disks are seldom idle for long, so
// this does not wait for them to be (both sides see the same disks).
inline void SettleShared() {
  ::sync();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

// Once a benchmark's world is made: its write-back (a fresh tree of 100,000
// files is over a gigabyte), then the discards of the blocks of the files
// the setup deleted, which a virtual disk goes on with for tens of seconds
// after sync(2) has returned, in bursts at each journal commit (every five
// seconds). A side timed meanwhile ran up to 60% slower.
inline void SettleAfterSetup() {
  ::sync();
  WaitForIdleDisks(std::chrono::seconds(6));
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
