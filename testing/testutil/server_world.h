// The ground of the package tests that talk to a server: the in-memory server
// on loopback with the user alice, a connection carrying her token, and an
// object cache, all in a temporary folder that goes with the world.
#ifndef VN_TESTING_TESTUTIL_SERVER_WORLD_H_
#define VN_TESTING_TESTUTIL_SERVER_WORLD_H_

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "client/cache/object_cache.h"
#include "core/base/context.h"
#include "rpc/channel.h"
#include "testing/fakeserver/fake_server.h"
#include "testing/testutil/bearer_token.h"
#include "testing/testutil/testutil.h"

namespace vn::testutil {

// The organization "acct" that alice owns and its private slice "s" of
// /acct, for a seed to start from.
inline constexpr std::string_view kAcctSliceSeed = R"({
  "organizations": [{"slug": "acct", "members": {"alice": "owner"}}],
  "slices": [{"account": "acct", "name": "s", "included_paths": ["/acct"],
              "visibility": "private", "description": ""}]})";

struct ServerWorld {
  TempDir tmp;
  std::unique_ptr<fakeserver::FakeServer> server;
  std::shared_ptr<rpc::Channel> channel;
  std::shared_ptr<cache::ObjectCache> cache;
  Context ctx = Context::Background();
  std::string token;  // alice's

  // seed: what the server holds before the connection is made, as the
  // server's seed control reads it (empty: nothing but alice).
  explicit ServerWorld(std::string_view seed = {}) {
    auto s = fakeserver::FakeServer::Start();
    EXPECT_TRUE(s.has_value());
    server = std::move(*s);
    auto alice = server->AddUser("alice");
    EXPECT_TRUE(alice.has_value());
    token = alice->token;
    if (!seed.empty()) {
      auto seeded = server->Seed(nlohmann::json::parse(seed));
      EXPECT_TRUE(seeded.has_value()) << seeded.error().Text();
    }
    rpc::DialOptions d;
    d.target = server->address();
    d.credentials = std::make_shared<BearerToken>(token);
    channel = *rpc::Dial(ctx, d);
    cache = *cache::ObjectCache::New(tmp / "cache");
  }
  ~ServerWorld() {
    channel->Close();
    server->Shutdown();
  }
  ServerWorld(const ServerWorld&) = delete;
  ServerWorld& operator=(const ServerWorld&) = delete;
};

}  // namespace vn::testutil

#endif  // VN_TESTING_TESTUTIL_SERVER_WORLD_H_
