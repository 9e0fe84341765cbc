// Our transport against grpc++: our client with a grpc++ server, and a grpc++
// client with our server, over TLS, for every call form, without and with gzip.
#include <grpcpp/grpcpp.h>
#include <grpcpp/health_check_service_interface.h>
#include <gtest/gtest.h>

#include <thread>

#include "rpc/channel.h"
#include "rpc/protoc_gen/testdata/echo.grpc.pb.h"
#include "rpc/protoc_gen/testdata/echo.vnrpc.h"
#include "rpc/server.h"
#include "rpc/testing/certs.h"

namespace {

using rpctest::EchoRequest;
using rpctest::EchoResponse;
namespace rpc = vn::rpc;

// Made on first use and shared by both tests, so the CA that a client trusts is the one behind the
// server's certificate. The object is deliberately never deleted, which avoids any destruction
// order problem at exit.
const vn::rpc::testing::TestCerts& Certs() {
  static const auto* certs =
      new vn::rpc::testing::TestCerts(*vn::rpc::testing::MakeTestCerts());
  return *certs;
}

// The payload gives gzip something to shrink, and at 20000 bytes it is larger than HTTP/2's
// default maximum frame size of 16384.
EchoRequest Req(std::string text, int count = 0, int code = 0) {
  EchoRequest r;
  r.set_text(std::move(text));
  r.set_count(count);
  r.set_code(code);
  r.set_payload(std::string(20000, 'p'));
  return r;
}

// ---------------------------------------------------------------- grpc++
// server

class GrpcEcho final : public rpctest::Echo::Service {
 public:
  // Called first in each handler, because grpc++ accepts initial metadata and the compression
  // algorithm only before the initial metadata has been sent, which happens with the first write
  // at the latest.
  static void Reply(grpc::ServerContext* ctx) {
    auto md = ctx->client_metadata();
    auto it = md.find("x-reply-compression");
    // Only "gzip" changes anything; with "identity" the server's default stays in place.
    if (it != md.end() && it->second == "gzip")
      ctx->set_compression_algorithm(GRPC_COMPRESS_GZIP);
    ctx->AddInitialMetadata("x-header", "h1");
    ctx->AddTrailingMetadata("x-trailer", "t1");
  }
  grpc::Status Unary(grpc::ServerContext* ctx, const EchoRequest* req,
                     EchoResponse* resp) override {
    Reply(ctx);
    if (req->code() != 0) {
      // The number in the request is used directly as the status code, so 5 becomes NOT_FOUND.
      return grpc::Status(static_cast<grpc::StatusCode>(req->code()),
                          req->text());
    }
    resp->set_text(req->text());
    resp->set_payload(req->payload());
    return grpc::Status::OK;
  }
  grpc::Status ServerStream(grpc::ServerContext* ctx, const EchoRequest* req,
                            grpc::ServerWriter<EchoResponse>* w) override {
    Reply(ctx);
    for (int i = 0; i < req->count(); ++i) {
      EchoResponse r;
      r.set_text(req->text());
      r.set_index(i);
      r.set_payload(req->payload());
      w->Write(r);
    }
    return grpc::Status::OK;
  }
  grpc::Status ClientStream(grpc::ServerContext* ctx,
                            grpc::ServerReader<EchoRequest>* r,
                            EchoResponse* resp) override {
    Reply(ctx);
    EchoRequest m;
    int n = 0;
    // Read returns false once the client has half-closed, which ends the loop and lets the joined
    // text go out as the single answer.
    while (r->Read(&m)) {
      resp->mutable_text()->append(m.text());
      ++n;
    }
    resp->set_index(n);
    return grpc::Status::OK;
  }
  // Answers each message before reading the next and leaves the payload out, so the replies are
  // small even though the requests are not.
  grpc::Status Bidi(
      grpc::ServerContext* ctx,
      grpc::ServerReaderWriter<EchoResponse, EchoRequest>* s) override {
    Reply(ctx);
    EchoRequest m;
    for (int i = 0; s->Read(&m); ++i) {
      EchoResponse r;
      r.set_text(m.text());
      r.set_index(i);
      s->Write(r);
    }
    return grpc::Status::OK;
  }
};

TEST(Interop, OurClientWithGrpcServer) {
  // Has to come before the server is built, since the builder decides then whether to add the
  // default health service. The CheckHealth call at the end of the test depends on it.
  grpc::EnableDefaultHealthCheckService(true);
  GrpcEcho service;
  grpc::ServerBuilder b;
  int port = 0;
  grpc::SslServerCredentialsOptions ssl;
  ssl.pem_key_cert_pairs.push_back(
      {Certs().server_key_pem, Certs().server_cert_pem});
  // The port variable is filled in by BuildAndStart, so it must not be read before that.
  b.AddListeningPort("127.0.0.1:0", grpc::SslServerCredentials(ssl), &port);
  b.RegisterService(&service);
  auto server = b.BuildAndStart();
  ASSERT_NE(server, nullptr);

  rpc::DialOptions d;
  d.target = "127.0.0.1:" + std::to_string(port);
  d.use_tls = true;
  d.use_system_roots = false;
  d.root_pem = Certs().ca_pem;
  // The target is an IP address, so the name to check the certificate against is given separately.
  d.server_name = "localhost";
  d.block = true;
  // The ten seconds cover the dial only; the calls below run on a separate context.
  auto [dctx, dcancel] =
      vn::Context::WithTimeout(vn::Context(), std::chrono::seconds(10));
  auto ch = rpc::Dial(dctx, d);
  ASSERT_TRUE(ch.has_value()) << ch.error().Text();
  auto client = rpctest::NewEchoClient(*ch);
  vn::Context ctx;

  // Each pass uses one codec in both directions: the compressor option covers the requests and the
  // metadata entry asks the server to use it for its answers.
  for (std::string codec : {"identity", "gzip"}) {
    SCOPED_TRACE(codec);
    rpc::CallOptions o;
    o.compressor = codec;
    o.metadata.Add("x-reply-compression", codec);
    // The options hold pointers to these two, and the streams below share the same options. They
    // are declared before the streams and so outlive them.
    rpc::Metadata header, trailer;
    o.header = &header;
    o.trailer = &trailer;
    auto u = client->Unary(ctx, Req("u"), o);
    ASSERT_TRUE(u.has_value()) << u.error().Text();
    EXPECT_EQ((*u)->payload().size(), 20000u);
    EXPECT_EQ(*header.First("x-header"), "h1");
    EXPECT_EQ(*trailer.First("x-trailer"), "t1");

    auto ss = client->ServerStream(ctx, Req("s", 3), o);
    ASSERT_TRUE(ss.has_value());
    int n = 0;
    // A null message inside a successful result marks the end of the stream, while an error is a
    // failed result. Comparing with n++ also checks that the messages come in order.
    for (;;) {
      auto m = (*ss)->Recv();
      ASSERT_TRUE(m.has_value()) << m.error().Text();
      if (!*m) break;
      EXPECT_EQ((*m)->index(), n++);
    }
    EXPECT_EQ(n, 3);

    auto cs = client->ClientStream(ctx, o);
    ASSERT_TRUE(cs.has_value());
    for (const char* t : {"x", "y"}) ASSERT_TRUE((*cs)->Send(Req(t)));
    auto sum = (*cs)->CloseAndRecv();
    ASSERT_TRUE(sum.has_value()) << sum.error().Text();
    EXPECT_EQ((*sum)->text(), "xy");

    auto bd = client->Bidi(ctx, o);
    ASSERT_TRUE(bd.has_value());
    // Each answer is awaited before the next message is sent, so a side that held messages back
    // until the stream closed would stall here.
    for (int i = 0; i < 5; ++i) {
      ASSERT_TRUE((*bd)->Send(Req(std::to_string(i))));
      auto m = (*bd)->Recv();
      ASSERT_TRUE(m.has_value() && *m);
      EXPECT_EQ((*m)->text(), std::to_string(i));
    }
    ASSERT_TRUE((*bd)->CloseSend());
    // After CloseSend the server's Read returns false and its handler returns OK, which the client
    // sees as a null message. The first star opens the Result and the second is the stream
    // pointer.
    EXPECT_EQ(*(*bd)->Recv(), nullptr);
  }
  // The message holds a non-ASCII letter and a percent sign, both of which gRPC percent-encodes in
  // the grpc-message trailer, so it only compares equal if the two sides agree on the escaping.
  // Code 5 is kNotFound.
  auto e = client->Unary(ctx, Req("caf\xc3\xa9 50% off", 0, 5));
  ASSERT_FALSE(e.has_value());
  EXPECT_EQ(rpc::CodeOf(e.error()), rpc::Code::kNotFound);
  EXPECT_EQ(rpc::MessageOf(e.error()), "caf\xc3\xa9 50% off");
  EXPECT_EQ(*rpc::CheckHealth(ctx, **ch, ""), rpc::ServingStatus::kServing);
  (*ch)->Close();
  server->Shutdown();
}

// ---------------------------------------------------------------- our server

class OurEcho : public rpctest::EchoServer {
 public:
  // Passes the requested codec name on as it came, unlike the grpc++ service above, which reacts
  // to "gzip" alone.
  static void Reply(rpc::ServerContext& ctx) {
    if (auto* c = ctx.client_metadata().First("x-reply-compression"))
      ctx.SetCompression(*c);
    ctx.SetHeader({{"x-header", "h1"}});
    ctx.SetTrailer({{"x-trailer", "t1"}});
  }
  vn::Result<EchoResponse> Unary(rpc::ServerContext& ctx,
                                 const EchoRequest& req) override {
    Reply(ctx);
    if (req.code() != 0) {
      return vn::Fail(
          rpc::StatusError(static_cast<rpc::Code>(req.code()), req.text()));
    }
    EchoResponse r;
    r.set_text(req.text());
    r.set_payload(req.payload());
    return r;
  }
  vn::Status ServerStream(rpc::ServerContext& ctx, const EchoRequest& req,
                          rpctest::Echo_ServerStreamServer& w) override {
    Reply(ctx);
    // Sets only index and payload, which is enough for the client loop below, as that checks
    // nothing but the order and the number of messages.
    for (int i = 0; i < req.count(); ++i) {
      EchoResponse r;
      r.set_index(i);
      r.set_payload(req.payload());
      VN_CHECK_OK(w.Send(r));
    }
    return vn::Ok();
  }
  vn::Status ClientStream(rpc::ServerContext& ctx,
                          rpctest::Echo_ClientStreamServer& s) override {
    Reply(ctx);
    EchoResponse r;
    for (;;) {
      VN_TRY(m, s.Recv());
      // The null message is the client's half-close; leaving the loop on it is what lets
      // SendAndClose answer with the joined text.
      if (!m) break;
      r.mutable_text()->append(m->text());
    }
    return s.SendAndClose(r);
  }
  vn::Status Bidi(rpc::ServerContext& ctx,
                  rpctest::Echo_BidiServer& s) override {
    Reply(ctx);
    for (;;) {
      VN_TRY(m, s.Recv());
      if (!m) return vn::Ok();
      EchoResponse r;
      r.set_text(m->text());
      VN_CHECK_OK(s.Send(r));
    }
  }
};

TEST(Interop, GrpcClientWithOurServer) {
  // Declared before the server so that it is destroyed after it, since the service description
  // holds a pointer to it.
  OurEcho impl;
  rpc::ServerOptions so;
  so.cert_chain_pem = Certs().server_cert_pem;
  so.private_key_pem = Certs().server_key_pem;
  rpc::Server server(so);
  ASSERT_TRUE(server.RegisterService(rpctest::Echo_ServiceDesc(&impl)));
  int port = *server.Listen("127.0.0.1:0");
  ASSERT_TRUE(server.Start());

  grpc::SslCredentialsOptions ssl;
  ssl.pem_root_certs = Certs().ca_pem;
  grpc::ChannelArguments args;
  args.SetSslTargetNameOverride("localhost");
  auto channel = grpc::CreateCustomChannel("127.0.0.1:" + std::to_string(port),
                                           grpc::SslCredentials(ssl), args);
  auto stub = rpctest::Echo::NewStub(channel);

  for (grpc_compression_algorithm algo :
       {GRPC_COMPRESS_NONE, GRPC_COMPRESS_GZIP}) {
    std::string reply = algo == GRPC_COMPRESS_GZIP ? "gzip" : "identity";
    SCOPED_TRACE(reply);
    // A grpc::ClientContext serves a single call, so each block below makes its own and sets it up
    // here. The deadline turns a stalled call into a failure instead of a hanging test.
    auto prepare = [&](grpc::ClientContext& c) {
      c.set_compression_algorithm(algo);
      c.AddMetadata("x-reply-compression", reply);
      c.set_deadline(std::chrono::system_clock::now() +
                     std::chrono::seconds(10));
    };
    {
      grpc::ClientContext c;
      prepare(c);
      EchoResponse resp;
      auto st = stub->Unary(&c, Req("u"), &resp);
      ASSERT_TRUE(st.ok()) << st.error_message();
      EXPECT_EQ(resp.text(), "u");
      EXPECT_EQ(resp.payload().size(), 20000u);
      auto h = c.GetServerInitialMetadata().find("x-header");
      ASSERT_NE(h, c.GetServerInitialMetadata().end());
      // Metadata values are string_refs, which need not end in a zero byte, so the string is built
      // from pointer and length.
      EXPECT_EQ(std::string(h->second.data(), h->second.size()), "h1");
      // Trailing metadata may be read only once the call has finished, which the blocking Unary
      // ensures.
      EXPECT_EQ(c.GetServerTrailingMetadata().count("x-trailer"), 1u);
    }
    {
      grpc::ClientContext c;
      prepare(c);
      auto r = stub->ServerStream(&c, Req("s", 4));
      EchoResponse m;
      int n = 0;
      while (r->Read(&m)) EXPECT_EQ(m.index(), n++);
      // Finish comes after Read has returned false, so no message is left unread and the status is
      // the final one.
      EXPECT_TRUE(r->Finish().ok());
      EXPECT_EQ(n, 4);
    }
    {
      grpc::ClientContext c;
      prepare(c);
      EchoResponse resp;
      auto w = stub->ClientStream(&c, &resp);
      for (const char* t : {"a", "b", "c"}) ASSERT_TRUE(w->Write(Req(t)));
      // Without this half-close the server's Recv would go on waiting for another message and
      // Finish would wait for the answer. resp may be read only after Finish.
      w->WritesDone();
      ASSERT_TRUE(w->Finish().ok());
      EXPECT_EQ(resp.text(), "abc");
    }
    {
      grpc::ClientContext c;
      prepare(c);
      auto s = stub->Bidi(&c);
      EchoResponse m;
      for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(s->Write(Req(std::to_string(i))));
        ASSERT_TRUE(s->Read(&m));
        EXPECT_EQ(m.text(), std::to_string(i));
      }
      s->WritesDone();
      // The handler returns on the half-close without sending anything more, so this read finds
      // the end of the stream.
      EXPECT_FALSE(s->Read(&m));
      EXPECT_TRUE(s->Finish().ok());
    }
  }
  {
    grpc::ClientContext c;
    EchoResponse resp;
    // Code 7 is PERMISSION_DENIED. This checks the same escaping in the other direction, with our
    // server encoding the message and grpc++ decoding it.
    auto st = stub->Unary(&c, Req("caf\xc3\xa9 50% off", 0, 7), &resp);
    EXPECT_EQ(st.error_code(), grpc::StatusCode::PERMISSION_DENIED);
    EXPECT_EQ(st.error_message(), "caf\xc3\xa9 50% off");
  }
  // The stub holds its own reference to the channel, so both are released before the server shuts
  // down.
  channel.reset();
  stub.reset();
  server.Shutdown(std::chrono::seconds(2));
}

}  // namespace
