// The built-in help guides ("vn help environment", ...): their names, one-line
// summaries and bodies, which the help command prints and the schema lists.
#ifndef VN_CLI_CLIBASE_HELP_TOPICS_H_
#define VN_CLI_CLIBASE_HELP_TOPICS_H_

#include <span>
#include <string_view>

namespace vn::clibase {

struct HelpTopic {
  std::string_view Name;
  std::string_view Summary;
  std::string_view Body;
};
// The seven guides, in their fixed order.
std::span<const HelpTopic> HelpTopics();

}  // namespace vn::clibase

#endif  // VN_CLI_CLIBASE_HELP_TOPICS_H_
