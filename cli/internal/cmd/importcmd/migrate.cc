// `vn migrate github`: imports a GitHub repository into a folder of an
// account (the streamed import), creates a slice over the folder, stores a
// GitHub token as a secret scoped to it, sets a Git mirror that pushes the
// slice back to GitHub, and prints the two snippets that keep the
// repository's GitHub Actions checks gating `vn submit`. --dry-run only
// plans.
#include <fmt/format.h>

#include "cli/clibase/args.h"
#include "cli/clibase/error.h"
#include "cli/clibase/output.h"
#include "cli/internal/cmd/importcmd/importcmd.h"
#include "cli/internal/cmd/secret/secret.h"
#include "cli/internal/workspace/metadata.h"
#include "core/encoding/quote.h"
#include "core/paths/paths.h"
#include "core/strings/strings.h"
#include "platform/fs.h"
#include "proto/core/v1/secret.vnrpc.h"
#include "proto/core/v1/slice.vnrpc.h"
#include "rpc/status.h"

namespace vn::cmd::importcmd {

using clibase::UserError;

namespace {

constexpr std::string_view kDefaultGitHubHost = "github.com";
constexpr std::string_view kDefaultGitHubAPIHost = "api.github.com";
// Used when --template-ref is left empty; it becomes the "uses:" value of the automations snippet.
constexpr std::string_view kDefaultTemplateRef =
    "/vornwell/automations/github-actions-ci@v0.4.35";

std::string repoHint(std::string_view host) {
  return fmt::format("Pass <owner>/<repo> or https://{}/<owner>/<repo>.", host);
}

// Strips slashes at the two ends only. "/acme/app/" becomes "acme/app", while "acme//app" keeps
// its double slash, which ParseGitHubRepoSpec then sees as an empty middle part and rejects.
std::string trimSlashes(std::string_view s) {
  while (!s.empty() && s.front() == '/') s.remove_prefix(1);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return std::string(s);
}

std::string orDefault(std::string_view v, std::string_view def) {
  return v.empty() ? std::string(def) : std::string(v);
}

// An empty string as a successful result means that neither flag was given. configureSlice then
// skips storing a secret and relies on one of that name being there already. A source that was
// named but turns out empty is an error, so a mistyped variable is not mistaken for "no token".
Result<std::string> readMigrateToken(clibase::App& app,
                                     const migrateGitHubOptions& o) {
  const std::string env = strings::Trim(o.tokenEnv);
  const std::string file = strings::Trim(o.tokenFile);
  if (!env.empty() && !file.empty()) {
    return Fail(UserError("invalid_args",
                          "pass only one of --token-env or --token-file"));
  }
  if (!env.empty()) {
    std::string v = strings::Trim(app.Getenv(env));
    if (v.empty()) {
      return Fail(UserError(
          "missing_token", fmt::format("environment variable {} is empty", env),
          "Export the GitHub token or pass --token-file."));
    }
    VN_CHECK_OK(clibase::RequireUTF8("the token in " + env, v));
    return v;
  }
  if (!file.empty()) {
    auto data = platform::ReadFile(file);
    if (!data) {
      return Fail(UserError(
          "missing_token",
          fmt::format("read --token-file {}: {}", file, data.error().Text())));
    }
    // Token files usually end in a newline; trimming keeps it out of the stored secret.
    std::string v = strings::Trim(*data);
    if (v.empty()) {
      return Fail(UserError("missing_token",
                            fmt::format("token file {} is empty", file)));
    }
    // The message names the file, not its content, so the token does not reach the terminal.
    VN_CHECK_OK(
        clibase::RequireUTF8("the token in " + encoding::Quote(file), v));
    return v;
  }
  return std::string();
}

void writeMigrateGitHubText(std::ostream& w, const MigrateGitHubResult& r) {
  if (r.dry_run) {
    w << fmt::format("Dry run — planned GitHub migration for {} -> {}:\n",
                     r.repository, r.slice);
  } else {
    w << fmt::format("Migrated {} -> {} ({})\n", r.repository, r.slice,
                     r.mount_path);
  }
  for (size_t i = 0; i < r.steps.size(); ++i) {
    w << fmt::format("  {}. {}\n", i + 1, r.steps[i]);
  }
  // Indents a snippet for display. Trailing newlines go first, because the split would otherwise
  // yield an empty last line; blank lines inside the snippet stay. Every line gets the same
  // indent, so the YAML nesting survives.
  auto lines = [&w](std::string_view text) {
    while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    for (const std::string& l : strings::Split(text, '\n')) {
      w << "   " << l << "\n";
    }
  };
  w << "\nNext steps to keep your existing GitHub Actions gating vn submit:\n";
  w << "1. Add the mirrored draft branch pattern to your GitHub workflow "
       "(.github/workflows/ci.yml):\n\n";
  lines(r.workflow_snippet);
  w << "\n2. Add .vornwell/automations.yaml in the slice root (required: true "
       "gates vn submit directly from config):\n\n";
  lines(r.automations_snippet);
  w << fmt::format(
      "\nZero lock-in: stop anytime with `vn slice mirror rm {}` — GitHub "
      "stays 100% up to date.\n",
      r.slice);
}

// Whether the slice's included paths cover the mount path.
bool sliceCovers(const v1::Slice& s, std::string_view mount) {
  // A slice without a definition includes nothing, so it counts as not covering the mount.
  if (!s.has_definition()) return false;
  for (const std::string& p : s.definition().included_paths()) {
    // The argument order matters: the included path is the outer folder and the mount the inner
    // one. A slice that includes only a subfolder of the mount does not qualify, and one covering
    // path is enough.
    if (paths::Contains(workspace::CleanGlobalPath(p), mount)) return true;
  }
  return false;
}

// The slice, secret and mirror steps, inside one session.
Status configureSlice(clibase::App& app, const Context& ctx,
                      const GitHubRepoSpec& spec, const std::string& token,
                      const migrateGitHubOptions& o, std::string_view host,
                      MigrateGitHubResult& r) {
  // The order is slice, secret, mirror, since each step refers to what the one before set up. Each
  // finished step is appended to r.steps at once, so that when a later one fails the caller can
  // still report what was done.
  return app.WithSession(ctx, [&](clibase::Session& s) -> Status {
    VN_TRY(ref, s.ResolveSliceRef(r.slice, false));
    v1::CreateSliceRequest create;
    *create.mutable_ref() = ref;
    create.add_included_paths(r.mount_path);
    create.set_visibility(strings::Trim(o.visibility));
    create.set_description(
        fmt::format("Mirrored from {}/{}/{}", host, spec.owner, spec.repo));
    auto created = s.Slice().CreateSlice(s.Ctx(), create);
    // "Already exists" is not a failure, which lets a stopped migration be run again. The existing
    // slice is used as it is: the visibility and description of this request are not applied to
    // it.
    if (created) {
      r.steps.push_back("created slice " + r.slice);
    } else if (rpc::CodeOf(created.error()) == rpc::Code::kAlreadyExists) {
      v1::ResolveSliceRequest get;
      *get.mutable_ref() = ref;
      VN_TRY(existing, s.Slice().ResolveSlice(s.Ctx(), get));
      // A mirror and a token belong only on a slice that holds the imported
      // folder; another slice of the same name is left alone.
      if (!sliceCovers(*existing, r.mount_path)) {
        std::vector<std::string> inc(
            existing->definition().included_paths().begin(),
            existing->definition().included_paths().end());
        return Fail(UserError(
            "slice_paths_mismatch",
            fmt::format("existing slice {} does not cover {} (it includes {})",
                        r.slice, r.mount_path,
                        inc.empty() ? "no paths" : strings::Join(inc, ", ")),
            "Pass --slice with another name, or --path inside the slice's "
            "included paths."));
      }
      r.steps.push_back("reused existing slice " + r.slice);
    } else {
      return Fail(created.error());
    }
    // Needs both a token and a name to store it under. Without a token the mirror below still
    // names the secret, and the server decides whether that will do.
    if (!token.empty() && !r.token_secret.empty()) {
      v1::CreateSecretRequest secret;
      secret.set_account(ref.account());
      secret.set_name(r.token_secret);
      secret.set_value(token);
      // The secret is limited to the imported folder rather than offered to the whole account.
      secret.mutable_scope()->add_paths(r.mount_path);
      auto stored = s.Secret().CreateSecret(s.Ctx(), secret);
      if (!stored) return Fail(secret::SecretError(stored.error()));
      r.steps.push_back(fmt::format("stored secret {} scoped to {}",
                                    r.token_secret, r.mount_path));
    }
    v1::SetSliceGitMirrorRequest mirror;
    *mirror.mutable_slice() = ref;
    mirror.set_url(r.mirror_url);
    mirror.set_branch(r.branch);
    // The mirror receives the secret's name, not the token itself.
    mirror.set_token_secret(r.token_secret);
    // The changeset prefix sent here is the one BuildMigrateWorkflowSnippet puts in the workflow's
    // branch pattern. If the two differed, pushes of draft changesets would not match the pattern
    // and would start no GitHub Actions run.
    mirror.set_mirror_changesets(r.mirror_changesets);
    mirror.set_changeset_ref_prefix(r.changeset_ref_prefix);
    auto set = s.Slice().SetSliceGitMirror(s.Ctx(), mirror);
    if (!set) {
      // A failed precondition is presented as a missing token secret, with the two ways to supply
      // one. Other errors pass through unchanged.
      if (rpc::CodeOf(set.error()) == rpc::Code::kFailedPrecondition) {
        return Fail(UserError(
            "secret_not_found", rpc::MessageOf(set.error()),
            fmt::format("Pass --token-env GITHUB_TOKEN (or --token-file "
                        "token.txt), or run: vn slice secret set {} {} < "
                        "token.txt",
                        r.slice, r.token_secret)));
      }
      return Fail(set.error());
    }
    r.steps.push_back(
        fmt::format("enabled Git mirror -> {} (mirror_changesets={})",
                    r.mirror_url, r.mirror_changesets));
    return Ok();
  });
}

}  // namespace

std::string GitHubHost(clibase::App& app) {
  // Trimming comes first so that a variable holding only blanks counts as unset and yields the
  // default host.
  return orDefault(strings::Trim(app.Getenv("VN_GITHUB_HOST")),
                   kDefaultGitHubHost);
}

std::string GitHubAPIHost(clibase::App& app) {
  return orDefault(strings::Trim(app.Getenv("VN_GITHUB_API_HOST")),
                   kDefaultGitHubAPIHost);
}

// The table is built on the first call and shared by later ones. It exposes the name of the token
// secret; the token is not part of the result struct, so it cannot end up in the JSON.
const clibase::FieldTable<MigrateGitHubResult>&
MigrateGitHubResult::JSONFields() {
  using F = clibase::FieldTable<MigrateGitHubResult>;
  using R = MigrateGitHubResult;
  static const F table{
      F::Always("repository", &R::repository),
      F::Always("mirror_url", &R::mirror_url),
      F::Always("slice", &R::slice),
      F::Always("mount_path", &R::mount_path),
      F::Always("branch", &R::branch),
      F::Always("token_secret", &R::token_secret),
      F::Always("mirror_changesets", &R::mirror_changesets),
      F::Always("changeset_ref_prefix", &R::changeset_ref_prefix),
      F::Always("check_name", &R::check_name),
      F::Always("dry_run", &R::dry_run),
      F::Always("steps", &R::steps),
      F::Always("workflow_snippet", &R::workflow_snippet),
      F::Always("automations_snippet", &R::automations_snippet),
  };
  return table;
}

Result<GitHubRepoSpec> ParseGitHubRepoSpec(std::string_view text,
                                           std::string_view host) {
  std::string t = strings::Trim(text);
  if (t.empty()) {
    return Fail(UserError("invalid_repo", "GitHub repository is required",
                          repoHint(host)));
  }
  if (t.starts_with("https://") || t.starts_with("http://")) {
    std::string_view rest = std::string_view(t).substr(t.find("://") + 3);
    // The authority ends at the first slash, question mark or hash. With none of them, end is
    // npos: the whole rest is the authority and the path is empty, which the two-part check
    // further down rejects.
    const size_t end = rest.find_first_of("/?#");
    const std::string authority(rest.substr(0, end));
    std::string_view path =
        end == std::string_view::npos ? "" : rest.substr(end);
    if (const size_t q = path.find_first_of("?#");
        q != std::string_view::npos) {
      path = path.substr(0, q);
    }
    // Host names ignore case, so "GitHub.com" matches "github.com". The authority is compared
    // whole, so a URL with a port or a user name matches only if the configured host is written
    // the same way.
    if (authority.empty() ||
        strings::ToLower(authority) != strings::ToLower(std::string(host))) {
      return Fail(UserError(
          "invalid_repo",
          fmt::format("expected a {} repository URL or <owner>/<repo>", host),
          "Example: vn migrate github acme/app"));
    }
    // path is a view into t, so the trimmed copy has to be complete before t is overwritten;
    // trimSlashes returns a new string, which ensures that. rest and path must not be used after
    // this line.
    t = trimSlashes(path);
  }
  if (t.ends_with(".git")) t.resize(t.size() - 4);
  const std::vector<std::string> parts = strings::Split(trimSlashes(t), '/');
  if (parts.size() != 2 || parts[0].empty() || parts[1].empty()) {
    return Fail(UserError("invalid_repo",
                          "invalid GitHub repository " + encoding::Quote(text),
                          repoHint(host)));
  }
  return GitHubRepoSpec{
      parts[0], parts[1],
      fmt::format("https://{}/{}/{}.git", host, parts[0], parts[1])};
}

std::string BuildMigrateWorkflowSnippet(std::string_view branch,
                                        std::string_view prefix) {
  // With the defaults the branch list holds main and "vornwell/cs-*". The pattern is quoted
  // because it contains an asterisk, and it matches a pushed branch such as vornwell/cs-12.
  return fmt::format(
      "on:\n  pull_request:\n  push:\n    branches:\n      - {}\n      - "
      "\"{}*\"\n",
      orDefault(branch, "main"), orDefault(prefix, "vornwell/cs-"));
}

std::string BuildMigrateAutomationsSnippet(std::string_view check_name,
                                           std::string_view token_secret,
                                           std::string_view template_ref,
                                           std::string_view gh_checks,
                                           std::string_view api_host) {
  const std::string check = orDefault(check_name, "github-ci");
  // Argument 0, the check name, fills the automation's key, its checks list and the action's
  // check_name, so the three cannot drift apart. The network list names only the API host passed
  // in.
  std::string out = fmt::format(
      "version: 1\n\nautomations:\n  {0}:\n    description: Mirror GitHub "
      "Actions CI results back onto draft changesets\n    on: "
      "[changeset.mirrored]\n    checks: [{0}]\n    required: true\n    "
      "secrets:\n      GITHUB_TOKEN: {1}\n    network: [{2}]\n    action:\n    "
      "  uses: {3}\n      with:\n        check_name: {0}\n",
      check, orDefault(token_secret, "GITHUB_MIRROR_TOKEN"), api_host,
      orDefault(template_ref, kDefaultTemplateRef));
  const std::string checks = strings::Trim(gh_checks);
  if (!checks.empty()) {
    // Both variants are indented by eight spaces to sit inside the "with:" block, so the commented
    // line works once its hash is removed.
    out += "        checks: " + encoding::Quote(checks) + "\n";
  } else {
    out +=
        "        # checks: \"test,lint\"  # optional; omit to require all GH "
        "check runs\n";
  }
  return out;
}

Status runMigrateGitHub(clibase::App& app, const Deps& deps, const Context& ctx,
                        std::string_view argument,
                        const clibase::Options& global,
                        const migrateGitHubOptions& o) {
  const std::string host = GitHubHost(app);
  // The argument is parsed before anything is read or sent, so a malformed repository fails
  // without side effects.
  VN_TRY(spec, ParseGitHubRepoSpec(argument, host));
  std::string account = strings::Trim(o.account);
  if (account.empty()) {
    // The account comes from --account, then from the active account in the user config. An
    // unreadable config is not an error here; it just leaves the account empty for the checks
    // below.
    if (auto cfg = app.ReadUserConfig()) {
      account = strings::Trim(cfg->active_account);
    }
  }
  // A plan can be made without signing in: the GitHub owner stands in for the account. A real run
  // never assumes that the two names agree.
  if (account.empty() && o.dryRun) account = spec.owner;
  if (account.empty()) {
    return Fail(UserError(
        "missing_account", "could not determine target Vornwell account",
        "Sign in first (`vn auth login`) or pass --account <account>."));
  }
  std::string slice = strings::Trim(o.slice);
  // Only a name derived from the repository is lowercased; one given by --slice keeps its case.
  // For acme/MyApp under account acme this gives slice "acme/myapp" and mount "/acme/myapp".
  if (slice.empty()) slice = strings::ToLower(spec.repo);
  std::string mount_text = strings::Trim(o.mountPath);
  if (mount_text.empty()) mount_text = "/" + account + "/" + slice;
  auto mount = paths::Canonical(mount_text);
  if (!mount) {
    return Fail(UserError(
        "invalid_mount",
        fmt::format("invalid --path {}: {}", encoding::Quote(mount_text),
                    mount.error().Text()),
        "Use /<account>/<folder>."));
  }
  MigrateGitHubResult r;
  r.repository = spec.owner + "/" + spec.repo;
  r.mirror_url = spec.mirror_url;
  r.slice = account + "/" + slice;
  r.mount_path = *mount;
  r.branch = orDefault(strings::Trim(o.branch), "main");
  r.token_secret = strings::Trim(o.tokenSecret);
  r.mirror_changesets = o.mirrorChangesets;
  r.changeset_ref_prefix =
      orDefault(strings::Trim(o.changesetRefPrefix), "vornwell/cs-");
  const std::string check = orDefault(strings::Trim(o.checkName), "github-ci");
  // The result shows the check prefixed with the slice name, such as "app/github-ci", while the
  // automations snippet below gets the bare "github-ci".
  r.check_name = slice + "/" + check;
  r.dry_run = o.dryRun;
  r.workflow_snippet =
      BuildMigrateWorkflowSnippet(r.branch, r.changeset_ref_prefix);
  r.automations_snippet = BuildMigrateAutomationsSnippet(
      check, o.tokenSecret, o.templateRef, o.ghChecks, GitHubAPIHost(app));
  const std::string mode = o.shallow ? "snapshot" : "deep";
  const bool has_token_source =
      !strings::Trim(o.tokenEnv).empty() || !strings::Trim(o.tokenFile).empty();

  // The plan is built from the options alone: no token is read and no server is called, so a bad
  // token source shows up only in a real run.
  if (o.dryRun) {
    if (!o.skipImport) {
      r.steps.push_back(fmt::format("import {} into {} (mode={})", r.mirror_url,
                                    r.mount_path, mode));
    }
    r.steps.push_back(fmt::format("ensure slice {} covering {} ({})", r.slice,
                                  r.mount_path, o.visibility));
    if (has_token_source) {
      r.steps.push_back(fmt::format("store secret {} scoped to {}",
                                    r.token_secret, r.mount_path));
    }
    r.steps.push_back(fmt::format(
        "enable Git mirror -> {} (branch={}, mirror_changesets={}, prefix={})",
        r.mirror_url, r.branch, r.mirror_changesets, r.changeset_ref_prefix));
  } else {
    // The token is read before the import starts, so an empty variable or unreadable file stops
    // the run before any commit is made.
    VN_TRY(token, readMigrateToken(app, o));
    // Import and configuration share one lambda so that a failure in either reaches the same "done
    // so far" report.
    auto steps = [&]() -> Status {
      if (!o.skipImport) {
        importOptions io;
        io.Options = global;
        // The nested import runs in text mode with the caller's JSON selection and filters
        // cleared, because those are meant for the migration result. Text mode also makes it take
        // the streamed path.
        io.Options.format = "text";
        io.Options.json_fields.clear();
        io.Options.jq.clear();
        io.Options.template_text.clear();
        // Under JSON output the import is silenced, or its summary would land on stdout ahead of
        // the migration's JSON.
        io.Options.quiet = global.quiet || global.JSONOutput();
        io.mount = r.mount_path;
        io.slice = account + ":home";
        io.mode = mode;
        io.maxCommits = 0;
        // Resume lets a repeated run continue after commits already imported, and it is also what
        // allows importWithRetries to reconnect once a commit has been published.
        io.resume = true;
        io.retries = 3;
        VN_CHECK_OK(runImportGitRepository(app, deps, ctx, r.mirror_url, io));
        r.steps.push_back(
            fmt::format("imported {} into {}", r.mirror_url, r.mount_path));
      }
      return configureSlice(app, ctx, spec, token, o, host, r);
    };
    if (Status st = steps(); !st) {
      // What was done stays done; say what it was, so the user can finish
      // with --skip-import or undo it.
      if (!r.steps.empty() && !global.quiet && !global.JSONOutput()) {
        app.Stderr() << "migration stopped; done so far:\n";
        for (size_t i = 0; i < r.steps.size(); ++i) {
          app.Stderr() << fmt::format("  {}. {}\n", i + 1, r.steps[i]);
        }
      }
      return st;
    }
  }
  if (global.JSONOutput()) return clibase::WriteJSONOutput(app, global, r);
  if (global.quiet) return Ok();
  writeMigrateGitHubText(app.Stdout(), r);
  return Ok();
}

}  // namespace vn::cmd::importcmd
