// Terminal detection for the streams commands write to. A stand-in until the
// platform package offers its terminal test: isatty on the descriptor behind
// the standard streams or an FdBacked buffer.
#include <unistd.h>

#include <iostream>

#include "cli/clibase/text.h"

namespace vn::clibase {

namespace {

int StreamFd(const std::ios& stream) {
  std::streambuf* buf = stream.rdbuf();
  if (buf == nullptr) return -1;
  if (auto* fd = dynamic_cast<const FdBacked*>(buf)) return fd->fd();
  if (buf == std::cin.rdbuf()) return 0;
  if (buf == std::cout.rdbuf()) return 1;
  if (buf == std::cerr.rdbuf() || buf == std::clog.rdbuf()) return 2;
  return -1;
}

}  // namespace

bool IsTerminal(const std::ios& stream) {
  int fd = StreamFd(stream);
  return fd >= 0 && isatty(fd) == 1;
}

}  // namespace vn::clibase
