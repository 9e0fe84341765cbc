// The browser opener shared by every command that shows a web page: the
// check of the address and the start of the system's opener.
#ifndef VN_CLI_CLIBASE_BROWSER_H_
#define VN_CLI_CLIBASE_BROWSER_H_

#include <string>
#include <string_view>

#include "core/base/error.h"

namespace vn::clibase {

// The address normalised for a browser: trimmed, not starting with "-", no
// line breaks or NUL, a parseable http or https address with a host that does
// not start with "-"; the scheme comes out in lower case.
vn::Result<std::string> ValidateBrowserURL(std::string_view url);

// Checks the address, then starts xdg-open with it as its one argument
// (never through a shell) and does not wait.
vn::Status OpenBrowserURL(std::string_view url);

}  // namespace vn::clibase

#endif  // VN_CLI_CLIBASE_BROWSER_H_
