// The slice family's Deps: the `slice secret` group of the secret family, and
// MkdirMissingSlicePaths, which finds the paths the main line lacks and makes
// them folders of the account's home slice through the remote-file mutator:
// one submitted changeset, waited for until it is published.
#include "cli/wiring/slice_deps.h"

#include "cli/internal/cmd/fs/fs.h"
#include "cli/internal/cmd/secret/secret.h"
#include "cli/wiring/fs_deps.h"
#include "contracts/model/model.h"
#include "proto/core/v1/repository.vnrpc.h"
#include "proto/core/v1/slice.vnrpc.h"
#include "rpc/status.h"

namespace vn::cli {

namespace v1 = ::vornwell::core::v1;

cmd::slice::Deps SliceDeps(const CommandEnv& env) {
  cmd::slice::Deps d;
  d.SliceSecretCmd = cmd::secret::NewSliceCommand(env.app, env.options);
  d.MkdirMissingSlicePaths =
      [env](const Context& ctx, clibase::Session& s, std::string_view account,
            const std::vector<std::string>& paths)
      -> Result<std::vector<std::string>> {
    v1::ResolveSliceRequest r;
    r.mutable_ref()->set_account(std::string(account));
    r.mutable_ref()->set_slice("home");
    VN_TRY(home, s.Slice().ResolveSlice(s.Ctx(), r));
    v1::GetRefRequest g;
    g.set_ref_name(std::string(model::kMainRef));
    VN_TRY(main, s.Repository().GetRef(s.Ctx(), g));
    // Only a path the main line answers NotFound for is missing; any other
    // answer leaves the path alone.
    std::vector<v1::FileEdit> edits;
    for (const std::string& p : paths) {
      v1::ResolvePathRequest rp;
      rp.set_commit_id(main->commit_id());
      rp.set_path(p);
      auto found = s.Repository().ResolvePath(s.Ctx(), rp);
      if (!found && rpc::CodeOf(found.error()) == rpc::Code::kNotFound) {
        v1::FileEdit& e = edits.emplace_back();
        e.set_op("mkdir");
        e.set_path(p);
      }
    }
    std::vector<std::string> made;
    if (edits.empty()) return made;
    cmd::fs::Mutator m(*env.app, FsDeps(env), s, std::move(*home));
    cmd::fs::ApplyOptions opts;
    opts.Output.quiet = true;
    VN_CHECK_OK(m.ApplyWithOptions(ctx, "mkdir", edits, opts));
    for (const v1::FileEdit& e : edits) made.push_back(e.path());
    return made;
  };
  return d;
}

}  // namespace vn::cli
