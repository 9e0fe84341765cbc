#include "cli/internal/worktree/scan.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_set>

#include "cli/internal/workspace/ignore.h"
#include "cli/internal/workspace/stat_cache.h"
#include "core/paths/paths.h"
#include "platform/fs.h"

namespace vn::worktree {

namespace {

using Clock = std::chrono::steady_clock;

struct Candidate {
  std::string abs_path;
  std::string global_path;
  std::string rel_path;
  uint32_t mode = 0;
  int64_t size = 0;
  int64_t mtime_ns = 0;  // 0 for links
  std::optional<std::string> link_target;
};

struct DirTask {
  std::string abs_path;
  std::string rel_prefix;
};

struct WalkResult {
  std::vector<Candidate> candidates;
  std::vector<std::string> nested;
  int64_t bytes = 0;
};

uint32_t ModeOf(const platform::FileInfo& info) {
  if (info.IsSymlink()) return kModeSymlink;
  return (info.mode & 0111) != 0 ? kModeExecutable : kModeRegular;
}

bool IsNestedWorkspace(const std::string& abs) {
  const std::string vn = platform::Join(abs, ".vn");
  auto st = platform::Lstat(vn);
  if (!st || !st->IsDir()) return false;
  return platform::Stat(platform::Join(vn, "slice.json")).has_value();
}

// The shared state of the walk workers.
class Walker {
 public:
  Walker(const Context& ctx, workspace::Ignore* ignore, const Config& cfg)
      : ctx_(ctx), ignore_(ignore), cfg_(cfg) {}

  Result<WalkResult> Run(const std::string& root, int workers) {
    stack_.push_back({root, ""});
    pending_ = 1;
    auto reg = ctx_.OnDone([this] {
      std::lock_guard l(mu_);
      cv_.notify_all();
    });
    {
      std::vector<std::jthread> threads;
      const int n = WalkWorkers(workers);
      threads.reserve(n);
      for (int i = 0; i < n; ++i) threads.emplace_back([this] { Work(); });
    }
    if (error_) return Fail(*error_);
    VN_CHECK_OK(ctx_.Err());
    std::sort(out_.candidates.begin(), out_.candidates.end(),
              [](const Candidate& a, const Candidate& b) {
                return a.rel_path < b.rel_path;
              });
    return std::move(out_);
  }

 private:
  void Work() {
    WalkResult mine;
    for (;;) {
      DirTask task;
      {
        std::unique_lock l(mu_);
        cv_.wait(l, [&] {
          return !stack_.empty() || pending_ == 0 || error_ || ctx_.Done();
        });
        if (error_ || ctx_.Done() || (stack_.empty() && pending_ == 0)) break;
        task = std::move(stack_.back());
        stack_.pop_back();
      }
      std::vector<DirTask> found;
      Status st = ReadDir(task, &mine, &found);
      std::lock_guard l(mu_);
      if (!st) {
        if (!error_) error_ = st.error();
        --pending_;
        cv_.notify_all();
        break;
      }
      for (auto& t : found) stack_.push_back(std::move(t));
      pending_ += static_cast<int>(found.size());
      --pending_;
      cv_.notify_all();
    }
    std::lock_guard l(out_mu_);
    out_.bytes += mine.bytes;
    std::move(mine.candidates.begin(), mine.candidates.end(),
              std::back_inserter(out_.candidates));
    std::move(mine.nested.begin(), mine.nested.end(),
              std::back_inserter(out_.nested));
  }

  Status ReadDir(const DirTask& task, WalkResult* mine,
                 std::vector<DirTask>* found) {
    VN_TRY(names, platform::ReadDirNames(task.abs_path));
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      VN_CHECK_OK(ctx_.Err());
      std::string rel =
          task.rel_prefix.empty() ? name : task.rel_prefix + "/" + name;
      if (ShouldSkip(rel)) continue;
      std::string abs = platform::Join(task.abs_path, name);
      VN_TRY(info, platform::Lstat(abs));
      const bool is_dir = info.IsDir();
      if (workspace::Skip(ignore_, rel, is_dir)) continue;
      if (is_dir) {
        if (!workspace::IsTrackedDir(ignore_, rel) && IsNestedWorkspace(abs)) {
          mine->nested.push_back(std::move(rel));
          continue;
        }
        found->push_back({std::move(abs), std::move(rel)});
        continue;
      }
      VN_TRY(global, CheckoutGlobalPath(rel, cfg_));
      Candidate c;
      c.global_path = std::move(global);
      c.mode = ModeOf(info);
      if (info.IsSymlink()) {
        VN_TRY(target, platform::Readlink(abs));
        c.size = static_cast<int64_t>(target.size());
        c.link_target = std::move(target);
      } else {
        c.size = info.size;
        c.mtime_ns = info.mtime_ns;
      }
      c.abs_path = std::move(abs);
      c.rel_path = std::move(rel);
      mine->bytes += c.size;
      mine->candidates.push_back(std::move(c));
    }
    return Ok();
  }

  const Context& ctx_;
  workspace::Ignore* ignore_;
  const Config& cfg_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<DirTask> stack_;
  int pending_ = 0;
  std::optional<vn::Error> error_;
  std::mutex out_mu_;
  WalkResult out_;
};

void RecordStatCache(const std::string& root,
                     const workspace::StatCache& previous,
                     const BaseSnapshotFiles* base,
                     const std::vector<Candidate>& candidates,
                     const std::vector<std::string>& hashes,
                     int64_t scan_start_ns) {
  const int64_t cutoff = scan_start_ns - 10'000'000;
  workspace::StatCacheFiles next;
  for (size_t i = 0; i < candidates.size(); ++i) {
    const Candidate& c = candidates[i];
    if (c.link_target || c.mtime_ns >= cutoff) continue;
    next.emplace(c.rel_path, workspace::StatCacheEntry{c.size, c.mtime_ns,
                                                       c.mode, hashes[i]});
  }
  if (next == previous.files) return;
  workspace::WriteStatCacheWithBase(root, next, base);
}

int64_t WallNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

bool ShouldSkip(std::string_view rel) {
  const size_t slash = rel.find('/');
  if (slash == std::string_view::npos) {
    if (rel == ".agent-meta.json") return true;
    if (rel.starts_with(".agent-meta-") && rel.ends_with(".tmp")) return true;
  }
  const size_t last = rel.rfind('/');
  std::string_view tail =
      last == std::string_view::npos ? rel : rel.substr(last + 1);
  if (tail == ".vn") return true;
  std::string_view first = rel.substr(0, slash);
  return first == ".vn" || first == ".git" || first == ".vornwell";
}

Result<std::string> CheckoutGlobalPath(std::string_view rel,
                                       const Config& cfg) {
  VN_CHECK_OK(EnsureNotReservedVnPath(rel));
  std::string global = paths::Clean("/" + std::string(rel));
  if (cfg.included_paths.empty()) {
    return Fail("workspace has no included paths");
  }
  if (paths::InAnyPrefix(cfg.included_paths, global)) return global;
  return Fail(OutsideSliceError(global));
}

Result<std::vector<cache::Object>> HashWorkspaceFiles(
    const Context& ctx, const std::vector<std::string>& abs_paths, int workers,
    const HashFunc& hash) {
  std::vector<cache::Object> out(abs_paths.size());
  if (abs_paths.empty()) return out;
  if (workers < 1) workers = DefaultHashWorkers();
  workers = std::min<int>(workers, static_cast<int>(abs_paths.size()));
  std::atomic<size_t> next{0};
  std::mutex mu;
  std::optional<vn::Error> first;
  {
    std::vector<std::jthread> threads;
    threads.reserve(workers);
    for (int w = 0; w < workers; ++w) {
      threads.emplace_back([&] {
        for (;;) {
          if (ctx.Done()) return;
          const size_t i = next.fetch_add(1);
          if (i >= abs_paths.size()) return;
          auto r = hash(abs_paths[i]);
          if (r) {
            out[i] = std::move(*r);
            continue;
          }
          std::lock_guard l(mu);
          if (!first) {
            first = r.error().Wrap(
                fmt::format("hash workspace file {}", abs_paths[i]));
          }
        }
      });
    }
  }
  if (first) return Fail(*first);
  VN_CHECK_OK(ctx.Err());
  return out;
}

Result<WorkingFiles> ScanFiles(const Host& host, const Config& cfg,
                               const BaseSnapshotFiles* base) {
  return ScanFilesWithStats(Context::Background(), host, cfg,
                            DefaultHashWorkers(), base, nullptr);
}

Result<WorkingFiles> ScanFilesWithStats(const Context& ctx, const Host& host,
                                        const Config& cfg, int workers,
                                        const BaseSnapshotFiles* base,
                                        ScanStats* stats) {
  ScanStats local_stats;
  if (stats == nullptr) stats = &local_stats;
  *stats = {};
  VN_TRY(cache, HostObjectCache(host));
  VN_TRY(root, HostWorkspaceRoot(host));
  if (cfg.included_paths.empty()) {
    return Fail("workspace has no included paths");
  }
  BaseSnapshot own;
  const BaseSnapshotFiles* reference = nullptr;
  if (base == nullptr) {
    VN_TRY(snap, HostReadBaseSnapshot(host));
    own = std::move(snap);
    base = &own.files;
    reference = base;
  }
  workspace::Ignore ignore(root, {base}, cfg);

  const auto walk_start = Clock::now();
  const int64_t scan_start_ns = WallNowNs();
  workspace::StatCache previous;
  std::jthread reader(
      [&] { previous = workspace::ReadStatCacheWithBase(root, reference); });
  Walker walker(ctx, &ignore, cfg);
  auto walked = walker.Run(root, workers);
  reader.join();
  stats->walk_duration = Clock::now() - walk_start;
  if (!walked) return Fail(walked.error());

  std::sort(walked->nested.begin(), walked->nested.end());
  for (const std::string& n : walked->nested) {
    HostStderr(host) << "warning: skipping " << n
                     << ": it is another vn workspace (it has its own .vn); "
                        "its files are not part of this one\n";
  }

  const auto& candidates = walked->candidates;
  std::vector<std::string> hashes(candidates.size());
  std::vector<size_t> todo;
  std::vector<std::string> todo_paths;
  std::unordered_map<std::string, const std::string*> links;
  for (size_t i = 0; i < candidates.size(); ++i) {
    const Candidate& c = candidates[i];
    if (c.link_target) {
      links.emplace(c.abs_path, &*c.link_target);
    } else if (auto h = previous.Hash(c.rel_path, c.size, c.mtime_ns, c.mode)) {
      hashes[i] = std::move(*h);
      continue;
    }
    todo.push_back(i);
    todo_paths.push_back(c.abs_path);
  }

  const auto hash_start = Clock::now();
  if (!todo.empty()) {
    stats->hash_workers =
        std::min<int>(workers < 1 ? DefaultHashWorkers() : workers,
                      static_cast<int>(todo.size()));
  }
  cache::ObjectCache* oc = cache.get();
  VN_TRY(objects, HashWorkspaceFiles(ctx, todo_paths, stats->hash_workers,
                                     [&](const std::string& abs) {
                                       if (!links.empty()) {
                                         auto it = links.find(abs);
                                         if (it != links.end()) {
                                           return oc->PutBytes(*it->second);
                                         }
                                       }
                                       return oc->PutFile(abs);
                                     }));
  stats->hash_duration = Clock::now() - hash_start;
  for (size_t k = 0; k < todo.size(); ++k) {
    hashes[todo[k]] = std::move(objects[k].content_hash);
  }

  RecordStatCache(root, previous, reference, candidates, hashes, scan_start_ns);

  WorkingFiles out;
  out.reserve(candidates.size());
  for (size_t i = 0; i < candidates.size(); ++i) {
    const Candidate& c = candidates[i];
    out.emplace(c.global_path,
                WorkingFile{c.global_path, c.rel_path, std::move(hashes[i]),
                            c.mode, c.size, c.abs_path});
  }
  stats->file_count = static_cast<int>(candidates.size());
  stats->byte_count = walked->bytes;
  return out;
}

}  // namespace vn::worktree
