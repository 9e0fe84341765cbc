// vn_bench_measure OUT [--cores=LIST] PROGRAM [ARG...]: runs the program
// (looked up in PATH), pinned to the listed cores when given, and writes
// "<seconds> <peak resident KiB> <exit status> <CPU seconds>" to OUT (the
// CPU time is user and system time together).
// The benchmarks start their commands through this small process, so that a
// command's peak memory is its own and not that of the large benchmark
// process it would otherwise be spawned from.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string_view>

#include "bench/sync/cores.h"

int main(int argc, char** argv) {
  constexpr std::string_view kCores = "--cores=";
  int program = 2;
  cpu_set_t cores;
  bool pin = false;
  if (argc > 2 && std::string_view(argv[2]).starts_with(kCores)) {
    if (!vn::bench::ParseCores(argv[2] + kCores.size(), &cores)) {
      std::fprintf(stderr, "vn_bench_measure: bad core list %s\n", argv[2]);
      return 2;
    }
    pin = true;
    program = 3;
  }
  if (argc <= program) {
    std::fprintf(stderr,
                 "usage: vn_bench_measure OUT [--cores=LIST] PROGRAM [ARG...]\n");
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid < 0) return 1;
  if (pid == 0) {
    if (pin && sched_setaffinity(0, sizeof cores, &cores) != 0) _exit(126);
    execvp(argv[program], argv + program);
    _exit(127);
  }
  int status = 0;
  struct rusage ru {};
  if (wait4(pid, &status, 0, &ru) < 0) return 1;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
          .count();
  std::FILE* out = std::fopen(argv[1], "w");
  if (out == nullptr) return 1;
  const double cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                     static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
  std::fprintf(out, "%.6f %ld %d %.6f\n", seconds, ru.ru_maxrss,
               WIFEXITED(status) ? WEXITSTATUS(status) : 128, cpu);
  std::fclose(out);
  return 0;
}
