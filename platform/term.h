// Terminals: detection, reading a secret without echo, and the interrupt key
// read as a key while a command runs.
#ifndef VN_PLATFORM_TERM_H_
#define VN_PLATFORM_TERM_H_

#include <functional>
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

// Runs fn with a context that the terminal's interrupt key (Ctrl-C) cancels,
// in place of the SIGINT the key raises: while fn runs, the terminal on fd
// hands its keys over one at a time without echo, and a thread of its own
// reads them. Other keys typed meanwhile are given back in *typed_ahead, but
// an interrupt drops those before it, as a terminal drops its pending input
// then. The terminal's settings are restored before it returns. True when the
// interrupt key came. Without a terminal on fd, fn runs with ctx itself.
bool RunInterruptible(const Context& ctx, int fd,
                      const std::function<void(const Context&)>& fn,
                      std::string* typed_ahead);

}  // namespace vn::platform

#endif  // VN_PLATFORM_TERM_H_
