/*
 * Prints a message through protobuf's JSON mapping, parses that text, then walks the parsed tree
 * beside the message's descriptor to rewrite quoted 64-bit integers in place. The walk recurses
 * through nested messages, repeated fields and maps with message values.
 */
#include "cli/internal/workspace/message_json.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/util/json_util.h>

#include <string>

namespace vn::workspace {

namespace {

namespace pb = ::google::protobuf;

// Turns the 64-bit integers, which the JSON mapping writes as strings, back
// into numbers, guided by the message's descriptor.
void Int64sAsNumbers(encoding::Json& j, const pb::Descriptor* d) {
  // A message type that the mapping prints as a plain string, such as Timestamp, is no object and
  // stays as it is.
  if (!j.is_object() || d == nullptr) return;
  for (auto& [key, value] : j.items()) {
    const pb::FieldDescriptor* f = d->FindFieldByName(key);
    if (f == nullptr) continue;
    auto convert = [f](encoding::Json& v) {
      if (!v.is_string()) return;
      const std::string s = v.get<std::string>();
      try {
        if (f->cpp_type() == pb::FieldDescriptor::CPPTYPE_INT64) {
          // Unsigned values need their own parse: 18446744073709551615 is out of range for stoll.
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
    // A map counts as a message field here, but its JSON keys are map keys, not field names, so it
    // must be handled before the plain message case.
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

encoding::Json MessageFieldJSON(const pb::Message& msg) {
  pb::util::JsonPrintOptions po;
  // The walk looks fields up by these names; with the default lowerCamelCase keys, base_commit_id
  // would not be found.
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


}  // namespace vn::workspace
