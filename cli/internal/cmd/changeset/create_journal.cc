/*
 * Keeps a small JSON record of a create under the workspace root, with functions to write, read
 * and remove it, and compares two lists of file edits regardless of order. The reader and writer
 * share one path and one set of keys, so a key changed on one side alone would read back as empty
 * or false.
 */
#include "cli/internal/cmd/changeset/create_journal.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <set>

#include "cli/internal/workspace/metadata.h"
#include "core/encoding/json.h"
#include "platform/fs.h"

namespace vn::cmd::changeset {

std::string CreateJournalPath(std::string_view root) {
  return std::string(root) + "/.vn/create-journal.json";
}

// A file that cannot be read, or whose content is not a JSON object, gives nullopt. Within an
// object, a missing or wrongly typed field falls back to an empty string or false, so callers must
// expect empty ids.
std::optional<CreateJournal> ReadCreateJournal(std::string_view root) {
  auto data = platform::ReadFile(CreateJournalPath(root));
  if (!data) return std::nullopt;
  auto j = encoding::ParseJSONOrDiscarded<nlohmann::json>(*data);
  if (!j.is_object()) return std::nullopt;
  auto str = [&](const char* key) {
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>()
                                            : std::string();
  };
  CreateJournal out;
  auto fresh = j.find("fresh");
  out.fresh = fresh != j.end() && fresh->is_boolean() && fresh->get<bool>();
  out.tree_id = str("tree_id");
  out.parent_changeset_id = str("parent_changeset_id");
  out.parent_patchset_id = str("parent_patchset_id");
  out.base_commit_id = str("base_commit_id");
  out.title = str("title");
  out.changeset_id = str("changeset_id");
  out.patchset_id = str("patchset_id");
  return out;
}

Status WriteCreateJournal(std::string_view root, const CreateJournal& j) {
  encoding::Json out = encoding::Json::object();
  out["fresh"] = j.fresh;
  out["tree_id"] = j.tree_id;
  out["parent_changeset_id"] = j.parent_changeset_id;
  out["parent_patchset_id"] = j.parent_patchset_id;
  out["base_commit_id"] = j.base_commit_id;
  out["title"] = j.title;
  out["changeset_id"] = j.changeset_id;
  out["patchset_id"] = j.patchset_id;
  return ::vn::workspace::WriteJSONFile(CreateJournalPath(root), out, 0644);
}

// A journal that is already gone counts as success, so removal can be repeated.
Status RemoveCreateJournal(std::string_view root) {
  auto st = platform::Remove(CreateJournalPath(root));
  if (!st && !platform::IsNotExist(st.error())) return st;
  return Ok();
}

bool SameFileEdits(const google::protobuf::RepeatedPtrField<v1::FileEdit>& got,
                   const std::vector<v1::FileEdit>& want) {
  auto key = [](const v1::FileEdit& e) {
    // Mode is ignored for deletes, and an unset mode elsewhere counts as 0100644, so edits with
    // mode 0 and 0100644 both end their key in 100644.
    uint32_t mode = e.op() == "delete" ? 0 : e.mode();
    if (mode == 0 && e.op() != "delete") mode = 0100644;
    return fmt::format("{}\n{}\n{}\n{:o}", e.op(), e.path(), e.content_hash(),
                       mode);
  };
  // Multisets ignore order but count repeats: x, x does not equal a single x.
  std::multiset<std::string> a, b;
  for (const auto& e : got) a.insert(key(e));
  for (const auto& e : want) b.insert(key(e));
  return a == b;
}

}  // namespace vn::cmd::changeset
