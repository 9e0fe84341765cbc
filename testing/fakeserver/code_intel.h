// Code search and code intelligence of the test server. SearchCode really
// searches the files of a commit that the caller may read; CodeIntelService
// keeps uploaded SCIP indexes per slice and answers symbol questions from the
// documents and occurrences inside them, or from the file alone where a slice
// has no index.
#ifndef VN_TESTING_FAKESERVER_CODE_INTEL_H_
#define VN_TESTING_FAKESERVER_CODE_INTEL_H_

#include <optional>
#include <string>
#include <vector>

#include "proto/core/v1/codeintel.vnrpc.h"
#include "proto/core/v1/repository.pb.h"
#include "testing/fakeserver/state.h"

namespace vn::fakeserver {

// The matching lines of the files readable in the request's scope (a slice,
// an account, or everything the caller can read) at its commit.
Result<pb::SearchCodeResponse> SearchCodeIn(
    Model& m, const std::optional<Principal>& who,
    const pb::SearchCodeRequest& req);

// What a SCIP index holds, as far as the server needs it.
struct ScipOccurrence {
  int32_t start_line = 0, start_col = 0, end_line = 0, end_col = 0;  // 0-based
  std::string symbol;
  int32_t roles = 0;
};
struct ScipSymbol {
  std::string symbol, display_name, documentation;
  int32_t kind = 0;
};
struct ScipDocument {
  std::string relative_path;
  std::vector<ScipOccurrence> occurrences;
  std::vector<ScipSymbol> symbols;
};
struct ScipIndex {
  std::string tool_name, tool_version;
  std::vector<ScipDocument> documents;
};
// Decodes an index (plain or gzip-compressed protobuf bytes).
Result<ScipIndex> DecodeScip(std::string_view data);

// The answer for a slice without an uploaded index: the identifier at the
// position and its occurrences in that file.
Result<pb::ResolveSymbolResponse> HeuristicSymbolAt(
    Model& m, const pb::ResolveSymbolRequest& req);

class CodeIntelService : public pb::CodeIntelServiceServer {
 public:
  explicit CodeIntelService(State& state) : state_(state) {}
  Result<pb::CodeIntelIndex> UploadCodeIntelIndex(
      rpc::ServerContext& ctx,
      const pb::UploadCodeIntelIndexRequest& req) override;
  Result<pb::ListCodeIntelIndexesResponse> ListCodeIntelIndexes(
      rpc::ServerContext& ctx,
      const pb::ListCodeIntelIndexesRequest& req) override;
  Result<pb::Empty> DeleteCodeIntelIndex(
      rpc::ServerContext& ctx,
      const pb::DeleteCodeIntelIndexRequest& req) override;
  Result<pb::ResolveSymbolResponse> ResolveSymbol(
      rpc::ServerContext& ctx, const pb::ResolveSymbolRequest& req) override;

 private:
  struct Stored {
    pb::CodeIntelIndex info;
    std::string root;  // the folder the index's relative paths start at
    ScipIndex index;
  };
  State& state_;
  // Guarded by the state's mutex (every method runs inside State::With).
  std::vector<Stored> indexes_;
};

}  // namespace vn::fakeserver

#endif  // VN_TESTING_FAKESERVER_CODE_INTEL_H_
