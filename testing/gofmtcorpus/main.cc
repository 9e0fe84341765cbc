// vn-gofmt-corpus: formats every .go file of the corpus with our formatter
// and with gofmt and compares the two, byte for byte. Prints the counts
// (same, differ, both refuse, only we refuse, only gofmt refuses) and each
// file that is not alike; exits 1 when any is not.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testing/gofmtcorpus/gofmtcorpus.h"

namespace {

constexpr char kUsage[] =
    "usage: vn-gofmt-corpus [--jobs N] [--keep DIR] [--quiet] [ROOT|FILE...]\n"
    "  --jobs   files formatted at once (default 4)\n"
    "  --keep   write our output and gofmt's of each mismatch under DIR\n"
    "  --quiet  print only the counts\n"
    "  ROOT     folders or files to check (default: /usr/share/go-1.19 and\n"
    "           /usr/share/gocode/src)\n";

}  // namespace

// Exits 2 for an unknown flag, and 1 when gofmt is missing or any file is not alike.
int main(int argc, char** argv) {
  using namespace vn::gofmtcorpus;
  unsigned jobs = 4;
  std::string keep;
  bool quiet = false;
  std::vector<std::string> roots;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // A --jobs or --keep that comes last has no value, fails this test and is reported below as an
    // unknown flag.
    if ((a == "--jobs" || a == "--keep") && i + 1 < argc) {
      std::string v = argv[++i];
      if (a == "--jobs") {
        // atoi gives 0 for text that is no number, so "--jobs x" runs one job, as does "--jobs 0".
        jobs = static_cast<unsigned>(std::max(1, std::atoi(v.c_str())));
      } else {
        keep = v;
      }
    } else if (a == "--quiet") {
      quiet = true;
    } else if (a == "-h" || a == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (!a.empty() && a[0] == '-') {
      std::fprintf(stderr, "vn-gofmt-corpus: unknown flag %s\n%s", a.c_str(),
                   kUsage);
      return 2;
    } else {
      roots.push_back(a);
    }
  }
  if (!HaveGofmt()) {
    std::fprintf(stderr,
                 "vn-gofmt-corpus: gofmt is not installed (golang-go)\n");
    return 1;
  }
  std::vector<std::string> files;
  if (roots.empty()) roots = DefaultRoots();
  for (const std::string& r : roots) {
    // A file named directly is checked whatever its extension; the .go filter applies only to
    // folders. A file reached through two arguments is checked twice.
    if (std::filesystem::is_regular_file(r)) {
      files.push_back(r);
    } else {
      for (std::string& f : GoFiles({r})) files.push_back(std::move(f));
    }
  }
  std::map<Outcome, int> counts;
  std::mutex mu;
  // Hands each index to one worker. The file list does not change while workers run, so they read
  // it without the lock.
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i = next++; i < files.size(); i = next++) {
      FileResult r = CheckFile(files[i]);
      // Taken after CheckFile so that formatting runs in parallel. It is held to the end of the
      // round, guarding the counts and keeping each printed line whole.
      std::lock_guard lock(mu);
      ++counts[r.outcome];
      if (r.outcome == Outcome::kSame || r.outcome == Outcome::kBothRefuse) {
        continue;
      }
      if (!quiet) {
        std::printf("%s: %s", std::string(OutcomeName(r.outcome)).c_str(),
                    files[i].c_str());
        if (r.outcome == Outcome::kDiffer) {
          std::printf(":%d", r.first_diff_line);
        } else if (r.outcome == Outcome::kOnlyWeRefuse) {
          std::printf(" (%s)", r.ours.c_str());
        }
        std::printf("\n");
      }
      if (!keep.empty()) {
        // relative_path drops the leading slash; joining an absolute path would replace DIR. With
        // DIR "out", "/src/a.go" gives "out/src/a.go.ours" and "out/src/a.go.gofmt".
        std::filesystem::path base =
            std::filesystem::path(keep) /
            std::filesystem::path(files[i]).relative_path();
        std::filesystem::create_directories(base.parent_path());
        std::ofstream(base.string() + ".ours", std::ios::binary) << r.ours;
        std::ofstream(base.string() + ".gofmt", std::ios::binary) << r.theirs;
      }
    }
  };
  std::vector<std::jthread> pool;
  // The main thread works too, so 4 jobs start 3 threads.
  for (unsigned t = 1; t < jobs; ++t) pool.emplace_back(work);
  work();
  // Destroying the jthreads joins them, which must come before the counts are read without the
  // lock.
  pool.clear();
  int bad = counts[Outcome::kDiffer] + counts[Outcome::kOnlyWeRefuse] +
            counts[Outcome::kOnlyGofmtRefuses];
  std::printf(
      "files %zu: same %d, differ %d, both refuse %d, only we refuse %d, "
      "only gofmt refuses %d\n",
      files.size(), counts[Outcome::kSame], counts[Outcome::kDiffer],
      counts[Outcome::kBothRefuse], counts[Outcome::kOnlyWeRefuse],
      counts[Outcome::kOnlyGofmtRefuses]);
  return bad > 0 ? 1 : 0;
}
