#include "testing/crashtest/crashtest.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "core/encoding/utf8.h"
#include "core/objectid/objectid.h"
#include "testing/e2e/harness.h"

namespace vn::crashtest {

namespace {

namespace fs = std::filesystem;
using e2e::FakeServerProcess;
using e2e::RunOptions;
using e2e::RunResult;
using e2e::Sandbox;
using nlohmann::json;

constexpr const char* kRoot = "/acme/web/";
constexpr size_t kMaxFileBytes = 16 << 10;

// The tree every scenario starts from: rel path below /acme/web -> content.
using Tree = std::map<std::string, std::string>;

Result<Tree> LoadTree(const std::string& dir, int want) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(
           dir, fs::directory_options::skip_permission_denied, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (it->is_regular_file(ec) && !it->is_symlink(ec)) {
      found.push_back(it->path());
    }
  }
  if (found.empty()) return Fail("no files found below " + dir);
  std::sort(found.begin(), found.end());
  Tree tree;
  for (const fs::path& p : found) {
    if (static_cast<int>(tree.size()) >= want) break;
    const std::string rel = fs::relative(p, dir).generic_string();
    if (rel.find(".vn") != std::string::npos ||
        rel.find(".git") != std::string::npos) {
      continue;
    }
    if (fs::file_size(p, ec) > kMaxFileBytes || ec) continue;
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string data = ss.str();
    // The seed is JSON text: files of other bytes cannot be seeded.
    if (!encoding::ValidUTF8(data) || !encoding::ValidUTF8(rel)) continue;
    tree.emplace("src/" + rel, std::move(data));
  }
  return tree;
}

// Files picked by their position in the tree: every kth, starting at r.
std::vector<std::string> Pick(const Tree& t, size_t k, size_t r) {
  std::vector<std::string> out;
  size_t i = 0;
  for (const auto& [rel, _] : t) {
    if (i++ % k == r) out.push_back(rel);
  }
  return out;
}

// One sandbox with its test server and a workspace folder work/ws.
class World {
 public:
  explicit World(const Tree& tree) : tree_(tree) {}

  Status Start() {
    FakeServerProcess::Options o;
    json files = json::object();
    for (const auto& [rel, data] : tree_) files[kRoot + rel] = data;
    o.seed = {
        {"users", {{{"username", "alice"}, {"token", "vnsess_alice"}}}},
        {"organizations",
         {{{"slug", "acme"}, {"members", {{"alice", "owner"}}}}}},
        {"files", files},
        {"slices",
         {{{"account", "acme"},
           {"name", "web"},
           {"included_paths", {"/acme/web"}}}}},
    };
    VN_TRY(s, FakeServerProcess::Start(box_, o));
    server_ = std::move(s);
    box_.UseServer(*server_);
    box_.WriteFile(box_.home() / ".vornwell/config.json",
                   json({{"server_addr", server_->grpc_address()},
                         {"token", "vnsess_alice"}})
                       .dump());
    // The tests' sanitizers would report the leaks of a killed run's
    // half-finished work as errors of the rerun's own.
    box_.SetEnv("ASAN_OPTIONS", "detect_leaks=0");
    return Ok();
  }

  const Sandbox& box() const { return box_; }
  const FakeServerProcess& server() const { return *server_; }
  fs::path Ws() const { return box_.work() / "ws"; }
  fs::path File(const std::string& rel) const {
    return Ws() / "acme/web" / rel;
  }

  // Runs vn in cwd ("" is work/) and fails unless it succeeded.
  Result<RunResult> Must(std::vector<std::string> args,
                         const std::string& cwd = "ws") const {
    RunResult r = box_.Vn(args, {.cwd = cwd});
    if (r.exit_code != 0) {
      return Fail(fmt::format("vn {}: {}", fmt::join(args, " "),
                              e2e::Describe(r)));
    }
    return r;
  }
  Status Init() {
    VN_TRY(r, Must({"init", "acme/web", "ws"}, ""));
    (void)r;
    return Ok();
  }
  // Appends (or prepends) a line to each file.
  void Edit(const std::vector<std::string>& rels, const std::string& line,
            bool front = false) const {
    for (const auto& rel : rels) {
      const std::string old = box_.ReadFile(File(rel));
      box_.WriteFile(File(rel), front ? line + old : old + line);
    }
  }
  Result<std::string> Create(const std::string& title) {
    VN_TRY(r, Must({"create", "-m", title, "--json"}));
    return e2e::OutputJSON(r).value("changeset_id", "");
  }

 private:
  const Tree& tree_;
  Sandbox box_;
  std::unique_ptr<FakeServerProcess> server_;
};

// The workspace's state.json; null when it does not decode.
json StateOf(const World& w) {
  return json::parse(w.box().ReadFile(w.Ws() / ".vn/state.json"), nullptr,
                     false);
}

struct Prepared {
  std::vector<std::string> args;
  std::string cwd = "ws";
  // What a user runs after the kill, when it is not the command again: the
  // way out the refusal names, and then the command when it is still owed.
  std::function<RunResult(const World&)> rerun;
};

struct Scenario {
  std::string command;
  std::function<Result<Prepared>(World&, const Tree&)> setup;
};

std::vector<Scenario> Scenarios() {
  std::vector<Scenario> out;
  out.push_back({"init", [](World&, const Tree&) -> Result<Prepared> {
                   return Prepared{{"init", "acme/web", "ws"}, ""};
                 }});
  out.push_back({"create", [](World& w, const Tree& t) -> Result<Prepared> {
                   VN_CHECK_OK(w.Init());
                   w.Edit(Pick(t, 40, 1), "local edit\n");
                   for (int i = 0; i < 5; ++i) {
                     w.box().WriteFile(w.File(fmt::format("new/n{}.txt", i)),
                                       fmt::format("new {}\n", i));
                   }
                   return Prepared{{"create", "-m", "crash", "--json"}};
                 }});
  out.push_back({"modify", [](World& w, const Tree& t) -> Result<Prepared> {
                   VN_CHECK_OK(w.Init());
                   w.Edit(Pick(t, 40, 1), "first\n");
                   VN_TRY(a, w.Create("first"));
                   (void)a;
                   w.Edit(Pick(t, 40, 2), "second\n");
                   return Prepared{{"modify"}};
                 }});
  out.push_back({"switch", [](World& w, const Tree& t) -> Result<Prepared> {
                   VN_CHECK_OK(w.Init());
                   w.Edit(Pick(t, 40, 1), "first\n");
                   VN_TRY(a, w.Create("first"));
                   w.Edit(Pick(t, 8, 3), "second\n");
                   VN_TRY(b, w.Create("second"));
                   (void)b;
                   return Prepared{{"switch", a}};
                 }});
  out.push_back({"restack", [](World& w, const Tree& t) -> Result<Prepared> {
                   VN_CHECK_OK(w.Init());
                   w.Edit(Pick(t, 40, 1), "first\n");
                   VN_TRY(a, w.Create("first"));
                   w.Edit(Pick(t, 40, 2), "second\n");
                   VN_TRY(b, w.Create("second"));
                   (void)b;
                   json files = json::object();
                   for (const auto& rel : Pick(t, 10, 5)) {
                     files[kRoot + rel] = "amended\n" + t.at(rel);
                   }
                   VN_TRY(r, w.server().Control(
                                 "patchset",
                                 {{"changeset", a}, {"files", files}}));
                   (void)r;
                   return Prepared{{"restack"}};
                 }});
  out.push_back({"detach", [](World& w, const Tree& t) -> Result<Prepared> {
                   VN_CHECK_OK(w.Init());
                   w.Edit(Pick(t, 40, 1), "first\n");
                   VN_TRY(a, w.Create("first"));
                   (void)a;
                   w.Edit(Pick(t, 40, 2), "second\n");
                   VN_TRY(b, w.Create("second"));
                   w.Edit(Pick(t, 40, 3), "third\n");
                   VN_TRY(c, w.Create("third"));
                   (void)c;
                   const std::string tree = StateOf(w).value(
                       "active_stack_id", "");
                   Prepared p{{"detach", b}};
                   // A detach cut short is refused with the switch that
                   // finishes it; one cut short before the server detached
                   // anything leaves the workspace in its tree, where the
                   // detach is run again.
                   p.rerun = [b, tree](const World& w) {
                     RunResult r;
                     r.exit_code = 0;  // nothing owed
                     if (fs::exists(w.Ws() / ".vn/switch-journal.json")) {
                       r = w.box().Vn({"switch", b}, {.cwd = "ws"});
                       if (r.exit_code != 0) return r;
                     }
                     if (StateOf(w).value("active_stack_id", "") == tree)
                       r = w.box().Vn({"detach", b}, {.cwd = "ws"});
                     return r;
                   };
                   return p;
                 }});
  out.push_back({"sync", [](World& w, const Tree& t) -> Result<Prepared> {
                   VN_CHECK_OK(w.Init());
                   const std::vector<std::string> mine = Pick(t, 40, 1);
                   w.Edit(mine, "local edit\n");
                   VN_TRY(a, w.Create("draft"));
                   (void)a;
                   // Remote edits at the top of files, some of them the ones
                   // the draft edits at the bottom: clean merges.
                   json files = json::object();
                   std::vector<std::string> theirs = Pick(t, 10, 7);
                   for (size_t i = 0; i < mine.size(); i += 4) {
                     theirs.push_back(mine[i]);
                   }
                   for (const auto& rel : theirs) {
                     files[kRoot + rel] = "remote edit\n" + t.at(rel);
                   }
                   for (int i = 0; i < 5; ++i) {
                     files[fmt::format("{}remote/r{}.txt", kRoot, i)] =
                         fmt::format("remote {}\n", i);
                   }
                   VN_TRY(r, w.server().Control("seed", {{"files", files}}));
                   (void)r;
                   return Prepared{{"sync"}};
                 }});
  return out;
}

// What a run leaves: compared between an interrupted run (after its rerun)
// and an uninterrupted one.
struct Fingerprint {
  std::map<std::string, std::string> files;  // checkout rel -> hash
  std::vector<std::string> leftovers;        // temporary files of a writer
  std::string status;                        // exit code and paths
  std::string workspace;                     // its changeset and patchset
  std::vector<std::string> changesets;       // on the server
};

void CollectPaths(const json& j, std::set<std::string>* out) {
  if (j.is_string()) {
    const std::string s = j.get<std::string>();
    if (s.starts_with(kRoot)) out->insert(s);
  } else if (j.is_array() || j.is_object()) {
    for (const auto& v : j) CollectPaths(v, out);
  }
}

Result<Fingerprint> Take(const World& w) {
  Fingerprint f;
  const fs::path ws = w.Ws();
  std::error_code ec;
  if (fs::exists(ws)) {
    for (auto it = fs::recursive_directory_iterator(ws, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (ec) return Fail("walk " + ws.string() + ": " + ec.message());
      const std::string rel = fs::relative(it->path(), ws).generic_string();
      if (rel == ".vn") {
        it.disable_recursion_pending();
        continue;
      }
      if (it->path().filename().string().starts_with(".vn-write-")) {
        f.leftovers.push_back(rel);
        continue;
      }
      if (it->is_symlink()) {
        f.files[rel] = "link:" + fs::read_symlink(it->path()).string();
      } else if (it->is_regular_file()) {
        f.files[rel] =
            objectid::RawContentHash(w.box().ReadFile(it->path()));
      }
    }
  }
  RunResult st = w.box().Vn({"status", "--json"}, {.cwd = "ws"});
  std::set<std::string> paths;
  if (st.exit_code == 0 || st.exit_code == 1) {
    json j = json::parse(st.out, nullptr, false);
    if (!j.is_discarded()) CollectPaths(j, &paths);
  }
  f.status = fmt::format("exit {}: {}", st.exit_code, fmt::join(paths, " "));
  if (st.exit_code != 0 && st.exit_code != 1) {
    f.status += " " + st.err.substr(0, 300);
  }

  VN_TRY(list, w.server().Control("changesets"));
  std::map<std::string, std::string> title_of, number_of;
  for (const auto& cs : list.value("changesets", json::array())) {
    const std::string id = cs.value("id", "");
    title_of[id] = cs.value("title", "");
    std::string current;
    std::vector<std::string> edits;
    for (const auto& ps : cs.value("patchsets", json::array())) {
      number_of[ps.value("id", "")] = fmt::format(
          "{}#{}", cs.value("title", ""), ps.value("number", json(0)).dump());
      if (ps.value("id", "") != cs.value("current_patchset_id", "")) continue;
      for (const auto& e : ps.value("file_edits", json::array())) {
        edits.push_back(e.value("op", "") + " " + e.value("path", "") + " " +
                        e.value("content_hash", ""));
      }
    }
    std::sort(edits.begin(), edits.end());
    f.changesets.push_back(fmt::format(
        "{} ({} patchsets): {}", cs.value("title", ""),
        cs.value("patchsets", json::array()).size(), fmt::join(edits, ", ")));
  }
  std::sort(f.changesets.begin(), f.changesets.end());
  if (fs::exists(ws / ".vn/state.json")) {
    json state = json::parse(w.box().ReadFile(ws / ".vn/state.json"), nullptr,
                             false);
    if (state.is_discarded()) {
      f.workspace = "state.json does not decode";
    } else {
      const std::string cs = state.value("current_changeset_id", "");
      const std::string ps = state.value("current_patchset_id", "");
      f.workspace = fmt::format(
          "on {} at {}", title_of.contains(cs) ? title_of[cs] : cs,
          number_of.contains(ps) ? number_of[ps] : ps);
    }
  } else {
    f.workspace = "no state.json";
  }
  return f;
}

// The first differences between two fingerprints; empty when they agree.
std::string Differences(const Fingerprint& want, const Fingerprint& got) {
  std::vector<std::string> out;
  for (const auto& [rel, h] : want.files) {
    auto it = got.files.find(rel);
    if (it == got.files.end()) {
      out.push_back("missing " + rel);
    } else if (it->second != h) {
      out.push_back("other content in " + rel);
    }
  }
  for (const auto& [rel, h] : got.files) {
    if (!want.files.contains(rel)) out.push_back("extra file " + rel);
  }
  for (const auto& rel : got.leftovers) out.push_back("leftover " + rel);
  if (want.status != got.status) {
    out.push_back("status: want \"" + want.status + "\", got \"" + got.status +
                  "\"");
  }
  if (want.workspace != got.workspace) {
    out.push_back("workspace: want " + want.workspace + ", got " +
                  got.workspace);
  }
  if (want.changesets != got.changesets) {
    out.push_back(fmt::format("changesets: want [{}], got [{}]",
                              fmt::join(want.changesets, "; "),
                              fmt::join(got.changesets, "; ")));
  }
  if (out.empty()) return "";
  const size_t n = out.size();
  if (n > 6) out.resize(6);
  std::string text = fmt::format("{}", fmt::join(out, "; "));
  if (n > 6) text += fmt::format("; and {} more", n - 6);
  return text;
}

std::vector<std::string> WithVn(std::vector<std::string> argv,
                                const std::vector<std::string>& args) {
  argv.push_back(e2e::VnBinary().string());
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

std::string StraceProgram() { return "strace"; }

// One kill point: a system call and its count, or a delay.
struct Point {
  std::string syscall;  // empty: a random kill after delay_ms
  int n = 0;
  int delay_ms = 0;
  std::string Name() const {
    if (syscall.empty()) return fmt::format("random kill after {} ms", delay_ms);
    return fmt::format("{} #{}", syscall, n);
  }
};

struct Reference {
  Fingerprint fp;
  std::map<std::string, int> counts;  // syscall -> most calls of one thread
  int duration_ms = 0;
};

// The uninterrupted run under strace: the reference fingerprint and the
// counts of the calls a kill is injected at.
Result<Reference> RunReference(const Scenario& sc, const Tree& tree) {
  World w(tree);
  VN_CHECK_OK(w.Start());
  VN_TRY(prep, sc.setup(w, tree));
  const fs::path trace = w.box().root() / "strace.txt";
  std::vector<std::string> argv = {
      "-f", "-qq", "-o", trace.string(), "-e",
      "trace=" + fmt::format("{}", fmt::join(AllSyscalls(), ","))};
  argv.push_back("--");
  const auto start = std::chrono::steady_clock::now();
  RunResult r = w.box().Run(StraceProgram(), WithVn(argv, prep.args),
                            {.cwd = prep.cwd});
  Reference ref;
  ref.duration_ms = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now() - start)
          .count());
  if (r.exit_code != 0) {
    return Fail(fmt::format("{}: the uninterrupted run failed: {}",
                            sc.command, e2e::Describe(r)));
  }
  std::ifstream in(trace);
  std::string line;
  static const std::regex kCall(R"(^(\d+)\s+([a-z0-9_]+)\()");
  std::map<std::pair<std::string, std::string>, int> per_thread;
  while (std::getline(in, line)) {
    std::smatch m;
    if (std::regex_search(line, m, kCall)) ++per_thread[{m[2], m[1]}];
  }
  for (const auto& [key, n] : per_thread) {
    ref.counts[key.first] = std::max(ref.counts[key.first], n);
  }
  // A timed run without strace, for the random kills.
  {
    World plain(tree);
    VN_CHECK_OK(plain.Start());
    VN_TRY(p2, sc.setup(plain, tree));
    const auto s2 = std::chrono::steady_clock::now();
    RunResult again = plain.box().Vn(p2.args, {.cwd = p2.cwd});
    ref.duration_ms = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - s2)
            .count());
    if (again.exit_code != 0) {
      return Fail(fmt::format("{}: the uninterrupted run failed: {}",
                              sc.command, e2e::Describe(again)));
    }
    VN_TRY(fp, Take(plain));
    ref.fp = std::move(fp);
  }
  return ref;
}

struct Outcome {
  bool killed = false;
  std::string failure;  // empty: the workspace matched the reference
};

Result<Outcome> RunPoint(const Scenario& sc, const Tree& tree,
                         const Reference& ref, const Point& pt) {
  World w(tree);
  VN_CHECK_OK(w.Start());
  VN_TRY(prep, sc.setup(w, tree));
  RunResult cut;
  if (pt.syscall.empty()) {
    cut = w.box().Vn(prep.args,
                     {.cwd = prep.cwd,
                      .timeout = std::chrono::milliseconds(pt.delay_ms)});
  } else {
    std::vector<std::string> argv = {
        "-f",
        "-qq",
        "-o",
        "/dev/null",
        "-e",
        "trace=" + pt.syscall,
        "-e",
        fmt::format("inject={}:signal=KILL:when={}", pt.syscall, pt.n),
        "--"};
    cut = w.box().Run(StraceProgram(), WithVn(argv, prep.args),
                      {.cwd = prep.cwd});
  }
  Outcome o;
  o.killed = cut.exit_code == 128 + 9 || cut.timed_out;
  std::string rerun;  // what a failed rerun said, for the report
  if (o.killed) {
    // The command again, as a user would run it; its own verdict may be a
    // refusal (the first run got far enough), the workspace is what counts.
    RunResult again = prep.rerun ? prep.rerun(w)
                                 : w.box().Vn(prep.args, {.cwd = prep.cwd});
    if (again.exit_code != 0) {
      std::string err = again.err.substr(0, again.err.find('\n'));
      rerun = fmt::format("the rerun exited {}: {}", again.exit_code,
                          err.substr(0, 200));
    }
    if (again.exit_code != 0 && again.exit_code != 1 &&
        again.exit_code != 3) {
      o.failure = rerun;
    }
  } else if (cut.exit_code != 0) {
    o.failure = "the run that was not killed failed: " +
                e2e::Describe(cut).substr(0, 400);
  }
  VN_TRY(fp, Take(w));
  const std::string diff = Differences(ref.fp, fp);
  if (!diff.empty()) {
    if (o.failure.empty() && !rerun.empty()) o.failure = rerun;
    o.failure += (o.failure.empty() ? "" : "; ") + diff;
  }
  return o;
}

std::vector<Point> PointsFor(const Options& opts, const Reference& ref,
                             uint32_t seed) {
  std::vector<Point> out;
  const std::vector<std::string>& wanted =
      opts.syscalls.empty() ? AllSyscalls() : opts.syscalls;
  for (const std::string& sc : wanted) {
    auto it = ref.counts.find(sc);
    if (it == ref.counts.end() || it->second == 0) continue;
    const int count = it->second;
    if (opts.points <= 0 || opts.points >= count) {
      for (int n = 1; n <= count; ++n) out.push_back({sc, n, 0});
      continue;
    }
    // k points spread over 1..count, the first and the last among them.
    std::set<int> ns;
    for (int k = 0; k < opts.points; ++k) {
      ns.insert(opts.points == 1 ? (count + 1) / 2
                                 : 1 + k * (count - 1) / (opts.points - 1));
    }
    for (int n : ns) out.push_back({sc, n, 0});
  }
  std::mt19937 rng(seed);
  const int span = std::max(ref.duration_ms, 20);
  std::uniform_int_distribution<int> delay(span / 20, span - span / 20);
  for (int i = 0; i < opts.random_kills; ++i) {
    out.push_back({"", 0, delay(rng)});
  }
  return out;
}

}  // namespace

const std::vector<std::string>& AllCommands() {
  static const std::vector<std::string> k = {
      "init", "create", "modify", "switch", "restack", "detach", "sync"};
  return k;
}

const std::vector<std::string>& AllSyscalls() {
  static const std::vector<std::string> k = {
      "rename", "renameat", "renameat2", "unlink", "unlinkat",
      "openat", "write",    "pwrite64",  "ioctl"};
  return k;
}

Result<std::vector<CommandReport>> Run(const Options& opts, std::ostream& log) {
  VN_TRY(tree, LoadTree(opts.source_dir, opts.files));
  log << fmt::format("crash test: {} files from {}\n", tree.size(),
                     opts.source_dir);
  std::vector<CommandReport> reports;
  std::mutex log_mu;
  for (const Scenario& sc : Scenarios()) {
    if (!opts.commands.empty() &&
        std::find(opts.commands.begin(), opts.commands.end(), sc.command) ==
            opts.commands.end()) {
      continue;
    }
    VN_TRY(ref, RunReference(sc, tree));
    std::vector<Point> points =
        PointsFor(opts, ref, opts.seed + static_cast<uint32_t>(reports.size()));
    {
      std::vector<std::string> counts;
      for (const auto& [s, n] : ref.counts)
        counts.push_back(fmt::format("{} {}", s, n));
      log << fmt::format("{}: {} points (calls of the busiest thread: {}; "
                         "{} ms)\n",
                         sc.command, points.size(), fmt::join(counts, ", "),
                         ref.duration_ms);
    }
    CommandReport rep;
    rep.command = sc.command;
    std::atomic<size_t> next{0};
    std::vector<Outcome> outcomes(points.size());
    std::vector<std::string> errors(points.size());
    {
      std::vector<std::jthread> workers;
      for (int k = 0; k < std::max(1, opts.workers); ++k) {
        workers.emplace_back([&] {
          for (size_t i = next++; i < points.size(); i = next++) {
            auto o = RunPoint(sc, tree, ref, points[i]);
            if (!o) {
              errors[i] = o.error().Text();
              continue;
            }
            outcomes[i] = std::move(*o);
            if (opts.verbose || !outcomes[i].failure.empty()) {
              std::lock_guard l(log_mu);
              log << fmt::format(
                  "  {} {}: {}\n", sc.command, points[i].Name(),
                  outcomes[i].failure.empty()
                      ? (outcomes[i].killed ? "ok" : "ok (not killed)")
                      : "FAILED: " + outcomes[i].failure);
            }
          }
        });
      }
    }
    for (size_t i = 0; i < points.size(); ++i) {
      if (!errors[i].empty()) return Fail(points[i].Name() + ": " + errors[i]);
      ++rep.cases;
      if (outcomes[i].killed) ++rep.killed;
      if (!outcomes[i].failure.empty()) {
        rep.failures.push_back({points[i].Name(), outcomes[i].failure});
      }
    }
    log << fmt::format("{}: {} cases, {} killed, {} failures\n", sc.command,
                       rep.cases, rep.killed, rep.failures.size());
    reports.push_back(std::move(rep));
  }
  return reports;
}

}  // namespace vn::crashtest
