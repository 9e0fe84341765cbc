// RepositoryService reads: refs, commits, and the trees and files of a commit.
#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string_view>

#include "core/encoding/wire_fields.h"
#include "testing/fakeserver/digest.h"
#include "testing/fakeserver/services.h"

namespace vn::fakeserver {

using rpc::Code;

namespace {

constexpr int kDefaultListPage = 1000;
constexpr int kMaxListPage = 10000;
constexpr int kDefaultMaxNodes = 256;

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
  if (offset < 0 || length < 0)
    return StatusFail(Code::kInvalidArgument, "negative range");
  if (item.kind == pb::ENTRY_KIND_SYMLINK) {
    // A link reads as its target text, as the checkout stream sends it.
    const std::string& target = item.symlink_target;
    size_t off = std::min(static_cast<size_t>(offset), target.size());
    size_t n = length == 0
                   ? target.size() - off
                   : std::min(target.size() - off, static_cast<size_t>(length));
    pb::ReadFileResponse r;
    r.set_data(target.data() + off, n);
    r.set_offset(static_cast<int64_t>(off));
    r.set_content_hash(ContentHash(target));
    return r;
  }
  const Blob* b = m.FindBlobByHash(item.content_hash);
  const std::string& data = *b->data;
  size_t off = std::min(static_cast<size_t>(offset), data.size());
  size_t n = length == 0
                 ? data.size() - off
                 : std::min(data.size() - off, static_cast<size_t>(length));
  if (static_cast<int64_t>(n) > m.read_file_limit) {
    return StatusFail(
        Code::kResourceExhausted,
        fmt::format("{} is too large to read in one message", path));
  }
  pb::ReadFileResponse r;
  r.set_data(data.data() + off, n);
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
    // The whole listing in a fixed order (depth first, names in byte order).
    // The cursor names the last entry of the previous page ("a" and its
    // path); the walk goes down that path and starts after it, without
    // looking at what came before, so that listing a large tree page by page
    // costs about one full listing, not one per page. The walk stops once it
    // is known whether more follows.
    std::vector<std::string> after;
    if (!req.cursor().empty()) {
      const std::string& c = req.cursor();
      const std::string last = c.size() > 1 ? c.substr(1) : "";
      if (c[0] != 'a' || last != Canonical(last) || last == path ||
          !PathWithin(path, last)) {
        return StatusFail(Code::kInvalidArgument,
                          fmt::format("invalid cursor \"{}\"", c));
      }
      after = SplitPath(last);
      after.erase(after.begin(), after.begin() + static_cast<std::ptrdiff_t>(
                                                     SplitPath(path).size()));
    }
    const size_t size = static_cast<size_t>(
        req.page_size() <= 0 ? kDefaultListPage
                             : std::min(req.page_size(), kMaxListPage));
    pb::ListDirectoryResponse r;
    r.set_recursive(req.recursive());
    bool more = false;
    // on_path: the directory lies on the cursor's path, at this depth of it.
    auto walk = [&](auto& self, const std::string& dir,
                    const std::string& tree_id, size_t depth,
                    bool on_path) -> void {
      const Tree& tree = *m.FindTree(tree_id);
      auto it = tree.begin();
      if (on_path) {
        it = tree.lower_bound(after[depth]);
        if (it != tree.end() && it->first == after[depth]) {
          // The cursor's entry or a directory above it: what follows it
          // inside comes first, then its later siblings.
          const bool last = depth + 1 == after.size();
          if (it->second.kind == pb::ENTRY_KIND_DIRECTORY &&
              (!last || req.recursive())) {
            self(self, Join(dir, it->first), it->second.tree_id, depth + 1,
                 !last);
          }
          ++it;
        }
      }
      for (; it != tree.end(); ++it) {
        if (more) return;
        const auto& [name, child] = *it;
        std::string p = Join(dir, name);
        if (!ListingShows(m, who, slice, p)) continue;
        if (static_cast<size_t>(r.entries_size()) >= size) {
          more = true;
          return;
        }
        *r.add_entries() = m.ToEntry(p, name, child);
        if (req.recursive() && child.kind == pb::ENTRY_KIND_DIRECTORY)
          self(self, p, child.tree_id, depth + 1, false);
      }
    };
    walk(walk, path, item.tree_id, 0, !after.empty());
    if (more) r.set_next_cursor("a" + r.entries(r.entries_size() - 1).path());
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
      if (total > static_cast<int64_t>(kMaxMessageContent)) {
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

namespace vn::fakeserver {

namespace {

constexpr int kDefaultCommitPage = 50;
constexpr int kMaxCommitPage = 1000;
constexpr std::string_view kAfterToken = "after:";

// The entries at a few paths in the trees of the commits a listing walks,
// each looked up once: walking the main line, a commit's parent is the next
// commit walked, so every tree is asked about twice in a row (as a commit's
// and as its child's parent). What it hands out points into the model.
class ItemsAt {
 public:
  explicit ItemsAt(const Model& m) : m_(m) {}
  const TreeItem* Find(std::string_view root_tree_id, std::string_view path) {
    for (const Seen& s : seen_) {
      if (s.root == root_tree_id && s.path == path) return s.item;
    }
    const TreeItem* item = m_.FindItem(root_tree_id, path);
    if (seen_.size() == kKept) seen_.erase(seen_.begin());
    seen_.push_back({std::string(root_tree_id), std::string(path), item});
    return item;
  }

 private:
  // Two trees' worth for a few paths: the commit's and its parent's.
  static constexpr size_t kKept = 8;
  struct Seen {
    std::string root, path;
    const TreeItem* item;
  };
  const Model& m_;
  std::vector<Seen> seen_;
};

// Whether a commit changed what is at the path (a file or a directory): the
// entry there differs from its first parent's (nullptr: it has none). Tree
// ids name contents, so an unchanged directory has the same id in both.
bool Touches(ItemsAt& items, const pb::Commit& c, const pb::Commit* parent,
             std::string_view path) {
  if (path.find_first_not_of('/') == std::string_view::npos) {
    return parent == nullptr || parent->root_tree_id() != c.root_tree_id();
  }
  const TreeItem* now = items.Find(c.root_tree_id(), path);
  const TreeItem* before =
      parent == nullptr ? nullptr : items.Find(parent->root_tree_id(), path);
  if ((now != nullptr) != (before != nullptr)) return true;
  if (now == nullptr) return false;
  return now->kind != before->kind || now->mode != before->mode ||
         now->tree_id != before->tree_id || now->blob_id != before->blob_id ||
         now->symlink_target != before->symlink_target;
}

// The main line from the model's head, newest first, read through the walk the
// model keeps of it (Model::main_line_walk): a listing that pages through the
// same history again reads the commits and the answers of Touches from there
// instead of looking each up again.
class MainLine {
 public:
  explicit MainLine(Model& m) : m_(m), w_(m.main_line_walk) {
    std::string head = m.HeadCommitId();
    if (w_.head != head) {
      w_.head = std::move(head);
      w_.line.clear();
      w_.touches.clear();
      w_.wire.clear();
      w_.ends.clear();
    }
  }

  // The commit i below the head (0: the head); nullptr past the first commit.
  const pb::Commit* At(size_t i) {
    while (w_.line.size() <= i) {
      const pb::Commit* c = w_.line.empty() ? m_.FindCommit(w_.head)
                            : w_.line.back()->parent_ids().empty()
                                ? nullptr
                                : m_.FindCommit(w_.line.back()->parent_ids(0));
      if (c == nullptr) return nullptr;
      w_.line.push_back(c);
      c->AppendToString(&w_.wire);
      w_.ends.push_back(w_.wire.size());
    }
    return w_.line[i];
  }

  // The encoded page of the commits shown (each below the head, reached by
  // At) and the next page's token: each commit's bytes go in as one entry
  // of the answer's commits field, as its encoding would write it, without
  // its paths being decoded into a copy and encoded again (a page of wide
  // commits holds thousands of them). One buffer of the page's size holds
  // it.
  std::string Page(const std::vector<size_t>& shown,
                   std::string_view next_page_token) const {
    constexpr uint32_t kCommits = 1;        // ListCommitsResponse.commits
    constexpr uint32_t kNextPageToken = 2;  // .next_page_token
    constexpr size_t kFieldHead = 16;       // a tag and a length at most
    size_t size = next_page_token.size() + kFieldHead;
    for (size_t i : shown) size += Encoded(i).size() + kFieldHead;
    std::string page;
    page.reserve(size);
    for (size_t i : shown)
      encoding::wire::AppendBytesField(&page, kCommits, Encoded(i));
    if (!next_page_token.empty()) {
      encoding::wire::AppendBytesField(&page, kNextPageToken,
                                       next_page_token);
    }
    return page;
  }

  // The bytes of the commit i below the head, which At has reached.
  std::string_view Encoded(size_t i) const {
    const size_t begin = i == 0 ? 0 : w_.ends[i - 1];
    return std::string_view(w_.wire).substr(begin, w_.ends[i] - begin);
  }

  // Touches for the commit i below the head and its first parent.
  bool Touches(ItemsAt& items, size_t i, std::string_view path) {
    auto it = w_.touches.find(path);
    if (it == w_.touches.end()) {
      if (w_.touches.size() == Model::kWalkPathsKept) w_.touches.clear();
      it = w_.touches.emplace(std::string(path), std::vector<int8_t>()).first;
    }
    std::vector<int8_t>& known = it->second;
    if (known.size() <= i) known.resize(i + 1, -1);
    if (known[i] < 0) {
      known[i] = fakeserver::Touches(items, *At(i), At(i + 1), path) ? 1 : 0;
    }
    return known[i] == 1;
  }

 private:
  Model& m_;
  Model::MainLineWalk& w_;
};

// The entries at and below each root (an account-rooted path) of a tree, by
// path. A root that is absent adds nothing.
void ListBelow(Model& m, const std::string& root_tree,
               const std::vector<std::string>& roots,
               std::map<std::string, pb::TreeEntry>& out) {
  auto walk = [&](auto& self, const std::string& dir,
                  const std::string& tree_id) -> void {
    for (const auto& [name, child] : *m.FindTree(tree_id)) {
      std::string p = Join(dir, name);
      out.try_emplace(p, m.ToEntry(p, name, child));
      if (child.kind == pb::ENTRY_KIND_DIRECTORY) self(self, p, child.tree_id);
    }
  };
  for (const auto& r : roots) {
    std::string root = Canonical(r);
    auto item = m.Lookup(root_tree, root);
    if (!item) continue;
    if (item->kind == pb::ENTRY_KIND_DIRECTORY) {
      walk(walk, root, item->tree_id);
    } else {
      out.try_emplace(root, m.ToEntry(root, LastSegment(root), *item));
    }
  }
}

bool SameEntry(const pb::TreeEntry& a, const pb::TreeEntry& b) {
  return a.kind() == b.kind() && a.mode() == b.mode() &&
         a.content_hash() == b.content_hash() &&
         a.symlink_target() == b.symlink_target();
}

// What a checkout sends, gathered under the lock: the header, the listing (or
// the delta's changed entries and removed paths) and the shared contents.
struct CheckoutPlan {
  pb::CheckoutHeader header;
  std::vector<pb::TreeEntry> entries;
  std::vector<std::string> removed;
  std::vector<std::pair<std::string, std::shared_ptr<const std::string>>>
      contents;
  bool contents_first = false;
};

}  // namespace

Result<pb::ListCommitsResponse> RepositoryService::ListCommits(
    rpc::ServerContext& ctx, const pb::ListCommitsRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::ListCommitsResponse> {
    auto who = Caller(m, ctx);
    if (!req.ref_name().empty() && req.ref_name() != kMainRef) {
      return StatusFail(Code::kNotFound,
                        fmt::format("ref {} not found", req.ref_name()));
    }
    if (req.limit() < 0)
      return StatusFail(Code::kInvalidArgument, "negative limit");
    const pb::SliceRef* slice = req.has_slice() ? &req.slice() : nullptr;
    std::vector<std::string> scope;  // paths whose history is listed
    if (slice != nullptr &&
        (!slice->account().empty() || !slice->slice().empty())) {
      if (slice->account().empty() || slice->slice().empty()) {
        return StatusFail(Code::kInvalidArgument,
                          "a slice names its account and its name");
      }
      SliceRec* s = m.FindSlice(slice->account(), slice->slice());
      if (s == nullptr) {
        return StatusFail(Code::kNotFound,
                          fmt::format("slice {}/{} not found", slice->account(),
                                      slice->slice()));
      }
      const auto& inc = s->slice.definition().included_paths();
      VN_CHECK_OK(CheckReadAccess(m, who, slice, inc.empty() ? "/" : inc[0]));
      scope.assign(inc.begin(), inc.end());
    }
    std::string path = req.path().empty() ? "" : Canonical(req.path());
    if (!path.empty()) VN_CHECK_OK(CheckDirAccess(m, who, slice, path));
    // The main line is walked from the head as far as the page needs, not
    // listed whole first.
    MainLine line(m);
    size_t first = 0;  // the first commit the listing may show
    if (!req.page_token().empty()) {
      std::string_view t = req.page_token();
      std::optional<size_t> after;  // the commit the page token names
      if (t.starts_with(kAfterToken)) {
        std::string_view id = t.substr(kAfterToken.size());
        for (size_t i = 0; line.At(i) != nullptr && !after; ++i) {
          if (line.At(i)->id() == id) after = i;
        }
      }
      if (!after) {
        return StatusFail(Code::kInvalidArgument,
                          fmt::format("invalid page token \"{}\"", t));
      }
      first = *after + 1;
    }
    int limit = req.limit() == 0 ? kDefaultCommitPage
                                 : std::min(req.limit(), kMaxCommitPage);
    pb::ListCommitsResponse r;
    std::vector<size_t> shown;  // the commits listed, below the head
    std::string next;           // the next page's token
    // Following moves, the path is read back through every commit that moved
    // it, from the head on, so a later page starts with the right name; the
    // commits above the page are read for that and not listed.
    const bool follow =
        !path.empty() && (!req.has_follow_moves() || req.follow_moves());
    std::string at = path;
    ItemsAt items(m);
    const pb::Commit* last = nullptr;
    for (size_t i = follow ? 0 : first; line.At(i) != nullptr; ++i) {
      const pb::Commit& c = *line.At(i);
      std::string here = at;
      if (follow) {
        if (auto from = MovedFrom(m, c, at)) at = *from;
        if (i < first) continue;
      }
      if (!path.empty() && !line.Touches(items, i, here)) continue;
      if (!scope.empty() &&
          std::none_of(scope.begin(), scope.end(), [&](const std::string& p) {
            return line.Touches(items, i, p);
          }))
        continue;
      if (scope.empty() && path.empty() && !c.changed_paths().empty() &&
          std::none_of(c.changed_paths().begin(), c.changed_paths().end(),
                       [&](const std::string& p) {
                         return ListingShows(m, who, nullptr, p);
                       }))
        continue;
      if (shown.size() == static_cast<size_t>(limit)) {
        next = fmt::format("{}{}", kAfterToken, last->id());
        break;
      }
      shown.push_back(i);
      last = &c;
    }
    // The page goes out as it is put together here, and the record
    // answered stays empty.
    ctx.SetEncodedAnswer(line.Page(shown, next));
    return r;
  });
}

Status RepositoryService::Checkout(
    rpc::ServerContext& ctx, const pb::CheckoutRequest& req,
    pb::RepositoryService_CheckoutServer& stream) {
  auto planned = state_.With([&](Model& m) -> Result<CheckoutPlan> {
    auto who = Caller(m, ctx);
    CheckoutPlan plan;
    bool by_slice = req.root_tree_id().empty();
    std::vector<std::string> roots(req.paths().begin(), req.paths().end());
    SliceRec* s = nullptr;
    if (by_slice) {
      if (req.slice().account().empty() || req.slice().slice().empty()) {
        return StatusFail(Code::kInvalidArgument,
                          "a checkout names a slice or a root tree");
      }
      s = m.FindSlice(req.slice().account(), req.slice().slice());
      if (s == nullptr) {
        return StatusFail(Code::kNotFound, fmt::format("slice {}/{} not found",
                                                       req.slice().account(),
                                                       req.slice().slice()));
      }
      const auto& inc = s->slice.definition().included_paths();
      VN_CHECK_OK(CheckReadAccess(m, who, &req.slice(),
                                  inc.empty() ? "/" : inc.Get(0)));
      if (roots.empty()) {
        roots.assign(inc.begin(), inc.end());
      } else {
        for (const auto& p : roots) {
          VN_CHECK_OK(CheckReadAccess(m, who, &req.slice(), Canonical(p)));
        }
      }
      *plan.header.mutable_slice() = s->slice;
    } else {
      if (roots.empty()) {
        return StatusFail(Code::kInvalidArgument,
                          "a checkout of a root tree names its paths");
      }
      for (const auto& p : roots) {
        VN_CHECK_OK(CheckReadAccess(m, who, nullptr, Canonical(p)));
      }
    }
    VN_TRY(tree, RootTree(m, req.commit_id(), req.root_tree_id()));
    if (req.root_tree_id().empty()) {
      plan.header.set_commit_id(req.commit_id().empty() ? m.HeadCommitId()
                                                        : req.commit_id());
    }
    std::map<std::string, pb::TreeEntry> now;
    ListBelow(m, tree, roots, now);

    // A delta against the listing the client holds, when the server knows it:
    // that commit, and the slice's included paths of that definition.
    const pb::Commit* since = m.FindCommit(req.since_commit_id());
    const pb::SliceDefinitionVersion* since_def = nullptr;
    if (s != nullptr && since != nullptr && req.paths().empty()) {
      for (const auto& v : s->versions) {
        if (v.definition_hash() == req.since_definition_hash()) since_def = &v;
      }
    }
    std::set<std::string> wanted;  // content hashes to send
    auto want = [&](const pb::TreeEntry& e) {
      if (req.include_content() && e.kind() == pb::ENTRY_KIND_FILE)
        wanted.insert(e.content_hash());
    };
    if (since_def != nullptr) {
      plan.header.set_delta(true);
      std::map<std::string, pb::TreeEntry> before;
      ListBelow(m, since->root_tree_id(),
                {since_def->included_paths().begin(),
                 since_def->included_paths().end()},
                before);
      for (auto& [p, e] : now) {
        auto it = before.find(p);
        if (it != before.end() && SameEntry(it->second, e)) continue;
        want(e);
        plan.entries.push_back(std::move(e));
      }
      // Removed paths in order; a removed directory stands for what is below.
      std::string last_dir;
      for (const auto& [p, e] : before) {
        if (now.contains(p)) continue;
        if (!last_dir.empty() && PathWithin(last_dir, p)) continue;
        plan.removed.push_back(p);
        if (e.kind() == pb::ENTRY_KIND_DIRECTORY) last_dir = p;
      }
    } else {
      plan.entries.reserve(now.size());
      for (auto& [p, e] : now) {
        want(e);
        plan.entries.push_back(std::move(e));
      }
    }
    for (const auto& h : wanted) {
      plan.contents.emplace_back(h, m.FindBlobByHash(h)->data);
    }
    plan.contents_first = m.checkout_contents_first;
    return plan;
  });
  if (!planned) return std::unexpected(planned.error());
  CheckoutPlan& plan = *planned;

  // The contents are copied once, into the message that carries them.
  pb::CheckoutResponse head;
  *head.mutable_header() = std::move(plan.header);
  VN_CHECK_OK(stream.Send(head));
  const auto send_entries = [&]() -> Status {
    for (size_t i = 0; i < plan.entries.size(); i += kCheckoutEntryBatch) {
      pb::CheckoutResponse part;
      auto* entries = part.mutable_entries()->mutable_entries();
      size_t end = std::min(plan.entries.size(), i + kCheckoutEntryBatch);
      entries->Reserve(static_cast<int>(end - i));
      for (size_t j = i; j < end; j++)
        *entries->Add() = std::move(plan.entries[j]);
      VN_CHECK_OK(stream.Send(part));
    }
    for (size_t i = 0; i < plan.removed.size(); i += kCheckoutEntryBatch) {
      pb::CheckoutResponse part;
      size_t end = std::min(plan.removed.size(), i + kCheckoutEntryBatch);
      for (size_t j = i; j < end; j++)
        part.mutable_removed()->add_paths(std::move(plan.removed[j]));
      VN_CHECK_OK(stream.Send(part));
    }
    return Ok();
  };
  const auto send_contents = [&]() -> Status {
    pb::CheckoutResponse part;
    size_t bytes = 0;
    for (const auto& [hash, data] : plan.contents) {
      if (bytes > 0 && bytes + data->size() > kCheckoutContentBatch) {
        VN_CHECK_OK(stream.Send(part));
        part.Clear();
        bytes = 0;
      }
      pb::CheckoutContent* c = part.mutable_contents()->add_contents();
      c->set_content_hash(hash);
      c->set_data(*data);
      bytes += data->size();
    }
    if (bytes > 0 || part.has_contents()) VN_CHECK_OK(stream.Send(part));
    return Ok();
  };
  if (plan.contents_first) {
    VN_CHECK_OK(send_contents());
    return send_entries();
  }
  VN_CHECK_OK(send_entries());
  return send_contents();
}

}  // namespace vn::fakeserver
