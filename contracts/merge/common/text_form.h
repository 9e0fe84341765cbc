// The form of a text around its lines: how its lines end, whether it opens
// with a byte order mark and whether its last line ends. A clean merge takes
// each of them three ways (ours when both sides agree, else the side that
// changed it), whatever the kind's merger wrote.
#ifndef VN_CONTRACTS_MERGE_COMMON_TEXT_FORM_H_
#define VN_CONTRACTS_MERGE_COMMON_TEXT_FORM_H_

#include <optional>
#include <string>
#include <string_view>

namespace vn::merge {

// merged in the form the sides settle on: its line ends turned to the
// chosen ones where merged ends all its lines one way, the byte order mark
// put on or taken off, and the final line end put back or taken off where
// the last line is the one the deciding side ended or left open. nullopt
// when that cannot be done: the sides settle on no form (both changed the
// line ends, to different ones), merged mixes line ends where one form was
// chosen, or its last line is not the deciding side's. With an empty base
// the two sides decide where they agree, and nullopt answers where they
// write the line ends, the byte order mark or the final line end apart.
std::optional<std::string> KeepTextForm(std::string_view base,
                                        std::string_view ours,
                                        std::string_view theirs,
                                        std::string merged);

// Whether side differs from base in white space alone: its whole change is
// layout (a re-indent, spaces around a sign, lines joined or split).
bool LayoutOnlyChange(std::string_view base, std::string_view side);

}  // namespace vn::merge

#endif  // VN_CONTRACTS_MERGE_COMMON_TEXT_FORM_H_
