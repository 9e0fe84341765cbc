/*
 * Turns the create and modify journals into JSON records and back, and decides whether an
 * interrupted modify had already reached the server. Paths and storage are left to the workspace
 * package; the field names are set here, so a reader and its writer have to change together. A
 * writer builds its record from nothing on each call, so a caller that adds one id passes the
 * whole journal again. JournalledModifyPatchset takes a journal that was read back and relies on
 * SameFileEdits to recognise the upload.
 */
#include "cli/internal/cmd/changeset/journal.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <set>

#include "cli/internal/workspace/journal.h"
#include "cli/internal/workspace/metadata.h"
#include "core/encoding/json.h"

namespace vn::cmd::changeset {

namespace {

// The key has to be present, which is why the writer stores both lists even when they are empty.
std::vector<std::string> Strings(const nlohmann::json& j, const char* key) {
  std::vector<std::string> out;
  for (const auto& e : j.at(key)) out.push_back(e.get<std::string>());
  return out;
}

encoding::Json StringList(const std::vector<std::string>& v) {
  encoding::Json out = encoding::Json::array();
  for (const auto& s : v) out.push_back(s);
  return out;
}

}  // namespace

std::string CreateJournalPath(std::string_view root) {
  return workspace::JournalPath(root, workspace::kCreateJournal);
}

Result<std::optional<CreateJournal>> ReadCreateJournal(std::string_view root) {
  VN_TRY(record, workspace::ReadJournal(root, workspace::kCreateJournal));
  // No journal is a success holding an empty optional, which a caller can tell apart from a
  // journal that failed to read.
  if (!record) return std::optional<CreateJournal>{};
  const nlohmann::json& j = *record;
  auto str = [&](const char* key) {
    return workspace::JsonStringField(j, key);
  };
  auto flag = [&](const char* key) { return workspace::JsonBoolField(j, key); };
  CreateJournal out;
  out.fresh = flag("fresh");
  out.tree_id = str("tree_id");
  out.parent_changeset_id = str("parent_changeset_id");
  out.parent_patchset_id = str("parent_patchset_id");
  out.base_commit_id = str("base_commit_id");
  out.title = str("title");
  out.changeset_id = str("changeset_id");
  out.patchset_id = str("patchset_id");
  out.standalone = flag("standalone");
  out.listed = flag("listed");
  out.known_changeset_ids = Strings(j, "known_changeset_ids");
  out.known_tree_ids = Strings(j, "known_tree_ids");
  out.submit_owed = flag("submit_owed");
  return std::optional<CreateJournal>(std::move(out));
}

// An id that is not known yet is written as an empty string. A fresh create with a tree_id but an
// empty changeset_id was therefore cut short before the changeset's id was recorded.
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
  out["known_changeset_ids"] = StringList(j.known_changeset_ids);
  out["known_tree_ids"] = StringList(j.known_tree_ids);
  // Left out when nothing is owed, so the key stands only in the journal of a create whose submit
  // is still to be made.
  if (j.submit_owed) out["submit_owed"] = true;
  return workspace::WriteJournal(root, workspace::kCreateJournal, out);
}

Status RemoveCreateJournal(std::string_view root) {
  return workspace::RemoveJournal(root, workspace::kCreateJournal);
}

std::string ModifyJournalPath(std::string_view root) {
  return workspace::JournalPath(root, workspace::kModifyJournal);
}

Result<std::optional<ModifyJournal>> ReadModifyJournal(std::string_view root) {
  VN_TRY(record, workspace::ReadJournal(root, workspace::kModifyJournal));
  if (!record) return std::optional<ModifyJournal>{};
  const nlohmann::json& j = *record;
  const auto str = workspace::JsonStringField;
  ModifyJournal out;
  out.changeset_id = str(j, "changeset_id");
  out.expected_patchset_id = str(j, "expected_patchset_id");
  out.base_commit_id = str(j, "base_commit_id");
  // The record holds the four fields that SameFileEdits compares; a field added to that comparison
  // has to be written and read here too.
  for (const auto& e : j.at("edits")) {
    v1::FileEdit fe;
    fe.set_op(str(e, "op"));
    fe.set_path(str(e, "path"));
    fe.set_content_hash(str(e, "content_hash"));
    fe.set_mode(e.at("mode").get<uint32_t>());
    out.edits.push_back(std::move(fe));
  }
  return std::optional<ModifyJournal>(std::move(out));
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
    // Stored as a plain decimal number: mode 0100644 becomes 33188.
    o["mode"] = static_cast<int64_t>(e.mode());
    edits.push_back(std::move(o));
  }
  out["edits"] = std::move(edits);
  return workspace::WriteJournal(root, workspace::kModifyJournal, out);
}

Status RemoveModifyJournal(std::string_view root) {
  return workspace::RemoveJournal(root, workspace::kModifyJournal);
}

// A current patchset equal to the expected one means that no upload replaced it. With p1 expected,
// a changeset still at p1 gives null, and one at p2 gives p2 only if its base and edits are the
// journalled ones. The result points into cs, so it must not outlive cs.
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

// Each edit becomes one text key, and the keys are compared as multisets: order does not count,
// but an edit listed twice matches only one that is listed twice on the other side.
bool SameFileEdits(const google::protobuf::RepeatedPtrField<v1::FileEdit>& got,
                   const std::vector<v1::FileEdit>& want) {
  auto key = [](const v1::FileEdit& e) {
    // A deletion's mode says nothing about the result, so it is ignored. For other operations an
    // unset mode counts as a regular file, so 0 and 0100644 both give "100644".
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
