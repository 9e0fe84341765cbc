#include "cli/internal/httpclient/httpclient.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/net.h"
#include "testing/fakeserver/http_server.h"

namespace vn::httpclient {
namespace {

using fakeserver::HttpRequest;
using fakeserver::HttpResponse;
using fakeserver::HttpServer;

// A loopback server: "/moved" redirects to "/here", "/echo" answers with the
// request's method, body and Expect header; every request is recorded.
class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto srv = HttpServer::Start({}, [this](const HttpRequest& req) {
      {
        std::lock_guard lock(mu_);
        seen_.push_back(req.method + " " + req.path);
      }
      if (req.path == "/moved") return HttpResponse::Redirect("/here");
      if (req.path == "/echo") {
        return HttpResponse::Text(201, req.method + " " + req.body +
                                           " expect=" + req.Header("Expect"));
      }
      return HttpResponse::Text(200, "here");
    });
    ASSERT_TRUE(srv) << srv.error().Text();
    server_ = std::move(*srv);
  }
  std::vector<std::string> Seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }
  std::string Url(std::string_view path) const {
    return server_->BaseUrl() + std::string(path);
  }

  std::mutex mu_;
  std::vector<std::string> seen_;
  std::unique_ptr<HttpServer> server_;
};

TEST_F(ClientTest, RedirectsFollowedOrReturned) {
  auto followed = Client().Do(Context::Background(), "GET", Url("/moved"), 100);
  ASSERT_TRUE(followed) << followed.error().Text();
  EXPECT_EQ(followed->status, 200);
  EXPECT_EQ(followed->body, "here");
  EXPECT_EQ(followed->url, Url("/here"));

  Client::Options o;
  o.redirects = Client::Redirects::kReturn;
  auto returned =
      Client(o).Do(Context::Background(), "GET", Url("/moved"), 100);
  ASSERT_TRUE(returned) << returned.error().Text();
  EXPECT_EQ(returned->status, 302);
  EXPECT_EQ(returned->Header("location"), "/here");

  // A policy sees every request made so far and may refuse the next one.
  Client::Options refuse;
  std::vector<std::string> via_paths;
  refuse.check_redirect = [&](const std::vector<URL>& via, const URL& target) {
    for (const URL& u : via) via_paths.push_back(u.path);
    return Fail("no thanks to " + target.raw);
  };
  auto refused =
      Client(refuse).Do(Context::Background(), "GET", Url("/moved"), 100);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(),
            "Get \"" + Url("/here") + "\": no thanks to " + Url("/here"));
  EXPECT_EQ(via_paths, std::vector<std::string>{"/moved"});
  EXPECT_EQ(Seen(), (std::vector<std::string>{"GET /moved", "GET /here",
                                              "GET /moved", "GET /moved"}));
}

TEST_F(ClientTest, MethodsAndBodies) {
  Request post;
  post.method = "POST";
  post.url = Url("/echo");
  post.body = "payload";
  auto r = Client().Do(Context::Background(), post, 100);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->status, 201);
  EXPECT_EQ(r->status_text, "201 Created");
  // No "100-continue" round trip is asked for.
  EXPECT_EQ(r->body, "POST payload expect=");

  auto head = Client().Do(Context::Background(), "HEAD", Url("/echo"), 100);
  ASSERT_TRUE(head) << head.error().Text();
  EXPECT_EQ(head->body, "");

  auto cut = Client().Do(Context::Background(), post, 4);
  ASSERT_TRUE(cut) << cut.error().Text();
  EXPECT_EQ(cut->body, "POST");
  EXPECT_TRUE(cut->body_truncated);
}

TEST_F(ClientTest, FailureWording) {
  // An address nobody listens on: a port taken and given back.
  auto l = platform::ListenTcp("127.0.0.1", "0", 1);
  ASSERT_TRUE(l) << l.error().Text();
  platform::CloseFd(l->fd);
  const std::string gone = "http://127.0.0.1:" + std::to_string(l->port) + "/x";
  struct Case {
    Client::Wording wording;
    std::string method;
    std::string prefix;
  } cases[] = {
      {Client::Wording::kGo, "GET", "Get \"" + gone + "\": "},
      {Client::Wording::kGo, "HEAD", "Head \"" + gone + "\": "},
      {Client::Wording::kPlain, "POST", "POST \"" + gone + "\": "},
  };
  for (const Case& c : cases) {
    Client::Options o;
    o.wording = c.wording;
    o.timeout = std::chrono::seconds(30);
    Request req;
    req.method = c.method;
    req.url = gone;
    auto r = Client(o).Do(Context::Background(), req, 10);
    ASSERT_FALSE(r) << c.method;
    EXPECT_EQ(r.error().Text().rfind(c.prefix, 0), 0u) << r.error().Text();
  }

  // Go's wording checks the address first; the plain one leaves it to libcurl.
  auto scheme = Client().Do(Context::Background(), "GET", "ftp://h/x", 10);
  ASSERT_FALSE(scheme);
  EXPECT_EQ(scheme.error().Text(),
            "Get \"ftp://h/x\": unsupported protocol scheme \"ftp\"");

  // A request whose context has ended: Go's wording names the request, the
  // plain one gives the context's error as it is.
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  cancel();
  auto go = Client().Do(ctx, "GET", gone, 10);
  ASSERT_FALSE(go);
  EXPECT_EQ(go.error().Text(), "Get \"" + gone + "\": context canceled");
  Client::Options plain;
  plain.wording = Client::Wording::kPlain;
  auto raw = Client(plain).Do(ctx, "GET", gone, 10);
  ASSERT_FALSE(raw);
  EXPECT_EQ(raw.error().Text(), "context canceled");
}

}  // namespace
}  // namespace vn::httpclient
