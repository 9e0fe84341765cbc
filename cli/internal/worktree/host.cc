/*
 * Connects the working tree to its surroundings and fixes how files are named. The Host accessors
 * prefer a callback or an override field and otherwise fall back to a default; the root lookup
 * starts from the working directory, and the config and base snapshot reads start from that root.
 * The confined operations pass through to the workspace store with its errors made user-facing.
 * Typed paths become account-rooted through InputToGlobalPath, and RelPath turns account-rooted
 * paths into workspace-relative ones.
 */
#include "cli/internal/worktree/host.h"

#include <fmt/format.h>

#include <algorithm>
#include <iostream>

#include "cli/internal/workspace/cow.h"
#include "cli/mountd/records.h"
#include "core/encoding/utf8.h"
#include "core/objectid/objectid.h"
#include "core/paths/paths.h"
#include "platform/env.h"
#include "platform/fs.h"

namespace vn::worktree {

const std::string& EmptyContentHash() {
  // The static is initialised once, on the first call, and C++ makes that thread-safe, so callers
  // can share the returned reference.
  static const std::string h = objectid::RawContentHash("");
  return h;
}

// ---- Host accessors ----

std::string HostCwd(const Host& h) {
  // The callback wins over dir, and dir over the process. A failed Getwd is not reported: "."
  // stands in for it.
  if (h.cwd) return h.cwd();
  if (!h.dir.empty()) return h.dir;
  auto cwd = platform::Getwd();
  return cwd ? *cwd : ".";
}

Result<std::string> HostHomeDir(const Host& h) {
  if (h.home_dir) return h.home_dir();
  if (!h.home.empty()) return h.home;
  return platform::HomeDir();
}

Result<std::shared_ptr<cache::ObjectCache>> HostObjectCache(const Host& h) {
  if (h.object_cache) return h.object_cache();
  // The home directory is looked up only when no callback supplies the cache, so a failing lookup
  // cannot affect a host that brings its own.
  VN_TRY(home, HostHomeDir(h));
  return cache::ObjectCache::New(
      platform::Join(platform::Join(home, ".vornwell"), "cache"));
}

Result<std::string> HostWorkspaceRoot(const Host& h) {
  if (h.workspace_root) return h.workspace_root();
  // The search starts at HostCwd, so setting dir also picks the workspace. Only FindRoot's error
  // is translated; the callback's result is returned as it comes.
  return Translate(workspace::FindRoot(HostCwd(h)));
}

Result<Config> HostReadWorkspaceConfig(const Host& h) {
  if (h.read_workspace_config) return h.read_workspace_config();
  VN_TRY(root, HostWorkspaceRoot(h));
  Config cfg;
  auto st = workspace::ReadJSONFile(
      platform::Join(platform::Join(root, ".vn"), "slice.json"), &cfg);
  if (!st) {
    // A missing slice.json is reported as not being in a workspace; any other read failure keeps
    // its own error.
    if (platform::IsNotExist(st.error())) {
      return Fail(TranslateWorkspaceError(
          vn::Error::Of(workspace::kErrNotInWorkspace)));
    }
    return Fail(st.error());
  }
  return cfg;
}

Result<BaseSnapshot> HostReadBaseSnapshot(const Host& h) {
  if (h.read_base_snapshot) return h.read_base_snapshot();
  VN_TRY(root, HostWorkspaceRoot(h));
  return workspace::ReadBaseSnapshot(root);
}

std::string HostLazyWorkspaceID(const Host& h, const std::string& root) {
  if (h.lazy_workspace_id) return h.lazy_workspace_id(root);
  return mountd::LazyWorkspaceID(root);
}

Context HostAuthContext(const Host& h, const Context& ctx,
                        const UserConfig& cfg) {
  if (h.auth_context) return h.auth_context(ctx, cfg);
  return ctx;
}

std::ostream& HostStdout(const Host& h) {
  // The Host holds a plain pointer and does not own the stream, so the stream must outlive the use
  // of this reference.
  return h.stdout_stream != nullptr ? *h.stdout_stream : std::cout;
}
std::ostream& HostStderr(const Host& h) {
  return h.stderr_stream != nullptr ? *h.stderr_stream : std::cerr;
}

// ---- Errors ----

namespace {
constexpr std::string_view kOutsideHint =
    "Use a path under the workspace's bound slice.";
}  // namespace

vn::Error OutsideSliceError(std::string_view path, std::string_view hint) {
  return clibase::UserError(
      "outside_slice",
      "path is outside the workspace slice: " + std::string(path),
      std::string(hint.empty() ? kOutsideHint : hint));
}

Status EnsureNotReservedVnPath(std::string_view path) {
  // The bytes are checked first, so a path with both a NUL and a .vn segment is refused for the
  // NUL.
  if (auto st = workspace::CheckPathBytes(path); !st) {
    return Fail(TranslateWorkspaceError(st.error()));
  }
  if (workspace::HasReservedVnSegment(path)) {
    return Fail(TranslateWorkspaceError(
        workspace::NewReservedPathError(std::string(path))));
  }
  return Ok();
}

// ---- Confined operations ----

Result<std::string> CleanConfinedRelPath(std::string_view rel) {
  return Translate(workspace::CleanConfinedRelPath(rel));
}
Result<std::string> EnsureConfinedDir(const std::string& root,
                                      std::string_view rel_dir) {
  return Translate(workspace::EnsureConfinedDir(root, rel_dir));
}
Result<workspace::PlacedFile> WriteConfinedFile(
    const std::string& root, std::string_view rel, uint32_t mode,
    std::string_view content, const workspace::ReadBefore* before) {
  return Translate(
      workspace::WriteConfinedFile(root, rel, mode, content, before));
}
Result<workspace::PlacedFile> CloneConfinedFile(
    const std::string& root, std::string_view rel, uint32_t mode,
    const std::string& src, bool clone, const workspace::ReadBefore* before) {
  return Translate(
      workspace::CloneConfinedFile(root, rel, mode, src, clone, before));
}
Status RemoveConfinedFile(const std::string& root, std::string_view rel,
                          const workspace::ReadBefore* before) {
  auto st = workspace::RemoveConfinedFile(root, rel, before);
  if (!st) return Fail(TranslateWorkspaceError(st.error()));
  return Ok();
}
Result<std::string> ReadConfinedFile(const std::string& root,
                                     std::string_view rel) {
  return Translate(workspace::ReadConfinedFile(root, rel));
}

// ---- Paths ----

std::string CanonicalIncludedRoot(std::string_view path) {
  std::string p = workspace::CleanGlobalPath(path);
  // The root keeps its slash, since dropping it would leave an empty string; "acct/dir/" comes out
  // as "/acct/dir".
  if (p != "/" && p.ends_with('/')) p.pop_back();
  return p;
}

namespace {

// Succeeds when there is at least one included path. Both input conversions call it before
// included_paths.front(), which is undefined on an empty vector.
Status NoIncludedPaths(const Config& cfg) {
  if (cfg.included_paths.empty()) {
    return Fail("workspace has no included paths");
  }
  return Ok();
}

bool IncludedContains(const Config& cfg, std::string_view p) {
  return paths::InAnyPrefix(cfg.included_paths, p);
}

// RelPath does not use this, so there a backslash stays part of the file name.
std::string Slashes(std::string_view s) {
  std::string out(s);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

}  // namespace

Result<std::string> InputToGlobalPath(std::string_view input,
                                      const Config& cfg) {
  std::string in(encoding::TrimSpace(input));
  VN_CHECK_OK(NoIncludedPaths(cfg));
  // Blank input and "." both mean the first included path, even when the config lists several.
  if (in.empty() || in == ".") {
    return CanonicalIncludedRoot(cfg.included_paths.front());
  }
  if (!in.starts_with('/')) return RelativePathToGlobalPath(in, cfg);
  std::string clean = workspace::CleanGlobalPath(in);
  // This comes before the slice check, so with "/acct/dir" included, "/acct/.vn/x" is refused as
  // reserved and not as outside.
  VN_CHECK_OK(EnsureNotReservedVnPath(clean));
  if (IncludedContains(cfg, clean)) return clean;
  return Fail(OutsideSliceError(clean));
}

Result<std::string> RelativePathToGlobalPath(std::string_view input,
                                             const Config& cfg) {
  std::string in(encoding::TrimSpace(Slashes(input)));
  VN_CHECK_OK(NoIncludedPaths(cfg));
  // The text is checked before cleaning can change its segments, and the cleaned or joined result
  // is checked again before it is returned.
  VN_CHECK_OK(EnsureNotReservedVnPath(in));
  std::string global = workspace::CleanGlobalPath(in);
  // The account-rooted reading is tried first: with "/acct/dir" included, "acct/dir/file" becomes
  // "/acct/dir/file" and is accepted here. "file" becomes "/file", which is outside, and goes on
  // to the join below.
  if (IncludedContains(cfg, global)) {
    VN_CHECK_OK(EnsureNotReservedVnPath(global));
    return global;
  }
  // The join uses the first included path alone, so "file" gives "/acct/dir/file"; files under the
  // other included paths must be named from the account.
  VN_TRY(joined, paths::FromWorkspacePath(cfg.included_paths.front(), in));
  VN_CHECK_OK(EnsureNotReservedVnPath(joined));
  if (IncludedContains(cfg, joined)) return joined;
  return Fail(OutsideSliceError(joined));
}

Result<std::string> RelPath(std::string_view global, const Config& cfg) {
  // The root alone names no file; it is outside as before.
  if (global != "/") {
    if (auto st = workspace::CheckPlainGlobalPath(global); !st)
      return Fail(TranslateWorkspaceError(st.error()));
  }
  VN_CHECK_OK(EnsureNotReservedVnPath(global));
  for (const auto& inc : cfg.included_paths) {
    if (!paths::Contains(inc, global)) continue;
    // Only the leading slash goes, so the account folder stays: "/acct/dir/f" gives "acct/dir/f".
    // The plain-path check above has already refused a path without that slash.
    std::string rel(global.substr(1));
    if (rel.empty()) {
      return Fail(OutsideSliceError(
          global, "Use a file path under the workspace's bound slice."));
    }
    return rel;
  }
  return Fail(OutsideSliceError(global));
}

// ---- Digest ----

std::string SnapshotDigest(const BaseSnapshot& snapshot) {
  uint64_t sum1 = 0, sum2 = 0, xor1 = 0;
  for (const auto& [key, f] : snapshot.files) {
    // Key, content hash and mode feed the digest; size does not. Unsigned addition wraps and, like
    // xor, gives the same result in any order: h1 values of 3 and 5 make sum1 8 and xor1 6.
    auto [h1, h2] = mountd::MultisetFileHash(key, f.content_hash, f.mode);
    sum1 += h1;
    sum2 += h2;
    xor1 ^= h1;
  }
  return fmt::format("{}:{:016x}:{:016x}:{:016x}", snapshot.files.size(), sum1,
                     sum2, xor1);
}

// ---- Worker counts ----

int DefaultHashWorkers() {
  // With 2 processors the half is 1 and is raised to 2; 12 give 6; 32 give 16, cut to 8.
  return std::clamp(platform::AvailableCPUs() / 2, 2, 8);
}
int WalkWorkers(int n) {
  // Zero or a negative n means the processor count. The clamp applies to an explicit n too, so 1
  // becomes 2 and 40 becomes 16.
  if (n < 1) n = platform::AvailableCPUs();
  return std::clamp(n, 2, 16);
}
int DefaultCloneWorkers() {
  return std::clamp(platform::AvailableCPUs() * 2, 4, 16);
}

}  // namespace vn::worktree
