#include "cli/internal/cmd/changeset/journal.h"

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

std::optional<CreateJournal> ReadCreateJournal(std::string_view root) {
  auto data = platform::ReadFile(CreateJournalPath(root));
  if (!data) return std::nullopt;
  auto j = encoding::ParseJSONOrDiscarded<nlohmann::json>(*data);
  if (!j.is_object()) return std::nullopt;
  using ::vn::workspace::JsonBoolField;
  auto str = [&](const char* key) {
    return ::vn::workspace::JsonStringField(j, key);
  };
  CreateJournal out;
  out.fresh = JsonBoolField(j, "fresh");
  out.tree_id = str("tree_id");
  out.parent_changeset_id = str("parent_changeset_id");
  out.parent_patchset_id = str("parent_patchset_id");
  out.base_commit_id = str("base_commit_id");
  out.title = str("title");
  out.changeset_id = str("changeset_id");
  out.patchset_id = str("patchset_id");
  auto strs = [&](const char* key) {
    std::vector<std::string> v;
    auto it = j.find(key);
    if (it == j.end() || !it->is_array()) return v;
    for (const auto& e : *it)
      if (e.is_string()) v.push_back(e.get<std::string>());
    return v;
  };
  out.standalone = JsonBoolField(j, "standalone");
  out.listed = JsonBoolField(j, "listed");
  out.known_changeset_ids = strs("known_changeset_ids");
  out.known_tree_ids = strs("known_tree_ids");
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
  out["standalone"] = j.standalone;
  out["listed"] = j.listed;
  encoding::Json known = encoding::Json::array();
  for (const auto& id : j.known_changeset_ids) known.push_back(id);
  out["known_changeset_ids"] = std::move(known);
  encoding::Json trees = encoding::Json::array();
  for (const auto& id : j.known_tree_ids) trees.push_back(id);
  out["known_tree_ids"] = std::move(trees);
  return ::vn::workspace::WriteJSONFile(CreateJournalPath(root), out, 0644);
}

Status RemoveCreateJournal(std::string_view root) {
  auto st = platform::Remove(CreateJournalPath(root));
  if (!st && !platform::IsNotExist(st.error())) return st;
  return Ok();
}

std::string ModifyJournalPath(std::string_view root) {
  return std::string(root) + "/.vn/modify-journal.json";
}

std::optional<ModifyJournal> ReadModifyJournal(std::string_view root) {
  auto data = platform::ReadFile(ModifyJournalPath(root));
  if (!data) return std::nullopt;
  auto j = encoding::ParseJSONOrDiscarded<nlohmann::json>(*data);
  if (!j.is_object()) return std::nullopt;
  const auto str = ::vn::workspace::JsonStringField;
  ModifyJournal out;
  out.changeset_id = str(j, "changeset_id");
  out.expected_patchset_id = str(j, "expected_patchset_id");
  out.base_commit_id = str(j, "base_commit_id");
  auto edits = j.find("edits");
  if (edits == j.end() || !edits->is_array()) return std::nullopt;
  for (const auto& e : *edits) {
    if (!e.is_object()) return std::nullopt;
    v1::FileEdit fe;
    fe.set_op(str(e, "op"));
    fe.set_path(str(e, "path"));
    fe.set_content_hash(str(e, "content_hash"));
    auto mode = ::vn::workspace::JsonIntField(e, "mode", 0, 07777777);
    if (!mode) return std::nullopt;
    fe.set_mode(static_cast<uint32_t>(*mode));
    out.edits.push_back(std::move(fe));
  }
  return out;
}

Status WriteModifyJournal(std::string_view root, const ModifyJournal& j) {
  encoding::Json out = encoding::Json::object();
  out["changeset_id"] = j.changeset_id;
  out["expected_patchset_id"] = j.expected_patchset_id;
  out["base_commit_id"] = j.base_commit_id;
  encoding::Json edits = encoding::Json::array();
  for (const auto& e : j.edits) {
    encoding::Json o = encoding::Json::object();
    o["op"] = e.op();
    o["path"] = e.path();
    o["content_hash"] = e.content_hash();
    o["mode"] = static_cast<int64_t>(e.mode());
    edits.push_back(std::move(o));
  }
  out["edits"] = std::move(edits);
  return ::vn::workspace::WriteCompactJSONFile(ModifyJournalPath(root), out,
                                               0644);
}

Status RemoveModifyJournal(std::string_view root) {
  auto st = platform::Remove(ModifyJournalPath(root));
  if (!st && !platform::IsNotExist(st.error())) return st;
  return Ok();
}

const v1::Patchset* JournalledModifyPatchset(const ModifyJournal& j,
                                             const v1::Changeset& cs) {
  if (cs.id() != j.changeset_id ||
      cs.current_patchset_id() == j.expected_patchset_id)
    return nullptr;
  for (const auto& p : cs.patchsets()) {
    if (p.id() == cs.current_patchset_id() &&
        p.base_commit_id() == j.base_commit_id &&
        SameFileEdits(p.file_edits(), j.edits))
      return &p;
  }
  return nullptr;
}

bool SameFileEdits(const google::protobuf::RepeatedPtrField<v1::FileEdit>& got,
                   const std::vector<v1::FileEdit>& want) {
  auto key = [](const v1::FileEdit& e) {
    uint32_t mode = e.op() == "delete" ? 0 : e.mode();
    if (mode == 0 && e.op() != "delete") mode = 0100644;
    return fmt::format("{}\n{}\n{}\n{:o}", e.op(), e.path(), e.content_hash(),
                       mode);
  };
  std::multiset<std::string> a, b;
  for (const auto& e : got) a.insert(key(e));
  for (const auto& e : want) b.insert(key(e));
  return a == b;
}

}  // namespace vn::cmd::changeset
