// The test server's tests through the real transport on loopback: a server
// of each test's own and the generated clients of the services most tests
// call, with the helpers they share.
#ifndef VN_TESTING_FAKESERVER_FAKE_SERVER_TEST_UTIL_H_
#define VN_TESTING_FAKESERVER_FAKE_SERVER_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "proto/core/v1/auth.vnrpc.h"
#include "proto/core/v1/blob.vnrpc.h"
#include "proto/core/v1/repository.vnrpc.h"
#include "proto/core/v1/slice.vnrpc.h"
#include "rpc/channel.h"
#include "testing/fakeserver/fake_server.h"

namespace vn::fakeserver {

class FakeServerTest : public ::testing::Test {
 public:
  // Members rather than free functions: the test files share one unit in
  // the test build, where a file's own helper of the same name would take
  // the place of a free one.
  static rpc::CallOptions As(const std::string& token) {
    rpc::CallOptions o;
    if (!token.empty()) o.metadata.Add("authorization", "Bearer " + token);
    return o;
  }

  template <typename R>
  static rpc::Code CodeOf(const R& r) {
    return r ? rpc::Code::kOk : rpc::CodeOf(r.error());
  }

  // An independent blob id: sha256sum over the domain prefix and the content.
  static std::string ShellBlobId(const std::string& content) {
    std::string cmd =
        "printf 'vornwell.blob.v1\\000" + content + "' | sha256sum";
    FILE* p = popen(cmd.c_str(), "r");
    char buf[128] = {};
    size_t n = fread(buf, 1, 64, p);
    pclose(p);
    return "sha256:" + std::string(buf, n);
  }

 protected:
  void SetUp() override { Connect({}); }

  void Connect(FakeServerOptions opts, const std::string& root_pem = "") {
    auto s = FakeServer::Start(opts);
    ASSERT_TRUE(s) << s.error().Text();
    server_ = std::move(*s);
    rpc::DialOptions d;
    d.target = server_->address();
    d.use_tls = !root_pem.empty();
    d.root_pem = root_pem;
    d.use_system_roots = false;
    d.user_agent = "fakeserver-test/1.0";
    auto ch = rpc::Dial(Context::Background(), d);
    ASSERT_TRUE(ch) << ch.error().Text();
    channel_ = *ch;
    auth_ = pb::NewAuthServiceClient(channel_);
    slices_ = pb::NewSliceServiceClient(channel_);
    repo_ = pb::NewRepositoryServiceClient(channel_);
    blobs_ = pb::NewBlobServiceClient(channel_);
  }

  SeededUser User(const std::string& name, UserOptions o = {}) {
    auto u = server_->AddUser(name, o);
    EXPECT_TRUE(u) << u.error().Text();
    return *u;
  }

  Context ctx_ = Context::Background();
  std::unique_ptr<FakeServer> server_;
  std::shared_ptr<rpc::Channel> channel_;
  std::unique_ptr<pb::AuthServiceClient> auth_;
  std::unique_ptr<pb::SliceServiceClient> slices_;
  std::unique_ptr<pb::RepositoryServiceClient> repo_;
  std::unique_ptr<pb::BlobServiceClient> blobs_;
};

}  // namespace vn::fakeserver

#endif  // VN_TESTING_FAKESERVER_FAKE_SERVER_TEST_UTIL_H_
