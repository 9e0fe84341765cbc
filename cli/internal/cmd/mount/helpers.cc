// Small rules the lazy-workspace operations share: path checks, the server
// address of the environment, record summaries, guarded object-cache access,
// the server a record may be reached at, aligned tables and an App with
// another working directory.
#include <fmt/format.h>

#include <algorithm>
#include <filesystem>

#include "cli/clibase/text.h"
#include "cli/internal/cmd/mount/internal.h"
#include "cli/internal/workspace/confined.h"
#include "cli/internal/workspace/refused.h"
#include "cli/internal/worktree/host.h"
#include "core/paths/paths.h"
#include "core/strings/strings.h"

namespace vn::cmd::mount {

vn::Error UserErr(std::string code, std::string message, std::string hint) {
  return clibase::UserError(std::move(code), std::move(message),
                            std::move(hint));
}

// The cause is kept twice: its text in the message for the user, and the error itself attached to
// the result. It has to be attached before ToError makes the final error.
vn::Error NoCheckpointError(const vn::Error& cause) {
  clibase::Error e = clibase::UserError(
      "checkpoint_failed",
      "no checkpoint before replacing the workspace's files: " + cause.Text(),
      "Nothing was changed; fix what stopped the checkpoint (vn checkpoint "
      "shows it) and run the command again.");
  e.cause = cause;
  return e.ToError();
}

// Sorting before insertion gives the right order even in an object that keeps insertion order.
// Keys should be unique: a repeated one is overwritten, and the sort does not settle which of the
// equals comes last.
encoding::Json KeyMap(std::vector<std::pair<std::string, encoding::Json>> kv) {
  std::sort(kv.begin(), kv.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  encoding::Json j = encoding::Json::object();
  for (auto& [k, v] : kv) j[k] = std::move(v);
  return j;
}

Status EnsureNotReservedVnPath(std::string_view path) {
  return worktree::EnsureNotReservedVnPath(path);
}

Result<std::string> CleanConfinedRelPath(std::string_view path) {
  return worktree::CleanConfinedRelPath(path);
}

// A failed search is translated into a user error, while a found root passes through untouched.
Result<std::string> WorkspaceRootFrom(const std::string& dir) {
  auto root = workspace::FindRoot(dir);
  if (!root) return Fail(worktree::TranslateWorkspaceError(root.error()));
  return root;
}

// The result is relative to the global root, not to the included path that matched: with
// "/acme/web" included, "/acme/web/a.txt" gives "acme/web/a.txt". Included paths only decide
// whether the path is allowed.
Result<std::string> WorkspaceRelPath(std::string_view path, const Config& cfg) {
  const std::string clean = workspace::CleanGlobalPath(path);
  // The check runs on the cleaned path, the same form that is matched and returned below.
  VN_CHECK_OK(EnsureNotReservedVnPath(clean));
  for (const std::string& inc : cfg.included_paths) {
    if (!paths::Contains(inc, clean)) continue;
    // Dropping one character relies on the cleaned path starting with "/". Only "/" itself leaves
    // nothing, and it is refused with a hint to name a file.
    std::string rel = clean.substr(1);
    if (!rel.empty()) return rel;
    return Fail(UserErr("outside_slice",
                        "path is outside the workspace slice: " +
                            std::string(path),
                        "Use a file path under the workspace's bound slice."));
  }
  return Fail(UserErr("outside_slice",
                      "path is outside the workspace slice: " +
                          std::string(path),
                      "Use a path under the workspace's bound slice."));
}

// "/acme/web/" gives "./acme/web". No included path, several of them, or a lone "/" give an empty
// string, as there is no single folder to point at.
std::string WorkspaceFilesLocation(const std::vector<std::string>& included) {
  if (included.size() != 1) return "";
  std::string_view p = included[0];
  while (!p.empty() && p.front() == '/') p.remove_prefix(1);
  while (!p.empty() && p.back() == '/') p.remove_suffix(1);
  if (p.empty()) return "";
  return "./" + std::string(p);
}

// Redirects without a path are skipped. The result is sorted, and repeated paths stay in it.
std::vector<std::string> RedirectPaths(
    const std::vector<mountd::Redirect>& redirects) {
  std::vector<std::string> out;
  for (const auto& r : redirects) {
    if (!r.path.empty()) out.push_back(r.path);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// An unset provider becomes a user error here, since calling an empty std::function would throw.
Result<ObjectCachePtr> ObjectCacheOf(const Deps& deps) {
  if (!deps.ObjectCache) {
    return Fail(UserErr("cache_unavailable", "object cache is not configured"));
  }
  return deps.ObjectCache();
}

// Without a configured hook the context goes back unchanged, with nothing of the user's added.
Context AuthContextOf(const Deps& deps, const Context& ctx,
                      const UserConfig& user) {
  return deps.AuthContext ? deps.AuthContext(ctx, user) : ctx;
}

std::string RefLabel(const mountd::Record& rec) {
  return rec.account + ":" + rec.slice;
}

// The prefix goes first, so the 12 characters are all taken from the digest:
// "sha256:0123456789abcdef" gives "0123456789ab". A shorter name such as "c1" is returned whole.
std::string ShortCommit(std::string_view commit) {
  if (commit.starts_with("sha256:")) commit.remove_prefix(7);
  return std::string(commit.substr(0, 12));
}

void WarnLeftOut(clibase::App& app, const Deps& deps, const std::string& id) {
  const auto left_out =
      workspace::ReadRefusedPathsIn(mountd::VnDir(MountsRoot(app, deps), id));
  if (left_out.empty()) return;
  // Flushing stdout first keeps the warning after the output already written when both streams go
  // to one terminal.
  app.Stdout().flush();
  app.Stderr() << "warning: " << workspace::RefusedPathsText(left_out);
}

// The error_code overload turns a file-system failure into a Status instead of an exception. A
// folder that does not exist counts as removed, and a failure can leave part of the tree gone.
Status RemoveAll(const std::string& dir) {
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  if (ec) return Fail(platform::SysErr("remove", dir, ec.value()));
  return Ok();
}

// Both addresses are trimmed and then compared as plain text, so two spellings of one host count
// as different servers. A record without an address accepts whatever the user has configured, even
// an empty address.
Result<std::string> RecordServerAddr(const mountd::Record& rec,
                                     const UserConfig& user) {
  const std::string want = strings::Trim(rec.server_addr);
  const std::string have = strings::Trim(user.server_addr);
  if (want.empty() || want == have) return have;
  return Fail(UserErr(
      "server_mismatch",
      fmt::format("the lazy workspace at {} belongs to the server {}, but vn "
                  "is signed in to {}",
                  rec.mount_path, want, have.empty() ? "no server" : have),
      fmt::format("Sign in to {} (vn auth login --server {}), or make a new "
                  "lazy workspace for this server.",
                  want, want)));
}

void WriteTable(std::ostream& w,
                const std::vector<std::vector<std::string>>& rows) {
  w << clibase::AlignColumns(rows);
}

namespace {

// Every operation is the wrapped App's own; only the working directory
// differs.
class CwdApp : public clibase::App {
 public:
  // The wrapped App must not be null, because every forwarded call uses it unchecked. Shared
  // ownership keeps it alive as long as this wrapper.
  CwdApp(AppPtr inner, std::string cwd)
      : inner_(std::move(inner)), cwd_(std::move(cwd)) {}
  // A virtual method with a default body that is added to clibase::App needs a forwarder here too;
  // otherwise the base class would answer in place of the wrapped App.
  bool ColorEnabled(const clibase::Options& o) override {
    return inner_->ColorEnabled(o);
  }
  std::string Cwd() override { return cwd_; }
  Result<std::shared_ptr<rpc::Channel>> DialServer(
      const Context& ctx, std::string_view addr) override {
    return inner_->DialServer(ctx, addr);
  }
  std::string Getenv(std::string_view name) override {
    return inner_->Getenv(name);
  }
  std::vector<std::string> Environ() override { return inner_->Environ(); }
  std::string HomeDir() override { return inner_->HomeDir(); }
  Result<UserConfig> ReadPartialUserConfig() override {
    return inner_->ReadPartialUserConfig();
  }
  Result<UserConfig> ReadUserConfig() override {
    return inner_->ReadUserConfig();
  }
  // The wrapped App does not know cwd_, so whatever it derives from a working directory uses its
  // own. The other directory reaches only code that calls Cwd on this wrapper.
  Result<Config> ReadWorkspaceConfig() override {
    return inner_->ReadWorkspaceConfig();
  }
  Result<std::string> ResolveCommitLogPath(std::string_view p) override {
    return inner_->ResolveCommitLogPath(p);
  }
  // The streams are the wrapped App's own objects, so output written through either App shares the
  // same buffers and keeps its order.
  std::ostream& Stderr() override { return inner_->Stderr(); }
  std::istream& Stdin() override { return inner_->Stdin(); }
  std::ostream& Stdout() override { return inner_->Stdout(); }
  std::string UserConfigPath() override { return inner_->UserConfigPath(); }
  std::string Version() override { return inner_->Version(); }
  Status WithSession(const Context& ctx,
                     const clibase::SessionFunc& fn) override {
    return inner_->WithSession(ctx, fn);
  }
  Status WriteJSONOutput(const clibase::Options& o,
                         const encoding::Json& v) override {
    return inner_->WriteJSONOutput(o, v);
  }
  Status WriteUserConfig(const UserConfig& cfg) override {
    return inner_->WriteUserConfig(cfg);
  }
  const workspace::Store& Workspace() override { return inner_->Workspace(); }
  bool Insecure() override { return inner_->Insecure(); }
  Context AuthContext(const Context& ctx, const UserConfig& cfg) override {
    return inner_->AuthContext(ctx, cfg);
  }
  Status WithConfigSession(const Context& ctx, const UserConfig& cfg,
                           const clibase::SessionFunc& fn) override {
    return inner_->WithConfigSession(ctx, cfg, fn);
  }

 private:
  AppPtr inner_;
  std::string cwd_;
};

}  // namespace

// The process's working directory is not touched, so the original App can be used alongside the
// new one. Wrapping twice works, and the outermost directory is the one reported.
AppPtr WithCwd(AppPtr app, std::string cwd) {
  return std::make_shared<CwdApp>(std::move(app), std::move(cwd));
}

}  // namespace vn::cmd::mount
