// The transport on loopback: our client against our server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "rpc/call.h"
#include "rpc/channel.h"
#include "rpc/deadline.h"
#include "rpc/echo_test_fixture.h"
#include "rpc/protoc_gen/testdata/echo.vnrpc.h"
#include "rpc/server.h"
#include "rpc/testing/certs.h"
#include "rpc/wire.h"

namespace vn::rpc {
namespace {

using ::rpctest::EchoClient;
using ::rpctest::EchoRequest;
using ::rpctest::EchoResponse;
using ::testing::HasSubstr;

using testing::EchoImpl;
using testing::Fixture;
using testing::Req;

// Runs the four call forms over plaintext and then over TLS, with a new server and client for
// each, so nothing from the first round can help the second.
TEST(Rpc, EveryCallFormPlainAndTls) {
  for (bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "tls" : "plaintext");
    Fixture f(tls);
    Context ctx;
    auto u = f.client->Unary(ctx, Req("hello"));
    ASSERT_TRUE(u.has_value()) << u.error().Text();
    EXPECT_EQ((*u)->text(), "hello");

    // Server streaming: three distinct records, then the clean end.
    auto ss = f.client->ServerStream(ctx, Req("s", 3));
    ASSERT_TRUE(ss.has_value());
    std::vector<std::unique_ptr<EchoResponse>> got;
    for (;;) {
      auto m = (*ss)->Recv();
      ASSERT_TRUE(m.has_value()) << m.error().Text();
      // Recv has three outcomes: an error, a message, or success with a null pointer for the clean
      // end. The error has to be ruled out before the pointer is looked at.
      if (!*m) break;
      got.push_back(std::move(*m));
    }
    ASSERT_EQ(got.size(), 3u);
    // Each message received belongs to the caller. If the stream handed out one reused object, the
    // change to the first would show in the second.
    got[0]->set_text("changed");
    EXPECT_EQ(got[1]->text(), "s");
    // The index counts from 0, so the third record has 2.
    EXPECT_EQ(got[2]->index(), 2);
    // The end is lasting: a further Recv gives the null pointer again, neither an error nor a
    // wait.
    auto again = (*ss)->Recv();
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, nullptr);

    // No message and status OK: the first Recv is the end.
    auto empty = f.client->ServerStream(ctx, Req("", 0));
    ASSERT_TRUE(empty.has_value());
    auto first = (*empty)->Recv();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(*first, nullptr);

    auto cs = f.client->ClientStream(ctx);
    ASSERT_TRUE(cs.has_value());
    for (const char* t : {"a", "b", "c"}) ASSERT_TRUE((*cs)->Send(Req(t)));
    auto sum = (*cs)->CloseAndRecv();
    ASSERT_TRUE(sum.has_value()) << sum.error().Text();
    EXPECT_EQ((*sum)->text(), "abc");
    // For a client stream the index of the reply is the number of messages sent, here 3, beside
    // their joined text.
    EXPECT_EQ((*sum)->index(), 3);

    // Bidirectional: one thread sends while this one receives.
    auto bd = f.client->Bidi(ctx);
    ASSERT_TRUE(bd.has_value());
    constexpr int kN = 200;
    // Declared after bd, so the thread is joined before the stream it uses is destroyed. An ASSERT
    // inside it leaves only the lambda, not the test; the receiving loop has its own checks.
    std::jthread sender([&] {
      for (int i = 0; i < kN; ++i)
        ASSERT_TRUE((*bd)->Send(Req(std::to_string(i))));
      ASSERT_TRUE((*bd)->CloseSend());
    });
    for (int i = 0; i < kN; ++i) {
      auto m = (*bd)->Recv();
      ASSERT_TRUE(m.has_value() && *m) << (m ? "end" : m.error().Text());
      EXPECT_EQ((*m)->text(), std::to_string(i));
    }
    // All 200 echoes are in by now, and the sender's CloseSend lets the server finish, so the next
    // outcome is the clean end.
    auto end = (*bd)->Recv();
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(*end, nullptr);
  }
}

// The third argument of Req makes the handler fail with that code, and the text comes back as the
// status message. The same holds in the later tests.
TEST(Rpc, StatusErrorsCarryCodeMessageAndDetails) {
  Fixture f;
  Context ctx;
  struct Case {
    Code code;
    std::string msg;
  };
  // The second message has a two-byte character, a percent sign, a line break and quotes. gRPC
  // percent-encodes the message because a header cannot hold a raw line break, and the percent
  // sign itself has to survive that. The third case checks that an empty message stays empty, so
  // the text ends in "desc = ".
  for (const Case& c : std::vector<Case>{
           {Code::kNotFound, "no such ref"},
           {Code::kInvalidArgument, "caf\xc3\xa9 100% \n\"done\""},
           {Code::kUnavailable, ""}}) {
    auto r = f.client->Unary(ctx, Req(c.msg, 0, static_cast<int>(c.code)));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(CodeOf(r.error()), c.code);
    EXPECT_EQ(MessageOf(r.error()), c.msg);
    EXPECT_EQ(r.error().Text(),
              "rpc error: code = " + CodeName(c.code) + " desc = " + c.msg);
    // The details end in the byte 0x01, so this also checks that they travel as bytes and not as
    // printable text.
    EXPECT_EQ(StatusOf(r.error())->details, "detail-bytes\x01");
  }
  // A stream that fails after two messages gives both, then the status.
  auto ss = f.client->ServerStream(
      ctx, Req("late", 2, static_cast<int>(Code::kAborted)));
  ASSERT_TRUE(ss.has_value());
  // The outer star takes the pointer out of the result, so this asks for a message and not only
  // for success; a null would mean that the stream ended early.
  EXPECT_TRUE(*(*ss)->Recv());
  EXPECT_TRUE(*(*ss)->Recv());
  auto e = (*ss)->Recv();
  ASSERT_FALSE(e.has_value());
  EXPECT_EQ(CodeOf(e.error()), Code::kAborted);

  // Unknown paths.
  EchoResponse resp;
  // Invoke takes the path as a string, which allows names the generated client has no method for.
  // The server tells a missing method of a known service from a service it does not know at all.
  auto um = f.ch->Invoke(ctx, "/rpctest.Echo/Nope", Req("x"), &resp, {});
  EXPECT_EQ(CodeOf(um), Code::kUnimplemented);
  EXPECT_THAT(MessageOf(um.error()),
              HasSubstr("unknown method Nope for service rpctest.Echo"));
  auto us = f.ch->Invoke(ctx, "/no.Such/Thing", Req("x"), &resp, {});
  EXPECT_THAT(MessageOf(us.error()), HasSubstr("unknown service no.Such"));
}

// HTTP/2 peers refuse header blocks over 64 KiB. A status message of any
// length reaches the caller, cut at a character boundary and marked; an answer
// whose trailers cannot be sent at all still ends the call.
TEST(Rpc, OversizedStatusMessagesAndTrailersEndTheCall) {
  Fixture f;
  // The deadline is a backstop: an answer that never ends its call would otherwise hang the test.
  auto [ctx, cancel] =
      Context::WithTimeout(Context(), std::chrono::seconds(20));
  // 30000 characters of two bytes are 60000 bytes, less than the 65536 a peer accepts.
  // Percent-encoded, each byte takes three characters, which makes 180000. A limit that looked at
  // the raw length would let this message through.
  std::string e_acute;
  for (int i = 0; i < 30000; ++i) e_acute += "\xc3\xa9";
  for (const std::string& msg :
       {std::string(70000, 'x'), "not found: /" + e_acute}) {
    auto r =
        f.client->Unary(ctx, Req(msg, 0, static_cast<int>(Code::kNotFound)));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(CodeOf(r.error()), Code::kNotFound) << r.error().Text();
    std::string got = MessageOf(r.error());
    ASSERT_TRUE(got.ends_with(wire::kStatusMessageCut)) << got.substr(0, 80);
    // With the mark taken off, what remains has to be an unchanged prefix of the message that was
    // sent.
    got.resize(got.size() - wire::kStatusMessageCut.size());
    // An empty string is a prefix too, so without a lower bound a message cut down to nothing
    // would pass.
    EXPECT_GT(got.size(), 4000u);
    EXPECT_TRUE(msg.starts_with(got));
    // Looks at the first byte that was cut away. In UTF-8 a byte of the form 10xxxxxx continues a
    // character: a cut between 0xC3 and 0xA9 leaves 0xA9, and 0xA9 & 0xC0 is 0x80. A cut before
    // 0xC3 gives 0xC0 and passes.
    EXPECT_NE(static_cast<unsigned char>(msg[got.size()]) & 0xC0, 0x80)
        << "cut inside a character";
  }
  // A message that fits is left whole.
  std::string fits(wire::kMaxStatusMessageValue, 'y');
  auto whole =
      f.client->Unary(ctx, Req(fits, 0, static_cast<int>(Code::kNotFound)));
  EXPECT_EQ(MessageOf(whole.error()), fits);

  CallOptions big_trailer;
  // 70000 bytes of trailer are over the 65536 a header block may have, so here the trailers fail
  // and not the message.
  big_trailer.metadata.Add("x-trailer-bytes", "70000");
  EchoResponse resp;
  auto start = Clock::now();
  Status st =
      f.ch->Invoke(ctx, "/rpctest.Echo/Unary", Req("t"), &resp, big_trailer);
  ASSERT_FALSE(st);
  // The call has to be ended by an answer. If the end got lost, the context would end the call
  // with DeadlineExceeded after 20 s; the 10 s bound below checks the same by the clock.
  EXPECT_NE(CodeOf(st), Code::kDeadlineExceeded) << st.error().Text();
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
  // The connection goes on serving.
  EXPECT_TRUE(f.client->Unary(ctx, Req("after")));
  cancel();
}

TEST(Rpc, MetadataHeadersAndTrailers) {
  DialOptions d;
  d.user_agent = "vornwell-cli/1.2 (linux/amd64)";
  Fixture f(false, {}, d);
  CallOptions o;
  o.metadata.Add("authorization", "Bearer tok");
  // The key is added in two spellings. HTTP/2 field names are lower case, so the server has to
  // find both values under "x-multi", in the order they were added.
  o.metadata.Add("X-Multi", "1");
  o.metadata.Add("x-multi", "2");
  // The length is given because the value starts with a zero byte, which would end a C string.
  // Keys that end in "-bin" may hold arbitrary bytes in gRPC.
  o.metadata.Add("x-raw-bin", std::string("\x00\x01\xfe", 3));
  Metadata header, trailer;
  // The call fills these two through the pointers, so both objects have to outlive it.
  o.header = &header;
  o.trailer = &trailer;
  auto r = f.client->Unary(Context(), Req("m"), o);
  ASSERT_TRUE(r.has_value());
  {
    // The mutex guards what the server's threads record about a call. The block frees it before
    // the next calls are made.
    std::lock_guard lock(f.impl.mu);
    EXPECT_EQ(*f.impl.last_md.First("authorization"), "Bearer tok");
    EXPECT_EQ(f.impl.last_md.Get("x-multi"),
              (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(*f.impl.last_md.First("x-raw-bin"),
              std::string("\x00\x01\xfe", 3));
    // The space at the end of the prefix shows that more text follows the caller's own user agent.
    EXPECT_THAT(*f.impl.last_md.First("user-agent"),
                ::testing::StartsWith("vornwell-cli/1.2 (linux/amd64) "));
  }
  EXPECT_EQ(*header.First("x-header"), "h1");
  EXPECT_EQ(*trailer.First("x-trailer"), "t1");
  EXPECT_EQ(*trailer.First("x-trailer-bin"), std::string("\0\xff", 2));

  // Streams show the same through Header and Trailer.
  auto ss = f.client->ServerStream(Context(), Req("s", 1));
  ASSERT_TRUE(ss.has_value());
  auto h = (*ss)->Header();
  ASSERT_TRUE(h.has_value());
  EXPECT_EQ(*h->First("x-header"), "h1");
  // Trailers arrive after the last message, so the stream is read to its end before Trailer is
  // asked. The loop also stops on an error, as a failed result is false.
  while (auto m = (*ss)->Recv()) {
    if (!*m) break;
  }
  EXPECT_EQ(*(*ss)->Trailer().First("x-trailer"), "t1");

  // A handler that sets header metadata and then fails: the metadata still
  // arrives among the headers, ahead of the status and the trailers.
  Metadata fail_header, fail_trailer;
  CallOptions fo;
  fo.header = &fail_header;
  fo.trailer = &fail_trailer;
  auto failed = f.client->Unary(
      Context(), Req("gone", 0, static_cast<int>(Code::kNotFound)), fo);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(CodeOf(failed.error()), Code::kNotFound);
  // gRPC lets a failure without messages go out as a single block of headers. Here header and
  // trailer metadata have to stay apart, so each key is looked for on its own side. First gives
  // null for a missing key, hence the checks before the dereference.
  ASSERT_NE(fail_header.First("x-header"), nullptr);
  EXPECT_EQ(*fail_header.First("x-header"), "h1");
  EXPECT_EQ(fail_header.First("x-trailer"), nullptr);
  ASSERT_NE(fail_trailer.First("x-trailer"), nullptr);
  EXPECT_EQ(*fail_trailer.First("x-trailer"), "t1");
}

TEST(Rpc, DeadlinesAndCancellation) {
  Fixture f;
  // The deadline ends the call in time and the handler sees its context end.
  auto [ctx, cancel] =
      Context::WithTimeout(Context(), std::chrono::milliseconds(200));
  EchoRequest slow = Req("slow");
  // The handler would take 10 s, so a return within 3 s can come only from the 200 ms deadline.
  slow.set_sleep_ms(10000);
  auto start = Clock::now();
  auto r = f.client->Unary(ctx, slow);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(CodeOf(r.error()), Code::kDeadlineExceeded);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
  // The client may have its result before the handler notices the end, so the flag is polled for
  // up to 100 times 20 ms, about 2 s.
  for (int i = 0; i < 100 && !f.impl.saw_cancel; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(f.impl.saw_cancel);

  // Cancelling from another thread ends a blocked receive with Canceled.
  auto [cctx, ccancel] = Context::WithCancel(Context());
  auto bd = f.client->Bidi(cctx);
  ASSERT_TRUE(bd.has_value());
  std::jthread canceller([&, c = ccancel] {
    // The pause gives Recv time to block first, so that the cancel has to wake it.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    c();
  });
  auto m = (*bd)->Recv();
  ASSERT_FALSE(m.has_value());
  EXPECT_EQ(CodeOf(m.error()), Code::kCanceled);
  // The text matters outside this test: kDroppedConnectionWords lists it, so ClassifyFailure puts
  // this failure in kDropped.
  EXPECT_EQ(MessageOf(m.error()), "context canceled");

  // A context already done fails before anything is sent.
  ccancel();
  auto dead = f.client->Unary(cctx, Req("x"));
  EXPECT_EQ(CodeOf(dead.error()), Code::kCanceled);
  cancel();
}

TEST(Rpc, CallKindsAndTheirDeadlines) {
  struct Kind {
    std::string_view method;
    CallKind kind;
  };
  // The kind sets a call's deadline and does not say whether it may be repeated. UploadBlobs is
  // kWrite here although RetrySafeMethod accepts it, and BlameFile is kRead although
  // RetrySafeMethod refuses it. A bare name without a service is looked up as well, and an unknown
  // name counts as kWrite.
  for (const Kind& k : std::vector<Kind>{
           {"/vornwell.core.v1.RepositoryService/GetRef", CallKind::kRead},
           {"/vornwell.core.v1.RepositoryService/BlameFile", CallKind::kRead},
           {"/vornwell.core.v1.WorkspaceService/HydratePaths", CallKind::kRead},
           {"/vornwell.core.v1.AuthService/PollCliLogin", CallKind::kRead},
           {"/vornwell.core.v1.BlobService/UploadBlobs", CallKind::kWrite},
           {"/vornwell.core.v1.ChangesetService/CreateChangeset",
            CallKind::kWrite},
           {"/vornwell.core.v1.ChangesetService/SubmitChangeset",
            CallKind::kLongWork},
           {"/vornwell.core.v1.RepositoryService/ImportGitCommitBatch",
            CallKind::kLongWork},
           {"Restack", CallKind::kLongWork},
           {"", CallKind::kWrite}}) {
    EXPECT_EQ(CallKindOf(k.method), k.kind) << k.method;
  }
  // A scale has to be a positive, finite number that fills the whole string: "2x" has a rest, " 2"
  // starts with a blank, and "1e400" is too large for a double.
  for (std::string_view bad :
       {"", "0", "-2", "x", "2x", " 2", "inf", "nan", "1e400"}) {
    EXPECT_FALSE(ParseDeadlineScale(bad)) << bad;
  }
  EXPECT_EQ(ParseDeadlineScale("0.5"), 0.5);
  const CallDeadlines three = CallDeadlines{}.Scaled(*ParseDeadlineScale("3"));
  // Three times the default: reads have 30 s unscaled and long work has 15 minutes.
  EXPECT_EQ(three.read, std::chrono::seconds(90));
  EXPECT_EQ(three.long_work, std::chrono::minutes(45));
  // A tiny scale would round the deadline down to zero; the result is held at 1 ms or more.
  EXPECT_EQ(CallDeadlines{}.Scaled(1e-9).write, std::chrono::milliseconds(1));

  // Echo/Unary is a write: 150 ms here.
  DialOptions d;
  // The other two kinds get 20 s, as long as the handler sleeps, so a call put under the wrong
  // kind would miss the 5 s bound below.
  d.unary_interceptors = {DeadlineUnaryInterceptor(
      "echo.test:1",
      CallDeadlines{std::chrono::seconds(20), std::chrono::milliseconds(150),
                    std::chrono::seconds(20)})};
  Fixture f(false, {}, std::move(d));
  EchoRequest slow = Req("slow");
  slow.set_sleep_ms(20000);
  auto start = Clock::now();
  // The context has no deadline of its own, so the interceptor's 150 ms are the only limit on this
  // call.
  auto late = f.client->Unary(Context(), slow);
  ASSERT_FALSE(late.has_value());
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(CodeOf(late.error()), Code::kDeadlineExceeded);
  // The code alone cannot say whose deadline passed. This detail can, and it names the method in
  // short form, the server, the kind and the limit.
  const auto* passed = late.error().As<CallDeadlinePassed>();
  ASSERT_NE(passed, nullptr) << late.error().Text();
  EXPECT_EQ(passed->method, "Echo/Unary");
  EXPECT_EQ(passed->server, "echo.test:1");
  EXPECT_EQ(passed->kind, CallKind::kWrite);
  EXPECT_EQ(passed->limit, std::chrono::milliseconds(150));
  // The handler saw the call end.
  for (int i = 0; i < 100 && !f.impl.saw_cancel; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(f.impl.saw_cancel);

  // An earlier deadline of the caller's, and the server's own
  // DeadlineExceeded, are not the kind's deadline passing.
  auto [tight, cancel] =
      Context::WithTimeout(Context(), std::chrono::milliseconds(50));
  // 50 ms end before the 150 ms of the kind, so the caller sees the same code but without the
  // detail.
  auto theirs = f.client->Unary(tight, slow);
  cancel();
  ASSERT_FALSE(theirs.has_value());
  EXPECT_EQ(CodeOf(theirs.error()), Code::kDeadlineExceeded);
  EXPECT_EQ(theirs.error().As<CallDeadlinePassed>(), nullptr);
  // The server gives this code as its answer, at once and with no deadline passed, so the
  // interceptor may not add its detail here either.
  auto server_said = f.client->Unary(
      Context(), Req("busy", 0, static_cast<int>(Code::kDeadlineExceeded)));
  ASSERT_FALSE(server_said.has_value());
  EXPECT_EQ(server_said.error().As<CallDeadlinePassed>(), nullptr);
  EXPECT_TRUE(f.client->Unary(Context(), Req("quick")));
}

TEST(Rpc, SizeLimitsAndLargeMessages) {
  Fixture f;
  Context ctx;
  // Larger than the stream window: flow control must move it in pieces,
  // and larger than a read of the socket: each piece goes on where the one
  // before it ended, in both directions.
  EchoRequest big = Req("big");
  // 9 MiB, more than twice the 4 MiB window of a stream.
  std::string bytes(9 << 20, '\0');
  for (size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<char>((i * 7 + i / 4093) % 251);
  big.set_payload(bytes);
  auto r = f.client->Unary(ctx, big);
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  // Compared inside EXPECT_TRUE, since EXPECT_EQ would print both payloads of 9 MiB when they
  // differ.
  EXPECT_TRUE((*r)->payload() == big.payload());

  CallOptions o;
  o.max_recv_message_size = 1 << 20;
  o.max_send_message_size = 1 << 20;
  EchoRequest near = Req("");
  // The limit counts the encoded message, not the payload. A length of 1048560 takes three bytes
  // and the field's tag a little more, which fit in the 16 bytes left free; the ASSERT_LE below
  // confirms it.
  near.set_payload(
      std::string((1 << 20) - 16, 'y'));  // encodes to just under 1 MiB
  ASSERT_LE(near.ByteSizeLong(), size_t{1} << 20);
  EXPECT_TRUE(f.client->Unary(ctx, near, o).has_value());
  // Now the payload alone is 1048576 bytes, the whole limit, so the tag and the length push the
  // message over it.
  near.set_payload(std::string(1 << 20, 'y'));
  auto over = f.client->Unary(ctx, near, o);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(CodeOf(over.error()), Code::kResourceExhausted);
  EXPECT_THAT(MessageOf(over.error()),
              HasSubstr("trying to send message larger than max"));
  // The answer is the one that is too large.
  CallOptions recv_only;
  // No limit on sending is set this time, so the same request goes out and its echo is what breaks
  // the limit. Both sides report kResourceExhausted, and only the text tells them apart.
  recv_only.max_recv_message_size = 1 << 20;
  auto back = f.client->Unary(ctx, near, recv_only);
  ASSERT_FALSE(back.has_value());
  EXPECT_EQ(CodeOf(back.error()), Code::kResourceExhausted);
  EXPECT_THAT(MessageOf(back.error()),
              HasSubstr("received message larger than max"));
  // The connection still serves calls afterwards.
  EXPECT_TRUE(f.client->Unary(ctx, Req("after")).has_value());
}

TEST(Rpc, SlowReaderHoldsBackTheSender) {
  Fixture f;
  // 64 messages of 1 MiB each, far more than the windows and the socket buffers hold together.
  EchoRequest req = Req("flow", 64);
  req.set_payload(std::string(1 << 20, 'z'));
  auto ss = f.client->ServerStream(Context(), req);
  ASSERT_TRUE(ss.has_value());
  // Nothing is read during this time, so the server can send only until the windows are full.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // Windows (4 MiB stream) and send buffers bound what the server got out.
  int early = f.impl.sent;
  // About four messages fit in the stream's window and some more in the buffers below it; 16
  // leaves room for those. A server that ignored the window could have sent all 64.
  EXPECT_LT(early, 16);
  int n = 0;
  for (;;) {
    // Reading opens the window again. The sender was only held back, so each of the 64 messages
    // still has to arrive.
    auto m = (*ss)->Recv();
    ASSERT_TRUE(m.has_value()) << m.error().Text();
    if (!*m) break;
    ++n;
  }
  EXPECT_EQ(n, 64);
}

TEST(Rpc, CompressionBothWays) {
  Fixture f;
  Context ctx;
  EchoRequest req = Req("compress me");
  req.set_payload(std::string(100000, 'q'));
  // Four settings for the request times three for the reply: the two directions are chosen apart
  // from each other, so a gzip request may get a zstd answer.
  for (std::string send : {"", "identity", "gzip", "zstd"}) {
    for (std::string reply : {"identity", "gzip", "zstd"}) {
      SCOPED_TRACE(send + " -> " + reply);
      CallOptions o;
      o.compressor = send;
      o.metadata.Add("x-reply-compression", reply);
      Metadata header;
      o.header = &header;
      // The reply's bytes as they came, decompressed, beside the message.
      std::string bytes;
      // The caller's string has to live until the call returns. It gets the message after
      // decompression and without the frame's prefix, which is why it parses and equals the
      // message serialized again.
      o.response_bytes = &bytes;
      auto r = f.client->Unary(ctx, req, o);
      ASSERT_TRUE(r.has_value()) << r.error().Text();
      EXPECT_EQ((*r)->payload(), req.payload());
      EchoResponse again;
      ASSERT_TRUE(again.ParseFromString(bytes));
      EXPECT_EQ(again.payload(), req.payload());
      EXPECT_EQ(bytes, (*r)->SerializeAsString());
      // Asked for the bytes alone, the message is left unparsed.
      std::string only;
      // The same options go out once more with another target string, so the bytes of the two
      // calls can be compared below.
      o.response_bytes = &only;
      o.response_bytes_only = true;
      auto unparsed = f.client->Unary(ctx, req, o);
      ASSERT_TRUE(unparsed.has_value()) << unparsed.error().Text();
      EXPECT_TRUE((*unparsed)->payload().empty());
      EXPECT_EQ(only, bytes);
      // The lock is taken after both calls and kept to the end of the round; no call follows in
      // between that would have to record something.
      std::lock_guard lock(f.impl.mu);
      // No compressor and "identity" mean the same to the server, so both are recorded as
      // "identity".
      EXPECT_EQ(f.impl.last_compression, send.empty() ? "identity" : send);
      EXPECT_EQ(*f.impl.last_md.First("grpc-accept-encoding"),
                "identity,gzip,zstd");
      // An uncompressed reply need not name an encoding, so the header is dereferenced only when a
      // codec was asked for.
      if (reply != "identity") {
        EXPECT_EQ(*header.First("grpc-encoding"), reply);
      }
    }
  }
  // Streams compress every message.
  CallOptions z;
  z.compressor = "zstd";
  z.metadata.Add("x-reply-compression", "gzip");
  auto bd = f.client->Bidi(ctx, z);
  ASSERT_TRUE(bd.has_value());
  for (int i = 0; i < 3; ++i) {
    // Sending and receiving take turns on one thread, which works because the handler answers each
    // message before it needs the next one.
    ASSERT_TRUE((*bd)->Send(req));
    auto m = (*bd)->Recv();
    ASSERT_TRUE(m.has_value() && *m);
    EXPECT_EQ((*m)->payload(), req.payload());
  }
  ASSERT_TRUE((*bd)->CloseSend());
  // An unknown codec is refused before anything is sent.
  CallOptions bad;
  // A codec the channel does not have is a mistake of the caller's, and kInternal reports it
  // without a word from the server.
  bad.compressor = "brotli";
  auto e = f.client->Unary(ctx, req, bad);
  ASSERT_FALSE(e.has_value());
  EXPECT_EQ(CodeOf(e.error()), Code::kInternal);
}

// A client sends a message of a compressed call under kClientCompressFrom
// bytes as it is, its compressed flag clear, and compresses the larger ones;
// the server reads both under the call's encoding.
TEST(Rpc, CompressedCallsSendSmallMessagesAsTheyAre) {
  struct Case {
    size_t payload;
    bool compressed;
  };
  // The limit applies to the encoded message. Taking 64 off leaves room for the text "small?" and
  // the tags and lengths, so the third case stays below the limit; in the fourth the payload alone
  // reaches it.
  const Case cases[] = {
      {0, false},
      {100, false},
      {internal::kClientCompressFrom - 64, false},
      {internal::kClientCompressFrom, true},
      {100000, true},
  };
  Fixture f;
  for (std::string codec : {"gzip", "zstd"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(codec + " " + std::to_string(c.payload));
      EchoRequest req = Req("small?");
      req.set_payload(std::string(c.payload, 'q'));
      // The frame is built directly because a finished call does not show whether its message was
      // compressed.
      auto frame = internal::EncodeMessage(req, wire::FindCodec(codec), 1 << 30,
                                           internal::kClientCompressFrom);
      ASSERT_TRUE(frame.has_value()) << frame.error().Text();
      ASSERT_GT(frame->size(), 5u);
      // A gRPC frame starts with one flag byte and four bytes of length, so byte 0 is the flag and
      // the message begins at byte 5, where the decoder is given it.
      EXPECT_EQ((*frame)[0] != 0, c.compressed);
      EchoRequest back;
      ASSERT_TRUE(internal::DecodeMessage(frame->substr(5), c.compressed, codec,
                                          1 << 30, &back, true));
      EXPECT_EQ(back.payload(), req.payload());
      CallOptions o;
      o.compressor = codec;
      auto r = f.client->Unary(Context(), req, o);
      ASSERT_TRUE(r.has_value()) << r.error().Text();
      EXPECT_EQ((*r)->payload(), req.payload());
      std::lock_guard lock(f.impl.mu);
      // The encoding belongs to the call and the flag to the single message, so the server records
      // the codec even for a message that was sent as it is.
      EXPECT_EQ(f.impl.last_compression, codec);
    }
  }
}

TEST(Rpc, ManyThreadsShareOneChannel) {
  Fixture f;
  std::atomic<int> ok{0};
  {
    // The inner block ends the life of the threads: their destructors join them, so ok is final
    // when it is read below.
    std::vector<std::jthread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < 40; ++i) {
          // The text, such as "3/17", is different for each call, so an answer that reached the
          // wrong caller would not match.
          std::string text = std::to_string(t) + "/" + std::to_string(i);
          // Four of a thread's 40 calls are streams, at i = 0, 10, 20 and 30. This mixes 32
          // streams with 288 unary calls on one connection.
          if (i % 10 == 0) {
            auto ss = f.client->ServerStream(Context(), Req(text, 5));
            int n = 0;
            // A stream that could not be opened skips the loop and leaves n at 0. Failures in the
            // threads are not asserted there; they show as a missing count in ok.
            while (ss) {
              auto m = (*ss)->Recv();
              if (!m || !*m) break;
              ++n;
            }
            if (n == 5) ++ok;
            continue;
          }
          auto r = f.client->Unary(Context(), Req(text));
          if (r && (*r)->text() == text) ++ok;
        }
      });
    }
  }
  EXPECT_EQ(ok, 8 * 40);
}

// A handler that blocks holds up neither the other calls on its connection
// nor its own cancellation.
TEST(Rpc, BlockedHandlerLeavesTheConnectionServing) {
  Fixture f;
  auto [ctx, cancel] = Context::WithCancel(Context());
  EchoRequest slow = Req("slow");
  slow.set_sleep_ms(20000);
  // Written by the caller thread and read after its join, so it needs no lock. Empty means that
  // the thread never came to a result.
  std::optional<Status> slow_result;
  std::jthread caller([&, c = ctx] {
    auto r = f.client->Unary(c, slow);
    slow_result = r ? Status(Ok()) : Status(Fail(r.error()));
  });
  // Gives the slow call time to reach its handler before the quick ones start.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto start = Clock::now();
  for (int i = 0; i < 20; ++i) {
    auto r = f.client->Unary(Context(), Req("quick" + std::to_string(i)));
    ASSERT_TRUE(r.has_value()) << r.error().Text();
    EXPECT_EQ((*r)->text(), "quick" + std::to_string(i));
  }
  // The slow handler sleeps for 20 s, so quick calls that had to wait for it could not all finish
  // within 10 s.
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
  cancel();
  // The join has to come before slow_result is read; the destructor's own join at the end of the
  // test would be too late.
  caller.join();
  ASSERT_TRUE(slow_result.has_value());
  EXPECT_EQ(CodeOf(slow_result->error()), Code::kCanceled);
  for (int i = 0; i < 100 && !f.impl.saw_cancel; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(f.impl.saw_cancel);
}

// The server's threads come from a pool made at its start: connection after
// connection (plain and TLS) is served by the threads that served the ones
// before instead of new ones; and calls that all wait for each other, each on
// a connection of its own, still all run at once.
TEST(Rpc, ServerThreadsAreReusedAndNeverMakeCallsWait) {
  struct Threads {
    std::mutex mu;
    std::condition_variable cv;
    int fresh = 0;     // handler threads seen for the first time
    int arrived = 0;   // calls waiting at the barrier
    int expected = 0;  // calls the barrier waits for (0: none)
  };
  // The interceptor holds a shared pointer, so the counters live as long as any copy of it in a
  // server's options.
  auto seen = std::make_shared<Threads>();
  auto interceptor = [seen](ServerContext& ctx,
                            const google::protobuf::Message& req,
                            const UnaryServerInfo&, const UnaryHandler& next) {
    // A thread's own flag starts false on every new thread, even when the
    // thread library reuses an old thread's stack and id.
    thread_local bool counted = false;
    std::unique_lock lock(seen->mu);
    if (!counted) {
      counted = true;
      ++seen->fresh;
    }
    // expected is 0 in the first part, so the barrier is off there and only threads are counted.
    if (seen->expected > 0) {
      ++seen->arrived;
      seen->cv.notify_all();
      // Waiting frees the lock, which lets the other calls come in and count themselves. arrived
      // never goes down, so once the barrier opens it stays open.
      seen->cv.wait_for(lock, std::chrono::seconds(10),
                        [&] { return seen->arrived >= seen->expected; });
    }
    // The handler runs without the lock; otherwise the calls would go through one after another.
    lock.unlock();
    return next(ctx, req);
  };
  for (bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "tls" : "plaintext");
    {
      std::lock_guard lock(seen->mu);
      seen->fresh = 0;
    }
    ServerOptions so;
    so.unary_interceptors.push_back(interceptor);
    DialOptions d;
    if (tls) {
      auto certs = testing::MakeTestCerts();
      ASSERT_TRUE(certs.has_value());
      so.cert_chain_pem = certs->server_cert_pem;
      so.private_key_pem = certs->server_key_pem;
      d.use_tls = true;
      // With the system's roots off, the test CA is the only one trusted. The target below is an
      // IP address, so the name to check against the certificate is set apart from it.
      d.use_system_roots = false;
      d.server_name = "localhost";
      d.root_pem = certs->ca_pem;
    }
    // Declared before the server, so it is destroyed after the server that calls it.
    EchoImpl impl;
    Server server(so);
    ASSERT_TRUE(server.RegisterService(::rpctest::Echo_ServiceDesc(&impl)));
    // Port 0 lets the system pick a free port, so the real one is known only after Listen.
    ASSERT_TRUE(server.Listen("127.0.0.1:0").has_value());
    ASSERT_TRUE(server.Start());
    d.target = "127.0.0.1:" + std::to_string(server.port());
    constexpr int kConnections = 24;
    // The connections follow each other, each closed before the next is dialled, so the threads of
    // the last one can be free again.
    for (int i = 0; i < kConnections; ++i) {
      auto ch = Dial(Context::Background(), d);
      ASSERT_TRUE(ch.has_value());
      auto r = ::rpctest::NewEchoClient(*ch)->Unary(Context(), Req("hi"));
      (*ch)->Close();
      ASSERT_TRUE(r.has_value()) << r.error().Text();
    }
    // A connection is let go of as it ends, not when the next one comes.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The client closes its side first and the server notices a little later, so this waits for up
    // to 5 s until the count is zero.
    while (server.connections_for_test() > 0 &&
           std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(server.connections_for_test(), 0u);
    std::lock_guard lock(seen->mu);
    // One new thread for each connection would give 24; a pool that is used again stays at 8 or
    // fewer.
    EXPECT_LE(seen->fresh, 8);
  }

  // Calls that wait for each other: every one needs a thread of its own.
  ServerOptions so;
  so.unary_interceptors.push_back(interceptor);
  Fixture f(false, so);
  constexpr int kCalls = 12;
  {
    std::lock_guard lock(seen->mu);
    // Set before the first caller starts, so that each of the 12 calls meets the barrier.
    seen->expected = kCalls;
  }
  std::atomic<int> ok{0};
  {
    std::vector<std::jthread> callers;
    for (int i = 0; i < kCalls; ++i) {
      callers.emplace_back([&] {
        DialOptions d;
        d.target = "127.0.0.1:" + std::to_string(f.port);
        // Each caller dials a channel of its own, which makes 12 connections besides the
        // fixture's. A failed dial just leaves ok short.
        auto ch = Dial(Context::Background(), d);
        if (!ch) return;
        if (::rpctest::NewEchoClient(*ch)->Unary(Context(), Req("x"))) ++ok;
        (*ch)->Close();
      });
    }
  }  // joins
  std::lock_guard lock(seen->mu);
  EXPECT_EQ(seen->arrived, kCalls);
  EXPECT_EQ(ok.load(), kCalls);
}

TEST(Rpc, InterceptorChains) {
  std::vector<std::string> order;
  std::mutex mu;
  DialOptions d;
  // The interceptor added first runs outermost: "outer" is entered before "inner" and gets the
  // result after it.
  for (std::string name : {"outer", "inner"}) {
    d.unary_interceptors.push_back(
        [&, name](const Context& ctx, std::string_view method,
                  const google::protobuf::Message& req,
                  google::protobuf::Message* resp, Conn&,
                  const CallOptions& opts, const UnaryInvoker& next) {
          {
            // The lock covers the push alone. next leads to the inner interceptor on this same
            // thread and then to the server's, and they take the same mutex, which may not be
            // locked twice.
            std::lock_guard lock(mu);
            order.push_back(name + " " + std::string(method));
          }
          // The options arrive const, so each interceptor passes on a changed copy. Both values of
          // x-seen should reach the server, which shows that the copies build on each other.
          CallOptions o = opts;
          o.metadata.Add("x-seen", name);
          return next(ctx, method, req, resp, o);
        });
  }
  d.stream_interceptors.push_back(
      [&](const Context& ctx, const StreamDesc& desc, std::string_view method,
          Conn&, const CallOptions& opts, const Streamer& next) {
        {
          std::lock_guard lock(mu);
          order.push_back("stream " + std::string(method) +
                          (desc.server_streams ? " ss" : ""));
        }
        return next(ctx, desc, method, opts);
      });
  ServerOptions so;
  so.unary_interceptors.push_back(
      [&](ServerContext& ctx, const google::protobuf::Message& req,
          const UnaryServerInfo& info, const UnaryHandler& h) {
        {
          std::lock_guard lock(mu);
          order.push_back("server " + std::string(info.full_method));
        }
        // A lost value turns into a failed call, and that fails the check of the Unary call below.
        if (ctx.client_metadata().Get("x-seen").size() != 2) {
          return Result<std::unique_ptr<google::protobuf::Message>>(
              Fail(StatusError(Code::kInternal, "missing metadata")));
        }
        return h(ctx, req);
      });
  // A server stream interceptor may hand the handler a stream of its own.
  struct Counting : ServerStream {
    // Counting borrows the stream and the counter; both have to outlive it.
    ServerStream& inner;
    std::atomic<int>& received;
    Counting(ServerStream& s, std::atomic<int>& n) : inner(s), received(n) {}
    ServerContext& ctx() override { return inner.ctx(); }
    Status SendMsg(const google::protobuf::Message& m) override {
      return inner.SendMsg(m);
    }
    Result<bool> RecvMsg(google::protobuf::Message* m) override {
      VN_TRY(got, inner.RecvMsg(m));
      // got is false at the end of the messages, and the end is not counted.
      if (got) ++received;
      return got;
    }
  };
  std::atomic<int> received{0};
  so.stream_interceptors.push_back([&](ServerContext& ctx, ServerStream& stream,
                                       const StreamServerInfo&,
                                       const StreamHandler& h) {
    // Lives on the stack of this call, so the handler may use the stream only until h returns.
    Counting counting(stream, received);
    return h(ctx, counting);
  });
  Fixture f(false, std::move(so), std::move(d));
  ASSERT_TRUE(f.client->Unary(Context(), Req("i")).has_value());
  auto stream = f.client->ServerStream(Context(), Req("i", 1));
  ASSERT_TRUE(stream.has_value());
  while (auto m = (*stream)->Recv()) {
    if (!*m) break;
  }
  // The stream call leaves no "server" entry: the server's unary interceptors do not run for
  // streams, which have a chain of their own.
  EXPECT_EQ(order, (std::vector<std::string>{
                       "outer /rpctest.Echo/Unary", "inner /rpctest.Echo/Unary",
                       "server /rpctest.Echo/Unary",
                       "stream /rpctest.Echo/ServerStream ss"}));
  // A server stream has a single request, and the Unary call does not pass through Counting.
  EXPECT_EQ(received.load(), 1);
}

// The empty name asks for the server as a whole and is not affected by the state of one service. A
// service that was never given a state is an error, not kNotServing.
TEST(Rpc, HealthCheck) {
  Fixture f;
  f.health.SetServingStatus("rpctest.Echo", ServingStatus::kNotServing);
  EXPECT_EQ(*CheckHealth(Context(), *f.ch, ""), ServingStatus::kServing);
  EXPECT_EQ(*CheckHealth(Context(), *f.ch, "rpctest.Echo"),
            ServingStatus::kNotServing);
  EXPECT_EQ(CodeOf(CheckHealth(Context(), *f.ch, "other").error()),
            Code::kNotFound);
}

TEST(Rpc, TlsChecksTheServerName) {
  DialOptions d;
  d.server_name = "wrong.example";
  // Makes Dial wait for the handshake, so its failure comes from Dial itself and not from the
  // first call.
  d.block = true;
  auto certs = testing::MakeTestCerts();
  ASSERT_TRUE(certs.has_value());
  ServerOptions so;
  so.cert_chain_pem = certs->server_cert_pem;
  so.private_key_pem = certs->server_key_pem;
  Server server(so);
  ASSERT_TRUE(server.Listen("127.0.0.1:0").has_value());
  ASSERT_TRUE(server.Start());
  d.target = "127.0.0.1:" + std::to_string(server.port());
  d.use_tls = true;
  d.use_system_roots = false;
  // The CA is the right one, so the wrong server name is the only thing left to fail the
  // handshake.
  d.root_pem = certs->ca_pem;
  auto [ctx, cancel] = Context::WithTimeout(Context(), std::chrono::seconds(5));
  auto ch = Dial(ctx, d);
  ASSERT_FALSE(ch.has_value());
  EXPECT_THAT(ch.error().Text(), HasSubstr("authentication handshake failed"));
  // Untrusted CA.
  d.server_name = "localhost";
  // Now the name is right, but no root is left to trust, because the system's roots stay off.
  d.root_pem.clear();
  auto ch2 = Dial(ctx, d);
  ASSERT_FALSE(ch2.has_value());
  EXPECT_THAT(ch2.error().Text(), HasSubstr("certificate"));
  cancel();
}

TEST(Rpc, DialFailures) {
  // A port nobody listens on.
  int port;
  {
    // Listening on port 0 finds a free port, and the end of the block destroys the server, so the
    // port is known and has no listener.
    Server s({});
    port = *s.Listen("127.0.0.1:0");
  }
  DialOptions d;
  d.target = "127.0.0.1:" + std::to_string(port);
  auto lazy = Dial(Context(), d);
  ASSERT_TRUE(lazy.has_value());  // lazy: the failure shows at the first call
  auto client = ::rpctest::NewEchoClient(*lazy);
  auto r = client->Unary(Context(), Req("x"));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(CodeOf(r.error()), Code::kUnavailable);
  EXPECT_THAT(MessageOf(r.error()), HasSubstr("connection refused"));

  d.block = true;
  auto [ctx, cancel] =
      Context::WithTimeout(Context(), std::chrono::milliseconds(500));
  auto start = Clock::now();
  // A blocking dial goes on trying until the context ends. The error is then the deadline's, but
  // its text still has to say why the tries failed.
  auto blocked = Dial(ctx, d);
  ASSERT_FALSE(blocked.has_value());
  EXPECT_TRUE(blocked.error().Is(kErrDeadlineExceeded));
  EXPECT_THAT(blocked.error().Text(), HasSubstr("connection refused"));
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
  cancel();

  // Credentials that need TLS are refused on plaintext.
  struct Creds : PerCallCredentials {
    Result<Metadata> GetRequestMetadata(const Context&,
                                        std::string_view) override {
      return Metadata{{"authorization", "Bearer t"}};
    }
    // This answer is what makes Dial refuse: the options below do not turn TLS on, and the token
    // would travel readable.
    bool RequireTransportSecurity() const override { return true; }
  };
  DialOptions c;
  c.target = "";
  c.credentials = std::make_shared<Creds>();
  auto refused = Dial(Context(), c);
  ASSERT_FALSE(refused.has_value());
  EXPECT_THAT(refused.error().Text(),
              HasSubstr("credentials require transport security"));
}

TEST(Rpc, ShutdownIsGracefulAndCloseEndsCalls) {
  Fixture f;
  // A call in flight finishes although the server shuts down meanwhile.
  EchoRequest slow = Req("slow");
  // The handler needs 300 ms and the shutdown starts after about 100, well inside the 5 s it
  // grants to calls in flight.
  slow.set_sleep_ms(300);
  std::jthread shut([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    f.server->Shutdown(std::chrono::seconds(5));
  });
  auto r = f.client->Unary(Context(), slow);
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  // Waits until the shutdown is complete, so the next call surely meets a stopped server.
  shut.join();
  auto after = f.client->Unary(Context(), Req("x"));
  ASSERT_FALSE(after.has_value());
  // Unavailable is the class the retries act on, unlike the Canceled that closing one's own
  // channel gives below.
  EXPECT_EQ(CodeOf(after.error()), Code::kUnavailable);

  // Closing the channel ends its calls.
  Fixture g;
  auto bd = g.client->Bidi(Context());
  ASSERT_TRUE(bd.has_value());
  std::jthread closer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    g.ch->Close();
  });
  auto m = (*bd)->Recv();
  ASSERT_FALSE(m.has_value());
  EXPECT_EQ(CodeOf(m.error()), Code::kCanceled);
  // A closed channel stays closed: a new call on it fails with the same code as the stream it
  // interrupted.
  EXPECT_EQ(CodeOf(g.client->Unary(Context(), Req("x")).error()),
            Code::kCanceled);
}

}  // namespace
}  // namespace vn::rpc
