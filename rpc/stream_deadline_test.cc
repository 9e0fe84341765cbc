// The idle time of streams on loopback: a wait on a server that went quiet
// ends the stream with the call and the server named, while a stream that
// keeps moving lives as long as it moves.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "rpc/deadline.h"
#include "rpc/echo_test_fixture.h"

namespace vn::rpc {
namespace {

using ::rpctest::EchoRequest;
using testing::Fixture;
using testing::Req;

constexpr std::chrono::milliseconds kIdle{400};

// Echo's streams are writes with the read deadline as their idle time.
DialOptions WithIdle(std::chrono::milliseconds read) {
  DialOptions d;
  d.stream_interceptors = {DeadlineStreamInterceptor(
      "echo.test:1",
      CallDeadlines{read, std::chrono::seconds(60), std::chrono::seconds(60)},
      std::chrono::seconds(10))};
  return d;
}

void WaitForServerCancel(const Fixture& f) {
  for (int i = 0; i < 3000 && !f.impl.saw_cancel; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

TEST(StreamDeadline, IdleTimesByMethod) {
  const CallDeadlines d;
  struct Row {
    std::string_view method;
    std::optional<std::chrono::milliseconds> limit;
    CallKind kind;
    bool first_answer_only;
  };
  for (const Row& r : std::vector<Row>{
           {"/vornwell.core.v1.RepositoryService/Checkout", d.read,
            CallKind::kRead, false},
           {"/vornwell.core.v1.BlobService/ReadBlobStream", d.read,
            CallKind::kRead, false},
           {"/vornwell.core.v1.BlobService/UploadBlobStream", d.read,
            CallKind::kWrite, false},
           {"/vornwell.core.v1.RepositoryService/ImportGitRepositoryStream",
            d.long_work, CallKind::kLongWork, false},
           {"/vornwell.core.v1.RunnerService/Connect", d.read, CallKind::kRead,
            true},
           {"/vornwell.core.v1.AgentService/Connect", d.read, CallKind::kRead,
            true},
           {"/vornwell.core.v1.NotificationService/WatchEvents", std::nullopt,
            CallKind::kRead, false},
           {"/vornwell.core.v1.CheckService/StreamCheckRun", std::nullopt,
            CallKind::kRead, false}}) {
    SCOPED_TRACE(r.method);
    const StreamIdle idle = StreamIdleOf(r.method, d);
    EXPECT_EQ(idle.limit, r.limit);
    if (r.limit) {
      EXPECT_EQ(idle.kind, r.kind);
    }
    EXPECT_EQ(idle.first_answer_only, r.first_answer_only);
  }
}

// Each way a stream's caller waits on a server that stopped: for the next
// message of a server stream, for the answer of a bidirectional one, and for
// room to send to a server that stopped reading.
TEST(StreamDeadline, AStalledWaitEndsTheStreamWithTheCallNamed) {
  struct Case {
    std::string name;
    std::string method;
    // Runs the stream until it fails; the messages received come in *got.
    std::function<Status(::rpctest::EchoClient&, int* got)> run;
  };
  const std::vector<Case> cases = {
      {"next message", "Echo/ServerStream",
       [](::rpctest::EchoClient& c, int* got) -> Status {
         EchoRequest req = Req("two then quiet", 2);
         req.set_sleep_ms(600000);
         VN_TRY(s, c.ServerStream(Context(), req));
         for (;;) {
           VN_TRY(m, s->Recv());
           if (!m) return Ok();
           ++*got;
         }
       }},
      {"answer", "Echo/Bidi",
       [](::rpctest::EchoClient& c, int* got) -> Status {
         VN_TRY(s, c.Bidi(Context()));
         EchoRequest req = Req("quick");
         VN_CHECK_OK(s->Send(req));
         VN_TRY(first, s->Recv());
         if (first) ++*got;
         req.set_sleep_ms(600000);
         VN_CHECK_OK(s->Send(req));
         VN_TRY(m, s->Recv());
         return Fail("answered: " + std::to_string(m != nullptr));
       }},
      {"room to send", "Echo/Bidi",
       [](::rpctest::EchoClient& c, int*) -> Status {
         VN_TRY(s, c.Bidi(Context()));
         EchoRequest req = Req("stop reading");
         req.set_sleep_ms(600000);
         VN_CHECK_OK(s->Send(req));
         req.set_sleep_ms(0);
         req.set_payload(std::string(1 << 20, 'p'));
         for (;;) VN_CHECK_OK(s->Send(req));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(false, {}, WithIdle(kIdle));
    int got = 0;
    Status st = c.run(*f.client, &got);
    ASSERT_FALSE(st);
    EXPECT_EQ(CodeOf(st.error()), Code::kDeadlineExceeded) << st.error().Text();
    const auto* passed = st.error().As<CallDeadlinePassed>();
    ASSERT_NE(passed, nullptr) << st.error().Text();
    EXPECT_EQ(passed->stall, Stall::kStreamIdle);
    EXPECT_EQ(passed->method, c.method);
    EXPECT_EQ(passed->kind, CallKind::kWrite);
    EXPECT_EQ(passed->limit, kIdle);
    EXPECT_EQ(
        MessageOf(st.error()),
        "the server at echo.test:1 sent nothing on " + c.method + " for 400ms");
    if (c.name != "room to send") {
      EXPECT_EQ(got, c.name == "answer" ? 1 : 2);
    }
    // The server saw the stream end when the caller gave up.
    WaitForServerCancel(f);
    EXPECT_TRUE(f.impl.saw_cancel);
  }
}

TEST(StreamDeadline, AMovingStreamOutlivesItsIdleTime) {
  Fixture f(false, {}, WithIdle(std::chrono::milliseconds(1000)));
  auto s = f.client->Bidi(Context());
  ASSERT_TRUE(s.has_value());
  const auto start = Clock::now();
  int n = 0;
  // Each answer comes 20 ms after its message, for longer than the idle time
  // in all.
  while (Clock::now() - start < std::chrono::milliseconds(2000)) {
    EchoRequest req = Req("tick");
    req.set_sleep_ms(20);
    ASSERT_TRUE((*s)->Send(req));
    auto m = (*s)->Recv();
    ASSERT_TRUE(m.has_value()) << m.error().Text();
    ASSERT_NE(*m, nullptr);
    ++n;
  }
  ASSERT_TRUE((*s)->CloseSend());
  auto end = (*s)->Recv();
  ASSERT_TRUE(end.has_value()) << end.error().Text();
  EXPECT_EQ(*end, nullptr);
  EXPECT_GT(n, 1);
}

TEST(StreamDeadline, TheCallersOwnEndIsNotAStall) {
  Fixture f(false, {}, WithIdle(std::chrono::seconds(60)));
  auto [ctx, cancel] =
      Context::WithTimeout(Context(), std::chrono::milliseconds(100));
  EchoRequest req = Req("quiet");
  req.set_sleep_ms(600000);
  auto s = f.client->ServerStream(ctx, req);
  ASSERT_TRUE(s.has_value());
  auto m = (*s)->Recv();
  cancel();
  ASSERT_FALSE(m.has_value());
  EXPECT_EQ(m.error().As<CallDeadlinePassed>(), nullptr) << m.error().Text();
}

}  // namespace
}  // namespace vn::rpc
