// The share of the Model Context Protocol in a tool call of vn mcp: tools/call
// of read_file on a file of about 100 KiB and of search over a slice of
// thousands of files, timed from the client's write of the request line to its
// read of the answer line through a running `vn mcp` process, against the
// same backend method called in this process on a session of the same runner
// with the same server, its payload then written as the same answer's bytes
// (the floor without the protocol: what a caller in this process pays for the
// answer vn mcp sends). The client makes its request line before the clock
// starts and reads the answer in large reads, looking at each byte once for
// the line's end. Both sides run
// alternately, each with an object cache of its own warmed by one call first,
// on a generated slice (10,000 files) and on a copy of /usr/include. The
// program prints, per tool and tree, the median times, the protocol's share
// of the floor (target: at most 10%) and the peak memory of both.
//
// Run pinned to the same cores: taskset -c 2,3
// build/bench/bench/mcp/vn_bench_mcp
// The test server and vn mcp are stopped when the program ends, also when
// it fails or is killed.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/owned_child.h"
#include "cli/clibase/app.h"
#include "cli/internal/cmd/mcp/mcp.h"
#include "cli/runner.h"
#include "contracts/mcpserver/server.h"
#include "core/encoding/utf8.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

constexpr int kGeneratedFiles = 10000;
constexpr char kToken[] = "vnsess_bench-token";

std::string GeneratedPath(int i) {
  return "/acme/gen/d" + std::to_string(i / 400) + "/s" +
         std::to_string(i / 40 % 10) + "/f" + std::to_string(i) + ".txt";
}

std::string GeneratedContent(int i) {
  std::string s = "file " + std::to_string(i) + "\n";
  for (int line = 0; line < 20 + i % 40; ++line) {
    s += "line " + std::to_string(line) + " of file " + std::to_string(i) +
         (i % 997 == line ? " needle_hit\n" : " plain words here\n");
  }
  return s;
}

long PeakKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  }
  return 0;
}

// The CPU time of a process's threads so far, in milliseconds, from the
// scheduler's counts in nanoseconds (the user and system times of
// /proc/PID/stat come in ticks of 10 ms, too coarse for one call).
double CpuMs(pid_t pid) {
  double ns = 0;
  std::error_code ec;
  for (const auto& task :
       fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream in(task.path() / "schedstat");
    double t = 0;
    if (in >> t) ns += t;
  }
  return ns / 1e6;
}

double ProcessCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 +
         static_cast<double>(ts.tv_nsec) / 1e6;
}

// Starts the process's peak resident size afresh (the seed built first is
// gone by then).
void ResetPeak() {
  malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The seed of the test server: the generated slice and /usr/include as the
// real one (its text files, as the seed is JSON), with the file nearest
// 100 KiB of each.
struct Seed {
  json doc;
  std::string real_file;
};

Seed MakeSeed() {
  Seed s;
  json files = json::object();
  for (int i = 0; i < kGeneratedFiles; ++i) {
    files[GeneratedPath(i)] = GeneratedContent(i);
  }
  std::string big;
  while (big.size() < 100 * 1024)
    big += GeneratedContent(static_cast<int>(big.size()));
  files["/acme/gen/big.txt"] = big.substr(0, 100 * 1024);
  size_t best = SIZE_MAX;
  for (const auto& e : fs::recursive_directory_iterator(
           "/usr/include", fs::directory_options::skip_permission_denied)) {
    if (!e.is_regular_file() || e.is_symlink()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::stringstream buf;
    buf << in.rdbuf();
    std::string data = buf.str();
    if (!vn::encoding::ValidUTF8(data) ||
        data.find('\0') != std::string::npos) {
      continue;
    }
    std::string path = "/acme/inc" + e.path().string().substr(12);
    size_t dist =
        data.size() > 102400 ? data.size() - 102400 : 102400 - data.size();
    if (dist < best) {
      best = dist;
      s.real_file = path;
    }
    files[path] = std::move(data);
  }
  s.doc = {{"users", {{{"username", "bench"}, {"token", kToken}}}},
           {"organizations",
            {{{"slug", "acme"}, {"members", {{"bench", "owner"}}}}}},
           {"slices",
            {{{"account", "acme"},
              {"name", "gen"},
              {"included_paths", {"/acme/gen"}}},
             {{"account", "acme"},
              {"name", "inc"},
              {"included_paths", {"/acme/inc"}}}}},
           {"files", std::move(files)}};
  return s;
}

struct World {
  std::string root, home, error, real_file;
  pid_t server_pid = -1, mcp_pid = -1;
  int to_mcp = -1, from_mcp = -1;
  std::string pending;  // bytes read, from the last answer line on
  size_t taken = 0;     // the bytes of pending the last answer took
  std::string addr;
  int next_id = 1;

  // vn mcp ends at the end of its input; the server is told to.
  ~World() {
    if (to_mcp >= 0) ::close(to_mcp);
    vn::bench::StopOwned(mcp_pid, 0);
    if (from_mcp >= 0) ::close(from_mcp);
    vn::bench::StopOwned(server_pid, SIGTERM);
    std::error_code ec;
    if (!root.empty()) fs::remove_all(root, ec);
  }

  std::vector<std::string> Env() const {
    return {"HOME=" + home,
            "PATH=/usr/bin:/bin",
            "VN_SERVER_ADDR=" + addr,
            "VN_TOKEN=" + std::string(kToken),
            "VN_CLIENT_CACHE_DIR=" + root + "/cache-protocol",
            "VN_NO_UPDATE_CHECK=1",
            "VN_DISABLE_SELF_UPDATE=1"};
  }

  bool StartServer(const Seed& seed) {
    std::ofstream(root + "/seed.json") << seed.doc.dump();
    const std::string port_file = root + "/port";
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    server_pid = vn::bench::SpawnOwned(
        {VN_BENCH_FAKESERVER_BINARY, "--listen", "127.0.0.1:0", "--port-file",
         port_file, "--seed", root + "/seed.json"},
        env, -1, -1, "");
    if (server_pid < 0) return false;
    for (int i = 0; i < 1200; ++i) {
      std::ifstream in(port_file);
      int port = 0;
      if (in >> port && port > 0) {
        addr = "127.0.0.1:" + std::to_string(port);
        return true;
      }
      if (::waitpid(server_pid, nullptr, WNOHANG) == server_pid) {
        server_pid = -1;  // it ended on its own
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  bool StartMCP() {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return false;
    if (::pipe2(out, O_CLOEXEC) != 0) {
      ::close(in[0]);
      ::close(in[1]);
      return false;
    }
    mcp_pid = vn::bench::SpawnOwned(
        {VN_BENCH_VN_BINARY, "mcp", "--slice", "acme/gen"}, Env(), in[0],
        out[1], root + "/mcp.log");
    ::close(in[0]);
    ::close(out[1]);
    to_mcp = in[1];
    from_mcp = out[0];
    return mcp_pid > 0;
  }

  // One request line (with its newline) written and its answer line read;
  // the answer, valid until the next exchange. The answer is read as a
  // client that takes a line whole does: into one buffer kept from call to
  // call, in large reads, each byte looked at once for the line's end.
  std::string_view Exchange(std::string_view msg) {
    pending.erase(0, taken);
    taken = 0;
    for (size_t done = 0; done < msg.size();) {
      ssize_t n = ::write(to_mcp, msg.data() + done, msg.size() - done);
      if (n <= 0) return {};
      done += static_cast<size_t>(n);
    }
    constexpr size_t kRead = 1 << 20;
    size_t scanned = 0;
    while (true) {
      size_t nl = pending.find('\n', scanned);
      if (nl != std::string::npos) {
        taken = nl + 1;
        return std::string_view(pending).substr(0, nl);
      }
      scanned = pending.size();
      ssize_t n = 0;
      pending.resize_and_overwrite(scanned + kRead, [&](char* buf, size_t) {
        n = ::read(from_mcp, buf + scanned, kRead);
        return scanned + static_cast<size_t>(std::max<ssize_t>(n, 0));
      });
      if (n <= 0) return {};
    }
  }

  // The request line of a tools/call, made before it is timed.
  std::string ToolCallLine(const std::string& tool, const json& args) {
    json req = {{"jsonrpc", "2.0"},
                {"id", next_id++},
                {"method", "tools/call"},
                {"params", {{"name", tool}, {"arguments", args}}}};
    return req.dump() + "\n";
  }
  std::string_view ToolCall(const std::string& tool, const json& args) {
    return Exchange(ToolCallLine(tool, args));
  }
};

// The world, made on first use; main stops its processes and removes its
// folder when the benchmarks are done (and the kernel stops the processes
// if the benchmark dies first).
std::unique_ptr<World> g_world;

World* TheWorld() {
  if (g_world) return g_world.get();
  g_world = std::make_unique<World>();
  World* world = g_world.get();
  world->root =
      fs::temp_directory_path() / ("vn-bench-mcp-" + std::to_string(getpid()));
  world->home = world->root + "/home";
  fs::create_directories(world->home);
  Seed seed = MakeSeed();
  world->real_file = seed.real_file;
  if (!world->StartServer(seed)) world->error = "the test server did not start";
  if (world->error.empty() && !world->StartMCP())
    world->error = "vn mcp did not start";
  if (world->error.empty() &&
      world
          ->Exchange(R"({"jsonrpc":"2.0","id":0,"method":"initialize"})"
                     "\n")
          .empty()) {
    world->error = "vn mcp did not answer initialize";
  }
  return world;
}

struct Case {
  std::string tool;
  json args;
};

void RunCase(benchmark::State& state, const std::string& name, const Case& c) {
  World* w = TheWorld();
  if (!w->error.empty()) {
    state.SkipWithError(w->error.c_str());
    return;
  }
  vn::cli::Runner runner;
  runner.Home = w->home;
  runner.Env = std::map<std::string, std::string>{
      {"HOME", w->home},
      {"VN_SERVER_ADDR", w->addr},
      {"VN_TOKEN", kToken},
      {"VN_CLIENT_CACHE_DIR", w->root + "/cache-floor"}};
  std::shared_ptr<vn::clibase::App> app = runner.asApp();
  std::vector<double> protocol, floor;
  double protocol_cpu = 0, floor_cpu = 0;  // summed over the iterations
  std::string failure;
  vn::Status st = app->WithSession(
      vn::Context::Background(),
      [&](vn::clibase::Session& session) -> vn::Status {
        auto cache = vn::cache::ObjectCache::New(w->root + "/cache-floor");
        if (!cache) return std::unexpected(cache.error());
        std::unique_ptr<vn::mcpserver::Backend> backend =
            vn::cmd::mcp::NewSessionBackend(session, *cache, "acme/gen", {},
                                            app->EnvLookup());
        vn::mcpserver::ToolCall call;
        for (const vn::mcpserver::Tool& t : backend->Tools()) {
          if (t.name == c.tool) call = t.call;
        }
        const std::string raw = c.args.dump();
        // Warm both caches.
        if (w->ToolCall(c.tool, c.args).find("\"isError\":false") ==
            std::string::npos) {
          failure = "vn mcp failed the call";
          return vn::Ok();
        }
        if (!call(vn::Context::Background(), raw)) {
          failure = "the backend failed the call";
          return vn::Ok();
        }
        ResetPeak();
        for (auto _ : state) {
          const std::string request = w->ToolCallLine(c.tool, c.args);
          const double mcp_cpu0 = CpuMs(w->mcp_pid);
          auto t0 = std::chrono::steady_clock::now();
          std::string_view answer = w->Exchange(request);
          auto t1 = std::chrono::steady_clock::now();
          const double mcp_cpu1 = CpuMs(w->mcp_pid);
          const double floor_cpu0 = ProcessCpuMs();
          // The floor gives the same answer's bytes: the tool's payload in
          // the envelope the protocol carries it in.
          auto r = call(vn::Context::Background(), raw);
          std::string floor_answer;
          if (r) vn::mcpserver::AppendToolResult(floor_answer, *r, false);
          auto t2 = std::chrono::steady_clock::now();
          floor_cpu += ProcessCpuMs() - floor_cpu0;
          protocol_cpu += mcp_cpu1 - mcp_cpu0;
          benchmark::DoNotOptimize(answer);
          benchmark::DoNotOptimize(floor_answer);
          protocol.push_back(
              std::chrono::duration<double, std::milli>(t1 - t0).count());
          floor.push_back(
              std::chrono::duration<double, std::milli>(t2 - t1).count());
        }
        return vn::Ok();
      });
  if (!st) failure = st.error().Text();
  if (!failure.empty()) {
    state.SkipWithError(failure.c_str());
    return;
  }
  const double p = Median(protocol), f = Median(floor);
  const double share = f > 0 ? (p - f) / f : 0;
  state.counters["protocol_ms"] = p;
  state.counters["floor_ms"] = f;
  state.counters["share"] = share;
  const double n = static_cast<double>(protocol.size());
  const double pc = protocol_cpu / n, fc = floor_cpu / n;
  state.counters["protocol_cpu_ms"] = pc;
  state.counters["floor_cpu_ms"] = fc;
  state.counters["mcp_peak_kib"] = static_cast<double>(PeakKiB(w->mcp_pid));
  state.counters["floor_peak_kib"] = static_cast<double>(PeakKiB(getpid()));
  std::printf(
      "%s: protocol %.3f ms, floor %.3f ms, protocol share %.1f%% of the "
      "floor (target at most 10%%); peak memory vn mcp %ld KiB, floor "
      "process %ld KiB\n",
      name.c_str(), p, f, share * 100, PeakKiB(w->mcp_pid), PeakKiB(getpid()));
}

void BM_ReadFileGenerated(benchmark::State& state) {
  RunCase(state, "read_file, generated 100 KiB",
          {"read_file", {{"path", "/acme/gen/big.txt"}}});
}
void BM_ReadFileReal(benchmark::State& state) {
  RunCase(
      state, "read_file, " + TheWorld()->real_file,
      {"read_file", {{"path", TheWorld()->real_file}, {"slice", "acme/inc"}}});
}
void BM_SearchGenerated(benchmark::State& state) {
  RunCase(state, "search, 10,000 generated files",
          {"search", {{"pattern", "needle_hit"}, {"max_results", 1000}}});
}
void BM_SearchReal(benchmark::State& state) {
  RunCase(state, "search, /usr/include",
          {"search",
           {{"pattern", "vn_bench_absent_[0-9]+"}, {"slice", "acme/inc"}}});
}

// update_changeset of a changeset whose patchset changes one file against one
// whose patchset changes 1,000 (each update a one-line write of one more
// file), alternately through vn mcp: the large one should answer within 2x
// of the small one's time.
// The payload of a tool call's answer, or null when the call failed (said on
// the error stream).
json ToolPayload(std::string_view answer) {
  json outer = json::parse(answer, nullptr, false);
  if (!outer.is_discarded() && outer.contains("result") &&
      !outer["result"].value("isError", true)) {
    json payload =
        json::parse(outer["result"]["content"][0]["text"].get<std::string>(),
                    nullptr, false);
    if (!payload.is_discarded()) return payload;
  }
  std::fprintf(stderr, "vn mcp answered: %.*s\n",
               static_cast<int>(std::min<size_t>(answer.size(), 600)),
               answer.data());
  return nullptr;
}

// A changeset writing FILES new files, made 500 edits a call (the most one
// call takes): created with the first, updated with the rest.
std::string MakeChangeset(World* w, int files, const std::string& tag) {
  std::string id;
  for (int from = 0; from < files; from += 500) {
    json edits = json::array();
    for (int i = from; i < std::min(files, from + 500); ++i) {
      edits.push_back(
          {{"op", "write"},
           {"path", "/acme/gen/" + tag + "/f" + std::to_string(i) + ".txt"},
           {"content", "file " + std::to_string(i) + "\n"}});
    }
    json payload =
        id.empty()
            ? ToolPayload(
                  w->ToolCall("create_changeset",
                              {{"title", "bench " + tag}, {"edits", edits}}))
            : ToolPayload(w->ToolCall("update_changeset",
                                      {{"changeset", id}, {"edits", edits}}));
    if (payload.is_null()) return "";
    if (id.empty()) id = payload.value("changeset_id", "");
  }
  return id;
}

void BM_UpdateChangeset(benchmark::State& state) {
  World* w = TheWorld();
  if (!w->error.empty()) {
    state.SkipWithError(w->error.c_str());
    return;
  }
  const std::string small = MakeChangeset(w, 1, "upd-small");
  const std::string large = MakeChangeset(w, 1000, "upd-large");
  if (small.empty() || large.empty()) {
    state.SkipWithError("vn mcp did not make the changesets");
    return;
  }
  std::vector<double> small_ms, large_ms;
  // Processor time of vn mcp and of the test server, summed per side.
  double cpu[2][2] = {{0, 0}, {0, 0}};
  int n = 0;
  for (auto _ : state) {
    for (const std::string* id : {&small, &large}) {
      const std::string line = w->ToolCallLine(
          "update_changeset",
          {{"changeset", *id},
           {"edits",
            {{{"op", "write"},
              {"path", "/acme/gen/upd-extra.txt"},
              {"content", "update " + std::to_string(n++) + "\n"}}}}});
      const double mcp0 = CpuMs(w->mcp_pid), server0 = CpuMs(w->server_pid);
      auto t0 = std::chrono::steady_clock::now();
      std::string_view answer = w->Exchange(line);
      auto t1 = std::chrono::steady_clock::now();
      const int side = id == &small ? 0 : 1;
      cpu[side][0] += CpuMs(w->mcp_pid) - mcp0;
      cpu[side][1] += CpuMs(w->server_pid) - server0;
      if (answer.find("\"isError\":false") == std::string_view::npos) {
        state.SkipWithError("vn mcp failed an update");
        return;
      }
      (id == &small ? small_ms : large_ms)
          .push_back(
              std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
  }
  const double s = Median(small_ms), l = Median(large_ms);
  state.counters["small_ms"] = s;
  state.counters["large_ms"] = l;
  state.counters["ratio"] = s > 0 ? l / s : 0;
  const double calls = static_cast<double>(small_ms.size());
  // The first update of each finds two patchsets; the median one about a
  // dozen, which every read of the changeset carries.
  std::printf(
      "update_changeset, first: 1,000-file changeset %.3f ms, 1-file "
      "changeset %.3f ms, ratio %.2f\n",
      large_ms[0], small_ms[0], large_ms[0] / small_ms[0]);
  std::printf(
      "update_changeset: 1,000-file changeset %.3f ms, 1-file changeset "
      "%.3f ms, ratio %.2f (target at most 2); processor time a call, vn mcp "
      "%.2f / %.2f ms, test server %.2f / %.2f ms; peak memory vn mcp %ld "
      "KiB\n",
      l, s, s > 0 ? l / s : 0, cpu[1][0] / calls, cpu[0][0] / calls,
      cpu[1][1] / calls, cpu[0][1] / calls, PeakKiB(w->mcp_pid));
}

BENCHMARK(BM_ReadFileGenerated)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_ReadFileReal)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_SearchGenerated)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_SearchReal)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_UpdateChangeset)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  g_world.reset();
  return 0;
}
