// RepositoryService history: the blame of a file across the commits that
// changed its lines, following the file across moves.
#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <unordered_map>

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

// Numbers the lines of the versions a blame reads back, equal numbers for
// equal texts. A version's lines at the ends it shares with the newer version
// read before it take that version's numbers without a lookup, so a long
// history of small edits hashes little more than the edited middles.
class LineNumbers {
 public:
  // The texts must stay alive as long as this object.
  std::vector<int> Of(const diffutil::Lines& lines) {
    std::vector<int> ids;
    ids.reserve(lines.size());
    for (std::string_view l : lines) ids.push_back(Id(l));
    return ids;
  }
  std::vector<int> OfOlder(const diffutil::Lines& lines,
                           const diffutil::Lines& newer,
                           const std::vector<int>& newer_ids) {
    size_t p = 0;
    while (p < lines.size() && p < newer.size() && lines[p] == newer[p]) ++p;
    size_t s = 0;
    while (s < lines.size() - p && s < newer.size() - p &&
           lines[lines.size() - 1 - s] == newer[newer.size() - 1 - s]) {
      ++s;
    }
    std::vector<int> ids(lines.size());
    for (size_t i = 0; i < p; ++i) ids[i] = newer_ids[i];
    for (size_t i = p; i < lines.size() - s; ++i) ids[i] = Id(lines[i]);
    for (size_t i = 0; i < s; ++i) {
      ids[lines.size() - 1 - i] = newer_ids[newer.size() - 1 - i];
    }
    return ids;
  }

 private:
  int Id(std::string_view l) {
    return ids_.try_emplace(l, static_cast<int>(ids_.size())).first->second;
  }
  std::unordered_map<std::string_view, int> ids_;
};

// Adds the paths below prefix that `before` holds and `after` does not,
// descending only into folders whose trees differ: what a commit removed,
// found without a lookup per path it changed. after may be null (a folder the
// commit removed or replaced by a file: everything below it went).
void RemovedBelow(const Model& m, const Tree* before, const Tree* after,
                  const std::string& prefix, std::vector<std::string>* out) {
  if (before == nullptr) return;
  for (const auto& [name, item] : *before) {
    std::string path = prefix + "/" + name;
    const TreeItem* now = nullptr;
    if (after != nullptr) {
      auto it = after->find(name);
      if (it != after->end()) now = &it->second;
    }
    if (now == nullptr) out->push_back(path);
    if (item.kind != pb::ENTRY_KIND_DIRECTORY) continue;
    if (now == nullptr || now->kind != pb::ENTRY_KIND_DIRECTORY) {
      RemovedBelow(m, m.FindTree(item.tree_id), nullptr, path, out);
    } else if (now->tree_id != item.tree_id) {
      RemovedBelow(m, m.FindTree(item.tree_id), m.FindTree(now->tree_id), path,
                   out);
    }
  }
}

}  // namespace

std::optional<std::string> MovedFrom(const Model& m, const pb::Commit& c,
                                     std::string_view raw) {
  const std::string path = Canonical(raw);
  const pb::Commit* parent = FirstParent(m, c);
  if (parent == nullptr) return std::nullopt;
  // In place: a listing that follows moves asks this of every commit it
  // walks. The root (no entry holds it) is never moved.
  const TreeItem* now = m.FindItem(c.root_tree_id(), path);
  if (now == nullptr || m.FindItem(parent->root_tree_id(), path) != nullptr)
    return std::nullopt;
  // The candidates: paths the commit removed that are a changed path or a
  // folder above one. The trees are compared first, so a commit that adds a
  // whole tree and removes nothing costs no look at its changed paths.
  std::vector<std::string> gone;
  RemovedBelow(m, m.FindTree(parent->root_tree_id()),
               m.FindTree(c.root_tree_id()), "", &gone);
  if (gone.empty()) return std::nullopt;
  std::set<std::string> changed;
  for (const auto& p : c.changed_paths()) changed.insert(Canonical(p));
  std::set<std::string> removed;
  for (std::string& q : gone) {
    const std::string below = q + "/";
    auto it = changed.lower_bound(below);
    if (changed.contains(q) ||
        (it != changed.end() && it->starts_with(below))) {
      removed.insert(std::move(q));
    }
  }
  std::optional<std::string> best;
  double best_score = 0.5;  // a file must keep at least half of its lines
  for (const auto& q : removed) {
    const TreeItem* before = m.FindItem(parent->root_tree_id(), q);
    if (before == nullptr || before->kind != now->kind) continue;
    if (now->kind == pb::ENTRY_KIND_DIRECTORY) {
      if (before->tree_id == now->tree_id) return q;
      continue;
    }
    if (before->content_hash == now->content_hash) return q;
    if (now->kind != pb::ENTRY_KIND_FILE) continue;
    double score = Similarity(*Content(m, *before), *Content(m, *now));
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

    // Commits never change, so an answer holds until the head moves.
    const std::string key =
        fmt::format("{}\n{}\n{}", head->id(), path, m.blame_history_limit);
    if (auto it = m.blame_answers.find(key); it != m.blame_answers.end())
      return it->second;

    // Lines still looking for their commit: (line of the head's version,
    // index in the version being read back).
    auto data = Content(m, *item);
    diffutil::Lines lines = diffutil::SplitLines(*data);
    LineNumbers numbers;
    std::vector<std::string> owner(lines.size());
    std::vector<std::pair<size_t, size_t>> pending;
    for (size_t i = 0; i < lines.size(); i++) pending.emplace_back(i, i);
    std::vector<std::shared_ptr<const std::string>> keep{data};
    const pb::Commit* cur = head;
    std::string cur_path = path;
    TreeItem cur_item = *item;
    diffutil::Lines cur_lines = lines;
    std::vector<int> cur_ids = numbers.Of(cur_lines);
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
        std::vector<int> old_ids =
            numbers.OfOlder(old_lines, cur_lines, cur_ids);
        std::vector<int> match = diffutil::MatchLineIds(old_ids, cur_ids, 0);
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
        cur_ids = std::move(old_ids);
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
    // A bounded number of answers is kept: a full cache starts over.
    if (m.blame_answers.size() >= Model::kBlameAnswersKept) {
      m.blame_answers.clear();
    }
    m.blame_answers.emplace(key, r);
    return r;
  });
}

}  // namespace vn::fakeserver
