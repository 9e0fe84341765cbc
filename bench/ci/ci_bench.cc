// A second `vn ci` with unchanged inputs against `git status` of the same
// tree: a checkout of 10,000 generated files, and one of a copy of
// /usr/include, each with one new file and an automation file of two host
// checks, whose results the second run produces again from a warm stat cache.
// Both sides run as child processes measured the same way; the ratios
// vn ci / git status and both peak memories are printed at the end (target:
// at most 2.0).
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

#include "bench/sync/child_process.h"
#include "cli/internal/workspace/base_snapshot.h"
#include "cli/internal/workspace/base_snapshot_write.h"
#include "core/objectid/objectid.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFiles = 10000;
constexpr const char* kAutomations =
    "version: 1\nautomations:\n"
    "  lint:\n    on: [changeset.updated]\n    action: {bash: {run: \"true\"}}\n"
    "  unit:\n    on: [changeset.updated]\n    action: {bash: {run: \"exit 0\"}}\n";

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
    files["/" + rel] = {"/" + rel, rel, vn::objectid::RawContentHash(data),
                        (e.status().permissions() & fs::perms::owner_exec) !=
                                fs::perms::none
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
      git + "' && git init -q . && git add -A && git -c user.email=b@b -c "
      "user.name=b commit -qm tree");
  for (const std::string& d : {dir, git})
    std::ofstream(d + "/acct/new.txt") << "new\n";
}

void Prepare() {
  static bool done = false;
  if (done) return;
  done = true;
  std::fprintf(stderr, "generating %d files under %s\n", kFiles, Base().c_str());
  const std::string gen = Base() + "/gen";
  for (int i = 0; i < kFiles; i++) {
    std::string p = gen + "/acct/mod" + std::to_string(i / 200) + "/pkg" +
                    std::to_string(i / 20 % 10) + "/f" + std::to_string(i) + ".c";
    fs::create_directories(fs::path(p).parent_path());
    std::ofstream(p) << "int f" << i << "(void) { return " << i << "; }\n"
                     << std::string(200 + (i * 37) % 3000, 'x') << "\n";
  }
  fs::create_directories(gen + "/acct/.vornwell");
  std::ofstream(gen + "/acct/.vornwell/automations.yaml") << kAutomations;
  MakeCheckout(gen);
  const std::string real = Base() + "/real";
  fs::create_directories(real + "/acct/.vornwell");
  Run("cp -rL /usr/include '" + real + "/acct/include' 2>/dev/null || true");
  std::ofstream(real + "/acct/.vornwell/automations.yaml") << kAutomations;
  MakeCheckout(real);
  vn::bench::SettleAfterSetup();
}

std::vector<std::string> Env() {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  env.push_back("HOME=" + Base() + "/home");
  env.push_back("VN_DISABLE_SELF_UPDATE=1");
  return env;
}

std::map<std::string, long> peak_kib;

void Time(benchmark::State& state, const std::string& key,
          const std::vector<std::string>& argv, const std::string& dir) {
  long peak = 0;
  for (auto _ : state) {
    vn::bench::Settle();
    auto c = vn::bench::Run(argv, dir, Env(), Base() + "/child.log");
    if (c.seconds < 0) {
      state.SkipWithError((key + " failed; see " + Base() + "/child.log").c_str());
      break;
    }
    state.SetIterationTime(c.seconds);
    peak = std::max(peak, c.max_rss_kb);
  }
  state.counters["peak_MiB"] = static_cast<double>(peak) / 1024.0;
  peak_kib[key] = peak;
}

void CISide(benchmark::State& state, const std::string& tree) {
  Prepare();
  const std::string dir = Base() + "/" + tree;
  // The first run records the stat cache and the results; the timed runs
  // are the second and later ones, whose inputs have not changed.
  static std::map<std::string, bool> warmed;
  if (!warmed[tree]) {
    warmed[tree] = true;
    auto c = vn::bench::Run({VN_BENCH_VN_BINARY, "ci", "--quiet"}, dir, Env(),
                            Base() + "/child.log");
    if (c.seconds < 0) {
      state.SkipWithError("the first vn ci failed");
      return;
    }
  }
  Time(state, "vn ci " + tree, {VN_BENCH_VN_BINARY, "ci", "--quiet"}, dir);
}
void GitSide(benchmark::State& state, const std::string& tree) {
  Prepare();
  Time(state, "git status " + tree, {"git", "status", "--porcelain"},
       Base() + "/" + tree + "-git");
}

void BM_SecondCIGenerated(benchmark::State& s) { CISide(s, "gen"); }
void BM_GitStatusGenerated(benchmark::State& s) { GitSide(s, "gen"); }
void BM_SecondCIUsrInclude(benchmark::State& s) { CISide(s, "real"); }
void BM_GitStatusUsrInclude(benchmark::State& s) { GitSide(s, "real"); }
BENCHMARK(BM_SecondCIGenerated)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_GitStatusGenerated)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_SecondCIUsrInclude)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_GitStatusUsrInclude)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> ns;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (r.run_type != Run::RT_Aggregate) ns[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  auto find = [&](const std::string& prefix) {
    for (const auto& [k, v] : rep.ns)
      if (k.starts_with(prefix)) return v;
    return 0.0;
  };
  auto ratio = [&](const char* a, const char* b) {
    double x = find(a), y = find(b);
    return y == 0 ? 0.0 : x / y;
  };
  std::printf("second vn ci / git status, %d generated files: %.2f (target at most 2.0)\n",
              kFiles, ratio("BM_SecondCIGenerated", "BM_GitStatusGenerated"));
  std::printf("second vn ci / git status, /usr/include: %.2f (target at most 2.0)\n",
              ratio("BM_SecondCIUsrInclude", "BM_GitStatusUsrInclude"));
  for (const char* t : {"gen", "real"})
    std::printf("peak memory (%s): vn ci %.1f MiB, git status %.1f MiB\n", t,
                peak_kib[std::string("vn ci ") + t] / 1024.0,
                peak_kib[std::string("git status ") + t] / 1024.0);
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(Base(), ec);
  return 0;
}
