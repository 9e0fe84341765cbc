// The `import` and `migrate github` commands: flags, defaults and help, the
// fallbacks of the runner's function values, the authoring slice and the
// mount path's account.
#include <algorithm>
#include <set>

#include "cli/clibase/args.h"
#include "cli/clibase/command_builder.h"
#include "cli/clibase/error.h"
#include "cli/clibase/output.h"
#include "cli/clibase/text.h"
#include "cli/internal/cmd/importcmd/importcmd.h"
#include "core/paths/paths.h"
#include "core/strings/strings.h"

namespace vn::cmd::importcmd {

using clibase::UserError;
using command::Command;
using Builder = clibase::CommandBuilder<Deps>;

namespace {

// Builds the two commands and ties their flags to the functions that do the work. Flag values land
// in an options object held by a shared_ptr, because parsing and Run happen after the building
// function has returned. The Deps methods let a function value set by the runner take the place of
// the App's own behaviour, and decide this at each call. Run passes the app, the deps, the
// command's context and the options on; the import itself is done elsewhere.
constexpr std::string_view kImportUsage =
    "vn import <source> --mount /acme/payment/vendor/repo [--slice "
    "payment|acme/payment] [--mode shallow|deep] [--local]";

}  // namespace

// A DialStream set by the runner wins; otherwise the connection is the one the App dials for its
// other server calls.
Result<std::shared_ptr<rpc::Channel>> Deps::dialStream(
    clibase::App& app, const Context& ctx, std::string_view addr) const {
  if (DialStream) return DialStream(ctx, addr);
  return app.DialServer(ctx, addr);
}

// Follows the same rule as dialStream. Note that the function value takes the context and
// configuration without the App.
Context Deps::authContext(clibase::App& app, const Context& ctx,
                          const workspace::UserConfig& cfg) const {
  return AuthContext ? AuthContext(ctx, cfg) : app.AuthContext(ctx, cfg);
}

// Without the runner's resolver only a full reference can be read: the
// default account of a bare slug is the runner's rule alone.
Result<v1::SliceRef> Deps::resolveSliceRefInput(
    const Context& ctx, std::shared_ptr<rpc::Channel> conn,
    std::string_view text, const workspace::UserConfig& cfg) const {
  if (ResolveSliceRefInput) return ResolveSliceRefInput(ctx, cfg, conn, text);
  const std::string t = strings::Trim(text);
  // A colon or slash marks a full reference, so alice:home is parsed right here without asking the
  // server. A bare home goes on to the error below.
  if (t.find_first_of(":/") != std::string::npos) {
    return clibase::ParseSliceRef(t);
  }
  // Normalizing first lets a malformed slug fail with its own error, and the account message then
  // shows the slug in its normal form.
  VN_TRY(slug, clibase::NormalizeSlug(t, "slice"));
  return Fail(UserError(
      "account_required", "account is required for bare slice ref " + slug,
      "Use account:slice or run vn auth status to check the signed-in "
      "account."));
}

Result<std::string> ImportAccountFromMount(std::string_view mount) {
  auto canonical = paths::Canonical(mount);
  if (!canonical) {
    return Fail(UserError(
        "invalid_mount", "invalid import mount path",
        "Use --mount /account/path, for example --mount /alice/vornwell."));
  }
  // A canonical path starts with a slash, which is cut off before the first segment is taken:
  // /alice/vornwell gives alice. For /alice there is no further slash, find returns npos and
  // substr takes the whole rest.
  std::string_view p = std::string_view(*canonical).substr(1);
  return std::string(p.substr(0, p.find('/')));
}

std::unique_ptr<Command> NewImportCommand(std::shared_ptr<clibase::App> app,
                                          const clibase::Options& options,
                                          Deps deps) {
  // App and deps are moved into the builder, so from here on they are reached through b, which the
  // Run closures copy.
  const Builder b(std::move(app), options, std::move(deps));
  auto c =
      b.New("import <source>", "Import a Git repository under a mounted path",
            clibase::ExactArgs(1, std::string(kImportUsage)));
  auto o = std::make_shared<importOptions>();
  // Kept apart from the options because deep is folded into the mode and local picks the function
  // to run.
  auto deep = std::make_shared<bool>(false);
  auto local = std::make_shared<bool>(false);
  command::FlagSet& f = c->Flags();
  f.String(&o->mount, "mount", "",
           "absolute Vornwell path where the repository should be mounted");
  f.String(&o->slice, "slice", "",
           "authoring slice; defaults to the mount path's account home slice "
           "(e.g. /alice/... -> alice:home)");
  // The value is not checked here; the text is passed on as typed.
  f.String(&o->mode, "mode", "shallow", "import mode: shallow or deep");
  f.Bool(deep.get(), "deep", false, "import every reachable Git commit");
  f.Int(&o->maxCommits, "max-commits", 0,
        "maximum recent commits to import in deep mode");
  f.Bool(&o->resume, "resume", true,
         "resume previously completed commits for the same import");
  f.Int(&o->retries, "retries", 8,
        "when the connection drops, reconnect and resume up to this many times "
        "in a row without progress (0 = never)");
  f.Bool(local.get(), "local", false,
         "clone/read the repository locally, upload blobs in batches, and "
         "publish commits in batches");
  f.Int(&o->batchSize, "batch-size", 250,
        "commits per server publish batch with --local (max 1000)");
  // The output fields are listed by name here, while the GitHub migration derives them from its
  // result type. A change to the fields this command prints has to be repeated in this list.
  clibase::WithSchemaOutputFields(&c->Annotations,
                                  {"source", "mount_path", "mode", "target_ref",
                                   "final_commit_id", "commits"});
  c->Run = [b, o, deep, local](Command& cmd,
                               const std::vector<std::string>& args) -> Status {
    // Works on a copy, so the adjustments below do not write into the object the flags are bound
    // to.
    importOptions run = *o;
    // The short flag wins: --deep together with --mode shallow still imports in deep mode.
    if (*deep) run.mode = "deep";
    run.Options = b.options();
    // The local import gets the argument exactly as typed, since a file path need not be UTF-8.
    // The UTF-8 check below applies to the other route alone.
    if (*local) {
      return runLocalGitImport(b.app(), b.deps(), cmd.Context(), args[0], run);
    }
    VN_CHECK_OK(clibase::RequireUTF8("argument <source>", args[0]));
    return runImportGitRepository(b.app(), b.deps(), cmd.Context(), args[0],
                                  run);
  };
  return c;
}

std::unique_ptr<Command> NewMigrateCommand(std::shared_ptr<clibase::App> app,
                                           const clibase::Options& options,
                                           Deps deps) {
  const Builder b(std::move(app), options, std::move(deps));
  auto group =
      b.New("migrate",
            "Migrate an existing repository to Vornwell with zero lock-in");
  // The group does no work of its own; called without a subcommand it hands RequireSubcommand a
  // way to print the help. The result of printing is dropped, so the returned status is the one
  // RequireSubcommand gives.
  group->Run = [](Command& cmd, const std::vector<std::string>&) {
    return clibase::RequireSubcommand("migrate", [&cmd] { (void)cmd.Help(); });
  };
  // Read while the command is being built, because the usage text below embeds the host name.
  const std::string host = GitHubHost(b.app());
  auto gh =
      b.New("github <owner/repo|https-url>",
            "Import a GitHub repo, enable draft mirroring, and generate "
            "GitHub Actions CI gating config",
            clibase::ExactArgs(1, "vn migrate github <owner/repo|https://" +
                                      host + "/owner/repo>"));
  gh->Long =
      "Zero-risk migration wizard for GitHub repositories:\n"
      "  1. Imports the GitHub repository into a Vornwell folder (--deep by "
      "default).\n"
      "  2. Creates a dedicated slice over that folder.\n"
      "  3. Stores your GitHub PAT as a slice secret (when --token-env or "
      "--token-file is given).\n"
      "  4. Configures continuous Git mirroring back to GitHub (with "
      "--mirror-changesets enabled).\n"
      "  5. Prints the exact 2-line GitHub Actions branch rule and "
      ".vornwell/automations.yaml snippet\n"
      "     to keep your existing GitHub Actions gating vn submit.\n"
      "\n"
      "Everything is reversible with `vn slice mirror rm <account>/<slice>`.";
  // Shared with the Run closure for the same reason as in NewImportCommand: the flags write to it
  // long after this function is done.
  auto o = std::make_shared<migrateGitHubOptions>();
  command::FlagSet& f = gh->Flags();
  f.String(&o->account, "account", "",
           "target Vornwell account (defaults to your active account)");
  f.String(&o->slice, "slice", "",
           "slice slug to create (defaults to the GitHub repository name)");
  f.String(&o->mountPath, "path", "",
           "mount path in Vornwell (defaults to /<account>/<slice>)");
  f.String(&o->branch, "branch", "main", "GitHub default branch to mirror");
  f.String(&o->visibility, "visibility", "private",
           "slice visibility: private or public");
  // This is the name the token is stored under, not the token. The value comes from --token-env or
  // --token-file, and both are empty by default.
  f.String(&o->tokenSecret, "token-secret", "GITHUB_MIRROR_TOKEN",
           "slice secret name for the GitHub fine-grained PAT");
  f.String(&o->tokenEnv, "token-env", "",
           "read the GitHub PAT value from this environment variable and store "
           "it in --token-secret");
  f.String(&o->tokenFile, "token-file", "",
           "read the GitHub PAT value from this file and store it in "
           "--token-secret");
  // On by default, so turning mirroring of drafts off takes an explicit --mirror-changesets=false.
  f.Bool(&o->mirrorChangesets, "mirror-changesets", true,
         "mirror open draft changesets to temporary branches for GitHub "
         "Actions CI");
  f.String(&o->changesetRefPrefix, "changeset-ref-prefix", "vornwell/cs-",
           "branch prefix for mirrored draft changesets");
  f.String(&o->checkName, "check-name", "github-ci",
           "Vornwell check name reported by the github-actions-ci automation");
  f.String(&o->ghChecks, "gh-checks", "",
           "optional comma-separated GitHub Actions job/check names to require "
           "(empty requires all)");
  f.String(&o->templateRef, "template-ref",
           "/vornwell/automations/github-actions-ci@v0.4.35",
           "reusable github-actions-ci template reference");
  f.Bool(&o->skipImport, "skip-import", false,
         "skip vn import (use when the repository is already imported)");
  // The default is the opposite of the import command's: history is imported in full here unless
  // this flag is given, while import starts from shallow.
  f.Bool(&o->shallow, "shallow", false,
         "import only the latest snapshot instead of full Git history");
  f.Bool(&o->dryRun, "dry-run", false,
         "print planned migration steps and config snippets without making "
         "changes");
  clibase::WithSchemaOutput<MigrateGitHubResult>(&gh->Annotations);
  // The options are dereferenced when the command runs, after parsing; a copy taken while building
  // would hold the defaults.
  gh->Run = [b, o](Command& cmd, const std::vector<std::string>& args) {
    return runMigrateGitHub(b.app(), b.deps(), cmd.Context(), args[0],
                            b.options(), *o);
  };
  // Ownership of gh moves to the group, so flags, annotations and Run have to be in place before
  // this line.
  group->AddCommand(std::move(gh));
  return group;
}

}  // namespace vn::cmd::importcmd
