// Text edits the language profiles make: insertions and replacements at byte
// offsets, and the indentation of the line an anchor stands on, so that an
// added declaration looks like its neighbours.
#ifndef VN_TESTING_MERGECORPUS_EDIT_H_
#define VN_TESTING_MERGECORPUS_EDIT_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vn::mergecorpus {

// The text with piece inserted at offset.
std::string Insert(std::string_view text, size_t offset,
                   std::string_view piece);
// The text with [start, end) replaced by piece.
std::string Replace(std::string_view text, size_t start, size_t end,
                    std::string_view piece);
// The blanks before offset on its line, when only blanks stand there.
std::optional<std::string> IndentBefore(std::string_view text, size_t offset);
// The offset just past the line feed that ends the line of offset (the end
// of the text on the last line).
size_t LineEnd(std::string_view text, size_t offset);
// The offset of the start of the line of offset.
size_t LineStart(std::string_view text, size_t offset);
// The line ending the text uses: "\r\n" when its first line ends so.
std::string_view Newline(std::string_view text);

}  // namespace vn::mergecorpus

#endif  // VN_TESTING_MERGECORPUS_EDIT_H_
