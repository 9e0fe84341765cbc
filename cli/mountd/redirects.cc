/*
 * Decides which folders a redirect may point to and takes a redirect's placeholder link out of the
 * layer. ValidateRedirect normalises path and type, then holds the target, both as written and
 * with its links resolved, against the mount, the home folder and the mounts root. An empty target
 * stays empty there, and ResolveRedirectTarget turns it into a default folder named by a hash of
 * the path. Targets are compared through Rel, which works on path segments without touching the
 * disk, so links count only where ResolveExistingAncestorPath has run first.
 */
#include "cli/mountd/redirects.h"

#include <cctype>

#include "cli/mountd/errors.h"
#include "core/encoding/quote.h"
#include "core/objectid/objectid.h"
#include "core/paths/paths.h"
#include "core/strings/strings.h"
#include "platform/fs.h"

namespace vn::mountd {
namespace {

std::string Q(std::string_view s) { return encoding::Quote(s); }

// The relative path from base to target, lexically; nullopt when one is
// absolute and the other not.
std::optional<std::string> Rel(const std::string& base,
                               const std::string& target) {
  std::string b = paths::Clean(base);
  std::string t = paths::Clean(target);
  if ((b[0] == '/') != (t[0] == '/')) return std::nullopt;
  if (b == t) return std::string(".");
  // Empty and "." segments are dropped so that a leading slash does not count as a name in the
  // comparison.
  auto split = [](const std::string& p) {
    std::vector<std::string> out;
    for (auto s : paths::Segments(p)) {
      if (!s.empty() && s != ".") out.emplace_back(s);
    }
    return out;
  };
  auto bs = split(b);
  auto ts = split(t);
  // i ends as the number of leading segments both paths share. For base /a/b/c and target /a/d it
  // is 1: two ".." climb out of c and b, then d is added, giving "../../d".
  size_t i = 0;
  while (i < bs.size() && i < ts.size() && bs[i] == ts[i]) ++i;
  std::string out;
  for (size_t k = i; k < bs.size(); ++k) out += out.empty() ? ".." : "/..";
  for (size_t k = i; k < ts.size(); ++k)
    out += (out.empty() ? "" : "/") + ts[k];
  return out.empty() ? "." : out;
}

// Equal paths count as inside each other, because Rel gives "." for them. A caller that needs
// strict containment must rule out "." itself, as IsManagedRedirectTarget does. No relation at all
// (nullopt) counts as not inside.
bool Inside(const std::optional<std::string>& rel) {
  return rel && (*rel == "." || !rel->starts_with(".."));
}

std::string StripSlashes(std::string_view s) {
  while (!s.empty() && s.front() == '/') s.remove_prefix(1);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

Result<std::string> NormalizeRedirectPath(std::string_view path) {
  // The trimmed copy serves this test alone, so blanks within an accepted path are kept. Passing
  // it also guarantees that path[0] exists further down.
  if (strings::Trim(path).empty())
    return Fail(Wrapf(kErrInvalidRedirectPath, "path is empty"));
  if (path.find('\0') != std::string_view::npos ||
      path.find('\\') != std::string_view::npos) {
    return Fail(Wrapf(kErrInvalidRedirectPath,
                      Q(path) + " contains invalid characters"));
  }
  if (path[0] == '/') {
    return Fail(Wrapf(kErrInvalidRedirectPath,
                      Q(path) + " must be relative to the mount root"));
  }
  // Trailing slashes go before the split, so "build/" becomes "build", while the inner double
  // slash of "a//b" still yields an empty segment and is refused.
  std::string_view p = path;
  while (!p.empty() && p.back() == '/') p.remove_suffix(1);
  std::string out;
  for (auto seg : paths::Segments(p)) {
    if (seg.empty() || seg == "." || seg == ".." || seg == ".vn") {
      return Fail(Wrapf(kErrInvalidRedirectPath,
                        Q(path) + " contains disallowed segment " + Q(seg)));
    }
    if (!out.empty()) out += '/';
    out += seg;
  }
  return out;
}

Result<std::string> NormalizeRedirectType(std::string_view type) {
  std::string t = strings::Trim(type);
  // The cast matters because tolower is undefined for negative values, which a plain char can hold
  // for bytes above 127.
  for (char& c : t)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (t.empty()) return std::string("auto");
  if (t == "auto" || t == "bind" || t == "symlink") return t;
  return Fail(Wrapf(kErrInvalidRedirectType,
                    Q(type) + " (want auto, bind, or symlink)"));
}

std::string RedirectsDir(const std::string& root, std::string_view id) {
  return StateDir(root, id) + "/redirects";
}

// The folder name depends on nothing but the bytes of path, so the same redirect finds its folder
// again without any record of it. Path must already be normalised: "out" and "out/" hash to
// different folders.
std::string DefaultRedirectTarget(const std::string& root, std::string_view id,
                                  std::string_view path) {
  // "sha256:" and the first 16 hex digits: the first 8 bytes of the digest.
  return RedirectsDir(root, id) + "/" +
         objectid::RawContentHash(path).substr(7, 16);
}

std::string ResolveRedirectTarget(const std::string& root, std::string_view id,
                                  const Redirect& r) {
  std::string t = strings::Trim(r.target);
  if (!t.empty()) return paths::Clean(t);
  return DefaultRedirectTarget(root, id, r.path);
}

// Resolves links in a path whose last parts may not exist yet. It climbs to the nearest ancestor
// that exists, resolves that one and puts the missing names back. If /a/link leads to /b, then
// /a/link/new/deep climbs twice, resolves /a/link and returns /b/new/deep.
Result<std::string> ResolveExistingAncestorPath(const std::string& p) {
  std::string cur = paths::Clean(p);
  std::vector<std::string> rest;
  while (true) {
    // Lstat does not follow links, so a dangling link ends the climb and goes to Realpath instead
    // of being treated as a missing name.
    auto info = platform::Lstat(cur);
    if (info) break;
    // Errors other than "does not exist" stop here, since climbing past an unreadable folder would
    // hide links below it.
    if (!platform::IsNotExist(info.error())) return Fail(info.error());
    std::string parent = platform::Dir(cur);
    // The root is its own parent; without this test the loop would never end there.
    if (parent == cur) break;
    rest.push_back(platform::Base(cur));
    cur = parent;
  }
  VN_TRY(real, platform::Realpath(cur));
  // The names were collected from the deepest upwards, so they are joined back in reverse.
  for (auto it = rest.rbegin(); it != rest.rend(); ++it)
    real = platform::Join(real, *it);
  return paths::Clean(real);
}

// Works on the strings alone, so ValidateRedirect calls it once with the paths as given and once
// with them resolved. shown is the target as the user wrote it and appears only in messages.
Status CheckTargetMountOverlap(const std::string& mount,
                               const std::string& target,
                               const std::string& shown) {
  // A target equal to the mount also ends here, with the "inside" message, because Rel gives ".".
  if (Inside(Rel(mount, target))) {
    return Fail(Wrapf(
        kErrInvalidRedirectTarget,
        "target " + Q(shown) + " cannot be inside the mount path " + Q(mount)));
  }
  if (Inside(Rel(target, mount))) {
    return Fail(Wrapf(
        kErrInvalidRedirectTarget,
        "target " + Q(shown) + " cannot enclose the mount path " + Q(mount)));
  }
  return Ok();
}

namespace {

Status CheckTargetGuards(const RedirectGuards& g, std::string_view id,
                         const std::string& target, const std::string& shown) {
  // Asks whether dir lies in target, not the reverse, so a folder below home remains a valid
  // target. An empty dir is never matched.
  auto is_or_encloses = [&](const std::string& dir) {
    return !dir.empty() && Inside(Rel(target, dir));
  };
  if (is_or_encloses(g.home)) {
    return Fail(Wrapf(kErrInvalidRedirectTarget,
                      "target " + Q(shown) + " cannot be or enclose the home "
                                             "folder " +
                          Q(paths::Clean(g.home))));
  }
  if (g.mounts_root.empty()) return Ok();
  const std::string root = paths::Clean(g.mounts_root);
  // This must come before the containment test below, which a target equal to root would also
  // meet, so that it gets the more exact message.
  if (is_or_encloses(root)) {
    return Fail(Wrapf(kErrInvalidRedirectTarget,
                      "target " + Q(shown) +
                          " cannot be or enclose the lazy workspaces' state "
                          "folder " +
                          Q(root)));
  }
  // With root /m and id X, the target /m/X/out is refused, as is anything under /m/Y, while
  // /m/X/redirects/out passes.
  if (Inside(Rel(root, target)) &&
      !Inside(Rel(RedirectsDir(root, id), target))) {
    return Fail(Wrapf(kErrInvalidRedirectTarget,
                      "target " + Q(shown) +
                          " lies in the lazy workspaces' state folder " +
                          Q(root) +
                          ", where only this workspace's redirects folder "
                          "may hold a target"));
  }
  return Ok();
}

}  // namespace

Result<ValidatedRedirect> ValidateRedirect(std::string_view path,
                                           std::string_view type,
                                           std::string_view target,
                                           const Record& record,
                                           const RedirectGuards& guards) {
  // The id becomes a path component in RedirectsDir, so it is checked before any path is built
  // from it.
  VN_CHECK_OK(ValidateID(record.id));
  VN_TRY(p, NormalizeRedirectPath(path));
  VN_TRY(t, NormalizeRedirectType(type));
  // Normalisation has already refused ".." segments; this tests the joined path once more against
  // the mount itself. A record without a mount path skips it.
  if (!record.mount_path.empty()) {
    std::string mount = paths::Clean(record.mount_path);
    auto rel = Rel(mount, platform::Join(mount, p));
    if (!rel || *rel == "." || rel->starts_with("..")) {
      return Fail(
          Wrapf(kErrInvalidRedirectPath, Q(path) + " escapes mount path"));
    }
  }
  std::string tgt = strings::Trim(target);
  // The empty target is returned as it is, not replaced by the default folder, so the choice of a
  // managed target stays visible to the caller.
  if (tgt.empty()) return ValidatedRedirect{p, t, ""};
  if (tgt.find('\0') != std::string::npos) {
    return Fail(Wrapf(kErrInvalidRedirectTarget, "target contains NUL byte"));
  }
  if (tgt[0] != '/') {
    return Fail(Wrapf(kErrInvalidRedirectTarget,
                      "target " + Q(tgt) + " must be an absolute path"));
  }
  tgt = paths::Clean(tgt);
  if (tgt == "/")
    return Fail(
        Wrapf(kErrInvalidRedirectTarget, "target cannot be filesystem root"));
  // The test for "/" above sees just the written form. Resolving catches a target such as /tmp/x
  // that is a link to the root, and gives the form compared with the real mount and guards below.
  auto resolved = ResolveExistingAncestorPath(tgt);
  if (!resolved) {
    return Fail(Wrapf(
        kErrInvalidRedirectTarget,
        "cannot resolve target " + Q(tgt) + ": " + resolved.error().Text()));
  }
  if (*resolved == "/") {
    return Fail(Wrapf(kErrInvalidRedirectTarget,
                      "target " + Q(tgt) + " resolves to filesystem root"));
  }
  if (!record.mount_path.empty()) {
    std::string mount = paths::Clean(record.mount_path);
    // If the mount cannot be resolved, its written path stands in, so the overlap check still
    // runs.
    std::string real_mount = ResolveExistingAncestorPath(mount).value_or(mount);
    VN_CHECK_OK(CheckTargetMountOverlap(mount, tgt, tgt));
    VN_CHECK_OK(CheckTargetMountOverlap(real_mount, *resolved, tgt));
  }
  // The folders as given and as their links lead, against the target as
  // given and as resolved.
  auto real = [](const std::string& dir) {
    return dir.empty() ? dir : ResolveExistingAncestorPath(dir).value_or(dir);
  };
  // Each of the two guard sets meets both forms of the target, four checks in all. A link in the
  // target or in a guarded folder's path would otherwise make two names of one folder look
  // unrelated. An unresolvable folder is compared by its written name.
  for (const RedirectGuards& g :
       {guards, RedirectGuards{real(guards.home), real(guards.mounts_root)}}) {
    VN_CHECK_OK(CheckTargetGuards(g, record.id, tgt, tgt));
    VN_CHECK_OK(CheckTargetGuards(g, record.id, *resolved, tgt));
  }
  // The cleaned path as given is returned, not the resolved one, so links in it stay in the stored
  // target.
  return ValidatedRedirect{p, t, tgt};
}

// Refuses a path that lies above or below an existing redirect. Path is expected in normalised
// form; just the existing entries have their outer slashes stripped here.
Status CheckRedirectOverlap(const std::vector<Redirect>& existing,
                            std::string_view path) {
  for (const Redirect& r : existing) {
    std::string e = StripSlashes(r.path);
    // An identical path is no overlap, so a redirect can be set again for the same folder.
    if (e.empty() || e == path) continue;
    // The added slash keeps the match on whole segments: "out" overlaps "out/x" but not "outside".
    if (path.starts_with(e + "/") || e.starts_with(std::string(path) + "/")) {
      return Fail(Wrapf(kErrInvalidRedirectPath,
                        Q(path) + " overlaps existing redirect " + Q(e)));
    }
  }
  return Ok();
}

bool IsRedirectedPath(const std::vector<Redirect>& redirects,
                      std::string_view p) {
  if (redirects.empty()) return false;
  if (!p.empty() && p[0] == '/') p.remove_prefix(1);
  // Cleaning is done on an absolute form, then the slash is taken off again: "/out/a.o" and
  // "out/a.o" both end as "out/a.o". The mount root ends empty and is never redirected.
  std::string c = paths::Clean("/" + std::string(p));
  c.erase(0, 1);
  if (c.empty()) return false;
  for (const Redirect& r : redirects) {
    std::string e = StripSlashes(r.path);
    if (e.empty()) continue;
    if (c == e || c.starts_with(e + "/")) return true;
  }
  return false;
}

// Creates the folder if it is missing and otherwise leaves it, its mode included, as found. Lstat
// makes a link fail the final test even when it leads to a directory.
Status EnsureRedirectTargetDir(const std::string& dir) {
  auto info = platform::Lstat(dir);
  if (!info) {
    if (!platform::IsNotExist(info.error())) return Fail(info.error());
    VN_CHECK_OK(platform::MkdirAll(dir, 0700));
    // The mode given at creation is subject to the process's umask, so it is set again explicitly.
    // This touches the last folder only, not the parents MkdirAll may have made.
    VN_CHECK_OK(platform::Chmod(dir, 0700));
    info = platform::Lstat(dir);
    if (!info) return Fail(info.error());
  }
  if (!info->IsDir()) {
    return Fail(
        Wrapf(kErrInvalidRedirectTarget, Q(dir) + " is not a real directory"));
  }
  return Ok();
}

// True for paths strictly below the workspace's redirects folder, not for that folder itself. The
// comparison is lexical, so p need not exist.
bool IsManagedRedirectTarget(const std::string& root, std::string_view id,
                             const std::string& p) {
  if (root.empty() || !IsValidID(id) || p.empty()) return false;
  auto rel = Rel(paths::Clean(RedirectsDir(root, id)), paths::Clean(p));
  return rel && *rel != "." && !rel->starts_with("..");
}

// The layer is borrowed, not owned: it must outlive the manager, and it may be null, in which case
// Remove leaves placeholders alone.
RedirectManager::RedirectManager(std::string root, Record record,
                                 lazyfs::FS* layer)
    : root_(std::move(root)), layer_(layer), record_(std::move(record)) {}

// Takes mu_ itself, so it must not be called with the lock held; std::mutex is not recursive.
std::string RedirectManager::MountPointFor(const std::string& path) {
  std::lock_guard l(mu_);
  if (record_.mount_path.empty()) return "";
  return platform::Join(record_.mount_path, path);
}

bool RedirectManager::IsBindActive(const std::string& path,
                                   const std::string&) {
  std::lock_guard l(mu_);
  // No bind mount is ever made here, so none can be mounted either.
  return active_binds_.contains(path);
}

std::vector<vn::Error> RedirectManager::TeardownBindMounts() {
  std::lock_guard l(mu_);
  active_binds_.clear();
  return {};
}

// Takes the placeholder out of the layer and leaves the target folder and its contents on disk.
// Calling it for a redirect that has no placeholder succeeds.
Status RedirectManager::Remove(
    const Redirect& r,
    const std::function<void(const std::vector<std::string>&)>& on_removed) {
  VN_TRY(path, NormalizeRedirectPath(r.path));
  // The record is copied under a short lock that ends before MountPointFor and IsBindActive take
  // the same mutex, which would otherwise deadlock.
  Record rec;
  {
    std::lock_guard l(mu_);
    rec = record_;
  }
  // The default target is a hash of the path, so it must be computed from the normalised one. For
  // "out/" as written the hash would differ and the link would not be recognised.
  Redirect normalized = r;
  normalized.path = path;
  const std::string target = ResolveRedirectTarget(root_, rec.id, normalized);
  const std::string mount_point = MountPointFor(path);
  const std::string layer_path = "/" + path;
  if (IsBindActive(path, mount_point)) {
    {
      std::lock_guard l(mu_);
      active_binds_.erase(path);
    }
    if (layer_ != nullptr && !layer_->Base()->Lookup(layer_path)) {
      auto listing = layer_->ReadDir(layer_path);
      if (listing && listing->empty() && layer_->Rmdir(layer_path)) {
        if (on_removed) on_removed({layer_path});
      }
    }
    return Ok();
  }
  if (layer_ == nullptr) return Ok();
  auto attr = layer_->Stat(layer_path);
  if (!attr) {
    if (platform::IsNotExist(attr.error())) return Ok();
    return Fail(attr.error());
  }
  // Something other than a link at this path is the user's own content and stays.
  if (attr->kind != lazyfs::Kind::kSymlink) return Ok();
  auto link = layer_->Readlink(layer_path);
  if (!link) return Ok();
  // The link goes if it points at the resolved target or anywhere below this workspace's redirects
  // folder. A link to another place was not recognisably made for the redirect and is kept.
  if (*link == target || IsManagedRedirectTarget(root_, rec.id, *link)) {
    VN_CHECK_OK(layer_->Remove(layer_path));
    // The callback runs only after the removal has succeeded, with the path in the layer's rooted
    // form, such as "/out".
    if (on_removed) on_removed({layer_path});
  }
  return Ok();
}

}  // namespace vn::mountd
