// The local copy of a workspace's dependency tree, .vn/dependency-tree.json:
// the canonical JSON mapping of the wire message, written after a run fetched
// the tree and read when the server cannot give it; and the field-name JSON
// form of a message that init writes.
#include <google/protobuf/descriptor.h>
#include <google/protobuf/util/json_util.h>

#include <algorithm>
#include <map>

#include "cli/internal/cmd/workspace/internal.h"
#include "cli/internal/workspace/metadata.h"
#include "platform/fs.h"

namespace vn::cmd::workspacecmd {

namespace {

namespace pb = ::google::protobuf;

// Turns the 64-bit integers, which the JSON mapping writes as strings, back
// into numbers, guided by the message's descriptor.
void Int64sAsNumbers(encoding::Json& j, const pb::Descriptor* d) {
  if (!j.is_object() || d == nullptr) return;
  for (auto& [key, value] : j.items()) {
    const pb::FieldDescriptor* f = d->FindFieldByName(key);
    if (f == nullptr) continue;
    auto convert = [f](encoding::Json& v) {
      if (!v.is_string()) return;
      const std::string s = v.get<std::string>();
      try {
        if (f->cpp_type() == pb::FieldDescriptor::CPPTYPE_INT64) {
          v = static_cast<int64_t>(std::stoll(s));
        } else {
          v = static_cast<uint64_t>(std::stoull(s));
        }
      } catch (const std::exception&) {
        // Left as the mapping wrote it.
      }
    };
    const bool is64 = f->cpp_type() == pb::FieldDescriptor::CPPTYPE_INT64 ||
                      f->cpp_type() == pb::FieldDescriptor::CPPTYPE_UINT64;
    const bool is_msg = f->cpp_type() == pb::FieldDescriptor::CPPTYPE_MESSAGE;
    if (!is64 && !is_msg) continue;
    if (f->is_map()) {
      const pb::FieldDescriptor* vf = f->message_type()->map_value();
      if (vf->cpp_type() != pb::FieldDescriptor::CPPTYPE_MESSAGE) continue;
      for (auto& [k, item] : value.items()) {
        (void)k;
        Int64sAsNumbers(item, vf->message_type());
      }
      continue;
    }
    auto one = [&](encoding::Json& v) {
      if (is64) {
        convert(v);
      } else {
        Int64sAsNumbers(v, f->message_type());
      }
    };
    if (value.is_array()) {
      for (encoding::Json& v : value) one(v);
    } else {
      one(value);
    }
  }
}

}  // namespace

encoding::Json ProtoFieldJSON(const pb::Message& msg) {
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
  if (!platform::MkdirAll(platform::Dir(*path), 0755)) return;
  (void)::vn::workspace::WriteAtomicFile(*path, text + "\n", 0644);
}

}  // namespace vn::cmd::workspacecmd
