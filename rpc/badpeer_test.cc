// Peers that break the rules: every call ends with a clear status within its
// deadline, and the process neither hangs nor crashes.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <mutex>
#include <thread>

#include "platform/net.h"
#include "rpc/call.h"
#include "rpc/channel.h"
#include "rpc/deadline.h"
#include "rpc/protoc_gen/testdata/echo.vnrpc.h"
#include "rpc/server.h"
#include "rpc/transport.h"

namespace vn::rpc {
namespace {

using internal::Connection;
using internal::Header;
using internal::Stream;
using ::testing::HasSubstr;

// A TCP listener that hands each accepted socket to `serve` on its own thread.
class RawServer {
 public:
  explicit RawServer(std::function<void(int fd)> serve)
      : serve_(std::move(serve)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays zero, so the kernel picks a free one; getsockname reads it back for target.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 16);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // Started last, once the descriptor and port are set. From here until the destructor joins it,
    // only this thread touches conns_.
    thread_ = std::jthread([this](std::stop_token st) {
      while (!st.stop_requested()) {
        pollfd p{fd_, POLLIN, 0};
        // The 50 ms limit lets the loop notice a stop request. A blocking accept would keep the
        // destructor waiting for a client that may never come.
        if (::poll(&p, 1, 50) <= 0) continue;
        int c = ::accept(fd_, nullptr, nullptr);
        // The accepted descriptor belongs to serve from here on; RawServer itself never closes it.
        if (c >= 0) conns_.emplace_back([this, c] { serve_(c); });
      }
    });
  }
  ~RawServer() {
    // The accept thread is stopped first so that nothing is added to conns_ while it is cleared.
    // Clearing joins each connection thread, so the destructor lasts until every serve call has
    // returned. The listening socket goes last, because the accept loop polls it.
    thread_.request_stop();
    thread_.join();
    conns_.clear();
    ::close(fd_);
  }
  std::string target() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  std::function<void(int)> serve_;
  int fd_;
  int port_;
  std::vector<std::jthread> conns_;
  std::jthread thread_;
};

// Reads until the peer is quiet for `quiet` (or closes).
void Drain(int fd, std::chrono::milliseconds quiet) {
  char buf[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    // The wait starts afresh after each read, so quiet is measured from the last data, and a peer
    // that keeps sending keeps this going. The descriptor stays open on return.
    if (::poll(&p, 1, static_cast<int>(quiet.count())) <= 0) return;
    if (::read(fd, buf, sizeof buf) <= 0) return;
  }
}

void WriteAll(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::write(fd, s.data(), s.size());
    if (n <= 0) return;
    s.remove_prefix(static_cast<size_t>(n));
  }
}

// An HTTP/2 server whose every request is answered by `answer`.
class H2Server {
 public:
  using Answer = std::function<void(Connection&, std::shared_ptr<Stream>)>;
  explicit H2Server(Answer answer)
      : answer_(std::move(answer)), raw_([this](int fd) { Serve(fd); }) {}
  ~H2Server() {
    std::lock_guard lock(mu_);
    for (auto& c : conns_) {
      c->Close(StatusError(Code::kUnavailable, "test over"));
      c->Join();
    }
  }
  std::string target() const { return raw_.target(); }

 private:
  void Serve(int fd) {
    // The socket comes from a plain accept and is therefore blocking. The flag is added to the
    // existing ones before the connection takes over the descriptor.
    int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    Connection::Options o;
    o.server = true;
    o.on_request = [this](Connection& c, std::shared_ptr<Stream> s) {
      answer_(c, std::move(s));
    };
    auto c = Connection::Start(std::make_unique<internal::Socket>(fd, nullptr),
                               std::move(o));
    std::lock_guard lock(mu_);
    // Serve returns now and its thread ends while the connection lives on. Keeping it in conns_
    // lets the destructor close and join it.
    conns_.push_back(c);
  }
  Answer answer_;
  std::mutex mu_;
  std::vector<std::shared_ptr<Connection>> conns_;
  // This must stay the last field. Its accept thread may call Serve as soon as it is built, and
  // Serve needs the mutex, the list and the answer. Being last, it is also destroyed first, which
  // joins its threads while those fields still exist.
  RawServer raw_;
};

// The result begins with gRPC's five-byte prefix: a compression flag, then the length in four
// big-endian bytes. Some tests below overwrite byte 0 to claim a compression that was never
// applied.
std::string Frame(const google::protobuf::Message& m) {
  return *internal::EncodeMessage(m, nullptr, 1 << 30);
}

// Queues data on a stream answered by the test server; `trailers` ends it
// properly.
void Respond(Connection& c, const std::shared_ptr<Stream>& s,
             std::vector<Header> headers, std::string body,
             std::optional<std::vector<Header>> trailers) {
  {
    // Body, end mark and trailers are put in place under the stream's lock before the headers are
    // submitted, so the response is complete by the time sending can begin. The inner scope
    // releases the lock before SubmitResponse.
    std::lock_guard lock(s->mu);
    s->out.Append(std::move(body));
    // The end is marked even without trailers; that is how a test gets a response that simply
    // stops.
    s->out_end = true;
    if (trailers) {
      s->has_trailers = true;
      s->out_trailers = *trailers;
    }
  }
  c.SubmitResponse(s, std::move(headers), false);
}

const std::vector<Header> kGrpcHeaders = {{":status", "200"},
                                          {"content-type", "application/grpc"}};
const std::vector<Header> kOkTrailers = {{"grpc-status", "0"}};

struct Outcome {
  Code code;
  std::string words;  // in the status message
};

// Makes one unary call on a fresh channel. Dial is expected to succeed even towards a broken peer,
// so the failure has to come out of the call itself. A call that returns more than two seconds
// past its deadline fails the test whatever its status.
Outcome Call(const std::string& target,
             std::chrono::milliseconds deadline = std::chrono::seconds(5)) {
  DialOptions d;
  d.target = target;
  auto ch = Dial(Context(), d);
  EXPECT_TRUE(ch.has_value());
  auto client = ::rpctest::NewEchoClient(*ch);
  auto [ctx, cancel] = Context::WithTimeout(Context(), deadline);
  ::rpctest::EchoRequest req;
  req.set_text("hi");
  auto start = Clock::now();
  auto r = client->Unary(ctx, req);
  EXPECT_LT(Clock::now() - start, deadline + std::chrono::seconds(2));
  cancel();
  (*ch)->Close();
  // Success has empty words, which match the empty text that a case expecting kOk gives.
  if (r) return {Code::kOk, ""};
  return {CodeOf(r.error()), MessageOf(r.error())};
}

TEST(BadPeer, BrokenConnections) {
  struct Case {
    std::string name;
    std::function<void(int)> serve;
    Code code;
    std::string words;
  };
  std::vector<Case> cases = {
      {"closes at once",
       [](int fd) {
         // Reading the client's opening bytes first makes this an orderly close. Closing a TCP
         // socket with unread data can send a reset, which the client would see instead of the
         // expected EOF.
         Drain(fd, std::chrono::milliseconds(100));
         ::close(fd);
       },
       Code::kUnavailable, "EOF"},
      {"speaks HTTP/1",
       [](int fd) {
         Drain(fd, std::chrono::milliseconds(50));
         // Taken as an HTTP/2 frame header, the first three bytes "HTT" (0x48 0x54 0x54) announce
         // a payload of 4740180 bytes, far above the default frame limit of 16384.
         WriteAll(fd, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
         // The socket stays open for a while so that the client reacts to the bytes it received
         // and not to a close.
         Drain(fd, std::chrono::milliseconds(500));
         ::close(fd);
       },
       Code::kUnavailable, "connection error"},
      {"malformed frame",
       [](int fd) {
         Drain(fd, std::chrono::milliseconds(50));
         // SETTINGS, then DATA on stream 0, which no peer may send.
         WriteAll(fd, std::string("\0\0\0\x04\0\0\0\0\0", 9));
         // The nine header bytes are length 1, type 0 (DATA), no flags and stream 0; "x" is the
         // payload. The sizes 9 and 10 are passed because the literals contain zero bytes.
         WriteAll(fd, std::string("\0\0\x01\0\0\0\0\0\0x", 10));
         Drain(fd, std::chrono::milliseconds(500));
         ::close(fd);
       },
       Code::kUnavailable, "PROTOCOL_ERROR"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawServer s(c.serve);
    Outcome o = Call(s.target());
    EXPECT_EQ(o.code, c.code) << o.words;
    EXPECT_THAT(o.words, HasSubstr(c.words));
  }
}

TEST(BadPeer, NeverAnswers) {
  RawServer s([](int fd) {
    // Three seconds is well beyond the call's 300 ms. When the client closes its socket, read
    // returns 0 and the drain ends early, so the test need not last that long.
    Drain(fd, std::chrono::milliseconds(3000));
    ::close(fd);
  });
  Outcome o = Call(s.target(), std::chrono::milliseconds(300));
  EXPECT_EQ(o.code, Code::kDeadlineExceeded);
}

// A unary call watches its deadline itself: calls at once on one connection
// to a peer that takes their requests and never answers (one of them reading
// the socket, the others waiting to hear from it) each end at their own
// deadline.
TEST(BadPeer, CallsAtOnceToAPeerThatNeverAnswersEndAtTheirDeadlines) {
  // The request is accepted as HTTP/2 and then dropped, so neither headers nor an error come back.
  H2Server s([](Connection&, std::shared_ptr<Stream>) {});
  DialOptions d;
  d.target = s.target();
  auto ch = Dial(Context(), d);
  ASSERT_TRUE(ch.has_value());
  auto client = ::rpctest::NewEchoClient(*ch);
  constexpr int kCalls = 4;
  // Starting from kOk means that a call which never stored its result fails the check. Each thread
  // writes only its own element, so no lock is needed.
  std::vector<Code> codes(kCalls, Code::kOk);
  std::vector<Clock::duration> took(kCalls);
  {
    // The inner scope joins all the threads as it ends, so the results are read only after every
    // call has finished.
    std::vector<std::jthread> calls;
    for (int i = 0; i < kCalls; ++i) {
      calls.emplace_back([&, i] {
        const auto start = Clock::now();
        auto [ctx, cancel] = Context::WithTimeout(
            Context(), std::chrono::milliseconds(200 + 100 * i));
        ::rpctest::EchoRequest req;
        req.set_text("hi");
        auto r = client->Unary(ctx, req);
        took[i] = Clock::now() - start;
        codes[i] = r ? Code::kOk : CodeOf(r.error());
      });
    }
  }
  for (int i = 0; i < kCalls; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(codes[i], Code::kDeadlineExceeded);
    EXPECT_GE(took[i], std::chrono::milliseconds(200 + 100 * i));
    // The upper bound is wide, so a slow machine passes and only a call that hangs is caught.
    EXPECT_LT(took[i], std::chrono::seconds(20));
  }
  (*ch)->Close();
}

// Calls made together are all on the wire before any answer is waited for:
// this peer answers none of them until it holds every request. Each call
// runs through the interceptors; one that an interceptor ends unsent still
// lets the calls after it go, and the statuses come in the calls' order.
TEST(InvokeTogether, EveryRequestIsOutBeforeAnyAnswerIsAwaited) {
  // Four calls are made and the interceptor refuses one, so three reach the peer. If the client
  // awaited an answer before sending the next request, this count would never be reached and the
  // calls would run into the 20-second deadline.
  constexpr size_t kSent = 3;
  std::mutex mu;
  std::vector<std::pair<Connection*, std::shared_ptr<Stream>>> held;
  H2Server s([&](Connection& c, std::shared_ptr<Stream> st) {
    std::vector<std::pair<Connection*, std::shared_ptr<Stream>>> all;
    {
      std::lock_guard lock(mu);
      held.emplace_back(&c, std::move(st));
      if (held.size() < kSent) return;
      // The third request takes all the held streams out under the lock, and the answers are then
      // sent without holding it.
      all.swap(held);
    }
    ::rpctest::EchoResponse resp;
    resp.set_text("answered");
    for (auto& [conn, stream] : all)
      Respond(*conn, stream, kGrpcHeaders, Frame(resp), kOkTrailers);
  });
  std::atomic<int> seen{0};
  DialOptions d;
  d.target = s.target();
  d.unary_interceptors = {
      [&](const Context& ctx, std::string_view method,
          const google::protobuf::Message& req, google::protobuf::Message* resp,
          Conn&, const CallOptions& opts, const UnaryInvoker& next) -> Status {
        ++seen;
        // The cast holds because only Echo's Unary, with its EchoRequest, is called on this
        // channel.
        if (static_cast<const ::rpctest::EchoRequest&>(req).text() == "refuse")
          return Fail(StatusError(Code::kPermissionDenied, "refused here"));
        return next(ctx, method, req, resp, opts);
      }};
  auto ch = Dial(Context(), d);
  ASSERT_TRUE(ch.has_value());
  // Both vectors get their full size at once, because calls keeps pointers to their elements and
  // growth would move them.
  std::vector<::rpctest::EchoRequest> reqs(4);
  std::vector<::rpctest::EchoResponse> resps(4);
  std::vector<UnaryCall> calls;
  for (size_t i = 0; i < reqs.size(); ++i) {
    reqs[i].set_text(i == 1 ? "refuse" : "call");
    calls.push_back({::rpctest::Echo_Unary_FullMethodName, &reqs[i], &resps[i],
                     {}});
  }
  auto [ctx, cancel] = Context::WithTimeout(Context(), std::chrono::seconds(20));
  const std::vector<Status> got = (*ch)->InvokeTogether(ctx, calls);
  ASSERT_EQ(got.size(), 4u);
  // The interceptor ran for the refused call too, hence four and not three.
  EXPECT_EQ(seen.load(), 4);
  // Index 1 is the refused call. Its neighbours succeed, which shows that the statuses keep the
  // order of the calls.
  for (size_t i : {0u, 2u, 3u}) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(got[i]) << got[i].error().Text();
    EXPECT_EQ(resps[i].text(), "answered");
  }
  ASSERT_FALSE(got[1]);
  EXPECT_EQ(CodeOf(got[1].error()), Code::kPermissionDenied);
  (*ch)->Close();
}

TEST(BadPeer, BrokenAnswers) {
  ::rpctest::EchoResponse resp;
  resp.set_text("x");
  struct Case {
    std::string name;
    H2Server::Answer answer;
    Code code;
    std::string words;
  };
  std::vector<Case> cases = {
      {"html page",
       [](Connection& c, std::shared_ptr<Stream> s) {
         Respond(c, s, {{":status", "200"}, {"content-type", "text/html"}},
                 "<html>", std::nullopt);
       },
       Code::kUnknown,
       "transport: received unexpected content-type \"text/html\""},
      {"proxy error",
       [](Connection& c, std::shared_ptr<Stream> s) {
         // The content type is wrong here as well, but the HTTP status decides the outcome:
         // kUnavailable and not the kUnknown of the case above.
         Respond(c, s, {{":status", "503"}, {"content-type", "text/plain"}},
                 "busy", std::nullopt);
       },
       Code::kUnavailable,
       "unexpected HTTP status code received from server: 503"},
      {"no trailers",
       [&](Connection& c, std::shared_ptr<Stream> s) {
         // The message itself is whole. The call must fail all the same, because without trailers
         // there is no grpc-status to say that it succeeded.
         Respond(c, s, kGrpcHeaders, Frame(resp), std::nullopt);
       },
       Code::kInternal, "server closed the stream without sending trailers"},
      {"reset stream",
       [](Connection& c, std::shared_ptr<Stream> s) {
         c.Reset(s, 1 /* PROTOCOL_ERROR */);
       },
       Code::kInternal,
       "stream terminated by RST_STREAM with error code: PROTOCOL_ERROR"},
      {"reset with a code HTTP/2 does not define",
       [](Connection& c, std::shared_ptr<Stream> s) { c.Reset(s, 0x1f); },
       Code::kInternal,
       "stream terminated by RST_STREAM with error code: unknown error code "
       "0x1f"},
      {"header values with blanks at their ends",
       [&](Connection& c, std::shared_ptr<Stream> s) {
         auto h = kGrpcHeaders;
         // Blanks around metadata values, in headers or trailers, must not fail the call.
         h.push_back({"x-notice", " please upgrade "});
         Respond(c, s, h, Frame(resp),
                 std::vector<Header>{{"grpc-status", "0"}, {"x-t", "end "}});
       },
       Code::kOk, ""},
      {"status with more digits than a number holds",
       [](Connection& c, std::shared_ptr<Stream> s) {
         // The final true ends the stream with the headers, so the status travels in the only
         // header block. Its twenty nines exceed the largest unsigned 64-bit number,
         // 18446744073709551615.
         c.SubmitResponse(s,
                          {{":status", "200"},
                           {"content-type", "application/grpc"},
                           {"grpc-status", "99999999999999999999"}},
                          true);
       },
       Code::kInternal, "malformed grpc-status"},
      {"goaway and close",
       [](Connection& c, std::shared_ptr<Stream>) {
         // GOAWAY goes first, and the client's error is expected to mention it.
         c.GoAway();
         c.Close(StatusError(Code::kUnavailable, "bye"));
       },
       Code::kUnavailable, "goaway"},
      {"oversize message",
       [](Connection& c, std::shared_ptr<Stream> s) {
         // The prefix is flag 0 and length 0x0c800000, which is 209715200. Only three bytes of
         // body follow, so the refusal has to rest on the announced length and not on data
         // received.
         std::string hdr("\0\x0c\x80\0\0", 5);  // 200 MiB announced
         Respond(c, s, kGrpcHeaders, hdr + "abc", std::nullopt);
       },
       Code::kResourceExhausted,
       "received message larger than max (209715200 vs. 134217728)"},
      {"unknown compression",
       [&](Connection& c, std::shared_ptr<Stream> s) {
         std::string f = Frame(resp);
         // Flag 1 marks the message as compressed, so the client has to look up the encoding named
         // in the headers.
         f[0] = 1;
         auto h = kGrpcHeaders;
         h.push_back({"grpc-encoding", "brotli"});
         Respond(c, s, h, f, kOkTrailers);
       },
       Code::kInternal,
       "Decompressor is not installed for grpc-encoding \"brotli\""},
      {"corrupt gzip",
       [&](Connection& c, std::shared_ptr<Stream> s) {
         std::string f = Frame(resp);
         // The flag and header promise gzip while the payload is still plain protobuf, so
         // unpacking it fails.
         f[0] = 1;
         auto h = kGrpcHeaders;
         h.push_back({"grpc-encoding", "gzip"});
         Respond(c, s, h, f, kOkTrailers);
       },
       Code::kInternal, "failed to decompress"},
      {"closes mid-message",
       [&](Connection& c, std::shared_ptr<Stream> s) {
         std::string f = Frame(resp);
         // The prefix still announces the full length but the last byte is missing. The trailers
         // say OK, and the call must fail in spite of them.
         Respond(c, s, kGrpcHeaders, f.substr(0, f.size() - 1), kOkTrailers);
       },
       Code::kInternal, "in the middle of a message"},
      {"two answers to a unary call",
       [&](Connection& c, std::shared_ptr<Stream> s) {
         // Two whole messages in one body: each is valid, but a unary call may have only one
         // answer.
         Respond(c, s, kGrpcHeaders, Frame(resp) + Frame(resp), kOkTrailers);
       },
       Code::kInternal, "cardinality violation"},
      {"status with percent-encoded message",
       [](Connection& c, std::shared_ptr<Stream> s) {
         // %C3%A9 decodes to the two UTF-8 bytes of an accented e. Neither %zz nor the final % is
         // a valid escape, so both are kept as they stand.
         c.SubmitResponse(s,
                          {{":status", "200"},
                           {"content-type", "application/grpc"},
                           {"grpc-status", "5"},
                           {"grpc-message", "caf%C3%A9 %zz 100%"}},
                          true);
       },
       Code::kNotFound, "caf\xc3\xa9 %zz 100%"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own server and channel, so a connection broken by one cannot affect the
    // next.
    H2Server s(c.answer);
    Outcome o = Call(s.target());
    EXPECT_EQ(o.code, c.code) << o.words;
    EXPECT_THAT(o.words, HasSubstr(c.words));
  }
}

// Keepalive: a live peer answers pings; a peer that stops reading is dropped,
// under a stream and under a unary call that no deadline bounds (the caller
// reads that one's answer itself, so the loop must start for the pings).
TEST(BadPeer, KeepaliveDropsAPeerThatStopsAnswering) {
  for (bool stream : {false, true}) {
    SCOPED_TRACE(stream ? "stream" : "unary");
    RawServer s([&](int fd) {
      // A real server side that goes silent: read nothing and answer nothing;
      // the client's ping then goes unanswered.
      Drain(fd, std::chrono::milliseconds(3000));
      ::close(fd);
    });
    DialOptions d;
    d.target = s.target();
    d.keepalive = KeepaliveOptions{std::chrono::milliseconds(100),
                                   std::chrono::milliseconds(200), true};
    // The 200 ms matches the second keepalive value above and reappears in the error text expected
    // at the end of the test.
    d.stream_interceptors = {DeadlineStreamInterceptor(
        "peer.test:1", CallDeadlines{}, std::chrono::milliseconds(200))};
    auto ch = Dial(Context(), d);
    ASSERT_TRUE(ch.has_value());
    auto client = ::rpctest::NewEchoClient(*ch);
    auto start = Clock::now();
    Status st = Ok();
    if (stream) {
      // The context has no deadline, here and in the unary branch, so it cannot be what ends the
      // call.
      auto ss = client->ServerStream(Context(), ::rpctest::EchoRequest());
      ASSERT_TRUE(ss.has_value());
      // Opening the stream succeeds; the lost peer shows up only when a message is awaited.
      auto m = (*ss)->Recv();
      if (!m) st = Fail(m.error());
    } else {
      auto r = client->Unary(Context(), ::rpctest::EchoRequest());
      if (!r) st = Fail(r.error());
    }
    ASSERT_FALSE(st);
    EXPECT_EQ(CodeOf(st), Code::kUnavailable);
    EXPECT_THAT(MessageOf(st.error()), HasSubstr("keepalive"));
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
    if (stream) {
      // The stream's failure names the call and the server it lost.
      const auto* lost = st.error().As<CallDeadlinePassed>();
      // The typed error must be present before its fields are read.
      ASSERT_NE(lost, nullptr) << st.error().Text();
      EXPECT_EQ(lost->stall, Stall::kPingUnanswered);
      EXPECT_EQ(lost->What(),
                "the server at peer.test:1 stopped answering pings during "
                "Echo/ServerStream (none answered within 200ms)");
    }
  }
}

TEST(BadPeer, ServerSideLimitsAndUnknownCodec) {
  ServerOptions so;
  so.max_recv_message_size = 1024;
  class Impl : public ::rpctest::EchoServer {
   public:
    // Written by the handler and polled by the test from another thread, hence atomic.
    std::atomic<bool> cancelled{false};
    Result<::rpctest::EchoResponse> Unary(
        ServerContext&, const ::rpctest::EchoRequest& r) override {
      ::rpctest::EchoResponse out;
      out.set_text(r.text());
      return out;
    }
    Status Bidi(ServerContext& ctx, ::rpctest::Echo_BidiServer&) override {
      // The handler waits here until its context is cancelled or five seconds pass, and records
      // which it was.
      cancelled = ctx.context().WaitFor(std::chrono::seconds(5));
      return Ok();
    }
  } impl;
  // Declared after impl, whose address it is given, so it is destroyed before the service it
  // calls.
  Server server(so);
  ASSERT_TRUE(server.RegisterService(::rpctest::Echo_ServiceDesc(&impl)));
  int port = *server.Listen("127.0.0.1:0");
  ASSERT_TRUE(server.Start());
  DialOptions d;
  d.target = "127.0.0.1:" + std::to_string(port);
  auto ch = *Dial(Context(), d);
  auto client = ::rpctest::NewEchoClient(ch);

  ::rpctest::EchoRequest big;
  // With 2000 bytes of text the request exceeds the server's limit of 1024, while the client has
  // no such limit set.
  big.set_text(std::string(2000, 'b'));
  auto r = client->Unary(Context(), big);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(CodeOf(r.error()), Code::kResourceExhausted);

  // A request in a codec the server lacks.
  auto conn_fd = platform::DialTcp("127.0.0.1", std::to_string(port),
                                   std::nullopt, Context());
  ASSERT_TRUE(conn_fd.has_value());
  // A bare connection is used here because the request must carry headers and a flag byte of the
  // test's own choosing.
  auto raw = Connection::Start(
      std::make_unique<internal::Socket>(*conn_fd, nullptr), {});
  auto st = std::make_shared<Stream>();
  {
    std::lock_guard lock(st->mu);
    std::string f = Frame(big);
    // The flag claims compression, so the server needs the codec named in grpc-encoding. The
    // message is also over the 1024-byte limit, so kUnimplemented shows that the missing codec is
    // reported ahead of the size.
    f[0] = 1;
    st->out.Append(f);
    st->out_end = true;
  }
  raw->SubmitRequest(st, {{":method", "POST"},
                          {":scheme", "http"},
                          {":path", "/rpctest.Echo/Unary"},
                          {":authority", "x"},
                          {"content-type", "application/grpc"},
                          {"grpc-encoding", "brotli"}});
  {
    std::unique_lock lock(st->mu);
    // The wait releases the stream's lock so that the connection can fill in the response;
    // in_headers is read once in_end is set.
    ASSERT_TRUE(st->cv.wait_for(lock, std::chrono::seconds(5),
                                [&] { return st->in_end; }));
    // The status is taken from the headers, as the server refuses the request without sending a
    // message.
    auto s = internal::StatusFromTrailers(st->in_headers);
    ASSERT_TRUE(s.has_value() && !*s);
    EXPECT_EQ(CodeOf(s->error()), Code::kUnimplemented);
  }
  raw->Close(StatusError(Code::kUnavailable, "done"));
  raw->Join();

  // A client that goes away cancels its handler.
  auto bd = client->Bidi(Context());
  ASSERT_TRUE(bd.has_value());
  // Gives the request time to reach the handler, so that closing the channel interrupts a call
  // already running.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ch->Close();
  // Polls for at most about two seconds, less than the handler's own five, so a true value here
  // comes from the cancellation and not from its wait running out.
  for (int i = 0; i < 100 && !impl.cancelled; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(impl.cancelled);
  server.Stop();
}

}  // namespace
}  // namespace vn::rpc
