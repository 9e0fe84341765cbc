// The plain JSON of a wire message's fields that metadata files such as
// .vn/dependency-tree.json hold: the fields' own names as keys, empty fields
// left out, 64-bit integers as numbers (the canonical mapping writes them as
// strings). The mapping's reader accepts it.
#ifndef VN_CLI_INTERNAL_WORKSPACE_MESSAGE_JSON_H_
#define VN_CLI_INTERNAL_WORKSPACE_MESSAGE_JSON_H_

#include <google/protobuf/message.h>

#include "core/encoding/json.h"

namespace vn::workspace {

// An empty object when the message cannot be written.
encoding::Json MessageFieldJSON(const google::protobuf::Message& msg);

}  // namespace vn::workspace

#endif  // VN_CLI_INTERNAL_WORKSPACE_MESSAGE_JSON_H_
