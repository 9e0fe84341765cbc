// The home-slice scope: which slice the fs commands work in, what its root is,
// and how a user's path becomes an account-rooted path inside it.
#include <string>

#include "cli/clibase/error.h"
#include "cli/internal/cmd/fs/fs.h"
#include "cli/internal/cmd/fs/internal.h"
#include "cli/internal/workspace/metadata.h"
#include "contracts/model/model.h"
#include "core/paths/paths.h"
#include "core/strings/strings.h"
#include "proto/core/v1/repository.vnrpc.h"
#include "proto/core/v1/slice.vnrpc.h"
#include "rpc/status.h"

namespace vn::cmd::fs {

using clibase::UserError;

namespace {

// Looks up the slice called "home" of the session's personal account and keeps user paths inside
// its included paths. withHomeReadScope and withHomeMutator wrap the command bodies: both open a
// session and resolve the slice first, then one passes on the main commit and the other a Mutator.
// The first included path serves as the home root, while NormalizeHomePath accepts a path under
// any of the included ones.
bool hasIncludedPaths(const v1::Slice& slice) {
  return slice.has_definition() && slice.definition().included_paths_size() > 0;
}

// A lone "/" is kept, so the result is empty only for empty input. The hint for an outside path
// uses it to print "/alice" for "/alice/".
std::string withoutTrailingSlashes(std::string_view p) {
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  return std::string(p);
}

}  // namespace

std::string SliceLabel(const v1::Slice& slice) {
  return slice.ref().account() + ":" + slice.ref().slice();
}

Result<v1::Slice> PersonalHomeSlice(clibase::Session& session) {
  VN_TRY(slug, session.PersonalAccountSlug());
  v1::ResolveSliceRequest req;
  req.mutable_ref()->set_account(slug);
  req.mutable_ref()->set_slice("home");
  auto got = session.Slice().ResolveSlice(session.Ctx(), req);
  if (!got) {
    rpc::Code code = rpc::CodeOf(got.error());
    // Both codes lead to the same advice to choose a username; any other failure is passed on
    // unchanged.
    if (code == rpc::Code::kNotFound || code == rpc::Code::kPermissionDenied) {
      return Fail(UserError(
          "no_home_slice", "personal home slice was not found for " + slug,
          "Choose a username in the web app to create your account."));
    }
    return Fail(got.error());
  }
  // The first star unwraps the Result, the second the response it holds, which is then moved out
  // and not copied.
  return std::move(**got);
}

Result<std::string> HomeSliceRoot(const v1::Slice& slice) {
  if (!hasIncludedPaths(slice)) {
    return Fail("home slice has no included paths");
  }
  return workspace::CleanGlobalPath(slice.definition().included_paths(0));
}

// The order of checks decides the error: a relative path is refused before the slice is looked at,
// and containment is tested on the cleaned path, so "/alice/notes/../../bob/x" is judged as
// "/bob/x".
Result<std::string> NormalizeHomePath(const v1::Slice& slice,
                                      std::string_view path,
                                      bool allow_home_root) {
  const std::string trimmed = strings::Trim(path);
  if (trimmed.empty() || trimmed.front() != '/') {
    // Only the hint uses this; without an account it reads "/account/notes/readme.md".
    std::string account =
        slice.ref().account().empty() ? "account" : slice.ref().account();
    return Fail(UserError(
        "invalid_path", "vn fs paths must be absolute: " + std::string(path),
        "Use an absolute path such as /" + account + "/notes/readme.md."));
  }
  // The path names a file of the tree as it stands, a backslash being a
  // byte of a name; only "." and ".." segments between slashes are resolved
  // (and a path that climbs out of the home slice is refused below).
  const std::string clean = paths::Clean(trimmed);
  if (!hasIncludedPaths(slice)) {
    return Fail("home slice has no included paths");
  }
  for (const std::string& inc : slice.definition().included_paths()) {
    const std::string root = workspace::CleanGlobalPath(inc);
    // Containment goes by whole segments: "/alicex/a" is not inside "/alice".
    if (!paths::Contains(root, clean)) continue;
    // The root itself passes only when the caller allows it, as listing does; otherwise the call
    // fails here without trying further included paths.
    if (clean != root || allow_home_root) return clean;
    return Fail(UserError("invalid_path",
                          "cannot mutate the home root: " + clean,
                          "Choose a path under " + root + "."));
  }
  return Fail(UserError(
      "outside_home", "path is outside the home slice: " + clean,
      "Use a path under " +
          withoutTrailingSlashes(slice.definition().included_paths(0)) + "."));
}

Result<std::string> mainCommitID(const Context& ctx,
                                 const v1::RepositoryServiceClient& repo) {
  v1::GetRefRequest req;
  req.set_ref_name(std::string(model::kMainRef));
  VN_TRY(ref, repo.GetRef(ctx, req));
  return ref->commit_id();
}

Status withHomeReadScope(clibase::App& app, const Context& ctx,
                         const HomeReadFunc& fn) {
  return app.WithSession(ctx, [&](clibase::Session& s) -> Status {
    VN_TRY(home, PersonalHomeSlice(s));
    // Read once, before fn runs, so everything fn reads at this commit shows one state even if
    // main moves meanwhile.
    VN_TRY(commit, mainCommitID(s.Ctx(), s.Repository()));
    return fn(s, home, commit);
  });
}

Status withHomeMutator(clibase::App& app, const Deps& deps, const Context& ctx,
                       const HomeMutatorFunc& fn) {
  return app.WithSession(ctx, [&](clibase::Session& s) -> Status {
    VN_TRY(home, PersonalHomeSlice(s));
    // The Mutator takes over the slice and lives only for this call, so fn must not keep a
    // reference to it.
    Mutator m(app, deps, s, std::move(home));
    return fn(s, m);
  });
}

}  // namespace vn::cmd::fs
