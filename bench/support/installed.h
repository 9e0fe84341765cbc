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

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>

namespace vn::bench {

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
  }
  // In pieces: a benchmark that holds the whole program at once keeps that
  // much in its own peak, which the children it starts then report as
  // theirs (a child's peak starts from its parent's when it is spawned).
  std::ifstream in(program, std::ios::binary);
  const std::string to = copies.dir + "/" + std::to_string(copies.made.size()) +
                         "-" + std::filesystem::path(program).filename().string();
  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  if (!in) return give_up("cannot read it");
  std::string piece(1 << 20, '\0');
  while (in.read(piece.data(), static_cast<std::streamsize>(piece.size())) ||
         in.gcount() > 0) {
    out.write(piece.data(), in.gcount());
  }
  if (!in.eof()) return give_up("cannot read it");
  out.close();
  if (!out) return give_up("cannot write the copy");
  if (::chmod(to.c_str(), 0755) != 0) return give_up("cannot make it runnable");
  return copies.made[program] = to;
}

}  // namespace vn::bench

#endif  // VN_BENCH_SUPPORT_INSTALLED_H_
