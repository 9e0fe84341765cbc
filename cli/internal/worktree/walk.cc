#include "cli/internal/worktree/walk.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <type_traits>

#include "cli/internal/workspace/confined.h"
#include "cli/internal/worktree/walk_finds.h"
#include "core/encoding/utf8.h"
#include "core/paths/paths.h"
#include "core/strings/text_blocks.h"
#include "platform/dir_handle.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/heap.h"

namespace vn::worktree {

namespace {

using internal::CandidateRoom;
using internal::FolderFinds;
using internal::Gather;
using internal::SubBefore;
using internal::TextRoom;
using internal::WalkPart;
using internal::WalkRoom;
using internal::WalkStore;

// A folder's handle, kept open for its subfolders' tasks until each has
// opened its own through it; the walk counts how many are open.
struct SharedDir {
  SharedDir(platform::DirHandle d, std::atomic<int>* open)
      : dir(std::move(d)), open(open) {}
  SharedDir(const SharedDir&) = delete;
  SharedDir& operator=(const SharedDir&) = delete;
  ~SharedDir() { open->fetch_sub(1, std::memory_order_relaxed); }
  platform::DirHandle dir;
  std::atomic<int>* open;
};

// How many folders' handles are kept open for their subfolders at most. The
// kernel grows a process's table of open files past 64 by waiting for every
// thread of it to pass a quiet point, which stalls the walkers' opens; the
// folders kept at once are about the walkers times the tree's depth.
constexpr int kMaxSharedDirs = 32;

struct DirTask {
  std::string abs_path;          // the directory, as opened
  std::string abs_prefix;        // what its entries' absolute paths start with
  std::string_view rel_prefix;   // in a walker's text (the root's is empty)
  FolderFinds* finds = nullptr;  // what the folder's walk fills in
  // Whether the folder's entries that are not tracked are all skipped.
  bool only_tracked = false;
  // The folder holding this one, when its handle was kept: the folder is
  // opened through it by its name, abs_path's last name_size bytes.
  std::shared_ptr<const SharedDir> parent;
  size_t name_size = 0;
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

using Entry = platform::DirHandle::EntryView;

// Whether the entries, sorted by name, hold one of that name.
bool Listed(const std::vector<Entry>& sorted, std::string_view name) {
  auto it = std::partition_point(sorted.begin(), sorted.end(),
                                 [&](const Entry& e) { return e.name < name; });
  return it != sorted.end() && it->name == name;
}

// The folders waiting to be walked at which the caller's thread, walking
// alone, starts the other walkers.
constexpr size_t kWaitingForMoreWalkers = 4;

// The shared state of the walk workers.
class Walker {
 public:
  Walker(const Context& ctx, workspace::Ignore* ignore, const Config& cfg)
      : ctx_(ctx), ignore_(ignore), cfg_(cfg) {}

  Result<WalkResult> Run(const std::string& root, int workers) {
    auto top = std::make_unique<FolderFinds>();
    stack_.push_back({root, RootPrefix(root), "", top.get(), false});
    pending_ = 1;
    auto reg = ctx_.OnDone([this] {
      std::lock_guard l(mu_);
      cv_.notify_all();
    });
    RunWalkers(workers);
    // Folders whose lookups were answered from a base the caller's was still
    // being made from, where the two may differ, are walked again.
    if (!error_ && !ctx_.Done() && ignore_ != nullptr) {
      const std::vector<const void*> unsure = ignore_->Unsure();
      if (!unsure.empty()) {
        walked_again_ = true;
        for (const void* tag : unsure)
          Again(root, static_cast<FolderFinds*>(const_cast<void*>(tag)));
        RunWalkers(workers);
      }
    }
    if (error_) return Fail(*error_);
    VN_CHECK_OK(ctx_.Err());
    return Merge(std::move(top));
  }

 private:
  // The caller's thread is the first walker. The others start once more
  // folders wait than one walker takes at once, or a folder waits for the
  // base: a checkout of a few folders is walked before a thread would have
  // started.
  void RunWalkers(int workers) {
    const int n = WalkWorkers(workers);
    if (parts_.size() < static_cast<size_t>(n))
      parts_.resize(static_cast<size_t>(n));
    helpers_wanted_ = n - 1;
    Work(0);
    helpers_.clear();
  }

  // Starts the other walkers; on the caller's thread only.
  void StartHelpers() {
    const int n = std::exchange(helpers_wanted_, 0);
    if (n <= 0) return;
    helpers_.reserve(static_cast<size_t>(n));
    // What the walkers find is freed by the caller's thread.
    const int arena = platform::CurrentHeapArena();
    const int maker = platform::CurrentProcessor();
    for (int i = 1; i <= n; ++i) {
      helpers_.emplace_back([this, arena, maker, i] {
        platform::StartBeside(maker, i);
        platform::UseHeapArena(arena);
        Work(static_cast<size_t>(i));
      });
    }
  }

  // Puts the folder on the stack to be walked again (no walker running):
  // what it found of its own is let go, its subfolders kept aside for the
  // walk to take over those it finds again, walked as they were.
  void Again(const std::string& root, FolderFinds* finds) {
    const CandidateRoom& own = parts_[finds->part].room.candidates;
    for (size_t i = finds->begin; i < finds->end; ++i)
      parts_[finds->part].bytes -= own[i].size;
    finds->begin = finds->end = 0;
    finds->before = std::move(finds->subs);
    finds->subs.clear();
    std::string abs = root;
    if (!finds->rel.empty()) {
      abs = RootPrefix(root);
      abs += finds->rel;
    }
    std::string prefix = finds->rel.empty() ? RootPrefix(root) : abs + '/';
    stack_.push_back({std::move(abs), std::move(prefix), finds->rel, finds,
                      finds->only_tracked});
    ++pending_;
  }

  void Work(size_t part) {
    WalkPart& mine = parts_[part];
    // The listing's room is the walker's, reused from folder to folder.
    platform::DirHandle::Listing listing;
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
      Status st = ReadDir(task, &listing, part, &mine, &found);
      bool more_walkers = false;
      {
        std::lock_guard l(mu_);
        if (!st) {
          if (!error_) error_ = st.error();
          --pending_;
          cv_.notify_all();
          break;
        }
        Push(found);
        --pending_;
        // Walkers wait for work or for the end: a folder that found none
        // wakes nobody unless it was the last.
        if (pending_ == 0 || found.size() > 1) {
          cv_.notify_all();
        } else if (found.size() == 1) {
          cv_.notify_one();
        }
        more_walkers = part == 0 && helpers_wanted_ > 0 &&
                       stack_.size() >= kWaitingForMoreWalkers;
      }
      if (more_walkers) StartHelpers();
    }
  }

  // Puts the folders found on the stack (mu_ held). While the base is still
  // being read, the first folder in path order goes on top: its tracked
  // names are the first to be in.
  void Push(std::vector<DirTask>& found) {
    if (ignore_ != nullptr && ignore_->Filling()) {
      for (auto it = found.rbegin(); it != found.rend(); ++it)
        stack_.push_back(std::move(*it));
    } else {
      for (auto& t : found) stack_.push_back(std::move(t));
    }
    pending_ += static_cast<int>(found.size());
  }

  // Hands the folders found so far to the other walkers at once, for a
  // folder whose listing waits for the base to be read: its subfolders are
  // walked while it waits for the rest.
  void HandOut(std::vector<DirTask>* found, size_t part) {
    {
      std::lock_guard l(mu_);
      Push(*found);
      found->clear();
      cv_.notify_one();
    }
    if (part == 0) StartHelpers();
  }

  // Joins the workers' results into one: the folders' candidates as
  // pointers in path order, each left where its walker put it.
  WalkResult Merge(std::unique_ptr<FolderFinds> top) {
    WalkResult out;
    out.link_targets = std::move(link_targets_);
    out.odd_globals = std::move(odd_globals_);
    Gather(top.get(), parts_, &out);
    auto store = std::make_shared<WalkStore>();
    store->top = std::move(top);
    store->rooms.reserve(parts_.size());
    for (WalkPart& p : parts_) {
      std::move(p.nested.begin(), p.nested.end(),
                std::back_inserter(out.nested));
      std::move(p.bad_names.begin(), p.bad_names.end(),
                std::back_inserter(out.bad_names));
      out.bytes += p.bytes;
      store->rooms.push_back(std::move(p.room));
    }
    // A folder walked again named what it holds again.
    if (walked_again_) {
      for (std::vector<std::string>* names : {&out.nested, &out.bad_names}) {
        std::sort(names->begin(), names->end());
        names->erase(std::unique(names->begin(), names->end()), names->end());
      }
    }
    parts_.clear();
    out.storage = std::move(store);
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
  Status ReadDir(DirTask& task, platform::DirHandle::Listing* listing,
                 size_t part, WalkPart* mine, std::vector<DirTask>* found) {
    const bool below_root = !task.rel_prefix.empty();
    FolderFinds& finds = *task.finds;
    // A tracked folder below a folder walked for its tracked entries only
    // was not stat'ed there: it is opened here without following a link,
    // and what is no folder (any more) holds none of the checkout's files;
    // nor does a listed folder gone (or replaced) since its parent's listing.
    const bool must_be_folder = below_root && task.only_tracked;
    auto opened = OpenTask(task, must_be_folder);
    if (!opened && below_root &&
        platform::DirHandle::NotAFolder(opened.error())) {
      finds.part = part;
      finds.begin = finds.end = mine->room.candidates.size();
      return Ok();
    }
    if (!opened) {
      // A directory that cannot be listed may still be searchable.
      if (below_root && !task.only_tracked &&
          !workspace::IsTrackedDir(ignore_, task.rel_prefix) &&
          IsNestedWorkspace(task.abs_path)) {
        mine->nested.emplace_back(task.rel_prefix);
        return Ok();
      }
      return Fail(opened.error());
    }
    platform::DirHandle& dir = *opened;
    finds.part = part;
    finds.begin = mine->room.candidates.size();
    // Empty until the folder's files are placed: a folder that turns out to
    // be a nested workspace places none.
    finds.end = finds.begin;
    if (task.only_tracked) {
      VN_CHECK_OK(ReadTracked(task, dir, mine, found));
      PlaceSubs(finds, *mine);
      Share(std::move(dir), found);
      return Ok();
    }
    // The listing says which entries are folders: they need no stat.
    VN_CHECK_OK(dir.List(listing));
    std::vector<Entry>& entries = listing->entries;
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.name < b.name; });
    if (below_root && Listed(entries, ".vn") &&
        !workspace::IsTrackedDir(ignore_, task.rel_prefix) &&
        IsNestedWorkspace(dir)) {
      mine->nested.emplace_back(task.rel_prefix);
      return Ok();
    }
    // The rules of this folder are looked up once, not for every entry.
    workspace::Ignore::Folder rules;
    if (ignore_ != nullptr)
      rules = ignore_->Enter(task.rel_prefix, Listed(entries, ".gitignore"),
                             task.finds);
    const bool may_skip = rules.may_skip();
    // Cancellation is looked at once in a while, not per entry: asking takes
    // a lock that every walker shares.
    size_t seen = 0;
    platform::FileInfo info;
    std::string& rel = mine->rel;
    const size_t base = StartRel(task, &rel);
    const bool plain_folder = PlainCheckoutFolder(task.rel_prefix, cfg_);
    // Whether the base's files the rules look up are still being read.
    const bool filling = may_skip && ignore_->Filling();
    for (const Entry& entry : entries) {
      const std::string_view name = entry.name;
      if (seen++ % 1024 == 0) VN_CHECK_OK(ctx_.Err());
      rel.resize(base);
      rel += name;
      // What a writer killed part-way left under its temporary name goes.
      if (workspace::IsStaleCheckoutTemp(name)) {
        (void)platform::Remove(task.abs_prefix + std::string(name));
      }
      if (below_root ? ShouldSkipInFolder(name) : ShouldSkip(rel)) continue;
      bool is_dir = entry.kind == platform::DirHandle::Kind::kDir;
      if (!is_dir) {
        auto st = dir.Lstat(entry);
        // An entry gone since the listing (a save's temporary file, renamed
        // over its file) is not there.
        if (!st && platform::IsNotExist(st.error())) continue;
        if (!st) return Fail(st.error());
        info = *st;
        is_dir = info.IsDir();
      }
      if (may_skip && ignore_->SkipIn(rules, rel, is_dir)) continue;
      if (is_dir) {
        // A folder the rules ignore keeps only its tracked entries (it was
        // not skipped, so it holds some): they are looked up rather than
        // listed, as the folders below it are.
        const bool only_tracked = may_skip && ignore_->RulesIgnoreDir(rel);
        AddSub(task, name, rel, only_tracked, mine, found);
        if (filling) HandOut(found, part);
        continue;
      }
      VN_CHECK_OK(AddFile(dir, name, rel, info,
                          plain_folder && PlainCheckoutName(name), mine));
    }
    PlaceSubs(finds, *mine);
    Share(std::move(dir), found);
    return Ok();
  }

  // Opens a task's folder: through its parent's handle when that was kept
  // (which is then let go), else by its path.
  static Result<platform::DirHandle> OpenTask(DirTask& task, bool folder_only) {
    if (task.parent != nullptr) {
      auto opened = platform::DirHandle::OpenIn(task.parent->dir, task.abs_path,
                                                task.name_size, folder_only);
      task.parent.reset();
      return opened;
    }
    return folder_only ? platform::DirHandle::OpenFolder(task.abs_path)
                       : platform::DirHandle::Open(task.abs_path);
  }

  // Keeps a folder's handle for its subfolders to be opened through, unless
  // too many are kept already (they are then opened by their paths).
  void Share(platform::DirHandle&& dir, std::vector<DirTask>* found) {
    if (found->empty()) return;
    if (shared_open_.fetch_add(1, std::memory_order_relaxed) >=
        kMaxSharedDirs) {
      shared_open_.fetch_sub(1, std::memory_order_relaxed);
      return;
    }
    auto shared =
        std::make_shared<const SharedDir>(std::move(dir), &shared_open_);
    for (DirTask& t : *found) t.parent = shared;
  }

  // A folder whose untracked entries are all skipped: its tracked files are
  // stat'ed by name, its folders that hold tracked files walked the same
  // way, and what stands at none of those names is never looked at. What
  // the listing would have given is the same: an entry that is not tracked
  // is skipped, a tracked file that is missing or now a folder is not a
  // file of the checkout, and a tracked folder that is missing or no longer
  // a folder holds none.
  Status ReadTracked(const DirTask& task, const platform::DirHandle& dir,
                     WalkPart* mine, std::vector<DirTask>* found) {
    std::vector<std::string_view>& files = mine->tracked_files;
    std::vector<std::string_view>& dirs = mine->tracked_dirs;
    ignore_->TrackedIn(task.rel_prefix, &files, &dirs, task.finds);
    std::string& rel = mine->rel;
    const size_t base = StartRel(task, &rel);
    const bool below_root = base != 0;
    const bool plain_folder = PlainCheckoutFolder(task.rel_prefix, cfg_);
    size_t seen = 0;
    for (const std::string_view name : files) {
      if (seen++ % 1024 == 0) VN_CHECK_OK(ctx_.Err());
      rel.resize(base);
      rel += name;
      if (below_root ? ShouldSkipInFolder(name) : ShouldSkip(rel)) continue;
      // A plain name holds no NUL: its copy at the end of rel is the
      // NUL-terminated name the stat needs.
      const bool plain_name = PlainCheckoutName(name);
      auto st = plain_name ? dir.LstatZ(rel.c_str() + base) : dir.Lstat(name);
      if (!st) {
        if (platform::IsNotExist(st.error())) continue;
        return Fail(st.error());
      }
      if (st->IsDir()) continue;
      VN_CHECK_OK(
          AddFile(dir, name, rel, *st, plain_folder && plain_name, mine));
    }
    // A tracked folder is not stat'ed here: its own walk opens it without
    // following a link, which tells a folder from the rest.
    for (const std::string_view name : dirs) {
      rel.resize(base);
      rel += name;
      if (below_root ? ShouldSkipInFolder(name) : ShouldSkip(rel)) continue;
      AddSub(task, name, rel, true, mine, found);
    }
    return Ok();
  }

  // Starts *rel as the folder's entries' relative paths start, and returns
  // its length: each entry's name is appended in turn.
  static size_t StartRel(const DirTask& task, std::string* rel) {
    rel->assign(task.rel_prefix);
    if (!rel->empty()) *rel += '/';
    return rel->size();
  }

  // A subfolder to walk, its finds kept by the folder's. A folder walked
  // again takes over what its first walk found of the subfolder, which was
  // walked then as it would be now.
  static void AddSub(const DirTask& task, std::string_view name,
                     std::string_view rel, bool only_tracked, WalkPart* mine,
                     std::vector<DirTask>* found) {
    for (FolderFinds::Sub& was : task.finds->before) {
      if (was.finds != nullptr && was.rel == rel &&
          was.finds->only_tracked == only_tracked) {
        task.finds->subs.push_back({was.rel, 0, was.finds});
        was.finds = nullptr;
        return;
      }
    }
    std::string abs = task.abs_prefix;
    abs += name;
    std::string prefix = abs + '/';
    FolderFinds* sub = &mine->room.folders.emplace_back();
    const std::string_view own = mine->room.text.Keep(rel);
    sub->rel = own;
    sub->only_tracked = only_tracked;
    found->push_back({std::move(abs), std::move(prefix), own, sub, only_tracked,
                      nullptr, name.size()});
    task.finds->subs.push_back({own, 0, sub});
  }

  // A file (or link) of the folder as a candidate, in name order. A plain
  // path (its folder's and its name's, see PlainCheckoutFolder) needs no
  // check of its own and is its own account-rooted path.
  Status AddFile(const platform::DirHandle& dir, std::string_view name,
                 std::string_view rel, const platform::FileInfo& info,
                 bool plain, WalkPart* mine) {
    int32_t global = -1;
    if (!plain) {
      // A name the service cannot hold is left out and named, as a path the
      // checkout cannot hold is, rather than stopping the whole scan.
      if (!encoding::ValidUTF8(rel)) {
        mine->bad_names.emplace_back(rel);
        return Ok();
      }
      std::string& checked = mine->global;
      VN_CHECK_OK(CheckCheckoutPath(rel, cfg_, &checked));
      if (checked.size() != rel.size() + 1 ||
          std::string_view(checked).substr(1) != rel) {
        global = AddRare(&odd_globals_, checked);
      }
    }
    int32_t link = -1;
    int64_t size = info.size;
    if (info.IsSymlink()) {
      auto target = dir.Readlink(name);
      // A link gone, or no longer a link, since its stat is not there.
      if (!target && (platform::IsNotExist(target.error()) ||
                      platform::ErrnoOf(target.error()) == EINVAL)) {
        return Ok();
      }
      if (!target) return Fail(target.error());
      size = static_cast<int64_t>(target->size());
      link = AddRare(&link_targets_, std::move(*target));
    }
    Candidate& c = mine->room.candidates.Add();
    c.rel_path = mine->room.text.Keep(rel);
    c.mode = ModeOf(info);
    c.link = link;
    c.global = global;
    c.size = size;
    c.mtime_ns = link >= 0 ? 0 : info.mtime_ns;
    mine->bytes += c.size;
    return Ok();
  }

  // The folder's files came in name order, which is their path order; each
  // subfolder's files go after the files before its name and a "/".
  void PlaceSubs(FolderFinds& finds, WalkPart& mine) {
    const CandidateRoom& own = mine.room.candidates;
    finds.end = own.size();
    std::sort(finds.subs.begin(), finds.subs.end(),
              [](const FolderFinds::Sub& a, const FolderFinds::Sub& b) {
                return SubBefore(a.rel, b.rel);
              });
    for (FolderFinds::Sub& sub : finds.subs) {
      // The first of the folder's files that comes after the subfolder's.
      size_t lo = finds.begin, hi = finds.end;
      while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        if (SubBefore(sub.rel, own[mid].rel_path)) {
          hi = mid;
        } else {
          lo = mid + 1;
        }
      }
      sub.before = lo - finds.begin;
    }
  }

  const Context& ctx_;
  workspace::Ignore* ignore_;
  const Config& cfg_;
  // The folders' handles kept open (before stack_, whose tasks hold some).
  std::atomic<int> shared_open_{0};
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<DirTask> stack_;
  int pending_ = 0;
  bool walked_again_ = false;
  std::optional<vn::Error> error_;
  std::mutex out_mu_;
  std::vector<WalkPart> parts_;
  // The walkers beside the caller's thread, and how many are still to start
  // (read and written by the caller's thread only).
  std::vector<std::jthread> helpers_;
  int helpers_wanted_ = 0;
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
