// The inputs of the mount run: `--redirect` values parsed into redirects,
// those joined with the redirects a record keeps, and the entry points that
// fill the mount options for `vn fork` and `vn init --lazy`.
#include <algorithm>
#include <set>

#include "cli/internal/cmd/mount/internal.h"
#include "cli/mountd/redirects.h"
#include "core/strings/strings.h"

namespace vn::cmd::mount {

namespace {

// Compares paths alone; type and target have no say in the order.
bool ByPath(const mountd::Redirect& a, const mountd::Redirect& b) {
  return a.path < b.path;
}

}  // namespace

// The first bad value fails the whole call, so a caller gets either all the redirects, sorted by
// path, or none. No values give an empty list.
Result<std::vector<mountd::Redirect>> ParseFlagRedirects(
    const std::vector<std::string>& values) {
  std::vector<mountd::Redirect> kept;
  std::set<std::string> taken;
  for (const std::string& v : values) {
    auto p = mountd::NormalizeRedirectPath(v);
    if (!p) {
      return Fail(UserErr(
          "invalid_redirect_path",
          "invalid --redirect path " + v + ": " + p.error().Text(),
          "Use a clean mount-relative path, such as 'acme/app/target' (not "
          "/, .., or .vn)."));
    }
    // Compared after normalizing and before the overlap check, so a path given twice is taken once
    // and is no error.
    if (taken.contains(*p)) continue;
    // Each value is checked against those accepted before it, so of two overlapping flags the
    // later one is reported.
    if (auto st = mountd::CheckRedirectOverlap(kept, *p); !st) {
      return Fail(UserErr("invalid_redirect_path", st.error().Text(),
                          "Remove overlapping --redirect paths."));
    }
    taken.insert(*p);
    kept.push_back(mountd::Redirect{*p, "auto", ""});
  }
  std::sort(kept.begin(), kept.end(), ByPath);
  return kept;
}

// Adds flag redirects to those of the record without altering the recorded ones. `added` holds
// just the new entries.
Result<MergedRedirects> MergeRedirects(
    const std::vector<mountd::Redirect>& flags, const mountd::Record& rec,
    const mountd::RedirectGuards& guards) {
  MergedRedirects out;
  out.merged = rec.redirects;
  if (flags.empty()) return out;
  std::set<std::string> paths;
  for (const auto& r : rec.redirects) paths.insert(r.path);
  for (const auto& f : flags) {
    // From here on the validated path is used, not the flag's own, for the overlap check, the
    // lookup and the stored entry.
    auto v = mountd::ValidateRedirect(f.path, f.type, f.target, rec, guards);
    if (!v) {
      return Fail(UserErr("invalid_redirect_path", v.error().Text(),
                          "Use a clean mount-relative path, such as "
                          "'acme/app/target'."));
    }
    // `merged` grows inside the loop, so this also catches an overlap with an earlier flag.
    if (auto st = mountd::CheckRedirectOverlap(out.merged, v->path); !st) {
      return Fail(UserErr("invalid_redirect_path", st.error().Text(),
                          "Remove the overlapping redirect first."));
    }
    // The recorded entry wins: repeating its path with another type or target changes nothing.
    if (paths.contains(v->path)) continue;
    mountd::Redirect r{v->path, v->type, v->target};
    out.merged.push_back(r);
    out.added.push_back(r);
    paths.insert(v->path);
  }
  // When every flag was already recorded, the list keeps the record's own order and `changed` is
  // not set.
  if (out.added.empty()) {
    out.merged = rec.redirects;
    return out;
  }
  std::sort(out.merged.begin(), out.merged.end(), ByPath);
  out.changed = true;
  return out;
}

// Redirects, backend, lazy tree and changeset are not parameters here and keep the defaults of
// `MountOptions`.
Status RunMount(AppPtr app, const Context& ctx, std::string_view slice,
                std::string_view dir, std::string_view workspace,
                bool foreground, bool debug, std::optional<bool> read_only,
                std::optional<std::vector<std::string>> prefetch,
                std::string_view conversation, const Deps& deps,
                const clibase::Options& options) {
  MountOptions o;
  o.deps = deps;
  o.options = options;
  o.slice = std::string(slice);
  o.dir = std::string(dir);
  o.workspace = std::string(workspace);
  o.foreground = foreground;
  o.debug_fuse = debug;
  o.read_only = read_only;
  o.prefetch = std::move(prefetch);
  o.agent_conversation = std::string(conversation);
  return RunMountWithOptions(std::move(app), ctx, std::move(o));
}

Status RunInitLazyWithChangeset(
    AppPtr app, const Context& ctx, std::string_view slice,
    std::string_view dir, std::optional<bool> read_only, const Deps& deps,
    const clibase::Options& options,
    std::optional<std::vector<std::string>> prefetch,
    const std::vector<std::string>& redirects,
    std::optional<std::string> backend, std::optional<bool> lazy_tree,
    std::string_view changeset) {
  // Whitespace counts as blank too. The result is kept because it also decides on the hint after
  // the mount.
  const bool blank = strings::Trim(dir).empty();
  MountOptions o;
  o.deps = deps;
  o.options = options;
  o.slice = std::string(slice);
  o.dir = blank ? app->Cwd() : std::string(dir);
  o.read_only = read_only;
  o.prefetch = std::move(prefetch);
  o.redirects = redirects;
  o.backend = std::move(backend);
  o.lazy_tree = lazy_tree;
  o.changeset = std::string(changeset);
  // `app` is passed by copy, not moved, because the hint below still needs it.
  VN_CHECK_OK(RunMountWithOptions(app, ctx, std::move(o)));
  // A shell that was in the directory before the mount still holds the covered one; changing to
  // the same path again resolves it to the mount. Quiet and JSON runs skip the hint, which would
  // otherwise follow the JSON object.
  if (blank && !options.quiet && !options.JSONOutput()) {
    app->Stdout() << "your shell is still in the directory under the mount: "
                     "run  cd \"$PWD\"  to see it\n";
  }
  return Ok();
}

}  // namespace vn::cmd::mount
