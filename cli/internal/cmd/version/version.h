// `vn version`: the program's version record from the build stamps, printed as
// text or structured output, with a line about a newer release when one is
// known.
#ifndef VN_CLI_INTERNAL_CMD_VERSION_VERSION_H_
#define VN_CLI_INTERNAL_CMD_VERSION_VERSION_H_

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/clibase/app.h"
#include "cli/clibase/fields.h"
#include "cli/clibase/options.h"
#include "cli/command/command.h"
#include "core/base/context.h"
#include "core/encoding/json.h"

namespace vn::cmd::version {

struct Output {
  std::string version;     // "dev" when nothing better is known
  std::string commit;      // left out when empty
  std::string build_date;  // left out when empty
  std::string toolchain_version;
  bool dirty = false;

  static const clibase::FieldTable<Output>& JSONFields();
};

// The version record over the build stamps: an empty version reads "dev", the
// toolchain is the compiler that built this program.
Output VersionInfo(std::string_view version, std::string_view commit,
                   std::string_view build_date);

// Every field may be left empty.
struct Deps {
  std::function<Output()> Info;
  // The latest release tag known without waiting long, or empty.
  std::function<std::string(const Context&)> LatestKnownRelease;
  std::function<std::string()> UpgradeHint;
};

std::unique_ptr<command::Command> NewCommand(std::shared_ptr<clibase::App> app,
                                             const clibase::Options& options,
                                             Deps deps);

Status runVersion(clibase::App& app, const Deps& deps, const Context& ctx,
                  const clibase::Options& opts);

}  // namespace vn::cmd::version

#endif  // VN_CLI_INTERNAL_CMD_VERSION_VERSION_H_
