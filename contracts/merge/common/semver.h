// Semantic versions as Go modules write them: "v" MAJOR[.MINOR[.PATCH]]
// [-prerelease][+build], with "v1" and "v1.2" standing for "v1.0.0" and
// "v1.2.0". The order is the one the go command sorts module versions by.
#ifndef VN_CONTRACTS_MERGE_COMMON_SEMVER_H_
#define VN_CONTRACTS_MERGE_COMMON_SEMVER_H_

#include <string_view>

namespace vn::merge {

// Whether v is such a version.
bool semverValid(std::string_view v);
// -1, 0 or 1 as a sorts before, with or after b. Build metadata is ignored;
// an invalid version sorts before every valid one and equal to another
// invalid one.
int semverCompare(std::string_view a, std::string_view b);
// The order of module versions in go.sum and go.mod: the version before
// the first "/" by semverCompare (byte-wise where that finds them equal
// but they differ), then the rest ("/go.mod") byte-wise, so that v1.9.0
// sorts before v1.10.0 and v1.0.0 before v1.0.0/go.mod.
bool goModuleVersionLess(std::string_view a, std::string_view b);

}  // namespace vn::merge

#endif  // VN_CONTRACTS_MERGE_COMMON_SEMVER_H_
