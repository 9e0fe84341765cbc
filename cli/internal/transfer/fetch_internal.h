// What the fetches of contents and the reads of a diff's sides share.
#ifndef VN_CLI_INTERNAL_TRANSFER_FETCH_INTERNAL_H_
#define VN_CLI_INTERNAL_TRANSFER_FETCH_INTERNAL_H_

#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "proto/core/v1/repository.pb.h"
#include "rpc/conn.h"

namespace vn::transfer::internal {

// A refusal after which a batched read falls back to reads one by one.
bool IsFallbackCode(const Error& e);
bool IsNotFoundOrUnimplemented(const Error& e);
// Call options asking for a gzip-compressed answer.
rpc::CallOptions Gzip();
Error HashMismatch(std::string_view what, std::string_view got,
                   std::string_view want);
// Pairs the requested paths with the entries of a ReadFiles answer (see the
// definition): each path's entry index, -1 for a path without one.
Result<std::vector<int>> MatchEntries(
    const std::vector<std::string_view>& paths,
    const v1::ReadFilesResponse& resp);

}  // namespace vn::transfer::internal

#endif  // VN_CLI_INTERNAL_TRANSFER_FETCH_INTERNAL_H_
