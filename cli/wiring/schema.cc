#include "cli/wiring/schema.h"

#include "cli/help.h"

namespace vn::cli {

cmd::schema::Deps SchemaDeps(const CommandEnv& env) {
  cmd::schema::Deps d;
  // The tree holds this function, so it must not own the run.
  std::weak_ptr<RunState> run = env.run;
  d.BuildRoot = [run]() -> std::unique_ptr<command::Command> {
    auto r = run.lock();
    return r ? NewRootCommand(r) : nullptr;
  };
  for (const HelpTopic& t : HelpTopics())
    d.HelpTopics.push_back({std::string(t.Name), std::string(t.Summary)});
  return d;
}

}  // namespace vn::cli
