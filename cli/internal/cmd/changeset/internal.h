// Helpers shared by the files of the changeset package and not used outside.
#ifndef VN_CLI_INTERNAL_CMD_CHANGESET_INTERNAL_H_
#define VN_CLI_INTERNAL_CMD_CHANGESET_INTERNAL_H_

#include <string>
#include <string_view>

#include "cli/clibase/app.h"

namespace vn::cmd::changeset {

// The web page of a route ("/cs/<id>") on the run's web address; empty when
// no address can be formed.
std::string WebLink(clibase::App& app, std::string_view route);

}  // namespace vn::cmd::changeset

#endif  // VN_CLI_INTERNAL_CMD_CHANGESET_INTERNAL_H_
