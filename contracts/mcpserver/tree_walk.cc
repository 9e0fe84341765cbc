// The bounded breadth-first walk of a slice's trees at one commit, several
// levels per ReadTrees request, and the bounded fetch of many files.
#include <deque>
#include <mutex>

#include "contracts/mcpserver/backend.h"
#include "core/base/task_group.h"
#include "core/encoding/ascii.h"
#include "rpc/status.h"

namespace vn::mcpserver {
namespace {

// Node budget used when the caller passes max_nodes below 1. A node is one folder snapshot, not
// one file.
constexpr int kDefaultWalkNodes = 512;
// Bounds a walk made of many small answers: after 64 round trips with folders still queued, the
// result is marked truncated even if the node budget is not used up.
constexpr int kMaxWalkRequests = 64;
constexpr int kMaxRequestDepth = 8;
constexpr int kMaxRequestNodes = 256;
constexpr size_t kListingModeEntries = 2000;
constexpr int kSingleFetchWorkers = 8;

// Recognises a file path by the error text, for errors whose code does not tell. The text is
// lowercased first, so capitals do not matter.
bool SaysNotADirectory(const Error& err) {
  return encoding::ToLowerASCII(err.Text()).find("not a directory") !=
         std::string::npos;
}

}  // namespace

Result<TreeWalkResult> Backend::WalkTrees(
    const Context& ctx, const Slice& slice, std::string_view commit_id,
    std::string_view root_arg, int max_depth, int max_nodes,
    const std::function<bool(std::string_view rel)>& skip,
    bool allow_single_file) const {
  const std::string root = CleanRepoPath(root_arg);
  const size_t limit =
      static_cast<size_t>(max_nodes < 1 ? kDefaultWalkNodes : max_nodes);
  TreeWalkResult result;
  result.commit_id = std::string(commit_id);
  // Ordered by cleaned path, so the snapshots come out sorted by path and not in the order of the
  // walk.
  std::map<std::string, pb::TreeSnapshot> collected;
  // Holds the folders ever put in the queue and never shrinks, so a folder reported twice is
  // queued once.
  std::set<std::string> queued = {root};
  std::deque<std::pair<std::string, int>> queue = {{root, 0}};
  int requests = 0;
  bool listing_mode = false;
  VN_TRY(repo, RepoClient());

  while (!queue.empty()) {
    if (collected.size() >= limit || requests >= kMaxWalkRequests) {
      result.truncated = true;
      break;
    }
    auto [folder, depth] = queue.front();
    queue.pop_front();
    // A folder can wait in the queue and meanwhile arrive inside the answer for another folder;
    // asking again would waste a request.
    if (collected.contains(folder)) continue;
    int request_depth = kMaxRequestDepth;
    // A negative max_depth means no depth limit. Otherwise the request asks for the levels left,
    // at most 8: with max_depth 10 the root asks for 8, and a folder queued at depth 9 asks for
    // min(1, 8) = 1.
    if (max_depth >= 0) {
      if (max_depth - depth < 0) continue;
      request_depth = std::min(max_depth - depth, kMaxRequestDepth);
    }
    const size_t room = limit - collected.size();
    if (room < 1) {
      result.truncated = true;
      break;
    }
    std::vector<pb::TreeSnapshot> trees;
    bool request_truncated = false;
    if (!listing_mode) {
      pb::ReadTreesRequest req;
      *req.mutable_slice() = slice.ref;
      req.set_commit_id(result.commit_id);
      req.set_path(folder);
      req.set_max_depth(request_depth);
      // Asks for no more folders than still fit: with a limit of 512 and 400 collected, room is
      // 112, which is below the cap of 256.
      req.set_max_nodes(static_cast<int32_t>(
          std::min<size_t>(room, static_cast<size_t>(kMaxRequestNodes))));
      auto resp = repo->ReadTrees(Ctx(ctx), req);
      if (!resp) {
        rpc::Code code = rpc::CodeOf(resp.error());
        // The switch holds for the rest of this walk. The same folder is then listed further down
        // in this very pass, so it need not be queued again.
        if (code == rpc::Code::kUnimplemented) {
          listing_mode = true;
        } else if (allow_single_file && folder == root &&
                   (code == rpc::Code::kFailedPrecondition ||
                    code == rpc::Code::kInvalidArgument ||
                    SaysNotADirectory(resp.error()))) {
          result.single_file = true;
          return result;
        } else {
          return std::unexpected(resp.error());
        }
      } else {
        // When the caller named no commit, the first answer fixes it, so later requests read that
        // same commit.
        if (result.commit_id.empty()) result.commit_id = (*resp)->commit_id();
        trees.assign((*resp)->trees().begin(), (*resp)->trees().end());
        request_truncated = (*resp)->truncated();
      }
    }
    if (listing_mode) {
      bool cut = false;
      auto entries = List(ctx, slice, result.commit_id, folder, false,
                          kListingModeEntries, &cut);
      if (!entries) {
        if (allow_single_file && folder == root &&
            (rpc::CodeOf(entries.error()) == rpc::Code::kFailedPrecondition ||
             SaysNotADirectory(entries.error()))) {
          result.single_file = true;
          return result;
        }
        return std::unexpected(entries.error());
      }
      pb::TreeSnapshot snap;
      snap.set_path(folder);
      for (pb::TreeEntry& e : *entries) *snap.add_entries() = std::move(e);
      snap.set_truncated(cut);
      trees = {std::move(snap)};
      request_truncated = cut;
    }

    std::set<std::string> returned;
    for (const pb::TreeSnapshot& t : trees) {
      std::string path = CleanRepoPath(t.path());
      returned.insert(path);
      // The root itself is not offered to skip. Depth is tested after skip, so a skipped folder is
      // not also counted as deeper here.
      if (path != root && skip && skip(RelativeToRoot(root, path))) {
        ++result.dirs_skipped;
      } else if (max_depth >= 0 && RelativeDepth(root, path) > max_depth) {
        ++result.deeper_dirs;
      } else if (!collected.contains(path)) {
        if (collected.size() < limit) {
          collected[path] = t;
        } else {
          result.truncated = true;
        }
      }
    }
    // Runs after the whole answer is recorded, so a child that came in the same answer is found in
    // returned and not queued. Trees that were skipped, too deep or over the budget are not
    // expanded.
    for (const pb::TreeSnapshot& t : trees) {
      std::string path = CleanRepoPath(t.path());
      if (!collected.contains(path)) continue;
      if (t.truncated()) result.truncated = true;
      const int d = RelativeDepth(root, path);
      for (const pb::TreeEntry& e : t.entries()) {
        if (e.kind() != pb::ENTRY_KIND_DIRECTORY) continue;
        if (max_depth >= 0 && max_depth < d + 1) {
          ++result.deeper_dirs;
          continue;
        }
        std::string child = CleanRepoPath(e.path());
        if (skip && skip(RelativeToRoot(root, child))) {
          ++result.dirs_skipped;
        } else if (!collected.contains(child) && !returned.contains(child) &&
                   !queued.contains(child)) {
          queued.insert(child);
          queue.emplace_back(child, d + 1);
        }
      }
    }
    if (request_truncated && queue.empty() && collected.size() >= limit) {
      result.truncated = true;
    }
    ++requests;
  }
  if (!queue.empty()) result.truncated = true;
  for (auto& [path, snap] : collected)
    result.snapshots.push_back(std::move(snap));
  return result;
}

Result<ContentMap> Backend::FetchFilesBounded(
    const Context& ctx, const Slice& slice, std::string_view commit_id,
    const std::vector<pb::TreeEntry>& entries) const {
  // Tested first, so an empty list succeeds even when no reader is configured.
  if (entries.empty()) return ContentMap{};
  if (deps_.prefetch_to_cache) return Contents(ctx, slice, commit_id, entries);
  if (!deps_.fetch_single) {
    return FailUser("file_reader_unavailable",
                    "file reading is not configured for this MCP backend");
  }
  ContentMap out;
  std::mutex mu;
  TaskGroup group(ctx, kSingleFetchWorkers);
  for (const pb::TreeEntry& e : entries) {
    // The path is copied into the task, while out and mu are shared by reference. The fetch runs
    // outside the lock, which covers only the insert.
    group.Go([&, path = e.path()](const Context& task_ctx) -> Status {
      VN_TRY(data,
             deps_.fetch_single(Ctx(task_ctx), slice.ref, commit_id, path));
      // A file the reader gives no data for is left out of the map, not stored as empty content.
      if (data) {
        std::lock_guard<std::mutex> lock(mu);
        out[path] = std::move(*data);
      }
      return Ok();
    });
  }
  // The tasks write to out and lock mu, both locals of this method, so they are waited for before
  // it returns.
  VN_CHECK_OK(group.Wait());
  return out;
}

}  // namespace vn::mcpserver
