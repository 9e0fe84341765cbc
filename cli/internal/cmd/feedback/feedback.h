// `vn feedback` (and `feedback send`) files a piece of feedback as an issue
// labelled "feedback" and a category on the feedback slice, with the client's
// own context (operating system, architecture, version, workspace slice) in a
// trailer of the body that reads back into a map. `feedback list` shows
// feedback issues with their latest answer; `feedback resolve` posts an answer
// and closes the issue, or reopens it.
#ifndef VN_CLI_INTERNAL_CMD_FEEDBACK_FEEDBACK_H_
#define VN_CLI_INTERNAL_CMD_FEEDBACK_FEEDBACK_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/clibase/app.h"
#include "cli/clibase/options.h"
#include "cli/command/command.h"
#include "core/encoding/json.h"

namespace vn::cmd::feedback {

// One feedback issue as the commands print it.
struct Output {
  std::string ID;
  int64_t Number = 0;
  std::string Slice;  // account/slice; empty when the issue names none
  std::string Title;
  std::string SubjectID;
  std::string Account;
  std::string Body;  // without the context trailer
  std::string Category;
  std::vector<std::string> Labels;
  std::map<std::string, std::string> Context;
  std::string Status;
  std::string Resolution;
  std::string ResolvedBy;
  std::string ResolvedAt;
  std::string CreatedAt;
  static const clibase::FieldTable<Output>& JSONFields();
};

// What `feedback resolve` reports: the new status and its answer.
struct ResolveOutput {
  std::string ID;
  int64_t Number = 0;
  std::string Status;
  std::string Resolution;
  std::string ResolvedBy;
  std::string ResolvedAt;
  static const clibase::FieldTable<ResolveOutput>& JSONFields();
};

struct ListOutput {
  std::vector<Output> Feedback;
  static const clibase::FieldTable<ListOutput>& JSONFields();
};

std::unique_ptr<command::Command> NewCommand(std::shared_ptr<clibase::App> app,
                                             const clibase::Options& options);

}  // namespace vn::cmd::feedback

#endif  // VN_CLI_INTERNAL_CMD_FEEDBACK_FEEDBACK_H_
