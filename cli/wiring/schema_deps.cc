#include "cli/wiring/schema_deps.h"

#include "cli/clibase/help_topics.h"

namespace vn::cli {

cmd::schema::Deps SchemaDeps(const CommandEnv& env) {
  cmd::schema::Deps d;
  // The tree holds this function, so it must not own the run.
  std::weak_ptr<RunState> run = env.run;
  d.BuildRoot = [run]() -> std::unique_ptr<command::Command> {
    auto r = run.lock();
    return r ? NewRootCommand(r) : nullptr;
  };
  const auto topics = clibase::HelpTopics();
  d.HelpTopics.assign(topics.begin(), topics.end());
  return d;
}

}  // namespace vn::cli
