// What the benchmarks that run real programs share: a child process started
// in a folder with its own environment, its output appended to a log, timed
// from start to exit, with its peak memory (that of the child and of the
// processes it waited for).
#ifndef VN_BENCH_SYNC_CHILD_PROCESS_H_
#define VN_BENCH_SYNC_CHILD_PROCESS_H_

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace vn::bench {

struct Child {
  double seconds = -1;  // -1 when it could not start or did not exit with 0
  long max_rss_kb = 0;
};

// Runs argv in dir with the environment; stdout and stderr go to log.
inline Child Run(const std::vector<std::string>& argv, const std::string& dir,
                 const std::vector<std::string>& env, const std::string& log) {
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, log.c_str(),
                                   O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
  auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  Child out;
  if (posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), envp.data()) !=
      0) {
    posix_spawn_file_actions_destroy(&fa);
    return out;
  }
  posix_spawn_file_actions_destroy(&fa);
  int status = 0;
  struct rusage ru {};
  wait4(pid, &status, 0, &ru);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return out;
  out.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
          .count();
  out.max_rss_kb = ru.ru_maxrss;
  return out;
}

inline bool Sh(const std::string& script, const std::string& dir,
               const std::vector<std::string>& env, const std::string& log) {
  return Run({"sh", "-c", script}, dir, env, log).seconds >= 0;
}

inline double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace vn::bench

#endif  // VN_BENCH_SYNC_CHILD_PROCESS_H_
