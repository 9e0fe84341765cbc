#include "cli/internal/workspace/move_journal.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "cli/clibase/error.h"
#include "cli/internal/workspace/metadata.h"
#include "core/encoding/json.h"
#include "platform/fs.h"

namespace vn::workspace {

namespace {

std::string Short(std::string_view id) {
  std::string_view s = id;
  if (s.starts_with("cs_")) s.remove_prefix(3);
  return std::string(s.substr(0, 10));
}

}  // namespace

bool IsRestackMove(const MoveJournal& j) {
  return j.command == "vn restack" || j.command.starts_with("vn restack ");
}

std::string MoveJournalPath(std::string_view root) {
  return std::string(root) + "/.vn/switch-journal.json";
}

std::optional<MoveJournal> ReadMoveJournal(std::string_view root) {
  auto data = platform::ReadFile(MoveJournalPath(root));
  if (!data) return std::nullopt;
  auto j = encoding::ParseJSONOrDiscarded<nlohmann::json>(*data);
  MoveJournal out;
  if (!j.is_object()) return out;
  auto str = [&](const char* key) { return JsonStringField(j, key); };
  out.command = str("command");
  out.from_changeset_id = str("from_changeset_id");
  out.to_changeset_id = str("to_changeset_id");
  out.to_stack_id = str("to_stack_id");
  out.to_base_commit_id = str("to_base_commit_id");
  out.layer_before = str("layer_before");
  out.tree_shape = str("tree_shape");
  return out;
}

Status WriteMoveJournal(std::string_view root, const MoveJournal& j) {
  encoding::Json out = encoding::Json::object();
  out["command"] = j.command;
  out["from_changeset_id"] = j.from_changeset_id;
  out["to_changeset_id"] = j.to_changeset_id;
  if (!j.to_stack_id.empty()) out["to_stack_id"] = j.to_stack_id;
  if (!j.to_base_commit_id.empty())
    out["to_base_commit_id"] = j.to_base_commit_id;
  if (!j.layer_before.empty()) out["layer_before"] = j.layer_before;
  if (!j.tree_shape.empty()) out["tree_shape"] = j.tree_shape;
  // Renamed into place before it is flushed, so that one flush of the file
  // takes its name to stable storage with it where the file system commits
  // both at once; the folder's flush after it makes sure of the name
  // elsewhere. No checkout file is written before both returned, and a
  // record cut short before then reads as a move of unknown target, which
  // the next vn switch finishes.
  const std::string path = MoveJournalPath(root);
  const std::string dir = platform::Dir(path);
  VN_CHECK_OK(platform::MkdirAll(dir, 0755));
  std::string tmp;
  VN_TRY(f, platform::CreateTemp(dir, ".switch-journal.json.tmp-", "", 0600,
                                 &tmp));
  Status written = f.WriteAll(encoding::MarshalIndentJSON(out));
  if (written) written = f.Chmod(0644);
  if (written) written = platform::Rename(tmp, path);
  if (!written) {
    (void)f.Close();
    (void)platform::Remove(tmp);
    return written;
  }
  VN_CHECK_OK(f.Sync());
  VN_CHECK_OK(f.Close());
  return platform::SyncDir(dir);
}

Status RemoveMoveJournal(std::string_view root) {
  auto st = platform::Remove(MoveJournalPath(root));
  if (!st && !platform::IsNotExist(st.error())) return st;
  return Ok();
}

std::pair<std::string, std::string> InterruptedMoveTexts(const MoveJournal& j) {
  const std::string to = Short(j.to_changeset_id);
  const std::string cmd = j.command.empty() ? "vn switch" : j.command;
  if (to.empty()) {
    return {fmt::format("{} was cut short; the checkout stands between two "
                        "changesets",
                        cmd),
            "Run vn switch <changeset> to finish it."};
  }
  std::string hint =
      IsRestackMove(j)
          ? fmt::format("Run {} again (or vn switch {}) to finish it.", cmd, to)
          : fmt::format("Run vn switch {} to finish it.", to);
  return {fmt::format("{} to {} was cut short; the checkout stands between "
                      "two changesets",
                      cmd, to),
          std::move(hint)};
}

Error InterruptedMoveError(const MoveJournal& j) {
  auto [message, hint] = InterruptedMoveTexts(j);
  return clibase::UserError("interrupted_switch", std::move(message),
                            std::move(hint));
}

}  // namespace vn::workspace
