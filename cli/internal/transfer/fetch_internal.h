// What the fetches of contents and the reads of a diff's sides share.
#ifndef VN_CLI_INTERNAL_TRANSFER_FETCH_INTERNAL_H_
#define VN_CLI_INTERNAL_TRANSFER_FETCH_INTERNAL_H_

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/error.h"
#include "proto/core/v1/repository.pb.h"
#include "rpc/conn.h"

namespace vn::transfer::internal {

// A batch of reads holds at most kBatchFiles files and kBatchBytes bytes; a
// file of unknown size weighs kUnknownSizeWeight.
constexpr size_t kBatchFiles = 256;
constexpr int64_t kBatchBytes = 4 << 20;
constexpr int64_t kUnknownSizeWeight = 16 << 10;

// The batches of n items in order, as [begin, end) places: a batch is closed
// before an item when it already holds kBatchFiles items or the item's size
// (size(i), kUnknownSizeWeight when not above 0) would take it over
// kBatchBytes, so a single heavy item forms a batch of its own.
template <class Size>
std::vector<std::pair<size_t, size_t>> CutRuns(size_t n, Size&& size) {
  std::vector<std::pair<size_t, size_t>> out;
  size_t begin = 0;
  int64_t weight = 0;
  for (size_t i = 0; i < n; ++i) {
    const int64_t s = size(i);
    const int64_t w = s > 0 ? s : kUnknownSizeWeight;
    if (i > begin && (i - begin == kBatchFiles || weight + w > kBatchBytes)) {
      out.emplace_back(begin, i);
      begin = i;
      weight = 0;
    }
    weight += w;
  }
  if (n > begin) out.emplace_back(begin, n);
  return out;
}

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
    const ::vornwell::core::v1::ReadFilesResponse& resp);

}  // namespace vn::transfer::internal

#endif  // VN_CLI_INTERNAL_TRANSFER_FETCH_INTERNAL_H_
