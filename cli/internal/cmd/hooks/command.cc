// `vn hooks` with status, trust, untrust and run, and RunLocalHooks, the one
// entry through which the changeset commands run hooks.
#include <fmt/format.h>

#include <string>

#include "cli/clibase/args.h"
#include "cli/clibase/command_builder.h"
#include "cli/clibase/error.h"
#include "cli/clibase/output.h"
#include "cli/clibase/text.h"
#include "cli/internal/checkexec/shell.h"
#include "cli/internal/cmd/hooks/hooks.h"
#include "client/cache/object_cache.h"
#include "core/encoding/ascii.h"
#include "core/encoding/quote.h"
#include "core/encoding/utf8.h"
#include "core/strings/strings.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "proto/core/v1/repository.vnrpc.h"

namespace vn::cmd::hooks {

// Runs the hooks commands and keeps the per-workspace record of which hook files may run.
// DiscoverWorkspace finds the files in the base snapshot, and both status and trust start from it.
// RunTrust lists the commands, asks, and then stores path and hash of each file under the
// workspace's key; RunUntrust removes that key. RunManual gathers the current changes and goes
// through RunLocalHooks, which copies a request into the form RunHooks takes. NewCommand ties
// these functions to the command line.
const clibase::FieldTable<ConfigStatusOut>& ConfigStatusOut::JSONFields() {
  using F = clibase::FieldTable<ConfigStatusOut>;
  static const F table{F::Always("path", &ConfigStatusOut::path),
                       F::Always("dir", &ConfigStatusOut::dir),
                       F::Always("hash", &ConfigStatusOut::hash),
                       F::Always("trusted", &ConfigStatusOut::trusted),
                       F::OmitEmpty("hooks", &ConfigStatusOut::hooks),
                       F::OmitEmpty("regenerate", &ConfigStatusOut::regenerate),
                       F::OmitEmpty("error", &ConfigStatusOut::error)};
  return table;
}

const clibase::FieldTable<StatusOutput>& StatusOutput::JSONFields() {
  using F = clibase::FieldTable<StatusOutput>;
  static const F table{F::Always("workspace", &StatusOutput::workspace),
                       F::Always("configs", &StatusOutput::configs)};
  return table;
}

const clibase::FieldTable<UntrustOutput>& UntrustOutput::JSONFields() {
  using F = clibase::FieldTable<UntrustOutput>;
  static const F table{F::Always("workspace", &UntrustOutput::workspace),
                       F::Always("trusted", &UntrustOutput::trusted)};
  return table;
}

const clibase::FieldTable<ManualRunOutput>& ManualRunOutput::JSONFields() {
  using F = clibase::FieldTable<ManualRunOutput>;
  static const F table{F::Always("event", &ManualRunOutput::event),
                       F::Always("ran", &ManualRunOutput::ran)};
  return table;
}

namespace {

using command::Command;

// Tells a missing provider apart from a cache that fails to open: the first gives a user error,
// the second its own error.
Result<std::shared_ptr<cache::ObjectCache>> ObjectCacheOf(const Deps& deps) {
  if (!deps.ObjectCache) {
    return Fail(clibase::UserError("cache_unavailable",
                                   "object cache is not configured"));
  }
  return deps.ObjectCache();
}

// An injected loader takes precedence over the snapshot file under the root.
Result<BaseSnapshot> LoadBaseSnapshotOf(const Deps& deps,
                                        const std::string& root,
                                        const Config& cfg) {
  if (deps.LoadBaseSnapshot) return deps.LoadBaseSnapshot(cfg);
  return workspace::ReadBaseSnapshot(root);
}

// The workspace binding and root of the working directory; the App's reading
// of the binding gives the user's errors outside a workspace.
struct WorkspaceAt {
  Config config;
  std::string root;
};
Result<WorkspaceAt> FindWorkspace(clibase::App& app) {
  VN_TRY(cfg, app.ReadWorkspaceConfig());
  VN_TRY(root, workspace::FindRoot(app.Cwd()));
  return WorkspaceAt{std::move(cfg), std::move(root)};
}

// The hooks files (and merge.yaml files with regenerate commands) of the
// base, read with the server's help when it can be reached.
struct Discovery {
  WorkspaceAt ws;
  std::vector<DiscoveredFile> files;
};
// Needs a workspace, a base snapshot and an object cache, and fails without any of them. The
// server is optional: with no user config or no connection, discovery goes on with a null `repo`.
Result<Discovery> DiscoverWorkspace(clibase::App& app, const Deps& deps,
                                    const Context& ctx) {
  VN_TRY(ws, FindWorkspace(app));
  VN_TRY(snap, LoadBaseSnapshotOf(deps, ws.root, ws.config));
  VN_TRY(cache, ObjectCacheOf(deps));
  std::shared_ptr<rpc::Channel> conn;
  std::unique_ptr<v1::RepositoryServiceClient> repo;
  // Starts as the caller's context and gains credentials only once a channel is open.
  Context call_ctx = ctx;
  if (auto ucfg = app.ReadUserConfig()) {
    if (auto dialed = app.DialServer(ctx, ucfg->server_addr)) {
      conn = std::move(*dialed);
      repo = std::make_unique<v1::RepositoryServiceClient>(conn);
      if (deps.AuthContext) call_ctx = deps.AuthContext(ctx, *ucfg);
    }
  }
  rpc::ChannelCloser close_on_exit{conn};
  // The request borrows `snap.files`, `repo` and `cache` by pointer, so these locals must live
  // until discovery returns.
  DiscoverRequest req;
  req.trust_store_path = TrustedHooksPath(app.UserConfigPath());
  req.root = ws.root;
  req.commit_id = snap.commit_id;
  req.files = &snap.files;
  req.repo = repo.get();
  req.cache = cache.get();
  // Asks for merge files with regenerate commands too, so that status and trust both cover them.
  req.with_regenerate = true;
  VN_TRY(files, DiscoverBaseHookFiles(deps, call_ctx, req));
  return Discovery{std::move(ws), std::move(files)};
}

ConfigStatusOut StatusOf(const DiscoveredFile& f) {
  ConfigStatusOut c;
  c.path = f.path;
  c.dir = f.dir;
  c.hash = f.hash;
  c.trusted = f.trusted;
  // The parsed file can be absent; the hook list then stays empty while path, hash and error are
  // still reported.
  if (f.file) {
    for (const ::vn::hooks::Hook& h : f.file->hooks) c.hooks.push_back(h.name);
  }
  c.regenerate = f.regenerate;
  c.error = f.error;
  return c;
}

// "hooks: a, b" or "regenerate: <globs>: <command>; ...".
std::string Contents(const ConfigStatusOut& c) {
  // Regenerate commands win over hooks. Two hooks named lint and test give "hooks: lint, test",
  // and two commands are joined by "; ".
  if (!c.regenerate.empty()) {
    std::string out;
    for (const std::string& r : c.regenerate)
      out += (out.empty() ? "" : "; ") + r;
    return "regenerate: " + out;
  }
  return "hooks: " + strings::Join(c.hooks, ", ");
}

// Every command that trusting the files lets run, so that nobody trusts a
// command without having seen it.
void ListCommands(std::ostream& w, const std::vector<DiscoveredFile>& files) {
  for (const DiscoveredFile& f : files) {
    w << "trusting " << f.path << " lets these commands run:\n";
    if (f.file) {
      for (const ::vn::hooks::Hook& h : f.file->hooks) {
        std::string events;
        for (const std::string& e : h.events)
          events += (events.empty() ? "" : ", ") + e;
        w << fmt::format("  hook {} ({}): {}\n", encoding::Quote(h.name),
                         events, h.run);
      }
    }
    for (const std::string& r : f.regenerate) {
      w << "  merge regenerate " << r << "\n";
    }
  }
  // Flushed so that the list is on screen before the question that follows it.
  w.flush();
}

// Returns Ok without asking when `yes` is set, in non-interactive mode, or when stdin is no
// terminal. Otherwise only y or yes counts, in any case and with blanks around it.
Status Confirm(clibase::App& app, const clibase::Options& opts, bool yes) {
  if (yes || opts.non_interactive || !clibase::IsTerminal(app.Stdin()))
    return Ok();
  app.Stderr() << "Trust these commands for this workspace? [y/N] ";
  app.Stderr().flush();
  std::string answer;
  // At end of input the answer stays empty, which is a refusal like any other text.
  std::getline(app.Stdin(), answer);
  std::string a = encoding::ToLowerASCII(encoding::TrimSpace(answer));
  if (a == "y" || a == "yes") return Ok();
  return Fail(clibase::UserError("trust_declined", "hooks were not trusted",
                                 "Run vn hooks trust again and answer yes, "
                                 "or pass --yes."));
}

}  // namespace

// Gives the root with the statuses, so that a caller need not look up the workspace again.
Result<std::pair<std::string, std::vector<ConfigStatusOut>>> TrustStatus(
    clibase::App& app, const Deps& deps, const Context& ctx) {
  VN_TRY(d, DiscoverWorkspace(app, deps, ctx));
  std::vector<ConfigStatusOut> out;
  for (const DiscoveredFile& f : d.files) out.push_back(StatusOf(f));
  return std::pair{d.ws.root, std::move(out)};
}

Status RunStatus(clibase::App& app, const Deps& deps, const Context& ctx,
                 const clibase::Options& opts) {
  VN_TRY(status, TrustStatus(app, deps, ctx));
  StatusOutput out{status.first, std::move(status.second)};
  if (opts.JSONOutput()) return clibase::WriteJSONOutput(app, opts, out);
  if (opts.quiet) return Ok();
  std::ostream& w = app.Stdout();
  if (out.configs.empty()) {
    w << "no .vornwell/hooks.yaml files in workspace base\n";
    return Ok();
  }
  for (const ConfigStatusOut& c : out.configs) {
    // An invalid file is shown with its error in place of its trust state and does not fail the
    // command.
    if (!c.error.empty()) {
      w << fmt::format("{}  invalid ({})\n", c.path, c.error);
    } else {
      w << fmt::format("{}  {}  {}\n", c.path,
                       c.trusted ? "trusted" : "untrusted", Contents(c));
    }
  }
  return Ok();
}

// The order matters: invalid files are turned down first, then the commands are listed, then the
// user confirms, and only then is the store written. A refusal at any step leaves the stored trust
// as it was.
Status RunTrust(clibase::App& app, const Deps& deps, const Context& ctx,
                const clibase::Options& opts, bool yes) {
  VN_TRY(d, DiscoverWorkspace(app, deps, ctx));
  // A merge.yaml whose regenerate commands sync runs only once trusted is
  // something to trust as well, even where no hooks.yaml is landed.
  const bool any_hooks = std::any_of(
      d.files.begin(), d.files.end(), [](const DiscoveredFile& f) {
        return IsHooksConfigPath(f.path) || !f.regenerate.empty();
      });
  if (!any_hooks) {
    return Fail(clibase::UserError(
        "hooks_not_found",
        "no .vornwell/hooks.yaml files found in workspace base",
        "Land a .vornwell/hooks.yaml file first (hooks are read from the "
        "landed base snapshot, never unreviewed local edits)."));
  }
  // One invalid file stops the whole command, so trust is never recorded for just some of the
  // files found.
  for (const DiscoveredFile& f : d.files) {
    if (f.error.empty()) continue;
    return Fail(clibase::UserError(
        "invalid_hooks_config",
        fmt::format("cannot trust invalid {}: {}", f.path, f.error),
        "Run 'vn validate' to fix the config."));
  }
  // Listed on stderr even with JSON, quiet or --yes, which keeps stdout free for the result.
  ListCommands(app.Stderr(), d.files);
  VN_CHECK_OK(Confirm(app, opts, yes));
  VN_TRY(key, canonicalWorkspaceKey(d.ws.root));
  // Trust is tied to content: each path is stored with the hash discovery saw.
  std::map<std::string, std::string> entry;
  for (const DiscoveredFile& f : d.files) entry[f.path] = f.hash;
  VN_CHECK_OK(UpdateTrustedHooks(TrustedHooksPath(app.UserConfigPath()),
                                 [&](TrustMap& trust) {
                                   // Replaces the workspace's whole entry instead of merging into
                                   // it, so a path that has left the base drops out. Entries of
                                   // other workspaces are untouched.
                                   trust[key] = entry;
                                   return true;
                                 }));
  StatusOutput out;
  out.workspace = d.ws.root;
  for (DiscoveredFile& f : d.files) {
    // The flag was read before the store changed, so it is set here for the output to show the new
    // state.
    f.trusted = true;
    out.configs.push_back(StatusOf(f));
  }
  if (opts.JSONOutput()) return clibase::WriteJSONOutput(app, opts, out);
  if (opts.quiet) return Ok();
  for (const ConfigStatusOut& c : out.configs) {
    app.Stdout() << fmt::format(
        "trusted {} ({})\n", c.path,
        c.regenerate.empty()
            ? strings::Join(c.hooks, ", ")
            : "regenerate: " + strings::Join(c.regenerate, ", "));
  }
  return Ok();
}

// Needs neither the base snapshot nor the server. It succeeds when the workspace had no trust
// entry as well.
Status RunUntrust(clibase::App& app, const clibase::Options& opts) {
  VN_TRY(ws, FindWorkspace(app));
  VN_TRY(key, canonicalWorkspaceKey(ws.root));
  VN_CHECK_OK(UpdateTrustedHooks(
      TrustedHooksPath(app.UserConfigPath()),
      [&](TrustMap& trust) { return trust.erase(key) > 0; }));
  UntrustOutput out{ws.root, false};
  if (opts.JSONOutput()) return clibase::WriteJSONOutput(app, opts, out);
  if (opts.quiet) return Ok();
  app.Stdout() << "untrusted local hooks for " << ws.root << "\n";
  return Ok();
}

// Failures come back inside the result and not as a Status, so a caller has to look at its `error`
// field.
LocalHooksResult RunLocalHooks(clibase::App& app, const Deps& deps,
                               const Context& ctx,
                               const LocalHooksRequest& req) {
  RunRequest run;
  run.trust_store_path = TrustedHooksPath(app.UserConfigPath());
  // A null stream stands for no warnings.
  run.warnings = req.options.quiet ? nullptr : &app.Stderr();
  // Hooks get the environment runner jobs get: no credential of the host.
  run.environment = checkexec::JobEnvironment(
      app.Environ(), app.Getenv("VN_AGENT_ALLOW_VN_TOKEN"));
  run.conn = req.conn;
  run.user_config = req.user_config;
  run.config = req.config;
  run.root = req.root;
  run.snapshot = req.snapshot;
  run.events = req.events;
  run.changed_paths = req.changed_paths;
  run.message = req.message;
  run.no_verify = req.no_verify;
  return RunHooks(deps, ctx, run);
}

// Runs one event's hooks against the present changes. Unlike status and trust, it requires a user
// config and a server connection, because the changed paths are computed with both.
Status RunManual(clibase::App& app, const Deps& deps, const Context& ctx,
                 const clibase::Options& opts, std::string_view arg,
                 std::string_view message) {
  std::string event_text = arg.empty() ? "pre-create" : std::string(arg);
  // Case and outer blanks do not matter: " Pre-Create " is read as pre-create. The error below
  // quotes the text as it was typed.
  std::optional<::vn::hooks::Event> event = ::vn::hooks::ParseEvent(
      encoding::ToLowerASCII(encoding::TrimSpace(event_text)));
  if (!event) {
    return Fail(clibase::UserError(
        "invalid_args",
        fmt::format("unknown hook event {}", encoding::Quote(event_text)),
        "Use pre-create, pre-modify, or commit-msg."));
  }
  VN_TRY(ucfg, app.ReadUserConfig());
  VN_TRY(ws, FindWorkspace(app));
  workspace::State state;
  if (Status s = workspace::ReadJSONFile(
          platform::Join(platform::Join(ws.root, ".vn"), "state.json"), &state);
      !s && !platform::IsNotExist(s.error())) {
    return s;
  }
  VN_TRY(snap, LoadBaseSnapshotOf(deps, ws.root, ws.config));
  VN_TRY(conn, app.DialServer(ctx, ucfg.server_addr));
  rpc::ChannelCloser close_on_exit{conn};
  // The scanner is injected, so a build of the command without it gets a clear error instead of a
  // call through an empty function.
  if (!deps.ChangedPaths) {
    return Fail(clibase::UserError(
        "unsupported", "workspace change scanner is not configured"));
  }
  VN_TRY(changed, deps.ChangedPaths(ctx, conn, ucfg, ws.config, snap));
  LocalHooksRequest req;
  req.options = opts;
  req.conn = conn;
  req.user_config = ucfg;
  req.config = ws.config;
  req.root = ws.root;
  // Moved only now, because the change scan above still reads the snapshot.
  req.snapshot = std::move(snap);
  req.events = {*event};
  req.changed_paths = std::move(changed);
  req.message = std::string(message);
  LocalHooksResult r = RunLocalHooks(app, deps, ctx, req);
  if (r.error) return Fail(*r.error);
  ManualRunOutput out{*event, r.ran};
  if (opts.JSONOutput()) return clibase::WriteJSONOutput(app, opts, out);
  // The notice is for the case where no hook ran; after a run that had hooks, this function adds
  // no line of its own.
  if (opts.quiet || r.ran > 0) return Ok();
  app.Stdout() << "no trusted " << *event << " hooks matched\n";
  return Ok();
}

// The commands run after this function has returned, so their callbacks hold the builder `b` by
// value and not by reference.
std::unique_ptr<command::Command> NewCommand(std::shared_ptr<clibase::App> app,
                                             const clibase::Options& options,
                                             Deps deps) {
  const clibase::CommandBuilder<Deps> b(std::move(app), options,
                                        std::move(deps));
  auto group = b.New(
      "hooks",
      "Inspect, trust, or run local workspace hooks (.vornwell/hooks.yaml)");
  group->Long =
      "Manage local workspace hooks defined in .vornwell/hooks.yaml.\n\n"
      "Hooks are always read from the workspace's landed base snapshot (never "
      "unreviewed\nlocal edits) and must be explicitly trusted per workspace "
      "with 'vn hooks trust'\nbefore 'vn create' or 'vn modify' will run them. "
      "Pass --no-verify on 'vn create'\nor 'vn modify' to bypass hooks for a "
      "single command.";
  clibase::SetArgs(*group, clibase::NoArgs("vn hooks status [--json]"));
  clibase::WithSchemaOutput<StatusOutput>(&group->Annotations);
  group->Run = [b](Command& c, const std::vector<std::string>&) {
    return RunStatus(b.app(), b.deps(), c.Context(), b.options());
  };

  auto status = b.New(
      "status",
      "List .vornwell/hooks.yaml files in the workspace base and their trust "
      "status");
  clibase::SetArgs(*status, clibase::NoArgs("vn hooks status [--json]"));
  clibase::WithSchemaOutput<StatusOutput>(&status->Annotations);
  // Copies the group's callback, so plain `vn hooks` and `vn hooks status` behave alike. The
  // group's callback must be set before this line.
  status->Run = group->Run;

  auto trust = b.New(
      "trust",
      "Trust the current base .vornwell/hooks.yaml file(s) for this workspace");
  // The flag parser writes through a raw pointer, so the value lives on the heap and the callback
  // shares its ownership. A local variable would be gone by the time the flags are parsed.
  auto yes = std::make_shared<bool>(false);
  trust->Flags().Bool(yes.get(), "yes", false,
                      "trust without asking (the commands are still listed)");
  clibase::SetArgs(*trust, clibase::NoArgs("vn hooks trust [--json]"));
  clibase::WithSchemaOutput<StatusOutput>(&trust->Annotations);
  trust->Run = [b, yes](Command& c, const std::vector<std::string>&) {
    return RunTrust(b.app(), b.deps(), c.Context(), b.options(), *yes);
  };

  auto untrust = b.New("untrust", "Revoke local hook trust for this workspace");
  clibase::SetArgs(*untrust, clibase::NoArgs("vn hooks untrust [--json]"));
  clibase::WithSchemaOutput<UntrustOutput>(&untrust->Annotations);
  untrust->Run = [b](Command&, const std::vector<std::string>&) {
    return RunUntrust(b.app(), b.options());
  };

  auto run =
      b.New("run [pre-create|pre-modify|commit-msg]",
            "Run trusted matching hooks against current workspace changes");
  // Held the same way as the trust flag, since parsing fills it later.
  auto message = std::make_shared<std::string>();
  run->Flags()
      .String(message.get(), "message", "",
              "changeset message to pass as VN_MESSAGE (for commit-msg hooks)")
      .Shorthand = "m";
  run->Args = command::MaximumNArgs(1);
  clibase::WithSchemaOutput<ManualRunOutput>(&run->Annotations);
  run->Run = [b, message](Command& c, const std::vector<std::string>& args) {
    // With no argument an empty text is passed, which RunManual turns into pre-create.
    return RunManual(b.app(), b.deps(), c.Context(), b.options(),
                     args.empty() ? "" : args[0], *message);
  };

  // Adding a command moves it into the group and leaves the local pointer empty, so each one has
  // to be fully set up before this point.
  group->AddCommand(std::move(status));
  group->AddCommand(std::move(trust));
  group->AddCommand(std::move(untrust));
  group->AddCommand(std::move(run));
  return group;
}

}  // namespace vn::cmd::hooks
