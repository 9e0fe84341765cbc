// The local import of a history of 2,000 commits: `vn import --local --deep`
// into a fresh in-process test server against `git clone --no-local --bare`
// of the same repository into a new folder. Two repositories, both written
// with `git fast-import`: a generated one over 10,000 files, and one over the
// real files of /usr/include, each later commit changing, adding, removing or
// renaming a few files. Every round runs both sides, alternating which goes
// first, pinned to the same cores; the program prints the ratio of the median
// times (target: at most 2.0) and both peak memories.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "bench/remotefs/world.h"

namespace {

using vn::bench::Scratch;
using vn::bench::Side;
namespace fs = std::filesystem;

constexpr int kCommits = 2000;
constexpr int kGeneratedFiles = 10000;

std::string Data(const std::string& body) {
  return "data " + std::to_string(body.size()) + "\n" + body + "\n";
}

// The fast-import stream of a history whose first commit holds the files.
std::string History(
    const std::vector<std::pair<std::string, std::string>>& files) {
  std::ostringstream s;
  std::vector<std::string> paths;
  for (const auto& [p, _] : files) paths.push_back(p);
  const size_t n = paths.size();
  for (int c = 1; c <= kCommits; ++c) {
    const std::string msg = "commit " + std::to_string(c) + "\n";
    s << "commit refs/heads/main\nmark :" << c << "\ncommitter b <b@x> "
      << 1700000000 + c * 60 << " +0000\n"
      << Data(msg);
    if (c > 1) s << "from :" << c - 1 << "\n";
    if (c == 1) {
      for (const auto& [p, body] : files)
        s << "M 100644 inline " << p << "\n" << Data(body);
      continue;
    }
    for (int k = 0; k < 5; ++k) {
      const std::string& p =
          paths[(static_cast<size_t>(c) * 7919 + k * 104729) % n];
      const auto& body =
          files[(static_cast<size_t>(c) * 7919 + k * 104729) % n].second;
      s << "M 100644 inline " << p << "\n"
        << Data(body + "/* revision " + std::to_string(c) + " */\n");
    }
    // Files come and go: added ones are removed three commits later, others
    // renamed two commits after they came.
    if (c % 10 == 0) {
      s << "M 100644 inline added/c" << c << ".txt\n"
        << Data("added in " + std::to_string(c) + "\n");
    } else if (c % 10 == 5) {
      s << "M 100644 inline moved/src" << c << ".txt\n"
        << Data("to move " + std::to_string(c) + "\n");
    } else if (c % 10 == 3 && c > 10) {
      s << "D added/c" << c - 3 << ".txt\n";
    } else if (c % 10 == 7 && c > 10) {
      s << "R moved/src" << c - 2 << ".txt moved/dst" << c - 2 << ".txt\n";
    }
    if (c % 100 == 0) {
      s << "M 100755 inline tools/t" << c << ".sh\n" << Data("#!/bin/sh\n");
    }
  }
  return s.str();
}

std::vector<std::pair<std::string, std::string>> GeneratedFiles() {
  std::vector<std::pair<std::string, std::string>> out;
  for (int i = 0; i < kGeneratedFiles; ++i) {
    std::string body = "file " + std::to_string(i) + "\n";
    body.append(200 + (i * 37) % 3800, static_cast<char>('a' + i % 26));
    body += "\n";
    out.push_back({"d" + std::to_string(i / 200) + "/s" +
                       std::to_string(i / 20 % 10) + "/f" + std::to_string(i) +
                       ".c",
                   std::move(body)});
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> RealFiles() {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& e : fs::recursive_directory_iterator("/usr/include")) {
    if (!e.is_regular_file() || e.is_symlink()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    out.push_back({fs::relative(e.path(), "/usr/include").string(), ss.str()});
  }
  std::sort(out.begin(), out.end());
  return out;
}

struct ImportWorld {
  Scratch scratch{"import"};
  std::string repos[2];
  size_t files[2] = {0, 0};
  std::string error;
};

ImportWorld& TheWorld() {
  static ImportWorld* w = [] {
    auto* w = new ImportWorld;
    vn::bench::PinSelf(vn::bench::BenchCPUs());
    const std::vector<std::pair<std::string, std::string>> trees[2] = {
        GeneratedFiles(), RealFiles()};
    for (int t = 0; t < 2; ++t) {
      const std::string repo =
          w->scratch.root + (t == 0 ? "/generated.git" : "/real.git");
      const std::string stream = w->scratch.root + "/stream.txt";
      std::ofstream(stream, std::ios::binary) << History(trees[t]);
      if (!vn::bench::Sh("git init -q --bare -b main " + repo + " && cd " +
                             repo + " && git fast-import --quiet < " + stream,
                         w->scratch.root, w->scratch.env, w->scratch.log)) {
        w->error = "git fast-import failed; see " + w->scratch.log;
        return w;
      }
      fs::remove(stream);
      w->repos[t] = repo;
      w->files[t] = trees[t].size();
    }
    ::sync();
    return w;
  }();
  return *w;
}

Side g_vn[2], g_git[2];

void BM_ImportAgainstGitClone(benchmark::State& state) {
  ImportWorld& w = TheWorld();
  if (!w.error.empty()) {
    state.SkipWithError(w.error.c_str());
    return;
  }
  const int t = static_cast<int>(state.range(0));
  int round = 0;
  for (auto _ : state) {
    ++round;
    const std::string dest =
        w.scratch.root + "/clone" + std::to_string(round) + ".git";
    if (!vn::bench::RunRound(
            state, w.scratch, round,
            {VN_BENCH_VN_BINARY, "import", w.repos[t], "--mount",
             "/alice/bench/repo", "--local", "--deep", "--quiet"},
            {"git", "clone", "-q", "--no-local", "--bare", w.repos[t], dest},
            dest, g_vn[t], g_git[t])) {
      return;
    }
  }
}

BENCHMARK(BM_ImportAgainstGitClone)
    ->ArgName("real")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond)
    ->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  ImportWorld& w = TheWorld();
  for (int t = 0; t < 2; ++t) {
    const std::string what =
        std::string(t == 0 ? "generated" : "real (/usr/include)") + ": " +
        std::to_string(kCommits) + " commits over " +
        std::to_string(w.files[t]) + " files";
    vn::bench::PrintSides(what.c_str(), "vn import --local --deep", g_vn[t],
                          "git clone --no-local --bare", g_git[t], 2.0);
  }
  delete &w;
  return 0;
}
