// `vn search <query>`: searches file contents on the server (its sharded
// trigram indexes) in one slice, one account, or every account and shared
// slice the user can read, and prints the matching lines. Inside a workspace
// it searches the workspace's slice unless told otherwise.
#ifndef VN_CLI_INTERNAL_CMD_SEARCH_SEARCH_H_
#define VN_CLI_INTERNAL_CMD_SEARCH_SEARCH_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/clibase/app.h"
#include "cli/clibase/options.h"
#include "cli/clibase/output.h"
#include "cli/command/command.h"
#include "core/base/error.h"

namespace vn::cmd::search {

using clibase::Json;

struct MatchOutput {
  std::string Path;
  int32_t Line = 0;
  int32_t Column = 0;
  std::string Text;
  std::string Slice;
  static const clibase::FieldTable<MatchOutput>& JSONFields();
};

struct Output {
  std::string Query;
  std::string CommitID;
  std::vector<MatchOutput> Matches;
  bool Truncated = false;
  std::string IndexSource;
  int32_t ShardsTotal = 0;
  int32_t ShardsRouted = 0;
  int64_t DeltaFilesScanned = 0;
  static const clibase::FieldTable<Output>& JSONFields();
};

// The summary line written on standard error after the matches.
std::string SummaryLine(const Output& out);

std::unique_ptr<command::Command> NewCommand(std::shared_ptr<clibase::App> app,
                                             const clibase::Options& options);

}  // namespace vn::cmd::search

#endif  // VN_CLI_INTERNAL_CMD_SEARCH_SEARCH_H_
