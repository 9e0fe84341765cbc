// A new lazy workspace that starts on a changeset: once it is mounted, the
// edits of the changeset and of its ancestors in the dependency tree are laid
// over the base, and its state names the changeset, its patchset and its tree.
#include <google/protobuf/descriptor.h>
#include <google/protobuf/util/json_util.h>

#include "cli/internal/cmd/mount/internal.h"
#include "core/strings/strings.h"

namespace vn::cmd::mount {

namespace {

namespace pb = ::google::protobuf;

// A message as plain JSON of its fields: field names as keys, empty fields
// left out, 64-bit integers as numbers.
void Int64sAsNumbers(encoding::Json& j, const pb::Descriptor* d) {
  if (!j.is_object() || d == nullptr) return;
  for (auto& [key, value] : j.items()) {
    const pb::FieldDescriptor* f = d->FindFieldByName(key);
    if (f == nullptr) continue;
    const bool is64 = f->cpp_type() == pb::FieldDescriptor::CPPTYPE_INT64 ||
                      f->cpp_type() == pb::FieldDescriptor::CPPTYPE_UINT64;
    const bool is_msg = f->cpp_type() == pb::FieldDescriptor::CPPTYPE_MESSAGE;
    auto one = [&](encoding::Json& v) {
      if (is_msg && !f->is_map()) {
        Int64sAsNumbers(v, f->message_type());
      } else if (is64 && v.is_string()) {
        try {
          v = f->cpp_type() == pb::FieldDescriptor::CPPTYPE_INT64
                  ? encoding::Json(static_cast<int64_t>(
                        std::stoll(v.get<std::string>())))
                  : encoding::Json(static_cast<uint64_t>(
                        std::stoull(v.get<std::string>())));
        } catch (const std::exception&) {
        }
      }
    };
    if (value.is_array()) {
      for (auto& v : value) one(v);
    } else {
      one(value);
    }
  }
}

encoding::Json FieldJSON(const pb::Message& msg) {
  pb::util::JsonPrintOptions po;
  po.preserve_proto_field_names = true;
  std::string text;
  if (!pb::util::MessageToJsonString(msg, &text, po).ok()) {
    return encoding::Json::object();
  }
  auto parsed = encoding::ParseJSON(text);
  if (!parsed) return encoding::Json::object();
  encoding::Json j = std::move(*parsed);
  Int64sAsNumbers(j, msg.GetDescriptor());
  return j;
}

}  // namespace

std::string ChangesetHandle(std::string_view id) {
  std::string_view s = id;
  if (s.starts_with("cs_")) s.remove_prefix(3);
  std::string h(s.substr(0, 10));
  if (strings::Trim(h).empty()) return std::string(id);
  return h;
}

Status ApplyInitChangesetToLazyWorkspace(AppPtr app, const Context& ctx,
                                         const InitChangesetTarget& target,
                                         const Deps& deps,
                                         const mountd::Record& rec) {
  VN_TRY(user, app->ReadUserConfig());
  VN_TRY(conn, app->DialServer(ctx, user.server_addr));
  rpc::ChannelCloser closer(conn);
  Config cfg;
  cfg.account = rec.account;
  cfg.slice = rec.slice;
  cfg.slice_id = rec.slice_id;
  cfg.definition_hash = rec.definition_hash;
  cfg.included_paths = rec.included_paths;
  cfg.base_commit_id = rec.base_commit;
  cfg.conversation_id = rec.conversation_id;
  if (!deps.ResolveStackAncestorEdits) {
    return Fail(
        UserErr("unsupported", "stack ancestor resolution is not configured"));
  }
  const v1::ChangesetStack tree =
      target.stack ? *target.stack : v1::ChangesetStack();
  VN_TRY(edits, deps.ResolveStackAncestorEdits(ctx, conn, user, rec.base_commit,
                                               tree, target.changeset.id()));
  LazyWorkspace ws;
  ws.app = app;
  ws.deps = deps;
  ws.ID = rec.id;
  ws.Root = rec.mount_path;
  ws.Rec = rec;
  VN_TRY(diff, LazyFileEditsDiff(ctx, conn, &ws, nullptr, edits, deps, user,
                                 cfg));
  SwitchOptions opts;
  opts.config = cfg;
  opts.skip_checkpoint = true;
  VN_CHECK_OK(SwitchLazyWorkspaceWithDiff(ctx, ws, nullptr, diff, opts));
  const std::string vn_dir = VnDir(*app, deps, rec.id);
  State st;
  st.current_changeset_id = target.changeset.id();
  st.current_patchset_id = target.changeset.current_patchset_id();
  st.base_commit_id = rec.base_commit;
  st.active_stack_id = target.changeset.stack_id();
  VN_CHECK_OK(workspace::WriteJSONFile(vn_dir + "/state.json", st, 0644));
  if (!strings::Trim(target.changeset.stack_id()).empty() && target.stack) {
    (void)workspace::WriteJSONFile(vn_dir + "/dependency-tree.json",
                                   FieldJSON(*target.stack), 0644);
  }
  return Ok();
}

}  // namespace vn::cmd::mount
