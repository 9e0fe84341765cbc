#include "cli/internal/cmd/stack/insert_journal.h"

#include <nlohmann/json.hpp>

#include "cli/internal/workspace/metadata.h"
#include "core/encoding/json.h"
#include "platform/fs.h"

namespace vn::cmd::stack {

std::string InsertJournalPath(std::string_view root) {
  return std::string(root) + "/.vn/insert-journal.json";
}

std::optional<InsertJournal> ReadInsertJournal(std::string_view root) {
  auto data = platform::ReadFile(InsertJournalPath(root));
  if (!data) return std::nullopt;
  auto j = encoding::ParseJSONOrDiscarded<nlohmann::json>(*data);
  if (!j.is_object()) return std::nullopt;
  auto str = [&](const char* key) {
    return ::vn::workspace::JsonStringField(j, key);
  };
  auto flag = [&](const char* key) {
    return ::vn::workspace::JsonBoolField(j, key);
  };
  InsertJournal out;
  out.tree_id = str("tree_id");
  out.base_changeset_id = str("base_changeset_id");
  out.base_patchset_id = str("base_patchset_id");
  out.title = str("title");
  out.moved_changeset_id = str("moved_changeset_id");
  out.changeset_id = str("changeset_id");
  out.patchset_id = str("patchset_id");
  out.state_written = flag("state_written");
  out.reparented = flag("reparented");
  auto known = j.find("known_changeset_ids");
  if (known == j.end() || !known->is_array()) return std::nullopt;
  for (const auto& id : *known) {
    if (!id.is_string()) return std::nullopt;
    out.known_changeset_ids.push_back(id.get<std::string>());
  }
  if (out.tree_id.empty() || out.base_changeset_id.empty()) return std::nullopt;
  return out;
}

Status WriteInsertJournal(std::string_view root, const InsertJournal& j) {
  encoding::Json out = encoding::Json::object();
  out["tree_id"] = j.tree_id;
  out["base_changeset_id"] = j.base_changeset_id;
  out["base_patchset_id"] = j.base_patchset_id;
  out["title"] = j.title;
  out["known_changeset_ids"] = j.known_changeset_ids;
  out["moved_changeset_id"] = j.moved_changeset_id;
  out["changeset_id"] = j.changeset_id;
  out["patchset_id"] = j.patchset_id;
  out["state_written"] = j.state_written;
  out["reparented"] = j.reparented;
  return ::vn::workspace::WriteJSONFile(InsertJournalPath(root), out, 0644);
}

Status RemoveInsertJournal(std::string_view root) {
  auto st = platform::Remove(InsertJournalPath(root));
  if (!st && !platform::IsNotExist(st.error())) return st;
  return Ok();
}

}  // namespace vn::cmd::stack
