// Terminals: detection and reading a secret without echo.
#ifndef VN_PLATFORM_TERM_H_
#define VN_PLATFORM_TERM_H_

#include <optional>
#include <string>

#include "core/base/context.h"
#include "core/base/error.h"

namespace vn::platform {

// True only when fd is an open file descriptor of a terminal.
bool IsTerminal(int fd);

// The width in columns of the terminal on fd, or nothing when fd is no terminal
// or reports no size.
std::optional<int> TerminalWidth(int fd);

// Reads one line from the terminal on fd with echo turned off, and gives it
// without its line end. The terminal's settings are restored before it returns,
// also when the context ends first (its error is then the context's). fd must
// be a terminal: otherwise the error is "inappropriate ioctl for device".
Result<std::string> ReadPassword(const Context& ctx, int fd);

}  // namespace vn::platform

#endif  // VN_PLATFORM_TERM_H_
