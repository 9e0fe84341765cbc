// Running the trusted local hooks of a workspace before a change.
#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "cli/clibase/error.h"
#include "cli/internal/cmd/hooks/hooks.h"
#include "client/cache/object_cache.h"
#include "core/encoding/quote.h"
#include "core/encoding/utf8.h"
#include "core/paths/paths.h"
#include "core/strings/strings.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "proto/core/v1/repository.vnrpc.h"

namespace vn::cmd::hooks {

namespace {

constexpr size_t kMaxShownOutput = 1024;
// Output kept in memory while a hook runs; only its first 1024 bytes (after
// trimming) are ever shown.
constexpr size_t kMaxCapturedOutput = 64 << 10;
constexpr std::chrono::seconds kDefaultTimeout{60};

// The workspace-relative form of an account-rooted path, or an error for a
// reserved or outside path.
Result<std::string> workspaceRelPath(std::string_view path, const Config& cfg) {
  return workspace::RelPath(path, cfg);
}

bool IsDir(const std::string& path) {
  auto info = platform::Stat(path);
  return info && info->IsDir();
}

// Runs one matched hook through the shell. A command that could not be run and one that ran but
// failed both end up in `failure`, so the caller sees the same hook_failed error for either.
Status RunOne(const Context& ctx, const RunRequest& req,
              const std::string& abs_root, std::string_view event,
              const ::vn::hooks::MatchedHook& m) {
  const ::vn::hooks::Hook& h = m.hook;
  std::vector<std::string> changed;
  for (const std::string& p : m.matched_paths) {
    auto rel = workspaceRelPath(p, req.config);
    if (rel && !rel->empty()) {
      changed.push_back(*rel);
    } else {
      // A path that has no usable workspace-relative form is still reported to the hook, with just
      // one leading slash dropped: "/a/b" becomes "a/b".
      changed.push_back(p.starts_with('/') ? p.substr(1) : p);
    }
  }
  platform::Command cmd;
  cmd.argv = {"sh", "-c", h.run};
  cmd.dir = resolveHookWorkDir(abs_root, m.dir, h.working_dir, req.config);
  std::vector<std::string> env = req.environment;
  env.push_back("VN_HOOK_EVENT=" + std::string(event));
  env.push_back("VN_HOOK_NAME=" + h.name);
  env.push_back("VN_WORKSPACE_ROOT=" + abs_root);
  // One path per line, built from this hook's matched_paths and not from the request's full
  // changed_paths.
  env.push_back("VN_CHANGED_FILES=" + strings::Join(changed, "\n"));
  env.push_back("VN_MESSAGE=" + req.message);
  cmd.env = std::move(env);
  cmd.stdin_mode = platform::Stdio::kNull;
  // Only stdout_data is read below, so the hook's error text must join that stream to reach the
  // user.
  cmd.merge_stderr = true;
  cmd.max_capture = kMaxCapturedOutput;
  // A timeout of zero or less counts as unset and gets the 60 second default, so no hook runs
  // without a limit.
  cmd.timeout = h.timeout.count() < 1 ? kDefaultTimeout : h.timeout;
  // Its own process group: the time limit ends the hook and everything it
  // started, so a child still holding the output pipe cannot keep the run.
  cmd.own_process_group = true;

  std::string output;
  Status failure = Ok();
  auto res = platform::RunCommand(ctx, cmd);
  if (!res) {
    failure = std::unexpected(res.error());
  } else {
    output = std::move(res->stdout_data);
    failure = res->Err();
  }
  // A Status tests true when it holds no error, so despite the variable's name this is the success
  // path. The output of a passing hook is dropped here.
  if (failure) return Ok();
  std::string shown(encoding::TrimSpace(output));
  // An output of 3000 bytes is shown as its first 1024 bytes followed by "...".
  if (shown.size() > kMaxShownOutput)
    shown = shown.substr(0, kMaxShownOutput) + "...";
  std::string msg =
      fmt::format("hook {} ({}) failed: {}", encoding::Quote(h.name), event,
                  failure.error().Text());
  if (!shown.empty()) msg += "\n" + shown;
  clibase::Error e = clibase::UserError(
      "hook_failed", std::move(msg),
      "Fix the hook failure or pass --no-verify to bypass local hooks.");
  return Fail(e);
}

}  // namespace

// Compares the cleaned texts of both paths, and the byte after the root must be a slash: "/w/app"
// contains "/w/app/x" but not "/w/application". The root "/" needs its own case because it already
// ends in the slash that the last test looks for.
bool isInsideRoot(std::string_view root, std::string_view path) {
  std::string r = paths::Clean(root), p = paths::Clean(path);
  if (r == p) return true;
  if (r == "/") return p.starts_with('/');
  return p.size() > r.size() && p.starts_with(r) && p[r.size()] == '/';
}

// Narrows the directory in two steps, from the root to the config file's folder and then to
// working_dir. A step that leaves the root or names no existing directory is ignored, so the
// result falls back to the previous one: with root /w, folder app and a missing "web", the hook
// runs in /w/app.
std::string resolveHookWorkDir(std::string_view abs_root,
                               std::string_view folder,
                               std::string_view working_dir,
                               const Config& cfg) {
  std::string dir(abs_root);
  if (auto rel = workspaceRelPath(folder, cfg);
      rel && !rel->empty() && *rel != ".") {
    std::string cand = platform::Join(dir, *rel);
    if (isInsideRoot(abs_root, cand) && IsDir(cand)) dir = std::move(cand);
  }
  if (!working_dir.empty()) {
    // Joined to the folder chosen above but checked against the root: from /w/app, "../lib" may
    // reach /w/lib, while "../../etc" falls outside /w and is ignored.
    std::string cand = platform::Join(dir, working_dir);
    if (isInsideRoot(abs_root, cand) && IsDir(cand)) dir = std::move(cand);
  }
  return dir;
}

std::vector<std::string> EditSlicePaths(
    const std::vector<v1::FileEdit>& edits) {
  std::vector<std::string> out;
  for (const v1::FileEdit& e : edits) {
    if (!e.path().empty()) out.push_back(e.path());
  }
  // std::unique drops only neighbouring duplicates, so the sort must come first: b, a, b becomes
  // a, b.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// Discovers the hooks files once, then runs matching hooks by event, file and hook order, stopping
// at the first failure. The result keeps what was done before it: if the third hook fails, error
// is set and ran is 2.
RunResult RunHooks(const Deps& deps, const Context& ctx,
                   const RunRequest& req) {
  RunResult result;
  if (req.no_verify || req.events.empty()) return result;
  // Looks at path names alone, so a workspace without a hooks file succeeds even when no object
  // cache or server is available.
  if (std::none_of(req.snapshot.files.begin(), req.snapshot.files.end(),
                   [](const auto& f) { return IsHooksConfigPath(f.first); }))
    return result;
  auto fail = [&](Error e) {
    result.error = std::move(e);
    return result;
  };
  if (!deps.ObjectCache) {
    return fail(clibase::UserError("cache_unavailable",
                                   "object cache is not configured"));
  }
  auto cache = deps.ObjectCache();
  if (!cache) return fail(cache.error());
  Context call_ctx = ctx;
  std::unique_ptr<v1::RepositoryServiceClient> repo;
  if (req.conn) {
    repo = std::make_unique<v1::RepositoryServiceClient>(req.conn);
    // The authenticated context serves discovery only; the hooks themselves run under the caller's
    // ctx.
    if (deps.AuthContext) call_ctx = deps.AuthContext(ctx, req.user_config);
  }
  DiscoverRequest dr;
  dr.trust_store_path = req.trust_store_path;
  dr.root = req.root;
  dr.commit_id = req.snapshot.commit_id;
  dr.files = &req.snapshot.files;
  dr.repo = repo.get();
  dr.cache = cache->get();
  auto files = DiscoverBaseHookFiles(deps, call_ctx, dr);
  if (!files) return fail(files.error());
  if (files->empty()) return result;
  auto abs_root = platform::Absolute(req.root);
  if (!abs_root) return fail(abs_root.error());
  // Shared by all events, so a file that matches two of them is warned about once.
  std::set<std::string> warned;
  for (const std::string& event : req.events) {
    for (const DiscoveredFile& f : *files) {
      if (!f.error.empty() || !f.file) continue;
      // Matching comes before the trust check, so an untrusted file is mentioned only if one of
      // its hooks would have run.
      std::vector<::vn::hooks::MatchedHook> matched =
          f.file->Match(event, req.changed_paths);
      if (matched.empty()) continue;
      if (!f.trusted) {
        if (req.warnings != nullptr && warned.insert(f.path).second) {
          *req.warnings << "hooks: " << f.path
                        << " is not trusted (or changed since trust); run 'vn "
                           "hooks trust' to enable local hooks\n";
        }
        continue;
      }
      for (const ::vn::hooks::MatchedHook& m : matched) {
        if (Status st = RunOne(ctx, req, *abs_root, event, m); !st)
          return fail(st.error());
        result.ran++;
        // Stays true once set: one successful autofix hook marks the whole run.
        result.autofix = result.autofix || m.hook.autofix;
      }
    }
  }
  return result;
}

}  // namespace vn::cmd::hooks
