// The mount package tests' world: a home folder with the mounts root, an
// object cache, a runtime folder for fake daemons, an App over them that
// dials the in-memory server as a signed-in user, and a lazy workspace made
// with the lazy file system's writer.
#ifndef VN_TESTING_TESTUTIL_MOUNT_TEST_UTIL_H_
#define VN_TESTING_TESTUTIL_MOUNT_TEST_UTIL_H_

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "cli/internal/cmd/mount/internal.h"
#include "cli/internal/cmd/mount/lazy_test_util.h"
#include "cli/mountd/fake_daemon_test_util.h"
#include "rpc/channel.h"
#include "testing/fakeserver/fake_server.h"
#include "testing/testutil/bearer_token.h"
#include "testing/testutil/fake_app.h"
#include "testing/testutil/testutil.h"

namespace vn::cmd::mount::testing {

using Bearer = ::vn::testutil::BearerToken;

// An App whose home is a temporary folder, signed in to server_addr.
class TestApp : public testutil::FakeApp {
 public:
  std::string home;
  std::string server_addr;
  std::string token;
  Result<std::shared_ptr<rpc::Channel>> DialServer(
      const Context& ctx, std::string_view addr) override {
    dials.push_back(std::string(addr));
    rpc::DialOptions d;
    d.target = std::string(addr);
    d.credentials = std::make_shared<Bearer>(token);
    return rpc::Dial(ctx, d);
  }
  std::string HomeDir() override { return home; }
  Result<UserConfig> ReadUserConfig() override {
    if (server_addr.empty()) return Fail("not logged in");
    UserConfig c;
    c.server_addr = server_addr;
    c.token = token;
    return c;
  }
  Result<Config> ReadWorkspaceConfig() override {
    VN_TRY(root, workspace::FindRoot(dir));
    Config c;
    VN_CHECK_OK(workspace::ReadJSONFile(root + "/.vn/slice.json", &c));
    return c;
  }
  std::vector<std::string> dials;
};

struct Env {
  testutil::TempDir tmp;
  std::shared_ptr<TestApp> app = std::make_shared<TestApp>();
  Deps deps;
  std::string mounts;
  std::string runtime;
  std::shared_ptr<::vn::cache::ObjectCache> cache;

  Env() {
    app->home = tmp / "home";
    app->dir = tmp / "work";
    platform::MkdirAll(app->dir, 0755);
    runtime = tmp / "run";
    platform::MkdirAll(runtime, 0700);
    ::chmod(runtime.c_str(), 0700);
    app->env["XDG_RUNTIME_DIR"] = runtime;
    mounts = MountsRoot(*app, deps);
    cache = *::vn::cache::ObjectCache::New(tmp / "cache");
    deps.ObjectCache = [c = cache]() -> Result<ObjectCachePtr> { return c; };
  }

  // A lazy workspace of acme/web at <tmp>/ws with the base files.
  std::unique_ptr<LazyWorkspaceOnDisk> Workspace(
      std::map<std::string, std::string> files,
      std::string id = "00000000000000aa", std::string dir = "ws") {
    LazyWorkspaceOnDisk::Options o;
    o.mounts_root = mounts;
    o.cache_root = tmp / "cache";
    o.mount_path = tmp / dir;
    o.id = std::move(id);
    o.files = std::move(files);
    auto ws = LazyWorkspaceOnDisk::Make(o);
    EXPECT_TRUE(ws) << ws.error().Text();
    return ws ? std::move(*ws) : nullptr;
  }

  // A daemon answering on the workspace's control socket.
  std::unique_ptr<mountd::testing::FakeDaemon> Daemon(
      const std::string& id, mountd::testing::FakeDaemon::Script script) {
    return std::make_unique<mountd::testing::FakeDaemon>(runtime, id,
                                                         std::move(script));
  }
};

inline std::string CodeOf(const vn::Error& e) {
  auto u = clibase::AsError(e);
  return u ? u->code : "";
}
inline std::string HintOf(const vn::Error& e) {
  auto u = clibase::AsError(e);
  return u ? u->hint : "";
}
inline std::string MessageOf(const vn::Error& e) {
  auto u = clibase::AsError(e);
  return u ? u->message : e.Text();
}

// A reply line of a fake daemon.
inline std::string Reply(const mountd::ControlReply& r) {
  return encoding::MarshalJSON(mountd::ControlReplyJSON(r)) + "\n";
}

}  // namespace vn::cmd::mount::testing

#endif  // VN_TESTING_TESTUTIL_MOUNT_TEST_UTIL_H_
