/*
 * Works out which folders above a slice's included paths can hold agent guides, reads those guides
 * at one commit and mirrors them as read-only files in the checkout. HydrateAncestorAgentGuides
 * drives it: candidate paths come from the included paths, the reads finish before the disk is
 * touched, then copies are written and whatever was not written this time is pruned. A guide that
 * fails at one step is skipped and the rest go on.
 */
#include "cli/internal/worktree/guides.h"

#include <algorithm>
#include <filesystem>
#include <set>

#include "core/encoding/utf8.h"
#include "core/paths/paths.h"
#include "platform/fs.h"

namespace vn::worktree {

namespace fs = std::filesystem;

namespace {

// Candidates, and so the returned guides, follow this order within a folder.
constexpr std::string_view kGuideNames[] = {"AGENTS.md", "CLAUDE.md"};
constexpr std::string_view kGuidesDir = "ancestor-guides";

// Gives a rooted, clean path, or "" for a blank entry, which the caller skips. "acct\x\y " becomes
// "/acct/x/y".
std::string CleanIncluded(std::string_view p) {
  std::string s(p);
  std::replace(s.begin(), s.end(), '\\', '/');
  s = std::string(encoding::TrimSpace(s));
  if (s.empty()) return "";
  if (s.starts_with('/')) s.erase(0, 1);
  return paths::Clean("/" + s);
}

// The root needs its own case: it contains one slash, as "/a" does, but must sort ahead of it.
size_t Depth(std::string_view p) {
  if (p == "/") return 0;
  return static_cast<size_t>(std::count(p.begin(), p.end(), '/'));
}

// Files are made writable first because some platforms, Windows among them, refuse to delete a
// read-only file.
void RemoveReadOnlyTree(const std::string& dir) {
  std::error_code ec;
  if (!fs::exists(dir, ec)) return;
  for (auto it = fs::recursive_directory_iterator(dir, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_directory(ec)) {
      fs::permissions(it->path(), fs::perms(0644), ec);
    }
  }
  fs::remove_all(dir, ec);
}

// Paths in keep must be in lexically normal form, the form looked up here. The entries are
// collected before anything is removed, so the walk does not run over a tree that is changing.
void PruneStale(const std::string& dir, const std::set<std::string>& keep) {
  std::error_code ec;
  std::vector<fs::path> dirs;
  std::vector<fs::path> entries;
  for (auto it = fs::recursive_directory_iterator(dir, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    entries.push_back(it->path());
  }
  std::sort(entries.begin(), entries.end());
  for (const auto& p : entries) {
    std::error_code e2;
    // The status of the link itself is asked for, so a link to a folder is handled as a file and
    // removed, not kept as a folder.
    if (fs::is_directory(fs::symlink_status(p, e2))) {
      dirs.push_back(p);
      continue;
    }
    if (keep.contains(p.lexically_normal().string())) continue;
    fs::permissions(p, fs::perms(0644),
                    fs::perm_options::replace | fs::perm_options::nofollow, e2);
    fs::remove(p, e2);
  }
  // A folder's path is longer than its parent's, so longest first empties "acct/app" before "acct"
  // is tried.
  std::sort(dirs.begin(), dirs.end(), [](const fs::path& a, const fs::path& b) {
    return a.string().size() > b.string().size();
  });
  for (const auto& d : dirs) {
    std::error_code e2;
    fs::remove(d, e2);  // only an empty folder goes
  }
}

}  // namespace

encoding::Json ToJson(const AncestorAgentGuide& g) {
  encoding::Json j = encoding::Json::object();
  j["local_path"] = g.local_path;
  j["source_path"] = g.source_path;
  return j;
}

std::vector<std::string> AncestorGuideDirs(
    const std::vector<std::string>& included) {
  std::vector<std::string> clean;
  for (const auto& p : included) {
    std::string c = CleanIncluded(p);
    if (!c.empty()) clean.push_back(std::move(c));
  }
  // A slice of the whole repository has no folders above it.
  if (std::find(clean.begin(), clean.end(), "/") != clean.end()) return {};
  // A folder inside an included path is already in the checkout and needs no copy: with
  // "/acct/app" and "/acct/app/web" included, "/acct/app" is left out.
  auto inside = [&](const std::string& cand) {
    return std::any_of(clean.begin(), clean.end(), [&](const std::string& inc) {
      return paths::Contains(inc, cand);
    });
  };
  std::vector<std::string> out;
  std::set<std::string> taken;
  for (const auto& inc : clean) {
    auto segs = paths::Segments(std::string_view(inc).substr(1));
    // A top-level folder such as "/acct" adds no candidates, not even the root.
    if (segs.size() < 2) continue;
    std::vector<std::string> cands = {"/"};
    std::string acc;
    // Stops before the last segment, which is the included folder itself: "/acct/app/web" yields
    // "/", "/acct" and "/acct/app".
    for (size_t i = 0; i + 1 < segs.size(); ++i) {
      acc += "/" + std::string(segs[i]);
      cands.push_back(acc);
    }
    for (auto& c : cands) {
      if (taken.contains(c) || inside(c)) continue;
      // The set takes its copy before the string is moved into the result.
      taken.insert(c);
      out.push_back(std::move(c));
    }
  }
  std::sort(out.begin(), out.end(),
            [](const std::string& a, const std::string& b) {
              if (Depth(a) != Depth(b)) return Depth(a) < Depth(b);
              return a < b;
            });
  return out;
}

std::vector<std::string> AncestorGuideCandidatePaths(
    const std::vector<std::string>& included) {
  std::vector<std::string> out;
  for (const auto& dir : AncestorGuideDirs(included)) {
    for (std::string_view name : kGuideNames) {
      // The root already ends in a slash; joining it like the others would give "//AGENTS.md".
      out.push_back(dir == "/" ? "/" + std::string(name)
                               : dir + "/" + std::string(name));
    }
  }
  return out;
}

bool IsSafeAncestorRelPath(std::string_view rel) {
  if (rel.empty() || rel.front() == '/') return false;
  if (rel.find('\0') != std::string_view::npos) return false;
  const std::string clean = paths::Clean(rel);
  // An unclean path is refused, not repaired, so the path written is exactly the path asked for.
  if (clean != rel) return false;
  // Cleaning keeps leading ".." parts of a relative path, so "../x" passes the comparison above
  // and has to be caught here.
  return clean != "." && clean != ".." && !clean.starts_with("../");
}

std::pair<std::string, bool> SafeJoinUnder(const std::string& base,
                                           std::string_view rel) {
  if (!IsSafeAncestorRelPath(rel)) return {"", false};
  const fs::path b = fs::path(base).lexically_normal();
  const fs::path joined = (b / std::string(rel)).lexically_normal();
  // Checks the joined result as well, on the text alone, so base need not exist yet.
  const fs::path r = joined.lexically_relative(b);
  const std::string rs = r.string();
  if (rs.empty() || rs == "." || rs == ".." || rs.starts_with("../")) {
    return {"", false};
  }
  return {joined.string(), true};
}

Status WriteReadOnlyGuideFile(const std::string& dest, std::string_view data) {
  // A temporary file left with this prefix is not among the written paths, so the next PruneStale
  // removes it.
  const platform::AtomicWriteOptions opts{
      .mode = 0444, .dir_mode = 0755, .temp_prefix = ".ancestor-guide-"};
  if (platform::WriteFileAtomic(dest, data, opts)) return Ok();
  // A guide left read-only by an earlier run is made writable and replaced
  // once more.
  (void)platform::Chmod(dest, 0644);
  return platform::WriteFileAtomic(dest, data, opts);
}

std::vector<AncestorAgentGuide> HydrateAncestorAgentGuides(
    const Context& ctx,
    const ::vornwell::core::v1::RepositoryServiceClient* repo,
    const std::string& root, std::string_view commit_id,
    const std::vector<std::string>& included) {
  const auto candidates = AncestorGuideCandidatePaths(included);
  // Returns before touching the disk, so an existing guides folder stays as it is.
  if (candidates.empty() || repo == nullptr ||
      encoding::TrimSpace(root).empty()) {
    return {};
  }
  struct Fetched {
    std::string source, rel, data;
  };
  std::vector<Fetched> fetched;
  for (const auto& c : candidates) {
    if (ctx.Done()) break;
    ::vornwell::core::v1::ReadFileRequest req;
    req.set_commit_id(std::string(commit_id));
    req.set_path(c);
    auto resp = repo->ReadFile(ctx, req);
    // A failed read counts as no guide at that path, a missing file included.
    if (!resp) continue;
    std::string rel = c.substr(1);
    if (!IsSafeAncestorRelPath(rel)) continue;
    fetched.push_back({c, std::move(rel), std::move(*(*resp)->mutable_data())});
  }
  const std::string dir =
      platform::Join(platform::Join(root, ".vn"), std::string(kGuidesDir));
  // With no guide to keep, the whole folder goes, not just its files.
  if (fetched.empty()) {
    RemoveReadOnlyTree(dir);
    return {};
  }
  if (!platform::MkdirAll(dir, 0755)) return {};
  std::vector<AncestorAgentGuide> out;
  std::set<std::string> written;
  for (const auto& f : fetched) {
    auto [dest, ok] = SafeJoinUnder(dir, f.rel);
    if (!ok || !WriteReadOnlyGuideFile(dest, f.data)) continue;
    // Recorded only after a successful write, in the form PruneStale looks up; an older copy whose
    // rewrite failed is therefore pruned, not left out of date.
    written.insert(fs::path(dest).lexically_normal().string());
    // Written with forward slashes on every platform; the prefix must stay in step with dir above.
    out.push_back({".vn/ancestor-guides/" + f.rel, f.source});
  }
  PruneStale(dir, written);
  return out;
}

}  // namespace vn::worktree
