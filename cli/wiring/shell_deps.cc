#include "cli/wiring/shell_deps.h"

#include "cli/internal/cmd/fs/fs.h"
#include "cli/wiring/fs_deps.h"

namespace vn::cli {

namespace {

namespace v1 = ::vornwell::core::v1;

// The shell's own word for removing a folder, named in its refusals.
constexpr std::string_view kShellRemove = "rm";

// The remote shell's changes as fs mutations on the shell's slice: each is one
// changeset, submitted and waited for. The Mutator runs quiet; the shell
// prints the result itself.
class shellMutatorAdapter : public remoteshell::Mutator {
 public:
  shellMutatorAdapter(CommandEnv env, clibase::Session& session,
                      v1::Slice slice)
      : env_(std::move(env)), session_(session), slice_(std::move(slice)) {}

  Result<remoteshell::MutationResult> Apply(
      const Context& ctx, std::string_view operation,
      std::vector<v1::FileEdit> edits) override {
    VN_CHECK_OK(cmd::fs::RefuseReplacingMove(session_.AuthCtx(ctx),
                                             session_.Repository(), slice_,
                                             edits, kShellRemove));
    cmd::fs::Mutator m(*env_.app, FsDeps(env_), session_, slice_);
    cmd::fs::ApplyOptions opts;
    opts.Output.quiet = true;
    opts.ListCommand = "ls";
    if (Status applied = m.ApplyWithOptions(ctx, operation, edits, opts);
        !applied) {
      // A change that landed before the interrupt took hold is done.
      const auto* s = applied.error().As<cmd::fs::SubmittedBeforeInterrupt>();
      if (s == nullptr || !s->landed) return Fail(applied.error());
      return remoteshell::MutationResult{s->changeset, s->changeset_url,
                                         s->commit_id};
    }
    return remoteshell::MutationResult{
        m.last().changeset, m.last().changeset_url, m.last().new_ref_commit_id};
  }

  Result<remoteshell::MutationResult> WriteFile(
      const Context& ctx, std::string_view path,
      std::string_view data) override {
    VN_TRY(target, cmd::fs::NormalizeHomePath(slice_, path, false));
    VN_CHECK_OK(cmd::fs::FileTargetAtMain(session_.AuthCtx(ctx),
                                          session_.Repository(), target, "",
                                          kShellRemove));
    VN_TRY(edit, cmd::fs::UploadFileEdit(session_.AuthCtx(ctx), session_.Blob(),
                                         slice_.ref(), target, data));
    std::vector<v1::FileEdit> edits{std::move(edit)};
    return Apply(ctx, "write", std::move(edits));
  }

 private:
  CommandEnv env_;
  clibase::Session& session_;
  v1::Slice slice_;
};

}  // namespace

cmd::shell::Deps ShellDeps(const CommandEnv& env) {
  cmd::shell::Deps d;
  d.PersonalHomeSlice = cmd::fs::PersonalHomeSlice;
  d.NewMutator =
      [env](clibase::Session& session,
            const v1::Slice& slice) -> std::shared_ptr<remoteshell::Mutator> {
    return std::make_shared<shellMutatorAdapter>(env, session, slice);
  };
  return d;
}

}  // namespace vn::cli
