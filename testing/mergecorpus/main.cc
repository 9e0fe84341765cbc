// vn-merge-corpus: runs the real-file check of the structural mergers over
// the corpora of this machine and prints, per language, how the merges came
// out: the kind's own merges ("before": its merger and validator) and the
// dispatch's answers ("after": held to the conservation rule), as clean,
// refused and wrong, the sync's line merge's clean and wrong answers ("line
// merge": those its validation passes), how many clean answers git merge-file
// answers
// otherwise, and the time the conservation rule takes against the kind's
// merges ("rule"). Exits 1 when a clean answer lost a side's text, duplicated a
// base line, broke the conservation rule or the file for its own parser, or
// when a corpus cannot be used.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "testing/mergecorpus/profiles.h"

namespace {

constexpr char kUsage[] =
    "usage: vn-merge-corpus [--lang NAME,...] [--files N] [--part K/N]\n"
    "                       [--seed N]\n"
    "                       [--keep DIR] [--keep-unlike DIR] [--verbose]\n"
    "                       [--no-oracle] [--no-git]\n"
    "                       [--list]\n"
    "  --lang     the languages to run (default: all)\n"
    "  --files    at most N files per language (default: every file found)\n"
    "  --part     K/N: only the K-th (from 0) of N parts of the files, so "
    "that\n"
    "             one run can be split over processes\n"
    "  --seed     the seed of the file order and of the edits (default: 1)\n"
    "  --keep     write each wrong merge's four texts under DIR (those the\n"
    "             rule refused as LANG-caught-N)\n"
    "  --keep-unlike\n"
    "             write each clean answer that git merges cleanly otherwise\n"
    "             (line ends, blank lines, layout, order or content) under\n"
    "             DIR, beside git's answer\n"
    "  --verbose  print the counts per scenario, why clean answers differ\n"
    "             from git's, and the wrong merges the rule refused\n"
    "  --no-oracle\n"
    "             take every file, side and result without the language's\n"
    "             parser or compiler: judged by the text rules alone\n"
    "  --no-git   do not compare clean answers with git merge-file\n"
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
  int unlike = 0;
  for (const auto& [why, n] : c.unlike_git) unlike += n;
  // The rule's cost, against the kind's merges of the same triples.
  const double rule = c.merge_ns > 0 ? 100 * c.rule_ns / c.merge_ns : 0;
  std::printf("%-26s %6d %8d %7d %7d %6d %7d %7d %6d %7d %6d %8d %8d %6.1f%%\n",
              name.c_str(), c.files, c.triples, c.before.clean_valid,
              c.before.refused, c.before.Wrong(), c.after.clean_valid,
              c.after.refused, c.after.Wrong(), c.line.clean_valid,
              c.line.Wrong(), unlike, c.skipped, rule);
}

void PrintUnlikeGit(const vn::mergecorpus::Counts& c) {
  std::string line;
  for (const auto& [why, n] : c.unlike_git) {
    line += (line.empty() ? "" : ", ") + why + " " + std::to_string(n);
  }
  if (!line.empty()) std::printf("    unlike git: %s\n", line.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vn::mergecorpus;
  Options opts;
  std::vector<std::string> langs;
  bool verbose = false;
  bool git = true;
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
    } else if (a == "--part") {
      // K/N: the K-th (from 0) of N parts of the files
      std::string v(value());
      size_t slash = v.find('/');
      if (slash != std::string::npos) {
        opts.part = std::strtoull(v.substr(0, slash).c_str(), nullptr, 10);
        opts.parts = std::strtoull(v.substr(slash + 1).c_str(), nullptr, 10);
      }
      if (slash == std::string::npos || opts.parts == 0 ||
          opts.part >= opts.parts) {
        std::fprintf(stderr, "vn-merge-corpus: --part wants K/N, K < N\n%s",
                     kUsage);
        return 2;
      }
    } else if (a == "--seed") {
      opts.seed = std::strtoull(std::string(value()).c_str(), nullptr, 10);
    } else if (a == "--keep") {
      opts.keep_dir = value();
    } else if (a == "--keep-unlike") {
      opts.keep_unlike_dir = value();
    } else if (a == "--verbose") {
      verbose = true;
    } else if (a == "--no-oracle") {
      opts.use_oracle = false;
    } else if (a == "--no-git") {
      git = false;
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

  opts.compare_with_git = git;
  bool failed = false;
  Counts all;
  std::printf("%-26s %6s %8s %22s %22s %14s %8s %8s\n", "", "", "",
              "before (the kind)", "after (with the rule)", "line merge",
              "unlike", "");
  std::printf("%-26s %6s %8s %7s %7s %6s %7s %7s %6s %7s %6s %8s %8s %7s\n",
              "language", "files", "triples", "clean", "refused", "wrong",
              "clean", "refused", "wrong", "clean", "wrong", "git", "skipped",
              "rule");
  for (const Profile* p : run) {
    Report rep = RunProfile(*p, opts);
    if (!rep.error.empty()) {
      std::printf("%-22s error: %s\n", rep.language.c_str(), rep.error.c_str());
      failed = true;
      continue;
    }
    PrintRow(rep.language, rep.total);
    if (verbose) {
      PrintUnlikeGit(rep.total);
      for (const auto& [scenario, c] : rep.by_scenario) {
        PrintRow("  " + scenario, c);
        PrintUnlikeGit(c);
      }
      for (const std::string& w : rep.caught) {
        std::printf("  refused by the rule: %s\n", w.c_str());
      }
    }
    for (const std::string& w : rep.wrong) std::printf("  %s\n", w.c_str());
    std::fflush(stdout);
    failed = failed || rep.total.Wrong();
    all += rep.total;
  }
  if (run.size() > 1) PrintRow("all", all);
  return failed ? 1 : 0;
}
