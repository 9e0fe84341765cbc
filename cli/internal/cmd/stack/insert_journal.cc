/*
 * Turns an insert's journal into a JSON record and back, leaving the file itself to the
 * workspace's journal helpers, which are called with the one kInsertJournal name throughout. A
 * write holds the whole struct, not a single step, so a caller recording progress passes the full
 * journal with the new field filled in. The keys are spelled out once in the reader and once in
 * the writer, and the two must change together.
 */
#include "cli/internal/cmd/stack/insert_journal.h"

#include <nlohmann/json.hpp>

#include "cli/internal/workspace/journal.h"
#include "cli/internal/workspace/metadata.h"
#include "core/encoding/json.h"

namespace vn::cmd::stack {

std::string InsertJournalPath(std::string_view root) {
  return ::vn::workspace::JournalPath(root, ::vn::workspace::kInsertJournal);
}

Result<std::optional<InsertJournal>> ReadInsertJournal(std::string_view root) {
  VN_TRY(record,
         ::vn::workspace::ReadJournal(root, ::vn::workspace::kInsertJournal));
  // No journal is a success with an empty optional; a failed read has already returned above.
  if (!record) return std::optional<InsertJournal>{};
  const nlohmann::json& j = *record;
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
  for (const auto& id : j.at("known_changeset_ids"))
    out.known_changeset_ids.push_back(id.get<std::string>());
  return std::optional<InsertJournal>(std::move(out));
}

Status WriteInsertJournal(std::string_view root, const InsertJournal& j) {
  encoding::Json out = encoding::Json::object();
  out["tree_id"] = j.tree_id;
  out["base_changeset_id"] = j.base_changeset_id;
  out["base_patchset_id"] = j.base_patchset_id;
  out["title"] = j.title;
  // An empty list is written as an empty array, so the reader still finds the key.
  out["known_changeset_ids"] = j.known_changeset_ids;
  out["moved_changeset_id"] = j.moved_changeset_id;
  out["changeset_id"] = j.changeset_id;
  out["patchset_id"] = j.patchset_id;
  out["state_written"] = j.state_written;
  out["reparented"] = j.reparented;
  return ::vn::workspace::WriteJournal(root, ::vn::workspace::kInsertJournal,
                                       out);
}

Status RemoveInsertJournal(std::string_view root) {
  return ::vn::workspace::RemoveJournal(root, ::vn::workspace::kInsertJournal);
}

}  // namespace vn::cmd::stack
