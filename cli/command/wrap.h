// Help text laid out to a width: words moved to the next line at blanks, the
// next lines indented, widths in display columns.
#ifndef VN_CLI_COMMAND_WRAP_H_
#define VN_CLI_COMMAND_WRAP_H_

#include <string>
#include <string_view>

namespace vn::command {

// The help width when none is set (and that of anything not a terminal).
inline constexpr size_t kDefaultHelpWidth = 80;

// One paragraph (no line feeds) broken at blanks into lines of at most width
// columns: the first starts `first` columns in (taken by what the caller
// wrote before it), the next ones with `indent` blanks. A word wider than a
// line stands alone on its line. Runs of blanks between words stay on a line
// and vanish at a break.
std::string WrapParagraph(std::string_view text, size_t width, size_t first,
                          size_t indent);
// The same lines appended to out, which holds what the first line follows.
void AppendWrappedParagraph(std::string& out, std::string_view text,
                            size_t width, size_t first, size_t indent);

// The text's paragraphs (runs of lines that start with no blank, joined)
// each wrapped to the width; blank lines, and lines that start with a blank,
// which their writer laid out (examples, lists), are kept as they are.
std::string WrapLines(std::string_view text, size_t width);

}  // namespace vn::command

#endif  // VN_CLI_COMMAND_WRAP_H_
