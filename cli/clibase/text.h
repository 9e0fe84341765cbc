// Small shared rules of command output and input: terminals and ANSI colour,
// slugs and slice references, short identifiers, and the folder a command is
// about.
#ifndef VN_CLI_CLIBASE_TEXT_H_
#define VN_CLI_CLIBASE_TEXT_H_

#include <initializer_list>
#include <ios>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "proto/core/v1/common.pb.h"

namespace vn::clibase {

// A stream buffer over an operating-system file descriptor can say which one it
// is, so IsTerminal can test it.
class FdBacked {
 public:
  virtual ~FdBacked() = default;
  virtual int fd() const = 0;
};

// True only for a stream over a file descriptor (the standard streams, or a
// buffer that is FdBacked) that is a terminal; buffers and pipes are not.
bool IsTerminal(const std::ios& stream);
// The columns text written to the stream may take: the terminal's width, or
// 80 when the stream is no terminal (a pipe, a file) or the terminal reports
// none.
size_t TextWidth(const std::ios& stream);

// Rows of cells as lines of columns, each column padded to its widest cell
// plus two blanks; the last cell of a line is not padded. Widths are display
// widths, so that names in any script keep the columns.
std::string AlignColumns(const std::vector<std::vector<std::string>>& rows);

inline constexpr std::string_view kReset = "\x1b[0m";
inline constexpr std::string_view kDim = "\x1b[2m";
inline constexpr std::string_view kRed = "\x1b[31m";
inline constexpr std::string_view kGreen = "\x1b[32m";

// The text between the escape sequence and the reset sequence, when enabled.
std::string Colorize(bool enabled, std::string_view escape,
                     std::string_view text);
// A unified diff with headers dim, additions green and removals red.
std::string ColorUnifiedDiff(std::string_view diff, bool enabled);

// "account:slice", or empty for none.
std::string SliceRefLabel(const vornwell::core::v1::SliceRef* ref);
// The first text that is not blank, as given; empty when all are blank.
std::string FirstNonEmpty(std::initializer_list<std::string_view> texts);
// A commit or other "sha256:" id without its prefix, at most 12 characters.
std::string ShortID(std::string_view id);
// Some element equals text under Unicode simple case folding.
bool ContainsFold(const std::vector<std::string>& list, std::string_view text);
// A text of several lines from the server (a commit message, a
// description) with the control characters of each line escaped: its line
// feeds stay line breaks, each line after the first but an empty one
// indented by indent (so that a listing's continued lines stand apart from
// its entries), nothing else can drive the terminal.
std::string EscapeLines(std::string_view text, std::string_view indent = {});
// Names from the server joined by sep, each with its control characters
// escaped, so that no name can drive the terminal.
std::string EscapedList(const std::vector<std::string>& names,
                        std::string_view sep);
// An absent list as an empty one, so JSON shows [] rather than null.
std::vector<std::string> NonNilStrings(
    const std::optional<std::vector<std::string>>& list);

// An account, slice or group name: trimmed, lower-cased, "_" made "-", then 1
// to 63 letters, digits and dashes not starting or ending with a dash. what
// names it in messages ("account", "slice"); failures have the code
// "invalid_slug".
vn::Result<std::string> NormalizeSlug(std::string_view value,
                                      std::string_view what);
// "account:slice" or "account/slice", both parts normalised as slugs.
vn::Result<vornwell::core::v1::SliceRef> ParseSliceRef(std::string_view text);

}  // namespace vn::clibase

#endif  // VN_CLI_CLIBASE_TEXT_H_
