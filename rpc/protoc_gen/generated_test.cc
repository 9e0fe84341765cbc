// The generated clients and service descriptions, checked against the
// descriptor pool and through a connection that records what it is asked to do.
#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include "proto/core/v1/agent.vnrpc.h"
#include "proto/core/v1/auth.vnrpc.h"
#include "proto/core/v1/automation.vnrpc.h"
#include "proto/core/v1/blob.vnrpc.h"
#include "proto/core/v1/changeset.vnrpc.h"
#include "proto/core/v1/check.vnrpc.h"
#include "proto/core/v1/codeintel.vnrpc.h"
#include "proto/core/v1/issue.vnrpc.h"
#include "proto/core/v1/notification.vnrpc.h"
#include "proto/core/v1/registry.h"
#include "proto/core/v1/release.vnrpc.h"
#include "proto/core/v1/repository.vnrpc.h"
#include "proto/core/v1/runner.vnrpc.h"
#include "proto/core/v1/secret.vnrpc.h"
#include "proto/core/v1/slice.vnrpc.h"
#include "proto/core/v1/workspace.vnrpc.h"
#include "rpc/protoc_gen/testdata/echo.vnrpc.h"

namespace {

namespace v1 = vornwell::core::v1;
using vn::Context;
using vn::Result;
using vn::Status;
using vn::rpc::CallOptions;
using vn::rpc::ClientStream;
using vn::rpc::Code;
using vn::rpc::Metadata;
using vn::rpc::StreamDesc;

// Compares by index, so the generated paths must follow the declaration order of the schema as
// well as its names. The size check comes first to keep the index in range. A failed ASSERT leaves
// only this function, so the caller goes on to the next service.
template <typename Client>
void ExpectPathsMatchPool() {
  const auto* svc =
      google::protobuf::DescriptorPool::generated_pool()->FindServiceByName(
          std::string(Client::kServiceName));
  ASSERT_NE(svc, nullptr) << Client::kServiceName;
  ASSERT_EQ(Client::kMethodPaths.size(),
            static_cast<size_t>(svc->method_count()));
  for (int i = 0; i < svc->method_count(); ++i) {
    EXPECT_EQ(Client::kMethodPaths[i],
              "/" + svc->full_name() + "/" + svc->method(i)->name());
  }
}

TEST(Generated, EveryClientMethodPathMatchesTheSchema) {
  // Must run before the lookups, because FindServiceByName returns null for a service whose schema
  // has not been registered.
  vn::proto::RegisterCoreSchemas();
  ExpectPathsMatchPool<v1::AgentServiceClient>();
  ExpectPathsMatchPool<v1::AuthServiceClient>();
  ExpectPathsMatchPool<v1::AutomationServiceClient>();
  ExpectPathsMatchPool<v1::AutomationRunServiceClient>();
  ExpectPathsMatchPool<v1::BlobServiceClient>();
  ExpectPathsMatchPool<v1::ChangesetServiceClient>();
  ExpectPathsMatchPool<v1::ChangesetStackServiceClient>();
  ExpectPathsMatchPool<v1::CheckServiceClient>();
  ExpectPathsMatchPool<v1::CodeIntelServiceClient>();
  ExpectPathsMatchPool<v1::IssueServiceClient>();
  ExpectPathsMatchPool<v1::NotificationServiceClient>();
  ExpectPathsMatchPool<v1::ReleaseServiceClient>();
  ExpectPathsMatchPool<v1::RepositoryServiceClient>();
  ExpectPathsMatchPool<v1::RunnerServiceClient>();
  ExpectPathsMatchPool<v1::SecretServiceClient>();
  ExpectPathsMatchPool<v1::SliceServiceClient>();
  ExpectPathsMatchPool<v1::WorkspaceServiceClient>();
  // A literal checks the path's format without building it from the descriptor pool, as the
  // template does.
  EXPECT_EQ(v1::ChangesetStackService_GetStack_FullMethodName,
            "/vornwell.core.v1.ChangesetStackService/GetStack");
}

TEST(Generated, ServiceDescriptionsFollowTheSchema) {
  vn::proto::RegisterCoreSchemas();  // the lookup below is by name
  // The plain base class is enough, since the description is only inspected and none of its
  // handlers is called.
  v1::RepositoryServiceServer repo;
  auto d = v1::RepositoryService_ServiceDesc(&repo);
  const auto* svc =
      google::protobuf::DescriptorPool::generated_pool()->FindServiceByName(
          d.name);
  ASSERT_NE(svc, nullptr);
  EXPECT_EQ(d.file, "proto/core/v1/repository.proto");
  ASSERT_EQ(d.methods.size(), static_cast<size_t>(svc->method_count()));
  for (int i = 0; i < svc->method_count(); ++i) {
    EXPECT_EQ(d.methods[i].name, svc->method(i)->name());
    EXPECT_EQ(d.methods[i].server_streams, svc->method(i)->server_streaming());
    EXPECT_EQ(d.methods[i].client_streams, svc->method(i)->client_streaming());
    // The unary handler must be set exactly when neither side streams; a method that streams in
    // either direction must leave it empty.
    EXPECT_EQ(static_cast<bool>(d.methods[i].unary),
              !svc->method(i)->server_streaming() &&
                  !svc->method(i)->client_streaming());
  }
}

// A connection that records calls; unary calls answer with `answer` or fail
// with `fail`; streams give back `stream_msgs` copies of the answer, or, with
// `ended`, behave as a call the server ended at once with that status: sends
// fail with EOF and the first receive gives the status.
class RecordingConn : public vn::rpc::Conn {
 public:
  // The connection and its streams all write to this one list, so it shows the order of operations
  // across them. Receives are not recorded.
  std::vector<std::string> calls;
  std::optional<Code> fail;
  std::optional<Code> ended;
  // Copied into a stream when it is opened, so a later change affects new streams only.
  int stream_msgs = 2;

  Status Invoke(const Context&, std::string_view method,
                const google::protobuf::Message&,
                google::protobuf::Message* resp, const CallOptions&) override {
    calls.push_back("invoke " + std::string(method));
    if (fail) return vn::Fail(vn::rpc::StatusError(*fail, "failed"));
    // Filled by reflection because the connection sees only the Message base class. The answer's
    // type must therefore have a string field called text, or the lookup gives null.
    resp->GetReflection()->SetString(
        resp, resp->GetDescriptor()->FindFieldByName("text"), "ok");
    return vn::Ok();
  }

  // Holds a plain pointer to the connection, which must outlive the stream.
  class Stream : public ClientStream {
   public:
    Stream(RecordingConn* c, int n) : c_(c), n_(n) {}
    Status SendMsg(const google::protobuf::Message&) override {
      c_->calls.push_back("send");
      // Recorded before the failure is returned, so a refused send still shows up in the list.
      if (c_->ended) return vn::Fail(vn::Error::New(vn::kErrEOF, "EOF"));
      return vn::Ok();
    }
    Result<bool> RecvMsg(google::protobuf::Message* m) override {
      // Read from the connection at each call rather than copied, so setting ended also affects
      // streams that are already open, and it wins over messages still to be delivered.
      if (c_->ended) return vn::Fail(vn::rpc::StatusError(*c_->ended, "ended"));
      // False means a normal end: with a count of 2 the results are true, true, false.
      if (n_ == 0) return false;
      --n_;
      m->GetReflection()->SetString(
          m, m->GetDescriptor()->FindFieldByName("text"), "r");
      return true;
    }
    // Succeeds even when ended is set, so the failure reaches the caller through the receive
    // alone.
    Status CloseSend() override {
      c_->calls.push_back("close");
      return vn::Ok();
    }
    Result<Metadata> Header() override { return Metadata(); }
    Metadata Trailer() override { return {}; }
    const Context& context() const override { return ctx_; }

   private:
    RecordingConn* c_;
    int n_;
    Context ctx_;
  };

  Result<std::unique_ptr<ClientStream>> NewStream(const Context&,
                                                  const StreamDesc& d,
                                                  std::string_view method,
                                                  const CallOptions&) override {
    // A bidirectional call, for example, is recorded as "stream /rpctest.Echo/Bidi Bidi ss cs".
    calls.push_back(
        "stream " + std::string(method) + " " + std::string(d.stream_name) +
        (d.server_streams ? " ss" : "") + (d.client_streams ? " cs" : ""));
    return std::unique_ptr<ClientStream>(
        std::make_unique<Stream>(this, stream_msgs));
  }
};

TEST(Generated, ClientOperationsDriveTheConnection) {
  // The test keeps its own reference so that it can change the connection's behaviour while the
  // client is using it.
  auto conn = std::make_shared<RecordingConn>();
  auto client = rpctest::NewEchoClient(conn);
  Context ctx;
  rpctest::EchoRequest req;

  auto u = client->Unary(ctx, req);
  ASSERT_TRUE(u.has_value());
  EXPECT_EQ((*u)->text(), "ok");
  // Stays set to the end of the test, which does no harm to the streams below, as only Invoke
  // looks at it.
  conn->fail = Code::kNotFound;
  auto f = client->Unary(ctx, req);
  ASSERT_FALSE(f.has_value());  // no record, only the status
  EXPECT_EQ(vn::rpc::CodeOf(f.error()), Code::kNotFound);

  // Opening a server stream also sends the request and half-closes, which is why the list expects
  // "send" and "close" although the test calls neither.
  auto ss = client->ServerStream(ctx, req);
  ASSERT_TRUE(ss.has_value());
  auto a = (*ss)->Recv();
  auto b = (*ss)->Recv();
  ASSERT_TRUE(*a && *b);
  // Each receive hands out a message of its own, so the first is still valid after the second
  // arrives.
  EXPECT_NE(a->get(), b->get());
  // The two messages of stream_msgs are used up, so RecvMsg returns false and the client turns
  // that into a null pointer.
  EXPECT_EQ(*(*ss)->Recv(), nullptr);

  auto cs = client->ClientStream(ctx);
  ASSERT_TRUE(cs.has_value());
  ASSERT_TRUE((*cs)->Send(req));
  EXPECT_EQ((*(*cs)->CloseAndRecv())->text(), "r");

  // Only opened, so this call leaves a single entry in the list.
  auto bd = client->Bidi(ctx);
  ASSERT_TRUE(bd.has_value());

  // A server stream the server refused at once reports the server's status
  // at the first receive, not the EOF of the send that came too late.
  conn->ended = Code::kUnimplemented;
  auto refused = client->ServerStream(ctx, req);
  ASSERT_TRUE(refused.has_value()) << refused.error().Text();
  auto got = (*refused)->Recv();
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(vn::rpc::CodeOf(got.error()), Code::kUnimplemented);
  conn->ended.reset();

  // The second invoke is the one that failed. The last three entries show that the client still
  // closes its side after the refused send.
  EXPECT_EQ(conn->calls,
            (std::vector<std::string>{
                "invoke /rpctest.Echo/Unary",
                "invoke /rpctest.Echo/Unary",
                "stream /rpctest.Echo/ServerStream ServerStream ss",
                "send",
                "close",
                "stream /rpctest.Echo/ClientStream ClientStream cs",
                "send",
                "close",
                "stream /rpctest.Echo/Bidi Bidi ss cs",
                "stream /rpctest.Echo/ServerStream ServerStream ss",
                "send",
                "close",
            }));
}

}  // namespace
