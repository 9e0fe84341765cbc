/*
 * Runs the socket wrappers against real loopback connections within one thread, plus table and
 * value checks that need no network. Listeners ask for port "0" and read back the number they got,
 * so tests don't collide on a fixed port. Since the sockets are non-blocking, WaitFor comes before
 * the steps that depend on data or a connection having arrived.
 */
#include "platform/net.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/fs.h"

namespace vn::platform {
namespace {

using ::testing::HasSubstr;

TEST(Net, IsIpAddress) {
  struct Case {
    const char* host;
    bool ip;
  } cases[] = {{"127.0.0.1", true},  {"::1", true},         {"fe80::1", true},
               {"localhost", false}, {"[::1]", false},      {"1.2.3", false},
               {"", false},          {"example.com", false}};
  for (const Case& c : cases) EXPECT_EQ(IsIpAddress(c.host), c.ip) << c.host;
}

// Waits (without a time limit) until fd is ready for events.
short WaitFor(int fd, short events) {
  PollFd p{fd, events, 0};
  int err = 0;
  // Poll also gives 0 when a signal interrupts it, so the wait is repeated; a failure gives -1 and
  // ends the loop.
  while (Poll({&p, 1}, -1, &err) == 0) {
  }
  return p.revents;
}

TEST(Net, ListenDialAcceptAndTransfer) {
  auto l = ListenTcp("127.0.0.1", "0", 4);
  ASSERT_TRUE(l) << l.error().Text();
  ASSERT_GT(l->port, 0);
  // This can finish before AcceptTcp is called, because the kernel completes the handshake and
  // queues the connection in the listener's backlog.
  auto c = DialTcp("127.0.0.1", std::to_string(l->port), std::nullopt,
                   Context::Background());
  ASSERT_TRUE(c) << c.error().Text();

  int err = 0;
  WaitFor(l->fd, kPollIn);
  int s = AcceptTcp(l->fd, &err);
  ASSERT_GE(s, 0) << err;
  // Nothing more is pending: the non-blocking listener says so at once.
  EXPECT_EQ(AcceptTcp(l->fd, &err), -1);
  EXPECT_EQ(err, EAGAIN);

  // The client's port is chosen by the kernel, so only the address part is compared.
  EXPECT_EQ(PeerAddress(s).rfind("127.0.0.1:", 0), 0u) << PeerAddress(s);
  EXPECT_EQ(PeerAddress(*c), "127.0.0.1:" + std::to_string(l->port));

  char buf[16];
  EXPECT_EQ(SocketReceive(s, buf, sizeof buf, &err), -1);  // would block
  ASSERT_EQ(SocketSend(*c, "ping", 4, &err), 4);
  EXPECT_TRUE(WaitFor(s, kPollIn) & kPollIn);
  ASSERT_EQ(SocketReceive(s, buf, sizeof buf, &err), 4);
  EXPECT_EQ(std::string(buf, 4), "ping");

  // The end of the stream reads as 0; sending into a socket the peer closed
  // fails with an errno instead of a signal.
  ShutdownSocket(*c);
  WaitFor(s, kPollIn);
  EXPECT_EQ(SocketReceive(s, buf, sizeof buf, &err), 0);
  CloseFd(*c);
  long r = 0;
  // The first sends may still succeed, since the peer's reset takes a moment to come back; the
  // loop goes on until one fails.
  for (int i = 0; i < 1000 && r >= 0; ++i) r = SocketSend(s, "x", 1, &err);
  EXPECT_EQ(r, -2);
  EXPECT_TRUE(err == EPIPE || err == ECONNRESET) << err;
  CloseFd(s);
  CloseFd(l->fd);
}

TEST(Net, DialAndListenErrors) {
  auto l = ListenTcp("127.0.0.1", "0", 4);
  ASSERT_TRUE(l);
  const std::string port = std::to_string(l->port);

  // The first listener is still open, so SO_REUSEADDR does not let a second one share the port.
  auto again = ListenTcp("127.0.0.1", port, 4);
  ASSERT_FALSE(again);
  EXPECT_EQ(ErrnoOf(again.error()), EADDRINUSE);

  CloseFd(l->fd);
  auto refused =
      DialTcp("127.0.0.1", port, std::nullopt, Context::Background());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(),
            "dial tcp 127.0.0.1:" + port + ": connect: connection refused");

  // Only the prefix is checked, because the reason differs between machines with and without IPv6.
  auto v6 = DialTcp("::1", port, std::nullopt, Context::Background());
  ASSERT_FALSE(v6);
  EXPECT_THAT(v6.error().Text(), HasSubstr("dial tcp [::1]:" + port + ": "));
}

TEST(Net, WakeFdWakesAPoll) {
  int w = NewWakeFd();
  ASSERT_GE(w, 0);
  PollFd p{w, kPollIn, 0};
  int err = 0;
  EXPECT_EQ(Poll({&p, 1}, 0, &err), 0);
  // Two signals still make just one ready descriptor, as Poll counts descriptors and not events.
  SignalWakeFd(w);
  SignalWakeFd(w);
  EXPECT_EQ(Poll({&p, 1}, 0, &err), 1);
  EXPECT_TRUE(p.revents & kPollIn);
  // One drain takes every signal given so far.
  DrainWakeFd(w);
  EXPECT_EQ(Poll({&p, 1}, 0, &err), 0);
  EXPECT_EQ(p.revents, 0);
  CloseFd(w);
}

TEST(Net, PollTimeoutIsCappedAndEndsAtTheDeadline) {
  EXPECT_EQ(PollTimeout(std::nullopt, 50), 50);
  EXPECT_EQ(PollTimeout(Clock::now() - std::chrono::seconds(1), 50), 0);
  EXPECT_EQ(PollTimeout(Clock::now() + std::chrono::hours(1), 50), 50);
}

}  // namespace
}  // namespace vn::platform
