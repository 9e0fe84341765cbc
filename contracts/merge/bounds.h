// The bound of the structural merge on one kind's sides: a side over the
// kind's size bound, or nested deeper than its depth cap, goes to the line
// merge alone.
#ifndef VN_CONTRACTS_MERGE_BOUNDS_H_
#define VN_CONTRACTS_MERGE_BOUNDS_H_

#include <optional>
#include <string>
#include <string_view>

#include "contracts/merge/kind_table.h"

namespace vn::merge::internal {

// Why the sides of a file of kind go to the line merge ("over 320 KiB",
// "nested deeper than 256 levels"), or nullopt when the kind merges them.
std::optional<std::string> BoundOf(const KindTable& table, FileKind kind,
                                   std::string_view base, std::string_view ours,
                                   std::string_view theirs);
// The largest side that kind merges by structure.
size_t MaxBytesOf(FileKind kind);

}  // namespace vn::merge::internal

#endif  // VN_CONTRACTS_MERGE_BOUNDS_H_
