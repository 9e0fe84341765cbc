// RepositoryService reads: refs, commits, and the trees and files of a commit.
#include <fmt/format.h>

#include <algorithm>
#include <deque>
#include <set>

#include "testing/fakeserver/services.h"

namespace vn::fakeserver {

using rpc::Code;

namespace {

constexpr int kDefaultListPage = 1000;
constexpr int kMaxListPage = 10000;
constexpr int kDefaultMaxNodes = 256;
constexpr int64_t kMaxBatchBytes = 64 << 20;

std::string Canonical(std::string_view path) {
  std::string out;
  for (const auto& s : SplitPath(path)) out += "/" + s;
  return out.empty() ? "/" : out;
}

std::string Join(const std::string& dir, const std::string& name) {
  return dir == "/" ? "/" + name : dir + "/" + name;
}

// The root tree a read names: root_tree_id when set, else the commit's (the
// head of the main line when the commit is empty).
Result<std::string> RootTree(Model& m, std::string_view commit_id,
                             std::string_view root_tree_id) {
  if (!root_tree_id.empty()) {
    if (m.FindTree(root_tree_id) == nullptr) {
      return StatusFail(Code::kNotFound,
                        fmt::format("tree {} not found", root_tree_id));
    }
    return std::string(root_tree_id);
  }
  std::string id =
      commit_id.empty() ? m.HeadCommitId() : std::string(commit_id);
  const pb::Commit* c = m.FindCommit(id);
  if (c == nullptr)
    return StatusFail(Code::kNotFound, fmt::format("commit {} not found", id));
  return c->root_tree_id();
}

// A directory or a path on the way to something the caller may read.
Status CheckDirAccess(Model& m, const std::optional<Principal>& who,
                      const pb::SliceRef* slice, const std::string& path) {
  Status st = CheckReadAccess(m, who, slice, path);
  if (!st && !ListingShows(m, who, slice, path)) return st;
  return Ok();
}

Result<TreeItem> Find(Model& m, const std::string& root,
                      const std::string& path, std::string_view commit) {
  auto item = m.Lookup(root, path);
  if (!item) {
    return StatusFail(Code::kNotFound,
                      fmt::format("{} not found at {}", path, commit));
  }
  return *item;
}

// The directory a listing names, once the caller may see it: its root tree from
// the commit or tree id, the access check, and FailedPrecondition for a file.
Result<TreeItem> FindListedDirectory(Model& m,
                                     const std::optional<Principal>& who,
                                     const pb::SliceRef* slice,
                                     const std::string& path,
                                     std::string_view commit_id,
                                     std::string_view root_tree_id) {
  VN_TRY(root, RootTree(m, commit_id, root_tree_id));
  VN_CHECK_OK(CheckDirAccess(m, who, slice, path));
  VN_TRY(item, Find(m, root, path, commit_id));
  if (item.kind != pb::ENTRY_KIND_DIRECTORY) {
    return StatusFail(Code::kFailedPrecondition,
                      fmt::format("{}: not a directory", path));
  }
  return item;
}

std::string LastSegment(const std::string& path) {
  auto segs = SplitPath(path);
  return segs.empty() ? "" : segs.back();
}

Result<pb::ReadFileResponse> Read(Model& m, const std::optional<Principal>& who,
                                  const pb::SliceRef* slice,
                                  std::string_view commit,
                                  std::string_view root_tree,
                                  std::string_view raw_path, int64_t offset,
                                  int64_t length) {
  std::string path = Canonical(raw_path);
  VN_TRY(root, RootTree(m, commit, root_tree));
  VN_CHECK_OK(CheckReadAccess(m, who, slice, path));
  VN_TRY(item, Find(m, root, path, commit));
  if (item.kind == pb::ENTRY_KIND_DIRECTORY) {
    return StatusFail(Code::kFailedPrecondition,
                      fmt::format("{} is a directory", path));
  }
  if (item.kind == pb::ENTRY_KIND_SYMLINK) {
    return StatusFail(Code::kFailedPrecondition,
                      fmt::format("{} is a symbolic link", path));
  }
  if (item.size > RepositoryService::kMaxReadFileBytes && length == 0) {
    return StatusFail(
        Code::kResourceExhausted,
        fmt::format("{} is too large to read in one message", path));
  }
  const Blob* b = m.FindBlobByHash(item.content_hash);
  if (offset < 0 || length < 0)
    return StatusFail(Code::kInvalidArgument, "negative range");
  pb::ReadFileResponse r;
  size_t off = std::min(static_cast<size_t>(offset), b->data.size());
  r.set_data(length == 0 ? b->data.substr(off)
                         : b->data.substr(off, static_cast<size_t>(length)));
  r.set_offset(static_cast<int64_t>(off));
  r.set_content_hash(b->content_hash);
  return r;
}

}  // namespace

Result<pb::ResolvePathResponse> RepositoryService::ResolvePath(
    rpc::ServerContext& ctx, const pb::ResolvePathRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::ResolvePathResponse> {
    auto who = Caller(m, ctx);
    std::string path = Canonical(req.path());
    VN_TRY(root, RootTree(m, req.commit_id(), req.root_tree_id()));
    const pb::SliceRef* slice = req.has_slice() ? &req.slice() : nullptr;
    VN_CHECK_OK(CheckDirAccess(m, who, slice, path));
    VN_TRY(item, Find(m, root, path, req.commit_id()));
    if (item.kind != pb::ENTRY_KIND_DIRECTORY)
      VN_CHECK_OK(CheckReadAccess(m, who, slice, path));
    pb::ResolvePathResponse r;
    *r.mutable_entry() = m.ToEntry(path, LastSegment(path), item);
    return r;
  });
}

Result<pb::ListDirectoryResponse> RepositoryService::ListDirectory(
    rpc::ServerContext& ctx, const pb::ListDirectoryRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::ListDirectoryResponse> {
    auto who = Caller(m, ctx);
    std::string path = Canonical(req.path());
    const pb::SliceRef* slice = req.has_slice() ? &req.slice() : nullptr;
    VN_TRY(item, FindListedDirectory(m, who, slice, path, req.commit_id(),
                                     req.root_tree_id()));
    // The whole listing in a fixed order (depth first, names in byte order);
    // the commit is immutable, so an offset into it is a stable cursor.
    std::vector<pb::TreeEntry> all;
    auto walk = [&](auto& self, const std::string& dir,
                    const std::string& tree_id) -> void {
      for (const auto& [name, child] : *m.FindTree(tree_id)) {
        std::string p = Join(dir, name);
        if (!ListingShows(m, who, slice, p)) continue;
        all.push_back(m.ToEntry(p, name, child));
        if (req.recursive() && child.kind == pb::ENTRY_KIND_DIRECTORY)
          self(self, p, child.tree_id);
      }
    };
    walk(walk, path, item.tree_id);
    size_t start = 0;
    if (!req.cursor().empty()) {
      const std::string& c = req.cursor();
      if (c.size() < 2 || c[0] != 'o' ||
          !std::all_of(c.begin() + 1, c.end(),
                       [](char ch) { return ch >= '0' && ch <= '9'; })) {
        return StatusFail(Code::kInvalidArgument,
                          fmt::format("invalid cursor \"{}\"", c));
      }
      start =
          std::min(all.size(), static_cast<size_t>(std::stoull(c.substr(1))));
    }
    int size = req.page_size() <= 0 ? kDefaultListPage
                                    : std::min(req.page_size(), kMaxListPage);
    pb::ListDirectoryResponse r;
    r.set_recursive(req.recursive());
    size_t end = std::min(all.size(), start + static_cast<size_t>(size));
    for (size_t i = start; i < end; i++) *r.add_entries() = std::move(all[i]);
    if (end < all.size()) r.set_next_cursor(fmt::format("o{}", end));
    return r;
  });
}

Result<pb::ReadTreesResponse> RepositoryService::ReadTrees(
    rpc::ServerContext& ctx, const pb::ReadTreesRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::ReadTreesResponse> {
    auto who = Caller(m, ctx);
    std::string path = Canonical(req.path());
    const pb::SliceRef* slice = req.has_slice() ? &req.slice() : nullptr;
    VN_TRY(top, FindListedDirectory(m, who, slice, path, req.commit_id(),
                                    req.root_tree_id()));
    std::set<std::string> exclude(req.exclude_tree_ids().begin(),
                                  req.exclude_tree_ids().end());
    int max_nodes = req.max_nodes() <= 0 ? kDefaultMaxNodes : req.max_nodes();
    int max_depth = std::max(0, req.max_depth());
    pb::ReadTreesResponse r;
    r.set_commit_id(req.commit_id().empty() && req.root_tree_id().empty()
                        ? m.HeadCommitId()
                        : req.commit_id());
    struct Pending {
      std::string path, tree_id;
      int depth;
    };
    std::deque<Pending> queue{{path, top.tree_id, 0}};
    while (!queue.empty()) {
      Pending p = queue.front();
      queue.pop_front();
      if (exclude.contains(p.tree_id) && p.path != path) continue;
      if (r.trees_size() >= max_nodes) {
        r.set_truncated(true);
        break;
      }
      pb::TreeSnapshot* snap = r.add_trees();
      snap->set_path(p.path);
      snap->set_tree_id(p.tree_id);
      for (const auto& [name, child] : *m.FindTree(p.tree_id)) {
        std::string cp = Join(p.path, name);
        if (!ListingShows(m, who, slice, cp)) continue;
        *snap->add_entries() = m.ToEntry(cp, name, child);
        if (child.kind == pb::ENTRY_KIND_DIRECTORY && p.depth < max_depth) {
          queue.push_back({cp, child.tree_id, p.depth + 1});
        }
      }
    }
    return r;
  });
}

Result<pb::ReadFileResponse> RepositoryService::ReadFile(
    rpc::ServerContext& ctx, const pb::ReadFileRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::ReadFileResponse> {
    return Read(m, Caller(m, ctx), req.has_slice() ? &req.slice() : nullptr,
                req.commit_id(), req.root_tree_id(), req.path(), req.offset(),
                req.length());
  });
}

Result<pb::ReadFilesResponse> RepositoryService::ReadFiles(
    rpc::ServerContext& ctx, const pb::ReadFilesRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::ReadFilesResponse> {
    auto who = Caller(m, ctx);
    pb::ReadFilesResponse r;
    int64_t total = 0;
    for (const auto& p : req.paths()) {
      VN_TRY(one, Read(m, who, req.has_slice() ? &req.slice() : nullptr,
                       req.commit_id(), req.root_tree_id(), p, 0, 0));
      total += static_cast<int64_t>(one.data().size());
      if (total > kMaxBatchBytes) {
        return StatusFail(Code::kResourceExhausted,
                          "the files are too large for one answer");
      }
      pb::ReadFilesEntry* e = r.add_files();
      e->set_path(p);
      e->set_data(std::move(*one.mutable_data()));
      e->set_content_hash(one.content_hash());
    }
    return r;
  });
}

Result<pb::Commit> RepositoryService::GetCommit(
    rpc::ServerContext&, const pb::GetCommitRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::Commit> {
    const pb::Commit* c = m.FindCommit(req.commit_id());
    if (c == nullptr) {
      return StatusFail(Code::kNotFound,
                        fmt::format("commit {} not found", req.commit_id()));
    }
    return *c;
  });
}

Result<pb::ResolveCommitResponse> RepositoryService::ResolveCommit(
    rpc::ServerContext&, const pb::ResolveCommitRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::ResolveCommitResponse> {
    std::string text = Lower(Trim(req.commit_id()));
    std::string hex = text.starts_with("sha256:") ? text.substr(7) : text;
    bool is_hex =
        !hex.empty() && std::all_of(hex.begin(), hex.end(), [](char c) {
          return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        });
    if (!is_hex || hex.size() > 64 ||
        (!text.starts_with("sha256:") && hex.size() < 8)) {
      return StatusFail(
          Code::kInvalidArgument,
          fmt::format("\"{}\" is not a commit id or prefix", req.commit_id()));
    }
    std::vector<const pb::Commit*> found;
    for (const auto& id : m.commit_order) {
      if (id.substr(7).starts_with(hex)) found.push_back(m.FindCommit(id));
    }
    if (found.empty()) {
      return StatusFail(Code::kNotFound,
                        fmt::format("no commit matches {}", req.commit_id()));
    }
    if (found.size() > 1) {
      return StatusFail(
          Code::kFailedPrecondition,
          fmt::format("COMMIT_PREFIX_AMBIGUOUS: {} matches {} commits",
                      req.commit_id(), found.size()));
    }
    pb::ResolveCommitResponse r;
    *r.mutable_commit() = *found.front();
    r.set_matched_prefix("sha256:" + hex);
    return r;
  });
}

Result<pb::Ref> RepositoryService::GetRef(rpc::ServerContext&,
                                          const pb::GetRefRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::Ref> {
    const pb::Ref* r = m.FindRef(req.ref_name());
    if (r == nullptr)
      return StatusFail(Code::kNotFound,
                        fmt::format("ref {} not found", req.ref_name()));
    return *r;
  });
}

}  // namespace vn::fakeserver
