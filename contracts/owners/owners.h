// .vornwell/owners.yaml: who owns a folder's paths and how many approvals a
// change needs. The service applies the rules; this package parses and checks
// the file.
#ifndef VN_CONTRACTS_OWNERS_OWNERS_H_
#define VN_CONTRACTS_OWNERS_OWNERS_H_

#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"

namespace vn::owners {

struct Rule {
  std::vector<std::string> paths;   // trimmed, repeats kept
  std::vector<std::string> owners;  // trimmed, lower-cased, each once
  int64_t require = 1;
  int64_t require_human = 0;
  bool require_human_review_for_agents = false;
};

struct File {
  std::string dir;  // absolute slash path, "/" for the root
  std::vector<Rule> rules;
  bool require_human_review_for_agents = false;
  bool protect_agent_harness = false;
};

Result<File> Parse(std::string_view folder, std::string_view bytes);

}  // namespace vn::owners

#endif  // VN_CONTRACTS_OWNERS_OWNERS_H_
