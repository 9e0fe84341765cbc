// A second `vn ci` with unchanged inputs against `git status` of the same
// tree: a checkout of 10,000 generated files, and one of a copy of the Linux
// 6.1 sources with their own ignore files (the tree of the command
// benchmarks' kernel world, see bench/support/world.h; its links left out on
// both sides), each with one new file and an automation file of two host
// checks, whose results the second run produces again from a warm stat cache.
// Both sides run as child processes pinned to the same cores, in turn first;
// the program prints, per tree, both medians, both peak memories, the ratio
// vn ci / git status (target: at most 2.0) and the load. A last row runs
// vn ci of one trivial host check on a checkout of 10 files against bash
// running the check's command (target: at most 2.0).
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench/support/world.h"
#include "cli/internal/workspace/base_snapshot.h"
#include "cli/internal/workspace/base_snapshot_write.h"
#include "core/objectid/objectid.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFiles = 10000;
constexpr const char* kAutomations =
    "version: 1\nautomations:\n"
    "  lint:\n    on: [changeset.updated]\n    action: {bash: {run: "
    "\"true\"}}\n"
    "  unit:\n    on: [changeset.updated]\n    action: {bash: {run: \"exit "
    "0\"}}\n";

// One trivial host check on a checkout of a few files: what vn ci costs
// beyond the check itself, against bash running the same command.
constexpr int kSmallFiles = 10;
constexpr const char* kOneCheck =
    "version: 1\nautomations:\n"
    "  lint:\n    on: [changeset.updated]\n    action: {bash: {run: "
    "\"true\"}}\n";

std::string Base() {
  static const std::string b = [] {
    std::string t = (fs::temp_directory_path() / "vn-bench-ci-XXXXXX").string();
    return std::string(::mkdtemp(t.data()));
  }();
  return b;
}

void Run(const std::string& cmd) {
  if (std::system(cmd.c_str()) != 0) {
    std::fprintf(stderr, "command failed: %s\n", cmd.c_str());
    std::exit(1);
  }
}

std::string ReadAll(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)),
                     std::istreambuf_iterator<char>());
}

// A checkout at dir whose files (below acct/) are all tracked in its base
// snapshot, plus one new file; and a git repository of the same tree with the
// same new file untracked.
void MakeCheckout(const std::string& dir) {
  const std::string git = dir + "-git";
  vn::workspace::BaseSnapshotFiles files;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    std::string rel = fs::relative(e.path(), dir).generic_string();
    std::string data = ReadAll(e.path().string());
    files["/" + rel] = {
        "/" + rel, rel, vn::objectid::RawContentHash(data),
        (e.status().permissions() & fs::perms::owner_exec) != fs::perms::none
            ? 0100755u
            : 0100644u,
        static_cast<int64_t>(data.size())};
  }
  fs::create_directories(dir + "/.vn");
  std::ofstream(dir + "/.vn/slice.json")
      << "{\"account\":\"acct\",\"slice\":\"s\",\"included_paths\":[\"/acct\"],"
         "\"base_commit_id\":\"c0\"}";
  std::ofstream(dir + "/.vn/state.json") << "{\"base_commit_id\":\"c0\"}";
  if (!vn::workspace::WriteBaseSnapshotCached(dir, "c0", &files, "", "")) {
    std::fprintf(stderr, "cannot write the base snapshot\n");
    std::exit(1);
  }
  Run("cp -a '" + dir + "' '" + git + "' && rm -rf '" + git + "/.vn' && cd '" +
      git +
      "' && git init -q . && git add -A -f && git -c user.email=b@b -c "
      "user.name=b commit -qm tree");
  for (const std::string& d : {dir, git})
    std::ofstream(d + "/acct/new.txt") << "new\n";
}

// The tree of that name ("generated" or "kernel"), made once; "" when it
// could not be.
std::string Prepare(const std::string& tree) {
  static std::map<std::string, std::string> done;
  if (auto it = done.find(tree); it != done.end()) return it->second;
  std::string& dir = done[tree];
  const std::string at = Base() + "/" + tree;
  if (tree == "kernel") {
    const std::string src = vn::bench::KernelTree();
    if (src.empty()) return dir;
    fs::create_directories(at + "/acct/.vornwell");
    Run("cp -a '" + src + "' '" + at + "/acct/linux' && find '" + at +
        "/acct/linux' -type l -delete");
  } else {
    const int n = tree == "small" ? kSmallFiles : kFiles;
    std::fprintf(stderr, "generating %d files under %s\n", n, at.c_str());
    for (int i = 0; i < n; i++) {
      std::string p = at + "/acct/mod" + std::to_string(i / 200) + "/pkg" +
                      std::to_string(i / 20 % 10) + "/f" + std::to_string(i) +
                      ".c";
      fs::create_directories(fs::path(p).parent_path());
      std::ofstream(p) << "int f" << i << "(void) { return " << i << "; }\n"
                       << std::string(200 + (i * 37) % 3000, 'x') << "\n";
    }
    fs::create_directories(at + "/acct/.vornwell");
  }
  std::ofstream(at + "/acct/.vornwell/automations.yaml")
      << (tree == "small" ? kOneCheck : kAutomations);
  MakeCheckout(at);
  vn::bench::SettleAfterSetup();
  dir = at;
  return dir;
}

std::vector<std::string> Env() {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  env.push_back("HOME=" + Base() + "/home");
  env.push_back("VN_DISABLE_SELF_UPDATE=1");
  return env;
}

// The second and later vn ci of the tree against the peer's command, run in
// the tree's git copy.
void CIPair(benchmark::State& state, const std::string& tree,
            const std::string& ours, const std::string& peer_name,
            const std::vector<std::string>& peer) {
  if (!vn::bench::WorldWanted(tree)) {
    state.SkipWithError("world not asked for (VN_BENCH_WORLDS)");
    return;
  }
  const std::string dir = Prepare(tree);
  if (dir.empty()) {
    vn::bench::Fail(state,
                    "no kernel tree (install linux-source-6.1: scripts/setup)");
    return;
  }
  const std::string log = Base() + "/child.log";
  // The first run records the stat cache and the results; the timed runs
  // are the second and later ones, whose inputs have not changed.
  static std::map<std::string, bool> warmed;
  if (!warmed[tree]) {
    warmed[tree] = true;
    if (vn::bench::Run({VN_BENCH_VN_BINARY, "ci", "--quiet"}, dir, Env(), log)
            .seconds < 0) {
      vn::bench::Fail(state, "the first vn ci failed; see " + log);
      return;
    }
    (void)vn::bench::Run(peer, dir + "-git", Env(), log);
  }
  // The checkout's files as both sides see them: git's own folder aside.
  size_t files = 0;
  for (auto it = fs::recursive_directory_iterator(dir + "-git");
       it != fs::recursive_directory_iterator(); ++it) {
    if (it->path().filename() == ".git") {
      it.disable_recursion_pending();
      continue;
    }
    files += it->is_regular_file() ? 1 : 0;
  }
  vn::bench::Sample& row =
      vn::bench::LedgerRow(tree, files, ours, peer_name, 2.0);
  // With VN_BENCH_HOLD set, a second run can be made by hand first (under
  // valgrind: bench/ci/make_ci_order.sh).
  vn::bench::HoldIfAsked(dir, Env());
  vn::bench::RunPair(
      state, row, nullptr,
      [&] {
        return vn::bench::Run(
            vn::bench::Pin({VN_BENCH_VN_BINARY, "ci", "--quiet"}), dir, Env(),
            log);
      },
      [&] {
        return vn::bench::Run(vn::bench::Pin(peer), dir + "-git", Env(), log);
      },
      "vn ci or " + peer_name + " (see " + log + ")");
}

void BM_SecondCI(benchmark::State& state, std::string tree) {
  CIPair(state, tree, "second vn ci", "git status --porcelain",
         {"git", "status", "--porcelain"});
}

void BM_TrivialCI(benchmark::State& state, std::string tree) {
  CIPair(state, tree, "vn ci of one trivial check", "bash -c true",
         {"bash", "-c", "true"});
}

VN_BENCH_WORLD(BM_SecondCI, generated, 7);
VN_BENCH_WORLD(BM_SecondCI, kernel, 7);
VN_BENCH_WORLD(BM_TrivialCI, small, 21);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  vn::bench::PrintLedger();
  if (vn::bench::AnyFailed()) {
    std::fprintf(stderr, "a benchmark failed; its folder %s is kept\n",
                 Base().c_str());
    return 1;
  }
  vn::bench::Discard(Base());
  return 0;
}
