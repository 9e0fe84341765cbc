// `vn tag`: named, immutable marks on one commit of a slice, used for
// releases. `create` tags a commit (the slice's head unless given) and `list`
// shows a slice's tags, newest first.
#ifndef VN_CLI_INTERNAL_CMD_TAG_TAG_H_
#define VN_CLI_INTERNAL_CMD_TAG_TAG_H_

#include <cstdint>
#include <memory>
#include <string>

#include "cli/clibase/app.h"
#include "cli/clibase/fields.h"
#include "cli/clibase/options.h"
#include "cli/command/command.h"
#include "proto/core/v1/slice.pb.h"

namespace vn::cmd::tag {

// One tag.
struct Output {
  std::string slice;  // "account/slice"
  std::string name;
  std::string commit_id;
  int64_t definition_version = 0;
  std::string message;
  std::string created_by;
  std::string created_at;
  static const clibase::FieldTable<Output>& JSONFields();
};
Output ToOutput(const vornwell::core::v1::Tag* t);

std::unique_ptr<command::Command> NewCommand(std::shared_ptr<clibase::App> app,
                                             const clibase::Options& options);

}  // namespace vn::cmd::tag

#endif  // VN_CLI_INTERNAL_CMD_TAG_TAG_H_
