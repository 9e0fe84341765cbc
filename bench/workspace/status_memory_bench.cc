// The peak memory of `vn status` with one new file of 300 MB in the
// checkout, beside the same command with one new file of 4 KiB: the scan
// hashes the new file and the summary counts its lines, and both read it in
// pieces, so the large file's peak stays within twice the small file's
// (target: ratio at most 2.0). Two kinds of content: generated lines, and
// real text (the headers of /usr/include, repeated to the size). The
// checkout is a slice of the in-process test server holding a copy of
// /usr/include's first 2,000 headers, checked out by `vn init`. Each
// iteration runs both sides, in turn first, each under a new name so that no
// stat cache entry spares the read; the program prints both medians, both
// peaks and the ratios.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bench/sync/child_process.h"
#include "testing/fakeserver/fake_server.h"

namespace {

namespace fs = std::filesystem;
using vn::bench::Child;
using vn::bench::Median;

constexpr int64_t kLarge = 300LL << 20;
constexpr int64_t kSmall = 4 << 10;
constexpr size_t kTreeFiles = 2000;

struct World {
  std::string root, home, ws, log;
  std::vector<std::string> env;
  std::unique_ptr<vn::fakeserver::FakeServer> server;
  std::vector<std::string> headers;  // real text, for the real content
  std::string error;
  int round = 0;
};

std::string Checkout(const World& w) { return w.ws + "/acme/web"; }

std::string VnBinary() {
  const char* v = std::getenv("VN_BENCH_VN");
  return v != nullptr && *v != '\0' ? v : VN_BENCH_VN_BINARY;
}

Child RunVn(const World& w, std::vector<std::string> args) {
  args.insert(args.begin(), VnBinary());
  return vn::bench::Run(vn::bench::Pin(args), w.ws, w.env, w.log);
}

std::vector<std::string> IncludeHeaders() {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(
           "/usr/include", fs::directory_options::skip_permission_denied, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (it->is_regular_file() && !it->is_symlink() &&
        it->path().extension() == ".h") {
      out.push_back(it->path().string());
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes size bytes of the kind's content to path, in pieces.
bool WriteContent(const World& w, const std::string& kind,
                  const std::string& path, int64_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  int64_t left = size;
  size_t next = 0;
  int64_t line = 0;
  std::string piece;
  while (left > 0 && out) {
    piece.clear();
    if (kind == "real") {
      piece = ReadAll(w.headers[next++ % w.headers.size()]);
    } else {
      while (piece.size() < (1 << 16)) {
        piece += "line " + std::to_string(line++) +
                 " of generated text for the status benchmark\n";
      }
    }
    if (static_cast<int64_t>(piece.size()) > left) piece.resize(left);
    out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
    left -= static_cast<int64_t>(piece.size());
  }
  return static_cast<bool>(out);
}

std::unique_ptr<World> MakeWorld() {
  auto w = std::make_unique<World>();
  std::string t =
      (fs::temp_directory_path() / "vn-bench-status-memory-XXXXXX").string();
  w->root = ::mkdtemp(t.data());
  w->home = w->root + "/home";
  w->ws = w->root + "/ws";
  w->log = w->root + "/log.txt";
  fs::create_directories(w->home + "/.vornwell");
  fs::create_directories(w->ws);
  const char* path = std::getenv("PATH");
  w->env = {"HOME=" + w->home, "PATH=" + std::string(path ? path : ""),
            "VN_DISABLE_SELF_UPDATE=1", "VN_NO_UPDATE_CHECK=1",
            "VN_CLIENT_CACHE_DIR=" + w->root + "/cache"};
  w->headers = IncludeHeaders();
  if (w->headers.empty()) {
    w->error = "no headers under /usr/include";
    return w;
  }
  auto s = vn::fakeserver::FakeServer::Start();
  if (!s) {
    w->error = s.error().Text();
    return w;
  }
  w->server = std::move(*s);
  nlohmann::json seed = {
      {"users", {{{"username", "alice"}, {"token", "vnsess_alice"}}}},
      {"organizations",
       {{{"slug", "acme"}, {"members", {{"alice", "owner"}}}}}},
      {"slices",
       {{{"account", "acme"},
         {"name", "web"},
         {"included_paths", {"/acme/web"}}}}}};
  if (auto st = w->server->Seed(seed); !st) {
    w->error = st.error().Text();
    return w;
  }
  std::vector<vn::fakeserver::FileChange> changes;
  for (size_t i = 0; i < std::min(kTreeFiles, w->headers.size()); ++i) {
    const std::string& h = w->headers[i];
    changes.push_back(
        {.path = "/acme/web/include" + h.substr(12), .content = ReadAll(h)});
  }
  if (auto id = w->server->Commit(changes, "base"); !id) {
    w->error = id.error().Text();
    return w;
  }
  std::ofstream(w->home + "/.vornwell/config.json")
      << nlohmann::json(
             {{"server_addr", w->server->address()}, {"token", "vnsess_alice"}})
             .dump();
  if (RunVn(*w, {"init", "acme/web", "--quiet"}).seconds < 0 ||
      RunVn(*w, {"status", "--quiet"}).seconds < 0) {
    w->error = "vn init or status failed; see " + w->log;
  }
  return w;
}

std::unique_ptr<World> g_world;

World& TheWorld() {
  if (!g_world) g_world = MakeWorld();
  return *g_world;
}

struct Row {
  std::string kind;
  std::vector<double> small_s, large_s;
  long small_kb = 0, large_kb = 0;
};
std::vector<Row> g_rows;

// One side: the new file written under a new name, vn status, the file
// removed again.
Child StatusWithNewFile(World& w, const std::string& kind, int64_t size,
                        bool* ok) {
  const std::string file =
      Checkout(w) + "/new-" + std::to_string(++w.round) + ".txt";
  if (!WriteContent(w, kind, file, size)) {
    *ok = false;
    return {};
  }
  vn::bench::Settle();
  Child c = RunVn(w, {"status"});
  fs::remove(file);
  return c;
}

void BM_StatusNewFilePeak(benchmark::State& state, std::string kind) {
  World& w = TheWorld();
  if (!w.error.empty()) {
    state.SkipWithError(w.error.c_str());
    return;
  }
  g_rows.push_back({kind, {}, {}, 0, 0});
  Row& row = g_rows.back();
  bool small_first = true;
  for (auto _ : state) {
    bool ok = true;
    Child small, large;
    if (small_first) {
      small = StatusWithNewFile(w, kind, kSmall, &ok);
      large = StatusWithNewFile(w, kind, kLarge, &ok);
    } else {
      large = StatusWithNewFile(w, kind, kLarge, &ok);
      small = StatusWithNewFile(w, kind, kSmall, &ok);
    }
    small_first = !small_first;
    if (!ok || small.seconds < 0 || large.seconds < 0) {
      state.SkipWithError(("vn status failed; see " + w.log).c_str());
      return;
    }
    state.SetIterationTime(large.seconds);
    row.small_s.push_back(small.seconds);
    row.large_s.push_back(large.seconds);
    row.small_kb = std::max(row.small_kb, small.max_rss_kb);
    row.large_kb = std::max(row.large_kb, large.max_rss_kb);
  }
  state.counters["small_peak_MiB"] = row.small_kb / 1024.0;
  state.counters["large_peak_MiB"] = row.large_kb / 1024.0;
  state.counters["peak_ratio"] =
      row.small_kb > 0 ? static_cast<double>(row.large_kb) / row.small_kb : 0;
}

BENCHMARK_CAPTURE(BM_StatusNewFilePeak, generated, std::string("generated"))
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StatusNewFilePeak, real, std::string("real"))
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  std::printf(
      "\nvn status with one new file (%lld MiB against %lld KiB), "
      "load %s\n",
      static_cast<long long>(kLarge >> 20),
      static_cast<long long>(kSmall >> 10), vn::bench::Load().c_str());
  for (const Row& r : g_rows) {
    if (r.small_kb == 0) continue;
    const double ratio = static_cast<double>(r.large_kb) / r.small_kb;
    std::printf(
        "  %s content: small file median %.1f ms, peak %.1f MiB; 300 MiB "
        "file median %.1f ms, peak %.1f MiB; peak ratio %.2f (target at "
        "most 2.0: %s)\n",
        r.kind.c_str(), Median(r.small_s) * 1e3, r.small_kb / 1024.0,
        Median(r.large_s) * 1e3, r.large_kb / 1024.0, ratio,
        ratio <= 2.0 ? "met" : "missed");
  }
  if (g_world && !g_world->root.empty() &&
      std::getenv("VN_BENCH_KEEP") == nullptr) {
    std::error_code ec;
    fs::remove_all(g_world->root, ec);
  }
  benchmark::Shutdown();
  return 0;
}
