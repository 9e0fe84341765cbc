// vn-merge-corpus: runs the real-file check of the structural mergers over
// the corpora of this machine and prints, per language, how the merges came
// out. Exits 1 when a clean merge lost a side's text, duplicated a base line
// or broke the file for its own parser, or when a corpus cannot be used.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "testing/mergecorpus/profiles.h"

namespace {

constexpr char kUsage[] =
    "usage: vn-merge-corpus [--lang NAME,...] [--files N] [--seed N]\n"
    "                       [--keep DIR] [--verbose] [--list]\n"
    "  --lang     the languages to run (default: all)\n"
    "  --files    at most N files per language (default: every file found)\n"
    "  --seed     the seed of the file order and of the edits (default: 1)\n"
    "  --keep     write each wrong merge's four texts under DIR\n"
    "  --verbose  print the counts per scenario\n"
    "  --list     print the languages and their corpus roots\n";

std::vector<std::string> Split(std::string_view s) {
  std::vector<std::string> out;
  while (!s.empty()) {
    size_t comma = s.find(',');
    out.emplace_back(s.substr(0, comma));
    if (comma == std::string_view::npos) break;
    s.remove_prefix(comma + 1);
  }
  return out;
}

void PrintRow(const std::string& name, const vn::mergecorpus::Counts& c) {
  std::printf("%-22s %6d %8d %12d %8d %8d %11d %8d %8d\n", name.c_str(),
              c.files, c.triples, c.clean_valid, c.refused, c.missing,
              c.duplicated, c.invalid, c.skipped);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vn::mergecorpus;
  Options opts;
  std::vector<std::string> langs;
  bool verbose = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    auto value = [&]() -> std::string_view {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "vn-merge-corpus: %s needs a value\n%s", argv[i],
                     kUsage);
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--lang") {
      langs = Split(value());
    } else if (a == "--files") {
      opts.max_files = std::strtoull(std::string(value()).c_str(), nullptr, 10);
    } else if (a == "--seed") {
      opts.seed = std::strtoull(std::string(value()).c_str(), nullptr, 10);
    } else if (a == "--keep") {
      opts.keep_dir = value();
    } else if (a == "--verbose") {
      verbose = true;
    } else if (a == "--list") {
      for (const Profile* p : Profiles()) {
        std::printf("%s:", std::string(p->name).c_str());
        for (std::string_view r : p->roots) {
          std::printf(" %s", std::string(r).c_str());
        }
        std::printf(" (%s)\n", std::string(p->packages).c_str());
      }
      return 0;
    } else if (a == "-h" || a == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else {
      std::fprintf(stderr, "vn-merge-corpus: unknown argument %s\n%s", argv[i],
                   kUsage);
      return 2;
    }
  }
  std::vector<const Profile*> run;
  if (langs.empty()) {
    run.assign(Profiles().begin(), Profiles().end());
  }
  for (const std::string& l : langs) {
    const Profile* p = FindProfile(l);
    if (p == nullptr) {
      std::fprintf(stderr, "vn-merge-corpus: no language %s (see --list)\n",
                   l.c_str());
      return 2;
    }
    run.push_back(p);
  }

  bool failed = false;
  std::printf("%-22s %6s %8s %12s %8s %8s %11s %8s %8s\n", "language", "files",
              "triples", "clean+valid", "refused", "missing", "duplicated",
              "invalid", "skipped");
  for (const Profile* p : run) {
    Report rep = RunProfile(*p, opts);
    if (!rep.error.empty()) {
      std::printf("%-22s error: %s\n", rep.language.c_str(), rep.error.c_str());
      failed = true;
      continue;
    }
    PrintRow(rep.language, rep.total);
    if (verbose) {
      for (const auto& [scenario, c] : rep.by_scenario) {
        PrintRow("  " + scenario, c);
      }
    }
    for (const std::string& w : rep.wrong) std::printf("  %s\n", w.c_str());
    failed = failed || rep.total.Wrong();
  }
  return failed ? 1 : 0;
}
