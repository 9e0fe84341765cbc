// `vn shell`: chooses what the remote shell is attached to (an explicit
// slice, the workspace's slice or the home slice), the commit it reads, and
// whether it may change files, then runs the line editor or the plain loop.
#include "cli/internal/cmd/shell/shell.h"

#include <fmt/format.h>

#include <iostream>

#include "cli/clibase/args.h"
#include "cli/clibase/command_builder.h"
#include "cli/clibase/error.h"
#include "cli/clibase/text.h"
#include "cli/internal/workspace/metadata.h"
#include "contracts/model/model.h"
#include "core/strings/strings.h"
#include "proto/core/v1/repository.vnrpc.h"
#include "proto/core/v1/slice.vnrpc.h"
#include "rpc/status.h"

namespace vn::cmd::shell {

using clibase::UserError;
using command::Command;

namespace {

// Works out a Scope, then a commit, then a mutator, and hands them to one remoteshell::Shell that
// runs until it returns. shellScope takes the --slice flag first, then the workspace config, then
// the home slice. The scoped field is true for the first two and false for the home slice, and
// shellProjectionRoots relies on that difference. NewCommand merely binds flags; runShell does the
// work inside a session, whose objects the shell borrows, so the shell must not outlive that
// callback.
constexpr std::string_view kUsage =
    "vn shell [--slice slice|account:slice] [--commit commit-id]";

// A reference holds just account and name; the server's record adds the definition, whose included
// paths the callers need.
Result<v1::Slice> resolveSlice(clibase::Session& s, std::string_view account,
                               std::string_view slice) {
  v1::ResolveSliceRequest req;
  req.mutable_ref()->set_account(std::string(account));
  req.mutable_ref()->set_slice(std::string(slice));
  VN_TRY(got, s.Slice().ResolveSlice(s.Ctx(), req));
  return std::move(*got);
}

// The root stays "/" here, unlike a workspace shell, which starts at its first folder. The slice's
// folders reach the shell through shellProjectionRoots instead.
Result<Scope> explicitShellScope(clibase::Session& s, std::string_view text) {
  VN_TRY(ref, s.ResolveSliceRef(text, false));
  VN_TRY(slice, resolveSlice(s, ref.account(), ref.slice()));
  // A slice without folders would leave nothing to project, so it fails before a shell starts.
  if (!slice.has_definition() ||
      slice.definition().included_paths_size() == 0) {
    return Fail(fmt::format("slice {}:{} has no included paths", ref.account(),
                            ref.slice()));
  }
  Scope sc;
  sc.root = "/";
  sc.scope = ref.account() + ":" + ref.slice();
  sc.scoped = true;
  sc.slice = std::move(slice);
  return sc;
}

// Having no home slice is not an error: the default Scope comes back with root "/" and no slice,
// and runShell then creates no mutator. Other lookup errors are passed on.
Result<Scope> personalHomeShellScope(const Deps& deps, clibase::Session& s) {
  // Without the runner's lookup there is no home slice to attach to.
  Scope sc;
  if (!deps.PersonalHomeSlice) return sc;
  auto home = deps.PersonalHomeSlice(s);
  if (!home) {
    if (clibase::IsUserErrorCode(home.error(), "no_home_slice")) return sc;
    return Fail(home.error());
  }
  // Without an included path the account's own folder is used, so account acme gives /acme.
  std::string folder =
      home->has_definition() && home->definition().included_paths_size() > 0
          ? workspace::CleanGlobalPath(home->definition().included_paths(0))
          : "/" + home->ref().account();
  // This entry is made up locally, not read from the repository, and is keyed by the full path of
  // the folder it describes.
  v1::TreeEntry dir;
  dir.set_path(folder);
  // The name is what follows the last slash: in /acme/team that slash is at index 5, so the name
  // starts at 6 and is "team".
  dir.set_name(folder.substr(folder.rfind('/') + 1));
  dir.set_kind(v1::ENTRY_KIND_DIRECTORY);
  sc.synthetic_dirs[folder] = dir;
  // The label ends in ":home" whatever the slice is called. It has to be built before the next
  // line moves the slice away.
  sc.scope = home->ref().account() + ":home";
  sc.slice = std::move(*home);
  return sc;
}

Status runShell(clibase::App& app, const Deps& deps, const Context& ctx,
                const clibase::Options& opts, const std::string& slice_flag,
                const std::string& commit_flag) {
  if (opts.JSONOutput()) {
    return Fail(UserError("unsupported_format",
                          "vn shell only supports text output",
                          "Run vn shell without --json or --format json."));
  }
  return app.WithSession(ctx, [&](clibase::Session& s) -> Status {
    VN_TRY(scope, shellScope(app, deps, s, slice_flag));
    std::string commit = commit_flag;
    // The main ref is looked up once and only its commit id is passed on, so commit_id does not
    // follow the ref if it moves during the session.
    if (commit.empty()) {
      v1::GetRefRequest req;
      req.set_ref_name(std::string(model::kMainRef));
      VN_TRY(ref, s.Repository().GetRef(s.Ctx(), req));
      commit = ref->commit_id();
    }
    std::shared_ptr<remoteshell::Mutator> mutator;
    // Tests the flag and not commit, which is filled by now in either case. An explicit commit
    // gets no mutator, even when it happens to be the current head.
    if (scope.slice && commit_flag.empty() && deps.NewMutator) {
      mutator = deps.NewMutator(s, *scope.slice);
    }
    VN_TRY(projection, shellProjectionRoots(slice_flag, scope));
    remoteshell::ShellConfig c;
    // The streams and the repository client are borrowed by address. That holds because the shell
    // is destroyed before this lambda returns.
    c.stdout_stream = &app.Stdout();
    c.stderr_stream = &app.Stderr();
    c.repo = &s.Repository();
    c.mutator = std::move(mutator);
    c.root = scope.root;
    c.commit_id = commit;
    c.scope = scope.scope;
    c.scoped = scope.scoped;
    c.synthetic_dirs = scope.synthetic_dirs;
    c.projection = std::move(projection);
    c.color = app.ColorEnabled(opts);
    c.sticky_header = stickyHeaderEnabled(app, opts);
    c.check_text = [](std::string_view what, std::string_view text) {
      return clibase::RequireUTF8(what, text);
    };
    c.outside_slice_error = [](std::string message, std::string hint) {
      return UserError("outside_slice", std::move(message), std::move(hint))
          .ToError();
    };
    auto sh = remoteshell::Shell::New(std::move(c));
    // Restores the header on every return below, errors included. Being declared after sh, it is
    // destroyed first, while its raw pointer is still valid.
    struct Release {
      remoteshell::Shell* sh;
      ~Release() { sh->RestoreHeader(); }
    } release{sh.get()};
    if (!opts.quiet) sh->PrintHeader();
    if (lineEditorEnabled(app, opts)) return sh->RunLineEditor(s.Ctx());
    return sh->RunScanner(s.Ctx(), app.Stdin(), opts.quiet);
  });
}

}  // namespace

Result<std::string> canonicalIncludedRoot(std::string_view path) {
  std::string p = workspace::CleanGlobalPath(path);
  if (p == "/") {
    return Fail(
        std::string("workspace included path must not be repository "
                    "root"));
  }
  return p;
}

// A blank --slice counts as not given. Only not_in_workspace leads on to the home slice; any other
// config error is returned, so that a damaged workspace does not quietly open a different slice.
Result<Scope> shellScope(clibase::App& app, const Deps& deps,
                         clibase::Session& session, std::string_view slice) {
  if (!strings::Trim(slice).empty()) return explicitShellScope(session, slice);
  auto cfg = app.ReadWorkspaceConfig();
  if (!cfg) {
    if (clibase::IsUserErrorCode(cfg.error(), "not_in_workspace")) {
      return personalHomeShellScope(deps, session);
    }
    return Fail(cfg.error());
  }
  if (cfg->included_paths.empty()) {
    return Fail(std::string("workspace has no included paths"));
  }
  // Only the first included path becomes the root. It is checked before the server is asked, so a
  // bad config fails without a call.
  VN_TRY(root, canonicalIncludedRoot(cfg->included_paths[0]));
  VN_TRY(resolved, resolveSlice(session, cfg->account, cfg->slice));
  Scope sc;
  sc.root = root;
  sc.scope = cfg->account + ":" + cfg->slice;
  sc.scoped = true;
  sc.slice = std::move(resolved);
  return sc;
}

// A workspace shell gets an empty list because its root is already its folder, and so does a scope
// without a slice or definition. With --slice or a home slice the roots follow the order of the
// included paths, and one refused path fails the whole list.
Result<std::vector<std::string>> shellProjectionRoots(std::string_view slice,
                                                      const Scope& scope) {
  std::vector<std::string> out;
  const bool wanted = !strings::Trim(slice).empty() || !scope.scoped;
  if (!wanted || !scope.slice || !scope.slice->has_definition()) return out;
  for (const std::string& p : scope.slice->definition().included_paths()) {
    VN_TRY(root, canonicalIncludedRoot(p));
    out.push_back(root);
  }
  return out;
}

bool stickyHeaderEnabled(clibase::App& app, const clibase::Options& opts) {
  // Any non-empty NO_COLOR counts, whatever its text, so NO_COLOR=0 turns the header off too.
  if (opts.quiet || opts.no_color || !app.Getenv("NO_COLOR").empty() ||
      app.Getenv("TERM") == "dumb") {
    return false;
  }
  return clibase::IsTerminal(app.Stdout()) && clibase::IsTerminal(app.Stdin());
}

bool lineEditorEnabled(clibase::App& app, const clibase::Options& opts) {
  if (opts.quiet || opts.non_interactive || app.Getenv("TERM") == "dumb") {
    return false;
  }
  // Addresses are compared because RunLineEditor is given no input stream. An App with substituted
  // streams goes to RunScanner, which reads app.Stdin(), even if those streams are terminals.
  return &app.Stdin() == &std::cin && &app.Stdout() == &std::cout &&
         clibase::IsTerminal(std::cin) && clibase::IsTerminal(std::cout);
}

std::unique_ptr<Command> NewCommand(std::shared_ptr<clibase::App> app,
                                    const clibase::Options& options,
                                    Deps deps) {
  const clibase::CommandBuilder<Deps> b(std::move(app), options,
                                        std::move(deps));
  auto c = b.New("shell", "Browse server-side files",
                 clibase::NoArgs(std::string(kUsage)));
  struct Flags {
    std::string commit, slice;
  };
  // Parsing writes into these strings through raw pointers after this function has returned; the
  // handler's shared copy keeps them alive.
  auto flags = std::make_shared<Flags>();
  c->Flags().String(
      &flags->commit, "commit", "",
      "native commit id to inspect; defaults to refs/global/main");
  c->Flags().String(&flags->slice, "slice", "",
                    "slice to attach, defaults to workspace slice or personal "
                    "home slice");
  c->Run = [b, flags](Command& cmd, const std::vector<std::string>&) {
    return runShell(b.app(), b.deps(), cmd.Context(), b.options(), flags->slice,
                    flags->commit);
  };
  return c;
}

}  // namespace vn::cmd::shell
