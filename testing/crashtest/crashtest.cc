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
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "core/encoding/utf8.h"
#include "testing/crashtest/fingerprint.h"
#include "testing/crashtest/world.h"
#include "testing/e2e/harness.h"

namespace vn::crashtest {

namespace {

namespace fs = std::filesystem;
using e2e::RunResult;
using nlohmann::json;

constexpr size_t kMaxFileBytes = 16 << 10;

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

std::vector<std::string> WithVn(std::vector<std::string> argv,
                                const std::vector<std::string>& args) {
  argv.push_back(e2e::VnBinary().string());
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

std::string StraceProgram() { return "strace"; }

// One point where a run is cut: the Nth call of a system call (the run
// killed there), a delay (killed then), or the Nth call of a server method
// failing: its reply lost after the server did the work, or refused
// (UNAVAILABLE) before it.
struct Point {
  std::string syscall;  // empty: a delay, or a server fault
  int n = 0;
  int delay_ms = 0;
  std::string method;  // the server method of a fault
  bool lost_reply = false;
  // The user beside the command: edits after the cut, or a save while the
  // command stands stopped at its nth call of the syscall.
  // Or every journal the cut left damaged before the rerun.
  enum class User { kNone, kEditsAfter, kSaveWhileHeld, kDamagedJournals };
  User user = User::kNone;
  std::string Name() const {
    std::string cut;
    if (!method.empty()) {
      cut = fmt::format("{} of {} #{}", lost_reply ? "lost reply" : "fault",
                        method, n);
    } else if (syscall.empty()) {
      cut = fmt::format("random kill after {} ms", delay_ms);
    } else {
      cut = fmt::format("{} #{}", syscall, n);
    }
    if (user == User::kEditsAfter) return cut + ", then edits";
    if (user == User::kSaveWhileHeld) return "save at " + cut;
    if (user == User::kDamagedJournals) return cut + ", then damaged journals";
    return cut;
  }
};

struct Reference {
  Fingerprint fp;
  EditTargets targets;  // none for a command without a workspace
  // The uninterrupted run with the user's edits made before it, on the
  // road its hints name (a refusal of edits it would carry over, then the
  // command again once they are taken up): what a cut that came before the
  // command changed anything leads to.
  std::optional<Fingerprint> edited_first;
  std::map<std::string, int> counts;  // syscall -> most calls of one thread
  std::map<std::string, int> calls;   // server method -> calls of the run
  int duration_ms = 0;
  std::string report;       // what the uninterrupted run printed
  bool saves_only = false;  // the targets take saves, never edits after a cut
};

// The server methods the command called and how often, as the test server
// recorded them since the last clear.
Result<std::map<std::string, int>> ServerCalls(const World& w) {
  VN_TRY(calls, w.server().Control("calls"));
  std::map<std::string, int> out;
  for (const auto& c : calls.value("calls", json::array())) {
    std::string m = c.value("method", "");
    m = m.substr(m.rfind('/') + 1);
    if (!m.empty()) ++out[m];
  }
  return out;
}

// The way out a failure names: the command of its "Run vn ..." hint (its
// arguments, without "vn"), empty when it names none that can be run as it
// stands (a placeholder to fill in).
std::vector<std::string> HintedCommand(const std::string& err,
                                       const std::vector<std::string>& again) {
  // The hint as text ("hint: Run ...") or as a JSON error's field, for the
  // commands the test runs with --json.
  static const std::regex kHint(
      R"re((?:hint: |"hint": ")Run (vn [^.;()"]+?)( to [^."]*| before [^."]*| again)?\.)re");
  std::smatch m;
  if (!std::regex_search(err, m, kHint)) return {};
  if (m[2].matched && m[2].str() == " again") return again;
  std::string text = m[1].str();
  if (text.find('<') != std::string::npos) return {};
  std::vector<std::string> out;
  std::istringstream in(text.substr(3));
  for (std::string word; in >> word;) out.push_back(word);
  return out;
}

// What a user runs after the cut: the command again, and whatever way out
// its failure names, and the way out that one's failure names in turn
// (a switch that finds the edit unmade names the edit again), then the
// command again once a way out succeeded, as far as the hints lead.
RunResult FollowHints(const World& w, const Prepared& prep,
                      std::string* said = nullptr) {
  auto run = [&](const std::vector<std::string>& args) {
    RunResult r = w.box().Vn(
        args, {.stdin_data = args == prep.args ? prep.stdin_data : "",
               .cwd = prep.cwd});
    if (said != nullptr) *said += r.out + r.err;
    return r;
  };
  RunResult r = run(prep.args);
  for (int step = 0; step < 4 && r.exit_code == 1; ++step) {
    std::vector<std::string> next = HintedCommand(r.err, prep.args);
    if (next.empty()) break;
    r = run(next);
    if (next != prep.args && (r.exit_code == 0 || r.exit_code == 3)) {
      r = run(prep.args);
    }
  }
  return r;
}

// How many calls of each kind the busiest thread made, from a trace of
// strace -f.
std::map<std::string, int> BusiestThreadCounts(const fs::path& trace) {
  std::ifstream in(trace);
  std::string line;
  static const std::regex kCall(R"(^(\d+)\s+([a-z0-9_]+)\()");
  std::map<std::pair<std::string, std::string>, int> per_thread;
  while (std::getline(in, line)) {
    std::smatch m;
    if (std::regex_search(line, m, kCall)) ++per_thread[{m[2], m[1]}];
  }
  std::map<std::string, int> counts;
  for (const auto& [key, n] : per_thread) {
    counts[key.first] = std::max(counts[key.first], n);
  }
  return counts;
}

// One uninterrupted run under strace: how many calls of each kind the
// busiest thread made, which a kill is injected at.
Result<std::map<std::string, int>> TracedCounts(const Scenario& sc,
                                                const Tree& tree) {
  World w(tree);
  VN_CHECK_OK(w.Start());
  VN_TRY(prep, sc.setup(w, tree));
  const fs::path trace = w.box().root() / "strace.txt";
  std::vector<std::string> argv = {
      "-f", "-qq",
      "-o", trace.string(),
      "-e", "trace=" + fmt::format("{}", fmt::join(AllSyscalls(), ","))};
  argv.push_back("--");
  RunResult r = w.box().Run(StraceProgram(), WithVn(argv, prep.args),
                            {.stdin_data = prep.stdin_data, .cwd = prep.cwd});
  if (r.exit_code != 0) {
    return Fail(fmt::format("{}: the uninterrupted run failed: {}", sc.command,
                            e2e::Describe(r)));
  }
  return BusiestThreadCounts(trace);
}

// The uninterrupted run: the reference fingerprint and the counts of the
// calls a kill is injected at. A run's counts of writes, opens, renames and
// the like vary by a few between runs (a cache found warm, a retry), so the
// counts are the smallest of a few traced runs: a point past them would be a
// call a rerun may never make, a cut that tests nothing.
Result<Reference> RunReference(const Scenario& sc, const Tree& tree,
                               bool edits) {
  constexpr int kTracedRuns = 3;
  Reference ref;
  for (int i = 0; i < kTracedRuns; ++i) {
    VN_TRY(counts, TracedCounts(sc, tree));
    if (i == 0) {
      ref.counts = std::move(counts);
      continue;
    }
    for (auto& [call, n] : ref.counts) {
      auto it = counts.find(call);
      n = it == counts.end() ? 0 : std::min(n, it->second);
    }
  }
  // A timed run without strace, for the random kills.
  {
    World plain(tree);
    VN_CHECK_OK(plain.Start());
    VN_TRY(p2, sc.setup(plain, tree));
    Fingerprint before;
    VN_CHECK_OK(TakeFiles(plain, &before));
    VN_TRY(cleared, plain.server().Control("clear-calls"));
    (void)cleared;
    const auto s2 = std::chrono::steady_clock::now();
    RunResult again =
        plain.box().Vn(p2.args, {.stdin_data = p2.stdin_data, .cwd = p2.cwd});
    ref.duration_ms =
        static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - s2)
                             .count());
    if (again.exit_code != 0) {
      return Fail(fmt::format("{}: the uninterrupted run failed: {}",
                              sc.command, e2e::Describe(again)));
    }
    VN_TRY(calls, ServerCalls(plain));
    ref.calls = std::move(calls);
    ref.report = again.out;
    VN_TRY(fp, Take(plain));
    ref.fp = std::move(fp);
    if (p2.cwd == "ws") {
      ref.targets = PickTargets(before.files, ref.fp.files);
    } else if (p2.args[0] == "init") {
      // A save into the folder init fills, at a file it writes: the one
      // moment of init a user can be beside it.
      ref.targets = PickTargets(ref.fp.files, ref.fp.files);
      ref.saves_only = true;
    }
  }
  if (edits && !ref.targets.empty() && !ref.saves_only) {
    World first(tree);
    VN_CHECK_OK(first.Start());
    VN_TRY(p3, sc.setup(first, tree));
    (void)EditAfterCut(first, ref.targets);
    RunResult r3 = FollowHints(first, p3);
    if (r3.exit_code != 0 && r3.exit_code != 1 && r3.exit_code != 3) {
      return Fail(fmt::format("{}: the run after the edits failed: {}",
                              sc.command, e2e::Describe(r3)));
    }
    VN_TRY(fp, Take(first));
    ref.edited_first = std::move(fp);
  }
  return ref;
}

// The road after a cut and the user's edits ends as an uninterrupted run
// does with the edits made after it (kept beside what it wrote), or with
// them made before it, where the cut came before the command changed
// anything or the rerun takes the edits up as the command itself does.
std::string DifferencesBesideEither(const Reference& ref,
                                    const Fingerprint& got) {
  const std::string after = DifferencesBeside(ref.fp, got, ref.targets);
  if (after.empty() || !ref.edited_first) return after;
  if (DifferencesBeside(*ref.edited_first, got, ref.targets).empty()) return "";
  return after;
}

// Whether a killed run had printed its whole report before the kill (which
// then fell as it closed its connections and threads on the way out): it
// had finished, and the user who reads the report asks for nothing again.
// A rerun would be a second command (a second insert of the workspace's
// edits), not the road after a cut. Ids differ between the runs, and so do
// the times that name backup folders (".vn/sync-backup/20270102T043117Z").
bool Reported(const RunResult& cut, const Reference& ref) {
  static const std::regex kId("[0-9]{8}T[0-9]{6}Z(-[0-9]+)?|[0-9a-f]{8,}");
  return cut.exit_code == 128 + 9 && !ref.report.empty() &&
         std::regex_replace(cut.out, kId, "#") ==
             std::regex_replace(ref.report, kId, "#");
}

struct Outcome {
  bool killed = false;
  bool edited = false;     // the user edited the checkout after the cut
  bool damaged = false;    // the cut left journals, damaged before the rerun
  bool unreached = false;  // the run made fewer calls than the point's number
  std::string failure;     // empty: the workspace matched the reference
};

// The workspace's journals of commands cut short.
std::vector<fs::path> Journals(const World& w) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(w.Ws() / ".vn", ec)) {
    if (e.path().filename().string().ends_with("-journal.json"))
      out.push_back(e.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The road after a cut whose journals the user's disk damaged: each is
// overwritten with bytes that do not decode. The rerun names the damaged
// record, the way out its hint names leads on, and the road ends with the
// command done (or refused as it would be uninterrupted) and a workspace
// that status reads; what the journal owed is the hint's to tell, so the
// files are not held to the reference.
std::string DamagedJournalRoad(const World& w, const Prepared& prep,
                               Outcome* o) {
  const std::vector<fs::path> journals = Journals(w);
  if (journals.empty()) return "";
  o->damaged = true;
  for (const fs::path& j : journals) w.box().WriteFile(j, "{\"damaged");
  std::string said;
  RunResult r = FollowHints(w, prep, &said);
  std::string failure;
  if (r.exit_code != 0 && r.exit_code != 1 && r.exit_code != 3) {
    failure = "the road after the damage ended with exit " +
              std::to_string(r.exit_code) + ": " +
              r.err.substr(0, r.err.find('\n'));
  } else if (r.exit_code == 1 && said.find("hint: ") == std::string::npos &&
             said.find("\"hint\": \"") == std::string::npos) {
    failure = "the rerun over a damaged journal named no way out: " +
              r.err.substr(0, 300);
  }
  RunResult st = w.box().Vn({"status"}, {.cwd = "ws"});
  if (st.exit_code != 0) {
    failure += (failure.empty() ? "" : "; ") +
               std::string("status after the road failed: ") +
               st.err.substr(0, 300);
  }
  return failure;
}

Result<Outcome> RunPoint(const Scenario& sc, const Tree& tree,
                         const Reference& ref, const Point& pt) {
  World w(tree);
  VN_CHECK_OK(w.Start());
  VN_TRY(prep, sc.setup(w, tree));
  RunResult cut;
  std::string said;  // what the runs printed, where a save is named
  if (pt.user == Point::User::kSaveWhileHeld) {
    bool held = false;
    cut = w.box().VnHeldAt(prep.args, pt.syscall, pt.n,
                           [&] { SaveWhileHeld(w, ref.targets); }, &held,
                           {.stdin_data = prep.stdin_data, .cwd = prep.cwd});
    said = cut.out + cut.err;
    Outcome o;
    // A save that stops the command (a conflict it refuses) leaves the road
    // its failure names.
    if (cut.exit_code == 1) cut = FollowHints(w, prep, &said);
    if (cut.exit_code != 0 && cut.exit_code != 1 && cut.exit_code != 3) {
      o.failure =
          "the run with the save failed: " + e2e::Describe(cut).substr(0, 400);
    }
    // A run that never stood at that call (its count of renames varies by
    // one where a retry or a cache found warm takes another road) is left
    // out as a kill point past its calls is.
    if (!held) {
      o.unreached = true;
      return o;
    }
    VN_TRY(fp, Take(w));
    std::string diff = LostSave(w, ref.targets, said);
    const std::string beside = DifferencesBeside(ref.fp, fp, ref.targets);
    if (!beside.empty()) diff += (diff.empty() ? "" : "; ") + beside;
    if (!diff.empty()) o.failure += (o.failure.empty() ? "" : "; ") + diff;
    return o;
  }
  const fs::path cut_trace = w.box().root() / "cut-trace.txt";
  if (!pt.method.empty()) {
    json fault = {{"method", pt.method}, {"skip", pt.n - 1}};
    if (pt.lost_reply) {
      fault["lose_reply"] = true;
    } else {
      fault["code"] = "Unavailable";
      fault["message"] = "injected fault";
    }
    VN_TRY(f, w.server().Control("fault", fault));
    (void)f;
    cut =
        w.box().Vn(prep.args, {.stdin_data = prep.stdin_data, .cwd = prep.cwd});
    VN_TRY(cleared, w.server().Control("clear-faults"));
    (void)cleared;
  } else if (pt.syscall.empty()) {
    cut = w.box().Vn(prep.args,
                     {.stdin_data = prep.stdin_data,
                      .cwd = prep.cwd,
                      .timeout = std::chrono::milliseconds(pt.delay_ms)});
  } else {
    std::vector<std::string> argv = {
        "-f", "-qq",
        "-o", cut_trace.string(),
        "-e", "trace=" + pt.syscall,
        "-e", fmt::format("inject={}:signal=KILL:when={}", pt.syscall, pt.n),
        "--"};
    cut = w.box().Run(StraceProgram(), WithVn(argv, prep.args),
                      {.stdin_data = prep.stdin_data, .cwd = prep.cwd});
  }
  Outcome o;
  // A fault that failed the run counts as a cut; one the run rode out (a
  // retry, or a call whose failure it passes over) is checked as it is.
  o.killed = cut.exit_code == 128 + 9 || cut.timed_out ||
             (!pt.method.empty() && cut.exit_code != 0) ||
             (prep.args[0] == "mcp" && !pt.method.empty() &&
              cut.out.find("\"isError\":true") != std::string::npos);
  // A point at a call the run never made tests nothing. Where this run made
  // fewer such calls than the traced runs did (writes of progress lines and
  // retries vary between runs), the point was out of its reach and is left
  // out; a run that made the call and was not cut is a fault of the test.
  if (!pt.syscall.empty() && !o.killed) {
    const auto made = BusiestThreadCounts(cut_trace);
    const auto it = made.find(pt.syscall);
    const int calls = it == made.end() ? 0 : it->second;
    if (calls < pt.n) {
      o.unreached = true;
      return o;
    }
    o.failure = fmt::format("vn made no call {} #{}: the run was not cut",
                            pt.syscall, pt.n);
    return o;
  }
  if (pt.user == Point::User::kDamagedJournals) {
    if (!Reported(cut, ref)) o.failure = DamagedJournalRoad(w, prep, &o);
    return o;
  }
  std::string rerun;  // what a failed rerun said, for the report
  const bool edited = o.killed && pt.user == Point::User::kEditsAfter;
  MadeEdits made;
  if (edited) made = EditAfterCut(w, ref.targets);
  bool said_refused = false;
  o.edited = edited;
  const bool reported = Reported(cut, ref);
  if (o.killed && !reported) {
    // The command again, as a user would run it; its own verdict may be a
    // refusal (the first run got far enough), the workspace is what counts.
    RunResult again = FollowHints(w, prep, &said);
    said_refused = again.exit_code == 1;
    if (again.exit_code != 0) {
      std::string err = again.err.substr(0, again.err.find('\n'));
      rerun = fmt::format("the rerun exited {}: {}", again.exit_code,
                          err.substr(0, 200));
    }
    if (again.exit_code != 0 && again.exit_code != 1 && again.exit_code != 3) {
      o.failure = rerun;
    }
  } else if (cut.exit_code != 0 && !reported) {
    o.failure = "the run that was not killed failed: " +
                e2e::Describe(cut).substr(0, 400);
  }
  VN_TRY(fp, Take(w));
  std::string diff;
  if (edited) {
    diff = LostEdits(w, ref.targets, made, fp.carried, sc.writes_over, said);
    // A road that ends in a refusal (the edits stand in the command's way,
    // as they would before an uninterrupted run) leaves the checkout as the
    // user has it; one that ends done leaves the rest as the reference.
    const std::string beside =
        said_refused ? "" : DifferencesBesideEither(ref, fp);
    if (!beside.empty()) diff += (diff.empty() ? "" : "; ") + beside;
  } else {
    diff = Differences(ref.fp, fp);
  }
  if (!diff.empty()) {
    if (o.failure.empty() && !rerun.empty()) o.failure = rerun;
    o.failure += (o.failure.empty() ? "" : "; ") + diff;
  }
  return o;
}

// The calls of a system call chosen for points: every one, or k spread
// over 1..count with the first and the last among them.
std::set<int> ChosenCalls(const Options& opts, int count) {
  std::set<int> ns;
  if (opts.points <= 0 || opts.points >= count) {
    for (int n = 1; n <= count; ++n) ns.insert(n);
    return ns;
  }
  for (int k = 0; k < opts.points; ++k) {
    ns.insert(opts.points == 1 ? (count + 1) / 2
                               : 1 + k * (count - 1) / (opts.points - 1));
  }
  return ns;
}

std::vector<Point> PointsFor(const Options& opts, const Reference& ref,
                             uint32_t seed) {
  std::vector<Point> out;
  const std::vector<std::string>& wanted =
      opts.syscalls.empty() ? AllSyscalls() : opts.syscalls;
  for (const std::string& sc : wanted) {
    auto it = ref.counts.find(sc);
    if (it == ref.counts.end() || it->second == 0) continue;
    for (int n : ChosenCalls(opts, it->second)) out.push_back({sc, n, 0});
  }
  // Every server call of the command, its first few times: lost replies and
  // refusals.
  if (opts.faults) {
    for (const auto& [method, count] : ref.calls) {
      for (int n = 1; n <= std::min(count, 3); ++n) {
        out.push_back({"", n, 0, method, true});
        out.push_back({"", n, 0, method, false});
      }
    }
  }
  std::mt19937 rng(seed);
  const int span = std::max(ref.duration_ms, 20);
  std::uniform_int_distribution<int> delay(span / 20, span - span / 20);
  for (int i = 0; i < opts.random_kills; ++i) {
    out.push_back({"", 0, delay(rng)});
  }
  if (ref.targets.empty()) return out;
  // Each cut again with the user's edits after it.
  if (opts.edits && !ref.saves_only) {
    const size_t cuts = out.size();
    for (size_t i = 0; i < cuts; ++i) {
      Point p = out[i];
      p.user = Point::User::kEditsAfter;
      out.push_back(std::move(p));
    }
  }
  if (opts.journals) {
    for (const std::string& sc : wanted) {
      auto it = ref.counts.find(sc);
      if (it == ref.counts.end() || it->second == 0) continue;
      for (int n : ChosenCalls(opts, it->second)) {
        Point p{sc, n, 0};
        p.user = Point::User::kDamagedJournals;
        out.push_back(std::move(p));
      }
    }
  }
  // A save at each chosen rename: every write into the checkout ends in
  // one.
  if (opts.saves) {
    for (const char* sc : {"rename", "renameat", "renameat2"}) {
      auto it = ref.counts.find(sc);
      if (it == ref.counts.end() || it->second == 0) continue;
      for (int n : ChosenCalls(opts, it->second)) {
        Point p{sc, n, 0};
        p.user = Point::User::kSaveWhileHeld;
        out.push_back(std::move(p));
      }
    }
  }
  return out;
}

}  // namespace

const std::vector<std::string>& AllCommands() {
  static const std::vector<std::string> k = [] {
    std::vector<std::string> names;
    for (const Scenario& s : Scenarios()) names.push_back(s.command);
    return names;
  }();
  return k;
}

const std::vector<std::string>& AllSyscalls() {
  static const std::vector<std::string> k = {
      "rename",    "renameat", "renameat2", "unlink",    "unlinkat",
      "openat",    "write",    "pwrite64",  "ioctl",     "fsync",
      "fdatasync", "fchmod",   "mkdirat",   "symlinkat", "linkat"};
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
    VN_TRY(ref, RunReference(sc, tree, opts.edits));
    std::vector<Point> points =
        PointsFor(opts, ref, opts.seed + static_cast<uint32_t>(reports.size()));
    {
      std::vector<std::string> counts;
      for (const auto& [s, n] : ref.counts)
        counts.push_back(fmt::format("{} {}", s, n));
      log << fmt::format(
          "{}: {} points (calls of the busiest thread: {}; "
          "{} ms)\n",
          sc.command, points.size(), fmt::join(counts, ", "), ref.duration_ms);
      if (!ref.targets.empty()) {
        log << fmt::format(
            "  the user edits {}, removes {}, makes {} executable and adds "
            "{}\n",
            ref.targets.modify, ref.targets.remove, ref.targets.mode,
            ref.targets.add);
      }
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
                      ? (outcomes[i].killed      ? "ok"
                         : outcomes[i].unreached ? "left out (not reached)"
                                                 : "ok (not killed)")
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
      if (outcomes[i].edited) ++rep.edited;
      if (outcomes[i].damaged) ++rep.damaged;
      if (outcomes[i].unreached) ++rep.unreached;
      if (points[i].user == Point::User::kSaveWhileHeld) ++rep.saved;
      if (!outcomes[i].failure.empty()) {
        rep.failures.push_back({points[i].Name(), outcomes[i].failure});
      }
    }
    log << fmt::format(
        "{}: {} cases, {} cut, {} of them edited after, {} with damaged "
        "journals, {} saves, {} past the calls the run made, {} failures\n",
        sc.command, rep.cases, rep.killed, rep.edited, rep.damaged, rep.saved,
        rep.unreached, rep.failures.size());
    reports.push_back(std::move(rep));
  }
  return reports;
}

}  // namespace vn::crashtest
