// The lazy file system's hot paths against their yardsticks, in one run:
// - journal appends synced one by one, against a bare loop of 100-byte
//   write+fsync on the same file system (the physical limit; target: the
//   throughput ratio ours/bare at least 0.8);
// - manifest encoding and decoding of 100,000 entries and 100,000 path
//   lookups through the layered view, per entry, against `git ls-files` of a
//   git index of the same 100,000 paths.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "client/lazyfs/fs.h"
#include "client/lazyfs/manifest_file.h"
#include "core/objectid/objectid.h"
#include "platform/fs.h"
#include "platform/process.h"

namespace vn::lazyfs {
namespace {

// The tree size shared by the manifest, lookup and git benchmarks. It is also the divisor for the
// per-entry figures in main, so the two stay in step when it changes.
constexpr int kEntries = 100000;

// Forty files share a folder and ten folders a module, and i in the file name keeps every path
// distinct: 1234 gives module 1234/400 = 3, pkg 30 % 10 = 0 and, as 1234 is not divisible by 3,
// "/acct/src/module3/pkg0/file1234.txt".
std::string PathOf(int i) {
  return "/acct/src/module" + std::to_string(i / 400) + "/pkg" +
         std::to_string(i / 40 % 10) + "/file" + std::to_string(i) +
         (i % 3 == 0 ? ".go" : ".txt");
}

// Created on the first call and the same for the rest of the process. Every benchmark keeps its
// files below it, and main removes it at the end.
const std::string& WorkDir() {
  static const std::string dir = [] {
    std::string tmpl =
        (std::filesystem::temp_directory_path() / "vn-lazyfs-bench-XXXXXX")
            .string();
    // mkdtemp overwrites the X's in place, so the template has to be a writable string.
    return std::string(::mkdtemp(tmpl.data()));
  }();
  return dir;
}

const std::vector<BaseEntry>& Entries() {
  static const std::vector<BaseEntry> e = [] {
    std::vector<BaseEntry> out;
    out.reserve(kEntries);
    for (int i = 0; i < kEntries; ++i) {
      // Hashing the path instead of any file data gives each entry a different content hash
      // without creating files; one entry in 50 is executable.
      out.push_back(BaseEntry{PathOf(i), Kind::kFile,
                              i % 50 == 0 ? 0100755u : 0100644u, 100 + i,
                              objectid::RawContentHash(PathOf(i)), ""});
    }
    return out;
  }();
  return e;
}

// Satisfies the Content interface for layers whose file contents are not read here: hashing works,
// while Open returns an error.
class NoContent : public Content {
 public:
  Result<std::string> HashBytes(std::string_view d) override {
    return objectid::RawContentHash(d);
  }
  Result<std::string> HashFile(const std::string& p) override {
    VN_TRY(d, platform::ReadFile(p));
    return objectid::RawContentHash(d);
  }
  Result<std::unique_ptr<ReadStream>> Open(const Context&,
                                           const std::string&) override {
    return Fail("no contents");
  }
};

void BM_JournalAppendSynced(benchmark::State& state) {
  std::string dir = WorkDir() + "/layer-append";
  // The library may call this function several times with growing iteration counts; clearing the
  // folder starts each call with an empty layer.
  std::filesystem::remove_all(dir);
  auto base = *Manifest::New("c", {});
  auto fs = FS::Open(dir, base, std::make_shared<NoContent>(), {});
  if (!fs) {
    state.SkipWithError(fs.error().Text().c_str());
    return;
  }
  int i = 0;
  for (auto _ : state) {
    // A few paths rewritten over and over, as an editor saving files does.
    ++i;
    // The paths cycle through /f0 to /f7 (i = 8 gives /f0 again), while i itself is passed along,
    // so successive records for one path differ.
    auto st =
        (*fs)->RecordRef("/f" + std::to_string(i % 8), "sha256:x", i, 0644);
    if (!st) state.SkipWithError(st.error().Text().c_str());
  }
  state.SetItemsProcessed(state.iterations());
}
// Real time is needed because waiting for the disk uses hardly any CPU time. MinTime becomes part
// of the reported name, which main spells out: change both together.
BENCHMARK(BM_JournalAppendSynced)->UseRealTime()->MinTime(2);

void BM_BareWriteFsync(benchmark::State& state) {
  std::string path = WorkDir() + "/bare";
  // O_TRUNC empties the file for each call, and O_APPEND makes every record extend it, as a
  // journal grows.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_TRUNC, 0600);
  const std::string rec(100, 'x');
  for (auto _ : state) {
    if (::write(fd, rec.data(), rec.size()) != 100 || ::fsync(fd) != 0) {
      state.SkipWithError("write failed");
    }
  }
  ::close(fd);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareWriteFsync)->UseRealTime()->MinTime(2);

void BM_ManifestEncode(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(EncodeManifestBytes(Entries()));
  state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_ManifestEncode)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ManifestDecode(benchmark::State& state) {
  // Encoded once before the loop, so only decoding is timed.
  const std::string bytes = EncodeManifestBytes(Entries());
  for (auto _ : state) benchmark::DoNotOptimize(DecodeManifest(bytes));
  state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_ManifestDecode)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ViewLookups(benchmark::State& state) {
  auto base = *Manifest::New("c", Entries());
  std::string dir = WorkDir() + "/layer-lookup";
  std::filesystem::remove_all(dir);
  // Syncing is turned off because only lookups are measured here, not the unlinks that prepare the
  // layer.
  auto fs =
      FS::Open(dir, base, std::make_shared<NoContent>(), {.no_sync = true});
  if (!fs) {
    state.SkipWithError(fs.error().Text().c_str());
    return;
  }
  // A few local edits, so that lookups pass through the layer too.
  for (int i = 0; i < kEntries; i += 1000) (void)(*fs)->Unlink(PathOf(i));
  for (auto _ : state) {
    for (int i = 0; i < kEntries; ++i)
      benchmark::DoNotOptimize((*fs)->Stat(Entries()[i].path));
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_ViewLookups)->Unit(benchmark::kMillisecond)->UseRealTime();

// The yardstick: git reading and listing an index of the same paths.
const std::string& GitRepo() {
  // Built once. A failed command leaves an empty string, which BM_GitLsFiles checks before running
  // git.
  static const std::string repo = [] {
    std::string r = WorkDir() + "/git";
    std::filesystem::create_directories(r);
    std::string cmd =
        "cd " + r +
        " && git init -q . && h=$(git hash-object -w --stdin </dev/null)";
    std::string list = WorkDir() + "/index-info";
    {
      FILE* f = std::fopen(list.c_str(), "w");
      for (int i = 0; i < kEntries; ++i) {
        // Each line is mode, object id, tab and path. Index paths are relative to the repository
        // root, so substr(1) drops the leading slash.
        std::fprintf(f, "100644 e69de29bb2d1d6434b8b29ae775ad8c2e48c5391\t%s\n",
                     PathOf(i).substr(1).c_str());
      }
      // The list must be closed, and thus flushed, before the shell command below reads it.
      std::fclose(f);
    }
    cmd += " && git update-index --index-info < " + list;
    if (std::system(cmd.c_str()) != 0) return std::string();
    return r;
  }();
  return repo;
}

void BM_GitLsFiles(benchmark::State& state) {
  if (GitRepo().empty()) {
    state.SkipWithError("git cannot build the index");
    return;
  }
  platform::Command cmd;
  cmd.argv = {"git", "-C", GitRepo(), "ls-files"};
  cmd.stdout_mode = platform::Stdio::kNull;
  cmd.stderr_mode = platform::Stdio::kNull;
  // Each iteration starts a new git process, so its startup and its reading of the index count
  // towards the time.
  for (auto _ : state) {
    if (!platform::RunCommand(Context::Background(), cmd))
      state.SkipWithError("git failed");
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_GitLsFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

// Prints the usual console table and also keeps each benchmark's time by name, for main to compare
// after the run.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Times are in each benchmark's own unit, whatever the field name says: milliseconds where
  // Unit(kMillisecond) is set, nanoseconds for the two journal benchmarks.
  std::map<std::string, double> ns;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Aggregate)
        ns[r.run_name.str()] = r.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // Gives 0 for a benchmark that did not report, for example one left out by a filter; main tests
  // for 0 before dividing.
  double Get(const std::string& name) const {
    auto it = ns.find(name);
    return it == ns.end() ? 0 : it->second;
  }
};

}  // namespace
}  // namespace vn::lazyfs

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  vn::lazyfs::RatioReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  auto per_entry = [&](const char* name, double entries) {
    return rep.Get(name) / entries;
  };
  const double ours =
      rep.Get("BM_JournalAppendSynced/min_time:2.000/real_time");
  const double bare = rep.Get("BM_BareWriteFsync/min_time:2.000/real_time");
  // Throughput is the inverse of time, so the quotient is turned round: 125 µs for ours and 100 µs
  // for the bare loop give 100/125 = 0.80.
  std::printf(
      "journal appends per second ours/bare write+fsync: %.2f (target at least "
      "0.8)\n",
      ours > 0 ? bare / ours : 0.0);
  // Dividing by 1 keeps the time of a whole iteration, in milliseconds.
  const double git = per_entry("BM_GitLsFiles/real_time", 1);
  auto vs_git = [&](const char* what, const char* name) {
    double t = per_entry(name, 1);
    // The factor 1e6 turns milliseconds into nanoseconds: 50 ms over 100,000 entries is 500 ns
    // each.
    std::printf(
        "%s: %.1f ns per entry, %.2f times git ls-files (%.1f ns per entry)\n",
        what, t * 1e6 / vn::lazyfs::kEntries, git > 0 ? t / git : 0.0,
        git * 1e6 / vn::lazyfs::kEntries);
  };
  vs_git("manifest encode", "BM_ManifestEncode/real_time");
  vs_git("manifest decode", "BM_ManifestDecode/real_time");
  vs_git("view lookups", "BM_ViewLookups/real_time");
  std::filesystem::remove_all(vn::lazyfs::WorkDir());
  benchmark::Shutdown();
  return 0;
}
