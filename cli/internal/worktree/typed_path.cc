#include "cli/internal/worktree/typed_path.h"

#include <fmt/format.h>

#include <filesystem>

#include "cli/clibase/app.h"
#include "cli/clibase/error.h"
#include "cli/internal/workspace/store.h"
#include "contracts/model/model.h"
#include "core/paths/paths.h"
#include "proto/core/v1/repository.vnrpc.h"
#include "rpc/status.h"

namespace vn::worktree {

namespace v1 = ::vornwell::core::v1;

std::string FromCurrentFolder(std::string_view typed, std::string_view cwd,
                              std::string_view root) {
  if (typed.empty() || typed.starts_with('/') || cwd.empty() || root.empty())
    return "";
  const std::filesystem::path base =
      std::filesystem::path(cwd).lexically_normal();
  const std::filesystem::path top =
      std::filesystem::path(root).lexically_normal();
  const std::string here = base.lexically_relative(top).generic_string();
  if (here.empty() || here == "." || here.starts_with("..")) return "";
  std::string text(typed);
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  const std::string rel =
      (base / text).lexically_normal().lexically_relative(top).generic_string();
  if (rel.empty() || rel == "." || rel.starts_with("..")) return "";
  if (paths::HasReservedVnSegment(rel)) return "";
  // A trailing "/" of the typed text names a folder; keep it out of the
  // reading so that it reads as the folder's path.
  if (rel.size() > 1 && rel.back() == '/') return rel.substr(0, rel.size() - 1);
  return rel;
}

vn::Error PathNotFoundError(std::string_view typed, std::string_view where,
                            std::string hint) {
  return clibase::UserError("path_not_found",
                            fmt::format("path not found {}: {}", where, typed),
                            std::move(hint));
}

std::string ReadFromRootHint(std::string_view from_here) {
  if (from_here.empty()) {
    return "Paths are read from the workspace root, as vn status prints them.";
  }
  return fmt::format(
      "Paths are read from the workspace root; from here that is {}.",
      from_here);
}

Status CheckTypedPath(std::string_view typed, std::string_view where,
                      std::string_view cwd, std::string_view root,
                      const NamesFunc& names) {
  VN_TRY(found, names(typed));
  if (found) return Ok();
  const std::string here = FromCurrentFolder(typed, cwd, root);
  if (!here.empty() && here != typed) {
    VN_TRY(there, names(here));
    if (there) {
      return Fail(PathNotFoundError(typed, where, ReadFromRootHint(here)));
    }
  }
  return Fail(PathNotFoundError(typed, where, ReadFromRootHint()));
}

Result<bool> PathExistsAtCommit(const Context& ctx,
                                const v1::RepositoryServiceClient& repo,
                                std::string_view commit_id,
                                std::string_view path) {
  std::string commit(commit_id);
  if (commit.empty()) {
    v1::GetRefRequest rreq;
    rreq.set_ref_name(std::string(model::kMainRef));
    auto ref = repo.GetRef(ctx, rreq);
    // An empty main line holds nothing.
    if (!ref && rpc::CodeOf(ref.error()) == rpc::Code::kNotFound) return false;
    if (!ref) return Fail(ref.error());
    if (*ref) commit = (*ref)->commit_id();
    if (commit.empty()) return false;
  }
  v1::ResolvePathRequest req;
  req.set_commit_id(commit);
  req.set_path(std::string(path));
  auto got = repo.ResolvePath(ctx, req);
  if (!got) {
    const rpc::Code code = rpc::CodeOf(got.error());
    if (code == rpc::Code::kNotFound || code == rpc::Code::kPermissionDenied)
      return false;
    return Fail(got.error());
  }
  return (*got)->has_entry();
}

Status CheckTypedPathAtHead(clibase::App& app, clibase::Session& s,
                            std::string_view typed) {
  auto root = app.Workspace().WorkspaceRoot();
  return CheckTypedPath(typed, "at the head", app.Cwd(), root ? *root : "",
                        [&](std::string_view text) -> Result<bool> {
                          // A reading that does not resolve (outside the slice)
                          // names nothing.
                          auto global = app.ResolveCommitLogPath(text);
                          if (!global || global->empty()) return false;
                          return PathExistsAtCommit(s.Ctx(), s.Repository(), "",
                                                    *global);
                        });
}

}  // namespace vn::worktree
