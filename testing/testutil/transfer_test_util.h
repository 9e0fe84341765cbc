// The transfer tests' world: the in-memory server on loopback with a signed-in
// user, clients over the real transport, and an object cache in a temporary
// folder.
#ifndef VN_TESTING_TESTUTIL_TRANSFER_TEST_UTIL_H_
#define VN_TESTING_TESTUTIL_TRANSFER_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "cli/internal/transfer/transfer.h"
#include "core/objectid/objectid.h"
#include "rpc/channel.h"
#include "testing/fakeserver/fake_server.h"
#include "testing/testutil/server_world.h"

namespace vn::transfer::testenv {

// Bytes of the given size that differ for each seed.
inline std::string Content(int seed, size_t size) {
  std::string s(size, '\0');
  uint32_t x = static_cast<uint32_t>(seed) * 2654435761u + 1;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    s[i] = static_cast<char>('a' + (x >> 16) % 26);
  }
  return s;
}

struct Env : testutil::ServerWorld {
  std::unique_ptr<v1::RepositoryServiceClient> repo =
      v1::NewRepositoryServiceClient(channel);
  std::unique_ptr<v1::BlobServiceClient> blob =
      v1::NewBlobServiceClient(channel);

  Manager manager() const {
    return {repo.get(), blob.get(), nullptr, cache.get()};
  }

  // Commits the files (path, content) and gives the commit id.
  std::string Commit(
      const std::vector<std::pair<std::string, std::string>>& files) {
    std::vector<fakeserver::FileChange> changes;
    for (const auto& [path, content] : files) {
      changes.push_back({.path = path, .content = content});
    }
    auto id = server->Commit(changes);
    EXPECT_TRUE(id.has_value());
    server->controls().ClearCalls();
    return *id;
  }

  std::vector<fakeserver::RecordedCall> Calls(std::string_view method) const {
    return server->controls().Calls(method);
  }

  // The number of paths each ReadFiles call asked for, sorted.
  std::vector<int> ReadFilesSizes() const {
    std::vector<int> out;
    for (const auto& c : Calls("RepositoryService/ReadFiles")) {
      out.push_back(static_cast<const v1::ReadFilesRequest&>(*c.requests[0])
                        .paths_size());
    }
    std::sort(out.begin(), out.end());
    return out;
  }
};

}  // namespace vn::transfer::testenv

#endif  // VN_TESTING_TESTUTIL_TRANSFER_TEST_UTIL_H_
