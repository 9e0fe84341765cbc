// Check runs on the runner: one RunChecks message becomes check runs, each in
// a private temporary workspace with the checked tree written into it, run
// through the check executor, its secrets masked in everything it reports,
// its declared outputs captured when it passes, and its progress and result
// put into the run's outbox.
#include "cli/internal/runnerd/checks.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "cli/internal/checkexec/checkexec.h"
#include "cli/internal/runnerd/daemon.h"
#include "client/cache/object_cache.h"
#include "core/encoding/quote.h"
#include "core/paths/paths.h"
#include "core/strings/strings.h"
#include "platform/fs.h"
#include "platform/net.h"
#include "rpc/status.h"

namespace vn::runnerd {

namespace {

using namespace std::chrono_literals;

// The per-file and total limits are 8388608 and 16777216 bytes, both inclusive. The error texts in
// CaptureCheckOutputs spell out 8 and 16 themselves, so they must change together with these
// values.
constexpr int64_t kMaxCaptureFile = int64_t{8} << 20;
constexpr int64_t kMaxCaptureTotal = int64_t{16} << 20;
// How many finished run ids the daemon remembers in order to refuse a repeated start.
constexpr size_t kRecentRuns = 256;

// In UTF-8 every byte after the first of a character has the top bits 10: 0xA9 & 0xC0 is 0x80,
// while an ASCII letter gives 0x40.
bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

// ---- free functions ----

bool IsLoopbackHost(std::string_view host) {
  return platform::IsLoopbackHost(host);
}

bool IsLoopbackDialAddr(std::string_view addr_in) {
  std::string addr = strings::Trim(addr_in);
  if (addr.empty()) return false;
  std::string_view rest = addr;
  if (size_t p = rest.find("://"); p != std::string_view::npos) {
    if (strings::ToLower(rest.substr(0, p)) == "unix") return true;
    rest = rest.substr(p + 3);
  }
  if (size_t slash = rest.find('/'); slash != std::string_view::npos)
    rest = rest.substr(0, slash);
  std::string host(rest);
  // If the rest does not split into host and port, it is taken as the host as a whole.
  if (auto hp = platform::SplitHostPort(rest)) host = hp->host;
  return IsLoopbackHost(host);
}

// The configured address wins. The one in the message is used only when nothing is configured and
// it points to this machine, so a message cannot direct the runner to a remote host.
Result<std::string> ResolveRunChecksServerAddr(std::string_view configured,
                                               std::string_view message) {
  std::string c = strings::Trim(configured);
  if (!c.empty()) return c;
  std::string m = strings::Trim(message);
  if (!m.empty()) {
    if (IsLoopbackDialAddr(m)) return m;
    return Fail(fmt::format("refusing untrusted check server address {}",
                            encoding::Quote(m)));
  }
  return Fail("check server address is not configured");
}

// A null message gives a default spec. The scope is not set here; HandleCheckRunSpec fills it in
// from the slice id.
checks::CheckSpec CheckSpecFromProto(const pbc::CheckRunSpec* p) {
  checks::CheckSpec s;
  if (p == nullptr) return s;
  s.name = p->name();
  s.run = p->command();
  s.image = p->image();
  s.working_dir = p->working_dir();
  s.materialize_paths.assign(p->materialize_paths().begin(),
                             p->materialize_paths().end());
  // An empty map leaves env unset rather than set and empty, so later code must create it before
  // adding a variable.
  if (!p->env().empty()) {
    checks::Env env(p->env().begin(), p->env().end());
    s.env = std::move(env);
  }
  s.network = p->network();
  // Zero or a negative timeout keeps the default of CheckSpec.
  if (p->timeout_ms() > 0) s.timeout = std::chrono::milliseconds(p->timeout_ms());
  s.setup.assign(p->setup().begin(), p->setup().end());
  s.cache.assign(p->cache().begin(), p->cache().end());
  s.memory = p->memory();
  s.cpus = p->cpus();
  // A build with a blank Dockerfile counts as no build. HandleCheckRunSpec relies on this when it
  // decides whether a check needs a home folder of its own.
  if (p->has_build() && !strings::Trim(p->build().dockerfile()).empty()) {
    checks::ImageBuild b;
    b.context_dir = p->build().context_dir();
    b.dockerfile = p->build().dockerfile();
    b.inputs.assign(p->build().inputs().begin(), p->build().inputs().end());
    b.timeout = std::chrono::milliseconds(p->build().timeout_ms());
    s.build = std::move(b);
  }
  for (const auto& svc : p->services()) {
    checks::ServiceSpec ss;
    ss.name = svc.name();
    ss.image = svc.image();
    ss.env = checks::Env(svc.env().begin(), svc.env().end());
    ss.ready = svc.ready();
    ss.ready_timeout = std::chrono::milliseconds(svc.ready_timeout_ms());
    ss.memory = svc.memory();
    s.services.push_back(std::move(ss));
  }
  s.capture_paths.assign(p->capture_paths().begin(), p->capture_paths().end());
  return s;
}

// The values to hide are the runner's token and the value of each variable listed in secret_env. A
// listed name that has no entry in env is skipped.
std::optional<secretmask::Masker> CheckSecretMasker(
    const pbc::CheckRunSpec& spec, std::string_view runner_token) {
  std::vector<std::string> values;
  if (!strings::Trim(runner_token).empty())
    values.push_back(strings::Trim(runner_token));
  for (const std::string& name : spec.secret_env()) {
    auto it = spec.env().find(name);
    if (it != spec.env().end()) values.push_back(it->second);
  }
  return secretmask::New(values);
}

// The result has at most 200 code points. A text of 200 stays as it is; one of 201 is cut to 197
// and gets three dots, which makes 200 again.
std::string OneLineSummary(std::string_view text) {
  std::string s(text);
  std::replace(s.begin(), s.end(), '\n', ' ');
  s = strings::Trim(s);
  // Count code points.
  size_t points = 0, cut = std::string::npos;
  for (size_t i = 0; i < s.size(); ++i) {
    if (IsContinuation(static_cast<unsigned char>(s[i]))) continue;
    // This is reached at the first byte of the 198th code point, so cutting here keeps 197 whole
    // characters and never splits one.
    if (points == 197) cut = i;
    ++points;
  }
  if (points <= 200) return s;
  return s.substr(0, cut) + "...";
}

std::vector<std::string> RunCheckIDs(const pbc::RunChecks* m) {
  std::vector<std::string> out;
  if (m == nullptr) return out;
  for (const auto& c : m->checks()) {
    std::string id = strings::Trim(c.run_id());
    if (!id.empty()) out.push_back(id);
  }
  return out;
}

// Joined in order, the chunks give back the text exactly. A max of zero means no splitting, and an
// empty text gives one empty chunk.
std::vector<std::string> SplitCheckRunLogChunks(std::string_view text,
                                                size_t max) {
  std::vector<std::string> out;
  if (max == 0 || text.size() <= max) {
    out.emplace_back(text);
    return out;
  }
  std::string_view rest = text;
  while (rest.size() > max) {
    size_t end = max;
    size_t nl = rest.substr(0, max).rfind('\n');
    // A line end is used only in the second half of the window, so that short lines do not cause
    // tiny chunks. With max 10, a newline at index 7 gives a chunk of 8 bytes, while one at index
    // 3 is ignored.
    if (nl != std::string_view::npos && nl > max / 2) {
      end = nl + 1;
    } else {
      // Without a suitable newline the cut moves back to the start of a character. Reading
      // rest[end] is valid because rest is longer than max here.
      while (end > 0 && IsContinuation(static_cast<unsigned char>(rest[end])))
        --end;
      // If every byte back to the start is a continuation byte, the full window is taken; a chunk
      // of zero bytes would make the loop run forever.
      if (end == 0) end = max;
    }
    out.emplace_back(rest.substr(0, end));
    rest.remove_prefix(end);
  }
  if (!rest.empty()) out.emplace_back(rest);
  return out;
}

// One entry that is refused or unreadable fails the whole capture, so the caller gets either all
// outputs or none. A missing file is not a failure: it is reported as deleted.
Result<std::vector<pbc::CapturedCheckFile>> CaptureCheckOutputs(
    const std::string& workspace, const std::vector<std::string>& paths_in) {
  std::vector<pbc::CapturedCheckFile> out;
  if (paths_in.empty()) return out;
  VN_TRY(abs, platform::Absolute(workspace));
  VN_TRY(real, platform::Realpath(abs));
  auto root_r = platform::RootDir::Open(real);
  if (!root_r) return std::unexpected(root_r.error().Wrap("open workspace root"));
  platform::RootDir root = std::move(*root_r);
  // Closes the root handle on each of the many returns below.
  struct Closer {
    platform::RootDir& r;
    ~Closer() { (void)r.Close(); }
  } closer{root};
  std::set<std::string> seen;
  int64_t total = 0;
  for (const std::string& entry : paths_in) {
    // The leading slash makes Clean resolve ".." against a root it cannot climb above: "../x"
    // becomes "/../x", then "/x", and finally "x".
    std::string rel = paths::Clean("/" + strings::Trim(entry));
    if (!rel.empty() && rel.front() == '/') rel.erase(rel.begin());
    if (rel.empty() || rel == "." || rel.starts_with("..")) {
      return Fail(fmt::format("invalid capture path {}", encoding::Quote(entry)));
    }
    // Duplicates are recognised after cleaning, so "out/a.txt" and "/out/a.txt" are captured and
    // counted once.
    if (!seen.insert(rel).second) continue;
    pbc::CapturedCheckFile f;
    f.set_path(rel);
    auto info = root.Lstat(rel);
    if (!info) {
      if (platform::IsNotExist(info.error())) {
        f.set_deleted(true);
        out.push_back(std::move(f));
        continue;
      }
      return std::unexpected(info.error().Wrap(
          fmt::format("stat captured path {}", encoding::Quote(rel))));
    }
    // Lstat describes the link itself, so a link is refused before anything it points to is
    // opened.
    if (info->IsSymlink()) {
      return Fail(fmt::format("captured path {} is a symlink (not permitted)",
                              encoding::Quote(rel)));
    }
    if (!info->IsRegular()) {
      return Fail(fmt::format("captured path {} is not a regular file",
                              encoding::Quote(rel)));
    }
    auto limit = [&] {
      return Fail(fmt::format("captured file {} exceeds {} MiB limit",
                              encoding::Quote(rel), 8));
    };
    // This spares reading a file already known to be too large. The read below is bounded again,
    // because the size can change after the stat.
    if (info->size > kMaxCaptureFile) return limit();
    auto file = root.OpenFile(rel, platform::OpenIntent::kRead);
    if (!file) {
      return std::unexpected(file.error().Wrap(
          fmt::format("open captured path {}", encoding::Quote(rel))));
    }
    std::string data;
    // The one extra byte tells a file of exactly 8 MiB from a larger one: reaching 8388609 bytes
    // proves that the limit is exceeded without reading the rest.
    data.resize(static_cast<size_t>(kMaxCaptureFile + 1));
    size_t got = 0;
    for (;;) {
      auto n = file->Read(data.data() + got, data.size() - got);
      if (!n) {
        return std::unexpected(n.error().Wrap(
            fmt::format("read captured path {}", encoding::Quote(rel))));
      }
      if (*n == 0) break;
      got += *n;
      if (got == data.size()) break;
    }
    (void)file->Close();
    data.resize(got);
    if (static_cast<int64_t>(got) > kMaxCaptureFile) return limit();
    // The total counts the bytes actually read: with three files of 6 MiB it is 12 MiB after the
    // second, and the third brings it to 18 and fails the capture.
    total += static_cast<int64_t>(got);
    if (total > kMaxCaptureTotal) {
      return Fail(
          fmt::format("captured files exceed {} MiB total limit", 16));
    }
    f.set_content(std::move(data));
    // Only executability is kept: any execute bit gives octal 0100755, otherwise 0100644.
    f.set_mode((info->mode & 0111) != 0 ? 33261 : 33188);
    out.push_back(std::move(f));
  }
  return out;
}

std::vector<std::string> DetectContainerRuntimes(const checkexec::Host& host) {
  std::vector<std::string> out;
  for (const auto& rt :
       checkexec::DetectAvailableRuntimes(Context::Background(), host)) {
    if (!rt.err && !rt.path.empty() && !rt.name.empty()) out.push_back(rt.name);
  }
  return out;
}

// ---- the daemon's check runs ----

bool Daemon::StartCheckRun(const std::string& id_in, CancelFunc cancel) {
  // Claims the id for one run. A blank id, a running one and a recently finished one are refused,
  // so a repeated message does not run a check twice. Whoever gets true must later call
  // ClearCheckRun.
  std::string id = strings::Trim(id_in);
  if (id.empty()) return false;
  std::lock_guard l(mu_);
  if (check_runs_.contains(id) || recent_.contains(id)) return false;
  check_runs_[id] = std::move(cancel);
  return true;
}

// The caller holds mu_. The set answers lookups and the list keeps the age order, so both must
// hold the same ids. An id seen again moves to the end, and the 257th id pushes out the oldest,
// which could then be started again.
void Daemon::RememberRecentLocked(const std::string& id) {
  if (recent_.contains(id)) {
    recent_order_.erase(
        std::find(recent_order_.begin(), recent_order_.end(), id));
  }
  recent_.insert(id);
  recent_order_.push_back(id);
  while (recent_order_.size() > kRecentRuns) {
    recent_.erase(recent_order_.front());
    recent_order_.erase(recent_order_.begin());
  }
}

void Daemon::ClearCheckRun(const std::string& id_in) {
  std::string id = strings::Trim(id_in);
  if (id.empty()) return;
  // Both steps happen under one lock; otherwise StartCheckRun could find the id neither running
  // nor recent and start it again.
  std::lock_guard l(mu_);
  check_runs_.erase(id);
  RememberRecentLocked(id);
}

void Daemon::HandleCancelCheckRun(const pb::CancelCheckRun& m) {
  std::string id = strings::Trim(m.run_id());
  if (id.empty()) return;
  CancelFunc c;
  {
    std::lock_guard l(mu_);
    auto it = check_runs_.find(id);
    if (it != check_runs_.end()) c = it->second;
  }
  if (c) c();
}

// Ends every check of the message that has not been claimed yet, so that none is left without an
// outcome when the shared preparation fails. Each id is claimed and cleared as in a real run, with
// an empty cancel function as there is nothing to stop.
void Daemon::EmitSetupFailure(const pb::RunChecks& m, std::string_view text) {
  for (const auto& c : m.checks()) {
    std::string id = strings::Trim(c.run_id());
    if (id.empty()) continue;
    if (!StartCheckRun(id, [] {})) continue;
    auto masker = CheckSecretMasker(c, host_.Token);
    std::string masked = text.empty() ? std::string() : secretmask::Mask(masker, text);
    EmitError(id, 0, masked);
    ClearCheckRun(id);
  }
}

void Daemon::HandleRunChecks(const pb::RunChecks& m) {
  ++active_check_handlers_;
  // Declared first and so destroyed last: by then the worker threads have been joined, and the
  // handler count falls and disk maintenance is triggered only after the checks have finished.
  struct Leave {
    Daemon* d;
    ~Leave() {
      --d->active_check_handlers_;
      if (d->host_.TriggerDiskMaintenance) d->host_.TriggerDiskMaintenance();
    }
  } leave{this};
  const Context ctx = base_ctx_;
  auto addr = ResolveRunChecksServerAddr(host_.ServerAddr, m.server_addr());
  if (!addr) {
    EmitSetupFailure(m, addr.error().Text());
    return;
  }
  if (Status st = RefuseClearToken(*addr); !st) {
    EmitSetupFailure(m, st.error().Text());
    return;
  }
  auto conn = DialUnary(ctx, *addr);
  if (!conn) {
    EmitSetupFailure(m, "dial repository service: " + conn.error().Text());
    return;
  }
  rpc::ChannelCloser closer(*conn);
  std::shared_ptr<const RepoClient> repo = RepositoryRepoClient(*conn);
  std::string account = strings::Trim(m.slice().account());
  if (!account.empty()) {
    repo = std::make_shared<CheckTreeRepoClient>(repo, account);
  }
  int workers = m.checks_size();
  // Threads beyond the slot capacity would only wait: five checks with a capacity of two get two
  // workers. Without slots each check has its own thread.
  if (Slots && Slots->capacity() > 0) workers = std::min(workers, Slots->capacity());
  std::mutex qmu;
  int next = 0;
  auto work = [&] {
    for (;;) {
      int i;
      {
        std::lock_guard l(qmu);
        if (next >= m.checks_size()) return;
        i = next++;
      }
      HandleCheckRunSpec(m, *repo, &m.checks(i));
    }
  };
  // The threads are joined when this vector is destroyed. It must stay declared after the queue,
  // the client and the channel closer, which the workers use until they end.
  std::vector<std::jthread> threads;
  for (int w = 0; w < workers; ++w) threads.emplace_back(work);
}

// The object cache, opened at the first check run and kept for the others.
Result<std::shared_ptr<cache::ObjectCache>> Daemon::SharedObjectCache() {
  // The lock is held while the cache opens, so checks starting together share one. A failed
  // opening stores nothing, and the next check tries again.
  std::lock_guard l(cache_mu_);
  if (cache_) return cache_;
  if (host_.ObjectCache) {
    VN_TRY(c, host_.ObjectCache());
    cache_ = c;
  } else {
    VN_TRY(c, cache::ObjectCache::New(
                  cache::ObjectCache::DefaultRoot(host_.Home, host_.Exec.getenv)));
    cache_ = c;
  }
  return cache_;
}

void Daemon::HandleCheckRunSpec(const pb::RunChecks& m, const RepoClient& repo,
                                const pb::CheckRunSpec* spec) {
  if (spec == nullptr) return;
  const std::string id = strings::Trim(spec->run_id());
  if (id.empty()) return;
  const Context base = base_ctx_;
  // The run has its own context below the daemon's. Later steps compare the two to tell a
  // cancelled run from a daemon that is stopping.
  auto [run_ctx, run_cancel] = Context::WithCancel(base);
  // A refused id ends here silently and before Leave exists, so the run that already owns the id
  // keeps its entry.
  if (!StartCheckRun(id, run_cancel)) {
    run_cancel();
    return;
  }
  int64_t seq = 0;
  const auto masker = CheckSecretMasker(*spec, host_.Token);
  auto mask = [&](std::string_view t) { return secretmask::Mask(masker, t); };
  bool holds_slot = false;
  std::string workspace, home;
  // Cleans up on every return. The folders go before the slot is released, so the next check does
  // not start while they still take up space, and the id is cleared last. Empty paths mean that
  // the folder was never made.
  struct Leave {
    Daemon* d;
    const std::string& id;
    std::string& workspace;
    std::string& home;
    bool& holds_slot;
    CancelFunc cancel;
    ~Leave() {
      auto remove = [&](const std::string& dir, std::string_view what) {
        if (dir.empty()) return;
        if (Status st = checkexec::RemoveAllWritable(dir); !st && d->host_.Stderr) {
          *d->host_.Stderr << fmt::format("{} remove failed for {}: {}\n", what,
                                          dir, st.error().Text());
        }
      };
      remove(home, "check home");
      remove(workspace, "check workspace");
      if (holds_slot) d->Slots->Release();
      cancel();
      d->ClearCheckRun(id);
    }
  } leave{this, id, workspace, home, holds_slot, run_cancel};

  auto canceled = [&] { EmitTerminal(id, seq, "canceled", -1, mask("canceled"), {}); };
  auto errored = [&](std::string_view text) {
    if (!text.empty()) EmitLog(id, seq, mask(text));
    EmitTerminal(id, seq, "errored", -1, mask(OneLineSummary(text)), {});
  };

  if (Slots) {
    // A failed wait leaves holds_slot false, so the cleanup does not release a slot that was never
    // taken.
    if (!Slots->Acquire(run_ctx)) {
      canceled();
      return;
    }
    holds_slot = true;
  }
  EmitRunning(id, seq);

  auto make_temp = [&](std::string_view prefix) -> Result<std::string> {
    VN_TRY(dir, platform::MkdirTemp(host_.Exec.TempDir(),
                                    checkexec::CheckTempDirPattern(prefix)));
    (void)platform::Chmod(dir, 0700);
    return dir;
  };
  auto ws = make_temp("vornwell-check");
  if (!ws) {
    errored(rpc::PlainText(ws.error()));
    return;
  }
  workspace = *ws;

  Context cred = host_.AuthContext ? host_.AuthContext(run_ctx) : run_ctx;
  // The lambda gathers the failures of the cache, the writer and the materialisation in one
  // status, which is reported in one place below.
  Status mat = [&]() -> Status {
    VN_TRY(cache, SharedObjectCache());
    std::vector<std::string> prefixes(spec->materialize_paths().begin(),
                                      spec->materialize_paths().end());
    CheckTreeWriter writer = host_.TreeWriter;
    // The workspace was created just above and is still empty, which is what a writer for a fresh
    // root requires.
    if (writer.ForFreshRoot) {
      VN_TRY(bound, writer.ForFreshRoot(workspace));
      writer = *bound;
    }
    return MaterializeCheckTree(cred, &repo, cache.get(), host_.FetchCheckBatch,
                                writer, m.result_tree_id(), prefixes,
                                workspace);
  }();
  if (!mat) {
    // Cancelled is reported only when this run was stopped. If the daemon's own context has ended,
    // the same error is reported as errored.
    if (mat.error().Is(kErrCanceled) && !base.Done()) {
      canceled();
    } else {
      errored(rpc::PlainText(mat.error()));
    }
    return;
  }

  checks::CheckSpec cs = CheckSpecFromProto(spec);
  cs.scope = m.slice_id();
  // A check without image, build or setup gets a temporary home folder of its own. It replaces any
  // HOME from the spec and is removed with the workspace.
  if (cs.image.empty() && !cs.build && cs.setup.empty()) {
    auto h = make_temp("vn-check-home");
    if (!h) {
      errored(rpc::PlainText(h.error()));
      return;
    }
    home = *h;
    if (!cs.env) cs.env = checks::Env{};
    (*cs.env)["HOME"] = home;
  }

  checkexec::CheckResult result;
  auto ran = checkexec::Run(run_ctx, host_.Exec, workspace, cs);
  if (ran) {
    result = std::move(*ran);
  } else {
    // A failure to run is turned into a result, so it takes the same way through log and summary
    // as a check that ran.
    result.status = "errored";
    result.exit_code = -1;
    result.summary = OneLineSummary(rpc::PlainText(ran.error()));
    result.log = ran.error().Text();
  }
  // A cancellation overrides whatever the executor returned, even a pass, and so also prevents the
  // capture below.
  if (run_ctx.Done() && !base.Done()) {
    result.status = "canceled";
    result.exit_code = -1;
    result.summary = "canceled";
  }
  if (!result.log.empty()) EmitLog(id, seq, mask(result.log));
  std::vector<pb::CapturedCheckFile> files;
  if (result.status == "passed" && spec->capture_paths_size() > 0) {
    std::vector<std::string> paths(spec->capture_paths().begin(),
                                   spec->capture_paths().end());
    auto got = CaptureCheckOutputs(workspace, paths);
    // A check that passed but whose outputs cannot be captured ends as errored. The return keeps a
    // second terminal message from following.
    if (!got) {
      errored("capture regenerated outputs failed: " +
              rpc::PlainText(got.error()));
      return;
    }
    files = std::move(*got);
  }
  std::string summary = OneLineSummary(result.summary);
  if (!summary.empty()) summary = mask(summary);
  EmitTerminal(id, seq, result.status, result.exit_code, summary, std::move(files));
}

}  // namespace vn::runnerd
