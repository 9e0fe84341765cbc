// Path arithmetic shared by the confined writer and its link rules: where a
// place stands relative to the workspace root, and whether it leaves the root
// or enters .vn.
#pragma once

#include <string>
#include <string_view>

namespace vn::workspace::internal {

// The relative path from base to target, both absolute and cleaned
// ("." when they are the same place, ".." segments when target lies outside).
std::string RelBetween(const std::string& base, const std::string& target);

// Whether a root-relative path leaves the root.
bool Escapes(std::string_view rel);

// Whether any segment of the path is .vn.
bool HasVnSegment(std::string_view rel);

// A place inside the root that is neither the root itself nor in .vn.
bool InsideRoot(std::string_view rel);

}  // namespace vn::workspace::internal
