// `vn codeintel`: SCIP code-intelligence indexes kept by the server per slice
// and commit (upload, list, delete) and symbol questions answered from them
// (resolve). The client never reads an index: it sends the bytes, gzip-
// compressed on the way, and prints what the server reports.
#ifndef VN_CLI_INTERNAL_CMD_CODEINTEL_CODEINTEL_H_
#define VN_CLI_INTERNAL_CMD_CODEINTEL_CODEINTEL_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/clibase/app.h"
#include "cli/clibase/error.h"
#include "cli/clibase/options.h"
#include "cli/clibase/output.h"
#include "cli/command/command.h"
#include "core/base/error.h"
#include "proto/core/v1/codeintel.pb.h"

namespace vn::cmd::codeintel {

namespace v1 = ::vornwell::core::v1;
using clibase::Json;

struct IndexOutput {
  std::string ID;
  std::string Slice;
  std::string CommitID;
  std::string IndexerName;
  std::string IndexerVersion;
  int32_t DocumentCount = 0;
  int32_t SymbolCount = 0;
  int32_t OccurrenceCount = 0;
  int64_t SizeBytes = 0;
  std::string UploadedBy;
  std::string CreatedAt;
  static const clibase::FieldTable<IndexOutput>& JSONFields();
};

struct ListOutput {
  std::vector<IndexOutput> Indexes;
  static const clibase::FieldTable<ListOutput>& JSONFields();
};

struct DeleteOutput {
  std::string ID;
  bool Deleted = true;
  static const clibase::FieldTable<DeleteOutput>& JSONFields();
};

struct LocationOutput {
  std::string Path;
  int32_t StartLine = 0;
  int32_t StartCol = 0;
  int32_t EndLine = 0;
  int32_t EndCol = 0;
  std::string LinePreview;
  std::string EnclosingSymbol;
  std::string CommitID;
  static const clibase::FieldTable<LocationOutput>& JSONFields();
};

struct ResolveOutput {
  std::string Precision;
  std::string IndexedCommitID;
  std::string IndexerName;
  std::string IndexerVersion;
  std::string Symbol;
  std::string DisplayName;
  std::string Kind;
  std::string HoverMarkdown;
  std::vector<LocationOutput> Definitions;
  std::vector<LocationOutput> Implementations;
  std::vector<LocationOutput> References;
  int32_t TotalReferences = 0;
  static const clibase::FieldTable<ResolveOutput>& JSONFields();
};

struct TargetPos {
  std::string path;
  int32_t line = 0;
  int32_t column = 0;
};

// "<path>:<line>:<col>" with 1-based line and column; fails with
// "invalid_position".
Result<TargetPos> parseTargetPos(std::string_view text);

IndexOutput toIndexOutput(const v1::CodeIntelIndex& index);
std::vector<LocationOutput> toLocationOutputs(
    const google::protobuf::RepeatedPtrField<v1::CodeIntelLocation>& locs);

// The commit as the text output shows it: without "sha256:", at most 12 bytes.
std::string ShortCommit(std::string_view commit_id);

// The path ResolveSymbol is asked about: an absolute path unchanged; else
// below the slice's only included path, or below "/".
std::string ServerPath(std::string_view path,
                       const std::vector<std::string>& included_paths);

// The server-error overrides of every CodeIntelService call.
const clibase::DomainErrorOverrides& ErrorOverrides();

std::unique_ptr<command::Command> NewCommand(std::shared_ptr<clibase::App> app,
                                             const clibase::Options& options);

}  // namespace vn::cmd::codeintel

#endif  // VN_CLI_INTERNAL_CMD_CODEINTEL_CODEINTEL_H_
