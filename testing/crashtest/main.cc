// vn-crash-test: kills the workspace commands at every chosen system call and
// at random moments, and checks that each rerun leaves the workspace an
// uninterrupted run leaves (see crashtest.h). scripts/crash-test runs it over
// every point; the package's test runs a fixed small sample.
//
//   vn-crash-test [--command NAME]... [--syscall NAME]... [--points K]
//                 [--random N] [--files N] [--source DIR] [--seed N]
//                 [--workers N] [--no-faults] [--no-edits] [--no-saves]
//                 [--no-journals] [--verbose]
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

#include "testing/crashtest/crashtest.h"

int main(int argc, char** argv) {
  // The built vn and vn-fakeserver of this build, unless the caller names
  // another build.
  setenv("VN_BUILD_DIR", VN_CRASHTEST_BUILD_DIR, 0);
  vn::crashtest::Options opts;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::cerr << "vn-crash-test: " << a << " needs a value\n";
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--command") {
      opts.commands.push_back(value());
    } else if (a == "--syscall") {
      opts.syscalls.push_back(value());
    } else if (a == "--points") {
      opts.points = std::stoi(value());
    } else if (a == "--random") {
      opts.random_kills = std::stoi(value());
    } else if (a == "--files") {
      opts.files = std::stoi(value());
    } else if (a == "--source") {
      opts.source_dir = value();
    } else if (a == "--seed") {
      opts.seed = static_cast<uint32_t>(std::stoul(value()));
    } else if (a == "--workers") {
      opts.workers = std::stoi(value());
    } else if (a == "--verbose") {
      opts.verbose = true;
    } else if (a == "--no-faults") {
      opts.faults = false;
    } else if (a == "--no-edits") {
      opts.edits = false;
    } else if (a == "--no-saves") {
      opts.saves = false;
    } else if (a == "--no-journals") {
      opts.journals = false;
    } else {
      std::cerr << "usage: vn-crash-test [--command NAME]... [--syscall "
                   "NAME]... [--points K] [--random N] [--files N] [--source "
                   "DIR] [--seed N] [--workers N] [--no-faults] [--no-edits] "
                   "[--no-saves] [--no-journals] [--verbose]\n";
      return 2;
    }
  }
  auto reports = vn::crashtest::Run(opts, std::cout);
  if (!reports) {
    std::cerr << "vn-crash-test: " << reports.error().Text() << "\n";
    return 2;
  }
  int failures = 0;
  std::cout << "\ncommand          cases     cut  edited  damaged  saves  "
               "unreached  failures\n";
  for (const auto& r : *reports) {
    std::printf("%-15s %6d  %6d  %6d  %7d  %5d  %9d  %8zu\n", r.command.c_str(),
                r.cases, r.killed, r.edited, r.damaged, r.saved, r.unreached,
                r.failures.size());
    failures += static_cast<int>(r.failures.size());
  }
  return failures == 0 ? 0 : 1;
}
