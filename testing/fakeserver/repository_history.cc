// RepositoryService history: the blame of a file across the commits that
// changed its lines, following the file across moves.
#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "core/diffutil/diff.h"
#include "testing/fakeserver/services.h"

namespace vn::fakeserver {

using rpc::Code;

namespace {

std::string Canonical(std::string_view path) {
  std::string out;
  for (const auto& s : SplitPath(path)) out += "/" + s;
  return out.empty() ? "/" : out;
}

const pb::Commit* FirstParent(const Model& m, const pb::Commit& c) {
  return c.parent_ids().empty() ? nullptr : m.FindCommit(c.parent_ids(0));
}

std::shared_ptr<const std::string> Content(const Model& m,
                                           const TreeItem& item) {
  const Blob* b = m.FindBlobByHash(item.content_hash);
  return b == nullptr ? std::make_shared<const std::string>() : b->data;
}

// The share of b's lines that are matched in a, from 0 to 1.
double Similarity(std::string_view a, std::string_view b) {
  diffutil::Lines la = diffutil::SplitLines(a), lb = diffutil::SplitLines(b);
  if (la.empty() && lb.empty()) return 1;
  size_t matched = 0;
  for (int i : diffutil::MatchLines(la, lb, 0)) matched += i >= 0;
  return static_cast<double>(matched) /
         static_cast<double>(std::max(la.size(), lb.size()));
}

}  // namespace

std::optional<std::string> MovedFrom(const Model& m, const pb::Commit& c,
                                     std::string_view raw) {
  const std::string path = Canonical(raw);
  const pb::Commit* parent = FirstParent(m, c);
  if (parent == nullptr) return std::nullopt;
  auto now = m.Lookup(c.root_tree_id(), path);
  if (!now || m.Lookup(parent->root_tree_id(), path)) return std::nullopt;
  // Paths the commit removed: changed paths and the folders above them. A
  // path the commit still has keeps every folder above it, so the climb stops
  // there, and at a folder an earlier path's climb already passed: a commit
  // that adds a whole tree costs one lookup per path.
  std::set<std::string> removed, climbed;
  for (const auto& p : c.changed_paths()) {
    std::string q = Canonical(p);
    while (q != "/" && !climbed.contains(q)) {
      if (m.Lookup(c.root_tree_id(), q)) break;
      if (m.Lookup(parent->root_tree_id(), q)) removed.insert(q);
      climbed.insert(q);
      q = q.substr(0, std::max<size_t>(q.rfind('/'), 1));
    }
  }
  std::optional<std::string> best;
  double best_score = 0.5;  // a file must keep at least half of its lines
  for (const auto& q : removed) {
    auto before = *m.Lookup(parent->root_tree_id(), q);
    if (before.kind != now->kind) continue;
    if (now->kind == pb::ENTRY_KIND_DIRECTORY) {
      if (before.tree_id == now->tree_id) return q;
      continue;
    }
    if (before.content_hash == now->content_hash) return q;
    if (now->kind != pb::ENTRY_KIND_FILE) continue;
    double score = Similarity(*Content(m, before), *Content(m, *now));
    if (score >= best_score) {
      best_score = score;
      best = q;
    }
  }
  return best;
}

Result<pb::BlameFileResponse> RepositoryService::BlameFile(
    rpc::ServerContext& ctx, const pb::BlameFileRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::BlameFileResponse> {
    auto who = Caller(m, ctx);
    if (!req.ref_name().empty() && req.ref_name() != kMainRef) {
      return StatusFail(Code::kNotFound,
                        fmt::format("ref {} not found", req.ref_name()));
    }
    const std::string path = Canonical(req.path());
    VN_CHECK_OK(CheckReadAccess(
        m, who, req.has_slice() ? &req.slice() : nullptr, path));
    const pb::Commit* head = m.FindCommit(m.HeadCommitId());
    auto item =
        head == nullptr ? std::nullopt : m.Lookup(head->root_tree_id(), path);
    if (!item) {
      return StatusFail(Code::kNotFound,
                        fmt::format("{} not found at the head", path));
    }
    if (item->kind != pb::ENTRY_KIND_FILE) {
      return StatusFail(Code::kFailedPrecondition,
                        fmt::format("{} is not a file", path));
    }

    // Lines still looking for their commit: (line of the head's version,
    // index in the version being read back).
    auto data = Content(m, *item);
    diffutil::Lines lines = diffutil::SplitLines(*data);
    std::vector<std::string> owner(lines.size());
    std::vector<std::pair<size_t, size_t>> pending;
    for (size_t i = 0; i < lines.size(); i++) pending.emplace_back(i, i);
    std::vector<std::shared_ptr<const std::string>> keep{data};
    const pb::Commit* cur = head;
    std::string cur_path = path;
    TreeItem cur_item = *item;
    diffutil::Lines cur_lines = lines;
    bool truncated = false;
    int depth = 0;
    auto credit_rest = [&](const pb::Commit& c) {
      for (const auto& [origin, idx] : pending) owner[origin] = c.id();
      pending.clear();
    };
    while (!pending.empty()) {
      const pb::Commit* parent = FirstParent(m, *cur);
      if (parent == nullptr) {
        credit_rest(*cur);
        break;
      }
      if (depth >= m.blame_history_limit) {
        truncated = true;
        credit_rest(*cur);
        break;
      }
      std::string parent_path = cur_path;
      auto before = m.Lookup(parent->root_tree_id(), parent_path);
      if (!before) {
        if (auto from = MovedFrom(m, *cur, cur_path)) {
          parent_path = *from;
          before = m.Lookup(parent->root_tree_id(), parent_path);
        }
      }
      if (!before || before->kind != pb::ENTRY_KIND_FILE) {
        credit_rest(*cur);
        break;
      }
      depth++;
      if (before->content_hash != cur_item.content_hash) {
        auto old_data = Content(m, *before);
        keep.push_back(old_data);
        diffutil::Lines old_lines = diffutil::SplitLines(*old_data);
        std::vector<int> match = diffutil::MatchLines(old_lines, cur_lines, 0);
        std::vector<std::pair<size_t, size_t>> still;
        for (const auto& [origin, idx] : pending) {
          if (match[idx] < 0) {
            owner[origin] = cur->id();
          } else {
            still.emplace_back(origin, static_cast<size_t>(match[idx]));
          }
        }
        pending = std::move(still);
        cur_lines = std::move(old_lines);
      }
      cur = parent;
      cur_path = parent_path;
      cur_item = *before;
    }

    pb::BlameFileResponse r;
    r.set_commit_id(head->id());
    r.set_path(path);
    r.set_line_count(static_cast<int32_t>(lines.size()));
    r.set_truncated(truncated);
    std::set<std::string> listed;
    for (size_t i = 0; i < owner.size();) {
      size_t j = i;
      while (j < owner.size() && owner[j] == owner[i]) j++;
      pb::BlameRange* range = r.add_ranges();
      range->set_start_line(static_cast<int32_t>(i + 1));
      range->set_line_count(static_cast<int32_t>(j - i));
      range->set_commit_id(owner[i]);
      if (listed.insert(owner[i]).second)
        *r.add_commits() = *m.FindCommit(owner[i]);
      i = j;
    }
    return r;
  });
}

}  // namespace vn::fakeserver
