// The backend of vn mcp on a signed-in session: the host operations the tools
// call, made of the session's repository and blob clients, the transfer layer
// and the machine's object cache.
#include <algorithm>

#include "cli/clibase/weburl.h"
#include "cli/internal/cmd/mcp/mcp.h"
#include "cli/internal/transfer/transfer.h"
#include "core/strings/strings.h"
#include "platform/env.h"
#include "proto/core/v1/blob.vnrpc.h"
#include "proto/core/v1/repository.vnrpc.h"

namespace vn::cmd::mcp {

std::unique_ptr<mcpserver::Backend> NewSessionBackend(
    clibase::Session& session, std::shared_ptr<cache::ObjectCache> cache,
    std::string_view default_slice, const Deps& deps,
    clibase::EnvReader getenv) {
  const v1::RepositoryServiceClient* repo = &session.Repository();
  const v1::BlobServiceClient* blob = &session.Blob();
  clibase::Session* s = &session;

  mcpserver::BackendDeps d;
  d.conn = session.Conn();
  d.auth_ctx = [s](const Context& ctx) { return s->AuthCtx(ctx); };
  d.default_slice = strings::Trim(default_slice);
  auto resolve = deps.resolve_slice_ref;
  d.resolve_slice_ref = [s, resolve](
                            const Context& ctx,
                            std::string_view text) -> Result<v1::SliceRef> {
    if (resolve) return resolve(ctx, *s, text);
    return s->ResolveSliceRef(text, false);
  };
  d.fetch_single = [repo, blob, cache](
                       const Context& ctx, const v1::SliceRef& ref,
                       std::string_view commit, std::string_view path) {
    return transfer::FetchSingleRemoteTarget(ctx, repo, blob, &ref, cache.get(),
                                             commit, path, "");
  };
  d.fetch_single_at_tree = [repo, blob, cache](
                               const Context& ctx, const v1::SliceRef& ref,
                               std::string_view commit, std::string_view tree,
                               std::string_view path) {
    transfer::Manager m{repo, blob, &ref, cache.get()};
    return m.FetchSingleTarget(ctx, commit, tree, path, "");
  };
  d.prefetch_to_cache = [repo, blob, cache](
                            const Context& ctx, const v1::SliceRef& ref,
                            std::string_view commit,
                            const std::vector<mcpserver::ReadTarget>& targets)
      -> Result<mcpserver::ContentMap> {
    std::vector<transfer::RemoteReadTarget> wanted;
    wanted.reserve(targets.size());
    for (const mcpserver::ReadTarget& t : targets) {
      wanted.push_back({t.path, t.content_hash, t.size});
    }
    return transfer::PrefetchRemoteFilesToCache(ctx, repo, blob, &ref,
                                                cache.get(), commit, wanted);
  };
  d.read_cached = [cache](std::string_view hash) {
    return transfer::ReadVerifiedCachedBytes(cache.get(), hash);
  };
  d.write_cached = [cache](std::string_view data) -> Status {
    if (!cache) return Ok();
    VN_TRY(stored, cache->PutBytes(data));
    (void)stored;
    return Ok();
  };
  d.upload_edits = [blob, cache](const Context& ctx, const v1::SliceRef& ref,
                                 std::vector<v1::FileEdit>* edits,
                                 const mcpserver::ContentMap& contents) {
    transfer::Manager m{nullptr, blob, &ref, cache.get()};
    transfer::BlobUploadSources sources = transfer::BlobBytesSources(contents);
    // Only edits that carry a content need a blob: a copy, a move or a new
    // folder made by an agent names none.
    std::vector<v1::FileEdit*> ptrs;
    for (v1::FileEdit& e : *edits) {
      if (!e.content_hash().empty()) ptrs.push_back(&e);
    }
    const int workers = std::clamp(2 * platform::AvailableCPUs(), 4, 16);
    transfer::UploadStats stats;
    return m.AttachAndUploadBlobs(ctx, ptrs, &sources, nullptr, workers,
                                  &stats);
  };
  // The routes of changeset pages; an address that cannot be formed only
  // leaves the link out.
  d.web_resource_url = [getenv](std::string_view route) -> std::string {
    auto url = clibase::WebResourceURL(route, getenv);
    return url ? *url : std::string();
  };
  // Reading and hashing the cached files is most of a search; it runs on the
  // cores this process may use.
  d.search_workers = std::clamp(platform::AvailableCPUs(), 1, 8);
  return std::make_unique<mcpserver::Backend>(std::move(d));
}

}  // namespace vn::cmd::mcp
