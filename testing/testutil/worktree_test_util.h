// The working-tree tests' world: the in-memory server on loopback with a
// signed-in user and a slice, clients over the real transport, an object cache
// and a workspace root in a temporary folder, and a Host bound to them.
#ifndef VN_TESTING_TESTUTIL_WORKTREE_TEST_UTIL_H_
#define VN_TESTING_TESTUTIL_WORKTREE_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cli/internal/worktree/host.h"
#include "proto/core/v1/blob.vnrpc.h"
#include "proto/core/v1/repository.vnrpc.h"
#include "rpc/channel.h"
#include "testing/fakeserver/fake_server.h"
#include "testing/testutil/server_world.h"

namespace vn::worktree::testenv {

namespace v1 = ::vornwell::core::v1;

// A checkout of the slice acct/s of /acct at root, its records folder
// made: the configuration, and a host that reads root, the cache and err.
inline void SetUpCheckout(const std::string& root,
                          std::shared_ptr<cache::ObjectCache> cache,
                          std::ostream& err, Config& cfg, Host& host) {
  std::filesystem::create_directories(root + "/.vn");
  cfg.account = "acct";
  cfg.slice = "s";
  cfg.included_paths = {"/acct"};
  host.stderr_stream = &err;
  host.workspace_root = [root] { return Result<std::string>(root); };
  host.object_cache = [cache = std::move(cache)] {
    return Result<std::shared_ptr<cache::ObjectCache>>(cache);
  };
}

struct Env : testutil::ServerWorld {
  std::string root = tmp / "ws";
  std::unique_ptr<v1::RepositoryServiceClient> repo;
  std::unique_ptr<v1::BlobServiceClient> blob;
  Config cfg;
  Host host;
  std::ostringstream err;

  Env() : ServerWorld(testutil::kAcctSliceSeed) {
    repo = v1::NewRepositoryServiceClient(channel);
    blob = v1::NewBlobServiceClient(channel);
    SetUpCheckout(root, cache, err, cfg, host);
  }

  // Commits the files (path, content) and gives the commit id.
  std::string Commit(const std::vector<fakeserver::FileChange>& changes) {
    auto id = server->Commit(changes);
    EXPECT_TRUE(id.has_value());
    server->controls().ClearCalls();
    return *id;
  }
  std::string P(std::string_view rel) const {
    return root + "/" + std::string(rel);
  }
};

}  // namespace vn::worktree::testenv

#endif  // VN_TESTING_TESTUTIL_WORKTREE_TEST_UTIL_H_
