// `vn blame <path>`: for each line of a file at the latest commit, the commit
// that last changed it and the changeset that landed that commit, as the
// server computes it (following the file across moves).
#ifndef VN_CLI_INTERNAL_CMD_BLAME_BLAME_H_
#define VN_CLI_INTERNAL_CMD_BLAME_BLAME_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/clibase/app.h"
#include "cli/clibase/fields.h"
#include "cli/clibase/options.h"
#include "cli/command/command.h"
#include "core/base/error.h"
#include "core/encoding/json.h"

namespace vn::cmd::blame {

struct RangeOutput {
  int32_t start_line = 0;
  int32_t line_count = 0;
  std::string commit_id;
  static const clibase::FieldTable<RangeOutput>& JSONFields();
};

struct CommitOutput {
  std::string id, author, created_at, summary, changeset_id, changeset_url;
  static const clibase::FieldTable<CommitOutput>& JSONFields();
};

struct Output {
  std::string commit_id, path;
  int32_t line_count = 0;
  bool truncated = false;
  std::vector<RangeOutput> ranges;
  std::vector<CommitOutput> commits;
  static const clibase::FieldTable<Output>& JSONFields();
};

// The first and last line of --lines ("10,20" or "7"); {0, 0} for all.
Result<std::pair<int64_t, int64_t>> ParseLines(std::string_view text);

std::unique_ptr<command::Command> NewCommand(std::shared_ptr<clibase::App> app,
                                             const clibase::Options& options);

}  // namespace vn::cmd::blame

#endif  // VN_CLI_INTERNAL_CMD_BLAME_BLAME_H_
