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

// Writes out what the file system still holds in memory, so that a timed
// command does not share the disk with the write-back of what the untimed
// steps before it made (a fresh tree of 100,000 files is over a gigabyte).
inline void Settle() { ::sync(); }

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
