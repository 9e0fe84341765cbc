// vn_bench_measure OUT PROGRAM [ARG...]: runs the program (looked up in
// PATH) and writes "<seconds> <peak resident KiB> <exit status> <CPU
// seconds>" to OUT (the CPU time is user and system time together).
// The benchmarks start their commands through this small process, so that a
// command's peak memory is its own and not that of the large benchmark
// process it would otherwise be spawned from.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: vn_bench_measure OUT PROGRAM [ARG...]\n");
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid < 0) return 1;
  if (pid == 0) {
    execvp(argv[2], argv + 2);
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
