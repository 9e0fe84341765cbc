// The program under measure as a user's machine holds it: copied once, with
// write(2), into a folder of the benchmark's own, as vn's installer and a
// release archive write it.
//
// Why: how a program's file sits in the page cache decides what its start
// costs. Written with write(2), the kernel keeps it in large blocks; once its
// pages have been dropped (a build tree under the memory pressure of the
// benchmarks' own worlds) and faulted back in by the runs themselves, it
// sits in small ones and every start of the same bytes takes some 0.2 ms more
// (`vn --help` 1.02x git's against 0.87x). Measuring the build output in
// place measured whichever state the last hours had left it in.
#ifndef VN_BENCH_SUPPORT_INSTALLED_H_
#define VN_BENCH_SUPPORT_INSTALLED_H_

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

namespace vn::bench {

// The folder of the installed copies once made, for a handler of the signals
// that end a run early, which removes it as the copies' own end would (see
// RemoveOnSignal in bench/support/world.cc).
inline char g_installed_dir[4096];

// The path of an installed copy of program (made on the first call for each
// program, removed when the benchmark ends); program itself when it cannot
// be copied, said on stderr.
inline std::string InstalledCopy(const std::string& program) {
  struct Copies {
    std::mutex mu;
    std::string dir;
    std::map<std::string, std::string> made;
    ~Copies() {
      std::error_code ec;
      if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    }
  };
  static Copies copies;
  std::lock_guard l(copies.mu);
  if (auto it = copies.made.find(program); it != copies.made.end())
    return it->second;
  auto give_up = [&](const char* why) {
    std::fprintf(stderr, "installed copy of %s: %s; measuring it in place\n",
                 program.c_str(), why);
    return copies.made[program] = program;
  };
  if (copies.dir.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp != nullptr && *tmp ? tmp : "/tmp") +
                        "/vn-bench-installed-XXXXXX";
    if (::mkdtemp(templ.data()) == nullptr) return give_up("no folder");
    copies.dir = templ;
    if (templ.size() < sizeof g_installed_dir) {
      std::copy(templ.begin(), templ.end(), g_installed_dir);
      g_installed_dir[templ.size()] = '\0';
    }
  }
  // In one write(2), as vn's installer writes it (the size of the writes
  // decides the size of the blocks: a status of /usr/include peaks at 18.4
  // MiB from a program written whole, 23.5 from one written in 1 MiB pieces,
  // 16.4 from an in-kernel copy). dd does it in a process of its own: a
  // benchmark that held the whole program would keep that much in its own
  // peak, which the children it spawns then report as theirs.
  const std::string to = copies.dir + "/" + std::to_string(copies.made.size()) +
                         "-" +
                         std::filesystem::path(program).filename().string();
  const std::string in_arg = "if=" + program, out_arg = "of=" + to;
  const char* argv[] = {"dd",    in_arg.c_str(),    out_arg.c_str(),
                        "bs=1G", "iflag=fullblock", "status=none",
                        nullptr};
  pid_t pid = 0;
  if (::posix_spawnp(&pid, "dd", nullptr, nullptr,
                     const_cast<char* const*>(argv), environ) != 0)
    return give_up("cannot start dd");
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0)
    return give_up("dd failed");
  if (::chmod(to.c_str(), 0755) != 0) return give_up("cannot make it runnable");
  return copies.made[program] = to;
}

}  // namespace vn::bench

#endif  // VN_BENCH_SUPPORT_INSTALLED_H_
