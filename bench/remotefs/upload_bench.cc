// `vn fs upload -r` of a tree into a fresh in-process test server against
// `cp -r` of the same tree into a new folder followed by `sha256sum` of every
// copied file: the upload hashes every file, sends every content and lands
// one changeset, the peer copies and hashes. Two trees: 10,000 generated
// files, and a copy of /usr/include. Every round runs both sides, alternating
// which goes first, pinned to the same cores; the program prints the ratio of
// the median times (target: at most 1.5) and both peak memories.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>

#include "bench/remotefs/world.h"

namespace {

using vn::bench::Scratch;
using vn::bench::Side;
namespace fs = std::filesystem;

constexpr int kGeneratedFiles = 10000;

struct UploadWorld {
  Scratch scratch{"upload"};
  std::string trees[2];
  size_t files[2] = {0, 0};
  std::string error;
};

UploadWorld& TheWorld() {
  static UploadWorld* w = [] {
    auto* w = new UploadWorld;
    vn::bench::PinSelf(vn::bench::BenchCPUs());
    w->trees[0] = w->scratch.root + "/generated";
    for (int i = 0; i < kGeneratedFiles; ++i) {
      const std::string dir = w->trees[0] + "/d" + std::to_string(i / 200) +
                              "/s" + std::to_string(i / 20 % 10);
      if (i % 20 == 0) fs::create_directories(dir);
      std::string body = "file " + std::to_string(i) + "\n";
      body.append(200 + (i * 37) % 7800, static_cast<char>('a' + i % 26));
      std::ofstream(dir + "/f" + std::to_string(i) + ".txt", std::ios::binary)
          << body;
    }
    w->files[0] = kGeneratedFiles;
    // The real tree without its links, which an upload refuses.
    w->trees[1] = w->scratch.root + "/include";
    fs::copy("/usr/include", w->trees[1], fs::copy_options::recursive);
    for (auto it = fs::recursive_directory_iterator(w->trees[1]);
         it != fs::recursive_directory_iterator(); ++it) {
      if (it->is_symlink()) {
        fs::remove(it->path());
      } else if (it->is_regular_file()) {
        ++w->files[1];
      }
    }
    ::sync();
    return w;
  }();
  return *w;
}

Side g_vn[2], g_cp[2];

void BM_UploadAgainstCopyAndHash(benchmark::State& state) {
  UploadWorld& w = TheWorld();
  if (!w.error.empty()) {
    state.SkipWithError(w.error.c_str());
    return;
  }
  const int t = static_cast<int>(state.range(0));
  int round = 0;
  for (auto _ : state) {
    ++round;
    const std::string dest = w.scratch.root + "/copy" + std::to_string(round);
    if (!vn::bench::RunRound(
            state, w.scratch, round,
            {VN_BENCH_VN_BINARY, "fs", "upload", w.trees[t], "/alice/up", "-r",
             "--quiet"},
            {"sh", "-c",
             "cp -r \"$0\" \"$1\" && find \"$1\" -type f -exec sha256sum {} "
             "+ >/dev/null",
             w.trees[t], dest},
            dest, g_vn[t], g_cp[t])) {
      return;
    }
  }
}

BENCHMARK(BM_UploadAgainstCopyAndHash)
    ->ArgName("real")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  UploadWorld& w = TheWorld();
  for (int t = 0; t < 2; ++t) {
    const std::string what =
        std::string(t == 0 ? "generated" : "real (/usr/include)") + ": " +
        std::to_string(w.files[t]) + " files";
    vn::bench::PrintSides(what.c_str(), "vn fs upload -r", g_vn[t],
                          "cp -r + sha256sum", g_cp[t], 1.5);
  }
  delete &w;
  return 0;
}
