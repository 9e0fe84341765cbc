/*
 * Splits a base tree into the entries a workspace serves and the paths it leaves out. ServeTree
 * first judges names, then, for a whole tree, where each link leads through the other links.
 * ServedManifest builds the manifest from the result and attaches the left-out paths, which
 * RecordLeftOut later reads back and writes to the metadata folder.
 */
#include "cli/mountd/served.h"

#include <unordered_map>

#include "cli/internal/workspace/confined.h"

namespace vn::mountd {

namespace {

// Manifest paths are account-rooted ("/acme/web/a.txt"); the writer's checks
// take the path relative to the workspace root, where the account folder
// stands.
std::string RelOf(const std::string& path) {
  return path.starts_with('/') ? path.substr(1) : path;
}

// A link is known by its kind or by the file type bits of its mode, where 0120000 marks a symlink.
// A directory kind overrules the mode.
bool IsLink(const lazyfs::BaseEntry& e) {
  return e.kind == lazyfs::Kind::kSymlink ||
         (e.kind != lazyfs::Kind::kDir && (e.mode & 0170000) == 0120000);
}

}  // namespace

Status CheckServedPath(std::string_view path) {
  // The root has no name to judge.
  if (path.empty() || path == "/") return Ok();
  return workspace::CheckPlaceablePath(path);
}

ServedTree ServeTree(std::vector<lazyfs::BaseEntry> all, bool whole) {
  ServedTree out;
  out.entries.reserve(all.size());
  std::vector<lazyfs::BaseEntry> named;
  named.reserve(all.size());
  for (lazyfs::BaseEntry& e : all) {
    // A refused folder is dropped without a record; the files below it carry the same refused
    // segment and are named themselves.
    if (auto st = CheckServedPath(e.path); !st) {
      if (e.kind != lazyfs::Kind::kDir)
        out.left_out.push_back({e.path, st.error()});
      continue;
    }
    named.push_back(std::move(e));
  }
  // A partial listing lacks the links a target may pass through, so links are served unjudged
  // here.
  if (!whole) {
    out.entries = std::move(named);
    return out;
  }
  // Links are judged against the whole tree as served, each through every
  // link of the tree it passes, whatever order they are listed in.
  std::unordered_map<std::string, std::string> links;
  // The map is filled before any link is judged, since a link may pass through one listed later.
  // It holds copies, so moving entries out of named below does not disturb it. For a duplicate
  // path the first target stays.
  for (const lazyfs::BaseEntry& e : named) {
    if (IsLink(e)) links.emplace(RelOf(e.path), e.target);
  }
  const workspace::TreeLinkTarget lookup =
      [&links](const std::string& rel) -> std::optional<std::string> {
    auto it = links.find(rel);
    if (it == links.end()) return std::nullopt;
    return it->second;
  };
  for (lazyfs::BaseEntry& e : named) {
    if (IsLink(e) &&
        !workspace::IsSafeTreeSymlink(RelOf(e.path), e.target, lookup)) {
      out.left_out.push_back(
          {e.path,
           Error(
               &workspace::kErrPathBlocked,
               "the link leads outside the workspace or into its .vn folder: " +
                   e.path + " -> " + e.target)});
      continue;
    }
    out.entries.push_back(std::move(e));
  }
  return out;
}

Result<std::shared_ptr<lazyfs::Manifest>> ServedManifest(
    std::string commit, std::vector<lazyfs::BaseEntry> all,
    std::vector<lazyfs::BaseEntry>* served) {
  ServedTree tree = ServeTree(std::move(all));
  VN_TRY(m, lazyfs::Manifest::New(std::move(commit), tree.entries));
  m->SetLeftOut(std::move(tree.left_out));
  // Moved out only after the manifest has been built from the entries. If building fails, served
  // is left untouched.
  if (served != nullptr) *served = std::move(tree.entries);
  return m;
}

std::vector<workspace::RefusedPath> RefusedPathsOf(
    const std::vector<lazyfs::LeftOutPath>& left_out) {
  std::vector<workspace::RefusedPath> out;
  out.reserve(left_out.size());
  for (const lazyfs::LeftOutPath& p : left_out)
    out.push_back(workspace::RefusalOf(p.path, p.why));
  return out;
}

Status RecordLeftOut(const std::string& vn_dir,
                     const lazyfs::Manifest& manifest) {
  // Without knowledge of the left-out paths the existing record stays as it is. A known but empty
  // list is still passed to the writer.
  if (!manifest.LeftOutKnown()) return Ok();
  return workspace::WriteRefusedPathsIn(vn_dir,
                                        RefusedPathsOf(manifest.LeftOut()));
}

}  // namespace vn::mountd
