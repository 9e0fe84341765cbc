// The base contents a reader of the workspace's state lacks, fetched by their
// hash, and the change summaries that count lines over them.
#include <unordered_map>

#include "cli/internal/cmd/history/history.h"
#include "cli/internal/transfer/transfer.h"
#include "proto/core/v1/blob.vnrpc.h"
#include "proto/core/v1/repository.vnrpc.h"

namespace vn::cmd::history {

Status FetchBaseContentsByHash(
    const Context& ctx, const v1::RepositoryServiceClient* repo,
    const v1::BlobServiceClient* blob, const v1::SliceRef* slice,
    ::vn::cache::ObjectCache* cache, const workspace::BaseSnapshotFiles& base,
    std::string_view base_commit, const std::vector<std::string>& paths) {
  std::vector<transfer::RemoteReadTarget> targets;
  for (const auto& p : paths) {
    auto it = base.find(p);
    if (it == base.end() || it->second.content_hash.empty()) continue;
    auto cached =
        transfer::ReadVerifiedCachedBytes(cache, it->second.content_hash);
    if (cached && cached->has_value()) continue;
    targets.push_back({"", it->second.content_hash, it->second.size});
  }
  if (targets.empty()) return Ok();
  VN_TRY(fetched, transfer::PrefetchRemoteFilesToCache(
                      ctx, repo, blob, slice, cache, base_commit, targets));
  (void)fetched;
  return Ok();
}

std::vector<PathChange> SummarizeChangesFetchingBases(
    const std::vector<v1::FileEdit>& edits,
    const workspace::BaseSnapshotFiles& base,
    const worktree::WorkingFiles& current, ::vn::cache::ObjectCache* cache,
    const WorkingFileReader& reader, workspace::LineCountMemo* memo,
    const BaseContentFetch& fetch) {
  std::vector<PathChange> out =
      SummarizeChanges(edits, base, current, cache, reader, memo);
  std::unordered_map<std::string, size_t> uncounted;
  for (size_t i = 0; i < out.size(); ++i) {
    if (!out[i].counted && !out[i].binary) uncounted.emplace(out[i].path, i);
  }
  if (uncounted.empty() || cache == nullptr) return out;
  // A change is counted unless one of its contents could not be read: those
  // whose base content the cache lacks are the ones a fetch can mend.
  std::vector<v1::FileEdit> again;
  std::vector<std::string> base_paths;
  for (const v1::FileEdit& e : edits) {
    if (!uncounted.contains(e.path())) continue;
    const std::string& from = e.op() == "rename" ? e.old_path() : e.path();
    auto in_base = base.find(from);
    if (in_base == base.end() || in_base->second.content_hash.empty() ||
        cache->Exists(in_base->second.content_hash))
      continue;
    again.push_back(e);
    base_paths.push_back(from);
  }
  if (again.empty() || !fetch(base_paths)) return out;
  for (PathChange& c :
       SummarizeChanges(again, base, current, cache, reader, memo))
    out[uncounted.at(c.path)] = std::move(c);
  return out;
}

}  // namespace vn::cmd::history
