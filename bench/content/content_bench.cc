// The content layer's hot paths against their peers, in one run:
//
//  - hashing a 1 GiB file through the object cache's put path (the object is
//    present, so PutFile reads and hashes the file once and writes nothing)
//    against `openssl dgst -sha256` of the same file; the first store into an
//    empty cache (hash, then copy into a temporary file and rename) is shown
//    beside it. Target: throughput ratio ours/openssl at least 0.9.
//  - LineStats of two 50,000-line files (reading both files included) against
//    `git diff --no-index --numstat`. Target: time ratio at most 1.0.
//  - fetching 10,000 files of 20 KB (200 MB) from the in-memory test server on
//    loopback into an empty cache, against the same ReadFiles batches alone
//    (no hashing, no cache); prints files/s, MB/s and the share of the fetch's
//    time spent outside the transport (the server's work counts as transport).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cli/internal/transfer/transfer.h"
#include "client/cache/object_cache.h"
#include "core/base/context.h"
#include "core/base/task_group.h"
#include "core/diffutil/diff.h"
#include "core/objectid/objectid.h"
#include "platform/process.h"
#include "rpc/channel.h"
#include "testing/fakeserver/fake_server.h"
#include "testing/testutil/testutil.h"

namespace {

namespace v1 = ::vornwell::core::v1;
using vn::Context;

constexpr int64_t kHashFileBytes = int64_t{1} << 30;
constexpr int kStatLines = 50000;
constexpr int kFetchFiles = 10000;
constexpr size_t kFetchFileBytes = 20000;

vn::testutil::TempDir& Tmp() {
  static vn::testutil::TempDir dir;
  return dir;
}

// Bytes that differ for each seed, about as compressible as source text.
std::string Content(uint32_t seed, size_t size) {
  std::string s(size, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    s[i] = static_cast<char>('a' + (x >> 16) % 26);
  }
  return s;
}

// The program's exit code, -1 when it could not be run.
int RunQuiet(std::vector<std::string> argv) {
  vn::platform::Command cmd;
  cmd.argv = std::move(argv);
  cmd.stdout_mode = vn::platform::Stdio::kNull;
  cmd.stderr_mode = vn::platform::Stdio::kNull;
  auto r = vn::platform::RunCommand(Context::Background(), cmd);
  return r ? r->exit_code : -1;
}

// ---- hashing ---------------------------------------------------------------

const std::string& HashFile() {
  static const std::string path = [] {
    std::string p = Tmp() / "one-gib";
    std::ofstream out(p, std::ios::binary);
    const std::string block = Content(7, 1 << 20);
    for (int64_t n = 0; n < kHashFileBytes; n += 1 << 20) out << block;
    return p;
  }();
  return path;
}

void BM_PutFilePresent(benchmark::State& state) {
  auto cache = vn::cache::ObjectCache::New(Tmp() / "hash-cache");
  if (!cache || !(*cache)->PutFile(HashFile())) {
    state.SkipWithError("cannot store the file");
    return;
  }
  for (auto _ : state) {
    auto o = (*cache)->PutFile(HashFile());
    if (!o) state.SkipWithError(o.error().Text().c_str());
    benchmark::DoNotOptimize(o);
  }
  state.SetBytesProcessed(kHashFileBytes * state.iterations());
}
BENCHMARK(BM_PutFilePresent)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

void BM_PutFileNew(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove_all(Tmp() / "new-cache");
    auto cache = vn::cache::ObjectCache::New(Tmp() / "new-cache");
    state.ResumeTiming();
    auto o = (*cache)->PutFile(HashFile());
    if (!o) state.SkipWithError(o.error().Text().c_str());
  }
  state.SetBytesProcessed(kHashFileBytes * state.iterations());
  std::filesystem::remove_all(Tmp() / "new-cache");
}
BENCHMARK(BM_PutFileNew)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

void BM_OpensslDgst(benchmark::State& state) {
  for (auto _ : state) {
    if (RunQuiet({"openssl", "dgst", "-sha256", HashFile()}) != 0) {
      state.SkipWithError("openssl cannot be run");
      break;
    }
  }
  state.SetBytesProcessed(kHashFileBytes * state.iterations());
}
BENCHMARK(BM_OpensslDgst)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// ---- line statistics -------------------------------------------------------

struct StatFiles {
  std::string old_path, new_path;
};

// Two versions of a 50,000-line file: every 250th line changed, every 500th
// deleted, and a line inserted every 700 lines (about 400 edits in all, spread
// over the whole file so that nothing is set aside as a common prefix or
// suffix).
const StatFiles& LineFiles() {
  static const StatFiles files = [] {
    StatFiles f{Tmp() / "old.txt", Tmp() / "new.txt"};
    std::ofstream o(f.old_path, std::ios::binary),
        n(f.new_path, std::ios::binary);
    for (int i = 0; i < kStatLines; ++i) {
      std::string line = "line " + std::to_string(i) + " of the file: " +
                         Content(static_cast<uint32_t>(i), 40) + "\n";
      o << line;
      if (i % 700 == 3) n << "inserted before " << i << "\n";
      if (i % 500 == 1) continue;
      if (i % 250 == 2) {
        n << "changed " << line;
      } else {
        n << line;
      }
    }
    return f;
  }();
  return files;
}

void BM_LineStats(benchmark::State& state) {
  const StatFiles& f = LineFiles();
  for (auto _ : state) {
    const std::string a = vn::testutil::ReadAll(f.old_path);
    const std::string b = vn::testutil::ReadAll(f.new_path);
    benchmark::DoNotOptimize(vn::diffutil::LineStats(a, b));
  }
}
BENCHMARK(BM_LineStats)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GitNumstat(benchmark::State& state) {
  const StatFiles& f = LineFiles();
  for (auto _ : state) {
    // git diff exits with 1 when the files differ.
    if (RunQuiet({"git", "diff", "--no-index", "--numstat", f.old_path,
                  f.new_path}) != 1) {
      state.SkipWithError("git cannot be run");
      break;
    }
  }
}
BENCHMARK(BM_GitNumstat)->Unit(benchmark::kMillisecond)->UseRealTime();

// Both counts of the two files, ours and git's, so that the run shows the two
// programs did the same work.
void PrintLineCounts() {
  const StatFiles& f = LineFiles();
  const auto ours = vn::diffutil::LineStats(vn::testutil::ReadAll(f.old_path),
                                            vn::testutil::ReadAll(f.new_path));
  vn::platform::Command cmd;
  cmd.argv = {"git", "diff", "--no-index", "--numstat", f.old_path, f.new_path};
  cmd.stderr_mode = vn::platform::Stdio::kNull;
  auto git = vn::platform::RunCommand(Context::Background(), cmd);
  int added = -1, removed = -1;
  if (git) std::sscanf(git->stdout_data.c_str(), "%d %d", &added, &removed);
  std::printf("lines added/removed: ours %lld/%lld, git %d/%d\n",
              static_cast<long long>(ours.added),
              static_cast<long long>(ours.removed), added, removed);
}

// ---- fetching --------------------------------------------------------------

class BearerToken : public vn::rpc::PerCallCredentials {
 public:
  explicit BearerToken(std::string token) : token_(std::move(token)) {}
  vn::Result<vn::rpc::Metadata> GetRequestMetadata(const Context&,
                                                   std::string_view) override {
    return vn::rpc::Metadata{{"authorization", "Bearer " + token_}};
  }
  bool RequireTransportSecurity() const override { return false; }

 private:
  std::string token_;
};

struct FetchWorld {
  std::unique_ptr<vn::fakeserver::FakeServer> server;
  std::shared_ptr<vn::rpc::Channel> channel;
  std::unique_ptr<v1::RepositoryServiceClient> repo;
  std::unique_ptr<v1::BlobServiceClient> blob;
  std::string commit_id;
  std::vector<vn::transfer::RemoteReadTarget> targets;
  std::string error;
};

FetchWorld& World() {
  static FetchWorld* w = [] {
    auto* w = new FetchWorld;
    auto s = vn::fakeserver::FakeServer::Start();
    if (!s) {
      w->error = s.error().Text();
      return w;
    }
    w->server = std::move(*s);
    auto alice = w->server->AddUser("alice");
    if (!alice) {
      w->error = alice.error().Text();
      return w;
    }
    std::vector<vn::fakeserver::FileChange> changes;
    for (int i = 0; i < kFetchFiles; ++i) {
      std::string path =
          "/alice/src/d" + std::to_string(i % 100) + "/f" + std::to_string(i);
      std::string data = Content(static_cast<uint32_t>(i), kFetchFileBytes);
      w->targets.push_back({path, vn::objectid::RawContentHash(data),
                            static_cast<int64_t>(data.size())});
      changes.push_back({.path = path, .content = std::move(data)});
    }
    auto id = w->server->Commit(changes);
    if (!id) {
      w->error = id.error().Text();
      return w;
    }
    w->commit_id = *id;
    vn::rpc::DialOptions d;
    d.target = w->server->address();
    d.credentials = std::make_shared<BearerToken>(alice->token);
    auto ch = vn::rpc::Dial(Context::Background(), d);
    if (!ch) {
      w->error = ch.error().Text();
      return w;
    }
    w->channel = *ch;
    w->repo = v1::NewRepositoryServiceClient(w->channel);
    w->blob = v1::NewBlobServiceClient(w->channel);
    return w;
  }();
  return *w;
}

void FetchCounters(benchmark::State& state) {
  state.counters["files/s"] =
      benchmark::Counter(static_cast<double>(kFetchFiles) * state.iterations(),
                         benchmark::Counter::kIsRate);
  state.SetBytesProcessed(static_cast<int64_t>(kFetchFiles * kFetchFileBytes) *
                          state.iterations());
}

void BM_FetchIntoEmptyCache(benchmark::State& state) {
  FetchWorld& w = World();
  if (!w.error.empty()) {
    state.SkipWithError(w.error.c_str());
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove_all(Tmp() / "fetch-cache");
    auto cache = vn::cache::ObjectCache::New(Tmp() / "fetch-cache");
    vn::transfer::Manager m{w.repo.get(), w.blob.get(), nullptr, cache->get()};
    vn::transfer::FetchRequest req;
    req.commit_id = w.commit_id;
    req.targets = w.targets;
    vn::transfer::FetchResult result;
    state.ResumeTiming();
    auto st = m.FetchFilesToCache(Context::Background(), req, &result);
    if (!st) {
      state.SkipWithError(st.error().Text().c_str());
      break;
    }
    if (result.fetched_files != kFetchFiles) {
      state.SkipWithError("not every file was fetched");
      break;
    }
  }
  FetchCounters(state);
  std::filesystem::remove_all(Tmp() / "fetch-cache");
}
BENCHMARK(BM_FetchIntoEmptyCache)->Unit(benchmark::kMillisecond)->UseRealTime();

// The transport's part of the fetch: the same 40 ReadFiles calls of 250 paths
// (the batches the fetch cuts at 20 KB a file), gzip-compressed, four in
// flight, their answers dropped.
void BM_ReadFilesOnly(benchmark::State& state) {
  FetchWorld& w = World();
  if (!w.error.empty()) {
    state.SkipWithError(w.error.c_str());
    return;
  }
  constexpr size_t kPerBatch = (4 << 20) / kFetchFileBytes;
  for (auto _ : state) {
    vn::TaskGroup group(Context::Background(), 4);
    for (size_t at = 0; at < w.targets.size(); at += kPerBatch) {
      group.Go([&w, at](const Context& c) -> vn::Status {
        v1::ReadFilesRequest req;
        req.set_commit_id(w.commit_id);
        for (size_t i = at; i < std::min(at + kPerBatch, w.targets.size());
             ++i) {
          req.add_paths(w.targets[i].path);
        }
        vn::rpc::CallOptions o;
        o.compressor = "gzip";
        auto resp = w.repo->ReadFiles(c, req, o);
        if (!resp) return vn::Fail(resp.error());
        return vn::Ok();
      });
    }
    auto st = group.Wait();
    if (!st) {
      state.SkipWithError(st.error().Text().c_str());
      break;
    }
  }
  FetchCounters(state);
}
BENCHMARK(BM_ReadFilesOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> seconds;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Aggregate && !r.error_occurred) {
        // By the function's name alone: a run named with its settings
        // ("BM_OpensslDgst/iterations:3/real_time") is still found.
        seconds[r.run_name.function_name] =
            r.GetAdjustedRealTime() /
            benchmark::GetTimeUnitMultiplier(r.time_unit);
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // Seconds per iteration; 0 when the benchmark did not run.
  double Time(const char* name) const {
    auto it = seconds.find(name);
    return it == seconds.end() ? 0 : it->second;
  }
  double Ratio(const char* a, const char* b) const {
    const double x = Time(a), y = Time(b);
    return (x == 0 || y == 0) ? 0 : x / y;
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  if (rep.Time("BM_OpensslDgst") > 0) {
    std::printf(
        "hash throughput, cache put of a present 1 GiB file / openssl dgst: "
        "%.2f (target at least 0.9)\n",
        rep.Ratio("BM_OpensslDgst", "BM_PutFilePresent"));
    std::printf(
        "hash throughput, first put into an empty cache (hash, copy, rename) "
        "/ openssl dgst: %.2f\n",
        rep.Ratio("BM_OpensslDgst", "BM_PutFileNew"));
  }
  if (rep.Time("BM_LineStats") > 0) {
    PrintLineCounts();
    std::printf(
        "time, LineStats of two 50,000-line files / git diff --numstat: %.2f "
        "(target at most 1.0)\n",
        rep.Ratio("BM_LineStats", "BM_GitNumstat"));
  }
  if (const double fetch = rep.Time("BM_FetchIntoEmptyCache"); fetch > 0) {
    const double secs = fetch;
    const double transport = rep.Time("BM_ReadFilesOnly");
    std::printf(
        "fetch of %d files (%.0f MB) into an empty cache: %.0f files/s, %.1f "
        "MB/s; share of time outside the transport: %.0f%%\n",
        kFetchFiles, kFetchFiles * kFetchFileBytes / 1e6, kFetchFiles / secs,
        kFetchFiles * kFetchFileBytes / 1e6 / secs,
        transport > 0 ? 100.0 * (fetch - transport) / fetch : 0.0);
  }
  benchmark::Shutdown();
  std::filesystem::remove_all(Tmp().path());
  return 0;
}
