// The local copy of a workspace's dependency tree, .vn/dependency-tree.json:
// the canonical JSON mapping of the wire message, written after a run fetched
// the tree and read when the server cannot give it.
#include <google/protobuf/util/json_util.h>

#include <algorithm>
#include <map>

#include "cli/internal/cmd/workspace/internal.h"
#include "cli/internal/workspace/metadata.h"
#include "platform/fs.h"

namespace vn::cmd::workspacecmd {

namespace pb = ::google::protobuf;

encoding::Json SortedKeys(const encoding::Json& obj) {
  if (!obj.is_object()) return obj;
  std::map<std::string, const encoding::Json*> sorted;
  for (const auto& [k, v] : obj.items()) sorted[k] = &v;
  encoding::Json out = encoding::Json::object();
  for (const auto& [k, v] : sorted) out[k] = *v;
  return out;
}

Result<std::string> DependencyTreeCachePath(clibase::App& app) {
  VN_TRY(root, WorkspaceRootFrom(app.Cwd()));
  return platform::Join(platform::Join(root, ".vn"), "dependency-tree.json");
}

std::optional<v1::ChangesetStack> ReadCachedDependencyTree(
    clibase::App& app, std::string_view id) {
  auto path = DependencyTreeCachePath(app);
  if (!path) return std::nullopt;
  auto data = platform::ReadFile(*path);
  if (!data) return std::nullopt;
  v1::ChangesetStack tree;
  pb::util::JsonParseOptions po;
  po.ignore_unknown_fields = false;
  if (!pb::util::JsonStringToMessage(*data, &tree, po).ok()) {
    return std::nullopt;
  }
  if (tree.id() != id) return std::nullopt;
  return tree;
}

void WriteCachedDependencyTree(clibase::App& app,
                               const v1::ChangesetStack& tree) {
  auto path = DependencyTreeCachePath(app);
  if (!path) return;
  std::string text;
  if (!pb::util::MessageToJsonString(tree, &text).ok()) return;
  text += "\n";
  // Every status on a changeset reads the tree again: a copy that holds it
  // already is left as it is, rather than written and synced each time.
  if (auto held = platform::ReadFile(*path); held && *held == text) return;
  if (!platform::MkdirAll(platform::Dir(*path), 0755)) return;
  (void)::vn::workspace::WriteAtomicFile(*path, text, 0644);
}

}  // namespace vn::cmd::workspacecmd
