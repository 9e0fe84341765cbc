/*
 * Runs the terminal functions against a pseudo terminal, where bytes written to the master arrive
 * at the slave as typed keys. The slave's ECHO flag shows whether the settings were changed and
 * put back, and what the master can read shows what was echoed. Pipes serve as descriptors that
 * are open but no terminal.
 */
#include "platform/term.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

namespace vn::platform {
namespace {

using namespace std::chrono_literals;

// A pseudo terminal: the test types on the master side, the code reads the
// slave.
struct Pty {
  int master = -1;
  int slave = -1;
  Pty() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY);
    // On failure slave stays -1, which the tests check before they use it.
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return;
    slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  }
  ~Pty() {
    if (slave >= 0) ::close(slave);
    if (master >= 0) ::close(master);
  }
  bool Echoes() const {
    struct termios t;
    return ::tcgetattr(slave, &t) == 0 && (t.c_lflag & ECHO) != 0;
  }
  std::string Drain() const {
    std::string out;
    // Without O_NONBLOCK the last read would wait for more output instead of ending the loop; the
    // old flags are put back afterwards.
    int flags = ::fcntl(master, F_GETFL);
    ::fcntl(master, F_SETFL, flags | O_NONBLOCK);
    char buf[256];
    ssize_t n;
    while ((n = ::read(master, buf, sizeof buf)) > 0) out.append(buf, n);
    ::fcntl(master, F_SETFL, flags);
    return out;
  }
};

TEST(Term, DetectsTerminals) {
  Pty pty;
  ASSERT_GE(pty.slave, 0);
  EXPECT_TRUE(IsTerminal(pty.slave));
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  EXPECT_FALSE(IsTerminal(fds[0]));
  EXPECT_FALSE(IsTerminal(-1));
  EXPECT_EQ(TerminalWidth(fds[0]), std::nullopt);
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(Term, ReadsPasswordWithoutEcho) {
  Pty pty;
  ASSERT_GE(pty.slave, 0);
  ASSERT_TRUE(pty.Echoes());
  // Starts as an error, so a reader that never stored a result fails the check below.
  Result<std::string> pw = std::unexpected(Error("not read"));
  {
    std::jthread reader(
        [&] { pw = ReadPassword(Context::Background(), pty.slave); });
    // Type only once echo is off, as a person at the prompt would.
    for (int i = 0; i < 500 && pty.Echoes(); ++i)
      std::this_thread::sleep_for(1ms);
    ASSERT_FALSE(pty.Echoes());
    // '\r' is what the Enter key sends; the terminal must turn it into '\n' for the read to end.
    // The 8 bytes are seven letters and digits and the return.
    ASSERT_EQ(::write(pty.master, "hunter2\r", 8), 8);
  }
  ASSERT_TRUE(pw.has_value()) << pw.error().Text();
  EXPECT_EQ(*pw, "hunter2");
  EXPECT_TRUE(pty.Echoes());
  // Echoed keys would come back on the master side.
  EXPECT_EQ(pty.Drain().find("hunter2"), std::string::npos);
}

TEST(Term, PasswordReadEndsWithTheContextAndRestoresEcho) {
  Pty pty;
  ASSERT_GE(pty.slave, 0);
  // Nothing is typed here, so only the deadline can end the read.
  auto [ctx, cancel] = Context::WithTimeout(Context::Background(), 100ms);
  auto pw = ReadPassword(ctx, pty.slave);
  ASSERT_FALSE(pw.has_value());
  EXPECT_TRUE(pw.error().Is(kErrDeadlineExceeded));
  EXPECT_TRUE(pty.Echoes());

  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  auto not_tty = ReadPassword(Context::Background(), fds[0]);
  ASSERT_FALSE(not_tty.has_value());
  EXPECT_EQ(not_tty.error().Text(), "inappropriate ioctl for device");
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace
}  // namespace vn::platform
