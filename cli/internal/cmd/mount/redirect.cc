// `vn mount redirect add|list|remove|fixup`: build-output folders of a lazy
// workspace put on native disk. A live daemon applies them at once; without
// one the commands change the mount record (and, for a removal, the
// placeholder link in the local layer), and the next mount applies them.
#include <fmt/format.h>

#include <filesystem>

#include "cli/internal/cmd/mount/internal.h"
#include "cli/mountd/errors.h"
#include "cli/mountd/redirects.h"
#include "cli/mountd/tree_loader.h"
#include "core/paths/paths.h"
#include "core/strings/strings.h"

namespace vn::cmd::mount {

namespace {

using Json = encoding::Json;

// effective_type and error are left out when they are empty, so a reader of the JSON sees a
// missing key, not an empty string. Statuses built from the record alone have neither.
Json StatusJSON(const mountd::RedirectStatus& s) {
  Json o{{"path", s.path}, {"type", s.type}};
  if (!s.effective_type.empty()) o["effective_type"] = s.effective_type;
  o["target"] = s.target;
  o["state"] = s.state;
  if (!s.error.empty()) o["error"] = s.error;
  return o;
}

// Starting from Json::array() makes an empty list print as [] instead of null.
Json StatusesJSON(const std::vector<mountd::RedirectStatus>& list) {
  Json a = Json::array();
  for (const auto& s : list) a.push_back(StatusJSON(s));
  return a;
}

// Builds the statuses from the record when no daemon answered. Nothing on disk is probed: the
// state is fixed to not_mounted, effective_type stays empty, and the target is the resolved path,
// not the text stored in the record.
std::vector<mountd::RedirectStatus> OfflineRedirectStatuses(
    clibase::App& app, const Deps& deps, const mountd::Record& rec) {
  std::vector<mountd::RedirectStatus> out;
  const std::string root = MountsRoot(app, deps);
  for (const auto& r : rec.redirects) {
    mountd::RedirectStatus s;
    s.path = r.path;
    s.type = r.type;
    s.target = mountd::ResolveRedirectTarget(root, rec.id, r);
    s.state = "not_mounted";
    out.push_back(std::move(s));
  }
  return out;
}

vn::Error BadPath(std::string message, std::string hint) {
  return UserErr("invalid_redirect_path", std::move(message), std::move(hint));
}

// Turns what the user typed into the normalized mount-relative path under which a redirect is
// stored. With the mount at /w/m, "/w/m/build" gives "build". "build" typed in /w/m/app gives
// "app/build", and typed in a directory outside the mount it stays "build", counted from the mount
// root. The result is compared as plain text with the stored paths, so add and remove must both go
// through here.
Result<std::string> ResolveRedirectRelPath(clibase::App& app,
                                           std::string_view raw,
                                           const mountd::Record& rec) {
  const std::string p = strings::Trim(raw);
  if (p.empty()) {
    return Fail(BadPath("redirect path is required",
                        "Pass a relative path inside the mount, such as build "
                        "or target."));
  }
  if (p.find('\0') != std::string::npos || p.find('\\') != std::string::npos) {
    return Fail(BadPath("redirect path contains invalid characters: " + p,
                        "Use a clean slash-separated path inside the mount."));
  }
  const std::string inside = "Pass a path strictly inside " + rec.mount_path + ".";
  // Any ".." segment is refused before the path is cleaned, even one that would stay inside:
  // "a/../b" is an error, not "b". Cleaning first would fold the segment away and hide it.
  for (const std::string& seg : strings::Split(p, '/')) {
    if (seg == "..") {
      return Fail(BadPath("redirect path cannot contain '..': " + p, inside));
    }
  }
  // The mount path is cleaned once here, so that it compares by text with the cleaned working
  // directory and serves as the base for relative paths.
  const std::string m = paths::Clean(rec.mount_path);
  auto rel_of = [&](const std::string& abs) {
    return std::filesystem::path(paths::Clean(abs)).lexically_relative(m).string();
  };
  // lexically_relative gives "." for the mount root itself and a path starting with ".." for one
  // beside or above it: with the mount at /w/m, "/w/other" becomes "../other". The root is refused
  // as well, since a redirect has to name a folder below it.
  auto outside = [](const std::string& r) {
    return r.empty() || r == "." || r.starts_with("..");
  };
  std::string rel = p;
  if (p.starts_with('/')) {
    rel = rel_of(p);
    if (outside(rel)) {
      return Fail(BadPath(p + " is outside the lazy mount " + rec.mount_path,
                          inside));
    }
  } else {
    const std::string c = paths::Clean(app.Cwd());
    // The added slash keeps a sibling with the same prefix out: /w/m2 is not inside /w/m. In a
    // directory outside the mount this test fails and the path is kept as typed.
    if (c == m || c.starts_with(m + "/")) {
      rel = rel_of(platform::Join(c, p));
      // Typing "." at the mount root ends here, because it names the mount itself.
      if (outside(rel)) {
        return Fail(
            BadPath(p + " escapes the lazy mount " + rec.mount_path, inside));
      }
    }
  }
  // The last check works on the mount-relative form, so absolute and relative input meet the same
  // rules, and its error text is passed on to the user.
  auto n = mountd::NormalizeRedirectPath(rel);
  if (!n) {
    return Fail(BadPath(n.error().Text(),
                        "Pass a path strictly inside the mount (not /, .., or "
                        ".vn)."));
  }
  return n;
}

// Drops the placeholder link of a redirect from the local layer; best effort.
void RemoveOfflineRedirectSymlink(clibase::App& app, const mountd::Redirect& r,
                                  const Deps& deps, const mountd::Record& rec) {
  // Lstat does not follow links, so a "local" that is itself a link is left alone, as is a missing
  // one. Each early return below skips the link removal without an error, and the caller still
  // drops the redirect from the record.
  const std::string local = StateDir(app, deps, rec.id) + "/local";
  auto info = platform::Lstat(local);
  if (!info || info->IsSymlink() || !info->IsDir()) return;
  auto manifest = LoadManifest(app, deps, rec);
  if (!manifest) return;
  auto cache = ObjectCacheOf(deps);
  if (!cache) return;
  lazyfs::Options o;
  o.no_sync = true;
  auto layer = lazyfs::FS::Open(
      local, *manifest, std::make_shared<mountd::CacheContent>(*cache), o);
  if (!layer) return;
  // The manager gets a raw pointer to the layer, which stays owned by the local variable above.
  // The layer must therefore stay open until Remove has run, and is closed after it.
  mountd::RedirectManager mgr(MountsRoot(app, deps), rec, layer->get());
  (void)mgr.Remove(r);
  (void)(*layer)->Close();
}

// The text is put together by the caller beforehand; the lambda holds the plain form of the
// output, while out carries the same change as fields.
Status WriteChange(clibase::App& app, const clibase::Options& opts,
                   const RedirectChangeOutput& out, const std::string& text) {
  return clibase::WriteSchemaOutput(app.Stdout(), opts, out, [&]() -> Status {
    app.Stdout() << text;
    return Ok();
  });
}

Status WriteList(clibase::App& app, const clibase::Options& opts,
                 const RedirectListOutput& out) {
  return clibase::WriteSchemaOutput(app.Stdout(), opts, out, [&]() -> Status {
    std::ostream& w = app.Stdout();
    if (out.redirects.empty()) {
      w << fmt::format("no redirects configured for {} ({})\n", out.ref,
                       out.mount_path);
      return Ok();
    }
    std::vector<std::vector<std::string>> rows{
        {"PATH", "TYPE", "EFFECTIVE", "STATE", "TARGET"}};
    // An empty effective type prints as "-" so that the column is never blank, and an error is
    // added to the state in brackets: state "failed" with error "busy" would print as "failed
    // (busy)".
    for (const auto& s : out.redirects) {
      rows.push_back(
          {s.path, s.type, s.effective_type.empty() ? "-" : s.effective_type,
           s.error.empty() ? s.state : s.state + " (" + s.error + ")",
           s.target});
    }
    WriteTable(w, rows);
    return Ok();
  });
}

// Fills the fields that add and remove share. The caller still has to set redirects, and redirect
// too where there is a status to show.
RedirectChangeOutput ChangeOutput(const mountd::Record& rec, bool mounted,
                                  const std::string& path,
                                  std::string action) {
  RedirectChangeOutput out;
  out.id = rec.id;
  out.ref = RefLabel(rec);
  out.mount_path = rec.mount_path;
  out.mounted = mounted;
  out.path = path;
  out.action = std::move(action);
  return out;
}

// Returns a copy of the first status with exactly this path, or nullopt when the list has none.
// The path has to be in its normalized form, since the match is plain text equality.
std::optional<mountd::RedirectStatus> StatusFor(
    const std::vector<mountd::RedirectStatus>& list, const std::string& path) {
  for (const auto& s : list) {
    if (s.path == path) return s;
  }
  return std::nullopt;
}

}  // namespace

// The table is a function-local static: it is built on the first call, and the returned reference
// stays valid for later callers.
const clibase::FieldTable<RedirectListOutput>& RedirectListOutput::JSONFields() {
  using F = clibase::FieldTable<RedirectListOutput>;
  using O = RedirectListOutput;
  static const F table{
      F::Always("id", &O::id), F::Always("ref", &O::ref),
      F::Always("mount_path", &O::mount_path), F::Always("mounted", &O::mounted),
      F::Custom("redirects",
                [](const O& o) { return StatusesJSON(o.redirects); })};
  return table;
}

const clibase::FieldTable<RedirectChangeOutput>&
RedirectChangeOutput::JSONFields() {
  using F = clibase::FieldTable<RedirectChangeOutput>;
  using O = RedirectChangeOutput;
  static const F table{
      F::Always("id", &O::id),
      F::Always("ref", &O::ref),
      F::Always("mount_path", &O::mount_path),
      F::Always("mounted", &O::mounted),
      F::Always("path", &O::path),
      F::Always("action", &O::action),
      F::Custom("redirect",
                [](const O& o) -> std::optional<Json> {
                  // A removal never sets redirect, so this field has no value there, while an add
                  // fills it if the new path is in the status list.
                  if (!o.redirect) return std::nullopt;
                  return StatusJSON(*o.redirect);
                }),
      F::Custom("redirects",
                [](const O& o) { return StatusesJSON(o.redirects); })};
  return table;
}

// Validates the redirect against the record first, then offers it to the daemon. The record is
// written here only when no daemon serves the workspace; on the live path this function leaves the
// record alone and reports what the daemon replied.
Status RunMountRedirectAdd(AppPtr app, const Context&,
                           std::string_view workspace, std::string_view raw,
                           const Deps& deps, const clibase::Options& opts,
                           std::string_view type, std::string_view target) {
  VN_TRY(rec, FindRecord(*app, deps, workspace));
  VN_TRY(path, ResolveRedirectRelPath(*app, raw, rec));
  std::string tgt = strings::Trim(target);
  // A relative target is taken from the directory of the caller and made absolute now, because the
  // daemon or a later mount has no knowledge of that directory. Typed in /home/me, "out" becomes
  // /home/me/out. An empty target stays empty.
  if (!tgt.empty() && !tgt.starts_with('/')) tgt = platform::Join(app->Cwd(), tgt);
  auto v = mountd::ValidateRedirect(path, type, tgt, rec,
                                    RedirectGuardsOf(*app, deps));
  if (!v) {
    return Fail(UserErr("invalid_redirect", v.error().Text(),
                        "Use --type auto|bind|symlink and a clean "
                        "mount-relative path."));
  }
  // The validated path is checked against the redirects already in the record before anything is
  // sent, so a clash is reported the same way with or without a daemon.
  if (auto st = mountd::CheckRedirectOverlap(rec.redirects, v->path); !st) {
    return Fail(BadPath(st.error().Text(),
                        "Remove the overlapping redirect first."));
  }
  const mountd::Redirect r{v->path, v->type, v->target};
  mountd::ControlRequest req;
  req.op = "redirect_apply";
  req.redirect = r;
  mountd::ControlReply reply;
  Status st = CallDaemon(*app, deps, rec.id, req, &reply);
  if (st) {
    RedirectChangeOutput out = ChangeOutput(rec, true, v->path, "added");
    out.redirects = reply.redirects;
    out.redirect = StatusFor(out.redirects, v->path);
    // The reply may hold no status for this path, so the text falls back to the bare path instead
    // of reading an empty optional.
    std::string text = out.redirect
                           ? fmt::format("redirected {} ({} -> {}) [{}]\n",
                                         out.redirect->path,
                                         out.redirect->effective_type,
                                         out.redirect->target,
                                         out.redirect->state)
                           : "redirected " + v->path + "\n";
    return WriteChange(*app, opts, out, text);
  }
  // Only the "no daemon" error leads on to the offline path. Any other error means the request
  // failed in some other way, and writing the record then would store a redirect that was just
  // refused.
  if (!st.error().Is(mountd::kErrNoMountDaemon)) {
    return Fail(UserErr("redirect_failed", st.error().Text(),
                        "Check that the target path is empty and does not "
                        "conflict with an existing file."));
  }
  const std::string resolved =
      mountd::ResolveRedirectTarget(MountsRoot(*app, deps), rec.id, r);
  // The target folder is made before the record is written, so a target that cannot be created
  // leaves the record untouched.
  if (auto e = mountd::EnsureRedirectTargetDir(resolved); !e) {
    return Fail(UserErr("redirect_failed", e.error().Text(),
                        "Choose an external directory outside the mount."));
  }
  bool replaced = false;
  // A redirect with the same path is overwritten in place, so adding it again with another type or
  // target does not leave two entries for one path.
  for (auto& old : rec.redirects) {
    if (old.path == r.path) {
      old = r;
      replaced = true;
      break;
    }
  }
  if (!replaced) {
    rec.redirects.push_back(r);
    // The list is kept sorted by path. Overwriting an entry above keeps its path and so its place,
    // which is why the sort is needed just after an insertion.
    std::sort(rec.redirects.begin(), rec.redirects.end(),
              [](const auto& a, const auto& b) { return a.path < b.path; });
  }
  VN_CHECK_OK(WriteRecord(*app, deps, rec));
  RedirectChangeOutput out = ChangeOutput(rec, false, v->path, "added");
  // The statuses are computed from the record as just written, so the output already includes the
  // new redirect.
  out.redirects = OfflineRedirectStatuses(*app, deps, rec);
  out.redirect = StatusFor(out.redirects, v->path);
  return WriteChange(
      *app, opts, out,
      fmt::format("configured redirect {} ({} -> {}); will be applied on next "
                  "vn mount\n",
                  v->path, v->type, resolved));
}

// Prefers the live statuses of the daemon and falls back to the record. The record has to be found
// either way, since the id, label and mount path come from it.
Status RunMountRedirectList(AppPtr app, const Context&,
                            std::string_view workspace, const Deps& deps,
                            const clibase::Options& opts) {
  VN_TRY(rec, FindRecord(*app, deps, workspace));
  mountd::ControlRequest req;
  req.op = "redirect_list";
  mountd::ControlReply reply;
  RedirectListOutput out;
  out.id = rec.id;
  out.ref = RefLabel(rec);
  out.mount_path = rec.mount_path;
  // Any failed call falls back to the record, not just a missing daemon, so listing still works
  // when the daemon answers with an error.
  if (CallDaemon(*app, deps, rec.id, req, &reply)) {
    out.mounted = true;
    out.redirects = reply.redirects;
  } else {
    out.redirects = OfflineRedirectStatuses(*app, deps, rec);
  }
  return WriteList(*app, opts, out);
}

// The path goes through the same normalization as in add, so "build/" or an absolute path can name
// a redirect stored as "build". As in add, the record is edited here only when no daemon is there
// to do it.
Status RunMountRedirectRemove(AppPtr app, const Context&,
                              std::string_view workspace, std::string_view raw,
                              const Deps& deps, const clibase::Options& opts) {
  VN_TRY(rec, FindRecord(*app, deps, workspace));
  VN_TRY(path, ResolveRedirectRelPath(*app, raw, rec));
  mountd::ControlRequest req;
  req.op = "redirect_remove";
  // The path alone names the redirect to remove; type and target are sent empty.
  req.redirect = mountd::Redirect{path, "", ""};
  mountd::ControlReply reply;
  Status st = CallDaemon(*app, deps, rec.id, req, &reply);
  if (st) {
    RedirectChangeOutput out = ChangeOutput(rec, true, path, "removed");
    out.redirects = reply.redirects;
    return WriteChange(*app, opts, out, "removed redirect " + path + "\n");
  }
  if (!st.error().Is(mountd::kErrNoMountDaemon)) {
    return Fail(UserErr("redirect_failed", st.error().Text(),
                        "Run vn mount redirect list to inspect configured "
                        "redirects."));
  }
  // Splits the record into the redirect to drop and those to keep. The dropped one is needed
  // whole, because removing its link takes more than the path.
  std::optional<mountd::Redirect> match;
  std::vector<mountd::Redirect> others;
  for (const auto& r : rec.redirects) {
    if (r.path == path) {
      match = r;
    } else {
      others.push_back(r);
    }
  }
  // Reached before anything is changed, so a mistyped path leaves both the link and the record as
  // they were.
  if (!match) {
    return Fail(UserErr("not_found", "no redirect configured for " + path,
                        "Run vn mount redirect list to see configured "
                        "redirects."));
  }
  // The link goes while rec still lists the redirect; the list is swapped and written afterwards.
  // This step reports no failure, so it cannot stop the removal from the record.
  RemoveOfflineRedirectSymlink(*app, *match, deps, rec);
  rec.redirects = std::move(others);
  VN_CHECK_OK(WriteRecord(*app, deps, rec));
  RedirectChangeOutput out = ChangeOutput(rec, false, path, "removed");
  out.redirects = OfflineRedirectStatuses(*app, deps, rec);
  return WriteChange(*app, opts, out, "removed redirect " + path + "\n");
}

Status RunMountRedirectFixup(AppPtr app, const Context&,
                             std::string_view workspace, const Deps& deps,
                             const clibase::Options& opts) {
  VN_TRY(rec, FindRecord(*app, deps, workspace));
  mountd::ControlRequest req;
  // The same operation as in add, but with no redirect set in the request: fixup names no single
  // path and prints the whole list from the reply.
  req.op = "redirect_apply";
  mountd::ControlReply reply;
  if (auto st = CallDaemon(*app, deps, rec.id, req, &reply); !st) {
    // Unlike add and remove, fixup has no offline form, because it changes nothing in the record.
    // Without a daemon it ends in not_mounted; other errors are returned unchanged.
    if (st.error().Is(mountd::kErrNoMountDaemon)) {
      return Fail(UserErr(
          "not_mounted", rec.mount_path + " is not mounted",
          std::string(mountd::kNotServedHere) +
              ", so it is never mounted; its redirects stay in its record "
              "(vn mount redirect list shows them)."));
    }
    return st;
  }
  RedirectListOutput out;
  out.id = rec.id;
  out.ref = RefLabel(rec);
  out.mount_path = rec.mount_path;
  out.mounted = true;
  out.redirects = reply.redirects;
  return WriteList(*app, opts, out);
}

}  // namespace vn::cmd::mount
