// Writing a check's tree into its workspace: the plan is filled from one
// checkout stream when the server offers it, else by walking listings (up to
// 32 at once); then directories are made one after the other, missing
// contents are fetched in batches, and up to 32 files are written at once.
#include <fmt/format.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "cli/internal/runnerd/check_tree.h"
#include "client/cache/object_cache.h"
#include "core/encoding/quote.h"
#include "core/paths/paths.h"
#include "core/strings/strings.h"
#include "platform/fs.h"

namespace vn::runnerd {

namespace {

// The walk starts this many threads whatever the tree's size, while the number of file writers
// grows with the number of files up to this value.
constexpr int kParallel = 32;
// Stands in for an entry whose mode is 0. It has no execute bit, so DefaultWriteConfinedFile
// writes such a file as 0644.
constexpr uint32_t kDefaultFileMode = 0100644;

// Lists one directory into the plan; gives its subdirectories and the number
// of entries listed.
Result<std::vector<std::string>> ListIntoPlan(
    const Context& ctx, const RepoClient& client,
    const std::string& root_tree_id, const std::string& dir,
    CheckMaterializePlan& plan, int64_t max_entries, int64_t* listed) {
  // A folder may still be taken from the queue while the walk is being cancelled; this check ends
  // it before a request is sent.
  VN_CHECK_OK(ctx.Err());
  // The folder is planned before its listing is read, so an empty folder is created as well.
  VN_CHECK_OK(plan.AddDir(dir));
  pbr::ListDirectoryRequest req;
  req.set_path(LogicalAbsPath(dir));
  req.set_root_tree_id(root_tree_id);
  req.set_page_size(1000);
  VN_TRY(entries, ListCheckDirectoryAll(ctx, client, req, max_entries));
  *listed = static_cast<int64_t>(entries.size());
  std::vector<std::string> subdirs;
  for (const pbr::TreeEntry& e : entries) {
    if (e.kind() == pbr::ENTRY_KIND_FILE) {
      VN_CHECK_OK(plan.AddFile(e));
    } else if (e.kind() == pbr::ENTRY_KIND_DIRECTORY) {
      VN_TRY(n, EntryLogicalPath(&e));
      subdirs.push_back(n);
    } else {
      return Fail(fmt::format("unsupported check tree entry kind for {}: {}",
                              e.path(), EntryKindName(e.kind())));
    }
  }
  return subdirs;
}

// Walks the tree below dir with up to 32 listings at once; the first failure
// cancels the others and is returned. A folder is listed once however often
// the server names it, and the walk fails past the limits' depth or entries.
Status MaterializeDirectory(const Context& parent, const RepoClient& client,
                            std::string_view root_tree_id, std::string_view dir,
                            CheckMaterializePlan* plan,
                            const CheckTreeLimits& limits, int64_t* entries) {
  // The first folder counts as pending from the start. Workers call ListIntoPlan on the shared
  // plan without holding mu, so AddDir and AddFile must stand concurrent calls; mu guards the
  // queue, seen, pending, failure and *entries.
  if (plan == nullptr) return Fail("check materialize plan is required");
  VN_TRY(n, NormalizeCheckMaterializePath(dir));
  auto [ctx, cancel] = Context::WithCancel(parent);
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::string> queue{n};
  // Holds every folder queued so far, the starting one included, so a listing that names a folder
  // again, or one of its own ancestors, cannot make the walk go round for ever.
  std::set<std::string> seen{n};
  int pending = 1;  // queued or being listed
  std::optional<Error> failure;
  const std::string tree(root_tree_id);
  auto worker = [&] {
    std::unique_lock l(mu);
    for (;;) {
      // An empty queue alone does not end a worker, since a listing in progress may still add
      // folders. It wakes for work, for a failure, or when pending reaches 0, which means that
      // nothing is queued and nobody is listing.
      cv.wait(l, [&] { return !queue.empty() || pending == 0 || failure; });
      if (failure || queue.empty()) return;
      std::string d = std::move(queue.front());
      queue.pop_front();
      // The lock is released for the request to the server; holding it here would reduce the walk
      // to one listing at a time.
      l.unlock();
      int64_t listed = 0;
      auto subs =
          ListIntoPlan(ctx, client, tree, d, *plan, limits.entries, &listed);
      l.lock();
      *entries += listed;
      // The total runs over all workers, and over all directory prefixes of one WalkCheckTree
      // call. Reaching the limit exactly is allowed: with a limit of 100, a total of 100 passes
      // and 101 fails.
      if (subs && *entries > limits.entries) {
        subs = Fail(fmt::format("check tree lists more than {} entries",
                                limits.entries));
      }
      for (size_t i = 0; subs && i < subs->size(); ++i) {
        std::string& s = (*subs)[i];
        if (!seen.insert(s).second) continue;
        if (CheckTreeDepth(s) > limits.depth) {
          subs = Fail(fmt::format("check tree is deeper than {} folders at {}",
                                  limits.depth, s));
          break;
        }
        queue.push_back(std::move(s));
        ++pending;
      }
      // The error is stored before cancel() and is not replaced, so the cancellation errors of the
      // other listings cannot hide the cause.
      if (!subs) {
        if (!failure) failure = subs.error();
        cancel();
      }
      // Subfolders were added to pending above, before their parent is taken off. With the last
      // folder listed and two children found, pending goes 1, 3, 2; the other order would pass
      // through 0 and let waiting workers leave early.
      --pending;
      // All waiters are woken, because one listing can queue several folders or end the walk for
      // every worker.
      cv.notify_all();
    }
  };
  {
    // The jthread destructors join at the end of this block, so failure can be read below without
    // the lock.
    std::vector<std::jthread> threads;
    for (int i = 0; i < kParallel; ++i) threads.emplace_back(worker);
  }
  cancel();
  if (failure) return Fail(*failure);
  return Ok();
}

// Fills the plan from each prefix in turn. A file prefix adds one entry, and a folder prefix is
// walked with the entry count carried over from the prefixes before it.
Status WalkCheckTree(const Context& ctx, const RepoClient& client,
                     std::string_view root_tree_id,
                     const std::vector<std::string>& prefixes,
                     CheckMaterializePlan& plan,
                     const CheckTreeLimits& limits) {
  int64_t entries = 0;
  for (const std::string& p : prefixes) {
    // The root is walked directly; the other prefixes are looked up first to learn whether they
    // name a file or a folder.
    if (p == "/") {
      VN_CHECK_OK(MaterializeDirectory(ctx, client, root_tree_id, p, &plan,
                                       limits, &entries));
      continue;
    }
    VN_TRY(e, LookupCheckTreeEntry(ctx, client, root_tree_id, p));
    if (e.kind() == pbr::ENTRY_KIND_FILE) {
      VN_CHECK_OK(plan.AddFile(e));
    } else if (e.kind() == pbr::ENTRY_KIND_DIRECTORY) {
      VN_TRY(n, EntryLogicalPath(&e));
      VN_CHECK_OK(MaterializeDirectory(ctx, client, root_tree_id, n, &plan,
                                       limits, &entries));
    } else {
      return Fail(fmt::format("unsupported check tree entry kind for {}: {}",
                              p, EntryKindName(e.kind())));
    }
  }
  return Ok();
}

// Loads missing contents into the cache so that FileBytes can take them from there. Where
// prefetching is not possible it returns Ok, and FileBytes then reads the files one by one.
Status PrefetchCheckFiles(const Context& ctx, const RepoClient& client,
                          cache::ObjectCache* cache,
                          const BatchFetcherFunc& fetch,
                          std::string_view root_tree_id,
                          const std::vector<pbr::TreeEntry>& files) {
  if (!client.CanReadFiles() || cache == nullptr || !fetch) return Ok();
  // For a wrapping client, the client inside it must be able to read files too.
  if (auto* tree = dynamic_cast<const CheckTreeRepoClient*>(&client);
      tree != nullptr && !tree->inner().CanReadFiles()) {
    return Ok();
  }
  std::vector<BatchReadTarget> targets;
  for (const pbr::TreeEntry& e : files) {
    // Without a hash there is no key to look up in the cache, so such a file is left to FileBytes,
    // as are contents already cached.
    if (e.content_hash().empty() || cache->Exists(e.content_hash())) continue;
    VN_TRY(n, EntryLogicalPath(&e));
    targets.push_back({"/" + n, e.content_hash(), e.size()});
  }
  if (targets.empty()) return Ok();
  return fetch(ctx, client, *cache, root_tree_id, targets, 4);
}

// Returns one file's contents, from the cache if its hash is there, else from the server.
Result<std::string> FileBytes(const Context& ctx, const RepoClient& client,
                              cache::ObjectCache* cache,
                              std::string_view root_tree_id,
                              const std::string& logical,
                              const std::string& hash) {
  if (!hash.empty() && cache != nullptr && cache->Exists(hash)) {
    return cache->Read(hash);
  }
  pbr::ReadFileRequest req;
  req.set_root_tree_id(std::string(root_tree_id));
  req.set_path("/" + logical);
  VN_TRY(resp, client.ReadFile(ctx, req));
  if (hash.empty() || cache == nullptr) return std::string(resp->data());
  // Storing the bytes also yields their hash, which must equal the one in the tree entry. A
  // mismatch fails the whole materialization instead of writing other contents under this name.
  VN_TRY(obj, cache->PutBytes(resp->data()));
  if (obj.content_hash != hash) {
    return Fail(fmt::format(
        "check materialize content hash mismatch for {}: got {}, want {}",
        logical, obj.content_hash, hash));
  }
  return std::string(resp->data());
}

// Creates rel one component at a time below root. For "a/b/c" it handles "a", then "a/b", then
// "a/b/c"; an empty path or "." needs nothing.
Status MkdirAllInRoot(const platform::RootDir& root, std::string_view rel) {
  if (rel.empty() || rel == ".") return Ok();
  std::string cur;
  for (std::string_view seg : paths::Segments(rel)) {
    if (seg.empty() || seg == ".") continue;
    if (seg == ".." || seg == ".vn") {
      return Fail(fmt::format("refusing confined directory component {}",
                              encoding::Quote(seg)));
    }
    cur = cur.empty() ? std::string(seg) : cur + "/" + std::string(seg);
    // Lstat looks at the name itself and does not follow a link, so a symlink is refused below
    // even when it points to a folder.
    auto info = root.Lstat(cur);
    if (!info) {
      if (!platform::IsNotExist(info.error())) return std::unexpected(info.error());
      // Several writers may create the same parent at once. One of them can make it between
      // another's Lstat and Mkdir, so "already exists" is no failure.
      if (Status st = root.Mkdir(cur, 0755);
          !st && !platform::IsExist(st.error())) {
        return st;
      }
      continue;
    }
    if (info->IsSymlink() || !info->IsDir()) {
      return Fail(fmt::format("refusing to traverse non-directory ancestor {}",
                              encoding::Quote(cur)));
    }
  }
  return Ok();
}

// Needs local to be abs_dest or a path below it, with abs_dest cleaned of a trailing slash. For
// "/w" and "/w/a/b" it cuts 3 characters and gives "a/b"; for "/" and "/a/b" it cuts just 1, as
// the root already ends in the separator.
std::string RelOf(const std::string& abs_dest, const std::string& local) {
  if (local == abs_dest) return ".";
  return local.substr(abs_dest.size() + (abs_dest == "/" ? 0 : 1));
}

}  // namespace

// Creates dest itself if needed, then rel below it, and returns the absolute local path. Slashes
// around rel are removed first, so "/a/" means "a", and "/" means dest itself.
Result<std::string> DefaultEnsureConfinedDir(const std::string& dest,
                                             std::string_view rel) {
  VN_TRY(abs, platform::Absolute(dest));
  abs = paths::Clean(abs);
  VN_CHECK_OK(platform::MkdirAll(abs, 0755));
  std::string d(rel);
  while (!d.empty() && d.front() == '/') d.erase(d.begin());
  while (!d.empty() && d.back() == '/') d.pop_back();
  if (d.empty() || d == ".") return abs;
  VN_TRY(local, CheckTreeLocalPath(abs, d));
  VN_TRY(root, platform::RootDir::Open(abs));
  Status st = MkdirAllInRoot(root, RelOf(abs, local));
  (void)root.Close();
  VN_CHECK_OK(st);
  return local;
}

// Expects dest to exist, since it opens it as the root, but creates missing parents of the file.
// Returns the target path and the number of bytes written.
Result<WrittenFile> DefaultWriteConfinedFile(const std::string& dest,
                                             std::string_view rel,
                                             uint32_t mode,
                                             std::string_view content) {
  VN_TRY(target, CheckTreeTarget(dest, rel));
  VN_TRY(abs, platform::Absolute(dest));
  abs = paths::Clean(abs);
  VN_TRY(root, platform::RootDir::Open(abs));
  std::string r = RelOf(abs, target);
  std::string parent = paths::Clean(platform::Dir(r));
  if (parent != "." && !parent.empty()) {
    if (Status st = MkdirAllInRoot(root, parent); !st) {
      (void)root.Close();
      return std::unexpected(st.error());
    }
  }
  // Any execute bit gives 0755, and no execute bit gives 0644: 0100755 becomes 0755 and 0100664
  // becomes 0644. Other mode bits are not carried over.
  mode_t perm = (mode & 0111) != 0 ? 0755 : 0644;
  auto f = root.OpenFile(r, platform::OpenIntent::kReplace, perm);
  (void)root.Close();
  if (!f) return std::unexpected(f.error());
  // Results are kept until the file is closed, so a failed write does not leave it open. Chmod
  // follows because a mode given at creation is subject to the process umask. A write error is
  // reported ahead of a close error.
  Status wr = f->WriteAll(content);
  (void)f->Chmod(perm);
  Status cl = f->Close();
  if (!wr) return std::unexpected(wr.error());
  if (!cl) return std::unexpected(cl.error());
  return WrittenFile{target, static_cast<int64_t>(content.size())};
}

Status MaterializeCheckTree(
    const Context& ctx, const RepoClient* client, cache::ObjectCache* cache,
    const BatchFetcherFunc& fetch, const CheckTreeWriter& writer_in,
    std::string_view root_tree_id, const std::vector<std::string>& prefixes_in,
    std::string_view dest_in, const CheckTreeLimits& limits) {
  if (client == nullptr) return Fail("repository client is required");
  if (strings::Trim(root_tree_id).empty()) return Fail("root tree id is required");
  if (strings::Trim(dest_in).empty()) return Fail("destination root is required");
  const std::string dest(dest_in);
  // Works on a copy, so a default can fill either missing function without changing the caller's
  // writer.
  CheckTreeWriter writer = writer_in;
  if (!writer.EnsureDir) writer.EnsureDir = DefaultEnsureConfinedDir;
  if (!writer.WriteFile) writer.WriteFile = DefaultWriteConfinedFile;
  VN_TRY(prefixes, NormalizeCheckMaterializePrefixes(prefixes_in));
  if (prefixes.empty()) prefixes.push_back("/");

  // Kept on the heap so that it can be exchanged for an empty plan if the stream turns out to be
  // unavailable.
  auto plan = std::make_unique<CheckMaterializePlan>();
  const auto* tree = dynamic_cast<const CheckTreeRepoClient*>(client);
  Status streamed =
      tree != nullptr
          ? StreamTree(ctx, tree->inner(), tree->account(), root_tree_id,
                       prefixes, *plan, cache)
          : StreamTree(ctx, *client, "", root_tree_id, prefixes, *plan, cache);
  if (!streamed) {
    // Just this one error leads to the walk; any other stream failure ends the call. The walk
    // starts from a new plan so that nothing the stream may have added is mixed in.
    if (!streamed.error().Is(kErrCheckTreeStreamUnavailable)) return streamed;
    plan = std::make_unique<CheckMaterializePlan>();
    VN_CHECK_OK(
        WalkCheckTree(ctx, *client, root_tree_id, prefixes, *plan, limits));
  }

  for (const std::string& d : plan->SortedDirs()) {
    VN_CHECK_OK(ctx.Err());
    if (d == "/") {
      VN_TRY(made, writer.EnsureDir(dest, "."));
      (void)made;
      continue;
    }
    // The path is checked here as well as in the default writer, so the check also holds when the
    // caller supplies its own EnsureDir.
    VN_TRY(local, CheckTreeLocalPath(dest, d));
    (void)local;
    VN_TRY(made, writer.EnsureDir(dest, d));
    (void)made;
  }
  std::vector<pbr::TreeEntry> files = plan->SortedFiles();
  VN_CHECK_OK(
      PrefetchCheckFiles(ctx, *client, cache, fetch, root_tree_id, files));
  // Up to 32 writers, one for every 16 files: a small tree is written by a
  // thread or two instead of waiting for 32 to start.
  const std::string tree_id(root_tree_id);
  // Rounds up: 16 files need 1 writer, 17 need 2, and from 497 on there are 32. No files gives 0,
  // which is raised to 1; that worker finds nothing to do and returns.
  const int writers = std::clamp(static_cast<int>((files.size() + 15) / 16), 1,
                                 kParallel);
  auto [wctx, wcancel] = Context::WithCancel(ctx);
  std::mutex mu;
  size_t next = 0;
  std::optional<Error> failure;
  auto write_one = [&](const pbr::TreeEntry& e) -> Status {
    VN_TRY(n, EntryLogicalPath(&e));
    VN_TRY(target, CheckTreeTarget(dest, n));
    (void)target;
    VN_TRY(bytes, FileBytes(wctx, *client, cache, tree_id, n, e.content_hash()));
    uint32_t mode = e.mode() == 0 ? kDefaultFileMode : e.mode();
    VN_TRY(w, writer.WriteFile(dest, n, mode, bytes));
    (void)w;
    return Ok();
  };
  auto worker = [&] {
    for (;;) {
      size_t i;
      {
        std::lock_guard l(mu);
        // Taking the index under mu gives each file to one writer; after a failure no further file
        // is handed out.
        if (failure || next >= files.size()) return;
        i = next++;
      }
      Status st = wctx.Err();
      if (st) st = write_one(files[i]);
      if (!st) {
        std::lock_guard l(mu);
        // Set before wcancel(), so errors that the cancellation causes in other writers come
        // second and are dropped.
        if (!failure) failure = st.error();
        wcancel();
        return;
      }
    }
  };
  // A single writer runs on the calling thread; several are joined at the end of the block below,
  // before failure is read.
  if (writers == 1) {
    worker();
  } else {
    std::vector<std::jthread> threads;
    for (int i = 0; i < writers; ++i) threads.emplace_back(worker);
  }
  wcancel();
  if (failure) return Fail(*failure);
  return Ok();
}

}  // namespace vn::runnerd
