// Doc comments in their standard layout: paragraphs, "# " headings (an old
// style heading line becomes one), code blocks indented by one tab, lists
// written "  - item" or " 1. item", link definitions gathered at the end,
// exactly one blank line between blocks, `` and '' as typographic quotes,
// and directives ("//go:generate ...") kept after the text.
#ifndef VN_CORE_GOLANG_DOC_COMMENT_H_
#define VN_CORE_GOLANG_DOC_COMMENT_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vn::golang {

// The comments of one doc comment group (their texts with the comment
// markers) rewritten: one text per output comment, possibly none (an empty
// doc comment goes away); nullopt when the group stays as it is written (a
// one-line /* */ comment, one with a star down its left side, a mix of
// comment styles).
std::optional<std::vector<std::string>> FormatDocComment(
    const std::vector<std::string_view>& comments);

}  // namespace vn::golang

#endif  // VN_CORE_GOLANG_DOC_COMMENT_H_
