// The echo service of the transport's tests and a fixture that serves it on
// loopback (plaintext or TLS) with a channel and a client dialled to it.
#ifndef VN_RPC_ECHO_TEST_FIXTURE_H_
#define VN_RPC_ECHO_TEST_FIXTURE_H_

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "rpc/channel.h"
#include "rpc/protoc_gen/testdata/echo.vnrpc.h"
#include "rpc/server.h"
#include "rpc/testing/certs.h"

namespace vn::rpc::testing {

using ::rpctest::EchoClient;
using ::rpctest::EchoRequest;
using ::rpctest::EchoResponse;

// Echo: answers with what it was sent; `code` fails the call, `sleep_ms` waits
// on the call's context, metadata "x-reply-compression" picks the answer's
// codec and "x-trailer-bytes" adds a trailer of that many bytes.
class EchoImpl : public ::rpctest::EchoServer {
 public:
  // Goes up only after a Send succeeded and is not reset between calls; being atomic, it can be
  // read while a handler is still streaming.
  std::atomic<int> sent{0};
  std::atomic<bool> saw_cancel{false};
  // Guards last_md and last_compression, which Note overwrites on each call, so they describe the
  // latest call only.
  std::mutex mu;
  Metadata last_md;
  std::string last_compression;

  // Every handler calls this before anything else, so the codec, header and trailers are already
  // set when the first message goes out, and also when the call later fails.
  void Note(ServerContext& ctx) {
    std::lock_guard lock(mu);
    last_md = ctx.client_metadata();
    last_compression = std::string(ctx.request_compression());
    if (auto* c = ctx.client_metadata().First("x-reply-compression"))
      ctx.SetCompression(*c);
    ctx.SetHeader({{"x-header", "h1"}});
    // The explicit length of 2 keeps the leading zero byte; built from the bare literal, the
    // string would end there and be empty.
    ctx.SetTrailer(
        {{"x-trailer", "t1"}, {"x-trailer-bin", std::string("\0\xff", 2)}});
    // For example, a value of "5000" adds x-big with 5000 letters t. The value must be a decimal
    // number, because std::stoul throws on anything else.
    if (auto* n = ctx.client_metadata().First("x-trailer-bytes"))
      ctx.SetTrailer({{"x-big", std::string(std::stoul(*n), 't')}});
  }

  // Zero or negative ms returns at once without looking at the context. Otherwise a true WaitFor
  // means the context ended before the time was up, and the handler then answers kCanceled
  // whatever ended it.
  Status Wait(ServerContext& ctx, int ms) {
    if (ms <= 0) return Ok();
    if (ctx.context().WaitFor(std::chrono::milliseconds(ms))) {
      saw_cancel = true;
      return Fail(
          StatusError(Code::kCanceled, "handler saw the end of its context"));
    }
    return Ok();
  }

  Result<EchoResponse> Unary(ServerContext& ctx,
                             const EchoRequest& req) override {
    Note(ctx);
    VN_CHECK_OK(Wait(ctx, req.sleep_ms()));
    // Checked after the wait, so a request with both sleep_ms and code fails late rather than at
    // once.
    if (req.code() != 0) {
      return Fail(StatusError(static_cast<Code>(req.code()), req.text(),
                              "detail-bytes\x01"));
    }
    EchoResponse r;
    r.set_text(req.text());
    r.set_payload(req.payload());
    return r;
  }

  Status ServerStream(ServerContext& ctx, const EchoRequest& req,
                      ::rpctest::Echo_ServerStreamServer& w) override {
    Note(ctx);
    // The messages go out before the wait and before the code is looked at: count 2 with code 5
    // gives the client two messages and then kNotFound.
    for (int i = 0; i < req.count(); ++i) {
      EchoResponse r;
      r.set_text(req.text());
      r.set_index(i);
      r.set_payload(req.payload());
      VN_CHECK_OK(w.Send(r));
      ++sent;
    }
    VN_CHECK_OK(Wait(ctx, req.sleep_ms()));
    if (req.code() != 0)
      return Fail(StatusError(static_cast<Code>(req.code()), req.text()));
    return Ok();
  }

  Status ClientStream(ServerContext& ctx,
                      ::rpctest::Echo_ClientStreamServer& s) override {
    Note(ctx);
    EchoResponse r;
    int n = 0;
    for (;;) {
      VN_TRY(m, s.Recv());
      // A null message means the client has finished sending; a failed receive has already left
      // the handler through VN_TRY. Sending "a" and "b" yields text "ab" and index 2.
      if (!m) break;
      r.mutable_text()->append(m->text());
      ++n;
    }
    r.set_index(n);
    return s.SendAndClose(r);
  }

  Status Bidi(ServerContext& ctx, ::rpctest::Echo_BidiServer& s) override {
    Note(ctx);
    for (int i = 0;; ++i) {
      VN_TRY(m, s.Recv());
      if (!m) return Ok();
      // A message with a code ends the stream without being answered, and its sleep_ms is not
      // waited for.
      if (m->code() != 0)
        return Fail(StatusError(static_cast<Code>(m->code()), m->text()));
      VN_CHECK_OK(Wait(ctx, m->sleep_ms()));
      EchoResponse r;
      r.set_text(m->text());
      r.set_index(i);
      r.set_payload(m->payload());
      VN_CHECK_OK(s.Send(r));
    }
  }
};

// Members are destroyed in reverse order, so the server goes before impl and health, to which its
// registered services point.
struct Fixture {
  EchoImpl impl;
  HealthServer health;
  std::unique_ptr<Server> server;
  std::shared_ptr<Channel> ch;
  std::unique_ptr<EchoClient> client;
  int port = 0;

  explicit Fixture(bool tls = false, ServerOptions so = {},
                   DialOptions dopts = {}) {
    testing::TestCerts certs;
    if (tls) {
      auto c = testing::MakeTestCerts();
      EXPECT_TRUE(c.has_value());
      certs = *c;
      so.cert_chain_pem = certs.server_cert_pem;
      so.private_key_pem = certs.server_key_pem;
    }
    server = std::make_unique<Server>(std::move(so));
    // The checks here are EXPECT because gtest's ASSERT macros return from the function and cannot
    // be used in a constructor.
    EXPECT_TRUE(server->RegisterService(::rpctest::Echo_ServiceDesc(&impl)));
    EXPECT_TRUE(server->RegisterService(health.Desc()));
    // Port 0 lets the system pick a free port, which Listen returns and the client dials below.
    auto p = server->Listen("127.0.0.1:0");
    EXPECT_TRUE(p.has_value());
    port = *p;
    EXPECT_TRUE(server->Start());
    dopts.target = "127.0.0.1:" + std::to_string(port);
    if (tls) {
      dopts.use_tls = true;
      dopts.use_system_roots = false;
      dopts.root_pem = certs.ca_pem;
      // A name given by the caller is kept, so a test can choose what the certificate is checked
      // against.
      if (dopts.server_name.empty()) dopts.server_name = "localhost";
    }
    auto c = Dial(Context::Background(), std::move(dopts));
    EXPECT_TRUE(c.has_value()) << c.error().Text();
    ch = *c;
    client = ::rpctest::NewEchoClient(ch);
  }
  // Runs before any member is destroyed, so the handlers' objects are still alive while the server
  // stops.
  ~Fixture() {
    ch->Close();
    server->Stop();
  }
};

inline EchoRequest Req(std::string text, int count = 0, int code = 0) {
  EchoRequest r;
  r.set_text(std::move(text));
  r.set_count(count);
  r.set_code(code);
  return r;
}

}  // namespace vn::rpc::testing

#endif  // VN_RPC_ECHO_TEST_FIXTURE_H_
