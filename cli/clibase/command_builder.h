// The one way a command family makes its commands. A family's constructor
// receives the run's App, the global options and (when it has one) its Deps
// record, and holds them in one builder that every command's closure copies:
// the commands of a family share one record instead of each family keeping
// its own. The options are the tree's global flags, filled by the parser
// before any command runs, so a command reads them when it runs, never when
// it is built.
#ifndef VN_CLI_CLIBASE_COMMAND_BUILDER_H_
#define VN_CLI_CLIBASE_COMMAND_BUILDER_H_

#include <memory>
#include <string>
#include <utility>

#include "cli/clibase/app.h"
#include "cli/clibase/args.h"
#include "cli/clibase/options.h"
#include "cli/command/command.h"

namespace vn::clibase {

// The Deps of a family that needs nothing of the runner beyond the App.
struct NoDeps {};

template <typename Deps = NoDeps>
class CommandBuilder {
 public:
  CommandBuilder(std::shared_ptr<App> app, const Options& options,
                 Deps deps = {})
      : shared_(std::make_shared<const Shared>(std::move(app), options,
                                               std::move(deps))) {}

  App& app() const { return *shared_->app; }
  const std::shared_ptr<App>& app_ptr() const { return shared_->app; }
  const Options& options() const { return shared_->options; }
  const Deps& deps() const { return shared_->deps; }

  // A command with its use line and one-line summary, and with args as its
  // positional-argument check when one is given.
  std::unique_ptr<command::Command> New(std::string use, std::string short_help,
                                        ArgsCheck args = nullptr) const {
    auto cmd = std::make_unique<command::Command>(std::move(use),
                                                  std::move(short_help));
    if (args) SetArgs(*cmd, std::move(args));
    return cmd;
  }

 private:
  struct Shared {
    Shared(std::shared_ptr<App> a, const Options& o, Deps d)
        : app(std::move(a)), options(o), deps(std::move(d)) {}
    std::shared_ptr<App> app;
    const Options& options;
    Deps deps;
  };
  std::shared_ptr<const Shared> shared_;
};

}  // namespace vn::clibase

#endif  // VN_CLI_CLIBASE_COMMAND_BUILDER_H_
