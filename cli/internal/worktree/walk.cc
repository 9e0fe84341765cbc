#include "cli/internal/worktree/walk.h"

#include <algorithm>
#include <condition_variable>
#include <iterator>
#include <mutex>
#include <optional>
#include <thread>

#include "cli/clibase/error.h"
#include "cli/internal/workspace/confined.h"
#include "core/encoding/quote.h"
#include "core/encoding/utf8.h"
#include "core/paths/paths.h"
#include "platform/dir_handle.h"
#include "platform/fs.h"
#include "platform/heap.h"

namespace vn::worktree {

namespace {

// True when "/" + rel is already in the form paths::Clean gives: no empty,
// "." or ".." segment and no trailing "/".
bool IsCleanRelative(std::string_view rel) {
  if (rel.empty()) return false;
  size_t start = 0;
  for (;;) {
    const size_t slash = rel.find('/', start);
    const std::string_view seg = rel.substr(
        start, slash == std::string_view::npos ? slash : slash - start);
    if (seg.empty() || seg == "." || seg == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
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
  // A file a writer killed part-way left under its temporary name.
  if (workspace::IsCheckoutTempName(tail)) return true;
  std::string_view first = rel.substr(0, slash);
  return first == ".vn" || first == ".git" || first == ".vornwell";
}

Status CheckCheckoutPath(std::string_view rel, const Config& cfg,
                         std::string* global) {
  // A reserved segment needs the letters ".vn" somewhere in the path; the
  // walk's paths almost never hold them, nor anything for Clean to change.
  if (rel.find(".vn") != std::string_view::npos) {
    VN_CHECK_OK(EnsureNotReservedVnPath(rel));
  }
  // The service keeps paths as UTF-8 text; a name of other bytes is refused
  // here, by its path, rather than by the server's decoding of the request.
  if (!encoding::ValidUTF8(rel)) {
    return Fail(clibase::UserError(
        "invalid_path",
        "file name is not valid UTF-8: " + encoding::Quote(rel),
        "Rename the file to a UTF-8 name, or list it in .gitignore."));
  }
  global->clear();
  global->reserve(rel.size() + 1);
  *global += '/';
  *global += rel;
  if (!IsCleanRelative(rel)) *global = paths::Clean(*global);
  if (cfg.included_paths.empty()) {
    return Fail("workspace has no included paths");
  }
  if (paths::InAnyPrefix(cfg.included_paths, *global)) return Ok();
  return Fail(OutsideSliceError(*global));
}

Result<std::string> CheckoutGlobalPath(std::string_view rel,
                                       const Config& cfg) {
  std::string global;
  VN_CHECK_OK(CheckCheckoutPath(rel, cfg, &global));
  return global;
}

namespace {

struct DirTask {
  std::string abs_path;    // the directory, as opened
  std::string abs_prefix;  // what its entries' absolute paths start with
  std::string rel_prefix;
};

// What one walker found.
struct WalkPart {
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

// The same test through a handle on the directory.
bool IsNestedWorkspace(const platform::DirHandle& dir) {
  auto st = dir.Lstat(".vn");
  if (!st || !st->IsDir()) return false;
  return dir.Stat(".vn/slice.json").has_value();
}

using Entry = platform::DirHandle::Entry;

// Whether the entries, sorted by name, hold one of that name.
bool Listed(const std::vector<Entry>& sorted, std::string_view name) {
  auto it = std::partition_point(
      sorted.begin(), sorted.end(),
      [&](const Entry& e) { return std::string_view(e.name) < name; });
  return it != sorted.end() && it->name == name;
}

// The shared state of the walk workers.
class Walker {
 public:
  Walker(const Context& ctx, workspace::Ignore* ignore, const Config& cfg)
      : ctx_(ctx), ignore_(ignore), cfg_(cfg) {}

  Result<WalkResult> Run(const std::string& root, int workers) {
    stack_.push_back({root, RootPrefix(root), ""});
    pending_ = 1;
    auto reg = ctx_.OnDone([this] {
      std::lock_guard l(mu_);
      cv_.notify_all();
    });
    {
      std::vector<std::jthread> threads;
      const int n = WalkWorkers(workers);
      threads.reserve(n);
      // What the walkers find is freed by the caller's thread.
      const int arena = platform::CurrentHeapArena();
      for (int i = 0; i < n; ++i) {
        threads.emplace_back([this, arena] {
          platform::UseHeapArena(arena);
          Work();
        });
      }
    }
    if (error_) return Fail(*error_);
    VN_CHECK_OK(ctx_.Err());
    return Merge();
  }

 private:
  void Work() {
    WalkPart mine;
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
      // Walkers wait for work or for the end: a folder that found none
      // wakes nobody unless it was the last.
      if (pending_ == 0 || found.size() > 1) {
        cv_.notify_all();
      } else if (found.size() == 1) {
        cv_.notify_one();
      }
    }
    // Each walker puts its own finds in path order, all at once, so that
    // joining them is a merge.
    std::sort(mine.candidates.begin(), mine.candidates.end(),
              [](const Candidate& a, const Candidate& b) {
                return a.rel_path < b.rel_path;
              });
    std::lock_guard l(out_mu_);
    parts_.push_back(std::move(mine));
  }

  // Joins the workers' results into one: their candidates merged in path
  // order as pointers, each left where its walker put it.
  WalkResult Merge() {
    WalkResult out;
    size_t n = 0;
    for (const WalkPart& p : parts_) n += p.candidates.size();
    out.candidates.reserve(n);
    out.link_targets = std::move(link_targets_);
    out.odd_globals = std::move(odd_globals_);
    // The part whose next candidate comes first is on top.
    std::vector<size_t> next(parts_.size(), 0);
    auto later = [&](size_t a, size_t b) {
      return parts_[b].candidates[next[b]].rel_path <
             parts_[a].candidates[next[a]].rel_path;
    };
    std::vector<size_t> heads;
    for (size_t k = 0; k < parts_.size(); ++k) {
      if (!parts_[k].candidates.empty()) heads.push_back(k);
    }
    std::make_heap(heads.begin(), heads.end(), later);
    while (!heads.empty()) {
      std::pop_heap(heads.begin(), heads.end(), later);
      const size_t k = heads.back();
      out.candidates.push_back(&parts_[k].candidates[next[k]++]);
      if (next[k] < parts_[k].candidates.size()) {
        std::push_heap(heads.begin(), heads.end(), later);
      } else {
        heads.pop_back();
      }
    }
    for (WalkPart& p : parts_) {
      std::move(p.nested.begin(), p.nested.end(),
                std::back_inserter(out.nested));
      out.bytes += p.bytes;
      out.storage.push_back(std::move(p.candidates));
    }
    parts_.clear();
    return out;
  }

  // Links and paths that cleaning changed are rare: they go into lists of
  // all walkers.
  int32_t AddRare(std::vector<std::string>* list, std::string s) {
    std::lock_guard l(out_mu_);
    list->push_back(std::move(s));
    return static_cast<int32_t>(list->size() - 1);
  }

  // Lists one directory and stats its entries through one handle on it. A
  // directory below the root that holds another workspace's .vn is reported
  // as nested instead, unless the base snapshot tracks files in it.
  Status ReadDir(const DirTask& task, WalkPart* mine,
                 std::vector<DirTask>* found) {
    const bool below_root = !task.rel_prefix.empty();
    auto opened = platform::DirHandle::Open(task.abs_path);
    if (!opened) {
      // A directory that cannot be listed may still be searchable.
      if (below_root && !workspace::IsTrackedDir(ignore_, task.rel_prefix) &&
          IsNestedWorkspace(task.abs_path)) {
        mine->nested.push_back(task.rel_prefix);
        return Ok();
      }
      return Fail(opened.error());
    }
    platform::DirHandle& dir = *opened;
    // The listing says which entries are folders: they need no stat.
    VN_TRY(entries, dir.Entries());
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.name < b.name; });
    if (below_root && Listed(entries, ".vn") &&
        !workspace::IsTrackedDir(ignore_, task.rel_prefix) &&
        IsNestedWorkspace(dir)) {
      mine->nested.push_back(task.rel_prefix);
      return Ok();
    }
    // The rules of this folder are looked up once, not for every entry.
    workspace::Ignore::Folder rules;
    if (ignore_ != nullptr)
      rules = ignore_->Enter(task.rel_prefix, Listed(entries, ".gitignore"));
    const bool may_skip = rules.may_skip();
    // Cancellation is looked at once in a while, not per entry: asking takes
    // a lock that every walker shares.
    size_t seen = 0;
    std::string global;  // each entry's account-rooted path, in turn
    platform::FileInfo info;
    for (const Entry& entry : entries) {
      const std::string& name = entry.name;
      if (seen++ % 1024 == 0) VN_CHECK_OK(ctx_.Err());
      std::string rel;
      if (below_root) {
        rel.reserve(task.rel_prefix.size() + 1 + name.size());
        rel = task.rel_prefix;
        rel += '/';
      }
      rel += name;
      // What a writer killed part-way left under its temporary name goes.
      if (workspace::IsStaleCheckoutTemp(name)) {
        (void)platform::Remove(task.abs_prefix + name);
      }
      if (ShouldSkip(rel)) continue;
      bool is_dir = entry.kind == platform::DirHandle::Kind::kDir;
      if (!is_dir) {
        VN_TRY(st, dir.Lstat(name));
        info = st;
        is_dir = info.IsDir();
      }
      if (may_skip && ignore_->SkipIn(rules, rel, is_dir)) continue;
      if (is_dir) {
        std::string abs = task.abs_prefix + name;
        std::string prefix = abs + '/';
        found->push_back({std::move(abs), std::move(prefix), std::move(rel)});
        continue;
      }
      VN_CHECK_OK(CheckCheckoutPath(rel, cfg_, &global));
      Candidate c;
      if (global.size() != rel.size() + 1 ||
          std::string_view(global).substr(1) != rel) {
        c.global = AddRare(&odd_globals_, global);
      }
      c.mode = ModeOf(info);
      if (info.IsSymlink()) {
        VN_TRY(target, dir.Readlink(name));
        c.size = static_cast<int64_t>(target.size());
        c.link = AddRare(&link_targets_, std::move(target));
      } else {
        c.size = info.size;
        c.mtime_ns = info.mtime_ns;
      }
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
  std::vector<WalkPart> parts_;
  std::vector<std::string> link_targets_;
  std::vector<std::string> odd_globals_;
};

}  // namespace

std::string RootPrefix(const std::string& root) {
  std::string clean = paths::Clean(root);
  if (clean == "/") return clean;
  if (clean == ".") return "";
  clean += '/';
  return clean;
}

Result<WalkResult> WalkCheckout(const Context& ctx, workspace::Ignore* ignore,
                                const Config& cfg, const std::string& root,
                                int workers) {
  Walker walker(ctx, ignore, cfg);
  return walker.Run(root, workers);
}

}  // namespace vn::worktree
