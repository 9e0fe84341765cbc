// `vn blame` of a file with a long history against `git blame` of the same
// file, on the generated 100,000-file world and on the kernel-tree world (see
// bench/support/world.h). Above the tree, 200 commits change the file, each
// editing one of its lines and adding one: on the kernel world the scheduler's
// core.c (about 11,000 lines), on the generated world one of its files. vn's
// answer comes from the test server on loopback, whose search for moves walks
// the history back to the commit that brought the whole tree. Both sides run
// as child processes pinned to the same cores, in turn first; the program
// prints, per world, both medians, both peak memories, the time ratio
// (target: at most 1.0) and the load.
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench/support/world.h"

namespace {

namespace vb = vn::bench;
using vb::World;

constexpr int kCommits = 200;

std::map<std::string, std::string> g_file;  // world -> the blamed file

vb::WorldOptions Options() {
  vb::WorldOptions o;
  o.history = [](const World& w) {
    std::string rel = "kernel/sched/core.c";
    if (w.name != "kernel" ||
        !std::ifstream(w.seed + "/acme/web/" + rel).good()) {
      rel = w.regular[w.regular.size() / 3];
    }
    g_file[w.name] = rel;
    std::ifstream in(w.seed + "/acme/web/" + rel, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::vector<vb::Commit> out;
    for (int i = 0; i < kCommits; ++i) {
      const size_t at = (static_cast<size_t>(i) * 7919) % lines.size();
      lines[at] += " /* edit " + std::to_string(i) + " */";
      lines.insert(lines.begin() + static_cast<long>((at * 3) % lines.size()),
                   "/* line added by commit " + std::to_string(i) + " */");
      std::string text;
      for (const std::string& l : lines) text += l + "\n";
      out.push_back({"blame " + std::to_string(i), {{rel, text}}});
    }
    return out;
  };
  return o;
}

void BM_Blame(benchmark::State& state, std::string world) {
  vb::CommandPair(
      state, "blame", world, Options(), nullptr, "vn blame, 200 commits",
      "git blame", 1.0, nullptr,
      [](World& w) {
        return w.Vn({"blame", "acme/web/" + g_file[w.name]});
      },
      [](World& w) {
        return w.Git(w.clone, {"blame", "--", "acme/web/" + g_file[w.name]});
      });
}

VN_BENCH_WORLD(BM_Blame, generated, 9);
VN_BENCH_WORLD(BM_Blame, kernel, 9);

}  // namespace

int main(int argc, char** argv) { return vb::RunWorldBenchmarks(argc, argv); }
